// Cells inserted or deleted with a shift (Delete Shift:=xlUp, Insert
// Shift:=xlToRight): a row or column edit made within a band of the other
// axis, the block's columns or rows, from the block's first line to the
// grid's edge. References, names and cell formats go through the band forms
// of the structural-edit steps, so they follow the cells exactly as a row or
// column edit moves them inside the band; what lies across the band's edge
// stays as written.
#include <algorithm>

#include <fmt/format.h>

#include "reader/cell_refs.h"
#include "types/address.h"
#include "vm/model/data_tables.h"
#include "vm/model/layout_edits.h"
#include "vm/model/line_replay.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/staged_changes.h"
#include "vm/model/structural.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::failf;
using verdamo_types::Status;

namespace {

// How the edit meets a rectangle that must move whole (a merge, an array
// formula): apart from the cells it reaches, moved or deleted whole, or cut.
enum class Meet : uint8_t { Apart, Whole, Cut };

Meet meet(const Rect& r, const Rect& reach, Axis axis, const StructuralEdit& edit) {
    if (!rects_intersect(r, reach)) return Meet::Apart;
    const bool rows = axis == Axis::Rows;
    // Across the band's edge: part of it would move without the rest.
    if ((rows ? r.first_col : r.first_row) < (rows ? reach.first_col : reach.first_row) ||
        (rows ? r.last_col : r.last_row) > (rows ? reach.last_col : reach.last_row))
        return Meet::Cut;
    const uint64_t s = rows ? r.first_row : r.first_col, e = rows ? r.last_row : r.last_col;
    const uint64_t at = edit.at, end = uint64_t(edit.at) + edit.count;  // end: the first line past the deleted ones
    if (s < at) return Meet::Cut;  // the new or deleted cells would split it
    if (!edit.insert && s < end && e >= end) return Meet::Cut;
    return Meet::Whole;
}

}  // namespace

