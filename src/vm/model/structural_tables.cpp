// Tables, autofilters and data validations under row and column edits.
#include <algorithm>
#include <unordered_set>

#include "formula/eval/reference.h"
#include "vm/model/structural.h"
#include "types/keyed_hash.h"

namespace vm {

using reader::FilterColumn;
using reader::TableEditOp;

namespace {

// Column edits move filter columns: an absolute column is its offset plus the
// filter range's left column. Returns false when a column was dropped.
bool renumber_filter_columns(std::vector<FilterColumn>& cols, uint32_t old_left, uint32_t new_left, Axis axis,
                             const StructuralEdit& edit) {
    // Row edits leave columns where they are, so ids stay valid and nothing counts as dropped.
    if (axis != Axis::Columns) return true;
    bool none_dropped = true;
    std::vector<FilterColumn> out;
    out.reserve(cols.size());
    for (FilterColumn& c : cols) {
        // The sum is taken against the old left column and the new id against the new one. With a
        // filter starting at column 2, id 3 is column 5; deleting column 3 moves it to 4, so the
        // id becomes 2. An insertion left of the filter shifts both alike and leaves ids alone.
        auto mapped = map_line(static_cast<uint32_t>(uint64_t(c.col_id) + old_left), edit);
        if (!mapped) {
            none_dropped = false;
            continue;
        }
        const uint32_t id = *mapped - new_left;
        if (id != c.col_id) {
            c.col_id = id;
            // The mark is only ever set here, so one from an earlier edit stays. shift_tables and
            // shift_sheet_autofilter both read it.
            c.col_id_changed = true;
        }
        out.push_back(std::move(c));
    }
    cols = std::move(out);
    return none_dropped;
}

// Corners may be stored in reverse, and filter ids count from the leftmost column.
uint32_t left_col(const Rect& r) { return std::min(r.first_col, r.last_col); }

}  // namespace

namespace {

// How many of the lines [first, last] a deletion takes.
uint64_t deleted_lines(uint64_t first, uint64_t last, const StructuralEdit& edit) {
    const uint64_t lo = std::max<uint64_t>(first, edit.at);
    const uint64_t hi = std::min<uint64_t>(last, uint64_t(edit.at) + edit.count - 1);
    return first <= last && lo <= hi ? hi - lo + 1 : 0;
}

// Columns inserted inside the table (not at its left edge, which moves it)
// join it with new names; deleted ones leave it. Returns the part edits.
std::vector<TableEditOp> follow_column_edit(reader::TableDef& t, const StructuralEdit& edit, TableShiftOutcome& out,
                                            TableLoss& loss) {
    std::vector<TableEditOp> ops;
    const Rect a = table_area(t);
    if (edit.insert) {
        // For a table over columns 2 to 4, insertions at 3 or 4 fall inside; one at 2 moves the
        // table whole and one at 5 misses it.
        if (edit.at <= a.first_col || edit.at > a.last_col) return ops;
        const size_t at = edit.at - a.first_col;
        std::vector<reader::TableColumn> added(edit.count);
        // "Column1", "Column2", ...: each the first such name still free.
        verdamo_types::TextSet taken;
        // Keys are made with table_key because ColumnNamer compares names by the same key.
        for (const reader::TableColumn& c : t.columns) taken.insert(formula::eval::table_key(c.name));
        ColumnNamer namer(std::move(taken));
        for (reader::TableColumn& c : added) c.name = namer.take({});
        t.columns.insert(t.columns.begin() + ptrdiff_t(at), added.begin(), added.end());
        // Ascending order matters: each AddColumn position counts the columns added before it.
        // Header cells are given in sheet columns as they stand after the insertion.
        for (size_t i = 0; i < edit.count; ++i) {
            ops.push_back(TableEditOp{TableEditOp::AddColumn{t.columns[at + i].name, uint32_t(at + i)}});
            if (t.header_row_count)
                out.headers.push_back({a.first_row, uint32_t(edit.at + i), t.columns[at + i].name});
        }
        return ops;
    }
    const uint64_t lo = std::max<uint64_t>(a.first_col, edit.at);
    const uint64_t hi = std::min<uint64_t>(a.last_col, uint64_t(edit.at) + edit.count - 1);
    // Right to left, so each erase leaves the indexes still to come unchanged and k also fits
    // loss.deleted, which is sized for the old columns. Deleting columns 3 and 4 of a table
    // starting at 2 takes index 2, then 1.
    for (uint64_t c = hi; c >= lo && lo <= hi; --c) {
        const size_t k = size_t(c - a.first_col);
        loss.deleted[k] = true;
        ops.push_back(TableEditOp{TableEditOp::RemoveColumn{t.columns[k].name}});
        t.columns.erase(t.columns.begin() + ptrdiff_t(k));
    }
    return ops;
}

}  // namespace

void shift_tables(std::vector<reader::TableDef>& tables, Axis axis, const StructuralEdit& edit,
                  TableShiftOutcome& out) {
    std::vector<reader::TableDef> kept;
    kept.reserve(tables.size());
    for (reader::TableDef& t : tables) {
        // Names are copied before follow_column_edit erases any, as the loss pairs each old column
        // with its deleted flag.
        TableLoss loss{table_formula_name(t), std::nullopt, {}, std::vector<bool>(t.columns.size(), false)};
        for (const reader::TableColumn& c : t.columns) loss.columns.push_back(c.name);
        std::vector<TableEditOp> ops;
        // Without one listed column per sheet column an offset would not find the right entry;
        // such a table only has its ranges mapped.
        if (axis == Axis::Columns && table_columns_fit(t)) ops = follow_column_edit(t, edit, out, loss);
        const bool lost_columns = std::find(loss.deleted.begin(), loss.deleted.end(), true) != loss.deleted.end();
        // What a row deletion takes of the table's header, data and totals rows.
        bool header_gone = false, totals_gone = false, data_gone = false;
        if (axis == Axis::Rows && !edit.insert) {
            // Measured on the old range, so this must come before t.ref is replaced. A header or
            // totals_first of 0 means the table has no such row.
            const TableRows r = table_rows(t);
            header_gone = r.header && deleted_lines(r.header, r.header, edit);
            totals_gone = r.totals_first && deleted_lines(r.totals_first, table_area(t).last_row, edit);
            const uint64_t data = r.data_last >= r.data_first ? r.data_last - r.data_first + 1 : 0;
            data_gone = data && deleted_lines(r.data_first, r.data_last, edit) == data;
        }
        // A filter over the header and data rows keeps covering them.
        const bool filter_follows = table_filter_follows(t);
        auto ref = map_rect(t.ref, axis, edit);
        // A table keeps at least one data row under its header; without a
        // header, nothing of it is left worth keeping.
        if (ref && data_gone && (header_gone || !t.header_row_count)) ref.reset();
        // A table that goes reports its loss with no area, while one that only lost columns gets
        // its new area below.
        if (!ref) {
            out.losses.push_back(std::move(loss));
            if (!t.part_path.empty()) out.removed_parts.push_back(t.part_path);
            continue;
        }
        t.ref = *ref;
        // Ids as they were before renumbering, needed below to find those no longer in use.
        std::vector<uint32_t> old_ids;
        for (const FilterColumn& c : t.autofilter_columns) old_ids.push_back(c.col_id);
        std::optional<Rect> af = t.auto_filter_ref ? map_rect(*t.auto_filter_ref, axis, edit) : std::nullopt;
        if (header_gone) {
            t.header_row_count = 0;
            ops.push_back(TableEditOp{TableEditOp::SetHeaderRowCount{0}});
            af.reset();
        }
        if (totals_gone) {
            t.totals_row_count = 0;
            ops.push_back(TableEditOp{TableEditOp::SetTotalsRowCount{0}});
        }
        if (data_gone && !t.totals_row_count) {
            // The row under the header becomes the table's one data row.
            const Rect a = table_area(t);
            // With a header in row 1 and rows 2 to 4 deleted, the mapped range is row 1 alone and
            // becomes rows 1 to 2. A header on the grid's last row has no row below to take.
            if (a.first_row < verdamo_types::MAX_ROWS) t.ref = Rect{a.first_row, a.first_col, a.first_row + 1, a.last_col};
        }
        if (af && filter_follows) af = table_filter_area(t);
        if (!af) {
            t.auto_filter_ref.reset();
            t.autofilter_columns.clear();
        } else {
            // Must run before auto_filter_ref is overwritten, since the old left column comes from
            // it.
            renumber_filter_columns(t.autofilter_columns, left_col(*t.auto_filter_ref), left_col(*af), axis, edit);
            t.auto_filter_ref = af;
        }
        t.pending_edits.insert(t.pending_edits.end(), ops.begin(), ops.end());
        t.pending_edits.push_back(TableEditOp{TableEditOp::SetRef{t.ref}});
        if (af) t.pending_edits.push_back(TableEditOp{TableEditOp::SetAutoFilterRef{*af}});
        // Old ids are cleared before changed ones are set. With filters on ids 1 and 3 and the
        // column of id 1 deleted, 3 becomes 2: ids 1 and 3 are cleared, then 2 is set with its
        // criteria.
        for (uint32_t id : old_ids) {
            const bool kept_id = std::any_of(t.autofilter_columns.begin(), t.autofilter_columns.end(),
                                             [&](const FilterColumn& c) { return c.col_id == id; });
            if (!kept_id) t.pending_edits.push_back(TableEditOp{TableEditOp::ClearFilterColumn{id}});
        }
        for (const FilterColumn& c : t.autofilter_columns) {
            if (c.col_id_changed) {
                t.pending_edits.push_back(TableEditOp{TableEditOp::SetFilterColumn{c.col_id, c.criteria}});
            }
        }
        if (lost_columns) {
            // Taken once the range is final and before the table is moved into the kept list.
            loss.area = table_area(t);
            out.losses.push_back(std::move(loss));
        }
        kept.push_back(std::move(t));
    }
    tables = std::move(kept);
}

bool shift_sheet_autofilter(reader::AutoFilterDef& af, Axis axis, const StructuralEdit& edit, bool& edited) {
    auto ref = map_rect(af.ref, axis, edit);
    if (!ref) {
        edited = true;
        return false;
    }
    // A dropped column may leave no mark on the others, so the result is kept apart from the
    // marks.
    const bool none_dropped = renumber_filter_columns(af.columns, left_col(af.ref), left_col(*ref), axis, edit);
    const bool any_marked = std::any_of(af.columns.begin(), af.columns.end(),
                                        [](const FilterColumn& c) { return c.col_id_changed; });
    // Compared before af.ref is replaced; afterwards the ranges would always be equal.
    edited = !none_dropped || any_marked || !(*ref == af.ref);
    af.ref = *ref;
    return true;
}

bool shift_validations(std::vector<reader::DataValidationRule>& rules, Axis axis, const StructuralEdit& edit) {
    bool edited = false;
    std::vector<reader::DataValidationRule> out;
    out.reserve(rules.size());
    for (reader::DataValidationRule& rule : rules) {
        std::vector<Rect> sqref;
        for (const Rect& r : rule.sqref) {
            if (auto m = map_list_rect(r, axis, edit)) sqref.push_back(*m);
        }
        // A rule that arrives with no targets goes here too, and counts as a change.
        if (sqref.empty()) {
            edited = true;
            continue;
        }
        // Only a rule whose targets really differ is marked, so untouched ones keep their flag as
        // it was.
        if (sqref != rule.sqref) {
            rule.sqref = std::move(sqref);
            rule.sqref_changed = true;
            edited = true;
        }
        out.push_back(std::move(rule));
    }
    rules = std::move(out);
    return edited;
}

}  // namespace vm
