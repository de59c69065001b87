"""OpenDocument files as LibreOffice writes them load with every value it
reads itself, and what we save from them LibreOffice reads back the same:
dates and times, repeated cells and rows, comments, spaces, tabs, lines,
formulas, merges, and sheet names in their tab order."""
import datetime
import math
import zipfile

import openpyxl
import pytest
from openpyxl.comments import Comment
from openpyxl.utils.datetime import to_excel

import office
import verdamo

# A flat OpenDocument file: repeats written as LibreOffice writes them for
# identical cells and rows, values in them.
FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Repeats">
<table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="4"
 office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell
 table:number-columns-repeated="3" office:value-type="string"><text:p>r</text:p></table:table-cell></table:table-row>
<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="date"
 office:date-value="2023-12-31T06:00:00"><text:p>d</text:p></table:table-cell></table:table-row>
<table:table-row table:number-rows-repeated="1048569"><table:table-cell table:number-columns-repeated="16384"/>
</table:table-row></table:table></office:spreadsheet></office:body></office:document>
"""


def source_workbook(path):
    wb = openpyxl.Workbook()
    zeta = wb.active
    zeta.title = "Zeta"
    alpha = wb.create_sheet("alpha")
    mid = wb.create_sheet("Mid Sheet")
    zeta["A1"] = datetime.date(2024, 1, 15)
    zeta["A1"].number_format = "yyyy-mm-dd"
    zeta["A2"] = datetime.datetime(2024, 1, 15, 13, 30)
    zeta["A2"].number_format = "yyyy-mm-dd hh:mm:ss"
    zeta["A3"] = datetime.time(13, 30)
    zeta["A3"].number_format = "hh:mm:ss"
    for c in range(1, 8):
        zeta.cell(5, c, 7)
    for r in range(6, 10):
        for c in range(1, 4):
            zeta.cell(r, c, "same")
    zeta["B1"] = "Qty"
    zeta["B1"].comment = Comment("Quantity in pieces", "me")
    zeta["B2"] = "a   b"
    zeta["B3"] = "x\ty"
    zeta["C1"] = "line1\nline2"
    zeta["C2"] = " lead and trail "
    for r, v in enumerate([1, 2, 3], 1):
        alpha.cell(r, 1, v)
    alpha["B1"] = "=SUM(A1:A3)"
    alpha["B2"] = "='Mid Sheet'!A1*2"
    alpha["B3"] = '=IF(A1<>2,"x"&A2,"y;|")'
    alpha["B4"] = "=_xlfn.STDEV.S(A1:A3)"
    alpha["B5"] = "=$A$1+A$2"
    alpha["B6"] = "=SUM(Zeta!A5:C5)/_xlfn.CONCAT(1,2)"
    mid["A1"] = 5
    mid["B2"] = "merged"
    mid.merge_cells("B2:C3")
    wb.save(path)


def serial(v):
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return to_excel(v)
    return v


def same(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    return a == b


def assert_cells(got, expected):
    assert set(got) == set(expected)
    for pos, value in expected.items():
        assert same(got[pos], value), (pos, got[pos], value)


def office_read(path, outdir):
    """LibreOffice's reading of a file: sheet titles in tab order, their values
    (dates as serials) and formulas, from the .xlsx it converts the file to."""
    out = office.convert(path, "xlsx", outdir)
    values = openpyxl.load_workbook(out, data_only=True)
    formulas = openpyxl.load_workbook(out)
    sheets = {}
    for ws, wf in zip(values.worksheets, formulas.worksheets):
        cells, texts = {}, {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    cells[(c.row, c.column)] = serial(c.value)
                    f = wf.cell(c.row, c.column).value
                    if isinstance(f, str) and f.startswith("="):
                        texts[(c.row, c.column)] = f
        sheets[ws.title] = {"values": cells, "formulas": texts, "merges": sorted(map(str, ws.merged_cells.ranges))}
    return sheets


@pytest.fixture(scope="module")
def books(tmp_path_factory):
    d = tmp_path_factory.mktemp("ods")
    source_workbook(d / "book.xlsx")
    (d / "repeats.fods").write_text(FODS)
    out = {}
    for name in ("book.xlsx", "repeats.fods"):
        ods = office.convert(d / name, "ods", d / "lo")
        out[name] = (ods, office_read(ods, d / "lo-read"))
    return d, out


@pytest.mark.parametrize("name", ["book.xlsx", "repeats.fods"])
def test_values_load_as_the_office_reads_them(books, name):
    _, made = books
    ods, expected = made[name]
    vm = verdamo.load_workbook(str(ods))
    for title, sheet in expected.items():
        values = dict(sheet["values"])
        if (title, name) == ("Zeta", "book.xlsx"):
            # The office keeps the tab, but its .xlsx export drops it.
            assert values[(3, 2)] == "xy"
            values[(3, 2)] = "x\ty"
        assert_cells(vm.get_sheet(title.lower()), values)
    # The formulas came with their results: recalculating changes nothing.
    vm.recalculate()
    for title, sheet in expected.items():
        got = vm.get_sheet(title.lower())
        for pos in sheet["formulas"]:
            assert same(got[pos], sheet["values"][pos]), (title, pos)


@pytest.mark.parametrize("ext", ["ods", "xlsx"])
def test_dates_and_times_save_as_dates_and_times(books, ext):
    d, made = books
    vm = verdamo.load_workbook(str(made["book.xlsx"][0]))
    target = d / f"dates.{ext}"
    vm.save_workbook(str(target))
    xlsx = target if ext == "xlsx" else office.convert(target, "xlsx", d / "dates-back")
    ws = openpyxl.load_workbook(xlsx)["Zeta"]
    assert ws["A1"].value == datetime.datetime(2024, 1, 15)
    assert ws["A2"].value == datetime.datetime(2024, 1, 15, 13, 30)
    assert ws["A3"].value == datetime.time(13, 30)


def test_merges_load(books):
    _, made = books
    ods, expected = made["book.xlsx"]
    assert expected["Mid Sheet"]["merges"] == ["B2:C3"]
    assert verdamo.load_workbook(str(ods)).merged_cells("Mid Sheet") == ["B2:C3"]


def test_dates_and_times_carry_their_formats(books):
    _, made = books
    vm = verdamo.load_workbook(str(made["book.xlsx"][0]), sheet="Zeta")
    assert [vm.get_cell_number_format(r, 1) for r in (1, 2, 3)] == ["yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "hh:mm:ss"]
    assert vm.get_cell(1, 1) == 45306 and vm.get_cell(2, 1) == 45306.5625 and vm.get_cell(3, 1) == 0.5625


@pytest.mark.parametrize("name", ["book.xlsx", "repeats.fods"])
@pytest.mark.parametrize("ext", ["ods", "xlsx"])
def test_what_we_save_the_office_reads_back(books, name, ext):
    d, made = books
    ods, expected = made[name]
    vm = verdamo.load_workbook(str(ods))
    target = d / f"ours-{name.split('.')[0]}.{ext}"
    vm.save_workbook(str(target))
    got = office_read(target, d / f"back-{ext}")
    assert list(got) == list(expected)
    for title, sheet in expected.items():
        back = dict(got[title]["values"])
        if (title, name) == ("Zeta", "book.xlsx"):
            # Whether the office's .xlsx export keeps a tab depends on where it came from.
            assert back[(3, 2)] in ("xy", "x\ty")
            back[(3, 2)] = "xy"
        assert_cells(back, sheet["values"])
        assert got[title]["formulas"] == sheet["formulas"]
        assert got[title]["merges"] == sheet["merges"]
    if ext == "ods":
        # The office's own OpenDocument copy of what we saved loads as we saved it, tabs included.
        again = verdamo.load_workbook(str(office.convert(target, "ods", d / f"again-{name}")))
        for key in vm.sheet_names():
            ours, theirs = vm.get_sheet(key), again.get_sheet(key)
            if key == "zeta":
                # The office drops tabs when it reads OpenDocument, its own files included.
                assert theirs.pop((3, 2)) == "xy" and ours.pop((3, 2)) == "x\ty"
            assert_cells(theirs, ours)


def test_a_document_with_too_many_tables_fails_at_once(tmp_path):
    path = tmp_path / "tables.ods"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", '<office:document-content xmlns:office="o" xmlns:table="t"><office:body>'
                                  "<office:spreadsheet>" + "<table:table/>" * 100_000 +
                                  "</office:spreadsheet></office:body></office:document-content>")
    with pytest.raises(OSError, match=r"^workbook has too many sheets \(100000; maximum is 4096\)$"):
        verdamo.load_workbook(str(path))


# A range from the formula's own sheet to a named one: a form the model has no text for.
KEPT = """<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:spreadsheet>
<table:table table:name="Kept"><table:table-row><table:table-cell office:value-type="float" office:value="3"/>
<table:table-cell table:formula="of:=[.A1]^2+SUM([.A1:$Kept.A1])" office:value-type="float"
 office:value="9"/></table:table-row>
