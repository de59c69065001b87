"""What a save keeps of drawings it does not own: every sheet's drawing with
its pictures, text boxes, charts and the links of its shapes (to places in
the workbook and outside it), those places following the sheets they name;
entry names as the source stores them, and parts whose relationships name
them escaped (%XX) or with a '%' as it is; and the refusal of a legacy
drawing a row edit cannot shift, naming what it holds."""
import base64
import re
import urllib.parse
import zipfile

import pytest

import carried_books
import office
import verdamo
from verdamo import load_workbook

openpyxl = pytest.importorskip("openpyxl")
xlsxwriter = pytest.importorskip("xlsxwriter")

PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
ANCHOR = re.compile(r"<xdr:(?:twoCellAnchor|oneCellAnchor|absoluteAnchor)\b")
DATA_LINKS = "xl/drawings/_rels/drawing1.xml.rels"


def parts(path):
    """{name: bytes}; a name stored without the UTF-8 flag in UTF-8 all the
    same is taken as UTF-8, as the relationships name it."""
    def text(info):
        if info.flag_bits & 0x800 or info.filename.isascii():
            return info.filename
        try:
            return info.filename.encode("cp437").decode("utf-8")
        except UnicodeDecodeError:
            return info.filename

    with zipfile.ZipFile(path) as z:
        return {text(i): z.read(i) for i in z.infolist()}


