"""Formula texts a macro writes, read and entered as the application does:
.Formula2 enters a dynamic-array formula (as set_cell_formula does) while
.Formula keeps one value where one is wanted; .Formula, .Formula2 and .Value
read a text that is no A1 formula as R1C1 relative to each cell, and refuse a
text that is neither with error 1004, leaving the cells as they were; and an
entered formula keeps the case the application shows, read back and saved."""
import html
import re
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table

import verdamo

VALUE = verdamo.ExcelError("#VALUE!")
SETUP = 'Sub S()\nRange("A1").Value = "a"\nRange("A2").Value = "bb"\nRange("A3").Value = "ccc"\nEnd Sub\n'


def start():
    vm = verdamo.Vm()
    vm.run(SETUP, "S")
    return vm


def run(statements, vm=None):
    vm = vm or start()
    vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")
    return vm


def formulas(vm):
    return vm.snapshot(include_formulas=True)["formulas"].get("sheet1", {})


# (cell, formula): each written through .Formula2 leaves what set_cell_formula
# leaves, spilled cells included.
FORMULA2 = [
    ((5, 4), "=SUM(LEN(A1:A3))"),
    ((1, 3), "=A1:A3&\"!\""),
    ((8, 4), "=SEQUENCE(2)"),
    ((1, 5), "=LEN(A1:A3)*2"),
    ((5, 4), "=INDEX(A1:A3,2)"),
]


@pytest.mark.parametrize("cell, formula", FORMULA2)
def test_formula2_enters_what_set_cell_formula_enters(cell, formula):
    by_macro = run(f'Cells({cell[0]}, {cell[1]}).Formula2 = "{formula.replace(chr(34), chr(34) * 2)}"')
    by_python = start()
    by_python.set_cell_formula(cell[0], cell[1], formula)
    assert by_macro.cells() == by_python.cells()
    assert formulas(by_macro) == formulas(by_python) == {cell: formula}


# (statements, the cells they leave besides A1:A3): every way of naming the
# range writes .Formula2 alike; .Formula keeps implicit intersection.
FORMULA2_FORMS = [
    ('Range("D5").Formula2 = "=SUM(LEN(A1:A3))"', {(5, 4): 6}),
    ('Range("D5").Formula = "=SUM(LEN(A1:A3))"', {(5, 4): VALUE}),
    ('Range("C1").Formula = "=LEN(A1:A3)"', {(1, 3): 1}),
    ('Range("C1").Formula2 = "=LEN(A1:A3)"', {(1, 3): 1, (2, 3): 2, (3, 3): 3}),
    ('With Range("D8")\n.Formula2 = "=SEQUENCE(2)"\nEnd With', {(8, 4): 1, (9, 4): 2}),
    ('Set r = Worksheets("Sheet1").Range("D8")\nr.Formula2 = "=SEQUENCE(2)"', {(8, 4): 1, (9, 4): 2}),
    ('Range("D8").Formula2 = "=SEQUENCE(2)"\nRange("E8").Formula2 = "=SUM(D8#)"', {(8, 4): 1, (9, 4): 2, (8, 5): 3}),
    ('Range("C1:C2").Formula2 = "=LEN(A1)"', {(1, 3): 1, (2, 3): 2}),
    ('Range("C1:D1").Formula2 = Array("=SEQUENCE(2)", "=2")', {(1, 3): 1, (2, 3): 2, (1, 4): 2}),
    ('Range("D5").Formula2 = "=ROWS(A1:A3)"\nx = Range("D5").Formula2\nRange("E5").Value = "\'" & x',
     {(5, 4): 3, (5, 5): "=ROWS(A1:A3)"}),
]


@pytest.mark.parametrize("statements, cells", FORMULA2_FORMS, ids=[f[0] for f in FORMULA2_FORMS])
def test_formula2_spills_and_formula_intersects(statements, cells):
    got = run(statements).cells()
    assert got == {(1, 1): "a", (2, 1): "bb", (3, 1): "ccc", **cells}


NUMBERS = "Sub S()\nFor i = 1 To 5: Cells(i, 1).Value = i: Next\nEnd Sub\n"

