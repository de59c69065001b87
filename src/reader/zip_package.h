#pragma once
// The checks every workbook package passes before any part of it is read, and
// the routines that take single entries out of a checked archive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "reader/read_options.h"
#include "reader/xml_limits.h"
#include "types/keyed_hash.h"

namespace reader {

class ZipArchive;

inline constexpr uint64_t MAX_ZIP_ENTRIES = limits::ZIP_ENTRIES.value;
inline constexpr uint64_t MAX_ZIP_ENTRY_BYTES = limits::ZIP_ENTRY_BYTES.value;
inline constexpr uint64_t MAX_ZIP_TOTAL_BYTES = limits::ZIP_TOTAL_BYTES.value;
inline constexpr uint64_t MAX_ZIP_RATIO = limits::ZIP_RATIO.value;
// The cause after "{entry}: " when a package lacks a part it needs.
inline constexpr std::string_view ZIP_ENTRY_NOT_FOUND = "specified file not found in archive";

// A NUL byte, or once every '\' is read as '/': a leading '/' or a ".." segment.
bool zip_entry_name_is_unsafe(std::string_view name);
// Package part names do not tell ASCII letter case apart: two entries with one
// key are the same part.
std::string zip_entry_name_key(std::string_view name);

Status validate_zip_archive_with_budget(ZipArchive& archive, ReadBudget& budget);
// With the default budget.
Status validate_zip_archive(ZipArchive& archive);

Result<std::string> zip_read_text_unvalidated_with_budget(ZipArchive& archive, std::string_view name,
                                                          const ReadBudget& budget);
// The text after it passed the XML limits (with the counts of its kind of part).
Result<std::string> zip_read_text_with_budget(ZipArchive& archive, std::string_view name, const ReadBudget& budget,
                                              XmlCountLimits counts = {});
Result<std::string> zip_read_text_for_stream(ZipArchive& archive, std::string_view name, XmlCountLimits counts = {});

// Opens and checks the file, then reads one entry; nothing when it is absent.
Result<std::optional<std::string>> read_raw_zip_entry_if_present(const std::string& path, std::string_view name);
// Appends the entry's decompressed bytes to out.
Status copy_raw_zip_entry(ZipArchive& archive, std::string_view name, std::string& out);
// Every non-directory entry by name; only the parts the package writer
// rewrites carry their bytes, the others map to an empty text.
Result<verdamo_types::TextMap<std::string>> read_raw_zip_entries_from_archive(ZipArchive& archive);

Result<bool> zip_has_entry(ZipArchive& archive, std::string_view name);
Result<bool> zip_has_shared_strings(ZipArchive& archive);
Result<bool> zip_has_styles(ZipArchive& archive);

}  // namespace reader
