// Cell write paths and cell queries.
#include <algorithm>

#include "types/cell_number.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/model/laid_array.h"
#include "vm/vm.h"
#include "types/work_memory.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

namespace {

// What one row of a block read holds beside its values: the row's vector
// and its allocation.
constexpr uint64_t ROW_BYTES = sizeof(std::vector<Variant>) + 16;

// Takes 64-bit coordinates so that callers can pass sums such as start_col + widest - 1 without a
// wrap hiding an overrun. It does not test that first comes before last; callers with a possibly
// inverted rectangle must do that themselves.
Status check_grid(uint64_t first_row, uint64_t first_col, uint64_t last_row, uint64_t last_col) {
    if (first_row == 0 || first_col == 0) return fail("cell coordinates are 1-based and must be positive");
    if (last_row > MAX_ROWS || last_col > MAX_COLS) {
        return failf("range exceeds sheet bounds (max row {}, max col {}), got row {}, col {}", MAX_ROWS, MAX_COLS,
                     last_row, last_col);
    }
    return {};
}

// Only the value counts: a cell that holds a formula but whose value is Empty is not used. The
// ordered indexes, the used range and the append row all follow this rule.
bool used(const CellContent& c) { return !c.value.is_empty(); }

// Adds or removes one position of an ascending index line; appending past the
// end (the usual order of a write loop) costs O(1).
void note_index_line(std::vector<uint32_t>& line, uint32_t pos, bool present) {
    if (present) {
        if (line.empty() || line.back() < pos) {
            line.push_back(pos);
            return;
        }
        // A position already there is not inserted again, so the line stays strictly ascending.
        // first_gap and last_at_most search it by halves and step through it by ones, and would go
        // wrong on duplicates or disorder.
        auto at = std::lower_bound(line.begin(), line.end(), pos);
        if (at == line.end() || *at != pos) line.insert(at, pos);
        return;
    }
    auto at = std::lower_bound(line.begin(), line.end(), pos);
    if (at != line.end() && *at == pos) line.erase(at);
}


}  // namespace

// Describes how a value spreads over a rectangle without copying its elements: source and values
// point into `v`, which must outlive the result. A scalar sets no field, and laid_position and
// laid_value read the missing source as "this value everywhere".
Result<LaidArray> lay_array(const Variant& v) {
    LaidArray out;
    if (v.kind() == Variant::Kind::Array) {
        const auto& a = v.as_array();
        out.source = &v;
        out.rows = a.rows;
        out.cols = a.cols;
        // An array of one row repeats down every row of the target, because laid_position then
        // ignores the row offset.
        out.one_row = a.rows <= 1;
        out.values = &a.values;
    } else if (v.kind() == Variant::Kind::VbaArray) {
        const auto& a = v.as_vba_array();
        out.source = &v;
        out.values = &a.elements;
        // A one-dimensional array lies along a row: 3 elements become 1 x 3, repeated on each
        // target row. Two dimensions are rows, then columns.
        if (a.bounds.size() == 1) {
            out.rows = 1;
            out.cols = a.bounds[0].len();
            out.one_row = true;
        } else if (a.bounds.size() == 2) {
            out.rows = a.bounds[0].len();
            out.cols = a.bounds[1].len();
        } else {
            return failf("Cannot write an array of {} dimensions to a range", a.bounds.size());
        }
    }
    return out;
}

// The row-major index of the element for an offset from the target's top left, or nothing outside
// the array. In a 2 x 3 array, offset (1, 2) gives 1 * 3 + 2 = 5 and (2, 0) gives nothing; in a 1
// x 3 array, (4, 2) gives 2, as the row offset becomes 0. A scalar gives 0 for every offset.
std::optional<uint64_t> laid_position(const LaidArray& lay, uint64_t dr, uint64_t dc) {
    if (!lay.source) return 0;
    if (lay.one_row) dr = 0;
    if (dr >= lay.rows || dc >= lay.cols) return std::nullopt;
    const uint64_t at = dr * lay.cols + dc;
    // The element list may be shorter than the bounds say, so the index is checked against it as
    // well.
    if (at >= lay.values->size()) return std::nullopt;
    return at;
}

