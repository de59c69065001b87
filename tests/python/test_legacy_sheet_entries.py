"""Tabs of legacy macro and dialog sheets that the file keeps no part for
(`<sheet ... state="veryHidden" r:id=""/>`), one or two of them among the
worksheets: the workbook loads and computes, a save writes the tabs back at
their places with names scoped by tab position still naming the same tabs,
and LibreOffice opens the saved file with the same values."""
import re
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import office
import verdamo

LEGACY = '<sheet name="{}" sheetId="{}" state="veryHidden" r:id=""/>'


def legacy_book(tmp_path, count):
    """Data, Macro1, Calc and, with two, Module1 at the end. Local is scoped to
    Calc and Hidden to Macro1, by their tab positions."""
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for r in range(1, 5):
        data.cell(r, 1, r * 3)
    calc = wb.create_sheet("Calc")
    calc["A1"] = "=SUM(Data!A1:A4)"
    calc["A2"] = "=Rate*A1"
    calc["A3"] = "=Local*2"
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text="Data!$A$2")
    calc.defined_names["Local"] = DefinedName("Local", attr_text="Calc!$A$1")
    src = tmp_path / "openpyxl.xlsx"
    wb.save(src)

    def edit(text):
        text = text.replace('<sheet name="Calc"', LEGACY.format("Macro1", 8) + '<sheet name="Calc"')
        if count == 2:
            text = text.replace("</sheets>", LEGACY.format("Module1", 9) + "</sheets>")
        text = text.replace('localSheetId="1"', 'localSheetId="2"')
        return text.replace("</definedNames>", '<definedName name="Hidden" localSheetId="1" hidden="1">'
                                               "Data!$A$3</definedName></definedNames>")

    path = tmp_path / f"legacy{count}.xlsx"
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/workbook.xml":
                data = edit(data.decode()).encode()
            zout.writestr(item, data)
    return path


def tabs_and_scopes(path):
    """The tab list of a saved workbook part as (name, r:id) and each scoped
    name's tab by name."""
    text = zipfile.ZipFile(path).read("xl/workbook.xml").decode()
    tabs = re.findall(r'<sheet name="([^"]*)"[^>]*?r:id="([^"]*)"', text)
    scopes = {name: tabs[int(tab)][0]
              for name, tab in re.findall(r'<definedName name="([^"]*)"[^>]*?localSheetId="(\d+)"', text)}
    return tabs, scopes


EXPECTED = {(1, 1): 30, (2, 1): 180, (3, 1): 60}


@pytest.mark.parametrize("count", [1, 2])
def test_legacy_tabs_load_compute_and_are_saved_back_in_place(tmp_path, count):
    path = legacy_book(tmp_path, count)
    vm = verdamo.load_workbook(str(path))
    assert vm.sheet_names() == ["calc", "data"]
    vm.recalculate()
    assert vm.get_sheet("calc") == EXPECTED
    assert [row for row in verdamo.open_stream(str(path))] == [[3], [6], [9], [12]]

    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    tabs, scopes = tabs_and_scopes(saved)
    legacy = [("Module1", "")] if count == 2 else []
    assert [(n, "" if rid == "" else "rId") for n, rid in tabs] == \
        [("Data", "rId"), ("Macro1", ""), ("Calc", "rId")] + legacy
    assert scopes == {"Local": "Calc", "Hidden": "Macro1"}
    assert '<sheet name="Macro1" sheetId="8" state="veryHidden" r:id=""/>' in \
        zipfile.ZipFile(saved).read("xl/workbook.xml").decode()
    again = verdamo.load_workbook(str(saved))
    again.recalculate()
    assert again.get_sheet("calc") == EXPECTED
    assert office.values(saved, tmp_path / "lo")["Calc"] == EXPECTED

    # A worksheet moved to the front: every tab keeps its neighbours and
    # every scoped name its tab.
    vm.move_sheet("Calc", 0)
    vm.save_workbook(str(saved))
    tabs, scopes = tabs_and_scopes(saved)
    assert [n for n, _ in tabs] == ["Calc"] + [n for n, _ in legacy] + ["Data", "Macro1"]
    assert scopes == {"Local": "Calc", "Hidden": "Macro1"}
    moved = verdamo.load_workbook(str(saved))
    moved.recalculate()
    assert moved.get_sheet("calc") == EXPECTED
    assert office.values(saved, tmp_path / "lo-moved")["Calc"] == EXPECTED


def test_a_legacy_tab_holds_its_name(tmp_path):
    vm = verdamo.load_workbook(str(legacy_book(tmp_path, 1)))
    with pytest.raises(ValueError, match="^Sheet 'macro1' already exists$"):
        vm.rename_sheet("Data", "macro1")
