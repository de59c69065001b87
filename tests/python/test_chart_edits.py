"""Edits of existing charts through Python: the setters' checks, the life of a
queued edit, and what a save makes of charts written by XlsxWriter and
openpyxl (read back by expat, openpyxl and the chart schema's child order)."""
import inspect
import re
import xml.etree.ElementTree as ET
import zipfile
from xml.parsers import expat

import pytest

from verdamo import Vm, load_workbook

openpyxl = pytest.importorskip("openpyxl")
xlsxwriter = pytest.importorskip("xlsxwriter")

C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
CHART1, CHART2 = "xl/charts/chart1.xml", "xl/charts/chart2.xml"


def xlsxwriter_book(path):
    """Data and Other; chart1 a column chart of three series (fills, lines, the
    first with data labels and a separator) with a title and a category axis
    title; chart2 a line chart of one series with a marker, smoothing and a
    line colour, without title or legend."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    other = wb.add_worksheet("Other")
    ws.write_row(0, 0, ["Label", "B", "C", "D"])
    for r in range(1, 9):
        ws.write_row(r, 0, [f"p{r}", r, r * r, 10 - r])
        other.write(r, 1, r * 3)
    col = wb.add_chart({"type": "column"})
    for i, (ref, color) in enumerate([("Data!$B$2:$B$9", "#4472C4"), ("Other!$B$2:$B$9", "#ED7D31"),
                                      ("Data!$D$2:$D$9", "#A5A5A5")]):
        opts = {"name": f"=Data!${'BCD'[i]}$1", "categories": "=Data!$A$2:$A$9", "values": "=" + ref,
                "fill": {"color": color}, "border": {"color": "#000000"}}
        if i == 0:
            opts["data_labels"] = {"value": True, "separator": ";"}
        col.add_series(opts)
    col.set_title({"name": "Sales"})
    col.set_x_axis({"name": "Points"})
    ws.insert_chart("F2", col)
    line = wb.add_chart({"type": "line"})
    line.add_series({"categories": "=Data!$A$2:$A$9", "values": "=Data!$C$2:$C$9", "smooth": True,
                     "marker": {"type": "square", "size": 7}, "line": {"color": "#FF0000"}})
    line.set_legend({"none": True})
    ws.insert_chart("F20", line)
    wb.close()


def openpyxl_book(path):
    """Data; chart1 a bar chart of two series written with the chart namespace
    as the default one, the first filled with a theme colour, with a category
    axis title and no legend."""
    from openpyxl.chart import BarChart, Reference
    from openpyxl.drawing.colors import SchemeColor
    from openpyxl.drawing.fill import ColorChoice

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Label", "B", "C"])
    for r in range(1, 9):
        ws.append([f"p{r}", r, r * r])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, max_col=3, min_row=1, max_row=9), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=9))
    chart.series[0].graphicalProperties.solidFill = ColorChoice(schemeClr=SchemeColor(val="accent1"))
    chart.legend = None
    chart.x_axis.title = "X"
    ws.add_chart(chart, "E2")
    wb.save(path)


BOOKS = {"xlsxwriter": xlsxwriter_book, "openpyxl": openpyxl_book}


def entries(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def chart_text(path, name=CHART1):
    return entries(path)[name].decode()


def replace_entry(path, name, edit):
    """The package with one entry's text passed through `edit`."""
    data = entries(path)
    data[name] = edit(data[name].decode()).encode()
    with zipfile.ZipFile(path, "w") as z:
        for n, b in data.items():
            z.writestr(n, b)


@pytest.fixture
def book(tmp_path):
    """(producer) -> (loaded Vm, source path)."""
    def make(producer, edit_chart=None):
        src = tmp_path / f"{producer}.xlsx"
        BOOKS[producer](str(src))
        if edit_chart:
            replace_entry(src, CHART1, edit_chart)
        return load_workbook(str(src)), src
    return make


