// Formulas an OpenDocument file keeps as its own text through layout edits.
// Those the model holds a formula for follow their cells, and are written
// back while the cell keeps that formula. Those it cannot hold live on only
// as the text: an edit keeps it where it cannot change what the text refers
// to, and is refused, naming the cell, where it could.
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
            bool reached = reach.unknown || std::any_of(reach.sheets.begin(), reach.sheets.end(), [&](const auto& s) {
                               return verdamo_types::sheet_key(s) == key;
                           });
            // A rename changes names only; the other edits change what a
            // span of sheets covers, and cells of the sheet they edit: those
            // a reference without a sheet reaches, and an array's own range.
            if (edit != KeptTextEdit::Rename)
                reached = reached || reach.span || (sheet == key && (reach.own_sheet || k.matrix));
            if (!reached) continue;
            return verdamo_types::failf(
                "cannot {}: the formula of {}!{} is kept as the file's text ({}) and refers to what the edit changes",
                doing, formula::rewrite::format_sheet_qualifier(sheet_display_name(sheet)),
                verdamo_types::cell_a1(pos.first, pos.second), shown_odf_formula(k.text));
        }
    }
    return {};
}

}  // namespace vm
