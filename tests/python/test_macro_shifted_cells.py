"""Cells a macro deletes or inserts with a shift (Delete Shift:=xlUp or
xlToLeft, Insert Shift:=xlDown or xlToRight, or the shift the block's shape
picks) move references as the application does: a reference to a deleted
cell becomes #REF!, one into the shifted cells moves with its cell, a range
within the shifted columns (rows) shrinks or grows, and one across their
edge stays as written; formulas of other sheets, names, number formats,
merges and spills follow the same way."""
import openpyxl
import pytest
from openpyxl.comments import Comment

import verdamo

REF = verdamo.ExcelError("#REF!")


def book():
    """A1:A5 = 1 ... 5, B1:B5 = 10 ... 50, C1:C5 = 100 ... 500 on Sheet1,
    beside a sheet Other."""
    vm = verdamo.Vm()
    for r in range(1, 6):
        for c, scale in ((1, 1), (2, 10), (3, 100)):
            vm.set_cell(r, c, r * scale)
    vm.set_sheet("Other")
    vm.set_sheet("Sheet1")
    return vm


def run(vm, statements):
    vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")


def formulas(vm, sheet="sheet1"):
    return vm.snapshot(include_formulas=True)["formulas"].get(sheet, {})


E7, E8, E9, E10 = (7, 5), (8, 5), (9, 5), (10, 5)

# (statement, formulas in column E before, {cell: (formula after, value after)}).
CASES = [
    # The cases: the deleted cell's reader gets #REF!, the cells below
    # move up into a range over the column, neighbours and a range across the
    # block's edge stay.
    ('Range("B1").Delete Shift:=xlUp',
     {E7: "=B1*2", E8: "=B2", E9: "=SUM(B1:B5)", E10: "=SUM(A1:C5)"},
     {E7: ("=#REF!*2", REF), E8: ("=B1", 20), E9: ("=SUM(B1:B4)", 140), E10: ("=SUM(A1:C5)", 1655)}),
    ('Range("A2:C2").Delete Shift:=xlUp',
     {E7: "=A2", E8: "=A3+C3", E9: "=SUM(A1:C5)", E10: "=SUM(A1:D5)"},
     {E7: ("=#REF!", REF), E8: ("=A2+C2", 303), E9: ("=SUM(A1:C4)", 1443), E10: ("=SUM(A1:D5)", 1443)}),
    ('Range("B2:B3").Delete Shift:=xlUp',
     {E7: "=SUM(B2:B3)", E8: "=SUM(B3:B5)", E9: "=A2+B4", E10: "=SUM(A2:B2)"},
     {E7: ("=SUM(#REF!)", REF), E8: ("=SUM(B2:B3)", 90), E9: ("=A2+B2", 42), E10: ("=SUM(A2:B2)", 42)}),
    ('Range("B2").Insert Shift:=xlDown',
     {E7: "=B2", E8: "=SUM(B1:B5)", E9: "=SUM(A2:B2)", E10: "=SUM(B2:B3)"},
     {E7: ("=B3", 20), E8: ("=SUM(B1:B6)", 150), E9: ("=SUM(A2:B2)", 2), E10: ("=SUM(B3:B4)", 50)}),
    ('Range("A3:B3").Delete Shift:=xlToLeft',
     {E7: "=C3", E8: "=A3", E9: "=SUM(A3:C3)", E10: "=SUM(A1:A5)"},
     {E7: ("=A3", 300), E8: ("=#REF!", REF), E9: ("=SUM(A3:A3)", 300), E10: ("=SUM(A1:A5)", 312)}),
    ('Range("A1:A2").Insert Shift:=xlToRight',
     {E7: "=A1", E8: "=SUM(A1:C1)", E9: "=SUM(A1:A5)", E10: "=$C$2"},
     {E7: ("=B1", 1), E8: ("=SUM(B1:D1)", 111), E9: ("=SUM(A1:A5)", 12), E10: ("=$D$2", 200)}),
    # Without Shift: a block taller than wide goes left, any other up.
    ('Range("B2:B3").Delete', {E7: "=C2", E8: "=B4"}, {E7: ("=B2", 200), E8: ("=B4", 40)}),
    ('Range("B2:C2").Delete', {E7: "=C3", E8: "=D2"}, {E7: ("=C2", 300), E8: ("=D2", 0)}),
    # Through a Range variable, a With block and a sheet qualifier.
    ('Set r = Range("B1")\nr.Delete xlUp', {E7: "=B2"}, {E7: ("=B1", 20)}),
    ('With Worksheets("Sheet1").Range("B1")\n.Delete Shift:=xlUp\nEnd With', {E7: "=B2"}, {E7: ("=B1", 20)}),
]


