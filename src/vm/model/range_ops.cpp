// Moving, clearing and copying a block of cells, and merged ranges.
#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "reader/cell_refs.h"
#include "types/unicode.h"
#include "types/work_memory.h"
#include "vm/model/data_tables.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/staged_changes.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Moves the entries of a cell-keyed map that lie in `src` by the offsets; the
// moved entries are written last, so they replace what sits at their targets,
// and the cells `covered` (where moved cells land) lose theirs first.
template <typename V>
void move_cell_entries(std::map<CellPos, V>& m, const Rect& src, int64_t dr, int64_t dc,
                       const std::vector<CellPos>& covered) {
    std::vector<std::pair<CellPos, V>> moved;
    auto it = m.lower_bound(CellPos{src.first_row, src.first_col});
    while (it != m.end() && it->first.first <= src.last_row) {
        if (it->first.second >= src.first_col && it->first.second <= src.last_col) {
            moved.emplace_back(it->first, std::move(it->second));
            it = m.erase(it);
        } else {
            ++it;
        }
    }
    for (const CellPos& p : covered) m.erase(p);
    for (auto& [pos, v] : moved) {
        m[CellPos{uint32_t(pos.first + dr), uint32_t(pos.second + dc)}] = std::move(v);
    }
}

CellPos shifted(CellPos p, int64_t dr, int64_t dc) { return {uint32_t(p.first + dr), uint32_t(p.second + dc)}; }

}  // namespace

// The application's refusal of an edit that would change part of a merged
// cell: the block cuts the merge where it lands, or puts a value in a cell it
// covers (only its top-left cell shows one). A merge the block lands on whole
// stays, taking a value in its top-left cell.
Status Vm::check_merges_at_destination(const std::string& key, const Rect& src, const Rect& dst,
                                       const std::vector<std::pair<CellPos, CellPos>>& staying) const {
    const CellMap* map = cells_by_key(key);
    if (!map) return {};
    auto refuse = [&](std::string_view what) {
        return failf("cannot change part of a merged cell: moving {} to {} would {}", reader::merge_rect_to_a1(src),
                     reader::merge_rect_to_a1(dst), what);
    };
    auto named = [&](const Rect& m) {
        return fmt::format("{}!{}", formula::rewrite::format_sheet_qualifier(sheet_display_name(key)),
                           reader::merge_rect_to_a1(m));
    };
    auto has_value = [&](uint64_t row, uint64_t col) {
        const CellContent* c = map->find(uint32_t(row - dst.first_row + src.first_row),
                                         uint32_t(col - dst.first_col + src.first_col));
        return c && (!c->value.is_empty() || c->formula);
    };
    uint64_t walked = 0;
    for (const auto& m : staying) {
        VD_CHECK(verdamo_types::work_tick_at(walked++));
        const Rect mr = merge_rect(m);
        if (!rects_intersect(mr, dst)) continue;
        if (!rect_within(mr, dst)) return refuse(fmt::format("cut {}", named(mr)));
        // Its cells, or the block's stored cells, whichever are fewer.
        std::optional<CellPos> under;
        if (rect_cells(mr) <= map->size()) {
            for (uint64_t r = mr.first_row; r <= mr.last_row && !under; ++r)
                for (uint64_t c = mr.first_col; c <= mr.last_col && !under; ++c) {
                    VD_CHECK(verdamo_types::work_tick_at(walked++));
                    if ((r != mr.first_row || c != mr.first_col) && has_value(r, c)) under = CellPos{uint32_t(r), uint32_t(c)};
                }
        } else {
            for (const CellEntry& e : *map) {
                VD_CHECK(verdamo_types::work_tick_at(walked++));
                if (!rect_holds(src, e.row(), e.col()) || (e.cell.value.is_empty() && !e.cell.formula)) continue;
                const uint64_t r = uint64_t(e.row()) - src.first_row + dst.first_row;
                const uint64_t c = uint64_t(e.col()) - src.first_col + dst.first_col;
                if (rect_holds(mr, uint32_t(r), uint32_t(c)) && (r != mr.first_row || c != mr.first_col)) {
                    const CellPos at{uint32_t(r), uint32_t(c)};
                    if (!under || at < *under) under = at;
                }
            }
        }
        if (under)
            return refuse(fmt::format("put a value in {}, a cell {} covers",
                                      verdamo_types::cell_a1(under->first, under->second), named(mr)));
    }
    return {};
}

