"""The calls of the standing comparison with LibreOffice: a data sheet of
argument values by kind, and per function a few call templates whose
placeholders draw from those kinds with a fixed seed.

A placeholder `{kind}` is a reference to a cell of that kind on the data
sheet (POOLS), to a block of it (BLOCKS), or a literal written into the
formula (LITERALS). `{kind:tag}` draws once per tag, so one call can use the
same value twice. Each template gives up to DRAWS distinct calls; its draws
are seeded by its own text, so editing one function leaves every other
function's calls as they were.
"""
import datetime
import random
import re
from pathlib import Path

from openpyxl.utils import column_index_from_string, get_column_letter

DRAWS = 3
DATA_SHEET = "Data"
ROOT = Path(__file__).resolve().parents[2]
# Blocks start at a fixed column (BI), so that a new single-value kind moves
# none of them.
BLOCKS_FROM = 61


def _column(*values):
    return [[v] for v in values]


# Single values, one column of the data sheet per kind. New kinds go at the
# end of their table, so that the calls already in the table of known
# differences keep their addresses.
POOLS = {
    # Any number: both signs, fractions, from 1e-7 to 1e10.
    "x": [0, 1, -1, 0.5, -2.75, 3.14159265358979, 12.5, -47.3, 1234.5678, -98765.4321,
          0.000123, 2.5e10, 7, -0.001, 1e-7, 65.4321],
    # Positive numbers across magnitudes.
    "p": [0.25, 1, 2.5, 7, 13.7, 100, 0.001, 1234.5, 5e6, 42, 0.75, 3],
    # Numbers of moderate size, both signs, for exponentials and kernels.
    "m": [-3.5, -1.25, -0.5, 0, 0.3, 1, 1.75, 2.5, 4, -2],
    # Inside (0, 1): probabilities and fractions.
    "u": [0.01, 0.05, 0.25, 0.5, 0.75, 0.9, 0.975, 0.999, 0.3, 0.6],
    # Inside (-1, 1).
    "v": [-0.95, -0.5, -0.1, 0, 0.2, 0.45, 0.8, 0.99],
    # Whole numbers from 0, and from 1.
    "n": [0, 1, 2, 3, 5, 8, 10, 12, 20],
    "k": [1, 2, 3, 4, 6, 8],
    # Whole numbers of both signs.
    "i": [0, 15, -7, 255, 1000, -1024, 123456, 42, -1],
    # Larger counts for trials and populations.
    "big": [20, 25, 40, 60, 100],
    # Nonzero divisors and steps, both signs.
    "z": [3, -2, 0.5, 7.25, -0.3, 10, 1],
    # Positive multiples.
    "sig": [0.5, 1, 2, 0.1, 5, 0.25],
    # Dates, and fractions of a day.
    "d": [datetime.date(1995, 3, 15), datetime.date(2000, 2, 29), datetime.date(2004, 12, 31),
          datetime.date(2012, 1, 1), datetime.date(2016, 6, 30), datetime.date(2019, 11, 9),
          datetime.date(2021, 8, 31), datetime.date(2024, 2, 29), datetime.date(2030, 7, 4),
          datetime.date(2035, 10, 27)],
    "tm": [0.25, 0.5, 0.75347222, 0.999, 0.0416667, 0.33333, 0.6125],
    # Bond dates: issue < last interest < settlement < first coupon < maturity.
    "issue": [datetime.date(2010, 1, 15), datetime.date(2012, 7, 1), datetime.date(2014, 3, 31),
              datetime.date(2016, 9, 30)],
    "last": [datetime.date(2017, 1, 15), datetime.date(2017, 6, 30), datetime.date(2017, 11, 30)],
    "settle": [datetime.date(2018, 2, 15), datetime.date(2019, 4, 30), datetime.date(2020, 2, 29),
               datetime.date(2021, 12, 31), datetime.date(2022, 7, 15)],
    "first": [datetime.date(2023, 3, 1), datetime.date(2023, 9, 30), datetime.date(2024, 1, 31)],
    "mat": [datetime.date(2025, 1, 1), datetime.date(2027, 6, 30), datetime.date(2030, 12, 31),
            datetime.date(2034, 5, 15), datetime.date(2040, 8, 31)],
    # Texts.
    "t": ["apple", "Banana Split", "  spaced   out  ", "straße ÄÖÜ", "x1y2z3", "", "MiXeD cAsE",
          "123", "a,b;c", "o'neil-smith", "hello world again"],
    # Short texts to look for.
    "s": ["a", "an", "l", "e", "Split", "z", "o"],
    "b": [True, False],
    # Interest rates.
    "r": [0.05, 0.0625, 0.1, 0.0075, 0.12, 0.035],
    # Present values (loans, negative) and amounts.
    "pv": [-1000, -25000, -150000, -500],
    "amt": [100, 1000, 2500, 20000],
    # Prices per 100 of face value.
    "price": [95.5, 98.25, 101.75, 87],
    # Number-base texts.
    "bin": ["0", "1", "101", "11111111", "1000000000", "111"],
    "oct": ["7", "17", "777", "7777777000", "1234"],
    "hex": ["1F", "FF", "a0", "3E8", "FFFFFFFF00", "0"],
    # Complex numbers as texts.
    "cx": ["3+4i", "-2.5+0.5i", "1-i", "2", "-3i", "0.25+1.5i"],
    # Texts that read as numbers, dates and times.
    "numtext": ["12.5", "-3", "1,234.5", "$45.10", "7%", "1.5E3", " 42 ", "abc"],
    "datetext": ["2021-03-04", "3/15/2020", "15-Mar-2019", "July 4, 2023", "2024-02-29", "1/1/1990"],
    "timetext": ["10:30", "18:45:12", "6:05 PM", "0:00:30", "23:59:59"],
    # Values of every kind, for the information functions.
    "any": [5, -2.5, "text", True, False, None, "=1/0", "=NA()", datetime.date(2020, 5, 17), "", "12",
            "=SQRT(-1)"],
    "err": ["=1/0", "=NA()", "=SQRT(-1)", '="a"+1', "=Data!ZZ1:ZZ2 Data!ZY3:ZY4", 7],
}

