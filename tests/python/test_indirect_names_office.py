"""INDIRECT of a defined name or a table read from a text, as LibreOffice
computes it: one generated workbook (fixed seed) of INDIRECT formulas over
workbook names, a sheet's own names, names built by text, names that hold no
reference, and tables, saved by the model as .xlsx (without cached values)
and as .ods and recalculated by LibreOffice, cell by cell against the model.
Where LibreOffice differs, one row of KNOWN says why."""
import random

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table, TableColumn

import office
import verdamo

REGIONS = ["north", "south"]
# (name, text, sheet it is scoped to or None)
NAMES = [
    ("Rate", "Data!$A$1", None),
    ("Block", "Data!$A$1:$B$4", None),
    ("Region_north", "Data!$A$2:$A$4", None),
    ("Region_south", "Data!$A$5:$A$8", None),
    ("Formula", "OFFSET(Data!$A$1,0,0,3,1)", None),
    ("Const", "0.5", None),
    ("Alias", "Rate", None),
    ("Local", "Other!$B$2:$B$4", "Other"),
    ("Rate", "Other!$B$1", "Other"),
]
NO_TABLES = ("an .ods file as we write it holds no tables (a structured reference written in a formula is "
             "saved as the cells it names), so a table's name in a text names nothing: LibreOffice gives #REF!")
# (kind, file) -> reason: every formula of that kind LibreOffice computes
# differently from that file.
KNOWN = {(kind, "ods"): NO_TABLES for kind in ["table", "table column", "table columns by text"]}


def data(seed):
    rng = random.Random(seed)
    return [(rng.randint(1, 90), rng.randint(1, 90)) for _ in range(8)]


def formulas(seed):
    """(kind, sheet, formula): {calc} formulas go down Calc!A, {other} down
    Other!D."""
    rng = random.Random(seed)
    out = []
    for _ in range(2):
        k, r, c, h = rng.randint(2, 9), rng.randint(1, 4), rng.randint(1, 2), rng.randint(1, 2)
        out += [
            ("name", "Calc", f'=INDIRECT("Rate")*{k}'),
            ("name in lower case", "Calc", f'=INDIRECT("rATE")+{k}'),
            ("name holding a range", "Calc", f'=SUM(INDIRECT("Block"))+{k}'),
            ("INDEX of a name's range", "Calc", f'=INDEX(INDIRECT("Block"),{r},{c})'),
            ("name built by text", "Calc", f'=SUM(INDIRECT("Region_"&$H${h}))'),
            ("name in R1C1 style", "Calc", f'=INDIRECT("Rate",FALSE)*{k}'),
            ("name's range in R1C1 style", "Calc", f'=SUM(INDIRECT("Region_"&$H${h},FALSE))'),
            ("sheet's name from another sheet", "Calc", f'=SUM(INDIRECT("Other!Local"))+{k}'),
            ("sheet's name from its sheet", "Other", f'=SUM(INDIRECT("Local"))+{k}'),
            ("sheet's name shadowing the workbook's", "Other", f'=INDIRECT("Rate")*{k}'),
            ("workbook name from a sheet with names of its own", "Other", f'=SUM(INDIRECT("Block"))*{k}'),
            ("table", "Calc", f'=COUNTA(INDIRECT("Sales"))+SUM(INDIRECT("Sales"))*{k}'),
            ("table column", "Calc", f'=SUM(INDIRECT("Sales[Total]"))+{k}'),
            ("table columns by text", "Calc", f'=SUMIF(INDIRECT("Sales[Region]"),$H${h},INDIRECT("Sales[Total]"))'),
        ]
    out += [
        ("sheet's name out of its sheet", "Calc", '=INDIRECT("Local")'),
        ("name holding a formula", "Calc", '=SUM(INDIRECT("Formula"))'),
        ("name holding a number", "Calc", '=INDIRECT("Const")'),
        ("name holding a name", "Calc", '=INDIRECT("Alias")'),
        ("no such name", "Calc", '=INDIRECT("Nope")'),
    ]
    return out


def write_book(path, rows, cases):
    """Data: A1:B8 numbers and the table Sales (D1:F7: Item, Region, Total);
    Other: B1:B4 numbers; Calc: H1:H2 the region names; the formulas down
    Calc!A and Other!D."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, (a, b) in enumerate(rows, 1):
        ws.cell(r, 1, a)
        ws.cell(r, 2, b)
    ws["D1"], ws["E1"], ws["F1"] = "Item", "Region", "Total"
    for r, (a, b) in enumerate(rows[:6], 2):
        ws.cell(r, 4, f"i{r}")
        ws.cell(r, 5, REGIONS[(a + b) % 2])
        ws.cell(r, 6, a + b)
    t = Table(displayName="Sales", ref="D1:F7")
    t.tableColumns = [TableColumn(id=i, name=n) for i, n in enumerate(["Item", "Region", "Total"], 1)]
    ws.add_table(t)
    other = wb.create_sheet("Other")
    for r, v in enumerate([7, 11, 13, 17], 1):
        other.cell(r, 2, v)
    calc = wb.create_sheet("Calc")
    calc["H1"], calc["H2"] = REGIONS
    for name, text, scope in NAMES:
        if scope:
            wb[scope].defined_names[name] = DefinedName(name, attr_text=text)
        else:
            wb.defined_names[name] = DefinedName(name, attr_text=text)
    at = {"Calc": (calc, 1), "Other": (other, 4)}
    places = []
    counts = {"Calc": 0, "Other": 0}
    for _, sheet, formula in cases:
        counts[sheet] += 1
        sheet_ws, col = at[sheet]
        sheet_ws.cell(counts[sheet], col, formula)
        places.append((sheet, counts[sheet], col))
    wb.save(path)
    return places


def same(a, b):
    if isinstance(a, verdamo.ExcelError):
        a = str(a)
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return b == pytest.approx(a, rel=1e-9, abs=1e-9)
    return a == b


def test_indirect_of_names_and_tables_agrees_with_libreoffice(tmp_path):
    rows = data(7)
    cases = formulas(7)
    source = tmp_path / "names.xlsx"
    places = write_book(source, rows, cases)
    vm = verdamo.load_workbook(str(source))
    assert vm.recalculate() == []
    ours = {k: vm.get_sheet(k) for k in ("calc", "other")}
    differences = {}
    for file, wb in zip(("xlsx", "ods"), office.computed_from_our_files(vm, tmp_path)):
        for (kind, sheet, formula), (_, r, col) in zip(cases, places):
            mine, theirs = ours[sheet.lower()].get((r, col)), wb[sheet].cell(r, col).value
            if not same(mine, theirs):
                differences[(kind, file)] = KNOWN.get((kind, file), f"{formula} on {sheet}: {mine} != {theirs}")
                if KNOWN.get((kind, file)) == NO_TABLES:
                    assert theirs == "#REF!", formula
    assert differences == KNOWN
