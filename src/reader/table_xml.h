#pragma once
// Table parts: reading one into a TableDef, rendering the part of a new
// table, and patching a loaded part with queued edits, text-level so that
// everything the edits do not name stays as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/sheet_records.h"

namespace reader {

inline constexpr std::string_view SPREADSHEETML_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Relationship ids of the worksheet's self-closing tablePart elements.
std::vector<std::string> xlsx_table_part_rids(std::string_view worksheet_xml);
// Nothing when the part has no table element with a two-corner ref.
std::optional<TableDef> parse_table_xml(std::string_view xml);
std::string render_table_xml(const TableDef& table, uint32_t table_id);
std::string apply_table_edits(std::string_view xml, const std::vector<TableEditOp>& edits);

}  // namespace reader
