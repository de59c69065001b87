"""A Range a macro holds (in a variable, a Collection, a Dictionary, an
object array, a class field or a With block) follows the run's row, column
and shifted-cell inserts and deletes as a reference in a formula does; once
every cell of it went, using it is VBA's error 424. Each row runs on A1:A5 =
5, 3, 8, 1, 4 and B1:B5 = 10 ... 50 of Sheet1, beside a sheet Other."""
import pytest

import verdamo

SETUP = ("Sub Setup()\n Worksheets.Add After:=Worksheets(1)\n ActiveSheet.Name = \"Other\"\n"
         " Worksheets(\"Sheet1\").Activate\n"
         + "".join(f" Cells({r}, 1) = {v}: Cells({r}, 2) = {r * 10}\n" for r, v in enumerate((5, 3, 8, 1, 4), 1))
         + "End Sub\n")


def run(body, vm=None):
    vm = vm or verdamo.Vm()
    vm.run(SETUP, "Setup")
    vm.run("Sub M()\n" + body + "\nEnd Sub\n", "M")
    return vm


# (statements setting r and editing, the address r then reads, the value of
# WorksheetFunction.Sum(r) then): r's cells are the same cells as before.
FOLLOW = [
    # Whole rows and columns, by every form.
    ('Set r = Range("A3")\nRows(1).Insert', "$A$4", 8),
    ('Set r = Range("A3")\nRows("1:2").Delete', "$A$1", 8),
    ('Set r = Range("B4:B5")\nRows("1:2").Delete', "$B$2:$B$3", 90),
    ('Set r = Range("A2:A4")\nRows(3).Delete', "$A$2:$A$3", 4),
    ('Set r = Range("A2:A4")\nRows(3).Insert', "$A$2:$A$5", 12),
    ('Set r = Range("A2:A4")\nRows(2).Insert', "$A$3:$A$5", 12),
    ('Set r = Range("A3")\nRange("C1").EntireRow.Insert', "$A$4", 8),
    ('Set r = Range("A3")\nRange("A1:B2").EntireRow.Delete', "$A$1", 8),
    ('Set r = Range("B2")\nColumns(1).Insert', "$C$2", 20),
    ('Set r = Range("B2")\nColumns("A").Delete', "$A$2", 20),
    ('Set r = Range("B2")\nRange("A9").EntireColumn.Insert', "$C$2", 20),
    ('Set r = Range("A1:B1")\nRange("A1").EntireColumn.Delete', "$A$1", 10),
    ('Set r = Range("B3")\nActiveSheet.Rows(1).Delete', "$B$2", 30),
    ('Set r = Range("B3")\nWorksheets("Sheet1").Columns(1).Insert', "$C$3", 30),
    # Whole columns stay whole under row edits.
    ('Set r = Columns("A")\nRows(1).Delete', "$A:$A", 16),
    ('Set r = Rows(3)\nColumns(1).Insert', "$3:$3", 38),
    # Cells shifted up, down, left and right: within the block's columns
    # (rows) only; a range across the block's edge stays.
    ('Set r = Range("A3")\nRange("A1").Delete Shift:=xlUp', "$A$2", 8),
    ('Set r = Range("A3")\nRange("A1").Insert Shift:=xlDown', "$A$4", 8),
    ('Set r = Range("A2:A4")\nRange("A3").Insert Shift:=xlDown', "$A$2:$A$5", 12),
    ('Set r = Range("B3")\nRange("A3").Delete Shift:=xlToLeft', "$A$3", 30),
    ('Set r = Range("B3")\nRange("A3").Insert Shift:=xlToRight', "$C$3", 30),
    ('Set r = Range("B3")\nRange("A1").Delete Shift:=xlUp', "$B$3", 30),
    ('Set r = Range("A1:B5")\nRange("A1").Delete Shift:=xlUp', "$A$1:$B$5", 166),
    # Without Shift the block's shape decides: up unless taller than wide.
    ('Set r = Range("A3")\nRange("A1").Delete', "$A$2", 8),
    ('Set r = Range("B2")\nRange("A2:A3").Delete', "$A$2", 20),
    ('Set r = Range("B3")\nRange("A3:A4").Insert', "$C$3", 30),
    # Another sheet's range moves only with its own sheet.
    ('Set r = Worksheets("Other").Range("A3")\nRows(1).Insert', "$A$3", 0),
    ('Set r = Worksheets("Other").Range("A3")\nWorksheets("Other").Rows(1).Insert', "$A$4", 0),
    ('Set r = Range("A3")\nWorksheets("Other").Rows(1).Delete', "$A$3", 8),
    # Several areas: each follows; one that went is dropped.
    ('Set r = Union(Range("A1"), Range("A3"))\nRows(1).Delete', "$A$2", 8),
]


