"""What macros read from cells and hand to worksheet functions, as VBA does:
a date cell's value is a Date in either date system (a time of day stays a
number; .Value2, Python and the worksheet functions keep the number); a
Range given to WorksheetFunction or Application gives what the same
function gives over that range in a cell; a text-mode Dictionary keeps each
key as first written; Format's quarter; VBA's own constants; and a built-in
the interpreter does not carry fails where it is reached, Option Explicit or
not. (LibreOffice's VBA mode as an oracle: test_macro_cell_values_office.py.)"""
import datetime
import math

import openpyxl
import pytest
from openpyxl.utils.datetime import CALENDAR_MAC_1904

from verdamo import ExcelError, Vm, load_workbook

DAY = datetime.date(2024, 1, 15)
SERIAL = 45306  # DAY in the 1900 system; 1462 fewer in the 1904 one


def serial(day, date1904):
    return (day - datetime.date(1899, 12, 30)).days - (1462 if date1904 else 0)


def dated_book(tmp_path, date1904):
    """A1 a day under a date format, A2 a day and a time, A3 a time, A4 the
    day's serial under General, A5 a later day, A6 a whole day under a
    date-time format."""
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    cells = [(DAY, "m/d/yyyy"), (datetime.datetime(2024, 1, 15, 12), "m/d/yyyy h:mm"),
             (datetime.time(18), "h:mm"), (serial(DAY, date1904), "General"),
             (datetime.date(2024, 3, 1), "yyyy-mm-dd"), (datetime.datetime(2024, 2, 1), "m/d/yyyy h:mm")]
    for row, (value, code) in enumerate(cells, 1):
        ws.cell(row, 1, value).number_format = code
    path = tmp_path / f"dated{1904 if date1904 else 1900}.xlsx"
    wb.save(path)
    return load_workbook(str(path))


# (statements leaving x; what x is). A callable gets the date system.
READS = [
    ('x = TypeName(Range("A1").Value)', "Date"),
    ('x = Range("A1")\n x = TypeName(x)', "Date"),  # the Range built-in's value
    ("x = TypeName(Cells(1, 1)) & TypeName(Cells(1, 1).Value)", "RangeDate"),
    ('x = TypeName(Range("B1").Offset(0, -1).Value)', "Date"),
    ('Set r = Range("A1")\n x = r\n x = TypeName(x) & TypeName(r.Value) & TypeName(r(1, 1))', "DateDateRange"),
    ('For Each c In Range("A1:A6")\n x = x & TypeName(c.Value) & " "\n Next',
     "Date Double Double Long Date Date "),
    ('v = Range("A1:A6").Value\n x = TypeName(v(1, 1)) & TypeName(v(2, 1)) & TypeName(v(6, 1))', "DateDoubleDate"),
    ('x = TypeName(Range("A1").Value2) & TypeName(Worksheets(1).Range("A1").Value2)', "LongLong"),
    ('x = Range("A1").Value2', lambda b: serial(DAY, b)),
    ('x = #3/1/2024# - Range("A1").Value', 46),
    ('x = Range("A5").Value - Range("A1").Value', 46),
    ('x = "Period: " & Range("A1").Value', "Period: 2024-01-15"),
    ('x = (Range("A1").Value = #1/15/2024#) And (Range("A1").Value < Range("A5").Value)', True),
    ('x = Range("A1").Value + 1', datetime.date(2024, 1, 16)),
    ('x = Format(Range("A1").Value, "mmm d, yyyy")', "Jan 15, 2024"),
    # A date-time reads as the cell's number, in a 1904 workbook 1462 below VBA's count.
    ('x = Range("A2").Value - Range("A1").Value', lambda b: 0.5 - (1462 if b else 0)),
    ('x = Range("A3").Value', 0.75),
    ('x = WorksheetFunction.Count(Range("A1").Value, Range("A1:A6").Value, #3/1/2024#)', 8),
    # Index and XLookup answer with a cell, which reads as its value does.
    ('x = WorksheetFunction.Index(Range("A1:A6"), 5)', datetime.date(2024, 3, 1)),
    ('v = Application.Index(Range("A1:A6"), 0, 1)\n x = TypeName(v(1, 1)) & TypeName(v(2, 1)) & TypeName(v(4, 1))',
     "DateDoubleLong"),
    ('x = Application.XLookup(Range("A5").Value2, Range("A1:A6"), Range("A1:A6"))', datetime.date(2024, 3, 1)),
    ('x = WorksheetFunction.Sum(Range("A1")) & "/" & WorksheetFunction.Max(Range("A1:A6"))',
     lambda b: f"{serial(DAY, b)}/{serial(datetime.date(2024, 3, 1), b)}"),
]


