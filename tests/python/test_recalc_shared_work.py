"""Criteria functions and exact lookups over one table stay right when the
table changes between recalculations: cell writes, undo and redo, row
insertion and deletion, and a fork edited apart from its origin. Expected
values are computed here from the same table."""
import random

import pytest

from verdamo import ExcelError, Vm

ROWS = 60
CATS = ["a", "B", "c", "a*"]


def table(seed):
    rnd = random.Random(seed)
    return [(rnd.choice(CATS), rnd.randrange(4), rnd.randrange(1, 40))
            for _ in range(ROWS)]


FORMULAS = {
    # (row in column F) -> (formula, expected(table))
    1: ('=SUMIFS(Data!$C$1:$C$60,Data!$A$1:$A$60,"a",Data!$B$1:$B$60,">1")',
        lambda t: sum(c for a, b, c in t if a and a.lower() == "a" and b is not None and b > 1)),
    2: ('=COUNTIFS(Data!$A$1:$A$60,"b",Data!$B$1:$B$60,2)',
        lambda t: sum(1 for a, b, c in t if a and a.lower() == "b" and b == 2)),
    3: ('=COUNTIF(Data!$A$1:$A$60,"a~*")', lambda t: sum(1 for a, b, c in t if a == "a*")),
    4: ('=SUMIF(Data!$B$1:$B$60,3,Data!$C$1:$C$60)', lambda t: sum(c or 0 for a, b, c in t if b == 3)),
    5: ('=VLOOKUP(17,Data!$C$1:$C$60,1,FALSE)',
        lambda t: 17 if any(c == 17 for _, _, c in t) else "#N/A"),
    6: ('=MATCH(17,Data!$C$1:$C$60,0)',
        lambda t: next((i + 1 for i, (_, _, c) in enumerate(t) if c == 17), "#N/A")),
}


def build(seed):
    vm = Vm()
    vm.set_sheet("Data")
    for r, row in enumerate(table(seed), 1):
        for c, value in enumerate(row, 1):
            vm.set_cell(r, c, value)
    vm.set_sheet("Calc")
    vm.set_cell_formula_batch({(r, 6): text for r, (text, _) in FORMULAS.items()})
    return vm


def read_table(vm):
    vm.set_sheet("Data")
    # Beyond the table: rows that insertion pushed down stay inside the
    # ranges, which grow with them.
    rows = [tuple(vm.get_cell(r, c) for c in (1, 2, 3)) for r in range(1, ROWS + 11)]
    vm.set_sheet("Calc")
    return rows


def check(vm, what):
    vm.recalculate()
    t = read_table(vm)
    for r, (text, expected) in FORMULAS.items():
        got = vm.get_cell(r, 6)
        want = expected(t)
        got = str(got) if want == "#N/A" else got
        assert got == want, f"{what}: {text}"


def write_data(vm, row, values):
    vm.set_sheet("Data")
    for c, value in enumerate(values, 1):
        vm.set_cell(row, c, value)
    vm.set_sheet("Calc")


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_results_follow_every_edit_between_recalculations(seed):
    vm = build(seed)
    check(vm, "first")
    rnd = random.Random(seed)
    for step in range(8):
        write_data(vm, rnd.randrange(1, ROWS + 1), ("a", rnd.randrange(4), 17 + step % 2))
        check(vm, f"write {step}")
    assert vm.undo()
    check(vm, "undo")
    assert vm.undo()
    check(vm, "undo twice")
    assert vm.redo()
    check(vm, "redo")

    # Rows inserted above the table's last rows push cells out of the ranges
    # the formulas read; deleted rows pull others in.
    vm.set_sheet("Data")
    vm.insert_rows(5, 3)
    vm.set_sheet("Calc")
    check(vm, "rows inserted")
    vm.set_sheet("Data")
    vm.delete_rows(1, 4)
    vm.set_sheet("Calc")
    check(vm, "rows deleted")

    other = vm.fork()
    write_data(other, 1, ("a", 3, 17))
    write_data(vm, 2, ("B", 2, 5))
    check(other, "fork edited")
    check(vm, "origin edited apart from its fork")


# A running total, ranks and order statistics down a column of 150 values,
# entered one at a time (each entry reusing what the one above derived) or in
# one batch, then recalculated after edits that change, break and mend a row.
# Totals are Python's own sums in the same order: the same bits.
N = 150


def expected_column(values, r):
    kept = values[:r]
    errors = [v for v in values if isinstance(v, ExcelError)]
    numbers = [v for v in values if isinstance(v, float)]
    prefix_errors = [v for v in kept if isinstance(v, ExcelError)]
    total = 0.0
    for v in kept:
        if isinstance(v, float):
            total += v
    own = values[r - 1]
    if errors:
        rank = large = str(errors[0])
    else:
        rank = 1 + sum(x > own for x in numbers) if isinstance(own, float) else "#VALUE!"
        large = sorted(numbers, reverse=True)[r - 1] if r <= len(numbers) else "#NUM!"
    return (str(prefix_errors[0]) if prefix_errors else total), rank, large


def as_seen(v):
    return str(v) if isinstance(v, ExcelError) else v


@pytest.mark.parametrize("one_at_a_time", [True, False], ids=["entered one at a time", "batch"])
def test_running_totals_and_ranks_follow_edits(one_at_a_time):
    rnd = random.Random(11)
    values = [rnd.uniform(-1000, 1000) * 10.0 ** rnd.randrange(-3, 4) for _ in range(N)]
    vm = Vm()
    for r, v in enumerate(values, 1):
        vm.set_cell(r, 1, v)
    formulas = {}
    for r in range(1, N + 1):
        formulas[(r, 2)] = f"=SUM($A$1:A{r})"
        formulas[(r, 3)] = f"=RANK.EQ(A{r},$A$1:$A${N})"
        formulas[(r, 4)] = f"=LARGE($A$1:$A${N},{r})"
    if one_at_a_time:
        for (r, c), text in formulas.items():
            vm.set_cell_formula(r, c, text)
    else:
        vm.set_cell_formula_batch(formulas)
    edits = [(75, rnd.uniform(-5, 5)), (40, ExcelError("#N/A")), (40, 0.125), (120, 1e15), (3, -2.5e-3)]
    for step in range(len(edits) + 1):
        vm.recalculate()
        for r in range(1, N + 1):
            got = tuple(as_seen(vm.get_cell(r, c)) for c in (2, 3, 4))
            assert got == expected_column(values, r), f"step {step}, row {r}"
        if step < len(edits):
            row, value = edits[step]
            values[row - 1] = value
            vm.set_cell(row, 1, value)
