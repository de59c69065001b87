"""Financial functions against outside oracles: numpy-financial for annuities
and periodic cash flows, scipy for dated cash flows, and LibreOffice on a
generated workbook for depreciation, coupons, bonds and securities."""
import datetime
import math
import random

import mpmath
import numpy as np
import numpy_financial as npf
from scipy.optimize import brentq

import office
from verdamo import ExcelError, Vm

EPOCH = datetime.date(1899, 12, 30)


def serial(d):
    return (d - EPOCH).days


def close(a, b, rel=1e-9):
    return isinstance(a, float) and math.isclose(a, b, rel_tol=rel, abs_tol=rel)


def evaluate(rows):
    """rows: (cell values, formula over them) -> the formula's values. Row r
    holds its values from column A on and its formula in column Z."""
    vm = Vm()
    for r, (values, _) in enumerate(rows, 1):
        for c, v in enumerate(values, 1):
            vm.set_cell(r, c, v)
    vm.set_cell_formula_batch({(r, 26): f.format(r=r) for r, (_, f) in enumerate(rows, 1)})
    return [vm.get_cell(r, 26) for r in range(1, len(rows) + 1)]


def annuity_cases(rng):
    """(values, formula, expected, scale) over random loans: rates of either
    sign (and 0), whole period counts, payments at the end or the start. The
    growth (1 + rate)^nper stays below 1,000, where the closed forms these
    functions use and numpy-financial's agree to about 1e-12 of the amounts
    involved (`scale`)."""
    cases = []
    for _ in range(150):
        nper = rng.randint(1, 360)
        top = min(0.15, 1000 ** (1 / nper) - 1)
        rate = rng.choice([0.0, rng.uniform(-0.02, top)])
        pv, fv = rng.uniform(-1e5, 1e5), rng.choice([0.0, rng.uniform(-1e4, 1e4)])
        pmt = rng.uniform(-2000, 2000)
        when = rng.randint(0, 1)
        per = rng.randint(1, nper)
        v = [rate, nper, pv, pmt, fv, when, per]
        scale = max(abs(pv), abs(fv), abs(pmt) * nper)
        cases += [
            (v, "=PV(A{r},B{r},D{r},E{r},F{r})", npf.pv(rate, nper, pmt, fv, when), scale),
            (v, "=FV(A{r},B{r},D{r},C{r},F{r})", npf.fv(rate, nper, pmt, pv, when), scale * 1000),
            (v, "=PMT(A{r},B{r},C{r},E{r},F{r})", npf.pmt(rate, nper, pv, fv, when), scale),
            (v, "=IPMT(A{r},G{r},B{r},C{r},E{r},F{r})", npf.ipmt(rate, per, nper, pv, fv, when), scale),
            (v, "=PPMT(A{r},G{r},B{r},C{r},E{r},F{r})", npf.ppmt(rate, per, nper, pv, fv, when), scale),
        ]
        # NPER and RATE of a loan whose payment repays it at a known rate.
        if rate > 0.001:
            loan = float(npf.pmt(rate, nper, pv, fv, when))
            w = [rate, nper, pv, loan, fv, when]
            cases.append((w, "=NPER(A{r},D{r},C{r},E{r},F{r})", npf.nper(rate, loan, pv, fv, when), nper))
            expected = npf.rate(nper, loan, pv, fv, when, tol=1e-13, maxiter=1000)
            if not np.isnan(expected):
                cases.append((w, "=RATE(B{r},D{r},C{r},E{r},F{r})", expected, 1))
    return cases


def test_annuities_agree_with_numpy_financial():
    # numpy-financial evaluates its rate-0 branches' siblings too.
    with np.errstate(divide="ignore", invalid="ignore"):
        cases = annuity_cases(random.Random(39))
    got = evaluate([(v, f) for v, f, _, _ in cases])
    wrong = [(f.format(r=i), v, g, float(e)) for i, ((v, f, e, scale), g) in enumerate(zip(cases, got), 1)
             if not (isinstance(g, float) and math.isclose(g, float(e), rel_tol=1e-9, abs_tol=1e-12 * scale))]
    assert wrong == []


