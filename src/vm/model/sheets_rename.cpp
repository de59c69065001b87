// Renaming a sheet: every formula, defined name and object variable follows
// it, and each per-sheet record moves to the new key.
#include <fmt/format.h>

#include "formula/parser.h"
#include "formula/rewrite.h"
#include "reader/sheet_name.h"
#include "types/unicode.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::starts_with_equals;

using formula::rewrite::Rewrite;
using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::sheet_key;

namespace {

// Re-keys one per-sheet map. A sheet without an entry under the old key also clears what the map
// holds under the new one, so a leftover record there cannot attach itself to the renamed sheet.
template <typename M>
void move_entry(M& m, const std::string& from, const std::string& to) {
    if (from == to) return;
    auto it = m.find(from);
    if (it == m.end()) {
        m.erase(to);
        return;
    }
    // The value is taken out before the erase destroys its node, and the insert comes last because
    // it may invalidate the iterator.
    auto value = std::move(it->second);
    m.erase(it);
    m[to] = std::move(value);
}

// The same for a set of keys: afterwards the new key is a member exactly when the old one was.
template <typename S>
void move_member(S& s, const std::string& from, const std::string& to) {
    if (from == to) return;
    const bool had = s.erase(from) != 0;
    s.erase(to);
    if (had) s.insert(to);
}

// An empty result means either that the text could not be rewritten or that nothing in it names
// the sheet. Callers treat both alike and keep the text they have.
std::optional<std::string> renamed_text(std::string_view text, const std::string& old_key,
                                        std::string_view new_name) {
    auto r = formula::rewrite::rename_sheet_references(text, old_key, new_name);
    if (!r.ok() || r->status != Rewrite::Status::Rewritten) return std::nullopt;
    return std::move(r->text);
}

}  // namespace

// Runs the callback over the formulas queued for chart series, new charts and pivot sources. An
// empty answer from it leaves that text as it was, and a formula that is not set stays unset.
void follow_queued_object_references(Vm& vm,
                                     const std::function<std::optional<std::string>(std::string_view)>& follow) {
    auto take = [&](auto& formula) {
        if (!formula) return;
        if (auto text = follow(*formula)) formula = std::move(*text);
    };
    auto take_text = [&](std::string& formula) {
        if (auto text = follow(formula)) formula = std::move(*text);
    };
    for (auto& [part, series] : vm.chart_edits.chart_series)
        for (auto& [index, e] : series) {
            take(e.name_formula);
            take(e.categories_formula);
            take(e.values_formula);
        }
    for (ChartCreation& c : vm.chart_creations) {
        take_text(c.categories);
        take_text(c.values);
        for (ChartCreationSeries& s : c.series) {
            take_text(s.categories);
            take_text(s.values);
        }
    }
    for (auto& [part, p] : vm.chart_edits.pivot_sources) {
        if (!p.sheet) continue;
        // Its sheet and cells as one reference (a cell of it when only the
        // sheet is queued), followed and taken apart again.
        const std::string was = formula::rewrite::format_sheet_qualifier(*p.sheet) + "!" + p.reference.value_or("A1");
        auto now = follow(was);
        if (!now) continue;
        auto parsed = formula::parser::parse_with_refs(*now);
        // Neither field has been written yet, so a result that is not exactly one sheet-qualified
        // reference leaves the queued source whole.
        if (!parsed.ok() || parsed->refs.size() != 1 || !parsed->refs[0].sheet) continue;
        p.sheet = parsed->refs[0].sheet->name;
        if (p.reference) {
            const std::string_view body = formula::parser::formula_body(*now);
            // The cells follow the last '!', since a quoted sheet name may contain one itself:
            // 'Q!1'!B2:D9 gives B2:D9.
            p.reference = std::string(body.substr(body.rfind('!') + 1));
        }
    }
}

// Moves the records stored under a sheet's key. A per-sheet map left out here would stay behind
// under the old key. Names, origin, tab order and the active sheet are not covered; rename_sheet
// handles those itself.
void Vm::move_sheet_state(const std::string& from, const std::string& to) {
    move_entry(st_.cells, from, to);
    move_entry(st_.append_rows, from, to);
    move_entry(st_.formulas, from, to);
    move_entry(st_.spills, from, to);
    ++spill_generation_;
    move_entry(st_.changed_cells, from, to);
    move_entry(st_.stale_formulas, from, to);
    move_entry(st_.formula_plans, from, to);
    move_entry(merges, from, to);
    move_entry(array_formulas, from, to);
    move_entry(data_tables, from, to);
    move_entry(hidden_lines, from, to);
    move_entry(cell_style_ids, from, to);
    move_entry(number_formats, from, to);
    move_entry(odf_formulas, from, to);
    move_entry(odf_absolute_sheets, from, to);
    move_entry(number_format_edits, from, to);
    move_entry(cell_style_edits, from, to);
    move_entry(style_copies, from, to);
    move_entry(row_style_edits, from, to);
    move_entry(column_style_edits, from, to);
    move_entry(sheet_states, from, to);
    move_entry(row_heights, from, to);
    move_entry(column_widths, from, to);
    move_entry(row_outlines, from, to);
    move_entry(column_outlines, from, to);
    move_entry(row_style_ids, from, to);
    move_entry(column_style_ids, from, to);
    move_entry(tables, from, to);
    move_entry(data_validations, from, to);
    move_entry(conditional_format_ranges, from, to);
    move_entry(comment_cells, from, to);
    move_member(edited_validation_sheets, from, to);
    move_entry(autofilters, from, to);
    move_entry(pivot_layouts, from, to);
    move_member(edited_autofilter_sheets, from, to);
    move_entry(sheet_code_names, from, to);
}

