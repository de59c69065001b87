#pragma once
// Helpers shared by the range operations: rectangle tests and the per-cell
// metadata maps that follow a block.
#include <cstdint>
#include <map>
#include <string>

#include "types/variant.h"
#include "vm/model/geometry.h"

namespace vm {

inline bool rect_holds(const Rect& r, uint32_t row, uint32_t col) {
    return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
}

inline bool rects_intersect(const Rect& a, const Rect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}

inline Rect merge_rect(const std::pair<CellPos, CellPos>& m) {
    return Rect{m.first.first, m.first.second, m.second.first, m.second.second};
}

inline bool rect_within(const Rect& inner, const Rect& outer) {
    return inner.first_row >= outer.first_row && inner.last_row <= outer.last_row &&
           inner.first_col >= outer.first_col && inner.last_col <= outer.last_col;
}

// A placed spill's cells all lie in `r` (one waiting for room has none).
inline bool spill_within(const verdamo_types::SpillRect& s, const Rect& r) {
    return s.rows && s.cols && s.top >= r.first_row && s.left >= r.first_col &&
           uint64_t(s.top) + s.rows - 1 <= r.last_row && uint64_t(s.left) + s.cols - 1 <= r.last_col;
}

// Cells of `r` in cell count (0 for an empty rectangle).
inline uint64_t rect_cells(const Rect& r) {
    if (r.first_row > r.last_row || r.first_col > r.last_col) return 0;
    return (uint64_t(r.last_row) - r.first_row + 1) * (uint64_t(r.last_col) - r.first_col + 1);
}

// A cell's entry of a per-sheet (row, column)-keyed map, or null.
template <typename Maps>
const typename Maps::mapped_type::mapped_type* cell_entry(const Maps& maps, const std::string& key, CellPos p) {
    auto sheet = maps.find(key);
    if (sheet == maps.end()) return nullptr;
    auto it = sheet->second.find(p);
    return it == sheet->second.end() ? nullptr : &it->second;
}

// Removes every entry of a (row, column)-keyed map whose cell lies in `r`;
// walks only the rows of the rectangle.
template <typename V>
void erase_cells_in(std::map<CellPos, V>& m, const Rect& r) {
    if (r.first_row > r.last_row || r.first_col > r.last_col) return;
    auto it = m.lower_bound(CellPos{r.first_row, r.first_col});
    while (it != m.end() && it->first.first <= r.last_row) {
        if (it->first.second >= r.first_col && it->first.second <= r.last_col) {
            it = m.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace vm
