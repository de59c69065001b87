"""How the time per formula of searches, criteria and order statistics grows
with the range they read, through the Python API, beside a peer engine in the
same run. Each case builds a sheet of plain values and formulas, then times
a full recalculate() and prints the time per formula at two or three
sizes and its growth from the smallest size (aim: nearly flat where a search
over kept keys can answer):

- XLOOKUP and XMATCH beside VLOOKUP and MATCH over the same unsorted keys,
  2,000 keys over 10,000 and 100,000 rows, as single-key cells and as one
  array formula;
- lookups over sorted keys (MATCH type 1, VLOOKUP TRUE, LOOKUP, XMATCH binary
  search, XLOOKUP next smaller) over 10,000, 100,000 and 1,000,000 rows;
- COUNTIF and SUMIF with a number beside the same keys as text, on every row;
- order statistics on every row over one shared range (PERCENTRANK.INC,
  LARGE, SMALL, MEDIAN, PERCENTILE, QUARTILE, RANK.EQ) and a running total
  =SUM($B$1:B{r});
- INDEX over a spill beside INDEX over a plain range.

Peers that install with pip (ironcalc) run each case at a size they manage in
reasonable time; verdamo runs that size too and the line gives the ratio peer
time / verdamo time. Every peer result is checked against verdamo's.

Usage: bench_recalc_scaling.py [divisor]  (divides the row counts; default 1)"""
import gc
import sys
import time

import verdamo
from timing import same_number

DIVISOR = int(sys.argv[1]) if len(sys.argv) > 1 else 1


def letters(c):
    out = ""
    while c:
        c, r = divmod(c - 1, 26)
        out = chr(65 + r) + out
    return out


class Verdamo:
    name = "verdamo"

    def __init__(self, columns, formulas):
        # Formulas first, against empty cells, so entering them costs little.
        self.vm = vm = verdamo.Vm(max_memory_bytes=None)
        vm.set_cell_formula_batch(formulas)
        for col, values in columns.items():
            vm.set_range(f"{letters(col)}1:{letters(col)}{len(values)}", [[v] for v in values])

    def recalculate(self):
        self.vm.recalculate()

    def touch(self):
        # A changed formula text makes the next recalculation a full one.
        self.vm.set_cell_formula(1, 200, "=1")

    def get(self, r, c):
        return self.vm.get_cell(r, c)


class IronCalc:
    name = "ironcalc"

    def __init__(self, columns, formulas):
        import ironcalc
        self.m = m = ironcalc.create("bench", "en", "UTC")
        for col, values in columns.items():
            for r, v in enumerate(values, 1):
                if isinstance(v, str):
                    m.set_user_input(0, r, col, v)
                else:
                    m.update_cell_with_number(0, r, col, v)
        for (r, c), text in formulas.items():
            m.update_cell_with_formula(0, r, c, text)

    def recalculate(self):
        self.m.evaluate()

    def touch(self):
        self.m.update_cell_with_formula(0, 1, 200, "=1")

    def get(self, r, c):
        return self.m.get_cell_value(0, r, c)


def run(engine, columns, formulas):
    """(seconds of a full recalculation, results by cell) of one engine. The
    first recalculation after building also sets up what the engine keeps
    for its sheet (about 150 ms for a million cells here, whatever the
    formulas): the one timed is the next full one, forced by a formula edit,
    the best of three."""
    gc.collect()
    gc.disable()
    try:
        e = engine(columns, formulas)
        e.recalculate()
        took = []
        for _ in range(3):
            e.touch()
            start = time.perf_counter()
            e.recalculate()
            took.append(time.perf_counter() - start)
        return min(took), {cell: e.get(*cell) for cell in formulas}
    finally:
        gc.enable()


def per_formula(seconds, n):
    return f"{seconds / n * 1e6:9.1f} us/formula"


