"""Everyday range statements of data-processing macros compute what VBA
computes, whichever way the range is named (bare, Worksheets("X"),
ActiveSheet, a With block, a Worksheet or Range variable), or fail naming the
construct. Each row runs on a sheet holding a small table (A1:C6: Item, Qty,
Price) beside a second sheet, Lookup, and gives VBA's outcome: the cells that
change on each sheet, the rows left hidden, the formulas written, the active
sheet, or the error."""
import pytest

import verdamo

NA, REF, DIV0 = verdamo.ExcelError("#N/A"), verdamo.ExcelError("#REF!"), verdamo.ExcelError("#DIV/0!")

TABLE = [("Item", "Qty", "Price"), ("Pens", 5, 1.5), ("Paper", 2, 4), ("Pencils", 7, 0.5), ("Ink", 4, 12),
         ("Pads", 5, 3)]
LOOKUP = [("Key", "Val"), ("a", 1), ("b", 2)]


def literal(v):
    return f'"{v}"' if isinstance(v, str) else repr(v)


def fill(sheet, rows):
    return "".join(f' Worksheets("{sheet}").Cells({r}, {c}).Value = {literal(v)}\n'
                   for r, row in enumerate(rows, 1) for c, v in enumerate(row, 1))


SETUP = ("Sub Setup()\n Worksheets.Add After:=Worksheets(1)\n ActiveSheet.Name = \"Lookup\"\n"
         " Worksheets(\"Sheet1\").Activate\n" + fill("Sheet1", TABLE) + fill("Lookup", LOOKUP) + "End Sub\n")
START = {"sheet1": {(r, c): v for r, row in enumerate(TABLE, 1) for c, v in enumerate(row, 1)},
         "lookup": {(r, c): v for r, row in enumerate(LOOKUP, 1) for c, v in enumerate(row, 1)}}


def start_vm():
    vm = verdamo.Vm()
    vm.run(SETUP, "Setup")
    return vm


def changes(vm, sheet):
    after = vm.snapshot()["sheets"][sheet]
    before = START[sheet]
    out = {k: v for k, v in after.items() if before.get(k) != v}
    out.update({k: None for k in before if k not in after})
    return out


def table(*items, first_row=2):
    """The cells that change when the data rows come in this order of items."""
    by_item = {row[0]: row for row in TABLE[1:]}
    out = {}
    for r, item in enumerate(items, first_row):
        for c, v in enumerate(by_item[item], 1):
            if START["sheet1"].get((r, c)) != v:
                out[(r, c)] = v
    return out


def outcome(cells=None, lookup=None, hidden=(), formulas=None, active="sheet1"):
    return {"cells": cells or {}, "lookup": lookup or {}, "hidden": list(hidden), "formulas": formulas,
            "active": active}


def err(message):
    return {"error": message}


E1 = (1, 5)  # where most reads are written

