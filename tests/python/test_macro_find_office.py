"""The rows of test_macro_find.py and test_macro_range_forms.py, generated
Find calls (fixed seed: every argument, ranges, columns, rows, After and
FindNext) and the built-in edges, run here and by LibreOffice's VBA mode on
the same sheets and compared. One module holds every case as a Function of
its own, which leaves its outcome as text (the value read, or "err" and the
error number); Main resets the sheets before each and writes the texts out at
the end. LibreOffice's VBA mode is a partial oracle: where it does not give
VBA's answer the case is listed in KNOWN, one row and one reason each, so a
new difference fails."""
import random

import verdamo
from office import assert_known_differences, first_column_differences, vba_mode_cells
from test_macro_find import FIXTURE, FOUND
from test_macro_range_forms import NUMBER_FORMATS, OBJECTS, WHOLE_LINES

SEED = 95

# Rows this comparison leaves out: they need a third sheet, or read what
# LibreOffice and this system name differently (a new workbook's first sheet
# is Sheet1 there, sheet1 here).
SKIP = {r[0] for r in OBJECTS if "ws.Name" in r[0] or "Two" in r[0]}

# Built-ins at the edges the issue names, VBA's value or error number beside each.
BUILTINS = [
    ('x = Format((14 + 7 / 60 + 9 / 3600) / 24, "hh:nn:ss")', "14:07:09"),
    ('x = Format(0.5, "n")', "0"),
    ('x = Format("abc", ">")', "ABC"),
    ('x = Format("ABC", "<")', "abc"),
    ('x = "[" & Trim(vbTab & " a ") & "]"', "[\t a]"),
    ('x = "[" & LTrim("  a" & vbLf) & RTrim(" b  ") & "]"', "[a\n b]"),
    ('ReDim a(2)\nErase a\nx = UBound(a)', "err 9"),
    ('Dim a(1 To 3)\na(2) = 5\nErase a\nx = UBound(a) & IsEmpty(a(2))', "3True"),
    ('o = 5\nx = o Is Nothing', "err 424"),
    ('x = e Is Nothing', "err 424"),
    ('Dim rn As Range\nx = rn Is Nothing', "True"),
]

FIND_RANGES = [("Cells", "ABC", "123456789"), ("Columns(1)", "A", "123456789"), ('Columns("A:C")', "ABC", "123456789"),
               ("Rows(2)", "ABC", "2"), ('Range("A1:C9")', "ABC", "123456789"), ('Range("A2:A6")', "A", "23456")]
WHATS = ["pen", "PEN", "p*", "*n", "?n?", "a~*b", "ink", "5", "15", "*", "25%", "0.25", "zzz", "pens", "A6"]


def generated(rng):
    """Find calls with arguments drawn by name or position: the address found,
    or Nothing. After, LookIn, LookAt and SearchOrder are always given, since
    LibreOffice takes other defaults for them (see KNOWN)."""
    out = []
    for k in range(64):
        rng_text, cols, rows = rng.choice(FIND_RANGES)
        named = {"What": f'"{rng.choice(WHATS)}"', "After": f'Range("{rng.choice(cols)}{rng.choice(rows)}")',
                 "LookIn": rng.choice(["xlValues", "xlFormulas"]), "LookAt": rng.choice(["xlPart", "xlWhole"]),
                 "SearchOrder": rng.choice(["xlByRows", "xlByColumns"])}
        for name, values in [("SearchDirection", ["xlNext", "xlPrevious"]), ("MatchCase", ["True", "False"])]:
            if rng.random() < 0.5:
                named[name] = rng.choice(values)
        if k % 3 == 0:
            order = ["What", "After", "LookIn", "LookAt", "SearchOrder", "SearchDirection", "MatchCase"]
            last = max(order.index(n) for n in named)
            args = ", ".join(named.get(n, "") for n in order[:last + 1])
        else:
            args = ", ".join(f"{n}:={v}" for n, v in named.items())
        out.append(f'Set c = {rng_text}.Find({args})\nIf c Is Nothing Then x = "Nothing" Else x = c.Address')
    return out


# Where LibreOffice's VBA mode differs from VBA: statements -> reason.
ORDER = ("SearchOrder left out: VBA searches by rows (its first setting, kept until a call gives another); "
         "LibreOffice's VBA mode keeps no setting and then searches by columns")
NEXT = "LibreOffice's VBA mode has no Range.FindNext or FindPrevious (error 423); VBA repeats the last Find"
NOT_OBJECT = ("Is Nothing of a value that is no object: VBA raises 424 (Object required); LibreOffice's VBA mode "
              "raises 425")