def case(name, sizes, make, peer_size=None):
    """make(size) -> (columns, formulas, counted formulas). Prints verdamo at
    each size with the growth from the first, then the peer at peer_size."""
    base = None
    for size in sizes:
        columns, formulas, n = make(size)
        took, _ = run(Verdamo, columns, formulas)
        each = took / n
        base = base or each
        print(f"  {name:<44} {size:>9,} rows  verdamo {per_formula(took, n)}   growth x{each / base:6.2f}")
        sys.stdout.flush()
    if peer_size is None:
        return
    try:
        __import__("ironcalc")
    except ImportError:
        print(f"  {name:<44} ironcalc: not installed, skipped")
        return
    columns, formulas, n = make(peer_size)
    mine, expected = run(Verdamo, columns, formulas)
    try:
        theirs, got = run(IronCalc, columns, formulas)
    except Exception as e:  # a form the peer does not read
        print(f"  {name:<44} {peer_size:>9,} rows  ironcalc failed: {type(e).__name__}: {str(e)[:60]}")
        return
    wrong = sum(1 for cell in formulas if not agrees(expected[cell], got[cell]))
    note = f"   ({wrong} of {len(formulas)} results differ)" if wrong else ""
    print(f"  {name:<44} {peer_size:>9,} rows  verdamo {per_formula(mine, n)}   ironcalc {per_formula(theirs, n)}"
          f"   ratio {theirs / mine:8.2f}{note}")
    sys.stdout.flush()


