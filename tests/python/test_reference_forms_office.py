"""The forms of references a stored workbook holds (whole columns and rows,
references built by functions, unions and intersections, 3-D spans,
structured references to a table with a totals row, and defined names:
names holding formulas, names of one sheet, relative names), compared with
LibreOffice cell by cell: 100 formulas from a fixed seed, before and after
the same edits (a row inserted inside the table, a sheet added inside the
3-D span, an input changed). LibreOffice reads a file written in the edited
state; we load the first file and make the edits through our API."""
import random

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table, TableColumn

import verdamo
from office import values

MONTHS = ["Jan", "Feb", "Mar"]
ITEMS = ["pen", "ink", "cap", "nib", "pad", "box"]
REGIONS = ["east", "west", "north"]
COLUMNS = ["Item", "Region", "Amount", "Qty"]

# Where LibreOffice and the common application differ (we give the common
# application's answer): formula template -> (the states it shows in,
# reason). A difference not listed fails.
BOTH = ("first", "edited")
KNOWN = {
    "ROWS(Sales[#All])": (BOTH, "LibreOffice reads no lone item (Sales[#All], Sales[#Data]) from a file: #NAME?"),
    "VLOOKUP(x,Sales[#Data])": (BOTH, "LibreOffice reads no lone item (Sales[#Data]) from a file: #VALUE!"),
    "SUM(empty overlap)": (BOTH, "an empty intersection is #NULL! in the common application, #REF! in LibreOffice"),
    "name: 3-D": (BOTH, "LibreOffice reads no span of sheets in a defined name from a file: #NAME?"),
    "name: relative past the grid": (BOTH, "a relative name moved past the grid's top goes on at its bottom in the "
                                           "common application (so files store 'the cells above' as the last rows); "
                                           "LibreOffice stops there"),
}

# Defined names (name, text, sheet it is scoped to or None). Relative
# references are written as seen from A1; the formulas stand in Calc column A.
NAMES = [
    ("JanCol", "OFFSET(Jan!$B$2,0,0,COUNTA(Jan!$A:$A),1)", None),
    ("JanTop", "Jan!$B$2:INDEX(Jan!$B:$B,5)", None),
    ("AmountTotal", "SUM(Sales[Amount])", None),
    ("JanSum", "SUM(Jan!$B$2:$B$9)", None),
    ("FebSum", "SUM(Feb!$B$2:$B$9)", None),
    ("Ratio", "JanSum/FebSum", None),
    ("MyCalc", "INT((1+2)/PI()*100)", None),
    ("SpanTotal", "SUM(Jan:Mar!$B$2:$B$9)", None),
    ("Odd", "'In(opt)'!$A$1", None),
    ("Pick", "1", None),
    ("Pick", "2+FebSum", "Calc"),
    ("Here", "Jan!$B1", None),
    ("Around", "Jan!B1:C2", None),
    ("Back", "Jan!$C1048500", None),  # 77 rows up: past the top it goes on at the bottom
    ("HereTimes", "Here*Odd", "Calc"),
]


def data(seed):
    rng = random.Random(seed)
    months = {m: [(f"r{r}", rng.randint(-20, 90), rng.randint(1, 9)) for r in range(2, 10)] for m in MONTHS}
    rows = [(item, rng.choice(REGIONS), rng.randint(5, 500), rng.randint(1, 12)) for item in ITEMS]
    return months, rows


