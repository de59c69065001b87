"""Roman numerals, unit conversion, complex numbers and the math edges, here
and in LibreOffice, cell by cell on cases a fixed seed generates: each ROMAN
form on a spread of numbers and ARABIC reading them back, every unit of the
common application's CONVERT table with a prefix where it takes one, each
complex function on a number with a blank suffix, on E-notation parts and on
zero, and each math edge.

Each case has a kind: the formula itself, or for the generated bulk a tag
(one unit, one ROMAN form). Where LibreOffice answers otherwise the kind
stands in KNOWN with the reason the common application's answer holds, so a
new difference fails, and so does a listed one that went away."""
import math
import random
import re

import openpyxl
import pytest

import office
from verdamo import ExcelError, Vm

SEED = 9123

# The unit table by kind: (names, decimal prefixes taken, binary prefixes
# taken). The first name of a kind's first row is the unit the others go to.
UNITS = {
    "mass": [("g", True, False), ("sg", False, False), ("lbm", False, False), ("u", True, False),
             ("ozm", False, False), ("grain", False, False), ("cwt shweight", False, False),
             ("uk_cwt lcwt hweight", False, False), ("stone", False, False), ("ton", False, False),
             ("uk_ton LTON brton", False, False)],
    "length": [("m", True, False), ("mi", False, False), ("Nmi", False, False), ("in", False, False),
               ("ft", False, False), ("yd", False, False), ("ang", True, False), ("ell", False, False),
               ("ly", True, False), ("parsec pc", True, False), ("Picapt Pica", False, False),
               ("pica", False, False), ("survey_mi", False, False)],
    "time": [("sec s", True, False), ("yr", False, False), ("day d", False, False), ("hr", False, False),
             ("mn min", False, False)],
    "pressure": [("Pa", True, False), ("p", False, False), ("atm at", True, False), ("mmHg", True, False),
                 ("psi", False, False), ("Torr", False, False)],
    "force": [("N", True, False), ("dyn dy", True, False), ("lbf", False, False), ("pond", True, False)],
    "energy": [("J", True, False), ("e", True, False), ("c", True, False), ("cal", True, False),
               ("eV ev", True, False), ("HPh hh", False, False), ("Wh wh", True, False), ("flb", False, False),
               ("BTU btu", False, False)],
    "power": [("W w", True, False), ("HP h", False, False), ("PS", False, False)],
    "magnetism": [("T", True, False), ("ga", True, False)],
    "temperature": [("C cel", False, False), ("F fah", False, False), ("K kel", True, False),
                    ("Rank", False, False), ("Reau", False, False)],
    "volume": [("l L lt", True, False), ("tsp", False, False), ("tspm", False, False), ("tbs", False, False),
               ("oz", False, False), ("cup", False, False), ("pt us_pt", False, False), ("uk_pt", False, False),
               ("qt", False, False), ("uk_qt", False, False), ("gal", False, False), ("uk_gal", False, False),
               ("ang3 ang^3", True, False), ("barrel", False, False), ("bushel", False, False),
               ("ft3 ft^3", False, False), ("in3 in^3", False, False), ("ly3 ly^3", False, False),
               ("m3 m^3", True, False), ("mi3 mi^3", False, False), ("yd3 yd^3", False, False),
               ("Nmi3 Nmi^3", False, False), ("Pica3 Picapt3 Pica^3 Picapt^3", False, False),
               ("GRT regton", False, False), ("MTON", False, False)],
    "area": [("m2 m^2", True, False), ("uk_acre", False, False), ("us_acre", False, False),
             ("ang2 ang^2", True, False), ("ar", True, False), ("ft2 ft^2", False, False), ("ha", False, False),
             ("in2 in^2", False, False), ("ly2 ly^2", False, False), ("Morgen", False, False),
             ("mi2 mi^2", False, False), ("Nmi2 Nmi^2", False, False), ("Pica2 Pica^2", False, False),
             ("yd2 yd^2", False, False)],
    "information": [("bit", True, True), ("byte", True, True)],
    "speed": [("m/s m/sec", True, False), ("admkn", False, False), ("kn", False, False),
              ("m/h m/hr", True, False), ("mph", False, False)],
}
DECIMAL_PREFIXES = ["Y", "Z", "E", "P", "T", "G", "M", "k", "h", "da", "e", "d", "c", "m", "u", "n", "p", "f",
                    "a", "z", "y"]
