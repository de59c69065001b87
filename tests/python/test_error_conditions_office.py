"""150 error conditions, each of a different function (zero divisors,
aggregates over nothing, arguments outside a function's domain or of the
wrong kind, things not found), against LibreOffice.

Each formula gives the value the common spreadsheet application gives.
LibreOffice computes the same workbook, saved by us without cached values;
it agrees on which cells are errors and on their kind, but for the cases of
KNOWN, one row and one reason each."""
import pytest

import office
from verdamo import ExcelError, Vm

E = ExcelError

# A1:A3 numbers, B1:B3 blank, C1 text, E1:E3 one repeated value, F1:F3
# probabilities, G1:G3 negatives.
FIXTURE = {
    (1, 1): 1, (2, 1): 2, (3, 1): 3, (1, 3): "x",
    (1, 5): 1, (2, 5): 1, (3, 5): 1,
    (1, 6): 0.2, (2, 6): 0.3, (3, 6): 0.5,
    (1, 7): -1, (2, 7): -2, (3, 7): -3,
}

CASES = [
    # zero divisors
    ("=MOD(5,0)", E("#DIV/0!")),
    ("=QUOTIENT(1,0)", E("#DIV/0!")),
    ("=POWER(0,-1)", E("#DIV/0!")),
    ("=ATAN2(0,0)", E("#DIV/0!")),
    ("=COT(0)", E("#DIV/0!")),
    ("=CSC(0)", E("#DIV/0!")),
    ("=COTH(0)", E("#DIV/0!")),
    ("=CSCH(0)", E("#DIV/0!")),
    ("=SLN(1,0,0)", E("#DIV/0!")),
    ("=DOLLARFR(1,0)", E("#DIV/0!")),
    ("=STEYX(A1:A2,A1:A2)", E("#DIV/0!")),
    ("=F.TEST(A1,A1)", E("#DIV/0!")),
    ("=LOG(8,1)", E("#DIV/0!")),
    # empty aggregates and too few numbers
    ("=MAX(B1:B3)", 0),
    ("=MIN(B1:B3)", 0),
    ("=MAXA(B1:B3)", 0),
    ("=MINA(B1:B3)", 0),
    ('=MAXIFS(A1:A3,A1:A3,">9")', 0),
    ('=MINIFS(A1:A3,A1:A3,">9")', 0),
    ("=AGGREGATE(4,6,B1:B3)", 0),
    ("=SUM(B1:B3)", 0),
    ("=SUMSQ(B1:B3)", 0),
    ("=PRODUCT(B1:B3)", 0),
    ('=SUMIF(A1:A3,">9")', 0),
    ("=COUNT(B1:B3)", 0),
    ("=AVERAGE(B1:B3)", E("#DIV/0!")),
    ("=AVERAGEA(B1:B3)", E("#DIV/0!")),
    ('=AVERAGEIF(A1:A3,">9")', E("#DIV/0!")),
    ('=AVERAGEIFS(A1:A3,A1:A3,">9")', E("#DIV/0!")),
    ("=STDEV(1)", E("#DIV/0!")),
    ("=STDEV.S(1)", E("#DIV/0!")),
    ("=STDEVA(1)", E("#DIV/0!")),
    ("=STDEVP(B1:B3)", E("#DIV/0!")),
    ("=STDEV.P(B1:B3)", E("#DIV/0!")),
    ("=STDEVPA(B1:B3)", E("#DIV/0!")),
    ("=VAR(1)", E("#DIV/0!")),
    ("=VAR.S(1)", E("#DIV/0!")),
    ("=VARA(1)", E("#DIV/0!")),
    ("=VARP(B1:B3)", E("#DIV/0!")),
    ("=VAR.P(B1:B3)", E("#DIV/0!")),
    ("=VARPA(B1:B3)", E("#DIV/0!")),
    ("=KURT(1,2,3)", E("#DIV/0!")),
    ("=SKEW(1,2)", E("#DIV/0!")),
    ("=SKEW.P(1,1)", E("#DIV/0!")),
    ("=SUBTOTAL(1,B1:B3)", E("#DIV/0!")),
    ("=COVARIANCE.S(A1,A1)", E("#DIV/0!")),
    ("=MEDIAN(B1:B3)", E("#NUM!")),
    ("=MODE(B1:B3)", E("#NUM!")),
    ("=PERCENTILE(B1:B3,0.5)", E("#NUM!")),
    ("=QUARTILE(B1:B3,1)", E("#NUM!")),
    ("=PERCENTRANK(B1:B3,1)", E("#NUM!")),
    ("=AVEDEV(B1:B3)", E("#NUM!")),
    ("=DEVSQ(B1:B3)", E("#NUM!")),
    ("=GEOMEAN(B1:B3)", E("#NUM!")),
    ("=HARMEAN(B1:B3)", E("#NUM!")),
    ("=LARGE(B1:B3,1)", E("#NUM!")),
    ("=SMALL(B1:B3,1)", E("#NUM!")),
    ("=TRIMMEAN(B1:B3,0.1)", E("#NUM!")),
    # regression with x that does not vary
    ("=SLOPE(A1:A3,E1:E3)", E("#DIV/0!")),
    ("=INTERCEPT(A1:A3,E1:E3)", E("#DIV/0!")),
    ("=CORREL(A1:A3,E1:E3)", E("#DIV/0!")),
    ("=PEARSON(A1:A3,E1:E3)", E("#DIV/0!")),
    ("=RSQ(A1:A3,E1:E3)", E("#DIV/0!")),
    ("=FORECAST(1,A1:A3,E1:E3)", E("#DIV/0!")),
    # domains
    ("=SQRT(-1)", E("#NUM!")),
    ("=LN(0)", E("#NUM!")),
    ("=LOG10(0)", E("#NUM!")),
    ("=ACOS(2)", E("#NUM!")),
    ("=ASIN(2)", E("#NUM!")),
    ("=FACT(-1)", E("#NUM!")),
    ("=COMBIN(2,3)", E("#NUM!")),
    ("=EXP(1000)", E("#NUM!")),
    ("=GCD(-1)", E("#NUM!")),
    ("=MROUND(5,-2)", E("#NUM!")),
    ("=RANDBETWEEN(2,1)", E("#NUM!")),
    ("=PERCENTILE.EXC(A1:A3,0.01)", E("#NUM!")),
    ("=QUARTILE.EXC(A1:A3,0)", E("#NUM!")),
    ("=STANDARDIZE(1,1,0)", E("#NUM!")),
    ("=NORM.INV(2,0,1)", E("#NUM!")),
    ("=NORM.S.INV(0)", E("#NUM!")),
    ("=LOGNORM.DIST(-1,0,1,TRUE)", E("#NUM!")),
    ("=BINOM.DIST(5,3,0.5,TRUE)", E("#NUM!")),
    ("=CHISQ.INV(2,1)", E("#NUM!")),
    ("=T.DIST(1,0,TRUE)", E("#NUM!")),
    ("=GROWTH(G1:G3,A1:A3)", E("#NUM!")),
    ('=HEX2BIN("FFF",2)', E("#NUM!")),
    ("=BITAND(-1,1)", E("#NUM!")),
    ("=BITLSHIFT(1,100)", E("#NUM!")),
    ('=IMABS("x")', E("#NUM!")),
    ("=PMT(0.1,0,100)", E("#NUM!")),
    ("=IRR(A1:A3)", E("#NUM!")),
    ("=IPMT(0.1,5,3,100)", E("#NUM!")),
    ("=SYD(1,0,0,1)", E("#NUM!")),
    ('=DATEDIF(2,1,"d")', E("#NUM!")),
    ("=WEEKDAY(1,9)", E("#NUM!")),
    ("=NETWORKDAYS.INTL(1,10,99)", E("#NUM!")),
    ("=MONTH(-1)", E("#NUM!")),
    ("=DAY(-1)", E("#NUM!")),
    # wrong kinds
    ('=ROUND("x",1)', E("#VALUE!")),
    ('=ABS("x")', E("#VALUE!")),
    ('=INT("x")', E("#VALUE!")),
    ('=SIGN("x")', E("#VALUE!")),
    ('=SIN("x")', E("#VALUE!")),
    ('=RADIANS("x")', E("#VALUE!")),
    ('=DELTA("x")', E("#VALUE!")),
    ('=ERF("x")', E("#VALUE!")),
    ('=COMPLEX(1,1,"k")', E("#VALUE!")),
    ('=DATEVALUE("x")', E("#VALUE!")),
    ('=TIMEVALUE("x")', E("#VALUE!")),
    ('=EDATE("x",1)', E("#VALUE!")),
    ('=EOMONTH("x",1)', E("#VALUE!")),
    ('=YEAR("x")', E("#VALUE!")),
    ('=ISOWEEKNUM("x")', E("#VALUE!")),
    ('=WORKDAY("x",1)', E("#VALUE!")),
    ('=VALUE("x")', E("#VALUE!")),
    ('=NUMBERVALUE("x")', E("#VALUE!")),
    ('=CODE("")', E("#VALUE!")),
    ('=UNICODE("")', E("#VALUE!")),
    ("=UNICHAR(1114112)", E("#VALUE!")),
    ('=REPT("a",-1)', E("#VALUE!")),
    ("=ROMAN(-1)", E("#VALUE!")),
    ("=MDETERM(A1:A3)", E("#VALUE!")),
    ("=MMULT(A1:A3,A1:A3)", E("#VALUE!")),
    ("=SUMPRODUCT(A1:A3,A1:A2)", E("#VALUE!")),
    ("=CHOOSE(5,1,2)", E("#VALUE!")),
    ('=ISEVEN("x")', E("#VALUE!")),
    ("=LEN(1/0)", E("#DIV/0!")),
    ("=UPPER(NA())", E("#N/A")),
    ("=EXACT(1/0,1)", E("#DIV/0!")),
    ('=CONCATENATE("a",NA())', E("#N/A")),
    # nothing found and mismatched lists
    ('=FIND("z","abc")', E("#VALUE!")),
    ('=SEARCH("z","abc")', E("#VALUE!")),
    ("=VLOOKUP(9,A1:A3,1,FALSE)", E("#N/A")),
    ("=HLOOKUP(9,A1:C1,1,FALSE)", E("#N/A")),
    ("=MATCH(9,A1:A3,0)", E("#N/A")),
    ("=LOOKUP(0,A1:A3)", E("#N/A")),
    ("=INDEX(A1:A3,5)", E("#REF!")),
    ("=OFFSET(A1,-1,0)", E("#REF!")),
    ('=INDIRECT("?")', E("#REF!")),
    ("=IFS(FALSE,1)", E("#N/A")),
    ("=SWITCH(1,2,3)", E("#N/A")),
    ("=NA()", E("#N/A")),
    ("=ERROR.TYPE(1)", E("#N/A")),
    ('=CONVERT(1,"m","kg")', E("#N/A")),
    ("=PROB(A1:A3,F1:F2,1)", E("#N/A")),
    ("=COVAR(A1:A3,A1:A2)", E("#N/A")),
    ("=SUMXMY2(A1:A3,A1:A2)", E("#N/A")),
    ("=RANK.AVG(9,A1:A3)", E("#N/A")),
    ("=PERCENTRANK.EXC(A1:A3,9)", E("#N/A")),
    ("=CHISQ.TEST(A1:A3,A1:A2)", E("#N/A")),
]

