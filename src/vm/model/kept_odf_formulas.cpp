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

bool overlap(uint32_t a0, uint32_t a1, uint64_t b0, uint64_t b1) { return a0 <= b1 && b0 <= a1; }

// Whether a cell edit (`e`: lines, cells shifted, a block moved) moves,
// inserts into or deletes the cells `r` of its sheet: lines at or before
// them, shifted cells beside or before them, a block taken from or put over
// them.
bool cells_reached(const verdamo_types::Rect& r, const LayoutEdit& e) {
    using verdamo_types::MAX_COLS;
    using verdamo_types::MAX_ROWS;
    switch (e.kind) {
        case LayoutEdit::Kind::Lines:
            return e.rows ? r.last_row >= e.at : r.last_col >= e.at;
        case LayoutEdit::Kind::Shift:
            return e.rows ? r.last_row >= e.at && overlap(r.first_col, r.last_col, e.across_first, e.across_last)
                          : r.last_col >= e.at && overlap(r.first_row, r.last_row, e.across_first, e.across_last);
        case LayoutEdit::Kind::Block: {
            const verdamo_types::Rect& b = e.block;
            const int64_t top = int64_t(b.first_row) + e.block_rows, left = int64_t(b.first_col) + e.block_cols;
            const int64_t bottom = int64_t(b.last_row) + e.block_rows, right = int64_t(b.last_col) + e.block_cols;
            const bool from = overlap(r.first_row, r.last_row, b.first_row, b.last_row) &&
                              overlap(r.first_col, r.last_col, b.first_col, b.last_col);
            const bool onto = bottom >= 1 && right >= 1 && top <= int64_t(MAX_ROWS) && left <= int64_t(MAX_COLS) &&
                              overlap(r.first_row, r.last_row, uint64_t(std::max<int64_t>(top, 1)), uint64_t(bottom)) &&
                              overlap(r.first_col, r.last_col, uint64_t(std::max<int64_t>(left, 1)), uint64_t(right));
            return from || onto;
        }
        default:
            return false;
    }
}

// Whether edit `e` reaches what a kept text refers to, given what the text
// reaches; `own` is the key of the sheet its references without a sheet
// name (none: any sheet, a name whose base names none), and `own_cells`
// what the text fills itself (a kept array formula's range). A rename
// reaches the sheets the text spells; a removal those it names, its own
// and any within a span; a cell edit the cells it names on that sheet.
bool edit_reaches(const formula::OdfReach& reach, const std::optional<std::string>& own,
                  const std::optional<verdamo_types::Rect>& own_cells, const LayoutEdit& e) {
    if (reach.unknown) return true;
    auto on_sheet = [&](const formula::OdfTarget& t) {
        if (t.last) return true;  // a span covers sheets between its ends, whatever they are
        if (t.sheet) return verdamo_types::sheet_key(*t.sheet) == e.sheet;
        return !own || *own == e.sheet;
    };
    if (e.kind == LayoutEdit::Kind::Rename)
        return std::any_of(reach.targets.begin(), reach.targets.end(), [&](const formula::OdfTarget& t) {
            return (t.sheet && verdamo_types::sheet_key(*t.sheet) == e.sheet) ||
                   (t.last && verdamo_types::sheet_key(*t.last) == e.sheet);
        });
    if (e.kind == LayoutEdit::Kind::Delete)
        return std::any_of(reach.targets.begin(), reach.targets.end(), on_sheet);
    if (own_cells && (!own || *own == e.sheet) && cells_reached(*own_cells, e)) return true;
    return std::any_of(reach.targets.begin(), reach.targets.end(), [&](const formula::OdfTarget& t) {
        return t.cells && on_sheet(t) && cells_reached(*t.cells, e);
    });
}

}  // namespace

std::string Vm::kept_odf_name_label(const KeptOdfName& k) const {
    if (!k.sheet) return k.name;
    return formula::rewrite::format_sheet_qualifier(sheet_display_name(*k.sheet)) + "!" + k.name;
}

Status Vm::check_kept_odf_formulas(const LayoutEdit& edit, std::string_view doing) const {
    const std::string& key = edit.sheet;
    const bool removal = edit.kind == LayoutEdit::Kind::Delete;
    uint64_t n = 0;
    // Sheets in tab order and cells in position order: the first refused
    // cell is the same whatever the maps' order.
    for (const std::string& sheet : sheet_order) {
        auto it = odf_formulas.find(sheet);
        // A removed sheet's cells go with it, their formulas too.
        if (it == odf_formulas.end() || (removal && sheet == key)) continue;
        const CellMap* cells = cells_by_key(sheet);
        for (const auto& [pos, k] : it->second) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            if (k.formula) continue;  // the model's formula follows the edit
            const CellContent* cell = cells ? cells->find(pos.first, pos.second) : nullptr;
            if (!cell || !k.stands_for(*cell)) continue;
            if (!edit_reaches(formula::odf_reach(k.text), sheet, k.matrix, edit)) continue;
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
        if (removal && k->sheet == key) continue;  // goes with its sheet
        std::optional<std::string> own;
        if (const auto base = formula::odf_base_sheet(k->base)) own = verdamo_types::sheet_key(*base);
        if (!edit_reaches(formula::odf_name_reach(k->definition, k->range), own, std::nullopt, edit)) continue;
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
