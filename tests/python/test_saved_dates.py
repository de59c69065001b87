"""A cell whose value is a date (a date function's result, a macro's Date)
is saved as a date: under the General format an .xlsx gives it the short
date format (numFmtId 14), keeping the rest of its style, and an .ods a date
value; a number format the user set stays. openpyxl and LibreOffice read the
saved files' cells as dates."""
import datetime
import re
import zipfile

import openpyxl
import pytest
from openpyxl.styles import Font, PatternFill

import office
import verdamo

DAY = datetime.datetime(2024, 1, 15)


def dated_book(vm):
    """A1:A4 dates from functions, B1:B2 from a macro, C1 a date under a
    format the user set, C2 under an explicit General, C3 a plain serial."""
    vm.set_cell_formula(1, 1, "=DATE(2024,1,15)")
    vm.set_cell_formula(2, 1, "=EDATE(DATE(2023,12,15),1)")
    vm.set_cell_formula(3, 1, "=TODAY()")
    vm.set_cell_formula(4, 1, "=DATEVALUE(\"2024-01-15\")")
    vm.run('Sub M()\n Range("B1").Value = #1/15/2024#\n Range("B2").Value = Date\nEnd Sub\n', "M")
    vm.set_cell_formula(1, 3, "=DATE(2024,1,15)")
    vm.set_number_format("C1", "0.00")
    vm.set_cell_formula(2, 3, "=DATE(2024,1,15)")
    vm.set_number_format("C2", "General")
    vm.set_cell(3, 3, 45306)
    return vm


def today():
    return datetime.datetime.combine(datetime.date.today(), datetime.time())


def expected():
    return {"A1": DAY, "A2": DAY, "A3": today(), "A4": DAY, "B1": DAY, "B2": today(), "C1": 45306, "C2": 45306,
            "C3": 45306}


def test_dates_are_saved_with_a_date_format_where_none_was_set(tmp_path):
    vm = dated_book(verdamo.Vm())
    assert vm.get_cell(1, 1) == DAY.date() and vm.get_cell(1, 2) == DAY.date()
    out = tmp_path / "dates.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    formats = {ref: ws[ref].number_format for ref in expected()}
    assert formats == {"A1": "mm-dd-yy", "A2": "mm-dd-yy", "A3": "mm-dd-yy", "A4": "mm-dd-yy", "B1": "mm-dd-yy",
                       "B2": "mm-dd-yy", "C1": "0.00", "C2": "General", "C3": "General"}
    values = openpyxl.load_workbook(out, data_only=True).active
    assert {ref: values[ref].value for ref in expected()} == expected()
    # The format of every cell of a date, one record shared by them.
    sheet = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    assert len(set(re.findall(r'<c r="[AB]\d" s="(\d+)"', sheet))) == 1
    theirs = next(iter(office.values(out, tmp_path / "lo").values()))
    assert {ref: theirs[openpyxl.utils.cell.coordinate_to_tuple(ref)] for ref in expected()} == expected()


def test_ods_saves_dates_as_date_values(tmp_path):
    vm = dated_book(verdamo.Vm())
    out = tmp_path / "dates.ods"
    vm.save_workbook(str(out))
    content = zipfile.ZipFile(out).read("content.xml").decode()
    assert content.count('office:value-type="date" office:date-value="2024-01-15"') >= 4
    theirs = next(iter(office.values(out, tmp_path / "lo").values()))
    got = {ref: theirs[openpyxl.utils.cell.coordinate_to_tuple(ref)] for ref in expected()}
    # An .ods keeps no number format: the date the user formatted as a number
    # is a date there.
    assert got == {**expected(), "C1": DAY, "C2": DAY}


