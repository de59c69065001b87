// Workbooks behind a password: the compound file of an encrypted package and
// the manifest of an encrypted OpenDocument file, told apart from look-alikes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/encrypted_package.h"

using namespace reader;

namespace {

constexpr uint32_t END = 0xFFFFFFFE, FREE = 0xFFFFFFFF;

void put_u16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void put_u32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A version-3 compound file of 512-byte sectors: sector 0 is the allocation
// table, the directory starts at `first_dir` and follows `fat`; each directory
// entry is (name, object type).
struct Compound {
    std::vector<uint32_t> fat;  // next sector of each sector
    uint32_t first_dir = 1;
    std::vector<std::vector<std::pair<std::string, uint8_t>>> dir_sectors;  // in sector order from 1

    std::string bytes() const {
        std::string out(512 * (1 + 1 + dir_sectors.size()), '\0');
        std::memcpy(out.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        put_u16(out, 0x1A, 3);
        put_u16(out, 0x1C, 0xFFFE);
        put_u16(out, 0x1E, 9);
        put_u32(out, 0x2C, 1);
        put_u32(out, 0x30, first_dir);
        put_u32(out, 0x44, END);
        for (uint32_t k = 0; k < 109; ++k) put_u32(out, 0x4C + 4 * k, k == 0 ? 0 : FREE);
        for (uint32_t i = 0; i < 128; ++i) put_u32(out, 512 + 4 * i, i < fat.size() ? fat[i] : FREE);
        for (size_t d = 0; d < dir_sectors.size(); ++d) {
            const size_t base = 512 * (d + 2);
            for (size_t e = 0; e < dir_sectors[d].size(); ++e) {
                const auto& [name, type] = dir_sectors[d][e];
                const size_t at = base + 128 * e;
                for (size_t i = 0; i < name.size(); ++i) put_u16(out, at + 2 * i, uint8_t(name[i]));
                put_u16(out, at + 0x40, uint16_t((name.size() + 1) * 2));
                out[at + 0x42] = char(type);
            }
        }
        return out;
    }
};

}  // namespace

TEST(ReaderEncryptedPackage, CompoundFilesHoldingAnEncryptedPackage) {
    const std::vector<std::pair<std::string, uint8_t>> encrypted = {
        {"Root Entry", 5}, {"\x06" "DataSpaces", 1}, {"EncryptionInfo", 2}, {"EncryptedPackage", 2}};
    const std::vector<std::pair<std::string, uint8_t>> root_only = {{"Root Entry", 5}};
    struct Case {
        const char* what;
        std::string bytes;
        bool want;
    };
    Compound one{{0xFFFFFFFD, END}, 1, {encrypted}};
    // The entry sits in the directory's second sector, reached through the table.
    Compound chained{{0xFFFFFFFD, 2, END}, 1, {root_only, encrypted}};
    // A legacy binary workbook: a compound file without the stream.
    Compound legacy{{0xFFFFFFFD, END}, 1, {{{"Root Entry", 5}, {"Workbook", 2}}}};
    // A storage of that name is no encrypted package.
    Compound storage{{0xFFFFFFFD, END}, 1, {{{"Root Entry", 5}, {"EncryptedPackage", 1}}}};
    // A directory chain that loops ends the walk.
    Compound cycle{{0xFFFFFFFD, 2, 1}, 1, {root_only, root_only}};
    std::string truncated = one.bytes();
    truncated.resize(700);
    std::string bad_shift = one.bytes();
    put_u16(bad_shift, 0x1E, 7);
    const Case cases[] = {
        {"encrypted", one.bytes(), true},
        {"in the second directory sector", chained.bytes(), true},
        {"legacy binary", legacy.bytes(), false},
        {"storage, not stream", storage.bytes(), false},
        {"cyclic directory chain", cycle.bytes(), false},
        {"truncated", truncated, false},
        {"sector shift neither 9 nor 12", bad_shift, false},
        {"a ZIP package", std::string("PK\x03\x04", 4) + std::string(600, '\0'), false},
        {"shorter than a header", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_encrypted_compound_bytes(c.bytes), c.want) << c.what;
}

TEST(ReaderEncryptedPackage, ManifestsThatEncryptTheContent) {
    const std::string head =
        "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>";
    const std::string tail = "</manifest:manifest>";
    auto entry = [](const char* path, bool encrypted) {
        std::string e = std::string("<manifest:file-entry manifest:full-path=\"") + path + "\" manifest:media-type=\"text/xml\">";
        if (encrypted) e += "<manifest:encryption-data manifest:checksum-type=\"sha256\"><manifest:algorithm/></manifest:encryption-data>";
        return e + "</manifest:file-entry>";
    };
    struct Case {
        const char* what;
        std::string manifest;
        bool want;
    };
    const Case cases[] = {
        {"content encrypted", head + entry("styles.xml", true) + entry("content.xml", true) + tail, true},
        {"whole package", head + entry("encrypted-package", true) + tail, true},
        {"plain", head + entry("content.xml", false) + entry("styles.xml", false) + tail, false},
        {"another part encrypted", head + entry("content.xml", false) + entry("Pictures/a.png", true) + tail, false},
        {"empty content entry", head + "<manifest:file-entry manifest:full-path=\"content.xml\"/>" + tail, false},
        {"no manifest", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ods_manifest_encrypts_content(c.manifest), c.want) << c.what;
}
