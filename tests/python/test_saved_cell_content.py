"""What a loaded .xlsx holds in its cells and columns survives an unrelated
edit, a recalculation and a save: texts with formatted runs, column widths
given without customWidth, what-if data tables with their cached values; and
this-row references read back in the short form ([@col]) while the file keeps
its own. Each saved file opens in openpyxl and in LibreOffice."""
import re
import zipfile

import pytest

import office
import verdamo

openpyxl = pytest.importorskip("openpyxl")

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006"


def package(path, sheet_data, cols="", sst_items=()):
    """A one-sheet workbook ("Data") from raw worksheet and shared-string XML."""
    sst = "".join(f"<si>{item}</si>" for item in sst_items)
    parts = {
        "[Content_Types].xml":
            f'<Types xmlns="{PKG}/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            "</Types>",
        "_rels/.rels":
            f'<Relationships xmlns="{PKG}/relationships"><Relationship Id="rId1" '
            f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
            '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels":
            f'<Relationships xmlns="{PKG}/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}" count="{len(sst_items)}" uniqueCount="{len(sst_items)}">{sst}</sst>',
        "xl/worksheets/sheet1.xml":
            f'<worksheet xmlns="{MAIN}">{cols}<sheetData>{sheet_data}</sheetData></worksheet>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + text)
    return path


def part(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name).decode()


def edited_and_saved(src, out, edit=None):
    """Load, make an edit (by default an unrelated one), recalculate, save."""
    vm = verdamo.load_workbook(str(src))
    if edit:
        edit(vm)
    else:
        vm.set_cell(20, 20, "unrelated")
    vm.recalculate()
    vm.save_workbook(str(out))
    return vm


def opens_in_office(path, tmp_path):
    return office.values(path, tmp_path / "lo")["Data"]


# ---- Texts with formatted runs ----

RED = '<r><rPr><b/><sz val="11"/><color rgb="FFFF0000"/><rFont val="Calibri"/></rPr><t>Red</t></r>' \
      '<r><t xml:space="preserve"> and plain</t></r>'
ITALIC = '<r><rPr><i/></rPr><t>in</t></r><r><t>line</t></r>'
PHONETIC = '<t>\u6771</t><rPh sb="0" eb="1"><t>\u30c8</t></rPh><phoneticPr fontId="0"/>'


def rich_book(path):
    return package(path,
                   '<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><f>B1*2</f><v>4</v></c></row>'
                   '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="s"><v>0</v></c></row>'
                   f'<row r="3"><c r="A3" t="inlineStr"><is>{ITALIC}</is></c><c r="B3" t="s"><v>2</v></c></row>',
                   sst_items=["<t>plain</t>", RED, PHONETIC])


def runs_of(path):
    """(row, column) -> the fonts' (bold, italic, color) and texts of each
    rich cell, as openpyxl reads them; a plain text cell maps to its str."""
    wb = openpyxl.load_workbook(path, rich_text=True)
    out = {}
    for row in wb["Data"].iter_rows():
        for c in row:
            v = c.value
            if isinstance(v, str):
                out[(c.row, c.column)] = v
            elif v is not None and hasattr(v, "as_list"):
                out[(c.row, c.column)] = [
                    (b.text, bool(b.font.b), bool(b.font.i), b.font.color.rgb if b.font.color else None)
                    if hasattr(b, "font") else (b, False, False, None) for b in v]
    return out


def test_rich_text_survives_an_unrelated_edit(tmp_path):
    src = rich_book(tmp_path / "rich.xlsx")
    out = tmp_path / "out.xlsx"
    vm = edited_and_saved(src, out)
    assert vm.get_cell(1, 1) == "Red and plain" and vm.get_cell(3, 1) == "inline" and vm.get_cell(1, 3) == 4
    sst = part(out, "xl/sharedStrings.xml")
    # Each item with runs as the file held it, the inline string's among them.
    assert f"<si>{RED}</si>" in sst and f"<si>{ITALIC}</si>" in sst and f"<si>{PHONETIC}</si>" in sst
    assert sst.count(f"<si>{RED}</si>") == 1  # two cells, one item
    runs = runs_of(out)
    red = [("Red", True, False, "FFFF0000"), (" and plain", False, False, None)]
    assert runs[(1, 1)] == red and runs[(2, 1)] == red
    assert runs[(3, 1)] == [("in", False, True, None), ("line", False, False, None)]
    assert runs[(2, 2)] == "plain" and runs[(20, 20)] == "unrelated"
    lo = opens_in_office(out, tmp_path)
    assert lo[(1, 1)] == "Red and plain" and lo[(3, 1)] == "inline" and lo[(3, 2)] == "\u6771"


def _write_same_text(vm):
    vm.set_cell(1, 1, "Red and plain")


def _write_then_undo(vm):
    vm.set_cell(1, 1, "other")
    vm.undo()


def _copy_sheet(vm):
    vm.copy_sheet("Data", "Copy")
    vm.set_sheet("Copy")
    vm.set_cell(1, 1, "copy's own")
    vm.set_sheet("Data")


# What each edit leaves at A1 and A2 of Data after the save: runs or plain text.
EDITS = [
    ("row inserted above", lambda vm: vm.insert_rows(1, 1), {(2, 1): "runs", (3, 1): "runs", (1, 1): None}),
    ("column inserted before", lambda vm: vm.insert_cols(1, 1), {(1, 2): "runs", (2, 2): "runs"}),
    ("same text written over it", _write_same_text, {(1, 1): "plain", (2, 1): "runs"}),
    ("written and undone", _write_then_undo, {(1, 1): "runs", (2, 1): "runs"}),
    ("moved", lambda vm: vm.move_range("A1:A2", rows=4, cols=4), {(5, 5): "runs", (6, 5): "runs"}),
    ("sheet copied", _copy_sheet, {(1, 1): "runs", (2, 1): "runs"}),
]


@pytest.mark.parametrize("name,edit,expect", EDITS, ids=[e[0] for e in EDITS])
def test_rich_text_follows_its_cell(tmp_path, name, edit, expect):
    src = rich_book(tmp_path / "rich.xlsx")
    out = tmp_path / "out.xlsx"
    edited_and_saved(src, out, edit)
    runs = runs_of(out)
    for pos, kind in expect.items():
        got = runs.get(pos)
        if kind is None:
            assert got is None, pos
        elif kind == "plain":
            assert got == "Red and plain", pos
        else:
            assert isinstance(got, list) and got[0] == ("Red", True, False, "FFFF0000"), (pos, got)
    if name == "sheet copied":
        copy = openpyxl.load_workbook(out, rich_text=True)["Copy"]
        assert copy["A1"].value == "copy's own" and hasattr(copy["A2"].value, "as_list")
    assert opens_in_office(out, tmp_path)


def test_runs_naming_a_prefix_of_their_root_are_saved_as_plain_text(tmp_path):
    # The prefix is declared on the part's root, which the save does not
    # write: runs naming it, in an element's or an attribute's name, would
    # leave it unbound.
    x14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
    src = package(tmp_path / "prefixed.xlsx",
                  '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
                  f'<c r="C1" t="inlineStr"><is><r><rPr><b x14:k="1"/></rPr><t>in</t></r><r><t>line</t></r></is></c>'
                  '</row>',
                  sst_items=['<r><rPr><rFont val="Calibri" x14:k="1"/></rPr><t>Red</t></r><r><t> x</t></r>',
                             '<r><rPr><x14:b/></rPr><t>Bold</t></r>'])
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n).decode() for n in z.namelist()}
    for name, root in (("xl/sharedStrings.xml", "<sst "), ("xl/worksheets/sheet1.xml", "<worksheet ")):
        parts[name] = parts[name].replace(root, f'{root}xmlns:x14="{x14}" ', 1)
    with zipfile.ZipFile(src, "w") as z:
        for name, text in parts.items():
            z.writestr(name, text)
    out = tmp_path / "out.xlsx"
    edited_and_saved(src, out)
    assert runs_of(out)[(1, 1)] == "Red x" and runs_of(out)[(1, 2)] == "Bold" and runs_of(out)[(1, 3)] == "inline"


