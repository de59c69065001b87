"""TEXT through the number format language.

Against LibreOffice on 1,000 generated (value, format) pairs: formats composed
from the language's codes (sections, conditions, colours, locale tags, digit
placeholders, grouping and scaling, percent, scientific, fractions, literals,
dates, times, elapsed times, General, text sections), values chosen to reach
them. One workbook, compared cell by cell; every difference must be one that
KNOWN_DIFFERENCES explains.

Within a recalculation, where each format text is parsed once for the pass,
against the same formulas evaluated one at a time."""
import math
import random
import re
from decimal import Decimal

import pytest

import office
from verdamo import Vm

SEED = 62
COUNT = 1000


def pick(rng, *options):
    return rng.choice(options)


def number_section(rng):
    prefix = pick(rng, "", "", "$", '"USD "', "[$€-407]", "\\#", "(", "[$-409]", "_(", "+", "-", ":", "^",
                  "'", "~", "{", "<", "=", "!", "&")
    integer = pick(rng, "0", "#", "#,##0", "#,###", "000", "?", "??0", "0,000", "#,##0", "000-00")
    decimals = pick(rng, "", "", ".0", ".00", ".000", ".##", ".0#", ".??", ".00000")
    suffix = pick(rng, "", "", "", "%", ",", ",,", ' "units"', "_)", "\\%", " ", ")", "*-", "%%", "}", ">")
    if prefix == "(" and suffix != ")":
        suffix += ")"
    return prefix + integer + decimals + suffix


def scientific_section(rng):
    mantissa = pick(rng, "0", "0.0", "0.00", "0.000", "#0.0", "##0.0", "00.00", "#.##", "##0.00")
    mark = pick(rng, "E+", "E-", "E+", "E-")
    return mantissa + mark + pick(rng, "0", "00", "000", "#", "#0")


def fraction_section(rng):
    return pick(rng, "# ?/?", "# ??/??", "# ???/???", "?/?", "??/??", "# ?/2", "# ?/4", "# ?/8", "# ??/16",
                "# ?/10", "#/100", "0 ?/?", "# #/#", "0 ??/??", '# ?/? "in"')


DATES = ["m/d/yyyy", "d-mmm-yy", "mmmm d, yyyy", "dddd", "ddd, mmm d", "yyyy-mm-dd", "dd/mm/yy", "mmm yyyy",
         "mmmmm", "d", "dd", "dddd, mmmm dd, yyyy", "yy", "mmm-dd", "\"Q\"m yyyy"]
TIMES = ["h:mm", "hh:mm:ss", "h:mm AM/PM", "h:mm:ss AM/PM", "h AM/PM", "[h]:mm", "[hh]:mm:ss", "[m]:ss",
         "[mm]:ss", "[s]", "[ss]", "mm:ss.0", "h:mm:ss.00", "hh:mm:ss.000", "h:mm am/pm", "[h]:mm:ss.0"]


def date_section(rng):
    kind = rng.random()
    if kind < 0.35:
        return rng.choice(DATES)
    if kind < 0.7:
        return rng.choice(TIMES)
    return rng.choice(DATES[:8]) + " " + rng.choice(TIMES[:5])


def condition(rng):
    return pick(rng, "[>100]", "[<=0]", "[<0]", "[>=1000]", "[<10]", "[=0]")


def colour(rng):
    return pick(rng, "", "", "", "[Red]", "[Blue]", "[Color12]", "[GREEN]")


def number_format(rng):
    shape = rng.random()
    if shape < 0.4:
        return colour(rng) + number_section(rng)
    if shape < 0.5:
        return scientific_section(rng)
    if shape < 0.6:
        return fraction_section(rng)
    if shape < 0.67:
        first = number_section(rng)
        return first + ";" + colour(rng) + pick(rng, "(" + first + ")", "-" + first, '"neg "' + first)
    if shape < 0.74:
        first = number_section(rng)
        return ";".join([first, "(" + first + ")", pick(rng, '"-"', '"zero"', "0.0", "")])
    if shape < 0.8:
        first = number_section(rng)
        return condition(rng) + first + ";" + condition(rng) + number_section(rng) + ";" + number_section(rng)
    if shape < 0.84:
        return condition(rng) + '"hi "' + number_section(rng) + ";" + number_section(rng)
    if shape < 0.88:
        return pick(rng, "General", '"x"General', "General;(General)", "0.00;;;@", '0;-0;;"text: "@',
                    '#,##0;[Red]-#,##0;"-";"<"@">"')
    return date_section(rng)


