"""One notion of "the same text": every function that matches or groups
texts (the criteria functions with "=", "<>" and patterns, the database
functions, exact and wildcard lookups, UNIQUE, GROUPBY, PIVOTBY) treats two
spellings as one exactly when the "=" operator does: letter case folded over
all of Unicode (accented Latin, Greek with its final sigma, Cyrillic), while
accents, ß against SS, dotted and dotless i and a decomposed accent keep
texts apart.

The pairs are listed, then generated with a fixed seed. Each pair gets two
rows of its own, a above b, and one row of formulas over
them, recalculated together (so ranges read again build their shared
indexes); LibreOffice computes the same workbook, and where it has the
function its answers must match, but for the differences listed in KNOWN."""
import random

import pytest

import office
from verdamo import ExcelError, Vm

# (a, b, whether "=" takes them for one text)
PAIRS = [
    ("JOSÉ", "josé", True),
    ("Ñandú", "ñANDÚ", True),
    ("ΟΔΟΣ", "οδος", True),
    ("σοφός", "ΣΟΦΌΣ", True),
    ("Жук", "жУК", True),
    ("ǅemal", "ǆEMAL", True),
    ("José", "Jose", False),
    ("straße", "STRASSE", False),
    ("ı", "I", False),
    ("İ", "i", False),
    ("e\u0301", "é", False),
    ("Ж", "Ӂ", False),
]

# Generated pairs (fixed seed): a word of one script against the same word
# with the case of some letters turned (one text), or with one letter
# changed besides (two texts).
SCRIPTS = ["àáâãäåæçèéêëìíîïñòóôõöøùúûüý", "αβγδεζηθικλμνξοπρστυφχψω", "абвгдежзийклмнопрстуфхцчшщъыьэюяё"]


def generated_pairs(count=24):
    rng = random.Random(147)
    out = []
    for k in range(count):
        letters = SCRIPTS[k % len(SCRIPTS)]
        a = "".join(rng.choice(letters) for _ in range(rng.randint(2, 6)))
        b = list(a)
        same = k % 2 == 0
        if not same:
            at = rng.randrange(len(b))
            b[at] = rng.choice([c for c in letters if c != b[at]])
        b = "".join(c.upper() if rng.random() < 0.5 else c for c in b)
        a = "".join(c.upper() if rng.random() < 0.3 else c for c in a)
        out.append((a, b, same))
    return out


PAIRS += generated_pairs()

# Formula over the pair's rows r (a) and s (b), with b in E{r} as the text
# sought: (template, answer when one text, answer when two, LibreOffice has it).
CHECKS = [
    ("=A{r}=E{r}", True, False, True),
    ("=COUNTIF(A{r}:A{s},E{r})", 2, 1, True),
    ("=COUNTIF(A{r}:A{s},\"<>\"&E{r})", 0, 1, True),
    ("=COUNTIF(A{r}:A{s},E{r}&\"*\")", 2, 1, True),
    ("=COUNTIFS(A{r}:A{s},E{r},B{r}:B{s},\">0\")", 2, 1, True),
    ("=SUMIF(A{r}:A{s},E{r},B{r}:B{s})", 12, 7, True),
    ("=SUMIFS(B{r}:B{s},A{r}:A{s},E{r})", 12, 7, True),
    ("=AVERAGEIF(A{r}:A{s},E{r},B{r}:B{s})", 6, 7, True),
    ("=AVERAGEIFS(B{r}:B{s},A{r}:A{s},E{r})", 6, 7, True),
    ("=MAXIFS(C{r}:C{s},A{r}:A{s},E{r})", 9, 1, True),
    ("=MINIFS(B{r}:B{s},A{r}:A{s},E{r})", 5, 7, True),
    ("=MATCH(E{r},A{r}:A{s},0)", 1, 2, True),
    ("=MATCH(E{r}&\"*\",A{r}:A{s},0)", 1, 2, True),
    ("=VLOOKUP(E{r},A{r}:B{s},2,FALSE)", 5, 7, True),
    ("=XMATCH(E{r},A{r}:A{s})", 1, 2, False),
    ("=XMATCH(E{r}&\"*\",A{r}:A{s},2)", 1, 2, False),
    ("=XLOOKUP(E{r},A{r}:A{s},B{r}:B{s})", 5, 7, False),
    ("=COUNTA(UNIQUE(A{r}:A{s}))", 1, 2, False),
    ("=INDEX(GROUPBY(A{r}:A{s},B{r}:B{s},SUM),1,2)", 12, 5, False),
    ("=INDEX(PIVOTBY(A{r}:A{s},D{r}:D{s},B{r}:B{s},SUM,0),1,2)", 12, 5, False),
]
FIRST_CHECK_COL = 7  # G

# (pair's a, check template, or None for every check of the pair) -> why
# LibreOffice answers otherwise; each entry must still differ.
KNOWN = {
    ("ı", None): "LibreOffice takes the dotless ı for the I's lower case (it upper-cases to I), in = as well; "
                 "Unicode's case folding, which = folds by here, folds I to i only",
    ("straße", "=COUNTIF(A{r}:A{s},E{r}&\"*\")"): "LibreOffice's patterns fold ß to ss (full case folding), "
                                                  "though its own = keeps straße and STRASSE apart; here a "
                                                  "pattern folds as = does",
    ("straße", "=MATCH(E{r}&\"*\",A{r}:A{s},0)"): "the same: LibreOffice's patterns fold ß to ss",
}


def build():
    vm = Vm()
    for k, (a, b, _) in enumerate(PAIRS):
        r = 2 * k + 1
        vm.set_range(f"A{r}:D{r + 1}", [[a, 5, 9, "k"], [b, 7, 1, "k"]])
        vm.set_cell(r, 5, b)
    formulas = {}
    for k in range(len(PAIRS)):
        r = 2 * k + 1
        for j, (template, *_rest) in enumerate(CHECKS):
            formulas[(r, FIRST_CHECK_COL + j)] = template.format(r=r, s=r + 1)
    vm.set_cell_formula_batch(formulas)
    vm.recalculate()
    return vm


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    vm = build()
    theirs = office.recomputed(vm, tmp_path_factory.mktemp("text_equality"), "text_equality")
    return vm, theirs


def test_every_function_takes_the_operators_notion(computed):
    vm, _ = computed
    wrong = []
    for k, (a, b, same) in enumerate(PAIRS):
        r = 2 * k + 1
        for j, (template, one, two, _) in enumerate(CHECKS):
            got = vm.get_cell(r, FIRST_CHECK_COL + j)
            if got != (one if same else two):
                wrong.append((a, b, template, got))
    assert not wrong


def test_libreoffice_agrees(computed):
    vm, theirs = computed
    differences, used = [], set()
    for k, (a, b, same) in enumerate(PAIRS):
        r = 2 * k + 1
        for j, (template, one, two, has) in enumerate(CHECKS):
            if not has:
                continue
            lo = theirs.get((r, FIRST_CHECK_COL + j))
            want = one if same else two
            if lo == want:
                continue
            known = next((k for k in ((a, template), (a, None)) if k in KNOWN), None)
            if known:
                used.add(known)
            else:
                differences.append((a, b, template, lo))
    assert not differences, "(a, b, formula, LibreOffice): " + repr(differences)
    assert used == set(KNOWN), f"known differences that no longer differ: {set(KNOWN) - used}"
