"""A 1904 workbook keeps each date's day outside the formulas too: what Python
reads, what macros read and write, and what autofilters select. (The
functions and the saved files: test_date1904_office.py.)"""
import datetime

import openpyxl
import pytest
from openpyxl.utils.datetime import CALENDAR_MAC_1904

from verdamo import load_workbook

DAY = datetime.date(2000, 2, 28)  # serial 35122 in the 1904 system, 36584 in the 1900 one


def book(tmp_path, date1904=True):
    """A1 the day under a date format, A2 the same serial as a plain number."""
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws["A1"] = 35122
    ws["A1"].number_format = "yyyy-mm-dd"
    ws["A2"] = 35122
    path = tmp_path / "book.xlsx"
    wb.save(path)
    return load_workbook(str(path))


def test_python_reads_a_date_a_function_gives_as_its_day(tmp_path):
    vm = book(tmp_path)
    formulas = {"=DATE(2000,2,28)": DAY, "=EDATE(A1,1)": datetime.date(2000, 3, 28), "=A1": 35122,
                "=DATEVALUE(\"2000-02-28\")": DAY, "=B1-A1": 0, "=B1+0": 35122}
    for r, f in enumerate(formulas, 1):
        vm.set_cell_formula(r, 2, f)
    # The full recalculation too (=B1-A1 takes the compact path there).
    vm.recalculate()
    assert [vm.get_cell(r, 2) for r in range(1, len(formulas) + 1)] == list(formulas.values())


# A macro's expression written to C1, and what the cell then holds. VBA counts
# dates as the 1900 system does: Range.Value gives a date-formatted cell's day
# as a Date; a plain number is a number.
MACROS = [
    # (The apostrophe keeps a text written to a cell a text.)
    ('"\'" & Format(Range("A1").Value, "yyyy-mm-dd")', "2000-02-28"),
    ('"\'" & Format(Range("A2").Value, "yyyy-mm-dd")', "1996-02-27"),
    ('TypeName(Range("A1").Value)', "Date"),
    ('(Range("A1").Value = #2/28/2000#)', True),
    ('(Range("A1").Value > #1/1/2000#)', True),
    ('Range("A1").Value', DAY),
    ('Range("A1").Value + 1', datetime.date(2000, 2, 29)),
    ('Range("A1").Value - 28', datetime.date(2000, 1, 31)),
    ('Range("A1").Value - #2/1/2000#', 27),
    ("#2/28/2000#", DAY),
    ('"2000-02-28"', DAY),  # a text written by value reads as if typed
]


@pytest.mark.parametrize("expr, want", MACROS, ids=[e for e, _ in MACROS])
def test_macros_read_and_write_the_days_the_cells_show(tmp_path, expr, want):
    vm = book(tmp_path)
    vm.run(f'Sub Main()\n Range("C1").Value = {expr}\nEnd Sub', "Main")
    assert vm.get_cell(1, 3) == want
    vm.set_cell_formula(1, 4, "=C1+0")
    if isinstance(want, datetime.date):
        assert vm.get_cell(1, 4) == (want - datetime.date(1904, 1, 1)).days


def test_autofilter_date_groups_read_the_1904_days(tmp_path):
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    for row in (["when"], [35122], [35488], [33661]):  # 2000-02-28, 2001-02-28, 1996-02-27
        ws.append(row)
    wb.save(tmp_path / "f.xlsx")
    vm = load_workbook(str(tmp_path / "f.xlsx"))
    vm.add_autofilter("A1:A4")
    vm.set_date_group_filter(0, year=2000, month=2, grouping="month")
    assert vm.hidden_rows() == [3, 4]
    vm.set_custom_filter(0, "lessThan", "35123")
    assert vm.hidden_rows() == [3]
