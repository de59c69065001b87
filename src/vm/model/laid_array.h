#pragma once
// An array written to a range is laid over it: a two-dimensional array by
// (row, column) from its lower bounds, a one-row or flat array repeated on
// every row; cells beyond the array's extent get #N/A. Any other value fills
// every cell.
#include <cstdint>
#include <optional>
#include <vector>

#include "types/result.h"
#include "types/variant.h"

namespace vm {

struct LaidArray {
    const verdamo_types::Variant* source = nullptr;  // null: not an array
    uint64_t rows = 0, cols = 0;
    bool one_row = false;
    const std::vector<verdamo_types::Variant>* values = nullptr;
};

// Refuses arrays of more than two dimensions.
verdamo_types::Result<LaidArray> lay_array(const verdamo_types::Variant& v);
// The position in the array of the element that lands on the cell (dr, dc)
// rows and columns from the range's corner (0 for a value that is no
// array); none where the cell gets #N/A.
std::optional<uint64_t> laid_position(const LaidArray& lay, uint64_t dr, uint64_t dc);
// The value of the cell (dr, dc) rows and columns from the range's corner.
verdamo_types::Variant laid_value(const LaidArray& lay, const verdamo_types::Variant& value, uint64_t dr, uint64_t dc);

}  // namespace vm
