"""Statistics through the Python API against numpy on the same data: STDEV,
MEDIAN, PERCENTILE.EXC and CORREL over 1,000,000-cell columns, and 10,000
RANK formulas over 10,000 cells.

verdamo is timed on set_cell_formula (parse, gather the cells, compute,
store); numpy on the operation alone over arrays already in memory. The RANK
formulas are set in one transaction and timed together; numpy ranks the same
10,000 numbers by sorting once and searching. Each line gives the best of
three runs and the ratio numpy time / verdamo time; results are checked
against numpy's."""
import numpy

import verdamo
from timing import best_of, formula_result, report as report_peer


def report(name, ours, peer):
    report_peer(name, ours, peer, "numpy")


def bench_formula(name, vm, formula, numpy_fn):
    ours = best_of(lambda: formula_result(vm, formula))
    peer = best_of(numpy_fn)
    numpy.testing.assert_allclose(formula_result(vm, formula), numpy_fn(), rtol=1e-9)
    report(name, ours, peer)


def bench_rank(rng):
    n = 10_000
    values = rng.integers(0, 5_000, n).astype(float)
    vm = verdamo.Vm()
    vm.set_range(f"A1:A{n}", [[v] for v in values])
    columns = iter(range(2, 100))

    def ours():
        col = next(columns)
        vm.begin_transaction()
        for r in range(1, n + 1):
            vm.set_cell_formula(r, col, f"=RANK(A{r},$A$1:$A${n})")
        vm.commit_transaction()
        return col

    def peer():
        ordered = numpy.sort(values)
        return n - numpy.searchsorted(ordered, values, side="right") + 1

    t_ours = best_of(ours)
    t_peer = best_of(peer)
    col = ours()
    got = numpy.array([vm.get_cell(r, col) for r in range(1, n + 1)])
    numpy.testing.assert_array_equal(got, peer())
    report("10,000 RANK over 10,000 cells", t_ours, t_peer)


def main():
    rng = numpy.random.default_rng(31)
    vm = verdamo.Vm()
    x = rng.normal(100, 15, 1_000_000).round(4)
    y = (0.5 * x + rng.normal(0, 5, x.size)).round(4)
    vm.set_range("A1:B1000000", numpy.column_stack([x, y]).tolist())
    bench_formula("STDEV of 1,000,000 cells", vm, "=STDEV(A1:A1000000)", lambda: numpy.std(x, ddof=1))
    bench_formula("MEDIAN of 1,000,000 cells", vm, "=MEDIAN(A1:A1000000)", lambda: numpy.median(x))
    bench_formula("PERCENTILE.EXC of 1,000,000 cells", vm, "=PERCENTILE.EXC(A1:A1000000,0.3)",
                  lambda: numpy.percentile(x, 30, method="weibull"))
    bench_formula("CORREL of two 1,000,000-cell columns", vm, "=CORREL(A1:A1000000,B1:B1000000)",
                  lambda: numpy.corrcoef(x, y)[0, 1])
    bench_rank(rng)


if __name__ == "__main__":
    main()
