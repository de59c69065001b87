// Creating and editing tables; edits of a loaded table are queued for the saver.
#include <algorithm>
#include <unordered_set>

#include "formula/eval/reference.h"
#include "formula/eval/value.h"
#include "formula/rewrite.h"
#include "reader/cell_refs.h"
#include "types/unicode.h"
#include "vm/model/names.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/structural.h"
#include "vm/model/tables.h"
#include "vm/vm.h"
#include "types/keyed_hash.h"

namespace vm {

using reader::TableDef;
using reader::TableEditOp;
using verdamo_types::fail;
using verdamo_types::failf;

void queue_table_edit(std::vector<TableEditOp>& edits, TableEditKind op) {
    edits.emplace_back();
    edits.back().op = std::move(op);
}

const std::string& table_formula_name(const TableDef& t) { return t.display_name.empty() ? t.name : t.display_name; }

Rect table_area(const TableDef& t) {
    return Rect{std::min(t.ref.first_row, t.ref.last_row), std::min(t.ref.first_col, t.ref.last_col),
                std::max(t.ref.first_row, t.ref.last_row), std::max(t.ref.first_col, t.ref.last_col)};
}

TableRows table_rows(const TableDef& t) {
    const Rect a = table_area(t);
    TableRows r;
    const uint64_t height = uint64_t(a.last_row) - a.first_row + 1;
    const uint64_t header = std::min<uint64_t>(t.header_row_count, height);
    const uint64_t totals = std::min<uint64_t>(t.totals_row_count, height - header);
    if (header) r.header = a.first_row;
    r.data_first = a.first_row + header;
    r.data_last = uint64_t(a.last_row) - totals;
    if (totals) r.totals_first = r.data_last + 1;
    return r;
}

Rect table_filter_area(const TableDef& t) {
    Rect a = table_area(t);
    const uint64_t height = uint64_t(a.last_row) - a.first_row + 1;
    if (t.totals_row_count && height > t.totals_row_count) a.last_row -= t.totals_row_count;
    return a;
}

bool table_filter_follows(const TableDef& t) {
    return t.header_row_count && t.auto_filter_ref && *t.auto_filter_ref == table_filter_area(t);
}

const reader::TableDef* table_holding_cell(const std::vector<reader::TableDef>* tables, uint32_t row, uint32_t col) {
    if (!tables) return nullptr;
    for (const TableDef& t : *tables)
        if (rect_holds(table_area(t), row, col)) return &t;
    return nullptr;
}

bool is_table_header_cell(const TableDef& t, uint32_t row, uint32_t col) {
    const Rect a = table_area(t);
    return t.header_row_count && row == a.first_row && col >= a.first_col && col <= a.last_col;
}

bool table_columns_fit(const TableDef& t) {
    const Rect a = table_area(t);
    return t.columns.size() == uint64_t(a.last_col) - a.first_col + 1;
}

std::string ColumnNamer::take(std::string wanted) {
    if (!wanted.empty() && taken_.insert(formula::eval::table_key(wanted)).second) return wanted;
    // An empty header counts from 1 ("" in next_), a taken name from 2.
    const bool blank = wanted.empty();
    const std::string stem = blank ? "Column" : std::move(wanted);
    // Names only join the taken ones: every number tried before stays taken.
    auto next = next_.try_emplace(blank ? std::string() : stem, blank ? 1 : 2).first;
    for (;; ++next->second) {
        std::string name = stem + std::to_string(next->second);
        if (taken_.insert(formula::eval::table_key(name)).second) {
            ++next->second;
            return name;
        }
    }
}

namespace {

// Table names are one namespace across the workbook, compared without case.
const TableDef* table_named(const PerSheet<std::vector<TableDef>>& tables, std::string_view name,
                            const TableDef* except) {
    for (const auto& [_, list] : tables) {
        for (const TableDef& t : list) {
            if (&t == except) continue;
            if (verdamo_types::unicode_iequals(t.name, name) || verdamo_types::unicode_iequals(t.display_name, name))
                return &t;
        }
    }
    return nullptr;
}

// A table name follows the rules of defined names, and no defined name or
// other table has it (case ignored).
Status check_table_name(const Vm& vm, std::string_view name, const TableDef* except) {
    if (auto fault = defined_name_fault(name)) return failf("invalid table name '{}': {}", name, *fault);
    bool taken = table_named(vm.tables, name, except) != nullptr;
    auto named = [&](const auto& keyed) {
        for (const auto& [key, _] : keyed)
            if (verdamo_types::unicode_iequals(key, name)) return true;
        return false;
    };
    taken = taken || named(vm.simple_defined_names) || named(vm.named_ranges);
    for (const auto& [_, names] : vm.sheet_named_ranges) taken = taken || named(names);
    for (const SourceName& n : vm.source_defined_names) taken = taken || verdamo_types::unicode_iequals(n.name, name);
    if (taken) return failf("table name '{}' is already used in this workbook", name);
    return {};
}

// A header cell's value as the column's name: the text the cell shows in
// the General format ("TRUE", "0.666666666666667", "1E+20"), the same from
// Python, from a macro and from a formula's result.
std::string header_text(const Variant& v) { return formula::eval::to_str(v); }

bool has_column(const std::vector<reader::TableColumn>& cols, std::string_view name) {
    return std::any_of(cols.begin(), cols.end(),
                       [&](const reader::TableColumn& c) { return verdamo_types::unicode_iequals(c.name, name); });
}

}  // namespace

Status Vm::check_name_free_of_tables(std::string_view name) const {
    if (const TableDef* t = table_named(tables, name, nullptr))
        return failf("name '{}' is already used by the table '{}' in this workbook", name, table_formula_name(*t));
    return {};
}

Status Vm::create_table_on_sheet(const std::string& key, Rect rect, std::optional<std::string> name,
                                 std::optional<std::string> display_name, std::optional<std::string> style_name) {
    if (!name && !display_name) return fail("create_table requires name or display_name");
    if (auto it = tables.find(key); it != tables.end()) {
        for (const TableDef& t : it->second) {
            if (rects_intersect(t.ref, rect)) return fail("table range overlaps an existing table on this sheet");
        }
    }
    for (const auto* n : {name ? &*name : nullptr, display_name ? &*display_name : nullptr}) {
        if (n) VD_CHECK(check_table_name(*this, *n, nullptr));
    }
    Rows header = VD_TRY(read_rect(key, rect.first_row, rect.first_col, rect.first_row, rect.last_col));
    std::vector<reader::TableColumn> columns;
    uint32_t col = rect.first_col;
    for (const Variant& v : header.empty() ? std::vector<Variant>{} : header.front()) {
        if (v.is_empty()) return fail("table header row must have no blank cells");
        // A spill gives way to the table: its value cannot name a column.
        if (auto from = spill_anchor_of(key, rect.first_row, col))
            return failf("table header cell {} holds a value spilled from {}: a table's header row needs values of its own",
                         verdamo_types::cell_a1(rect.first_row, col), verdamo_types::cell_a1(from->first, from->second));
        ++col;
        std::string text = header_text(v);
        if (has_column(columns, text)) return failf("table header names must be unique: '{}' appears more than once", text);
        reader::TableColumn c;
        c.name = std::move(text);
        columns.push_back(std::move(c));
    }
    // Not undone, as names are not: a header cell that undo or redo puts
    // back names its column then, as a write of it does.
    TableDef t;
    t.display_name = display_name ? *display_name : *name;
    t.name = name ? *name : *display_name;
    t.ref = rect;
    t.header_row_count = 1;
    t.totals_row_count = 0;
    t.totals_row_shown = false;
    t.style_name = std::move(style_name);
    t.auto_filter_ref = rect;
    t.columns = std::move(columns);
    std::vector<std::string> names;
    for (const reader::TableColumn& c : t.columns) names.push_back(c.name);
    tables[key].push_back(std::move(t));
    // Formulas may read the new table: values are out of date until the
    // next recalculation, and a file saved before it asks for one.
    set_formulas_changed(true);
    // A header holds its name as text: a formula there leaves its value.
    if (const CellMap* map = cells_by_key(key))
        for (size_t i = 0; i < names.size(); ++i)
            if (const CellContent* c = map->find(rect.first_row, uint32_t(rect.first_col + i)); c && c->formula)
                VD_CHECK(put_header_name(key, rect.first_row, uint32_t(rect.first_col + i), names[i]));
    VD_CHECK(keep_spills_out_of_tables(key));
    return place_waiting_spills();
}

Status Vm::edit_table_on_sheet(const std::string& key, const std::string& table_name,
                               std::optional<std::string> new_display_name, std::optional<Rect> new_range,
                               std::optional<std::string> new_style_name, std::optional<bool> totals_row_shown,
                               const std::vector<std::string>& add_columns,
                               const std::vector<std::string>& remove_columns) {
    auto it = tables.find(key);
    if (it == tables.end()) return failf("Sheet '{}' has no tables", key);
    auto found = std::find_if(it->second.begin(), it->second.end(),
                              [&](const TableDef& t) { return t.display_name == table_name || t.name == table_name; });
    if (found == it->second.end()) return failf("Table '{}' not found on sheet '{}'", table_name, key);
    TableDef& t = *found;

    // Every check first: a refused edit changes nothing.
    for (const std::string& c : remove_columns) {
        if (std::none_of(t.columns.begin(), t.columns.end(), [&](const reader::TableColumn& tc) { return tc.name == c; }))
            return failf("Column '{}' not found on table '{}'", c, table_name);
    }
    if (new_display_name) VD_CHECK(check_table_name(*this, *new_display_name, &t));
    if (new_range) {
        const uint64_t w = new_range->first_col > new_range->last_col
                               ? 0
                               : uint64_t(new_range->last_col) - new_range->first_col + 1;
        if (w != t.columns.size()) {
            return failf("table range {} spans {} column(s) but table '{}' has {} column(s)",
                         reader::merge_rect_to_a1(*new_range), w, table_name, t.columns.size());
        }
    }
    {
        std::vector<reader::TableColumn> after = t.columns;
        for (const std::string& c : remove_columns) {
            auto p = std::find_if(after.begin(), after.end(), [&](const reader::TableColumn& tc) { return tc.name == c; });
            if (p != after.end()) after.erase(p);
        }
        for (const std::string& c : add_columns) {
            if (has_column(after, c)) return failf("Column '{}' already exists on table '{}'", c, table_name);
            after.push_back(reader::TableColumn{std::nullopt, c, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        }
        // Where the table ends up: on no other table, inside the sheet, and
        // the header cells of its new columns free for their names.
        Rect to = new_range ? *new_range : t.ref;
        const uint64_t last = uint64_t(to.first_col) + after.size() - 1;
        if (!after.empty() && last > verdamo_types::MAX_COLS)
            return failf("table '{}' would end past the last column of the sheet", table_name);
        if (!after.empty()) to.last_col = uint32_t(last);
        for (const TableDef& other : it->second)
            if (&other != &t && rects_intersect(other.ref, to))
                return fail("table range overlaps an existing table on this sheet");
        if (t.header_row_count && !add_columns.empty()) {
            const CellMap* map = cells_by_key(key);
            for (size_t i = after.size() - add_columns.size(); i < after.size(); ++i) {
                const uint32_t col = uint32_t(to.first_col + i);
                // Cells inside the table where it stays are emptied by the removals.
                if (!new_range && col <= t.ref.last_col) continue;
                const CellContent* cell = map ? map->find(to.first_row, col) : nullptr;
                if (cell && (cell->formula || !cell->value.is_empty()) &&
                    !(cell->value.is_str() && !cell->formula && cell->value.as_str() == after[i].name))
                    return failf("cell {} holds a value: the column '{}' added to table '{}' would write its name there",
                                 verdamo_types::cell_a1(to.first_row, col), after[i].name, table_name);
            }
        }
    }

    // Removing a column moves the cells right of it: a layout edit. The
    // rest is not undone, as names are not.
    if (!remove_columns.empty()) clear_edit_history_for_layout_edit();
    set_formulas_changed(true);
    const bool filter_follows = table_filter_follows(t);
    if (new_display_name) {
        const std::string old_name = t.display_name.empty() ? t.name : t.display_name;
        t.display_name = *new_display_name;
        queue_table_edit(t.pending_edits, TableEditOp::SetDisplayName{*new_display_name});
        // Formulas name a table by the name the workbook shows.
        if (old_name != *new_display_name) VD_CHECK(rename_table_references(*this, old_name, *new_display_name));
    }
    // The cells a table gives up may be the room a waiting spill wants.
    const Rect area_before = table_area(t);
    if (new_range) {
        t.ref = *new_range;
        queue_table_edit(t.pending_edits, TableEditOp::SetRef{*new_range});
    }
    if (new_style_name) {
        t.style_name = *new_style_name;
        queue_table_edit(t.pending_edits, TableEditOp::SetStyle{*new_style_name});
    }
    if (totals_row_shown) {
        t.totals_row_shown = *totals_row_shown;
        queue_table_edit(t.pending_edits, TableEditOp::SetTotalsRowShown{*totals_row_shown});
    }
    struct Removal {
        uint32_t col, first_row, last_row, last_col;
    };
    std::vector<Removal> removals;
    // What formulas naming the table lose: the columns it had, those removed.
    TableLoss loss{table_formula_name(t), std::nullopt, {}, std::vector<bool>(t.columns.size(), false)};
    for (const reader::TableColumn& c : t.columns) loss.columns.push_back(c.name);
    for (const std::string& c : remove_columns) {
        for (size_t k = 0; k < loss.columns.size(); ++k)
            if (!loss.deleted[k] && loss.columns[k] == c) {
                loss.deleted[k] = true;
                break;
            }
    }
    for (const std::string& c : remove_columns) {
        auto p = std::find_if(t.columns.begin(), t.columns.end(), [&](const reader::TableColumn& tc) { return tc.name == c; });
        if (p == t.columns.end()) continue;
        const size_t k = size_t(p - t.columns.begin());
        removals.push_back({uint32_t(t.ref.first_col + k), t.ref.first_row, t.ref.last_row, t.ref.last_col});
        t.columns.erase(p);
        if (t.ref.last_col > 0) --t.ref.last_col;
        queue_table_edit(t.pending_edits, TableEditOp::RemoveColumn{c});
        queue_table_edit(t.pending_edits, TableEditOp::SetRef{t.ref});
    }
    for (const std::string& c : add_columns) {
        t.columns.push_back(reader::TableColumn{std::nullopt, c, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        ++t.ref.last_col;
        queue_table_edit(t.pending_edits, TableEditOp::AddColumn{c, std::nullopt});
        queue_table_edit(t.pending_edits, TableEditOp::SetRef{t.ref});
    }
    // The header row names the new columns, as the table part does. (After
    // the removals below have moved the cells they leave.)
    const uint32_t header_row = t.header_row_count ? t.ref.first_row : 0;
    const uint32_t first_added = t.ref.last_col + 1 - uint32_t(add_columns.size());
    // The filter keeps covering the header and data rows.
    if (filter_follows && *t.auto_filter_ref != table_filter_area(t)) {
        t.auto_filter_ref = table_filter_area(t);
        queue_table_edit(t.pending_edits, TableEditOp::SetAutoFilterRef{*t.auto_filter_ref});
    }

    if (!removals.empty() && cells_by_key(key)) {
        auto cm = VD_TRY(sheet_cells_mut(key));
        if (cm) {
            for (const Removal& r : removals) {
                // References (validation formulas' too) follow the cells as a
                // column deletion's do, for the part of the sheet that moves:
                // the table's rows, up to its last column.
                const formula::rewrite::StructuralEdit gone{false, r.col, 1};
                const formula::rewrite::Band band{r.first_row, r.last_row, r.last_col};
                follow_references_for_structural_edit(key, formula::rewrite::Axis::Columns, gone, &band);
                shift_cell_formats_for_structural_edit(key, formula::rewrite::Axis::Columns, gone, &band);
                for (uint64_t row = r.first_row; row <= r.last_row; ++row) {
                    const uint32_t rw = uint32_t(row);
                    for (uint64_t col = r.col; col <= r.last_col; ++col) {
                        const uint32_t c = uint32_t(col);
                        std::optional<CellContent> right;
                        if (col < r.last_col) right = cm->take(rw, c + 1);
                        if (right) {
                            cm->set(rw, c, std::move(*right));
                        } else {
                            cm->erase(rw, c);
                        }
                        set_formula_entry(key, cell_key(rw, c), std::nullopt);
                    }
                }
            }
            drop_formula_plans_for_moved_cells(*this);
        }
    }
    if (!removals.empty()) {
        // Structured references to the removed columns, in cells, names and
        // calculated columns, as a column deletion leaves them.
        loss.area = table_area(t);
        VD_CHECK(rewrite_lost_table_references(*this, key, {loss}));
    }
    if (header_row)
        for (size_t i = 0; i < add_columns.size(); ++i)
            VD_CHECK(put_header_name(key, header_row, first_added + uint32_t(i), add_columns[i]));
    // A table that now reaches cells a formula spills into takes them; one
    // whose cells a header name took shows #SPILL! at once.
    VD_CHECK(keep_spills_out_of_tables(key));
    if (!(table_area(t) == area_before)) queue_spills_freed_by(key, area_before);
    return place_waiting_spills();
}

Status Vm::follow_table_headers(const std::string& key, Rect written) {
    if (tables.empty()) return {};
    auto it = tables.find(key);
    if (it == tables.end()) return {};
    const Rect w{std::min(written.first_row, written.last_row), std::min(written.first_col, written.last_col),
                 std::max(written.first_row, written.last_row), std::max(written.first_col, written.last_col)};
    for (size_t ti = 0; ti < it->second.size(); ++ti) {
        reader::TableDef& t = it->second[ti];
        const Rect a = table_area(t);
        if (!t.header_row_count || a.first_row < w.first_row || a.first_row > w.last_row || !table_columns_fit(t)) continue;
        const uint32_t first = std::max(a.first_col, w.first_col), last = std::min(a.last_col, w.last_col);
        if (first > last) continue;
        // The written headers name their columns together, left to right,
        // beside the names of the columns not written.
        verdamo_types::TextSet taken;
        for (size_t k = 0; k < t.columns.size(); ++k)
            if (a.first_col + k < first || a.first_col + k > last) taken.insert(formula::eval::table_key(t.columns[k].name));
        ColumnNamer namer(std::move(taken));
        const CellMap* map = cells_by_key(key);
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> renames;
        for (uint64_t col = first; col <= last; ++col) {
            const CellContent* cell = map ? map->find(a.first_row, uint32_t(col)) : nullptr;
            const bool blank = !cell || cell->value.is_empty();
            std::string name = namer.take(blank ? std::string() : header_text(cell->value));
            const std::string& was = t.columns[col - a.first_col].name;
            if (name != was) renames.emplace_back(was, name);
            names.push_back(std::move(name));
        }
        if (!renames.empty()) {
            journal_table_columns(key, t);
            for (uint64_t col = first; col <= last; ++col) {
                const size_t k = col - a.first_col;
                if (t.columns[k].name == names[col - first]) continue;
                t.columns[k].name = names[col - first];
                queue_table_edit(t.pending_edits, TableEditOp::SetColumnName{uint32_t(k), t.columns[k].name});
            }
            set_formulas_changed(true);
            drop_recalc_cache();
            VD_CHECK(rename_table_column_references(*this, key, a, table_formula_name(t), renames));
        }
        // A header holds its name as text, nothing else.
        for (uint64_t col = first; col <= last; ++col)
            VD_CHECK(put_header_name(key, a.first_row, uint32_t(col), names[col - first]));
    }
    return {};
}

std::optional<CellPos> Vm::spill_anchor_of(const std::string& key, uint32_t row, uint32_t col) const {
    const SpillMap* sm = spills(key);
    if (!sm) return std::nullopt;
    for (const auto& [anchor, rect] : *sm)
        if (anchor != cell_key(row, col) && rect.contains(row, col)) return CellPos{key_row(anchor), key_col(anchor)};
    return std::nullopt;
}

Status Vm::put_header_name(const std::string& key, uint32_t row, uint32_t col, const std::string& name) {
    const CellMap* now = cells_by_key(key);
    const CellContent* cell = now ? now->find(row, col) : nullptr;
    if (cell && !cell->formula && cell->value.is_str() && cell->value.as_str() == name) return {};
    if (!now) return {};
    // Written as any value is: a formula's spill there ends or gives way.
    std::vector<CellPos> cleared;
    VD_CHECK(touch_spills(key, Rect{row, col, row, col}, cleared));
    drop_array_formulas_in(key, Rect{row, col, row, col});
    auto cm = VD_TRY(sheet_cells_mut(key));
    if (!cm) return {};
    cm->set(row, col, CellContent{Variant(name), std::nullopt});
    set_formula_entry(key, cell_key(row, col), std::nullopt);
    mark_changed(key, cleared);
    set_changed(key, cell_key(row, col), true);
    drop_formula_plan(key);
    set_formulas_changed(true);
    return {};
}

}  // namespace vm
