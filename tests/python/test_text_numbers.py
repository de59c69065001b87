"""Text read as numbers, dates and times: one table of every accepted form and
of near-misses, each through "+0", VALUE, DATEVALUE, TIMEVALUE and as a
COUNTIF criterion, with Python's datetime computing every date; then the
places that read number text (date functions, direct arguments of the
aggregates, criteria) and the 1904 date system."""
import datetime

import openpyxl
import pytest

from verdamo import ExcelError, Vm, load_workbook

EPOCH = datetime.date(1899, 12, 30)  # serial 0 of the real calendar from serial 61 on


def this_year():
    return datetime.datetime.now(datetime.timezone.utc).year


def serial(y, m, d, epoch=EPOCH):
    """The serial of a date; y None is the current year."""
    if epoch == EPOCH and (y, m, d) == (1900, 2, 29):
        return 60  # the 1900 system's fictitious leap day
    day = datetime.date(this_year() if y is None else y, m, d)
    days = (day - epoch).days
    return days - 1 if epoch == EPOCH and day < datetime.date(1900, 3, 1) else days


class N:
    """A plain number."""
    def __init__(self, value):
        self.value, self.day, self.time = value, None, None


class D:
    """A date (y None: the current year)."""
    def __init__(self, y, m, d):
        self.ymd, self.time = (y, m, d), None

    @property
    def day(self):
        return serial(*self.ymd)

    @property
    def value(self):
        return self.day


class T:
    """A time of h hours, mi minutes and s seconds (hours may pass a day)."""
    def __init__(self, h, mi=0, s=0):
        self.day, self.time = None, (h * 3600 + mi * 60 + s) / 86400
        self.value = self.time


class DT(D):
    def __init__(self, y, m, d, h, mi=0, s=0):
        super().__init__(y, m, d)
        self.time = (h * 3600 + mi * 60 + s) / 86400

    @property
    def value(self):
        return self.day + self.time


