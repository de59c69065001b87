import openpyxl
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
