"""SUM over a few cells, and over an OFFSET window of constant offsets,
filled down a column: the recalculation runs them as compact steps, and each
must give what SUM gives for those cells: numbers (dates included) added in
reading order, the first error the answer, texts, Booleans and blanks
skipped, #REF! where a copy's window leaves the sheet."""
import random

import pytest

from verdamo import ExcelError, Vm

ROWS = 40
VALUES = [1, 2.5, 0.1, -3, "5", True, None, "x", ExcelError("#N/A"), ExcelError("#DIV/0!"), 1e300, 0.2]
REF = ExcelError("#REF!")

# (formula for row r, the cells it sums: [(sheet, row, col)] in reading
# order, or None where the window leaves the sheet), the factor applied.
CASES = [
    ("=SUM(A{r}:C{r})", lambda r: [(0, r, c) for c in (1, 2, 3)], 1),
    ("=SUM(C{r}:A{r})*2", lambda r: [(0, r, c) for c in (1, 2, 3)], 2),
    ("=SUM(OFFSET(A{r},0,0,10,1))", lambda r: [(0, k, 1) for k in range(r, r + 10)], 1),
    ("=SUM(OFFSET(A{r},-2,1,3,2))", lambda r: None if r < 3 else [(0, k, c) for k in range(r - 2, r + 1)
                                                                 for c in (2, 3)], 1),
    ("=SUM(OFFSET(B{r}:C{r},1,-1))", lambda r: [(0, r + 1, c) for c in (1, 2)], 1),
    ("=SUM(Other!A{r}:B{r})", lambda r: [(1, r, c) for c in (1, 2)], 1),
    ("=SUM(OFFSET(Other!B{r},-1,0,2,1))", lambda r: None if r < 2 else [(1, r - 1, 2), (1, r, 2)], 1),
]
FIRST_COL = 5


def expected(grid, cells, factor):
    if cells is None:
        return REF
    total = 0
    for sheet, r, c in cells:
        v = grid[sheet].get((r, c))
        if isinstance(v, ExcelError):
            return v
        if isinstance(v, (int, float)) and not isinstance(v, bool):
            total += v
    total *= factor
    return total


def fill(vm, rnd):
    grid = []
    for sheet in ("Sheet1", "Other"):
        rows = [[rnd.choice(VALUES) for _ in range(3)] for _ in range(ROWS)]
        vm.set_sheet(sheet)
        vm.set_range(f"A1:C{ROWS}", rows)
        grid.append({(r, c): v for r, row in enumerate(rows, 1) for c, v in enumerate(row, 1)})
    vm.set_sheet("Sheet1")
    return grid


@pytest.mark.parametrize("seed", [1, 2])
def test_compact_sums_add_their_cells_as_sum_does(seed):
    rnd = random.Random(seed)
    vm = Vm()
    fill(vm, rnd)
    vm.set_cell_formula_batch({(r, FIRST_COL + i): f.format(r=r) for r in range(1, ROWS + 1)
                               for i, (f, _, _) in enumerate(CASES)})
    # New values everywhere: every formula runs in the recalculation.
    grid = fill(vm, rnd)
    vm.recalculate()
    for r in range(1, ROWS + 1):
        for i, (f, cells, factor) in enumerate(CASES):
            got, want = vm.get_cell(r, FIRST_COL + i), expected(grid, cells(r), factor)
            if isinstance(want, ExcelError):
                assert got == want, f"{f.format(r=r)}: {got!r}, not {want!r}"
            else:
                assert not isinstance(got, (bool, ExcelError)) and got == want, f"{f.format(r=r)}: {got!r}, not {want!r}"
