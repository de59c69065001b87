"""Packages as other applications write them, and hostile ones: formulas in the
extension list after the cells, a chart sheet among the worksheets, paths that
are no regular files, ambiguous entry names, cells past the grid and style
indices past the style table."""
import os
import posixpath
import re
import threading
import warnings
import zipfile

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.worksheet.table import Table
from openpyxl.workbook.defined_name import DefinedName

import office
import verdamo

STRUCTURAL = ("OOXML structural edit rejected: chart/drawing or pivot references cannot yet be rewritten safely; "
              "save without the structural edit or use a workbook without these objects")


def repack(src, dst, edits=None, extra=()):
    """Copies the package `src` to `dst`, passing the entries named in `edits`
    through their function and appending the (name, bytes) pairs of `extra`."""
    edits = edits or {}
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout, \
            warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are the point of some packages
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename in edits:
                data = edits[item.filename](data)
            zout.writestr(item.filename, data)
        for name, data in extra:
            zout.writestr(name, data)
    return dst


def entry(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name)


@pytest.fixture
def data_book(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 1
    ws["B2"] = 12
    lists = wb.create_sheet("Lists")
    for i in range(1, 6):
        lists.cell(i, 1, f"item {i}")
    path = tmp_path / "data.xlsx"
    wb.save(path)
    return path


EXT_LST = (
    b'<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" '
    b'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
    b'<x14:dataValidations count="1" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">'
    b'<x14:dataValidation type="list" allowBlank="1" showInputMessage="1" showErrorMessage="1">'
    b'<x14:formula1><xm:f>Lists!$A$1:$A$5</xm:f></x14:formula1><xm:sqref>B2</xm:sqref>'
    b'</x14:dataValidation></x14:dataValidations></ext></extLst>')


@pytest.mark.filterwarnings("ignore:Data Validation extension is not supported")
def test_extension_list_formulas_belong_to_no_cell(data_book, tmp_path):
    src = repack(data_book, tmp_path / "ext.xlsx",
                 {"xl/worksheets/sheet1.xml": lambda x: x.replace(b"</worksheet>", EXT_LST + b"</worksheet>")})
    vm = verdamo.load_workbook(str(src))
    assert vm.get_sheet("Data") == {(1, 1): 1, (2, 2): 12}
    assert vm.snapshot(include_formulas=True)["formulas"].get("data", {}) == {}
    vm.recalculate()
    assert vm.get_cell(2, 2) == 12
    vm.set_cell(1, 1, 2)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    sheet = entry(out, "xl/worksheets/sheet1.xml")
    assert EXT_LST in sheet
    assert b"<f>" not in sheet
    assert openpyxl.load_workbook(out)["Data"]["B2"].value == 12


@pytest.fixture
def chart_book(tmp_path):
    """Data, the chart sheet Chart1 drawing from Data, and Summary, whose
    scoped name Total sits at tab 2 and which is the active tab."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(1, 6):
        ws.append([i, i * i])
    chart_sheet = wb.create_chartsheet("Chart1")
    summary = wb.create_sheet("Summary")
    summary["A1"] = 55
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5))
    chart_sheet.add_chart(chart)
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Summary!$A$1", localSheetId=2)
    wb.active = 2
    wb.save(tmp_path / "written.xlsx")
    # The writer counts worksheets only for localSheetId; the tab list counts every sheet.
    return repack(tmp_path / "written.xlsx", tmp_path / "chart.xlsx",
                  {"xl/workbook.xml": lambda x: re.sub(rb'localSheetId="\d"', b'localSheetId="2"', x)})


def test_a_chart_sheet_keeps_its_tab(chart_book, tmp_path):
    vm = verdamo.load_workbook(str(chart_book))
    assert vm.snapshot()["sheet_order"] == ["data", "summary"]
    vm.set_sheet("summary")
    vm.set_cell_formula(2, 1, "=Total*2")
    vm.recalculate()
    assert vm.get_cell(2, 1) == 110
    vm.set_sheet("data")
    vm.set_cell(1, 3, 99)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    for name in ("xl/chartsheets/sheet1.xml", "xl/chartsheets/_rels/sheet1.xml.rels", "xl/drawings/drawing1.xml",
                 "xl/charts/chart1.xml"):
        assert entry(out, name) == entry(chart_book, name), name
    workbook = entry(out, "xl/workbook.xml").decode()
    assert re.search(r'<definedName name="Total" localSheetId="2">', workbook)
    assert 'activeTab="2"' in workbook
    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Data", "Chart1", "Summary"]
    assert [c.title for c in wb.chartsheets] == ["Chart1"]
    assert wb["Data"]["C1"].value == 99

    # The office suite opens it with the chart sheet in its place and
    # computes the scoped name on the sheet after it.
    stripped = tmp_path / "stripped.xlsx"
    office.strip_cached_values(out, stripped)
    lo = office.values(stripped, tmp_path / "lo")
    assert list(lo) == ["Data", "Chart1", "Summary"]
    assert lo["Summary"][(2, 1)] == 110
    assert lo["Data"][(1, 3)] == 99
    with zipfile.ZipFile(tmp_path / "lo" / "stripped.xlsx") as z:
        assert any(n.startswith("xl/charts/") for n in z.namelist())


@pytest.mark.parametrize("edit, message", [
    (lambda vm: vm.insert_rows(1, 1, sheet="data"), STRUCTURAL),
    (lambda vm: vm.delete_cols(1, 1, sheet="summary"), STRUCTURAL),
    (lambda vm: vm.move_sheet("summary", 0), STRUCTURAL),
], ids=["insert rows", "delete columns", "move sheet"])
def test_edits_that_would_leave_the_chart_stale_are_refused(chart_book, tmp_path, edit, message):
    vm = verdamo.load_workbook(str(chart_book))
    edit(vm)
    out = tmp_path / "out.xlsx"
    with pytest.raises(OSError, match=f"^{re.escape(message)}$"):
        vm.save_workbook(str(out))
    assert not out.exists()


def test_a_rename_reaches_the_chart_on_a_chart_sheet(chart_book, tmp_path):
    vm = verdamo.load_workbook(str(chart_book))
    vm.rename_sheet("Data", "Facts")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    charts = [n for n in zipfile.ZipFile(out).namelist() if n.startswith("xl/charts/chart")]
    text = b"".join(entry(out, n) for n in charts).decode()
    assert "Facts!" in text and "Data!" not in text


def test_a_chart_sheet_name_stays_taken(chart_book):
    vm = verdamo.load_workbook(str(chart_book))
    with pytest.raises(ValueError, match="^Sheet 'chart1' already exists$"):
        vm.set_sheet("chart1")
    with pytest.raises(ValueError, match="^Sheet 'Chart1' already exists$"):
        vm.rename_sheet("Summary", "Chart1")


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "pipe.xlsx"
    os.mkfifo(path)
    done = threading.Event()

    # Should the load block after all, a writer arriving later ends the wait
    # and the test fails instead of hanging.
    def unblock():
        if not done.wait(10):
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
    thread = threading.Thread(target=unblock)
    thread.start()
    yield path
    done.set()
    thread.join()


def test_paths_that_are_no_regular_files_fail_at_once(fifo, tmp_path):
    device = tmp_path / "zero.xlsx"
    device.symlink_to("/dev/zero")
    folder = tmp_path / "folder.xlsx"
    folder.mkdir()
    for path in (fifo, device):
        with pytest.raises(OSError, match=f"^not a regular file: {re.escape(str(path))}$"):
            verdamo.load_workbook(str(path), timeout_ms=60_000)
    with pytest.raises(IsADirectoryError):
        verdamo.load_workbook(str(folder), timeout_ms=60_000)


WORKBOOK_RELS = "xl/_rels/workbook.xml.rels"
SHEET_RELS = "xl/worksheets/_rels/sheet1.xml.rels"


def _retarget(old, new):
    return lambda x: x.replace(b'Target="' + old + b'"', b'Target="' + new + b'"')


def _rels(kind, target):
    return (b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            b'<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            + kind + b'" Target="' + target + b'"/></Relationships>')


def _without_rel(type_suffix):
    return lambda x: re.sub(rb'<Relationship [^>]*Type="[^"]*' + re.escape(type_suffix) + rb'"[^>]*/>', b"", x)


def _sheet_with(cell_xml):
    return lambda x: re.sub(rb"<sheetData>.*</sheetData>", b"<sheetData>" + cell_xml + b"</sheetData>", x,
                            flags=re.S)


@pytest.mark.parametrize("edits, extra, message", [
    ({}, [("xl/worksheets/sheet1.xml", b"<worksheet/>")], "ZIP package has a duplicate entry: xl/worksheets/sheet1.xml"),
    ({}, [("xl/Worksheets/Sheet1.XML", b"<worksheet/>")], "ZIP package has a duplicate entry: xl/Worksheets/Sheet1.XML"),
    ({}, [("xl\\..\\..\\evil.xml", b"x")], "ZIP entry has an unsafe path: xl\\..\\..\\evil.xml"),
    ({"xl/worksheets/sheet1.xml": _sheet_with(b'<row r="1"><c r="XFE1"><v>1</v></c></row>')}, [],
     "cell XFE1 of sheet 'Data' lies outside the sheet (rows 1..=1048576, columns 1..=16384)"),
    ({"xl/worksheets/sheet1.xml": _sheet_with(b'<row r="1048577"><c r="A1048577"><v>1</v></c></row>')}, [],
     "cell A1048577 of sheet 'Data' lies outside the sheet (rows 1..=1048576, columns 1..=16384)"),
    # Worksheets and shared strings grow with a sheet's cells; other parts keep the ordinary counts.
    ({"xl/styles.xml": lambda x: x.replace(b"</styleSheet>", b"<x/>" * 1_000_000 + b"</styleSheet>")}, [],
     "XML document has too many elements: xl/styles.xml (maximum is 1000000)"),
    # One part in two roles: read as one, it would be saved as both.
    ({WORKBOOK_RELS: _retarget(b"/xl/worksheets/sheet1.xml", b"workbook.xml")}, [],
     f"relationship rId1 (worksheet) of {WORKBOOK_RELS} names xl/workbook.xml, the part it belongs to; "
     "one part cannot have two roles"),
    ({WORKBOOK_RELS: _retarget(b"/xl/worksheets/sheet2.xml", b"/xl/styles.xml")}, [],
     f"relationship rId2 (worksheet) of {WORKBOOK_RELS} names xl/styles.xml, the package's styles part; "
     "one part cannot have two roles"),
    ({WORKBOOK_RELS: _retarget(b"/xl/worksheets/sheet2.xml", b"theme/theme1.xml")}, [],
     f"relationship rId4 (theme) of {WORKBOOK_RELS} names xl/theme/theme1.xml, which relationship rId2 "
     "(worksheet) names already; one part cannot have two roles"),
    ({}, [(SHEET_RELS, _rels(b"drawing", b"sheet1.xml"))],
     f"relationship rId1 (drawing) of {SHEET_RELS} names xl/worksheets/sheet1.xml, the part it belongs to; "
     "one part cannot have two roles"),
    # The package's own parts, named by its relationships or its content types.
    ({WORKBOOK_RELS: _retarget(b"/xl/worksheets/sheet2.xml", b"../docProps/core.xml")}, [],
     f"relationship rId2 (worksheet) of {WORKBOOK_RELS} names docProps/core.xml, the package's core-properties part; "
     "one part cannot have two roles"),
    ({WORKBOOK_RELS: lambda x: _without_rel(b"/theme")(_retarget(b"/xl/worksheets/sheet2.xml", b"theme/theme1.xml")(x))},
     [], f"relationship rId2 (worksheet) of {WORKBOOK_RELS} names xl/theme/theme1.xml, the package's theme part; "
     "one part cannot have two roles"),
    ({WORKBOOK_RELS: _retarget(b"/xl/worksheets/sheet2.xml", b"/xl/calcChain.xml"),
      "[Content_Types].xml": lambda x: x.replace(b"</Types>", b'<Override PartName="/xl/calcChain.xml" ContentType='
                                                 b'"application/vnd.openxmlformats-officedocument.spreadsheetml.'
                                                 b'calcChain+xml"/></Types>')},
     [("xl/calcChain.xml", b'<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>')],
     f"relationship rId2 (worksheet) of {WORKBOOK_RELS} names xl/calcChain.xml, the package's calcChain part; "
     "one part cannot have two roles"),
], ids=["same name twice", "same name in other letter case", "backslash dot-dot", "column past XFD",
        "row past 1048576", "a million elements in the styles", "a sheet that is the workbook",
        "a sheet that is the styles", "a sheet that is the theme", "a sheet that is its own drawing",
        "a sheet that is the document properties", "a sheet that is the theme by its content type",
        "a sheet that is the calculation chain"])
def test_hostile_packages_are_refused(data_book, tmp_path, edits, extra, message):
    src = repack(data_book, tmp_path / "hostile.xlsx", edits, extra)
    with pytest.raises(OSError, match=f"^{re.escape(message)}$"):
        verdamo.load_workbook(str(src))


# The package's own machinery (relationship parts, content types) in every
# spelling of a target: a save writes those parts itself, so none can be a
# worksheet, a drawing or anything else.
def _sheet1_as(target):
    return {WORKBOOK_RELS: _retarget(b"/xl/worksheets/sheet1.xml", target)}


@pytest.mark.parametrize("edits, extra, relationship, named, own", [
    (_sheet1_as(b"_rels/workbook.xml.rels"), [], f"worksheet) of {WORKBOOK_RELS}", WORKBOOK_RELS, "relationships"),
    (_sheet1_as(b"/xl/_rels/workbook.xml.rels"), [], f"worksheet) of {WORKBOOK_RELS}", WORKBOOK_RELS,
     "relationships"),
    (_sheet1_as(b"../_rels/.rels"), [], f"worksheet) of {WORKBOOK_RELS}", "_rels/.rels", "relationships"),
    (_sheet1_as(b"worksheets/../../_RELS/.RELS"), [], f"worksheet) of {WORKBOOK_RELS}", "_RELS/.RELS",
     "relationships"),
    (_sheet1_as(b"../[Content_Types].xml"), [], f"worksheet) of {WORKBOOK_RELS}", "[Content_Types].xml",
     "content types"),
    (_sheet1_as(b"../%5BContent_Types%5D.xml"), [], f"worksheet) of {WORKBOOK_RELS}", "[Content_Types].xml",
     "content types"),
    ({}, [(SHEET_RELS, _rels(b"drawing", b"_rels/sheet1.xml.rels"))], f"drawing) of {SHEET_RELS}", SHEET_RELS,
     "relationships"),
    ({}, [(SHEET_RELS, _rels(b"image", b"/%5bcontent_types%5d.xml"))], f"image) of {SHEET_RELS}",
     "[content_types].xml", "content types"),
], ids=["workbook rels, relative", "workbook rels, absolute", "package rels through ..",
        "package rels in capitals", "content types", "content types percent-encoded", "a sheet's own rels",
        "content types from a sheet, in small letters"])
def test_a_relationship_naming_the_package_machinery_is_refused(data_book, tmp_path, edits, extra, relationship,
                                                                 named, own):
    src = repack(data_book, tmp_path / "machinery.xlsx", edits, extra)
    message = (f"relationship rId1 ({relationship} names {named}, the package's {own} part; "
               "one part cannot have two roles")
    with pytest.raises(OSError, match=f"^{re.escape(message)}$"):
        verdamo.load_workbook(str(src))


def test_two_tabs_on_one_worksheet_part_are_saved_each_with_its_own(data_book, tmp_path):
    src = repack(data_book, tmp_path / "twice.xlsx",
                 {WORKBOOK_RELS: _retarget(b"/xl/worksheets/sheet2.xml", b"/xl/worksheets/sheet1.xml")})
    vm = verdamo.load_workbook(str(src))
    vm.set_range("A1", [["lists only"]], sheet="lists")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    again = verdamo.load_workbook(str(out))
    assert [again.get_range("A1:B2", sheet=s) for s in ("data", "lists")] == [
        [[1, None], [None, 12]], [["lists only", None], [None, 12]]]


@pytest.fixture
def linked_book(tmp_path):
    """Data with a table and a link out of the package (both reached through
    the sheet's relationships), and Lists."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Units"])
    ws.append(["bolts", 12])
    ws.append(["nuts", 30])
    ws.add_table(Table(displayName="Stock", ref="A1:B3"))
    ws["D1"] = "site"
    ws["D1"].hyperlink = "https://example.com/stock"
    wb.create_sheet("Lists")["A1"] = "item 1"
    path = tmp_path / "linked.xlsx"
    wb.save(path)
    return path


def move_first_sheet(src, dst, part, target):
    """`src` with its first worksheet moved to the part `part`, which the
    workbook's relationship names `target`; the sheet's relationship part
    moves along, its targets written from the new place."""
    old, old_rels = "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"
    here = posixpath.dirname(part)
    rels = posixpath.join(here, "_rels", posixpath.basename(part) + ".rels")

    def relative(m):
        return b'Target="' + posixpath.relpath(m.group(1).decode(), here or ".").encode() + b'"'

    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            name, data = item.filename, zin.read(item.filename)
            if name == old:
                name = part
            elif name == old_rels:
                name, data = rels, re.sub(rb'Target="/([^"]*)"', relative, data)
            elif name == WORKBOOK_RELS:
                data = _retarget(b"/xl/worksheets/sheet1.xml", target)(data)
            elif name == "[Content_Types].xml":
                data = data.replace(b'"/xl/worksheets/sheet1.xml"', b'"/' + part.encode() + b'"')
            zout.writestr(name, data)
    return dst


# A worksheet at any part name the workbook's relationship gives is written
# back to one in xl/worksheets/ (kept when it is one there already), with
# the parts its relationships reach.
@pytest.mark.parametrize("part, target", [
    ("xl/sheets/sheet1.xml", b"sheets/sheet1.xml"),
    ("xl/foo.xml", b"foo.xml"),
    ("sheet1.xml", b"/sheet1.xml"),
    ("xl/feuille_\u00e9.xml", b"feuille_%C3%A9.xml"),
    ("xl/worksheets/sub/data.xml", b"worksheets/sub/data.xml"),
    ("xl/worksheets/data.xml", b"worksheets/data.xml"),
], ids=["another folder", "beside the workbook", "the package root", "a name with e acute", "a folder inside",
        "another name inside"])
def test_a_sheet_at_any_part_name_is_saved(linked_book, tmp_path, part, target):
    src = move_first_sheet(linked_book, tmp_path / "moved.xlsx", part, target)
    vm = verdamo.load_workbook(str(src))
    vm.set_range("B3", [[31]], sheet="data")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    kept = part == "xl/worksheets/data.xml"
    written = part if kept else "xl/worksheets/sheet3.xml"  # after sheet2.xml, the source's largest
    with zipfile.ZipFile(out) as z:
        names = set(z.namelist())
        types = z.read("[Content_Types].xml").decode()
    assert written in names and (kept or part not in names)
    assert f'PartName="/{written}"' in types and (kept or f'"/{part}"' not in types)
    wb = openpyxl.load_workbook(out)
    assert list(wb["Data"].tables) == ["Stock"]
    assert wb["Data"]["D1"].hyperlink.target == "https://example.com/stock"
    assert wb["Data"]["B3"].value == 31
    # It reads back, saves again, and the office suite opens it.
    again = verdamo.load_workbook(str(out))
    assert again.get_range("A1:B3", sheet="data") == [["Item", "Units"], ["bolts", 12], ["nuts", 31]]
    again.save_workbook(str(tmp_path / "again.xlsx"))
    assert office.values(out, tmp_path / "lo")["Data"][(3, 2)] == 31


def test_a_style_index_past_the_style_table_reads_as_the_default(data_book, tmp_path):
    src = repack(data_book, tmp_path / "style.xlsx", {
        "xl/worksheets/sheet1.xml": _sheet_with(
            b'<row r="1"><c r="A1" s="4294967295"><v>1</v></c><c r="B1" s="4294967295"/></row>')})
    vm = verdamo.load_workbook(str(src))
    assert vm.get_cell(1, 1) == 1
    vm.set_cell(2, 1, 2)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    sheet = entry(out, "xl/worksheets/sheet1.xml")
    assert b"4294967295" not in sheet
    assert openpyxl.load_workbook(out)["Data"]["A1"].value == 1