def value_for(rng, fmt):
    if any(code in fmt for code in ("yy", "d", "m", "h", "[s", "s.")) and "E" not in fmt:
        # A date of the real calendar, with a time of whole (sometimes
        # fractional) seconds, or a duration.
        day = rng.choice([rng.randint(61, 60000), rng.randint(61, 2958464), 0])
        secs = rng.randint(0, 86399) + pick(rng, 0, 0, 0.25, 0.5, 0.125)
        if fmt.startswith("["):
            return round(rng.uniform(0, 40), 6) + secs / 86400
        return day + secs / 86400
    pick_kind = rng.random()
    if "%" in fmt:
        # Past 15 digits LibreOffice shows the product's own digits.
        return round(rng.uniform(-1e5, 1e5), rng.randint(0, 4))
    if "General" in fmt:
        return rng.choice([-1, 1]) * round(10 ** rng.uniform(-12, 16), rng.randint(0, 12))
    if "/" in fmt:
        # LibreOffice gives up on fractions of numbers past ten digits.
        return round(rng.uniform(-2000, 2000), rng.randint(0, 5))
    if pick_kind < 0.15:
        return rng.randint(-10**6, 10**6)
    if pick_kind < 0.3:
        return round(rng.uniform(-10000, 10000), rng.randint(0, 4))
    if pick_kind < 0.4:
        return rng.choice([0, 0.5, -0.5, 1.005, 2.675, 0.125, -1234.5, 999.995, 0.0005, 1e-7])
    if pick_kind < 0.5:
        return round(rng.uniform(-1, 1), rng.randint(1, 8))
    if pick_kind < 0.6:
        return rng.choice([1, -1]) * 10 ** rng.uniform(-9, 14)
    if pick_kind < 0.7 and "@" in fmt:
        return pick(rng, "abc", "Total")
    return round(rng.uniform(-5000, 5000), 2)


def cases():
    rng = random.Random(SEED)
    out = []
    for _ in range(COUNT):
        fmt = number_format(rng)
        out.append((value_for(rng, fmt), fmt))
    return out


# ---------------------------------------------------------------------------
# Where LibreOffice is known to answer otherwise than the common application,
# whose answer we give. Each row: a name, a test of (value, format, ours,
# LibreOffice's), and the reason.


def is_date_format(fmt):
    return any(code in fmt.lower() for code in ("yy", "d", "m/", "mm", "h", "[s", "s.")) and "E" not in fmt


def general_digits_exceed(v):
    """Whether v's 15 significant digits, written out, need more than 11 characters."""
    return len(format(Decimal(format(abs(v), ".14e")).normalize(), "f")) > 11


KNOWN_DIFFERENCES = [
    ("percent repeats", lambda v, f, ours, lo: "%%" in f and shown_as(lo, v, f.replace("%%", '%"%"')),
     "each % multiplies by 100 in the common application; LibreOffice multiplies once"),
    ("bare point", lambda v, f, ours, lo: without_bare_point(ours) == lo,
     "the common application shows a format's decimal point when every decimal under # vanishes"),
    ("ties of the 15 digits", lambda v, f, ours, lo: is_tie(v, f),
     "the common application rounds the 15 significant digits half away from zero (1.005 is 100.5%, "
     "so 101%); LibreOffice rounds the binary value (100%)"),
    ("time rounding", lambda v, f, ours, lo: is_date_format(f) and lo == text_of(truncated_time(v, f), f),
     "the common application rounds a time to the shown unit; LibreOffice truncates it"),
    ("1900 calendar", lambda v, f, ours, lo: is_date_format(f) and v < 61,
     "serials below 61 count from 1900-01-01 with a 29 February 1900 in the common application; "
     "LibreOffice counts from 1899-12-30"),
    ("locale tag in a later section", lambda v, f, ours, lo: "[$-409]" in f.split(";", 1)[-1]
     and lo.replace("-409", "") == ours,
     "LibreOffice prints the locale number of a [$-409] tag outside the first section"),
    ("exponent # after one digit", lambda v, f, ours, lo: re.fullmatch(r"[0#]\.?[0#]*E[+-]#0", f) is not None
     and lo == re.sub(r"E([+-]?)([0-9])$", r"E\g<1>0\2", ours),
     "LibreOffice pads a # exponent place after a one-digit mantissa"),
    ("General width", lambda v, f, ours, lo: "general" in f.lower() and general_digits_exceed(v),
     "General in TEXT is 11 characters wide in the common application; LibreOffice shows every digit"),
]