# (statements, the formulas the cells keep): a text that is no A1 formula is
# R1C1 from each cell it lands in, through every property and write form;
# A1 references that look like R1C1 (R3, C1, RC1) stay A1.
R1C1 = [
    ('Range("B1").Formula = "=RC[-1]*2"', {(1, 2): "=A1*2"}),
    ('Range("B3").Value = "=R1C1+1"', {(3, 2): "=$A$1+1"}),
    ('Range("B2").Formula2 = "=R[1]C[-1]"', {(2, 2): "=A3"}),
    ('Range("B1:B5").Formula = "=RC[-1]*2"', {(r, 2): f"=A{r}*2" for r in range(1, 6)}),
    ('Cells(2, 3).Value = "=SUM(R1C1:R[1]C1)"', {(2, 3): "=SUM($A$1:$A3)"}),
    ('Cells(2, 3) = "=rc[-2]"', {(2, 3): "=A2"}),
    ('Worksheets("Sheet1").Range("C4").Formula = "=R[-1]C1+C[-2]"', {(4, 3): "=$A3+A:A"}),
    ('Set r = Range("C1:C2")\nr.Value = "=RC[-2]*10"', {(1, 3): "=A1*10", (2, 3): "=A2*10"}),
    ('Range("C1:D1").Formula = Array("=RC[-2]", "=A1+1")', {(1, 3): "=A1", (1, 4): "=A1+1"}),
    ('Range("D1").FormulaR1C1 = "=RC[-3]"', {(1, 4): "=A1"}),
    ('Range("C1").Formula = "=R3+C1+RC1"', {(1, 3): "=R3+C1+RC1"}),
    ('Range("C1").Formula = "=SUM(R:R)+R1:R2"', {(1, 3): "=SUM(R:R)+R1:R2"}),
]


@pytest.mark.parametrize("statements, expected", R1C1, ids=[c[0] for c in R1C1])
def test_r1c1_text_is_read_from_each_cell(statements, expected):
    vm = verdamo.Vm()
    vm.run(NUMBERS, "S")
    vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")
    assert formulas(vm) == expected


def test_r1c1_text_computes_from_each_cell():
    vm = verdamo.Vm()
    vm.run(NUMBERS, "S")
    vm.run('Sub M()\nRange("B1:B5").Formula = "=RC[-1]*2"\nRange("C1").Value = "=SUM(R1C2:R5C2)"\nEnd Sub\n', "M")
    assert [vm.get_cell(r, 2) for r in range(1, 6)] + [vm.get_cell(1, 3)] == [2, 4, 6, 8, 10, 30]


# (statements, the message): no formula read either way is error 1004,
# trapped by On Error, and no cell changes.
NOT_FORMULAS = [
    ('Range("B2").Formula = "=A1+[x]"',
     "'=A1+[x]' is not a formula: a reference without a table's name stands outside any table (Error 1004)"),
    ('Range("B2").Value = "=Nope[x]*2"', "'=Nope[x]*2' is not a formula: no table is named 'Nope' (Error 1004)"),
    ('Range("B2").Formula2 = "=SUM(A1"', "'=SUM(A1' is not a formula: Expected ')' after arguments (Error 1004)"),
    ('Cells(2, 2).Value = "=1+"', "'=1+' is not a formula: Unexpected end of formula (Error 1004)"),
    ('Range("B1:B3").Formula = "=R[-1]C"',
     "'=R[-1]C' is not a formula: an R1C1 reference lies outside the worksheet (Error 1004)"),
    ('Range("B1048575:B1048576").Formula = "=R[1]C"',
     "'=R[1]C' is not a formula: an R1C1 reference lies outside the worksheet (Error 1004)"),
    ('Range("B1:C1").Formula = Array("=1", "=1+")', "'=1+' is not a formula: Unexpected end of formula (Error 1004)"),
    ('Range("B1048574:C1048576").Formula = Array("=2", "=R[1]C")',
     "'=R[1]C' is not a formula: an R1C1 reference lies outside the worksheet (Error 1004)"),
]