BINARY_PREFIXES = ["ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi"]

COMPLEX_UNARY = ["IMABS", "IMAGINARY", "IMREAL", "IMARGUMENT", "IMCONJUGATE", "IMSQRT", "IMEXP", "IMLN",
                 "IMLOG10", "IMLOG2", "IMSIN", "IMCOS", "IMTAN", "IMCOT", "IMSEC", "IMCSC", "IMSINH", "IMCOSH",
                 "IMSECH", "IMCSCH"]
COMPLEX_BINARY = ["IMSUM", "IMSUB", "IMPRODUCT", "IMDIV", "IMPOWER"]

# A1 the complex number written with an empty suffix, A2 with a blank one
# (Z1 is blank); A3:A5 E-notation parts; A6 zero; B1:B3 a range with a blank.
CELLS = {
    "A1": '=COMPLEX(1.23,9.5121,"")', "A2": "=COMPLEX(0.5,-2.25,Z1)", "A3": "1.2E-5-3.4E-6i",
    "A4": "-2E+1+4.5E-7j", "A5": "3.5E-2i", "A6": "0", "B1": "1+2i", "B3": "2-i",
    "C1": 1, "C3": 1, "D1": 1, "D2": "a", "D3": 1,
}
COMPLEX_ARGS = ["A1", "A2", "A3", "A4", "A5", "A6"]


def roman_cases(rng):
    numbers = [0, 1, 4, 9, 14, 40, 45, 49, 90, 95, 99, 400, 490, 499, 900, 990, 999, 1499, 1999, 3999]
    numbers += rng.sample(range(1, 4000), 30)
    cases = []
    for n in numbers + ["5.99", "PI()", "3999.9999999"]:
        for form in ["", ",0", ",1", ",2", ",3", ",4", ",4.9"]:
            cases.append((f"=ROMAN({n}{form})",) * 2)
        cases.append(("ROMAN(n,TRUE)", f"=ROMAN({n},TRUE)"))
        cases.append(("ROMAN(n,FALSE)", f"=ROMAN({n},FALSE)"))
    for n in numbers:
        for form in range(5):
            cases.append((f"=ARABIC(ROMAN({n},{form}))",) * 2)
    for text in ["IC", "ID", "MCM", "mcmxcix", "LDVLIV", "IIII", "MMMM", "", " XIV ", "-XIV", "IIX", "X IV", "Q"]:
        cases.append((f'=ARABIC("{text}")',) * 2)
    cases += [("=ROMAN(-0.5)",) * 2, ("=ROMAN(4000)",) * 2, ("=ROMAN(499,5)",) * 2, ("=ARABIC(Z1)",) * 2]
    return cases


def unit_names(row):
    return row[0].split()


def convert_cases(rng):
    cases = []
    for kind, rows in UNITS.items():
        base = unit_names(rows[0])[0]
        x = 10 if kind == "temperature" else rng.choice([1, 2.5, 7, 0.125, 1234])
        for row in rows:
            _, decimal, binary = row
            for name in unit_names(row):
                tag = f"unit {name}"
                cases.append((tag, f'=CONVERT({x},"{name}","{base}")'))
                if decimal:
                    prefix = rng.choice(DECIMAL_PREFIXES)
                    cases.append((tag, f'=CONVERT({x},"{prefix}{name}","{base}")'))
                    cases.append((tag, f'=CONVERT({x},"{base}","{rng.choice(DECIMAL_PREFIXES)}{name}")'))
                if binary:
                    cases.append((tag, f'=CONVERT({x},"{rng.choice(BINARY_PREFIXES)}{name}","{base}")'))
    temperatures = [name for row in UNITS["temperature"] for name in unit_names(row)[:1]]
    for a in temperatures:
        for b in temperatures:
            if a != b:
                x = rng.choice([-40, 0, 37, 100, 451])
                cases.append((f'=CONVERT({x},"{a}","{b}")',) * 2)
    # Unknown units, prefixes on units that take none, different kinds.
    for f in ['=CONVERT(1,"m","kg")', '=CONVERT(1,"meter","m")', '=CONVERT(1,"kmi","mi")',
              '=CONVERT(1,"MG","g")', '=CONVERT(1,"kim","m")', '=CONVERT(1,"Hz","kHz")']:
        cases.append(("unit errors", f))
    return cases


