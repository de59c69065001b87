"""Criteria operators against LibreOffice: one column of mixed kinds, every
operator through COUNTIF, COUNTIFS, SUMIF, SUMIFS, AVERAGEIF and AVERAGEIFS.

The workbook is saved by us with the cached formula values removed, so
LibreOffice computes every formula itself."""

import pytest

import office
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
    ">": [3, 4, 5, 6],
    "<": [],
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
        for k, f in enumerate(FUNCTIONS[:6 if rows else 4]):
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
