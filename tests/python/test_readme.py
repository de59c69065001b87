"""The README stays true, and so does the page of detailed rules it links.

Every ```python block of README.md and docs/rules.md runs alone: in a fresh
namespace and an empty temporary directory of its own, so that each one can
be pasted on its own and runs as written. A traceback points at the file's
own lines.

The README's list of what the system does not do, and the rules behind it,
are tried too: each row below names the words the README or docs/rules.md
uses and shows the refusal in the code, so a refusal that goes away (or a
line that goes) fails here until the text says what is true."""
import copy
import datetime
import inspect
import os
import pickle
import math
import pathlib
import re
import zipfile

import openpyxl
import pytest

import verdamo
from verdamo import ExcelError, Vm

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
RULES = ROOT / "docs" / "rules.md"
README_TEXT = README.read_text(encoding="utf-8")
RULES_TEXT = RULES.read_text(encoding="utf-8")
TEXT = README_TEXT + "\n" + RULES_TEXT


def python_blocks():
    """(file, first line number, source) of each ```python block."""
    return [(path, text.count("\n", 0, m.start(1)) + 1, m.group(1))
            for path, text in ((README, README_TEXT), (RULES, RULES_TEXT))
            for m in re.finditer(r"^```python\n(.*?)^```$", text, re.M | re.S)]


BLOCKS = python_blocks()


def test_readme_has_python_examples():
    assert any(path == README for path, _, _ in BLOCKS), "README.md has no ```python block"


@pytest.mark.parametrize("path, line, source", BLOCKS,
                         ids=[f"{path.relative_to(ROOT)} line {line}" for path, line, _ in BLOCKS])
