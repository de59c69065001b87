"""A name of one sheet reads that sheet's cells wherever it is used: from
another sheet (Main!Loc), through INDIRECT and OFFSET, in a macro's
Range("Main!Loc"), set by set_sheet_named_range or loaded from a file that
wrote it without its sheet. Saved files write it with its sheet, and
LibreOffice opening them computes the same values from every sheet."""
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import office
import verdamo
from verdamo import ExcelError

# Main A1:A3 = 1, 2, 3 and Other A1:A3 = 100, 200, 300; Loc is Main's A2:A3.
# (formula, value on Main, value on Other); None: #NAME? (no Loc on Other).
FORMULAS = [
    ("=SUM(Main!Loc)", 5, 5),
    ('=SUM(INDIRECT("Main!Loc"))', 5, 5),
    ("=SUM(OFFSET(Main!Loc,1,0))", 3, 3),
    ("=ROWS(Main!Loc)*100+COUNTIF(Main!Loc,\">2\")", 201, 201),
    ("=SUM(Loc)", 5, None),
]


def two_sheets():
    vm = verdamo.Vm()
    vm.rename_sheet("sheet1", "Main")
    vm.set_sheet("Other")
    vm.set_range("A1:A3", [[1], [2], [3]], sheet="Main")
    vm.set_range("A1:A3", [[100], [200], [300]], sheet="Other")
    return vm


def column_e(vm, sheet):
    vm.set_sheet(sheet)
    return [None if isinstance(v, ExcelError) else v for [v] in vm.get_range(f"E1:E{len(FORMULAS)}")]


@pytest.mark.parametrize("address", ["A2:A3", "Main!A2:A3", "'MAIN'!$A$2:$A$3"])
def test_a_sheets_name_reads_its_sheet_from_every_sheet_and_every_reader(tmp_path, address):
    vm = two_sheets()
    vm.set_sheet_named_range("Main", "Loc", address)
    assert vm.defined_names() == {"Main!Loc": "Main!$A$2:$A$3"}
    want = {sheet: [f[i] for f in FORMULAS] for i, sheet in ((1, "Main"), (2, "Other"))}
    for sheet in want:
        vm.set_sheet(sheet)
        for row, (formula, *_) in enumerate(FORMULAS, 1):
            vm.set_cell_formula(row, 5, formula)
    assert {s: column_e(vm, s) for s in want} == want  # as entered
    vm.recalculate()
    assert {s: column_e(vm, s) for s in want} == want
    workbook_xml = None
    for suffix in (".xlsx", ".ods"):
        out = tmp_path / f"saved{suffix}"
        vm.save_workbook(str(out))
        if suffix == ".xlsx":
            workbook_xml = zipfile.ZipFile(out).read("xl/workbook.xml").decode()
        again = verdamo.load_workbook(str(out))
        again.recalculate()
        assert again.defined_names() == {"Main!Loc": "Main!$A$2:$A$3"}
        assert {s: column_e(again, s) for s in want} == want, suffix
    assert '<definedName name="Loc" localSheetId="0">Main!$A$2:$A$3</definedName>' in workbook_xml
    for theirs in office.computed_from_our_files(vm, tmp_path / "lo"):
        got = {s: [theirs[s].cell(r, 5).value for r in range(1, len(FORMULAS) + 1)] for s in want}
        assert got == {s: [("#NAME?" if v is None else v) for v in w] for s, w in want.items()}


def test_set_sheet_named_range_refuses_another_sheets_cells():
    vm = two_sheets()
    with pytest.raises(ValueError, match=r"^named range address Other!A2:A3 names sheet 'Other': a name of sheet "
                                         r"'Main' must refer to cells of that sheet$"):
        vm.set_sheet_named_range("Main", "Loc", "Other!A2:A3")
    assert vm.defined_names() == {}


def test_macros_reach_a_sheets_name_on_its_sheet():
    vm = two_sheets()
    vm.set_sheet_named_range("Main", "Loc", "A2:A3")
    vm.set_sheet("Other")
    vm.run("""
Sub M()
    Dim c, t
    Range("B1").Value = WorksheetFunction.Sum(Range("Main!Loc"))
    Range("B2").Value = Range("Main!Loc").Cells(2, 1).Value
    Range("B3").Value = Worksheets("Main").Range("Loc").Rows.Count
    For Each c In Range("Main!Loc")
        t = t + c.Value
    Next
    Range("B4").Value = t
    Range("Main!Loc").Value = 7
End Sub
""", "M")
    assert vm.get_range("B1:B4", sheet="Other") == [[5], [3], [2], [5]]
    assert vm.get_range("A1:A3", sheet="Main") == [[1], [7], [7]]
    assert vm.get_range("A1:A3", sheet="Other") == [[100], [200], [300]]
    # Unqualified, Loc is Main's alone: Other has none.
    with pytest.raises(RuntimeError, match="invalid address 'Loc'"):
        vm.run('Sub M()\n Range("B5").Value = Range("Loc").Cells(1, 1).Value\nEnd Sub\n', "M")


