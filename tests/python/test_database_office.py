"""SUBTOTAL, AGGREGATE and the database functions against LibreOffice, on one
openpyxl-built workbook without hidden or filtered rows.

AGGREGATE is stored under its file prefix (_xlfn.), as both read it.

Left out, as deliberate differences: dates and Booleans (numbers there, not
here); the
totals over no number (functions 1, 4, 5, 7, 8, 10, 11, 12 and 13), which fail
here and give a value or #DIV/0! there; AGGREGATE 13's tie rule; DGET's "<>"
rule; criteria and field names that differ in letter case."""
import math
import random
import re

import openpyxl
import pytest
from openpyxl.utils import get_column_letter

import office
import criteria_differences
from criteria_differences import logical_criterion, numeric_criterion, split
from verdamo import ExcelError, load_workbook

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


# --- Generated criteria blocks ----------------------------------------------

# A database of generated records (fixed seed) whose Id field is 2 ** k for
# record k, so DSUM of Id names the records a criteria block selects; blocks
# of one or two columns and rows under field names, their cells drawn from
# the criteria of the generated criteria comparison.
GEN_FIELDS = ("Name", "Sales", "Tag", "Id")
GEN_VALUES = {
    "Name": ["ann", "bob", "Cy", "23", "TRUE", "", None, "b*"],
    "Sales": [10, 20, 0, -5, 2.5, 23, "23", True, False, None, "x", ExcelError("#N/A")],
    "Tag": ["a", "b", "A", "", None, True, 5, "0"],
}
GEN_CRITERIA = ["0", "23", ">0", ">=10", "<5", "<>23", "<>", "=", ">", "TRUE", "<>TRUE", "a*", "b", "x", "#N/A",
                True, 0, 23, None]
GEN_FUNCTIONS = ["DSUM", "DCOUNT", "DCOUNTA", "DAVERAGE", "DMAX", "DMIN", "DPRODUCT", "DSTDEV", "DSTDEVP", "DVAR",
                 "DVARP", "DGET"]
GEN_RECORDS, GEN_BLOCKS = 14, 60


def generated_case():
    rng = random.Random(96)
    records = [{f: rng.choice(GEN_VALUES[f]) for f in GEN_FIELDS[:3]} | {"Id": 2 ** k} for k in range(GEN_RECORDS)]
    blocks = []
    for _ in range(GEN_BLOCKS):
        names = [rng.choice(GEN_FIELDS[:3]) for _ in range(rng.randint(1, 2))]
        blocks.append((names, [[rng.choice(GEN_CRITERIA) for _ in names] for _ in range(rng.randint(1, 2))]))
    return records, blocks


def numbers(values):
    return [v for v in values if isinstance(v, (int, float)) and not isinstance(v, bool)]


def expected(fn, values):
    """The application's answer of fn over the selected field values."""
    errors = [v for v in values if isinstance(v, ExcelError)]
    if errors and fn not in ("DCOUNT", "DCOUNTA", "DGET"):
        return str(errors[0])  # a total over an error value is that error
    nums = numbers(values)
    n, mean = len(nums), sum(nums) / len(nums) if nums else 0
    squares = sum((x - mean) ** 2 for x in nums)
    return {
        "DSUM": sum(nums), "DCOUNT": n, "DCOUNTA": sum(v is not None for v in values),
        "DAVERAGE": mean if n else "#DIV/0!", "DMAX": max(nums, default=0), "DMIN": min(nums, default=0),
        "DPRODUCT": math.prod(nums) if n else 0,
        "DSTDEV": math.sqrt(squares / (n - 1)) if n > 1 else "#DIV/0!",
        "DSTDEVP": math.sqrt(squares / n) if n else "#DIV/0!",
        "DVAR": squares / (n - 1) if n > 1 else "#DIV/0!", "DVARP": squares / n if n else "#DIV/0!",
        # One empty field value: the formula's cell shows 0.
        "DGET": (plain(values[0]) if values[0] is not None else 0) if len(values) == 1
        else "#NUM!" if values else "#VALUE!",
    }[fn]