# ---- Column widths ----

def test_column_widths_without_custom_width_are_kept(tmp_path):
    src = package(tmp_path / "cols.xlsx", '<row r="1"><c r="A1"><v>1</v></c></row>',
                  cols='<cols><col min="1" max="1" width="31.5"/>'
                       '<col min="3" max="4" width="20" customWidth="1" style="0" outlineLevel="1"/>'
                       '<col min="11" max="16384" width="11.43" hidden="1"/></cols>')
    vm = verdamo.load_workbook(str(src))
    assert [vm.column_width(c) for c in (1, 2, 3, 4, 11, 16384)] == [31.5, None, 20, 20, 11.43, 11.43]
    out = tmp_path / "out.xlsx"
    edited_and_saved(src, out)
    cols = re.findall(r"<col [^>]*/>", part(out, "xl/worksheets/sheet1.xml"))
    attrs = [dict(re.findall(r'(\w+)="([^"]*)"', c)) for c in cols]
    assert {"min": "1", "max": "1", "width": "31.5"} in attrs
    assert {"min": "3", "max": "4", "customWidth": "1", "width": "20", "style": "0", "outlineLevel": "1"} in attrs
    assert {"min": "11", "max": "16384", "width": "11.43", "hidden": "1"} in attrs
    again = verdamo.load_workbook(str(out))
    assert [again.column_width(c) for c in (1, 3, 11)] == [31.5, 20, 11.43]
    ws = openpyxl.load_workbook(out)["Data"]
    assert ws.column_dimensions["A"].width == 31.5 and ws.column_dimensions["K"].hidden
    assert opens_in_office(out, tmp_path)[(1, 1)] == 1


