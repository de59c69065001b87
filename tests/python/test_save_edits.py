"""Loaded workbooks edited and saved again: what the model carries for each
sheet follows row and column edits, and nothing is left pointing at the
wrong cells."""
import zipfile

import pytest

import verdamo

openpyxl = pytest.importorskip("openpyxl")


def sheet_xml(path, part="xl/worksheets/sheet1.xml"):
    with zipfile.ZipFile(path) as z:
        return z.read(part).decode()


def outlines(path):
    ws = openpyxl.load_workbook(path).active
    rows = {r: (d.outlineLevel, bool(d.hidden)) for r, d in ws.row_dimensions.items() if d.outlineLevel}
    cols = {}
    for d in ws.column_dimensions.values():
        if d.outlineLevel:
            for c in range(d.min, d.max + 1):
                cols[c] = d.outlineLevel
    return rows, cols


@pytest.fixture
def grouped(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 11):
        ws.cell(r, 1, r)
    ws.row_dimensions.group(3, 5, outline_level=1, hidden=True)
    ws.row_dimensions[4].outlineLevel = 2
    ws.row_dimensions[6].collapsed = True
    ws.column_dimensions.group("C", "D", outline_level=1)
    path = tmp_path / "grouped.xlsx"
    wb.save(path)
    return path


@pytest.mark.parametrize("edit, rows, cols", [
    (None, {3: (1, True), 4: (2, True), 5: (1, True)}, {3: 1, 4: 1}),
    (("insert_rows", 2, 2), {5: (1, True), 6: (2, True), 7: (1, True)}, {3: 1, 4: 1}),
    (("delete_rows", 4, 1), {3: (1, True), 4: (1, True)}, {3: 1, 4: 1}),
    (("insert_cols", 4, 1), {3: (1, True), 4: (2, True), 5: (1, True)}, {3: 1, 4: 1, 5: 1}),
    (("delete_cols", 1, 3), {3: (1, True), 4: (2, True), 5: (1, True)}, {1: 1}),
])
def test_outline_levels_are_kept_and_shifted(grouped, tmp_path, edit, rows, cols):
    vm = verdamo.load_workbook(str(grouped))
    if edit:
        getattr(vm, edit[0])(edit[1], edit[2])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert outlines(out) == (rows, cols)
    # The collapsed flag stays on its summary row.
    summary = 6 + (2 if edit == ("insert_rows", 2, 2) else -1 if edit == ("delete_rows", 4, 1) else 0)
    assert f'<row r="{summary}" collapsed="1">' in sheet_xml(out)


def two_sheets_with_formats(path):
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.styles import PatternFill
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 32):
        ws.cell(r, 3, r)
    ws.conditional_formatting.add("C2:C31", CellIsRule(operator="greaterThan", formula=["5"],
                                                       fill=PatternFill("solid", fgColor="FF0000")))
    other = wb.create_sheet("Other")
    other["A1"] = 1
    other.conditional_formatting.add("A1:A4", CellIsRule(operator="lessThan", formula=["0"],
                                                         fill=PatternFill("solid", fgColor="00FF00")))
    wb.save(path)


@pytest.mark.parametrize("edits", [
    [("insert_rows", 2, 1, "Data")],
    [("insert_rows", 2, 1, "Data"), ("rename_sheet", "Other", "Rest")],
    [("rename_sheet", "Other", "Rest"), ("insert_rows", 2, 1, "Data")],
    [("rename_sheet", "Data", "Facts"), ("insert_rows", 2, 1, "Facts"), ("rename_sheet", "Facts", "Data")],
])
def test_a_rename_does_not_hide_a_row_edit(tmp_path, edits):
    src = tmp_path / "cf.xlsx"
    two_sheets_with_formats(src)
    vm = verdamo.load_workbook(str(src))
    for e in edits:
        if e[0] == "rename_sheet":
            vm.rename_sheet(e[1], e[2])
        else:
            getattr(vm, e[0])(e[1], e[2], sheet=e[3])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    ranges = [[str(cf.sqref) for cf in ws.conditional_formatting] for ws in wb.worksheets]
    assert ranges == [["C3:C32"], ["A1:A4"]]


