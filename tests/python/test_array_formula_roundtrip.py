import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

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
