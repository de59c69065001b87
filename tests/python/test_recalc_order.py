"""Recalculation seen from Python: stale values until recalculate, dependency
order (also of formulas that reach cells only when they run), cycles, dirty
runs, non-finite results, and the dependency analysis of the snapshot checked
against graphlib on random formula graphs."""
import graphlib
import random

import pytest

from verdamo import ExcelError, Vm


def addr(row, col):
    return f"{chr(64 + col)}{row}"


def rc(a1):
    return int(a1[1:]), ord(a1[0]) - 64


def test_formula_keeps_its_value_until_recalculation():
    vm = Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell_formula(1, 2, "=A1+1")
    assert vm.get_cell(1, 2) == 2
    vm.set_cell(1, 1, 41)
    assert vm.get_cell(1, 2) == 2
    assert vm.snapshot()["sheets"]["sheet1"][(1, 2)] == 2
    vm.recalculate()
    assert vm.get_cell(1, 2) == 42


@pytest.mark.parametrize("chain", [
    ["A1", "B1", "C1", "D5"],  # dependency order is node order
    ["D5", "C1", "B1", "A1"],  # against node order
    ["B2", "A1", "C3", "A2"],  # zigzag
])
def test_chain_evaluates_in_dependency_order(chain):
    vm = Vm()
    vm.set_cell(9, 8, 1)  # H9, the chain's input
    vm.set_cell_formula(*rc(chain[0]), "=H9+0")
    for prev, cur in zip(chain, chain[1:]):
        vm.set_cell_formula(*rc(cur), f"={prev}+1")
    vm.recalculate()

    def values():
        return [vm.get_cell(*rc(a)) for a in chain]

    # A plain input change: only the chain is re-run, in one pass.
    vm.set_cell(9, 8, 7)
    vm.recalculate()
    assert values() == [7, 8, 9, 10]
    # A changed formula at the head: stored at once, the rest on recalculation.
    vm.set_cell_formula(*rc(chain[0]), "=H9*2")
    assert values() == [14, 8, 9, 10]
    vm.recalculate()
    assert values() == [14, 15, 16, 17]


def test_two_cycle_members_run_once_each_after_the_rest():
    vm = Vm()
    vm.set_cell(1, 8, 1)                   # H1
    vm.set_cell_formula(9, 3, "=H1*10")    # C9: outside the cycle, later in node order
    vm.set_cell_formula(1, 1, "=B1+C9")    # A1 <-> B1
    vm.set_cell_formula(1, 2, "=A1+1")
    assert (vm.get_cell(1, 1), vm.get_cell(1, 2)) == (10, 11)

    vm.recalculate()  # A1 reads B1's stored 11 and C9's new 10; B1 reads A1's new value
    assert (vm.get_cell(9, 3), vm.get_cell(1, 1), vm.get_cell(1, 2)) == (10, 21, 22)

    vm.set_cell(1, 8, 2)
    vm.recalculate()
    assert (vm.get_cell(9, 3), vm.get_cell(1, 1), vm.get_cell(1, 2)) == (20, 42, 43)

    diagnostics = vm.snapshot(include_dependencies=True)["dependency_diagnostics"]
    assert diagnostics[0]["kind"] == "cycle"
    assert diagnostics[0]["detail"] == "formula dependency graph contains a cycle"


def test_dirty_recalculation_reruns_only_downstream_formulas():
    vm = Vm()
    for row in (1, 2, 3):
        vm.set_cell(row, 1, row)
    vm.set_cell(1, 7, 100)                 # G1, read by nobody downstream of A1
    formulas = {
        (1, 2): "=A1+1",                   # direct reader
        (1, 4): "=SUM(A1:A3)",             # through a range
        (1, 5): "=B1*2",                   # through a chain
        (2, 2): "=G1+1",                   # unrelated
        # Not downstream of A1, and each would change if it were re-run:
        (5, 1): "=B5+1",
        (5, 2): "=A5+1",
    }
    vm.set_cell_formula_batch(formulas)
    vm.recalculate()
    before = vm.cells()

    vm.set_cell(1, 1, 10)
    vm.recalculate()
    after = vm.cells()
    changed = {k for k in after if after[k] != before.get(k)}
    assert changed == {(1, 1), (1, 2), (1, 4), (1, 5)}
    assert (after[(1, 2)], after[(1, 4)], after[(1, 5)]) == (11, 15, 22)

    vm.recalculate()  # nothing changed since: nothing is re-run
    assert vm.cells() == after


