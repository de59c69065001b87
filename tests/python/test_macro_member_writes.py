"""Writes, calls and reads through members of a range, a sheet or the workbook
happen as VBA does them, or fail naming the member: run one statement (or a
few neighbours) on a sheet holding 1, 2, 3 in A1:A3 and 10, 20, 30 in B1:B3
and compare the cells left, the variables read, or the error. A run that
succeeds and changes nothing must be a formatting member, accepted without
effect."""
import pytest

import verdamo

NA = verdamo.ExcelError("#N/A") if hasattr(verdamo, "ExcelError") else None
SETUP = "Sub S()\nFor i = 1 To 3: Cells(i, 1).Value = i: Cells(i, 2).Value = i * 10: Next\nEnd Sub\n"
START = {(1, 1): 1, (2, 1): 2, (3, 1): 3, (1, 2): 10, (2, 2): 20, (3, 2): 30}


def run(statements):
    vm = verdamo.Vm()
    vm.run(SETUP, "S")
    vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")
    return vm


# What a statement may change besides the values of cells: formulas, hidden
# rows and columns, names, the sheets, their states and the active one, and
# the sheets' autofilters.
EFFECTS = ("formulas", "hidden_rows", "hidden_columns", "defined_names", "sheet_order", "sheet_states", "active_sheet")


def effects(vm):
    snap = vm.snapshot(include_formulas=True)
    out = {k: snap[k] for k in EFFECTS}
    out["autofilters"] = {sheet: vm.autofilter(sheet=sheet) for sheet in snap["sheet_order"]}
    return out


def start_effects():
    vm = verdamo.Vm()
    vm.run(SETUP, "S")
    return effects(vm)


def changes(vm):
    after = vm.cells()
    out = {k: v for k, v in after.items() if START.get(k) != v}
    out.update({k: None for k in START if k not in after})
    return out


def block(first_row, first_col, rows, cols, value):
    return {(r, c): value for r in range(first_row, first_row + rows) for c in range(first_col, first_col + cols)}


