"""The distributions against scipy.stats and mpmath on random valid inputs,
the discrete ones against exact fractions at small counts, the quantiles by
round trip through their cumulative functions, and the legacy names against
LibreOffice.

Shape parameters and degrees of freedom stay between 0.5 and 1,000, where the
kernels' fixed iteration counts converge. Cumulative values are compared
absolutely (2e-9: the log-gamma kernel errs up to 7e-10, and right tails
formed as 1 - (1 - h) are only absolutely accurate), densities relatively."""
import math
import random
import re
from fractions import Fraction

import mpmath
import openpyxl
import pytest
from scipy import stats

import office
from formula_call import call
from verdamo import ExcelError, Vm

CUMULATIVE = 2e-9
DENSITY = 5e-9


def log_uniform(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def degrees(x):
    """Degrees of freedom as the functions read them: truncated, at least 1 here."""
    return float(max(1, math.floor(x)))


def near_density(got, want):
    return got == pytest.approx(want, rel=DENSITY, abs=1e-300)


def test_continuous_distributions_agree_with_scipy():
    rng = random.Random(320)
    vm = Vm()
    for _ in range(150):
        a, b = log_uniform(rng, 0.5, 1000), log_uniform(rng, 0.5, 1000)
        scale = log_uniform(rng, 0.01, 100)
        g = stats.gamma(a, scale=scale)
        x = g.ppf(rng.uniform(0.001, 0.999))
        assert call(vm, "GAMMA.DIST", x, a, scale, "TRUE") == pytest.approx(g.cdf(x), abs=CUMULATIVE)
        assert near_density(call(vm, "GAMMA.DIST", x, a, scale, "FALSE"), g.pdf(x))
        be = stats.beta(a, b)
        z = be.ppf(rng.uniform(0.001, 0.999))
        assert call(vm, "BETA.DIST", z, a, b, "TRUE") == pytest.approx(be.cdf(z), abs=CUMULATIVE)
        assert near_density(call(vm, "BETA.DIST", z, a, b, "FALSE"), be.pdf(z))
        # Degrees of freedom are whole: the functions truncate them.
        da, db = degrees(a), degrees(b)
        c = stats.chi2(da)
        x = c.ppf(rng.uniform(0.001, 0.999))
        assert call(vm, "CHISQ.DIST", x, da, "TRUE") == pytest.approx(c.cdf(x), abs=CUMULATIVE)
        assert call(vm, "CHISQ.DIST.RT", x, da) == pytest.approx(c.sf(x), abs=CUMULATIVE)
        assert near_density(call(vm, "CHISQ.DIST", x, da, "FALSE"), c.pdf(x))
        f = stats.f(da, db)
        x = f.ppf(rng.uniform(0.001, 0.999))
        assert call(vm, "F.DIST", x, da, db, "TRUE") == pytest.approx(f.cdf(x), abs=CUMULATIVE)
        assert call(vm, "F.DIST.RT", x, da, db) == pytest.approx(f.sf(x), abs=CUMULATIVE)
        assert near_density(call(vm, "F.DIST", x, da, db, "FALSE"), f.pdf(x))
        df = da
        t = stats.t(df)
        x = t.ppf(rng.uniform(0.001, 0.999))
        assert call(vm, "T.DIST", x, df, "TRUE") == pytest.approx(t.cdf(x), abs=CUMULATIVE)
        # (A negative x is #NUM! there, as the common application documents.)
        assert call(vm, "T.DIST.2T", abs(x), df) == pytest.approx(2 * t.sf(abs(x)), abs=CUMULATIVE)
        assert near_density(call(vm, "T.DIST", x, df, "FALSE"), t.pdf(x))
        w = stats.weibull_min(a / 100, scale=scale)
        x = w.ppf(rng.uniform(0.001, 0.999))
        assert call(vm, "WEIBULL.DIST", x, a / 100, scale, "TRUE") == pytest.approx(w.cdf(x), abs=CUMULATIVE)
        assert near_density(call(vm, "WEIBULL.DIST", x, a / 100, scale, "FALSE"), w.pdf(x))


def test_gamma_function_agrees_with_mpmath():
    rng = random.Random(321)
    vm = Vm()
    for _ in range(200):
        x = rng.uniform(-20, 60)
        if abs(x - round(x)) < 1e-3 and x < 0.5:
            continue
        want = mpmath.gamma(x)
        # The log-gamma kernel errs up to about 1e-9 absolutely.
        assert call(vm, "GAMMA", x) == pytest.approx(float(want), rel=5e-9), x
        if x > 0:
            assert call(vm, "GAMMALN", x) == pytest.approx(float(mpmath.loggamma(x)), abs=2e-9), x


def test_quantiles_round_trip_through_their_cumulative_functions():
    rng = random.Random(322)
    vm = Vm()
    for _ in range(100):
        p = rng.uniform(0.001, 0.999)
        a, b = log_uniform(rng, 0.5, 1000), log_uniform(rng, 0.5, 1000)
        scale = log_uniform(rng, 0.01, 100)
        x = call(vm, "GAMMA.INV", p, a, scale)
        assert call(vm, "GAMMA.DIST", x, a, scale, "TRUE") == pytest.approx(p, abs=1e-9)
        x = call(vm, "BETA.INV", p, a, b)
        assert call(vm, "BETA.DIST", x, a, b, "TRUE") == pytest.approx(p, abs=1e-9)
        a, b = degrees(a), degrees(b)  # whole from here on: the functions truncate them
        x = call(vm, "CHISQ.INV", p, a)
        assert call(vm, "CHISQ.DIST", x, a, "TRUE") == pytest.approx(p, abs=1e-9)
        x = call(vm, "CHISQ.INV.RT", p, a)
        assert call(vm, "CHISQ.DIST.RT", x, a) == pytest.approx(p, abs=1e-9)
        x = call(vm, "F.INV", p, a, b)
        assert call(vm, "F.DIST", x, a, b, "TRUE") == pytest.approx(p, abs=1e-9)
        x = call(vm, "F.INV.RT", p, a, b)
        assert call(vm, "F.DIST.RT", x, a, b) == pytest.approx(p, abs=1e-9)
        df = max(1.0, a)
        x = call(vm, "T.INV", p, df)
        assert call(vm, "T.DIST", x, df, "TRUE") == pytest.approx(p, abs=1e-9)
        x = call(vm, "T.INV.2T", p, df)
        assert call(vm, "T.DIST.2T", x, df) == pytest.approx(p, abs=1e-9)


def binomial(n, k, p):
    return math.comb(n, k) * p ** k * (1 - p) ** (n - k)


def test_discrete_distributions_agree_with_exact_fractions():
    # p is a double; the exact value is taken at that double.
    rng = random.Random(323)
    vm = Vm()
    for _ in range(80):
        n = rng.randint(0, 150)
        k = rng.randint(0, n)
        pf = rng.random()
        p = Fraction(pf)
        pmf = binomial(n, k, p)
        if pmf == 0:
            continue
        assert call(vm, "BINOM.DIST", k, n, pf, "FALSE") == pytest.approx(float(pmf), rel=1e-12), (k, n, pf)
        cdf = sum(binomial(n, i, p) for i in range(k + 1))
        assert call(vm, "BINOM.DIST", k, n, pf, "TRUE") == pytest.approx(float(cdf), rel=1e-12), (k, n, pf)
        lo = rng.randint(0, k)
        part = sum(binomial(n, i, p) for i in range(lo, k + 1))
        assert call(vm, "BINOM.DIST.RANGE", n, pf, lo, k) == pytest.approx(float(part), rel=1e-12)
        s = rng.randint(1, 150)
        f = rng.randint(0, 200)
        neg = math.comb(f + s - 1, f) * p ** s * (1 - p) ** f
        if neg != 0:
            assert call(vm, "NEGBINOM.DIST", f, s, pf, "FALSE") == pytest.approx(float(neg), rel=1e-12)
        big_n = rng.randint(1, 600)
        big_k, sample = rng.randint(0, big_n), rng.randint(0, big_n)
        lo = max(0, sample + big_k - big_n)
        x = rng.randint(lo, min(sample, big_k))

        def hyp(i):
            return Fraction(math.comb(big_k, i) * math.comb(big_n - big_k, sample - i), math.comb(big_n, sample))

        assert call(vm, "HYPGEOM.DIST", x, sample, big_k, big_n, "FALSE") == pytest.approx(float(hyp(x)), rel=1e-12)
        assert call(vm, "HYPGEOM.DIST", x, sample, big_k, big_n, "TRUE") == pytest.approx(
            float(sum(hyp(i) for i in range(lo, x + 1))), rel=1e-12)
        mean = Fraction(rng.randint(1, 4000), rng.randint(1, 8))
        x = rng.randint(0, 600)
        want = mpmath.exp(-mpmath.mpf(mean.numerator) / mean.denominator) * mpmath.mpf(
            mean.numerator) ** x / mpmath.mpf(mean.denominator) ** x / mpmath.factorial(x)
        got = call(vm, "POISSON.DIST", x, float(mean), "FALSE")
        assert got == pytest.approx(float(want), rel=1e-12), (x, mean)


def test_discrete_distributions_agree_with_scipy_at_large_counts():
    mpmath.mp.dps = 40
    rng = random.Random(324)
    vm = Vm()
    for _ in range(60):
        n = rng.randint(10 ** 3, 10 ** 6)
        p = rng.uniform(0.01, 0.99)
        k = int(stats.binom.ppf(rng.uniform(0.01, 0.99), n, p))
        assert call(vm, "BINOM.DIST", k, n, p, "TRUE") == pytest.approx(stats.binom.cdf(k, n, p), abs=1e-12)
        # scipy's mass functions lose digits here; mpmath's do not.
        want = mpmath.exp(mpmath.loggamma(n + 1) - mpmath.loggamma(k + 1) - mpmath.loggamma(n - k + 1) +
                          k * mpmath.log(p) + (n - k) * mpmath.log1p(-mpmath.mpf(p)))
        assert call(vm, "BINOM.DIST", k, n, p, "FALSE") == pytest.approx(float(want), rel=1e-12)
        mean = rng.uniform(1e3, 1e6)
        x = int(stats.poisson.ppf(rng.uniform(0.01, 0.99), mean))
        assert call(vm, "POISSON.DIST", x, mean, "TRUE") == pytest.approx(stats.poisson.cdf(x, mean), abs=1e-12)
        want = mpmath.exp(-mpmath.mpf(mean) + x * mpmath.log(mean) - mpmath.loggamma(x + 1))
        assert call(vm, "POISSON.DIST", x, mean, "FALSE") == pytest.approx(float(want), rel=1e-12)
        alpha = rng.uniform(0.01, 0.99)
        got = call(vm, "BINOM.INV", n, p, alpha)
        assert abs(got - stats.binom.ppf(alpha, n, p)) <= 1, (n, p, alpha)


def test_legacy_names_and_critbinom_agree_with_libreoffice(tmp_path):
    formulas = [
        "=CHIDIST(18.307,10)", "=CHIDIST(3.5,3)", "=FDIST(15.2068649,6,4)", "=FDIST(1.2,3,12)",
        "=BETADIST(2,8,10,1,3)", "=BETADIST(0.3,2,3)", "=NEGBINOMDIST(10,5,0.25)", "=NEGBINOMDIST(2,3,0.4)",
        "=HYPGEOMDIST(1,4,8,20)", "=HYPGEOMDIST(3,10,12,40)", "=CRITBINOM(6,0.5,0.75)",
        "=CRITBINOM(100,0.3,0.42)", "=CHIINV(0.050001,10)", "=FINV(0.01,6,4)",
        "=TINV(0.546449,60)", "=TDIST(1.96,60,2)", "=TDIST(0.5,3,1)", "=BINOMDIST(3,10,0.5,TRUE)",
        "=POISSON(2,5,TRUE)", "=EXPONDIST(0.2,10,TRUE)", "=GAMMADIST(10,9,2,TRUE)", "=GAMMAINV(0.068094,9,2)",
        "=BETAINV(0.6,8,10,1,3)", "=WEIBULL(105,20,100,TRUE)", "=LOGNORMDIST(2,0,1)", "=NORMSDIST(1)",
    ]
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, f in enumerate(formulas, 1):
        ws.cell(r, 1).value = f
    src = tmp_path / "legacy.xlsx"
    wb.save(src)
    (theirs,) = office.values(src).values()
    vm = Vm()
    for r, f in enumerate(formulas, 1):
        vm.set_cell_formula(r, 1, f)
        ours = vm.get_cell(r, 1)
        assert not isinstance(ours, ExcelError), f
        # The kernels' approximations (the normal family's error function
        # errs up to 1.5e-7) against the office's exact functions. Degrees
        # of freedom are whole: the office truncates them.
        assert ours == pytest.approx(theirs[(r, 1)], abs=2e-7), (f, ours, theirs[(r, 1)])


def bound_formulas(rng):
    """The distributions, CONFIDENCE.T, PROB and the covariances at the
    bounds the common application documents, with fractional counts (which
    it truncates), on generated arguments; then the rows of BOUND_KNOWN.
    (BINOM.DIST.RANGE is checked against scipy: LibreOffice 7.4 does not read
    it from a file.)"""
    formulas = []
    for _ in range(20):
        n = rng.randint(1, 80)
        s = rng.randint(0, n)
        p = round(rng.uniform(0, 1), 3)
        frac = rng.choice(["", ".3", ".9"])
        formulas += [f"=BINOM.INV({n}{frac},{p},{round(rng.uniform(0, 1), 3)})",
                     f"=NEGBINOM.DIST({s}{frac},{rng.randint(1, 20)}{frac},{p},{rng.choice(['TRUE', 'FALSE'])})",
                     f"=POISSON.DIST({s}{frac},{round(rng.uniform(0, 30), 2)},{rng.choice(['TRUE', 'FALSE'])})",
                     f"=BETA.INV({round(rng.uniform(0.01, 1), 3)},{round(rng.uniform(0.5, 9), 2)},"
                     f"{round(rng.uniform(0.5, 9), 2)})",
                     f"=CONFIDENCE.T({round(rng.uniform(0.01, 0.5), 3)},{round(rng.uniform(0.1, 9), 2)},"
                     f"{rng.randint(2, 90)}{frac})",
                     f"=T.DIST.2T({round(rng.uniform(0, 6), 3)},{round(rng.uniform(1, 40), 2)})"]
    formulas += [
        "=T.DIST.2T(0,5.2)", "=CONFIDENCE.T(0.05,1,1)", "=CONFIDENCE.T(0.05,1,1.9)",
        "=PROB({1,2,3},{0.2,0.3,0.5},2)", "=PROB({1,2,3},{0.1,0.2,0.7},1,2)", "=PROB({1,2},{0.2,0.3,0.5},2)", "=COVARIANCE.S({\"a\",1,2},{5,3,5})",
        "=COVARIANCE.P({\"a\",1,2},{5,3,5})", "=COVARIANCE.P({1,2},{3,4})",
    ]
    return formulas + list(BOUND_KNOWN)


DOCUMENTED = "as the common application documents; LibreOffice "
OUT_OF_DOMAIN = "outside the domain: #NUM! " + DOCUMENTED + "writes its illegal-argument error as #VALUE!"
# Where LibreOffice and the common application part and we follow the
# common application: the formula, our value and why.
BOUND_KNOWN = {
    "=T.DIST.2T(-2,5.2)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=CONFIDENCE.T(0.05,1,0.5)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=POISSON.DIST(1,-1,TRUE)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=BETA.INV(1.1,2,3)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=BETA.INV(0.5,2,3,2,1)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=BINOM.INV(-1,0.5,0.5)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=BINOM.INV(10,1.5,0.5)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=NEGBINOM.DIST(-1,2,0.5,FALSE)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=NEGBINOM.DIST(10,0.5,0.25,FALSE)": (ExcelError("#NUM!"), OUT_OF_DOMAIN),
    "=POISSON.DIST(0,0,TRUE)": (1.0, "a mean of 0: no event is certain, as the common application gives it; "
                                     "LibreOffice #VALUE!"),
    "=POISSON.DIST(3,0,FALSE)": (0.0, "a mean of 0 is allowed " + DOCUMENTED + "#VALUE!"),
    "=BETA.INV(0,2,3)": (ExcelError("#NUM!"), "a probability of 0 is #NUM! " + DOCUMENTED + "gives 0"),
    **{f: (ExcelError("#NUM!"), "a probability of 0 or 1 is #NUM!, as the common application answers; "
                                "LibreOffice computes the bound")
       for f in ("=BETA.INV(1,2,3)", "=BINOM.INV(10,0.5,0)", "=BINOM.INV(10,0.5,1)", "=BINOM.INV(10,0.7,0)",
                 "=CRITBINOM(10,0.5,0)")},
    "=POISSON.DIST(-1E-6,5,TRUE)": (ExcelError("#NUM!"), "a negative count is #NUM! before it is truncated, as "
                                                         "the common application answers; LibreOffice #VALUE!"),
    "=PROB({1,2,3},{0.1,0.2,0.7},2,1)": (0, "a lower limit above the upper bounds nothing, as the common "
                                            "application answers; LibreOffice swaps the limits"),
    "=PROB({1,2,3},{0,0.5,0.5},2)": (ExcelError("#NUM!"), "a probability of 0 is #NUM! " + DOCUMENTED + "counts it"),
    "=PROB({1,2,3},{0.2,0.3,0.4},2)": (ExcelError("#NUM!"), "probabilities summing to 0.9 are #NUM! " + DOCUMENTED +
                                       "#VALUE!"),
    "=COVARIANCE.P({\"a\",\"b\"},{1,2})": (ExcelError("#DIV/0!"), "no pair of numbers is #DIV/0! " + DOCUMENTED +
                                              "#VALUE!"),
    "=COVARIANCE.S({1,2,3},{1,2})": (ExcelError("#N/A"), "arrays of different sizes are #N/A " + DOCUMENTED +
                                     "#VALUE!"),
}


def test_documented_bounds_agree_with_libreoffice(tmp_path):
    formulas = bound_formulas(random.Random(9810))
    # The file names the functions newer than the legacy set as the common
    # application writes them.
    newer = re.compile(r"\b(BINOM\.INV|NEGBINOM\.DIST|POISSON\.DIST|BETA\.INV|CONFIDENCE\.T|"
                       r"T\.DIST\.2T|COVARIANCE\.[SP])\(")
    theirs = office.formula_values([newer.sub(r"_xlfn.\1(", f) for f in formulas], tmp_path / "bounds.xlsx")
    vm = Vm()
    vm.set_cell_formula_batch({(i, 1): f for i, f in enumerate(formulas, 1)})
    wrong = []
    for i, (f, t) in enumerate(zip(formulas, theirs), 1):
        ours = vm.get_cell(i, 1)
        agree = (ours == pytest.approx(t, rel=1e-9, abs=2e-9) if isinstance(ours, (int, float))
                 and not isinstance(ours, bool) and isinstance(t, (int, float)) else str(ours) == str(t))
        if f in BOUND_KNOWN:
            if str(ours) != str(BOUND_KNOWN[f][0]) or agree:
                wrong.append((f, ours, t, "known difference"))
        elif not agree:
            wrong.append((f, ours, t))
    assert wrong == []


def test_welch_t_test_keeps_its_fractional_degrees_of_freedom():
    """T.TEST type 3 against scipy's Welch test: samples of unequal size and
    spread, so the degrees of freedom are far from whole."""
    rng = random.Random(9811)
    vm = Vm()
    for row in range(1, 41):
        a = [round(rng.gauss(10, rng.uniform(0.1, 20)), 3) for _ in range(rng.randint(2, 12))]
        b = [round(rng.gauss(11, rng.uniform(0.1, 20)), 3) for _ in range(rng.randint(2, 12))]
        for i, v in enumerate(a):
            vm.set_cell(row, 1 + i, v)
        for i, v in enumerate(b):
            vm.set_cell(row, 14 + i, v)
        ranges = f"A{row}:{chr(64 + len(a))}{row},N{row}:{chr(77 + len(b))}{row}"
        for tails in (1, 2):
            vm.set_cell_formula(row, 30, f"=T.TEST({ranges},{tails},3)")
            want = stats.ttest_ind(a, b, equal_var=False).pvalue * tails / 2
            assert vm.get_cell(row, 30) == pytest.approx(want, rel=1e-9), (row, tails)


def test_binomial_range_truncates_its_counts():
    """BINOM.DIST.RANGE against scipy, its counts given with fractions."""
    rng = random.Random(9812)
    vm = Vm()
    for _ in range(60):
        n = rng.randint(1, 200)
        s = rng.randint(0, n)
        s2 = rng.randint(s, n)
        p = round(rng.uniform(0.01, 0.99), 3)
        frac = rng.choice([0, 0.3, 0.9])
        want = stats.binom.cdf(s2, n, p) - stats.binom.cdf(s - 1, n, p)
        got = call(vm, "BINOM.DIST.RANGE", n + frac, p, s + frac, s2 + frac)
        assert got == pytest.approx(want, abs=1e-12), (n, p, s, s2, frac)
    # Out of its bounds as the common application documents.
    for args in [(60, 0.75, 50, 45), (60, 0.75, 61), (60, 1.2, 1), (-1, 0.5, 0)]:
        assert call(vm, "BINOM.DIST.RANGE", *args) == ExcelError("#NUM!"), args
