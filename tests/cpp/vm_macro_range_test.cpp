// Macros against the workbook: cell and range reads and writes, the model's
// range operations, and the statement forms.
#include <gtest/gtest.h>

#include "vba/ast.h"
#include "vm_interp_helpers.h"
#include "types/address.h"

namespace {

using parser::ast::Expr;
using verdamo_types::Variant;
using vm::Rect;
using vm::RangeRef;
using vm_test::run;

std::string cell_text(const vm::Vm& vm, const std::string& sheet, uint32_t r, uint32_t c) {
    const vm::CellMap* map = vm.cells_by_key(sheet);
    const auto* cell = map ? map->find(r, c) : nullptr;
    return cell ? verdamo_types::debug_text(cell->value) : "<none>";
}

std::string sub(const std::string& body) { return "Sub Main()\n" + body + "\nEnd Sub\n"; }

// Each case runs in a Vm of its own, so neither cells nor names such as "Spot" carry over from one
// case to the next.
TEST(VmMacroRange, WritesAndReads) {
    struct Case {
        const char* body;
        const char* want;  // run outcome
        const char* cell;  // A1 of a cell on sheet1 to check, or ""
        const char* value;
    };
    // The wanted texts carry the value's kind as well as its content, which is how the typed-in
    // cases are told apart: "123" must land as Integer, "50%" as Float 0.5, and a leading
    // apostrophe keeps 00123 as text without being part of it. Offsets count from the range's own
    // cell: C3 moved by (-3, 0) would be row 0 and is refused, while (-1, 1) gives D2. A formula
    // case checks the calculated result, not the formula text.
    const Case cases[] = {
        {"Cells(0, 1) = 1", "Cell row must be a positive integer, got 0", "A1", "<none>"},
        {"Cells(1, -2) = 1", "Cell col must be a positive integer, got -2", "A1", "<none>"},
        {"Cells(2, 3) = 7", "ok", "C2", "Integer(7)"},
        {"Range(\"C3\").Offset(-3, 0).Value = 1", "Range.Offset: the result lies outside the worksheet (Error 1004)",
         "", ""},
        {"Range(\"C3\").Offset(-1, 1).Value = 1", "ok", "D2", "Integer(1)"},
        {"Range(\"A1:B2\").Value = 5", "ok", "B2", "Integer(5)"},
        {"Range(\"A1:B2\").Formula = \"=1+1\"", "ok", "B2", "Integer(2)"},
        // Text written as a value is read as if typed into the cell.
        {"Range(\"A1\").Value = \"=1+1\"", "ok", "A1", "Integer(2)"},
        {"Range(\"A1\").Value = \"123\"", "ok", "A1", "Integer(123)"},
        {"Cells(1, 1) = \" 12.50 \"", "ok", "A1", "Float(12.5)"},
        {"Range(\"A1\").Offset(0, 0).Value = Format(1234.5, \"#,##0.00\")", "ok", "A1", "Float(1234.5)"},
        {"Worksheets(\"Sheet1\").Range(\"A1\").Value = \"50%\"", "ok", "A1", "Float(0.5)"},
        {"Worksheets(\"Sheet1\").Cells(1, 1).Value = \"TRUE\"", "ok", "A1", "Boolean(true)"},
        {"Range(\"A1\").Value = \"'00123\"", "ok", "A1", "Str(\"00123\")"},
        {"Range(\"A1\").Value = \"abc\"", "ok", "A1", "Str(\"abc\")"},
        {"Range(\"A1\").Value = \"2024-01-31\"", "ok", "A1", "Date(45322)"},
        {"Range(\"A1:B1\").Value = Array(\"1\", \"x\")", "ok", "A1", "Integer(1)"},
        {"Set r = Range(\"A1\")\nr.Value = \"7\"", "ok", "A1", "Integer(7)"},
        {"With Range(\"A1\")\n .Value = \"8\"\nEnd With", "ok", "A1", "Integer(8)"},
        {"Range(\"B1\").Value = \"2\"\nRange(\"B2\").Value = \"3\"\nRange(\"A1\").Formula = \"=SUM(B1:B2)\"", "ok", "A1",
         "Integer(5)"},
        {"Range(\"nope!\").Value = 1", "RangeWrite: invalid address 'nope!'", "", ""},
        // A column by its letters; Offset of a block moves the whole block.
        {"Cells(2, \"c\") = 7", "ok", "C2", "Integer(7)"},
        {"Cells(1, \"XFE\") = 7", "Cell col 'XFE' is beyond the last column", "", ""},
        {"Range(\"A1:B2\") = 4\nRange(\"A1:B2\").Offset(1, 1).Value = Range(\"A1:B2\").Value", "ok", "C3",
         "Integer(4)"},
        {"Rows(0).Delete", "Range.Rows: the result lies outside the worksheet (Error 1004)", "", ""},
        {"Columns(0).Insert", "Range.Columns: the result lies outside the worksheet (Error 1004)", "", ""},
        {"Range(\"B2\").Name = \"Spot\"\nRange(\"spot\").Value = 3", "ok", "B2", "Integer(3)"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        EXPECT_EQ(run(vm, sub(c.body)), c.want) << c.body;
        if (*c.cell) {
            // The parsed address is used without a check, so a non-empty entry in the table has to
            // be valid A1 text.
            auto a = verdamo_types::parse_cell_addr(c.cell);
            EXPECT_EQ(cell_text(vm, "sheet1", a->row, a->col), c.value) << c.body;
        }
    }
}

TEST(VmMacroRange, RangeReadsRowByRow) {
    vm::Vm vm;
    // The four values differ so that the order of reading shows. Offset(-1, -1) from B2 lands on
    // A1, and Find meets the 3 in A2, hence row 2.
    ASSERT_EQ(run(vm, sub("Range(\"A1\") = 1: Range(\"B1\") = 2: Range(\"A2\") = 3: Range(\"B2\") = 4\n"
                          "x = Range(\"A1:B2\").Value\ny = Range(\"B2\").Offset(-1, -1).Value\n"
                          "z = Cells.Find(What:=3).Row")),
              "ok");
    const Variant x = vm_test::var(vm, "x");
    ASSERT_EQ(x.kind(), Variant::Kind::VbaArray);
    EXPECT_EQ(x.as_vba_array().bounds, (std::vector<verdamo_types::ArrayBound>{{1, 2}, {1, 2}}));
    // The elements lie flat, one row after the other: A1, B1, A2, B2. Index 1 is therefore B1 (2)
    // and index 2 is A2 (3); reading by columns would swap the two.
    EXPECT_EQ(verdamo_types::debug_text(x.as_vba_array().elements[1]), "Integer(2)");
    EXPECT_EQ(verdamo_types::debug_text(x.as_vba_array().elements[2]), "Integer(3)");
    EXPECT_EQ(vm_test::dbg(vm, "y"), "Integer(1)");
    EXPECT_EQ(vm_test::dbg(vm, "z"), "Integer(2)");
}

TEST(VmMacroRange, ArrayIsLaidOverTheRange) {
    vm::Vm vm;
    // The flat form that Array(...) builds, then a 1-D and a 2-D VBA array.
    const Variant flat(verdamo_types::Array::list({Variant(int64_t{1}), Variant(int64_t{2}), Variant(int64_t{3})}));
    // Rect takes top row, left column, bottom row, right column, so this is A1:D2: two rows of
    // four columns for three values.
    ASSERT_TRUE(vm.set_scalar_range_on_sheet("sheet1", Rect{1, 1, 2, 4}, flat).ok());
    // The macro repeats the layout with declared arrays: a 1-D array over two rows, a 2 by 2 array
    // over a 3 by 3 block, and a 1-D array whose lower bound is 0.
    ASSERT_EQ(run(vm, sub("Dim v(1 To 3)\nv(1) = 1: v(2) = 2: v(3) = 3\nRange(\"A4:D5\").Value = v\n"
                          "Dim m(1 To 2, 1 To 2)\nm(1, 1) = \"a\": m(2, 2) = \"d\"\n"
                          "Range(\"F1:H3\").Value = m\n"
                          "Dim w(0 To 1)\nw(0) = 8: w(1) = 9\n"
                          "Worksheets(\"sheet1\").Range(\"J1:K1\").Value = w")),
              "ok");
    // Rows 1 and 2 come from the direct call, 4 and 5 from the macro. A one-dimensional array is a
    // row that repeats down the range, and column 4, for which it has no element, gets #N/A
    // instead of staying empty.
    for (uint32_t r : {1u, 2u, 4u, 5u}) {
        EXPECT_EQ(cell_text(vm, "sheet1", r, 1), "Integer(1)");
        EXPECT_EQ(cell_text(vm, "sheet1", r, 3), "Integer(3)");
        EXPECT_EQ(cell_text(vm, "sheet1", r, 4), "Error(NA)");
    }
    // The 2-D array starts at F1, so m(2, 2) falls on G2. H2 is past its last column and F3 past
    // its last row, and both read #N/A.
    EXPECT_EQ(cell_text(vm, "sheet1", 1, 6), "Str(\"a\")");
    EXPECT_EQ(cell_text(vm, "sheet1", 2, 7), "Str(\"d\")");
    EXPECT_EQ(cell_text(vm, "sheet1", 2, 8), "Error(NA)");
    EXPECT_EQ(cell_text(vm, "sheet1", 3, 6), "Error(NA)");
    // Elements are placed by their distance from the lower bound: w(0) goes to J1 and w(1), the 9,
    // to K1.
    EXPECT_EQ(cell_text(vm, "sheet1", 1, 11), "Integer(9)");
}

TEST(VmMacroRange, HugeReadFailsBeforeMaterialising) {
    vm::Vm vm;
    const std::string out = run(vm, sub("x = Range(\"A1:XFD1048576\").Value"));
    // A whole sheet is 1,048,576 rows by 16,384 columns, which is 17,179,869,184 cells, far over
    // the limit. rfind with position 0 matches only at the start, so the outcome may have more
    // text after this prefix.
    EXPECT_EQ(out.rfind("BUDGET: VBA cell count limit exceeded (17179869184; maximum is 5000000)", 0), 0u) << out;
    // The refused read must not have created cells in the sheet either.
    EXPECT_EQ(vm.cells_by_key("sheet1")->size(), 0u);
}

TEST(VmMacroRange, DeleteAndInsertShiftWithinTheRangeColumns) {
    vm::Vm vm;
    std::string fill;
    // Each cell holds its row times 10 plus its column, so a value tells where it came from: 42
    // started in row 4, column 2.
    for (int r = 1; r <= 5; ++r) {
        for (int c = 1; c <= 4; ++c) fill += "Cells(" + std::to_string(r) + ", " + std::to_string(c) + ") = " +
                                             std::to_string(r * 10 + c) + "\n";
    }
    // No Shift is given and the cells below move up. Only columns B and C take part: B4's 42 comes
    // to B2 and C5's 53 to C3, two rows higher, which leaves rows 4 and 5 of these columns without
    // cells. Columns A and D keep their values.
    ASSERT_EQ(run(vm, sub(fill + "Range(\"B2:C3\").Delete")), "ok");
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(cell_text(vm, "sheet1", r, 1), "Integer(" + std::to_string(r * 10 + 1) + ")");
        EXPECT_EQ(cell_text(vm, "sheet1", r, 4), "Integer(" + std::to_string(r * 10 + 4) + ")");
    }
    EXPECT_EQ(cell_text(vm, "sheet1", 2, 2), "Integer(42)");
    EXPECT_EQ(cell_text(vm, "sheet1", 3, 3), "Integer(53)");
    EXPECT_EQ(cell_text(vm, "sheet1", 4, 2), "<none>");
    EXPECT_EQ(cell_text(vm, "sheet1", 5, 3), "<none>");

    // This run goes on with the cells the last one left. Only rows 1 and 2 move right, so A1's 11
    // is now in B1 while A3 still holds 31.
    ASSERT_EQ(run(vm, sub("Range(\"A1:A2\").Insert Shift:=xlShiftToRight")), "ok");
    EXPECT_EQ(cell_text(vm, "sheet1", 1, 1), "<none>");
    EXPECT_EQ(cell_text(vm, "sheet1", 1, 2), "Integer(11)");
    EXPECT_EQ(cell_text(vm, "sheet1", 3, 1), "Integer(31)");

    // Here the whole row goes, although the range names one cell, and row 4 with its 41 becomes
    // row 3.
    ASSERT_EQ(run(vm, sub("Range(\"A3\").EntireRow.Delete")), "ok");
    EXPECT_EQ(cell_text(vm, "sheet1", 3, 1), "Integer(41)");

    // A formula over the column follows its cells: the deleted one leaves
    // the range, the ones below come up into it.
    vm::Vm shrink;
    ASSERT_EQ(run(shrink, sub("Range(\"A2\") = 1: Range(\"A4\") = 2: Range(\"C1\").Formula = \"=SUM(A1:A3)\"\n"
                              "Range(\"A2\").Delete")),
              "ok");
    // The range spanned three rows and lost one, so its text now ends at A2. The 2 written to A4
    // has moved up to A3.
    EXPECT_EQ(*shrink.cells_by_key("sheet1")->find(1, 3)->formula, "=SUM(A1:A2)");
    EXPECT_EQ(cell_text(shrink, "sheet1", 3, 1), "Integer(2)");

    // A merge the shifted cells would cut refuses the statement.
    ASSERT_TRUE(vm.merge_cells("sheet1", Rect{6, 2, 7, 3}).ok());
    // The delete would pull up column B alone, taking B6:B7 out of the merged block and leaving
    // C6:C7 where it was.
    EXPECT_EQ(run(vm, sub("Range(\"B2:B3\").Delete Shift:=xlUp")),
              "Range.Delete: cannot shift cells beside B2:B3: merge B6:C7 would be cut");
}

// These calls go straight to the model without running a macro, so the index arithmetic is checked
// apart from the interpreter.
TEST(VmMacroRange, ModelOperations) {
    vm::Vm vm;
    const RangeRef c5d9 = RangeRef::single("sheet1", Rect{5, 3, 9, 4});
    // Indexes count from 1 at the range's top left cell, C5: row 5 + 3 - 1 = 7 and column 3 + 3 -
    // 1 = 5. The result, E7, lies outside C5:D9, and that is allowed.
    auto cell = vm.relative_cell_ref(c5d9, Expr(Expr::Int{3}), Expr(Expr::Int{3}));
    ASSERT_TRUE(cell.ok());
    EXPECT_EQ(cell->areas.front(), (Rect{7, 5, 7, 5}));

    const RangeRef a1b3 = RangeRef::single("sheet1", Rect{1, 1, 3, 2});
    // A single index runs along the rows. With two columns, item 4 is the second cell of the
    // second row, B2.
    auto item4 = vm.range_default_item(a1b3, {Expr(Expr::Int{4})});
    ASSERT_TRUE(item4.ok());
    EXPECT_EQ(item4->areas.front(), (Rect{2, 2, 2, 2}));
    // Past the range's end the items go on down its columns.
    auto item7 = vm.range_default_item(a1b3, {Expr(Expr::Int{7})});
    ASSERT_TRUE(item7.ok());
    EXPECT_EQ(item7->areas.front(), (Rect{4, 1, 4, 1}));

    // The address is read as if the range's first cell were A1, so "A1:B2" inside B2:D9 means
    // B2:C3.
    auto rel = vm.relative_address_ref(RangeRef::single("sheet1", Rect{2, 2, 9, 4}), "A1:B2");
    ASSERT_TRUE(rel.ok());
    EXPECT_EQ(rel->areas.front(), (Rect{2, 2, 3, 3}));
    EXPECT_EQ(vm.relative_address_ref(a1b3, "x").error(), "Range.Range: invalid relative address 'x'");

    // Two areas have no common rectangle to return as one array, so the read is an error and does
    // not fall back to the first area.
    auto two = vm.read_range_ref_value(RangeRef{"sheet1", {Rect{1, 1, 1, 1}, Rect{2, 2, 2, 2}}});
    EXPECT_EQ(two.error(), "Range.Value: multi-area range has no single .Value — read through .Areas(n) instead");
    // A trailing comma spoils the whole text: no range comes back, not even the two areas before
    // the comma. Without it, both areas are kept.
    EXPECT_FALSE(vm.resolve_range_text("A1:B2,D4,", "sheet1")->has_value());
    EXPECT_EQ((*vm.resolve_range_text("A1:B2,D4", "sheet1"))->areas.size(), 2u);
}

TEST(VmMacroRange, SpecialCells) {
    vm::Vm vm;
    ASSERT_TRUE(vm.set_cell_value(1, 2, Variant(int64_t{1})).ok());
    const RangeRef a1b2 = RangeRef::single("sheet1", Rect{1, 1, 2, 2});
    // Only B1 is filled. The blank cells come back as rectangles in row order, with neighbours in
    // a row joined: A1 alone, then A2:B2 as one area.
    auto blanks = vm.special_cells_areas(a1b2, 4, std::nullopt);
    ASSERT_TRUE(blanks.ok());
    EXPECT_EQ(*blanks, (std::vector<Rect>{{1, 1, 1, 1}, {2, 1, 2, 2}}));
    EXPECT_EQ(vm.special_cells_areas(a1b2, 3, std::nullopt).error(),
              "SpecialCells: unsupported cell type 3 (Error 1004)");

    vm::Vm col;
    ASSERT_TRUE(col.set_cell_value(1, 1, Variant(int64_t{1})).ok());
    ASSERT_TRUE(col.set_cell_value(2, 1, Variant(std::string("a"))).ok());
    ASSERT_TRUE(col.set_cell_value(3, 1, Variant(int64_t{2})).ok());
    // The last argument narrows the result by kind of value: the text in A2 is left out, which
    // splits the column into two areas.
    auto numbers = col.special_cells_areas(RangeRef::single("sheet1", Rect{1, 1, 3, 1}), 2, 1);
    EXPECT_EQ(*numbers, (std::vector<Rect>{{1, 1, 1, 1}, {3, 1, 3, 1}}));
    // Lowered only now, after the writes above. The limit is held against the size of the range to
    // scan, 11 cells, even though just three of them are filled.
    col.max_cells = 10;
    EXPECT_EQ(col.special_cells_areas(RangeRef::single("sheet1", Rect{1, 1, 11, 1}), 4, std::nullopt).error(),
              "BUDGET: SpecialCells scan limit exceeded (11; maximum is 10)");

    vm::Vm hidden;
    hidden.set_row_hidden_on_sheet("sheet1", 2, true);
    hidden.set_column_hidden_on_sheet("sheet1", 2, true);
    // Row 2 and column 2 are hidden, so of the 3 by 3 block the four corners remain. The hidden
    // strips separate them, and each is an area of its own.
    auto vis = hidden.special_cells_areas(RangeRef::single("sheet1", Rect{1, 1, 3, 3}), 12, std::nullopt);
    EXPECT_EQ(*vis, (std::vector<Rect>{{1, 1, 1, 1}, {1, 3, 1, 3}, {3, 1, 3, 1}, {3, 3, 3, 3}}));
}

TEST(VmMacroRange, HiddenCellsObservationOfTheLastCopy) {
    vm::Vm vm;
    // Row 3 is hidden by hand here and again by the filter further down, so that the count has to
    // cope with a row hidden for two reasons.
    vm.set_row_hidden_on_sheet("sheet1", 3, true);
    ASSERT_EQ(run(vm, sub("Range(\"A1:B2\").Copy")), "ok");
    EXPECT_FALSE(vm.hidden_cells_observation().has_value());  // nothing hidden inside
    // The filter's first row, 2, is its heading and stays. Rows 3 and 4 are empty, do not match
    // "x" and are hidden.
    ASSERT_EQ(run(vm, sub("Range(\"A2:B4\").AutoFilter Field:=1, Criteria1:=\"x\"\nRange(\"A1:C5\").Copy")),
              "ok");
    // The copy covers 5 rows of 3 cells, 15 in all. Two hidden rows take away 6, leaving 9;
    // counting row 3 twice would leave 6.
    auto obs = vm.hidden_cells_observation();
    ASSERT_TRUE(obs.has_value());
    EXPECT_EQ(obs->rows, 5u);
    EXPECT_EQ(obs->total_cells, 15u);
    EXPECT_EQ(obs->visible_cells, 9u);  // rows 3 and 4 hidden, row 3 twice
    // A later copy replaces what was observed before. This one has two areas and leaves no
    // observation, so the figures of the previous copy must be gone.
    ASSERT_EQ(run(vm, sub("Range(\"A1:A2,C1:C2\").Copy")), "ok");
    EXPECT_FALSE(vm.hidden_cells_observation().has_value());
}

TEST(VmMacroRange, EndAndFindLookups) {
    vm::Vm vm;
    // Writes and lookups alternate within one run, so each End has to see the write just before
    // it. A2:A5 is filled first; then A7 is added, cleared again, and A1 is filled.
    ASSERT_EQ(run(vm, sub("For i = 2 To 5: Cells(i, 1) = i: Next\n"
                          "d = Cells(2, 1).End(xlDown).Row\nu = Cells(100, 1).End(xlUp).Row\n"
                          "Cells(7, 1) = 1\nu2 = Cells(100, 1).End(xlUp).Row\n"
                          "Cells(7, 1) = Empty\nu3 = Cells(100, 1).End(xlUp).Row\n"
                          "Cells(1, 1) = 0\nd2 = Cells(1, 1).End(xlDown).Row")),
              "ok");
    EXPECT_EQ(vm_test::dbg(vm, "d"), "Integer(5)");
    EXPECT_EQ(vm_test::dbg(vm, "u"), "Integer(5)");
    EXPECT_EQ(vm_test::dbg(vm, "u2"), "Integer(7)");
    // The index follows writes in place: a cleared cell and a new first row.
    EXPECT_EQ(vm_test::dbg(vm, "u3"), "Integer(5)");
    // A1 holds 0, which counts as filled, so the block is now A1:A5 and End runs to row 5. Had the
    // index missed the new first row, the search would have stopped at row 2.
    EXPECT_EQ(vm_test::dbg(vm, "d2"), "Integer(5)");
    // The flag must still be clear after all these writes: they kept the index up to date and did
    // not leave it to be rebuilt.
    EXPECT_FALSE(vm.cell_index_dirty);
}

}  // namespace

