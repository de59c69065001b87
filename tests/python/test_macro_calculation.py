"""While calculation is automatic, every read of a macro sees the values a
recalculation would give after the writes before it (cells, .Text, ranges
handed to WorksheetFunction and Application functions, loop conditions, For
Each), whatever the writes reach: formulas of another sheet, chains; manual
calculation keeps the stored values until Calculate or the switch back. A
run that ends in automatic mode leaves its formulas recalculated; one that
ends in manual mode leaves them as they are. Each row gives VBA's outcome;
the same rows run by LibreOffice's VBA mode in one module are compared with
ours, its differences listed in KNOWN, one reason each."""
import json

import pytest

import verdamo
from office import assert_known_differences, vba_mode_cells

# E1 doubles B2, which holds 10 before the write.
P = 'Range("B2") = 10\nRange("E1").Formula = "=B2*2"\n'
# The same, then B2 written in manual calculation.
M = P + 'x = Range("E1").Value\nApplication.Calculation = xlCalculationManual\nRange("B2") = 50\n'

# (statements leaving the outcome in r, VBA's outcome)
CASES = [
    (P + 'Range("B2") = 50\nr = Range("E1").Value', "100"),
    (P + 'Cells(2, 2) = 50\nr = Cells(1, 5).Value', "100"),
    (P + 'Range("B2") = 50\nr = Range("E1").Text', "100"),
    (P + 'Range("B2") = 50\nr = Worksheets("Sheet1").Range("E1").Value', "100"),
    (P + 'Range("B2") = 50\nWith Range("E1")\nr = .Value\nEnd With', "100"),
    (P + 'Set x = Range("E1")\nRange("B2") = 50\nr = x.Value', "100"),
    (P + 'Range("B2") = 50\nr = ReadE1()', "100"),
    (P + 'Range("B2").Formula = "=5*10"\nr = Range("E1").Value', "100"),
    (P + 'Range("E2").Formula = "=B2+1"\nRange("B2") = 50\na = Range("E1:E2").Value\nr = a(1, 1) & "," & a(2, 1)',
     "100,51"),
    # A chain of dependent formulas.
    (P + 'Range("E2").Formula = "=E1+1"\nRange("E3").Formula = "=E2*10"\nRange("B2") = 50\nr = Range("E3").Value',
     "1010"),
    # Writes on another sheet, formulas on either.
    ('Range("E1").Formula = "=Data!A1*2"\nWorksheets("Data").Range("A1") = 5\nr = Range("E1").Value', "10"),
    ('Range("B2") = 1\nWorksheets("Data").Range("B1").Formula = "=Sheet1!B2+1"\nRange("B2") = 50\n'
     'r = Worksheets("Data").Range("B1").Value', "51"),
    # Ranges handed to functions.
    (P + 'Range("E2").Formula = "=B2*3"\nRange("B2") = 50\nr = WorksheetFunction.Sum(Range("E1:E2"))', "250"),
    (P + 'Range("E2").Formula = "=B2*3"\nRange("B2") = 50\nr = Application.Max(Range("E1:E2"))', "150"),
    # A Range a Function gives, or a Collection holds, read as a value; the
    # Function's own writes come first.
    (P + 'Range("B2") = 50\nr = CellE1()', "100"),
    (P + 'Range("B2") = 50\nr = CellE1() + 0', "100"),
    (P + 'Range("B2") = 50\nr = WriteThenE1().Value', "140"),
    (P + 'Range("B2") = 50\nr = WriteThenE1()', "140"),
    (P + 'Set c = New Collection\nc.Add Range("E1")\nRange("B2") = 50\nr = c(1)', "100"),
    # Find searches the values a recalculation gives.
    (P + 'Range("B2") = 50\nSet f = Range("E1:E2").Find(100, LookIn:=xlValues)\n'
     'If f Is Nothing Then r = "nothing" Else r = f.Address', "$E$1"),
    # Loops: a condition read after the body's write, a read after each write, For Each.
    ('Range("B2") = 0\nRange("E1").Formula = "=B2*2"\nn = 0\nDo While Range("E1").Value < 10\n'
     'Range("B2") = Range("B2") + 1\nn = n + 1\nLoop\nr = n', "5"),
    ('Range("E1").Formula = "=SUM(B1:B5)"\nFor i = 1 To 5\nCells(i, 2) = i\nr = r & Range("E1").Value & ","\nNext',
     "1,3,6,10,15,"),
    ('Range("B2") = 10\nRange("E1:E3").Formula = "=$B$2*ROW()"\nRange("B2") = 2\n'
     'For Each c In Range("E1:E3")\nr = r & c.Value & ","\nNext', "2,4,6,"),
    # Manual calculation keeps the stored values until Calculate or the switch back
    # (E1 read first: LibreOffice calculates a formula only when it is read).
    (M + 'r = Range("E1").Value', "20"),
    (M + 'r = Range("E1").Value\nCalculate\nr = r & "|" & Range("E1").Value', "20|100"),
    (M + 'r = Range("E1").Value\nApplication.Calculate\nr = r & "|" & Range("E1").Value', "20|100"),
    (M + 'r = Range("E1").Value\nApplication.Calculation = xlCalculationAutomatic\nr = r & "|" & Range("E1").Value',
     "20|100"),
    (M + 'r = WorksheetFunction.Sum(Range("E1"))', "20"),
    # A formula entered in manual mode is calculated itself, not what reads it.
    ('Application.Calculation = xlCalculationManual\n' + P + 'Range("E2").Formula = "=E1+1"\nRange("B2") = 50\n'
     'r = Range("E1").Value & "|" & Range("E2").Value', "20|21"),
    # Run-time errors VBA raises, which On Error takes, with VBA's numbers.
    ('On Error Resume Next\nx = Sqr(-1)\nr = Err.Number', "5"),
    ('On Error Resume Next\nx = CInt(40000)\nr = Err.Number', "6"),
    ('On Error Resume Next\nDim a(3)\nx = a(4)\nr = Err.Number', "9"),
    ('On Error Resume Next\nd = 0\nx = 1 / d\nr = Err.Number', "11"),
    ('On Error Resume Next\nx = CDbl("abc")\nr = Err.Number', "13"),
    ('On Error Resume Next\nSet o = Nothing\nx = o.Value\nr = Err.Number', "91"),
    ('On Error Resume Next\nSet c = New Collection\nc.Add 1, "k"\nc.Add 2, "k"\nr = Err.Number', "457"),
    ('On Error Resume Next\nx = WorksheetFunction.Match(99, Range("B1:B3"), 0)\nr = Err.Number', "1004"),
    # The constants VBA defines.
    ('r = vbBlack & "," & vbRed & "," & vbGreen & "," & vbYellow & "," & vbBlue & "," & vbMagenta & "," & vbCyan & '
     '"," & vbWhite', "0,255,65280,65535,16711680,16711935,16776960,16777215"),
    ('r = xlCenter & "," & xlMultiply', "-4108,4"),
    ("r = vbObjectError", "-2147221504"),
    ('On Error Resume Next\nErr.Raise vbObjectError + 513\nr = Err.Number & "|" & Err.Description',
     "-2147220991|Application-defined or object-defined error"),
    ('On Error GoTo H\nErr.Raise vbObjectError + 7, "Src", "Mine"\nExit Sub\nH:\n'
     'r = (Err.Number - vbObjectError) & "|" & Err.Source & "|" & Err.Description\nResume Done\nDone:', "7|Src|Mine"),
    # A filter that hides rows changes what SUBTOTAL gives (last: the filter
    # stays on LibreOffice's sheet).
    ('Range("A1") = "n"\nRange("A2") = 5\nRange("A3") = 7\nRange("A4") = 5\n'
     'Range("C1").Formula = "=SUBTOTAL(109,A2:A4)"\nx = Range("C1").Value\n'
     'Range("A1:A4").AutoFilter Field:=1, Criteria1:="5"\nr = x & "|" & Range("C1").Value', "17|10"),
]

