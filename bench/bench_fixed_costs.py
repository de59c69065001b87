"""What one formula of a common shape costs in a full recalculation, beside
ironcalc on the same sheet in the same run: a reference to the same sheet and
to another sheet, OFFSET and INDIRECT windows, the volatile RAND, NOW and
OFFSET, a defined name, LET, BYROW, MMULT, and MAX, MIN, AVERAGE, COUNT and
SUMSQ over a window of a column beside SUM over the same window, SUM and
INDEX over a spill of the window's size, and SUM, MAX, MIN,
AVERAGE, COUNT and COUNTA over the same 40,000 rows in every formula, and a
SUM over an OFFSET whose height is the COUNT of a whole column. n formulas, one per row, at two sizes; each engine is built, then its
first full recalculation timed (best of three builds). Each line prints the
time per formula, its growth from the smaller size (1.0 = flat) and the ratio
peer / verdamo (aim: at least 1).

Then per-row patterns after one input edit, at 250,000 rows: a running
balance (each row reads the one above), and ROUND with INT on every row after
the rate they share changes; each engine built and computed once, then the
edit and the recalculation it needs timed (best of three edits). Last,
entering simple per-row formulas in one batch plus their first computation.

    bench_fixed_costs.py [N]    N divides the sizes for a quick run."""
import gc
import sys
import time

import verdamo

from timing import peer_installed, timed

