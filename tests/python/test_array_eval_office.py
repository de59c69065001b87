"""Array evaluation against LibreOffice: array formulas (element-wise
operators with broadcasting and #N/A padding, IF and its kin over ranges,
SUMPRODUCT forms, INDEX/MATCH over computed arrays, multi-cell array formulas)
and plain formulas that rely on implicit intersection, generated with a fixed
seed into one workbook that openpyxl writes, then recalculated by verdamo and
by LibreOffice and compared cell by cell."""
import datetime
import math
import random
import re
import zipfile

import openpyxl
import pytest
from openpyxl.utils import get_column_letter
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.formula import ArrayFormula

import office
from verdamo import ExcelError, load_workbook

SEED = 61
WORDS = ["apple", "Banana", "cherry", "banana", "date"]

# Where LibreOffice's answer differs from the common application's, ours
# follows the latter: formula -> (our answer from the data cells and the
# formula's row and column, reason). A formula not listed must agree with
# LibreOffice.
NO_SINGLE = "LibreOffice 7.4 has no SINGLE (#NAME?)"
INDEX_ARRAY = ("LibreOffice takes INDEX's array through implicit intersection in a plain formula; the common "
               "application evaluates it as an array")
NEEDS_REFERENCE = "the common application's function takes only a reference there and gives #VALUE! for an array"
ROW_PLAIN = ("LibreOffice reads ROW of a range as an array in any formula; the common application's documentation "
             "gives the row numbers as an array only where ROW is entered as an array, else the first row")
KNOWN = {
    "=SUM(ROW(G1:G4))": (lambda d, r, c: 1, ROW_PLAIN),
    "=_xlfn.AGGREGATE(9,6,ROW(G1:G4))": (lambda d, r, c: 1, ROW_PLAIN + " (functions 1 to 13 take references)"),
    "=_xlfn.SINGLE(A1:A9)": (lambda d, r, c: d[f"A{r}"], NO_SINGLE + "; the cell of the formula's row"),
    "=_xlfn.SINGLE(nums)*10": (lambda d, r, c: d[f"A{r}"] * 10, NO_SINGLE + "; the cell of the formula's row"),
    "=_xlfn.SINGLE(across)": (lambda d, r, c: d[f"{get_column_letter(c)}11"],
                             NO_SINGLE + "; the cell of the formula's column"),
    "=_xlfn.SINGLE({5,6,7})": (lambda d, r, c: 5, NO_SINGLE + "; an array gives its first element"),
    "=SUM(A1:A9+{1;2;3})": (lambda d, r, c: "#N/A", "LibreOffice cuts arrays of two sizes to the smaller; the "
                            "common application pads the smaller with #N/A"),
    "=INDEX(A1:A9*2,3)": (lambda d, r, c: d["A3"] * 2, INDEX_ARRAY),
    "=SUM(IF(A1:A3>5,{1,2,3},B1:B3))": (lambda d, r, c: sum(6 if d[f"A{i}"] > 5 else 3 * d[f"B{i}"] for i in (1, 2, 3)),
                                        "LibreOffice's IF takes its condition's shape (3 x 1); the common "
                                        "application spreads the condition and both values together (3 x 3)"),
    "=INDEX(E1:E3*2,2)": (lambda d, r, c: 40, INDEX_ARRAY),
    "=COUNTIF({1,2,3},1)": (lambda d, r, c: "#VALUE!", NEEDS_REFERENCE + " (LibreOffice counts in it)"),
    "=SUMIF({1,2,3},1)": (lambda d, r, c: "#VALUE!", NEEDS_REFERENCE + " (LibreOffice sums it)"),
    "=SUMIF(E1:E3,10,{1;2;3})": (lambda d, r, c: "#VALUE!", NEEDS_REFERENCE + " (LibreOffice sums it)"),
    '=CELL("row",{1,2})': (lambda d, r, c: "#VALUE!", NEEDS_REFERENCE + " (LibreOffice gives #REF!)"),
    "=SUMPRODUCT(E1:E3>15)": (lambda d, r, c: 0, "LibreOffice holds Booleans as numbers; the common application's "
                              "SUMPRODUCT counts every entry that is no number, a Boolean too, as 0"),
}