// Cells of the target that the array does not reach get #N/A rather than staying as they were.
Variant laid_value(const LaidArray& lay, const Variant& value, uint64_t dr, uint64_t dc) {
    if (!lay.source) return value;
    const std::optional<uint64_t> at = laid_position(lay, dr, dc);
    return at ? (*lay.values)[*at] : Variant::error(verdamo_types::ExcelError::NA);
}

// Writes rows that may differ in length, each starting at `start_col`. Grid, value and budget
// checks come first, so a refused write has changed nothing; the cells, the table headers that
// follow them and the waiting spills then form one attempt that goes back as a whole.
Status Vm::write_rect(std::string_view sheet, uint32_t start_row, uint32_t start_col, const Rows& rows) {
    size_t total = 0, widest = 0;
    uint64_t last_row = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        total += rows[i].size();
        widest = std::max(widest, rows[i].size());
        // Only rows with values move the end. From start row 5, rows of 2, 0, 3 and 0 values give
        // last_row 7, widest 3 and total 5.
        if (!rows[i].empty()) last_row = uint64_t(start_row) + i;
    }
    if (total > 0) {
        VD_CHECK(check_grid(start_row, start_col, last_row, uint64_t(start_col) + widest - 1));
        for (const auto& r : rows) {
            for (const Variant& v : r) VD_CHECK(check_variant_budget(v));
        }
    }

    const std::string key = verdamo_types::sheet_key(sheet);
    // The block admitted is the rectangle around all rows, so short rows are counted at the widest
    // row's width.
    if (total > 0)
        VD_CHECK(admit_block(key, {Rect{start_row, start_col, uint32_t(last_row), uint32_t(start_col + widest - 1)}}));
    // A running job's deadline may stop the write: what it wrote goes back.
    return attempt_edit([&]() -> Status {
        record_edit_history();
        VD_CHECK(write_rect_in_step(key, start_row, start_col, rows, total));
        // With no values last_row is still 0 and widest - 1 would wrap, so no rectangle may be
        // built from them.
        if (total == 0) return {};
        VD_CHECK(follow_table_headers(key, Rect{start_row, start_col, uint32_t(last_row), uint32_t(start_col + widest - 1)}));
        return place_waiting_spills();
    });
}

