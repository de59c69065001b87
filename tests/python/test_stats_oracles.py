"""Descriptive and paired statistics against Python's statistics module, the
normal family against its exact functions and by round trip, and a few
functions against LibreOffice on the same workbook."""
import math
import random
import statistics

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

import office
from formula_call import call, spilled
from verdamo import ExcelError, Vm

NORMAL = statistics.NormalDist()


def column(vm, col, values):
    letter = chr(ord("A") + col - 1)
    vm.set_range(f"{letter}1:{letter}{len(values)}", [[v] for v in values])
    return f"{letter}1:{letter}{len(values)}"


def evaluate(vm, formula):
    vm.set_cell_formula(1, 40, formula)
    return spilled(vm, 1, 40)


def random_data(rng, n):
    scale = 10 ** rng.uniform(-3, 4)
    return [round(rng.gauss(rng.uniform(-50, 50), 1) * scale, 6) for _ in range(n)]


def test_descriptive_statistics_agree_with_the_statistics_module():
    rng = random.Random(310)
    for _ in range(40):
        data = random_data(rng, rng.randint(4, 60))
        vm = Vm()
        a = column(vm, 1, data)
        expected = {
            f"=VAR({a})": statistics.variance(data),
            f"=VAR.P({a})": statistics.pvariance(data),
            f"=STDEV.S({a})": statistics.stdev(data),
            f"=STDEVP({a})": statistics.pstdev(data),
            f"=MEDIAN({a})": statistics.median(data),
            f"=AVEDEV({a})": statistics.fmean(abs(x - statistics.fmean(data)) for x in data),
            f"=GEOMEAN({a})": statistics.geometric_mean(data) if min(data) > 0 else None,
        }
        quartiles_exc = statistics.quantiles(data, n=4, method="exclusive")
        quartiles_inc = statistics.quantiles(data, n=4, method="inclusive")
        for q in (1, 2, 3):
            expected[f"=QUARTILE.INC({a},{q})"] = quartiles_inc[q - 1]
            expected[f"=PERCENTILE({a},{q / 4})"] = quartiles_inc[q - 1]
            if len(data) >= 3:
                expected[f"=QUARTILE.EXC({a},{q})"] = quartiles_exc[q - 1]
        deciles = statistics.quantiles(data, n=10, method="exclusive")
        if len(data) >= 9:
            expected[f"=PERCENTILE.EXC({a},0.1)"] = deciles[0]
        for formula, want in expected.items():
            if want is None:
                continue
            got = evaluate(vm, formula)
            assert got == pytest.approx(want, rel=1e-12, abs=1e-12 * max(map(abs, data))), formula


def test_paired_statistics_agree_with_the_statistics_module():
    rng = random.Random(311)
    for _ in range(40):
        n = rng.randint(3, 50)
        x = random_data(rng, n)
        y = [2.5 * v + rng.gauss(0, 10) for v in x]
        vm = Vm()
        xs, ys = column(vm, 1, x), column(vm, 2, y)
        fit = statistics.linear_regression(x, y)
        expected = {
            f"=CORREL({xs},{ys})": statistics.correlation(x, y),
            f"=PEARSON({ys},{xs})": statistics.correlation(x, y),
            f"=COVARIANCE.S({xs},{ys})": statistics.covariance(x, y),
            f"=COVAR({xs},{ys})": statistics.covariance(x, y) * (n - 1) / n,
            f"=SLOPE({ys},{xs})": fit.slope,
            f"=INTERCEPT({ys},{xs})": fit.intercept,
            f"=FORECAST(7,{ys},{xs})": fit.intercept + fit.slope * 7,
            f"=RSQ({ys},{xs})": statistics.correlation(x, y) ** 2,
        }
        for formula, want in expected.items():
            assert evaluate(vm, formula) == pytest.approx(want, rel=1e-9, abs=1e-9), formula


def test_pairs_are_dropped_by_cell():
    # A blank or text in one list drops its partner; the other pairs stay.
    vm = Vm()
    x = [1, 2, 3, 4, 5, 6]
    y = [2.0, None, 7.5, "n/a", 11.0, 12.5]
    xs, ys = column(vm, 1, x), column(vm, 2, y)
    kept = [(a, b) for a, b in zip(x, y) if isinstance(b, float)]
    fit = statistics.linear_regression([a for a, _ in kept], [b for _, b in kept])
    assert evaluate(vm, f"=SLOPE({ys},{xs})") == pytest.approx(fit.slope, rel=1e-12)
    assert evaluate(vm, f"=SUMXMY2({xs},{ys})") == pytest.approx(sum((a - b) ** 2 for a, b in kept))


def test_normal_family_agrees_with_exact_functions():
    rng = random.Random(312)
    vm = Vm()
    for _ in range(300):
        mean, sd = rng.uniform(-50, 50), 10 ** rng.uniform(-2, 2)
        x = mean + sd * rng.uniform(-6, 6)
        dist = statistics.NormalDist(mean, sd)
        z = (x - mean) / sd
        assert call(vm, "NORM.DIST", x, mean, sd, "TRUE") == pytest.approx(dist.cdf(x), abs=2e-7)
        # Densities: relative to the scale of the density at its peak.
        assert call(vm, "NORM.DIST", x, mean, sd, "FALSE") * sd == pytest.approx(
            dist.pdf(x) * sd, abs=2e-7)
        assert call(vm, "NORM.S.DIST", z, "TRUE") == pytest.approx(NORMAL.cdf(z), abs=2e-7)
        assert call(vm, "PHI", z) == pytest.approx(NORMAL.pdf(z), abs=2e-7)
        assert call(vm, "GAUSS", z) == pytest.approx(NORMAL.cdf(z) - 0.5, abs=2e-7)
        if x > 0:
            lx = math.log(x)
            lmean, lsd = rng.uniform(-2, 2), rng.uniform(0.1, 2)
            got = call(vm, "LOGNORM.DIST", x, lmean, lsd, "TRUE")
            assert got == pytest.approx(statistics.NormalDist(lmean, lsd).cdf(lx), abs=2e-7)
            got = call(vm, "LOGNORM.DIST", x, lmean, lsd, "FALSE") * x * lsd
            assert got == pytest.approx(statistics.NormalDist(lmean, lsd).pdf(lx) * lsd, abs=2e-7)


