"""The 1904 date system against LibreOffice. A workbook whose dates count from
1904-01-01 (serial 0) reads and makes every date in that system: the date
functions, the working-day and day-count functions, the coupon functions,
TEXT, DATEVALUE, criteria with date texts and the operators, over cells that
hold the file's serials and cells that hold the dates functions give.

CASES holds the common application's answers in a 1904 workbook, checked
here and in LibreOffice; where LibreOffice answers otherwise the row stands in
KNOWN_DIFFERENCES with its value there and the reason we follow the common
application. Generated formulas (fixed seed) over generated dates must agree
with LibreOffice cell by cell, in a 1904 workbook and in the same workbook in
the 1900 system, except the rows of KNOWN_DIFFERENCES."""
import calendar
import datetime
import re
import random
import zipfile

import openpyxl
import pytest
from openpyxl.utils.datetime import CALENDAR_MAC_1904

import office
from verdamo import ExcelError, load_workbook

NUM, VALUE = ExcelError("#NUM!"), ExcelError("#VALUE!")
EPOCHS = {"1900": datetime.date(1899, 12, 30), "1904": datetime.date(1904, 1, 1)}
ROWS = 40

# F1 2000-02-28 as a 1904 file holds it; E1:E3 serial 0 (1904-01-01), 59
# (1904-02-29) and -1 (a day before the epoch).
FIXED = {"F1": 35122, "E1": 0, "E2": 59, "E3": -1}

CASES = [
    # The functions that read a serial as a calendar date.
    ("=YEAR(F1)", 2000),
    ("=MONTH(F1)", 2),
    ("=DAY(F1)", 28),
    ("=WEEKDAY(F1)", 2),
    ("=WEEKNUM(F1)", 10),
    ("=_xlfn.ISOWEEKNUM(F1)", 9),
    ("=EDATE(F1,1)", datetime.date(2000, 3, 28)),
    ("=EOMONTH(F1,0)", datetime.date(2000, 2, 29)),
    ('=TEXT(F1,"yyyy-mm-dd")', "2000-02-28"),
    ('=DATEVALUE("2000-02-28")', datetime.date(2000, 2, 28)),
    ("=DATE(2000,2,28)-F1", 0),
    ('=TEXT(DATE(2000,2,28),"yyyy-mm-dd")', "2000-02-28"),
    ("=WORKDAY(F1,5)", datetime.date(2000, 3, 6)),
    ("=NETWORKDAYS(F1,EOMONTH(F1,1))", 25),
    ("=DAYS360(F1,F1+2)", 3),
    ("=DATEDIF(DATE(1999,3,1),F1,\"yd\")", 364),
    ("=YEARFRAC(F1,F1+1,1)", 1 / 366),
    ("=COUPNCD(F1,F1+400,2)", datetime.date(2000, 4, 3)),
    ('=COUNTIF(F1,"2000-02-28")', 1),
    ('=F1-"2000-02-28"', 0),
    ('=F1="2000-02-28"', False),
    ('=DATE(2000,2,28)&""', "35122"),
    ("=MATCH(DATE(2000,2,28),F1:F1,0)", 1),
    ('=COUNTIF(F1,"<2000-02-29")', 1),
    ("=TODAY()-INT(NOW())", 0),
    # The epoch: serial 0 is Friday 1 January 1904, in ISO week 53 of 1903;
    # 1904 has a real 29 February.
    ("=YEAR(E1)", 1904),
    ("=DAY(E1)", 1),
    ("=WEEKDAY(E1)", 6),
    ("=_xlfn.ISOWEEKNUM(E1)", 53),
    ("=MONTH(E2)*100+DAY(E2)", 229),
    ("=DATE(1904,1,1)+0", 0),
    ("=DATE(9999,12,31)+0", 2957003),
    # Days before the epoch, the 1900 system's 29 February among them, do
    # not exist.
    ("=YEAR(E3)", NUM),
    ("=WEEKDAY(E3)", NUM),
    ("=DATE(1903,12,31)", NUM),
    ("=DATE(1900,2,29)", NUM),
    ("=EDATE(E1,-1)", NUM),
    ("=WORKDAY(E1,-1)", NUM),
    ('=DATEVALUE("1903-12-31")', VALUE),
    ('=DATEVALUE("1900-02-29")', VALUE),
]

BEFORE_EPOCH = ("the common application has no dates before its epoch: in the 1904 system a serial below 0 "
                "and a date before 1904-01-01 are #NUM! (#VALUE! for a text); LibreOffice counts back "
                "from its null date")

DSC_SHARE = ("the common application prices under actual/360 with the days to the next coupon as the period's "
             "share of the year less the days since the last (PRICE(DATE(2020,3,1),DATE(2030,3,1),0.04,0.05,155,1,2) "
             "is 126.0435 there); LibreOffice counts actual days")

