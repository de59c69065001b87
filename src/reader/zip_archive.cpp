#include "reader/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zlib.h>

#include <unzip.h>
#include <zip.h>

#include "reader/crc32_fast.h"
#include "reader/deflate_fast.h"
#include "reader/regular_file.h"
#include "types/deadline.h"
#include "types/os_error.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Hard ceilings of the directory index itself; the package checks refuse far
// smaller archives first, these only keep a direct caller safe.
constexpr uint64_t MAX_INDEXED_ENTRIES = limits::ZIP_INDEX_ENTRIES.value;
constexpr uint64_t MAX_INDEXED_NAME_BYTES = limits::ZIP_INDEX_NAME_BYTES.value;
constexpr size_t IO_BUFFER = 8 * 1024;  // headers; entry data reads go straight through
constexpr size_t INFLATE_CHUNK = 64 * 1024;
// 1980-01-01 00:00:00 in MS-DOS date/time form.
constexpr uLong FIXED_DOS_DATE = (((0u << 9) | (1u << 5) | 1u) << 16) | 0u;


// ---------------------------------------------------------------- reading I/O

struct ReadIo {
    int fd = -1;
    bool from_memory = false;
    std::string_view mem;
    uint64_t size = 0;
    uint64_t pos = 0;
    std::vector<char> buf;
    uint64_t buf_start = 0;
    size_t buf_len = 0;
    int err = 0;

    ~ReadIo() {
        if (fd >= 0) ::close(fd);
    }

    // pread until n bytes or end of file.
    bool pread_full(char* dst, size_t n, uint64_t at, size_t& got) {
        got = 0;
        while (got < n) {
            ssize_t r = ::pread(fd, dst + got, n - got, static_cast<off_t>(at + got));
            if (r < 0) {
                if (errno == EINTR) continue;
                err = errno;
                return false;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    size_t read(char* dst, size_t n) {
        if (pos >= size) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, size - pos));
        if (from_memory) {
            std::memcpy(dst, mem.data() + pos, n);
            pos += n;
            return n;
        }
        size_t done = 0;
        // The library reads headers a few bytes at a time; serve those from a buffer.
        while (done < n) {
            if (pos >= buf_start && pos < buf_start + buf_len) {
                size_t off = static_cast<size_t>(pos - buf_start);
                size_t take = std::min(n - done, buf_len - off);
                std::memcpy(dst + done, buf.data() + off, take);
                done += take;
                pos += take;
                continue;
            }
            size_t want = n - done;
            if (want >= IO_BUFFER) {
                size_t got = 0;
                if (!pread_full(dst + done, want, pos, got)) return done;
                done += got;
                pos += got;
                break;
            }
            buf.resize(IO_BUFFER);
            size_t got = 0;
            if (!pread_full(buf.data(), IO_BUFFER, pos, got)) return done;
            buf_start = pos;
            buf_len = got;
            if (got == 0) break;
        }
        return done;
    }
};

voidpf ZCALLBACK rio_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK rio_read(voidpf, voidpf stream, void* buf, uLong size) {
    return static_cast<ReadIo*>(stream)->read(static_cast<char*>(buf), size);
}
uLong ZCALLBACK rio_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK rio_tell(voidpf, voidpf stream) { return static_cast<ReadIo*>(stream)->pos; }
long ZCALLBACK rio_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* io = static_cast<ReadIo*>(stream);
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = io->pos; break;
        case ZLIB_FILEFUNC_SEEK_END: base = io->size; break;
        default: return -1;
    }
    if (offset > std::numeric_limits<uint64_t>::max() - base) return -1;
    io->pos = base + offset;
    return 0;
}
int ZCALLBACK rio_close(voidpf, voidpf) { return 0; }
int ZCALLBACK rio_error(voidpf, voidpf stream) { return static_cast<ReadIo*>(stream)->err != 0; }

// ---------------------------------------------------------------- writing I/O

struct WriteIo {
    int fd = -1;  // borrowed
    bool to_memory = false;
    std::string mem;
    uint64_t base = 0;  // descriptor offset where the archive starts
    uint64_t pos = 0;   // relative to base
    uint64_t size = 0;
    int err = 0;