@pytest.mark.parametrize("date1904", [False, True], ids=["1900", "1904"])
@pytest.mark.parametrize("body, want", READS, ids=[b.split("\n")[0] for b, _ in READS])
def test_date_cells_read_as_dates_in_either_date_system(tmp_path, date1904, body, want):
    vm = dated_book(tmp_path, date1904)
    vm.run(f"Sub M()\n {body}\nEnd Sub", "M")
    got = vm.variables()["x"]
    want = want(date1904) if callable(want) else want
    assert got == pytest.approx(want) if isinstance(want, float) else got == want
    # Python reads the number the cell holds.
    assert vm.get_cell(1, 1) == serial(DAY, date1904)


@pytest.mark.parametrize("date1904", [False, True], ids=["1900", "1904"])
def test_a_date_read_and_written_back_is_the_same_day(tmp_path, date1904):
    vm = dated_book(tmp_path, date1904)
    vm.run('Sub M()\n Range("C1").Value = Range("A1").Value\n Range("C2").Value = #3/1/2024# - Range("A1")\n'
           ' Range("C3").Value = Range("A1").Value + 7\nEnd Sub', "M")
    assert [vm.get_cell(r, 3) for r in (1, 2, 3)] == [DAY, 46, datetime.date(2024, 1, 22)]
    vm.set_cell_formula(1, 4, "=C1+0")
    assert vm.get_cell(1, 4) == serial(DAY, date1904)
    # Every kind of dated cell copied (one by one, as a block) or written onto
    # itself keeps the number it held: the day and time it showed.
    def held(column):
        for r in range(1, 7):
            vm.set_cell_formula(r, 10, f"={column}{r}*1")
        return [vm.get_cell(r, 10) for r in range(1, 7)]
    before = held("A")
    vm.run('Sub M()\n For Each c In Range("A1:A6")\n c.Offset(0, 5).Value = c.Value\n c.Value = c.Value\n Next\n'
           ' Range("G1:G6").Value = Range("A1:A6").Value\nEnd Sub', "M")
    assert held("A") == held("F") == held("G") == before


def test_a_date_format_set_from_python_reads_as_a_date():
    vm = Vm()
    vm.set_cell(1, 1, SERIAL)
    vm.set_cell(2, 1, SERIAL + 0.25)
    vm.set_number_format("A1:A2", "d-mmm-yy")
    vm.run('Sub M()\n x = TypeName(Range("A1").Value) & TypeName(Range("A2").Value) & " " & Range("A1").Value\n'
           "End Sub", "M")
    assert vm.variables()["x"] == "DateDouble 2024-01-15"
    assert vm.get_cell(1, 1) == SERIAL


# ---- WorksheetFunction and Application over a Range ----

# A1:A9 mixed: a number, a numeric text, a text, a blank, a decimal text, a
# Boolean, a negative number, a day under a date format, a formula's empty
# text. B1:B3 holds an error. C1:C9 numbers to sum and return.
MIXED = [12, "7", "abc", None, "3.5", True, -2.5, SERIAL, None]


def mixed_book():
    vm = Vm()
    vm.set_range("A1:A9", [[v] for v in MIXED])
    vm.set_number_format("A8", "m/d/yyyy")
    vm.set_cell_formula(9, 1, '=""')
    vm.set_range("B1:B3", [[1], [ExcelError("#N/A")], [2]])
    vm.set_range("C1:C9", [[k * 10] for k in range(1, 10)])
    return vm


