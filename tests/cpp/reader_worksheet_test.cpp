// The worksheet parser: values by type, positions, formulas (shared and
// array), rows and columns, merges, the dimension, and the strict checks and
// budget polling that a part name and a budget turn on.
#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reader/shared_formula.h"
#include "reader/worksheet_parser.h"

using namespace reader;

namespace {

// Runs small worksheets through xlsx_sheet_cells_impl and compares the fields of the XlsxSheetData
// it returns, whose cells are keyed by one-based row and column. Most tests pass a part name and
// so get the strict mode; those passing nullopt show what the lenient mode keeps from the same
// kind of input. Row-only input goes through parse, which expects success, while strict_error
// takes a whole document and hands back the message. The shifting of shared formulas is also
// tested directly, without a sheet around it.
const std::vector<std::string> NO_STRINGS;
// Such a table is indexed by a cell's style index; an entry holds the number format id, or nullopt
// for a style that names none.
const std::vector<std::optional<uint32_t>> NO_FORMATS;

// A failed parse is recorded without ending the test, and the caller then goes on with empty data,
// so one bad input can bring further failures after the first.
XlsxSheetData parse(const std::string& sheet_data, const std::vector<std::string>& shared = NO_STRINGS,
                    const std::vector<std::optional<uint32_t>>& formats = NO_FORMATS) {
    std::string xml = "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>";
    auto r = xlsx_sheet_cells_impl(xml, shared, formats, std::string_view("xl/worksheets/sheet1.xml"), nullptr);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : XlsxSheetData{};
}

// The marker "<ok>" stands for a parse that unexpectedly succeeded, so a comparison with a message
// fails visibly instead of reading error() from a good result.
std::string strict_error(const std::string& xml, const std::vector<std::string>& shared = NO_STRINGS) {
    auto r = xlsx_sheet_cells_impl(xml, shared, NO_FORMATS, std::string_view("sheet.xml"), nullptr);
    return r.ok() ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(ReaderWorksheet, ValuesByType) {
    // Whole numbers become int64_t however they are written, so 42.0 and 1e3 are integers.
    // 9223372036854775808 is one more than int64_t can hold and stays a double, while its negative
    // just fits. Spaces around a number are trimmed unless xml:space says preserve, and then " 7 "
    // is no number. For booleans "1" is true but the word "true" is not. Error names must match in
    // case, or they are kept as text.
    struct Case {
        std::string cell;
        // nullopt means that the cell must be missing from the map, which differs from a cell
        // holding an empty string.
        std::optional<SheetCell> expected;
    } cases[] = {
        {"<c r=\"A1\"><v>42</v></c>", SheetCell{int64_t{42}}},
        {"<c r=\"A1\"><v>42.0</v></c>", SheetCell{int64_t{42}}},
        {"<c r=\"A1\"><v>1e3</v></c>", SheetCell{int64_t{1000}}},
        {"<c r=\"A1\"><v>0.1</v></c>", SheetCell{0.1}},
        {"<c r=\"A1\"><v>1e300</v></c>", SheetCell{1e300}},
        {"<c r=\"A1\"><v> 7 </v></c>", SheetCell{int64_t{7}}},
        {"<c r=\"A1\"><v xml:space=\"preserve\"> 7 </v></c>", std::nullopt},
        {"<c r=\"A1\"><v>9223372036854775808</v></c>", SheetCell{9223372036854775808.0}},
        {"<c r=\"A1\"><v>-9223372036854775808</v></c>", SheetCell{std::numeric_limits<int64_t>::min()}},
        {"<c r=\"A1\"><v>inf</v></c>", std::nullopt},
        {"<c r=\"A1\" t=\"d\"><v>2024-01-02</v></c>", std::nullopt},
        {"<c r=\"A1\" t=\"b\"><v>1</v></c>", SheetCell{true}},
        {"<c r=\"A1\" t=\"b\"><v>true</v></c>", SheetCell{false}},
        {"<c r=\"A1\" t=\"b\"><v/></c>", SheetCell{false}},
        {"<c r=\"A1\" t=\"e\"><v>#N/A</v></c>", SheetCell{verdamo_types::ExcelError::NA}},
        {"<c r=\"A1\" t=\"e\"><v>#n/a</v></c>", SheetCell{std::string("#n/a")}},
        {"<c r=\"A1\" t=\"str\"><v>a_x0001_b</v></c>", SheetCell{std::string("a\x01" "b")}},
        {"<c r=\"A1\" t=\"str\"><v/></c>", SheetCell{std::string()}},
        {"<c r=\"A1\" t=\"s\"><v>1</v></c>", SheetCell{std::string("second")}},
        // An inline string with an empty text is an empty text; one with no
        // text element is no value.
        {"<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c>", SheetCell{std::string()}},
        {"<c r=\"A1\" t=\"inlineStr\"><is><t/></is></c>", SheetCell{std::string()}},
        {"<c r=\"A1\" t=\"inlineStr\"><is></is></c>", std::nullopt},
        {"<c r=\"A1\" t=\"inlineStr\"/>", std::nullopt},
        // A phonetic reading is no part of the text.
        {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>o</t></r><r><t>k</t></r><rPh sb=\"0\" eb=\"2\"><t>x</t></rPh>"
         "<phoneticPr fontId=\"1\"/></is></c>",
         SheetCell{std::string("ok")}},
        {"<c r=\"A1\" t=\"inlineStr\"><is><rPh><t>x</t></rPh><t>y</t></is></c>", SheetCell{std::string("y")}},
    };
    for (const Case& c : cases) {
        // Shared string indices start at zero, so the case with index 1 expects "second".
        XlsxSheetData d = parse("<row r=\"1\">" + c.cell + "</row>", {"first", "second"});
        auto it = d.cells.find({1, 1});
        if (c.expected) {
            // Ends the test before the iterator is dereferenced if the cell was not found.
            ASSERT_NE(it, d.cells.end()) << c.cell;
            EXPECT_EQ(it->second, *c.expected) << c.cell;
        } else {
            EXPECT_EQ(it, d.cells.end()) << c.cell;
        }
    }
    XlsxSheetData inl =
        parse("<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><r><t>ab</t></r><r><t>c_x005F_d</t></r></is></c></row>");
    // Runs are joined in order and their escapes decoded: "ab" and "c_x005F_d" give "abc_d".
    EXPECT_EQ(inl.cells.at({2, 2}), SheetCell{std::string("abc_d")});
}

TEST(ReaderWorksheet, SharedStringIndexChecks) {
    // Valid indices are 0 to 4, which makes 5 the first one past the table.
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    const std::string bad =
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>x</v></c></row></sheetData></worksheet>";
    EXPECT_EQ(strict_error(bad, five), "shared string cell refers to an invalid index");
    // Past the table: an empty text.
    auto past = xlsx_sheet_cells_impl(
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row></sheetData></worksheet>", five,
        NO_FORMATS, std::string("xl/worksheets/sheet1.xml"), nullptr);
    ASSERT_TRUE(past.ok()) << past.error();
    EXPECT_EQ(past->cells.at({1, 1}), SheetCell{std::string()});
    EXPECT_EQ(strict_error("<worksheet><sheetData><row><c r=\"A1\" t=\"s\"><v/></c></row></sheetData></worksheet>", five),
              "shared string cell has an invalid index");
    // The same sheet that fails above is accepted without a part name, and the cell with the
    // unreadable index is dropped.
    auto lenient = xlsx_sheet_cells_impl(bad, five, NO_FORMATS, std::nullopt, nullptr);
    ASSERT_TRUE(lenient.ok());
    EXPECT_TRUE(lenient->cells.empty());
}

TEST(ReaderWorksheet, PositionsWithoutReferences) {
    // A cell without a reference takes the column after the previous one, so the cell following E1
    // lands in column 6, and a row without a number follows the row before it. Lower-case "a2" is
    // a usable reference, but "$C$2" is not.
    XlsxSheetData d = parse(
        "<row r=\"1\"><c><v>1</v></c><c><v>2</v></c><c r=\"E1\"><v>5</v></c><c><v>6</v></c></row>"
        "<row><c r=\"a2\"><v>7</v></c><c r=\"$C$2\"><v>8</v></c></row>"
        "<row r=\"x\"><c r=\"A9\"><v>9</v></c></row>");
    EXPECT_EQ(d.cells.at({1, 1}), SheetCell{int64_t{1}});
    EXPECT_EQ(d.cells.at({1, 2}), SheetCell{int64_t{2}});
    EXPECT_EQ(d.cells.at({1, 5}), SheetCell{int64_t{5}});
    EXPECT_EQ(d.cells.at({1, 6}), SheetCell{int64_t{6}});
    EXPECT_EQ(d.cells.at({2, 1}), SheetCell{int64_t{7}});
    EXPECT_EQ(d.cells.at({2, 2}), SheetCell{int64_t{8}});  // an unusable reference follows the previous cell
    // The row number "x" is unusable, so the row comes from the cell's own reference A9.
    EXPECT_EQ(d.cells.at({9, 1}), SheetCell{int64_t{9}});
    // Seven cells went in, so an equal count shows that none was lost, overwritten or stored
    // twice.
    EXPECT_EQ(d.cells.size(), 7u);
    EXPECT_EQ(d.first_row, 1u);
}

TEST(ReaderWorksheet, FormulasSharedAndArray) {
    // A2 carries the text of shared group 0; the rows added by the loop hold only the group number
    // and must derive their formula from it.
    std::string rows = "<row r=\"1\"><c r=\"A1\"><f>SUM(B1:B3)</f><v>6</v></c>"
                       "<c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">B1:B3*2</f><v>2</v></c></row>"
                       "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" ref=\"A2:A101\" si=\"0\">B2*$C$1+D$1+SUM($E2:E3)</f>"
                       "<v>1</v></c></row>";
    for (int r = 3; r <= 101; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\"><f t=\"shared\" si=\"0\"/><v>7</v></c></row>";
    XlsxSheetData d = parse(rows);
    EXPECT_EQ(d.formulas.at({1, 1}), "=SUM(B1:B3)");
    // A Rect lists first row, first column, last row, last column, so C1:C3 is 1, 3, 3, 3.
    EXPECT_EQ(d.array_formulas.at({1, 3}), (Rect{1, 3, 3, 3}));
    EXPECT_EQ(d.formulas.at({2, 1}), "=B2*$C$1+D$1+SUM($E2:E3)");
    // A3 lies one row below the master: B2 becomes B3 and $E2:E3 becomes $E3:E4, while the rows
    // fixed by a dollar sign in $C$1 and D$1 stay.
    EXPECT_EQ(d.formulas.at({3, 1}), "=B3*$C$1+D$1+SUM($E3:E4)");
    // Ninety-nine rows below A2 each relative row grows by 99, so E3 becomes E102.
    EXPECT_EQ(d.formulas.at({101, 1}), "=B101*$C$1+D$1+SUM($E101:E102)");
    // Each of the hundred cells must have its own text; a follower that repeated its neighbour's
    // formula would lower the count.
    std::set<std::string> distinct;
    for (int r = 2; r <= 101; ++r) distinct.insert(d.formulas.at({uint32_t(r), 1}));
    EXPECT_EQ(distinct.size(), 100u);
    EXPECT_EQ(d.cells.at({50, 1}), SheetCell{int64_t{7}});

    // Across columns, and a reference pushed off the grid.
    XlsxSheetData across = parse(
        "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:D2\" si=\"3\">A1+A2</f></c>"
        "<c r=\"C2\"><f t=\"shared\" si=\"3\"/></c></row>"
        "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B1\" si=\"4\">A1</f></c></row>");
    // C2 is one column right of its master, so only the column letters move.
    EXPECT_EQ(across.formulas.at({2, 3}), "=B1+B2");
    XlsxSheetData off = parse(
        "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"1\">A1</f></c></row>"
        "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" si=\"1\"/></c></row>");
    // Here the follower sits one row above its master, which would take A1 to row 0, so the
    // reference turns into #REF!.
    EXPECT_EQ(off.formulas.at({1, 2}), "=#REF!");
}

TEST(ReaderWorksheet, RowsColumnsMergesDimension) {
    std::string xml =
        "<worksheet><dimension ref=\"A1\"/><dimension ref=\"A1:C3\"/><cols>"
        "<col min=\"2\" max=\"4\" width=\"20\" outlineLevel=\"8\"/><col min=\"5\" max=\"6\" width=\"9.5\" customWidth=\"1\" "
        "hidden=\"1\" style=\"3\" outlineLevel=\"7\" collapsed=\"1\"/></cols><sheetData>"
        "<row r=\"2\" ht=\"30\" customHeight=\"1\" s=\"4\" customFormat=\"1\" outlineLevel=\"0\"/>"
        "<row r=\"3\" hidden=\"1\" outlineLevel=\"1\"/><row r=\"4\" hidden=\"1\" outlineLevel=\"2\"/>"
        "<row r=\"5\" hidden=\"1\" outlineLevel=\"x\"/><row r=\"6\" collapsed=\"true\" ht=\"15.5\"/>"
        "<row r=\"9\" hidden=\"true\"><c r=\"A9\" s=\"2\"><v>1</v></c><c r=\"B9\" s=\"1\"><v>1</v></c></row>"
        "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C3\"/></mergeCells></worksheet>";
    // Five formats cover the style indices 0 to 4 used in this sheet. Only style 2 has a format id
    // other than zero.
    auto r = xlsx_sheet_cells_impl(xml, NO_STRINGS, {std::nullopt, 0u, 14u, 0u, 0u}, std::string_view("s.xml"), nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    // Neighbouring hidden rows are joined, so 3, 4 and 5 form one range; row 6 is visible, and row
    // 9 starts another.
    EXPECT_EQ(r->hidden_rows, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 5}, {9, 9}}));
    EXPECT_EQ(r->dimension, (Rect{1, 1, 3, 3}));
    // A merge over a single cell merges nothing, so the C3 entry is left out.
    EXPECT_EQ(r->merges, (std::vector<Rect>{{1, 1, 2, 2}}));
    // A width without customWidth counts too, remembered as unmarked.
    EXPECT_EQ(r->column_widths, (reader::ColumnWidthRuns{{2, 4, {20.0, false}}, {5, 6, 9.5}}));
    EXPECT_EQ(r->hidden_columns, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 6}}));
    EXPECT_EQ(r->column_styles, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{5, 6, 3}}));
    // So does a height without customHeight.
    EXPECT_EQ(r->row_heights, (reader::RowHeights{{2, 30.0}, {6, {15.5, false}}}));
    EXPECT_EQ(r->row_styles, (std::map<uint32_t, uint32_t>{{2, 4}}));
    // Levels 1 to 7 and the collapsed flag; other levels read as none.
    EXPECT_EQ(r->row_outlines,
              (std::map<uint32_t, LineOutline>{{3, {1, false}}, {4, {2, false}}, {6, {0, true}}}));
    // Level 8 of columns 2 to 4 is out of range and they have no collapsed flag, so no entry is
    // made for them.
    EXPECT_EQ(r->column_outlines,
              (std::vector<std::tuple<uint32_t, uint32_t, LineOutline>>{{5, 6, LineOutline{7, true}}}));
    EXPECT_EQ(r->style_ids, (std::map<CellPos, uint32_t>{{{9, 1}, 2}, {{9, 2}, 1}}));
    // B9 has style 1, whose format id is 0, and is therefore not listed; A9 gets 14 through style
    // 2.
    EXPECT_EQ(r->number_format_ids, (std::map<CellPos, uint32_t>{{{9, 1}, 14}}));
}

