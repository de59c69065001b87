#pragma once
// Shared formulas: a worksheet writes the formula once, on the group's master
// cell, and every other cell of the group refers to it by index. Each cell
// gets its own text here: the master's formula with its relative references
// moved by the cell's offset from the master.
//
// References are found lexically (string literals, quoted sheet names and
// bracketed parts skipped; names before "(" or "!" are functions and sheets),
// so whole-column and whole-row ranges, structured and external references
// all keep their place even where the formula grammar has no node for them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reader {

class SharedFormulaMaster {
public:
    SharedFormulaMaster(std::string text, uint32_t row, uint32_t col);

    // The formula for the cell at (row, col). A reference moved off the grid
    // becomes #REF!.
    std::string formula_at(uint32_t row, uint32_t col) const;

    struct Corner {
        uint32_t col = 0;  // 0: no column part (a whole-row range)
        uint32_t row = 0;  // 0: no row part (a whole-column range)
        bool col_abs = false;
        bool row_abs = false;
    };
    struct Ref {
        size_t start = 0;  // byte range in the text
        size_t end = 0;
        Corner a;
        Corner b;
        bool range = false;
    };

private:
    std::string text_;
    uint32_t row_;
    uint32_t col_;
    std::vector<Ref> refs_;
};

// The same move on any formula text, for one cell.
std::string shift_formula_references(std::string_view formula, int64_t row_offset, int64_t col_offset);

}  // namespace reader
