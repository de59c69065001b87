#pragma once
// Cell rectangles and their reference texts: the two-corner form of merges,
// tables and filters ("A1:C4"), the space-separated sqref list, the rectangle
// form of single-area arguments, and the small readers of comment cells and
// conditional-format ranges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/address.h"
#include "types/result.h"

namespace reader {

using verdamo_types::CellAddr;
using verdamo_types::RangeAddr;

using verdamo_types::Rect;

// "A1:C4" with blanks around either half allowed; no '$', no single cell.
std::optional<RangeAddr> parse_merge_ref(std::string_view text);
std::string format_merge_ref(const RangeAddr& r);
std::string col_letters(uint32_t col);
// One reference of a sqref list: a cell, "A1:C4" (corners as written), whole
// columns "B:D" (every row of them) or whole rows "2:4" (every column); none
// for any other text.
std::optional<RangeAddr> parse_sqref_piece(std::string_view ref);
// A one-cell rectangle as the cell alone, the others as "A1:B2" (whole lines
// too: some readers take no "B:D" in a range list), joined by spaces.
std::string format_sqref(const std::vector<RangeAddr>& rects);
std::string merge_rect_to_a1(const Rect& r);
// One rectangular area: '$' signs dropped, corners ordered and at least 1.
verdamo_types::Result<Rect> validate_range_addr(std::string_view text);

// Distinct commented cells of one comments part, sorted by row then column.
std::vector<CellAddr> xlsx_comment_cells(std::string_view xml);
// One list per conditionalFormatting element, in document order.
std::vector<std::vector<RangeAddr>> xlsx_conditional_format_ranges(std::string_view worksheet_xml);

}  // namespace reader
