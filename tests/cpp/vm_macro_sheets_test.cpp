// Sheet expressions and sheet statements of macros.
#include <gtest/gtest.h>

#include "vm_interp_helpers.h"

namespace {

using vm_test::run;

// Puts the statements between the header and End Sub on lines of their own, so a case body is
// plain macro text with its statements split by line breaks or colons.
std::string sub(const std::string& body) { return "Sub Main()\n" + body + "\nEnd Sub\n"; }

std::string cell_on(const vm::Vm& vm, const std::string& sheet, uint32_t r, uint32_t c) {
    const vm::CellMap* map = vm.cells_by_key(sheet);
    const auto* cell = map ? map->find(r, c) : nullptr;
    return cell ? verdamo_types::debug_text(cell->value) : "<none>";
}

TEST(VmMacroSheets, Statements) {
    struct Case {
        const char* body;
        const char* want;
    };
    // Each body runs against two sheets, the active sheet1 and S. That is why index 9 finds
    // nothing, why hiding sheet1 is refused, and why S can be hidden but then not activated.
    const Case cases[] = {
        {"Sheets(\"S\").Protect\nSheets(\"S\").Range(\"A1\") = 1", "Cannot edit: sheet 'S' is protected"},
        {"Sheets(\"S\").Protect UserInterfaceOnly:=True\nSheets(\"S\").Range(\"A1\") = 1", "ok"},
        {"Sheets(\"S\").Protect\nSheets(\"S\").Unprotect\nSheets(\"S\").Cells(1, 1) = 1", "ok"},
        // A sheet that does not exist is VBA's error 9, for writes as for reads.
        {"Sheets(\"a/b\").Range(\"A1\") = 1", "Sheet 'a/b' not found"},
        {"With Worksheets(\"Nope\")\n .Range(\"A1\") = 1\nEnd With", "Sheet 'nope' not found"},
        {"Worksheets(9).Range(\"A1\") = 1", "Sheet index 9 not found"},
        {"Workbooks(\"Other.xlsx\").Worksheets(1).Range(\"A1\") = 1", "Workbook 'Other.xlsx' not found"},
        {"Sheets(\"Nope\").Activate", "Sheet 'Nope' not found"},
        {"Sheets(\"S\").Visible = 7",
         "Worksheet.Visible requires xlSheetVisible, xlSheetHidden, or xlSheetVeryHidden; got 7"},
        {"Sheets(\"sheet1\").Visible = False", "Cannot hide the active worksheet"},
        {"Sheets(\"S\").Visible = xlSheetHidden\nSheets(\"S\").Activate", "Cannot activate hidden worksheet 'S'"},
        {"Sheets(\"Missing\").Delete", "Subscript out of range"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        // S has to be added by hand, because a new Vm holds only sheet1.
        ASSERT_TRUE(vm.ensure_sheet_at("S").ok());
        const std::string out = run(vm, sub(c.body));
        // Only the start of the result is compared, so more text may follow the message. When the
        // result is shorter than the wanted text, substr returns all of it and the comparison
        // fails instead of throwing.
        EXPECT_EQ(out.substr(0, std::string(c.want).size()), c.want) << c.body << " -> " << out;
    }
    // The failed write must not create the sheet as a side effect: the order still holds sheet1
    // alone.
    vm::Vm named;
    EXPECT_NE(run(named, sub("Sheets(\"a/b\").Range(\"A1\") = 1")), "ok");
    EXPECT_EQ(named.sheet_order.size(), 1u);
}

// The tabs are sheet1, zeta, Alpha, in order of creation. Alphabetical order would put Alpha
// before zeta, so index 3 tells the two orders apart.
TEST(VmMacroSheets, IndexesCountInTabOrderAndWorkbooksMatchTheFileName) {
    vm::Vm vm;
    // Workbooks("BOOK.XLSX") is matched against this name without regard to case; Workbooks(1)
    // reaches the same workbook by position.
    vm.source_file_name = "Book.xlsx";
    ASSERT_TRUE(vm.ensure_sheet_at("zeta").ok());
    ASSERT_TRUE(vm.ensure_sheet_at("Alpha").ok());
    // Sheets(2) is zeta, so C3 lands there beside B2. The last statement adds A1 of Alpha and B2
    // of zeta: 1 + 2 = 3.
    ASSERT_EQ(run(vm, sub("Worksheets(3).Range(\"A1\") = 1\n"
                          "Workbooks(\"BOOK.XLSX\").Worksheets(\"zeta\").Cells(2, 2) = 2\n"
                          "Workbooks(1).Sheets(2).Range(\"C3\") = 3\n"
                          "n = Sheets(\"alpha\").Index: nm = Worksheets(3).Name: v = Sheets(\"zeta\").Visible\n"
                          "x = Worksheets(3).Range(\"A1\").Value + Sheets(\"zeta\").Cells(2, 2).Value")),
              "ok");
    EXPECT_EQ(cell_on(vm, "alpha", 1, 1), "Integer(1)");
    EXPECT_EQ(cell_on(vm, "zeta", 2, 2), "Integer(2)");
    EXPECT_EQ(cell_on(vm, "zeta", 3, 3), "Integer(3)");
    EXPECT_EQ(vm_test::dbg(vm, "n"), "Integer(3)");
    // Name returns the spelling given at creation, though the lookups use other letter cases.
    EXPECT_EQ(vm_test::dbg(vm, "nm"), "Str(\"Alpha\")");
    // -1 is the value of xlSheetVisible.
    EXPECT_EQ(vm_test::dbg(vm, "v"), "Integer(-1)");
    EXPECT_EQ(vm_test::dbg(vm, "x"), "Integer(3)");
}

// One Vm runs through all the steps, and each step needs the active sheet left by the one before:
// sheet4, then sheet3, then data.
TEST(VmMacroSheets, AddDeleteActivateAndWith) {
    vm::Vm vm;
    // With sheet3 present the added sheet is expected to be sheet4, even though the name sheet2 is
    // free.
    ASSERT_TRUE(vm.ensure_sheet_at("sheet3").ok());
    // The new sheet goes before the active one and becomes active.
    ASSERT_EQ(run(vm, sub("Sheets.Add")), "ok");
    EXPECT_EQ(vm.sheet_order, (std::vector<std::string>{"sheet4", "sheet1", "sheet3"}));
    EXPECT_EQ(vm.active_sheet(), "sheet4");

    // Inside With, only the members with a leading dot belong to the sheet.
    ASSERT_TRUE(vm.ensure_sheet_at("Data").ok());
    // Activate has to come last: the undotted Range("B1") goes to the active sheet, which is still
    // sheet4 at that point.
    ASSERT_EQ(run(vm, sub("With Worksheets(\"Data\")\n .Range(\"A1\") = 5\n Range(\"B1\") = 6\nEnd With\n"
                          "Sheets(\"sheet3\").Activate")),
              "ok");
    EXPECT_EQ(cell_on(vm, "data", 1, 1), "Integer(5)");
    EXPECT_EQ(cell_on(vm, "sheet4", 1, 2), "Integer(6)");
    EXPECT_EQ(vm.active_sheet(), "sheet3");

    // Deleting the active sheet activates a visible neighbour.
    ASSERT_EQ(run(vm, sub("Sheets(\"sheet3\").Delete")), "ok");
    EXPECT_FALSE(vm.sheet_exists("sheet3"));
    // The tabs were sheet4, sheet1, sheet3, data, so the choice falls on the tab after the deleted
    // one, not on the one before it.
    EXPECT_EQ(vm.active_sheet(), "data");

    ASSERT_EQ(run(vm, sub("Sheets(\"data\").Name = \"Facts\"")), "ok");
    EXPECT_TRUE(vm.sheet_exists("facts"));
}

TEST(VmMacroSheets, StrictModeReportsMissingSheets) {
    vm::Vm vm;
    vm.strict_resolution = true;
    EXPECT_EQ(run(vm, sub("Sheets(\"NoSuch\").Range(\"A1\") = 1")), "Sheet 'NoSuch' not found");
    EXPECT_FALSE(vm.sheet_exists("nosuch"));
}

TEST(VmMacroSheets, CalculationSwitchAndClipboard) {
    vm::Vm vm;
    // B1 is entered while A1 is 2, and A1 becomes 5 under manual calculation. Going back to
    // automatic must bring B1 up to date, to 5 * 2 = 10.
    ASSERT_EQ(run(vm, sub("Application.Calculation = xlCalculationManual\nRange(\"A1\") = 2\n"
                          "Range(\"B1\").Formula = \"=A1*2\"\nRange(\"A1\") = 5\n"
                          "Application.Calculation = xlCalculationAutomatic\n"
                          "Range(\"A1\").Copy\nApplication.CutCopyMode = False\nApplication.ScreenUpdating = False")),
              "ok");
    EXPECT_EQ(verdamo_types::debug_text(*vm.get_cell(1, 2)), "Integer(10)");
    // Copy filled the clipboard, and CutCopyMode = False emptied it.
    EXPECT_FALSE(vm.clipboard.has_value());

    // Continues on the same sheet, with A1 = 5 and B1 = A1*2. Header:=xlNo makes D1 part of the
    // sorted data, so 3, 1, 2 becomes 1, 2, 3.
    ASSERT_EQ(run(vm, sub("Range(\"A1:B1\").Copy Destination:=Range(\"A3\")\nRange(\"A3:A3\").Clear\n"
                          "Range(\"D1\") = 3: Range(\"D2\") = 1: Range(\"D3\") = 2\n"
                          "Range(\"D1:D3\").Sort Key1:=Range(\"D1\"), Order1:=xlAscending, Header:=xlNo")),
              "ok");
    EXPECT_EQ(cell_on(vm, "sheet1", 3, 1), "<none>");
    // The copied =A3*2 reads the cleared A3: recalculated, as calculation is automatic.
    EXPECT_EQ(cell_on(vm, "sheet1", 3, 2), "Integer(0)");
    EXPECT_EQ(cell_on(vm, "sheet1", 1, 4), "Integer(1)");
    EXPECT_EQ(cell_on(vm, "sheet1", 3, 4), "Integer(3)");
}

TEST(VmMacroSheets, AutoFilterHidesRowsThatDoNotMatch) {
    vm::Vm vm;
    // Field 2 counts from the left edge of A1:B4 and so means column B. Row 1 is the header and
    // stays visible though B1 is empty; of the data rows only row 4 fails the criterion.
    ASSERT_EQ(run(vm, sub("Range(\"B2\") = \"x\": Range(\"B3\") = \"X\": Range(\"B4\") = \"y\"\n"
                          "Range(\"A1:B4\").AutoFilter Field:=2, Criteria1:=\"x\"")),
              "ok");
    // Letter case plays no part, as in the common spreadsheet application.
    EXPECT_EQ(vm.hidden_rows_on_sheet("sheet1"), (std::vector<uint32_t>{4}));
}

}  // namespace
