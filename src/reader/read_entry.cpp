#include "reader/read_entry.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "reader/encrypted_package.h"
#include "reader/ods_reader.h"
#include "reader/package_parts.h"
#include "reader/package_bytes.h"
#include "reader/path_reads.h"
#include "reader/workbook_part.h"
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

std::string password_protected_message(InputKind kind, std::string_view path) {
    return fmt::format("password-protected workbook: {} is an encrypted {}; save it without a password to read it",
                       path, kind == InputKind::Ods ? "OpenDocument spreadsheet" : "Office Open XML workbook");
}

Result<ZipArchive> open_workbook_zip(const std::string& path) {
    auto archive = ZipArchive::open_file(path);
    if (!archive && is_encrypted_compound_path(path)) return fail(password_protected_message(InputKind::Xlsx, path));
    return archive;
}

Result<ZipArchive> open_workbook_zip(std::string_view bytes, std::string_view path) {
    auto archive = ZipArchive::open_memory(bytes);
    if (!archive && is_encrypted_compound_bytes(bytes)) return fail(password_protected_message(InputKind::Xlsx, path));
    return archive;
}

Status check_package_kind(ZipArchive& archive, InputKind kind, std::string_view path) {
    const std::string_view part = kind == InputKind::Ods ? "content.xml" : "xl/workbook.xml";
    if (VD_TRY(archive.find(part))) return {};
    // The whole package as one encrypted stream, in place of its parts.
    if (kind == InputKind::Ods && VD_TRY(archive.find("encrypted-package")))
        return fail(password_protected_message(kind, path));
    return verdamo_types::failf("{}: {} is missing from {}",
                                kind == InputKind::Ods ? "not an OpenDocument spreadsheet" : "not an Office Open XML workbook",
                                part, path);
}

Result<ZipArchive> open_workbook_archive(const std::string& path, const ReadOptions& options, InputKind kind) {
    VD_CHECK(precheck_read(options));
    ZipArchive archive = VD_TRY(open_workbook_zip(path));
    VD_CHECK(check_package_kind(archive, kind, path));
    return archive;
}

Result<std::string> read_ods_content(const std::string& path, const ReadOptions& options) {
    ZipArchive archive = VD_TRY(open_workbook_archive(path, options, InputKind::Ods));
    VD_CHECK(options.validate());
    ReadBudget budget = ReadBudget::from_options(options);
    return read_ods_content(archive, budget, path);
}

Result<std::string> read_ods_content(ZipArchive& archive, ReadBudget& budget, std::string_view path) {
    VD_CHECK(validate_zip_archive_with_budget(archive, budget));
    // Encrypted content reads as bytes that are no UTF-8 text: say why first.
    // A manifest that does not read leaves the content to speak for itself.
    constexpr std::string_view MANIFEST = "META-INF/manifest.xml";
    if (VD_TRY(zip_has_entry(archive, MANIFEST))) {
        auto manifest = zip_read_text_with_budget(archive, MANIFEST, budget);
        // Older manifests declare a document type, which the XML limits
        // refuse: the probe reads only the names and attributes of its
        // elements, so it takes the text as it is.
        if (!manifest) manifest = zip_read_text_unvalidated_with_budget(archive, MANIFEST, budget);
        if (manifest && ods_manifest_encrypts_content(*manifest))
            return fail(password_protected_message(InputKind::Ods, path));
        VD_CHECK(budget.check());
    }
    std::string text = VD_TRY(zip_read_text_with_budget(archive, "content.xml", budget, CELL_PART_XML_COUNTS));
    VD_CHECK(budget.check());
    return text;
}

Result<std::vector<WorkbookSheet>> read_workbook_with_options(const std::string& path, const ReadOptions& options) {
    InputKind kind = VD_TRY(begin_workbook_read(path, options, true));
    if (kind == InputKind::Xlsx) return read_xlsx(path, options);
    ZipArchive archive = VD_TRY(open_workbook_archive(path, options, InputKind::Ods));
    VD_CHECK(options.validate());
    ReadBudget budget = ReadBudget::from_options(options);
    std::string content = VD_TRY(read_ods_content(archive, budget, path));
    return ods_parse(content, &budget);
}

