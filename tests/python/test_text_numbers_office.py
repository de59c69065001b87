"""300 generated number, date and time texts (fixed seed) through VALUE,
DATEVALUE, TIMEVALUE and COUNTIF: ours against Python's datetime on every
value, and against LibreOffice (en-US) cell by cell, its known differences
named in one table."""
import calendar
import datetime
import random

import openpyxl
import pytest

import office
from verdamo import ExcelError, Vm

EPOCH = datetime.date(1899, 12, 30)
MONTHS = [calendar.month_name[m] for m in range(13)]
ABBREVIATIONS = [calendar.month_abbr[m] for m in range(13)]
REFUSED = "refused"
SOME_NUMBER = "some number"


def serial(day):
    return (day - EPOCH).days


def this_year():
    return datetime.datetime.now(datetime.timezone.utc).year


def random_day(rng, year=None, first=1930, last=2099):
    y = year or rng.randint(first, last)
    m = rng.randint(1, 12)
    return datetime.date(y, m, rng.randint(1, calendar.monthrange(y, m)[1]))


def clock(rng, twelve=False):
    h = rng.randint(1, 12) if twelve else rng.randint(0, 23)
    return h, rng.randint(0, 59), rng.randint(0, 59)


def seconds(h, mi, s):
    return (h * 3600 + mi * 60 + s) / 86400


def meridiem(h12, pm):
    return h12 % 12 + (12 if pm else 0)


# Each form: (name, kind, maker). A maker draws a text and what it reads as:
# a number, or (serial of the day or None, fraction of a day or None).
def number_forms():
    def plain(text):
        return float(text.strip("()$-").replace(",", ""))

    def grouped(rng):
        text = f"{rng.randint(1000, 10**9):,}.{rng.randint(0, 99):02}"
        return text, plain(text)

    def percent(rng):
        x = rng.randint(1, 9999) / 10
        return f"{x}%", x / 100

    def leading_percent(rng):
        x = rng.randint(1, 999)
        return f"%{x}", x / 100

    def currency(rng):
        text = f"${rng.randint(0, 10**6):,}.{rng.randint(0, 99):02}"
        return (f"-{text}", -plain(text)) if rng.random() < 0.5 else (text, plain(text))

    def parentheses(rng):
        text = f"{rng.randint(1, 10**5):,}.{rng.randint(0, 99):02}"
        return (f"({text})", -plain(text)) if rng.random() < 0.5 else (f"(${text})", -plain(text))

    def exponent(rng):
        m, e = rng.randint(1, 999), rng.randint(-5, 8)
        return f"{m / 100}E{e:+d}", float(f"{m / 100}e{e}")

    def spaced(rng):
        x = rng.randint(-10**6, 10**6) / 8
        return f"  {x} ", x

    return [("grouped", "number", grouped), ("percent", "number", percent),
            ("leading percent", "number", leading_percent), ("currency", "number", currency),
            ("parentheses", "number", parentheses), ("exponent", "number", exponent),
            ("spaced", "number", spaced)]


def date_forms():
    def form(fmt, year=None, last=2099):
        def make(rng):
            d = random_day(rng, year() if year else None, last=last)
            text = fmt.format(y=d.year, yy=d.year % 100, m=d.month, d=d.day, mon=ABBREVIATIONS[d.month],
                              month=MONTHS[d.month])
            return text, (serial(d), None)
        return make

    return [
        ("iso", "date", form("{y}-{m:02}-{d:02}")),
        ("iso slash", "date", form("{y}/{m}/{d}")),
        ("mdy", "date", form("{m}/{d}/{y}")),
        ("mdy two-digit year", "date", form("{m}/{d}/{yy:02}", last=2029)),
        ("mdy dash", "date", form("{m}-{d}-{y}")),
        ("d-mon-y", "date", form("{d}-{mon}-{y}")),
        ("d-mon-yy", "date", form("{d:02}-{mon}-{yy:02}", last=2029)),
        ("d mon y", "date", form("{d} {mon} {y}")),
        ("d month y", "date", form("{d} {month} {y}")),
        ("mon d, y", "date", form("{mon} {d}, {y}")),
        ("month d y", "date", form("{month} {d} {y}")),
        ("mond, y", "date", form("{mon}{d}, {y}")),
        ("mon-y", "date", lambda rng: (lambda d: (f"{ABBREVIATIONS[d.month]}-{d.year}",
                                                  (serial(d.replace(day=1)), None)))(random_day(rng))),
        ("m/d", "date", form("{m}/{d}", this_year)),
        ("d-mon", "date", form("{d}-{mon}", this_year)),
    ]


