"""Texts as the files hold them: every C1 control character (which XML
allows) in our own .xlsx and .ods and in every part of a package, a UTF-8
byte-order mark before every part, and cached texts of formulas and string
items with their blanks and line breaks; LibreOffice and openpyxl read the
same files as the oracles. Characters XML forbids are still refused."""
import re
import zipfile

import openpyxl
import pytest
from openpyxl.comments import Comment
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table

import office
import verdamo

C1 = [chr(c) for c in range(0x7F, 0xA0)]
BOM = b"\xef\xbb\xbf"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def rewrite(src, dst, edit):
    """Copies the package `src` to `dst` with every XML part passed through `edit`."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.endswith((".xml", ".rels", ".rdf")):
                data = edit(item.filename, data)
            zout.writestr(item, data)
    return dst


def package(path, sheet_data, shared=None):
    """A one-sheet .xlsx of `sheet_data` (the sheetData children) and, when
    given, the shared-strings items `shared`."""
    rels = [f'<Relationship Id="rId1" Type="{R}/worksheet" Target="worksheets/sheet1.xml"/>']
    types = ['<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
             'spreadsheetml.sheet.main+xml"/>',
             '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.spreadsheetml.worksheet+xml"/>']
    parts = {
        "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{R}"><sheets>'
                           '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{MAIN}"><sheetData>{sheet_data}</sheetData></worksheet>',
        "_rels/.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                       f'<Relationship Id="rId1" Type="{R}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    }
    if shared is not None:
        parts["xl/sharedStrings.xml"] = f'<sst xmlns="{MAIN}">{"".join(shared)}</sst>'
        rels.append(f'<Relationship Id="rId2" Type="{R}/sharedStrings" Target="sharedStrings.xml"/>')
        types.append('<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-'
                     'officedocument.spreadsheetml.sharedStrings+xml"/>')
    parts["xl/_rels/workbook.xml.rels"] = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                                           f'relationships">{"".join(rels)}</Relationships>')
    parts["[Content_Types].xml"] = (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        f'<Default Extension="xml" ContentType="application/xml"/>{"".join(types)}</Types>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text.encode())
    return path


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_every_c1_character_comes_back_from_our_file_and_from_libreoffice(tmp_path, ext):
    vm = verdamo.Vm()
    for i, c in enumerate(C1, 1):
        vm.set_cell(i, 1, f"x{c}y")
        vm.set_cell_formula(i, 2, f'=A{i}&"{c}"')
    vm.recalculate()
    path = tmp_path / f"c1.{ext}"
    vm.save_workbook(str(path))
    back = verdamo.load_workbook(str(path))
    assert [back.get_cell(i, 1) for i in range(1, len(C1) + 1)] == [f"x{c}y" for c in C1]
    assert [back.get_cell(i, 2) for i in range(1, len(C1) + 1)] == [f"x{c}y{c}" for c in C1]
    (theirs,) = office.values(path, tmp_path / "lo").values()
    assert [theirs[(i, 1)] for i in range(1, len(C1) + 1)] == [f"x{c}y" for c in C1]
    assert [theirs[(i, 2)] for i in range(1, len(C1) + 1)] == [f"x{c}y{c}" for c in C1]


def styled_book(path):
    """A workbook with shared strings, styles, a comment, a table, names and
    formulas, written by openpyxl."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["name", "qty"])
    ws.append(["a", 2])
    ws.append(["b", 5])
    ws["C1"] = "=SUM(B2:B3)"
    ws["C2"] = "=Total*2"
    ws["A1"].comment = Comment("note", "me")
    ws.add_table(Table(displayName="T", ref="A1:B3"))
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Data!$C$1")
    wb.save(path)
    return path


@pytest.fixture
def packages(tmp_path):
    """openpyxl's package, and ours of the same workbook (shared strings,
    cached values)."""
    theirs = styled_book(tmp_path / "openpyxl.xlsx")
    vm = verdamo.load_workbook(str(theirs))
    vm.recalculate()
    ours = tmp_path / "verdamo.xlsx"
    vm.save_workbook(str(ours))
    return [theirs, ours]


def test_c1_characters_in_every_part_and_in_style_names(tmp_path, packages):
    for src in packages:
        def edit(name, data):
            # After the declaration, or first where there is none.
            at = data.find(b"?>") + 2 if data.startswith(b"<?xml") else 0
            data = data[:at] + "<!-- \x85\x9f\x7f -->".encode() + data[at:]
            if name == "xl/styles.xml":
                data = data.replace(b'name="Normal"', 'name="Normal\x85"'.encode())
            return data
        marked = rewrite(src, tmp_path / f"c1-{src.name}", edit)
        plain, loaded = verdamo.load_workbook(str(src)), verdamo.load_workbook(str(marked))
        assert loaded.get_sheet("data") == plain.get_sheet("data")
        loaded.set_cell(2, 2, 10)
        loaded.recalculate()
        assert (loaded.get_cell(1, 3), loaded.get_cell(2, 3)) == (15, 30)
        saved = tmp_path / f"saved-{src.name}"
        loaded.save_workbook(str(saved))
        assert verdamo.load_workbook(str(saved)).get_sheet("data") == loaded.get_sheet("data")


