"""Dynamic-array functions through the Python API against pandas on the same
data.

Over a 100,000-row x 3-column table of numbers (10,000 distinct keys in the
first column): SORT by one column, SORTBY on two keys, UNIQUE of the key
column, FILTER under a two-condition mask, and SEQUENCE(1000000). Each is
timed through set_cell_formula (gather the cells, compute, store) as the best
of three runs; pandas does the same on a DataFrame already in memory (stable
sorts, first occurrences kept). Results are checked against pandas'; each line
gives the ratio pandas time / verdamo time.

Then texts in their spreadsheet order over 100,000 short mixed-case texts
(letters, accented letters, digits, punctuation): SORT of the column, COUNTIF
with a ">m" criterion, and Vm.sort_range of the column in place, beside
pandas sorting and comparing the lower-cased texts. pandas orders by code
point, so only sizes are checked, not the order."""
import time

import numpy
import pandas

import verdamo
from timing import best_of, column_letters as col_letters, formula_result, report as report_peer

ROWS = 100_000


def report(name, ours, peer):
    report_peer(name, ours, peer, "pandas", width=52)


def flat(frame):
    return frame.to_numpy().ravel().tolist()


_CHECK_COLUMNS = iter(range(5000, 16000, 4))


def spilled(vm, formula, count, width):
    """The whole spilled result of `formula` (`count` values, `width` wide),
    row by row: the anchor cell alone holds only the first value."""
    col = next(_CHECK_COLUMNS)
    vm.set_cell_formula(1, col, formula)
    rows = vm.get_range(f"{col_letters(col)}1:{col_letters(col + width - 1)}{count // width}")
    return [v for row in rows for v in row]


def main():
    rng = numpy.random.default_rng(29)
    data = numpy.column_stack([
        rng.integers(0, 10_000, ROWS),
        rng.integers(0, 100, ROWS),
        rng.random(ROWS),
    ])
    frame = pandas.DataFrame(data, columns=["key", "group", "value"])
    vm = verdamo.Vm()
    vm.set_range(f"A1:C{ROWS}", data.tolist())
    r = f"A1:C{ROWS}"

    cases = [
        ("SORT by one column, 100,000 x 3", f"=SORT({r},3)",
         lambda: flat(frame.sort_values("value", kind="stable")), 3),
        ("SORTBY on two keys, 100,000 x 3", f"=SORTBY({r},B1:B{ROWS},1,A1:A{ROWS},-1)",
         lambda: flat(frame.sort_values(["group", "key"], ascending=[True, False], kind="stable")), 3),
        ("UNIQUE, 10,000 distinct of 100,000", f"=UNIQUE(A1:A{ROWS})",
         lambda: frame["key"].unique().tolist(), 1),
        ("FILTER by two conditions, 100,000 x 3",
         f"=FILTER({r},(B1:B{ROWS}<50)*(C1:C{ROWS}>0.5))",
         lambda: flat(frame[(frame.group < 50) & (frame.value > 0.5)]), 3),
        ("SEQUENCE(1000000)", "=SEQUENCE(1000000)",
         lambda: pandas.RangeIndex(1, 1_000_001).tolist(), 1),
    ]
    for name, formula, peer, width in cases:
        want = peer()
        assert spilled(vm, formula, len(want), width) == want, name
        ours = best_of(lambda: formula_result(vm, formula))
        theirs = best_of(peer)
        report(name, ours, theirs)
    text_order(rng)


def text_order(rng):
    letters = list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !-.,éÉàüñ")
    texts = ["".join(rng.choice(letters, int(n))) for n in rng.integers(1, 9, ROWS)]
    lower = pandas.Series(texts).str.lower()
    vm = verdamo.Vm()
    vm.set_range(f"A1:A{ROWS}", [[t] for t in texts])
    col = f"A1:A{ROWS}"
    assert sorted(spilled(vm, f"=SORT({col})", ROWS, 1)) == sorted(texts)
    report("SORT of 100,000 texts", best_of(lambda: formula_result(vm, f"=SORT({col})")),
           best_of(lambda: lower.sort_values(kind="stable")))
    assert 0 < formula_result(vm, f'=COUNTIF({col},">m")') < ROWS
    report('COUNTIF ">m" over 100,000 texts', best_of(lambda: formula_result(vm, f'=COUNTIF({col},">m")')),
           best_of(lambda: int((lower > "m").sum())))

    def sort_in_place():
        vm.set_range(f"B1:B{ROWS}", [[t] for t in texts])
        start = time.perf_counter()
        vm.sort_range(f"B1:B{ROWS}", 2)
        return time.perf_counter() - start
    report("sort_range of 100,000 texts", min(sort_in_place() for _ in range(3)),
           best_of(lambda: lower.sort_values(kind="stable")))


if __name__ == "__main__":
    main()
