import datetime

import pytest

import verdamo
from verdamo import ExcelError, Vm


def sample():
    vm = Vm()
    vm.set_cell(1, 1, 2)
    vm.set_cell(2, 1, 3)
    vm.set_cell(3, 1, 4)
    vm.set_cell_formula(1, 3, "=SUM(A1:A3)")
    vm.set_cell_formula(1, 4, "=C1*2+A1")
    return vm


def test_formula_is_evaluated_at_once_and_dependents_on_recalculate():
    vm = sample()
    assert vm.get_cell(1, 3) == 9 and vm.get_cell(1, 4) == 20
    vm.set_cell(1, 1, 10)
    assert vm.get_cell(1, 4) == 20  # dependents wait for recalculation
    assert vm.recalculate() == []
    assert (vm.get_cell(1, 3), vm.get_cell(1, 4)) == (17, 44)


def test_formula_edits_are_undo_steps():
    vm = sample()
    vm.set_cell_formula(1, 3, "=A1")
    assert vm.get_cell(1, 3) == 2
    assert vm.undo() and vm.get_cell(1, 3) == 9
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(1, 3)] == "=SUM(A1:A3)"


def test_refused_formula_writes_nothing():
    vm = sample()
    with pytest.raises(ValueError, match="."):
        vm.set_cell_formula(2, 2, "=1+")
    with pytest.raises(ValueError, match="^row must be between 1 and 1_048_576$"):
        vm.set_cell_formula(0, 1, "=1")
    with pytest.raises(TypeError, match="formula"):
        vm.set_cell_formula(1, 1, None)
    assert vm.get_cell(2, 2) is None


# A ';' between arguments is named, with the separator a formula takes; the
# ';' of an array constant stays its row separator.
def test_a_semicolon_between_arguments_says_how_to_separate_them():
    vm = Vm()
    for formula, at in [("=SUM(A1;A2)", 6), ("=IF(A1>0; 1; 2)", 7)]:
        with pytest.raises(ValueError) as info:
            vm.set_cell_formula(1, 2, formula)
        assert str(info.value) == (f"Expected ')' after arguments: found ';' at position {at}; arguments are "
                                   "separated by ','")
    vm.set_cell_formula(1, 1, "={1;2}")
    vm.set_cell_formula(1, 3, "=SUM({1;2}, 3)")
    assert (vm.get_range("A1:A2"), vm.get_cell(1, 3)) == ([[1], [2]], 6)


# White space around a formula is no part of it: the formula alone is stored,
# so every reader of it (a snapshot, a macro's .Formula, a save) reads a
# formula. A macro's .Formula reads its text so too; .Value keeps a text.
def test_white_space_around_a_formula_is_not_kept(tmp_path):
    vm = Vm()
    vm.set_range("A1:A2", [[1], [2]])
    vm.set_cell_formula(7, 1, " =sum(a1:a2)")
    vm.set_cell_formula_batch({(8, 1): "\t=A1*2 \n"})
    vm.run('Sub M()\nx = Range("A7").Formula & "|" & Range("A8").Formula\nRange("C1").Formula = " =A1+A2"\n'
           'Range("C2").Value = " =A1+A2"\nSet r = Range("C3")\nr.Formula = "  =A1 "\nRange("C4").Formula2 = " =A2"\n'
           'Range("D1:E1").Formula = Array(" =A1", "=A2 ")\nEnd Sub\n', "M")
    assert vm.variables()["x"] == "=SUM(A1:A2)|=A1*2"
    assert vm.get_range("A7:A8") == [[3], [2]] and vm.get_range("C1:C4") == [[3], [" =A1+A2"], [1], [2]]
    assert vm.get_range("D1:E1") == [[1, 2]]
    expected = {(7, 1): "=SUM(A1:A2)", (8, 1): "=A1*2", (1, 3): "=A1+A2", (3, 3): "=A1", (4, 3): "=A2",
                (1, 4): "=A1", (1, 5): "=A2"}
    assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"] == expected
    vm.save_workbook(str(tmp_path / "book.xlsx"))
    assert verdamo.load_workbook(str(tmp_path / "book.xlsx")).snapshot(include_formulas=True)["formulas"] == {
        "sheet1": expected}


