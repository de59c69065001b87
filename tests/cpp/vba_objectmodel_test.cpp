/*
 * Parses VBA source that works on ranges, sheets, workbooks, collections and the error object, and
 * compares a text dump of the syntax tree with the expected text. A table row pairs a source with
 * its dump; body wraps the source in a Sub and dumps its statements, and expr does the same for
 * the right side of one assignment. A refused source becomes text as well, starting with ERR:, so
 * trees and failures share the same tables. In the dumps Chain is a walk of members kept in order,
 * a dash is a part not given, a star is an argument position left empty, and Skipped is a
 * statement that parses but carries a reason instead of an action. The VBA is parsed and not run,
 * so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "vba/parser.h"
#include "vba_ast_dump.h"

using namespace parser;
using vba_test::dump;

namespace {

// The statements go inside a Sub because the parser takes a whole module. The newline before End
// Sub ends the last statement, so a source cut short is reported at a Newline token: On Error
// Resume gives "expected 'next', got Newline".
std::string body(const std::string& lines) {
    auto r = parse("Sub T()\n" + lines + "\nEnd Sub\n");
    // A failed parse has no program to dump, so this return must come before the result is
    // dereferenced. The prefix is also what expr looks for to tell a failure from a tree.
    if (!r.ok()) return "ERR: " + r.error();
    return dump(r->subs.at(0).body);
}

// The expression is parsed as the value of an assignment to x, and the assignment's own text is
// then cut from the dump. The argument must therefore be one expression that fills the rest of the
// line; a second statement after a colon would leave the cut in the wrong place.
std::string expr(const std::string& e) {
    std::string b = body("x = " + e);
    // Asking rfind to start at position 0 makes it a prefix test. Without this return the cut
    // below would take eleven characters off the error message.
    if (b.rfind("ERR: ", 0) == 0) return b;
    // "[Assign(x, " is 11 characters and the closing ")]" is 2, which gives the 11 and the 13. For
    // "[Assign(x, Int(1))]", 19 characters long, it takes 6 characters from position 11: "Int(1)".
    // A change to how dump writes an assignment must be matched here.
    return b.substr(11, b.size() - 13);
}

// One table row: src is VBA text as body or expr takes it, and want is the exact dump, or the
// prefixed error message. The comparison is on whole strings, so spacing and letter case in want
// matter.
struct Case {
    std::string src;
    std::string want;
};

// Takes the converting function as a plain pointer, so the same loop serves statement tables
// (body) and expression tables (expr). Passing the wrong one shows at once, since expr puts "x = "
// before the source.
void run(const std::vector<Case>& cases, std::string (*f)(const std::string&)) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row, and the
    // source added to the message tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(f(c.src), c.want) << c.src;
}

}  // namespace

// Writes to one literal address take a direct node, RangeWrite or CellWrite, and other forms
// become a Chain that starts at ActiveSheet. For Range both Value and Formula have the short form,
// the latter marked formula; for Cells just Value has it, so Cells(1, 2).Formula is a Chain.
// RangeWrite keeps the address as it was typed (a1), while member and argument names come out in
// lower case.
TEST(VbaObjectModel, RangeAndCellsStatements) {
    // An empty position must stay in the tree or later arguments would shift: Offset(, 2) dumps as
    // offset(*, Int(2)), which moves columns, and without the star the 2 would be read as rows. A
    // range used as an argument is an expression of its own, so
    // Destination:=Sheets("S").Range("c3") becomes a SheetRangeValue inside the Chain, with its
    // address in upper case.
    run({
            {"Range(\"a1\") = 5", "[RangeWrite(a1, Int(5))]"},
            {"Range(\"B1\").Formula = \"=A1\"", "[RangeWrite(B1, Str(\"=A1\"), formula)]"},
            // Every member but Value and Formula makes a chain, whatever the range's form.
            {"Range(\"a1\").Offset(1, 2).Value = 3", "[Chain(ActiveSheet.range(Str(\"a1\")).offset(Int(1), Int(2)).value = Int(3))]"},
            {"Range(\"A1\").Offset(, 2) = 3", "[Chain(ActiveSheet.range(Str(\"A1\")).offset(*, Int(2)) = Int(3))]"},
            {"Range(\"A1\").Offset(1, 2) = 3", "[Chain(ActiveSheet.range(Str(\"A1\")).offset(Int(1), Int(2)) = Int(3))]"},
            {"Range(\"A1\").Select", "[Chain(ActiveSheet.range(Str(\"A1\")).select)]"},
            {"Range(\"A1\").Font.Bold = True", "[Chain(ActiveSheet.range(Str(\"A1\")).font.bold = Bool(true))]"},
            {"Range(\"A1\").EntireRow.Hidden = True", "[Chain(ActiveSheet.range(Str(\"A1\")).entirerow.hidden = Bool(true))]"},
            {"Range(\"A1:A3\").EntireColumn.Delete", "[Chain(ActiveSheet.range(Str(\"A1:A3\")).entirecolumn.delete)]"},
            {"Range(\"A1\").EntireRow.ClearContents", "[Chain(ActiveSheet.range(Str(\"A1\")).entirerow.clearcontents)]"},
            {"Range(\"A1\").Clear", "[Chain(ActiveSheet.range(Str(\"A1\")).clear)]"},
            {"Range(\"A1\").Copy Destination:=Range(\"c3\")",
             "[Chain(ActiveSheet.range(Str(\"A1\")).copy(destination:=Call(range, Str(\"c3\"))))]"},
            {"Range(\"A1\").PasteSpecial Paste:=xlPasteValues, Transpose:=True",
             "[Chain(ActiveSheet.range(Str(\"A1\")).pastespecial(paste:=Var(xlpastevalues), transpose:=Bool(true)))]"},
            {"Range(\"A1:C3\").AutoFilter Field:=2, Criteria1:=\"x\", Operator:=xlAnd",
             "[Chain(ActiveSheet.range(Str(\"A1:C3\")).autofilter(field:=Int(2), criteria1:=Str(\"x\"), operator:=Var(xland)))]"},
            {"Range(\"B1\").Name = \"Total\"", "[Chain(ActiveSheet.range(Str(\"B1\")).name = Str(\"Total\"))]"},
            {"Range(\"B1\").Name = t", "[Chain(ActiveSheet.range(Str(\"B1\")).name = Var(t))]"},
            // An address given by an expression, or two cells, make a chain.
            {"Range(x) = 1", "[Chain(ActiveSheet.range(Var(x)) = Int(1))]"},
            {"x = Range(\"A\" & i).Value", "[Assign(x, Chain(ActiveSheet.range(Concat(Str(\"A\"), Var(i))).value))]"},
            {"Range(Cells(1, 1), Cells(2, 2)).ClearContents",
             "[Chain(ActiveSheet.range(CellsValue(Int(1), Int(1)), CellsValue(Int(2), Int(2))).clearcontents)]"},
            {"Range(\"A1\").Copy Destination:=Sheets(\"S\").Range(\"c3\")",
             "[Chain(ActiveSheet.range(Str(\"A1\")).copy(destination:=SheetRangeValue(Str(\"S\"), C3)))]"},
            {"Cells(1, 2) = 3\nCells(1, 2).Value = 3", "[CellWrite(Int(1), Int(2), Int(3)); CellWrite(Int(1), Int(2), Int(3))]"},
            {"Cells(1, 2).Formula = \"=1\"", "[Chain(ActiveSheet.cells(Int(1), Int(2)).formula = Str(\"=1\"))]"},
        },
        body);
}

// A named argument keeps its name in front of :=, and a positional one stands bare, in source
// order. The colon of := must not be taken for the one that separates statements: Delete
// Shift:=-4162: x = 1 gives two statements, a Chain and an Assign. Constants such as xlToLeft stay
// variables in the tree, so their value is looked up later.
TEST(VbaObjectModel, MethodArgumentsKeepTheirNamesAndPositions) {
    // Shift, the sort keys and the rest are read at run time, by position or by name.
    run({
            {"Range(\"A1\").Delete xlToLeft", "[Chain(ActiveSheet.range(Str(\"A1\")).delete(Var(xltoleft)))]"},
            {"Range(\"A1\").Delete Shift:=-4162: x = 1",
             "[Chain(ActiveSheet.range(Str(\"A1\")).delete(shift:=Neg(Int(4162)))); Assign(x, Int(1))]"},
            {"Range(\"A1:B3\").Sort Range(\"A1\"), xlDescending, Header:=xlYes",
             "[Chain(ActiveSheet.range(Str(\"A1:B3\")).sort(Call(range, Str(\"A1\")), Var(xldescending), "
             "header:=Var(xlyes)))]"},
            {"Range(\"A1:C9\").Sort Key1:=Sheets(\"S\").Range(\"c1\")",
             "[Chain(ActiveSheet.range(Str(\"A1:C9\")).sort(key1:=SheetRangeValue(Str(\"S\"), C1)))]"},
            {"r.Sort Key1:=r.Cells(1, 2)", "[Chain(SheetVar(r).sort(key1:=SheetCellValue(SheetVar(r), Int(1), Int(2))))]"},
            {"With r\n.AutoFilter Field:=1\nEnd With", "[With(Name(r), [Chain(With.autofilter(field:=Int(1)))])]"},
        },
        body);
    // The address comes back as column, then row: the letter b is column 2 and the digits are row
    // 12. Blanks around it and the letter's case make no difference.
    EXPECT_EQ(parse_cell_addr(" b12 "), (std::make_pair(2u, 12u)));
    // An address needs letters followed by digits and nothing after them. Digits alone, a letter
    // alone, or text after the row gives an empty result, which tests as false.
    EXPECT_FALSE(parse_cell_addr("12"));
    EXPECT_FALSE(parse_cell_addr("B"));
    EXPECT_FALSE(parse_cell_addr("B1C"));
    // The row here is larger than 4294967295, the highest value of a 32-bit unsigned number, so it
    // must be refused and not wrapped round to some valid row.
    EXPECT_FALSE(parse_cell_addr("B99999999999"));
}

// Reading Value of one literal cell gives RangeValue with the address in upper case, so a1 and A1
// are the same read, unlike a write, which keeps the typed form. A Range with no member stays a
// plain call of range. Cells(1, 2) reads the same with or without Value, and other members, such
// as Text, go to a Chain.
TEST(VbaObjectModel, RangeAndCellsReads) {
    // End(...) after Cells is resolved while parsing: Cells(Rows.Count, 1).End(xlUp).Row becomes
    // CellsEnd with direction 0 and the part row, and xlToRight with Column gives direction 3 and
    // col. Since the direction must be known at that moment, an unknown name such as up fails the
    // parse, where a Chain would have left it for later.
    run({
            {"Range(\"a1\").Value", "RangeValue(A1)"},
            {"Range(\"A1:B2\")", "Call(range, Str(\"A1:B2\"))"},
            {"Range(\"a1\").Offset(1, 0).Value", "Chain(ActiveSheet.range(Str(\"a1\")).offset(Int(1), Int(0)).value)"},
            {"Range(\"A1\").Text", "Chain(ActiveSheet.range(Str(\"A1\")).text)"},
            {"Cells(1, 2)", "CellsValue(Int(1), Int(2))"},
            {"Cells(1, 2).Value", "CellsValue(Int(1), Int(2))"},
            {"Cells(Rows.Count, 1).End(xlUp).Row", "CellsEnd(0, row, RowsCount, Int(1))"},
            {"Cells(1, 1).End(xlToRight).Column", "CellsEnd(3, col, Int(1), Int(1))"},
            {"Cells(1, 1).End(up).Row", "ERR: unknown xl_dir: up"},
            {"Cells(1, 1).Text", "Chain(ActiveSheet.cells(Int(1), Int(1)).text)"},
            {"Cells.Find(What:=\"k\", LookIn:=xlValues).Row",
             "Chain(ActiveSheet.cells.find(what:=Str(\"k\"), lookin:=Var(xlvalues)).row)"},
            {"Cells.Find(\"x\").Row", "Chain(ActiveSheet.cells.find(Str(\"x\")).row)"},
            {"Rows(1)", "Chain(ActiveSheet.rows(Int(1)))"},
            {"Rows(2).Hidden", "Chain(ActiveSheet.rows(Int(2)).hidden)"},
        },
        expr);
}

// An empty pair of parentheses after a member is accepted by several separate paths of the grammar
// (direct range reads, End, Find, sheet and workbook properties), so the list has reads for each
// of them. A new kind of read should get a row here too.
TEST(VbaObjectModel, EmptyArgumentListOnMemberReadIsTheSameRead) {
    // Each read parses to the same tree with and without a trailing `()`.
    const std::vector<std::string> reads = {
        "Range(\"a1\").Value",
        "Range(\"A1\").Offset(1, 0).Value",
        "Cells(1, 1).Value",
        "Cells(Rows.Count, 1).End(xlUp).Row",
        "Cells.Find(What:=\"k\").Row",
        "Sheets(\"S\").Range(\"A1\").Value",
        "Sheets(\"S\").Cells(2, 3).Value",
        "Sheets(1).Name",
        "ws.Range(\"A1\").Value",
        "ActiveSheet.Cells(1, 1).Value",
        "ActiveSheet.Index",
        "Workbooks(1).Name",
        "Workbooks(\"B\").Sheets(\"S\").Range(\"A1\").Value",
        "ThisWorkbook.Name",
        "ThisWorkbook.Worksheets.Count",
        "Worksheets.Count",
    };
    for (const auto& r : reads) {
        // The dump without parentheses is the reference for the two comparisons below, so the list
        // needs no expected trees of its own.
        std::string plain = expr(r);
        // Two sources that fail with the same message would compare equal, so the plain form must
        // first be shown to parse. rfind from position 0 gives npos when the prefix is absent.
        EXPECT_EQ(plain.rfind("ERR: ", 0), std::string::npos) << r << " -> " << plain;
        EXPECT_EQ(expr(r + "()"), plain) << r;
        // Shows that parsing goes on after the empty list: Range("a1").Value() + 1 must give
        // Add(RangeValue(A1), Int(1)), with the whole read as the left operand.
        EXPECT_EQ(expr(r + "() + 1"), "Add(" + plain + ", Int(1))") << r;
    }
    // Only an empty list is dropped; a list with arguments goes to the run,
    // which indexes the value or refuses the arguments.
    run({
            {"Range(\"A1\").Value(1)", "Chain(ActiveSheet.range(Str(\"A1\")).value(Int(1)))"},
            {"Cells(1, 1).Value(1)", "Chain(ActiveSheet.cells(Int(1), Int(1)).value(Int(1)))"},
            {"Range(\"A1\").Value()()", "ERR: expected newline, got LParen"},
            {"Range(\"A1\").Text()", "Chain(ActiveSheet.range(Str(\"A1\")).text)"},
            {"Cells(1, 1).Formula()", "Chain(ActiveSheet.cells(Int(1), Int(1)).formula)"},
        },
        expr);
}

// A sheet is named in the tree by its literal key (Str or Int), by ActiveSheet, by SheetVar for a
// variable, or by a call of __sheet for a computed key. ThisWorkbook in front adds nothing, while
// Workbooks("B") is kept in a WorkbookSheet with both keys. ERR refuses the whole module, as for
// Sheets() with no key, but Skipped marks one statement and lets the rest parse.
TEST(VbaObjectModel, SheetsWorkbooksApplication) {
    // SheetsAdd has its place and count in one list and the new sheet's name after it:
    // Worksheets.Add(ActiveSheet).Name = "S" gives SheetsAdd(ActiveSheet)(Str("S")). A function
    // called as a statement still needs somewhere to put its result, so WorksheetFunction.Max(a,
    // b) alone becomes an assignment to _. The functions reached through WorksheetFunction get the
    // prefix wsf_, with or without Application in front, which keeps them apart from
    // application.max.
    run({
            {"Worksheets(\"Data\").Activate\nSheets(\"Data\").Select",
             "[SheetActivate(Str(\"Data\")); SheetActivate(Str(\"Data\"))]"},
            {"Sheets(2).Delete", "[SheetDelete(Int(2))]"},
            // A key other than a literal names the sheet through the call that names one.
            {"Sheets(i).Activate", "[SheetActivate(Call(__sheet, Var(i)))]"},
            {"Sheets(\"D\" & i).Range(\"A1\") = 1", "[SheetRangeWrite(Call(__sheet, Concat(Str(\"D\"), Var(i))), A1, Int(1))]"},
            {"Sheets()", "ERR: expected a sheet name or index, got RParen"},
            {"Sheets(1).Name = \"S\"", "[SheetPropertyWrite(Int(1), name, Str(\"S\"))]"},
            {"ActiveSheet.Cells(1, 1) = 5", "[SheetCellWrite(ActiveSheet, Int(1), Int(1), Int(5))]"},
            {"ws.Range(\"b2\").Formula = \"=1\"", "[SheetRangeWrite(SheetVar(ws), b2, Str(\"=1\"), formula)]"},
            {"ThisWorkbook.Worksheets(\"S\").Range(\"A1\") = 1", "[SheetRangeWrite(Str(\"S\"), A1, Int(1))]"},
            {"wb.Worksheets(\"S\").Activate", "[SheetActivate(Str(\"S\"))]"},
            {"Workbooks(\"B\").Worksheets(\"S\").Cells(1, 1) = 2",
             "[SheetCellWrite(WorkbookSheet(Str(\"B\"), Str(\"S\")), Int(1), Int(1), Int(2))]"},
            {"Workbooks(1).Close", "[Skipped(Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...))]"},
            // Before and After keep the sheet's name or position, Count its expression.
            {"Sheets.Add After:=Sheets(Sheets.Count)\nWorksheets.Add.Name = \"S\"", "[SheetsAdd(after:=Call(__worksheets_count)); SheetsAdd(Str(\"S\"))]"},
            {"ThisWorkbook.Sheets.Add Before:=Worksheets(\"A\"), Count:=n", "[SheetsAdd(before:=Str(\"A\"), count:=Var(n))]"},
            {"Worksheets.Add(ActiveSheet).Name = \"S\"", "[SheetsAdd(ActiveSheet)(Str(\"S\"))]"},
            {"Sheets.Add After:=ws", "[SheetsAdd(after:=SheetVar(ws))]"},
            {"Sheets.Add After:=Range(\"A1\")", "ERR: Sheets.Add: Before and After take a sheet (Sheets(...), Worksheets(...), "
                                                "ActiveSheet or a Worksheet variable), got Ident(\"range\")"},
            {"Sheets.Copy", "[Skipped(Sheets.copy is not implemented)]"},
            {"Sheets(\"S\").PrintOut", "[Skipped(printout is refused)]"},
            {"Sheets(\"S\").Protect Password:=\"p\", UserInterfaceOnly:=True",
             "[SheetProtect(Str(\"S\"), Bool(true), protect)]"},
            {"Sheets(\"S\").Unprotect \"p\"", "[SheetProtect(Str(\"S\"), -, unprotect)]"},
            {"Sheets(\"S\").Paste", "[Chain(Str(\"S\").paste)]"},
            {"Sheets(\"S\").Paste Destination:=Range(\"a1\")", "[Chain(Str(\"S\").paste(destination:=Call(range, Str(\"a1\"))))]"},
            {"ActiveSheet.Range(\"A1\").Select", "[Chain(ActiveSheet.range(Str(\"A1\")).select)]"},
            {"Application.Calculation = xlCalculationManual", "[SetCalculation(manual)]"},
            {"Application.Calculation = xlCalculationSemiautomatic", "[SetCalculation(auto)]"},
            {"Application.Calculation = 1", "[ApplicationSetting(calculation, Int(1))]"},
            {"Application.ScreenUpdating = False", "[ApplicationSetting(screenupdating, Bool(false))]"},
            {"Application.Run \"x\"", "[MethodCall(application, run, Str(\"x\"))]"},
            // Application.Max returns a worksheet error; WorksheetFunction.Max raises it.
            {"Application.Max(1, 2)", "[Assign(_, Call(application.max, Int(1), Int(2)))]"},
            {"Application.Goto Reference:=Range(\"B2\"), Scroll:=True", "[MethodCall(application, goto, Call(range, Str(\"B2\")))]"},
            {"Application.WorksheetFunction.Max(a, b)", "[Assign(_, Call(wsf_max, Var(a), Var(b)))]"},
            {"WorksheetFunction.Max(a, b)", "[Assign(_, Call(wsf_max, Var(a), Var(b)))]"},
            {"Rows(3).Delete", "[Chain(ActiveSheet.rows(Int(3)).delete)]"},
            {"Columns(2).Insert Shift:=xlToRight : x = 1",
             "[Chain(ActiveSheet.columns(Int(2)).insert(shift:=Var(xltoright))); Assign(x, Int(1))]"},
            {"Rows(2).Hidden = True", "[Chain(ActiveSheet.rows(Int(2)).hidden = Bool(true))]"},
        },
        body);
    // The same objects read as values. Known properties become calls of internal functions, such
    // as __workbook_name or __worksheet_visible, with the key as argument. An unknown member is
    // not refused here: Sheets("S").Foo and Workbooks(1).Foo become Chains from the sheet or
    // workbook, so whether the member exists is settled after parsing.
    run({
            {"Sheets(\"S\").Range(\"a1\")", "SheetRangeValue(Str(\"S\"), A1)"},
            {"ActiveSheet.Cells(2, 3).Value", "SheetCellValue(ActiveSheet, Int(2), Int(3))"},
            {"Sheets(\"S\").Range(\"A1\").Offset(1, 0)", "Chain(Str(\"S\").range(Str(\"A1\")).offset(Int(1), Int(0)))"},
            {"Sheets(\"S\").Foo", "Chain(Str(\"S\").foo)"},
            {"Workbooks(1).Name", "Call(__workbook_name, Int(1))"},
            {"Workbooks(1).Foo", "Chain(Call(__workbook, Int(1)).foo)"},
            {"Workbooks(1).Worksheets.Count", "Chain(Call(__workbook, Int(1)).worksheets.count)"},
            {"Sheets(1).Visible", "Call(__worksheet_visible, Int(1))"},
            {"ws.Cells(1, 2)", "SheetCellValue(SheetVar(ws), Int(1), Int(2))"},
            {"WorksheetFunction.Sum(1, 2)", "Call(wsf_sum, Int(1), Int(2))"},
            {"Application.WorksheetFunction.Sum(1, 2)", "Call(wsf_sum, Int(1), Int(2))"},
            {"Application.Max(1, 2)", "Call(application.max, Int(1), Int(2))"},
            {"Application.ScreenUpdating", "Call(__application, Str(\"screenupdating\"))"},
        },
        expr);
}

// The right side of Set and the subject of With are parsed as objects and not as values, so
// Range("A1") gives RangeAddress here and a call or a RangeValue elsewhere. The number of
// arguments picks the node for a name: coll(3) is an Item, arr(1, 2) is Indexed. One member after
// a name is a Member, and two make a Chain.
TEST(VbaObjectModel, ObjectExpressionsAndWith) {
    // Inside With, a line that starts with a dot has no receiver of its own, shown as a dash:
    // .Remove 2 is CollectionRemove(-, Int(2)). In .Add "k", 1 the first argument is the item and
    // the second the key, as outside With. A literal sheet name gives WithSheet with the name in
    // lower case, while a position or a variable gives a With on an Object.
    run({
            {"Set c = New Collection", "[SetObject(c, NewCollection)]"},
            {"Set d = New Scripting.Dictionary", "[SetObject(d, NewDictionary)]"},
            {"Set d = New Dictionary", "[SetObject(d, NewClass(dictionary))]"},
            {"Set r = Range(\"A1:B2\").SpecialCells(xlCellTypeConstants, 2).Areas(1)",
             "[SetObject(r, Areas(SpecialCells(RangeAddress(A1:B2), Var(xlcelltypeconstants), Int(2)), Int(1)))]"},
            {"Set r = Union(Range(\"A1\"), Range(\"B2\"))",
             "[SetObject(r, Union(RangeAddress(A1), RangeAddress(B2)))]"},
            {"Set r = Union(Range(\"A1\"), CreateObject(\"x\"))",
             "[Skipped('Set r = union ...' targets an unmodeled object expression and was skipped)]"},
            {"Set ws = Worksheets(\"S\")", "[SetObject(ws, Method(thisworkbook, worksheets, Str(\"S\")))]"},
            {"Set ws = Worksheets(n)", "[SetObject(ws, Method(thisworkbook, worksheets, Var(n)))]"},
            {"Set ws = ThisWorkbook.Worksheets(n)", "[SetObject(ws, Method(thisworkbook, worksheets, Var(n)))]"},
            {"Set x = coll(3)", "[SetObject(x, Item(coll, Int(3)))]"},
            {"Set x = arr(1, 2)", "[SetObject(x, Indexed(arr, Int(1), Int(2)))]"},
            {"Set x = d.Item(\"k\")", "[SetObject(x, Item(d, Str(\"k\")))]"},
            {"Set x = obj.Child", "[SetObject(x, Member(obj, child))]"},
            {"Set x = obj.Child.Grand", "[SetObject(x, Chain(SheetVar(obj).child.grand))]"},
            {"Set d = CreateObject(\"Scripting.Dictionary\")",
             "[Skipped('Set d = createobject ...' targets an unmodeled object expression and was skipped)]"},
            {"With Cells(2, 3)\n.Value = 5\nEnd With", "[With(Cells(Int(2), Int(3)), [WithAssign(Path(value), Int(5))])]"},
            {"With Range(\"A1\")\nEnd With", "[With(Object(RangeAddress(A1)), [])]"},
            {"With ws\nEnd With", "[With(Name(ws), [])]"},
            {"With Sheets(\"Data\")\nEnd With", "[WithSheet(data, [])]"},
            // A position, or any key other than a name written as it is, is the sheet object it names.
            {"With Worksheets(1)\nEnd With", "[With(Object(Method(thisworkbook, worksheets, Int(1))), [])]"},
            {"With Sheets(s)\nEnd With", "[With(Object(Method(thisworkbook, sheets, Var(s))), [])]"},
            // One member of a name is an object subject; nothing after the colon is dropped.
            {"With obj.Child: .x = 1\nEnd With", "[With(Object(Member(obj, child)), [WithAssign(Path(x), Int(1))])]"},
            {"With ws.Range(\"A1\")\nEnd With", "[With(Object(Method(ws, range, Str(\"A1\"))), [])]"},
            {"With Application.WorksheetFunction\nEnd With", "[With(Unmodelled, [])]"},
            // Range(...) with other members, or two cells, is walked as a chain.
            {"With Range(\"A1\").Font\nEnd With", "[With(Object(Chain(ActiveSheet.range(Str(\"A1\")).font)), [])]"},
            {"Set r = Range(Cells(1, 1), \"B2\").Resize(3)",
             "[SetObject(r, Chain(ActiveSheet.range(CellsValue(Int(1), Int(1)), Str(\"B2\")).resize(Int(3))))]"},
            {"With ws\n.Font.Bold = True\n.Cells(1, 2) = 3\n.Range(\"b1\").Value = 4\nEnd With",
             "[With(Name(ws), [WithAssign(Path(font.bold), Bool(true)); WithAssign(Cells(Int(1), Int(2), ), Int(3)); "
             "WithAssign(Range(b1, value), Int(4))])]"},
            {"With ws\n.Value\n.Cells(1, 1)\nEnd With",
             "[With(Name(ws), [MethodCall(-, value); "
             "Skipped(With-block '.cells' read without assignment has no effect)])]"},
            {"With c\n.Add \"k\", 1\n.Remove 2\n.Item(1) = 5\n.Sort Key1:=x\nEnd With",
             "[With(Name(c), [CollectionAdd(-, Str(\"k\"), Int(1), -, -); CollectionRemove(-, Int(2)); "
             "MemberCallAssign(-, item, Int(1) = Int(5)); Chain(With.sort(key1:=Var(x)))])]"},
            {"With c\n.Add \"k\", 1\n.Remove 2\n.Item(1) = 5\n. 5\nEnd With",
             "[With(Name(c), [CollectionAdd(-, Str(\"k\"), Int(1), -, -); CollectionRemove(-, Int(2)); "
             "MemberCallAssign(-, item, Int(1) = Int(5)); "
             "Skipped(With-block dotted statement is not recognized and was skipped)])]"},
        },
        body);
}

// These statements have fixed argument slots, filled by position or by name. CollectionAdd lists
// receiver, item, key, before and after, so c.Add x, , 1 leaves the key as a dash and puts 1 in
// before. The mark named appears where the item itself is given by name, and not for c.Add x,
// Before:=1.
TEST(VbaObjectModel, CollectionsErrorsMsgBox) {
    // Slot rules at the edges: five arguments are one too many for Add's four slots, and an item
    // is required. In c.Add Key:="k", x the x stands second, which is the key's place, already
    // filled by name, hence the duplicate error. ErrRaise has five slots and just the number is
    // required. MsgBox without Call takes a parenthesis as part of the prompt, so a comma inside
    // it is refused.
    run({
            {"c.Add x", "[CollectionAdd(c, Var(x), -, -, -)]"},
            {"c.Add x, \"k\"", "[CollectionAdd(c, Var(x), Str(\"k\"), -, -)]"},
            {"c.Add x, , 1", "[CollectionAdd(c, Var(x), -, Int(1), -)]"},
            {"c.Add Item:=x, After:=2", "[CollectionAdd(c, Var(x), -, -, Int(2), named)]"},
            {"d.Add Key:=\"k\", Item:=5", "[CollectionAdd(d, Int(5), Str(\"k\"), -, -, named)]"},
            {"c.Add x, Before:=1", "[CollectionAdd(c, Var(x), -, Int(1), -)]"},
            {"c.Add (x)", "[CollectionAdd(c, Var(x), -, -, -)]"},
            {"Call c.Add(x, \"k\")", "[CollectionAdd(c, Var(x), Str(\"k\"), -, -)]"},
            {"c.Add x, \"k\", 1, 2, 3", "ERR: Collection.Add: too many arguments"},
            {"c.Add Key:=\"k\"", "ERR: Collection.Add requires an item"},
            {"c.Add Foo:=1", "ERR: Collection.Add: unknown argument 'foo'"},
            {"c.Add Key:=\"k\", x", "ERR: Collection.Add: duplicate argument"},
            {"c.Remove 2\nc.Remove (2)\nc.Remove Index:=2",
             "[CollectionRemove(c, Int(2)); CollectionRemove(c, Int(2)); CollectionRemove(c, Int(2))]"},
            {"Err.Raise 513, \"S\", \"D\"", "[ErrRaise(Int(513), Str(\"S\"), Str(\"D\"), -, -)]"},
            {"Err.Raise 5, , \"D\"", "[ErrRaise(Int(5), -, Str(\"D\"), -, -)]"},
            {"Err.Raise Number:=5", "[ErrRaise(Int(5), -, -, -, -)]"},
            {"Err.Raise Description:=\"D\", Number:=5", "[ErrRaise(Int(5), -, Str(\"D\"), -, -)]"},
            {"Err.Raise Source:=\"S\"", "ERR: Argument not optional: Err.Raise"},
            {"Err.Clear", "[ErrClear]"},
            {"On Error Resume Next\nOn Error GoTo 0\nOn Error GoTo Handler\nOn Error GoTo 100",
             "[OnError(resume next); OnError(goto 0); OnErrorGoTo(handler); OnError(goto 0)]"},
            {"On Error Resume", "ERR: expected 'next', got Newline"},
            {"On Error x", "ERR: unexpected On Error action: Ident(\"x\")"},
            {"On Error GoTo -1", "ERR: expected newline, got Int(1)"},
            {"MsgBox \"x\", vbInformation, \"T\"", "[MsgBox(Str(\"x\"))]"},
            {"MsgBox \"a\" & b", "[MsgBox(Concat(Str(\"a\"), Var(b)))]"},
            {"MsgBox \"x\", , \"T\"", "[MsgBox(Str(\"x\"))]"},
            {"MsgBox(\"x\", vbOKOnly)", "ERR: expected RParen, got Comma"},
        },
        body);
}

// Without declarations the parser can't tell an array, a function and a collection apart, so c(1)
// at the head of a Chain is written as a call of c. The short form ArrayItemFieldAssign covers one
// index list and one member, as in items(i).Qty = 5; a second index or member turns the statement
// into a Chain. A Set through a Chain is marked by Set before the value, which tells storing an
// object from storing its value.
TEST(VbaObjectModel, ObjectsReachedByIndexAndCallMakeChains) {
    // (args) after an object is its default member; a member after an
    // element, item or call (a(i).m.n, d(k)(j), F().Offset(1, 0)) walks a
    // chain from the object it gives. a(i).m = v alone stays its own kind.
    run({
            {"Range(\"A1:A3\")(2) = 5", "[Chain(ActiveSheet.range(Str(\"A1:A3\"))(Int(2)) = Int(5))]"},
            {"r.Resize(2)(3) = 5", "[Chain(SheetVar(r).resize(Int(2))(Int(3)) = Int(5))]"},
            {"d(\"a\")(\"b\") = 5", "[Chain(Call(d, Str(\"a\"))(Str(\"b\")) = Int(5))]"},
            {"c(1).Offset(1, 0).Value = 5", "[Chain(Call(c, Int(1)).offset(Int(1), Int(0)).value = Int(5))]"},
            {"c(1).ClearContents", "[Chain(Call(c, Int(1)).clearcontents)]"},
            {"d(\"k\").Add \"x\", 1", "[Chain(Call(d, Str(\"k\")).add(Str(\"x\"), Int(1)))]"},
            {"items(i).Qty = 5", "[ArrayItemFieldAssign(items, Var(i), qty, Int(5))]"},
            {"LastCell().Value = 0", "[ArrayItemFieldAssign(lastcell, value, Int(0))]"},
            {"h.Items(2).Qty = 5", "[Chain(SheetVar(h).items(Int(2)).qty = Int(5))]"},
            {".Items(2)(1) = 5", "[Chain(With.items(Int(2))(Int(1)) = Int(5))]"},
            {"Set d(\"a\")(\"b\") = o", "[Chain(Call(d, Str(\"a\"))(Str(\"b\")) = Set Name(o))]"},
            {"Set items(1).Cell = Range(\"A1\")", "[Chain(Call(items, Int(1)).cell = Set RangeAddress(A1))]"},
            {"Set x = c(1).Offset(1, 0)", "[SetObject(x, Chain(Call(c, Int(1)).offset(Int(1), Int(0))))]"},
            {"Set x = Range(\"A1:A3\")(2)", "[SetObject(x, Chain(ActiveSheet.range(Str(\"A1:A3\"))(Int(2))))]"},
        },
        body);
    // Reads have one more short form than writes: d("a")("b") is an Index over a call, and
    // c(1).Value is a CallMember. A further step switches to a Chain, so d("a")("b").Count has
    // both argument lists inside the walk.
    run({
            {"Range(\"A1:B2\")(3)", "Chain(ActiveSheet.range(Str(\"A1:B2\"))(Int(3)))"},
            {"d(\"a\")(\"b\")", "Index(Call(d, Str(\"a\")), Str(\"b\"))"},
            {"d(\"a\")(\"b\").Count", "Chain(Call(d, Str(\"a\"))(Str(\"b\")).count)"},
            {"c(1).Offset(1, 0).Value", "Chain(Call(c, Int(1)).offset(Int(1), Int(0)).value)"},
            {"c(1).Value", "CallMember(c, Int(1)).value"},
            {"c.Item(1).Value", "Chain(SheetVar(c).item(Int(1)).value)"},
            {"h.Cells(2).Value", "Chain(SheetVar(h).cells(Int(2)).value)"},
            {"r.Resize(2)(3)", "Chain(SheetVar(r).resize(Int(2))(Int(3)))"},
        },
        expr);
}

// The library in front of a name adds nothing (VBA.Left is Left, Excel.Application
// is Application, Application.ActiveSheet is ActiveSheet, as is .ActiveSheet
// inside With Application); after another object's dot it stays. The editor's
// Attribute lines inside a procedure are no statements.
TEST(VbaObjectModel, LibraryQualifiersAndAttributeLinesAddNothing) {
    // Each pair holds a source with the qualifier and the source it must equal. No dump is written
    // out, so a change to the dump format leaves this table alone. In the With Application pair
    // the dotted ActiveSheet and Range lose their dot, but .ScreenUpdating keeps it, because that
    // one belongs to Application itself.
    const std::pair<std::string, std::string> same[] = {
        {"x = VBA.Left(s, 1) & VBA.Strings.Len(s)", "x = Left(s, 1) & Len(s)"},
        {"VBA.Shell \"x\"", "Shell \"x\""},
        {"Dim c As VBA.Collection", "Dim c As Collection"},
        {"x = Application.ActiveSheet.Range(\"A1\").Value", "x = ActiveSheet.Range(\"A1\").Value"},
        {"Application.Worksheets(1).Cells(1, 2) = 3", "Worksheets(1).Cells(1, 2) = 3"},
        {"Set ws = Excel.Application.ActiveWorkbook.Worksheets(\"S\")", "Set ws = ActiveWorkbook.Worksheets(\"S\")"},
        {"With Application.ActiveSheet\n.Range(\"A1\").Value = 1\nEnd With", "With ActiveSheet\n.Range(\"A1\").Value = 1\nEnd With"},
        {"Excel.Application.ScreenUpdating = False", "Application.ScreenUpdating = False"},
        {"With Application\n.ActiveSheet.Cells(1, 1) = .Range(\"B1\").Value\n.ScreenUpdating = False\nEnd With",
         "With Application\nActiveSheet.Cells(1, 1) = Range(\"B1\").Value\n.ScreenUpdating = False\nEnd With"},
        {"Attribute T.VB_Description = \"d\"\nAttribute T.VB_ProcData.VB_Invoke_Func = \"U\\n14\"\nx = 1", "x = 1"},
    };
    for (const auto& [written, alone] : same) EXPECT_EQ(body(written), body(alone)) << written;
    // The limits of the rule. In o.VBA.Left the name comes after another object's dot, so it is an
    // ordinary member and stays in the path. The word attribute followed by an equals sign is a
    // variable, so dropping lines by their first word alone would lose this assignment.
    run({
            {"x = o.VBA.Left", "[Assign(x, FieldChain(o.vba.left))]"},
            {"x = Workbooks.Count", "[Assign(x, Call(__workbooks_count))]"},
            {"attribute = 1", "[Assign(attribute, Int(1))]"},
        },
        body);
}
