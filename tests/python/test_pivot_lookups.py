"""GETPIVOTDATA over loaded pivot tables: the compact layout heads its one
label column "Row Labels" (and the column items "Column Labels"), so the
pivot table's own definition says which fields its rows and columns show.
The fixture is a workbook of openpyxl with the pivot cache and three pivot
table definitions added by hand, their cells written as the application
lays them out."""
import zipfile

import openpyxl
import pytest

import office
from verdamo import ExcelError, load_workbook

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."
RELS = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' \
       '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{}</Relationships>'

DATA = [("Category 1", "East", "Q1", 1), ("Category 1", "West", "Q2", 2),
        ("Category 2", "East", "Q1", 3), ("Category 2", "West", "Q2", 4)]

# Each pivot table: its location, row fields, column fields (cache field
# positions), row and column lines, and its cells (row -> values from column A).
PIVOTS = [
    # One row field at A8, the issue's own layout.
    dict(ref="A8:B11", header=1, data_row=1, rows=[0], cols=[],
         row_items='<i><x/></i><i><x v="1"/></i><i t="grand"><x/></i>', col_items="<i/>",
         cells={8: ["Row Labels", "Sum of Score"], 9: ["Category 1", 3], 10: ["Category 2", 7],
                11: ["Grand Total", 10]}),
    # Two row fields, subtotals on the items' own lines, and a column field.
    dict(ref="A20:D28", header=1, data_row=2, rows=[0, 1], cols=[2],
         row_items='<i><x/></i><i r="1"><x/></i><i r="1"><x v="1"/></i><i><x v="1"/></i><i r="1"><x/></i>'
                   '<i r="1"><x v="1"/></i><i t="grand"><x/></i>',
         col_items='<i><x/></i><i><x v="1"/></i><i t="grand"><x/></i>',
         cells={20: ["Sum of Score", "Column Labels"], 21: ["Row Labels", "Q1", "Q2", "Grand Total"],
                22: ["Category 1", 1, 2, 3], 23: ["East", 1, None, 1], 24: ["West", None, 2, 2],
                25: ["Category 2", 3, 4, 7], 26: ["East", 3, None, 3], 27: ["West", None, 4, 4],
                28: ["Grand Total", 4, 6, 10]}),
    # Two row fields with the subtotals on lines of their own below each group.
    dict(ref="A40:B49", header=1, data_row=1, rows=[0, 1], cols=[],
         row_items='<i><x/></i><i r="1"><x/></i><i r="1"><x v="1"/></i><i t="default"><x/></i><i><x v="1"/></i>'
                   '<i r="1"><x/></i><i r="1"><x v="1"/></i><i t="default"><x v="1"/></i><i t="grand"><x/></i>',
         col_items="<i/>",
         cells={40: ["Row Labels", "Sum of Score"], 41: ["Category 1"], 42: ["East", 1], 43: ["West", 2],
                44: ["Category 1 Total", 3], 45: ["Category 2"], 46: ["East", 3], 47: ["West", 4],
                48: ["Category 2 Total", 7], 49: ["Grand Total", 10]}),
]

REF = ExcelError("#REF!")
# Formula -> value, in column H of the report.
CASES = {
    '=GETPIVOTDATA("Sum of Score",A8,"Category","Category 1")': 3,
    '=GETPIVOTDATA("Score",A8,"category","CATEGORY 2")': 7,
    '=GETPIVOTDATA("Sum of Score",B10,"Category","Category 2")': 7,  # any cell of the table
    '=GETPIVOTDATA("Sum of Score",A8)': 10,
    '=GETPIVOTDATA("Sum of Score",A8,"Category","Category 3")': REF,
    '=GETPIVOTDATA("Sum of Score",A8,"Region","East")': REF,
    '=GETPIVOTDATA("Sum of Score",A20,"Category","Category 2","Region","West","Quarter","Q2")': 4,
    '=GETPIVOTDATA("Sum of Score",A20,"Region","West","Category","Category 2")': 4,
    '=GETPIVOTDATA("Sum of Score",A20,"Category","Category 1")': 3,
    '=GETPIVOTDATA("Sum of Score",A20,"Quarter","Q1")': 4,
    '=GETPIVOTDATA("Sum of Score",A20,"Quarter","Q2","Category","Category 2")': 4,
    '=GETPIVOTDATA("Sum of Score",A20)': 10,
    '=GETPIVOTDATA("Sum of Score",A20,"Region","East")': REF,  # its category is not given
    '=GETPIVOTDATA("Sum of Score",A40,"Category","Category 2")': 7,
    '=GETPIVOTDATA("Sum of Score",A40,"Category","Category 1","Region","West")': 2,
    '=GETPIVOTDATA("Sum of Score",A40)': 10,
}