# (arguments as VBA writes them, as a formula writes them) per function.
R, RB, RC = 'Range("A1:A9")', 'Range("B1:B3")', 'Range("C1:C9")'
BRIDGED = {
    "Sum": [(R, "A1:A9"), (RB, "B1:B3"), (f"{R}, 1, \"2\", True", 'A1:A9,1,"2",TRUE')],
    "Max": [(R, "A1:A9"), (RB, "B1:B3"), ('Range("A2:A6")', "A2:A6")],
    "Min": [(R, "A1:A9"), (RB, "B1:B3")],
    "Average": [(R, "A1:A9"), (RB, "B1:B3"), ('Range("A2:A6")', "A2:A6")],
    "Count": [(R, "A1:A9"), (RB, "B1:B3")],
    "CountA": [(R, "A1:A9"), (RB, "B1:B3")],
    "CountBlank": [(R, "A1:A9")],
    "Abs": [(f'Range("A{k}")', f"A{k}") for k in range(1, 10)] + [('Range("B2")', "B2")],
    "Sqrt": [('Range("A1")', "A1"), ('Range("A2")', "A2"), ('Range("A7")', "A7")],
    "Log": [('Range("A1")', "A1"), ('Range("A5"), Range("A2")', "A5,A2"), ('Range("A3")', "A3")],
    "Power": [('Range("A2"), 2', "A2,2"), ('Range("A6"), Range("A5")', "A6,A5")],
    "Round": [('Range("A5"), 0', "A5,0"), ('Range("A7")', "A7,0"), ('Range("A4"), 1', "A4,1")],
    "SumIf": [(f'{R}, ">0"', 'A1:A9,">0"'), (f'{R}, "abc", {RC}', 'A1:A9,"abc",C1:C9'),
              (f'{R}, ">3", Range("C1")', 'A1:A9,">3",C1'), (f'{R}, Range("A2"), {RC}', "A1:A9,A2,C1:C9")],
    "CountIf": [(f'{R}, ">3"', 'A1:A9,">3"'), (f'{R}, "*"', 'A1:A9,"*"'), (f'{R}, ""', 'A1:A9,""'),
                (f"{R}, True", "A1:A9,TRUE")],
    "Match": [(f'"abc", {R}, 0', '"abc",A1:A9,0'), (f"7, {R}, 0", "7,A1:A9,0"),
              (f'Range("A2"), {R}, 0', "A2,A1:A9,0")],
    "Index": [(f"{R}, 5", "A1:A9,5"), ('Range("A1:C3"), 2, 3', "A1:C3,2,3"), (f"{R}, 12", "A1:A9,12")],
    "XMatch": [(f'"ABC", {R}', '"ABC",A1:A9'), (f"7, {R}", "7,A1:A9"), (f'"a*", {R}, 2', '"a*",A1:A9,2'),
               (f"True, {R}", "TRUE,A1:A9"), (f"0, {R}", "0,A1:A9")],
    "XLookup": [(f'"abc", {R}, {RC}', '"abc",A1:A9,C1:C9'), (f'99, {R}, {RC}, "none"', '99,A1:A9,C1:C9,"none"'),
                (f'"3.5", {R}, {RC}', '"3.5",A1:A9,C1:C9')],
    "TextJoin": [(f'"-", True, {R}', '"-",TRUE,A1:A9'), (f'"-", False, {R}', '"-",FALSE,A1:A9'),
                 (f'",", True, {RB}', '",",TRUE,B1:B3')],
}
CASES = [(fn, vba, formula) for fn, rows in BRIDGED.items() for vba, formula in rows]


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and math.isclose(a, b, rel_tol=1e-12)
    return type(a) is type(b) and a == b


def test_every_bridged_function_over_a_range_gives_the_worksheets_answer():
    vm = mixed_book()
    lines = [f" v{k} = Application.{fn}({vba})" for k, (fn, vba, _) in enumerate(CASES)]
    vm.run("Sub M()\n" + "\n".join(lines) + "\nEnd Sub", "M")
    got = vm.variables()
    differences = []
    for k, (fn, vba, formula) in enumerate(CASES):
        text = f"{fn.upper()}({formula})"
        vm.set_cell_formula(20 + k, 5, "=" + text)
        want = vm.get_cell(20 + k, 5)
        if not same(got[f"v{k}"], want):
            differences.append(f"Application.{fn}({vba}) = {got[f'v{k}']!r}; ={text} gives {want!r}")
    assert not differences, "\n".join(differences)
    assert {fn for fn, _, _ in CASES} == set(BRIDGED) and len(BRIDGED) == 19


def test_issue_examples_and_values_given_directly():
    vm = Vm()
    vm.set_range("A1:A8", [[12], ["7"], ["abc"], [None], ["3.5"], [True], [-2.5], ["n/a"]])
    vm.run('Sub M()\n a = WorksheetFunction.Sum(Range("A1:A8"))\n b = Application.Average(Range("A1:A8"))\n'
           ' c = WorksheetFunction.Sum(1, "2", True)\n Set r = Range("A1:A8")\n d = WorksheetFunction.Sum(r)\n'
           ' For Each e In Range("A2:A3")\n f = f & WorksheetFunction.Sum(e)\n Next\n'
           ' g = WorksheetFunction.Sum(Range("A1:A8").Value)\n'
           ' h = WorksheetFunction.CountA(Union(Range("A1:A2"), Range("A5")))\nEnd Sub', "M")
    v = vm.variables()
    # A range's texts and Booleans are passed over; given directly (a
    # value, or the array .Value reads) they count by VBA's conversions.
    assert (v["a"], v["b"], v["c"], v["d"], v["f"], v["g"], v["h"]) == (9.5, 4.75, 4, 9.5, "00", 21, 3)


