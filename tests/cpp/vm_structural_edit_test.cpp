/*
 * Checks what inserting and deleting rows and columns does to whatever has a position on a sheet:
 * cells, formulas, names, merges, tables, validations, filters, line sizes, styles and spills.
 * Most tests write the Vm's maps directly, run an edit and compare the maps afterwards. An
 * insertion that would push content off the grid is refused with nothing changed, while a
 * successful edit ends the undo history and discards formula plans. The closing tests check the
 * whole chain by reversing random insertions and by recalculating after edits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "types/address.h"
#include "vm/model/structural.h"
#include "vm/vm.h"

using namespace vm;
using reader::TableEditOp;
using verdamo_types::CellContent;
using verdamo_types::Variant;

namespace {

Variant I(int64_t v) { return Variant(v); }
// Only for well-formed text, since the parse result is used without a check. A single cell such as
// D2 fills both corners with the same position.
Rect A1(const char* text) {
    auto r = verdamo_types::parse_range_addr(text);
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

// Sets the cell in the map directly, so no undo step is recorded; the refusal test below counts on
// that when it expects a depth of 1. The sheet must exist.
void put(Vm& vm, std::string_view sheet, uint32_t r, uint32_t c, Variant v, std::optional<std::string> f = {}) {
    auto m = vm.sheet_cells_mut(sheet);
    ASSERT_TRUE(m.ok() && m->has_value());
    (*m)->set(r, c, CellContent{std::move(v), std::move(f)});
}

// The sheet must exist, as its map is used at once. A missing cell and a cell without a formula
// both give nullopt.
std::optional<std::string> formula_at(const Vm& vm, std::string_view sheet, uint32_t r, uint32_t c) {
    const CellContent* cell = vm.get_sheet_cells(sheet)->find(r, c);
    return cell ? cell->formula : std::nullopt;
}

// Lines are counted from 1, and a deletion covers at up to at + count - 1: del_rows(4, 3) removes
// rows 4, 5 and 6.
struct Edit {
    bool rows;
    bool insert;
    uint32_t at, count;
};

// Picks one of the four Vm calls by the two flags and passes the numbers on unchecked, so that
// tests can also send an index of 0 and look at the refusal.
verdamo_types::Status apply(Vm& vm, const Edit& e, std::string_view sheet = "Sheet1") {
    if (e.rows) {
        return e.insert ? vm.insert_rows_on_sheet(sheet, e.at, e.count) : vm.delete_rows_on_sheet(sheet, e.at, e.count);
    }
    return e.insert ? vm.insert_cols_on_sheet(sheet, e.at, e.count) : vm.delete_cols_on_sheet(sheet, e.at, e.count);
}

constexpr Edit ins_rows(uint32_t at, uint32_t n) { return {true, true, at, n}; }
constexpr Edit del_rows(uint32_t at, uint32_t n) { return {true, false, at, n}; }
constexpr Edit ins_cols(uint32_t at, uint32_t n) { return {false, true, at, n}; }
constexpr Edit del_cols(uint32_t at, uint32_t n) { return {false, false, at, n}; }

}  // namespace

TEST(VmStructuralEdit, RectanglesOfMergesTablesAndValidations) {
    struct Case {
        const char* before;
        Edit edit;
        const char* after;  // nullptr: gone
    };
    // Merges additionally go when one cell is left.
    const Case merges[] = {
        {"B5:C10", del_rows(2, 2), "B3:C8"},  {"B5:C10", del_rows(3, 2), "B3:C8"},
        {"B3:C4", del_rows(3, 2), nullptr},   {"A4:A5", del_rows(3, 2), nullptr},
        {"B2:C2", del_cols(3, 1), nullptr},   {"B2:D2", del_cols(3, 1), "B2:C2"},
        {"B2:D2", ins_cols(3, 2), "B2:F2"},   {"A1:A2", ins_rows(3, 1), "A1:A2"},
    };
    // Deleting rows 3 and 4 under A4:A5 leaves the single cell A3, which is no merge any more.
    // Inserting at column 3 falls inside B2:D2 and widens it to F, while inserting at row 3 is
    // just past A1:A2 and leaves it alone.
    for (const auto& c : merges) {
        Vm vm;
        const Rect r = A1(c.before);
        // Merges are stored as two pairs of row and column, not as a Rect, hence the conversion
        // here and back again below.
        vm.merges["sheet1"] = {{{r.first_row, r.first_col}, {r.last_row, r.last_col}}};
        ASSERT_TRUE(apply(vm, c.edit).ok());
        if (!c.after) {
            EXPECT_TRUE(vm.merges["sheet1"].empty()) << c.before;
            continue;
        }
        ASSERT_EQ(vm.merges["sheet1"].size(), 1u) << c.before;
        const auto& [a, b] = vm.merges["sheet1"][0];
        EXPECT_EQ((Rect{a.first, a.second, b.first, b.second}), A1(c.after)) << c.before;
    }
    // Deleting rows 4 to 6 takes the first two rows of A5:C10, and the remaining four move up to
    // rows 4 to 7. Inserting at row 5, the first row, pushes the table down whole; at row 6 it
    // grows; at row 11 it is not touched.
    const Case tables[] = {
        {"A5:C10", del_rows(4, 3), "A4:C7"}, {"A5:C10", del_rows(5, 6), nullptr},
        {"A5:C10", ins_rows(5, 2), "A7:C12"}, {"A5:C10", ins_rows(6, 2), "A5:C12"},
        {"A5:C10", ins_rows(11, 2), "A5:C10"}, {"A3:C9", del_rows(2, 3), "A2:C6"},
        {"A1:A1", del_rows(2, 1), "A1:A1"},  // never dropped for being small
    };
    for (const auto& c : tables) {
        Vm vm;
        reader::TableDef t;
        t.ref = A1(c.before);
        vm.tables["sheet1"] = {t};
        ASSERT_TRUE(apply(vm, c.edit).ok());
        if (!c.after) {
            EXPECT_TRUE(vm.tables["sheet1"].empty()) << c.before;
            continue;
        }
        ASSERT_EQ(vm.tables["sheet1"].size(), 1u);
        EXPECT_EQ(vm.tables["sheet1"][0].ref, A1(c.after)) << c.before;
        // The range edit is queued even when the range stayed; a deleted
        // header row leaves the table without one.
        std::vector<TableEditOp> queued;
        // The header row is gone if it lies in the deleted rows: header 5 is in 4 to 6, so the
        // table that became A4:C7 also gets a header row count of 0.
        const uint32_t header = A1(c.before).first_row;
        if (c.edit.rows && !c.edit.insert && header >= c.edit.at && header < c.edit.at + c.edit.count)
            queued.push_back(TableEditOp{TableEditOp::SetHeaderRowCount{0}});
        // The queue is compared in order, so the header change has to come before the new range.
        queued.push_back(TableEditOp{TableEditOp::SetRef{A1(c.after)}});
        EXPECT_EQ(vm.tables["sheet1"][0].pending_edits, queued) << c.before;
    }
}

TEST(VmStructuralEdit, RangeListRectsKeepWholeLinesAndTheEdge) {
    constexpr uint32_t R = verdamo_types::MAX_ROWS, C = verdamo_types::MAX_COLS;
    struct Case {
        Rect before;
        Axis axis;
        StructuralEdit edit;
        std::optional<Rect> after;
    };
    // A list that ends on the last row stays there on insertion, as no row follows it: rows 5 to R
    // become 8 to R. A deletion does shorten it, so removing rows 2 to 4 gives 2 to R - 3. When a
    // rectangle covers each row, row edits leave it as it is.
    const Case cases[] = {
        // Every line of the edited axis: whole columns under row edits, whole rows under column edits.
        {{1, 2, R, 4}, Axis::Rows, {true, 1, 5}, Rect{1, 2, R, 4}},
        {{1, 2, R, 4}, Axis::Rows, {false, 1, 5}, Rect{1, 2, R, 4}},
        {{2, 1, 4, C}, Axis::Columns, {false, 1, 3}, Rect{2, 1, 4, C}},
        {{1, 2, R, 4}, Axis::Columns, {false, 3, 1}, Rect{1, 2, R, 3}},
        // At the edge it stays there when lines go in before its end, in either corner order.
        {{5, 1, R, 1}, Axis::Rows, {true, 2, 3}, Rect{8, 1, R, 1}},
        {{R, 1, 5, 1}, Axis::Rows, {true, 6, 3}, Rect{R, 1, 5, 1}},
        {{5, 1, R, 1}, Axis::Rows, {false, 2, 3}, Rect{2, 1, R - 3, 1}},
        // Otherwise the span rule.
        {{5, 1, 9, 1}, Axis::Rows, {true, 6, 3}, Rect{5, 1, 12, 1}},
        {{5, 1, 9, 1}, Axis::Rows, {false, 5, 5}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = map_list_rect(c.before, c.axis, c.edit);
        // Compared first and as an assertion, since the optionals are dereferenced below.
        ASSERT_EQ(got.has_value(), c.after.has_value()) << c.before.first_row << ":" << c.before.last_row;
        if (got) {
            EXPECT_EQ(*got, *c.after) << c.before.first_row << ":" << c.before.last_row;
        }
    }
}

TEST(VmStructuralEdit, ValidationsLoseVanishedTargets) {
    Vm vm;
    // Each rule reads its list from column D, so that deleting this column affects the formula as
    // well as the targets.
    auto rule = [](std::vector<Rect> sqref) {
        reader::DataValidationRule r;
        r.sqref = std::move(sqref);
        r.formula1 = "=$D$1:$D$3";
        return r;
    };
    vm.data_validations["sheet1"] = {rule({A1("B2:B9"), A1("D2")}), rule({A1("D2")}), rule({A1("F2")}),
                                     rule({A1("A1")})};
    // Column D goes: the first rule keeps B2:B9, the second had only D2 and disappears, F2 of the
    // third becomes E2, and A1 of the last stays. Three of the four rules remain.
    ASSERT_TRUE(vm.delete_cols(4, 1).ok());
    const auto& rules = vm.data_validations["sheet1"];
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].sqref, std::vector<Rect>{A1("B2:B9")});
    EXPECT_TRUE(rules[0].sqref_changed);
    EXPECT_EQ(rules[1].sqref, std::vector<Rect>{A1("E2")});
    EXPECT_TRUE(rules[1].sqref_changed);
    EXPECT_FALSE(rules[2].sqref_changed);  // untouched rule keeps its mark
    EXPECT_EQ(rules[0].formula1, "=#REF!");  // its list was in the deleted column
    EXPECT_TRUE(vm.edited_validation_sheets.count("sheet1"));

    // Row 5 lies below both the target A1 and the list in D1:D3, so nothing changes and the sheet
    // must not be marked as edited.
    Vm quiet;
    quiet.data_validations["sheet1"] = {rule({A1("A1")})};
    ASSERT_TRUE(quiet.insert_rows(5, 1).ok());
    EXPECT_FALSE(quiet.edited_validation_sheets.count("sheet1"));
}

TEST(VmStructuralEdit, FilterColumnsAreRenumberedAndQueued) {
    reader::FilterCriteria crit{reader::FilterCriteria::Values{{"x"}}};
    auto col = [&](uint32_t id) {
        reader::FilterColumn c;
        c.col_id = id;
        c.criteria = crit;
        return c;
    };
    Vm vm;
    reader::TableDef t;
    t.ref = A1("A1:D9");
    t.auto_filter_ref = A1("A1:D9");
    // col_id is an offset from the first column of the filter range, so 0, 1 and 3 stand for A, B
    // and D.
    t.autofilter_columns = {col(0), col(1), col(3)};
    vm.tables["sheet1"] = {t};
    // Deleting column B removes offset 1 with its criteria. D becomes C, so offset 3 turns into 2,
    // while offset 0 is unchanged and gets no mark.
    ASSERT_TRUE(vm.delete_cols(2, 1).ok());
    const reader::TableDef& got = vm.tables["sheet1"][0];
    EXPECT_EQ(got.ref, A1("A1:C9"));
    ASSERT_EQ(got.autofilter_columns.size(), 2u);
    EXPECT_EQ(got.autofilter_columns[0].col_id, 0u);
    EXPECT_FALSE(got.autofilter_columns[0].col_id_changed);
    EXPECT_EQ(got.autofilter_columns[1].col_id, 2u);
    EXPECT_TRUE(got.autofilter_columns[1].col_id_changed);
    // The old ids are cleared before the new one is set. In the other order a clear could wipe a
    // column that had just moved to that id, as when 1 is deleted and 2 becomes 1.
    const std::vector<TableEditOp> queued = {
        {TableEditOp::SetRef{A1("A1:C9")}},         {TableEditOp::SetAutoFilterRef{A1("A1:C9")}},
        {TableEditOp::ClearFilterColumn{1}},         {TableEditOp::ClearFilterColumn{3}},
        {TableEditOp::SetFilterColumn{2, crit}},
    };
    EXPECT_EQ(got.pending_edits, queued);

    // A column inserted before the table moves it whole; offsets stay.
    Vm moved;
    moved.tables["sheet1"] = {t};
    ASSERT_TRUE(moved.insert_cols(1, 1).ok());
    const reader::TableDef& m = moved.tables["sheet1"][0];
    EXPECT_EQ(m.ref, A1("B1:E9"));
    EXPECT_EQ(m.auto_filter_ref, A1("B1:E9"));
    for (const auto& c : m.autofilter_columns) EXPECT_FALSE(c.col_id_changed);

    // The sheet autofilter: a deleted column drops its criteria; all deleted removes it.
    Vm sheet;
    sheet.autofilters["sheet1"] = reader::AutoFilterDef{A1("B1:D5"), {col(0), col(2)}};
    // B1:D5 loses its first column: offset 0 goes with its criteria, and the remaining columns C
    // and D become B and C, so offset 2 turns into 1.
    ASSERT_TRUE(sheet.delete_cols(2, 1).ok());
    EXPECT_EQ(sheet.autofilters["sheet1"].ref, A1("B1:C5"));
    ASSERT_EQ(sheet.autofilters["sheet1"].columns.size(), 1u);
    EXPECT_EQ(sheet.autofilters["sheet1"].columns[0].col_id, 1u);
    EXPECT_TRUE(sheet.edited_autofilter_sheets.count("sheet1"));
    ASSERT_TRUE(sheet.delete_cols(2, 2).ok());
    EXPECT_FALSE(sheet.autofilters.count("sheet1"));

    Vm below;
    below.autofilters["sheet1"] = reader::AutoFilterDef{A1("A1:C5"), {col(0)}};
    // Row 6 is just below the range, so the filter does not change and the sheet stays unmarked.
    ASSERT_TRUE(below.insert_rows(6, 1).ok());
    EXPECT_FALSE(below.edited_autofilter_sheets.count("sheet1"));
}

TEST(VmStructuralEdit, FormulasAndNamesFollowTheLines) {
    Vm vm;
    ASSERT_TRUE(vm.ensure_sheet_at("Sheet2").ok());
    put(vm, "Sheet1", 1, 1, I(7), "=A10");
    put(vm, "Sheet1", 2, 1, I(7), "SUM(A1:A10)");
    put(vm, "Sheet1", 10, 1, I(7));
    // Only the first A10 carries the Sheet1 qualifier. The second means Sheet2's own cell and must
    // not follow an edit on Sheet1.
    put(vm, "Sheet2", 1, 1, I(7), "=Sheet1!A10+A10");
    put(vm, "Sheet2", 2, 1, I(7), "=Sheet1!A3");
    vm.simple_defined_names["block"] = "Sheet1!$A$5:$A$9";
    // Parts without "$" follow as those with it do: one pushed off the grid goes.
    vm.simple_defined_names["above"] = "Sheet1!A1048576+Sheet1!$B4";
    // Three names hold an unqualified address. The workbook-wide one and the one of Sheet2 stay as
    // they are, and only the one that belongs to Sheet1 follows the inserted rows.
    vm.simple_defined_names["plain"] = "A5";
    vm.sheet_named_ranges["sheet2"]["local"] = "A5";
    vm.sheet_named_ranges["sheet1"]["own"] = "$A$5";
    vm.named_ranges["macro"] = "Sheet1!$A$6";  // a macro's Range.Name
    // Two rows go in at row 5, so row 10 becomes 12 and row 5 becomes 7, while rows 1 to 4 stay.
    // The sheet is found in any letter case.
    ASSERT_TRUE(vm.insert_rows_on_sheet("SHEET1", 5, 2).ok());
    EXPECT_EQ(formula_at(vm, "Sheet1", 1, 1), "=A12");
    EXPECT_EQ(formula_at(vm, "Sheet1", 2, 1), "SUM(A1:A12)");
    EXPECT_EQ(formula_at(vm, "Sheet2", 1, 1), "=Sheet1!A12+A10");
    EXPECT_EQ(formula_at(vm, "Sheet2", 2, 1), "=Sheet1!A3");
    EXPECT_EQ(vm.get_sheet_cells("Sheet1")->value_at(1, 1), I(7));  // cached values wait for recalculation
    EXPECT_EQ(vm.get_sheet_cells("Sheet1")->value_at(12, 1), I(7));
    EXPECT_EQ(vm.get_sheet_cells("Sheet1")->value_at(10, 1), Variant());
    EXPECT_EQ(vm.simple_defined_names["block"], "Sheet1!$A$7:$A$11");
    EXPECT_EQ(vm.simple_defined_names["above"], "Sheet1!#REF!+Sheet1!$B4");
    EXPECT_EQ(vm.simple_defined_names["plain"], "A5");
    EXPECT_EQ(vm.sheet_named_ranges["sheet2"]["local"], "A5");
    EXPECT_EQ(vm.sheet_named_ranges["sheet1"]["own"], "$A$7");
    EXPECT_EQ(vm.named_ranges["macro"], "Sheet1!$A$8");

    // Rows 11 to 13 hold the cell that =A12 reads, so that formula breaks. The range A1:A12 only
    // loses its last two rows and shrinks to A1:A10.
    ASSERT_TRUE(vm.delete_rows(11, 3).ok());
    EXPECT_EQ(formula_at(vm, "Sheet1", 1, 1), "=#REF!");
    EXPECT_EQ(formula_at(vm, "Sheet1", 2, 1), "SUM(A1:A10)");
    // The value in row 12 was deleted too, which leaves the two formula cells.
    EXPECT_EQ(vm.get_sheet_cells("Sheet1")->size(), 2u);
}

TEST(VmStructuralEdit, LineRecordsShift) {
    Vm vm;
    vm.hidden_lines["sheet1"].rows = {{5, 10}, {3, 5}};
    vm.hidden_lines["sheet1"].cols = {{2, 2}};
    vm.row_heights["sheet1"] = {{8, 30.0}, {2, 12.0}};
    vm.row_style_ids["sheet1"] = {{8, 4}};
    vm.row_style_edits["sheet1"][8] = StyleAttrEdit{};
    vm.column_style_edits["sheet1"][8] = StyleAttrEdit{};
    vm.cell_style_ids["sheet1"] = {{{8, 1}, 3}};
    vm.number_formats["sheet1"] = {{{8, 2}, "0.00"}};
    // The key is the cell that received the style and the value is the cell it came from. Both
    // positions have to follow the edit.
    vm.style_copies["sheet1"] = {{{1, 1}, {8, 1}}, {{20, 1}, {1, 1}}};
    vm.comment_cells["sheet1"] = {{5, 3}};
    vm.conditional_format_ranges["sheet1"] = {{A1("A6:A9"), A1("C1:C3")}};

    // Two rows go in at row 4: row 8 becomes 10, the hidden rows 5 to 10 become 7 to 12, and 3 to
    // 5 become 3 to 7 because the new rows fall inside. Records kept by column do not move.
    ASSERT_TRUE(vm.insert_rows(4, 2).ok());
    EXPECT_EQ(vm.hidden_lines["sheet1"].rows, (std::vector<Interval>{{7, 12}, {3, 7}}));
    EXPECT_EQ(vm.hidden_lines["sheet1"].cols, (std::vector<Interval>{{2, 2}}));
    EXPECT_EQ(vm.row_heights["sheet1"], (reader::RowHeights{{2, 12.0}, {10, 30.0}}));
    EXPECT_EQ(vm.row_style_ids["sheet1"], (std::map<uint32_t, uint32_t>{{10, 4}}));
    EXPECT_TRUE(vm.row_style_edits["sheet1"].count(10));  // row style edits follow their rows
    EXPECT_TRUE(vm.column_style_edits["sheet1"].count(8));
    EXPECT_EQ(vm.cell_style_ids["sheet1"], (std::map<CellPos, uint32_t>{{{10, 1}, 3}}));
    EXPECT_EQ(vm.number_formats["sheet1"], (std::map<CellPos, std::string>{{{10, 2}, "0.00"}}));
    EXPECT_EQ(vm.comment_cells["sheet1"], (std::set<CellPos>{{7, 3}}));
    EXPECT_EQ(vm.conditional_format_ranges["sheet1"][0], (std::vector<Rect>{A1("A8:A11"), A1("C1:C3")}));

    ASSERT_TRUE(vm.delete_rows(9, 3).ok());  // rows 9..11
    // Of the hidden rows 7 to 12, rows 9 to 11 are deleted and 12 moves up to 9, which leaves 7 to
    // 9.
    EXPECT_EQ(vm.hidden_lines["sheet1"].rows, (std::vector<Interval>{{7, 9}, {3, 7}}));
    EXPECT_TRUE(vm.row_heights["sheet1"].count(10) == 0 && vm.row_heights["sheet1"].size() == 1);
    EXPECT_TRUE(vm.row_style_edits["sheet1"].empty());
    // A style copy whose source went is dropped even though its destination stays.
    EXPECT_EQ(vm.style_copies["sheet1"], (std::map<CellPos, CellPos>{{{19, 1}, {1, 1}}}));
    EXPECT_EQ(vm.conditional_format_ranges["sheet1"][0], (std::vector<Rect>{A1("A8"), A1("C1:C3")}));

    // The comment stood in row 7 since the insertion, so it is deleted with its row.
    ASSERT_TRUE(vm.delete_rows(7, 1).ok());
    EXPECT_TRUE(vm.comment_cells["sheet1"].empty());
    // The part in column A goes and C1:C3 becomes B1:B3. The next deletion takes that as well, and
    // then the entry itself goes instead of staying with no range.
    ASSERT_TRUE(vm.delete_cols(1, 1).ok());
    EXPECT_EQ(vm.conditional_format_ranges["sheet1"], (std::vector<std::vector<Rect>>{{A1("B1:B3")}}));
    ASSERT_TRUE(vm.delete_cols(2, 1).ok());
    EXPECT_TRUE(vm.conditional_format_ranges["sheet1"].empty());

    Vm cols;
    cols.column_widths["sheet1"] = {{2, 4, 9.5}, {6, 6, 3.0}};
    cols.column_style_ids["sheet1"] = {{2, 4, 7}};
    ASSERT_TRUE(cols.insert_cols(3, 1).ok());  // inside a run: the new column takes its width
    ASSERT_TRUE(cols.insert_cols(7, 1).ok());  // at a run's first column: it does not
    // The run of column 6 moves to 7 with the first insertion. The second goes in exactly at 7, so
    // the run is pushed on to 8 and not widened.
    EXPECT_EQ(cols.column_widths["sheet1"], (reader::ColumnWidthRuns{{2, 5, 9.5}, {8, 8, 3.0}}));
    EXPECT_EQ(cols.column_style_ids["sheet1"], (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{2, 5, 7}}));
}

TEST(VmStructuralEdit, InsertionPastTheGridIsRefusedWholesale) {
    const uint32_t last_row = verdamo_types::MAX_ROWS, last_col = verdamo_types::MAX_COLS;
    struct Case {
        const char* name;
        std::function<void(Vm&)> setup;
        Edit edit;
        std::string message;
    };
    const std::string rows_msg = "cannot insert: content would move past row 1048576";
    const std::string cols_msg = "cannot insert: content would move past column 16384";
    // Each case holds one kind of content that would pass the edge. The merge ends at 1048575 and
    // would reach 1048577; the comment in column 16382 would reach 16385. A row height alone is
    // enough for a refusal.
    const Case cases[] = {
        {"cell", [&](Vm& v) { put(v, "Sheet1", last_row, 1, I(1)); }, ins_rows(3, 1), rows_msg},
        {"merge", [&](Vm& v) { v.merges["sheet1"] = {{{5, 1}, {last_row - 1, 1}}}; }, ins_rows(10, 2), rows_msg},
        {"validation", [&](Vm& v) {
             reader::DataValidationRule r;
             r.sqref = {Rect{1, last_col, 1, last_col}};
             v.data_validations["sheet1"] = {r};
         }, ins_cols(1, 1), cols_msg},
        {"row height", [&](Vm& v) { v.row_heights["sheet1"] = {{last_row, 20.0}}; }, ins_rows(1, 1), rows_msg},
        {"comment", [&](Vm& v) { v.comment_cells["sheet1"] = {{1, last_col - 2}}; }, ins_cols(5, 3), cols_msg},
    };
    for (const auto& c : cases) {
        Vm vm;
        put(vm, "Sheet1", 2, 2, I(1), "=B1");
        c.setup(vm);
        // Leaves one undo step, which must survive the refusal, unlike the history after an edit
        // that succeeds.
        ASSERT_TRUE(vm.set_cell_value(1, 1, I(9)).ok());
        auto st = apply(vm, c.edit);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error(), c.message) << c.name;
        EXPECT_EQ(formula_at(vm, "Sheet1", 2, 2), "=B1") << c.name;
        EXPECT_EQ(vm.undo_depth(), 1u) << c.name;  // nothing changed, history kept
    }
    // Content that still fits moves; a run reaching the grid's edge stays there.
    Vm vm;
    put(vm, "Sheet1", last_row - 1, 1, I(1));
    // Column widths and hidden columns may reach the last column without blocking the insertion.
    // The hidden run from 10 starts at 12 afterwards and still ends at the edge.
    vm.column_widths["sheet1"] = {{1, last_col, 8.0}};
    vm.hidden_lines["sheet1"].cols = {{10, last_col}};
    ASSERT_TRUE(vm.insert_rows(1, 1).ok());
    EXPECT_EQ(vm.get_sheet_cells("Sheet1")->value_at(last_row, 1), I(1));
    ASSERT_TRUE(vm.insert_cols(5, 2).ok());
    EXPECT_EQ(vm.column_widths["sheet1"], (reader::ColumnWidthRuns{{1, last_col, 8.0}}));
    EXPECT_EQ(vm.hidden_lines["sheet1"].cols, (std::vector<Interval>{{12, last_col}}));

    struct Bad {
        Edit edit;
        std::string message;
    };
    // The first line must lie on the grid, so both 0 and one past the last row are refused.
    const Bad bad[] = {
        {ins_rows(0, 1), "idx and amount must be between 1 and 1_048_576"},
        {del_rows(last_row + 1, 1), "idx and amount must be between 1 and 1_048_576"},
        {del_cols(0, 1), "idx and amount must be between 1 and 16_384"},
    };
    for (const auto& b : bad) EXPECT_EQ(apply(vm, b.edit).error(), b.message);
    // The name is lower-cased in this message, while the rename and delete messages quote it as
    // given.
    EXPECT_EQ(apply(vm, ins_rows(1, 1), "Nope").error(), "Sheet 'nope' not found");
    // Deleting past the end is fine: 64-bit sums, no wrap-around.
    ASSERT_TRUE(vm.delete_rows(last_row, 0xFFFFFFFFu).ok());
    // In 32 bits 1048576 + 4294967295 would wrap to 1048575, which lies before the start, and the
    // value in the last row would survive.
    EXPECT_EQ(vm.get_sheet_cells("Sheet1")->size(), 0u);
}

TEST(VmStructuralEdit, EditsEndHistoryAndFormulaPlans) {
    Vm vm;
    put(vm, "Sheet1", 1, 1, I(1));
    ASSERT_TRUE(vm.set_cell_value(3, 3, I(2)).ok());
    vm.set_formula_plan("sheet1", std::make_shared<FormulaPlan>());
    vm.set_stale("sheet1", cell_key(1, 1), true);
    // The last two numbers are a height and a width. This spill covers rows 2 to 4, so a row
    // inserted at 3 raises the height from 3 to 4. The one at row 9 only moves to 10 and keeps its
    // height of 2.
    vm.set_spill("sheet1", cell_key(2, 1), verdamo_types::SpillRect{2, 1, 3, 1});
    vm.set_spill("sheet1", cell_key(9, 1), verdamo_types::SpillRect{9, 1, 2, 1});
    // The open transaction cannot outlive the edit: with the history gone there is nothing to go
    // back to, so the abort below has to fail.
    ASSERT_TRUE(vm.begin_edit_transaction().ok());
    ASSERT_TRUE(vm.insert_rows(3, 1).ok());
    EXPECT_EQ(vm.undo_depth(), 0u);
    EXPECT_FALSE(vm.abort_edit_transaction().ok());
    EXPECT_EQ(vm.formula_plan("sheet1"), nullptr);
    EXPECT_TRUE(vm.stale_formulas("sheet1") == nullptr || vm.stale_formulas("sheet1")->empty());
    EXPECT_TRUE(vm.structural_edit_marker());
    EXPECT_FALSE(vm.changes_tracked());
    // A spill cut by the edit keeps its anchor with the rectangle the edit
    // made of it (it spills again at the next recalculation); one wholly
    // below moves with its cells.
    const SpillMap* sm = vm.spills("sheet1");
    ASSERT_TRUE(sm);
    EXPECT_EQ(sm->size(), 2u);
    EXPECT_EQ(sm->at(cell_key(2, 1)), (verdamo_types::SpillRect{2, 1, 4, 1}));
    EXPECT_EQ(sm->at(cell_key(10, 1)), (verdamo_types::SpillRect{10, 1, 2, 1}));
}

// Each helper returns a new map and leaves m as it was, so the calls do not build on one another.
TEST(VmStructuralEdit, KeyedMapsHelpers) {
    std::map<CellPos, std::string> m = {{{1, 1}, "a"}, {{3, 2}, "b"}, {{5, 5}, "c"}};
    // Row 3 is deleted with its entry b, and c moves up from row 5 to row 4.
    EXPECT_EQ(shift_keyed_cell_map(m, Axis::Rows, StructuralEdit{false, 3, 1}),
              (std::map<CellPos, std::string>{{{1, 1}, "a"}, {{4, 5}, "c"}}));
    // Three columns go in at column 2: b moves from column 2 to 5 and c from 5 to 8, while a in
    // column 1 stays.
    EXPECT_EQ(shift_keyed_cell_map(m, Axis::Columns, StructuralEdit{true, 2, 3}),
              (std::map<CellPos, std::string>{{{1, 1}, "a"}, {{3, 5}, "b"}, {{5, 8}, "c"}}));
    // The moved entry replaces the one at its destination; others stay.
    EXPECT_EQ(translate_keyed_cell_map(m, Rect{3, 2, 3, 2}, 2, 3),
              (std::map<CellPos, std::string>{{{1, 1}, "a"}, {{5, 5}, "b"}}));
}

// Inserting k lines at a and then deleting those k lines must give back every
// position, range and formula text: a random workbook checks the whole chain.
TEST(VmStructuralEdit, InsertThenDeleteRestoresEverything) {
    // The fixed seed gives the same workbooks in each run, so a failing round can be repeated.
    uint64_t seed = 12345;
    // Returns a number from 1 to n, which suits lines counted from 1. The shift drops the low
    // bits, which vary least in this kind of generator.
    auto next = [&](uint32_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((seed >> 33) % n) + 1;
    };
    for (int round = 0; round < 60; ++round) {
        Vm vm;
        ASSERT_TRUE(vm.ensure_sheet_at("Other").ok());
        auto rect = [&] {
            const uint32_t r = next(40), c = next(12);
            return Rect{r, c, r + next(6) - 1, c + next(4) - 1};
        };
        for (int i = 0; i < 30; ++i) {
            const uint32_t r = next(40), c = next(12);
            std::optional<std::string> f;
            if (i % 3 == 0) {
                // The range starts within rows 1 to 40 and columns 1 to 12 and ends within rows 41
                // to 45 and columns 13 to 15, so its corners are always in order.
                f = "=SUM(" + verdamo_types::cell_a1(next(40), next(12)) + ":" +
                    verdamo_types::cell_a1(40 + next(5), 12 + next(3)) + ")+" +
                    verdamo_types::cell_a1(next(40), next(12));
            }
            put(vm, "Sheet1", r, c, I(i), f);
            // The same positions are filled on Other with references to Sheet1, so formulas on a
            // sheet that is not edited are checked too.
            put(vm, "Other", r, c, I(i), "=Sheet1!" + verdamo_types::cell_a1(next(40), next(12)));
        }
        for (int i = 0; i < 4; ++i) {
            const Rect m = rect();  // a merge covers two cells at least
            vm.merges["sheet1"].push_back({{m.first_row, m.first_col}, {m.last_row + 1, m.last_col}});
            reader::TableDef t;
            t.ref = rect();
            vm.tables["sheet1"].push_back(t);
            reader::DataValidationRule dv;
            dv.sqref = {rect(), rect()};
            vm.data_validations["sheet1"].push_back(dv);
            vm.conditional_format_ranges["sheet1"].push_back({rect()});
            vm.comment_cells["sheet1"].insert({next(40), next(12)});
            const uint32_t h = next(40);
            vm.hidden_lines["sheet1"].rows.push_back({h, h + next(5)});
            vm.row_heights["sheet1"][next(40)] = 15.0 + i;
            vm.cell_style_ids["sheet1"][{next(40), next(12)}] = i;
        }
        vm.simple_defined_names["n"] = "Sheet1!" + verdamo_types::cell_a1(next(40), next(12));

        // Collects all that must come back into one tuple of copies, so the first result stays a
        // snapshot while the Vm is edited. It takes a Vm that is not const because operator[] may
        // add empty entries.
        auto geometry = [](Vm& v) {
            std::map<CellPos, CellContent> cells;
            for (const char* s : {"Sheet1", "Other"}) {
                // Both sheets share one map. Rows go up to 40, so an offset of 1000 keeps the
                // cells of Other apart from those of Sheet1.
                const uint32_t offset = s[0] == 'O' ? 1000u : 0u;
                for (const CellEntry& e : *v.get_sheet_cells(s)) cells[{e.row() + offset, e.col()}] = e.cell;
            }
            // Only the rectangles are compared. Queued table edits and change marks are left out,
            // since they record that edits took place and need not return to their old state.
            std::vector<Rect> tables, dvs;
            for (const auto& t : v.tables["sheet1"]) tables.push_back(t.ref);
            for (const auto& d : v.data_validations["sheet1"]) dvs.insert(dvs.end(), d.sqref.begin(), d.sqref.end());
            return std::make_tuple(cells, v.merges["sheet1"], tables, dvs, v.conditional_format_ranges["sheet1"],
                                   v.comment_cells["sheet1"], v.hidden_lines["sheet1"].rows, v.row_heights["sheet1"],
                                   v.cell_style_ids["sheet1"], v.simple_defined_names["n"]);
        };
        const auto before = geometry(vm);
        const bool rows = round % 2 == 0;
        // The position can reach 45, past the last cell, which covers edits below or to the right
        // of the content. The new lines are empty, so deleting the same lines removes nothing that
        // was there before.
        const uint32_t at = next(45), k = next(5);
        ASSERT_TRUE(apply(vm, rows ? ins_rows(at, k) : ins_cols(at, k)).ok());
        ASSERT_TRUE(apply(vm, rows ? del_rows(at, k) : del_cols(at, k)).ok());
        EXPECT_TRUE(geometry(vm) == before) << "round " << round << (rows ? " rows " : " cols ") << at << "+" << k;
    }
}

// After an edit, recalculation reads the moved cells through the rewritten
// formulas; a removed sheet's references evaluate to #REF!.
TEST(VmStructuralEdit, RecalculationFollowsEditsAndRemovals) {
    Vm vm;
    ASSERT_TRUE(vm.ensure_sheet_at("Data").ok());
    ASSERT_TRUE(vm.write_rect("Sheet1", 1, 1, {{I(1)}, {I(2)}, {I(3)}}).ok());
    ASSERT_TRUE(vm.set_cell_formula(1, 2, "=SUM(A1:A3)").ok());
    ASSERT_TRUE(vm.set_cell_formula(2, 2, "=A3*10").ok());
    ASSERT_TRUE(vm.recalculate_all().ok());
    ASSERT_TRUE(vm.insert_rows(2, 2).ok());
    // A2 is one of the two inserted rows, inside the range that grew from A1:A3 to A1:A5, so the
    // sum becomes 1 + 100 + 2 + 3 = 106.
    ASSERT_TRUE(vm.write_rect("Sheet1", 2, 1, {{I(100)}}).ok());
    ASSERT_TRUE(vm.recalculate_all().ok());
    EXPECT_EQ(vm.get_cell(1, 2).value(), I(106));  // SUM(A1:A5) with the new row
    EXPECT_EQ(vm.get_cell(4, 2).value(), I(30));   // =A5*10 moved with its cell

    // set_cell_formula writes to the active sheet, so each formula needs its sheet activated
    // first. The chain crosses the sheets twice: I9 reads Data!A1, which reads Sheet1!A1 and adds
    // 1, giving 2.
    ASSERT_TRUE(vm.set_active_sheet("Data").ok());
    ASSERT_TRUE(vm.set_cell_formula(1, 1, "=Sheet1!A1+1").ok());
    ASSERT_TRUE(vm.set_active_sheet("Sheet1").ok());
    ASSERT_TRUE(vm.set_cell_formula(9, 9, "=Data!A1").ok());
    ASSERT_TRUE(vm.recalculate_all().ok());
    EXPECT_EQ(vm.get_cell(9, 9).value(), I(2));
    ASSERT_TRUE(vm.delete_sheet("Data").ok());
    EXPECT_EQ(formula_at(vm, "Sheet1", 9, 9), "=#REF!");
    // The deletion rewrites the formula text only. The cell holds the error value after this
    // recalculation.
    ASSERT_TRUE(vm.recalculate_all().ok());
    EXPECT_EQ(vm.get_cell(9, 9).value(), Variant(verdamo_types::ExcelError::Ref));
}