# (statements, the cells that change: None for a cleared cell)
WRITES = [
    # Value2 is Value; FormulaR1C1 is a formula relative to each cell written.
    ('Range("A1").Value2 = 9', {(1, 1): 9}),
    ('Range("A1").Offset(1, 0).Value2 = 9', {(2, 1): 9}),
    ('Range("A1").FormulaR1C1 = "=R2C1*2"', {(1, 1): 4}),
    ('Range("A1").FormulaR1C1 = "=R[1]C[1]+1"', {(1, 1): 21}),
    ('Range("C1:C3").FormulaR1C1 = "=RC[-2]*10+R1C2"', {(1, 3): 20, (2, 3): 30, (3, 3): 40}),
    ('Range("C1").FormulaR1C1 = "=SUM(R1C1:R3C1)&""R1C1"""', {(1, 3): "6R1C1"}),
    # .Formula and .Value read a text that is no A1 formula as R1C1, as
    # recorded macros write it; .Formula2 spills where .Formula intersects.
    ('Range("C1").Formula = "=RC[-2]*2"', {(1, 3): 2}),
    ('Range("C1:C3").Value = "=R1C1+RC[-1]"', {(1, 3): 11, (2, 3): 21, (3, 3): 31}),
    ('Range("C1").Formula2 = "=SUM(A1:A3*2)"', {(1, 3): 12}),
    ('Range("C1").Formula2 = "=B1:B3/10"', {(1, 3): 1, (2, 3): 2, (3, 3): 3}),
    ('Range("C2").Formula = "=B1:B3/10"', {(2, 3): 2}),
    # Resize, alone and chained; a scalar fills every cell, a 1-D array each row.
    ('Range("A1").Resize(2, 2).Value = 9', block(1, 1, 2, 2, 9)),
    ('Range("A1").Resize(1, 2).Value = Array(7, 8)', {(1, 1): 7, (1, 2): 8}),
    ('Range("A1").Resize(2, 3).Value = Array(7, 8)',
     {(1, 1): 7, (1, 2): 8, (1, 3): NA, (2, 1): 7, (2, 2): 8, (2, 3): NA}),
    ('Range("A1").Resize(2).Value = 0', {(1, 1): 0, (2, 1): 0}),
    ('Cells(1, 1).Resize(2, 2).Value = 9', block(1, 1, 2, 2, 9)),
    ('ActiveSheet.Range("A1").Resize(2, 2).Value = 9', block(1, 1, 2, 2, 9)),
    ('Worksheets("Sheet1").Cells(2, 1).Resize(1, 2).Value = 9', {(2, 1): 9, (2, 2): 9}),
    ('With Worksheets("Sheet1")\n.Cells(1, 1).Resize(2, 1).Value = 9\nEnd With', {(1, 1): 9, (2, 1): 9}),
    ('With Range("A1")\n.Resize(2, 2).Value = 9\nEnd With', block(1, 1, 2, 2, 9)),
    ('Set r = Range("A1")\nr.Resize(2, 2).Value = 9', block(1, 1, 2, 2, 9)),
    # A 2-D array maps by position, #N/A beyond its size.
    ('arr = Range("A1:B2").Value\nRange("A1").Offset(1, 0).Resize(3, 2).Value = arr',
     {(2, 1): 1, (2, 2): 10, (3, 1): 2, (3, 2): 20, (4, 1): NA, (4, 2): NA}),
    # Cells and Item relative to the range; Rows, Columns, Range inside it.
    ('Range("A1").Cells(2, 2).Value = 9', {(2, 2): 9}),
    ('Range("A1:B2").Cells(2, 2).Value = 9', {(2, 2): 9}),
    ('Range("B2").Cells(2, 2).Value = 9', {(3, 3): 9}),
    ('Range("A1:B3").Item(2, 2).Value = 9', {(2, 2): 9}),
    ('Range("A1:B3").Item(4).Value = 9', {(2, 2): 9}),
    ('Range("A1:B3").Rows(2).Value = 9', {(2, 1): 9, (2, 2): 9}),
    ('Range("A1:B3").Columns(2).Value = 9', {(1, 2): 9, (2, 2): 9, (3, 2): 9}),
    ('Range("A1").Range("B2").Value = 9', {(2, 2): 9}),
    ('Range("B2").Range("A1:B1").Value = 9', {(2, 2): 9, (2, 3): 9}),
    ('With Range("A1")\n.Offset(1, 1).Value = 9\nEnd With', {(2, 2): 9}),
    ('With Range("B1")\n.Rows(3).Value = 9\nEnd With', {(3, 2): 9}),
    # End, CurrentRegion and UsedRange find their rectangle from the cells.
    ('Range("A1").End(xlDown).Value = 9', {(3, 1): 9}),
    ('Range("A3").End(xlUp).Value = 9', {(1, 1): 9}),
    ('Range("A6").End(xlUp).Value = 9', {(3, 1): 9}),
    ('Range("A1").End(xlToRight).Value = 9', {(1, 2): 9}),
    ('Range("B2").End(xlToLeft).Offset(0, 3).Value = 9', {(2, 4): 9}),
    ('Range("A1").CurrentRegion.Value = 9', block(1, 1, 3, 2, 9)),
    ('Range("B2").CurrentRegion.Offset(3, 0).Resize(1).Value = 9', {(4, 1): 9, (4, 2): 9}),
    ('Worksheets("Sheet1").UsedRange.Value = 9', block(1, 1, 3, 2, 9)),
    ('ActiveSheet.UsedRange.Columns(1).Value = 9', block(1, 1, 3, 1, 9)),
    # Clearing through a member path clears what it names.
    ('Range("A1").EntireRow.ClearContents', {(1, 1): None, (1, 2): None}),
    ('Range("B3").EntireColumn.Clear', {(1, 2): None, (2, 2): None, (3, 2): None}),
    ('Range("A1").Resize(2, 2).ClearContents', {(1, 1): None, (1, 2): None, (2, 1): None, (2, 2): None}),
    ('Set r = Range("A2")\nr.EntireRow.ClearContents', {(2, 1): None, (2, 2): None}),
    ('With ActiveSheet\n.Range("A1").ClearContents\nEnd With', {(1, 1): None}),
    ('With Range("A1:B3")\n.Cells(2, 2).ClearContents\nEnd With', {(2, 2): None}),
    ('Set ws = ActiveSheet\nws.UsedRange.Rows(3).ClearContents', {(3, 1): None, (3, 2): None}),
    ('Rows(2).Delete', {(2, 1): 3, (2, 2): 30, (3, 1): None, (3, 2): None}),
    ('Range("B2").EntireRow.Delete', {(2, 1): 3, (2, 2): 30, (3, 1): None, (3, 2): None}),
    ('Set r = Range("A1")\nr.Resize(2).EntireRow.Delete', {(1, 1): 3, (1, 2): 30, (2, 1): None, (2, 2): None,
                                                          (3, 1): None, (3, 2): None}),
    # A formula written to a block moves its relative references with each
    # cell, as a fill does; .Value with a formula text is the same write.
    ('Range("C1:C3").Formula = "=B1*2"', {(1, 3): 20, (2, 3): 40, (3, 3): 60}),
    ('Range("C1:D1").Value = "=A1+B$1"', {(1, 3): 11, (1, 4): 21}),
    ('Range("C1").Resize(3).Formula = "=A1*B1"', {(1, 3): 10, (2, 3): 40, (3, 3): 90}),
    ('Set r = Range("C2:C3")\nr.Formula = "=A2-1"', {(2, 3): 1, (3, 3): 2}),
    ('Worksheets("Sheet1").Range("C1:C2").Formula = "=$B$1+A1"', {(1, 3): 11, (2, 3): 12}),
    ('With Range("C1:C2")\n.Formula = "=B1+1"\nEnd With', {(1, 3): 11, (2, 3): 21}),
    ('Range("C1:D1").FormulaR1C1 = "=RC[-2]*2"', {(1, 3): 2, (1, 4): 20}),
    # An array gives each cell its own element: a formula as written (R1C1
    # read from its cell), anything else typed in.
    ('Dim f(1 To 2, 1 To 1)\nf(1, 1) = "=A1+1"\nf(2, 1) = "=A1+2"\nRange("C1:C2").Formula = f',
     {(1, 3): 2, (2, 3): 3}),
    ('Range("C1:D1").Value = Array("=A1*3", "7")', {(1, 3): 3, (1, 4): 7}),
    ('Range("C1:D1").FormulaR1C1 = Array("=RC[-2]", "=R1C1")', {(1, 3): 1, (1, 4): 1}),
    # A text that is no formula is typed in, through .Formula as through .Value.
    ('Range("C1").Formula = "abc"', {(1, 3): "abc"}),
    ('Range("C1").Formula = "5"', {(1, 3): 5}),
    # Range(cell1, cell2) is the block spanning both; an address may be any
    # text; a Range with arguments assigned is its Value.
    ('Range(Cells(1, 3), Cells(2, 4)).Value = 9', block(1, 3, 2, 2, 9)),
    ('Range("D2", "C1").Value = 9', block(1, 3, 2, 2, 9)),
    ('Range(Range("A1"), Range("B2")).ClearContents', block(1, 1, 2, 2, None)),
    ('Range("B2").Range("A1", "B1").Value = 9', {(2, 2): 9, (2, 3): 9}),
    ('With ActiveSheet\n.Range(.Cells(1, 3), .Cells(2, 3)).Value = 9\nEnd With', {(1, 3): 9, (2, 3): 9}),
    ('Set r = Range(Cells(1, 3), "C2")\nr.Value = 9', {(1, 3): 9, (2, 3): 9}),
    ('Set r = Range("A1").Resize(1, 2)\nr.Offset(2, 2).Value = 9', {(3, 3): 9, (3, 4): 9}),
    ('Range(Cells(3, 3), Cells(3, 4)) = 9', {(3, 3): 9, (3, 4): 9}),
    ('Worksheets("Sheet1").Range(Cells(1, 3), Cells(1, 4)).Value = 9', {(1, 3): 9, (1, 4): 9}),
    ('a = "C1:C2"\nRange(a).Value = 9', {(1, 3): 9, (2, 3): 9}),
    # Copy through a chain copies the range as a plain Copy does.
    ('Range("A1").Resize(2, 2).Copy Destination:=Range("D1")', {(1, 4): 1, (1, 5): 10, (2, 4): 2, (2, 5): 20}),
    ('Set r = Range("A1:A3")\nr.Copy Destination:=Cells(1, 4)', {(1, 4): 1, (2, 4): 2, (3, 4): 3}),
    ('Range("A1:B1").Copy Range("C3")', {(3, 3): 1, (3, 4): 10}),
    ('Range("A1").Offset(1, 0).Copy\nRange("D1").PasteSpecial', {(1, 4): 2}),
    # The text a cell shows and its formula are read back.
    ('Range("C1").Formula = "=A1+B1"\nRange("D1").Value = "\'" & Range("C1").Formula', {(1, 3): 11, (1, 4): "=A1+B1"}),
    ('Range("C1").Value = "\'" & Range("B3").Text & "/" & Range("B3").Formula', {(1, 3): "30/30"}),
    # An empty text empties the cell, through every write form: IsEmpty is
    # True and COUNTA skips it.
    ('Range("A1").Value = ""', {(1, 1): None}),
    ('Cells(2, 1).Value = ""', {(2, 1): None}),
    ('Cells(2, 2) = ""', {(2, 2): None}),
    ('Range("A1:B2").Value = ""', block(1, 1, 2, 2, None)),
    ('Worksheets("Sheet1").Range("A3").Value = ""', {(3, 1): None}),
    ('Sheets("Sheet1").Cells(1, 2).Value = ""', {(1, 2): None}),
    ('Range("A1").Offset(1, 0).Value = ""', {(2, 1): None}),
    ('Range("A1").Resize(1, 2).Value = Array("", 7)', {(1, 1): None, (1, 2): 7}),
    ('With Range("A1:B1")\n.Value = ""\nEnd With', {(1, 1): None, (1, 2): None}),
    ('Set r = Range("B3")\nr.Value = ""', {(3, 2): None}),
    ('Range("A1").Value = ""\nRange("C1").Value = IsEmpty(Range("A1").Value)\nRange("C2").Formula = "=COUNTA(A1:B3)"',
     {(1, 1): None, (1, 3): True, (2, 3): 5}),
    # A name defined by a macro is a workbook name that formulas read.
    ('Range("A2").Name = "Foo"\nRange("C1").Formula = "=Foo*2"', {(1, 3): 4}),
    # Effects that leave every value as it was: a name, a formula giving the
    # value the cell held, a hidden row.
    ('Range("A1:A3").Name = "Col"', {}),
    ('Range("A2").Formula = "=1+1"', {}),
    ('Range("A1:A3").AutoFilter Field:=1, Criteria1:="2"', {}),
    ('Range("A1:A3").Name = "Col"\nRange("C1").Formula = "=SUM(Col)"', {(1, 3): 6}),
    ('Set r = Range("B3")\nr.Name = "Last"\nRange("C1").Value = Range("Last").Value', {(1, 3): 30}),
    # Range methods, whichever way the range is named: an object argument,
    # Union and Intersect, a sheet, column letters, spans of rows.
    ('Range("A1:B3").Sort Range("A1"), xlDescending', {(1, 1): 3, (1, 2): 30, (3, 1): 1, (3, 2): 10}),
    ('Fill Range("A1:B3")\nEnd Sub\nSub Fill(r As Range)\nr.Sort Key1:=r.Cells(1, 2), Order1:=xlDescending',
     {(1, 1): 3, (1, 2): 30, (3, 1): 1, (3, 2): 10}),
    ('Range("C1").Formula = "=A1+B1"\nRange("C1").Copy Range("C2:C3")', {(1, 3): 11, (2, 3): 22, (3, 3): 33}),
    ('Range("C1").Formula = "=A1*2"\nRange("C1").Copy\nRange("D1").PasteSpecial xlPasteValues', {(1, 3): 2, (1, 4): 2}),
    ('Range("A1:A2").Copy\nActiveSheet.Paste Destination:=Range("D1")', {(1, 4): 1, (2, 4): 2}),
    ('ActiveSheet.Range("A1:A3").AutoFilter Field:=1, Criteria1:=">2"', {}),
    ('Range("A1:B3").AutoFilter 1, "2"\nActiveSheet.ShowAllData', {}),
    ('Range("A1:B2").Offset(1, 2).Value = Range("A1:B2").Value', {(2, 3): 1, (2, 4): 10, (3, 3): 2, (3, 4): 20}),
    ('Cells(Rows.Count, "A").End(xlUp).Offset(1, 0).Value = 4', {(4, 1): 4}),
    ('Rows("1:2").Delete', {(1, 1): 3, (1, 2): 30, (2, 1): None, (2, 2): None, (3, 1): None, (3, 2): None}),
    ('Union(Range("A1"), Range("B3")).ClearContents', {(1, 1): None, (3, 2): None}),
    ('Intersect(Range("A1:B3"), Range("B2:C9")).Value = 0', {(2, 2): 0, (3, 2): 0}),
    ('Range("C1").Value = "ab"\nRange("C1").Characters(2, 1).Text = "X"', {(1, 3): "aX"}),
]