// The order matters: array formulas and spills in the way are dealt with first, then the old cells
// are examined for formulas, and only then are they overwritten. Must run inside attempt_edit,
// since a stop or failure midway leaves the work partly done.
Status Vm::write_rect_in_step(const std::string& key, uint32_t start_row, uint32_t start_col, const Rows& rows,
                              size_t total) {
    // Starts as the keys of the values given and later gains the cells cleared from spills, so
    // both are marked changed and both make their readers stale.
    std::vector<CellKey> written;
    VD_CHECK(verdamo_types::reserve_admitted(written, total));
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < rows[i].size(); ++j) {
            written.push_back(cell_key(uint32_t(start_row + i), uint32_t(start_col + j)));
        }
        // Goes row by row instead of over the surrounding rectangle: an array formula beside the
        // end of a short row is not written to and must stay.
        if (!rows[i].empty())
            drop_array_formulas_in(key, Rect{uint32_t(start_row + i), start_col, uint32_t(start_row + i),
                                             uint32_t(start_col + rows[i].size() - 1)});
    }

    std::vector<CellPos> cleared;
    if (const SpillMap* sm = spills(key); sm && !sm->empty()) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].empty())
                VD_CHECK(touch_spills(key,
                                      Rect{uint32_t(start_row + i), start_col, uint32_t(start_row + i),
                                           uint32_t(start_col + rows[i].size() - 1)},
                                      cleared));
        for (const CellPos& p : cleared) written.push_back(cell_key(p.first, p.second));
        // Cells emptied may be the room a waiting spill wants.
        for (size_t i = 0; i < rows.size(); ++i)
            if (std::any_of(rows[i].begin(), rows[i].end(), [](const Variant& v) { return v.is_empty(); }))
                queue_spills_freed_by(key, Rect{uint32_t(start_row + i), start_col, uint32_t(start_row + i),
                                                uint32_t(start_col + rows[i].size() - 1)});
    }

    // Every loop over the written cells is work of the running job: a stop
    // anywhere here is put back by the caller's attempt_edit.
    uint64_t n = 0;
    // Whether the write replaces a formula. It has to be found before the put_cell loop, which
    // stores every cell without one; the answer decides below between dropping the plan and only
    // marking readers stale.
    bool touched_formula = false;
    const auto cit = st_.cells.find(key);
    if (cit != st_.cells.end()) {
        for (CellKey k : written) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            const CellContent* c = cit->second.find_key(k);
            if (c && c->formula) {
                touched_formula = true;
                break;
            }
        }
    }
    // The shared pointer keeps this plan alive to the end of the step, even if the model lets go
    // of its own. Its index is asked too, as it may list a formula cell that the store did not
    // show as one.
    const std::shared_ptr<const FormulaPlan> plan = formula_plan(key);
    if (!touched_formula && plan) {
        for (CellKey k : written) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            if (plan->cell_index.count(k)) {
                touched_formula = true;
                break;
            }
        }
    }

    // A block write leaves the ordered index to be rebuilt at the next lookup; only the one-cell
    // write updates it in place.
    cell_index_dirty = true;
    // The remembered append row may no longer be the next free one. append_row_values sets it
    // again after its own write.
    set_append_row(key, std::nullopt);
    // A sheet without a cell map is no error here, whereas set_cell_value_on_sheet and
    // set_scalar_range_on_sheet fail for it.
    if (cit == st_.cells.end()) return {};

    CellMap& map = cit->second;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < rows[i].size(); ++j) {
            // A unit of the running job's work every 64 cells: a stop
            // leaves the cells half written, which the caller's
            // attempt_edit puts back.
            VD_CHECK(verdamo_types::work_tick_slow_at(n++));
            put_cell(key, map, cell_key(uint32_t(start_row + i), uint32_t(start_col + j)),
                     CellContent{rows[i][j], std::nullopt});
        }
    }
    // The counter runs on from the earlier loops, so the work ticks stay evenly spaced over the
    // whole step.
    for (CellKey k : written) {
        VD_CHECK(verdamo_types::work_tick_slow_at(n++));
        set_changed(key, k, true);
    }
    if (touched_formula) set_formulas_changed(true);

    VD_CHECK(patch_tiles(key, start_row, start_col, rows, total));

    // Replacing a formula changes what the plan describes, so the plan goes. If only plain values
    // changed, its links still hold and marking the formulas that read them is enough. Without a
    // plan there are no links to follow.
    if (touched_formula) {
        drop_formula_plan(key);
    } else if (plan) {
        mark_stale_dependents(key, *plan, written);
    }
    return {};
}

