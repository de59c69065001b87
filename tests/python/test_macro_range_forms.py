"""Macros: a range's NumberFormat, the format typed text and built-in styles
give, whole columns and rows by address, and the object expressions of Set,
With and For Each, as VBA runs them. Each row runs on a fresh workbook
holding 1..5 in A1:A5 and 10..50 in B1:B5 and reads x (or the error)."""
import datetime

import openpyxl
import pytest
from openpyxl.styles.numbers import BUILTIN_FORMATS

import verdamo

SETUP = "Sub Setup()\nFor i = 1 To 5: Cells(i, 1).Value = i: Cells(i, 2).Value = i * 10: Next\nEnd Sub\n"


def start():
    vm = verdamo.Vm()
    vm.run(SETUP, "Setup")
    return vm


def run(statements, vm=None):
    vm = vm or start()
    vm.run("Sub T()\n" + statements + "\nEnd Sub\n", "T")
    return vm


# (statements leaving x, VBA's x)
NUMBER_FORMATS = [
    ('Range("C1").Value = 0.5\nRange("C1").NumberFormat = "0%"\nx = Range("C1").Text', "50%"),
    ('Range("C1").Value = 0.5\nRange("C1").NumberFormat = "0%"\nx = Range("C1").NumberFormat', "0%"),
    ('x = Range("C1").NumberFormat', "General"),
    ('Range("C1:C2").NumberFormat = "0.00"\nx = Range("C1:C2").NumberFormat', "0.00"),
    ('Range("C1").NumberFormat = "0.00"\nx = IsNull(Range("C1:C2").NumberFormat)', True),
    ('Range("B2").NumberFormat = "#,##0.0"\nx = Range("B2").Text & "|" & Range("B2").Value', "20.0|20"),
    ('Set r = Range("A1:A2")\nr.NumberFormat = "0.0"\nx = Range("A2").Text', "2.0"),
    ('With Range("A3")\n.NumberFormat = "0.000"\nx = .Text\nEnd With', "3.000"),
    ('Range("A4").NumberFormatLocal = "0.0"\nx = Range("A4").Text', "4.0"),
    ('Range("A1:B1").NumberFormat = "0.0"\nx = Range("B1").Text', "10.0"),
    # A cell formatted as text keeps what is written as written.
    ('Cells(5, 1).NumberFormat = "@"\nCells(5, 1).Value = "007"\nx = Cells(5, 1).Value', "007"),
    ('Range("C1:C2").NumberFormat = "@"\nRange("C1:D1").Value = "1.5"\nx = TypeName(Range("C1").Value) & '
     'TypeName(Range("D1").Value)', "StringDouble"),
    ('Range("C1").NumberFormat = "@"\nRange("C1").Formula = "=1+1"\nx = Range("C1").Value', "=1+1"),
]


@pytest.mark.parametrize("statements, want", NUMBER_FORMATS)
def test_number_format_sets_what_text_shows(statements, want):
    assert run(statements).variables()["x"] == want


def test_number_format_is_saved(tmp_path):
    vm = run('Range("C1").Value = 0.5\nRange("C1").NumberFormat = "0%"\nRange("A1:A2").NumberFormat = "0.00"')
    assert vm.get_cell_number_format(1, 3) == "0%"
    path = tmp_path / "formats.xlsx"
    vm.save_workbook(str(path))
    sheet = openpyxl.load_workbook(path).active
    assert (sheet["C1"].number_format, sheet["A2"].number_format, sheet["B1"].number_format) == (
        "0%", "0.00", "General")
    assert verdamo.load_workbook(str(path)).get_cell_number_format(1, 3) == "0%"


@pytest.mark.parametrize("target", ["Columns(2)", 'Range("A:B")', "Rows(1)", "Cells"])
def test_number_format_of_whole_columns_or_rows_is_refused(target):
    with pytest.raises(RuntimeError, match="Range.NumberFormat of whole columns or rows is not supported"):
        run(f'{target}.NumberFormat = "0%"')


def saved_formats(vm, tmp_path, cells):
    """The number formats of `cells` in the saved file, as openpyxl reads them
    (a built-in format by its own text), and as the file loads again here."""
    path = tmp_path / "typed.xlsx"
    vm.save_workbook(str(path))
    sheet = openpyxl.load_workbook(path).active
    again = verdamo.load_workbook(str(path))
    rc = [openpyxl.utils.cell.coordinate_to_tuple(c) for c in cells]
    return [sheet[c].number_format for c in cells], [again.get_cell_number_format(*p) for p in rc]


