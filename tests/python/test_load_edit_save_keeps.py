"""A workbook loaded, one unrelated cell written, recalculated and saved keeps
what it held: its drawings' anchors, texts with formatted runs, column widths
(with or without customWidth, hidden ranges among them), row heights (with
or without customHeight, hidden rows among them), what-if data tables
with their cached values, every cell's number format and value, the sheets'
own names beside the workbook's, and every part. One reader takes all of it
from a package, and each save is compared with its source: for the workbooks
made here, as openpyxl reads both and as LibreOffice shows both; for the
richest workbooks the other tests build, as openpyxl reads both."""
import datetime
import posixpath
import re
import urllib.parse
import zipfile
from xml.etree import ElementTree

import pytest

import carried_books
import office
import table_parts
import test_chart_edits
import test_copied_sheets
import test_created_charts
import test_drawing_edits
import test_kept_drawings
import test_line_edits_metadata
import test_office_consumers
import test_pivot_edits
import test_save_roundtrip
import test_tables_follow_cells
import test_xml_text_roundtrip
import verdamo

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.cell.rich_text import CellRichText, TextBlock  # noqa: E402
from openpyxl.cell.text import InlineFont  # noqa: E402
from openpyxl.workbook.defined_name import DefinedName  # noqa: E402
from openpyxl.worksheet.formula import ArrayFormula, DataTableFormula  # noqa: E402

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R_ID = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"


# ---- What a package holds ----

def _targets(z, part):
    """{relationship id: part name, or the target as written for a place
    outside the package or inside the workbook} of `part`'s relationships."""
    folder, _, file = part.rpartition("/")
    rels = f"{folder}/_rels/{file}.rels"
    if rels not in z.namelist():
        return {}
    out = {}
    for r in ElementTree.fromstring(z.read(rels)).iter(PKG_REL + "Relationship"):
        target = r.get("Target")
        if r.get("TargetMode") != "External" and not target.startswith("#"):
            target = urllib.parse.unquote(target)
            target = target[1:] if target.startswith("/") else posixpath.normpath(posixpath.join(folder, target))
        out[r.get("Id")] = target
    return out


def _anchors(z, sheet_part):
    """(anchor kind, shape kind, from, to, link) of each anchor of the
    sheet's drawing, in document order; from and to as (column, row), link
    the target of the shape's link."""
    root = ElementTree.fromstring(z.read(sheet_part))
    drawing = root.find(MAIN + "drawing")
    if drawing is None:
        return []
    part = _targets(z, sheet_part)[drawing.get(R_ID)]
    links = _targets(z, part)
    out = []
    for anchor in ElementTree.fromstring(z.read(part)):
        local = anchor.tag.rpartition("}")[2]
        if not local.endswith("Anchor"):
            continue
        corners, shape = {}, None
        for child in anchor:
            name = child.tag.rpartition("}")[2]
            if name in ("from", "to"):
                corners[name] = tuple(int(child.find(child.tag[:-len(name)] + k).text) for k in ("col", "row"))
            elif name not in ("ext", "pos", "clientData"):
                shape = name
        link = next((links.get(e.get(R_ID)) for e in anchor.iter() if e.tag.endswith("}hlinkClick")), None)
        out.append((local, shape, corners.get("from"), corners.get("to"), link))
    return out


# Children of the workbook and worksheet parts the writer makes from the
# model, compared through what openpyxl reads of them; the others are
# compared as they are.
MODEL_ELEMENTS = {"sheets", "definedNames", "dimension", "cols", "sheetData", "mergeCells"}


