"""Working days and day counts through the Python API: 100,000 NETWORKDAYS.INTL
and 100,000 WORKDAY.INTL formulas over 30-year spans, each reading the same
1,000 holidays from a range, and YEARFRAC (basis 1) and DATEDIF ("MD") over
100,000 date pairs; each family is recalculated and timed on its own.
numpy's busday_count and busday_offset compute the same working days in the
same run (vectorised, the holiday calendar built once), with the ratio numpy
time / verdamo time; every numpy result is checked against verdamo's.

Usage: bench_dates.py [divisor]  (divides the formula counts; default 1)"""
import datetime
import random
import sys
import time

import verdamo

CALLS, HOLIDAYS, SPAN_DAYS = 100_000, 1_000, 30 * 365
EPOCH = datetime.date(1899, 12, 30)
FIRST, LAST = 36526, 54000  # 2000-01-01 .. 2047-11-04
WEEKEND = "0000011"
COLUMN = 2


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def workload(n):
    rng = random.Random(38)
    holidays = sorted(rng.sample(range(FIRST, LAST + SPAN_DAYS), HOLIDAYS))
    starts = [rng.randint(FIRST, LAST) for _ in range(n)]
    counts = [rng.randint(SPAN_DAYS * 5 // 7 - 300, SPAN_DAYS * 5 // 7) for _ in range(n)]
    pairs = [(s, s + rng.randint(0, SPAN_DAYS)) for s in starts]
    return holidays, starts, counts, pairs


def verdamo_family(holidays, formulas):
    vm = verdamo.Vm()
    vm.begin_transaction()
    for r, h in enumerate(holidays, 1):
        vm.set_cell(r, 1, h)
    vm.commit_transaction()
    vm.set_cell_formula_batch({(r, COLUMN): f for r, f in enumerate(formulas, 1)})
    seconds, _ = timed(vm.recalculate)
    return seconds, [vm.get_cell(r, COLUMN) for r in range(1, len(formulas) + 1)]


def main():
    divisor = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    n = CALLS // divisor
    holidays, starts, counts, pairs = workload(n)
    ref = f"$A$1:$A${HOLIDAYS}"
    families = {
        "NETWORKDAYS.INTL": [f'=NETWORKDAYS.INTL({a},{b},"{WEEKEND}",{ref})' for a, b in pairs],
        "WORKDAY.INTL": [f'=WORKDAY.INTL({s},{c},"{WEEKEND}",{ref})' for s, c in zip(starts, counts)],
        "YEARFRAC": [f"=YEARFRAC({a},{b},1)" for a, b in pairs],
        "DATEDIF": [f'=DATEDIF({a},{b},"MD")' for a, b in pairs],
    }
    print(f"{n:,} calls per family, {HOLIDAYS:,} holidays, spans up to 30 years; ratio = numpy / verdamo")
    ours = {}
    for name, formulas in families.items():
        seconds, values = verdamo_family(holidays, formulas)
        ours[name] = (seconds, values)
        print(f"{name:<17} verdamo {seconds:8.3f} s  ({seconds / n * 1e6:6.2f} us per call)")
        sys.stdout.flush()

    try:
        import numpy as np
    except ImportError:
        print("numpy: not installed, skipped")
        return
    day = np.datetime64(EPOCH, "D")
    cal = np.busdaycalendar(weekmask="1111100", holidays=day + np.array(holidays))
    a = day + np.array([p[0] for p in pairs])
    b = day + np.array([p[1] for p in pairs])
    s = day + np.array(starts)
    c = np.array(counts)
    peers = {
        "NETWORKDAYS.INTL": lambda: np.busday_count(a, b + 1, busdaycal=cal),
        "WORKDAY.INTL": lambda: (np.busday_offset(s, c, roll="backward", busdaycal=cal) - day).astype(int),
    }
    for name, fn in peers.items():
        seconds, got = timed(fn)
        mine, expected = ours[name]
        expected = [(v - EPOCH).days if isinstance(v, datetime.date) else v for v in expected]
        wrong = sum(int(g) != e for g, e in zip(got, expected))
        note = f"   ({wrong} of {n} results differ from verdamo's)" if wrong else ""
        print(f"{name:<17} numpy   {seconds:8.3f} s  verdamo {mine:8.3f} s  ratio {seconds / mine:7.3f}{note}")


if __name__ == "__main__":
    main()
