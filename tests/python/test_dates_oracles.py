"""Weekday, week-number, working-day and day-count functions against outside
oracles: Python's calendar, numpy's business-day functions and LibreOffice on
a generated workbook."""
import datetime
import itertools
import random

import numpy as np
import openpyxl

import office
from verdamo import ExcelError, Vm

EPOCH = datetime.date(1899, 12, 30)  # serial 0 of the real calendar from serial 61 on


def serial(d):
    return (d - EPOCH).days


def date_of(s):
    return EPOCH + datetime.timedelta(days=s)


def evaluate(formulas, cells=()):
    """Values of `formulas` (one per row of column Z) on a sheet holding
    `cells` ({(row, col): value})."""
    vm = Vm()
    for (r, c), v in dict(cells).items():
        vm.set_cell(r, c, v)
    vm.set_cell_formula_batch({(i, 26): f for i, f in enumerate(formulas, 1)})
    return [vm.get_cell(i, 26) for i in range(1, len(formulas) + 1)]


def test_weekday_and_iso_week_follow_the_calendar():
    rng = random.Random(38)
    days = [rng.randint(61, 2_958_465) for _ in range(3000)]
    # ISO weeks change meaning around New Year: the last and first week of every year.
    ends = [serial(datetime.date(y, 12, 25)) + k for y in range(1900, 10000) for k in range(14)]
    ends = [s for s in ends if s <= 2_958_465]
    formulas = [f"=WEEKDAY({s},2)" for s in days] + [f"=ISOWEEKNUM({s})" for s in ends]
    got = evaluate(formulas)
    expected = [date_of(s).isoweekday() for s in days] + [date_of(s).isocalendar()[1] for s in ends]
    assert got == expected


def random_case(rng):
    """Dates after 1900-03-01, a weekend of at least one working day and a
    holiday list with repeats and weekend days."""
    start = rng.randint(61, 2_900_000)
    weekend = "".join(rng.choice("0001") for _ in range(7))
    if weekend == "1111111":
        weekend = "1111110"
    holidays = [start + rng.randint(-60, 900) for _ in range(rng.randint(0, 15))]
    holidays = [h for h in holidays if h >= 61]
    holidays += holidays[:2]
    return start, weekend, holidays


def busdays(weekend, holidays):
    # numpy's mask marks business days, ours days off.
    mask = "".join("0" if c == "1" else "1" for c in weekend)
    return dict(weekmask=mask, holidays=[np.datetime64(date_of(h)) for h in holidays])


def test_working_days_agree_with_numpy_business_days():
    rng = random.Random(380)
    formulas, expected, cells = [], [], {}
    for i in range(1, 601):
        start, weekend, holidays = random_case(rng)
        for j, h in enumerate(holidays, 1):
            cells[(i, j)] = h
        ref = f"A{i}:T{i}"
        kw = busdays(weekend, holidays)
        day = np.datetime64(date_of(start))

        end = start + rng.randint(-700, 700)
        formulas.append(f'=NETWORKDAYS.INTL({start},{end},"{weekend}",{ref})')
        lo, hi = sorted((start, end))
        n = int(np.busday_count(np.datetime64(date_of(lo)), np.datetime64(date_of(hi + 1)), **kw))
        expected.append(-n if start > end else n)

        count = rng.choice([rng.randint(1, 500), -rng.randint(1, 500)])
        formulas.append(f'=WORKDAY.INTL({start},{count},"{weekend}",{ref})')
        # numpy first rolls a day off onto a business day: backward before
        # counting forward, forward before counting back.
        roll = "backward" if count > 0 else "forward"
        expected.append(np.busday_offset(day, count, roll=roll, **kw).astype(datetime.date))
        if weekend == "0000011":
            formulas.append(f"=WORKDAY({start},{count},{ref})")
            expected.append(expected[-1])
            formulas.append(f"=NETWORKDAYS({start},{end},{ref})")
            expected.append(expected[-3])
    assert evaluate(formulas, cells) == expected


def oracle_dates():
    """Month ends, 29 Februaries and their neighbours across leap, common and
    century years (all after 1900-03-01, where both calendars agree)."""
    days = set()
    for y in (1900, 1999, 2000, 2019, 2020, 2021, 2023, 2024, 2100, 2400):
        for m in range(1, 13):
            for d in (1, 15, 27, 28, 29, 30, 31):
                try:
                    day = datetime.date(y, m, d)
                except ValueError:
                    continue
                if day >= datetime.date(1900, 3, 1):
                    days.add(serial(day))
    return sorted(days)


