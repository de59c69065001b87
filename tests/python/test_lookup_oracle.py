"""Lookup functions against LibreOffice: one openpyxl-built workbook per
subject, its formulas computed by verdamo (loaded and recalculated) and by
LibreOffice, both compared with the expected answers."""
import openpyxl

import office
from verdamo import ExcelError, load_workbook

FIRST_ROW, COLUMN = 101, 26  # formulas go down column Z


def plain(value):
    if isinstance(value, ExcelError):
        return str(value)
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def check_against_office(tmp_path, cells, cases):
    """`cells` maps A1 addresses to values; `cases` lists (formula, expected)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for addr, value in cells.items():
        ws[addr] = value
    for i, (formula, _) in enumerate(cases):
        ws.cell(FIRST_ROW + i, COLUMN, formula)
    path = tmp_path / "lookups.xlsx"
    wb.save(path)
    theirs = office.values(path)[ws.title]
    vm = load_workbook(str(path))
    vm.recalculate()
    for i, (formula, expected) in enumerate(cases):
        row = FIRST_ROW + i
        assert (formula, plain(vm.get_cell(row, COLUMN))) == (formula, expected)
        assert (formula, plain(theirs.get((row, COLUMN)))) == (formula, expected)


def key_table(keys):
    """The keys down A1:A{n} with their row numbers in B, and across D10 with
    the numbers in row 11."""
    cells = {}
    for i, key in enumerate(keys, 1):
        cells[f"A{i}"] = key
        cells[f"B{i}"] = i
        col = openpyxl.utils.get_column_letter(3 + i)
        cells[f"{col}10"] = key
        cells[f"{col}11"] = i
    return cells


def test_exact_searches_match_wildcards_and_fold_case(tmp_path):
    keys = ["apple", "Banana", "b~c", "b*c", "ÜBERWEISUNG", 5, True]
    last = openpyxl.utils.get_column_letter(3 + len(keys))
    found = [('"b*"', 2), ('"b~*c"', 4), ('"b~~c"', 3), ('"?pple"', 1), ('"überweisung"', 5),
             ("5", 6), ("TRUE", 7), ('"x*"', "#N/A"), ('"b~c"', "#N/A")]
    cases = []
    for value, expected in found:
        cases += [(f"=VLOOKUP({value},A1:B7,2,FALSE)", expected),
                  (f"=HLOOKUP({value},D10:{last}11,2,FALSE)", expected),
                  (f"=MATCH({value},A1:A7,0)", expected)]
    check_against_office(tmp_path, key_table(keys), cases)
