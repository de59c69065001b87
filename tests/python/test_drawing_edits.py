"""Edits of existing drawings through Python: the setters' checks, and what a
save makes of drawings written by the tests into openpyxl workbooks and by
XlsxWriter (read back by expat, openpyxl, the shape-properties child order
and LibreOffice)."""
import base64
import inspect
import math
import re
import xml.etree.ElementTree as ET
import zipfile
from xml.parsers import expat

import pytest

from verdamo import Vm, load_workbook

openpyxl = pytest.importorskip("openpyxl")
xlsxwriter = pytest.importorskip("xlsxwriter")

DRAWING = "xl/drawings/drawing1.xml"
XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


def marker(name, col, col_off, row):
    return (f"<xdr:{name}><xdr:col>{col}</xdr:col><xdr:colOff>{col_off}</xdr:colOff><xdr:row>{row}</xdr:row>"
            f"<xdr:rowOff>0</xdr:rowOff></xdr:{name}>")


# One-cell A (the chart), two-cell B (a text box), absolute C (a shape with
# only a style line) and two-cell D (a picture).
ANCHORS = (
    '<xdr:oneCellAnchor>' + marker("from", 4, 0, 1) + '<xdr:ext cx="5400000" cy="2700000"/>'
    '<xdr:graphicFrame macro=""><xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="Chart 1"/><xdr:cNvGraphicFramePr/>'
    '</xdr:nvGraphicFramePr><xdr:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm><a:graphic>'
    '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart r:id="rId1"/>'
    '</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:oneCellAnchor>'
    '<xdr:twoCellAnchor editAs="oneCell">' + marker("from", 1, 0, 12) + marker("to", 3, 0, 16) +
    '<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="3" name="B" descr="old &amp; gone"/>'
    '<xdr:cNvSpPr txBox="1"/></xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="10" cy="10"/></a:xfrm>'
    '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/><a:ln w="25400"><a:solidFill>'
    '<a:srgbClr val="00FF00"/></a:solidFill><a:prstDash val="dash"/></a:ln></xdr:spPr><xdr:txBody><a:bodyPr/>'
    '<a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>Hello</a:t></a:r><a:r><a:rPr lang="en-US" b="1"/>'
    '<a:t>World</a:t></a:r></a:p></xdr:txBody></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>'
    '<xdr:absoluteAnchor><xdr:pos x="0" y="0"/><xdr:ext cx="10" cy="10"/><xdr:sp macro="" textlink="">'
    '<xdr:nvSpPr><xdr:cNvPr id="4" name="C"/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr><a:prstGeom prst="ellipse">'
    '<a:avLst/></a:prstGeom></xdr:spPr><xdr:style><a:lnRef idx="2"><a:schemeClr val="accent1"/></a:lnRef>'
    '<a:fillRef idx="1"><a:schemeClr val="accent1"/></a:fillRef><a:effectRef idx="0"><a:schemeClr val="accent1"/>'
    '</a:effectRef><a:fontRef idx="minor"><a:schemeClr val="lt1"/></a:fontRef></xdr:style></xdr:sp>'
    '<xdr:clientData/></xdr:absoluteAnchor>'
    '<xdr:twoCellAnchor>' + marker("from", 3, 19050, 4) + marker("to", 5, 0, 8) +
    '<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="5" name="D"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill>'
    '<a:blip r:embed="rId2"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm>'
    '<a:off x="0" y="0"/><a:ext cx="10" cy="10"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>'
    '</xdr:spPr></xdr:pic><xdr:clientData/></xdr:twoCellAnchor>'
)
DRAWING_XML = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
    'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">' + ANCHORS + '</xdr:wsDr>')


