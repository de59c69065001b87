"""Spilled results after row and column edits, and undo over spills.

Each case builds a workbook from inputs and formulas, recalculates, edits
it and recalculates again; the result must be what a fresh workbook holding
the same inputs and the formulas as the edit left them computes, in memory
and in the files both save (.xlsx: the array formula's rectangle and cached
values; .ods: the matrix spans and values)."""
import re
import zipfile

import openpyxl
import pytest

from verdamo import ExcelError, Vm, load_workbook

SPILL = ExcelError("#SPILL!")
GRID = "A1:H14"


def shift(inputs, op, at, n):
    """The inputs as a row or column insertion or deletion leaves them."""
    axis = 0 if op.endswith("rows") else 1
    out = {}
    for (sheet, *pos), value in inputs.items():
        p = pos[axis]
        if sheet != "sheet1" or p < at:
            out[(sheet, *pos)] = value
            continue
        if op.startswith("insert"):
            pos[axis] = p + n
        elif p < at + n:
            continue
        else:
            pos[axis] = p - n
        out[(sheet, *pos)] = value
    return out


def build(inputs, formulas):
    vm = Vm()
    for (sheet, r, c), value in sorted(inputs.items()):
        vm.set_sheet(sheet)
        vm.set_cell(r, c, value)
    for (sheet, r, c), text in sorted(formulas.items()):
        vm.set_sheet(sheet)
        vm.set_cell_formula(r, c, text)
    vm.set_sheet("sheet1")
    vm.recalculate()
    return vm


def grid(vm):
    return {s: vm.get_range(GRID, sheet=s) for s in vm.sheet_names()}


def formulas_of(vm):
    return {(s, r, c): t for s, cells in vm.snapshot(include_formulas=True)["formulas"].items()
            for (r, c), t in cells.items()}


def xlsx_arrays(path):
    """Every sheet's array formulas (cell, rectangle, text) and cached values."""
    book = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    arrays, cached = {}, {}
    for ws in book.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if isinstance(cell.value, openpyxl.worksheet.formula.ArrayFormula):
                    arrays[(ws.title, cell.coordinate)] = (cell.value.ref, cell.value.text)
        cached[ws.title] = [[c.value for c in row] for row in values[ws.title][GRID]]
    return arrays, cached


def ods_matrices(path):
    content = zipfile.ZipFile(path).read("content.xml").decode()
    return sorted(re.findall(r'number-matrix-columns-spanned="(\d+)" table:number-matrix-rows-spanned="(\d+)" '
                             r'table:formula="([^"]*)"', content))


def inputs_3(values=(10, 20, 30)):
    """Inputs down A1:A3."""
    return {("sheet1", i + 1, 1): v for i, v in enumerate(values)}


