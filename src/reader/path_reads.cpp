#include "reader/path_reads.h"

#include "reader/budgeted_read.h"
#include "reader/read_entry.h"
#include "reader/text_util.h"
#include "reader/xml_span.h"
#include "reader/zip_archive.h"
#include "reader/zip_package.h"
#include "types/unicode.h"

namespace reader {

using verdamo_types::failf;

namespace {

// The undecoded value of attribute `name` (qualified or local) in a tag's attribute text.
std::optional<std::string> raw_attr(std::string_view attrs, std::string_view name) {
    size_t i = 0;
    while (i < attrs.size()) {
        while (i < attrs.size() && is_ascii_ws(attrs[i])) ++i;
        size_t eq = attrs.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view key = uws_trim(attrs.substr(i, eq - i));
        size_t q = eq + 1;
        while (q < attrs.size() && is_ascii_ws(attrs[q])) ++q;
        if (q >= attrs.size() || (attrs[q] != '"' && attrs[q] != '\'')) return std::nullopt;
        size_t close = attrs.find(attrs[q], q + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (key == name || local_name(key) == name) return std::string(attrs.substr(q + 1, close - q - 1));
        i = close + 1;
    }
    return std::nullopt;
}

std::optional<std::string> first_tag_raw_attr(std::string_view span, std::string_view name) {
    auto tag = find_next_open_tag(span, 0);
    if (!tag) return std::nullopt;
    return raw_attr(tag->attr_text(span), name);
}

}  // namespace

Result<std::vector<XlsxDefinedName>> read_defined_name_decls_for_path(const std::string& path) {
    auto bytes = read_raw_zip_entry_if_present(path, "xl/workbook.xml");
    if (!bytes) return failf("cannot read '{}': {}", path, bytes.error());
    if (!*bytes || !verdamo_types::utf8_valid(**bytes)) return std::vector<XlsxDefinedName>{};
    return xlsx_defined_name_decls(**bytes);
}

bool path_has_code_names(std::string_view path) {
    auto kind = input_kind_for_path(path);
    return kind && *kind == InputKind::Xlsx;
}

std::optional<std::string> sheet_code_name(std::string_view xml) {
    auto pr = extract_raw_element(xml, "sheetPr");
    if (!pr) return std::nullopt;
    std::optional<std::string> v = first_tag_raw_attr(*pr, "codeName");
    if (!v) {
        if (auto el = extract_raw_element(*pr, "codeName")) v = first_tag_raw_attr(*el, "val");
    }
    if (!v || v->empty()) return std::nullopt;
    return v;
}

Result<std::optional<std::string>> read_sheet_code_name(const std::string& path, std::string_view part_path) {
    ZipArchive archive = VD_TRY(ZipArchive::open_file(path));
    VD_CHECK(validate_zip_archive(archive));
    return read_sheet_code_name(archive, part_path);
}

Result<std::optional<std::string>> read_sheet_code_name(ZipArchive& archive, std::string_view part_path) {
    std::optional<uint64_t> idx = VD_TRY(archive.find(part_path));
    if (!idx) return std::optional<std::string>();
    ZipEntryReader rd = VD_TRY(archive.open_entry(*idx));
    BudgetedRead br(rd, MAX_ENTRY_READ_BYTES, nullptr);
    std::string text;
    char buf[65536];
    size_t cut = std::string::npos;
    for (;;) {
        size_t n = VD_TRY(br.read(buf, sizeof buf));
        if (n == 0) break;
        size_t from = text.size() < 16 ? 0 : text.size() - 16;
        text.append(buf, n);
        cut = text.find("<sheetData", from);
        if (cut != std::string::npos) break;
    }
    // What comes before the cells is whole characters; the cut is ASCII.
    if (cut != std::string::npos) text.resize(cut);
    if (!verdamo_types::utf8_valid(text)) return std::optional<std::string>();
    return sheet_code_name(text);
}

}  // namespace reader
