// Tables, autofilters and data validation rules.
#include <gtest/gtest.h>

#include "vm/model/autofilter.h"
#include "vm_ranges_test_util.h"

using namespace ranges_test;
using reader::FilterCriteria;
using reader::TableEditOp;
using vm::Vm;

namespace {

// put and set_cell_value name no sheet, while tables and filters are addressed by key. The tests
// work only as long as a new Vm's active sheet has this key.
const std::string K = "sheet1";

FilterCriteria values(std::vector<std::string> v) { return FilterCriteria{FilterCriteria::Values{std::move(v)}}; }
// Without op2 there is a single comparison. With it, and_ chooses whether both must hold or one is
// enough; v2 may be missing even when op2 is given.
FilterCriteria custom(std::string op, std::string v, std::optional<std::string> op2 = std::nullopt,
                      std::optional<std::string> v2 = std::nullopt, bool and_ = false) {
    return FilterCriteria{FilterCriteria::Custom{std::move(op), std::move(v), std::move(op2), std::move(v2), and_}};
}
// val is a number of items, or a share of them when percent is set; top set to false picks the
// smallest.
FilterCriteria top10(double val, bool top = true, bool percent = false) {
    return FilterCriteria{FilterCriteria::Top10{top, percent, val}};
}

// Header in A1, the values below it in column A (Empty leaves a gap), and a
// sheet autofilter over them.
void column(Vm& m, const std::vector<Variant>& vals) {
    put(m, "A1", S("h"));
    // The value at index i lands in row i + 2, below the header. The expected row lists in the
    // tests count this way: index 0 is row 2.
    for (size_t i = 0; i < vals.size(); ++i) {
        // Skipping an Empty value means no cell is written for that row, but the row still counts
        // towards the filter range below.
        if (!vals[i].is_empty()) {
            // A failed ASSERT returns from this helper only; the calling test carries on.
            ASSERT_TRUE(m.set_cell_value(uint32_t(i + 2), 1, vals[i]).ok());
        }
    }
    // The range ends at row size + 1, the last value, and spans columns A to C although only A is
    // filled.
    m.add_autofilter_on_sheet(K, vm::Rect{1, 1, uint32_t(vals.size() + 1), 3});
}

}  // namespace

// Column names come from the header cells as text, so the number 2 becomes "2". The filter range
// starts out equal to the table range, and no totals row is shown.
TEST(VmRangesTables, CreateNamesColumnsAndRefusals) {
    Vm m;
    put(m, "A1", S("Qty"));
    put(m, "B1", I(2));
    put(m, "C1", Variant(true));
    ASSERT_TRUE(m.create_table_on_sheet(K, R("A1:C4"), std::nullopt, "Sales", "TableStyleLight1").ok());
    const auto& t = m.tables[K][0];
    EXPECT_EQ(t.name, "Sales");
    EXPECT_EQ(t.display_name, "Sales");
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.columns[1].name, "2");
    EXPECT_EQ(t.columns[2].name, "TRUE");  // as the General format shows it
    EXPECT_EQ(t.auto_filter_ref, R("A1:C4"));
    EXPECT_FALSE(t.totals_row_shown);

    put(m, "D1", S("a"));
    put(m, "E1", S("b"));
    put(m, "G1", S("x"));
    put(m, "H1", S("X"));
    struct Case {
        const char* name;
        const char* rect;
        std::optional<std::string> tname, display;
        std::string error;
    };
    // Sales occupies A1:C4. C4:D5 shares the cell C4 with it, and D1:F4 includes the empty F1.
    // "sales" differs from the taken name only in case, and G1 "x" and H1 "X" clash the same way,
    // with the later one named in the message.
    const Case cases[] = {
        {"no name", "D1:E4", std::nullopt, std::nullopt, "create_table requires name or display_name"},
        {"overlap", "C4:D5", "Two", std::nullopt, "table range overlaps an existing table on this sheet"},
        {"blank header", "D1:F4", "Two", std::nullopt, "table header row must have no blank cells"},
        {"name taken, any case", "D1:E4", "sales", std::nullopt, "table name 'sales' is already used in this workbook"},
        {"duplicate header", "G1:H4", "Three", std::nullopt,
         "table header names must be unique: 'X' appears more than once"},
    };
    for (const Case& c : cases) {
        auto st = m.create_table_on_sheet(K, R(c.rect), c.tname, c.display, std::nullopt);
        // ok() is asked first so that error() is read only from a refusal; an unexpected success
        // shows up as an empty text.
        EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << c.name;
        EXPECT_EQ(m.tables[K].size(), 1u) << c.name;
    }
    // D1:E4 was refused above only for its names, so it works now. Without a display name the
    // table name serves as one.
    ASSERT_TRUE(m.create_table_on_sheet(K, R("D1:E4"), "Two", std::nullopt, std::nullopt).ok());
    EXPECT_EQ(m.tables[K][1].display_name, "Two");
    // The name space is the workbook's, not the sheet's.
    EXPECT_EQ(m.create_table_on_sheet("other", R("A1:A2"), "two", std::nullopt, std::nullopt).error(),
              "table name 'two' is already used in this workbook");
}

