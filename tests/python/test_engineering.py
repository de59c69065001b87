"""Engineering functions against independent oracles: Python's own radix
conversions, cmath, mpmath's Bessel functions and LibreOffice."""
import cmath
import math
import random

import mpmath
import openpyxl
import pytest

import office
from verdamo import ExcelError, Vm

FRAMES = {2: ("BIN", "b", 10), 8: ("OCT", "o", 30), 16: ("HEX", "X", 40)}


def evaluate_all(formulas, cells=()):
    """Values of formulas evaluated on one sheet; (row, col, value) cells first."""
    vm = Vm()
    for r, c, v in cells:
        vm.set_cell(r, c, v)
    out = []
    for i, f in enumerate(formulas, 1):
        vm.set_cell_formula(i, 20, f)
        out.append(vm.get_cell(i, 20))
    return out


@pytest.mark.parametrize("formula, expected", [
    ("=DEC2HEX(255,4)", "00FF"),
    ("=HEX2DEC(\"8000000000\")", -549755813888),
    ("=DECIMAL(\"FFFFFFFFFFFFFFFF\",16)", float(2**64)),
    ("=BASE(1,2,40000)", ExcelError("#VALUE!")),
    ("=ROMAN(4000)", ExcelError("#VALUE!")),
    ("=BITXOR(13,25)", 20),
    ("=IMSUM(\"1+2j\",\"3+4j\")", "4+6j"),
    ("=IMREAL(\"-3.5+2i\")", -3.5),
    ("=IMDIV(1,0)", ExcelError("#DIV/0!")),
    ("=CONVERT(1,\"byte\",\"bit\")", 8),
    ("=CONVERT(1,\"meter\",\"m\")", ExcelError("#N/A")),
    ("=BESSELJ(0,0)", 1),
    ("=BESSELK(1001,0)", 0),
])
def test_results_cross_as_python_values(formula, expected):
    (got,) = evaluate_all([formula])
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("formula, error", [
    ("=IMCOT(0)", "#NUM!"),
    ("=IMLOG2(0)", "#NUM!"),
    ("=IMREAL(\"inf\")", "#NUM!"),
    ("=IMABS(1/0)", "#DIV/0!"),
    ("=COMPLEX(1,2,\"k\")", "#VALUE!"),
    ("=BESSELI(1000,100)", "#NUM!"),
    ("=CONVERT(1,\"m\")", "#VALUE!"),
])
def test_error_conditions_are_error_values(formula, error):
    assert evaluate_all([formula]) == [ExcelError(error)]


def test_radix_conversions_match_python_in_every_frame():
    rng = random.Random(36)
    formulas, expected = [], []
    for radix, (tag, fmt, bits) in FRAMES.items():
        lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
        values = [lo, hi, -1, 0, 1] + [rng.randint(lo, hi) for _ in range(60)]
        for v in values:
            text = format(v % (1 << bits), fmt)  # two's complement for negatives
            formulas.append(f"=DEC2{tag}({v})")
            expected.append(text)
            formulas.append(f'={tag}2DEC("{text.lower()}")')
            expected.append(v)
            if v >= 0 and len(text) < 10:
                places = rng.randint(len(text), 10)
                formulas.append(f"=DEC2{tag}({v},{places})")
                expected.append(text.zfill(places))
            # Into every other radix whose frame holds the value.
            for target, (ttag, tfmt, tbits) in FRAMES.items():
                if target == radix:
                    continue
                formulas.append(f'={tag}2{ttag}("{text}")')
                if -(1 << (tbits - 1)) <= v < (1 << (tbits - 1)):
                    expected.append(format(v % (1 << tbits), tfmt))
                else:
                    expected.append(ExcelError("#NUM!"))
    assert evaluate_all(formulas) == expected