// Every planned formula that reads a written cell, directly or through a
// range, becomes stale, and so, transitively, does every formula reading it.
void Vm::mark_stale_dependents(const std::string& key, const FormulaPlan& plan, const std::vector<CellKey>& written) {
    // `v` is a cell key for a written cell, or an index into plan.formulas when is_formula is set.
    struct Item {
        bool is_formula;
        uint64_t v;
    };
    std::vector<Item> work;
    work.reserve(written.size());
    for (CellKey k : written) work.push_back({false, k});
    // `seen` lets each cell be expanded once and `marked` each formula once, so formulas that read
    // each other in a circle cannot keep the walk going.
    KeySet seen;
    std::vector<bool> marked(plan.formulas.size(), false);
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        CellKey cell;
        // A formula is turned into the cell it stands in, so its readers are found the same way as
        // those of a written cell. With B1 =A1 and C1 =SUM(B1:B9), writing A1 reaches B1 through
        // input_map, and B1 then reaches C1 through range_inputs.
        if (it.is_formula) {
            if (it.v >= marked.size() || marked[it.v]) continue;
            marked[it.v] = true;
            cell = cell_key(plan.formulas[it.v].row, plan.formulas[it.v].col);
        } else {
            cell = it.v;
        }
        if (!seen.insert(cell)) continue;
        auto push_reader = [&](size_t f) {
            if (f >= plan.formulas.size()) return;
            const CellKey fc = cell_key(plan.formulas[f].row, plan.formulas[f].col);
            const CellKeySet* s = stale_formulas(key);
            // The walk stops at a formula already stale. This relies on the readers of a stale
            // formula being stale as well, so code that marks one stale must carry the mark on to
            // its readers.
            if (s && s->count(fc)) return;
            set_stale(key, fc, true);
            work.push_back({true, f});
        };
        if (auto in = plan.input_map.find(cell); in != plan.input_map.end()) {
            for (size_t f : in->second) push_reader(f);
        }
        // Each cell is compared with every range the plan reads, so the cost grows with cells
        // reached times ranges.
        const uint32_t r = key_row(cell), c = key_col(cell);
        for (const auto& [rect, f] : plan.range_inputs) {
            if (r >= rect.first_row && r <= rect.last_row && c >= rect.first_col && c <= rect.last_col) push_reader(f);
        }
    }
}

Status Vm::set_cell_value(uint32_t row, uint32_t col, Variant value) {
    // A copy, not a reference: the callee uses the key to its very end, after the change event's
    // dispatch has begun, and it must go on naming the same sheet if the active one changes
    // meanwhile.
    const std::string key = st_.active_sheet;
    return set_cell_value_on_sheet(key, row, col, std::move(value));
}

