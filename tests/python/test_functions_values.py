"""Worksheet function results as Python sees them: Integer as int, Float as
float, Booleans as bool, Date values as datetime.date, errors as ExcelError,
and evaluator failures as ValueError from set_cell_formula."""
import datetime

import pytest

from verdamo import ExcelError, Vm

D = datetime.date


def fixture():
    vm = Vm()
    rows = [(1, "apple", 10), (2, "Banana", 20.5), (3, "cherry", 30), (4, "apple", 40)]
    for r, row in enumerate(rows, 1):
        for c, value in enumerate(row, 1):
            vm.set_cell(r, c, value)
    vm.set_cell_formula(5, 1, "=DATE(2024,2,29)")
    return vm


@pytest.mark.parametrize("formula, expected", [
    # sums and counts
    ("=SUM(A1:A4)", 10),
    ("=SUM(C1:C4)", 100.5),
    ('=SUM("3",TRUE,2)', 6),
    ("=AVERAGE(A1:A4)", 2.5),
    ("=COUNT(A1:C4)", 8),
    ("=COUNTBLANK(A1:C6)", 5),
    ("=MAX(1/0,2)", ExcelError("#DIV/0!")),
    # rounding
    ("=ROUND(2.675,2)", 2.68),
    ("=ROUND(-2.5,0)", -3),
    ("=INT(-1.5)", -2),
    ("=QUOTIENT(5,0)", ExcelError("#DIV/0!")),
    # criteria
    ('=SUMIF(B1:B4,"apple",C1:C4)', 50),
    ('=COUNTIFS(B1:B4,"a*",A1:A4,">1")', 1),
    ('=AVERAGEIFS(C1:C4,B1:B4,"<>apple")', 25.25),
    ('=MINIFS(C1:C4,B1:B4,"<>apple")', 20.5),
    # lookups
    ('=VLOOKUP("cherry",B1:C4,2,FALSE)', 30),
    ("=VLOOKUP(2,A1:C4,3)", 20.5),
    ('=VLOOKUP("zzz",B1:C4,2,FALSE)', ExcelError("#N/A")),
    ('=HLOOKUP("apple",B1:C4,3,FALSE)', "cherry"),
    ("=LOOKUP(3,A1:A4,B1:B4)", "cherry"),
    ('=MATCH("b*",B1:B4,0)', 2),
    # text characters
    ('=LEN("é")', 1),
    ('=UPPER("straße")', "STRASSE"),
    ("=UNICHAR(233)", "é"),
    ('=TEXTJOIN(",",TRUE,B1:B2,D1,A1)', "apple,Banana,1"),
    ('=EXACT("a","A")', False),
    ('=REPT("x",1000000000000000)', ExcelError("#VALUE!")),
    # dates
    ("=DATE(2024,2,29)", D(2024, 2, 29)),
    ("=EDATE(A5,12)", D(2025, 2, 28)),
    ("=EOMONTH(A5,1)", D(2024, 3, 31)),
    ('=DATEVALUE("5 march, 2021")', D(2021, 3, 5)),
    ("=YEAR(A5)", 2024),
    ("=DAYS(A5,DATE(2024,1,1))", 59),
    ("=TIME(18,0,0)", 0.75),
    ("=DATE(10000,1,1)", ExcelError("#NUM!")),
    # LET and LAMBDA
    ("=LET(x,2,x*3)", 6),
    ("=LET(x,1.5,x*3)", 4.5),
    ("=LAMBDA(x,x+1)(2)", 3),
    ("=LAMBDA(x,x/0)(2)", ExcelError("#DIV/0!")),
    # logical
    ('=IF(A1>0,"pos","neg")', "pos"),
    ("=AND(TRUE,FALSE)", False),
    ("=NOT(0)", True),
    ('=IFERROR(1/0,"err")', "err"),
    # information
    ("=ISNUMBER(A5)", True),   # a date is a number to every function...
    ("=N(A5)", 45351),         # ...N gives its serial
    ("=ISBLANK(D9)", True),
    ("=TYPE(B1)", 2),
    ("=ERROR.TYPE(1/0)", 2),
    ("=N(TRUE)", 1),
])
def test_function_results_cross_as_python_values(formula, expected):
    vm = fixture()
    vm.set_cell_formula(7, 7, formula)
    got = vm.get_cell(7, 7)
    assert got == expected and type(got) is type(expected)
    # A recalculation stores the same value of the same kind.
    vm.recalculate()
    again = vm.get_cell(7, 7)
    assert again == expected and type(again) is type(expected)


@pytest.mark.parametrize("formula, expected", [
    ("=PRODUCT()", 0),
    ("=MOD(5,0)", ExcelError("#DIV/0!")),
    ('=AVERAGEIF(B1:B4,"zzz",C1:C4)', ExcelError("#DIV/0!")),
    ('=COUNTIFS(A1:A4,">1",B1:B4)', ExcelError("#VALUE!")),
    ("=VLOOKUP(1,A1:B4,0)", ExcelError("#VALUE!")),
    ("=CHAR(55296)", ExcelError("#VALUE!")),
])
def test_error_conditions_are_stored_with_their_formula(formula, expected):
    vm = fixture()
    vm.set_cell_formula(7, 7, formula)
    assert vm.get_cell(7, 7) == expected
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(7, 7)] == formula
    assert vm.recalculate() == []
    assert vm.get_cell(7, 7) == expected


def test_recalculated_inputs_keep_their_kinds():
    vm = fixture()
    vm.set_cell(1, 5, 3)  # E1: lookup key
    vm.set_cell_formula_batch({
        (7, 1): '=SUMIFS(C1:C4,B1:B4,"apple")',
        (7, 2): "=EDATE(A5,A1)",
        (7, 3): "=VLOOKUP(E1,A1:C4,3,FALSE)",
    })
    assert [vm.get_cell(7, c) for c in (1, 2, 3)] == [50, D(2024, 3, 29), 30]
    vm.set_cell(1, 1, 2)  # month offset
    vm.set_cell(1, 5, 9)
    vm.set_cell(4, 3, 0.25)
    vm.recalculate()
    got = [vm.get_cell(7, c) for c in (1, 2, 3)]
    assert got == [10.25, D(2024, 4, 29), ExcelError("#N/A")]
    assert [type(v) for v in got] == [float, D, ExcelError]
