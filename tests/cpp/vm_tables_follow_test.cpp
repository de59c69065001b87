// Tables follow the cells: row and column edits inside a table, header
// writes, and the formulas that name its columns.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vm/model/names.h"
#include "vm_ranges_test_util.h"

using namespace ranges_test;
using reader::TableEditOp;
using vm::Vm;

namespace {

// The lower-case key under which the sheet's tables are held and which the calls ending in
// _on_sheet take. Calls such as set_active_sheet and write_rect take the shown name "Sheet1"
// instead, and renaming the sheet leaves this key as it is.
const std::string K = "sheet1";

// Reads through at(), so a missing sheet or table throws here instead of m.tables gaining an empty
// entry, which m is const to prevent anyway.
std::vector<std::string> column_names(const Vm& m, size_t i = 0) {
    std::vector<std::string> out;
    for (const auto& c : m.tables.at(K).at(i).columns) out.push_back(c.name);
    return out;
}

// Sales over A1:C3 of Sheet1: headers h, g, k; data 1..6 row by row. A
// sheet Calc for formulas elsewhere; Sheet1 stays active.
void sales(Vm& m) {
    // Named as the application names a new workbook's sheet: formulas show it so.
    ASSERT_TRUE(m.rename_sheet(K, "Sheet1").ok());
    const char* heads[] = {"h", "g", "k"};
    for (uint32_t c = 1; c <= 3; ++c) {
        ASSERT_TRUE(m.set_cell_value(1, c, S(heads[c - 1])).ok());
        // Row 2 gets 1, 2, 3 and row 3 gets 4, 5, 6, so column h sums to 5, g to 7 and k to 9. The
        // expected sums in the tests below rest on these numbers.
        ASSERT_TRUE(m.set_cell_value(2, c, I(c)).ok());
        ASSERT_TRUE(m.set_cell_value(3, c, I(c + 3)).ok());
    }
    // The header cells have to be filled before this call, because the columns take their names
    // from them.
    ASSERT_TRUE(m.create_table_on_sheet(K, R("A1:C3"), "Sales", std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(m.ensure_sheet_at("Calc").ok());
    // set_cell_value and set_cell_formula name no sheet and work on the active one, so the tests
    // can write to Sheet1 straight after this helper.
    ASSERT_TRUE(m.set_active_sheet("Sheet1").ok());
}

// A formula on Calc, entered there.
void calc_formula(Vm& m, uint32_t row, const char* text) {
    // Switches to Calc and back, so the caller must want Sheet1 active afterwards. Calc must exist
    // already. The function returns void because a failing ASSERT_TRUE returns without a value.
    ASSERT_TRUE(m.set_active_sheet("Calc").ok());
    ASSERT_TRUE(m.set_cell_formula(row, 1, text).ok());
    ASSERT_TRUE(m.set_active_sheet("Sheet1").ok());
}

// Gives an empty string for a missing cell as well as for one without a formula. A lost formula
// then shows up as a failed comparison with the expected text, not as a null dereference.
std::string calc_text(const Vm& m, uint32_t row) {
    const auto* cell = m.cells_by_key("calc")->find(row, 1);
    return cell && cell->formula ? *cell->formula : std::string();
}

// A cell that is not stored reads as a default Variant. After an edit, call recalculate_all first,
// or the value may be the one from before it.
Variant calc_value(const Vm& m, uint32_t row) {
    const auto* cell = m.cells_by_key("calc")->find(row, 1);
    return cell ? cell->value : Variant();
}

// The four texts stand for one column, a span of columns, the whole table and a span of header
// cells. The lists below fill them by position, so the order of the fields matters.
struct Formulas {
    std::string g, span, whole, mine;
};

// Rows 1 to 4 of Calc must hold the formulas in the order of the fields; the test below enters
// them that way.
Formulas formulas_of(const Vm& m) { return {calc_text(m, 1), calc_text(m, 2), calc_text(m, 3), calc_text(m, 4)}; }

}  // namespace

TEST(VmTablesFollow, ColumnEditsInsideATable) {
    struct Case {
        const char* name;
        bool insert;
        uint32_t at, count;
        const char* ref;  // nullptr: the table went
        std::vector<std::string> columns;
        Formulas after;
    };
    // These are both the formulas entered before each edit and the ones expected after an
    // insertion. A span is written by its end columns, so a column inserted between h and k leaves
    // its text alone.
    const Formulas same{"=SUM(Sales[g])", "=SUM(Sales[[h]:[k]])", "=ROWS(Sales)", "=SUM(Sales[[#Headers],[g]:[k]])"};
    // A span that loses an end shrinks to the nearest column left. Deleting g turns [g]:[k] into
    // [k]:[k], while [h]:[k] keeps both ends and its text. Deleting g and k turns [h]:[k] into
    // [h]:[h], but [g]:[k] has no column left and becomes #REF!. An insertion at column 1 moves
    // the table, one at 2 or 3 widens it, and one at 4 is already past its right edge.
    const Case cases[] = {
        {"insert at the left edge moves it", true, 1, 1, "B1:D3", {"h", "g", "k"}, same},
        {"insert in the middle", true, 2, 1, "A1:D3", {"h", "Column1", "g", "k"}, same},
        {"insert two before the last", true, 3, 2, "A1:E3", {"h", "g", "Column1", "Column2", "k"}, same},
        {"insert right of it", true, 4, 1, "A1:C3", {"h", "g", "k"}, same},
        {"delete the first", false, 1, 1, "A1:B3", {"g", "k"},
         {"=SUM(Sales[g])", "=SUM(Sales[[g]:[k]])", "=ROWS(Sales)", "=SUM(Sales[[#Headers],[g]:[k]])"}},
        {"delete the middle", false, 2, 1, "A1:B3", {"h", "k"},
         {"=SUM(#REF!)", "=SUM(Sales[[h]:[k]])", "=ROWS(Sales)", "=SUM(Sales[[#Headers],[k]:[k]])"}},
        {"delete the last two", false, 2, 2, "A1:A3", {"h"},
         {"=SUM(#REF!)", "=SUM(Sales[[h]:[h]])", "=ROWS(Sales)", "=SUM(#REF!)"}},
        {"delete every column", false, 1, 3, nullptr, {}, {"=SUM(#REF!)", "=SUM(#REF!)", "=ROWS(#REF!)", "=SUM(#REF!)"}},
    };
    for (const Case& c : cases) {
        // A new workbook for each case, since every edit changes the table and the formulas the
        // next case starts from.
        Vm m;
        sales(m);
        calc_formula(m, 1, same.g.c_str());
        calc_formula(m, 2, same.span.c_str());
        calc_formula(m, 3, same.whole.c_str());
        calc_formula(m, 4, same.mine.c_str());
        auto st = c.insert ? m.insert_cols_on_sheet(K, c.at, c.count) : m.delete_cols_on_sheet(K, c.at, c.count);
        ASSERT_TRUE(st.ok()) << c.name;
        if (!c.ref) {
            EXPECT_TRUE(m.tables[K].empty()) << c.name;
        } else {
            ASSERT_EQ(m.tables[K].size(), 1u) << c.name;
            EXPECT_EQ(m.tables[K][0].ref, R(c.ref)) << c.name;
            // This table has no totals row, so its filter covers the same range as the table
            // itself.
            EXPECT_EQ(m.tables[K][0].auto_filter_ref, R(c.ref)) << c.name;
            EXPECT_EQ(column_names(m), c.columns) << c.name;
            // The header row shows the names.
            const vm::Rect a = R(c.ref);
            // The table may have moved, so names are indexed from its first column: for B1:D3,
            // column 2 holds columns[0], which is "h". Column edits leave the header in row 1.
            for (uint32_t col = a.first_col; col <= a.last_col; ++col)
                EXPECT_EQ(m.get_sheet_cells(K)->find(1, col)->value, Variant(c.columns[col - a.first_col])) << c.name;
        }
        const Formulas got = formulas_of(m);
        EXPECT_EQ(got.g, c.after.g) << c.name;
        EXPECT_EQ(got.span, c.after.span) << c.name;
        EXPECT_EQ(got.whole, c.after.whole) << c.name;
        EXPECT_EQ(got.mine, c.after.mine) << c.name;
    }
}

TEST(VmTablesFollow, ColumnEditsQueueTheirPartEditsAndKeepOwnRowReferences) {
    Vm m;
    sales(m);
    // [@h] inside the table names its own row; deleting h leaves #REF!.
    ASSERT_TRUE(m.set_cell_value(1, 4, S("x")).ok());
    // The last two lists are the columns to add and to remove. Adding x widens the table to A1:D3,
    // which puts D2 inside it, so the formula entered next can use [@h] without a table name.
    ASSERT_TRUE(m.edit_table_on_sheet(K, "Sales", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"x"}, {}).ok());
    ASSERT_TRUE(m.set_cell_formula(2, 4, "=[@h]+[@k]").ok());
    // Adding x queued edits of its own; they are dropped so that q[0] below is the first edit of
    // the insertion.
    m.tables[K][0].pending_edits.clear();
    // The insertion before k makes the table A1:E3 and moves the formula from D2 to E2. Deleting
    // column A then brings the table to A1:D3 and the formula back to D2, where it is read below.
    ASSERT_TRUE(m.insert_cols_on_sheet(K, 3, 1).ok());
    ASSERT_TRUE(m.delete_cols_on_sheet(K, 1, 1).ok());
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"g", "Column1", "k", "x"}));
    EXPECT_EQ(formula_at(m, "D2"), "=#REF!+[@k]");
    const auto& q = m.tables[K][0].pending_edits;
    // Stops the test before q[0] and q[1] are read from a queue that is too short.
    ASSERT_GE(q.size(), 4u);
    // The column index counts from zero within the table, so Column1, between g and k, is at 2. It
    // is queued before the range that makes room for it.
    EXPECT_EQ(q[0], (TableEditOp{TableEditOp::AddColumn{"Column1", 2}}));
    EXPECT_EQ(q[1], (TableEditOp{TableEditOp::SetRef{R("A1:E3")}}));
    // The place of the removal in the queue is left open; that it is there is what counts. The new
    // filter range, checked next, has to come last.
    auto removed = std::find(q.begin(), q.end(), TableEditOp{TableEditOp::RemoveColumn{"h"}});
    EXPECT_NE(removed, q.end());
    EXPECT_EQ(q.back(), (TableEditOp{TableEditOp::SetAutoFilterRef{R("A1:D3")}}));
}

