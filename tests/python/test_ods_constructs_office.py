""".ods files as LibreOffice writes them: named ranges and expressions of any
name it keeps, database ranges, the tables caching other files that formulas
read, label ranges, and its own CEILING and FLOOR. Each loads, computes as
LibreOffice computes it, and goes back into an .ods save as it came (its
ranges where the edits since put them); an .xlsx save writes what .xlsx
holds of it or refuses, naming it. Fixtures are content.xml texts."""
import random
import re
import warnings
import zipfile
from html import escape
from pathlib import Path

import pytest

import office
import verdamo
from verdamo import ExcelError

NAMESPACES = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
              'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
              'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
              'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
              'xmlns:xlink="http://www.w3.org/1999/xlink"')
MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
            'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
            '<manifest:file-entry manifest:media-type="application/vnd.oasis.opendocument.spreadsheet" '
            'manifest:full-path="/"/><manifest:file-entry manifest:media-type="text/xml" '
            'manifest:full-path="content.xml"/></manifest:manifest>')


def cell(value=None, formula=None):
    """A cell: a number or a text, with the formula that gave it; a formula
    alone has no cached value (LibreOffice computes it)."""
    attrs = f' table:formula="{escape(formula)}"' if formula else ""
    if value is None:
        return f"<table:table-cell{attrs}/>"
    if isinstance(value, str):
        return (f'<table:table-cell{attrs} office:value-type="string"><text:p>{escape(value)}</text:p>'
                "</table:table-cell>")
    return (f'<table:table-cell{attrs} office:value-type="float" office:value="{value}">'
            f"<text:p>{value}</text:p></table:table-cell>")


def table(name, rows, inner="", after=""):
    """A table of `rows` of cells; `inner` goes first in it (a cache's
    source), `after` after the rows (the table's own names)."""
    body = "".join("<table:table-row>" + "".join(r) + "</table:table-row>" for r in rows)
    return f'<table:table table:name="{escape(name)}">{inner}{body}{after}</table:table>'


def names(*elements):
    return "<table:named-expressions>" + "".join(elements) + "</table:named-expressions>"


def write_ods(path, spreadsheet):
    """An .ods whose <office:spreadsheet> holds `spreadsheet`."""
    content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {NAMESPACES} office:version="1.2">'
               f"<office:body><office:spreadsheet>{spreadsheet}</office:spreadsheet></office:body>"
               "</office:document-content>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("META-INF/manifest.xml", MANIFEST)
        z.writestr("content.xml", content)
    return str(path)


def content(path):
    with zipfile.ZipFile(path) as z:
        return z.read("content.xml").decode()


