"""Tables follow their cells: row and column edits inside a table, header
cells written over, and the formulas that name the table's columns; in
memory, in the saved .xlsx (read back by verdamo, openpyxl and LibreOffice)
and through undo."""
import re
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.filters import AutoFilter
from openpyxl.worksheet.table import Table, TableColumn, TableFormula

import office
import table_parts
import verdamo
from verdamo import ExcelError, Vm

CALC = ["=SUM(Sales[Qty])", "=SUM(Sales[[Qty]:[Price]])", "=ROWS(Sales[Item])", "=COLUMNS(Sales)",
        "=Sales[[#Totals],[Qty]]", "=SUMPRODUCT(Sales[Qty],Sales[Price])", "=Data!B6", "=SUM(Data!B2:B5)",
        '=COUNTIF(Sales[Item],"b*")']


def sales_book(path):
    """Data: the table Sales over A1:C6 (Item, Qty, Price; four data rows; a
    totals row); Calc: the formulas of CALC down column A."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Qty", "Price"])
    for row in [["apple", 3, 1.5], ["banana", 5, 0.25], ["cherry", 7, 4], ["berry", 11, 2]]:
        ws.append(row)
    ws.append(["Total", "=SUBTOTAL(109,Sales[Qty])", "=SUBTOTAL(101,Sales[Price])"])
    t = Table(displayName="Sales", ref="A1:C6", totalsRowCount=1)
    t.tableColumns = [TableColumn(id=1, name="Item", totalsRowLabel="Total"),
                      TableColumn(id=2, name="Qty", totalsRowFunction="sum"),
                      TableColumn(id=3, name="Price", totalsRowFunction="average")]
    t.autoFilter = AutoFilter(ref="A1:C5")
    ws.add_table(t)
    calc = wb.create_sheet("Calc")
    for r, text in enumerate(CALC, 1):
        calc.cell(r, 1, text)
    wb.save(path)
    return path


# (name, edit on the loaded Vm, Sales' ref after, its columns after)
EDITS = [
    ("column before it", lambda v: v.insert_cols(1, 1, sheet="Data"), "B1:D6", ["Item", "Qty", "Price"]),
    ("column inside, after the first", lambda v: v.insert_cols(2, 1, sheet="Data"), "A1:D6",
     ["Item", "Column1", "Qty", "Price"]),
    ("two columns before the last", lambda v: v.insert_cols(3, 2, sheet="Data"), "A1:E6",
     ["Item", "Qty", "Column1", "Column2", "Price"]),
    ("column after it", lambda v: v.insert_cols(4, 1, sheet="Data"), "A1:C6", ["Item", "Qty", "Price"]),
    ("first column deleted", lambda v: v.delete_cols(1, 1, sheet="Data"), "A1:B6", ["Qty", "Price"]),
    ("middle column deleted", lambda v: v.delete_cols(2, 1, sheet="Data"), "A1:B6", ["Item", "Price"]),
    ("last column deleted", lambda v: v.delete_cols(3, 1, sheet="Data"), "A1:B6", ["Item", "Qty"]),
    ("row at the first data row", lambda v: v.insert_rows(2, 1, sheet="Data"), "A1:C7", ["Item", "Qty", "Price"]),
    ("rows at the totals row", lambda v: v.insert_rows(6, 2, sheet="Data"), "A1:C8", ["Item", "Qty", "Price"]),
    ("row after it", lambda v: v.insert_rows(7, 1, sheet="Data"), "A1:C6", ["Item", "Qty", "Price"]),
    ("first data row deleted", lambda v: v.delete_rows(2, 1, sheet="Data"), "A1:C5", ["Item", "Qty", "Price"]),
    ("middle data rows deleted", lambda v: v.delete_rows(3, 2, sheet="Data"), "A1:C4", ["Item", "Qty", "Price"]),
    ("last data row deleted", lambda v: v.delete_rows(5, 1, sheet="Data"), "A1:C5", ["Item", "Qty", "Price"]),
    ("every data row deleted", lambda v: v.delete_rows(2, 4, sheet="Data"), "A1:C3", ["Item", "Qty", "Price"]),
    ("totals row deleted", lambda v: v.delete_rows(6, 1, sheet="Data"), "A1:C5", ["Item", "Qty", "Price"]),
    ("header row deleted", lambda v: v.delete_rows(1, 1, sheet="Data"), "A1:C5", ["Item", "Qty", "Price"]),
    ("header typed over", lambda v: (v.set_sheet("Data"), v.set_cell(1, 2, "Count")), "A1:C6",
     ["Item", "Count", "Price"]),
    ("header written as another's name", lambda v: v.set_range("C1", [["qty"]], sheet="Data"), "A1:C6",
     ["Item", "Qty", "qty2"]),
    ("header written by a macro", lambda v: v.run('Sub P()\n Worksheets("Data").Range("B1").Value = "Count"\nEnd Sub',
                                                  "P"), "A1:C6", ["Item", "Count", "Price"]),
]

# (case, Calc row) -> why LibreOffice computes another value from our file.
QUALIFIED_REF = "LibreOffice reads #REF! after a sheet name (Data!#REF!, what a deleted reference leaves) as #NAME?"
KNOWN = {("middle column deleted", 7): QUALIFIED_REF, ("middle column deleted", 8): QUALIFIED_REF,
         ("every data row deleted", 8): QUALIFIED_REF, ("totals row deleted", 7): QUALIFIED_REF}


def plain(value):
    """A value as openpyxl reads it from a file: errors as their text."""
    return str(value) if isinstance(value, ExcelError) else value


def same(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return b == pytest.approx(a, rel=1e-9, abs=1e-9)
    return a == b


def test_tables_follow_edits_inside_them(tmp_path):
    source = sales_book(tmp_path / "sales.xlsx")
    saved, ours = [], []
    for i, (name, edit, ref, columns) in enumerate(EDITS):
        vm = verdamo.load_workbook(str(source))
        edit(vm)
        (table,) = vm.tables(sheet="Data")
        assert (table["ref"], [c["name"] for c in table["columns"]]) == (ref, columns), name
        assert vm.recalculate() == [], name
        values = vm.get_sheet("Calc")
        path = tmp_path / f"case{i}.xlsx"
        vm.save_workbook(str(path))
        assert table_parts.disagreements(path) == [], name
        # verdamo reads its file back to the same tables and values.
        again = verdamo.load_workbook(str(path))
        assert again.tables(sheet="Data")[0]["ref"] == ref, name
        assert [c["name"] for c in again.tables(sheet="Data")[0]["columns"]] == columns, name
        assert again.recalculate() == [] and again.get_sheet("Calc") == values, name
        uncached = tmp_path / f"uncached{i}.xlsx"
        office.strip_cached_values(path, uncached)
        saved.append(uncached)
        ours.append(values)
    differences = {}
    for (name, *_), values, path, book in zip(EDITS, ours, saved,
                                              office.edited_books([(p, []) for p in saved], tmp_path / "lo")):
        theirs = openpyxl.load_workbook(book, data_only=True)["Calc"]
        texts = openpyxl.load_workbook(path)["Calc"]
        for r in range(1, len(CALC) + 1):
            mine, other = plain(values.get((r, 1))), theirs.cell(r, 1).value
            if same(mine, other):
                continue
            differences[(name, r)] = KNOWN.get((name, r), f"{texts.cell(r, 1).value}: {mine!r} != {other!r}")
            if KNOWN.get((name, r)) == QUALIFIED_REF:
                assert (mine, other) == ("#REF!", "#NAME?") and "!#REF!" in texts.cell(r, 1).value
    assert differences == KNOWN, "\n".join(f"{k}: {v}" for k, v in sorted(differences.items()))


def test_a_table_whose_rows_all_go_leaves_the_saved_file(tmp_path):
    vm = verdamo.load_workbook(str(sales_book(tmp_path / "sales.xlsx")))
    vm.delete_rows(1, 6, sheet="Data")
    assert vm.tables(sheet="Data") == []
    formulas = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    assert (formulas[(1, 1)], formulas[(3, 1)]) == ("=SUM(#REF!)", "=ROWS(#REF!)")
    path = tmp_path / "out.xlsx"
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        rels = z.read("xl/worksheets/_rels/sheet1.xml.rels").decode() if "xl/worksheets/_rels/sheet1.xml.rels" in names else ""
    assert not [n for n in names if n.startswith("xl/tables/")]
    assert "tablePart" not in sheet and "/table" not in rels
    assert openpyxl.load_workbook(path)["Data"].tables == {}
    office.convert(path, "ods", tmp_path / "lo")  # LibreOffice opens it


def test_a_column_inserted_inside_a_table_is_its_own(tmp_path):
    """The table gets a new column; Sales[g] keeps reading g."""
    vm = Vm()
    vm.set_range("A1:B3", [["h", "g"], [1, 2], [3, 4]])
    vm.create_table("A1:B3", name="Sales")
    vm.set_cell_formula(1, 5, "=SUM(Sales[g])")
    vm.insert_cols(2)
    vm.set_range("B2:B3", [[100], [200]])
    vm.recalculate()
    assert vm.get_cell(1, 6) == 6
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["h", "Column1", "g"]
    assert vm.get_range("A1:C1") == [["h", "Column1", "g"]]
    path = tmp_path / "out.xlsx"
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        part = z.read("xl/tables/table1.xml").decode()
    assert 'ref="A1:C3"' in part and '<tableColumns count="3">' in part
    assert table_parts.disagreements(path) == []
    sheet = openpyxl.load_workbook(path).worksheets[0]
    assert [c.name for c in sheet.tables["Sales"].tableColumns] == ["h", "Column1", "g"]


def test_a_header_write_renames_and_undo_names_back():
    vm = Vm()
    vm.set_range("A1:C3", [["h", "g", "c"], [1, 2, None], [3, 4, None]])
    vm.create_table("A1:C3", name="Sales")
    vm.set_cell_formula(1, 5, "=SUM(Sales[g])")
    vm.set_cell_formula(2, 3, "=[@g]*10")
    vm.run('Sub P()\n Range("B1").Value = "zz"\nEnd Sub', "P")
    formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet1"]
    assert (formulas[(1, 5)], formulas[(2, 3)]) == ("=SUM(Sales[zz])", "=[@zz]*10")
    assert vm.undo()
    formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet1"]
    assert (formulas[(1, 5)], formulas[(2, 3)]) == ("=SUM(Sales[g])", "=[@g]*10")
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["h", "g", "c"]
    vm.recalculate()
    assert (vm.get_cell(1, 5), vm.get_cell(2, 3)) == (6, 20)
    # A duplicate or an empty header gets a unique name, written back.
    vm.set_cell(1, 2, "H")
    vm.set_range("A1:A1", [[None]])
    assert vm.get_range("A1:B1") == [["Column1", "H2"]]
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["Column1", "H2", "c"]


def header_typed_before_the_table(v):
    v.set_cell(1, 2, "zz")
    v.create_table("A1:B3", name="Sales")


def header_typed_then_a_column_added(v):
    v.create_table("A1:B3", name="Sales")
    v.set_cell(1, 2, "zz")
    v.edit_table("Sales", add_columns=["k"])


def header_typed_in_an_aborted_transaction(v):
    v.begin_transaction()
    v.set_cell(1, 2, "zz")
    v.create_table("A1:B3", name="Sales")
    v.abort_transaction()


# A table's columns follow its header cells whatever puts them there: a
# header cell that undo, redo or an abort restores renames its column and
# the formulas naming it, as a write does. (steps, then undo/redo, the
# columns after each). A1:C3 hold h, g, k over 1, 2, 3 and 3, 4, 5; E1 reads
# Sales[zz] before the table exists.
RESTORES = {
    "typed before the table, undone and redone": (header_typed_before_the_table, ["undo", "redo"],
                                                  [["h", "g"], ["h", "zz"]]),
    "typed, then a column added": (header_typed_then_a_column_added, ["undo", "redo"],
                                   [["h", "g", "k"], ["h", "zz", "k"]]),
    "typed in a transaction aborted after the table": (header_typed_in_an_aborted_transaction, [], []),
}


@pytest.mark.parametrize("case", RESTORES)
def test_a_header_cell_history_restores_names_its_column(case):
    steps, moves, headers = RESTORES[case]
    vm = Vm()
    vm.set_range("A1:C3", [["h", "g", "k"], [1, 2, 3], [3, 4, 5]])
    vm.set_cell_formula(1, 5, "=SUM(Sales[zz])")
    steps(vm)
    for move, header in zip(moves, headers):
        assert getattr(vm, move)(), move
        assert [c["name"] for c in vm.tables()[0]["columns"]] == header, move
        assert vm.get_range("A1:B1") == [header[:2]], move
        formula = vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(1, 5)]
        assert formula == f"=SUM(Sales[{header[1]}])", move
        vm.recalculate()
        assert vm.get_cell(1, 5) == 6, move
    if not moves:
        assert vm.get_range("A1:B1") == [["h", "g"]] and [c["name"] for c in vm.tables()[0]["columns"]] == ["h", "g"]
        assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(1, 5)] == "=SUM(Sales[g])"


def test_a_restored_empty_header_cell_gets_a_name_and_redo_brings_its_own_back():
    vm = Vm()
    vm.set_range("A1:B3", [["h", None], [1, 2], [3, 4]])
    vm.set_cell(1, 2, "g")
    vm.create_table("A1:B3", name="Sales")
    assert vm.undo()
    assert vm.get_range("A1:B1") == [["h", "Column1"]]
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["h", "Column1"]
    assert vm.redo()
    assert vm.get_range("A1:B1") == [["h", "g"]]
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["h", "g"]


def test_formulas_history_restores_name_a_renamed_table():
    vm = Vm()
    vm.set_range("A1:B3", [["h", "g"], [1, 2], [3, 4]])
    vm.create_table("A1:B3", name="Sales")
    vm.set_cell_formula(1, 5, "=SUM(Sales[g])")
    vm.set_cell_formula(1, 5, "=SUM(Sales[g])*2")
    vm.set_cell(9, 9, 1)
    assert vm.undo()  # a step waiting for redo from before the rename
    vm.begin_transaction()
    vm.set_cell_formula(1, 5, "=SUM(Sales[g])*3")
    vm.edit_table("Sales", display_name="Costs")

    def formula():
        return vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(1, 5)]
    assert formula() == "=SUM(Costs[g])*3"
    assert vm.abort_transaction()
    assert formula() == "=SUM(Costs[g])*2"
    assert vm.redo() and vm.get_cell(9, 9) == 1
    assert vm.undo() and vm.undo()
    assert formula() == "=SUM(Costs[g])"
    vm.recalculate()
    assert vm.get_cell(1, 5) == 6
    assert vm.redo()
    assert formula() == "=SUM(Costs[g])*2"
    vm.recalculate()
    assert vm.get_cell(1, 5) == 12


def test_deleting_every_data_row_keeps_one():
    vm = Vm()
    vm.set_range("A1:B3", [["h", "g"], [1, 2], [3, 4]])
    vm.create_table("A1:B3", name="Sales")
    vm.set_cell_formula(1, 5, "=ROWS(Sales)")
    vm.delete_rows(2, 2)
    vm.recalculate()
    assert vm.tables()[0]["ref"] == "A1:B2" and vm.get_cell(1, 5) == 1


@pytest.mark.parametrize("name, rule", [
    ("T1", "a name cannot be a cell reference (A1 form)"),
    ("R1C1", "a name cannot be a cell reference (R1C1 form)"),
    ("my table", "a name holds no spaces"),
    ("2024", "a name starts with a letter, '_' or '\\'"),
])
def test_table_names_follow_the_rules_of_names(name, rule):
    vm = Vm()
    vm.set_range("A1:A2", [["h"], [1]])
    with pytest.raises(ValueError) as e:
        vm.create_table("A1:A2", name=name)
    assert str(e.value) == f"invalid table name '{name}': {rule}"
    assert vm.tables() == []
    vm.set_sheet_named_range("Sheet1", "Rate", "B1")
    with pytest.raises(ValueError, match="table name 'rate' is already used in this workbook"):
        vm.create_table("A1:A2", name="rate")


def named_sales_book(path):
    """sales_book with names that name the table: QtySum (the workbook's,
    hidden, with a comment), Both (a column and a cell of Data) and Prices
    (Calc's own), read by Calc's column C."""
    sales_book(path)
    wb = openpyxl.load_workbook(path)
    wb.defined_names["QtySum"] = DefinedName("QtySum", attr_text="SUM(Sales[Qty])", hidden=True, comment="kept")
    wb.defined_names["Both"] = DefinedName("Both", attr_text="SUM(Sales[Qty],Data!$C$2)")
    calc = wb["Calc"]
    calc.defined_names["Prices"] = DefinedName("Prices", attr_text="SUM(Sales[[Qty]:[Price]])")
    for r, text in enumerate(["=QtySum", "=Both", "=Prices"], 1):
        calc.cell(r, 3, text)
    wb.save(path)
    return path


# (case, edit, the names' texts after (QtySum, Both, Prices), Calc!C1:C3 after)
NAMED_EDITS = [
    ("header typed over", lambda v: v.set_range("B1", [["Count"]], sheet="Data"),
     ("SUM(Sales[Count])", "SUM(Sales[Count],Data!$C$2)", "SUM(Sales[[Count]:[Price]])"), [26, 27.5, 33.75]),
    ("table renamed", lambda v: v.edit_table("Sales", sheet="Data", display_name="Orders"),
     ("SUM(Orders[Qty])", "SUM(Orders[Qty],Data!$C$2)", "SUM(Orders[[Qty]:[Price]])"), [26, 27.5, 33.75]),
    ("named column deleted", lambda v: v.delete_cols(2, 1, sheet="Data"),
     ("SUM(#REF!)", "SUM(#REF!,Data!$B$2)", "SUM(Sales[[Price]:[Price]])"), ["#REF!", "#REF!", 7.75]),
    # The rename's text then follows the sheet's own edits.
    ("header typed over, then the sheet renamed and a row put above",
     lambda v: (v.set_range("B1", [["Count"]], sheet="Data"), v.rename_sheet("Data", "Stock"),
                v.insert_rows(1, 1, sheet="Stock")),
     ("SUM(Sales[Count])", "SUM(Sales[Count],Stock!$C$3)", "SUM(Sales[[Count]:[Price]])"), [26, 27.5, 33.75]),
]


@pytest.mark.parametrize("case,edit,texts,values", NAMED_EDITS, ids=[c[0] for c in NAMED_EDITS])
def test_names_that_name_a_table_follow_it(tmp_path, case, edit, texts, values):
    vm = verdamo.load_workbook(str(named_sales_book(tmp_path / "named.xlsx")))
    edit(vm)
    names = vm.defined_names()
    assert (names["QtySum"], names["Both"], names["Calc!Prices"]) == texts
    vm.recalculate()
    got = [plain(v) for (v,) in vm.get_range("C1:C3", sheet="Calc")]
    assert all(same(w, g) for w, g in zip(values, got)), got
    path = tmp_path / "out.xlsx"
    vm.save_workbook(str(path))
    saved = openpyxl.load_workbook(path)
    qty_sum = saved.defined_names["QtySum"]
    assert (qty_sum.attr_text, qty_sum.hidden, qty_sum.comment) == (texts[0], True, "kept")
    assert saved.defined_names["Both"].attr_text == texts[1]
    assert saved["Calc"].defined_names["Prices"].attr_text == texts[2]
    again = verdamo.load_workbook(str(path))
    again.recalculate()
    assert [plain(v) for (v,) in again.get_range("C1:C3", sheet="Calc")] == got
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(path, uncached)
    theirs = office.values(uncached, tmp_path / "lo")["Calc"]
    assert all(same(w, theirs.get((r, 3))) for r, w in enumerate(got, 1)), theirs


AMOUNT = "Sales[[#This Row],[Qty]]*Sales[[#This Row],[Price]]"
AMOUNT_SHOWN = "Sales[@Qty]*Sales[@Price]"  # as the model shows it


def calculated_book(path, amount=AMOUNT):
    """Sales over A1:C4 (Qty, Price and Amt, calculated as `amount`, by
    default Qty*Price), three data rows; E1 sums Amt."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Qty", "Price", "Amt"])
    for q, p in [(3, 2), (5, 4), (7, 1)]:
        ws.append([q, p, "=" + amount])
    ws["E1"] = "=SUM(Sales[Amt])"
    t = Table(displayName="Sales", ref="A1:C4")
    t.tableColumns = [TableColumn(id=1, name="Qty"), TableColumn(id=2, name="Price"),
                      TableColumn(id=3, name="Amt", calculatedColumnFormula=TableFormula(attr_text=amount))]
    ws.add_table(t)
    wb.save(path)
    return path


