"""The Range variables of test_macro_ranges_follow_edits.py, run by
LibreOffice's VBA mode as well: each row is a Function of one module that
fills the sheet, makes the row's edit and answers r.Address and
WorksheetFunction.Sum(r) (or the error it stops on). LibreOffice's VBA mode
is a partial oracle: where it does not give VBA's answer the row is listed
in KNOWN with its reason, so a new difference fails."""
import verdamo
from office import assert_known_differences, vba_mode_cells
from test_macro_ranges_follow_edits import FOLLOW, SETUP

FILL = "".join(f" Cells({r}, 1) = {v}: Cells({r}, 2) = {r * 10}\n" for r, v in enumerate((5, 3, 8, 1, 4), 1))

COLUMN_INSERT = ("LibreOffice's VBA mode inserts no column for Columns(n).Insert or EntireColumn.Insert: the cells stay "
                 "where they were")
POSITION = ("LibreOffice's VBA mode picks Insert's shift by the block's position (down here); the common application "
            "decides by its shape: right for a block taller than wide")
ACROSS = ("LibreOffice's VBA mode moves a range that reaches across the shifted cells' edge and then cannot read it "
          "(its error 1); the common application leaves such a range as its formulas leave it")
AREAS = "LibreOffice's VBA mode fails (its error 1) on a range of several areas once a row of one area is deleted"
KNOWN = {
    'Set r = Range("B2")\nColumns(1).Insert': COLUMN_INSERT,
    'Set r = Range("B2")\nRange("A9").EntireColumn.Insert': COLUMN_INSERT,
    'Set r = Range("B3")\nWorksheets("Sheet1").Columns(1).Insert': COLUMN_INSERT,
    'Set r = Range("B3")\nRange("A3:A4").Insert': POSITION,
    'Set r = Range("A1:B5")\nRange("A1").Delete Shift:=xlUp': ACROSS,
    'Set r = Union(Range("A1"), Range("A3"))\nRows(1).Delete': AREAS,
}


def case_function(i, statements):
    return (f"Function Case{i}()\n On Error GoTo Failed\n Worksheets(1).Cells.Clear\n Worksheets(2).Cells.Clear\n"
            f" Worksheets(1).Activate\n{FILL}{statements}\n"
            f' Case{i} = r.Address & "|" & WorksheetFunction.Sum(r)\n Exit Function\n'
            f'Failed:\n Case{i} = "error " & Err.Number\nEnd Function\n')


def test_range_variables_follow_edits_as_in_libreoffice(tmp_path):
    main = (f"Sub Main()\n Dim res(1 To {len(FOLLOW)})\n"
            + "".join(f" res({i + 1}) = Case{i}()\n" for i in range(len(FOLLOW)))
            + f" Worksheets(1).Cells.Clear\n For i = 1 To {len(FOLLOW)}\n Worksheets(1).Cells(i, 1).Value = res(i)\n"
            " Next\nEnd Sub\n")
    module = main + "".join(case_function(i, c[0]) for i, c in enumerate(FOLLOW))
    cells, error = vba_mode_cells(module, tmp_path, sheets=("Other",))
    assert error is None
    differing = {}
    for i, (statements, address, total) in enumerate(FOLLOW):
        vm = verdamo.Vm()
        vm.run(SETUP, "Setup")
        vm.run("Sub M()\n" + statements + '\nx = r.Address & "|" & WorksheetFunction.Sum(r)\nEnd Sub\n', "M")
        ours = vm.variables()["x"]
        assert ours == f"{address}|{total}"
        theirs = cells.get((i + 1, 1), (None, None))[1]
        if ours != theirs:
            differing[statements] = (ours, theirs)
    assert_known_differences(differing, KNOWN)
