"""Error conditions are values: a formula cell holds the error, IFERROR and
the IS functions see it, and neither set_cell_formula nor recalculate()
reports it as a failure. Only a limit still refuses the formula. Loaded
formulas read with their leading "=", as formulas set by hand."""
import openpyxl
import pytest

from verdamo import ExcelError, Vm, load_workbook

E = ExcelError

# A1:A2 hold 1 and 2; B1:B3 are blank.
EXAMPLES = [
    # each error condition where it arises
    ("=MOD(5,0)", E("#DIV/0!")),
    ('=AVERAGEIF(A1:A2,"q")', E("#DIV/0!")),
    ("=LARGE(A1:A2,3)", E("#NUM!")),
    ('=EDATE("x",1)', E("#VALUE!")),
    ("=ABS()", E("#VALUE!")),
    ("=IFERROR(MOD(1,0),7)", 7),
    ("=ERROR.TYPE(MOD(1,0))", 2),
    ('=IFERROR(ACOS(1.5),"e")', "e"),
    ("=ISERROR(EXP(1000))", True),
    ("=EXP(1000)", E("#NUM!")),
    ("=POWER(0,-1)", E("#DIV/0!")),
    ("=ISERR(NA())", False),
    ("=ISERR(MOD(1,0))", True),
    ("=SUM(A1,MOD(1,0))", E("#DIV/0!")),
    ("=LEN(NA())", E("#N/A")),
    # aggregates over nothing
    ("=MAX(B1:B3)", 0),
    ("=MIN(B1:B3)", 0),
    ("=MAXA(B1:B3)", 0),
    ("=MINA(B1:B3)", 0),
    ('=MAXIFS(A1:A2,A1:A2,">5")', 0),
    ('=MINIFS(A1:A2,A1:A2,">5")', 0),
    ("=AGGREGATE(4,6,B1:B3)", 0),
    ("=AGGREGATE(5,6,B1:B3)", 0),
    ("=SUM(B1:B3)", 0),
    ("=SUMSQ(B1:B3)", 0),
    ("=PRODUCT(B1:B3)", 0),
    ("=PRODUCT()", 0),
    ("=AVERAGE(B1:B3)", E("#DIV/0!")),
    ("=AVERAGEA(B1:B3)", E("#DIV/0!")),
    ('=AVERAGEIFS(A1:A2,A1:A2,">5")', E("#DIV/0!")),
    ("=STDEV(1)", E("#DIV/0!")),
    ("=VAR.S(A1)", E("#DIV/0!")),
    ("=STDEVP(B1:B3)", E("#DIV/0!")),
    ("=SUBTOTAL(1,B1:B3)", E("#DIV/0!")),
    ("=MEDIAN(B1:B3)", E("#NUM!")),
    ("=MODE(B1:B3)", E("#NUM!")),
    ("=PERCENTILE(B1:B3,0.5)", E("#NUM!")),
    ("=QUARTILE(B1:B3,1)", E("#NUM!")),
    # zero divisors
    ("=QUOTIENT(1,0)", E("#DIV/0!")),
    ("=IMDIV(1,0)", E("#DIV/0!")),
]


@pytest.mark.parametrize("formula, expected", EXAMPLES)
def test_set_cell_formula_stores_the_value(formula, expected):
    vm = Vm()
    vm.set_range("A1:A2", [[1], [2]])
    vm.set_cell_formula(1, 5, formula)
    got = vm.get_cell(1, 5)
    assert got == expected and type(got) is type(expected)
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(1, 5)] == formula


def test_a_loaded_workbook_recalculates_to_the_same_values(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["A2"] = 1, 2
    for row, (formula, _) in enumerate(EXAMPLES, start=1):
        ws.cell(row, 5, formula)
    path = tmp_path / "errors.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    got = [vm.get_cell(row, 5) for row in range(1, len(EXAMPLES) + 1)]
    assert got == [expected for _, expected in EXAMPLES]


# Each kind of error, from a formula and from a cell that holds it.
KINDS = [
    ("#NULL!", None, 1),
    ("#DIV/0!", "1/0", 2),
    ("#VALUE!", 'MOD("x",1)', 3),
    ("#REF!", 'INDIRECT("?")', 4),
    ("#NAME?", "NOSUCH()", 5),
    ("#NUM!", "SQRT(-1)", 6),
    ("#N/A", "NA()", 7),
]


@pytest.mark.parametrize("literal, source, code", KINDS)
def test_every_error_kind_is_seen_by_the_error_functions(literal, source, code):
    vm = Vm()
    vm.set_range("A1:A3", [[E(literal)], [5], [7]])
    for operand in [source, "A1"] if source else ["A1"]:
        expected = {
            f"=IFERROR({operand},\"c\")": "c",
            f"=IFNA({operand},\"c\")": "c" if literal == "#N/A" else E(literal),
            f"=ISERROR({operand})": True,
            f"=ISERR({operand})": literal != "#N/A",
            f"=ISNA({operand})": literal == "#N/A",
            f"=ERROR.TYPE({operand})": code,
            f"=ROUND({operand},1)": E(literal),
        }
        for formula, want in expected.items():
            vm.set_cell_formula(1, 3, formula)
            got = vm.get_cell(1, 3)
            assert got == want and type(got) is type(want), formula
    # AGGREGATE leaves error values out with option 6 and meets them with 4.
    vm.set_cell_formula(1, 3, "=AGGREGATE(9,6,A1:A3)")
    assert vm.get_cell(1, 3) == 12
    vm.set_cell_formula(1, 3, "=AGGREGATE(9,4,A1:A3)")
    assert vm.get_cell(1, 3) == E(literal)
    assert vm.recalculate() == []


def test_a_limit_still_refuses_the_formula():
    vm = Vm()
    with pytest.raises(ValueError, match="Range too large"):
        vm.set_cell_formula(1, 1, "=COUNT(A1:B600000)")
    assert vm.get_cell(1, 1) is None
    # IFERROR does not catch it either: it is no error value.
    with pytest.raises(ValueError, match="Range too large"):
        vm.set_cell_formula(1, 1, "=IFERROR(COUNT(A1:B600000),0)")
    # A parse error still refuses the formula and stores nothing.
    with pytest.raises(ValueError):
        vm.set_cell_formula(1, 1, "=1+")
    assert vm.cells() == {}


def test_loaded_formulas_keep_their_leading_equals(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["A2"], ws["A3"] = 1, 2, 3
    ws["A4"] = "=SUBTOTAL(9,A1:A3)"
    ws["A5"] = "=SUBTOTAL(9,A1:A4)"  # leaves out the nested total
    ws["B1"] = "=A1*3"
    ws["B2"] = "=FORMULATEXT(B1)"
    for row in range(3, 6):
        ws.cell(row, 2, f"=A{row}+1")
    path = tmp_path / "equals.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    assert vm.get_cell(2, 2) == "=A1*3"
    assert (vm.get_cell(4, 1), vm.get_cell(5, 1)) == (6, 6)
    vm.set_cell_formula(6, 2, "=A1*3")
    formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet"]
    assert formulas[(1, 2)] == formulas[(6, 2)] == "=A1*3"
    assert all(text.startswith("=") and not text.startswith("==") for text in formulas.values())
    # Rewriting and writing keep the one form.
    vm.insert_rows(1, 1)
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet"][(2, 2)] == "=A2*3"
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out).active
    assert saved["B2"].value == "=A2*3" and saved["A6"].value == "=SUBTOTAL(9,A2:A5)"