def _elements(z, part):
    """{name: XML} of the part's other children, and of each extension of
    its extension list by its uri; relationship ids replaced by their
    targets, since a save may number them anew."""
    targets = _targets(z, part)

    def text(element):
        for e in element.iter():
            for k, v in e.attrib.items():
                if k.startswith(R_ID[:-2]):
                    e.set(k, targets.get(v, v))
            # White space between elements is layout, not content.
            e.tail = None if e.tail is None or not e.tail.strip() else e.tail
            e.text = None if e.text is None or (len(e) and not e.text.strip()) else e.text
        element.tail = None
        return ElementTree.tostring(element)

    out = {}
    for child in ElementTree.fromstring(z.read(part)):
        name = child.tag.rpartition("}")[2]
        if name == "extLst":
            out.update({("ext", e.get("uri")): text(e) for e in child})
        elif name not in MODEL_ELEMENTS:
            out[name] = out.get(name, b"") + text(child)
    return out


def _xml(obj, tag=None):
    return None if obj is None else ElementTree.tostring(obj.to_tree(tag) if tag else obj.to_tree())


def _cell_facets(c, cached):
    """{facet: value} of one cell that holds something."""
    v = c.value
    out = {"formats": c.number_format,
           "styles": tuple(_xml(x) for x in (c.font, c.fill, c.border, c.alignment, c.protection))}
    if isinstance(v, CellRichText):
        out["runs"] = [(b, None) if isinstance(b, str) else (b.text, _xml(b.font, "rPr")) for b in v]
    elif isinstance(v, DataTableFormula):
        c1, r1, c2, r2 = openpyxl.utils.range_boundaries(v.ref)
        out["data tables"] = (dict(v), [[cached.cell(r, k).value for k in range(c1, c2 + 1)]
                                        for r in range(r1, r2 + 1)])
    elif isinstance(v, ArrayFormula):
        out["formulas"] = (v.ref, v.text)
    elif isinstance(v, str) and v.startswith("="):
        out["formulas"] = v
    if cached[c.coordinate].value is not None:
        out["values"] = cached[c.coordinate].value
    if c.hyperlink:
        out["links"] = (c.hyperlink.target, c.hyperlink.location)
    if c.comment:
        out["notes"] = c.comment.text
    return out


# What each sheet holds beside its cells: {facet: ws -> {key: value}}.
SHEET_FACETS = {
    "widths": lambda ws: {(d.min, d.max): (d.width, d.hidden, d.outline_level, d.bestFit)
                         for d in ws.column_dimensions.values()},
    "rows": lambda ws: {r: (d.height, d.hidden) for r, d in ws.row_dimensions.items() if d.height or d.hidden},
    "merges": lambda ws: dict.fromkeys(map(str, ws.merged_cells.ranges), True),
    "validations": lambda ws: {str(v.sqref): (v.type, v.formula1, v.formula2)
                               for v in ws.data_validations.dataValidation},
    "conditional formats": lambda ws: {str(cf.sqref): [(r.type, r.operator, r.formula) for r in cf.rules]
                                       for cf in ws.conditional_formatting},
    "tables": lambda ws: {t.displayName: (t.ref, [c.name for c in t.tableColumns], t.totalsRowCount)
                          for t in ws.tables.values()},
    "filters": lambda ws: {"ref": ws.auto_filter.ref} if ws.auto_filter.ref else {},
    "sheets": lambda ws: {"sheet": (ws.sheet_state, ws.protection.sheet, ws.freeze_panes, ws.print_options.gridLines,
                                    ws.page_setup.orientation, ws.oddHeader.center.text,
                                    _xml(ws.sheet_properties.tabColor), ws.print_area, ws.print_title_rows)},
}
# Parts a save writes from the model (table parts with their formulas in
# the application's form); it carries the others as they are.
WRITTEN_PARTS = re.compile(r"\[Content_Types\]\.xml|_rels/\.rels|xl/workbook\.xml|xl/_rels/workbook\.xml\.rels|"
                           r"xl/sharedStrings\.xml|xl/styles\.xml|xl/worksheets/[^/]+\.xml|xl/tables/[^/]+\.xml")
CELL_FACETS = ("formats", "styles", "runs", "formulas", "values", "data tables", "links", "notes")
FACETS = ("anchors", "elements", "row marks", *CELL_FACETS, *SHEET_FACETS, "names", "parts")


