#pragma once
// Small stateless helpers of the model: name suggestions, Range.Address text,
// multi-area addresses, cell indexes from values, column letters and one raw
// XML attribute.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "types/variant.h"
#include "vm/model/geometry.h"

namespace vm {

// Edit distance over Unicode characters (insert, delete, substitute cost 1).
size_t levenshtein(std::string_view a, std::string_view b);

// The candidate nearest to `name`, compared lower-cased; none when every
// candidate is further than half the name's length (at least 2 edits allowed).
std::optional<std::string> closest_match(std::string_view name, const std::vector<std::string>& candidates);

// "$A$1:$B$2,$C$5": absolute corners, a single-cell area written once.
std::string range_address(const std::vector<Rect>& rects);

// One area as a macro writes it: "A1", "B2:C5", "$A$1", whole columns "B:D"
// and whole rows "1:3" (these two in either order); a cell range keeps its
// corners as written. None for any other text.
std::optional<Rect> parse_area_addr(std::string_view text);

// "A1:B2, C3" -> two rectangles, each piece read by parse_area_addr; none
// when any comma-separated piece (an empty one included) is not an area.
std::optional<std::vector<Rect>> parse_multi_area_addr(std::string_view text);

// A whole number >= 1 as a row or column index (saturating at 2^32 - 1).
verdamo_types::Result<uint32_t> to_cell_index(const verdamo_types::Variant& value, std::string_view label);
// The column of Cells(r, c): column letters ("C", "xfd") name a column of the
// sheet; anything else reads as to_cell_index does under the label "col".
verdamo_types::Result<uint32_t> to_column_index(const verdamo_types::Variant& value);

// A whole number of any sign, as an index counted from a range's first row
// or column (0 and below lie before it); column letters read as
// to_column_index reads them.
verdamo_types::Result<int64_t> to_relative_index(const verdamo_types::Variant& value, std::string_view label);

// 1 -> "A", 27 -> "AA", 16384 -> "XFD"; 0 -> "".
std::string column_letters(uint32_t col);

// The raw (not entity-decoded) value of the first whole-word occurrence of
// `name="..."` or `name='...'` in `xml`.
std::optional<std::string> xml_attr_value(std::string_view xml, std::string_view name);

}  // namespace vm