// A block read from a range is a two-dimensional array indexed from 1 by row
// and column, whichever form reads it; written back it takes the same shape.
TEST(VmMacroRange, BlocksReadAsTwoDimensionalArrays) {
// Expands to a string literal that joins the one after it, so each case first fills A1:A5 with 1
// to 5.
#define FILL "For i = 1 To 5: Cells(i, 1) = i: Next\n"
    // Each entry gives a macro body, the variable to look at and its expected text, or the error.
    // The array from A1:A5 has two dimensions even though it is one column wide, so arr(1) is
    // refused for lack of a second subscript and arr(0, 1) because rows start at 1. In the A1:B2
    // case B1 is empty and adds nothing to the "2".
    vm_test::run_var_cases({
        {FILL "arr = Range(\"A1:A5\").Value\nx = UBound(arr, 1) & \",\" & UBound(arr, 2) & \",\" & LBound(arr, 1) & \",\" & arr(2, 1)",
         "x", "Str(\"5,1,1,2\")"},
        {FILL "arr = Range(\"A1:A5\").Value\ns = 0\nFor i = 1 To UBound(arr, 1): s = s + arr(i, 1): Next", "s", "Integer(15)"},
        {FILL "Set r = Range(\"A1:A5\")\narr = r.Value\nx = arr(5, 1)", "x", "Integer(5)"},
        {FILL "arr = Worksheets(\"Sheet1\").Range(\"A1:A5\").Value\nx = arr(4, 1)", "x", "Integer(4)"},
        {FILL "arr = Range(\"A1:B2\")\nx = UBound(arr, 2) & arr(1, 2)", "x", "Str(\"2\")"},
        {FILL "arr = Range(\"A1:A5\").Value\nx = arr(0, 1)", "x", "ERR: Subscript out of range"},
        {FILL "arr = Range(\"A1:A5\").Value\nx = arr(1)", "x", "ERR: Subscript out of range"},
        // Written back, rows stay rows.
        {FILL "arr = Range(\"A1:A5\").Value\nRange(\"C1:C5\").Value = arr\nx = Cells(5, 3).Value & \"|\" & Cells(1, 4).Value", "x",
         "Str(\"5|\")"},
        {FILL "arr = Range(\"A1:A3\").Value\narr(2, 1) = 20\nRange(\"A1:A3\").Value = arr\nx = Cells(2, 1).Value", "x",
         "Integer(20)"},
    });
#undef FILL
}

