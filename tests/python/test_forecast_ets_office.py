"""The FORECAST.ETS family against LibreOffice's additive exponential
smoothing (its FORECAST.ETS.ADD family) on generated series: trend, season
and noise of several sizes, a series with missing steps and one with several
points at a time, each forecast, detected season and statistic compared
cell by cell."""
import math
import random

import openpyxl
from openpyxl.utils import get_column_letter

import office
from verdamo import Vm

RELATIVE = 1e-6

# Where we differ from LibreOffice, by formula kind: what and why.
KNOWN_DIFFERENCES = {
    "seasonal CONFINT": "LibreOffice draws the interval of a seasonal model by random simulation (it changes "
                        "from one run to the next); ours is the model's analytic prediction interval",
    "CONFINT beyond one step": "LibreOffice widens a non-seasonal interval by a factor built from the "
                               "confidence level; ours carries the smoothing parameters forward",
    "several points at one time": "aggregated by their AVERAGE as the common application documents; "
                                  "LibreOffice keeps the first of them here",
    "trend parameter at alpha 0": "with alpha 0 the trend parameter does not change the fit, so no value is "
                                  "better than another; LibreOffice's search ends on rounding noise",
}


def series(rng, n, p, gaps=0):
    level, trend = rng.uniform(10, 100), rng.uniform(-2, 2)
    season = [rng.uniform(-10, 10) for _ in range(max(p, 1))]
    y = [round(level + trend * i + (season[i % p] if p else 0) + rng.gauss(0, 2), 2) for i in range(n)]
    times = list(range(1, n + 1))
    for _ in range(gaps):
        k = rng.randrange(1, len(times) - 1)
        del times[k], y[k]
    return times, y


def detected_season(times, y):
    vm = Vm()
    for i, (t, v) in enumerate(zip(times, y), 1):
        vm.set_cell(i, 1, t)
        vm.set_cell(i, 2, v)
    vm.set_cell_formula(1, 3, f"=FORECAST.ETS.SEASONALITY(B1:B{len(y)},A1:A{len(y)})")
    return vm.get_cell(1, 3)


def cases():
    """(times, values) of each series."""
    rng = random.Random(9144)
    out = []
    # At least three seasons, of the length given and of the one detected:
    # over two, some parameters leave the errors unchanged and nothing tells
    # their values apart.
    while len(out) < 10:
        p = rng.choice([0, 3, 4, 6, 7, 12])
        times, y = series(rng, rng.randint(max(12, 3 * p), 48), p)
        if 3 * detected_season(times, y) <= len(y):
            out.append((times, y))
    out.append(series(rng, 30, 4, gaps=2))  # missing steps, completed
    t, y = series(rng, 24, 6)
    out.append((t[:5] + [t[5]] + t[5:], y[:5] + [y[5] + 3] + y[5:]))  # two points at one time
    return out


# The series whose rows all stand in KNOWN_DIFFERENCES.
DUPLICATED = 11


def formulas(last):
    fs = []
    for h in (1, 2, 5, 1.5):
        fs += [("ETS", f"_xlfn.FORECAST.ETS({last + h},{{Y}},{{X}},1,1,1)"),
               ("ETS", f"_xlfn.FORECAST.ETS({last + h},{{Y}},{{X}},0,1,1)")]
    fs.append(("SEASONALITY", "_xlfn.FORECAST.ETS.SEASONALITY({Y},{X})"))
    for s in range(1, 9):
        fs += [(f"STAT{s}", f"_xlfn.FORECAST.ETS.STAT({{Y}},{{X}},{s},1,1,1)"),
               (f"STAT{s}", f"_xlfn.FORECAST.ETS.STAT({{Y}},{{X}},{s},0,1,1)")]
    fs += [("CONFINT", f"_xlfn.FORECAST.ETS.CONFINT({last + 1},{{Y}},{{X}},0.9,0,1,1)"),
           ("CONFINT 3", f"_xlfn.FORECAST.ETS.CONFINT({last + 3},{{Y}},{{X}},0.9,0,1,1)"),
           ("CONFINT seasonal", f"_xlfn.FORECAST.ETS.CONFINT({last + 1},{{Y}},{{X}},0.9,1,1,1)")]
    return fs


def test_forecast_ets_family_agrees_with_libreoffice(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    vm = Vm()
    rows = []
    for k, (times, y) in enumerate(cases()):
        xc, yc = 2 * k + 1, 2 * k + 2
        for i, (t, v) in enumerate(zip(times, y), 1):
            for target in (ws, None):
                if target is ws:
                    ws.cell(i, xc, t)
                    ws.cell(i, yc, v)
                else:
                    vm.set_cell(i, xc, t)
                    vm.set_cell(i, yc, v)
        n = len(times)
        xr = f"{get_column_letter(xc)}1:{get_column_letter(xc)}{n}"
        yr = f"{get_column_letter(yc)}1:{get_column_letter(yc)}{n}"
        for kind, f in formulas(times[-1]):
            rows.append((k, kind, "=" + f.replace("{Y}", yr).replace("{X}", xr)))
    for r, (_, _, f) in enumerate(rows, 1):
        ws.cell(r, 40, f)
        vm.set_cell_formula(r, 40, f.replace("_xlfn.", ""))
    src = tmp_path / "ets.xlsx"
    wb.save(src)
    (theirs,) = office.values(src).values()

    alpha = {}
    for r, (k, kind, f) in enumerate(rows, 1):
        if kind == "STAT1":
            alpha[(k, f.split(",")[3])] = vm.get_cell(r, 40)
    wrong, compared = [], 0
    for r, (k, kind, f) in enumerate(rows, 1):
        ours, want = vm.get_cell(r, 40), theirs.get((r, 40))
        assert isinstance(ours, (int, float)) and math.isfinite(ours), (f, ours)
        if kind == "CONFINT seasonal":
            assert "seasonal CONFINT" in KNOWN_DIFFERENCES
            continue
        if kind == "CONFINT 3":
            assert "CONFINT beyond one step" in KNOWN_DIFFERENCES
            continue
        if kind == "STAT2" and alpha[(k, f.split(",")[3])] == 0:
            assert "trend parameter at alpha 0" in KNOWN_DIFFERENCES
            continue
        if k == DUPLICATED:
            assert "several points at one time" in KNOWN_DIFFERENCES
            continue
        compared += 1
        if not (isinstance(want, (int, float)) and math.isclose(ours, want, rel_tol=RELATIVE, abs_tol=1e-9)):
            wrong.append((f, ours, want))
    assert compared > 250
    assert wrong == []
