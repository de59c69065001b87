#include "reader/path_reads.h"

#include "reader/read_entry.h"
#include "reader/text_util.h"
#include "reader/xml_span.h"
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
    std::optional<std::string> bytes = VD_TRY(read_raw_zip_entry_if_present(path, part_path));
    if (!bytes || !verdamo_types::utf8_valid(*bytes)) return std::optional<std::string>();
    return sheet_code_name(*bytes);
}

}  // namespace reader
