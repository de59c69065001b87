"""Formulas entered one at a time cost about what computing them costs: over a
sheet of 20,000 rows (2,000 distinct keys in A, numbers in B, 20,000 distinct
keys in E and numbers in F), 20,000 formulas each of =SUMIFS(B:B,A:A,A{r}),
=COUNTIF(A:A,A{r}) and =VLOOKUP(A{r},E:F,2,FALSE) entered in column H one
`set_cell_formula` call at a time (each an undo step), in one transaction, in
one `set_cell_formula_batch` call and by a macro assigning each cell's
Formula, against one full recalculation of them (a formula text changed,
then recalculate(); best of three). Aim: every entry within 3x of the
recalculation. Entered values are checked against the recalculated ones.

    bench_entry.py [N]    N divides the row and formula count for a quick run.
"""
import gc
import sys
import time

import verdamo

DIVISOR = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 1
ROWS = 20_000 // DIVISOR
KEYS = max(1, 2_000 // DIVISOR)
AIM = 3.0

FORMS = [
    ("SUMIFS", "=SUMIFS(B:B,A:A,A{r})"),
    ("COUNTIF", "=COUNTIF(A:A,A{r})"),
    ("VLOOKUP", "=VLOOKUP(A{r},E:F,2,FALSE)"),
]


def table():
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.set_range(f"A1:B{ROWS}", [[f"key{r * 7919 % KEYS}", r] for r in range(1, ROWS + 1)])
    vm.set_range(f"E1:F{ROWS}", [[f"key{r}", r * 2] for r in range(1, ROWS + 1)])
    return vm


def one_by_one(vm, texts):
    for r, text in enumerate(texts, 1):
        vm.set_cell_formula(r, 8, text)


def in_transaction(vm, texts):
    vm.begin_transaction()
    one_by_one(vm, texts)
    vm.commit_transaction()


def in_batch(vm, texts):
    vm.set_cell_formula_batch({(r, 8): text for r, text in enumerate(texts, 1)})


def by_macro(template):
    # The formula text built by the macro itself, as a report macro does.
    head, tail = template.split("{r}")
    quote = lambda s: s.replace('"', '""')
    source = (f"Sub Main()\n For r = 1 To {ROWS}\n"
              f"  Cells(r, 8).Formula = \"{quote(head)}\" & r & \"{quote(tail)}\"\n"
              f" Next\nEnd Sub\n")
    return lambda vm, texts: vm.run(source, "Main")


def timed(fn):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        fn()
        return time.perf_counter() - start
    finally:
        gc.enable()


def entry(way, texts, runs=3):
    """Best time of entering every formula on a fresh table, and the values
    entered. One model lives at a time, so none pays for another's memory."""
    best, values = None, None
    for _ in range(runs):
        vm = table()
        t = timed(lambda: way(vm, texts))
        best = t if best is None else min(best, t)
        values = vm.get_range(f"H1:H{ROWS}")
        del vm
    return best, values


def full_recalculation(texts, runs=3):
    """Best time of a full recalculation of the formulas, the time of the
    first one after entering them (which builds the dependency graph too),
    and their values."""
    vm = table()
    one_by_one(vm, texts)
    first = timed(vm.recalculate)
    best = None
    for i in range(runs):
        # A changed formula text makes the next recalculation a full one.
        vm.set_cell_formula(1, 8, texts[0] + ("+0" if i % 2 == 0 else ""))
        t = timed(vm.recalculate)
        best = t if best is None else min(best, t)
    return best, first, vm.get_range(f"H1:H{ROWS}")


def main():
    print(f"{ROWS:,} rows, {ROWS:,} formulas each; ratio = entry / full recalculation (aim <= {AIM:g})")
    for name, template in FORMS:
        texts = [template.format(r=r) for r in range(1, ROWS + 1)]
        ways = [("one by one", one_by_one), ("in a transaction", in_transaction),
                ("in a batch", in_batch), ("by a macro", by_macro(template))]
        recalc, first, recalculated = full_recalculation(texts)
        times = {}
        for label, way in ways:
            times[label], entered = entry(way, texts)
            if entered != recalculated:
                raise AssertionError(f"{name}: the values entered {label} differ from the recalculated ones")
        print(f"{name:<8} full recalculation {recalc * 1e3:8.1f} ms   (the first after the entries {first * 1e3:.1f} ms)")
        for label, _ in ways:
            ratio = times[label] / recalc
            print(f"  {label:<18} {times[label] * 1e3:8.1f} ms   ratio {ratio:5.2f}"
                  f"{'' if ratio <= AIM else '   above the aim'}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