# Text -> what it reads as; None: it does not read.
CASES = {
    # Numbers: grouping, decimals, exponent, sign, percent, currency, parentheses.
    "1,234.5": N(1234.5), "12,345,678.9": N(12345678.9), "1234,567": N(1234567), "1,000.": N(1000),
    " 12 ": N(12), "+5": N(5), "-0": N(0), ".5": N(0.5), "5.": N(5), "00012": N(12),
    "1e3": N(1000), "-1.5E-2": N(-0.015), "50%": N(0.5), "%50": N(0.5), "12.5%": N(0.125),
    "-50%": N(-0.5), "$3.50": N(3.5), "-$3.50": N(-3.5), "$-3.50": N(-3.5), "$1,234.50": N(1234.5),
    "(5)": N(-5), "($1,234.50)": N(-1234.5),
    # Dates, year first and month first.
    "2015-01-31": D(2015, 1, 31), "2015/1/31": D(2015, 1, 31), "2015-1-5": D(2015, 1, 5),
    "1/31/2015": D(2015, 1, 31), "1/31/15": D(2015, 1, 31), "1-31-2015": D(2015, 1, 31),
    "01/05/2015": D(2015, 1, 5), "2/29/2016": D(2016, 2, 29), "12/31/9999": D(9999, 12, 31),
    "1/1/1900": D(1900, 1, 1), "2/28/1900": D(1900, 2, 28), "2/29/1900": D(1900, 2, 29),
    "3/1/1900": D(1900, 3, 1),
    # Two-digit years: 00-29 are 2000s, 30-99 1900s.
    "1/31/00": D(2000, 1, 31), "1/31/5": D(2005, 1, 31), "1/31/29": D(2029, 1, 31),
    "1/31/30": D(1930, 1, 31), "1/31/99": D(1999, 1, 31),
    # Month names.
    "31-Jan-2015": D(2015, 1, 31), "31-Jan-15": D(2015, 1, 31), "31 Jan 2015": D(2015, 1, 31),
    "31 January 2015": D(2015, 1, 31), "Jan 31, 2015": D(2015, 1, 31), "January 31 2015": D(2015, 1, 31),
    "Jan31, 2015": D(2015, 1, 31), "Jan1, 2015": D(2015, 1, 1), "jan 31 , 2015": D(2015, 1, 31),
    "SEPT 5, 2015": D(2015, 9, 5), "Sep 5 15": D(2015, 9, 5), "Jan-2015": D(2015, 1, 1),
    "January 2015": D(2015, 1, 1), "Jan-45": D(1945, 1, 1),
    # Without a year: the current one.
    "1/31": D(None, 1, 31), "31-Jan": D(None, 1, 31), "31 Jan": D(None, 1, 31), "Jan 31": D(None, 1, 31),
    "Jan-15": D(None, 1, 15), "Dec-31": D(None, 12, 31),
    # Times, elapsed times, minutes and seconds.
    "15:30": T(15, 30), "15:30:10": T(15, 30, 10), "15:30:10.5": T(15, 30, 10.5), "1:2:3": T(1, 2, 3),
    "3:30 PM": T(15, 30), "3:30PM": T(15, 30), "3 PM": T(15), "3:30:10 am": T(3, 30, 10),
    "12:00 AM": T(0), "12:30 pm": T(12, 30), "11:59:59.999 PM": T(23, 59, 59.999), "0:00": T(0),
    "27:00": T(27), "24:00": T(24), "9999:59:59": T(9999, 59, 59), "12:30.5": T(0, 12, 30.5),
    # A date and a time.
    "2015-01-31 15:30": DT(2015, 1, 31, 15, 30), "1/31/2015 3:30 PM": DT(2015, 1, 31, 15, 30),
    "2015-01-31T15:30:00": DT(2015, 1, 31, 15, 30), "2015-01-31t15:30": DT(2015, 1, 31, 15, 30),
    "Jan 31, 2015 3:30 PM": DT(2015, 1, 31, 15, 30), "31-Jan-2015 15:30:10.5": DT(2015, 1, 31, 15, 30, 10.5),
    "1/31 6:00": DT(None, 1, 31, 6), "2015-01-31  23:59:59": DT(2015, 1, 31, 23, 59, 59),
    # Near-misses.
    "1.2.3": None, "2015-13-01": None, "31/1/2015": None, "1,23": None, "$": None, "12:60": None,
    "2015-02-30": None, "2/29/2015": None, "1/32/2015": None, "0/1/2015": None, "1/0/2015": None,
    "13/1/2015": None, "1/31/915": None, "1/1/1899": None, "10000-01-01": None, "Feb 29, 2015": None,
    "1,000,00": None, "1,,000": None, "1 000": None, "--5": None, "+-5": None, "5-": None, "$ 5": None,
    "5$": None, "(-5)": None, "(5%)": None, "50%%": None, "1.5e3%": None, "1e": None, "1e400": None,
    "inf": None, "nan": None, ".": None, "-": None, "": None, "3:": None, ":30": None, "3:30 P": None,
    "13:00 PM": None, "12:30:60": None, "1.5:00": None, "10000:00": None, "2015-01-31 25:00": None,
    "Jan": None, "Janu 31, 2015": None, "31-Jan 2015": None, "5,march,2021": None, "1/2015": None,
    "2015-01": None, "15-01-31": None, "31.1.2015": None, "1 1/2": None, "0x10": None, "TRUE": None,
    "abc": None,
}

FORMS = ['="{t}"+0', '=VALUE("{t}")', '=DATEVALUE("{t}")+0', '=TIMEVALUE("{t}")', '=COUNTIF(F{r}:G{r},"{t}")']


def refused(got):
    return got is None or got == ExcelError("#VALUE!")


@pytest.fixture(scope="module")
def table():
    vm = Vm()
    got = {}
    for r, (text, want) in enumerate(CASES.items(), 1):
        # The criterion row: the number the text reads as, and the text itself.
        vm.set_cell(r, 6, 0 if want is None else want.value)
        vm.set_cell(r, 7, text)
        for c, form in enumerate(FORMS, 1):
            try:
                vm.set_cell_formula(r, c, form.format(t=text, r=r))
            except (ValueError, RuntimeError):  # a failure of the formula rather than #VALUE!
                pass
            got[text, c] = vm.get_cell(r, c)
    return got


