"""What an OpenDocument save does with what the file cannot simply hold:
texts with characters XML cannot carry fail the save naming their cell; a
spill that found no room reads back as one; error literals LibreOffice
writes for deleted references load as the formulas they are."""
import re

import openpyxl
import pytest

import office
import verdamo
from verdamo import ExcelError

SPILL = ExcelError("#SPILL!")


CHARS = ["\x00", "\x01", "\x0b", "\x1f", "\ufffe", "\uffff"]
MESSAGES = {"text": "its text holds {}", "formula": "its formula holds {}", "result": "its text holds {}"}


# A formula's result too; no function gives U+0000.
@pytest.mark.parametrize("where, char", [(w, c) for w in MESSAGES for c in CHARS if (w, c) != ("result", "\x00")])
def test_a_text_the_file_cannot_hold_fails_the_save_naming_the_cell(tmp_path, where, char):
    message = MESSAGES[where]
    vm = verdamo.Vm()
    vm.set_sheet("My Data")
    vm.set_cell(1, 1, "fine\ttext\nwith\x85C1")
    if where == "text":
        vm.set_cell(2, 3, f"a{char}b")
    elif where == "formula":
        vm.set_cell_formula(2, 3, f'=LEN("a{char}b")')
    else:
        vm.set_cell_formula(2, 3, f"=UNICHAR({ord(char)})")
    target = tmp_path / "out.ods"
    code = f"U+{ord(char):04X}"
    expected = f"cannot write cell 'My Data'!C2 to an OpenDocument file: {message.format(code)}, which XML cannot hold"
    with pytest.raises(OSError, match=f"^{re.escape(expected)}$"):
        vm.save_workbook(str(target))
    assert not target.exists()
    # The .xlsx writer keeps them escaped.
    vm.save_workbook(str(tmp_path / "out.xlsx"))


def test_a_spill_that_found_no_room_reads_back_as_one(tmp_path):
    vm = verdamo.Vm()
    for r in (1, 2, 3):
        vm.set_cell(r, 1, r)
    vm.set_cell_formula(1, 2, "=A1:A3*10")
    vm.set_cell(2, 2, "block")
    vm.recalculate()
    assert vm.get_cell(1, 2) == SPILL
    vm.save_workbook(str(tmp_path / "out.ods"))
    back = verdamo.load_workbook(str(tmp_path / "out.ods"))
    assert back.get_cell(1, 2) == SPILL
    back.recalculate()
    assert back.get_cell(1, 2) == SPILL
    # Still a dynamic formula: with room it spills.
    back.set_cell(2, 2, None)
    back.recalculate()
    assert [back.get_cell(r, 2) for r in (1, 2, 3)] == [10, 20, 30]
    assert back.snapshot(include_formulas=True)["formulas"]["sheet1"] == {(1, 2): "=A1:A3*10"}


def test_error_literals_libreoffice_writes_load_as_formulas(tmp_path):
    """LibreOffice's own .ods: a formula reduced to an error literal (what
    deleting a sheet or rows leaves) is a formula there, and here."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "=#N/A"
    ws["A2"] = "=#REF!+1"
    ws["A3"] = "=SUM(#REF!)"
    ws["A4"] = 5
    src = tmp_path / "errors.xlsx"
    wb.save(src)
    ods = office.convert(src, "ods", tmp_path / "lo")
    vm = verdamo.load_workbook(str(ods))
    formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet"]
    assert formulas == {(1, 1): "=#N/A", (2, 1): "=#REF!+1", (3, 1): "=SUM(#REF!)"}
    assert [vm.get_cell(r, 1) for r in (1, 2, 3)] == [ExcelError("#N/A"), ExcelError("#REF!"), ExcelError("#REF!")]
    vm.recalculate()
    assert [vm.get_cell(r, 1) for r in (1, 2, 3)] == [ExcelError("#N/A"), ExcelError("#REF!"), ExcelError("#REF!")]
    # And they go back as formulas.
    vm.save_workbook(str(tmp_path / "again.ods"))
    again = verdamo.load_workbook(str(tmp_path / "again.ods"))
    assert again.snapshot(include_formulas=True)["formulas"]["sheet"] == formulas
