// Tables, autofilters and data validations under row and column edits.
#include <algorithm>

#include "vm/model/structural.h"

namespace vm {

using reader::FilterColumn;
using reader::TableEditOp;

namespace {

// Column edits move filter columns: an absolute column is its offset plus the
// filter range's left column. Returns false when a column was dropped.
bool renumber_filter_columns(std::vector<FilterColumn>& cols, uint32_t old_left, uint32_t new_left, Axis axis,
                             const StructuralEdit& edit) {
    if (axis != Axis::Columns) return true;
    bool none_dropped = true;
    std::vector<FilterColumn> out;
    out.reserve(cols.size());
    for (FilterColumn& c : cols) {
        auto mapped = map_line(static_cast<uint32_t>(uint64_t(c.col_id) + old_left), edit);
        if (!mapped) {
            none_dropped = false;
            continue;
        }
        const uint32_t id = *mapped - new_left;
        if (id != c.col_id) {
            c.col_id = id;
            c.col_id_changed = true;
        }
        out.push_back(std::move(c));
    }
    cols = std::move(out);
    return none_dropped;
}

uint32_t left_col(const Rect& r) { return std::min(r.first_col, r.last_col); }

}  // namespace

void shift_tables(std::vector<reader::TableDef>& tables, Axis axis, const StructuralEdit& edit) {
    std::vector<reader::TableDef> out;
    out.reserve(tables.size());
    for (reader::TableDef& t : tables) {
        auto ref = map_rect(t.ref, axis, edit);
        if (!ref) continue;
        t.ref = *ref;
        std::vector<uint32_t> old_ids;
        for (const FilterColumn& c : t.autofilter_columns) old_ids.push_back(c.col_id);
        std::optional<Rect> af = t.auto_filter_ref ? map_rect(*t.auto_filter_ref, axis, edit) : std::nullopt;
        if (!af) {
            t.auto_filter_ref.reset();
            t.autofilter_columns.clear();
        } else {
            renumber_filter_columns(t.autofilter_columns, left_col(*t.auto_filter_ref), left_col(*af), axis, edit);
            t.auto_filter_ref = af;
        }
        t.pending_edits.push_back(TableEditOp{TableEditOp::SetRef{t.ref}});
        if (af) t.pending_edits.push_back(TableEditOp{TableEditOp::SetAutoFilterRef{*af}});
        for (uint32_t id : old_ids) {
            const bool kept = std::any_of(t.autofilter_columns.begin(), t.autofilter_columns.end(),
                                          [&](const FilterColumn& c) { return c.col_id == id; });
            if (!kept) t.pending_edits.push_back(TableEditOp{TableEditOp::ClearFilterColumn{id}});
        }
        for (const FilterColumn& c : t.autofilter_columns) {
            if (c.col_id_changed) {
                t.pending_edits.push_back(TableEditOp{TableEditOp::SetFilterColumn{c.col_id, c.criteria}});
            }
        }
        out.push_back(std::move(t));
    }
    tables = std::move(out);
}

bool shift_sheet_autofilter(reader::AutoFilterDef& af, Axis axis, const StructuralEdit& edit, bool& edited) {
    auto ref = map_rect(af.ref, axis, edit);
    if (!ref) {
        edited = true;
        return false;
    }
    const bool none_dropped = renumber_filter_columns(af.columns, left_col(af.ref), left_col(*ref), axis, edit);
    const bool any_marked = std::any_of(af.columns.begin(), af.columns.end(),
                                        [](const FilterColumn& c) { return c.col_id_changed; });
    edited = !none_dropped || any_marked || !(*ref == af.ref);
    af.ref = *ref;
    return true;
}

bool shift_validations(std::vector<reader::DataValidationRule>& rules, Axis axis, const StructuralEdit& edit) {
    bool edited = false;
    std::vector<reader::DataValidationRule> out;
    out.reserve(rules.size());
    for (reader::DataValidationRule& rule : rules) {
        std::vector<Rect> sqref;
        for (const Rect& r : rule.sqref) {
            if (auto m = map_rect(r, axis, edit)) sqref.push_back(*m);
        }
        if (sqref.empty()) {
            edited = true;
            continue;
        }
        if (sqref != rule.sqref) {
            rule.sqref = std::move(sqref);
            rule.sqref_changed = true;
            edited = true;
        }
        out.push_back(std::move(rule));
    }
    rules = std::move(out);
    return edited;
}

}  // namespace vm