</table:table></office:spreadsheet></office:body></office:document-content>"""


def test_a_formula_the_model_cannot_hold_keeps_its_value_and_goes_back_as_written(tmp_path):
    src = tmp_path / "kept.ods"
    with zipfile.ZipFile(src, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", KEPT)
    with pytest.warns(UserWarning, match=r"^sheet 'Kept': a formula has no form .*: B1 \(of:=\[\.A1\]\^2"):
        vm = verdamo.load_workbook(str(src))
    assert vm.get_sheet("kept") == {(1, 1): 3, (1, 2): 9}
    vm.recalculate()
    assert vm.get_cell(1, 2) == 9
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    back = office_read(out, tmp_path / "back")
    assert back["Kept"]["formulas"] == {(1, 2): "=A1^2+SUM(A1:A1)"}
    # The office suite computes it afresh.
    assert back["Kept"]["values"] == {(1, 1): 3, (1, 2): 12}

    def written_formulas(edit):
        with pytest.warns(UserWarning, match="^sheet 'Kept'"):
            other = verdamo.load_workbook(str(src))
        edit(other)
        other.save_workbook(str(out))
        with zipfile.ZipFile(out) as z:
            return z.read("content.xml").decode().count("table:formula")

    # A value written over it drops the formula. An edit that moves what its
    # text refers to, which the text would not follow, is refused naming it.
    assert written_formulas(lambda v: None) == 1
    # A copy of its sheet holds it as well.
    assert written_formulas(lambda v: v.copy_sheet("Kept", "Copy")) == 2
    assert written_formulas(lambda v: v.set_cell(1, 2, 10)) == 0
    for edit in (lambda v: v.insert_rows(1, 1), lambda v: v.rename_sheet("Kept", "Other")):
        with pytest.raises(ValueError, match=r"the formula of Kept!B1 is kept as the file's text"):
            written_formulas(edit)


def test_an_uncached_formula_reads_back_empty_from_our_ods_as_from_our_xlsx(tmp_path):
    # openpyxl writes formulas without a cached value; one whose result is
    # the empty text keeps it.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["B1"] = 2, "=A1*3"
    wb.save(tmp_path / "src.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "src.xlsx"))
    vm.set_cell_formula(1, 3, '=""')
    for ext in ("xlsx", "ods"):
        vm.save_workbook(str(tmp_path / f"out.{ext}"))
        back = verdamo.load_workbook(str(tmp_path / f"out.{ext}"))
        assert (back.get_cell(1, 2), back.get_cell(1, 3)) == (None, ""), ext
        assert back.snapshot(include_formulas=True)["formulas"]["sheet"][(1, 2)] == "=A1*3"
        back.recalculate()
        assert back.get_cell(1, 2) == 6


# Names the model cannot read: another file's cell, and a call over a part
# the office suite kept as text; beside them one it reads.
KEPT_NAMES = """<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:spreadsheet>
<table:table table:name="Kept"><table:table-row><table:table-cell office:value-type="float" office:value="3"/>
<table:table-cell table:formula="of:=Ext" office:value-type="float" office:value="7"/></table:table-row>
<table:named-expressions><table:named-expression table:name="Mixed" table:base-cell-address="$Kept.$A$1"
 table:expression="SUM(sheet1!$a$1;#REF!)"/></table:named-expressions></table:table>