def complex_cases(rng):
    cases = []

    def add(formula):
        # LibreOffice refuses A2's blank suffix, and every use of it.
        mixed = "A3,A4" in formula and not formula.startswith("=IMPOWER")
        tag = "blank suffix" if "A2" in formula else "mixed suffixes" if mixed else formula
        cases.append((tag, formula))

    for name in COMPLEX_UNARY:
        for arg in COMPLEX_ARGS:
            add(f"={name}({arg})")
    for name in COMPLEX_BINARY:
        for a, b in [("A1", "A2"), ("A3", "A4"), ("A3", "A5"), ("A5", "A1"), ("A2", "2")]:
            add(f"={name}({a},{b})")
    for name in ["IMSUM", "IMSUB", "IMPRODUCT"]:
        cases += [(f"={name}(Z1,A1)",) * 2, (f"={name}(A1,Z1)",) * 2]
    cases += [("=IMSUM(B1:B3)",) * 2, ("=IMPRODUCT(B1:B3)",) * 2, ('=IMREAL("1.2E-45-3i")',) * 2,
              ('=IMTAN("7-12.6i")',) * 2]
    # Suffixes: a real number goes with either; two different ones are refused.
    cases += [("mixed suffixes", f) for f in ['=IMSUM("1+2i","3+4j")', '=IMSUB("13+4j","5+3i")',
                                               '=IMPRODUCT("2i","3j")', '=IMDIV("1+i","1+j")']]
    cases.append(('=IMSUM(3,"1+2j")',) * 2)
    for _ in range(20):
        # Parts over a wide span of sizes: small ones are written positionally.
        a = rng.choice([-1, 1]) * 10 ** rng.uniform(-20, 14)
        b = rng.choice([-1, 1]) * 10 ** rng.uniform(-20, 14)
        suffix = rng.choice(['', ',"i"', ',"j"', ',""'])
        cases.append((f"=COMPLEX({a!r},{b!r}{suffix})",) * 2)
        cases.append(("IMSQRT(COMPLEX(a,b))", f"=IMSQRT(COMPLEX({a!r},{b!r}{suffix}))"))
    cases += [('=COMPLEX(1,2,"J")',) * 2, ("=COMPLEX(1E-16,0)",) * 2, ("=COMPLEX(1,2,)",) * 2]
    return cases


def math_cases(rng):
    cases = [(f,) * 2 for f in [
        "=POWER(0,0)", "=0^0", "=POWER(0,-1)", "=POWER(-8,1/3)",
        "=MOD(5,1E-10)", "=MOD(-5,1E-10)", "=MOD(0.3,0.1)",
        "=LCM(1E100,1E50)", "=LCM(2^53,1)", "=GCD(2^53,1)", "=LCM(2^52,3)", "=LCM(Z1)", "=GCD(Z1)",
        "=LCM(Z1:Z3)", "=GCD(Z1:Z3)", "=LCM(C1:C3)", "=GCD(C1:C3,6)", "=LCM(,12)", "=GCD(,12)",
        "=BITAND(12.5,3)", "=BITOR(3,0.5)", "=BITLSHIFT(1,48)", "=BITLSHIFT(2^47,10)", "=BITLSHIFT(1,53)",
        "=BITLSHIFT(1,54)", "=BITRSHIFT(1,0.5)", "=BITRSHIFT(2^48,1)", "=BITRSHIFT(1024,54)",
        "=BITRSHIFT(1,-53)", "=BITLSHIFT(5.5,1)",
        "=FACTDOUBLE(2.5)", "=FACTDOUBLE(-1)", "=FACTDOUBLE(-0.5)", "=FACTDOUBLE(300.9)", "=FACTDOUBLE(301)",
        "=MULTINOMIAL(1.5,2.5)", "=MULTINOMIAL(-0.5,2)", "=MULTINOMIAL(Z1:Z3)", "=MULTINOMIAL(D1:D3)",
        "=SERIESSUM(2,0,1,C1:C3)", "=SERIESSUM(2,0,1,D1:D3)", "=SERIESSUM(2,1,1,Z1:Z3)",
        "=COMBINA(3,10)", "=COMBINA(0,5)", "=COMBINA(0,0)", "=COMBINA(3.7,2.2)",
    ]]
    for _ in range(30):
        n = round(rng.uniform(-1000, 1000), rng.randint(0, 6))
        d = rng.choice([-1, 1]) * round(10 ** rng.uniform(-12, 3), 14)
        cases.append(("MOD(n,d)", f"=MOD({n!r},{d!r})"))
        k, m = rng.randint(1, 20), rng.randint(0, 20)
        cases.append(("COMBINA(n,k) with n<k" if k < m else f"=COMBINA({k},{m})", f"=COMBINA({k},{m})"))
        x, s = rng.randint(0, 2 ** 20), rng.randint(-40, 40)
        past = s > 0 and x << s >= 2 ** 48
        cases.append(("BITLSHIFT(x,s) of 2^48 or more" if past else f"=BITLSHIFT({x},{s})", f"=BITLSHIFT({x},{s})"))
    return cases


