// Creating and editing tables; edits of a loaded table are queued for the saver.
#include <algorithm>

#include "reader/cell_refs.h"
#include "types/unicode.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace vm {

using reader::TableDef;
using reader::TableEditOp;
using verdamo_types::fail;
using verdamo_types::failf;

void queue_table_edit(std::vector<TableEditOp>& edits, TableEditKind op) {
    edits.emplace_back();
    edits.back().op = std::move(op);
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

bool has_column(const std::vector<reader::TableColumn>& cols, std::string_view name) {
    return std::any_of(cols.begin(), cols.end(),
                       [&](const reader::TableColumn& c) { return verdamo_types::unicode_iequals(c.name, name); });
}

}  // namespace

Status Vm::create_table_on_sheet(const std::string& key, Rect rect, std::optional<std::string> name,
                                 std::optional<std::string> display_name, std::optional<std::string> style_name) {
    if (!name && !display_name) return fail("create_table requires name or display_name");
    if (auto it = tables.find(key); it != tables.end()) {
        for (const TableDef& t : it->second) {
            if (rects_intersect(t.ref, rect)) return fail("table range overlaps an existing table on this sheet");
        }
    }
    for (const auto* n : {name ? &*name : nullptr, display_name ? &*display_name : nullptr}) {
        if (n && table_named(tables, *n, nullptr)) return failf("table name '{}' is already used in this workbook", *n);
    }
    Rows header = VD_TRY(read_rect(key, rect.first_row, rect.first_col, rect.first_row, rect.last_col));
    std::vector<reader::TableColumn> columns;
    for (const Variant& v : header.empty() ? std::vector<Variant>{} : header.front()) {
        if (v.is_empty()) return fail("table header row must have no blank cells");
        std::string text = verdamo_types::display_text(v);
        if (has_column(columns, text)) return failf("table header names must be unique: '{}' appears more than once", text);
        reader::TableColumn c;
        c.name = std::move(text);
        columns.push_back(std::move(c));
    }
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
    tables[key].push_back(std::move(t));
    return {};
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
    if (new_display_name && table_named(tables, *new_display_name, &t)) {
        return failf("table name '{}' is already used in this workbook", *new_display_name);
    }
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
            after.push_back(reader::TableColumn{std::nullopt, c, std::nullopt, std::nullopt, std::nullopt});
        }
    }

    set_formulas_changed(true);
    if (new_display_name) {
        const std::string old_name = t.display_name.empty() ? t.name : t.display_name;
        t.display_name = *new_display_name;
        queue_table_edit(t.pending_edits, TableEditOp::SetDisplayName{*new_display_name});
        // Formulas name a table by the name the workbook shows.
        if (old_name != *new_display_name) VD_CHECK(rename_table_references(*this, old_name, *new_display_name));
    }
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
        t.columns.push_back(reader::TableColumn{std::nullopt, c, std::nullopt, std::nullopt, std::nullopt});
        ++t.ref.last_col;
        queue_table_edit(t.pending_edits, TableEditOp::AddColumn{c});
        queue_table_edit(t.pending_edits, TableEditOp::SetRef{t.ref});
    }

    if (!removals.empty() && cells_by_key(key)) {
        auto cm = VD_TRY(sheet_cells_mut(key));
        if (cm) {
            for (const Removal& r : removals) {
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
    return {};
}

}  // namespace vm
