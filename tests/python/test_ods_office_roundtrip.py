"""Workbooks through OpenDocument files, against LibreOffice. Generated
workbooks (fixed seed), in the 1900 and in the 1904 date system, with names of
both scopes, legacy array formulas and a spill, cached errors, empty texts,
Booleans and a NaN, are loaded from .xlsx and from LibreOffice's own .ods of
them; one input changes, the model recalculates and saves .ods and .xlsx, and
LibreOffice reads from each the values it computes itself from the original
with the same change, and the same formulas. The formula text written for
names and other sheets is the text stored."""
import datetime
import math
import random
import zipfile

import openpyxl
import pytest
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.formula import ArrayFormula

import office
import verdamo

# The formulas of the Data sheet, down column G.
DATA_FORMULAS = [
    "=SUM(Amounts)",
    "=Rate*100",
    "=LocalR*2",
    "=Summary!B1*2",
    '=IF(A1>Rate,"big","")',
    "=A1>A2",
    "=1/0",
    '=IF(A1>25,NA(),A1)',
    "=C1+30",
    "=C2-C1",
    "=AND(E1,NOT(E2))",
    '=COUNTIF(A1:A6,">"&Rate)',
    '=IFERROR(1/0,"")',
    "='My Data'!A1+Amounts",
]
SUMMARY_FORMULAS = ["=LocalR", "=SUM(Data!A1:A6)+Rate", "=COUNTA(Data!G1:G14)"]


def build(path, date1904, seed):
    rng = random.Random(seed)
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = CALENDAR_MAC_1904
    data = wb.active
    data.title = "Data"
    summary = wb.create_sheet("Summary")
    other = wb.create_sheet("My Data")
    for r in range(1, 7):
        data.cell(r, 1, rng.randint(1, 50))
        data.cell(r, 2, rng.randint(1, 9))
    for r in range(1, 4):
        data.cell(r, 3, datetime.date(rng.randint(1990, 2030), rng.randint(1, 12), rng.randint(1, 28)))
        data.cell(r, 3).number_format = "yyyy-mm-dd"
    data["E1"], data["E2"], data["E3"] = True, False, "text"
    for r, f in enumerate(DATA_FORMULAS, 1):
        data.cell(r, 7, f)
    data["G9"].number_format = "yyyy-mm-dd"
    data["H1"] = ArrayFormula("H1", "=SUM(A1:A6*B1:B6)")
    data["I1"] = ArrayFormula("I1:I3", "=A1:A3*B1:B3")
    summary["B1"] = rng.randint(1, 9)
    for r, f in enumerate(SUMMARY_FORMULAS, 1):
        summary.cell(r, 1, f)
    other["A1"] = rng.randint(1, 9)
    wb.defined_names["Amounts"] = DefinedName("Amounts", attr_text="Data!$B$1:$B$6")
    wb.defined_names["Rate"] = DefinedName("Rate", attr_text="Data!$A$2")
    data.defined_names["LocalR"] = DefinedName("LocalR", attr_text="Data!$A$3")
    summary.defined_names["LocalR"] = DefinedName("LocalR", attr_text="Summary!$B$1")
    wb.save(path)


def source(folder, date1904):
    """The generated workbook with a spilling formula of ours added (J1),
    saved as .xlsx by the model."""
    base = folder / "base.xlsx"
    build(base, date1904, seed=1904 if date1904 else 1900)
    vm = verdamo.load_workbook(str(base), sheet="Data")
    vm.set_cell_formula(1, 10, "=A1:A3*10")
    vm.recalculate()
    src = folder / "source.xlsx"
    vm.save_workbook(str(src))
    return src


# One input changes; and an #NUM! error value goes into a cell of its own
# (LibreOffice: the formula that gives that error).
EDIT = {"op": "set", "sheet": "Data", "row": 1, "col": 1, "value": 37}
NAN_CELL = (8, 1)
OFFICE_EDITS = [EDIT, {"op": "formula", "sheet": "Data", "row": NAN_CELL[0], "col": NAN_CELL[1], "formula": "=#NUM!"}]