# Blocks: several alternatives per kind, each a list of rows.
BLOCKS = {
    # Numbers with blanks and texts among them (one text holds a number).
    "mix": [_column(3, 7.5, None, "text", 1, -2, 10, 4),
            _column(12, None, 0.5, "yes", 8, "9", -6.25, 100),
            _column(-1, 2, 2, 5, None, 13, "x", 0),
            _column(250, 17, 17, 3.5, -40, None, 88, 1)],
    # Numbers only, eight each.
    "num": [_column(3, 7.5, 9, 1.5, 1, -2, 10, 4),
            _column(12, 11, 0.5, 6, 8, 9, -6.25, 100),
            _column(-1, 2, 3, 5, 8, 13, 21, 34),
            _column(2.5, 4.5, 4.75, 6, 8.25, 9, 12.5, 13)],
    # Positive numbers only.
    "pos": [_column(3, 7.5, 9, 1.5, 1, 2, 10, 4),
            _column(12, 11, 0.5, 6, 8, 9, 6.25, 100),
            _column(1.1, 1.21, 1.331, 1.4641, 1.61, 1.77, 1.95, 2.14)],
    # Logical values among numbers.
    "flags": [_column(True, 4, False, "x", None, 2), _column(False, None, 0, False)],
    # Repeats, for MODE.
    "rep": [_column(1.5, 2, 1.5, 3, 2, 2, 7, 1.5),
            _column(4, 4, 9, 9, 1, 9, 4, 0),
            _column(5, 3, 5, 3, 8, None, "x", 3)],
    # Ascending keys with values beside them, for the approximate lookups.
    "table": [[[1, "one", 10.5], [3, "three", 30.25], [5, "five", 50], [8, "eight", -8],
               [13, "thirteen", 130], [21, "twenty-one", 2.1]],
              [[-10, "a", 1], [0, "b", 2], [2.5, "c", 3], [100, "d", 4], [1000, "e", 5]]],
    # Ascending keys alone, and results as many.
    "keys": [_column(1, 3, 5, 8, 13, 21)],
    "keyvals": [_column("one", "three", "five", "eight", "thirteen", "twenty-one")],
    # Rows, for HLOOKUP.
    "rows": [[[1, 3, 5, 8, 13, 21], ["one", "three", "five", "eight", "thirteen", "twenty-one"],
              [10.5, 30.25, 50, -8, 130, 2.1]]],
    # Texts with blanks, for joining and matching.
    "words": [_column("apple", "pear", None, "fig", "Apple", "kiwi"),
              _column("red", "", "green", "blue", 5, "apricot")],
    # Square matrices.
    "square": [[[2, 1, 0], [1, 3, 1], [0, 1, 4]],
               [[4, -2, 1], [3, 6, -4], [2, 1, 8]],
               [[1, 2], [3, 4]]],
    # Observed and expected counts of the same shape.
    "obs": [[[10, 20, 30], [15, 25, 35]], [[8, 12, 9], [11, 14, 10]]],
    # Cash flows, and their dates.
    "flows": [_column(-1000, 300, 400, 500, 200), _column(-5000, 1200, 1500, 1800, 2100, 900),
              _column(-250, 100, -50, 150, 120)],
    "xflows": [_column(-1000, 300, 400, 500, 200), _column(-250, 100, -50, 150, 120)],
    "fdates": [_column(datetime.date(2020, 1, 1), datetime.date(2020, 7, 15), datetime.date(2021, 2, 1),
                       datetime.date(2021, 9, 30), datetime.date(2022, 12, 31))],
    # Rates per period.
    "rates": [_column(0.05, 0.06, 0.045, 0.07)],
    # Holidays.
    "hol": [_column(datetime.date(2021, 12, 24), datetime.date(2022, 1, 3), datetime.date(2022, 4, 15),
                    datetime.date(2024, 2, 29))],
    # A time series of 16 monthly points with trend and a season of 4.
    "series": [_column(*[round(100 + 2.5 * t + (6, -3, -5, 2)[t % 4], 2) for t in range(16)])],
    "timeline": [_column(*range(1, 17))],
    # A database: headers, then records; criteria blocks below it.
    "db": [[["Name", "Region", "Units", "Price"], ["ann", "east", 10, 2.5], ["bob", "west", 4, 3],
            ["cid", "east", 7, 1.25], ["dee", "north", 12, 4], ["eve", "west", 9, 2],
            ["fay", "east", 3, 5]]],
    "critblk": [[["Region"], ["east"]], [["Units"], [">5"]], [["Region", "Units"], ["west", ">4"]],
                [["Price"], ["<3"], [">4"]]],
    # Bins for FREQUENCY.
    "bins": [_column(0, 5, 10), _column(2, 8, 20, 50)],
    # Values and probabilities for PROB.
    "pvals": [_column(1, 2, 3, 4)],
    "pprob": [_column(0.1, 0.2, 0.3, 0.4)],
    # Polynomial coefficients.
    "coef": [_column(1, -2, 0.5), _column(3, 1, 4, 1)],
}

# Literals written into the formula as they stand.
LITERALS = {
    "digits": ["-2", "-1", "0", "1", "2", "3"],
    "b01": ["0", "1"],
    "k4": ["1", "2", "3", "4"],
    "frac": ["0.2", "0.25", "0.5", "0.6", "0.75", "0.8"],
    "tf": ["TRUE", "FALSE"],
    "basis": ["0", "1", "2", "3", "4"],
    "freq": ["1", "2", "4"],
    "type": ["0", "1"],
    "radix": ["2", "8", "16", "36"],
    "places": ["8", "10"],
    "roman": ['"MCMXCIV"', '"XLII"', '"mmxxiv"', '"IV"', '"CDXLIV"'],
    "romanform": ["0", "1", "2", "3", "4"],
    "unit": ['"m","ft"', '"kg","lbm"', '"C","F"', '"km","mi"', '"l","gal"', '"hr","sec"', '"J","cal"',
             '"W","HP"', '"Pa","atm"', '"T","ga"', '"byte","bit"', '"yd","in"', '"K","C"', '"day","mn"',
             '"ozm","g"', '"m/s","mph"', '"Nmi","m"', '"cup","tbs"'],
    "crit": ['">2"', '"<=0"', '"apple"', '"a*"', '"?pple"', '"<>"', '"="', "3", '">=8"', '"<>text"'],
    "fmt": ['"0.00"', '"#,##0"', '"0%"', '"yyyy-mm-dd"', '"mmm d, yyyy"', '"h:mm AM/PM"', '"0.00E+00"',
            '"# ?/?"', '"dddd"', '"$#,##0.00;($#,##0.00)"', '"000"', '"[h]:mm"'],
    "datedif": ['"Y"', '"M"', '"D"', '"MD"', '"YM"', '"YD"'],
    "weekday": ["1", "2", "3", "11", "14", "17"],
    "weeknum": ["1", "2", "11", "15", "21"],
    "weekend": ["1", "2", "7", "11", "17", '"0000011"', '"1010100"'],
    "subtotal": ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "101", "104", "109"],
    "agg": ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"],
    "aggk": ["14", "15", "16", "17", "18", "19"],
    "aggopt": ["0", "1", "2", "3", "4", "5", "6", "7"],
    "quart": ["0", "1", "2", "3", "4"],
    "quart3": ["1", "2", "3"],
    "tails": ["1", "2"],
    "ttype": ["1", "2", "3"],
    "etsstat": ["1", "2", "3", "4", "5", "6", "7", "8"],
    "cell": ['"row"', '"col"', '"contents"', '"type"', '"address"'],
    "match": ["1", "0", "-1"],
    "abs": ["1", "2", "3", "4"],
    "tdays": ["30", "91", "182", "270", "364"],
    "code": ["65", "97", "48", "32", "126", "90"],
    "unichar": ["65", "233", "960", "8364", "12354", "128512"],
    "month": ["1", "6", "12", "14", "0", "-3"],
    "day": ["1", "15", "31", "35", "0"],
    "year": ["1999", "2024", "1900", "2100", "99"],
    "hour": ["0", "9", "13", "23"],
    "minute": ["0", "30", "59", "75"],
    "second": ["0", "15", "59", "90"],
    "shift": ["0", "1", "3", "8"],
    "fraction": ["2", "4", "8", "16", "32"],
    "decimal": ['"FF",16', '"777",8', '"zap",36', '"1011",2', '"0",10'],
    "xml": ['"<a><b>1</b><b>2</b></a>","//b"', '"<r><x k=""v"">hi</x></r>","/r/x"',
            '"<r><x k=""v"">hi</x></r>","/r/x/@k"'],
    "ahead": ["17", "18", "20", "24"],
    "days": ["10", "45", "75"],
    "months": ["4", "5", "7", "11"],
    "crn": ['"DEM","EUR"', '"EUR","FRF"', '"ITL","EUR"'],
}