@pytest.mark.parametrize("text", list(CASES))
def test_every_form_reads_as_datetime_says(table, text):
    want = CASES[text]
    plus, value, datevalue, timevalue, countif = (table[text, c] for c in range(1, 6))
    if want is None:
        assert all(refused(v) for v in (plus, value, datevalue, timevalue)), text
        # Only the text itself matches it; TRUE names the Boolean in a
        # criterion, so not even the text.
        assert countif == (0 if text == "TRUE" else 1)
        return
    assert plus == pytest.approx(want.value, abs=1e-9) and value == plus
    if isinstance(want, N):
        assert refused(datevalue) and refused(timevalue)  # a number is no date
    else:
        assert datevalue == (want.day or 0)
        assert timevalue == pytest.approx((want.time or 0) % 1, abs=1e-9)
    assert countif == 2  # the number and the text that reads as it


def test_the_issue_examples():
    vm = Vm()
    for (r, c), v in {(1, 2): "1", (2, 2): 1, (3, 2): 3, (1, 3): 10, (2, 3): 20, (3, 3): 30}.items():
        vm.set_cell(r, c, v)
    cases = {
        '="2015-01-01"+1': serial(2015, 1, 1) + 1,
        '=EDATE("2001-03-31",1)': datetime.date(2001, 4, 30),
        '=DAY("2015-03-05")': 5,
        '=YEAR("2021-03-05")': 2021,
        '=WEEKDAY("2000-06-14")': 4,
        '=DAYS("1990-01-01","1980-10-10")': (datetime.date(1990, 1, 1) - datetime.date(1980, 10, 10)).days,
        '="15:30"*24': pytest.approx(15.5),
        '=DATEVALUE("15-Jan-2015")': datetime.date(2015, 1, 15),
        '=DATEVALUE("Jan1, 2015")': datetime.date(2015, 1, 1),
        '=DATEVALUE("1/15/2015")+0': 42019,
        '=COUNT(4,"4")': 2,
        '=COUNT("2",4,6,"eight")': 3,
        '=COUNTIF(B1:B3,"1")': 2,
        '=SUMIF(B1:B3,"1",C1:C3)': 30,
        '=COUNTIF(B1:B3,1)': 2,
        '=SUM("3",4)': 7,
        '=AVERAGE("2",4)': 3.0,
    }
    for r, (formula, want) in enumerate(cases.items(), 1):
        vm.set_cell_formula(r, 5, formula)
        assert vm.get_cell(r, 5) == want, formula


def test_countifs_reads_a_date_criterion():
    vm = Vm()
    days = [datetime.date(2011, 4, 30), datetime.date(2011, 5, 2), datetime.date(2011, 5, 3),
            datetime.date(2011, 6, 1), datetime.date(2010, 12, 31), datetime.date(2011, 5, 4)]
    for r, d in enumerate(days, 2):
        vm.set_cell_formula(r, 33, f"=DATE({d.year},{d.month},{d.day})")
    criteria = {"<5/3/2011": 3, ">=2011-05-03": 3, "=May 3, 2011": 1, "<>5/3/2011": 5, ">=5/3/11": 3}
    for r, (criterion, want) in enumerate(criteria.items(), 1):
        vm.set_cell_formula(r, 1, f'=COUNTIFS(AG2:AG7,"{criterion}")')
        assert vm.get_cell(r, 1) == want, criterion


