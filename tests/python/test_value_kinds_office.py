"""Values read by their kind as the reference spreadsheets read them, against
LibreOffice: a date a function gives is a number; a Boolean typed as an
argument counts as 1 or 0 in the numeric aggregates; a match type or
range_lookup may be a Boolean (a match type counts by its sign); a text
tested by IF is a truth value only as TRUE or FALSE; criteria match by kind (patterns texts only,
"<>x" every value not equal to x, orderings with a number numbers only);
numbers compare to 15 significant digits and a formula's last addition or
subtraction cancels to 0.

Each table row holds the common application's answer, checked here and in
LibreOffice; where LibreOffice answers otherwise the row stands in
KNOWN_DIFFERENCES with its value there and the reason we follow the common
application. Generated formulas (fixed seed) over the same columns must agree
with LibreOffice except the rows of KNOWN_DIFFERENCES."""
import datetime
import random

import openpyxl
import pytest

import office
from verdamo import ExcelError, load_workbook

NA, NUM, VALUE, DIV0 = ExcelError("#N/A"), ExcelError("#NUM!"), ExcelError("#VALUE!"), ExcelError("#DIV/0!")

# A: the mixed column (5, blank, TRUE, "12", 8, "text") and more kinds
# below it; B: 1 to 6 beside it, then powers of two; C: 3, blank, -2, "x", 0;
# D: a date a function gives and 5; E: 0.1+0.2 computed and 0.3 typed;
# F:G a one-field database with criteria blocks in H:K.
DATA = {
    "A1": 5, "A3": True, "A4": "12", "A5": 8, "A6": "text",
    "A7": '=""', "A8": "=NA()", "A9": "=DATE(2024,1,1)", "A10": False, "A11": -3, "A12": "apple",
    **{f"B{r}": r for r in range(1, 7)}, **{f"B{r}": 2 ** (r - 1) for r in range(7, 13)},
    "C1": 3, "C3": -2, "C4": "x", "C5": 0,
    "D1": "=DATE(2024,1,1)", "D2": 5,
    "E1": "=0.1+0.2", "E2": 0.3,
    "F1": "V", "F2": 5, "F3": 5, "F4": "a", "F5": "=EDATE(D1,1)",
    "H1": "V", "H2": "<>5", "I1": "V", "I2": "a*", "J1": "V", "J2": ">=45292", "K1": "V", "K2": "<>a",
}

