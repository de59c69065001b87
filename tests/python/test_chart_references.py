"""The references chart and pivot setters take: what a chart can plot (cells of
the grid or a defined name, of a sheet of the workbook or of a workbook it
links, alone or in a union) is written as given, anything else refused naming
the part, the series and the reference; and sheet renames reaching every
place a chart, drawing or pivot cache part names a sheet."""
import html
import re
import zipfile

import pytest

import office
import verdamo
from test_pivot_edits import CACHE, build, entry

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.chart import BarChart, Reference  # noqa: E402
from openpyxl.workbook.defined_name import DefinedName  # noqa: E402

CHART1 = "xl/charts/chart1.xml"
D1 = "xl/drawings/drawing1.xml"
PIVOT_NAME = "[pivot.xlsx]Report!P"
# A shape on Data whose text shows Report!A1, in the drawing namespace
# openpyxl writes as the default one.
LINKED_SHAPE = (
    '<twoCellAnchor><from><col>10</col><colOff>0</colOff><row>1</row><rowOff>0</rowOff></from>'
    '<to><col>13</col><colOff>0</colOff><row>4</row><rowOff>0</rowOff></to>'
    '<sp macro="" textlink="Report!$A$1"><nvSpPr><cNvPr id="90" name="Linked"/><cNvSpPr/></nvSpPr>'
    '<spPr><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></spPr><txBody><a:bodyPr/><a:lstStyle/><a:p><a:r>'
    '<a:t>report</a:t></a:r></a:p></txBody></sp><clientData/></twoCellAnchor>')


def with_chart_and_names(wb):
    """A bar chart on Data of Data's two series (named by their headers), a
    sheet name Sales on Data (the dynamic-range idiom) and a workbook name Total."""
    ws = wb["Data"]
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, max_col=3, min_row=1, max_row=5), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=5))
    ws.add_chart(chart, "F2")
    ws.defined_names["Sales"] = DefinedName("Sales", attr_text="OFFSET(Data!$B$2,0,0,COUNTA(Data!$B:$B)-1,1)")
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Data!$B$2:$B$5")