def entries(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def rewrite(path, data):
    with zipfile.ZipFile(path, "w") as z:
        for n, b in data.items():
            z.writestr(n, b)


def openpyxl_book(path, drawing=DRAWING_XML):
    """Sheet Data with a bar chart; its drawing replaced by `drawing` (None:
    kept as openpyxl wrote it), with a picture beside the chart."""
    from openpyxl.chart import BarChart, Reference

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.append([r, r * r])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, max_col=2, min_row=1, max_row=5))
    ws.add_chart(chart, "E2")
    wb.save(path)
    if drawing is None:
        return
    data = entries(path)
    data[DRAWING] = drawing.encode()
    data["xl/media/image1.png"] = PNG
    rels = "xl/drawings/_rels/drawing1.xml.rels"
    data[rels] = data[rels].replace(b"</Relationships>", b'<Relationship Id="rId2" Type="http://schemas.'
                                    b'openxmlformats.org/officeDocument/2006/relationships/image" '
                                    b'Target="../media/image1.png"/></Relationships>')
    ct = "[Content_Types].xml"
    data[ct] = data[ct].replace(b"<Default ", b'<Default Extension="png" ContentType="image/png"/><Default ', 1)
    rewrite(path, data)


@pytest.fixture
def book(tmp_path):
    """(drawing text or None) -> (loaded Vm, source path)."""
    def make(drawing=DRAWING_XML):
        src = tmp_path / "book.xlsx"
        openpyxl_book(str(src), drawing)
        return load_workbook(str(src)), src
    return make


def save(vm, tmp_path):
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    return entries(out)


def save_error(vm, tmp_path):
    out = tmp_path / "failed.xlsx"
    with pytest.raises(OSError) as e:
        vm.save_workbook(str(out))
    assert not out.exists()
    return str(e.value)


SHAPE_EDITS = "drawing shape edits require a loaded XLSX/XLSM workbook"
# Each method with valid arguments after drawing_part.
METHODS = {
    "set_drawing_anchor": (("anchor_index", "from_row", "from_col", "to_row", "to_col"), (0, 1, 1, 2, 2),
                           "drawing anchor edits require a loaded XLSX/XLSM workbook"),
    "set_drawing_shape_name": (("anchor_index", "name"), (0, "n"), SHAPE_EDITS),
    "set_drawing_shape_description": (("anchor_index", "description"), (0, ""), SHAPE_EDITS),
    "set_drawing_shape_title": (("anchor_index", "title"), (0, ""), SHAPE_EDITS),
    "set_drawing_shape_hidden": (("anchor_index", "hidden"), (0, False), SHAPE_EDITS),
    "set_drawing_shape_text": (("anchor_index", "text"), (0, ""), SHAPE_EDITS),
    "set_drawing_shape_text_run": (("anchor_index", "run_index", "text"), (0, 1, "t"), SHAPE_EDITS),
    "set_drawing_shape_rotation": (("anchor_index", "degrees"), (0, 359), SHAPE_EDITS),
    "set_drawing_shape_flip": (("anchor_index", "flip_horizontal", "flip_vertical"), (0, None, True), SHAPE_EDITS),
    "set_drawing_shape_fill": (("anchor_index", "color"), (0, "#ff8000"), SHAPE_EDITS),
    "set_drawing_shape_line_color": (("anchor_index", "color"), (0, "80FF8000"), SHAPE_EDITS),
    "set_drawing_shape_line_width": (("anchor_index", "width_points"), (0, 1584), SHAPE_EDITS),
    "set_drawing_shape_line_dash": (("anchor_index", "dash"), (0, " dashDot "), SHAPE_EDITS),
    "set_drawing_shape_geometry": (("anchor_index", "preset"), (0, "RECT"), SHAPE_EDITS),
}


@pytest.fixture
def loaded(tmp_path):
    path = tmp_path / "plain.xlsx"
    openpyxl.Workbook().save(path)
    return load_workbook(str(path))


@pytest.mark.parametrize("method", METHODS)
def test_each_method_signature_unloaded_refusal_and_accepted_values(book, loaded, method):
    params, args, unloaded = METHODS[method]
    assert str(inspect.signature(getattr(Vm, method))) == f"(self, /, drawing_part, {', '.join(params)})"
    # The loaded-workbook check comes before the path and the values.
    with pytest.raises(ValueError, match=f"^{re.escape(unloaded)}$"):
        getattr(Vm(), method)("not a drawing", *args[:1], *([0] * (len(args) - 1) if method == "set_drawing_anchor"
                                                           else args[1:]))
    with pytest.raises(ValueError, match=r"^drawing_part must be an xl/drawings/\*\.xml path$"):
        getattr(loaded, method)("xl/drawings/_rels/drawing1.xml", *args)
    # The text box B: the first two-cell anchor, the second of all.
    vm, _ = book()
    args = args if method == "set_drawing_anchor" else (1,) + args[1:]
    assert getattr(vm, method)(DRAWING, *args) is None
    assert getattr(vm, method)(drawing_part=DRAWING, **dict(zip(params, args))) is None


