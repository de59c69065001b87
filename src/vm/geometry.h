#pragma once
// Rectangles, runs and range values shared by the model, the interpreter and
// the diagnosis, plus the packed form of a cell position used as a map key.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm {

struct Rect {
    uint32_t first_row = 0;
    uint32_t first_col = 0;
    uint32_t last_row = 0;
    uint32_t last_col = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Inclusive run of row or column numbers.
struct Interval {
    uint32_t start = 0;
    uint32_t end = 0;
    friend bool operator==(const Interval&, const Interval&) = default;
};

struct RangeRef {
    std::string sheet;
    std::vector<Rect> areas;
    static RangeRef single(std::string sheet, Rect area) { return RangeRef{std::move(sheet), {area}}; }
    friend bool operator==(const RangeRef&, const RangeRef&) = default;
};

using CellPos = std::pair<uint32_t, uint32_t>;  // (row, column), 1-based

// (row << 32) | column: one integer per position for hash maps and sets.
using CellKey = uint64_t;
constexpr CellKey cell_key(uint32_t row, uint32_t col) { return (uint64_t(row) << 32) | col; }
constexpr uint32_t key_row(CellKey k) { return uint32_t(k >> 32); }
constexpr uint32_t key_col(CellKey k) { return uint32_t(k); }

}  // namespace vm
