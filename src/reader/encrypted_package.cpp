#include "reader/encrypted_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reader/regular_file.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace reader {

namespace {

constexpr std::string_view COMPOUND_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr uint32_t HEADER_DIFAT_ENTRIES = 109;
constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr uint32_t LAST_SECTOR = 0xFFFFFFFA;  // from here up, the values are markers
// Walks never go further than this many sectors: an encrypted package's
// directory has a handful of entries, and a cycle in a damaged file ends here.
constexpr uint32_t MAX_WALK = 4096;
constexpr size_t DIRECTORY_ENTRY_BYTES = 128;
constexpr uint8_t STREAM_OBJECT = 2;

uint32_t u32_at(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t u16_at(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(b[0] | b[1] << 8);
}

// The name of a directory entry as UTF-16LE with its terminating NUL.
bool entry_named(const char* entry, std::string_view ascii) {
    const uint16_t bytes = u16_at(entry + 0x40);
    if (bytes != (ascii.size() + 1) * 2) return false;
    for (size_t i = 0; i < ascii.size(); ++i)
        if (u16_at(entry + 2 * i) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

class CompoundFile {
public:
    CompoundFile(const ReadAt& read_at, uint32_t shift, const char* header) : read_at_(read_at), shift_(shift) {
        std::memcpy(header_, header, sizeof header_);
    }

    uint32_t sector_bytes() const { return uint32_t{1} << shift_; }

    bool read_sector(uint32_t sector, char* out) const {
        return sector < LAST_SECTOR && read_at_((uint64_t(sector) + 1) << shift_, sector_bytes(), out);
    }

    // The sector after `sector` in its chain, or END_OF_CHAIN when it cannot be told.
    uint32_t next(uint32_t sector) const {
        const uint32_t per = sector_bytes() / 4;
        const uint32_t fat_sector = fat_sector_at(sector / per);
        char entry[4];
        if (fat_sector >= LAST_SECTOR ||
            !read_at_(((uint64_t(fat_sector) + 1) << shift_) + uint64_t(sector % per) * 4, 4, entry))
            return END_OF_CHAIN;
        return u32_at(entry);
    }

private:
    // The k-th allocation-table sector: the header lists the first 109, a
    // chain of DIFAT sectors the rest (each ending with the next one's number).
    uint32_t fat_sector_at(uint32_t k) const {
        if (k < HEADER_DIFAT_ENTRIES) return u32_at(header_ + 0x4C + 4 * k);
        const uint32_t per = sector_bytes() / 4 - 1;
        uint32_t difat = u32_at(header_ + 0x44);
        k -= HEADER_DIFAT_ENTRIES;
        for (uint32_t walked = 0; k >= per; ++walked) {
            char link[4];
            if (walked >= MAX_WALK || difat >= LAST_SECTOR ||
                !read_at_(((uint64_t(difat) + 1) << shift_) + uint64_t(per) * 4, 4, link))
                return END_OF_CHAIN;
            difat = u32_at(link);
            k -= per;
        }
        char entry[4];
        if (difat >= LAST_SECTOR || !read_at_(((uint64_t(difat) + 1) << shift_) + uint64_t(k) * 4, 4, entry))
            return END_OF_CHAIN;
        return u32_at(entry);
    }

    const ReadAt& read_at_;
    uint32_t shift_;
    char header_[512];
};

}  // namespace

bool is_encrypted_compound_file(const ReadAt& read_at) {
    char header[512];
    if (!read_at(0, sizeof header, header)) return false;
    if (std::string_view(header, COMPOUND_SIGNATURE.size()) != COMPOUND_SIGNATURE) return false;
    const uint16_t shift = u16_at(header + 0x1E);
    if (shift != 9 && shift != 12) return false;
    const CompoundFile file(read_at, shift, header);
    std::string sector(file.sector_bytes(), '\0');
    uint32_t at = u32_at(header + 0x30);
    for (uint32_t walked = 0; walked < MAX_WALK && at < LAST_SECTOR; ++walked, at = file.next(at)) {
        if (!file.read_sector(at, sector.data())) return false;
        for (size_t e = 0; e + DIRECTORY_ENTRY_BYTES <= sector.size(); e += DIRECTORY_ENTRY_BYTES) {
            const char* entry = sector.data() + e;
            if (static_cast<uint8_t>(entry[0x42]) == STREAM_OBJECT && entry_named(entry, "EncryptedPackage"))
                return true;
        }
    }
    return false;
}

bool is_encrypted_compound_bytes(std::string_view bytes) {
    return is_encrypted_compound_file([bytes](uint64_t offset, size_t n, char* out) {
        if (offset > bytes.size() || bytes.size() - offset < n) return false;
        std::memcpy(out, bytes.data() + offset, n);
        return true;
    });
}

bool is_encrypted_compound_path(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return false;
    const int file = *fd;
    const bool found = is_encrypted_compound_file([file](uint64_t offset, size_t n, char* out) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(file, out + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    });
    ::close(file);
    return found;
}

namespace {

// The manifest without its document type declaration, which older manifests
// carry and the tokenizer does not read: stepped over (an internal subset
// with it), never interpreted.
std::string without_doctype(std::string_view xml) {
    const size_t at = xml.find("<!DOCTYPE");
    if (at == std::string_view::npos) return std::string(xml);
    size_t i = at + 9;
    for (int depth = 0; i < xml.size(); ++i) {
        if (xml[i] == '[') ++depth;
        if (xml[i] == ']' && depth > 0) --depth;
        if (xml[i] == '>' && depth == 0) break;
    }
    if (i >= xml.size()) return std::string(xml);
    std::string out(xml.substr(0, at));
    out.append(xml.substr(i + 1));
    return out;
}

}  // namespace

bool ods_manifest_encrypts_content(std::string_view manifest_xml) {
    const std::string text = without_doctype(manifest_xml);
    XmlIter it(text);
    Ev ev;
    bool content_entry = false;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::End && local_name(ev.name) == "file-entry") content_entry = false;
        if (ev.kind != EvKind::Start && ev.kind != EvKind::Empty) continue;
        const std::string_view name = local_name(ev.name);
        if (name == "file-entry") {
            const Attr* path = find_attr(ev.attrs, "full-path");
            // The whole package may be one encrypted stream in place of content.xml.
            content_entry = ev.kind == EvKind::Start && path &&
                            (path->value.view() == "content.xml" || path->value.view() == "encrypted-package");
        } else if (name == "encryption-data" && content_entry) {
            return true;
        }
    }
    return false;
}

}  // namespace reader
