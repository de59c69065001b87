"""Whole columns and rows, spans of sheets, unions, intersections and
references built by functions, against LibreOffice: 100 formulas drawn with a
fixed seed over a data sheet and three monthly sheets agree cell for cell,
before and after the same edits made by both (rows and a column inserted in
the data, a sheet added inside the span, an input changed), and they travel
through OpenDocument files both ways."""
import math
import random
import re
import zipfile

import openpyxl
import pytest

import office
import verdamo

MONTHS = ("Jan", "Feb", "Mar")

# Where LibreOffice and the common spreadsheet application part ways, the
# common application's answer is ours. One row per case: the formulas it
# covers, our value (None: any) and LibreOffice's, the files it shows in
# when LibreOffice reads them ("office-ods": ours loaded from LibreOffice's
# own .ods, which carries its results), and the reason.
KNOWN_DIFFERENCES = [
    (r"=MAX\(Jan:Mar!A:A\)", None, "#NAME?", {"xlsx"},
     "LibreOffice does not read a whole column inside a span of sheets from .xlsx"),
    (r"=SUM\(Data!\S+ Data!\S+\)", "#NULL!", "#REF!", {"xlsx", "ods", "office-ods"},
     "an empty intersection is #NULL! in the common application, #REF! in LibreOffice"),
]


def draw_formulas(seed=58, count=100):
    rng = random.Random(seed)
    col = lambda: rng.choice("ABC")  # noqa: E731
    n = lambda lo, hi: rng.randint(lo, hi)  # noqa: E731

    def whole_column():
        a = col()
        return rng.choice([f"Data!{a}:{a}", f"Data!${a}:${a}", f"Data!A:{a}"])

    def span():
        first, last = rng.choice([("Jan", "Mar"), ("Feb", "Mar"), ("Jan", "Feb")])
        return f"{first}:{last}"

    aggregates = ["SUM", "AVERAGE", "AVERAGEA", "COUNT", "COUNTA", "MAX", "MAXA", "MIN", "MINA", "PRODUCT",
                  "SUMSQ", "STDEV", "STDEVP", "VAR", "VARP"]
    forms = [
        lambda: f"=SUM({whole_column()})",
        lambda: f"=COUNTIF({whole_column()},{n(1, 20)})",
        lambda: f'=COUNTIF(Data!{col()}:{col()},">{n(0, 15)}")',
        lambda: f"=VLOOKUP({n(1, 20)},Data!$A:$B,2,FALSE)",
        lambda: f"=MATCH({n(1, 20)},Data!A:A,0)",
        lambda: f'=SUMIF(Data!A:A,">{n(1, 15)}",Data!B:B)',
        lambda: f"=SUM(Data!{n(1, 30)}:{n(30, 45)})",
        lambda: f"=MAX(Data!${n(1, 40)}:${n(1, 40)})",
        lambda: f"={rng.choice(aggregates)}({span()}!{col()}{n(1, 7)})",
        lambda: f"={rng.choice(aggregates)}({span()}!A{n(1, 3)}:{col()}{n(4, 7)})",
        lambda: f"=SUM((Data!A{n(1, 9)}:A{n(10, 20)},Data!B{n(1, 9)}:C{n(10, 20)}))",
        lambda: f"=LARGE((Data!A1:A{n(5, 20)},Data!B1:B{n(5, 20)}),{n(1, 4)})",
        lambda: f"=INDEX((Data!A1:B{n(5, 20)},Data!C1:C{n(5, 20)}),{n(1, 5)},1,{n(1, 2)})",
        lambda: f"=SUM(Data!A{n(1, 9)}:C{n(10, 20)} Data!B{n(5, 15)}:D{n(15, 30)})",
        lambda: f"=Data!{(c := col())}:{c} Data!{(r := n(1, 40))}:{r}",
        lambda: f"=SUM(Data!A1:INDEX(Data!A:A,{n(1, 40)}))",
        lambda: f"=SUM(Data!B{n(1, 5)}:INDEX(Data!B:B,COUNTA(Data!A:A)))",
        lambda: f"=SUM(OFFSET(Data!A1,{n(0, 9)},0):Data!B{n(10, 30)})",
        lambda: f"=ROWS(Data!A:A)-ROWS(Data!A1:INDEX(Data!A:A,{n(1, 40)}))",
    ]
    return [rng.choice(forms)() for _ in range(count)]