@pytest.mark.parametrize("statements, message", NOT_FORMULAS, ids=[c[0] for c in NOT_FORMULAS])
def test_text_that_is_no_formula_is_error_1004_and_writes_nothing(statements, message):
    vm = verdamo.Vm()
    vm.run(NUMBERS, "S")
    vm.run('Sub P()\nRange("B1:C3").Value = 7\nEnd Sub\n', "P")
    before = vm.cells()
    vm.run("Sub M()\nOn Error Resume Next\n" + statements + "\nn = Err.Number\nd = Err.Description\nEnd Sub\n", "M")
    assert (vm.variables()["n"], vm.variables()["d"]) == (1004, message)
    assert vm.cells() == before
    assert formulas(vm) == {}
    with pytest.raises(RuntimeError, match=re.escape(message)):
        vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")


# (typed, as read back and saved): function names and references in
# capitals, sheets and names as the workbook spells them (the name here is
# spelled "rate"); texts, LET names and names that are no function as typed.
CASES = [
    ("=b1+b2", "=B1+B2"),
    ("=xlookup(2,a1:a3,a1:a3)", "=XLOOKUP(2,A1:A3,A1:A3)"),
    ('=if(a1="abc",true,#n/a)', '=IF(A1="abc",TRUE,#N/A)'),
    ("=sum($a$1:b2)+data!a1", "=SUM($A$1:B2)+Data!A1"),
    ("=let(x,b1,x*rate)+myfunc(a1)", "=LET(x,B1,x*rate)+myfunc(A1)"),
]


def case_vm():
    vm = verdamo.Vm()
    vm.run('Sub S()\nSheets.Add After:=Sheets(1)\nActiveSheet.Name = "Data"\nSheets(1).Activate\n'
           'Range("B1").Value = 2\nRange("B1").Name = "rate"\nEnd Sub\n', "S")
    return vm


@pytest.mark.parametrize("typed, shown", CASES)
def test_entered_formula_keeps_the_applications_case(tmp_path, typed, shown):
    by_python = case_vm()
    by_python.set_cell_formula(1, 3, typed)
    by_macro = case_vm()
    by_macro.run(f'Sub M()\nRange("C1").Formula = "{typed.replace(chr(34), chr(34) * 2)}"\nx = Range("C1").Formula\n'
                 'End Sub\n', "M")
    assert formulas(by_python)[(1, 3)] == formulas(by_macro)[(1, 3)] == by_macro.variables()["x"] == shown
    path = tmp_path / "case.xlsx"
    by_python.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        saved = re.findall(r"<f[^>]*>(.*?)</f>", z.read("xl/worksheets/sheet1.xml").decode())
    stored = shown[1:].replace("XLOOKUP", "_xlfn.XLOOKUP").replace("LET(x", "_xlfn.LET(_xlpm.x")
    stored = stored.replace("x*rate", "_xlpm.x*rate").replace('"', "&quot;")
    assert saved == [stored]


def spelled_book(tmp_path):
    """Sheets Main, Lookup and My Sheet; the names Rate (the workbook's) and
    Local (My Sheet's) and the table Sales from the file; Bonus given by a
    macro and Tax (Main's) from Python."""
    wb = openpyxl.Workbook()
    main = wb.active
    main.title = "Main"
    main["B1"], main["E1"], main["E2"] = 3, "b", "c"
    lookup = wb.create_sheet("Lookup")
    for row in (("key", "amount"), ("a", 1), ("b", 2), ("c", 3)):
        lookup.append(row)
    lookup.add_table(Table(displayName="Sales", ref="A1:B4"))
    mine = wb.create_sheet("My Sheet")
    mine["A1"] = 10
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text="Main!$B$1")
    mine.defined_names["Local"] = DefinedName("Local", attr_text="'My Sheet'!$A$1")
    path = tmp_path / "spelled.xlsx"
    wb.save(path)
    vm = verdamo.load_workbook(str(path))
    vm.run('Sub S()\nRange("B2").Value = 4\nRange("B2").Name = "Bonus"\nEnd Sub\n', "S")
    vm.set_sheet_named_range("Main", "Tax", "B3")
    return vm