Status Vm::shift_cells_on_sheet(const std::string& key, const Rect& block, Axis axis, bool insert) {
    using verdamo_types::MAX_COLS;
    using verdamo_types::MAX_ROWS;
    if (block.first_row == 0 || block.first_col == 0 || block.first_row > block.last_row ||
        block.first_col > block.last_col || block.last_row > MAX_ROWS || block.last_col > MAX_COLS) {
        return failf("cannot shift cells: invalid block {}:{} to {}:{}", block.first_row, block.first_col,
                     block.last_row, block.last_col);
    }
    if (!st_.cells.count(key)) return failf("Sheet '{}' not found", key);
    const bool rows = axis == Axis::Rows;
    const uint32_t limit = rows ? MAX_ROWS : MAX_COLS;
    const StructuralEdit edit{insert, rows ? block.first_row : block.first_col,
                              rows ? block.last_row - block.first_row + 1 : block.last_col - block.first_col + 1};
    const formula::rewrite::Band band{rows ? block.first_col : block.first_row, rows ? block.last_col : block.last_row,
                                      limit};
    // Every cell the edit moves or deletes.
    const Rect reach = rows ? Rect{block.first_row, block.first_col, MAX_ROWS, block.last_col}
                            : Rect{block.first_row, block.first_col, block.last_row, MAX_COLS};
    const std::string where = block.first_row == block.last_row && block.first_col == block.last_col
                                  ? verdamo_types::cell_a1(block.first_row, block.first_col)
                                  : reader::merge_rect_to_a1(block);

    // Every check runs before anything changes.
    if (auto it = tables.find(key); it != tables.end()) {
        for (const reader::TableDef& t : it->second)
            if (rects_intersect(t.ref, reach))
                return failf("cannot shift cells beside {}: table '{}' lies in the cells that would move", where,
                             table_formula_name(t));
    }
    if (auto it = merges.find(key); it != merges.end()) {
        for (const auto& m : it->second)
            if (meet(merge_rect(m), reach, axis, edit) == Meet::Cut)
                return failf("cannot shift cells beside {}: merge {} would be cut", where,
                             reader::merge_rect_to_a1(merge_rect(m)));
    }
    if (auto it = array_formulas.find(key); it != array_formulas.end()) {
        for (const auto& [anchor, r] : it->second)
            if (meet(r, reach, axis, edit) == Meet::Cut)
                return failf("cannot shift cells beside {}: the array formula over {} would be cut", where,
                             reader::merge_rect_to_a1(r));
    }
    const std::string_view toward = rows ? (insert ? "down" : "up") : (insert ? "right" : "left");
    VD_CHECK(check_spills_kept_whole(
        key, reach, fmt::format("{} {} and shifting cells {}", insert ? "inserting" : "deleting", where, toward),
        insert ? nullptr : &block));
    VD_CHECK(check_kept_odf_formulas(shift_edit(key, rows, insert, edit.at, edit.count, band.first, band.last),
                                     fmt::format("{} {} on sheet '{}' and shift cells {}", insert ? "insert" : "delete",
                                                 where, sheet_display_name(key), toward)));
    if (auto it = data_tables.find(key); it != data_tables.end()) {
        for (const auto& [anchor, t] : it->second)
            if (meet(t.ref, reach, axis, edit) == Meet::Cut)
                return failf("cannot shift cells beside {}: the data table over {} would be cut", where,
                             reader::merge_rect_to_a1(t.ref));
    }
    if (insert) {
        // Content at the grid's edge has nowhere to go. Each record is a
        // unit of the running job's work, 1,024 a tick.
        uint64_t furthest = 0, seen = 0;
        Status stopped;
        auto note = [&](uint32_t row, uint32_t col) {
            if (rect_holds(reach, row, col)) furthest = std::max<uint64_t>(furthest, rows ? row : col);
            if ((++seen & (verdamo_types::WORK_UNIT_ELEMENTS - 1)) == 0 && stopped.ok())
                stopped = verdamo_types::work_tick();
        };
        if (const CellMap* m = cells_by_key(key))
            for (const CellEntry& e : *m) {
                note(e.row(), e.col());
                if (!stopped.ok()) return stopped;
            }
        auto note_keys = [&](const auto& per_sheet) {
            if (auto it = per_sheet.find(key); it != per_sheet.end())
                for (const auto& entry : it->second) note(entry.first.first, entry.first.second);
        };
        note_keys(cell_style_ids);
        note_keys(number_formats);
        note_keys(number_format_edits);
        note_keys(cell_style_edits);
        note_keys(style_copies);
        // Merges and array formulas move whole: their far corner too, empty or not.
        if (auto it = merges.find(key); it != merges.end())
            for (const auto& m : it->second) note(merge_rect(m).last_row, merge_rect(m).last_col);
        if (auto it = array_formulas.find(key); it != array_formulas.end())
            for (const auto& [anchor, r] : it->second) note(r.last_row, r.last_col);
        if (auto it = data_tables.find(key); it != data_tables.end())
            for (const auto& [anchor, t] : it->second) note(t.ref.last_row, t.ref.last_col);
        // Conditional formats move whole too, but one reaching the edge stays there.
        if (auto it = conditional_format_ranges.find(key); it != conditional_format_ranges.end())
            for (const auto& list : it->second)
                for (const Rect& r : list) {
                    const uint32_t far_row = std::max(r.first_row, r.last_row), far_col = std::max(r.first_col, r.last_col);
                    const uint32_t near_across = rows ? std::min(r.first_col, r.last_col) : std::min(r.first_row, r.last_row);
                    const uint32_t far_across = rows ? far_col : far_row;
                    if ((rows ? far_row : far_col) < limit && near_across >= band.first && far_across <= band.last)
                        note(far_row, far_col);
                }
        VD_CHECK(stopped);
        if (furthest && furthest + edit.count > limit)
            return failf("cannot insert cells at {}: content would move past {} {}", where, rows ? "row" : "column",
                         limit);
    }

    // What the edit changes is found first: the running job's deadline may
    // stop it here, and the workbook stays as it was.
    StagedChanges changes;
    VD_CHECK(stage_references_for_structural_edit(key, axis, edit, &band, changes));
    VD_CHECK(stage_cell_formats_for_structural_edit(key, axis, edit, &band, changes));
    // Merges and array formulas inside the reach move whole, or go with the
    // deleted cells.
    auto follow = [&](const Rect& r) -> std::optional<Rect> {
        if (meet(r, reach, axis, edit) == Meet::Apart) return r;
        return map_rect(r, axis, edit);
    };
    if (auto it = merges.find(key); it != merges.end()) {
        std::vector<std::pair<CellPos, CellPos>> kept;
        for (size_t i = 0; i < it->second.size(); ++i) {
            VD_CHECK(verdamo_types::work_tick_at(i));
            if (auto r = follow(merge_rect(it->second[i])))
                kept.emplace_back(CellPos{r->first_row, r->first_col}, CellPos{r->last_row, r->last_col});
        }
        changes.replace(it->second, std::move(kept));
    }
    if (auto it = array_formulas.find(key); it != array_formulas.end()) {
        std::map<CellPos, Rect> kept;
        uint64_t i = 0;
        for (const auto& [anchor, r] : it->second) {
            VD_CHECK(verdamo_types::work_tick_at(i++));
            auto nr = follow(r);
            auto na = rect_holds(reach, anchor.first, anchor.second) ? map_cell(anchor, axis, edit) : std::optional(anchor);
            if (nr && na) kept.emplace(*na, *nr);
        }
        changes.replace(it->second, std::move(kept));
    }
    if (auto it = data_tables.find(key); it != data_tables.end())
        changes.replace(it->second, shift_data_tables(it->second, axis, edit, &reach));
    // Conditional formats over cells that move go with them (their
    // formulas too, in a saved file): a range across the band's edge stays.
    const LayoutEdit journaled = shift_edit(key, rows, insert, edit.at, edit.count, band.first, band.last);
    if (auto it = conditional_format_ranges.find(key); it != conditional_format_ranges.end()) {
        std::vector<std::vector<Rect>> blocks;
        for (const auto& list : it->second) {
            std::vector<Rect> kept;
            for (const Rect& r : list)
                if (auto m = rect_through(r, journaled, true)) kept.push_back(*m);
            if (!kept.empty()) blocks.push_back(std::move(kept));
        }
        changes.replace(it->second, std::move(blocks));
    }

    // From here on the edit finishes (it cannot fail but for the cell
    // store's own checks): the rest moves what was found into place, and
    // cells by their keys alone.
    std::optional<verdamo_types::CommitScope> finishing(std::in_place);
    VD_CHECK(drop_sheet_tiles(key));
    clear_edit_history_for_layout_edit();
    set_append_row(key, std::nullopt);
    changes.make();
    layout_edits.add(journaled);
    // What charts and pivot caches have queued follows, as the file's own do.
    LayoutEdits one;
    one.list.push_back(journaled);
    follow_queued_object_references(*this, [&](std::string_view text) { return replay_formula(text, one, ""); });
    // Comments stay where they were, a deleted cell's too: the saved file
    // keeps the loaded comments part as it was, and the model says the same.

    // Spills: one anchored in a deleted cell ends; one the reach holds whole
    // moves with its cells, and reads as it did at once; every other that
    // the reach meets gives way, its anchor moving with the cells, and is
    // placed again once the edit is done.
    std::vector<std::pair<CellKey, SpillRect>> carried;
    if (const SpillMap* sm = spills(key)) {
        for (const auto& [a, r] : *sm)
            if (spill_within(r, reach) && (insert || !rect_holds(block, key_row(a), key_col(a))))
                carried.emplace_back(a, r);
    }
    for (const auto& [a, r] : carried) set_spill(key, a, std::nullopt);
    std::vector<CellPos> cleared;
    if (!insert) VD_CHECK(touch_spills(key, block, cleared));
    VD_CHECK(touch_spills(key, reach, cleared, true));
    std::vector<std::pair<CellKey, CellKey>> anchors;  // (old, new)
    if (const SpillMap* sm = spills(key)) {
        for (const auto& [a, r] : *sm)
            if (rect_holds(reach, key_row(a), key_col(a)))
                if (auto np = map_cell({key_row(a), key_col(a)}, axis, edit)) anchors.emplace_back(a, cell_key(np->first, np->second));
    }
    for (const auto& [from, to] : anchors) set_spill(key, from, std::nullopt);
    for (const auto& [from, to] : anchors) set_spill(key, to, SpillRect{key_row(to), key_col(to), 0, 0});
    for (const auto& [from, r] : carried) {
        // Within the reach and past the deleted cells: the anchor moves, the
        // rectangle keeps its shape.
        const auto to = map_cell({key_row(from), key_col(from)}, axis, edit);
        if (!to) continue;
        set_spill(key, cell_key(to->first, to->second), SpillRect{to->first, to->second, r.rows, r.cols});
        anchors.emplace_back(from, cell_key(to->first, to->second));
    }

    // The cells: those of the reach take their new keys (or go) in one pass,
    // every other keeps its own; the reach maps into itself, so the parse
    // cache loses its entries there.
    auto sheet_cells = st_.cells.find(key);
    if (sheet_cells == st_.cells.end()) return failf("Sheet '{}' not found", key);
    {
        // History was cleared above: nothing journals these moves.
        CellMap& now = sheet_cells->second;
        std::vector<CellKey> to;
        to.reserve(now.size());
        for (const CellEntry& e : std::as_const(now)) {
            if (!rect_holds(reach, e.row(), e.col())) {
                to.push_back(e.key);
            } else if (auto np = map_cell({e.row(), e.col()}, axis, edit)) {
                to.push_back(cell_key(np->first, np->second));
            } else {
                to.push_back(CellMap::NO_KEY);
            }
        }
        now.rekey(to);
    }
    if (auto fc = st_.formulas.find(key); fc != st_.formulas.end())
        std::erase_if(fc->second, [&](const auto& e) { return rect_holds(reach, key_row(e.first), key_col(e.first)); });
    for (const auto& [from, to] : anchors) set_changed(key, to, true);
    cell_index_dirty = true;
    drop_formula_plans_for_moved_cells(*this);
    shift_object_refs(key, axis, edit, &band);
    // The edit is done; the spills it displaced, and those waiting for room
    // the cells may have made, are evaluated again, watching the deadline.
    finishing.reset();
    queue_waiting_spills(key);
    return place_waiting_spills();
}

}  // namespace vm