@pytest.mark.parametrize("later", [
    "vm.set_cell(9, 9, 'x')",
    "vm.set_cell_formula(9, 9, '=1+1')",
    "vm.set_range('I9:J9', [[1, 2]])",
    "vm.sort_range('I9:I10', 9)",
])
def test_a_write_that_lists_its_cells_keeps_an_earlier_unlisted_one(later):
    # A macro's paste lists no cells, so the next recalculation covers every
    # formula; a later write elsewhere that lists its own must not narrow it.
    vm = Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell(1, 3, 5)
    vm.set_cell_formula(1, 2, "=A1*2")
    vm.recalculate()
    vm.run('Sub P()\n Range("C1").Copy Range("A1")\nEnd Sub', "P")
    exec(later)
    vm.recalculate()
    assert vm.get_cell(1, 2) == 10


def test_volatile_formulas_rerun_on_every_recalculation():
    # What INDIRECT and OFFSET read is only known when they run, so they run
    # every time, as RAND does.
    vm = Vm()
    for row in (1, 2, 3):
        vm.set_cell(row, 1, row)
    vm.set_cell_formula_batch({
        (1, 2): '=SUM(INDIRECT("A1:A3"))',
        (2, 2): "=SUM(OFFSET(G1,0,-6,3,1))",
        (3, 2): "=RAND()",
    })
    vm.recalculate()
    first_rand = vm.get_cell(3, 2)
    vm.set_cell(1, 1, 10)
    vm.recalculate()
    assert (vm.get_cell(1, 2), vm.get_cell(2, 2)) == (15, 15)
    assert vm.get_cell(3, 2) != first_rand


# Formulas whose precedents are known only when they run, each placed before
# what it reads in node order: (sheet, cell, formula or value) in the order
# they are entered, the edit, and the cells that must follow it. Sheets are
# created in order; "sheet1" exists.
RUN_TIME_CASES = [
    ("INDIRECT of a formula cell", [("sheet1", "A3", 5), ("sheet1", "A2", "=A3+1"),
                                    ("sheet1", "A1", '=INDIRECT("A2")')],
     ("sheet1", "A3", 10), {("sheet1", "A1"): 11}),
    ("INDIRECT of a text built by a formula", [("sheet1", "A3", 5), ("sheet1", "A2", "=A3+1"),
                                               ("sheet1", "B1", "A"), ("sheet1", "B2", 2),
                                               ("sheet1", "A1", '=INDIRECT(B1&B2)*2')],
     ("sheet1", "A3", 10), {("sheet1", "A1"): 22}),
    ("INDIRECT in R1C1 form", [("sheet1", "A3", 5), ("sheet1", "A2", "=A3+1"),
                               ("sheet1", "A1", '=INDIRECT("R2C1",FALSE)')],
     ("sheet1", "A3", 10), {("sheet1", "A1"): 11}),
    ("a chain of INDIRECT against node order", [("sheet1", "A5", 1)] +
     [("sheet1", f"A{i}", f'=INDIRECT("A{i + 1}")+1') for i in range(1, 5)],
     ("sheet1", "A5", 100), {("sheet1", "A1"): 104, ("sheet1", "A4"): 101}),
    ("an INDIRECT chain across sheets", [("sheet1", "A2", 1), ("c", "A1", '=INDIRECT("sheet1!A2")+1'),
                                          ("b", "A1", '=INDIRECT("c!A1")+1'), ("a", "A1", '=INDIRECT("b!A1")+1'),
                                          ("sheet1", "A1", "=INDIRECT(\"'a'!A1\")*10")],
     ("sheet1", "A2", 7), {("sheet1", "A1"): 100, ("a", "A1"): 10, ("c", "A1"): 8}),
    ("a plain formula over a run-time one over another", [("sheet1", "A4", 1), ("sheet1", "A1", '=INDIRECT("A3")'),
                                                          ("sheet1", "A2", "=A1*2"), ("sheet1", "A3", '=OFFSET(B1,3,-1)+1')],
     ("sheet1", "A4", 50), {("sheet1", "A1"): 51, ("sheet1", "A2"): 102}),
    ("OFFSET moved off the cells it names", [("sheet1", "A4", 5), ("sheet1", "A3", "=A4+1"), ("sheet1", "B1", 0),
                                             ("sheet1", "A1", "=SUM(OFFSET(B1,1,-1,3,1))")],
     ("sheet1", "A4", 10), {("sheet1", "A1"): 21}),
    ("INDEX over an INDIRECT range", [("sheet1", "A3", 5), ("sheet1", "A2", "=A3+1"),
                                      ("sheet1", "A1", '=INDEX(INDIRECT("A2:A3"),1)+0')],
     ("sheet1", "A3", 10), {("sheet1", "A1"): 11}),
    ("INDIRECT over a spill filled later", [("sheet1", "A5", 3), ("sheet1", "A1", '=SUM(INDIRECT("B1:B9"))'),
                                             ("sheet1", "B1", "=SEQUENCE(A5)")],
     ("sheet1", "A5", 5), {("sheet1", "A1"): 15}),
    # INDEX reads only the part it picks of a block built at run time; what
    # built the block (an INDIRECT reading a formula's text) is read whole.
    ("INDEX picking one formula of an OFFSET block", [("sheet1", "A5", 5), ("sheet1", "A3", "=A5+1"),
                                                      ("sheet1", "A4", "=A5*100"),
                                                      ("sheet1", "A1", "=INDEX(OFFSET(B1,1,-1,3,1),2)+0")],
     ("sheet1", "A5", 10), {("sheet1", "A1"): 11}),
    ("INDEX taking the column of an OFFSET block", [("sheet1", "A5", 5), ("sheet1", "A3", "=A5+1"),
                                                    ("sheet1", "A4", "=A5*100"),
                                                    ("sheet1", "A1", "=SUM(INDEX(OFFSET(B1,1,-1,3,1),0,1))")],
     ("sheet1", "A5", 10), {("sheet1", "A1"): 1011}),
    ("INDEX over a block named by a formula's text", [("sheet1", "A6", 3), ("sheet1", "A3", 5), ("sheet1", "A4", 7),
                                                      ("sheet1", "A1", '=INDEX(INDIRECT(INDIRECT("C1")),1)'),
                                                      ("sheet1", "C1", '="A"&A6')],
     ("sheet1", "A6", 4), {("sheet1", "A1"): 7}),
    ("INDEX of a spill's element", [("sheet1", "A5", 3), ("sheet1", "A1", "=INDEX(B1#,2)*10"),
                                    ("sheet1", "B1", "=SEQUENCE(3,1,A5)")],
     ("sheet1", "A5", 7), {("sheet1", "A1"): 80}),
]


