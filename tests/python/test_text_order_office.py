"""Texts in one order for every comparison and sort, and the near-zero rule of
a formula's last addition or subtraction, against LibreOffice.

The order: spaces, punctuation and symbols before digits before letters, an
accented letter with its base letter, letter case ignored; apostrophes and
hyphens count only between texts otherwise equal. The operators, criteria,
approximate lookups, SORT and sort_range all use it.

Each table row holds the common application's answer, checked here and in
LibreOffice; where LibreOffice answers otherwise the row stands in
KNOWN_DIFFERENCES with its value there and the reason we follow the common
application. Generated texts (fixed seed) compared with < and =, matched with
MATCH(..., 1), counted with COUNTIF(">...") and sorted by SORT and sort_range
must agree with LibreOffice cell by cell (LibreOffice sorting the same column
itself)."""
import random

import openpyxl
import pytest

import office
from verdamo import ExcelError, load_workbook

EIGHT_UNITS = 1534.5305191986517 - 8 * 2.0 ** -42  # 8 units in the last place below it
SIX_UNITS = 1534.5305191986517 - 6 * 2.0 ** -42

CASES = [
    # Symbols before digits before letters; accents with their letter; case ignored.
    ('="a">"|"', True),
    ('="é">"f"', False),
    ('="x-y-z">=""&"|"', True),
    ('="!"<"1"', True),
    ('="1"<"a"', True),
    ('="10"<"9"', True),  # texts, not numbers
    ('="a"<"B"', True),
    ('="A"="a"', True),
    ('="a"<"A"', False),
    ('="Ä"<"b"', True),
    ('="a"<"á"', True),
    ('="á"="a"', False),
    ('=1<"a"', True),  # numbers before texts before Booleans
    ('="z"<TRUE', True),
    # Apostrophes and hyphens count only between otherwise equal texts.
    ('="co-op"<"coop"', False),
    ('="coop"<"co-op"', True),
    ('="a-c"<"ab"', False),
    ("=\"it's\"<\"its\"", False),
    ('="co-op"<"cooq"', True),
    # Criteria, lookups and FILTER conditions order texts the same way.
    ('=COUNTIF(Y1:Y7,">e")', 2),  # Y1:Y7: a, B, c, é, f, |, 1
    ('=COUNTIF(Y1:Y7,"<a")', 2),
    ('=COUNTIF(Y1:Y7,">=b")', 4),
    ('=SUMPRODUCT(--(Y1:Y7>"b"))', 3),
    ('=MATCH("ä",{"a","b","c"},1)', 1),
    ('=MATCH("b",{"a","B","c"},1)', 2),
    ('=MATCH("!",{"","1","a"},1)', 1),
    ('=VLOOKUP("bz",{"a",1;"B",2;"c",3},2,TRUE)', 2),
    ('=LOOKUP("Ém",{"a";"e";"f"},{1;2;3})', 2),
    ('=HLOOKUP("1",{"!","0","a";1,2,3},2,TRUE)', 2),
    # A last subtraction is 0 below 8 units in the last place of the larger
    # operand, and stays from 8 on.
    ("=1534.5305191986517-1534.530519198648", 1534.5305191986517 - 1534.530519198648),
    (f"=1534.5305191986517-{SIX_UNITS!r}", 0),
    (f"=1534.5305191986517-{EIGHT_UNITS!r}", 8 * 2.0 ** -42),
    (f"={EIGHT_UNITS!r}-1534.5305191986517", -8 * 2.0 ** -42),
    (f"=1*(1534.5305191986517-{SIX_UNITS!r})", 6 * 2.0 ** -42),
    ("=0.1+0.2-0.3", 0),
]

HYPHENS = ("LibreOffice's collation counts an apostrophe or hyphen as punctuation in place; the common "
           "application's sort order documents them as ignored, the text holding one sorting after the "
           "same text without")
BOOLEAN_NUMBER = ("LibreOffice holds a Boolean as the number 1 or 0, so it sorts before texts; the common "
                  "application orders numbers, then texts, then Booleans")
LAST_OPERATION = ("LibreOffice cancels every addition and subtraction; the common application documents that "
                  "only a formula's last one cancels")
NEAR_ZERO = ("LibreOffice cancels any difference within about 2^-48 of the operands; the common "
             "application's files keep a last difference of 8 units in the last place and more")

# Formula -> (LibreOffice's value, reason).
KNOWN_DIFFERENCES = {
    '="co-op"<"coop"': (True, HYPHENS),
    '="coop"<"co-op"': (False, HYPHENS),
    '="a-c"<"ab"': (True, HYPHENS),
    "=\"it's\"<\"its\"": (True, HYPHENS),
    '="z"<TRUE': (False, BOOLEAN_NUMBER),
    f"=1*(1534.5305191986517-{SIX_UNITS!r})": (0, LAST_OPERATION),
    "=1534.5305191986517-1534.530519198648": (0, NEAR_ZERO),
    f"=1534.5305191986517-{EIGHT_UNITS!r}": (0, NEAR_ZERO),
    f"={EIGHT_UNITS!r}-1534.5305191986517": (0, NEAR_ZERO),
}


def same(ours, theirs):
    if isinstance(ours, ExcelError):
        return ours == theirs or theirs == ours.code
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours == theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        if ours == 0 or theirs == 0:
            return ours == theirs
        return abs(ours - theirs) <= 1e-12 * abs(theirs)
    return ours == theirs


# --- Generated texts ---------------------------------------------------------

