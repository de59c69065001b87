"""Per-row criteria of the everyday shapes answered from indexes of their
columns stay right through random edits: a window and a to-date total by
operator criteria, equality criteria in either order, ranges that grow with
the row, a rank by COUNTIF, a count of what differs from the row's value,
over bounded and whole-column ranges.

Each formula has a twin whose first range is written through OFFSET, which
the indexes never answer: the twin walks the cells, and the two must agree
to the last bit (sums of fractions added in the same order, the same first
error). After every edit and recalculation the sheet must also hold what a
new Vm given the same cells and formula texts computes."""
import random

import pytest

from full_recalc import difference_from_full, table_rows
from verdamo import ExcelError, Vm

ROWS = 240
EDITS = 24

IDS = [1, 2, 3, 4, 5, 6, 7, 8, "5", "k3", "K3", "id 9", "k*", ">3", "Ärger", "ärger", "ΣΟΦΟΣ", "σοφος", "Straße", "STRASSE", True, None]
AMOUNTS = [1, 2, 7, -4, 0.1, 0.2, 1 / 3, 2.5, 0.75, "7", True, None, 1e15]
# Whole numbers and halves and quarters: every sum is exact, so sums over
# positions chosen by value come from running sums.
EXACT_AMOUNTS = [1, 2, 7, -4, 2.5, 0.75, -0.25, "7", True, None, 10 ** 9]
REGIONS = ["North", "north", "NORTH", "South", "East", 1]
SCORES = [1, 2, 3, 5, 8, 13, 2.5, 0.1, "3", "x", None]
BLANKS = [None, "x", "", 0]
ERRORS = [ExcelError("#N/A"), ExcelError("#DIV/0!")]

# The formulas of row r, one per column from I; n is the table's last row.
FORMULAS = [
    '=SUMIFS($B$1:$B${n},$C$1:$C${n},">="&C{r},$C$1:$C${n},"<"&F{r})',
    '=SUMIFS(B:B,C:C,">="&C{r},C:C,"<"&F{r})',
    '=SUMIFS($B$1:$B${n},$A$1:$A${n},A{r},$C$1:$C${n},"<="&C{r})',
    '=SUMIFS($B$1:$B${n},$D$1:$D${n},D{r},$A$1:$A${n},A{r})',
    '=COUNTIFS(D:D,D{r},A:A,A{r})',
    '=AVERAGEIFS($B$1:$B${n},$A$1:$A${n},A{r},$D$1:$D${n},D{r})',
    '=MAXIFS($B$1:$B${n},$D$1:$D${n},D{r},$C$1:$C${n},">"&C{r})',
    '=MINIFS(B:B,A:A,A{r},C:C,">="&C{r})',
    '=COUNTIF(E:E,">"&E{r})+1',
    '=SUMIF($E$1:$E${n},">="&E{r})',
    '=COUNTIF($A$1:A{r},A{r})',
    '=SUMIF($A$1:A{r},A{r},$B$1:B{r})',
    '=COUNTIF($G$1:G{r},"")',
    '=AVERAGEIF($A$1:A{r},A{r},$B$1:B{r})',
    '=COUNTIFS($A$1:A{r},A{r},$C$1:C{r},"<="&C{r})',
    '=SUMIF($C$1:$C${n},"<"&F{r},$B$1:$B${n})',
    '=COUNTIF(E:E,"<>"&E{r})',
    '=COUNTIF($A$1:A{r},"<>"&A{r})',
]
FIRST_COL = 9
TWINS = FIRST_COL + len(FORMULAS)


def twin(formula):
    """The formula with its first range read through OFFSET."""
    head, rest = formula.split("(", 1)
    first, tail = rest.split(",", 1)
    return f"{head}(OFFSET({first},0,0),{tail}"


def row_formulas(r, n):
    out = {}
    for i, f in enumerate(FORMULAS):
        text = f.format(r=r, n=n)
        out[(r, FIRST_COL + i)] = text
        out[(r, TWINS + i)] = twin(text)
    return out