# Formula -> (LibreOffice's value, reason).
KNOWN_DIFFERENCES = {
    "=PRICE(A32,B32,0.05,0.06,100,1,2)": (99.9135618326755, DSC_SHARE),
    "=PRICE(A7,B7,0.05,0.06,100,4,2)": (99.9015319440876, DSC_SHARE),
    "=YEAR(E3)": (1903, BEFORE_EPOCH),
    "=WEEKDAY(E3)": (5, BEFORE_EPOCH),
    "=DATE(1903,12,31)": (-1, BEFORE_EPOCH),
    "=DATE(1900,2,29)": (-1401, BEFORE_EPOCH),
    "=EDATE(E1,-1)": (-31, BEFORE_EPOCH),
    "=WORKDAY(E1,-1)": (-1, BEFORE_EPOCH),
    '=DATEVALUE("1903-12-31")': (-1, BEFORE_EPOCH),
}


def serial(v, epoch):
    """A date as its serial in the system counting from `epoch` (days after
    1900-02-28 only, so the 1900 system's extra day plays no part)."""
    if isinstance(v, datetime.datetime):
        delta = v - datetime.datetime.combine(epoch, datetime.time())
        return delta.days + delta.seconds / 86400
    if isinstance(v, datetime.date):
        return (v - epoch).days
    return v


def same(ours, theirs, epoch):
    ours, theirs = serial(ours, epoch), serial(theirs, epoch)
    if isinstance(ours, ExcelError):
        return ours == theirs or (isinstance(theirs, str) and theirs == ours.code)
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours == theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return abs(ours - theirs) <= 1e-9 * max(1.0, abs(theirs))
    return ours == theirs


# --- Generated dates and formulas -------------------------------------------

def calendar_date(rnd):
    """A date after 1904, often on a month's last day or a 29 February."""
    y = rnd.randint(1905, 2090)
    if rnd.random() < 0.15:
        y -= y % 4
        return datetime.date(y, 2, 29)
    m = rnd.randint(1, 12)
    last = calendar.monthrange(y, m)[1]
    return datetime.date(y, m, rnd.choice([1, rnd.randint(1, last), last, last, min(30, last)]))


def data(seed):
    """A: dates; B: each A date moved on by 1 to 2000 days; C1:C6 holidays
    near some A dates; D1:D8 dates that DATE gives."""
    rnd = random.Random(seed)
    a = [calendar_date(rnd) for _ in range(ROWS)]
    b = [d + datetime.timedelta(days=rnd.choice([1, 7, 30, rnd.randint(2, 400), rnd.randint(400, 2000)]))
         for d in a]
    holidays = [a[rnd.randrange(ROWS)] + datetime.timedelta(days=rnd.randint(0, 10)) for _ in range(6)]
    built = [calendar_date(rnd) for _ in range(8)]
    return a, b, holidays, built


WEEKDAY_TYPES = [1, 2, 3, 11, 12, 13, 14, 15, 16, 17]
WEEKNUM_TYPES = [1, 2, 11, 12, 13, 14, 15, 16, 17, 21]


def generated(n=420, seed=1904):
    rnd = random.Random(seed)

    def pick():
        i = rnd.randint(1, ROWS)
        return f"A{i}", f"B{i}", f"D{rnd.randint(1, 8)}"

    def one():
        a, b, d = pick()
        k = rnd.choice([rnd.randint(-30, 30), 1, -1, 12, 0])
        basis, freq = rnd.randint(0, 4), rnd.choice([1, 2, 4])
        x = rnd.choice([a, d])
        return rnd.choice([
            f"=YEAR({x})", f"=MONTH({x})", f"=DAY({x})",
            f"=WEEKDAY({x},{rnd.choice(WEEKDAY_TYPES)})", f"=WEEKNUM({x},{rnd.choice(WEEKNUM_TYPES)})",
            f"=_xlfn.ISOWEEKNUM({x})", f"=EDATE({x},{k})", f"=EOMONTH({x},{k})", f"=YEAR(EDATE({x},{k}))",
            f"=DATE(YEAR({a}),MONTH({a})+{k},DAY({a}))", f"=DAYS360({a},{b},{rnd.choice(['TRUE', 'FALSE'])})",
            f'=DATEDIF({a},{b},"{rnd.choice(["d", "m", "y", "md", "ym", "yd"])}")',
            f"=YEARFRAC({a},{b},{basis})", f"=_xlfn.DAYS({b},{a})", f"=WORKDAY({a},{k},C1:C6)",
            f"=WORKDAY.INTL({a},{k},{rnd.choice([1, 2, 7, 11, 17])},C1:C6)",
            f"=NETWORKDAYS({a},{b},C1:C6)", f"=NETWORKDAYS.INTL({a},{b},{rnd.choice([1, 3, 12])})",
            f'=TEXT({x},"yyyy-mm-dd ddd")', f'=DATEVALUE(TEXT({x},"yyyy-mm-dd"))', f"={d}-{a}", f"={d}>{a}",
            f'=COUNTIF(A1:A{ROWS},">="&TEXT({a},"yyyy-mm-dd"))', f'=COUNTIF(D1:D8,"<="&TEXT({a},"m/d/yyyy"))',
            f"=MATCH({d},D1:D8,0)", f'={a}=DATEVALUE(TEXT({a},"m/d/yyyy"))',
            f"=COUP{rnd.choice(['NCD', 'PCD', 'DAYS', 'DAYBS', 'DAYSNC', 'NUM'])}({a},{b},{freq},{basis})",
            f"=PRICE({a},{b},0.05,0.06,100,{freq},{basis})",
        ])

    out = []
    while len(out) < n:
        f = one()
        if f not in out:
            out.append(f)
    return out