TEST(ReaderWorksheet, LimitsAndBudget) {
    // Only the start of the message is compared, which leaves the rest of its wording free.
    EXPECT_EQ(strict_error("<worksheet><sheetData></worksheet>").substr(0, 3), "XML");
    // The text breaks off inside a row tag; lenient reading keeps the cell completed before that
    // point.
    auto lenient = xlsx_sheet_cells_impl("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><row",
                                         NO_STRINGS, NO_FORMATS, std::nullopt, nullptr);
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient->cells.size(), 1u);

    std::string big = "<worksheet><sheetData>";
    for (int r = 1; r <= 2000; ++r) big += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c></row>";
    big += "</sheetData></worksheet>";
    // The budget is created first and the sleep then outlasts its one-millisecond timeout, so the
    // deadline has passed before parsing starts and the result does not depend on how fast the
    // machine parses.
    ReadOptions opts;
    opts.timeout_ms = 1;
    ReadBudget budget = ReadBudget::from_options(opts);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto timed = xlsx_sheet_cells_impl(big, NO_STRINGS, NO_FORMATS, std::string_view("s.xml"), &budget);
    ASSERT_FALSE(timed.ok());
    EXPECT_EQ(timed.error(), "READER_TIMEOUT: workbook read exceeded its deadline");

    ReadOptions cancel;
    // The flag is already set when the read begins, so no second thread is needed to cancel it.
    cancel.cancellation = std::make_shared<std::atomic<bool>>(true);
    ReadBudget cb = ReadBudget::from_options(cancel);
    // The part name is nullopt here: a budget ends the read in lenient mode as well.
    EXPECT_EQ(xlsx_sheet_cells_impl(big, NO_STRINGS, NO_FORMATS, std::nullopt, &cb).error(),
              "READER_CANCELED: workbook read was canceled");
}

