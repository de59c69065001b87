"""Arguments by kind, one rule each for every function that has the kind,
and the everyday answers the common application gives that came with them:
rounding to a multiple, TEXT's minus sign, TRIM, SEARCH's escape, AND and OR
over a text, CHAR's character set, the leap day of 1900 and the dynamic-array
and LAMBDA forms.

Two parts. CASES: single calls with the common application's answer,
computed here (loaded and recalculated) and by LibreOffice; where LibreOffice
answers otherwise the call stands in KNOWN with the reason we follow the
common application; calls of functions LibreOffice 7.4 lacks are checked here
only. GENERATED: every call of the standing comparison (every_function_calls,
fixed seeds) with one argument changed by the rule of its kind, as the
parameter table (src/formula/eval/param_kinds.cpp) gives it: a whole number
with a fraction added, an error, a text where a flag is wanted, a logical
value read from a cell; each is compared with what the rule says, here and in
LibreOffice, and the rows where LibreOffice differs stand in KNOWN_GENERATED,
one reason per function and argument.
"""
import re
import zipfile
from pathlib import Path

import openpyxl
import pytest

import every_function_calls as catalogue
import office
from test_application_answers_office import same as equal
from test_every_function_office import computed_here_and_there, plain, same
from verdamo import ExcelError, load_workbook

NA, NUM, VALUE, DIV0, CALC = (ExcelError(e) for e in ("#N/A", "#NUM!", "#VALUE!", "#DIV/0!", "#CALC!"))

# A1 TRUE, A2 an error, A3 a sentence, B1:B5 numbers, C1:C3 a series, D1 the
# text "abc".
FIXTURE = {
    "A1": True, "A2": "=1/0", "A3": "the quick the brown the end",
    "B1": 1, "B2": 5, "B3": 3, "B4": 8, "B5": 2,
    "C1": 2, "C2": 4, "C3": 8, "D1": "abc",
}