# Each method with valid arguments after chart_part, the chart of the
# xlsxwriter book that takes them (a line chart's series has a marker and
# smoothing, a column chart's the invert flag), and its refusal on a model not
# loaded from a file.
SERIES_EDITS = "chart series edits require a loaded XLSX/XLSM workbook"
MARKER_EDITS = "chart series marker edits require a loaded XLSX/XLSM workbook"
LABEL_EDITS = "chart data-label edits require a loaded XLSX/XLSM workbook"
METHODS = {
    "set_chart_style": (("style",), (5,), "chart style edits require a loaded XLSX/XLSM workbook"),
    "set_chart_title": (("text",), ("T",), "chart title edits require a loaded XLSX/XLSM workbook"),
    "set_chart_axis_title": (("axis_index", "text"), (0, ""), "chart axis title edits require a loaded XLSX/XLSM workbook"),
    "set_chart_legend_position": (("position",), ("tr",), "chart legend position edits require a loaded XLSX/XLSM workbook"),
    "set_chart_legend_overlay": (("overlay",), (True,), "chart legend overlay edits require a loaded XLSX/XLSM workbook"),
    "set_chart_series_formulas": (("series_index", "categories", "values"), (0, None, "Data!$B$2:$B$9"), SERIES_EDITS),
    "set_chart_series_cache": (("series_index", "categories", "values"), (0, [], None),
                               "chart series cache edits require a loaded XLSX/XLSM workbook"),
    "set_chart_series_name_formula": (("series_index", "name_formula"), (0, "Data!$B$1"), SERIES_EDITS),
    "set_chart_series_fill_color": (("series_index", "color"), (0, "#1f77b4"), SERIES_EDITS),
    "set_chart_series_line_color": (("series_index", "color"), (0, "1F77B4"), SERIES_EDITS),
    "set_chart_series_marker_size": (("series_index", "size"), (0, 72), MARKER_EDITS),
    "set_chart_series_marker_symbol": (("series_index", "symbol"), (0, "x"), MARKER_EDITS),
    "set_chart_series_smooth": (("series_index", "smooth"), (0, True), SERIES_EDITS),
    "set_chart_series_deleted": (("series_index", "deleted"), (0, False), SERIES_EDITS),
    "set_chart_series_invert_if_negative": (("series_index", "enabled"), (0, True), SERIES_EDITS),
    "set_chart_data_labels_show_value": (("show_value",), (True,), LABEL_EDITS),
    "set_chart_data_labels_show_category": (("show_category",), (True,), LABEL_EDITS),
    "set_chart_data_labels_show_series_name": (("show_series_name",), (True,), LABEL_EDITS),
    "set_chart_data_labels_show_percent": (("show_percent",), (True,), LABEL_EDITS),
    "set_chart_data_labels_show_leader_lines": (("show_leader_lines",), (True,), LABEL_EDITS),
    "set_chart_data_labels_show_bubble_size": (("show_bubble_size",), (True,), LABEL_EDITS),
    "set_chart_data_labels_show_legend_key": (("show_legend_key",), (True,), LABEL_EDITS),
    "set_chart_data_labels_position": (("position",), (" outEnd ",), LABEL_EDITS),
    "set_chart_data_labels_number_format": (("number_format",), ("0.0%",), LABEL_EDITS),
    "set_chart_data_labels_separator": (("separator",), (" ",), LABEL_EDITS),
}
# The line chart takes the marker and smoothing edits.
ON_CHART2 = {"set_chart_series_marker_size", "set_chart_series_marker_symbol", "set_chart_series_smooth"}


@pytest.fixture
def loaded(tmp_path):
    path = tmp_path / "plain.xlsx"
    openpyxl.Workbook().save(path)
    return load_workbook(str(path))


@pytest.mark.parametrize("method", METHODS)
def test_each_method_signature_unloaded_refusal_and_accepted_values(book, loaded, method):
    params, args, unloaded = METHODS[method]
    assert str(inspect.signature(getattr(Vm, method))) == f"(self, /, chart_part, {', '.join(params)})"
    with pytest.raises(ValueError, match=f"^{re.escape(unloaded)}$"):
        getattr(Vm(), method)("not a chart path", *args)
    with pytest.raises(ValueError, match=r"^chart_part must be an xl/charts/\*\.xml path$"):
        getattr(loaded, method)("xl/charts/chart1.XML", *args)
    vm, _ = book("xlsxwriter")
    part = CHART2 if method in ON_CHART2 else CHART1
    if method == "set_chart_series_deleted":
        # Series have no delete flag of their own in any chart type.
        with pytest.raises(ValueError, match=f"^{re.escape(part)}: series 0: chart series has no <c:delete>$"):
            getattr(vm, method)(part, *args)
        return
    assert getattr(vm, method)(part, *args) is None
    assert getattr(vm, method)(chart_part=part, **dict(zip(params, args))) is None


BIG = "x" * 16385
NUMBERS = "chart value cache points must be finite numbers"


