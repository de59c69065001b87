"""SUBTOTAL, AGGREGATE and the database functions against LibreOffice, on one
openpyxl-built workbook without hidden or filtered rows.

AGGREGATE is stored under its file prefix (_xlfn.), as both read it.

Left out, as deliberate differences: dates and Booleans (numbers there, not
here); the
totals over no number (functions 1, 4, 5, 7, 8, 10, 11, 12 and 13), which fail
here and give a value or #DIV/0! there; AGGREGATE 13's tie rule; DGET's "<>"
rule; criteria and field names that differ in letter case."""
import openpyxl
import pytest

import office
from verdamo import load_workbook

# Column A: numbers among texts and a blank, one repeated number (a
# single mode) and a nested total in A7; column B the same with an error value
# in B3.
VALUES = [3, 1.5, "text", "", None, 7, "=SUBTOTAL(9,{c}1:{c}2)", 2, 9, 3]
K = {14: 2, 15: 2, 16: 0.4, 17: 1, 18: 0.4, 19: 3}

# A database of seven records in A15:D22 and criteria blocks beside it.
DATABASE = [
    ("Name", "Region", "Sales", "Units"),
    ("ann", "East", 10, 1),
    ("bob", "West", 20, 2),
    ("cy", "East", 30, 3),
    ("dan", "North", 20, "n/a"),
    ("eve", "West", 15, 5),
    ("fay", "East", None, 6),
    ("gus", "West", 40, 8),
]
CRITERIA = {
    "F15:F16": [["Region"], ["East"]],
    "F18:G19": [["Region", "Sales"], ["West", ">15"]],
    "F21:F23": [["Name"], ["a*"], ["c*"]],
    "F25:F25": [["Name"]],
    "F27:G28": [["Sales", "Units"], [">=20", "<5"]],
    "F30:F31": [["Sales"], [20]],
    "F33:F34": [["Name"], ["bob"]],
    "F36:F37": [["Region"], ["<>East"]],
}
D_FUNCTIONS = ["DSUM", "DMAX", "DMIN", "DPRODUCT", "DCOUNT", "DCOUNTA", "DAVERAGE", "DVAR", "DVARP", "DSTDEV",
               "DSTDEVP"]


def formulas():
    out = []
    for ref in ("A1:A10", "B1:B10"):
        out += [f"=SUBTOTAL({f},{ref})" for f in [*range(1, 12), *range(101, 112)]]
        for options in range(8):
            out += [f"=AGGREGATE({f},{options},{ref})" for f in range(1, 14)]
            out += [f"=AGGREGATE({f},{options},{ref},{k})" for f, k in K.items()]
    for block in ("F15:F16", "F18:G19", "F21:F23", "F25:F25", "F27:G28", "F36:F37"):
        out += [f'={name}(A15:D22,"Sales",{block})' for name in D_FUNCTIONS]
        out.append(f"=DCOUNTA(A15:D22,4,{block})")
    out += ['=DGET(A15:D22,"Sales",F33:F34)', '=DGET(A15:D22,1,F33:F34)', '=DGET(A15:D22,3,F30:F31)',
            '=DGET(A15:D22,"Units",F25:F25)', '=DGET(A15:D22,"Name",F27:G28)']
    return out


def workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for col in "AB":
        for row, v in enumerate(VALUES, 1):
            ws[f"{col}{row}"] = v.format(c=col) if isinstance(v, str) and v.startswith("=") else v
    ws["B3"] = "=1/0"
    for r, record in enumerate(DATABASE, 15):
        for c, v in enumerate(record, 1):
            ws.cell(r, c, v)
    for block, rows in CRITERIA.items():
        top = ws[block.split(":")[0]]
        for dr, row in enumerate(rows):
            for dc, v in enumerate(row):
                ws.cell(top.row + dr, top.column + dc, v)
    for r, f in enumerate(formulas(), 1):
        ws.cell(r, 10, f.replace("AGGREGATE(", "_xlfn.AGGREGATE("))
    wb.save(path)
    return ws.title


def plain(v):
    return str(v) if v is not None and not isinstance(v, (int, float, str)) else v


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    path = tmp_path_factory.mktemp("database") / "totals.xlsx"
    title = workbook(path)
    vm = load_workbook(str(path))
    vm.recalculate()
    theirs = office.values(path)[title]
    return [(f, plain(vm.get_cell(r, 10)), theirs.get((r, 10))) for r, f in enumerate(formulas(), 1)]


# Where LibreOffice reads otherwise by design: its COUNT and COUNTA pass over
# error values, which here are the result unless the options drop them; its
# DGET answers #VALUE! for several records, here #NUM!.
COUNTS_OVER_ERRORS = ({f"=SUBTOTAL({f},B1:B10)" for f in (2, 3, 102, 103)}
                      | {f"=AGGREGATE({f},{o},B1:B10)" for f in (2, 3) for o in (0, 1, 4, 5)})
SEVERAL_RECORDS = {'=DGET(A15:D22,3,F30:F31)', '=DGET(A15:D22,"Units",F25:F25)', '=DGET(A15:D22,"Name",F27:G28)'}


def same(ours, theirs):
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return ours == pytest.approx(theirs, rel=1e-12, abs=1e-12)
    return ours == theirs


def test_totals_and_database_functions_agree_with_libreoffice(results):
    differ = [(f, ours, theirs) for f, ours, theirs in results if not same(ours, theirs)]
    assert {f for f, _, _ in differ} == COUNTS_OVER_ERRORS | SEVERAL_RECORDS
    for f, ours, theirs in differ:
        assert (ours, theirs) == (("#NUM!", "#VALUE!") if f in SEVERAL_RECORDS else ("#DIV/0!", theirs)), f


def test_the_fixture_shows_what_it_should(results):
    # Nested totals: left out by SUBTOTAL and options 0 to 3, counted by 4 to 7.
    by_formula = {f: ours for f, ours, _ in results}
    assert by_formula["=SUBTOTAL(9,A1:A10)"] == 25.5
    assert by_formula["=AGGREGATE(9,3,A1:A10)"] == 25.5
    assert by_formula["=AGGREGATE(9,4,A1:A10)"] == 30
    assert by_formula["=SUBTOTAL(9,B1:B10)"] == "#DIV/0!"
    assert by_formula["=AGGREGATE(9,6,B1:B10)"] == 30
    assert by_formula["=AGGREGATE(13,0,A1:A10)"] == 3
    assert by_formula['=DGET(A15:D22,1,F33:F34)'] == "bob"
    assert by_formula['=DGET(A15:D22,3,F30:F31)'] == "#NUM!"