def test_a_loaded_cells_style_keeps_what_it_had_beside_the_date_format(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"].font = Font(bold=True)
    ws["A1"].fill = PatternFill("solid", fgColor="FFFF00")
    ws["A2"].number_format = "yyyy-mm-dd"
    ws["A3"] = 1
    src = tmp_path / "styled.xlsx"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    for row in (1, 2, 4):
        vm.set_cell_formula(row, 1, "=DATE(2024,1,15)")
    vm.set_style("A4", font={"italic": True})
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    a1, a2, a4 = ws["A1"], ws["A2"], ws["A4"]
    assert (a1.number_format, a1.font.b, a1.fill.fgColor.rgb) == ("mm-dd-yy", True, "00FFFF00")
    assert a2.number_format == "yyyy-mm-dd" and ws["A3"].number_format == "General"
    assert (a4.number_format, a4.font.i) == ("mm-dd-yy", True)


def entered_and_loaded(tmp_path):
    """Loaded: A1 =DATE(1905,1,1) and B1 =A1 under General, C1 the same date
    under yyyy-mm-dd, D1 a number under General. Entered after loading: D1
    and F1 (a macro's .Formula) a date formula, G1 a macro's Date, H1 a date
    formula under a format set before, I1 a number formula."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["B1"], ws["C1"], ws["D1"] = "=DATE(1905,1,1)", "=A1", "=DATE(1905,1,1)", 5
    ws["C1"].number_format = "yyyy-mm-dd"
    src = tmp_path / "loaded.xlsx"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    vm.set_cell_formula(1, 4, "=DATE(2024,1,15)")
    vm.run('Sub M()\n Range("F1").Formula = "=EDATE(DATE(2023,12,15),1)"\n Range("G1").Value = #1/15/2024#\n'
           'End Sub\n', "M")
    vm.set_number_format("H1", "0.00")
    vm.set_cell_formula(1, 8, "=DATE(2024,1,15)")
    vm.set_cell_formula(1, 9, "=1+1")
    return vm


# cell: (what get_cell_number_format answers, openpyxl's number_format of the saved cell)
ENTRY_FORMATS = {"A1": (None, "General"), "B1": (None, "General"), "C1": ("yyyy-mm-dd", "yyyy-mm-dd"),
                 "D1": ("m/d/yyyy", "mm-dd-yy"), "F1": ("m/d/yyyy", "mm-dd-yy"), "G1": ("m/d/yyyy", "mm-dd-yy"),
                 "H1": ("0.00", "0.00"), "I1": (None, "General")}


def test_a_date_format_is_given_at_entry_never_by_recalculation(tmp_path):
    vm = entered_and_loaded(tmp_path)
    for stage in ("entered", "recalculated"):
        if stage == "recalculated":
            vm.recalculate()
        model = {ref: vm.get_cell_number_format(*openpyxl.utils.cell.coordinate_to_tuple(ref)) for ref in ENTRY_FORMATS}
        assert model == {ref: m for ref, (m, _) in ENTRY_FORMATS.items()}, stage
        out = tmp_path / f"{stage}.xlsx"
        vm.save_workbook(str(out))
        ws = openpyxl.load_workbook(out).active
        assert {ref: ws[ref].number_format for ref in ENTRY_FORMATS} == {r: f for r, (_, f) in ENTRY_FORMATS.items()}
    # The loaded General cells show their numbers, in the file and in LibreOffice.
    values = openpyxl.load_workbook(out, data_only=True).active
    assert (values["A1"].value, values["B1"].value, values["D1"].value) == (1828, 1828, DAY)
    theirs = next(iter(office.values(out, tmp_path / "lo").values()))
    assert (theirs[(1, 1)], theirs[(1, 2)], theirs[(1, 4)], theirs[(1, 7)]) == (1828, 1828, DAY, DAY)
    # An .ods writes a date where the cell's format shows one.
    ods = tmp_path / "recalculated.ods"
    vm.save_workbook(str(ods))
    content = zipfile.ZipFile(ods).read("content.xml").decode()
    cells = re.findall(r"<table:table-cell[^>]*?office:value-type=\"(\w+)\"", content)
    assert cells[:4] == ["float", "float", "date", "date"]


def test_a_macro_reads_a_date_only_where_the_cell_shows_one(tmp_path):
    """A loaded General cell's date formula shows its number after
    recalculation: a macro reads that number (a copy of it stays General);
    a Date under a date format reads as a Date, and a number format set after
    a Date was written makes it read as its number."""
    vm = entered_and_loaded(tmp_path)
    vm.recalculate()
    vm.set_number_format("G1", "0.00")
    vm.run('Sub M()\n Range("A3").Value = TypeName(Range("A1").Value)\n'
           ' Range("C3").Value = TypeName(Range("C1").Value)\n Range("G3").Value = TypeName(Range("G1").Value)\n'
           ' Range("A5").Value = Range("A1").Value\n Range("A6:C6").Value = Range("A1:C1").Value\nEnd Sub\n', "M")
    assert [vm.get_cell(3, c) for c in (1, 3, 7)] == ["Long", "Date", "Long"]
    got = {ref: (vm.get_cell(*openpyxl.utils.cell.coordinate_to_tuple(ref)),
                 vm.get_cell_number_format(*openpyxl.utils.cell.coordinate_to_tuple(ref)))
           for ref in ("A5", "A6", "B6", "C6")}
    assert got == {"A5": (1828, None), "A6": (1828, None), "B6": (1828, None),
                   "C6": (datetime.date(1905, 1, 1), "m/d/yyyy")}
    out = tmp_path / "copied.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert [ws[ref].number_format for ref in ("A5", "A6", "B6", "C6")] == ["General", "General", "General", "mm-dd-yy"]


def test_a_sort_moves_number_formats_with_their_rows(tmp_path):
    """B1 a loaded date under yyyy-mm-dd, B3 a number under 0.00, B4 a date
    formula entered after loading (short date): sorted by column A, each
    value keeps the format it showed and the rows they leave show theirs."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["B1"], ws["A2"], ws["B2"], ws["A3"], ws["B3"] = 3, DAY, 1, 5, 2, 6.5
    ws["B1"].number_format, ws["B3"].number_format = "yyyy-mm-dd", "0.00"
    src = tmp_path / "rows.xlsx"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    vm.set_cell(4, 1, 0)
    vm.set_cell_formula(4, 2, "=DATE(2024,2,2)")
    vm.sort_range("A1:B4", 1)
    assert [vm.get_cell_number_format(r, 2) for r in range(1, 5)] == ["m/d/yyyy", None, "0.00", "yyyy-mm-dd"]
    out = tmp_path / "sorted.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out).active
    assert [saved.cell(r, 2).number_format for r in range(1, 5)] == ["mm-dd-yy", "General", "0.00", "yyyy-mm-dd"]
    assert [saved.cell(r, 2).value for r in range(2, 5)] == [5, 6.5, DAY]
    # Undone, the formats go back to their rows with the values.
    vm.undo()
    assert [vm.get_cell_number_format(r, 2) for r in range(1, 5)] == ["yyyy-mm-dd", None, "0.00", "m/d/yyyy"]


# A formula entered after recalculation, and the format its General cell
# takes: a date function's value the short date, a reference to a cell
# showing a date format that format (through + and -, and the functions that
# pass a value on); a date under General (A1) is a number.
ENTRY_RULE = [
    ("=A1", None), ("=A1+1", None), ("=IF(TRUE,A1)", None),
    ("=C1", "yyyy-mm-dd"), ("=C1+7", "yyyy-mm-dd"), ("=7+C1", "yyyy-mm-dd"), ("=C1-D1", "yyyy-mm-dd"),
    ("=IF(TRUE,C1)", "yyyy-mm-dd"), ("=D1", "m/d/yyyy"),
    ("=DATE(2020,1,1)", "m/d/yyyy"), ("=DATE(2020,1,1)+1", "m/d/yyyy"),
    ("=C1*2", None), ("=YEAR(C1)", None), ('=C1&""', None),
]


def test_an_entered_formula_takes_a_date_format_only_from_dates_shown(tmp_path):
    vm = entered_and_loaded(tmp_path)
    # Before a recalculation C1 holds the number the file cached: its format
    # shows a date all the same.
    vm.set_cell_formula(1, 11, "=C1")
    assert vm.get_cell_number_format(1, 11) == "yyyy-mm-dd"
    vm.recalculate()
    for row, (formula, _) in enumerate(ENTRY_RULE, 2):
        vm.set_cell_formula(row, 11, formula)
    vm.run('Sub M()\n Range("L1").Formula = "=A1"\n Range("L2").Formula = "=C1+1"\nEnd Sub\n', "M")
    got = [(f, vm.get_cell_number_format(row, 11)) for row, (f, _) in enumerate(ENTRY_RULE, 2)]
    assert got == ENTRY_RULE
    assert (vm.get_cell_number_format(1, 12), vm.get_cell_number_format(2, 12)) == (None, "yyyy-mm-dd")
    out = tmp_path / "entered.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert [ws.cell(r, 11).number_format for r in (2, 5, 10)] == ["General", "yyyy-mm-dd", "mm-dd-yy"]


# (cell, .Text, .Formula): a date shows by its cell's format, its serial
# under General; a Date constant is typed as the format shows it.
SHOWN_DATES = [("A1", "1828", "=DATE(1905,1,1)"), ("C1", "1905-01-01", "=DATE(1905,1,1)"),
               ("G1", "1/15/2024", "1/15/2024"), ("J1", "45306", "45306")]


def test_text_of_a_date_follows_the_cells_format(tmp_path):
    vm = entered_and_loaded(tmp_path)
    vm.recalculate()
    vm.run('Sub M()\n Range("J1").Value = #1/15/2024#\n Range("J1").NumberFormat = "General"\nEnd Sub\n', "M")
    lines = [f' Range("{c}").Offset(1, 0).Value = "\'" & Range("{c}").Text & "|" & Range("{c}").Formula'
             for c, *_ in SHOWN_DATES]
    vm.run("Sub T()\n" + "\n".join(lines) + "\nEnd Sub\n", "T")
    got = [(c, *vm.get_cell(2, openpyxl.utils.column_index_from_string(c[0])).split("|")) for c, *_ in SHOWN_DATES]
    assert got == SHOWN_DATES


# (statements, cell, its format): a paste takes its source's number format,
# General where the source has none; values or formulas alone take none.
PASTES = [
    ('Range("A1").Copy Range("E1")', "E1", None),
    ('Range("C1").Copy Range("E2")', "E2", "yyyy-mm-dd"),
    ('Range("A1").Copy Range("H1")', "H1", None),
    ('Range("C1").Copy\n Range("E3").PasteSpecial', "E3", "yyyy-mm-dd"),
    ('Range("C1").Copy\n Range("E4").PasteSpecial xlPasteValues', "E4", None),
    ('Range("C1").Copy\n Range("E5").PasteSpecial xlPasteFormulas', "E5", None),
    ('Range("C1").Copy\n Range("E6").PasteSpecial xlPasteValuesAndNumberFormats', "E6", "yyyy-mm-dd"),
    ('Range("D1").Copy\n Range("E7").PasteSpecial xlPasteFormulas', "E7", None),
]


def test_a_paste_takes_the_sources_number_format(tmp_path):
    vm = entered_and_loaded(tmp_path)
    vm.recalculate()
    vm.run("Sub M()\n " + "\n ".join(s for s, *_ in PASTES) + "\nEnd Sub\n", "M")
    where = {cell: openpyxl.utils.cell.coordinate_to_tuple(cell) for _, cell, _ in PASTES}
    assert [(c, vm.get_cell_number_format(*where[c])) for _, c, _ in PASTES] == [(c, f) for _, c, f in PASTES]
    out = tmp_path / "pasted.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    assert [ws[c].number_format for c in ("E1", "E2", "H1")] == ["General", "yyyy-mm-dd", "General"]


def entry_then(vm, how):
    """C5 changes as `how` says, in one undo step."""
    if how == "python":
        vm.set_cell_formula(5, 3, "=DATE(2020,1,1)")
        return
    statements = {
        "macro formula": 'Range("C5").Formula = "=DATE(2020,1,1)"',
        "macro date": 'Range("C5").Value = #1/1/2020#',
        "macro typed percent": 'Range("C5").Value = 20 & "%"',
        # A paste joins the step of the write before it.
        "paste": 'Range("A9").NumberFormat = "yyyy-mm-dd"\n Range("B9").Value = 1\n Range("A9").Copy Range("C5")',
        "clear": 'Range("C5").Clear',
    }
    vm.run(f"Sub M()\n {statements[how]}\nEnd Sub\n", "M")


# (how C5 changes, its format before, after the change)
UNDONE = [("python", None, "m/d/yyyy"), ("macro formula", None, "m/d/yyyy"), ("macro date", None, "m/d/yyyy"),
          ("macro typed percent", None, "0%"), ("paste", None, "yyyy-mm-dd"), ("clear", "m/d/yyyy", None)]


@pytest.mark.parametrize("how, before, after", UNDONE, ids=[u[0] for u in UNDONE])
def test_undo_puts_back_the_format_an_edit_of_cells_gave(tmp_path, how, before, after):
    vm = verdamo.Vm()
    if before:
        vm.set_cell_formula(5, 3, "=DATE(2019,1,1)")
    entry_then(vm, how)
    assert vm.get_cell_number_format(5, 3) == after
    vm.undo()
    assert vm.get_cell_number_format(5, 3) == before
    vm.redo()
    assert vm.get_cell_number_format(5, 3) == after
    # A transaction rolled back takes it back too.
    vm.undo()
    vm.begin_transaction()
    entry_then(vm, how)
    vm.abort_transaction()
    assert vm.get_cell_number_format(5, 3) == before
    out = tmp_path / "undone.xlsx"
    vm.save_workbook(str(out))
    assert openpyxl.load_workbook(out).active["C5"].number_format == ("mm-dd-yy" if before else "General")


def test_a_format_set_by_hand_is_never_undone():
    vm = verdamo.Vm()
    vm.set_cell_formula(1, 1, "=DATE(2020,1,1)")
    vm.set_number_format("A1", "0.00")
    vm.undo()
    assert (vm.get_cell(1, 1), vm.get_cell_number_format(1, 1)) == (None, "0.00")
    vm.redo()
    assert vm.get_cell_number_format(1, 1) == "0.00"