# LibreOffice's invalid-argument error reaches the file as #VALUE!.
OUT_OF_DOMAIN = "LibreOffice's invalid-argument #VALUE!; an argument outside the domain is #NUM!"
DIVIDES_BY_ZERO = "LibreOffice's invalid-argument #VALUE!; the common application divides by zero"
NOT_FOUND = "LibreOffice's invalid-argument #VALUE!; missing or mismatched data is #N/A"
OFF_THE_RANGE = "LibreOffice's invalid-argument #VALUE!; a reference off the range or grid is #REF!"
POLE = "LibreOffice gives #NUM! at a pole; the common application divides by zero"
BEFORE_EPOCH = "LibreOffice reads serials below 1 as dates before 1900; the common application refuses them"

# LibreOffice's value where it differs from the common application's.
KNOWN = {
    "=QUOTIENT(1,0)": (E("#VALUE!"), DIVIDES_BY_ZERO),
    "=POWER(0,-1)": (E("#NUM!"), POLE),
    "=ATAN2(0,0)": (0, "LibreOffice gives 0 for the angle of the origin; the common application #DIV/0!"),
    "=COT(0)": (E("#NUM!"), POLE),
    "=CSC(0)": (E("#NUM!"), POLE),
    "=COTH(0)": (E("#NUM!"), POLE),
    "=CSCH(0)": (E("#NUM!"), POLE),
    "=DOLLARFR(1,0)": (E("#VALUE!"), DIVIDES_BY_ZERO),
    "=STEYX(A1:A2,A1:A2)": (E("#VALUE!"), DIVIDES_BY_ZERO),
    "=F.TEST(A1,A1)": (E("#VALUE!"), DIVIDES_BY_ZERO),
    "=LOG(8,1)": (E("#VALUE!"), DIVIDES_BY_ZERO),
    "=COVARIANCE.S(A1,A1)": (E("#VALUE!"), DIVIDES_BY_ZERO),
    "=MEDIAN(B1:B3)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=MODE(B1:B3)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=PERCENTILE(B1:B3,0.5)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=QUARTILE(B1:B3,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=PERCENTRANK(B1:B3,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=DEVSQ(B1:B3)": (E("#DIV/0!"), "LibreOffice divides by the count of no numbers; the common application #NUM!"),
    "=LARGE(B1:B3,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=SMALL(B1:B3,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=TRIMMEAN(B1:B3,0.1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=SQRT(-1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=LN(0)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=LOG10(0)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=FACT(-1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=COMBIN(2,3)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=GCD(-1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=MROUND(5,-2)": (6, "LibreOffice rounds across signs; the common application refuses them with #NUM!"),
    "=RANDBETWEEN(2,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=PERCENTILE.EXC(A1:A3,0.01)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=QUARTILE.EXC(A1:A3,0)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=STANDARDIZE(1,1,0)": (E("#DIV/0!"), "LibreOffice divides by the zero deviation; the common application #NUM!"),
    "=NORM.INV(2,0,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=NORM.S.INV(0)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=LOGNORM.DIST(-1,0,1,TRUE)": (0, "LibreOffice gives 0 below zero; the common application #NUM!"),
    "=BINOM.DIST(5,3,0.5,TRUE)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=CHISQ.INV(2,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=T.DIST(1,0,TRUE)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=GROWTH(G1:G3,A1:A3)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=HEX2BIN(\"FFF\",2)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=BITAND(-1,1)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=BITLSHIFT(1,100)": (2.0 ** 100, "LibreOffice shifts past 53 bits; the common application #NUM!"),
    "=IMABS(\"x\")": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=IRR(A1:A3)": (E("#N/A"), "LibreOffice #N/A when no rate is found; the common application #NUM!"),
    "=IPMT(0.1,5,3,100)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=DATEDIF(2,1,\"d\")": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=WEEKDAY(1,9)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=NETWORKDAYS.INTL(1,10,99)": (E("#VALUE!"), OUT_OF_DOMAIN),
    "=MONTH(-1)": (12, BEFORE_EPOCH),
    "=DAY(-1)": (29, BEFORE_EPOCH),
    "=CODE(\"\")": (0, "LibreOffice gives 0 for the empty text; the common application #VALUE!"),
    "=INDEX(A1:A3,5)": (E("#VALUE!"), OFF_THE_RANGE),
    "=OFFSET(A1,-1,0)": (E("#VALUE!"), OFF_THE_RANGE),
    "=CONVERT(1,\"m\",\"kg\")": (E("#VALUE!"), NOT_FOUND),
    "=COVAR(A1:A3,A1:A2)": (E("#VALUE!"), NOT_FOUND),
    "=SUMXMY2(A1:A3,A1:A2)": (E("#VALUE!"), NOT_FOUND),
    "=RANK.AVG(9,A1:A3)": (E("#VALUE!"), NOT_FOUND),
    "=PERCENTRANK.EXC(A1:A3,9)": (E("#VALUE!"), NOT_FOUND),
    "=CHISQ.TEST(A1:A3,A1:A2)": (E("#VALUE!"), NOT_FOUND),
}