TEST(VmTablesFollow, RowEditsKeepHeaderDataAndTotalsApart) {
    // Sales over A1:B4 or, with a totals row (a SUBTOTAL), A1:B5: header,
    // data rows 2-4; Calc counts its rows and names Sheet1!B5.
    auto book = [](Vm& m, bool totals) {
        ASSERT_TRUE(m.rename_sheet(K, "Sheet1").ok());
        put(m, "A1", S("h"));
        put(m, "B1", S("g"));
        for (uint32_t r = 2; r <= 4; ++r) {
            ASSERT_TRUE(m.set_cell_value(r, 1, I(r)).ok());
            ASSERT_TRUE(m.set_cell_value(r, 2, I(r * 10)).ok());
        }
        ASSERT_TRUE(m.create_table_on_sheet(K, R(totals ? "A1:B5" : "A1:B4"), "Sales", std::nullopt, std::nullopt).ok());
        if (totals) {
            // The totals row is set on the table directly: the last row of A1:B5 becomes the
            // totals row, and the filter is cut to A1:B4 because it leaves totals out.
            auto& t = m.tables[K][0];
            t.totals_row_count = 1;
            t.auto_filter_ref = R("A1:B4");
            put(m, "A5", S("Total"));
            // [g] without a table name works here because B5 lies inside the table.
            ASSERT_TRUE(m.set_cell_formula(5, 2, "=SUBTOTAL(109,[g])").ok());
        }
        ASSERT_TRUE(m.ensure_sheet_at("Calc").ok());
        calc_formula(m, 1, "=ROWS(Sales)");
        // With a totals row B5 is the totals cell of g. Without one it is the empty cell just
        // under the table, which shows where the rows below went.
        calc_formula(m, 2, "=Sheet1!B5");
    };
    struct Case {
        const char* name;
        bool totals, insert;
        uint32_t at, count;
        const char* ref;
        uint32_t header, totals_after;
        const char* filter;  // nullptr: none
        int64_t rows;        // ROWS(Sales) after recalculation
        const char* b5;      // what =Sheet1!B5 became
    };
    // Inserting two rows at 3 takes A1:B5 to A1:B7: five data rows, the filter on A1:B6 and the
    // totals cell at B7. Deleting rows 2 to 4 would bring the totals to row 2, but a table keeps
    // one data row, so they end in row 3 under an empty one. Without totals, old row 5 moves up to
    // row 2 and becomes the data row. Deleting the header leaves header count 0 and no filter.
    const Case cases[] = {
        {"insert inside grows it", true, true, 3, 2, "A1:B7", 1, 1, "A1:B6", 5, "=Sheet1!B7"},
        {"insert at the header moves it", true, true, 1, 1, "A2:B6", 1, 1, "A2:B5", 3, "=Sheet1!B6"},
        {"insert at the totals row grows the data", true, true, 5, 1, "A1:B6", 1, 1, "A1:B5", 4, "=Sheet1!B6"},
        {"insert below leaves it", true, true, 6, 1, "A1:B5", 1, 1, "A1:B4", 3, "=Sheet1!B5"},
        {"delete the first data row", true, false, 2, 1, "A1:B4", 1, 1, "A1:B3", 2, "=Sheet1!B4"},
        {"delete the last data row", true, false, 4, 1, "A1:B4", 1, 1, "A1:B3", 2, "=Sheet1!B4"},
        {"every data row, totals stay under an empty one", true, false, 2, 3, "A1:B3", 1, 1, "A1:B2", 1,
         "=Sheet1!B3"},
        {"every data row, no totals", false, false, 2, 3, "A1:B2", 1, 0, "A1:B2", 1, "=Sheet1!B2"},
        {"every data row and more", false, false, 2, 9, "A1:B2", 1, 0, "A1:B2", 1, "=Sheet1!#REF!"},
        {"the totals row", true, false, 5, 1, "A1:B4", 1, 0, "A1:B4", 3, "=Sheet1!#REF!"},
        {"the header row", true, false, 1, 1, "A1:B4", 0, 1, nullptr, 3, "=Sheet1!B4"},
    };
    for (const Case& c : cases) {
        Vm m;
        book(m, c.totals);
        auto st = c.insert ? m.insert_rows_on_sheet(K, c.at, c.count) : m.delete_rows_on_sheet(K, c.at, c.count);
        ASSERT_TRUE(st.ok()) << c.name << ": " << st.error();
        ASSERT_EQ(m.tables[K].size(), 1u) << c.name;
        const auto& t = m.tables[K][0];
        EXPECT_EQ(t.ref, R(c.ref)) << c.name;
        EXPECT_EQ(t.header_row_count, c.header) << c.name;
        EXPECT_EQ(t.totals_row_count, c.totals_after) << c.name;
        EXPECT_EQ(t.auto_filter_ref, c.filter ? std::optional<vm::Rect>(R(c.filter)) : std::nullopt) << c.name;
        // The text of a formula changes with the edit itself, so it is checked before
        // recalculating; the value of ROWS(Sales) needs the recalculation that follows.
        EXPECT_EQ(calc_text(m, 2), c.b5) << c.name;
        ASSERT_TRUE(m.recalculate_all().ok());
        EXPECT_EQ(calc_value(m, 1), I(c.rows)) << c.name;
    }
}

