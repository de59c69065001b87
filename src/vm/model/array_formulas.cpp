// Legacy array formulas ({=...} over a range): one formula holds the results
// of all their cells, so an edit ends them, moves them or takes them whole,
// never part of one.
#include <fmt/format.h>

#include "formula/rewrite.h"
#include "reader/cell_refs.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/structural.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::failf;
using verdamo_types::Status;

void Vm::drop_array_formulas_in(const std::string& key, Rect area) {
    const uint32_t r0 = std::min(area.first_row, area.last_row), r1 = std::max(area.first_row, area.last_row);
    const uint32_t c0 = std::min(area.first_col, area.last_col), c1 = std::max(area.first_col, area.last_col);
    // A data table is an array formula to the application ({=TABLE(r1,r2)}).
    if (auto dt = data_tables.find(key); dt != data_tables.end()) {
        auto& tables = dt->second;
        for (auto a = tables.lower_bound({r0, 0}); a != tables.end() && a->first.first <= r1;) {
            if (a->first.second >= c0 && a->first.second <= c1) {
                journal_data_table(live_journals(), key, cell_key(a->first.first, a->first.second));
                a = tables.erase(a);
            } else {
                ++a;
            }
        }
        if (tables.empty()) data_tables.erase(dt);
    }
    auto it = array_formulas.find(key);
    if (it == array_formulas.end()) return;
    auto& anchors = it->second;
    for (auto a = anchors.lower_bound({r0, 0}); a != anchors.end() && a->first.first <= r1;) {
        if (a->first.second >= c0 && a->first.second <= c1) {
            // Undone with the write that ends it.
            journal_array(live_journals(), key, cell_key(a->first.first, a->first.second));
            a = anchors.erase(a);
        } else {
            ++a;
        }
    }
    if (anchors.empty()) array_formulas.erase(it);
}

namespace {

// The application's refusal, with what the edit would do and the array it
// would cut ("Sheet1!D1:D4").
Status part_of_array(const Vm& vm, const std::string& key, std::string_view doing, const Rect& array) {
    return failf("cannot change part of an array formula: {} would cut {}!{}", doing,
                 formula::rewrite::format_sheet_qualifier(vm.sheet_display_name(key)), reader::merge_rect_to_a1(array));
}

}  // namespace

Status Vm::check_array_formulas_kept_whole(const std::string& key, formula::rewrite::Axis axis,
                                           const formula::rewrite::StructuralEdit& edit) const {
    auto it = array_formulas.find(key);
    if (it == array_formulas.end() || edit.count == 0) return {};
    const bool rows = axis == formula::rewrite::Axis::Rows;
    const uint64_t at = edit.at, end = at + edit.count;  // end: the first line past a deletion
    uint64_t n = 0;
    for (const auto& [anchor, r] : it->second) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        const uint64_t s = rows ? r.first_row : r.first_col, e = rows ? r.last_row : r.last_col;
        // Lines inserted between two of its lines, or deleted with some of
        // its lines and not all.
        const bool cut = edit.insert ? s < at && at <= e : at <= e && s < end && (s < at || e >= end);
        if (!cut) continue;
        return part_of_array(*this, key,
                             fmt::format("{} {}", edit.insert ? "inserting" : "deleting", edited_lines(axis, edit)), r);
    }
    return {};
}

Status Vm::check_array_formulas_move(const std::string& key, const Rect& source, const Rect& dest) const {
    auto it = array_formulas.find(key);
    if (it == array_formulas.end()) return {};
    uint64_t n = 0;
    for (const auto& [anchor, r] : it->second) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        // One the block carries part of, or lands on part of.
        const bool carried_part = rects_intersect(r, source) && !rect_within(r, source);
        const bool landed_part = !rects_intersect(r, source) && rects_intersect(r, dest) && !rect_within(r, dest);
        if (carried_part || landed_part)
            return part_of_array(*this, key,
                                 fmt::format("moving {} to {}", reader::merge_rect_to_a1(source),
                                             reader::merge_rect_to_a1(dest)),
                                 r);
    }
    return {};
}

}  // namespace vm