@pytest.mark.parametrize("statements, address, total", FOLLOW, ids=[c[0] for c in FOLLOW])
def test_a_range_variable_follows_its_cells(statements, address, total):
    vm = run(statements + "\nx = r.Address\ns = WorksheetFunction.Sum(r)")
    assert vm.variables()["x"] == address
    assert vm.variables()["s"] == total


CLASS = ('VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "Holder"\n'
         "Public Target As Range\n"
         "Public Function Kept() As String\n Static s As Range\n If s Is Nothing Then Set s = Range(\"A3\")\n"
         " Kept = s.Address\nEnd Function\n")


def test_every_holder_of_a_range_follows():
    # Beside them, many objects that hold no range: the edit need not visit
    # those, but must still find every range.
    vm = verdamo.Vm()
    vm.run(CLASS, "Main")
    run('Set many = New Collection\nFor i = 1 To 50\nSet cc = New Collection\nmany.Add cc\nNext\n'
        'Dim a(1 To 1) As Range\nDim o(1 To 1) As Object\nSet c = New Collection\nc.Add Range("A3")\n'
        'Set d = New Scripting.Dictionary\nd.Add "k", Range("A3")\nd("n") = 1\nSet d("j") = Range("A3")\n'
        'Set a(1) = Range("A3")\nSet o(1) = Range("A3")\nSet h = New Holder\nSet h.Target = Range("A3")\n'
        'Set h2 = New Holder\nk = h2.Kept\nSet m1 = many(1)\nm1.Add Range("A3")\n'
        'With Range("A3")\nRows(1).Insert\nw = .Address\nEnd With\n'
        'Set e = a(1)\nSet e2 = o(1)\n'
        'x = c(1).Address & d("k").Address & d("j").Address & e.Address & e2.Address & h.Target.Address & h2.Kept'
        ' & m1(1).Address & w', vm)
    assert vm.variables()["x"] == "$A$4" * 9


def test_for_each_over_a_collection_gives_its_ranges_where_they_moved():
    # A row inserted above each found cell: the later ones moved down before
    # their turn came, nested loop or not.
    vm = verdamo.Vm()
    vm.set_range("A1:A5", [["a"], ["x"], ["b"], ["x"], ["c"]])
    vm.run('Sub M()\nSet found = New Collection\nFor Each c In Range("A1:A5")\nIf c.Value = "x" Then found.Add c\n'
           'Next\nSet outer = New Collection\nouter.Add 1\nFor Each o In outer\nFor Each c In found\n'
           'c.EntireRow.Insert\nNext\nNext\nEnd Sub\n', "M")
    assert [r[0] for r in vm.get_range("A1:A8")] == ["a", None, "x", "b", None, "x", "c", None]


