"""Matrix and array functions through the Python API against numpy on the
same data: MMULT and MINVERSE of 300 x 300, MDETERM of 500 x 500 read from
cells, SUMPRODUCT over two 1,000,000-cell columns, and RANDARRAY(1000,1000).

verdamo is timed on set_cell_formula, which parses the formula, gathers the
cells, computes and stores the result; numpy on the operation alone over
arrays already in memory. Each line gives the best of three runs and the ratio
numpy time / verdamo time. verdamo's results are checked against numpy's.
numpy's linear algebra runs on one thread, as verdamo does."""
import os

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")

import numpy  # noqa: E402 (after the thread settings)

import verdamo  # noqa: E402
from timing import best_of, formula_result, report as report_peer  # noqa: E402


def letters(c):
    out = ""
    while c:
        c, r = divmod(c - 1, 26)
        out = chr(ord("A") + r) + out
    return out


def a1(top, left, rows, cols):
    return f"{letters(left)}{top}:{letters(left + cols - 1)}{top + rows - 1}"


def put(vm, top, left, m):
    vm.set_range(a1(top, left, *m.shape), m.tolist())
    return a1(top, left, *m.shape)


def report(name, ours, peer):
    report_peer(name, ours, peer, "numpy", width=40)


def bench_formula(name, vm, formula, numpy_fn, compare):
    ours = best_of(lambda: formula_result(vm, formula))
    peer = best_of(numpy_fn)
    compare(formula_result(vm, formula), numpy_fn())
    report(name, ours, peer)


def close(ours, theirs):
    numpy.testing.assert_allclose(numpy.ravel(numpy.asarray(ours, dtype=float)), numpy.ravel(theirs),
                                  rtol=1e-6, atol=1e-9)


def same_size_in_unit_interval(ours, theirs):
    values = numpy.asarray(ours, dtype=float)
    assert values.size == theirs.size and values.min() >= 0 and values.max() < 1


def main():
    rng = numpy.random.default_rng(7)

    vm = verdamo.Vm()
    a = rng.uniform(-1, 1, (300, 300)) + numpy.eye(300) * 300
    b = rng.uniform(-1, 1, (300, 300))
    ra, rb = put(vm, 1, 1, a), put(vm, 301, 1, b)
    bench_formula("MMULT 300x300 by 300x300", vm, f"=MMULT({ra},{rb})", lambda: a @ b, close)
    bench_formula("MINVERSE 300x300", vm, f"=MINVERSE({ra})", lambda: numpy.linalg.inv(a), close)

    vm = verdamo.Vm()
    d = rng.uniform(-0.01, 0.01, (500, 500)) + numpy.eye(500)  # a determinant near 1
    rd = put(vm, 1, 1, d)
    bench_formula("MDETERM 500x500", vm, f"=MDETERM({rd})", lambda: numpy.linalg.det(d),
                  lambda ours, theirs: numpy.testing.assert_allclose(ours, theirs, rtol=1e-6))

    vm = verdamo.Vm()
    columns = rng.integers(-1000, 1000, (1_000_000, 2)).astype(float) / 8
    put(vm, 1, 1, columns)
    x, y = columns[:, 0].copy(), columns[:, 1].copy()
    bench_formula("SUMPRODUCT of two 1,000,000-cell columns", vm, "=SUMPRODUCT(A1:A1000000,B1:B1000000)",
                  lambda: numpy.dot(x, y), lambda ours, theirs: numpy.testing.assert_allclose(ours, theirs))

    vm = verdamo.Vm()
    bench_formula("RANDARRAY(1000,1000)", vm, "=RANDARRAY(1000,1000)", lambda: rng.random((1000, 1000)),
                  same_size_in_unit_interval)


if __name__ == "__main__":
    main()
