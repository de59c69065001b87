"""References that name sheets follow renames, moves and deletes as cell
formulas do: edits queued for charts, created charts and pivot caches before a
rename, and the hyperlinks and validation formulas (of both lists) a save
writes back."""
import html
import re
import zipfile

import pytest

import carried_books
import office
import verdamo
from test_chart_edits import CHART1, chart_text, xlsxwriter_book
from test_pivot_edits import CACHE, build

openpyxl = pytest.importorskip("openpyxl")


def part(path, name):
    return zipfile.ZipFile(path).read(name).decode()


@pytest.fixture
def charts(tmp_path):
    src = tmp_path / "charts.xlsx"
    xlsxwriter_book(str(src))
    return src


# (queue an edit naming Data, what the saved part holds after Data became "D x")
QUEUED = [
    (lambda vm: vm.set_chart_series_formulas(CHART1, 0, None, "Data!$B$2:$B$5"), CHART1, "<c:f>'D x'!$B$2:$B$5</c:f>"),
    (lambda vm: vm.set_chart_series_formulas(CHART1, 1, "Data!$A$2:$A$5", None), CHART1, "<c:f>'D x'!$A$2:$A$5</c:f>"),
    (lambda vm: vm.set_chart_series_name_formula(CHART1, 2, "Data!$C$1"), CHART1, "<c:f>'D x'!$C$1</c:f>"),
    (lambda vm: vm.add_chart_series(vm.add_chart("xl/drawings/drawing1.xml", "bar", "Data!$A$2:$A$9",
                                                 "Other!$B$2:$B$9"), "Data!$A$2:$A$9", "Data!$D$2:$D$9", None),
     "xl/charts/chart-new-1.xml", "<c:f>'D x'!$D$2:$D$9</c:f>"),
]


@pytest.mark.parametrize("queue, name, written", QUEUED, ids=["values", "categories", "name", "created chart"])
def test_queued_chart_references_follow_a_rename(charts, tmp_path, queue, name, written):
    vm = verdamo.load_workbook(str(charts))
    queue(vm)
    vm.rename_sheet("Data", "D x")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    text = html.unescape(part(out, name))
    assert written in text and "<c:f>Data!" not in text
    assert len(openpyxl.load_workbook(out)["D x"]._charts) >= 2


def test_a_queued_pivot_source_follows_a_rename(tmp_path):
    vm = verdamo.load_workbook(str(build(tmp_path / "p.xlsx", tmp_path)))
    vm.set_pivot_worksheet_source(CACHE, "Data", "A1:D4")
    vm.rename_sheet("Data", "Dx")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert '<worksheetSource ref="A1:D4" sheet="Dx"/>' in part(out, CACHE)
    # The office suite reads the cache from the renamed sheet, not a sheet of its own.
    assert "DPCache_Data" not in office.values(out, tmp_path / "lo")


def saved_links(path):
    sheet = html.unescape(part(path, "xl/worksheets/sheet1.xml"))
    main = re.search(r"<dataValidations .*?</dataValidations>", sheet)
    ext = re.search(r"<x14:dataValidations .*?</x14:dataValidations>", sheet)
    return (re.findall(r'location="([^"]*)"', sheet),
            re.findall(r"<formula1>(.*?)</formula1>", main.group(0)) if main else [],
            re.findall(r"<xm:f>(.*?)</xm:f>", ext.group(0)) if ext else [])


# (layout edit, (hyperlink locations, main-list formulas, extension-list formulas) saved after it)
EDITS = [
    (lambda vm: vm.rename_sheet("IrisSample", "Iris 2"), (["'Iris 2'!A1"], ["Lists!$A$1:$A$3"], ["Lists!$A$1:$A$3"])),
    (lambda vm: vm.rename_sheet("Lists", "Choices"), (["IrisSample!A1"], ["Choices!$A$1:$A$3"], ["Choices!$A$1:$A$3"])),
    (lambda vm: vm.move_sheet("Lists", 0), (["IrisSample!A1"], ["Lists!$A$1:$A$3"], ["Lists!$A$1:$A$3"])),
    (lambda vm: vm.delete_sheet("Lists"), (["IrisSample!A1"], ["#REF!"], ["#REF!"])),
    (lambda vm: vm.delete_sheet("IrisSample"), (["#REF!"], ["Lists!$A$1:$A$3"], ["Lists!$A$1:$A$3"])),
    # Both lists' formulas follow the rows and columns of the sheet they name.
    (lambda vm: vm.insert_rows(1, 2, sheet="Lists"), (["IrisSample!A1"], ["Lists!$A$3:$A$5"], ["Lists!$A$3:$A$5"])),
    (lambda vm: vm.delete_rows(2, 1, sheet="Lists"), (["IrisSample!A1"], ["Lists!$A$1:$A$2"], ["Lists!$A$1:$A$2"])),
    (lambda vm: vm.delete_cols(1, 1, sheet="Lists"), (["IrisSample!A1"], ["Lists!#REF!"], ["Lists!#REF!"])),
]


