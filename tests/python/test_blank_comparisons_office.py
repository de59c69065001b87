"""A blank cell in the comparisons functions make, against LibreOffice.

The neighbours of a blank (a blank, "", 0 and FALSE, with "x" and 1 beside
them) are each the value and each the key of SWITCH, of the `=` operator
inside SUMPRODUCT and of the exact lookups (MATCH 0, VLOOKUP and HLOOKUP
with FALSE). The expected answers come from two rules of the common
application: a test (SWITCH, the operators) compares a blank as `=` does,
equal to "", 0 and FALSE; an exact lookup reads an empty lookup value as 0
and never finds an empty cell. Where LibreOffice answers otherwise, one
reason in KNOWN must account for the case, and a reason that no case needs
any more fails. FILTER, XLOOKUP and XMATCH are not in LibreOffice 7.4: the
C++ tables check them."""
import openpyxl

import office
from verdamo import ExcelError, load_workbook

BLANK = None
# The keys down A1:A6 (B1:B6 their row numbers) and across C10:H10 (row 11
# the column numbers); the same neighbours as lookup values in J1:J6.
NEIGHBOURS = [BLANK, "", 0, False, "x", 1]
# L1:L6, blanks and one 1: an empty value finds none of the blanks.
SPARSE = [BLANK] * 5 + [1]
NA = ExcelError("#N/A")


def cell_value(v):
    # openpyxl writes no cell for "": a formula gives the empty text.
    return '=""' if v == "" and isinstance(v, str) else v


def same_kind_equal(a, b):
    if isinstance(a, str) and isinstance(b, str):
        return a.lower() == b.lower()
    return type(a) is type(b) and a == b


def operator_equal(a, b):
    """`=`: a blank takes the kind of the other side (0, "" or FALSE)."""
    if a is BLANK and b is BLANK:
        return True
    if a is BLANK or b is BLANK:
        other = b if a is BLANK else a
        return same_kind_equal(other, {str: "", bool: False}.get(type(other), 0))
    return same_kind_equal(a, b)


def exact_position(value, keys):
    """The first key an exact lookup finds, 1-based: an empty value is 0, an
    empty key is never found."""
    wanted = 0 if value is BLANK else value
    for i, k in enumerate(keys, 1):
        if k is not BLANK and same_kind_equal(k, wanted):
            return i
    return None


def switch_answer(expression, case):
    return "hit" if operator_equal(expression, case) else "miss"


def sum_answer(value, keys):
    return sum(i for i, k in enumerate(keys, 1) if operator_equal(k, value))


def lookup_answer(value, keys):
    pos = exact_position(value, keys)
    return NA if pos is None else pos


def generated_cases():
    """(formula, answer, arguments): the expected answer is
    answer(*arguments), the value (SWITCH's expression) first, then the key
    or the key list."""
    cases = []
    for i, value in enumerate(NEIGHBOURS, 1):
        v = f"J{i}"
        for k, key in enumerate(NEIGHBOURS, 1):
            cases.append((f'=_xlfn.SWITCH({v},A{k},"hit","miss")', switch_answer, (value, key)))
            cases.append((f'=_xlfn.SWITCH(A{k},{v},"hit","miss")', switch_answer, (key, value)))
        cases.append((f"=SUMPRODUCT((A1:A6={v})*B1:B6)", sum_answer, (value, NEIGHBOURS)))
    # Twice: the recalculation answers the later exact searches of a list
    # from its index of that list.
    for _ in range(2):
        for i, value in enumerate(NEIGHBOURS, 1):
            v = f"J{i}"
            cases.append((f"=MATCH({v},A1:A6,0)", lookup_answer, (value, NEIGHBOURS)))
            cases.append((f"=VLOOKUP({v},A1:B6,2,FALSE)", lookup_answer, (value, NEIGHBOURS)))
            cases.append((f"=HLOOKUP({v},C10:H11,2,FALSE)", lookup_answer, (value, NEIGHBOURS)))
            cases.append((f"=MATCH({v},L1:L6,0)", lookup_answer, (value, SPARSE)))
    return cases


def false_is_zero(v):
    if isinstance(v, list):
        return [false_is_zero(x) for x in v]
    return 0 if v is False else v


def is_text_against_number(a, b):
    def kind(x):
        return "blank" if x is BLANK else "text" if isinstance(x, str) else "number"
    return {kind(a), kind(b)} == {"text", "number"}


# LibreOffice's own rules where they differ from the common application's,
# each as the answer it gives: (answer, arguments, LibreOffice's answer).
KNOWN = {
    # The common application keeps FALSE apart from 0 (=FALSE=0 is FALSE).
    "LibreOffice has no Boolean kind: FALSE is the number 0":
        lambda answer, args, lo: lo == answer(*map(false_is_zero, args)),
    # The common application compares a blank as `=` does (equal to 0 and
    # FALSE), and looks an empty value up as 0.
    "LibreOffice reads a blank SWITCH expression and an empty lookup value as the empty text":
        lambda answer, args, lo: args[0] is BLANK and answer is not sum_answer and lo == answer("", *args[1:]),
    # The common application's SWITCH answers "no match" for a text case
    # against a number, as `=` answers FALSE.
    "LibreOffice's SWITCH gives #VALUE! for a text against a number":
        lambda answer, args, lo: answer is switch_answer and lo == ExcelError("#VALUE!")
        and is_text_against_number(*map(false_is_zero, args)),
}


def test_blank_neighbours_here_and_in_libreoffice(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, v in enumerate(NEIGHBOURS, 1):
        col = openpyxl.utils.get_column_letter(2 + i)
        if v is not BLANK:
            for addr in (f"A{i}", f"J{i}", f"{col}10"):
                ws[addr] = cell_value(v)
        ws[f"B{i}"] = i
        ws[f"{col}11"] = i
    ws["L6"] = SPARSE[-1]
    cases = generated_cases()
    first = 20
    for i, (f, _, _) in enumerate(cases):
        ws.cell(first + i, 26, f)
    path = tmp_path / "blanks.xlsx"
    wb.save(path)
    theirs = office.values(path)[ws.title]
    vm = load_workbook(str(path))
    vm.recalculate()
    wrong, used = [], set()
    for i, (f, answer, args) in enumerate(cases):
        want = answer(*args)
        ours = vm.get_cell(first + i, 26)
        if ours != want or type(ours) is not type(want):
            wrong.append(("ours", f, ours, want))
        lo = theirs.get((first + i, 26))
        if isinstance(lo, str) and lo.startswith("#"):
            lo = ExcelError(lo)
        if lo == want and type(lo) is type(want):
            continue
        reasons = [name for name, known in KNOWN.items() if known(answer, args, lo)]
        if not reasons:
            wrong.append(("LibreOffice", f, lo, want))
        used.update(reasons)
    assert wrong == []
    assert used == set(KNOWN), f"reasons no case needs: {set(KNOWN) - used}"