def time_forms():
    def hm(rng):
        h, mi, _ = clock(rng)
        return f"{h}:{mi:02}", (None, seconds(h, mi, 0))

    def hms(rng):
        h, mi, s = clock(rng)
        return f"{h:02}:{mi:02}:{s:02}", (None, seconds(h, mi, s))

    def hms_fraction(rng):
        h, mi, s = clock(rng)
        return f"{h}:{mi:02}:{s:02}.5", (None, seconds(h, mi, s + 0.5))

    def twelve(rng):
        h, mi, s = clock(rng, twelve=True)
        pm = rng.random() < 0.5
        ap = ("PM" if pm else "AM") if rng.random() < 0.5 else ("pm" if pm else "am")
        return f"{h}:{mi:02}:{s:02} {ap}", (None, seconds(meridiem(h, pm), mi, s))

    def hour_only(rng):
        h = rng.randint(1, 12)
        pm = rng.random() < 0.5
        return f"{h} {'PM' if pm else 'AM'}", (None, seconds(meridiem(h, pm), 0, 0))

    def elapsed(rng):
        h, mi = rng.randint(24, 500), rng.randint(0, 59)
        return f"{h}:{mi:02}", (None, seconds(h, mi, 0))

    return [("h:mm", "time", hm), ("hh:mm:ss", "time", hms), ("h:mm:ss.f", "time", hms_fraction),
            ("h:mm:ss am/pm", "time", twelve), ("h am/pm", "time", hour_only), ("elapsed", "elapsed", elapsed)]


def date_time_forms():
    def iso_space(rng):
        d, (h, mi, s) = random_day(rng), clock(rng)
        return f"{d.isoformat()} {h}:{mi:02}:{s:02}", (serial(d), seconds(h, mi, s))

    def iso_t(rng):
        d, (h, mi, s) = random_day(rng), clock(rng)
        return f"{d.isoformat()}T{h:02}:{mi:02}:{s:02}", (serial(d), seconds(h, mi, s))

    def mdy_twelve(rng):
        d, (h, mi, _) = random_day(rng), clock(rng, twelve=True)
        pm = rng.random() < 0.5
        return f"{d.month}/{d.day}/{d.year} {h}:{mi:02} {'PM' if pm else 'AM'}", (
            serial(d), seconds(meridiem(h, pm), mi, 0))

    return [("iso datetime", "datetime", iso_space), ("iso T", "datetime", iso_t),
            ("mdy am/pm", "datetime", mdy_twelve)]


def impossible_forms():
    def day_past_month(rng):
        d = random_day(rng)
        last = calendar.monthrange(d.year, d.month)[1]
        return f"{d.month}/{last + 1}/{d.year}", REFUSED

    def minute_sixty(rng):
        return f"{rng.randint(1, 23)}:60", REFUSED

    def month_thirteen(rng):
        return f"{rng.randint(1930, 2099)}-13-{rng.randint(1, 28):02}", REFUSED

    return [("day past the month", "refused", day_past_month), ("minute 60", "refused", minute_sixty),
            ("month 13", "refused", month_thirteen)]


FORMS = number_forms() + date_forms() + time_forms() + date_time_forms() + impossible_forms()
FUNCTIONS = ["VALUE", "DATEVALUE", "TIMEVALUE", "COUNTIF"]

