"""Declared types through the Python interface: a typed variable holds what
VBA's type holds (what a macro writes to cells and what Vm.variables shows),
and a module VBA's compiler refuses runs nothing, naming the procedure or
pointing at its line. LibreOffice's VBA mode, which keeps declared types too,
computes generated conversions through every assignment path beside us."""
import json
import random

import pytest

import verdamo
from office import assert_known_differences, case_module, first_column_differences, vba_mode_cells


def run(body, head="", cells=None):
    vm = verdamo.Vm()
    for (r, c), v in (cells or {}).items():
        vm.set_cell(r, c, v)
    vm.run(head + "\nSub Main()\n" + body + "\nEnd Sub\n", "Main")
    return vm


# (statements on a sheet where A1 = 2.5, the cells B1:B3 as VBA leaves them)
WRITES = [
    # A budget line: an Integer read from a cell, then multiplied.
    ('Dim p As Integer\np = Range("A1").Value\nRange("B1").Value = p * 3', [6, None, None]),
    ('Dim q As Long\nq = 3.5\nRange("B1").Value = q\nRange("B2").Value = TypeName(q)', [4, "Long", None]),
    # A String holds the number's text (a cell given it reads it as a number again, as typing does).
    ('Dim s As String\ns = 1 / 4\nRange("B1").Value = TypeName(s)\nRange("B2").Value = s & "x"\n'
     'Range("B3").Value = s', ["String", "0.25x", 0.25]),
    ("Dim b As Boolean\nb = 5\nRange(\"B1\").Value = b", [True, None, None]),
    ("Dim y As Byte\ny = 7.5\nRange(\"B1\").Value = y", [8, None, None]),
    ('Dim a(1 To 2) As Long\na(1) = Range("A1").Value\nRange("B1").Value = a(1)', [2, None, None]),
    # Single precision: what a cell written from a Single holds.
    ("Dim f As Single\nf = 1.1\nRange(\"B1\").Value = f", [1.100000023841858, None, None]),
    ('Dim c As Currency\nc = 10 / 3\nRange("B1").Value = c', [3.3333, None, None]),
    # Whole types overflow as error 6, which On Error takes; the variable keeps its value.
    ('Dim i As Integer\ni = 1\nOn Error Resume Next\ni = 40000\nRange("B1").Value = Err.Number\n'
     'Range("B2").Value = i', [6, 1, None]),
    ('Dim i As Integer\nOn Error Resume Next\ni = "many"\nRange("B1").Value = Err.Number', [13, None, None]),
]


@pytest.mark.parametrize("body, want", WRITES, ids=[w[0] for w in WRITES])
def test_typed_values_reach_the_cells_as_vba_writes_them(body, want):
    vm = run(body, cells={(1, 1): 2.5})
    got = [vm.get_cell(r, 2) for r in (1, 2, 3)]
    assert got == want and [type(g) for g in got] == [type(w) for w in want]


def test_procedures_convert_parameters_and_results():
    head = ("Function Twice(ByVal x As Integer) As Integer\n Twice = x * 2\nEnd Function\n"
            "Function Half(n) As Long\n Half = n / 2\nEnd Function\n"
            "Type Line\n qty As Integer\n label As String\nEnd Type\n")
    vm = run("Dim l As Line\nl.qty = 6.5\nl.label = 3\nt = Twice(2.6)\nh = Half(15)\nq = l.qty\nlb = l.label\n"
             "Const k As Long = 7.5\nc = k", head)
    assert {n: vm.variables()[n] for n in ("t", "h", "q", "lb", "c")} == {"t": 6, "h": 8, "q": 6, "lb": "3", "c": 8}


# (module, VBA's message): each stops before any statement runs.
REFUSED = [
    ("Sub U()\nRange(\"A1\").Value = -1\nEnd Sub\nSub U()\nEnd Sub\n", "Ambiguous name detected: 'U'"),
    ("Function Total()\nEnd Function\nProperty Get Total()\nEnd Property\n", "Ambiguous name detected: 'Total'"),
    ('Sub Other()\nDim s As String\nSet s = "abc"\nEnd Sub\n', "Object required"),
    ("Dim n As Long\nSub Other()\nSet n = Range(\"A1\")\nEnd Sub\n", "Object required"),
    ("Sub Other()\nDim v\nv = 1\nTake v\nEnd Sub\nSub Take(n As Long)\nEnd Sub\n", "ByRef argument type mismatch"),
]


@pytest.mark.parametrize("module, message", REFUSED, ids=[m for _, m in REFUSED])
def test_a_module_vba_would_not_compile_runs_nothing(module, message):
    main = 'Sub Main()\nRange("A1").Value = 1\nEnd Sub\n'
    vm = verdamo.Vm()
    with pytest.raises(RuntimeError) as e:
        vm.run(main + module, "Main")
    assert e.value.args == (message,)
    assert vm.get_cell(1, 1) is None


def test_ambiguous_names_point_at_the_later_procedure(tmp_path):
    path = str(tmp_path / "book.xlsx")
    verdamo.Vm().save_workbook(path)
    src = 'Sub Main()\n    Range("A1").Value = 1\nEnd Sub\nSub U()\nEnd Sub\n\nSub U()\nEnd Sub\n'
    doc = json.loads(verdamo.diagnose_macro(src, "Main", path))
    assert (doc["ok"], doc["message"], doc["location"]) == (
        False, "Ambiguous name detected: 'U'", {"file": "<vba>", "line": 7, "column": 1})


