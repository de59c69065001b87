"""Ordinary macros run here and by LibreOffice's VBA mode on the same blank
sheet, compared cell by cell: loop counters, Split, text comparison, + of
texts, numbers against texts, Val, IsNumeric, CInt and CLng, error numbers,
range arrays, Resume, nested With and text written to cells. Each case is
written once (a fixed seed generates most of them) into one module, run once
by each. LibreOffice's VBA mode is a partial oracle: where it does not give
VBA's answer the case is listed in KNOWN, one row and one reason each, so a
new difference fails."""
import datetime
import random

import pytest

import verdamo
from office import vba_mode_cells

SEED = 78

# The kind of a value as both can tell it: Empty, String, Boolean, number.
KIND = """Function K(v)
    If IsEmpty(v) Then
        K = "E"
    ElseIf VarType(v) = 8 Then
        K = "S"
    ElseIf VarType(v) = 11 Then
        K = "B"
    ElseIf IsNumeric(v) Then
        K = "N"
    Else
        K = "?"
    End If
End Function
"""


def quoted(text):
    return '"' + text.replace('"', '""') + '"'


def value_cases(rng):
    """(name, statements leaving a scalar in v); each becomes one row."""
    cases = []
    # 1. A loop's variable after the loop, and the body's assignments to it.
    for k in range(10):
        start, end = rng.randint(-4, 4), rng.randint(-4, 8)
        step = rng.choice([1, 2, 3, -1, -2, -3, 0.5, -0.5])
        cases.append((f"for{k}", f"n = 0: For i = {start} To {end} Step {step}: n = n + 1: Next\n v = i & \"/\" & n"))
    cases += [("for_exit", "For i = 1 To 10: If i = 4 Then Exit For\n Next\n v = i"),
              ("for_body_assigns", "n = 0: For i = 1 To 10: n = n + 1: i = i + 1: Next\n v = i & \"/\" & n"),
              ("for_no_iteration", "i = 7: For i = 3 To 1: Next\n v = i")]
    # 2. Split with its limit.
    for k in range(12):
        text = "".join(rng.choice("ab-") for _ in range(rng.randint(0, 7)))
        delim = rng.choice(["-", "-", "b", "--", ""])
        limit = rng.choice([-1, 1, 2, 3])
        call = f"Split({quoted(text)}, {quoted(delim)}, {limit})"
        cases.append((f"split{k}", f"v = UBound({call}) & \":\" & Join({call}, \"|\")"))
    cases.append(("split_limit0", 'v = UBound(Split("a-b-c", "-", 0))'))
    # 3. Texts compare by their bytes.
    for k in range(12):
        a = "".join(rng.choice("aAbB") for _ in range(rng.randint(1, 3)))
        b = "".join(rng.choice("aAbB") for _ in range(rng.randint(1, 3)))
        op = rng.choice(["=", "<", ">", "<>"])
        cases.append((f"cmp{k}", f"v = ({quoted(a)} {op} {quoted(b)})"))
    for k, ch in enumerate(rng.sample("aBcDeFgH", 4)):
        cases.append((f"capital{k}", f"ch = {quoted(ch)}: v = (ch >= \"A\" And ch <= \"Z\")"))
    for k in range(4):
        hay = "".join(rng.choice("aAb ") for _ in range(6))
        needle = "".join(rng.choice("aAb") for _ in range(2))
        cases.append((f"instr{k}", f"v = InStr({quoted(hay)}, {quoted(needle)})"))
    cases.append(("select_text", 'Select Case "abc"\n Case "ABC": v = 1\n Case Else: v = 2\n End Select'))
    # 4. + of texts joins them; with a number it adds.
    for k in range(6):
        a, b = rng.randint(0, 99), rng.randint(0, 99)
        cases.append((f"plus_texts{k}", f"x = \"{a}\": y = \"{b}\": v = x + y"))
        cases.append((f"plus_mixed{k}", f"x = {a}: y = \"{b}\": v = x + y"))
    cases += [("plus_literals", 'v = "1" + "2"'), ("plus_empty", 'e = Empty: v = "a" + e')]
    # 5. A number against a text: literals are typed; two Variants put the number first.
    for k in range(6):
        n = rng.choice([rng.randint(-50, 50), rng.randint(0, 99) + 0.25 * rng.randint(1, 3)])
        cases.append((f"lit{k}", f"v = ({n} = {quoted(str(n))})"))
        word = "".join(rng.choice("abc") for _ in range(3))
        op = rng.choice(["<", ">", "="])
        cases.append((f"var_word{k}", f"x = {n}: y = {quoted(word)}: v = (x {op} y)"))
    cases += [("true_is_minus_one", "v = (True = -1)"), ("false_is_zero", "v = (False = 0)"),
              ("variant_number_text", 'x = 10: y = "10": v = (x = y)'),
              ("literal_word", 'v = (10 = "abc")')]
    # 10. Val, IsNumeric, CInt and CLng, Sqr.
    for k in range(8):
        digits = "".join(rng.choice("0123456789 ") for _ in range(rng.randint(1, 6)))
        tail = rng.choice(["", "x", "e2", ".5", "abc"])
        cases.append((f"val{k}", f"v = Val({quoted(digits + tail)})"))
    cases += [("val_hex", 'v = Val("&H1F")'), ("val_comma", 'v = Val("1,000")')]
    for k, text in enumerate(["1,000", " 12 ", "1e3", "abc", "&H10", "", "1.5.2", "-", "12,345.5"]):
        cases.append((f"isnumeric{k}", f"v = IsNumeric({quoted(text)})"))
    for k in range(6):
        n = rng.choice([32767.4, 32767.6, -32768.4, 40000, 2147483647.4, 3e9, -123.5])
        f = rng.choice(["CInt", "CLng"])
        cases.append((f"conv{k}", f"v = {f}({n!r}) & \"/\" & Err.Number"))
    cases.append(("sqr_negative", "v = Sqr(-4)"))
    # 11. Error numbers of trapped failures.
    for k, stmt in enumerate(['x = CDbl("abc")', "x = Sqr(-1)", "x = CInt(40000)", "Dim a(3): x = a(5)",
                              "d = 0: x = 1 / d", 'x = "a" + 1', "Set o = Nothing: x = o.Value",
                              "Resume Next", "x = CLng(3000000000#)"]):
        cases.append((f"errnum{k}", f"{stmt}\n v = Err.Number"))
    return cases


