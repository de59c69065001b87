"""Whole columns and rows and spans of sheets through the model: edits rewrite
them as the common spreadsheet application does, a change anywhere they
reach recalculates what reads them, and their texts reach FORMULATEXT,
macros, the snapshot and saved files as written."""
import openpyxl
import pytest

import verdamo


def book():
    """Sheet1 with numbers in A1:A3 and row 7, three monthly sheets with B2."""
    vm = verdamo.Vm()
    for i, name in enumerate(("Jan", "Feb", "Mar")):
        vm.set_sheet(name)
        vm.set_cell(2, 2, 10 ** i)
    vm.set_sheet("Sheet1")
    for r in (1, 2, 3):
        vm.set_cell(r, 1, r)
    vm.set_cell(7, 9, 100)
    return vm


def formulas(vm, sheet="sheet1"):
    return vm.snapshot(include_formulas=True)["formulas"][sheet]


@pytest.mark.parametrize("formula, edit, after", [
    ("=SUM(A:A)", lambda vm: vm.insert_rows(1, 3), "=SUM(A:A)"),
    ("=SUM($A:$C)", lambda vm: vm.insert_cols(2), "=SUM($A:$D)"),
    ("=SUM(A:A)", lambda vm: vm.delete_cols(1), "=SUM(#REF!)"),
    ("=SUM(7:7)+SUM(A:A)", lambda vm: vm.delete_rows(2, 2), "=SUM(5:5)+SUM(A:A)"),
    ("=SUM(A:A)", lambda vm: vm.move_range("A1:A3", rows=5), "=SUM(A:A)"),
    ("=SUM(Jan:Mar!B2)", lambda vm: vm.insert_rows(1, 1, sheet="Feb"), "=SUM(Jan:Mar!B2)"),
    ("=SUM(Jan:Mar!B2)", lambda vm: vm.rename_sheet("Mar", "March 2024"), "=SUM('Jan:March 2024'!B2)"),
    ("=SUM(Jan:Mar!B2)", lambda vm: vm.delete_sheet("Jan"), "=SUM(Feb:Mar!B2)"),
    ("=SUM(Jan:Mar!B2)", lambda vm: vm.move_sheet("Feb", 0), "=SUM(Jan:Mar!B2)"),
])
def test_edits_rewrite_through_the_api(formula, edit, after):
    vm = book()
    vm.set_cell_formula(20, 5, formula)
    edit(vm)
    assert list(formulas(vm).values()) == [after]


def test_sorted_rows_keep_whole_columns():
    vm = verdamo.Vm()
    vm.set_range("A1:A2", [[2], [1]])
    vm.set_cell_formula(1, 2, "=SUM(A:A)-A1")
    vm.sort_range("A1:B2", 1)
    assert formulas(vm) == {(2, 2): "=SUM(A:A)-A2"}


@pytest.mark.parametrize("sheet, row, col, value, cell, expected", [
    ("Sheet1", 50000, 1, 4, (1, 5), 10),          # far down a whole column
    ("Sheet1", 7, 16000, 1, (2, 5), 101),         # far along a whole row
    ("Feb", 2, 2, 1000, (3, 5), 1101),            # the middle sheet of a span
    ("Sheet1", 3, 1, 30, (4, 5), 1),              # a whole column read by COUNTIF
])
def test_a_change_anywhere_they_reach_recalculates(sheet, row, col, value, cell, expected):
    vm = book()
    vm.set_cell_formula(1, 5, "=SUM(A:A)")
    vm.set_cell_formula(2, 5, "=SUM(7:7)")
    vm.set_cell_formula(3, 5, "=SUM(Jan:Mar!B2)")
    vm.set_cell_formula(4, 5, "=COUNTIF($A:$A,\">5\")+E5")
    vm.set_cell_formula(5, 5, "=0")
    vm.recalculate()
    vm.set_sheet(sheet)
    vm.set_cell(row, col, value)
    vm.set_sheet("Sheet1")
    vm.recalculate()
    assert vm.get_cell(*cell) == expected


def test_a_sheet_inserted_inside_a_span_joins_it():
    vm = book()
    vm.set_cell_formula(1, 5, "=SUM(Jan:Mar!B2)")
    vm.recalculate()
    vm.set_sheet("Extra", 2)  # between Jan and Feb
    vm.set_cell(2, 2, 5000)
    vm.recalculate()
    assert vm.get_sheet("sheet1")[(1, 5)] == 5111


def test_the_snapshot_reads_every_sheet_of_a_span():
    vm = book()
    vm.set_cell_formula(1, 5, "=SUM(Jan:Mar!B2)+SUM(A:A)")
    deps = vm.snapshot(include_dependencies=True)["dependencies"]
    assert [(d["target_sheet"], d["target_kind"], d["target_address"]) for d in deps] == [
        ("feb", "cell", "B2"), ("jan", "cell", "B2"), ("mar", "cell", "B2"),
        ("sheet1", "range", "A1:A1048576")]


def test_texts_travel_as_written(tmp_path):
    vm = book()
    written = ["=SUM(A:A)", "=SUM($7:$8)", "=SUM(Jan:Mar!B2)", "=SUM((A1,A3))", "=A:A 2:2",
               "=SUM(A1:INDEX(A:A,3))"]
    lines = "\n".join(f'    Range("F{i}").Formula = "{f}"' for i, f in enumerate(written, 1))
    vm.run(f"Sub Put()\n{lines}\nEnd Sub", "Put")
    for i in range(1, len(written) + 1):
        vm.set_cell_formula(i, 7, f"=FORMULATEXT(F{i})")
    vm.recalculate()
    assert [vm.get_cell(i, 7) for i in range(1, len(written) + 1)] == written
    assert [vm.get_cell(i, 6) for i in range(1, len(written) + 1)] == [6, 100, 111, 4, 2, 6]
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx")["sheet1"]
    assert [ws.cell(i, 6).value for i in range(1, len(written) + 1)] == written
