"""Structured references to tables: one path for formulas loaded from a file,
set from Python and written by macros. Each resolves through the table as it
is at every recalculation, so its text never needs rewriting when the table
grows; a rename of the table rewrites it."""
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table, TableColumn, TableFormula

import verdamo
from verdamo import ExcelError

REF = ExcelError("#REF!")
VALUE = ExcelError("#VALUE!")
SPILL = ExcelError("#SPILL!")
NAME = ExcelError("#NAME?")


def sales_book(path):
    """Data!A1:C6: the table Sales (Item, Amount, Unit Price), four data rows
    and a totals row; Calc is empty."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Item", "Amount", "Unit Price"])
    for item, amount, price in [("a", 10, 1.5), ("b", 20, 2), ("c", 30, 2.5), ("d", 40, 3)]:
        ws.append([item, amount, price])
    ws.append(["Total", "=SUBTOTAL(109,Sales[Amount])", "=SUBTOTAL(101,Sales[Unit Price])"])
    t = Table(displayName="Sales", ref="A1:C6", totalsRowCount=1)
    t.tableColumns = [TableColumn(id=i, name=n) for i, n in enumerate(["Item", "Amount", "Unit Price"], 1)]
    ws.add_table(t)
    wb.create_sheet("Calc")
    wb.save(path)
    return path


# (formula, value), one a row down Calc!A: "@" takes the formula's own row,
# so those come first, beside the table's rows 2 to 6.
CASES = [
    ("=SUM(Sales[Amount])", 100),
    ("=Sales[[#This Row],[Amount]]", 10),
    ("=Sales[@Amount]*2", 40),
    ("=Sales[@[Unit Price]]", 2.5),
    ("=Sales[Amount]", 40),  # implicit intersection with row 5
    ("=Sales[@Amount]", VALUE),  # row 6 is the totals row
    ("=SUM(sales[amount])", 100),
    ("=Sales[[#Totals],[Amount]]", 100),
    ("=INDEX(Sales[[#Headers],[Amount]],1)", "Amount"),
    ("=ROWS(Sales[#All])", 6),
    ("=ROWS(Sales[#Data])", 4),
    ("=ROWS(Sales[])", 4),
    ("=COLUMNS(Sales[#Headers])", 3),
    ("=SUM(Sales[[Amount]:[Unit Price]])", 109),
    ("=SUM(Sales[[#Data],[#Totals],[Amount]])", 200),
    ("=COUNTA(Sales[[#Headers],[#Data],[Item]])", 5),
    ("=SUMPRODUCT(Sales[Amount],Sales[Unit Price])", 250),
    ("=COUNTIF(Sales[Amount],\">15\")", 3),
    ("=VLOOKUP(\"c\",Sales[#Data],2,FALSE)", 30),
    ("=INDEX(Sales[Amount],2)", 20),
    ("=SUM(Sales[Amount]:Sales[Unit Price])", 109),
    ("=SUM(INDIRECT(\"Sales[Amount]\"))", 100),
    ("=SUM(Sales[Nope])", REF),
    ("=SUM(Nope[Amount])", REF),
    ("=[@Amount]", REF),  # not inside a table
    ("=SUM(Sales[#Totals])", 102.25),
]


# What a macro cannot enter: a table or column the workbook does not have,
# a table's column named outside any table.
REFUSED = {"=SUM(Sales[Nope])", "=SUM(Nope[Amount])", "=[@Amount]"}


def table_vm(tmp_path):
    vm = verdamo.load_workbook(str(sales_book(tmp_path / "sales.xlsx")))
    vm.set_sheet("Calc")
    return vm


@pytest.mark.parametrize("set_from", ["python", "file", "macro"])
def test_every_form_evaluates_through_the_table(tmp_path, set_from):
    if set_from == "file":
        path = sales_book(tmp_path / "sales.xlsx")
        wb = openpyxl.load_workbook(path)
        for i, (f, _) in enumerate(CASES, 1):
            wb["Calc"].cell(i, 1, f)
        wb.save(path)
        vm = verdamo.load_workbook(str(path))
        vm.set_sheet("Calc")
    else:
        vm = table_vm(tmp_path)
        if set_from == "python":
            for i, (f, _) in enumerate(CASES, 1):
                vm.set_cell_formula(i, 1, f)
        else:
            code = "Sub W()\nOn Error Resume Next\n" + "".join(
                f'    Err.Clear\n    Range("A{i}").Formula = "{f.replace(chr(34), chr(34) * 2)}"\n'
                f'    If Err.Number = 1004 Then refused = refused & "{i} "\n' for i, (f, _) in enumerate(CASES, 1)
            ) + "End Sub\n"
            vm.run(code, "W")
            # A macro's formula naming no table or column there is error 1004, as in VBA.
            assert vm.variables()["refused"].split() == [str(i) for i, (f, _) in enumerate(CASES, 1) if f in REFUSED]
    assert vm.recalculate() == []
    got = [vm.get_cell(i, 1) for i in range(1, len(CASES) + 1)]
    # Entered from Python a formula is dynamic: the whole column spills and
    # meets the formulas below it.
    assert got == [SPILL if set_from == "python" and f == "=Sales[Amount]" else
                   None if set_from == "macro" and f in REFUSED else v for f, v in CASES]
    # The texts stay as written; a file's this-row references read short, as
    # the application shows them.
    formulas = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    # Entered, a table's name reads back as the workbook spells it.
    shown = ({"=Sales[[#This Row],[Amount]]": "=Sales[@Amount]"} if set_from == "file" else
             {"=SUM(sales[amount])": "=SUM(Sales[amount])"})
    assert [formulas.get((i, 1)) for i in range(1, len(CASES) + 1)] == [
        None if set_from == "macro" and f in REFUSED else shown.get(f, f) for f, _ in CASES]


def test_a_grown_table_needs_no_rewrite_and_its_dependents_follow(tmp_path):
    vm = table_vm(tmp_path)
    vm.set_cell_formula(1, 1, "=SUM(Sales[Amount])")
    vm.set_cell_formula(2, 1, "=FORMULATEXT(A1)")
    vm.set_cell_formula(3, 1, "=ROWS(Sales[#Data])")
    vm.recalculate()
    assert [vm.get_cell(r, 1) for r in (1, 2, 3)] == [100, "=SUM(Sales[Amount])", 4]
    vm.insert_rows(3, 1, sheet="Data")  # inside the table: it grows to A1:C7
    vm.set_sheet("Data")
    vm.set_cell(3, 2, 5)
    vm.set_sheet("Calc")
    vm.recalculate()
    assert [vm.get_cell(r, 1) for r in (1, 2, 3)] == [105, "=SUM(Sales[Amount])", 5]
    assert vm.tables("Data")[0]["ref"] == "A1:C7"
    # A change inside the table reaches its readers.
    vm.set_sheet("Data")
    vm.set_cell(2, 2, 1000)
    vm.set_sheet("Calc")
    vm.recalculate()
    assert vm.get_cell(1, 1) == 1095
    # Sheet edits leave the references as written.
    vm.rename_sheet("Data", "Facts")
    vm.set_sheet("Other", 0)
    vm.move_sheet("Calc", 0)
    vm.set_sheet("Calc")
    vm.recalculate()
    assert vm.get_cell(1, 1) == 1095
    assert vm.snapshot(include_formulas=True)["formulas"]["calc"][(1, 1)] == "=SUM(Sales[Amount])"
    # The sheet holding the table goes, and with it the table.
    vm.delete_sheet("Facts")
    vm.recalculate()
    assert [vm.get_cell(r, 1) for r in (1, 3)] == [REF, REF]


def test_renaming_a_table_rewrites_the_references_to_it(tmp_path):
    vm = table_vm(tmp_path)
    texts = {
        1: ("=SUM(Sales[Amount])+SALES[[#Totals],[Amount]]", "=SUM(Revenue[Amount])+Revenue[[#Totals],[Amount]]"),
        2: ("=\"Sales[Amount]\"&SalesX[Amount]&Sales[@Item]", "=\"Sales[Amount]\"&SalesX[Amount]&Revenue[@Item]"),
        3: ("=SUM(A1:A2)", "=SUM(A1:A2)"),
    }
    for r, (before, _) in texts.items():
        vm.set_cell_formula(r, 2, before)
    vm.set_sheet("Data")
    vm.set_cell_formula(3, 4, "=[@Amount]+Sales[@Amount]")
    vm.edit_table("Sales", display_name="Revenue")
    calc = vm.snapshot(include_formulas=True)["formulas"]
    assert {r: calc["calc"][(r, 2)] for r in texts} == {r: after for r, (_, after) in texts.items()}
    assert calc["data"][(3, 4)] == "=[@Amount]+Revenue[@Amount]"
    assert calc["data"][(6, 2)] == "=SUBTOTAL(109,Revenue[Amount])"
    vm.recalculate()
    vm.set_sheet("Calc")
    assert vm.get_cell(1, 2) == 200
    # The old name names nothing now.
    vm.set_cell_formula(4, 2, "=SUM(Sales[Amount])")
    vm.recalculate()
    assert vm.get_cell(4, 2) == REF


def test_saved_workbook_keeps_the_texts_and_snapshot_lists_the_table_cells(tmp_path):
    vm = table_vm(tmp_path)
    vm.set_cell_formula(1, 1, "=SUM(Sales[[#Totals],[Amount]:[Unit Price]])")
    vm.set_sheet("Data")
    vm.set_cell_formula(2, 4, "=[@Amount]*2")
    vm.set_sheet("Calc")
    vm.recalculate()
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out)["Calc"]
    assert ws["A1"].value == "=SUM(Sales[[#Totals],[Amount]:[Unit Price]])"
    deps = [d for d in vm.snapshot(include_dependencies=True)["dependencies"] if d["sheet"] == "calc"]
    assert [(d["target_sheet"], d["target_kind"], d["target_address"]) for d in deps] == [("data", "range", "B6:C6")]
    # ODS has no tables: such a formula keeps its value there.
    ods = tmp_path / "out.ods"
    vm.save_workbook(str(ods))
    with zipfile.ZipFile(ods) as z:
        content = z.read("content.xml").decode()
    assert "Sales" not in content and "@Amount" not in content


@pytest.mark.parametrize("text, message", [
    ("=SUM(Sales[Amount", "Unterminated table reference (missing closing ])"),
    ("=Sales[[#Headers],[#Totals]]", "Invalid table reference at position 0"),
])
def test_malformed_references_are_refused(tmp_path, text, message):
    vm = table_vm(tmp_path)
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]").replace("(", r"\(").replace(")", r"\)")):
        vm.set_cell_formula(1, 1, text)


# A table's name standing alone: a reference to its data rows, as
# Sales[#Data] is.

def names_book(path):
    """The table test's workbook with, beside Sales on Data, the table T
    (E1:E3: X, 5, 7) named like a function, and the table Dup (G1:G4: Y, 100,
    200, 300) that the defined name Dup (Data!$B$2:$B$3) hides, as a file
    holding both means the defined name."""
    sales_book(path)
    wb = openpyxl.load_workbook(path)
    ws = wb["Data"]
    for name, col, values in [("T", "E", ["X", 5, 7]), ("Dup", "G", ["Y", 100, 200, 300])]:
        for r, v in enumerate(values, 1):
            ws[f"{col}{r}"] = v
        t = Table(displayName=name, ref=f"{col}1:{col}{len(values)}")
        t.tableColumns = [TableColumn(id=1, name=values[0])]
        ws.add_table(t)
    wb.defined_names["Dup"] = DefinedName("Dup", attr_text="Data!$B$2:$B$3")
    wb.save(path)
    return path


NAME_CASES = [
    ("=ROWS(Sales)", 4),
    ("=COLUMNS(Sales)", 3),
    ("=SUM(Sales)", 109),
    ('=VLOOKUP("c",Sales,2,FALSE)', 30),
    ("=INDEX(Sales,2,3)", 2),
    ('=MATCH("c",INDEX(Sales,0,1),0)', 3),
    ("=COUNTA(Sales)", 12),
    ("=ROWS(sales)+ROWS(SALES)", 8),
    ("=ROWS(Sales[#Data])=ROWS(Sales)", True),
    ("=ROWS(T)*100+SUM(T)", 212),
    ("=T(1)", ""),  # a function name followed by "(" stays the function
    ("=ROWS(Dup)*1000+SUM(Dup)", 2030),  # the defined name, not the table
    ("=LET(Sales,2,Sales*3)", 6),  # a LET name hides the table
    ("=ROWS(Nope)", NAME),
]


def names_vm(tmp_path, set_from="python", sheet="Calc", col=1):
    path = names_book(tmp_path / "names.xlsx")
    if set_from == "file":
        wb = openpyxl.load_workbook(path)
        for i, (f, _) in enumerate(NAME_CASES, 1):
            wb[sheet].cell(i, col, f)
        wb.save(path)
    vm = verdamo.load_workbook(str(path))
    vm.set_sheet(sheet)
    if set_from == "python":
        for i, (f, _) in enumerate(NAME_CASES, 1):
            vm.set_cell_formula(i, col, f)
    assert vm.recalculate() == []
    return vm


@pytest.mark.parametrize("set_from, sheet, col", [("python", "Calc", 1), ("file", "Calc", 1), ("python", "Data", 10),
                                                  ("file", "Data", 10)])
def test_a_tables_name_alone_is_its_data_rows(tmp_path, set_from, sheet, col):
    vm = names_vm(tmp_path, set_from, sheet, col)
    assert [vm.get_cell(i, col) for i in range(1, len(NAME_CASES) + 1)] == [v for _, v in NAME_CASES]
    deps = vm.snapshot(include_dependencies=True)["dependencies"]
    first = openpyxl.utils.get_column_letter(col) + "1"  # =ROWS(Sales)
    assert {d["target_address"] for d in deps if (d["sheet"], d["address"]) == (sheet.lower(), first)} == {"A2:C5"}


def test_a_tables_name_alone_follows_the_table(tmp_path):
    vm = names_vm(tmp_path)
    rows, total = 1, 3  # =ROWS(Sales), =SUM(Sales)
    # A change in the table's cells reaches the formula at the next recalculation.
    vm.set_sheet("Data")
    vm.set_cell(3, 2, 1020)
    vm.set_sheet("Calc")
    vm.recalculate()
    assert (vm.get_cell(rows, 1), vm.get_cell(total, 1)) == (4, 1109)
    # Rows inserted inside the table widen it, deleted ones narrow it.
    vm.insert_rows(3, 2, sheet="Data")
    vm.set_sheet("Data")
    vm.set_cell(3, 2, 1)
    vm.set_sheet("Calc")
    vm.recalculate()
    assert (vm.get_cell(rows, 1), vm.get_cell(total, 1)) == (6, 1110)
    vm.delete_rows(2, 1, sheet="Data")
    vm.recalculate()
    assert (vm.get_cell(rows, 1), vm.get_cell(total, 1)) == (5, 1098.5)
    # So does a new range given to the table.
    vm.edit_table("Sales", sheet="Data", ref="A1:C4")
    vm.recalculate()
    assert (vm.get_cell(rows, 1), vm.get_cell(total, 1)) == (2, 1)
    assert vm.snapshot(include_formulas=True)["formulas"]["calc"][(rows, 1)] == "=ROWS(Sales)"


def test_renaming_a_table_rewrites_its_name_alone(tmp_path):
    vm = names_vm(tmp_path)
    texts = {
        20: ("=ROWS(Sales)+SUM(sales)+SUM(Sales[Amount])", "=ROWS(Revenue)+SUM(Revenue)+SUM(Revenue[Amount])"),
        21: ('=LET(Sales,2,Sales*3)&"Sales"&ROWS(Sales)', '=LET(Sales,2,Sales*3)&"Sales"&ROWS(Revenue)'),
        22: ("=LAMBDA(x,ROWS(x))(Sales)", "=LAMBDA(x,ROWS(x))(Revenue)"),
    }
    for r, (before, _) in texts.items():
        vm.set_cell_formula(r, 1, before)
    vm.edit_table("Sales", sheet="Data", display_name="Revenue")
    # The defined name Dup hides the table Dup: its formulas keep the name.
    vm.edit_table("Dup", sheet="Data", display_name="DupTwo")
    formulas = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    assert {r: formulas[(r, 1)] for r in texts} == {r: after for r, (_, after) in texts.items()}
    assert formulas[(12, 1)] == "=ROWS(Dup)*1000+SUM(Dup)"
    vm.recalculate()
    assert [vm.get_cell(r, 1) for r in (1, 12, 20, 21, 22)] == [4, 2030, 4 + 109 + 100, "6Sales4", 4]
    # The old name names nothing now.
    vm.set_cell_formula(23, 1, "=ROWS(Sales)")
    assert vm.get_cell(23, 1) == NAME


def test_a_tables_name_alone_is_saved_as_written_or_as_its_cells(tmp_path):
    vm = names_vm(tmp_path)
    vm.set_sheet("Data")
    vm.set_cell_formula(2, 12, "=SUM(Sales)")
    ours = {k: vm.get_sheet(k) for k in ("calc", "data")}
    # .xlsx: the text as it stands (LET with the prefixes files give it);
    # the file's tables give it its meaning.
    xlsx = tmp_path / "out.xlsx"
    vm.save_workbook(str(xlsx))
    # A formula that could read a range differently as a plain formula is
    # saved as a one-cell dynamic array: its text is the same.
    texts = [getattr(c.value, "text", c.value) for c in openpyxl.load_workbook(xlsx)["Calc"]["A"]]
    written = [t.replace("_xlfn.", "").replace("_xlpm.", "") for t in texts]
    # The table's name as the workbook spells it, however it was typed.
    assert written == [f.replace("ROWS(sales)+ROWS(SALES)", "ROWS(Sales)+ROWS(Sales)") for f, _ in NAME_CASES]
    # .ods has no tables: the name becomes the cells the table covers now;
    # defined names, LET names and unknown names stay.
    ods = tmp_path / "out.ods"
    vm.save_workbook(str(ods))
    with zipfile.ZipFile(ods) as z:
        content = z.read("content.xml").decode()
    assert "of:=ROWS([Data.A2:.C5])" in content and "of:=SUM([.A2:.C5])" in content
    assert "of:=T(1)" in content and "ROWS(Dup)" in content and "LET(Sales;2;Sales*3)" in content
    assert "ROWS(Nope)" in content
    for path in (xlsx, ods):
        back = verdamo.load_workbook(str(path))
        assert back.recalculate() == []
        assert {k: back.get_sheet(k) for k in ("calc", "data")} == ours, path.suffix


# Tables named like functions that take no arguments: F() is always the
# function, a bare F the table. (formula, value); each table is one column
# X over 10 and 20, and the formulas sit in Calc's row 5 for ROW().
LIKE_FUNCTIONS = [
    ("=SUM(Pi)+ROUND(PI(),2)", 33.14),
    ("=SUM(Row)+ROW()", 35),
    ("=SUM(Now)+(NOW()>1)", 31),
    ("=ROWS(Today)+(TODAY()>1)", 3),
    ("=SUM(Rand)+(RAND()<1)", 31),
    ("=SUM(pi[X])+SUM(INDIRECT(\"Pi\"))", 60),
]


def test_a_table_named_like_a_function_leaves_the_call_to_the_function(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for col, name in enumerate(["Pi", "Row", "Now", "Today", "Rand"], 1):
        ws.cell(1, col, "X")
        ws.cell(2, col, 10)
        ws.cell(3, col, 20)
        letter = openpyxl.utils.get_column_letter(col)
        t = Table(displayName=name, ref=f"{letter}1:{letter}3")
        t.tableColumns = [TableColumn(id=1, name="X")]
        ws.add_table(t)
    wb.create_sheet("Calc")
    wb.save(tmp_path / "like.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "like.xlsx"))
    vm.set_sheet("Calc")
    for c, (formula, _) in enumerate(LIKE_FUNCTIONS, 1):
        vm.set_cell_formula(5, c, formula)
    assert vm.recalculate() == []
    assert [vm.get_cell(5, c) for c in range(1, len(LIKE_FUNCTIONS) + 1)] == [v for _, v in LIKE_FUNCTIONS]
    # A rename rewrites the table's name alone, never the call; a text is
    # left as it is.
    vm.edit_table("Pi", sheet="Data", display_name="Circle")
    formulas = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    assert formulas[(5, 1)] == "=SUM(Circle)+ROUND(PI(),2)"
    assert formulas[(5, 6)] == '=SUM(Circle[X])+SUM(INDIRECT("Pi"))'
    # A function's name alone, with no table of that name, names nothing.
    vm.set_cell_formula(5, 7, "=PI")
    vm.recalculate()
    assert (vm.get_cell(5, 1), vm.get_cell(5, 6), vm.get_cell(5, 7)) == (33.14, REF, NAME)
    # Rows inserted above move ROW() and keep every text as written.
    vm.insert_rows(1, 1, sheet="Calc")
    vm.recalculate()
    texts = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    assert [texts[(6, c)] for c in range(2, 6)] == [f for f, _ in LIKE_FUNCTIONS[1:5]]
    assert vm.get_cell(6, 2) == 36
    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    back = verdamo.load_workbook(str(saved))
    assert back.recalculate() == []
    back.set_sheet("Calc")
    assert [back.get_cell(6, c) for c in range(1, 6)] == [33.14, 36, 31, 3, 31]


# Saved as the application writes them: every structured reference with its
# table's name, "[#This Row]" for "@". (cell, typed, stored with {t} the
# table's name); a string literal keeps its text.
STORED_FORMS = [
    ("C2", "=[@Units]*[@Price]", "{t}[[#This Row],[Units]]*{t}[[#This Row],[Price]]", 6),
    ("C3", "=[@Units]*[@[Price]]", "{t}[[#This Row],[Units]]*{t}[[#This Row],[Price]]", 20),
    ("C4", "=SalesT[@Units]*SalesT[[#This Row],[Price]]", "{t}[[#This Row],[Units]]*{t}[[#This Row],[Price]]", 42),
    ("D2", "=SalesT[@Total]*2", "{t}[[#This Row],[Total]]*2", 12),
    ("D3", "=SUM([Units])+[@Units]", "SUM({t}[Units])+{t}[[#This Row],[Units]]", 16),
    ("D4", "=SUM([@[Units]:[Price]])-[@Units]", "SUM({t}[[#This Row],[Units]:[Price]])-{t}[[#This Row],[Units]]", 7),
    ("F2", "=SalesT[@Units]*10", "{t}[[#This Row],[Units]]*10", 20),
    ("F3", "=SUM(SalesT[[Units]:[Price]])", "SUM({t}[[Units]:[Price]])", 27),
    ("F4", '="[@Units]"&SalesT[@[Price]]', '"[@Units]"&{t}[[#This Row],[Price]]', "[@Units]7"),
    ("F5", "=SUM(SalesT[Total])", "SUM({t}[Total])", 68),
]


def stored_forms_book(path, set_from):
    """S!A1:D4, the table SalesT (Units, Price, Total, Twice) and the formulas
    of STORED_FORMS, typed from Python, from a macro or into the file."""
    rows = [["Units", "Price", "Total", "Twice"], [2, 3, None, None], [4, 5, None, None], [6, 7, None, None]]
    if set_from == "file":
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "S"
        for row in rows:
            ws.append(row)
        for cell, typed, _, _ in STORED_FORMS:
            ws[cell] = typed
        t = Table(displayName="SalesT", ref="A1:D4")
        t.tableColumns = [TableColumn(id=1, name="Units"), TableColumn(id=2, name="Price"),
                          TableColumn(id=3, name="Total", calculatedColumnFormula=TableFormula(
                              attr_text="[@Units]*[@Price]")),
                          TableColumn(id=4, name="Twice", calculatedColumnFormula=TableFormula(
                              attr_text="SalesT[@Total]*2"))]
        ws.add_table(t)
        wb.save(path)
        return verdamo.load_workbook(str(path))
    vm = verdamo.Vm()
    vm.rename_sheet("sheet1", "S")
    vm.set_range("A1:D4", rows)
    vm.create_table("A1:D4", name="SalesT")
    if set_from == "python":
        for cell, typed, _, _ in STORED_FORMS:
            col = ord(cell[0]) - 64
            vm.set_cell_formula(int(cell[1:]), col, typed)
    else:
        vm.run("Sub W()\n" + "".join(f'    Range("{cell}").Formula = "{typed.replace(chr(34), chr(34) * 2)}"\n'
                                      for cell, typed, _, _ in STORED_FORMS) + "End Sub\n", "W")
    return vm


@pytest.mark.parametrize("renamed", [False, True])
@pytest.mark.parametrize("set_from", ["python", "macro", "file"])
def test_formulas_are_saved_as_the_application_writes_them(tmp_path, set_from, renamed):
    import office
    vm = stored_forms_book(tmp_path / "typed.xlsx", set_from)
    table = "SalesT"
    if renamed:
        vm.edit_table("SalesT", display_name="Orders")
        table = "Orders"
    assert vm.recalculate() == []
    values = {c: vm.get_range(c)[0][0] for c, *_ in STORED_FORMS}
    assert values == {c: v for c, _, _, v in STORED_FORMS}
    # In memory the texts stay as typed (a rename renames what names the
    # table); a file's this-row references read short.
    kept = vm.snapshot(include_formulas=True)["formulas"]["s"]
    typed = {c: t.replace("SalesT", table) for c, t, _, _ in STORED_FORMS}
    if set_from == "file":
        typed["C4"] = f"={table}[@Units]*{table}[@Price]"
    assert {c: kept[(int(c[1:]), ord(c[0]) - 64)] for c in typed} == typed
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    stored = {c: "=" + s.format(t=table) for c, _, s, _ in STORED_FORMS}
    ws = openpyxl.load_workbook(out)["S"]
    assert {c: ws[c].value for c in stored} == stored
    with zipfile.ZipFile(out) as z:
        parts = [z.read(n).decode() for n in z.namelist() if n.startswith("xl/tables/")]
    assert all("[@" not in p for p in parts)
    if set_from == "file":
        (part,) = parts
        assert (f"<calculatedColumnFormula>{table}[[#This Row],[Units]]*{table}[[#This Row],[Price]]"
                "</calculatedColumnFormula>") in part
        assert f"<calculatedColumnFormula>{table}[[#This Row],[Total]]*2</calculatedColumnFormula>" in part
    # Read back, the stored form computes the same.
    back = verdamo.load_workbook(str(out))
    assert back.recalculate() == []
    assert {c: back.get_range(c, sheet="S")[0][0] for c in values} == values
    # An .ods file has no tables: the references go as the cells they read.
    vm.save_workbook(str(tmp_path / "out.ods"))
    ods = verdamo.load_workbook(str(tmp_path / "out.ods"))
    assert ods.recalculate() == [] and {c: ods.get_range(c, sheet="S")[0][0] for c in values} == values
    # And LibreOffice computes every cell of the file (no Err:507).
    uncached = tmp_path / "uncached.xlsx"
    office.strip_cached_values(out, uncached)
    (theirs,) = office.values(uncached, tmp_path / "lo").values()
    assert {c: theirs.get((int(c[1:]), ord(c[0]) - 64)) for c in values} == values
