// Sorting the rows of a block by up to three key columns. Formulas and
// number formats travel with their rows: a moved formula's relative row
// references follow it.
#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "reader/cell_refs.h"
#include "types/address.h"
#include "types/unicode.h"
#include "types/work_memory.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/value_rules.h"
#include "types/deadline.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::failf;

namespace {

// Merged cells among the sorted rows move with them only when all are one
// size and the rows go in blocks of their height, each block merged alike:
// otherwise a sort would cut a merge or slide a value under one. The height
// of those blocks (1 without merges), or why the sort cannot be made.
Result<uint32_t> merged_block_height(const std::vector<std::pair<CellPos, CellPos>>* merges, const Rect& range,
                                     const Rect& body) {
    std::vector<Rect> inside;
    for (const auto& m : merges ? *merges : std::vector<std::pair<CellPos, CellPos>>{}) {
        const Rect r = merge_rect(m);
        if (!rects_intersect(r, body)) continue;
        if (!rect_holds(body, r.first_row, r.first_col) || !rect_holds(body, r.last_row, r.last_col))
            return failf("cannot sort {}: the merged cells {} lie partly outside the cells it sorts",
                         reader::merge_rect_to_a1(range), reader::merge_rect_to_a1(r));
        inside.push_back(r);
    }
    if (inside.empty()) return 1u;
    const Rect& first = inside.front();
    const uint32_t h = first.last_row - first.first_row + 1, w = first.last_col - first.first_col + 1;
    auto differ = [&](const Rect& merged, const Rect& other) {
        const bool one = other.first_row == other.last_row && other.first_col == other.last_col;
        return failf("cannot sort {}: the merged cells {} and the {} {} are not the same size (a sort moves merged "
                     "cells only when all are)",
                     reader::merge_rect_to_a1(range), reader::merge_rect_to_a1(merged), one ? "cell" : "cells",
                     one ? verdamo_types::cell_a1(other.first_row, other.first_col) : reader::merge_rect_to_a1(other));
    };
    for (const Rect& r : inside)
        if (r.last_row - r.first_row + 1 != h || r.last_col - r.first_col + 1 != w) return differ(first, r);
    // Every block of h rows holds a merge over each column span any holds.
    auto corners = [](const Rect& r) { return std::make_tuple(r.first_row, r.first_col, r.last_row, r.last_col); };
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> merged;
    for (const Rect& r : inside) merged.insert(corners(r));
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const Rect& r : inside) spans.emplace_back(r.first_col, r.last_col);
    std::sort(spans.begin(), spans.end());
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    for (uint64_t top = body.first_row; top <= body.last_row; top += h) {
        for (const auto& [left, right] : spans) {
            const Rect want{uint32_t(top), left, uint32_t(std::min<uint64_t>(top + h - 1, body.last_row)), right};
            if (merged.count(corners(want))) continue;
            auto with_span = std::find_if(inside.begin(), inside.end(),
                                          [&](const Rect& r) { return r.first_col == left && r.last_col == right; });
            return differ(*with_span, want);
        }
    }
    return h;
}

// The rows a sort orders, once the tables it reaches keep their header and
// totals rows in place, as the application sorts a table: a block inside a
// table's rows sorts that table's data rows alone. A block that also holds
// rows outside a table whose header or totals row it reaches is refused
// (those rows would move into or out of the table). None when no row is left.
Result<std::optional<Rect>> table_sort_body(const std::vector<reader::TableDef>* tables, const Rect& range, Rect body) {
    if (!tables) return std::optional<Rect>(body);
    for (const reader::TableDef& t : *tables) {
        const Rect tr{std::min(t.ref.first_row, t.ref.last_row), std::min(t.ref.first_col, t.ref.last_col),
                      std::max(t.ref.first_row, t.ref.last_row), std::max(t.ref.first_col, t.ref.last_col)};
        if (!rects_intersect(tr, body)) continue;
        // Data rows first..last (signed: a table may be all header).
        const int64_t first = int64_t(tr.first_row) + t.header_row_count;
        const int64_t last = int64_t(tr.last_row) - t.totals_row_count;
        const bool holds_fixed = (t.header_row_count > 0 && int64_t(body.first_row) < first) ||
                                 (t.totals_row_count > 0 && int64_t(body.last_row) > last);
        if (!holds_fixed) continue;
        if (body.first_row < tr.first_row || body.last_row > tr.last_row) {
            const std::string& name = t.display_name.empty() ? t.name : t.display_name;
            return failf("cannot sort {}: it holds the header or totals row of table '{}' and rows outside it (a sort "
                         "keeps a table's header and totals rows in place: sort the table's rows alone)",
                         reader::merge_rect_to_a1(range), name);
        }
        const int64_t top = std::max<int64_t>(body.first_row, first), bottom = std::min<int64_t>(body.last_row, last);
        if (top > bottom) return std::optional<Rect>();
        body.first_row = uint32_t(top);
        body.last_row = uint32_t(bottom);
    }
    return std::optional<Rect>(body);
}