# Formatting members: accepted without effect, and only these.
FORMATTING = [
    'Range("A1").Font.Bold = True',
    'Range("A1").Resize(2, 2).Interior.Color = 5',
    'Range("A1:B2").Borders.LineStyle = 1',
    'Range("A1").HorizontalAlignment = -4108',
    'Range("A1").WrapText = True',
    'Range("A1").Style = "Normal"',
    'Range("A1").Offset(1, 0).NumberFormat = "0.00"',
    'Columns(1).ColumnWidth = 20',
    'Rows(1).RowHeight = 20',
    'Range("A1").EntireColumn.AutoFit',
    'Application.ScreenUpdating = False',
    'Application.CutCopyMode = False',
    'With Range("A1")\n.Font.Bold = True\n.Resize(2).Interior.Color = 5\nEnd With',
    'Set r = Range("A1")\nr.Resize(2, 2).Font.Italic = True',
    'Range("A1").Resize(2, 2).Select',
    'Range("A1").Copy\nRange("D1").PasteSpecial xlPasteFormats',
]

# (statements, the error)
ERRORS = [
    ('Range("A1").Text = "x"', "Unable to set the Text property of the Range class"),
    ('Range("A1").Resize(2).Text = "x"', "Unable to set the Text property of the Range class"),
    ('Range("A1").MergeArea.Value = 9', "Range property/method 'mergearea' is not implemented"),
    ('Range("A1").Resize(2, 2).Merge', "Range property/method 'merge' is not implemented"),
    ('Range("A1").Offset(1, 0).FillDown', "Range property/method 'filldown' is not implemented"),
    ('With Range("A1")\n.Resize(2).Locked = True\nEnd With', "Range property/method 'locked' is not implemented"),
    ('Set r = Range("A1")\nr.Next.Value = 9', "Range property/method 'next' is not implemented"),
    ('Range("A1").Offset(-1, 0).Resize(2).Value = 9', "Range.Offset: the result lies outside the worksheet (Error 1004)"),
    ('Range("A1").Resize(0, 1).Value = 9', "Range.Resize: the size must be at least 1, got 0 by 1 (Error 1004)"),
    ('Range("A1").Name = "B2"', "Range.Name: 'B2' is not a valid name (Error 1004)"),
    ('Worksheets("Sheet1").UsedRange.Frob = 1', "Range property/method 'frob' is not implemented"),
    ('Worksheets("Sheet1").Frob.Value = 1', "Worksheet property/method 'frob' is not implemented"),
    ('Sheets.Add\nWorksheets("Sheet1").Activate\nWorksheets("Sheet2").Range(Cells(1, 1), Cells(2, 2)).Value = 1',
     "Range: the cells given lie on another sheet than the range (Error 1004)"),
    ('Range("A1", "B2", "C3").Value = 1', "Range: expects one or two arguments, got 3"),
    ('Range(Cells(1, 1), 5).Value = 1', "Range: a range or an address is expected, got 5"),
    ('Range("A1").Resize(1).Copy Destination:=Range("C1,E1")', "Range.Copy: the destination must be one area (Error 1004)"),
    ('x = Range("A1").FormulaR1C1', "Range property/method 'formular1c1' is not implemented"),
    ('Range("C1").Formula = "=A1+[x]"',
     "'=A1+[x]' is not a formula: a reference without a table's name stands outside any table (Error 1004)"),
]