@pytest.mark.parametrize("bad, error, message", [
    ({(1,): "=1"}, TypeError, "keys must be (row, col) tuples of integers"),
    ({(1, 2, 3): "=1"}, TypeError, "keys must be (row, col) tuples of integers"),
    ({(1, "2"): "=1"}, TypeError, "keys must be (row, col) tuples of integers"),
    ({(1, -1): "=1"}, ValueError, "col must be between 1 and 16_384"),
    ({(1, 2**32): "=1"}, ValueError, "col must be between 1 and 16_384"),
    ({(0, 1): "=1"}, ValueError, "row must be between 1 and 1_048_576"),
    ({(1.0, 2): "=1"}, TypeError, "keys must be (row, col) tuples of integers"),
    ({"B1": "=1"}, TypeError, "keys must be (row, col) tuples of integers"),
    ({(5, 5): 1}, TypeError, "values must be formula strings"),
    ({(5, 5): None}, TypeError, "values must be formula strings"),
    ({(5, 5): "=1+"}, ValueError, None),
])
def test_batch_stops_at_the_first_bad_entry_keeping_earlier_ones(bad, error, message):
    vm = Vm()
    formulas = {(1, 1): "=1+1", (2, 1): "=A1*3"}
    formulas.update(bad)
    formulas[(9, 9)] = "=7"
    with pytest.raises(error) as info:
        vm.set_cell_formula_batch(formulas)
    if message:
        assert str(info.value) == message
    assert vm.cells() == {(1, 1): 2, (2, 1): 6}


@pytest.mark.parametrize("bad_at, bad, error", [
    (5000, {(0, 1): "=1"}, ValueError),        # a bad key past the first thousands read
    (4096, {(5, 5): None}, TypeError),         # right after a full chunk of good ones
    (6000, {(6000, 2): "=1+"}, ValueError),    # refused by the model, a bad key after it
])
def test_a_long_batch_sets_every_entry_before_the_first_bad_one(bad_at, bad, error):
    vm = Vm()
    formulas = {(r, 1): f"={r}*2" for r in range(1, bad_at + 1)}
    formulas.update(bad)
    formulas[("x", 1)] = "=1"  # never reached: the first failure is the one raised
    formulas[(1, 3)] = "=7"
    with pytest.raises(error):
        vm.set_cell_formula_batch(formulas)
    cells = vm.cells()
    assert len(cells) == bad_at and cells[(bad_at, 1)] == bad_at * 2 and (1, 3) not in cells
    # Each entry is its own step, the last one first.
    assert vm.undo() and vm.get_cell(bad_at, 1) is None and vm.get_cell(bad_at - 1, 1) == (bad_at - 1) * 2


def test_a_batch_entering_over_formulas_and_values_recalculates_as_one_by_one():
    def build(batch):
        vm = Vm()
        vm.set_range("A1:B3", [[1, 2], [3, 4], [5, 6]])
        vm.set_cell_formula(1, 3, "=A1+B1")
        formulas = {(r, 3): f"=A{r}*B{r}+D{r}" for r in range(1, 4)}
        formulas.update({(r, 4): f"=C{r + 1}" for r in range(1, 4)})
        formulas[(1, 1)] = "=10"
        if batch:
            vm.set_cell_formula_batch(formulas)
        else:
            for (r, c), f in formulas.items():
                vm.set_cell_formula(r, c, f)
        before = vm.cells()
        vm.recalculate()
        return before, vm.cells(), vm.undo(), vm.cells()
    assert build(True) == build(False)


def test_batch_takes_a_dict_and_records_each_entry():
    vm = Vm()
    with pytest.raises(TypeError, match="formulas"):
        vm.set_cell_formula_batch([((1, 1), "=1")])
    assert vm.set_cell_formula_batch({(1, 1): "=1", (1, 2): "=A1+1"}) is None
    assert vm.cells() == {(1, 1): 1, (1, 2): 2}
    assert vm.undo() and vm.cells() == {(1, 1): 1}


