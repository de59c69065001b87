"""GROUPBY, PIVOTBY and GETPIVOTDATA through the Python API against pandas on
the same data.

- GROUPBY with SUM and with HSTACK(SUM,AVERAGE) over 100,000 rows with 1,000
  and with 50,000 distinct keys, against DataFrame.groupby(sort=False).
- PIVOTBY over 100,000 rows x 50 row keys x 12 column keys with row and
  column totals and the rows sorted by their aggregate (descending), against
  pivot_table(margins=True) and a sort of its rows.
- 10,000 GETPIVOTDATA formulas on a 200 x 40 pivot layout standing in the
  sheet, recalculated, against 10,000 DataFrame.at lookups.

Each formula is timed through set_cell_formula (gather the cells, compute,
store) as the best of three runs; pandas works on a DataFrame already in
memory. Results are checked against pandas'; each line gives the ratio
pandas time / verdamo time."""
import time

import numpy
import pandas

import verdamo
from timing import best_of, formula_result, report as report_peer

ROWS = 100_000


def report(name, ours, peer):
    report_peer(name, ours, peer, "pandas", width=56)


def grouped(vm, frame, keys):
    data = numpy.column_stack([numpy.random.default_rng(keys).integers(0, keys, ROWS),
                               frame["value"].to_numpy()])
    vm.set_range(f"A1:B{ROWS}", data.tolist())
    by = pandas.DataFrame({"key": data[:, 0], "value": data[:, 1]})
    cases = [
        (f"GROUPBY SUM, {keys:,} keys", f"=GROUPBY(A1:A{ROWS},B1:B{ROWS},SUM)",
         lambda: by.groupby("key", sort=False)["value"].sum(), 2),
        (f"GROUPBY HSTACK(SUM,AVERAGE), {keys:,} keys", f"=GROUPBY(A1:A{ROWS},B1:B{ROWS},HSTACK(SUM,AVERAGE))",
         lambda: by.groupby("key", sort=False)["value"].agg(["sum", "mean"]), 3),
    ]
    for name, formula, peer, width in cases:
        got = formula_result(vm, formula)
        expected = peer()
        assert got[0::width] == list(expected.index), name
        assert numpy.allclose(got[1::width], expected.to_numpy().ravel()[0::width - 1]), name
        report(name, best_of(lambda: formula_result(vm, formula)), best_of(peer))


def pivoted(vm):
    rng = numpy.random.default_rng(7)
    rows = rng.integers(0, 50, ROWS)
    cols = rng.integers(1, 13, ROWS)
    vals = rng.integers(0, 1000, ROWS)
    vm.set_range(f"D1:F{ROWS}", [[f"r{r:02d}", int(c), int(v)] for r, c, v in zip(rows, cols, vals)])
    frame = pandas.DataFrame({"r": [f"r{r:02d}" for r in rows], "c": cols, "v": vals})
    formula = f"=PIVOTBY(D1:D{ROWS},E1:E{ROWS},F1:F{ROWS},SUM,0,1,-2,1,1)"

    def peer():
        t = frame.pivot_table(index="r", columns="c", values="v", aggfunc="sum", margins=True, margins_name="Total")
        body = t.drop(index="Total")
        return pandas.concat([body.sort_values("Total", ascending=False, kind="stable"), t.loc[["Total"]]])

    got = formula_result(vm, formula)
    expected = peer()
    width = 1 + 12 + 1
    # Without a header row the total row's label is Empty.
    assert got[0::width] == list(expected.index[:-1]) + [None], "PIVOTBY"
    assert [got[i * width + 1:(i + 1) * width] for i in range(len(expected))] == expected.to_numpy().tolist()
    report("PIVOTBY 50 x 12 keys, totals, sorted by aggregate", best_of(lambda: formula_result(vm, formula)),
           best_of(peer))


def pivot_data():
    """A 200-row x 40-column layout at A1: the data field header, 38 month
    items to the right of "Month", 197 region items under "Region", then the
    grand totals."""
    vm = verdamo.Vm()
    rng = numpy.random.default_rng(11)
    months = [f"m{i}" for i in range(1, 39)]
    regions = [f"region{i}" for i in range(1, 198)]
    values = rng.integers(0, 1000, (len(regions), len(months)))
    layout = [["Sum of Sales", "Month"] + months]
    layout.append(["Region", None] + [None] * len(months))
    for name, row in zip(regions, values):
        layout.append([name, None] + [int(v) for v in row])
    layout.append(["Grand Total", None] + [int(v) for v in values.sum(axis=0)])
    vm.set_range(f"A1:AN{len(layout)}", layout)
    frame = pandas.DataFrame(values, index=regions, columns=months)
    picks = [(regions[i * 7919 % len(regions)], months[i * 104729 % len(months)]) for i in range(10_000)]
    vm.set_cell_formula_batch({(r + 1, 50): f'=GETPIVOTDATA("Sales",$A$1,"Region","{a}","Month","{b}")'
                               for r, (a, b) in enumerate(picks)})

    def ours():
        start = time.perf_counter()
        vm.recalculate()
        return time.perf_counter() - start

    def peer():
        return [int(frame.at[a, b]) for a, b in picks]

    ours()
    assert [vm.get_cell(r + 1, 50) for r in range(len(picks))] == peer()
    # Recalculation only reruns formulas whose inputs changed: touch the
    # layout's anchor cell so every formula runs again.
    times = []
    for _ in range(3):
        vm.set_cell(1, 1, "Sum of Sales")
        times.append(ours())
    report("GETPIVOTDATA x 10,000 on a 200 x 40 layout", min(times), best_of(peer))


def main():
    rng = numpy.random.default_rng(5)
    frame = pandas.DataFrame({"value": rng.integers(0, 1000, ROWS)})
    vm = verdamo.Vm()
    for keys in (1_000, 50_000):
        grouped(vm, frame, keys)
    pivoted(vm)
    pivot_data()


if __name__ == "__main__":
    main()
