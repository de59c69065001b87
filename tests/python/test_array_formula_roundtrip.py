import openpyxl
import pytest
from openpyxl.utils import column_index_from_string
from openpyxl.worksheet.formula import ArrayFormula

import office
import verdamo


def _book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["B1"], ws["B2"] = 1, 2
    ws["A1"] = ArrayFormula("A1:A2", "=B1:B2*2")
    ws["C1"] = ArrayFormula("C1:C2", "=B1:B2*3")
    wb.save(path)


def test_array_formula_survives_load_and_save_unless_overwritten(tmp_path):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    _book(src)
    vm = verdamo.load_workbook(str(src))
    vm.set_cell(1, 3, 7)  # a value over the second anchor ends that array formula
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    kept = ws["A1"].value
    assert isinstance(kept, ArrayFormula)
    assert kept.ref == "A1:A2" and kept.text == "=B1:B2*2"
    assert ws["C1"].value == 7


def test_formulatext_of_any_cell_of_an_array_formula_is_the_formula_in_braces(tmp_path):
    # As both reference spreadsheets answer; a plain formula keeps its text.
    src = tmp_path / "src.xlsx"
    _book(src)
    wb = openpyxl.load_workbook(src)
    ws = wb.active
    for row, target in enumerate(["A1", "A2", "C2", "D1"], 1):
        ws.cell(row, 4 + 1, f"=_xlfn.FORMULATEXT({target})")
    ws["D1"] = "=B1+1"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    vm.recalculate()
    ours = [vm.get_cell(row, 5) for row in range(1, 5)]
    assert ours == ["{=B1:B2*2}", "{=B1:B2*2}", "{=B1:B2*3}", "=B1+1"]
    theirs = office.values(src)[ws.title]
    assert [theirs[(row, 5)] for row in range(1, 5)] == ours


def _bins_book(path):
    """Ten values in A2:A11, bins in B2:B4, their counts {=FREQUENCY(...)}
    over D1:D4, as a legacy array formula."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for r, v in enumerate([1, 2, 2, 3, 5, 6, 7, 8, 9, 12], 2):
        ws.cell(r, 1, v)
    for r, v in enumerate([2, 5, 8], 2):
        ws.cell(r, 2, v)
    ws["D1"] = ArrayFormula("D1:D4", "=FREQUENCY(A2:A11,B2:B4)")
    wb.save(path)


CUT = "cannot change part of an array formula: "


@pytest.mark.parametrize("edit, message", [
    (lambda vm: vm.insert_rows(2, 2), "inserting rows 2:3 would cut Sheet1!D1:D4"),
    (lambda vm: vm.delete_rows(4, 3), "deleting rows 4:6 would cut Sheet1!D1:D4"),
    (lambda vm: vm.move_range("D3:D5", rows=2), "moving D3:D5 to D5:D7 would cut Sheet1!D1:D4"),
    (lambda vm: vm.move_range("C5:C6", rows=-2, cols=1), "moving C5:C6 to D3:D4 would cut Sheet1!D1:D4"),
])
def test_an_edit_through_an_array_formula_is_refused_and_changes_nothing(tmp_path, edit, message):
    # As the application refuses it ("You can't change part of an array").
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    _bins_book(src)
    vm = verdamo.load_workbook(str(src))
    vm.recalculate()
    before = vm.snapshot(include_formulas=True)
    with pytest.raises(ValueError) as e:
        edit(vm)
    assert str(e.value) == CUT + message
    assert vm.snapshot(include_formulas=True) == before
    vm.save_workbook(str(out))
    kept = openpyxl.load_workbook(out).active["D1"].value
    assert (kept.ref, kept.text) == ("D1:D4", "=FREQUENCY(A2:A11,B2:B4)")


def test_a_macro_inserting_rows_through_an_array_formula_gets_error_1004(tmp_path):
    src = tmp_path / "src.xlsx"
    _bins_book(src)
    vm = verdamo.load_workbook(str(src))
    vm.run('Sub M()\n On Error Resume Next\n Rows("2:3").Insert\n Range("F1").Value = Err.Number\n'
           ' Range("F2").Value = Err.Description\nEnd Sub\n', "M")
    assert vm.get_cell(1, 6) == 1004
    assert vm.get_cell(2, 6) == CUT + "inserting rows 2:3 would cut Sheet1!D1:D4"
    assert vm.get_cell(5, 1) == 3


@pytest.mark.parametrize("edit, ref, text, counts_at", [
    (lambda vm: vm.insert_rows(1, 2), "D3:D6", "=FREQUENCY(A4:A13,B4:B6)", 3),
    (lambda vm: vm.insert_rows(5, 1), "D1:D4", "=FREQUENCY(A2:A12,B2:B4)", 1),
    (lambda vm: vm.insert_cols(3, 1), "E1:E4", "=FREQUENCY(A2:A11,B2:B4)", 1),
    (lambda vm: vm.move_range("D1:D4", rows=1, cols=2), "F2:F5", "=FREQUENCY(A2:A11,B2:B4)", 2),
])
def test_an_edit_beside_an_array_formula_moves_it_whole(tmp_path, edit, ref, text, counts_at):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    _bins_book(src)
    vm = verdamo.load_workbook(str(src))
    edit(vm)
    vm.recalculate()
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    kept = ws[ref.split(":")[0]].value
    assert isinstance(kept, ArrayFormula)
    assert (kept.ref, kept.text) == (ref, text)
    col = column_index_from_string(ref[0])
    # Counts of values up to 2, 5, 8 and above.
    assert [vm.get_cell(counts_at + i, col) for i in range(4)] == [3, 2, 3, 2]