    size_t write(const char* src, size_t n) {
        if (to_memory) {
            if (pos > mem.size()) mem.resize(static_cast<size_t>(pos), '\0');
            size_t p = static_cast<size_t>(pos);
            size_t overlap = std::min(n, mem.size() - p);
            std::memcpy(mem.data() + p, src, overlap);
            mem.append(src + overlap, n - overlap);
        } else {
            size_t done = 0;
            while (done < n) {
                ssize_t w = ::pwrite(fd, src + done, n - done, static_cast<off_t>(base + pos + done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    err = errno;
                    pos += done;
                    size = std::max(size, pos);
                    return done;
                }
                done += static_cast<size_t>(w);
            }
        }
        pos += n;
        size = std::max(size, pos);
        return n;
    }
};

voidpf ZCALLBACK wio_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK wio_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK wio_write(voidpf, voidpf stream, const void* buf, uLong size) {
    return static_cast<WriteIo*>(stream)->write(static_cast<const char*>(buf), size);
}
ZPOS64_T ZCALLBACK wio_tell(voidpf, voidpf stream) { return static_cast<WriteIo*>(stream)->pos; }
long ZCALLBACK wio_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* io = static_cast<WriteIo*>(stream);
    uint64_t b = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: b = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: b = io->pos; break;
        case ZLIB_FILEFUNC_SEEK_END: b = io->size; break;
        default: return -1;
    }
    if (offset > std::numeric_limits<uint64_t>::max() - b) return -1;
    io->pos = b + offset;
    return 0;
}
int ZCALLBACK wio_close(voidpf, voidpf) { return 0; }
int ZCALLBACK wio_error(voidpf, voidpf stream) { return static_cast<WriteIo*>(stream)->err != 0; }

// Code points of the CP437 bytes 0x80 to 0xFF.
constexpr char16_t CP437_HIGH[128] = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,   0xee,
    0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,   0xff,   0xd6,
    0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,   0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,
    0xba,   0xbf,   0x2310, 0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x3b1,  0xdf,   0x393,  0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,
    0x3a6,  0x398,  0x3a9,  0x3b4,  0x221e, 0x3c6,  0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320,
    0x2321, 0xf7,   0x2248, 0xb0,   0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0};

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text of a stored name. Without the UTF-8 flag the name is CP437, as
// the format has it, unless its bytes read as UTF-8 already: many writers
// store UTF-8 names without the flag.
std::string entry_name_text(std::string_view stored, uint16_t flags) {
    if ((flags & ZIP_FLAG_UTF8_NAME) || all_ascii(stored) || verdamo_types::utf8_valid(stored))
        return std::string(stored);
    std::string out;
    out.reserve(stored.size() * 2);
    for (char c : stored) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            verdamo_types::utf8_append(out, CP437_HIGH[b - 0x80]);
    }
    return out;
}

// The UTF-8 flag a name gets when we choose it.
uint16_t own_name_flag(std::string_view name) { return all_ascii(name) ? 0 : ZIP_FLAG_UTF8_NAME; }

std::string unz_error_text(int code, int io_err) {
    if (io_err != 0) return verdamo_types::os_error_text(io_err);
    switch (code) {
        case UNZ_ERRNO: return "ZIP archive could not be read";
        case UNZ_EOF: return "unexpected end of ZIP data";
        case UNZ_PARAMERROR: return "invalid ZIP request";
        case UNZ_BADZIPFILE: return "damaged ZIP archive";
        case UNZ_INTERNALERROR: return "internal ZIP reader error";
        case UNZ_CRCERROR: return "ZIP entry failed its CRC-32 check";
        case UNZ_END_OF_LIST_OF_FILE: return "ZIP directory ended before its declared entry count";
        case Z_MEM_ERROR: return "out of memory while reading ZIP data";
        default: return fmt::format("ZIP reader error {}", code);
    }
}

std::string zip_error_text(int code, int io_err) {
    if (io_err != 0) return fmt::format("ZIP output could not be written: {}", verdamo_types::os_error_text(io_err));
    switch (code) {
        case ZIP_ERRNO: return "ZIP output could not be written";
        case ZIP_PARAMERROR: return "invalid ZIP write request";
        case ZIP_BADZIPFILE: return "damaged ZIP output";
        case ZIP_INTERNALERROR: return "internal ZIP writer error";
        case Z_MEM_ERROR: return "out of memory while writing ZIP data";
        default: return fmt::format("ZIP writer error {}", code);
    }
}

}  // namespace

bool ZipEntryInfo::is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// ---------------------------------------------------------------- ZipArchive

struct ZipArchive::Impl {
    ReadIo io;
    unzFile uf = nullptr;
    uint64_t count = 0;
    bool indexed = false;
    std::vector<ZipEntryInfo> infos;
    std::vector<unz64_file_pos> positions;
    std::unordered_map<std::string_view, uint64_t, verdamo_types::KeyedHash, std::equal_to<>> by_name;
    uint64_t generation = 0;  // bumped whenever the library's current entry changes
    bool entry_open = false;

    ~Impl() {
        if (uf) {
            if (entry_open) unzCloseCurrentFile(uf);
            unzClose(uf);
        }
    }

    void close_current() {
        if (entry_open) {
            unzCloseCurrentFile(uf);
            entry_open = false;
        }
        ++generation;
    }