// Removing B closes the gap inside the table rows only: column C moves to B, the table shrinks
// from A1:C4 to A1:B4, and column D beside it stays put. Each change to the table is also queued
// in pending_edits, in the order it is to be read.
TEST(VmRangesTables, RemovingAMiddleColumnShiftsCellsAndQueuesEdits) {
    Vm m;
    const char* grid[4][4] = {{"A", "B", "C", "out"}, {"a2", "b2", "c2", "d2"}, {"a3", "b3", "c3", "d3"}, {"a4", "b4", "c4", "d4"}};
    for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) ASSERT_TRUE(m.set_cell_value(r + 1, c + 1, S(grid[r][c])).ok());
    }
    ASSERT_TRUE(m.create_table_on_sheet(K, R("A1:C4"), "T", std::nullopt, std::nullopt).ok());
    // The last two lists are the columns to add and the columns to remove; the nullopt arguments
    // leave their settings alone.
    ASSERT_TRUE(m.edit_table_on_sheet(K, "T", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, {"B"}).ok());
    const auto& t = m.tables[K][0];
    EXPECT_EQ(t.ref, R("A1:B4"));
    // The filter keeps covering the table.
    EXPECT_EQ(t.pending_edits, (std::vector<TableEditOp>{TableEditOp{TableEditOp::RemoveColumn{"B"}},
                                                         TableEditOp{TableEditOp::SetRef{R("A1:B4")}},
                                                         TableEditOp{TableEditOp::SetAutoFilterRef{R("A1:B4")}}}));
    EXPECT_EQ(at(m, "B1"), S("C"));
    EXPECT_EQ(at(m, "B4"), S("c4"));
    // The vacated cells are taken out of storage, not left behind as empty ones.
    EXPECT_FALSE(stored(m, "C2"));
    EXPECT_EQ(at(m, "D2"), S("d2"));  // outside the table
    // Moving cells can change what formulas read, so the edit has to raise this flag.
    EXPECT_TRUE(m.formulas_changed());

    // Added columns write their names into the header row: over "out" that
    // would lose a value, so the edit is refused until the cell is free.
    EXPECT_EQ(m.edit_table_on_sheet(K, "T", "Renamed", std::nullopt, std::nullopt, true, {"N1", "N2"}, {}).error(),
              "cell D1 holds a value: the column 'N2' added to table 'T' would write its name there");
    // The refusal comes before the table grows: N1 would have fitted into the free C1, yet it is
    // not added on its own.
    EXPECT_EQ(t.ref, R("A1:B4"));
    // Setting an empty value frees D1, which was all that stood in the way.
    ASSERT_TRUE(m.set_cell_value(1, 4, Variant()).ok());
    ASSERT_TRUE(m.edit_table_on_sheet(K, "T", "Renamed", std::nullopt, std::nullopt, true, {"N1", "N2"}, {}).ok());
    EXPECT_EQ(t.ref, R("A1:D4"));
    EXPECT_EQ(at(m, "C1"), S("N1"));
    EXPECT_EQ(at(m, "D1"), S("N2"));
    // Only header cells are written. The old value in D2 now lies inside the table as data of the
    // new column N2.
    EXPECT_EQ(at(m, "D2"), S("d2"));
    // The new name goes to display_name only; name keeps "T", which is what later calls look the
    // table up by here.
    EXPECT_EQ(t.display_name, "Renamed");
    EXPECT_EQ(t.name, "T");
    // Three edits come from the removal and seven from this call. The added column stands before
    // the new range, and the filter range comes last, the same order of range and filter as in the
    // removal.
    ASSERT_EQ(t.pending_edits.size(), 10u);
    EXPECT_EQ(t.pending_edits[5], (TableEditOp{TableEditOp::AddColumn{"N1", std::nullopt}}));
    EXPECT_EQ(t.pending_edits[8], TableEditOp{TableEditOp::SetRef{R("A1:D4")}});
    EXPECT_EQ(t.pending_edits[9], TableEditOp{TableEditOp::SetAutoFilterRef{R("A1:D4")}});
}