# Text written to a cell showing General that the application reads as a
# number: (the value written, what the cell holds, the format the
# application gives it, in the saved file (a built-in format's number),
# Range.Text).
TYPED = [
    ('20 & "%"', 0.2, "0%", 9, "20%"),
    ('"12.5%"', 0.125, "0.00%", 10, "12.50%"),
    ('"$1,234.50"', 1234.5, '"$"#,##0.00', '"$"#,##0.00', "$1,234.50"),
    ('"-$5"', -5, '"$"#,##0', '"$"#,##0', "-$5"),
    ('"1,234"', 1234, "#,##0", 3, "1,234"),
    ('"1,234.5"', 1234.5, "#,##0.00", 4, "1,234.50"),
    ('"1.5E3"', 1500, "0.00E+00", 11, "1.50E+03"),
    ('"10:30"', 0.4375, "h:mm", 20, "10:30"),
    ('"10:30:15"', 37815 / 86400, "h:mm:ss", 21, "10:30:15"),
    ('"3:30 PM"', 15.5 / 24, "h:mm AM/PM", 18, "3:30 PM"),
    ('"27:00"', 1.125, "[h]:mm:ss", 46, "27:00:00"),
    ('"1/15/2024 10:30"', 45306.4375, "m/d/yyyy h:mm", 22, "1/15/2024 10:30"),
    ('"1/15/2024"', datetime.date(2024, 1, 15), "m/d/yyyy", 14, "1/15/2024"),
    ('"1234.5"', 1234.5, None, 0, "1234.5"),
]


@pytest.mark.parametrize("written, held, code, saved, text", TYPED, ids=[t[0] for t in TYPED])
def test_typed_text_takes_the_format_the_application_gives_it(tmp_path, written, held, code, saved, text):
    vm = run(f'Range("D1").Value = {written}\nCells(2, 4).Value = {written}\nRange("D3:E3").Value = {written}\n'
             f'Range("D4:E4").Value = Array({written}, "x")\nx = Range("D1").Text')
    assert vm.variables()["x"] == text
    assert vm.get_cell(1, 4) == (pytest.approx(held) if isinstance(held, float) else held)
    cells = ["D1", "D2", "D3", "E3", "D4"]
    assert [vm.get_cell_number_format(*openpyxl.utils.cell.coordinate_to_tuple(c)) for c in cells] == [code] * 5
    assert vm.get_cell_number_format(4, 5) is None
    file_formats, loaded = saved_formats(vm, tmp_path, cells)
    assert file_formats == [BUILTIN_FORMATS[saved] if isinstance(saved, int) else saved] * 5
    assert loaded == [code] * 5


def test_a_cell_showing_a_format_keeps_it():
    vm = run('Range("C1").NumberFormat = "0.0"\nRange("C1").Value = "20%"\nRange("C2").Value = "20%"\n'
             'Range("C2").Value = "$3"\nx = Range("C1").Text & "|" & Range("C2").Text')
    assert vm.variables()["x"] == "0.2|300%"
    assert (vm.get_cell_number_format(1, 3), vm.get_cell_number_format(2, 3)) == ("0.0", "0%")


# Range.Style with a built-in style: (style, the built-in number format it
# carries, Range.Text of 1234.5 under it).
STYLES = [
    ("Percent", 9, "123450%"),
    ("Comma", 43, " 1,234.50 "),
    ("Comma [0]", 41, " 1,235 "),
    ("Currency", 44, " $1,234.50 "),
    ("Currency [0]", 42, " $1,235 "),
    ("normal", 0, "1234.5"),
]


@pytest.mark.parametrize("style, saved, text", STYLES, ids=[s[0] for s in STYLES])
def test_a_built_in_style_sets_its_number_format(tmp_path, style, saved, text):
    vm = run(f'Range("C1:C2").Value = 1234.5\nRange("C1:C2").NumberFormat = "0.0"\n'
             f'Range("C1").Style = "{style}"\nWith Range("C2")\n.Style = "{style}"\nEnd With\n'
             f'x = Range("C1").Text & "|" & Range("C2").Text')
    assert vm.variables()["x"] == f"{text}|{text}"
    file_formats, loaded = saved_formats(vm, tmp_path, ["C1", "C2"])
    assert file_formats == [BUILTIN_FORMATS[saved]] * 2
    code = vm.get_cell_number_format(1, 3)
    assert (code, vm.get_cell_number_format(2, 3)) == (code, code)
    # General loads as no format of the cell's own.
    assert loaded == [None if code == "General" else code] * 2


def test_other_styles_change_nothing_and_whole_lines_are_refused():
    vm = run('Range("C1").Value = 0.5\nRange("C1").Style = "Good"\nRange("C1").Style = "Heading 1"\n'
             'x = Range("C1").Text')
    assert (vm.variables()["x"], vm.get_cell_number_format(1, 3)) == ("0.5", None)
    with pytest.raises(RuntimeError, match="Range.Style of whole columns or rows is not supported"):
        run('Columns(2).Style = "Percent"')