// Unlike the block writes, this converts the value, applies the entry format and ends by
// dispatching the sheet's change event. The grid, protection and budget checks stand before
// record_edit_history, so a refusal leaves no step behind.
Status Vm::set_cell_value_on_sheet(const std::string& key, uint32_t row, uint32_t col, Variant value,
                                   std::string_view entry_format) {
    VD_CHECK(check_grid(row, col, row, col));
    // On a big sheet the cell's index slot and its changed-set slot are cache
    // misses; start them now so they overlap the checks and history work.
    if (auto it = st_.cells.find(key); it != st_.cells.end()) it->second.prefetch(cell_key(row, col));
    if (auto it = st_.changed_cells.find(key); it != st_.changed_cells.end()) it->second.prefetch(cell_key(row, col));
    VD_CHECK(check_sheet_not_protected(key, key));
    VD_CHECK(check_variant_budget(value));
    VD_CHECK(admit_new_cell(key, cell_key(row, col), value.is_str() ? value.as_str().size() : 0, false));
    record_edit_history();
    std::vector<CellPos> cleared;
    // Runs before the value is stored and collects in `cleared` the cells that spills gave up;
    // they are marked changed below together with the written one.
    VD_CHECK(touch_spills(key, Rect{row, col, row, col}, cleared));
    drop_formula_plan(key);

    // The key is used as given (no lower-casing) for the map lookup. The
    // active sheet's ordered index follows a one-cell write in place, so End
    // lookups inside write loops never rebuild it.
    const bool active = key == st_.active_sheet;
    // Updating in place is right only if the index is current and this cell alone changes. Cleared
    // spill cells would alter other lines too, so then the index is marked for a rebuild.
    const bool index_live = active && !cell_index_dirty && cleared.empty();
    if (active && !index_live) cell_index_dirty = true;
    VD_CHECK(drop_sheet_tiles(key));
    set_append_row(key, std::nullopt);
    auto it = st_.cells.find(key);
    if (it == st_.cells.end()) return failf("Sheet '{}' not found", key);
    if (index_live) {
        const CellContent* before = it->second.find(row, col);
        const bool was_used = before && used(*before);
        const bool now_used = !value.is_empty();
        // Only a change between empty and used touches the index: 5 overwritten by 7 leaves it
        // alone. A first value in C4 adds 3 to row 4's line and 4 to column 3's. The old cell must
        // be read before put_cell replaces it.
        if (was_used != now_used) {
            note_index_line(row_index[row], col, now_used);
            note_index_line(col_index[col], row, now_used);
        }
    }
    if (value.is_empty()) {
        // A cell emptied may be the room a waiting spill wants.
        const CellContent* before = it->second.find(row, col);
        // A formula whose value is Empty still took up room, so emptying it counts as well.
        if (before && (before->formula || !before->value.is_empty()))
            queue_spills_freed_by(key, Rect{row, col, row, col});
    }
    // Done before format_entry and put_cell, so that both work with the form in which cells hold
    // whole numbers.
    if (value.is_integer()) value = verdamo_types::cell_whole_number(value.as_int());
    format_entry(key, row, col, value, entry_format);
    put_cell(key, it->second, cell_key(row, col), CellContent{std::move(value), std::nullopt});
    // A plain value ends any formula here: the stored content has none, and the sheet's separate
    // formula entry has to go with it, or the two would disagree.
    set_formula_entry(key, cell_key(row, col), std::nullopt);
    drop_array_formulas_in(key, Rect{row, col, row, col});
    mark_changed(key, cleared);
    set_changed(key, cell_key(row, col), true);
    set_formulas_changed(true);
    VD_CHECK(follow_table_headers(key, Rect{row, col, row, col}));
    // A spill the value landed in shows #SPILL! at once (one it emptied a
    // cell of spills again), before the change event reads the sheet.
    VD_CHECK(place_waiting_spills());
    return dispatch_worksheet_change_after_range_write(key, Rect{row, col, row, col});
}