    Status build_index() {
        if (indexed) return {};
        if (count > MAX_INDEXED_ENTRIES)
            return failf(limits::ZIP_INDEX_ENTRIES.message, count);
        close_current();
        infos.clear();
        positions.clear();
        infos.reserve(static_cast<size_t>(count));
        positions.reserve(static_cast<size_t>(count));
        std::string namebuf(65536, '\0');
        uint64_t name_bytes = 0;
        for (uint64_t i = 0; i < count; ++i) {
            int rc = i == 0 ? unzGoToFirstFile(uf) : unzGoToNextFile(uf);
            if (rc != UNZ_OK) return fail(unz_error_text(rc, io.err));
            unz_file_info64 fi;
            rc = unzGetCurrentFileInfo64(uf, &fi, namebuf.data(), static_cast<uLong>(namebuf.size()), nullptr, 0,
                                         nullptr, 0);
            if (rc != UNZ_OK) return fail(unz_error_text(rc, io.err));
            unz64_file_pos fp;
            rc = unzGetFilePos64(uf, &fp);
            if (rc != UNZ_OK) return fail(unz_error_text(rc, io.err));
            size_t nlen = std::min<size_t>(fi.size_filename, namebuf.size());
            name_bytes += nlen;
            if (name_bytes > MAX_INDEXED_NAME_BYTES) return fail(std::string(limits::ZIP_INDEX_NAME_BYTES.message));
            ZipEntryInfo info;
            info.stored_name.assign(namebuf.data(), nlen);
            info.compressed_size = fi.compressed_size;
            info.uncompressed_size = fi.uncompressed_size;
            info.crc32 = static_cast<uint32_t>(fi.crc);
            info.method = static_cast<uint16_t>(fi.compression_method);
            info.flags = static_cast<uint16_t>(fi.flag);
            info.name = entry_name_text(info.stored_name, info.flags);
            infos.push_back(std::move(info));
            positions.push_back(fp);
        }
        by_name.reserve(infos.size());
        for (uint64_t i = 0; i < infos.size(); ++i) by_name.emplace(infos[i].name, i);
        indexed = true;
        return {};
    }
};