def data_cells(rng):
    """The inputs: numbers in A, B and E (E ascending), words in C, a mix of
    kinds with blanks in D, 2-3-5-7 in G1:G4 and a row of numbers in A11:J11."""
    cells = {}
    for r in range(1, 10):
        cells[f"A{r}"] = rng.randint(1, 9)
        cells[f"B{r}"] = rng.choice([rng.randint(-5, 20), rng.randint(-10, 30) + 0.5])
        cells[f"C{r}"] = rng.choice(WORDS)
        cells[f"E{r}"] = 10 * r + rng.randint(0, 5)
    # No Booleans: LibreOffice holds them as the numbers 1 and 0.
    mix = [3, "7", None, -4, "x", 2.5, None, 11, "abc"]
    rng.shuffle(mix)
    for r, v in enumerate(mix, 1):
        if v is not None:
            cells[f"D{r}"] = v
    for r, v in enumerate([2, 3, 5, 7], 1):
        cells[f"G{r}"] = v
    for c in range(1, 11):
        cells[f"{get_column_letter(c)}11"] = rng.randint(-4, 12)
    return cells


NAMES = {"nums": "$A$1:$A$9", "keys": "$C$1:$C$9", "table": "$C$1:$E$9", "across": "$A$11:$J$11"}


def single_cell_templates(rng):
    """Array formulas of one cell; each call draws new parameters."""
    k, k2 = rng.randint(2, 8), rng.randint(-2, 15)
    w = rng.choice(WORDS)
    i, j, m = rng.randint(1, 9), rng.randint(1, 3), rng.randint(2, 5)
    return [
        "=SUM(A1:A9*B1:B9)",
        f"=SUM((A1:A9>{k})*B1:B9)",
        f"=SUM(IF(A1:A9>{k},B1:B9))",
        f"=SUM(IF(A1:A9>{k},B1:B9,-1))",
        f'=MAX(IF(C1:C9="{w}",ROW(C1:C9)))',
        "=SUM(LEN(C1:C9))",
        f"=SUMPRODUCT(--(A1:A9={k}))",
        f'=SUMPRODUCT((C1:C9="{w}")*B1:B9)',
        "=INDEX(B1:B9,MATCH(MAX(A1:A9),A1:A9,0))",
        f"=MATCH({k},A1:A9*1,0)",
        f"=MATCH(TRUE,A1:A9>{k},0)",
        f"=INDEX(A1:A9*{m},{i})",
        "=SUM(A1:A3*{1,2,3})",
        "=SUM(A1:A9+{1;2;3})",
        "=SUM(IFERROR(A1:A9+{1;2;3},0))",
        f"=COUNT(IF(A1:A9>{k},1))",
        f"=AND(A1:A9>{k - 1})",
        f'=OR(C1:C9="{w}")',
        f"=SUM(IF((A1:A9>{k})*(B1:B9<{k2}),1,0))",
        "=SUM(CHOOSE({1,2},A1:A9,B1:B9*2))",
        f"=SUM(_xlfn.IFS(A1:A9>{k},A1:A9,TRUE,0))",
        f"=SUM(_xlfn.SWITCH(A1:A9,{k},10,{k2},20,1))",
        '=SUM(_xlfn.IFNA(MATCH(C1:C9,{"apple","cherry"},0),0))',
        "=SUM(MMULT(A1:B3,TRANSPOSE(A1:B3)))",
        "=SUM(TRANSPOSE(A1:A9)*B1:B9)",
        "=MAX(A1:A9-B1:B9)",
        f"=VLOOKUP({k},IF({{1,0}},A1:A9,C1:C9),2,0)",
        "=SUM(1/COUNTIF(A1:A9,A1:A9))",
        "=SUM(ROW(A1:A9)*A1:A9)",
        f"=SUM(ABS(A1:A9-{k}))",
        f"=SUM(ROUND(B1:B9/{m},0))",
        "=SUM(--ISNUMBER(D1:D9))",
        f"=INDEX({{1,2,3;4,5,6}},{rng.randint(1, 2)},{j})",
        "=COLUMNS(TRANSPOSE(A1:A9))",
        "=ROWS(A1:A9*2)",
        f"=LOOKUP({10 * i + 3},E1:E9*1,C1:C9)",
        f"=HLOOKUP({10 * i + 3},TRANSPOSE(E1:E9),1,TRUE)",
        f'=_xlfn.TEXTJOIN(",",TRUE,IF(A1:A9>{k},C1:C9,""))',
        '=SUM(--(LEFT(C1:C9,1)="b"))',
        "=MAX(IF(ISNUMBER(D1:D9),D1:D9))",
        f"=SUM(IF(A1:A9>{k},1/(A1:A9-{k}),0))",
        f"=PRODUCT(IF(A1:A9<{k},A1:A9))",
        f'=AVERAGE(IF(C1:C9="{w}",B1:B9))',
        "=SUMPRODUCT(A1:A9,B1:B9)",
        "=SUMPRODUCT(A1:A3*{1;2;3})",
        f"=SUM(INDEX(A1:B9*{m},0,2))",
        f"=SUM(IFERROR(1/(A1:A9-{k}),0))",
        f"=SUM(IF(D1:D9>{k},1,0))",
        "=SUM((D1:D9=\"\")*1)",
        f"=SUM(IF(NOT(A1:A9>{k}),A1:A9))",
        f'=SUM(IF(ISERROR(MATCH(C1:C9,{{"{w}"}},0)),0,A1:A9))',
        "=MIN(IF(A1:A9<>A1:A9,0,A1:A9+B1:B9))",
        f'=SUM(IF(EXACT(C1:C9,"{w}"),1,0))',
        f"=SUM(COUNTIF(A1:A9,{{{k},{k2}}}))",
        "=MAX(MMULT(TRANSPOSE(A1:A9),B1:B9))",
        f'=SUM(LEN(SUBSTITUTE(C1:C9,"a","")))',
        f"=SUM(MOD(A1:A9,{m})*1)",
        "=SUM(A1:A9^2)-SUMSQ(A1:A9)",
        f'=COUNTA(IF(A1:A9>{k},C1:C9,""))',
        f"=SUM(IF(A1:A9>{k},A1:A9)*{{1;1;1;1;1;1;1;1;1}})",
        "=SUM(IF(A1:A3>5,{1,2,3},B1:B3))",
        "=SUMPRODUCT(LARGE(A1:A9,{1,2,3}))",
        "=SUM(SMALL(A1:A9,ROW(A1:A3)))",
        f"=INDEX(C1:C9,MATCH(1,(A1:A9>{k})*(B1:B9>5),0))",
        "=SUM(VLOOKUP(A1:A3,A1:B9,2,0))",
        "=SUM(SUMIF(C1:C9,C1:C3,B1:B9))",
        f'=_xlfn.CONCAT(IF(A1:A9>{k},"y","n"))',
        "=SUM(ISERROR(A1:A9/(B1:B9>0))*1)",
        f"=SUM((A1:A9>={k})+(B1:B9<0))",
        "=SUM(DAY(DATE(2020,A1:A9,A1:A9)))",
        '=SUM(--(MID("abcdefghij",A1:A9,1)="c"))',
        "=SUM(ROUND(A1:A9/{2,3},1))",
        f"=SUM(IF(A1:A9>{{3,6}},1))",
        "=MIN(IF(C1:C9=TRANSPOSE(C1:C9),ROW(C1:C9)*10+COLUMN(A1:I1)))",
        f"=SUM(CHOOSE((A1:A9>{k})+1,B1:B9,-B1:B9))",
        f"=OR(A1:A9>{k + 1},B1:B9<-9)",
        '=AND(A1:A9>0,C1:C9<>"")',
        '=SUM(IF(ISNUMBER(SEARCH("an",C1:C9)),1))',
        "=COUNT(MATCH(C1:C9,C1:C3,0))",
        "=SUM(--(FREQUENCY(A1:A9,A1:A9)>0))",
        "=SUM(A1:A9*(ROW(A1:A9)>COUNT(A1:A9)-3))",
        f'=SUMPRODUCT((A1:A9>{k})*(C1:C9="{w}"),B1:B9)',
        "=SUMPRODUCT(A1:A3,{1;2;3})",
        "=SUMPRODUCT(A1:A3,{1,2,3})",
        "=SUM(MMULT({1,2},{3;4}))",
        "=INDEX(MMULT(A1:B2,{1;1}),2)",
        f"=SUMPRODUCT(SUBTOTAL(9,OFFSET(A1,ROW(A1:A{k})-1,0)))",
        "=SUM(INDEX(A1:B9,{1,3},2))",
        '=MAX(LEN(C1:C9&"xy"))',
        "=SUM(N(+A1:A9))",
        f"=SUM(IF(A1:A9>{k},A1:A9,B1:B9)-{{1;2;3;4;5;6;7;8;9}})",
        "=SUM(-A1:A9%)",
        "=SUM(IFERROR(INDEX(B1:B9,A1:A9),0))",
    ]