TEST(ReaderWorksheet, StoredPrefixesStrippedAndDynamicArraysMarked) {
    // Both _xlfn. and _xlws. are removed, also from nested calls, but the same characters inside a
    // quoted string are data and must survive.
    XlsxSheetData d = parse(
        "<row r=\"1\"><c r=\"A1\" cm=\"1\"><f t=\"array\" ref=\"A1:A3\">_xlfn._xlws.SORT(B1:B3)</f><v>1</v></c>"
        "<c r=\"C1\"><f t=\"array\" ref=\"C1\">_xlfn.SINGLE(B1:B3)</f><v>1</v></c>"
        "<c r=\"D1\"><f t=\"shared\" ref=\"D1:D2\" si=\"0\">_xlfn.IFNA(_xlfn.XLOOKUP(B1,E:E,F:F),\"_xlfn.\")</f>"
        "</c></row><row r=\"2\"><c r=\"D2\"><f t=\"shared\" si=\"0\"/></c></row>");
    EXPECT_EQ(d.formulas.at({1, 1}), "=SORT(B1:B3)");
    EXPECT_EQ(d.formulas.at({1, 3}), "=SINGLE(B1:B3)");
    EXPECT_EQ(d.formulas.at({1, 4}), "=IFNA(XLOOKUP(B1,E:E,F:F),\"_xlfn.\")");
    // A follower gets the stripped text too, shifted one row down: B1 becomes B2, and the
    // whole-column ranges E:E and F:F have no row to move.
    EXPECT_EQ(d.formulas.at({2, 4}), "=IFNA(XLOOKUP(B2,E:E,F:F),\"_xlfn.\")");
    // A1 and C1 both hold array formulas, but only A1 has the cm attribute, so being an array
    // formula is not enough to be listed.
    EXPECT_EQ(d.dynamic_array_formulas, (std::set<CellPos>{{1, 1}}));
}

