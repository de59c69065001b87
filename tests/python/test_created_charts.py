"""Charts created in existing drawings of a loaded package: the setters, the
parts a save writes, their numbering across saves, and what other readers see."""
import inspect
import re
import zipfile
from xml.parsers import expat

import pytest

import office
import verdamo

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.chart import BarChart, Reference  # noqa: E402

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
D1, D2 = "xl/drawings/drawing1.xml", "xl/drawings/drawing2.xml"
R1 = "xl/drawings/_rels/drawing1.xml.rels"


def base_book(path):
    """Data and Other, each with an openpyxl bar chart (drawing1, drawing2)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.append([f"c{r}", r, r * 2])
    other = wb.create_sheet("Other")
    other.append(["x", 1])
    for sheet in (ws, other):
        chart = BarChart()
        chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5))
        sheet.add_chart(chart, "E2")
    wb.save(path)


def rewrite(path, out, change):
    with zipfile.ZipFile(path) as z:
        files = {n: z.read(n) for n in z.namelist()}
    change(files)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out


def add_rel(files, name, rel):
    files[name] = files[name].replace(b"</Relationships>", rel.encode() + b"</Relationships>")


@pytest.fixture
def book(tmp_path):
    """drawing1's relationship part holds rId1 (its chart) and rId2 (an image)."""
    base = tmp_path / "base.xlsx"
    base_book(base)

    def change(files):
        add_rel(files, R1, f'<Relationship Id="rId2" Type="{REL}image" Target="../media/image1.png"/>')
        files["xl/media/image1.png"] = b"\x89PNG\r\n\x1a\n" + bytes(32)
        files["[Content_Types].xml"] = files["[Content_Types].xml"].replace(
            b"</Types>", b'<Default Extension="png" ContentType="image/png"/></Types>')
    return rewrite(base, tmp_path / "book.xlsx", change)


def entries(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def test_setters_check_their_arguments(book):
    vm = verdamo.load_workbook(str(book))
    bare = verdamo.Vm()
    cases = [
        (lambda: bare.add_chart("nope", "line", "Data!A1", "Data!B1"), "chart creation requires a loaded XLSX/XLSM workbook"),
        (lambda: bare.add_chart_series("xl/charts/chart-new-1.xml", "Data!A1", "Data!B1", None),
         "created chart does not exist: xl/charts/chart-new-1.xml"),
        (lambda: vm.add_chart("xl/media/x.xml", "line", "Data!A1", "Data!B1"), "drawing_part must be an xl/drawings/*.xml path"),
        (lambda: vm.add_chart(D1, "column", "Data!A1", "Data!B1"), "chart_type must be line, bar, area, or pie"),
        (lambda: vm.add_chart(D1, "line", "", "Data!B1"), "chart categories formula must be 1..=16384 bytes"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B\n1"), "chart values formula contains a control character"),
        # References parse and name sheets of the workbook.
        (lambda: vm.add_chart(D1, "line", "garbage", "Nope!$B$2:$B$13"),
         f"{D1}: new chart: series 0: chart categories formula must be a reference to cells of a sheet: garbage"),
        (lambda: vm.add_chart(D1, "line", "Data!$A$2:$A$13", "Nope!$B$2:$B$13"),
         f"{D1}: new chart: series 0: chart values formula names a sheet the workbook does not have (Nope): "
         "Nope!$B$2:$B$13"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=0),
         "chart anchor must be positive and ordered: from_row and from_col count from 1, got 0 and 1"),
        # A corner given out of order names the bound to set.
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=5, to_row=4),
         "chart anchor must be positive and ordered: to_row 4 is above from_row 5; set to_row to 5 or more, or "
         "leave it out for a chart 15 rows high"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_col=9, to_col=2),
         "chart anchor must be positive and ordered: to_col 2 is left of from_col 9; set to_col to 9 or more, or "
         "leave it out for a chart 8 columns wide"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=-1),
         "chart anchor must be positive and ordered: from_row and from_col count from 1, got 0 and 1"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", to_col=2**64), "chart anchor span is too large"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=2**40, to_row=2**40),
         "chart anchor must lie within the sheet (rows 1..=1048575, columns 1..=16383)"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", to_row=1002), "chart anchor span is too large"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=1_048_000, to_row=1_048_576),
         "chart anchor must lie within the sheet (rows 1..=1048575, columns 1..=16383)"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_col=16_000, to_col=16_384),
         "chart anchor must lie within the sheet (rows 1..=1048575, columns 1..=16383)"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", title=""),
         "chart title must be 1..=16384 bytes without control characters"),
        (lambda: vm.add_chart(D1, "line", "Data!A1", "Data!B1", title="a\tb"),
         "chart title must be 1..=16384 bytes without control characters"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            call()
    with pytest.raises(TypeError):
        vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=None)
    assert vm.add_chart(D1, "Bar", "Data!A1", "Data!B1", to_row=1) == "xl/charts/chart-new-1.xml"
    assert vm.add_chart(D1, "pie", "Data!A1", "Data!B1", to_row=1001) == "xl/charts/chart-new-2.xml"
    assert vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=1_048_000, to_row=1_048_575) == "xl/charts/chart-new-3.xml"
    series = [
        ("xl/charts/chart-new-4.xml", "created chart does not exist: xl/charts/chart-new-4.xml"),
        ("xl/charts/chart-new-0.xml", "chart_part creation index must be positive"),
        ("xl/charts/chart-new-.xml", "chart_part creation index must be positive"),
        ("xl/charts/chart1.xml", "chart_part must be an xl/charts/chart-new-N.xml path"),
    ]
    for part, message in series:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            vm.add_chart_series(part, "Data!A1", "Data!B1", None)
    for i in range(64):
        vm.add_chart_series("xl/charts/chart-new-01.xml", "Data!A1", "Data!B1", f"s{i}" if i % 2 else None)
    with pytest.raises(ValueError, match="^created chart supports at most 65 series$"):
        vm.add_chart_series("xl/charts/chart-new-1.xml", "Data!A1", "Data!B1", None)
    with pytest.raises(ValueError, match="^created chart series title is invalid$"):
        vm.add_chart_series("xl/charts/chart-new-2.xml", "Data!A1", "Data!B1", "")
    assert str(inspect.signature(verdamo.Vm.add_chart)) == (
        "(self, /, drawing_part, chart_type, categories, values, title=None, from_row=1, from_col=1, to_row=None, "
        "to_col=None)")
    assert str(inspect.signature(verdamo.Vm.add_chart_series)) == "(self, /, chart_part, categories, values, title)"