# (statements, variable, value read)
READS = [
    ('x = Range("A1").Resize(2, 2).Value', "x", [[1, 10], [2, 20]]),
    ('x = Range("A1").Resize(2, 2)', "x", [[1, 10], [2, 20]]),
    ('x = Range("A1").Value2', "x", 1),
    ('x = Range("A1").Offset(2, 1).Value', "x", 30),
    ('x = Cells(1, 1).Resize(1, 2).Value', "x", [[1, 10]]),
    ('x = Range("A1:B3").Rows(2).Value', "x", [[2, 20]]),
    ('x = Range("A1").End(xlDown).Row', "x", 3),
    ('x = Range("A1").CurrentRegion.Address', "x", "$A$1:$B$3"),
    ('x = Range("A1:B3").Rows.Count', "x", 3),
    ('x = ActiveSheet.UsedRange.Columns.Count', "x", 2),
    ('x = Worksheets("Sheet1").Range("B1").Offset(1, 0).Value', "x", 20),
    ('Set r = Range("B1")\nx = r.Offset(1, 0).Value', "x", 20),
    ('Set r = Range("A1:B3")\nx = r.EntireRow.Address', "x", "$1:$3"),
    ('With Range("A1")\nx = .Offset(1, 1).Value\nEnd With', "x", 20),
    ('With Range("A1:B3")\nx = .Rows.Count\nEnd With', "x", 3),
    # Text: what the cells show, Null when they differ; Formula: the formula,
    # or the constant as typed.
    ('x = Range("B2").Text', "x", "20"),
    ('x = Range("A1:A3").Text', "x", None),
    ('Range("C1:D1").Value = 5\nx = Range("C1:D1").Text', "x", "5"),
    ('x = Range("C1").Text & Range("C1").Formula', "x", ""),
    ('Range("C1").Value = True\nx = Range("C1").Formula & Range("C1").Text', "x", "TRUETRUE"),
    ('Range("C1").Formula = "=SUM(A1:A3)"\nx = Range("C1").Formula', "x", "=SUM(A1:A3)"),
    # An entered formula reads back in the application's case.
    ('Range("C1").Formula = "=sum(a1:a3)"\nx = Range("C1").Formula', "x", "=SUM(A1:A3)"),
    ('Range("C1").Formula2 = "=b1:b3*2"\nx = Range("C1").Formula2', "x", "=B1:B3*2"),
    ('x = Range("A1:B1").Formula', "x", [["1", "10"]]),
    ('With Range("B1")\nx = .Text & .Formula\nEnd With', "x", "1010"),
    # Range(cell1, cell2) and ranges given by expressions, read and held.
    ('x = Range(Cells(1, 2), Cells(2, 2))', "x", [[10], [20]]),
    ('x = Range(Cells(1, 1), Cells(2, 2)).Address', "x", "$A$1:$B$2"),
    ('a = "A1:B1"\nSet ws = ActiveSheet\nSet r = ws.Range(a)\nx = r.Address', "x", "$A$1:$B$1"),
    ('Set ws = ActiveSheet\nSet r = ws.Range(ws.Cells(2, 1), ws.Cells(3, 2))\nx = r.Value', "x", [[2, 20], [3, 30]]),
    ('With Range(Cells(2, 2), Cells(3, 2))\nx = .Address\nEnd With', "x", "$B$2:$B$3"),
    ('Set r = Range("A1").Resize(2)\nx = r.Address', "x", "$A$1:$A$2"),
]