Status Vm::move_range_on_sheet(const std::string& key, Rect src, uint32_t dest_row, uint32_t dest_col,
                               bool own_table_rows) {
    if (dest_row == src.first_row && dest_col == src.first_col) return {};
    set_append_row(key, std::nullopt);
    const CellMap* map = cells_by_key(key);
    if (!map) return failf("Sheet '{}' not found", key);
    const int64_t dr = int64_t(dest_row) - src.first_row;
    const int64_t dc = int64_t(dest_col) - src.first_col;
    // Callers check the destination; a block pushed off the grid would wrap.
    const int64_t end_row = int64_t(src.last_row) + dr, end_col = int64_t(src.last_col) + dc;
    if (dest_row == 0 || dest_col == 0) return fail("cell coordinates are 1-based and must be positive");
    if (end_row > verdamo_types::MAX_ROWS || end_col > verdamo_types::MAX_COLS) {
        return failf("range exceeds sheet bounds (max row {}, max col {}), got row {}, col {}",
                     verdamo_types::MAX_ROWS, verdamo_types::MAX_COLS, end_row, end_col);
    }

    // Every check runs before anything changes: references first, then merges.
    // The running job (a deadline, an interrupt) may stop the move anywhere
    // before it changes anything.
    uint64_t walked = 0;
    StagedChanges references;
    VD_CHECK(stage_references_for_move(key, src, dr, dc, own_table_rows, references));

    using Merge = std::pair<CellPos, CellPos>;
    std::vector<Merge> staying, moved;
    auto mit = merges.find(key);
    if (mit != merges.end()) {
        // The block takes a merge whole or leaves it: one it holds part of
        // (a corner, or cells inside it) cannot move.
        for (const Merge& m : mit->second) {
            const Rect mr = merge_rect(m);
            const bool whole = rect_within(mr, src);
            if (!whole && rects_intersect(mr, src)) {
                return failf(
                    "cannot move: merge {} partially overlaps the moved area, and real Excel's behavior for this "
                    "shape is unconfirmed -- move rejected rather than guessed at",
                    reader::merge_rect_to_a1(mr));
            }
            if (whole) {
                moved.push_back({shifted(m.first, dr, dc), shifted(m.second, dr, dc)});
            } else {
                staying.push_back(m);
            }
        }
        for (const Merge& m : moved) {
            for (const Merge& s : staying) {
                if (rects_intersect(merge_rect(m), merge_rect(s))) {
                    return failf("cannot move: relocating merge {} would overlap an existing merge",
                                 reader::merge_rect_to_a1(merge_rect(m)));
                }
            }
        }
    }

    if (auto it = data_tables.find(key); it != data_tables.end()) {
        if (const reader::DataTableDef* t = data_table_cut_by(it->second, src))
            return failf("cannot move: data table {} partially overlaps the moved area",
                         reader::merge_rect_to_a1(t->ref));
        if (auto both = data_table_overlap_after_move(it->second, src, dr, dc))
            return failf("cannot move: relocating data table {} would overlap data table {}",
                         reader::merge_rect_to_a1(both->first), reader::merge_rect_to_a1(both->second));
    }
    const Rect dst{dest_row, dest_col, uint32_t(end_row), uint32_t(end_col)};
    VD_CHECK(check_array_formulas_move(key, src, dst));
    VD_CHECK(check_spills_kept_whole(
        key, src, fmt::format("moving {} to {}", reader::merge_rect_to_a1(src), reader::merge_rect_to_a1(dst))));
    VD_CHECK(check_kept_odf_formulas(block_move_edit(key, src, dr, dc),
                                     fmt::format("move {} to {} on sheet '{}'", reader::merge_rect_to_a1(src),
                                                 reader::merge_rect_to_a1(dst), sheet_display_name(key))));
    VD_CHECK(check_merges_at_destination(key, src, dst, staying));

    // The cells the block holds, found before anything changes.
    std::vector<CellKey> block_keys;
    if (rect_cells(src) <= map->size()) {
        for (uint64_t r = src.first_row; r <= src.last_row; ++r) {
            for (uint64_t c = src.first_col; c <= src.last_col; ++c) {
                VD_CHECK(verdamo_types::work_tick_at(walked++));
                if (map->find(uint32_t(r), uint32_t(c))) block_keys.push_back(cell_key(uint32_t(r), uint32_t(c)));
            }
        }
    } else {
        for (const CellEntry& e : *map) {
            VD_CHECK(verdamo_types::work_tick_at(walked++));
            if (rect_holds(src, e.row(), e.col())) block_keys.push_back(e.key);
        }
    }

    // The job is asked once more, now: from here on the move cannot fail,
    // and finishes. Positions change under the history and the formula
    // bookkeeping, so neither may survive it.
    VD_CHECK(verdamo_types::work_check());
    std::optional<verdamo_types::CommitScope> finishing(std::in_place);
    clear_edit_history_for_layout_edit();
    VD_CHECK(drop_sheet_tiles(key));

    // Spills: one the block holds whole moves with it, its cells and its
    // rectangle, so it reads as it did at once; a formula moved without its
    // spilled cells takes its spill along, and spills whose cells the block
    // leaves or lands on give way: each is placed again once the cells are
    // in place.
    std::vector<CellKey> moved_anchors;
    std::vector<std::pair<CellKey, SpillRect>> carried;
    if (const SpillMap* sm = spills(key)) {
        for (const auto& [a, r] : *sm) {
            if (!rect_holds(src, key_row(a), key_col(a))) continue;
            if (spill_within(r, src)) {
                carried.emplace_back(a, r);
            } else {
                moved_anchors.push_back(a);
            }
        }
    }
    // Out of the way of the block's own edits, back at their new places below.
    for (const auto& [a, r] : carried) set_spill(key, a, std::nullopt);
    std::vector<CellPos> cleared;
    VD_CHECK(touch_spills(key, src, cleared));
    VD_CHECK(touch_spills(key, dst, cleared, true));

    auto cm = VD_TRY(sheet_cells_mut(key));
    if (!cm) return failf("Sheet '{}' not found", key);

    // Texts change where they stand, before the cells move.
    references.make();
    layout_edits.add(block_move_edit(key, src, dr, dc));

    if (mit != merges.end()) {
        staying.insert(staying.end(), moved.begin(), moved.end());
        mit->second = std::move(staying);
    }
    if (auto it = data_tables.find(key); it != data_tables.end()) {
        it->second = move_data_tables(it->second, src, dr, dc);
        if (it->second.empty()) data_tables.erase(it);
    }
    // Array formulas the block carries move with it; one it lands on is
    // replaced whole, its cells with it.
    std::vector<Rect> replaced;
    if (auto it = array_formulas.find(key); it != array_formulas.end()) {
        std::map<CellPos, Rect> kept, moved;
        for (const auto& [anchor, r] : it->second) {
            if (rect_within(r, src)) {
                const CellPos a = shifted({r.first_row, r.first_col}, dr, dc), b = shifted({r.last_row, r.last_col}, dr, dc);
                moved.emplace(shifted(anchor, dr, dc), Rect{a.first, a.second, b.first, b.second});
            } else if (rect_within(r, dst)) {
                replaced.push_back(r);
            } else {
                kept.emplace(anchor, r);
            }
        }
        kept.merge(moved);
        if (kept.empty()) {
            array_formulas.erase(it);
        } else {
            it->second = std::move(kept);
        }
    }

    // Spilled cells that gave way above are no longer there to move.
    std::erase_if(block_keys, [&](CellKey k) { return !cm->map().find_key(k); });
    // Formats move with the block: a cell moved onto another takes its own
    // (none, when it has none), never the one it lands on; a destination
    // cell where the block holds nothing keeps its own, as its content does.
    std::vector<CellPos> covered;
    covered.reserve(block_keys.size());
    for (CellKey k : block_keys) covered.push_back(shifted({key_row(k), key_col(k)}, dr, dc));
    if (auto it = cell_style_ids.find(key); it != cell_style_ids.end())
        move_cell_entries(it->second, src, dr, dc, covered);
    if (auto it = number_formats.find(key); it != number_formats.end())
        move_cell_entries(it->second, src, dr, dc, covered);
    if (auto it = number_format_edits.find(key); it != number_format_edits.end())
        move_cell_entries(it->second, src, dr, dc, covered);
    if (auto it = cell_style_edits.find(key); it != cell_style_edits.end())
        move_cell_entries(it->second, src, dr, dc, covered);
    // So do the formulas a loaded OpenDocument file keeps as its text.
    if (auto it = odf_formulas.find(key); it != odf_formulas.end()) move_cell_entries(it->second, src, dr, dc, covered);
    if (auto it = odf_absolute_sheets.find(key); it != odf_absolute_sheets.end())
        move_cell_entries(it->second, src, dr, dc, covered);
    if (auto it = style_copies.find(key); it != style_copies.end()) {
        // Sources follow the block; an entry whose destination moves wins over
        // one already at its new cell, as for the other maps.
        for (auto& [dst, from] : it->second) {
            if (rect_holds(src, from.first, from.second)) from = shifted(from, dr, dc);
        }
        move_cell_entries(it->second, src, dr, dc, covered);
    }

    // Cells: take the whole block out first, so overlapping source and
    // destination need no particular order.
    // An array formula the block lands on goes with all its cells, those the
    // block's empty cells land on included; the block's own cells move below.
    for (const Rect& r : replaced) {
        std::vector<CellKey> gone;
        if (rect_cells(r) <= cm->map().size()) {
            for (uint64_t row = r.first_row; row <= r.last_row; ++row)
                for (uint64_t col = r.first_col; col <= r.last_col; ++col)
                    if (!rect_holds(src, uint32_t(row), uint32_t(col)) && cm->find(uint32_t(row), uint32_t(col)))
                        gone.push_back(cell_key(uint32_t(row), uint32_t(col)));
        } else {
            for (const CellEntry& e : cm->map())
                if (rect_holds(r, e.row(), e.col()) && !rect_holds(src, e.row(), e.col())) gone.push_back(e.key);
        }
        for (CellKey k : gone) {
            cm->take(key_row(k), key_col(k));
            set_formula_entry(key, k, std::nullopt);
            set_changed(key, k, true);
        }
    }
    auto moved_key = [&](CellKey k) { return cell_key(uint32_t(key_row(k) + dr), uint32_t(key_col(k) + dc)); };
    std::vector<CellKey> landed;
    landed.reserve(block_keys.size());
    for (CellKey k : block_keys) landed.push_back(moved_key(k));
    // A block of a good share of the sheet moves in one pass over its
    // entries (nothing journals them: the history went above), and the
    // sheet's parse cache goes, as a row edit drops it.
    CellMap* whole = block_keys.size() * 4 >= cm->map().size() ? cm->unjournaled() : nullptr;
    if (whole) {
        // A cell the block lands on goes; one its empty cells would land on
        // stays, as it does when the cells move one by one.
        std::vector<CellKey> covered = landed;
        std::sort(covered.begin(), covered.end());
        std::vector<CellKey> to(whole->size());
        for (size_t i = 0; i < to.size(); ++i) {
            const CellKey k = std::as_const(*whole).entry(i).key;
            const uint32_t r = key_row(k), c = key_col(k);
            to[i] = rect_holds(src, r, c)                                   ? moved_key(k)
                    : std::binary_search(covered.begin(), covered.end(), k) ? CellMap::NO_KEY
                                                                            : k;
        }
        // Spilled cells that gave way are gone from the block already.
        whole->rekey(to);
        st_.formulas.erase(key);
    } else {
        std::vector<CellContent> block_cells;
        block_cells.reserve(block_keys.size());
        for (CellKey k : block_keys) {
            block_cells.push_back(cm->take(key_row(k), key_col(k)).value_or(CellContent{}));
            set_formula_entry(key, k, std::nullopt);
        }
        for (size_t i = 0; i < block_keys.size(); ++i) {
            set_formula_entry(key, landed[i], std::nullopt);
            cm->set(key_row(landed[i]), key_col(landed[i]), std::move(block_cells[i]));
        }
    }
    // An anchor the block landed on is gone; the moved ones anchor anew.
    std::sort(landed.begin(), landed.end());
    if (const SpillMap* sm = spills(key)) {
        std::vector<CellKey> gone;
        for (const auto& [a, r] : *sm)
            if (std::binary_search(landed.begin(), landed.end(), a)) gone.push_back(a);
        for (CellKey a : gone) set_spill(key, a, std::nullopt);
    }
    for (CellKey a : moved_anchors) {
        const uint32_t r = uint32_t(key_row(a) + dr), c = uint32_t(key_col(a) + dc);
        set_spill(key, cell_key(r, c), SpillRect{r, c, 0, 0});
        set_changed(key, cell_key(r, c), true);
    }
    std::vector<CellKey> placed;
    for (const auto& [a, s] : carried) {
        const uint32_t r = uint32_t(key_row(a) + dr), c = uint32_t(key_col(a) + dc);
        set_spill(key, cell_key(r, c), SpillRect{r, c, s.rows, s.cols});
        set_changed(key, cell_key(r, c), true);
        placed.push_back(cell_key(r, c));
    }
    mark_changed(key, cleared);
    drop_formula_plans_for_moved_cells(*this);
    // A spill carried onto a table's cells gives way to it.
    if (!placed.empty()) VD_CHECK(keep_spills_out_of_tables(key, nullptr, &placed));
    // A header cell the block left or landed on names its column anew.
    VD_CHECK(follow_table_headers(key, src));
    VD_CHECK(follow_table_headers(key, dst));
    // The move is done; the spills it displaced, and those waiting for room
    // the block may have made, are evaluated again, watching the deadline.
    finishing.reset();
    queue_waiting_spills(key);
    return place_waiting_spills();
}