def test_example_runs_as_written(path, line, source, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # Padding keeps the file's line numbers in tracebacks.
    code = compile("\n" * (line - 1) + source, str(path), "exec")
    exec(code, {"__name__": "__main__"})


def test_the_readme_links_the_rules():
    assert "(docs/rules.md)" in README_TEXT and "(../README.md)" in RULES_TEXT


def in_readme(words):
    """The words are in the README or in docs/rules.md."""
    assert words in TEXT, f"neither the README nor docs/rules.md says {words!r}: drop this row or mend the text"


def run(body, head=""):
    vm = Vm()
    vm.run(f"{head}\nSub M()\n{body}\nEnd Sub\n", "M")
    return vm


# (words in the README, the macro's body, the exception, a part of its text)
MACRO_REFUSALS = [
    ("DateSerial", 'Range("A1").Value = DateSerial(2024, 1, 2)', RuntimeError, "DateSerial is not supported"),
    ("DateAdd", 'Range("A1").Value = DateAdd("d", 1, Date)', RuntimeError, "DateAdd is not supported"),
    ("CDate", 'Range("A1").Value = CDate("2024-01-02")', RuntimeError, "CDate is not supported"),
    ("Year", 'Range("A1").Value = Year(Date)', RuntimeError, "Year is not supported"),
    ("CVErr", 'Range("A1").Value = CVErr(2042)', RuntimeError, "CVErr is not supported"),
    ("IsDate", 'Range("A1").Value = IsDate(1)', RuntimeError, "IsDate is not supported"),
    ("Exp", 'Range("A1").Value = Exp(1)', RuntimeError, "Exp is not supported"),
    ("InStrRev", 'Range("A1").Value = InStrRev("aba", "a")', RuntimeError, "InStrRev is not supported"),
    ("InputBox", 'Range("A1").Value = InputBox("?")', RuntimeError, "InputBox is not supported"),
    ("`MsgBox(...)` as a function", 'Range("A1").Value = MsgBox("?")', RuntimeError,
     "MsgBox(...) as a function is not supported"),
    ("VLookup", 'Range("A1").Value = WorksheetFunction.VLookup(1, Range("B1:C2"), 2, False)', RuntimeError,
     "WorksheetFunction.vlookup is not implemented"),
    ("Reading `.FormulaR1C1`", 'Range("A1").Value = 1\nRange("A2").Value = Range("A1").FormulaR1C1',
     RuntimeError, "not implemented"),
    ("`.HasFormula`", 'Range("A2").Value = Range("A1").HasFormula', RuntimeError, "not implemented"),
    ("`ActiveCell`", "On Error Resume Next\nActiveCell.Value = 1", RuntimeError, "ActiveCell is not supported"),
    ("`Selection`", 'Range("A1").Select\nSelection.Value = 1', RuntimeError, "Selection is not supported"),
    ("`ActiveWindow`", "x = ActiveWindow.Zoom", RuntimeError, "ActiveWindow is not supported"),
    ("several areas", 'On Error Resume Next\nx = Range("A1,B2").Value', RuntimeError,
     "multi-area range has no single .Value"),
    ("`Optional`", "End Sub\nSub P(Optional x)", SyntaxError, "'Optional' is not supported"),
    ("`ParamArray`", "End Sub\nSub P(ParamArray x())", SyntaxError, "'ParamArray' is not supported"),
    ("`Enum`", "End Sub\nEnum E\nA\nEnd Enum\nSub P()", SyntaxError, "Enum 'e' is not supported"),
    ("\"Named argument not found: text\"", 'x = Left(Text:="a", Length:=1)', RuntimeError,
     "Named argument not found: text"),
    ("`Area(h:=3, w:=4)`", "x = Area(h:=3)\nEnd Sub\nFunction Area(w, h)\nEnd Function\nSub P()", RuntimeError,
     "Argument not optional: area"),
    ("`Resume` to a line", "On Error GoTo 0\nResume 10", SyntaxError, "Resume to a line number"),
    ("`Like`", 'Range("A1").Value = "ab" Like "a*"', RuntimeError, "The Like operator is not supported"),
    ("`New` inside an expression", 'Set d = New Scripting.Dictionary\nd.Add "k", New Collection', RuntimeError,
     "New collection inside an expression is not supported"),
    ("`Names.Add`", 'Names.Add "Rate", "=0.25"', RuntimeError, "Names.Add is not supported"),
    ("`Application.Path`", "x = Application.Path", RuntimeError, "Application.path is not supported"),
    ("`Evaluate` alone", 'x = Evaluate("1+1")', RuntimeError, "Evaluate is not supported: call the function"),
    ("leaving a required one empty", 'x = Mid("abc", , 2)', RuntimeError, "Argument not optional: mid"),
    ("a fourth argument other than `vbFirstJan1`", 'x = Format(Date, "ww", vbMonday, vbFirstFourDays)',
     RuntimeError, "Format's firstweekofyear vbFirstFourDays is not supported"),
    ("between two Range objects it fails", 'Set r = Range("A1")\nx = r Is r', RuntimeError,
     "Is between two Range objects is not supported"),
    ("`Eqv`", 'Range("A1").Value = True Eqv True', SyntaxError, "expected newline"),
    ("`Imp`", 'Range("A1").Value = True Imp True', SyntaxError, "expected newline"),
    # Constructs the subset refuses, each named.
    ("Square-bracket evaluation", "x = [SUM(A1:A3)]", SyntaxError, "Square-bracket evaluation"),
    ("`For Each` over an array", "a = Array(1)\nFor Each x In a\nNext", RuntimeError, "For Each over an array"),
    ("over the value a function gives fails", "For Each x In F()\nNext\nEnd Sub\nFunction F()\nEnd Function\nSub Q()",
     RuntimeError, "For Each over the value of F() is not supported"),
    ("a source it lacks (`ws.ListObjects`)", "For Each o In ActiveSheet.ListObjects\nNext", RuntimeError,
     "Worksheet property/method 'listobjects' is not implemented"),
    ("another property given arguments (`r.Text(1)`)", 'Set r = Range("A1")\nx = r.Text(1)', RuntimeError,
     "Range property 'text' with arguments (1) is not supported"),
    ("`VBA.Shell` is refused as `Shell` is", 'VBA.Shell "ls"', RuntimeError, "SECURITY: blocked external VBA effect"),
    ("another member of `Workbooks` (`Workbooks.Add`)", "Set wb = Workbooks.Add", RuntimeError,
     "Workbooks.add is not implemented"),
    ("`d.Keys` and `d.Items` as arrays", "Set d = New Scripting.Dictionary\nk = d.Keys", RuntimeError,
     "Dictionary.Keys as an array"),
    ("assigning a Collection's item", "Set c = New Collection\nc.Add 1\nc(1) = 2", RuntimeError,
     "Assigning an item by key or index of a Collection"),
    ("`Set a(1) = obj` on an array of Variants", "Dim a(3)\nSet a(1) = New Collection", RuntimeError,
     "Set of an element of an array of values ('a') is not supported: declare it with an object type"),
    ("on an array of a value type (`As Long`, `As String`)", "Dim a(3) As Long\nSet a(1) = New Collection",
     RuntimeError, "Set of an element of an array of Long ('a') needs an object type (VBA: Object required)"),
    ("`a(i).pos.x = v` fails", "Dim a(2) As T\na(1).pos.x = 5", RuntimeError,
     "'a(...).pos.x' on an element of an array of records is not supported"),
    ("does not define fails naming it", 'Range("A1").MergeArea.Value = 1', RuntimeError,
     "Range property/method 'mergearea' is not implemented"),
    ("reading a formatting member", 'x = Range("A1").Font.Bold', RuntimeError, "is not supported"),
    ("`With Application.WorksheetFunction`", "With Application.WorksheetFunction\nEnd With", RuntimeError,
     "is not supported"),
    ("`.Insert`", 'Range("A1").Value = "ab"\nRange("A1").Characters(1, 1).Insert "x"', RuntimeError,
     "Characters.Insert is not supported"),
    ("of a number, fail", 'Range("A1").Value = 5\nRange("A1").Characters(1, 1).Text = "x"', RuntimeError,
     "Characters of a cell that holds no text"),
    ("a misspelt Sub", "Fil 1", RuntimeError, "Sub/Function 'fil' not found"),
    ('`Columns(2).NumberFormat = "0%"`', 'Columns(2).NumberFormat = "0%"', RuntimeError,
     "Range.NumberFormat of whole columns or rows is not supported"),
    ("(`LookIn:=xlComments`)", 'Set c = Cells.Find("a", LookIn:=xlComments)', RuntimeError,
     "Range.Find LookIn:=xlComments is not supported"),
    ("(`SearchFormat:=True`)", 'Set c = Cells.Find("a", SearchFormat:=True)', RuntimeError,
     "Range.Find SearchFormat:=True is not supported"),
    ("a range of several areas", 'Set c = Union(Range("A1"), Range("C3")).Find("a")', RuntimeError,
     "Range.Find on a range of several areas is not supported"),
    ("for an empty What", 'Set c = Cells.Find("")', RuntimeError, "Range.Find with an empty What is not supported"),
    ("repeat a `Find` run before them", "Set c = Cells.FindNext()", RuntimeError,
     "Range.FindNext without a Find before it is not supported"),
    ("Shell", 'Shell "ls"', RuntimeError, "SECURITY: blocked external VBA effect"),
    ("`CreateObject`", 'Dim d\nSet d = CreateObject("Scripting.Dictionary")', RuntimeError, "SECURITY:"),
    ("`Workbooks.Open`", 'Workbooks.Open "x.xlsx"', RuntimeError, "SECURITY:"),
    ("`Application.Run`", 'Application.Run "M"', RuntimeError, "SECURITY:"),
]


@pytest.mark.parametrize("words, body, error, message", MACRO_REFUSALS, ids=[r[0] for r in MACRO_REFUSALS])
def test_macro_refusals_the_readme_lists(words, body, error, message):
    in_readme(words)
    with pytest.raises(error, match=re.escape(message)):
        run(body)
    if error is RuntimeError and message.startswith("SECURITY"):
        with pytest.raises(RuntimeError, match="SECURITY:"):  # and On Error does not take it
            run("On Error Resume Next\n" + body)


def test_where_a_module_stops_as_the_readme_says():
    # What VBA does not compile stops every Sub of the module, the one asked
    # for included, before anything runs.
    in_readme("one that VBA would not compile runs none of its Subs")
    fine = 'Sub M()\nRange("A1").Value = 1\nEnd Sub\n'
    for other, message in [
        ("Dim m(1 To 2, 1 To 3) As Long\nReDim Preserve m(1 To 2, 1 To 4)", "Array already dimensioned: 'm'"),
        ("Call Fil(1)", "Sub/Function 'fil' not found"),
        ("Dim x\nx = Nosuch(1)", "Unknown VBA function: 'nosuch'"),
        ("Dim x\nx = xlNoSuchConstant", "Variable not defined: 'xlnosuchconstant'"),
        ("Dim s As String\nSet s = Nothing", "Object required"),
        ("Dim v\nv = 1\nM2 v\nEnd Sub\nSub M2(n As Long)", "ByRef argument type mismatch"),
        ("End Sub\nSub M()", "Ambiguous name detected: 'M'"),
    ]:
        vm = Vm()
        with pytest.raises(RuntimeError, match="^" + re.escape(message)):
            vm.run("Option Explicit\n" + fine + f"Sub Other()\n{other}\nEnd Sub\n", "M")
        assert vm.get_cell(1, 1) is None, other
    # What the subset does not carry fails only where a run reaches it.
    in_readme("Everything else the subset does not carry fails only where a run reaches it")
    in_readme("VLookup and the rest fail where a run reaches them")
    in_readme("with `Option Explicit` too")
    for other, message in [
        ('Dim x\nx = WorksheetFunction.VLookup(1, Range("B1:C2"), 2, False)',
         "WorksheetFunction.vlookup is not implemented"),
        ("Dim x\nx = DateSerial(2024, 1, 2)", "DateSerial is not supported"),
        ("Dim x\nx = vbKeyReturn", "vbKeyReturn is not supported"),
        ('Range("A1").MergeArea.Value = 1', "Range property/method 'mergearea' is not implemented"),
    ]:
        module = "Option Explicit\n" + fine + f"Sub Other()\nOn Error Resume Next\n{other}\nEnd Sub\n"
        vm = Vm()
        vm.run(module, "M")
        assert vm.get_cell(1, 1) == 1, other
        with pytest.raises(RuntimeError, match="^" + re.escape(message)):
            vm.run(module, "Other")
    in_readme("Another constant it does not know reads as a name nothing declares")
    with pytest.raises(RuntimeError, match="^Undefined variable: 'xlnosuchconstant'"):
        run('Range("A1").Value = 1\nRange("A2").Value = xlNoSuchConstant')


def test_sheet_forms_the_readme_lists():
    in_readme("written as a literal or any expression (`Worksheets(s)`, `Sheets(i)`, `Worksheets(\"Q\" & n)`)")
    vm = run('Worksheets.Add.Name = "Q1"\ns = "sheet1"\ni = 2\nn = 1\nWorksheets(s).Range("A1").Value = 1\n'
             'Sheets(i).Range("A2").Value = 2\nWorksheets("Q" & n).Range("A1").Value = 3')
    assert vm.get_range("A1:A2", sheet="sheet1") == [[1], [2]] and vm.get_range("A1", sheet="Q1") == [[3]]
    in_readme("and Sheet1 for a new `Vm`'s first sheet")
    vm = run('Worksheets.Add\nSheet1.Range("A1").Value = 1\nWith Sheet1\n.Range("A2").Value = 2\nEnd With\n'
             'Set ws = Sheet1\nws.Range("A3").Value = 3', head="Option Explicit\nDim ws As Worksheet")
    assert vm.get_range("A1:A3", sheet="sheet1") == [[1], [2], [3]]
    in_readme("takes the first code name `SheetN` no sheet holds: the runs that follow name the sheet by it")
    vm = run("Worksheets.Add\nOn Error Resume Next\nSheet2.Range(\"A1\").Value = 1\nRange(\"A1\").Value = Err.Number")
    assert vm.get_cell(1, 1) == 424
    vm.run('Sub M()\nSheet2.Range("A1").Value = 2\nEnd Sub\n', "M")
    assert vm.get_range("A1", sheet="sheet2") == [[2]]
    in_readme("A variable of the name hides a code name")
    assert run("Dim Sheet1\nSheet1 = 4\nRange(\"A1\").Value = Sheet1").get_cell(1, 1) == 4
    in_readme("is VBA's \"Object required\" (`Err.Number` 424), saying to name the sheet as `Worksheets(\"Name\")`")
    with pytest.raises(RuntimeError, match=re.escape('name the sheet as Worksheets("Name")')):
        run('Sheet2.Range("A1").Value = 1')
    assert run('On Error Resume Next\nSheet2.Range("A1").Value = 1\nRange("A1").Value = Err.Number').get_cell(1, 1) == 424


def test_worksheet_functions_inside_with_application_as_the_readme_says():
    in_readme("Inside `With Application` they are called as `.Max(...)` or `.WorksheetFunction.Max(...)`")
    vm = run('Range("F1").Value = 5\nWith Application\nRange("A1").Value = .Max(Range("F1:F3"), 2)\n'
             'Range("A2").Value = .WorksheetFunction.Max(Range("F1:F3"), 9)\nEnd With')
    assert vm.get_range("A1:A2") == [[5], [9]]
    in_readme("`With WorksheetFunction` fails where a run reaches it, saying to write them so")
    with pytest.raises(RuntimeError, match=re.escape("call its functions in full (WorksheetFunction.Max(...))")):
        run('Range("A1").Value = 1\nWith WorksheetFunction\nx = .Max(1, 2)\nEnd With')


def test_macro_forms_the_readme_lists():
    in_readme("`For Each` walks any source the subset reads as an object")
    vm = run('n = 1\nRange("A1:B2").Value = 2\nFor Each c In Range("A" & n)\nt = t + c.Value\nNext\n'
             'For Each r In Range("A1:B2").Rows\nt = t + 10\nNext\nWith Worksheets(1)\nFor Each c In .Range("A1:B1")\n'
             't = t + c.Value\nNext\nEnd With\nSet wb = ThisWorkbook\nFor Each ws In wb.Worksheets\nt = t + 100\nNext\n'
             'Range("C1").Value = t')
    assert vm.get_cell(1, 3) == 126
    in_readme("its `Attribute` lines, those inside procedures too")
    vm = Vm()
    vm.run('Attribute VB_Name = "Module1"\nSub M()\nAttribute M.VB_ProcData.VB_Invoke_Func = "U\\n14"\n'
           'Range("A1").Value = 1\nEnd Sub\n', "M")
    assert vm.get_cell(1, 1) == 1
    in_readme("(`VBA.Left(s, 2)`, `VBA.Strings.Len(s)`) is the name alone")
    assert run('Range("A1").Value = VBA.Left("abc", 2) & VBA.Strings.Len("abc")').get_cell(1, 1) == "ab3"
    in_readme("and so have conditional formats' value types (`xlConditionValueNumber`)")
    assert run("Dim x\nx = xlLandscape & xlConditionValueNumber & xlThemeColorAccent1",
               head="Option Explicit").variables()["x"] == "205"
    in_readme("`r.Value2(2, 1)` and `r.Value(2, 1)` read that element of the range's values")
    vm = run('Range("A1:A2").Value = Array("a", "b")\nRange("A2").Value = "b"\nSet r = Range("A1:A2")\n'
             'Range("B1").Value = r.Value2(2, 1) & r.Value(2, 1)')
    assert vm.get_cell(1, 2) == "bb"
    in_readme("`Application.ActiveSheet.Range(\"A1\")` is `ActiveSheet.Range(\"A1\")`, for reads, writes, `Set` and `With`")
    vm = run('Application.ActiveSheet.Range("A1").Value = 1\nSet ws = Excel.Application.Worksheets(1)\n'
             'With Application.ActiveSheet\n.Range("A2").Value = ws.Range("A1").Value + 1\nEnd With')
    assert vm.get_range("A1:A2") == [[1], [2]]
    in_readme("`Workbooks.Count` is 1, `For Each wb In Workbooks` visits it")
    assert run("For Each wb In Workbooks\nn = n + Workbooks.Count\nNext\nRange(\"A1\").Value = n").get_cell(1, 1) == 1


def test_macro_behaviours_the_readme_lists():
    in_readme("is a constant every procedure of the module reads")
    assert run('Range("A1").Value = K * 2', head="Const K As Long = 2.5").get_cell(1, 1) == 4
    assert run('Const K = 5\nRange("A1").Value = K', head="Const K = 1").get_cell(1, 1) == 5
    in_readme("matched without regard to letter case (`AÑO` is `año`)")
    assert run('Rem note\nDim año\nAÑO = 3: Rem note\nRange("A1").Value = año').get_cell(1, 1) == 3

    in_readme("`ww` (the week of the year, week 1 holding January 1)")
    vm = run('x = Format(#12/31/2000#, "w ww y yyy") & Format(#2/1/2024#, "|w ww", vbMonday)')
    assert vm.variables()["x"] == "1 54 366 00366|4 5"

    in_readme("An optional argument may be left empty between commas")
    assert run('x = Replace("a total", "TOTAL", "sum", , , vbTextCompare)').variables()["x"] == "a sum"

    in_readme("shows its `.Text` by the cell's number format")
    vm = run('Range("A1").Value = #2/1/2024#\nRange("A1").NumberFormat = "dd-mmm-yyyy"\nx = Range("A1").Text')
    assert vm.variables()["x"] == "01-Feb-2024"

    in_readme("(`As Scripting.Dictionary`, `As Excel.Range`, `As VBA.Collection`)")
    vm = run("Set d = Make()\nx = d.Count",
             head="Function Make() As Scripting.Dictionary\nSet Make = New Scripting.Dictionary\nEnd Function")
    assert vm.variables()["x"] == 0

    in_readme("the caller's variable gets the parameter's last value")
    vm = run('Dim a\na = 1\nBoth a, a\nRange("A1").Value = a', head="Sub Both(x, y)\nx = x + 1\ny = y + 10\nEnd Sub")
    assert vm.get_cell(1, 1) == 11

    in_readme("are accepted and do nothing")
    vm = run('Range("A1").Value = 1.5\nRange("A1").Font.Bold = True\nRange("A1").Interior.Color = 255\n'
             "Application.ScreenUpdating = False")
    assert vm.get_cell(1, 1) == 1.5 and vm.get_cell_number_format(1, 1) is None

    in_readme("`NumberFormat` sets the number format of every cell of a range")
    vm = run('Range("A1").Value = 1.5\nRange("A1:A2").NumberFormat = "0.00"\nRange("B1").Value = Range("A1").Text')
    assert vm.get_cell_number_format(2, 1) == "0.00" and vm.get_cell(1, 2) == 1.5

    in_readme("for a read and a write alike")
    vm = run('On Error Resume Next\nWorksheets("Extra").Range("A1").Value = 1\nRange("A1").Value = Err.Number')
    assert "extra" not in vm.sheet_names() and vm.get_cell(1, 1) == 9

    in_readme("`Dim i As Integer: i = 7 / 2` holds 4")
    in_readme("the variable keeping its value")
    vm = run('Dim n As Long, s As String, b As Boolean, i As Integer, v\ni = 7 / 2\nv = 7 / 2\n'
             'Range("A1").Value = n\nRange("A2").Value = "[" & s & "]" & b\nRange("A3").Value = i\n'
             'On Error Resume Next\ni = 40000\nRange("A4").Value = Err.Number & "|" & i\nRange("A5").Value = v')
    assert [vm.get_cell(r, 1) for r in range(1, 6)] == [0, "[]False", 4, "6|4", 3.5]
    in_readme("shows all of that number where VBA shows seven digits")
    vm = run('Dim f As Single\nf = 1.1\nRange("A1").Value = f\nRange("A2").Value = "[" & CStr(f) & "]"')
    assert (vm.get_cell(1, 1), vm.get_cell(2, 1)) == (1.100000023841858, "[1.10000002384186]")
    in_readme("Each call of a procedure has its own variables")
    vm = run('Tick\nTick', head="Sub Tick()\nDim n As Long\nn = n + 1\nCells(n, 1).Value = n\nEnd Sub")
    assert vm.cells() == {(1, 1): 1}
    in_readme("variables declared above the procedures are shared")
    vm = run('Tick\nTick', head="Dim n As Long\nSub Tick()\nn = n + 1\nCells(n, 1).Value = n\nEnd Sub")
    assert vm.cells() == {(1, 1): 1, (2, 1): 2}

    in_readme("New Scripting.Dictionary")
    vm = run('Dim d As New Scripting.Dictionary, c As New Collection\nd.Add "k", 2\nc.Add 3\n'
             'Range("A1").Value = d("k") + c(1)')
    assert vm.get_cell(1, 1) == 5


def test_value_refusals_the_readme_lists():
    vm = Vm()
    in_readme("NaN and infinities raise ValueError")
    for bad in (math.nan, math.inf, -math.inf):
        with pytest.raises(ValueError):
            vm.set_cell(1, 1, bad)
    in_readme("`datetime.date` | refused (TypeError)")
    with pytest.raises(TypeError):
        vm.set_cell(1, 1, datetime.date(2024, 1, 15))
    in_readme("a date before 1900-01-01 and pandas' `NaT` have no serial, so write them as text or `None`")
    with pytest.raises(TypeError, match="write it as text"):
        vm.set_cell(1, 1, datetime.date(1850, 1, 1))
    in_readme("raises TypeError naming its type (`A1: Unsupported cell value type NAType`)")
    with pytest.raises(TypeError, match="^A1: Unsupported cell value type complex$"):
        vm.set_range("A1", [[1j]])
    in_readme("another raises ValueError")
    with pytest.raises(ValueError):
        ExcelError("#FOO")
    in_readme("an int past 64 bits becomes a float")
    vm.set_cell(1, 1, 2**63)
    assert isinstance(vm.get_cell(1, 1), float)


def test_dates_read_as_the_readme_says(tmp_path):
    in_readme("A date cell loaded from a file")
    vm = Vm()
    vm.set_cell_formula(1, 1, "=DATE(2024, 1, 15)")
    vm.set_cell_formula(1, 2, "=A1+1")
    vm.set_cell_formula(1, 3, "=A1+0.5")
    assert vm.get_range("A1:C1") == [[datetime.date(2024, 1, 15), 45307, 45306.5]]
    vm.save_workbook(str(tmp_path / "d.xlsx"))
    vm.set_cell(1, 1, 45306)
    vm.set_number_format("A1", "yyyy-mm-dd")
    vm.save_workbook(str(tmp_path / "v.xlsx"))
    assert verdamo.load_workbook(str(tmp_path / "v.xlsx")).get_cell(1, 1) == 45306
    assert verdamo.load_workbook(str(tmp_path / "d.xlsx")).get_cell(1, 1) == 45306


def test_workbook_functions_read_as_the_readme_says(tmp_path):
    # A cell calling a Function of the workbook's macros keeps the value the
    # file cached until a recalculation, which gives #NAME?.
    in_readme("evaluates to #NAME?, as the application gives with macros disabled")
    wb = openpyxl.Workbook()
    wb.active["A1"] = "=myfunc()"
    plain = tmp_path / "plain.xlsx"
    wb.save(plain)
    src = tmp_path / "udf.xlsx"
    with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(src, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(rb"(<f>myfunc\(\)</f>)(<v\s*/>|<v></v>)?", rb"\1<v>42</v>", data)
            zout.writestr(item, data)
    vm = verdamo.load_workbook(str(src))
    assert vm.get_cell(1, 1) == 42
    vm.recalculate()
    assert vm.get_cell(1, 1) == ExcelError("#NAME?")


def test_formula_limits_the_readme_lists():
    vm = Vm()
    in_readme("Circular references are neither iterated nor reported")
    vm.set_cell_formula(1, 1, "=A2+1")
    vm.set_cell_formula(2, 1, "=A1+1")
    assert vm.recalculate() == []
    in_readme("a workbook by its file name (`[Book2.xlsx]Sheet1!A1`) or to a link the workbook does not have is refused")
    with pytest.raises(ValueError, match="by its file name"):
        vm.set_cell_formula(3, 1, "=[Book2.xlsx]Sheet1!A1")
    with pytest.raises(ValueError, match="does not link"):
        vm.set_cell_formula(3, 1, "=[1]Sheet1!A1")
    in_readme("`=R1C1` set from Python is an unknown name, #NAME?")
    vm.set_cell_formula(3, 1, "=R1C1")
    assert vm.get_cell(3, 1) == ExcelError("#NAME?")
    in_readme("read a text that is no A1 formula as R1C1 from each cell written")
    in_readme("`=sum(a1)` reads back `=SUM(A1)`")
    vm.run('Sub M()\nRange("B3").Formula = "=R1C1"\nRange("C3").Formula = "=sum(a1)"\nEnd Sub\n', "M")
    formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet1"]
    assert (formulas[(3, 2)], formulas[(3, 3)]) == ("=$A$1", "=SUM(A1)")
    in_readme("1,048,576 bytes and 256 levels of nesting")
    with pytest.raises(ValueError, match="maximum is 1048576"):
        vm.set_cell_formula(4, 1, "=" + "1+" * 524288 + "1")
    with pytest.raises(ValueError, match="maximum depth of 256"):
        vm.set_cell_formula(4, 1, "=" + "(" * 257 + "1" + ")" * 257)
    in_readme("at most 1,000,000 cells")
    with pytest.raises(ValueError, match="maximum is 1,000,000"):
        vm.set_cell_formula(4, 1, "=COUNTA(B1:C600000)")
    in_readme("Rows 1 to 1,048,576 and columns 1 to 16,384")
    for row, col in ((0, 1), (1_048_577, 1), (1, 16_385)):
        with pytest.raises(ValueError):
            vm.set_cell(row, col, 1)


def test_history_limits_the_readme_lists():
    in_readme("Undo keeps 128 steps of cell edits")
    vm = Vm()
    for i in range(130):
        vm.set_cell(1, 1, i)
    undone = 0
    while vm.undo():
        undone += 1
    assert undone == 128

    in_readme("number formats set by hand (`set_number_format`, `NumberFormat`), tables, hidden rows and the other "
              "sheet settings are not undone")
    vm = Vm()
    vm.set_cell(1, 1, 1)
    vm.set_number_format("A1", "0.00")
    vm.set_row_hidden(1)
    assert vm.undo() and vm.get_cell(1, 1) is None
    assert vm.get_cell_number_format(1, 1) == "0.00" and vm.hidden_rows() == [1]

    in_readme("A table header cell that undo or redo puts back renames its column as a write does")
    vm = Vm()
    vm.set_range("A1:A2", [["x"], [1]])
    vm.set_cell(1, 1, "y")
    vm.create_table("A1:A2", name="T")
    assert vm.undo() and vm.tables()[0]["columns"][0]["name"] == "x"

    in_readme("An edit of the layout")
    for edit in (lambda vm: vm.insert_rows(1), lambda vm: vm.merge_cells("A1:B1"),
                 lambda vm: vm.move_range("A1", rows=1), lambda vm: vm.set_sheet("New"),
                 lambda vm: vm.rename_sheet("sheet1", "Renamed"),
                 lambda vm: (vm.set_range("A1:B1", [["a", "b"]]), vm.create_table("A1:B2", name="T"),
                             vm.edit_table("T", remove_columns=["b"]))):
        vm = Vm()
        vm.set_cell(1, 1, 1)
        edit(vm)
        assert not vm.can_undo


def test_where_the_readme_says_the_module_goes():
    in_readme("run Python as `.venv/bin/python`")
    in_readme("`.venv/bin/python -m pip install .`")
    makefile = (ROOT / "Makefile").read_text(encoding="utf-8")
    assert "VENV_PY := .venv/bin/python" in makefile
    demo = makefile.split("\ndemo:", 1)[1].split("\n\n", 1)[0]
    assert "$(VENV_PY) -m pip install" in demo
    # The package build shows its compile and takes JOBS as make build does.
    in_readme("`make demo JOBS=2`")
    assert "pip install -v ." in demo and "CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS)" in demo
    assert "-j $(JOBS)" in makefile.split("\nbuild:", 1)[1].split("\n\n", 1)[0]


def test_the_single_test_commands_the_readme_gives():
    suite = re.search(r"build/verdamo_tests --gtest_filter='(\w+)\.\*'", README_TEXT).group(1)
    assert any(f"TEST({suite}," in f.read_text(encoding="utf-8") for f in (ROOT / "tests" / "cpp").glob("*.cpp"))
    one_file = re.search(r"-m pytest -q (tests/python/\S+\.py)", README_TEXT).group(1)
    assert (ROOT / one_file).is_file()


def paragraph(starting):
    start = README_TEXT.index(starting)
    return README_TEXT[start:README_TEXT.index("\n\n", start)]


# What the README says of `sheet=`, held against the methods' signatures.
TAKE_SHEET = ["get_range", "set_range", "iter_rows", "iter_cols", "append_row", "move_range", "sort_range", "max_row",
              "max_column", "calculate_dimension"]
ACTIVE_ONLY = ["get_cell", "set_cell", "set_cell_formula", "set_cell_formula_batch", "cells", "cells_df",
               "get_cell_number_format"]
# "the methods of rows and columns, merges, hidden lines, sizes, tables,
# validations, filters, styles and number formats"
FAMILIES = ["insert_rows", "delete_rows", "insert_cols", "delete_cols", "merge_cells", "unmerge_cells",
            "merged_cells", "hidden_rows", "hidden_columns", "set_row_hidden", "set_column_hidden", "row_height",
            "column_width", "create_table", "edit_table", "tables", "add_data_validation", "remove_data_validation",
            "data_validations", "add_autofilter", "autofilter", "remove_autofilter", "set_equality_filter",
            "set_custom_filter", "set_blank_filter", "clear_filter_column", "set_style", "set_row_style",
            "set_column_style", "copy_style", "set_number_format"]


def test_what_the_readme_says_of_sheet_arguments():
    said = paragraph("`sheet=` reaches a sheet other than the active one")
    takes, active_only = said.split("These work on the active", 1)
    assert "the methods of rows and columns, merges, hidden lines, sizes, tables, validations, filters, styles " \
           "and number formats" in " ".join(takes.split())
    for name in TAKE_SHEET + FAMILIES:
        assert "sheet" in inspect.signature(getattr(Vm, name)).parameters, name
    for name in TAKE_SHEET:
        assert f"`{name}`" in takes, name
    for name in ACTIVE_ONLY:
        assert f"`{name}`" in active_only, name
        assert "sheet" not in inspect.signature(getattr(Vm, name)).parameters, name
    # The active sheet stays; an unknown name raises; set_sheet makes one.
    vm = Vm()
    vm.set_sheet("Data")
    vm.set_range("A1", [[1]], sheet="SHEET1")
    assert vm.active_sheet() == "data" and vm.get_range("A1", sheet="sheet1") == [[1]]
    with pytest.raises(ValueError, match="^Sheet 'Dta' not found$"):
        vm.get_range("A1", sheet="Dta")
    in_readme("`set_sheet` with a name no sheet has creates that sheet")
    vm.set_sheet("Dta")
    assert vm.sheet_names() == ["data", "dta", "sheet1"]


def test_how_macros_reach_run_as_the_readme_says(tmp_path):
    # An .xlsm's own macros are kept and saved back, never run: run takes a
    # module's text.
    in_readme("A macro reaches `run` as\nthe text of its module")
    in_readme("the VBA project an .xlsm holds is kept as it came and saved back with the\nworkbook, never read or run")
    in_readme("The macros an .xlsm holds (its VBA project) are kept as they came and saved back with it")
    plain = tmp_path / "plain.xlsx"
    openpyxl.Workbook().save(plain)
    project = b"\xd0\xcf\x11\xe0" + bytes(range(200))
    book = tmp_path / "book.xlsm"
    with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(book, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "[Content_Types].xml":
                data = data.replace(b"sheet.main+xml", b"sheet.macroEnabled.main+xml").replace(
                    b"</Types>", b'<Override PartName="/xl/vbaProject.bin" '
                    b'ContentType="application/vnd.ms-office.vbaProject"/></Types>')
            if item.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rId99" Type="http://schemas.microsoft.'
                                    b'com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/>'
                                    b"</Relationships>")
            zout.writestr(item, data)
        zout.writestr("xl/vbaProject.bin", project)
    vm = verdamo.load_workbook(str(book))
    with pytest.raises(RuntimeError, match="not found"):
        vm.run("Sub Other()\nEnd Sub\n", "Main")
    vm.run('Sub Main()\nRange("A1").Value = "from the module text"\nEnd Sub\n', "Main")
    vm.save_workbook(str(tmp_path / "out.xlsm"))
    with zipfile.ZipFile(tmp_path / "out.xlsm") as z:
        assert z.read("xl/vbaProject.bin") == project
    assert verdamo.load_workbook(str(tmp_path / "out.xlsm")).get_cell(1, 1) == "from the module text"


def test_copies_and_links_as_the_readme_says(tmp_path):
    in_readme("an `ExcelError` pickles and copies by value")
    error = ExcelError("#DIV/0!")
    assert pickle.loads(pickle.dumps({(1, 1): error})) == {(1, 1): error} and copy.deepcopy(error) == error
    in_readme("`copy`, `deepcopy` and `pickle` refuse it naming `fork()`")
    for copier in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match=re.escape("vm.fork() gives an independent copy")):
            copier(Vm())
    in_readme("naming the link it met: `os.path.realpath` of the target's folder gives a path it takes")
    (tmp_path / "real").mkdir()
    os.symlink(tmp_path / "real", tmp_path / "link")
    with pytest.raises(OSError, match=re.escape(f"{tmp_path / 'link'} is a symbolic link")):
        Vm().save_workbook(str(tmp_path / "link" / "a.xlsx"))
    Vm().save_workbook(os.path.join(os.path.realpath(tmp_path / "link"), "a.xlsx"))
    assert os.listdir(tmp_path / "real") == ["a.xlsx"]


def test_formula_and_format_entry_as_the_rules_say(tmp_path):
    vm = Vm()
    in_readme("`=SUM(A1;A2)` is refused saying so")
    with pytest.raises(ValueError, match="arguments are separated by ','$"):
        vm.set_cell_formula(1, 1, "=SUM(A1;A2)")
    in_readme('`set_cell_formula(1, 1, " =sum(a1)")` and a macro\'s `.Formula = " =SUM(A1)"` enter `=SUM(A1)`')
    vm.set_cell_formula(1, 1, " =sum(a1)")
    vm.run('Sub M()\nRange("A2").Formula = " =SUM(A1)"\nRange("A3").Value = " =SUM(A1)"\nEnd Sub\n', "M")
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"] == {(1, 1): "=SUM(A1)", (2, 1): "=SUM(A1)"}
    assert vm.get_cell(3, 1) == " =SUM(A1)"
    in_readme("`number format '[Red' is not valid: '[' has no closing ']'`")
    with pytest.raises(ValueError, match=re.escape("number format '[Red' is not valid: '[' has no closing ']'")):
        vm.set_number_format("A1", "[Red")
    in_readme("a date is refused, saying to write its serial number as a number or the date as a text")
    with verdamo.create_stream(str(tmp_path / "s.xlsx")) as w:
        with pytest.raises(TypeError, match="write its serial number, 45293, as a number"):
            w.append([datetime.date(2024, 1, 2)])
        for n in range(1, 6):
            w.append([n])
    in_readme("`open_stream`'s `max_rows` ends the iteration after that many rows, without an error")
    assert list(verdamo.open_stream(str(tmp_path / "s.xlsx"), max_rows=2)) == [[1], [2]]


def test_what_trips_people_first_as_the_readme_says():
    vm = Vm()
    in_readme('`set_cell(1, 1, "=1+1")` stores the text "=1+1", and so does `set_range`')
    vm.set_cell(1, 1, "=1+1")
    vm.set_range("A2", [["=1+1"]])
    assert vm.get_range("A1:A2") == [["=1+1"], ["=1+1"]]
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"] == {}
    in_readme("names its cell (`B17: cell value must be a finite number, not nan`) and nothing of the block is "
              "written")
    rows = [[r, r] for r in range(1, 41)]
    rows[16][1] = math.nan
    with pytest.raises(ValueError, match="^B17: cell value must be a finite number, not nan$"):
        vm.set_range("A1:B40", rows)
    assert vm.get_range("A3:B3") == [[None, None]]
    in_readme("Workbook-level defined names have no Python setter")
    vm.run('Sub M()\nRange("B2").Value = 4\nRange("B2").Name = "Rate"\nEnd Sub\n', "M")
    vm.set_sheet("Other")
    vm.set_cell_formula(1, 1, "=Rate*2")
    assert vm.get_cell(1, 1) == 8
    in_readme("Each cell or range write of a macro is one undo step")
    vm = Vm()
    vm.set_cell(1, 1, "before")
    vm.run("Sub M()\nFor i = 1 To 200\nCells(i, 2).Value = i\nNext\nEnd Sub\n", "M")
    assert vm.undo() and vm.get_cell(200, 2) is None and vm.get_cell(199, 2) == 199
    while vm.undo():
        pass
    assert len(vm.cells()) == 1 + 200 - 128 and vm.get_cell(1, 1) == "before"


def test_style_refusals_the_readme_lists():
    in_readme('A fill other than "solid" is refused')
    with pytest.raises(ValueError, match="not supported yet"):
        Vm().set_style("A1", fill={"type": "gray125", "color": "FF0000"})
    in_readme("a key a style dict does not take (the docstring of `set_style` lists them)")
    with pytest.raises(ValueError, match='^fill has no key "fill_type"; the accepted keys are type, color$'):
        Vm().set_style("A1", fill={"fill_type": "gray125", "color": "FF0000"})
    assert "fill: color, type" in Vm.set_style.__doc__


def test_file_limits_the_readme_lists(tmp_path):
    in_readme("no .xls, .xlsb or .csv")
    vm = Vm()
    with pytest.raises(OSError, match="unsupported output extension"):
        vm.save_workbook(str(tmp_path / "a.csv"))
    with pytest.raises(OSError, match="unsupported input extension"):
        verdamo.load_workbook(str(tmp_path / "a.xls"))

    in_readme("it drops styles and number formats, tables")
    vm.set_range("A1:B3", [["h1", "h2"], [1, 2], [3, 4]])
    vm.create_table("A1:B3", name="Tab")
    vm.set_number_format("B2", "0.00")
    vm.add_data_validation("B2:B3", "whole", operator="between", formula1="0", formula2="9")
    vm.set_row_hidden(3)
    vm.merge_cells("D1:E1")
    vm.set_cell_formula(5, 1, "=SUM(Tab[h2])")
    vm.save_workbook(str(tmp_path / "a.ods"))
    back = verdamo.load_workbook(str(tmp_path / "a.ods"))
    assert (back.tables(), back.data_validations(), back.hidden_rows()) == ([], [], [])
    assert back.get_cell_number_format(2, 2) is None
    assert back.merged_cells() == ["D1:E1"] and back.get_cell(5, 1) == 6
    assert back.snapshot(include_formulas=True)["formulas"]["sheet1"][(5, 1)] == "=SUM(B2:B3)"

    in_readme("a new `Vm`'s one sheet is \"sheet1\"")
    vm = Vm()
    vm.set_sheet("Data")
    assert vm.sheet_names() == ["data", "sheet1"] and vm.active_sheet() == "data"
    assert vm.snapshot()["sheet_order"] == ["sheet1", "data"]
    assert vm.get_sheet("DATA") == {}
    vm.set_range("A1", [[1]], sheet="DATA")
    vm.save_workbook(str(tmp_path / "names.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "names.xlsx").sheetnames == ["sheet1", "Data"]
    in_readme("raises ValueError \"Sheet 'name' not found\", `get_sheet` and `open_stream` included")
    with pytest.raises(ValueError, match="^Sheet 'Nope' not found$"):
        vm.set_range("A1", [[1]], sheet="Nope")
    with pytest.raises(ValueError, match="^Sheet 'Nope' not found$"):
        vm.get_sheet("Nope")
    assert "nope" not in vm.sheet_names()


def test_edits_a_save_refuses_the_readme_lists(tmp_path):
    in_readme("custom views, scenarios, data consolidation and smart tags")
    src = tmp_path / "views.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.save(src)
    views = ('<customSheetViews><customSheetView guid="{00000000-0000-0000-0000-000000000001}">'
             '<selection activeCell="A1" sqref="A1"/></customSheetView></customSheetViews>')
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    parts["xl/worksheets/sheet1.xml"] = sheet.replace("<pageMargins", views + "<pageMargins", 1).encode()
    with zipfile.ZipFile(src, "w") as z:
        for name, data in parts.items():
            z.writestr(name, data)
    book = verdamo.load_workbook(str(src))
    book.save_workbook(str(tmp_path / "kept.xlsx"))
    book.insert_rows(1, 1)
    with pytest.raises(OSError, match="^customSheetViews cannot be shifted safely: xl/worksheets/sheet1.xml$"):
        book.save_workbook(str(tmp_path / "shifted.xlsx"))
    assert not (tmp_path / "shifted.xlsx").exists()


def test_class_array_field_rules_the_readme_lists():
    head = 'VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "{}"\n'
    in_readme("A `Public` array field fails before the run")
    with pytest.raises(SyntaxError, match=re.escape("not allowed as Public members of object modules")):
        Vm().run(head.format("CPub") + "Public vals(1 To 3) As Long\n", "M")
    in_readme("one reached through an object (`Me.vals(1)`, `other.vals(1)`) fails naming it")
    vm = Vm()
    vm.run(head.format("CPeek") + "Private vals(1 To 2)\nPublic Function Peek()\n    Peek = Me.vals(1)\n"
           "End Function\n", "M")
    with pytest.raises(RuntimeError, match=re.escape("The array field 'vals' through an object is not supported")):
        vm.run("Sub M()\nOn Error Resume Next\nSet p = New CPeek\nx = p.Peek\nEnd Sub\n", "M")


def test_a_sheet_copy_names_its_own_tables_as_the_readme_says():
    in_readme("`copy_sheet` copies a sheet's tables under new names (`Sales` becomes `Sales_2`), which the copy's "
              "own formulas")
    vm = Vm()
    vm.set_range("A1:B3", [["Item", "Amount"], ["a", 1], ["b", 2]])
    vm.create_table("A1:B3", name="Sales")
    vm.set_cell_formula(1, 4, "=SUM(Sales[Amount])")
    vm.set_sheet("Other")
    vm.set_cell_formula(1, 1, "=SUM(Sales[Amount])")
    vm.copy_sheet("Sheet1", "Copy")
    formulas = vm.snapshot(include_formulas=True)["formulas"]
    assert [t["name"] for t in vm.tables(sheet="Copy")] == ["Sales_2"]
    assert (formulas["copy"][(1, 4)], formulas["sheet1"][(1, 4)], formulas["other"][(1, 1)]) == (
        "=SUM(Sales_2[Amount])", "=SUM(Sales[Amount])", "=SUM(Sales[Amount])")


def test_an_ods_formula_without_a_form_here_warns_as_the_readme_says(tmp_path):
    in_readme("One written in a form the model cannot compute keeps the value the file gave it, with a "
              "UserWarning naming its cells")
    content = (
        '<?xml version="1.0" encoding="UTF-8"?><office:document-content '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body>'
        '<office:spreadsheet><table:table table:name="Data"><table:table-row>'
        '<table:table-cell office:value-type="float" office:value="2"/>'
        '<table:table-cell table:formula="of:=[.A1]*3" office:value-type="float" office:value="6"/>'
        '<table:table-cell table:formula="of:=[.A1]{2}" office:value-type="float" office:value="7"/>'
        '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
    path = tmp_path / "kept.ods"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)
    with pytest.warns(UserWarning, match=r"sheet 'Data': a formula has no form the model computes .*: "
                                         r"C1 \(of:=\[\.A1\]\{2\}\)") as caught:
        vm = verdamo.load_workbook(str(path))
    assert len(caught) == 1
    assert vm.get_range("A1:C1") == [[2, 6, 7]]
    assert vm.snapshot(include_formulas=True)["formulas"]["data"] == {(1, 2): "=A1*3"}
    vm.save_workbook(str(tmp_path / "again.ods"))
    with zipfile.ZipFile(tmp_path / "again.ods") as z:
        assert 'table:formula="of:=[.A1]{2}"' in z.read("content.xml").decode()


def array_formula_book(path):
    """A loaded sheet with the array formula {=A1:A4*2} over D1:D4."""
    from openpyxl.worksheet.formula import ArrayFormula
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for r in range(1, 5):
        ws.cell(r, 1, r)
    ws["D1"] = ArrayFormula("D1:D4", "=A1:A4*2")
    wb.save(path)
    return verdamo.load_workbook(str(path))


def two_tables(vm):
    vm.set_range("A1:B3", [["h", "k"], [1, 2], [3, 4]])
    vm.create_table("A1:B3", name="T")
    vm.set_range("D1:E3", [["x", "y"], [5, 6], [7, 8]])
    vm.create_table("D1:E3", name="U")
    return vm


def merged(*areas):
    vm = Vm()
    vm.set_range("A1:B4", [["h", "k"], [1, 2], [3, 4], [5, 6]])
    for a in areas:
        vm.merge_cells(a)
    return vm


def run_on(vm, body):
    vm.run(f"Sub M()\n{body}\nEnd Sub\n", "M")


def far_cell(vm):
    vm.set_cell(1_048_576, 1, 1)
    return vm


# The refusals of edits that move cells, as the README lists them: (words of
# the list, the edit on a workbook built for it, a part of its message).
MOVING_REFUSALS = [
    ("a range reference in a formula, a defined name or a validation that has exactly one corner inside the moved "
     "area", lambda p: (v := Vm(), v.set_cell_formula(1, 5, "=SUM(A1:A3)"), v.move_range("A2:A5", rows=1)),
     "a range reference has exactly one corner inside the moved area"),
    ("a range reference in a formula, a defined name or a validation",
     lambda p: (v := Vm(), v.set_sheet_named_range("sheet1", "Block", "A1:A3"), v.move_range("A2:A5", rows=1)),
     "a range reference has exactly one corner inside the moved area"),
    ("a merge, a table or a what-if data table that partially overlaps the moved area",
     lambda p: merged("A2:B2").move_range("A2:A3", cols=3), "merge A2:B2 partially overlaps the moved area"),
    ("a merge, a table or a what-if data table that partially overlaps the moved area",
     lambda p: two_tables(Vm()).move_range("A1:A3", rows=5), "table 'T' partially overlaps the moved area"),
    ('("relocating merge A1:B1 would overlap an existing merge")',
     lambda p: merged("A1:B1", "D1:E1").move_range("A1:B1", cols=3),
     "relocating merge D1:E1 would overlap an existing merge"),
    ("a moved merge, table or data table that would land on another",
     lambda p: two_tables(Vm()).move_range("A1:B3", cols=3), "relocating table 'T' would overlap table 'U'"),
    ("a merge the block would land on part of",
     lambda p: merged("A3:C3").move_range("B1:B2", rows=2), "moving B1:B2 to B3:B4 would cut sheet1!A3:C3"),
    ("or a value it would put in a cell a merge covers",
     lambda p: merged("B3:B4").move_range("A1:A2", cols=1, rows=2),
     "moving A1:A2 to B3:B4 would put a value in B4, a cell sheet1!B3:B4 covers"),
    ("a paste that would start inside a merge, cut one, or put a value in a cell one covers fails with error 1004",
     lambda p: run_on(merged("C3:D3"), 'Range("A1").Copy Destination:=Range("B3:D3")'),
     "destination cell D3 is inside the merged range C3:D3 but isn't its top-left cell"),
    ("a multi-cell array formula it would cut",
     lambda p: array_formula_book(p).move_range("D3:D5", rows=2), "moving D3:D5 to D5:D7 would cut Sheet1!D1:D4"),
    ("a destination off the sheet", lambda p: Vm().move_range("A1", rows=-1),
     "move destination is out of bounds"),
    ("merged cells that lie partly outside the cells it sorts",
     lambda p: merged("B2:C2").sort_range("A1:B4", 1), "the merged cells B2:C2 lie partly outside the cells it sorts"),
    ("or that are not all one size", lambda p: merged("A2:B2").sort_range("A1:B4", 1),
     "the merged cells A2:B2 and the cells A1:B1 are not the same size"),
    ("a range holding a table's header or totals row and rows outside the table",
     lambda p: two_tables(Vm()).sort_range("A1:B5", 1), "it holds the header or totals row of table 'T'"),
    ("content that would move past the last row or column", lambda p: far_cell(Vm()).insert_rows(2, 1),
     "cannot insert: content would move past row 1048576"),
    ("a multi-cell array formula the edit would cut", lambda p: array_formula_book(p).insert_rows(2, 1),
     "inserting rows 2:2 would cut Sheet1!D1:D4"),
    ("the deletion of every data row of a table whose next row cannot become its data row (another table lies "
     "under it", lambda p: (v := two_tables(Vm()), v.move_range("D1:E3", rows=3, cols=-3), v.delete_rows(2, 2)),
     "table 'T' keeps one data row, and table 'U' lies under it"),
    ("a table in the cells that would move",
     lambda p: run_on(two_tables(Vm()), 'Range("A1").Delete Shift:=xlToLeft'),
     "table 'T' lies in the cells that would move"),
    ("a merge, an array formula or a data table the shift would cut",
     lambda p: run_on(merged("A3:B3"), 'Range("A1").Delete Shift:=xlUp'), "merge A3:B3 would be cut"),
    ("content that would move past the last row or column",
     lambda p: run_on(far_cell(Vm()), 'Range("A1").Insert Shift:=xlDown'),
     "cannot insert cells at A1: content would move past row 1048576"),
]


@pytest.mark.parametrize("words, edit, message", MOVING_REFUSALS, ids=[m for _, _, m in MOVING_REFUSALS])
def test_refusals_of_edits_that_move_cells_the_readme_lists(tmp_path, words, edit, message):
    in_readme(words)
    with pytest.raises((ValueError, RuntimeError), match=re.escape(message)):
        edit(tmp_path / "book.xlsx")
