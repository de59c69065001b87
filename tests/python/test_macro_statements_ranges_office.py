"""The range statements of test_macro_statements_ranges.py, and generated ones
(fixed seed: sorts, filters, copies, addresses and lookups in every qualifier
form), run here and by LibreOffice's VBA mode on the same two sheets and
compared: the active sheet, the values of Sheet1!A1:H8 and Lookup!A1:D6, the
hidden rows and the error number. One module holds every case as a Sub of its
own; LibreOffice runs them one after the other, resetting the sheets between
them, while here each runs on a fresh workbook. LibreOffice's VBA mode is a
partial oracle: where it does not give VBA's answer the case is listed in
KNOWN, one row and one reason each, so a new difference fails."""
import random

import verdamo
from office import assert_known_differences, vba_mode_cells
from test_macro_statements_ranges import CASES, LOOKUP, SETUP, TABLE, fill

SEED = 91

# (before the range, after the statement, before a key's range)
QUALIFIERS = [("", "", ""), ("ActiveSheet.", "", "ActiveSheet."), ('Worksheets("Sheet1").', "", ""),
              ('With Worksheets("Sheet1")\n.', "\nEnd With", "."), ("Set ws = ActiveSheet\nws.", "", "ws.")]


def generated(rng):
    """(statements) rows: one qualifier form each, drawn in turn."""
    out = []
    for k in range(12):
        pre, post, at = QUALIFIERS[k % len(QUALIFIERS)]
        key1, key2 = rng.sample("ABC", 2)
        header = rng.choice([True, False])
        top = 1 if header else 2
        args = [f'{at}Range("{key1}{top}")', rng.choice(["xlAscending", "xlDescending"])]
        if rng.random() < 0.5:
            args += [f'{at}Range("{key2}{top}")', "", rng.choice(["xlAscending", "xlDescending"])]
        call = ", ".join(args) + (", Header:=xlYes" if header else "")
        out.append(f'{pre}Range("A{top}:C6").Sort {call}{post}')
    numbers = ["2", "4", "5", "7", "3", "1.5", "12"]
    for k in range(12):
        pre, post, _ = QUALIFIERS[k % len(QUALIFIERS)]
        field = rng.randint(1, 3)
        if field == 1:
            crit = [rng.choice(["P*", "*n*", "=Ink", "<>Paper", "?ad?", "pencils", "<M", ">=Paper"]) for _ in range(2)]
        else:
            crit = [rng.choice(["", "=", "<>", ">", "<", ">=", "<="]) + rng.choice(numbers) for _ in range(2)]
        call = f'{field}, "{crit[0]}"'
        if rng.random() < 0.4:
            call += f', {rng.choice(["xlAnd", "xlOr"])}, "{crit[1]}"'
        cell = rng.choice(["A1:C6", "A1", "B3"])
        out.append(f'{pre}Range("{cell}").AutoFilter {call}{post}')
    for k in range(8):
        ref = rng.choice(["B2*C2", "$B2*C$2", "B$2+$C2", "SUM($B$2:B2)", "A2&B2"])
        dest = rng.choice(["D3", "D3:D6", "E2", "E4:E5"])
        how = rng.choice([f'Range("D2").Copy Range("{dest}")', f'Range("D2").Copy Destination:=Range("{dest}")',
                          f'Range("D2").Copy\nRange("{dest}").PasteSpecial xlPasteFormulas',
                          f'Range("D2").Copy\nRange("{dest}").PasteSpecial Paste:=xlPasteValues'])
        out.append(f'Range("D2").Formula = "={ref}"\n{how}')
    for k in range(6):
        cell = rng.choice(["B2", "C5", "A1:C3", "B3:B4"])
        args = rng.choice(["False, False", "0, 0", "RowAbsolute:=False", "ColumnAbsolute:=False", "True, False",
                           ", False"])
        out.append(f'Range("E1") = Range("{cell}").Address({args})')
    for k in range(6):
        row, col = rng.randint(0, 7), rng.randint(0, 3)
        out.append(f'Range("E1") = Application.Index(Range("A1:C6"), {row}, {col})')
    return out