def formulas(seed):
    """(template, text): the template names the form for the KNOWN table."""
    rng = random.Random(seed)
    m = lambda: rng.choice(MONTHS)  # noqa: E731
    templates = [
        # Whole columns and rows.
        ("SUM(Data!C:C)", lambda: "=SUM(Data!C:C)"),
        ("COUNTIF(Data!C:C,x)", lambda: f'=COUNTIF(Data!C:C,">{rng.randint(50, 400)}")'),
        ("VLOOKUP(x,Data!A:C)", lambda: f'=VLOOKUP("{rng.choice(ITEMS)}",Data!A:C,3,FALSE)'),
        ("SUM(m!r:r)", lambda: f"=SUM({m()}!{rng.randint(2, 9)}:{rng.randint(2, 9)})"),
        ("ROWS(m!B:B)", lambda: f"=ROWS({m()}!B:B)*COLUMNS({m()}!$2:$3)"),
        ("MATCH(x,m!B:B)", lambda: f"=MATCH(MAX({(mm := m())}!B:B),{mm}!B:B,0)"),
        # References built by functions.
        ("SUM(B2:INDEX(B:B,n))", lambda: f"=SUM({(mm := m())}!B2:INDEX({mm}!B:B,{rng.randint(2, 9)}))"),
        ("SUM(OFFSET(...))", lambda: f"=SUM(OFFSET({m()}!B2,{rng.randint(0, 4)},0,{rng.randint(1, 4)},2))"),
        ("SUM(INDIRECT(..):B)", lambda: f'=SUM(INDIRECT("Feb!B{rng.randint(2, 5)}"):Feb!B{rng.randint(5, 9)})'),
        ("ROWS(B2:INDEX(B:B,COUNTA))", lambda: f"=ROWS({(mm := m())}!B2:INDEX({mm}!B:B,COUNTA({mm}!B:B)))"),
        ("SUM(A1:B2:Bn)", lambda: f"=SUM({(mm := m())}!A1:{mm}!B2:{mm}!C{rng.randint(3, 9)})"),
        ("SUM(CHOOSE(k,..))", lambda: f"=SUM(CHOOSE({rng.randint(1, 2)},Jan!B2:B5,Mar!C2:C9))"),
        # Unions and intersections.
        ("SUM((a,b))", lambda: f"=SUM(({(mm := m())}!B2:B4,{mm}!C6:C{rng.randint(6, 9)}))"),
        ("AREAS((a,b,c))", lambda: "=AREAS((Jan!B2,Jan!B3:B4,Jan!C5))"),
        ("LARGE((a,b),k)", lambda: f"=LARGE(({(mm := m())}!B2:B5,{mm}!B7:B9),{rng.randint(1, 7)})"),
        ("INDEX((a,b),,,k)", lambda: f"=INDEX((Jan!B2:B9,Feb!B2:B9),{rng.randint(1, 8)},1,1)"),
        ("SUM(a b)", lambda: f"=SUM({(mm := m())}!B2:C9 {mm}!A{(r := rng.randint(2, 9))}:D{r})"),
        ("B:B r:r", lambda: f"={(mm := m())}!B:B {mm}!{(r := rng.randint(2, 9))}:{r}"),
        ("SUM(empty overlap)", lambda: f"=SUM({(mm := m())}!B2:B3 {mm}!C5:C6)"),
        # 3-D spans.
        ("SUM(Jan:Mar!Br)", lambda: f"=SUM(Jan:Mar!B{rng.randint(2, 9)})"),
        ("AVERAGE(Jan:Mar!..)", lambda: f"=AVERAGE(Jan:Mar!B2:C{rng.randint(2, 9)})"),
        ("COUNT(Jan:Mar!..)", lambda: "=COUNT(Jan:Mar!A1:C9)+COUNTA(Jan:Mar!A1:A9)"),
        ("MAX/MIN(Jan:Mar!..)", lambda: f"=MAX(Jan:Mar!B{(a := rng.randint(2, 5))}:B{a + 3})-MIN(Jan:Mar!C2:C9)"),
        ("PRODUCT(Jan:Mar!..)", lambda: f"=PRODUCT(Jan:Mar!C{rng.randint(2, 9)})"),
        ("STDEV/VAR(Jan:Mar!..)", lambda: f"=ROUND(STDEV(Jan:Mar!B2:B9)+VAR(Feb:Mar!C2:C{rng.randint(3, 9)}),9)"),
        ("SUMSQ(Jan:Mar!..)", lambda: f"=SUMSQ(Jan:Mar!C{rng.randint(2, 9)})"),
        # Structured references.
        ("SUM(Sales[Amount])", lambda: "=SUM(Sales[Amount])"),
        ("Sales[[#Totals],[Amount]]", lambda: "=Sales[[#Totals],[Amount]]"),
        ("ROWS(Sales[#All])", lambda: "=ROWS(Sales[#All])*10+ROWS(Sales[#Data])"),
        ("COUNTIF(Sales[Region])", lambda: f'=COUNTIF(Sales[Region],"{rng.choice(REGIONS)}")'),
        ("SUMIF(Sales[Region],,Sales[Amount])", lambda: f'=SUMIF(Sales[Region],"{rng.choice(REGIONS)}",Sales[Amount])'),
        ("SUM(Sales[[Amount]:[Qty]])", lambda: "=SUM(Sales[[Amount]:[Qty]])"),
        ("INDEX(Sales[[#Headers],[Qty]])", lambda: "=INDEX(Sales[[#Headers],[Qty]],1)"),
        ("VLOOKUP(x,Sales[#Data])", lambda: f'=VLOOKUP("{rng.choice(ITEMS)}",Sales[#Data],3,FALSE)'),
        ("SUMPRODUCT(Sales[..],Sales[..])", lambda: "=SUMPRODUCT(Sales[Amount],Sales[Qty])"),
        ("MAX(Sales[[#Data],[#Totals],[Qty]])", lambda: "=MAX(Sales[[#Data],[#Totals],[Qty]])"),
        # Defined names: holding formulas, of one sheet, relative.
        ("name: SUM(OFFSET)", lambda: f"=SUM(JanCol)+{rng.randint(1, 9)}"),
        ("name: COUNTIF(OFFSET)", lambda: f'=COUNTIF(JanCol,">{rng.randint(0, 60)}")'),
        ("name: INDEX(OFFSET)", lambda: f"=INDEX(JanCol,{rng.randint(1, 8)})"),
        ("name: SUM(range to INDEX)", lambda: "=SUM(JanTop)*ROWS(JanTop)"),
        ("name: table", lambda: f"=AmountTotal-{rng.randint(1, 99)}"),
        ("name: names inside", lambda: "=ROUND(Ratio*100,6)"),
        ("name: constant formula", lambda: "=MyCalc+1"),
        ("name: 3-D", lambda: "=SpanTotal"),
        ("name: quoted sheet", lambda: "=Odd*2"),
        ("name: of the sheet first", lambda: "=Pick"),
        ("name: relative row", lambda: "=Here*2"),
        ("name: relative range", lambda: "=SUM(Around)"),
        ("name: relative inside a name", lambda: "=HereTimes"),
        ("name: relative past the grid", lambda: "=Back"),
    ]
    this_row = ("Sales[[#This Row],[Amount]]", lambda: "=Sales[[#This Row],[Amount]]*2")
    out = []
    for row in range(1, 101):
        # The table's data rows are 2 to 7 (2 to 8 once it grows): "This Row"
        # formulas stand beside them.
        template = this_row if 2 <= row <= 7 and row % 2 == 0 else rng.choice(templates)
        out.append((template[0], template[1]()))
    return out


