/*
 * Checks an opened ZIP archive against limits on entry count, sizes, compression ratio and naming,
 * and reads entries out of it as text or bytes. Validation walks the entries and judges them by
 * their declared sizes, without decompressing anything. The text readers go through one
 * lookup-and-read helper, and two of them then run the XML limits check; the byte readers compare
 * what they got with the declared size. Only read_raw_zip_entry_if_present validates the archive
 * itself, so callers of the other readers must do that first.
 */
#include "reader/zip_package.h"

#include <algorithm>
#include <unordered_set>

#include "reader/budgeted_read.h"
#include "reader/xml_limits.h"
#include "reader/zip_archive.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// The size test must come first: with a suffix longer than s the subtraction would wrap and substr
// would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Selects the entries whose bytes read_raw_zip_entries_from_archive loads. The match is
// case-sensitive, and the worksheets prefix also takes in anything nested below that folder.
bool writer_loads_bytes(std::string_view name) {
    return ends_with(name, ".rels") || name == "[Content_Types].xml" || name == "xl/workbook.xml" ||
           name == "xl/styles.xml" || name.starts_with("xl/worksheets/");
}

// The whole entry through a plain limit, with the count held against the declared size.
Result<std::string> read_entry_bytes(ZipArchive& archive, uint64_t index, std::string_view truncated_what) {
    ZipEntryReader rd = VD_TRY(archive.open_entry(index));
    const ZipEntryInfo& info = rd.info();
    std::string out;
    // The declared size comes from the archive, so the reservation is capped: an entry claiming a
    // huge size cannot force an allocation of that size.
    out.reserve(static_cast<size_t>(std::min(info.uncompressed_size, MAX_ENTRY_READ_BYTES)) + 1);
    BudgetedRead br(rd, MAX_ENTRY_READ_BYTES, nullptr);
    uint64_t n = VD_TRY(read_all_into(br, out));
    // The entry reader treats data that ends early as a normal end, so only this count reveals it:
    // 100 bytes declared and 60 delivered gives n = 60 and fails.
    if (n != info.uncompressed_size)
        return failf("{} was truncated: {} ({} of {} bytes)", truncated_what, info.name, n, info.uncompressed_size);
    return out;
}

Result<std::string> read_text(ZipArchive& archive, std::string_view name, const ReadBudget* budget) {
    auto idx = archive.find(name);
    // Two layers are unwrapped here: a failed lookup is an error in the Result, while a missing
    // entry is a successful lookup holding an empty optional.
    if (!idx) return failf("{}: {}", name, idx.error());
    if (!*idx) return failf("{}: {}", name, ZIP_ENTRY_NOT_FOUND);
    auto rd = archive.open_entry(**idx);
    if (!rd) return failf("{}: {}", name, rd.error());
    return read_entry_text(*rd, budget);
}

}  // namespace

// Refuses a NUL, a leading separator and any segment that is exactly "..". For example "xl\..\a"
// becomes "xl/../a" and is refused even though it stays inside the package, while "a..b/c" passes
// because whole segments are compared.
bool zip_entry_name_is_unsafe(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return true;
    // Readers that take a backslash for a separator must not be led out of the package either.
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '/') return true;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string_view seg = std::string_view(path).substr(start, slash == std::string::npos ? path.npos : slash - start);
        if (seg == "..") return true;
        if (slash == std::string::npos) return false;
        // After a trailing slash start equals the path's size, which substr accepts; the last
        // segment is then empty and the loop ends.
        start = slash + 1;
    }
}

// Folds ASCII case, so "xl/Styles.xml" and "xl/styles.xml" count as duplicates during validation.
std::string zip_entry_name_key(std::string_view name) { return verdamo_types::ascii_lower(name); }

Status validate_zip_archive_with_budget(ZipArchive& archive, ReadBudget& budget) {
    VD_CHECK(budget.check());
    uint64_t n = archive.entry_count();
    // Checked before the count is used to reserve the set and bound the loop.
    if (n > MAX_ZIP_ENTRIES) return failf(limits::ZIP_ENTRIES.message, n, MAX_ZIP_ENTRIES);
    uint64_t total = 0;
    verdamo_types::TextSet seen;
    seen.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        VD_CHECK(budget.check());
        // Held by value because the checks below run after the reader is destroyed.
        ZipEntryInfo info;
        {
            // Opening proves the entry readable (method, encryption, local header).
            ZipEntryReader rd = VD_TRY(archive.open_entry_raw(i));
            info = rd.info();
        }
        VD_CHECK(budget.check());
        VD_CHECK(budget.charge(entry_work_cost(info.uncompressed_size), info.name));
        if (zip_entry_name_is_unsafe(info.name)) return failf("ZIP entry has an unsafe path: {}", info.name);
        // Readers differ in which of two such entries they take.
        if (!seen.insert(zip_entry_name_key(info.name)).second)
            return failf("ZIP package has a duplicate entry: {}", info.name);
        if (info.uncompressed_size > MAX_ZIP_ENTRY_BYTES)
            return failf(limits::ZIP_ENTRY_BYTES.message, info.name, info.uncompressed_size,
                         MAX_ZIP_ENTRY_BYTES);
        // Tested before adding, since a wrapped sum would be small and slip under the total limit.
        if (info.uncompressed_size > UINT64_MAX - total) return fail("ZIP archive uncompressed size overflows u64");
        total += info.uncompressed_size;
        if (total > MAX_ZIP_TOTAL_BYTES)
            return failf(limits::ZIP_TOTAL_BYTES.message, total,
                         MAX_ZIP_TOTAL_BYTES);
        // Guards the division against zero. The quotient rounds down, so 1999 bytes from 10
        // compressed counts as a ratio of 199.
        if (info.compressed_size != 0) {
            uint64_t ratio = info.uncompressed_size / info.compressed_size;
            if (ratio > MAX_ZIP_RATIO)
                return failf(limits::ZIP_RATIO.message, info.name,
                             ratio, MAX_ZIP_RATIO);
        }
    }
    return {};
}