ZipArchive::ZipArchive(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open_file(const std::string& path) {
    int fd = VD_TRY(open_regular_file(path));
    return open_fd(fd);
}

Result<ZipArchive> ZipArchive::open_fd(int fd) {
    auto impl = std::make_unique<Impl>();
    impl->io.fd = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(verdamo_types::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(verdamo_types::os_error_text(EISDIR));
    impl->io.size = static_cast<uint64_t>(st.st_size);
    zlib_filefunc64_def ff{rio_open, rio_read, rio_write, rio_tell, rio_seek, rio_close, rio_error, &impl->io};
    impl->uf = unzOpen2_64("", &ff);
    if (!impl->uf) {
        if (impl->io.err) return fail(verdamo_types::os_error_text(impl->io.err));
        return fail("not a ZIP archive (end of central directory not found or damaged)");
    }
    unz_global_info64 gi;
    int rc = unzGetGlobalInfo64(impl->uf, &gi);
    if (rc != UNZ_OK) return fail(unz_error_text(rc, impl->io.err));
    impl->count = gi.number_entry;
    return ZipArchive(std::move(impl));
}

Result<ZipArchive> ZipArchive::open_memory(std::string_view bytes) {
    auto impl = std::make_unique<Impl>();
    impl->io.from_memory = true;
    impl->io.mem = bytes;
    impl->io.size = bytes.size();
    zlib_filefunc64_def ff{rio_open, rio_read, rio_write, rio_tell, rio_seek, rio_close, rio_error, &impl->io};
    impl->uf = unzOpen2_64("", &ff);
    if (!impl->uf) return fail("not a ZIP archive (end of central directory not found or damaged)");
    unz_global_info64 gi;
    int rc = unzGetGlobalInfo64(impl->uf, &gi);
    if (rc != UNZ_OK) return fail(unz_error_text(rc, impl->io.err));
    impl->count = gi.number_entry;
    return ZipArchive(std::move(impl));
}

uint64_t ZipArchive::entry_count() const { return impl_->count; }

Result<const std::vector<ZipEntryInfo>*> ZipArchive::entries() {
    VD_CHECK(impl_->build_index());
    return &impl_->infos;
}

Result<const ZipEntryInfo*> ZipArchive::entry(uint64_t index) {
    VD_CHECK(impl_->build_index());
    if (index >= impl_->infos.size()) return failf("ZIP entry index out of range: {}", index);
    return &impl_->infos[index];
}

Result<std::optional<uint64_t>> ZipArchive::find(std::string_view name) {
    VD_CHECK(impl_->build_index());
    auto it = impl_->by_name.find(name);
    if (it == impl_->by_name.end()) return std::optional<uint64_t>();
    return std::optional<uint64_t>(it->second);
}

// ---------------------------------------------------------------- entry reader

struct ZipEntryReader::Impl {
    std::shared_ptr<ZipArchive::Impl> archive;
    uint64_t generation = 0;
    ZipEntryInfo info;
    bool raw = false;
    bool done = false;
    bool failed = false;
    // decompressed reading
    uint64_t produced = 0;
    uint32_t crc = 0;
    bool inflating = false;
    bool stream_end = false;
    bool input_end = false;
    z_stream zs{};
    std::vector<unsigned char> in;

    ~Impl() {
        if (inflating) inflateEnd(&zs);
        if (archive && archive->generation == generation) archive->close_current();
    }

    // Compressed bytes from the library; 0 at their end.
    Result<size_t> raw_read(char* buf, size_t n) {
        unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
        int r = unzReadCurrentFile(archive->uf, buf, chunk);
        if (r < 0) return fail(unz_error_text(r, archive->io.err));
        return static_cast<size_t>(r);
    }

    Status finish() {
        done = true;
        if (crc != info.crc32) return failf("ZIP entry failed its CRC-32 check: {}", info.name);
        return {};
    }

    Status longer() {
        return failf("ZIP entry is longer than its declared size: {} (more than {} bytes)", info.name,
                     info.uncompressed_size);
    }

    Result<size_t> read_stored(char* buf, size_t n) {
        uint64_t left = info.uncompressed_size - produced;
        if (left == 0) {
            char probe;
            size_t extra = VD_TRY(raw_read(&probe, 1));
            if (extra != 0) return longer().failure();
            VD_CHECK(finish());
            return size_t{0};
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
        size_t got = VD_TRY(raw_read(buf, want));
        if (got == 0) {
            done = true;  // short: the caller sees the count fall below the declared size
            return size_t{0};
        }
        crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(got)));
        produced += got;
        return got;
    }

    // Inflates into out (at most n bytes); stops early at stream end.
    Result<size_t> inflate_some(unsigned char* out, size_t n) {
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(n);
        while (zs.avail_out > 0 && !stream_end) {
            if (zs.avail_in == 0 && !input_end) {
                size_t got = VD_TRY(raw_read(reinterpret_cast<char*>(in.data()), in.size()));
                if (got == 0) input_end = true;
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(got);
            }
            uInt before = zs.avail_out;
            int rc = ::inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                stream_end = true;
                break;
            }
            if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
                if (input_end) break;  // compressed data ran out: the entry is short
                continue;
            }
            if (rc != Z_OK)
                return failf("ZIP entry data is corrupt: {} ({})", info.name, zs.msg ? zs.msg : "inflate error");
            if (zs.avail_out < before) break;  // hand out what we have
        }
        return n - zs.avail_out;
    }

    Result<size_t> read_deflated(char* buf, size_t n) {
        uint64_t left = info.uncompressed_size - produced;
        if (left == 0) {
            // Every declared byte is out: the stream must end here.
            unsigned char probe;
            while (!stream_end && !input_end) {
                size_t extra = VD_TRY(inflate_some(&probe, 1));
                if (extra != 0) return longer().failure();
            }
            VD_CHECK(finish());
            return size_t{0};
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>({n, left, size_t{1} << 30}));
        size_t got = VD_TRY(inflate_some(reinterpret_cast<unsigned char*>(buf), want));
        if (got == 0) {
            done = true;
            return size_t{0};
        }
        crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(got)));
        produced += got;
        return got;
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

const ZipEntryInfo& ZipEntryReader::info() const { return impl_->info; }

Result<size_t> ZipEntryReader::read(char* buf, size_t size) {
    Impl& r = *impl_;
    if (r.failed) return fail("ZIP entry read already failed");
    if (!r.archive || r.archive->generation != r.generation)
        return failf("ZIP entry is no longer open: {}", r.info.name);
    if (r.done || size == 0) return size_t{0};
    Result<size_t> out = r.raw ? r.raw_read(buf, size)
                       : r.info.method == ZIP_METHOD_STORED ? r.read_stored(buf, size)
                                                            : r.read_deflated(buf, size);
    if (!out) r.failed = true;
    return out;
}

Result<ZipEntryReader> ZipArchive::open_entry(uint64_t index) { return open_entry_mode(index, false); }
Result<ZipEntryReader> ZipArchive::open_entry_raw(uint64_t index) { return open_entry_mode(index, true); }

Result<ZipEntryReader> ZipArchive::open_entry_mode(uint64_t index, bool raw) {
    const ZipEntryInfo* info = VD_TRY(entry(index));
    if (info->encrypted()) return failf("ZIP entry is encrypted: {}", info->name);
    if (info->method != ZIP_METHOD_STORED && info->method != ZIP_METHOD_DEFLATED)
        return failf("ZIP entry uses an unsupported compression method ({}): {}", info->method, info->name);
    Impl& a = *impl_;
    a.close_current();
    int rc = unzGoToFilePos64(a.uf, &a.positions[index]);
    if (rc != UNZ_OK) return fail(unz_error_text(rc, a.io.err));
    int method = 0, level = 0;
    // Always raw from the library: inflating here lets us stop at the declared
    // size and notice data that runs past it.
    rc = unzOpenCurrentFile2(a.uf, &method, &level, 1);
    if (rc != UNZ_OK) return fail(unz_error_text(rc, a.io.err));
    a.entry_open = true;
    auto r = std::make_unique<ZipEntryReader::Impl>();
    r->archive = impl_;
    r->generation = a.generation;
    r->info = *info;
    r->raw = raw;
    if (!raw && info->method == ZIP_METHOD_DEFLATED) {
        if (inflateInit2(&r->zs, -MAX_WBITS) != Z_OK) return fail("out of memory while reading ZIP data");
        r->inflating = true;
        r->in.resize(INFLATE_CHUNK);
    }
    return ZipEntryReader(std::move(r));
}

