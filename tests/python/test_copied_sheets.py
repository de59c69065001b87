"""copy_sheet of a loaded sheet: the copy takes its source's comments,
hyperlinks and conditional formats into the saved file, after the row edits
the source had before the copy and those of the copy since; its tables under
new names that its own formulas follow, and its pivot tables over the
source's cache."""
import zipfile

import pytest

import carried_books
import office
import verdamo

openpyxl = pytest.importorskip("openpyxl")


def source_book(path):
    from openpyxl.comments import Comment
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.worksheet.hyperlink import Hyperlink

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 7):
        ws.append([f"r{r}", r * 10])
    wb.create_sheet("Target")["A1"] = "here"
    ws["A2"].comment = Comment("first note", "Ann")
    ws["B5"].comment = Comment("second note", "Ann")
    ws["A3"].hyperlink = "https://example.com/a"
    ws["A4"].hyperlink = Hyperlink(ref="A4", location="Target!A1", display="inside")
    ws.conditional_formatting.add("B1:B6", CellIsRule(operator="greaterThan", formula=["30"], fill=None))
    wb.save(path)


def readback(path, title):
    ws = openpyxl.load_workbook(path)[title]
    notes = {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment}
    links = {c.coordinate: (c.hyperlink.target, c.hyperlink.location)
             for row in ws.iter_rows() for c in row if c.hyperlink}
    formats = sorted(str(r.sqref) for r in ws.conditional_formatting)
    return notes, links, formats


SOURCE = ({"A2": "first note", "B5": "second note"},
          {"A3": ("https://example.com/a", None), "A4": (None, "Target!A1")}, ["B1:B6"])
# (edits before and after the copy, what the copy reads back)
CASES = [
    ([], [], SOURCE),
    # A row inserted at 4 of the source before the copy, and row 1 of the copy deleted after it.
    ([("insert_rows", 4, 1, "Data")], [("delete_rows", 1, 1, "Copy")],
     ({"A1": "first note", "B5": "second note"},
      {"A2": ("https://example.com/a", None), "A4": (None, "Target!A1")}, ["B1:B6"])),
]


@pytest.mark.parametrize("before, after, copied", CASES, ids=["as loaded", "rows edited"])
def test_a_copy_carries_comments_hyperlinks_and_conditional_formats(tmp_path, before, after, copied):
    src = tmp_path / "src.xlsx"
    source_book(src)
    vm = verdamo.load_workbook(str(src))
    for name, at, count, sheet in before:
        getattr(vm, name)(at, count, sheet=sheet)
    vm.copy_sheet("Data", "Copy")
    for name, at, count, sheet in after:
        getattr(vm, name)(at, count, sheet=sheet)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    carried_books.check_xml_parts(out)
    assert readback(out, "Copy") == copied
    # The source keeps its own, in parts the copy does not share.
    if not before:
        assert readback(out, "Data") == SOURCE
    with zipfile.ZipFile(out) as z:
        assert len([n for n in z.namelist() if n.startswith("xl/comments")]) == 2
    assert verdamo.load_workbook(str(out)).get_range("A1:B2", sheet="Copy")[0][0] == ("r1" if not after else "r2")
    lo = openpyxl.load_workbook(office.convert(out, "xlsx", tmp_path / "lo"))["Copy"]
    assert {c.coordinate for row in lo.iter_rows() for c in row if c.comment} == set(copied[0])


def test_a_copy_of_a_copy_and_a_renamed_target(tmp_path):
    src = tmp_path / "src.xlsx"
    source_book(src)
    vm = verdamo.load_workbook(str(src))
    vm.copy_sheet("Data", "Copy")
    vm.copy_sheet("Copy", "Again")
    vm.rename_sheet("Target", "There")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    notes, links, formats = readback(out, "Again")
    assert (notes, formats) == (SOURCE[0], SOURCE[2])
    assert links["A4"] == (None, "There!A1")


