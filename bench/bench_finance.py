"""Financial solvers through the Python API, each family timed on its own
as its formulas are set (a set formula is evaluated at once): 10,000 YIELD formulas on 30-year semi-annual bonds (each
builds its coupon schedule once and bisects 100 times), 10,000 XIRR and
10,000 IRR (guess 0.01) over rows of 120 monthly flows, and 10,000 RATE formulas.
numpy-financial (`rate` vectorised over all loans at once, `irr` per row on
the first 500 rows) and a scipy `brentq` XIRR per row run on the same data in
the same run, with the ratio of the time per formula (peer / verdamo); every
peer result is checked against verdamo's.

Usage: bench_finance.py [divisor]  (divides the formula counts; default 1)"""
import random
import sys
import time

from openpyxl.utils import get_column_letter

import verdamo

COUNT, FLOWS = 10_000, 120
FIRST_DAY = 40_000  # 2009-07-06


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def workload(n):
    rng = random.Random(39)
    bonds = []
    for _ in range(n):
        settle = rng.randint(40_000, 46_000)
        bonds.append((settle, settle + 30 * 365 + rng.randint(0, 180), round(rng.uniform(0.01, 0.08), 4),
                      round(rng.uniform(70, 130), 3)))
    rows = []
    for _ in range(n):
        invest = -rng.uniform(50_000, 150_000)
        rows.append([invest] + [rng.uniform(500, 3000) for _ in range(FLOWS - 1)])
    loans = []
    for _ in range(n):
        # Payments that repay the loan at a known rate.
        nper, rate, pv = rng.randint(12, 360), rng.uniform(0.001, 0.02), rng.uniform(10_000, 200_000)
        loans.append((nper, -pv * rate / (1 - (1 + rate) ** -nper), pv))
    dates = [FIRST_DAY + round(i * 365.25 / 12) for i in range(FLOWS)]
    return bonds, rows, loans, dates


def verdamo_runs(bonds, rows, loans, dates):
    """Per family: (recalculation seconds, values)."""
    n = len(rows)
    last = get_column_letter(FLOWS)
    vm = verdamo.Vm()
    vm.begin_transaction()
    for c, d in enumerate(dates, 1):
        vm.set_cell(1, c, d)
    for r, flows in enumerate(rows, 2):
        for c, v in enumerate(flows, 1):
            vm.set_cell(r, c, v)
    vm.commit_transaction()
    families = {
        "YIELD": [f"=YIELD({s},{m},{rate},{pr},100,2,0)" for s, m, rate, pr in bonds],
        "XIRR": [f"=XIRR(A{r}:{last}{r},$A$1:${last}$1)" for r in range(2, n + 2)],
        # Monthly flows: a monthly guess (the default 0.1 is far off).
        "IRR": [f"=IRR(A{r}:{last}{r},0.01)" for r in range(2, n + 2)],
        "RATE": [f"=RATE({k},{p},{v})" for k, p, v in loans],
    }
    # Setting a formula evaluates it at once (and nothing else), so each
    # family is timed by setting its column.
    out = {}
    for col, (name, formulas) in enumerate(families.items(), FLOWS + 2):
        batch = {(r, col): f for r, f in enumerate(formulas, 2)}
        seconds, _ = timed(lambda: vm.set_cell_formula_batch(batch))
        out[name] = seconds, [vm.get_cell(r, col) for r in range(2, n + 2)]
    return out


def main():
    divisor = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    n = COUNT // divisor
    bonds, rows, loans, dates = workload(n)
    ours = verdamo_runs(bonds, rows, loans, dates)
    print(f"{n:,} formulas per family ({FLOWS} flows per XIRR and IRR); ratio = peer / verdamo")
    for name, (seconds, _) in ours.items():
        print(f"{name:<6} verdamo {seconds:8.3f} s  ({seconds / n * 1e6:8.1f} us per formula)")
    sys.stdout.flush()

    try:
        import numpy as np
        import numpy_financial as npf
        from scipy.optimize import brentq
    except ImportError:
        print("numpy-financial or scipy: not installed, skipped")
        return

    def xirr(flows):
        times = [(d - dates[0]) / 365 for d in dates]

        def npv(r):
            return sum(v / (1 + r) ** t for v, t in zip(flows, times))
        return brentq(npv, -0.99, 10, xtol=1e-12)

    nper = np.array([k for k, _, _ in loans], dtype=float)
    pmt = np.array([p for _, p, _ in loans])
    pv = np.array([v for _, _, v in loans])
    # numpy-financial's irr (polynomial roots) takes about 13 ms a row here, so
    # it runs on the first 500 rows; the ratio compares time per formula.
    few = min(n, 500)
    peers = {
        "RATE": ("numpy-financial rate", n, lambda: npf.rate(nper, pmt, pv, 0, tol=1e-10)),
        "IRR": ("numpy-financial irr", few, lambda: [npf.irr(f) for f in rows[:few]]),
        "XIRR": ("scipy brentq", n, lambda: [xirr(f) for f in rows]),
    }
    for name, (label, k, fn) in peers.items():
        seconds, got = timed(fn)
        mine, expected = ours[name]
        wrong = sum(not (isinstance(e, float) and abs(float(g) - e) <= 1e-7 * max(1, abs(e)))
                    for g, e in zip(got, expected))
        note = f"   ({wrong} of {k} results differ from verdamo's)" if wrong else ""
        ratio = (seconds / k) / (mine / n)
        print(f"{name:<6} {label:<22} {k:>6,} in {seconds:8.3f} s  verdamo {n:,} in {mine:8.3f} s  "
              f"ratio per formula {ratio:8.2f}{note}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