def build(path, system):
    a, b, holidays, built = data(seed=4)
    epoch = EPOCHS[system]
    wb = openpyxl.Workbook()
    if system == "1904":
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    for i in range(ROWS):
        ws.cell(i + 1, 1, (a[i] - epoch).days)
        ws.cell(i + 1, 2, (b[i] - epoch).days)
    for i, h in enumerate(holidays, 1):
        ws.cell(i, 3, (h - epoch).days)
    for i, d in enumerate(built, 1):
        ws.cell(i, 4, f"=DATE({d.year},{d.month},{d.day})")
    formulas = generated()
    if system == "1904":
        for addr, v in FIXED.items():
            ws[addr] = v
        formulas = [f for f, _ in CASES] + formulas
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 26, f)
    wb.save(path)
    return ws.title, formulas


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    out = {}
    for system in EPOCHS:
        tmp = tmp_path_factory.mktemp(f"dates{system}")
        path = tmp / f"dates{system}.xlsx"
        title, formulas = build(path, system)
        theirs = office.values(path, tmp / "lo")[title]
        vm = load_workbook(str(path))
        assert vm.workbook_date1904 == (system == "1904")
        assert vm.recalculate() == []
        ours = {f: vm.get_cell(i, 26) for i, f in enumerate(formulas, 1)}
        lo = {f: theirs.get((i, 26)) for i, f in enumerate(formulas, 1)}
        out[system] = ours, lo
    return out


@pytest.mark.parametrize("formula, want", CASES, ids=[f for f, _ in CASES])
def test_case_against_libreoffice(computed, formula, want):
    ours, lo = computed["1904"]
    epoch = EPOCHS["1904"]
    assert same(ours[formula], want, epoch), ours[formula]
    lo_want = KNOWN_DIFFERENCES[formula][0] if formula in KNOWN_DIFFERENCES else want
    assert same(lo_want, lo[formula], epoch), lo[formula]


@pytest.mark.parametrize("system", list(EPOCHS))
def test_generated_formulas_agree_with_libreoffice(computed, system):
    ours, lo = computed[system]
    differences = {}
    for f in generated():
        if f in KNOWN_DIFFERENCES:
            assert same(KNOWN_DIFFERENCES[f][0], lo[f], EPOCHS[system]), (f, lo[f])
        elif not same(ours[f], lo[f], EPOCHS[system]):
            differences[f] = (ours[f], lo[f])
    assert differences == {}


def test_saved_files_show_the_same_days_in_libreoffice(tmp_path):
    """A date a macro writes and one a formula gives, in a 1904 workbook,
    saved as .xlsx (as 1904 serials) and as .ods (as calendar days)."""
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    wb.active["A1"] = 35122
    wb.save(tmp_path / "in.xlsx")
    vm = load_workbook(str(tmp_path / "in.xlsx"))
    vm.run('Sub Main()\n Range("B1").Value = #2/28/2000#\nEnd Sub', "Main")
    vm.set_cell_formula(1, 3, "=DATE(2000,2,28)")
    vm.set_cell_formula(1, 4, "=B1-A1+C1-A1")
    # Entered over B1's date, D1 takes its date format, as in the application:
    # shown as a number, it counts the days.
    assert vm.get_cell_number_format(1, 4) == "m/d/yyyy"
    vm.set_number_format("D1", "General")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    sheet = zipfile.ZipFile(tmp_path / "out.xlsx").read("xl/worksheets/sheet1.xml").decode()
    # A date under the General format is saved with the short date format.
    assert re.search(r'<c r="B1" s="\d+"><v>35122</v></c>', sheet)
    assert "<v>35122</v></c>" in sheet.split('r="C1"')[1]
    vm.save_workbook(str(tmp_path / "out.ods"))
    day = datetime.date(2000, 2, 28)
    for name in ("out.xlsx", "out.ods"):
        (cells,) = office.values(tmp_path / name, tmp_path / "lo").values()
        got = [serial(cells[(1, c)], EPOCHS["1904"]) for c in (1, 2, 3, 4)]
        assert got == [35122, 35122, 35122, 0], name
    again = load_workbook(str(tmp_path / "out.xlsx"))
    assert again.workbook_date1904 and again.get_cell(1, 2) == 35122
    # An .ods keeps the 1904 system in its null date, and its date cells load as days of it.
    ods = load_workbook(str(tmp_path / "out.ods"))
    assert ods.workbook_date1904
    assert [ods.get_cell(1, c) for c in (1, 2, 3)] == [35122, (day - EPOCHS["1904"]).days, (day - EPOCHS["1904"]).days]
