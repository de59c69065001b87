"""The probability kernels against mpmath on random arguments.

The kernels are C++ only; the GoogleTest binary built beside the module
evaluates the listed calls (ProbabilityKernels.EvaluateListedCalls) and this
test compares each result with mpmath, relatively."""
import functools
import math
import os
import random
import subprocess
from pathlib import Path

import mpmath
import pytest

import verdamo

TESTS_BINARY = Path(verdamo.__file__).resolve().parent / "verdamo_tests"

mpmath.mp.dps = 30


def log_uniform(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def lgamma_cases(rng):
    for _ in range(200):
        x = log_uniform(rng, 0.5, 1000)
        yield ("lgamma", x), mpmath.loggamma(x)
    for _ in range(20):  # reflection, where Γ is positive
        x = rng.uniform(-1.99, -1.01)
        yield ("lgamma", x), mpmath.log(mpmath.gamma(x))


def reg_inc_gamma_cases(rng):
    for _ in range(300):
        a = log_uniform(rng, 0.5, 1000)
        x = a * math.exp(rng.gauss(0, 1))
        yield ("reg_inc_gamma", a, x), mpmath.gammainc(a, 0, x, regularized=True)


def reg_inc_beta_cases(rng):
    for _ in range(300):
        # Past a few hundred the front factor's log-gamma sums cancel to
        # about 2e-12 relative.
        a, b = log_uniform(rng, 0.5, 300), log_uniform(rng, 0.5, 300)
        x = rng.random()
        yield ("reg_inc_beta", x, a, b), mpmath.betainc(a, b, 0, x, regularized=True)


def erf_cases(rng):
    for _ in range(200):
        x = rng.uniform(-6, 6)
        yield ("stat_erf", x), mpmath.erf(x)
    for _ in range(200):
        mean, sd = rng.uniform(-100, 100), log_uniform(rng, 0.01, 100)
        x = mean + sd * rng.uniform(-8, 8)
        yield ("norm_cdf", x, mean, sd), mpmath.ncdf(x, mean, sd)


def evaluate_listed(tmp_path, calls):
    """The results of (kernel name or formula, arguments) calls, from the
    GoogleTest binary."""
    listed, results = tmp_path / "calls.txt", tmp_path / "results.txt"
    listed.write_text("".join(" ".join([name, *(repr(float(a)) for a in args)]) + "\n" for name, args in calls))
    run = subprocess.run(
        [str(TESTS_BINARY), "--gtest_filter=ProbabilityKernels.EvaluateListedCalls"],
        env={**os.environ, "VERDAMO_KERNEL_CASES": str(listed), "VERDAMO_KERNEL_RESULTS": str(results)},
        capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    got = [float(line) for line in results.read_text().split()]
    assert len(got) == len(calls)
    return got


@pytest.mark.parametrize("cases, tolerance", [
    (lgamma_cases, 1e-12),
    (reg_inc_gamma_cases, 1e-12),
    (reg_inc_beta_cases, 1e-12),
    (erf_cases, 1e-14),
])
def test_kernels_against_mpmath(tmp_path, cases, tolerance):
    listed = list(cases(random.Random(cases.__name__)))
    got = evaluate_listed(tmp_path, [(call[0], call[1:]) for call, _ in listed])
    # Relative, with an absolute floor for values that vanish.
    off = [(call, value, float(expected)) for (call, expected), value in zip(listed, got)
           if not abs(value - float(expected)) <= tolerance * max(abs(float(expected)), 1e-300)]
    assert off == []


# ---------------------------------------------------------------------------
# The normal family as worksheet functions, each over a grid of 10,000
# arguments spanning its range (tails as far as doubles reach), against mpmath
# on the exact double arguments.

GRID = 10_000
RELATIVE = 1e-14


def spread(lo, hi, n=GRID):
    return [lo + (hi - lo) * i / (n - 1) for i in range(n)]


def probabilities(n=GRID, depth=299.5):
    """Both tails on a log scale, the lower down to 10^-depth (upper as far as
    1 − p is a double apart from 1), and the middle."""
    third = n // 3
    lower = [10.0 ** -(0.31 + depth * i / (third - 1)) for i in range(third)]
    upper = [1 - 10.0 ** -(0.31 + 15.5 * i / (third - 1)) for i in range(third)]
    middle = [0.25 + 0.5 * (i + 0.5) / (n - 2 * third) for i in range(n - 2 * third)]
    return lower + upper + middle


@functools.lru_cache(maxsize=None)
def quantile(p):
    """The standard normal quantile of p by Newton steps on log Φ in mpmath
    (well-behaved in both tails), from the lower tail by symmetry."""
    p = mpmath.mpf(p)
    if p > 0.5:
        return -quantile(1 - p)
    x = -mpmath.sqrt(-2 * mpmath.log(p)) if p < 0.3 else mpmath.mpf(0)
    for _ in range(100):
        cdf = mpmath.ncdf(x)
        step = (mpmath.log(cdf) - mpmath.log(p)) * cdf / mpmath.npdf(x)
        x -= step
        if abs(step) < mpmath.mpf(10) ** -25 * (1 + abs(x)):
            return x
    raise AssertionError(f"no quantile for {p}")


def norm_args(rng, z_lo, z_hi):
    """(x, mean, sd) triples whose standardised value spreads over [z_lo, z_hi]."""
    out = []
    for z in spread(z_lo, z_hi):
        mean, sd = rng.uniform(-100, 100), math.exp(rng.uniform(math.log(0.01), math.log(100)))
        out.append((mean + sd * z, mean, sd))
    return out


def grid_cases():
    """(formulas, argument tuples, exact function, scale of the allowed error)
    per function family; the formulas of one row share its grid."""
    rng = random.Random(161)
    mp = mpmath
    ncdf = lambda x, m=0, s=1: mp.ncdf(mp.mpf(x), mp.mpf(m), mp.mpf(s))
    zs = [(z,) for z in spread(-37.5, 8.2)]
    yield ["=ERF(A1)", "=ERF.PRECISE(A1)"], [(x,) for x in spread(-6, 6)], lambda x: mp.erf(x), None
    yield ["=ERFC(A1)", "=ERFC.PRECISE(A1)"], [(x,) for x in spread(-6, 26.5)], lambda x: mp.erfc(x), None
    pairs = [(rng.uniform(-6, 6), rng.uniform(-6, 6)) for _ in range(GRID)]
    # A difference of two values cannot be better than their own rounding.
    yield ["=ERF(A1,B1)"], pairs, lambda a, b: mp.erf(b) - mp.erf(a), lambda a, b: 4e-16
    yield ["=NORM.S.DIST(A1,TRUE)", "=NORMSDIST(A1)"], zs, lambda z: ncdf(z), None
    yield ["=NORM.S.DIST(A1,FALSE)", "=PHI(A1)"], [(z,) for z in spread(-37.5, 37.5)], lambda z: mp.npdf(z), None
    yield ["=GAUSS(A1)"], [(z,) for z in spread(-10, 10)], lambda z: ncdf(z) - mp.mpf(1) / 2, None
    yield (["=NORM.DIST(A1,B1,C1,TRUE)", "=NORMDIST(A1,B1,C1,TRUE)"], norm_args(rng, -37.5, 8.2),
           lambda x, m, s: ncdf(x, m, s), None)
    yield (["=NORM.DIST(A1,B1,C1,FALSE)"], norm_args(rng, -37.5, 37.5),
           lambda x, m, s: mp.npdf(mp.mpf(x), mp.mpf(m), mp.mpf(s)), None)
    ps = [(p,) for p in probabilities()]
    qs = quantile
    yield ["=NORM.S.INV(A1)", "=NORMSINV(A1)"], ps, lambda p: qs(p), None
    mids = [(p, rng.uniform(-100, 100), math.exp(rng.uniform(-4, 4))) for (p,) in ps]
    # mean + sd·q cancels where the two are opposite: the error is relative to
    # the larger of them.
    yield (["=NORM.INV(A1,B1,C1)", "=NORMINV(A1,B1,C1)"], mids, lambda p, m, s: m + s * qs(p),
           lambda p, m, s: RELATIVE * (abs(m) + abs(s * float(qs(p)))))
    logs = [(math.exp(m + s * z), m, s) for z, m, s in
            ((z, rng.uniform(-5, 5), math.exp(rng.uniform(-2, 1))) for z in spread(-10, 10))]
    yield (["=LOGNORM.DIST(A1,B1,C1,TRUE)", "=LOGNORMDIST(A1,B1,C1)"], logs,
           lambda x, m, s: ncdf(mp.log(mp.mpf(x)), m, s), None)
    yield (["=LOGNORM.DIST(A1,B1,C1,FALSE)"], logs,
           lambda x, m, s: mp.npdf(mp.log(mp.mpf(x)), mp.mpf(m), mp.mpf(s)) / x, None)
    # The exponent's rounding scales the error with its size.
    ln_args = [(p, rng.uniform(-5, 5), math.exp(rng.uniform(-2, 1))) for p in probabilities(depth=100)]
    yield (["=LOGNORM.INV(A1,B1,C1)", "=LOGINV(A1,B1,C1)"], ln_args, lambda p, m, s: mp.exp(m + s * qs(p)),
           lambda p, m, s: RELATIVE * (1 + abs(m) + abs(s * float(qs(p)))) * float(mp.exp(m + s * qs(p))))
    conf = [(min(p, 1 - p), math.exp(rng.uniform(-3, 3)), float(rng.randint(1, 1000))) for p in probabilities()]
    yield (["=CONFIDENCE.NORM(A1,B1,C1)", "=CONFIDENCE(A1,B1,C1)"], conf,
           lambda a, s, n: -quantile(a / 2) * s / mp.sqrt(n), None)
    tests = [(rng.uniform(-100, 100), 0, 0) for _ in range(GRID)]
    tests = [(a, a - s * z, s) for (a, _, _), z, s in
             zip(tests, spread(-8, 8), (math.exp(rng.uniform(-3, 3)) for _ in range(GRID)))]
    # Z.TEST over the one number in A1: the statistic (A1 − x)/sigma rounds.
    yield (["=Z.TEST(A1,B1,C1)", "=ZTEST(A1,B1,C1)"], tests,
           lambda a, x, s: 1 - ncdf((mp.mpf(a) - mp.mpf(x)) / mp.mpf(s)), None)


def test_normal_family_over_grids_against_mpmath(tmp_path):
    mpmath.mp.dps = 30
    calls, expected = [], []
    for formulas, args, exact, scale in grid_cases():
        assert len(args) >= GRID * 0.99
        refs = [exact(*a) for a in args]
        for f in formulas:
            for a, want in zip(args, refs):
                calls.append((f, a))
                allowed = scale(*a) if scale else RELATIVE * abs(float(want))
                expected.append((f, a, float(want), max(allowed, 1e-300)))
    got = evaluate_listed(tmp_path, calls)
    off = {}
    for (f, a, want, allowed), value in zip(expected, got):
        if not abs(value - want) <= allowed:
            off.setdefault(f, []).append((a, value, want))
    # Per function: how many points are off, and the first of them.
    assert {f: (len(v), v[0]) for f, v in off.items()} == {}


# ---------------------------------------------------------------------------
# The inverses of the other distributions against scipy, over probabilities in
# the middle and out to 1e-12 in both tails, shape parameters from 0.5 to 100.
# Where scipy's own answer is off (far tails of some quantiles), mpmath's
# cumulative function at our quantile must give back the probability.

def mp_beta(a, b, x, y):
    """I_x(a, b), from the smaller of x and y = 1 − x given apart."""
    a, b = mpmath.mpf(a), mpmath.mpf(b)
    if x <= 0.5:
        return mpmath.betainc(a, b, 0, x, regularized=True)
    return 1 - mpmath.betainc(b, a, 0, y, regularized=True)


def inverse_cases(rng):
    """(formula, arguments, scipy's quantile, the mpmath function of the
    quantile that must give back the probability)."""
    from scipy import stats
    mp = mpmath

    def family(p, a, b):
        # Degrees of freedom are whole (the functions truncate them); the
        # gamma and beta shapes keep their fractions.
        da, db = float(max(1, math.floor(a))), float(max(1, math.floor(b)))
        df = da
        chi = lambda x: mp.gammainc(da / 2, 0, x / 2, regularized=True)
        f_lower = lambda f: mp_beta(da / 2, db / 2, da * f / (db + da * f), db / (db + da * f))
        t_tail = lambda t: mp_beta(df / 2, 0.5, df / (df + t * t), t * t / (df + t * t)) / 2
        t_lower = lambda t: 1 - t_tail(t) if t >= 0 else t_tail(t)
        return [
            ("=CHISQ.INV(A1,B1)", (p, da), stats.chi2.ppf(p, da), chi),
            ("=CHISQ.INV.RT(A1,B1)", (p, da), stats.chi2.isf(p, da), lambda x: 1 - chi(x)),
            ("=F.INV(A1,B1,C1)", (p, da, db), stats.f.ppf(p, da, db), f_lower),
            ("=F.INV.RT(A1,B1,C1)", (p, da, db), stats.f.isf(p, da, db), lambda f: 1 - f_lower(f)),
            ("=GAMMA.INV(A1,B1,C1)", (p, a, b), stats.gamma.ppf(p, a, scale=b),
             lambda x: mp.gammainc(a, 0, x / b, regularized=True)),
            ("=BETA.INV(A1,B1,C1)", (p, a, b), stats.beta.ppf(p, a, b), lambda x: mp_beta(a, b, x, 1 - x)),
            ("=T.INV(A1,B1)", (p, df), stats.t.ppf(p, df), t_lower),
            ("=T.INV.2T(A1,B1)", (p, df), stats.t.isf(p / 2, df), lambda t: 2 * t_tail(t)),
        ]

    for _ in range(1500):
        p = rng.choice([rng.random(), 10 ** -rng.uniform(1, 12), 1 - 10 ** -rng.uniform(1, 12)])
        yield from family(p, log_uniform(rng, 0.5, 100), log_uniform(rng, 0.5, 100))


def test_inverses_agree_with_scipy(tmp_path):
    mpmath.mp.dps = 40
    listed = list(inverse_cases(random.Random(163)))
    got = evaluate_listed(tmp_path, [(f, args) for f, args, *_ in listed])
    off = []
    for (f, args, scipy_q, cdf), q in zip(listed, got):
        if abs(q - scipy_q) <= 1e-12 * abs(scipy_q):
            continue
        # Relative to the smaller tail of the probability.
        p = mpmath.mpf(args[0])
        if not abs(cdf(mpmath.mpf(q)) - p) <= mpmath.mpf(1e-12) * min(p, 1 - p):
            off.append((f, args, q, float(scipy_q)))
    assert off == []