TEST(ReaderWorksheet, SharedFormulaReferenceMoves) {
    // A name followed by a parenthesis is a function, so LOG10( stays although LOG10 alone could
    // be a cell. Quoted strings, sheet names and table brackets are left alone too. XFE1, ABCD1
    // and A0 lie outside the grid as written and pass through unchanged, whereas a valid reference
    // moved off the grid becomes #REF!, and a range such as B1:C2 collapses into a single one.
    struct Case {
        const char* formula;
        // The distance from the master to the follower, negative for a move up or to the left.
        // With 2 rows and 1 column A1 becomes B3, and $D4 becomes $D6.
        int64_t rows, cols;
        const char* expected;
    } cases[] = {
        {"A1+$B$2+C$3+$D4", 2, 1, "B3+$B$2+D$3+$D6"},
        {"SUM(A:A)+COUNTIF($B:$B,A2)", 1, 1, "SUM(B:B)+COUNTIF($B:$B,B3)"},
        {"SUM(1:1,$2:3)", 4, 0, "SUM(5:5,$2:7)"},
        {"\"A1\"&'A1 x'!A1&Sheet2!B2&'it''s'!C3", 1, 0, "\"A1\"&'A1 x'!A2&Sheet2!B3&'it''s'!C4"},
        {"LOG10(A1)+ATAN2(B1,1)+Rate", 1, 0, "LOG10(A2)+ATAN2(B2,1)+Rate"},
        {"Table1[[#This Row],[Col A1]]*A1", 1, 0, "Table1[[#This Row],[Col A1]]*A2"},
        {"[1]Sheet1!A1+SUM(Sheet1:Sheet3!B1)", 1, 0, "[1]Sheet1!A2+SUM(Sheet1:Sheet3!B2)"},
        {"A1#+1.5E+3+XFD1", 0, 0, "A1#+1.5E+3+XFD1"},
        {"A1+B1:C2", -1, 0, "#REF!+#REF!"},
        {"XFD1+A1048576", 1, 1, "#REF!+#REF!"},
        {"XFE1+ABCD1+A0", 1, 1, "XFE1+ABCD1+A0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shift_formula_references(c.formula, c.rows, c.cols), c.expected) << c.formula;
}

// Only a cell's own f, v and is children are its content: the same names in
// an extension list, outside rows or outside cells belong to other features.
TEST(ReaderWorksheet, OnlyCellChildrenOfSheetDataAreCellContent) {
    // The xm:f element has the same local name as a cell's formula, so a parser matching by local
    // name alone would attach it to a cell.
    const std::string ext_lst =
        "<extLst><ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\" "
        "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
        "<x14:dataValidations count=\"1\" xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
        "<x14:dataValidation type=\"list\"><x14:formula1><xm:f>Lists!$A$1:$A$5</xm:f></x14:formula1>"
        "<xm:sqref>B2</xm:sqref></x14:dataValidation></x14:dataValidations></ext></extLst>";
    // In the third case even a sheetData is ignored, because it sits inside another element and
    // not directly under the worksheet. The fourth puts prefixes on all elements of the sheet to
    // show that the stricter placement rule does not depend on them.
    struct Case {
        const char* what;
        std::string xml;
        std::map<CellPos, SheetCell> cells;
        std::map<CellPos, std::string> formulas;
    } cases[] = {
        {"xm:f in the extension list after the cells",
         "<worksheet><sheetData><row r=\"2\"><c r=\"B2\"><v>12</v></c></row></sheetData>" + ext_lst + "</worksheet>",
         {{{2, 2}, SheetCell{int64_t{12}}}},
         {}},
        {"f, v and t outside a cell",
         "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><f>X1</f><v>9</v></row></sheetData>"
         "<f>Y1</f><v>8</v><is><t>z</t></is></worksheet>",
         {{{1, 1}, SheetCell{int64_t{1}}}},
         {}},
        {"cells outside sheetData",
         "<worksheet><row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c></row><sheetData/>"
         "<x:extra><sheetData><row r=\"3\"><c r=\"C3\"><v>3</v></c></row></sheetData></x:extra></worksheet>",
         {},
         {}},
        {"a formula and an inline string of a cell still read",
         "<x:worksheet><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:f>B1*2</x:f><x:v>4</x:v></x:c>"
         "<x:c r=\"B1\" t=\"inlineStr\"><x:is><x:r><x:t>a</x:t></x:r><x:t>b</x:t></x:is></x:c></x:row>"
         "</x:sheetData>" + ext_lst + "</x:worksheet>",
         {{{1, 1}, SheetCell{int64_t{4}}}, {{1, 2}, SheetCell{std::string("ab")}}},
         {{{1, 1}, "=B1*2"}}},
    };
    for (const Case& c : cases) {
        auto r = xlsx_sheet_cells_impl(c.xml, NO_STRINGS, NO_FORMATS, std::string_view("xl/worksheets/sheet1.xml"),
                                       nullptr);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        // The cells are copied into a std::map, the type the case table uses, so that the two
        // sides can be compared.
        EXPECT_EQ((std::map<CellPos, SheetCell>(r->cells.begin(), r->cells.end())), c.cells) << c.what;
        EXPECT_EQ(r->formulas, c.formulas) << c.what;
    }
}

// The grid's last cell reads; one past it, by reference or by position, fails
// the sheet. Style indices past the cell formats read as the default format.
TEST(ReaderWorksheet, GridEdgesAndStyleIndices) {
    // The tail common to all the messages; each case puts the cell name and the sheet name in
    // front.
    const std::string outside = "lies outside the sheet (rows 1..=1048576, columns 1..=16384)";
    // XFD is column 16384, so XFE is the first one outside. A cell without a reference is named
    // after its computed position, as with the XFE1 that follows XFD1. An empty cell past the last
    // row fails as well, but a row there that has no cells is accepted.
    struct Case {
        const char* row;
        std::string error;  // empty: reads
    } cases[] = {
        {"<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>", ""},
        {"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", "cell XFE1 of sheet 'Data' " + outside},
        {"<row r=\"1048577\"><c r=\"A1048577\"/></row>", "cell A1048577 of sheet 'Data' " + outside},
        {"<row r=\"1048577\"><c><v>1</v></c></row>", "cell A1048577 of sheet 'Data' " + outside},
        {"<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>", "cell XFE1 of sheet 'Data' " + outside},
        {"<row r=\"1048577\" ht=\"20\" customHeight=\"1\"/>", ""},
    };
    for (const Case& c : cases) {
        std::string xml = std::string("<worksheet><sheetData>") + c.row + "</sheetData></worksheet>";
        // The last argument is the sheet name that the error messages quote.
        auto r = xlsx_sheet_cells_impl(xml, NO_STRINGS, NO_FORMATS, std::string_view("s.xml"), nullptr, "Data");
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.row;
    }

    // Only the indices 0 and 1 exist in this table, so 2 and 4294967295 are both past its end.
    const std::vector<std::optional<uint32_t>> two_formats = {std::nullopt, 14u};
    auto r = xlsx_sheet_cells_impl(
        "<worksheet><cols><col min=\"1\" max=\"1\" style=\"1\"/><col min=\"2\" max=\"2\" style=\"2\"/></cols>"
        "<sheetData><row r=\"1\" s=\"4294967295\" customFormat=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c>"
        "<c r=\"B1\" s=\"2\"><v>1</v></c><c r=\"C1\" s=\"4294967295\"/></row></sheetData></worksheet>",
        NO_STRINGS, two_formats, std::string_view("s.xml"), nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    // The replaced indices are stored as 0 instead of being left out, and C1 is listed although it
    // has no value.
    EXPECT_EQ(r->style_ids, (std::map<CellPos, uint32_t>{{{1, 1}, 1}, {{1, 2}, 0}, {{1, 3}, 0}}));
    EXPECT_EQ(r->row_styles, (std::map<uint32_t, uint32_t>{{1, 0}}));
    EXPECT_EQ(r->column_styles, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{1, 1, 1}, {2, 2, 0}}));
    // Style 0 has no format id in this table, so the cells that fell back to it do not appear.
    EXPECT_EQ(r->number_format_ids, (std::map<CellPos, uint32_t>{{{1, 1}, 14}}));
}

// Text cells whose item has runs are listed with the item's entry; inline
// strings with runs with their inner XML. Without the table, neither.
TEST(ReaderWorksheet, TextsWithRuns) {
    const std::vector<std::string> shared{"plain", "Red rest"};
    // Parallel to the shared texts: 0 marks the plain item, and 7 is the entry expected back for
    // the second one.
    const std::vector<uint32_t> rich_of{0, 7};
    const std::string runs = "<r><rPr><i/></rPr><t>in</t></r><r><t>line</t></r>";
    const std::string xml = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                            "<c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"inlineStr\"><is>" + runs +
                            "</is></c><c r=\"D1\" t=\"inlineStr\"><is><t>flat</t></is></c></row></sheetData></worksheet>";
    // The pointer to rich_of comes last, so the arguments before it are spelled out just to reach
    // it.
    auto r = xlsx_sheet_cells_impl(xml, shared, NO_FORMATS, std::string_view("s.xml"), nullptr, {}, std::nullopt,
                                   CELL_PART_XML_COUNTS, &rich_of);
    ASSERT_TRUE(r.ok()) << r.error();
    // A1 uses a plain item and is absent; B1 carries the 7 unchanged from rich_of.
    EXPECT_EQ(r->rich_cells, (std::vector<std::pair<CellPos, uint32_t>>{{{1, 2}, 7}}));
    // The XML is what stands between the is tags, stored with the joined text "inline". D1 has no
    // runs and is not listed.
    EXPECT_EQ(r->inline_rich, (std::vector<std::pair<CellPos, RichText>>{{{1, 3}, {"inline", runs}}}));
    EXPECT_EQ(r->cells.at({1, 3}), SheetCell{std::string("inline")});
    auto plain = xlsx_sheet_cells_impl(xml, shared, NO_FORMATS, std::string_view("s.xml"), nullptr);
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain->rich_cells.empty() && plain->inline_rich.empty());
    // Asking for runs only adds the two lists; the cell values must be the same either way.
    EXPECT_EQ(plain->cells, r->cells);
}

