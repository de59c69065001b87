"""Formulas of workbooks written by other applications: a failing cell never
stops a recalculation, stored function prefixes, names past the last column,
AND/OR/XOR over ranges, formula cells that never read as blank, and spilled
formulas that stay dynamic in saved files."""
import datetime
import re
import zipfile

import openpyxl
import pytest
import xlsxwriter
import xlsxwriter.worksheet
from openpyxl.utils.formulas import FORMULAE
from openpyxl.workbook.defined_name import DefinedName

import office
from every_function_calls import stored_prefixes
from verdamo import ExcelError, load_workbook


def sheet_xml(path, part="xl/worksheets/sheet1.xml"):
    with zipfile.ZipFile(path) as z:
        return z.read(part).decode()


def formulas_of(xml):
    """{cell: formula text as stored} of a worksheet part."""
    return {m.group(1): m.group(2) for m in re.finditer(r'<c r="([A-Z]+\d+)"[^>]*><f[^>]*>([^<]*)</f>', xml)}


def unescape(text):
    return text.replace("&quot;", '"').replace("&gt;", ">").replace("&lt;", "<").replace("&amp;", "&")


# ---- one failing formula never stops the recalculation ----

def test_a_failing_formula_takes_an_error_value_and_the_others_recalculate(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 1001):
        ws.cell(r, 1, r)
        ws.cell(r, 2, f"=A{r}*2")
    ws["A10"] = "ten"
    ws["B10"] = "=MAKEARRAY(100000,1000,LAMBDA(r,c,A10))"
    ws["B11"] = "=-A10"
    ws["C1"] = "=B10"
    path = tmp_path / "thousand.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    failed = vm.recalculate()
    assert failed == [("sheet", 10, 2, "MAKEARRAY dimensions exceed the element limit")]
    cells = vm.cells()
    assert cells[(10, 2)] == ExcelError("#NUM!") and cells[(1, 3)] == ExcelError("#NUM!")
    # Negating a text that is no number is an error value, not a failure.
    assert cells[(11, 2)] == ExcelError("#VALUE!")
    assert all(cells[(r, 2)] == 2 * r for r in range(1, 1001) if r not in (10, 11))
    assert vm.recalculate() == []  # nothing changed since


@pytest.mark.parametrize("formula, error, listed", [
    ("=ROUND(1/0,2)", "#DIV/0!", False),
    ("=DATE(NA(),1,1)", "#N/A", False),
    ("=Gone!A1", "#REF!", False),
    ("=C3:D4", "#VALUE!", False),  # no cell in the formula's row or column
    # A limit: the cell shows #NUM! and recalculate() names the formula.
    ("=MAKEARRAY(100000,1000,LAMBDA(r,c,1))", "#NUM!", True),
])
def test_failures_become_the_error_they_name(tmp_path, formula, error, listed):
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.active["B1"] = formula
    wb.active["C1"] = "=A1+1"
    path = tmp_path / "fails.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    failures = vm.recalculate()
    assert [f[:3] for f in failures] == ([("sheet", 1, 2)] if listed else [])
    assert vm.get_cell(1, 2) == ExcelError(error) and vm.get_cell(1, 3) == 2


# ---- stored function prefixes ----

PREFIXED = {
    "C1": "=_xlfn.LET(_xlpm.x,A1,_xlpm.x+1)",
    "C2": "=_xlfn.LAMBDA(_xlpm.a,_xlpm.b,_xlpm.a*_xlpm.b)(A2,A3)",
    "C3": "=_xlfn.XLOOKUP(2,A1:A3,B1:B3)",
    "C4": "=_xlfn._xlws.FILTER(A1:A3,A1:A3>1)",
    "C5": "=_xlfn.IFNA(NA(),7)",
    "C6": "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*10),_xlpm.f(A1))",
    "C7": "=SUM(_xlfn.ANCHORARRAY(C4))",  # C4's spilled range: "C4#"
}


