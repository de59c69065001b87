"""The forms of everyday dated macros (timesheets, weekly reports, grouping
with Dictionaries, classes), each against VBA's result: Format's weekday,
week and day-of-year codes; the Text of a cell holding a Date; optional
arguments of the built-ins left empty; dotted type names wherever a type
stands; module-level constants; and the refusal of Evaluate written alone,
which On Error does not take. LibreOffice's VBA mode computes what it
can of them; where it is not VBA, KNOWN says why."""
import datetime

import openpyxl
import pytest

import verdamo
from office import assert_known_differences, vba_mode_cells
from test_macro_classes import cls


def run(body, prelude=""):
    vm = verdamo.Vm()
    vm.run(prelude + "Sub Main()\n" + body + "\nEnd Sub\n", "Main")
    return vm


def project(classes, module, vm=None):
    vm = vm or verdamo.Vm()
    for name, body in classes.items():
        vm.run(cls(name, body), "Main")
    vm.run(module, "Main")
    return vm


# ---- Format: w, ww and y ----

# (date, w, ww, y) by VBA's rule: the weekday from Sunday = 1, week 1 the
# week holding January 1 with weeks starting on Sunday, the day of the year.
# Each year's ends on every weekday, February 29, and the last days of leap
# years (a Saturday January 1 makes December 31 fall in week 54).
WEEK_CODES = [
    (datetime.date(2024, 2, 1), 5, 5, 32),
    (datetime.date(2024, 2, 29), 5, 9, 60),
    (datetime.date(2024, 3, 1), 6, 9, 61),
    (datetime.date(2024, 12, 31), 3, 53, 366),
    (datetime.date(2000, 1, 1), 7, 1, 1),
    (datetime.date(2000, 12, 31), 1, 54, 366),
    (datetime.date(2023, 1, 1), 1, 1, 1),
    (datetime.date(2023, 1, 7), 7, 1, 7),
    (datetime.date(2023, 1, 8), 1, 2, 8),
    (datetime.date(2022, 12, 31), 7, 53, 365),
    (datetime.date(2021, 1, 1), 6, 1, 1),
    (datetime.date(2020, 12, 31), 5, 53, 366),
    (datetime.date(2019, 1, 1), 3, 1, 1),
    (datetime.date(2019, 12, 31), 3, 53, 365),
    (datetime.date(2025, 1, 1), 4, 1, 1),
    (datetime.date(2026, 1, 1), 5, 1, 1),
    (datetime.date(2026, 12, 31), 5, 53, 365),
    (datetime.date(2016, 12, 31), 7, 53, 366),
    (datetime.date(2017, 1, 1), 1, 1, 1),
]


def literal(day):
    return f"#{day.month}/{day.day}/{day.year}#"


@pytest.mark.parametrize("day, w, ww, y", WEEK_CODES, ids=[str(c[0]) for c in WEEK_CODES])
def test_format_week_codes(day, w, ww, y):
    d = literal(day)
    vm = run(f'x = Format({d}, "w") & "|" & Format({d}, "ww") & "|" & Format({d}, "y")\n'
             f'm = Format({d}, "ww-yyyy") & " " & Format({d}, "y/yyyy") & " " & Format({d}, "yyy")')
    assert vm.variables()["x"] == f"{w}|{ww}|{y}"
    assert vm.variables()["m"] == f"{ww}-{day.year} {y}/{day.year} {day.year % 100:02d}{y}"


# ---- The Text of a cell holding a Date ----

# (number format, what .Text shows for the Date 2024-02-01 written by the
# macro, and for the Date written after the format)
DATE_TEXTS = [
    ("dd-mmm-yyyy", "01-Feb-2024", "01-Feb-2024"),
    ("m/d/yyyy", "2/1/2024", "2/1/2024"),
    ("yyyy-mm-dd", "2024-02-01", "2024-02-01"),
    ("dddd, mmmm d", "Thursday, February 1", "Thursday, February 1"),
    ("mmm yy", "Feb 24", "Feb 24"),
    ("0.00", "45323.00", "45323.00"),
    # General set after the write: the serial, as General shows a number.
    # Written into a cell showing General, a Date gives it the short date
    # format, as in VBA.
    ("General", "45323", "2/1/2024"),
]