@pytest.mark.parametrize("name, entries, edit, want", RUN_TIME_CASES, ids=[c[0] for c in RUN_TIME_CASES])
def test_formulas_reaching_cells_at_run_time_follow_what_they_read(name, entries, edit, want):
    vm = Vm()
    for sheet, a1, x in entries:
        vm.set_sheet(sheet)
        if isinstance(x, str) and x.startswith("="):
            vm.set_cell_formula(*rc(a1), x)
        else:
            vm.set_cell(*rc(a1), x)
    vm.recalculate()
    sheet, a1, value = edit
    vm.set_sheet(sheet)
    vm.set_cell(*rc(a1), value)
    vm.recalculate()  # one recalculation, in both the dirty and the full run
    got = {(s, a): vm.get_range(a, sheet=s)[0][0] for s, a in want}
    assert got == want
    full = vm.fork()
    full.set_cell_formula(20, 20, "=1")  # a stored formula: the next run evaluates everything
    full.recalculate()
    assert {(s, a): full.get_range(a, sheet=s)[0][0] for s, a in want} == want


# INDIRECT of a name or a table read from a text, entered before the
# formulas its cells hold: (formula in A1, value after the first run, after
# A3 becomes 10, after Rate and Region_north are defined anew over A3:A4).
# A2 is =A3+1 and A4 is 100; the table Sales is E1:E3 (Total, =A3*2, 1); C1
# holds "north".
NAMED_READS = [
    ('=INDIRECT("Rate")*2', 12, 22, 200),
    ('=INDIRECT("Rate",FALSE)*2', 12, 22, 200),
    ('=SUM(INDIRECT("Block"))', 11, 21, 21),
    ('=SUM(INDIRECT("Region_"&C1))', 6, 11, 110),
    ('=SUM(INDIRECT("Sales"))', 11, 21, 21),
    ('=SUM(INDIRECT("Sales[Total]"))', 11, 21, 21),
]