TEST(VmRangesTables, RefusedEditsChangeNothing) {
    Vm m;
    put(m, "A1", S("A"));
    put(m, "B1", S("B"));
    put(m, "D1", S("Z"));
    ASSERT_TRUE(m.create_table_on_sheet(K, R("A1:B3"), "T", std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(m.create_table_on_sheet(K, R("D1:D3"), "U", std::nullopt, std::nullopt).ok());
    // This is a copy, not a reference, so it keeps the state from before the refused calls.
    const auto before = m.tables[K];
    struct Case {
        const char* name;
        std::string table;
        std::optional<std::string> display;
        std::optional<vm::Rect> range;
        std::vector<std::string> add, remove;
        std::string error;
    };
    // In the first case "A" exists and a new name is given, but the unknown "Q" must stop all of
    // it. "b" clashes with "B" because case is ignored. Adding N and M would widen A1:B3 to A1:D3,
    // which runs into table U at D1:D3.
    const Case cases[] = {
        {"unknown column", "T", "New", std::nullopt, {}, {"A", "Q"}, "Column 'Q' not found on table 'T'"},
        {"unknown table", "Nope", std::nullopt, std::nullopt, {}, {}, "Table 'Nope' not found on sheet 'sheet1'"},
        {"name taken", "T", "u", std::nullopt, {}, {}, "table name 'u' is already used in this workbook"},
        {"ref width", "T", std::nullopt, R("A1:C3"), {}, {},
         "table range A1:C3 spans 3 column(s) but table 'T' has 2 column(s)"},
        {"column exists", "T", std::nullopt, std::nullopt, {"b"}, {}, "Column 'b' already exists on table 'T'"},
        {"onto another table", "T", std::nullopt, std::nullopt, {"N", "M"}, {},
         "table range overlaps an existing table on this sheet"},
    };
    for (const Case& c : cases) {
        auto st = m.edit_table_on_sheet(K, c.table, c.display, c.range, std::nullopt, std::nullopt, c.add, c.remove);
        EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << c.name;
        // Whole tables are compared, so a refused edit may not even leave an entry in
        // pending_edits.
        EXPECT_EQ(m.tables[K], before) << c.name;
    }
    // A sheet without tables gives its own message, different from a table not found on a sheet
    // that has some.
    EXPECT_EQ(m.edit_table_on_sheet("other", "T", {}, {}, {}, {}, {}, {}).error(), "Sheet 'other' has no tables");
    // Removing and adding back the same name in one call is fine.
    EXPECT_TRUE(m.edit_table_on_sheet(K, "T", {}, {}, {}, {}, {"B"}, {"B"}).ok());
}

TEST(VmRangesFilter, OperatorsCompareNumbersOrTexts) {
    struct Case {
        const char* op;
        const char* criterion;
        Variant value;
        bool holds;
    };
    // Texts that read as numbers compare as numbers: "9" is less than "10", though not as text.
    // "abc" is no number, so it compares as text with "10" and comes after it. An empty cell is
    // below 5 and equals an empty criterion. In "a~*" the tilde makes the star an ordinary
    // character, so "ab" does not match. An operator in the wrong letter case never holds, here
    // even for 5 against 1.
    const Case cases[] = {
        {"greaterThan", "10", I(12), true},    {"greaterThan", "10", S("12"), true},
        {"greaterThan", "10", S("09"), false}, {"greaterThan", "10", S("abc"), true},
        {"lessThan", "5", Variant(), true},    {"lessThan", "10", S("9"), true},
        {"lessThan", "abd", S("abc"), true},   {"equal", "ABC", S("abc"), true},
        {"equal", "a*c", S("ABC"), true},      {"notEqual", "?b?", S("abc"), false},
        {"equal", "a~*", S("a*"), true},       {"equal", "a~*", S("ab"), false},
        {"GreaterThan", "1", I(5), false},     {"equal", "", Variant(), true},
        {"equal", "", S(""), true},            {"notEqual", "1", Variant(1.0), false},
        {"greaterThanOrEqual", "2", Variant(true), false},
        // Texts the same as "=" takes them: case folded over all of Unicode.
        {"equal", "josé", S("JOSÉ"), true},    {"equal", "jose", S("JOSÉ"), false},
        {"equal", "ΟΔΟ?", S("οδος"), true},    {"notEqual", "ж*", S("Жук"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vm::apply_filter_operator(c.op, c.criterion, c.value), c.holds)
            << c.op << " " << c.criterion << " " << verdamo_types::debug_text(c.value);
    }
}

TEST(VmRangesFilter, CriteriaHideFailingDataRows) {
    // hidden lists sheet rows, not positions in vals: with the header in row 1, the first value is
    // in row 2.
    struct Case {
        const char* name;
        std::vector<Variant> vals;
        FilterCriteria criteria;
        std::vector<uint32_t> hidden;
    };
    // The second largest of 5, 9, 9, 1 is 9, so top 2 hides only rows 2 and 5. Ten percent of five
    // values is half a value, yet one is still kept. In 3, empty, 7 the gap counts as 0 and is the
    // smallest, so row 3 stays. Texts never pass a top or bottom filter. A second operator without
    // a value lets nothing more through: 5 fails "less than 2" and is hidden. A blank filter
    // passes empty cells and empty texts but not 0.
    const Case cases[] = {
        {"values, letter case ignored", {S("x"), S("X"), I(1), S("x")}, values({"x"}), {4}},
        {"values, case ignored as = ignores it", {S("JOSÉ"), S("Jose"), S("ΟΔΟΣ"), S("Жук")},
         values({"josé", "οδοσ", "жук"}), {3}},
        {"empty values list passes nothing", {S("x"), I(1)}, values({}), {2, 3}},
        {"top 2 keeps both nines", {I(5), I(9), I(9), I(1)}, top10(2), {2, 5}},
        {"top 3", {I(5), I(9), I(9), I(1)}, top10(3), {5}},
        {"bottom 1", {I(5), I(9), I(9), I(1)}, top10(1, false), {2, 3, 4}},
        {"10 percent of 5 keeps one", {I(1), I(2), I(3), I(4), I(5)}, top10(10, true, true), {2, 3, 4, 5}},
        {"empty counts as 0", {I(3), Variant(), I(7)}, top10(1, false), {2, 4}},
        {"texts are left out", {S("a"), I(4), I(2)}, top10(1), {2, 4}},
        {"greaterThan 10", {I(12), S("12"), S("09"), S("abc")}, custom("greaterThan", "10"), {4}},
        {"or", {I(1), I(5), I(9)}, custom("lessThan", "2", "greaterThan", "8"), {3}},
        {"and", {I(1), I(5), I(9)}, custom("greaterThan", "2", "lessThan", "8", true), {2, 4}},
        {"second operator without value", {I(1), I(5)}, custom("lessThan", "2", "greaterThan", std::nullopt), {3}},
        {"blank", {Variant(), S(""), I(0)}, FilterCriteria{FilterCriteria::Blank{}}, {4}},
    };
    for (const Case& c : cases) {
        Vm m;
        column(m, c.vals);
        // The offset counts from the first column of the filter range, so 0 is column A.
        ASSERT_TRUE(m.set_filter_column_on_sheet(K, 0, c.criteria).ok()) << c.name;
        EXPECT_EQ(m.hidden_rows_on_sheet(K), c.hidden) << c.name;
    }
}

TEST(VmRangesFilter, DateGroupsMatchThePartsTheyName) {
    using reader::DateGroupItem;
    // Only the parts that are set take part in the match; one left at nullopt accepts anything.
    auto item = [](std::optional<int32_t> y, std::optional<uint32_t> mo, std::optional<uint32_t> h) {
        DateGroupItem it;
        it.year = y;
        it.month = mo;
        it.hour = h;
        return it;
    };
    Vm m;
    // 45292.5 is 2024-01-01 12:00:00; 45323 is 2024-02-01; 44927 is 2023-01-01.
    column(m, {Variant(45292.5), I(45323), I(44927), S("x")});
    // No year is given, so January 2024 in row 2 and January 2023 in row 4 both match. February
    // and the text are hidden.
    const auto jan = FilterCriteria{FilterCriteria::DateGroup{{item(std::nullopt, 1u, std::nullopt)}}};
    ASSERT_TRUE(m.set_filter_column_on_sheet(K, 0, jan).ok());
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{3, 5}));
    // All parts of an item must match together. 45323 is in 2024 but falls on midnight, hour 0, so
    // only row 2 with its half day stays.
    const auto noon = FilterCriteria{FilterCriteria::DateGroup{{item(2024, std::nullopt, 12u)}}};
    ASSERT_TRUE(m.set_filter_column_on_sheet(K, 0, noon).ok());
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{3, 4, 5}));
    // An item without parts matches each of the three date numbers, but the text in row 5 is no
    // date and stays hidden. Rows 3 and 4 come back, so the new criteria replace those set before
    // on the same column.
    const auto any = FilterCriteria{FilterCriteria::DateGroup{{DateGroupItem{}}}};
    ASSERT_TRUE(m.set_filter_column_on_sheet(K, 0, any).ok());
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{5}));
}

