#pragma once
// Rules every reader of a worksheet part applies, whether it reads the part
// whole or row by row: which elements are cells and carry their content, which
// positions the grid holds, and what a style index past the style table means.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "types/result.h"

namespace reader {

// Where an element sits among the cells of a worksheet part. Only a `c` of a
// `row` in the root's `sheetData` is a cell, and only that cell's own `f`, `v`
// and `is` children (with the `t` runs inside `is`) carry its content. The
// same names elsewhere belong to other features: the `xm:f` of a list
// validation or a sparkline in the extension list after the cells is no
// cell's formula, and the `t` of a phonetic reading (`rPh`) is no part of the
// inline string's text.
class CellScope {
public:
    enum class Role : uint8_t { Other, Row, Cell, Formula, Value, InlineString, InlineText };

    // A start tag (empty = false, the element stays open until its end tag)
    // or an empty-element tag, by local name.
    Role open(std::string_view local_name, bool empty);
    // An end tag; answers the role its element was opened with, for the roles
    // that stay open around others (Row, Cell, InlineString), else Other.
    Role close();
    // True between the elements of an open row: the next `c` opened is a cell.
    bool at_row_level() const { return row_ != 0 && depth_ == row_ && cell_ == 0 && inline_ == 0; }

private:
    // Open elements, and one more than the depth of the open sheetData, row,
    // cell, inline string and phonetic reading in it (0: none open).
    uint32_t depth_ = 0;
    uint32_t sheet_data_ = 0;
    uint32_t row_ = 0;
    uint32_t cell_ = 0;
    uint32_t inline_ = 0;
    uint32_t phonetic_ = 0;
};

// A cell the grid cannot hold is refused, never stored: other applications
// refuse a file that holds one. "cell {} of sheet '{}' lies outside the sheet
// (rows 1..=1048576, columns 1..=16384)". Row or column 0 is no position at
// all and is left to the caller.
verdamo_types::Status check_cell_in_grid(uint32_t row, uint32_t col, std::string_view sheet_name);

// A cell, row or column style index names a cell format of the styles part;
// one past the end of that table reads as the default format 0, which every
// styles part written has.
inline uint32_t style_index_or_default(uint64_t index, size_t cell_format_count) {
    return index < cell_format_count ? static_cast<uint32_t>(index) : 0;
}

}  // namespace reader