namespace {

std::vector<WorkbookSheet> sheets_only(XlsxPackage&& package) {
    std::vector<WorkbookSheet> out;
    out.reserve(package.sheets.size());
    for (BufferSheet& b : package.sheets) out.push_back(std::move(b.sheet));
    return out;
}

}  // namespace

Result<std::vector<WorkbookSheet>> read_xlsx(const std::string& path, const ReadOptions& options) {
    VD_CHECK(precheck_read(options));
    ZipArchive archive = VD_TRY(open_workbook_archive(path, options, InputKind::Xlsx));
    return sheets_only(VD_TRY(read_workbook_from_archive(archive, options)));
}

Result<XlsxPackage> read_workbook_buffer_with_options(const std::string& path, const ReadOptions& options) {
    VD_TRY(begin_workbook_read(path, options, false));
    ZipArchive archive = VD_TRY(open_workbook_archive(path, options, InputKind::Xlsx));
    return read_workbook_from_archive(archive, options);
}

Result<WorkbookPackage> read_workbook_package(const std::string& path, const ReadOptions& options) {
    WorkbookPackage out;
    out.kind = VD_TRY(begin_workbook_read(path, options, true));
    // The working budget: its deadline counts from the moment the file is opened.
    ReadBudget budget = ReadBudget::from_options(options);
    out.deadline = budget.deadline;
    const verdamo_types::JobScope job(budget.probe, budget.deadline, budget.cancellation.get());
    std::shared_ptr<const std::string> bytes = VD_TRY(read_package_bytes(path, budget));
    ZipArchive archive = VD_TRY(open_workbook_zip(*bytes, path));
    VD_CHECK(check_package_kind(archive, out.kind, path));
    if (out.kind == InputKind::Ods) {
        std::string content = VD_TRY(read_ods_content(archive, budget, path));
        OdsDocument doc;
        doc.external = options.external_links != ExternalLinksPolicy::Drop;
        out.sheets = VD_TRY(ods_parse(content, &budget, &doc));
        if (options.external_links == ExternalLinksPolicy::Reject && !doc.external_tables.empty())
            return fail(std::string(EXTERNAL_LINKS_REJECTED));
        out.defined_names = std::move(doc.names);
        out.kept_odf_names = std::move(doc.kept_names);
        out.date1904 = doc.date1904;
        out.odf_database_ranges = std::move(doc.database_ranges);
        out.odf_label_ranges = std::move(doc.label_ranges);
        out.odf_external_tables = std::move(doc.external_tables);
        if (!doc.external_books.books.empty())
            out.external_books = std::make_shared<const formula::ExternalBooks>(std::move(doc.external_books));
        return out;
    }
    XlsxPackage package = VD_TRY(read_workbook_from_archive(archive, options, budget));
    out.carried_sheets = std::move(package.carried_sheets);
    out.defined_names = std::move(package.defined_names);
    out.date1904 = package.date1904;
    out.rich_texts = std::move(package.rich_texts);
    if (!package.external_books.books.empty())
        out.external_books = std::make_shared<const formula::ExternalBooks>(std::move(package.external_books));
    out.sheets = sheets_only(std::move(package));
    for (const WorkbookSheet& s : out.sheets) {
        if (!s.part_path) continue;
        if (auto name = VD_TRY(read_sheet_code_name(archive, *s.part_path))) out.code_names[*s.part_path] = *name;
    }
    for (const ZipEntryInfo& e : *VD_TRY(archive.entries()))
        if (auto k = created_chart_part_number(e.name)) out.created_chart_base = std::max(out.created_chart_base, *k);
    out.bytes = std::move(bytes);
    return out;
}

Result<bool> xlsx_date1904_for_path(const std::string& path) {
    std::optional<std::string> bytes = VD_TRY(read_raw_zip_entry_if_present(path, "xl/workbook.xml"));
    if (!bytes || !verdamo_types::utf8_valid(*bytes)) return false;
    return xlsx_workbook_date1904(*bytes);
}

}  // namespace reader