def test_base_and_decimal_match_python():
    rng = random.Random(9120)
    formulas, expected = [], []
    for _ in range(200):
        radix = rng.randint(2, 36)
        v = rng.choice([rng.randint(0, 1000), rng.randint(0, 2**53)])
        digits = ""
        n = v
        while True:
            digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % radix] + digits
            n //= radix
            if not n:
                break
        assert int(digits, radix) == v
        width = rng.randint(0, 70)
        formulas.append(f"=BASE({v},{radix},{width})")
        expected.append(digits.zfill(width))
        formulas.append(f'=DECIMAL("{digits.lower()}",{radix})')
        expected.append(v)
    assert evaluate_all(formulas) == expected


# (worksheet name, oracle); the oracles follow the principal branches.
UNARY = [
    ("IMEXP", cmath.exp), ("IMLN", cmath.log), ("IMLOG10", cmath.log10),
    ("IMLOG2", lambda z: cmath.log(z) / math.log(2)), ("IMSQRT", cmath.sqrt),
    ("IMSIN", cmath.sin), ("IMCOS", cmath.cos), ("IMTAN", cmath.tan),
    ("IMCOT", lambda z: 1 / cmath.tan(z)), ("IMSEC", lambda z: 1 / cmath.cos(z)),
    ("IMCSC", lambda z: 1 / cmath.sin(z)), ("IMSINH", cmath.sinh), ("IMCOSH", cmath.cosh),
    ("IMTANH", cmath.tanh), ("IMCOTH", lambda z: 1 / cmath.tanh(z)),
    ("IMSECH", lambda z: 1 / cmath.cosh(z)), ("IMCSCH", lambda z: 1 / cmath.sinh(z)),
    ("IMASIN", cmath.asin), ("IMACOS", cmath.acos), ("IMATAN", cmath.atan),
    ("IMACOT", lambda z: math.pi / 2 - cmath.atan(z)), ("IMASINH", cmath.asinh),
    ("IMACOSH", cmath.acosh), ("IMATANH", cmath.atanh),
    ("IMCONJUGATE", lambda z: z.conjugate()),
]


def parse_complex_text(text):
    body = text[:-1] if text.endswith(("i", "j")) else None
    if body is None:
        return complex(float(text), 0)
    if body in ("", "+", "-"):
        body += "1"
    k = max(body.rfind("+"), body.rfind("-"))
    if k > 0:
        return complex(float(body[:k]), float(body[k:]))
    return complex(0, float(body))


def test_complex_functions_match_cmath():
    rng = random.Random(9122)

    def part():
        # Away from the branch cuts and poles, which lie on the axes.
        return rng.choice([-1, 1]) * rng.uniform(0.1, 3)

    points = [complex(part(), part()) for _ in range(40)]
    cells = [(i, 1, z.real) for i, z in enumerate(points, 1)] + [(i, 2, z.imag) for i, z in enumerate(points, 1)]
    formulas, oracle = [], []
    for i, z in enumerate(points, 1):
        arg = f"COMPLEX(A{i},B{i})"
        for name, fn in UNARY:
            formulas.append(f"={name}({arg})")
            oracle.append((z, fn(z)))
        w = points[-i]
        warg = f"COMPLEX(A{len(points) + 1 - i},B{len(points) + 1 - i})"
        for name, value in [("IMSUM", z + w), ("IMSUB", z - w), ("IMPRODUCT", z * w), ("IMDIV", z / w)]:
            formulas.append(f"={name}({arg},{warg})")
            oracle.append((z, value))
        # The power is a real number.
        formulas.append(f"=IMPOWER({arg},B{len(points) + 1 - i})")
        oracle.append((z, z ** w.imag))
        formulas += [f"=IMABS({arg})", f"=IMARGUMENT({arg})", f"=IMREAL({arg})", f"=IMAGINARY({arg})"]
        oracle += [(z, abs(z)), (z, cmath.phase(z)), (z, z.real), (z, z.imag)]
    got = evaluate_all(formulas, cells)
    for f, g, (z, want) in zip(formulas, got, oracle):
        value = parse_complex_text(g) if isinstance(g, str) else complex(g)
        want = complex(want)
        # Absolute, scaled by the argument and by the result (IMPOWER grows fast).
        tol = 1e-12 * max(1, abs(z), abs(want))
        assert abs(value.real - want.real) <= tol and abs(value.imag - want.imag) <= tol, (f, z, g, want)