@pytest.mark.parametrize("method, args, error, message", [
    ("set_chart_series_formulas", (0, None, None), ValueError, "at least one chart series formula is required"),
    ("set_chart_series_formulas", (0, BIG, None), ValueError, "chart categories formula must be 1..=16384 bytes"),
    ("set_chart_series_formulas", (0, "Sheet!A1", ""), ValueError, "chart values formula must be 1..=16384 bytes"),
    ("set_chart_series_formulas", (0, None, "A\n1"), ValueError, "chart values formula contains a control character"),
    ("set_chart_series_name_formula", (0, ""), ValueError, "chart series name formula must be 1..=16384 bytes"),
    ("set_chart_series_cache", (0, None, None), ValueError, "at least one chart series cache is required"),
    ("set_chart_series_cache", (0, None, ["1", "abc"]), ValueError, NUMBERS),
    ("set_chart_series_cache", (0, None, ["inf"]), ValueError, NUMBERS),
    ("set_chart_series_cache", (0, None, [" 1"]), ValueError, NUMBERS),
    ("set_chart_series_cache", (0, None, [""]), ValueError, NUMBERS),
    ("set_chart_series_cache", (0, None, ["1e999"]), ValueError, NUMBERS),
    ("set_chart_series_cache", (0, [""] * 16385, None), ValueError, "chart category cache has too many points"),
    ("set_chart_series_cache", (0, ["a\tb"], None), ValueError, "chart category cache contains an invalid point"),
    ("set_chart_series_cache", (0, None, ["1", BIG]), ValueError, "chart value cache contains an invalid point"),
    ("set_chart_series_cache", (0, "12", None), TypeError, "categories"),
    ("set_chart_series_fill_color", (0, "1F77G4"), ValueError, "chart series fill color must be a 6-digit RGB hex string"),
    ("set_chart_series_fill_color", (0, "#1F77B"), ValueError, "chart series fill color must be a 6-digit RGB hex string"),
    ("set_chart_series_line_color", (0, "FF1F77B4"), ValueError, "chart series line color must be a 6-digit RGB hex string"),
    ("set_chart_series_marker_size", (0, 1), ValueError, "chart marker size must be in the range 2..=72"),
    ("set_chart_series_marker_size", (0, 73), ValueError, "chart marker size must be in the range 2..=72"),
    ("set_chart_series_marker_symbol", (0, "Circle"), ValueError, "chart marker symbol is not a supported DrawingML value"),
    ("set_chart_series_smooth", (-1, True), OverflowError, "series_index"),
    ("set_chart_series_smooth", (0, 1), TypeError, "smooth"),
    ("set_chart_style", (0,), ValueError, "chart style must be in the range 1..=48"),
    ("set_chart_style", (49,), ValueError, "chart style must be in the range 1..=48"),
    ("set_chart_title", ("a\x85b",), ValueError, "chart title contains a control character"),
    ("set_chart_axis_title", (0, BIG), ValueError,
     "chart axis title must be at most 16KiB and contain no control characters"),
    ("set_chart_legend_position", ("TR",), ValueError, "chart legend position must be one of b, tr, r, l, t"),
    ("set_chart_data_labels_position", ("OutEnd",), ValueError,
     "chart data-label position must be one of bestFit, b, ctr, inBase, inEnd, l, outEnd, r, t"),
    ("set_chart_data_labels_number_format", ("   ",), ValueError,
     "chart data-label number format must be 1..=4096 bytes without control characters"),
    # Read as a cell's format code is.
    ("set_chart_data_labels_number_format", ("0.0%;[Red",), ValueError,
     "number format '0.0%;[Red' is not valid: '[' has no closing ']'"),
    ("set_chart_data_labels_number_format", ("#" * 256,), ValueError,
     "is 256 characters long; a format holds at most 255"),
    ("set_chart_data_labels_separator", ("\n",), ValueError,
     "chart data-label separator must be 1..=1024 bytes without control characters"),
    ("set_chart_data_labels_separator", ("x" * 1025,), ValueError,
     "chart data-label separator must be 1..=1024 bytes without control characters"),
])
def test_refused_values(loaded, method, args, error, message):
    with pytest.raises(error, match=re.escape(message)):
        getattr(loaded, method)(CHART1, *args)


def test_accepted_edge_values(book):
    vm, _ = book("xlsxwriter")
    vm.set_chart_series_cache(CHART1, 0, [""] * 16384, ["1", "2.5", "-3e2", ".5", "+1E3"])
    # A reference of the largest length: 1,635 cells and 3 more of one digit more, in one union.
    longest = "(" + ",".join(["Data!$A$1"] * 1635 + ["Data!$A$10"] * 3) + ")"
    assert len(longest) == 16384
    vm.set_chart_series_formulas(CHART1, 0, longest, None)
    vm.set_chart_title(CHART1, "")
    for style in (1, 48):
        vm.set_chart_style(CHART1, style)