def test_day_counts_and_weeks_agree_with_libreoffice(tmp_path):
    rng = random.Random(3800)
    days = oracle_dates()
    pairs = rng.sample(list(itertools.product(days, days)), 1200)
    formulas = []
    for s in rng.sample(days, 200):
        formulas += [f"=WEEKDAY({s},{t})" for t in (1, 2, 3, 11, 12, 13, 14, 15, 16, 17)]
        # Week numbers of 1900 count from a fictitious Sunday, 1 January; and
        # LibreOffice numbers the days of December in the week that holds the
        # next 1 January as week 1, where ours count on (53).
        day = date_of(s)
        if day.year > 1900:
            formulas.append(f"=WEEKNUM({s},21)")
            if (day.month, day.day) < (12, 25):
                formulas += [f"=WEEKNUM({s},{t})" for t in (1, 2, 11, 12, 13, 14, 15, 16, 17)]
    for a, b in pairs:
        formulas += [f"=DAYS360({a},{b})", f"=DAYS360({a},{b},TRUE)"]
        formulas += [f"=YEARFRAC({a},{b},{basis})" for basis in range(5)]
        lo, hi = sorted((a, b))
        formulas += [f'=DATEDIF({lo},{hi},"{u}")' for u in ("D", "M", "Y", "MD", "YM", "YD")]
    theirs = office.formula_values(formulas, tmp_path / "dates.xlsx")
    ours = evaluate(formulas)
    wrong = [(f, o, t) for f, o, t in zip(formulas, ours, theirs)
             if not isinstance(t, (int, float)) or abs(o - t) > 1e-12]
    assert wrong == []


# Holidays that hold errors and texts, on a sheet where A1 is 2024-01-08 (a
# Monday), B1:B2 a holiday and a heading, C1:C2 a holiday and #N/A, D1 a
# text, E1 a date written as text, G1:G2 #DIV/0! and #N/A. An error is the
# answer wherever it stands, a text given directly or in an array that is no
# date #VALUE!, a text cell of a range skipped.
HOLIDAY_CELLS = {(1, 1): 45299, (1, 2): 45301, (2, 2): "x", (1, 3): 45301, (2, 3): ExcelError("#N/A"),
                 (1, 4): "x", (1, 5): "2024-01-10", (1, 7): ExcelError("#DIV/0!"), (2, 7): ExcelError("#N/A")}
NA, REF, VALUE, DIV0, NUM = "#N/A", "#REF!", "#VALUE!", "#DIV/0!", "#NUM!"
HOLIDAY_CASES = [
    ("=WORKDAY(A1,24,#N/A)", NA),
    ('=WORKDAY.INTL(A1,24,"0101010",#REF!)', REF),
    ('=NETWORKDAYS(A1,A1+30,"x")', VALUE),
    ('=WORKDAY(A1,24,{"x"})', VALUE),
    ("=NETWORKDAYS.INTL(A1,A1+30,,#NUM!)", NUM),
    ("=NETWORKDAYS(A1,A1+30,1/0)", DIV0),
    ("=WORKDAY(A1,5,C1:C2)", NA),
    ("=NETWORKDAYS.INTL(A1,A1+30,1,C1:C2)", NA),
    ("=NETWORKDAYS(A1,A1+30,G1:G2)", DIV0),
    ("=WORKDAY(A1,5,{45301,#N/A})", NA),
    ('=WORKDAY(A1,5,{45301,"x"})', VALUE),
    ('=NETWORKDAYS(A1,A1+30,{"x"})', VALUE),
    ('=WORKDAY.INTL(A1,5,1,"")', VALUE),
    ('=WORKDAY(A1,5,"")', VALUE),
    ('=WORKDAY(A1,5,IF(1,"x"))', VALUE),
    ('=WORKDAY(#N/A,5,"x")', NA),  # arguments in order: the first failure answers
    # Texts that read as dates are holidays; text cells of a range are skipped.
    ('=WORKDAY(A1,5,"2024-01-10")', 45307),
    ('=WORKDAY(A1,5,{"2024-01-10"})', 45307),
    ("=WORKDAY(A1,5,E1)", 45307),
    ("=WORKDAY(A1,5,B1:B2)", 45307),
    ("=WORKDAY.INTL(A1,5,1,B1:B2)", 45307),
    ("=NETWORKDAYS(A1,A1+30,B1:B2)", 22),
    ("=NETWORKDAYS.INTL(A1,A1+30,1,B1:B2)", 22),
    ("=NETWORKDAYS(A1,A1+30,D1)", 23),
    ("=WORKDAY(A1,5,D1)", 45306),
]
# Where LibreOffice differs: formula -> reason.
HOLIDAYS_OFFICE_DIFFERS = {
    "=WORKDAY(A1,5,B1:B2)": "LibreOffice's WORKDAY, unlike its other three, gives #VALUE! for a text cell of the range",
    "=WORKDAY(A1,5,D1)": "the same, for a range of one cell",
    "=WORKDAY(A1,5,C1:C2)": "and gives #VALUE! for an error cell of the range, where its other three give the error",
    '=WORKDAY(A1,5,"")': "LibreOffice's WORKDAY, unlike its other three, reads an empty text as no holiday",
}


def test_holidays_holding_errors_and_texts(tmp_path):
    formulas = [f for f, _ in HOLIDAY_CASES]
    shown = [str(v) if isinstance(v, ExcelError) else serial(v) if isinstance(v, datetime.date) else v
             for v in evaluate(formulas, HOLIDAY_CELLS)]
    assert shown == [v for _, v in HOLIDAY_CASES]
    wb = openpyxl.Workbook()
    ws = wb.active
    for (r, c), v in HOLIDAY_CELLS.items():
        ws.cell(r, c, str(v) if isinstance(v, ExcelError) else v)
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 26, f)
    wb.save(tmp_path / "holidays.xlsx")
    theirs = office.values(tmp_path / "holidays.xlsx")[ws.title]
    assert {f for i, (f, v) in enumerate(HOLIDAY_CASES, 1) if theirs.get((i, 26)) != v} == set(HOLIDAYS_OFFICE_DIFFERS)
