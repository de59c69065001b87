"""Arguments passed by reference, as VBA passes them: a parameter is ByRef
unless declared ByVal, and a ByRef parameter given a variable (a name, an
array element, a field of a user-defined type variable) works on the
caller's variable; given anything else (an expression, a literal, a name in
parentheses) it works on a copy.

The standard-module cases run here and in LibreOffice's VBA mode, each in a
Sub of its own, all in one module, compared cell by cell against the answer
VBA gives; where a reference differs, KNOWN says why, one row and one reason
each, so a new difference fails. Class modules run here only."""
import pytest

import verdamo
from office import vba_mode_cells
from test_macro_classes import project

HELPERS = """
Sub Inc(x)
    x = x + 1
End Sub

Sub IncRef(ByRef x)
    x = x + 1
End Sub

Sub IncVal(ByVal x)
    x = x + 1
End Sub

Function AddTen(x)
    x = x + 10
    AddTen = x
End Function

Sub Fill(arr)
    arr(1) = 5
End Sub

Sub Grow(arr)
    ReDim arr(1 To 4)
    arr(4) = 7
End Sub

Sub Swap(x, y)
    Dim t
    t = x
    x = y
    y = t
End Sub

Sub Down(k)
    If k > 0 Then
        k = k - 1
        Down k
    End If
End Sub

Sub IncExit(x)
    x = x + 1
    Exit Sub
    x = 100
End Sub

Function IncExitF(x)
    x = x + 1
    IncExitF = x
    Exit Function
    x = 100
End Function

Sub IncFail(x)
    x = x + 1
    x = x / 0
End Sub

Sub IncHandled(x)
    On Error GoTo H
    x = x + 1
    Err.Raise 5
    x = 100
    Exit Sub
H:
    x = x + 10
End Sub

Sub Outer(y)
    Inc y
End Sub

Function OuterVal(ByVal y)
    Inc y
    OuterVal = y
End Function

Sub Skip(k)
    k = k + 1
End Sub

Sub Both(x, y)
    x = x + 1
    y = y + 10
End Sub

Sub BumpG(x)
    x = x + 1
    g = g + 10
End Sub

Sub Four(x, y, z, w)
    x = x + 1: y = y + 2: z = z + 3: w = w + 4
End Sub

Sub CountsToThree(k)
    Dim i
    For i = 1 To 3
    Next
End Sub
"""

# (name, statements of the case's own Sub; v is written to the case's row)
CASES = [
    ("bare", "a = 1: Inc a: v = a"),
    ("call", "a = 1: Call Inc(a): v = a"),
    ("bare_paren", "a = 1: Inc (a): v = a"),
    ("call_double_paren", "a = 1: Call Inc((a)): v = a"),
    ("explicit_byref", "a = 1: IncRef a: v = a"),
    ("byval", "a = 1: IncVal a: v = a"),
    ("byval_call", "a = 1: Call IncVal(a): v = a"),
    ("expression", "a = 1: Inc a + 0: v = a"),
    ("literal", 'Inc 5: v = "ok"'),
    ("swap", 'a = 1: b = 2: Swap a, b: v = a & "|" & b'),
    ("paren_first_of_two", 'a = 1: b = 2: Swap (a), b: v = a & "|" & b'),
    ("paren_second_of_two", 'a = 1: b = 2: Swap a, (b): v = a & "|" & b'),
    ("param_named_like_arg", "x = 1: Inc x: v = x"),
    ("crossed_names", 'x = 1: y = 2: Swap y, x: v = x & "|" & y'),
    ("function", 'a = 1: r = AddTen(a): v = a & "|" & r'),
    ("function_paren", 'a = 1: r = AddTen((a)): v = a & "|" & r'),
    ("function_statement", "a = 1: AddTen a: v = a"),
    ("function_call_statement", "a = 1: Call AddTen(a): v = a"),
    ("function_then_variable", "a = 1: r = AddTen(a) + a: v = r"),
    ("array_fill", "Dim arr(1 To 3): Fill arr: v = arr(1)"),
    ("array_redim", 'Dim d(): Grow d: v = UBound(d) & "|" & d(4)'),
    ("array_element", "Dim arr(1 To 3): arr(2) = 10: Inc arr(2): v = arr(2)"),
    ("array_element_paren", "Dim arr(1 To 3): arr(2) = 10: Inc (arr(2)): v = arr(2)"),
    ("array_element_2d", "Dim m(1 To 2, 1 To 2): m(2, 1) = 3: Call Inc(m(2, 1)): v = m(2, 1)"),
    ("record_field", "Dim p As Pt: p.X = 1: Inc p.X: v = p.X"),
    ("record_field_paren", "Dim p As Pt: p.X = 1: Inc (p.X): v = p.X"),
    ("recursion", "n = 5: Down n: v = n"),
    ("exit_sub", "a = 1: IncExit a: v = a"),
    ("exit_function", 'a = 1: r = IncExitF(a): v = a & "|" & r'),
    ("error_resumed", 'On Error Resume Next: a = 1: IncFail a: v = a & "|" & Err.Number: Err.Clear'),
    ("error_to_handler", 'On Error GoTo H\n a = 1\n IncFail a\nH:\n v = a & "|" & Err.Number: Err.Clear'),
    ("error_handled_in_callee", "a = 1: IncHandled a: v = a"),
    ("two_levels", "a = 1: Outer a: v = a"),
    ("byval_then_byref", 'a = 1: r = OuterVal(a): v = a & "|" & r'),
    ("loop_counter", "c = 0: For i = 1 To 5: Skip i: c = c + 1: Next: v = c"),
    ("callee_loops_with_same_name", "c = 0: For i = 1 To 3: CountsToThree i: c = c + 1: Next: v = c"),
    ("four_arguments", "a = 1: b = 1: c = 1: n = 1: Four a, b, c, n: v = a & b & c & n"),
    ("same_variable_twice", "a = 1: Both a, a: v = a"),
    ("module_variable", "g = 1: BumpG g: v = g"),
]