KNOWN = {
    'x = Cells.Find("pen").Address': ORDER,
    'x = Cells.Find("pen", After:=Range("A2")).Address': ORDER,
    'x = Cells.Find("pen", After:=Range("A5"), SearchDirection:=xlPrevious).Address': ORDER,
    'x = Cells.Find("pen", MatchByte:=True, SearchFormat:=False).Address': ORDER,
    'Set c = Cells.Find("pen", LookAt:=xlWhole)\nx = Cells.Find("pen") Is Nothing':
        "VBA keeps LookIn, LookAt and SearchOrder from the last Find, as its documentation says; LibreOffice's VBA "
        "mode starts every Find from xlPart",
    'x = Range("A2:A9").Find("pen").Address':
        "After left out: VBA starts after the range's first cell and reaches that cell last (A5); LibreOffice's VBA "
        "mode searches the first cell first (A2)",
    'x = Range("A1").Find("pens", MatchCase:=True).Address':
        "Find on one cell: VBA searches the whole sheet, as the application's Find from one selected cell does; "
        "LibreOffice's VBA mode searches that cell alone",
    's = ""\nSet c = Cells.Find("pen")\nfirst = c.Address\nDo\ns = s & c.Address & ";"\nSet c = Cells.FindNext(c)\n'
    'Loop While c.Address <> first\nx = s': NEXT,
    'Set c = Cells.Find("pen")\nSet c = Cells.FindPrevious(c)\nx = c.Address': NEXT,
    'Set c = Columns(1).Find("pen", LookAt:=xlPart)\nx = Columns(1).FindNext(After:=c).Address': NEXT,
    'Set c = Cells.Find("ink")\nx = Cells.FindNext().Address': NEXT,
    'Range("C1").NumberFormat = "@"\nRange("C1").Formula = "=1+1"\nx = Range("C1").Value':
        "a cell formatted as text keeps a formula written to it as its text in VBA; LibreOffice's VBA mode enters "
        "the formula",
    'Set r = Cells(Rows.Count, 1).End(xlUp)\nx = r.Address':
        "LibreOffice's VBA mode stops with an error on Range.End; VBA moves to the edge of the block of cells",
    'Set r = Cells\nx = r.CountLarge': "LibreOffice's VBA mode has no Range.CountLarge (error 423)",
    'x = Format((14 + 7 / 60 + 9 / 3600) / 24, "hh:nn:ss")':
        "VBA's Format reads n as the minute; LibreOffice's VBA mode shows a day's name for it",
    'ReDim a(2)\nErase a\nx = UBound(a)':
        "VBA's Erase releases a dynamic array, so UBound is error 9; LibreOffice's VBA mode keeps its bounds",
    'o = 5\nx = o Is Nothing': NOT_OBJECT,
    'x = e Is Nothing': NOT_OBJECT,
}

FIND_RESET = ("Sub FindReset()\n Worksheets(\"Other\").Range(\"A1:Z30\").Clear\n"
              " Worksheets(\"Other\").Range(\"B4\").Value = \"Ink\"\n Worksheets(\"Sheet1\").Activate\n"
              " Range(\"A1:Z30\").Clear\n"
              + "".join(f' Range("{a}").Value = {v!r}\n'.replace("'", '"') for a, v in FIXTURE.items())
              + ' Range("A7").Formula = "=A6*3"\n Range("B3").Value = 0.25\n Range("B3").NumberFormat = "0%"\n'
              # Find keeps LookIn, LookAt and SearchOrder from call to call: back to their first values.
              ' Set c = Cells.Find("*", LookIn:=xlFormulas, LookAt:=xlPart, SearchOrder:=xlByRows)\nEnd Sub\n')
FORMS_RESET = ("Sub FormsReset()\n Worksheets(\"Other\").Range(\"A1:Z30\").Clear\n Worksheets(\"Sheet1\").Activate\n"
               " Range(\"A1:Z30\").Clear\n For i = 1 To 5: Cells(i, 1).Value = i: Cells(i, 2).Value = i * 10: Next\n"
               "End Sub\n")


def case_function(k, statements):
    return (f"Function Case{k}()\n    On Error GoTo Failed\n{statements}\n    Case{k} = CStr(x)\n    Exit Function\n"
            f"Failed:\n    Case{k} = \"err \" & Err.Number\nEnd Function\n")


def module(rows):
    main = ["Sub Main()", f"    Dim out(1 To {len(rows)})"]
    for k, (reset, _) in enumerate(rows, 1):
        main += [f"    {reset}", f"    out({k}) = Case{k}()"]
    main += ["    FormsReset", "    Range(\"A1:Z30\").Clear", f"    For k = 1 To {len(rows)}",
             "        Cells(k, 1).Value = \"'\" & out(k)", "    Next", "End Sub"]
    return ("\n".join(main) + "\n" + FIND_RESET + FORMS_RESET
            + "".join(case_function(k, s) for k, (_, s) in enumerate(rows, 1)))


def test_find_forms_and_builtins_agree_with_libreoffice_vba_mode(tmp_path):
    rows = [("FindReset", r[0]) for r in FOUND] + [("FindReset", s) for s in generated(random.Random(SEED))]
    rows += [("FormsReset", r[0]) for r in NUMBER_FORMATS + WHOLE_LINES + OBJECTS + BUILTINS if r[0] not in SKIP]
    source = module(rows)
    theirs, error = vba_mode_cells(source, tmp_path, sheets=["Other"])
    assert error is None, error
    vm = verdamo.Vm()
    vm.run('Sub AddOther()\nWorksheets.Add After:=Worksheets(1)\nActiveSheet.Name = "Other"\nEnd Sub\n', "AddOther")
    vm.run(source, "Main")
    differences = first_column_differences(vm.cells(), theirs, [statements for _, statements in rows], 1)
    assert_known_differences(differences, KNOWN)


def test_builtin_rows_give_vba_answers():
    source = module([("FormsReset", s) for s, _ in BUILTINS])
    vm = verdamo.Vm()
    vm.run('Sub AddOther()\nWorksheets.Add After:=Worksheets(1)\nActiveSheet.Name = "Other"\nEnd Sub\n', "AddOther")
    vm.run(source, "Main")
    assert [vm.get_cell(k, 1) for k in range(1, len(BUILTINS) + 1)] == [want for _, want in BUILTINS]
