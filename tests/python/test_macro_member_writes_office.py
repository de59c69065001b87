"""The member writes of test_macro_member_writes.py, run here and by
LibreOffice's VBA mode on the same starting sheet (1, 2, 3 in A1:A3 and 10,
20, 30 in B1:B3), compared cell by cell over A1:D6. One module holds every
case as a Sub of its own; Main resets the sheet before each and keeps what
each left as a text, written out at the end. LibreOffice's VBA mode is a
partial oracle: where it does not give VBA's answer the case is listed in
KNOWN, one row and one reason each, so a new difference fails."""
import verdamo
from office import assert_known_differences, first_column_differences, vba_mode_cells
from test_macro_member_writes import WRITES
from test_macro_statements_ranges_office import CLIPBOARD, ONE_CELL

# Rows whose effect reaches beyond A1:D6 or the first sheet, and rows that
# declare a procedure of their own, which a case's one Sub cannot hold.
SKIP = {'Range("A2").EntireRow.Value = 9'} | {w[0] for w in WRITES if "End Sub" in w[0]}

# Where LibreOffice's VBA mode differs from VBA: statements -> reason.
END = "LibreOffice's VBA mode stops with an error on Range.End; VBA moves to the edge of the block of cells"
NAME = "LibreOffice's VBA mode stops with an error on assigning Range.Name; VBA defines a workbook name"
FILL = ("LibreOffice's VBA mode writes the same formula text into every cell of the block; VBA moves its "
        "relative references with each cell, as a fill does")
R1C1 = ("LibreOffice's VBA mode reads a formula text written through .Formula or .Value as A1 only, an R1C1 "
        "reference being an unknown name; VBA reads a text that is no A1 formula as R1C1 from its cell")
FORMULA2 = ("LibreOffice's VBA mode has no Range.Formula2 and stops with an error; VBA enters a dynamic-array "
            "formula")
KNOWN = {
    'Range("A1").Value2 = 9': "LibreOffice's VBA mode has no Range.Value2 and stops with an error; VBA writes the value",
    'Range("A1").Offset(1, 0).Value2 = 9': "as above: no Range.Value2 in LibreOffice's VBA mode",
    'Range("A1").End(xlDown).Value = 9': END,
    'Range("A3").End(xlUp).Value = 9': END,
    'Range("A6").End(xlUp).Value = 9': END,
    'Range("A1").End(xlToRight).Value = 9': END,
    'Range("B2").End(xlToLeft).Offset(0, 3).Value = 9': END,
    'Range("A2").Name = "Foo"\nRange("C1").Formula = "=Foo*2"': NAME,
    'Range("A1:A3").Name = "Col"\nRange("C1").Formula = "=SUM(Col)"': NAME,
    'Set r = Range("B3")\nr.Name = "Last"\nRange("C1").Value = Range("Last").Value': NAME,
    'Range("A1:A3").Name = "Col"': NAME,
    'Range("A1").Offset(1, 0).Copy\nRange("D1").PasteSpecial': "LibreOffice's VBA mode run headless pastes nothing "
    "from its clipboard (Copy without Destination, then PasteSpecial or Paste); VBA pastes the copied values",
    'Range("C1:C3").Formula = "=B1*2"': FILL,
    'Range("C1:D1").Value = "=A1+B$1"': FILL,
    'Range("C1").Resize(3).Formula = "=A1*B1"': FILL,
    'Set r = Range("C2:C3")\nr.Formula = "=A2-1"': FILL,
    'Worksheets("Sheet1").Range("C1:C2").Formula = "=$B$1+A1"': FILL,
    'With Range("C1:C2")\n.Formula = "=B1+1"\nEnd With': FILL,
    'Range("C1").Formula = "=A1+B1"\nRange("C1").Copy Range("C2:C3")': ONE_CELL,
    'Range("C1").Formula = "=A1*2"\nRange("C1").Copy\nRange("D1").PasteSpecial xlPasteValues': CLIPBOARD,
    'Range("A1:A2").Copy\nActiveSheet.Paste Destination:=Range("D1")': CLIPBOARD,
    'Range("A1:B3").AutoFilter 1, "2"\nActiveSheet.ShowAllData': "LibreOffice's VBA mode has no Worksheet.ShowAllData "
    "and stops with an error; VBA shows every row again",
    'Cells(Rows.Count, "A").End(xlUp).Offset(1, 0).Value = 4': END,
    'Range("C1").Formula = "=RC[-2]*2"': R1C1,
    'Range("C1:C3").Value = "=R1C1+RC[-1]"': R1C1,
    'Range("C1").Formula2 = "=SUM(A1:A3*2)"': FORMULA2,
    'Range("C1").Formula2 = "=B1:B3/10"': FORMULA2,
}

HELPERS = """
Function Snap()
    s = ""
    For r = 1 To 6
        For c = 1 To 4
            v = Cells(r, c).Value
            If VarType(v) = 10 Then
                s = s & "#E"
            ElseIf IsEmpty(v) Then
                s = s & "."
            ElseIf CStr(v) = "#N/A" Then
                s = s & "#E"
            Else
                s = s & CStr(v)
            End If
            s = s & "|"
        Next
    Next
    Snap = s
End Function

Sub Reset()
    Range("A1:Z20").Clear
    For i = 1 To 3
        Cells(i, 1).Value = i
        Cells(i, 2).Value = i * 10
    Next
End Sub
"""


def module(cases):
    subs, main = [], ["Sub Main()", f"    Dim out(1 To {len(cases)})"]
    for k, (statements, _) in enumerate(cases, 1):
        subs.append(f"Sub Case{k}()\n    On Error GoTo Failed\n{statements}\n    Exit Sub\nFailed:\n"
                    f"    Cells(6, 4).Value = \"error\"\nEnd Sub\n")
        main += ["    Reset", f"    Case{k}", f"    out({k}) = Snap()"]
    main += ["    Range(\"A1:Z20\").Clear", f"    For k = 1 To {len(cases)}",
             "        Cells(k, 1).Value = \"'\" & out(k)", "    Next", "End Sub"]
    return "\n".join(main) + "\n" + HELPERS + "\n".join(subs)


def test_member_writes_agree_with_libreoffice_vba_mode(tmp_path):
    cases = [c for c in WRITES if c[0] not in SKIP]
    source = module(cases)
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    vm = verdamo.Vm()
    vm.run(source, "Main")
    differences = first_column_differences(vm.cells(), theirs, [statements for statements, _ in cases], 1)
    assert_known_differences(differences, KNOWN)


def test_sheets_add_goes_before_the_active_sheet_as_in_libreoffice(tmp_path):
    # LibreOffice's VBA mode reads stale names through Worksheets(n) once a
    # sheet is inserted, so only the new active sheet, first in the tabs, is
    # compared: the writes that follow the Add land on it.
    source = ('Sub Main()\nSheets.Add\nRange("A1").Value = 7\nRange("A2").Value = ActiveSheet.Name\n'
              'Range("A3").Value = Worksheets.Count\nEnd Sub\n')
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    vm = verdamo.Vm()
    vm.run(source, "Main")
    first = vm.snapshot()["sheets"][vm.snapshot()["sheet_order"][0]]
    assert first == {k: v for k, (_, v) in theirs.items()} == {(1, 1): 7, (2, 1): "Sheet2", (3, 1): 2}