// Number formats go with their rows, as the values do: a date sorted to
// another row keeps showing as a date there, and the number sorted into its
// old row shows as its own row did. Each cell whose format changes takes it
// as an edit ("General" where its new row had none), so a save agrees, and
// the sort's undo step puts it back.
void move_row_formats(Vm& vm, const std::string& key, const Rect& body, const std::vector<size_t>& goes_to) {
    const std::map<CellPos, std::string>& formats = vm.number_formats[key];
    std::map<CellPos, std::string> before, after;
    for (auto it = formats.lower_bound(CellPos{body.first_row, 0});
         it != formats.end() && it->first.first <= body.last_row; ++it) {
        const auto [r, c] = it->first;
        if (c < body.first_col || c > body.last_col) continue;
        before.emplace(it->first, it->second);
        after.emplace(CellPos{uint32_t(body.first_row + goes_to[r - body.first_row]), c}, it->second);
    }
    auto apply = [&](const CellPos& p, const std::string* now, const std::string* then) {
        if (now && then && *now == *then) return;
        vm.put_cell_number_format(key, p, then ? std::optional<std::string>(*then) : std::nullopt,
                                  then ? *then : std::string("General"));
    };
    for (const auto& [p, then] : after) {
        auto was = before.find(p);
        apply(p, was == before.end() ? nullptr : &was->second, &then);
    }
    for (const auto& [p, now] : before)
        if (!after.count(p)) apply(p, &now, nullptr);
}

}  // namespace

Status Vm::sort_range_on_sheet(const std::string& key, Rect rect, uint32_t key_col, bool descending, bool header) {
    const SortKey one{key_col, descending};
    return sort_range_on_sheet(key, rect, {&one, 1}, header);
}