def test_a_loaded_sheets_name_without_its_sheet_reads_its_own_sheet(tmp_path):
    # As some programs write it: the reference without its sheet, and a name
    # of Main using another of Main's names.
    wb = openpyxl.Workbook()
    main = wb.active
    main.title = "Main"
    other = wb.create_sheet("Other")
    for r in range(1, 4):
        main.cell(r, 1, r)
        other.cell(r, 1, 100 * r)
    main.defined_names["Loc"] = DefinedName("Loc", attr_text="$A$2:$A$3")
    main.defined_names["Twice"] = DefinedName("Twice", attr_text="SUM(Loc)*2")
    other["B1"], other["B2"], main["B1"] = "=SUM(Main!Loc)", "=Main!Twice", "=Twice"
    src = tmp_path / "file.xlsx"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    vm.recalculate()
    assert vm.get_range("B1:B2", sheet="Other") == [[5], [10]] and vm.get_range("B1", sheet="Main") == [[10]]
    assert vm.defined_names() == {"Main!Loc": "Main!$A$2:$A$3", "Main!Twice": "SUM(Loc)*2"}
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out)
    assert {n: d.attr_text for n, d in saved["Main"].defined_names.items()} == {
        "Loc": "Main!$A$2:$A$3", "Twice": "SUM(Loc)*2"}
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(out, uncached)
    theirs = office.values(uncached, tmp_path / "lo")
    assert (theirs["Other"][(1, 2)], theirs["Other"][(2, 2)], theirs["Main"][(1, 2)]) == (5, 10, 10)


@pytest.mark.parametrize("loaded", [False, True])
def test_a_copied_sheet_takes_its_names_reading_the_copy(tmp_path, loaded):
    vm = two_sheets()
    vm.set_sheet_named_range("Main", "Loc", "A2:A3")
    vm.set_sheet("Main")
    vm.set_cell_formula(1, 2, "=SUM(Loc)")
    if loaded:
        vm.save_workbook(str(tmp_path / "src.xlsx"))
        vm = verdamo.load_workbook(str(tmp_path / "src.xlsx"))
    vm.copy_sheet("Main", "Main Copy")
    vm.set_range("A2:A3", [[20], [30]], sheet="Main Copy")
    vm.set_sheet("Other")
    vm.set_cell_formula(1, 2, "=SUM('Main Copy'!Loc)")
    vm.recalculate()
    want = {"Main": 5, "Main Copy": 50, "Other": 50}
    assert {s: vm.get_range("B1", sheet=s)[0][0] for s in want} == want
    out = tmp_path / "copied.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out)
    assert {s: {n: d.attr_text for n, d in saved[s].defined_names.items()} for s in ("Main", "Main Copy")} == {
        "Main": {"Loc": "Main!$A$2:$A$3"}, "Main Copy": {"Loc": "'Main Copy'!$A$2:$A$3"}}
    for suffix in (".xlsx", ".ods"):
        vm.save_workbook(str(tmp_path / f"again{suffix}"))
        again = verdamo.load_workbook(str(tmp_path / f"again{suffix}"))
        again.set_range("A3", [[300]], sheet="Main Copy")
        again.recalculate()
        assert {s: again.get_range("B1", sheet=s)[0][0] for s in want} == {"Main": 5, "Main Copy": 320,
                                                                           "Other": 320}, suffix


def test_each_sheets_name_of_one_spelling_is_listed_as_the_save_writes_it(tmp_path):
    # The workbook's Rate under its name, each sheet's under the sheet's name
    # as a reference writes it (S1 is quoted: it reads as a cell), a copied
    # sheet's too; the saved file holds the same names.
    wb = openpyxl.Workbook()
    s1 = wb.active
    s1.title = "S1"
    s2 = wb.create_sheet("My Sheet")
    s1["B1"], s1["B2"], s2["B1"] = 2, 4, 3
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text="'S1'!$B$2")
    s1.defined_names["Rate"] = DefinedName("Rate", attr_text="'S1'!$B$1")
    s2.defined_names["Rate"] = DefinedName("Rate", attr_text="'My Sheet'!$B$1")
    src = tmp_path / "rates.xlsx"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    names = {"Rate": "'S1'!$B$2", "'S1'!Rate": "'S1'!$B$1", "'My Sheet'!Rate": "'My Sheet'!$B$1"}
    assert vm.defined_names() == vm.snapshot()["defined_names"] == names
    vm.copy_sheet("My Sheet", "Copy")
    names["Copy!Rate"] = "Copy!$B$1"
    assert vm.defined_names() == vm.snapshot()["defined_names"] == names
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    assert verdamo.load_workbook(str(out)).defined_names() == names
    saved = openpyxl.load_workbook(out)
    assert saved.defined_names["Rate"].attr_text == "'S1'!$B$2"
    assert {s: saved[s].defined_names["Rate"].attr_text for s in ("S1", "My Sheet", "Copy")} == {
        "S1": "'S1'!$B$1", "My Sheet": "'My Sheet'!$B$1", "Copy": "Copy!$B$1"}
    office.convert(out, "ods", tmp_path / "lo")
