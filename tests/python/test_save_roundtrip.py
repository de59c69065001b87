"""A loaded .xlsx or .xlsm saved again: the parts the model does not own stay
byte-identical, relationships and content types stay valid, and openpyxl reads
back what it wrote."""
import re
import struct
import zipfile
import posixpath

import pytest

import verdamo

openpyxl = pytest.importorskip("openpyxl")

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
OWNED = re.compile(r"^(\[Content_Types\]\.xml|_rels/\.rels|xl/workbook\.xml|xl/_rels/workbook\.xml\.rels|"
                   r"xl/sharedStrings\.xml|xl/worksheets/[^/]+\.xml)$")
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 64


def openpyxl_book(path):
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.worksheet.table import Table

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["head", "num", "sum"])
    for r in range(2, 40):
        ws.append([f"t{r}", r * 1.5, f"=B{r}*2"])
    ws.merge_cells("E1:F2")
    ws.row_dimensions[3].hidden = True
    ws.row_dimensions[4].height = 30
    ws.column_dimensions["B"].width = 22
    dv = DataValidation(type="list", formula1='"a,b"')
    dv.add("G1:G9")
    ws.add_data_validation(dv)
    ws.auto_filter.ref = "A1:C39"
    ws.protection.sheet = True
    ws.print_options.gridLines = True
    ws.oddHeader.center.text = "Top"
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "secret"
    hidden.sheet_state = "hidden"
    very = wb.create_sheet("Very")
    very["A1"] = 1
    very.sheet_state = "veryHidden"
    t = wb.create_sheet("T")
    t.append(["k", "v"])
    t.append([1, 2])
    t.add_table(Table(displayName="Tab", ref="A1:B2"))
    wb.defined_names["Nm"] = DefinedName("Nm", attr_text="Data!$A$1")
    wb.save(path)