// A data table's formula element is kept with its attributes and no formula
// goes to its cell; the cells keep their cached values.
TEST(ReaderWorksheet, DataTables) {
    // The second table gives its corners in reverse, D8:C7, and has a text that must not be taken
    // for a formula. The third has a ref that is no range.
    XlsxSheetData d = parse(
        "<row r=\"3\"><c r=\"B3\"><f t=\"dataTable\" ref=\"B3:B5\" dt2D=\"0\" dtr=\"0\" r1=\"A1\"/><v>10</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><v>20</v></c></row>"
        "<row r=\"7\"><c r=\"C7\"><f t=\"dataTable\" ref=\"D8:C7\" dt2D=\"1\" r1=\"A1\" r2=\"A2\" del2=\"1\">x</f><v>1</v></c>"
        "<c r=\"E7\"><f t=\"dataTable\" ref=\"nowhere\"/><v>2</v></c></row>");
    EXPECT_TRUE(d.formulas.empty());
    EXPECT_EQ(d.cells.at({3, 2}), SheetCell{int64_t(10)});
    // Three elements were given, but the one whose ref cannot be read yields no definition.
    ASSERT_EQ(d.data_tables.size(), 2u);
    // Definitions are keyed by the cell that holds the f element, here B3.
    const DataTableDef& one = d.data_tables.at({3, 2});
    EXPECT_EQ(one.ref, (Rect{3, 2, 5, 2}));
    // Attributes are kept as written and in document order, including t and ref, although ref is
    // also parsed into the Rect.
    EXPECT_EQ(one.attributes, (std::vector<std::pair<std::string, std::string>>{
                                  {"t", "dataTable"}, {"ref", "B3:B5"}, {"dt2D", "0"}, {"dtr", "0"}, {"r1", "A1"}}));
    EXPECT_EQ(one.text, "");
    const DataTableDef& two = d.data_tables.at({7, 3});
    EXPECT_EQ(two.ref, (Rect{7, 3, 8, 4}));  // corners in order
    EXPECT_EQ(two.text, "x");
}
