"""What the common application's own files hold: defined names whose text is
a formula (of the workbook or of one sheet, relative to the cell that uses
them), names and formulas the grammar must read (line breaks, backslashes,
a sheet's own names), whole rows in array formulas, CR LF in XML text, and
packages with an empty relationship id or a shared string past the table.
Each through a workbook written by openpyxl (or xlsxwriter, for shared
strings) and, where it applies, through set_cell_formula; saved files keep
every name and formula as stored."""
import re
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.formula import ArrayFormula
from openpyxl.worksheet.table import Table, TableColumn

import office
import verdamo
from verdamo import ExcelError

# (name, text, sheet it is scoped to or None)
NAMES = [
    ("Data", "OFFSET(Sheet1!$A$1,0,0,COUNTA(Sheet1!$A:$A),1)", None),
    ("Total", "SUM(tblExpenses[Amount])", None),
    ("InterestRate", "Sheet1!$B$1", None),
    ("TaxRate", "Sheet1!$B$2", None),
    ("EquivRate", "InterestRate/(1-TaxRate)", None),
    ("MyCalc", "INT((1+2)/PI()*100)", None),
    ("NM", "'In(opt)'!$H$3", None),
    ("AboveFour", "Sheet1!A1048573:A1048576", None),
    ("LeftCell", "Sheet1!XFD1", None),
    ("Bad", "Sheet1!#REF!", None),
    ("Rate", "0.1", None),
    ("Rate", "0.2", "Calc"),
    ("NR_To_A1", "Sheet1!$C$1", "Defines"),
    ("HSI\\10_1\\1460___val", "Sheet1!$C$2", None),
    ("Twice", "_xlfn.LAMBDA(_xlpm.n,_xlpm.n*2)", None),
    ("Fact", "_xlfn.LAMBDA(_xlpm.n,IF(_xlpm.n<2,1,_xlpm.n*Fact(_xlpm.n-1)))", None),
    ("Label", '"total"', None),
]

# (cell of Calc, formula, value): the examples of the common application's
# files, each name form once.
CASES = [
    ("A1", "=SUM(Data)", 10),
    ("A2", '=COUNTIF(Data,">2")', 2),
    ("A3", "=INDEX(Data,3)", 3),
    ("A4", "=Total", 60),
    ("A5", "=SUM(AboveFour)", 10),  # the four cells above, on Sheet1
    ("A6", "=MyCalc", 95),
    ("A7", "=NM*2", 10),
    ("A8", "=Bad", ExcelError("#REF!")),
    ("A9", "=Rate", 0.2),
    ("A10", "=Defines!NR_To_A1", 7),
    ("A11", "=HSI\\10_1\\1460___val+1", 9),
    ("A12", "=Twice(4)+SUM(MAP(Data,Twice))", 28),
    ("A13", "=LET(Rate,5,Rate*2)", 10),
    ("A14", '=Label&"!"', "total!"),
    ("A15", "=SUM(\r\n1,2\r\n)", 3),
    ("A16", "=B21\r\n+B22", 11),
    ("A17", "=EquivRate", 0.1),
    ("A18", "=Fact(5)", 120),
    ("B19", "=SUM(Sheet1!AboveFour)", 1000),  # Sheet1!B15:B18
    ("C20", "=LeftCell*3", 15),  # Sheet1!B20
]


def book(path):
    wb = openpyxl.Workbook()
    s1 = wb.active
    s1.title = "Sheet1"
    for r in range(1, 5):
        s1.cell(r, 1, r)
    s1["B1"], s1["B2"], s1["C1"], s1["C2"] = 0.05, 0.5, 7, 8
    for r, v in ((15, 100), (16, 200), (17, 300), (18, 400)):
        s1.cell(r, 2, v)
    s1["B20"] = 5
    wb.create_sheet("In(opt)")["H3"] = 5
    wb.create_sheet("Defines")
    ex = wb.create_sheet("Expenses")
    ex.append(["Item", "Amount"])
    for item, amount in (("a", 10), ("b", 20), ("c", 30)):
        ex.append([item, amount])
    t = Table(displayName="tblExpenses", ref="A1:B4")
    t.tableColumns = [TableColumn(id=1, name="Item"), TableColumn(id=2, name="Amount")]
    ex.add_table(t)
    calc = wb.create_sheet("Calc")
    calc["B21"], calc["B22"] = 6, 5
    for cell, text, _ in CASES:
        calc[cell] = text
    for name, text, scope in NAMES:
        (wb[scope] if scope else wb).defined_names[name] = DefinedName(name, attr_text=text)
    wb.save(path)
    return path