# A write through a Range the statement named before its right-hand side ran
# a Function inserting a row: the write lands on the range's moved cell (A3
# holding 8 is A4 then), not on the cell that moved under its old address.
@pytest.mark.parametrize("statement, cell", [
    ("r.Value = Shift()", (4, 1)), ('r.Formula = "=" & Shift()', (4, 1)), ("r.Cells(1, 1) = Shift()", (4, 1)),
    ('r.Range("A1") = Shift()', (4, 1)), ("r.Offset(0, 1).Value = Shift()", (4, 2)), ("r.Cells(1, 1).Value = Shift()", (4, 1)),
])
def test_a_write_lands_on_the_range_its_right_hand_side_moved(statement, cell):
    vm = verdamo.Vm()
    vm.run(SETUP, "Setup")
    vm.run('Function Shift()\nRows(1).Insert\nShift = 99\nEnd Function\n'
           'Sub M()\nDim r As Range\nSet r = Range("A3")\n' + statement + "\nEnd Sub\n", "M")
    expected = {(r, c): v for r, row in enumerate([[5, 10], [3, 20], [8, 30], [1, 40], [4, 50]], 2)
                for c, v in enumerate(row, 1)}
    expected[cell] = 99
    assert vm.get_sheet("sheet1") == expected


def test_a_procedure_sees_its_caller_ranges_moved():
    vm = run('Set r = Range("A3")\nShiftDown\nx = r.Address & r.Value\nEnd Sub\n'
             'Sub ShiftDown()\nSet r = Range("B1")\nRows(1).Insert\ny = r.Address')
    assert vm.variables()["x"] == "$A$48"


# A use of a range whose every cell went: VBA's error 424, trapped.
USES = [
    "x = r.Address", "x = r.Value", "x = r", "r.Value = 1", "r = 1", "x = r(1)", "x = r.Cells(1, 1).Value",
    "x = r.Offset(1, 0).Address", "x = r.Row", "x = WorksheetFunction.Sum(r)", "r.ClearContents",
    "r.Delete", "For Each c In r\nNext", "With r\nx = .Value\nEnd With", "Set r2 = r\nx = r2.Address",
    "r.Font.Bold = True", "r.Copy Range(\"D1\")",
]


@pytest.mark.parametrize("use", USES)
def test_a_range_whose_cells_all_went_is_error_424(use):
    vm = run('Dim r As Range\nSet r = Range("A3:B3")\nRows(3).Delete\nOn Error Resume Next\n' + use + "\nn = Err.Number\n"
             "On Error GoTo 0\nnothing_ = r Is Nothing")
    assert vm.variables()["n"] == 424
    assert vm.variables()["nothing_"] is False
    # The cells were not touched.
    assert vm.get_range("A1:B4") == [[5, 10], [3, 20], [1, 40], [4, 50]]


@pytest.mark.parametrize("edit", ['Range("A3").Delete Shift:=xlUp', 'Range("A3:B3").Delete Shift:=xlToLeft',
                                  "Columns(\"A:B\").Delete"])
def test_shifted_and_column_deletes_also_leave_the_range_with_no_cells(edit):
    with pytest.raises(RuntimeError, match="^Object required"):
        run('Set r = Range("A3")\n' + edit + "\nx = r.Address")


@pytest.mark.parametrize("use", ['r.Value = 7', 'x = c(1).Address', 'x = r.Value'])
def test_a_range_on_a_deleted_sheet_names_nothing_when_a_new_sheet_takes_its_name(use):
    # The range went with its sheet: a new sheet of that name is not written
    # or read through it.
    vm = verdamo.Vm()
    vm.run(SETUP, "Setup")
    vm.set_budgets(max_instructions=None)
    body = ('Dim r As Range, c As New Collection\nSet r = Worksheets("Other").Range("A3")\nc.Add r\n'
            'Application.DisplayAlerts = False\nWorksheets("Other").Delete\n'
            'Worksheets.Add After:=Worksheets(1)\nActiveSheet.Name = "Other"\n'
            'On Error Resume Next\n' + use + '\nn = Err.Number')
    vm.run("Sub M()\n" + body + "\nEnd Sub\n", "M")
    assert vm.variables()["n"] == 424
    assert vm.get_sheet("Other") == {}