def all_cases():
    rng = random.Random(SEED)
    return roman_cases(rng) + convert_cases(rng) + complex_cases(rng) + math_cases(rng)


# A number part of a complex text: digits with a point, an exponent.
NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")


def complex_value(text):
    """A complex text as a number; None for any other text. The imaginary
    part starts at the first sign past the first character that is no
    exponent's."""
    if text[-1:] not in ("i", "j"):
        return complex(float(text), 0) if NUMBER.fullmatch(text) else None
    body = text[:-1]
    split = next((k for k in range(1, len(body)) if body[k] in "+-" and body[k - 1] not in "eE"), None)
    real, imag = (body[:split], body[split:]) if split else ("0", body)
    if imag in ("", "+", "-"):
        imag += "1"
    if not (NUMBER.fullmatch(real) and NUMBER.fullmatch(imag)):
        return None
    return complex(float(real), float(imag))


def same(ours, theirs):
    if isinstance(ours, ExcelError) or isinstance(theirs, ExcelError):
        return ours == theirs
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours == theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-300)
    if isinstance(ours, str) and isinstance(theirs, str):
        if ours == theirs:
            return True
        a, b = complex_value(ours), complex_value(theirs)
        # Texts of complex numbers compare by value: LibreOffice writes its
        # parts otherwise (1e-16, not 1E-16).
        return a is not None and b is not None and abs(a - b) <= 1e-12 * max(abs(a), abs(b))
    return False