def notes_and_links(path):
    from openpyxl.comments import Comment
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 12):
        ws.cell(r, 1, r)
    for ref in ("B2", "B5", "D8"):
        ws[ref].comment = Comment(f"note {ref}", "me")
    ws["B3"].hyperlink = "https://example.com/b3"
    ws["C6"].hyperlink = "https://example.com/c6"
    ws["E9"].hyperlink = "#Data!A1"
    wb.save(path)


def notes_links_read(path):
    wb = openpyxl.load_workbook(path)
    ws = wb["Data"]
    notes = {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment}
    links = {c.coordinate: c.hyperlink.target or c.hyperlink.location
             for row in ws.iter_rows() for c in row if c.hyperlink}
    with zipfile.ZipFile(path) as z:
        vml = next(z.read(n).decode() for n in z.namelist() if n.endswith(".vml"))
    import re
    shapes = sorted((int(r) + 1, int(c) + 1) for r, c in re.findall(
        r"<(?:\w+:)?Row>(\d+)</(?:\w+:)?Row>\s*<(?:\w+:)?Column>(\d+)</", vml))
    return notes, links, shapes


def cell(ref):
    col = ord(ref[0]) - 64
    return int(ref[1:]), col


@pytest.mark.parametrize("edit, moves", [
    (("insert_rows", 4, 2), {"B2": "B2", "B5": "B7", "D8": "D10", "B3": "B3", "C6": "C8", "E9": "E11"}),
    (("delete_rows", 5, 1), {"B2": "B2", "D8": "D7", "B3": "B3", "C6": "C5", "E9": "E8"}),
    (("insert_cols", 3, 1), {"B2": "B2", "B5": "B5", "D8": "E8", "B3": "B3", "C6": "D6", "E9": "F9"}),
    (("delete_cols", 2, 1), {"D8": "C8", "C6": "B6", "E9": "D9"}),
])
def test_hyperlinks_and_comments_follow_row_and_column_edits(tmp_path, edit, moves):
    src = tmp_path / "notes.xlsx"
    notes_and_links(src)
    notes0, links0, _ = notes_links_read(src)
    vm = verdamo.load_workbook(str(src))
    getattr(vm, edit[0])(edit[1], edit[2])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    notes, links, shapes = notes_links_read(out)
    assert notes == {moves[k]: v for k, v in notes0.items() if k in moves}
    assert links == {moves[k]: v for k, v in links0.items() if k in moves}
    assert shapes == sorted(cell(moves[k]) for k in notes0 if k in moves)
    # The notes drawing is still the sheet's, and a removed link takes its relationship along.
    assert "<legacyDrawing " in sheet_xml(out)
    with zipfile.ZipFile(out) as z:
        rels = z.read("xl/worksheets/_rels/sheet1.xml.rels").decode()
    assert ("example.com/b3" in rels) == ("B3" in moves)


CALC_CHAIN = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              '<c r="A3" i="1"/><c r="B3"/><c r="A1" i="2"/></calcChain>')


def with_calc_chain(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append([1, 2, 7])
    ws.append([3, 4])
    ws.append(["=A1+A2", "=B1+B2"])
    wb.create_sheet("Other")["A1"] = "=Data!A3*2"
    plain = path.with_name("plain.xlsx")
    wb.save(plain)
    with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rId99" Type="http://schemas.openxmlformats'
                                    b'.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>'
                                    b"</Relationships>")
            if item.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/xl/calcChain.xml" ContentType="application/'
                                    b'vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>')
            zout.writestr(item, data)
        zout.writestr("xl/calcChain.xml", CALC_CHAIN)