def multi_cell_templates(rng):
    """Array formulas over a rectangle: (formula, rows, cols, the result's
    rows and columns)."""
    k = rng.randint(2, 8)
    return [
        ("=A1:A3*2", 3, 1, 3, 1),
        ("=A1:A3*{1,2}", 3, 2, 3, 2),
        ("=TRANSPOSE(A1:A3)", 1, 3, 1, 3),
        ("=A1:A3+1", 4, 1, 3, 1),
        ("=A1:A3*2", 3, 2, 3, 1),
        ("=SUM(A1:A3)", 2, 2, 1, 1),
        ("=MMULT(A1:B2,A1:B2)", 2, 2, 2, 2),
        (f'=IF(A1:A4>{k},"hi","lo")', 4, 1, 4, 1),
        ("=ROW(A1:A3)", 3, 1, 3, 1),
        ("=LEN(C1:C3)", 3, 1, 3, 1),
        ("={1,2,3}", 2, 3, 1, 3),
        ("=A1:A2*{1,2,3}", 3, 4, 2, 3),
        ('=C1:C3&"-"&A1:A3', 3, 1, 3, 1),
        (f"=B1:B3/(A1:A3-{k})", 3, 1, 3, 1),
        ("=CHOOSE({1,2},A1:A3,C1:C3)", 3, 2, 3, 2),
        (f'=IF(A1:A3>{k},B1:B3,"-")', 3, 1, 3, 1),
        ("=A1:A3>{5,6}", 3, 2, 3, 2),
        ("=ISNUMBER(D1:D4)", 4, 1, 4, 1),
        ("=-A1:A3%", 3, 1, 3, 1),
        ("=A1:A3^2", 3, 1, 3, 1),
        (f'=IFERROR(1/(A1:A4-{k}),"e")', 4, 1, 4, 1),
        ("=INDEX(A1:B3,0,2)", 3, 1, 3, 1),
        ("=TRANSPOSE(A1:B2)", 2, 2, 2, 2),
        ("=MMULT(TRANSPOSE(A1:A3),A1:A3)", 2, 2, 1, 1),
        ("=C1:C3=C2", 3, 1, 3, 1),
        ("=LEFT(C1:C3,{1,2})", 3, 2, 3, 2),
        ("=INDEX(A1:B9,{1;3},{1,2})", 2, 2, 2, 2),
        ("=ROW(A1:A3)*COLUMN(A1:C1)", 3, 3, 3, 3),
        ("=FREQUENCY(A1:A9,{7,2,5})", 4, 1, 4, 1),
        ("=D1:D9", 9, 1, 9, 1),
        ("=FREQUENCY(B1:B9,{5,-1,5,12})", 5, 1, 5, 1),
    ]


