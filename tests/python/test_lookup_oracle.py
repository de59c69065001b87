"""Lookup functions against LibreOffice: one openpyxl-built workbook per
subject, its formulas computed by verdamo (loaded and recalculated) and by
LibreOffice, both compared with the expected answers."""
import random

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


def answers(tmp_path, cells, formulas, sheets=None):
    """Our values and LibreOffice's, as plain values, of `formulas` written
    down column Z from FIRST_ROW over `cells` (A1 address -> value); `sheets`
    maps the names of further sheets to their cells."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for addr, value in cells.items():
        ws[addr] = value
    for name, more in (sheets or {}).items():
        sheet = wb.create_sheet(name)
        for addr, value in more.items():
            sheet[addr] = value
    for i, formula in enumerate(formulas):
        ws.cell(FIRST_ROW + i, COLUMN, formula)
    path = tmp_path / "lookups.xlsx"
    wb.save(path)
    theirs = office.values(path)[ws.title]
    vm = load_workbook(str(path))
    vm.recalculate()
    return [(plain(vm.get_cell(FIRST_ROW + i, COLUMN)), plain(theirs.get((FIRST_ROW + i, COLUMN))))
            for i in range(len(formulas))]


def check_against_office(tmp_path, cells, cases, sheets=None, office_differs=None):
    """`cases` lists (formula, expected), an expected value given as a
    function taking the formula's row; `office_differs` maps a formula
    LibreOffice answers otherwise to its answer."""
    got = answers(tmp_path, cells, [formula for formula, _ in cases], sheets)
    wrong = []
    for i, ((formula, expected), (ours, office_value)) in enumerate(zip(cases, got)):
        if callable(expected):
            expected = expected(FIRST_ROW + i)
        if ours != expected or office_value != (office_differs or {}).get(formula, expected):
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
        # A fractional index is truncated; a single value is no lookup table.
        ("=INDEX(A1:C3,1.5,2)", 12),
        ("=INDEX(A1:A3,2.9)", 21),
        ('=HLOOKUP(1,"Nothing",1)', "#VALUE!"),
        ('=VLOOKUP("Nothing","Nothing",1,FALSE)', "#VALUE!"),
        ("=HLOOKUP(1,SUM(1),1)", "#N/A"),
        ("=VLOOKUP(1,TRUE,1)", "#N/A"),
        ("=VLOOKUP(11,{11,12},2)", 12),
        ('=HYPERLINK("http://example.com","site")', "site"),
    ]
    # A number or a logical value as the table: the common application's
    # search finds nothing (#N/A); LibreOffice refuses it as it refuses a text.
    check_against_office(tmp_path, cells, cases,
                         office_differs={"=HLOOKUP(1,SUM(1),1)": "#VALUE!", "=VLOOKUP(1,TRUE,1)": "#VALUE!"})


def test_approximate_searches_stop_at_a_key_equal_to_the_value(tmp_path):
    # Keys out of order after a text heading: the first probe meets 534. A
    # key row ending in a blank: the blank is not searched, so the first
    # probe meets STRING.
    cells = key_table(["INTEGRAL", 0, 1, 2, 534, 1E10, -1E10, -534, -2, -1])
    cells.update({"D20": "INTEGRAL", "E20": "STRING", "F20": "abc", "G20": 1,
                  "D21": 1, "E21": 2, "F21": 3, "G21": 4, "H21": 5})
    cases = [
        ("=LOOKUP(534,A1:A10,B1:B10)", 5),
        ("=VLOOKUP(534,A1:B10,2)", 5),
        ("=HLOOKUP(534,D10:M11,2)", 5),
        ("=MATCH(534,A1:A10,1)", 5),
        ("=LOOKUP(2,A1:A10,B1:B10)", 4),
        ("=LOOKUP(-2,A1:A10,B1:B10)", "#N/A"),
        ('=HLOOKUP("STRING",D20:H21,2,TRUE)', 2),
        ('=MATCH("STRING",D20:H20)', 2),
    ]
    check_against_office(tmp_path, cells, cases)


def test_approximate_searches_over_generated_keys(tmp_path):
    """Generated key lists (fixed seed), sorted ascending, sorted descending
    (some ending in blanks) and unsorted, through VLOOKUP, HLOOKUP, LOOKUP
    and MATCH 1 and -1. Sorted lists have one answer: the last key not past
    the value. Where LibreOffice answers otherwise, one known reason must
    account for the case."""
    KNOWN = {
        # LibreOffice scans an unsorted list from its first key and stops at
        # the first key equal to the value (then the last of the equal keys
        # right after it) or past it; the common application halves the range,
        # as its documentation of approximate lookups says they search sorted
        # keys by binary search.
        "unsorted": lambda kind, keys, blanks, lo, value, descending, answer:
            kind == "unsorted" and lo == answer(linear(keys, value, descending)),
        # LibreOffice answers #N/A for a single key followed by blank cells;
        # the common application searches up to the last value, as a lookup
        # over a whole column searches its data.
        "one key then blanks": lambda kind, keys, blanks, lo, value, descending, answer:
            len(keys) == 1 and blanks > 0 and lo == "#N/A",
    }

    def linear(keys, value, descending):
        found = None
        for i, k in enumerate(keys):
            if k == value:
                while i + 1 < len(keys) and keys[i + 1] == value:
                    i += 1
                return i
            if (k < value) if descending else (k > value):
                break
            found = i
        return found

    rng = random.Random(82)
    lists = []
    for n in range(60):
        keys = [rng.randint(0, 9) for _ in range(rng.randint(1, 12))]
        kind = ("ascending", "descending", "unsorted")[n % 3]
        if kind != "unsorted":
            keys.sort(reverse=kind == "descending")
        blanks = rng.randint(0, 2) if kind != "unsorted" else 0
        lists.append((kind, keys, blanks))
    cells, cases, meta = {}, [], []
    for r, (kind, keys, blanks) in enumerate(lists, 1):
        for j, k in enumerate(keys):
            cells[f"{openpyxl.utils.get_column_letter(1 + j)}{r}"] = k
        last = openpyxl.utils.get_column_letter(len(keys) + blanks)
        row = f"A{r}:{last}{r}"
        for value in (rng.randint(-1, 10), rng.choice(keys), rng.choice(keys) + 0.5):
            descending = kind == "descending"
            if descending:
                formulas = [f"=MATCH({value},{row},-1)"]
            else:
                formulas = [f"=MATCH({value},{row},1)", f"=LOOKUP({value},{row})",
                            f"=HLOOKUP({value},{row},1)"]
            for f in formulas:
                cases.append(f)
                meta.append((kind, keys, blanks, value, descending, f.startswith("=MATCH")))
    # VLOOKUP over the same lists written down columns of a second block.
    for c, (kind, keys, blanks) in enumerate(lists):
        if kind == "descending":
            continue
        col = openpyxl.utils.get_column_letter(30 + c)
        for i, k in enumerate(keys, 1):
            cells[f"{col}{200 + i}"] = k
        value = keys[len(keys) // 2]
        cases.append(f"=VLOOKUP({value},{col}201:{col}{200 + len(keys) + blanks},1)")
        meta.append((kind, keys, blanks, value, False, False))

    unexplained = []
    for f, (kind, keys, blanks, value, descending, position), (ours, lo) in zip(
            cases, meta, answers(tmp_path, cells, cases)):

        def answer(at):
            return "#N/A" if at is None else (at + 1 if position else keys[at])
        explained = any(known(kind, keys, blanks, lo, value, descending, answer) for known in KNOWN.values())
        if kind != "unsorted":
            # The last key not past the value.
            at = None
            for j, k in enumerate(keys):
                if (k >= value) if descending else (k <= value):
                    at = j
            if ours != answer(at) or (lo != answer(at) and not explained):
                unexplained.append((f, keys, answer(at), ours, lo))
        elif ours != lo and not explained:
            unexplained.append((f, keys, "as LibreOffice", ours, lo))
    assert not unexplained, f"(formula, keys, expected, verdamo, LibreOffice): {unexplained}"


def test_indirect_reads_r1c1_references(tmp_path):
    # A1:C5 hold row * 10 + column, A101:A140 their row numbers; relative
    # parts count from the formula's own cell (column Z of its row).
    cells = {f"{'ABC'[c]}{r}": r * 10 + c + 1 for r in range(1, 6) for c in range(3)}
    cells.update({f"A{r}": r for r in range(101, 141)})
    cases = [
        ('=INDIRECT("R2C3",FALSE)', 23),
        ('=INDIRECT("r2c3",0)', 23),
        ('=SUM(INDIRECT("R1C1:R2C2",FALSE))', 66),
        ('=SUM(INDIRECT("R2C2:R1C1",FALSE))', 66),
        ('=SUM(INDIRECT("R1:R3",FALSE))', 198),
        ('=SUM(INDIRECT("R2",FALSE))', 66),
        ('=SUM(INDIRECT("C2:C3",FALSE))', 325),
        ('=ROWS(INDIRECT("C6",FALSE))', 1048576),
        ('=COLUMNS(INDIRECT("R2",FALSE))', 16384),
        ("=INDIRECT(\"'Price List'!R3C3\",FALSE)", 42),
        ('=INDIRECT("Other!R1C2",FALSE)', "other"),
        ('=INDIRECT("RC1",FALSE)', lambda row: row),
        ('=INDIRECT("R[1]C1",FALSE)', lambda row: row + 1),
        ('=INDIRECT("R[-1]C[-25]",FALSE)', lambda row: row - 1),
        ('=SUM(INDIRECT("R[-1]C1:R[1]C1",FALSE))', lambda row: 3 * row),
        ('=INDIRECT("R0C1",FALSE)', "#REF!"),
        ('=INDIRECT("R1C0",FALSE)', "#REF!"),
        ('=INDIRECT("R1048577C1",FALSE)', "#REF!"),
        ('=INDIRECT("R1C16385",FALSE)', "#REF!"),
        ('=INDIRECT("R[-200]C",FALSE)', "#REF!"),
        ('=INDIRECT("R1C1C1",FALSE)', "#REF!"),
        ('=INDIRECT("R[1C1",FALSE)', "#REF!"),
        ('=INDIRECT("B2",FALSE)', "#REF!"),
        ('=INDIRECT("R1C1:C2",FALSE)', "#REF!"),
        ('=INDIRECT("Nowhere!R1C1",FALSE)', "#REF!"),
        ('=INDIRECT("R[1]C",FALSE)', 7),  # the cell below the formula
    ]
    cells[f"Z{FIRST_ROW + len(cases)}"] = 7
    check_against_office(tmp_path, cells, cases, {"Price List": {"C3": 42}, "Other": {"B1": "other"}})


def test_index_truncates_generated_fractions(tmp_path):
    # Row and column numbers drawn with fractions (fixed seed): each is
    # truncated toward zero, so -0.5 is 0 (the whole row or column), -1.5 is
    # -1 (#VALUE!) and 3.9 is 3.
    cells = {f"{'ABC'[c]}{r}": r * 10 + c + 1 for r in range(1, 4) for c in range(3)}
    rng = random.Random(961)

    def answer(row, col):
        r, c = int(row), int(col)  # int() truncates toward zero
        if r < 0 or c < 0:
            return "#VALUE!"
        if r > 3 or c > 3:
            return "#REF!"
        return sum(cells[f"{'ABC'[cc - 1]}{rr}"] for rr in (range(1, 4) if r == 0 else [r])
                   for cc in (range(1, 4) if c == 0 else [c]))

    cases = []
    for _ in range(40):
        row, col = round(rng.uniform(-1.9, 4.9), 1), round(rng.uniform(-1.9, 4.9), 1)
        # A whole row or column is summed; a single cell or error read as it is.
        whole = int(row) == 0 or int(col) == 0
        call = f"INDEX(A1:C3,{row},{col})"
        # LibreOffice answers #VALUE! for a fraction that lies past the
        # table; truncated first, as the application reads a whole-number
        # argument, it names a row or column past the table: #REF!.
        fraction = row % 1 or col % 1
        want = answer(row, col)
        cases.append((f"=SUM({call})" if whole else f"={call}", want,
                      "#VALUE!" if want == "#REF!" and fraction else want))
    got = answers(tmp_path, cells, [f for f, _, _ in cases])
    wrong = [(f, want, ours, lo) for (f, want, lo_want), (ours, lo) in zip(cases, got)
             if ours != want or lo != lo_want]
    assert not wrong, f"(formula, expected, verdamo, LibreOffice): {wrong}"