CASES = [
    # ---- Rounding to a multiple: a quotient whole within its last bits is whole.
    ("=FLOOR(7.1,0.1)", 7.1),
    ("=_xlfn.FLOOR.MATH(7.1,0.1)", 7.1),
    ("=_xlfn.FLOOR.PRECISE(7.1,0.1)", 7.1),
    ("=CEILING(7.1,0.1)", 7.1),
    ("=_xlfn.CEILING.MATH(7.1,0.1)", 7.1),
    ("=_xlfn.CEILING.PRECISE(7.1,0.1)", 7.1),
    ("=ISO.CEILING(7.1,0.1)", 7.1),
    ("=FLOOR(-7.1,-0.1)", -7.1),
    ("=FLOOR(7.15,0.1)", 7.1),
    ("=CEILING(7.11,0.1)", 7.2),
    ("=_xlfn.FLOOR.MATH(10,0,\"one\")", VALUE),
    ("=_xlfn.FLOOR.MATH(10,0,1)", 0),
    # MROUND rounds the binary quotient, as its reference documents.
    ("=MROUND(6.05,0.1)", 6),
    ("=MROUND(7.05,0.1)", 7.1),
    ("=MROUND(1.3,0.2)", 1.4),
    # ---- TEXT: no minus on a value that rounds to zero in a one-section format.
    ('=TEXT(-1/3,"0")', "0"),
    ('=TEXT(-0.001,"0.00")', "0.00"),
    ('=TEXT(-0.001,"#,##0")', "0"),
    ('=TEXT(-1/3,"0.00")', "-0.33"),
    ('=TEXT(-0.4,"0;(0)")', "(0)"),
    # ---- TRIM takes only the space.
    ('=TRIM(_xlfn.UNICHAR(160)&"x"&CHAR(9))', "\xa0x\t"),
    ('=TRIM("  a   b  ")', "a b"),
    # ---- SEARCH: "~" makes a wildcard literal.
    ('=SEARCH("~?","Late?")', 5),
    ('=SEARCH("?","Late?")', 1),
    ('=SEARCH("~*","a*b")', 2),
    ('=SEARCH("~~","a~b")', 2),
    ('=SEARCH("b~?","ab?")', 2),
    # ---- AND, OR and XOR skip a text given on its own.
    ('=OR("",TRUE)', True),
    ('=AND("",TRUE)', True),
    ('=_xlfn.XOR("",TRUE)', True),
    ('=OR("")', VALUE),
    ('=OR(D1,FALSE)', False),
    # ---- CHAR and CODE count in Windows-1252.
    ("=CHAR(128)", "\u20ac"),
    ("=CHAR(150)", "\u2013"),
    ("=CHAR(65)", "A"),
    ('=CODE(_xlfn.UNICHAR(8364))', 128),
    ("=_xlfn.UNICODE(CHAR(128))", 8364),
    # ---- Whole numbers: a fraction is truncated.
    ("=WEEKDAY(DATE(2024,1,3),2.5)", 3),
    ("=WEEKDAY(DATE(2024,1,3),2)", 3),
    ("=WORKDAY.INTL(DATE(2024,1,3),10,1.01)+0", 45308),
    ("=WORKDAY.INTL(DATE(2024,1,3),10,1)+0", 45308),
    ('=_xlfn.TEXTAFTER(A3,"the",1.6)', " quick the brown the end"),
    ("=INDEX(B1:B5,2.7)", 5),
    ("=INDEX(B1:B5,1.5)", 1),
    ("=ROWS(_xlfn.SEQUENCE(2.3,4))", 2),
    ("=_xlfn.PERMUTATIONA(12.7,4.6)", 20736),
    ("=_xlfn.QUARTILE.INC(B1:B5,1.3)", 2),
    ("=_xlfn.BASE(12.567,2)", "1100"),
    ("=_xlfn.CONFIDENCE.T(0.05,1,50.9)", 0.28419685549572904),
    ("=MULTINOMIAL(2.7,3.2)", 10),
    ("=RIGHT(\"abc\",-0.5)", VALUE),
    # ---- A logical value read from a cell into an engineering or add-in
    # function is #VALUE!; typed in the call it counts 1, and elsewhere too.
    ("=ERF(A1)", VALUE),
    ("=GESTEP(A1)", VALUE),
    ("=DEC2BIN(A1)", VALUE),
    ("=BESSELJ(A1,1)", VALUE),
    ("=LCM(A1,2)", VALUE),
    ("=MROUND(A1,1)", VALUE),
    ("=EOMONTH(A1,1)", VALUE),
    ("=ISODD(A1)", VALUE),
    ("=MMULT(A1,1)", VALUE),
    ("=ERF(TRUE)", 0.8427007929497149),
    ("=ABS(A1)", 1),
    # ---- A text where a flag is wanted is #VALUE!; TRUE and FALSE read.
    ('=_xlfn.NORM.DIST(42,40,1.5,"abc")', VALUE),
    ('=_xlfn.LOGNORM.DIST(2,1,1,"abc")', VALUE),
    ('=_xlfn.BETA.DIST(0.5,2,3,"abc")', VALUE),
    ('=DAYS360(1,100,"abc")', VALUE),
    ('=VLOOKUP(1,B1:B5,1,"abc")', VALUE),
    ('=_xlfn.NORM.DIST(42,40,1.5,"TRUE")', 0.9087887802741321),
    ('=_xlfn.NORM.DIST(42,40,1.5,0)', 0.10934004978399574),
    # ---- An error in any argument is the answer.
    ("=NPV(0.02,A2,12,14)", DIV0),
    ("=NPV(0.02,1/0,12)", DIV0),
    ("=NPV(0.02,10,12)", 21.337946943483274),
    ("=_xlfn.BETA.DIST(0.5,2,3,1/0)", DIV0),
    ("=_xlfn.NORM.S.DIST(1,1/0)", DIV0),
    ("=_xlfn.EXPON.DIST(1,1,1/0)", DIV0),
    ("=_xlfn.BITAND(1/0,1)", DIV0),
    ("=_xlfn.ARABIC(1/0)", DIV0),
    ("=HLOOKUP(1,B1:B5,1,1/0)", DIV0),
    # ---- A date with spaces around it is text; a number is not.
    ('=" 2024-01-10 "+0', VALUE),
    ('=" 10 "+0', 10),
    ('="2024-01-10"+0', 45301),
    # ---- Serial 60 is 1900-02-29.
    ("=DAY(60)", 29),
    ("=MONTH(60)", 2),
    ("=YEAR(60)", 1900),
    ("=DAY(59)", 28),
    ("=DAY(61)", 1),
    ("=WEEKDAY(60)", 4),
    ("=DATE(1900,2,29)+0", 60),
    ("=EOMONTH(32,0)+0", 60),
    ('=TEXT(60,"yyyy-mm-dd")', "1900-02-29"),
    # ---- TIME truncates each argument; DAYS takes dates only; a week of
    # weekend days is refused by WORKDAY.INTL only.
    ("=TIME(3.1,20.7,0.9)", (3 * 60 + 20) / 1440),
    ("=TIME(3,20,0)", (3 * 60 + 20) / 1440),
    ("=_xlfn.DAYS(-5,-10)", NUM),
    ("=_xlfn.DAYS(10,5)", 5),
    ('=NETWORKDAYS.INTL(DATE(2024,1,1),DATE(2024,1,31),"1111111")', 0),
    ('=NETWORKDAYS.INTL(DATE(2024,1,1),DATE(2024,1,31),"0000011")', 23),
    ('=WORKDAY.INTL(DATE(2024,1,1),3,"1111111")', VALUE),
    # ---- Dynamic arrays: an empty result is #CALC!, pads are #N/A.
    ("=_xlfn.DROP({1;2},2)", CALC),
    ("=_xlfn.TAKE(B1:B5,0)", CALC),
    ("=_xlfn.SEQUENCE(0,0)", CALC),
    # SEQUENCE reads a count given as text; an omitted rows argument is 1.
    ('=SUM(_xlfn.SEQUENCE("5"))', 15),
    ("=INDEX(_xlfn.SEQUENCE(,12,,2.5),1,12)", 28.5),
    ("=ROWS(_xlfn.SEQUENCE(,12,,2.5))", 1),
    ("=_xlfn.DROP({1;2},1)", 2),
    ('=INDEX(_xlfn.TEXTSPLIT("a,b/c",",","/"),2,2)', NA),
    ("=INDEX(_xlfn.WRAPCOLS({1,2,3},2),2,2)", NA),
    ("=INDEX(_xlfn.WRAPROWS({1,2,3},2),2,2)", NA),
    ("=INDEX(_xlfn._xlws.SORT({3,1,2},,,TRUE),1,1)", 1),
    ("=INDEX(_xlfn._xlws.SORT({3,1,2}),1,1)", 3),
    ("=INDEX(TREND(C1:C3),3)", 7.666666666666667),
    ("=INDEX(GROWTH(C1:C3),3)", 8),
    ("=_xlfn.ARRAYTOTEXT({1,2;3,4},1)", "{1,2;3,4}"),
    ("=_xlfn.ARRAYTOTEXT({1,2;3,4})", "1, 2, 3, 4"),
    ('=_xlfn._xlws.FILTER(B1:B3,{"a";TRUE;TRUE})', VALUE),
    ("=_xlfn._xlws.FILTER(B1:B3,{0;1;0})", 5),
    # ---- LAMBDA without parameters, and with an optional one.
    ("=_xlfn.LAMBDA(5)()", 5),
    ("=_xlfn.LAMBDA(_xlpm.a,[_xlpm.b],IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a,_xlpm.a+_xlpm.b))(1)", 1),
    ("=_xlfn.LAMBDA(_xlpm.a,[_xlpm.b],IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a,_xlpm.a+_xlpm.b))(1,2)", 3),
    ("=_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a,_xlpm.a+_xlpm.b))(1,2)", 3),
]