# Punctuation without the wildcards (* ? ~), the criteria operators (< = >)
# and the apostrophe and hyphen (the table above holds those).
POOL = list(" !\"#$%&()+,./:;@[\\]^_`{|}") + list("0123456789") + list("abcxyzABCXYZ") + list("éÉèàÀüÜñçöÖåø")
LIST_ROWS = 60
PAIRS = 150
# Kinds sorted together (column K, descending in L): numbers, then texts,
# then errors; blanks last either way. (Booleans: see BOOLEAN_NUMBER.)
MIXED = [3, "b", None, "=1/0", "a", 1, "10", "é", None, -2.5, "B"]


def random_text(rnd):
    text = "".join(rnd.choice(POOL) for _ in range(rnd.randint(1, 4)))
    # Digits alone read as a number in a criterion (">12"): give them a letter.
    return text if not text.strip().isdigit() else text + "a"


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("text_order")
    rnd = random.Random(82)
    listed = [random_text(rnd) for _ in range(LIST_ROWS)]
    pairs = []
    for _ in range(PAIRS):
        a = random_text(rnd)
        # Some pairs differ only in case or accents, to test the ties.
        b = rnd.choice([random_text(rnd), a.upper(), a.lower(), a.replace("e", "é").replace("a", "à")])
        pairs.append((a, b))
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, t in enumerate(listed, 1):
        ws.cell(i, 1, t)
    for i, (a, b) in enumerate(pairs, 1):
        ws.cell(i, 2, a)
        ws.cell(i, 3, b)
        ws.cell(i, 6, f"=B{i}<C{i}")
        ws.cell(i, 7, f"=B{i}=C{i}")
        ws.cell(i, 8, f"=MATCH(B{i},$A$1:$A${LIST_ROWS},1)")
        ws.cell(i, 9, f'=COUNTIF($A$1:$A${LIST_ROWS},">"&B{i})')
    for i, v in enumerate(MIXED, 1):
        for col in (11, 12):
            if v is not None:
                ws.cell(i, col, v)
    for i, t in enumerate(["a", "B", "c", "é", "f", "|", "1"], 1):
        ws.cell(i, 25, t)
    for i, (f, _) in enumerate(CASES, 1):
        ws.cell(i, 26, f)
    path = tmp / "order.xlsx"
    wb.save(path)

    # LibreOffice sorts column A itself, then computes every formula.
    def sort(col, rows, descending=False):
        return {"op": "sort", "sheet": ws.title, "first_row": 1, "first_col": col, "last_row": rows,
                "last_col": col, "key_col": col, "descending": descending}
    edits = [sort(1, LIST_ROWS), sort(11, len(MIXED)), sort(12, len(MIXED), True)]
    theirs = office.edited_values(path, edits, tmp / "lo")[ws.title]

    vm = load_workbook(str(path))
    assert vm.recalculate() == []  # the file holds no results: the sorts read the computed ones
    vm.set_range(f"D1:D{LIST_ROWS}", [[t] for t in listed])
    vm.set_cell_formula(1, 5, f"=SORT(D1:D{LIST_ROWS})")
    vm.sort_range(f"A1:A{LIST_ROWS}", 1)
    vm.sort_range(f"K1:K{len(MIXED)}", 11)
    vm.sort_range(f"L1:L{len(MIXED)}", 12, descending=True)
    assert vm.recalculate() == []
    ours = {(r, c): vm.get_cell(r, c) for r in range(1, max(PAIRS, LIST_ROWS, len(CASES)) + 1)
            for c in (1, 5, 6, 7, 8, 9, 11, 12, 26)}
    return ours, theirs, pairs


@pytest.mark.parametrize("row, formula, want", [(i, f, w) for i, (f, w) in enumerate(CASES, 1)],
                         ids=[f for f, _ in CASES])
def test_case_against_libreoffice(computed, row, formula, want):
    ours, lo, _ = computed
    assert same(ours[(row, 26)], want), ours[(row, 26)]
    lo_want = KNOWN_DIFFERENCES[formula][0] if formula in KNOWN_DIFFERENCES else want
    assert same(lo_want, lo.get((row, 26))), lo.get((row, 26))


def test_sorts_agree_with_libreoffice_sorting(computed):
    ours, lo, _ = computed
    theirs = [lo.get((r, 1)) for r in range(1, LIST_ROWS + 1)]
    assert [ours[(r, 1)] for r in range(1, LIST_ROWS + 1)] == theirs  # sort_range
    assert [ours[(r, 5)] for r in range(1, LIST_ROWS + 1)] == theirs  # SORT


@pytest.mark.parametrize("col", [11, 12], ids=["ascending", "descending"])
def test_kinds_sort_as_libreoffice_sorts_them(computed, col):
    ours, lo, _ = computed
    mine = [ours[(r, col)] for r in range(1, len(MIXED) + 1)]
    theirs = [lo.get((r, col)) for r in range(1, len(MIXED) + 1)]
    assert all(same(a, b) or (a is None and b is None) for a, b in zip(mine, theirs)), (mine, theirs)


def test_generated_comparisons_agree_with_libreoffice(computed):
    ours, lo, pairs = computed
    # The cases spread over the list: many positions, both answers of each test.
    assert len({ours[(i, 8)] for i in range(1, PAIRS + 1)}) > 20
    assert {ours[(i, 6)] for i in range(1, PAIRS + 1)} == {ours[(i, 7)] for i in range(1, PAIRS + 1)} == {True, False}
    differences = {}
    for i, (a, b) in enumerate(pairs, 1):
        for col, what in ((6, "<"), (7, "="), (8, "MATCH"), (9, "COUNTIF >")):
            if not same(ours[(i, col)], lo.get((i, col))):
                differences[(a, what, b)] = (ours[(i, col)], lo.get((i, col)))
    assert differences == {}