# (statements, the formula texts the cells keep)
FORMULAS = [
    ('Range("C1:D2").Formula = "=SUM($A$1:A1)+B$1"',
     {(1, 3): "=SUM($A$1:A1)+B$1", (1, 4): "=SUM($A$1:B1)+C$1",
      (2, 3): "=SUM($A$1:A2)+B$1", (2, 4): "=SUM($A$1:B2)+C$1"}),
    ('Range("C1:C2").FormulaR1C1 = "=R[1]C1"', {(1, 3): "=$A2", (2, 3): "=$A3"}),
    ('Range("C1:C2").Formula = "=RC[-2]+R1C2"', {(1, 3): "=A1+$B$1", (2, 3): "=A2+$B$1"}),
    ('Range("C1:D1").Formula = Array("=A1", "=A1")', {(1, 3): "=A1", (1, 4): "=A1"}),
    # Pushed off the sheet, a reference is #REF!, as a fill leaves it.
    ('Range("C1048575:C1048576").Formula = "=B1048576"', {(1048575, 3): "=B1048576", (1048576, 3): "=#REF!"}),
]


@pytest.mark.parametrize("statements, expected", WRITES, ids=[w[0] for w in WRITES])
def test_writes_happen_as_vba_does_them(statements, expected):
    vm = run(statements)
    got = changes(vm)
    assert got == expected
    # No statement outside the formatting table succeeds without an effect:
    # a value, a formula, a hidden row or column, a name or a sheet changes.
    assert got or effects(vm) != start_effects()