# Per function: its templates. Functions returning an array are read
# through INDEX so that one cell holds one value in both programs.
TEMPLATES = {
    # Sums, counts, averages and extremes.
    "SUM": ["SUM({mix})", "SUM({x},{x},{b})", "SUM({flags})"],
    "PRODUCT": ["PRODUCT({mix})", "PRODUCT({x},{x})"],
    "SUMSQ": ["SUMSQ({mix})", "SUMSQ({x},{x})"],
    "COUNT": ["COUNT({mix})", "COUNT({x},{t},{b},{any})", "COUNT({flags})"],
    "COUNTA": ["COUNTA({mix})", "COUNTA({any},{any})"],
    "COUNTBLANK": ["COUNTBLANK({mix})", "COUNTBLANK({words})"],
    "AVERAGE": ["AVERAGE({mix})", "AVERAGE({x},{x})"],
    "AVERAGEA": ["AVERAGEA({mix})"],
    "MAX": ["MAX({mix})", "MAX({x},{x})"],
    "MIN": ["MIN({mix})", "MIN({x},{x})"],
    "MAXA": ["MAXA({mix})", "MAXA({flags})"],
    "MINA": ["MINA({mix})"],
    # Rounding and integer arithmetic.
    "ABS": ["ABS({x})"],
    "ROUND": ["ROUND({x},{digits})"],
    "ROUNDUP": ["ROUNDUP({x},{digits})"],
    "ROUNDDOWN": ["ROUNDDOWN({x},{digits})"],
    "INT": ["INT({x})"],
    "TRUNC": ["TRUNC({x},{digits})", "TRUNC({x})"],
    "CEILING": ["CEILING({p},{sig})", "CEILING({x},{z})"],
    "CEILING.MATH": ["CEILING.MATH({x},{sig},{b01})", "CEILING.MATH({x})"],
    "CEILING.PRECISE": ["CEILING.PRECISE({x},{z})"],
    "ISO.CEILING": ["ISO.CEILING({x},{z})"],
    "FLOOR": ["FLOOR({p},{sig})", "FLOOR({x},{z})"],
    "FLOOR.MATH": ["FLOOR.MATH({x},{sig},{b01})", "FLOOR.MATH({x})"],
    "FLOOR.PRECISE": ["FLOOR.PRECISE({x},{z})"],
    "MROUND": ["MROUND({x},{z})"],
    "EVEN": ["EVEN({x})"],
    "ODD": ["ODD({x})"],
    "MOD": ["MOD({x},{z})"],
    "QUOTIENT": ["QUOTIENT({x},{z})"],
    "SIGN": ["SIGN({x})"],
    "GCD": ["GCD({n},{n},{i})"],
    "LCM": ["LCM({k},{n},{k})"],
    # Powers, logarithms and trigonometry.
    "SQRT": ["SQRT({p})", "SQRT({x})"],
    "SQRTPI": ["SQRTPI({p})"],
    "EXP": ["EXP({m})", "EXP({x})"],
    "LN": ["LN({p})"],
    "LOG": ["LOG({p},{sig})", "LOG({p})"],
    "LOG10": ["LOG10({p})"],
    "POWER": ["POWER({x},{m})", "POWER({p},{x})"],
    "PI": ["PI()"],
    "SIN": ["SIN({x})"],
    "COS": ["COS({x})"],
    "TAN": ["TAN({x})"],
    "ASIN": ["ASIN({v})"],
    "ACOS": ["ACOS({v})"],
    "ATAN": ["ATAN({x})"],
    "ATAN2": ["ATAN2({x},{x})"],
    "SINH": ["SINH({m})"],
    "COSH": ["COSH({m})"],
    "TANH": ["TANH({x})"],
    "ASINH": ["ASINH({x})"],
    "ACOSH": ["ACOSH({p})"],
    "ATANH": ["ATANH({v})"],
    "COT": ["COT({z})"],
    "COTH": ["COTH({z})"],
    "CSC": ["CSC({z})"],
    "CSCH": ["CSCH({z})"],
    "SEC": ["SEC({x})"],
    "SECH": ["SECH({m})"],
    "ACOT": ["ACOT({x})"],
    "ACOTH": ["ACOTH({z})", "ACOTH({big})"],
    "DEGREES": ["DEGREES({x})"],
    "RADIANS": ["RADIANS({x})"],
    # Combinatorics, number theory and series.
    "COMBIN": ["COMBIN({n},{n})", "COMBIN({big},{k})"],
    "COMBINA": ["COMBINA({n},{n})"],
    "PERMUT": ["PERMUT({n},{n})"],
    "PERMUTATIONA": ["PERMUTATIONA({n},{n})"],
    "FACT": ["FACT({n})", "FACT({p})"],
    "FACTDOUBLE": ["FACTDOUBLE({n})"],
    "MULTINOMIAL": ["MULTINOMIAL({n},{n},{n})"],
    "SERIESSUM": ["SERIESSUM({m},{n},{k},{coef})"],
    # Random numbers: only what every draw must satisfy.
    "RAND": ["AND(RAND()>=0,RAND()<1)"],
    "RANDBETWEEN": ["RANDBETWEEN({n:a},{n:a})", "AND(RANDBETWEEN(1,6)>=1,RANDBETWEEN(1,6)<=6)"],
    # Dispersion and shape.
    "AVEDEV": ["AVEDEV({mix})"],
    "DEVSQ": ["DEVSQ({mix})"],
    "GEOMEAN": ["GEOMEAN({pos})", "GEOMEAN({p},{p})"],
    "HARMEAN": ["HARMEAN({pos})"],
    "KURT": ["KURT({mix})"],
    "SKEW": ["SKEW({mix})"],
    "SKEW.P": ["SKEW.P({mix})"],
    "STDEV": ["STDEV({mix})"],
    "STDEV.S": ["STDEV.S({mix})", "STDEV.S({x},{x},{x})"],
    "STDEV.P": ["STDEV.P({mix})"],
    "STDEVP": ["STDEVP({mix})"],
    "STDEVA": ["STDEVA({mix})"],
    "STDEVPA": ["STDEVPA({mix})"],
    "VAR": ["VAR({mix})"],
    "VAR.S": ["VAR.S({mix})"],
    "VAR.P": ["VAR.P({mix})", "VAR.P({x},{x})"],
    "VARP": ["VARP({mix})"],
    "VARA": ["VARA({mix})"],
    "VARPA": ["VARPA({mix})"],
    # Number bases, numerals and bits.
    "BIN2DEC": ["BIN2DEC({bin})"],
    "BIN2HEX": ["BIN2HEX({bin})", "BIN2HEX({bin},{places})"],
    "BIN2OCT": ["BIN2OCT({bin})"],
    "DEC2BIN": ["DEC2BIN({i})", "DEC2BIN({n},{places})"],
    "DEC2HEX": ["DEC2HEX({i})", "DEC2HEX({n},{places})"],
    "DEC2OCT": ["DEC2OCT({i})"],
    "HEX2BIN": ["HEX2BIN({hex})"],
    "HEX2DEC": ["HEX2DEC({hex})"],
    "HEX2OCT": ["HEX2OCT({hex})"],
    "OCT2BIN": ["OCT2BIN({oct})"],
    "OCT2DEC": ["OCT2DEC({oct})"],
    "OCT2HEX": ["OCT2HEX({oct})"],
    "BASE": ["BASE({i},{radix})", "BASE({n},{radix},{places})"],
    "DECIMAL": ["DECIMAL({decimal})"],
    "ARABIC": ["ARABIC({roman})"],
    "ROMAN": ["ROMAN({i},{romanform})", "ROMAN({k})"],
    "BITAND": ["BITAND({i},{n})"],
    "BITOR": ["BITOR({i},{n})"],
    "BITXOR": ["BITXOR({i},{n})"],
    "BITLSHIFT": ["BITLSHIFT({i},{shift})"],
    "BITRSHIFT": ["BITRSHIFT({i},{shift})"],
    # Complex numbers.
    "COMPLEX": ["COMPLEX({x},{x})", 'COMPLEX({n},{n},"j")'],
    "IMABS": ["IMABS({cx})"],
    "IMAGINARY": ["IMAGINARY({cx})"],
    "IMREAL": ["IMREAL({cx})"],
    "IMARGUMENT": ["IMARGUMENT({cx})"],
    "IMCONJUGATE": ["IMCONJUGATE({cx})"],
    "IMSUM": ["IMSUM({cx},{cx})"],
    "IMSUB": ["IMSUB({cx},{cx})"],
    "IMPRODUCT": ["IMPRODUCT({cx},{cx})"],
    "IMDIV": ["IMDIV({cx},{cx})"],
    "IMPOWER": ["IMPOWER({cx},{m})"],
    "IMSQRT": ["IMSQRT({cx})"],
    "IMEXP": ["IMEXP({cx})"],
    "IMLN": ["IMLN({cx})"],
    "IMLOG10": ["IMLOG10({cx})"],
    "IMLOG2": ["IMLOG2({cx})"],
    **{name: [f"{name}({{cx}})"] for name in (
        "IMSIN", "IMCOS", "IMTAN", "IMCOT", "IMCSC", "IMSEC", "IMSINH", "IMCOSH", "IMCSCH", "IMSECH")},
    # Units, Bessel functions, steps and the error function.
    "CONVERT": ["CONVERT({p},{unit})"],
    "BESSELI": ["BESSELI({p},{n})"],
    "BESSELJ": ["BESSELJ({x},{n})"],
    "BESSELK": ["BESSELK({p},{n})"],
    "BESSELY": ["BESSELY({p},{n})"],
    "DELTA": ["DELTA({i},{i})", "DELTA({x})"],
    "GESTEP": ["GESTEP({x},{x})"],
    "ERF": ["ERF({m})", "ERF({m},{m})"],
    "ERF.PRECISE": ["ERF.PRECISE({m})"],
    "ERFC": ["ERFC({m})"],
    "ERFC.PRECISE": ["ERFC.PRECISE({m})"],
    # Order statistics, ranks and frequencies.
    "LARGE": ["LARGE({mix},{k})"],
    "SMALL": ["SMALL({mix},{k})"],
    "MEDIAN": ["MEDIAN({mix})", "MEDIAN({x},{x},{x},{x})"],
    "PERCENTILE": ["PERCENTILE({mix},{u})"],
    "PERCENTILE.INC": ["PERCENTILE.INC({num},{u})"],
    "PERCENTILE.EXC": ["PERCENTILE.EXC({num},{frac})"],
    "QUARTILE": ["QUARTILE({mix},{quart})"],
    "QUARTILE.INC": ["QUARTILE.INC({num},{quart})"],
    "QUARTILE.EXC": ["QUARTILE.EXC({num},{quart3})"],
    "MODE": ["MODE({rep})"],
    "MODE.SNGL": ["MODE.SNGL({rep})"],
    "MODE.MULT": ["INDEX(MODE.MULT({rep}),1)"],
    "RANK": ["RANK(INDEX({num:a},{k}),{num:a},{b01})"],
    "RANK.EQ": ["RANK.EQ(INDEX({rep:a},{k}),{rep:a})"],
    "RANK.AVG": ["RANK.AVG(INDEX({rep:a},{k}),{rep:a},{b01})"],
    "PERCENTRANK": ["PERCENTRANK({num:a},INDEX({num:a},{k}))", "PERCENTRANK({num},{m},{k})"],
    "PERCENTRANK.INC": ["PERCENTRANK.INC({num:a},INDEX({num:a},{k}),{k})"],
    "PERCENTRANK.EXC": ["PERCENTRANK.EXC({num:a},INDEX({num:a},{k}))"],
    "FREQUENCY": ["INDEX(FREQUENCY({num},{bins}),{k4})"],
    "TRIMMEAN": ["TRIMMEAN({mix},{u})"],
    "PROB": ["PROB({pvals},{pprob},{k})", "PROB({pvals},{pprob},{k},{k})"],
    "STANDARDIZE": ["STANDARDIZE({x},{x},{p})"],
    # Paired data and regression.
    "CORREL": ["CORREL({num},{num})"],
    "PEARSON": ["PEARSON({num},{num})"],
    "RSQ": ["RSQ({num},{num})"],
    "SLOPE": ["SLOPE({num},{num})"],
    "INTERCEPT": ["INTERCEPT({num},{num})"],
    "STEYX": ["STEYX({num},{num})"],
    "COVAR": ["COVAR({num},{num})"],
    "COVARIANCE.P": ["COVARIANCE.P({num},{num})"],
    "COVARIANCE.S": ["COVARIANCE.S({num},{num})"],
    "SUMX2MY2": ["SUMX2MY2({num},{num})"],
    "SUMX2PY2": ["SUMX2PY2({num},{num})"],
    "SUMXMY2": ["SUMXMY2({num},{num})"],
    "SUMPRODUCT": ["SUMPRODUCT({num},{num})", "SUMPRODUCT({mix},{num})"],
    "FORECAST": ["FORECAST({x},{num},{num})"],
    "FORECAST.LINEAR": ["FORECAST.LINEAR({x},{num},{num})"],
    "LINEST": ["INDEX(LINEST({num},{num},{tf},TRUE),{k4},{b01}+1)"],
    "LOGEST": ["INDEX(LOGEST({pos},{num},{tf},TRUE),{k4},{b01}+1)"],
    "TREND": ["INDEX(TREND({num},{num},{x}),1)"],
    "GROWTH": ["INDEX(GROWTH({pos},{num},{m}),1)"],
    "FORECAST.ETS": ["FORECAST.ETS({ahead},{series},{timeline})"],
    "FORECAST.ETS.CONFINT": ["FORECAST.ETS.CONFINT(17,{series},{timeline},{u})"],
    "FORECAST.ETS.SEASONALITY": ["FORECAST.ETS.SEASONALITY({series},{timeline})"],
    "FORECAST.ETS.STAT": ["FORECAST.ETS.STAT({series},{timeline},{etsstat})"],
    # Distributions.
    "NORM.DIST": ["NORM.DIST({x},{m},{p},{tf})"],
    "NORMDIST": ["NORMDIST({m},{m},{p},{tf})"],
    "NORM.INV": ["NORM.INV({u},{x},{p})"],
    "NORMINV": ["NORMINV({u},{m},{p})"],
    "NORM.S.DIST": ["NORM.S.DIST({m},{tf})"],
    "NORMSDIST": ["NORMSDIST({m})"],
    "NORM.S.INV": ["NORM.S.INV({u})"],
    "NORMSINV": ["NORMSINV({u})"],
    "LOGNORM.DIST": ["LOGNORM.DIST({p},{m},{sig},{tf})"],
    "LOGNORMDIST": ["LOGNORMDIST({p},{m},{sig})"],
    "LOGNORM.INV": ["LOGNORM.INV({u},{m},{sig})"],
    "LOGINV": ["LOGINV({u},{m},{sig})"],
    "GAUSS": ["GAUSS({m})"],
    "PHI": ["PHI({m})"],
    "CONFIDENCE": ["CONFIDENCE({u},{p},{k})"],
    "CONFIDENCE.NORM": ["CONFIDENCE.NORM({u},{p},{k})"],
    "CONFIDENCE.T": ["CONFIDENCE.T({u},{p},{big})"],
    "Z.TEST": ["Z.TEST({num},{m})", "Z.TEST({num},{m},{p})"],
    "ZTEST": ["ZTEST({num},{m})"],
    "BINOM.DIST": ["BINOM.DIST({n},{big},{u},{tf})"],
    "BINOMDIST": ["BINOMDIST({n},{big},{u},{tf})"],
    "BINOM.INV": ["BINOM.INV({big},{u},{u})"],
    "CRITBINOM": ["CRITBINOM({big},{u},{u})"],
    "HYPGEOM.DIST": ["HYPGEOM.DIST({k},{n},{big},{big},{tf})"],
    "HYPGEOMDIST": ["HYPGEOMDIST({k},{n},{big},{big})"],
    "NEGBINOM.DIST": ["NEGBINOM.DIST({n},{k},{u},{tf})"],
    "NEGBINOMDIST": ["NEGBINOMDIST({n},{k},{u})"],
    "POISSON": ["POISSON({n},{p},{tf})"],
    "POISSON.DIST": ["POISSON.DIST({n},{p},{tf})"],
    "EXPON.DIST": ["EXPON.DIST({p},{p},{tf})"],
    "EXPONDIST": ["EXPONDIST({p},{p},{tf})"],
    "GAMMA": ["GAMMA({x})"],
    "GAMMALN": ["GAMMALN({p})"],
    "GAMMALN.PRECISE": ["GAMMALN.PRECISE({p})"],
    "GAMMA.DIST": ["GAMMA.DIST({p},{sig},{sig},{tf})"],
    "GAMMADIST": ["GAMMADIST({p},{sig},{sig},{tf})"],
    "GAMMA.INV": ["GAMMA.INV({u},{sig},{sig})"],
    "GAMMAINV": ["GAMMAINV({u},{sig},{sig})"],
    "BETA.DIST": ["BETA.DIST({u},{sig},{sig},{tf})", "BETA.DIST({p},{sig},{sig},{tf},0,{big})"],
    "BETADIST": ["BETADIST({u},{sig},{sig})"],
    "BETA.INV": ["BETA.INV({u},{sig},{sig})"],
    "BETAINV": ["BETAINV({u},{sig},{sig},1,{big})"],
    "WEIBULL": ["WEIBULL({p},{sig},{sig},{tf})"],
    "WEIBULL.DIST": ["WEIBULL.DIST({p},{sig},{sig},{tf})"],
    "CHISQ.DIST": ["CHISQ.DIST({p},{k},{tf})"],
    "CHIDIST": ["CHIDIST({p},{k})"],
    "CHISQ.DIST.RT": ["CHISQ.DIST.RT({p},{k})"],
    "CHISQ.INV": ["CHISQ.INV({u},{k})"],
    "CHISQ.INV.RT": ["CHISQ.INV.RT({u},{k})"],
    "CHIINV": ["CHIINV({u},{k})"],
    "F.DIST": ["F.DIST({p},{k},{k},{tf})"],
    "F.DIST.RT": ["F.DIST.RT({p},{k},{k})"],
    "FDIST": ["FDIST({p},{k},{k})"],
    "F.INV": ["F.INV({u},{k},{k})"],
    "F.INV.RT": ["F.INV.RT({u},{k},{k})"],
    "FINV": ["FINV({u},{k},{k})"],
    "T.DIST": ["T.DIST({m},{k},{tf})"],
    "T.DIST.2T": ["T.DIST.2T({p},{k})"],
    "T.DIST.RT": ["T.DIST.RT({m},{k})"],
    "TDIST": ["TDIST({p},{k},{tails})"],
    "T.INV": ["T.INV({u},{k})"],
    "T.INV.2T": ["T.INV.2T({u},{k})"],
    "TINV": ["TINV({u},{k})"],
    "FISHER": ["FISHER({v})"],
    "FISHERINV": ["FISHERINV({m})"],
    # Tests.
    "CHISQ.TEST": ["CHISQ.TEST({obs},{obs})"],
    "CHITEST": ["CHITEST({obs},{obs})"],
    "F.TEST": ["F.TEST({num},{num})"],
    "FTEST": ["FTEST({num},{num})"],
    "T.TEST": ["T.TEST({num},{num},{tails},{ttype})"],
    "TTEST": ["TTEST({num},{num},{tails},{ttype})"],
    # Matrices.
    "MDETERM": ["MDETERM({square})"],
    "MINVERSE": ["INDEX(MINVERSE({square}),{b01}+1,{b01}+1)"],
    "MMULT": ["INDEX(MMULT({square:a},{square:a}),{b01}+1,{b01}+1)", "MMULT(TRANSPOSE({num}),{num})"],
    "MUNIT": ["INDEX(MUNIT({k}+1),{b01}+1,{b01}+1)"],
    "TRANSPOSE": ["INDEX(TRANSPOSE({table}),{b01}+1,{k})"],
    # Lookup and reference.
    "VLOOKUP": ["VLOOKUP({x},{table},{b01}+2)", "VLOOKUP({n},{table},2,FALSE)"],
    "HLOOKUP": ["HLOOKUP({x},{rows},{b01}+2)", "HLOOKUP({n},{rows},3,FALSE)"],
    "LOOKUP": ["LOOKUP({x},{keys})", "LOOKUP({x},{keys},{keyvals})", "LOOKUP({x},{rows})", "LOOKUP({x},{table})"],
    "MATCH": ["MATCH({x},{keys},{match})", 'MATCH({s}&"*",{words},0)'],
    "INDEX": ["INDEX({table},{k},{b01}+1)", "INDEX({mix},{k})"],
    "CHOOSE": ["CHOOSE({k},{x},{t},{b},{d},{x},{x},{x},{x},{x})"],
    "ADDRESS": ["ADDRESS({k},{k},{abs},{tf})", 'ADDRESS({big},{big},{abs},{tf},"Other sheet")'],
    "AREAS": ["AREAS({mix})", "AREAS((Data!A1:B2,Data!C3))"],
    "COLUMN": ["COLUMN({mix})", "COLUMN()"],
    "COLUMNS": ["COLUMNS({table})"],
    "ROW": ["ROW({mix})", "ROW()"],
    "ROWS": ["ROWS({table})"],
    "OFFSET": ["SUM(OFFSET(Data!A1,{n},{b01},{k},{k}))"],
    "INDIRECT": ['INDIRECT("Data!A"&{k})', 'INDIRECT("R"&{k}&"C2",FALSE)'],
    "FORMULATEXT": ["FORMULATEXT({err})", "FORMULATEXT({x})"],
    "ISFORMULA": ["ISFORMULA({err})", "ISFORMULA({x})"],
    "HYPERLINK": ['HYPERLINK("https://example.com/"&{k},{t})', 'HYPERLINK("#Data!A1")'],
    "GETPIVOTDATA": ['GETPIVOTDATA("Units",Data!A1)'],
    "CELL": ["CELL({cell},{any})"],
    "INFO": ['INFO("system")', 'INFO("recalc")'],
    "SHEET": ["SHEET()", "SHEET({x})"],
    "SHEETS": ["SHEETS()", "SHEETS({mix})"],
    # Information and logic.
    "ERROR.TYPE": ["ERROR.TYPE({err})", "ERROR.TYPE({any})"],
    "ISBLANK": ["ISBLANK({any})"],
    "ISERR": ["ISERR({any})"],
    "ISERROR": ["ISERROR({any})"],
    "ISEVEN": ["ISEVEN({x})"],
    "ISODD": ["ISODD({x})"],
    "ISLOGICAL": ["ISLOGICAL({any})"],
    "ISNA": ["ISNA({any})"],
    "ISNONTEXT": ["ISNONTEXT({any})"],
    "ISNUMBER": ["ISNUMBER({any})"],
    "ISREF": ["ISREF({any})", "ISREF({x}+1)"],
    "ISTEXT": ["ISTEXT({any})"],
    "N": ["N({any})"],
    "T": ["T({any})"],
    "TYPE": ["TYPE({any})"],
    "NA": ["NA()"],
    "IF": ["IF({b},{x},{t})", "IF({x}>{x},{t})"],
    "IFERROR": ["IFERROR({any},{x})"],
    "IFNA": ["IFNA({any},{t})"],
    "IFS": ["IFS({x}>1,{t},{b},{x},TRUE,{s})"],
    "SWITCH": ['SWITCH({k},1,"one",2,"two",3,"three",{t})', 'SWITCH({s},"a",1,"z",2)'],
    "AND": ["AND({b},{b})", "AND({flags})", "AND({x},{b})"],
    "OR": ["OR({b},{b})", "OR({flags})", "OR({x},{b})"],
    "XOR": ["XOR({b},{b},{b})", "XOR({flags})"],
    "NOT": ["NOT({b})", "NOT({x})"],
    "TRUE": ["TRUE()"],
    "FALSE": ["FALSE()"],
    # Criteria, conditional aggregates, databases, totals.
    "COUNTIF": ["COUNTIF({mix},{crit})", "COUNTIF({words},{crit})"],
    "COUNTIFS": ["COUNTIFS({mix:a},{crit},{mix:a},{crit})"],
    "SUMIF": ["SUMIF({mix},{crit})", "SUMIF({words},{crit},{mix})"],
    "SUMIFS": ["SUMIFS({num},{mix},{crit},{mix},{crit})"],
    "AVERAGEIF": ["AVERAGEIF({mix},{crit})", "AVERAGEIF({mix},{crit},{num})"],
    "AVERAGEIFS": ["AVERAGEIFS({num},{mix},{crit})"],
    "MAXIFS": ["MAXIFS({num},{mix},{crit})"],
    "MINIFS": ["MINIFS({num},{mix},{crit})"],
    **{name: [f"{name}({{db}},3,{{critblk}})", f'{name}({{db}},"Price",{{critblk}})']
       for name in ("DSUM", "DAVERAGE", "DCOUNT", "DCOUNTA", "DMAX", "DMIN", "DPRODUCT", "DSTDEV",
                    "DSTDEVP", "DVAR", "DVARP")},
    "DGET": ['DGET({db},"Name",{critblk})', "DGET({db},4,{critblk})"],
    "SUBTOTAL": ["SUBTOTAL({subtotal},{mix})"],
    "AGGREGATE": ["AGGREGATE({agg},{aggopt},{mix})", "AGGREGATE({aggk},{aggopt},{mix},{u})"],
    # Text.
    "ASC": ["ASC({t})", 'ASC("ＡＢＣ１２３")'],
    "JIS": ["JIS({t})"],
    "BAHTTEXT": ["BAHTTEXT({p})", "BAHTTEXT({i})"],
    "CHAR": ["CHAR({code})"],
    "CLEAN": ["CLEAN({t}&CHAR(7)&{t})"],
    "CODE": ["CODE({t})"],
    "CONCAT": ["CONCAT({t},{x},{words})"],
    "CONCATENATE": ["CONCATENATE({t},{x},{b})"],
    "DOLLAR": ["DOLLAR({x},{digits})", "DOLLAR({x})"],
    "EXACT": ["EXACT({t},{t})", 'EXACT({t:a},UPPER({t:a}))'],
    "FIND": ["FIND({s},{t})", "FIND({s},{t},{k})"],
    "FINDB": ["FINDB({s},{t})"],
    "FIXED": ["FIXED({x},{digits},{tf})", "FIXED({x})"],
    "LEFT": ["LEFT({t},{n})", "LEFT({t})"],
    "LEFTB": ["LEFTB({t},{n})"],
    "LEN": ["LEN({t})", "LEN({x})"],
    "LENB": ["LENB({t})"],
    "LOWER": ["LOWER({t})"],
    "UPPER": ["UPPER({t})"],
    "MID": ["MID({t},{k},{n})"],
    "MIDB": ["MIDB({t},{k},{n})"],
    "NUMBERVALUE": ["NUMBERVALUE({numtext})", 'NUMBERVALUE("1.234,5",",",".")'],
    "PROPER": ["PROPER({t})"],
    "REPLACE": ["REPLACE({t},{k},{n},{s})"],
    "REPLACEB": ["REPLACEB({t},{k},{n},{s})"],
    "REPT": ["REPT({s},{n})"],
    "RIGHT": ["RIGHT({t},{n})", "RIGHT({t})"],
    "RIGHTB": ["RIGHTB({t},{n})"],
    "SEARCH": ["SEARCH({s},{t})", 'SEARCH("?"&{s},{t},{k})'],
    "SEARCHB": ["SEARCHB({s},{t})", "SEARCHB({s:a},{t}&{s:a})"],
    "SUBSTITUTE": ["SUBSTITUTE({t},{s},{s})", "SUBSTITUTE({t},{s},{s},{k})"],
    "TEXT": ["TEXT({x},{fmt})", "TEXT({d},{fmt})"],
    "TEXTJOIN": ['TEXTJOIN("-",{tf},{words})', 'TEXTJOIN({s},{tf},{t},{x},{mix})'],
    "TRIM": ["TRIM({t})"],
    "UNICHAR": ["UNICHAR({unichar})"],
    "UNICODE": ["UNICODE({t})", "UNICODE(UNICHAR({unichar}))"],
    "VALUE": ["VALUE({numtext})", "VALUE({datetext})", "VALUE({timetext})"],
    "ENCODEURL": ["ENCODEURL({t})"],
    "FILTERXML": ["FILTERXML({xml})"],
    "EUROCONVERT": ["EUROCONVERT({amt},{crn})"],
    # Dates and times.
    "DATE": ["DATE({year},{month},{day})"],
    "DATEDIF": ["DATEDIF({d:a},{d:a}+{i},{datedif})", "DATEDIF({settle},{mat},{datedif})"],
    "DATEVALUE": ["DATEVALUE({datetext})"],
    "DAY": ["DAY({d})", "DAY({x})"],
    "MONTH": ["MONTH({d})"],
    "YEAR": ["YEAR({d})"],
    "DAYS": ["DAYS({d},{d})"],
    "DAYS360": ["DAYS360({d},{d},{tf})"],
    "EDATE": ["EDATE({d},{i})"],
    "EOMONTH": ["EOMONTH({d},{i})"],
    "HOUR": ["HOUR({tm})", "HOUR({x})"],
    "MINUTE": ["MINUTE({tm})"],
    "SECOND": ["SECOND({tm})"],
    "TIME": ["TIME({hour},{minute},{second})"],
    "TIMEVALUE": ["TIMEVALUE({timetext})"],
    "WEEKDAY": ["WEEKDAY({d},{weekday})", "WEEKDAY({d})"],
    "WEEKNUM": ["WEEKNUM({d},{weeknum})"],
    "ISOWEEKNUM": ["ISOWEEKNUM({d})"],
    "NETWORKDAYS": ["NETWORKDAYS({settle},{first})", "NETWORKDAYS({d},{d},{hol})"],
    "NETWORKDAYS.INTL": ["NETWORKDAYS.INTL({settle},{first},{weekend})",
                         "NETWORKDAYS.INTL({d},{d},{weekend},{hol})"],
    "WORKDAY": ["WORKDAY({d},{i})", "WORKDAY({settle},{big},{hol})"],
    "WORKDAY.INTL": ["WORKDAY.INTL({d},{i},{weekend})"],
    "YEARFRAC": ["YEARFRAC({d},{d},{basis})"],
    "NOW": ["NOW()>44000"],
    "TODAY": ["TODAY()=INT(NOW())"],
    # Depreciation, annuities and cash flows.
    "SLN": ["SLN({amt},{n},{k})"],
    "SYD": ["SYD({amt},{n},{big},{k})"],
    "DB": ["DB({amt},{n},{big},{k})", "DB({amt},{n},{big},{k},{k})"],
    "DDB": ["DDB({amt},{n},{big},{k})", "DDB({amt},{n},{big},{k},{sig})"],
    "VDB": ["VDB({amt},{n},{big},{n},{big})", "VDB({amt},{n},{big},{k},{big},{sig},{tf})"],
    "AMORDEGRC": ["AMORDEGRC({amt},{settle:a},{settle:a}+{tdays},{n},{n},{r},{basis})"],
    "AMORLINC": ["AMORLINC({amt},{settle:a},{settle:a}+{tdays},{n},{n},{r},{basis})"],
    "FV": ["FV({r},{big},{pv},{pv},{type})", "FV({r},{big},{pv})"],
    "PV": ["PV({r},{big},{pv},{amt},{type})", "PV({r}/12,{big},{pv})"],
    "PMT": ["PMT({r},{big},{pv},{amt},{type})", "PMT({r}/12,{big},{pv})"],
    "IPMT": ["IPMT({r},{k},{big},{pv},{amt},{type})"],
    "PPMT": ["PPMT({r},{k},{big},{pv},{amt},{type})"],
    "NPER": ["NPER({r},{amt}/50,{pv},{n},{type})"],
    "RATE": ["RATE({big},{amt}/50,{pv})", "RATE({big},{amt}/50,{pv},{n},{type},{r})"],
    "CUMIPMT": ["CUMIPMT({r},{big},{amt},{k},{k:a}+{k},{type})"],
    "CUMPRINC": ["CUMPRINC({r},{big},{amt},{k},{k:a}+{k},{type})"],
    "ISPMT": ["ISPMT({r},{k},{big},{pv})"],
    "EFFECT": ["EFFECT({r},{k})"],
    "NOMINAL": ["NOMINAL({r},{k})"],
    "PDURATION": ["PDURATION({r},{amt},{amt})"],
    "RRI": ["RRI({big},{amt},{amt})"],
    "FVSCHEDULE": ["FVSCHEDULE({amt},{rates})"],
    "NPV": ["NPV({r},{flows})", "NPV({r},{amt},{pv},{x})"],
    "IRR": ["IRR({flows})", "IRR({flows},{r})"],
    "MIRR": ["MIRR({flows},{r},{r})"],
    "XNPV": ["XNPV({r},{xflows},{fdates})"],
    "XIRR": ["XIRR({xflows},{fdates})", "XIRR({xflows},{fdates},{r})"],
    "DOLLARDE": ["DOLLARDE({x},{fraction})"],
    "DOLLARFR": ["DOLLARFR({x},{fraction})"],
    # Bonds, coupons and discounted securities.
    "ACCRINT": ["ACCRINT({issue},{first},{settle},{r},{amt},{freq},{basis})"],
    "ACCRINTM": ["ACCRINTM({issue},{settle},{r},{amt},{basis})"],
    "COUPDAYBS": ["COUPDAYBS({settle},{mat},{freq},{basis})"],
    "COUPDAYS": ["COUPDAYS({settle},{mat},{freq},{basis})"],
    "COUPDAYSNC": ["COUPDAYSNC({settle},{mat},{freq},{basis})"],
    "COUPNCD": ["COUPNCD({settle},{mat},{freq},{basis})"],
    "COUPNUM": ["COUPNUM({settle},{mat},{freq},{basis})"],
    "COUPPCD": ["COUPPCD({settle},{mat},{freq},{basis})"],
    "PRICE": ["PRICE({settle},{mat},{r},{r},100,{freq},{basis})"],
    "YIELD": ["YIELD({settle},{mat},{r},{price},100,{freq},{basis})"],
    "DURATION": ["DURATION({settle},{mat},{r},{r},{freq},{basis})"],
    "MDURATION": ["MDURATION({settle},{mat},{r},{r},{freq},{basis})"],
    "DISC": ["DISC({settle},{mat},{price},100,{basis})"],
    "PRICEDISC": ["PRICEDISC({settle},{mat},{r},100,{basis})"],
    "YIELDDISC": ["YIELDDISC({settle},{mat},{price},100,{basis})"],
    "INTRATE": ["INTRATE({settle},{mat},{amt},{amt},{basis})"],
    "RECEIVED": ["RECEIVED({settle},{mat},{amt},{r},{basis})"],
    "PRICEMAT": ["PRICEMAT({settle},{mat},{issue},{r},{r},{basis})"],
    "YIELDMAT": ["YIELDMAT({settle},{mat},{issue},{r},{price},{basis})"],
    "TBILLPRICE": ["TBILLPRICE({settle:a},{settle:a}+{tdays},{r})"],
    "TBILLYIELD": ["TBILLYIELD({settle:a},{settle:a}+{tdays},{price})"],
    "TBILLEQ": ["TBILLEQ({settle:a},{settle:a}+{tdays},{r})"],
    # The odd last period: settlement after the last interest date.
    "ODDLPRICE": ["ODDLPRICE({last:l}+{days},EDATE({last:l},{months}),{last:l},{r},{r},100,{freq},{basis})"],
    "ODDLYIELD": ["ODDLYIELD({last:l}+{days},EDATE({last:l},{months}),{last:l},{r},{price},100,{freq},{basis})"],
}


