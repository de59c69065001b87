"""Conditional aggregates and lookups through the Python API: 10,000 SUMIFS
(two criteria) and 10,000 exact VLOOKUP formulas over a 100,000-row table
(A: key 1..rows, B: one of 100 categories, C: one of 7 regions, D: amount),
recalculated. Each family is timed on its own sheet-sized workload.

verdamo sets the formulas first (against the empty table), fills the table
in one transaction, then times the recalculation that brings every formula up
to date. Peers that install with pip (ironcalc, formulas) run the same
workload in the same run; a peer that cannot do the full size in reasonable
time runs a smaller one, verdamo runs that size too, and the ratio compares the
two. Every peer result is checked against verdamo's. verdamo's SUMIFS are
also timed over the empty table, where their cost should not depend on the
range size.

Usage: bench_functions.py [divisor]  (divides the formula counts; default 1)"""
import os
import sys
import tempfile

import verdamo
from timing import build_and_recalculate, same_number, timed

ROWS, FORMULAS = 100_000, 10_000


def sumifs(r, rows):
    return f'=SUMIFS(D$1:D${rows},B$1:B${rows},"cat{r % 100}",C$1:C${rows},"r{r % 7}")'


def vlookup(r, rows):
    return f"=VLOOKUP({r * 7919 % rows + 1},A$1:D${rows},4,FALSE)"


FAMILIES = {"SUMIFS": sumifs, "VLOOKUP": vlookup}
COLUMN = 6  # formulas go down column F


def table_row(r):
    return r, f"cat{r % 100}", f"r{r % 7}", r % 1000 + 0.5


class Verdamo:
    name = "verdamo"

    def __init__(self, rows, n, family):
        self.vm = vm = verdamo.Vm()
        self.n = n
        vm.set_cell_formula_batch({(r, COLUMN): FAMILIES[family](r, rows) for r in range(1, n + 1)})
        vm.begin_transaction()
        for r in range(1, rows + 1):
            for c, value in enumerate(table_row(r), 1):
                vm.set_cell(r, c, value)
        vm.commit_transaction()

    def recalculate(self):
        self.vm.recalculate()

    def results(self):
        return [self.vm.get_cell(r, COLUMN) for r in range(1, self.n + 1)]


class IronCalc:
    name = "ironcalc"

    def __init__(self, rows, n, family):
        import ironcalc
        self.m = m = ironcalc.create("bench", "en", "UTC")
        self.n = n
        for r in range(1, rows + 1):
            key, category, region, amount = table_row(r)
            m.update_cell_with_number(0, r, 1, key)
            m.update_cell_with_text(0, r, 2, category)
            m.update_cell_with_text(0, r, 3, region)
            m.update_cell_with_number(0, r, 4, amount)
        for r in range(1, n + 1):
            m.update_cell_with_formula(0, r, COLUMN, FAMILIES[family](r, rows))

    def recalculate(self):
        self.m.evaluate()

    def results(self):
        return [self.m.get_cell_value(0, r, COLUMN) for r in range(1, self.n + 1)]


class Formulas:
    name = "formulas"

    def __init__(self, rows, n, family):
        # This peer reads workbooks from files: the table and formulas go
        # through a temporary file written by openpyxl.
        import formulas
        import openpyxl
        wb = openpyxl.Workbook()
        ws = wb.active
        for r in range(1, rows + 1):
            for c, value in enumerate(table_row(r), 1):
                ws.cell(r, c, value)
        for r in range(1, n + 1):
            ws.cell(r, COLUMN, FAMILIES[family](r, rows))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "bench.xlsx")
            wb.save(path)
            self.model = formulas.ExcelModel().loads(path).finish()
        self.sheet = f"'[bench.xlsx]{ws.title.upper()}'!"
        self.n = n
        self.solution = None

    def recalculate(self):
        self.solution = self.model.calculate()

    def results(self):
        out = []
        for r in range(1, self.n + 1):
            value = self.solution[f"{self.sheet}F{r}"].value[0][0]
            out.append(float(value) if hasattr(value, "dtype") else value)
        return out


def fmt(seconds):
    return f"{seconds:9.3f} s"


def main():
    divisor = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    full = FORMULAS // divisor
    print(f"{full:,} SUMIFS (two criteria) and {full:,} VLOOKUP (exact) over a {ROWS:,}-row table; "
          "ratio = peer / verdamo")
    ours = {}

    def verdamo_run(rows, n, family):
        if (rows, n, family) not in ours:
            ours[(rows, n, family)] = build_and_recalculate(Verdamo, rows, n, family)
        return ours[(rows, n, family)]

    total = 0.0
    for family in FAMILIES:
        build, recalc, _ = verdamo_run(ROWS, full, family)
        total += recalc
        print(f"{full:>6,} {family:<8} x {ROWS:,} rows   verdamo recalculation {fmt(recalc)} "
              f"({recalc / full * 1e3:.2f} ms per formula; build {build:.1f} s)")
    print(f"{2 * full:>6,} formulas in all       verdamo recalculation {fmt(total)}")
    # The same SUMIFS before the table is filled: every range is empty, so
    # the cost should not depend on the range size.
    vm = verdamo.Vm()
    vm.set_cell_formula_batch({(r, COLUMN): sumifs(r, ROWS) for r in range(1, full + 1)})
    empty = timed(vm.recalculate)
    print(f"{full:>6,} SUMIFS   x {ROWS:,} empty rows verdamo recalculation {fmt(empty)} "
          f"({empty / full * 1e3:.4f} ms per formula)")
    sys.stdout.flush()

    # At full size the peers would take many minutes (ironcalc: about 10 ms per
    # SUMIFS and 40 ms per exact VLOOKUP here; formulas: seconds per formula),
    # so they run fewer formulas, and formulas a smaller table too.
    for peer, module, rows, n in [(IronCalc, "ironcalc", ROWS, min(full, 100)),
                                  (Formulas, "formulas", ROWS // 10, min(full, 10))]:
        try:
            __import__(module)
        except ImportError:
            print(f"{peer.name}: not installed, skipped")
            continue
        print(f"{peer.name}: scaled down to {n:,} formulas per family over {rows:,} rows; "
              "verdamo runs the same size for the ratio")
        for family in FAMILIES:
            _, mine, expected = verdamo_run(rows, n, family)
            _, theirs, got = build_and_recalculate(peer, rows, n, family)
            wrong = sum(not same_number(e, g) for e, g in zip(expected, got))
            note = f"   ({wrong} of {n} results differ from verdamo's)" if wrong else ""
            print(f"{n:>6,} {family:<8} x {rows:,} rows   verdamo {fmt(mine)}   "
                  f"{peer.name:<8} {fmt(theirs)}   ratio {theirs / mine:8.2f}{note}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
    # The same families as a new user meets them: loaded from a file and
    # computed in one call, beside ironcalc (bench_recalc.py has all four).
    import bench_recalc
    bench_recalc.loaded(("SUMIFS", "VLOOKUP"))