def tables_book(path):
    """Data holds the table Sales (a calculated column, a totals row) and
    formulas naming it and Other's table Rates; Other names Sales too."""
    from openpyxl.worksheet.table import Table, TableColumn, TableFormula

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Amount", "Double"])
    for i, amount in enumerate([10, 20, 30, 40], 1):
        ws.append([f"i{i}", amount, "=Sales[[#This Row],[Amount]]*2"])
    ws.append(["Total", "=SUBTOTAL(109,Sales[Amount])", "=SUBTOTAL(109,Sales[Double])"])
    sales = Table(displayName="Sales", ref="A1:C6", totalsRowCount=1)
    sales.tableColumns = [
        TableColumn(id=1, name="Item", totalsRowLabel="Total"),
        TableColumn(id=2, name="Amount", totalsRowFunction="sum"),
        TableColumn(id=3, name="Double", totalsRowFunction="sum",
                    calculatedColumnFormula=TableFormula(attr_text="Sales[[#This Row],[Amount]]*2")),
    ]
    ws.add_table(sales)
    for row, text in enumerate(COPY_FORMULAS, 1):
        ws.cell(row, 5, text)
    other = wb.create_sheet("Other")
    for row in (["Rate"], [0.5], [1.5]):
        other.append(row)
    other.add_table(Table(displayName="Rates", ref="A1:A3"))
    other["C1"] = "=SUM(Sales[Amount])"
    wb.save(path)


# Data!E1:E4 as loaded, and as the copy holds them.
COPY_FORMULAS = ["=SUM(Sales[Amount])", "=ROWS(Sales)", "=SUM(Rates[Rate])", '=SUMIF(Sales[Item],"i2",Sales[Double])']
COPIED_FORMULAS = ["=SUM(Sales_2[Amount])", "=ROWS(Sales_2)", "=SUM(Rates[Rate])",
                   '=SUMIF(Sales_2[Item],"i2",Sales_2[Double])']


def test_a_copys_formulas_name_the_copys_tables(tmp_path):
    src = tmp_path / "src.xlsx"
    tables_book(src)
    vm = verdamo.load_workbook(str(src))
    vm.copy_sheet("Data", "Copy")
    formulas = vm.snapshot(include_formulas=True)["formulas"]
    assert [formulas["copy"][(r, 5)] for r in range(1, 5)] == COPIED_FORMULAS
    assert (formulas["copy"][(2, 3)], formulas["copy"][(6, 2)]) == ("=Sales_2[@Amount]*2",
                                                                    "=SUBTOTAL(109,Sales_2[Amount])")
    # The source and the other sheet keep naming the source's table.
    assert [formulas["data"][(r, 5)] for r in range(1, 5)] == COPY_FORMULAS
    assert formulas["other"][(1, 3)] == "=SUM(Sales[Amount])"
    (table,) = vm.tables(sheet="Copy")
    assert (table["name"], table["ref"]) == ("Sales_2", "A1:C6")
    assert table["columns"][2]["calculated_column_formula"] == "Sales_2[[#This Row],[Amount]]*2"
    assert [c["totals_row_function"] for c in table["columns"]] == [None, "sum", "sum"]

    # An edit of the copy reaches the copy's totals only.
    vm.set_sheet("Copy")
    vm.set_cell(2, 2, 100)
    vm.recalculate()
    want_copy = {"E1": 190, "E2": 4, "E3": 2, "E4": 40, "C2": 200, "B6": 190, "C6": 380}
    want_data = {"E1": 100, "C6": 200}

    def values(book, sheet, cells):
        return {a: book.get_range(f"{a}:{a}", sheet=sheet)[0][0] for a in cells}

    assert values(vm, "Copy", want_copy) == want_copy
    assert values(vm, "Data", want_data) == want_data
    assert values(vm, "Other", {"C1": 0}) == {"C1": 100}

    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    carried_books.check_xml_parts(out)
    wb = openpyxl.load_workbook(out)
    saved = wb["Copy"].tables["Sales_2"]
    assert saved.ref == "A1:C6" and saved.totalsRowCount == 1
    assert [(c.name, c.totalsRowFunction, c.totalsRowLabel) for c in saved.tableColumns] == [
        ("Item", None, "Total"), ("Amount", "sum", None), ("Double", "sum", None)]
    assert saved.tableColumns[2].calculatedColumnFormula.attr_text == "Sales_2[[#This Row],[Amount]]*2"
    assert [wb["Copy"].cell(r, 5).value for r in range(1, 5)] == COPIED_FORMULAS
    assert set(wb["Data"].tables) == {"Sales"}
    back = verdamo.load_workbook(str(out))
    back.recalculate()
    assert values(back, "Copy", want_copy) == want_copy
    # LibreOffice computes the copy from its own table as well.
    lo = office.values(out, tmp_path / "lo")
    assert {a: lo["Copy"][openpyxl.utils.cell.coordinate_to_tuple(a)] for a in want_copy} == want_copy
    assert lo["Data"][(1, 5)] == 100 and lo["Other"][(1, 3)] == 100


