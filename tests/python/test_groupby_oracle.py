"""GROUPBY and PIVOTBY against pandas groupby and pivot_table on numeric
tables with ASCII keys: group order, sums, counts and means, totals."""
import numpy
import pandas
import pytest

from formula_call import spilled
from verdamo import Vm

ROWS = 400


def table(seed):
    """ROWS rows: two lower-case key columns (A, B) and two number columns
    (C integers, D floats), with the same data as a DataFrame."""
    rng = numpy.random.default_rng(seed)
    a = rng.choice(list("qwertyuiop"), ROWS)
    b = rng.choice(["jan", "feb", "mar", "apr"], ROWS)
    c = rng.integers(-50, 100, ROWS)
    d = rng.random(ROWS).round(3)
    vm = Vm()
    vm.set_range(f"A1:D{ROWS}", [[str(x), str(y), int(z), float(w)] for x, y, z, w in zip(a, b, c, d)])
    return vm, pandas.DataFrame({"a": a, "b": b, "c": c, "d": d})


def rows_of(vm, formula, width):
    vm.set_cell_formula(1, 10, formula)
    flat = spilled(vm, 1, 10)
    assert len(flat) % width == 0, formula
    return [flat[i:i + width] for i in range(0, len(flat), width)]


@pytest.mark.parametrize("seed", [1, 2])
def test_groupby_matches_pandas_groupby(seed):
    vm, frame = table(seed)
    r = ROWS
    # One key, first-appearance order (sort=False), SUM and COUNT of two columns.
    got = rows_of(vm, f"=GROUPBY(A1:A{r},C1:D{r},HSTACK(SUM,COUNT))", 5)
    expected = frame.groupby("a", sort=False).agg(cs=("c", "sum"), ds=("d", "sum"), cn=("c", "count"),
                                                   dn=("d", "count"))
    assert [row[0] for row in got] == list(expected.index)
    for row, (_, e) in zip(got, expected.iterrows()):
        assert row[1] == e.cs and row[2] == pytest.approx(e.ds) and row[3:] == [e.cn, e.dn]
    # Two keys sorted ascending, with a grand total: sort=True order.
    got = rows_of(vm, f"=GROUPBY(A1:B{r},C1:C{r},AVERAGE,0,1,1)", 3)
    expected = frame.groupby(["a", "b"], sort=True)["c"].mean()
    assert [tuple(row[:2]) for row in got[:-1]] == list(expected.index)
    assert [row[2] for row in got[:-1]] == pytest.approx(list(expected))
    assert got[-1][0] == "Total" and got[-1][2] == pytest.approx(frame.c.mean())
    # Descending on both keys.
    got = rows_of(vm, f"=GROUPBY(A1:B{r},C1:C{r},SUM,0,0,-1)", 3)
    expected = frame.groupby(["a", "b"])["c"].sum().sort_index(ascending=False)
    assert [tuple(row[:2]) for row in got] == list(expected.index)
    assert [row[2] for row in got] == list(expected)


@pytest.mark.parametrize("seed", [3, 4])
def test_pivotby_matches_pandas_pivot_table(seed):
    vm, frame = table(seed)
    r = ROWS
    got = rows_of(vm, f"=PIVOTBY(A1:A{r},B1:B{r},C1:C{r},SUM,,1,,1)", 6)
    rows = list(pandas.unique(frame.a))
    cols = list(pandas.unique(frame.b))
    expected = frame.pivot_table(index="a", columns="b", values="c", aggfunc="sum", fill_value=0, margins=True,
                                 margins_name="Total")
    assert got[0][1:] == cols + ["Total"]
    assert [row[0] for row in got[1:-1]] == rows
    for row in got[1:-1]:
        assert row[1:] == [int(expected.loc[row[0], c]) for c in cols + ["Total"]]
    assert got[-1] == ["Total"] + [int(expected.loc["Total", c]) for c in cols + ["Total"]]
    # Keys sorted both ways and COUNT cells.
    got = rows_of(vm, f"=PIVOTBY(A1:A{r},B1:B{r},D1:D{r},COUNT,,0,-1,0,1)", 5)
    counts = frame.pivot_table(index="a", columns="b", values="d", aggfunc="count", fill_value=0)
    counts = counts.sort_index(ascending=False).sort_index(axis=1)
    assert got[0][1:] == list(counts.columns)
    assert [row[0] for row in got[1:]] == list(counts.index)
    assert [row[1:] for row in got[1:]] == counts.astype(int).values.tolist()
