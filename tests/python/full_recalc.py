"""A sheet compared with a fresh full recalculation of its cells: a new Vm
given the same values and formula texts (the values first, then the
formulas as one batch)."""
from verdamo import Vm


def rebuilt(vm, cols):
    """The new Vm, fully recalculated; the table's values are in columns
    1..cols of sheet1."""
    snap = vm.snapshot(include_formulas=True)
    formulas = snap["formulas"]["sheet1"]
    values = snap["sheets"]["sheet1"]
    fresh = Vm()
    last = max((r for r, _ in values), default=1)
    fresh.set_range(f"A1:{chr(ord('A') + cols - 1)}{last}",
                    [[None if (r, c) in formulas else values.get((r, c)) for c in range(1, cols + 1)]
                     for r in range(1, last + 1)])
    fresh.set_cell_formula_batch(formulas)
    fresh.recalculate()
    return fresh


def difference_from_full(vm, cols, same):
    """The first cell where `vm` and its full recalculation differ by
    `same(a, b)`, described; None when none does."""
    got = vm.snapshot()["sheets"]["sheet1"]
    want = rebuilt(vm, cols).snapshot()["sheets"]["sheet1"]
    for cell in sorted(set(got) | set(want)):
        if not same(got.get(cell), want.get(cell)):
            return f"{cell}: {got.get(cell)!r} here, {want.get(cell)!r} in a full recalculation"
    return None


def table_rows(vm, cols):
    """The last row holding a value in columns 1..cols."""
    return max(r for (r, c) in vm.snapshot()["sheets"]["sheet1"] if c <= cols)