def test_a_title_edit_lives_outside_history_and_applies_at_every_save(book, tmp_path):
    vm, _ = book("xlsxwriter")
    vm.set_cell(20, 1, 1)
    vm.set_chart_title(CHART1, "Undone?")
    vm.undo()
    vm.redo()
    vm.begin_transaction()
    vm.set_chart_title(CHART1, "Aborted?")
    vm.abort_transaction()
    assert "Aborted?" not in repr(vm.snapshot())
    copy = vm.fork()
    vm.set_chart_title(CHART1, "Later")
    for model, title in ((vm, "Later"), (copy, "Aborted?"), (vm, "Later")):
        out = tmp_path / "out.xlsx"
        model.save_workbook(str(out))
        assert f"<a:t>{title}</a:t>" in chart_text(out)


def save_error(vm, tmp_path):
    out = tmp_path / "out.xlsx"
    with pytest.raises(OSError) as e:
        vm.save_workbook(str(out))
    assert not out.exists()
    return str(e.value)


def numlit_values(text):
    """The first series' values as literal numbers instead of a reference."""
    return re.sub(r"<c:val><c:numRef>.*?</c:numRef></c:val>",
                  '<c:val><c:numLit><c:ptCount val="1"/><c:pt idx="0"><c:v>1</c:v></c:pt></c:numLit></c:val>',
                  text, count=1)


# (producer, chart edit, edit, the refusal at the call): each names the part,
# and the series or axis where there is one.
REFUSED = [
    ("xlsxwriter", None, lambda vm: vm.set_chart_series_smooth(CHART1, 3, True),
     f"{CHART1}: series 3: chart series index 3 is out of range"),
    ("xlsxwriter", numlit_values, lambda vm: vm.set_chart_series_cache(CHART1, 0, None, ["2"]),
     f"{CHART1}: series 0: chart series reference is missing a cacheable formula"),
    ("openpyxl", None, lambda vm: vm.set_chart_series_fill_color(CHART1, 0, "00FF00"),
     f"{CHART1}: series 0: chart series fill is missing <a:srgbClr>"),
    ("openpyxl", None, lambda vm: vm.set_chart_series_line_color(CHART1, 1, "00FF00"),
     f"{CHART1}: series 1: chart series line is missing <a:solidFill>"),
    ("xlsxwriter", None, lambda vm: vm.set_chart_axis_title(CHART1, 2, "Z"), f"{CHART1}: axis 2: chart axis index 2 is out of range"),
    ("openpyxl", None, lambda vm: vm.set_chart_axis_title(CHART1, 2, "Z"), f"{CHART1}: axis 2: chart axis index 2 is out of range"),
    ("openpyxl", None, lambda vm: vm.set_chart_legend_overlay(CHART1, True),
     f"{CHART1}: chart legend overlay requires an existing legend"),
    # A column chart's series has no marker; no series has a delete flag of its own.
    ("xlsxwriter", None, lambda vm: vm.set_chart_series_marker_size(CHART1, 0, 5),
     f"{CHART1}: series 0: a barChart series has no <c:marker>"),
    ("xlsxwriter", lambda t: t.replace("<c:dLbls>", '<c:dLbls><c:delete val="0"/>', 1),
     lambda vm: vm.set_chart_series_deleted(CHART1, 0, True), f"{CHART1}: series 0: chart series has no <c:delete>"),
    ("xlsxwriter", None, lambda vm: vm.set_chart_title("xl/charts/chart9.xml", "T"),
     "chart title edit rejected: source workbook has no xl/charts/chart9.xml"),
    # References parse and name sheets of the workbook.
    ("xlsxwriter", None, lambda vm: vm.set_chart_series_formulas(CHART1, 0, None, "not a ref"),
     f"{CHART1}: series 0: chart values formula must be a reference to cells of a sheet: not a ref"),
    ("xlsxwriter", None, lambda vm: vm.set_chart_series_formulas(CHART1, 1, "Data!A1+1", None),
     f"{CHART1}: series 1: chart categories formula must be a reference to cells of a sheet: Data!A1+1"),
    ("xlsxwriter", None, lambda vm: vm.set_chart_series_name_formula(CHART1, 2, "Nope!$A$1"),
     f"{CHART1}: series 2: chart series name formula names a sheet the workbook does not have (Nope): Nope!$A$1"),
]


@pytest.mark.parametrize("producer, chart_edit, edit, message", REFUSED)
def test_an_edit_a_chart_cannot_take_is_refused_at_the_call(book, tmp_path, producer, chart_edit, edit, message):
    vm, _ = book(producer, chart_edit)
    vm.set_chart_title(CHART1, "Kept")
    with pytest.raises(ValueError) as e:
        edit(vm)
    assert str(e.value) == message
    # Nothing was queued: the edits before it save, and so does every later save.
    for _ in range(2):
        out = tmp_path / "out.xlsx"
        vm.save_workbook(str(out))
        assert "<a:t>Kept</a:t>" in chart_text(out)