def _row_marks(z, sheet_part):
    """{row: (ht, customHeight, hidden)} of the rows that carry a height or
    hide, as the part writes them (openpyxl reads no customHeight)."""
    def true(v):
        return v in ("1", "true")
    out = {}
    for row in ElementTree.fromstring(z.read(sheet_part)).iter(MAIN + "row"):
        ht, hidden = row.get("ht"), true(row.get("hidden"))
        if ht is not None or hidden:
            out[int(row.get("r"))] = (None if ht is None else float(ht), true(row.get("customHeight")), hidden)
    return out


def held(path):
    """What the package at `path` holds that a save must keep, as facets
    {key: value}, keys led by the sheet's title:
    anchors (sheet, i): (anchor kind, shape kind, from, to, link) of its drawing;
    row marks (sheet, row): (height, customHeight, hidden) of a row with either;
    per cell holding a value or a format, (sheet, cell): its number format,
    style (font, fill, border, alignment, protection), runs of a text with
    them, formula, value (a formula's as cached), what-if data table
    (attributes and cached values), link and note;
    elements (sheet, name): the XML of the worksheet's other children (and
    (None, name) the workbook's);
    the sheet's SHEET_FACETS; names (scope, name): (text, hidden, comment),
    scope None for the workbook's; parts name: the bytes of each part a save
    carries, True for those it writes."""
    facets = {k: {} for k in FACETS}
    book = openpyxl.load_workbook(path, rich_text=True)
    cached = openpyxl.load_workbook(path, data_only=True)
    with zipfile.ZipFile(path) as z:
        facets["parts"] = {n: True if WRITTEN_PARTS.fullmatch(n) else z.read(n) for n in z.namelist()}
        parts = _targets(z, "xl/workbook.xml")
        for sheet in ElementTree.fromstring(z.read("xl/workbook.xml")).iter(MAIN + "sheet"):
            title, part = sheet.get("name"), parts[sheet.get(R_ID)]
            for i, anchor in enumerate(_anchors(z, part)):
                facets["anchors"][(title, i)] = anchor
            for row, marks in _row_marks(z, part).items():
                facets["row marks"][(title, row)] = marks
            for name, xml in _elements(z, part).items():
                facets["elements"][(title, name)] = xml
        for name, xml in _elements(z, "xl/workbook.xml").items():
            facets["elements"][(None, name)] = xml
    for scope, names in [(None, book.defined_names)] + [(ws.title, ws.defined_names) for ws in book.worksheets]:
        for name, d in names.items():
            facets["names"][(scope, name)] = (d.attr_text, d.hidden, d.comment)
    for ws in book.worksheets:
        for facet, read in SHEET_FACETS.items():
            facets[facet].update({(ws.title, k): v for k, v in read(ws).items()})
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None or c.has_style or c.comment or c.hyperlink:
                    for facet, v in _cell_facets(c, cached[ws.title]).items():
                        facets[facet][(ws.title, c.coordinate)] = v
    return facets


# A save may add cached values (of formulas the source left uncached) and
# parts (shared strings, styles); from the rest it may add nothing.
MAY_GROW = {"values", "parts"}


def losses(before, after, written, facets=None):
    """{facet: {key: (before, after)}} of what `after` lost or changed of
    `before` (of the `facets` named, by default all); the keys `written`
    (the cell written and its row) are left out of both."""
    found = {}
    for facet, was in before.items():
        if facets is not None and facet not in facets:
            continue
        now = {k: v for k, v in after[facet].items() if k not in written}
        was = {k: v for k, v in was.items() if k not in written}
        if facet in MAY_GROW:
            now = {k: v for k, v in now.items() if k in was}
        diff = {k: (was.get(k), now.get(k)) for k in was.keys() | now.keys() if was.get(k) != now.get(k)}
        if diff:
            found[facet] = diff
    return found