def test_prefixed_formulas_load_recalculate_and_save_with_their_prefixes(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, (a, b) in enumerate([(1, "a"), (2, "b"), (3, "c")], start=1):
        ws.cell(r, 1, a)
        ws.cell(r, 2, b)
    for cell, text in PREFIXED.items():
        ws[cell] = text
    wb.defined_names["Twice"] = DefinedName("Twice", attr_text="_xlfn.LAMBDA(_xlpm.n,_xlpm.n*2)")
    src, out = tmp_path / "prefixed.xlsx", tmp_path / "saved.xlsx"
    wb.save(src)
    vm = load_workbook(str(src))
    snap = vm.snapshot(include_formulas=True)["formulas"]["sheet"]
    assert snap[(1, 3)] == "=LET(x,A1,x+1)" and snap[(4, 3)] == "=FILTER(A1:A3,A1:A3>1)"
    assert snap[(7, 3)] == "=SUM(C4#)"
    assert vm.defined_names()["Twice"] == "LAMBDA(n,n*2)"
    assert vm.recalculate() == []
    assert [vm.get_cell(r, 3) for r in (1, 2, 5, 6)] == [2, 6, 7, 10]
    vm.save_workbook(str(out))
    stored = {cell: unescape(f) for cell, f in formulas_of(sheet_xml(out)).items()}
    assert stored == {cell: text[1:] for cell, text in PREFIXED.items()}
    with zipfile.ZipFile(out) as z:
        assert "_xlfn.LAMBDA(_xlpm.n,_xlpm.n*2)" in z.read("xl/workbook.xml").decode()


def test_prefixes_match_the_future_function_list_and_the_published_names(tmp_path):
    """Every name of XlsxWriter's future-function list written through it with
    use_future_functions takes the prefix we write; names of the file
    format's own list take none; the newer names its list lacks take _xlfn."""
    future = xlsxwriter.worksheet.FUTURE_FUNCTIONS
    # Names the list holds that are no worksheet functions of ours (ANCHORARRAY,
    # and whatever later XlsxWriter releases add) keep the text they were given.
    unknown_to_us = set(future) - set(stored_prefixes())
    newer = ["GROUPBY", "PIVOTBY", "PERCENTOF", "TRIMRANGE", "REGEXTEST", "REGEXEXTRACT", "REGEXREPLACE",
             "DETECTLANGUAGE", "TRANSLATE", "STOCKHISTORY", "ENCODEURL"]
    published = sorted(FORMULAE)  # ECMA.CEILING and ISO.CEILING among them
    names = sorted(set(future) - unknown_to_us) + newer + published

    theirs_path = tmp_path / "theirs.xlsx"
    theirs = xlsxwriter.Workbook(str(theirs_path), {"use_future_functions": True})
    ws = theirs.add_worksheet()
    their_names = sorted(set(future) - unknown_to_us)
    for row, name in enumerate(their_names):
        ws.write_formula(row, 0, f"={name}(1)")
    theirs.close()
    their_texts = formulas_of(sheet_xml(theirs_path))
    expected = {name: their_texts[f"A{row}"] for row, name in enumerate(their_names, start=1)}
    for name in newer:
        expected[name] = f"_xlfn.{name}(1)"
    for name in published:
        expected[name] = f"{name}(1)"

    plain = openpyxl.Workbook()
    for row, name in enumerate(names, start=1):
        plain.active.cell(row, 1, f"={name}(1)")
    plain_path, ours_path = tmp_path / "plain.xlsx", tmp_path / "ours.xlsx"
    plain.save(plain_path)
    load_workbook(str(plain_path)).save_workbook(str(ours_path))
    ours = formulas_of(sheet_xml(ours_path))
    assert {name: ours[f"A{row}"] for row, name in enumerate(names, start=1)} == {name: expected[name] for name in names}


def test_office_computes_what_we_computed_from_the_prefixed_file_we_saved(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, (a, b) in enumerate([(3, "x"), (8, "y"), (5, "x")], start=1):
        ws.cell(r, 1, a)
        ws.cell(r, 2, b)
    formulas = {
        "C1": "=_xlfn.IFNA(MATCH(9,A1:A3,0),\"none\")",
        "C2": "=_xlfn.IFS(A1>5,\"big\",A1>2,\"mid\",TRUE,\"small\")",
        "C3": "=_xlfn.SWITCH(B2,\"x\",1,\"y\",2,0)",
        "C4": "=_xlfn.CONCAT(B1,B2,A3)",
        "C5": "=_xlfn.TEXTJOIN(\"-\",TRUE,B1:B3)",
        "C6": "=_xlfn.MAXIFS(A1:A3,B1:B3,\"x\")",
        "C7": "=_xlfn.XOR(A1>1,A2>9)",
    }
    for cell, text in formulas.items():
        ws[cell] = text
    src, out = tmp_path / "src.xlsx", tmp_path / "ours.xlsx"
    wb.save(src)
    vm = load_workbook(str(src))
    assert vm.recalculate() == []
    ours = {(r, 3): vm.get_cell(r, 3) for r in range(1, 8)}
    assert ours == {(1, 3): "none", (2, 3): "mid", (3, 3): 2, (4, 3): "xy5", (5, 3): "x-y-x", (6, 3): 5,
                    (7, 3): True}
    vm.save_workbook(str(out))
    # Without the cached values the office suite computes every formula itself.
    bare = tmp_path / "bare.xlsx"
    with zipfile.ZipFile(out) as zin, zipfile.ZipFile(bare, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(r'(<c r="[A-Z]+\d+")[^>]*>(<f>[^<]*</f>)<v>[^<]*</v>', r"\1>\2", data.decode()).encode()
                assert data.count(b"</f></c>") == len(formulas)
            zout.writestr(item, data)
    (theirs,) = office.values(bare).values()
    assert {k: v for k, v in theirs.items() if k[1] == 3} == ours


# ---- names past the last column ----

def test_names_past_the_last_column_are_names(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = datetime.datetime(2024, 1, 15)
    ws["A2"] = 5
    for name, target in [("year2", "Sheet!$A$1"), ("ABCD1", "Sheet!$A$2"), ("total2024", "Sheet!$A$2")]:
        wb.defined_names[name] = DefinedName(name, attr_text=target)
    ws["B1"] = "=EOMONTH(year2,1)"
    ws["B2"] = "=ABCD1*total2024"
    ws["B3"] = "=nosuch2024"
    path = tmp_path / "names.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    assert vm.get_cell(1, 2) == datetime.date(2024, 2, 29)
    assert vm.get_cell(2, 2) == 25
    assert vm.get_cell(3, 2) == ExcelError("#NAME?")


# ---- AND, OR and XOR over ranges ----

def test_and_or_xor_take_ranges_of_another_sheet(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    other = wb.create_sheet("Sheet2")
    other["C1"] = "flag"
    for r in range(2, 6):
        other.cell(r, 3, r != 4)
    other["C6"] = "n/a"
    ws["A1"] = "=AND(Sheet2!C2:C100)"
    ws["A2"] = "=OR(Sheet2!C2:C100)"
    ws["A3"] = "=XOR(Sheet2!C2:C3)"
    ws["A4"] = "=AND(Sheet2!C1,Sheet2!D1:D9)"
    path = tmp_path / "and.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    # A text cell is skipped like a blank: nothing counted is #VALUE!.
    assert [vm.get_cell(r, 1) for r in (1, 2, 3, 4)] == [False, True, False, ExcelError("#VALUE!")]


# ---- a formula cell never holds Empty ----

def test_a_formula_of_an_empty_cell_stores_zero(tmp_path):
    from verdamo import Vm
    vm = Vm()
    vm.set_cell_formula(1, 1, "=F7")
    vm.set_cell_formula(1, 2, "=ISBLANK(A1)")
    vm.set_cell_formula(1, 3, "=Other!F7")  # no such sheet
    assert vm.get_cell(1, 1) == 0 and vm.get_cell(1, 2) is False and vm.get_cell(1, 3) == ExcelError("#REF!")
    out = tmp_path / "zero.xlsx"
    vm.save_workbook(str(out))
    xml = sheet_xml(out)
    assert '<c r="A1"><f>F7</f><v>0</v></c>' in xml
    assert '<c r="C1" t="e"><f>Other!F7</f><v>#REF!</v></c>' in xml


# ---- spilled formulas stay dynamic ----

def test_array_results_are_saved_as_dynamic_array_formulas(tmp_path):
    from verdamo import Vm
    vm = Vm()
    vm.set_cell_formula(1, 1, '=MAKEARRAY(2,2,LAMBDA(r,c,IF(c=1,r,"t"&r)))')
    out = tmp_path / "spill.xlsx"
    vm.save_workbook(str(out))
    xml = sheet_xml(out)
    assert '<c r="A1" cm="1"><f t="array" ref="A1:B2">' in xml
    with zipfile.ZipFile(out) as z:
        assert 'fDynamic="1"' in z.read("xl/metadata.xml").decode()
        assert 'sheetMetadata" Target="metadata.xml"' in z.read("xl/_rels/workbook.xml.rels").decode()
        assert 'PartName="/xl/metadata.xml"' in z.read("[Content_Types].xml").decode()
    ws = openpyxl.load_workbook(out).active
    assert ws["A1"].value.ref == "A1:B2" and ws["A2"].value == 2 and ws["B1"].value == "t1" and ws["B2"].value == "t2"


def test_a_loaded_dynamic_array_formula_and_its_metadata_part_are_kept(tmp_path):
    src, out = tmp_path / "dyn.xlsx", tmp_path / "out.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet()
    ws.write_dynamic_array_formula("B1:B3", "=SEQUENCE(3)")
    ws.write_formula("D1", '=LEN("abc")')
    wb.close()
    vm = load_workbook(str(src))
    vm.insert_rows(1, 1)
    vm.set_cell_formula(6, 1, "=MAKEARRAY(1,2,LAMBDA(r,c,c))")
    vm.save_workbook(str(out))
    xml = sheet_xml(out)
    assert '<c r="B2" cm="1"><f t="array" ref="B2:B4">_xlfn.SEQUENCE(3)</f>' in xml
    assert '<c r="A6" cm="1"><f t="array" ref="A6:B6">' in xml
    assert '<c r="D2"><f>LEN(&quot;abc&quot;)</f>' in xml
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        assert b.read("xl/metadata.xml") == a.read("xl/metadata.xml")
        assert [n for n in b.namelist() if "metadata" in n] == ["xl/metadata.xml"]