# ---- LibreOffice's VBA mode beside us ----

SEED = 123

TYPES = ["Integer", "Long", "Byte", "Single", "Double", "Currency", "String", "Boolean"]


def text_of(t, x):
    """The text a case shows of `x`: a Single's or Currency's as its Double
    (CStr shows VBA's seven digits of a Single, LibreOffice four decimals of
    a Currency)."""
    return f"CStr(CDbl({x}))" if t in ("Single", "Currency") else f"CStr({x})"


def sources(rng):
    """Values of every kind a typed name is given, halves apart (where
    LibreOffice rounds away from zero): fractions, values past a type's
    range, numeric texts, Booleans, Empty."""
    out = ["40000", "-1", "300", "256", "-32769", "2147483648", "1 / 3", "1.1", "True", "False", "Empty",
           '"12.75"', '" 7 "', '"-3.25"', '"1,000"']
    out += [f"{rng.randrange(-801, 801, 2) / 4}" for _ in range(6)]
    out += [f"{rng.uniform(-1e5, 1e5):.6f}" for _ in range(4)]
    return out


def office_cases(rng):
    """(name, statements leaving v): every type and source by plain
    assignment, then a sample through parameters, results, elements of
    declared and ReDim'd arrays, Type members, class fields and cells."""
    cases = []
    for t in TYPES:
        words = ['"True"', '"false"'] if t in ("String", "Boolean") else []
        for k, src in enumerate(sources(rng) + words):
            cases.append((f"{t}_{k}", f'Dim x As {t}\n    x = {src}\n    v = TypeName(x) & ":" & {text_of(t, "x")}'))
    # Halves, and texts that are no number: where LibreOffice is not VBA (KNOWN).
    cases += [("tie_integer", 'Dim x As Integer\n    x = 2.5\n    v = CStr(x)'),
              ("tie_long", 'Dim x As Long\n    x = -2.5\n    v = CStr(x)'),
              ("tie_text_byte", 'Dim x As Byte\n    x = "12.5"\n    v = CStr(x)'),
              ("text_integer", 'Dim x As Integer\n    x = "abc"\n    v = CStr(x)'),
              ("text_boolean", 'Dim x As Boolean\n    x = ""\n    v = CStr(x)')]
    for k in range(12):
        t = rng.choice(TYPES)
        src = rng.choice(["2.25", "6.75", "1 / 3", "-0.75", '"4.25"', "True", "70000", "-3"])
        shown = lambda x: text_of(t, x)  # noqa: E731
        cases += [
            (f"byval_{k}", f"v = {shown(f'Pass{t}({src})')}"),
            (f"result_{k}", f"v = {shown(f'Ret{t}({src})')}"),
            (f"element_{k}", f"Dim a(1 To 2) As {t}\n    a(2) = {src}\n    v = {shown('a(2)')}"),
            (f"redim_{k}", f"Dim a() As {t}\n    ReDim a(3)\n    a(1) = {src}\n    v = {shown('a(1)')}"),
            (f"member_{k}", f"Dim r As Rec\n    r.m{t} = {src}\n    v = {shown(f'r.m{t}')}"),
            (f"field_{k}", f"Set o = New Holder\n    o.f{t} = {src}\n    v = {shown(f'o.f{t}')}"),
        ]
    for k, cell in enumerate(["2.25", "3.75", "12345678"]):
        cases.append((f"cell_{k}", f'Range("C{k + 1}").Value = {cell}\n    Dim p As Integer\n'
                                   f'    p = Range("C{k + 1}").Value\n    v = CStr(p * 3)'))
    return cases


def helpers():
    lines = []
    for t in TYPES:
        lines += [f"Function Pass{t}(ByVal x As {t})", f"    Pass{t} = x", "End Function",
                  f"Function Ret{t}(x) As {t}", f"    Ret{t} = x", "End Function"]
    lines += ["Type Rec"] + [f"    m{t} As {t}" for t in TYPES] + ["End Type"]
    return "\n".join(lines) + "\n"


HOLDER = "\n".join(f"Public f{t} As {t}" for t in TYPES) + "\n"

# Where LibreOffice's VBA mode is not VBA: one reason each.
KNOWN = {
    "tie_integer": "LibreOffice rounds a half away from zero (3); VBA to the even number (2)",
    "tie_long": "LibreOffice rounds a half away from zero (-3); VBA to the even number (-2)",
    "tie_text_byte": "LibreOffice rounds a text's half away from zero (13); VBA to the even number (12)",
    "text_integer": "LibreOffice takes a text that is no number as 0; VBA raises error 13",
    "text_boolean": "LibreOffice takes an empty text as False; VBA raises error 13",
}


def test_conversions_agree_with_libreoffice_vba_mode(tmp_path):
    cases = office_cases(random.Random(SEED))
    source = case_module(cases, 1) + helpers()
    theirs, error = vba_mode_cells(source, tmp_path, classes={"Holder": HOLDER})
    assert error is None, error
    vm = verdamo.Vm()
    vm.run("VERSION 1.0 CLASS\nAttribute VB_Name = \"Holder\"\n" + HOLDER, "Holder")
    vm.run(source, "Main")
    differences = first_column_differences(vm.cells(), theirs, [name for name, _ in cases], 1)
    assert_known_differences(differences, KNOWN)
