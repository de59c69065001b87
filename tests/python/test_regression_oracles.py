"""LINEST, LOGEST, TREND and GROWTH against numpy's least squares and the
textbook statistics on random data, and against LibreOffice on one workbook."""
import math
import random
import statistics

import numpy
import openpyxl
import pytest
from openpyxl.utils import get_column_letter
from openpyxl.worksheet.formula import ArrayFormula

import office
from verdamo import Vm
from formula_call import spilled

REL = 1e-9


def put_block(vm, first_col, rows):
    """Writes a list of rows from column `first_col` on; returns its A1 range."""
    width = len(rows[0])
    start, end = get_column_letter(first_col), get_column_letter(first_col + width - 1)
    ref = f"{start}1:{end}{len(rows)}"
    vm.set_range(ref, [list(map(float, r)) for r in rows])
    return ref


def evaluate(vm, formula):
    vm.set_cell_formula(1, 60, formula)
    return spilled(vm, 1, 60)


def design(rng, n, k):
    x = numpy.array([[rng.uniform(-20, 20) for _ in range(k)] for _ in range(n)])
    beta = numpy.array([rng.uniform(-5, 5) for _ in range(k)])
    y = x @ beta + rng.uniform(-10, 10) + numpy.array([rng.gauss(0, 3) for _ in range(n)])
    return x, y


def textbook(x, y, const):
    """Coefficients (x columns, then the intercept) and the statistics block of
    an ordinary least-squares fit."""
    n, k = x.shape
    a = numpy.column_stack([x, numpy.ones(n)]) if const else x
    beta, *_ = numpy.linalg.lstsq(a, y, rcond=None)
    resid = y - a @ beta
    sse = float(resid @ resid)
    df = n - a.shape[1]
    sst = float(((y - y.mean()) ** 2).sum()) if const else float((y ** 2).sum())
    sigma2 = sse / df
    se = numpy.sqrt(numpy.diag(sigma2 * numpy.linalg.inv(a.T @ a)))
    ssreg = max(sst - sse, 0.0)
    return beta, se, {"r2": 1 - sse / sst, "sey": math.sqrt(sigma2), "F": ssreg / k / sigma2, "df": df,
                      "ssreg": ssreg, "sse": sse}


@pytest.mark.parametrize("k", [1, 2, 4])
@pytest.mark.parametrize("const", [True, False])
def test_linest_agrees_with_least_squares(k, const):
    rng = random.Random(330 + k)
    for _ in range(8):
        n = rng.randint(k + 3, 40)
        x, y = design(rng, n, k)
        vm = Vm()
        xs, ys = put_block(vm, 1, x.tolist()), put_block(vm, 10, [[v] for v in y])
        got = evaluate(vm, f"=LINEST({ys},{xs},{const},TRUE)")
        beta, se, st = textbook(x, y, const)
        if k == 1 and not const:  # one variable keeps the intercept column, as 0
            beta, se = numpy.append(beta, 0.0), numpy.append(se, 0.0)
        p = len(beta)
        assert len(got) == 5 * p
        order = list(range(k - 1, -1, -1)) + list(range(k, p))
        assert got[:p] == pytest.approx([beta[j] for j in order], rel=REL, abs=1e-9)
        assert got[p:2 * p] == pytest.approx([se[j] for j in order], rel=REL, abs=1e-12)
        rows = [got[2 * p:2 * p + 2], got[3 * p:3 * p + 2], got[4 * p:4 * p + 2]]
        assert rows == [pytest.approx([st["r2"], st["sey"]], rel=REL), pytest.approx([st["F"], st["df"]], rel=REL),
                        pytest.approx([st["ssreg"], st["sse"]], rel=REL)]
        if k == 1 and const:
            fit = statistics.linear_regression(x[:, 0].tolist(), y.tolist())
            assert got[:2] == pytest.approx([fit.slope, fit.intercept], rel=REL)