// ---------------------------------------------------------------- ZipWriter

// Entries and archives are written without ZIP64 records; larger output is refused.
constexpr uint64_t MAX_PLAIN_ZIP_BYTES = limits::ZIP_WRITE_BYTES.value;
// The fastest level: served by our own encoder, several times faster than
// zlib's on the XML a save writes, and smaller.
constexpr int FAST_LEVEL = 1;

// A large entry deflated by our encoder is compressed and written on a
// thread of its own while the caller builds the next pieces: building the
// XML and compressing it then take about as long as the longer of the two.
// Entries start on the caller's thread; the worker takes over past this
// size, so small parts cost no thread.
constexpr uint64_t PIPE_AFTER_BYTES = 256u << 10;
// Input waiting for the worker at most; the caller waits beyond it, so the
// memory a save holds stays bounded whatever the entry's size.
constexpr size_t PIPE_QUEUE_BYTES = 2u << 20;
// Input compressed between two looks at the running job: some milliseconds
// at zlib's slower levels.
constexpr size_t WRITE_PIECE_BYTES = 256u << 10;

// zlib's raw DEFLATE at the other levels, driven here rather than by the
// archive library so that the end of the stream is ours: a read refuses an
// entry expanding more than ZIP_RATIO times its compressed size, and
// extremely repetitive text (a long run of one character) deflates further
// than that at zlib's default level. Such an entry ends with empty stored
// blocks instead, five bytes each, until its ratio is within the limit; any
// other ends exactly as zlib ends it.
class ZlibStream {
public:
    ZlibStream() = default;
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;
    ~ZlibStream() {
        if (live_) deflateEnd(&zs_);
    }

    Status init(int level) {
        if (deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail("out of memory while writing ZIP data");
        live_ = true;
        return {};
    }

    void write(std::string_view in, std::string& out) { run(zs_, in, Z_NO_FLUSH, out); }

    // `written` compressed bytes have gone out already for `total_in` bytes of input.
    void finish(uint64_t total_in, uint64_t written, std::string& out) {
        // The smallest compressed size whose ratio a read admits.
        const uint64_t least = total_in / (limits::ZIP_RATIO.value + 1) + 1;
        if (written + out.size() < least) {
            // Most streams reach it when finished: a copy tells, and the
            // stream stays open for the padding when it does not.
            z_stream trial{};
            if (deflateCopy(&trial, &zs_) == Z_OK) {
                std::string rest;
                run(trial, {}, Z_FINISH, rest);
                deflateEnd(&trial);
                if (written + out.size() + rest.size() >= least) {
                    out += rest;
                    return;
                }
            }
            // Byte-aligned after a sync flush: stored blocks follow as bytes.
            run(zs_, {}, Z_SYNC_FLUSH, out);
            constexpr char EMPTY_BLOCK[] = {0, 0, 0, char(0xFF), char(0xFF)};
            constexpr char LAST_BLOCK[] = {1, 0, 0, char(0xFF), char(0xFF)};
            while (written + out.size() + sizeof LAST_BLOCK < least) out.append(EMPTY_BLOCK, sizeof EMPTY_BLOCK);
            out.append(LAST_BLOCK, sizeof LAST_BLOCK);
            return;
        }
        run(zs_, {}, Z_FINISH, out);
    }

private:
    static void run(z_stream& zs, std::string_view in, int flush, std::string& out) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        char buf[64 * 1024];
        for (;;) {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            const int rc = deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
            if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) return;
            // More output may be waiting only when the buffer filled up.
            if (zs.avail_out != 0 && zs.avail_in == 0) return;
        }
    }

    z_stream zs_{};
    bool live_ = false;
};

struct ZipWriter::Impl {
    // The worker of one entry. While it runs, only it touches the encoder
    // and the library's output; the caller only queues pieces.
    struct Pipe {
        std::mutex m;
        std::condition_variable work, space;
        std::deque<std::string> queue;
        std::vector<std::string> spare;  // pieces' buffers, reused
        size_t queued = 0;
        bool closing = false;
        Status failure;
        std::thread thread;
    };

    // A name's bytes and UTF-8 flag as a source package stores them.
    struct StoredName {
        std::string bytes;
        uint16_t utf8_flag = 0;
    };

