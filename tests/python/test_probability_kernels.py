"""The probability kernels against mpmath on random arguments.

The kernels are C++ only; the GoogleTest binary built beside the module
evaluates the listed calls (ProbabilityKernels.EvaluateListedCalls) and this
test compares each result with mpmath. Arguments stay where the kernels'
fixed iteration counts converge (shape parameters up to 1,000)."""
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
        a, b = log_uniform(rng, 0.5, 1000), log_uniform(rng, 0.5, 1000)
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


@pytest.mark.parametrize("cases, tolerance", [
    (lgamma_cases, 1e-9),
    (reg_inc_gamma_cases, 2e-9),
    (reg_inc_beta_cases, 2e-9),
    (erf_cases, 1.5e-7),
])
def test_kernels_against_mpmath(tmp_path, cases, tolerance):
    listed = list(cases(random.Random(cases.__name__)))
    calls, results = tmp_path / "calls.txt", tmp_path / "results.txt"
    calls.write_text("".join(" ".join([call[0], *(repr(float(a)) for a in call[1:])]) + "\n"
                             for call, _ in listed))
    run = subprocess.run(
        [str(TESTS_BINARY), "--gtest_filter=ProbabilityKernels.EvaluateListedCalls"],
        env={**os.environ, "VERDAMO_KERNEL_CASES": str(calls), "VERDAMO_KERNEL_RESULTS": str(results)},
        capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    got = [float(line) for line in results.read_text().split()]
    assert len(got) == len(listed)
    off = [(call, value, float(expected)) for (call, expected), value in zip(listed, got)
           if not abs(value - float(expected)) <= tolerance]
    assert off == []
