#include "reader/read_entry.h"

#include <filesystem>

#include "reader/zip_archive.h"
#include "reader/zip_package.h"
#include "types/unicode.h"

namespace reader {

using verdamo_types::fail;

Result<InputKind> input_kind_for_path(std::string_view path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() < 2 || ext[0] != '.') return fail(std::string(UNSUPPORTED_EXTENSION));
    ext.erase(0, 1);
    if (!verdamo_types::utf8_valid(ext)) return fail(std::string(UNSUPPORTED_EXTENSION));
    std::string lower = verdamo_types::ascii_lower(ext);
    if (lower == "xlsx" || lower == "xlsm") return InputKind::Xlsx;
    if (lower == "ods") return InputKind::Ods;
    return fail(std::string(UNSUPPORTED_EXTENSION));
}

Status precheck_read(const ReadOptions& options) {
    VD_CHECK(options.validate());
    ReadBudget budget = ReadBudget::from_options(options);
    return budget.check();
}

Result<InputKind> begin_workbook_read(std::string_view path, const ReadOptions& options, bool allow_ods) {
    VD_CHECK(precheck_read(options));
    InputKind kind = VD_TRY(input_kind_for_path(path));
    if (kind == InputKind::Ods && !allow_ods) return fail(std::string(UNSUPPORTED_EXTENSION));
    return kind;
}

Result<ZipArchive> open_workbook_archive(const std::string& path, const ReadOptions& options) {
    VD_CHECK(precheck_read(options));
    return ZipArchive::open_file(path);
}

Result<std::string> read_ods_content(const std::string& path, const ReadOptions& options) {
    ZipArchive archive = VD_TRY(open_workbook_archive(path, options));
    VD_CHECK(options.validate());
    ReadBudget budget = ReadBudget::from_options(options);
    VD_CHECK(validate_zip_archive_with_budget(archive, budget));
    std::string text = VD_TRY(zip_read_text_with_budget(archive, "content.xml", budget));
    VD_CHECK(budget.check());
    return text;
}

}  // namespace reader
