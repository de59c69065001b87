"""Dynamic-array functions through the Python API against pandas on the same
data.

Over a 100,000-row x 3-column table of numbers (10,000 distinct keys in the
first column): SORT by one column, SORTBY on two keys, UNIQUE of the key
column, FILTER under a two-condition mask, and SEQUENCE(1000000). Each is
timed through set_cell_formula (gather the cells, compute, store) as the best
of three runs; pandas does the same on a DataFrame already in memory (stable
sorts, first occurrences kept). Results are checked against pandas'; each line
gives the ratio pandas time / verdamo time."""
import numpy
import pandas

import verdamo
from timing import best_of, formula_result, report as report_peer

ROWS = 100_000


def report(name, ours, peer):
    report_peer(name, ours, peer, "pandas", width=52)


def flat(frame):
    return frame.to_numpy().ravel().tolist()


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
         lambda: flat(frame.sort_values("value", kind="stable"))),
        ("SORTBY on two keys, 100,000 x 3", f"=SORTBY({r},B1:B{ROWS},1,A1:A{ROWS},-1)",
         lambda: flat(frame.sort_values(["group", "key"], ascending=[True, False], kind="stable"))),
        ("UNIQUE, 10,000 distinct of 100,000", f"=UNIQUE(A1:A{ROWS})",
         lambda: frame["key"].unique().tolist()),
        ("FILTER by two conditions, 100,000 x 3",
         f"=FILTER({r},(B1:B{ROWS}<50)*(C1:C{ROWS}>0.5))",
         lambda: flat(frame[(frame.group < 50) & (frame.value > 0.5)])),
        ("SEQUENCE(1000000)", "=SEQUENCE(1000000)",
         lambda: pandas.RangeIndex(1, 1_000_001).tolist()),
    ]
    for name, formula, peer in cases:
        assert formula_result(vm, formula) == peer(), name
        ours = best_of(lambda: formula_result(vm, formula))
        theirs = best_of(peer)
        report(name, ours, theirs)


if __name__ == "__main__":
    main()