def cache_xml():
    fields = ""
    for i, name in enumerate(["Category", "Region", "Quarter", "Score"]):
        if i < 3:
            items = sorted({row[i] for row in DATA})
            shared = f'<sharedItems count="{len(items)}">' + "".join(f'<s v="{v}"/>' for v in items) + "</sharedItems>"
        else:
            shared = '<sharedItems containsSemiMixedTypes="0" containsString="0" containsNumber="1" ' \
                     'containsInteger="1" minValue="1" maxValue="4"/>'
        fields += f'<cacheField name="{name}" numFmtId="0">{shared}</cacheField>'
    return (f'<pivotCacheDefinition xmlns="{MAIN}" xmlns:r="{REL}" r:id="rId1" refreshOnLoad="1" '
            f'recordCount="{len(DATA)}"><cacheSource type="worksheet"><worksheetSource ref="A1:D5" sheet="Data"/>'
            f'</cacheSource><cacheFields count="4">{fields}</cacheFields></pivotCacheDefinition>')


def records_xml():
    rows = ""
    for cat, region, quarter, score in DATA:
        rows += f'<r><x v="{int(cat[-1]) - 1}"/><x v="{["East", "West"].index(region)}"/>' \
                f'<x v="{int(quarter[-1]) - 1}"/><n v="{score}"/></r>'
    return f'<pivotCacheRecords xmlns="{MAIN}" count="{len(DATA)}">{rows}</pivotCacheRecords>'


def table_xml(n, p):
    fields = ""
    for i in range(4):
        if i in p["rows"] or i in p["cols"]:
            axis = "axisRow" if i in p["rows"] else "axisCol"
            fields += f'<pivotField axis="{axis}" showAll="0"><items count="3"><item x="0"/><item x="1"/>' \
                      '<item t="default"/></items></pivotField>'
        else:
            fields += '<pivotField dataField="1" showAll="0"/>' if i == 3 else '<pivotField showAll="0"/>'
    cols = "".join(f'<field x="{i}"/>' for i in p["cols"])
    subtotal_top = "" if n < 3 else ' subtotalTop="0"'
    return (f'<pivotTableDefinition xmlns="{MAIN}" name="PivotTable{n}" cacheId="7" dataCaption="Values" '
            f'outline="1" outlineData="1"{subtotal_top}>'
            f'<location ref="{p["ref"]}" firstHeaderRow="{p["header"]}" firstDataRow="{p["data_row"]}" '
            f'firstDataCol="1"/><pivotFields count="4">{fields}</pivotFields>'
            f'<rowFields count="{len(p["rows"])}">' + "".join(f'<field x="{i}"/>' for i in p["rows"]) + "</rowFields>"
            f'<rowItems>{p["row_items"]}</rowItems>'
            + (f'<colFields count="{len(p["cols"])}">{cols}</colFields>' if p["cols"] else "")
            + f'<colItems>{p["col_items"]}</colItems>'
            '<dataFields count="1"><dataField name="Sum of Score" fld="3" baseField="0" baseItem="0"/></dataFields>'
            '</pivotTableDefinition>')


