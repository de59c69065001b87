// The set of worksheets: creation, copy, order, removal, the active sheet and
// the lookups from names and loaded sheetIds to keys.
#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "formula/rewrite.h"
#include "reader/sheet_name.h"
#include "types/unicode.h"
#include "vm/model/address_helpers.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::sheet_key;

namespace {

bool blank(std::string_view s) { return verdamo_types::trim_ws(s).empty(); }

template <typename M>
void copy_entry(M& m, const std::string& from, const std::string& to) {
    auto it = m.find(from);
    if (it == m.end()) return;
    auto value = it->second;
    m[to] = std::move(value);
}

// A copy of one sheet's entry of a per-sheet map keyed by cell, an entry at
// a time weighed against the running job; none when the sheet has none.
template <typename M>
Result<std::optional<typename M::mapped_type>> weighed_entry_copy(const M& m, const std::string& from) {
    auto it = m.find(from);
    if (it == m.end()) return std::optional<typename M::mapped_type>();
    typename M::mapped_type out;
    uint64_t n = 0;
    for (const auto& entry : it->second) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        out.insert(out.end(), entry);
    }
    return std::optional<typename M::mapped_type>(std::move(out));
}

template <typename M>
void put_entry(M& m, const std::string& to, std::optional<typename M::mapped_type>& copy) {
    if (copy) m[to] = std::move(*copy);
}

bool is_visible(const PerSheet<SheetState>& states, const std::string& key) {
    auto it = states.find(key);
    return it == states.end() || it->second == SheetState::Visible;
}

