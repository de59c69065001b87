"""Dynamic arrays and tables: a table takes no spilled array.

A formula whose result has several values shows #SPILL! and spills nothing
when its cell is in a table or its spill would reach a table's cell, after
whichever edit brought them together; a one-value result is an ordinary
value there. Undo and redo put back what cells held, never a spilled value
as a constant, and a header cell always holds its column's name."""
import pytest

from verdamo import ExcelError, Vm, load_workbook

SPILL = ExcelError("#SPILL!")


def table_b1(vm, rows=3):
    """A table T over B1:C{rows}, headers Qty and Price, data rows empty."""
    vm.set_range("B1:C1", [["Qty", "Price"]])
    vm.create_table(f"B1:C{rows}", name="T")


def formula_in_a_data_cell(vm):
    table_b1(vm)
    vm.set_cell_formula(2, 2, "=SEQUENCE(2,2)")


def spill_from_beside_into_the_table(vm):
    table_b1(vm)
    vm.set_cell_formula(2, 1, "=SEQUENCE(2,2)")


def table_made_over_a_spill(vm):
    vm.set_cell_formula(2, 1, "=SEQUENCE(3,2)")
    vm.recalculate()
    table_b1(vm, rows=4)


def table_grown_over_a_spill(vm):
    table_b1(vm, rows=2)
    vm.set_cell_formula(4, 2, "=SEQUENCE(2)")
    vm.recalculate()
    vm.edit_table("T", ref="B1:C5")


def column_added_over_a_spill(vm):
    table_b1(vm)
    vm.set_cell_formula(3, 4, "=SEQUENCE(1,2)")
    vm.recalculate()
    vm.edit_table("T", add_columns=["Tax"])


def rows_deleted_bring_the_table_to_a_spill(vm):
    # Deleting every data row keeps one: the row under the header, which
    # holds the spill's anchor.
    table_b1(vm)
    vm.set_cell_formula(4, 2, "=SEQUENCE(2)")
    vm.recalculate()
    vm.delete_rows(2, 2)


def column_deleted_frees_room_the_table_holds(vm):
    # A2's spill waits for room that B2 blocks; deleting B leaves a data cell
    # of the table where the spill would go.
    vm.set_range("D1:E1", [["Qty", "Price"]])
    vm.create_table("D1:E3", name="T")
    vm.set_cell(2, 2, "x")
    vm.set_cell_formula(2, 1, "=SEQUENCE(1,3)")
    vm.delete_cols(2, 1)


def undo_brings_back_a_spill_into_a_table(vm):
    vm.set_range("B1:C1", [["Qty", "Price"]])
    vm.set_cell_formula(2, 1, "=SEQUENCE(2,2)")
    vm.recalculate()
    vm.set_cell(2, 1, "gone")
    vm.create_table("B1:C3", name="T")
    vm.undo()  # the formula comes back, and meets the table


# (edit sequence, the anchor, cells that must be empty). After each, the
# anchor reads #SPILL! at once and after recalculating, and SUM over the
# table's Price column counts nothing spilled.
MEETINGS = [
    (formula_in_a_data_cell, (2, 2), ["B3", "C2", "C3"]),
    (spill_from_beside_into_the_table, (2, 1), ["B2", "B3", "A3"]),
    (table_made_over_a_spill, (2, 1), ["B2", "B3", "B4", "A3", "A4"]),
    (table_grown_over_a_spill, (4, 2), ["B5"]),
    (column_added_over_a_spill, (3, 4), ["E3"]),
    (rows_deleted_bring_the_table_to_a_spill, (2, 2), ["B3"]),
    (column_deleted_frees_room_the_table_holds, (2, 1), ["B2", "C2"]),
    (undo_brings_back_a_spill_into_a_table, (2, 1), ["B2", "B3", "A3"]),
]


@pytest.mark.parametrize("edits, anchor, empty", MEETINGS, ids=[m[0].__name__ for m in MEETINGS])
def test_a_spill_that_meets_a_table_shows_spill_and_spills_nothing(edits, anchor, empty):
    vm = Vm()
    edits(vm)
    vm.set_cell_formula(9, 9, "=SUM(T[Price])")
    for when in ("at once", "after recalculating"):
        assert vm.get_cell(*anchor) == SPILL, when
        assert all(vm.get_range(cell)[0][0] is None for cell in empty), (when, [vm.get_range(c) for c in empty])
        assert vm.get_cell(9, 9) == 0, when
        vm.recalculate()