CASES = [
    # name, inputs, formulas, edits (a row/column edit or ("set", r, c, v))
    ("anchor moved down, then its source changes",
     {("sheet1", 1, 1): 10, ("sheet1", 1, 2): 20}, {("sheet1", 5, 1): "=TRANSPOSE(A1:B1)"},
     [("insert_rows", 3, 1), ("set", 1, 1, 5), ("set", 1, 2, 6)]),
    ("source row deleted: the spill shrinks",
     inputs_3(), {("sheet1", 10, 1): "=TRANSPOSE(A1:A3)"}, [("delete_rows", 2, 1)]),
    ("blocked anchor moved with its blocker stays blocked",
     {("sheet1", 2, 1): "x"}, {("sheet1", 1, 1): "=SEQUENCE(3)"}, [("insert_rows", 1, 1)]),
    ("rows inserted inside the spill",
     {}, {("sheet1", 1, 2): "=SEQUENCE(3)"}, [("insert_rows", 2, 2)]),
    ("rows deleted inside the spill",
     {("sheet1", 1, 1): 4}, {("sheet1", 1, 2): "=SEQUENCE(A1)"}, [("delete_rows", 2, 2)]),
    ("the anchor's row deleted takes its spilled cells",
     {("sheet1", 6, 2): "below"}, {("sheet1", 2, 2): "=SEQUENCE(3)"}, [("delete_rows", 2, 1)]),
    ("the anchor's column deleted takes its spilled cells",
     inputs_3(), {("sheet1", 6, 2): "=TRANSPOSE(A1:A3)"}, [("delete_cols", 2, 1)]),
    ("columns inserted inside a spill across a row",
     inputs_3(), {("sheet1", 6, 2): "=TRANSPOSE(A1:A3)"}, [("insert_cols", 3, 1)]),
    ("columns deleted inside a spill across a row",
     inputs_3(), {("sheet1", 6, 2): "=TRANSPOSE(A1:A3)"}, [("delete_cols", 3, 1)]),
    ("a column inserted before the anchor moves it right",
     inputs_3(), {("sheet1", 6, 2): "=TRANSPOSE(A1:A3)*2"}, [("insert_cols", 1, 1), ("set", 2, 2, 7)]),
    ("FILTER grows when a new row passes",
     inputs_3(values=(1, 5, 2)), {("sheet1", 1, 3): "=FILTER(A1:A3,A1:A3>1)"},
     [("insert_rows", 2, 1), ("set", 2, 1, 9)]),
    ("SORT shrinks when its source loses rows",
     inputs_3(values=(3, 1, 2)) | {("sheet1", 4, 1): 0}, {("sheet1", 2, 3): "=SORT(A1:A4)"},
     [("delete_rows", 2, 2)]),
    ("UNIQUE after rows inserted above it",
     inputs_3(values=(1, 1, 2)) | {("sheet1", 4, 1): 3}, {("sheet1", 3, 3): "=UNIQUE(A1:A4)"},
     [("insert_rows", 1, 2), ("set", 1, 1, 8)]),
    ("a delete removes the blocker",
     {("sheet1", 3, 1): "x"}, {("sheet1", 1, 1): "=SEQUENCE(3)"}, [("delete_rows", 3, 1)]),
    ("a delete brings a blocker into the spill",
     {("sheet1", 6, 1): 1, ("sheet1", 7, 1): 2, ("sheet1", 8, 1): 3, ("sheet1", 1, 5): "x"},
     {("sheet1", 1, 1): "=TRANSPOSE(A6:A8)"}, [("delete_cols", 2, 2)]),
    ("an insert pushes a blocker out of the way",
     {("sheet1", 2, 2): "x"}, {("sheet1", 1, 1): "=SEQUENCE(2,2)"}, [("insert_cols", 2, 1)]),
    ("a spill on another sheet follows its source's edit",
     inputs_3(), {("other", 1, 1): "=TRANSPOSE(sheet1!A1:A3)", ("other", 3, 1): "=SUM(A1#)"},
     [("delete_rows", 1, 1), ("set", 1, 1, 100)]),
    ("a spilled range reference follows the anchor",
     {("sheet1", 1, 1): 3}, {("sheet1", 2, 2): "=SEQUENCE(A1)", ("sheet1", 1, 4): "=SUM(B2#)"},
     [("insert_rows", 1, 1), ("set", 2, 1, 4)]),
]


def apply(vm, inputs, edits):
    for op, *args in edits:
        if op == "set":
            r, c, v = args
            vm.set_cell(r, c, v)
            inputs[("sheet1", r, c)] = v
        else:
            getattr(vm, op)(*args)
            inputs = shift(inputs, op, *args)
        vm.recalculate()
    return inputs


@pytest.mark.parametrize("name, inputs, formulas, edits", CASES, ids=[c[0] for c in CASES])
def test_spills_after_edits_match_a_fresh_workbook(tmp_path, name, inputs, formulas, edits):
    vm = build(inputs, formulas)
    after = apply(vm, dict(inputs), edits)
    vm.recalculate()
    fresh = build(after, formulas_of(vm))
    assert grid(vm) == grid(fresh)

    for ext in ("xlsx", "ods"):
        ours, theirs = tmp_path / f"edited.{ext}", tmp_path / f"fresh.{ext}"
        spilled = [t for t in formulas_of(vm).values() if re.search(r"[A-Z]+\d+#", t)]
        if ext == "ods" and spilled:
            # .ods has no form for a spilled range (A1#): the save refuses
            # the formula, naming its cell, rather than lose it.
            with pytest.raises(OSError, match=f"its formula {re.escape(spilled[0])} has no OpenDocument form"):
                vm.save_workbook(str(ours))
            continue
        vm.save_workbook(str(ours))
        fresh.save_workbook(str(theirs))
        if ext == "xlsx":
            assert xlsx_arrays(ours) == xlsx_arrays(theirs)
        else:
            assert ods_matrices(ours) == ods_matrices(theirs)
        # A blocked spill has no form in .ods (a one-cell matrix shows the
        # first element): that file is held to the fresh workbook's file.
        want = fresh if ext == "xlsx" else load_workbook(str(theirs))
        again = load_workbook(str(ours))
        assert grid(again) == grid(want)
        again.recalculate()
        want.recalculate()
        assert grid(again) == grid(want)