CASES = [
    # 1. A date a function gives is a number to every operator and function.
    ("=SUM(D1:D2)", 45297),
    ("=ISNUMBER(D1)", True),
    ("=MIN(D1,50000)", 45292),
    ("=MAX(DATE(2024,1,1),1)", 45292),
    ("=AVERAGE(DATE(2024,1,1))", 45292),
    ("=SUM(EDATE(D1,1),1)", 45324),
    ('=""&DATE(2024,5,31)', "45443"),
    ('=_xlfn.TEXTJOIN("-",TRUE,DATE(2024,5,31),1)', "45443-1"),
    ('=CONCATENATE(DATE(2024,5,31),"x")', "45443x"),
    ("=LEN(D1)", 5),
    ("=COUNT(D1:D2,EOMONTH(D1,0))", 3),
    ("=MEDIAN(D1,D2,1)", 5),
    ("=D1=45292", True),
    ('=COUNTIF(D1:D2,">=45292")', 1),
    ("=SUMPRODUCT(D1:D2*1)", 45297),
    ("=MAX(WORKDAY(D1,1),D1)", 45293),
    ("=TYPE(DATE(2024,1,1))", 1),
    ("=N(DATE(2024,1,1))", 45292),
    ('=ISNUMBER(DATEVALUE("2024-01-01"))', True),
    ('=IF(D1,"y","n")', "y"),
    ("=MATCH(45292,D1:D2,0)", 1),
    ("=VLOOKUP(DATE(2024,1,1),D1:D2,1,FALSE)", 45292),
    ("=LARGE(D1:D2,1)", 45292),
    ("=DATEVALUE(DATE(2024,1,1))", VALUE),  # a number, no date text
    # 2. A Boolean typed as an argument counts as 1 or 0; in references and
    # arrays it is skipped.
    ("=AVERAGE(1,2,TRUE)", 4 / 3),
    ("=AVERAGE(1,2,FALSE)", 1),
    ("=COUNT(1,TRUE)", 2),
    ("=MIN(2,3,TRUE)", 1),
    ("=MAX(-2,TRUE)", 1),
    ("=MEDIAN(1,2,TRUE)", 1),
    ("=STDEV(1,2,TRUE)", 3 ** -0.5),
    ("=VAR(1,2,TRUE)", 1 / 3),
    ("=PRODUCT(2,TRUE)", 2),
    ("=GEOMEAN(4,TRUE)", 2),
    ("=HARMEAN(1,TRUE)", 1),
    ("=AVEDEV(1,TRUE,3)", 8 / 9),
    ("=DEVSQ(1,TRUE,3)", 8 / 3),
    ("=MODE(1,TRUE,TRUE,2)", 1),
    ("=_xlfn.VAR.P(1,FALSE)", 0.25),
    ("=SUMSQ(TRUE,2)", 5),
    ("=AVERAGE(2,1=1)", 1.5),  # computed in the call: typed as well
    ("=AVERAGE({1,TRUE})", 1),
    ("=COUNT({1,TRUE,FALSE})", 1),
    ("=COUNT(A3,A5)", 1),
    ("=AVERAGE(A1:A3)", 5),
    # 3. Match types and range_lookup as Booleans (TRUE 1, FALSE 0).
    ("=MATCH(4,{3,1,4},FALSE)", 3),
    ("=MATCH(150,{0,100,500},TRUE)", 2),
    ("=MATCH(4,{3,1,4},)", 3),
    ('=MATCH(4,{3,1,4},"0")', 3),
    ("=MATCH(4,{1,2,3,4,5},2)", 4),  # only the type's sign counts
    ("=MATCH(4,{5,4,3,2,1},-0.5)", 2),
    # A text tested by IF or IFS is a truth value only as TRUE or FALSE.
    ('=IF("FALSE",1,2)', 2),
    ('=IF("abc",1,2)', VALUE),
    ("=IF(A6,1,2)", VALUE),
    ("=IF(A7,1,2)", VALUE),
    ("=IF(A2,1,2)", 2),
    ('=IFERROR(IF("x",1,2),"e")', "e"),
    ('=VLOOKUP(2,{1,"a";2,"b"},2,FALSE)', "b"),
    ('=VLOOKUP(2.5,{1,"a";2,"b"},2,TRUE)', "b"),
    ('=HLOOKUP(2,{1,2;"a","b"},2,FALSE)', "b"),
    # 4. Criteria through one matcher, over the mixed column A1:A6.
    ('=COUNTIF(A1:A6,"*")', 2),  # texts only
    ('=COUNTIF(A2,"*")', 0),
    ('=SUMIF(A1:A6,"*",B1:B6)', 10),
    ('=COUNTIF(A1:A6,"<>5")', 5),  # every cell not equal to 5
    ('=SUMIF(A1:A6,"<>5",B1:B6)', 20),
    ('=COUNTIF(C1:C5,"<=0")', 2),  # a comparison with a number: never a blank
    ('=COUNTIF(C1:C5,"<1")', 2),
    ('=COUNTIF(A7,"*")', 1),  # an empty text from a formula is a text
    ('=COUNTIF(A1:A12,"<>")', 11),  # every cell but a blank, the empty text too
    ('=COUNTIF(A1:A12,"a*")', 1),
    ('=COUNTIF(A1:A12,"<>text")', 11),
    ('=COUNTIF(A1:A12,"12")', 1),
    ('=COUNTIF(A1:A12,">=8")', 2),
    ('=COUNTIF(A1:A12,"<=12")', 3),
    ('=COUNTIFS(A1:A6,"<>5",B1:B6,">2")', 4),
    ('=AVERAGEIF(A1:A6,"<>5",B1:B6)', 4),
    ('=_xlfn.MAXIFS(B1:B6,A1:A6,"<>5")', 6),
    ('=_xlfn.MINIFS(B1:B6,A1:A6,"*")', 4),
    ("=DCOUNTA(F1:F5,1,H1:H2)", 2),
    ("=DGET(F1:F5,1,I1:I2)", "a"),
    ("=DSUM(F1:F5,1,J1:J2)", 45323),  # the EDATE date is a number
    ("=DSUM(F1:F5,1,K1:K2)", 45333),
    # 5. Numbers agree to 15 significant digits; a last addition or
    # subtraction that cancels gives 0.
    ("=0.1+0.2=0.3", True),
    ("=1-0.9=0.1", True),
    ("=TIME(11,19,19)=0.471747685185185", True),
    ("=0.1+0.2-0.3", 0),
    ("=(0.1+0.2-0.3)", 0),
    ("=1-0.9-0.1", 0),
    ("=E1-E2", 0),
    ("=E1=E2", True),
    ("=0.1+0.2<0.3", False),
    ("=0.1+0.2>=0.3", True),
    ("=0.1+0.2<>0.3", False),
    ('=IF(0.1+0.2=0.3,"y","n")', "y"),
    ("=_xlfn.IFS(1-0.9=0.1,1)", 1),
    ('=_xlfn.SWITCH(0.1+0.2,0.3,"y","n")', "y"),
    ("=COUNTIF(E1:E2,0.3)", 2),
    ('=COUNTIF(E1:E2,"<>0.3")', 0),
    ('=COUNTIF(E1:E2,">0.3")', 0),
    ("=MATCH(0.3,{0.30000000000000004},0)", NA),  # exact lookups stay exact
    ("=1*(0.1+0.2-0.3)", 2 ** -54),
    ("=MATCH(0.3,E1:E1,0)", NA),
]