# ---- What-if data tables ----

# A1 the input; B2 computes from it; B3:B5 the table over the inputs in A3:A5.
TABLE_F = '<f t="dataTable" ref="B3:B5" dt2D="0" dtr="0" r1="A1"/>'


def table_book(path):
    return package(path,
                   '<row r="1"><c r="A1"><v>2</v></c><c r="C1"><f>SUM(B3:B5)</f><v>60</v></c></row>'
                   '<row r="2"><c r="B2"><f>A1*10</f><v>20</v></c></row>'
                   f'<row r="3"><c r="A3"><v>1</v></c><c r="B3">{TABLE_F}<v>10</v></c></row>'
                   '<row r="4"><c r="A4"><v>2</v></c><c r="B4"><v>20</v></c></row>'
                   '<row r="5"><c r="A5"><v>3</v></c><c r="B5"><v>30</v></c></row>')


def test_data_table_is_kept_with_its_cached_values(tmp_path):
    out = tmp_path / "out.xlsx"
    vm = edited_and_saved(table_book(tmp_path / "table.xlsx"), out)
    # Recalculated, the table's cells keep the values the file cached.
    assert [vm.get_cell(r, 2) for r in (3, 4, 5)] == [10, 20, 30] and vm.get_cell(1, 3) == 60
    sheet = part(out, "xl/worksheets/sheet1.xml")
    assert f'<c r="B3">{TABLE_F}<v>10</v></c>' in sheet
    assert '<c r="B4"><v>20</v></c>' in sheet and sheet.count("dataTable") == 1
    ws = openpyxl.load_workbook(out)["Data"]
    assert ws["B3"].value.ref == "B3:B5" and ws["B3"].value.r1 == "A1" and ws["B4"].value == 20
    # LibreOffice computes the table again from its input cell.
    lo = opens_in_office(out, tmp_path)
    assert [lo[(r, 2)] for r in (3, 4, 5)] == [10, 20, 30]


