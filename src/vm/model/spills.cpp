// Array formula results in the grid: a dynamic-array formula spills its
// result over the cells right of and below its anchor, a legacy array
// formula fills the range it was entered over. The spilled cells hold plain
// values; the sheet's spill map records each anchor's rectangle, so a write
// into the rectangle, a save and a later evaluation know whose cells they are.
#include <algorithm>

#include "formula/eval/tail.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/workbook/cell_value.h"
#include "reader/cell_refs.h"
#include "types/address.h"
#include "types/limits.h"
#include "types/work_memory.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::ExcelError;
using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

namespace {

struct Extent {
    uint64_t rows = 1, cols = 1;
};

// An array with a tail (formula/eval/tail.h) has the extent of its shape;
// its elements are read in place, never all written out.
Extent extent_of(const Variant& v) {
    if (!v.is_array()) return {};
    const verdamo_types::Array& a = v.as_array();
    const uint64_t n = formula::eval::element_total(a);
    if (n == 0) return {};
    const uint64_t rows = a.rows && a.rows * a.cols == n ? a.rows : 1;
    return {rows, n / rows};
}

// The value a cell of the filled area takes: an element, a single row or
// column repeated across the area, or #N/A past the result.
Variant element_at(const Variant& v, Extent e, uint64_t r, uint64_t c) {
    if (!v.is_array()) return v;
    const verdamo_types::Array& a = v.as_array();
    if (formula::eval::element_total(a) == 0) return Variant::error(ExcelError::Calc);
    if (e.rows == 1) r = 0;
    if (e.cols == 1) c = 0;
    if (r >= e.rows || c >= e.cols) return Variant::error(ExcelError::NA);
    if (a.tail) return *formula::eval::array_at(a, r, c);
    return a.values[r * e.cols + c];
}

// What one cell stores: blanks read as 0, numbers stay finite, and an array
// is no cell value.
Variant cell_of(Variant v) {
    if (v.is_array()) return Variant::error(ExcelError::Calc);
    return formula::workbook::formula_cell_value(std::move(v));
}

bool rect_meets(const SpillRect& s, const Rect& r) {
    if (s.rows == 0 || s.cols == 0) return false;
    const uint64_t last_row = uint64_t(s.top) + s.rows - 1, last_col = uint64_t(s.left) + s.cols - 1;
    return s.top <= r.last_row && last_row >= r.first_row && s.left <= r.last_col && last_col >= r.first_col;
}

// Tables take no spilled array: a result of several values whose area holds
// a cell of one shows #SPILL!, whether its anchor is inside or its spill
// would reach in. A one-value result is an ordinary cell value there.
bool meets_a_table(const std::vector<reader::TableDef>* tables, const SpillRect& s) {
    if (!tables || s.rows * s.cols < 2) return false;
    return std::any_of(tables->begin(), tables->end(),
                       [&](const reader::TableDef& t) { return rect_meets(s, table_area(t)); });
}

// Refused, naming the first spill `cut_by` (anchor row, column, rectangle)
// finds cut, in anchor order whatever the map's order; spills waiting for
// room hold no cells to cut.
template <typename CutBy>
Status refuse_spill_cut(const Vm& vm, const std::string& key, std::string_view doing, CutBy cut_by) {
    const SpillMap* sm = vm.spills(key);
    if (!sm) return {};
    std::optional<std::pair<CellKey, SpillRect>> cut;
    uint64_t n = 0;
    for (const auto& [anchor, s] : *sm) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        if (s.rows == 0 || s.cols == 0 || !cut_by(key_row(anchor), key_col(anchor), s)) continue;
        if (!cut || anchor < cut->first) cut.emplace(anchor, s);
    }
    if (!cut) return {};
    const SpillRect& s = cut->second;
    const Rect spilled{s.top, s.left, uint32_t(std::min<uint64_t>(s.top + s.rows - 1, MAX_ROWS)),
                       uint32_t(std::min<uint64_t>(s.left + s.cols - 1, MAX_COLS))};
    return verdamo_types::failf("cannot change part of a spill: {} would cut {}!{}, spilled from {}", doing,
                                formula::rewrite::format_sheet_qualifier(vm.sheet_display_name(key)),
                                reader::merge_rect_to_a1(spilled),
                                verdamo_types::cell_a1(key_row(cut->first), key_col(cut->first)));
}

}  // namespace

struct SpillIndex {
    uint64_t generation = 0;
    std::vector<CellKey> anchors;  // ascending: by top row, then column
    // At least the rows of the tallest rectangle (an anchor waiting counts
    // one); it never shrinks in place, which only widens a search.
    uint64_t tallest = 1;
};