# Where LibreOffice's database functions answer otherwise over the same
# selected records, with the reason.
D_KNOWN = {
    # It counts a Boolean of the field as the number 1 or 0.
    "Booleans are numbers there": lambda fn, values: fn != "DCOUNTA" and any(isinstance(v, bool) for v in values),
    # Deviations and variances of too few numbers: it answers 0 or #NUM!,
    # the application #DIV/0! as STDEV.S and VAR.P do.
    "too few numbers": lambda fn, values: fn in ("DSTDEV", "DVAR", "DSTDEVP", "DVARP")
    and len(numbers(values)) < (2 if fn in ("DSTDEV", "DVAR") else 1),
    # Several records: its DGET answers #VALUE!, the application's #NUM!.
    "DGET of several records": lambda fn, values: fn == "DGET" and len(values) > 1,
    # An error value in the field of a selected record: both answer it as
    # the total's result, but its DCOUNT and DCOUNTA do too, where here they
    # count as COUNT and COUNTA do (numbers; every value but Empty).
    "DCOUNT and DCOUNTA over error values": lambda fn, values: fn in ("DCOUNT", "DCOUNTA")
    and any(isinstance(v, ExcelError) for v in values),
}


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    records, blocks = generated_case()
    wb = openpyxl.Workbook()
    ws = wb.active
    for c, name in enumerate(GEN_FIELDS, 1):
        ws.cell(1, c, name)
    for r, record in enumerate(records, 2):
        for c, name in enumerate(GEN_FIELDS, 1):
            v = record[name]
            ws.cell(r, c, str(v) if isinstance(v, ExcelError) else v)
    last = 1 + len(records)
    calls = []
    for k, (names, rows) in enumerate(blocks):
        col = 7 + 3 * k
        for j, name in enumerate(names):
            ws.cell(1, col + j, name)
            for i, row in enumerate(rows):
                if row[j] is not None:
                    ws.cell(2 + i, col + j).value = row[j]
                    ws.cell(2 + i, col + j).data_type = "b" if isinstance(row[j], bool) else \
                        "n" if isinstance(row[j], (int, float)) else "s"
        block = f"{get_column_letter(col)}1:{get_column_letter(col + len(names) - 1)}{1 + len(rows)}"
        for fn in ["DSUM"] + GEN_FUNCTIONS:
            field = '"Id"' if len(calls) % (1 + len(GEN_FUNCTIONS)) == 0 else '"Sales"'
            calls.append(f"={fn}($A$1:$D${last},{field},{block})")
    for n, f in enumerate(calls):
        ws.cell(40 + n, 1, f)
    path = tmp_path_factory.mktemp("generated-db") / "blocks.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    vm.recalculate()
    theirs = office.values(path)[ws.title]
    ours = [plain(vm.get_cell(40 + n, 1)) for n in range(len(calls))]
    lo = [theirs.get((40 + n, 1)) for n in range(len(calls))]
    return records, blocks, calls, ours, lo


def pattern_regex(pattern):
    """A criteria pattern as a regular expression: "*" any run, "?" one
    character, "~" makes the next one literal (a trailing one is itself)."""
    out, chars = [], iter(pattern)
    for ch in chars:
        if ch == "~":
            ch = next(chars, "~")
            out.append(re.escape(ch))
        else:
            out.append(".*" if ch == "*" else "." if ch == "?" else re.escape(ch))
    return "".join(out)


def begins_with(c, v):
    """A plain text criterion (no operator, reading as no number or Boolean)
    finds here the texts beginning with it, ignoring case, where LibreOffice
    asks for the whole text (its default "search criteria = and <> must apply
    to whole cells"); a text without wildcards is literal."""
    if not isinstance(c, str) or not c or split(c)[0] or numeric_criterion(c) is not None or logical_criterion(c):
        return False
    if not isinstance(v, str):
        return False
    regex = pattern_regex(c) if any(w in c for w in "*?") else re.escape(c)
    return bool(re.match(regex, v, re.I | re.S)) and not re.fullmatch(regex, v, re.I | re.S)


# Where LibreOffice selects a record otherwise, with the reason: the
# criteria's differences and the one of criteria ranges.
KNOWN = criteria_differences.KNOWN | {
    # The application documents that a plain text in a criteria range
    # finds the texts beginning with it ("Dav" finds "Davis").
    "a plain text finds the texts beginning with it": begins_with,
}


