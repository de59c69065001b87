"""OpenDocument round trips of spills holding error values, functions the
model does not know, and dates, in the 1900 and the 1904 date system. What
the model saves as .ods reads back (by the model and by LibreOffice) as the
same workbook its .xlsx gives: the errors of a spill stay elements of it, an
unknown function keeps its formula, and dates keep their system and serials.
LibreOffice's own .ods of the workbook loads the same way."""
import datetime

import openpyxl
import pytest
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.worksheet.formula import ArrayFormula

import office
import verdamo

EPOCHS = {"1900": datetime.date(1899, 12, 30), "1904": datetime.date(1904, 1, 1)}
DAY = datetime.date(2000, 2, 28)

# (row, col, formula): two spills with error elements (across and down), a
# date and a year computed from it, and unknown functions alone and caught.
FORMULAS = [
    (2, 1, "=1/0"),
    (1, 3, "=TRANSPOSE(A1:A3)"),
    (1, 7, '=IF(A1:A3="x",NA(),A1:A3)'),
    (2, 2, "=B1+1"),
    (3, 2, "=YEAR(B1)"),
    (2, 5, "=myUdf(2)"),
    (3, 5, "=IFERROR(myUdf(A1),A1*2)"),
]
# The input that changes, as LibreOffice makes the edit too.
EDIT = {"op": "set", "sheet": "Data", "row": 2, "col": 1, "value": 7}
NAME = verdamo.ExcelError("#NAME?")


def workbook(folder, system):
    """The model's workbook in `system`, recalculated."""
    wb = openpyxl.Workbook()
    if system == "1904":
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["A3"], ws["B1"] = 5, "x", DAY
    ws["B1"].number_format = "yyyy-mm-dd"
    wb.save(folder / "base.xlsx")
    vm = verdamo.load_workbook(str(folder / "base.xlsx"))
    for row, col, formula in FORMULAS:
        vm.set_cell_formula(row, col, formula)
    vm.set_number_format("B2", "yyyy-mm-dd")
    vm.recalculate()
    return vm


def formulas(vm):
    return vm.snapshot(include_formulas=True)["formulas"]["data"]


def edited(path):
    vm = verdamo.load_workbook(str(path))
    vm.set_cell(EDIT["row"], EDIT["col"], EDIT["value"])
    vm.recalculate()
    return vm


def plain(v):
    return v.code if isinstance(v, verdamo.ExcelError) else v


@pytest.fixture(scope="module", params=["1900", "1904"])
def trip(request, tmp_path_factory):
    system = request.param
    d = tmp_path_factory.mktemp(f"ods{system}")
    vm = workbook(d, system)
    ours = {ext: d / f"ours.{ext}" for ext in ("ods", "xlsx")}
    for path in ours.values():
        vm.save_workbook(str(path))
    uncached = d / "uncached.xlsx"
    office.strip_cached_values(ours["xlsx"], uncached)
    their_ods = office.convert(ours["xlsx"], "ods", d / "lo")
    books = office.edited_books([(uncached, [EDIT]), (ours["ods"], [EDIT]), (ours["ods"], [])], d / "office")
    return system, vm, ours, their_ods, books