void Vm::index_spill(const std::string& key, CellKey anchor, const std::optional<SpillRect>& rect, uint64_t before) {
    for (auto& [sheet, index] : spill_index_) {
        if (!index || index->generation != before) continue;
        index->generation = spill_generation_;
        if (sheet != key) continue;
        auto at = std::lower_bound(index->anchors.begin(), index->anchors.end(), anchor);
        const bool listed = at != index->anchors.end() && *at == anchor;
        if (!rect) {
            if (listed) index->anchors.erase(at);
            continue;
        }
        if (!listed) index->anchors.insert(at, anchor);
        index->tallest = std::max<uint64_t>(index->tallest, rect->rows);
    }
}

Status Vm::empty_spilled_cells(const std::string& key, CellKey anchor, const SpillRect& r, const SpillRect* keep,
                               std::vector<CellPos>& cleared) {
    auto cit = st_.cells.find(key);
    if (cit == st_.cells.end() || r.rows == 0 || r.cols == 0) return {};
    CellMap& map = cit->second;
    const CellMap& cells = map;
    const uint64_t last_row = std::min<uint64_t>(uint64_t(r.top) + r.rows - 1, MAX_ROWS);
    const uint64_t last_col = std::min<uint64_t>(uint64_t(r.left) + r.cols - 1, MAX_COLS);
    if (r.top > last_row || r.left > last_col) return {};
    // What the spill filled: a formula of its own was never part of it.
    auto filled = [&](CellKey k, const CellContent& c) {
        return k != anchor && !c.formula && !(keep && keep->contains(key_row(k), key_col(k)));
    };
    const uint64_t area = (last_row - r.top + 1) * (last_col - r.left + 1);
    const size_t before = cleared.size();
    Status took;
    if (area * 4 >= map.size()) {
        // A large share of the sheet: its entries in one pass, taken at
        // once; the pass and history's copy of them may stop, before
        // anything is taken.
        const bool stoppable = attempt_ && !attempt_->cut;
        std::vector<size_t> which;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (stoppable) VD_CHECK(verdamo_types::work_tick_slow_at(i));
            const CellEntry& e = cells.entry(i);
            if (r.contains(e.row(), e.col()) && filled(e.key, e.cell)) which.push_back(i);
        }
        took = take_cell_block(key, map, which, cleared);
    } else {
        // The rectangle's cells looked up, read only (what watches the map
        // hears of the cells taken alone), then taken one by one.
        std::vector<CellKey> victims;
        for (uint64_t rr = r.top; rr <= last_row; ++rr)
            for (uint64_t cc = r.left; cc <= last_col; ++cc) {
                const CellKey k = cell_key(uint32_t(rr), uint32_t(cc));
                if (const CellContent* c = cells.find_key(k); c && filled(k, *c)) victims.push_back(k);
            }
        took = take_cells(key, map, victims, cleared);
    }
    if (cleared.size() != before) VD_CHECK(drop_sheet_tiles(key));
    return took;
}

Status Vm::clear_spill_for_anchor(const std::string& key, uint32_t row, uint32_t col, std::vector<CellPos>& cleared) {
    const SpillMap* sm = spills(key);
    if (!sm) return {};
    auto sit = sm->find(cell_key(row, col));
    if (sit == sm->end()) return {};
    const SpillRect r = sit->second;
    set_spill(key, cell_key(row, col), std::nullopt);
    return empty_spilled_cells(key, cell_key(row, col), r, nullptr, cleared);
}

Status Vm::check_spills_kept_whole(const std::string& key, const Rect& area, std::string_view doing,
                                   const Rect* ending) const {
    // A spill the area holds part of: cells without their formula, or the
    // formula with some of its cells but not all. The formula alone moves as
    // any formula does, and spills anew where it lands.
    return refuse_spill_cut(*this, key, doing, [&](uint32_t row, uint32_t col, const SpillRect& s) {
        if (!rect_holds(area, row, col)) return rect_meets(s, area);
        if (ending && rect_holds(*ending, row, col)) return false;
        // The area holds the anchor: the spill is cut when it holds more of
        // its cells, but not all.
        const uint64_t last_row = uint64_t(s.top) + s.rows - 1, last_col = uint64_t(s.left) + s.cols - 1;
        return !spill_within(s, area) && (std::min<uint64_t>(last_row, area.last_row) > s.top ||
                                          std::min<uint64_t>(last_col, area.last_col) > s.left);
    });
}