@pytest.mark.parametrize("edit, kept", [
    (lambda vm: None, True),
    (lambda vm: vm.set_cell(1, 3, 9), True),                       # a plain value
    (lambda vm: vm.set_cell_formula(1, 4, "=C1*2"), False),         # a formula added
    (lambda vm: vm.set_cell(3, 1, 5), False),                       # a formula replaced by a value
    (lambda vm: vm.insert_rows(1, 1), False),                       # formula cells moved
    (lambda vm: vm.move_range("A3:B3", 2, 0), False),
    (lambda vm: vm.delete_sheet("Other"), False),
    (lambda vm: vm.rename_sheet("Other", "Rest"), True),            # sheetIds stay
])
def test_a_stale_calculation_chain_is_dropped(tmp_path, edit, kept):
    src = tmp_path / "chain.xlsx"
    with_calc_chain(src)
    vm = verdamo.load_workbook(str(src))
    edit(vm)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        names = z.namelist()
        rels = z.read("xl/_rels/workbook.xml.rels").decode()
        types = z.read("[Content_Types].xml").decode()
        chain = z.read("xl/calcChain.xml").decode() if "xl/calcChain.xml" in names else None
    assert (chain == CALC_CHAIN) == kept
    assert ("xl/calcChain.xml" in names) == kept
    assert ("calcChain" in rels) == kept and ("calcChain" in types) == kept
    openpyxl.load_workbook(out)


def with_extensions(path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    other = wb.add_worksheet("Other")
    for r in range(10):
        for c in range(5):
            ws.write(r, c, r + c)
    for c in range(5):
        other.write(0, c, c)
    ws.conditional_format("A2:A10", {"type": "data_bar", "data_bar_2010": True})
    ws.add_sparkline("F3", {"range": "Data!A3:E3"})
    ws.add_sparkline("F5", {"range": "Other!A1:E1"})
    wb.close()


def ext_refs(path):
    import re
    ext = sheet_xml(path)
    ext = ext[ext.rfind("<extLst>"):]
    return re.findall(r"<xm:(?:f|sqref)>([^<]*)</", ext)


@pytest.mark.parametrize("edits, refs", [
    ([], ["A2:A10", "Other!A1:E1", "F5", "Data!A3:E3", "F3"]),
    ([("insert_rows", 2, 2, "Data")], ["A4:A12", "Other!A1:E1", "F7", "Data!A5:E5", "F5"]),
    ([("delete_cols", 2, 1, "Data")], ["A2:A10", "Other!A1:E1", "E5", "Data!A3:D3", "E3"]),
    ([("delete_rows", 3, 1, "Data")], ["A2:A9", "Other!A1:E1", "F4"]),  # F3's sparkline went with its cell
    ([("insert_rows", 1, 1, "Other")], ["A2:A10", "Other!A2:E2", "F5", "Data!A3:E3", "F3"]),
    ([("rename", "Other", "Rest"), ("insert_cols", 1, 1, "Rest")],
     ["A2:A10", "Rest!B1:F1", "F5", "Data!A3:E3", "F3"]),
])
def test_extension_lists_follow_row_column_and_sheet_edits(tmp_path, edits, refs):
    src = tmp_path / "ext.xlsx"
    with_extensions(src)
    vm = verdamo.load_workbook(str(src))
    for e in edits:
        if e[0] == "rename":
            vm.rename_sheet(e[1], e[2])
        else:
            getattr(vm, e[0])(e[1], e[2], sheet=e[3])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert ext_refs(out) == refs


def test_extensions_name_a_deleted_sheet_as_formulas_do(tmp_path):
    # A reference to a deleted sheet becomes #REF!, as in cell formulas (the
    # refusals left, a span of sheets ending on a deleted one and a journal
    # past its limit, are the line-shift tests').
    src = tmp_path / "ext.xlsx"
    with_extensions(src)
    vm = verdamo.load_workbook(str(src))
    vm.delete_sheet("Other")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert ext_refs(tmp_path / "out.xlsx") == ["A2:A10", "#REF!", "F5", "Data!A3:E3", "F3"]


def png_file(path):
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 4 for _ in range(4))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) +
                     chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    return path


