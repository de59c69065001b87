"""Answers of everyday calls that the reference spreadsheets agree on: each
call with the common application's answer, checked here and in LibreOffice;
where LibreOffice answers otherwise the case stands in KNOWN_DIFFERENCES with
the reason we follow the common application."""
import datetime
import math

import openpyxl

import office
from verdamo import ExcelError, Vm

NA, NUM, VALUE = ExcelError("#N/A"), ExcelError("#NUM!"), ExcelError("#VALUE!")

CASES = [
    # TIME: parts combined, then whole days dropped; before midnight #NUM!.
    ("=TIME(25,0,0)", 1 / 24),
    ("=TIME(24,0,0)", 0),
    ("=TIME(1,-30,0)", 1 / 48),
    ("=TIME(48,30,0)", 1 / 48),
    ("=TIME(-1,0,0)", NUM),
    # Counts and starts below their least are #VALUE!.
    ('=LEFT("Calc",-1)', VALUE),
    ('=RIGHT("Calc",-1)', VALUE),
    ('=LEFT("Calc",-0.5)', VALUE),
    ('=MID("abc",0,1)', VALUE),
    ('=MID("abc",1,-1)', VALUE),
    ('=MID("abc",1.9,1)', "a"),
    ('=SUBSTITUTE("a1a","a","b",0)', VALUE),
    ('=SUBSTITUTE("a1a","a","b",2)', "a1b"),
    ('=REPT("a",-1)', VALUE),
    ('=LEFTB("Calc",-1)', VALUE),
    ('=MIDB("abc",0,1)', VALUE),
    # PROPER: a letter after anything but a letter starts a word.
    ('=PROPER("76budget")', "76Budget"),
    ('=PROPER("o\'neil 2nd x-y ab_cd")', "O'Neil 2Nd X-Y Ab_Cd"),
    # MODE counts equal numbers of any value; no repeat is #N/A.
    ("=MODE(1.5,1.5,2)", 1.5),
    ("=_xlfn.MODE.SNGL(2.5,1,2.5,3)", 2.5),
    ("=_xlfn.MODE.MULT(3,3,1,1)", 3),  # in order of first appearance
    ("=MODE(1,2,3)", NA),
    # (ranges: C 5, 3, 1; D 1, 2, 2, 3; E 13, 12, 11, 8, 4, 3, 2, 1, 1, 1;
    # F 1, 2, 3, 4)
    # CEILING.MATH and FLOOR.MATH: mode turns negative numbers.
    ("=_xlfn.CEILING.MATH(-4.3,1,1)", -5),
    ("=_xlfn.FLOOR.MATH(-4.3,1,1)", -4),
    ("=_xlfn.CEILING.MATH(-4.3)", -4),
    ("=_xlfn.FLOOR.MATH(-4.3)", -5),
    ("=_xlfn.CEILING.MATH(4.3,-2)", 6),
    # PERCENTRANK interpolates between neighbours and cuts the digits off.
    ("=PERCENTRANK(C1:C3,4)", 0.75),
    ("=PERCENTRANK(D1:D4,2.5)", 0.833),
    ("=PERCENTRANK(E1:E10,8)", 0.666),
    ("=_xlfn.PERCENTRANK.EXC(F1:F4,2.5)", 0.5),
    ("=_xlfn.PERCENTRANK.EXC(D1:D4,2)", 0.4),
    ("=PERCENTRANK(C1:C3,6)", NA),
    # RANK of a number the list does not hold is #N/A.
    ("=RANK(4,C1:C3)", NA),
    ("=_xlfn.RANK.EQ(4,C1:C3)", NA),
    ("=_xlfn.RANK.AVG(4,C1:C3)", NA),
    ("=RANK(3,C1:C3)", 2),
    # FIND's and SEARCH's start runs from 1 to the length of the text.
    ('=SEARCH("e","apple",0)', VALUE),
    ('=FIND("e","apple",0.5)', VALUE),
    ('=FIND("e","apple",1.5)', 5),
    ('=SEARCH("*","apple",6)', VALUE),
    ('=REPLACE("abc",0,1,"x")', VALUE),
    # VALUE of an empty cell is 0, as arithmetic reads it.
    ("=VALUE(Z1)", 0),
    # Any payment type but 0 pays at the start of each period; a rate too
    # small to change 1 + rate still counts.
    ("=PMT(0.01,10,1000,0,2)", -104.53670945660528),
    ("=PMT(0.01,10,1000,0,-5)", -104.53670945660528),
    ("=FV(0.01,10,-100,0,-5)", 1056.6834666531656),
    ("=PMT(1E-16,10,1000)", -100),
    # COUNTA passes over the blank cells a reference reads, however the
    # reference is made (G: "a", blank, "b").
    ("=COUNTA(G1:G3)", 2),
    ("=COUNTA(INDEX(G1:G3,0,1))", 2),
    ("=COUNTA(OFFSET(G1,0,0,3,1))", 2),
    # The array UNIQUE, VSTACK or TOCOL builds counts its blank entry.
    ("=COUNTA(_xlfn.UNIQUE(G1:G3))", 3),
    ("=COUNTA(_xlfn.VSTACK(G1:G3))", 3),
    ("=COUNTA(_xlfn.TOCOL(G1:G3))", 3),
    ("=COUNTA(_xlfn.TOCOL(G1:G3,1))", 2),
    # One column (row) is chosen whole, by a negative index and repeated too.
    ("=ROWS(_xlfn.CHOOSECOLS(F1:F4,1))", 4),
    ("=SUM(_xlfn.CHOOSECOLS(F1:F4,-1))", 10),
    ("=COLUMNS(_xlfn.CHOOSECOLS(F1:F4,1,1))", 2),
    ("=COLUMNS(_xlfn.CHOOSEROWS({1,2,3},1))", 3),
]