# Functions LibreOffice 7.4 lacks: their calls are checked here only, against
# the common application's documented answers.
LIBREOFFICE_LACKS = ("TEXTAFTER", "SEQUENCE", "DROP", "TAKE", "TEXTSPLIT", "WRAPCOLS", "WRAPROWS", "SORT",
                     "ARRAYTOTEXT", "FILTER", "LAMBDA")

LO_LOGICALS = "LibreOffice reads a logical value in a cell as a number everywhere; the common application " \
              "refuses it in its engineering and add-in functions"
LO_EPOCH = "LibreOffice counts its serials from 30 December 1899, so its serial 60 is 1900-02-28; the common " \
           "application documents 1900 as a leap year, serial 60 being 1900-02-29"
KNOWN = {
    '=OR("",TRUE)': "LibreOffice refuses a text given to OR; the common application skips it",
    '=AND("",TRUE)': "LibreOffice refuses a text given to AND; the common application skips it",
    '=_xlfn.XOR("",TRUE)': "LibreOffice refuses a text given to XOR; the common application skips it",
    "=CHAR(128)": "LibreOffice's CHAR reads codes 128 to 159 in another character set than Windows-1252",
    "=CHAR(150)": "LibreOffice's CHAR reads codes 128 to 159 in another character set than Windows-1252",
    "=CODE(_xlfn.UNICHAR(8364))": "LibreOffice's CODE gives the first byte of the character's UTF-8 form",
    "=_xlfn.UNICODE(CHAR(128))": "LibreOffice's CHAR reads codes 128 to 159 in another character set than "
                                 "Windows-1252",
    "=WORKDAY.INTL(DATE(2024,1,3),10,1.01)+0": "LibreOffice refuses a weekend code with a fraction; the "
                                               "common application truncates whole-number arguments",
    **{f: LO_LOGICALS for f in ("=ERF(A1)", "=GESTEP(A1)", "=DEC2BIN(A1)", "=BESSELJ(A1,1)", "=LCM(A1,2)",
                                "=MROUND(A1,1)", "=EOMONTH(A1,1)", "=ISODD(A1)", "=MMULT(A1,1)")},
    '=" 2024-01-10 "+0': "LibreOffice reads a date between spaces; the common application keeps it text",
    **{f: LO_EPOCH for f in ("=DAY(60)", "=DAY(59)", "=DATE(1900,2,29)+0", "=EOMONTH(32,0)+0",
                             '=TEXT(60,"yyyy-mm-dd")')},
    "=TIME(3.1,20.7,0.9)": "LibreOffice computes TIME with the fractions; the common application truncates "
                           "each argument",
    "=_xlfn.DAYS(-5,-10)": "LibreOffice counts negative serials as dates; the common application documents "
                           "#NUM! for a number outside the dates",
}


