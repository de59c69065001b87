"""Whole columns and rows in array arithmetic against LibreOffice: generated
with a fixed seed into one workbook (array formulas of one cell on a sheet
of their own, reading whole columns and rows of a data sheet), recalculated
by verdamo and by LibreOffice and compared cell by cell. Both read every
row of a whole column, blank past the data."""
import random

import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

import office
from test_array_eval_office import plain_value as array_plain_value, same
from verdamo import load_workbook

SEED = 89
WORDS = ["apple", "Banana", "cherry", "banana"]

# Where LibreOffice's answer differs from the common application's, ours
# follows the latter: formula -> (our answer, reason). A formula not listed
# must agree with LibreOffice.
KNOWN = {}


def data_cells(rng):
    """Numbers, texts and blanks in A, numbers in B, words in C, a few values
    in D, rows 1 to 12; a value far right on some rows."""
    cells = {}
    for r in range(1, 13):
        if rng.random() < 0.7:
            cells[(r, 1)] = rng.choice([rng.randint(-3, 9), rng.choice(WORDS), 2.5])
        if rng.random() < 0.8:
            cells[(r, 2)] = rng.choice([rng.randint(-5, 20), rng.randint(-10, 30) + 0.5])
        cells[(r, 3)] = rng.choice(WORDS)
        if rng.random() < 0.3:
            cells[(r, 4)] = rng.randint(1, 9)
        if rng.random() < 0.2:
            cells[(r, 30)] = rng.randint(1, 9)
    return cells


def templates(rng):
    """Array formulas of one cell; each call draws new parameters."""
    k, w = rng.randint(0, 9), rng.choice(WORDS)
    col, row, n = rng.choice("ABD"), rng.randint(1, 12), rng.randint(1, 14)
    line = f"Data!{col}:{col}"
    return [
        f"=COUNTBLANK({line})",
        f'=SUMPRODUCT(--({line}=""))',
        f'=SUM(--({line}<>""))',
        f'=SUM(--({line}=""))',
        f'=COUNTIF({line},"")',
        f"=ROWS({line})",
        f'=SUM(IF({line}="",1,0))',
        f"=ROWS({line}*2)",
        "=ROWS(LEN(Data!C:C))",
        f"=COUNT({line}*1)",
        f'=SUMPRODUCT((Data!C:C="{w}")*Data!B:B)',
        f'=SUM((Data!C:C="{w}")*(Data!B:B>{k}))',
        f"=COUNT(IF(Data!B:B>{k},1))",
        f"=SUM(IF(Data!B:B>{k},Data!B:B))",
        f'=AVERAGE(IF(Data!C:C="{w}",Data!B:B))',
        f"=AVERAGE(Data!B:B*{k})",
        f'=MAX(IF(Data!C:C="{w}",Data!B:B))',
        '=MIN(IF(Data!B:B<>"",Data!B:B))',
        "=MIN(Data!B:B*1)",
        f"=AND(Data!B:B<{k})",
        f'=OR(Data!C:C="{w}")',
        f"=INDEX(Data!B:B*2,{n})",
        f'=MATCH(1,(Data!C:C="{w}")*(Data!B:B>{k}),0)',
        f"=MATCH(TRUE,Data!B:B>{k},0)",
        f'=MATCH(1,(Data!A:A="")*(Data!B:B=""),0)',
        f'=_xlfn.TEXTJOIN(",",TRUE,IF(Data!B:B>{k},Data!C:C,""))',
        "=SUM(--ISBLANK(Data!D:D))",
        f'=MAX(IF(Data!C:C="{w}",ROW(Data!C:C)))',
        '=MAX(IF(Data!A:A="",ROW(Data!A:A)))',
        "=SUMPRODUCT(Data!A:A,Data!B:B)",
        f"=SUM(Data!B:B*{k})",
        f"=COUNT(1/(Data!B:B>{k}))",
        f"=SUM(IFERROR(1/(Data!B:B-{k}),0))",
        '=SUMPRODUCT(--(Data!A:D=""))',
        f"=COLUMNS(Data!{row}:{row}*2)",
        f'=SUMPRODUCT(--(Data!{row}:{row}=""))',
        f"=COUNTBLANK(Data!{row}:{row})",
        f'=SUM(IF(Data!{row}:{row}="",0,1))',
        f'=MATCH(1,--(Data!{row}:{row}=""),0)',
    ]


def build(path):
    rng = random.Random(SEED)
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for (r, c), v in data_cells(rng).items():
        data.cell(r, c, v)
    calc = wb.create_sheet("Calc")
    formulas = templates(rng)
    while len(formulas) < 70:
        formulas.append(rng.choice(templates(rng)))
    for r, f in enumerate(formulas, 1):
        calc.cell(r, 1).value = ArrayFormula(f"A{r}", f)
    wb.save(path)
    return formulas


def plain_value(v):
    # LibreOffice's empty texts read back as blanks.
    return None if v == "" else array_plain_value(v)


def test_whole_columns_and_rows_agree_with_libreoffice(tmp_path):
    path = tmp_path / "whole.xlsx"
    formulas = build(path)
    theirs = office.values(path)["Calc"]
    vm = load_workbook(str(path))
    vm.set_sheet("Calc")
    vm.recalculate()
    wrong = []
    for r, f in enumerate(formulas, 1):
        mine = plain_value(vm.get_cell(r, 1))
        expected = KNOWN[f][0] if f in KNOWN else plain_value(theirs.get((r, 1)))
        if not same(mine, expected):
            wrong.append((r, f, mine, expected))
    assert not wrong, "(row, formula, verdamo, expected):\n" + "\n".join(map(repr, wrong))
