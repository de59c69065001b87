"""The built-in functions of macros as a caller sees them through Vm.run:
dispatch, the text/number/array/type/clock functions, Format and the
WorksheetFunction bridge, with Python's own string, format, fnmatch and bisect
as oracles."""
import bisect
import fnmatch
import math
import random
import time
import unicodedata
from datetime import datetime, timezone
from decimal import ROUND_HALF_UP, Decimal, localcontext

import pytest

from verdamo import ExcelError, Vm


def value_of(expr, prelude=""):
    vm = Vm()
    vm.run(f"Sub Main()\n{prelude}\n x = {expr}\nEnd Sub\n", "Main")
    return vm.variables()["x"]


def failure_of(expr, prelude=""):
    with pytest.raises(RuntimeError) as e:
        value_of(expr, prelude)
    return e.value.args[0]


def vba_text(s):
    return '"' + s.replace('"', '""') + '"'


def test_dispatch_evaluates_arguments_before_the_name():
    assert failure_of("unknown(1/0)", "Dim unknown") == "Division by zero"
    assert value_of("Application.Sum(1, 2)") == 3
    assert isinstance(value_of("Now"), float)


@pytest.mark.parametrize("expr, want", [
    ('Mid("abcdef", 1, 2)', "ab"),
    ('InStr("Hello", "LL")', 0),
    ('InStr(1, "Hello", "LL", vbTextCompare)', 3),
    ('Replace("aXbx", "x", "-")', "aXb-"),
    ('UBound(Split("a,,b", ","))', 2),
    ('UCase("straße")', "STRASSE"),
    ("CInt(2.5)", 2), ("CInt(3.5)", 4), ("CInt(-2.5)", -2),
    ('Val(" -3.5x")', -3.5),
    ("UBound(Array())", -1),
    ('Format(1234.567, "0.00")', "1234.57"),
    ('Format(-1234, "#,##0.00")', "-1,234.00"),
    ('WorksheetFunction.Sum(1, "2", "x", True, Empty)', 4),
    ("WorksheetFunction.Log(100)", 2.0),
    ("WorksheetFunction.Round(0.125, 2)", 0.13),
    ("Round(0.125, 2)", 0.12),
    ('WorksheetFunction.CountIf(Array(1, 5, 10, "a"), ">=5")', 2),
    ('WorksheetFunction.CountIf(Array(1, 5, "x"), "<inf")', 0),
    # A pattern ignores letter case, as the worksheet's does.
    ('Application.XMatch("B*", Array("bcd"), 2)', 1),
    ('Application.XMatch("c*", Array("bcd"), 2)', ExcelError("#N/A")),
    ("WorksheetFunction.XMatch(2, Array(1, 2, 2, 3), 0, -1)", 3),
    ('WorksheetFunction.TextJoin("-", False, "a", "", Array("b", Empty))', "a--b-"),
])
def test_values(expr, want):
    got = value_of(expr)
    assert got == want and type(got) is type(want), expr