def position(cell):
    col, row = re.match(r"([A-Z]+)(\d+)", cell).groups()
    return int(row), openpyxl.utils.column_index_from_string(col)


def value_of(vm, cell):
    return vm.get_cell(*position(cell))


def same(a, b):
    if isinstance(b, float):
        return a == pytest.approx(b)
    return a == b


@pytest.fixture
def names_book(tmp_path):
    return book(tmp_path / "names.xlsx")


def test_names_of_every_form_recalculate_in_a_loaded_file(names_book):
    vm = verdamo.load_workbook(str(names_book))
    assert vm.recalculate() == []
    vm.set_sheet("Calc")
    got = {cell: value_of(vm, cell) for cell, _, _ in CASES}
    want = {cell: v for cell, _, v in CASES}
    assert [c for c in got if not same(got[c], want[c])] == [], (got, want)


def test_names_evaluate_at_once_through_set_cell_formula(names_book):
    vm = verdamo.load_workbook(str(names_book))
    vm.recalculate()
    vm.set_sheet("Calc")
    for cell, text, value in CASES:
        col, row = re.match(r"([A-Z]+)(\d+)", cell).groups()
        vm.set_cell_formula(int(row), openpyxl.utils.column_index_from_string(col), text)
        assert same(value_of(vm, cell), value), text
    # A name's formula spills like any array: Data is A1:A4 of Sheet1.
    vm.set_cell_formula(30, 3, "=Data*10")
    assert [vm.get_cell(r, 3) for r in range(30, 35)] == [10, 20, 30, 40, None]


def test_formulas_through_names_follow_their_inputs(names_book):
    vm = verdamo.load_workbook(str(names_book))
    vm.recalculate()
    vm.set_sheet("Sheet1")
    vm.set_cell(2, 1, 20)  # inside Data
    vm.set_cell(5, 1, 100)  # Data grows by one row: COUNTA follows
    vm.set_cell(2, 2, 0.75)  # TaxRate
    vm.set_sheet("Expenses")
    vm.set_cell(2, 2, 1000)  # inside the table Total sums
    vm.recalculate()
    vm.set_sheet("Calc")
    assert value_of(vm, "A1") == 1 + 20 + 3 + 4 + 100
    assert value_of(vm, "A4") == 1050
    assert value_of(vm, "A17") == pytest.approx(0.2)


def test_inserted_rows_move_every_reference_of_names(names_book, tmp_path):
    vm = verdamo.load_workbook(str(names_book))
    vm.set_sheet("Sheet1")
    vm.insert_rows(2, 1)  # Sheet1 column A: 1, blank, 2, 3, 4
    out = tmp_path / "inserted.xlsx"
    vm.save_workbook(str(out))
    saved = {n: d.attr_text for n, d in openpyxl.load_workbook(out).defined_names.items()}
    assert {n: saved[n] for n in ("TaxRate", "InterestRate", "AboveFour", "LeftCell", "Data")} == {
        "TaxRate": "Sheet1!$B$3", "InterestRate": "Sheet1!$B$1",
        # Parts without "$" follow as those with it do (the application moves
        # them alike): the block's far end stays at the grid's edge.
        "AboveFour": "Sheet1!A1048574:A1048576", "LeftCell": "Sheet1!XFD1",
        "Data": "OFFSET(Sheet1!$A$1,0,0,COUNTA(Sheet1!$A:$A),1)"}
    for book in (vm, verdamo.load_workbook(str(out))):
        assert book.recalculate() == []
        book.set_sheet("Calc")
        assert [value_of(book, c) for c in ("A1", "A5", "A17")] == [6, 5, pytest.approx(0.1)]