Status Vm::clear_range_on_sheet(const std::string& key, Rect rect, bool contents_only) {
    return clear_areas_on_sheet(key, std::span<const Rect>(&rect, 1), contents_only);
}

Status Vm::clear_areas_on_sheet(const std::string& key, std::span<const Rect> areas, bool contents_only) {
    if (areas.empty()) return {};
    VD_CHECK(check_sheet_not_protected(key, key));
    // A running macro's deadline may stop the clearing between two cells:
    // what it cleared comes back; formats and the change event wait for a
    // clearing that finishes.
    auto cells = [&](const Rect& rect) -> Status {
        return attempt_edit([&]() -> Status {
            record_edit_history();

            // Spills anchored in the block, row by row.
            std::vector<CellPos> cleared;
            VD_CHECK(touch_spills(key, rect, cleared));
            // The cells emptied may be the room a waiting spill wants.
            queue_spills_freed_by(key, rect);
            drop_formula_plan(key);
            drop_array_formulas_in(key, rect);
            auto cit = all_cells().find(key);
            if (cit == all_cells().end()) return failf("Sheet '{}' not found", key);

            // Walk the block, or, when it is larger than what the sheet stores, only
            // the stored cells and formula records inside it.
            std::vector<CellKey> victims;
            const CellMap& map = cit->second;
            const FormulaCache* fc = formulas(key);
            const uint64_t stored = map.size() + (fc ? fc->size() : 0);
            // The walk is weighed too: a whole column walks every stored cell.
            uint64_t walked = 0;
            if (rect_cells(rect) <= std::max<uint64_t>(stored, 4096)) {
                for (uint64_t r = rect.first_row; r <= rect.last_row && rect.first_col <= rect.last_col; ++r) {
                    for (uint64_t c = rect.first_col; c <= rect.last_col; ++c) {
                        VD_CHECK(verdamo_types::work_tick_at(walked++));
                        victims.push_back(cell_key(uint32_t(r), uint32_t(c)));
                    }
                }
            } else {
                for (const CellEntry& e : map) {
                    VD_CHECK(verdamo_types::work_tick_at(walked++));
                    if (rect_holds(rect, e.row(), e.col())) victims.push_back(e.key);
                }
                if (fc) {
                    for (const auto& [k, _] : *fc) {
                        VD_CHECK(verdamo_types::work_tick_at(walked++));
                        if (rect_holds(rect, key_row(k), key_col(k)) && !map.find_key(k)) victims.push_back(k);
                    }
                }
                std::sort(victims.begin(), victims.end());
            }
            auto cm = VD_TRY(sheet_cells_mut(key));
            if (!cm) return failf("Sheet '{}' not found", key);
            Status stopped;
            for (size_t i = 0; i < victims.size(); ++i) {
                stopped = verdamo_types::work_tick_slow_at(i);
                if (!stopped.ok()) break;
                const CellKey k = victims[i];
                cm->erase(key_row(k), key_col(k));
                set_formula_entry(key, k, std::nullopt);
                set_changed(key, k, true);
            }
            mark_changed(key, cleared);
            VD_CHECK(drop_sheet_tiles(key));
            cell_index_dirty = true;
            set_formulas_changed(true);
            VD_CHECK(follow_table_headers(key, rect));
            VD_CHECK(stopped);
            // A spill the block held some cells of spills again, whole; one
            // the block stood in the way of spills.
            return place_waiting_spills();
        });
    };
    auto finish = [&](const Rect& rect) -> Status {
        if (auto it = odf_formulas.find(key); it != odf_formulas.end()) erase_cells_in(it->second, rect);
        if (auto it = odf_absolute_sheets.find(key); it != odf_absolute_sheets.end()) erase_cells_in(it->second, rect);
        if (!contents_only) {
            // Formats go in the clearing's undo step, as its values do.
            std::set<CellPos> formatted;
            for (const auto* maps : {&number_formats, &number_format_edits})
                if (auto it = maps->find(key); it != maps->end())
                    for (auto f = it->second.lower_bound(CellPos{rect.first_row, rect.first_col});
                         f != it->second.end() && f->first.first <= rect.last_row; ++f)
                        if (rect_holds(rect, f->first.first, f->first.second)) formatted.insert(f->first);
            for (const CellPos& p : formatted) put_cell_number_format(key, p, std::nullopt, std::nullopt);
            if (auto it = cell_style_edits.find(key); it != cell_style_edits.end()) erase_cells_in(it->second, rect);
            if (auto it = style_copies.find(key); it != style_copies.end()) erase_cells_in(it->second, rect);
            if (auto it = comment_cells.find(key); it != comment_cells.end()) {
                auto& s = it->second;
                for (auto c = s.lower_bound(CellPos{rect.first_row, rect.first_col});
                     c != s.end() && c->first <= rect.last_row;) {
                    c = rect_holds(rect, c->first, c->second) ? s.erase(c) : std::next(c);
                }
            }
        }
        return dispatch_worksheet_change_after_range_write(key, rect);
    };
    return edit_areas(key, areas, cells, finish);
}

