"""Work formulas share and recalculations keep from one to the next:

- SUM, MAX, MIN, AVERAGE, COUNT and COUNTA over the same 40,000 rows in each
  of 10,000 formulas (=MAX($A$1:$A$40000)-A{r}), and 2,000 formulas
  =SUM(OFFSET($B$1,0,0,COUNT($B:$B),1))-A{r}: an edit of a cell every
  formula reads, then recalculation, per formula (aim: MAX and its kin about
  what SUM costs);
- a two-way lookup nested in a lookup, 1,000 formulas
  =XLOOKUP(M{r},$A$2:$A$100001,XLOOKUP(N{r},$B$1:$K$1,$B$2:$K$100001)) over a
  table of 100,000 rows and 10 columns, beside INDEX/MATCH/MATCH of the same
  cells: one edit of an input every formula reads, then recalculation
  (ironcalc beside, the same edit and evaluation);
- the exact-lookup index of 1,000,000 keys kept across recalculations: 1,000
  XLOOKUP formulas over A1:A1000000 returning B; an edit of the returned
  column, then of a key, each followed by recalculation (aim: the edit of B
  costs what the readers' run costs, far below building the index);
- a lookup entered alone over 1,000,000 sorted rows (VLOOKUP and MATCH,
  approximate), beside the same over 10,000 rows (aim: about the same);
- replacing a formula whose spill covers 1,000,000 cells, from Python and by
  a macro statement (aim: about 100 ms or less), and the statement under a
  20 ms and a 200 ms deadline: completed, or stopped with the spill as it was.

    bench_recalc_kept.py [N]    N divides the sizes for a quick run."""
import sys
import time

import verdamo
from timing import best_of, peer_installed, timed

DIVISOR = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 1
TABLE_ROWS = 100_000 // DIVISOR
LOOKUPS = 1_000
BIG = 1_000_000 // DIVISOR
COLS = "BCDEFGHIJK"


def vm_without_limits():
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    return vm


def table_value(r, c):
    return r * 10 + c


def nested_forms(n):
    last = n + 1
    return {
        "nested XLOOKUP": lambda r: f"=XLOOKUP(M{r},$A$2:$A${last},XLOOKUP(N{r},$B$1:$K$1,$B$2:$K${last}))",
        "INDEX/MATCH/MATCH": lambda r: (f"=INDEX($B$2:$K${last},MATCH(M{r},$A$2:$A${last},0),"
                                        f"MATCH(N{r},$B$1:$K$1,0))"),
    }


def lookup_inputs(r, n):
    return r * 7919 % n + 1, COLS[r % len(COLS)]