# kind: reason. "The application" is the common spreadsheet application.
KNOWN = {
    # ROMAN and ARABIC.
    "ROMAN(n,TRUE)": "LibreOffice takes TRUE as form 1; the application's ROMAN reference: TRUE is the classic form",
    "ROMAN(n,FALSE)": "LibreOffice takes FALSE as form 0; the application's ROMAN reference: FALSE is the simplified "
                      "form (4)",
    '=ARABIC("MMMM")': "LibreOffice stops at 3999; the application's ARABIC reference reads up to 255 letters "
                       "(255,000)",
    '=ARABIC(" XIV ")': "LibreOffice refuses the spaces; the application's ARABIC reference ignores leading and "
                        "trailing spaces",
    '=ARABIC("-XIV")': "LibreOffice refuses the sign; the application's ARABIC reference reads a leading minus "
                       "as a negative numeral",
    '=ARABIC("IIX")': "LibreOffice refuses a numeral out of order; the application reads any numeral, a digit "
                      "before a larger one subtracted",
    # CONVERT: LibreOffice's factors for these units carry 6 to 9 significant
    # digits (or a different definition); ours follow the definitions.
    **{f"unit {name}": f"LibreOffice's factor for {name} is not the definition's ({why})" for name, why in [
        ("sg", "14593.84 g; a slug is 14593.903 g"),
        ("lbm", "453.59230 g; a pound is 453.59237 g"),
        ("u", "1.66054010e-24 g; the atomic mass unit is 1.6605390666e-24 g"),
        ("ozm", "28.3495152 g; an ounce is 28.349523125 g"),
        ("grain", "0.06479890 g; a grain is 0.06479891 g"),
        ("shweight", "45359.229 g; a short hundredweight is 100 lbm, 45359.237 g"),
        ("hweight", "50802.347 g; a long hundredweight is 112 lbm, 50802.34544 g"),
        ("stone", "6350.295 g; a stone is 14 lbm, 6350.29318 g"),
        ("ton", "907184.996 g; the application's ton is 2000 lbm, 907184.74 g"),
        ("brton", "1016046.937 g; an imperial ton is 2240 lbm, 1016046.9088 g"),
        ("ell", "1.14300005 m; an ell is 45 inches, 1.143 m"),
        ("ly", "9460528000000000 m; the application's light-year is 9460730472580800 m"),
        ("parsec", "3.08567786e16 m; a parsec is 648000/pi au, 3.0856775814913673e16 m"),
        ("pc", "3.08567786e16 m; a parsec is 648000/pi au, 3.0856775814913673e16 m"),
        ("mmHg", "133.322364 Pa; the application's mmHg is 133.322 Pa"),
        ("atm", "101324.997 Pa; an atmosphere is 101325 Pa"),
        ("at", "101324.997 Pa; an atmosphere is 101325 Pa"),
        ("psi", "6894.759 Pa; a psi is lbf/in2, 6894.757293 Pa"),
        ("Torr", "133.321992 Pa; a torr is 101325/760 Pa"),
        ("lbf", "4.448222 N; a pound-force is 4.4482216152605 N"),
        ("pond", "0.00980665205 N; a pond is 0.00980665 N"),
        ("c", "4.183991 J; the thermochemical calorie is 4.184 J"),
        ("cal", "4.186795 J; the application's calorie is the IT calorie, 4.1868 J"),
        ("eV", "1.60219e-19 J; an electronvolt is 1.602176634e-19 J"),
        ("ev", "1.60219e-19 J; an electronvolt is 1.602176634e-19 J"),
        ("HPh", "2684519.717 J; a horsepower-hour is 550 ft lbf for an hour, 2684519.537696 J"),
        ("hh", "2684519.717 J; a horsepower-hour is 550 ft lbf for an hour, 2684519.537696 J"),
        ("flb", "0.04214000032 J; lbm ft2/s2 is 0.0421401100938048 J"),
        ("BTU", "1055.058 J; the IT BTU is 1055.05585262 J"),
        ("btu", "1055.058 J; the IT BTU is 1055.05585262 J"),
        ("HP", "745.69992 W; a horsepower is 550 ft lbf/s, 745.69987158 W"),
        ("h", "745.69992 W; a horsepower is 550 ft lbf/s, 745.69987158 W"),
        ("PS", "735.49854 W; a metric horsepower is 75 kgf m/s, 735.49875 W"),
        ("ly3", "the cube of its light-year; the application's light-year is 9460730472580800 m"),
        ("ly^3", "the cube of its light-year; the application's light-year is 9460730472580800 m"),
        ("ly2", "the square of its light-year; the application's light-year is 9460730472580800 m"),
        ("ly^2", "the square of its light-year; the application's light-year is 9460730472580800 m"),
        ("GRT", "2.83168440 m3; a register ton is 100 cubic feet, 2.8316846592 m3"),
        ("regton", "2.83168440 m3; a register ton is 100 cubic feet, 2.8316846592 m3"),
        ("MTON", "0.000708 m3; a measurement ton is 40 cubic feet, 1.13267386368 m3"),
        ("bushel", "35.23907421 l; a US bushel is 2150.42 cubic inches, 35.23907016688 l"),
        ("admkn", "0.5144444 m/s, a knot; an admiralty knot is 6080 feet an hour, 0.51477333 m/s"),
    ]},
    **{f"unit {name}": f"LibreOffice does not know {name}, a name of the application's CONVERT table"
       for name in ["p", "Picapt", "Picapt3", "Picapt^3"]},
    "unit errors": "LibreOffice answers #VALUE! for an unknown unit and for units of different kinds; the "
                   "application's CONVERT reference: #N/A",
    # Complex numbers.
    "blank suffix": "LibreOffice refuses COMPLEX's blank suffix, and so every use of the number; the application "
                    "takes it as i",
    **{f"={name}(A4)": "LibreOffice's angle of -20+4.5E-7j is 3.14159262778 (its digits lost); it is pi - 2.25E-8, "
                       "3.14159263109" for name in ["IMARGUMENT", "IMLN", "IMLOG10", "IMLOG2"]},
    "=IMSQRT(A4)": "LibreOffice takes the smaller part of the root from a difference that cancels (5.96E-8); it is "
                   "4.5E-7/(2 sqrt(20)), 5.03E-8",
    "IMSQRT(COMPLEX(a,b))": "LibreOffice takes the smaller part of the root from a difference that cancels and "
                            "loses its digits; here it comes from 2ab = b",
    **{f"={name}(A3)": "LibreOffice loses digits near 0 (77140.676 for 77140.653)" for name in
       ["IMCOT", "IMCSC", "IMCSCH"]},
    "=IMARGUMENT(A6)": "LibreOffice gives #VALUE!; the application's angle of 0 is #DIV/0!",
    **{f"={name}(A6)": "LibreOffice gives #VALUE! at this pole; the application #NUM!"
       for name in ["IMCOT", "IMCSC", "IMCSCH", "IMLN", "IMLOG10", "IMLOG2"]},
    "mixed suffixes": "LibreOffice computes with i and j mixed; the application's complex functions require all "
                      "suffixes to match (#VALUE!)",
    "=IMSUB(Z1,A1)": "LibreOffice refuses a blank; the application reads a blank as 0",
    "=IMSUB(A1,Z1)": "LibreOffice refuses a blank; the application reads a blank as 0",
    "=IMPRODUCT(Z1,A1)": "LibreOffice passes a blank over; the application reads it as 0",
    "=IMPRODUCT(B1:B3)": "LibreOffice passes a blank over; the application reads it as 0",
    # Math edges.
    "=POWER(0,0)": "LibreOffice gives 1; the application's 0^0 is #NUM!",
    "=0^0": "LibreOffice gives 1; the application's 0^0 is #NUM!",
    "=POWER(0,-1)": "LibreOffice gives #NUM!; the application #DIV/0! (a pole)",
    "=POWER(-8,1/3)": "LibreOffice takes the real cube root; the application answers #NUM! for a negative number "
                      "to a fractional power",
    "=MOD(5,1E-10)": "LibreOffice gives 0; the application the exact remainder, 9.99998E-11",
    "=MOD(-5,1E-10)": "LibreOffice gives 0; the application the exact remainder, 1.8E-16",
    "=MOD(0.3,0.1)": "LibreOffice gives 0; the application the exact remainder of the binary numbers, "
                     "0.09999999999999998 (it shows 0.1)",
    "MOD(n,d)": "LibreOffice's n - d*INT(n/d) loses some or all digits of a small remainder; the application "
                "gives the exact remainder",
    "=LCM(1E100,1E50)": "LibreOffice multiplies on; the application's LCM reference: 2^53 or more is #NUM!",
    "=LCM(2^53,1)": "LibreOffice multiplies on; the application's LCM reference: 2^53 or more is #NUM!",
    "=GCD(2^53,1)": "LibreOffice reads it; the application's GCD reference: an argument of 2^53 or more is #NUM!",
    "=LCM(2^52,3)": "LibreOffice multiplies on; the application's LCM reference: 2^53 or more is #NUM!",
    **{f: "LibreOffice passes blank cells over; the application counts each 0, as a blank read as a value"
       for f in ["=LCM(C1:C3)", "=LCM(Z1:Z3)"]},
    **{f: "LibreOffice reads an argument written empty as 0; the application answers #N/A"
       for f in ["=LCM(,12)", "=GCD(,12)"]},
    **{f: "LibreOffice counts a blank cell as 0; the application passes a blank cell referenced alone over, "
          "leaving no value (#VALUE!)"
       for f in ["=LCM(Z1)", "=GCD(Z1)"]},
    "=BITAND(12.5,3)": "LibreOffice truncates; the application's bit functions take whole numbers only (#NUM!)",
    "=BITOR(3,0.5)": "LibreOffice truncates; the application's bit functions take whole numbers only (#NUM!)",
    "=BITLSHIFT(5.5,1)": "LibreOffice truncates; the application's bit functions take whole numbers only (#NUM!)",
    **{f: "LibreOffice shifts on; the application gives #NUM! for a result of 2^48 or more, as for an operand"
       for f in ["=BITLSHIFT(1,48)", "=BITLSHIFT(2^47,10)", "=BITLSHIFT(1,53)", "=BITRSHIFT(1,-53)",
                 "BITLSHIFT(x,s) of 2^48 or more"]},
    "=BITLSHIFT(1,54)": "LibreOffice shifts on; the application's reference: a shift beyond 53 is #NUM!",
    "=BITRSHIFT(1024,54)": "LibreOffice shifts on; the application's reference: a shift beyond 53 is #NUM!",
    "=BITRSHIFT(2^48,1)": "LibreOffice gives #VALUE!; the application's reference: a number past 2^48-1 is #NUM!",
    "=FACTDOUBLE(-1)": "LibreOffice gives #VALUE!; the application's FACTDOUBLE reference: negative is #NUM!",
    "=FACTDOUBLE(-0.5)": "LibreOffice gives #VALUE!; the application's FACTDOUBLE reference: negative is #NUM!",
    "=FACTDOUBLE(301)": "LibreOffice gives #VALUE!; the application #NUM! for a result past the number range",
    "=MULTINOMIAL(-0.5,2)": "LibreOffice gives #VALUE!; the application's MULTINOMIAL reference: a negative "
                            "argument is #NUM!",
    "=MULTINOMIAL(D1:D3)": "LibreOffice passes the text over; the application's MULTINOMIAL reference: a text "
                           "is #VALUE!",
    "=SERIESSUM(2,0,1,D1:D3)": "LibreOffice counts the text as 0; the application's SERIESSUM reference: a "
                               "text is #VALUE!",
    "=COMBINA(3,10)": "LibreOffice refuses a number below the number chosen; the application's COMBINA(3,10) "
                      "is 66",
    "COMBINA(n,k) with n<k": "LibreOffice refuses a number below the number chosen; with repetition the "
                             "application chooses more than there are (COMBINA(3,10) is 66)",
    "=COMBINA(0,5)": "LibreOffice gives #VALUE!; the application #NUM!",
    "=COMBINA(0,0)": "LibreOffice gives 0; one way to choose nothing from nothing, 1",
}