DIVISOR = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 1
SIZES = (10_000 // DIVISOR, 40_000 // DIVISOR)
WINDOW = 100
READ = 40_000 // DIVISOR  # rows every formula of the column shapes reads

# name: (formula for row r, needs the Data sheet, needs the Rate name)
SHAPES = {
    "same sheet": lambda r: f"=A{r}*2+B{r}",
    "other sheet": lambda r: f"=Data!A{r}*2+Data!B{r}",
    "OFFSET window": lambda r: f"=SUM(OFFSET(A{r},0,0,3,2))",
    "INDIRECT": lambda r: f'=INDIRECT("A"&{r})*2',
    "RAND": lambda r: f"=RAND()+A{r}*0",
    "NOW": lambda r: f"=NOW()*0+A{r}",
    "name": lambda r: f"=A{r}*Rate",
    "LET": lambda r: f"=LET(x,A{r},y,B{r},x*y+x)",
    "BYROW": lambda r: f"=BYROW(A{r}:B{r},LAMBDA(v,SUM(v)))",
    "MMULT": lambda r: f"=MMULT(A{r}:B{r},{{1;2}})",
    "SUM window": lambda r: f"=SUM(A{r}:A{r + WINDOW - 1})",
    "MAX window": lambda r: f"=MAX(A{r}:A{r + WINDOW - 1})",
    "MIN window": lambda r: f"=MIN(A{r}:A{r + WINDOW - 1})",
    "AVERAGE window": lambda r: f"=AVERAGE(A{r}:A{r + WINDOW - 1})",
    "COUNT window": lambda r: f"=COUNT(A{r}:A{r + WINDOW - 1})",
    "SUMSQ window": lambda r: f"=SUMSQ(A{r}:A{r + WINDOW - 1})",
    "SUM over a spill": lambda r: f"=SUM($H$1#)+A{r}",
    "INDEX over a spill": lambda r: f"=INDEX($H$1#,B{r}+1)+A{r}",
    "SUM column": lambda r: f"=SUM($A$1:$A${READ})-A{r}",
    "MAX column": lambda r: f"=MAX($A$1:$A${READ})-A{r}",
    "MIN column": lambda r: f"=MIN($A$1:$A${READ})-A{r}",
    "AVERAGE column": lambda r: f"=AVERAGE($A$1:$A${READ})-A{r}",
    "COUNT column": lambda r: f"=COUNT($A$1:$A${READ})-A{r}",
    "COUNTA column": lambda r: f"=COUNTA($A$1:$A${READ})-A{r}",
    "SUM(OFFSET(COUNT))": lambda r: f"=SUM(OFFSET($B$1,0,0,COUNT($B:$B),1))-A{r}",
}
# Shapes that read READ rows whatever the formula count: the data has them.
COLUMN_SHAPES = {name for name in SHAPES if name.endswith("column") or name == "SUM(OFFSET(COUNT))"}
# Shapes that read the spill of =SEQUENCE(WINDOW) in H1, in both engines.
SPILL_SHAPES = {name for name in SHAPES if name.endswith("over a spill")}
# Formulas ironcalc does not take (its sheet would hold an error there).
PEER_SKIPS = set()


def values(n, shape):
    rows = max(n + WINDOW, READ) if shape in COLUMN_SHAPES else n + WINDOW
    return [[r % 97 + 0.5, r % 13] for r in range(1, rows + 1)]


def build_verdamo(n, shape):
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    rows = values(n, shape)
    vm.set_sheet("Data")
    vm.set_range(f"A1:B{len(rows)}", rows)
    vm.set_sheet("Sheet1")
    vm.set_range(f"A1:B{len(rows)}", rows)
    vm.set_sheet_named_range("Sheet1", "Rate", "$B$2")
    if shape in SPILL_SHAPES:
        vm.set_cell_formula(1, 8, f"=SEQUENCE({WINDOW})")
    vm.set_cell_formula_batch({(r, 4): SHAPES[shape](r) for r in range(1, n + 1)})
    return vm


def build_ironcalc(n, shape):
    import ironcalc
    m = ironcalc.create("bench", "en", "UTC")
    m.add_sheet("Data")
    for r, (a, b) in enumerate(values(n, shape), 1):
        for sheet in (0, 1):
            m.update_cell_with_number(sheet, r, 1, a)
            m.update_cell_with_number(sheet, r, 2, b)
    m.new_defined_name("Rate", None, "Sheet1!$B$2")
    if shape in SPILL_SHAPES:
        m.update_cell_with_formula(0, 1, 8, f"=SEQUENCE({WINDOW})")
    for r in range(1, n + 1):
        m.update_cell_with_formula(0, r, 4, SHAPES[shape](r))
    return m


def best(build, run, n, shape):
    times = []
    for _ in range(3):
        gc.collect()
        gc.disable()
        try:
            engine = build(n, shape)
            times.append(timed(lambda: run(engine)))
        finally:
            gc.enable()
    return min(times)


EDIT_ROWS = 250_000 // DIVISOR

# name: (cells of row r as {column: value or formula}, the input edited, its
# values in turn)
EDITS = {
    "running balance": (
        lambda r: {1: "dep" if r % 3 else "wd", 2: r % 50 + 1,
                   3: 100 if r == 1 else f'=MAX(0,IF(A{r}="dep",C{r - 1}+B{r},C{r - 1}-B{r}))'},
        (2, 2), (7, 8, 9, 10)),
    "ROUND and INT": (
        lambda r: {1: r % 977 + 0.5, 4: f"=ROUND(A{r}*$C$1,2)+INT(A{r}/7)"},
        (1, 3), (1.25, 1.5, 1.75, 2.0)),
}


def rows_of(n, cells):
    values, formulas = {}, {}
    for r in range(1, n + 1):
        for c, v in cells(r).items():
            (formulas if isinstance(v, str) and v.startswith("=") else values)[(r, c)] = v
    return values, formulas


def edit_verdamo(n, cells, at, first):
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    values, formulas = rows_of(n, cells)
    # Columns every row fills go in as one block.
    block = [c for c in (1, 2) if all((r, c) in values for r in range(1, n + 1))]
    if block:
        vm.set_range(f"A1:{'AB'[len(block) - 1]}{n}", [[values.pop((r, c)) for c in block] for r in range(1, n + 1)])
    for (r, c), v in values.items():
        vm.set_cell(r, c, v)
    vm.set_cell(at[0], at[1], first)
    vm.set_cell_formula_batch(formulas)
    vm.recalculate()
    return vm


def edit_ironcalc(n, cells, at, first):
    import ironcalc
    m = ironcalc.create("bench", "en", "UTC")
    values, formulas = rows_of(n, cells)
    for (r, c), v in values.items():
        if isinstance(v, str):
            m.update_cell_with_text(0, r, c, v)
        else:
            m.update_cell_with_number(0, r, c, v)
    m.update_cell_with_number(0, at[0], at[1], first)
    for (r, c), f in formulas.items():
        m.update_cell_with_formula(0, r, c, f)
    m.evaluate()
    return m


def after_edits(peer):
    print(f"\none input edit and the recalculation it needs, {EDIT_ROWS:,} rows; ratio = ironcalc / verdamo "
          "(aim: at least 1)")
    for name, (cells, at, inputs) in EDITS.items():
        gc.collect()
        vm = edit_verdamo(EDIT_ROWS, cells, at, inputs[0])

        def ours(v):
            vm.set_cell(at[0], at[1], v)
            vm.recalculate()
        mine = min(timed(lambda: ours(v)) for v in inputs[1:])
        line = f"{name:<18}  verdamo {mine * 1e3:8.1f} ms"
        if peer:
            m = edit_ironcalc(EDIT_ROWS, cells, at, inputs[0])

            def theirs(v):
                m.update_cell_with_number(0, at[0], at[1], v)
                m.evaluate()
            peer_t = min(timed(lambda: theirs(v)) for v in inputs[1:])
            line += f"  ironcalc {peer_t * 1e3:8.1f} ms  ratio {peer_t / mine:5.2f}"
            del m
        print(line)
        sys.stdout.flush()
        del vm


def entering(peer):
    n = EDIT_ROWS
    print(f"\nentering {n:,} formulas in one batch plus their first computation; ratio = ironcalc / verdamo "
          "(aim: at least 1)")
    for shape in ("same sheet", "LET"):
        def ours():
            vm = verdamo.Vm()
            vm.set_budgets(max_instructions=None, max_cells=None)
            vm.set_range(f"A1:B{n}", [[r % 97 + 0.5, r % 13] for r in range(1, n + 1)])
            start = time.perf_counter()
            vm.set_cell_formula_batch({(r, 4): SHAPES[shape](r) for r in range(1, n + 1)})
            vm.recalculate()
            return time.perf_counter() - start

        def theirs():
            import ironcalc
            m = ironcalc.create("bench", "en", "UTC")
            for r in range(1, n + 1):
                m.update_cell_with_number(0, r, 1, r % 97 + 0.5)
                m.update_cell_with_number(0, r, 2, r % 13)
            start = time.perf_counter()
            for r in range(1, n + 1):
                m.update_cell_with_formula(0, r, 4, SHAPES[shape](r))
            m.evaluate()
            return time.perf_counter() - start
        mine = min(ours() for _ in range(2))
        line = f"{shape:<18}  verdamo {mine * 1e3:8.1f} ms"
        if peer:
            peer_t = min(theirs() for _ in range(2))
            line += f"  ironcalc {peer_t * 1e3:8.1f} ms  ratio {peer_t / mine:5.2f}"
        print(line)
        sys.stdout.flush()


def main():
    peer = peer_installed("ironcalc")
    print(f"full recalculation per formula at {SIZES[0]:,} and {SIZES[1]:,} formulas; ratio = ironcalc / verdamo "
          "(aim: at least 1)")
    for shape in SHAPES:
        line = f"{shape:<18}"
        before = None
        for n in SIZES:
            ours = best(build_verdamo, lambda vm: vm.recalculate(), n, shape) / n
            line += f"  n={n:>6} {ours * 1e6:7.3f} us"
            if before:
                line += f" (growth {ours / before:4.2f})"
            before = ours
            if peer and shape not in PEER_SKIPS:
                try:
                    theirs = best(build_ironcalc, lambda m: m.evaluate(), n, shape) / n
                    line += f"  ironcalc {theirs * 1e6:7.3f} us  ratio {theirs / ours:5.2f}"
                except Exception as e:  # a shape the peer does not take
                    line += f"  ironcalc: {type(e).__name__}"
        print(line)
        sys.stdout.flush()
    after_edits(peer)
    entering(peer)


if __name__ == "__main__":
    main()
