// What names the cells of a moved block follows them: the formulas of every
// sheet, the workbook's and the sheets' names, validations, tables and
// their calculated columns, conditional-format ranges. Each is found and
// checked first, so a move that would cut a range reference, a table or a
// pivot table is refused before anything changes.
#include <algorithm>
#include <memory>
#include <utility>

#include "formula/rewrite.h"
#include "reader/cell_refs.h"
#include "reader/validation_xml.h"
#include "types/unicode.h"
#include "vm/model/layout_edits.h"
#include "vm/model/line_replay.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/staged_changes.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace vm {

using formula::rewrite::Rewrite;
using verdamo_types::failf;
using verdamo_types::starts_with_equals;

Status Vm::stage_references_for_move(const std::string& key, const Rect& source, int64_t rows, int64_t cols,
                                     bool own_table_rows, StagedChanges& changes) {
    const Rect dest{uint32_t(source.first_row + rows), uint32_t(source.first_col + cols),
                    uint32_t(source.last_row + rows), uint32_t(source.last_col + cols)};
    const std::string where = reader::merge_rect_to_a1(source);
    LayoutEdits one;
    one.list.push_back(block_move_edit(key, source, rows, cols));
    const LayoutEdit& edit = one.list.front();
    // A rectangle the block holds whole, moved with it; none for another.
    auto moved_whole = [&](const Rect& r) -> std::optional<Rect> {
        auto m = rect_through(r, edit, false);
        if (!m || *m == r) return std::nullopt;
        return m;
    };
    const formula::rewrite::Block block{source.first_row, source.first_col, source.last_row, source.last_col};
    auto straddles = [&] {
        return failf(
            "cannot move {}: a range reference has exactly one corner inside the moved area, and real Excel's "
            "behavior for this shape is unconfirmed -- move rejected rather than guessed at",
            where);
    };
    // A text of the sheet `own` ("" for the workbook's names, whose
    // unqualified references name no sheet's cells) after the move; none
    // when it does not change.
    auto follow = [&](std::string_view text, std::string_view own) -> Result<std::optional<std::string>> {
        if (own != key && text.find('!') == std::string_view::npos) return std::optional<std::string>();
        VD_CHECK(verdamo_types::work_tick());
        auto r = formula::rewrite::translate_references_for_move(text, key, block, int32_t(rows), int32_t(cols), own);
        if (!r.ok()) return std::optional<std::string>();  // a text that does not parse stays
        if (r->status == Rewrite::Status::Straddling) return straddles();
        if (r->status != Rewrite::Status::Rewritten) return std::optional<std::string>();
        return std::optional<std::string>(starts_with_equals(text) ? "=" + r->text : std::move(r->text));
    };

    // Pivot tables keep their place in their part: one the move takes or
    // lands on would no longer match its cells.
    if (auto it = pivot_layouts.find(key); it != pivot_layouts.end())
        for (const formula::PivotLayout& p : it->second)
            if (rects_intersect(p.location, source) || rects_intersect(p.location, dest))
                return failf("cannot move {}: pivot table {} lies in the cells the move takes or covers", where,
                             reader::merge_rect_to_a1(p.location));

    // Tables the block holds whole move with it; cells moved within one
    // table's data rows leave it as it is; any other reach cuts it.
    std::vector<size_t> moved_tables;
    if (auto it = tables.find(key); it != tables.end() && !own_table_rows) {
        const std::vector<reader::TableDef>& list = it->second;
        for (size_t i = 0; i < list.size(); ++i) {
            const Rect area = table_area(list[i]);
            if (!rects_intersect(area, source)) continue;
            if (rect_within(area, source)) {
                moved_tables.push_back(i);
                continue;
            }
            const TableRows tr = table_rows(list[i]);
            const Rect body{uint32_t(tr.data_first), area.first_col, uint32_t(tr.data_last), area.last_col};
            if (tr.data_first > tr.data_last || !rect_within(source, body) || !rect_within(dest, body))
                return failf("cannot move {}: table '{}' partially overlaps the moved area", where,
                             table_formula_name(list[i]));
        }
        for (size_t i : moved_tables) {
            const Rect landed = *moved_whole(table_area(list[i]));
            for (size_t j = 0; j < list.size(); ++j)
                if (std::find(moved_tables.begin(), moved_tables.end(), j) == moved_tables.end() &&
                    rects_intersect(landed, table_area(list[j])))
                    return failf("cannot move {}: relocating table '{}' would overlap table '{}'", where,
                                 table_formula_name(list[i]), table_formula_name(list[j]));
        }
    }

    // Cell formulas of every sheet (another sheet's formulas reach the block
    // only by naming its sheet), found by position: spills give way before
    // the texts change.
    using Updates = std::vector<std::pair<CellKey, std::string>>;
    for (auto& [sheet, cells] : st_.cells) {
        const std::string_view own = sheet;
        Updates updates;
        uint64_t walked = 0;
        for (const CellEntry& e : std::as_const(cells)) {
            VD_CHECK(verdamo_types::work_tick_at(walked++));
            if (!e.cell.formula) continue;
            auto text = VD_TRY(follow(*e.cell.formula, own));
            if (text) updates.emplace_back(e.key, std::move(*text));
        }
        if (updates.empty()) continue;
        changes.then([this, &cells, sheet = sheet, held = std::make_shared<Updates>(std::move(updates))] {
            for (auto& [k, text] : *held)
                if (CellContent* c = cells.find_key(k)) {
                    c->formula = std::move(text);
                    set_formula_entry(sheet, k, std::nullopt);
                }
        });
    }

    // Defined names, with or without "$": a loaded name that moves is
    // written by a save as the model holds it.
    struct NameUpdate {
        std::string* text;
        std::string to;
        std::optional<std::pair<std::string, std::string>> note;  // (scope, name) of a loaded name
    };
    std::vector<NameUpdate> names;
    for (auto& [name, text] : simple_defined_names)
        if (auto to = VD_TRY(follow(text, ""))) names.push_back({&text, std::move(*to), std::pair{std::string(), name}});
    for (auto& [_, text] : named_ranges)
        if (auto to = VD_TRY(follow(text, ""))) names.push_back({&text, std::move(*to), std::nullopt});
    for (auto& [sheet, list] : sheet_named_ranges)
        for (auto& [name, text] : list)
            if (auto to = VD_TRY(follow(text, sheet))) names.push_back({&text, std::move(*to), std::pair{sheet, name}});
    if (!names.empty()) {
        changes.then([this, held = std::make_shared<std::vector<NameUpdate>>(std::move(names))] {
            for (NameUpdate& u : *held) {
                *u.text = std::move(u.to);
                if (u.note) note_loaded_name_rewritten(u.note->first, u.note->second);
            }
        });
    }

    // Tables' calculated columns of every sheet, as their cells' formulas.
    struct ColumnUpdate {
        reader::TableDef* table;
        size_t column;
        std::string text;
    };
    std::vector<ColumnUpdate> columns;
    for (auto& [sheet, list] : tables)
        for (reader::TableDef& t : list)
            for (size_t k = 0; k < t.columns.size(); ++k)
                if (const auto& f = t.columns[k].calculated_column_formula)
                    if (auto to = VD_TRY(follow(*f, sheet))) columns.push_back({&t, k, std::move(*to)});

    // Validations: their ranges the block holds whole move with it, and
    // their formulas follow as a cell's do, written for the first cell of
    // ranges that moved or stayed together.
    for (const auto& [sheet, rules] : data_validations)
        for (const reader::DataValidationRule& r : rules)
            for (const auto* f : {&r.formula1, &r.formula2})
                if (*f) VD_CHECK(follow(**f, sheet));
    VD_CHECK(stage_validation_formulas(*this, [&](std::string_view text, const std::string& sheet,
                                                  const reader::DataValidationRule&) -> std::optional<std::string> {
        return replay_formula(text, one, sheet);
    }, changes));
    if (auto it = data_validations.find(key); it != data_validations.end()) {
        std::vector<std::pair<reader::DataValidationRule*, std::vector<Rect>>> moved;
        for (reader::DataValidationRule& r : it->second) {
            std::vector<Rect> sqref = r.sqref;
            for (Rect& a : sqref)
                if (auto m = moved_whole(a)) a = *m;
            if (sqref != r.sqref) moved.emplace_back(&r, std::move(sqref));
        }
        if (!moved.empty())
            changes.then([this, key, held = std::make_shared<decltype(moved)>(std::move(moved))] {
                for (auto& [rule, sqref] : *held) {
                    rule->sqref = std::move(sqref);
                    rule->sqref_changed = true;
                }
                edited_validation_sheets.insert(key);
            });
    }

    // What charts and pivot caches have queued: a range with one corner in
    // the block stays, as in a file's own charts.
    changes.then([this, one] {
        follow_queued_object_references(*this, [&](std::string_view text) { return replay_formula(text, one, ""); });
    });

    // Conditional formats: their ranges the block holds whole.
    if (auto it = conditional_format_ranges.find(key); it != conditional_format_ranges.end()) {
        auto blocks = it->second;
        for (auto& list : blocks)
            for (Rect& a : list)
                if (auto m = moved_whole(a)) a = *m;
        if (blocks != it->second) changes.replace(it->second, std::move(blocks));
    }

    if (!columns.empty() || !moved_tables.empty()) {
        reader::TableDef* first = moved_tables.empty() ? nullptr : &tables[key].front();
        changes.then([first, moved_tables, edit, held = std::make_shared<std::vector<ColumnUpdate>>(std::move(columns))] {
            for (size_t i : moved_tables) {
                reader::TableDef& t = first[i];
                t.ref = *rect_through(t.ref, edit, false);
                queue_table_edit(t.pending_edits, reader::TableEditOp::SetRef{t.ref});
                if (t.auto_filter_ref) {
                    t.auto_filter_ref = *rect_through(*t.auto_filter_ref, edit, false);
                    queue_table_edit(t.pending_edits, reader::TableEditOp::SetAutoFilterRef{*t.auto_filter_ref});
                }
            }
            for (ColumnUpdate& u : *held) {
                u.table->columns[u.column].calculated_column_formula = u.text;
                queue_table_edit(u.table->pending_edits,
                                 reader::TableEditOp::SetColumnFormula{uint32_t(u.column), std::move(u.text)});
            }
        });
    }
    return {};
}

}  // namespace vm