Status Vm::sort_range_on_sheet(const std::string& key, Rect rect, std::span<const SortKey> sort_keys, bool header) {
    const uint64_t first = uint64_t(rect.first_row) + (header ? 1 : 0);
    if (first > rect.last_row || rect.first_col > rect.last_col) return {};
    auto sheet_tables = tables.find(key);
    const std::optional<Rect> rows = VD_TRY(table_sort_body(sheet_tables == tables.end() ? nullptr : &sheet_tables->second,
                                                            rect, Rect{uint32_t(first), rect.first_col, rect.last_row,
                                                                       rect.last_col}));
    if (!rows) return {};
    const Rect body = *rows;
    if (rect_cells(body) > MAX_READ_CELLS) {
        return failf(limits::RANGE_OPERATION_CELLS.message, "sort", rect_cells(body), MAX_READ_CELLS);
    }
    const size_t height = size_t(body.last_row - body.first_row + 1);
    const size_t width = size_t(body.last_col - body.first_col + 1);
    auto sheet_merges = merges.find(key);
    const uint32_t block =
        VD_TRY(merged_block_height(sheet_merges == merges.end() ? nullptr : &sheet_merges->second, rect, body));

    // A sort moves each row on its own: a spill the rows meet, its formula
    // or its spilled cells, cannot stay whole, and the sort is refused. The
    // formulas whose results take one cell (or wait for room) move with
    // their rows, and place their results again from there at once.
    VD_CHECK(check_no_spill_in(key, body, fmt::format("sorting {}", reader::merge_rect_to_a1(rect))));
    // The rows are read and ordered before anything changes: a running
    // macro's deadline may stop the sort there, leaving the sheet as it was.
    Rows values = VD_TRY(read_rect(key, body.first_row, body.first_col, body.last_row, body.last_col));
    std::vector<CellKey> anchors;
    if (const SpillMap* sm = spills(key)) {
        for (const auto& [a, r] : *sm)
            if (rect_holds(body, key_row(a), verdamo_types::key_col(a))) anchors.push_back(a);
    }
    const CellMap* map = cells_by_key(key);
    // The order of the rows, and the rows again in that order.
    VD_CHECK(verdamo_types::work_alloc(verdamo_types::saturating_mul(height, 2 * sizeof(size_t) + sizeof(values[0]))));
    // Rows go in blocks (one row each without merged cells), each block
    // ordered by its first row's keys.
    std::vector<size_t> order(height / block);
    std::iota(order.begin(), order.end(), size_t{0});
    static const Variant EMPTY;
    // A key column left of the block counts as its first; one right of it
    // gives every row an empty key.
    std::vector<size_t> key_index;
    for (const SortKey& k : sort_keys) key_index.push_back(k.column >= rect.first_col ? size_t(k.column - rect.first_col) : 0);
    auto key_of = [&](size_t i, size_t k) -> const Variant& {
        return key_index[k] < values[i].size() ? values[i][key_index[k]] : EMPTY;
    };
    // A running macro's deadline may stop the sort before anything moves:
    // once it has passed, every comparison answers at once.
    Status stopped;
    uint64_t compared = 0;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (!stopped.ok()) return false;
        if ((++compared & (verdamo_types::WORK_UNIT_ELEMENTS - 1)) == 0) {
            stopped = verdamo_types::work_charge(1);
            if (!stopped.ok()) return false;
        }
        a *= block;
        b *= block;
        for (size_t k = 0; k < sort_keys.size(); ++k) {
            // Blank keys go last in both directions, as both reference
            // spreadsheets sort.
            const Variant &x = key_of(a, k), &y = key_of(b, k);
            const bool blank_a = x.is_empty(), blank_b = y.is_empty();
            if (blank_a || blank_b) {
                if (blank_a == blank_b) continue;
                return blank_b;
            }
            const auto o = cmp_variants(x, y);
            if (o == Ordering::Equal) continue;
            return sort_keys[k].descending ? o == Ordering::Greater : o == Ordering::Less;
        }
        return false;
    });
    if (block > 1) {
        std::vector<size_t> rows;
        rows.reserve(height);
        for (size_t b : order)
            for (size_t i = 0; i < block; ++i) rows.push_back(b * block + i);
        order = std::move(rows);
    }

    VD_CHECK(stopped);
    // The formulas of the block, by source row, before anything is written.
    std::vector<std::pair<CellPos, verdamo_types::FormulaText>> formulas_to_place;
    if (map) {
        for (size_t i = 0; i < height; ++i) {
            const uint32_t from = uint32_t(body.first_row + order[i]);
            const uint32_t to = uint32_t(body.first_row + i);
            for (size_t j = 0; j < width; ++j) {
                const CellContent* c = map->find(from, uint32_t(body.first_col + j));
                if (c && c->formula) {
                    VD_CHECK(verdamo_types::work_tick());
                    // The same formula, moved: its meaning goes with it.
                    verdamo_types::FormulaText moved = c->formula;
                    moved = formula::rewrite::copied_formula(*c->formula, int64_t(to) - int64_t(from), 0);
                    formulas_to_place.push_back({{to, uint32_t(body.first_col + j)}, std::move(moved)});
                }
            }
        }
    }
    Rows sorted;
    sorted.reserve(height);
    for (size_t i : order) sorted.push_back(std::move(values[i]));
    size_t total = 0;
    for (const auto& row : sorted) total += row.size();

    // One step from here on: undo brings back the spills that give way too.
    // A running macro's deadline may stop the rows' writing: what it wrote
    // goes back.
    return attempt_edit([&]() -> Status {
        record_edit_history();
        std::vector<CellPos> cleared;
        VD_CHECK(touch_spills(key, body, cleared, true));
        // The spills that gave way are placed again once the rows are in place.
        auto gave_way = [&] {
            mark_changed(key, cleared);
        };
        VD_CHECK(write_rect_in_step(key, body.first_row, body.first_col, sorted, total));

        for (size_t i = 0; i < height; ++i) {
            for (size_t j = 0; j < width; ++j) {
                set_formula_entry(key, cell_key(uint32_t(body.first_row + i), uint32_t(body.first_col + j)), std::nullopt);
            }
        }
        if (!formulas_to_place.empty()) {
            auto cm = VD_TRY(sheet_cells_mut(key));
            if (cm) {
                for (auto& [pos, text] : formulas_to_place) {
                    const CellContent* c = cm->find(pos.first, pos.second);
                    cm->set(pos.first, pos.second, CellContent{c ? c->value : Variant(), std::move(text)});
                }
            }
            // Formulas changed places, as in a move.
            drop_formula_plans_for_moved_cells(*this);
        }
        std::vector<size_t> goes_to(height);
        for (size_t i = 0; i < height; ++i) goes_to[order[i]] = i;
        if (auto it = number_formats.find(key); it != number_formats.end() && !it->second.empty())
            move_row_formats(*this, key, body, goes_to);
        // Every anchor leaves its row before any takes its new one.
        for (CellKey a : anchors) set_spill(key, a, std::nullopt);
        for (CellKey a : anchors) {
            const uint32_t r = uint32_t(body.first_row + goes_to[key_row(a) - body.first_row]), c = verdamo_types::key_col(a);
            set_spill(key, cell_key(r, c), SpillRect{r, c, 0, 0});
            set_changed(key, cell_key(r, c), true);
        }
        gave_way();
        VD_CHECK(follow_table_headers(key, body));
        // The formulas that moved with their rows, and those waiting for room
        // the rows may have made, are evaluated again: in the sort's step.
        queue_waiting_spills(key);
        return place_waiting_spills();
    });
}

}  // namespace vm