    WriteIo io;
    zipFile zf = nullptr;
    // Names written as a source stores them (keep_stored_names).
    verdamo_types::TextMap<StoredName> stored_names;
    bool in_entry = false;
    bool finished = false;
    std::string entry_name;
    uint64_t entry_bytes = 0;
    bool entry_raw = false;  // a copied entry: its bytes are compressed data
    // Uncompressed bytes of all entries so far.
    uint64_t total_bytes = 0;
    // An entry we deflate, by our encoder at the fast level or by zlib at
    // another: the library takes the output raw.
    std::unique_ptr<DeflateEncoder> encoder;
    std::unique_ptr<ZlibStream> zlib;
    uint32_t entry_crc = 0;
    uint64_t entry_out = 0;  // compressed bytes of the entry written so far
    std::string encoded;
    std::unique_ptr<Pipe> pipe;

    ~Impl() {
        (void)stop_pipe();
        if (zf) zipClose(zf, nullptr);
    }

    // Compresses and writes one piece (the worker's, or the caller's before
    // the worker starts).
    Status encode(std::string_view chunk) {
        encoded.clear();
        if (encoder)
            encoder->write(chunk, encoded);
        else
            zlib->write(chunk, encoded);
        return write_raw(encoded);
    }

    void pipe_loop() {
        Pipe& p = *pipe;
        std::unique_lock lock(p.m);
        for (;;) {
            p.work.wait(lock, [&] { return p.closing || !p.queue.empty(); });
            if (p.queue.empty()) return;
            std::string piece = std::move(p.queue.front());
            p.queue.pop_front();
            lock.unlock();
            // After a failure the rest is dropped; the caller reports it.
            Status st = p.failure.ok() ? encode(piece) : Status{};
            lock.lock();
            if (!st.ok() && p.failure.ok()) p.failure = std::move(st);
            p.queued -= piece.size();
            piece.clear();
            if (p.spare.size() < 4) p.spare.push_back(std::move(piece));
            p.space.notify_one();
        }
    }

    // Starts the worker; where no thread can be had the entry goes on here.
    void start_pipe() {
        try {
            pipe = std::make_unique<Pipe>();
            pipe->thread = std::thread([this] { pipe_loop(); });
        } catch (const std::exception&) {
            pipe.reset();
        }
    }

    // Queues a copy of `chunk`, or with `taken` the chunk's own buffer
    // (handing back a spare one in its place).
    Status queue_piece(std::string_view chunk, std::string* taken = nullptr) {
        Pipe& p = *pipe;
        std::unique_lock lock(p.m);
        p.space.wait(lock, [&] { return p.queued < PIPE_QUEUE_BYTES || !p.failure.ok(); });
        if (!p.failure.ok()) return p.failure;
        std::string piece;
        if (!p.spare.empty()) {
            piece = std::move(p.spare.back());
            p.spare.pop_back();
        }
        if (taken) {
            std::swap(piece, *taken);
        } else {
            piece.assign(chunk);
        }
        p.queued += piece.size();
        p.queue.push_back(std::move(piece));
        p.work.notify_one();
        return {};
    }

    // Waits until the worker has written everything queued; its failure, if any.
    Status stop_pipe() {
        if (!pipe) return {};
        {
            std::lock_guard lock(pipe->m);
            pipe->closing = true;
        }
        pipe->work.notify_one();
        pipe->thread.join();
        Status st = std::move(pipe->failure);
        pipe.reset();
        return st;
    }

    Status check(int rc) {
        if (rc == ZIP_OK) return {};
        return fail(zip_error_text(rc, io.err));
    }

    // `stored`: the name's bytes and flag as written, when they are not the
    // name's own (its text, flagged when not ASCII).
    Status open_entry(std::string_view name, uint16_t method, int level, bool raw,
                      const StoredName* stored = nullptr) {
        if (finished) return fail("ZIP output is already finished");
        if (in_entry) return fail("ZIP entry is still open");
        if (!stored)
            if (auto it = stored_names.find(std::string(name)); it != stored_names.end()) stored = &it->second;
        const std::string_view bytes = stored ? std::string_view(stored->bytes) : name;
        if (bytes.find('\0') != std::string_view::npos) return fail("ZIP entry name contains a NUL byte");
        if (bytes.size() > limits::ZIP_WRITE_NAME_BYTES.value)
            return failf(limits::ZIP_WRITE_NAME_BYTES.message, bytes.size());
        if (method != ZIP_METHOD_STORED && method != ZIP_METHOD_DEFLATED)
            return failf("unsupported ZIP compression method: {}", method);
        if (!raw && method == ZIP_METHOD_DEFLATED && (level < 0 || level > 9))
            return failf("ZIP compression level must be 0 to 9, got {}", level);
        if (method == ZIP_METHOD_STORED) level = 0;
        if (io.size > MAX_PLAIN_ZIP_BYTES) return fail(std::string(limits::ZIP_WRITE_BYTES.message));
        zip_fileinfo zi{};
        zi.dosDate = FIXED_DOS_DATE;
        const uLong flag = stored ? stored->utf8_flag : own_name_flag(name);
        std::string n(bytes);
        const bool own = !raw && method == ZIP_METHOD_DEFLATED;
        // Opened raw at the same level, so the entry's header flags stay those of the level.
        int rc = zipOpenNewFileInZip4_64(zf, n.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level,
                                         raw || own ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flag,
                                         0);
        VD_CHECK(check(rc));
        in_entry = true;
        entry_name = std::string(name);
        entry_bytes = 0;
        entry_raw = raw;
        entry_out = 0;
        encoder.reset();
        zlib.reset();
        entry_crc = 0;
        if (own && level == FAST_LEVEL) {
            encoder = std::make_unique<DeflateEncoder>();
        } else if (own) {
            zlib = std::make_unique<ZlibStream>();
            if (Status st = zlib->init(level); !st.ok()) {
                zlib.reset();
                in_entry = false;
                zipCloseFileInZipRaw64(zf, 0, 0);
                return st;
            }
        }
        return {};
    }