BOOLEAN_CELLS = ("LibreOffice holds a Boolean as the number 1 or 0, so aggregates over references and arrays "
                 "count it; the common application documents that they skip it")
PATTERN_KIND = ("LibreOffice matches a pattern against the text of numbers, Booleans and errors too; the common "
                "application's COUNTIF documents '*' as counting the cells that contain text")
BOOLEAN_NUMBER = ("LibreOffice reads a Boolean as the number 1 or 0 in a criterion; the common application "
                  "compares numbers only with a number criterion")
LAST_OPERATION = ("LibreOffice cancels every addition and subtraction; the common application documents that "
                  "only a formula's last one cancels (1*(.5-.4-.1) is not 0)")
NOT_EQUAL_NUMBER = ("LibreOffice's '<>12' leaves out the text 12 as well; the common application leaves out only "
                    "the number 12")
EXACT_LOOKUP = ("LibreOffice's exact lookup in a range compares as its operators do; the common application's "
                "MATCH and VLOOKUP compare exactly, as both do in an array")

# Formula -> (LibreOffice's value, reason).
KNOWN_DIFFERENCES = {
    "=COUNT(A3,A5)": (2, BOOLEAN_CELLS),
    "=COUNT({1,TRUE,FALSE})": (3, BOOLEAN_CELLS),
    "=AVERAGE(A1:A3)": (3, BOOLEAN_CELLS),
    '=COUNTIF(A1:A6,"*")': (5, PATTERN_KIND),
    '=SUMIF(A1:A6,"*",B1:B6)': (19, PATTERN_KIND),
    '=_xlfn.MINIFS(B1:B6,A1:A6,"*")': (1, PATTERN_KIND),
    '=COUNTIF(A1:A12,"<=12")': (5, BOOLEAN_NUMBER),
    "=1*(0.1+0.2-0.3)": (0, LAST_OPERATION),
    "=MATCH(0.3,E1:E1,0)": (1, EXACT_LOOKUP),
    '=SUMIFS(B1:B12,A1:A12,"<>12")': (4049, NOT_EQUAL_NUMBER),
}


def serial(v):
    """A date as its serial (1900 system), anything else unchanged."""
    if isinstance(v, datetime.datetime):
        delta = v - datetime.datetime(1899, 12, 30)
        return delta.days + delta.seconds / 86400
    if isinstance(v, datetime.date):
        return (v - datetime.date(1899, 12, 30)).days
    return v


def same(ours, theirs):
    ours, theirs = serial(ours), serial(theirs)
    if isinstance(ours, ExcelError):
        return ours == theirs or (isinstance(theirs, str) and theirs == ours.code)
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours == theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        # A cancelled sum is exactly 0 on both sides, not merely near it.
        if ours == 0 or theirs == 0:
            return ours == theirs
        return abs(ours - theirs) <= 1e-12 * max(1.0, abs(theirs))
    if ours == "" and theirs is None:
        return True
    return ours == theirs


# --- Generated formulas ------------------------------------------------------

DIRECT = ["TRUE", "FALSE", "1>0", "2", "-1.5", "0.25", "DATE(2024,2,29)", "EDATE(D1,2)", "D1",
          "D2", "C1", "C3", "TODAY()>0"]
AGGREGATES = ["AVERAGE", "COUNT", "MIN", "MAX", "MEDIAN", "PRODUCT", "SUM", "STDEV", "VAR", "DEVSQ", "AVEDEV",
              "_xlfn.STDEV.P", "_xlfn.VAR.S"]
CRITERIA = ['"<>5"', '"<>8"', '"<>text"', '"<>"', '""', '"a*"', '"*pp*"', '"t?xt"', '"12"', '">=8"', '"<-1"',
            '">1.5"', '"<=-3"', "5", "A4", '"<>"&A1', '">="&D1', '"=apple"', '"<>12"']