# Statements that write their own cells from row 200 on, in columns B to F.
BLOCKS = """
    For i = 1 To 5: Cells(i + 200, 8).Value = i: Next
    arr = Range("H201:H205").Value
    Cells(200, 2).Value = "'" & UBound(arr, 1) & "," & UBound(arr, 2) & "," & LBound(arr, 1) & "," & arr(2, 1)
    s = 0
    For i = 1 To UBound(arr, 1): s = s + arr(i, 1): Next
    Cells(201, 2).Value = s
    Range("I201:I205").Value = arr
    With Range("C210:D211")
        With .Cells(2, 2)
            .Value = 99
        End With
    End With
    With Worksheets("Sheet1")
        With .Range("E210:F211")
            .Value = 7
        End With
    End With
    Call Resumes
    Cells(230, 3).Value = "123"
    Cells(231, 3).Value = " 12.50 "
    Cells(232, 3).Value = Format(1234.5, "#,##0.00")
    Cells(233, 3).Value = "'00123"
    Cells(234, 3).Value = "abc"
    Cells(235, 3).Value = "TRUE"
    Cells(236, 3).Value = "50%"
    Cells(237, 3).Value = "2024-01-31"
    Cells(238, 3).Value = "$5"
    Cells(239, 3).Value = "(5)"
    Cells(240, 3).Value = "=1+2"
    Cells(241, 3).Value = "1e3"
    Range("C242:D242").Value = "7"
"""

RESUMES = """
Sub Resumes()
    On Error GoTo H
    n = 0
    d = 0
    y = 1 / d
    Cells(220, 2).Value = "after one"
    y = 1 / d
    Cells(221, 2).Value = "after two"
    Cells(222, 2).Value = "'" & n & "|" & Err.Number
    Call Retry
    Exit Sub
H:
    n = n + 1
    Resume Next
End Sub

Sub Retry()
    On Error GoTo H
    d = 0
    y = 10 / d
    Cells(223, 2).Value = y
    Exit Sub
H:
    d = 5
    Resume
End Sub
"""

# Where LibreOffice's VBA mode differs from VBA: case (or cell) -> reason.
KNOWN = {
    "variant_number_text": "two Variants, a number and a numeric text: VBA puts the number first (unequal); "
                           "LibreOffice compares them as numbers",
    "literal_word": "a literal number against a text that is no number is a Type mismatch in VBA; LibreOffice "
                    "gives False",
    "split_limit0": "a limit of 0 gives no pieces in VBA; LibreOffice ignores it",
    "val_comma": "VBA's Val stops at a comma; LibreOffice reads 1,000 as 1000",
}


def module(cases):
    lines = ["Sub Main()", "    On Error Resume Next"]
    for row, (_, stmts) in enumerate(cases, 1):
        lines += ["    Err.Clear: v = Empty", "    " + stmts,
                  f"    Cells({row}, 1).Value = \"'\" & Err.Number & \"|\" & K(v) & \"|\" & v"]
    lines += BLOCKS.strip("\n").split("\n")
    lines.append("End Sub")
    return "\n".join(lines) + "\n" + KIND + RESUMES


def ours(source):
    vm = verdamo.Vm()
    vm.run(source, "Main")
    out = {}
    for (r, c), v in vm.cells().items():
        if isinstance(v, bool):
            out[(r, c)] = ("bool", float(v))
        elif isinstance(v, (int, float)):
            out[(r, c)] = ("number", float(v))
        elif isinstance(v, datetime.date):
            out[(r, c)] = ("date", float((v - datetime.date(1899, 12, 30)).days))
        else:
            out[(r, c)] = ("text", v)
    return out


def test_macros_agree_with_libreoffice_vba_mode(tmp_path):
    cases = value_cases(random.Random(SEED))
    source = module(cases)
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    mine = ours(source)
    # A formula counts by its value; the kinds of values agree otherwise.
    theirs = {k: (("number" if isinstance(v, float) else "text") if kind == "formula" else kind, v)
              for k, (kind, v) in theirs.items()}
    names = {(row, 1): name for row, (name, _) in enumerate(cases, 1)}
    differences = {}
    for cell in sorted(set(mine) | set(theirs)):
        if mine.get(cell) != theirs.get(cell):
            differences[names.get(cell, cell)] = (cases[cell[0] - 1][1] if cell in names else cell,
                                                   mine.get(cell), theirs.get(cell))
    unexpected = {k: v for k, v in differences.items() if k not in KNOWN}
    assert not unexpected, "\n".join(f"{k}: {v}" for k, v in unexpected.items())
    stale = [k for k in KNOWN if k not in differences]
    assert not stale, f"known differences that no longer differ: {stale}"