@pytest.mark.parametrize("name,edit,element", [
    ("row inserted above", lambda vm: vm.insert_rows(1, 1),
     '<c r="B4"><f t="dataTable" ref="B4:B6" dt2D="0" dtr="0" r1="A2"/><v>10</v></c>'),
    ("column inserted before", lambda vm: vm.insert_cols(1, 1),
     '<c r="C3"><f t="dataTable" ref="C3:C5" dt2D="0" dtr="0" r1="B1"/><v>10</v></c>'),
    ("input row deleted", lambda vm: vm.delete_rows(1, 1),
     '<c r="B2"><f t="dataTable" ref="B2:B4" dt2D="0" dtr="0" r1="A1" del1="1"/><v>10</v></c>'),
    ("first cell cleared", lambda vm: vm.set_cell(3, 2, None), None),
])
def test_data_table_follows_row_and_column_edits(tmp_path, name, edit, element):
    out = tmp_path / "out.xlsx"
    edited_and_saved(table_book(tmp_path / "table.xlsx"), out, edit)
    sheet = part(out, "xl/worksheets/sheet1.xml")
    if element is None:
        assert "dataTable" not in sheet
    else:
        assert element in sheet and sheet.count("dataTable") == 1
    lo = opens_in_office(out, tmp_path)
    if name != "input row deleted" and element:
        assert sorted(v for v in lo.values() if v in (10, 20, 30)) == [10, 20, 20, 30]


# ---- This-row references ----

def test_this_row_references_read_back_short(tmp_path):
    from openpyxl.worksheet.table import Table

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["a", "b", "my col", "c", "d"])
    ws.append([1, 2, 3, "=T[[#This Row],[a]]*2", "=SUM(T[[#This Row],[a]:[b]])+T[[#This Row],[my col]]"])
    ws.append([4, 5, 6, "=T[[#This Row],[a]]*2", "=SUM(T[[#This Row],[a]:[b]])+T[[#This Row],[my col]]"])
    ws.add_table(Table(displayName="T", ref="A1:E3"))
    ws["G2"] = "=FORMULATEXT(D2)"
    src = tmp_path / "rows.xlsx"
    wb.save(src)

    vm = verdamo.load_workbook(str(src))
    shown = {"D2": "=T[@a]*2", "E2": "=SUM(T[@[a]:[b]])+T[@[my col]]"}
    formulas = vm.snapshot(include_formulas=True)["formulas"]["data"]
    assert formulas[(2, 4)] == shown["D2"] and formulas[(2, 5)] == shown["E2"]
    # A macro reads it so too (without its "=", which would enter a formula).
    vm.run('Sub F()\n Range("H2").Value = Mid(Range("E2").Formula, 2)\nEnd Sub', "F")
    out = tmp_path / "out.xlsx"
    vm.set_cell(10, 10, 1)
    vm.recalculate()
    assert vm.get_cell(2, 7) == shown["D2"] and vm.get_cell(2, 8) == shown["E2"][1:]
    assert vm.get_cell(3, 4) == 8 and vm.get_cell(3, 5) == 15
    vm.save_workbook(str(out))
    sheet = part(out, "xl/worksheets/sheet1.xml")
    assert "<f>T[[#This Row],[a]]*2</f>" in sheet
    assert "<f>SUM(T[[#This Row],[a]:[b]])+T[[#This Row],[my col]]</f>" in sheet
    again = verdamo.load_workbook(str(out))
    assert again.snapshot(include_formulas=True)["formulas"]["data"][(3, 5)] == shown["E2"]
    lo = opens_in_office(out, tmp_path)
    assert lo[(3, 4)] == 8 and lo[(3, 5)] == 15
