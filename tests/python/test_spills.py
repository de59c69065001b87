"""Array results in the grid: a formula whose result is an array fills the
cells right of and below it, reads back cell by cell, gives way to what a
user writes there, and is saved with its values in place."""
import openpyxl
import pytest
import xlsxwriter

import office
from verdamo import ExcelError, Vm, load_workbook

SPILL = ExcelError("#SPILL!")
REF = ExcelError("#REF!")


def column(vm, col, rows=5):
    return [vm.get_cell(r, col) for r in range(1, rows + 1)]


def formula(vm, row, col):
    return vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(row, col)]


def spilling(n=3):
    """A1 = n, B1 = SEQUENCE(A1) down column B."""
    vm = Vm()
    vm.set_cell(1, 1, n)
    vm.set_cell_formula(1, 2, "=SEQUENCE(A1)")
    return vm


def test_a_result_fills_its_rectangle_and_reads_cell_by_cell():
    vm = Vm()
    vm.set_cell_formula(1, 1, "=SEQUENCE(2,3,10,10)")
    vm.set_cell_formula(4, 1, "=SUM(A1:C2)")
    vm.set_cell_formula(5, 1, "=B2")
    assert vm.get_cell(1, 1) == 10  # the anchor holds the first element
    assert vm.get_range("A1:C2") == [[10, 20, 30], [40, 50, 60]]
    assert (vm.get_cell(4, 1), vm.get_cell(5, 1)) == (210, 50)
    assert vm.get_sheet(vm.sheet_names()[0])[(2, 3)] == 60
    assert vm.snapshot()["sheets"]["sheet1"][(2, 2)] == 50
    # A formula that needs a range where one value is wanted keeps its array.
    vm.set_range("E1:E3", [[1], [2], [3]])
    vm.set_cell_formula(1, 6, "=E1:E3*2")
    assert column(vm, 6, 4) == [2, 4, 6, None]


@pytest.mark.parametrize("n, want", [(2, [1, 2, None, None, None]), (5, [1, 2, 3, 4, 5])])
def test_the_rectangle_follows_the_result_size(n, want):
    vm = spilling()
    vm.set_cell(1, 1, n)
    vm.recalculate()
    assert column(vm, 2) == want


def test_a_cell_written_in_the_way_blocks_the_spill_until_cleared():
    vm = spilling()
    vm.set_cell(3, 2, "x")
    # The spill is emptied and its anchor shows #SPILL! at once.
    assert column(vm, 2) == [SPILL, None, "x", None, None]
    vm.recalculate()
    assert column(vm, 2) == [SPILL, None, "x", None, None]
    vm.set_cell(3, 2, None)
    vm.recalculate()
    assert column(vm, 2)[:4] == [1, 2, 3, None]
    # A spill that would run past the grid or into a merged cell is blocked too.
    vm.merge_cells("B3:C3")
    vm.recalculate()
    assert vm.get_cell(1, 2) == SPILL


def test_a_spill_reading_its_own_rectangle_is_a_cycle():
    vm = Vm()
    vm.set_cell_formula(1, 1, "=SEQUENCE(3)+SUM(A2:A3)")
    assert vm.snapshot(include_dependencies=True)["has_formula_cycle"]
    # A cycle's formulas run once each a recalculation, reading what their
    # cells held before.
    assert vm.get_range("A1:A3") == [[1], [2], [3]]
    vm.recalculate()
    assert vm.get_range("A1:A3") == [[6], [7], [8]]


def test_undo_and_redo_restore_anchors_and_their_cells():
    vm = spilling()
    vm.set_cell(3, 2, "x")
    vm.recalculate()
    assert column(vm, 2, 3) == [SPILL, None, "x"]
    vm.undo()
    vm.recalculate()
    assert column(vm, 2, 3) == [1, 2, 3]
    vm.redo()
    vm.recalculate()
    assert column(vm, 2, 3) == [SPILL, None, "x"]
    vm.undo()
    vm.undo()
    assert column(vm, 2, 3) == [None, None, None]
    vm.redo()
    assert column(vm, 2, 3) == [1, 2, 3]


def test_forks_and_transactions_keep_their_own_spills():
    vm = spilling()
    other = vm.fork()
    other.set_cell(2, 2, 9)
    other.recalculate()
    assert column(other, 2, 3) == [SPILL, 9, None]
    assert column(vm, 2, 3) == [1, 2, 3]
    vm.begin_transaction()
    vm.set_cell(1, 1, 1)
    vm.recalculate()
    assert column(vm, 2, 3) == [1, None, None]
    vm.abort_transaction()
    assert column(vm, 2, 3) == [1, 2, 3]