def ours(path, folder, name):
    vm = verdamo.load_workbook(str(path), sheet="Data")
    vm.set_cell(EDIT["row"], EDIT["col"], EDIT["value"])
    vm.set_cell(*NAN_CELL, verdamo.ExcelError("#NUM!"))
    vm.recalculate()
    saved = []
    for ext in ("ods", "xlsx"):
        target = folder / f"{name}.{ext}"
        vm.save_workbook(str(target))
        saved.append(target)
    return saved


def read(xlsx):
    """{sheet: {(row, col): (value, formula)}} of LibreOffice's .xlsx."""
    values, formulas = openpyxl.load_workbook(xlsx, data_only=True), openpyxl.load_workbook(xlsx)
    out = {}
    for ws, wf in zip(values.worksheets, formulas.worksheets):
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                f = wf.cell(c.row, c.column).value
                if isinstance(f, ArrayFormula):
                    f = (f.ref, f.text)
                elif not (isinstance(f, str) and f.startswith("=")):
                    f = None
                if c.value is not None or f is not None:
                    cells[(c.row, c.column)] = (c.value, f)
        out[ws.title] = cells
    return out


def same(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)
    return a == b


# Where LibreOffice reads our file otherwise than its source, one row each:
# the file loaded and the one saved, the sheet and cell, and why.
KNOWN_DIFFERENCES = {
    ("xlsx", "ods", "Data", (1, 5)): "LibreOffice loads an .xlsx Boolean as the formula =TRUE(); we keep the value",
    ("xlsx", "ods", "Data", (2, 5)): "LibreOffice loads an .xlsx Boolean as the formula =FALSE(); we keep the value",
}


@pytest.fixture(scope="module", params=[False, True], ids=["1900", "1904"])
def trip(request, tmp_path_factory):
    date1904 = request.param
    d = tmp_path_factory.mktemp("ods1904" if date1904 else "ods1900")
    src = source(d, date1904)
    lo_ods = office.convert(src, "ods", d / "lo")
    paths = {"xlsx": src, "ods": lo_ods}
    jobs, keys = [], []
    for origin, path in paths.items():
        jobs.append((path, OFFICE_EDITS))
        keys.append((origin, "reference"))
        for saved in ours(path, d, f"ours-from-{origin}"):
            jobs.append((saved, []))
            keys.append((origin, saved.suffix[1:]))
    books = office.edited_books(jobs, d / "office")
    return d, date1904, paths, {k: read(b) for k, b in zip(keys, books)}


@pytest.mark.parametrize("origin", ["xlsx", "ods"])
@pytest.mark.parametrize("saved", ["ods", "xlsx"])
def test_the_office_reads_what_we_save_as_it_computes_the_original(trip, origin, saved):
    _, _, _, read_back = trip
    expected, got = read_back[(origin, "reference")], read_back[(origin, saved)]
    assert list(got) == list(expected)
    differing = {}
    for sheet, cells in expected.items():
        for pos in set(cells) | set(got[sheet]):
            a, b = got[sheet].get(pos, (None, None)), cells.get(pos, (None, None))
            if not (same(a[0], b[0]) and a[1] == b[1]):
                differing[(origin, saved, sheet, pos)] = (a, b)
    unexplained = {k: v for k, v in differing.items() if k not in KNOWN_DIFFERENCES}
    assert not unexplained, "\n".join(f"{k}: ours {a!r}, original {b!r}" for k, (a, b) in unexplained.items())
    # Every known difference still shows.
    assert set(differing) == {k for k in KNOWN_DIFFERENCES if k[:2] == (origin, saved)}
    # What the cells hold, spot-checked: the NaN is #NUM!, the names and the
    # array formulas compute, dates are days.
    data = got["Data"]
    assert data[NAN_CELL] == ("#NUM!", "=#NUM!")
    assert data[(1, 8)][1] == ("H1:H1", "=SUM(A1:A6*B1:B6)")
    assert data[(1, 9)][1] == ("I1:I3", "=A1:A3*B1:B3")
    assert data[(1, 10)][1] == ("J1:J3", "=A1:A3*10")
    assert data[(1, 10)][0] == 370
    assert data[(1, 7)] == (sum(data[(r, 2)][0] for r in range(1, 7)), "=SUM(Amounts)")
    assert data[(7, 7)][0] == "#DIV/0!" and data[(13, 7)][0] in ("", None)
    assert isinstance(data[(1, 3)][0], datetime.datetime)