// Fills a rectangle with one value, or lays an array over it from the top left, #N/A where the
// array ends. An inverted rectangle writes no cell, yet the sheet checks, the history step and the
// event dispatch still run.
Status Vm::set_scalar_range_on_sheet(const std::string& key, Rect rect, const Variant& value,
                                     std::span<const std::string_view> entry_formats) {
    const bool any = rect.first_row <= rect.last_row && rect.first_col <= rect.last_col;
    if (any) {
        VD_CHECK(check_grid(rect.first_row, rect.first_col, rect.last_row, rect.last_col));
        // Widened before multiplying: 1,000,000 rows by 10,000 columns is 10,000,000,000 cells,
        // which 32 bits cannot hold.
        const uint64_t n = (uint64_t(rect.last_row) - rect.first_row + 1) * (uint64_t(rect.last_col) - rect.first_col + 1);
        if (max_cells && n > *max_cells) {
            return failf(limits::VBA_CELLS.message, n, *max_cells);
        }
    }
    VD_CHECK(check_sheet_not_protected(key, key));
    VD_CHECK(check_variant_budget(value));
    // An array of too many dimensions fails here, before anything is changed. The layout points
    // into `value`, which therefore has to stay untouched while cells are written.
    const LaidArray lay = VD_TRY(lay_array(value));
    if (any) VD_CHECK(admit_block(key, {rect}));
    // A running macro's deadline may stop the write between two cells: what
    // it wrote goes back, and no change event follows.
    VD_CHECK(attempt_edit([&]() -> Status {
        record_edit_history();

        std::vector<CellPos> cleared;
        if (any) VD_CHECK(touch_spills(key, rect, cleared));
        // Cells emptied may be the room a waiting spill wants.
        if (any && (value.is_empty() || value.is_array())) queue_spills_freed_by(key, rect);
        drop_formula_plan(key);

        cell_index_dirty = true;
        VD_CHECK(drop_sheet_tiles(key));
        set_append_row(key, std::nullopt);
        auto it = st_.cells.find(key);
        if (it == st_.cells.end()) return failf("Sheet '{}' not found", key);
        // A stop is kept here instead of returned at once, so the marking after the loops still
        // runs; it is handed to attempt_edit at the end. The inner break leaves one row only, and
        // the outer loop's condition ends the rest.
        Status stopped;
        if (any) {
            drop_array_formulas_in(key, rect);
            uint64_t n = 0;
            for (uint32_t r = rect.first_row; stopped.ok() && r <= rect.last_row; ++r) {
                for (uint32_t c = rect.first_col; c <= rect.last_col; ++c) {
                    stopped = verdamo_types::work_tick_slow_at(n++);
                    if (!stopped.ok()) break;
                    const uint64_t dr = r - rect.first_row, dc = c - rect.first_col;
                    Variant v = laid_value(lay, value, dr, dc);
                    if (v.is_integer()) v = verdamo_types::cell_whole_number(v.as_int());
                    // Formats are matched by the same row-major index as the elements. A scalar
                    // has index 0 everywhere, so the first format serves the whole rectangle;
                    // cells past the array, or past the list of formats, get an empty one.
                    const std::optional<uint64_t> at = laid_position(lay, dr, dc);
                    format_entry(key, r, c, v, at && *at < entry_formats.size() ? entry_formats[*at] : std::string_view());
                    put_cell(key, it->second, cell_key(r, c), CellContent{std::move(v), std::nullopt});
                    set_formula_entry(key, cell_key(r, c), std::nullopt);
                    set_changed(key, cell_key(r, c), true);
                }
            }
        }
        mark_changed(key, cleared);
        set_formulas_changed(true);
        cell_index_dirty = true;
        if (any) VD_CHECK(follow_table_headers(key, rect));
        VD_CHECK(stopped);
        return place_waiting_spills();
    }));
    return dispatch_worksheet_change_after_range_write(key, rect);
}

// Writes below the last used row and returns the row taken. The next row is remembered per sheet,
// so a run of appends scans the cells once: with row 7 last used, the first call writes row 8 and
// leaves 9 for the next.
Result<uint32_t> Vm::append_row_values(const std::string& key, const std::vector<Variant>& values) {
    uint32_t row;
    if (std::optional<uint32_t> cursor = append_row(key)) {
        row = *cursor;
    } else {
        // With no used cell `last` stays 0 and the first append goes to row 1. A sheet used down
        // to its last row gives a row past the grid, which write_rect refuses.
        uint32_t last = 0;
        if (const CellMap* m = get_sheet_cells(key)) {
            for (const CellEntry& e : *m) {
                if (used(e.cell)) last = std::max(last, e.row());
            }
        }
        row = last + 1;
        set_append_row(key, row);
    }
    VD_CHECK(write_rect(key, row, 1, Rows{values}));
    const bool any = std::any_of(values.begin(), values.end(), [](const Variant& v) { return !v.is_empty(); });
    // Has to follow write_rect, which forgets the remembered row. Values that are all empty use up
    // no row, so the next append gets the same one.
    set_append_row(key, any ? row + 1 : row);
    return row;
}

// ---- Queries ----