COLUMN = 11  # K


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    vm = Vm()
    for (row, col), value in FIXTURE.items():
        vm.set_cell(row, col, value)
    for row, (formula, _) in enumerate(CASES, start=1):
        vm.set_cell_formula(row, COLUMN, formula)
    ours = [vm.get_cell(row, COLUMN) for row in range(1, len(CASES) + 1)]
    theirs = office.recomputed(vm, tmp_path_factory.mktemp("errors"), "errors")
    return [(formula, expected, ours[row - 1], theirs.get((row, COLUMN)))
            for row, (formula, expected) in enumerate(CASES, start=1)]


def test_each_case_is_a_different_function():
    names = {formula[1:formula.index("(")] for formula, _ in CASES}
    assert len(CASES) == len(names) == 150
    assert set(KNOWN) <= {formula for formula, _ in CASES}


def test_we_give_the_common_applications_values(computed):
    wrong = [(f, want, got) for f, want, got, _ in computed if not (got == want and type(got) is type(want))]
    assert not wrong


def agrees(ours, theirs):
    """LibreOffice's value (an error read back as its literal) against ours."""
    if isinstance(theirs, str) and theirs.startswith("#"):
        return ExcelError(theirs) == ours
    return not isinstance(ours, ExcelError) and theirs == pytest.approx(ours, rel=1e-12)


def test_libreoffice_agrees_but_for_the_known_differences(computed):
    differ = []
    for formula, _, ours, theirs in computed:
        if formula in KNOWN:
            if not agrees(KNOWN[formula][0], theirs):
                differ.append((formula, "LibreOffice now gives", theirs))
        elif not agrees(ours, theirs):
            differ.append((formula, ours, theirs))
    assert not differ
