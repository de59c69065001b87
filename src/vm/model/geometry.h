#pragma once
// Rectangles, runs and range values shared by the model, the interpreter and
// the diagnosis, plus the packed form of a cell position used as a map key.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "types/address.h"
#include "types/cell_map.h"

namespace vm {

using verdamo_types::Rect;

// Inclusive run of row or column numbers.
struct Interval {
    uint32_t start = 0;
    uint32_t end = 0;
    friend bool operator==(const Interval&, const Interval&) = default;
};

struct RangeRef {
    std::string sheet;
    std::vector<Rect> areas;
    // A macro's range whose every cell the run's edits deleted (rows,
    // columns or shifted cells): it names nothing, and using it is VBA's
    // error 424.
    bool deleted = false;
    static RangeRef single(std::string sheet, Rect area) { return RangeRef{std::move(sheet), {area}}; }
    friend bool operator==(const RangeRef&, const RangeRef&) = default;
};

using CellPos = std::pair<uint32_t, uint32_t>;  // (row, column), 1-based

// (row << 32) | column: one integer per position for hash maps and sets.
using verdamo_types::CellKey;
using verdamo_types::cell_key;
using verdamo_types::key_col;
using verdamo_types::key_row;

}  // namespace vm