# Names with and without "$", of the workbook and of a sheet, through one
# edit each: (edit, LibreOffice's same edit, Rel, Abs, Mixed, the sheet's
# Near). Every part follows, "$" or not, as the application moves them.
RELATIVE_EDITS = [
    (lambda vm: vm.insert_rows(2, 2, sheet="Sheet1"), {"op": "insert_rows", "sheet": "Sheet1", "at": 2, "count": 2},
     "Sheet1!C7:C8", "Sheet1!$C$7:$C$8", "Sheet1!$C7:C$8", "Sheet1!C7"),
    (lambda vm: vm.delete_rows(1, 1, sheet="Sheet1"), {"op": "delete_rows", "sheet": "Sheet1", "at": 1, "count": 1},
     "Sheet1!C4:C5", "Sheet1!$C$4:$C$5", "Sheet1!$C4:C$5", "Sheet1!C4"),
    (lambda vm: vm.insert_cols(1, 1, sheet="Sheet1"), {"op": "insert_cols", "sheet": "Sheet1", "at": 1, "count": 1},
     "Sheet1!D5:D6", "Sheet1!$D$5:$D$6", "Sheet1!$D5:D$6", "Sheet1!D5"),
    (lambda vm: vm.delete_cols(2, 1, sheet="Sheet1"), {"op": "delete_cols", "sheet": "Sheet1", "at": 2, "count": 1},
     "Sheet1!B5:B6", "Sheet1!$B$5:$B$6", "Sheet1!$B5:B$6", "Sheet1!B5"),
    (lambda vm: vm.move_range("C5:C6", rows=3, cols=1, sheet="Sheet1"),
     {"op": "move", "sheet": "Sheet1", "first_row": 5, "first_col": 3, "last_row": 6, "last_col": 3, "rows": 3,
      "cols": 1},
     "Sheet1!D8:D9", "Sheet1!$D$8:$D$9", "Sheet1!$D8:D$9", "Sheet1!D8"),
]
RELATIVE_IDS = ["insert rows", "delete a row", "insert a column", "delete a column", "move"]


def relative_names_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    ws["C5"], ws["C6"] = 5, 6
    for name, text in (("Rel", "Sheet1!C5:C6"), ("Abs", "Sheet1!$C$5:$C$6"), ("Mixed", "Sheet1!$C5:C$6")):
        wb.defined_names[name] = DefinedName(name, attr_text=text)
    ws.defined_names["Near"] = DefinedName("Near", attr_text="Sheet1!C5")
    wb.save(path)
    return path


def saved_names(path):
    """A saved file's names: {name or "Sheet1!name": text}."""
    saved = openpyxl.load_workbook(path)
    got = {n: d.attr_text for n, d in saved.defined_names.items()}
    got.update({f"Sheet1!{n}": d.attr_text for n, d in saved["Sheet1"].defined_names.items()})
    return got


@pytest.mark.parametrize("edit, lo_edit, rel, absolute, mixed, near", RELATIVE_EDITS, ids=RELATIVE_IDS)
def test_names_without_dollars_follow_row_column_and_move_edits(tmp_path, edit, lo_edit, rel, absolute, mixed, near):
    vm = verdamo.load_workbook(str(relative_names_book(tmp_path / "rel.xlsx")))
    edit(vm)
    want = {"Rel": rel, "Abs": absolute, "Mixed": mixed, "Sheet1!Near": near}
    assert vm.defined_names() == want
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert saved_names(tmp_path / "out.xlsx") == want


def test_names_through_row_column_and_move_edits_against_libreoffice(tmp_path):
    # LibreOffice moves the "$" parts alone; every name with a part written
    # without "$" is a known difference, the rest must agree.
    src = relative_names_book(tmp_path / "rel.xlsx")
    theirs = office.edited_books([(src, [lo_edit]) for _, lo_edit, *_ in RELATIVE_EDITS], tmp_path / "lo")
    differences = {}
    for label, (edit, _, *want), lo in zip(RELATIVE_IDS, RELATIVE_EDITS, theirs):
        ours = dict(zip(("Rel", "Abs", "Mixed", "Sheet1!Near"), want))
        lo_names = saved_names(lo)
        differences.update({(label, n): (ours[n], lo_names.get(n)) for n in ours if ours[n] != lo_names.get(n)})
    why = ("LibreOffice leaves a name's parts written without \"$\" where they were; the application moves them as "
           "those with \"$\"")
    office.assert_known_differences(differences, {(label, n): why for label in RELATIVE_IDS
                                                  for n in ("Rel", "Mixed", "Sheet1!Near")})
    assert differences[("insert rows", "Mixed")] == ("Sheet1!$C7:C$8", "Sheet1!$C5:C$8")


def test_saved_files_keep_every_name_and_formula_as_stored(names_book, tmp_path):
    vm = verdamo.load_workbook(str(names_book))
    vm.recalculate()
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    src, saved = openpyxl.load_workbook(names_book), openpyxl.load_workbook(out)

    def names(wb):
        found = {(n, None): d.attr_text for n, d in wb.defined_names.items()}
        for ws in wb.worksheets:
            found.update({(n, ws.title): d.attr_text for n, d in ws.defined_names.items()})
        return found

    assert names(saved) == names(src)

    # Formulas come back as written; newer functions take the prefixes the
    # file format gives them.
    def formulas(wb):
        return {c.coordinate: re.sub(r"_xl(fn|pm|ws)\.", "", c.value)
                for row in wb["Calc"] for c in row if isinstance(c.value, str)}

    assert formulas(saved) == formulas(src)
    # LibreOffice reads the names as stored: computing every formula itself,
    # it agrees but where it is known to differ.
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(out, uncached)
    theirs = office.values(uncached, tmp_path / "lo")["Calc"]
    assert sorted(c for c, _, v in CASES if not office_same(theirs.get(position(c)), v)) == sorted(
        {**OFFICE_DIFFERS, **OFFICE_DIFFERS_XLSX})