def lacking(formula):
    return any(re.search(rf"(?<![A-Z.])(_xlfn\.(_xlws\.)?)?{re.escape(name)}\(", formula)
               for name in LIBREOFFICE_LACKS)


def comparable(value):
    """Dates as their serials, so that both sides read as numbers."""
    kind, v = plain(value)
    return v if kind in ("n", "s", "b") else value


def test_answers_here_and_in_libreoffice(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for addr, value in FIXTURE.items():
        ws[addr] = value
    first = 10
    for i, (f, _) in enumerate(CASES):
        ws.cell(first + i, 26, f)
    path = tmp_path / "kinds.xlsx"
    wb.save(path)
    theirs = office.values(path)[ws.title]
    vm = load_workbook(str(path))
    vm.recalculate()
    wrong = []
    for i, (f, want) in enumerate(CASES):
        row = first + i
        ours = comparable(vm.get_cell(row, 26))
        if not equal(ours, want):
            wrong.append(("ours", f, ours, want))
        if lacking(f):
            assert f not in KNOWN, f
            continue
        lo = theirs.get((row, 26), "")
        if isinstance(lo, str) and lo.startswith("#"):
            lo = ExcelError(lo)
        # A known difference must still be one.
        if equal(lo, want) == (f in KNOWN):
            wrong.append(("LibreOffice", f, lo, want))
    assert wrong == [], "\n".join(map(repr, wrong))
    assert set(KNOWN) <= {f for f, _ in CASES}


# ---------------------------------------------------------------------------
# GENERATED: the rule of each argument kind, over every function's calls.

ROOT = Path(__file__).resolve().parents[2]
TRUE_CELL = "Data!{}1".format(openpyxl.utils.get_column_letter(list(catalogue.POOLS).index("b") + 1))


def parameter_table():
    """{name: kinds} and the names that refuse a logical read from a cell,
    as src/formula/eval/param_kinds.cpp lists them."""
    text = (ROOT / "src" / "formula" / "eval" / "param_kinds.cpp").read_text(encoding="utf-8")
    kinds = dict(re.findall(r'\{"([A-Z0-9.]+)", "([a-z*]+)"\}', text))
    refused = text[text.index("ADD_IN_FUNCTIONS[] = {"):]
    refused = set(re.findall(r'"([A-Z0-9.]+)"', refused[:refused.index("};")]))
    return kinds, refused


def kind_at(kinds, i):
    """The kind of argument i: the last letter stands for every further one,
    a "*" starts a repeating group."""
    star = kinds.find("*")
    if star < 0:
        return kinds[min(i, len(kinds) - 1)]
    if i < star:
        return kinds[i]
    group = kinds[star + 1:]
    return group[(i - star) % len(group)] if group else "l"


def top_level_arguments(formula):
    """(name, [argument texts]) of a formula that is one call, else None."""
    m = re.match(r"=([A-Z][A-Z0-9.]*)\((.*)\)$", formula)
    if not m:
        return None
    args, depth, cur, quoted = [], 0, "", False
    for ch in m.group(2):
        if quoted:
            cur += ch
            quoted = ch != '"'
            continue
        if ch == '"':
            quoted = True
        elif ch in "({":
            depth += 1
        elif ch in ")}":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(cur)
            cur = ""
            continue
        cur += ch
    args.append(cur)
    return (m.group(1), args) if depth == 0 else None


def with_argument(name, args, i, text):
    return f"={name}({','.join(args[:i] + [text] + args[i + 1:])})"


def generated_variants():
    """[(rule, name, argument index, formula, reference formula or expected)]:
    for every catalogue call, each argument of a kind changed by its rule.
      whole   a fraction added to the truncated number; compared with the call
              on the truncated number
      error   1/0 given; the answer is #DIV/0!
      flag    a text that is no flag; the answer is #VALUE!
      logical TRUE read from a cell (engineering and add-in functions); the
              answer is #VALUE!
      text first, error first
              a text that is no number and 1/0 given to a number and the next
              argument of a kind, in either order (outside the add-in
              functions, which read their own texts): the first is the answer"""
    kinds, refused = parameter_table()
    out, seen = [], set()
    for name, formula in catalogue.calls():
        parsed = top_level_arguments(formula)
        if not parsed or parsed[0] != name or name not in kinds:
            continue
        _, args = parsed
        ruled = [i for i, a in enumerate(args) if a.strip() and kind_at(kinds[name], i) in "nwtf"]
        for i, j in zip(ruled, ruled[1:]) if name not in refused else ():
            for rule, text_at, error_at, want in (("text first", i, j, VALUE), ("error first", j, i, DIV0)):
                both = list(args)
                both[text_at], both[error_at] = '"x"', "1/0"
                formula = f"={name}({','.join(both)})"
                if kind_at(kinds[name], text_at) in "nw" and formula not in seen:
                    seen.add(formula)
                    out.append((rule, name, text_at, formula, want))
        for i, a in enumerate(args):
            k = kind_at(kinds[name], i)
            if not a.strip() or k not in "nwtf":
                continue
            if k == "w" and ":" not in a and not a.startswith('"'):
                whole = f"TRUNC({a})"
                fraction = f"IF({whole}<0,{whole}-0.37,{whole}+0.37)"
                out.append(("whole", name, i, with_argument(name, args, i, fraction),
                            with_argument(name, args, i, whole)))
            out.append(("error", name, i, with_argument(name, args, i, "1/0"), DIV0))
            if k == "f":
                out.append(("flag", name, i, with_argument(name, args, i, '"maybe"'), VALUE))
            if name in refused and k != "f":
                out.append(("logical", name, i, with_argument(name, args, i, TRUE_CELL), VALUE))
    return out


def generated_results():
    """[(rule, name, i, formula, ours, theirs, ours expected, theirs expected)]."""
    variants = generated_variants()
    calls = []
    for rule, name, _, formula, reference in variants:
        calls.append((name, formula))
        if rule == "whole":
            calls.append((name, reference))
    ours, theirs = computed_here_and_there(calls, "kinds")
    out, row = [], 0
    for rule, name, i, formula, reference in variants:
        ours_want = theirs_want = plain(reference)
        if rule == "whole":
            ours_want, theirs_want = ours[row + 1], theirs[row + 1]
        out.append((rule, name, i, formula, ours[row], theirs[row], ours_want, theirs_want))
        row += 2 if rule == "whole" else 1
    return out


COMMON = "the common application documents "
TRUNCATED = COMMON + "{} truncated to a whole number; LibreOffice {}"
# LibreOffice differs, by (rule, function, argument index): one reason each.
KNOWN_GENERATED = {
    ("whole", "NETWORKDAYS.INTL", 2): TRUNCATED.format("a weekend code", "refuses the fraction"),
    ("whole", "WORKDAY.INTL", 2): TRUNCATED.format("a weekend code", "refuses the fraction"),
    ("whole", "TIME", 0): TRUNCATED.format("the hour", "computes with the fraction"),
    ("whole", "TIME", 1): TRUNCATED.format("the minute", "computes with the fraction"),
    ("whole", "TIME", 2): TRUNCATED.format("the second", "computes with the fraction"),
    ("error", "AGGREGATE", 0): "an error given is the answer; LibreOffice answers #VALUE! for an unusable "
                               "function number",
    ("error", "AGGREGATE", 1): "an error given is the answer; LibreOffice answers #VALUE! for unusable options",
    ("error first", "AGGREGATE", 1): "an error given is the answer; LibreOffice answers #VALUE! for unusable "
                                     "options",
}
# Rules LibreOffice has no counterpart of: checked here only.
ENGINE_ONLY_RULES = {
    "logical": "LibreOffice reads a logical value in a cell as a number in every function; the common "
               "application refuses it in its engineering and add-in functions",
    "text first": "LibreOffice reads a call's arguments from the last one, so an error value after a text that is "
             "no number is its answer; the common application converts them in order, the first failure "
             "being the answer (FLOOR(\"eight\",1/0) is #VALUE!)",
}


@pytest.fixture(scope="module")
def generated():
    return generated_results()


def test_every_argument_follows_the_rule_of_its_kind(generated):
    wrong = [(rule, name, i, formula, ours, want) for rule, name, i, formula, ours, _, want, _ in generated
             if not same(name, ours, want)]
    assert wrong == [], "\n".join(map(repr, wrong[:40]))
    # Every kind of rule meets calls of many functions.
    counts = {}
    for rule, name, *_ in generated:
        counts.setdefault(rule, set()).add(name)
    assert {rule: len(names) > 20 for rule, names in counts.items()} == dict.fromkeys(
        ("whole", "error", "flag", "logical", "text first", "error first"), True)


def test_libreoffice_follows_the_same_rules_but_for_the_known_differences(generated):
    differ = {}
    for rule, name, i, formula, _, theirs, _, theirs_want in generated:
        if rule in ENGINE_ONLY_RULES:
            continue
        if not same(name, theirs, theirs_want):
            differ.setdefault((rule, name, i), (formula, theirs, theirs_want))
    office.assert_known_differences(differ, KNOWN_GENERATED)


# ---------------------------------------------------------------------------
# A spilled range read in a formula loaded from a file.

METADATA = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><metadata '
            b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            b'xmlns:xda="http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray"><metadataTypes '
            b'count="1"><metadataType name="XLDAPR" minSupportedVersion="120000" copy="1" pasteAll="1" '
            b'pasteValues="1" merge="1" splitFirst="1" rowColShift="1" clearFormats="1" clearComments="1" '
            b'assign="1" coerce="1" cellMeta="1"/></metadataTypes><futureMetadata name="XLDAPR" count="1"><bk>'
            b'<extLst><ext uri="{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}"><xda:dynamicArrayProperties fDynamic="1" '
            b'fCollapsed="0"/></ext></extLst></bk></futureMetadata><cellMetadata count="1"><bk><rc t="1" v="0"/>'
            b'</bk></cellMetadata></metadata>')