<table:named-expressions><table:named-expression table:name="Ext" table:base-cell-address="$Kept.$A$1"
 table:expression="[&apos;file:///other.ods&apos;#$Sheet1.A1]"/><table:named-range table:name="Fine"
 table:base-cell-address="$Kept.$A$1" table:cell-range-address="$Kept.$A$1"/></table:named-expressions>
</office:spreadsheet></office:body></office:document-content>"""


def test_a_name_the_model_cannot_read_is_kept_as_written(tmp_path):
    src = tmp_path / "names.ods"
    with zipfile.ZipFile(src, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", KEPT_NAMES)
    listed = {"Fine": "Kept!$A$1", "Ext": "['file:///other.ods'#$Sheet1.A1]", "Kept!Mixed": "SUM(sheet1!$a$1;#REF!)"}
    warning = (r"^2 defined names have no form the model reads and are kept as the file wrote them: "
               r"Kept!Mixed \(SUM\(sheet1!\$a\$1;#REF!\)\), Ext \(\['file:///other\.ods'#\$Sheet1\.A1\]\); "
               r"formulas read them as no names \(#NAME\?\), an \.ods save writes them back and an \.xlsx save "
               r"refuses them$")
    with pytest.warns(UserWarning, match=warning):
        vm = verdamo.load_workbook(str(src))
    assert vm.defined_names() == listed
    vm.recalculate()
    assert vm.get_cell(1, 2) == verdamo.ExcelError("#NAME?")
    # Written back as they came through a rename of their sheet, which their
    # base cells follow.
    vm.rename_sheet("Kept", "Other")
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    content = zipfile.ZipFile(out).read("content.xml").decode()
    assert ('<table:named-expression table:name="Mixed" table:base-cell-address="$Other.$A$1" '
            'table:expression="SUM(sheet1!$a$1;#REF!)"/>') in content
    assert ('<table:named-expression table:name="Ext" table:base-cell-address="$Other.$A$1" '
            'table:expression="[&apos;file:///other.ods&apos;#$Sheet1.A1]"/>') in content
    with pytest.warns(UserWarning, match=r"^2 defined names have no form the model reads"):
        again = verdamo.load_workbook(str(out))
    assert again.defined_names() == {"Fine": "Other!$A$1", "Ext": listed["Ext"], "Other!Mixed": listed["Kept!Mixed"]}
    # An .xlsx file has no place for them; a name defined anew replaces one.
    with pytest.raises(OSError, match=r"^cannot write the defined name Other!Mixed to \.xlsx: its definition "
                                      r"SUM\(sheet1!\$a\$1;#REF!\) has no \.xlsx form$"):
        vm.save_workbook(str(tmp_path / "out.xlsx"))
    vm.set_sheet_named_range("Other", "Mixed", "A1")
    with pytest.raises(OSError, match=r"^cannot write the defined name Ext to \.xlsx"):
        vm.save_workbook(str(tmp_path / "out.xlsx"))
    vm.run('Sub M()\nRange("A1").Name = "Ext"\nEnd Sub\n', "M")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    vm.recalculate()
    assert vm.get_cell(1, 2) == 3
    # Their sheet deleted, its own goes with it.
    with pytest.warns(UserWarning):
        again = verdamo.load_workbook(str(out))
    again.set_sheet("Spare")
    again.delete_sheet("Other")
    assert again.defined_names() == {"Ext": listed["Ext"], "Fine": "#REF!"}