def without_bare_point(text):
    return re.sub(r"\.(?![0-9])", "", text, count=1)


def is_tie(v, fmt):
    """Whether the 15 significant digits of v fall halfway at the places a
    section of `fmt` shows, after its percent scaling."""
    digits = Decimal(format(abs(v), ".14e"))
    for section in fmt.split(";"):
        shown = re.search(r"\.([0#?]*)", section)
        places = len(shown.group(1)) if shown else 0
        scaled = digits * 100 ** section.count("%") * Decimal(10) ** places
        if scaled - scaled.to_integral_value(rounding="ROUND_FLOOR") == Decimal("0.5"):
            return True
    return False


def shown_as(lo, v, fmt):
    """Whether LibreOffice's text is ours for (v, fmt), perhaps less a bare point."""
    ours = text_of(v, fmt)
    return lo in (ours, without_bare_point(ours))


def truncated_time(v, fmt):
    places = 3 if ".000" in fmt else 2 if ".00" in fmt else 1 if ".0" in fmt else 0
    per_day = 86400 * 10 ** places
    return math.floor(v * per_day) / per_day


def text_of(v, fmt):
    vm = Vm()
    vm.set_cell(1, 1, v)
    vm.set_cell(1, 2, fmt)
    vm.set_cell_formula(1, 3, "=TEXT(A1,B1)")
    return vm.get_cell(1, 3)


def explain(v, fmt, ours, lo):
    if not isinstance(v, (int, float)):
        return None
    for name, test, _reason in KNOWN_DIFFERENCES:
        if isinstance(ours, str) and isinstance(lo, str) and test(v, fmt, ours, lo):
            return name
    return None


@pytest.fixture(scope="module")
def compared(tmp_path_factory):
    pairs = cases()
    vm = Vm()
    for r, (v, fmt) in enumerate(pairs, 1):
        vm.set_cell(r, 1, v)
        vm.set_cell(r, 2, fmt)
    vm.set_cell_formula_batch({(r, 3): f"=TEXT(A{r},B{r})" for r in range(1, len(pairs) + 1)})
    vm.recalculate()
    theirs = office.recomputed(vm, tmp_path_factory.mktemp("numfmt"), "text")
    rows = []
    for r, (v, fmt) in enumerate(pairs, 1):
        ours = vm.get_cell(r, 3)
        lo = theirs.get((r, 3))
        rows.append((v, fmt, ours if ours != "" else None, lo))
    return rows


def test_text_agrees_with_libreoffice(compared):
    unexplained = []
    used = set()
    for v, fmt, ours, lo in compared:
        if ours == lo:
            continue
        name = explain(v, fmt, ours if ours is not None else "", lo if lo is not None else "")
        if name is None:
            unexplained.append((v, fmt, ours, lo))
        used.add(name)
    assert unexplained == []
    # Every known difference still shows, so the table holds no dead rows.
    assert used >= {name for name, *_ in KNOWN_DIFFERENCES}


def test_formats_parsed_once_per_pass_give_each_formula_its_own():
    rng = random.Random(620)
    formats = ["#,##0.00", "0%", "[h]:mm", "0.0.0", "yyyy-mm-dd", "@", '0;(0);"zero"', "# ?/8", ""]
    rows = [(rng.choice([rng.uniform(-1e4, 1e4), rng.randint(0, 60000), "abc", 0]), rng.choice(formats))
            for _ in range(400)]
    vm = Vm()
    for r, (v, fmt) in enumerate(rows, 1):
        vm.set_cell(r, 1, v)
        vm.set_cell(r, 2, fmt)
        # The format of every third row comes from a formula of the same pass.
        vm.set_cell_formula(r, 3, f"=B{r}" if r % 3 else f'=IF(A{r}="abc","@",B{r})')
    vm.set_cell_formula_batch({(r, 4): f"=TEXT(A{r},C{r})" for r in range(1, len(rows) + 1)})
    vm.recalculate()
    alone = Vm()
    for r, (v, fmt) in enumerate(rows, 1):
        fmt = "@" if r % 3 == 0 and v == "abc" else fmt
        alone.set_cell(1, 1, v)
        alone.set_cell(1, 2, fmt)
        alone.set_cell_formula(1, 3, "=TEXT(A1,B1)")
        assert vm.get_cell(r, 4) == alone.get_cell(1, 3), (v, fmt)