def selected(records, mask):
    return [k for k in range(len(records)) if int(mask) >> k & 1] if isinstance(mask, (int, float)) else None


def test_generated_blocks_select_as_the_criteria_do(generated):
    # The records each block selects, here and there: every record selected
    # on one side only has a criterion of its block known to match its value
    # otherwise (KNOWN), or the block has a blank row,
    # which selects every record in the application and none in
    # LibreOffice.
    records, blocks, calls, ours, lo = generated
    per_block = 1 + len(GEN_FUNCTIONS)
    unexplained, blank_rows, used = [], 0, set()
    for k, (names, rows) in enumerate(blocks):
        mine, theirs = selected(records, ours[k * per_block]), selected(records, lo[k * per_block])
        blank = any(all(c is None for c in row) for row in rows)
        if blank:
            assert mine == list(range(len(records))), (names, rows)
            blank_rows += mine != theirs
            continue
        for r in set(mine) ^ set(theirs):
            reasons = {reason for row in rows for name, c in zip(names, row) if c is not None
                       for reason, applies in KNOWN.items() if applies(c, records[r][name])}
            used.update(reasons)
            if not reasons:
                unexplained.append((names, rows, records[r], r in mine))
    assert not unexplained, "(names, criteria rows, record, selected here): " + repr(unexplained)
    assert blank_rows, "no blank criteria row differs any more"
    assert "a plain text finds the texts beginning with it" in used, "no plain text criterion differs any more"


def test_generated_blocks_aggregate_as_the_application_does(generated):
    # Each function over the records this engine selects gives the
    # application's answer; where LibreOffice selects the same records it
    # gives the same answer, or one of D_KNOWN explains why not.
    records, blocks, calls, ours, lo = generated
    per_block = 1 + len(GEN_FUNCTIONS)
    wrong, unexplained, used = [], [], set()
    for k in range(len(blocks)):
        mine = selected(records, ours[k * per_block])
        same_records = mine == selected(records, lo[k * per_block])
        values = [records[r]["Sales"] for r in mine]
        for j, fn in enumerate(GEN_FUNCTIONS, 1):
            got, theirs = ours[k * per_block + j], lo[k * per_block + j]
            if not same(got, expected(fn, values)):
                wrong.append((calls[k * per_block + j], got, expected(fn, values)))
            if same_records and not same(got, theirs):
                reasons = [name for name, applies in D_KNOWN.items() if applies(fn, values)]
                used.update(reasons)
                if not reasons:
                    unexplained.append((calls[k * per_block + j], got, theirs))
    assert not wrong, "(formula, verdamo, expected): " + repr(wrong)
    assert not unexplained, "(formula, verdamo, LibreOffice): " + repr(unexplained)
    assert used == set(D_KNOWN), f"known differences that no longer differ: {set(D_KNOWN) - used}"


# --- The application's rules on fixed blocks --------------------------------