Status Vm::check_no_spill_in(const std::string& key, const Rect& area, std::string_view doing) const {
    return refuse_spill_cut(*this, key, doing, [&](uint32_t, uint32_t, const SpillRect& s) {
        return s.rows * s.cols > 1 && rect_meets(s, area);
    });
}

Status Vm::touch_spills(const std::string& key, Rect area, std::vector<CellPos>& cleared, bool keep_anchors) {
    const SpillMap* sm = spills(key);
    if (!sm || sm->empty()) return {};
    std::shared_ptr<SpillIndex>& index = spill_index_[key];
    if (!index || index->generation != spill_generation_) {
        auto built = std::make_shared<SpillIndex>();
        built->generation = spill_generation_;
        built->anchors.reserve(sm->size());
        for (const auto& [anchor, s] : *sm) {
            built->anchors.push_back(anchor);
            built->tallest = std::max<uint64_t>(built->tallest, s.rows);
        }
        std::sort(built->anchors.begin(), built->anchors.end());
        index = std::move(built);
    }
    // Only rectangles whose top row lies within the tallest one's height above
    // the area can meet it.
    const uint64_t from = area.first_row > index->tallest ? area.first_row - index->tallest + 1 : 1;
    auto it = std::lower_bound(index->anchors.begin(), index->anchors.end(), cell_key(uint32_t(from), 0));
    std::vector<CellKey> ended, released;
    for (; it != index->anchors.end() && key_row(*it) <= area.last_row; ++it) {
        const CellKey anchor = *it;
        auto found = sm->find(anchor);
        if (found == sm->end()) continue;
        const SpillRect& s = found->second;
        const uint32_t ar = key_row(anchor), ac = key_col(anchor);
        if (!keep_anchors && rect_holds(area, ar, ac)) {
            ended.push_back(anchor);
        } else if (rect_meets(s, area)) {
            released.push_back(anchor);
        }
    }
    std::sort(ended.begin(), ended.end());
    std::sort(released.begin(), released.end());
    const size_t cleared_before = cleared.size();
    for (CellKey a : ended) VD_CHECK(clear_spill_for_anchor(key, key_row(a), key_col(a), cleared));
    for (CellKey a : released) {
        const SpillMap* now = spills(key);
        auto it = now ? now->find(a) : SpillMap::const_iterator();
        if (!now || it == now->end()) continue;
        const SpillRect r = it->second;
        // The anchor keeps its formula and is evaluated again once the edit
        // is done: a value written here blocks it (#SPILL!).
        set_spill(key, a, SpillRect{r.top, r.left, 0, 0});
        queue_spill(key, a);
        VD_CHECK(empty_spilled_cells(key, a, r, nullptr, cleared));
        set_changed(key, a, true);
    }
    // The cells the spills gave up may be the room another one waits for.
    if (cleared.size() > cleared_before) {
        Rect freed{cleared[cleared_before].first, cleared[cleared_before].second, 0, 0};
        for (size_t i = cleared_before; i < cleared.size(); ++i) {
            freed.last_row = std::max(freed.last_row, cleared[i].first);
            freed.last_col = std::max(freed.last_col, cleared[i].second);
        }
        queue_spills_freed_by(key, freed);
    }
    return {};
}

void Vm::queue_spills_freed_by(const std::string& key, Rect area) {
    const SpillMap* sm = spills(key);
    if (!sm) return;
    // A spill runs down and right of its anchor: only one anchored above and
    // left of the cells' far corner can want them.
    for (const auto& [anchor, r] : *sm)
        if ((r.rows == 0 || r.cols == 0) && key_row(anchor) <= area.last_row && key_col(anchor) <= area.last_col)
            queue_spill(key, anchor);
}

void Vm::queue_spill(const std::string& key, CellKey anchor) { spills_to_place_.emplace_back(key, anchor); }

void Vm::queue_waiting_spills(const std::string& key) {
    const SpillMap* sm = spills(key);
    if (!sm) return;
    for (const auto& [anchor, r] : *sm)
        if (r.rows == 0 || r.cols == 0) queue_spill(key, anchor);
}