def add_parts(path, out, macro=False):
    """Parts openpyxl does not write: a pivot cache with records, customXml,
    printer settings, a picture drawing, custom properties, a macro project."""
    src = zipfile.ZipFile(path)
    files = {n: src.read(n) for n in src.namelist()}
    ct = files["[Content_Types].xml"].decode()
    wb = files["xl/workbook.xml"].decode()
    wrels = files["xl/_rels/workbook.xml.rels"].decode()
    prels = files["_rels/.rels"].decode()

    def rel(rid, typ, target, ns=REL):
        return f'<Relationship Id="{rid}" Type="{ns}{typ}" Target="{target}"/>'

    wrels = wrels.replace("</Relationships>", rel("rId90", "pivotCacheDefinition",
                                                  "pivotCache/pivotCacheDefinition1.xml") + "</Relationships>")
    wb = wb.replace("</workbook>", '<pivotCaches><pivotCache cacheId="5" r:id="rId90"/></pivotCaches></workbook>')
    files["xl/pivotCache/pivotCacheDefinition1.xml"] = (
        b'<pivotCacheDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        b'xmlns:r="' + REL[:-1].encode() + b'" r:id="rId1" recordCount="0"><cacheSource type="worksheet">'
        b'<worksheetSource ref="A1:C39" sheet="Data"/></cacheSource><cacheFields count="0"/></pivotCacheDefinition>')
    files["xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.'
        'openxmlformats.org/package/2006/relationships">' + rel("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml")
        + "</Relationships>").encode()
    files["xl/pivotCache/pivotCacheRecords1.xml"] = (
        b'<pivotCacheRecords xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="0"/>')
    files["customXml/item1.xml"] = b"<root>custom</root>"
    files["customXml/itemProps1.xml"] = b'<ds:datastoreItem xmlns:ds="x" ds:itemID="{1}"/>'
    files["customXml/_rels/item1.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.'
        'openxmlformats.org/package/2006/relationships">' + rel("rId1", "customXmlProps", "itemProps1.xml")
        + "</Relationships>").encode()
    wrels = wrels.replace("</Relationships>", rel("rId91", "customXml", "../customXml/item1.xml") + "</Relationships>")
    files["docProps/custom.xml"] = (
        b'<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
        b'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
        b'<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="a"><vt:lpwstr>1</vt:lpwstr>'
        b'</property></Properties>')
    prels = prels.replace("</Relationships>", rel("rId9", "custom-properties", "docProps/custom.xml")
                          + "</Relationships>")
    # Sheet T (openpyxl names it sheet4) gets a picture drawing and printer settings.
    srels_name = "xl/worksheets/_rels/sheet4.xml.rels"
    srels = files[srels_name].decode()
    srels = srels.replace("</Relationships>", rel("rId50", "drawing", "/xl/drawings/drawing1.xml")
                          + rel("rId51", "printerSettings", "../printerSettings/printerSettings1.bin")
                          + "</Relationships>")
    files[srels_name] = srels.encode()
    sheet = files["xl/worksheets/sheet4.xml"].decode()
    sheet = re.sub(r"(<tableParts)", '<pageSetup orientation="landscape" r:id="rId51"/><drawing r:id="rId50"/>\\1',
                   sheet)
    if 'xmlns:r=' not in sheet.split(">", 2)[1]:
        sheet = sheet.replace("<worksheet ", f'<worksheet xmlns:r="{REL[:-1]}" ', 1)
    files["xl/worksheets/sheet4.xml"] = sheet.encode()
    files["xl/drawings/drawing1.xml"] = (
        b'<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
        b'xmlns:r="' + REL[:-1].encode() + b'"/>')
    files["xl/drawings/_rels/drawing1.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.'
        'openxmlformats.org/package/2006/relationships">' + rel("rId1", "image", "../media/image1.png")
        + "</Relationships>").encode()
    files["xl/media/image1.png"] = PNG
    files["xl/printerSettings/printerSettings1.bin"] = bytes(range(256))
    ct = ct.replace("</Types>",
                    '<Default Extension="png" ContentType="image/png"/>'
                    '<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.'
                    'spreadsheetml.printerSettings"/>'
                    '<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" ContentType="application/'
                    'vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml"/>'
                    '<Override PartName="/docProps/custom.xml" ContentType="application/'
                    'vnd.openxmlformats-officedocument.custom-properties+xml"/></Types>')
    if macro:
        files["xl/vbaProject.bin"] = b"\xd0\xcf\x11\xe0" + bytes(100)
        wrels = wrels.replace("</Relationships>", rel("rId92", "vbaProject", "vbaProject.bin",
                                                      "http://schemas.microsoft.com/office/2006/relationships/")
                              + "</Relationships>")
        ct = ct.replace("</Types>", '<Override PartName="/xl/vbaProject.bin" '
                        'ContentType="application/vnd.ms-office.vbaProject"/></Types>')
        ct = ct.replace("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                        "application/vnd.ms-excel.sheet.macroEnabled.main+xml")
    files["[Content_Types].xml"] = ct.encode()
    files["xl/workbook.xml"] = wb.encode()
    files["xl/_rels/workbook.xml.rels"] = wrels.encode()
    files["_rels/.rels"] = prels.encode()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)


def raw_entries(path):
    """name -> (method, crc, compressed bytes)."""
    out = {}
    with open(path, "rb") as f, zipfile.ZipFile(path) as z:
        for info in z.infolist():
            f.seek(info.header_offset)
            head = f.read(30)
            name_len, extra_len = struct.unpack("<HH", head[26:30])
            f.seek(info.header_offset + 30 + name_len + extra_len)
            out[info.filename] = (info.compress_type, info.CRC, f.read(info.compress_size))
    return out