def test_spilled_ranges_read_in_formulas_loaded_from_a_file(tmp_path):
    """C2 of each sheet spills SEQUENCE, stored as the common application
    stores a dynamic array (cm and the metadata part); the other cells read
    it through "#" as files store it, ANCHORARRAY."""
    wb = openpyxl.Workbook()
    wb.active.title = "Sheet1"
    wb.create_sheet("Data")
    for ws in wb.worksheets:
        ws["A1"] = 0
    src = tmp_path / "plain.xlsx"
    wb.save(src)
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}

    def spill(n):
        rows = f'<row r="2"><c r="C2" cm="1"><f t="array" ref="C2:C{n + 1}">_xlfn.SEQUENCE({n})</f><v>1</v></c></row>'
        return rows + "".join(f'<row r="{r + 1}"><c r="C{r + 1}"><v>{r}</v></c></row>' for r in range(2, n + 1))

    cells = ('<row r="1"><c r="A1"><f>SUM(_xlfn.ANCHORARRAY(C2))</f><v>0</v></c>'
             '<c r="B1"><f>SUM(_xlfn.ANCHORARRAY(Data!C2))</f><v>0</v></c>'
             '<c r="D1"><f>ROWS(_xlfn.ANCHORARRAY(C2))</f><v>0</v></c></row>')
    for part, n, first_row in (("xl/worksheets/sheet1.xml", 3, cells), ("xl/worksheets/sheet2.xml", 4, "")):
        xml = re.sub(r'<row r="1".*?</row>', "", parts[part].decode())
        parts[part] = xml.replace("</sheetData>", first_row + spill(n) + "</sheetData>").replace(
            "<sheetData/>", "<sheetData>" + first_row + spill(n) + "</sheetData>").encode()
    parts["xl/metadata.xml"] = METADATA
    path = tmp_path / "spills.xlsx"
    with zipfile.ZipFile(path, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    assert [vm.get_cell(1, c) for c in (1, 2, 4)] == [6, 10, 3]
    vm.set_cell_formula(5, 1, "=SUM(C2#)*2")
    assert vm.get_cell(5, 1) == 12


def test_stored_forms_read_as_the_application_wrote_them(tmp_path):
    """A legacy array formula's anchor read through "#" is its whole range;
    stored #CALC! and #SPILL! constants are themselves; an optional LAMBDA
    parameter stored "_xlop.b" is "[b]", and is saved so again."""
    wb = openpyxl.Workbook()
    wb.active["A1"] = 0
    src = tmp_path / "plain.xlsx"
    wb.save(src)
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    lam = "_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a,_xlpm.a+_xlpm.b))"
    rows = ('<row r="1"><c r="A1"><f>SUM(_xlfn.ANCHORARRAY(C2))</f><v>0</v></c>'
            '<c r="B1"><f>ROWS(_xlfn.ANCHORARRAY(C3))</f><v>0</v></c>'
            f'<c r="D1"><f>{lam}(1)</f><v>0</v></c><c r="E1"><f>{lam}(1,2)</f><v>0</v></c></row>'
            '<row r="2"><c r="C2"><f t="array" ref="C2:C5">ROW(C2:C5)*10</f><v>20</v></c>'
            '<c r="F2" t="e"><v>#CALC!</v></c><c r="G2"><f>ERROR.TYPE(F2)</f><v>0</v></c></row>'
            '<row r="3"><c r="C3"><v>30</v></c>'
            '<c r="F3" t="e"><v>#SPILL!</v></c><c r="G3"><f>ERROR.TYPE(F3)</f><v>0</v></c></row>'
            '<row r="4"><c r="C4"><v>40</v></c></row><row r="5"><c r="C5"><v>50</v></c></row>')
    xml = parts["xl/worksheets/sheet1.xml"].decode()
    parts["xl/worksheets/sheet1.xml"] = re.sub(r"<sheetData>.*</sheetData>", f"<sheetData>{rows}</sheetData>",
                                               xml, flags=re.S).encode()
    path = tmp_path / "forms.xlsx"
    with zipfile.ZipFile(path, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    assert vm.get_cell(1, 1) == 140                      # C2:C5, not #REF!
    assert vm.get_cell(1, 2) == ExcelError("#REF!")      # inside the range, past its anchor
    assert [vm.get_cell(1, 4), vm.get_cell(1, 5)] == [1, 3]
    assert [vm.get_cell(2, 6), vm.get_cell(3, 6)] == [ExcelError("#CALC!"), ExcelError("#SPILL!")]
    assert [vm.get_cell(2, 7), vm.get_cell(3, 7)] == [14, 9]
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        saved = z.read("xl/worksheets/sheet1.xml").decode()
    assert "_xlop.b" in saved and "[_xlpm.b]" not in saved
