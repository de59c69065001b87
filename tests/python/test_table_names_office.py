"""A table's name standing alone (Sales) as LibreOffice computes it: one
generated workbook (fixed seed) of formulas over two tables' names, on the
tables' sheet and on another, saved by the model as .xlsx (without cached
values) and as .ods and recalculated by LibreOffice, cell by cell against the
model. Where LibreOffice differs, one row of KNOWN says why, and the reason is
checked: its value is the model's for the same formula over Name[#All]."""
import random

import openpyxl
import pytest
from openpyxl.worksheet.table import Table, TableColumn

import office
import verdamo

COLUMNS = ["Item", "Region", "Amount", "Qty"]
REGIONS = ["north", "south", "east", "west"]
ALL = "LibreOffice reads a table's name alone in an .xlsx file as the whole table, header and totals rows included"
# (kind, file) -> reason: every formula of that kind LibreOffice computes
# differently from that file.
KNOWN = {
    **{(kind, "xlsx"): ALL for kind in ["ROWS", "SUM", "INDEX", "MATCH", "COUNTA", "COUNTIF", "MAX", "T", "lower case"]},
}


def data(seed):
    rng = random.Random(seed)
    items = [f"i{n:02d}" for n in range(12)]
    rng.shuffle(items)
    return [(item, rng.choice(REGIONS), rng.randint(1, 500), rng.randint(1, 40) / 2) for item in items]


def formulas(rows, seed):
    """(kind, template) pairs; {t} is the table Sales, {T} the table T."""
    rng = random.Random(seed)
    items = [r[0] for r in rows]
    out = [("ROWS", "=ROWS({t})"), ("COLUMNS", "=COLUMNS({t})"), ("SUM", "=SUM({t})"), ("COUNTA", "=COUNTA({t})"),
           ("T", "=ROWS({T})*1000+SUM({T})"), ("lower case", "=ROWS({t_lower})+COLUMNS({t_upper})")]
    for _ in range(3):
        out += [
            ("VLOOKUP", f'=VLOOKUP("{rng.choice(items)}",{{t}},{rng.randint(2, 4)},FALSE)'),
            ("INDEX", f"=INDEX({{t}},{rng.randint(1, len(rows))},{rng.randint(1, 4)})"),
            ("MATCH", f'=MATCH("{rng.choice(items)}",INDEX({{t}},0,1),0)'),
            ("COUNTIF", f'=COUNTIF({{t}},">{rng.randint(1, 500)}")'),
            ("SUMIF", f'=SUMIF(INDEX({{t}},0,2),"{rng.choice(REGIONS)}",INDEX({{t}},0,3))'),
            ("MAX", f"=MAX(INDEX({{t}},0,{rng.choice([3, 4])}))"),
        ]
    return out


def text(template, all_rows=False):
    part = "[#All]" if all_rows else ""
    return template.format(t="Sales" + part, T="T" + part, t_lower="sales" + part, t_upper="SALES" + part)


def write_book(path, rows, templates):
    """Data: the table Sales (A1, a totals row) and the table T (G1:G4),
    the formulas down Data!I; Calc: the same formulas down A, and their
    forms over Name[#All] down B."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(COLUMNS)
    for r in rows:
        ws.append(list(r))
    last = len(rows) + 2
    ws.append(["Total", None, "=SUBTOTAL(109,Sales[Amount])", "=SUBTOTAL(109,Sales[Qty])"])
    t = Table(displayName="Sales", ref=f"A1:D{last}", totalsRowCount=1)
    t.tableColumns = [TableColumn(id=i, name=n) for i, n in enumerate(COLUMNS, 1)]
    ws.add_table(t)
    for r, v in enumerate(["X", 4, 8, 16], 1):
        ws.cell(r, 7, v)
    t = Table(displayName="T", ref="G1:G4")
    t.tableColumns = [TableColumn(id=1, name="X")]
    ws.add_table(t)
    calc = wb.create_sheet("Calc")
    for r, (_, template) in enumerate(templates, 1):
        ws.cell(r, 9, text(template))
        calc.cell(r, 1, text(template))
        calc.cell(r, 2, text(template, all_rows=True))
    wb.save(path)


def same(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return b == pytest.approx(a, rel=1e-9, abs=1e-9)
    return a == b


def test_a_tables_name_alone_agrees_with_libreoffice(tmp_path):
    rows = data(11)
    templates = formulas(rows, 11)
    source = tmp_path / "names.xlsx"
    write_book(source, rows, templates)
    vm = verdamo.load_workbook(str(source))
    assert vm.recalculate() == []
    ours = {k: vm.get_sheet(k) for k in ("calc", "data")}
    differences = {}
    for file, wb in zip(("xlsx", "ods"), office.computed_from_our_files(vm, tmp_path)):
        for r, (kind, template) in enumerate(templates, 1):
            for sheet, key, col in (("Calc", "calc", 1), ("Data", "data", 9)):
                mine, theirs = ours[key].get((r, col)), wb[sheet].cell(r, col).value
                if same(mine, theirs):
                    continue
                differences[(kind, file)] = KNOWN.get((kind, file), f"{text(template)} on {sheet}: {mine} != {theirs}")
                # The reason: LibreOffice's value is ours over the whole table.
                assert same(ours["calc"].get((r, 2)), theirs), (file, sheet, text(template))
    assert differences == KNOWN


def test_a_name_whose_table_reference_names_no_cells_saves_as_ref_in_ods(tmp_path):
    from openpyxl.workbook.defined_name import DefinedName
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in [["Key", "Amount"], ["a", 5], ["b", 7], ["Total", "=SUBTOTAL(109,Sales[Amount])"]]:
        ws.append(row)
    t = Table(displayName="Sales", ref="A1:B4", totalsRowCount=1)
    t.tableColumns = [TableColumn(id=1, name="Key"), TableColumn(id=2, name="Amount")]
    ws.add_table(t)
    wb.defined_names["Tot"] = DefinedName("Tot", attr_text="Sales[[#Totals],[Amount]]")
    ws["D1"], ws["D2"], ws["D3"] = "=Sales[[#Totals],[Amount]]", "=SUM(Tot)", "=SUM(Sales[Amount])"
    wb.save(tmp_path / "totals.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "totals.xlsx"))
    vm.delete_rows(4, 1, sheet="Data")  # the totals row goes: Tot names no cells
    assert vm.recalculate() == []
    ref = verdamo.ExcelError("#REF!")
    assert [vm.get_cell(r, 4) for r in (1, 2, 3)] == [ref, ref, 12]
    for ext in ("xlsx", "ods"):
        out = tmp_path / f"out.{ext}"
        vm.save_workbook(str(out))
        back = verdamo.load_workbook(str(out))
        assert back.recalculate() == [] and [back.get_cell(r, 4) for r in (1, 2, 3)] == [ref, ref, 12], ext
    assert back.defined_names() == {"Tot": "#REF!"}
    theirs = office.values(tmp_path / "out.ods", tmp_path / "lo")["Data"]
    assert [theirs.get((r, 4)) for r in (1, 2, 3)] == ["#REF!", "#REF!", 12]