def check_relationships(path):
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    ct = z.read("[Content_Types].xml").decode()
    for name in names:
        if not name.endswith(".rels"):
            continue
        text = z.read(name).decode()
        base = posixpath.dirname(posixpath.dirname(name))
        for rel in re.finditer(r"<Relationship [^>]*>", text):
            tag = rel.group(0)
            if 'TargetMode="External"' in tag:
                continue
            target = re.search(r'Target="([^"]*)"', tag).group(1)
            part = target.lstrip("/") if target.startswith("/") else posixpath.normpath(posixpath.join(base, target))
            assert part in names, (name, target)
    for name in names:
        ext = name.rsplit(".", 1)[-1]
        if ext not in ("xml", "rels"):
            assert f'PartName="/{name}"' in ct or f'Extension="{ext}"' in ct, name


def readback(path):
    wb = openpyxl.load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        out[ws.title] = {
            "state": ws.sheet_state,
            "values": [[c.value for c in row] for row in ws.iter_rows()],
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "hidden": sorted(r for r, d in ws.row_dimensions.items() if d.hidden),
            "heights": sorted((r, d.height) for r, d in ws.row_dimensions.items() if d.height),
            "widths": sorted((k, d.width) for k, d in ws.column_dimensions.items() if d.customWidth),
            "validations": [(str(v.sqref), v.formula1) for v in ws.data_validations.dataValidation],
            "filter": ws.auto_filter.ref,
            "tables": sorted(ws.tables.keys()),
            "protected": ws.protection.sheet,
            "grid": ws.print_options.gridLines,
            "header": ws.oddHeader.center.text,
        }
    out["names"] = sorted((n, d.attr_text) for n, d in wb.defined_names.items())
    return out