# Where LibreOffice's values of the names book differ from the common
# application's, one row and one reason each.
OFFICE_DIFFERS = {
    "A5": "a relative name moved past the grid's top goes on at its bottom in the common application; "
          "LibreOffice stops there",
    "C20": "the same past the grid's left edge",
    "A11": "LibreOffice reads no backslash in a name used by a formula (#VALUE!, from .xlsx files as well)",
    "A12": "LibreOffice 7.4 has no LAMBDA or MAP",
    "A13": "LibreOffice 7.4 has no LET",
}


# Where LibreOffice differs besides, reading an .xlsx file.
OFFICE_DIFFERS_XLSX = {
    "A8": "LibreOffice reads a name defined as Sheet1!#REF! from an .xlsx file as no name (#NAME?)",
    "B19": "LibreOffice reads no name qualified by a sheet (Sheet1!AboveFour) from an .xlsx file (#NAME?)",
}


# Where LibreOffice differs besides, reading our .ods file.
OFFICE_DIFFERS_ODS = {
    "B19": "LibreOffice looks a name qualified by a sheet up among that sheet's own names only; AboveFour is the "
           "workbook's (#NAME?)",
}


def office_same(theirs, ours):
    """LibreOffice's value, read back through openpyxl (errors as text), is ours."""
    return same(theirs, str(ours) if isinstance(ours, ExcelError) else ours)


def odf_names(path):
    """{(name, sheet or None): (element, definition)} of an .ods file's content."""
    with zipfile.ZipFile(path) as z:
        content = z.read("content.xml").decode()
    found = {}
    for table, body in re.findall(r'<table:table table:name="([^"]*)">(.*?)</table:table>', content, re.S):
        for kind, name, _, definition in re.findall(
                r'<table:named-(range|expression) table:name="([^"]*)" table:base-cell-address="([^"]*)" '
                r'table:(?:cell-range-address|expression)="([^"]*)"/>', body):
            found[(name, table)] = (kind, definition)
    tail = content[content.rindex("</table:table>"):]
    for kind, name, _, definition in re.findall(
            r'<table:named-(range|expression) table:name="([^"]*)" table:base-cell-address="([^"]*)" '
            r'table:(?:cell-range-address|expression)="([^"]*)"/>', tail):
        found[(name, None)] = (kind, definition)
    return found


def test_ods_saves_keep_every_name(names_book, tmp_path):
    vm = verdamo.load_workbook(str(names_book))
    vm.recalculate()
    out = tmp_path / "saved.ods"
    vm.save_workbook(str(out))
    names = odf_names(out)
    assert set(names) == {(n, s) for n, _, s in NAMES}
    # A table the file cannot hold is written as the cells it covers; a
    # deleted reference as the error it reads.
    assert names[("Total", None)] == ("expression", "SUM([$Expenses.$B$2:.$B$4])")
    assert names[("Bad", None)] == ("expression", "#REF!")
    # Read back, every formula gives what it gave before.
    again = verdamo.load_workbook(str(out))
    assert again.recalculate() == []
    again.set_sheet("Calc")
    assert [c for c, _, v in CASES if not same(value_of(again, c), v)] == []
    # LibreOffice computes the same, but where it is known to differ.
    theirs = office.values(out, tmp_path / "lo")["Calc"]
    assert sorted(c for c, _, v in CASES if not office_same(theirs.get(position(c)), v)) == sorted(
        {**OFFICE_DIFFERS, **OFFICE_DIFFERS_ODS})


@pytest.mark.parametrize("definition, message", [
    ("SUM(@INDEX(Sheet1!$A$1:$A$3,0,1))", "its definition SUM(@INDEX(Sheet1!$A$1:$A$3,0,1)) has no OpenDocument form"),
    ("tblExpenses[@Amount]*2", "the table reference tblExpenses[@Amount] in its definition names no cells of a table"),
])
def test_ods_saves_refuse_a_name_the_file_cannot_hold(tmp_path, definition, message):
    path = tmp_path / "book.xlsx"
    wb = openpyxl.load_workbook(book(path))
    wb.defined_names["Other"] = DefinedName("Other", attr_text=definition)
    wb.save(path)
    vm = verdamo.load_workbook(str(path))
    out = tmp_path / "saved.ods"
    with pytest.raises(OSError, match=re.escape(
            f"cannot write the defined name 'Other' to an OpenDocument file: {message}")):
        vm.save_workbook(str(out))
    assert list(tmp_path.glob("saved*")) == [] and list(tmp_path.glob(".saved*")) == []