def load(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return verdamo.load_workbook(str(path))


def formulas(vm, sheet):
    return vm.snapshot(include_formulas=True)["formulas"].get(sheet, {})


def libreoffice(path, folder, sheet):
    """LibreOffice's values of `sheet` once it computed every formula of `path`."""
    return office.ods_values(office.recalculated_ods(path, Path(folder) / "lo.ods"), sheet)


# ---- Names: any name the file held goes back into an .ods ----

def named_range(name, address, base="$Data.$A$1"):
    return f'<table:named-range table:name="{name}" table:base-cell-address="{base}" table:cell-range-address="{address}"/>'


def names_book(path):
    """Data A1:A3 1, 2, 3; B1 SUM(CC); B2 SUM(num1), which the model reads as
    the cell NUM1 and keeps as the file's text; C1 Data's own Local doubled."""
    rows = [[cell(1), cell(3, "of:=SUM(CC)"), cell(6, "of:=Local*2")], [cell(2), cell(6, "of:=SUM(num1)")], [cell(3)]]
    return write_ods(path, table("Data", rows, after=names(named_range("Local", "$Data.$A$3")))
                     + names(named_range("CC", "$Data.$A$1:.$A$2"), named_range("num1", "$Data.$A$1:.$A$3")))


def test_names_go_back_into_an_ods_and_compute_there(tmp_path):
    vm = load(names_book(tmp_path / "book.ods"))
    vm.recalculate()
    assert vm.get_range("B1:C2", sheet="Data") == [[3, 6], [6, None]]
    vm.insert_rows(1, 1, sheet="Data")  # the names follow; the kept SUM(num1) reads them by name
    vm.save_workbook(str(tmp_path / "out.ods"))
    again = load(tmp_path / "out.ods")
    assert again.defined_names() == {"CC": "Data!$A$2:$A$3", "num1": "Data!$A$2:$A$4", "Data!Local": "Data!$A$4"}
    again.recalculate()
    assert again.get_range("B2:C3", sheet="Data") == [[3, 6], [6, None]]
    assert libreoffice(tmp_path / "out.ods", tmp_path, "Data")[(3, 2)] == 6


@pytest.mark.parametrize("name, label, fault", [
    ("CC", "CC", "a name cannot be a cell reference (R1C1 form)"),
    ("num1", "num1", "a name cannot be a cell reference (A1 form)"),
])
def test_an_xlsx_save_refuses_a_name_it_cannot_hold_naming_it(tmp_path, name, label, fault):
    path = write_ods(tmp_path / "book.ods",
                     table("Data", [[cell(1)], [cell(2)]]) + names(named_range(name, "$Data.$A$1:.$A$2")))
    vm = load(path)
    with pytest.raises(OSError) as e:
        vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert str(e.value) == f"cannot write the defined name {label} to .xlsx: {fault}"
    assert not (tmp_path / "out.xlsx").exists()


# ---- Database ranges: formulas name them, and they go back as they came ----

WORDS = ["apple", "pear", "fig", "Apple", "plum"]
DB_FUNCTIONS = ["DSUM", "DCOUNT", "DCOUNTA", "DAVERAGE", "DMAX", "DMIN", "DPRODUCT", "DGET", "DSTDEV", "DVAR"]
CRITERIA = [">2", "<5", ">=3", "<>4", "apple", "a*", "p?ar", "=fig", "<>pear", "=3"]


def database_book(path, seed=148, calls=40):
    """Sheet2 A1:C7 the database database1 (Name, Qty, Price, six records);
    Sheet1 from row 13 two-row criteria blocks, and a database function call
    over each in column E, drawn with a fixed seed; Filtered A1:C4 a range of
    no name holding a filter on its third column, sorted by its first."""
    rng = random.Random(seed)
    records = [[cell("Name"), cell("Qty"), cell("Price")]]
    for _ in range(6):
        records.append([cell(rng.choice(WORDS)), cell(rng.randint(0, 7)), cell(round(rng.uniform(-5, 20), 2))])
    rows = [[] for _ in range(12)]
    for i in range(calls):
        heads = [cell(h) for h in ("Name", "Qty", "Price")]
        conditions = [cell(rng.choice(CRITERIA)) if rng.random() < 0.6 else cell() for _ in range(3)]
        fn = rng.choice(DB_FUNCTIONS)
        field = rng.choice(["1", "2", "3", '"Qty"', '"price"', '"Name"'])
        top = 13 + 2 * i
        rows += [heads + [cell(), cell(None, f"of:={fn}(database1;{field};[.A{top}:.C{top + 1}])")], conditions]
    filtered = [[cell("k"), cell("v"), cell("w")]] + [[cell(i), cell(i * 2), cell(i % 2)] for i in range(1, 4)]
    ranges = ('<table:database-ranges>'
              '<table:database-range table:name="database1" table:target-range-address="Sheet2.A1:Sheet2.C7"/>'
              '<table:database-range table:name="__Anonymous_Sheet_DB__0" table:target-range-address='
              '"Filtered.A1:Filtered.C4" table:display-filter-buttons="true"><table:filter><table:filter-condition '
              'table:field-number="2" table:value="1" table:operator="="/></table:filter><table:sort>'
              '<table:sort-by table:field-number="0" table:data-type="number"/></table:sort>'
              '</table:database-range></table:database-ranges>')
    return write_ods(path, table("Sheet1", rows) + table("Sheet2", records) + table("Filtered", filtered) + ranges)


def e_column(values, count):
    return [values.get((13 + 2 * i, 5)) for i in range(count)]


def comparable(v):
    """LibreOffice's value as ours: its errors by the literal we give them."""
    if isinstance(v, ExcelError):
        return str(v)
    if isinstance(v, str) and (v.startswith("#") or v.startswith("Err:")):
        return {"Err:502": "#NUM!", "Err:504": "#VALUE!"}.get(v, v)
    return v


FEWER_THAN_TWO = ("DVAR and DSTDEV of fewer than two numbers: LibreOffice gives 0, the common application "
                  "documents #DIV/0!, which we give")
# call (as the model writes it) -> (ours, LibreOffice's, reason).
DATABASE_KNOWN = {
    '=DVAR(database1,"Qty",A19:C20)': ('#DIV/0!', -0.0, FEWER_THAN_TWO),
    '=DSTDEV(database1,3,A43:C44)': ('#DIV/0!', -0.0, FEWER_THAN_TWO),
    '=DVAR(database1,"Qty",A47:C48)': ('#DIV/0!', -0.0, FEWER_THAN_TWO),
    '=DVAR(database1,"price",A81:C82)': ('#DIV/0!', -0.0, FEWER_THAN_TWO),
    '=DVAR(database1,"Name",A83:C84)': ('#DIV/0!', -0.0, FEWER_THAN_TWO),
    '=DSTDEV(database1,"Name",A87:C88)': ('#DIV/0!', -0.0, FEWER_THAN_TWO),
    '=DSTDEV(database1,"Qty",A91:C92)': ('#DIV/0!', -0.0, FEWER_THAN_TWO),
}


def test_database_functions_read_database_ranges_as_libreoffice_does(tmp_path):
    path = database_book(tmp_path / "db.ods")
    vm = load(path)
    vm.recalculate()
    calls = [f for (r, c), f in sorted(formulas(vm, "sheet1").items()) if c == 5]
    ours = e_column(vm.get_sheet("sheet1"), len(calls))
    theirs = e_column(libreoffice(path, tmp_path, "Sheet1"), len(calls))
    differ = {}
    for call, a, b in zip(calls, ours, theirs):
        a, b = comparable(a), comparable(b)
        if a != b and not (isinstance(a, (int, float)) and isinstance(b, float) and a == pytest.approx(b, rel=1e-12)):
            differ[call] = (a, b)
    assert differ == {k: v[:2] for k, v in DATABASE_KNOWN.items()}
    assert calls[0].startswith("=D") and "database1" in calls[0]


def test_database_ranges_go_back_where_the_edits_put_them(tmp_path):
    vm = load(database_book(tmp_path / "db.ods", calls=3))
    vm.recalculate()
    before = e_column(vm.get_sheet("sheet1"), 3)
    vm.insert_rows(1, 2, sheet="Sheet2")
    vm.delete_cols(2, 1, sheet="Filtered")
    vm.recalculate()
    assert e_column(vm.get_sheet("sheet1"), 3) == before
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    text = content(out)
    assert ('<table:database-range table:name="database1" table:target-range-address="$Sheet2.$A$3:.$C$9"/>'
            in text)
    # The filter's column went from the third to the second, the sort's stayed first.
    assert re.search(r'table:name="__Anonymous_Sheet_DB__0"[^>]*target-range-address="\$Filtered\.\$A\$1:\.\$B\$4"'
                     r'.*table:field-number="1" table:value="1".*<table:sort-by table:field-number="0"', text)
    again = load(out)
    assert again.defined_names() == {"database1": "Sheet2!$A$3:$C$9"}
    again.recalculate()
    assert e_column(again.get_sheet("sheet1"), 3) == before
    assert e_column(libreoffice(out, tmp_path, "Sheet1"), 3) == [pytest.approx(v) for v in before]
    # LibreOffice keeps both ranges as we wrote them.
    resaved = content(office.convert(out, "ods", tmp_path / "lo"))
    assert 'table:name="database1"' in resaved and 'table:field-number="1"' in resaved
    # Saved as .xlsx, the named range is a defined name the formulas read.
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    xlsx = load(tmp_path / "out.xlsx")
    assert xlsx.defined_names() == {"database1": "Sheet2!$A$3:$C$9"}
    xlsx.recalculate()
    assert e_column(xlsx.get_sheet("sheet1"), 3) == before


def test_a_database_range_whose_filtered_column_went_is_refused_naming_it(tmp_path):
    vm = load(database_book(tmp_path / "db.ods", calls=1))
    vm.delete_cols(3, 1, sheet="Filtered")
    with pytest.raises(OSError) as e:
        vm.save_workbook(str(tmp_path / "out.ods"))
    assert str(e.value) == ("cannot write the database range '__Anonymous_Sheet_DB__0' to an OpenDocument file: "
                            "a column its filter, sorting or subtotals read was deleted")
    # Gone whole with its sheet, it is left out.
    vm.delete_sheet("Filtered")
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert "__Anonymous_Sheet_DB__0" not in content(tmp_path / "out.ods")


# ---- A table caching another file's sheet is no sheet, and serves the references into that file ----

def cache_table(url, sheet, rows):
    source = (f'<table:table-source xlink:type="simple" xlink:href="{escape(url)}" '
              f'table:table-name="{escape(sheet)}" table:mode="copy-results-only"/>')
    return table(f"'{url}'#{sheet}", rows, inner=source)


def linked_book(path, url="file:///work/base.ods"):
    """Data A1 reads the other file's Sheet1 A1 and A2 (7 and 8), B1 its
    'My Sheet' B1 (5); the file caches both sheets."""
    ref = f"['{url}'#$Sheet1"
    return write_ods(path, table("Data", [[cell(15, f"of:={ref}.A1]+{ref}.A2]"),
                                           cell(10, f"of:=['{url}'#$'My Sheet'.B1]*2")]])
                     + cache_table(url, "Sheet1", [[cell(7)], [cell(8)]])
                     + cache_table(url, "My Sheet", [[cell(), cell(5)]]))


def test_a_cache_of_another_file_is_no_sheet_and_serves_its_references(tmp_path):
    vm = load(linked_book(tmp_path / "book.ods"))
    assert vm.sheet_names() == ["data"]
    assert formulas(vm, "data") == {(1, 1): "=[1]Sheet1!A1+[1]Sheet1!A2", (1, 2): "='[1]My Sheet'!B1*2"}
    for edit in (lambda: vm.delete_sheet("'file:///work/base.ods'#Sheet1"),
                 lambda: vm.rename_sheet("'file:///work/base.ods'#Sheet1", "Cache")):
        with pytest.raises(ValueError, match=r"^Sheet '.*' not found$"):
            edit()
    vm.set_cell(1, 1, 1)
    vm.set_cell_formula(1, 3, "=[1]Sheet1!A2*3")
    vm.insert_rows(1, 1)
    vm.recalculate()
    assert vm.get_range("A2:C2") == [[1, 10, 24]]
    # Back into an .ods: the caches as they came, the references naming the file.
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    text = content(out)
    assert text.count("<table:table-source") == 2
    assert "of:=[&apos;file:///work/base.ods&apos;#$Sheet1.A2]*3" in text
    again = load(out)
    assert again.sheet_names() == ["data"]
    again.recalculate()
    assert again.get_range("A2:C2") == [[1, 10, 24]]
    assert {k: v for k, v in libreoffice(out, tmp_path, "Data").items()} == {(2, 1): 1, (2, 2): 10, (2, 3): 24}


def test_an_xlsx_save_writes_the_caches_as_external_link_parts(tmp_path):
    vm = load(linked_book(tmp_path / "book.ods"))
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        link = z.read("xl/externalLinks/externalLink1.xml").decode()
        rels = z.read("xl/externalLinks/_rels/externalLink1.xml.rels").decode()
        assert '<sheetName val="Sheet1"/><sheetName val="My Sheet"/>' in link
        assert '<row r="2"><cell r="A2"><v>8</v></cell></row>' in link
        assert 'Target="file:///work/base.ods" TargetMode="External"' in rels
        assert "<externalReference r:id=" in z.read("xl/workbook.xml").decode()
    again = load(out)
    assert formulas(again, "data") == {(1, 1): "=[1]Sheet1!A1+[1]Sheet1!A2", (1, 2): "='[1]My Sheet'!B1*2"}
    again.recalculate()
    assert again.get_range("A1:B1") == [[15, 10]]
    # LibreOffice computes them from the parts too.
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(out, uncached)
    (theirs,) = office.values(uncached).values()
    assert theirs == {(1, 1): 15, (1, 2): 10}


# ---- Label ranges go back, so the kept formulas naming labels compute ----

def labels_book(path):
    """Data A1:C1 the labels jan, feb, mar over A2:C2 1, 2, 3; D2 the
    labels' product, kept as the file's text."""
    ranges = ('<table:label-ranges><table:label-range table:label-cell-range-address="$Data.$A$1:.$C$1" '
              'table:data-cell-range-address="$Data.$A$2:.$C$2" table:orientation="column"/></table:label-ranges>')
    return write_ods(path, ranges + table("Data", [[cell("jan"), cell("feb"), cell("mar")],
                                                   [cell(1), cell(2), cell(3), cell(6, "of:='jan'*'feb'*'mar'")]])
                     + table("Other", [[cell(1)]]))


def test_label_ranges_go_back_where_their_sheet_is(tmp_path):
    vm = load(labels_book(tmp_path / "book.ods"))
    vm.rename_sheet("Data", "Months")
    vm.insert_rows(1, 2, sheet="Other")
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    assert ('<table:label-ranges><table:label-range table:label-cell-range-address="$Months.$A$1:.$C$1" '
            'table:data-cell-range-address="$Months.$A$2:.$C$2" table:orientation="column"/></table:label-ranges>'
            in content(out))
    assert libreoffice(out, tmp_path, "Months")[(2, 4)] == 6
    # A row edit on their sheet would move what the kept formula names.
    with pytest.raises(ValueError, match=r"^cannot insert rows 1:1 on sheet 'Months': the formula of Months!D2"):
        vm.insert_rows(1, 1, sheet="Months")


def test_kept_ranges_of_a_file_binding_its_own_prefixes_declare_them(tmp_path):
    # The table and formula namespaces bound to prefixes of the file's own:
    # the label and database ranges written back as the file wrote them say
    # what they mean, and the kept formula goes back under the save's prefix.
    path = labels_book(tmp_path / "book.ods")
    ranges = ('<table:database-ranges><table:database-range table:name="db" '
              'table:target-range-address="Data.A2:Data.C2"/></table:database-ranges>')
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    text = parts["content.xml"].decode().replace("</office:spreadsheet>", ranges + "</office:spreadsheet>")
    for was, now in (("xmlns:table=", "xmlns:tb="), ("<table:", "<tb:"), ("</table:", "</tb:"), (" table:", " tb:"),
                     ("xmlns:of=", "xmlns:ofx="), ('"of:=', '"ofx:=')):
        text = text.replace(was, now)
    parts["content.xml"] = text.encode()
    with zipfile.ZipFile(path, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    vm = load(path)
    assert vm.defined_names() == {"db": "Data!$A$2:$C$2"}
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    import xml.etree.ElementTree as ET
    ET.fromstring(content(out))  # every prefix bound
    assert "of:=&apos;jan&apos;*&apos;feb&apos;*&apos;mar&apos;" in content(out)
    assert load(out).defined_names() == {"db": "Data!$A$2:$C$2"}
    assert libreoffice(out, tmp_path, "Data")[(2, 4)] == 6


# ---- The file's own CEILING and FLOOR ----

def rounding_calls(seed=148, count=80):
    """CEILING and FLOOR calls of the file's own, drawn with a fixed seed:
    numbers and significances of both signs and 0, with and without a mode."""
    rng = random.Random(seed)
    numbers = [-7.5, -2.5, -2, -0.3, 0, 0.3, 2, 2.5, 7.5, 13.7, -13.7, 1e-3]
    steps = [-2, -0.5, 0, 0.5, 2, 3, -3, 0.1]
    calls = []
    for _ in range(count):
        args = [str(rng.choice(numbers))]
        if rng.random() < 0.85:
            args.append(str(rng.choice(steps)))
            if rng.random() < 0.6:
                args.append(str(rng.choice([0, 1, -1, 2])))
        calls.append(f"{rng.choice(['CEILING', 'FLOOR'])}({';'.join(args)})")
    return calls


# call -> (ours, LibreOffice's, reason).
ROUNDING_KNOWN = {}


def test_the_files_ceiling_and_floor_compute_as_libreoffice_does_and_go_back_as_they_came(tmp_path):
    calls = rounding_calls()
    path = write_ods(tmp_path / "round.ods", table("Data", [[cell(None, "of:=" + c)] for c in calls]))
    vm = load(path)
    vm.set_cell_formula(1, 2, "=CEILING(-2.5,2)")  # the model's own CEILING, the common application's
    vm.recalculate()
    ours = [comparable(v[0]) for v in vm.get_range(f"A1:A{len(calls)}", sheet="Data")]
    theirs = libreoffice(path, tmp_path, "Data")
    differ = {c: (a, comparable(theirs.get((r, 1)))) for r, (c, a) in enumerate(zip(calls, ours), 1)
              if a != comparable(theirs.get((r, 1)))}
    assert differ == {k: v[:2] for k, v in ROUNDING_KNOWN.items()}
    assert "#NUM!" in ours and vm.get_range("B1", sheet="Data") == [[-2]]
    # Written back by their own names, the model's CEILING by its vendor's.
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    written = re.findall(r'table:formula="of:=([A-Z.]+)\(', content(out))
    assert set(written) == {"CEILING", "FLOOR", "COM.MICROSOFT.CEILING"}
    assert written.count("COM.MICROSOFT.CEILING") == 1
    again = libreoffice(out, tmp_path / "again", "Data")
    assert [comparable(again.get((r, 1))) for r in range(1, len(calls) + 1)] == \
        [comparable(theirs.get((r, 1))) for r in range(1, len(calls) + 1)]
    assert again[(1, 2)] == -2
    # An .xlsx save keeps them as the model's own names, which read back.
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    xlsx = load(tmp_path / "out.xlsx")
    assert formulas(xlsx, "data")[(1, 1)] == "=ODF." + calls[0].replace(";", ",")
    xlsx.recalculate()
    assert [comparable(v[0]) for v in xlsx.get_range(f"A1:A{len(calls)}", sheet="Data")] == ours


# Calls of the file's functions that leave out arguments the model's
# function of the same name requires, or give one more than it takes.
SHORT_CALLS = ["ROUND(2.5)", "ROUNDUP(-2.1)", "ROUNDDOWN(2.9)", "IF(0)", "IF(2)+0", "NORMDIST(1;0;1)",
               "POISSON(2;3)", "GAMMADIST(1;2;3)", "FDIST(1;2;3)", "LOGNORMDIST(1)", "LOGNORMDIST(2;0.5)",
               "ROUND(ROUNDUP(1.25;1))", "LOGNORMDIST(2;0.5;2)", "LOGNORMDIST(2;0;1;0)", "HYPGEOMDIST(1;4;8;20;1)"]


def test_the_files_functions_take_their_own_values_of_arguments_left_out(tmp_path):
    path = write_ods(tmp_path / "short.ods", table("Data", [[cell(None, "of:=" + c)] for c in SHORT_CALLS]))
    vm = load(path)
    vm.recalculate()
    ours = [v[0] for v in vm.get_range(f"A1:A{len(SHORT_CALLS)}", sheet="Data")]
    theirs = libreoffice(path, tmp_path, "Data")
    assert all(not isinstance(v, (str, ExcelError)) for v in ours)
    expected = [theirs.get((r, 1)) for r in range(1, len(SHORT_CALLS) + 1)]
    assert ours == [v if isinstance(v, bool) else pytest.approx(v, rel=1e-12) for v in expected]
    # An .ods save writes the values in: LibreOffice reads the same calls.
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    assert "of:=ROUND(2.5;0)" in content(out)
    again = libreoffice(out, tmp_path / "again", "Data")
    assert [again.get((r, 1)) for r in range(1, len(SHORT_CALLS) + 1)] == expected


def test_the_external_links_policy_governs_the_caches_of_an_ods(tmp_path):
    path = linked_book(tmp_path / "book.ods")
    with pytest.raises(OSError, match="external workbook links are present and external_links policy is reject"):
        verdamo.load_workbook(path, external_links="reject")
    with pytest.warns(UserWarning, match=r"^sheet 'Data': 2 formulas have no form the model computes"):
        vm = verdamo.load_workbook(path, external_links="drop")
    assert vm.sheet_names() == ["data"] and formulas(vm, "data") == {}
    assert vm.get_range("A1:B1") == [[15, 10]]
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert "table-source" not in content(tmp_path / "out.ods")
