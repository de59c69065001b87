"""The office suite opens what we save: the oracle the other tests rely on works."""
import openpyxl

import office
from verdamo import Vm


def test_office_computes_formulas_without_cached_values(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 2
    ws["A2"] = "=A1*3"
    ws["A3"] = "=_xlfn.IFNA(NA(),7)"
    src = tmp_path / "oracle.xlsx"
    wb.save(src)
    got = office.values(src)[ws.title]
    assert got[(2, 1)] == 6
    assert got[(3, 1)] == 7


def test_office_opens_our_saved_workbook(tmp_path):
    vm = Vm()
    vm.set_cell(1, 1, 1.5)
    vm.set_cell(1, 2, "text")
    vm.set_cell_formula(1, 3, "=A1*2")
    out = tmp_path / "ours.xlsx"
    vm.save_workbook(str(out))
    got = office.values(out)
    (cells,) = got.values()
    assert cells[(1, 1)] == 1.5 and cells[(1, 2)] == "text" and cells[(1, 3)] == 3