# Operands of the generated element-wise expressions with their shapes.
NUMERIC_OPERANDS = [("A1:A3", (3, 1)), ("B2:B5", (4, 1)), ("A11:C11", (1, 3)), ("A1:B2", (2, 2)),
                    ("{1,2,3}", (1, 3)), ("{4;-2}", (2, 1)), ("{1,2;3,4}", (2, 2)), ("D1:D4", (4, 1)),
                    ("2", (1, 1)), ("A5", (1, 1)), ("E1:F1", (1, 2))]
TEXT_OPERANDS = [("C1:C3", (3, 1)), ('{"a","bb"}', (1, 2)), ('"x"', (1, 1)), ("D1:D4", (4, 1))]


def spread(*shapes):
    return max(r for r, _ in shapes), max(c for _, c in shapes)


def fits(a, b):
    """Shapes that spread without padding."""
    return all(x == y or 1 in (x, y) for x, y in zip(a, b))


def numeric_expression(rng, depth, top=False):
    """An expression of numbers (errors where they arise) and its shape.
    Only the top operator may combine arrays of two sizes: LibreOffice cuts
    such a pair to the smaller size where the common application pads it
    with #N/A, which shows once an enclosing function reads the padding."""
    while True:
        f, shape, parts = numeric_candidate(rng, depth)
        if top or all(fits(x, y) for x in parts for y in parts):
            return f, shape


def numeric_candidate(rng, depth):
    pick = rng.randrange(9 if depth > 0 else 1)
    if pick == 0:
        f, shape = rng.choice(NUMERIC_OPERANDS)
        return f, shape, [shape]
    if pick <= 3:
        (a, sa), (b, sb) = numeric_expression(rng, depth - 1), numeric_expression(rng, depth - 1)
        return f"({a}{rng.choice('+-*/')}{b})", spread(sa, sb), [sa, sb]
    if pick == 4:
        a, sa = numeric_expression(rng, depth - 1)
        return f"{rng.choice(['ABS', 'INT', 'SIGN'])}({a})", sa, [sa]
    if pick == 5:
        a, sa = numeric_expression(rng, depth - 1)
        return f"ROUND({a},{rng.randint(0, 1)})", sa, [sa]
    if pick == 6:
        # An array condition as large as the values: LibreOffice's IF takes
        # its condition's shape where the common application spreads all
        # three (see KNOWN), and a single condition picks one value whole.
        (a, sa), (b, sb) = numeric_expression(rng, depth - 1), numeric_expression(rng, depth - 1)
        c, sc = condition(rng, depth - 1)
        while sc == (1, 1) or spread(sc, sa, sb) != sc:
            c, sc = condition(rng, depth - 1)
        return f"IF({c},{a},{b})", sc, [sa, sb]
    if pick == 7:
        a, sa = numeric_expression(rng, depth - 1)
        return f"IFERROR({a},-1)", sa, [sa]
    t, st = rng.choice(TEXT_OPERANDS)
    return f"LEN({t})", st, [st]