def build(path):
    base = path.with_name("base.xlsx")
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["Category", "Region", "Quarter", "Score"])
    for row in DATA:
        data.append(list(row))
    report = wb.create_sheet("Report")
    for p in PIVOTS:
        for r, values in p["cells"].items():
            for c, v in enumerate(values, 1):
                if v is not None:
                    report.cell(r, c, v)
    for i, f in enumerate(CASES, 1):
        report.cell(i, 8, f)
    wb.save(base)
    with zipfile.ZipFile(base) as z:
        files = {n: z.read(n) for n in z.namelist()}
    ct = files["[Content_Types].xml"].decode()
    wbx = files["xl/workbook.xml"].decode()
    wrels = files["xl/_rels/workbook.xml.rels"].decode()
    wrels = wrels.replace("</Relationships>", f'<Relationship Id="rId90" Type="{REL}/pivotCacheDefinition" '
                                              'Target="pivotCache/pivotCacheDefinition1.xml"/></Relationships>')
    if "xmlns:r=" not in wbx[:wbx.index(">", wbx.index("<workbook"))]:
        wbx = wbx.replace("<workbook ", f'<workbook xmlns:r="{REL}" ', 1)
    wbx = wbx.replace("</workbook>", '<pivotCaches><pivotCache cacheId="7" r:id="rId90"/></pivotCaches></workbook>')
    files["xl/pivotCache/pivotCacheDefinition1.xml"] = cache_xml().encode()
    files["xl/pivotCache/pivotCacheRecords1.xml"] = records_xml().encode()
    files["xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels"] = RELS.format(
        f'<Relationship Id="rId1" Type="{REL}/pivotCacheRecords" Target="pivotCacheRecords1.xml"/>').encode()
    overrides = ('<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" '
                 f'ContentType="{CT}pivotCacheDefinition+xml"/>'
                 '<Override PartName="/xl/pivotCache/pivotCacheRecords1.xml" '
                 f'ContentType="{CT}pivotCacheRecords+xml"/>')
    sheet_rels = ""
    for n, p in enumerate(PIVOTS, 1):
        files[f"xl/pivotTables/pivotTable{n}.xml"] = table_xml(n, p).encode()
        files[f"xl/pivotTables/_rels/pivotTable{n}.xml.rels"] = RELS.format(
            f'<Relationship Id="rId1" Type="{REL}/pivotCacheDefinition" '
            'Target="../pivotCache/pivotCacheDefinition1.xml"/>').encode()
        overrides += f'<Override PartName="/xl/pivotTables/pivotTable{n}.xml" ContentType="{CT}pivotTable+xml"/>'
        sheet_rels += f'<Relationship Id="rId{n}" Type="{REL}/pivotTable" Target="../pivotTables/pivotTable{n}.xml"/>'
    files["xl/worksheets/_rels/sheet2.xml.rels"] = RELS.format(sheet_rels).encode()
    files["[Content_Types].xml"] = ct.replace("</Types>", overrides + "</Types>").encode()
    files["xl/workbook.xml"] = wbx.encode()
    files["xl/_rels/workbook.xml.rels"] = wrels.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return path


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    return build(tmp_path_factory.mktemp("pivots") / "pivots.xlsx")


@pytest.fixture(scope="module")
def computed(book):
    vm = load_workbook(str(book), sheet="Report")
    vm.recalculate()
    return vm


@pytest.mark.parametrize("formula", list(CASES))
def test_getpivotdata_reads_the_pivot_tables_own_fields(computed, formula):
    row = list(CASES).index(formula) + 1
    assert computed.get_cell(row, 8) == CASES[formula]


def test_a_row_edit_through_a_pivot_table_leaves_only_its_cells(book):
    vm = load_workbook(str(book), sheet="Report")
    vm.insert_rows(30)  # below the first two, above the third
    vm.recalculate()
    assert vm.get_cell(1, 8) == 3 and vm.get_cell(7, 8) == 4
    assert vm.get_cell(14, 8) == 7  # moved along: A41 now
    vm.insert_rows(9)  # through the first
    vm.recalculate()
    # As the cells alone show it: no header names Category.
    assert vm.get_cell(1, 8) == REF


def test_libreoffice_agrees(book, tmp_path):
    # It rebuilds the pivot tables from their cache and answers from them.
    theirs = office.values(book, tmp_path)["Report"]
    want = [str(v) if isinstance(v, ExcelError) else v for v in CASES.values()]
    assert [theirs.get((row, 8)) for row in range(1, len(CASES) + 1)] == want