@pytest.mark.parametrize("expr, message", [
    ("Chr(55296)", "Invalid procedure call or argument"),
    ('Asc("")', "Asc: empty string"),
    ('Int("7 x")', "Cannot convert '7 x' to number"),
    ('CDbl("nan")', "Cannot convert 'nan' to number"),
    ("Round(5, -1)", "Invalid procedure call or argument"),
    ("UBound(5)", "UBound: argument is not an array"),
    ("WorksheetFunction.Max()", "WorksheetFunction.Max: no values"),
    ("WorksheetFunction.XMatch(1, Array(1), 1)",
     "WorksheetFunction.XMatch supports exact/wildcard match and search_mode 1/-1/2/-2"),
    ("WorksheetFunction.XMatch(1, Array(1), 2, 2)",
     "WorksheetFunction.XMatch wildcard match is incompatible with binary search"),
    ('WorksheetFunction.XMatch(2, Array(1, CDbl("1e300") * CDbl("1e300") - CDbl("1e300") * CDbl("1e300"), 3), 0, 2)',
     "Overflow"),
    ("Sqr(-1)", "Invalid procedure call or argument"),
    # The worksheet's #NUM! raises VBA's error 1004, never a NaN or inf value.
    ("WorksheetFunction.Sqrt(-1)", "Unable to get the Sqrt property of the WorksheetFunction class"),
    ("WorksheetFunction.Log(0)", "Unable to get the Log property of the WorksheetFunction class"),
    ("WorksheetFunction.Power(10, 400)", "Unable to get the Power property of the WorksheetFunction class"),
    ("WorksheetFunction.Sum(1E308, 1E308)", "Unable to get the Sum property of the WorksheetFunction class"),
    ("WorksheetFunction.Average(1E308, 1E308)", "Unable to get the Average property of the WorksheetFunction class"),
    ("CInt(40000)", "Overflow"),
    ("WorksheetFunction.XLookup(1, Array(1, 2), Array(1))",
     "WorksheetFunction.XLookup lookup and return arrays differ in size"),
    ('Range("A1,B2")', "Range.Value: multi-area range has no single .Value — read through .Areas(n) instead"),
    ('Range("nope")', "Range: invalid address 'nope'"),
])
def test_failures(expr, message):
    assert failure_of(expr) == message


def test_is_numeric_reads_decimal_literals_only():
    yes = [" 12 ", "1e3", "-.5"]
    no = ["NaN", "inf", "Infinity"]
    got = [value_of(f"IsNumeric({vba_text(s)})") for s in yes + no]
    assert got == [True] * len(yes) + [False] * len(no)


def test_range_reads_row_by_row():
    vm = Vm()
    vm.run('Sub Main()\n Range("A1").Value = 1\n Range("B1").Value = 2\n Range("A2").Value = 3\n'
           ' Range("B2").Value = 4\n x = Range("A1:B2")\nEnd Sub\n', "Main")
    assert vm.variables()["x"] == [[1, 2], [3, 4]]


def test_clock_agrees_with_utc_wall_clock():
    before = datetime.now(timezone.utc)
    vm = Vm()
    vm.run("Sub Main()\n d = Date\n t = Time\n n = Now\nEnd Sub\n", "Main")
    after = datetime.now(timezone.utc)
    v = vm.variables()

    def serial(moment):
        days = (moment - datetime(1970, 1, 1, tzinfo=timezone.utc)).total_seconds() / 86400
        return 25569 + days

    assert serial(before) - 1e-6 <= v["n"] <= serial(after) + 1e-6
    # Date and Time are the two parts of the same instant, read separately.
    assert v["d"] in (before.date(), after.date())
    assert abs(v["t"] - (serial(before) % 1)) < 1 / 86400 or v["d"] != before.date()


def test_format_agrees_with_decimal_rounding():
    # Format rounds the 15 significant digits of a double half away from zero.
    rng = random.Random(25)
    cases = []
    for _ in range(400):
        x = rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(-1, 1), rng.uniform(-1e18, 1e18),
                        float(rng.randint(-10**6, 10**6)) + 0.5, rng.uniform(-1e-3, 1e-3)])
        cases.append((x, rng.randint(0, 12)))
    lines, want = [], []
    for i, (x, n) in enumerate(cases):
        places = "." + "0" * n if n else ""
        lines.append(f" a({i}) = Format(CDbl({vba_text(repr(x))}), \"0{places}\")")
        lines.append(f" b({i}) = Format(CDbl({vba_text(repr(x))}), \"#,##0{places}\")")
        with localcontext() as wide:
            wide.prec = 60
            shown = Decimal(format(x, ".14e")).quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP)
        want.append((format(shown, f".{n}f"), format(shown, f",.{n}f")))
    vm = Vm()
    vm.run(f"Sub Main()\n Dim a({len(cases)}), b({len(cases)})\n" + "\n".join(lines) + "\nEnd Sub\n", "Main")
    got = vm.variables()
    assert list(zip(got["a"], got["b"]))[: len(cases)] == want