def test_failing_formula_gets_an_error_value_and_the_recalculation_goes_on():
    vm = sample()
    vm.set_cell_formula(5, 1, "=Missing!A1")
    vm.set_cell(1, 1, 10)
    assert vm.recalculate() == []  # an error value, not a failure
    assert vm.get_cell(5, 1) == ExcelError("#REF!")
    assert (vm.get_cell(1, 3), vm.get_cell(1, 4)) == (17, 44)


def test_snapshot_formulas_include_cells_whose_value_is_an_error():
    vm = sample()
    vm.set_cell_formula(5, 5, "=Other!Z99")  # no such sheet
    snap = vm.snapshot(include_formulas=True)
    assert snap["formulas"] == {"sheet1": {(1, 3): "=SUM(A1:A3)", (1, 4): "=C1*2+A1", (5, 5): "=Other!Z99"}}
    assert snap["sheets"]["sheet1"][(5, 5)] == ExcelError("#REF!")


def test_snapshot_dependencies():
    vm = sample()
    vm.set_cell_formula(7, 5, "=Other!A1")
    snap = vm.snapshot(include_dependencies=True)
    assert list(snap)[-6:] == ["sheets", "dependencies", "dependency_diagnostics", "has_formula_cycle",
                               "input_candidates", "output_candidates"]
    assert snap["dependencies"] == [
        {"sheet": "sheet1", "address": "C1", "target_sheet": "sheet1", "target_kind": "range",
         "target_address": "A1:A3"},
        {"sheet": "sheet1", "address": "D1", "target_sheet": "sheet1", "target_kind": "cell",
         "target_address": "A1"},
        {"sheet": "sheet1", "address": "D1", "target_sheet": "sheet1", "target_kind": "cell",
         "target_address": "C1"},
        {"sheet": "sheet1", "address": "E7", "target_sheet": "other", "target_kind": "cell",
         "target_address": "A1"},
    ]
    assert [list(d) for d in snap["dependencies"]][0] == [
        "sheet", "address", "target_sheet", "target_kind", "target_address"]
    assert snap["dependency_diagnostics"] == [
        {"sheet": "sheet1", "address": "E7", "kind": "unresolved_sheet", "detail": "other"}]
    assert snap["has_formula_cycle"] is False
    assert {"sheet": "sheet1", "address": "A1", "kind": "cell"} in snap["input_candidates"]
    assert snap["output_candidates"] == [{"sheet": "sheet1", "address": "D1", "kind": "formula"},
                                         {"sheet": "sheet1", "address": "E7", "kind": "formula"}]


def test_snapshot_reports_a_cycle():
    vm = Vm()
    vm.set_cell_formula(1, 1, "=B1")
    vm.set_cell_formula(1, 2, "=A1")
    snap = vm.snapshot(include_dependencies=True)
    assert snap["has_formula_cycle"] is True
    assert [d["kind"] for d in snap["dependency_diagnostics"]] == ["cycle"]


@pytest.mark.parametrize("formula, expected", [
    ("=DATE(1900,1,1)", datetime.date(1900, 1, 1)),     # serial 1
    ("=DATE(1900,2,28)", datetime.date(1900, 2, 28)),   # serial 59
    ("=DATE(1900,2,29)", "1900-02-29"),  # serial 60, a day Python's calendar lacks: its text
    ("=DATE(1900,3,1)", datetime.date(1900, 3, 1)),     # serial 61
    ("=DATE(9999,12,31)", datetime.date(9999, 12, 31)),
    ("=1/0", ExcelError("#DIV/0!")),
    ("=NA()", ExcelError("#N/A")),
])
def test_formula_results_read_as_python_values(formula, expected):
    vm = Vm()
    vm.set_cell_formula(1, 1, formula)
    got = vm.get_cell(1, 1)
    assert got == expected and type(got) is type(expected)
