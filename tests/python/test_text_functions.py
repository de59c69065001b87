"""Substring, search and regular-expression functions against Python's own:
slicing, str.find and str.replace for LEFT ... SUBSTITUTE, the re module for
REGEXTEST, REGEXEXTRACT and REGEXREPLACE on patterns both engines read alike."""
import random
import re

import pytest

from verdamo import ExcelError, Vm

NA = ExcelError("#N/A")


def q(s):
    return '"' + s.replace('"', '""') + '"'


@pytest.fixture(scope="module")
def ev():
    vm = Vm()

    def run(formula):
        vm.set_cell_formula(1, 1, formula)
        return vm.get_cell(1, 1)

    return run


def random_texts(seed, count):
    rng = random.Random(seed)
    alphabet = "aab-é😀ßÉ "
    return [("".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 9))), rng) for _ in range(count)]


@pytest.mark.parametrize("seed", range(4))
def test_substrings_match_python_slicing(ev, seed):
    for text, rng in random_texts(seed, 60):
        n = rng.randrange(0, 11)
        s = rng.randrange(1, 11)
        new = rng.choice(["", "x", "é😀"])
        assert ev(f"=LEFT({q(text)},{n})") == text[:n]
        assert ev(f"=RIGHT({q(text)},{n})") == (text[max(0, len(text) - n):] if n else "")
        assert ev(f"=MID({q(text)},{s},{n})") == text[s - 1:s - 1 + n]
        assert ev(f"=LEN(REPLACE({q(text)},{s},{n},{q(new)}))") == len(text[:s - 1] + new + text[s - 1 + n:])
        assert ev(f"=REPLACE({q(text)},{s},{n},{q(new)})") == text[:s - 1] + new + text[s - 1 + n:]
        old = text[s - 1:s + 1]
        if old:
            assert ev(f"=SUBSTITUTE({q(text)},{q(old)},{q(new)})") == text.replace(old, new)
        needle = text[s - 1:s - 1 + n % 3]
        at = text.find(needle, s - 1) if needle else -1
        if at >= 0:
            assert ev(f"=FIND({q(needle)},{q(text)},{s})") == at + 1
        elif needle:
            with pytest.raises(ValueError, match="FIND: value not found"):
                ev(f"=FIND({q(needle)},{q(text)},{s})")


PATTERNS = [
    r"\d+",
    r"[a-c]+",
    r"(\w)(\d)?",
    r"x*",
    r"(?P<y>a)|b",
    r"\bfoo\b",
    r"a.c",
    r"^\s+|\s+$",
    r"(ab)+",
    r"[^aeiou ]+",
    r"é+",
    r"(a|ab)(c|bcd)(d*)",
    r"(?i)AB",
    r"\w+@\w+\.com",
]
TEXTS = [
    "a1b22 c333",
    "abc",
    "",
    "foo bar foofoo",
    "  padded  ",
    "éé aé",
    "ababab x ab",
    "abcd",
    "mail bob@site.com or ann@home.com",
    "ABab",
]


def strict_array(items):
    return "{" + ",".join(q(x) for x in items) + "}"


@pytest.mark.parametrize("pattern", PATTERNS)
def test_regex_functions_agree_with_python_re(ev, pattern):
    rx = re.compile(pattern)
    for text in TEXTS:
        args = f"{q(text)},{q(pattern)}"
        assert ev(f"=REGEXTEST({args})") is bool(rx.search(text)), text
        m = rx.search(text)
        assert ev(f"=REGEXEXTRACT({args})") == (m.group(0) if m else NA), text
        matches = [x.group(0) for x in rx.finditer(text)]
        assert ev(f"=ARRAYTOTEXT(REGEXEXTRACT({args},1),1)") == strict_array(matches), text
        groups = strict_array(g or "" for g in m.groups()) if m and rx.groups else NA
        assert ev(f"=ARRAYTOTEXT(REGEXEXTRACT({args},2),1)") == groups, text
        template, python_template = "[$0|${1}]" if rx.groups else "<$0>", r"[\g<0>|\g<1>]" if rx.groups else r"<\g<0>>"
        assert ev(f"=REGEXREPLACE({args},{q(template)})") == rx.sub(python_template, text), text


def test_case_insensitive_argument_agrees_with_re_ignorecase(ev):
    for text in TEXTS:
        for pattern in (r"ab", r"[A-C]+", r"É"):
            want = [x.group(0) for x in re.finditer(pattern, text, re.IGNORECASE)]
            assert ev(f"=ARRAYTOTEXT(REGEXEXTRACT({q(text)},{q(pattern)},1,1),1)") == strict_array(want)