# Names of ours that LibreOffice 7.4 lacks, or has with another meaning:
# listed once here and not called.
NEWER = "newer than LibreOffice 7.4"
NOT_CALLED = {
    **{name: NEWER for name in (
        "ARRAYTOTEXT", "BYCOL", "BYROW", "CHOOSECOLS", "CHOOSEROWS", "DETECTLANGUAGE", "DROP", "EXPAND",
        "FILTER", "GROUPBY", "HSTACK", "ISOMITTED", "LAMBDA", "LET", "MAKEARRAY", "MAP", "PERCENTOF",
        "PIVOTBY", "RANDARRAY", "REDUCE", "REGEXEXTRACT", "REGEXREPLACE", "REGEXTEST", "SCAN", "SEQUENCE",
        "SINGLE", "SORT", "SORTBY", "STOCKHISTORY", "TAKE", "TEXTAFTER", "TEXTBEFORE", "TEXTSPLIT", "TOCOL",
        "TOROW", "TRANSLATE", "TRIMRANGE", "UNIQUE", "VALUETOTEXT", "VSTACK", "WRAPCOLS", "WRAPROWS",
        "XLOOKUP", "XMATCH", "IMAGE", "BINOM.DIST.RANGE")},
    **{name: "not in LibreOffice 7.4 (the inverse complex functions)" for name in (
        "IMACOS", "IMACOSH", "IMACOT", "IMASIN", "IMASINH", "IMATAN", "IMATANH")},
    **{name: "not in LibreOffice 7.4 (the hyperbolic complex tangent and cotangent)" for name in (
        "IMTANH", "IMCOTH")},
    **{name: "a server or add-in call: LibreOffice reads none of them, and here they answer a fixed error"
       for name in ("CALL", "REGISTER.ID", "RTD", "CUBEKPIMEMBER", "CUBEMEMBER", "CUBEMEMBERPROPERTY",
                    "CUBERANKEDMEMBER", "CUBESET", "CUBESETCOUNT", "CUBEVALUE")},
    "WEBSERVICE": "fetches from the network in LibreOffice; neither program may in a test",
    "DBCS": "not in LibreOffice 7.4 (its JIS is called instead)",
    "PHONETIC": "not in LibreOffice 7.4",
    "ECMA.CEILING": "not in LibreOffice 7.4 (ISO.CEILING and CEILING.PRECISE are called instead)",
    "ISO.FLOOR": "not in LibreOffice 7.4 (FLOOR.PRECISE is called instead)",
    "F.DIST.2T": "not in LibreOffice 7.4",
    **{name: "LibreOffice 7.4 answers #VALUE! for every call, the common application's own examples included"
       for name in ("ODDFPRICE", "ODDFYIELD")},
    **{name: "an .ods file's own function, which LibreOffice reads from .ods files only (test_ods_constructs "
             "compares it there)" for name in ("ODF.CEILING", "ODF.FLOOR")},
}

