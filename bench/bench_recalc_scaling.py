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
- INDEX over a spill beside INDEX over a plain range;
- criteria on every row over a column of formulas beside the same over
  values, at four sizes to 100,000 rows (see criteria_over_formulas);
- conditional sums on every row keyed by the row's own category, a few large
  groups (see per_row_groups).

Peers that install with pip (ironcalc) run each case at a size they manage in
reasonable time; verdamo runs that size too and the line gives the ratio peer
time / verdamo time. Every peer result is checked against verdamo's.

Usage: bench_recalc_scaling.py [divisor] [criteria|groups|shapes|pass]  (divides the row counts;
default 1; "criteria" runs the criteria over formulas alone, "groups" the per-row groups alone,
"shapes" the per-row shapes alone, "pass" the full pass beside ironcalc alone)"""
import contextlib
import gc
import sys
import time

import verdamo
from timing import column_letters, same_number

DIVISOR = int(sys.argv[1]) if len(sys.argv) > 1 else 1
ONLY_CRITERIA = sys.argv[2:3] == ["criteria"]
ONLY_GROUPS = sys.argv[2:3] == ["groups"]
ONLY_SHAPES = sys.argv[2:3] == ["shapes"]
ONLY_PASS = sys.argv[2:3] == ["pass"]


class Verdamo:
    name = "verdamo"

    def __init__(self, columns, formulas):
        # Formulas first, against empty cells, so entering them costs little.
        self.vm = vm = verdamo.Vm(max_memory_bytes=None)
        vm.set_cell_formula_batch(formulas)
        for col, values in columns.items():
            vm.set_range(f"{column_letters(col)}1:{column_letters(col)}{len(values)}", [[v] for v in values])
        self.first = {col: values[0] for col, values in columns.items()}

    def recalculate(self):
        self.vm.recalculate()

    def touch(self):
        # Every formula reads row 1 of a data column: writing those cells
        # again runs them all in the next recalculation (a pass runs only
        # what depends on the cells written since the last one).
        for col, v in self.first.items():
            self.vm.set_cell(1, col, v)

    def get(self, r, c):
        return self.vm.get_cell(r, c)


class IronCalc:
    name = "ironcalc"

    def __init__(self, columns, formulas):
        import ironcalc
        self.m = m = ironcalc.create("bench", "en", "UTC")
        self.first = {col: values[0] for col, values in columns.items()}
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
        for col, v in self.first.items():
            if isinstance(v, str):
                self.m.set_user_input(0, 1, col, v)
            else:
                self.m.update_cell_with_number(0, 1, col, v)

    def get(self, r, c):
        return self.m.get_cell_value(0, r, c)


def run(engine, columns, formulas):
    """(seconds of a full recalculation, results by cell) of one engine. The
    first recalculation after building also sets up what the engine keeps
    for its sheet (about 150 ms for a million cells here, whatever the
    formulas): the one timed is the next one that runs every formula, after
    row 1 of the data is written again, the best of three."""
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
    """make(size[, more]) -> (columns, formulas, counted formulas). Prints
    verdamo at each size with the growth from the first, then the peer at
    peer_size. A maker that takes `more` (five times the formulas) also gives
    the cost of each formula past the first reading of its range: the time
    the added formulas add, per formula."""
    base = base_more = None
    twice = "more" in make.__code__.co_varnames[:make.__code__.co_argcount]
    for size in sizes:
        columns, formulas, n = make(size)
        took, _ = run(Verdamo, columns, formulas)
        each = took / n
        base = base or each
        line = f"  {name:<44} {size:>9,} rows  verdamo {per_formula(took, n)}   growth x{each / base:6.2f}"
        if twice:
            columns, formulas, n2 = make(size, more=True)
            added = (run(Verdamo, columns, formulas)[0] - took) / (n2 - n)
            base_more = base_more or added
            line += f"   each one more {added * 1e6:7.1f} us, growth x{added / base_more:6.2f}"
        print(line)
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
    def make(rows, more=False):
        n = KEYS * (5 if more else 1)
        formulas = {(i, 4): fn(key(i, rows), rows) for i in range(1, n + 1)}
        return unsorted_keys(rows), formulas, n
    return make


def exact_array(fn):
    def make(rows):
        # One formula over KEYS keys held in column C.
        columns = unsorted_keys(rows)
        columns[3] = [key(i, rows) for i in range(1, KEYS + 1)]
        return columns, {(1, 5): fn(rows)}, KEYS
    return make


def sorted_lookup(fn, lookups=2000):
    def make(rows, more=False):
        # E: 2, 4, 6, ... sorted; F: the row number.
        columns = {5: [2 * r for r in range(1, rows + 1)], 6: list(range(1, rows + 1))}
        n = lookups * (5 if more else 1)
        formulas = {(i, 8): fn((i * 7919) % (2 * rows) + 1, rows) for i in range(1, n + 1)}
        return columns, formulas, n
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
            # The spill holds column A's values, so a write to A1 runs it.
            formulas = {(1, 4): f"=$A$1:$A${rows}*1"}
            table = "$D$1#"
        else:
            formulas = {}
            table = f"$A$1:$A${rows}"
        formulas.update({(r, 5): f"=INDEX({table},{r})" for r in range(1, rows + 1)})
        return {1: list(range(1, rows + 1))}, formulas, rows
    return make


# (title, sizes, peer size, [(name, maker)]): makers as above.
SECTIONS = [
    ("XLOOKUP and XMATCH beside VLOOKUP and MATCH, 2,000 keys over unsorted rows", [10_000, 100_000], 10_000, [
        ("VLOOKUP exact, one key per cell", exact_cells(lambda k, n: f"=VLOOKUP({k},$A$1:$B${n},2,FALSE)")),
        ("XLOOKUP exact, one key per cell", exact_cells(lambda k, n: f"=XLOOKUP({k},$A$1:$A${n},$B$1:$B${n})")),
        ("XLOOKUP exact last to first", exact_cells(lambda k, n: f"=XLOOKUP({k},$A$1:$A${n},$B$1:$B${n},,0,-1)")),
        ("MATCH exact, one key per cell", exact_cells(lambda k, n: f"=MATCH({k},$A$1:$A${n},0)")),
        ("XMATCH exact, one key per cell", exact_cells(lambda k, n: f"=XMATCH({k},$A$1:$A${n})")),
        ("XLOOKUP next smaller, one key per cell",
         exact_cells(lambda k, n: f"=XLOOKUP({k}+0.5,$A$1:$A${n},$B$1:$B${n},,-1)")),
        ("XMATCH next larger, one key per cell", exact_cells(lambda k, n: f"=XMATCH({k}-0.5,$A$1:$A${n},1)")),
        ("VLOOKUP exact, one array formula",
         exact_array(lambda n: f"=SUM(VLOOKUP($C$1:$C${KEYS},$A$1:$B${n},2,FALSE))")),
        ("XLOOKUP exact, one array formula",
         exact_array(lambda n: f"=SUM(XLOOKUP($C$1:$C${KEYS},$A$1:$A${n},$B$1:$B${n}))")),
        ("XMATCH exact, one array formula", exact_array(lambda n: f"=SUM(XMATCH($C$1:$C${KEYS},$A$1:$A${n}))")),
    ]),
    ("lookups over sorted keys, 2,000 lookups (aim: nearly flat)", [10_000, 100_000, 1_000_000], 10_000, [
        ("MATCH type 1", sorted_lookup(lambda k, n: f"=MATCH({k},$E$1:$E${n},1)")),
        ("VLOOKUP TRUE", sorted_lookup(lambda k, n: f"=VLOOKUP({k},$E$1:$F${n},2,TRUE)")),
        ("LOOKUP", sorted_lookup(lambda k, n: f"=LOOKUP({k},$E$1:$E${n},$F$1:$F${n})")),
        ("XMATCH binary search", sorted_lookup(lambda k, n: f"=XMATCH({k},$E$1:$E${n},-1,2)")),
        ("XLOOKUP next smaller, linear", sorted_lookup(lambda k, n: f"=XLOOKUP({k},$E$1:$E${n},$F$1:$F${n},,-1)")),
        ("XLOOKUP binary search, descending",
         sorted_lookup(lambda k, n: f"=XLOOKUP({k},$E$1:$E${n},$F$1:$F${n},,1,-2)")),
    ]),
    ("criteria on every row: numbers beside the same keys as text", [2_000, 8_000, 32_000], 2_000, [
        ("COUNTIF of numbers", every_row(lambda r, n: f"=COUNTIF($A$1:$A${n},A{r})", numbers)),
        ("COUNTIF of texts", every_row(lambda r, n: f"=COUNTIF($A$1:$A${n},A{r})", texts)),
        ("SUMIF of numbers", every_row(lambda r, n: f"=SUMIF($A$1:$A${n},A{r},$A$1:$A${n})", numbers)),
        ("COUNTIFS of numbers", every_row(lambda r, n: f"=COUNTIFS($A$1:$A${n},A{r},$A$1:$A${n},\"<>\")", numbers)),
    ]),
    ("order statistics on every row over one shared range", [2_000, 8_000, 16_000], 2_000, [
        ("PERCENTRANK.INC", every_row(lambda r, n: f"=PERCENTRANK.INC($A$1:$A${n},A{r})", floats)),
        ("RANK.EQ", every_row(lambda r, n: f"=RANK.EQ(A{r},$A$1:$A${n})", floats)),
        ("LARGE", every_row(lambda r, n: f"=LARGE($A$1:$A${n},{r})", floats)),
        ("SMALL", every_row(lambda r, n: f"=SMALL($A$1:$A${n},{r})", floats)),
        ("MEDIAN", every_row(lambda r, n: f"=MEDIAN($A$1:$A${n})+A{r}", floats)),
        ("PERCENTILE", every_row(lambda r, n: f"=PERCENTILE($A$1:$A${n},{r}/{n})", floats)),
        ("QUARTILE", every_row(lambda r, n: f"=QUARTILE($A$1:$A${n},MOD({r},5))", floats)),
        ("running total =SUM($A$1:A{r})", every_row(lambda r, n: f"=SUM($A$1:A{r})", floats)),
    ]),
    ("INDEX on every row", [2_000, 8_000, 32_000], 2_000, [
        ("INDEX($D$1#, r) over a spill", spill_index(True)),
        ("INDEX($A$1:$A$n, r) over a range", spill_index(False)),
    ]),
]


# ---------------------------------------------------------------------------
# Criteria on every row over a column of formulas

def criteria_sheet(n, over_formulas, repeated, mixed):
    """B holds the keys (0..n-1, or r mod 1,000 when repeated); over formulas
    D holds =B{r}*2 and every row of E reads the whole of D, else E reads B
    itself. E holds COUNTIF of its own row's key, or (mixed) that on odd rows
    and INDEX of its own row on even ones. The values go in first, then the
    formulas in one batch, as a sheet is filled."""
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_range(f"B1:B{n}", [[r % 1000 if repeated else r] for r in range(n)])
    formulas = {}
    if over_formulas:
        formulas.update({(r, 4): f"=B{r}*2" for r in range(1, n + 1)})
    col = "D" if over_formulas else "B"
    for r in range(1, n + 1):
        if mixed and r % 2 == 0:
            formulas[(r, 5)] = f"=INDEX(${col}$1:${col}${n},{r})"
        else:
            formulas[(r, 5)] = f"=COUNTIF(${col}$1:${col}${n},{col}{r})"
    vm.set_cell_formula_batch(formulas)
    return vm


def criteria_times(n, over_formulas, repeated, mixed):
    """(seconds of the first recalculate() after the batch, seconds of the
    one after an edit of B1, which every criterion reads again)."""
    gc.collect()
    gc.disable()
    try:
        vm = criteria_sheet(n, over_formulas, repeated, mixed)
        first = timed(vm.recalculate)
        vm.set_cell(1, 2, -1)
        edited = timed(vm.recalculate)
        if not repeated:
            # A distinct key counts itself alone, on either sheet.
            assert vm.get_cell(3, 5) == 1, vm.get_cell(3, 5)
        return first, edited
    finally:
        gc.enable()


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


CRITERIA_SIZES = [12_500, 25_000, 50_000, 100_000]
CRITERIA_CASES = [
    ("COUNTIF, distinct keys", False, False),
    ("COUNTIF, keys repeated (r mod 1,000)", True, False),
    ("half COUNTIF, half INDEX", False, True),
]


def criteria_over_formulas():
    print("criteria on every row over a column: B keys, D =B{r}*2, E =COUNTIF($D$1:$D$n,D{r}) (over values: "
          "B itself);\n  the first recalculate() after the batch, and the one after an edit of B1 (every "
          "criterion again);\n  aim: over formulas at most 5x over values at each size, growth per row nearly flat")
    for name, repeated, mixed in CRITERIA_CASES:
        base = None
        for n in [max(100, s // DIVISOR) for s in CRITERIA_SIZES]:
            values = criteria_times(n, False, repeated, mixed)
            formulas = criteria_times(n, True, repeated, mixed)
            base = base or formulas[0] / n
            ratios = [f / max(v, 1e-9) for f, v in zip(formulas, values)]
            verdict = "within aim" if max(ratios) <= 5 else "over aim"
            print(f"  {name:<38} {n:>8,} rows  first: values {values[0] * 1e3:8.1f} ms  formulas "
                  f"{formulas[0] * 1e3:8.1f} ms  x{ratios[0]:5.2f}   after an edit: values {values[1] * 1e3:8.1f} ms"
                  f"  formulas {formulas[1] * 1e3:8.1f} ms  x{ratios[1]:5.2f}   growth x{formulas[0] / n / base:5.2f}"
                  f"  {verdict}")
            sys.stdout.flush()


# ---------------------------------------------------------------------------
# Conditional sums on every row keyed by the row's category

REGIONS = ["North", "South", "East", "West", "Central"]
PRODUCTS = ["Widget", "Gadget", "Gizmo", "Sprocket"]


def sales(n):
    """A region, a product (20 groups together), an amount and the two keys
    joined (D), row by row."""
    rows = []
    for r in range(n):
        region, product = REGIONS[(r * 7) % 5], PRODUCTS[(r * 3 + r // 5) % 4]
        rows.append([region, product, ((r * 7919) % 1000) / 4, f"{region}|{product}"])
    return rows


def by_region(rows, r):
    return [x[2] for x in rows if x[0] == rows[r - 1][0]]


def by_group(rows, r):
    return [x[2] for x in rows if x[3] == rows[r - 1][3]]


def mean(xs):
    return sum(xs) / len(xs)


# (name, formula(r, n), the COUNTIF it is held against, its value at row r in Python)
ONE_KEY = "=COUNTIF($A$1:$A${n},A{r})"
TWO_KEYS = "=COUNTIF($D$1:$D${n},D{r})"
GROUP_CASES = [
    ("SUMIF", "=SUMIF($A$1:$A${n},A{r},$C$1:$C${n})", ONE_KEY, lambda t, r: sum(by_region(t, r))),
    ("AVERAGEIF", "=AVERAGEIF($A$1:$A${n},A{r},$C$1:$C${n})", ONE_KEY, lambda t, r: mean(by_region(t, r))),
    ("SUMIFS", "=SUMIFS($C$1:$C${n},$A$1:$A${n},A{r},$B$1:$B${n},B{r})", TWO_KEYS,
     lambda t, r: sum(by_group(t, r))),
    ("AVERAGEIFS", "=AVERAGEIFS($C$1:$C${n},$A$1:$A${n},A{r},$B$1:$B${n},B{r})", TWO_KEYS,
     lambda t, r: mean(by_group(t, r))),
    ("COUNTIFS", "=COUNTIFS($A$1:$A${n},A{r},$B$1:$B${n},B{r})", TWO_KEYS, lambda t, r: len(by_group(t, r))),
    ("MAXIFS", "=MAXIFS($C$1:$C${n},$A$1:$A${n},A{r},$B$1:$B${n},B{r})", TWO_KEYS,
     lambda t, r: max(by_group(t, r))),
]
GROUP_SIZES = [10_000, 40_000]


@contextlib.contextmanager
def collector_off():
    """Python's cyclic collector off meanwhile: no case pays for another's garbage."""
    gc.collect()
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


def filled(rows, last):
    """A Vm holding `rows` from A1 to column `last`."""
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_range(f"A1:{last}{len(rows)}", rows)
    return vm


def group_times(n, formula, expect=None):
    """(seconds of the batch entering the formula on every row of F and the
    recalculate() after it, of the recalculate() after one amount is
    changed, of the one after one key is changed). The values are there
    first, as in a sheet being filled."""
    with collector_off():
        rows = sales(n)
        vm = filled(rows, "D")
        batch = {(r, 6): formula.format(r=r, n=n) for r in range(1, n + 1)}
        # The batch evaluates each formula as it enters it; the recalculation
        # after it finds them up to date.
        entry = timed(lambda: (vm.set_cell_formula_batch(batch), vm.recalculate()))
        rows[4][2] = 1234.5
        vm.set_cell(5, 3, 1234.5)
        amount = timed(vm.recalculate)
        moved = REGIONS[(REGIONS.index(rows[6][0]) + 1) % 5]
        rows[6][0], rows[6][3] = moved, f"{moved}|{rows[6][1]}"
        vm.set_range("A7:D7", [rows[6]])
        key = timed(vm.recalculate)
        if expect:
            for r in (1, 5, 7, n):
                got, want = vm.get_cell(r, 6), expect(rows, r)
                assert same_number(got, want), (formula, r, got, want)
        return entry, amount, key


def per_row_groups():
    print("conditional sums on every row keyed by the row's category (A: five regions; A and B: 20 groups; C "
          "amounts;\n  D: A and B joined): the batch entering them and recalculate(), then recalculate() after one "
          "amount\n  and after one key changes; aim: 4x the rows at most 6x the time, and at most 4x COUNTIF's time on the same keys")
    sizes = [max(100, s // DIVISOR) for s in GROUP_SIZES]
    counts = {}
    for formula in (ONE_KEY, TWO_KEYS):
        counts[formula] = [group_times(n, formula) for n in sizes]
    for name, formula, against, expect in [("COUNTIF one key", ONE_KEY, ONE_KEY, None),
                                           ("COUNTIF two keys joined", TWO_KEYS, TWO_KEYS, None)] + GROUP_CASES:
        times = counts[formula] if formula in counts else [group_times(n, formula, expect) for n in sizes]
        for i, (n, t) in enumerate(zip(sizes, times)):
            # An amount changed leaves COUNTIF alone: both edits are held
            # against COUNTIF's key edit, which runs every formula again.
            entry, _, edit = counts[against][i]
            ratios = [x / max(c, 1e-9) for x, c in zip(t, (entry, edit, edit))]
            growth = [x / max(f, 1e-3) for x, f in zip(t, times[0])] if i else [1.0] * 3
            verdict = "within aim" if max(ratios) <= 4 and max(growth) <= 6 else "over aim"
            print(f"  {name:<24} {n:>7,} rows  entry {t[0] * 1e3:8.1f} ms  amount edit {t[1] * 1e3:7.1f} ms  "
                  f"key edit {t[2] * 1e3:7.1f} ms   x COUNTIF {max(ratios):5.2f}   growth "
                  f"x{growth[0]:5.2f} x{growth[1]:5.2f} x{growth[2]:5.2f}  {verdict}")
            sys.stdout.flush()


# ---------------------------------------------------------------------------
# Everyday per-row criteria shapes

def shape_data(n):
    """A: an id (n/4 of them, about four rows each), B: an amount in cents,
    C: a day (ten rows a day, ascending), D: one of four regions in blocks
    of rows, E: a distinct whole number (a score to rank), F: the day a week
    after C's. Rows 1..n."""
    ids = n // 4
    return [[(r * 7919) % ids + 1, ((r * 7919) % 100_000) / 100, 45_000 + r // 10, REGIONS[r * 4 // n],
             (r * 7919) % (4 * n) + 1, 45_000 + r // 10 + 7] for r in range(n)]


# (name, formula over ranges {a}..{f} for row {r}, growing, check(data, r) or None).
# {a}..{f} are the columns' ranges: "$A$1:$A$n" bounded, "$A:$A" whole.
SHAPE_CASES = [
    ("SUMIFS window of a week", '=SUMIFS({b},{c},">="&C{r},{c},"<"&F{r})', False,
     lambda d, r: sum(x[1] for x in d if d[r - 1][2] <= x[2] < d[r - 1][5])),
    ("SUMIFS to date by id", '=SUMIFS({b},{a},A{r},{c},"<="&C{r})', False,
     lambda d, r: sum(x[1] for x in d if x[0] == d[r - 1][0] and x[2] <= d[r - 1][2])),
    ("SUMIFS region then id", "=SUMIFS({b},{d},D{r},{a},A{r})", False,
     lambda d, r: sum(x[1] for x in d if x[0] == d[r - 1][0] and x[3] == d[r - 1][3])),
    ("COUNTIFS region then id", "=COUNTIFS({d},D{r},{a},A{r})", False,
     lambda d, r: sum(1 for x in d if x[0] == d[r - 1][0] and x[3] == d[r - 1][3])),
    ("COUNTIF rank", '=COUNTIF({e},">"&E{r})+1', False, lambda d, r: 1 + sum(1 for x in d if x[4] > d[r - 1][4])),
    ("SUMIF at least", '=SUMIF({e},">="&E{r})', False, lambda d, r: sum(x[4] for x in d if x[4] >= d[r - 1][4])),
    ("COUNTIF nth occurrence", "=COUNTIF($A$1:A{r},A{r})", True,
     lambda d, r: sum(1 for x in d[:r] if x[0] == d[r - 1][0])),
    ("SUMIF running total by id", "=SUMIF($A$1:A{r},A{r},$B$1:B{r})", True,
     lambda d, r: sum(x[1] for x in d[:r] if x[0] == d[r - 1][0])),
    ("COUNTIF running blanks", '=COUNTIF($G$1:G{r},"")', True, lambda d, r: sum(1 for i in range(r) if i % 3 == 0 or i == 4)),
]
SHAPE_SIZES = [10_000, 40_000]
GROWING_SIZES = [4_000, 16_000]


def shape_times(n, formula, whole, check):
    """(seconds of the batch entering the formula on every row of H and the
    recalculate() after it, of the recalculate() after one amount, one id,
    one score and one blank are written, which every formula reads)."""
    with collector_off():
        rows = shape_data(n)
        vm = filled(rows, "F")
        # G: a blank on every third row, a text elsewhere.
        vm.set_range(f"G1:G{n}", [[None if i % 3 == 0 else "x"] for i in range(n)])
        ranges = {c: (f"${c.upper()}:${c.upper()}" if whole else f"${c.upper()}$1:${c.upper()}${n}") for c in "abcdef"}
        batch = {(r, 8): formula.format(r=r, **ranges) for r in range(1, n + 1)}
        entry = timed(lambda: (vm.set_cell_formula_batch(batch), vm.recalculate()))
        rows[4][1] = rows[4][4] = 1234
        rows[6][0] = rows[7][0]
        vm.set_range("A5:F5", [rows[4]])
        vm.set_range("A7:F7", [rows[6]])
        # G5 held a text: a blank now (and so in the check below).
        vm.set_cell(5, 7, None)
        edit = timed(vm.recalculate)
        if check:
            for r in (1, 5, 7, n // 2, n):
                got, want = vm.get_cell(r, 8), check(rows, r)
                assert same_number(got, want), (formula, r, got, want)
        return entry, edit


def per_row_shapes():
    print("everyday per-row criteria shapes (A ids, B amounts, C days, D regions, E scores, F C+7): the batch "
          "entering them\n  and recalculate(), then recalculate() after an amount, an id and a score change; "
          "aim: 4x the rows at most 6x the time")
    for name, formula, growing, check in SHAPE_CASES:
        for whole in ([False] if growing else [False, True]):
            sizes = [max(100, s // DIVISOR) for s in (GROWING_SIZES if growing else SHAPE_SIZES)]
            times = [shape_times(n, formula, whole, check) for n in sizes]
            growth = [b / max(a, 1e-4) for a, b in zip(times[0], times[1])]
            verdict = "within aim" if max(growth) <= 6 else "over aim"
            label = name + (", growing" if growing else ", whole columns" if whole else ", bounded")
            cells = "  ".join(f"{n:>6,} rows: entry {t[0] * 1e3:8.1f} ms edit {t[1] * 1e3:7.1f} ms"
                              for n, t in zip(sizes, times))
            print(f"  {label:<40} {cells}   growth x{growth[0]:5.2f} x{growth[1]:5.2f}  {verdict}")
            sys.stdout.flush()


# ---------------------------------------------------------------------------
# Cheap per-row formulas recalculated whole, beside ironcalc

PASS_ROWS = 100_000
# name: formula of row r (rows 2..n; row 1 holds the first balance)
PASS_CASES = [
    ("=SUM(A2:C2)", lambda r: f"=SUM(A{r}:C{r})"),
    ("own row's arithmetic", lambda r: f"=A{r}*2+B{r}-C{r}/4"),
    ("running balance", lambda r: f"=D{r - 1}+A{r}-B{r}"),
    ("OFFSET window of ten rows", lambda r: f"=SUM(OFFSET(A{r},0,0,10,1))"),
]


def pass_values(n, k):
    return [[(r * 7 + k) % 101, (r * 13 + k) % 37 + 0.5, r % 11] for r in range(1, n + 1)]


def full_pass():
    n = max(100, PASS_ROWS // DIVISOR)
    try:
        import ironcalc
    except ImportError:
        ironcalc = None
    print(f"cheap per-row formulas on {n:,} rows, all recalculated after column A is rewritten (best of "
          "three); aim: at most 1.1x ironcalc's time")
    for name, fn in PASS_CASES:
        formulas = {(r, 4): fn(r) for r in range(2, n + 1)}
        gc.collect()
        gc.disable()
        try:
            vm = verdamo.Vm(max_memory_bytes=None)
            vm.set_range(f"A1:C{n}", pass_values(n, 0))
            vm.set_cell(1, 4, 0)
            vm.set_cell_formula_batch(formulas)
            vm.recalculate()
            ours = []
            for k in (1, 2, 3):
                vm.set_range(f"A1:A{n}", [[row[0]] for row in pass_values(n, k)])
                ours.append(timed(vm.recalculate))
            line = f"  {name:<28} verdamo {min(ours) * 1e3:8.1f} ms"
            if ironcalc:
                m = ironcalc.create("bench", "en", "UTC")
                for r, row in enumerate(pass_values(n, 0), 1):
                    for c, v in enumerate(row, 1):
                        m.update_cell_with_number(0, r, c, v)
                m.update_cell_with_number(0, 1, 4, 0)
                for (r, c), f in formulas.items():
                    m.update_cell_with_formula(0, r, c, f)
                m.evaluate()
                theirs = []
                for k in (1, 2, 3):
                    vals = pass_values(n, k)

                    # ironcalc's cell writes are not its pass: time evaluate() alone.
                    for r, row in enumerate(vals, 1):
                        m.update_cell_with_number(0, r, 1, row[0])
                    theirs.append(timed(m.evaluate))
                wrong = sum(1 for r in (2, n // 2, n) if not agrees(vm.get_cell(r, 4), m.get_cell_value(0, r, 4)))
                ratio = min(ours) / min(theirs)
                verdict = "within aim" if ratio <= 1.1 else "over aim"
                line += f"   ironcalc {min(theirs) * 1e3:8.1f} ms   verdamo / ironcalc {ratio:5.2f}  {verdict}"
                if wrong:
                    line += f"  ({wrong} results differ)"
                del m
            print(line)
            sys.stdout.flush()
            del vm
        finally:
            gc.enable()


def main():
    if ONLY_CRITERIA:
        return criteria_over_formulas()
    if ONLY_GROUPS:
        return per_row_groups()
    if ONLY_SHAPES:
        return per_row_shapes()
    if ONLY_PASS:
        return full_pass()
    print("time per formula of a full recalculation; growth = per-formula time / that of the smallest size")
    for title, sizes, peer, cases in SECTIONS:
        print(title)
        for name, make in cases:
            case(name, scaled(sizes), make, peer_size=max(100, peer // DIVISOR))
    criteria_over_formulas()
    per_row_groups()
    per_row_shapes()
    full_pass()


if __name__ == "__main__":
    main()