def test_whole_rows_in_array_formulas_fill_every_cell(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Main"
    o = wb.create_sheet("O")
    o["A1"], o["B1"], o["C1"] = 1, 2, 3
    o["A2"], o["A3"] = 5, 6
    ws["A1"] = ArrayFormula("A1:E1", "=O!1:1")
    ws["A2"] = ArrayFormula("A2:E2", "=O!1:1+1")
    ws["A3"] = ArrayFormula("A3:E3", "=O!A1:E1")
    ws["G1"] = ArrayFormula("G1:G5", "=O!A:A")
    ws["A5"] = ArrayFormula("A5:XFD5", "=O!$1:$1")
    path = tmp_path / "rows.xlsx"
    wb.save(path)
    vm = verdamo.load_workbook(str(path))
    assert vm.recalculate() == []
    assert [[vm.get_cell(r, c) for c in range(1, 6)] for r in (1, 2, 3)] == [
        [1, 2, 3, 0, 0], [2, 3, 4, 1, 1], [1, 2, 3, 0, 0]]
    assert [vm.get_cell(r, 7) for r in range(1, 6)] == [1, 5, 6, 0, 0]
    assert [vm.get_cell(5, c) for c in (1, 3, 4, 16384)] == [1, 3, 0, 0]


def rewrite_parts(path, edits):
    """Rewrites parts of a package in place: {part: function(text) -> text}."""
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    for name, edit in edits.items():
        parts[name] = edit(parts[name].decode()).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def test_line_ends_in_xml_text_read_as_lf(tmp_path):
    path = tmp_path / "crlf.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("S")
    ws.write_string(0, 0, "SHARED")
    ws.write_formula(0, 1, '=LEN("LIT")', None, 0)
    ws.write_formula(0, 2, '="x"', None, "CACHED")
    wb.close()
    rewrite_parts(path, {
        "xl/sharedStrings.xml": lambda t: t.replace("SHARED", "a\r\nb\rc"),
        "xl/worksheets/sheet1.xml": lambda t: t.replace("LIT", "p\r\nq").replace("CACHED", "l1\r\nl2")
                                               .replace("</row>", '<c r="D1" t="inlineStr"><is><t>i\r\nj</t></is>'
                                                                  "</c></row>"),
    })
    vm = verdamo.load_workbook(str(path))
    assert [vm.get_cell(1, c) for c in (1, 3, 4)] == ["a\nb\nc", "l1\nl2", "i\nj"]
    assert vm.recalculate() == []
    assert vm.get_cell(1, 2) == 3  # LEN("p" LF "q")


def test_packages_the_common_application_opens_load(tmp_path):
    path = tmp_path / "odd.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    first, second = wb.add_worksheet("First"), wb.add_worksheet("Second")
    first.write_string(0, 0, "kept")
    first.write_string(1, 0, "gone")
    first.write_formula(2, 0, "=LEN(A2)&A1", None, "0kept")
    second.write_number(0, 0, 42)
    wb.close()
    # First's relationship id is empty; A2 refers to a shared string past the
    # table (the table holds "kept" at 0 and "gone" at 1).
    rewrite_parts(path, {
        "xl/workbook.xml": lambda t: t.replace('r:id="rId1"', 'r:id=""'),
        "xl/_rels/workbook.xml.rels": lambda t: t.replace('Id="rId1"', 'Id=""'),
        "xl/worksheets/sheet1.xml": lambda t: re.sub(r'(<c r="A2" [^>]*t="s"[^>]*><v>)1(</v>)', r"\g<1>9\g<2>", t),
    })
    vm = verdamo.load_workbook(str(path))
    assert [vm.get_cell(r, 1) for r in (1, 2, 3)] == ["kept", "", "0kept"]
    vm.set_sheet("Second")
    assert vm.get_cell(1, 1) == 42
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    again = verdamo.load_workbook(str(out))
    assert [again.get_cell(r, 1) for r in (1, 2, 3)] == ["kept", "", "0kept"]
    assert openpyxl.load_workbook(out).sheetnames == ["First", "Second"]
