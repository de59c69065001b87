"""Criteria operators against LibreOffice: one column of mixed kinds, every
operator through COUNTIF, COUNTIFS, SUMIF, SUMIFS, AVERAGEIF and AVERAGEIFS;
then generated criteria (every operator with every operand, and criteria
taken from cells) against every kind of value, texts in letters beyond ASCII
among them, one COUNTIF per pair, with the criteria functions over the whole
column.

The workbook is saved by us with the cached formula values removed, so
LibreOffice computes every formula itself."""

import itertools

import pytest
from openpyxl.utils import get_column_letter

import office
from criteria_differences import KNOWN
from verdamo import ExcelError, Vm

# Column A (a date in row 11); column B holds 2 ** (row - 1), so a sum names
# the rows that matched.
COLUMN = [1, 5, "5", "B", "b", "Banana", "", None, True, ExcelError("#N/A"), "=DATE(2024,1,15)"]
N = len(COLUMN)

# Criterion -> rows of column A it matches.
EXPECTED = {
    "=5": [2, 3],
    "=B": [4, 5],
    "=b*": [4, 5, 6],
    "=": [8],
    "==x": [],
    "<B": [3, 7],
    ">B": [6],
    "<=B": [3, 4, 5, 7],
    ">=b": [4, 5, 6],
    ">": [],
    "<": [],
    "<>5": [1, 3, 4, 5, 6, 7, 8, 9, 10, 11],
    "TRUE": [9],
    "<>TRUE": [1, 2, 3, 4, 5, 6, 7, 8, 10, 11],
    "<>": [1, 2, 3, 4, 5, 6, 7, 9, 10, 11],
    "<>B": [1, 2, 3, 6, 7, 8, 9, 10, 11],
    "<>b*": [1, 2, 3, 7, 8, 9, 10, 11],
    "<>*": [1, 2, 8, 9, 10, 11],
    "<>?": [1, 2, 6, 7, 8, 9, 10, 11],
    ">=5": [2, 11],
    "<5": [1],
}

# Where LibreOffice deliberately reads otherwise:
LIBREOFFICE_DIFFERS = {
    # It takes a cell holding the empty text as empty; here "=" alone asks
    # for empty cells only, and "<>" alone for every other cell.
    "=": [7, 8],
    "<>": [1, 2, 3, 4, 5, 6, 9, 10, 11],
    # It leaves the empty text out of text orderings; here it is a text like
    # any other, below every non-empty one.
    "<B": [3],
    "<=B": [3, 4, 5],
    # It matches a pattern against the text of numbers, Booleans, errors and
    # dates as well, and takes the empty text as empty; the common
    # application's COUNTIF documentation has "*" count "cells containing any
    # text", so "<>" and a pattern takes every cell that is not such a text.
    "<>*": [7, 8],
    "<>?": [6, 7, 8, 9, 10, 11],
    # It reads a Boolean as the number 1 or 0; the common application
    # compares numbers only with a number criterion.
    "<5": [1, 9],
    # An operator with nothing after it (">"&A1 with A1 empty): it takes
    # every non-empty text; the common application matches nothing.
    ">": [3, 4, 5, 6],
    # "<>5": it leaves out the text "5" as well; the common application
    # leaves out only the number 5.
    "<>5": [1, 4, 5, 6, 7, 8, 9, 10, 11],
    # It takes TRUE for the number 1 as well; the common application's
    # "TRUE" counts the Boolean TRUE only.
    "TRUE": [1, 9],
    "<>TRUE": [2, 3, 4, 5, 6, 7, 8, 10, 11],
}

FUNCTIONS = [
    "=COUNTIF(A1:A{n},D{r})",
    "=COUNTIFS(A1:A{n},D{r})",
    "=SUMIF(A1:A{n},D{r},B1:B{n})",
    "=SUMIFS(B1:B{n},A1:A{n},D{r})",
    "=AVERAGEIF(A1:A{n},D{r},B1:B{n})",
    "=AVERAGEIFS(B1:B{n},A1:A{n},D{r})",
]


def results(rows):
    total = sum(2 ** (r - 1) for r in rows)
    count = len(rows)
    return [count, count, total, total] + ([total / count] * 2 if count else [])


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    vm = Vm()
    for r, v in enumerate(COLUMN, 1):
        if isinstance(v, str) and v.startswith("="):
            vm.set_cell_formula(r, 1, v)
        elif v is not None:
            vm.set_cell(r, 1, v)
        vm.set_cell(r, 2, 2 ** (r - 1))
    for r, (criterion, rows) in enumerate(EXPECTED.items(), 1):
        vm.set_cell(r, 4, criterion)
        # Averages of nothing fail here (and give #DIV/0! there): left out.
        for k, f in enumerate(FUNCTIONS[:6 if rows or LIBREOFFICE_DIFFERS.get(criterion) else 4]):
            vm.set_cell_formula(r, 5 + k, f.format(n=N, r=r))
    vm.recalculate()
    theirs = office.recomputed(vm, tmp_path_factory.mktemp("criteria"), "criteria")
    return vm, theirs


