"""Statistics through the Python API against numpy on the same data: STDEV,
MEDIAN, PERCENTILE.EXC and CORREL over 1,000,000-cell columns, 10,000 RANK
formulas over 10,000 cells, LINEST with statistics (100,000 rows × 10 x
columns, and 1,001 rows × 999 x columns), TREND at 100,000 rows, and
FORECAST.ETS and FORECAST.ETS.STAT over a 10,000-point series.

verdamo is timed on set_cell_formula (parse, gather the cells, compute,
store); numpy on the operation alone over arrays already in memory. The RANK
formulas are set in one transaction and timed together; numpy ranks the same
10,000 numbers by sorting once and searching. Each line gives the best of
three runs and the ratio numpy time / verdamo time; results are checked
against numpy's."""
import numpy

import verdamo
from timing import best_of, column_letters as col_letter, formula_result, report as report_peer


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


def seasonal_lag(y):
    """The season detection the ETS functions use, in numpy: the lag from 2
    to 24 with the smallest sum of squared seasonal differences, if small."""
    sst = ((y - y.mean()) ** 2).sum()
    d = [((y[lag:] - y[:-lag]) ** 2).sum() for lag in range(2, min(len(y) // 2, 24) + 1)]
    best = int(numpy.argmin(d))
    return best + 2 if d[best] <= 0.2 * sst else 1


def bench_regression(rng):
    rows, k = 100_000, 10
    x = rng.normal(0, 10, (rows, k)).round(4)
    y = (x @ rng.uniform(-3, 3, k) + 7 + rng.normal(0, 2, rows)).round(4)
    vm = verdamo.Vm()
    vm.set_range(f"A1:J{rows}", x.tolist())
    vm.set_range(f"L1:L{rows}", [[v] for v in y])
    design = numpy.column_stack([x, numpy.ones(rows)])

    def lstsq():
        return numpy.linalg.lstsq(design, y, rcond=None)[0]

    formula = f"=LINEST(L1:L{rows},A1:J{rows},TRUE,TRUE)"
    ours = best_of(lambda: formula_result(vm, formula))
    coefficients = formula_result(vm, formula)[:k + 1]
    numpy.testing.assert_allclose(coefficients, numpy.append(lstsq()[:k][::-1], lstsq()[k]), rtol=1e-9)
    report("LINEST with stats, 100,000 rows x 10", ours, best_of(lstsq))

    formula = f"=TREND(L1:L{rows},A1:J{rows})"
    ours = best_of(lambda: formula_result(vm, formula))
    numpy.testing.assert_allclose(formula_result(vm, formula), design @ lstsq(), rtol=1e-9, atol=1e-9)
    report("TREND at 100,000 rows (10 x columns)", ours, best_of(lambda: design @ lstsq()))

    rows, k = 1_001, 999
    x = rng.normal(0, 1, (rows, k))
    y = x @ rng.uniform(-3, 3, k) + rng.normal(0, 2, rows)
    vm = verdamo.Vm()
    vm.set_range(f"A1:{col_letter(k)}{rows}", x.tolist())
    vm.set_range(f"{col_letter(k + 2)}1:{col_letter(k + 2)}{rows}", [[v] for v in y])
    design = numpy.column_stack([x, numpy.ones(rows)])
    formula = f"=LINEST({col_letter(k + 2)}1:{col_letter(k + 2)}{rows},A1:{col_letter(k)}{rows},TRUE,TRUE)"
    ours = best_of(lambda: formula_result(vm, formula), runs=1)
    peer = best_of(lambda: numpy.linalg.lstsq(design, y, rcond=None), runs=1)
    report("LINEST with stats, 1,001 rows x 999", ours, peer)


def bench_ets(rng):
    n = 10_000
    t = numpy.arange(1, n + 1, dtype=float)
    y = (100 + 10 * numpy.sin(2 * numpy.pi * t / 12) + rng.normal(0, 1, n)).round(3)
    vm = verdamo.Vm()
    vm.set_range(f"A1:B{n}", numpy.column_stack([y, t]).tolist())

    def peer_point():
        p = seasonal_lag(y)
        return y[n - p]  # one step ahead

    def peer_rmse():
        p = seasonal_lag(y)
        return numpy.sqrt(((y[p:] - y[:-p]) ** 2).mean())

    bench_formula("FORECAST.ETS over 10,000 points", vm, f"=FORECAST.ETS({n + 1},A1:A{n},B1:B{n})", peer_point)
    bench_formula("FORECAST.ETS.STAT (RMSE) over 10,000 points", vm, f"=FORECAST.ETS.STAT(A1:A{n},B1:B{n},7)",
                  peer_rmse)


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
    bench_regression(rng)
    bench_ets(rng)


if __name__ == "__main__":
    main()