def test_rows_inserted_through_a_rectangle_keep_the_anchor():
    vm = spilling()
    vm.insert_rows(2, 1)
    vm.recalculate()
    assert column(vm, 2) == [1, 2, 3, None, None]
    vm.insert_rows(1, 1)
    vm.recalculate()
    assert column(vm, 2) == [None, 1, 2, 3, None]
    assert formula(vm, 2, 2) == "=SEQUENCE(A2)"


def test_a_spilled_range_reference_follows_the_anchor():
    vm = spilling()
    vm.set_cell_formula(1, 4, "=SUM(B1#)")
    vm.set_cell_formula(2, 4, "=COUNTA(B1#)")
    vm.set_cell_formula(3, 4, "=ROWS(B1#)")
    vm.set_cell_formula(4, 4, "=SUM(A1#)")  # A1 anchors no spill
    assert column(vm, 4, 4) == [6, 3, 3, REF]
    vm.set_cell(1, 1, 5)
    vm.recalculate()
    assert column(vm, 4, 3) == [15, 5, 5]


# The spilled range (B1#) of a formula whose result is one value is its own
# cell, at once, after a recalculation, once a larger result shrank to it, and
# in the saved and reloaded file; a blocked spill has none.
ONE_VALUE_CASES = [
    # (name, constants, formula in B1, edits before the recalculation, SUM(B1#), ROWS(B1#))
    ("one element", {}, "=SEQUENCE(1,1,7)", [], 7, 1),
    ("any formula", {}, "=3+4", [], 7, 1),
    ("a range of one cell", {(1, 1): 5}, "=A1:A1*2", [], 10, 1),
    ("shrunk to one match", {(1, 1): 5, (2, 1): 6, (3, 1): 7}, "=FILTER(A1:A3,A1:A3>4)",
     [(2, 1, 0), (3, 1, 0)], 5, 1),
    ("shrunk to the text for none", {(1, 1): 5, (2, 1): 6}, '=FILTER(A1:A2,A1:A2>4,"none")',
     [(1, 1, 0), (2, 1, 0)], 0, 1),
    ("grown from one match", {(1, 1): 5}, "=FILTER(A1:A3,A1:A3>4)", [(2, 1, 6), (3, 1, 7)], 18, 3),
    ("blocked", {(2, 2): "x"}, "=SEQUENCE(2)", [], REF, REF),
]


@pytest.mark.parametrize("name, constants, text, edits, total, rows", ONE_VALUE_CASES,
                         ids=[c[0] for c in ONE_VALUE_CASES])
def test_the_spilled_range_of_one_value_is_its_anchor(tmp_path, name, constants, text, edits, total, rows):
    vm = Vm()
    for (r, c), v in constants.items():
        vm.set_cell(r, c, v)
    vm.set_cell_formula(1, 2, text)
    vm.set_cell_formula(1, 4, "=SUM(B1#)")
    vm.set_cell_formula(2, 4, "=ROWS(B1#)")
    for r, c, v in edits:
        vm.set_cell(r, c, v)
    vm.recalculate()
    assert column(vm, 4, 2) == [total, rows]
    out = tmp_path / "one.xlsx"
    vm.save_workbook(str(out))
    again = load_workbook(str(out))
    again.recalculate()
    assert column(again, 4, 2) == [total, rows]


def test_a_loaded_dynamic_formula_and_its_neighbours_recalculate(tmp_path):
    src = tmp_path / "dyn.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet()
    ws.write(0, 0, 3)
    ws.write_dynamic_array_formula("B1:B3", "=SEQUENCE(A1)")
    ws.write_formula("D1", "=SUM(B2:B4)")
    ws.write_formula("D2", "=SUM(_xlfn.ANCHORARRAY(B1))")
    wb.close()
    vm = load_workbook(str(src))
    vm.set_cell(1, 1, 4)
    vm.recalculate()
    assert column(vm, 2) == [1, 2, 3, 4, None]
    assert (vm.get_cell(1, 4), vm.get_cell(2, 4)) == (9, 10)
    assert formula(vm, 2, 4) == "=SUM(B1#)"