def test_one_value_in_a_table_is_a_value_and_a_spill_has_its_room_once_the_table_goes(tmp_path):
    vm = Vm()
    vm.set_range("A1:A2", [[3], [1]])
    table_b1(vm)
    vm.set_cell_formula(2, 2, "=SEQUENCE(1,1,7)")
    vm.set_cell_formula(3, 2, "=SORT(A1:A2)")
    vm.set_cell_formula(9, 9, "=COUNT(T[Qty])")
    vm.recalculate()
    assert vm.get_range("B2:B4") == [[7], [SPILL], [None]] and vm.get_cell(9, 9) == 1
    vm.save_workbook(str(tmp_path / "t.xlsx"))
    again = load_workbook(str(tmp_path / "t.xlsx"))
    again.recalculate()
    assert again.get_range("B2:B4") == [[7], [SPILL], [None]] and again.get_cell(9, 9) == 1
    vm.set_cell_formula(5, 1, "=TRANSPOSE(A1:A2)")
    assert vm.get_range("A5:B5") == [[3, 1]]
    vm.edit_table("T", ref="B1:C5")
    assert vm.get_range("A5:B5") == [[SPILL, None]]
    vm.delete_cols(2, 2)
    vm.recalculate()
    assert vm.tables() == [] and vm.get_range("A5:B5") == [[3, 1]]


def test_a_table_header_cannot_take_a_spilled_value():
    vm = Vm()
    vm.set_cell_formula(2, 1, "=SEQUENCE(3,2)")
    vm.recalculate()
    with pytest.raises(ValueError, match=r"^table header cell A3 holds a value spilled from A2: a table's header row "
                                         r"needs values of its own$"):
        vm.create_table("A3:B4", name="T")
    assert vm.tables() == [] and vm.get_range("A2:B4") == [[1, 2], [3, 4], [5, 6]]


def test_a_formula_in_a_new_table_header_leaves_its_value_as_the_name():
    # The anchor in the header row becomes text; the cells it spilled empty.
    vm = Vm()
    vm.set_range("A1:A2", [[3], [1]])
    vm.set_cell_formula(1, 3, "=SORT(A1:A2)")
    vm.set_cell(1, 4, "h")
    vm.recalculate()
    vm.create_table("C1:D3", name="T")
    assert vm.get_range("C1:D2") == [["1", "h"], [None, None]]
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["1", "h"]
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"] == {}


def names(vm):
    return [c["name"] for c in vm.tables()[0]["columns"]]


def test_undo_after_a_header_written_over_a_sorted_spill():
    # C1 spills SORT(A1:A2) into C1:C2; a header over C1:D1 ends it; a table
    # made there; undo brings the formula back into the header cell, which
    # keeps its value as the column's name, and the spill it made goes.
    vm = Vm()
    vm.set_range("A1:A2", [[3], [1]])
    vm.set_cell_formula(1, 3, "=SORT(A1:A2)")
    vm.recalculate()
    vm.set_range("C1:D1", [["h1", "h2"]])
    vm.create_table("C1:D3", name="T")
    vm.set_cell_formula(9, 9, "=COUNT(T[#Data])")
    assert vm.undo() and vm.undo()
    want = [["1", "Column1"], [None, None], [None, None]]
    assert vm.get_range("C1:D3") == want and names(vm) == ["1", "Column1"]
    vm.recalculate()
    assert vm.get_range("C1:D3") == want
    assert vm.redo()
    assert vm.get_range("C1:D3") == [["h1", "h2"], [None, None], [None, None]] and names(vm) == ["h1", "h2"]


def test_undo_after_a_header_written_over_a_transposed_spill():
    # C1 spills TRANSPOSE(A1:A2) into C1:D1; a header over D1:E1 blocks it; a
    # table made there; undo brings back the spill, which gives way to the
    # table: its header cells name their columns, no spilled value in them.
    vm = Vm()
    vm.set_range("A1:A2", [[8], [9]])
    vm.set_cell_formula(1, 3, "=TRANSPOSE(A1:A2)")
    vm.recalculate()
    vm.set_range("D1:E1", [["h1", "h2"]])
    vm.recalculate()
    vm.create_table("D1:E3", name="T")
    assert vm.undo()
    want = [[SPILL, "Column1", "Column2"], [None, None, None]]
    assert vm.get_range("C1:E2") == want and names(vm) == ["Column1", "Column2"]
    vm.recalculate()
    assert vm.get_range("C1:E2") == want
    assert vm.redo()
    assert vm.get_range("C1:E1") == [[SPILL, "h1", "h2"]] and names(vm) == ["h1", "h2"]