def test_case_mapping_agrees_with_python():
    # Every assigned character that can stand in a string literal, each alone
    # (blank-separated), so no mapping depends on its neighbours.
    chars = [chr(c) for c in range(0x20, 0x110000)
             if unicodedata.category(chr(c)) not in ("Cn", "Cs", "Co", "Cc", "Zl", "Zp") and chr(c) not in ' "']
    text = " ".join(chars)
    vm = Vm()
    vm.set_budgets(max_instructions=None)
    vm.run(f"Sub Main()\n s = {vba_text(text)}\n u = UCase(s)\n l = LCase(s)\nEnd Sub\n", "Main")
    got = vm.variables()
    upper, lower = got["u"].split(" "), got["l"].split(" ")
    bad = [(c, u, c.upper(), l, c.lower()) for c, u, l in zip(chars, upper, lower)
           if u != c.upper() or l != c.lower()]
    assert len(upper) == len(lower) == len(chars)
    assert bad == []


def test_wildcard_xmatch_agrees_with_fnmatch():
    rng = random.Random(7)

    def as_fnmatch(pattern):
        out, i = [], 0
        while i < len(pattern):
            c = pattern[i]
            if c == "~" and i + 1 < len(pattern):
                out.append("[" + pattern[i + 1] + "]" if pattern[i + 1] != "[" else "[[]")
                i += 2
                continue
            out.append({"*": "*", "?": "?", "[": "[[]"}.get(c, "[~]" if c == "~" else c))
            i += 1
        return "".join(out)

    texts = ["".join(rng.choice("ab*?~") for _ in range(rng.randint(0, 6))) for _ in range(40)]
    patterns = ["".join(rng.choice("ab*?~") for _ in range(rng.randint(0, 5))) for _ in range(60)]
    items = ", ".join(vba_text(t) for t in texts)
    # Application.XMatch returns #N/A where WorksheetFunction.XMatch raises it.
    lines = [f" r({i}) = Application.XMatch({vba_text(p)}, Array({items}), 2)" for i, p in enumerate(patterns)]
    vm = Vm()
    vm.run(f"Sub Main()\n Dim r({len(patterns)})\n" + "\n".join(lines) + "\nEnd Sub\n", "Main")
    got = vm.variables()["r"][: len(patterns)]
    for p, g in zip(patterns, got):
        hits = [i + 1 for i, t in enumerate(texts) if fnmatch.fnmatchcase(t, as_fnmatch(p))]
        assert g == (hits[0] if hits else ExcelError("#N/A")), p


def test_binary_xmatch_agrees_with_bisect():
    rng = random.Random(11)
    data = sorted(rng.randint(0, 60) for _ in range(40))
    wanted = list(range(-2, 64))
    items = ", ".join(map(str, data))
    lines = [f" r({i}) = Application.XMatch({w}, Array({items}), 0, 2)" for i, w in enumerate(wanted)]
    vm = Vm()
    vm.run(f"Sub Main()\n Dim r({len(wanted)})\n" + "\n".join(lines) + "\nEnd Sub\n", "Main")
    for w, g in zip(wanted, vm.variables()["r"]):
        i = bisect.bisect_left(data, w)
        assert g == (i + 1 if i < len(data) and data[i] == w else ExcelError("#N/A")), w


def test_long_wildcard_match_answers_to_the_deadline():
    # "*" a^65536 "?b" against a^1048576 backtracks about 6e10 steps.
    src = ("Sub Main()\n t = \"a\"\n For i = 1 To 20: t = t & t: Next\n p = \"a\"\n"
           " For i = 1 To 16: p = p & p: Next\n"
           " x = WorksheetFunction.XMatch(\"*\" & p & \"?b\", Array(t), 2)\nEnd Sub\n")
    vm = Vm()
    start = time.monotonic()
    with pytest.raises(TimeoutError, match="^TIMEOUT: loop execution exceeded the configured deadline$"):
        vm.run(src, "Main", timeout_ms=200)
    assert time.monotonic() - start < 10