Status Vm::copy_areas_to_clipboard(std::string source_address, const std::string& key,
                                   const std::vector<Rect>& areas) {
    if (areas.empty()) return fail("copy needs at least one area");
    uint64_t total = 0;
    for (const Rect& a : areas) total += rect_cells(a);
    if (total > MAX_READ_CELLS) {
        return failf(limits::RANGE_OPERATION_CELLS.message, "copy", total, MAX_READ_CELLS);
    }
    // The values it keeps (twice for one area: as the area's and as the
    // clipboard's), asked of a running macro's memory budget first.
    VD_CHECK(verdamo_types::work_alloc(verdamo_types::saturating_mul(total, sizeof(Variant) * (areas.size() == 1 ? 2 : 1))));
    const CellMap* map = cells_by_key(key);
    // A running macro's deadline may stop the copy: the clipboard then stays
    // as it was.
    Status stopped;
    uint64_t read = 0;
    auto grid = [&](const Rect& a) {
        ValueGrid g;
        if (a.first_row > a.last_row) return g;
        g.reserve(size_t(a.last_row) - a.first_row + 1);
        for (uint64_t r = a.first_row; stopped.ok() && r <= a.last_row; ++r) {
            auto& row = g.emplace_back();
            for (uint64_t c = a.first_col; c <= a.last_col; ++c) {
                const CellContent* cell = map ? map->find(uint32_t(r), uint32_t(c)) : nullptr;
                row.push_back(cell ? cell->value : Variant());
            }
            read += row.size();
            if (read >= verdamo_types::WORK_UNIT_ELEMENTS) {
                stopped = verdamo_types::work_charge_elements(read);
                read = 0;
            }
        }
        return g;
    };
    ClipboardState cb;
    cb.source_address = std::move(source_address);
    cb.source_sheet = key;
    for (const Rect& a : areas) {
        cb.area_values.push_back(grid(a));
        VD_CHECK(stopped);
    }
    if (map) {
        uint64_t looked = 0;
        for (size_t k = 0; k < areas.size(); ++k) {
            const Rect& a = areas[k];
            for (uint64_t r = a.first_row; r <= a.last_row; ++r) {
                for (uint64_t c = a.first_col; c <= a.last_col; ++c) {
                    VD_CHECK(verdamo_types::work_tick_at(looked++));
                    const CellContent* cell = map->find(uint32_t(r), uint32_t(c));
                    if (cell && cell->formula) {
                        cb.formulas.push_back({k, uint32_t(r - a.first_row), uint32_t(c - a.first_col), *cell->formula,
                                               cell->formula.dynamic()});
                    }
                }
            }
        }
    }
    // A spill the area holds the formula of: its other cells are the
    // formula's, not values of their own.
    if (const SpillMap* sm = spills(key)) {
        uint64_t marked = 0;
        for (const Rect& a : areas) {
            std::vector<bool>& marks = cb.area_spilled.emplace_back();
            for (const auto& [anchor, s] : *sm) {
                if (s.rows * s.cols < 2 || !rect_holds(a, key_row(anchor), key_col(anchor))) continue;
                const uint64_t width = uint64_t(a.last_col) - a.first_col + 1;
                if (marks.empty()) marks.assign(size_t(rect_cells(a)), false);
                const uint64_t last_row = std::min<uint64_t>(uint64_t(s.top) + s.rows - 1, a.last_row);
                const uint64_t last_col = std::min<uint64_t>(uint64_t(s.left) + s.cols - 1, a.last_col);
                for (uint64_t r = s.top; r <= last_row; ++r) {
                    for (uint64_t c = s.left; c <= last_col; ++c) {
                        VD_CHECK(verdamo_types::work_tick_at(marked++));
                        const CellContent* cell = map ? map->find(uint32_t(r), uint32_t(c)) : nullptr;
                        if (cell_key(uint32_t(r), uint32_t(c)) == anchor || (cell && cell->formula)) continue;
                        marks[size_t((r - a.first_row) * width + (c - a.first_col))] = true;
                    }
                }
            }
        }
    }
    // A paste brings its source's number formats along.
    if (auto formats = number_formats.find(key); formats != number_formats.end()) {
        for (const Rect& a : areas) {
            auto& out = cb.area_formats.emplace_back();
            for (auto it = formats->second.lower_bound(CellPos{a.first_row, a.first_col});
                 it != formats->second.end() && it->first.first <= a.last_row; ++it) {
                if (rect_holds(a, it->first.first, it->first.second))
                    out.emplace(std::make_pair(it->first.first - a.first_row, it->first.second - a.first_col), it->second);
            }
        }
    }
    if (areas.size() == 1) cb.values = cb.area_values.front();
    cb.areas = areas;
    cb.copy_span = current_span;
    const Rect& f = areas.front();
    auto span = [](uint32_t a, uint32_t b) { return a > b ? 0u : b - a + 1; };
    cb.first_area_size = {span(f.first_row, f.last_row), span(f.first_col, f.last_col)};
    clipboard = std::move(cb);
    return {};
}