# Where LibreOffice answers otherwise, by form (or kind of form): what it
# gives instead, function by function, and why ours follows the common
# application.
READ_AS_TEXT = {"VALUE": REFUSED, "DATEVALUE": REFUSED, "COUNTIF": 1}  # COUNTIF: only the text matches
LIBREOFFICE_DIFFERS = {
    "leading percent": ({"VALUE": REFUSED, "COUNTIF": 1}, "it reads no percent sign in front of a number"),
    "iso slash": (READ_AS_TEXT, "it reads year-first dates only with hyphens"),
    "mdy dash": (READ_AS_TEXT, "it reads month-first dates only with slashes"),
    "d mon y": (READ_AS_TEXT, "it reads a day before the month name only with hyphens"),
    "d month y": (READ_AS_TEXT, "it reads a day before the month name only with hyphens"),
    "d-mon": (READ_AS_TEXT, "it reads a day and month name without a year only month first"),
    "date": ({"TIMEVALUE": REFUSED}, "the common application documents that TIMEVALUE ignores the date in its "
                                     "text (a date alone is midnight); it refuses a text without a time"),
    "time": ({"DATEVALUE": REFUSED}, "the common application documents that DATEVALUE ignores the time in its "
                                     "text (a time alone is day 0); it refuses a text without a date"),
    "elapsed": ({"DATEVALUE": REFUSED}, "the common application documents that DATEVALUE ignores the time in its "
                                        "text (a time alone is day 0); it refuses a text without a date"),
    "minute 60": ({"TIMEVALUE": SOME_NUMBER}, "its TIMEVALUE carries a 60th minute into the next hour"),
}


def cases():
    rng = random.Random(6060)
    out = []
    for i in range(300):
        name, kind, make = FORMS[i % len(FORMS)]
        text, want = make(rng)
        out.append((name, kind, text, want))
    return out


def expected(function, want, kind):
    """What `function` gives for a text that reads as `want`."""
    if want == REFUSED:
        return 1 if function == "COUNTIF" else REFUSED  # the text matches itself only
    if kind == "number":
        return {"VALUE": want, "COUNTIF": 2}.get(function, REFUSED)
    day, time = want
    return {"VALUE": (day or 0) + (time or 0), "DATEVALUE": day or 0,
            "TIMEVALUE": (time or 0) % 1, "COUNTIF": 2}[function]


def formula(function, text, row):
    if function == "COUNTIF":
        return f'=COUNTIF(A{row}:B{row},"{text}")'
    return f'={function}("{text}")'


def our_formula(function, text, row):
    # Our DATEVALUE gives a date value, which reads back as a date; "+0"
    # makes it the serial LibreOffice shows.
    return formula(function, text, row) + ("+0" if function == "DATEVALUE" else "")


def normal(v):
    if isinstance(v, ExcelError) or v is None or isinstance(v, str):
        return REFUSED
    if isinstance(v, datetime.datetime):
        v = v.date()
    if isinstance(v, datetime.date):
        return serial(v)
    return v


def same(a, b):
    if b == SOME_NUMBER:
        return isinstance(a, (int, float))
    if REFUSED in (a, b):
        return a == b
    return a == pytest.approx(b, abs=1e-9)


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    generated = cases()
    vm = Vm()
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, (name, kind, text, want) in enumerate(generated, 1):
        # COUNTIF looks at the number the text reads as and at the text itself.
        number = 0 if want == REFUSED else expected("VALUE", want, kind)
        vm.set_cell(r, 1, number)
        vm.set_cell(r, 2, text)
        ws.cell(r, 1, number)
        ws.cell(r, 2).value = text
        ws.cell(r, 2).data_type = "s"
        for c, f in enumerate(FUNCTIONS, 3):
            try:
                vm.set_cell_formula(r, c, our_formula(f, text, r))
            except (ValueError, RuntimeError):
                pass
            ws.cell(r, c, formula(f, text, r))
    path = tmp_path_factory.mktemp("textnum") / "texts.xlsx"
    wb.save(path)
    (theirs,) = office.values(path).values()
    return generated, vm, theirs


def test_generated_texts_agree_with_datetime_and_libreoffice(computed):
    generated, vm, theirs = computed
    wrong, differs_used = [], set()
    for r, (name, kind, text, want) in enumerate(generated, 1):
        for c, f in enumerate(FUNCTIONS, 3):
            target = expected(f, want, kind)
            ours = normal(vm.get_cell(r, c))
            if not same(ours, target):
                wrong.append(("ours", f, name, text, ours, target))
            lo = normal(theirs.get((r, c)))
            for key in (name, kind):
                if f in LIBREOFFICE_DIFFERS.get(key, ({},))[0]:
                    differs_used.add((key, f))
                    target = LIBREOFFICE_DIFFERS[key][0][f]
                    break
            if not same(lo, target):
                wrong.append(("LibreOffice", f, name, text, lo, target))
    assert wrong == []
    # Every named difference still holds.
    assert differs_used == {(key, f) for key, (functions, _) in LIBREOFFICE_DIFFERS.items() for f in functions}