@pytest.mark.parametrize("formula, first, edited, redefined", NAMED_READS, ids=[c[0] for c in NAMED_READS])
def test_indirect_of_a_name_follows_the_names_cells_and_its_new_definition(formula, first, edited, redefined):
    vm = Vm()
    for name, address in (("Rate", "$A$2"), ("Block", "$A$2:$A$3"), ("Region_north", "$A$2")):
        vm.set_sheet_named_range("sheet1", name, address)
    vm.set_cell(1, 3, "north")
    vm.set_cell(1, 5, "Total")
    vm.set_cell_formula(2, 5, "=A3*2")
    vm.set_cell(3, 5, 1)
    vm.create_table("E1:E3", name="Sales")
    vm.set_cell_formula(1, 1, formula)
    vm.set_cell_formula(2, 1, "=A3+1")
    vm.set_cell(3, 1, 5)
    vm.set_cell(4, 1, 100)
    vm.recalculate()
    assert vm.get_cell(1, 1) == first
    vm.set_cell(3, 1, 10)
    vm.recalculate()
    assert vm.get_cell(1, 1) == edited
    vm.set_sheet_named_range("sheet1", "Rate", "$A$4")
    vm.set_sheet_named_range("sheet1", "Region_north", "$A$3:$A$4")
    vm.recalculate()
    assert vm.get_cell(1, 1) == redefined


def test_formulas_reaching_each_other_at_run_time_run_once_each():
    # A cycle through INDIRECT, like any cycle, runs once a recalculation.
    vm = Vm()
    vm.set_cell_formula_batch({(1, 1): '=INDIRECT("A2")+1', (2, 1): '=INDIRECT("A1")+1'})
    vm.recalculate()
    a, b = vm.get_cell(1, 1), vm.get_cell(2, 1)
    vm.recalculate()
    assert (vm.get_cell(1, 1), vm.get_cell(2, 1)) == (b + 1, b + 2)
    assert b == a + 1


@pytest.mark.parametrize("value, formula", [
    (1e308, "=A1*10"),         # overflow to infinity
    (-1e308, "=A1*10"),
    (1e308, "=A1*10-A1*10"),   # NaN from infinities on the way
    (1e308, "=(A1*10)*0"),
    (1e308, "=-(A1*10)+0"),
])
def test_non_finite_results_are_stored_as_num(value, formula):
    vm = Vm()
    vm.set_cell(1, 1, value)
    vm.set_cell_formula(1, 2, formula)
    assert vm.get_cell(1, 2) == ExcelError("#NUM!")
    vm.set_cell(1, 1, 1.5)
    vm.recalculate()
    assert vm.get_cell(1, 2) != ExcelError("#NUM!")
    vm.set_cell(1, 1, value)
    vm.recalculate()
    assert vm.get_cell(1, 2) == ExcelError("#NUM!")


# Random single-sheet formula graphs on a 4x4 grid: each formula is a constant
# plus SUM of some cells and ranges (corners in either order).

GRID = 4


def random_workbook(rng):
    cells = [(r, c) for r in range(1, GRID + 1) for c in range(1, GRID + 1)]
    formula_cells = set(rng.sample(cells, rng.randint(2, 9)))
    inputs = {cell: rng.randint(-9, 9) for cell in cells
              if cell not in formula_cells and rng.random() < 0.7}
    formulas = {}
    for cell in sorted(formula_cells):
        refs = []
        for _ in range(rng.randint(0, 3)):
            a, b = rng.choice(cells), rng.choice(cells)
            refs.append(("cell", a, a) if rng.random() < 0.6 else ("range", a, b))
        formulas[cell] = (rng.randint(0, 5), refs)
    return inputs, formulas


def formula_text(const, refs):
    texts = [addr(*a) if kind == "cell" else f"{addr(*a)}:{addr(*b)}" for kind, a, b in refs]
    return f"={const}+SUM({','.join(texts)})" if texts else f"={const}"


def covered(ref):
    _, a, b = ref
    return {(r, c) for r in range(min(a[0], b[0]), max(a[0], b[0]) + 1)
            for c in range(min(a[1], b[1]), max(a[1], b[1]) + 1)}


def expected_values(inputs, formulas, order):
    values = dict(inputs)
    for cell in order:
        const, refs = formulas[cell]
        values[cell] = const + sum(values.get(x, 0) for ref in refs for x in
                                   ([ref[1]] if ref[0] == "cell" else covered(ref)))
    return values


def expected_dependencies(formulas):
    records = set()
    for cell, (_, refs) in formulas.items():
        for kind, a, b in refs:
            first = (min(a[0], b[0]), min(a[1], b[1]))
            last = (max(a[0], b[0]), max(a[1], b[1]))
            records.add((cell, kind, first, last))
    return [{"sheet": "sheet1", "address": addr(*cell), "target_sheet": "sheet1", "target_kind": kind,
             "target_address": addr(*first) if kind == "cell" else f"{addr(*first)}:{addr(*last)}"}
            for cell, kind, first, last in sorted(records)]