# LibreOffice 7.4 reads these names only in another stored form than the
# one the common application writes (the complex functions without their
# prefix, BAHTTEXT with one); the calls are written in the form it reads,
# which ours reads as well.
LIBREOFFICE_FORMS = {
    **{name: "" for name in ("IMCOSH", "IMCOT", "IMCSC", "IMCSCH", "IMSEC", "IMSECH", "IMSINH", "IMTAN")},
    "BAHTTEXT": "_xlfn.",
}

# Relative tolerance of a number, by family: results both programs compute
# exactly agree to the 15 significant digits LibreOffice writes; closed
# forms of the elementary functions to a few units more; special-function
# kernels and series to 1e-9; iterative solvers to their stopping rules.
EXACT, CLOSED, KERNEL, SOLVER = 1e-14, 1e-12, 1e-9, 1e-7
# LibreOffice's Bessel K and Y are polynomial approximations good to about
# 1e-9 (ours agree with scipy to 1e-14).
APPROXIMATED = {"BESSELK": 1e-8, "BESSELY": 1e-8}
KERNELS = (
    "BESSELI", "BESSELJ", "BESSELK", "BESSELY", "ERF", "ERF.PRECISE", "ERFC", "ERFC.PRECISE", "GAMMA",
    "GAMMALN", "GAMMALN.PRECISE", "NORM.DIST", "NORMDIST", "NORM.S.DIST", "NORMSDIST", "LOGNORM.DIST",
    "LOGNORMDIST", "GAUSS", "PHI", "Z.TEST", "ZTEST", "BINOM.DIST", "BINOMDIST", "HYPGEOM.DIST",
    "HYPGEOMDIST", "NEGBINOM.DIST", "NEGBINOMDIST", "POISSON", "POISSON.DIST", "GAMMA.DIST", "GAMMADIST",
    "BETA.DIST", "BETADIST", "CHISQ.DIST", "CHIDIST", "CHISQ.DIST.RT", "F.DIST", "F.DIST.RT", "FDIST",
    "T.DIST", "T.DIST.2T", "T.DIST.RT", "TDIST", "CHISQ.TEST", "CHITEST", "F.TEST", "FTEST", "T.TEST",
    "TTEST", "IMARGUMENT", "IMABS")