TEST(VmRangesFilter, SheetAutofilterColumnsOffsetsAndRemoval) {
    Vm m;
    EXPECT_EQ(m.set_filter_column_on_sheet(K, 0, values({})).error(), "sheet 'sheet1' has no autofilter");
    EXPECT_EQ(m.clear_filter_column_on_sheet(K, 0).error(), "sheet 'sheet1' has no autofilter");
    // Column B gets "y" in rows 2, 4 and 6 and "x" in rows 3 and 5.
    for (uint32_t r = 2; r <= 6; ++r) ASSERT_TRUE(m.set_cell_value(r, 2, S(r % 2 ? "x" : "y")).ok());
    // Row 9 is there to show that filtering and clearing touch only the rows of the filter range.
    m.set_row_hidden_on_sheet(K, 9, true);  // by hand, outside the filter
    m.add_autofilter_on_sheet(K, R("A1:C6"));
    // The range A1:C6 has three columns, so valid offsets are 0 to 2.
    EXPECT_EQ(m.set_filter_column_on_sheet(K, 3, values({"x"})).error(),
              "col_offset 3 out of range (autofilter ref spans 3 column(s))");
    ASSERT_TRUE(m.set_filter_column_on_sheet(K, 1, values({"y"})).ok());
    // A second call for the same offset replaces the first: one column entry remains, and the rows
    // are worked out anew from "x".
    ASSERT_TRUE(m.set_filter_column_on_sheet(K, 1, values({"x"})).ok());
    ASSERT_EQ(m.autofilters[K].columns.size(), 1u);
    EXPECT_TRUE(m.autofilters[K].columns[0].show_button);
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{2, 4, 6, 9}));
    EXPECT_TRUE(m.edited_autofilter_sheets.count(K));
    // Unlike setting, clearing does not refuse an offset past the range.
    ASSERT_TRUE(m.clear_filter_column_on_sheet(K, 3).ok());  // nothing there: re-applies the rest
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{2, 4, 6, 9}));
    // With no criteria left, rows 2, 4 and 6 are shown again, and row 9 keeps its own hiding.
    ASSERT_TRUE(m.clear_filter_column_on_sheet(K, 1).ok());
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{9}));

    ASSERT_TRUE(m.set_filter_column_on_sheet(K, 1, values({"x"})).ok());
    // Row 3 passes the filter and is hidden by hand inside the range, so the next steps can tell
    // the two kinds of hiding apart, if the filter did.
    m.set_row_hidden_on_sheet(K, 3, true);
    m.add_autofilter_on_sheet(K, R("A1:C6"));  // a new filter leaves hidden rows hidden
    EXPECT_TRUE(m.autofilters[K].columns.empty());
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{2, 3, 4, 6, 9}));
    // Removing the filter shows all the data rows in its range, row 3 included: hiding by hand
    // inside the range is not remembered separately. Only row 9 outside stays hidden.
    m.remove_autofilter_on_sheet(K);
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{9}));
    EXPECT_EQ(m.autofilters.count(K), 0u);
    // Both entries for column 2 go, not just the first, which leaves those for 0 and 5.
    EXPECT_EQ(vm::remove_filter_column(
                  {reader::FilterColumn{{}, {}, 0}, reader::FilterColumn{{}, {}, 2}, reader::FilterColumn{{}, {}, 2},
                   reader::FilterColumn{{}, {}, 5}},
                  2)
                  .size(),
              2u);
}