def test_the_listed_edits_give_the_values_a_reader_expects():
    """The fresh-workbook comparison above, pinned to values for three cases."""
    vm = build({("sheet1", 1, 1): 10, ("sheet1", 1, 2): 20}, {("sheet1", 5, 1): "=TRANSPOSE(A1:B1)"})
    apply(vm, {}, CASES[0][3])
    assert [vm.get_cell(r, 1) for r in (6, 7, 8)] == [5, 6, None]
    vm = build(inputs_3(), {("sheet1", 10, 1): "=TRANSPOSE(A1:A3)"})
    apply(vm, {}, [("delete_rows", 2, 1)])
    assert vm.get_range("A9:C9") == [[10, 30, None]]
    vm = build({("sheet1", 2, 1): "x"}, {("sheet1", 1, 1): "=SEQUENCE(3)"})
    apply(vm, {}, [("insert_rows", 1, 1)])
    assert vm.get_range("A2:A4") == [[SPILL], ["x"], [None]]


# ---- Undo and redo over spills ----

def seq_2x2():
    """A1 spills SEQUENCE(2,2); F1 spills ten times the keys D1:D3."""
    vm = Vm()
    vm.set_cell_formula(1, 1, "=SEQUENCE(2,2)")
    vm.set_range("D1:D3", [[2], [3], [1]])
    vm.set_cell_formula(1, 6, "=D1:D3*10")
    return vm


UNDO_CASES = [
    ("sort of rows a spill reads", lambda vm: vm.sort_range("D1:D3", 4, descending=True)),
    ("set_range", lambda vm: vm.set_range("B2:C2", [[7, 8]])),
    ("clear", lambda vm: vm.run('Sub C()\n Range("B1:B2").ClearContents\nEnd Sub', "C")),
    ("set_cell", lambda vm: vm.set_cell(2, 2, "x")),
    ("formula over the anchor", lambda vm: vm.set_cell_formula(1, 1, "=1")),
]


ROOM_CASES = [
    # name, inputs, formulas, edits (as in CASES), with one recalculation after them
    ("a column insert moves a spill's cells where another spill grows",
     {("sheet1", 1, 1): 2}, {("sheet1", 6, 2): "=SEQUENCE(2,3,0)", ("sheet1", 4, 3): "=SEQUENCE(A1,2)"},
     [("insert_cols", 3, 2), ("set", 1, 1, 4)]),
    ("a spill shrinks where another grows",
     {("sheet1", 1, 1): 5, ("sheet1", 1, 8): 2},
     {("sheet1", 6, 2): "=SEQUENCE(2,A1,0)", ("sheet1", 4, 5): "=SEQUENCE(H1,2)"},
     [("set", 1, 1, 3), ("set", 1, 8, 4)]),
]


@pytest.mark.parametrize("name, inputs, formulas, edits", ROOM_CASES, ids=[c[0] for c in ROOM_CASES])
def test_room_a_spill_gives_up_is_taken_in_the_same_recalculation(name, inputs, formulas, edits):
    # The spill that gives up the cells may run after the one that wants
    # them: that one tries again within the recalculation, not at the next.
    vm = build(inputs, formulas)
    after = dict(inputs)
    for op, *args in edits:
        if op == "set":
            vm.set_cell(*args)
            after[("sheet1", args[0], args[1])] = args[2]
        else:
            getattr(vm, op)(*args)
            after = shift(after, op, *args)
    vm.recalculate()
    assert SPILL not in [v for row in vm.get_range(GRID) for v in row]
    assert grid(vm) == grid(build(after, formulas_of(vm)))


@pytest.mark.parametrize("name, edit", UNDO_CASES, ids=[c[0] for c in UNDO_CASES])
@pytest.mark.parametrize("recalc_between", [False, True])
def test_undo_of_an_edit_over_a_spill_brings_it_back_whole(name, edit, recalc_between):
    vm = seq_2x2()
    before = grid(vm)
    edit(vm)
    if recalc_between:
        vm.recalculate()
    after = grid(vm)
    assert vm.undo()
    assert grid(vm) == before
    vm.recalculate()
    assert grid(vm) == before
    assert vm.redo()
    assert grid(vm) == after
    vm.recalculate()
    same = seq_2x2()
    edit(same)
    same.recalculate()
    assert grid(vm) == grid(same)