@pytest.mark.parametrize("statements, formulas", FORMULAS, ids=[f[0] for f in FORMULAS])
def test_formulas_written_to_blocks_move_with_each_cell(statements, formulas):
    assert run(statements).snapshot(include_formulas=True)["formulas"]["sheet1"] == formulas


# (value, number format, Range.Text, Range.Formula)
SHOWN = [
    (0.25, "0.0%", "25.0%", "0.25"),
    (1234.5, "#,##0.00", "1,234.50", "1234.5"),
    (45000, "yyyy-mm-dd", "2023-03-15", "3/15/2023"),
    (45000.5, "m/d/yy h:mm", "3/15/23 12:00", "3/15/2023 12:00:00 PM"),
    (1 / 3, None, "0.333333333", "0.333333333333333"),
    (-1, "yyyy", "########", "-1"),
    ("abc", '"<"@">"', "<abc>", "abc"),
]


@pytest.mark.parametrize("value, code, text, formula", SHOWN)
def test_text_shows_the_number_format_and_formula_the_typed_constant(value, code, text, formula):
    vm = verdamo.Vm()
    vm.set_cell(1, 1, value)
    if code:
        vm.set_number_format("A1", code)
    vm.run('Sub M()\nt = Range("A1").Text\nf = Range("A1").Formula\nEnd Sub\n', "M")
    assert (vm.variables()["t"], vm.variables()["f"]) == (text, formula)