def test_worksheet_function_raises_where_application_returns_the_error():
    vm = mixed_book()
    with pytest.raises(RuntimeError, match="Unable to get the Sum property of the WorksheetFunction class"):
        vm.run('Sub M()\n x = WorksheetFunction.Sum(Range("B1:B3"))\nEnd Sub', "M")
    vm.run('Sub M()\n On Error Resume Next\n x = WorksheetFunction.Sum(Range("B1:B3"))\n n = Err.Number\n'
           ' Set c = New Collection\n y = "ok"\n y = WorksheetFunction.Sum(c)\nEnd Sub', "M")
    assert vm.variables()["n"] == 1004 and vm.variables()["y"] == "ok"


def test_a_function_of_one_value_over_a_block_answers_per_cell():
    vm = mixed_book()
    vm.run('Sub M()\n v = Application.Abs(Range("A1:A7"))\n w = Application.Power(Range("C1:C3"), Range("A1:B1"))\n'
           'End Sub', "M")
    vm.set_cell_formula(1, 6, "=ABS(A1:A7)")
    vm.set_cell_formula(1, 7, "=POWER(C1:C3,A1:B1)")
    v, w = vm.variables()["v"], vm.variables()["w"]
    assert [row[0] for row in v] == [vm.get_cell(r, 6) for r in range(1, 8)]
    assert w == [[vm.get_cell(r, c) for c in (7, 8)] for r in range(1, 4)]


# ---- Dictionary keys ----

DICTIONARY = """Set d = New Scripting.Dictionary
 d.CompareMode = {mode}
 d("Ann") = 1: d("BOB") = 2: d.Add "carl", 3: d("ANN") = 5: d(7) = "n": d("7") = "t"
 For Each k In d.Keys: x = x & k & "=" & d(k) & ";": Next
 x = x & d.Exists("bob") & d.Count
 If d.Exists("CARL") Then d.Remove "CARL"
 For Each k In d.Keys: x = x & " " & k: Next"""


@pytest.mark.parametrize("mode, want", [
    ("vbTextCompare", "Ann=5;BOB=2;carl=3;7=n;7=t;True5 Ann BOB 7 7"),
    ("vbBinaryCompare", "Ann=1;BOB=2;carl=3;ANN=5;7=n;7=t;False6 Ann BOB carl ANN 7 7"),
])
def test_dictionary_keys_keep_the_spelling_first_added(mode, want):
    vm = Vm()
    vm.run(f"Sub M()\n {DICTIONARY.format(mode=mode)}\nEnd Sub", "M")
    assert vm.variables()["x"] == want


# ---- Format's quarter ----

@pytest.mark.parametrize("day, code, want", [
    ("#1/15/2024#", "q", "1"), ("#5/31/2024#", "q", "2"), ("#9/30/2024#", "yyyy-q", "2024-3"),
    ("#10/1/2024#", '"Q"q yy', "Q4 24"), ("45306", "q", "1"),
])
def test_format_writes_the_quarter(day, code, want):
    vm = Vm()
    vm.run(f'Sub M()\n x = Format({day}, "{code.replace(chr(34), chr(34) * 2)}")\nEnd Sub', "M")
    assert vm.variables()["x"] == want


# ---- VBA's constants and the built-ins not carried ----