# What VBA gives for each case.
EXPECTED = {
    "bare": "2", "call": "2", "bare_paren": "1", "call_double_paren": "1", "explicit_byref": "2",
    "byval": "1", "byval_call": "1", "expression": "1", "literal": "ok", "swap": "2|1",
    "paren_first_of_two": "1|1", "paren_second_of_two": "2|2", "param_named_like_arg": "2",
    "crossed_names": "2|1", "function": "11|11", "function_paren": "1|11", "function_statement": "11",
    "function_call_statement": "11", "function_then_variable": "22", "array_fill": "5", "array_redim": "4|7",
    "array_element": "11", "array_element_paren": "10", "array_element_2d": "4", "record_field": "2",
    "record_field_paren": "1", "recursion": "0", "exit_sub": "2", "exit_function": "2|2",
    "error_resumed": "2|11", "error_to_handler": "2|11", "error_handled_in_callee": "12", "two_levels": "2",
    "byval_then_byref": "1|2", "loop_counter": "3",
    "callee_loops_with_same_name": "3", "four_arguments": "2345", "same_variable_twice": "12", "module_variable": "12",
}

# Where this system differs from VBA, by design: case -> reason.
KNOWN_OURS = {
    "same_variable_twice": "ByRef is copy-in, copy-out: the parameters are two copies of the one variable and the "
                           "last one written back wins (11); in VBA both name the variable (12)",
    "module_variable": "ByRef is copy-in, copy-out: the parameter's last value is written back over what the "
                       "procedure did to the variable directly (2); in VBA the parameter is the variable (12)",
}

# Where LibreOffice's VBA mode differs from VBA: case -> reason.
IGNORES_PARENS = ("LibreOffice passes a variable in parentheses by reference; VBA evaluates (a) to a value and "
                  "passes a copy (the VBA language reference on passing arguments by value)")
KNOWN_OFFICE = {name: IGNORES_PARENS for name in [
    "bare_paren", "call_double_paren", "paren_first_of_two", "paren_second_of_two", "function_paren",
    "array_element_paren", "record_field_paren"]}


def module():
    lines = ["Type Pt", "    X As Variant", "    Y As Variant", "End Type", "", "Dim g", "", "Sub Main()",
             "    On Error Resume Next"]
    for row, (name, _) in enumerate(CASES, 1):
        lines += ["    Err.Clear", f"    Case{row}", f'    If Err.Number <> 0 Then Cells({row}, 2).Value = "\'" & Err.Number']
    lines.append("End Sub")
    for row, (name, stmts) in enumerate(CASES, 1):
        lines += ["", f"Sub Case{row}()", "    Dim a, b, r, v, x, y, n, c, i", "    " + stmts,
                  f'    Cells({row}, 1).Value = "\'" & v', "End Sub"]
    return "\n".join(lines) + "\n" + HELPERS


def answers(cells):
    """{case name: its row's text (and the error number, if any)}."""
    out = {}
    for row, (name, _) in enumerate(CASES, 1):
        value = cells.get((row, 1))
        error = cells.get((row, 2))
        out[name] = (value if value is not None else "<none>") + (f" (error {error})" if error else "")
    return out


def ours_cells(source):
    vm = verdamo.Vm()
    vm.run(source, "Main")
    return {k: str(v).lstrip("'") for k, v in vm.cells().items()}


def differences(got, known):
    diff = {name: (got[name], EXPECTED[name]) for name, _ in CASES if got[name] != EXPECTED[name]}
    unexpected = {k: v for k, v in diff.items() if k not in known}
    assert not unexpected, "\n".join(f"{k}: got {v[0]!r}, VBA gives {v[1]!r}" for k, v in unexpected.items())
    stale = [k for k in known if k not in diff]
    assert not stale, f"known differences that no longer differ: {stale}"