def nested_verdamo(n, form):
    vm = vm_without_limits()
    vm.set_range(f"B1:K1", [list(COLS)])
    vm.set_range(f"A2:K{n + 1}", [[r] + [table_value(r, c) for c in range(10)] for r in range(1, n + 1)])
    vm.set_range(f"M1:N{LOOKUPS}", [list(lookup_inputs(r, n)) for r in range(1, LOOKUPS + 1)])
    vm.set_cell_formula_batch({(r, 16): form(r) for r in range(1, LOOKUPS + 1)})
    vm.recalculate()
    edits = iter(range(1, 10**9))

    def edit():
        # Every formula reads the table: one of its cells changes.
        vm.set_cell(2, 3, next(edits))
        vm.recalculate()
    t = best_of(edit, 3)
    for r in (1, LOOKUPS // 2, LOOKUPS):
        key, col = lookup_inputs(r, n)
        assert vm.get_cell(r, 16) == vm.get_cell(key + 1, 2 + COLS.index(col)), r
    return t


def nested_ironcalc(n, form):
    import ironcalc
    m = ironcalc.create("bench", "en", "UTC")
    for c, name in enumerate(COLS, 2):
        m.update_cell_with_text(0, 1, c, name)
    for r in range(1, n + 1):
        m.update_cell_with_number(0, r + 1, 1, r)
        for c in range(10):
            m.update_cell_with_number(0, r + 1, c + 2, table_value(r, c))
    for r in range(1, LOOKUPS + 1):
        key, col = lookup_inputs(r, n)
        m.update_cell_with_number(0, r, 13, key)
        m.update_cell_with_text(0, r, 14, col)
        m.update_cell_with_formula(0, r, 16, form(r))
    m.evaluate()
    edits = iter(range(1, 10**9))

    def edit():
        m.update_cell_with_number(0, 2, 3, next(edits))
        m.evaluate()
    return best_of(edit, 3)


def nested_lookups(peer):
    print(f"two-way lookups, {LOOKUPS:,} formulas over {TABLE_ROWS:,} rows x 10 columns: edit + recalculation")
    for name, form in nested_forms(TABLE_ROWS).items():
        ours = nested_verdamo(TABLE_ROWS, form)
        line = f"  {name:<20} verdamo {ours * 1e3:9.1f} ms"
        if peer:
            theirs = nested_ironcalc(TABLE_ROWS, form)
            line += f"   ironcalc {theirs * 1e3:9.1f} ms   ratio {theirs / ours:6.2f}"
        print(line)
        sys.stdout.flush()


def kept_index():
    vm = vm_without_limits()
    vm.set_range(f"A1:B{BIG}", [[r * 3, r] for r in range(1, BIG + 1)])
    vm.set_cell_formula_batch(
        {(r, 4): f"=XLOOKUP({(r * 7919 % BIG + 1) * 3},$A$1:$A${BIG},$B$1:$B${BIG})" for r in range(1, LOOKUPS + 1)})
    first = timed(vm.recalculate)
    edits = iter(range(1, 10**9))

    def returned():
        vm.set_cell(BIG // 2, 2, next(edits))
        vm.recalculate()

    def key():
        vm.set_cell(BIG // 3, 1, -next(edits))
        vm.recalculate()
    t_returned, t_key = best_of(returned, 3), best_of(key, 3)
    print(f"exact-lookup index over {BIG:,} keys, {LOOKUPS:,} XLOOKUP: first recalculation {first * 1e3:8.1f} ms, "
          f"edit of the returned column {t_returned * 1e3:7.1f} ms, edit of a key {t_key * 1e3:7.1f} ms")


def lookup_alone():
    print("a lookup entered alone over sorted rows (time per formula entered)")
    for rows in (10_000, BIG):
        vm = vm_without_limits()
        vm.set_range(f"A1:B{rows}", [[r * 2, r] for r in range(1, rows + 1)])
        line = f"  {rows:>9,} rows"
        for name, text in (("VLOOKUP", f"=VLOOKUP({rows - 7},$A$1:$B${rows},2,TRUE)"),
                           ("MATCH", f"=MATCH({rows + 1},$A$1:$A${rows},1)")):
            cols = iter(range(10, 16000))

            def enter():
                vm.set_cell_formula(1, next(cols), text)
            line += f"   {name} {best_of(enter, 5) * 1e3:8.3f} ms"
        print(line)
        sys.stdout.flush()


def spill_clear():
    src = (f'Sub S()\n Range("A1").Formula2 = "=SEQUENCE({BIG})"\nEnd Sub\n'
           'Sub M()\n Range("A1").Formula = "=1"\nEnd Sub\n')
    vm = vm_without_limits()
    vm.set_cell_formula(1, 1, f"=SEQUENCE({BIG})")
    python = timed(lambda: vm.set_cell_formula(1, 1, "=1"))
    assert vm.get_cell(BIG, 1) is None
    vm = vm_without_limits()
    vm.run(src, "S")
    macro = timed(lambda: vm.run(src, "M"))
    assert vm.get_cell(BIG, 1) is None
    print(f"a spill of {BIG:,} cells replaced: from Python {python * 1e3:7.1f} ms, "
          f"by a macro statement {macro * 1e3:7.1f} ms (aim: about 100 ms or less)")
    for ms in (20, 200):
        vm = vm_without_limits()
        vm.run(src, "S")
        start = time.perf_counter()
        try:
            vm.run(src, "M", timeout_ms=ms)
            raised = False
        except TimeoutError:
            raised = True
        took = time.perf_counter() - start
        last = vm.get_cell(BIG, 1)
        if raised and last == BIG:
            outcome = "stopped, the spill as it was"
        elif last is None:
            outcome = ("completed; the recalculation the run pays for was cut short" if raised
                       else "completed")
        else:
            outcome = "HALF DONE"
        print(f"  under a {ms:>3} ms deadline: {outcome}, after {took * 1e3:7.1f} ms")


def aggregates():
    n, formulas = 40_000 // DIVISOR, 10_000 // DIVISOR
    print(f"aggregates over the same {n:,} rows in every formula: edit + recalculation, per formula")
    forms = {fn: (formulas, lambda r, fn=fn: f"={fn}($A$1:$A${n})-A{r}")
             for fn in ("SUM", "MAX", "MIN", "AVERAGE", "COUNT", "COUNTA")}
    forms["SUM(OFFSET(COUNT))"] = (formulas // 5, lambda r: f"=SUM(OFFSET($B$1,0,0,COUNT($B:$B),1))-A{r}")
    for name, (count, form) in forms.items():
        vm = vm_without_limits()
        vm.set_range(f"A1:B{n}", [[r % 97 + 0.5, r % 13] for r in range(1, n + 1)])
        vm.set_cell_formula_batch({(r, 4): form(r) for r in range(1, count + 1)})
        vm.recalculate()
        edits = iter(range(1, 10**9))

        def edit():
            vm.set_cell(1, 1, next(edits) + 0.5)
            vm.set_cell(1, 2, next(edits) % 13)
            vm.recalculate()
        print(f"  {name:<20} {best_of(edit, 3) / count * 1e6:9.2f} us")
        sys.stdout.flush()


def main():
    peer = peer_installed("ironcalc")
    aggregates()
    nested_lookups(peer)
    kept_index()
    lookup_alone()
    spill_clear()


if __name__ == "__main__":
    main()