CONSTANTS = [
    ("vbNewLine & vbBack & vbFormFeed & vbVerticalTab", "\r\n\b\f\v"),
    ("vbEmpty & vbNull & vbInteger & vbLong & vbSingle & vbDouble & vbCurrency & vbDate & vbString",
     "012345678"),
    ("vbObject & vbError & vbBoolean & vbVariant & vbDataObject & vbDecimal & vbByte & vbLongLong & "
     "vbUserDefinedType & vbArray", "91011121314172036" + "8192"),
    ("vbUseSystemDayOfWeek & vbSunday & vbMonday & vbTuesday & vbWednesday & vbThursday & vbFriday & vbSaturday",
     "01234567"),
    ("vbUseSystem & vbFirstJan1 & vbFirstFourDays & vbFirstFullWeek", "0123"),
    ("vbUpperCase & vbLowerCase & vbProperCase & vbWide & vbNarrow & vbKatakana & vbHiragana & vbUnicode & "
     "vbFromUnicode", "123481632641" + "28"),
    ("vbOKOnly & vbOKCancel & vbAbortRetryIgnore & vbYesNoCancel & vbYesNo & vbRetryCancel & vbCritical & "
     "vbQuestion & vbExclamation & vbInformation", "0123451632" + "4864"),
    ("vbDefaultButton1 & vbDefaultButton2 & vbDefaultButton3 & vbApplicationModal & vbSystemModal",
     "02565120" + "4096"),
    ("vbOK & vbCancel & vbAbort & vbRetry & vbIgnore & vbYes & vbNo", "1234567"),
    ("vbGeneralDate & vbLongDate & vbShortDate & vbLongTime & vbShortTime & vbUseDefault", "01234-2"),
    ("xlErrNull & xlErrDiv0 & xlErrValue & xlErrRef & xlErrName & xlErrNum & xlErrNA",
     "2000200720152023202920362042"),
    ("xlGeneral & xlLeft & xlRight & xlJustify & xlTop & xlBottom & xlNone & xlSolid & xlAutomatic",
     "1-4131-4152-4130-4160-4107-41421-4105"),
    ("xlHairline & xlThin & xlMedium & xlThick & xlContinuous & xlDash & xlDot & xlDouble",
     "12-413841-4115-4118-4119"),
    ("xlDiagonalDown & xlDiagonalUp & xlEdgeLeft & xlEdgeTop & xlEdgeBottom & xlEdgeRight & xlInsideVertical & "
     "xlInsideHorizontal", "56789101112"),
    ("xlSortOnValues & xlTopToBottom & xlLeftToRight & xlPinYin & xlStroke & xlSortNormal & xlSortTextAsNumbers",
     "0121201"),
    ("xlSum & xlCount & xlAverage & xlDatabase", "-4157-4112-41061"),
    # What the members the subset accepts take: fills, theme colours,
    # underlines, alignments, border styles, orientation, page setup, the
    # window and the pointer, sheet types, cut and copy, colour indexes,
    # dynamic filters; and conditional formats' value types.
    ("xlPatternSolid & xlPatternNone & xlPatternGray50 & xlPatternChecker & xlPatternLightDown & xlPatternAutomatic & "
     "xlGray25 & xlCrissCross", "1-4142-4125913-4105-412416"),
    ("xlThemeColorDark1 & xlThemeColorLight1 & xlThemeColorDark2 & xlThemeColorLight2 & xlThemeColorAccent1 & "
     "xlThemeColorAccent6 & xlThemeColorHyperlink & xlThemeColorFollowedHyperlink", "12345101112"),
    ("xlUnderlineStyleNone & xlUnderlineStyleSingle & xlUnderlineStyleDouble & xlUnderlineStyleSingleAccounting & "
     "xlUnderlineStyleDoubleAccounting", "-41422-411945"),
    ("xlHAlignCenter & xlHAlignLeft & xlHAlignRight & xlHAlignFill & xlHAlignCenterAcrossSelection & xlVAlignTop & "
     "xlVAlignCenter & xlVAlignBottom & xlDistributed", "-4108-4131-415257-4160-4108-4107-4117"),
    ("xlDashDot & xlDashDotDot & xlSlantDashDot & xlLineStyleNone & xlHorizontal & xlVertical & xlUpward & xlDownward",
     "4513-4142-4128-4166-4171-4170"),
    ("xlPortrait & xlLandscape & xlPaperLetter & xlPaperA4 & xlPaperLegal & xlDownThenOver & xlOverThenDown & "
     "xlPrintNoComments & xlPrintErrorsNA", "1219512-41423"),
    ("xlMaximized & xlMinimized & xlNormal & xlDefault & xlNorthwestArrow & xlIBeam & xlWait & xlDisabled & "
     "xlInterrupt & xlErrorHandler & xlCommentIndicatorOnly", "-4137-4140-4143-4143132012-1"),
    ("xlWorksheet & xlChart & xlWBATWorksheet & xlCopy & xlCut & xlSortOnCellColor & xlSortOnIcon & xlColorIndexNone & "
     "xlColorIndexAutomatic", "-4167-4109-41671213-4142-4105"),
    ("xlFilterToday & xlFilterThisMonth & xlFilterAboveAverage", "1733"),
    ("xlConditionValueNone & xlConditionValueNumber & xlConditionValuePercent & xlConditionValueAutomaticMax", "-1037"),
]