def test_saved_spills_open_with_their_values_in_place(tmp_path):
    vm = Vm()
    vm.set_range("A1:A3", [[3], [1], [2]])
    vm.set_cell_formula(1, 2, "=A1:A3*2")
    vm.set_cell_formula(1, 3, "=SUM(B1#)")
    vm.set_cell_formula(1, 4, "=TRANSPOSE(A1:A3)*10")
    out = tmp_path / "spills.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert ws["B1"].value.ref == "B1:B3" and ws["D1"].value.ref == "D1:F1"
    assert ws["C1"].value == "=SUM(_xlfn.ANCHORARRAY(B1))"
    cached = openpyxl.load_workbook(out, data_only=True).active
    want = {"B1": 6, "B2": 2, "B3": 4, "C1": 12, "D1": 30, "E1": 10, "F1": 20}
    assert {k: cached[k].value for k in want} == want
    (theirs,) = office.values(out).values()
    assert {k: theirs.get((cached[k].row, cached[k].column)) for k in want} == want
    again = load_workbook(str(out))
    again.set_cell(1, 1, 0)
    again.recalculate()
    assert [again.get_cell(r, 2) for r in (1, 2, 3)] == [0, 2, 4] and again.get_cell(1, 3) == 6


@pytest.mark.parametrize("move, anchor", [
    (("B1:B1", 0, 2), (1, 4)),   # the anchor alone
    (("B1:B3", 1, 0), (2, 2)),   # the anchor with its spilled cells
])
def test_a_moved_anchor_spills_from_its_new_cell(move, anchor):
    vm = spilling()
    addr, rows, cols = move
    vm.move_range(addr, rows=rows, cols=cols)
    vm.set_cell(1, 1, 2)
    vm.recalculate()
    r, c = anchor
    assert [vm.get_cell(r + i, c) for i in range(3)] == [1, 2, None]
    others = [(i, 2) for i in range(1, 5) if (i, 2) not in ((r, c), (r + 1, c))]
    assert [vm.get_cell(i, j) for i, j in others] == [None] * len(others)


def test_sorted_rows_carry_their_anchors_of_one_cell_and_refuse_a_spill():
    # A sort moves the anchor's row, not its spilled cells: over a spill it
    # is refused; a dynamic-array formula of one value moves with its row.
    vm = Vm()
    vm.set_range("A1:A2", [[2], [1]])
    vm.set_cell_formula(1, 2, "=SEQUENCE(1,2,A1*10)")  # B1:C1
    with pytest.raises(ValueError, match=r"^cannot change part of a spill: sorting A1:C2 would cut "
                                         r"sheet1!B1:C1, spilled from B1$"):
        vm.sort_range("A1:C2", 1)
    assert vm.get_range("A1:C2") == [[2, 20, 21], [1, None, None]]
    vm.set_cell_formula(1, 2, "=SEQUENCE(1,1,A1*10)")
    vm.sort_range("A1:C2", 1)
    assert vm.get_range("A1:C2") == [[1, None, None], [2, 20, None]]
    vm.recalculate()
    assert vm.get_range("A1:C2") == [[1, None, None], [2, 20, None]]


@pytest.mark.parametrize("others", [0, 20_000])
def test_a_replaced_spill_empties_its_cells_and_undo_brings_them_back(others):
    # The spill alone on its sheet (its cells taken as a block) or among many
    # more cells (looked up one by one).
    vm = Vm()
    vm.set_budgets(max_cells=None)
    if others:
        vm.set_range(f"D1:D{others}", [[r] for r in range(others)])
    vm.set_cell(3, 2, "beside")
    vm.set_cell_formula(1, 1, "=SEQUENCE(5000)")
    vm.set_cell_formula(1, 3, "=SUM(A1:A5000)+COUNT(A2:A5000)")
    assert vm.get_cell(5000, 1) == 5000
    vm.set_cell_formula(1, 1, "=7")
    assert (vm.get_cell(1, 1), vm.get_cell(2, 1), vm.get_cell(5000, 1)) == (7, None, None)
    assert vm.get_cell(3, 2) == "beside"
    vm.recalculate()
    assert vm.get_cell(1, 3) == 7
    vm.undo()
    assert [vm.get_cell(r, 1) for r in (1, 2, 5000)] == [1, 2, 5000]
    vm.recalculate()
    assert vm.get_cell(1, 3) == 5000 * 5001 // 2 + 4999
    vm.redo()
    vm.recalculate()
    assert (vm.get_cell(5000, 1), vm.get_cell(1, 3)) == (None, 7)