def test_undo_of_a_paste_over_a_spill_goes_back_to_before_the_paste():
    # A macro's statement that pastes is a step of its own: undo gives the
    # state before it, the spill whole.
    vm = seq_2x2()
    vm.set_cell(5, 5, "p")
    before = grid(vm)
    vm.run('Sub P()\n Range("E5").Copy\n Range("B2").Paste\nEnd Sub', "P")
    vm.recalculate()
    after = grid(vm)
    assert vm.get_range("A1:B2") == [[SPILL, None], [None, "p"]]
    assert vm.undo()
    assert grid(vm) == before
    assert vm.redo()
    assert grid(vm) == after


def test_a_move_over_a_spill_cannot_be_undone_and_the_spill_settles():
    vm = seq_2x2()
    vm.set_cell(6, 1, "m")
    vm.move_range("A6", rows=-4, cols=1)  # onto B2, inside the spill
    assert not vm.can_undo and not vm.undo()
    vm.recalculate()
    assert vm.get_range("A1:B2") == [[SPILL, None], [None, "m"]]
    vm.move_range("B2", rows=4)
    vm.recalculate()
    assert vm.get_range("A1:B2") == [[1, 2], [3, 4]]


# ---- Moves and shifted cells through a spill ----

def seq_5_read_by_f1():
    """A1 spills SEQUENCE(5) over A1:A5; F1 sums two of its cells (5)."""
    vm = Vm()
    vm.set_cell_formula(1, 1, "=SEQUENCE(5)")
    vm.set_cell_formula(1, 6, "=SUM(A2:A3)")
    vm.recalculate()
    return vm


def macro(statement):
    return lambda vm: vm.run("Sub M()\n " + statement + "\nEnd Sub\n", "M")


CUT = " would cut sheet1!A1:A5, spilled from A1"


@pytest.mark.parametrize("edit, spill, f1, value", [
    (lambda vm: vm.move_range("A1:A5", cols=2), "C1:C5", "=SUM(C2:C3)", 5),
    # The anchor alone takes the formula; the cells it spilled into empty.
    (lambda vm: vm.move_range("A1", cols=2), "C1:C5", "=SUM(A2:A3)", 0),
    (macro('Range("A1").Insert Shift:=xlDown'), "A2:A6", "=SUM(A3:A4)", 5),
])
def test_a_block_holding_the_formula_moves_it_and_it_spills_at_its_new_place(edit, spill, f1, value):
    vm = seq_5_read_by_f1()
    edit(vm)
    vm.recalculate()
    assert vm.get_range(spill) == [[1], [2], [3], [4], [5]]
    assert (vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(1, 6)], vm.get_cell(1, 6)) == (f1, value)


# ---- Sorts, moves and copies of a spill ----

def seq_b2_b6():
    """B2 spills 10, 20, ... 50 over B2:B6 from C1; keys 5..1 in A2:A6 beside it."""
    vm = Vm()
    vm.set_cell(1, 3, 10)
    vm.set_range("A2:A6", [[5], [4], [3], [2], [1]])
    vm.set_cell_formula(2, 2, "=SEQUENCE(5,1,$C$1,10)")
    vm.recalculate()
    return vm


TENS = [[10], [20], [30], [40], [50]]
CUT_B = " would cut sheet1!B2:B6, spilled from B2"