SOLVERS = (
    "NORM.INV", "NORMINV", "NORM.S.INV", "NORMSINV", "LOGNORM.INV", "LOGINV", "GAMMA.INV", "GAMMAINV",
    "BETA.INV", "BETAINV", "CHISQ.INV", "CHISQ.INV.RT", "CHIINV", "F.INV", "F.INV.RT", "FINV", "T.INV",
    "T.INV.2T", "TINV", "CONFIDENCE.T", "RATE", "IRR", "XIRR", "YIELD", "ODDLYIELD", "FORECAST.ETS",
    "FORECAST.ETS.CONFINT", "FORECAST.ETS.STAT", "AMORDEGRC")
EXACTLY = (
    "SUM", "COUNT", "COUNTA", "COUNTBLANK", "MAX", "MIN", "MAXA", "MINA", "ABS", "ROUND", "ROUNDUP",
    "ROUNDDOWN", "INT", "TRUNC", "CEILING", "CEILING.MATH", "CEILING.PRECISE", "ISO.CEILING", "FLOOR",
    "FLOOR.MATH", "FLOOR.PRECISE", "MROUND", "EVEN", "ODD", "MOD", "QUOTIENT", "SIGN", "GCD", "LCM",
    "COMBIN", "COMBINA", "PERMUT", "PERMUTATIONA", "FACT", "FACTDOUBLE", "MULTINOMIAL", "BIN2DEC",
    "HEX2DEC", "OCT2DEC", "DECIMAL", "ARABIC", "BITAND", "BITOR", "BITXOR", "BITLSHIFT", "BITRSHIFT",
    "IMREAL", "IMAGINARY", "DELTA", "GESTEP", "LARGE", "SMALL", "MODE", "MODE.SNGL", "MODE.MULT", "RANK",
    "RANK.EQ", "FREQUENCY", "VLOOKUP", "HLOOKUP", "LOOKUP", "MATCH", "INDEX", "CHOOSE", "AREAS", "COLUMN",
    "COLUMNS", "ROW", "ROWS", "OFFSET", "INDIRECT", "SHEET", "SHEETS", "ERROR.TYPE", "N", "TYPE", "COUNTIF",
    "COUNTIFS", "SUMIF", "SUMIFS", "MAXIFS", "MINIFS",
    "DCOUNT", "DCOUNTA", "DMAX", "DMIN", "DSUM", "DGET", "CODE", "UNICODE", "LEN", "LENB", "FIND", "FINDB",
    "SEARCH", "SEARCHB", "NUMBERVALUE", "VALUE", "DATE", "DATEDIF", "DATEVALUE", "DAY", "MONTH", "YEAR",
    "DAYS", "DAYS360", "EDATE", "EOMONTH", "HOUR", "MINUTE", "SECOND", "WEEKDAY", "WEEKNUM", "ISOWEEKNUM",
    "NETWORKDAYS", "NETWORKDAYS.INTL", "WORKDAY", "WORKDAY.INTL", "COUPDAYBS", "COUPDAYS", "COUPNCD",
    "COUPNUM", "COUPPCD", "COUPDAYSNC", "SLN")


