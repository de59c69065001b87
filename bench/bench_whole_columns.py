"""Whole-column references cost what the used range costs: over a sheet of
100,000 rows (keys in A, values in B, lookup keys in D), 1,000 formulas each of
=SUM(A:A), =COUNTIF(A:A,D{i}) and =VLOOKUP(D{i},A:B,2,FALSE), recalculated
after one input edit in column A, beside the same formulas over the exact
used range (A1:A100000, A1:B100000). Aim: whole columns within 1.5x of the
exact range. ironcalc runs both forms too, where it is installed (fewer
formulas: it scans every lookup), with the ratio of its time to ours.

Then whole columns in array arithmetic, which has every row of the column:
over a sheet of 10,000 rows (keys "x" and "y" in A, numbers in B), 1,000
formulas =SUMPRODUCT((A:A="x")*B:B) beside the same formulas over
A1:A10000 and B1:B10000, recalculated after one edit in column A. Aim:
whole columns within 2x of the bounded ranges.

    bench_whole_columns.py [N]    N divides the formula count for a quick run.
"""
import gc
import sys

import verdamo
from timing import best_of, same_number

ROWS, FORMULAS = 100_000, 1_000
DIVISOR = int(sys.argv[1]) if len(sys.argv) > 1 else 1

FORMS = [
    ("SUM", "=SUM(A:A)", "=SUM(A1:A{rows})"),
    ("COUNTIF", "=COUNTIF(A:A,D{i})", "=COUNTIF(A1:A{rows},D{i})"),
    ("VLOOKUP", "=VLOOKUP(D{i},A:B,2,FALSE)", "=VLOOKUP(D{i},A1:B{rows},2,FALSE)"),
]


def key(r):
    return (r * 7919) % ROWS


# Array arithmetic over whole columns: (name, whole columns, bounded ranges).
ARRAY_ROWS = 10_000
ARRAY_FORMS = [
    ("SUMPRODUCT", '=SUMPRODUCT((A:A="x")*B:B)', '=SUMPRODUCT((A1:A{rows}="x")*B1:B{rows})'),
]


def array_key(r):
    return "x" if (r * 7919) % 3 == 0 else "y"


def texts(template, count):
    return [template.format(i=i, rows=ROWS) for i in range(1, count + 1)]


class Verdamo:
    name = "verdamo"

    def __init__(self, template, count):
        self.vm = vm = verdamo.Vm()
        vm.set_range(f"A1:B{ROWS}", [[key(r), r] for r in range(1, ROWS + 1)])
        vm.set_range(f"D1:D{count}", [[key(i * 97 % ROWS + 1)] for i in range(1, count + 1)])
        vm.set_cell_formula_batch({(i, 6): t for i, t in enumerate(texts(template, count), 1)})
        self.count = count
        vm.recalculate()
        self.edits = 0

    def edit_and_recalculate(self):
        # One input in the middle of column A: every formula reads it.
        self.edits += 1
        self.vm.set_cell(ROWS // 2, 1, key(ROWS // 2) + self.edits % 2 * ROWS)
        self.vm.recalculate()

    def results(self):
        return [self.vm.get_cell(i, 6) for i in range(1, self.count + 1)]


class ArrayArithmetic:
    name = "verdamo"

    def __init__(self, template, count):
        self.vm = vm = verdamo.Vm()
        vm.set_range(f"A1:B{ARRAY_ROWS}", [[array_key(r), r] for r in range(1, ARRAY_ROWS + 1)])
        text = template.format(rows=ARRAY_ROWS)
        vm.set_cell_formula_batch({(i, 6): text for i in range(1, count + 1)})
        self.count = count
        vm.recalculate()
        self.edits = 0

    def edit_and_recalculate(self):
        # One key in the middle of column A: every formula reads it.
        self.edits += 1
        self.vm.set_cell(ARRAY_ROWS // 2, 1, "x" if self.edits % 2 else "y")
        self.vm.recalculate()

    def results(self):
        return [self.vm.get_cell(i, 6) for i in range(1, self.count + 1)]


class IronCalc:
    name = "ironcalc"

    def __init__(self, template, count):
        import ironcalc
        self.m = m = ironcalc.create("bench", "en", "UTC")
        for r in range(1, ROWS + 1):
            m.update_cell_with_number(0, r, 1, key(r))
            m.update_cell_with_number(0, r, 2, r)
        for i in range(1, count + 1):
            m.update_cell_with_number(0, i, 4, key(i * 97 % ROWS + 1))
        for i, t in enumerate(texts(template, count), 1):
            m.update_cell_with_formula(0, i, 6, t)
        m.evaluate()
        self.count = count
        self.edits = 0

    def edit_and_recalculate(self):
        self.edits += 1
        self.m.update_cell_with_number(0, ROWS // 2, 1, key(ROWS // 2) + self.edits % 2 * ROWS)
        self.m.evaluate()

    def results(self):
        return [self.m.get_cell_value(0, i, 6) for i in range(1, self.count + 1)]


def timed_edit(engine_cls, template, count):
    gc.collect()
    gc.disable()
    try:
        engine = engine_cls(template, count)
        return best_of(engine.edit_and_recalculate), engine.results()
    finally:
        gc.enable()


def agree(a, b):
    return all(x == y or same_number(x, y) for x, y in zip(a, b))


def main():
    count = max(FORMULAS // DIVISOR, 1)
    try:
        import ironcalc  # noqa: F401
        peer = IronCalc
    except ImportError:
        peer = None
    worst = 0.0
    for name, whole, exact in FORMS:
        t_whole, r_whole = timed_edit(Verdamo, whole, count)
        t_exact, r_exact = timed_edit(Verdamo, exact, count)
        if not agree(r_whole, r_exact):
            raise AssertionError(f"{name}: whole columns and the exact range disagree")
        ratio = t_whole / t_exact
        worst = max(worst, ratio)
        print(f"{name:<8} {count} formulas, edit + recalculation: whole columns {t_whole * 1e3:9.2f} ms   "
              f"exact range {t_exact * 1e3:9.2f} ms   whole/exact {ratio:6.2f} (aim <= 1.5)")
        if peer:
            # The peer scans each lookup cell by cell: a tenth of the formulas.
            n = max(count // 10, 1)
            ours, ours_r = timed_edit(Verdamo, whole, n)
            theirs, theirs_r = timed_edit(peer, whole, n)
            if not agree(ours_r, theirs_r):
                raise AssertionError(f"{name}: ironcalc disagrees")
            print(f"{name:<8} {n} formulas over whole columns: verdamo {ours * 1e3:9.2f} ms   "
                  f"ironcalc {theirs * 1e3:9.2f} ms   ratio {theirs / ours:8.2f}")
        sys.stdout.flush()
    print(f"worst whole/exact ratio {worst:.2f}")
    for name, whole, bounded in ARRAY_FORMS:
        t_whole, r_whole = timed_edit(ArrayArithmetic, whole, count)
        t_bounded, r_bounded = timed_edit(ArrayArithmetic, bounded, count)
        if not agree(r_whole, r_bounded):
            raise AssertionError(f"{name}: whole columns and the bounded ranges disagree")
        print(f"{name:<10} {count} formulas over {ARRAY_ROWS:,} rows, edit + recalculation: whole columns "
              f"{t_whole * 1e3:9.2f} ms   bounded {t_bounded * 1e3:9.2f} ms   whole/bounded "
              f"{t_whole / t_bounded:6.2f} (aim <= 2)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