def write_book(path, months, rows, texts, edited):
    """The workbook in its first state, or (edited) as the edits leave it."""
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for name in MONTHS + (["Feb2"] if edited else []):
        ws = wb.create_sheet(name)
        if name == "Feb2":
            continue
        for r, (label, b, c) in enumerate(months[name], 2):
            ws.cell(r, 1, label)
            ws.cell(r, 2, b)
            ws.cell(r, 3, c)
    if edited:
        # Feb2 sits between Feb and Mar.
        wb.move_sheet("Feb2", offset=-1)
        feb2 = wb["Feb2"]
        for r in range(2, 10):
            feb2.cell(r, 1, f"x{r}")
            feb2.cell(r, 2, r * 3)
            feb2.cell(r, 3, 10 - r)
        wb["Jan"]["B3"] = 77
    ws = wb.create_sheet("Data")
    ws.append(COLUMNS)
    body = list(rows)
    if edited:
        body.insert(2, ("ink", "west", 333, 5))  # the row inserted at Data row 4
    for r in body:
        ws.append(list(r))
    last = len(body) + 2
    ws.append(["Total", None, "=SUBTOTAL(109,Sales[Amount])", "=SUBTOTAL(101,Sales[Qty])"])
    t = Table(displayName="Sales", ref=f"A1:D{last}", totalsRowCount=1)
    t.tableColumns = [TableColumn(id=i, name=n) for i, n in enumerate(COLUMNS, 1)]
    ws.add_table(t)
    calc = wb.create_sheet("Calc")
    for r, (_, text) in enumerate(texts, 1):
        calc.cell(r, 1, text)
    wb.create_sheet("In(opt)")["A1"] = 21
    for name, text, scope in NAMES:
        (wb[scope] if scope else wb).defined_names[name] = DefinedName(name, attr_text=text)
    wb.save(path)


def plain(v):
    return str(v) if isinstance(v, verdamo.ExcelError) else v


def same(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return b == pytest.approx(a, rel=1e-9, abs=1e-9)
    return a == b


def test_reference_forms_agree_with_libreoffice(tmp_path):
    months, rows = data(58)
    texts = formulas(58)
    first, edited = tmp_path / "first.xlsx", tmp_path / "edited.xlsx"
    write_book(first, months, rows, texts, edited=False)
    write_book(edited, months, rows, texts, edited=True)

    vm = verdamo.load_workbook(str(first))
    vm.recalculate()
    vm.set_sheet("Calc")
    ours = {"first": [plain(vm.get_cell(r, 1)) for r in range(1, 101)]}
    # The same edits through our API.
    vm.insert_rows(4, 1, sheet="Data")
    vm.set_sheet("Data")
    for c, v in enumerate(("ink", "west", 333, 5), 1):
        vm.set_cell(4, c, v)
    vm.set_sheet("Feb2", 2)
    for r in range(2, 10):
        vm.set_cell(r, 1, f"x{r}")
        vm.set_cell(r, 2, r * 3)
        vm.set_cell(r, 3, 10 - r)
    vm.set_sheet("Jan")
    vm.set_cell(3, 2, 77)
    vm.recalculate()
    vm.set_sheet("Calc")
    ours["edited"] = [plain(vm.get_cell(r, 1)) for r in range(1, 101)]

    theirs = {}
    for state, path in (("first", first), ("edited", edited)):
        cells = values(path, tmp_path / f"lo-{state}")["Calc"]
        theirs[state] = [cells.get((r, 1)) for r in range(1, 101)]

    seen = set()
    differences = []
    for state in ("first", "edited"):
        for r, ((template, text), a, b) in enumerate(zip(texts, ours[state], theirs[state]), 1):
            if same(a, b):
                continue
            if state in KNOWN.get(template, ((), ""))[0]:
                seen.add(template)
                continue
            differences.append(f"{state} A{r} {text}: ours {a!r}, LibreOffice {b!r}")
    assert differences == [], "\n".join(differences)
    # Every known difference still shows somewhere.
    assert sorted(set(KNOWN) - seen) == []