def build(path, formulas):
    rng = random.Random(2024)
    wb = openpyxl.Workbook()
    calc = wb.active
    calc.title = "Calc"
    data = wb.create_sheet("Data")
    for r in range(1, 41):
        data.cell(r, 1, rng.randint(1, 20))
        data.cell(r, 2, rng.randint(-50, 50))
        data.cell(r, 3, rng.choice(["a", "b", 5, 7.5, rng.randint(0, 30)]))
    for m in MONTHS:
        ws = wb.create_sheet(m)
        for r in range(1, 8):
            for c in range(1, 5):
                ws.cell(r, c, rng.randint(0, 9))
    for i, f in enumerate(formulas, 1):
        calc.cell(i, 1, f)
    calc.cell(len(formulas) + 1, 1, "=MAX(Jan:Mar!A:A)")
    wb.save(path)


# The same edits, as the model's calls and as LibreOffice's.
EDITS = [
    {"op": "insert_rows", "sheet": "Data", "at": 10, "count": 2},
    {"op": "insert_cols", "sheet": "Data", "at": 2, "count": 1},
    {"op": "add_sheet", "name": "Feb2", "index": 4},
    *[{"op": "set", "sheet": "Feb2", "row": r, "col": c, "value": r * 10 + c} for r in range(1, 8) for c in (1, 2, 3)],
    {"op": "set", "sheet": "Data", "row": 3, "col": 1, "value": 100},
]


def apply(vm, edits):
    for e in edits:
        op = e["op"]
        if op in ("insert_rows", "delete_rows", "insert_cols", "delete_cols"):
            getattr(vm, op)(e["at"], e["count"], sheet=e["sheet"])
        elif op == "add_sheet":
            vm.set_sheet(e["name"], e["index"])
        elif op == "set":
            vm.set_sheet(e["sheet"])
            vm.set_cell(e["row"], e["col"], e["value"])
        else:
            raise ValueError(op)
    vm.set_sheet("Calc")


def same(a, b):
    if isinstance(a, verdamo.ExcelError):
        a = str(a)
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    return a == b


def compare(formulas, ours, theirs, read_from="xlsx"):
    texts = list(formulas) + ["=MAX(Jan:Mar!A:A)"]
    differing = {}
    for i, f in enumerate(texts, 1):
        a, b = ours.get((i, 1)), theirs.get((i, 1))
        if not same(a, b):
            differing[f] = (a, b)
    seen = set()
    unexplained = {}
    for f, (a, b) in differing.items():
        rows = [i for i, (pattern, mine, office_value, files, _) in enumerate(KNOWN_DIFFERENCES)
                if read_from in files and re.fullmatch(pattern, f) and (mine is None or same(a, mine)) and
                b == office_value]
        if rows:
            seen.update(rows)
        else:
            unexplained[f] = (a, b)
    assert not unexplained, "\n".join(f"{f}: ours {a!r}, LibreOffice {b!r}" for f, (a, b) in unexplained.items())
    # Every known difference still shows.
    assert seen == {i for i, row in enumerate(KNOWN_DIFFERENCES) if read_from in row[3]}


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    d = tmp_path_factory.mktemp("refforms")
    formulas = draw_formulas()
    build(d / "book.xlsx", formulas)
    return d, formulas


def test_values_agree_before_and_after_the_same_edits(book):
    d, formulas = book
    vm = verdamo.load_workbook(str(d / "book.xlsx"))
    vm.recalculate()
    compare(formulas, vm.get_sheet("calc"), office.values(d / "book.xlsx", d / "lo")["Calc"])

    apply(vm, EDITS)
    vm.recalculate()
    theirs = office.edited_values(d / "book.xlsx", EDITS, d / "lo-edited")
    compare(formulas, vm.get_sheet("calc"), theirs["Calc"])
    # The edits reached the texts: whole columns kept their shape, cells moved.
    texts = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    assert any("Data!$A:$C" in t for t in texts.values())
    assert not any(re.search(r"[A-Z]1048576|XFD", t) for t in texts.values())


def test_an_office_document_loads_these_forms_as_formulas(book):
    d, formulas = book
    ods = office.convert(d / "book.xlsx", "ods", d / "lo-ods")
    # The one formula the model cannot hold is named, its value kept.
    with pytest.warns(UserWarning, match=r"^sheet 'Calc': a formula has no form the model computes"):
        vm = verdamo.load_workbook(str(ods))
    with zipfile.ZipFile(ods) as z:
        written = z.read("content.xml").decode().count("table:formula=")
    loaded = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    # Every formula but the one LibreOffice could not read arrives translated.
    assert len(loaded) == written - 1 == len(formulas)
    vm.recalculate()
    # The formula LibreOffice could not read keeps the error it cached.
    compare(formulas, vm.get_sheet("calc"), office.values(d / "book.xlsx", d / "lo")["Calc"], read_from="office-ods")