@pytest.mark.parametrize("fixture, edit, error, message", [
    # Spilled cells without their formula, as the application refuses them
    # ("You can't change part of an array").
    (seq_5_read_by_f1, lambda vm: vm.move_range("A2:A5", cols=2), ValueError, "moving A2:A5 to C2:C5" + CUT),
    (seq_5_read_by_f1, lambda vm: vm.move_range("A5:B6", rows=3), ValueError, "moving A5:B6 to A8:B9" + CUT),
    (seq_5_read_by_f1, macro('Range("A2:A3").Delete Shift:=xlUp'), RuntimeError,
     "Range.Delete: cannot change part of a spill: deleting A2:A3 and shifting cells up" + CUT),
    (seq_5_read_by_f1, macro('Range("A3").Insert Shift:=xlDown'), RuntimeError,
     "Range.Insert: cannot change part of a spill: inserting A3 and shifting cells down" + CUT),
    (seq_5_read_by_f1, macro('Range("A4:B4").Delete Shift:=xlToLeft'), RuntimeError,
     "Range.Delete: cannot change part of a spill: deleting A4:B4 and shifting cells left" + CUT),
    # A sort moves the formula's row, not the cells it spills into, whichever
    # of them the sorted rows hold.
    (seq_b2_b6, lambda vm: vm.sort_range("B2:B6", 2), ValueError, "sorting B2:B6" + CUT_B),
    (seq_b2_b6, lambda vm: vm.sort_range("A2:B6", 1), ValueError, "sorting A2:B6" + CUT_B),
    (seq_b2_b6, lambda vm: vm.sort_range("A4:B8", 1, descending=True), ValueError, "sorting A4:B8" + CUT_B),
    (seq_b2_b6, lambda vm: vm.sort_range("A1:B2", 1, header=True), ValueError, "sorting A1:B2" + CUT_B),
    (seq_b2_b6, macro('Range("A2:B6").Sort Key1:=Range("A2"), Header:=xlNo'), RuntimeError,
     "sorting A2:B6" + CUT_B),
    (seq_b2_b6, macro('Range("B5").Sort Key1:=Range("A5"), Header:=xlNo'), RuntimeError, "sorting A1:C6" + CUT_B),
    # The formula with some of its spilled cells but not all.
    (seq_b2_b6, lambda vm: vm.move_range("B2:B4", cols=2), ValueError, "moving B2:B4 to D2:D4" + CUT_B),
    (seq_b2_b6, lambda vm: vm.move_range("A2:B5", rows=10), ValueError, "moving A2:B5 to A12:B15" + CUT_B),
    (seq_b2_b6, macro('Range("B2:B4").Insert Shift:=xlToRight'), RuntimeError,
     "Range.Insert: cannot change part of a spill: inserting B2:B4 and shifting cells right" + CUT_B),
    (seq_b2_b6, macro('Range("A2:A4").Delete Shift:=xlToLeft'), RuntimeError,
     "Range.Delete: cannot change part of a spill: deleting A2:A4 and shifting cells left" + CUT_B),
])
def test_an_edit_that_cannot_keep_a_spill_whole_is_refused_naming_it(fixture, edit, error, message):
    # Nothing moves, the history stays, and what reads the spill keeps
    # reading it.
    vm = fixture()
    vm.set_cell(8, 1, "undoable")
    vm.recalculate()
    before = vm.snapshot(include_formulas=True)
    with pytest.raises(error) as e:
        edit(vm)
    assert str(e.value).removeprefix("cannot change part of a spill: ") == message
    assert vm.snapshot(include_formulas=True) == before
    assert vm.undo() and vm.get_cell(8, 1) is None
    assert vm.redo()
    vm.recalculate()
    assert vm.snapshot(include_formulas=True) == before


def copy_to(destination, form="Copy"):
    """A macro copying B2:B6 (the spill whole) to `destination`, by `form`."""
    return macro({
        "Copy": f'Range("B2:B6").Copy Range("{destination}")',
        "Copy Destination:=": f'Range("B2:B6").Copy Destination:=Range("{destination}")',
        "Paste": f'Range("B2:B6").Copy\n Range("{destination}").PasteSpecial',
        "Worksheet.Paste": f'Range("B2:B6").Copy\n ActiveSheet.Paste Destination:=Range("{destination}")',
        "object": f'Dim r As Range\n Set r = Range("A2:B6")\n r.Copy Range("{destination}")',
    }[form])


# The edit, where the spill then reads 10..50, the cells that empty, and the
# formulas left on the sheet: each edit reads at once what a recalculation
# gives afterwards.
MOVE_CASES = [
    ("the spill moved whole", lambda vm: vm.move_range("B2:B6", cols=2), "D2:D6", "B2:B6", {(2, 4)}),
    ("moved with the rows beside it", lambda vm: vm.move_range("A1:B6", rows=3, cols=1), "C5:C9", "B2:B4",
     {(5, 3)}),
    ("moved one row down over itself", lambda vm: vm.move_range("B2:B6", rows=1), "B3:B7", "B2", {(3, 2)}),
    ("cells inserted above it", macro('Range("B1").Insert Shift:=xlDown'), "B3:B7", "B2", {(3, 2)}),
    ("cells deleted above it", macro('Range("B1").Delete Shift:=xlUp'), "B1:B5", "B6", {(1, 2)}),
    ("cells inserted beside it", macro('Range("A2:A6").Insert Shift:=xlToRight'), "C2:C6", "A2:A6",
     {(2, 3)}),
    *[(f"copied by {form}", copy_to("J1", form), "J1:J5", "J6", {(2, 2), (1, 10)})
      for form in ("Copy", "Copy Destination:=", "Paste", "Worksheet.Paste")],
    ("copied with the keys by a Range variable", copy_to("I1", "object"), "J1:J5", "J6", {(2, 2), (1, 10)}),
]


