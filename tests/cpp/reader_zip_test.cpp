// ZIP wrapper, package checks and entry reading. Hostile packages are built
// here byte by byte so the directory can declare whatever a hostile file would.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "reader/budgeted_read.h"
#include "reader/fuzz_targets.h"
#include "reader/read_entry.h"
#include "reader/read_options.h"
#include "reader/zip_archive.h"
#include "reader/zip_package.h"
#include "types/deadline.h"
#include "zlib_raw.h"

using namespace reader;

namespace {

// Starts zlib's CRC-32 from 0, the form ZIP headers store. ZIP wants it over the uncompressed
// bytes, so for a deflated entry pass the payload and not the compressed data.
uint32_t crc_of(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// One entry as the directory declares it; unset sizes and CRC follow the data.
struct RawEntry {
    // Written byte for byte as given, so a test can use NUL bytes, backslashes or names that are
    // not UTF-8.
    std::string name;
    std::string data;  // the bytes stored in the file (already compressed for method 8)
    uint16_t method = 0;
    // A value set here goes into both headers even if it contradicts the data. For method 8, usize
    // and crc have to be set, since their defaults describe the compressed bytes; deflated() does
    // that.
    std::optional<uint32_t> csize = {}, usize = {}, crc = {};
    uint16_t flags = 0;
};

// Low byte first, as ZIP wants it, and only the low 16 bits are kept. Through put32, 0x04034b50
// comes out as 50 4B 03 04, which begins with "PK".
void put16(std::string& o, uint32_t v) {
    o.push_back(static_cast<char>(v & 0xFF));
    o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}

// Writes a local header, name and data per entry into out while collecting the directory records
// in cd, then appends the directory and the end record. Nothing is checked for consistency, which
// is what lets the tests declare false sizes, checksums and names.
std::string build_zip(const std::vector<RawEntry>& entries) {
    std::string out, cd;
    for (const RawEntry& e : entries) {
        uint32_t csize = e.csize.value_or(static_cast<uint32_t>(e.data.size()));
        uint32_t usize = e.usize.value_or(static_cast<uint32_t>(e.data.size()));
        uint32_t crc = e.crc.value_or(crc_of(e.data));
        // Taken before the local header is written, because the directory record has to point at
        // the start of that header.
        auto offset = static_cast<uint32_t>(out.size());
        // The local header: signature, version needed (2.0), flags, method, time, date, CRC, both
        // sizes, then the lengths of the name and of an empty extra field. The field order and
        // widths are fixed by the format.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, csize);
        put32(out, usize);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;
        // The directory record repeats the values of the local header, so a false size is declared
        // in both places and the two never disagree. Its remaining fields, such as comment length
        // and attributes, are zero.
        put32(cd, 0x02014b50);
        put16(cd, 20);
        put16(cd, 20);
        put16(cd, e.flags);
        put16(cd, e.method);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, crc);
        put32(cd, csize);
        put32(cd, usize);
        put16(cd, static_cast<uint32_t>(e.name.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, 0);
        put32(cd, offset);
        cd += e.name;
    }
    // The directory begins where the entries end, so its offset must be read before cd is
    // appended.
    auto cd_offset = static_cast<uint32_t>(out.size());
    out += cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The format wants the entry count twice, for this disk and in total. Each has 16 bits, enough
    // for the 10,001 entries of the largest test.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(cd.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

RawEntry stored(std::string name, std::string data) { return RawEntry{std::move(name), std::move(data)}; }

// Size and CRC are set from the payload, as the defaults would describe the compressed data; the
// compressed size may follow the data.
RawEntry deflated(std::string name, const std::string& payload) {
    RawEntry e{std::move(name), deflate_raw(payload)};
    e.method = 8;
    e.usize = static_cast<uint32_t>(payload.size());
    e.crc = crc_of(payload);
    return e;
}

// An entry whose directory record declares sizes the (tiny) data does not have;
// the package checks read only the directory.
RawEntry declared(std::string name, uint32_t usize, uint32_t csize) {
    // One byte of data stands behind sizes that may run to gigabytes, so the limits can be tested
    // without building large archives.
    RawEntry e{std::move(name), "x"};
    e.usize = usize;
    e.csize = csize;
    return e;
}

// A file that lives as long as the object. Process id and a running number make up the name, so
// neither parallel runs nor several files in one test collide.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& bytes, const std::string& ext = ".xlsx") {
        static int n = 0;
        path = (std::filesystem::temp_directory_path() /
                ("reader_zip_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ext))
                   .string();
        // The temporary stream closes here, so the bytes are on disk when the constructor returns.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// The bytes must outlive the archive.
ZipArchive open_zip(const std::string& zip) {
    auto a = ZipArchive::open_memory(zip);
    EXPECT_TRUE(a.ok()) << a.error();
    return std::move(a).value();
}

// A failure to open and a failed check both come back as the Status, so a test need not know which
// of them refused the bytes. The budget is taken by value: what the checks charge is not seen by
// the caller.
Status validate_bytes(const std::string& zip, ReadBudget budget = ReadBudget::default_budget()) {
    auto a = ZipArchive::open_memory(zip);
    if (!a) return std::move(a).failure();
    return validate_zip_archive_with_budget(*a, budget);
}

// Runs the same order as a real read, opening, checks, then the text. One budget goes through both
// steps, so the work charged by the checks still counts during the read.
Result<std::string> read_text(const std::string& zip, const std::string& name,
                              ReadBudget budget = ReadBudget::default_budget()) {
    auto a = ZipArchive::open_memory(zip);
    if (!a) return std::move(a).failure();
    if (auto v = validate_zip_archive_with_budget(*a, budget); !v) return std::move(v).failure();
    return zip_read_text_with_budget(*a, name, budget);
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The names e0, e1 and so on are distinct, so only the number of entries can trip a check and not
// the test for duplicates.
std::vector<RawEntry> many_entries(size_t n) {
    std::vector<RawEntry> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) v.push_back(stored("e" + std::to_string(i), ""));
    return v;
}

}  // namespace

TEST(ReaderZipWriter, RoundTripsStoredDeflatedAndStreamedEntries) {
    auto w = ZipWriter::to_memory();
    ASSERT_TRUE(w.ok()) << w.error();
    // 10 bytes 20,000 times, so 200,000 bytes; the size test at the end relies on how repetitive
    // this is.
    std::string big = repeat("row,1,2,3\n", 20000);
    ASSERT_TRUE(w->add_entry("a.txt", "hello", ZIP_METHOD_STORED, 0).ok());
    ASSERT_TRUE(w->add_entry("xl/b.xml", big, ZIP_METHOD_DEFLATED, 1).ok());
    // The streamed form: between begin_entry and end_entry the pieces are joined, so the entry has
    // to read back as "part1-part2".
    ASSERT_TRUE(w->begin_entry("c/\xC3\xA9.bin", ZIP_METHOD_DEFLATED, 9).ok());
    ASSERT_TRUE(w->write("part1-").ok());
    ASSERT_TRUE(w->write("part2").ok());
    ASSERT_TRUE(w->end_entry().ok());
    ASSERT_TRUE(w->add_entry("empty", "", ZIP_METHOD_DEFLATED, 1).ok());
    ASSERT_TRUE(w->finish().ok());
    std::string zip = w->take_buffer();

    auto a = ZipArchive::open_memory(zip);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_EQ(a->entry_count(), 4u);
    ASSERT_TRUE(validate_zip_archive(*a).ok());
    struct Case {
        const char* name;
        std::string want;
        uint16_t method;
    };
    for (const Case& c : std::vector<Case>{{"a.txt", "hello", 0},
                                           {"xl/b.xml", big, 8},
                                           {"c/\xC3\xA9.bin", "part1-part2", 8},
                                           {"empty", "", 8}}) {
        auto idx = a->find(c.name);
        // Two layers: the result says whether the lookup worked, the optional inside it whether
        // the name exists. Both are tested before **idx below is used.
        ASSERT_TRUE(idx.ok() && idx->has_value()) << c.name;
        EXPECT_EQ((*a->entry(**idx))->method, c.method) << c.name;
        std::string got;
        ASSERT_TRUE(copy_raw_zip_entry(*a, c.name, got).ok()) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
    // Entry 1 is xl/b.xml, as entries keep the order of writing. Its 200,000 bytes must shrink to
    // under 20,000, which shows that they really were deflated.
    EXPECT_LT((*a->entry(1))->compressed_size, big.size() / 10);
    // Lookup is exact in letter case, although the duplicate check of the package folds ASCII
    // letters.
    EXPECT_FALSE(a->find("A.TXT")->has_value());
}

// A large piece handed over at once is compressed a part at a time, each
// answering the running job: a cancellation set before the write stops it
// at its first part, at every level, and the same data goes in whole
// without one.
TEST(ReaderZipWriter, ALargeWriteAnswersTheRunningJobBetweenItsParts) {
    // 26 bytes 200,000 times, so 5,200,000 bytes handed over in a single add_entry call.
    const std::string big = repeat("<c r=\"A1\"><v>12345</v></c>", 200000);
    for (int level : {1, 6}) {
        // Set before the write begins, so the outcome doesn't depend on timing.
        std::atomic<bool> cancel{true};
        verdamo_types::DeadlineProbe probe("timeout", "canceled");
        const verdamo_types::DeadlineProbe::Instant none;
        auto w = ZipWriter::to_memory();
        ASSERT_TRUE(w.ok());
        {
            // The job is in force only inside this block. The flag stays true afterwards, so the
            // second writer succeeds only because no job is running any more.
            const verdamo_types::JobScope job(probe, none, &cancel);
            Status st = w->add_entry("xl/big.xml", big, ZIP_METHOD_DEFLATED, level);
            ASSERT_FALSE(st.ok()) << level;
            // The probe was given two texts; getting the second one shows that the flag stopped
            // the write and not a deadline.
            EXPECT_EQ(st.error(), "canceled") << level;
        }
        auto whole = ZipWriter::to_memory();
        ASSERT_TRUE(whole->add_entry("xl/big.xml", big, ZIP_METHOD_DEFLATED, level).ok());
        ASSERT_TRUE(whole->finish().ok());
        std::string zip = whole->take_buffer(), got;
        auto a = ZipArchive::open_memory(zip);
        ASSERT_TRUE(copy_raw_zip_entry(*a, "xl/big.xml", got).ok());
        EXPECT_EQ(got, big) << level;
    }
}

TEST(ReaderZipWriter, OutputIsReproducibleWithTheFixedTimestamp) {
    auto make = [] {
        auto w = ZipWriter::to_memory();
        EXPECT_TRUE(w->add_entry("x.xml", "<x/>", ZIP_METHOD_DEFLATED, 1).ok());
        EXPECT_TRUE(w->finish().ok());
        return w->take_buffer();
    };
    std::string a = make(), b = make();
    EXPECT_EQ(a, b);
    // Local header: time at offset 10, date at 12; 1980-01-01 00:00:00 is 0x0000 / 0x0021.
    ASSERT_GT(a.size(), 14u);
    // A ZIP date is (year - 1980) * 512 + month * 32 + day, so 1980-01-01 is 0 + 32 + 1 = 33 =
    // 0x21, stored low byte first. The explicit length 4 is needed because the expected bytes
    // contain NULs.
    EXPECT_EQ(a.substr(10, 4), std::string("\x00\x00\x21\x00", 4));
}

TEST(ReaderZipWriter, RawCopyKeepsCompressedBytesAndWritesToADescriptor) {
    std::string payload = repeat("abcabcabd", 5000);
    std::string src = build_zip({deflated("xl/media/p.bin", payload), stored("s.txt", "stored")});
    auto a = ZipArchive::open_memory(src);
    ASSERT_TRUE(a.ok());

    // Creates the file empty, which is why the open below needs no O_CREAT.
    TempFile out("", ".zip");
    int fd = ::open(out.path.c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    {
        // The writer goes out of scope before the descriptor is closed. The test closes fd itself,
        // so the descriptor stays the caller's.
        auto w = ZipWriter::to_fd(fd);
        ASSERT_TRUE(w.ok()) << w.error();
        ASSERT_TRUE(w->copy_raw_entry(*a, 0).ok());
        ASSERT_TRUE(w->copy_raw_entry(*a, 1).ok());
        ASSERT_TRUE(w->finish().ok());
    }
    ::close(fd);

    auto b = ZipArchive::open_file(out.path);
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_TRUE(validate_zip_archive(*b).ok());
    for (uint64_t i = 0; i < 2; ++i) {
        // Raw reads give the bytes as stored, still compressed, so equality here means that the
        // copy did not recompress them. The two readers belong to different archives and can be
        // open together.
        auto ra = a->open_entry_raw(i);
        // Room for more than either entry holds: even uncompressed, the larger payload is 45,000
        // bytes. That lets a single read take the whole entry.
        std::string raw_a(100000, '\0'), raw_b(100000, '\0');
        size_t na = *ra->read(raw_a.data(), raw_a.size());
        auto rb = b->open_entry_raw(i);
        size_t nb = *rb->read(raw_b.data(), raw_b.size());
        EXPECT_EQ(raw_a.substr(0, na), raw_b.substr(0, nb));
    }
    std::string got;
    // Equal raw bytes aren't enough; the copied sizes and CRC must also let the entry decode from
    // the new file.
    ASSERT_TRUE(copy_raw_zip_entry(*b, "xl/media/p.bin", got).ok());
    EXPECT_EQ(got, payload);
}

// A name stored without the UTF-8 flag reads as CP437 unless it is UTF-8
// already; written back, raw or from bytes, it keeps its bytes and flag.
TEST(ReaderZipWriter, NamesKeepTheirStoredForm) {
    struct Case {
        std::string stored;
        uint16_t flags;
        std::string name;  // as the package refers to it
    };
    // In CP437 the byte 0x82 is é. The second name holds a valid UTF-8 sequence, E2 94 80, but the
    // B0 after it is not valid, so the whole name is read as CP437 and the four bytes become four
    // characters. The third is valid UTF-8 throughout and is read as such without the flag.
    const Case cases[] = {
        {"xl/media/p\x82.png", 0, "xl/media/p\u00e9.png"},             // CP437
        {"xl/media/q\xe2\x94\x80\xb0.png", 0, "xl/media/q\u0393\u00f6\u00c7\u2591.png"},  // UTF-8 in part only
        {"xl/media/r\xc3\xa9.png", 0, "xl/media/r\u00e9.png"},        // UTF-8 without the flag
        {"xl/media/s\xc3\xa9.png", 0x800, "xl/media/s\u00e9.png"},    // flagged UTF-8
        {"xl/media/plain.png", 0x800, "xl/media/plain.png"},           // flagged ASCII
    };
    std::vector<RawEntry> entries;
    for (const Case& c : cases) {
        RawEntry e = stored(c.stored, "data");
        e.flags = c.flags;
        entries.push_back(e);
    }
    const std::string src = build_zip(entries);
    ZipArchive a = open_zip(src);
    ASSERT_TRUE(validate_zip_archive(a).ok());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ZipEntryInfo* info = *a.entry(i);
        EXPECT_EQ(info->name, cases[i].name);
        EXPECT_EQ(info->stored_name, cases[i].stored);
        // Lookup goes by the name as read and not by the stored bytes.
        EXPECT_EQ(*a.find(cases[i].name), std::optional<uint64_t>(i));
    }
    // Raw copies, and the same names written anew after keep_stored_names;
    // without it, a new name is UTF-8, flagged when not ASCII.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        auto w = ZipWriter::to_memory();
        ASSERT_TRUE(w.ok());
        if (mode == 1) {
            // Called before the entries are added; from then on a name known from the archive goes
            // out with its old bytes and flag.
            ASSERT_TRUE(w->keep_stored_names(a).ok());
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (mode == 0)
                ASSERT_TRUE(w->copy_raw_entry(a, i).ok());
            else
                ASSERT_TRUE(w->add_entry(cases[i].name, "new", ZIP_METHOD_DEFLATED, 1).ok());
        }
        ASSERT_TRUE(w->finish().ok());
        const std::string out = w->take_buffer();
        ZipArchive b = open_zip(out);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const ZipEntryInfo* info = *b.entry(i);
            EXPECT_EQ(info->name, cases[i].name);
            if (mode < 2) {
                EXPECT_EQ(info->stored_name, cases[i].stored);
                // The flag must come back as it was, even where it looks odd: set on a plain ASCII
                // name, or clear on a name that is UTF-8.
                EXPECT_EQ(info->flags & ZIP_FLAG_UTF8_NAME, cases[i].flags);
            } else {
                EXPECT_EQ(info->stored_name, cases[i].name);
                // Without the archive's names the writer decides for itself, so the ASCII name
                // loses the flag it had in the source and the four others gain it.
                EXPECT_EQ(info->flags & ZIP_FLAG_UTF8_NAME, cases[i].name.ends_with("plain.png") ? 0 : 0x800);
            }
        }
    }
    // Two names the same once read are one entry twice.
    RawEntry twin = stored("xl/media/p\xc3\xa9.png", "x");
    // The flagged bytes C3 A9 and the unflagged byte 82 both read as é. The stored names differ,
    // so a check on raw bytes would miss this pair.
    twin.flags = 0x800;
    entries = {stored("xl/media/p\x82.png", "x"), twin};
    const std::string dup = build_zip(entries);
    ZipArchive d = open_zip(dup);
    auto st = validate_zip_archive(d);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "ZIP package has a duplicate entry: xl/media/p\u00e9.png");
}

TEST(ReaderZipWriter, RefusesMisuse) {
    auto w = ZipWriter::to_memory();
    // The length is passed explicitly, since a plain literal would end at the NUL and the name
    // would be just "a".
    EXPECT_EQ(w->add_entry(std::string_view("a\0b", 3), "", 0, 0).error(), "ZIP entry name contains a NUL byte");
    EXPECT_EQ(w->add_entry("a", "", 12, 0).error(), "unsupported ZIP compression method: 12");
    EXPECT_EQ(w->add_entry("a", "", 8, 10).error(), "ZIP compression level must be 0 to 9, got 10");
    EXPECT_EQ(w->write("x").error(), "no ZIP entry is open");
    // The refused calls above must leave the writer usable: it can still finish an archive.
    ASSERT_TRUE(w->finish().ok());
    EXPECT_FALSE(w->add_entry("a", "", 0, 0).ok());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe can't be repositioned. The writing end is passed, so the refusal is not for want of
    // write access.
    EXPECT_FALSE(ZipWriter::to_fd(fds[1]).ok());
    ::close(fds[0]);
    ::close(fds[1]);
}

// What we write must pass the package checks of a later read: an entry that
// grows past a read's entry limit is refused as it crosses it.
TEST(ReaderZipWriter, AnEntryPastTheReadLimitIsRefused) {
    auto w = ZipWriter::to_memory();
    ASSERT_TRUE(w->begin_entry("big.xml", ZIP_METHOD_DEFLATED, 1).ok());
    const std::string chunk(1 << 20, 'x');
    // 256 pieces of 1 MiB are exactly 268,435,456 bytes, the limit itself, and must be accepted.
    // The single byte after them is the one refused, at the write and not only when the entry
    // ends.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(w->write(chunk).ok()) << i;
    EXPECT_EQ(w->write("y").error(), "ZIP entry is too large: big.xml (268435457 bytes; maximum is 268435456)");
}

// Nor one expanding more than a read admits: a long run of one character
// deflates past that at zlib's levels, so the entry ends with empty stored
// blocks until its ratio is within it. It still reads back whole; at the
// fast level, and for ordinary text, nothing is added.
TEST(ReaderZipWriter, NoEntryExpandsPastTheReadRatio) {
    // 64 MiB of one letter. Deflate can reach a little over 1000:1 on such input, which is beyond
    // what the package check admits.
    const std::string run(64 << 20, 'a');
    std::string text;
    for (int r = 1; r <= 100000; ++r)
        text += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7) +
                "</v></c></row>\n";
    struct Case {
        const char* name;
        const std::string* data;
        int level;
        bool streamed;
    };
    const Case cases[] = {{"run6.xml", &run, 6, false},     {"run9.xml", &run, 9, true},
                          {"run1.xml", &run, 1, false},     {"text6.xml", &text, 6, false}};
    auto w = ZipWriter::to_memory();
    for (const Case& c : cases) {
        if (!c.streamed) {
            ASSERT_TRUE(w->add_entry(c.name, *c.data, ZIP_METHOD_DEFLATED, c.level).ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(w->begin_entry(c.name, ZIP_METHOD_DEFLATED, c.level).ok());
        // Hands over the 64 MiB in 64 pieces of 1 MiB, so the ratio has to be kept in the streamed
        // form too and not just in add_entry.
        for (size_t at = 0; at < c.data->size(); at += 1 << 20)
            ASSERT_TRUE(w->write(std::string_view(*c.data).substr(at, 1 << 20)).ok());
        ASSERT_TRUE(w->end_entry().ok());
    }
    ASSERT_TRUE(w->finish().ok());
    const std::string zip = w->take_buffer();
    auto a = ZipArchive::open_memory(zip);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(validate_zip_archive(*a).ok());
    for (uint64_t i = 0; i < a->entry_count(); ++i) {
        const ZipEntryInfo& e = **a->entry(i);
        // Whole-number division, so anything below 1001 counts as 1000. The package check rounds
        // the same way: 1000999 to 1000 passes there.
        const uint64_t ratio = e.uncompressed_size / e.compressed_size;
        EXPECT_LE(ratio, 1000u) << e.name;
        std::string got;
        ASSERT_TRUE(copy_raw_zip_entry(*a, e.name, got).ok()) << e.name;
        // Compared inside EXPECT_TRUE so that a failure doesn't print 64 MiB of text.
        EXPECT_TRUE(got == *cases[i].data) << e.name;
    }
    // Only the runs at zlib's levels needed filling up to the ratio.
    std::vector<uint64_t> compressed;
    for (uint64_t i = 0; i < a->entry_count(); ++i) compressed.push_back((*a->entry(i))->compressed_size);
    // Filled up just as far as needed: a quotient of 1000 for 67,108,864 bytes means a compressed
    // size between 67,042 and 67,108. More filling would push the quotient below 1000.
    EXPECT_EQ(run.size() / compressed[0], 1000u);
    EXPECT_EQ(run.size() / compressed[1], 1000u);
    // Level 1 leaves this run at more than 223,696 bytes, far from the limit, so there is nothing
    // to fill.
    EXPECT_LT(run.size() / compressed[2], 300u);
    // Deflates the same text directly with zlib as the reference. compressBound gives room enough
    // for one deflate call with Z_FINISH to complete.
    uLongf plain = compressBound(uLong(text.size()));
    std::string z(plain, '\0');
    z_stream zs{};
    // Negative window bits ask for raw deflate without zlib's header and trailer, the form a ZIP
    // entry holds. Level, memory level and strategy all influence the output, so they have to
    // match the writer's for the sizes to agree.
    ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(z.data());
    zs.avail_out = uInt(z.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(compressed[3], zs.total_out);  // zlib's own bytes, as the library would write them
    deflateEnd(&zs);
}

// The front door for packages from anywhere: each is refused at the first
// broken limit, from the directory alone or from the XML limits of the part.
TEST(ReaderZipSecurity, HostilePackagesAreRefused) {
    // One byte over the 16 MiB limit for an attribute value; the case at the limit drops one
    // character with substr(1).
    const std::string big_value(16 * 1024 * 1024 + 1, 'v');
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        const char* read;  // entry read as XML text after the checks, or null
        std::string want;  // empty: passes
    };
    // Each case trips one limit while staying inside the others. Five entries of 250,000,000 bytes
    // are each under the entry limit and exactly 1000:1, so only their total of 1,250,000,000 is
    // too much. 268435456 / 268435 rounds down to 1000 and passes. Both '/' and '\\' separate path
    // segments, and only a segment that is exactly ".." is refused, so "..a/b" passes. The message
    // with the NUL is 30 characters of text plus a 3-byte name, hence 33.
    std::vector<Case> cases = {
        {"10,001 entries", many_entries(10001), nullptr, "ZIP archive has too many entries (10001; maximum is 10000)"},
        {"10,000 entries", many_entries(10000), nullptr, ""},
        {"entry over the size limit", {declared("big", 268435457, 300000)}, nullptr,
         "ZIP entry is too large: big (268435457 bytes; maximum is 268435456)"},
        {"entry at the size limit", {declared("big", 268435456, 268435)}, nullptr, ""},
        {"total over the limit",
         {declared("a", 250000000, 250000), declared("b", 250000000, 250000), declared("c", 250000000, 250000),
          declared("d", 250000000, 250000), declared("e", 250000000, 250000)},
         nullptr, "ZIP archive expands beyond the maximum size (1250000000 bytes; maximum is 1073741824)"},
        {"ratio 1001:1", {declared("r", 1001000, 1000)}, nullptr,
         "ZIP entry has an excessive compression ratio: r (1001:1; maximum is 1000:1)"},
        {"ratio 1000:1", {declared("r", 1000999, 1000)}, nullptr, ""},
        {"empty entry, no ratio test", {declared("z", 0, 0)}, nullptr, ""},
        {"leading slash", {stored("/etc/x", "")}, nullptr, "ZIP entry has an unsafe path: /etc/x"},
        {"leading backslash", {stored("\\x", "")}, nullptr, "ZIP entry has an unsafe path: \\x"},
        {"dot-dot segment", {stored("a/../../x", "")}, nullptr, "ZIP entry has an unsafe path: a/../../x"},
        {"dot-dot last", {stored("a/..", "")}, nullptr, "ZIP entry has an unsafe path: a/.."},
        {"dot-dot whole", {stored("..", "")}, nullptr, "ZIP entry has an unsafe path: .."},
        {"NUL byte", {stored(std::string("a\0b", 3), "")}, nullptr,
         std::string("ZIP entry has an unsafe path: a\0b", 33)},
        {"dot-dot between backslashes", {stored("xl\\..\\..\\evil.xml", "")}, nullptr,
         "ZIP entry has an unsafe path: xl\\..\\..\\evil.xml"},
        {"dot-dot after a backslash", {stored("xl/a\\..", "")}, nullptr, "ZIP entry has an unsafe path: xl/a\\.."},
        {"safe look-alikes",
         {stored("a\\b", ""), stored("./a", ""), stored("a//b", ""), stored("..a/b", ""), stored("a/..b\\c", "")},
         nullptr, ""},
        {"same name twice", {stored("xl/workbook.xml", "a"), stored("xl/workbook.xml", "b")}, nullptr,
         "ZIP package has a duplicate entry: xl/workbook.xml"},
        {"names differing in letter case", {stored("xl/Workbook.xml", ""), stored("xl/workbook.XML", "")}, nullptr,
         "ZIP package has a duplicate entry: xl/workbook.XML"},
        {"non-ASCII letters are not folded", {stored("x/\xc3\x84.xml", ""), stored("x/\xc3\xa4.xml", "")}, nullptr, ""},
        {"billion laughs",
         {stored("content.xml",
                 "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                 "\"&lol;&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>")},
         "content.xml", "XML document uses a forbidden DTD or entity declaration: content.xml"},
        {"depth 1,025", {deflated("x.xml", repeat("<a>", 1025) + repeat("</a>", 1025))}, "x.xml",
         "XML document is nested too deeply: x.xml (maximum is 1024)"},
        {"depth 1,024", {deflated("x.xml", repeat("<a>", 1024) + repeat("</a>", 1024))}, "x.xml", ""},
        {"1,000,001 elements", {stored("x.xml", "<r>" + repeat("<c/>", 1000000) + "</r>")}, "x.xml",
         "XML document has too many elements: x.xml (maximum is 1000000)"},
        {"1,000,000 elements", {stored("x.xml", "<r>" + repeat("<c/>", 999999) + "</r>")}, "x.xml", ""},
        {"attribute of 16 MiB + 1", {stored("x.xml", "<r v=\"" + big_value + "\"/>")}, "x.xml",
         "XML attribute value is too long: x.xml (maximum is 16777216 bytes)"},
        {"attribute of 16 MiB", {stored("x.xml", "<r v=\"" + big_value.substr(1) + "\"/>")}, "x.xml", ""},
    };
    for (const Case& c : cases) {
        std::string zip = build_zip(c.entries);
        Status st = validate_bytes(zip);
        // The part is read only when the directory checks have passed, so a refusal by the
        // directory is what gets reported.
        if (st.ok() && c.read) {
            auto text = read_text(zip, c.read);
            if (!text) st = std::move(text).failure();
        }
        if (c.want.empty()) {
            EXPECT_TRUE(st.ok()) << c.what << ": " << st.error();
        } else {
            // "(passed)" takes the place of a message, so a package let through by mistake shows
            // as a plain mismatch, and error() is not called on a success.
            EXPECT_EQ(st.ok() ? std::string("(passed)") : st.error(), c.want) << c.what;
        }
    }
}

TEST(ReaderZipSecurity, TheCountIsRefusedBeforeAnyEntryIsLookedAt) {
    auto entries = many_entries(10001);
    // The first entry has a path that would be refused by itself. Getting the message about the
    // count shows that it is tested before the entries are gone through.
    entries[0].name = "/unsafe";
    EXPECT_EQ(validate_bytes(build_zip(entries)).error(), "ZIP archive has too many entries (10001; maximum is 10000)");
}

TEST(ReaderZipSecurity, DataThatDisagreesWithItsDeclaredSizeFails) {
    std::string payload = repeat("0123456789", 100);  // 1,000 bytes
    RawEntry long_deflated = deflated("x.xml", payload);
    long_deflated.usize = 999;
    // The CRC fits the first 999 bytes, so the declared length is the only thing wrong. A reader
    // that simply stopped at 999 bytes would find the checksum in order and accept the entry.
    long_deflated.crc = crc_of(payload.substr(0, 999));
    RawEntry short_deflated = deflated("x.xml", payload);
    short_deflated.usize = 1001;
    RawEntry long_stored = stored("x.xml", payload);
    // Only the uncompressed size is changed. The compressed size still follows the data, 1,000
    // bytes, although for a stored entry the two should be equal.
    long_stored.usize = 999;
    long_stored.crc = crc_of(payload.substr(0, 999));
    RawEntry short_stored = stored("x.xml", payload);
    // The CRC is right for the 1,000 bytes present, so the missing byte has to be noticed by
    // counting.
    short_stored.usize = 1001;
    RawEntry bad_crc = deflated("x.xml", payload);
    bad_crc.crc = 12345;
    struct Case {
        const char* what;
        RawEntry entry;
        std::string want;
    };
    std::vector<Case> cases = {
        {"deflated, longer", long_deflated, "ZIP entry is longer than its declared size: x.xml (more than 999 bytes)"},
        {"deflated, shorter", short_deflated, "ZIP entry was truncated: x.xml (1000 of 1001 bytes)"},
        {"stored, longer", long_stored, "ZIP entry is longer than its declared size: x.xml (more than 999 bytes)"},
        {"stored, shorter", short_stored, "ZIP entry was truncated: x.xml (1000 of 1001 bytes)"},
        {"CRC mismatch", bad_crc, "ZIP entry failed its CRC-32 check: x.xml"},
    };
    for (const Case& c : cases) {
        std::string zip = build_zip({c.entry});
        // The budgeted text read, the single-entry read of a file and the
        // writer's entry load all refuse it.
        ZipArchive arc = open_zip(zip);
        // Skips the package checks on purpose, so that the refusal has to come from the read
        // itself.
        auto text = zip_read_text_unvalidated_with_budget(arc, "x.xml", ReadBudget::default_budget());
        EXPECT_EQ(text.ok() ? "(passed)" : text.error(), c.want) << c.what;
        TempFile f(zip);
        auto raw = read_raw_zip_entry_if_present(f.path, "x.xml");
        EXPECT_EQ(raw.ok() ? "(passed)" : raw.error(), c.want) << c.what;
        auto a = ZipArchive::open_memory(zip);
        std::string out;
        Status copied = copy_raw_zip_entry(*a, "x.xml", out);
        std::string want_copy = c.want;
        // The copy words truncation differently: the 23 characters of "ZIP entry was truncated"
        // give way to its own text, and the byte counts after them stay. The other messages are
        // the same in all three reads.
        if (want_copy.starts_with("ZIP entry was truncated"))
            want_copy.replace(0, 23, "ZIP passthrough entry was truncated");
        EXPECT_EQ(copied.ok() ? "(passed)" : copied.error(), want_copy) << c.what;
        RawEntry sheet = c.entry;
        // Renamed to a worksheet part because the map reader loads only some entries; a picture,
        // for one, is listed without its bytes.
        sheet.name = "xl/worksheets/sheet1.xml";
        std::string sheet_zip = build_zip({sheet});
        ZipArchive sheet_arc = open_zip(sheet_zip);
        EXPECT_FALSE(read_raw_zip_entries_from_archive(sheet_arc).ok()) << c.what;
    }
}

TEST(ReaderZipSecurity, BrokenArchivesFailWithANonEmptyMessage) {
    std::string good = build_zip({deflated("a.xml", "<a/>")});
    RawEntry enc = deflated("a.xml", "<a/>");
    // Bit 0 of the flags marks an entry as encrypted. The data itself is not, so the refusal goes
    // by the flag.
    enc.flags = 1;
    RawEntry method = stored("a.xml", "<a/>");
    method.method = 12;
    struct Case {
        const char* what;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case>{{"truncated archive", good.substr(0, good.size() / 2)},
                                           {"not a ZIP", "hello world"},
                                           {"empty file", ""},
                                           {"encrypted entry", build_zip({enc})},
                                           {"unknown method", build_zip({method})}}) {
        // Some of these fail on opening and others in the checks; validate_bytes returns either.
        // The loop asks only for some message, as the wording may depend on where it fails.
        Status st = validate_bytes(c.bytes);
        ASSERT_FALSE(st.ok()) << c.what;
        EXPECT_FALSE(st.error().empty()) << c.what;
    }
    EXPECT_EQ(validate_bytes(build_zip({enc})).error(), "ZIP entry is encrypted: a.xml");
}

TEST(ReaderZipBudget, EntriesAreChargedTheirSizePlusOverhead) {
    std::string zip = build_zip({stored("a.xml", std::string(100, 'a')), stored("b.xml", std::string(200, 'b'))});
    ReadOptions opt;
    // Each entry costs its declared size plus 4,096: (100 + 4096) + (200 + 4096) = 8492. Reaching
    // the maximum exactly is allowed.
    opt.max_work_units = 8492;
    ReadBudget ok = ReadBudget::from_options(opt);
    ZipArchive arc = open_zip(zip);
    ASSERT_TRUE(validate_zip_archive_with_budget(arc, ok).ok());
    // The checks charge the caller's own budget object, which is how a later read can go on from
    // the work already counted.
    EXPECT_EQ(ok.work_used, 8492u);
    opt.max_work_units = 8491;
    // a.xml brings the count to 4196; b.xml takes it to 8492, one over, so the message names b.xml
    // as the entry that crossed the maximum.
    EXPECT_EQ(validate_bytes(zip, ReadBudget::from_options(opt)).error(),
              "READER_WORK_BUDGET: workbook read exceeded max_work_units at b.xml (8492 > 8491)");
    // The charge comes before the name and size tests.
    opt.max_work_units = 10;
    EXPECT_EQ(validate_bytes(build_zip({stored("/evil", "")}), ReadBudget::from_options(opt)).error(),
              "READER_WORK_BUDGET: workbook read exceeded max_work_units at /evil (4096 > 10)");
    // 2147479553 + 4096 = 2147483649, one more than the default maximum of 2 GiB. The entry is
    // also far over the size limit, yet the budget is what gets reported, since charging comes
    // first.
    EXPECT_EQ(validate_bytes(build_zip({declared("huge", 2147479553u, 3000000)})).error(),
              "READER_WORK_BUDGET: workbook read exceeded max_work_units at huge (2147483649 > 2147483648)");
}

TEST(ReaderZipBudget, CancellationAndDeadlineStopTheChecksAndTheReads) {
    std::string zip = build_zip({deflated("content.xml", "<r/>")});
    ReadOptions opt;
    // Already set when the budget is made from the options, so the checks stop without looking at
    // the entry.
    opt.cancellation = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(validate_bytes(zip, ReadBudget::from_options(opt)).error(),
              "READER_CANCELED: workbook read was canceled");
    ReadBudget late = ReadBudget::default_budget();
    // Set on the budget directly, because a timeout in the options counts forward and can't
    // describe a deadline that has already passed.
    late.deadline = ReadBudget::Clock::now() - std::chrono::seconds(1);
    auto a = ZipArchive::open_memory(zip);
    EXPECT_EQ(zip_read_text_with_budget(*a, "content.xml", late).error(),
              "READER_TIMEOUT: workbook read exceeded its deadline");
    // The missing entry is named in front of the message here, whereas copy_raw_zip_entry gives
    // the bare text.
    EXPECT_EQ(zip_read_text_with_budget(*a, "missing.xml", ReadBudget::default_budget()).error(),
              "missing.xml: specified file not found in archive");
    EXPECT_EQ(read_text(build_zip({stored("content.xml", "\xff<r/>")}), "content.xml").error(),
              "stream did not contain valid UTF-8");
    // Returns the text only after the XML checks: the "<r>" read below fails as unclosed instead
    // of being handed over.
    EXPECT_EQ(zip_read_text_for_stream(*a, "content.xml").value(), "<r/>");
    std::string bad_xml = build_zip({stored("s.xml", "<r>")});
    ZipArchive bad = open_zip(bad_xml);
    EXPECT_EQ(zip_read_text_for_stream(bad, "s.xml").error(), "XML document has unclosed elements: s.xml");
}

TEST(ReaderZipBudget, TheFlagIsPolledAroundEveryChunk) {
    std::string payload(300000, 'x');
    std::string zip = build_zip({deflated("big.xml", payload)});
    ZipArchive a = open_zip(zip);
    ReadOptions opt;
    // The options and the budget share this one flag, so a store through the options below is seen
    // by the budget.
    opt.cancellation = std::make_shared<std::atomic<bool>>(false);
    ReadBudget budget = ReadBudget::from_options(opt);
    auto entry = a.open_entry(0);
    ASSERT_TRUE(entry.ok());
    BudgetedRead rd(*entry, MAX_ENTRY_READ_BYTES, &budget);
    std::string buf(65536, '\0');
    // The first read fills the buffer with 65,536 of 300,000 bytes. 234,464 remain, so the next
    // read fails because of the flag and not for lack of data.
    ASSERT_EQ(*rd.read(buf.data(), buf.size()), buf.size());
    opt.cancellation->store(true);  // as another thread would
    EXPECT_EQ(rd.read(buf.data(), buf.size()).error(), "READER_CANCELED: workbook read was canceled");

    // The limit ends the data even when the entry holds more.
    auto again = a.open_entry(0);
    // Without a budget only the byte limit applies, so the flag that is still set doesn't matter
    // here. Reaching the limit looks like the normal end of the data and is no error.
    BudgetedRead capped(*again, 10, nullptr);
    std::string out;
    EXPECT_EQ(*read_all_into(capped, out), 10u);
    EXPECT_EQ(out, std::string(10, 'x'));
}

TEST(ReaderZipPackage, RawEntryReadsAndTheWriterMap) {
    std::string zip = build_zip({stored("xl/", ""), deflated("xl/workbook.xml", "<workbook/>"),
                                 deflated("xl/worksheets/sheet1.xml", "<worksheet/>"),
                                 stored("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>"),
                                 stored("xl/media/image1.png", "PNGDATA"), stored("[Content_Types].xml", "<Types/>")});
    TempFile f(zip);
    auto wb = read_raw_zip_entry_if_present(f.path, "xl/workbook.xml");
    ASSERT_TRUE(wb.ok()) << wb.error();
    EXPECT_EQ(wb->value(), "<workbook/>");
    // A missing entry is a success without a value, while a missing archive file, tested next, is
    // an error. A caller can thus tell an optional part from an unreadable file.
    EXPECT_FALSE(read_raw_zip_entry_if_present(f.path, "xl/nothing.xml")->has_value());
    auto missing = read_raw_zip_entry_if_present(f.path + ".gone", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().empty());

    auto a = ZipArchive::open_memory(zip);
    auto map = read_raw_zip_entries_from_archive(*a);
    ASSERT_TRUE(map.ok()) << map.error();
    // Six entries went in; "xl/" is a directory entry and is left out.
    EXPECT_EQ(map->size(), 5u);
    EXPECT_FALSE(map->count("xl/"));
    // The picture has a key but no content: the map records that it exists without loading its 7
    // bytes. An empty value is therefore no proof that the entry is empty; copy_raw_zip_entry
    // below gets the real data.
    EXPECT_EQ(map->at("xl/media/image1.png"), "");
    EXPECT_EQ(map->at("xl/worksheets/sheet1.xml"), "<worksheet/>");
    EXPECT_EQ(map->at("xl/worksheets/_rels/sheet1.xml.rels"), "<Relationships/>");
    EXPECT_EQ(map->at("[Content_Types].xml"), "<Types/>");

    // The copy appends and does not replace. The prefix must survive both calls, and the failed
    // one must add nothing.
    std::string out = "prefix:";
    EXPECT_EQ(copy_raw_zip_entry(*a, "nope", out).error(), "specified file not found in archive");
    ASSERT_TRUE(copy_raw_zip_entry(*a, "xl/media/image1.png", out).ok());
    EXPECT_EQ(out, "prefix:PNGDATA");
    EXPECT_TRUE(*zip_has_entry(*a, "xl/workbook.xml"));
    EXPECT_FALSE(*zip_has_styles(*a));
    EXPECT_FALSE(*zip_has_shared_strings(*a));
}

TEST(ReaderZipPackage, EntryReadersEndWhenAnotherEntryOpens) {
    std::string zip = build_zip({stored("a", "aaaa"), stored("b", "bbbb")});
    auto a = ZipArchive::open_memory(zip);
    auto ra = a->open_entry(0);
    ASSERT_TRUE(ra.ok());
    // One entry can be open per archive at a time: opening b ends the reader of a, whose next read
    // fails with a message instead of giving bytes from the wrong entry.
    auto rb = a->open_entry(1);
    ASSERT_TRUE(rb.ok());
    char buf[8];
    EXPECT_EQ(ra->read(buf, sizeof buf).error(), "ZIP entry is no longer open: a");
    // Takes 2 of the 4 bytes, so the reader is in mid-entry when the archive object is destroyed
    // below.
    EXPECT_EQ(*rb->read(buf, 2), 2u);
    // A reader keeps what it needs of its archive alive.
    { ZipArchive gone = std::move(a).value(); }
    // The last 2 bytes still arrive after the archive is gone. The string zip has to stay, though,
    // since a memory archive reads from the caller's bytes.
    EXPECT_EQ(*rb->read(buf, sizeof buf), 2u);
    // Zero bytes without an error marks the end of the entry.
    EXPECT_EQ(*rb->read(buf, sizeof buf), 0u);
}

TEST(ReaderReadEntry, OptionsAndExtensionGate) {
    ReadOptions none;
    ReadOptions zero_units;
    zero_units.max_work_units = 0;
    ReadOptions zero_timeout;
    zero_timeout.timeout_ms = 0;
    ReadOptions canceled;
    canceled.cancellation = std::make_shared<std::atomic<bool>>(true);
    const std::string ext = std::string(UNSUPPORTED_EXTENSION);
    struct Case {
        const char* path;
        const ReadOptions* opt;
        bool allow_ods;
        std::string want;  // "xlsx", "ods" or a message
    };
    // The order of the tests shows in the results: options come before the extension, so
    // "book.xls" with zero work units complains about the units. The file itself isn't opened, as
    // these paths don't exist and still yield a kind. Letter case of the extension is ignored, but
    // a trailing blank makes it unknown, and ".xlsx" alone is a name without an extension.
    std::vector<Case> cases = {
        {"/no/such/dir/book.xlsx", &canceled, true, "READER_CANCELED: workbook read was canceled"},
        {"book.xls", &zero_units, true, "max_work_units must be greater than zero"},
        {"book.xlsx", &zero_timeout, true, "read timeout_ms must be greater than zero"},
        {"book.XLSX", &none, true, "xlsx"},
        {"dir.x/book.XlSm", &none, true, "xlsx"},
        {"book.Ods", &none, true, "ods"},
        {"book.ods", &none, false, ext},
        {"book.xls", &none, true, ext},
        {"book", &none, true, ext},
        {"book.xlsx ", &none, true, ext},
        {".xlsx", &none, true, ext},
        {"book.\xff", &none, true, ext},
    };
    for (const Case& c : cases) {
        auto r = begin_workbook_read(c.path, *c.opt, c.allow_ods);
        // An error gives its message, and a success the name of the kind, so one string column
        // covers both.
        std::string got = !r ? r.error() : *r == InputKind::Xlsx ? "xlsx" : "ods";
        EXPECT_EQ(got, c.want) << c.path;
    }
}

TEST(ReaderReadEntry, BudgetChargeAndCheck) {
    ReadBudget b;
    b.work_used = UINT64_MAX - 5;
    // UINT64_MAX - 5 + 10 would wrap round to 4 and look like hardly any work at all. The charge
    // is refused, and the counter must keep its old value.
    EXPECT_EQ(b.charge(10, "x").error(), "READER_WORK_BUDGET: work counter overflowed");
    EXPECT_EQ(b.work_used, UINT64_MAX - 5);
    // Lands exactly on UINT64_MAX, which is not an overflow. It also shows that a
    // default-constructed budget sets no lower maximum, unlike default_budget().
    EXPECT_TRUE(b.charge(5, "x").ok());
    // The cost stops at the largest value: UINT64_MAX - 1 plus the overhead of 4,096 would
    // otherwise wrap round to 4,094 and make a huge entry cheap.
    EXPECT_EQ(entry_work_cost(UINT64_MAX - 1), UINT64_MAX);

    ReadOptions opt;
    opt.timeout_ms = UINT64_MAX;  // far away, never overflows the clock
    opt.cancellation = std::make_shared<std::atomic<bool>>(false);
    ReadBudget far = ReadBudget::from_options(opt);
    EXPECT_TRUE(far.check().ok());
    // Two owners, the options and the budget, so the flag is shared and not copied by value. The
    // store below relies on that.
    EXPECT_EQ(opt.cancellation.use_count(), 2);
    opt.cancellation->store(true);
    EXPECT_EQ(far.check().error(), "READER_CANCELED: workbook read was canceled");
}

TEST(ReaderReadEntry, OpenDocumentContentRead) {
    TempFile ods(build_zip({stored("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
                            deflated("content.xml", "<office:document-content/>")}),
                 ".ods");
    auto text = read_ods_content(ods.path, ReadOptions{});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "<office:document-content/>");
    TempFile bare(build_zip({stored("mimetype", "x")}), ".ods");
    // A package that opens but lacks content.xml gets a message of its own with the file's path,
    // not the general one about a missing entry.
    EXPECT_EQ(read_ods_content(bare.path, ReadOptions{}).error(),
              "not an OpenDocument spreadsheet: content.xml is missing from " + bare.path);
    TempFile junk("not a zip", ".ods");
    EXPECT_FALSE(read_ods_content(junk.path, ReadOptions{}).error().empty());
}

// Inputs that once troubled the package checks stay here, generated in code.
TEST(ReaderZipFuzzCorpus, ReplaysThroughTheFuzzEntryPoint) {
    std::string good = build_zip({deflated("a.xml", "<a b='1'>t</a>"), stored("b.rels", "<R/>")});
    // Damage at different places: an end signature without its record, archives cut short, sizes
    // at the 32-bit maximum that ZIP reserves to point to 64-bit fields, and a whole archive
    // behind 10 stray bytes, which leaves its recorded offsets 10 too low.
    std::vector<std::string> corpus = {
        "",
        "PK\x05\x06",
        good,
        good.substr(0, good.size() - 1),
        good.substr(0, 40),
        build_zip({declared("x", 0xFFFFFFFFu, 1)}),
        build_zip({declared("x", 5, 0xFFFFFFFFu)}),
        build_zip(many_entries(3)).substr(0, 10) + build_zip(many_entries(3)),
    };
    // Every byte of a small archive flipped once.
    for (size_t i = 0; i < good.size(); ++i) {
        std::string m = good;
        // XOR with 0x5A changes four bits, so the byte is sure to differ from the original. One
        // input is made per byte, which puts the damage in turn into the headers, names, data and
        // directory.
        m[i] = static_cast<char>(m[i] ^ 0x5A);
        corpus.push_back(m);
    }
    // The return value and the absence of a crash are the whole test; whether a damaged archive is
    // accepted or refused is left open.
    for (const std::string& input : corpus)
        EXPECT_EQ(fuzz_zip_package(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
}
