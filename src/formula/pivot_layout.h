#pragma once
// A pivot table of a loaded file as GETPIVOTDATA reads it: where it stands,
// the names of its row and column fields, and what each line of its body
// shows. The reader fills it from the pivot table's definition and its
// cache; the sheet's cells hold the values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/address.h"

namespace formula {

// One row (or column) of the body, as the definition lists it.
struct PivotLine {
    enum class Kind : uint8_t {
        Data,      // an item's own line
        Subtotal,  // "Item Total": a subtotal shown after the item's lines
        Grand,     // "Grand Total"
        Blank,     // an empty line after an item's group
    };
    Kind kind = Kind::Data;
    uint32_t repeated = 0;    // leading fields the same as on the line before
    uint32_t items = 0;       // fields this line names after those
    uint32_t data_field = 0;  // position among the data fields, where there are several
    friend bool operator==(const PivotLine&, const PivotLine&) = default;
};

struct PivotLayout {
    verdamo_types::Rect location;  // the body with its headers, page fields left out
    // Offsets from the location's first row (first column): the row of the
    // column items' first header, the first row of data, the first column
    // of data.
    uint32_t first_header_row = 0, first_data_row = 0, first_data_col = 0;
    // Field names, outermost first; none stands for the data fields
    // themselves ("Values") placed on that axis.
    std::vector<std::optional<std::string>> row_fields, col_fields;
    std::vector<std::string> data_fields;  // their captions ("Sum of Score")
    std::vector<PivotLine> row_lines, col_lines;
    friend bool operator==(const PivotLayout&, const PivotLayout&) = default;
};

// The pivot table among a sheet's whose location holds (row, col).
inline const PivotLayout* pivot_holding(const std::vector<PivotLayout>& pivots, uint32_t row, uint32_t col) {
    for (const PivotLayout& p : pivots) {
        const verdamo_types::Rect& r = p.location;
        if (r.first_row <= row && row <= r.last_row && r.first_col <= col && col <= r.last_col) return &p;
    }
    return nullptr;
}

}  // namespace formula
