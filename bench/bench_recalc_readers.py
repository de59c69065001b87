"""Formulas that read a range of formulas: D1:Dn holds =B{r}*2 and E1:En a
reader over the whole of D (INDEX, MATCH, COUNTIF, SUMIF), one per row, at
4,000, 8,000, 16,000 and 32,000 rows. Working out the order must stay linear
in formulas plus ranges read: the time per formula should stay flat as n grows.

Timed per engine, in one run: the first full recalculation after building,
then a formula edit elsewhere followed by a recalculation (verdamo; ironcalc
evaluates everything again). Results of E are checked between the engines.
Each line prints the time per formula (2n formulas) and its growth against the
size before it (1.0 = linear); ratio = peer / verdamo. A peer taking over 5 s
at one size is not run at the larger ones."""
import gc
import sys

import verdamo

from timing import peer_installed, timed

SIZES = (4_000, 8_000, 16_000, 32_000)
READERS = {
    "INDEX": lambda n, r: f"=INDEX($D$1:$D${n},{r})",
    "MATCH": lambda n, r: f"=MATCH(D{r},$D$1:$D${n},0)",
    "COUNTIF": lambda n, r: f"=COUNTIF($D$1:$D${n},D{r})",
    "SUMIF": lambda n, r: f'=SUMIF($D$1:$D${n},">"&D{r})',
}


def verdamo_run(n, reader):
    vm = verdamo.Vm()
    vm.set_range(f"B1:B{n}", [[r % 977] for r in range(1, n + 1)])
    cells = {}
    for r in range(1, n + 1):
        cells[(r, 4)] = f"=B{r}*2"
        cells[(r, 5)] = reader(n, r)
    vm.set_cell_formula_batch(cells)
    first = timed(vm.recalculate)

    def edit():
        vm.set_cell_formula(1, 8, "=1+1")
        vm.recalculate()
    again = timed(edit)
    return first, again, [vm.get_cell(r, 5) for r in range(1, n + 1, max(1, n // 50))]


def ironcalc_run(n, reader):
    import ironcalc
    m = ironcalc.create("bench", "en", "UTC")
    for r in range(1, n + 1):
        m.update_cell_with_number(0, r, 2, r % 977)
        m.update_cell_with_formula(0, r, 4, f"=B{r}*2")
        m.update_cell_with_formula(0, r, 5, reader(n, r))
    first = timed(m.evaluate)

    def edit():
        m.update_cell_with_formula(0, 1, 8, "=1+1")
        m.evaluate()
    again = timed(edit)
    return first, again, [m.get_cell_value(0, r, 5) for r in range(1, n + 1, max(1, n // 50))]


def main():
    peer = peer_installed("ironcalc")
    print(__doc__.splitlines()[0])
    for name, reader in READERS.items():
        before = None
        peer_on = peer
        for n in SIZES:
            gc.collect()
            gc.disable()
            try:
                first, again, ours = verdamo_run(n, reader)
                per = first / (2 * n)
                growth = f"{per / before:5.2f}" if before else "    -"
                before = per
                line = (f"{name:<8} n={n:>6}  first {first * 1e3:8.1f} ms ({per * 1e6:6.2f} us/formula, growth "
                        f"{growth})  edit+recalc {again * 1e3:8.1f} ms")
                if peer_on:
                    p_first, p_again, theirs = ironcalc_run(n, reader)
                    # A peer that grows past seconds is not run at the sizes after.
                    peer_on = p_first < 5.0
                    wrong = sum(a != b and not (isinstance(a, (int, float)) and isinstance(b, (int, float))
                                                and abs(a - b) <= 1e-9 * max(1.0, abs(a)))
                                for a, b in zip(ours, theirs))
                    line += (f"   ironcalc first {p_first * 1e3:8.1f} ms  edit {p_again * 1e3:8.1f} ms"
                             f"   ratio {p_first / first:6.2f} / {p_again / again:6.2f}")
                    if wrong:
                        line += f"   ({wrong} of {len(ours)} results differ)"
            finally:
                gc.enable()
            print(line)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