def test_what_we_save_as_an_office_document_the_office_computes_alike(book):
    d, formulas = book
    vm = verdamo.load_workbook(str(d / "book.xlsx"))
    apply(vm, EDITS)
    vm.recalculate()
    target = d / "ours.ods"
    vm.save_workbook(str(target))
    with zipfile.ZipFile(target) as z:
        content = z.read("content.xml").decode()
    # Each formula is written in the document's own syntax.
    assert content.count("table:formula=") == len(formulas) + 1
    for form in ("]~[", "]![", ".A:.A]", ".26:.38]", "[Jan.A2:Mar.B5]"):
        assert form in content
    compare(formulas, vm.get_sheet("calc"), office.values(target, d / "lo-ours")["Calc"], read_from="ods")


# Spans of sheets through sheet edits, made by both: a row and a column
# inserted on sheets inside the span leave its cells as written (LibreOffice
# does the same), a sheet moved inside joins it, a deleted end sheet moves that
# end inward, a renamed end is renamed in the text, and a moved end takes the
# sheets between the two ends in their new order.
SPAN_FORMULAS = ["=SUM(Jan:Mar!A5)", "=SUM(Jan:Mar!A5:B6)", "=AVERAGE(Feb:Mar!B2:B4)", "=COUNT(Jan:Apr!A1:B9)",
                 "=MAX(Feb:Apr!A9)", "=SUM(Jan!A5)", "=SUM(Feb:Feb!A1:A3)"]
SPAN_EDITS = [
    [{"op": "insert_rows", "sheet": "Feb", "at": 1, "count": 2},
     {"op": "insert_cols", "sheet": "Mar", "at": 1, "count": 1},
     {"op": "move_sheet", "name": "Apr", "index": 2}],
    [{"op": "delete_sheet", "name": "Jan"},
     {"op": "rename_sheet", "name": "Mar", "new": "Mar 2"},
     {"op": "move_sheet", "name": "Mar 2", "index": 1}],
]
# Our texts after each group of edits.
SPAN_TEXTS = [
    ["=SUM(Jan:Mar!A5)", "=SUM(Jan:Mar!A5:B6)", "=AVERAGE(Feb:Mar!B2:B4)", "=COUNT(Jan:Apr!A1:B9)",
     "=MAX(Feb:Apr!A9)", "=SUM(Jan!A5)", "=SUM(Feb:Feb!A3:A5)"],
    ["=SUM('Apr:Mar 2'!A5)", "=SUM('Apr:Mar 2'!A5:B6)", "=AVERAGE('Feb:Mar 2'!B2:B4)", "=COUNT(Apr!A1:B9)",
     "=MAX(Feb:Apr!A9)", "=SUM(#REF!)", "=SUM(Feb:Feb!A3:A5)"],
]


def test_spans_follow_sheet_edits_as_libreoffice_does(tmp_path):
    source = tmp_path / "spans.xlsx"
    wb = openpyxl.Workbook()
    calc = wb.active
    calc.title = "Calc"
    for k, m in enumerate(("Jan", "Feb", "Mar", "Apr")):
        ws = wb.create_sheet(m)
        for r in range(1, 10):
            for c in (1, 2):
                ws.cell(r, c, (r * 7 + c * 3 + k * 11) % 23)
    for i, f in enumerate(SPAN_FORMULAS, 1):
        calc.cell(i, 1, f)
    wb.save(source)

    vm = verdamo.load_workbook(str(source))
    done = []
    for step, (edits, texts) in enumerate(zip(SPAN_EDITS, SPAN_TEXTS)):
        for e in edits:
            if e["op"] == "move_sheet":
                vm.move_sheet(e["name"], e["index"])
            elif e["op"] == "delete_sheet":
                vm.delete_sheet(e["name"])
            elif e["op"] == "rename_sheet":
                vm.rename_sheet(e["name"], e["new"])
            else:
                apply(vm, [e])
        done += edits
        vm.recalculate()
        written = vm.snapshot(include_formulas=True)["formulas"]["calc"]
        assert [written[(i, 1)] for i in range(1, len(texts) + 1)] == texts
        vm.set_sheet("Calc")
        ours = vm.get_sheet("calc")
        theirs = office.edited_values(source, done, tmp_path / f"lo-{step}")["Calc"]
        for i, f in enumerate(texts, 1):
            assert same(ours.get((i, 1)), theirs.get((i, 1))), f"after {step + 1} groups, {f}"