TEST(VmTablesFollow, EveryDataRowDeletedWithTotalsMovesTheTotalsRowDown) {
    Vm m;
    ASSERT_TRUE(m.rename_sheet(K, "Sheet1").ok());
    put(m, "A1", S("h"));
    put(m, "B1", S("g"));
    put(m, "B2", I(5));
    put(m, "B3", I(7));
    ASSERT_TRUE(m.create_table_on_sheet(K, R("A1:B4"), "Sales", std::nullopt, std::nullopt).ok());
    m.tables[K][0].totals_row_count = 1;
    ASSERT_TRUE(m.set_cell_formula(4, 2, "=SUBTOTAL(109,Sales[g])").ok());
    // C9 lies outside the table's columns and moves up by the full two rows to C7, while the
    // totals cell moves from B4 to B3, one row. That tells the shift of the sheet from the placing
    // of the totals row.
    ASSERT_TRUE(m.set_cell_formula(9, 3, "=B4*2").ok());
    ASSERT_TRUE(m.ensure_sheet_at("Calc").ok());
    calc_formula(m, 1, "=Sheet1!B4+1");
    ASSERT_TRUE(m.delete_rows_on_sheet(K, 2, 2).ok());
    EXPECT_EQ(m.tables[K][0].ref, R("A1:B3"));
    // The data row that is kept holds no cell, not even an empty one.
    EXPECT_FALSE(stored(m, "B2"));
    EXPECT_EQ(formula_at(m, "B3"), "=SUBTOTAL(109,Sales[g])");
    // References to the totals cells follow them, here and on other sheets.
    EXPECT_EQ(formula_at(m, "C7"), "=B3*2");
    EXPECT_EQ(calc_text(m, 1), "=Sheet1!B3+1");
    ASSERT_TRUE(m.recalculate_all().ok());
    // The column has no numbers left, so the subtotal is 0 and the formula on Calc gives 0 + 1 =
    // 1.
    EXPECT_EQ(at(m, "B3"), I(0));
    EXPECT_EQ(calc_value(m, 1), I(1));

    // With something under the totals row there is no room: nothing changes.
    Vm full;
    put(full, "A1", S("h"));
    put(full, "A2", I(1));
    ASSERT_TRUE(full.create_table_on_sheet(K, R("A1:A3"), "Sales", std::nullopt, std::nullopt).ok());
    full.tables[K][0].totals_row_count = 1;
    // Deleting row 2 would bring A4 up to row 3, the row the totals need once an empty data row is
    // kept above them.
    put(full, "A4", S("below"));
    // A copy, not a reference, so that the comparison after the refused edit would show a change
    // to the tables.
    const auto before = full.tables[K];
    auto st = full.delete_rows_on_sheet(K, 2, 1);
    // A deletion that succeeded would give an empty string here and fail the comparison, so the
    // one check covers both the refusal and its message.
    EXPECT_EQ(st.ok() ? "" : st.error(),
              "cannot delete rows 2:2: table 'Sales' keeps one data row above its totals row, and the cells under "
              "its totals row are not empty (A4)");
    EXPECT_EQ(full.tables[K], before);
    EXPECT_EQ(at(full, "A2"), I(1));

    // Without a totals row the row brought under the header is the data
    // row, unless another table holds it.
    Vm stacked;
    put(stacked, "A1", S("h"));
    put(stacked, "A3", S("k"));
    ASSERT_TRUE(stacked.create_table_on_sheet(K, R("A1:A2"), "Top", std::nullopt, std::nullopt).ok());
    // Bottom starts directly under Top. Deleting row 2 would bring Bottom's header into the row
    // that Top needs for its data.
    ASSERT_TRUE(stacked.create_table_on_sheet(K, R("A3:A4"), "Bottom", std::nullopt, std::nullopt).ok());
    st = stacked.delete_rows_on_sheet(K, 2, 1);
    EXPECT_EQ(st.ok() ? "" : st.error(), "cannot delete rows 2:2: table 'Top' keeps one data row, and table 'Bottom' lies under it");
    EXPECT_EQ(stacked.tables[K][1].ref, R("A3:A4"));
}