// A With whose subject is a member of the enclosing subject (.Cells, .Range)
// takes that cell or range; a subject not modelled is refused, not dropped.
TEST(VmMacroRange, NestedWithOnAMemberOfTheSubject) {
    struct Case {
        const char* body;
        const char* want;
        // Left empty for a case that is refused, where only the run's outcome is compared.
        std::vector<std::pair<const char*, const char*>> cells;  // A1 address, value
    };
    const Case cases[] = {
        {"With Range(\"B2:C3\")\n With .Cells(2, 2)\n  .Value = 99\n End With\nEnd With", "ok",
         {{"C3", "Integer(99)"}, {"B2", "<none>"}}},
        {"With Worksheets(\"Sheet1\")\n With .Range(\"B2:C3\")\n  .Value = 7\n End With\nEnd With", "ok",
         {{"B2", "Integer(7)"}, {"C3", "Integer(7)"}, {"D4", "<none>"}}},
        {"With Range(\"B2\")\n With .Range(\"A1:B1\")\n  .Value = 5\n End With\nEnd With", "ok",
         {{"B2", "Integer(5)"}, {"C2", "Integer(5)"}, {"A1", "<none>"}}},
        {"With Worksheets(\"Sheet1\")\n With .Cells(3, 1)\n  .Value = .Value & \"x\"\n End With\nEnd With", "ok",
         {{"A3", "Str(\"x\")"}}},
        {"With WorksheetFunction\n x = .Sum(1, 2)\nEnd With", "With WorksheetFunction is not supported: "
         "call its functions in full (WorksheetFunction.Max(...)), or inside With Application (.Max(...)) (line 2)", {}},
        {"Set d = New Scripting.Dictionary\nWith d\n .Add \"k\", 1\n Range(\"A1\").Value = .Item(\"k\") + .Count\nEnd With",
         "ok", {{"A1", "Integer(2)"}}},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        EXPECT_EQ(run(vm, sub(c.body)), c.want) << c.body;
        for (const auto& [addr, value] : c.cells) {
            auto a = verdamo_types::parse_cell_addr(addr);
            EXPECT_EQ(cell_text(vm, "sheet1", a->row, a->col), value) << c.body << " " << addr;
        }
    }
}