def test_a_byte_order_mark_before_every_part(tmp_path, packages):
    for src in packages:
        marked = rewrite(src, tmp_path / f"bom-{src.name}", lambda name, data: BOM + data)
        plain, loaded = verdamo.load_workbook(str(src)), verdamo.load_workbook(str(marked))
        assert loaded.get_sheet("data") == plain.get_sheet("data")
        assert [row for row in verdamo.open_stream(str(marked))] == [row for row in verdamo.open_stream(str(src))]
        loaded.set_cell(2, 2, 10)
        loaded.recalculate()
        saved = tmp_path / f"saved-{src.name}"
        loaded.save_workbook(str(saved))
        mine = verdamo.load_workbook(str(saved)).get_sheet("data")
        assert mine == loaded.get_sheet("data") and (mine[(1, 3)], mine[(2, 3)]) == (15, 30)
        assert office.values(marked, tmp_path / "lo")["Data"] == office.values(src, tmp_path / "lo-plain")["Data"]
        assert office.values(saved, tmp_path / "lo-saved")["Data"] == mine


def test_a_byte_order_mark_before_every_part_of_an_opendocument_file(tmp_path, packages):
    ods = office.convert(packages[0], "ods", tmp_path / "converted")
    marked = rewrite(ods, tmp_path / "bom.ods", lambda name, data: BOM + data)
    with zipfile.ZipFile(marked) as z:
        assert {"content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"} <= set(z.namelist())
    plain, loaded = verdamo.load_workbook(str(ods)), verdamo.load_workbook(str(marked))
    assert loaded.get_sheet("data") == plain.get_sheet("data") != {}
    assert office.values(marked, tmp_path / "lo")["Data"] == loaded.get_sheet("data")


def test_cached_texts_of_formulas_are_read_as_stored(tmp_path):
    texts = {1: "  lead", 2: "a\n", 3: "trail  ", 4: "\n two\nlines \n", 5: " "}
    vm = verdamo.Vm()
    for row, text in texts.items():
        vm.set_cell_formula(row, 1, "=" + '&CHAR(10)&'.join(f'"{part}"' for part in text.split("\n")))
    vm.recalculate()
    assert {row: vm.get_cell(row, 1) for row in texts} == texts
    path = tmp_path / "cached.xlsx"
    vm.save_workbook(str(path))
    # Stored as the common application stores them: no xml:space on the value.
    assert b"<v>  lead</v>" in zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml")
    back = verdamo.load_workbook(str(path))
    assert {row: back.get_cell(row, 1) for row in texts} == texts
    assert [row[0] for row in verdamo.open_stream(str(path))] == list(texts.values())
    ws = openpyxl.load_workbook(path, data_only=True).active
    assert {row: ws.cell(row, 1).value for row in texts} == texts
    (theirs,) = office.values(path, tmp_path / "lo").values()
    assert {row: theirs[(row, 1)] for row in texts} == texts


def test_string_items_keep_their_blanks_with_or_without_xml_space(tmp_path):
    shared = ["<si><t>  a  </t></si>", '<si><t xml:space="preserve"> b</t></si>', "<si><t>\nc\n</t></si>",
              "<si><r><t>x </t></r><r><t> y</t></r></si>"]
    second = ['<c r="B1" t="inlineStr"><is><t> d </t></is></c>',
              '<c r="B2" t="inlineStr"><is><t xml:space="preserve">e  </t></is></c>',
              '<c r="B3" t="str"><f>"  f"</f><v>  f</v></c>', ""]
    rows = "".join(f'<row r="{i}"><c r="A{i}" t="s"><v>{i - 1}</v></c>{second[i - 1]}</row>' for i in range(1, 5))
    path = package(tmp_path / "items.xlsx", rows, shared)
    ws = openpyxl.load_workbook(path, data_only=True).active
    expected = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
    assert expected[(1, 1)] == "  a  " and expected[(4, 1)] == "x  y" and expected[(3, 2)] == "  f"
    assert verdamo.load_workbook(str(path)).get_sheet("data") == expected


@pytest.mark.parametrize("text, message", [
    ("a\x01b", "XML document contains a forbidden control character: xl/sharedStrings.xml"),
    ("a\ufffeb", "XML document contains a forbidden character U+FFFE: xl/sharedStrings.xml"),
    ("a\uffffb", "XML document contains a forbidden character U+FFFF: xl/sharedStrings.xml"),
])
def test_characters_xml_forbids_are_refused(tmp_path, text, message):
    path = package(tmp_path / "bad.xlsx", '<row r="1"><c r="A1" t="s"><v>0</v></c></row>', [f"<si><t>{text}</t></si>"])
    with pytest.raises(OSError, match="^" + re.escape(message) + "$"):
        verdamo.load_workbook(str(path))
    # Written by us, they are escaped and come back.
    vm = verdamo.Vm()
    vm.set_cell(1, 1, text)
    vm.save_workbook(str(tmp_path / "ours.xlsx"))
    assert verdamo.load_workbook(str(tmp_path / "ours.xlsx")).get_cell(1, 1) == text