# Rows LibreOffice cannot run: its headless document closes on Application.Goto.
SKIP = {c[0] for c in CASES if "Application.Goto" in c[0]}


ZERO = ("LibreOffice's VBA mode reads RowAbsolute and ColumnAbsolute given as 0 as True; VBA reads 0 as False "
        "and writes the address without dollar signs")
APP_ERROR = "LibreOffice's VBA mode gives Empty where Application.X gives VBA's worksheet error value"
WSF_ERROR = ("LibreOffice's VBA mode goes on with Empty where WorksheetFunction.X meets a worksheet error; VBA raises "
             "error 1004")
SHEET_ERROR = ("LibreOffice's VBA mode raises its error 1 (or nothing) for a sheet that Worksheets(...) does not find; "
               "VBA raises error 9, Subscript out of range")
UNHIDE = ("LibreOffice's VBA mode leaves the filtered rows hidden when AutoFilter alone, a Field alone or ShowAllData "
          "takes the criteria off; VBA shows them again")
BOTH_FAIL = "Both fail; LibreOffice's VBA mode with its error 1, VBA with error 1004"
SORT_ERROR = "LibreOffice's VBA mode sorts anyway; VBA fails with error 1004"
REFUSED = "Refused here as not supported, so nothing changes; LibreOffice's VBA mode carries it out"
CLIPBOARD = ("LibreOffice's VBA mode run headless pastes nothing from its clipboard (Copy without Destination, then "
             "PasteSpecial or Paste); VBA pastes what was copied")
ONE_CELL = ("LibreOffice's VBA mode pastes a one-cell copy into the first cell of a larger destination only; VBA "
            "fills every cell of it")
GUESS = "LibreOffice's VBA mode takes the first row as a header when Header is left out; VBA's default is xlNo"

