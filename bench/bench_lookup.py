"""Lookups through the Python API over a 100,000-row key column (A: key
1..rows, B: key * 2): 10,000 exact XLOOKUP formulas (linear search), 10,000
XLOOKUP with binary search (search_mode 2) and 10,000 INDEX/MATCH pairs,
recalculated. Formulas per second for each family.

verdamo sets the formulas first (against the empty table), fills the table in
one transaction, then times the recalculation that brings every formula up to
date. Peers that install with pip (ironcalc, formulas) run the same workload in
the same run; a peer that cannot do the full size in reasonable time runs a
smaller one, verdamo runs that size too, and the ratio compares the two. Every
peer result is checked against verdamo's.

Then a binary search entered alone: XMATCH(k,E1:En,0,2) beside MATCH(k,E1:En,1)
over 10,000 and 1,000,000 sorted rows, each formula set by itself after a
write to the column (so nothing kept over it helps); the median time of one
entry (aim: XMATCH within 2x of MATCH and nearly flat from 10,000 to
1,000,000 rows: it reads the keys it probes, not the column).

Usage: bench_lookup.py [divisor]  (divides the formula counts; default 1)"""
import os
import sys
import tempfile

import verdamo
from timing import build_and_recalculate, same_number, timed

ROWS, FORMULAS = 100_000, 10_000
COLUMN = 4  # formulas go down column D


def key(r, rows):
    return r * 7919 % rows + 1


FAMILIES = {
    "XLOOKUP exact": lambda r, rows: f"=XLOOKUP({key(r, rows)},A$1:A${rows},B$1:B${rows})",
    "XLOOKUP binary": lambda r, rows: f'=XLOOKUP({key(r, rows)},A$1:A${rows},B$1:B${rows},"none",0,2)',
    "INDEX/MATCH": lambda r, rows: f"=INDEX(B$1:B${rows},MATCH({key(r, rows)},A$1:A${rows},0))",
}


class Verdamo:
    name = "verdamo"

    def __init__(self, rows, n, family):
        self.vm = vm = verdamo.Vm()
        self.n = n
        vm.set_cell_formula_batch({(r, COLUMN): FAMILIES[family](r, rows) for r in range(1, n + 1)})
        vm.begin_transaction()
        for r in range(1, rows + 1):
            vm.set_cell(r, 1, r)
            vm.set_cell(r, 2, r * 2)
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
            m.update_cell_with_number(0, r, 1, r)
            m.update_cell_with_number(0, r, 2, r * 2)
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
            ws.cell(r, 1, r)
            ws.cell(r, 2, r * 2)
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
            value = self.solution[f"{self.sheet}D{r}"].value[0][0]
            out.append(float(value) if hasattr(value, "dtype") else value)
        return out


def rate(n, seconds):
    return f"{n / seconds:12,.0f} formulas/s"


def main():
    divisor = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    full = FORMULAS // divisor
    print(f"{full:,} formulas per family over a {ROWS:,}-row key column; ratio = peer time / verdamo time")
    ours = {}

    def verdamo_run(rows, n, family):
        if (rows, n, family) not in ours:
            ours[(rows, n, family)] = build_and_recalculate(Verdamo, rows, n, family)
        return ours[(rows, n, family)]

    for family in FAMILIES:
        build, recalc, results = verdamo_run(ROWS, full, family)
        wrong = sum(r != 2 * key(i, ROWS) for i, r in enumerate(results, 1))
        note = f"   ({wrong} wrong results)" if wrong else ""
        print(f"{full:>6,} {family:<15} x {ROWS:,} rows   verdamo {recalc:8.3f} s {rate(full, recalc)} "
              f"(build {build:.1f} s){note}")
        sys.stdout.flush()

    # The peers search linearly cell by cell (ironcalc: tens of ms per lookup
    # over 100,000 rows; formulas: seconds per formula), so they run fewer
    # formulas, and formulas a smaller table too.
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
            print(f"{n:>6,} {family:<15} x {rows:,} rows   verdamo {rate(n, mine)}   "
                  f"{peer.name:<8} {rate(n, theirs)}   ratio {theirs / mine:8.2f}{note}")
            sys.stdout.flush()


def entered_alone(rows, formula, times=41):
    """Median seconds of set_cell_formula of one formula over the sorted
    column E1:E{rows} (2, 4, 6, ...), a write to E1 before each entry."""
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_range(f"E1:E{rows}", [[2 * r] for r in range(1, rows + 1)])
    took = []
    for i in range(times):
        vm.set_cell(1, 5, 2)
        k = 2 * (i * 7919 % rows + 1)
        took.append(timed(lambda: vm.set_cell_formula(1, 7, formula(k, rows))))
        assert vm.get_cell(1, 7) == k // 2, (formula(k, rows), vm.get_cell(1, 7))
    return sorted(took)[times // 2]


def binary_search_alone():
    print("a binary search entered alone over sorted rows, median of one entry:")
    base = None
    for rows in (10_000, 1_000_000):
        xmatch = entered_alone(rows, lambda k, n: f"=XMATCH({k},E1:E{n},0,2)")
        match = entered_alone(rows, lambda k, n: f"=MATCH({k},E1:E{n},1)")
        base = base or xmatch
        print(f"  {rows:>9,} rows   XMATCH(k,E1:E{rows},0,2) {xmatch * 1e3:7.3f} ms   MATCH(k,E1:E{rows},1) "
              f"{match * 1e3:7.3f} ms   ratio {xmatch / match:5.2f}   growth x{xmatch / base:5.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
    binary_search_alone()