// The table starts at B2, so its header is row 2 and its offsets count from column B: offset 1 is
// column C. Rows 3 to 6 hold their own row number there, so "greater than 4" hides rows 3 and 4.
TEST(VmRangesFilter, TableFiltersHideBelowTheHeaderAndQueueEdits) {
    Vm m;
    put(m, "B2", S("k"));
    put(m, "C2", S("v"));
    for (uint32_t r = 3; r <= 6; ++r) ASSERT_TRUE(m.set_cell_value(r, 3, I(r)).ok());
    ASSERT_TRUE(m.create_table_on_sheet(K, R("B2:C6"), "T", std::nullopt, std::nullopt).ok());
    EXPECT_EQ(m.set_table_filter_column_on_sheet(K, "T", 2, top10(1)).error(),
              "col_offset 2 out of range (table autoFilter spans 2 column(s))");
    EXPECT_EQ(m.set_table_filter_column_on_sheet(K, "Q", 0, top10(1)).error(), "Table 'Q' not found on sheet 'sheet1'");
    EXPECT_EQ(m.set_table_filter_column_on_sheet("other", "T", 0, top10(1)).error(), "Sheet 'other' has no tables");
    ASSERT_TRUE(m.set_table_filter_column_on_sheet(K, "T", 1, custom("greaterThan", "4")).ok());
    EXPECT_EQ(m.hidden_rows_on_sheet(K), (std::vector<uint32_t>{3, 4}));
    // A table's filter is queued on the table itself and must not mark the sheet's own autofilter
    // as edited.
    EXPECT_FALSE(m.edited_autofilter_sheets.count(K));
    ASSERT_TRUE(m.clear_table_filter_column_on_sheet(K, "T", 1).ok());
    EXPECT_TRUE(m.hidden_rows_on_sheet(K).empty());
    const auto& edits = m.tables[K][0].pending_edits;
    // Only the set and the clear that succeeded are queued; the refused calls above left nothing.
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0], (TableEditOp{TableEditOp::SetFilterColumn{1, custom("greaterThan", "4")}}));
    EXPECT_EQ(edits[1], (TableEditOp{TableEditOp::ClearFilterColumn{1}}));
    // Taking away the filter range makes the table one without a filter, and then even clearing is
    // refused.
    m.tables[K][0].auto_filter_ref.reset();
    EXPECT_EQ(m.clear_table_filter_column_on_sheet(K, "T", 1).error(), "Table 'T' has no autoFilter");
}

