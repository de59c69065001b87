"""Every table of a saved workbook carries an id no other table holds: a
copied sheet's table, one a load brings in with an id another table of the
file repeats, each takes one past the highest; tables read with ids of their
own keep them."""
import re
import zipfile
from xml.etree import ElementTree

import pytest

import carried_books
import office
import verdamo

openpyxl = pytest.importorskip("openpyxl")

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def with_table_ids(path, ids):
    """Rewrites the file's table parts so that the table named N has the id
    ids[N] (openpyxl numbers them itself when it saves)."""
    with zipfile.ZipFile(path) as z:
        items = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for item, data in items:
            if item.filename.startswith("xl/tables/"):
                name = ElementTree.fromstring(data).get("displayName")
                data = re.sub(rb'(<table\b[^>]*?\sid=")\d+"', rb'\g<1>%d"' % ids[name], data, count=1)
            z.writestr(item, data)


def book(path, ids):
    """Data holds the table Sales (Qty 1 and 2) and formulas over it and over
    Other's table Rates (0.5 and 1.5), with the table ids given by name."""
    from openpyxl.worksheet.table import Table

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in (["Item", "Qty"], ["a", 1], ["b", 2]):
        ws.append(row)
    ws["D1"] = "=SUM(Sales[Qty])"
    ws["D2"] = "=SUM(Rates[Rate])"
    ws.add_table(Table(displayName="Sales", ref="A1:B3"))
    other = wb.create_sheet("Other")
    for row in (["Rate"], [0.5], [1.5]):
        other.append(row)
    other.add_table(Table(displayName="Rates", ref="A1:A3"))
    wb.save(path)
    with_table_ids(path, ids)


def saved_tables(path):
    """{table name: (id, part name)}; fails on two parts of one name."""
    out = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.startswith("xl/tables/") and name.endswith(".xml"):
                root = ElementTree.fromstring(z.read(name))
                assert root.get("displayName") not in out
                out[root.get("displayName")] = (int(root.get("id")), name)
    return out


def check_saved(path, tmp_path, want_ids, sums):
    """The saved file's tables have the ids `want_ids` (by name); openpyxl
    finds each on its sheet; LibreOffice, computing the formulas itself, gives
    `sums` ({sheet: [D1, D2]})."""
    carried_books.check_xml_parts(path)
    tables = saved_tables(path)
    assert {n: i for n, (i, _) in tables.items()} == want_ids
    assert len({i for i, _ in tables.values()}) == len(tables)
    wb = openpyxl.load_workbook(path)
    found = {name: ws.title for ws in wb.worksheets for name in ws.tables}
    assert set(found) == set(want_ids)
    back = verdamo.load_workbook(str(path))
    assert sorted(t["name"] for s in back.sheet_names() for t in back.tables(sheet=s)) == sorted(want_ids)
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(path, uncached)
    lo = office.values(uncached, tmp_path / "lo")
    assert {s: [lo[s].get((1, 4)), lo[s].get((2, 4))] for s in sums} == sums


def test_a_copied_table_takes_an_id_no_table_of_the_workbook_holds(tmp_path):
    # Sales has id 3 (an earlier table was deleted), Rates id 1: the copy's
    # new part is table3.xml, and its table takes 4, not the part's number.
    src = tmp_path / "src.xlsx"
    book(src, {"Sales": 3, "Rates": 1})
    vm = verdamo.load_workbook(str(src))
    vm.copy_sheet("Data", "Data2")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    check_saved(out, tmp_path, {"Sales": 3, "Rates": 1, "Sales_2": 4},
                {"Data": [3, 2], "Data2": [3, 2]})
    # Parts keep their names; the copy's is new, and only the copy names it.
    tables = saved_tables(out)
    assert (tables["Sales"][1], tables["Rates"][1]) == ("xl/tables/table1.xml", "xl/tables/table2.xml")
    with zipfile.ZipFile(out) as z:
        rels = {n: z.read(n).decode() for n in z.namelist() if n.startswith("xl/worksheets/_rels/")}
    holders = [n for n, text in rels.items() if tables["Sales_2"][1].split("/")[-1] in text]
    assert len(holders) == 1


def test_a_copy_and_a_new_table_after_a_high_id_take_the_ids_after_it(tmp_path):
    src = tmp_path / "src.xlsx"
    book(src, {"Sales": 7, "Rates": 4})
    vm = verdamo.load_workbook(str(src))
    vm.copy_sheet("Data", "Data2")
    vm.set_range("F1:F2", [["New"], [1]], sheet="Other")
    vm.create_table("F1:F2", name="Fresh", sheet="Other")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    # Sheets in order: Data, Other (Fresh), then the copy.
    assert {n: i for n, (i, _) in saved_tables(out).items()} == {"Sales": 7, "Rates": 4, "Fresh": 8, "Sales_2": 9}


def test_a_file_whose_tables_share_an_id_saves_each_with_its_own(tmp_path):
    src = tmp_path / "src.xlsx"
    book(src, {"Sales": 1, "Rates": 1})
    vm = verdamo.load_workbook(str(src))
    assert [t["name"] for t in vm.tables(sheet="Other")] == ["Rates"]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    # The first in sheet order keeps the id; the other takes the next.
    check_saved(out, tmp_path, {"Sales": 1, "Rates": 2}, {"Data": [3, 2]})
    # Saved again from the saved file, nothing changes.
    again = tmp_path / "again.xlsx"
    verdamo.load_workbook(str(out)).save_workbook(str(again))
    assert saved_tables(again) == saved_tables(out)