TEST(VmTablesFollow, HeaderWritesRenameColumnsAndTheirFormulas) {
    struct Case {
        const char* name;
        const char* cell;
        Variant value;
        std::vector<std::string> columns;
        const char* shown;  // what B1 holds after
        int64_t sum;        // the Calc formula after recalculation
    };
    // Column g sums to 7 and the formula adds it twice, giving 14. The header must stay text: a
    // number 5 left in B1 would be counted by [#All] and give 19. Writing 12 to B2 makes the
    // column 12 + 5 = 17 and the result 34. "H" clashes with h, as case does not count, and is
    // numbered H2; "G" clashes with nothing but the column's own old name and is kept.
    const Case cases[] = {
        {"typed over", "B1", S("zz"), {"h", "zz", "k"}, "zz", 14},
        {"another column's name, any case", "B1", S("H"), {"h", "H2", "k"}, "H2", 14},
        {"its own name in other letters", "B1", S("G"), {"h", "G", "k"}, "G", 14},
        {"a number is text", "B1", I(5), {"h", "5", "k"}, "5", 14},
        // Named by the text the General format shows.
        {"a fraction, 15 digits", "B1", Variant(2.0 / 3), {"h", "0.666666666666667", "k"}, "0.666666666666667", 14},
        {"a large number", "B1", Variant(1e20), {"h", "1E+20", "k"}, "1E+20", 14},
        {"a Boolean", "B1", Variant(true), {"h", "TRUE", "k"}, "TRUE", 14},
        {"emptied", "B1", Variant(), {"h", "Column1", "k"}, "Column1", 14},
        {"outside the header", "B2", I(12), {"h", "g", "k"}, "g", 34},
    };
    for (const Case& c : cases) {
        Vm m;
        sales(m);
        // Table and column are also typed in other letters, to show that names are matched without
        // regard to case.
        calc_formula(m, 1, "=SUM(Sales[g])+SUM(sales[[#All],[G]])");
        // Inside the table, a reference without a table name.
        ASSERT_TRUE(m.set_cell_formula(2, 3, "=[@g]*2").ok());
        put(m, c.cell, c.value);
        EXPECT_EQ(column_names(m), c.columns) << c.name;
        EXPECT_EQ(at(m, "B1"), S(c.shown)) << c.name;
        const std::string& now = c.columns[1];
        // Writing to B2 renames nothing, so the [G] typed above keeps its capital, while a rename
        // rewrites both references with the new name.
        const std::string all = now == "g" ? "G" : now;  // untouched where the name stayed
        // The table as the workbook spells it, however typed.
        EXPECT_EQ(calc_text(m, 1), "=SUM(Sales[" + now + "])+SUM(Sales[[#All],[" + all + "]])") << c.name;
        EXPECT_EQ(formula_at(m, "C2"), "=[@" + now + "]*2") << c.name;
        ASSERT_TRUE(m.recalculate_all().ok());
        EXPECT_EQ(calc_value(m, 1), I(c.sum)) << c.name;
    }
}