@pytest.mark.parametrize("name, edit, spill, emptied, formulas", MOVE_CASES, ids=[c[0] for c in MOVE_CASES])
def test_a_spill_moved_or_copied_whole_reads_at_once_and_spills_at_its_place(name, edit, spill, emptied, formulas):
    vm = seq_b2_b6()
    edit(vm)
    assert vm.get_range(spill) == TENS
    assert {v for row in vm.get_range(emptied) for v in row} == {None}
    assert set(vm.snapshot(include_formulas=True)["formulas"]["sheet1"]) == formulas
    vm.recalculate()
    assert vm.get_range(spill) == TENS
    # It is a spill, not values: its formula fills it again from C1.
    vm.set_cell(1, 3, 1)
    vm.recalculate()
    assert vm.get_range(spill) == [[1], [11], [21], [31], [41]]


@pytest.mark.parametrize("statement, cells, values, formulas", [
    # Values alone: every cell, the spilled ones too.
    ('Range("B2:B6").Copy\n Range("J1").PasteSpecial Paste:=xlPasteValues', "J1:J5", TENS, {(2, 2)}),
    # Spilled cells without their formula are values where they land.
    ('Range("B3:B4").Copy Range("J1")', "J1:J3", [[20], [30], [None]], {(2, 2)}),
    # The formula with part of its spill spills whole where it lands.
    ('Range("B2:B3").Copy Range("J1")', "J1:J5", TENS, {(2, 2), (1, 10)}),
    # No room where it lands: the formula shows #SPILL!, as the application does.
    ('Range("J4").Value = "x"\n Range("B2:B3").Copy Range("J1")', "J1:J5",
     [[SPILL], [None], [None], ["x"], [None]], {(2, 2), (1, 10)}),
])
def test_a_copy_of_spilled_cells_pastes_what_the_application_pastes(statement, cells, values, formulas):
    vm = seq_b2_b6()
    macro(statement)(vm)
    assert vm.get_range(cells) == values
    assert set(vm.snapshot(include_formulas=True)["formulas"]["sheet1"]) == formulas
    vm.recalculate()
    assert vm.get_range(cells) == values


@pytest.mark.parametrize("form", ["Copy", "Paste"])
def test_undo_of_a_copied_spill_gives_the_whole_earlier_state(form):
    # The paste and the formula it enters go back together, in one step
    # (a transaction, whatever steps the macro's statements take).
    vm = seq_b2_b6()
    vm.set_range("J1:J6", [["was"]] * 6)
    before = vm.snapshot(include_formulas=True)
    vm.begin_transaction()
    copy_to("J1", form)(vm)
    vm.commit_transaction()
    after = vm.snapshot(include_formulas=True)
    assert vm.undo()
    assert vm.snapshot(include_formulas=True) == before
    vm.recalculate()
    assert vm.get_range("J1:J6") == [["was"]] * 6 and vm.get_range("B2:B6") == TENS
    assert vm.redo()
    assert vm.snapshot(include_formulas=True) == after
    vm.recalculate()
    assert vm.get_range("J1:J6") == TENS + [["was"]]


# ---- Spills placed again by the edit itself ----

def blocked_at(row):
    """B2's spill blocked by a value in B`row`."""
    def setup(vm):
        vm.set_cell(row, 2, "x")
        vm.recalculate()
    return setup


def formula_blocking_at(row):
    """B2's spill blocked by a formula in B`row`."""
    def setup(vm):
        vm.set_cell_formula(row, 2, "=1")
        vm.recalculate()
    return setup


def merged_at(cells):
    def setup(vm):
        vm.merge_cells(cells)
        vm.recalculate()
    return setup


def table_at_d4(vm):
    vm.set_range("D4:E5", [["h1", "h2"], [1, 2]])
    vm.create_table("D4:E5", name="T")


def in_manual(statement):
    """A macro statement run in manual calculation, which recalculates nothing."""
    return macro("Application.Calculation = xlCalculationManual\n " + statement)


WIDE = "A1:K20"

