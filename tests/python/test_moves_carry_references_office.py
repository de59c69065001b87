"""A moved block takes along everything that names its cells: formulas of
other sheets, the workbook's and a sheet's names (with "$" or without), a
table it holds whole, validations, conditional formats, hyperlinks and chart
series; each moved cell keeps its own number format over a formatted one.
Checked in the model, in the saved package, and against LibreOffice making
the same move; cells a macro deletes or inserts with a shift carry
conditional formats and chart series alike."""
import re
import zipfile

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.table import Table

import office
import verdamo

RED = PatternFill("solid", fgColor="FF0000")


def build(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    other = wb.create_sheet("Other")
    data.append(["Qty", "Price"])
    for qty, price in ((20, 10), (30, 15), (40, 20)):
        data.append([qty, price])
    data["B2"].number_format = "0.00"
    # Formatted cells the block lands on: B4 (where A2 goes) and C5 (B3).
    data["B4"].number_format = data["C5"].number_format = "0%"
    data.add_table(Table(displayName="Tbl", ref="A1:B4"))
    wb.defined_names["Last"] = DefinedName("Last", attr_text="Data!$B$4")
    wb.defined_names["numbers"] = DefinedName("numbers", attr_text="Data!$A$2:$A$4")
    wb.defined_names["Rel"] = DefinedName("Rel", attr_text="Data!A2:A3")
    data.defined_names["Loc"] = DefinedName("Loc", attr_text="Data!$A$2")
    rule = DataValidation(type="list", formula1="$A$2:$A$4")
    rule.add("F1")
    data.add_data_validation(rule)
    data.conditional_formatting.add("F1:F3", FormulaRule(formula=["F1>$B$2"], fill=RED))
    data.conditional_formatting.add("A2:A3", FormulaRule(formula=["A2>25"], fill=RED))
    data["E1"], other["B1"] = "go", "back"
    for ws, cell, place in ((data, "E1", "Other!A1"), (data, "A3", "Other!A2"), (other, "B1", "Data!A4")):
        ws[cell].hyperlink = Hyperlink(ref=cell, location=place)
    chart = BarChart()
    chart.add_data(Reference(data, min_col=2, min_row=1, max_row=4), titles_from_data=True)
    chart.set_categories(Reference(data, min_col=1, min_row=2, max_row=4))
    other.add_chart(chart, "D2")
    # Rel has no "$": read from A1, it names its own cells.
    for cell, text in (("A1", "=SUM(Rel)"), ("A2", "=SUM(Data!A2:A4)"), ("A3", "=SUM(Tbl[Qty])"),
                       ("A4", "=SUM(numbers)"), ("A5", "=Last"), ("A6", "=Data!B3*2")):
        other[cell] = text
    wb.save(path)


MOVE = {"op": "move", "sheet": "Data", "first_row": 1, "first_col": 1, "last_row": 4, "last_col": 2, "rows": 2,
        "cols": 1}


def plain(text):
    """A reference text without quotes around a plain sheet name."""
    return re.sub(r"'([A-Za-z_][A-Za-z0-9_]*)'!", r"\1!", text) if isinstance(text, str) else text


def chart_reference(text):
    """A chart's reference in one form: LibreOffice writes every one absolute
    and a cell as a range of one cell."""
    text = plain(text).replace("$", "")
    return re.sub(r"!([A-Z]+\d+):\1$", r"!\1", text)


def formats_of(ws):
    """The sheet's conditional formats: {"format 25" (the one comparing with
    25) or "format other": (ranges, formulas)}."""
    out = {}
    for cf in ws.conditional_formatting:
        formulas = tuple(r.formula[0] for r in cf.rules)
        out["format 25" if formulas[0].endswith(">25") else "format other"] = (str(cf.sqref), formulas)
    return out


def references(path):
    """What a saved workbook says names cells: {what: text}."""
    wb = openpyxl.load_workbook(path)
    data, other = wb["Data"], wb["Other"]
    out = {f"Other!{c.coordinate}": c.value for row in other for c in row
           if isinstance(c.value, str) and c.value.startswith("=")}
    out.update({f"name {n}": plain(d.attr_text) for n, d in wb.defined_names.items()})
    out.update({f"name Data!{n}": plain(d.attr_text) for n, d in data.defined_names.items()})
    for t in data.tables.values():
        out[f"table {t.displayName}"] = (t.ref, tuple(c.name for c in t.tableColumns))
    for v in data.data_validations.dataValidation:
        out[f"validation {v.type}"] = (str(v.sqref), v.formula1)
    out.update(formats_of(data))
    for ws in (data, other):
        for row in ws:
            for c in row:
                if c.hyperlink is not None:
                    out[f"link to {c.hyperlink.location}"] = f"{ws.title}!{c.coordinate}"
    for coord in ("B3", "B4", "C4", "C5", "D5"):
        out[f"format of {coord}"] = data[coord].number_format
    with zipfile.ZipFile(path) as z:
        charts = sorted(n for n in z.namelist() if re.fullmatch(r"xl/charts/chart\d+\.xml", n))
        out["chart"] = tuple(chart_reference(f) for n in charts
                             for f in re.findall(r"<(?:c:)?f>([^<]*)</(?:c:)?f>", z.read(n).decode()))
    return out


# What the move gives, in a file: the application's answers.
MOVED = {
    "Other!A1": "=SUM(Rel)", "Other!A2": "=SUM(Data!B4:B6)", "Other!A3": "=SUM(Tbl[Qty])",
    "Other!A4": "=SUM(numbers)", "Other!A5": "=Last", "Other!A6": "=Data!C5*2",
    "name Last": "Data!$C$6", "name numbers": "Data!$B$4:$B$6", "name Rel": "Data!B4:B5", "name Data!Loc": "Data!$B$4",
    "table Tbl": ("B3:C6", ("Qty", "Price")),
    "validation list": ("F1", "$B$4:$B$6"),
    "format other": ("F1:F3", ("F1>$C$4",)), "format 25": ("B4:B5", ("B4>25",)),
    "link to Other!A1": "Data!E1", "link to Other!A2": "Data!B5", "link to Data!B6": "Other!B1",
    "format of B3": "General", "format of B4": "General", "format of C4": "0.00", "format of C5": "General",
    "format of D5": "General",
    "chart": ("Data!C3", "Data!B4:B6", "Data!C4:C6"),
}

# Where LibreOffice's move differs: (our text, LibreOffice's, why).
KNOWN = {
    "name Rel": ("Data!B4:B5", "Data!A2:A3",
                 "LibreOffice leaves a name's parts written without \"$\" where they were; the common application "
                 "moves them as those with \"$\""),
    "format 25": (("B4:B5", ("B4>25",)), ("B4:B5", ("C6>25",)),
                  "LibreOffice moves a relative reference of a moved conditional format once with its range and "
                  "again as a reference into the block"),
    "link to Data!B6": ("Other!B1", None, "LibreOffice keeps a link's place as written; a link into the workbook "
                                          "follows its cells here, as it follows row and column edits"),
    "link to Data!A4": (None, "Other!B1", "the same link, under the place LibreOffice keeps"),
}


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("moves") / "book.xlsx"
    build(path)
    return path


def test_a_move_takes_every_reference_along(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    vm.move_range("A1:B4", rows=2, cols=1, sheet="Data")
    # The model.
    formulas = vm.snapshot(include_formulas=True)["formulas"]
    assert formulas["other"][(6, 1)] == "=Data!C5*2" and formulas["other"][(2, 1)] == "=SUM(Data!B4:B6)"
    assert vm.defined_names() == {"Last": "Data!$C$6", "numbers": "Data!$B$4:$B$6", "Rel": "Data!B4:B5",
                                  "Data!Loc": "Data!$B$4"}
    (table,) = vm.tables(sheet="Data")
    assert (table["ref"], table["auto_filter_ref"], [c["name"] for c in table["columns"]]) == ("B3:C6", "B3:C6",
                                                                                               ["Qty", "Price"])
    (rule,) = vm.data_validations(sheet="Data")
    assert (rule["sqref"], rule["formula1"]) == (["F1"], "$B$4:$B$6")
    vm.set_sheet("Data")
    assert [vm.get_cell_number_format(r, c) for r, c in ((4, 2), (4, 3), (5, 3))] == [None, "0.00", None]
    vm.recalculate()
    assert vm.get_range("A1:A6", sheet="Other") == [[50], [90], [90], [90], [20], [30]]
    # A move is a layout edit: there is no step to undo, and nothing goes back.
    assert not vm.undo() and vm.get_cell(5, 3) == 15
    # The saved package, and that package read again.
    saved = tmp_path / "moved.xlsx"
    vm.save_workbook(str(saved))
    assert references(saved) == MOVED
    back = verdamo.load_workbook(str(saved))
    back.recalculate()
    assert back.get_range("A1:A6", sheet="Other") == [[50], [90], [90], [90], [20], [30]]


def test_libreoffice_makes_the_same_move(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    vm.move_range("A1:B4", rows=2, cols=1, sheet="Data")
    ours = tmp_path / "ours.xlsx"
    vm.save_workbook(str(ours))
    (theirs,) = office.edited_books([(book, [MOVE])], tmp_path / "lo")
    mine, lo = references(ours), references(theirs)
    # LibreOffice moves a validation's list source in some runs and leaves it
    # in others: no answer to compare with (the first test checks ours).
    assert lo.pop("validation list") in (MOVED["validation list"], ("F1", "$A$2:$A$4"))
    mine.pop("validation list")
    differences = {k: (mine.get(k), lo.get(k)) for k in set(mine) | set(lo) if mine.get(k) != lo.get(k)}
    office.assert_known_differences(differences, {k: why for k, (_, _, why) in KNOWN.items()})
    for k, (a, b, _) in KNOWN.items():
        assert differences[k] == (a, b), k


# Cells deleted or inserted with a shift: (the macro's statement, LibreOffice's
# edit, the conditional formats and chart series after it).
SHIFTS = [
    ('Range("A1").Delete Shift:=xlUp',
     {"op": "delete_cells", "sheet": "Data", "first_row": 1, "first_col": 1, "last_row": 1, "last_col": 1,
      "shift": "up"},
     {"format 25": ("A1:A2", ("A1>25",)), "format other": ("C1:C3", ("C1>$A$3",)), "chart": ("Data!A1:A4",)}),
    ('Range("A2:A3").Insert Shift:=xlDown',
     {"op": "insert_cells", "sheet": "Data", "first_row": 2, "first_col": 1, "last_row": 3, "last_col": 1,
      "shift": "down"},
     {"format 25": ("A4:A5", ("A4>25",)), "format other": ("C1:C3", ("C1>$A$6",)), "chart": ("Data!A4:A7",)}),
]


def shifted_book(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for r, v in enumerate((10, 20, 30, 40, 50), 1):
        data.cell(r, 1, v)
    data.conditional_formatting.add("A2:A3", FormulaRule(formula=["A2>25"], fill=RED))
    data.conditional_formatting.add("C1:C3", FormulaRule(formula=["C1>$A$4"], fill=RED))
    chart = BarChart()
    chart.add_data(Reference(data, min_col=1, min_row=2, max_row=5))
    data.add_chart(chart, "E2")
    wb.save(path)


def references_of_data(path):
    out = formats_of(openpyxl.load_workbook(path)["Data"])
    with zipfile.ZipFile(path) as z:
        charts = sorted(n for n in z.namelist() if re.fullmatch(r"xl/charts/chart\d+\.xml", n))
        out["chart"] = tuple(chart_reference(f) for n in charts
                             for f in re.findall(r"<(?:c:)?f>([^<]*)</(?:c:)?f>", z.read(n).decode()))
    return out


@pytest.mark.parametrize("statement, edit, expected", SHIFTS, ids=[s[0] for s in SHIFTS])
def test_shifted_cells_carry_conditional_formats_and_chart_series(statement, edit, expected, tmp_path):
    src = tmp_path / "shift.xlsx"
    shifted_book(src)
    vm = verdamo.load_workbook(str(src))
    vm.run(f"Sub M()\n{statement}\nEnd Sub\n", "M")
    ours = tmp_path / "ours.xlsx"
    vm.save_workbook(str(ours))
    assert references_of_data(ours) == expected
    (theirs,) = office.edited_books([(src, [edit])], tmp_path / "lo")
    assert references_of_data(theirs) == expected