def flows(rng, n):
    return [-rng.uniform(1000, 100000)] + [rng.uniform(-500, 30000) for _ in range(n - 1)]


def test_cash_flows_agree_with_numpy_financial_and_scipy():
    rng = random.Random(390)
    rows, expected = [], []
    for _ in range(100):
        n = rng.randint(2, 20)
        values = flows(rng, n)
        rate, finance, reinvest = rng.uniform(-0.05, 0.3), rng.uniform(0, 0.2), rng.uniform(0, 0.2)
        # Row layout: the rates in A:C, the flows from D, their dates from Y back.
        end = chr(ord("D") + n - 1)
        cells = [rate, finance, reinvest] + values
        rows.append((cells, f"=NPV(A{{r}},D{{r}}:{end}{{r}})"))
        # numpy-financial discounts from period 0.
        expected.append(npf.npv(rate, values) / (1 + rate))
        rows.append((cells, f"=MIRR(D{{r}}:{end}{{r}},B{{r}},C{{r}})"))
        expected.append(npf.mirr(values, finance, reinvest))
        if sum(values) > 0:
            rows.append((cells, f"=IRR(D{{r}}:{end}{{r}})"))
            expected.append(npf.irr(values))
    got = evaluate(rows)
    wrong = [(f, g, e) for (_, f), g, e in zip(rows, got, expected) if not close(g, float(e))]
    assert wrong == []


def test_dated_cash_flows_agree_with_scipy():
    rng = random.Random(3900)
    vm = Vm()
    expected = {}
    for r in range(1, 101):
        n = rng.randint(2, 12)
        values = flows(rng, n)
        days = sorted(rng.sample(range(1, 3000), n - 1))
        dates = [40000] + [40000 + d for d in days]
        rate = rng.uniform(-0.05, 0.3)
        vm.set_cell(r, 1, rate)
        for i, (v, d) in enumerate(zip(values, dates)):
            vm.set_cell(r, 2 + i, v)
            vm.set_cell(r, 14 + i, d)
        last = 2 + n - 1

        def xnpv(rt, values=values, dates=dates):
            return sum(v / (1 + rt) ** ((d - dates[0]) / 365) for v, d in zip(values, dates))

        span = f"B{r}:{chr(ord('A') + last - 1)}{r}", f"N{r}:{chr(ord('M') + n)}{r}"
        vm.set_cell_formula(r, 26, f"=XNPV(A{r},{span[0]},{span[1]})")
        # XNPV refuses a negative rate, as the common application does.
        expected[(r, 26)] = ExcelError("#NUM!") if rate < 0 else xnpv(rate)
        if sum(values) > 0:
            vm.set_cell_formula(r, 27, f"=XIRR({span[0]},{span[1]})")
            hi = 10.0
            while xnpv(hi) > 0:  # flows days apart can have a very high rate
                hi *= 10
            expected[(r, 27)] = brentq(xnpv, -0.99, hi, xtol=1e-15, rtol=1e-15)
    wrong = [(rc, vm.get_cell(*rc), e) for rc, e in expected.items()
             if not (vm.get_cell(*rc) == e if isinstance(e, ExcelError) else close(vm.get_cell(*rc), e))]
    assert wrong == []


