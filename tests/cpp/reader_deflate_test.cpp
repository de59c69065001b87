// The fast DEFLATE encoder: whatever the input and however it arrives in
// pieces, zlib inflates the output back to the input; XML shrinks at least as
// much as at zlib's fastest level. The fast CRC-32 agrees with zlib's.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "reader/crc32_fast.h"
#include "reader/deflate_fast.h"
#include "reader/zip_archive.h"
#include "zlib_raw.h"

namespace {

std::string inflate_raw(const std::string& in, size_t expect) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return "<init failed>";
    std::string out(expect + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const bool consumed_all = zs.avail_in == 0;
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return "<inflate failed: " + std::to_string(rc) + ">";
    if (!consumed_all) return "<bytes after the final block>";
    return out;
}

std::string encode(const std::string& in, size_t piece) {
    reader::DeflateEncoder enc;
    std::string out;
    for (size_t at = 0; at < in.size(); at += piece) enc.write(std::string_view(in).substr(at, piece), out);
    enc.finish(out);
    return out;
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string sheet_xml(uint32_t rows) {
    std::string s = "<?xml version=\"1.0\"?>\n<worksheet><sheetData>\n";
    for (uint32_t r = 1; r <= rows; ++r) {
        s += "<row r=\"" + std::to_string(r) + "\">\n";
        s += "<c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 1.5) + "</v></c>\n";
        s += "<c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r % 997) + "</v></c>\n";
        s += "<c r=\"C" + std::to_string(r) + "\"><f>A" + std::to_string(r) + "*2</f><v>" + std::to_string(r * 3) +
             "</v></c>\n</row>\n";
    }
    return s + "</sheetData></worksheet>\n";
}

TEST(ReaderDeflate, EveryInputInflatesBackWhateverItsPieces) {
    struct Case {
        const char* what;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one byte", "x"},
        {"three bytes, shorter than a match", "abc"},
        {"short text with repeats", "hello hello hello hello, world"},
        {"a run longer than the longest match", std::string(1000, 'a')},
        {"two megabytes of zeros", std::string(2 << 20, '\0')},
        {"incompressible bytes across several rounds", random_bytes(700'000, 7)},
        {"random then repetitive", random_bytes(100'000, 3) + sheet_xml(2000)},
        {"spreadsheet XML across many rounds", sheet_xml(60'000)},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(1) << 30, size_t(65536), size_t(7777)}) {
            const std::string out = encode(c.input, piece);
            EXPECT_EQ(inflate_raw(out, c.input.size()), c.input) << c.what << ", pieces of " << piece;
        }
    }
    // Byte by byte, on inputs small enough for it.
    for (const std::string& in : {std::string("abcabcabcabcabc"), sheet_xml(40)})
        EXPECT_EQ(inflate_raw(encode(in, 1), in.size()), in);
}

// Short inputs take the fixed code, whose literals from 144 up have codes of
// nine bits; a mistake there corrupts any small part with non-ASCII text.
TEST(ReaderDeflate, ShortInputsOfEveryAlphabetInflateBack) {
    std::string every_byte;
    for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
    for (const std::string& in : {std::string("\xff"), std::string("\x90"), std::string("<t>caf\xc3\xa9</t>"),
                                  every_byte, every_byte + every_byte})
        EXPECT_EQ(inflate_raw(encode(in, 1 << 20), in.size()), in);
    std::mt19937 rng(17);
    for (int k = 0; k < 3000; ++k) {
        const uint32_t alphabet = k % 3 == 0 ? 256 : k % 3 == 1 ? 4 : 40;
        std::string in(rng() % 300, '\0');
        for (auto& c : in) c = static_cast<char>(k % 3 == 2 ? 0x80 + rng() % alphabet : rng() % alphabet);
        ASSERT_EQ(inflate_raw(encode(in, 1 << 20), in.size()), in) << "input " << k;
    }
}

TEST(ReaderDeflate, OutputIsDeterministicAndNotLargerThanZlibsFastest) {
    const std::string xml = sheet_xml(30'000);
    const std::string a = encode(xml, 65536), b = encode(xml, 65536);
    EXPECT_EQ(a, b);
    // The pieces the input arrives in do not change the stream.
    EXPECT_EQ(encode(xml, 4096), a);
    EXPECT_LE(a.size(), deflate_raw(xml, 1).size());
    // Incompressible input costs only the stored blocks' headers.
    const std::string noise = random_bytes(1'000'000, 11);
    EXPECT_LT(encode(noise, 65536).size(), noise.size() + noise.size() / 1000);
}

// Large entries are compressed on a worker thread once they pass a size:
// the archive must not depend on how the pieces arrive, and every entry reads
// back whole, the small ones around the large ones too.
TEST(ReaderDeflate, StreamedEntriesReadBackWhateverThePiecesAndTheirSize) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"a.xml", "<a/>"}, {"big.xml", sheet_xml(40'000)}, {"b.xml", random_bytes(300'000, 9)},
        {"huge.xml", sheet_xml(120'000)}, {"c.xml", "<c>\xc3\xa9</c>"}};
    auto archive = [&](size_t piece) {
        reader::ZipWriter w = reader::ZipWriter::to_memory().value();
        for (const auto& [name, data] : entries) {
            EXPECT_TRUE(w.begin_entry(name, reader::ZIP_METHOD_DEFLATED, 1).ok());
            for (size_t at = 0; at < data.size(); at += piece)
                EXPECT_TRUE(w.write(std::string_view(data).substr(at, piece)).ok());
            EXPECT_TRUE(w.end_entry().ok());
        }
        EXPECT_TRUE(w.finish().ok());
        return w.take_buffer();
    };
    const std::string whole = archive(size_t(1) << 30);
    for (size_t piece : {size_t(65536), size_t(7777)}) EXPECT_EQ(archive(piece), whole) << "pieces of " << piece;
    reader::ZipArchive z = reader::ZipArchive::open_memory(whole).value();
    for (uint64_t i = 0; i < entries.size(); ++i) {
        reader::ZipEntryReader r = z.open_entry(i).value();
        std::string got, buf(1 << 16, '\0');
        for (;;) {
            auto n = r.read(buf.data(), buf.size());
            ASSERT_TRUE(n.ok()) << n.error();
            if (*n == 0) break;
            got.append(buf.data(), *n);
        }
        EXPECT_EQ(got, entries[i].second) << entries[i].first;
    }
    // A writer dropped in the middle of a large entry ends its worker.
    reader::ZipWriter w = reader::ZipWriter::to_memory().value();
    ASSERT_TRUE(w.begin_entry("x.xml", reader::ZIP_METHOD_DEFLATED, 1).ok());
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(w.write(entries[1].second).ok());
}

TEST(ReaderCrc32, AgreesWithZlibAtEveryLengthOffsetAndStart) {
    const std::string data = random_bytes(1 << 16, 5);
    auto zlib_crc = [](uint32_t crc, const char* p, size_t n) {
        return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
    };
    // Lengths around the 64-byte fold and 16-byte tail, unaligned starts, and
    // a CRC continued from an earlier piece.
    for (size_t len = 0; len < 600; ++len) {
        for (size_t off : {0, 1, 7, 13}) {
            const char* p = data.data() + off;
            ASSERT_EQ(reader::crc32_update(0, p, len), zlib_crc(0, p, len)) << len << " at " << off;
            const uint32_t start = zlib_crc(0, data.data() + 1000, 77);
            ASSERT_EQ(reader::crc32_update(start, p, len), zlib_crc(start, p, len)) << len << " at " << off;
        }
    }
    EXPECT_EQ(reader::crc32_update(0, data.data(), data.size()), zlib_crc(0, data.data(), data.size()));
}

}  // namespace
