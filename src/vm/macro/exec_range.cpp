// Cell and range statements of macros: Cells/Range writes of values and
// formulas, Offset writes, sheet-qualified writes, Copy, Paste, Clear, Sort,
// Name, AutoFilter, and the Delete and Insert forms.
#include <cmath>

#include "formula/rewrite.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"
#include "vm/model/laid_array.h"

namespace vm::interp {

namespace {

using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

Status guard_active(Vm& vm) {
    const std::string key = vm.active_sheet();
    return vm.check_sheet_not_protected(key, key);
}

// A number truncated toward zero, NaN as 0.
Result<double> truncated(Vm& vm, const ast::Expr& e) {
    const Variant v = VD_TRY(vm.eval_expr(e));
    const double d = VD_TRY(vba_to_f64(v));
    return std::isnan(d) ? 0.0 : std::trunc(d);
}

uint32_t to_u32_clamped(double d) {
    if (!(d > 0)) return 0;
    if (d >= 4294967295.0) return UINT32_MAX;
    return uint32_t(d);
}

uint64_t cells_in(const Rect& r) {
    if (r.first_row > r.last_row || r.first_col > r.last_col) return 0;
    return (uint64_t(r.last_row) - r.first_row + 1) * (uint64_t(r.last_col) - r.first_col + 1);
}

Status check_rect_cells(const Vm& vm, const Rect& r) {
    if (r.first_row == 0 || r.first_col == 0) return fail("cell coordinates are 1-based and must be positive");
    const uint64_t n = cells_in(r);
    if (vm.max_cells && n > *vm.max_cells) {
        return failf(limits::VBA_CELLS.message, n, *vm.max_cells);
    }
    return {};
}

// Resolves the qualifier and checks the sheet may be written.
Result<std::pair<std::string, std::string>> writable_sheet(Vm& vm, const ast::Expr& sheet) {
    auto kl = VD_TRY(vm.resolve_sheet_expr(sheet));
    VD_CHECK(vm.check_strict_sheet_exists(kl.second, kl.first));
    VD_CHECK(vm.check_sheet_not_protected(kl.first, kl.second));
    return kl;
}

// Outside strict mode a write to a sheet that does not exist creates it.
Status ensure_target(Vm& vm, const std::pair<std::string, std::string>& kl) {
    if (vm.strict_resolution || vm.sheet_exists(kl.first)) return {};
    return vm.ensure_sheet_at(kl.second);
}

// Runs `body` with `key` as the active sheet, restoring the previous one.
template <typename F>
Status with_active(Vm& vm, const std::string& key, F&& body) {
    const std::string previous = vm.active_sheet();
    if (previous != key) vm.set_active_sheet_key(key);
    Status st = body();
    if (previous != key && vm.sheet_exists(previous)) vm.set_active_sheet_key(previous);
    vm.cell_index_dirty = true;
    return st;
}

bool rects_meet(const Rect& a, const Rect& b) {
    return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}

// Shifts the cells beyond `r` within its own columns (vertical) or rows
// (horizontal): Delete pulls them over the range, Insert pushes them away.
Status shift_cells(Vm& vm, const Rect& r, bool vertical, bool insert, std::string_view label) {
    const std::string key = vm.active_sheet();
    VD_CHECK(vm.check_sheet_not_protected(key, key));
    if (r.first_row == 0 || r.first_col == 0 || r.first_row > r.last_row || r.first_col > r.last_col ||
        r.last_row > MAX_ROWS || r.last_col > MAX_COLS) {
        return failf("{}: invalid range", label);
    }
    const Rect band = vertical ? Rect{r.first_row, r.first_col, MAX_ROWS, r.last_col}
                               : Rect{r.first_row, r.first_col, r.last_row, MAX_COLS};
    const std::string where = verdamo_types::cell_a1(r.first_row, r.first_col) + ":" +
                              verdamo_types::cell_a1(r.last_row, r.last_col);
    bool blocked = false;
    if (auto it = vm.merges.find(key); it != vm.merges.end()) {
        for (const auto& m : it->second) {
            blocked |= rects_meet(band, Rect{m.first.first, m.first.second, m.second.first, m.second.second});
        }
    }
    if (auto it = vm.tables.find(key); it != vm.tables.end()) {
        for (const auto& t : it->second) blocked |= rects_meet(band, t.ref);
    }
    if (blocked) return failf("{}: cannot shift cells through merged cells or tables in {}", label, where);

    uint32_t last = 0;  // last used line of the band
    if (const CellMap* map = vm.cells_by_key(key)) {
        for (const CellEntry& e : *map) {
            if (rects_meet(band, Rect{e.row(), e.col(), e.row(), e.col()})) {
                last = std::max(last, vertical ? e.row() : e.col());
            }
        }
    }
    const uint32_t span = vertical ? r.last_row - r.first_row + 1 : r.last_col - r.first_col + 1;
    const uint32_t start = vertical ? r.first_row : r.first_col;
    const uint32_t end = vertical ? r.last_row : r.last_col;
    if (!insert) {
        if (last > end) {
            const Rect block = vertical ? Rect{end + 1, r.first_col, last, r.last_col}
                                        : Rect{r.first_row, end + 1, r.last_row, last};
            // The move refuses a formula with one corner inside the moved block;
            // ask before the range is cleared, so a refusal changes nothing.
            // Formulas inside the range go with it and are not asked about.
            const formula::rewrite::Block moved{block.first_row, block.first_col, block.last_row, block.last_col};
            const int32_t dr = vertical ? -int32_t(span) : 0, dc = vertical ? 0 : -int32_t(span);
            if (const CellMap* map = vm.cells_by_key(key)) {
                for (const CellEntry& e : *map) {
                    if (!e.cell.formula || rects_meet(r, Rect{e.row(), e.col(), e.row(), e.col()})) continue;
                    auto t = formula::rewrite::translate_references_for_move(*e.cell.formula, key, moved, dr, dc);
                    if (t && t->status == formula::rewrite::Rewrite::Status::Straddling) {
                        return failf("{}: cannot shift cells: the formula in {} refers to part of the cells that "
                                     "would move",
                                     label, verdamo_types::cell_a1(e.row(), e.col()));
                    }
                }
            }
            VD_CHECK(vm.clear_range_on_sheet(key, r, false));
            VD_CHECK(vm.move_range_on_sheet(key, block, vertical ? start : r.first_row,
                                            vertical ? r.first_col : start));
        } else {
            VD_CHECK(vm.clear_range_on_sheet(key, r, false));
        }
    } else if (last >= start) {
        const Rect block = vertical ? Rect{start, r.first_col, last, r.last_col}
                                    : Rect{r.first_row, start, r.last_row, last};
        VD_CHECK(vm.move_range_on_sheet(key, block, vertical ? start + span : r.first_row,
                                        vertical ? r.first_col : start + span));
    }
    vm.cell_index_dirty = true;
    return {};
}

}  // namespace

Status exec_arm(Vm& vm, const St::CellWrite& s) {
    const Variant rv = VD_TRY(vm.eval_expr(s.row));
    const uint32_t r = VD_TRY(to_cell_index(rv, "row"));
    const Variant cv = VD_TRY(vm.eval_expr(s.col));
    const uint32_t c = VD_TRY(to_cell_index(cv, "col"));
    Variant v = VD_TRY(vm.eval_expr(s.value));
    return write_typed_cell(vm, vm.active_sheet(), r, c, std::move(v));
}

Status exec_arm(Vm& vm, const St::RangeWrite& s) {
    VD_CHECK(guard_active(vm));
    const Variant v = VD_TRY(vm.eval_expr(s.value));
    VD_CHECK(vm.check_variant_budget(v));
    const std::optional<Rect> rect = vm.resolve_range_addr(s.address);
    if (!rect) return failf("RangeWrite: invalid address '{}'", s.address);
    VD_CHECK(check_rect_cells(vm, *rect));
    // .Formula and .Value write alike: a formula text is a formula.
    return write_range_cells(vm, vm.active_sheet(), *rect, v, FormulaForm::A1);
}

Status exec_arm(Vm& vm, const St::RangeOffsetWrite& s) {
    VD_CHECK(guard_active(vm));
    Variant v = VD_TRY(vm.eval_expr(s.value));
    const auto cell = verdamo_types::parse_cell_addr(s.address);
    if (!cell) return failf("RangeOffsetWrite: invalid address '{}'", s.address);
    const double dr = VD_TRY(truncated(vm, s.row_offset));
    const double dc = VD_TRY(truncated(vm, s.col_offset));
    const double r = double(cell->row) + dr, c = double(cell->col) + dc;
    if (!(r >= 1 && r <= 4294967295.0 && c >= 1 && c <= 4294967295.0)) {
        return fail("RangeOffsetWrite: offset resolves outside worksheet coordinates");
    }
    return write_typed_cell(vm, vm.active_sheet(), uint32_t(r), uint32_t(c), std::move(v));
}

Status exec_arm(Vm& vm, const St::SheetCellWrite& s) {
    if (const RangeRef* range = range_variable(vm, s.sheet)) {
        const RangeRef held = *range;
        const RangeRef cell = VD_TRY(vm.relative_cell_ref(held, s.row, s.col));
        const Variant v = VD_TRY(vm.eval_expr(s.value));
        return vm.write_range_ref_value(cell, v);
    }
    const auto kl = VD_TRY(writable_sheet(vm, s.sheet));
    const Variant rv = VD_TRY(vm.eval_expr(s.row));
    const uint32_t r = VD_TRY(to_cell_index(rv, "row"));
    const Variant cv = VD_TRY(vm.eval_expr(s.col));
    const uint32_t c = VD_TRY(to_cell_index(cv, "col"));
    Variant v = VD_TRY(vm.eval_expr(s.value));
    VD_CHECK(ensure_target(vm, kl));
    return write_typed_cell(vm, kl.first, r, c, std::move(v));
}

Status exec_arm(Vm& vm, const St::SheetRangeWrite& s) {
    if (const RangeRef* range = range_variable(vm, s.sheet)) {
        const RangeRef held = *range;
        const RangeRef target = VD_TRY(vm.relative_address_ref(held, s.address));
        const Variant v = VD_TRY(vm.eval_expr(s.value));
        return vm.write_range_ref_value(target, v);
    }
    const auto kl = VD_TRY(writable_sheet(vm, s.sheet));
    const auto addr = verdamo_types::parse_range_addr(s.address);
    if (!addr) return failf("SheetRangeWrite: invalid address '{}'", s.address);
    const Rect rect{addr->first.row, addr->first.col, addr->second.row, addr->second.col};
    const Variant v = VD_TRY(vm.eval_expr(s.value));
    VD_CHECK(check_rect_cells(vm, rect));
    VD_CHECK(ensure_target(vm, kl));
    if (is_formula_text(v) || has_formula_element(v)) {
        return write_range_cells(vm, kl.first, rect, v, FormulaForm::A1);
    }
    // One write (and one change event) per cell; an array is laid over the range.
    const std::optional<Variant> converted = typed_cell_value(vm, v);
    const Variant& typed = converted ? *converted : v;
    const LaidArray lay = VD_TRY(lay_array(typed));
    for (uint64_t r = rect.first_row; r <= rect.last_row; ++r) {
        for (uint64_t c = rect.first_col; c <= rect.last_col; ++c) {
            VD_CHECK(vm.set_cell_value_on_sheet(kl.first, uint32_t(r), uint32_t(c),
                                                laid_value(lay, typed, r - rect.first_row, c - rect.first_col)));
        }
    }
    return {};
}

Status exec_arm(Vm& vm, const St::RangeCopy& s) {
    const auto areas = vm.resolve_multi_area_addr(s.source);
    if (!areas) return failf("RangeCopy: invalid source range '{}'", s.source);
    VD_CHECK(vm.copy_areas_to_clipboard(s.source, vm.active_sheet(), *areas));
    if (s.destination) return vm.do_paste(*s.destination, false);
    return {};
}

Status exec_arm(Vm& vm, const St::ObjectRangeCopy& s) {
    auto it = vm.object_vars.find(s.name);
    if (it == vm.object_vars.end()) return failf("'{}' is Nothing — Set was never called", s.name);
    if (it->second.is_nothing()) return fail("Object variable or With block variable not set");
    if (it->second.kind() != ObjectRef::Kind::Range) return failf("Copy: '{}' is not a Range object", s.name);
    const RangeRef range = std::get<ObjectRef::Range>(it->second.value).range;
    VD_CHECK(vm.copy_areas_to_clipboard(fmt::format("<{}>", s.name), range.sheet, range.areas));
    if (s.destination) return vm.do_paste(*s.destination, false);
    return {};
}

Status exec_arm(Vm& vm, const St::RangePaste& s) {
    bool transpose = false;
    if (s.transpose) {
        const Variant t = VD_TRY(vm.eval_expr(*s.transpose));
        transpose = is_truthy(t);
    }
    return vm.do_paste(s.address, transpose);
}

Status exec_arm(Vm& vm, const St::SheetPaste& s) {
    const auto kl = VD_TRY(vm.resolve_sheet_expr(s.sheet));
    VD_CHECK(vm.check_strict_sheet_exists(kl.second, kl.first));
    VD_CHECK(ensure_target(vm, kl));
    return with_active(vm, kl.first, [&] { return vm.do_paste(s.destination, false); });
}

Status exec_arm(Vm& vm, const St::RangeClear& s) {
    const std::optional<Rect> rect = vm.resolve_range_addr(s.address);
    if (!rect) return failf("RangeClear: invalid address '{}'", s.address);
    return vm.clear_range_on_sheet(vm.active_sheet(), *rect, s.contents_only);
}

Status exec_arm(Vm& vm, const St::RangeSort& s) {
    VD_CHECK(guard_active(vm));
    const std::optional<Rect> rect = vm.resolve_range_addr(s.address);
    if (!rect) return failf("RangeSort: invalid address '{}'", s.address);
    if (!s.key_column) return failf("RangeSort: invalid key '{}'", s.key_text);
    return vm.sort_range_on_sheet(vm.active_sheet(), *rect, *s.key_column, s.descending, s.header);
}

Status exec_arm(Vm& vm, const St::RangeAutoFilter& s) {
    VD_CHECK(guard_active(vm));
    const std::optional<Rect> rect = vm.resolve_range_addr(s.address);
    if (!rect) return failf("RangeAutoFilter: invalid address '{}'", s.address);
    if (!s.field || !s.criteria1) return {};
    const uint32_t field = to_u32_clamped(VD_TRY(truncated(vm, *s.field)));
    const Variant crit = VD_TRY(vm.eval_expr(*s.criteria1));
    const std::string text = vba_text(crit);
    const uint32_t col = field == 0 ? rect->first_col : rect->first_col + (field - 1);
    const std::string key = vm.active_sheet();
    std::vector<Interval> hide;
    for (uint64_t r = uint64_t(rect->first_row) + 1; r <= rect->last_row; ++r) {
        const Variant cell = VD_TRY(vm.get_cell(uint32_t(r), col));
        if (vba_text(cell) != text) hide.push_back(Interval{uint32_t(r), uint32_t(r)});
    }
    auto& rows = vm.hidden_lines[key].rows;
    rows.insert(rows.end(), hide.begin(), hide.end());
    vm.hidden_lines[key].invalidate_index();
    return {};
}

Status exec_arm(Vm& vm, const St::RangeDelete& s) {
    VD_CHECK(guard_active(vm));
    const std::optional<Rect> rect = vm.resolve_range_addr(s.address);
    if (!rect) return failf("RangeDelete: invalid address '{}'", s.address);
    if (s.whole_lines) {
        if (s.whole_columns) return vm.delete_cols(rect->first_col, rect->last_col - rect->first_col + 1);
        return vm.delete_rows(rect->first_row, rect->last_row - rect->first_row + 1);
    }
    const bool left = s.shift && *s.shift == ast::ShiftDirection::Left;
    return shift_cells(vm, *rect, !left, false, "Range.Delete");
}

Status exec_arm(Vm& vm, const St::RangeInsert& s) {
    VD_CHECK(guard_active(vm));
    const std::optional<Rect> rect = vm.resolve_range_addr(s.address);
    if (!rect) return failf("RangeInsert: invalid address '{}'", s.address);
    if (s.whole_lines) {
        if (s.whole_columns) return vm.insert_cols(rect->first_col, rect->last_col - rect->first_col + 1);
        return vm.insert_rows(rect->first_row, rect->last_row - rect->first_row + 1);
    }
    const bool right = s.shift && *s.shift == ast::ShiftDirection::Right;
    return shift_cells(vm, *rect, !right, true, "Range.Insert");
}

Status exec_arm(Vm& vm, const St::RowsColumnsDelete& s) {
    VD_CHECK(guard_active(vm));
    const uint32_t at = to_u32_clamped(VD_TRY(truncated(vm, s.index)));
    if (at == 0) return failf("{}: index must be a positive integer, got 0", s.columns ? "Columns" : "Rows");
    return s.columns ? vm.delete_cols(at, 1) : vm.delete_rows(at, 1);
}

Status exec_arm(Vm& vm, const St::RowsColumnsInsert& s) {
    VD_CHECK(guard_active(vm));
    const uint32_t at = to_u32_clamped(VD_TRY(truncated(vm, s.index)));
    if (at == 0) return failf("{}: index must be a positive integer, got 0", s.columns ? "Columns" : "Rows");
    return s.columns ? vm.insert_cols(at, 1) : vm.insert_rows(at, 1);
}

}  // namespace vm::interp