    // What we write must pass the package checks of a later read: no entry
    // and no archive expanding beyond what a read admits.
    Status count_uncompressed(uint64_t n) {
        if (n > limits::ZIP_ENTRY_BYTES.value - std::min(entry_bytes, limits::ZIP_ENTRY_BYTES.value))
            return failf(limits::ZIP_ENTRY_BYTES.message, entry_name, entry_bytes + n, limits::ZIP_ENTRY_BYTES.value);
        if (n > limits::ZIP_TOTAL_BYTES.value - std::min(total_bytes, limits::ZIP_TOTAL_BYTES.value))
            return failf(limits::ZIP_TOTAL_BYTES.message, total_bytes + n, limits::ZIP_TOTAL_BYTES.value);
        total_bytes += n;
        return {};
    }

    Status write_raw(std::string_view chunk) {
        while (!chunk.empty()) {
            unsigned n = static_cast<unsigned>(std::min<size_t>(chunk.size(), 1u << 30));
            VD_CHECK(check(zipWriteInFileInZip(zf, chunk.data(), n)));
            entry_out += n;
            chunk.remove_prefix(n);
        }
        return {};
    }

    Status close_entry() {
        in_entry = false;
        if (!encoder && !zlib) return check(zipCloseFileInZip(zf));
        Status st = stop_pipe();
        encoded.clear();
        if (encoder)
            encoder->finish(encoded);
        else
            zlib->finish(entry_bytes, entry_out, encoded);
        encoder.reset();
        zlib.reset();
        if (st.ok()) st = write_raw(encoded);
        encoded.clear();
        const int rc = zipCloseFileInZipRaw64(zf, entry_bytes, entry_crc);
        VD_CHECK(st);
        VD_CHECK(check(rc));
        // Our encoder stays well within the ratio (about 230:1 on a run of
        // one character); were that to change, the save fails here rather
        // than write an entry a read refuses.
        if (entry_out && entry_bytes / entry_out > limits::ZIP_RATIO.value)
            return failf(limits::ZIP_RATIO.message, entry_name, entry_bytes / entry_out, limits::ZIP_RATIO.value);
        return {};
    }

    Status write(std::string_view chunk, std::string* taken = nullptr) {
        if (!in_entry) return fail("no ZIP entry is open");
        if (chunk.size() > MAX_PLAIN_ZIP_BYTES - entry_bytes)
            return failf(limits::ZIP_WRITE_ENTRY_BYTES.message, entry_name);
        if (!entry_raw) VD_CHECK(count_uncompressed(chunk.size()));
        // A large input goes in pieces, each answering the running job: a
        // whole document compressed at once would keep an interrupt waiting
        // for a second or more.
        if (chunk.size() > WRITE_PIECE_BYTES && !(pipe && taken)) {
            for (size_t at = 0; at < chunk.size(); at += WRITE_PIECE_BYTES) {
                VD_CHECK(write_piece(chunk.substr(at, WRITE_PIECE_BYTES)));
                VD_CHECK(verdamo_types::work_check());
            }
            return {};
        }
        return write_piece(chunk, taken);
    }

    // Input is counted already.
    Status write_piece(std::string_view chunk, std::string* taken = nullptr) {
        entry_bytes += chunk.size();
        if (!encoder && !zlib) return write_raw(chunk);
        entry_crc = crc32_update(entry_crc, chunk.data(), chunk.size());
        if (encoder && !pipe && entry_bytes > PIPE_AFTER_BYTES) start_pipe();
        if (pipe) return queue_piece(chunk, taken);
        return encode(chunk);
    }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

namespace {

Status open_writer(ZipWriter::Impl& impl) {
    zlib_filefunc64_def ff{wio_open, wio_read, wio_write, wio_tell, wio_seek, wio_close, wio_error, &impl.io};
    impl.zf = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &ff);
    if (!impl.zf) return fail(zip_error_text(ZIP_ERRNO, impl.io.err));
    return {};
}

}  // namespace

