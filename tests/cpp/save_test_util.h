/*
 * Sets up and inspects what the save tests work on: a scratch directory that is deleted with its
 * TempDir, files read and written byte for byte, and cells placed in a Vm. A test can put cells,
 * save to a path from file(), load the bytes with read_file and hand them to read_zip, whose
 * entries the two lookup helpers then search. Failures inside the helpers are reported through
 * GoogleTest rather than returned.
 */
#pragma once
// Helpers of the save tests: a scratch directory, file access, and reading a
// written package back through our own ZIP reader.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/zip_archive.h"
#include "types/variant.h"
#include "vm/vm.h"

namespace save_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "verdamo-save-XXXXXX").string();
        // mkdtemp fills in the six X's within the buffer it is given, so the name is taken from
        // tmpl afterwards.
        char* p = ::mkdtemp(tmpl.data());
        EXPECT_NE(p, nullptr);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Read-only files and directories left by a test must not block cleanup.
        for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); ++it)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        // Errors go to ec and are dropped, since a destructor must not throw.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so names can be compared only after sorting.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

struct Entry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    std::string data;
};

// Every entry in directory order, decompressed.
inline std::vector<Entry> read_zip(const std::string& bytes) {
    std::vector<Entry> out;
    auto zip = reader::ZipArchive::open_memory(bytes);
    EXPECT_TRUE(zip.ok()) << (zip.ok() ? "" : zip.error());
    if (!zip.ok()) return out;
    auto entries = zip->entries();
    EXPECT_TRUE(entries.ok());
    for (uint64_t i = 0; i < (*entries)->size(); ++i) {
        Entry e;
        e.name = (**entries)[i].name;
        e.method = (**entries)[i].method;
        e.flags = (**entries)[i].flags;
        auto rd = zip->open_entry(i);
        EXPECT_TRUE(rd.ok());
        char buf[65536];
        for (;;) {
            // Zero bytes read means the end; an error also ends the entry, keeping what was read
            // so far.
            auto n = rd->read(buf, sizeof buf);
            EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error());
            if (!n.ok() || *n == 0) break;
            e.data.append(buf, *n);
        }
        out.push_back(std::move(e));
    }
    return out;
}

inline std::vector<std::string> entry_names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Gives the first entry of that name, or null. The result points into entries, so the vector must
// outlive it and stay unchanged.
inline const Entry* find_entry(const std::vector<Entry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// A cell of the active sheet, with an optional formula.
inline void put(vm::Vm& m, uint32_t row, uint32_t col, verdamo_types::Variant v,
                std::optional<std::string> formula = std::nullopt) {
    auto cells = m.cells_mut();
    // A failed ASSERT leaves only put; the calling test goes on.
    ASSERT_TRUE(cells.ok());
    cells->set(row, col, verdamo_types::CellContent{std::move(v), std::move(formula)});
}

}  // namespace save_test