# The edit, on B2's spill of 10..50 (set up first, if given), and a cell
# whose value shows the spill was placed (or blocked) by the edit itself.
AT_ONCE_CASES = [
    ("the formula moved alone", None, lambda vm: vm.move_range("B2", cols=2), "D6", 50),
    ("the formula moved alone past its cells", None, lambda vm: vm.move_range("B2", rows=10), "B16", 50),
    ("a value moved into its cells", lambda vm: vm.set_cell(9, 1, "m"),
     lambda vm: vm.move_range("A9", rows=-5, cols=1), "B2", SPILL),
    ("its blocker moved away", blocked_at(4), lambda vm: vm.move_range("B4", cols=5), "B6", 50),
    ("the formula moved alone above a table", table_at_d4,
     lambda vm: vm.move_range("B2", cols=2), "D2", SPILL),
    ("rows inserted through it", None, lambda vm: vm.insert_rows(4, 2), "B4", 30),
    ("a row deleted through it", None, lambda vm: vm.delete_rows(4, 1), "B6", 50),
    ("its blocker's row deleted", blocked_at(4), lambda vm: vm.delete_rows(4, 1), "B6", 50),
    ("a value written in its cells", None, lambda vm: vm.set_cell(4, 2, "x"), "B2", SPILL),
    ("values written over its cells", None, lambda vm: vm.set_range("B5:B6", [[1], [2]]), "B2", SPILL),
    ("a formula entered in its cells", None, lambda vm: vm.set_cell_formula(4, 2, "=1"), "B2", SPILL),
    ("its cells merged", None, lambda vm: vm.merge_cells("B4:C5"), "B2", SPILL),
    ("a sort takes the blocked formula where it has room", blocked_at(3), lambda vm: vm.sort_range("A2:B3", 1),
     "B7", 50),
    # Macros in manual calculation: the edit places the spill, no read does;
    # what the macro reads after it (K1) is the placed value.
    ("cells inserted at the formula alone", None,
     in_manual('Range("B2").Insert Shift:=xlToRight\n Range("K1").Value = Range("C6").Value'), "K1", 50),
    ("the same in automatic calculation", None,
     macro('Range("B2").Insert Shift:=xlToRight\n Range("K1").Value = Range("C6").Value'), "K1", 50),
    ("cells deleted beside the formula", None, in_manual('Range("A2").Delete Shift:=xlToLeft'), "A2", SPILL),
    ("rows inserted through it by a macro", None, in_manual("Rows(4).Insert"), "B6", 50),
    ("a value pasted into its cells", None, in_manual('Range("E1").Value = 7\n Range("E1").Copy Range("B4")'),
     "B2", SPILL),
    ("one of its cells cleared", None, in_manual('Range("B4").ClearContents'), "B4", 30),
    ("a value written in its cells by a macro", None, in_manual('Range("B5").Value = "y"'), "B2", SPILL),
    ("a macro sort takes the blocked formula where it has room", blocked_at(3),
     in_manual('Range("A2:B3").Sort Key1:=Range("A2"), Header:=xlNo'), "B7", 50),
    # What stood in a blocked spill's way emptied: it spills at once.
    ("its blocker emptied", blocked_at(4), lambda vm: vm.set_cell(4, 2, None), "B6", 50),
    ("its blocking formula emptied", formula_blocking_at(4), lambda vm: vm.set_cell(4, 2, None), "B6", 50),
    ("empties written over its blocker", blocked_at(4), lambda vm: vm.set_range("B4:C4", [[None, 1]]), "B6", 50),
    ("its blocker cleared by a macro", blocked_at(4), in_manual('Range("B3:B4").ClearContents'), "B6", 50),
    ("its blocker emptied by a macro", blocked_at(4), in_manual('Range("B4").Value = Empty'), "B6", 50),
    ("an empty cell pasted over its blocker", blocked_at(4), in_manual('Range("H1").Copy Range("B4")'), "B6", 50),
    ("the merge in its way undone", merged_at("B4:C4"), lambda vm: vm.unmerge_cells("B4:C4"), "B6", 50),
]


@pytest.mark.parametrize("name, setup, edit, probe, value", AT_ONCE_CASES, ids=[c[0] for c in AT_ONCE_CASES])
def test_an_edit_leaves_the_values_a_recalculation_gives_its_spills(name, setup, edit, probe, value):
    vm = seq_b2_b6()
    if setup:
        setup(vm)
    edit(vm)
    at_once = vm.get_range(WIDE)
    assert vm.get_range(probe) == [[value]]
    vm.recalculate()
    assert at_once == vm.get_range(WIDE)