def test_normal_inverses_round_trip_through_their_cumulative_functions():
    rng = random.Random(313)
    vm = Vm()
    for _ in range(200):
        p = rng.uniform(1e-6, 1 - 1e-6)
        mean, sd = rng.uniform(-50, 50), 10 ** rng.uniform(-2, 2)
        x = call(vm, "NORM.INV", p, mean, sd)
        assert call(vm, "NORM.DIST", x, mean, sd, "TRUE") == pytest.approx(p, abs=1e-12)
        z = call(vm, "NORM.S.INV", p)
        assert call(vm, "NORM.S.DIST", z, "TRUE") == pytest.approx(p, abs=1e-12)
        lx = call(vm, "LOGNORM.INV", p, 0.5, sd)
        assert call(vm, "LOGNORM.DIST", lx, 0.5, sd, "TRUE") == pytest.approx(p, abs=1e-12)
        alpha, size = rng.uniform(0.001, 0.999), rng.randint(1, 1000)
        half = call(vm, "CONFIDENCE.NORM", alpha, sd, size)
        z = half * math.sqrt(size) / sd
        assert call(vm, "NORM.S.DIST", z, "TRUE") == pytest.approx(1 - alpha / 2, abs=1e-12)


# Where we and LibreOffice part, the common application's documented rule: the
# formula, our value and why.
KNOWN_DIFFERENCES = {
    "=_xlfn.PERCENTRANK.EXC(B1:B25,23.7,2)": (
        0.54, "LibreOffice rounds the rank to the significance; the common application cuts the digits off"),
}


def test_statistics_agree_with_libreoffice(tmp_path):
    # COVAR, ZTEST, RANK, FREQUENCY and PERCENTRANK.EXC on one sheet, with a
    # text cell and a blank among the data. Left out on purpose: typed
    # Booleans (not counted here) and RANK of a number absent from the list.
    rng = random.Random(314)
    data = [rng.randint(0, 40) + rng.choice([0, 0.5]) for _ in range(25)]
    other = [rng.randint(0, 40) for _ in range(25)]
    data[6] = "text"
    other[11] = None
    bins = [5, 12.5, 20, 33]
    formulas = [
        "=COVAR(A1:A25,B1:B25)",
        "=ZTEST(A1:A25,15)", "=ZTEST(A1:A25,25)", "=ZTEST(A1:A25,22,4.5)", "=ZTEST(B1:B25,19)",
        "=_xlfn.PERCENTRANK.EXC(A1:A25,17)", "=_xlfn.PERCENTRANK.EXC(B1:B25,23.7,2)",
        "=_xlfn.PERCENTRANK.EXC(A1:A25,30,5)",
    ]
    numbers = [v for v in data if isinstance(v, (int, float))]
    for i in (0, 3, 9, 20):
        if isinstance(data[i], (int, float)):
            formulas += [f"=RANK({data[i]},A1:A25)", f"=RANK({data[i]},A1:A25,1)",
                         f"=_xlfn.RANK.AVG({data[i]},A1:A25)", f"=_xlfn.RANK.EQ({data[i]},A1:A25,1)"]
    assert min(numbers) < 17 < max(numbers)

    wb = openpyxl.Workbook()
    ws = wb.active
    for r, (a, b) in enumerate(zip(data, other), 1):
        ws.cell(r, 1).value = a
        ws.cell(r, 2).value = b
    for r, b in enumerate(bins, 1):
        ws.cell(r, 3).value = b
    for r, f in enumerate(formulas, 1):
        ws.cell(r, 5).value = f
    ws["F1"] = ArrayFormula("F1:F5", "=FREQUENCY(A1:A25,C1:C4)")
    src = tmp_path / "stats.xlsx"
    wb.save(src)
    (theirs,) = office.values(src).values()

    vm = Vm()
    for r, (a, b) in enumerate(zip(data, other), 1):
        vm.set_cell(r, 1, a)
        vm.set_cell(r, 2, b)
    for r, b in enumerate(bins, 1):
        vm.set_cell(r, 3, b)
    for r, f in enumerate(formulas, 1):
        ours = evaluate(vm, f.replace("_xlfn.", ""))
        want = theirs[(r, 5)]
        assert not isinstance(ours, ExcelError), f
        if f in KNOWN_DIFFERENCES:
            assert ours == KNOWN_DIFFERENCES[f][0] and ours != pytest.approx(want, abs=2e-7), (f, ours, want)
            continue
        assert ours == pytest.approx(want, abs=2e-7), (f, ours, want)
    freq = evaluate(vm, "=FREQUENCY(A1:A25,C1:C4)")
    assert freq == [theirs[(r, 6)] for r in range(1, 6)]