NO_BUILT = ("LibreOffice 7.4 has no UNIQUE, VSTACK or TOCOL (#NAME?); the common application's formula guides "
            "document COUNTA counting the blank entry UNIQUE returns")
NO_CHOOSE = "LibreOffice 7.4 has no CHOOSECOLS or CHOOSEROWS (#NAME?)"

KNOWN_DIFFERENCES = {
    "=TIME(-1,0,0)": "LibreOffice gives #VALUE! for a time before midnight; the common application #NUM!",
    "=MODE(1,2,3)": "LibreOffice gives #VALUE! when nothing repeats; the common application #N/A",
    "=PERCENTRANK(C1:C3,6)": "LibreOffice gives #VALUE! outside the data; the common application #N/A",
    "=PERCENTRANK(E1:E10,8)": "LibreOffice rounds to the significance (0.667); the common "
                                                 "application cuts the digits off (its documented 0.666)",
    "=_xlfn.RANK.EQ(4,C1:C3)": "LibreOffice ranks a number absent from the list; the common application #N/A",
    "=RANK(4,C1:C3)": "LibreOffice ranks a number absent from the list; the common application #N/A",
    "=_xlfn.RANK.AVG(4,C1:C3)": "LibreOffice ranks a number absent from the list; the common application #N/A",
    **{f: NO_BUILT for f, _ in CASES if "COUNTA(_xlfn." in f},
    **{f: NO_CHOOSE for f, _ in CASES if "CHOOSE" in f},
}


def same(got, want):
    if isinstance(want, (ExcelError, str)):
        return got == want
    return isinstance(got, (int, float)) and not isinstance(got, bool) and \
        math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-15)


DATA = {3: [5, 3, 1], 4: [1, 2, 2, 3], 5: [13, 12, 11, 8, 4, 3, 2, 1, 1, 1], 6: [1, 2, 3, 4], 7: ["a", None, "b"]}


def test_answers_here_and_in_libreoffice(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    vm = Vm()
    for col, values in DATA.items():
        for r, v in enumerate(values, 1):
            ws.cell(r, col, v)
            vm.set_cell(r, col, v)
    for i, (f, _) in enumerate(CASES, 1):
        ws.cell(i, 1, f)
    wb.save(tmp_path / "answers.xlsx")
    cells = next(iter(office.values(tmp_path / "answers.xlsx").values()))
    theirs = [cells.get((i, 1)) for i in range(1, len(CASES) + 1)]
    wrong = []
    for i, ((f, want), lo) in enumerate(zip(CASES, theirs), 1):
        vm.set_cell_formula(i, 1, f.replace("_xlfn.", ""))
        ours = vm.get_cell(i, 1)
        if isinstance(ours, list):  # a spilled array: its first element
            ours = ours[0]
        if not same(ours, want):
            wrong.append(("ours", f, ours, want))
        if isinstance(lo, str) and lo.startswith("#"):
            lo = ExcelError(lo)
        if isinstance(lo, datetime.time):  # read back by its time format
            lo = (lo.hour * 3600 + lo.minute * 60 + lo.second) / 86400
        # A known difference must still be one: a row that LibreOffice now
        # agrees with is stale.
        if same(lo, want) == (f in KNOWN_DIFFERENCES):
            wrong.append(("LibreOffice", f, lo, want))
    assert wrong == []