def tolerance(name):
    if name in APPROXIMATED:
        return APPROXIMATED[name]
    if name in EXACTLY:
        return EXACT
    if name in KERNELS:
        return KERNEL
    if name in SOLVERS:
        return SOLVER
    return CLOSED


def stored_prefixes():
    """Every name of ours with the prefix files store it with, read from the
    one table of names."""
    text = (ROOT / "src" / "formula" / "eval" / "name_table.cpp").read_text(encoding="utf-8")
    rows = re.findall(r'^\s*\{"([^"]+)", Op::\w+, \{[^}]*\}(?:, (XLFN|XLWS))?\},', text, re.M)
    prefix = {"XLFN": "_xlfn.", "XLWS": "_xlfn._xlws.", "": ""}
    return {name: prefix[kind] for name, kind in rows}


def data_layout():
    """The data sheet: {(row, col): value} and, per kind, the references its
    placeholders draw from."""
    cells, refs = {}, {}
    for col, (kind, values) in enumerate(POOLS.items(), 1):
        refs[kind] = []
        for row, value in enumerate(values, 1):
            if value is not None:
                cells[(row, col)] = value
            refs[kind].append(f"{DATA_SHEET}!{get_column_letter(col)}{row}")
    assert len(POOLS) < BLOCKS_FROM
    col = BLOCKS_FROM
    for kind, blocks in BLOCKS.items():
        refs[kind] = []
        for block in blocks:
            width = max(len(r) for r in block)
            for dr, values in enumerate(block):
                for dc, value in enumerate(values):
                    if value is not None:
                        cells[(1 + dr, col + dc)] = value
            refs[kind].append(f"{DATA_SHEET}!{get_column_letter(col)}1:"
                              f"{get_column_letter(col + width - 1)}{len(block)}")
            col += width + 1
    for kind, values in LITERALS.items():
        refs[kind] = values
    assert len(refs) == len(POOLS) + len(BLOCKS) + len(LITERALS), "a kind named twice"
    return cells, refs