def edited_and_saved(src, out):
    """Loads `src`, writes a new text below the first sheet's cells (so the
    shared strings are written anew), recalculates and saves to `out`. The
    keys of the cell written and of its row."""
    first = openpyxl.load_workbook(src).worksheets[0]
    row = first.max_row + 2
    vm = verdamo.load_workbook(str(src))
    vm.set_cell(row, 1, "written")
    vm.recalculate()
    vm.save_workbook(str(out))
    return {(first.title, f"A{row}"), (first.title, row)}


def patched(path, edits):
    """The package at `path` with parts' texts passed through edits {part: text -> text}."""
    with zipfile.ZipFile(path) as z:
        data = {n: z.read(n) for n in z.namelist()}
    for name, edit in edits.items():
        data[name] = edit(data[name].decode()).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in data.items():
            z.writestr(name, body)
    return path


# ---- Workbooks, one per kept thing, as the application writes them ----

def linked_shapes(path):
    """Pictures and text boxes linking to places in the workbook, on Data and
    FY months, charts on Data and Third (XlsxWriter)."""
    return test_kept_drawings.linked_book(path, path.parent)


PHONETIC = '<t>\u6771</t><rPh sb="0" eb="1"><t>\u30c8</t></rPh><phoneticPr fontId="0"/>'


def rich_texts(path):
    """Shared texts with runs (XlsxWriter): on Notes, A1 and A3 one text
    with a bold red run, A2 the same text plain, B2 a text with its phonetic
    reading; on More, italic, underlined and superscript runs."""
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path))
    notes, more = wb.add_worksheet("Notes"), wb.add_worksheet("More")
    red = wb.add_format({"bold": True, "font_color": "red", "font_size": 12})
    for cell in ("A1", "A3"):
        notes.write_rich_string(cell, red, "Due", " by Friday")
    notes.write("A2", "Due by Friday")
    notes.write("B1", 3)
    notes.write("B2", "\u6771")
    more.write_rich_string("B2", "x", wb.add_format({"italic": True, "underline": True}), "2",
                           wb.add_format({"font_script": 1}), "n")
    wb.close()
    return patched(path, {"xl/sharedStrings.xml": lambda x: x.replace("<t>\u6771</t>", PHONETIC)})


def widths(path):
    """Widths as the application writes them: with and without customWidth,
    a style and an outline level, and the columns past the used ones hidden."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for c in range(1, 6):
        ws.cell(1, c, c)
    wb.save(path)
    cols = ('<cols><col min="1" max="1" width="31.5"/><col min="2" max="2" width="9.140625" style="0"/>'
            '<col min="3" max="4" width="20" customWidth="1" bestFit="1" outlineLevel="1"/>'
            '<col min="11" max="16384" width="11.43" hidden="1"/></cols>')
    return patched(path, {"xl/worksheets/sheet1.xml": lambda x: x.replace("<sheetData", cols + "<sheetData", 1)})


def with_cached(values, extra=None):
    """An edit of a worksheet's text giving the formulas at the cells of
    `values` those cached values, and the cells of `extra` their element
    after the start tag."""
    def edit(text):
        text = re.sub(r'<c r="(\w+)"([^>]*)><f>([^<]*)</f><v\s*/?>(?:</v>)?',
                      lambda m: f'<c r="{m[1]}"{m[2]}><f>{m[3]}</f><v>{values[m[1]]}</v>', text)
        for cell, element in (extra or {}).items():
            text = re.sub(rf'(<c r="{cell}"[^>]*>)', lambda m: m[1] + element, text)
        return text
    return edit


def data_table(path):
    """A what-if data table: A1 the input, B2 computes from it, B3:B5 the
    table over the inputs in A3:A5, C1 sums it (values cached as the
    application caches them)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["C1"], ws["B2"] = 2, "=SUM(B3:B5)", "=A1*10"
    for r in (3, 4, 5):
        ws.cell(r, 1, r - 2)
        ws.cell(r, 2, (r - 2) * 10)
    wb.save(path)
    return patched(path, {"xl/worksheets/sheet1.xml": with_cached(
        {"C1": 60, "B2": 20}, {"B3": '<f t="dataTable" ref="B3:B5" dt2D="0" dtr="0" r1="A1"/>'})})