TEST(VmTablesFollow, HeadersWrittenTogetherNameTheirColumnsTogether) {
    Vm m;
    sales(m);
    ASSERT_TRUE(m.set_cell_formula(5, 1, "=SUM(Sales[h])*100+SUM(Sales[g])").ok());
    // Swapping two names at once keeps them both, and each formula keeps its column.
    ASSERT_TRUE(m.write_rect("Sheet1", 1, 1, {{S("g"), S("h")}}).ok());
    // Taken one after the other, the "g" written to A1 would have met the g still in B1 and been
    // numbered.
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"g", "h", "k"}));
    // The first term still sums column A, which is now called g, so the two names change places in
    // the text and the result stays the same.
    EXPECT_EQ(formula_at(m, "A5"), "=SUM(Sales[g])*100+SUM(Sales[h])");
    // One name twice: the second is numbered.
    ASSERT_TRUE(m.set_scalar_range_on_sheet(K, R("A1:C1"), S("q")).ok());
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"q", "q2", "q3"}));
    // A formula entered in a header leaves its value as the name.
    ASSERT_TRUE(m.set_cell_formula(1, 3, "=\"a\"&\"b\"").ok());
    // The formula is evaluated at once, without a call to recalculate_all, and the header cell
    // keeps the plain text.
    EXPECT_EQ(column_names(m)[2], "ab");
    EXPECT_EQ(formula_at(m, "C1"), "");
    // A cleared header row gets numbered names.
    ASSERT_TRUE(m.clear_range_on_sheet(K, R("A1:B1"), true).ok());
    // C1 was not cleared and keeps its name; the two emptied cells are numbered in order.
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"Column1", "Column2", "ab"}));
}

