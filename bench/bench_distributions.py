"""Distributions through the Python API against scipy.stats on the same
arguments: 100,000 each of T.DIST, CHISQ.INV, BETA.DIST, cumulative
BINOM.DIST (n = 1,000) and cumulative POISSON.DIST (mean 1,000), and one
POISSON.DIST(1000000,1000000,TRUE).

verdamo is timed on set_cell_formula for every formula (parse, read the
argument cells, compute, store), the 100,000 of one function in one
transaction; scipy on one vectorised call over arrays already in memory. Each
line gives the time, the ratio scipy time / verdamo time, and the largest
difference between the two results."""
import time

import numpy
from scipy import stats

import verdamo

N = 100_000


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def report(name, ours, peer, diff):
    print(f"{name:<40} verdamo {ours * 1e3:9.1f} ms   scipy {peer * 1e3:8.2f} ms   "
          f"ratio {peer / ours:7.4f}   max diff {diff:.1e}")


def bench(name, columns, formula, scipy_fn):
    """`columns` are the argument arrays, written to A, B, C...; `formula`
    refers to them by row as {r}."""
    vm = verdamo.Vm()
    letters = "ABCDEFG"[:len(columns)]
    for letter, values in zip(letters, columns):
        vm.set_range(f"{letter}1:{letter}{N}", [[float(v)] for v in values])

    def ours():
        vm.begin_transaction()
        for r in range(1, N + 1):
            vm.set_cell_formula(r, 10, formula.format(r=r))
        vm.commit_transaction()
        return numpy.array([vm.get_cell(r, 10) for r in range(1, N + 1)], dtype=float)

    t_ours, got = timed(ours)
    t_peer, want = timed(lambda: scipy_fn(*columns))
    report(name, t_ours, t_peer, float(numpy.max(numpy.abs(got - want))))


def main():
    rng = numpy.random.default_rng(32)
    df = rng.uniform(1, 100, N)
    bench("T.DIST (cumulative)", [rng.normal(0, 3, N), df], "=T.DIST(A{r},B{r},TRUE)",
          lambda x, d: stats.t.cdf(x, d))
    bench("CHISQ.INV", [rng.uniform(0.01, 0.99, N), df], "=CHISQ.INV(A{r},B{r})",
          lambda p, d: stats.chi2.ppf(p, d))
    a, b = rng.uniform(0.5, 50, N), rng.uniform(0.5, 50, N)
    bench("BETA.DIST (cumulative)", [rng.uniform(0, 1, N), a, b], "=BETA.DIST(A{r},B{r},C{r},TRUE)",
          lambda x, a, b: stats.beta.cdf(x, a, b))
    bench("BINOM.DIST (cumulative, n = 1,000)", [rng.integers(0, 1001, N), rng.uniform(0.05, 0.95, N)],
          "=BINOM.DIST(A{r},1000,B{r},TRUE)", lambda k, p: stats.binom.cdf(k, 1000, p))
    bench("POISSON.DIST (cumulative, mean 1,000)", [rng.integers(800, 1200, N)], "=POISSON.DIST(A{r},1000,TRUE)",
          lambda x: stats.poisson.cdf(x, 1000))

    vm = verdamo.Vm()
    t_ours, got = timed(lambda: (vm.set_cell_formula(1, 1, "=POISSON.DIST(1000000,1000000,TRUE)"),
                                 vm.get_cell(1, 1))[1])
    t_peer, want = timed(lambda: stats.poisson.cdf(1_000_000, 1_000_000))
    report("POISSON.DIST(1000000,1000000,TRUE)", t_ours, t_peer, abs(got - want))


if __name__ == "__main__":
    main()