TEST(VmRangesValidations, IndicesShiftOnRemoval) {
    Vm m;
    EXPECT_EQ(m.remove_data_validation_on_sheet("s", 0).error(), "sheet 's' has no data validation rules");
    for (const char* type : {"whole", "list", "date"}) {
        reader::DataValidationRule rule;
        rule.validation_type = type;
        // The text given here is not kept: the stored raw_xml is built from the rule's type and
        // the ranges passed in, as the checks below show.
        rule.raw_xml = "ignored";
        ASSERT_TRUE(m.add_data_validation_on_sheet("s", {R("A1:A5")}, rule).ok());
    }
    EXPECT_EQ(m.data_validations["s"][2].validation_type, "date");
    EXPECT_EQ(m.data_validations["s"][0].sqref, std::vector<vm::Rect>{R("A1:A5")});
    // This refers to the stored rule at index 1, so it has to be read before that rule is removed.
    const std::string& xml = m.data_validations["s"][1].raw_xml;
    EXPECT_NE(xml.find("list"), std::string::npos) << xml;
    EXPECT_NE(xml.find("A1:A5"), std::string::npos) << xml;
    ASSERT_TRUE(m.remove_data_validation_on_sheet("s", 1).ok());
    // The "date" rule moves from index 2 to 1, so an index held from before a removal may point to
    // another rule or to none.
    EXPECT_EQ(m.data_validations["s"][1].validation_type, "date");
    EXPECT_EQ(m.remove_data_validation_on_sheet("s", 2).error(),
              "data validation index 2 out of range (sheet 's' has 2 rule(s))");
    EXPECT_TRUE(m.edited_validation_sheets.count("s"));
    reader::DataValidationRule more;
    // Adding returns the index of the new rule. Two rules were left, so it is 2, and an empty
    // range list is accepted.
    EXPECT_EQ(m.add_data_validation_on_sheet("s", {}, more).value(), 2u);
}