TEST(VmTablesFollow, UndoAndRedoOfAHeaderWrite) {
    Vm m;
    sales(m);
    ASSERT_TRUE(m.set_cell_formula(5, 1, "=SUM(Sales[g])").ok());
    // Names are no part of the history: they follow the column both ways.
    m.simple_defined_names["gcol"] = "Sales[g]";
    // Sheet names are held under the lower-case sheet key, and the text of a name has no leading
    // "=".
    m.sheet_named_ranges["calc"]["gsum"] = "SUM(Sales[[#Data],[g]])";
    // Copies both texts on each call, so the same lambda can be compared after the write, the undo
    // and the redo.
    auto names = [&] { return std::pair{m.simple_defined_names["gcol"], m.sheet_named_ranges["calc"]["gsum"]}; };
    ASSERT_TRUE(m.recalculate_all().ok());
    // Emptied so that the queue checked below holds exactly the three renames of write, undo and
    // redo. Undoing adds an edit that names the column g again; it does not take the first one
    // out.
    m.tables[K][0].pending_edits.clear();
    put(m, "B1", S("zz"));
    EXPECT_EQ(formula_at(m, "A5"), "=SUM(Sales[zz])");
    EXPECT_EQ(names(), (std::pair<std::string, std::string>{"Sales[zz]", "SUM(Sales[[#Data],[zz]])"}));
    // One undo brings back the cell, the column name, the formula and both defined names together.
    ASSERT_TRUE(m.undo_edit().value());
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"h", "g", "k"}));
    EXPECT_EQ(at(m, "B1"), S("g"));
    EXPECT_EQ(formula_at(m, "A5"), "=SUM(Sales[g])");
    EXPECT_EQ(names(), (std::pair<std::string, std::string>{"Sales[g]", "SUM(Sales[[#Data],[g]])"}));
    ASSERT_TRUE(m.recalculate_all().ok());
    EXPECT_EQ(at(m, "A5"), I(7));
    ASSERT_TRUE(m.redo_edit().value());
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"h", "zz", "k"}));
    EXPECT_EQ(formula_at(m, "A5"), "=SUM(Sales[zz])");
    EXPECT_EQ(names(), (std::pair<std::string, std::string>{"Sales[zz]", "SUM(Sales[[#Data],[zz]])"}));
    // The saver hears of every name the column took.
    EXPECT_EQ(m.tables[K][0].pending_edits,
              (std::vector<TableEditOp>{{TableEditOp::SetColumnName{1, "zz"}}, {TableEditOp::SetColumnName{1, "g"}},
                                        {TableEditOp::SetColumnName{1, "zz"}}}));

    // In a transaction: aborting puts the name back.
    ASSERT_TRUE(m.begin_edit_transaction().ok());
    put(m, "B1", S("yy"));
    // The second yy meets the first, written in the same transaction, and is numbered. Aborting
    // must then restore both columns, B to zz, the name the redo gave it.
    put(m, "C1", S("yy"));
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"h", "yy", "yy2"}));
    ASSERT_TRUE(m.abort_edit_transaction().ok());
    EXPECT_EQ(column_names(m), (std::vector<std::string>{"h", "zz", "k"}));
    EXPECT_EQ(formula_at(m, "A5"), "=SUM(Sales[zz])");
}