@pytest.mark.parametrize("statements", FORMATTING)
def test_formatting_members_are_accepted_without_effect(statements):
    vm = run(statements)
    assert changes(vm) == {}
    assert effects(vm) == start_effects()


@pytest.mark.parametrize("statements, message", ERRORS, ids=[e[0] for e in ERRORS])
def test_members_not_carried_out_fail_naming_the_member(statements, message):
    vm = verdamo.Vm()
    vm.run(SETUP, "S")
    with pytest.raises(RuntimeError) as e:
        vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")
    assert e.value.args == (message,)
    assert changes(vm) == {}


@pytest.mark.parametrize("statements, name, value", READS, ids=[r[0] for r in READS])
def test_reads_follow_the_same_members(statements, name, value):
    assert run(statements).variables()[name] == value


# (filled cells, the cell asked from, its CurrentRegion): the block grows
# until no filled cell touches it, corners included, whatever side grows first.
REGIONS = [
    # A staircase: each step is reached only once the block has grown to it.
    (["A1", "A2", "A3", "B4", "C5"], "A1", "$A$1:$C$5"),
    (["A1", "A2", "A3", "B4", "C5"], "C5", "$A$1:$C$5"),
    # An empty column apart: E1 is not in the block.
    (["A1", "B2", "C3", "E1"], "B2", "$A$1:$C$3"),
    # A long block grown from its middle.
    ([f"B{r}" for r in range(1, 400)] + ["C399", "D1"], "B200", "$B$1:$D$399"),
    (["D4"], "A1", "$A$1"),
]


@pytest.mark.parametrize("filled, start, address", REGIONS)
def test_current_region_is_the_block_no_filled_cell_touches(filled, start, address):
    vm = verdamo.Vm()
    writes = "\n".join(f'Range("{a}").Value = 1' for a in filled)
    vm.run(f'Sub M()\n{writes}\nx = Range("{start}").CurrentRegion.Address\nEnd Sub\n', "M")
    assert vm.variables()["x"] == address


def test_entire_row_writes_every_column():
    vm = run('Range("A2").EntireRow.Value = 9')
    row = {c: v for (r, c), v in vm.cells().items() if r == 2}
    assert len(row) == 16384 and set(row.values()) == {9}


# Sheets.Add on a workbook of one sheet, Base: (statements, the tabs in
# order, the active sheet). New sheets go before the active sheet, or before
# or after the one given, and the last one added becomes active.
TABS = "On Error Resume Next\nt = Worksheets(1).Name\n" + "".join(
    f't = t & "," & Worksheets({i}).Name\n' for i in range(2, 6)) + "a = ActiveSheet.Name\n"