Status validate_zip_archive(ZipArchive& archive) {
    ReadBudget budget = ReadBudget::default_budget();
    return validate_zip_archive_with_budget(archive, budget);
}

// Applies the budget to the read but runs no XML limits check on the result.
Result<std::string> zip_read_text_unvalidated_with_budget(ZipArchive& archive, std::string_view name,
                                                          const ReadBudget& budget) {
    return read_text(archive, name, &budget);
}

Result<std::string> zip_read_text_with_budget(ZipArchive& archive, std::string_view name, const ReadBudget& budget,
                                              XmlCountLimits counts) {
    // The text is read completely before its XML is checked, and both steps work against the same
    // budget.
    std::string text = VD_TRY(read_text(archive, name, &budget));
    VD_CHECK(validate_xml_budget(name, text, &budget, counts));
    return text;
}

// Passes no budget to either step; the count limits still reach the XML check.
Result<std::string> zip_read_text_for_stream(ZipArchive& archive, std::string_view name, XmlCountLimits counts) {
    std::string text = VD_TRY(read_text(archive, name, nullptr));
    VD_CHECK(validate_xml_budget(name, text, nullptr, counts));
    return text;
}

Result<std::optional<std::string>> read_raw_zip_entry_if_present(const std::string& path, std::string_view name) {
    ZipArchive archive = VD_TRY(ZipArchive::open_file(path));
    VD_CHECK(validate_zip_archive(archive));
    std::optional<uint64_t> idx = VD_TRY(archive.find(name));
    // A missing entry is a success with no value, distinct from an entry that exists but is empty.
    // Validation has already run, so a bad archive fails even when the name is absent.
    if (!idx) return std::optional<std::string>();
    std::string bytes = VD_TRY(read_entry_bytes(archive, *idx, "ZIP entry"));
    return std::optional<std::string>(std::move(bytes));
}

// Delivers the decompressed bytes, and here a missing entry is an error. The count is compared
// only after reading, so out may hold partial data when this fails.
Status copy_raw_zip_entry(ZipArchive& archive, std::string_view name, std::string& out) {
    std::optional<uint64_t> idx = VD_TRY(archive.find(name));
    if (!idx) return fail(std::string(ZIP_ENTRY_NOT_FOUND));
    ZipEntryReader rd = VD_TRY(archive.open_entry(*idx));
    BudgetedRead br(rd, MAX_ENTRY_READ_BYTES, nullptr);
    uint64_t n = VD_TRY(read_all_into(br, out));
    if (n != rd.info().uncompressed_size)
        return failf("ZIP passthrough entry was truncated: {} ({} of {} bytes)", rd.info().name, n,
                     rd.info().uncompressed_size);
    return {};
}

Result<verdamo_types::TextMap<std::string>> read_raw_zip_entries_from_archive(ZipArchive& archive) {
    const std::vector<ZipEntryInfo>* entries = VD_TRY(archive.entries());
    verdamo_types::TextMap<std::string> out;
    out.reserve(entries->size());
    for (uint64_t i = 0; i < entries->size(); ++i) {
        const ZipEntryInfo& info = (*entries)[i];
        if (info.is_directory()) continue;
        if (!writer_loads_bytes(info.name)) {
            // Still opened, so an unreadable entry fails here rather than at the copy.
            VD_TRY(archive.open_entry_raw(i));
            // Indexing creates the key with an empty string: it records that the entry exists, not
            // that it has no content.
            out[info.name];
            continue;
        }
        out[info.name] = VD_TRY(read_entry_bytes(archive, i, "ZIP entry"));
    }
    return out;
}

// False means the lookup worked and found nothing; a failed lookup is returned as an error. The
// match is exact, without the case folding used for duplicates.
Result<bool> zip_has_entry(ZipArchive& archive, std::string_view name) {
    std::optional<uint64_t> idx = VD_TRY(archive.find(name));
    return idx.has_value();
}

Result<bool> zip_has_shared_strings(ZipArchive& archive) { return zip_has_entry(archive, "xl/sharedStrings.xml"); }
Result<bool> zip_has_styles(ZipArchive& archive) { return zip_has_entry(archive, "xl/styles.xml"); }

}  // namespace reader
