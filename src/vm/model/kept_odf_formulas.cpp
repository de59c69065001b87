// Formulas and defined names an OpenDocument file keeps as its own text
// through layout edits. Formulas the model holds follow their cells, and are
// written back while the cell keeps that formula. Those it cannot hold, and
// the names it cannot read, live on only as the text: an edit keeps it where
// it cannot change what the text refers to, and is refused, naming the cell
// or the name, where it could.
#include "vm/model/kept_odf_formulas.h"

#include <algorithm>

#include <fmt/format.h>

#include "formula/odf_formula.h"
#include "formula/rewrite.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace vm {

std::string shown_odf_formula(std::string_view text) {
    constexpr size_t SHOWN = 80;  // code points
    std::string shown(verdamo_types::cp_substr(text, 0, SHOWN));
    if (shown.size() < text.size()) shown += "...";
    return shown;
}

namespace {

// Whether an edit of sheet `key` reaches what a kept text refers to, given
// what the text reaches and whether its parts without a sheet (or, for a
// formula, its array's own range) lie on `key`. A rename changes names only;
// the other edits change what a span of sheets covers, and cells of the
// sheet they edit.
bool edit_reaches(const formula::OdfReach& reach, const std::string& key, KeptTextEdit edit, bool own_on_key) {
    const bool named = reach.unknown || std::any_of(reach.sheets.begin(), reach.sheets.end(), [&](const auto& s) {
                           return verdamo_types::sheet_key(s) == key;
                       });
    if (edit == KeptTextEdit::Rename) return named;
    return named || reach.span || own_on_key;
}

}  // namespace

std::string Vm::kept_odf_name_label(const KeptOdfName& k) const {
    if (!k.sheet) return k.name;
    return formula::rewrite::format_sheet_qualifier(sheet_display_name(*k.sheet)) + "!" + k.name;
}

Status Vm::check_kept_odf_formulas(const std::string& key, KeptTextEdit edit, std::string_view doing) const {
    uint64_t n = 0;
    // Sheets in tab order and cells in position order: the first refused
    // cell is the same whatever the maps' order.
    for (const std::string& sheet : sheet_order) {
        auto it = odf_formulas.find(sheet);
        // A removed sheet's cells go with it, their formulas too.
        if (it == odf_formulas.end() || (edit == KeptTextEdit::RemoveSheet && sheet == key)) continue;
        const CellMap* cells = cells_by_key(sheet);
        for (const auto& [pos, k] : it->second) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            if (k.formula) continue;  // the model's formula follows the edit
            const CellContent* cell = cells ? cells->find(pos.first, pos.second) : nullptr;
            if (!cell || !k.stands_for(*cell)) continue;
            const formula::OdfReach reach = formula::odf_reach(k.text);
            if (!edit_reaches(reach, key, edit, sheet == key && (reach.own_sheet || k.matrix))) continue;
            return verdamo_types::failf(
                "cannot {}: the formula of {}!{} is kept as the file's text ({}) and refers to what the edit changes",
                doing, formula::rewrite::format_sheet_qualifier(sheet_display_name(sheet)),
                verdamo_types::cell_a1(pos.first, pos.second), shown_odf_formula(k.text));
        }
    }
    // Names, in the file's order. Their parts without a sheet count from the
    // base cell, so reach its sheet (a rename of it carries the base along:
    // follow_kept_odf_name_bases); a base that names no sheet leaves them
    // reaching every sheet.
    for (const KeptOdfName* k : kept_odf_names_in_force()) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        if (edit == KeptTextEdit::RemoveSheet && k->sheet == key) continue;  // goes with its sheet
        const formula::OdfReach reach = formula::odf_name_reach(k->definition, k->range);
        const std::optional<std::string> base = formula::odf_base_sheet(k->base);
        if (!edit_reaches(reach, key, edit, reach.own_sheet && (!base || verdamo_types::sheet_key(*base) == key)))
            continue;
        return verdamo_types::failf(
            "cannot {}: the defined name {} is kept as the file's text ({}) and refers to what the edit changes",
            doing, kept_odf_name_label(*k), shown_odf_formula(k->definition));
    }
    return {};
}

void Vm::follow_kept_odf_name_bases(const std::string& key, std::optional<std::string_view> renamed_to) {
    std::optional<std::string> to;
    if (renamed_to) {
        to = std::string(*renamed_to);
    } else {
        // A removed sheet's go to the sheet before it in tab order, to the
        // next one for the first, as the office suite moves them.
        const auto at = std::find(sheet_order.begin(), sheet_order.end(), key);
        if (at != sheet_order.end() && at != sheet_order.begin())
            to = sheet_display_name(*(at - 1));
        else if (at != sheet_order.end() && at + 1 != sheet_order.end())
            to = sheet_display_name(*(at + 1));
    }
    if (!to) return;
    for (KeptOdfName& k : kept_odf_names) {
        const std::optional<std::string> base = formula::odf_base_sheet(k.base);
        if (!base || verdamo_types::sheet_key(*base) != key) continue;
        if (auto moved = formula::odf_base_on_sheet(k.base, *to)) k.base = std::move(*moved);
    }
}

}  // namespace vm