Result<Rows> Vm::read_rect_uncached(std::string_view sheet, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                                    uint32_t last_col) const {
    // Inverted rows give no rows at all, while inverted columns give the full number of rows, each
    // empty.
    Rows out;
    if (first_row > last_row) return out;
    const uint64_t height = uint64_t(last_row) - first_row + 1;
    const uint64_t width = first_col > last_col ? 0 : uint64_t(last_col) - first_col + 1;
    // A row without columns still costs its vector, so it counts as one cell; otherwise a
    // zero-width read of any height would pass the limit.
    const uint64_t n = height * std::max<uint64_t>(width, 1);
    if (n > MAX_READ_CELLS) return failf(limits::RANGE_OPERATION_CELLS.message, "read", n, MAX_READ_CELLS);
    // The rows a block edit reads (a sort, a copy) are its temporaries: a
    // running macro's memory budget admits them first.
    VD_CHECK(verdamo_types::work_alloc(verdamo_types::saturating_mul(n, sizeof(Variant)) +
                                       verdamo_types::saturating_mul(height, ROW_BYTES)));
    const CellMap* map = get_sheet_cells(sheet);
    out.reserve(height);
    // 64-bit counters, so the loop also ends when last_row is the largest 32-bit number.
    for (uint64_t r = first_row; r <= last_row; ++r) {
        std::vector<Variant>& row = out.emplace_back();
        row.reserve(width);
        for (uint64_t c = first_col; c < uint64_t(first_col) + width; ++c) {
            // A running macro's deadline.
            VD_CHECK(verdamo_types::work_tick_at((r - first_row) * width + (c - first_col)));
            const CellContent* cell = map ? map->find(uint32_t(r), uint32_t(c)) : nullptr;
            // A position with no stored cell reads as Empty, so each row has its full width.
            row.push_back(cell ? cell->value : Variant());
        }
    }
    return out;
}

// The smallest rectangle around all used cells. A missing sheet and a sheet with no used cell both
// give nothing, so callers cannot tell them apart.
std::optional<Rect> Vm::sheet_used_range(std::string_view sheet) const {
    const CellMap* map = get_sheet_cells(sheet);
    if (!map) return std::nullopt;
    std::optional<Rect> r;
    uint64_t n = 0;
    for (const CellEntry& e : *map) {
        // A unit of the running job's work every 1,024 cells; once it has
        // stopped, the scan ends (work_state() tells the caller).
        if (!verdamo_types::work_tick_at(n++).ok()) break;
        if (!used(e.cell)) continue;
        if (!r) {
            r = Rect{e.row(), e.col(), e.row(), e.col()};
            continue;
        }
        r->first_row = std::min(r->first_row, e.row());
        r->first_col = std::min(r->first_col, e.col());
        r->last_row = std::max(r->last_row, e.row());
        r->last_col = std::max(r->last_col, e.col());
    }
    return r;
}

// Open ends are taken from the used range: with B2:D9 used, min_row 3 and min_col 1 read rows 3 to
// 9 of columns 1 to 4. A start past the end gives no rows. With max_row given on an empty sheet,
// an open column end falls back to min_col, so that many rows of one Empty value come back.
Result<Rows> Vm::iter_rows_values(std::string_view sheet, uint32_t min_row, std::optional<uint32_t> max_row,
                                  uint32_t min_col, std::optional<uint32_t> max_col) {
    const std::optional<Rect> ur = sheet_used_range(sheet);
    if (!max_row && !ur) return Rows{};
    const uint32_t mr = max_row ? *max_row : ur->last_row;
    const uint32_t mc = max_col ? *max_col : (ur ? ur->last_col : min_col);
    if (mr < min_row || mc < min_col) return Rows{};
    return read_rect(sheet, min_row, min_col, mr, mc);
}

// The same rules with the axes swapped: here a missing max_col on an empty sheet gives nothing,
// and a missing max_row falls back to min_row.
Result<Rows> Vm::iter_cols_values(std::string_view sheet, uint32_t min_row, std::optional<uint32_t> max_row,
                                  uint32_t min_col, std::optional<uint32_t> max_col) {
    const std::optional<Rect> ur = sheet_used_range(sheet);
    if (!max_col && !ur) return Rows{};
    const uint32_t mc = max_col ? *max_col : ur->last_col;
    const uint32_t mr = max_row ? *max_row : (ur ? ur->last_row : min_row);
    if (mr < min_row || mc < min_col) return Rows{};
    Rows rows = VD_TRY(read_rect(sheet, min_row, min_col, mr, mc));
    // Turns the rows read into one list per column. The values are moved, since `rows` is local
    // and not used again.
    Rows cols(size_t(mc) - min_col + 1);
    for (auto& c : cols) c.reserve(rows.size());
    for (auto& row : rows) {
        for (size_t j = 0; j < row.size() && j < cols.size(); ++j) cols[j].push_back(std::move(row[j]));
    }
    return cols;
}