@pytest.mark.parametrize("expr, want", CONSTANTS, ids=[e.split(" ")[0] for e, _ in CONSTANTS])
def test_constants_have_their_documented_values(expr, want):
    vm = Vm()
    vm.run(f"Option Explicit\nSub M()\n Dim x\n x = {expr}\nEnd Sub", "M")
    assert vm.variables()["x"] == want


def test_constants_in_their_uses():
    vm = Vm()
    vm.set_range("A1:A3", [[3], [1], [2]])
    vm.run('Option Explicit\nSub M()\n Dim v, t\n v = "a"\n'
           ' If VarType(v) = vbString And VarType(1.5) = vbDouble And VarType(True) = vbBoolean Then t = "typed"\n'
           ' MsgBox "Go on?", vbYesNo + vbQuestion + vbDefaultButton2\n'
           ' With Range("A1:A3").Borders(xlEdgeBottom)\n .LineStyle = xlContinuous\n .Weight = xlThin\n End With\n'
           ' Range("A1:A3").HorizontalAlignment = xlLeft\n'
           ' Range("A1:A3").Sort Key1:=Range("A1"), Order1:=xlAscending, Orientation:=xlTopToBottom, '
           'DataOption1:=xlSortNormal\n Range("B1").Value = t & vbNewLine & "x"\nEnd Sub', "M")
    assert [vm.get_cell(r, 1) for r in (1, 2, 3)] == [1, 2, 3]
    assert vm.get_cell(1, 2) == "typed\r\nx"


def test_option_explicit_never_refuses_a_module_for_a_builtin_name():
    handler = ("Option Explicit\nSub M()\n On Error GoTo Fail\n Range(\"A1\").Value = \"ran\"\n Exit Sub\n"
               "Fail:\n MsgBox Error$ & \" at \" & Erl\nEnd Sub")
    vm = Vm()
    vm.run(handler, "M")
    assert vm.get_cell(1, 1) == "ran"
    # Reached, the name fails as not supported (never "Variable not defined"),
    # whatever On Error says, after the statements before it ran.
    for body, shown in [("x = Erl", "Erl"), ("x = Timer", "Timer"), ("x = DateSerial(2024, 1, 2)", "DateSerial"),
                        ("x = vbKeyReturn", "vbKeyReturn"), ("x = Weekday(Date, vbMonday)", "Weekday")]:
        vm = Vm()
        with pytest.raises(RuntimeError, match=f"^{shown} is not supported$"):
            vm.run(f'Option Explicit\nSub M()\n Dim x\n On Error Resume Next\n Range("A1").Value = 1\n {body}\n'
                   f" Range(\"A2\").Value = 2\nEnd Sub", "M")
        assert vm.get_cell(1, 1) == 1 and vm.get_cell(2, 1) is None
    with pytest.raises(RuntimeError, match="Variable not defined: 'y'"):
        Vm().run("Option Explicit\nSub M()\n Range(\"A1\").Value = y\nEnd Sub", "M")


def test_a_block_reads_each_cell_as_the_cell_alone_reads():
    # Formats on some cells only, dates and others, beside whole days,
    # fractions and text: the block's elements and the cells read one by one
    # (and by For Each) agree.
    vm = Vm()
    codes = [None, "m/d/yyyy", "0.00", "d-mmm h:mm", "h:mm", "yyyy-mm-dd"]
    values = [SERIAL, SERIAL + 0.5, "t", 0.25, SERIAL + 1, 7]
    for r in range(1, 9):
        for c in range(1, 7):
            vm.set_cell(r, c, values[(r * 5 + c * 3) % len(values)])
            code = codes[(r * 7 + c * 2) % len(codes)]
            if code:
                vm.set_number_format(f"{'ABCDEF'[c - 1]}{r}", code)
    vm.run('Sub M()\n v = Range("A1:F8").Value\n For r = 1 To 8\n For c = 1 To 6\n'
           ' If TypeName(v(r, c)) <> TypeName(Cells(r, c).Value) Or v(r, c) <> Cells(r, c).Value Then bad = bad + 1\n'
           ' If TypeName(Cells(r, c).Value) = "Date" Then dates = dates + 1\n Next\n Next\n'
           ' For Each e In Range("A1:F8")\n If TypeName(e.Value) = "Date" Then each = each + 1\n Next\nEnd Sub', "M")
    got = vm.variables()
    assert got.get("bad") is None and got["dates"] == got["each"] > 0