# (statements, VBA's outcome)
CASES = [
    # ---- Range.Address with its arguments, by position and by name ----
    ('Range("E1") = Range("B2").Address(False, False)', outcome({E1: "B2"})),
    ('Range("E1") = Range("C5").Address(0, 0)', outcome({E1: "C5"})),
    ('Range("E1") = Cells(2, 3).Address(RowAbsolute:=False)', outcome({E1: "$C2"})),
    ('Range("E1") = Range("B2:C3").Address(, False)', outcome({E1: "B$2:C$3"})),
    ('Range("E1") = Range("B2").Address(ReferenceStyle:=xlR1C1)', outcome({E1: "R2C2"})),
    ('Range("E1") = Range("C3").Address(False, False, xlR1C1, RelativeTo:=Range("A1"))', outcome({E1: "R[2]C[2]"})),
    ('Range("E1") = Columns("B:C").Address & Range("A1,C3").Address(0, 0)', outcome({E1: "$B:$CA1,C3"})),
    ('Set r = Range("B2:C3")\nRange("E1") = r.Address(False, False) & r.Address(ColumnAbsolute:=False)',
     outcome({E1: "B2:C3B$2:C$3"})),
    ('With Range("C5")\nRange("E1") = .Address(0, 0)\nEnd With', outcome({E1: "C5"})),
    ('Range("E1") = Worksheets("Lookup").Range("A1:B2").Address(0, 0)', outcome({E1: "A1:B2"})),
    ('Range("E1") = Range("B2").Address(External:=True)', err("Range.Address with External:=True is not supported")),
    ('Range("E1") = Range("B2").Address(False, False, xlR1C1)',
     err("Range.Address: a relative R1C1 address needs RelativeTo")),

    # ---- WorksheetFunction.Index and Match: rows and columns; raised or returned errors ----
    ('Range("E1") = WorksheetFunction.Index(Range("A1:C6"), 3, 2)', outcome({E1: 2})),
    ('Range("E1") = Application.Index(Range("A1:C6"), 1, 3)', outcome({E1: "Price"})),
    ('Range("E1") = WorksheetFunction.Index(Range("B2:B6"), 4)', outcome({E1: 4})),
    ('Range("E1") = WorksheetFunction.Index(Range("A2:C2"), 3)', outcome({E1: 1.5})),
    ('Range("E1") = WorksheetFunction.Sum(Application.Index(Range("A2:C6"), 0, 2))', outcome({E1: 23})),
    ('Range("E1") = Application.Index(Range("A1:C6"), 7, 1)', outcome({E1: REF})),
    ('Range("E1") = WorksheetFunction.Index(Range("A1:C6"), 7, 1)',
     err("Unable to get the Index property of the WorksheetFunction class")),
    ('Range("E1") = WorksheetFunction.Match("ink", Range("A1:A6"), 0)', outcome({E1: 5})),
    ('Range("E1") = WorksheetFunction.Match(6, Range("C3:C5"), 1) & Application.Match(6, Array(2, 4, 7))',
     outcome({E1: 22})),
    ('On Error Resume Next\nx = WorksheetFunction.Match(99, Range("B2:B6"), 0)\nRange("E1") = Err.Number',
     outcome({E1: 1004})),
    ('On Error Resume Next\nRange("E1") = Application.Match(99, Range("B2:B6"), 0)\nRange("E2") = Err.Number',
     outcome({E1: NA, (2, 5): 0})),
    ('Range("E1") = Application.Average(Range("E2:E3"))\nRange("E2") = WorksheetFunction.Max(Range("E3:E4"))',
     outcome({E1: DIV0, (2, 5): 0})),
    ('x = WorksheetFunction.Average(Range("E2:E3"))',
     err("Unable to get the Average property of the WorksheetFunction class")),

    # ---- A sheet that does not exist: run-time error 9, read or written ----
    ('On Error Resume Next\nRange("E1") = Worksheets("Nope").Range("A1").Value\nRange("E2") = Err.Number',
     outcome({(2, 5): 9})),
    ('On Error Resume Next\nx = Worksheets(9).Name\nRange("E1") = Err.Number', outcome({E1: 9})),
    ('Worksheets("Nope").Range("A1").Value = 1', err("Sheet 'Nope' not found")),
    ('Range("E1") = Sheets("Nope").Cells(1, 1)', err("Sheet 'Nope' not found")),
    ('With Worksheets("Nope")\n.Range("A1") = 1\nEnd With', err("Sheet 'nope' not found")),

    # ---- An address of several areas: each area is written ----
    ('Range("E1,F2") = 7', outcome({E1: 7, (2, 6): 7})),
    ('Range("E1:E2,G3").Value = "x"', outcome({E1: "x", (2, 5): "x", (3, 7): "x"})),
    ('Worksheets("Lookup").Range("D1,D3").Value = 2', outcome(lookup={(1, 4): 2, (3, 4): 2})),

    # ---- With a sheet: only the dotted members are its; Goto activates ----
    ('With Worksheets("Lookup")\nRange("E1").Value = "x"\nCells(1, 6) = "y"\n.Range("D1") = "z"\n'
     '.Cells(2, 4) = "w"\nEnd With', outcome({E1: "x", (1, 6): "y"}, {(1, 4): "z", (2, 4): "w"})),
    ('Set ws = Worksheets("Lookup")\nWith ws\nRange("E1") = .Range("B2").Value + .Cells(3, "B")\nEnd With',
     outcome({E1: 3})),
    ('Application.Goto Worksheets("Lookup").Range("A1")\nRange("D1") = 1', outcome(None, {(1, 4): 1}, active="lookup")),
    ('Application.Goto Reference:=Worksheets("Lookup").Range("B2"), Scroll:=True\nCells(1, 4) = 1',
     outcome(None, {(1, 4): 1}, active="lookup")),

    # ---- AutoFilter: the sheet's filter, its criteria; the current region of one cell ----
    ('Range("A1:C6").AutoFilter Field:=2, Criteria1:=">4"', outcome(hidden=[3, 5])),
    ('Range("A1:C6").AutoFilter Field:=2, Criteria1:="=5"', outcome(hidden=[3, 4, 5])),
    ('Range("A1:C6").AutoFilter Field:=1, Criteria1:="P*"', outcome(hidden=[5])),
    ('Range("A1").AutoFilter Field:=1, Criteria1:="pens"', outcome(hidden=[3, 4, 5, 6])),
    ('ActiveSheet.Range("A1:C6").AutoFilter 2, ">=4", xlAnd, "<6"', outcome(hidden=[3, 4])),
    ('Worksheets("Sheet1").Range("A1").AutoFilter 2, "<3", xlOr, ">6"', outcome(hidden=[2, 5, 6])),
    ('Range("A1").AutoFilter Field:=1, Criteria1:=Array("Ink", "Pads"), Operator:=xlFilterValues',
     outcome(hidden=[2, 3, 4])),
    ('Range("A1").AutoFilter 3, "2", xlTop10Items', outcome(hidden=[2, 4, 6])),
    ('With Range("A1:C6")\n.AutoFilter Field:=2, Criteria1:="<5"\nEnd With', outcome(hidden=[2, 4, 6])),
    ('With Worksheets("Sheet1")\n.Range("A1:C6").AutoFilter 1, "<>Pens"\nEnd With', outcome(hidden=[2])),
    ('Set r = Range("A1:C6")\nr.AutoFilter 1, "P*"\nr.AutoFilter 2, "5"', outcome(hidden=[3, 4, 5])),
    ('Set ws = ActiveSheet\nws.Range("B1").AutoFilter 2, "<>5"', outcome(hidden=[2, 6])),
    ('Range("A1").AutoFilter 1, "Ink"\nRange("A1").AutoFilter 1', outcome()),
    ('Range("A1").AutoFilter 1, "Ink"\nRange("A1").AutoFilter', outcome()),
    ('Range("A1").AutoFilter 1, "Ink"\nActiveSheet.ShowAllData', outcome()),
    ('Range("A1").AutoFilter Field:=4, Criteria1:="x"',
     err("Range.AutoFilter: Field 4 lies outside the filtered columns (Error 1004)")),
    ('Range("A1").AutoFilter Field:=1, Criteria1:="x", Operator:=xlFilterDynamic',
     err("Range.AutoFilter Operator:=11 is not supported")),

    # ---- Sort: Key1, Order1, Key2, Type, Order2, Key3, Order3, Header by position or name ----
    ('Range("A1:C6").Sort Range("B1"), xlDescending, Header:=xlYes', outcome(table("Pencils", "Pens", "Pads", "Ink", "Paper"))),
    ('Range("A2:C6").Sort Range("B2"), xlDescending', outcome(table("Pencils", "Pens", "Pads", "Ink", "Paper"))),
    ('Range("A1:C6").Sort Key1:=Range("B1"), Order1:=xlAscending, Key2:=Range("C1"), Order2:=xlDescending, '
     'Header:=xlYes', outcome(table("Paper", "Ink", "Pads", "Pens", "Pencils"))),
    ('Range("A1:C6").Sort Range("B1"), xlAscending, Range("C1"), , xlDescending, , , xlYes',
     outcome(table("Paper", "Ink", "Pads", "Pens", "Pencils"))),
    ('Range("A1:C6").Sort Key1:=Range("B1"), Order1:=xlAscending, Key2:=Range("B1"), Key3:=Range("A1"), '
     'Order3:=xlAscending, Header:=xlYes', outcome(table("Paper", "Ink", "Pads", "Pens", "Pencils"))),
    ('Worksheets("Sheet1").Range("A1:C6").Sort Key1:=Worksheets("Sheet1").Range("C1"), Header:=xlYes',
     outcome(table("Pencils", "Pens", "Pads", "Paper", "Ink"))),
    ('ActiveSheet.Range("A1").Sort Key1:=Range("A1"), Header:=xlYes',
     outcome(table("Ink", "Pads", "Paper", "Pencils", "Pens"))),
    ('With Worksheets("Sheet1")\n.Range("A1:C6").Sort .Range("C1"), xlDescending, Header:=xlYes\nEnd With',
     outcome(table("Ink", "Paper", "Pads", "Pens", "Pencils"))),
    ('Set ws = Worksheets("Sheet1")\nws.Range("A1:C6").Sort ws.Range("A1"), xlDescending, Header:=xlYes',
     outcome(table("Pens", "Pencils", "Paper", "Pads", "Ink"))),
    ('Set r = Range("A1:C6")\nr.Sort r.Cells(1, 2), Header:=xlYes', outcome(table("Paper", "Ink", "Pens", "Pads", "Pencils"))),
    ('With Range("A2:C6")\n.Sort Key1:=Columns("C"), Order1:=xlDescending\nEnd With',
     outcome(table("Ink", "Paper", "Pads", "Pens", "Pencils"))),
    # As the macro recorder writes it, every argument named.
    ('Range("A1:C6").Sort Key1:=Range("C2"), Order1:=xlDescending, Type:=xlSortValues, Header:=xlYes, '
     'OrderCustom:=1, MatchCase:=False, Orientation:=xlTopToBottom, DataOption1:=xlSortNormal',
     outcome(table("Ink", "Paper", "Pads", "Pens", "Pencils"))),
    ('Range("A3:C3").Insert Shift:=xlDown, CopyOrigin:=xlFormatFromLeftOrAbove',
     outcome(table("Paper", "Pencils", "Ink", "Pads", first_row=4) | {(3, c): None for c in (1, 2, 3)})),
    ('Range("A1:C6").Sort Key1:=Range("A1"), Header:=xlGuess',
     err("Range.Sort Header:=xlGuess is not supported; give xlYes or xlNo")),
    ('Range("A1:C6").Sort Key1:=Range("E1")', err("Range.Sort: the sort key E1 lies outside the range to sort (Error 1004)")),
    ('Range("A1:C6").Sort Key1:=Worksheets("Lookup").Range("A1")',
     err("Range.Sort: the sort key A1 lies on another sheet than the range to sort (Error 1004)")),
    ('Range("A1:C6").Sort Key1:=Range("A1"), Order1:=3',
     err("Range.Sort: Order1 must be xlAscending or xlDescending, got 3 (Error 1004)")),
    ('Range("A1:C6").Sort Key1:=Range("A1"), MatchCase:=True', err("Range.Sort MatchCase:=True is not supported")),

    # ---- Copy and PasteSpecial: formulas move as a fill moves them ----
    ('Range("D2").Formula = "=B2*C2"\nRange("D2").Copy Range("D3:D6")',
     outcome({(2, 4): 7.5, (3, 4): 8, (4, 4): 3.5, (5, 4): 48, (6, 4): 15},
             formulas={(r, 4): f"=B{r}*C{r}" for r in range(2, 7)})),
    ('Range("D2").Formula = "=B2*$C$2"\nRange("D2").Copy Destination:=Range("D3")',
     outcome({(2, 4): 7.5, (3, 4): 3}, formulas={(2, 4): "=B2*$C$2", (3, 4): "=B3*$C$2"})),
    ('Range("D2").Formula = "=B2*C2"\nRange("D2").Copy\nRange("D3:D4").PasteSpecial xlPasteFormulas',
     outcome({(2, 4): 7.5, (3, 4): 8, (4, 4): 3.5}, formulas={(r, 4): f"=B{r}*C{r}" for r in range(2, 5)})),
    ('Range("D2").Formula = "=B2*C2"\nRange("D2").Copy\nRange("D3:D4").PasteSpecial Paste:=xlPasteValues',
     outcome({(2, 4): 7.5, (3, 4): 7.5, (4, 4): 7.5}, formulas={(2, 4): "=B2*C2"})),
    ('Range("D2").Formula = "=B2*C2"\nRange("D2").Copy\nRange("D3:D4").PasteSpecial Paste:=xlPasteFormats',
     outcome({(2, 4): 7.5}, formulas={(2, 4): "=B2*C2"})),
    ('Range("D2").Formula = "=B2*C2"\nRange("D2").Copy\nActiveSheet.Paste Destination:=Range("D5")',
     outcome({(2, 4): 7.5, (5, 4): 48}, formulas={(2, 4): "=B2*C2", (5, 4): "=B5*C5"})),
    ('Range("D2").Formula = "=B2*C2"\nSet r = Range("D2")\nr.Copy Range("D6")',
     outcome({(2, 4): 7.5, (6, 4): 15}, formulas={(2, 4): "=B2*C2", (6, 4): "=B6*C6"})),
    ('Range("D2").Formula = "=B2*C2"\nWith Range("D2")\n.Copy Destination:=.Offset(1, 0)\nEnd With',
     outcome({(2, 4): 7.5, (3, 4): 8}, formulas={(2, 4): "=B2*C2", (3, 4): "=B3*C3"})),
    ('Range("A2:C3").Copy Worksheets("Lookup").Range("A5")',
     outcome(None, {(5, 1): "Pens", (5, 2): 5, (5, 3): 1.5, (6, 1): "Paper", (6, 2): 2, (6, 3): 4})),
    ('Range("A1:A3").Copy\nRange("E1").PasteSpecial Transpose:=True',
     outcome({E1: "Item", (1, 6): "Pens", (1, 7): "Paper"})),

    # ---- Offset of any range; positions left empty ----
    ('Range("A1:B4").Offset(0, 4).Value = Range("A1:B4").Value',
     outcome({(r, c + 4): TABLE[r - 1][c - 1] for r in range(1, 5) for c in (1, 2)})),
    ('Range("E1") = WorksheetFunction.Sum(Range("B2:B3").Offset(1, 0).Value)', outcome({E1: 9})),
    ('Set r = Range("A2")\nSet r = r.Offset(1, 0)\nRange("E1") = r.Value', outcome({E1: "Paper"})),
    ('Range("A1").Offset(, 4) = 7\nRange("A1").Offset(2).Offset(0, 4) = 8', outcome({E1: 7, (3, 5): 8})),
    ('Cells(1, 1).Offset(1, 4).Value = 9', outcome({(2, 5): 9})),
    ('Set r = Range("A1:C1").Offset(1).Resize(2)\nRange("E1") = r.Address', outcome({E1: "$A$2:$C$3"})),
    ('Range("A1").Offset(-1, 0).Value = 1', err("Range.Offset: the result lies outside the worksheet (Error 1004)")),

    # ---- Column letters, row and column spans, Rows.Count on any sheet form ----
    ('Cells(1, "E") = 5\nRange("E2") = Cells(2, "c").Value', outcome({E1: 5, (2, 5): 1.5})),
    ('Range("E1") = Cells(Rows.Count, "A").End(xlUp).Row', outcome({E1: 6})),
    ('Worksheets("Lookup").Cells(1, "D") = 1\nWith Worksheets("Lookup")\n.Cells(2, "d") = 2\nEnd With',
     outcome(None, {(1, 4): 1, (2, 4): 2})),
    ('Rows("2:3").Delete', outcome(table("Pencils", "Ink", "Pads") | {(r, c): None for r in (5, 6) for c in (1, 2, 3)})),
    ('Columns("B:B").Delete', outcome({(r, c): (TABLE[r - 1][c] if c < 3 else None) for r in range(1, 7) for c in (2, 3)})),
    ('Rows(2).Insert', outcome(table("Pens", "Paper", "Pencils", "Ink", "Pads", first_row=3)
                               | {(2, c): None for c in (1, 2, 3)})),
    ('Set ws = ActiveSheet\nRange("E1") = ws.Rows.Count\nWith ActiveSheet\nRange("E2") = .Columns.Count\nEnd With',
     outcome({E1: 1048576, (2, 5): 16384})),
    ('Range("E1") = Worksheets("Lookup").Rows.Count', outcome({E1: 1048576})),

    # ---- For Each over a range's cells ----
    ('For Each c In Range("B2:B3").Cells\nc.Value = c.Value * 2\nNext', outcome({(2, 2): 10, (3, 2): 4})),
    ('Set r = Range("B2:B3")\nFor Each c In r.Cells\nc.Offset(0, 3).Value = c.Value\nNext',
     outcome({(2, 5): 5, (3, 5): 2})),
    ('Set r = Worksheets("Lookup").Range("B2:B3")\nFor Each c In r\nc.Value = c.Value + 1\nNext',
     outcome(None, {(2, 2): 2, (3, 2): 3})),
]


def run_case(statements):
    vm = start_vm()
    vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")
    return vm


@pytest.mark.parametrize("statements, expected", CASES, ids=[c[0] for c in CASES])
def test_range_statements_compute_what_vba_computes(statements, expected):
    if "error" in expected:
        vm = start_vm()
        with pytest.raises(RuntimeError) as e:
            vm.run("Sub M()\n" + statements + "\nEnd Sub\n", "M")
        assert e.value.args == (expected["error"],)
        assert vm.sheet_names() == ["lookup", "sheet1"]
        return
    vm = run_case(statements)
    assert changes(vm, "sheet1") == expected["cells"]
    assert changes(vm, "lookup") == expected["lookup"]
    assert vm.hidden_rows(sheet="Sheet1") == expected["hidden"]
    assert vm.active_sheet() == expected["active"]
    if expected["formulas"] is not None:
        assert vm.snapshot(include_formulas=True)["formulas"].get("sheet1", {}) == expected["formulas"]