def data_row(rnd, r):
    day = 45_000 + r // 3 + rnd.choice([0, 0, 0, 1, -2])
    return [rnd.choice(IDS), rnd.choice(rnd.amounts), day, rnd.choice(REGIONS), rnd.choice(SCORES),
            day + rnd.randrange(0, 9), rnd.choice(BLANKS)]


def build(rnd):
    vm = Vm()
    vm.set_range(f"A1:G{ROWS}", [data_row(rnd, r) for r in range(1, ROWS + 1)])
    formulas = {}
    for r in range(1, ROWS + 1):
        formulas.update(row_formulas(r, ROWS))
    vm.set_cell_formula_batch(formulas)
    return vm


def same(a, b):
    return type(a) is type(b) and a == b


def first_difference(vm):
    got = vm.snapshot()["sheets"]["sheet1"]
    for (r, c), v in sorted(got.items()):
        if FIRST_COL <= c < TWINS and not same(v, got.get((r, c - FIRST_COL + TWINS))):
            return f"{(r, c)}: {v!r}, its twin {got.get((r, c - FIRST_COL + TWINS))!r}"
    return difference_from_full(vm, 7, same)


def edit(vm, rnd):
    """One random edit; its description."""
    rows = table_rows(vm, 7)
    r = rnd.randrange(1, rows + 1)
    kind = rnd.randrange(8)
    if kind == 0:
        v = rnd.choice(rnd.amounts + ERRORS[:1])
        vm.set_cell(r, 2, v)
        return f"B{r} = {v!r}"
    if kind == 1:
        col = rnd.choice([1, 4, 5])
        v = rnd.choice({1: IDS, 4: REGIONS, 5: SCORES}[col] + ERRORS[1:])
        vm.set_cell(r, col, v)
        return f"{'ABCDE'[col - 1]}{r} = {v!r}"
    if kind == 2:
        v = 45_000 + rnd.randrange(0, rows // 3)
        vm.set_cell(r, 3, v)
        return f"C{r} = {v}"
    if kind == 3:
        n = rnd.randrange(1, 4)
        vm.insert_rows(r, n)
        for k in range(r, r + n):
            vm.set_range(f"A{k}:G{k}", [data_row(rnd, k)])
        last = table_rows(vm, 7)
        formulas = {}
        for k in range(r, r + n):
            formulas.update(row_formulas(k, last))
        vm.set_cell_formula_batch(formulas)
        return f"insert {n} rows at {r}"
    if kind == 4:
        n = rnd.randrange(1, 4)
        vm.delete_rows(r, n)
        return f"delete {n} rows at {r}"
    if kind == 5:
        formulas = vm.snapshot(include_formulas=True)["formulas"]["sheet1"]
        chosen = {cell: text for cell, text in formulas.items() if abs(cell[0] - r) < 10}
        vm.set_cell_formula_batch(chosen)
        return f"formulas of rows {r - 9}..{r + 9} entered again"
    if kind == 6:
        # An id over a block of rows: groups grow and shrink.
        v = rnd.choice(IDS)
        n = rnd.randrange(5, 30)
        vm.set_range(f"A{r}:A{r + n - 1}", [[v]] * n)
        return f"A{r}:A{r + n - 1} = {v!r}"
    v = rnd.choice(BLANKS)
    vm.set_cell(r, 7, v)
    return f"G{r} = {v!r}"


@pytest.mark.parametrize("seed, amounts", [(1, AMOUNTS), (2, EXACT_AMOUNTS), (3, AMOUNTS), (4, EXACT_AMOUNTS)])
def test_indexed_criteria_follow_random_edits(seed, amounts):
    rnd = random.Random(seed)
    rnd.amounts = amounts
    vm = build(rnd)
    steps = ["entered"]
    diff = first_difference(vm)
    assert diff is None, f"seed {seed}: {diff}"
    for _ in range(EDITS):
        steps.append(edit(vm, rnd))
        vm.recalculate()
        diff = first_difference(vm)
        assert diff is None, f"seed {seed}: {diff}\nsteps: {steps}"