@pytest.mark.parametrize("criterion", list(EXPECTED))
def test_criteria_against_libreoffice(computed, criterion):
    vm, theirs = computed
    r = list(EXPECTED).index(criterion) + 1
    want = results(EXPECTED[criterion])
    ours = [vm.get_cell(r, 5 + k) for k in range(len(want))]
    assert ours == pytest.approx(want)
    lo_want = results(LIBREOFFICE_DIFFERS.get(criterion, EXPECTED[criterion]))
    lo = [theirs.get((r, 5 + k)) for k in range(len(lo_want))]
    assert lo == pytest.approx(lo_want)


# --- Generated pairs -----------------------------------------------------

POOL = [0, 1, 5, 23, -2.5, 0.5, "23", "5", "0", "x", "abc", "ABC", "", "TRUE", "true", "FALSE", "b*", True, False,
        None, ExcelError("#N/A"), "=DATE(2024,1,15)", 45306, "#N/A",
        # Letters beyond ASCII: one text in two cases, and one apart from it.
        "JOSÉ", "josé", "Jose", "ΟΔΟΣ", "σοφός", "Жук", "straße"]
OPERATORS = ["", "=", "<>", ">", ">=", "<", "<="]
OPERANDS = ["", "0", "5", "23", "x", "ABC", "TRUE", "false", "0.5", "-2.5", "b*", "a?c", "1/15/2024", "#N/A",
            "josé", "jOS?", "οδοσ", "ΣΟΦΌΣ", "ж*", "жУК", "STRASSE"]
# Criterion texts, then criteria that cells hold as values (None: an empty cell).
GENERATED = [op + x for op, x in itertools.product(OPERATORS, OPERANDS)] + [None, 0, 23, True, False, 0.5]
FIRST = 2  # the pool runs down A2:A{LAST}, 2 ** (row - FIRST) beside it in B
LAST = FIRST + len(POOL) - 1
AGGREGATES = [f.replace("{n}", str(LAST)) for f in [
    "=COUNTIF($A$2:$A${n},{c})", "=COUNTIFS($A$2:$A${n},{c})", "=SUMIF($A$2:$A${n},{c},$B$2:$B${n})",
    "=SUMIFS($B$2:$B${n},$A$2:$A${n},{c})", "=AVERAGEIF($A$2:$A${n},{c},$B$2:$B${n})",
    "=AVERAGEIFS($B$2:$B${n},$A$2:$A${n},{c})", "=MAXIFS($B$2:$B${n},$A$2:$A${n},{c})",
    "=MINIFS($B$2:$B${n},$A$2:$A${n},{c})"]]
AGG_ROW = LAST + 5


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    vm = Vm()
    for i, v in enumerate(POOL, FIRST):
        if isinstance(v, str) and v.startswith("="):
            vm.set_cell_formula(i, 1, v)
        elif v is not None:
            vm.set_cell(i, 1, v)
        vm.set_cell(i, 2, 2 ** (i - FIRST))
    for j, c in enumerate(GENERATED):
        col = 4 + j
        letter = get_column_letter(col)
        if c is not None:
            vm.set_cell(1, col, c)
        for i in range(FIRST, FIRST + len(POOL)):
            vm.set_cell_formula(i, col, f"=COUNTIF($A{i},{letter}$1)")
        for k, f in enumerate(AGGREGATES):
            vm.set_cell_formula(AGG_ROW + k, col, f.format(c=f"{letter}$1"))
    vm.recalculate()
    theirs = office.recomputed(vm, tmp_path_factory.mktemp("generated"), "generated")
    return vm, theirs


def matched(get, col):
    return [i for i in range(FIRST, FIRST + len(POOL)) if get((i, col)) == 1]


def aggregates(rows):
    """What the AGGREGATES give over the rows matched."""
    weights = [2 ** (i - FIRST) for i in rows]
    total, n = sum(weights), len(weights)
    average = total / n if n else "#DIV/0!"
    return [n, n, total, total, average, average, max(weights, default=0), min(weights, default=0)]


def test_generated_criteria_against_libreoffice(generated):
    vm, theirs = generated
    differences, used = [], set()
    for j, c in enumerate(GENERATED):
        col = 4 + j
        for i, v in enumerate(POOL, FIRST):
            ours, lo = vm.get_cell(i, col), theirs.get((i, col))
            if ours == lo:
                continue
            reasons = [name for name, applies in KNOWN.items() if applies(c, v)]
            used.update(reasons)
            if not reasons:
                differences.append((c, v, ours, lo))
    assert not differences, "(criterion, value, verdamo, LibreOffice): " + repr(differences)
    assert used == set(KNOWN), f"known differences that no longer differ: {set(KNOWN) - used}"


def test_generated_criteria_functions_agree_with_their_matches(generated):
    # Every criteria function selects what COUNTIF matches cell by cell,
    # here and in LibreOffice alike.
    vm, theirs = generated
    for j, c in enumerate(GENERATED):
        col = 4 + j
        for get, name in ((lambda at: vm.get_cell(*at), "verdamo"), (theirs.get, "LibreOffice")):
            want = aggregates(matched(get, col))
            got = [get((AGG_ROW + k, col)) for k in range(len(AGGREGATES))]
            got = [str(g) if isinstance(g, ExcelError) else g for g in got]
            assert got == pytest.approx(want), (name, c)