def test_a_call_is_tried_with_the_queued_edits_it_relies_on(book, tmp_path):
    vm, _ = book("openpyxl")
    vm.set_chart_series_invert_if_negative(CHART1, 1, True)
    with pytest.raises(ValueError, match="chart legend overlay requires an existing legend"):
        vm.set_chart_legend_overlay(CHART1, True)
    # The legend a queued position makes takes the overlay.
    vm.set_chart_legend_position(CHART1, "r")
    vm.set_chart_legend_overlay(CHART1, True)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    chart = ET.fromstring(entries(out)[CHART1])
    legend = chart.find(f"{C}chart/{C}legend")
    assert (legend.find(f"{C}legendPos").get("val"), legend.find(f"{C}overlay").get("val")) == ("r", "1")
    assert chart.findall(f".//{C}ser")[1].find(f"{C}invertIfNegative").get("val") == "1"


def test_elements_an_edit_needs_are_made_where_the_chart_type_has_them(book, tmp_path):
    from openpyxl.chart.chartspace import ChartSpace

    # Labels written as deleted (column chart), a line series without smoothing, a chart without labels.
    vm, _ = book("xlsxwriter", lambda t: re.sub("<c:dLbls>.*?</c:dLbls>", '<c:dLbls><c:delete val="1"/></c:dLbls>', t,
                                                count=1))
    vm.set_chart_data_labels_separator(CHART1, ",")
    out = tmp_path / "one.xlsx"
    vm.save_workbook(str(out))
    labels = ChartSpace.from_tree(ET.fromstring(entries(out)[CHART1])).chart.plotArea._charts[0].ser[0].dLbls
    assert (labels.delete, labels.showVal) == (None, False)
    assert ET.fromstring(entries(out)[CHART1]).find(f".//{C}dLbls/{C}separator").text == ","

    vm, src = book("openpyxl")
    vm.set_chart_data_labels_number_format(CHART1, "0.0")
    vm.set_chart_data_labels_show_value(CHART1, True)
    vm.set_chart_series_invert_if_negative(CHART1, 1, True)
    out = tmp_path / "two.xlsx"
    vm.save_workbook(str(out))
    xml = entries(out)[CHART1]
    check_schema_order(xml)
    bar = ChartSpace.from_tree(ET.fromstring(xml)).chart.plotArea._charts[0]
    assert (bar.dLbls.numFmt, bar.dLbls.showVal, bar.dLbls.showCatName) == ("0.0", True, False)
    assert bar.ser[1].invertIfNegative is True
    assert len(openpyxl.load_workbook(out)["Data"]._charts) == 1


@pytest.mark.parametrize("producer, old, new", [
    ("xlsxwriter", "Data!", "'New Data'!"),
    ("openpyxl", "'Data'!", "'New Data'!"),
])
def test_a_rename_reaches_every_chart_formula_and_nothing_else(book, tmp_path, producer, old, new):
    vm, src = book(producer)
    vm.rename_sheet("Data", "New Data")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    before, after = entries(src), entries(out)
    for name in (n for n in before if n.startswith("xl/charts/")):
        assert after[name].decode() == before[name].decode().replace(old, new), name
    assert "<c:f>Other!$B$2:$B$9</c:f>" in after[CHART1].decode() or producer == "openpyxl"
    assert "'New Data'!$B$2:$B$9" in after[CHART1].decode()


def test_a_swap_and_names_with_ampersands(book, tmp_path):
    vm, _ = book("xlsxwriter")
    vm.rename_sheet("Data", "T&mp")
    vm.rename_sheet("Other", "Data")
    vm.rename_sheet("T&mp", "Other")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    formulas = re.findall(r"<c:f>(.*?)</c:f>", chart_text(out))
    assert formulas[:5] == ["Other!$B$1", "Other!$A$2:$A$9", "Other!$B$2:$B$9", "Other!$C$1", "Other!$A$2:$A$9"]
    assert "Data!$B$2:$B$9" in formulas
    vm.rename_sheet("Other", "P&L")
    vm.save_workbook(str(out))
    assert "<c:f>'P&amp;L'!$B$2:$B$9</c:f>" in chart_text(out)
    vm.rename_sheet("P&L", "Q")
    vm.save_workbook(str(out))
    assert "<c:f>Q!$B$2:$B$9</c:f>" in chart_text(out)


def test_rows_edited_and_then_a_sheet_renamed_stay_refused(book, tmp_path):
    vm, _ = book("xlsxwriter")
    vm.insert_rows(2, 1)
    vm.rename_sheet("Data", "Facts")
    # The structural guard sees the row edit through the rename.
    assert save_error(vm, tmp_path).startswith("OOXML structural edit rejected")