@pytest.mark.parametrize("code, want, after", DATE_TEXTS, ids=[c[0] for c in DATE_TEXTS])
def test_text_of_a_date_shows_the_cells_format(code, want, after):
    vm = run(f'Range("C1").Value = #2/1/2024#: Range("C1").NumberFormat = "{code}"\nx = Range("C1").Text\n'
             f'Range("C2").NumberFormat = "{code}": Range("C2").Value = #2/1/2024#\n'
             'Set r = Range("C1:C2")\ny = r.Text & "|" & Cells(2, 3).Text')
    assert vm.variables()["x"] == want
    # A block whose cells show different texts has no one Text.
    assert vm.variables()["y"] == f"{want if want == after else ''}|{after}"


@pytest.mark.parametrize("date1904", [False, True])
def test_text_of_a_date_in_either_date_system(tmp_path, date1904):
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904 if date1904 else openpyxl.utils.datetime.CALENDAR_WINDOWS_1900
    wb.active["A1"] = 1
    wb.save(tmp_path / "book.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "book.xlsx"))
    vm.run('Sub Main()\nRange("C1").Value = #2/1/2024#: Range("C1").NumberFormat = "dd-mmm-yyyy"\n'
           'x = Range("C1").Text & "|" & Format(Range("C1").Value, "ww")\nEnd Sub\n', "Main")
    assert vm.variables()["x"] == "01-Feb-2024|5"


# ---- The timesheet: hours grouped by week ----

TIMESHEET = [((2024, 1, 29), 8), ((2024, 1, 30), 8), ((2024, 1, 31), 8), ((2024, 2, 1), 8), ((2024, 2, 2), 7),
             ((2024, 2, 5), 6), ((2024, 2, 7), 6), ((2024, 2, 29), 7)]

WEEK_BOOK = """Public Function Totals(r As Excel.Range) As Scripting.Dictionary
    Dim d As New Scripting.Dictionary
    Dim i As Long, k As String
    For i = 1 To r.Rows.Count
        k = Label(r.Cells(i, 1).Value)
        d(k) = d(k) + r.Cells(i, 2).Value
    Next i
    Set Totals = d
End Function
Public Function Label(day As Date) As String
    Label = "W" & Format(day, "ww")
End Function
"""

REPORT = """Function WeekTotals(first As Long, last As Long) As Scripting.Dictionary
    Dim totals As New Scripting.Dictionary
    Dim i As Long, k As String
    For i = first To last
        k = "W" & Format(Cells(i, 1).Value, "ww")
        totals(k) = totals(k) + Cells(i, 2).Value
    Next i
    Set WeekTotals = totals
End Function
Sub Report(totals As Scripting.Dictionary, col As Long)
    Dim k As Variant, r As Long
    r = 2
    For Each k In totals.Keys
        Cells(r, col).Value = k: Cells(r, col + 1).Value = totals(k)
        r = r + 1
    Next
End Sub
Sub Main()
    Report WeekTotals(2, 9), 4
    Dim book As New WeekBook
    Report book.Totals(Range("A2:B9")), 7
    With book
        Set t = .Totals(Range("A2:B9"))
        Range("J1").Value = Replace(.Label(Range("A9").Value), "w", "Week ", , , vbTextCompare) & " " & t.Count
    End With
End Sub
"""


def test_timesheet_hours_grouped_by_week(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Date", "Hours"])
    for day, hours in TIMESHEET:
        ws.append([datetime.date(*day), hours])
        ws.cell(ws.max_row, 1).number_format = "m/d/yyyy"
    wb.save(tmp_path / "hours.xlsx")
    vm = project({"WeekBook": WEEK_BOOK}, REPORT, verdamo.load_workbook(str(tmp_path / "hours.xlsx")))
    want = [["W5", 39], ["W6", 12], ["W9", 7]]
    assert [[vm.get_cell(r, 4), vm.get_cell(r, 5)] for r in range(2, 6)] == want + [[None, None]]
    assert [[vm.get_cell(r, 7), vm.get_cell(r, 8)] for r in range(2, 5)] == want
    assert vm.get_cell(1, 10) == "Week 9 3"


# ---- Optional arguments left empty ----

# (statements, x as VBA leaves it)
OMITTED = [
    ('x = Replace("Total: total", "total", "sum", , , vbTextCompare)', "sum: sum"),
    ('x = Replace("a-b-c", "-", "+", , 1) & Replace("a-b-c", "-", "+", 3, )', "a+b-cb+c"),
    ('x = Split("a b c", , 2)(1) & UBound(Split("a,B,b", "b", , vbTextCompare))', "b c2"),
    ('x = Join(Array(1, 2), ) & Mid("abcdef", 3, ) & Round(2.567, )', "1 2cdef3"),
    ('x = InStr(1, "aBc", "b", ) & InStr(1, "aBc", "b", vbTextCompare)', "02"),
    ('x = Format(#2/1/2024#, "w", , vbFirstJan1) & Format(#2/1/2024#, "ww", vbMonday, )', "55"),
    ('Range("A1").Value = "A total"\n'
     'With Range("A1")\nx = Replace(.Value, "TOTAL", "sum", , , vbTextCompare)\nEnd With', "A sum"),
]


@pytest.mark.parametrize("body, want", OMITTED, ids=[o[0] for o in OMITTED])
def test_optional_arguments_left_empty(body, want):
    assert run(body).variables()["x"] == want


CLEANER = """Public Function Clean(s As String) As String
    Clean = Trim(Replace(Replace(s, "TOTAL", "sum", , , vbTextCompare), "  ", " ", , 1))
End Function
"""


def test_optional_arguments_left_empty_in_a_class_method():
    vm = project({"Cleaner": CLEANER},
                 'Sub Main()\nDim c As New Cleaner\nx = c.Clean(" Grand  Total ")\n'
                 'With c\ny = .Clean("total:  x  y")\nEnd With\nEnd Sub\n')
    assert (vm.variables()["x"], vm.variables()["y"]) == ("Grand sum", "sum: x  y")


@pytest.mark.parametrize("body, message", [
    ('x = Mid("abc", , 1)', "Argument not optional: mid"),
    ('x = InStr(, "abc", "b")', "Argument not optional: instr"),
    ('x = Left("abc", )', "Argument not optional: left"),
    ("x = Twice(, 2)", "Argument not optional: twice"),
])
def test_required_arguments_left_empty_are_refused_before_the_run(body, message):
    vm = verdamo.Vm()
    with pytest.raises(RuntimeError) as e:
        vm.run('Function Twice(a, b)\nTwice = 2 * a\nEnd Function\nSub Main()\nRange("A1").Value = 1\n'
               "On Error Resume Next\n" + body + "\nEnd Sub\n", "Main")
    assert e.value.args == (message,)
    assert vm.get_cell(1, 1) is None


# ---- Dotted type names ----

DOTTED_MODULE = """Public shared As Scripting.Dictionary
Public anchor As Excel.Range
Function Groups(r As Excel.Range) As Scripting.Dictionary
    Dim d As Scripting.Dictionary
    Set d = New Scripting.Dictionary
    Dim i As Long
    For i = 1 To r.Rows.Count
        d(r.Cells(i, 1).Value) = d(r.Cells(i, 1).Value) + 1
    Next
    Set Groups = d
End Function
Function Sheet() As Excel.Worksheet
    Set Sheet = ActiveSheet
End Function
Sub Bump(c As VBA.Collection, ByVal n As Long)
    c.Add n
End Sub
Sub Main()
    Range("A1").Value = "x": Range("A2").Value = "y": Range("A3").Value = "x"
    Dim g As Scripting.Dictionary
    Set g = Groups(Range("A1:A3"))
    Dim c As New VBA.Collection, items As VBA.Collection
    Set items = New VBA.Collection
    Bump c, 4: Bump items, 5
    Dim ws As Excel.Worksheet
    Set ws = Sheet()
    Set anchor = ws.Range("A2")
    Set shared = g
    ReDim parts(1 To 2) As String
    parts(2) = anchor.Value
    With ws
        .Range("B1").Value = g("x") & g("y") & c(1) & items.Count & parts(2) & shared.Count
    End With
End Sub
"""

HOLDER = """Private items_ As Scripting.Dictionary
Private target_ As Excel.Range
Private Sub Class_Initialize()
    Set items_ = New Scripting.Dictionary
End Sub
Public Property Get Items() As Scripting.Dictionary
    Set Items = items_
End Property
Public Property Set Target(r As Excel.Range)
    Set target_ = r
End Property
Public Property Get Target() As Excel.Range
    Set Target = target_
End Property
Public Function Adopt(d As Scripting.Dictionary) As Scripting.Dictionary
    Set items_ = d
    Set Adopt = items_
End Function
"""


def test_dotted_types_in_a_module():
    vm = run_module(DOTTED_MODULE)
    assert vm.get_cell(1, 2) == "2141y2"


def run_module(source):
    vm = verdamo.Vm()
    vm.run(source, "Main")
    return vm


def test_dotted_types_in_a_class():
    vm = project({"Holder": HOLDER}, """Sub Main()
    Dim h As New Holder, d As Scripting.Dictionary, a As Scripting.Dictionary, r As Excel.Range
    Set d = New Scripting.Dictionary
    d("k") = 3
    Set a = h.Adopt(d)
    Range("B2").Value = 8
    Set h.Target = Range("B2")
    Set r = h.Target
    Dim got As Scripting.Dictionary
    Set got = h.Items
    With h
        x = got("k") & r.Value & (.Items Is d) & a.Count & r.Address
    End With
End Sub
""")
    assert vm.variables()["x"] == "38True1$B$2"


# ---- Refusals ----

EVALUATE_MESSAGE = ("{} is not supported: call the function through WorksheetFunction (WorksheetFunction.Sum(...)), "
                    "or write the formula into a cell and read its value")


@pytest.mark.parametrize("prelude, body, message", [
    ("", 'x = Evaluate("1+1")', EVALUATE_MESSAGE.format("Evaluate")),
    ("", 'x = Application.Evaluate("1+1")', EVALUATE_MESSAGE.format("Application.evaluate")),
])
def test_refusals_name_the_cause_past_on_error(prelude, body, message):
    with pytest.raises(RuntimeError) as e:
        run("On Error Resume Next\n" + body + '\nRange("A1").Value = "went on"', prelude)
    assert e.value.args == (message,)


@pytest.mark.parametrize("prelude, body, want", [
    # Rate is also the name of a VBA function this interpreter does not carry.
    ("Const RATE = 0.1\n", "x = 100 * RATE", 10),
    ("Private Const MAX_ROWS As Long = 5\n", "For i = 1 To MAX_ROWS: x = x + 1: Next", 5),
    ("Public Const A = 1, B = 2\n", "x = A\nx = x + B", 3),
    ("Global Const RATE = 0.1\n", "x = RATE", 0.1),
    # A procedure's own Const of the name is its own.
    ("Const RATE = 0.1\n", "Const RATE = 0.25\nx = 100 * RATE", 25),
])
def test_module_level_constants_are_read_by_the_procedures(prelude, body, want):
    assert run(body, prelude).variables()["x"] == pytest.approx(want)


def test_a_class_modules_const_is_read_by_its_procedures():
    # The class is registered by a run of its own, before the one that calls it.
    vm = project({"Calc": "Private Const RATE = 0.1\nPublic Function Tax(x)\nTax = x * RATE\nEnd Function\n"},
                 'Sub Main()\nDim c As New Calc\nRange("A1").Value = c.Tax(100)\nEnd Sub\n')
    assert vm.get_cell(1, 1) == 10


# ---- LibreOffice's VBA mode on the rows it can run ----

def office_cases():
    cases = []
    for day, *_ in WEEK_CODES:
        serial = f"DateSerial({day.year}, {day.month}, {day.day})"
        for code in ("w", "ww", "y"):
            cases.append((f"{day}_{code}", f'v = Format({serial}, "{code}")'))
    for k, (code, *_) in enumerate(DATE_TEXTS):
        cases.append((f"text_{code}", f'Range("C{k + 1}").Value = DateSerial(2024, 2, 1): '
                                      f'Range("C{k + 1}").NumberFormat = "{code}": v = Range("C{k + 1}").Text'))
    return cases


# The days of a year's last week that also holds the next January 1.
KNOWN = {
    f"{day}_ww": "LibreOffice counts the week holding the next January 1 as week 1; VBA keeps its days in the "
                 "year's last week (53 or 54)"
    for day in ("2024-12-31", "2000-12-31", "2020-12-31", "2019-12-31", "2026-12-31")
}


def test_week_codes_and_texts_agree_with_libreoffice_vba_mode(tmp_path):
    cases = office_cases()
    lines = ["Sub Main()", "    On Error Resume Next"]
    for row, (_, stmts) in enumerate(cases, 1):
        lines += ["    Err.Clear: v = Empty", "    " + stmts, f"    Cells({row}, 1).Value = \"'\" & Err.Number & \"|\" & v"]
    lines.append("End Sub")
    source = "\n".join(lines) + "\n"
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    vm = verdamo.Vm()
    # DateSerial is not carried here: the same days as literals.
    ours = source
    for day, *_ in WEEK_CODES:
        ours = ours.replace(f"DateSerial({day.year}, {day.month}, {day.day})", literal(day))
    vm.run(ours.replace("DateSerial(2024, 2, 1)", "#2/1/2024#"), "Main")
    differences = {}
    for row, (name, _) in enumerate(cases, 1):
        mine, other = vm.get_cell(row, 1), theirs.get((row, 1), (None, None))[1]
        if mine != other:
            differences[name] = (mine, other)
    assert_known_differences(differences, KNOWN)