Status Vm::rebuild_cell_index() {
    const CellMap* map = VD_TRY(cells());
    row_index.clear();
    col_index.clear();
    // Weighed against the running job's deadline: stopped, the index stays
    // marked for a rebuild.
    uint64_t n = 0;
    for (const CellEntry& e : *map) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        if (!used(e.cell)) continue;
        row_index[e.row()].push_back(e.col());
        col_index[e.col()].push_back(e.row());
    }
    // Positions were gathered in the store's order, which need not be ascending, and the lookups
    // below search by halves.
    for (auto* index : {&row_index, &col_index})
        for (auto& [_, v] : *index) {
            std::sort(v.begin(), v.end());
            VD_CHECK(verdamo_types::work_charge_elements(v.size()));
        }
    cell_index_dirty = false;
    return {};
}

namespace {

// The first position from `start` on that is not in the line, found by stepping while positions
// follow without a break. For {2, 3, 5}, start 2 passes 2 and 3 and gives 4; start 4 gives 4 at
// once. A line with no entries gives `start` itself, and one filled to the grid's edge gives the
// position after it.
uint32_t first_gap(const std::unordered_map<uint32_t, std::vector<uint32_t>>& index, uint32_t line, uint32_t start) {
    auto it = index.find(line);
    if (it == index.end()) return start;
    uint64_t prev = start == 0 ? 0 : uint64_t(start) - 1;
    const auto& v = it->second;
    for (auto p = std::lower_bound(v.begin(), v.end(), start); p != v.end() && *p == prev + 1; ++p) prev = *p;
    return uint32_t(prev + 1);
}

// The greatest position not above `max`: for {2, 5, 9} and 6, upper_bound stops at 9 and the one
// before it, 5, is the answer. With nothing at or below `max` the result is 1, the same as when
// only position 1 is used.
uint32_t last_at_most(const std::unordered_map<uint32_t, std::vector<uint32_t>>& index, uint32_t line, uint32_t max) {
    auto it = index.find(line);
    if (it == index.end()) return 1;
    const auto& v = it->second;
    auto p = std::upper_bound(v.begin(), v.end(), max);
    return p == v.begin() ? 1 : *(p - 1);
}

}  // namespace

// Rows come from the column's line in col_index, columns from the row's line in row_index. Each of
// these four lookups rebuilds a dirty index first and so may fail if the running job is stopped.
Result<uint32_t> Vm::first_empty_row(uint32_t col, uint32_t start_row) {
    if (cell_index_dirty) VD_CHECK(rebuild_cell_index());
    return first_gap(col_index, col, start_row);
}

Result<uint32_t> Vm::first_empty_col(uint32_t row, uint32_t start_col) {
    if (cell_index_dirty) VD_CHECK(rebuild_cell_index());
    return first_gap(row_index, row, start_col);
}

// `max_row` itself is included, so a used cell in that row is returned as the last one.
Result<uint32_t> Vm::last_nonempty_row(uint32_t col, uint32_t max_row) {
    if (cell_index_dirty) VD_CHECK(rebuild_cell_index());
    return last_at_most(col_index, col, max_row);
}

Result<uint32_t> Vm::last_nonempty_col(uint32_t row, uint32_t max_col) {
    if (cell_index_dirty) VD_CHECK(rebuild_cell_index());
    return last_at_most(row_index, row, max_col);
}

}  // namespace vm
