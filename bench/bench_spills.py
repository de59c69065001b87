"""Spilling results cost little more than results kept in one cell: 10,000
formulas =SEQUENCE(1,3,A{i}*$B$1) each spill into three cells; beside them the
same workbook whose formulas take the first element only
(=INDEX(SEQUENCE(1,3,A{i}*$B$1),1,1)), so no cell but the anchor is written.
Timed: entering the formulas one by one (each evaluated and placed at once),
one edit then recalculation, of an input one formula reads (A{n/2}) and of
one every formula reads ($B$1), and an input write undone and redone (a few
tables beside the formulas, which no spill may reach). Aim: spills within 2x
of no spills.

    bench_spills.py [N]    N divides the formula count for a quick run.
"""
import sys
import time

import verdamo
from timing import best_of

FORMULAS = 10_000 // (int(sys.argv[1]) if len(sys.argv) > 1 else 1)
FORMS = [
    ("spilling", "=SEQUENCE(1,3,A{i}*$B$1)"),
    ("one cell", "=INDEX(SEQUENCE(1,3,A{i}*$B$1),1,1)"),
]


def workbook(template):
    """The workbook, and how long entering its formulas took."""
    vm = verdamo.Vm()
    vm.set_range(f"A1:A{FORMULAS}", [[i] for i in range(1, FORMULAS + 1)])
    vm.set_cell(1, 2, 1)
    for t in range(5):
        vm.set_range(f"H{t * 10 + 1}:I{t * 10 + 1}", [["Qty", "Price"]])
        vm.create_table(f"H{t * 10 + 1}:I{t * 10 + 5}", name=f"Beside_{t}")
    formulas = {(i, 3): template.format(i=i) for i in range(1, FORMULAS + 1)}
    start = time.perf_counter()
    vm.set_cell_formula_batch(formulas)
    entered = time.perf_counter() - start
    vm.recalculate()
    return vm, entered


def main():
    print(f"{FORMULAS} formulas, best of 5")
    times = {}
    for name, template in FORMS:
        vm, entered = workbook(template)
        edits = iter(range(1, 1_000_000))

        def one_input():
            vm.set_cell(FORMULAS // 2, 1, next(edits))
            vm.recalculate()

        def shared_input():
            vm.set_cell(1, 2, next(edits) % 7 + 1)
            vm.recalculate()

        def undone_and_redone():
            vm.set_cell(FORMULAS // 2, 1, next(edits))
            vm.undo()
            vm.redo()

        times[name] = (entered, best_of(one_input, 5), best_of(shared_input, 5), best_of(undone_and_redone, 5))
        assert vm.get_cell(1, 3) == vm.get_cell(1, 2)
        if name == "spilling":
            assert vm.get_cell(1, 5) == vm.get_cell(1, 3) + 2
    for k, label in enumerate(("formulas entered one by one", "edit read by one formula", "edit read by every formula",
                                  "write undone and redone")):
        spill, plain = times["spilling"][k], times["one cell"][k]
        print(f"{label:<28} spilling {spill * 1e3:8.3f} ms   one cell {plain * 1e3:8.3f} ms   "
              f"ratio {spill / plain:5.2f} (aim <= 2)")


if __name__ == "__main__":
    main()