def libreoffice_formulas(rng):
    """Cases where this engine and LibreOffice follow the same conventions:
    days of the month up to 27 (no month ends, no 28 February), no start in
    February (LibreOffice counts a February start short under basis 0 in
    INTRATE, RECEIVED, PRICEDISC and ACCRINT), DB up to its closing period,
    ACCRINT with issue in the period before the first interest date, and
    prices near par for YIELD."""
    def day(lo, hi):
        return datetime.date(rng.randint(lo, hi), rng.choice([1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]),
                             rng.randint(1, 27))

    def months_after(d, n, day_of_month=None):
        t = d.year * 12 + d.month - 1 + n
        return d.replace(year=t // 12, month=t % 12 + 1, day=day_of_month or d.day)

    formulas = []
    for _ in range(100):
        cost = rng.randint(1000, 100000)
        salvage, life = rng.randint(0, cost // 2), rng.randint(2, 30)
        per = rng.randint(1, life - 1)
        start = rng.uniform(0, life - 1)
        end = rng.uniform(start + 0.1, life)
        formulas += [f"=SLN({cost},{salvage},{life})", f"=SYD({cost},{salvage},{life},{per})",
                     f"=DDB({cost},{salvage},{life},{per})", f"=DDB({cost},{salvage},{life},{per},1.5)",
                     f"=DB({cost},{salvage},{life},{per},{rng.randint(1, 12)})",
                     f"=DB({cost},{salvage},{life},{rng.randint(life, life + 1)},{rng.randint(1, 12)})",
                     f"=VDB({cost},{salvage},{life},{start:.3f},{end:.3f})",
                     f"=VDB({cost},{salvage},{life},{start:.3f},{end:.3f},1.5,TRUE)"]
    for _ in range(200):
        basis, freq = rng.choice([0, 4]), rng.choice([1, 2, 4])
        settle = day(1990, 2040)
        mat = months_after(settle, rng.randint(13, 360), rng.randint(1, 27))
        s, m = serial(settle), serial(mat)
        rate, yld = round(rng.uniform(0, 0.12), 4), round(rng.uniform(0.001, 0.15), 4)
        pr, disc = round(rng.uniform(80, 120), 3), round(rng.uniform(0.001, 0.2), 4)
        formulas += [f"={f}({s},{m},{freq},{basis})"
                     for f in ("COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM", "COUPPCD")]
        formulas += [f"=PRICE({s},{m},{rate},{yld},100,{freq},{basis})",
                     f"=YIELD({s},{m},{rate},{pr},100,{freq},{basis})"]
        first = months_after(settle, rng.randint(1, 12 // freq), rng.randint(1, 27))
        issue = months_after(first, -12 // freq)
        issue = issue.replace(day=min(27, issue.day + rng.randint(1, 20)))
        if serial(issue) < s < serial(first) and issue.month != 2:
            formulas.append(f"=ACCRINT({serial(issue)},{serial(first)},{s},{rate},1000,{freq},{basis})")
        m2 = serial(months_after(settle, rng.randint(1, 24), rng.randint(1, 27)))
        formulas += [f"=DISC({s},{m2},{pr},100,{basis})",
                     f"=INTRATE({s},{m2},1000,{1000 + rng.randint(1, 200)},{basis})",
                     f"=RECEIVED({s},{m2},1000,{disc},{basis})", f"=PRICEDISC({s},{m2},{disc},100,{basis})",
                     f"=YIELDDISC({s},{m2},{pr},100,{basis})"]
        # LibreOffice counts Treasury-bill days 30/360 (to the day after
        # maturity); across one 31-day month end into a month that is not
        # February that equals the actual days counted here.
        bill = datetime.date(rng.randint(1990, 2040), rng.choice([3, 5, 7, 8, 10, 12]), rng.randint(1, 27))
        due = serial(months_after(bill, 1, rng.randint(1, 27)))
        formulas += [f"=TBILLPRICE({serial(bill)},{due},{disc})", f"=TBILLYIELD({serial(bill)},{due},{pr})"]
    # DDB at a fractional period (from 1 on: LibreOffice refuses less), in
    # closed form in both, past the salvage stop and at rates of 1 or more.
    for _ in range(60):
        cost = rng.randint(1000, 100000)
        salvage, life = rng.randint(0, cost // 2), rng.randint(2, 30)
        period = round(rng.uniform(1, life), 3)
        formulas += [f"=DDB({cost},{salvage},{life},{period})",
                     f"=DDB({cost},{salvage},{life},{period},{rng.choice([0.5, 1.5, 3, life + 1])})"]
    return formulas


def as_number(v):
    if isinstance(v, datetime.datetime):
        v = v.date()
    return serial(v) if isinstance(v, datetime.date) else v


def ours_and_theirs(formulas, path):
    """(formula, our value, LibreOffice's value) of each formula."""
    theirs = office.formula_values(formulas, path)
    vm = Vm()
    vm.set_cell_formula_batch({(i, 1): f for i, f in enumerate(formulas, 1)})
    return [(f, vm.get_cell(i, 1), t) for i, (f, t) in enumerate(zip(formulas, theirs), 1)]


def test_depreciation_coupons_and_securities_agree_with_libreoffice(tmp_path):
    wrong = []
    for f, ours, t in ours_and_theirs(libreoffice_formulas(random.Random(39000)), tmp_path / "finance.xlsx"):
        ours, expected = as_number(ours), as_number(t)
        if not (isinstance(expected, (int, float)) and isinstance(ours, (int, float))
                and math.isclose(ours, expected, rel_tol=1e-9, abs_tol=1e-9)):
            wrong.append((f, ours, expected))
    assert wrong == []


# Where LibreOffice and the common application part and we follow the
# common application: the formula, our value and why.
SECURITIES_KNOWN_DIFFERENCES = {
    "=TBILLPRICE(43831,44632,0.05)": (
        ExcelError("#NUM!"), "a bill runs at most a year; LibreOffice prices it (and counts 30/360 days)"),
    "=TBILLEQ(39538,39904,0.0914)": (
        ExcelError("#NUM!"), "a bill runs at most a year; LibreOffice gives #VALUE!"),
    "=TBILLEQ(39538,39783,0.0914)": (
        0.09760103292448241, "past half a year the bond equivalent of a half-time coupon; LibreOffice keeps "
                             "the short formula over 30/360 days"),
    "=PRICEDISC(45716,47159,0.1987,100,1)": (
        21.488472070098574, "over several years the average year length, as YEARFRAC; LibreOffice uses 365"),
    "=INTRATE(45716,47159,1000,1004,1)": (
        0.0010123354123354133, "over several years the average year length, as YEARFRAC; LibreOffice uses 365"),
    "=RECEIVED(45716,47159,1000,0.1987,1)": (
        4653.658002010809, "over several years the average year length, as YEARFRAC; LibreOffice uses 365"),
    "=ACCRINT(43831,44013,44256,0.1,1000,2,1)": (
        50 * (2 + 59 / 182), "a whole coupon period one coupon, the days since the last coupon date over the "
                             "first period's length, as the common application counts; LibreOffice takes one "
                             "actual/actual year fraction from issue to settlement"),
}


def securities_formulas(rng):
    """Basis 1 (actual/actual) in every day-count user, over spans within a
    year and across years, leap years among them, and in the coupon
    functions; ACCRINT over several coupon
    periods (30/360, days up to 27, where the periods add up as LibreOffice's
    single year fraction does)."""
    def day(lo=1995, hi=2035):
        return datetime.date(rng.randint(lo, hi), rng.randint(1, 12), rng.randint(1, 28))

    formulas = []
    for _ in range(60):
        settle = day()
        s = serial(settle)
        m = s + rng.randint(1, 1500)
        issue = s - rng.randint(1, 900)
        pr, disc = round(rng.uniform(80, 120), 3), round(rng.uniform(0.001, 0.2), 4)
        rate, yld = round(rng.uniform(0, 0.12), 4), round(rng.uniform(0.001, 0.15), 4)
        # Within one calendar year for these three: across a year's end
        # LibreOffice divides by 365.
        short = rng.randint(s + 1, serial(datetime.date(settle.year, 12, 31)) + 1)
        formulas += [f"=DISC({s},{m},{pr},100,1)", f"=PRICEDISC({s},{short},{disc},100,1)",
                     f"=YIELDDISC({s},{m},{pr},100,1)", f"=INTRATE({s},{short},1000,{1000 + rng.randint(1, 200)},1)",
                     f"=RECEIVED({s},{short},1000,{disc},1)",
                     f"=PRICEMAT({s},{m},{issue},{rate},{yld},1)", f"=YIELDMAT({s},{m},{issue},{rate},{pr},1)",
                     f"=YEARFRAC({s},{m},1)"]
        # The coupon functions under basis 1, maturity before the 29th (at a
        # month's end LibreOffice keeps the schedule on month ends).
        due = serial(day(2036, 2060))
        freq = rng.choice([1, 2, 4])
        formulas += [f"={f}({s},{due},{freq},1)" for f in ("COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNUM")]
        # (YIELD inverts PRICE to the last digit here; LibreOffice's search
        # stops some 1e-7 short on long bonds.)
        formulas.append(f"=PRICE({s},{due},{rate},{yld},100,{freq},1)")
        issue_d = datetime.date(rng.randint(1995, 2035), rng.choice([1, 3, 4, 5, 7, 8, 10]), rng.randint(1, 27))
        first = issue_d.replace(year=issue_d.year + (issue_d.month + 5) // 12, month=(issue_d.month + 5) % 12 + 1)
        formulas.append(f"=ACCRINT({serial(issue_d)},{serial(first)},{serial(first) + rng.randint(1, 1500)},"
                        f"{rate},1000,{rng.choice([1, 2, 4])},{rng.choice([0, 4])})")
    return formulas + list(SECURITIES_KNOWN_DIFFERENCES)


def test_basis_one_accrued_interest_and_bills_agree_with_libreoffice(tmp_path):
    wrong = []
    for f, ours, t in ours_and_theirs(securities_formulas(random.Random(11115)), tmp_path / "securities.xlsx"):
        if f in SECURITIES_KNOWN_DIFFERENCES:
            want = SECURITIES_KNOWN_DIFFERENCES[f][0]
            agree = ours == want if isinstance(want, ExcelError) else math.isclose(ours, want, rel_tol=1e-12)
            if not agree or ours == t:
                wrong.append((f, ours, t, "known difference"))
            continue
        if not (isinstance(t, (int, float)) and isinstance(ours, (int, float))
                and math.isclose(ours, t, rel_tol=1e-9, abs_tol=1e-9)):
            wrong.append((f, ours, t))
    assert wrong == []



def edge_formulas(rng):
    """Loans and accrued interest where both references compute the same
    thing: real periods, any ISPMT, cumulative sums at moderate rates, a
    fractional DB month, accrued interest over odd first periods with a
    fractional frequency and basis. Then the edges of EDGE_KNOWN."""
    def r(lo, hi, digits=4):
        return round(rng.uniform(lo, hi), digits)

    formulas = []
    for _ in range(25):
        rate, nper = r(0.001, 0.2), rng.randint(2, 60)
        per, pv, fv, when = r(1, nper, 2), r(-50000, 50000, 2), rng.choice([0, r(-5000, 5000, 2)]), rng.randint(0, 1)
        formulas += [f"=IPMT({rate},{per},{nper},{pv},{fv},{when})", f"=PPMT({rate},{per},{nper},{pv},{fv},{when})",
                     f"=ISPMT({r(-2, 2)},{r(-20, 20, 2)},{rng.choice([-1, 1]) * r(0.5, 40, 2)},{r(-9000, 9000, 2)})"]
        big = rng.randint(2, 60)
        start = rng.randint(1, big)
        end = rng.randint(start, big)
        formulas += [f"={name}({r(0.001, 0.2)},{big},{r(100, 90000, 2)},{start},{end},{when})"
                     for name in ("CUMIPMT", "CUMPRINC")]
        formulas.append(f"=DB({rng.randint(1000, 90000)},{rng.randint(0, 900)},{rng.randint(2, 20)},"
                        f"{rng.randint(1, 3)},{r(1, 12, 3)})")
    for rate in (-1, -0.5):
        for nper in (1, 2, 5):
            formulas += [f"=FV({rate},{nper},10,100)", f"=PMT({rate},{nper},100,10)"]
    formulas.append("=PMT(-3,5,100)")  # #NUM! in both (the common application's value)
    # Both agree: PMT refuses -100%; FV and PV take a rate below it.
    formulas += ["=PMT(-1,2,100,10,1)", "=FV(-1.5,2,10,100)", "=PV(-3,1,10,100)"]
    # Issue one to three periods before the period that ends at
    # first_interest; settlement anywhere up to a year after first_interest.
    for issue, first, settle, rate, freq, basis in odd_first_accruals(rng, 40):
        # (LibreOffice divides basis 1 by one year's length, and under
        # actual/360 and actual/365 counts a whole period's actual days where
        # the common application counts one coupon.)
        if basis in (0, 4):
            formulas.append(f"=ACCRINT({issue},{first},{settle},{rate},1000,{freq}.7,{basis}.4)")
    return formulas + list(EDGE_KNOWN)


def odd_first_accruals(rng, count):
    """(issue, first_interest, settlement, rate, frequency, basis): days of
    the month up to 28, issue two to four periods before first_interest."""
    out = []
    for _ in range(count):
        freq, basis = rng.choice([1, 2, 4]), rng.choice([0, 1, 2, 3, 4])
        first = datetime.date(rng.randint(2000, 2030), rng.randint(1, 12), rng.randint(1, 28))
        t = first.year * 12 + first.month - 1 - 12 // freq * rng.randint(2, 4)
        issue = datetime.date(t // 12, t % 12 + 1, rng.randint(1, 28))
        settle = serial(issue) + rng.randint(30, serial(first) - serial(issue) + 400)
        out.append((serial(issue), serial(first), settle, round(rng.uniform(0.01, 0.12), 4), freq, basis))
    return out


DOCUMENTED = "as the common application documents; LibreOffice "
WHOLE_PERIODS = ("the whole periods from start rounded up to end rounded down, nper as given, as the common "
                 "application sums CUMPRINC(0.01,36,8000,1.2,8.53,1) over periods 2 to 8; LibreOffice truncates "
                 "start")
# Where LibreOffice and the common application part and we follow the
# common application: the formula, our value and why.
EDGE_KNOWN = {
    "=FV(-1,-1,1)": (ExcelError("#DIV/0!"), "(1 + rate)^nper at -100% to a negative power: #DIV/0! as the common "
                                           "application gives it; LibreOffice #NUM!"),
    "=PV(-1,-2,10,100)": (ExcelError("#DIV/0!"), "PV divides by (1 + rate)^nper, 0 at -100%, and 0 to a negative "
                                                "power is #DIV/0! already, as in the common application's "
                                                "PV(-1,20,300) and FV(-1,-1,1); LibreOffice computes 10"),
    "=PV(-1,1,10,100)": (ExcelError("#DIV/0!"), "PV divides by (1 + rate)^nper, 0 at -100%: #DIV/0! as the common "
                                               "application gives PV(-1,20,300); LibreOffice #NUM!"),
    "=PMT(-1,1,100,10)": (ExcelError("#NUM!"), "PMT refuses a rate of -100% as the common application does; "
                                              "LibreOffice computes -10"),
    "=PMT(-1,2,100,10)": (ExcelError("#NUM!"), "PMT refuses a rate of -100% as the common application does; "
                                              "LibreOffice computes -10"),
    "=PMT(-1,5,100,10)": (ExcelError("#NUM!"), "PMT refuses a rate of -100% as the common application does; "
                                              "LibreOffice computes -10"),
    "=CUMIPMT(0,12,1000,1,3,0)": (ExcelError("#NUM!"), DOCUMENTED + "#VALUE!"),
    "=CUMPRINC(0.1,12,-1000,1,3,0)": (ExcelError("#NUM!"), DOCUMENTED + "#VALUE!"),
    "=CUMPRINC(0.1,12,1000,3,2,0)": (ExcelError("#NUM!"), DOCUMENTED + "#VALUE!"),
    "=CUMIPMT(0.1,12,1000,1,3,2)": (ExcelError("#NUM!"), DOCUMENTED + "#VALUE!"),
    "=CUMIPMT(0.2746,2.9,27481.46,1.9,2.9,0)": (-5516.953934126897, WHOLE_PERIODS),
    "=CUMPRINC(0.5044,12.4,55045.7,10.4,11.4,1)": (-6969.738468589768, WHOLE_PERIODS),
    # (0.7 a period over 112 periods: the principal of period 85 is about
    # 5e-4 of a payment of 15877; LibreOffice's running sums lose it all.)
    "=CUMPRINC(0.7793,112,6234.44,85,85,0)": (
        -0.00047810702040712794, "exact (mpmath agrees); LibreOffice's per-period sums cancel to -836771861.9"),
    "=IPMT(0.1,0.5,3,1000)": (ExcelError("#NUM!"), "a period below 1 " + DOCUMENTED + "#VALUE!"),
    "=PPMT(0.1,3.5,3,1000)": (-383.40142183863543, "a period up to nper + 1 computes, as the common application "
                                                   "computes IPMT(0.1,3.9,3,8000); LibreOffice #VALUE!"),
    "=PPMT(0.1,4,3,1000)": (ExcelError("#NUM!"), "a period of nper + 1 " + DOCUMENTED + "#VALUE!"),
    "=ISPMT(0.1,1,0,1000)": (ExcelError("#DIV/0!"), "nper 0 divides by 0: #DIV/0!; LibreOffice #NUM!"),
    "=MIRR({-6,-4,-2},0.1,0.1)": (-1.0, "no positive flow: nothing comes back, -100% as the common application "
                                        "gives it; LibreOffice #VALUE!"),
    "=MIRR({6,4,2},0.1,0.1)": (ExcelError("#DIV/0!"), "no negative flow: #DIV/0! " + DOCUMENTED + "#VALUE!"),
    "=IRR({-20,1,1,1,1,1})": (-0.3352800891362341, "the root that Newton's method from 0.1 misses, as the common "
                                                    "application finds it; LibreOffice #N/A"),
    "=ACCRINTM(39539,39614,0,1000,3)": (ExcelError("#NUM!"), "a rate of 0 " + DOCUMENTED + "#VALUE!"),
    "=ACCRINT(40848,42315,40999,0.0833,1000,1.7,4.4)": (
        34.47694444444444, "European 30/360 counts 1 November to 31 March as 149 days (the 31st as the 30th); "
                           "LibreOffice 150"),
    "=ACCRINT(36834,37197,37481,0.0911,1000,2,0,TRUE)": (
        161.70250000000001, "LibreOffice takes no calc_method (#VALUE! with 8 arguments)"),
}


def test_loan_and_accrual_edges_agree_with_libreoffice(tmp_path):
    wrong = []
    for f, ours, theirs in ours_and_theirs(edge_formulas(random.Random(9800)), tmp_path / "edges.xlsx"):
        agree = (math.isclose(ours, theirs, rel_tol=1e-9, abs_tol=1e-9)
                 if isinstance(ours, float) and isinstance(theirs, (int, float)) else str(ours) == str(theirs))
        if f in EDGE_KNOWN:
            want = EDGE_KNOWN[f][0]
            mine = ours == want if isinstance(want, ExcelError) else math.isclose(ours, want, rel_tol=1e-12)
            if not mine or agree:
                wrong.append((f, ours, theirs, "known difference"))
        elif not agree:
            wrong.append((f, ours, theirs))
    assert wrong == []


def test_calc_method_false_is_a_coupon_less_per_whole_period_before_first_interest_but_the_last():
    """ACCRINT with calc_method FALSE is TRUE's value less one coupon for each
    whole quasi-coupon period from issue to first_interest but the last, as
    the common application answers, while settlement lies on or before
    first_interest (past it TRUE counts from the last coupon date, FALSE
    from the one before first_interest); an omitted calc_method is TRUE."""
    rng = random.Random(9801)
    rows = []
    for issue, first, settle, rate, freq, basis in odd_first_accruals(rng, 120):
        if settle > first:
            continue
        d = EPOCH + datetime.timedelta(days=first)
        step = 12 // freq
        whole = 0
        while True:  # the quasi-coupon dates back from first_interest
            t = d.year * 12 + d.month - 1 - step * (whole + 1)
            if serial(datetime.date(t // 12, t % 12 + 1, d.day)) < issue:
                break
            whole += 1
        tail = f"{rate},1000,{freq},{basis}"
        rows.append((max(whole - 1, 0) * 1000 * rate / freq, f"=ACCRINT({issue},{first},{settle},{tail},FALSE)",
                     f"=ACCRINT({issue},{first},{settle},{tail},TRUE)", f"=ACCRINT({issue},{first},{settle},{tail})"))
    got = evaluate([([], f) for row in rows for f in row[1:]])
    wrong = []
    for i, (less, *formulas) in enumerate(rows):
        false, true, omitted = got[3 * i:3 * i + 3]
        if not (omitted == true and math.isclose(false, true - less, rel_tol=1e-12, abs_tol=1e-12)):
            wrong.append((formulas[0], false, true - less))
    assert wrong == []


def test_cumulative_sums_and_real_periods_agree_with_mpmath():
    """CUMIPMT and CUMPRINC at rates up to 90% a period over up to 200
    periods, exact to 1e-12 of the sum (a principal can be 1e-30 of the
    payment there), and IPMT/PPMT at real periods, against the same sums in
    120 digits."""
    mpmath.mp.dps = 120
    rng = random.Random(9802)
    rows, expected = [], []
    for _ in range(80):
        rate, n = round(rng.uniform(0.001, 0.9), 4), rng.randint(1, 200)
        pv, when = round(rng.uniform(100, 1e5), 2), rng.randint(0, 1)
        start = rng.randint(1, n)
        end = rng.randint(start, n)
        r = mpmath.mpf(rate)
        f = (1 + r) ** n
        pmt = -r * pv * f / ((f - 1) * (1 + r * when))

        def interest(k):
            if when and k == 1:
                return mpmath.mpf(0)
            g = (1 + r) ** (k - 1)
            owed = -((pv * g + pmt * (1 + r * when) * (g - 1) / r) * r)
            return owed / (1 + r) if when else owed

        paid = [interest(k) for k in range(start, end + 1)]
        rows.append(([], f"=CUMIPMT({rate},{n},{pv},{start},{end},{when})"))
        expected.append(sum(paid))
        rows.append(([], f"=CUMPRINC({rate},{n},{pv},{start},{end},{when})"))
        expected.append(sum(pmt - i for i in paid))
        per = round(rng.uniform(1, n), 3)
        rows.append(([], f"=IPMT({rate},{per},{n},{pv},0,{when})"))
        expected.append(interest(mpmath.mpf(per)))
    got = evaluate(rows)
    wrong = [(f, g, float(e)) for (_, f), g, e in zip(rows, got, expected)
             if not (isinstance(g, float) and math.isclose(g, float(e), rel_tol=1e-12, abs_tol=1e-300))]
    assert wrong == []


def test_rates_are_found_where_newton_from_the_guess_misses():
    """IRR of an outlay repaid in small flows (one sign change: one root
    above -100%) and RATE of such a loan, against scipy's bracketing root."""
    rng = random.Random(9803)
    rows, expected = [], []
    for _ in range(40):
        outlay = rng.randint(10, 60)
        back = [rng.randint(1, 3) for _ in range(rng.randint(3, 10))]
        flows_text = ",".join(str(v) for v in [-outlay] + back)

        def npv(rt, back=back, outlay=outlay):
            return -outlay + sum(v / (1 + rt) ** (i + 1) for i, v in enumerate(back))

        rows.append(([], "=IRR({{" + flows_text + "}})"))
        expected.append(brentq(npv, -0.999999, 1e3, xtol=1e-15, rtol=1e-15))
        n, pmt, pv = rng.randint(3, 10), rng.randint(1, 5), -rng.randint(30, 60)

        def owed(rt, n=n, pmt=pmt, pv=pv):  # RATE's balance over (1 + rate)^nper
            return pv + pmt * sum((1 + rt) ** -i for i in range(1, n + 1))

        rows.append(([], f"=RATE({n},{pmt},{pv})"))
        expected.append(brentq(owed, -0.99, 1e3, xtol=1e-15, rtol=1e-15))
    got = evaluate(rows)
    wrong = [(f, g, e) for (_, f), g, e in zip(rows, got, expected)
             if not (isinstance(g, float) and math.isclose(g, e, rel_tol=1e-9, abs_tol=1e-12))]
    assert wrong == []