# ---- Answers as VBA gives them ----

def module_value(expr, options=""):
    vm = Vm()
    vm.run(f"{options}Sub Main()\n Dim x\n x = {expr}\nEnd Sub\n", "Main")
    return vm.variables()["x"]


# (expression, binary compare, Option Compare Text)
@pytest.mark.parametrize("expr, binary, text", [
    ('("abc" = "ABC")', False, True),
    ('("abc" <> "ABC")', True, False),
    ('("a" < "B")', False, True),
    ('("Ä" = "ä")', False, True),
    ('InStr("Hello hello", "hello")', 7, 1),
    ('InStr(1, "Hello", "LL", vbBinaryCompare)', 0, 0),
    # Replace and Split declare vbBinaryCompare as their default.
    ('Replace("aXa", "x", "-")', "aXa", "aXa"),
    ('UBound(Split("aXa", "x"))', 0, 0),
])
def test_option_compare_text_holds_in_its_module(expr, binary, text):
    assert module_value(expr) == binary
    assert module_value(expr, "Option Compare Binary\n") == binary
    assert module_value(expr, "Option Explicit\nOption Compare Text\n") == text


def test_option_compare_is_per_module_and_reaches_select_case():
    vm = Vm()
    vm.run('VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "T"\nOption Compare Text\n'
           "Function Same(a, b)\n Same = (a = b)\nEnd Function\n"
           'Function Pick(s)\n Select Case s\n Case "A" To "C": Pick = 1\n Case Else: Pick = 2\n End Select\n'
           "End Function\n", "Main")
    vm.run('Sub Main()\n Set t = New T\n x = t.Same("a", "A") & (\"a\" = \"A\") & t.Pick("b")\n'
           ' Select Case "b"\n Case "A" To "C": y = 1\n Case Else: y = 2\n End Select\nEnd Sub\n', "Main")
    assert (vm.variables()["x"], vm.variables()["y"]) == ("TrueFalse1", 2)


# (statements, Err.Number VBA raises; 0 when none)
@pytest.mark.parametrize("body, number", [
    ('x = Mid("abc", 0)', 5), ('x = Mid("abc", 1, -1)', 5), ('x = Left("abc", -1)', 5), ('x = Right("abc", -1)', 5),
    ('x = InStr(0, "abc", "a")', 5), ("x = Chr(256)", 5), ("x = Chr(-1)", 5), ("x = ChrW(65536)", 5),
    ("x = ChrW(-32769)", 5),
    ('x = Left("abc", 3E9)', 6),
    ('x = Mid("abc", 4)', 0), ('x = Left("abc", 0)', 0), ("x = Chr(255)", 0), ("x = ChrW(-1)", 0),
    # Double arithmetic past the largest double overflows; 0 / 0 is an overflow too.
    ("x = 1E308 * 10", 6), ("x = -1E308 - 1E308", 6), ("x = 10 ^ 400", 6), ('x = CDbl("1E400")', 6),
    ('x = "1E400" + 1', 6), ("x = 0 / 0", 6), ("x = 1 / 0", 11), ("x = (-8) ^ (1 / 3)", 5),
    ("x = 1E308 + 1", 0), ("x = 2.5D-3 * 4", 0),
])
def test_errors_as_vba_raises_them(body, number):
    vm = Vm()
    vm.run(f"Sub Main()\n On Error Resume Next\n {body}\n n = Err.Number\nEnd Sub\n", "Main")
    assert vm.variables()["n"] == number, body