# Rows of CASES where LibreOffice's VBA mode does not give VBA's answer: statements -> reason.
KNOWN = {
    'Range("E1") = Range("C5").Address(0, 0)': ZERO,
    'Range("E1") = Columns("B:C").Address & Range("A1,C3").Address(0, 0)': ZERO,
    'With Range("C5")\nRange("E1") = .Address(0, 0)\nEnd With': ZERO,
    'Range("E1") = Worksheets("Lookup").Range("A1:B2").Address(0, 0)': ZERO,
    'Range("E1") = Range("B2").Address(External:=True)': "Refused here: the workbook's name as VBA writes it "
    "([Book1]Sheet1!$B$2) is not known; LibreOffice's VBA mode writes [Untitled]",
    'Range("E1") = Range("B2").Address(False, False, xlR1C1)': "Refused here: without RelativeTo VBA counts from the "
    "active cell, which is not kept; LibreOffice's VBA mode counts from A1",
    'Range("E1") = Application.Index(Range("A1:C6"), 7, 1)': APP_ERROR,
    'Range("E1") = WorksheetFunction.Index(Range("A1:C6"), 7, 1)': BOTH_FAIL,
    'On Error Resume Next\nx = WorksheetFunction.Match(99, Range("B2:B6"), 0)\nRange("E1") = Err.Number': WSF_ERROR,
    'x = WorksheetFunction.Average(Range("E2:E3"))': BOTH_FAIL,
    'On Error Resume Next\nRange("E1") = Application.Match(99, Range("B2:B6"), 0)\nRange("E2") = Err.Number': APP_ERROR,
    'Range("E1") = Application.Average(Range("E2:E3"))\nRange("E2") = WorksheetFunction.Max(Range("E3:E4"))':
        APP_ERROR,
    'On Error Resume Next\nRange("E1") = Worksheets("Nope").Range("A1").Value\nRange("E2") = Err.Number': SHEET_ERROR,
    'On Error Resume Next\nx = Worksheets(9).Name\nRange("E1") = Err.Number': SHEET_ERROR,
    'Worksheets("Nope").Range("A1").Value = 1': SHEET_ERROR,
    'Range("E1") = Sheets("Nope").Cells(1, 1)': SHEET_ERROR,
    'With Worksheets("Nope")\n.Range("A1") = 1\nEnd With': SHEET_ERROR,
    'Range("A1:C6").AutoFilter Field:=1, Criteria1:="P*"': "LibreOffice's VBA mode reads P* as a text, not a pattern, "
    "and hides every row; VBA shows the rows that begin with P",
    'Range("A1").AutoFilter 1, "Ink"\nRange("A1").AutoFilter 1': UNHIDE,
    'Range("A1").AutoFilter 1, "Ink"\nRange("A1").AutoFilter': UNHIDE,
    'Range("A1").AutoFilter 1, "Ink"\nActiveSheet.ShowAllData': UNHIDE,
    'Range("A1").AutoFilter Field:=4, Criteria1:="x"': "LibreOffice's VBA mode filters past the block's columns and "
    "hides every row; VBA fails with error 1004",
    'Range("A1").AutoFilter Field:=1, Criteria1:="x", Operator:=xlFilterDynamic': REFUSED,
    'Range("A2:C6").Sort Range("B2"), xlDescending': GUESS,
    'With Range("A2:C6")\n.Sort Key1:=Columns("C"), Order1:=xlDescending\nEnd With': GUESS,
    'Set r = Range("A1:C6")\nr.Sort r.Cells(1, 2), Header:=xlYes': "In LibreOffice's one document the order of the "
    "block's previous sort (descending) stays when Order1 is left out; VBA's default is xlAscending",
    'Range("A1:C6").Sort Key1:=Range("A1"), Header:=xlGuess': "Refused here: how VBA guesses a header is not "
    "documented; LibreOffice's VBA mode guesses one",
    'Range("A1:C6").Sort Key1:=Range("E1")': BOTH_FAIL,
    'Range("A1:C6").Sort Key1:=Worksheets("Lookup").Range("A1")': SORT_ERROR,
    'Range("A1:C6").Sort Key1:=Range("A1"), Order1:=3': SORT_ERROR,
    'Range("A1:C6").Sort Key1:=Range("A1"), MatchCase:=True': REFUSED,
    'Range("D2").Formula = "=B2*C2"\nRange("D2").Copy Range("D3:D6")': ONE_CELL,
    'Range("D2").Formula = "=B2*C2"\nRange("D2").Copy\nRange("D3:D4").PasteSpecial xlPasteFormulas': CLIPBOARD,
    'Range("D2").Formula = "=B2*C2"\nRange("D2").Copy\nRange("D3:D4").PasteSpecial Paste:=xlPasteValues': CLIPBOARD,
    'Range("D2").Formula = "=B2*C2"\nRange("D2").Copy\nActiveSheet.Paste Destination:=Range("D5")': CLIPBOARD,
    'Range("A1:A3").Copy\nRange("E1").PasteSpecial Transpose:=True': CLIPBOARD,
    'Range("A1").Offset(-1, 0).Value = 1': "LibreOffice's VBA mode writes nothing and goes on; VBA fails with error "
    "1004",
    'Range("E1") = Cells(Rows.Count, "A").End(xlUp).Row': "LibreOffice's VBA mode does not take a column letter in "
    "Cells and fails with its error 1; VBA reads column A",
}


def as_libreoffice_runs(statements):
    """A generated row as LibreOffice's VBA mode carries it out, with the
    reason it differs from VBA, or None: LibreOffice's outcome must then
    equal ours for the row rewritten this way, so the difference is only the
    one the reason names."""
    lines = statements.split("\n")
    if ".Address(0, 0)" in statements:
        return statements.replace(".Address(0, 0)", ".Address(True, True)"), ZERO
    if ".Sort " in statements and "Header:=" not in statements and '"A2:C6"' in statements:
        at = next(i for i, line in enumerate(lines) if ".Sort " in line)
        lines[at] += ", Header:=xlYes"
        return "\n".join(lines), GUESS
    if "PasteSpecial" in statements:
        return "\n".join(line for line in lines if "PasteSpecial" not in line), CLIPBOARD
    if ".Copy" in statements and ":" in lines[-1].split("Range(")[-1]:
        first = lines[-1].rsplit('Range("', 1)
        return "\n".join(lines[:-1] + [first[0] + 'Range("' + first[1].split(":")[0] + '")']), ONE_CELL
    return None