def rows_read_only(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    return {ws.title: sum(1 for _ in ws.iter_rows()) for ws in wb.worksheets}


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    d = tmp_path_factory.mktemp("src")
    openpyxl_book(d / "plain.xlsx")
    add_parts(d / "plain.xlsx", d / "rich.xlsx")
    add_parts(d / "plain.xlsx", d / "rich.xlsm", macro=True)
    return d


@pytest.mark.parametrize("source,target", [
    ("plain.xlsx", "out.xlsx"),
    ("rich.xlsx", "out.xlsx"),
    ("rich.xlsm", "out.xlsm"),
    ("rich.xlsm", "out.xlsx"),
])
def test_round_trip_keeps_what_the_model_does_not_own(sources, tmp_path, source, target):
    src = sources / source
    vm = verdamo.load_workbook(str(src))
    vm.set_cell(60, 10, 42)
    out = tmp_path / target
    vm.save_workbook(str(out))

    before, after = raw_entries(src), raw_entries(out)
    for name, raw in before.items():
        if OWNED.match(name):
            continue
        if target.endswith(".xlsx") and name.startswith("xl/vbaProject"):
            assert name not in after
            continue
        assert after.get(name) == raw, name
    check_relationships(out)
    ct = zipfile.ZipFile(out).read("[Content_Types].xml").decode()
    assert ("macroEnabled.main+xml" in ct) == target.endswith(".xlsm")

    expected = readback(src)
    expected["Data"]["values"] = [row + [None] * (10 - len(row)) for row in expected["Data"]["values"]]
    expected["Data"]["values"] += [[None] * 10 for _ in range(60 - len(expected["Data"]["values"]))]
    expected["Data"]["values"][59][9] = 42
    assert readback(out) == expected
    counts = rows_read_only(src)
    counts["Data"] = 60
    assert rows_read_only(out) == counts


def test_saves_repeat_and_saving_over_the_source_changes_nothing(sources, tmp_path):
    src = tmp_path / "book.xlsx"
    src.write_bytes((sources / "rich.xlsx").read_bytes())
    vm = verdamo.load_workbook(str(src))
    vm.set_cell(2, 2, 9)
    vm.save_workbook(str(tmp_path / "a.xlsx"))
    vm.save_workbook(str(tmp_path / "b.xlsx"))
    assert (tmp_path / "a.xlsx").read_bytes() == (tmp_path / "b.xlsx").read_bytes()
    vm.save_workbook(str(src))
    vm.save_workbook(str(src))
    assert src.read_bytes() == (tmp_path / "a.xlsx").read_bytes()
    names = zipfile.ZipFile(src).namelist()
    assert names[:4] == ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"]


def test_pivot_caches_refuse_a_row_insert(sources, tmp_path):
    vm = verdamo.load_workbook(str(sources / "rich.xlsx"))
    vm.insert_rows(5, 1)
    with pytest.raises(OSError, match="^OOXML structural edit rejected"):
        vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert list(tmp_path.iterdir()) == []


def test_model_edits_of_tables_filters_and_validations(sources, tmp_path):
    src = sources / "rich.xlsx"
    vm = verdamo.load_workbook(str(src))
    vm.edit_table("Tab", sheet="T", display_name="Renamed")
    vm.set_range("D1:D2", [["new"], [1]], sheet="T")
    vm.create_table("D1:D2", sheet="T", name="Fresh")
    vm.add_data_validation("H1:H3", "whole", operator="between", formula1="1", formula2="9")
    vm.set_equality_filter(0, ["t5"])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    check_relationships(out)

    before, after = raw_entries(src), raw_entries(out)
    assert after["xl/tables/table1.xml"] != before["xl/tables/table1.xml"]
    assert after["xl/media/image1.png"] == before["xl/media/image1.png"]
    wb = openpyxl.load_workbook(out)
    assert sorted(t.displayName for t in wb["T"].tables.values()) == ["Fresh", "Renamed"]
    assert wb["T"].tables["Fresh"].ref == "D1:D2"
    validations = [(str(v.sqref), v.type) for v in wb["Data"].data_validations.dataValidation]
    assert validations == [("G1:G9", "list"), ("H1:H3", "whole")]
    assert wb["Data"].auto_filter.filterColumn[0].filters.filter == ["t5"]


def test_charts_are_carried_and_follow_a_sheet_rename(tmp_path):
    from openpyxl.chart import BarChart, Reference

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(1, 6):
        ws.append([i, i * i])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5))
    ws.add_chart(chart, "D2")
    src = tmp_path / "chart.xlsx"
    wb.save(src)

    vm = verdamo.load_workbook(str(src))
    vm.set_cell(9, 9, 1)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    before, after = raw_entries(src), raw_entries(out)
    for name in ("xl/charts/chart1.xml", "xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels"):
        assert after[name] == before[name]
    assert len(openpyxl.load_workbook(out)["Data"]._charts) == 1

    vm.rename_sheet("Data", "Facts")
    renamed = tmp_path / "renamed.xlsx"
    vm.save_workbook(str(renamed))
    with zipfile.ZipFile(renamed) as z:
        chart = z.read("xl/charts/chart1.xml").decode()
    assert "<f>Facts!$B$1:$B$5</f>" in chart and "Data'!" not in chart
    assert len(openpyxl.load_workbook(renamed)["Facts"]._charts) == 1


def test_a_column_styled_inside_a_sized_run_splits_the_run(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 1
    ws.column_dimensions["B"].width = 20
    ws.column_dimensions["B"].min, ws.column_dimensions["B"].max = 2, 6
    src = tmp_path / "src.xlsx"
    wb.save(src)

    vm = verdamo.load_workbook(str(src))
    vm.set_column_style(4, font={"bold": True})
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    with zipfile.ZipFile(out) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    spans = [(int(a), int(b)) for a, b in re.findall(r'<col min="(\d+)" max="(\d+)"', xml)]
    assert spans == [(2, 3), (4, 4), (5, 6)]
    assert all(a <= b < c for (a, b), (c, _) in zip(spans, spans[1:]))
    dims = openpyxl.load_workbook(out).active.column_dimensions
    assert {(d.min, d.max, d.width) for d in dims.values() if d.customWidth} == {(2, 3, 20), (4, 4, 20), (5, 6, 20)}
    assert dims["D"].font.b and not dims["B"].font.b