def edit_entries(path, edits):
    """The package with each named entry's bytes passed through its edit."""
    with zipfile.ZipFile(path) as z:
        files = {n: z.read(n) for n in z.namelist()}
    files.update({name: edit(files[name]) for name, edit in edits.items()})
    with zipfile.ZipFile(path, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return files


def text_edit(edit):
    """An edit of an entry's bytes made on its UTF-8 text."""
    return lambda data: edit(data.decode()).encode()


@pytest.fixture
def book(tmp_path):
    """Data (a chart, names Sales and Total), Report (a pivot table of a cache
    of Data) and external link [1] to a workbook with sheet S."""
    return build(tmp_path / "pivot.xlsx", tmp_path, extend=with_chart_and_names)


def formulas(text):
    return [html.unescape(f) for f in re.findall(r"<(?:c:)?f>(.*?)</(?:c:)?f>", text)]


# Each setter a chart reference goes through, given the reference.
SETTERS = {
    "values": lambda vm, ref: vm.set_chart_series_formulas(CHART1, 0, None, ref),
    "categories": lambda vm, ref: vm.set_chart_series_formulas(CHART1, 1, ref, None),
    "series name": lambda vm, ref: vm.set_chart_series_name_formula(CHART1, 1, ref),
    "new chart": lambda vm, ref: vm.add_chart(D1, "line", "Data!$A$2:$A$5", ref),
    # On a chart the test creates first.
    "new series": lambda vm, ref: vm.add_chart_series("xl/charts/chart-new-1.xml", ref, "Data!$C$2:$C$5", None),
}
# Where a refusal says the reference was given, and what it calls it.
CONTEXT = {
    "values": (f"{CHART1}: series 0", "values"),
    "categories": (f"{CHART1}: series 1", "categories"),
    "series name": (f"{CHART1}: series 1", "series name"),
    "new chart": (f"{D1}: new chart: series 0", "values"),
    "new series": ("xl/charts/chart-new-1.xml: series 1", "categories"),
}
NOT_CELLS = "must be a reference to cells of a sheet"
PAST = "reaches past the last row or column of a sheet (XFD1048576)"
# (reference, None when taken, else the refusal between the formula's name and the reference)
REFERENCES = [
    ("Data!$B$2:$B$5", None),
    ("'Data'!B2", None),
    ("(Data!$B$2:$B$3,Data!$B$5,'Report'!$A$1:$A$2)", None),  # a series over cells apart
    ("Data!$B:$B", None),
    ("Data!$XFD$1048576", None),
    ("DATA!sales", None),          # the sheet's own name
    ("[0]!Total", None),           # the workbook's
    ("[1]S!$B$2:$B$5", None),      # through the link the workbook holds
    ("Data!XFE1:XFE3", PAST),
    ("Data!$B$2:$B$1048577", PAST),
    ("(Data!$B$2,Data!$A$1:$XFE$1)", PAST),
    ("Data!B2:B5 Data!C2:C5", NOT_CELLS),                   # an intersection
    ("Data!B2:Report!B5", NOT_CELLS),                        # a range across sheets
    ("Data:Report!B2", NOT_CELLS),                           # a span of sheets
    ("Data!A0:C7", NOT_CELLS),
    ("$B$2:$B$5", NOT_CELLS),
    ("SUM(Data!B2:B5)", NOT_CELLS),
    ("Data!Nope", "names no defined name of the workbook"),
    ("Data!Total", "names a workbook-level name through a sheet (a chart writes it [0]!Name)"),
    ("[0]!Sales", "names no workbook-level defined name"),  # Sales is Data's own
    ("Nope!$A$1", "names a sheet the workbook does not have (Nope)"),
    ("[2]S!$B$2:$B$5", "names an external link the workbook does not have ([2])"),
    ("[1]Other!$B$2", "names a sheet external link [1] does not have (Other)"),
    ("[1]!Rate", "names no defined name of external link [1]"),
    ("[0]Data!$B$2:$B$5", "names a sheet of this workbook through [0] (a chart writes the sheet alone)"),
]


@pytest.mark.parametrize("setter", SETTERS)
def test_references_the_setters_take_and_refuse(book, tmp_path, setter):
    vm = verdamo.load_workbook(str(book))
    if setter == "new series":
        vm.add_chart(D1, "bar", "Data!$A$2:$A$5", "Data!$B$2:$B$5")
    where, what = CONTEXT[setter]
    for ref, refusal in REFERENCES:
        if refusal is None:
            continue
        with pytest.raises(ValueError) as e:
            SETTERS[setter](vm, ref)
        assert str(e.value) == f"{where}: chart {what} formula {refusal}: {ref}"
    # Nothing was queued: the chart is saved as it came, and no chart or series is created.
    out = tmp_path / "refused.xlsx"
    vm.save_workbook(str(out))
    assert entry(out, CHART1) == entry(book, CHART1)
    created = sorted(n for n in zipfile.ZipFile(out).namelist() if re.fullmatch(r"xl/charts/chart-new-\d+\.xml", n))
    assert [formulas(entry(out, n)) for n in created] == \
        ([["Data!$A$2:$A$5", "Data!$B$2:$B$5"]] if setter == "new series" else [])

    for ref, refusal in REFERENCES:
        if refusal is None:
            SETTERS[setter](vm, ref)
    # Each is written as it came (the later ones in place of the earlier).
    vm.save_workbook(str(out))
    written = [f for n in zipfile.ZipFile(out).namelist() if n.startswith("xl/charts/chart")
               for f in formulas(entry(out, n))]
    taken = [ref for ref, refusal in REFERENCES if refusal is None]
    assert taken[-1] in written
    if setter.startswith("new"):
        assert set(taken) <= set(written)


def test_a_link_the_workbook_does_not_hold(tmp_path):
    vm = verdamo.load_workbook(str(build(tmp_path / "p.xlsx", tmp_path, link=False, extend=with_chart_and_names)))
    with pytest.raises(ValueError, match=re.escape(
            f"{CHART1}: series 0: chart values formula names an external link the workbook does not have ([1]): "
            "[1]Data!$B$2:$B$5")):
        vm.set_chart_series_formulas(CHART1, 0, None, "[1]Data!$B$2:$B$5")


@pytest.mark.parametrize("ref, taken", [
    ("A1:D5", True), ("A1", True), ("B2:A1", True), ("A1:XFD1048576", True),
    ("A0:C7", False), ("XFE1:XFE3", False), ("A1:B1048577", False), ("1:4", False), ("A:D", False),
    ("Data!A1:D5", False), ("A1:D5,F1:F5", False),
])
def test_pivot_sources_lie_inside_the_grid(book, tmp_path, ref, taken):
    vm = verdamo.load_workbook(str(book))
    if not taken:
        with pytest.raises(ValueError, match="^Pivot worksheet source ref must be a valid A1 range$"):
            vm.set_pivot_worksheet_source(CACHE, None, ref)
        return
    vm.set_pivot_worksheet_source(CACHE, None, ref)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert f'<worksheetSource ref="{ref}" sheet="Data"/>' in entry(out, CACHE)


def pivot_chart_book(tmp_path):
    """The book with its chart made a pivot chart of Report's pivot table P
    (series over Report's cells), and a shape on Data showing Report!A1."""
    def pivot_chart(text):
        text = text.replace("'Data'!$B$2:$B$5", "'Report'!$B$4:$B$7")
        return text.replace("<chart>", f"<pivotSource><name>{PIVOT_NAME}</name><fmtId val=\"0\"/></pivotSource><chart>", 1)

    src = build(tmp_path / "pivot.xlsx", tmp_path, extend=with_chart_and_names)
    edit_entries(src, {CHART1: text_edit(pivot_chart),
                       D1: text_edit(lambda t: t.replace("</wsDr>", LINKED_SHAPE + "</wsDr>"))})
    return src


def test_a_rename_reaches_a_pivot_charts_table_and_a_shapes_linked_cell(tmp_path):
    src = pivot_chart_book(tmp_path)
    before = entry(src, CHART1)
    assert f"<name>{PIVOT_NAME}</name>" in before and "'Report'!$B$4:$B$7" in before
    vm = verdamo.load_workbook(str(src))
    vm.rename_sheet("Report", "Pivot & Report")
    vm.rename_sheet("Data", "Source")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    chart = entry(out, CHART1)
    # The pivot table's sheet in the unquoted form the part uses; every formula.
    assert chart == (before.replace(f"<name>{PIVOT_NAME}</name>", "<name>[pivot.xlsx]Pivot &amp; Report!P</name>")
                     .replace("'Report'!", "'Pivot &amp; Report'!").replace("'Data'!", "Source!"))
    assert "textlink=\"&apos;Pivot &amp; Report&apos;!$A$1\"" in entry(out, D1)
    assert 'sheet="Source"' in entry(out, CACHE)

    # Renamed back: the pivot table and the shape's link as they came.
    vm.rename_sheet("Pivot & Report", "Report")
    vm.rename_sheet("Source", "Data")
    again = tmp_path / "again.xlsx"
    vm.save_workbook(str(again))
    assert f"<name>{PIVOT_NAME}</name>" in entry(again, CHART1)
    assert entry(again, D1) == entry(src, D1)

    # The office suite opens the renamed package with every series of its chart.
    converted = office.convert(out, "xlsx", tmp_path / "lo")
    assert value_formulas(converted) == value_formulas(out) == ["'Pivot & Report'!$B$4:$B$7", "Source!$C$2:$C$5"]
    assert openpyxl.load_workbook(converted).sheetnames[:2] == ["Source", "Pivot & Report"]


# Series the office suite drops although the common application plots them.
LIBREOFFICE_DROPS = {
    "Data!Sales": "LibreOffice plots no name whose range a formula (OFFSET) computes",
}


def value_formulas(path):
    """The value references of every series of every chart part, unions without their parentheses."""
    with zipfile.ZipFile(path) as z:
        texts = [z.read(n).decode() for n in z.namelist() if re.fullmatch(r"xl/charts/chart[^/]*\.xml", n)]
    found = re.findall(r"<(?:c:)?val>.*?<(?:c:)?f>(.*?)</(?:c:)?f>", "".join(texts), flags=re.S)
    return sorted(html.unescape(f).removeprefix("(").removesuffix(")") for f in found)


def test_references_taken_open_in_the_office_suite(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    vm.set_chart_series_formulas(CHART1, 0, "Data!$A$2:$A$5", "(Data!$B$2:$B$3,Data!$B$5)")
    vm.set_chart_series_formulas(CHART1, 1, None, "Data!Sales")
    vm.set_chart_series_name_formula(CHART1, 1, "Data!$C$1")
    created = vm.add_chart(D1, "line", "Data!$A$2:$A$5", "[0]!Total")
    vm.add_chart_series(created, "Data!$A$2:$A$5", "[1]S!$B$2:$B$5", "linked")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert formulas(entry(out, CHART1)) == ["'Data'!B1", "Data!$A$2:$A$5", "(Data!$B$2:$B$3,Data!$B$5)",
                                            "Data!$C$1", "'Data'!$A$2:$A$5", "Data!Sales"]
    assert formulas(entry(out, created)) == ["Data!$A$2:$A$5", "[0]!Total", "Data!$A$2:$A$5", "[1]S!$B$2:$B$5"]
    # The office suite keeps every series but those it cannot plot.
    ours = value_formulas(out)
    theirs = value_formulas(office.convert(out, "xlsx", tmp_path / "lo"))
    assert theirs == [f for f in ours if f not in LIBREOFFICE_DROPS]


def test_a_rename_copies_a_drawing_it_cannot_read_as_it_came(book, tmp_path):
    # A drawing in UTF-16 is no text the rename step can change, and nothing
    # asked for more: it goes into the save byte for byte.
    files = edit_entries(book, {D1: lambda data: data.decode().replace(
        "<wsDr", '<?xml version="1.0" encoding="UTF-16"?><wsDr', 1).encode("utf-16")})
    vm = verdamo.load_workbook(str(book))
    vm.rename_sheet("Report", "Pivot Report")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert zipfile.ZipFile(out).read(D1) == files[D1]