# (case, rows inserted (at, count), the rows that take Amt's formula)
CALCULATED_INSERTS = [
    ("at the first data row", (2, 1), [2]),
    ("two in the middle", (3, 2), [3, 4]),
    ("at the last data row", (4, 1), [4]),
    ("under the table", (5, 1), []),
    ("at the header row", (1, 1), []),
]


@pytest.mark.parametrize("case,insert,filled", CALCULATED_INSERTS, ids=[c[0] for c in CALCULATED_INSERTS])
def test_rows_inserted_inside_a_table_take_its_calculated_columns(tmp_path, case, insert, filled):
    vm = verdamo.load_workbook(str(calculated_book(tmp_path / "calc.xlsx")))
    vm.insert_rows(*insert)
    formulas = vm.snapshot(include_formulas=True)["formulas"]
    (sheet,) = formulas
    for row in range(insert[0], insert[0] + insert[1]):
        assert formulas[sheet].get((row, 3)) == ("=" + AMOUNT_SHOWN if row in filled else None), row
        vm.set_range(f"A{row}:B{row}", [[10, 10]])
    vm.recalculate()
    assert vm.get_cell(1 + (insert[0] == 1), 5) == 6 + 20 + 7 + 100 * len(filled)
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert table_parts.disagreements(tmp_path / "out.xlsx") == []
    again = verdamo.load_workbook(str(tmp_path / "out.xlsx"))
    again.recalculate()
    assert again.get_cell(1 + (insert[0] == 1), 5) == vm.get_cell(1 + (insert[0] == 1), 5)


