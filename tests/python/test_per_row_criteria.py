"""Conditional sums on every row keyed by the row's own category stay right
through random edits: amounts and keys written (an error among the amounts
now and then), rows inserted and deleted across the table, formulas entered
again. After each edit and recalculation every cell must hold what a new Vm
given the same cells and formula texts computes in a full recalculation.

The keys are criteria, not raw values: they differ in letter case, hold
wildcards and operators, and numbers sit beside the same numbers as text.
The table is long enough that each key's rows are many, so formulas share
what they derive from one walk per key."""
import random

import pytest

from full_recalc import difference_from_full, table_rows
from verdamo import ExcelError, Vm

ROWS = 300
EDITS = 30

KEYS = ["North", "north", "NORTH", "South", "south", "So*", "e?st", "East", ">3", "<>North",
        5, "5", 3, 2.5, "=south", None]
PRODUCTS = ["W", "w", "G", 1, 2, "2", ">1"]
AMOUNTS = [1.5, 2, 3, 7.25, -4, "7", True, None, 1e15, 0.1]
ERRORS = [ExcelError("#N/A"), ExcelError("#DIV/0!")]

# One per column E.., on every row r; n is the table's last row.
FORMULAS = [
    "=SUMIF($A$1:$A${n},A{r},$C$1:$C${n})",
    "=SUMIFS($C$1:$C${n},$A$1:$A${n},A{r},$B$1:$B${n},B{r})",
    "=AVERAGEIF($A$1:$A${n},A{r},$C$1:$C${n})",
    "=COUNTIFS($A$1:$A${n},A{r},$B$1:$B${n},\">\"&B{r})",
    "=MAXIFS($C$1:$C${n},$A$1:$A${n},A{r})",
    "=SUMIF(A:A,A{r},C:C)",
    "=AVERAGEIFS($C$1:$C${n},$B$1:$B${n},B{r},$A$1:$A${n},\"<>\"&A{r})",
    "=MINIFS($C$1:$C${n},$A$1:$A${n},A{r}&\"*\",$B$1:$B${n},\"<>\")",
    # A sum range written as one cell, read in the criteria range's shape.
    "=SUMIF($A$1:$A${n},A{r},$C$1)",
]
FIRST_FORMULA_COL = 5


def same(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool) \
            and not isinstance(b, bool):
        return a == b
    return type(a) is type(b) and a == b


def build(rnd):
    vm = Vm()
    vm.set_range(f"A1:C{ROWS}", [[rnd.choice(KEYS), rnd.choice(PRODUCTS), rnd.choice(AMOUNTS)]
                                 for _ in range(ROWS)])
    vm.set_cell_formula_batch({(r, FIRST_FORMULA_COL + i): f.format(r=r, n=ROWS)
                               for r in range(1, ROWS + 1) for i, f in enumerate(FORMULAS)})
    return vm


def first_difference(vm):
    return difference_from_full(vm, 3, same)


def edit(vm, rnd):
    """One random edit; its description."""
    rows = table_rows(vm, 3)
    r = rnd.randrange(1, rows + 1)
    kind = rnd.randrange(7)
    if kind == 0:
        v = rnd.choice(AMOUNTS)
        vm.set_cell(r, 3, v)
        return f"C{r} = {v!r}"
    if kind == 1:
        v = rnd.choice(ERRORS)
        vm.set_cell(r, 3, v)
        return f"C{r} = {v}"
    if kind == 2:
        col = rnd.choice([1, 2])
        v = rnd.choice(KEYS if col == 1 else PRODUCTS)
        vm.set_cell(r, col, v)
        return f"{'AB'[col - 1]}{r} = {v!r}"
    if kind == 3:
        n = rnd.randrange(1, 4)
        vm.insert_rows(r, n)
        # The new rows get data, and formulas of their own.
        for k in range(r, r + n):
            vm.set_range(f"A{k}:C{k}", [[rnd.choice(KEYS), rnd.choice(PRODUCTS), rnd.choice(AMOUNTS)]])
        last = table_rows(vm, 3)
        vm.set_cell_formula_batch({(k, FIRST_FORMULA_COL + i): f.format(r=k, n=last)
                                   for k in range(r, r + n) for i, f in enumerate(FORMULAS)})
        return f"insert {n} rows at {r}"
    if kind == 4:
        n = rnd.randrange(1, 4)
        vm.delete_rows(r, n)
        return f"delete {n} rows at {r}"
    if kind == 5:
        # The same texts entered again, one at a time or as a batch.
        formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet1"]
        chosen = {cell: text for cell, text in formulas.items() if abs(cell[0] - r) < 20}
        if rnd.randrange(2):
            vm.set_cell_formula_batch(chosen)
        else:
            for (row, col), text in chosen.items():
                vm.set_cell_formula(row, col, text)
        return f"formulas of rows {r - 19}..{r + 19} entered again"
    # A key written over a whole block of rows: groups grow and shrink.
    v = rnd.choice(KEYS)
    n = rnd.randrange(5, 40)
    vm.set_range(f"A{r}:A{r + n - 1}", [[v]] * n)
    return f"A{r}:A{r + n - 1} = {v!r}"


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_per_row_criteria_follow_random_edits(seed):
    rnd = random.Random(seed)
    vm = build(rnd)
    steps = ["entered"]
    assert first_difference(vm) is None
    for _ in range(EDITS):
        steps.append(edit(vm, rnd))
        # Entries are evaluated as they go in: nothing is pending after them.
        if steps[-1].startswith("formulas"):
            diff = first_difference(vm)
            assert diff is None, f"seed {seed}, before recalculating: {diff}\nsteps: {steps}"
        vm.recalculate()
        diff = first_difference(vm)
        assert diff is None, f"seed {seed}: {diff}\nsteps: {steps}"