def test_cases_are_named_once():
    names = [name for name, _ in CASES]
    assert len(names) == len(set(names)) and set(names) == set(EXPECTED)


def test_arguments_pass_as_vba_passes_them():
    differences(answers(ours_cells(module())), KNOWN_OURS)


def test_libreoffice_vba_mode_agrees(tmp_path):
    theirs, error = vba_mode_cells(module(), tmp_path)
    assert error is None, error
    differences(answers({k: str(v).lstrip("'") for k, (_, v) in theirs.items()}), KNOWN_OFFICE)


# ---- Class modules ----

COUNTER = """Public count As Variant
Public items As Collection
Public Sub Bump(n)
    n = n + 1
End Sub
Public Sub BumpVal(ByVal n)
    n = n + 1
End Sub
Public Function AddTen(n)
    n = n + 10
    AddTen = n
End Function
Public Sub BumpFail(n)
    n = n + 1
    n = n / 0
End Sub
Public Sub Down(k)
    If k > 0 Then
        k = k - 1
        Down k
    End If
End Sub
Public Sub Renew(c As Collection)
    Set c = New Collection
End Sub
Public Sub RenewVal(ByVal c As Collection)
    Set c = New Collection
End Sub
Public Sub RenewBoth(c As Collection, d As Collection, ByVal sets)
    For j = 1 To sets
        Set t = New Collection
    Next
    Set c = New Collection
    c.Add 1
    Set d = New Collection
    d.Add 2
    d.Add 3
End Sub
Public Function RenewAndMake(c As Collection, ByVal sets) As Collection
    For j = 1 To sets
        Set t = New Collection
    Next
    Set c = New Collection
    c.Add 1
    Set RenewAndMake = New Collection
    RenewAndMake.Add 2
End Function
Public Sub BumpOwn()
    Bump count
    Renew items
End Sub
Property Get Peek(i)
    i = i + 1
    Peek = i
End Property
Property Let Slot(i, v)
    i = i + v
End Property
"""


@pytest.mark.parametrize("main, want", [
    ("f.Bump a", {"a": 2}),
    ("f.Bump (a)", {"a": 1}),
    ("Call f.Bump(a)", {"a": 2}),
    ("f.BumpVal a", {"a": 1}),
    ("r = f.AddTen(a)", {"a": 11, "r": 11}),
    ("r = f.AddTen((a))", {"a": 1, "r": 11}),
    ("On Error Resume Next\n f.BumpFail a\n e = Err.Number", {"a": 2, "e": 11}),
    ("n = 3\n f.Down n", {"n": 0}),
    ("With f\n .Bump a\n End With", {"a": 2}),
    # Me's fields passed from inside the class: a scalar field, and an object
    # field that the callee Sets anew.
    ("f.count = 1\n f.BumpOwn\n c = f.count\n k = f.items.Count", {"c": 2, "k": 0}),
    ("r = f.Peek(a)", {"a": 2, "r": 2}),
    ("f.Slot(a) = 5", {"a": 6}),
], ids=lambda v: v if isinstance(v, str) else "")
def test_class_procedures_take_variables_by_reference(main, want):
    vm = project({"Counter": COUNTER}, " Set f = New Counter\n a = 1\n " + main)
    got = vm.variables()
    assert {k: got.get(k) for k in want} == want


@pytest.mark.parametrize("call, count", [
    ("f.Renew k", 0),       # Set c = New Collection replaced the caller's k
    ("f.Renew (k)", 1),     # a copy of the reference: k keeps its collection
    ("f.RenewVal k", 1),
])
def test_object_parameters_set_anew(call, count):
    vm = project({"Counter": COUNTER},
                 f" Set f = New Counter\n Dim k As Collection\n Set k = New Collection\n k.Add 1\n {call}\n"
                 " n = k.Count")
    assert vm.variables()["n"] == count


def test_objects_on_their_way_back_outlive_reclaim_passes():
    # Every 32 Set statements run a reclaim pass; with 1 to 40 of them in the
    # callee, one falls while the new objects go back to the caller's
    # variables and while the Function's result waits to be stored.
    vm = project({"Counter": COUNTER}, """ Set f = New Counter
 Dim k1 As Collection, k2 As Collection, r As Collection
 n = ""
 For i = 1 To 40
  f.RenewBoth k1, k2, i
  n = n & k1.Count & k2.Count
  Set r = f.RenewAndMake(k1, i)
  n = n & k1.Count & r.Count & " "
 Next""")
    assert vm.variables()["n"] == "1211 " * 40


def test_event_target_stays_the_handlers():
    # Target is the handler's: Set Target inside leaves no trace behind.
    vm = verdamo.Vm()
    vm.run_worksheet_change("Sub Worksheet_Change(ByVal Target As Range)\n Target.Value = 5\n"
                            " Set Target = Range(\"C3\")\n Target.Value = 6\nEnd Sub\n", "B2")
    assert (vm.get_cell(2, 2), vm.get_cell(3, 3)) == (5, 6)
