"""SUBTOTAL, AGGREGATE and the database functions through the Python API
against pandas on the same data.

SUBTOTAL(9, ...) and AGGREGATE(14, 6, ..., 10) run over a 1,000,000-cell
column that holds 1,000 nested SUBTOTAL formulas, each timed on
set_cell_formula (parse, gather the cells, compute, store); pandas sums the
column under a mask that leaves the nested totals out, and takes the 10th
largest value. 1,000 DSUM and 1,000 DCOUNT formulas over a 100,000-row
database with a two-row criteria block are set in one transaction each;
pandas builds the same mask and sums (or counts) 1,000 times. Each line gives
the best of three runs and the ratio pandas time / verdamo time; results are
checked against pandas'."""
import numpy
import pandas

import verdamo
from timing import best_of, formula_result, report as report_peer


def report(name, ours, peer):
    report_peer(name, ours, peer, "pandas", width=52)


def bench_totals(rng):
    n, every = 1_000_000, 1_000
    values = rng.integers(0, 1_000, n).astype(float)
    nested = numpy.zeros(n, dtype=bool)
    nested[every - 1::every] = True
    vm = verdamo.Vm()
    vm.set_range(f"A1:A{n}", [[v] for v in values])
    vm.begin_transaction()
    for r in range(every, n + 1, every):
        vm.set_cell_formula(r, 1, f"=SUBTOTAL(9,A{r - every + 1}:A{r - 1})")
        values[r - 1] = vm.get_cell(r, 1)
    vm.commit_transaction()
    frame = pandas.DataFrame({"value": values, "nested": nested})

    subtotal = f"=SUBTOTAL(9,A1:A{n})"
    ours = best_of(lambda: formula_result(vm, subtotal))
    peer = best_of(lambda: frame["value"][~frame["nested"]].sum())
    assert formula_result(vm, subtotal) == frame["value"][~frame["nested"]].sum()
    report("SUBTOTAL(9) over 1,000,000 cells, 1,000 nested", ours, peer)

    # Options 6 keep the nested totals.
    large = f"=AGGREGATE(14,6,A1:A{n},10)"
    ours = best_of(lambda: formula_result(vm, large))
    peer = best_of(lambda: frame["value"].nlargest(10).iloc[-1])
    assert formula_result(vm, large) == frame["value"].nlargest(10).iloc[-1]
    report("AGGREGATE(14,6,...,10) over 1,000,000 cells", ours, peer)


def bench_database(rng):
    n, formulas = 100_000, 1_000
    regions = numpy.array(["East", "West", "North", "South"])[rng.integers(0, 4, n)]
    sales = rng.integers(0, 1_000, n).astype(float)
    frame = pandas.DataFrame({"Region": regions, "Sales": sales})
    vm = verdamo.Vm()
    vm.set_range(f"A1:B{n + 1}", [["Region", "Sales"]] + [[r, s] for r, s in zip(regions, sales)])
    vm.set_range("D1:E2", [["Region", "Sales"], ["East", ">500"]])
    columns = iter(range(10, 100))

    def ours(name):
        col = next(columns)
        vm.begin_transaction()
        for r in range(1, formulas + 1):
            vm.set_cell_formula(r, col, f"={name}($A$1:$B${n + 1},\"Sales\",$D$1:$E$2)")
        vm.commit_transaction()
        return vm.get_cell(formulas, col)

    def mask():
        return (frame["Region"] == "East") & (frame["Sales"] > 500)

    for name, peer_fn in (("DSUM", lambda: frame["Sales"][mask()].sum()),
                          ("DCOUNT", lambda: int(mask().sum()))):
        t_ours = best_of(lambda: ours(name))
        t_peer = best_of(lambda: [peer_fn() for _ in range(formulas)])
        assert ours(name) == peer_fn()
        report(f"1,000 {name} over 100,000 records", t_ours, t_peer)


def main():
    rng = numpy.random.default_rng(34)
    bench_totals(rng)
    bench_database(rng)


if __name__ == "__main__":
    main()