Status Vm::place_waiting_spills() {
    if (spills_to_place_.empty() || spill_placing_held_) return {};
    std::vector<std::pair<std::string, CellKey>> queued = std::exchange(spills_to_place_, {});
    // In anchor order, as a recalculation meets them: where two want the
    // same cells, the first takes them.
    std::sort(queued.begin(), queued.end());
    queued.erase(std::unique(queued.begin(), queued.end()), queued.end());
    // An expensive formula answers to the run's deadline and to an interrupt.
    const verdamo_types::JobScope job(deadline_probe, deadline);
    std::optional<formula::workbook::TableShapes> tables;
    for (const auto& [key, anchor] : queued) {
        // Still a formula with a spill record: what the edit queued may have
        // gone since.
        const SpillMap* sm = spills(key);
        const CellMap* map = cells_by_key(key);
        const CellContent* cell = map ? map->find_key(anchor) : nullptr;
        if (!sm || !sm->count(anchor) || !cell || !cell->formula) continue;
        // One that does not parse is the recalculation's to report.
        auto parsed = formula::parser::parse(*cell->formula);
        if (!parsed.ok()) continue;
        if (!tables) tables = table_shapes(*this);
        const verdamo_types::MemoryMark made;
        const uint32_t row = key_row(anchor), col = key_col(anchor);
        std::optional<formula::ast::FormulaExpr> expanded;
        auto evaluated =
            evaluate_cell_formula(*this, key, *map, row, col, *parsed, true, *tables, kept_indexes(), expanded);
        if (!evaluated.ok() || !check_variant_budget(evaluated->value).ok()) {
            VD_CHECK(verdamo_types::work_state());
            continue;
        }
        auto handle = VD_TRY(sheet_cells_mut(key));
        if (!handle) continue;
        std::vector<CellKey> changed;
        // Refused the cells it would add, it keeps waiting, as it was.
        if (!place_array_result(*handle, row, col, std::move(evaluated->value), changed).ok()) {
            VD_CHECK(verdamo_types::work_state());
            continue;
        }
        std::vector<CellPos> placed;
        placed.reserve(changed.size());
        for (CellKey k : changed) placed.emplace_back(key_row(k), key_col(k));
        mark_changed(key, placed);
        set_changed(key, anchor, true);
    }
    return {};
}

Status Vm::keep_spills_out_of_tables(const std::string& key, std::vector<CellPos>* emptied,
                                     const std::vector<CellKey>* among) {
    auto t = tables.find(key);
    const SpillMap* sm = spills(key);
    if (t == tables.end() || !sm) return {};
    std::vector<CellKey> inside;
    if (among) {
        for (CellKey a : *among)
            if (auto s = sm->find(a); s != sm->end() && meets_a_table(&t->second, s->second)) inside.push_back(a);
    } else {
        for (const auto& [anchor, s] : *sm)
            if (meets_a_table(&t->second, s)) inside.push_back(anchor);
    }
    if (inside.empty()) return {};
    std::sort(inside.begin(), inside.end());
    std::vector<CellPos> cleared;
    std::vector<CellKey> headers;
    for (CellKey a : inside) {
        const uint32_t row = key_row(a), col = key_col(a);
        const SpillRect r = spills(key)->at(a);
        // The anchor waits, as one without room does: the next evaluation
        // finds the table again, or its room once the table is gone.
        set_spill(key, a, SpillRect{row, col, 0, 0});
        VD_CHECK(empty_spilled_cells(key, a, r, nullptr, cleared));
        set_changed(key, a, true);
        const bool header = std::any_of(t->second.begin(), t->second.end(),
                                        [&](const reader::TableDef& td) { return is_table_header_cell(td, row, col); });
        if (header) {
            headers.push_back(a);
        } else if (auto cm = VD_TRY(sheet_cells_mut(key))) {
            cm->set_value(row, col, Variant::error(ExcelError::Spill));
        }
    }
    mark_changed(key, cleared);
    // A formula standing in a header leaves its value there, as the name
    // (as one entered there does).
    for (CellKey a : headers)
        VD_CHECK(follow_table_headers(key, Rect{key_row(a), key_col(a), key_row(a), key_col(a)}));
    if (emptied) emptied->insert(emptied->end(), cleared.begin(), cleared.end());
    return {};
}