BESSEL = {"BESSELJ": mpmath.besselj, "BESSELI": mpmath.besseli,
          "BESSELY": mpmath.bessely, "BESSELK": mpmath.besselk}
BESSEL_X = [-200, -150.5, -99, -50, -20, -7.3, -1.9, -0.5, 0, 0.001, 0.5, 1.9, 7.3, 20, 50, 99, 150.5, 200]
BESSEL_N = [0, 1, 2, 3, 5, 10, 20, 35, 50, 75, 99, 100]


def test_bessel_functions_match_mpmath():
    formulas, oracle = [], []
    for name, fn in BESSEL.items():
        for x in BESSEL_X:
            if name in ("BESSELY", "BESSELK") and x <= 0:
                continue
            for n in BESSEL_N:
                formulas.append(f"={name}({x},{n})")
                oracle.append(fn(n, mpmath.mpf(x)))
    vm = Vm()
    for i, (f, want) in enumerate(zip(formulas, oracle), 1):
        vm.set_cell_formula(i, 1, f)
        got = vm.get_cell(i, 1)
        if abs(want) > 1.7976931348623157e308:
            assert got == ExcelError("#NUM!"), f
            continue
        want = float(want)
        if abs(want) < 1e-280:
            continue
        assert isinstance(got, (int, float)), (f, got)
        assert abs(got - want) <= max(1e-9 * abs(want), 1e-12), (f, got, want)


def test_lenient_office_agrees_on_canonical_input(tmp_path):
    # BASE, DECIMAL, ROMAN (classic form) and ARABIC of canonical numerals.
    rng = random.Random(120)
    ours, theirs = [], []
    for _ in range(25):
        v, radix, width = rng.randint(0, 10**15), rng.randint(2, 36), rng.randint(0, 20)
        ours.append(f"=BASE({v},{radix},{width})")
        theirs.append(f"=_xlfn.BASE({v},{radix},{width})")
        (text,) = evaluate_all([ours[-1]])
        ours.append(f'=DECIMAL("{text.lower()}",{radix})')
        theirs.append(f'=_xlfn.DECIMAL("{text.lower()}",{radix})')
    for n in [1, 4, 9, 14, 40, 90, 400, 499, 1999, 3999] + rng.sample(range(1, 4000), 20):
        ours.append(f"=ROMAN({n},0)")
        theirs.append(f"=ROMAN({n},0)")
        (numeral,) = evaluate_all([ours[-1]])
        ours.append(f'=ARABIC("{numeral.lower()}")')
        theirs.append(f'=_xlfn.ARABIC("{numeral.lower()}")')
    ours += ["=BASE(5,37)", "=ROMAN(4000,0)", '=ARABIC("X IV")']
    theirs += ["=_xlfn.BASE(5,37)", "=ROMAN(4000,0)", '=_xlfn.ARABIC("X IV")']
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, f in enumerate(theirs, 1):
        ws.cell(i, 1).value = f
    src = tmp_path / "engineering.xlsx"
    wb.save(src)
    (office_cells,) = office.values(src).values()
    for i, (f, got) in enumerate(zip(ours, evaluate_all(ours)), 1):
        want = office_cells.get((i, 1))
        if isinstance(got, ExcelError):
            # The office answers #VALUE! where we answer #NUM! (BASE(5,37)).
            assert want in ("#NUM!", "#VALUE!"), (f, got, want)
        elif isinstance(got, str):
            assert got == want, f
        else:
            assert got == pytest.approx(want, rel=1e-14), f