TEST(VmTablesFollow, CalculatedColumnFormulasFollowTheirColumns) {
    // A table read from a file keeps the formula of a calculated column for
    // its part: it names columns as cells do, and follows them the same way.
    Vm m;
    sales(m);
    auto& k = m.tables[K][0].columns[2];
    // Kept without the leading "=" that a cell formula has. It is set on the table directly, and
    // no cell is written.
    k.calculated_column_formula = "Sales[[#This Row],[g]]*2+[@h]";
    m.tables[K][0].pending_edits.clear();
    put(m, "B1", S("zz"));
    EXPECT_EQ(m.tables[K][0].columns[2].calculated_column_formula, "Sales[[#This Row],[zz]]*2+[@h]");
    // The changed formula is queued after the rename of its column, so it is the last entry.
    EXPECT_EQ(m.tables[K][0].pending_edits.back(),
              (TableEditOp{TableEditOp::SetColumnFormula{2, "Sales[[#This Row],[zz]]*2+[@h]"}}));
    ASSERT_TRUE(m.undo_edit().value());
    EXPECT_EQ(m.tables[K][0].columns[2].calculated_column_formula, "Sales[[#This Row],[g]]*2+[@h]");
    EXPECT_EQ(m.tables[K][0].pending_edits.back(),
              (TableEditOp{TableEditOp::SetColumnFormula{2, "Sales[[#This Row],[g]]*2+[@h]"}}));
    ASSERT_TRUE(m.delete_cols_on_sheet(K, 1, 1).ok());
    // With h deleted, k moves from index 2 to 1. Its reference to h becomes #REF! while the one to
    // g stays.
    EXPECT_EQ(m.tables[K][0].columns[1].calculated_column_formula, "Sales[[#This Row],[g]]*2+#REF!");
}

TEST(VmTablesFollow, TableNamesFollowTheRulesOfNames) {
    struct Case {
        const char* name;
        const char* error;  // nullptr: accepted
    };
    // A name that reads as a cell is refused in any letters: T1 is column T, row 1, and rc without
    // numbers is the current cell in R1C1 form. RATE and other clash with the names set up in the
    // loop, which differ from them in case.
    const Case cases[] = {
        {"Sales_2024", nullptr},
        {"_x", nullptr},
        {"\\x", nullptr},
        {"T1", "invalid table name 'T1': a name cannot be a cell reference (A1 form)"},
        {"xfd1048576", "invalid table name 'xfd1048576': a name cannot be a cell reference (A1 form)"},
        {"R1C1", "invalid table name 'R1C1': a name cannot be a cell reference (R1C1 form)"},
        {"rc", "invalid table name 'rc': a name cannot be a cell reference (R1C1 form)"},
        {"C", "invalid table name 'C': a name cannot be R or C, which stand for the current row and column"},
        {"1st", "invalid table name '1st': a name starts with a letter, '_' or '\\'"},
        {"my table", "invalid table name 'my table': a name holds no spaces"},
        {"a-b", "invalid table name 'a-b': a name holds only letters, digits, '_', '.' and '\\'"},
        {"false", "invalid table name 'false': a name cannot be a logical value (TRUE, FALSE)"},
        {"", "invalid table name '': a name must not be empty"},
        {"RATE", "table name 'RATE' is already used in this workbook"},
        {"other", "table name 'other' is already used in this workbook"},
    };
    for (const Case& c : cases) {
        Vm m;
        put(m, "A1", S("h"));
        put(m, "C1", S("h"));
        // The name belongs to one sheet, yet it still blocks a table of that name.
        ASSERT_TRUE(m.set_sheet_named_range("Sheet1", "Rate", "B1").ok());
        ASSERT_TRUE(m.create_table_on_sheet(K, R("C1:C2"), "Other", std::nullopt, std::nullopt).ok());
        auto st = m.create_table_on_sheet(K, R("A1:A2"), std::string(c.name), std::nullopt, std::nullopt);
        EXPECT_EQ(st.ok() ? "" : st.error(), c.error ? c.error : "") << c.name;
        // Other is there from the start, so a refused name leaves one table and an accepted one
        // makes two.
        EXPECT_EQ(m.tables[K].size(), c.error ? 1u : 2u) << c.name;
        // Renaming follows the same rules.
        auto renamed = m.edit_table_on_sheet(K, "Other", std::string(c.name), std::nullopt, std::nullopt,
                                             std::nullopt, {}, {});
        // Accepted names are skipped because the table created above already has them. "other" is
        // skipped because here it is the table's own name in different case.
        if (c.error && std::string(c.name) != "other") {
            EXPECT_EQ(renamed.ok() ? "" : renamed.error(), c.error) << c.name;
            EXPECT_EQ(m.tables[K][0].display_name, "Other") << c.name;
        }
    }
    // One check serves defined names and tables.
    EXPECT_EQ(vm::defined_name_fault("T1"), std::optional<std::string>("a name cannot be a cell reference (A1 form)"));
    EXPECT_FALSE(vm::defined_name_fault("Sales"));
}