Result<ZipWriter> ZipWriter::to_fd(int fd) {
    auto impl = std::make_unique<Impl>();
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return failf("ZIP output must be a seekable file: {}", verdamo_types::os_error_text(errno));
    impl->io.fd = fd;
    impl->io.base = static_cast<uint64_t>(at);
    VD_CHECK(open_writer(*impl));
    return ZipWriter(std::move(impl));
}

Result<ZipWriter> ZipWriter::to_memory() {
    auto impl = std::make_unique<Impl>();
    impl->io.to_memory = true;
    VD_CHECK(open_writer(*impl));
    return ZipWriter(std::move(impl));
}

Status ZipWriter::add_entry(std::string_view name, std::string_view data, uint16_t method, int level) {
    VD_CHECK(begin_entry(name, method, level));
    VD_CHECK(write(data));
    return end_entry();
}

Status ZipWriter::begin_entry(std::string_view name, uint16_t method, int level) {
    return impl_->open_entry(name, method, level, false);
}

Status ZipWriter::write(std::string_view chunk) { return impl_->write(chunk); }

Status ZipWriter::write_taking(std::string& chunk) {
    Status s = impl_->write(chunk, &chunk);
    chunk.clear();
    return s;
}

Status ZipWriter::end_entry() {
    if (!impl_->in_entry) return fail("no ZIP entry is open");
    return impl_->close_entry();
}

Status ZipWriter::copy_raw_entry(ZipArchive& source, uint64_t index) {
    const ZipEntryInfo* info = VD_TRY(source.entry(index));
    ZipEntryInfo meta = *info;
    ZipEntryReader rd = VD_TRY(source.open_entry_raw(index));
    const Impl::StoredName as_stored{meta.stored_name, static_cast<uint16_t>(meta.flags & ZIP_FLAG_UTF8_NAME)};
    // Keep the deflate option bits of the source entry: the library derives them from the level.
    int level = 6;
    switch (meta.flags & 6) {
        case 2: level = 9; break;
        case 4: level = 2; break;
        case 6: level = 1; break;
        default: level = 6; break;
    }
    if (meta.method == ZIP_METHOD_STORED) level = 0;
    VD_CHECK(impl_->open_entry(meta.name, meta.method, level, true, &as_stored));
    if (Status counted = impl_->count_uncompressed(meta.uncompressed_size); !counted.ok()) {
        impl_->in_entry = false;
        zipCloseFileInZipRaw64(impl_->zf, 0, 0);
        return counted;
    }
    std::string buf(INFLATE_CHUNK, '\0');
    for (;;) {
        auto got = rd.read(buf.data(), buf.size());
        if (!got) {
            impl_->in_entry = false;
            zipCloseFileInZipRaw64(impl_->zf, meta.uncompressed_size, meta.crc32);
            return std::move(got).failure();
        }
        if (*got == 0) break;
        VD_CHECK(impl_->write(std::string_view(buf.data(), *got)));
        // A large carried part copies chunk by chunk under the running job.
        if (auto st = verdamo_types::work_tick(); !st) {
            impl_->in_entry = false;
            zipCloseFileInZipRaw64(impl_->zf, meta.uncompressed_size, meta.crc32);
            return st;
        }
    }
    impl_->in_entry = false;
    return impl_->check(zipCloseFileInZipRaw64(impl_->zf, meta.uncompressed_size, meta.crc32));
}

Status ZipWriter::keep_stored_names(ZipArchive& source) {
    const std::vector<ZipEntryInfo>* all = VD_TRY(source.entries());
    for (const ZipEntryInfo& e : *all) {
        const uint16_t flag = e.flags & ZIP_FLAG_UTF8_NAME;
        if (e.stored_name != e.name || flag != own_name_flag(e.name))
            impl_->stored_names.try_emplace(e.name, Impl::StoredName{e.stored_name, flag});
    }
    return {};
}

Status ZipWriter::finish() {
    if (impl_->finished) return fail("ZIP output is already finished");
    if (impl_->in_entry) (void)impl_->close_entry();
    impl_->finished = true;
    int rc = zipClose(impl_->zf, nullptr);
    impl_->zf = nullptr;
    VD_CHECK(impl_->check(rc));
    // A load takes the whole file into memory first, up to this size.
    if (impl_->io.size > limits::PACKAGE_COPY_BYTES.value)
        return failf(limits::PACKAGE_COPY_BYTES.message, impl_->io.size, limits::PACKAGE_COPY_BYTES.value);
    return {};
}

std::string ZipWriter::take_buffer() {
    if (!impl_->finished || !impl_->io.to_memory) return {};
    return std::move(impl_->io.mem);
}

}  // namespace reader