@pytest.mark.parametrize("statement, before, after", CASES, ids=[c[0] for c in CASES])
def test_formulas_follow_shifted_cells(statement, before, after):
    vm = book()
    for (r, c), f in before.items():
        vm.set_cell_formula(r, c, f)
    run(vm, statement)
    texts = formulas(vm)
    vm.recalculate()
    for cell, (text, value) in after.items():
        assert (texts.get(cell), vm.get_cell(*cell)) == (text, value), cell


def test_other_sheets_names_formats_merges_and_spills_follow():
    vm = book()
    vm.set_sheet("Other")
    vm.set_cell_formula(1, 1, "=Sheet1!B3")
    vm.set_cell_formula(2, 1, "=SUM(Sheet1!B1:B5)")
    vm.set_sheet("Sheet1")
    vm.set_sheet_named_range("Sheet1", "Pick", "$B$3")
    vm.set_cell_formula(7, 5, "=Pick*2")
    vm.set_number_format("B3", "0.00")
    vm.merge_cells("B4:B5")
    vm.set_cell_formula(7, 2, "=SEQUENCE(3)")
    # A macro in automatic calculation reads the new values at once.
    run(vm, 'Range("B1").Delete Shift:=xlUp\nx = Range("E7").Value')
    assert vm.variables()["x"] == 60
    # The sheet as the workbook spells it (a new Vm's first sheet is sheet1).
    assert formulas(vm, "other") == {(1, 1): "=sheet1!B2", (2, 1): "=SUM(sheet1!B1:B4)"}
    assert vm.defined_names()["sheet1!Pick"].endswith("$B$2")
    assert vm.get_cell_number_format(2, 2) == "0.00" and vm.get_cell_number_format(3, 2) is None
    assert vm.merged_cells() == ["B3:B4"]
    vm.recalculate()
    assert vm.get_range("B1:B8") == [[20], [30], [40], [50], [None], [1], [2], [3]]
    assert vm.get_sheet("other") == {(1, 1): 30, (2, 1): 140}


def test_comments_stay_where_they_were_in_the_model_as_in_the_saved_file(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for r in range(1, 6):
        ws.cell(r, 2, r * 10)
    ws["B1"].comment = Comment("on B1", "me")
    ws["B3"].comment = Comment("on B3", "me")
    wb.save(tmp_path / "notes.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "notes.xlsx"))
    run(vm, 'Range("B1").Delete Shift:=xlUp\nSet c = Range("A1:C9").SpecialCells(xlCellTypeComments)\nx = c.Address')
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    saved = openpyxl.load_workbook(tmp_path / "out.xlsx").active
    assert vm.variables()["x"] == "$B$1,$B$3"
    assert {c.coordinate: c.comment.text for row in saved.iter_rows() for c in row if c.comment} == {
        "B1": "on B1", "B3": "on B3"}


@pytest.mark.parametrize("prepare, statement, message", [
    (lambda vm: (vm.set_range("D1:E1", [["Item", "Qty"]]), vm.create_table("D1:E3", name="Sales")),
     'Range("D2").Delete Shift:=xlUp',
     "Range.Delete: cannot shift cells beside D2: table 'Sales' lies in the cells that would move"),
    (lambda vm: vm.merge_cells("B4:C4"), 'Range("B1").Delete Shift:=xlUp',
     "Range.Delete: cannot shift cells beside B1: merge B4:C4 would be cut"),
    (lambda vm: vm.merge_cells("B2:B3"), 'Range("B3").Delete Shift:=xlUp',
     "Range.Delete: cannot shift cells beside B3: merge B2:B3 would be cut"),
    (lambda vm: vm.merge_cells("B2:B3"), 'Range("B3").Insert Shift:=xlDown',
     "Range.Insert: cannot shift cells beside B3: merge B2:B3 would be cut"),
    (lambda vm: vm.set_cell(1048576, 2, 1), 'Range("B1").Insert Shift:=xlDown',
     "Range.Insert: cannot insert cells at B1: content would move past row 1048576"),
    # An empty merge at the grid's edge moves whole, so it has no room either.
    (lambda vm: vm.merge_cells("B1048575:B1048576"), 'Range("B1").Insert Shift:=xlDown',
     "Range.Insert: cannot insert cells at B1: content would move past row 1048576"),
    (lambda vm: vm.merge_cells("XFC2:XFD2"), 'Range("A2").Insert Shift:=xlToRight',
     "Range.Insert: cannot insert cells at A2: content would move past column 16384"),
    (lambda vm: None, 'Range("B1").Delete Shift:=xlDown',
     "Range.Delete: Shift must be xlUp or xlToLeft, got -4121 (Error 1004)"),
])
def test_refused_shifts_change_nothing(prepare, statement, message):
    vm = book()
    prepare(vm)
    vm.set_cell_formula(7, 5, "=SUM(B1:B5)")
    before = vm.snapshot(include_formulas=True), vm.merged_cells()
    with pytest.raises(RuntimeError) as e:
        run(vm, statement)
    assert str(e.value) == message
    assert (vm.snapshot(include_formulas=True), vm.merged_cells()) == before
