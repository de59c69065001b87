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
    ('Mid("abcdef", 0, 2)', "ab"),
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
    ("WorksheetFunction.Log(100)", 4.605170185988092),
    ("WorksheetFunction.Round(0.125, 2)", 0.13),
    ("Round(0.125, 2)", 0.12),
    ('WorksheetFunction.CountIf(Array(1, 5, 10, "a"), ">=5")', 2),
    ('WorksheetFunction.CountIf(Array(1, 5, "x"), "<inf")', 0),
    ('WorksheetFunction.XMatch("B*", Array("bcd"), 2)', ExcelError("#N/A")),
    ("WorksheetFunction.XMatch(2, Array(1, 2, 2, 3), 0, -1)", 3),
    ('WorksheetFunction.TextJoin("-", False, "a", "", Array("b", Empty))', "a--b-"),
])
def test_values(expr, want):
    got = value_of(expr)
    assert got == want and type(got) is type(want), expr


@pytest.mark.parametrize("expr, message", [
    ("Chr(55296)", "Chr: invalid code 55296"),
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
     "Cannot compare NaN values"),
    ("Sqr(-1)", "Invalid procedure call or argument"),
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
    lines = [f" r({i}) = WorksheetFunction.XMatch({vba_text(p)}, Array({items}), 2)" for i, p in enumerate(patterns)]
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
    lines = [f" r({i}) = WorksheetFunction.XMatch({w}, Array({items}), 0, 2)" for i, w in enumerate(wanted)]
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