@pytest.mark.parametrize("edit, saved", EDITS, ids=["rename target", "rename list", "move", "delete list",
                                                     "delete target", "insert list rows", "delete a list row",
                                                     "delete list column"])
def test_hyperlinks_and_validations_follow_sheets(tmp_path, edit, saved):
    src = carried_books.build(str(tmp_path / "src.xlsx"), ["validations", "links"])
    vm = verdamo.load_workbook(src)
    edit(vm)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    carried_books.check_xml_parts(out)
    assert saved_links(out) == saved
    listed = [r["formula1"] for r in verdamo.load_workbook(str(out)).data_validations(sheet="form")]
    assert listed == saved[1] + saved[2]
    converted = openpyxl.load_workbook(office.convert(out, "xlsx", tmp_path / "lo"))
    assert [converted["Form"][c].value for c in ("A2", "B2")] == ["pen", 3]


CTRL_PROP = "xl/ctrlProps/ctrlProp1.xml"
VML = "xl/drawings/vmlDrawing9.vml"


def list_box_book(path):
    """The form-control book with its control made a list box showing
    Lists!A1:A3 and setting Lists!B1, in its properties part and its legacy
    drawing both, as the common application writes one."""
    carried_books.build(str(path), ["controls"])
    with zipfile.ZipFile(path) as z:
        files = {n: z.read(n) for n in z.namelist()}
    files[CTRL_PROP] = files[CTRL_PROP].replace(
        b'objectType="CheckBox" lockText="1"',
        b'objectType="List" fmlaLink="Lists!$B$1" fmlaRange="Lists!$A$1:$A$3" sel="2"')
    files[VML] = files[VML].replace(b'ObjectType="Checkbox"', b'ObjectType="List"').replace(
        b"<x:AutoFill>False</x:AutoFill><x:NoThreeD/>",
        b"<x:FmlaLink>Lists!$B$1</x:FmlaLink><x:FmlaRange>Lists!$A$1:$A$3</x:FmlaRange><x:Sel>2</x:Sel>")
    sheet = "xl/worksheets/sheet1.xml"
    files[sheet] = files[sheet].replace(b'name="Check Box 1"', b'name="List Box 1"')
    with zipfile.ZipFile(path, "w") as z:
        for n, b in files.items():
            z.writestr(n, b)
    return path


def test_form_control_links_follow_a_rename(tmp_path):
    src = list_box_book(tmp_path / "src.xlsx")
    vm = verdamo.load_workbook(str(src))
    vm.rename_sheet("Lists", "My & Lists")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    carried_books.check_xml_parts(out)
    assert part(out, CTRL_PROP) == part(src, CTRL_PROP).replace(
        "Lists!", "&apos;My &amp; Lists&apos;!")
    assert part(out, VML) == part(src, VML).replace("Lists!", "&apos;My &amp; Lists&apos;!")
    # The office suite links the list box to the renamed sheet's cells.
    content = zipfile.ZipFile(office.convert(out, "ods", tmp_path / "lo")).read("content.xml").decode()
    box = re.search(r"<form:listbox [^>]*>", content).group(0)
    assert 'form:linked-cell="&apos;My &amp; Lists&apos;.B1"' in box
    assert 'form:source-cell-range="&apos;My &amp; Lists&apos;.A1:&apos;My &amp; Lists&apos;.A3"' in box

    # Renamed back, or another sheet renamed: both parts as they came.
    vm.rename_sheet("My & Lists", "Lists")
    vm.rename_sheet("Form", "Entry")
    vm.save_workbook(str(out))
    assert [part(out, n) for n in (CTRL_PROP, VML)] == [part(src, n) for n in (CTRL_PROP, VML)]


def test_charts_and_pivot_caches_follow_moved_cells(tmp_path, charts):
    # The file's own series, an edit queued before the move and one after a
    # rename: each follows the cells the block took, the sheet's new name too.
    vm = verdamo.load_workbook(str(charts))
    vm.set_chart_series_formulas(CHART1, 1, None, "Data!$C$2:$C$9")
    vm.rename_sheet("Data", "D x")
    vm.move_range("A1:D9", rows=20, sheet="D x")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    formulas = re.findall(r"<c:f>(.*?)</c:f>", html.unescape(part(out, CHART1)))
    assert formulas[:4] == ["'D x'!$B$21", "'D x'!$A$22:$A$29", "'D x'!$B$22:$B$29", "'D x'!$C$21"]
    assert "'D x'!$C$22:$C$29" in formulas and "Other!$B$2:$B$9" not in formulas
    assert not any("'D x'!$A$2:" in f for f in formulas)

    vm = verdamo.load_workbook(str(build(tmp_path / "p.xlsx", tmp_path)))
    vm.rename_sheet("Data", "Dx")
    vm.move_range("A1:D5", rows=2, cols=1, sheet="Dx")
    vm.save_workbook(str(out))
    assert '<worksheetSource ref="B3:E7" sheet="Dx"/>' in part(out, CACHE)