def condition(rng, depth):
    """A comparison of two expressions; LibreOffice pads comparisons of
    arrays of two sizes with #VALUE! instead of #N/A, so the sizes fit."""
    while True:
        (a, sa), (b, sb) = numeric_expression(rng, depth), numeric_expression(rng, depth)
        if fits(sa, sb):
            return f"{a}{rng.choice(['<', '>', '=', '<>', '>='])}{b}", spread(sa, sb)


def generated_expressions(rng, count):
    """Element-wise expressions over ranges and constants of differing shapes
    (a single row, column or value spreads; places a smaller array does not
    reach are #N/A): (formula, shape)."""
    out = []
    while len(out) < count:
        kind = rng.randrange(4)
        if kind == 0:
            f, shape = condition(rng, 1)
        elif kind == 1:
            (t, st), (a, sa) = rng.choice(TEXT_OPERANDS), rng.choice(NUMERIC_OPERANDS)
            f, shape = f"{t}&{a}", spread(st, sa)
        else:
            f, shape = numeric_expression(rng, 2, top=True)
        if shape != (1, 1) and len(f) < 200:
            out.append(("=" + f, shape))
    return out


def plain_cases(rng):
    """Plain formulas relying on implicit intersection: (row, col, formula).
    Rows 1-9 meet the one-column ranges, columns A-J the row A11:J11."""
    cases = []
    by_row = [
        "=A1:A9*1", "=ISNUMBER(D1:D9)", '=C1:C9&"!"', "=LEN(keys)", "=VLOOKUP(keys,table,2,0)",
        "=nums+B1:B9", '=IF(A1:A9>4,"big","small")', "=ROUND(B1:B9,0)", "=A1:A9", "=-nums",
        "=INDEX(A1:A9*2,3)", "=MATCH(A5,A1:A9*1,0)", "=MATCH(A5,A1:A9,0)*1", '=SUMPRODUCT((C1:C9="banana")*A1:A9)',
        "=SUM(A1:A9*1)", "=COUNTIF(A1:A9,A1:A9)", "=SUMIF(C1:C9,C1:C9,A1:A9)", "=DATE(2020,A1:A9,1)",
        "=INDEX(A1:B9,0,2)", '=IFERROR(1/(A1:A9-5),"z")', "=CHOOSE(2,A1:A9,B1:B9)",
        "=_xlfn.SINGLE(A1:A9)", "=_xlfn.SINGLE(nums)*10", "=OFFSET(A1,0,0,9,1)*1", "=ABS(B1:B9)",
        "=D1:D9&\"\"",
    ]
    free = [(r, c) for r in range(1, 10) for c in range(18, 27)]  # R1:Z9
    rng.shuffle(free)
    for f in by_row + rng.sample(by_row, 5):
        row, col = free.pop()
        cases.append((row, col, f))
    # Outside the rows of the one-column ranges: #VALUE!.
    cases += [(12, 18, "=A1:A9*1"), (13, 19, "=LEN(keys)"), (12, 20, "=A1:B9"),
              (14, 18, "=VLOOKUP(keys,table,2,0)"), (15, 18, "=MATCH(nums,nums,0)")]
    # A row range meets the formula's column; past J it meets none.
    cols = rng.sample(range(1, 11), 3)
    cases += [(13, cols[0], "=A11:J11*2"), (14, cols[1], "=ABS(across)"), (15, cols[2], "=_xlfn.SINGLE(across)")]
    cases += [(rng.randint(1, 9), 8, "=nums*across"), (14, 12, "=A11:J11*2"), (15, 13, "=ABS(across)")]
    cases += [(16, 1, "=_xlfn.SINGLE({5,6,7})"), (16, 2, "=INDEX(A11:J11,1,0)*1"), (16, 3, "=G1:G4")]
    return cases


