"""SORT, SORTBY, UNIQUE and FILTER against pandas on numeric tables with many
ties, and dynamic-array results spilled in their own shape when saved."""
import numpy
import openpyxl
import pandas
import pytest

from verdamo import Vm

ROWS = 300


def table(seed):
    """A ROWS x 3 table of small integers (many ties) in A1:C{ROWS}, with the
    same data as a DataFrame."""
    rng = numpy.random.default_rng(seed)
    data = rng.integers(0, 12, size=(ROWS, 3))
    data[:, 2] = rng.integers(0, 1000, ROWS)  # a third column that tells rows apart
    vm = Vm()
    vm.set_range(f"A1:C{ROWS}", data.tolist())
    return vm, pandas.DataFrame(data, columns=["a", "b", "c"])


def result(vm, formula):
    """The values the formula spills from J1, row by row (a spill holds no
    blanks; the cells around it are empty)."""
    vm.set_cell_formula(1, 10, formula)
    return [v for row in vm.get_range(f"J1:L{ROWS}") for v in row if v is not None]


def flat(frame):
    return [int(v) for v in frame.to_numpy().ravel()]


@pytest.mark.parametrize("seed", [1, 2])
def test_sort_and_sortby_are_stable_like_pandas(seed):
    vm, frame = table(seed)
    r = f"A1:C{ROWS}"
    cases = [
        (f"=SORT({r},2)", frame.sort_values("b", kind="stable")),
        (f"=SORT({r},1,-1)", frame.sort_values("a", ascending=False, kind="stable")),
        (f"=SORTBY({r},A1:A{ROWS},1,B1:B{ROWS},-1)",
         frame.sort_values(["a", "b"], ascending=[True, False], kind="stable")),
        (f"=SORT(B1:B{ROWS},,-1)", frame["b"].sort_values(ascending=False, kind="stable")),
    ]
    for formula, expected in cases:
        assert result(vm, formula) == flat(expected), formula


@pytest.mark.parametrize("seed", [3, 4])
def test_unique_keeps_first_occurrences_like_pandas(seed):
    vm, frame = table(seed)
    assert result(vm, f"=UNIQUE(A1:A{ROWS})") == [int(v) for v in frame["a"].unique()]
    assert result(vm, f"=UNIQUE(A1:B{ROWS})") == flat(frame[["a", "b"]].drop_duplicates())
    once = frame[["a", "b"]].drop_duplicates(keep=False)
    assert result(vm, f"=UNIQUE(A1:B{ROWS},FALSE,TRUE)") == flat(once)
    assert result(vm, f"=UNIQUE(C1:C{ROWS},,TRUE)") == [int(v) for v in frame["c"].drop_duplicates(keep=False)]


@pytest.mark.parametrize("seed", [5, 6])
def test_filter_matches_a_pandas_mask(seed):
    vm, frame = table(seed)
    r = f"A1:C{ROWS}"
    by_c = frame.sort_values("c", kind="stable")
    cases = [
        (f"=FILTER({r},(A1:A{ROWS}>5)*(B1:B{ROWS}<3))", frame[(frame.a > 5) & (frame.b < 3)]),
        (f"=FILTER({r},(A1:A{ROWS}=0)+(B1:B{ROWS}>=11))", frame[(frame.a == 0) | (frame.b >= 11)]),
        (f"=FILTER({r},A1:A{ROWS}<>B1:B{ROWS})", frame[frame.a != frame.b]),
        # A sorted block filtered by a sorted column: both keep their rows.
        (f"=FILTER(SORT({r},3),SORT(C1:C{ROWS})>500)", by_c[by_c.c > 500]),
    ]
    for formula, expected in cases:
        assert result(vm, formula) == flat(expected), formula


@pytest.mark.parametrize("formula, spilled", [
    # A blank read into an array is 0 once spilled, in each of them; in
    # UNIQUE the blanks are one distinct value.
    ("=UNIQUE(A1:A8)", [1, 0, 2, 3, 4, 5, 6]),
    ("=SORT(A1:A8)", [1, 2, 2, 3, 4, 5, 6, 0]),
    ("=FILTER(A1:A8,ROW(A1:A8)<4)", [1, 0, 2]),
    ("=SORTBY(A1:A3,{3;2;1})", [2, 0, 1]),
    ("=VSTACK(A1:A3)", [1, 0, 2]),
    ("=TOCOL(A1:A3)", [1, 0, 2]),
    ("=CHOOSECOLS(A1:A3,-1)", [1, 0, 2]),
])
def test_blank_cells_spill_as_zero(formula, spilled):
    vm = Vm()
    for row, value in enumerate([1, None, 2, 3, 4, 5, 6, 2], start=1):
        vm.set_cell(row, 1, value)
    vm.set_cell_formula(1, 3, formula)
    vm.recalculate()
    assert [vm.get_cell(r, 3) for r in range(1, 10)] == spilled + [None] * (9 - len(spilled))


def test_counta_counts_a_blank_entry_of_a_built_array_beside_its_spill():
    """COUNTA counts the entry an empty cell makes in UNIQUE's array, as the
    everyday count of distinct entries expects; the spill shows it as 0 and
    the range itself keeps its blank uncounted."""
    vm = Vm()
    vm.set_range("E1:E3", [["a"], [None], ["b"]])
    vm.set_cell_formula(1, 7, "=UNIQUE(E1:E3)")
    vm.set_cell_formula(1, 8, "=COUNTA(UNIQUE(E1:E3))")
    vm.set_cell_formula(2, 8, "=COUNTA(E1:E3)")
    vm.set_cell_formula(3, 8, "=COUNTA(UNIQUE(E1:E3))-1")
    vm.set_cell_formula(4, 8, "=ROWS(CHOOSECOLS(E1:E3,1))")
    vm.recalculate()
    assert [vm.get_cell(r, 7) for r in (1, 2, 3)] == ["a", 0, "b"]
    assert [vm.get_cell(r, 8) for r in (1, 2, 3, 4)] == [3, 2, 2, 3]


def test_results_spill_in_their_own_shape_when_saved(tmp_path):
    vm = Vm()
    vm.set_range("A1:B4", [[3, "c"], [1, "a"], [2, "b"], [1, "a"]])
    vm.set_cell_formula(1, 4, "=SORT(UNIQUE(A1:B4))")
    vm.set_cell_formula(1, 7, "=TOROW(A1:A4)")
    vm.set_cell_formula(3, 7, "=SEQUENCE(2,3,10,10)")
    out = tmp_path / "spill.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert ws["D1"].value.ref == "D1:E3"
    assert [[ws.cell(r, c).value for c in (4, 5)] for r in (2, 3)] == [[2, "b"], [3, "c"]]
    assert ws["G1"].value.ref == "G1:J1" and ws["J1"].value == 1
    assert ws["G3"].value.ref == "G3:I4" and ws["I4"].value == 60