Result<bool> Vm::place_array_result(SheetCellsMut& cells, uint32_t row, uint32_t col, Variant value,
                                    std::vector<CellKey>& changed) {
    const std::string& key = cells.sheet();
    const CellKey anchor = cell_key(row, col);
    const size_t size_before = cells.map().size();
    const Extent e = extent_of(value);
    auto put = [&](uint32_t r, uint32_t c, Variant v) {
        if (cells.find(r, c)) {
            const bool differs = !(cells.find(r, c)->value == v);
            cells.set_value(r, c, std::move(v));
            if (differs && cell_key(r, c) != anchor) changed.push_back(cell_key(r, c));
        } else {
            cells.set(r, c, CellContent{std::move(v), std::nullopt});
            if (cell_key(r, c) != anchor) changed.push_back(cell_key(r, c));
        }
    };

    // A legacy array formula fills the range it has, whatever the result's size.
    const SpillMap* sm = spills(key);
    const auto own = sm ? sm->find(anchor) : SpillMap::const_iterator();
    const bool placed = sm && own != sm->end();
    // A dynamic-array formula spills a result of several values; until one
    // does, it holds its value as any formula does.
    auto marked_dynamic = [&] {
        const CellContent* self = cells.find(row, col);
        return self && self->formula.dynamic();
    };
    const bool dynamic = placed || (e.rows * e.cols > 1 && marked_dynamic());
    if (!dynamic) {
        const std::map<CellPos, Rect>* legacy = nullptr;
        if (auto it = array_formulas.find(key); it != array_formulas.end()) legacy = &it->second;
        const auto ref = legacy ? legacy->find({row, col}) : std::map<CellPos, Rect>::const_iterator();
        if (!legacy || ref == legacy->end()) {
            put(row, col, cell_of(element_at(value, e, 0, 0)));
            return cells.map().size() != size_before;
        }
        const Rect r = ref->second;
        const uint64_t rows = uint64_t(r.last_row) - r.first_row + 1, cols = uint64_t(r.last_col) - r.first_col + 1;
        // A range larger than any result gets the result's own cells only.
        const bool huge = rows * cols > limits::RANGE_CELLS.value;
        for (uint64_t i = 0; i < rows && (!huge || i < e.rows); ++i)
            for (uint64_t j = 0; j < cols && (!huge || j < e.cols); ++j) {
                const uint32_t rr = uint32_t(r.first_row + i), cc = uint32_t(r.first_col + j);
                if (const CellContent* there = cells.find(rr, cc); there && there->formula && cell_key(rr, cc) != anchor)
                    continue;
                put(rr, cc, cell_of(element_at(value, e, uint64_t(rr) - row, uint64_t(cc) - col)));
            }
        return cells.map().size() != size_before;
    }

    const SpillRect old = placed ? own->second : SpillRect{row, col, 0, 0};
    const SpillRect want{row, col, e.rows, e.cols};
    bool blocked = uint64_t(row) + e.rows - 1 > MAX_ROWS || uint64_t(col) + e.cols - 1 > MAX_COLS;
    if (!blocked && (e.rows > 1 || e.cols > 1)) {
        // Every cell but the anchor must be free: empty, or this spill's own.
        const Rect area{row, col, uint32_t(row + e.rows - 1), uint32_t(col + e.cols - 1)};
        if (auto m = merges.find(key); m != merges.end())
            for (const auto& merge : m->second) blocked = blocked || rects_intersect(area, merge_rect(merge));
        if (auto t = tables.find(key); t != tables.end()) blocked = blocked || meets_a_table(&t->second, want);
        const CellMap& map = cells.map();
        const uint64_t count = e.rows * e.cols;
        auto taken = [&](uint32_t r, uint32_t c, const CellContent& there) {
            if (cell_key(r, c) == anchor) return false;
            return there.formula.has_value() || (!there.value.is_empty() && !old.contains(r, c));
        };
        if (count <= map.size()) {
            for (uint64_t i = 0; i < e.rows && !blocked; ++i)
                for (uint64_t j = 0; j < e.cols && !blocked; ++j) {
                    const uint32_t r = uint32_t(row + i), c = uint32_t(col + j);
                    if (const CellContent* there = map.find(r, c)) blocked = taken(r, c, *there);
                }
        } else {
            for (const CellEntry& x : map) {
                if (!want.contains(x.row(), x.col())) continue;
                if (taken(x.row(), x.col(), x.cell)) {
                    blocked = true;
                    break;
                }
            }
        }
    }
    // The cells a spill adds are asked for before any is written.
    if (!blocked && e.rows * e.cols > old.rows * old.cols) VD_CHECK(admit_new_cells(e.rows * e.cols - old.rows * old.cols));
    std::vector<CellPos> emptied;
    if (blocked) {
        VD_CHECK(empty_spilled_cells(key, anchor, old, nullptr, emptied));
        put(row, col, Variant::error(ExcelError::Spill));
        set_spill(key, anchor, SpillRect{row, col, 0, 0});
    } else {
        VD_CHECK(empty_spilled_cells(key, anchor, old, &want, emptied));
        for (uint64_t i = 0; i < e.rows; ++i)
            for (uint64_t j = 0; j < e.cols; ++j)
                put(uint32_t(row + i), uint32_t(col + j), cell_of(element_at(value, e, i, j)));
        set_spill(key, anchor, want);
    }
    for (const CellPos& p : emptied) changed.push_back(cell_key(p.first, p.second));
    return cells.map().size() != size_before || !emptied.empty();
}

}  // namespace vm