def test_a_copied_pivot_table_reads_the_copys_cells_over_the_same_cache(tmp_path, monkeypatch):
    import test_pivot_lookups as pivots

    # The lookups' first two pivot tables: openpyxl reads no subtotalTop, which the third has.
    monkeypatch.setattr(pivots, "PIVOTS", pivots.PIVOTS[:2])
    monkeypatch.setattr(pivots, "CASES", {f: v for f, v in pivots.CASES.items() if "A40" not in f})
    src = pivots.build(tmp_path / "pivots.xlsx")
    vm = verdamo.load_workbook(str(src), sheet="Report")
    vm.copy_sheet("Report", "Copy")
    vm.recalculate()
    want = list(pivots.CASES.values())
    column_h = f"H1:H{len(want)}"
    assert [r[0] for r in vm.get_range(column_h, sheet="Copy")] == want
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    carried_books.check_xml_parts(out)
    with zipfile.ZipFile(out) as z:
        names = set(z.namelist())
        tables = sorted(n for n in names if n.startswith("xl/pivotTables/pivotTable"))
        assert len(tables) == 4
        # Each copy is its source's definition, over the one cache.
        for n in tables:
            rels = z.read(n.replace("pivotTables/", "pivotTables/_rels/") + ".rels").decode()
            assert 'Target="../pivotCache/pivotCacheDefinition1.xml"' in rels
        assert sorted(z.read(n) for n in tables[:2]) == sorted(z.read(n) for n in tables[2:])
        assert names >= {"xl/pivotCache/pivotCacheDefinition1.xml", "xl/pivotCache/pivotCacheRecords1.xml"}
    wb = openpyxl.load_workbook(out)
    copied = wb["Copy"]._pivots
    assert sorted(p.location.ref for p in copied) == sorted(p["ref"] for p in pivots.PIVOTS)
    assert {p.cacheId for p in copied + wb["Report"]._pivots} == {7}
    # Reloaded, the copy's pivot tables are its own: a value changed in the
    # copy's cells is what GETPIVOTDATA reads there, and only there.
    back = verdamo.load_workbook(str(out), sheet="Copy")
    back.set_cell(9, 2, 33)
    back.recalculate()
    assert [r[0] for r in back.get_range(column_h, sheet="Copy")] == [33] + want[1:]
    assert [r[0] for r in back.get_range(column_h, sheet="Report")] == want
    # LibreOffice rebuilds the copy's pivot tables from the cache and answers from them.
    lo = office.values(out, tmp_path / "lo")["Copy"]
    assert [lo.get((row, 8)) for row in range(1, len(want) + 1)] == [
        str(v) if isinstance(v, verdamo.ExcelError) else v for v in want]