def repack(path, data, stored=lambda name: (name, None)):
    """Writes `data` to `path`; stored(name) gives each entry's name and, for
    a name to keep out of UTF-8, the encoding its bytes are stored in."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in data.items():
            name, encoding = stored(name)
            info = zipfile.ZipInfo(name) if encoding is None else _StoredName(name, encoding)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, body)


class _StoredName(zipfile.ZipInfo):
    """A name stored in `encoding` with the UTF-8 flag unset."""

    def __init__(self, name, encoding):
        super().__init__(name)
        self.encoding = encoding

    def _encodeFilenameFlags(self):
        return self.filename.encode(self.encoding), self.flag_bits & ~0x800


def sheet_drawings(path):
    """{sheet part: anchors in the drawing its <drawing> names (None: no drawing)}."""
    data = parts(path)
    out = {}
    for name in sorted(data):
        if not re.fullmatch(r"xl/worksheets/sheet\d+\.xml", name):
            continue
        m = re.search(rb'<drawing r:id="([^"]+)"', data[name])
        if not m:
            out[name] = None
            continue
        rels = data[name.replace("worksheets/", "worksheets/_rels/") + ".rels"].decode()
        target = re.search(rf'Id="{m.group(1).decode()}"[^>]*Target="\.\./([^"]+)"', rels).group(1)
        drawing = "xl/" + urllib.parse.unquote(target)
        out[name] = len(ANCHOR.findall(data[drawing if drawing in data else "xl/" + target].decode()))
    return out


def link_targets(path, rels=DATA_LINKS):
    text = parts(path)[rels].decode()
    return [t for t in re.findall(r'Target="([^"]*)"', text) if not t.startswith("../")]


def office_anchors(path, tmp_path):
    """Anchors per drawing in what LibreOffice writes after opening `path`."""
    data = parts(office.convert(path, "xlsx", tmp_path / "lo"))
    return sorted(len(ANCHOR.findall(b.decode())) for n, b in data.items()
                  if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n))


def linked_book(path, tmp_path, charts=True):
    """Sheets Data (picture and text boxes linking into the workbook and out
    of it, a chart), FY months (a picture with a mail link, a text box back)
    and Third (a chart)."""
    png = tmp_path / "p.png"
    png.write_bytes(PNG)
    wb = xlsxwriter.Workbook(str(path))
    data, months, third = wb.add_worksheet("Data"), wb.add_worksheet("FY months"), wb.add_worksheet("Third")
    for r in range(5):
        data.write(r, 0, r + 1)
    data.insert_image("B3", str(png), {"url": "internal:'FY months'!B2"})
    data.insert_textbox("E3", "Open", {"url": "internal:'FY months'!A1"})
    data.insert_textbox("E9", "Web", {"url": "https://example.com/x"})
    data.insert_textbox("E15", "Here", {"url": "internal:A3"})
    months.insert_image("C3", str(png), {"url": "mailto:a@example.com"})
    months.insert_textbox("E3", "Back", {"url": "internal:Data!A1"})
    if charts:
        for sheet, kind, cell in ((data, "bar", "H2"), (third, "line", "B2")):
            chart = wb.add_chart({"type": kind})
            chart.add_series({"values": "=Data!$A$1:$A$5"})
            sheet.insert_chart(cell, chart)
    wb.close()
    return path


def test_every_drawing_and_its_links_are_kept(tmp_path):
    src = linked_book(tmp_path / "src.xlsx", tmp_path)
    vm = load_workbook(str(src))
    vm.set_cell(1, 1, 5)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    counts = sheet_drawings(out)
    assert counts == sheet_drawings(src) == {"xl/worksheets/sheet1.xml": 5, "xl/worksheets/sheet2.xml": 2,
                                             "xl/worksheets/sheet3.xml": 1}
    before, after = parts(src), parts(out)
    # Pictures, charts and the link relationships go over byte for byte.
    for name in before:
        if name.startswith(("xl/drawings/", "xl/charts/", "xl/media/")):
            assert after[name] == before[name], name
    assert link_targets(out) == ["#'FY months'!B2", "#'FY months'!A1", "https://example.com/x", "#A3"]
    assert 'TargetMode="External"' in after[DATA_LINKS].decode()
    carried_books.check_xml_parts(out)
    assert office_anchors(out, tmp_path) == office_anchors(src, tmp_path) == [1, 2, 5]


# (edit, book with charts, links of Data's shapes after it, sheets' drawings after it)
EDITS = [
    (lambda vm: vm.rename_sheet("FY months", "Months"), True,
     ["#Months!B2", "#Months!A1", "https://example.com/x", "#A3"], [5, 2, 1]),
    (lambda vm: vm.delete_sheet("FY months"), False,
     ["#%23REF!", "#%23REF!", "https://example.com/x", "#A3"], [4, None]),
    (lambda vm: vm.insert_rows(1, 2, sheet="Data"), False,
     ["#'FY months'!B2", "#'FY months'!A1", "https://example.com/x", "#A5"], [4, 2, None]),
    (lambda vm: vm.copy_sheet("Data", "Copy"), True,
     ["#'FY months'!B2", "#'FY months'!A1", "https://example.com/x", "#A3"], [5, 2, 1, None]),
]


@pytest.mark.parametrize("edit, charts, links, drawings", EDITS, ids=["rename", "delete", "rows", "copy"])
def test_links_of_shapes_follow_the_sheets_they_name(tmp_path, edit, charts, links, drawings):
    src = linked_book(tmp_path / "src.xlsx", tmp_path, charts)
    vm = load_workbook(str(src))
    edit(vm)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert link_targets(out) == links
    assert list(sheet_drawings(out).values()) == drawings
    carried_books.check_xml_parts(out)
    assert office_anchors(out, tmp_path) == sorted(d for d in drawings if d)


# The same name stored two ways without the UTF-8 flag.
@pytest.mark.parametrize("encoding", ["cp437", "utf-8"])
def test_entry_names_are_written_as_stored(tmp_path, encoding):
    plain = linked_book(tmp_path / "plain.xlsx", tmp_path, charts=False)
    renamed = {"xl/media/image1.png": "xl/media/pict\u00e9.png", "xl/drawings/drawing1.xml": "xl/drawings/d\u00e9.xml"}
    data = {}
    for name, body in parts(plain).items():
        if name.endswith((".rels", ".xml")):
            for old, new in renamed.items():
                body = body.replace(old[3:].encode(), new[3:].encode())
        data[renamed.get(name, name)] = body
    data["xl/drawings/_rels/d\u00e9.xml.rels"] = data.pop("xl/drawings/_rels/drawing1.xml.rels")
    src = tmp_path / "src.xlsx"
    repack(src, data, lambda n: (n, encoding if not n.isascii() else None))

    def stored(path):
        with zipfile.ZipFile(path) as z:
            return {i.filename: i.flag_bits & 0x800 for i in z.infolist() if not i.filename.isascii()}

    assert len(stored(src)) == 3 and not any(stored(src).values())
    vm = load_workbook(str(src))
    vm.set_cell(1, 1, 5)
    vm.insert_rows(20, 1)  # the drawing is written anew, under its stored name
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert stored(out) == stored(src)
    # The drawing found its picture and kept it, and its content type its name.
    assert list(sheet_drawings(out).values()) == [4, 2, None]
    assert '<Override PartName="/xl/drawings/d\u00e9.xml"' in parts(out)["[Content_Types].xml"].decode()
    if encoding == "cp437":  # openpyxl reads the other as CP437 and finds no part of that name, ours or not
        assert openpyxl.load_workbook(out).sheetnames == ["Data", "FY months", "Third"]
    office.convert(out, "xlsx", tmp_path / "lo")


VML_PICTURE = '<v:imagedata o:relid="rId1" o:title=""/><x:ClientData ObjectType="Pict">'


@pytest.mark.parametrize("control, kind", [
    ('<x:ClientData ObjectType="Button">', "button control"),
    ('<x:ClientData ObjectType="Checkbox">', "checkbox control"),
    (VML_PICTURE, "picture"),
])
def test_a_legacy_drawing_a_row_edit_cannot_shift_is_refused_by_its_content(tmp_path, control, kind):
    plain = tmp_path / "plain.xlsx"
    wb = xlsxwriter.Workbook(str(plain))
    ws = wb.add_worksheet("S")
    ws.write("A1", 1)
    ws.insert_button("C3", {"macro": "m", "caption": "Go"})
    wb.close()
    data = parts(plain)
    vml = "xl/drawings/vmlDrawing1.vml"
    data[vml] = data[vml].replace(b'<x:ClientData ObjectType="Button">', control.encode())
    src = tmp_path / "src.xlsx"
    repack(src, data)
    vm = load_workbook(str(src))
    vm.set_cell(1, 1, 2)
    kept = tmp_path / "kept.xlsx"
    vm.save_workbook(str(kept))
    assert parts(kept)[vml] == data[vml]
    vm.insert_rows(1, 1)
    out = tmp_path / "out.xlsx"
    with pytest.raises(OSError, match=f"^{kind} in a legacy drawing cannot be shifted safely: {vml}$"):
        vm.save_workbook(str(out))
    assert not out.exists()


def part_rels(name):
    folder, _, file = name.rpartition("/")
    return f"{folder}/_rels/{file}.rels"


def renamed(src, dst, names):
    """`src` repacked at `dst` with entries renamed {old: (new, the name as
    relationships and content types write it)}, their relationship parts
    following them."""
    out = {}
    for name, body in parts(src).items():
        if name.endswith(".rels") or name == "[Content_Types].xml":
            for old, (_, written) in names.items():
                body = body.replace(old[3:].encode(), written[3:].encode())
        out[name] = body
    for old, (new, _) in names.items():
        out[new] = out.pop(old)
        if part_rels(old) in out:
            out[part_rels(new)] = out.pop(part_rels(old))
    repack(dst, out)
    return dst


ESCAPED = {"xl/drawings/drawing1.xml": ("xl/drawings/d\u00e9 1.xml", "xl/drawings/d%C3%A9%201.xml"),
           "xl/media/image1.png": ("xl/media/my picture.png", "xl/media/my%20picture.png")}
# Names holding a '%' of their own, which their relationships write as it is.
LITERAL = {"xl/drawings/drawing1.xml": ("xl/drawings/d%41.xml", "xl/drawings/d%41.xml"),
           "xl/media/image1.png": ("xl/media/100%25.png", "xl/media/100%25.png")}


DRAWING_TYPE = "application/vnd.openxmlformats-officedocument.drawing+xml"

# (names, edit, sheets' drawings after it, Data's drawing kept)
ESCAPED_EDITS = [
    (ESCAPED, lambda vm: None, [4, 2, None], True),
    (ESCAPED, lambda vm: vm.insert_rows(1, 2, sheet="Data"), [4, 2, None], True),
    (ESCAPED, lambda vm: vm.delete_sheet("Data"), [2, None], False),
    (LITERAL, lambda vm: None, [4, 2, None], True),
]


@pytest.mark.parametrize("names, edit, drawings, kept", ESCAPED_EDITS, ids=["escaped", "rows", "delete", "literal"])
def test_parts_their_relationships_name_escaped_are_kept(tmp_path, names, edit, drawings, kept):
    plain = linked_book(tmp_path / "plain.xlsx", tmp_path, charts=False)
    src = renamed(plain, tmp_path / "src.xlsx", names)
    vm = load_workbook(str(src))
    vm.set_cell(1, 1, 5)
    edit(vm)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert list(sheet_drawings(out).values()) == drawings
    (drawing, drawing_as_named), (picture, _) = names.values()
    before, after = parts(src), parts(out)
    # The picture FY months shows too is kept either way, byte for byte; the
    # drawing only a deleted sheet showed goes with its relationships.
    assert after[picture] == before[picture]
    assert (drawing in after, part_rels(drawing) in after) == (kept, kept)
    types = after["[Content_Types].xml"].decode()
    assert (f'<Override PartName="/{drawing_as_named}" ContentType="{DRAWING_TYPE}"/>' in types) == kept
    carried_books.check_xml_parts(out)
    if names is LITERAL:  # LibreOffice finds parts by their names as written, not decoded
        assert office_anchors(out, tmp_path) == office_anchors(src, tmp_path) == [2, 4]
    else:
        office.convert(out, "xlsx", tmp_path / "lo")


def test_a_worksheet_named_escaped_loads_with_its_table_and_comments(tmp_path):
    from openpyxl.comments import Comment
    from openpyxl.worksheet.table import Table
    plain = tmp_path / "plain.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, v in enumerate(["Units", 2, 3, 4], 1):
        ws.cell(r, 1, v)
    ws.add_table(Table(displayName="T1", ref="A1:A4"))
    ws["C1"].comment = Comment("note", "me")
    wb.save(plain)
    sheet, table, comments = "xl/worksheets/d\u00e9 1.xml", "xl/tables/t 1.xml", "xl/comments/c 1.xml"
    src = renamed(plain, tmp_path / "src.xlsx", {
        "xl/worksheets/sheet1.xml": (sheet, "xl/worksheets/d%C3%A9%201.xml"),
        "xl/tables/table1.xml": (table, "xl/tables/t%201.xml"),
        "xl/comments/comment1.xml": (comments, "xl/comments/c%201.xml")})
    assert [row for row in verdamo.open_stream(str(src))] == [["Units"], [2], [3], [4]]
    vm = load_workbook(str(src))
    assert [t["name"] for t in vm.tables()] == ["T1"]
    vm.set_cell_formula(1, 2, "=SUM(T1[Units])")
    vm.recalculate()
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    data = parts(out)
    assert data[table] == parts(src)[table] and data[comments] == parts(src)[comments]
    assert b"<legacyDrawing " in data[sheet] and b"<tablePart " in data[sheet]
    again = load_workbook(str(out))
    assert [t["name"] for t in again.tables()] == ["T1"] and again.get_cell(1, 2) == 9
    # LibreOffice reads the sheet; it takes the table's escaped name as written, so its SUM is not ours.
    theirs = office.values(out, tmp_path / "lo")["Data"]
    assert {k: v for k, v in theirs.items() if k[1] == 1} == {(1, 1): "Units", (2, 1): 2, (3, 1): 3, (4, 1): 4}


def test_the_metadata_part_named_escaped_is_the_one_kept(tmp_path):
    vm = verdamo.Vm()
    vm.set_cell_formula(1, 1, "=SEQUENCE(3)")
    vm.save_workbook(str(tmp_path / "plain.xlsx"))
    src = renamed(tmp_path / "plain.xlsx", tmp_path / "src.xlsx",
                  {"xl/metadata.xml": ("xl/meta data.xml", "xl/meta%20data.xml")})
    vm = load_workbook(str(src))
    vm.set_cell_formula(1, 2, "=SEQUENCE(2)")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    data = parts(out)
    # No second part and relationship beside it.
    assert [n for n in data if "meta" in n] == ["xl/meta data.xml"]
    assert re.findall(r'Type="[^"]*/sheetMetadata" Target="([^"]*)"', data["xl/_rels/workbook.xml.rels"].decode()) == [
        "meta%20data.xml"]
    assert load_workbook(str(out)).get_cell(2, 2) == 2