@pytest.mark.parametrize("expr, want", [
    ("Chr(65) & Chr(128) & Chr(255)", "A€ÿ"), ('Asc("€")', 128), ("ChrW(8364) & ChrW(-1)", "€\uffff"),
    ('Mid("abc", 4)', ""), ("1E308 + 1", 1e308), ("2.5D-3 * 4", 0.01),
])
def test_text_and_number_answers(expr, want):
    assert module_value(expr) == want


def test_statements_after_a_block_end_on_its_line():
    vm = Vm()
    vm.run("Sub Main()\n j = 0: k = 0\n For i = 1 To 3: Next: a = i\n Do While j < 2: j = j + 1: Loop: b = j\n"
           " For i = 1 To 2\n Next i: c = i\n If a = 4 Then\n d = 1\n End If: e = 2\n"
           " While k < 1: k = k + 1: Wend: f = k\nEnd Sub\n", "Main")
    v = vm.variables()
    assert (v["a"], v["b"], v["c"], v["d"], v["e"], v["f"]) == (4, 2, 3, 1, 2, 1)


def test_cells_and_range_read_their_value_unless_set():
    vm = Vm()
    vm.set_cell(2, 3, 5)
    vm.set_cell(1, 1, "t")
    vm.run('Sub Main()\n a = Cells(2, 3)\n b = Cells(2, 3) + 1\n c = Range("C2")\n d = Cells(1, 1) & "u"\n'
           " e = IsEmpty(Cells(9, 9))\n Set r = Cells(2, 3)\n r.Value = 7\n f = r.Address & r\n"
           " g = WorksheetFunction.Sum(Cells(2, 3), 1)\nEnd Sub\n", "Main")
    v = vm.variables()
    assert (v["a"], v["b"], v["c"], v["d"], v["e"], v["f"], v["g"]) == (5, 6, 5, "tu", True, "$C$27", 8)
    assert vm.get_cell(2, 3) == 7


# WorksheetFunction.CountIf and SumIf answer as COUNTIF and SUMIF on the same cells.
CRITERIA = ['5', '"5"', '">=5"', '"<5"', '"<>5"', '"<>"', '""', '"="', '"a*"', '"?b"', '"A"', '"<>a"', '">a"',
            'True', '"TRUE"', '"~*"', '"*"', '"=ab"', '" 5"', '"1/1/2024"', '"<>a*"', '"<>*"', '"<>?b"']
CELLS = [5, "5", 7.5, 3, "a", "A", "ab", "xb", True, False, None, "", "*", "abc", 45292, -1]


def test_countif_and_sumif_answer_as_the_worksheet():
    vm = Vm()
    for row, value in enumerate(CELLS, 1):
        if value is not None:
            vm.set_cell(row, 1, value)
        vm.set_cell(row, 2, row * 10)
    n = len(CELLS)
    lines = []
    for i, c in enumerate(CRITERIA, 1):
        vm.set_cell_formula(i, 4, f"=COUNTIF(A1:A{n},{c})")
        vm.set_cell_formula(i, 5, f"=SUMIF(A1:A{n},{c},B1:B{n})")
        vm.set_cell_formula(i, 6, f"=SUMIF(A1:A{n},{c})")
        lines += [f" Cells({i}, 7).Value = WorksheetFunction.CountIf(Range(\"A1:A{n}\"), {c})",
                  f" Cells({i}, 8).Value = WorksheetFunction.SumIf(Range(\"A1:A{n}\"), {c}, Range(\"B1:B{n}\"))",
                  f" Cells({i}, 9).Value = WorksheetFunction.SumIf(Range(\"A1:A{n}\"), {c})"]
    vm.run("Sub Main()\n" + "\n".join(lines) + "\nEnd Sub\n", "Main")
    for i, c in enumerate(CRITERIA, 1):
        sheet = [vm.get_cell(i, col) for col in (4, 5, 6)]
        macro = [vm.get_cell(i, col) for col in (7, 8, 9)]
        assert macro == sheet, c