PLACEHOLDER = re.compile(r"\{(\w+)(?::(\w+))?\}")


def calls():
    """[(function name, formula)] in a fixed order: up to DRAWS distinct
    formulas per template."""
    _, refs = data_layout()
    out = []
    for name, templates in TEMPLATES.items():
        seen = set()
        for template in templates:
            rng = random.Random(template)
            for _ in range(DRAWS):
                tags = {}

                def draw(match):
                    kind, tag = match.group(1), match.group(2)
                    if tag is None:
                        return rng.choice(refs[kind])
                    if tag not in tags:
                        tags[tag] = rng.choice(refs[kind])
                    return tags[tag]

                formula = "=" + PLACEHOLDER.sub(draw, template)
                if formula not in seen:
                    seen.add(formula)
                    out.append((name, formula))
    return out


NAME_CALL = re.compile(r"(?<![\w.!])([A-Z][A-Z0-9.]*)\(")


def stored(formula, prefixes):
    """The formula as a file stores it: newer names with their prefix."""
    def prefix(match):
        name = match.group(1)
        return LIBREOFFICE_FORMS.get(name, prefixes.get(name, "")) + match.group(0)
    return NAME_CALL.sub(prefix, formula)


def shown_values(formula):
    """The formula with each data cell, and each block of up to 12 cells,
    replaced by what it holds, for a reader of the table."""
    cells, _ = data_layout()

    def one(row, col):
        v = cells.get((row, col))
        if isinstance(v, datetime.date):
            return f"date({v.isoformat()})"
        return "blank" if v is None else repr(v)

    def position(letters, digits):
        return int(digits), column_index_from_string(letters)

    def value(match):
        top, left = position(match.group(1), match.group(2))
        if match.group(3) is None:
            return one(top, left)
        bottom, right = position(match.group(3), match.group(4))
        if (bottom - top + 1) * (right - left + 1) > 12:
            return match.group(0)
        return "[" + ", ".join(one(r, c) for r in range(top, bottom + 1) for c in range(left, right + 1)) + "]"

    return re.sub(rf"{DATA_SHEET}!([A-Z]+)(\d+)(?::([A-Z]+)(\d+))?", value, formula)
