/*
 * Checks how references inside formula text follow changes to a workbook: rows and columns
 * inserted or deleted, blocks moved, formulas copied, sheets renamed or removed. Each test feeds a
 * table of texts to one or more rewrite functions, and show() folds the outcome into one string to
 * compare. An outcome is a new text, no change, a refusal or an error. Several tests parse the new
 * text again, since a rewritten formula has to survive the next edit. The tests share no state.
 * The limits that recur are those of the grid, 1,048,576 rows by 16,384 columns, the last column
 * being XFD.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "formula/parser.h"
#include "formula/rewrite.h"

using namespace formula::rewrite;
using Status = Rewrite::Status;

namespace {

// "=" unchanged, the new body, or "ERR message" / "STRADDLE" / "CANNOT".
std::string show(const verdamo_types::Result<Rewrite>& r) {
    // The error is handled first, because a status exists only when the call succeeded.
    if (!r) return "ERR " + r.error();
    switch (r->status) {
    // A rewritten body comes without its leading equals sign, so this mark does not collide with a
    // real result in the tables.
    case Status::Unchanged: return "=";
    case Status::Rewritten: return r->text;
    case Status::Straddling: return "STRADDLE";
    case Status::CannotRewrite: return "CANNOT";
    }
    // Reached only if the status holds a value outside the four cases; it also gives the function
    // a return on that path.
    return "?";
}

}  // namespace

// The edit is made on sheet1 throughout, while own_sheet says where the formula stands and so
// where an unqualified reference points. That is why Sheet1!A7+A7, standing on sheet2, changes
// only in its first part. Lines count from 1, and at is the first line inserted or deleted.
TEST(FormulaRewrite, ShiftRowsAndColumns) {
    struct Case {
        const char* formula;
        const char* own_sheet;
        Axis axis;
        bool insert;
        uint32_t at, count;
        const char* expected;
    };
    // Deleting rows 5 and 6 shows the rules for ranges. A1:A10 shrinks to A1:A8. An end inside the
    // deleted rows is pulled to the nearest row that stays, so A3:A5 becomes A3:A4 and A6:A10
    // becomes A5:A8. With both ends inside, the range is #REF!. Only an end that moves is written
    // anew, in capitals, so a3:a5 becomes a3:A4; spacing and the case of function names survive.
    const Case cases[] = {
        {"=SUM(A1:A10)+B5+C4", "sheet1", Axis::Rows, true, 5, 2, "SUM(A1:A12)+B7+C4"},
        {"=A4", "sheet1", Axis::Rows, true, 5, 2, "="},
        {"=SUM(A10:A1)", "sheet1", Axis::Rows, true, 5, 2, "SUM(A12:A1)"},
        {"=A5", "sheet1", Axis::Rows, false, 5, 2, "#REF!"},
        {"=A5+A6", "sheet1", Axis::Rows, false, 5, 2, "#REF!+#REF!"},
        {"=A7", "sheet1", Axis::Rows, false, 5, 2, "A5"},
        {"=$A$7", "sheet1", Axis::Rows, false, 5, 2, "$A$5"},
        {"=SUM(A1:A10)", "sheet1", Axis::Rows, false, 5, 2, "SUM(A1:A8)"},
        {"=SUM(A5:A6)", "sheet1", Axis::Rows, false, 5, 2, "SUM(#REF!)"},
        {"=SUM(A6:A10)", "sheet1", Axis::Rows, false, 5, 2, "SUM(A5:A8)"},
        {"=SUM(A3:A5)", "sheet1", Axis::Rows, false, 5, 2, "SUM(A3:A4)"},
        {"=SUM(a3:a5)", "sheet1", Axis::Rows, false, 5, 2, "SUM(a3:A4)"},
        {"=Sheet1!A7+A7", "sheet2", Axis::Rows, false, 5, 2, "Sheet1!A5+A7"},
        {"=SHEET1!a7", "sheet2", Axis::Rows, false, 5, 2, "SHEET1!A5"},
        {"=Sheet1!A5 + 1", "sheet2", Axis::Rows, false, 5, 2, "Sheet1!#REF! + 1"},
        {"=Sheet2!A7", "sheet1", Axis::Rows, false, 5, 2, "="},
        {"=A7", "sheet2", Axis::Rows, false, 5, 2, "="},
        {"=sum( B1 : D1 ) + $C$9", "sheet1", Axis::Columns, true, 3, 1, "sum( B1 : E1 ) + $D$9"},
        {"=C1+SUM(C1:C9)", "sheet1", Axis::Columns, false, 3, 1, "#REF!+SUM(#REF!)"},
        {"=A1", "sheet1", Axis::Rows, true, 1, 0, "="},
        // Names past the grid are no references: they never move.
        {"=EOMONTH(year2,1)+total2024+A2", "sheet1", Axis::Rows, true, 1, 1, "EOMONTH(year2,1)+total2024+A3"},
        {"=ABCD1+B1", "sheet1", Axis::Columns, true, 1, 1, "ABCD1+C1"},
        {"=SUM(", "sheet1", Axis::Rows, true, 1, 1, "ERR Unexpected end of formula"},
        // Whole columns stay whole on row edits and follow column edits, as
        // whole rows do the other way round; a span of several sheets keeps
        // its cells when one of its sheets changes shape.
        {"=SUM(A:A)+VLOOKUP(1,$A:$B,2,FALSE)", "sheet1", Axis::Rows, true, 1, 5, "="},
        {"=SUM(A:A)", "sheet1", Axis::Rows, false, 1, 1048575, "="},
        {"=SUM($A:$C)", "sheet1", Axis::Columns, true, 2, 1, "SUM($A:$D)"},
        {"=SUM(A:C)", "sheet1", Axis::Columns, true, 1, 2, "SUM(C:E)"},
        {"=SUM(A:C)", "sheet1", Axis::Columns, true, 4, 2, "="},
        {"=SUM(B:C)", "sheet1", Axis::Columns, false, 2, 1, "SUM(B:B)"},
        {"=SUM($D:$F)", "sheet1", Axis::Columns, false, 1, 2, "SUM($B:$D)"},
        {"=SUM($A:$C)+1", "sheet1", Axis::Columns, false, 1, 3, "SUM(#REF!)+1"},
        {"=SUM(c:a)", "sheet1", Axis::Columns, true, 2, 1, "SUM(D:a)"},
        {"=Sheet1!A:C", "sheet2", Axis::Columns, false, 1, 3, "Sheet1!#REF!"},
        {"='Sheet1'!$A:$A", "sheet2", Axis::Columns, true, 1, 1, "'Sheet1'!$B:$B"},
        {"=Sheet1!A:A", "sheet1", Axis::Columns, true, 1, 1, "Sheet1!B:B"},
        {"=Data!A:A+A:A", "sheet1", Axis::Columns, true, 1, 1, "Data!A:A+B:B"},
        // The far end stays at the grid's edge; lines pushed wholly past it are gone.
        {"=SUM(B:XFD)", "sheet1", Axis::Columns, true, 1, 1, "SUM(C:XFD)"},
        {"=SUM(XFC:XFD)", "sheet1", Axis::Columns, true, 1, 5, "SUM(#REF!)"},
        {"=SUM(1:1048576)", "sheet1", Axis::Rows, true, 1, 1, "SUM(2:1048576)"},
        {"=SUM(1:1)", "sheet1", Axis::Rows, true, 1, 1, "SUM(2:2)"},
        {"=SUM(2:5)", "sheet1", Axis::Rows, false, 3, 1, "SUM(2:4)"},
        {"=SUM($2:$5)", "sheet1", Axis::Rows, false, 2, 4, "SUM(#REF!)"},
        {"=SUM(2:5)", "sheet1", Axis::Columns, false, 1, 10, "="},
        // Whole lines beside other forms.
        {"=B:B 3:3", "sheet1", Axis::Rows, true, 2, 1, "B:B 4:4"},
        {"=B:B 3:3", "sheet1", Axis::Columns, true, 2, 1, "C:C 3:3"},
        {"=SUM(A1:INDEX(A:A,COUNTA(A:A)))", "sheet1", Axis::Rows, true, 1, 1, "SUM(A2:INDEX(A:A,COUNTA(A:A)))"},
        {"=SUM(A1:INDEX(A:A,5))", "sheet1", Axis::Columns, true, 1, 1, "SUM(B1:INDEX(B:B,5))"},
        // Spans of sheets.
        {"=SUM(Sheet1:Sheet3!A5)", "sheet2", Axis::Rows, true, 1, 1, "="},
        {"=SUM(Sheet1:Sheet3!A5:B7,A:A)", "sheet1", Axis::Columns, true, 1, 1, "SUM(Sheet1:Sheet3!A5:B7,B:B)"},
        {"=SUM(Sheet1:SHEET1!A5)", "sheet2", Axis::Rows, true, 1, 1, "SUM(Sheet1:SHEET1!A6)"},
        // Cells pushed past the grid's edge: a cell is gone, a range's far end
        // stays at the edge.
        {"=B1048576+SUM(A5:A1048576)+SUM(A1048575:A1048576)", "sheet1", Axis::Rows, true, 2, 1,
         "#REF!+SUM(A6:A1048576)+SUM(A1048576:A1048576)"},
        {"=SUM(A1048575:A1048576)+XFD1+SUM(XFA1:XFD2)", "sheet1", Axis::Columns, true, 1, 2,
         "SUM(C1048575:C1048576)+#REF!+SUM(XFC1:XFD2)"},
        {"=SUM(A1048575:A1048576)", "sheet1", Axis::Rows, true, 1, 2, "SUM(#REF!)"},
        // A spilled range follows its anchor; a deleted anchor takes the "#" along.
        {"=SUM(E1#)+ROWS(E1#)", "sheet1", Axis::Rows, true, 1, 2, "SUM(E3#)+ROWS(E3#)"},
        {"=SUM(E1#)+1", "sheet1", Axis::Columns, false, 5, 1, "SUM(#REF!)+1"},
        {"=SUM(Sheet1!E2#)", "sheet2", Axis::Rows, false, 2, 1, "SUM(Sheet1!#REF!)"},
    };
    for (const auto& c : cases) {
        // The second argument is the sheet the formula stands on and the third the sheet being
        // edited, both as lower-case keys.
        auto r = shift_references(c.formula, c.own_sheet, "sheet1", c.axis, StructuralEdit{c.insert, c.at, c.count});
        EXPECT_EQ(show(r), c.expected) << c.formula;
        // Every rewritten text parses again.
        if (r && r->status == Status::Rewritten) {
            EXPECT_TRUE(formula::parser::parse(r->text)) << r->text;
        }
    }
}

// A defined name's parts move alike with or without "$", as the
// application moves them.
TEST(FormulaRewrite, NamePartsMoveWithOrWithoutDollars) {
    // Each end of a range moves by its own row, in the order written. Inserting at row 2 turns
    // $A$5:$A1 into $A$6:$A1, because row 1 lies above the edit. Deleting row 2 turns $A$2:$A3
    // into $A$2:$A2: the first end stays on the row that moves up, and the last follows it. The
    // texts carry no leading equals sign, which is accepted too.
    const struct {
        const char* text;
        Axis axis;
        bool insert;
        uint32_t at, count;
        const char* expected;
    } cases[] = {
        {"Sheet1!A1048573:A1048576+Sheet1!$B$2+Sheet1!$B2", Axis::Rows, true, 2, 1,
         "Sheet1!A1048574:A1048576+Sheet1!$B$3+Sheet1!$B3"},
        {"SUM(Sheet1!$A$5:$A1)+SUM(Sheet1!$A2:$A$5)", Axis::Rows, true, 2, 1, "SUM(Sheet1!$A$6:$A1)+SUM(Sheet1!$A3:$A$6)"},
        {"Sheet1!B$2+Sheet1!$C3", Axis::Columns, false, 1, 1, "Sheet1!A$2+Sheet1!$B3"},
        {"SUM(Sheet1!$A$2:$A3)", Axis::Rows, false, 2, 1, "SUM(Sheet1!$A$2:$A2)"},
        {"SUM(Sheet1!$A$2:$A1)", Axis::Rows, false, 1, 5, "SUM(Sheet1!#REF!)"},
        {"Sheet1!A:A+Sheet1!2:2", Axis::Columns, true, 1, 1, "Sheet1!B:B+Sheet1!2:2"},
    };
    for (const auto& c : cases) {
        // Both sheet arguments are the same here; the parts name their sheet anyway.
        auto r = shift_references(c.text, "sheet1", "sheet1", c.axis, StructuralEdit{c.insert, c.at, c.count});
        EXPECT_EQ(show(r), c.expected) << c.text;
    }
}

// The functions read their input with the formula parser, so a #REF! left by one edit must be
// readable at the next, with and without a sheet in front. The first edit hits sheet1 and leaves
// Data!B5 alone, and the second hits the data sheet.
TEST(FormulaRewrite, DeletedReferencesStillParse) {
    auto r = shift_references("=A5+A6*Data!B5", "sheet1", "sheet1", Axis::Rows, StructuralEdit{false, 5, 2});
    // Fatal, because r->text is read below and exists only on success. show() itself copes with an
    // error.
    ASSERT_EQ(show(r), "#REF!+#REF!*Data!B5");
    auto d = shift_references("=Data!B5", "sheet1", "data", Axis::Rows, StructuralEdit{false, 5, 2});
    ASSERT_EQ(show(d), "Data!#REF!");
    for (const auto& text : {r->text, d->text}) {
        auto p = formula::parser::parse_with_refs(text);
        ASSERT_TRUE(p) << p.error();
    }
}

// The old sheet is given as its lower-case key and compared without regard to case, beyond ASCII
// too: ÉTÉ is found by été. The new name is written as given.
TEST(FormulaRewrite, RenameSheets) {
    struct Case {
        const char* formula;
        const char* old_key;
        const char* new_name;
        const char* expected;
    };
    // Quotes follow the new name, not the old one: 'Q1 2024' loses them when it becomes Summary,
    // while My Data gains them. A1 is quoted because it would read as a cell, and an apostrophe is
    // doubled. A span names only its two ends, so renaming sheet2 between Sheet1 and Sheet3
    // changes nothing.
    const Case cases[] = {
        {"=Data!A1+DATA!B2+C3", "data", "My Data", "'My Data'!A1+'My Data'!B2+C3"},
        {"='Q1 2024'!A1", "q1 2024", "Summary", "Summary!A1"},
        {"=Data!A1", "data", "O'Brien", "'O''Brien'!A1"},
        {"=Data!A1:B2", "data", "A1", "'A1'!A1:B2"},
        {"=Data!A1", "other", "X", "="},
        {"=ÉTÉ!A1", "été", "Hiver", "Hiver!A1"},
        // Either end of a span of sheets; quoted as one when either needs it.
        {"=SUM(Sheet1:Sheet3!A1)", "sheet1", "Jan 2024", "SUM('Jan 2024:Sheet3'!A1)"},
        {"=SUM(Sheet1:Sheet3!A1:B2)", "sheet3", "Mar", "SUM(Sheet1:Mar!A1:B2)"},
        {"='Jan 2024:Mar 2024'!B2", "mar 2024", "Q1", "'Jan 2024:Q1'!B2"},
        {"='Jan:It''s'!B2", "jan", "Feb", "'Feb:It''s'!B2"},
        {"=SUM(Sheet1:Sheet3!A1)", "sheet2", "Mid", "="},
        {"=SUM(Sheet1:Sheet1!A:A)", "sheet1", "One", "SUM(One:One!A:A)"},
        // A sheet's own defined name follows its sheet.
        {"=Defines!NR_To_A1*Defines!A1", "defines", "My Names", "'My Names'!NR_To_A1*'My Names'!A1"},
        {"=Data!Twice(2)", "data", "Calc", "Calc!Twice(2)"},
        // A deleted reference still names its sheet.
        {"=Data!#REF!+Other!#REF!", "data", "My Data", "'My Data'!#REF!+Other!#REF!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(rename_sheet_references(c.formula, c.old_key, c.new_name)), c.expected) << c.formula;
}

// A moved block takes references to it along, with or without "$", unlike a copy, where "$" holds
// a part in place. A1 moved two down and one right is B3.
TEST(FormulaRewrite, MoveBlocks) {
    struct Case {
        const char* formula;
        Block block;
        int32_t dr, dc;
        const char* expected;
    };
    // The fields are first row, first column, last row and last column.
    const Block a1b2{1, 1, 2, 2};
    // A1:C3 straddles because its corner A1 moves with the block and C3 does not, so no single
    // range describes the result. A1:Z99 around the block B2:C3 keeps both corners and stays as
    // written. Other!A1 has the right address but lies on another sheet.
    const Case cases[] = {
        {"=A1+C3+SUM(A1:B2)", a1b2, 2, 1, "B3+C3+SUM(B3:C4)"},
        {"=SUM(C1:D9)", a1b2, 2, 1, "="},
        {"=SUM(A1:C3)", a1b2, 2, 1, "STRADDLE"},
        {"=SUM(A1:Z99)", Block{2, 2, 3, 3}, 2, 1, "="},
        {"=$A$1+Sheet1!B2+Other!A1", a1b2, 1, 0, "$A$2+Sheet1!B3+Other!A1"},
        {"=A1", a1b2, 0, 0, "="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(translate_references_for_move(c.formula, "sheet1", c.block, c.dr, c.dc)), c.expected)
            << c.formula;
}

// A defined name's list of areas follows every edit area by area, the
// #REF! parts kept (but for the sheet their prefix names).
TEST(FormulaRewrite, NamesOfSeveralAreas) {
    // Each tab pairs the lower-case key used for lookup with the name as displayed.
    const std::vector<SheetTab> tabs = {{"data", "Data"}, {"op plan", "OP PLAN"}};
    // The two areas share no row or column, so an edit can change one and leave the other.
    const std::string two = "Data!$A$1:$A$2,Data!$C$3:$C$4";
    const std::string views = "'OP PLAN'!$9:$10,'OP PLAN'!#REF!";
    struct Case {
        const char* what;
        std::string text;
        std::function<verdamo_types::Result<Rewrite>(const std::string&)> edit;
        const char* expected;
    };
    // One row goes in before row 2: A1:A2 stretches to A1:A3, while C3:C4 slides to C4:C5.
    const auto insert_row_2 = [](const std::string& t) {
        return shift_references(t, "data", "data", Axis::Rows, StructuralEdit{true, 2, 1});
    };
    // Deleting column C removes the second area but keeps its place in the list as Data!#REF!.
    // Moving C3:C4 two columns right touches only that area. The new name Q1 is quoted since it is
    // also a cell address. Removing a sheet drops the prefix even from an area that was already
    // #REF!, because no sheet of that name is left to point to.
    const Case cases[] = {
        {"rows inserted", two, insert_row_2, "Data!$A$1:$A$3,Data!$C$4:$C$5"},
        {"without $", "Data!A1:A2, Data!C3", insert_row_2, "Data!A1:A3, Data!C4"},
        {"#REF! kept", "Data!$A$3,Data!#REF!", insert_row_2, "Data!$A$4,Data!#REF!"},
        {"an area deleted", two,
         [](const std::string& t) { return shift_references(t, "data", "data", Axis::Columns, StructuralEdit{false, 3, 1}); },
         "Data!$A$1:$A$2,Data!#REF!"},
        {"moved", two,
         [](const std::string& t) { return translate_references_for_move(t, "data", Block{3, 3, 4, 3}, 0, 2); },
         "Data!$A$1:$A$2,Data!$E$3:$E$4"},
        {"renamed", two, [](const std::string& t) { return rename_sheet_references(t, "data", "Q1"); },
         "'Q1'!$A$1:$A$2,'Q1'!$C$3:$C$4"},
        {"renamed with #REF!", views, [](const std::string& t) { return rename_sheet_references(t, "op plan", "Plan"); },
         "Plan!$9:$10,Plan!#REF!"},
        {"renamed at save", views,
         [](const std::string& t) -> verdamo_types::Result<Rewrite> {
             // This function hands back a plain Rewrite, so the lambda declares the Result type
             // that the table's edits share.
             return rewrite_defined_name_for_renames(t, {{"op plan", "Plan"}});
         },
         "Plan!$9:$10,Plan!#REF!"},
        {"sheet removed", "Data!$A$1,'OP PLAN'!$9:$10,'OP PLAN'!#REF!",
         [&](const std::string& t) { return remove_sheet_references(t, "op plan", tabs); }, "Data!$A$1,#REF!,#REF!"},
        {"qualified", "$A$1,C3:C4", [](const std::string& t) { return qualify_references(t, "My Data"); },
         "'My Data'!$A$1,'My Data'!C3:C4"},
    };
    // The label, not the text, goes into a failure message, since several cases start from the
    // same text.
    for (const Case& c : cases) EXPECT_EQ(show(c.edit(c.text)), c.expected) << c.what;
}

// Cells deleted or inserted with a shift: a row or column edit within a band
// of the other axis. What lies in the band follows as under the whole edit;
// what reaches out of it, and whole lines, stay as written.
TEST(FormulaRewrite, ShiftWithinABand) {
    // A null band pointer, the default in the other tests, means the edit runs across the whole
    // sheet.
    struct Case {
        const char* formula;
        Axis axis;
        bool insert;
        uint32_t at, count;
        Band band;
        const char* expected;
    };
    // The first two numbers are the band's first and last line on the axis that is not edited:
    // columns for a row edit, rows for a column edit. The third is the grid's length along the
    // edited axis, so the column bands carry 1,048,576 and the row band 16,384.
    const Band col_b{2, 2, 1048576}, cols_bc{2, 3, 1048576}, row_3{3, 3, 16384};
    // Deleting row 1 within column B pulls B2 up to B1 but leaves A1 and C1. A1:C5 reaches out of
    // the band and stays, although column B lies inside it. In the third case rows 2 and 3 go
    // within B:C, so C3:C8 becomes C2:C6: its start falls on a deleted row, and its end moves up
    // by two.
    const Case cases[] = {
        {"=B1*2+B2+A1+C1", Axis::Rows, false, 1, 1, col_b, "#REF!*2+B1+A1+C1"},
        {"=SUM(B1:B5)+SUM(A1:C5)+SUM(B:B)+SUM(1:5)", Axis::Rows, false, 1, 1, col_b, "SUM(B1:B4)+SUM(A1:C5)+SUM(B:B)+SUM(1:5)"},
        {"=SUM(B1:C6)+SUM(B2:C2)+SUM(C3:C8)", Axis::Rows, false, 2, 2, cols_bc, "SUM(B1:C4)+SUM(#REF!)+SUM(C2:C6)"},
        {"=SUM(B1:B2)+B2+SUM(B2:B3)", Axis::Rows, true, 2, 2, cols_bc, "SUM(B1:B4)+B4+SUM(B4:B5)"},
        {"=SUM(A3:B3)+C3+A2+Other!C3", Axis::Columns, false, 1, 2, row_3, "SUM(#REF!)+A3+A2+Other!C3"},
        {"=SUM(A3:B3)+SUM(B3:D3)+SUM(B2:B3)", Axis::Columns, true, 2, 2, row_3, "SUM(A3:D3)+SUM(D3:F3)+SUM(B2:B3)"},
    };
    for (const auto& c : cases) {
        auto r = shift_references(c.formula, "sheet1", "sheet1", c.axis, StructuralEdit{c.insert, c.at, c.count},
                                  &c.band);
        EXPECT_EQ(show(r), c.expected) << c.formula;
    }
}

// A block moves as a range reference to it moves; a macro's Range follows
// its cells this way.
TEST(FormulaRewrite, ShiftBlocks) {
    // An empty expected block means that nothing of the block is left. An empty band means an edit
    // across the sheet.
    struct Case {
        Block block;
        Axis axis;
        bool insert;
        uint32_t at, count;
        std::optional<Band> band;
        std::optional<Block> expected;
    };
    // The last row and the last column; a block that spans 1 to R or 1 to C counts as whole lines.
    const uint32_t R = 1048576, C = 16384;
    // A block given from bottom to top keeps that order: rows 5 to 2 become 4 to 2 when row 3 is
    // deleted. Inserting two rows at 3 stretches rows 2 to 4 into 2 to 6. A block of columns 1 and
    // 2 does not fit in a band of column 1 and stays put, and so does a whole column even inside
    // its band.
    const Case cases[] = {
        {{3, 1, 3, 1}, Axis::Rows, true, 1, 1, {}, Block{4, 1, 4, 1}},
        {{3, 1, 3, 1}, Axis::Rows, false, 3, 1, {}, std::nullopt},
        {{2, 1, 4, 1}, Axis::Rows, false, 3, 1, {}, Block{2, 1, 3, 1}},
        {{2, 1, 4, 1}, Axis::Rows, true, 3, 2, {}, Block{2, 1, 6, 1}},
        {{5, 1, 2, 1}, Axis::Rows, false, 3, 1, {}, Block{4, 1, 2, 1}},
        {{2, 2, 2, 2}, Axis::Columns, false, 1, 1, {}, Block{2, 1, 2, 1}},
        // Whole columns stay whole under row edits, whole rows under column edits.
        {{1, 1, R, 1}, Axis::Rows, false, 1, 1, {}, Block{1, 1, R, 1}},
        {{3, 1, 3, C}, Axis::Columns, true, 1, 1, {}, Block{3, 1, 3, C}},
        {{3, 1, 3, C}, Axis::Rows, true, 1, 1, {}, Block{4, 1, 4, C}},
        // Pushed past the grid: gone; a far end stops at the edge.
        {{R, 1, R, 1}, Axis::Rows, true, 1, 1, {}, std::nullopt},
        {{R - 1, 1, R, 1}, Axis::Rows, true, 1, 1, {}, Block{R, 1, R, 1}},
        // Within a band only.
        {{3, 2, 3, 2}, Axis::Rows, false, 1, 1, Band{2, 2, R}, Block{2, 2, 2, 2}},
        {{3, 2, 3, 2}, Axis::Rows, false, 1, 1, Band{1, 1, R}, Block{3, 2, 3, 2}},
        {{1, 1, 5, 2}, Axis::Rows, false, 1, 1, Band{1, 1, R}, Block{1, 1, 5, 2}},
        {{1, 2, R, 2}, Axis::Rows, false, 1, 1, Band{2, 2, R}, Block{1, 2, R, 2}},
        {{3, 2, 3, 2}, Axis::Columns, true, 1, 2, Band{3, 3, C}, Block{3, 4, 3, 4}},
    };
    for (const auto& c : cases) {
        // The pointer refers to the optional held in the table, which outlives the call.
        const auto got = shift_block(c.block, c.axis, StructuralEdit{c.insert, c.at, c.count}, c.band ? &*c.band : nullptr);
        // Presence is compared first and fatally. Past this line both blocks exist or neither
        // does, so the expected one needs no check of its own before it is read.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.block.first_row << "," << c.block.first_col;
        if (!got) continue;
        // Tying the four fields compares them at once without needing an equality operator on
        // Block.
        EXPECT_EQ(std::tie(got->first_row, got->first_col, got->last_row, got->last_col),
                  std::tie(c.expected->first_row, c.expected->first_col, c.expected->last_row, c.expected->last_col))
            << c.block.first_row << "," << c.block.first_col;
    }
}

// The renames map lower-case old keys to new names and are applied together. With sheet1 and
// sheet2 swapped, Sheet1!A1+Sheet2!B2 becomes Sheet2!A1+Sheet1!B2; done one after the other, both
// would end up with the same name.
TEST(FormulaRewrite, DefinedNames) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> renames;
        const char* expected;
    };
    // A list of areas is joined again with bare commas. "Sheet1!A1, B2" therefore counts as
    // rewritten although no rename applies, while a list already written that way is unchanged. A
    // text that cannot be parsed is refused only if it mentions a renamed sheet: "Sheet1!A1 B2,("
    // gives CANNOT.
    const Case cases[] = {
        {"Sheet1!$A$1:$B$2, Sheet2!$C$3", {{"sheet2", "New"}}, "Sheet1!$A$1:$B$2,New!$C$3"},
        // Renames never chain: each applies to the qualifier as written.
        {"Sheet2!A1", {{"sheet1", "X"}, {"sheet2", "Sheet1"}}, "Sheet1!A1"},
        {"=Sheet1!A1+Sheet2!B2", {{"sheet1", "Sheet2"}, {"sheet2", "Sheet1"}}, "Sheet2!A1+Sheet1!B2"},
        {"'My S'!A1,'It''s'!B2", {{"it's", "Was"}}, "'My S'!A1,Was!B2"},
        {"Sheet1!A1,Sheet2!B2", {{"sheet3", "X"}}, "="},
        {"Sheet1!A1, B2", {{"sheet3", "X"}}, "Sheet1!A1,B2"},
        {"Sheet1!A1", {}, "="},
        {"Sheet1!A1 B2,x", {{"sheet1", "X"}}, "X!A1 B2,x"},
        {"Sheet1!A1 B2,(", {{"sheet1", "X"}}, "CANNOT"},
        {"Other!A1 B2,x", {{"sheet1", "X"}}, "="},
        {"Sheet1:Sheet3!$A$1", {{"sheet3", "End"}}, "Sheet1:End!$A$1"},
    };
    for (const auto& c : cases) {
        // The result is a Rewrite without an error channel; a text that cannot be handled is
        // reported through the status instead. show() receives it as a successful Result.
        Rewrite r = rewrite_defined_name_for_renames(c.text, c.renames);
        EXPECT_EQ(show(r), c.expected) << c.text;
    }
}

// A sheet's name reads its own sheet: what it writes without one is qualified.
TEST(FormulaRewrite, QualifyReferences) {
    struct Case {
        const char* text;
        const char* sheet;
        const char* expected;
    };
    // A range gets one prefix, in front of its first cell. References that already name a sheet,
    // defined names such as Rate, table columns and numbers are left alone; where nothing else is
    // present, the text is unchanged.
    const Case cases[] = {
        {"$A$2:$A$3", "Main", "Main!$A$2:$A$3"},
        {"=SUM(A1, Other!B2:B3)*Rate+A:A", "My Main", "SUM('My Main'!A1, Other!B2:B3)*Rate+'My Main'!A:A"},
        {"OFFSET(B1,0,0,COUNTA(1:1))", "s", "OFFSET(s!B1,0,0,COUNTA(s!1:1))"},
        {"A1#", "Main", "Main!A1#"},
        {"Main!A1+Sales[Qty]+0.5", "Main", "="},
        {"SUM(", "Main", "ERR"},
    };
    for (const auto& c : cases) {
        const std::string got = show(qualify_references(c.text, c.sheet));
        // For a text that does not parse, only the ERR mark is compared, so the wording of the
        // message is free to change.
        EXPECT_EQ(std::string(c.expected) == "ERR" ? got.substr(0, 3) : got, c.expected) << c.text;
    }
}

// format_cell_ref takes the column before the row, then whether each is fixed with "$" in the same
// order. Column 28 is 26 + 2, written AB. Column 0 leaves the letters out, which gives the form
// used for whole rows.
TEST(FormulaRewrite, Formatting) {
    EXPECT_EQ(format_cell_ref(28, 3, true, false), "$AB3");
    EXPECT_EQ(format_cell_ref(16384, 1, false, true), "XFD$1");
    EXPECT_EQ(format_cell_ref(0, 7, false, false), "7");
    struct Case {
        const char* name;
        const char* prefix;
    };
    // Names that could be read as a cell, in A1 or R1C1 style, need quotes, as do those that are
    // empty, start with a digit or contain a space, hyphen or apostrophe. XFE1 needs none, because
    // XFE is one column past the last.
    const Case cases[] = {
        {"Sheet1", "Sheet1"}, {"_x", "_x"},         {"Données", "Données"}, {"2024", "'2024'"},
        {"", "''"},           {"My Data", "'My Data'"}, {"O'Brien", "'O''Brien'"}, {"A1", "'A1'"},
        {"xfd100", "'xfd100'"}, {"R1C1", "'R1C1'"},   {"r", "'r'"},             {"C3", "'C3'"},
        {"XFE1", "XFE1"},     {"Sheet-1", "'Sheet-1'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_sheet_qualifier(c.name), c.prefix) << c.name;
        // Whatever is written reads back as the same sheet.
        auto p = formula::parser::parse_with_refs(format_sheet_qualifier(c.name) + "!A1");
        ASSERT_TRUE(p) << c.name << ": " << p.error();
        // The parser takes off the quotes and undoubles apostrophes, so the plain name must come
        // back exactly.
        EXPECT_EQ(p->refs[0].sheet->name, c.name);
    }
}

// A patch gives a start, an end that is not included, and the new text. In "é+A1+B2" A1 occupies 2
// to 4; counted in bytes it would start at 3. The patches need not come in order of position.
TEST(FormulaRewrite, ApplyPatchesCountsCodePoints) {
    EXPECT_EQ(apply_patches("é+A1+B2", {{5, 7, "C3"}, {2, 4, "D4"}}), "é+D4+C3");
    // The second patch overlaps the first, which has already replaced position 1, and is dropped.
    // The third lies past the end of the text and is added there.
    EXPECT_EQ(apply_patches("abc", {{1, 2, "X"}, {1, 3, "Y"}, {9, 12, "!"}}), "aXc!");
}

TEST(FormulaRewrite, WholeLinesMoveAndCopy) {
    struct Case {
        const char* formula;
        Block block;
        int32_t dr, dc;
        const char* expected;
    };
    const Block a1b2{1, 1, 2, 2};
    // These two blocks cover an entire column and an entire row, up to the edge of the grid.
    const Block col_a{1, 1, 1048576, 1};
    const Block row_2{2, 1, 2, 16384};
    // A whole column moves only with a block that holds all of it: moving A1:B2 takes A1 along but
    // leaves A:A. If the block holds one of two referenced columns, the reference straddles. A
    // span of several sheets stays, because the move happens on one sheet.
    const Case moves[] = {
        {"=SUM(A:A)+A1", a1b2, 2, 0, "SUM(A:A)+A3"},
        {"=SUM($A:$A)", col_a, 0, 2, "SUM($C:$C)"},
        {"=SUM(A:B)", col_a, 0, 2, "STRADDLE"},
        {"=SUM(1:1)", a1b2, 3, 0, "="},
        {"=SUM(2:2)", row_2, 3, 0, "SUM(5:5)"},
        {"=SUM(Sheet1:Sheet3!A1)", a1b2, 2, 0, "="},
    };
    for (const auto& c : moves)
        EXPECT_EQ(show(translate_references_for_move(c.formula, "sheet1", c.block, c.dr, c.dc)), c.expected)
            << c.formula;

    // Copies: a whole column keeps every row, a whole row every column.
    const Case copies[] = {
        {"=SUM(A:A)+A1", {}, 1, 0, "SUM(A:A)+A2"},
        {"=SUM(A:A)+A1", {}, 0, 1, "SUM(B:B)+B1"},
        {"=SUM($A:B)", {}, 5, 2, "SUM($A:D)"},
        {"=SUM(2:2)", {}, 3, 3, "SUM(5:5)"},
        {"=SUM(A:A)", {}, 0, -1, "SUM(#REF!)"},
        {"=A1+$B$2", {}, -1, 0, "#REF!+$B$2"},
        {"=SUM(Sheet1:Sheet3!B2)", {}, 1, 0, "SUM(Sheet1:Sheet3!B3)"},
        {"=A1", {}, 0, 0, "="},
    };
    // A copy needs no block and no sheet: relative parts shift wherever they point, even within a
    // span of sheets, and parts with "$" stay. A1 copied one row up would be in row 0, so it
    // becomes #REF!.
    for (const auto& c : copies) EXPECT_EQ(show(copy_references(c.formula, c.dr, c.dc)), c.expected) << c.formula;
    // Wrapped, as the relative parts of a defined name: off one edge, in at the other.
    const Case wrapped[] = {
        {"=A1+$B$2", {}, -1, -1, "XFD1048576+$B$2"},
        {"=SUM(A3:B4)", {}, -3, 0, "SUM(A1048576:B1)"},
        {"=SUM(A:A)", {}, 0, 16384, "="},
    };
    // Wrapping replaces the #REF! at the edges. Row 0 becomes 1048576 and column 0 becomes XFD. In
    // A3:B4 moved up by three only the first end wraps, giving A1048576:B1, and the ends are not
    // put back in order. A shift of 16,384 columns is a full turn and changes nothing.
    for (const auto& c : wrapped)
        EXPECT_EQ(show(copy_references(c.formula, c.dr, c.dc, true)), c.expected) << c.formula;
}

// The list holds the tabs as they stood before the removal, the removed sheet included, because
// its position decides which neighbour takes over.
TEST(FormulaRewrite, SheetSpansFollowRemovals) {
    // Tabs in order: Sheet1, Sheet2, My Data, Sheet3.
    const std::vector<SheetTab> tabs = {
        {"sheet1", "Sheet1"}, {"sheet2", "Sheet2"}, {"my data", "My Data"}, {"sheet3", "Sheet3"}};
    struct Removal {
        const char* formula;
        const char* removed;
        const char* expected;
    };
    // When an end of a span is removed, the next tab towards the other end replaces it:
    // Sheet1:Sheet3 without Sheet3 ends at My Data, and the reversed span starts there. A span
    // left with one sheet becomes a plain reference. If the other end is not among the tabs, no
    // neighbour can be found and the reference is #REF!. Removing a sheet in the middle needs no
    // new text.
    const Removal removals[] = {
        {"=SUM(Sheet1:Sheet3!A1)", "sheet1", "SUM(Sheet2:Sheet3!A1)"},
        {"=SUM(Sheet1:Sheet3!A1)", "sheet3", "SUM('Sheet1:My Data'!A1)"},
        {"=SUM(Sheet1:Sheet3!A1)", "sheet2", "="},
        {"=SUM(Sheet3:Sheet1!A1:B2)", "sheet3", "SUM('My Data:Sheet1'!A1:B2)"},
        {"=SUM('Sheet2:My Data'!A1)", "my data", "SUM(Sheet2!A1)"},
        {"=SUM(Sheet2:Sheet2!A1)+1", "sheet2", "SUM(#REF!)+1"},
        {"=Sheet2!A1:B2+Sheet1!A1", "sheet2", "#REF!+Sheet1!A1"},
        {"=SUM(Sheet1:Gone!A1)", "sheet1", "SUM(#REF!)"},
        {"=SUM(A1)", "sheet1", "="},
        {"=Sheet2!Rate*2+Sheet1!Rate", "sheet2", "#REF!*2+Sheet1!Rate"},
        {"=SUM(Sheet2!B1#)", "sheet2", "SUM(#REF!)"},
    };
    for (const auto& c : removals) {
        auto r = remove_sheet_references(c.formula, c.removed, tabs);
        EXPECT_EQ(show(r), c.expected) << c.formula;
        if (r && r->status == Status::Rewritten) {
            EXPECT_TRUE(formula::parser::parse(r->text)) << r->text;
        }
    }
}

TEST(FormulaRewrite, SpilledRangeReferencesMoveAndGoWhole) {
    // Beside the shifts and removals above: a copy and a move keep the spill
    // operator with the reference, or take it along when the reference is
    // gone; what they give parses again.
    struct Case {
        const char* formula;
        std::function<verdamo_types::Result<Rewrite>(const char*)> edit;
        const char* expected;
    };
    // Column 3 is C, the anchor column in the first case; D1 beside it moves to C1.
    const StructuralEdit delete_c{false, 3, 1};
    auto delete_col_c = [&](const char* f) { return shift_references(f, "sheet1", "sheet1", Axis::Columns, delete_c); };
    auto copy_up = [&](const char* f) { return copy_references(f, -1, 0); };
    auto move_c1 = [&](const char* f) { return translate_references_for_move(f, "sheet1", Block{1, 3, 1, 3}, 0, 2); };
    // The second and third cases differ only in the row: one row up from A1 leaves the grid, while
    // A2 still has A1 above it.
    const Case cases[] = {
        {"=COUNT(Sheet1!$C$1#)+D1", delete_col_c, "COUNT(Sheet1!#REF!)+C1"},
        {"=SUM(A1#)", copy_up, "SUM(#REF!)"},
        {"=SUM(A2#)", copy_up, "SUM(A1#)"},
        {"=SUM(C1#)", move_c1, "SUM(E1#)"},
    };
    for (const auto& c : cases) {
        auto r = c.edit(c.formula);
        EXPECT_EQ(show(r), c.expected) << c.formula;
        if (r && r->status == Status::Rewritten) {
            EXPECT_TRUE(formula::parser::parse(r->text)) << r->text;
        }
    }
}

// One pair of quotes encloses both names, even when only one of them needs it, and an apostrophe
// inside is doubled. The prefix is parsed back so that the two ends are seen to come apart again
// at the colon.
TEST(FormulaRewrite, SpanQualifiersReadBack) {
    struct Case {
        const char* first;
        const char* last;
        const char* prefix;
    };
    const Case cases[] = {
        {"Jan", "Mar", "Jan:Mar"},
        {"Jan 2024", "Dec 2024", "'Jan 2024:Dec 2024'"},
        {"Jan", "O'Brien", "'Jan:O''Brien'"},
        {"A1", "B", "'A1:B'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_sheet_span_qualifier(c.first, c.last), c.prefix);
        auto p = formula::parser::parse_with_refs(format_sheet_span_qualifier(c.first, c.last) + "!A1");
        ASSERT_TRUE(p) << c.prefix << ": " << p.error();
        EXPECT_EQ(p->refs[0].sheet->name, c.first);
        EXPECT_EQ(p->refs[0].sheet->last, c.last);
    }
}

// Another workbook's references ([1]Sheet1!A1) never name a sheet of this
// one, even one of the same name: row, column and sheet edits here leave
// them as written, while a copy moves their relative parts as it moves any
// reference's. "[0]Sheet1" is this workbook's Sheet1.
TEST(FormulaRewrite, OtherWorkbooksStayPut) {
    // The text mixes another workbook's cells, range and names with one local A5, the only part
    // that an edit here may change. The outside Sheet1 shares its name with the local sheet on
    // purpose.
    const std::string f = "=[1]Sheet1!A5+'[2]My Sheet'!B2:B9+[1]Sheet1!Rate+[1]!Rate+A5";
    const StructuralEdit insert_rows{true, 1, 2};
    // Two rows inserted at row 1 move the local A5 to A7. The outside Sheet1!A5 has the same
    // address and stays.
    EXPECT_EQ(show(shift_references(f, "sheet1", "sheet1", Axis::Rows, insert_rows)),
              "[1]Sheet1!A5+'[2]My Sheet'!B2:B9+[1]Sheet1!Rate+[1]!Rate+A7");
    // The formula stands on sheet2 while my sheet is edited, so the local A5 is not concerned
    // either, and nothing changes.
    EXPECT_EQ(show(shift_references(f, "sheet2", "my sheet", Axis::Columns, insert_rows)), "=");
    EXPECT_EQ(show(rename_sheet_references(f, "sheet1", "Data")), "=");
    // The [0] prefix is dropped when the sheet is renamed, giving Data!A1. The part [0]!Rate names
    // no sheet and is kept as written.
    EXPECT_EQ(show(rename_sheet_references("=[0]Sheet1!A1+[0]!Rate", "sheet1", "Data")), "Data!A1+[0]!Rate");
    // The block is A1:I9 moved down by one, which takes the local A5 to A6.
    EXPECT_EQ(show(translate_references_for_move(f, "sheet1", Block{1, 1, 9, 9}, 1, 0)),
              "[1]Sheet1!A5+'[2]My Sheet'!B2:B9+[1]Sheet1!Rate+[1]!Rate+A6");
    // The local A5 carries no sheet name, so removing sheet1 leaves it as written too.
    EXPECT_EQ(show(remove_sheet_references(f, "sheet1", {{"sheet1", "Sheet1"}, {"sheet2", "Sheet2"}})), "=");
    // A copy goes by relative position alone, so outside cells shift like local ones, while the
    // names have no position to shift.
    EXPECT_EQ(show(copy_references(f, 1, 1)), "[1]Sheet1!B6+'[2]My Sheet'!C3:C10+[1]Sheet1!Rate+[1]!Rate+B6");
    EXPECT_EQ(show(rewrite_defined_name_for_renames("[1]Sheet1!$A$1:$B$3", {{"sheet1", "Data"}})), "=");
}