// Removing a column from the table moves the cells right of it within the
// table: the references to them follow as a deletion of the column moves
// them. The first rows reach only cells both edits move alike; the last ones
// cells past the table's rows, which only the deletion moves.
TEST(VmTablesFollow, ColumnRemovalMovesReferencesAsAColumnDeletion) {
    struct Case {
        const char* formula;  // on Calc
        const char* after;
    };
    const Case cases[] = {
        {"=Sheet1!C2", "=Sheet1!B2"},
        {"=Sheet1!B3", "=Sheet1!#REF!"},
        {"=SUM(Sheet1!A2:C3)", "=SUM(Sheet1!A2:B3)"},
        {"=SUM(Sheet1!B2:B3)", "=SUM(Sheet1!#REF!)"},
        {"=SUM(Sheet1!$C$1:$C$3)", "=SUM(Sheet1!$B$1:$B$3)"},
        {"=SUM(Sales[k])+SUM(Sales[g])", "=SUM(Sales[k])+SUM(#REF!)"},
        {"=SUM(Sales[[g]:[k]])", "=SUM(Sales[[k]:[k]])"},
        // Beyond the table's rows nothing moves.
        {"=Sheet1!C4", "=Sheet1!C4"},
        {"=SUM(Sheet1!C1:C9)", "=SUM(Sheet1!C1:C9)"},
    };
    // The first seven cases are compared between the two edits. The last two reach below row 3,
    // where the two edits differ. A new case that both move alike goes before those two, and this
    // count goes up with it.
    const size_t alike = 7;
    std::vector<std::string> texts[2];
    std::vector<Variant> values[2];
    std::map<std::string, std::string> names[2];
    // Way 0 removes g through the table; way 1 deletes sheet column B. Each starts from a new
    // workbook with the same formulas and names.
    for (int way = 0; way < 2; ++way) {
        Vm m;
        sales(m);
        for (size_t i = 0; i < std::size(cases); ++i) calc_formula(m, uint32_t(i + 1), cases[i].formula);
        m.simple_defined_names["kcells"] = "Sheet1!$C$2:$C$3";
        m.sheet_named_ranges["calc"]["gcells"] = "Sheet1!$B$2:$B$3";
        ASSERT_TRUE((way == 0 ? m.edit_table_on_sheet(K, "Sales", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                      {}, {"g"})
                              : m.delete_cols_on_sheet(K, 2, 1))
                        .ok());
        EXPECT_EQ(column_names(m), (std::vector<std::string>{"h", "k"}));
        ASSERT_TRUE(m.recalculate_all().ok());
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (way == 0) {
                // The expected texts are checked for the table edit alone; the deletion is held to
                // them through the comparison of the first seven after the loop.
                EXPECT_EQ(calc_text(m, uint32_t(i + 1)), cases[i].after) << cases[i].formula;
            }
            if (i >= alike) continue;
            texts[way].push_back(calc_text(m, uint32_t(i + 1)));
            values[way].push_back(calc_value(m, uint32_t(i + 1)));
        }
        names[way] = {{"kcells", m.simple_defined_names["kcells"]}, {"gcells", m.sheet_named_ranges["calc"]["gcells"]}};
    }
    EXPECT_EQ(texts[0], texts[1]);
    // Equal texts could still give different results if the cells had moved differently, so the
    // values are compared too.
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(names[0], names[1]);
    // Comparing the two ways would also pass if neither had changed the names, so the texts are
    // checked here: k moved from C to B, and the cells of g are gone.
    EXPECT_EQ(names[0], (std::map<std::string, std::string>{{"kcells", "Sheet1!$B$2:$B$3"}, {"gcells", "Sheet1!#REF!"}}));
}
