"""Drawing edits at save: a drawing of N shapes in two-cell anchors (written
by the benchmark into an openpyxl workbook) gets an anchor edit and a name
edit on every shape, and the workbook is saved. Reported: the save time for
500 and for 5,000 shapes and their ratio (aim: 10x the anchors costs at most
15x the time). No peer edits drawings in place, so there is no ratio to one."""
import os
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import openpyxl  # noqa: E402
import verdamo  # noqa: E402
from timing import best_of  # noqa: E402

DRAWING = "xl/drawings/drawing1.xml"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def shape(i):
    m = lambda name, c, r: (f"<xdr:{name}><xdr:col>{c}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{r}</xdr:row>"
                            f"<xdr:rowOff>0</xdr:rowOff></xdr:{name}>")
    return (f'<xdr:twoCellAnchor>{m("from", 1, i)}{m("to", 3, i + 2)}<xdr:sp macro="" textlink=""><xdr:nvSpPr>'
            f'<xdr:cNvPr id="{i + 2}" name="Shape {i}"/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr><a:xfrm>'
            f'<a:off x="0" y="0"/><a:ext cx="100" cy="100"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>'
            f'<a:solidFill><a:srgbClr val="4472C4"/></a:solidFill><a:ln w="12700"><a:solidFill>'
            f'<a:srgbClr val="000000"/></a:solidFill></a:ln></xdr:spPr><xdr:txBody><a:bodyPr/><a:p><a:r>'
            f'<a:t>Text {i}</a:t></a:r></a:p></xdr:txBody></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>')


def workbook(path, shapes):
    """An openpyxl workbook whose one sheet holds a drawing of `shapes` shapes."""
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        files = {n: z.read(n) for n in z.namelist()}
    sheet = files["xl/worksheets/sheet1.xml"].decode()
    if "xmlns:r=" not in sheet:
        sheet = sheet.replace("<worksheet ", f'<worksheet xmlns:r="{REL}" ', 1)
    files["xl/worksheets/sheet1.xml"] = sheet.replace("</worksheet>", '<drawing r:id="rId9"/></worksheet>').encode()
    files["xl/worksheets/_rels/sheet1.xml.rels"] = (
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId9" Type="{REL}/drawing" Target="../drawings/drawing1.xml"/></Relationships>').encode()
    files[DRAWING] = (
        '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
        + "".join(shape(i) for i in range(shapes)) + "</xdr:wsDr>").encode()
    ct = files["[Content_Types].xml"].decode()
    files["[Content_Types].xml"] = ct.replace("</Types>", '<Override PartName="/xl/drawings/drawing1.xml" '
                                              'ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>'
                                              "</Types>").encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, b in files.items():
            z.writestr(n, b)


def edited_save(tmp, shapes):
    src, out = os.path.join(tmp, f"in{shapes}.xlsx"), os.path.join(tmp, f"out{shapes}.xlsx")
    workbook(src, shapes)
    vm = verdamo.load_workbook(src)
    for i in range(shapes):
        vm.set_drawing_anchor(DRAWING, i, i + 2, 2, i + 4, 5)
        vm.set_drawing_shape_name(DRAWING, i, f"Edited {i}")
    seconds = best_of(lambda: vm.save_workbook(out))
    with zipfile.ZipFile(out) as z:
        assert z.read(DRAWING).count(b'name="Edited ') == shapes
    return seconds


def main():
    with tempfile.TemporaryDirectory() as tmp:
        small, large = edited_save(tmp, 500), edited_save(tmp, 5000)
    print(f"{'drawing edits, 500 shapes, save':<44} verdamo {small * 1e3:9.1f} ms")
    print(f"{'drawing edits, 5,000 shapes, save':<44} verdamo {large * 1e3:9.1f} ms   "
          f"x{large / small:.1f} for 10x the shapes (aim: at most 15x)")


if __name__ == "__main__":
    main()