def test_exponential_fits_and_predictions_agree_with_least_squares():
    rng = random.Random(339)
    for k in (1, 2, 3):
        for _ in range(6):
            n = rng.randint(k + 3, 30)
            x, _ = design(rng, n, k)
            x = numpy.abs(x) + 0.5
            y = numpy.exp(x @ numpy.array([rng.uniform(-0.1, 0.1) for _ in range(k)]) + rng.gauss(0, 0.2, ) +
                          numpy.array([rng.gauss(0, 0.1) for _ in range(n)]))
            new = numpy.abs(numpy.array([[rng.uniform(-20, 20) for _ in range(k)] for _ in range(4)])) + 0.5
            vm = Vm()
            xs, ys = put_block(vm, 1, x.tolist()), put_block(vm, 10, [[v] for v in y])
            news = put_block(vm, 20, new.tolist())
            a = numpy.column_stack([x, numpy.ones(n)])
            lin, *_ = numpy.linalg.lstsq(a, y, rcond=None)
            log, *_ = numpy.linalg.lstsq(a, numpy.log(y), rcond=None)
            new_a = numpy.column_stack([new, numpy.ones(len(new))])
            want = {
                f"=LOGEST({ys},{xs})": numpy.exp(numpy.append(log[:k][::-1], log[k])),
                f"=TREND({ys},{xs},{news})": new_a @ lin,
                f"=GROWTH({ys},{xs},{news})": numpy.exp(new_a @ log),
                f"=TREND({ys},{xs})": a @ lin,
            }
            for formula, expected in want.items():
                assert evaluate(vm, formula) == pytest.approx(expected.tolist(), rel=REL), formula


def test_regression_agrees_with_libreoffice(tmp_path):
    rng = random.Random(340)
    n = 12
    x, y = design(rng, n, 2)
    x = numpy.round(x, 3)
    y = numpy.round(y, 3)
    growth_y = numpy.round(numpy.exp(0.05 * x[:, 0] + rng.gauss(0, 0.1)), 4)
    positive_x = numpy.abs(x) + 1
    # (formula, rows, columns of its result)
    formulas = [
        ("=LINEST(C1:C12,A1:A12,TRUE,TRUE)", 5, 2),
        ("=LINEST(C1:C12,A1:A12,FALSE,TRUE)", 5, 2),
        ("=LINEST(C1:C12,A1:B12,TRUE,TRUE)", 5, 3),
        ("=LINEST(C1:C12,A1:B12,FALSE,TRUE)", 5, 2),
        ("=LOGEST(D1:D12,A1:A12,TRUE,TRUE)", 5, 2),
        ("=LOGEST(D1:D12,E1:F12)", 1, 3),
        ("=TREND(C1:C12,A1:A12,A1:A3)", 3, 1),
        ("=TREND(C1:C12,A1:B12,A1:B4)", 4, 1),
        ("=TREND(C1:C12,A1:A12,A1:A3,FALSE)", 3, 1),
        ("=GROWTH(D1:D12,E1:E12,E1:E3)", 3, 1),
        ("=GROWTH(D1:D12,E1:F12,E1:F2)", 2, 1),
    ]
    columns = [x[:, 0], x[:, 1], y, growth_y, positive_x[:, 0], positive_x[:, 1]]
    wb = openpyxl.Workbook()
    ws = wb.active
    vm = Vm()
    for c, values in enumerate(columns, 1):
        for r, v in enumerate(values, 1):
            ws.cell(r, c).value = float(v)
            vm.set_cell(r, c, float(v))
    top = 1
    anchors = []
    for formula, rows, cols in formulas:
        ref = f"H{top}:{get_column_letter(8 + cols - 1)}{top + rows - 1}"
        ws[f"H{top}"] = ArrayFormula(ref, formula)
        anchors.append((top, rows, cols))
        top += rows + 1
    src = tmp_path / "regression.xlsx"
    wb.save(src)
    (theirs,) = office.values(src).values()

    for (formula, _, _), (row, rows, cols) in zip(formulas, anchors):
        assert (row, 8) in theirs, formula
        ours = evaluate(vm, formula)
        ours = ours if isinstance(ours, list) else [ours]
        want = [theirs.get((row + i, 8 + j)) for i in range(rows) for j in range(cols)]
        for i, (got, expected) in enumerate(zip(ours, want)):
            if formula == "=LINEST(C1:C12,A1:A12,FALSE,TRUE)" and i == 3:
                # The intercept's standard error without an intercept: 0 here,
                # #N/A there.
                assert got == 0
            elif isinstance(expected, (int, float)):
                assert got == pytest.approx(expected, rel=REL, abs=1e-9), (formula, ours, want)
            else:
                assert str(got) == str(expected) or expected is None, (formula, ours, want)