SHEETS_ADD = [
    ('Sheets.Add', "Sheet2,Base", "Sheet2"),
    ('Worksheets.Add After:=Sheets(Sheets.Count)', "Base,Sheet2", "Sheet2"),
    ('Sheets.Add Before:=Worksheets("Base")', "Sheet2,Base", "Sheet2"),
    ('Sheets.Add Count:=2', "Sheet2,Sheet3,Base", "Sheet3"),
    ('Set ws = ActiveSheet\nSheets.Add After:=ws, Count:=2', "Base,Sheet2,Sheet3", "Sheet3"),
    ('Sheets.Add\nSheets.Add After:=Sheets(2), Count:=2', "Sheet2,Base,Sheet3,Sheet4", "Sheet4"),
    ('Sheets.Add(After:=Sheets(Sheets.Count)).Name = "Tail"\nWorksheets.Add.Name = "Next"', "Base,Next,Tail", "Next"),
    ('ThisWorkbook.Worksheets.Add(Before:=ActiveSheet).Name = "Head"', "Head,Base", "Head"),
]


@pytest.mark.parametrize("statements, tabs, active", SHEETS_ADD, ids=[c[0] for c in SHEETS_ADD])
def test_sheets_add_places_and_activates_the_new_sheet(statements, tabs, active):
    vm = verdamo.Vm()
    vm.run('Sub M()\nWorksheets(1).Name = "Base"\n' + statements + "\n" + TABS + "End Sub\n", "M")
    assert (vm.variables()["t"], vm.variables()["a"]) == (tabs, active)


def test_unqualified_writes_after_sheets_add_go_to_the_new_sheet():
    vm = run('Sheets.Add\nRange("A1").Value = 5\nCells(2, 1).Value = 6')
    sheets = vm.snapshot()["sheets"]
    assert vm.snapshot()["sheet_order"] == ["sheet2", "sheet1"]
    assert sheets["sheet2"] == {(1, 1): 5, (2, 1): 6}
    assert sheets["sheet1"] == START


@pytest.mark.parametrize("statements, message", [
    ('Sheets.Add Count:=0', "Sheets.Add: Count must be at least 1, got 0 (Error 1004)"),
    ('Sheets.Add Before:=Sheets(1), After:=Sheets(1)', "Sheets.Add: Before and After cannot both be given (Error 1004)"),
    ('Sheets.Add After:=Sheets("Nope")', "Sheet 'Nope' not found"),
    ('Sheets.Add Type:=3', "Sheets.Add: only worksheets can be added (Type 3)"),
    ('Sheets.Add Count:=5000', "workbook has too many sheets (5001; maximum is 4096)"),
    ('Sheets.Add Where:=1', "Sheets.Add: unknown argument 'where'"),
    # A name already taken fails as a rename does; the sheet stays added.
    ('Sheets.Add.Name = "Sheet1"', "Sheet 'Sheet1' already exists"),
])
def test_sheets_add_refusals(statements, message):
    vm = verdamo.Vm()
    with pytest.raises(RuntimeError) as e:
        vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")
    assert e.value.args == (message,)
    assert len(vm.sheet_names()) == (2 if "Name" in statements else 1)


def test_a_macro_name_is_saved_as_spelled_with_its_sheet(tmp_path):
    vm = run('Range("A1:B2").Name = "Block"')
    vm.set_sheet_named_range("Sheet1", "RateOfTax", "A3")
    path = tmp_path / "named.xlsx"
    vm.save_workbook(str(path))
    import openpyxl
    book = openpyxl.load_workbook(path)
    assert {n: d.attr_text for n, d in book.defined_names.items()} == {"Block": "sheet1!$A$1:$B$2"}
    assert {n: d.attr_text for n, d in book.active.defined_names.items()} == {"RateOfTax": "sheet1!$A$3"}


def test_cells_emptied_by_an_empty_text_are_not_saved(tmp_path):
    import re
    import zipfile
    vm = run('Range("A1:B1").Value = ""\nCells(3, 1).Value = ""')
    path = tmp_path / "emptied.xlsx"
    vm.save_workbook(str(path))
    sheet = zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml").decode()
    assert re.findall(r'<c r="([A-Z]+\d+)"', sheet) == ["A2", "B2", "B3"]
    assert verdamo.load_workbook(str(path)).cells() == {(2, 1): 2, (2, 2): 20, (3, 2): 30}