// "Table1" -> "Table1_2", "Table1_3", ... until no table of the workbook,
// nor one of `also` (copies not in it yet), carries the name in any letter case.
std::string unique_table_name(const PerSheet<std::vector<reader::TableDef>>& tables,
                              const std::vector<reader::TableDef>& also, const std::string& base) {
    auto named = [](const reader::TableDef& t, const std::string& candidate) {
        return verdamo_types::unicode_iequals(t.name, candidate) ||
               verdamo_types::unicode_iequals(t.display_name, candidate);
    };
    auto taken = [&](const std::string& candidate) {
        for (const auto& [sheet, list] : tables)
            for (const reader::TableDef& t : list)
                if (named(t, candidate)) return true;
        return std::any_of(also.begin(), also.end(), [&](const reader::TableDef& t) { return named(t, candidate); });
    };
    for (uint64_t n = 2;; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace

Status Vm::check_new_sheet_name(std::string_view name) const {
    if (blank(name)) return fail("Sheet name must not be empty");
    VD_CHECK(reader::check_new_sheet_name_rules(name));
    // A chart sheet keeps its tab, so its name stays taken.
    if (carried_sheet_named(name)) return failf("Sheet '{}' already exists", name);
    return {};
}

bool Vm::carried_sheet_named(std::string_view name) const {
    const std::string key = sheet_key(name);
    for (const reader::CarriedSheet& c : carried_sheets)
        if (sheet_key(c.name) == key) return true;
    return false;
}

void Vm::create_sheet_entry(std::string_view name, std::optional<size_t> position) {
    const std::string key = sheet_key(name);
    if (st_.cells.count(key)) return;
    st_.append_rows.erase(key);
    const size_t at = position ? std::min(*position, sheet_order.size()) : sheet_order.size();
    sheet_order.insert(sheet_order.begin() + static_cast<std::ptrdiff_t>(at), key);
    WorksheetOrigin origin;
    origin.display_name = std::string(name);
    sheet_origins[key] = std::move(origin);
    st_.cells.emplace(key, CellMap{});
}

// The application gives a sheet it adds the first code name SheetN no
// sheet holds; a workbook whose sheets carry none (a file saved without
// them) gives none. Runs that start from now on name the sheet by it.
void Vm::give_code_name(const std::string& key) {
    if (sheet_code_names.empty() || sheet_code_names.count(key)) return;
    std::set<std::string> taken;
    for (const auto& [k, code] : sheet_code_names) taken.insert(verdamo_types::ascii_lower(code));
    uint64_t n = 1;
    while (taken.count(fmt::format("sheet{}", n))) ++n;
    sheet_code_names[key] = fmt::format("Sheet{}", n);
    fresh_code_names.insert(fmt::format("sheet{}", n));
}

Status Vm::ensure_sheet_at(std::string_view name, std::optional<size_t> position) {
    if (st_.cells.count(sheet_key(name))) return {};
    VD_CHECK(check_new_sheet_name(name));
    ensure_sheet_at_unchecked(name, position);
    return {};
}

void Vm::ensure_sheet_at_unchecked(std::string_view name, std::optional<size_t> position) {
    if (st_.cells.count(sheet_key(name))) return;
    clear_edit_history_for_layout_edit();
    create_sheet_entry(name, position);
    give_code_name(sheet_key(name));
    drop_formula_plans_for_moved_cells(*this);
}

Status Vm::copy_sheet(std::string_view source, std::string_view new_name) {
    const std::string src = sheet_key(source);
    if (!st_.cells.count(src)) return failf("Sheet '{}' not found", source);
    VD_CHECK(check_new_sheet_name(new_name));
    const std::string dst = sheet_key(new_name);
    if (st_.cells.count(dst)) return failf("Sheet '{}' already exists", new_name);

    // A copied table is a new table: its own name, no part (nor id) of its
    // own yet and nothing pending against the source's part. The copy's formulas
    // name it so, as the application's copy does; formulas elsewhere keep
    // naming the source's.
    std::vector<reader::TableDef> table_copies;
    std::vector<std::pair<std::string, std::string>> table_renames;
    if (auto it = tables.find(src); it != tables.end()) {
        for (reader::TableDef t : it->second) {
            const std::string base = t.display_name.empty() ? t.name : t.display_name;
            const std::string fresh = unique_table_name(tables, table_copies, base);
            table_renames.emplace_back(table_formula_name(t), fresh);
            t.name = fresh;
            t.display_name = fresh;
            t.id.reset();
            t.part_path.clear();
            t.pending_edits.clear();
            table_copies.push_back(std::move(t));
        }
    }
    const TableNameRewrite renamed = table_name_rewrite(*this, src, table_renames);

    // What can be large is copied first: the running job (a deadline, an
    // interrupt) may stop it there, and nothing has changed yet.
    CellMap cells_copy = VD_TRY(CellMap::copy_of(st_.cells.at(src)));
    auto formulas_copy = VD_TRY(weighed_entry_copy(st_.formulas, src));
    if (!table_renames.empty()) {
        uint64_t n = 0;
        for (size_t i = 0; i < cells_copy.size(); ++i) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            const CellEntry& e = std::as_const(cells_copy).entry(i);
            if (!e.cell.formula) continue;
            auto text = renamed(*e.cell.formula);
            if (!text) continue;
            cells_copy.entry(i).cell.formula = std::move(*text);
            if (formulas_copy) formulas_copy->erase(e.key);
        }
        for (reader::TableDef& t : table_copies)
            for (reader::TableColumn& c : t.columns)
                for (std::optional<std::string>* f : {&c.calculated_column_formula, &c.totals_row_formula})
                    if (*f)
                        if (auto text = renamed(**f)) *f = std::move(*text);
    }
    auto style_ids_copy = VD_TRY(weighed_entry_copy(cell_style_ids, src));
    auto formats_copy = VD_TRY(weighed_entry_copy(number_formats, src));
    auto format_edits_copy = VD_TRY(weighed_entry_copy(number_format_edits, src));
    auto style_edits_copy = VD_TRY(weighed_entry_copy(cell_style_edits, src));
    auto style_copies_copy = VD_TRY(weighed_entry_copy(style_copies, src));
    auto odf_formulas_copy = VD_TRY(weighed_entry_copy(odf_formulas, src));
    auto odf_marks_copy = VD_TRY(weighed_entry_copy(odf_absolute_sheets, src));
    VD_CHECK(verdamo_types::work_check());
    const verdamo_types::CommitScope finishing;

    clear_edit_history_for_layout_edit();
    st_.cells[dst] = std::move(cells_copy);
    copy_entry(st_.append_rows, src, dst);
    put_entry(st_.formulas, dst, formulas_copy);
    // The copy's dynamic arrays keep their spill areas, so recalculating the
    // copy re-spills them in place instead of colliding with its own values.
    copy_entry(st_.spills, src, dst);
    ++spill_generation_;
    sheet_order.push_back(dst);
    copy_entry(merges, src, dst);
    copy_entry(array_formulas, src, dst);
    copy_entry(data_tables, src, dst);
    copy_entry(hidden_lines, src, dst);
    put_entry(cell_style_ids, dst, style_ids_copy);
    put_entry(number_formats, dst, formats_copy);
    // Formulas of a loaded OpenDocument file the model holds as values go
    // with their cells, so an .ods save writes the copy's back too.
    put_entry(odf_formulas, dst, odf_formulas_copy);
    put_entry(odf_absolute_sheets, dst, odf_marks_copy);
    put_entry(number_format_edits, dst, format_edits_copy);
    put_entry(cell_style_edits, dst, style_edits_copy);
    put_entry(style_copies, dst, style_copies_copy);
    copy_entry(row_style_edits, src, dst);
    copy_entry(column_style_edits, src, dst);
    copy_entry(sheet_states, src, dst);
    copy_entry(row_heights, src, dst);
    copy_entry(column_widths, src, dst);
    copy_entry(row_outlines, src, dst);
    copy_entry(column_outlines, src, dst);
    copy_entry(row_style_ids, src, dst);
    copy_entry(column_style_ids, src, dst);
    if (!table_copies.empty()) tables[dst] = std::move(table_copies);
    if (data_validations.count(src)) {
        copy_entry(data_validations, src, dst);
        edited_validation_sheets.insert(dst);
    }
    copy_entry(conditional_format_ranges, src, dst);
    copy_entry(comment_cells, src, dst);
    // Its pivot tables are copied with their cache (a save writes each a part
    // of its own over the same cache), so GETPIVOTDATA reads the copy's.
    copy_entry(pivot_layouts, src, dst);
    // The sheet's own names go with it and read the copy: its formulas
    // compute there as they do on the source.
    if (auto it = sheet_named_ranges.find(src); it != sheet_named_ranges.end()) {
        NameTexts names = it->second;
        for (auto& [key, text] : names) {
            auto r = formula::rewrite::rename_sheet_references(text, src, new_name);
            if (r.ok() && r->status == formula::rewrite::Rewrite::Status::Rewritten) text = std::move(r->text);
            if (auto t = renamed(text)) text = std::move(*t);
        }
        sheet_named_ranges[dst] = std::move(names);
    }
    copy_entry(sheet_name_spellings, src, dst);
    // Names kept as an OpenDocument file wrote them go with it as they are.
    for (size_t i = 0, n = kept_odf_names.size(); i < n; ++i)
        if (kept_odf_names[i].sheet == src) {
            KeptOdfName copy = kept_odf_names[i];
            copy.sheet = dst;
            kept_odf_names.push_back(std::move(copy));
        }
    if (autofilters.count(src)) {
        copy_entry(autofilters, src, dst);
        edited_autofilter_sheets.insert(dst);
    }
    WorksheetOrigin origin;
    origin.display_name = std::string(new_name);
    if (auto o = sheet_origins.find(src); o != sheet_origins.end())
        origin.copied_from = o->second.part_path ? o->second.part_path : o->second.copied_from;
    sheet_origins[dst] = std::move(origin);
    // The copy's carried elements follow the source's row edits up to now, then its own.
    layout_edits.add({LayoutEdit::Kind::Copy, src, true, true, 0, 0, std::string(new_name)});
    give_code_name(dst);
    drop_formula_plans_for_moved_cells(*this);
    return {};
}

Status Vm::move_sheet(std::string_view name, size_t position) {
    const std::string key = sheet_key(name);
    if (!st_.cells.count(key)) return failf("Sheet '{}' not found", name);
    clear_edit_history_for_layout_edit();
    set_structural_edit_marker(true);
    sheet_rename_marker = false;
    layout_edits.add({LayoutEdit::Kind::Move, key, true, true, 0, 0, {}});
    std::erase(sheet_order, key);
    const size_t at = std::min(position, sheet_order.size());
    sheet_order.insert(sheet_order.begin() + static_cast<std::ptrdiff_t>(at), key);
    sheet_order_marker = true;
    drop_formula_plans_for_moved_cells(*this);
    return {};
}

Status Vm::delete_sheet(std::string_view name) {
    const std::string key = sheet_key(name);
    VD_CHECK(require_sheet_exists(name, key));
    return remove_sheet(key, name);
}

void Vm::erase_sheet_state(const std::string& key) {
    st_.cells.erase(key);
    st_.append_rows.erase(key);
    st_.formulas.erase(key);
    st_.formula_plans.erase(key);
    st_.stale_formulas.erase(key);
    st_.changed_cells.erase(key);
    st_.spills.erase(key);
    ++spill_generation_;
    std::erase(sheet_order, key);
    merges.erase(key);
    array_formulas.erase(key);
    data_tables.erase(key);
    hidden_lines.erase(key);
    cell_style_ids.erase(key);
    number_formats.erase(key);
    odf_formulas.erase(key);
    odf_absolute_sheets.erase(key);
    number_format_edits.erase(key);
    cell_style_edits.erase(key);
    style_copies.erase(key);
    row_style_edits.erase(key);
    column_style_edits.erase(key);
    sheet_states.erase(key);
    row_heights.erase(key);
    column_widths.erase(key);
    row_outlines.erase(key);
    column_outlines.erase(key);
    row_style_ids.erase(key);
    column_style_ids.erase(key);
    tables.erase(key);
    sheet_code_names.erase(key);
    data_validations.erase(key);
    conditional_format_ranges.erase(key);
    comment_cells.erase(key);
    edited_validation_sheets.erase(key);
    autofilters.erase(key);
    pivot_layouts.erase(key);
    edited_autofilter_sheets.erase(key);
}

Status Vm::remove_sheet(const std::string& key, std::string_view label) {
    // A macro reaches this with a key it resolved without checking.
    if (!st_.cells.count(key)) return fail("Subscript out of range");
    VD_CHECK(check_sheet_not_protected(key, label));
    std::optional<std::string> next_active;
    if (is_visible(sheet_states, key)) {
        const bool other_visible = std::any_of(sheet_order.begin(), sheet_order.end(), [&](const std::string& k) {
            return k != key && st_.cells.count(k) && is_visible(sheet_states, k);
        });
        if (!other_visible) return fail("Workbook must contain at least one visible worksheet");
    }
    if (key == st_.active_sheet) {
        // The nearest visible sheet in tab order: the next one, else the previous.
        auto pos = std::find(sheet_order.begin(), sheet_order.end(), key);
        auto usable = [&](const std::string& k) {
            return k != key && st_.cells.count(k) && is_visible(sheet_states, k);
        };
        for (auto it = pos == sheet_order.end() ? pos : pos + 1; it != sheet_order.end(); ++it) {
            if (usable(*it)) {
                next_active = *it;
                break;
            }
        }
        for (auto it = pos; !next_active && it != sheet_order.begin();) {
            --it;
            if (usable(*it)) next_active = *it;
        }
        if (!next_active) return fail("Workbook must contain at least one visible worksheet");
    }
    VD_CHECK(check_kept_odf_formulas({LayoutEdit::Kind::Delete, key, true, true, 0, 0, {}},
                                     fmt::format("delete sheet '{}'", sheet_display_name(key))));
    VD_CHECK(drop_sheet_tiles(key));

    clear_edit_history_for_layout_edit();
    set_structural_edit_marker(true);
    sheet_rename_marker = false;
    layout_edits.add({LayoutEdit::Kind::Delete, key, true, true, 0, 0, {}});
    VD_CHECK(rewrite_references_to_removed_sheet(*this, key));
    follow_kept_odf_name_bases(key, std::nullopt);
    drop_object_refs_on_sheet(key);
    if (next_active) set_active_sheet_key(*next_active);
    erase_sheet_state(key);
    // Its own names go with it, so a later sheet under the same key starts clean.
    sheet_named_ranges.erase(key);
    sheet_name_spellings.erase(key);
    std::erase_if(source_defined_names, [&](const SourceName& n) { return n.sheet == key; });
    std::erase_if(kept_odf_names, [&](const KeptOdfName& n) { return n.sheet == key; });
    drop_formula_plans_for_moved_cells(*this);
    return {};
}

std::vector<std::string> Vm::sheet_names() const {
    std::vector<std::string> out;
    out.reserve(st_.cells.size());
    for (const auto& [key, map] : st_.cells) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
}

Result<SheetState> Vm::sheet_state(std::string_view name) const {
    const std::string key = sheet_key(name);
    if (!st_.cells.count(key)) return failf("Sheet '{}' not found", name);
    auto it = sheet_states.find(key);
    return it == sheet_states.end() ? SheetState::Visible : it->second;
}

Status Vm::set_active_sheet(std::string_view name) {
    std::string key = sheet_key(name);
    if (!st_.cells.count(key)) return failf("Sheet '{}' not found", name);
    set_active_sheet_key(std::move(key));
    return {};
}

Result<std::string> Vm::resolve_sheet_key(std::optional<std::string_view> name) const {
    if (!name) return st_.active_sheet;
    std::string key = sheet_key(*name);
    if (!st_.cells.count(key)) return failf("Sheet '{}' not found", *name);
    return key;
}

Result<std::string> Vm::sheet_name_for_id(std::string_view id) const {
    if (blank(id)) return fail("sheetId must not be empty");
    const std::string* found = nullptr;
    size_t matches = 0;
    for (const auto& [key, origin] : sheet_origins) {
        if (!st_.cells.count(key) || !origin.sheet_id || *origin.sheet_id != id) continue;
        found = &key;
        ++matches;
    }
    if (matches == 0) return failf("sheetId '{}' not found", id);
    if (matches > 1) return failf("sheetId '{}' is duplicated", id);
    return *found;
}

std::string Vm::sheet_display_name(std::string_view key) const {
    auto it = sheet_origins.find(std::string(key));
    if (it == sheet_origins.end() || !it->second.display_name) return std::string(key);
    return *it->second.display_name;
}

Status Vm::require_sheet_exists(std::string_view label, const std::string& key) {
    if (st_.cells.count(key)) return {};
    ResolutionEvidence ev;
    ev.expression = fmt::format("Worksheets(\"{}\")", label);
    ev.requested = std::string(label);
    ev.available = sheet_names();
    ev.suggested = closest_match(label, ev.available);
    resolution_failure = resolution::WorksheetNotFound{std::move(ev)};
    return failf("Sheet '{}' not found", label);
}

}  // namespace vm