def test_the_model_loads_the_office_document_as_the_office_computed_it(trip):
    """Cached results, names and array formulas of LibreOffice's own .ods
    load as they are: recalculating changes nothing."""
    _, date1904, paths, _ = trip
    vm = verdamo.load_workbook(str(paths["ods"]), sheet="Data")
    before = {k: vm.get_sheet(k) for k in vm.sheet_names()}
    assert before["data"][(7, 7)] == verdamo.ExcelError("#DIV/0!")
    assert before["data"][(13, 7)] == "" and before["data"][(5, 7)] in ("", "big")
    # The document's null date gives the date system, and dates load as its days.
    assert vm.workbook_date1904 is date1904
    assert vm.get_sheet("data")[(1, 3)] == (openpyxl.load_workbook(paths["xlsx"])["Data"]["C1"].value.toordinal() -
                                            (datetime.date(1904, 1, 1) if date1904 else datetime.date(1899, 12, 30))
                                            .toordinal())
    assert vm.get_cell_number_format(1, 3) == "yyyy-mm-dd"
    assert sorted(vm.defined_names()) == ["Amounts", "Data!LocalR", "Rate", "Summary!LocalR"]
    vm.recalculate()
    assert {k: vm.get_sheet(k) for k in vm.sheet_names()} == before


def content(path):
    with zipfile.ZipFile(path) as z:
        return z.read("content.xml").decode()


def test_formula_text_keeps_names_and_sheets_as_stored(trip, tmp_path):
    _, _, paths, _ = trip
    # From .xlsx: names as written, other sheets without the absolute mark.
    vm = verdamo.load_workbook(str(paths["xlsx"]))
    vm.save_workbook(str(tmp_path / "a.ods"))
    text = content(tmp_path / "a.ods")
    for formula in ["of:=SUM(Amounts)", "of:=Rate*100", "of:=LocalR*2", "of:=[Summary.B1]*2",
                    "of:=IF([.A1]&gt;Rate;&quot;big&quot;;&quot;&quot;)", "of:=[&apos;My Data&apos;.A1]+Amounts",
                    "of:=SUM([Data.A1:.A6])+Rate"]:
        assert f'table:formula="{formula}"' in text, formula
    for name in ['table:name="Amounts"', 'table:name="Rate"', 'table:name="LocalR"']:
        assert name in text
    # From LibreOffice's .ods: its formulas go back as it wrote them,
    # absolute sheets included, while they stay as loaded.
    lo_text = content(paths["ods"])
    vm = verdamo.load_workbook(str(paths["ods"]), sheet="Data")
    vm.set_cell_formula(2, 7, "=Rate*200")
    vm.save_workbook(str(tmp_path / "b.ods"))
    text = content(tmp_path / "b.ods")
    assert 'table:formula="of:=[$Summary.B1]*2"' in lo_text
    assert 'table:formula="of:=[$Summary.B1]*2"' in text
    assert 'table:formula="of:=Rate*200"' in text


def test_small_values_come_back_from_our_own_document(tmp_path):
    vm = verdamo.Vm()
    values = ["", True, False, verdamo.ExcelError("#N/A"), verdamo.ExcelError("#DIV/0!")]
    for c, v in enumerate(values, 1):
        vm.set_cell(1, c, v)
    vm.set_cell(2, 1, verdamo.ExcelError("#NUM!"))
    vm.set_cell(2, 2, verdamo.ExcelError("#NUM!"))
    vm.set_cell_formula(2, 3, '=""')
    vm.set_cell_formula(2, 4, "=1/0")
    vm.save_workbook(str(tmp_path / "small.ods"))
    back = verdamo.load_workbook(str(tmp_path / "small.ods"))
    num = verdamo.ExcelError("#NUM!")
    assert back.get_sheet("sheet1") == {**{(1, c): v for c, v in enumerate(values, 1)}, (2, 1): num, (2, 2): num,
                                        (2, 3): "", (2, 4): verdamo.ExcelError("#DIV/0!")}
    assert back.get_cell(1, 2) is True and back.get_cell(1, 3) is False