CONDITIONAL = ["COUNTIF({r},{c})", "SUMIF({r},{c},{s})", "AVERAGEIF({r},{c},{s})", "COUNTIFS({r},{c})",
               "SUMIFS({s},{r},{c})", "_xlfn.MAXIFS({s},{r},{c})", "_xlfn.MINIFS({s},{r},{c})"]
DATES = ["DATE(2024,3,31)", "EDATE(D1,{k})", "EOMONTH(D1,{k})", "WORKDAY(D1,{k})", "D1", "DATEVALUE(\"2024-2-29\")"]


def aggregate(rnd):
    args = rnd.sample(DIRECT, rnd.randint(2, 4))
    return f"={rnd.choice(AGGREGATES)}({','.join(args)})"


def conditional(rnd):
    rows = rnd.choice([(1, 6), (1, 12), (3, 9)])
    r, s = f"A{rows[0]}:A{rows[1]}", f"B{rows[0]}:B{rows[1]}"
    return "=" + rnd.choice(CONDITIONAL).format(r=r, s=s, c=rnd.choice(CRITERIA))


def match_type(rnd):
    kind = rnd.choice(["TRUE", "FALSE", "1", "0", ""])
    table = rnd.choice(["{1,3,5,7}", "{2,4,6,8}"])
    wanted = rnd.choice(["3", "4", "5", "6.5", "D2"])
    if rnd.random() < 0.5:
        return f"=MATCH({wanted},{table},{kind})"
    return f'=VLOOKUP({wanted},{{1,"a";3,"b";5,"c";7,"d"}},2,{kind})'


def date_value(rnd):
    return rnd.choice(DATES).format(k=rnd.randint(-3, 14))


def dates(rnd):
    d, e = date_value(rnd), date_value(rnd)
    return rnd.choice([f'={d}&""', f"=ISNUMBER({d})", f"={d}>{45292 + rnd.randint(-40, 400)}", f"=LEN({d})",
                       f"=MAX({d},{e})", f"=SUM({d},{rnd.randint(1, 9)})", f"={d}-{e}", f'=COUNTIF(A1:A12,">="&{d})'])


def cancelling(rnd):
    # Decimals whose binary sum misses the decimal total by a bit or two: the
    # last operation cancels, or the comparison must see them equal.
    x, y = rnd.randint(1, 39) / 10, rnd.randint(1, 39) / 10
    a, b, z = f"{x:g}", f"{y:g}", f"{round(x + y, 1):g}"
    if rnd.random() < 0.2:
        a = rnd.choice(["E1", "E2"])
        b, z = "0.4", ("0.7" if rnd.random() < 0.5 else "0.1")
    return rnd.choice([f"={a}+{b}-{z}", f"={a}-{z}+{b}", f"={z}-{a}-{b}", f"={a}+{b}={z}", f"={z}-{a}={b}",
                       f"={z}-{a}<{b}", f"={a}+{b}>={z}"])


def generated(n=300, seed=70):
    rnd = random.Random(seed)
    makers = [aggregate, conditional, match_type, dates, cancelling, cancelling]
    out = []
    while len(out) < n:
        f = rnd.choice(makers)(rnd)
        if f not in out:
            out.append(f)
    return out


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("value_kinds")
    wb = openpyxl.Workbook()
    ws = wb.active
    for addr, v in DATA.items():
        ws[addr] = v
    formulas = [f for f, _ in CASES] + generated()
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 26, f)
    path = tmp / "kinds.xlsx"
    wb.save(path)
    theirs = office.values(path, tmp / "lo")[ws.title]
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    ours = {f: vm.get_cell(i, 26) for i, f in enumerate(formulas, 1)}
    lo = {f: theirs.get((i, 26)) for i, f in enumerate(formulas, 1)}
    return ours, lo


@pytest.mark.parametrize("formula, want", CASES, ids=[f for f, _ in CASES])
def test_case_against_libreoffice(computed, formula, want):
    ours, lo = computed
    assert same(ours[formula], want), ours[formula]
    lo_want = KNOWN_DIFFERENCES[formula][0] if formula in KNOWN_DIFFERENCES else want
    assert same(lo_want, lo[formula]), lo[formula]


def test_generated_formulas_agree_with_libreoffice(computed):
    ours, lo = computed
    differences = {}
    for f in generated():
        if f in KNOWN_DIFFERENCES:
            assert same(KNOWN_DIFFERENCES[f][0], lo[f]), (f, lo[f])
        elif not same(ours[f], lo[f]):
            differences[f] = (ours[f], lo[f])
    assert differences == {}
