"""Whole columns and rows in array arithmetic have all their 1,048,576 rows
(16,384 columns): a formula gives one value at entry, after recalculation,
after unrelated cells are written and after a save and load, and a spill
that would run past the sheet's edge is #SPILL!."""
import pytest

from verdamo import ExcelError, Vm, load_workbook

DATA = {(1, 1): 1, (3, 1): "x", (5, 1): 2, (1, 2): 10, (2, 2): 20, (3, 2): 30, (1, 3): "a", (2, 3): "b",
        (3, 3): "a", (1, 7): 500, (3, 7): "abcd", (20, 11): 5, (20, 12): "y"}

# (formula, value), each in its own row of column J.
CASES = [
    ('=COUNTBLANK(A:A)', 1048573),
    ('=SUMPRODUCT(--(A:A=""))', 1048573),
    ('=SUM(--(A:A=""))', 1048573),
    ('=ROWS(A:A*2)', 1048576),
    ('=SUM(IF(A:A="",1,0))', 1048573),
    ('=ROWS(LEN(G:G))', 1048576),
    ('=COUNTIF(A:A,"")', 1048573),
    ('=ROWS(A:A)', 1048576),
    ('=SUMPRODUCT((C:C="a")*B:B)', 40),
    ('=COUNT(A:A*1)', 1048575),
    ('=MATCH(1,(C:C="a")*(B:B>15),0)', 3),
    ('=SUMPRODUCT(--(20:20=""))', 16382),
    ('=COLUMNS(20:20*2)', 16384),
    ('=COUNTBLANK(20:20)', 16382),
]


def build(far=()):
    vm = Vm()
    for r, c, v in far:
        vm.set_cell(r, c, v)
    for (r, c), v in DATA.items():
        vm.set_cell(r, c, v)
    for i, (f, _) in enumerate(CASES, 1):
        vm.set_cell_formula(i, 10, f)
    return vm


def values(vm):
    return [vm.get_cell(i, 10) for i in range(1, len(CASES) + 1)]


def expected():
    return [v for _, v in CASES]


# Cells far from the data, which move where the sheet's used part ends: down
# another column, right along another row, on the last row.
FAR = [[], [(200000, 26, 1), (30, 900, "far")], [(1048576, 27, 1), (40, 16384, 1)]]


@pytest.mark.parametrize("far", FAR)
def test_one_value_at_entry_after_recalculation_and_unrelated_writes(far):
    vm = build(far)
    assert values(vm) == expected()
    vm.recalculate()
    assert values(vm) == expected()
    vm.set_cell(500000, 28, 1)
    vm.set_cell(31, 2000, 1)
    vm.recalculate()
    assert values(vm) == expected()


@pytest.mark.parametrize("ext", [".xlsx", ".ods"])
def test_one_value_after_save_and_load(tmp_path, ext):
    vm = build()
    path = str(tmp_path / ("book" + ext))
    vm.save_workbook(path)
    again = load_workbook(path)
    assert values(again) == expected()  # as saved
    again.recalculate()
    assert values(again) == expected()


def test_a_spill_past_the_sheets_edge_is_refused():
    vm = Vm()
    vm.set_cell(1, 7, 500)
    vm.set_cell(2, 7, "abcd")
    vm.set_cell(1, 1, "a")
    vm.set_cell(1, 3, "c")
    # A whole column from row 5 would run 4 rows past the last row.
    vm.set_cell_formula(5, 10, "=LEN(G:G)")
    assert vm.get_cell(5, 10) == ExcelError("#SPILL!")
    # A whole row fits from column A, and not one column further right.
    vm.set_cell_formula(3, 1, '=1:1&""')
    vm.set_cell_formula(4, 2, '=1:1&""')
    for _ in range(2):
        assert vm.get_range("A3:D3") == [["a", "", "c", ""]]
        assert vm.get_cell(3, 16384) == ""
        assert vm.get_cell(4, 2) == ExcelError("#SPILL!")
        assert vm.get_cell(5, 10) == ExcelError("#SPILL!")
        vm.recalculate()