NAME = "drawing shape name must be 1..=16KiB and contain no control characters"
TEXT = "drawing shape text must be at most 16KiB and contain no control characters"
FILL = "drawing shape fill must be a 6-digit RGB or 8-digit ARGB hex string"
WIDTH = "drawing shape line width must be finite and in 0..=1584 points"
ROTATION = "drawing shape rotation must be an integer in 0..=359 degrees"


@pytest.mark.parametrize("method, args, error, message", [
    ("set_drawing_anchor", (0, 0, 5, 4, 1), ValueError, "drawing anchor cells must be 1-based and non-zero"),
    ("set_drawing_anchor", (0, 5, 1, 4, 1), ValueError, "drawing anchor end cell must not precede start cell"),
    ("set_drawing_anchor", (0, 1, 1, 1048577, 1), ValueError,
     "drawing anchor cells must lie within the sheet (rows 1..=1048576, columns 1..=16384)"),
    ("set_drawing_anchor", (0, 1, 1, 1, 16385), ValueError,
     "drawing anchor cells must lie within the sheet (rows 1..=1048576, columns 1..=16384)"),
    # Ints past 32 bits or below zero meet the same checks as any cell off the grid.
    ("set_drawing_anchor", (0, 1, 1, 1, 2**32), ValueError,
     "drawing anchor cells must lie within the sheet (rows 1..=1048576, columns 1..=16384)"),
    ("set_drawing_anchor", (0, 1, 1, 2**64, 1), ValueError,
     "drawing anchor cells must lie within the sheet (rows 1..=1048576, columns 1..=16384)"),
    ("set_drawing_anchor", (0, -1, 1, 4, 1), ValueError, "drawing anchor cells must be 1-based and non-zero"),
    ("set_drawing_shape_name", (0, ""), ValueError, NAME),
    ("set_drawing_shape_name", (0, "x" * 16385), ValueError, NAME),
    ("set_drawing_shape_name", (0, "\u20ac" * 6000), ValueError, NAME),  # 18,000 bytes
    ("set_drawing_shape_name", (0, "a\x85"), ValueError, NAME),
    ("set_drawing_shape_description", (0, "x" * 16385), ValueError,
     "drawing shape description must be at most 16KiB and contain no control characters"),
    ("set_drawing_shape_title", (0, "a\tb"), ValueError,
     "drawing shape title must be at most 16KiB and contain no control characters"),
    ("set_drawing_shape_text", (0, "a\nb"), ValueError, TEXT),
    ("set_drawing_shape_text_run", (0, 1, "a\rb"), ValueError, TEXT),
    ("set_drawing_shape_fill", (0, "##ff8000"), ValueError, FILL),
    ("set_drawing_shape_fill", (0, "ff800"), ValueError, FILL),
    ("set_drawing_shape_fill", (0, " ff8000"), ValueError, FILL),
    ("set_drawing_shape_fill", (0, "ff80001"), ValueError, FILL),
    ("set_drawing_shape_line_color", (0, "gg8000"), ValueError,
     "drawing shape line color must be a 6-digit RGB or 8-digit ARGB hex string"),
    ("set_drawing_shape_line_width", (0, 1584.01), ValueError, WIDTH),
    ("set_drawing_shape_line_width", (0, -1), ValueError, WIDTH),
    ("set_drawing_shape_line_width", (0, math.inf), ValueError, WIDTH),
    ("set_drawing_shape_line_width", (0, math.nan), ValueError, WIDTH),
    ("set_drawing_shape_line_dash", (0, "dash-dot"), ValueError,
     "drawing shape line dash is not a valid DrawingML preset dash"),
    ("set_drawing_shape_geometry", (0, "dodecagon"), ValueError, "drawing shape geometry is not a supported preset"),
    ("set_drawing_shape_rotation", (0, 360), ValueError, ROTATION),
    ("set_drawing_shape_rotation", (0, -1), ValueError, ROTATION),
    ("set_drawing_shape_rotation", (0, 2**31), OverflowError, "degrees"),
    ("set_drawing_shape_flip", (0, None, None), ValueError, "at least one drawing shape flip value is required"),
    ("set_drawing_shape_flip", (0, 1, None), TypeError, "flip_horizontal"),
    ("set_drawing_shape_hidden", (-1, True), OverflowError, "anchor_index"),
    ("set_drawing_shape_text", (0, None), TypeError, "text"),
])
def test_refused_values(loaded, method, args, error, message):
    with pytest.raises(error, match=re.escape(message)):
        getattr(loaded, method)(DRAWING, *args)