def doubled_book(path):
    """Doubled over A1:B5 (x and y, y calculated as A2*2 written row by row:
    =A2*2 ... =A5*2), four data rows."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["x", "y"])
    for r in range(2, 6):
        ws.append([r - 1, f"=A{r}*2"])
    t = Table(displayName="Doubled", ref="A1:B5")
    t.tableColumns = [TableColumn(id=1, name="x"),
                      TableColumn(id=2, name="y", calculatedColumnFormula=TableFormula(attr_text="A2*2"))]
    ws.add_table(t)
    wb.save(path)
    return path


# (case, rows inserted (at, count)): each new row reads its own row, as the
# rows beside it do, from Python and from a macro alike.
NEIGHBOUR_INSERTS = [("in the middle", (4, 1)), ("at the first data row", (2, 1)), ("two at once", (3, 2)),
                     ("at the last data row", (5, 1))]


@pytest.mark.parametrize("by", ["python", "macro"])
@pytest.mark.parametrize("case,insert", NEIGHBOUR_INSERTS, ids=[c[0] for c in NEIGHBOUR_INSERTS])
def test_rows_inserted_in_a_table_take_the_formula_moved_to_their_row(tmp_path, case, insert, by):
    vm = verdamo.load_workbook(str(doubled_book(tmp_path / "doubled.xlsx")))
    at, count = insert
    if by == "python":
        vm.insert_rows(at, count)
    else:
        vm.run(f"Sub M()\nRows(\"{at}:{at + count - 1}\").Insert\nEnd Sub\n", "M")
    formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet"]
    assert [formulas[(r, 2)] for r in range(2, 6 + count)] == [f"=A{r}*2" for r in range(2, 6 + count)]
    for r in range(at, at + count):
        vm.set_cell(r, 1, 10)
    vm.recalculate()
    assert [vm.get_cell(r, 2) for r in range(at, at + count)] == [20] * count


def test_a_renamed_table_renames_itself_in_its_calculated_column(tmp_path):
    vm = verdamo.load_workbook(str(calculated_book(tmp_path / "calc.xlsx")))
    vm.edit_table("Sales", display_name="Orders")
    vm.set_cell(1, 1, "Count")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    (table,) = openpyxl.load_workbook(tmp_path / "out.xlsx").active.tables.values()
    (column,) = [c for c in table.tableColumns if c.calculatedColumnFormula]
    assert table.displayName == "Orders"
    assert column.calculatedColumnFormula.attr_text == "Orders[[#This Row],[Count]]*Orders[[#This Row],[Price]]"


# (case, Amt's formula, edits after the table is renamed Orders, Amt's saved formula)
RENAMED_CALCULATED = [
    ("the table named alone", "ROWS(Sales)*2", [], "ROWS(Orders)*2"),
    # Undo brings back the column as the header write found it, under the
    # table's name now.
    ("a header write undone", AMOUNT, ["undo"], "Orders[[#This Row],[Qty]]*Orders[[#This Row],[Price]]"),
]


@pytest.mark.parametrize("case,amount,after,saved", RENAMED_CALCULATED, ids=[c[0] for c in RENAMED_CALCULATED])
def test_a_renamed_table_is_renamed_in_every_calculated_column_text(tmp_path, case, amount, after, saved):
    vm = verdamo.load_workbook(str(calculated_book(tmp_path / "calc.xlsx", amount)))
    vm.set_cell(1, 1, "Count")
    vm.edit_table("Sales", display_name="Orders")
    for step in after:
        getattr(vm, step)()
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    (table,) = openpyxl.load_workbook(tmp_path / "out.xlsx").active.tables.values()
    (column,) = [c for c in table.tableColumns if c.calculatedColumnFormula]
    expected = saved if after else saved.replace("[Qty]", "[Count]")
    assert column.calculatedColumnFormula.attr_text == expected
    assert table_parts.disagreements(tmp_path / "out.xlsx") == []


def small_sales(*extra):
    """Sales over A1:B3 (h, g), after `extra` (set_range arguments) are written."""
    vm = Vm()
    vm.set_range("A1:B3", [["h", "g"], [1, 2], [3, 4]])
    vm.create_table("A1:B3", name="Sales")
    for args in extra:
        vm.set_range(*args)
    return vm


# (case, cells written first, edit_table arguments, Sales' ref after, header cells after; or the refusal)
ADDED_COLUMNS = [
    ("two added", [], {"add_columns": ["New", "Two"]}, "A1:D3", ["h", "g", "New", "Two"]),
    ("added as one goes", [], {"add_columns": ["New"], "remove_columns": ["h"]}, "A1:B3", ["g", "New", None]),
    ("its name already there", [("C1", [["New"]])], {"add_columns": ["New"]}, "A1:C3", ["h", "g", "New"]),
    ("a value in the way", [("C1", [["busy"]])], {"add_columns": ["New"]},
     "cell C1 holds a value: the column 'New' added to table 'Sales' would write its name there", None),
    ("another table in the way", [("D1:D2", [["x"], [1]])], {"add_columns": ["New", "Two"]},
     "table range overlaps an existing table on this sheet", None),
]


@pytest.mark.parametrize("case,cells,args,ref,headers", ADDED_COLUMNS, ids=[c[0] for c in ADDED_COLUMNS])
def test_added_columns_name_their_header_cells(tmp_path, case, cells, args, ref, headers):
    vm = small_sales(*cells)
    if case == "another table in the way":
        vm.create_table("D1:D2", name="Other")
    before = vm.get_range("A1:D3")
    if headers is None:
        with pytest.raises(ValueError, match=re.escape(ref)):
            vm.edit_table("Sales", **args)
        assert vm.tables()[0]["ref"] == "A1:B3" and vm.get_range("A1:D3") == before
        return
    vm.edit_table("Sales", **args)
    assert vm.tables()[0]["ref"] == ref
    assert vm.get_range("A1:D1")[0][:len(headers)] == headers
    vm.set_cell_formula(5, 1, "=COUNTA(Sales[#Headers])")
    vm.recalculate()
    assert vm.get_cell(5, 1) == len([c for c in vm.tables()[0]["columns"]])
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert table_parts.disagreements(tmp_path / "out.xlsx") == []


# Formulas over the table Rates (Key, Rate, Flag over Data!A1:C3), from
# another sheet, each with its text after Rate goes; the same whether the
# column is removed from the table or deleted from the sheet.
REMOVED_REFS = [
    ("=SUM(Data!C2:C3)", "=SUM(Data!B2:B3)", 12),
    ("=SUM(Data!B2:B3)", "=SUM(Data!#REF!)", ExcelError("#REF!")),
    ("=Data!$C$3*2", "=Data!$B$3*2", 16),
    ("=SUM(Data!A2:C3)", "=SUM(Data!A2:B3)", 12),
    ("=SUM(FlagCells)", "=SUM(FlagCells)", 12),
    ("=SUM(Rates[Flag])", "=SUM(Rates[Flag])", 12),
    ("=SUM(Rates[Rate])", "=SUM(#REF!)", ExcelError("#REF!")),
    ("=SUM(Rates[[Key]:[Rate]])", "=SUM(Rates[[Key]:[Key]])", 0),
    ("=SUM(RateCells)", "=SUM(RateCells)", ExcelError("#REF!")),
]


FORMATS_BEFORE = {"B2": "0.0", "C2": "0.00%", "C3": "0.00%", "D2": "0.000", "B5": "#,##0"}
# The table's cells move within its rows; a sheet's column, the whole column.
FORMATS_AFTER = {
    "edit_table": {"B2": "0.00%", "B3": "0.00%", "C2": "General", "C3": "General", "D2": "0.000", "B5": "#,##0"},
    "delete_cols": {"B2": "0.00%", "B3": "0.00%", "C2": "0.000", "C3": "General", "D2": "General", "B5": "General"},
}
# Validations of Data, then of Calc, as (sqref, formula1): their formulas
# follow the cells they name; the table's column leaves a rule over the cells
# that moved where it was, checking its own cells as written.
VALIDATIONS_BEFORE = [("Data", "F1:F3", "list", "$C$2:$C$3"), ("Data", "C2:C3", "custom", "C2>0"),
                      ("Calc", "B1", "list", "Data!$C$2:$C$3")]
VALIDATIONS_AFTER = {
    "edit_table": [("F1:F3", "$B$2:$B$3"), ("C2:C3", "C2>0"), ("B1", "Data!$B$2:$B$3")],
    "delete_cols": [("E1:E3", "$B$2:$B$3"), ("B2:B3", "B2>0"), ("B1", "Data!$B$2:$B$3")],
}


def validations(vm):
    return [(r["sqref"][0], r["formula1"]) for s in ("Data", "Calc") for r in vm.data_validations(sheet=s)]


def rates_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in [["Key", "Rate", "Flag"], ["a", 5, 4], ["b", 7, 8]]:
        ws.append(row)
    # Formats go with their cells; D2 and B5 lie outside the moving part.
    for cell, code in FORMATS_BEFORE.items():
        ws[cell].number_format = code
    t = Table(displayName="Rates", ref="A1:C3")
    t.tableColumns = [TableColumn(id=1, name="Key"), TableColumn(id=2, name="Rate"),
                      TableColumn(id=3, name="Flag", calculatedColumnFormula=TableFormula(attr_text="Rates[@Rate]-1"))]
    ws.add_table(t)
    wb.defined_names["FlagCells"] = DefinedName("FlagCells", attr_text="Data!$C$2:$C$3")
    wb.defined_names["RateCells"] = DefinedName("RateCells", attr_text="Data!$B$2:$B$3")
    calc = wb.create_sheet("Calc")
    for r, (text, _, _) in enumerate(REMOVED_REFS, 1):
        calc.cell(r, 1, text)
    for sheet, sqref, kind, formula in VALIDATIONS_BEFORE:
        wb[sheet].add_data_validation(DataValidation(type=kind, formula1=formula, sqref=sqref))
    wb.save(path)
    return path


def test_removing_a_table_column_moves_references_as_deleting_it_does(tmp_path):
    source = rates_book(tmp_path / "rates.xlsx")
    results = {}
    for how in ("edit_table", "delete_cols"):
        vm = verdamo.load_workbook(str(source))
        if how == "edit_table":
            vm.edit_table("Rates", sheet="Data", remove_columns=["Rate"])
        else:
            vm.delete_cols(2, 1, sheet="Data")
        assert vm.recalculate() == []
        calc = vm.snapshot(include_formulas=True)["formulas"]["calc"]
        results[how] = ([calc[(r, 1)] for r in range(1, len(REMOVED_REFS) + 1)], vm.get_sheet("Calc"),
                        vm.defined_names(), vm.tables(sheet="Data")[0]["columns"][1]["calculated_column_formula"])
        assert results[how][0] == [after for _, after, _ in REMOVED_REFS], how
        assert [results[how][1].get((r, 1)) for r in range(1, len(REMOVED_REFS) + 1)] == [
            v for _, _, v in REMOVED_REFS], how
        assert validations(vm) == VALIDATIONS_AFTER[how], how
        out = tmp_path / f"{how}.xlsx"
        vm.save_workbook(str(out))
        again = verdamo.load_workbook(str(out))
        assert again.recalculate() == [] and again.get_sheet("Calc") == results[how][1]
        assert validations(again) == VALIDATIONS_AFTER[how], how
        saved = openpyxl.load_workbook(out)
        assert saved.defined_names["FlagCells"].attr_text == "Data!$B$2:$B$3"
        assert {cell: saved["Data"][cell].number_format for cell in FORMATS_AFTER[how]} == FORMATS_AFTER[how]
    assert results["edit_table"] == results["delete_cols"]
    assert results["edit_table"][2] == {"FlagCells": "Data!$B$2:$B$3", "RateCells": "Data!#REF!"}
    assert results["edit_table"][3] == "#REF!-1"
    # LibreOffice computes the saved file alike, but where it reads Data!#REF!.
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(tmp_path / "edit_table.xlsx", uncached)
    theirs = office.values(uncached, tmp_path / "lo")["Calc"]
    differences = {r: QUALIFIED_REF for r in range(1, len(REMOVED_REFS) + 1)
                   if not same(plain(results["edit_table"][1].get((r, 1))), theirs.get((r, 1)))}
    assert differences == {2: QUALIFIED_REF, 9: QUALIFIED_REF}
    assert theirs[(2, 1)] == theirs[(9, 1)] == "#NAME?"


# A header written with a number, a Boolean or a formula names its column by
# the text it shows in the General format, and holds that text.
HEADER_TEXTS = [(2 / 3, "=2/3", "2/3", "0.666666666666667"), (True, "=TRUE", "True", "TRUE"),
                (1e20, "=10^20", "1E+20", "1E+20"), (12, "=3*4", "12", "12")]


@pytest.mark.parametrize("value, formula, vba, text", HEADER_TEXTS)
def test_a_header_written_as_a_value_names_its_column_by_its_shown_text(value, formula, vba, text):
    for write in ("python", "formula", "macro"):
        vm = Vm()
        vm.set_range("A1:B2", [["Key", "Qty"], ["a", 1]])
        vm.create_table("A1:B2", name="T")
        if write == "python":
            vm.set_cell(1, 2, value)
        elif write == "formula":
            vm.set_cell_formula(1, 2, formula)
        else:
            vm.run(f'Sub W()\n Range("B1").Value = {vba}\nEnd Sub\n', "W")
        assert [c["name"] for c in vm.tables()[0]["columns"]] == ["Key", text], write
        assert vm.get_cell(1, 2) == text and vm.snapshot(include_formulas=True)["formulas"]["sheet1"] == {}, write


def test_undo_and_redo_of_a_header_write_rename_defined_names_too(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in [["Key", "Qty"], ["a", 5], ["b", 7]]:
        ws.append(row)
    t = Table(displayName="Sales", ref="A1:B3")
    t.tableColumns = [TableColumn(id=1, name="Key"), TableColumn(id=2, name="Qty")]
    ws.add_table(t)
    wb.defined_names["QtyCol"] = DefinedName("QtyCol", attr_text="Sales[Qty]")
    ws.defined_names["LocalQty"] = DefinedName("LocalQty", attr_text="SUM(Sales[[#Data],[Qty]])")
    ws["D1"], ws["D2"] = "=SUM(QtyCol)", "=LocalQty"
    wb.save(tmp_path / "names.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "names.xlsx"))
    steps = [(lambda: vm.set_cell(1, 2, "Count"), "Count"), (vm.undo, "Qty"), (vm.redo, "Count"),
             (lambda: vm.set_cell(1, 2, 7), "7"), (vm.undo, "Count"), (vm.undo, "Qty")]
    for step, column in steps:
        step()
        assert vm.defined_names() == {"QtyCol": f"Sales[{column}]",
                                      "Data!LocalQty": f"SUM(Sales[[#Data],[{column}]])"}
        assert vm.recalculate() == [] and (vm.get_cell(1, 4), vm.get_cell(2, 4)) == (12, 12), column


def test_undo_never_brings_a_spill_back_into_a_table_header():
    # A header typed over a formula's spill, a table made there; undo of the
    # header brings the spill back, which gives way to the table: its header
    # cells name their columns, none holds a spilled value.
    vm = Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell_formula(2, 1, "=SEQUENCE(3,2,A1)")
    vm.recalculate()
    vm.set_range("A3:B3", [["x", "y"]])
    vm.create_table("A3:B4", name="T")
    vm.set_cell(1, 1, 10)
    vm.recalculate()
    assert vm.undo() and vm.recalculate() == []
    assert vm.get_range("A2:B4") == [[ExcelError("#SPILL!"), None], ["x", "y"], [None, None]]
    assert vm.undo()
    want = [[ExcelError("#SPILL!"), None], ["Column1", "Column2"], [None, None]]
    assert vm.get_range("A2:B4") == want and [c["name"] for c in vm.tables()[0]["columns"]] == ["Column1", "Column2"]
    assert vm.recalculate() == [] and vm.get_range("A2:B5") == want + [[None, None]]
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"] == {(2, 1): "=SEQUENCE(3,2,A1)"}


def test_a_defined_name_and_a_table_never_share_a_name():
    vm = Vm()
    vm.set_range("A1:B2", [["Key", "Qty"], ["a", 1]])
    vm.create_table("A1:B2", name="Costs")
    with pytest.raises(ValueError, match=r"^name 'costs' is already used by the table 'Costs' in this workbook$"):
        vm.set_sheet_named_range("sheet1", "costs", "A1:A2")
    with pytest.raises(RuntimeError, match=r"^Range.Name: name 'COSTS' is already used by the table 'Costs'"):
        vm.run('Sub N()\n Range("A1").Name = "COSTS"\nEnd Sub\n', "N")
    vm.run('Sub N()\n On Error Resume Next\n Range("A1").Name = "Costs"\n e = Err.Number\nEnd Sub\n', "N")
    assert vm.variables()["e"] == 1004 and vm.defined_names() == {}
    # And the reverse, for names from Python and from macros.
    vm.set_sheet_named_range("sheet1", "Rates", "A1:A2")
    vm.run('Sub N()\n Range("B1").Name = "Totals"\nEnd Sub\n', "N")
    vm.set_range("D1:E2", [["x", "y"], [1, 2]])
    for name in ("rates", "TOTALS"):
        with pytest.raises(ValueError, match=f"^table name '{name}' is already used in this workbook$"):
            vm.create_table("D1:E2", name=name)


def sortable_table(path, totals):
    """T over A1:C4 (Item, Qty, Twice = Qty * 2 by a plain formula; pear 5,
    apple 3, fig 9), with a totals row A5:C5 when `totals`; E1 sums T[Qty]."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Item", "Qty", "Twice"])
    for r, (item, qty) in enumerate([("pear", 5), ("apple", 3), ("fig", 9)], 2):
        ws.append([item, qty, f"=B{r}*2"])
    t = Table(displayName="T", ref="A1:C5" if totals else "A1:C4", totalsRowCount=1 if totals else None)
    t.tableColumns = [TableColumn(id=1, name="Item", totalsRowLabel="Total" if totals else None),
                      TableColumn(id=2, name="Qty", totalsRowFunction="sum" if totals else None),
                      TableColumn(id=3, name="Twice")]
    if totals:
        ws.append(["Total", "=SUBTOTAL(109,T[Qty])"])
    ws.add_table(t)
    ws["E1"] = "=SUM(T[Qty])"
    wb.save(path)
    return path


