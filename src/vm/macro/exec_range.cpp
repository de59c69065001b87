// Cell and range writes of macros with kinds of their own: Cells(r, c) = v,
// Range("a") = v (.Value, .Formula), and the same qualified by a sheet or a
// Range variable. Every other range statement is a member chain
// (member_chain.cpp) served by the range methods (range_methods.cpp).
#include "types/address.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"
#include "vm/model/range_ops_meta.h"
#include "types/deadline.h"

namespace vm::interp {

namespace {

Status guard_active(Vm& vm) {
    const std::string key = vm.active_sheet();
    return vm.check_sheet_not_protected(key, key);
}

Status check_rect_cells(const Rect& r) {
    if (r.first_row == 0 || r.first_col == 0) return fail("cell coordinates are 1-based and must be positive");
    return {};
}

// The sheet a qualifier names, which must exist, and may be written.
Result<std::string> writable_sheet(Vm& vm, const ast::Expr& sheet) {
    const auto [key, label] = VD_TRY(vm.resolve_existing_sheet(sheet));
    VD_CHECK(vm.check_sheet_not_protected(key, label));
    return key;
}

// Range("a") = v and q.Range("a") = v, with .Value or .Formula: one write of
// the rectangle, one change event, however the range is qualified.
Status write_rectangle(Vm& vm, const std::string& key, const Rect& rect, const Variant& v) {
    VD_CHECK(vm.check_sheet_not_protected(key, key));
    VD_CHECK(check_rect_cells(rect));
    // .Formula and .Value write alike: a formula text is a formula.
    return write_range_cells(vm, key, rect, v, FormulaForm::Formula);
}

// The same for an address of several areas ("A1,B2"): each is written, as
// one edit, as the Range object writes them.
Status write_address(Vm& vm, const std::string& key, const std::string& address, const Variant& v,
                     std::string_view what) {
    // A defined name writes the cells of its own sheet.
    const auto range = VD_TRY(vm.resolve_range_text(address, key));
    if (!range) return failf("{}: invalid address '{}'", what, address);
    VD_CHECK(check_written_cells(vm, range->areas));
    return vm.edit_areas(range->sheet, range->areas,
                         [&](const Rect& a) { return write_rectangle(vm, range->sheet, a, v); });
}

}  // namespace

Status exec_arm(Vm& vm, const St::CellWrite& s) {
    const Variant rv = VD_TRY(vm.eval_expr(s.row));
    const uint32_t r = VD_TRY(to_cell_index(rv, "row"));
    const Variant cv = VD_TRY(vm.eval_expr(s.col));
    const uint32_t c = VD_TRY(to_column_index(cv));
    Variant v = VD_TRY(vm.eval_expr(s.value));
    return write_typed_cell(vm, vm.active_sheet(), r, c, std::move(v));
}

Status exec_arm(Vm& vm, const St::RangeWrite& s) {
    VD_CHECK(guard_active(vm));
    Variant v = VD_TRY(vm.eval_expr(s.value));
    if (s.formula) v = formula_member_value(std::move(v));
    VD_CHECK(vm.check_variant_budget(v));
    return write_address(vm, vm.active_sheet(), s.address, v, "RangeWrite");
}

Status exec_arm(Vm& vm, const St::SheetCellWrite& s) {
    if (const RangeRef* range = range_variable(vm, s.sheet)) {
        const RangeRef held = *range;
        ObjectRef cell{ObjectRef::Range{VD_TRY(vm.relative_cell_ref(held, s.row, s.col))}};
        const Variant v = VD_TRY(eval_holding_range(vm, cell, s.value));
        return vm.write_range_ref_value(std::get<ObjectRef::Range>(cell.value).range, v);
    }
    const std::string key = VD_TRY(writable_sheet(vm, s.sheet));
    const Variant rv = VD_TRY(vm.eval_expr(s.row));
    const uint32_t r = VD_TRY(to_cell_index(rv, "row"));
    const Variant cv = VD_TRY(vm.eval_expr(s.col));
    const uint32_t c = VD_TRY(to_column_index(cv));
    Variant v = VD_TRY(vm.eval_expr(s.value));
    return write_typed_cell(vm, key, r, c, std::move(v));
}

Status exec_arm(Vm& vm, const St::SheetRangeWrite& s) {
    if (const RangeRef* range = range_variable(vm, s.sheet)) {
        const RangeRef held = *range;
        ObjectRef target{ObjectRef::Range{VD_TRY(vm.relative_address_ref(held, s.address))}};
        Variant v = VD_TRY(eval_holding_range(vm, target, s.value));
        if (s.formula) v = formula_member_value(std::move(v));
        return vm.write_range_ref_value(std::get<ObjectRef::Range>(target.value).range, v);
    }
    const std::string key = VD_TRY(writable_sheet(vm, s.sheet));
    const bool resolved = VD_TRY(vm.resolve_range_text(s.address, key)).has_value();
    if (!resolved) {
        return failf("SheetRangeWrite: invalid address '{}'", s.address);
    }
    Variant v = VD_TRY(vm.eval_expr(s.value));
    if (s.formula) v = formula_member_value(std::move(v));
    VD_CHECK(vm.check_variant_budget(v));
    return write_address(vm, key, s.address, v, "SheetRangeWrite");
}

}  // namespace vm::interp
