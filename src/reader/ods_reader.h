#pragma once
// OpenDocument spreadsheets: the tables of content.xml as sheets holding
// names, cell values and merged ranges. Repeated rows and cells are positions,
// not copies, so the long trailing repeats these files carry cost nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/sheet_records.h"
#include "types/result.h"

namespace reader {

struct OdsCellState {
    std::string value_type;
    std::string value;
    std::string boolean_value;
    std::string text;
    uint32_t row = 0;
    uint32_t column = 0;
};

// Fails only on sheet names that differ in letter case alone; malformed text
// ends the walk and what was read so far is returned.
verdamo_types::Result<std::vector<WorkbookSheet>> ods_parse(std::string_view content_xml);
void emit_ods_cell(std::vector<WorkbookSheet>& sheets, const OdsCellState& cell);

}  // namespace reader