def test_a_corner_left_out_follows_the_first_cell(book, tmp_path):
    # A chart placed lower down keeps the default size, 15 rows by 8 columns.
    vm = verdamo.load_workbook(str(book))
    vm.add_chart(D1, "line", "Data!$A$1:$A$5", "Data!$B$1:$B$5", from_row=20, from_col=3)
    vm.add_chart(D1, "bar", "Data!$A$1:$A$5", "Data!$B$1:$B$5", from_row=40, to_col=2)
    vm.add_chart(D1, "pie", "Data!$A$1:$A$5", "Data!$B$1:$B$5", to_row=None, to_col=None)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    drawing = re.sub(r"<(/?)\w+:", r"<\1", entries(out)[D1].decode())
    corners = re.findall(r"<from><col>(\d+)</col><colOff>\d+</colOff><row>(\d+)</row><rowOff>\d+</rowOff></from>"
                         r"<to><col>(\d+)</col><colOff>\d+</colOff><row>(\d+)</row>", drawing)
    # 0-based in the file: (from col, from row, to col, to row), the to cell the one after the last covered.
    assert [tuple(map(int, c)) for c in corners[-3:]] == [(2, 19, 10, 34), (0, 39, 2, 54), (0, 0, 8, 15)]


def test_saved_parts_ids_and_readers(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    first = vm.add_chart(D1, "line", "Data!$A$1:$A$5", "Data!$B$1:$B$5", title="Sales & more")
    other = vm.add_chart(D2, "pie", "Data!$A$1:$A$5", "Data!$C$1:$C$5", from_row=3, from_col=2, to_row=9, to_col=6)
    second = vm.add_chart(D1, "bar", "Data!$A$1:$A$5", "Data!$C$1:$C$5")
    vm.add_chart_series(second, "Data!$A$1:$A$5", "Data!$B$1:$B$5", "Second")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    after, before = entries(out), entries(book)

    rels = after[R1].decode()
    assert re.findall(r'Id="(rId\d+)"[^>]*Target="\.\./charts/chart-new-(\d)\.xml"', rels) == [("rId3", "1"),
                                                                                              ("rId4", "3")]
    assert rels.endswith('Target="../charts/chart-new-3.xml"/></Relationships>')
    drawing = after[D1].decode()
    assert re.findall(r'<cNvPr id="(\d+)" name="verdamo chart ([^"]+)"', drawing) == [
        ("10000", first), ("10002", second)]
    assert re.findall(r'<c:chart [^>]*r:id="(rId\d+)"/>', drawing) == ["rId3", "rId4"]
    assert 'r:id="rId2"/>' in after[D2].decode() and "10001" in after[D2].decode()
    # No style or colour parts in the source: no relationship part of their own.
    assert not any(n.startswith("xl/charts/_rels/chart-new") for n in after)
    ct = after["[Content_Types].xml"].decode()
    for part in (first, other, second):
        assert f'PartName="/{part}" ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"' in ct
    for name in [first, other, second, D1, D2, R1, "[Content_Types].xml"]:
        expat.ParserCreate().Parse(after[name], True)
    assert after["xl/charts/chart1.xml"] == before["xl/charts/chart1.xml"]
    assert b"<drawing " in after["xl/worksheets/sheet1.xml"]  # the sheet still reaches its drawing

    wb = openpyxl.load_workbook(out)
    data_charts = wb["Data"]._charts
    assert sorted(type(c).__name__ for c in data_charts) == ["BarChart", "BarChart", "LineChart"]
    line = next(c for c in data_charts if type(c).__name__ == "LineChart")
    assert line.series[0].val.numRef.f == "Data!$B$1:$B$5"
    assert "".join(r.t for p in line.title.tx.rich.p for r in p.r) == "Sales & more"
    assert [type(c).__name__ for c in wb["Other"]._charts] == ["BarChart", "PieChart"]

    # A second save writes the same parts again.
    again = tmp_path / "again.xlsx"
    vm.save_workbook(str(again))
    assert entries(again) == after

    # The office suite keeps every chart.
    converted = office.convert(out, "xlsx", tmp_path / "lo")
    with zipfile.ZipFile(converted) as z:
        assert len([n for n in z.namelist() if re.match(r"xl/charts/chart\d+\.xml$", n)]) == 5


def test_style_parts_give_a_chart_its_own_relationships(book, tmp_path):
    styled = rewrite(book, tmp_path / "styled.xlsx", lambda f: f.update({
        "xl/charts/style1.xml": b'<cs:chartStyle xmlns:cs="s" id="201"/>',
        "xl/charts/colors1.xml": b'<cs:colorStyle xmlns:cs="s" meth="cycle" id="10"/>'}))
    vm = verdamo.load_workbook(str(styled))
    part = vm.add_chart(D1, "area", "Data!A1:A2", "Data!B1:B2")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    rels = entries(out)["xl/charts/_rels/chart-new-1.xml.rels"].decode()
    assert part == "xl/charts/chart-new-1.xml"
    assert 'Target="style1.xml"' in rels and 'Target="colors1.xml"' in rels and len(rels) == 397


@pytest.mark.parametrize("change, message", [
    (lambda f: f.update({D1: f[D1].replace(b"</wsDr>", b"")}), f"{D1}: drawing part is missing </wsDr>"),
    (lambda f: f.pop(R1), f"chart creation rejected: drawing has no relationship part {R1}"),
    (lambda f: add_rel(f, R1, f'<Relationship Id="rId7" Type="{REL}chart" Target="../charts/chart-new-1.xml"/>'),
     f"{D1}: drawing relationship target already exists: xl/charts/chart-new-1.xml"),
], ids=["no wsDr end", "no relationship part", "target taken"])
def test_a_chart_its_drawing_cannot_take_is_refused_when_made(book, tmp_path, change, message):
    broken = rewrite(book, tmp_path / "broken.xlsx", change)
    vm = verdamo.load_workbook(str(broken))
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        vm.add_chart(D1, "line", "Data!A1", "Data!B1")
    # Nothing was queued: the workbook saves as it was.
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert not [n for n in entries(out) if "chart-new" in n]


def test_created_charts_are_numbered_above_the_package(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    vm.add_chart(D1, "line", "Data!$A$1:$A$5", "Data!$B$1:$B$5")
    once = tmp_path / "once.xlsx"
    vm.save_workbook(str(once))

    vm = verdamo.load_workbook(str(once))
    assert vm.add_chart(D1, "bar", "Data!$A$1:$A$5", "Data!$C$1:$C$5") == "xl/charts/chart-new-2.xml"
    with pytest.raises(ValueError, match=r"^created chart does not exist: xl/charts/chart-new-1\.xml$"):
        vm.add_chart_series("xl/charts/chart-new-1.xml", "Data!A1", "Data!B1", None)
    fork = vm.fork()
    twice = tmp_path / "twice.xlsx"
    fork.save_workbook(str(twice))
    before, after = entries(once), entries(twice)
    assert after["xl/charts/chart-new-1.xml"] == before["xl/charts/chart-new-1.xml"]
    assert '<cNvPr id="10001" name="verdamo chart xl/charts/chart-new-2.xml"/>' in after[D1].decode()
    assert len(openpyxl.load_workbook(twice)["Data"]._charts) == 3

    # A relationship part alone also counts.
    only_rels = rewrite(book, tmp_path / "rels.xlsx", lambda f: f.update(
        {"xl/charts/_rels/chart-new-1.xml.rels": b'<Relationships xmlns="x"/>'}))
    assert verdamo.load_workbook(str(only_rels)).add_chart(D1, "line", "Data!A1", "Data!B1") == "xl/charts/chart-new-2.xml"


def test_anchor_to_marker_is_the_cell_after_the_last(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    vm.add_chart(D1, "line", "Data!A1", "Data!B1", from_row=1_048_000, to_row=1_048_575, from_col=16_000, to_col=16_383)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    to = re.findall(r"<to><col>(\d+)</col><colOff>0</colOff><row>(\d+)</row>",
                    entries(out)[D1].decode())
    assert to[-1] == ("16383", "1048575")