# Whole columns and rows by address, and "$" signs.
WHOLE_LINES = [
    ('Range("B:B").ClearContents\nx = WorksheetFunction.Sum(Range("A:B"))', 15),
    ('x = WorksheetFunction.Sum(Range("A:A"))', 15),
    ('x = WorksheetFunction.CountA(Range("$A:$B"))', 10),
    ('x = Application.Max(Range("B:B"))', 50),
    ('x = Range("1:3").Rows.Count & "," & Range("1:3").Columns.Count', "3,16384"),
    ('x = Range("2:2").Cells(1, 2).Value', 20),
    ('x = Range("B:C").Address & Range("3:1").Address', "$B:$C$1:$3"),
    ('x = Range("$A$2").Value + Range("$B2").Value', 22),
    ('Range("A:A").Delete\nx = Range("A1").Value', 10),
    ('Range("2:3").Delete\nx = Range("A2").Value', 4),
    ('Range("A:B").Sort Key1:=Range("A1"), Order1:=xlDescending\nx = Range("A1").Value & Range("B5").Value', "510"),
    ('x = UBound(Range("A:A").Value, 1)', 1048576),
    ('x = Worksheets("Sheet1").Range("A:A").Find("4").Row', 4),
    ('x = Range(Columns(2).Address).Cells(3).Value', 30),
]


@pytest.mark.parametrize("statements, want", WHOLE_LINES)
def test_whole_columns_and_rows(statements, want):
    assert run(statements).variables()["x"] == want


def test_a_whole_column_cleared_leaves_the_rest():
    vm = run('Range("B:B").ClearContents')
    assert vm.cells() == {(r, 1): r for r in range(1, 6)}


# Set, With and For Each over the object model's forms.
OBJECTS = [
    ('Set r = Cells(Rows.Count, 1).End(xlUp)\nx = r.Address', "$A$5"),
    ('Set r = Cells(1, 1).Offset(1, 1)\nx = r.Value', 20),
    ('Set r = Rows(2)\nx = r.Address & "|" & r.Cells(1, 2).Value', "$2:$2|20"),
    ('Set r = Columns("B")\nx = r.Address', "$B:$B"),
    ('Set r = Cells\nx = r.Rows.Count', 1048576),
    ('Set r = Cells\nx = r.CountLarge', 17179869184),
    ('Set r = Worksheets("Sheet1").Range("A1:B3")\nx = r.Address', "$A$1:$B$3"),
    ('With Worksheets("Sheet1").Range("A1:B3")\nx = .Address & "|" & .Cells(3, 2).Value\nEnd With', "$A$1:$B$3|30"),
    ('With Cells(2, 1).Resize(2, 2)\nx = .Address\nEnd With', "$A$2:$B$3"),
    ('With Worksheets(1).Range("A2")\nx = .Value\nEnd With', 2),
    ('x = ""\nFor Each ws In Worksheets\nx = x & ws.Name & ";"\nNext', "sheet1;Two;"),
    ('x = ""\nFor Each ws In ThisWorkbook.Sheets\nx = x & ws.Range("A1").Value & ";"\nNext', "1;7;"),
    ('Dim ws As Worksheet\nFor Each ws In Worksheets\nws.Range("C1").Value = ws.Index\nNext\n'
     'x = Worksheets("Two").Range("C1").Value', 2),
]


@pytest.mark.parametrize("statements, want", OBJECTS)
def test_object_expressions(statements, want):
    vm = start()
    vm.run('Sub Add()\nWorksheets.Add After:=Worksheets(1)\nActiveSheet.Name = "Two"\nRange("A1").Value = 7\n'
           'Worksheets(1).Activate\nEnd Sub\n', "Add")
    assert run(statements, vm).variables()["x"] == want


def test_the_count_of_a_whole_sheet_overflows_a_long():
    with pytest.raises(RuntimeError, match="^Overflow$"):
        run("x = Cells.Count")
    assert run("On Error Resume Next\nx = Cells.Count\nx = Err.Number").variables()["x"] == 6


def test_for_each_sheet_passes_over_a_sheet_deleted_meanwhile():
    vm = start()
    vm.run('Sub T()\nWorksheets.Add After:=Worksheets(1)\nActiveSheet.Name = "Two"\nWorksheets.Add\n'
           'ActiveSheet.Name = "Three"\nx = ""\nFor Each ws In Worksheets\nx = x & ws.Name & ";"\n'
           'If ws.Name = "Three" Then Application.DisplayAlerts = False: Worksheets("Two").Delete\nNext\nEnd Sub\n',
           "T")
    assert vm.variables()["x"] == "sheet1;Three;"