@pytest.mark.parametrize("edit, corner", [
    (("insert_rows", 2, 3), ("2", "7")),
    (("delete_cols", 1, 1), ("1", "4")),
])
def test_pictures_follow_row_and_column_edits(tmp_path, edit, corner):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    import re
    src = tmp_path / "pic.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet("Data")
    ws.write("A1", 1)
    ws.insert_image("C5", str(png_file(tmp_path / "dot.png")))
    wb.close()
    vm = verdamo.load_workbook(str(src))
    getattr(vm, edit[0])(edit[1], edit[2])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert "<drawing r:id=" in sheet_xml(out)
    drawing = sheet_xml(out, "xl/drawings/drawing1.xml")
    start = re.search(r"<xdr:from><xdr:col>(\d+)</xdr:col><xdr:colOff>\d+</xdr:colOff><xdr:row>(\d+)</xdr:row>",
                      drawing)
    assert start.groups() == corner
    with zipfile.ZipFile(out) as z:
        assert z.read("xl/media/image1.png") == (tmp_path / "dot.png").read_bytes()


def test_row_heights_follow_row_edits_and_copies(tmp_path):
    # Each row keeps its height, its customHeight mark (or none) and its
    # hidden flag as it moves; a copied sheet holds the same.
    import test_load_edit_save_keeps as keeps
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    keeps.row_heights(src)
    vm = verdamo.load_workbook(str(src))
    vm.insert_rows(2, 1)
    vm.delete_rows(5, 1)
    vm.copy_sheet("Rows", "Copy")
    assert [vm.row_height(r, sheet="Copy") for r in (1, 3, 4, 5, 7, 12)] == [15.5, 30.0, None, 0.0, 12.75, 40.0]
    vm.save_workbook(str(out))
    marks = {1: (15.5, False, False), 3: (30.0, True, False), 4: (None, False, True), 5: (0.0, True, True),
             7: (12.75, True, False), 12: (40.0, False, False)}
    assert keeps.held(out)["row marks"] == {(title, r): m for title in ("Rows", "Copy") for r, m in marks.items()}


def _corner(name, col, row):
    return (f"<xdr:{name}><xdr:col>{col}</xdr:col><xdr:colOff>9525</xdr:colOff><xdr:row>{row}</xdr:row>"
            f"<xdr:rowOff>19050</xdr:rowOff></xdr:{name}>")


# One picture per kind of anchor, as (kind, editAs, from, to), corners as
# (column, row) 0-based: moved and sized with its cells, moved but kept in
# size, placed on the page; a one-cell anchor (moved, its extent kept) and an
# absolute one (placed by position).
ANCHORS = [("twoCellAnchor", None, (1, 1), (2, 10)), ("twoCellAnchor", "oneCell", (1, 1), (2, 10)),
           ("twoCellAnchor", "absolute", (1, 4), (2, 10)), ("oneCellAnchor", None, (1, 4), None),
           ("absoluteAnchor", None, None, None)]


def _anchor_xml(i, kind, edit_as, start, end, pic):
    body = "" if start is None else _corner("from", *start)
    body += "" if end is None else _corner("to", *end)
    if kind == "oneCellAnchor":
        body += '<xdr:ext cx="38100" cy="38100"/>'
    if kind == "absoluteAnchor":
        body += '<xdr:pos x="9525" y="9525"/><xdr:ext cx="38100" cy="38100"/>'
    attrs = f' editAs="{edit_as}"' if edit_as else ""
    shape = pic.replace(' id="2"', f' id="{i + 2}"')
    return f"<xdr:{kind}{attrs}>{body}{shape}<xdr:clientData/></xdr:{kind}>"


def _anchors_saved(path):
    """(kind, editAs, from, to) of each anchor of the drawing, in order."""
    import re
    text = sheet_xml(path, "xl/drawings/drawing1.xml")
    out = []
    for m in re.finditer(r'<xdr:(\w+Anchor)(?: editAs="(\w+)")?>(.*?)</xdr:\1>', text):
        corners = {k: tuple(map(int, c)) for k, *c in re.findall(
            r"<xdr:(from|to)><xdr:col>(\d+)</xdr:col><xdr:colOff>\d+</xdr:colOff><xdr:row>(\d+)</xdr:row>",
            m[3])}
        out.append((m[1], m[2], corners.get("from"), corners.get("to")))
    return out


