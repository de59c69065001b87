"""Names defined, redefined or removed after a workbook is loaded (by
set_sheet_named_range and by a macro's Range.Name, with sheet renames and
deletions after them): defined_names() lists them as it lists the file's
own, a save writes them beside the file's untouched names (scoped by tab
position, a part-less legacy tab counted), the saved file loads with the
same names, and LibreOffice computes the formulas that use them."""
import re
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import office
import verdamo

# The file's own names: Rate (the workbook's, with an attribute the model
# does not keep) and Local (Calc's own, scoped past the legacy tab), keyed as
# defined_names() lists them.
FILE_NAMES = {"Rate": "Data!$A$1", "Calc!Local": "Data!$A$2"}
# Calc's formulas, each through one name.
FORMULAS = {"A1": "=Rate", "A2": "=Local", "A3": "=Bonus", "A4": "=SUM(Block)*2"}


def loaded_book(tmp_path):
    """Data (A1:B2 = 5, 7, 11, 13), a part-less legacy macro sheet, then Calc."""
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data["A1"], data["A2"], data["B1"], data["B2"] = 5, 7, 11, 13
    calc = wb.create_sheet("Calc")
    for cell, formula in FORMULAS.items():
        calc[cell] = formula
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text=FILE_NAMES["Rate"], comment="kept")
    calc.defined_names["Local"] = DefinedName("Local", attr_text=FILE_NAMES["Calc!Local"])
    src = tmp_path / "openpyxl.xlsx"
    wb.save(src)
    path = tmp_path / "book.xlsx"
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/workbook.xml":
                text = data.decode().replace(
                    '<sheet name="Calc"', '<sheet name="Macro1" sheetId="8" state="veryHidden" r:id=""/><sheet name="Calc"')
                data = text.replace('localSheetId="1"', 'localSheetId="2"').encode()
            zout.writestr(item, data)
    return path


def macro(vm, sheet, statement):
    vm.set_sheet(sheet)
    vm.run(f"Sub M()\n{statement}\nEnd Sub\n", "M")


# (id, edit, the saved file's names (defined_names() lists the same names
# and texts before the save), Calc's values A1:A4 by us and LibreOffice: None for #NAME?)
CASES = [
    ("sheet name", lambda vm: vm.set_sheet_named_range("Calc", "Bonus", "$B$1"),
     {**FILE_NAMES, "Calc!Bonus": "Calc!$B$1"}, [5, 7, 0, None]),
    ("macro name", lambda vm: macro(vm, "Data", 'Range("B1:B2").Name = "Block"'),
     {**FILE_NAMES, "Block": "Data!$B$1:$B$2"}, [5, 7, None, 48]),
    ("both", lambda vm: (vm.set_sheet_named_range("Calc", "Bonus", "A2"),
                         macro(vm, "Data", 'Range("B2").Name = "Block"')),
     {**FILE_NAMES, "Calc!Bonus": "Calc!$A$2", "Block": "Data!$B$2"}, [5, 7, 7, 26]),
    # Defined anew in the file's scope: the new spelling and reference replace it.
    ("file names redefined", lambda vm: (vm.set_sheet_named_range("Calc", "LOCAL", "B1"),
                                         macro(vm, "Data", 'Range("B1").Name = "rate"')),
     {"rate": "Data!$B$1", "Calc!LOCAL": "Calc!$B$1"}, [11, 0, None, None]),
    ("renamed after", lambda vm: (macro(vm, "Data", 'Range("B2").Name = "Block"'), vm.rename_sheet("Data", "Input")),
     {"Rate": "Input!$A$1", "Calc!Local": "Input!$A$2", "Block": "Input!$B$2"}, [5, 7, None, 26]),
    # Rows put above the file's names move them, as the saved file does.
    ("rows inserted", lambda vm: vm.insert_rows(1, 2, sheet="Data"),
     {"Rate": "Data!$A$3", "Calc!Local": "Data!$A$4"}, [5, 7, None, None]),
    # Calc's own names go with it, the file's and the new; a name of Calc's
    # cells reads #REF!.
    ("sheet deleted", lambda vm: (vm.set_sheet_named_range("Calc", "Bonus", "B1"),
                                  macro(vm, "Calc", 'Range("B1").Name = "Block"'), vm.set_sheet("Data"),
                                  vm.delete_sheet("Calc")),
     {"Rate": "Data!$A$1", "Block": "#REF!"}, None),
]


@pytest.mark.parametrize("edit, names, values", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_names_defined_after_loading_are_listed_saved_and_computed(tmp_path, edit, names, values):
    vm = verdamo.load_workbook(str(loaded_book(tmp_path)))
    edit(vm)
    assert vm.defined_names() == names
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    again = verdamo.load_workbook(str(out))
    saved = again.defined_names()
    assert saved == names
    part = zipfile.ZipFile(out).read("xl/workbook.xml").decode()
    # The file's own workbook name is carried as written.
    if "Rate" in names:
        assert f'<definedName name="Rate" comment="kept">{names["Rate"]}</definedName>' in part
    # Scopes count the legacy tab: Calc is the third tab.
    tabs = re.findall(r'<sheet name="([^"]*)"', part)
    scoped = {n: tabs[int(t)] for n, t in re.findall(r'<definedName name="([^"]*)"[^>]*localSheetId="(\d+)"', part)}
    assert scoped == {n.removeprefix("Calc!"): "Calc" for n in names if n.startswith("Calc!")}
    # LibreOffice opens the file and computes what uses the names.
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(out, uncached)
    theirs = office.values(uncached, tmp_path / "lo")
    assert 5 in next(iter(theirs.values())).values()
    if values is None:
        assert "Calc" not in theirs
        return
    assert [theirs["Calc"].get((r, 1)) for r in range(1, 5)] == [("#NAME?" if v is None else v) for v in values]
    ours = []
    for book in (vm, again):
        book.recalculate()
        book.set_sheet("Calc")
        ours.append([book.get_cell(r, 1) for r in range(1, 5)])
    assert [None if isinstance(v, verdamo.ExcelError) else v for v in ours[0]] == values and ours[1] == ours[0]


@pytest.mark.parametrize("suffix", [".xlsx", ".ods"])
def test_a_new_workbook_lists_its_names_as_its_saved_file_does(tmp_path, suffix):
    vm = verdamo.Vm()
    vm.set_sheet_named_range("Sheet1", "Rate", "A1")
    macro(vm, "Sheet1", 'Range("B1:B2").Name = "Block"')
    names = {"sheet1!Rate": "sheet1!$A$1", "Block": "sheet1!$B$1:$B$2"}
    assert vm.defined_names() == names
    out = tmp_path / ("saved" + suffix)
    vm.save_workbook(str(out))
    assert verdamo.load_workbook(str(out)).defined_names() == names