HELPERS = ('Function ReadE1()\n ReadE1 = Range("E1").Value\nEnd Function\n'
           'Function CellE1() As Range\n Set CellE1 = Range("E1")\nEnd Function\n'
           'Function WriteThenE1() As Range\n Range("B2") = 70\n Set WriteThenE1 = Range("E1")\nEnd Function\n')
SETUP = ('Sub Setup()\n Worksheets.Add After:=Worksheets(1)\n ActiveSheet.Name = "Data"\n'
         ' Worksheets("Sheet1").Activate\nEnd Sub\n')
OUT_ROW = 100


def case_sub(k, statements):
    """The case as a Sub of its own writing its outcome to row OUT_ROW + k,
    or its error number. A case with its own On Error has only that one:
    after an On Error GoTo, LibreOffice's VBA mode reads Err.Number as 0 under
    a later On Error Resume Next."""
    trap = "" if statements.startswith("On Error") else " On Error GoTo Failed\n"
    return (f"Sub Case{k}()\n r = \"\"\n{trap}{statements}\n"
            f" Worksheets(\"Sheet1\").Cells({OUT_ROW + k}, 1).Value = \"'\" & r\n Exit Sub\nFailed:\n"
            f" Worksheets(\"Sheet1\").Cells({OUT_ROW + k}, 1).Value = \"'err \" & Err.Number\nEnd Sub\n")