# Children of the elements the patchers insert into, in schema order.
SCHEMA = {
    "chartSpace": ["date1904", "lang", "roundedCorners", "AlternateContent", "style", "clrMapOvr", "pivotSource",
                   "protection", "chart", "spPr", "txPr", "externalData", "printSettings", "userShapes", "extLst"],
    "chart": ["title", "autoTitleDeleted", "pivotFmts", "view3D", "floor", "sideWall", "backWall", "plotArea",
              "legend", "plotVisOnly", "dispBlanksAs", "showDLblsOverMax", "extLst"],
    "catAx": ["axId", "scaling", "delete", "axPos", "majorGridlines", "minorGridlines", "title", "numFmt",
              "majorTickMark", "minorTickMark", "tickLblPos", "spPr", "txPr", "crossAx", "crosses", "crossesAt",
              "auto", "lblAlgn", "lblOffset", "tickLblSkip", "tickMarkSkip", "noMultiLvlLbl", "extLst"],
    "valAx": ["axId", "scaling", "delete", "axPos", "majorGridlines", "minorGridlines", "title", "numFmt",
              "majorTickMark", "minorTickMark", "tickLblPos", "spPr", "txPr", "crossAx", "crosses", "crossesAt",
              "crossBetween", "majorUnit", "minorUnit", "dispUnits", "extLst"],
    "legend": ["legendPos", "legendEntry", "layout", "overlay", "spPr", "txPr", "extLst"],
    "dLbls": ["dLbl", "delete", "numFmt", "spPr", "txPr", "dLblPos", "showLegendKey", "showVal", "showCatName",
              "showSerName", "showPercent", "showBubbleSize", "separator", "showLeaderLines", "leaderLines", "extLst"],
    "numCache": ["formatCode", "ptCount", "pt", "extLst"],
    "strRef": ["f", "strCache", "extLst"],
    "barChart": ["barDir", "grouping", "varyColors", "ser", "dLbls", "gapWidth", "overlap", "serLines", "axId",
                 "extLst"],
    "ser": ["idx", "order", "tx", "spPr", "invertIfNegative", "pictureOptions", "marker", "dPt", "dLbls", "trendline",
            "errBars", "cat", "val", "xVal", "yVal", "smooth", "shape", "extLst"],
}


def axis(plot, kind):
    """The plot area's one axis of an openpyxl axis class."""
    [found] = [a for a in plot._axes if type(a).__name__ == kind]
    return found


def check_schema_order(xml):
    for el in ET.fromstring(xml).iter():
        order = SCHEMA.get(el.tag.split("}")[-1])
        if order is None:
            continue
        places = [order.index(child.tag.split("}")[-1]) for child in el]
        assert places == sorted(places), (el.tag, [c.tag for c in el])