def test_accepted_edge_values(book):
    vm, _ = book()
    vm.set_drawing_anchor(DRAWING, 0, 2, 2, 2, 2)
    vm.set_drawing_anchor(DRAWING, 0, 1048576, 16384, 1048576, 16384)
    vm.set_drawing_shape_name(DRAWING, 0, "x" * 16384)
    vm.set_drawing_shape_name(DRAWING, 0, "\u20ac" * 5461)
    for width in (0, -0.0, 0.75, 1584):
        vm.set_drawing_shape_line_width(DRAWING, 1, width)
    for preset in ("RECT", " roundRect", "WedgeRoundRectCallout"):
        vm.set_drawing_shape_geometry(DRAWING, 1, preset)
    vm.set_drawing_shape_rotation(DRAWING, 1, 0)


def anchor_cells(xml, index):
    """(from col, from colOff, from row, to col, to row) of the index-th two-cell anchor."""
    anchor = ET.fromstring(xml).findall(f"{XDR}twoCellAnchor")[index]
    f, t = anchor.find(f"{XDR}from"), anchor.find(f"{XDR}to")
    return tuple(int(m.find(f"{XDR}{k}").text) for m, k in
                 ((f, "col"), (f, "colOff"), (f, "row"), (t, "col"), (t, "row")))


def cnv_pr(xml, name):
    """The cNvPr element of the object called `name`."""
    [found] = [e for e in ET.fromstring(xml).iter(f"{XDR}cNvPr") if e.get("name") == name]
    return found


def test_anchor_and_shape_indices(book, tmp_path):
    vm, _ = book()
    vm.set_drawing_anchor(DRAWING, 1, 1, 1, 10, 5)  # D, the second two-cell anchor
    vm.set_drawing_shape_name(DRAWING, 1, "Box")    # B, the second of all anchors
    vm.set_drawing_shape_name(DRAWING, 3, "Picture")
    xml = save(vm, tmp_path)[DRAWING]
    expat.ParserCreate().Parse(xml, True)
    assert anchor_cells(xml, 0) == (1, 0, 12, 3, 16)
    assert anchor_cells(xml, 1) == (0, 19050, 0, 4, 9)
    assert [e.get("name") for e in ET.fromstring(xml).iter(f"{XDR}cNvPr")] == ["Chart 1", "Box", "C", "Picture"]
    with pytest.raises(ValueError, match=re.escape(f"{DRAWING}: anchor 2: drawing anchor index 2 is out of range")):
        vm.set_drawing_anchor(DRAWING, 2, 1, 1, 1, 1)


# The children of xdr:spPr in schema order.
SHAPE_PROPERTIES = ["xfrm", "custGeom", "prstGeom", "noFill", "solidFill", "gradFill", "blipFill", "pattFill",
                    "grpFill", "ln", "effectLst", "effectDag", "scene3d", "sp3d", "extLst"]


def check_shape_properties(xml):
    for sp_pr in ET.fromstring(xml).iter(f"{XDR}spPr"):
        places = [SHAPE_PROPERTIES.index(c.tag.split("}")[-1]) for c in sp_pr]
        assert places == sorted(places), [c.tag for c in sp_pr]
        assert sum(1 for c in sp_pr if c.tag.split("}")[-1].endswith("Fill")) <= 1