def our_outcome(statements):
    vm = verdamo.Vm()
    source = SETUP + HELPERS + case_sub(0, statements)
    vm.run(source, "Setup")
    vm.run(source, "Case0")
    return vm.get_cell(OUT_ROW, 1)


@pytest.mark.parametrize("statements, expected", CASES)
def test_reads_see_recalculated_values(statements, expected):
    assert our_outcome(statements) == expected


NO_OBJECT_ERROR = "LibreOffice's VBA mode does not define vbObjectError (Empty); VBA's is -2147221504"

# Rows where LibreOffice's VBA mode does not give VBA's answer: statements -> reason.
KNOWN = {
    "r = vbObjectError": NO_OBJECT_ERROR,
    'On Error Resume Next\nErr.Raise vbObjectError + 513\nr = Err.Number & "|" & Err.Description': NO_OBJECT_ERROR,
    'Application.Calculation = xlCalculationManual\n' + P + 'Range("E2").Formula = "=E1+1"\nRange("B2") = 50\n'
    'r = Range("E1").Value & "|" & Range("E2").Value': "LibreOffice's VBA mode leaves a formula entered while "
    "calculation is manual at 0; the application calculates the formula entered (20, then 21)",
    'On Error Resume Next\nSet c = New Collection\nc.Add 1, "k"\nc.Add 2, "k"\nr = Err.Number':
        "LibreOffice's VBA mode raises error 5 for a key already in a Collection; VBA raises 457",
    'On Error Resume Next\nx = WorksheetFunction.Match(99, Range("B1:B3"), 0)\nr = Err.Number':
        "LibreOffice's VBA mode goes on with Empty where WorksheetFunction.X meets a worksheet error; VBA raises "
        "error 1004",
}


def test_rows_agree_with_libreoffice_vba_mode(tmp_path):
    rows = [s for s, _ in CASES]
    main = ["Sub Main()"]
    for k in range(1, len(rows) + 1):
        # Every case starts on clear sheets in automatic mode.
        main += [" Application.Calculation = xlCalculationAutomatic",
                 ' Worksheets("Sheet1").Range("A1:Z50").Clear', ' Worksheets("Data").Range("A1:Z50").Clear',
                 f" Case{k}"]
    main.append("End Sub")
    source = "\n".join(main) + "\n" + HELPERS + "".join(case_sub(k, s) for k, s in enumerate(rows, 1))
    theirs, error = vba_mode_cells(source, tmp_path, sheets=["Data"])
    assert error is None, error
    differences = {}
    for k, statements in enumerate(rows, 1):
        other = theirs.get((OUT_ROW + k, 1), (None, None))[1]
        ours = our_outcome(statements)
        if ours != other:
            differences[statements] = (ours, other)
    assert_known_differences(differences, KNOWN)


def two_cells(vm):
    return vm.get_cell(1, 5), vm.get_cell(1, 6)


