"""Counting and number theory against Python's exact integers and fractions,
and the matrix functions against numpy, on random inputs small enough that
the double arithmetic the functions use is exact (or well conditioned)."""
import math
import random
from fractions import Fraction

import numpy
import pytest

from verdamo import ExcelError, Vm
from formula_call import spilled

# Below 2^53 every count here is exact in doubles.
EXACT = 2 ** 53


def evaluate(vm, formula):
    vm.set_cell_formula(1, 100, formula)
    return spilled(vm, 1, 100)


def test_counting_agrees_with_exact_integers():
    rng = random.Random(30)
    vm = Vm()
    for _ in range(300):
        n = rng.randint(0, 50)
        k = rng.randint(0, n)
        assert evaluate(vm, f"=COMBIN({n},{k})") == math.comb(n, k), (n, k)
        if math.perm(n, k) < EXACT:
            assert evaluate(vm, f"=PERMUT({n},{k})") == math.perm(n, k), (n, k)
        if n >= 1 and math.comb(n + k - 1, k) * n < EXACT:
            assert evaluate(vm, f"=COMBINA({n},{k})") == math.comb(n + k - 1, k), (n, k)
        if n <= 20:
            assert evaluate(vm, f"=FACT({n}+0.5)") == math.factorial(n), n


def test_multinomial_and_seriessum_agree_with_fractions():
    rng = random.Random(31)
    vm = Vm()
    for _ in range(200):
        parts = [rng.randint(0, 6) for _ in range(rng.randint(1, 4))]
        if sum(parts) > 18:
            continue
        exact = Fraction(math.factorial(sum(parts)))
        for a in parts:
            exact /= math.factorial(a)
        assert evaluate(vm, f"=MULTINOMIAL({','.join(map(str, parts))})") == exact, parts
    for _ in range(200):
        x, n, m = rng.randint(-3, 3), rng.randint(0, 4), rng.randint(0, 3)
        coefficients = [rng.randint(-9, 9) for _ in range(rng.randint(1, 5))]
        for row, c in enumerate(coefficients, 1):
            vm.set_cell(row, 1, c)
        for row in range(len(coefficients) + 1, 7):
            vm.set_cell(row, 1, None)
        exact = sum(Fraction(c) * Fraction(x) ** (n + i * m) for i, c in enumerate(coefficients))
        # 0^0, in the first term, is no number there.
        if x == 0 and n == 0:
            exact = ExcelError("#NUM!")
        got = evaluate(vm, f"=SERIESSUM({x},{n},{m},A1:A6)")
        assert got == exact, (x, n, m, coefficients)


def test_gcd_and_lcm_agree_with_math():
    rng = random.Random(32)
    vm = Vm()
    for _ in range(300):
        values = [rng.randint(0, 10 ** rng.randint(1, 6)) for _ in range(rng.randint(1, 5))]
        args = ",".join(map(str, values))
        assert evaluate(vm, f"=GCD({args})") == math.gcd(*values), values
        lcm = math.lcm(*values)
        # Past 2^53 a double no longer holds every whole number: #NUM!.
        assert evaluate(vm, f"=LCM({args})") == (lcm if lcm < 2 ** 53 else ExcelError("#NUM!")), values


def test_mod_combina_and_shifts_agree_with_exact_arithmetic():
    rng = random.Random(33)
    vm = Vm()
    for _ in range(300):
        # MOD is the exact remainder of the two binary numbers, with the
        # divisor's sign, however small the divisor.
        n = rng.choice([-1, 1]) * rng.uniform(0, 1000)
        d = rng.choice([-1, 1]) * 10 ** rng.uniform(-12, 3)
        exact = Fraction(n) - Fraction(d) * math.floor(Fraction(n) / Fraction(d))
        assert evaluate(vm, f"=MOD({n!r},{d!r})") == float(exact), (n, d)
        # COMBINA chooses with repetition, more than there are too.
        k, m = rng.randint(1, 30), rng.randint(0, 30)
        if math.comb(k + m - 1, m) * k < EXACT:
            assert evaluate(vm, f"=COMBINA({k},{m})") == math.comb(k + m - 1, m), (k, m)
        # Shifts of up to 53 places either way; a result of 2^48 or more is #NUM!.
        x, s = rng.randint(0, 2 ** rng.randint(0, 48) - 1), rng.randint(-53, 53)
        shifted = x << s if s >= 0 else x >> -s
        want = shifted if shifted < 2 ** 48 else ExcelError("#NUM!")
        assert evaluate(vm, f"=BITLSHIFT({x},{s})") == want, (x, s)
        assert evaluate(vm, f"=BITRSHIFT({x},{-s})") == want, (x, s)


def put_matrix(vm, top, left, m):
    for i, row in enumerate(m):
        for j, v in enumerate(row):
            vm.set_cell(top + i, left + j, float(v))


def a1(top, left, rows, cols):
    col = lambda c: "" if c == 0 else col((c - 1) // 26) + chr(ord("A") + (c - 1) % 26)
    return f"{col(left)}{top}:{col(left + cols - 1)}{top + rows - 1}"


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8, 13])
def test_matrices_agree_with_numpy(n):
    rng = numpy.random.default_rng(n)
    vm = Vm()
    for _ in range(5):
        # Diagonally dominant, so well conditioned.
        a = rng.uniform(-1, 1, (n, n)) + numpy.eye(n) * n
        b = rng.uniform(-10, 10, (n, n + 1))
        put_matrix(vm, 1, 1, a)
        put_matrix(vm, 1, 20, b)
        ra, rb = a1(1, 1, n, n), a1(1, 20, n, n + 1)
        numpy.testing.assert_allclose(evaluate(vm, f"=MDETERM({ra})"), numpy.linalg.det(a), rtol=1e-9)
        inverse = evaluate(vm, f"=MINVERSE({ra})")
        numpy.testing.assert_allclose(numpy.ravel(inverse), numpy.linalg.inv(a).ravel(), rtol=1e-9, atol=1e-12)
        product = evaluate(vm, f"=MMULT({ra},{rb})")
        numpy.testing.assert_allclose(numpy.ravel(product), (a @ b).ravel(), rtol=1e-9, atol=1e-12)