def expected_candidates(formulas):
    refs = [ref for _, rs in formulas.values() for ref in rs]
    inputs = sorted({((min(a[0], b[0]), min(a[1], b[1])), kind) for kind, a, b in refs
                     if kind == "range" or a not in formulas})
    read = set().union(*(covered(ref) for ref in refs)) if refs else set()
    outputs = sorted(cell for cell in formulas if cell not in read)
    return ([{"sheet": "sheet1", "address": addr(*cell), "kind": kind} for cell, kind in inputs],
            [{"sheet": "sheet1", "address": addr(*cell), "kind": "formula"} for cell in outputs])


def test_dependency_analysis_and_recalculation_agree_with_graphlib():
    seen = {"cycle": 0, "acyclic": 0}
    for seed in range(200):
        rng = random.Random(seed)
        inputs, formulas = random_workbook(rng)
        vm = Vm()
        for cell, value in inputs.items():
            vm.set_cell(*cell, value)
        vm.set_cell_formula_batch({cell: formula_text(*f) for cell, f in formulas.items()})

        graph = {cell: {x for ref in refs for x in covered(ref) if x in formulas}
                 for cell, (_, refs) in formulas.items()}
        try:
            order = list(graphlib.TopologicalSorter(graph).static_order())
        except graphlib.CycleError:
            order = None
        seen["cycle" if order is None else "acyclic"] += 1

        snap = vm.snapshot(include_dependencies=True)
        assert snap["has_formula_cycle"] is (order is None), seed
        kinds = [d["kind"] for d in snap["dependency_diagnostics"]]
        assert kinds == ([] if order is not None else ["cycle"]), seed
        assert snap["dependencies"] == expected_dependencies(formulas), seed
        assert (snap["input_candidates"], snap["output_candidates"]) == expected_candidates(formulas), seed

        vm.recalculate()
        if order is None:
            continue
        values = expected_values(inputs, formulas, order)
        assert {cell: vm.get_cell(*cell) for cell in formulas} == \
            {cell: values[cell] for cell in formulas}, seed
        # One input changed: the dirty run must reach every formula downstream.
        cell = rng.choice([(r, c) for r in range(1, GRID + 1) for c in range(1, GRID + 1)
                           if (r, c) not in formulas])
        inputs[cell] = rng.randint(10, 99)
        vm.set_cell(*cell, inputs[cell])
        vm.recalculate()
        values = expected_values(inputs, formulas, order)
        assert {cell: vm.get_cell(*cell) for cell in formulas} == \
            {cell: values[cell] for cell in formulas}, seed
    assert seen["cycle"] > 20 and seen["acyclic"] > 20, seen


def test_readers_of_a_cycle_run_after_it_and_agree_with_it():
    # I3 reads the range K2:K3, which holds K3, which reads I3: a cycle,
    # evaluated once and unreported. W1 and X1 read the cycle from before it
    # in node order; they run after it and show what it shows.
    vm = Vm()
    vm.set_cell(2, 11, 10)                                # K2
    vm.set_cell_formula(3, 9, "=INDEX($K$2:$K$3,1)+1")   # I3
    vm.set_cell_formula(3, 11, "=I3+1")                   # K3
    vm.set_cell_formula(1, 23, "=K3")                     # W1
    vm.set_cell_formula(1, 24, "=SUM(K2:K3)")             # X1
    vm.set_cell_formula(1, 25, "=W1*2")                   # Y1: a reader of a reader
    for k2 in (10, 20, 5):
        vm.set_cell(2, 11, k2)
        vm.recalculate()
        k3 = vm.get_cell(3, 11)
        assert (vm.get_cell(3, 9), k3) == (k2 + 1, k2 + 2)
        assert (vm.get_cell(1, 23), vm.get_cell(1, 24), vm.get_cell(1, 25)) == (k3, k2 + k3, 2 * k3)
    assert vm.snapshot(include_dependencies=True)["dependency_diagnostics"][0]["kind"] == "cycle"


def test_a_cycle_reading_another_runs_after_it():
    # Two cycles, the later in node order read by the earlier: each runs
    # whole, the one read first, so its reader reads its values of this pass.
    vm = Vm()
    vm.set_cell(1, 8, 1)                      # H1, the input
    vm.set_cell_formula(1, 1, "=B1+D5")       # A1 <-> B1 reads D5
    vm.set_cell_formula(1, 2, "=A1*0+1")
    vm.set_cell_formula(5, 4, "=E5*0+H1")     # D5 <-> E5
    vm.set_cell_formula(5, 5, "=D5+1")
    vm.recalculate()
    vm.set_cell(1, 8, 7)
    vm.recalculate()
    assert (vm.get_cell(5, 4), vm.get_cell(5, 5)) == (7, 8)
    assert (vm.get_cell(1, 1), vm.get_cell(1, 2)) == (1 + 7, 1)
