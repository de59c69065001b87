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
    wrong = []
    for i, (formula, expected) in enumerate(cases):
        row = FIRST_ROW + i
        ours, office_value = plain(vm.get_cell(row, COLUMN)), plain(theirs.get((row, COLUMN)))
        if ours != expected or office_value != expected:
            wrong.append((formula, expected, ours, office_value))
    assert not wrong, f"(formula, expected, verdamo, LibreOffice): {wrong}"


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


def test_exact_searches_find_a_number_whatever_its_kind(tmp_path):
    # Integers, Floats and dates are one kind of number: the first key of the
    # value is found, by the first search of the list and by the later ones
    # the recalculation answers from its index of the list.
    keys = ["=7/2", "=DATE(2024,1,1)", 3.5, 45292, "=A2+0.5"]
    found = [("45292", 2), ("A4", 2), ("DATE(2024,1,1)", 2), ("3.5", 1), ("A3", 1), ("45292.5", 5), ("7", "#N/A")]
    cases = []
    for _ in range(3):
        for value, expected in found:
            cases += [(f"=MATCH({value},A1:A5,0)", expected), (f"=VLOOKUP({value},A1:B5,2,FALSE)", expected)]
    check_against_office(tmp_path, key_table(keys), cases)


def test_approximate_searches_stay_within_the_lookup_values_kind(tmp_path):
    cells = {f"A{i}": v for i, v in enumerate(["Order", 10000, 10100, 10200, 10300, 10400, 10500], 1)}
    cells.update({f"B{i}": f"r{i}" for i in range(1, 8)})
    for i, v in enumerate(["Order", 10000, 10100, 10200, 10300, 10400, 10500]):
        cells[openpyxl.utils.get_column_letter(13 + i) + "1"] = v
        cells[openpyxl.utils.get_column_letter(13 + i) + "2"] = f"c{i + 1}"
    cells.update({f"C{i}": v for i, v in enumerate([2, 4, 4, 8, "B", "b", "D", "H"], 1)})
    cells.update({"D1": 1, "D3": 3, "D5": 5})  # gaps between the keys
    cells.update({f"E{i}": v for i, v in enumerate(["z", "m", "a", 50, 40, 30], 1)})
    cells.update({f"F{i}": v for i, v in enumerate(["b", 1, "a", 5], 1)})
    cases = [
        ("=VLOOKUP(10248,A1:B7,2,TRUE)", "r4"),
        ("=HLOOKUP(10248,M1:S2,2,TRUE)", "c4"),
        ("=LOOKUP(10248,A1:A7,B1:B7)", "r4"),
        ("=MATCH(10248,A1:A7,1)", 4),
        ('=LOOKUP("A",C1:C8)', "#N/A"),
        ('=MATCH("A",C1:C8)', "#N/A"),
        ('=MATCH("C",C1:C8)', 6),
        ('=MATCH("zz",C1:C8)', 8),
        ("=MATCH(5,C1:C8)", 3),
        ("=MATCH(4,D1:D5)", 3),
        ("=MATCH(9,D1:D5)", 5),
        ("=MATCH(0.5,D1:D5)", "#N/A"),
        ("=MATCH(35,E1:E6,-1)", 5),
        ('=MATCH("n",E1:E6,-1)', 1),
        ('=MATCH("a",E1:E6,-1)', 3),
        ("=MATCH(3,F1:F4)", 2),
        # (VLOOKUP("c",F1:F4,1) halves the range as the common application
        # does, meeting "a"; LibreOffice answers #N/A: the C++ table keeps it.)
    ]
    check_against_office(tmp_path, cells, cases)


def test_reference_functions(tmp_path):
    # LibreOffice 7.4 has no XLOOKUP or XMATCH (#NAME?), so those are checked
    # by the C++ tables only.
    cells = {f"{'ABC'[c]}{r}": r * 10 + c + 1 for r in range(1, 4) for c in range(3)}
    cases = [
        ("=INDEX(A1:C3,3,2)", 32),
        ("=INDEX(C3:A1,1,1)", 11),
        ("=SUM(INDEX(A1:C3,0,2))", 66),
        ("=ROWS(INDEX(A1:C3,0,2))", 3),
        ("=COLUMNS(INDEX(A1:C3,0,2))", 1),
        ("=SUM(INDEX(A1:C3,2,0))", 66),
        ("=SUM(INDEX(A1:C3,0,0))", 198),
        ("=INDEX(A1:C3,1,1,2)", "#REF!"),
        ("=INDEX(A1:C3,-1,1)", "#VALUE!"),
        ("=CHOOSE(2,A1:A3,7)", 7),
        ("=SUM(CHOOSE(1,A1:A3,7))", 63),
        ("=CHOOSE(3,1,2)", "#VALUE!"),
        ("=CHOOSE(0,1,2)", "#VALUE!"),
        ("=OFFSET(A1,1,1)", 22),
        ("=SUM(OFFSET(B2,-1,-1,2,2))", 66),
        ("=SUM(OFFSET(A1,1,1,,2))", 45),
        ("=COUNTA(OFFSET(A1,0,0,2,2))", 4),
        ("=SUM(OFFSET(A1,1,0,3,1))", 52),
        ("=ROWS(OFFSET(A1,0,0,4,2))", 4),
        ("=COLUMNS(OFFSET(A1,0,0,4,2))", 2),
        ('=INDIRECT("B2")', 22),
        ('=SUM(INDIRECT("b2:a1"))', 66),
        ('=COLUMNS(INDIRECT("A1:C2"))', 3),
        ("=ADDRESS(2,3)", "$C$2"),
        ("=ADDRESS(2,3,2)", "C$2"),
        ("=ADDRESS(2,3,3)", "$C2"),
        ("=ADDRESS(2,3,4)", "C2"),
        ("=ADDRESS(2,3,)", "$C$2"),
        ("=ADDRESS(1,28)", "$AB$1"),
        ("=ADDRESS(1,16384)", "$XFD$1"),
        ("=ROW(C5:D9)", 5),
        ("=COLUMN(C5)", 3),
        ("=ROWS(A1:C5)", 5),
        ("=COLUMNS(A1:C5)", 3),
        ("=ROWS(TRANSPOSE(A1:C5))", 3),
        ("=AREAS(A1:B2)", 1),
        ('=HYPERLINK("http://example.com","site")', "site"),
    ]
    check_against_office(tmp_path, cells, cases)