# Direct arguments: texts typed in the call (or computed by it) count when
# they read as numbers; texts read through references or inside arrays do not.
DIRECT = [
    ('=COUNT(4,"4")', 2),
    ('=COUNT("$1,000","50%","1/2/2015","3:30 PM","x",TRUE)', 5),  # a typed TRUE counts too
    ('=COUNT(A1:A3,A1,"1"&"2",5)', 2),  # A1 holds the text "7": only the joined text and 5 count
    ('=COUNT(TEXTSPLIT("1,2",","),5)', 1),  # texts inside an array stay texts
    ('=SUM("3",4)', 7),
    ('=SUM("1,000","$5")', 1005),
    ('=SUM(A1,A2:A3,2)', 2),
    ('=SUM("x",1)', ExcelError("#VALUE!")),
    ('=AVERAGE("2",4)', 3.0),
    ('=AVERAGE("x",4)', ExcelError("#VALUE!")),
    ('=AVERAGE(A1,4)', 4.0),
    ('=MAX("10",4)', 10),
    ('=MIN("2015-01-01",99999)', serial(2015, 1, 1)),
    ('=MAX("x",4)', ExcelError("#VALUE!")),
    ('=MIN(A1:A3,5)', 5),
    ('=PRODUCT("2","50%")', 1),
    ('=MEDIAN("1","3",5)', 3),
    ('=STDEV("2","4")', pytest.approx(2 ** 0.5)),
    ('=VAR.P("1",3)', 1.0),
    ('=VAR("x",1,2)', ExcelError("#VALUE!")),
    ('=MODE("3",3,1)', ExcelError("#VALUE!")),  # MODE refuses a typed text, as both references do
    ('=SUMSQ("3",4)', 25),
    ('=AVERAGEA("1/2/1900",TRUE)', 1.5),
]


@pytest.mark.parametrize("formula, want", DIRECT)
def test_direct_number_text_counts(formula, want):
    vm = Vm()
    vm.set_cell(1, 1, "7")
    vm.set_cell(2, 1, "8")
    vm.set_cell_formula(1, 5, formula)
    assert vm.get_cell(1, 5) == want


# Criteria over a column of numbers, dates, times and texts.
COLUMN = [1, "1", " 1 ", "1.0", "$1", 2, "2", "abc", None, True, 0.5, "12:00", 42005, "1/1/2015", "x1"]

CRITERIA = {
    "1": [1, 2, 3, 4, 5],
    1: [1, 2, 3, 4, 5],
    "=1": [1, 2, 3, 4, 5],
    ">=1,000": [13],
    ">1": [6, 13],
    "12:00": [11, 12],
    "<12:00": [],  # numbers only: an empty cell is none
    "2015-01-01": [13, 14],
    ">=Jan 1, 2015": [13],
    "x1": [15],
    "abc": [8],
}


@pytest.mark.parametrize("criterion", list(CRITERIA))
def test_criteria_read_numbers_dates_and_times(criterion):
    vm = Vm()
    for r, v in enumerate(COLUMN, 1):
        if v is not None:
            vm.set_cell(r, 1, v)
        vm.set_cell(r, 2, 2 ** (r - 1))
    vm.set_cell(1, 4, criterion)
    n = len(COLUMN)
    vm.set_cell_formula(1, 5, f"=SUMIF(A1:A{n},D1,B1:B{n})")
    vm.set_cell_formula(1, 6, f"=COUNTIFS(A1:A{n},D1)")
    rows = CRITERIA[criterion]
    assert vm.get_cell(1, 5) == sum(2 ** (r - 1) for r in rows)
    assert vm.get_cell(1, 6) == len(rows)


def test_a_1904_workbook_reads_dates_from_1904(tmp_path):
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    wb.active["A1"] = "2015-01-31"
    wb.active["A2"] = 5
    path = tmp_path / "mac.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.workbook_date1904
    epoch = datetime.date(1904, 1, 1)
    formulas = {
        '="2015-01-31"+0': serial(2015, 1, 31, epoch),
        '=DATEVALUE("1/2/1904")': datetime.date(1904, 1, 2),
        '=DATEVALUE("1/2/1904")+0': 1,
        '=VALUE("2015-01-31 12:00")': serial(2015, 1, 31, epoch) + 0.5,
        '=TIMEVALUE("2015-01-31 12:00")': 0.5,
        '=COUNTIF(A1:A2,"<2000-01-01")': 1,
        '=A1+0': serial(2015, 1, 31, epoch),
        '=VALUE("1/1/1903")': ExcelError("#VALUE!"),
    }
    for r, (formula, want) in enumerate(formulas.items(), 1):
        vm.set_cell_formula(r, 3, formula)
        assert vm.get_cell(r, 3) == want, formula
    vm.set_cell_formula(1, 4, '=DATEVALUE("1904-01-03")+0')
    vm.recalculate()
    assert vm.get_cell(1, 4) == 2