def dates(path):
    """Date formulas under General (the file caches their serials), dated
    cells under date formats, and a date formula under one."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Dates"
    ws["A1"], ws["B1"], ws["C1"] = "=DATE(1905,1,1)", "=A1", "=A1+1"
    ws["A2"], ws["B2"], ws["C2"] = datetime.date(2024, 1, 15), datetime.datetime(2024, 2, 29, 12), 45306
    ws["A2"].number_format, ws["C2"].number_format = "mm-dd-yy", "d mmm yyyy"
    ws["A3"] = "=A2+1"
    ws["A3"].number_format = "yyyy-mm-dd"
    ws["B3"] = 0.5
    ws["B3"].number_format = "h:mm AM/PM"
    wb.save(path)
    return patched(path, {"xl/worksheets/sheet1.xml": with_cached({"A1": 1828, "B1": 1828, "C1": 1829, "A3": 45307})})


def sheet_names(path):
    """Sheets FY 1 and FY 2 each with its own Rate, formulas on each reading
    its own; the workbook's Total and Rate beside them; FY 2's print area
    and a hidden name with a comment."""
    wb = openpyxl.Workbook()
    first = wb.active
    first.title = "FY 1"
    second = wb.create_sheet("FY 2")
    for ws, rate in ((first, 0.1), (second, 0.2)):
        ws["A1"], ws["B1"] = rate, "=Rate*100"
        ws.defined_names["Rate"] = DefinedName("Rate", attr_text=f"'{ws.title}'!$A$1")
    wb.defined_names["Total"] = DefinedName("Total", attr_text="'FY 1'!$B$1+'FY 2'!$B$1")
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text="0.5")
    second.defined_names["Basis"] = DefinedName("Basis", attr_text="'FY 2'!$A$1", hidden=True, comment="why")
    second.print_area = "A1:B1"
    first["C1"], first["D1"] = "=Total", "=SUM(Rate,'FY 2'!Basis)"
    wb.save(path)
    return path


def row_heights(path):
    """Heights as the application writes them: rows it sized to their
    contents (ht without customHeight), rows sized by hand (customHeight, in
    either spelling), hidden rows with and without a height, and a sized row
    without cells."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Rows"
    for r in range(1, 8):
        ws.cell(r, 1, r)
    wb.save(path)
    marks = {1: ' ht="15.5"', 2: ' ht="30" customHeight="1"', 3: ' hidden="1"', 4: ' ht="21.75" hidden="1"',
             5: ' ht="0" customHeight="1" hidden="1"', 7: ' ht="12.75" customHeight="true"'}

    def edit(text):
        text = re.sub(r'<row r="(\d+)"', lambda m: m[0] + marks.get(int(m[1]), ""), text)
        return text.replace("</sheetData>", '<row r="12" ht="40"/></sheetData>')
    return patched(path, {"xl/worksheets/sheet1.xml": edit})


# (name, builder, facets the source must hold, facets LibreOffice must show of it)
KEPT = [
    ("linked shapes", linked_shapes, {"anchors"}, {"anchors"}),
    ("rich texts", rich_texts, {"runs"}, {"runs"}),
    ("widths", widths, {"widths"}, {"widths"}),
    ("row heights", row_heights, {"rows", "row marks"}, {"rows"}),
    ("data table", data_table, {"data tables"}, {"values"}),
    ("dates", dates, {"formats"}, {"formats", "values"}),
    ("sheet names", sheet_names, {"names"}, {"names", "values"}),
]
# LibreOffice names the parts it writes its own way, and marks the heights of
# rows its own way.
OFFICE_FACETS = set(FACETS) - {"parts", "row marks"}


