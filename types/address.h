#pragma once
// A1 address text <-> 1-based (row, column). No "$", sheet prefixes or whole
// rows/columns here: callers strip what they allow first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verdamo_types {

struct CellAddr {
    uint32_t row = 0;
    uint32_t col = 0;
    friend bool operator==(const CellAddr&, const CellAddr&) = default;
};

struct RangeAddr {
    CellAddr first;   // corners in the order written
    CellAddr second;
    friend bool operator==(const RangeAddr&, const RangeAddr&) = default;
};

// (first row, first column, last row, last column), 1-based; corners as given.
struct Rect {
    uint32_t first_row = 0;
    uint32_t first_col = 0;
    uint32_t last_row = 0;
    uint32_t last_col = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr uint32_t MAX_ROWS = 1'048'576;
inline constexpr uint32_t MAX_COLS = 16'384;

// A cell of the grid: rows 1..MAX_ROWS, columns 1..MAX_COLS (A1..XFD1048576).
inline constexpr bool on_grid(uint32_t row, uint32_t col) {
    return row >= 1 && row <= MAX_ROWS && col >= 1 && col <= MAX_COLS;
}
inline constexpr bool on_grid(const CellAddr& c) { return on_grid(c.row, c.col); }

// Line `n` (1-based, any value) brought around a grid of `size` lines into
// 1..size, as a relative reference moved past an edge comes in at the other.
inline constexpr uint32_t wrapped_line(int64_t n, int64_t size) {
    return static_cast<uint32_t>(((n - 1) % size + size) % size + 1);
}

std::optional<CellAddr> parse_cell_addr(std::string_view text);
std::optional<RangeAddr> parse_range_addr(std::string_view text);

// 1 -> "A", 27 -> "AA", 16384 -> "XFD"; 0 -> "".
std::string xlsx_col_letters(uint32_t col);
void append_col_letters(std::string& out, uint32_t col);
// Writes the letters at `out` (7 bytes free at most) and answers where they end.
char* put_col_letters(char* out, uint32_t col);
// "B7" for (7, 2).
std::string cell_a1(uint32_t row, uint32_t col);

}  // namespace verdamo_types
