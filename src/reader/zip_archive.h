#pragma once
// The one wrapper around the ZIP library: reading archives over our own file
// descriptor (or a memory buffer) and writing them over a descriptor or into
// memory. No other file includes the library's headers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"

namespace reader {

using verdamo_types::Result;
using verdamo_types::Status;

inline constexpr uint16_t ZIP_METHOD_STORED = 0;
inline constexpr uint16_t ZIP_METHOD_DEFLATED = 8;

inline constexpr uint16_t ZIP_FLAG_UTF8_NAME = 0x800;

struct ZipEntryInfo {
    // The name as text, NUL bytes included: the bytes the directory holds,
    // read as CP437 when the UTF-8 flag is unset and they are not UTF-8
    // already (so a relationship's target finds the part by it).
    std::string name;
    // The bytes the directory holds, which a copy writes back with the same
    // UTF-8 flag.
    std::string stored_name;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t crc32 = 0;
    uint16_t method = 0;
    uint16_t flags = 0;

    // The name's last character is '/' or '\'.
    bool is_directory() const;
    bool encrypted() const { return (flags & 1) != 0; }
};

class ZipArchive;

// One open entry. Decompressed reads never hand out more than the declared
// uncompressed size: data that runs past it fails the read, and data that ends
// early simply ends (callers compare the count with the declared size). A read
// that reaches the declared size also checks the CRC-32. A raw reader hands out
// the stored compressed bytes unchanged. Opening another entry of the same
// archive ends this reader.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    const ZipEntryInfo& info() const;
    // Bytes placed in buf; 0 at the end of the data.
    Result<size_t> read(char* buf, size_t size);

private:
    friend class ZipArchive;
    struct Impl;
    explicit ZipEntryReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class ZipArchive {
public:
    // Opens the file read-only on a descriptor the archive owns; only a
    // regular file (open_regular_file).
    static Result<ZipArchive> open_file(const std::string& path);
    // Takes ownership of fd.
    static Result<ZipArchive> open_fd(int fd);
    // The bytes must outlive the archive.
    static Result<ZipArchive> open_memory(std::string_view bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // As the end-of-directory record declares it; nothing else is read.
    uint64_t entry_count() const;
    // The directory, read once on first use.
    Result<const std::vector<ZipEntryInfo>*> entries();
    Result<const ZipEntryInfo*> entry(uint64_t index);
    // Exact, case-sensitive byte match; the first entry of that name.
    Result<std::optional<uint64_t>> find(std::string_view name);
    Result<ZipEntryReader> open_entry(uint64_t index);
    Result<ZipEntryReader> open_entry_raw(uint64_t index);

    struct Impl;

private:
    explicit ZipArchive(std::shared_ptr<Impl> impl);
    Result<ZipEntryReader> open_entry_mode(uint64_t index, bool raw);
    // Shared with open entry readers, so a reader never outlives its archive's state.
    std::shared_ptr<Impl> impl_;
};

// Entries are written with the fixed timestamp 1980-01-01 00:00:00 and no
// host-specific attributes, so equal input gives equal bytes.
class ZipWriter {
public:
    // Writes from the descriptor's current offset; the caller keeps ownership
    // (and syncs and closes it). The descriptor must be seekable.
    static Result<ZipWriter> to_fd(int fd);
    static Result<ZipWriter> to_memory();

    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    // method: ZIP_METHOD_STORED or ZIP_METHOD_DEFLATED; level 0-9 for deflate.
    Status add_entry(std::string_view name, std::string_view data, uint16_t method, int level);
    // A streamed entry: begin, any number of writes, end.
    Status begin_entry(std::string_view name, uint16_t method, int level);
    Status write(std::string_view chunk);
    // The same as write, but may take the chunk's buffer instead of copying
    // it; `chunk` is left empty.
    Status write_taking(std::string& chunk);
    Status end_entry();
    // Copies the source entry's compressed data unchanged, under its own
    // name as stored (its bytes and UTF-8 flag).
    Status copy_raw_entry(ZipArchive& source, uint64_t index);
    // Entries written later under a name of `source` are named as it stores
    // them: the same bytes and UTF-8 flag (a CP437 name stays one). Other
    // names are written as UTF-8, flagged when not ASCII.
    Status keep_stored_names(ZipArchive& source);
    // Writes the central directory. Nothing may be added afterwards.
    Status finish();
    // The archive bytes of a memory writer after finish(); empty otherwise.
    std::string take_buffer();

    struct Impl;

private:
    explicit ZipWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace reader