def agrees(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return same_number(a, b)
    return str(a) == str(b)


def scaled(sizes):
    return [max(100, s // DIVISOR) for s in sizes]


# ---------------------------------------------------------------------------
# Cases

KEYS = 2000


def unsorted_keys(rows):
    # A: a permutation of 1..rows, B: its double.
    a = [(r * 7919) % rows + 1 for r in range(rows)]
    return {1: a, 2: [2 * x for x in a]}


def key(i, rows):
    return (i * 104729) % rows + 1


def exact_cells(fn):
    def make(rows):
        formulas = {(i, 4): fn(key(i, rows), rows) for i in range(1, KEYS + 1)}
        return unsorted_keys(rows), formulas, KEYS
    return make


def exact_array(fn):
    def make(rows):
        # One formula over KEYS keys held in column C.
        columns = unsorted_keys(rows)
        columns[3] = [key(i, rows) for i in range(1, KEYS + 1)]
        return columns, {(1, 5): fn(rows)}, KEYS
    return make


def sorted_lookup(fn, lookups=2000):
    def make(rows):
        # E: 2, 4, 6, ... sorted; F: the row number.
        columns = {5: [2 * r for r in range(1, rows + 1)], 6: list(range(1, rows + 1))}
        formulas = {(i, 8): fn((i * 7919) % (2 * rows) + 1, rows) for i in range(1, lookups + 1)}
        return columns, formulas, lookups
    return make


def every_row(fn, values):
    def make(rows):
        columns = {1: values(rows)}
        formulas = {(r, 3): fn(r, rows) for r in range(1, rows + 1)}
        return columns, formulas, rows
    return make


def numbers(rows):
    return [(r * 37) % (rows // 4 + 1) for r in range(rows)]


def texts(rows):
    return [f"k{(r * 37) % (rows // 4 + 1)}" for r in range(rows)]


def floats(rows):
    return [((r * 7919) % 10007) / 7.0 for r in range(rows)]


def spill_index(spill):
    def make(rows):
        if spill:
            formulas = {(1, 4): f"=SEQUENCE({rows})"}
            table = "$D$1#"
        else:
            formulas = {}
            table = f"$A$1:$A${rows}"
        formulas.update({(r, 5): f"=INDEX({table},{r})" for r in range(1, rows + 1)})
        return {1: list(range(1, rows + 1))}, formulas, rows
    return make


def main():
    print("time per formula of a full recalculation; growth = per-formula time / that of the smallest size")
    print("XLOOKUP and XMATCH beside VLOOKUP and MATCH, 2,000 keys over unsorted rows")
    for name, fn in [
        ("VLOOKUP exact, one key per cell", lambda k, n: f"=VLOOKUP({k},$A$1:$B${n},2,FALSE)"),
        ("XLOOKUP exact, one key per cell", lambda k, n: f"=XLOOKUP({k},$A$1:$A${n},$B$1:$B${n})"),
        ("XLOOKUP exact last to first", lambda k, n: f"=XLOOKUP({k},$A$1:$A${n},$B$1:$B${n},,0,-1)"),
        ("MATCH exact, one key per cell", lambda k, n: f"=MATCH({k},$A$1:$A${n},0)"),
        ("XMATCH exact, one key per cell", lambda k, n: f"=XMATCH({k},$A$1:$A${n})"),
        ("XLOOKUP next smaller, one key per cell", lambda k, n: f"=XLOOKUP({k}+0.5,$A$1:$A${n},$B$1:$B${n},,-1)"),
        ("XMATCH next larger, one key per cell", lambda k, n: f"=XMATCH({k}-0.5,$A$1:$A${n},1)"),
    ]:
        case(name, scaled([10_000, 100_000]), exact_cells(fn), peer_size=max(100, 10_000 // DIVISOR))
    for name, fn in [
        ("VLOOKUP exact, one array formula", lambda n: f"=SUM(VLOOKUP($C$1:$C${KEYS},$A$1:$B${n},2,FALSE))"),
        ("XLOOKUP exact, one array formula", lambda n: f"=SUM(XLOOKUP($C$1:$C${KEYS},$A$1:$A${n},$B$1:$B${n}))"),
        ("XMATCH exact, one array formula", lambda n: f"=SUM(XMATCH($C$1:$C${KEYS},$A$1:$A${n}))"),
    ]:
        case(name, scaled([10_000, 100_000]), exact_array(fn), peer_size=max(100, 10_000 // DIVISOR))

    print("lookups over sorted keys, 2,000 lookups (aim: nearly flat)")
    for name, fn in [
        ("MATCH type 1", lambda k, n: f"=MATCH({k},$E$1:$E${n},1)"),
        ("VLOOKUP TRUE", lambda k, n: f"=VLOOKUP({k},$E$1:$F${n},2,TRUE)"),
        ("LOOKUP", lambda k, n: f"=LOOKUP({k},$E$1:$E${n},$F$1:$F${n})"),
        ("XMATCH binary search", lambda k, n: f"=XMATCH({k},$E$1:$E${n},-1,2)"),
        ("XLOOKUP next smaller, linear", lambda k, n: f"=XLOOKUP({k},$E$1:$E${n},$F$1:$F${n},,-1)"),
        ("XLOOKUP binary search, descending", lambda k, n: f"=XLOOKUP({k},$E$1:$E${n},$F$1:$F${n},,1,-2)"),
    ]:
        case(name, scaled([10_000, 100_000, 1_000_000]), sorted_lookup(fn), peer_size=max(100, 10_000 // DIVISOR))

    print("criteria on every row: numbers beside the same keys as text")
    for name, fn, values in [
        ("COUNTIF of numbers", lambda r, n: f"=COUNTIF($A$1:$A${n},A{r})", numbers),
        ("COUNTIF of texts", lambda r, n: f"=COUNTIF($A$1:$A${n},A{r})", texts),
        ("SUMIF of numbers", lambda r, n: f"=SUMIF($A$1:$A${n},A{r},$A$1:$A${n})", numbers),
        ("COUNTIFS of numbers", lambda r, n: f"=COUNTIFS($A$1:$A${n},A{r},$A$1:$A${n},\"<>\")", numbers),
    ]:
        case(name, scaled([2_000, 8_000, 32_000]), every_row(fn, values), peer_size=max(100, 2_000 // DIVISOR))

    print("order statistics on every row over one shared range")
    for name, fn in [
        ("PERCENTRANK.INC", lambda r, n: f"=PERCENTRANK.INC($A$1:$A${n},A{r})"),
        ("RANK.EQ", lambda r, n: f"=RANK.EQ(A{r},$A$1:$A${n})"),
        ("LARGE", lambda r, n: f"=LARGE($A$1:$A${n},{r})"),
        ("SMALL", lambda r, n: f"=SMALL($A$1:$A${n},{r})"),
        ("MEDIAN", lambda r, n: f"=MEDIAN($A$1:$A${n})+A{r}"),
        ("PERCENTILE", lambda r, n: f"=PERCENTILE($A$1:$A${n},{r}/{n})"),
        ("QUARTILE", lambda r, n: f"=QUARTILE($A$1:$A${n},MOD({r},5))"),
        ("running total =SUM($A$1:A{r})", lambda r, n: f"=SUM($A$1:A{r})"),
    ]:
        case(name, scaled([2_000, 8_000, 16_000]), every_row(fn, floats), peer_size=max(100, 2_000 // DIVISOR))

    print("INDEX on every row")
    case("INDEX($D$1#, r) over a spill", scaled([2_000, 8_000, 32_000]), spill_index(True),
         peer_size=max(100, 2_000 // DIVISOR))
    case("INDEX($A$1:$A$n, r) over a range", scaled([2_000, 8_000, 32_000]), spill_index(False),
         peer_size=max(100, 2_000 // DIVISOR))


if __name__ == "__main__":
    main()