def test_shape_edits_read_back(book, tmp_path):
    from openpyxl.drawing.spreadsheet_drawing import SpreadsheetDrawing

    vm, src = book()
    vm.set_drawing_shape_description(DRAWING, 1, "a<b")
    vm.set_drawing_shape_title(DRAWING, 1, 'say "hi"')
    vm.set_drawing_shape_hidden(DRAWING, 3, True)
    vm.set_drawing_shape_text(DRAWING, 1, "A & B")
    vm.set_drawing_shape_text_run(DRAWING, 1, 1, "Earth")
    vm.set_drawing_shape_rotation(DRAWING, 1, 90)
    vm.set_drawing_shape_flip(DRAWING, 1, True, None)
    vm.set_drawing_shape_flip(DRAWING, 1, None, True)  # replaces the pair: flipH is not written
    vm.set_drawing_shape_fill(DRAWING, 1, "#ff8000")
    vm.set_drawing_shape_line_color(DRAWING, 1, "80ff8000")
    vm.set_drawing_shape_line_width(DRAWING, 1, 0.75)
    vm.set_drawing_shape_line_dash(DRAWING, 1, "DASHDOT")
    vm.set_drawing_shape_geometry(DRAWING, 1, "WedgeRoundRectCallout")
    vm.set_drawing_shape_fill(DRAWING, 2, "00B050")  # C has no fill of its own: one is added
    vm.set_drawing_shape_geometry(DRAWING, 3, "ellipse")
    parts = save(vm, tmp_path)
    xml = parts[DRAWING]
    expat.ParserCreate().Parse(xml, True)
    check_shape_properties(xml)

    b = cnv_pr(xml, "B")
    assert (b.get("descr"), b.get("title"), b.get("hidden")) == ("a<b", 'say "hi"', None)
    assert cnv_pr(xml, "D").get("hidden") == "1"
    root = ET.fromstring(xml)
    box = root.findall(f"{XDR}twoCellAnchor")[0].find(f"{XDR}sp")
    assert [t.text for t in box.iter(f"{A}t")] == ["A & B", "Earth"]
    sp_pr = box.find(f"{XDR}spPr")
    assert sp_pr.find(f"{A}xfrm").attrib == {"rot": "5400000", "flipV": "1"}
    assert sp_pr.find(f"{A}prstGeom").get("prst") == "wedgeRoundRectCallout"
    assert sp_pr.find(f"{A}noFill") is None
    assert sp_pr.find(f"{A}solidFill/{A}srgbClr").get("val") == "ff8000"
    ln = sp_pr.find(f"{A}ln")
    assert (ln.get("w"), ln.find(f"{A}solidFill/{A}srgbClr").get("val"), ln.find(f"{A}prstDash").get("val")) == \
        ("9525", "FF8000", "dashDot")
    shape_c = root.find(f"{XDR}absoluteAnchor/{XDR}sp")
    assert shape_c.find(f"{XDR}spPr/{A}solidFill/{A}srgbClr").get("val") == "00B050"
    assert shape_c.find(f"{XDR}style/{A}fillRef/{A}schemeClr").get("val") == "accent1"
    assert root.findall(f"{XDR}twoCellAnchor")[1].find(f".//{A}prstGeom").get("prst") == "ellipse"

    # Everything outside the edited anchors is byte for byte the source's.
    before = entries(src)[DRAWING].decode()
    after = xml.decode()
    assert after.startswith(before[:before.index("<xdr:twoCellAnchor")])
    assert after.endswith("</xdr:wsDr>")

    # openpyxl still reads the chart and the picture.
    out = tmp_path / "out.xlsx"
    assert len(openpyxl.load_workbook(out)["Data"]._charts) == 1
    drawing = SpreadsheetDrawing.from_tree(ET.fromstring(xml))
    assert [r.embed for r in drawing._blip_rels] == ["rId2"] and len(drawing._chart_rels) == 1