def test_patched_charts_read_back(book, tmp_path):
    from openpyxl.chart.chartspace import ChartSpace

    vm, _ = book("xlsxwriter")
    vm.set_chart_title(CHART1, "Q1 <draft> & more")
    vm.set_chart_style(CHART1, 12)
    vm.set_chart_legend_position(CHART1, "b")
    vm.set_chart_legend_overlay(CHART1, True)
    vm.set_chart_axis_title(CHART1, 0, "Points now")
    vm.set_chart_axis_title(CHART1, 1, "Amount")
    vm.set_chart_series_fill_color(CHART1, 0, "#1f77b4")
    vm.set_chart_series_fill_color(CHART1, 2, "2ca02c")
    vm.set_chart_series_line_color(CHART1, 1, "D62728")
    vm.set_chart_series_formulas(CHART1, 1, None, "Other!$B$2:$B$5")
    vm.set_chart_series_cache(CHART1, 1, None, ["3", "6", "9", "12"])
    vm.set_chart_series_cache(CHART1, 0, ["a", "b"], None)
    vm.set_chart_series_name_formula(CHART1, 2, "Data!$A$1")
    for flag in ("value", "category", "series_name", "percent", "leader_lines", "bubble_size", "legend_key"):
        getattr(vm, f"set_chart_data_labels_show_{flag}")(CHART1, flag != "value")
    vm.set_chart_data_labels_position(CHART1, "outEnd")
    vm.set_chart_data_labels_number_format(CHART1, '0.0"%"')
    vm.set_chart_data_labels_separator(CHART1, " & ")
    vm.set_chart_title(CHART2, "Squares")
    vm.set_chart_axis_title(CHART2, 1, "Value")
    vm.set_chart_legend_position(CHART2, "t")
    vm.set_chart_series_marker_symbol(CHART2, 0, "diamond")
    vm.set_chart_series_marker_size(CHART2, 0, 9)
    vm.set_chart_series_smooth(CHART2, 0, False)
    vm.set_chart_series_line_color(CHART2, 0, "00aa00")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    parts = entries(out)

    for name in (CHART1, CHART2):
        expat.ParserCreate().Parse(parts[name], True)
        check_schema_order(parts[name])
    one = ChartSpace.from_tree(ET.fromstring(parts[CHART1]))
    two = ChartSpace.from_tree(ET.fromstring(parts[CHART2]))

    def title_text(title):
        return "".join(r.t for p in title.tx.rich.p for r in (p.r or []))

    assert title_text(one.chart.title) == "Q1 <draft> & more"
    assert one.style == 12
    assert (one.chart.legend.legendPos, one.chart.legend.overlay) == ("b", True)
    plot = one.chart.plotArea
    assert [title_text(axis(plot, kind).title) for kind in ("TextAxis", "NumericAxis")] == ["Points now", "Amount"]
    ser = plot._charts[0].ser
    assert [s.spPr.solidFill.srgbClr for s in ser] == ["1F77B4", "ED7D31", "2CA02C"]
    assert ser[1].spPr.ln.solidFill.srgbClr == "D62728"
    assert (ser[1].val.numRef.f, [p.v for p in ser[1].val.numRef.numCache.pt]) == ("Other!$B$2:$B$5", [3, 6, 9, 12])
    assert ser[1].val.numRef.numCache.formatCode == "General"
    assert [p.v for p in ser[0].cat.strRef.strCache.pt] == ["a", "b"]
    assert ser[2].tx.strRef.f == "Data!$A$1"
    labels = ser[0].dLbls
    assert (labels.showVal, labels.showCatName, labels.showSerName, labels.showPercent, labels.showLeaderLines,
            labels.showBubbleSize, labels.showLegendKey) == (False, True, True, True, True, True, True)
    assert (labels.dLblPos, labels.numFmt) == ("outEnd", '0.0"%"')
    assert ET.fromstring(parts[CHART1]).find(f".//{C}dLbls/{C}separator").text == " & "

    assert title_text(two.chart.title) == "Squares"
    assert title_text(axis(two.chart.plotArea, "NumericAxis").title) == "Value"
    assert two.chart.legend.legendPos == "t"
    line = two.chart.plotArea._charts[0].ser[0]
    assert (line.marker.symbol, line.marker.size, line.smooth) == ("diamond", 9, False)
    assert line.spPr.ln.solidFill.srgbClr == "00AA00"


def test_a_default_namespace_chart_takes_inserted_elements(book, tmp_path):
    from openpyxl.chart.chartspace import ChartSpace

    vm, _ = book("openpyxl")
    vm.set_chart_title(CHART1, "Made")
    vm.set_chart_style(CHART1, 3)
    vm.set_chart_legend_position(CHART1, "b")
    vm.set_chart_legend_overlay(CHART1, True)
    vm.set_chart_axis_title(CHART1, 1, "V")
    vm.set_chart_series_cache(CHART1, 1, None, ["1", "2"])
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    xml = entries(out)[CHART1]
    expat.ParserCreate().Parse(xml, True)
    check_schema_order(xml)
    assert b"</plotArea><legend><legendPos val=\"b\"/><layout/><overlay val=\"1\"/></legend>" in xml
    cs = ChartSpace.from_tree(ET.fromstring(xml))
    assert cs.chart.title.tx.rich.p[0].r[0].t == "Made" and cs.style == 3
    assert axis(cs.chart.plotArea, "NumericAxis").title.tx.rich.p[0].r[0].t == "V"
    assert [p.v for p in cs.chart.plotArea._charts[0].ser[1].val.numRef.numCache.pt] == [1, 2]
    assert len(openpyxl.load_workbook(out)["Data"]._charts) == 1


def test_a_patched_workbook_opens_in_libreoffice(book, tmp_path):
    import office

    vm, _ = book("xlsxwriter")
    vm.set_chart_title(CHART1, "Checked")
    vm.set_chart_legend_position(CHART2, "b")
    vm.set_chart_data_labels_separator(CHART1, " / ")
    vm.rename_sheet("Data", "New Data")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    converted = office.convert(out, "xlsx", tmp_path / "lo")
    charts = [n for n in entries(converted) if re.fullmatch(r"xl/charts/chart\d+\.xml", n)]
    assert len(charts) == 2
    assert any(b"Checked" in entries(converted)[n] for n in charts)