def test_what_a_run_leaves():
    """Automatic: the run's formulas are recalculated when it ends, on this
    sheet and others; manual: they stay as they are, until recalculate()."""
    vm = verdamo.Vm()
    vm.run('Sub M()\n Range("B2") = 10\n Range("E1").Formula = "=B2*2"\n Range("F1").Formula = "=E1+1"\n'
           ' Range("B2") = 50\nEnd Sub\n', "M")
    assert two_cells(vm) == (100, 101)
    vm.run('Sub M()\n Application.Calculation = xlCalculationManual\n Range("B2") = 7\nEnd Sub\n', "M")
    assert two_cells(vm) == (100, 101)
    assert vm.snapshot()["calculation_mode"] == "manual"
    vm.recalculate()
    assert two_cells(vm) == (14, 15)
    # A run that only switches back recalculates.
    vm.set_cell(2, 2, 1)
    vm.run('Sub M()\n Application.Calculation = xlCalculationAutomatic\nEnd Sub\n', "M")
    assert two_cells(vm) == (2, 3)


def test_python_edits_keep_their_explicit_recalculation():
    """Edits from Python are not recalculated until recalculate() or a run;
    a run's reads see them recalculated, as the workbook would be."""
    vm = verdamo.Vm()
    vm.set_cell(2, 2, 10)
    vm.set_cell_formula(1, 5, "=B2*2")
    vm.set_cell(2, 2, 50)
    assert vm.get_cell(1, 5) == 20
    vm.run('Sub M()\n Range("D1") = Range("E1").Value\nEnd Sub\n', "M")
    assert (vm.get_cell(1, 4), vm.get_cell(1, 5)) == (100, 100)


def test_rows_hidden_from_python_are_seen_by_a_run():
    vm = verdamo.Vm()
    for r, v in [(2, 5), (3, 7), (4, 5)]:
        vm.set_cell(r, 1, v)
    vm.set_cell_formula(1, 3, "=SUBTOTAL(109,A2:A4)")
    vm.recalculate()
    vm.set_row_hidden(3)
    vm.run('Sub M()\n Range("D1") = Range("C1").Value\nEnd Sub\n', "M")
    assert (vm.get_cell(1, 4), vm.get_cell(1, 3)) == (10, 10)


def test_failed_run_in_automatic_mode_is_left_recalculated():
    vm = verdamo.Vm()
    with pytest.raises(RuntimeError, match="Division by zero"):
        vm.run('Sub M()\n Range("B2") = 10\n Range("E1").Formula = "=B2*2"\n Range("B2") = 3\n x = 1 / 0\nEnd Sub\n',
               "M")
    assert vm.get_cell(1, 5) == 6


EVENTS = """Dim calls

Sub Worksheet_Change(ByVal Target As Range)
    calls = calls + 1
    If Target.Address = "$B$2" Then Range("Z2").Value = Range("E1").Value
End Sub

Sub Main()
    Range("E1").Formula = "=B2*2"
    Range("B2") = 21
    Range("D1") = Range("Z2").Value
    Range("Y1") = calls
End Sub
"""


@pytest.mark.parametrize("extra_reads", ["", 'x = Range("E1").Value\n y = Range("Z2").Text\n'])
def test_event_handlers_read_recalculated_values(extra_reads):
    """The handler of a write reads formulas as that write left them, and the
    recalculations that reads start dispatch no Worksheet_Change: E1, B2 (and
    the handler's own write to Z2, queued) and D1 run it, 4 times, whatever
    the macro reads."""
    vm = verdamo.Vm()
    vm.run_with_events(EVENTS.replace(" Range(\"D1\")", " " + extra_reads + " Range(\"D1\")"), "Main")
    assert (vm.get_cell(2, 26), vm.get_cell(1, 4), vm.get_cell(1, 25)) == (42, 42, 4)


def test_diagnosis_sees_recalculated_values(tmp_path):
    path = tmp_path / "book.xlsx"
    book = verdamo.Vm()
    book.set_cell(2, 2, 10)
    book.set_cell_formula(1, 5, "=B2*2")
    book.save_workbook(str(path))
    report = json.loads(verdamo.diagnose_macro('Sub M()\n Range("B2") = 50\n MsgBox Range("E1").Value\nEnd Sub\n',
                                               "M", str(path)))
    assert report["messages"] == ["100"]