def test_the_model_reads_its_ods_as_its_xlsx(trip):
    system, vm, ours, _, _ = trip
    from_ods, from_xlsx = (verdamo.load_workbook(str(ours[ext])) for ext in ("ods", "xlsx"))
    assert from_ods.workbook_date1904 is from_xlsx.workbook_date1904 is (system == "1904")
    assert from_ods.get_sheet("data") == from_xlsx.get_sheet("data") == vm.get_sheet("data")
    # The spills' error elements hold no formula of their own; the unknown function keeps its own.
    assert formulas(from_ods) == formulas(from_xlsx) == {(r, c): f for r, c, f in FORMULAS}
    assert from_ods.get_cell(1, 4) == verdamo.ExcelError("#DIV/0!")
    assert from_ods.get_cell(1, 2) == (DAY - EPOCHS[system]).days

    after_ods, after_xlsx = edited(ours["ods"]), edited(ours["xlsx"])
    assert after_ods.get_sheet("data") == after_xlsx.get_sheet("data")
    assert after_ods.get_range("C1:E1") == [[5, 7, "x"]]
    assert after_ods.get_range("G1:G3") == [[5], [7], [verdamo.ExcelError("#N/A")]]
    assert after_ods.get_range("B3:B3") == [[2000]]
    assert after_ods.get_range("E2:E3") == [[NAME], [10]]
    # Saved again, the unknown function goes out as written, to either file.
    after_ods.save_workbook(str(ours["ods"].with_name("again.ods")))
    after_ods.save_workbook(str(ours["ods"].with_name("again.xlsx")))
    for ext in ("ods", "xlsx"):
        again = verdamo.load_workbook(str(ours["ods"].with_name(f"again.{ext}")))
        assert formulas(again) == {(r, c): f for r, c, f in FORMULAS if (r, c) != (2, 1)}, ext


def office_cells(book):
    """{(row, col): (value, formula)} of LibreOffice's .xlsx, dates as the
    serials of its own date system."""
    values, texts = openpyxl.load_workbook(book, data_only=True), openpyxl.load_workbook(book)
    epoch = EPOCHS["1904" if values.epoch == CALENDAR_MAC_1904 else "1900"]
    out = {}
    for row in values.active.iter_rows():
        for c in row:
            v, f = c.value, texts.active.cell(c.row, c.column).value
            if isinstance(v, datetime.datetime):
                v = (v.date() - epoch).days
            if isinstance(f, ArrayFormula):
                f = (f.ref, f.text)
            elif not (isinstance(f, str) and f.startswith("=")):
                f = None
            if v is not None or f is not None:
                out[(c.row, c.column)] = (v, f)
    return out, values.epoch == CALENDAR_MAC_1904


def test_libreoffice_reads_our_ods_as_it_computes_the_xlsx(trip):
    system, _, ours, _, books = trip
    (reference, ref_1904), (from_ods, ods_1904), (unedited, _) = (office_cells(b) for b in books)
    assert ods_1904 is ref_1904 is (system == "1904")
    assert {k: v[0] for k, v in from_ods.items()} == {k: v[0] for k, v in reference.items()}
    # The change reached every element of the spills: none is a formula of its own.
    assert from_ods[(1, 4)] == (7, None) and from_ods[(2, 7)] == (7, None)
    assert from_ods[(1, 3)][1] == ("C1:E1", "=TRANSPOSE(A1:A3)")
    assert from_ods[(1, 7)][1] == ("G1:G3", '=IF(A1:A3="x",NA(),A1:A3)')
    assert unedited[(1, 4)] == ("#DIV/0!", None)
    # The unknown function is kept, and gives #NAME? there too.
    assert from_ods[(2, 5)][0] == "#NAME?" and "myudf(2)" in str(from_ods[(2, 5)][1]).lower()
    assert from_ods[(3, 5)][0] == 10
    assert from_ods[(1, 2)][0] == (DAY - EPOCHS[system]).days and from_ods[(3, 2)][0] == 2000
    # And LibreOffice computes what the model does.
    ours_after = edited(ours["ods"]).get_sheet("data")
    assert {k: v[0] for k, v in from_ods.items()} == {k: plain(v) for k, v in ours_after.items()}


def test_the_model_reads_libreoffices_ods(trip):
    system, vm, ours, their_ods, _ = trip
    theirs = verdamo.load_workbook(str(their_ods))
    assert theirs.workbook_date1904 is (system == "1904")
    assert theirs.get_sheet("data") == vm.get_sheet("data")
    got = formulas(theirs)
    assert {k: v.lower() for k, v in got.items()} == {(r, c): f.lower() for r, c, f in FORMULAS}
    after = edited(their_ods)
    assert after.get_sheet("data") == edited(ours["xlsx"]).get_sheet("data")
