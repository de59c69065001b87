import re
import zipfile

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

from verdamo import Vm, load_workbook


def test_undo_and_redo_step_through_single_edits():
    vm = Vm()
    assert vm.undo() is False and vm.redo() is False
    vm.set_cell(1, 1, "keep")
    vm.set_cell(1, 1, "a")
    vm.set_cell(2, 1, "b")
    vm.set_cell(1, 1, None)
    assert [vm.undo() for _ in range(3)] == [True, True, True]
    assert vm.cells() == {(1, 1): "keep"}
    assert vm.can_undo and vm.can_redo
    assert vm.redo() and vm.cells() == {(1, 1): "a"}
    vm.set_cell(3, 3, 3)  # a new edit drops what could be redone
    assert not vm.can_redo and vm.redo() is False
    assert vm.undo() and vm.undo() and vm.undo()
    assert vm.cells() == {} and not vm.can_undo and vm.can_redo


def test_history_keeps_the_newest_128_steps():
    vm = Vm()
    for i in range(1, 131):
        vm.set_cell(1, 1, i)
    for expected in range(129, 1, -1):
        assert vm.undo() is True
        assert vm.get_cell(1, 1) == expected
    assert vm.undo() is False and not vm.can_undo
    assert vm.get_cell(1, 1) == 2


def test_commit_makes_one_step():
    vm = Vm()
    vm.set_cell(1, 1, "before")
    vm.begin_transaction()
    vm.set_cell(1, 1, "x")
    vm.set_cell(2, 2, "y")
    assert vm.commit_transaction() is True
    assert vm.commit_transaction() is False
    assert vm.undo() and vm.cells() == {(1, 1): "before"}
    assert vm.redo() and vm.cells() == {(1, 1): "x", (2, 2): "y"}


def test_abort_restores_the_start():
    vm = Vm()
    vm.set_cell(1, 1, "before")
    vm.begin_transaction()
    vm.set_cell(1, 1, "x")
    vm.set_cell(3, 1, "z")
    assert vm.abort_transaction() is True
    assert vm.cells() == {(1, 1): "before"}
    assert vm.abort_transaction() is False
    # The history from before the transaction is intact.
    assert vm.undo() and vm.cells() == {} and not vm.can_undo


def test_only_one_transaction_at_a_time():
    vm = Vm()
    vm.begin_transaction()
    with pytest.raises(RuntimeError) as info:
        vm.begin_transaction()
    assert str(info.value) == "an edit transaction is already active"
    vm.set_cell(1, 1, 1)
    assert vm.commit_transaction() is True
    vm.begin_transaction()
    assert vm.abort_transaction() is True


# Names, tables and hidden rows are not undone. A recalculation after undo or
# redo across a change of them gives what a workbook built with the cells,
# names and tables of now gives, never the value the restored cells held.

def name_in_workbook(name, address):
    return lambda v: v.run(f'Sub P()\n Range("{address}").Name = "{name}"\nEnd Sub', "P")


def name_on_sheet(name, address):
    return lambda v: v.set_sheet_named_range("sheet1", name, address)


def table(ref, name="Sales"):
    return lambda v: v.create_table(ref, name=name)


def no_change(v):
    pass


# (formula in D1, what stands before, the change, D1 after it). A1:A4 hold
# "x", 2, 3, 4 and B1 holds 5.
CHANGES = {
    "workbook name defined": ("=SUM(Rate)", no_change, name_in_workbook("Rate", "B1"), 5),
    "sheet name defined": ("=SUM(Rate)", no_change, name_on_sheet("Rate", "B1"), 5),
    "sheet name redefined": ("=SUM(Rate)", name_on_sheet("Rate", "A2"), name_on_sheet("Rate", "A2:A4"), 9),
    "sheet name over a workbook name": ("=SUM(Rate)", name_in_workbook("Rate", "A2"), name_on_sheet("Rate", "A3"), 3),
    "table created": ("=SUM(Sales[x])", no_change, table("A1:A4"), 9),
    "table resized": ("=SUM(Sales[x])", table("A1:A2"), lambda v: v.edit_table("Sales", ref="A1:A4"), 9),
    "table renamed": ("=SUM(Costs[x])", table("A1:A4"), lambda v: v.edit_table("Sales", display_name="Costs"), 9),
    "row hidden": ("=SUBTOTAL(109,A1:A4)", no_change, lambda v: v.set_row_hidden(3), 6),
    "row shown": ("=SUBTOTAL(109,A1:A4)", lambda v: v.set_row_hidden(3), lambda v: v.set_row_hidden(3, False), 9),
}


def workbook_before(before, formula):
    v = Vm()
    v.set_range("A1:B4", [["x", 5], [2, None], [3, None], [4, None]])
    before(v)
    v.set_cell_formula(1, 4, formula)
    v.recalculate()
    return v