Status Vm::merge_cells(const std::string& key, Rect rect) {
    if (rect.first_row == rect.last_row && rect.first_col == rect.last_col) {
        return fail("a merge must span at least 2 cells");
    }
    if (auto it = merges.find(key); it != merges.end()) {
        for (const auto& m : it->second) {
            if (rects_intersect(rect, merge_rect(m))) {
                return failf("merge {} would overlap an existing merge {}", reader::merge_rect_to_a1(rect),
                             reader::merge_rect_to_a1(merge_rect(m)));
            }
        }
    }
    clear_edit_history_for_layout_edit();
    merges[key].push_back({{rect.first_row, rect.first_col}, {rect.last_row, rect.last_col}});
    // A spill has no room in merged cells: it shows #SPILL!.
    std::vector<CellPos> cleared;
    VD_CHECK(touch_spills(key, rect, cleared, true));
    mark_changed(key, cleared);
    return place_waiting_spills();
}

Status Vm::unmerge_cells(const std::string& key, Rect rect) {
    auto it = merges.find(key);
    const std::pair<CellPos, CellPos> target{{rect.first_row, rect.first_col}, {rect.last_row, rect.last_col}};
    if (it == merges.end() || std::find(it->second.begin(), it->second.end(), target) == it->second.end()) {
        return failf("no merge found at {} on sheet '{}'", reader::merge_rect_to_a1(rect), key);
    }
    clear_edit_history_for_layout_edit();
    std::erase(it->second, target);
    // A spill the merge stood in the way of spills.
    queue_spills_freed_by(key, rect);
    return place_waiting_spills();
}

}  // namespace vm