# The edit, then each anchor's (from, to) after it, in the order of ANCHORS.
# Rows and columns inserted inside a picture stretch one that sizes with its
# cells only; one whose top-left cell went stays where the deletion closed up.
@pytest.mark.parametrize("edit, corners", [
    (("insert_rows", 3, 2), [((1, 1), (2, 12)), ((1, 1), (2, 10)), ((1, 4), (2, 10)), ((1, 6), None)]),
    (("insert_rows", 1, 1), [((1, 2), (2, 11)), ((1, 2), (2, 11)), ((1, 4), (2, 10)), ((1, 5), None)]),
    (("delete_rows", 5, 2), [((1, 1), (2, 8)), ((1, 1), (2, 10)), ((1, 4), (2, 10)), ((1, 4), None)]),
    (("delete_rows", 1, 3), [((1, 0), (2, 7)), ((1, 0), (2, 9)), ((1, 4), (2, 10)), ((1, 1), None)]),
    (("insert_cols", 2, 1), [((2, 1), (3, 10)), ((2, 1), (3, 10)), ((1, 4), (2, 10)), ((2, 4), None)]),
    (("delete_cols", 2, 1), [((1, 1), (1, 10)), ((1, 1), (2, 10)), ((1, 4), (2, 10)), ((1, 4), None)]),
])
def test_pictures_move_and_size_as_their_anchors_say(tmp_path, edit, corners):
    import re
    xlsxwriter = pytest.importorskip("xlsxwriter")
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet("Data")
    ws.write("A1", 1)
    ws.insert_image("B2", str(png_file(tmp_path / "dot.png")))
    wb.close()
    with zipfile.ZipFile(src) as z:
        data = {n: z.read(n) for n in z.namelist()}
    drawing = data["xl/drawings/drawing1.xml"].decode()
    pic = re.search(r"<xdr:pic>.*</xdr:pic>", drawing)[0]
    head = drawing[:drawing.index("<xdr:twoCellAnchor")]
    data["xl/drawings/drawing1.xml"] = (head + "".join(_anchor_xml(i, *a, pic) for i, a in enumerate(ANCHORS)) +
                                        "</xdr:wsDr>").encode()
    with zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in data.items():
            z.writestr(name, body)
    assert _anchors_saved(src) == [a[:4] for a in ANCHORS]
    vm = verdamo.load_workbook(str(src))
    getattr(vm, edit[0])(edit[1], edit[2])
    vm.save_workbook(str(out))
    want = [(kind, edit_as, *moved) for (kind, edit_as, *_), moved in zip(ANCHORS, corners)]
    assert _anchors_saved(out) == want + [ANCHORS[4]]
    openpyxl.load_workbook(out)


@pytest.mark.parametrize("edits, total, area", [
    ([("insert_rows", 2, 1, "Data")], "Data!$A$6:$A$10", "'Data'!$A$1:$B$10"),
    ([("delete_rows", 1, 5, "Data")], "Data!$A$1:$A$4", "'Data'!$A$1:$B$4"),
    ([("insert_cols", 1, 2, "Other")], "Data!$A$5:$A$9", "'Data'!$A$1:$B$9"),
    ([("insert_rows", 2, 1, "Data"), ("rename", "Data", "Facts"), ("delete_cols", 2, 1, "Facts")],
     "Facts!$A$6:$A$10", "'Facts'!$A$1:$A$10"),
])
def test_defined_names_follow_row_and_column_edits(tmp_path, edits, total, area):
    from openpyxl.workbook.defined_name import DefinedName
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 10):
        ws.cell(r, 1, r)
    wb.create_sheet("Other")
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Data!$A$5:$A$9")
    ws.print_area = "A1:B9"
    src = tmp_path / "names.xlsx"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    for e in edits:
        if e[0] == "rename":
            vm.rename_sheet(e[1], e[2])
        else:
            getattr(vm, e[0])(e[1], e[2], sheet=e[3])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    back = openpyxl.load_workbook(out)
    assert back.defined_names["Total"].attr_text == total
    assert back.worksheets[0].print_area == area