// Everything that can refuse the rename comes before the edit history is cleared. No step after
// that returns an error, so formulas and records are not left split between two keys.
Status Vm::rename_sheet(std::string_view old_name, std::string_view new_name) {
    const std::string old_key = sheet_key(old_name);
    if (!st_.cells.count(old_key)) return failf("Sheet '{}' not found", old_name);
    if (verdamo_types::trim_ws(new_name).empty()) return fail("Sheet name must not be empty");
    VD_CHECK(reader::check_new_sheet_name_rules(new_name));
    if (protected_sheets.count(old_key)) return failf("Cannot rename: sheet '{}' is protected", old_name);
    const std::string new_key = sheet_key(new_name);
    // A new spelling with the same key is allowed, as the lookup would otherwise find the sheet
    // itself. The record moves then do nothing, but the display name still changes.
    if (new_key != old_key && (st_.cells.count(new_key) || carried_sheet_named(new_name)))
        return failf("Sheet '{}' already exists", new_name);
    VD_CHECK(check_kept_odf_formulas({LayoutEdit::Kind::Rename, old_key, true, true, 0, 0, std::string(new_name)},
                                     fmt::format("rename sheet '{}'", sheet_display_name(old_key))));
    VD_CHECK(drop_sheet_tiles(old_key));
    VD_CHECK(drop_sheet_tiles(new_key));

    clear_edit_history_for_layout_edit();
    // Both markers are read before the next lines set them. A move followed by a rename sets the
    // flag, because move_sheet clears sheet_rename_marker; a second rename straight after a first
    // does not.
    if (structural_edit_marker() && !sheet_rename_marker) rename_after_layout_edit = true;
    set_structural_edit_marker(true);
    sheet_rename_marker = true;
    layout_edits.add({LayoutEdit::Kind::Rename, old_key, true, true, 0, 0, std::string(new_name)});

    // Formulas of every sheet, the renamed one included, before its cells move.
    for (auto& [key, map] : st_.cells) {
        // Rewrites are kept by entry index and applied after the scan. Replacing a formula's text
        // adds or removes no entry, so the indices still hold.
        std::vector<std::pair<size_t, std::string>> updates;
        for (size_t i = 0; i < map.size(); ++i) {
            const CellEntry& e = map.entry(i);
            if (!e.cell.formula) continue;
            auto text = renamed_text(*e.cell.formula, old_key, new_name);
            if (!text) continue;
            // A formula stored with a leading equals sign gets it put back in front of the
            // rewritten text; one stored without stays without.
            updates.emplace_back(i, starts_with_equals(*e.cell.formula) ? "=" + *text : std::move(*text));
        }
        for (auto& [i, text] : updates) map.entry(i).cell.formula = std::move(text);
    }
    // Every sheet's own names, not only the renamed one's, may name it.
    for_each_defined_name_text([&](std::string& text, std::string_view) {
        if (auto t = renamed_text(text, old_key, new_name)) text = std::move(*t);
    });
    // Validation formulas, and the references queued for charts and pivot
    // caches, which a save writes as they stand.
    rewrite_validation_formulas(*this, [&](std::string_view text, const std::string&, const reader::DataValidationRule&) {
        return renamed_text(text, old_key, new_name);
    });
    follow_queued_object_references(*this, [&](std::string_view text) { return renamed_text(text, old_key, new_name); });
    // Sheet-level names move here and not in move_sheet_state, just as remove_sheet drops them
    // outside erase_sheet_state.
    move_entry(sheet_named_ranges, old_key, new_key);
    move_entry(sheet_name_spellings, old_key, new_key);
    for (SourceName& n : source_defined_names)
        if (n.sheet == old_key) n.sheet = new_key;
    for (KeptOdfName& n : kept_odf_names)
        if (n.sheet == old_key) n.sheet = new_key;
    follow_kept_odf_name_bases(old_key, new_name);

    move_sheet_state(old_key, new_key);
    // The key is replaced in its slot, so the tab keeps its position.
    for (std::string& k : sheet_order) {
        if (k == old_key) {
            k = new_key;
            break;
        }
    }
    if (st_.active_sheet == old_key) set_active_sheet_key(new_key);

    retarget_object_refs(old_key, new_key);

    // The ids, part path and copy source are carried over, so the sheet stays tied to what it was
    // loaded or copied from; only the display name is new. A sheet without an origin gets one
    // holding just that name.
    WorksheetOrigin origin;
    if (auto it = sheet_origins.find(old_key); it != sheet_origins.end()) {
        origin = std::move(it->second);
        sheet_origins.erase(it);
    }
    origin.display_name = std::string(new_name);
    sheet_origins[new_key] = std::move(origin);

    bool updated = false;
    // Successive renames collapse into one entry from the first key to the latest name. Renaming A
    // to B stores B under A's key; renaming B to C then finds that entry by its latest name and
    // changes it to C, adding none for B.
    for (auto& [first_key, latest] : sheet_renames) {
        if (sheet_key(latest) == old_key) {
            latest = std::string(new_name);
            updated = true;
            break;
        }
    }
    if (!updated) sheet_renames[old_key] = std::string(new_name);
    drop_formula_plans_for_moved_cells(*this);
    return {};
}

}  // namespace vm