def main_formulas(vm):
    return vm.snapshot(include_formulas=True)["formulas"]["main"]


# (typed on Main, as read back and saved, its value): sheets, names and
# tables as the workbook spells them, a sheet quoted only where it needs it;
# what the workbook does not have as typed.
SPELLED = [
    ("=vlookup(e2,lookup!a2:b4,2,false)", "=VLOOKUP(E2,Lookup!A2:B4,2,FALSE)", 3),
    ("=rate*2+RATE", "=Rate*2+Rate", 9),
    ("='my sheet'!a1+'MY SHEET'!local+'lookup'!b2", "='My Sheet'!A1+'My Sheet'!Local+Lookup!B2", 21),
    ("=bonus+tax", "=Bonus+Tax", 4),
    ("=sum(sales[amount])+rows(sales)", "=SUM(Sales[amount])+ROWS(Sales)", 9),
    ("=let(rate,1,rate)+iferror(nosuch!a1,0)", "=LET(rate,1,rate)+IFERROR(nosuch!A1,0)", 1),
]


@pytest.mark.parametrize("typed, shown, value", SPELLED, ids=[c[0] for c in SPELLED])
def test_sheets_and_names_read_back_as_the_workbook_spells_them(tmp_path, typed, shown, value):
    by_python = spelled_book(tmp_path)
    by_python.set_cell_formula(1, 3, typed)
    by_macro = spelled_book(tmp_path)
    written = typed.replace(chr(34), chr(34) * 2)
    by_macro.run(f'Sub M()\nRange("C1").Formula = "{written}"\nx = Range("C1").Formula\n'
                 f'Range("D1").Formula2 = "{written}"\ny = Range("D1").Formula2\nEnd Sub\n', "M")
    got = by_macro.variables()
    assert main_formulas(by_python)[(1, 3)] == got["x"] == got["y"] == shown
    by_python.recalculate()
    assert by_python.get_cell(1, 3) == value


def test_r1c1_text_names_sheets_as_the_workbook_does(tmp_path):
    vm = spelled_book(tmp_path)
    vm.run('Sub M()\nRange("C1").FormulaR1C1 = "=vlookup(rc[2],lookup!r2c1:r4c2,2,false)+rate"\n'
           'x = Range("C1").Formula\nEnd Sub\n', "M")
    assert vm.variables()["x"] == "=VLOOKUP(E1,Lookup!$A$2:$B$4,2,FALSE)+Rate"


def test_saved_formulas_spell_sheets_and_names_as_the_workbook(tmp_path):
    vm = spelled_book(tmp_path)
    vm.set_cell_formula(1, 3, "=vlookup(e2,lookup!a2:b4,2,false)+rate")
    vm.set_cell_formula(2, 3, "='my sheet'!a1+'my sheet'!local")
    vm.recalculate()
    path = tmp_path / "out.xlsx"
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        saved = re.findall(r"<f[^>]*>(.*?)</f>", z.read("xl/worksheets/sheet1.xml").decode())
    assert [html.unescape(f) for f in saved] == ["VLOOKUP(E2,Lookup!A2:B4,2,FALSE)+Rate",
                                                 "'My Sheet'!A1+'My Sheet'!Local"]
    ods = tmp_path / "out.ods"
    vm.save_workbook(str(ods))
    with zipfile.ZipFile(ods) as z:
        content = z.read("content.xml").decode()
    found = [html.unescape(f) for f in re.findall(r'table:formula="([^"]*)"', content)]
    assert found == ["of:=VLOOKUP([.E2];[Lookup.A2:.B4];2;FALSE)+Rate", "of:=['My Sheet'.A1]+'My Sheet'.Local"]


def test_after_a_rename_formulas_show_the_new_name(tmp_path):
    vm = spelled_book(tmp_path)
    vm.set_cell_formula(1, 3, "=lookup!b2")
    vm.rename_sheet("Lookup", "Prices")
    vm.set_cell_formula(2, 3, "=PRICES!b3")
    assert (main_formulas(vm)[(1, 3)], main_formulas(vm)[(2, 3)]) == ("=Prices!B2", "=Prices!B3")