@pytest.fixture(scope="module")
def kept(tmp_path_factory):
    """{name: (source, save, written cell, LibreOffice's source, LibreOffice's
    save)}, LibreOffice opening every file in one session; a round trip that
    failed maps to its exception."""
    folder = tmp_path_factory.mktemp("kept")
    trips, jobs = {}, []
    for name, build, *_ in KEPT:
        where = folder / name.replace(" ", "-")
        where.mkdir()
        try:
            src = build(where / "src.xlsx")
            out = where / "out.xlsx"
            trips[name] = (src, out, edited_and_saved(src, out))
            jobs += [(src, []), (out, [])]
        except Exception as e:  # reported by the row's test
            trips[name] = e
    books = iter(office.edited_books(jobs, folder / "lo"))
    return {name: trip if isinstance(trip, Exception) else (*trip, next(books), next(books))
            for name, trip in trips.items()}


@pytest.mark.parametrize("name, holds, office_shows", [(n, h, o) for n, _, h, o in KEPT], ids=[k[0] for k in KEPT])
def test_a_save_keeps_what_the_workbook_held(kept, name, holds, office_shows):
    trip = kept[name]
    if isinstance(trip, Exception):
        raise trip
    src, out, written, office_src, office_out = trip
    before = held(src)
    assert all(before[f] for f in holds), "the workbook holds nothing to keep"
    assert losses(before, held(out), written) == {}
    carried_books.check_xml_parts(out)
    before = held(office_src)
    assert all(before[f] for f in office_shows), "LibreOffice shows nothing of it"
    assert losses(before, held(office_out), written, OFFICE_FACETS) == {}


# ---- The richest workbooks the other tests build ----

def save_roundtrip_book(path):
    """Merges, hidden and tall rows, widths, a validation, a filter,
    protection, a header, hidden sheets, a table, a name, a pivot cache,
    customXml, printer settings, a picture drawing, custom properties."""
    base = path.with_name("base.xlsx")
    test_save_roundtrip.openpyxl_book(base)
    test_save_roundtrip.add_parts(base, path)
    return path


# (name, builder of a workbook at the path given)
FIXTURES = [
    ("carried parts", lambda p: carried_books.build(p, carried_books.KINDS + ("links",))),
    ("carried and regenerated parts", save_roundtrip_book),
    ("charts of XlsxWriter", lambda p: test_chart_edits.xlsxwriter_book(str(p))),
    ("charts of openpyxl", lambda p: test_chart_edits.openpyxl_book(str(p))),
    ("charts on two sheets", test_created_charts.base_book),
    ("drawing of four anchors", lambda p: test_drawing_edits.openpyxl_book(str(p))),
    ("shapes of XlsxWriter", lambda p: test_drawing_edits.xlsxwriter_book(str(p))),
    ("pivot and external link", lambda p: test_pivot_edits.build(p, p.parent)),
    ("notes, links and conditional formats", test_copied_sheets.source_book),
    ("metadata of every kind", test_line_edits_metadata.book),
    ("notes and links", test_office_consumers.notes_and_links),
    ("styles, table and names", test_xml_text_roundtrip.styled_book),
    ("table with a totals row", test_tables_follow_cells.sales_book),
    ("calculated column", test_tables_follow_cells.calculated_book),
    ("table, formats, names and validations", test_tables_follow_cells.rates_book),
]


# openpyxl reads not the extension lists (they are compared as XML).
@pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")
@pytest.mark.parametrize("build", [b for _, b in FIXTURES], ids=[n for n, _ in FIXTURES])
def test_a_save_keeps_what_the_tests_workbooks_hold(tmp_path, build):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    build(src)
    written = edited_and_saved(src, out)
    assert losses(held(src), held(out), written) == {}
    carried_books.check_xml_parts(out)
    assert table_parts.disagreements(out) == []