RULES_DATABASE = [("Name", "Sales", "Units"), ("ann", 10, 1), ("bob", 20, 2), ("cy", 30, 3), ("dan", 40, 4)]
# Criteria blocks (top-left cell -> rows; a text starting with "=" is a formula).
RULES_BLOCKS = {
    "G1": [[None], ["=B2>15"]],
    "H1": [["X"], ["=B2>15"]],
    "I1": [["X"], ["=AND(B2>15,C2<3)"]],
    "J1": [["Name", "X"], ["c*", "=C2>=3"]],
    "L1": [["X"], ["=B2<15"], ["=B2>35"]],
    "M1": [[None], [True]],
    "N1": [["X"], [False]],
    "U1": [["X"], [True]],
    "V1": [["Name", None], ["c*", "=C2>=3"]],
    "O1": [["Sales"], ["=B2>15"]],
    "P1": [["Name"], ["bob"]],
    # A plain text finds the texts beginning with it, wildcards inside
    # too; the criterion text "=bob" (typed as ="=bob") the whole text.
    "Q1": [["Name"], ["b"]],
    "R1": [["Name"], ["?a"]],
    "S1": [["Name"], ['="=bo"']],
    "T1": [["Name"], ["BO"]],
}
# LibreOffice has no computed criteria: a block naming no field gives #VALUE!.
NO_COMPUTED_CRITERIA = "#VALUE!"
RULES = [
    # (formula, the application's answer, LibreOffice's when it differs)
    # A database of its header row alone (LibreOffice aggregates an empty
    # selection, as for records none of which meets the criteria; the
    # application's saved files hold #VALUE!), a field number past the columns.
    ('=DSUM(A1:C1,"Sales",P1:P2)', "#VALUE!", 0),
    ('=DCOUNT(A1:C1,2,P1:P2)', "#VALUE!", 0),
    ('=DAVERAGE(A1:C1,2,P1:P2)', "#VALUE!", "#DIV/0!"),
    ('=DGET(A1:C1,1,P1:P2)', "#VALUE!", None),
    ('=DSUM(A1:C5,4,P1:P2)', "#VALUE!", None),
    ('=DMAX(A1:C5,9,P1:P2)', "#VALUE!", None),
    ('=DSUM(A1:C5,3,P1:P2)', 2, None),
    # Computed criteria: under a blank name or one no header has, written
    # for the first record and moved down to each.
    ('=DSUM(A1:C5,"Sales",G1:G2)', 90, NO_COMPUTED_CRITERIA),
    ('=DSUM(A1:C5,"Sales",H1:H2)', 90, NO_COMPUTED_CRITERIA),
    ('=DSUM(A1:C5,"Sales",I1:I2)', 20, NO_COMPUTED_CRITERIA),
    ('=DGET(A1:C5,"Name",I1:I2)', "bob", NO_COMPUTED_CRITERIA),
    ('=DSUM(A1:C5,"Sales",J1:K2)', 30, NO_COMPUTED_CRITERIA),
    ('=DCOUNT(A1:C5,"Sales",L1:L3)', 2, NO_COMPUTED_CRITERIA),
    ('=DSUM(A1:C5,"Sales",N1:N2)', 0, NO_COMPUTED_CRITERIA),
    ('=DSUM(A1:C5,"Sales",U1:U2)', 100, NO_COMPUTED_CRITERIA),
    # Under a blank name as under one no header has (LibreOffice refuses the
    # nameless column).
    ('=DSUM(A1:C5,"Sales",M1:M2)', 100, NO_COMPUTED_CRITERIA),
    ('=DSUM(A1:C5,"Sales",V1:W2)', 30, NO_COMPUTED_CRITERIA),
    ('=DGET(A1:C5,"Name",G1:G2)', "#NUM!", NO_COMPUTED_CRITERIA),
    # Under a field's name a formula's value is an ordinary criterion.
    ('=DSUM(A1:C5,"Sales",O1:O2)', 0, None),
    # A plain text is a beginning (LibreOffice, by default, asks for the
    # whole text); "=" asks for the whole text in both; COUNTIF keeps
    # whole-text matching.
    ('=DSUM(A1:C5,"Sales",Q1:Q2)', 20, 0),
    ('=DSUM(A1:C5,"Sales",R1:R2)', 40, 0),
    ('=DSUM(A1:C5,"Sales",S1:S2)', 0, None),
    ('=DGET(A1:C5,"Name",T1:T2)', "bob", "#VALUE!"),
    ('=COUNTIF(A2:A5,"b")', 0, None),
]


def test_database_rules_against_libreoffice(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, record in enumerate(RULES_DATABASE, 1):
        for c, v in enumerate(record, 1):
            ws.cell(r, c, v)
    for top, rows in RULES_BLOCKS.items():
        at = ws[top]
        for dr, row in enumerate(rows):
            for dc, v in enumerate(row):
                if v is not None:
                    ws.cell(at.row + dr, at.column + dc, v)
    for i, (f, _, _) in enumerate(RULES, 20):
        ws.cell(i, 1, f)
    path = tmp_path / "rules.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    vm.recalculate()
    theirs = office.values(path)[ws.title]
    wrong = []
    for i, (f, want, lo_want) in enumerate(RULES, 20):
        ours, lo = plain(vm.get_cell(i, 1)), theirs.get((i, 1))
        if not same(ours, want) or not same(lo, want if lo_want is None else lo_want):
            wrong.append((f, want, ours, lo))
    assert not wrong, "(formula, expected, verdamo, LibreOffice): " + repr(wrong)
