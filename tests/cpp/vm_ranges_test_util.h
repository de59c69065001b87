#pragma once
// Small helpers for the range-operation tests: one-call cell and formula
// setup on the active sheet and A1 rectangles.
#include <string>

#include "types/address.h"
#include "vm/vm.h"

namespace ranges_test {

using verdamo_types::Variant;

inline Variant I(int64_t v) { return Variant(v); }
inline Variant S(const char* s) { return Variant(std::string(s)); }

inline vm::Rect R(const char* a1) {
    auto r = verdamo_types::parse_range_addr(a1);
    return vm::Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

inline void put(vm::Vm& m, const char* a1, Variant v) {
    auto a = verdamo_types::parse_cell_addr(a1);
    ASSERT_TRUE(m.set_cell_value(a->row, a->col, std::move(v)).ok());
}

// A formula cell with a cached value, as loading or recalculation leaves it.
inline void put_formula(vm::Vm& m, const char* a1, const char* text, Variant cached = Variant()) {
    auto a = verdamo_types::parse_cell_addr(a1);
    auto cm = m.sheet_cells_mut(m.active_sheet());
    ASSERT_TRUE(cm.ok() && cm.value().has_value());
    cm.value()->set(a->row, a->col, verdamo_types::CellContent{std::move(cached), std::string(text)});
}

inline Variant at(const vm::Vm& m, const char* a1) {
    auto a = verdamo_types::parse_cell_addr(a1);
    return m.get_cell(a->row, a->col).value();
}

inline std::string formula_at(const vm::Vm& m, const char* a1) {
    auto a = verdamo_types::parse_cell_addr(a1);
    const auto* c = m.cells_by_key(m.active_sheet())->find(a->row, a->col);
    return c && c->formula ? *c->formula : std::string();
}

inline bool stored(const vm::Vm& m, const char* a1) {
    auto a = verdamo_types::parse_cell_addr(a1);
    return m.cells_by_key(m.active_sheet())->find(a->row, a->col) != nullptr;
}

}  // namespace ranges_test