# The functions LibreOffice reads from a file only with the prefix the
# common application stores them with; it does not know the prefixed names
# of the complex functions (IMTAN, IMSINH, ...), which it reads bare.
PREFIXED = re.compile(r"\b(ARABIC|BITAND|BITOR|BITXOR|BITLSHIFT|BITRSHIFT|COMBINA)\(")


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    cases = all_cases()
    vm = Vm()
    wb = openpyxl.Workbook()
    ws = wb.active
    for a1, value in CELLS.items():
        col, row = ord(a1[0]) - 64, int(a1[1:])
        if isinstance(value, str) and value.startswith("="):
            vm.set_cell_formula(row, col, value)
        else:
            vm.set_cell(row, col, value)
        ws[a1] = value
    for i, (_, formula) in enumerate(cases, 1):
        vm.set_cell_formula(i, 30, formula)
        ws.cell(i, 30, PREFIXED.sub(r"_xlfn.\1(", formula))
    ours = [vm.get_cell(i, 30) for i in range(1, len(cases) + 1)]
    path = tmp_path_factory.mktemp("engineering") / "engineering.xlsx"
    wb.save(path)
    (theirs,) = office.values(path).values()
    out = []
    for i, ((kind, formula), mine) in enumerate(zip(cases, ours), 1):
        lo = theirs.get((i, 30), "")
        if isinstance(lo, str) and lo.startswith("#"):
            lo = ExcelError(lo)
        out.append((kind, formula, mine, lo))
    return out


def test_agrees_with_libreoffice_but_for_the_known_differences(computed):
    differ = {}
    for kind, formula, ours, theirs in computed:
        if not same(ours, theirs):
            differ.setdefault(kind, []).append((formula, ours, theirs))
    new = {k: v for k, v in differ.items() if k not in KNOWN}
    gone = [k for k in KNOWN if k not in differ]
    assert (new, gone) == ({}, [])


def test_every_complex_text_written_reads_back(computed):
    vm = Vm()
    texts = [ours for _, formula, ours, _ in computed
             if isinstance(ours, str) and re.match(r"=(COMPLEX|IM)", formula) and ours]
    assert len(texts) > 100
    for i, text in enumerate(texts, 1):
        vm.set_cell(i, 1, text)
        vm.set_cell_formula(i, 2, f"=IMREAL(A{i})")
        vm.set_cell_formula(i, 3, f"=IMAGINARY(A{i})")
    for i, text in enumerate(texts, 1):
        want = complex_value(text)
        assert want is not None, text
        got = complex(vm.get_cell(i, 2), vm.get_cell(i, 3))
        assert got == want, text