# The edits of the table above that record a step of their own.
STEPPED = {"a value written in its cells", "values written over its cells", "a formula entered in its cells",
           "a sort takes the blocked formula where it has room", "its blocker emptied",
           "empties written over its blocker"}


@pytest.mark.parametrize("name, setup, edit", [c[:3] for c in AT_ONCE_CASES if c[0] in STEPPED],
                         ids=[c[0] for c in AT_ONCE_CASES if c[0] in STEPPED])
def test_undo_of_an_edit_that_placed_a_spill_gives_the_whole_earlier_state(name, setup, edit):
    vm = seq_b2_b6()
    if setup:
        setup(vm)
    before = vm.snapshot(include_formulas=True)
    edit(vm)
    after = vm.snapshot(include_formulas=True)
    assert vm.undo()
    assert vm.snapshot(include_formulas=True) == before
    assert vm.redo()
    assert vm.snapshot(include_formulas=True) == after


# ---- The cells an edit left, as LibreOffice computes the file saved ----

def tens_b2_b6():
    """B2 spills ten times A2:A6 (50..10) over B2:B6: a formula LibreOffice computes too."""
    vm = Vm()
    vm.set_range("A2:A6", [[5], [4], [3], [2], [1]])
    vm.set_cell_formula(2, 2, "=$A$2:$A$6*10")
    vm.recalculate()
    return vm


def uncached(src, dst):
    """`src` without the cached results of its formulas and the values of the
    cells its array formulas cover, so that LibreOffice computes them all."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.startswith("xl/worksheets/"):
                spans = [re.findall(rb"[A-Z]+|\d+", ref) for ref in re.findall(rb'<f t="array" ref="([A-Z0-9:]+)"', data)]
                covered = set()
                for sp in spans:
                    c1, r1, c2, r2 = (sp * 2)[:4] if len(sp) == 2 else sp
                    for r in range(int(r1), int(r2) + 1):
                        for c in range(ord(c1) - 64, ord(c2) - 63):
                            covered.add(f"{chr(64 + c)}{r}".encode())
                data = re.sub(rb"(<f[^>]*>[^<]*</f>)<v>[^<]*</v>", rb"\1", data)
                data = re.sub(rb'<c r="([A-Z]+\d+)"([^>]*)><v>[^<]*</v></c>',
                              lambda m: m.group(0) if m.group(1) not in covered else b'<c r="%s"/>' % m.group(1),
                              data)
            zout.writestr(item, data)


# Edits that place a spill at once, on a formula LibreOffice knows (it has no
# spills of its own: it computes the array formula over the rectangle saved).
OFFICE_CASES = [
    ("the formula moved alone", None, lambda vm: vm.move_range("B2", cols=2)),
    ("rows inserted through it", None, lambda vm: vm.insert_rows(4, 2)),
    ("a row deleted through it", None, lambda vm: vm.delete_rows(4, 1)),
    ("cells inserted at the formula", None, in_manual('Range("B2").Insert Shift:=xlToRight')),
    ("its blocker moved away", blocked_at(4), lambda vm: vm.move_range("B4", cols=5)),
    ("its blocker emptied", blocked_at(4), lambda vm: vm.set_cell(4, 2, None)),
    ("its blocker cleared by a macro", blocked_at(4), in_manual('Range("B4").ClearContents')),
    ("the merge in its way undone", merged_at("B4:C4"), lambda vm: vm.unmerge_cells("B4:C4")),
]


def test_libreoffice_computes_what_the_edit_left_in_the_saved_file(tmp_path):
    import office
    ours, files = {}, []
    for name, setup, edit in OFFICE_CASES:
        vm = tens_b2_b6()
        if setup:
            setup(vm)
        edit(vm)
        ours[name] = {(r, c): v for r, row in enumerate(vm.get_range(WIDE), 1) for c, v in enumerate(row, 1)
                      if v is not None}
        saved, bare = tmp_path / f"saved{len(files)}.xlsx", tmp_path / f"case{len(files)}.xlsx"
        vm.save_workbook(str(saved))
        uncached(saved, bare)
        files.append((bare, []))
    books = office.edited_books(files, tmp_path / "office")
    for (name, _, _), book in zip(OFFICE_CASES, books):
        ws = openpyxl.load_workbook(book, data_only=True).active
        theirs = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
        assert theirs == ours[name], name
