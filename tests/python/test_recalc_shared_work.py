"""Criteria functions and exact lookups over one table stay right when the
table changes between recalculations: cell writes, undo and redo, row
insertion and deletion, and a fork edited apart from its origin. Expected
values are computed here from the same table."""
import random

import pytest

from verdamo import Vm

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
