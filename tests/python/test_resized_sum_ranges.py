"""SUMIF and AVERAGEIF read a sum range of another size in the criteria
range's shape from its top-left cell. Every cell so read is one the formula
depends on: an edit of a cell past the written sum range reaches the
formula as an edit of any other cell it reads does, for one formula and for
a column of them, on its own sheet or another, through recalculate(), a
macro's read and a save."""
import openpyxl
import pytest

from verdamo import Vm

# (formula in D1 over A1:A3 = "a" and B1:B3 = 1, 2, 3; before; after B3 = 10)
FORMS = [
    ('=SUMIF(A1:A3,"a",B1)', 6, 13),
    ('=SUMIF(A1:A3,"a",B1:B2)', 6, 13),
    ('=AVERAGEIF(A1:A3,"a",B1)', 2, 13 / 3),
    ('=AVERAGEIF(A1:A3,"a",B1:B2)', 2, 13 / 3),
    ('=SUMIF(Data!A1:A3,"a",Data!B1)', 6, 13),
    ('=SUMIF(A1:A3,"a",Data!B1:B2)', 6, 13),
]


def made(formula):
    """D1 holds the formula; A1:A3 = "a" and B1:B3 = 1, 2, 3 on both sheets."""
    vm = Vm()
    for sheet in ("Data", "Sheet1"):
        vm.set_sheet(sheet)
        vm.set_range("A1:B3", [["a", 1], ["a", 2], ["a", 3]])
    vm.set_cell_formula(1, 4, formula)
    vm.recalculate()
    return vm


def edit(vm, formula):
    """B3 := 10 where the formula's sum range is."""
    sheet = "Data" if "Data!B" in formula else "Sheet1"
    vm.set_sheet(sheet)
    vm.set_cell(3, 2, 10)
    vm.set_sheet("Sheet1")


@pytest.mark.parametrize("formula, before, after", FORMS)
def test_recalculate_follows_an_edit_past_the_written_range(formula, before, after):
    vm = made(formula)
    assert vm.get_cell(1, 4) == pytest.approx(before)
    edit(vm, formula)
    vm.recalculate()
    assert vm.get_cell(1, 4) == pytest.approx(after)


@pytest.mark.parametrize("formula, before, after", FORMS)
def test_a_macro_reads_the_edit(formula, before, after):
    vm = made(formula)
    target = 'Worksheets("Data").Range("B3")' if "Data!B" in formula else 'Range("B3")'
    vm.run(f'Sub M()\n {target} = 10\n Range("E1") = Range("D1").Value\nEnd Sub', "M")
    assert vm.get_cell(1, 5) == pytest.approx(after)


@pytest.mark.parametrize("formula, before, after", FORMS)
def test_a_save_writes_what_the_edit_gives(formula, before, after, tmp_path):
    vm = made(formula)
    edit(vm, formula)
    path = tmp_path / "resized.xlsx"
    vm.save_workbook(str(path))
    ws = openpyxl.load_workbook(path, data_only=True).worksheets[0]
    assert ws.cell(1, 4).value == pytest.approx(after)


# A column of them, entered as one batch, each one's sum range its own row:
# row r reads B{r}:B{r+2}. Edits one cell at a time, each past the written
# sum range of the formulas it reaches, against a new Vm given the same
# cells and formulas.
COLUMN = ['=SUMIF($A$1:$A$3,"a",B{r})', '=AVERAGEIF($A$1:$A$3,"a",B{r}:B{s})', '=SUMIF($A$1:$A$3,"a",$B$1)']


def column_vm(values):
    vm = Vm()
    for r in range(1, 4):
        vm.set_cell(r, 1, "a")
    for r, v in enumerate(values, 1):
        vm.set_cell(r, 2, v)
    vm.set_cell_formula_batch({(r, 4 + j): f.format(r=r, s=r + 1) for r in range(1, 9) for j, f in
                               enumerate(COLUMN)})
    vm.recalculate()
    return vm


@pytest.mark.parametrize("one_at_a_time", [False, True])
def test_a_column_of_them_follows_each_edit(one_at_a_time):
    values = list(range(1, 11))
    vm = column_vm(values)
    for row, value in [(3, 30), (10, 100), (5, 50), (2, 20), (9, -9)]:
        values[row - 1] = value
        vm.set_cell(row, 2, value)
        if not one_at_a_time:
            continue
        vm.recalculate()
        fresh = column_vm(values)
        for r in range(1, 9):
            for c in range(4, 4 + len(COLUMN)):
                assert vm.get_cell(r, c) == pytest.approx(fresh.get_cell(r, c)), (row, r, c)
    vm.recalculate()
    fresh = column_vm(values)
    for r in range(1, 9):
        for c in range(4, 4 + len(COLUMN)):
            assert vm.get_cell(r, c) == pytest.approx(fresh.get_cell(r, c)), (r, c)


def test_a_table_column_shapes_the_sum_range():
    # The criteria range a table's column (rows 2 to 4), the sum range the
    # column's first cell beside it: read as D2:D4.
    vm = Vm()
    vm.set_range("A1:A4", [["Kind"], ["a"], ["a"], ["b"]])
    vm.create_table("A1:A4", name="Kinds")
    vm.set_range("D2:D4", [[1], [2], [3]])
    vm.set_cell_formula(1, 6, '=SUMIF(Kinds[Kind],"a",D2)')
    vm.set_cell_formula(2, 6, '=SUMIF(D2:D4,">0",Kinds[[#Headers],[Kind]])')
    vm.recalculate()
    assert [vm.get_cell(1, 6), vm.get_cell(2, 6)] == [3, 0]
    # Each edit past the cell written: D3, then A3 (now no "a", but a number).
    vm.set_cell(3, 4, 20)
    vm.recalculate()
    assert [vm.get_cell(1, 6), vm.get_cell(2, 6)] == [21, 0]
    vm.set_cell(3, 1, 7)
    vm.recalculate()
    assert [vm.get_cell(1, 6), vm.get_cell(2, 6)] == [1, 7]