# (id, the sort, with a totals row): the header (and totals) rows stay, the
# data rows go by Qty and their formulas follow them.
TABLE_SORTS = [
    ("python", lambda vm: vm.sort_range("A1:C4", 2), False),
    ("python, header", lambda vm: vm.sort_range("A1:C4", 2, header=True), False),
    ("python, totals", lambda vm: vm.sort_range("A1:C5", 2), True),
    ("macro", lambda vm: vm.run('Sub M()\n Range("A1:C4").Sort Key1:=Range("B1"), Order1:=xlAscending, '
                                'Header:=xlNo\nEnd Sub\n', "M"), False),
    ("macro, totals", lambda vm: vm.run('Sub M()\n Range("A1:C5").Sort Key1:=Range("B2")\nEnd Sub\n', "M"), True),
]


@pytest.mark.parametrize("sort, totals", [c[1:] for c in TABLE_SORTS], ids=[c[0] for c in TABLE_SORTS])
def test_a_sort_keeps_a_tables_header_and_totals_rows_in_place(tmp_path, sort, totals):
    vm = verdamo.load_workbook(str(sortable_table(tmp_path / "t.xlsx", totals)))
    sort(vm)
    rows = [["Item", "Qty", "Twice"], ["apple", 3, "=B2*2"], ["pear", 5, "=B3*2"], ["fig", 9, "=B4*2"]]
    if totals:
        rows.append(["Total", "=SUBTOTAL(109,T[Qty])", None])
    formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet"]
    assert [[formulas.get((r, c), vm.get_cell(r, c)) for c in range(1, 4)] for r in range(1, len(rows) + 1)] == rows
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["Item", "Qty", "Twice"]
    assert formulas[(1, 5)] == "=SUM(T[Qty])"
    vm.recalculate()
    assert vm.get_range("C2:C4") == [[6], [10], [18]] and vm.get_cell(1, 5) == 17
    out = tmp_path / "sorted.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert [[ws.cell(r, c).value for c in range(1, 4)] for r in range(1, len(rows) + 1)] == rows
    assert ws["E1"].value == "=SUM(T[Qty])"
    assert [c.name for c in ws.tables["T"].tableColumns] == ["Item", "Qty", "Twice"]
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(out, uncached)
    theirs = next(iter(office.values(uncached, tmp_path / "lo").values()))
    assert [theirs[(r, 3)] for r in range(2, 5)] + [theirs[(1, 5)]] == [6, 10, 18, 17]


def test_a_sort_reaching_past_a_table_with_its_header_is_refused(tmp_path):
    vm = verdamo.load_workbook(str(sortable_table(tmp_path / "t.xlsx", False)))
    vm.set_range("A6:B6", [["kiwi", 1]])
    vm.recalculate()
    before = vm.get_range("A1:C6")
    message = ("cannot sort A1:C6: it holds the header or totals row of table 'T' and rows outside it (a sort keeps "
               "a table's header and totals rows in place: sort the table's rows alone)")
    with pytest.raises(ValueError, match=re.escape(message)):
        vm.sort_range("A1:C6", 2)
    with pytest.raises(RuntimeError, match=re.escape(message)):
        vm.run('Sub M()\n Range("A1:C6").Sort Key1:=Range("B1"), Header:=xlNo\nEnd Sub\n', "M")
    assert vm.get_range("A1:C6") == before
    # Rows below the header, the table's and others, sort as a range does.
    vm.sort_range("A2:B6", 2)
    assert vm.get_range("A2:B6") == [["kiwi", 1], ["apple", 3], ["pear", 5], ["fig", 9], [None, None]]