STATE = """
Function V(x)
    If VarType(x) = 10 Then
        V = "#E|"
    ElseIf IsEmpty(x) Then
        V = ".|"
    Else
        V = CStr(x) & "|"
    End If
End Function

Function State()
    s = LCase(ActiveSheet.Name) & "|"
    For r = 1 To 8
        For c = 1 To 8
            s = s & V(Worksheets("Sheet1").Cells(r, c).Value)
        Next
    Next
    For r = 1 To 6
        For c = 1 To 4
            s = s & V(Worksheets("Lookup").Cells(r, c).Value)
        Next
    Next
    State = s
End Function

Sub Snap()
    st = State()
End Sub
"""

# LibreOffice only: it runs every case in one document, so the sheets go back
# to their start between cases; its hidden rows are read by the macro.
RESET = ("Sub Reset()\n Worksheets(\"Sheet1\").Activate\n"
         " If ActiveSheet.AutoFilterMode Then ActiveSheet.AutoFilterMode = False\n"
         " Worksheets(\"Sheet1\").Rows(\"1:20\").Hidden = False\n"
         " Worksheets(\"Sheet1\").Range(\"A1:Z40\").Clear\n Worksheets(\"Lookup\").Range(\"A1:Z40\").Clear\n"
         + fill("Sheet1", TABLE) + fill("Lookup", LOOKUP) + "End Sub\n"
         "Function Hid()\n s = \"\"\n For r = 1 To 8\n If Worksheets(\"Sheet1\").Rows(r).Hidden Then s = s & r & \",\"\n"
         " Next\n Hid = s\nEnd Function\n")


def case_sub(k, statements):
    return (f"Sub Case{k}()\n    On Error GoTo Failed\n{statements}\n    Exit Sub\nFailed:\n"
            f"    Worksheets(\"Sheet1\").Range(\"H1\").Value = \"err \" & Err.Number\nEnd Sub\n")


def test_range_statements_agree_with_libreoffice_vba_mode(tmp_path):
    rows = [c[0] for c in CASES if c[0] not in SKIP] + generated(random.Random(SEED))
    # LibreOffice sorts again what a later AutoFilter filters, so in its one
    # document the filters run before any sort.
    rows.sort(key=lambda r: "AutoFilter" not in r)
    subs = "".join(case_sub(k, s) for k, s in enumerate(rows, 1))
    main = ["Sub Main()", f"    Dim out(1 To {len(rows)})"]
    for k in range(1, len(rows) + 1):
        main += ["    Reset", f"    Case{k}", f"    out({k}) = State() & \"#\" & Hid()"]
    main += ["    Reset", f"    For k = 1 To {len(rows)}",
             "        Worksheets(\"Sheet1\").Cells(k + 40, 1).Value = \"'\" & out(k)", "    Next", "End Sub"]
    source = "\n".join(main) + "\n" + RESET + STATE + subs
    theirs, error = vba_mode_cells(source, tmp_path, sheets=["Lookup"])
    assert error is None, error

    differences = {}
    for k, statements in enumerate(rows, 1):
        other = theirs.get((k + 40, 1), (None, None))[1]
        ours = our_outcome(statements)
        if ours == other:
            continue
        # A generated row may differ only as a reason says, checked by running it so.
        rewritten = None if statements in KNOWN else as_libreoffice_runs(statements)
        if not (rewritten and our_outcome(rewritten[0]) == other):
            differences[statements] = (ours, other)
    assert_known_differences(differences, KNOWN)


def our_outcome(statements):
    """The state text of one row run here on a fresh workbook; a refusal,
    which no On Error takes, stops the run and is its outcome."""
    module = SETUP + STATE + case_sub(0, statements)
    vm = verdamo.Vm()
    vm.run(module, "Setup")
    try:
        vm.run(module, "Case0")
    except RuntimeError as e:
        return f"refused: {e}"
    vm.run(module, "Snap")
    return vm.variables()["st"] + "#" + "".join(f"{r}," for r in vm.hidden_rows(sheet="Sheet1") if r <= 8)
