#pragma once
// The workbook-level parts of a package: the sheet declarations of
// xl/workbook.xml with their checks, the 1904 date flag, the defined names,
// and the shared-string table of xl/sharedStrings.xml.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/sheet_name.h"
#include "reader/sheet_records.h"
#include "reader/xlsx_defined_name.h"
#include "types/result.h"

namespace reader {

struct Ev;

using verdamo_types::Result;
using verdamo_types::Status;

inline constexpr size_t MAX_WORKBOOK_SHEETS = limits::WORKBOOK_SHEETS.value;
inline constexpr size_t MAX_SHARED_STRINGS = limits::SHARED_STRINGS.value;
inline constexpr uint64_t MAX_SHARED_STRING_BYTES = limits::SHARED_STRING_BYTES.value;
inline constexpr size_t MAX_DEFINED_NAMES = limits::DEFINED_NAMES.value;
inline constexpr size_t MAX_DEFINED_NAME_FORMULA_BYTES = limits::DEFINED_NAME_FORMULA_BYTES.value;

struct SheetDecl {
    std::string name;
    std::string relationship_id;
    std::optional<std::string> sheet_id;
    std::optional<std::string> state;
    friend bool operator==(const SheetDecl&, const SheetDecl&) = default;
};

// One definedName element as raw text, and its inner text's byte range in it.
struct RawDefinedName {
    std::string xml;
    size_t inner_start = 0;
    size_t inner_end = 0;
    friend bool operator==(const RawDefinedName&, const RawDefinedName&) = default;
};

Status validate_workbook_sheet_elements(std::string_view workbook_xml);
std::vector<SheetDecl> xlsx_workbook_sheets(std::string_view workbook_xml);
Status validate_workbook_sheets(const std::vector<SheetDecl>& sheets);
Status validate_workbook_model_count(size_t count);
bool xlsx_workbook_date1904(std::string_view workbook_xml);

// Items in order; "_xHHHH_" escapes decoded.
std::vector<std::string> xlsx_shared_strings(std::string_view xml);

// Whether an element of a text item names a namespace prefix, in its own
// name or an attribute's (xml: aside): its declaration stays with the root
// the item was read under, so the runs could not stand under another root.
bool names_namespace_prefix(const Ev& ev);

// The items and, for those with formatted runs or a phonetic reading, their
// inner XML as written. An item whose elements or attributes carry a
// namespace prefix is read as plain text (names_namespace_prefix).
struct SharedStringTable {
    std::vector<std::string> texts;
    std::vector<RichText> rich;
    // Per item, 1 + its place in `rich`, or 0; empty when no item has runs.
    std::vector<uint32_t> rich_of;
};
SharedStringTable xlsx_shared_string_table(std::string_view xml);
Status validate_shared_strings(const std::vector<std::string>& strings);
// The same for a table of `count` texts of `bytes` in all (a writer's).
Status validate_shared_string_sizes(uint64_t count, uint64_t bytes);

Result<std::vector<XlsxDefinedName>> xlsx_defined_name_decls(std::string_view workbook_xml);
Result<std::vector<std::pair<std::string, std::string>>> xlsx_defined_names(std::string_view workbook_xml);
std::vector<RawDefinedName> extract_defined_name_elements(std::string_view workbook_xml);

// Every shared-string cell holds a readable index (one past the table reads
// as an empty text).
Status validate_shared_string_refs_for_stream(std::string_view worksheet_xml);

// A decimal of digits with one optional leading '+'; nothing else.
std::optional<uint64_t> parse_plain_u64(std::string_view text);
std::optional<uint32_t> parse_plain_u32(std::string_view text);
// The attribute found by find_attr, read by parse_plain_u32; none when absent.
struct Attr;
std::optional<uint32_t> u32_attr(const std::vector<Attr>& attrs, std::string_view name);

}  // namespace reader