@pytest.mark.parametrize("edit, message", [
    # The chart frame has no DrawingML transform, preset geometry or shape properties.
    (lambda vm: vm.set_drawing_shape_rotation(DRAWING, 0, 90), f"{DRAWING}: anchor 0: drawing shape is missing <a:xfrm>"),
    (lambda vm: vm.set_drawing_shape_fill(DRAWING, 0, "000000"),
     f"{DRAWING}: anchor 0: drawing shape is missing <xdr:spPr>"),
    # C's line comes from its style only.
    (lambda vm: vm.set_drawing_shape_line_width(DRAWING, 2, 1), f"{DRAWING}: anchor 2: drawing shape is missing <a:ln>"),
    (lambda vm: vm.set_drawing_shape_text_run(DRAWING, 1, 2, "x"),
     f"{DRAWING}: anchor 1: drawing shape text run index 2 is out of range"),
    (lambda vm: vm.set_drawing_shape_title(DRAWING, 4, "x"), f"{DRAWING}: anchor 4: drawing anchor index 4 is out of range"),
    (lambda vm: vm.set_drawing_shape_geometry(DRAWING, 0, "rect"),
     f"{DRAWING}: anchor 0: drawing shape is missing <a:prstGeom>"),
    (lambda vm: vm.set_drawing_shape_name("xl/drawings/drawing9.xml", 0, "x"),
     "drawing shape edit rejected: source workbook has no xl/drawings/drawing9.xml"),
])
def test_an_edit_a_drawing_cannot_take_is_refused_at_the_call(book, tmp_path, edit, message):
    vm, _ = book()
    vm.set_drawing_shape_name(DRAWING, 1, "Kept")
    with pytest.raises(ValueError) as e:
        edit(vm)
    assert str(e.value) == message
    # Nothing was queued: the edits before it save, and so does every later save.
    for _ in range(2):
        assert b'name="Kept"' in save(vm, tmp_path)[DRAWING]


def test_a_gt_inside_an_attribute_value_survives(book, tmp_path):
    vm, _ = book(DRAWING_XML.replace('name="B" descr="old &amp; gone"', 'name="B" descr="x > y" title=\'t\''))
    vm.set_drawing_shape_description(DRAWING, 1, "new")
    vm.set_drawing_shape_hidden(DRAWING, 1, False)
    xml = save(vm, tmp_path)[DRAWING]
    expat.ParserCreate().Parse(xml, True)
    assert b'name="B" descr="new" title=\'t\' hidden="0"/>' in xml


def test_default_namespace_drawing_from_openpyxl(book, tmp_path):
    vm, _ = book(None)
    vm.set_drawing_shape_name(DRAWING, 0, "Sales")
    vm.set_drawing_shape_description(DRAWING, 0, "Squares")
    xml = save(vm, tmp_path)[DRAWING]
    expat.ParserCreate().Parse(xml, True)
    assert b'<cNvPr id="1" name="Sales" descr="Squares" />' in xml
    assert len(openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]._charts) == 1


def xlsxwriter_book(path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    ws.write_column(0, 0, [1, 2, 3])
    ws.insert_textbox("B2", "Hello", {"fill": {"color": "#FF0000"},
                                      "line": {"color": "#00FF00", "width": 2, "dash_type": "dash"}})
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$A$1:$A$3"})
    ws.insert_chart("H2", chart)
    wb.close()


def test_a_patched_xlsxwriter_drawing_opens_in_libreoffice(tmp_path):
    import office

    src = tmp_path / "xw.xlsx"
    xlsxwriter_book(str(src))
    vm = load_workbook(str(src))
    # XlsxWriter writes the chart's anchor first, then the text box's.
    vm.set_drawing_anchor(DRAWING, 1, 3, 2, 9, 6)
    vm.set_drawing_shape_text(DRAWING, 1, "Checked")
    vm.set_drawing_shape_fill(DRAWING, 1, "0000FF")
    vm.set_drawing_shape_line_width(DRAWING, 1, 3)
    vm.set_drawing_shape_rotation(DRAWING, 1, 45)
    vm.set_drawing_shape_name(DRAWING, 0, "Trend")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    xml = entries(out)[DRAWING]
    expat.ParserCreate().Parse(xml, True)
    check_shape_properties(xml)
    converted = office.convert(out, "xlsx", tmp_path / "lo")
    drawings = [b for n, b in entries(converted).items() if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n)]
    assert any(b"Checked" in d for d in drawings)
