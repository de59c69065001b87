import pytest

from verdamo import ExcelError, Vm

NEW_VM_SNAPSHOT = {
    "schema_version": 1,
    "active_sheet": "sheet1",
    "sheet_order": ["sheet1"],
    "defined_names": {},
    "merged_ranges": {"sheet1": []},
    "hidden_rows": {"sheet1": []},
    "hidden_columns": {"sheet1": []},
    "sheet_states": {"sheet1": "visible"},
    "calculation_mode": "automatic",
    "workbook_date1904": False,
    "sheets": {"sheet1": {}},
}


def test_new_vm_snapshot_is_exact_and_ordered():
    snap = Vm().snapshot()
    assert snap == NEW_VM_SNAPSHOT
    assert list(snap) == list(NEW_VM_SNAPSHOT)
    assert type(snap["schema_version"]) is int


def test_formulas_follow_sheets_when_asked():
    snap = Vm().snapshot(include_formulas=True)
    assert list(snap)[-2:] == ["sheets", "formulas"]
    assert snap["formulas"] == {"sheet1": {}}


def test_sheets_hold_non_empty_values():
    vm = Vm()
    vm.set_cell(2, 3, 1.5)
    vm.set_cell(1, 1, ExcelError("#REF!"))
    vm.set_cell(4, 4, "gone")
    vm.set_cell(4, 4, None)
    assert vm.snapshot()["sheets"] == {"sheet1": {(2, 3): 1.5, (1, 1): ExcelError("#REF!")}}


def test_snapshot_is_a_copy():
    vm = Vm()
    vm.set_cell(1, 1, 1)
    first = vm.snapshot(include_formulas=True)
    first["sheet_order"].append("x")
    first["sheets"]["sheet1"][(9, 9)] = 9
    first["merged_ranges"]["sheet1"].append("A1:B2")
    assert vm.snapshot(include_formulas=True) == {**NEW_VM_SNAPSHOT, "sheets": {"sheet1": {(1, 1): 1}},
                                                  "formulas": {"sheet1": {}}}


def test_defined_names_list_every_name_as_defined_names_does(tmp_path):
    import openpyxl
    from openpyxl.workbook.defined_name import DefinedName
    import verdamo

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    wb.defined_names["FileRate"] = DefinedName("FileRate", attr_text="Data!$A$1")
    ws.defined_names["LocalRange"] = DefinedName("LocalRange", attr_text="Data!$A$1:$A$3")
    wb.save(tmp_path / "names.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "names.xlsx"))
    vm.set_sheet_named_range("Data", "PyName", "B1:B2")
    vm.run('Sub M()\n Range("D1:D2").Name = "MacroName"\nEnd Sub\n', "M")
    expected = {"FileRate": "Data!$A$1", "Data!LocalRange": "Data!$A$1:$A$3", "Data!PyName": "Data!$B$1:$B$2",
                "MacroName": "Data!$D$1:$D$2"}
    assert vm.defined_names() == expected
    assert vm.snapshot()["defined_names"] == expected
    # An edit that moves them moves them in both.
    vm.insert_rows(1, 2, sheet="Data")
    assert vm.snapshot()["defined_names"] == vm.defined_names() == {
        "FileRate": "Data!$A$3", "Data!LocalRange": "Data!$A$3:$A$5", "Data!PyName": "Data!$B$3:$B$4",
        "MacroName": "Data!$D$3:$D$4"}