def title_runs(text):
    """Each paragraph of a part's first title as its runs' (bold, text)."""
    title = ET.fromstring(text).find(f".//{C}title")
    a = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
    return [[(r.find(f"{a}rPr").get("b") if r.find(f"{a}rPr") is not None else None, r.find(f"{a}t").text)
             for r in p.findall(f"{a}r")] for p in title.iter(f"{a}p")]


@pytest.mark.parametrize("runs", [
    '<a:r><a:rPr lang="en-US" b="1"/><a:t>Petal</a:t></a:r><a:r><a:rPr lang="en-US"/><a:t> Width</a:t></a:r>',
    '<a:r><a:rPr lang="en-US" b="1"/><a:t>First</a:t></a:r></a:p><a:p><a:r><a:t>second line</a:t></a:r>',
], ids=["two runs", "two paragraphs"])
def test_a_title_is_replaced_whole_keeping_its_first_run_formatting(book, tmp_path, runs):
    def several(text):
        return re.sub(r"(<c:title><c:tx><c:rich>.*?<a:p>(?:<a:pPr>.*?</a:pPr>)?).*?(</a:p></c:rich>)",
                      lambda m: m.group(1) + runs + m.group(2), text, count=1, flags=re.S)

    vm, src = book("xlsxwriter", several)
    assert len(title_runs(chart_text(src))[0] + title_runs(chart_text(src))[-1]) >= 2
    vm.set_chart_title(CHART1, "Sepal Length")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert title_runs(chart_text(out)) == [[("1", "Sepal Length")]]
    assert len(openpyxl.load_workbook(out)["Data"]._charts) == 2


def numeric_categories_book(path):
    """Data with numbers in A and B; a line chart whose categories are the numbers of A."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(4):
        ws.write_row(r, 0, [2020 + r, r * 3])
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"categories": "=Data!$A$1:$A$4", "values": "=Data!$B$1:$B$4"})
    ws.insert_chart("D2", chart)
    wb.close()


def test_category_caches_take_the_kind_of_their_points(tmp_path):
    from openpyxl.chart.chartspace import ChartSpace

    src = tmp_path / "numbers.xlsx"
    numeric_categories_book(str(src))
    assert "<c:cat><c:numRef>" in chart_text(src)
    vm = load_workbook(str(src))
    vm.set_chart_series_cache(CHART1, 0, ["a", "b"], ["1", "2"])
    out = tmp_path / "texts.xlsx"
    vm.save_workbook(str(out))
    ser = ChartSpace.from_tree(ET.fromstring(chart_text(out))).chart.plotArea._charts[0].ser[0]
    assert (ser.cat.numRef, ser.cat.strRef.f, [p.v for p in ser.cat.strRef.strCache.pt]) == \
        (None, "Data!$A$1:$A$4", ["a", "b"])
    assert len(openpyxl.load_workbook(out)["Data"]._charts) == 1

    # Numbers go back into a number cache.
    vm.set_chart_series_cache(CHART1, 0, ["2030", "2031.5"], None)
    vm.save_workbook(str(out))
    ser = ChartSpace.from_tree(ET.fromstring(chart_text(out))).chart.plotArea._charts[0].ser[0]
    assert (ser.cat.strRef, [p.v for p in ser.cat.numRef.numCache.pt]) == (None, [2030, 2031.5])


def test_discarding_a_parts_queued_edits(book, tmp_path):
    vm, src = book("xlsxwriter")
    vm.set_chart_title(CHART1, "Dropped")
    vm.set_chart_series_smooth(CHART2, 0, False)
    created = vm.add_chart("xl/drawings/drawing1.xml", "bar", "Data!$A$2:$A$9", "Data!$B$2:$B$9")
    assert created == "xl/charts/chart-new-1.xml"
    vm.discard_pending_edits(CHART1)
    vm.discard_pending_edits("xl/drawings/drawing1.xml")  # the chart created in it goes too
    with pytest.raises(ValueError, match=f"^no edits are queued for {CHART1}$"):
        vm.discard_pending_edits(CHART1)
    with pytest.raises(ValueError, match="^created chart does not exist: xl/charts/chart-new-1.xml$"):
        vm.add_chart_series(created, "Data!$A$2:$A$9", "Data!$C$2:$C$9", None)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    after, before = entries(out), entries(src)
    assert after[CHART1] == before[CHART1] and not [n for n in after if "chart-new" in n]
    assert "<c:smooth val=\"0\"/>" in after[CHART2].decode()
    # A later chart takes a number of its own.
    assert vm.add_chart("xl/drawings/drawing1.xml", "bar", "Data!$A$2:$A$9", "Data!$B$2:$B$9") == \
        "xl/charts/chart-new-2.xml"