def build(path):
    rng = random.Random(SEED)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    cells = data_cells(rng)
    for addr, v in cells.items():
        ws[addr] = v
    for name, ref in NAMES.items():
        wb.defined_names[name] = DefinedName(name, attr_text=f"Data!{ref}")
    plain = plain_cases(rng)
    for row, col, f in plain:
        ws.cell(row, col, f)
    multi = multi_cell_templates(rng)
    singles = single_cell_templates(rng)
    while len(singles) + len(multi) < 130:
        singles.append(rng.choice(single_cell_templates(rng)))
    # (top, left, rows, cols, formula, result shape) of every array formula.
    arrays = [(20 + n, 12, 1, 1, f, (1, 1)) for n, f in enumerate(singles)]
    top = 20
    for f, rows, cols, r_n, c_n in multi:
        arrays.append((top, 14, rows, cols, f, (r_n, c_n)))
        top += rows + 1
    # Generated ones, each over a 4 x 5 block that shows its padding.
    for n, (f, shape) in enumerate(generated_expressions(rng, 40)):
        arrays.append((20 + 6 * (n // 4), 22 + 6 * (n % 4), 4, 5, f, shape))
    for top, left, rows, cols, f, _ in arrays:
        ref = f"{get_column_letter(left)}{top}:{get_column_letter(left + cols - 1)}{top + rows - 1}"
        ws.cell(top, left).value = ArrayFormula(ref, f)
    wb.save(path)
    return cells, plain, arrays


def plain_value(v):
    if v == "":  # LibreOffice's empty texts read back as blanks
        return None
    if isinstance(v, datetime.date):
        return (v - datetime.date(1899, 12, 30)).days
    if isinstance(v, ExcelError):
        return str(v)
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, float) and v.is_integer():
        return int(v)
    return v


def same(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool) \
            and not isinstance(b, bool):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
    return a == b


def our_array_cells(vm, top, left, rows, cols):
    """Our values over an array formula's rectangle, each cell its element."""
    got = vm.get_range(f"{get_column_letter(left)}{top}:{get_column_letter(left + cols - 1)}{top + rows - 1}")
    return {(top + i, left + j): got[i][j] for i in range(rows) for j in range(cols)}


def test_array_and_plain_formulas_agree_with_libreoffice(tmp_path):
    path = tmp_path / "arrays.xlsx"
    data, plain, arrays = build(path)
    theirs = office.values(path)["Data"]
    vm = load_workbook(str(path))
    vm.recalculate()
    ours, formula_at = {}, {}
    for row, col, f in plain:
        ours[(row, col)] = vm.get_cell(row, col)
        formula_at[(row, col)] = f
    for top, left, rows, cols, f, _ in arrays:
        for pos, v in our_array_cells(vm, top, left, rows, cols).items():
            ours[pos] = v
            formula_at[pos] = f
    assert len(arrays) >= 100 and len(plain) >= 40
    wrong = []
    for (row, col), v in sorted(ours.items()):
        f = formula_at[(row, col)]
        expected = plain_value(theirs.get((row, col)))
        if f in KNOWN:
            expected = KNOWN[f][0](data, row, col)
        mine = plain_value(v)
        if not same(mine, expected):
            wrong.append((get_column_letter(col) + str(row), f, mine, expected))
    assert not wrong, "(cell, formula, verdamo, expected):\n" + "\n".join(map(repr, wrong))


# The examples of a new user's first tries, and arrays given where only
# ranges were taken: (formula, array formula?, row, expected). Row 2 meets the
# one-column ranges; rows past 4 meet none.
EXAMPLES = [
    ("=SUMPRODUCT(LEN(A1:A3))", False, 6, 17),
    # SUMPRODUCT counts entries that are no number as 0: numeric text (F1),
    # Booleans; an operator turns them into numbers first.
    ("=SUMPRODUCT(F1:F3)", False, 6, 2),
    ("=SUMPRODUCT(E1:E3,F1:F3)", False, 6, 40),
    ("=SUMPRODUCT(F1:F3*1)", False, 6, 7),
    ("=SUMPRODUCT(E1:E3>15)", False, 6, 0),
    ("=SUMPRODUCT(--(E1:E3>15))", False, 6, 2),
    ('=SUMPRODUCT((D1:D3="Banana")*E1:E3)', False, 6, 40),
    ("=SUM(LEN(A1:A3))", True, 6, 17),
    ('=MAX(IF(D1:D3="cherry",ROW(D1:D3)))', True, 6, 2),
    ("=SUM(E1:E3*2)", True, 6, 120),
    ("=SUM(IF(G1:G4>2,G1:G4))", True, 6, 15),
    ("=E1:E3*1", False, 2, 20),
    ("=ISNUMBER(A1:A3)", False, 2, False),
    ("=VLOOKUP(column1,table,2,0)", False, 2, "two"),
    ("=E1:E3*1", False, 6, "#VALUE!"),
    ("=VLOOKUP(column1,table,2,0)", False, 6, "#VALUE!"),
    # Arrays where ranges were taken.
    ("=INDEX({10,20,30},2)", False, 6, 20),
    ("=INDEX({1,2;3,4},2,1)", False, 6, 3),
    ("=INDEX(E1:E3*2,2)", False, 6, 40),
    ("=INDEX(E1:E3,NA())", False, 6, "#N/A"),
    ("=INDEX({1,2},1,1/0)", False, 6, "#DIV/0!"),
    ("=ROWS({1;2;3})", False, 6, 3),
    ("=COLUMNS({1,2,3;4,5,6})", False, 6, 3),
    ("=MATCH(20,{10,20,30},0)", False, 6, 2),
    ("=MATCH(25,E1:E3*1)", False, 6, 2),
    ('=LOOKUP(25,{10,20,30},{"a","b","c"})', False, 6, "b"),
    ("=LOOKUP(25,{10,1;20,2;30,3})", False, 6, 2),
    ('=LOOKUP(2,{1,2,3;"a","b","c"})', False, 6, "b"),
    ('=LOOKUP("b",J1:K3)', False, 6, "two"),
    ('=VLOOKUP(2,{1,"x";2,"y"},2,0)', False, 6, "y"),
    ('=HLOOKUP(2,{1,2;"x","y"},2,0)', False, 6, "y"),
    ("=SUM(COUNTIF(E1:E3,{10,30}))", False, 6, 2),
    # AGGREGATE's array form (functions 14 to 19) takes its third argument as
    # an array; functions 1 to 13 take references.
    ("=_xlfn.AGGREGATE(15,6,ROW(G1:G4),2)", False, 6, 2),
    ('=_xlfn.AGGREGATE(14,6,(D1:D3="banana")/(D1:D3="banana")*ROW(D1:D3),1)', False, 6, 3),
    ("=_xlfn.AGGREGATE(15,6,E1:E3/(E1:E3>15),1)", False, 6, 20),
    ("=_xlfn.AGGREGATE(16,6,ROW(G1:G4),0.5)", False, 6, 2.5),
    ("=_xlfn.AGGREGATE(19,6,G1:G4*2,1)", False, 6, 4.5),
    ("=_xlfn.AGGREGATE(9,6,ROW(G1:G4))", False, 6, 1),
    ("=SUM(ROW(G1:G4))", False, 6, 1),
    ("=SUMPRODUCT(ROW(G1:G4))", False, 6, 10),
    ("=LARGE(ROW(G1:G4),2)", False, 6, 3),
    ("=MATCH(3,ROW(G1:G4),0)", False, 6, 3),
    ("=SUMPRODUCT(COUNTIF(E1:E3,E1:E3))", False, 6, 3),
    ('=SUM(SUMIF(D1:D3,{"banana","cherry"},E1:E3))', False, 6, 60),
    # Functions that need a reference refuse an array.
    ("=COUNTIF({1,2,3},1)", False, 6, "#VALUE!"),
    ('=COUNTIF(E1:E3*1,">5")', False, 6, "#VALUE!"),
    ("=SUMIF({1,2,3},1)", False, 6, "#VALUE!"),
    ("=SUMIF(E1:E3,10,{1;2;3})", False, 6, "#VALUE!"),
    ("=SUM(OFFSET({1,2,3},0,0))", False, 6, "#VALUE!"),
    ('=CELL("row",{1,2})', False, 6, "#VALUE!"),
    # Functions newer than LibreOffice 7.4 (checked against the expected
    # answers only).
    ("=INDEX(_xlfn.SEQUENCE(3),2)", False, 6, 2),
    ("=INDEX(_xlfn._xlws.SORT(E1:E3,1,-1),1)", False, 6, 30),
    ('=_xlfn.XLOOKUP(20,{10,20,30},{"a","b","c"})', False, 6, "b"),
    ("=_xlfn.XMATCH(30,E1:E3*1)", False, 6, 3),
    ("=ROWS(_xlfn.SEQUENCE(4))", False, 6, 4),
]
NEWER_THAN_OFFICE = ("_xlfn.SEQUENCE", "_xlfn._xlws.SORT", "_xlfn.XLOOKUP", "_xlfn.XMATCH")


def test_first_tries_and_arrays_where_ranges_were_taken(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, (a, d, e, h, j, k) in enumerate([("apple", "Banana", 10, "a", "a", "one"),
                                            ("Banana", "cherry", 20, "b", "b", "two"),
                                            ("cherry", "banana", 30, "c", "c", "three")], 1):
        ws[f"A{r}"], ws[f"D{r}"], ws[f"E{r}"], ws[f"H{r}"], ws[f"J{r}"], ws[f"K{r}"] = a, d, e, h, j, k
    for r, v in enumerate([2, 3, 5, 7], 1):
        ws[f"G{r}"] = v
    ws["F1"], ws["F2"] = "5", 2
    wb.defined_names["column1"] = DefinedName("column1", attr_text="Sheet!$H$1:$H$3")
    wb.defined_names["table"] = DefinedName("table", attr_text="Sheet!$J$1:$K$3")
    col_of = {}
    for n, (f, is_array, row, _) in enumerate(EXAMPLES):
        col = 13 + n  # M onwards, one column each
        col_of[n] = col
        cell = ws.cell(row, col)
        cell.value = ArrayFormula(cell.coordinate, f) if is_array else f
    path = tmp_path / "examples.xlsx"
    wb.save(path)
    theirs = office.values(path)["Sheet"]
    vm = load_workbook(str(path))
    vm.recalculate()
    wrong = []
    for n, (f, _, row, expected) in enumerate(EXAMPLES):
        mine = vm.get_cell(row, col_of[n])
        mine = plain_value(mine)
        office_value = plain_value(theirs.get((row, col_of[n])))
        newer = any(p in f for p in NEWER_THAN_OFFICE)
        if not same(mine, expected) or (not newer and f not in KNOWN and not same(office_value, expected)):
            wrong.append((f, expected, mine, office_value))
    assert not wrong, "(formula, expected, verdamo, LibreOffice):\n" + "\n".join(map(repr, wrong))


# "@" typed in a formula: (formula in C2, value, as the .xlsx stores it).
AT_FORMS = [
    ("=@A1:A3", 20, "=_xlfn.SINGLE(A1:A3)"),
    ("=@A1:A3*2+@{5,6}", 45, "=_xlfn.SINGLE(A1:A3)*2+_xlfn.SINGLE({5,6})"),
    ("=SUM(@INDEX(A1:A3,0,1),1)", 21, "=SUM(_xlfn.SINGLE(INDEX(A1:A3,0,1)),1)"),
    ("=@Data!A1:A3&\"@\"", "20@", "=_xlfn.SINGLE(Data!A1:A3)&\"@\""),
]


def test_at_operator_takes_one_value_and_is_stored_as_single(tmp_path):
    from verdamo import Vm
    vm = Vm()
    vm.rename_sheet("sheet1", "Data")
    vm.set_range("A1:A3", [[10], [20], [30]])
    for n, (f, _, _) in enumerate(AT_FORMS):
        vm.set_cell_formula(2, 3 + n, f)
    assert vm.recalculate() == []
    assert [vm.get_cell(2, 3 + n) for n in range(len(AT_FORMS))] == [v for _, v, _ in AT_FORMS]
    out = tmp_path / "at.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out)["Data"]
    assert [ws.cell(2, 3 + n).value for n in range(len(AT_FORMS))] == [s for _, _, s in AT_FORMS]
    back = load_workbook(str(out))
    back.set_cell(2, 1, 25)
    assert back.recalculate() == []
    assert [back.get_cell(2, 3 + n) for n in range(len(AT_FORMS))] == [25, 55, 26, "25@"]
    # An OpenDocument file has no "@": its plain formulas intersect alike.
    # Before a call, whose reference a function may take whole, the formula
    # has no form there: the save fails naming its cell.
    ods = tmp_path / "at.ods"
    with pytest.raises(OSError, match=re.escape(
            "cannot write cell Data!E2 to an OpenDocument file: its formula =SUM(@INDEX(A1:A3,0,1),1) has no "
            "OpenDocument form")):
        vm.save_workbook(str(ods))
    vm.set_cell(2, 5, 21)
    vm.save_workbook(str(ods))
    with zipfile.ZipFile(ods) as z:
        content = z.read("content.xml").decode()
    assert 'table:formula="of:=[.A1:.A3]*2+{5;6}"' in content and "INDEX" not in content
    theirs = office.values(ods)["Data"]
    assert [theirs.get((2, 3 + n)) for n in range(len(AT_FORMS))] == [v for _, v, _ in AT_FORMS]