@pytest.mark.parametrize("case", CHANGES)
def test_recalculation_after_undo_across_a_change_gives_the_fresh_value(case):
    formula, before, change, expected = CHANGES[case]
    v = workbook_before(before, formula)
    v.set_cell(5, 5, 1)  # the step undo takes back
    change(v)
    v.recalculate()
    assert v.get_cell(1, 4) == expected
    assert v.undo()
    v.recalculate()
    v.recalculate()
    assert v.get_cell(5, 5) is None and v.get_cell(1, 4) == expected
    assert v.redo()
    v.recalculate()
    assert v.get_cell(5, 5) == 1 and v.get_cell(1, 4) == expected


@pytest.mark.parametrize("case", CHANGES)
def test_recalculation_after_redo_across_a_change_gives_the_fresh_value(case):
    formula, before, change, expected = CHANGES[case]
    v = workbook_before(before, formula)
    v.set_cell(5, 5, 1)
    v.recalculate()
    assert v.undo()
    change(v)
    assert v.redo()
    v.recalculate()
    assert v.get_cell(1, 4) == expected


def test_abort_across_a_name_defined_in_the_transaction():
    v = workbook_before(no_change, "=SUM(Rate)")
    v.begin_transaction()
    v.set_cell(5, 5, 1)
    name_on_sheet("Rate", "B1")(v)
    v.recalculate()
    assert v.abort_transaction()
    v.recalculate()
    assert v.get_cell(5, 5) is None and v.get_cell(1, 4) == 5


def calc_pr(path):
    with zipfile.ZipFile(path) as z:
        return re.search(rb"<calcPr[^>]*>", z.read("xl/workbook.xml"))


def test_save_after_undo_across_a_name_writes_the_fresh_value(tmp_path):
    v = workbook_before(no_change, "=SUM(Rate)")
    v.set_cell(5, 5, 1)
    name_on_sheet("Rate", "B1")(v)
    v.recalculate()
    v.undo()
    # Not recalculated yet: the save brings the values up to date first, so
    # the file holds the fresh value and asks for no calculation on load.
    v.save_workbook(str(tmp_path / "fresh.xlsx"))
    saved = openpyxl.load_workbook(tmp_path / "fresh.xlsx", data_only=True)
    assert saved.active["D1"].value == 5 == v.get_cell(1, 4)
    assert not calc_pr(tmp_path / "fresh.xlsx") or b"fullCalcOnLoad" not in calc_pr(tmp_path / "fresh.xlsx")[0]


def test_undo_brings_back_a_loaded_array_formula(tmp_path):
    book = openpyxl.Workbook()
    sheet = book.active
    for r in range(1, 4):
        sheet.cell(r, 1, r)
    sheet["B1"] = ArrayFormula("B1:B3", "=A1:A3*2")
    book.save(tmp_path / "array.xlsx")
    v = load_workbook(str(tmp_path / "array.xlsx"))
    v.set_cell(1, 2, 7)  # ends the array formula
    assert v.undo()
    v.set_cell(2, 1, 10)
    v.recalculate()
    assert [v.get_cell(r, 2) for r in range(1, 4)] == [2, 20, 6]


# History keeps a recalculated cell's old value alone (its formula stays in
# the cell); a later edit of that cell within the same step must still be
# put back whole, by abort, undo and redo alike.
LATER_EDITS = {
    "formula replaced": lambda v: v.set_cell_formula(1, 2, "=A1*10"),
    "value typed": lambda v: v.set_cell(1, 2, "typed"),
    "written in a block": lambda v: v.set_range("B1:B2", [[7], [8]]),
    "cleared by a macro": lambda v: v.run('Sub P()\n Range("B1:B2").ClearContents\nEnd Sub', "P"),
    "recalculated again": lambda v: (v.set_cell(1, 1, 6), v.recalculate()),
}


def history_state(v):
    s = v.snapshot(include_formulas=True)
    return s["sheets"], s["formulas"]


@pytest.mark.parametrize("edit", LATER_EDITS)
def test_a_recalculated_value_and_a_later_edit_of_its_cell_go_back_whole(edit):
    v = Vm()
    v.set_range("A1:A2", [[1], [2]])
    v.set_cell_formula(1, 2, "=A1*2")
    v.set_cell_formula(2, 2, "=B1+A2")
    start = history_state(v)

    def change():
        v.set_cell(1, 1, 5)
        v.recalculate()
        recalculated = history_state(v)
        LATER_EDITS[edit](v)
        return recalculated

    v.begin_transaction()
    change()
    after = history_state(v)
    assert v.abort_transaction() and history_state(v) == start
    v.begin_transaction()
    change()
    v.commit_transaction()
    assert history_state(v) == after
    assert v.undo() and history_state(v) == start
    assert v.redo() and history_state(v) == after
    assert v.undo() and history_state(v) == start
    # The edit in a step of its own, the recalculated value in the input's.
    recalculated = change()
    assert history_state(v) == after
    assert v.undo() and history_state(v) == recalculated
    assert v.undo() and history_state(v) == start
    assert v.redo() and history_state(v) == recalculated
    assert v.redo() and history_state(v) == after
