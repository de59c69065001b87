"""Random sequences of ordinary edits, checked after every recalculation.

Each sequence (a fixed seed) drives a Vm through cell writes, formulas and
formula batches, range writes, a macro's pastes, row and column edits, sheet
edits, sorts, moves, defined names (workbook and sheet level) and tables,
undo and redo (also across a name defined or a table made, renamed or
resized in between),
transactions, forks and saving and loading again; some start from a file of
plain formulas (no dynamic-array mark), which the rebuilt workbook enters as
plain formulas too. After every recalculate() each value of every sheet must
equal (a) the value that a new Vm built from the same cells, formulas,
defined names and tables gives after its own recalculation, and (b) the
value of the workbook saved and loaded again (.xlsx, and .ods where the
format applies), then recalculated. A Vm that was forked must not change with its fork's edits.

Each formula, entered again into that rebuilt workbook, must also give at
once what recalculation gave it.

Tables live on the data sheets: created there, edited inside (rows and
columns inserted or deleted across them, header cells written over, by
Python and by a macro), and read by structured references from the main
sheets. The rebuilt workbook starts from a file holding the same names and
tables (header cells empty) and then takes the cells, which must leave the
tables their columns; every table part of the saved .xlsx must agree with
the cells.

The formulas read only cells left of them on their own sheet and cells of
the data sheets, and data sheets read only themselves, so no sequence makes a
dependency cycle, whose values depend on evaluation order by design. A cycle
that a move makes all the same (or may make through the text of an INDIRECT
that a column edit left pointing at or right of its formula), or two spills
that may want the same cells (the first one there keeps them), skips the
comparison until it is gone.

A failure prints the seed, the steps so far as a script, the first differing
cell and a shorter script that fails the same way. For longer hunts,
VERDAMO_DIFF_SEEDS=1000:6000 runs that range of seeds instead.
"""
import inspect
import os
import random
import re
import zipfile
from xml.etree import ElementTree

import pytest
from openpyxl.utils import column_index_from_string as col_number
from openpyxl.utils import get_column_letter as col_letters
from openpyxl.utils import range_boundaries

import table_parts
from verdamo import ExcelError, Vm, load_workbook

SEQUENCES = 500
CHUNK = 25                   # sequences per test case
STEPS = (8, 30)              # edits per sequence after its first cells
ROWS, COLS = 8, 6            # the grid of a main sheet that edits aim at
DATA_ROWS, DATA_COLS = 6, 4  # the grid of a data sheet



def plain_book(sheets, folder=None):
    """A workbook written by another program: the sheets {name: {(row, col):
    value}} in order, each formula a plain one, without the dynamic-array mark."""
    import os
    import tempfile
    import openpyxl
    book = openpyxl.Workbook()
    book.remove(book.active)
    for name, cells in sheets.items():
        sheet = book.create_sheet(name)
        for (row, col), value in cells.items():
            sheet.cell(row, col, value)
    path = os.path.join(folder or tempfile.mkdtemp(), "plain.xlsx")
    book.save(path)
    return load_workbook(path)


REPRO_HEAD = """\
import tempfile
from verdamo import Vm, load_workbook
def reopen(v, ext):
    path = tempfile.mkdtemp() + "/book" + ext
    v.save_workbook(path)
    return load_workbook(path)
""" + inspect.getsource(plain_book) + "v = Vm()\n"


def a1(row, col):
    return f"{col_letters(col)}{row}"


def quoted(name):
    return "'" + name.replace("'", "''") + "'"


class Failure(Exception):
    def __init__(self, kind, detail):
        super().__init__(f"{kind}: {detail}")
        self.kind = kind


# ---------------------------------------------------------------------------
# Spills, read from the formula texts.

# A formula that may spill: an array function, or a bare range in arithmetic.
SPILLING = re.compile(r"SEQUENCE|SORT\(|TRANSPOSE|FILTER|UNIQUE|ROW\([^()]*:|^=[^(]*:")
RANGE = re.compile(r"\$?([A-Z]+)\$?(\d+):\$?([A-Z]+)\$?(\d+)")


def spill_area(row, col, text):
    """The most cells a formula at (row, col) may spill into, as (top, left,
    bottom, right); None for a formula that does not spill."""
    if not SPILLING.search(text):
        return None
    seq = re.search(r"SEQUENCE\((\d+),(\d+)", text)
    if seq:
        h, w = int(seq[1]), int(seq[2])
    else:
        m = RANGE.search(text)
        if not m:
            return None
        h = abs(int(m[4]) - int(m[2])) + 1
        w = abs(col_number(m[3]) - col_number(m[1])) + 1
        if "TRANSPOSE" in text:
            h, w = w, h
    return row, col, row + h - 1, col + w - 1


def overlap(a, b):
    return a[0] <= b[2] and b[0] <= a[2] and a[1] <= b[3] and b[1] <= a[3]


def spill_areas(formulas):
    """{sheet: [area, ...]} of the formulas that may spill."""
    return {sheet: [a for (r, c), text in cells.items() if (a := spill_area(r, c, text))]
            for sheet, cells in formulas.items()}


def competing_spills(formulas):
    """Whether two spills may want the same cells: which one gets them then
    depends on which was there first, so a rebuilt workbook may differ."""
    for areas in spill_areas(formulas).values():
        for i, a in enumerate(areas):
            if any(overlap(a, b) for b in areas[i + 1:]):
                return True
    return False


# ---------------------------------------------------------------------------
# What is compared.

def sheet_values(vm):
    snap = vm.snapshot()
    return snap["sheet_order"], snap["sheets"]


def same(a, b):
    """Equal values of one kind. Numbers compare exactly, an int equal to a
    float included: a file holds no such difference (2.0 reads back as 2)."""
    def number(x):
        return isinstance(x, (int, float)) and not isinstance(x, bool)
    if number(a) and number(b):
        return a == b
    return type(a) is type(b) and a == b


def first_difference(order, got, want):
    """The first cell, in tab order then row and column, where two value maps differ."""
    for sheet in order:
        mine, theirs = got.get(sheet, {}), want.get(sheet, {})
        for cell in sorted(set(mine) | set(theirs)):
            a, b = mine.get(cell), theirs.get(cell)
            if not same(a, b):
                return f"{sheet}!{a1(*cell)}: {a!r} here, {b!r} there"
    return None


def constants(vm, formulas):
    """The cells a rebuilt workbook starts from: every cell that holds neither
    a formula nor a spilled element. Clearing the formulas of a fork takes
    their spills with them."""
    scratch = vm.fork()
    for sheet, cells in formulas.items():
        for cell in cells:
            scratch.set_range(a1(*cell), [[None]], sheet=sheet)
    return scratch.snapshot()["sheets"]


def plain_formulas(vm, folder):
    """{sheet: {cell, ...}} of the formulas a saved .xlsx holds without the
    dynamic-array mark: read as plain formulas there. A formula set from
    Python goes without the mark only where both meanings give one value."""
    path = os.path.join(folder, "meaning.xlsx")
    vm.save_workbook_fast(path)
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    rel = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
    with zipfile.ZipFile(path) as z:
        targets = {r.get("Id"): r.get("Target").lstrip("/").removeprefix("xl/")
                   for r in ElementTree.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
        out = {}
        for sheet in ElementTree.fromstring(z.read("xl/workbook.xml")).iterfind("m:sheets/m:sheet", ns):
            cells = out.setdefault(sheet.get("name").lower(), set())
            for c in ElementTree.fromstring(z.read("xl/" + targets[sheet.get(rel)])).iterfind(".//m:c", ns):
                if c.find("m:f", ns) is not None and c.get("cm") is None:
                    cells.add((int(re.search(r"\d+", c.get("r"))[0]), col_number(re.match(r"[A-Z]+", c.get("r"))[0])))
    return out


def enter(vm, sheet, cells, plain):
    """Sets the formulas {(row, col): text} on a sheet: the plain ones as a
    macro's Range.Formula enters them, the others as set_cell_formula does.
    A macro refuses a structured reference to a table or column the workbook
    does not have (VBA's error 1004); set_cell_formula takes it, and it gives
    #REF! either way."""
    mine = plain.get(sheet, set())
    vm.set_sheet(sheet)
    lines = []
    for (row, col), text in sorted(cells.items()):
        if (row, col) in mine:
            lines.append(f'Err.Clear\nWorksheets("{sheet}").Range("{a1(row, col)}").Formula = '
                         f'"{text.replace(chr(34), chr(34) * 2)}"\n'
                         f'If Err.Number <> 0 Then refused = refused & "{row},{col}," & Err.Description & Chr(10)')
        else:
            vm.set_cell_formula(row, col, text)
    if lines:
        vm.run("Sub P()\nOn Error Resume Next\n" + "\n".join(lines) + "\nEnd Sub", "P")
        for line in filter(None, (vm.variables().get("refused") or "").split("\n")):
            row, col, why = line.split(",", 2)
            assert "no table is named" in why or "has no column" in why, why
            vm.set_cell_formula(int(row), int(col), cells[(int(row), int(col))])


def rebuilt(vm, plain):
    """A new Vm holding the same sheets, constants and formula texts, each
    formula with its meaning, recalculated."""
    snap = vm.snapshot(include_formulas=True)
    order = snap["sheet_order"]
    fresh = with_names_and_tables(vm, order)
    if fresh is None:
        fresh = Vm()
        for name in order:
            fresh.set_sheet(name)
        if "sheet1" not in order:
            fresh.delete_sheet("sheet1")
        for i, name in enumerate(order):
            fresh.move_sheet(name, i)
    for sheet, cells in constants(vm, snap["formulas"]).items():
        fresh.set_sheet(sheet)
        for (row, col), value in cells.items():
            fresh.set_cell(row, col, value)
    same_columns(vm, fresh, order)
    for sheet in order:
        try:
            enter(fresh, sheet, snap["formulas"][sheet], plain)
        except ValueError as e:
            raise Failure("rebuilt", f"a formula of {sheet} refused there: {e}")
    fresh.set_sheet(snap["active_sheet"])
    fresh.recalculate()
    return fresh


def entered_again(fresh, formulas, plain):
    """Raises Failure unless each formula, entered again into the rebuilt and
    recalculated workbook, evaluates at once to what recalculation gave it,
    spilled cells included: a formula keeps one meaning at every evaluation.
    The first difference stops the walk, so no formula after it reads a
    changed cell."""
    for sheet, cells in formulas.items():
        fresh.set_sheet(sheet)
        for (row, col), text in sorted(cells.items()):
            top, left, bottom, right = spill_area(row, col, text) or (row, col, row, col)
            area = [(r, c) for r in range(top, bottom + 1) for c in range(left, right + 1)]
            recalculated = [fresh.get_cell(r, c) for r, c in area]
            enter(fresh, sheet, {(row, col): text}, plain)
            at_once = [fresh.get_cell(r, c) for r, c in area]
            if not all(same(a, b) for a, b in zip(at_once, recalculated)):
                raise Failure("entered again", f"{sheet}!{a1(row, col)} {text!r}: {at_once} at once, "
                                               f"{recalculated} after recalculate()")


def reopen(vm, ext, folder):
    path = os.path.join(folder, "book" + ext)
    vm.save_workbook_fast(path)
    return load_workbook(path)


# A save refuses a cell that the format cannot hold, naming it: a character
# XML cannot carry in its formula (.xlsx; a table column named by a header
# holding one is such a character in the formulas that name it) or its text,
# or a formula without an OpenDocument form, which among the generated ones is
# one reading a spilled range (A1#).
SAVE_REFUSAL = re.compile(r"cannot write cell (?P<sheet>'(?:[^']|'')+'|[^'!]+)!(?P<cell>[A-Z]+\d+) "
                          r"to (?:an OpenDocument file|\.xlsx): (?:its (?P<where>text|formula) holds U\+(?P<code>[0-9A-F]{4,6}), "
                         r"which XML cannot hold|its formula (?P<formula>.*) has no OpenDocument form)$")
SPILLED_RANGE = re.compile(r"\$?[A-Z]+\$?\d+#")


def save_refusal_is_due(vm, message):
    """Whether a save was refused for what the cell it names truly holds."""
    m = SAVE_REFUSAL.match(message)
    if not m:
        return False
    sheet = m["sheet"]
    if sheet.startswith("'"):
        sheet = sheet[1:-1].replace("''", "'")
    snap = vm.snapshot(include_formulas=True)
    cell = (int(re.search(r"\d+", m["cell"])[0]), col_number(re.match(r"[A-Z]+", m["cell"])[0]))
    value = snap["sheets"].get(sheet.lower(), {}).get(cell)
    formula = snap["formulas"].get(sheet.lower(), {}).get(cell)
    if m["where"] == "text":
        return isinstance(value, str) and chr(int(m["code"], 16)) in value
    if m["where"] == "formula":
        return formula is not None and chr(int(m["code"], 16)) in formula
    return formula == m["formula"] and bool(SPILLED_RANGE.search(formula) or names_no_table(vm, formula))


def holds_arrays(xlsx):
    """Whether a saved workbook has array formulas. OpenDocument files have no
    dynamic arrays: a spill is kept there as a fixed array, which is another
    formula once the cells it reads change, so such workbooks skip that format."""
    with zipfile.ZipFile(xlsx) as z:
        return any(b'<f t="array"' in z.read(n) for n in z.namelist() if n.startswith("xl/worksheets/"))


INDIRECT_CELL = re.compile(r"INDIRECT\(\"(?:'((?:[^']|'')+)'!)?([A-Z]+)(\d+)\"\)")


def indirect_cycle_possible(formulas):
    """Whether the text of an INDIRECT names a cell of its own sheet at or
    right of the formula's column: a column edit moves the formula, not the
    text, so the cell read may be the formula itself or read it."""
    for sheet, cells in formulas.items():
        for (_, col), text in cells.items():
            for m in INDIRECT_CELL.finditer(text):
                if (m[1] is None or m[1].replace("''", "'").lower() == sheet) and col_number(m[2]) >= col:
                    return True
    return False


def error_constant(values, formulas, sheet, cell, text):
    """Whether a reloaded formula stands for an error constant of the cell."""
    value = values.get(sheet, {}).get(cell)
    return cell not in formulas.get(sheet, {}) and isinstance(value, ExcelError) and text == f"={value}"


def check(vm, folder, plain_origin):
    """Raises Failure when the values after a recalculation differ from a
    rebuilt workbook's or a reloaded one's; says which check ran."""
    snap = vm.snapshot(include_formulas=True, include_dependencies=True)
    if snap["has_formula_cycle"] or indirect_cycle_possible(snap["formulas"]):
        return "cycle"
    if competing_spills(snap["formulas"]):
        return "competing spills"
    order, here = sheet_values(vm)
    # Formulas read from a file may be plain ones; all others are dynamic.
    try:
        plain = plain_formulas(vm, folder) if plain_origin else {}
    except OSError as e:
        if not save_refusal_is_due(vm, str(e)):
            raise Failure("save.xlsx", repr(e))
        return "unsaveable"
    fresh_vm = rebuilt(vm, plain)
    fresh_order, fresh = sheet_values(fresh_vm)
    if fresh_order != order:
        raise Failure("rebuilt", f"sheet order {order} here, {fresh_order} there")
    diff = first_difference(order, here, fresh)
    if diff:
        raise Failure("rebuilt", diff)
    entered_again(fresh_vm, snap["formulas"], plain)
    for ext in (".xlsx", ".ods"):
        if ext == ".ods" and holds_arrays(os.path.join(folder, "book.xlsx")):
            continue
        try:
            again = reopen(vm, ext, folder)
        except OSError as e:
            if save_refusal_is_due(vm, str(e)):
                continue
            raise Failure("save" + ext, repr(e))
        if ext == ".xlsx":
            check_table_parts(os.path.join(folder, "book.xlsx"))
        # The formulas come back: as written from .xlsx, in the spelling of
        # the translation back from .ods (sheet names quoted only as needed).
        # OpenDocument has no error constants: one pasted as a value comes
        # back as the formula of its literal.
        formulas = again.snapshot(include_formulas=True)["formulas"]
        if ext == ".ods":
            formulas = {sheet: {cell: snap["formulas"].get(sheet, {}).get(cell, text) for cell, text in cells.items()
                                if not error_constant(here, snap["formulas"], sheet, cell, text)}
                        for sheet, cells in formulas.items()}
        diff = first_difference(order, snap["formulas"], formulas)
        if diff:
            raise Failure("reload" + ext, "formula of " + diff)
        again.recalculate()
        again_order, there = sheet_values(again)
        if again_order != order:
            raise Failure("reload" + ext, f"sheet order {order} here, {again_order} there")
        diff = first_difference(order, here, there)
        if diff:
            raise Failure("reload" + ext, diff)
    return "ok"


# ---------------------------------------------------------------------------
# The generator. It reads the model for its sheets, the active one and the
# formulas that may spill; everything else comes from the seed.

TEXTS = ["a", "B", "apple", "Pear", "10", "x y", ""]
# Cell texts that files hold only with care: controls, line breaks, and texts
# that read like formulas, errors, booleans or escapes.
ODD_TEXTS = ["=1+1", "#N/A", "TRUE", "_x0041_", "a\x07b", "two\nlines", " lead", "tab\t"]


# The kinds of step and their weights.
KINDS = {
    "value": 18, "formula": 22, "batch": 3, "range": 5, "paste": 2, "lines": 9, "activate": 4, "sheet": 4,
    "sort": 4, "move": 4, "undo": 7, "redo": 4, "transaction": 3, "fork": 2, "reopen": 2, "recalculate": 12,
    "table": 8,
}


# ---- Whole columns and rows in array arithmetic ------------------------------
# Every row of a whole column counts (every column of a whole row), blank past
# the sheet's data, however far other cells of the sheet reach.


def whole_line_form(rng, number, left, data):
    """A formula over whole columns left of the formula's column and whole
    columns and rows of a data sheet, in array arithmetic; its value is one
    value (it never spills). None when there is no such line to read."""
    columns = [f"{col_letters(c)}:{col_letters(c)}" for c in range(1, left + 1)]
    rows = []
    if data:
        columns += [f"{quoted(data)}!{col_letters(c)}:{col_letters(c)}" for c in range(1, DATA_COLS + 1)]
        rows = [f"{quoted(data)}!{r}:{r}" for r in range(1, DATA_ROWS + 1)]
    if not columns:
        return None
    a, b = rng.choice(columns), rng.choice(columns)
    n = number()
    forms = [
        f'=SUMPRODUCT(--({a}=""))',
        f'=SUM(--({a}<>""))',
        f"=COUNT(IF({a}>{n},1))",
        f"=SUMPRODUCT(({a}>{n})*{b})",
        f"=SUM(IF({a}>{n},{b},0))",
        f"=COUNTBLANK({a})",
        f"=ROWS({a}*2)",
        f"=MATCH(TRUE,{a}>{n},0)",
        f'=MATCH(1,({a}="")*({b}<>""),0)',
        f'=INDEX({a}&"",{rng.randint(1, ROWS + 2)})',
        f'=TEXTJOIN(",",TRUE,IF({a}>{n},{b},""))',
        f'=MAX(IF({a}<>"",{a}))',
        f"=AND({a}<{n})",
        f"=AVERAGE(IF({a}>{n},{a}))",
    ]
    if rows:
        r = rng.choice(rows)
        forms += [f'=SUMPRODUCT(--({r}=""))', f"=COUNT({r}*1)", f'=COLUMNS({r}&"")']
    return rng.choice(forms)


class Gen:
    def __init__(self, rng, folder):
        self.rng = rng
        self.folder = folder
        self.roles = {"sheet1": "main", "data": "data"}  # sheet key -> role
        self.serial = 0
        self.pending = []  # lines a step queued for the next steps

    # -- values and references
    def value(self):
        rng = self.rng
        kind = rng.random()
        if kind < 0.45:
            return rng.randint(-5, 20)
        if kind < 0.6:
            return rng.choice([0.5, 2.25, -1.75, 0.1, 3.3, 1e-3])
        if kind < 0.77:
            return rng.choice(TEXTS)
        if kind < 0.8:
            return rng.choice(ODD_TEXTS)
        if kind < 0.88:
            return rng.choice([True, False])
        return None

    def number(self):
        return self.rng.randint(0, 9)

    def dollar(self, text):
        return ("$" if self.rng.random() < 0.2 else "") + text

    def cell(self, rows, cols):
        return self.dollar(col_letters(self.rng.randint(1, cols))) + self.dollar(str(self.rng.randint(1, rows)))

    def range_(self, rows, cols, width=None, cells=1):
        """A range within the first `rows` and `cols`, of at least `cells` cells when it fits."""
        rng = self.rng
        w = min(width or rng.randint(1, 2), cols)
        h = rng.randint(1, rows)
        if w * h < cells:
            h = min(rows, -(-cells // w))
        c1 = rng.randint(1, cols - w + 1)
        r1 = rng.randint(1, rows - h + 1)
        return f"{a1(r1, c1)}:{a1(r1 + h - 1, c1 + w - 1)}"

    def grid(self, sheet):
        return (ROWS, COLS) if self.roles.get(sheet) == "main" else (DATA_ROWS, DATA_COLS)

    # -- formulas
    def formula(self, sheets, active, col, anchors, spills=True):
        """A formula for a cell in column `col` of the active sheet: it reads
        cells left of it there and, on a main sheet, cells of a data sheet.
        `anchors` are the cells of the active sheet that may spill."""
        rng = self.rng
        left = col - 1
        data_sheets = [s for s in sheets if self.roles.get(s) == "data"]
        data = rng.choice(data_sheets) if data_sheets and self.roles.get(active) == "main" else None
        rows = self.grid(active)[0]

        def own_cell():
            return self.cell(rows, left)

        def data_cell():
            return f"{quoted(data)}!{self.cell(DATA_ROWS, DATA_COLS)}"

        def operand():
            sources = [lambda: str(self.number())] + [own_cell] * bool(left) + [data_cell] * bool(data)
            return rng.choice(sources)()

        def ranges(width=None, cells=1):
            sources = []
            if left:
                sources.append(lambda: self.range_(rows, left, width, cells))
            if data:
                sources.append(lambda: f"{quoted(data)}!{self.range_(DATA_ROWS, DATA_COLS, width, cells)}")
            return rng.choice(sources)()

        def sequence():
            # A start that is no number is an error: a result of one cell.
            return f"=SEQUENCE({rng.randint(1, 3)},{rng.randint(1, 3)},{operand()})"

        def spilled_range():
            mine = [a for a in anchors if a[1] < col]
            r, c = rng.choice(mine) if mine and rng.random() < 0.7 else (rng.randint(1, rows), rng.randint(1, left))
            return f"={rng.choice(['SUM', 'COUNT', 'ROWS'])}({a1(r, c)}#)"

        def data_text():
            return f"{quoted(data)}!{a1(rng.randint(1, DATA_ROWS), rng.randint(1, DATA_COLS))}"

        def chain():
            # Sums and joins written out operand by operand, as long as real
            # workbooks write them.
            op = rng.choice(["+", "+", "-", "&"])
            return "=" + op.join(operand() for _ in range(rng.randint(100, 300)))

        def own_text():
            # A cell left of the formula, named by text, with or without its sheet.
            cell = a1(rng.randint(1, rows), rng.randint(1, left))
            return rng.choice([cell, f"{quoted(active)}!{cell}"])

        # (spills, weight, builder): whether a form may spill, so that a
        # formula never spills where another one may.
        forms = [
            (False, 4, lambda: f"={operand()}{rng.choice(['+', '-', '*', '/', '&', '>', '=', '<>'])}{operand()}"),
            (False, 1, lambda: f"=-{operand()}^2+{operand()}"),
            (False, 1, lambda: rng.choice(["=ROW()", "=COLUMN()"])),
            (False, 1, chain),
            (True, 2, sequence),
        ]
        if left or data:
            forms += [
                (False, 3, lambda: f"={rng.choice(['SUM', 'AVERAGE', 'MAX', 'MIN', 'COUNT', 'COUNTA'])}({ranges()})"),
                (False, 2, lambda: f"=IF({operand()}>{self.number()},{operand()},\"{rng.choice(TEXTS)}\")"),
                (False, 1, lambda: f"=VLOOKUP({operand()},{ranges(2)},2,FALSE)"),
                (False, 1, lambda: f"=IFERROR(VLOOKUP({operand()},{ranges(2)},2,FALSE),\"none\")"),
                (False, 1, lambda: f"=INDEX({ranges()},{rng.randint(1, 3)},1)"),
                (False, 1, lambda: f"=MATCH({operand()},{ranges(1)},0)"),
                (False, 1, lambda: f"=INDEX({ranges(1)},MATCH({operand()},{ranges(1)},0))"),
                (False, 1, lambda: f"=ROW({own_cell() if left else data_cell()})"),
                (False, 1, lambda: f"=COLUMN({own_cell() if left else data_cell()})"),
                (True, 1, lambda: f"=ROW({ranges(1)})"),
                (True, 1, lambda: f"=SORT({ranges()})"),
                (True, 1, lambda: f"=TRANSPOSE({ranges()})"),
                (True, 1, lambda: f"={ranges()}*2"),
                (True, 1, lambda: f"=FILTER({(r := ranges(1))},{r}>{self.number()},\"none\")"),
                (True, 1, lambda: f"=UNIQUE({ranges(1)})"),
                (False, 1, lambda: f"=SUM({ranges()}*{self.number()})"),
                (False, 1, lambda: f"=SUM(ROW({ranges()}))"),
                (False, 1, lambda: f"=ROWS(ROW({ranges()}))"),
                (False, 1, lambda: f"=SUM(COLUMN({ranges()}))"),
            ]
        if left:
            forms += [
                (False, 1, spilled_range),
                (False, 1, lambda: f"=INDIRECT(\"{own_text()}\")"),
            ]
        if data:
            forms += [
                (False, 1, lambda: f"=INDIRECT(\"{data_text()}\")"),
                (False, 1, lambda: f"=INDIRECT(\"{quoted(data)}!C\"&{rng.randint(1, DATA_ROWS)})"),
                (False, 1,
                 lambda: f"=SUM(INDIRECT(\"{quoted(data)}!{self.range_(DATA_ROWS, DATA_COLS)}\"))"),
                (False, 1,
                 lambda: f"=OFFSET({quoted(data)}!A1,{rng.randint(0, 4)},{rng.randint(0, 2)})"),
                (False, 1,
                 lambda: f"=SUM(OFFSET({quoted(data)}!B2,{rng.randint(-1, 2)},0,2,2))"),
                (False, 1,
                 lambda: f"=SUM(ROW(INDIRECT(\"{quoted(data)}!1:{rng.randint(1, 5)}\")))"),
            ]
        if whole := whole_line_form(rng, self.number, left, data):
            forms.append((False, 3, lambda: whole))
        forms = [(w, build) for spilling, w, build in forms if spills or not spilling]
        return rng.choices([b for _, b in forms], [w for w, _ in forms])[0]()

    # -- steps
    def fresh_name(self):
        # A name never used before, so that no text of INDIRECT comes to name
        # another sheet; some need quotes: blanks, an apostrophe, a cell's look.
        self.serial += 1
        return self.rng.choice(["S{}", "Data {}", "Q{}x", "O'Hara {}", "AB{}"]).format(self.serial)

    def aimed(self, areas, rows, cols, h, w):
        """The top left cell of an h by w block within the grid, often over a
        spill's area."""
        rng = self.rng
        if areas and rng.random() < 0.6:
            top, left, bottom, right = rng.choice(areas)
            r, c = rng.randint(max(1, top - h + 1), bottom), rng.randint(max(1, left - w + 1), right)
        else:
            r, c = rng.randint(1, rows), rng.randint(1, cols)
        return min(r, rows), min(c, cols)

    def placed_formula(self, sheets, active, areas, row, col):
        """A formula for (row, col) of the active sheet: a spill goes where no
        other may spill; the formula it replaces may have been one."""
        others = [a for a in areas if a[:2] != (row, col)]
        anchors = [a[:2] for a in others]
        text = self.formula(sheets, active, col, anchors)
        while (area := spill_area(row, col, text)) and any(overlap(area, b) for b in others):
            text = self.formula(sheets, active, col, anchors, spills=False)
        return text

    def step(self, vm):
        """One edit for the model as it is now, as a line of Python on `v`."""
        rng = self.rng
        if self.pending:
            return self.pending.pop(0)
        snap = vm.snapshot(include_formulas=True)
        sheets, active = snap["sheet_order"], snap["active_sheet"]
        for key in sheets:
            self.roles.setdefault(key, "main")
        rows, cols = self.grid(active)
        areas = spill_areas(snap["formulas"])
        kind = rng.choices(list(KINDS), list(KINDS.values()))[0]
        if kind == "table":
            return table_step(self, vm, snap)
        if kind == "spill table":
            return spill_table_step(self, vm, snap)
        if kind in NAME_KINDS:
            return name_step(self, kind, vm, sheets, active)
        other = rng.choice(sheets)
        other_rows, other_cols = self.grid(other)
        if kind == "value":
            r, c = self.aimed(areas[active], rows, cols, 1, 1)
            return f"v.set_cell({r}, {c}, {self.value()!r})"
        if kind == "formula":
            row, col = rng.randint(1, rows), rng.randint(1, cols) if rng.random() < 0.15 else rng.randint(2, cols)
            return f"v.set_cell_formula({row}, {col}, {self.placed_formula(sheets, active, areas[active], row, col)!r})"
        if kind == "batch":
            # Several formulas at once, each its own undo step, in the dict's order.
            batch = {}
            for _ in range(rng.randint(2, 4)):
                row, col = rng.randint(1, rows), rng.randint(2, cols)
                text = self.placed_formula(sheets, active, areas[active], row, col)
                areas[active] = [a for a in areas[active] if a[:2] != (row, col)]
                if area := spill_area(row, col, text):
                    areas[active].append(area)
                batch[(row, col)] = text
            return f"v.set_cell_formula_batch({batch!r})"
        if kind == "range":
            h, w = rng.randint(1, 3), rng.randint(1, 3)
            r, c = self.aimed(areas[other], other_rows, other_cols, h, w)
            values = [[self.value() for _ in range(w)] for _ in range(h)]
            return f"v.set_range('{a1(r, c)}:{a1(r + h - 1, c + w - 1)}', {values!r}, sheet={other!r})"
        if kind == "paste":
            # A macro copies a block's values over another place of the active
            # sheet, often a spill's: the paste joins the newest undo step.
            h, w = rng.randint(1, 3), rng.randint(1, 2)
            r, c = self.aimed(areas[active], rows, cols, h, w)
            sr, sc = rng.randint(1, rows), rng.randint(1, cols)
            source, dest = f"{a1(sr, sc)}:{a1(sr + h - 1, sc + w - 1)}", a1(r, c)
            return f"v.run('Sub P()\\n Range(\"{source}\").Copy Range(\"{dest}\")\\nEnd Sub', 'P')"
        if kind == "lines":
            op = rng.choice(["insert_rows", "delete_rows", "insert_cols", "delete_cols"])
            at = rng.randint(1, (other_rows if op.endswith("rows") else other_cols) + 1)
            return f"v.{op}({at}, {rng.randint(1, 2)}, sheet={other!r})"
        if kind == "activate":
            return f"v.set_sheet({other!r})"
        if kind == "sheet":
            return self.sheet_edit(sheets)
        if kind == "sort":
            if areas[other] and rng.random() < 0.5:
                # Rows through a spill: the sort is refused, naming it.
                top, left, bottom, right = rng.choice(areas[other])
                r1, r2 = max(1, top - rng.randint(0, 1)), min(other_rows, max(bottom, top + 1) + rng.randint(0, 1))
                c1, c2 = max(1, left - rng.randint(0, 1)), min(other_cols, right + rng.randint(0, 1))
                # A spill may reach past the grid: the sort stays within it.
                r2 = max(r2, 2)
                r1, c1 = min(r1, r2 - 1), min(c1, c2)
            else:
                r1 = rng.randint(1, other_rows - 1)
                r2 = rng.randint(r1 + 1, other_rows)
                c1 = rng.randint(1, other_cols)
                c2 = rng.randint(c1, other_cols)
            return (f"v.sort_range('{a1(r1, c1)}:{a1(r2, c2)}', {rng.randint(c1, c2)}, "
                    f"descending={rng.random() < 0.5}, header={rng.random() < 0.2}, sheet={other!r})")
        if kind == "move":
            # Up or down only: formulas keep reading cells left of them.
            r1, c1 = rng.randint(1, other_rows), rng.randint(1, other_cols)
            r2, c2 = min(other_rows, r1 + rng.randint(0, 2)), min(other_cols, c1 + rng.randint(0, 1))
            return f"v.move_range('{a1(r1, c1)}:{a1(r2, c2)}', rows={rng.randint(1 - r1, 3)}, sheet={other!r})"
        if kind == "undo":
            return "v.undo()"
        if kind == "redo":
            return "v.redo()"
        if kind == "transaction":
            # A fork carries the open transaction: committing it there tells
            # whether one is open here.
            if not vm.fork().commit_transaction():
                return "v.begin_transaction()"
            return rng.choice(["v.commit_transaction()", "v.abort_transaction()"])
        if kind == "fork":
            return "v = v.fork()"
        if kind == "reopen":
            ext = rng.choice([".xlsx", ".xlsx", ".ods"])
            if ext == ".ods":
                probe = os.path.join(self.folder, "probe.xlsx")
                try:
                    vm.save_workbook_fast(probe)
                except OSError as e:
                    if not save_refusal_is_due(vm, str(e)):
                        raise
                    return f"v = reopen(v, {ext!r})"
                if holds_arrays(probe):
                    ext = ".xlsx"
            return f"v = reopen(v, {ext!r})"
        return "v.recalculate()"

    def sheet_edit(self, sheets):
        rng = self.rng
        roles = self.roles
        op = rng.choice(["add", "rename", "copy", "move", "delete"])
        name = rng.choice(sheets)
        if op == "add":
            new = self.fresh_name()
            roles[new.lower()] = "main"
            return f"v.set_sheet({new!r}, {rng.randint(0, len(sheets))})"
        if op in ("rename", "copy"):
            new = self.fresh_name()
            roles[new.lower()] = roles[name]
            return f"v.{op}_sheet({name!r}, {new!r})"
        if op == "move":
            return f"v.move_sheet({name!r}, {rng.randint(0, len(sheets))})"
        # Deleting keeps a main sheet and a data sheet that formulas read.
        rest = [s for s in sheets if s != name]
        if not any(roles[s] == "data" for s in rest) or not any(roles[s] == "main" for s in rest):
            return f"v.move_sheet({name!r}, 0)"
        return f"v.delete_sheet({name!r})"


def prologue(rng, gen):
    """A data sheet of numbers and a few texts, and numbers down column A of
    Sheet1; now and then read from a file that also holds plain formulas."""
    data = {}
    for r in range(1, DATA_ROWS + 1):
        middle = rng.choice(TEXTS[:4]) if rng.random() < 0.3 else rng.randint(0, 20)
        data.update({(r, 1): rng.randint(0, 9), (r, 2): middle, (r, 3): rng.randint(-3, 3)})
    main = {(r, 1): rng.randint(0, 9) for r in range(1, ROWS + 1)}
    if rng.random() < 0.25:
        for _ in range(rng.randint(2, 6)):
            r, c = rng.randint(1, ROWS), rng.randint(2, COLS)
            main[(r, c)] = gen.formula(["sheet1", "data"], "sheet1", c, [])
        for _ in range(rng.randint(0, 2)):
            r = rng.randint(1, DATA_ROWS)
            data[(r, DATA_COLS)] = gen.formula(["sheet1", "data"], "data", DATA_COLS, [])
        return [f"v = plain_book({{'Sheet1': {main!r}, 'Data': {data!r}}})"]
    steps = ["v.set_sheet('Data')"]
    for r in range(1, DATA_ROWS + 1):
        steps.append(f"v.set_range('A{r}:C{r}', {[[data[(r, c)] for c in range(1, 4)]]!r})")
    steps.append("v.set_sheet('Sheet1')")
    steps.append(f"v.set_range('A1:A{ROWS}', {[[main[(r, 1)]] for r in range(1, ROWS + 1)]!r})")
    return steps


# ---------------------------------------------------------------------------
# Tables: made on data sheets, edited inside, read from main sheets.

# Header names: some need escapes in a structured reference, some are taken
# in another letter case, and an empty one is renamed.
TABLE_HEADS = ["Qty", "qty", "Item", "x y", "a'b", "[c]", "#n", "Column1", "p.q", ""]


def escaped(name):
    """A column name as a structured reference writes it."""
    return re.sub(r"(['\[\]#])", r"'\1", name)


def tables_of(vm, order):
    """[(sheet key, table dict)] of every table, in tab order."""
    return [(sheet, t) for sheet in order for t in vm.tables(sheet=sheet)]


def same_columns(vm, fresh, order):
    """Raises Failure unless the tables of the rebuilt workbook, which began
    with the columns of `vm` and then took its cells, still have them: a
    header cell that disagrees with its column renames it there."""
    for sheet, t in tables_of(vm, order):
        mine = [c["name"] for c in t["columns"]]
        theirs = [[c["name"] for c in u["columns"]] for u in fresh.tables(sheet=sheet)
                  if u["display_name"] == t["display_name"]]
        if [mine] != theirs:
            raise Failure("tables", f"{t['display_name']} has columns {mine} here, {theirs} from its cells")


def check_table_parts(path):
    """The table parts of a saved .xlsx against its header cells as the model
    reads them back."""
    book = load_workbook(path)

    def header_cells(title, row, first, last):
        return book.get_range(f"{a1(row, first)}:{a1(row, last)}", sheet=title)[0]
    found = table_parts.disagreements(path, header_cells)
    if found:
        raise Failure("table part", "; ".join(found))


def table_step(gen, vm, snap):
    """One table edit as a line of Python: a new table on a data sheet, rows
    or columns inserted or deleted across one, a header written over, or a
    formula on a main sheet that reads one."""
    rng = gen.rng
    order = snap["sheet_order"]
    tables = tables_of(vm, order)
    pick = rng.random()
    if not tables or pick < 0.2:
        return new_table(gen, vm, order) or "v.recalculate()"
    sheet, t = rng.choice(tables)
    left, top, right, bottom = range_boundaries(t["ref"])
    if pick < 0.45:
        rows = rng.random() < 0.5
        first, last = (top, bottom) if rows else (left, right)
        op = rng.choice(["insert", "delete"])
        # Row deletions here spare the header row (other steps may take it).
        at = rng.randint(first + 1 if rows and op == "delete" else max(1, first - 1), last + 1)
        return f"v.{op}_{'rows' if rows else 'cols'}({at}, {rng.randint(1, 2)}, sheet={sheet!r})"
    if not t["header_row_count"]:
        # Only cells and layout edits reach a table without a header row.
        return f"v.insert_rows({top}, 1, sheet={sheet!r})"
    if pick < 0.7:
        col = rng.randint(left, right)
        names = [c["name"] for c in t["columns"]]
        value = rng.choice([rng.choice(TABLE_HEADS), rng.choice(names), f"n{rng.randint(1, 9)}", None, 7])
        if rng.random() < 0.3:
            # A macro writes it, through the same cell write.
            literal = '""' if value is None else str(value) if isinstance(value, int) else '"' + value.replace('"', '""') + '"'
            source = f'Sub P()\n Worksheets("{sheet}").Range("{a1(top, col)}").Value = {literal}\nEnd Sub'
            return f"v.run({source!r}, 'P')"
        return f"v.set_range({a1(top, col)!r}, [[{value!r}]], sheet={sheet!r})"
    return table_formula(gen, snap, t)


def new_table(gen, vm, sheets):
    """A table over a block of a data sheet that no table holds, its header
    row written first; None when there is no such block. Now and then it is
    one of TABLES with the columns of TABLE_COLUMNS, which named formulas
    read before and after it exists."""
    rng = gen.rng
    data = [s for s in sheets if gen.roles.get(s) == "data"]
    if not data:
        return None
    sheet = rng.choice(data)
    used = {n.lower() for _, t in tables_of(vm, sheets) for n in (t["name"], t["display_name"])}
    free = [n for n in TABLES if n.lower() not in used]
    named = free and rng.random() < 0.5
    heads_from = TABLE_COLUMNS if named else TABLE_HEADS[:-1]
    top, left = rng.randint(1, DATA_ROWS - 1), rng.randint(1, DATA_COLS - 1)
    bottom = rng.randint(top + 1, DATA_ROWS)
    right = rng.randint(left, min(DATA_COLS, left + len(heads_from) - 1, left + 2))
    taken = [range_boundaries(t["ref"]) for t in vm.tables(sheet=sheet)]
    if any(overlap((top, left, bottom, right), (r1, c1, r2, c2)) for c1, r1, c2, r2 in taken):
        return None
    heads = []
    for name in rng.sample(heads_from, right - left + 1):
        heads.append(name if name.lower() not in [h.lower() for h in heads] else name + "x")
    if named:
        name = rng.choice(free)
    else:
        # A copied sheet's tables take names of this form too.
        gen.serial += 1
        while f"sales_{gen.serial}" in used:
            gen.serial += 1
        name = f"Sales_{gen.serial}"
    return (f"v.set_range({a1(top, left) + ':' + a1(top, right)!r}, [{heads!r}], sheet={sheet!r}); "
            f"v.create_table({a1(top, left) + ':' + a1(bottom, right)!r}, sheet={sheet!r}, name={name!r})")


def table_formula(gen, snap, t):
    """A formula on a main sheet reading the table `t` by its columns (now and
    then one it no longer has); none spills."""
    rng = gen.rng
    mains = [s for s in snap["sheet_order"] if gen.roles.get(s) == "main"]
    if not mains:
        return "v.recalculate()"
    sheet = rng.choice(mains)
    names = [c["name"] for c in t["columns"]] + ["gone"] * (rng.random() < 0.1)
    a, b = escaped(rng.choice(names)), escaped(rng.choice(names))
    name = t["display_name"]
    text = rng.choice([f"=SUM({name}[{a}])", f"=ROWS({name})", f"=COLUMNS({name}[[{a}]:[{b}]])",
                       f"=COUNTA({name}[[#All],[{a}]])", f'=COUNTIF({name}[{a}],">2")',
                       f"=INDEX({name}[{a}],1)", f"={name}[[#Headers],[{a}]]",
                       f"=IFERROR(MATCH(3,{name}[{b}],0),-1)", f"=SUMPRODUCT({name}[{a}],{name}[{b}])"])
    row, col = rng.randint(1, ROWS), rng.randint(2, COLS)
    switch = f"v.set_sheet({sheet!r}); " if snap["active_sheet"] != sheet else ""
    return f"{switch}v.set_cell_formula({row}, {col}, {text!r})"


# ---------------------------------------------------------------------------
# Defined names, and undo and redo across them and across tables. Neither is
# undone: undo and redo across their definition leave values that the next
# recalculation must bring to what a workbook built with the names and
# tables of now gives. Workbook names name blocks of a data sheet, sheet
# names column A of their main sheet, tables blocks of a data sheet; only
# formulas of main sheets right of column A read them, so none makes a cycle.

NAME_KINDS = {"name": 4, "named formula": 5, "across": 3}
KINDS.update(NAME_KINDS)
NAMES = ["Rate", "Span", "Tot"]
TABLES = ["Sales", "Costs"]
TABLE_COLUMNS = ["x", "y"]


def name_line(gen, sheets):
    """Defines one of NAMES: for a main sheet over part of its column A, or
    for the workbook over a block of a data sheet (as a macro names a range)."""
    rng = gen.rng
    name = rng.choice(NAMES)
    mains = [s for s in sheets if gen.roles.get(s) == "main"]
    data = [s for s in sheets if gen.roles.get(s) == "data"]
    if mains and (not data or rng.random() < 0.4):
        r1 = rng.randint(1, ROWS)
        return f"v.set_sheet_named_range({rng.choice(mains)!r}, {name!r}, 'A{r1}:A{rng.randint(r1, ROWS)}')"
    macro = (f'Sub P()\n Worksheets("{rng.choice(data)}").Range("{gen.range_(DATA_ROWS, DATA_COLS)}")'
             f'.Name = "{name}"\nEnd Sub')
    return f"v.run({macro!r}, 'P')"


def named_formula_line(gen, active):
    """A formula right of column A of a main sheet that reads a name or a
    table, defined or not; None on a data sheet."""
    rng = gen.rng
    if gen.roles.get(active) != "main":
        return None
    name, table, column = rng.choice(NAMES), rng.choice(TABLES), rng.choice(TABLE_COLUMNS)
    text = rng.choice([
        f"=SUM({name})", f"=COUNT({name})*2", f"=ROWS({name})", f"=IFERROR(AVERAGE({name}),\"none\")",
        f"=SUM({table}[{column}])", f"=COUNTA({table}[#All])", f"=ROWS({table}[#Data])",
        f"=SUM({table}[[#Data],[{column}]])", f"=COUNTA({table}[[#Headers],[{column}]])",
        f"=SUM({name})+SUM({table}[{column}])",
    ])
    return f"v.set_cell_formula({rng.randint(1, ROWS)}, {rng.randint(2, COLS)}, {text!r})"


def across_line(gen, vm, sheets):
    """A definition that undo and redo step across: a table made, renamed or
    resized, or a name defined."""
    rng = gen.rng
    tables = tables_of(vm, sheets)
    pick = rng.random()
    if tables and pick < 0.3:
        sheet, t = rng.choice(tables)
        used = {n.lower() for _, u in tables for n in (u["name"], u["display_name"])}
        free = [n for n in TABLES + [f"{t['name']}_b"] if n.lower() not in used]
        if free and pick < 0.15:
            return f"v.edit_table({t['display_name']!r}, sheet={sheet!r}, display_name={rng.choice(free)!r})"
        left, top, right, bottom = range_boundaries(t["ref"])
        last = rng.randint(top + 1, max(top + 1, DATA_ROWS))
        others = [range_boundaries(u["ref"]) for s, u in tables if s == sheet and u is not t]
        if not any(overlap((top, left, last, right), (r1, c1, r2, c2)) for c1, r1, c2, r2 in others):
            return f"v.edit_table({t['display_name']!r}, sheet={sheet!r}, ref={a1(top, left) + ':' + a1(last, right)!r})"
    if pick < 0.6:
        return new_table(gen, vm, sheets) or name_line(gen, sheets)
    return name_line(gen, sheets)


def name_step(gen, kind, vm, sheets, active):
    """A line for one of NAME_KINDS. "across" queues the rest of its lines:
    a formula that reads names or tables, a recalculation, a value written,
    a definition, a recalculation, then undo and perhaps redo across the
    definition, each followed by a recalculation."""
    rng = gen.rng
    if kind == "named formula":
        return named_formula_line(gen, active) or name_line(gen, sheets)
    if kind == "name":
        return name_line(gen, sheets)
    rows, cols = gen.grid(active)
    gen.pending += [f"v.set_cell({rng.randint(1, rows)}, {rng.randint(1, cols)}, {gen.value()!r})",
                    across_line(gen, vm, sheets), "v.recalculate()", "v.undo()", "v.recalculate()"]
    if rng.random() < 0.5:
        gen.pending += ["v.redo()", "v.recalculate()"]
    formula = named_formula_line(gen, active)
    if formula:
        gen.pending.insert(0, "v.recalculate()")
        return formula
    return gen.pending.pop(0)


def names_no_table(vm, formula):
    """Whether a formula's structured reference names a table the workbook
    does not have: an OpenDocument file has no form for it."""
    tables = {n.lower() for s in vm.sheet_names() for t in vm.tables(sheet=s) for n in (t["name"], t["display_name"])}
    return any(m.lower() not in tables for m in re.findall(r"([A-Za-z_][\w.]*)\[", formula))


def saved_names(path):
    """[(name, tab position or None, text)] of the defined names of a saved .xlsx."""
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    with zipfile.ZipFile(path) as z:
        book = ElementTree.fromstring(z.read("xl/workbook.xml"))
    return [(d.get("name"), None if d.get("localSheetId") is None else int(d.get("localSheetId")), d.text)
            for d in book.iterfind("m:definedNames/m:definedName", ns) if not d.get("name").startswith("_xlnm.")]


def with_names_and_tables(vm, order):
    """A workbook read from a file that holds the sheets in order and the
    defined names and tables of `vm` (header cells empty: the rebuilt
    workbook writes them), for a rebuilt workbook to start from; None when
    `vm` has neither."""
    import tempfile
    import openpyxl
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.table import Table, TableColumn
    tables = {sheet: vm.tables(sheet=sheet) for sheet in order}
    if not vm.defined_names() and not any(tables.values()):
        return None
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "names.xlsx")
        vm.save_workbook_fast(path)
        book = openpyxl.Workbook()
        book.remove(book.active)
        for sheet in order:
            book.create_sheet(sheet)
        for name, tab, text in saved_names(path):
            (book if tab is None else book.worksheets[tab]).defined_names[name] = DefinedName(name, attr_text=text)
        for sheet, ts in tables.items():
            for t in ts:
                table = Table(name=t["name"], displayName=t["display_name"], ref=t["ref"],
                              headerRowCount=t["header_row_count"], totalsRowCount=t["totals_row_count"] or None)
                table.tableColumns = [TableColumn(id=i + 1, name=c["name"]) for i, c in enumerate(t["columns"])]
                book[sheet].add_table(table)
        book.save(path)
        return load_workbook(path)


# ---------------------------------------------------------------------------
# Spills meeting tables, and undo and redo across them. A table takes no
# spilled array: a formula in a table, or one whose spill would reach into
# one, shows #SPILL! and spills nothing, whatever edit brought the two
# together. These lines put a spill and a table on one data sheet in the
# orders users meet them: a header row typed over a spill and a table made
# there, a table first and a formula spilling into it, a table grown or rows
# inserted across both; then undo and redo across them (the model of cells
# the checks keep, SpillModel, follows below).

KINDS["spill table"] = 6
SPILL_HEADS = ["Qty", "Item", "x y", "a'b", "[c]", "#n", "p.q"]


def spill_form(rng, col):
    """A formula for column `col` of a data sheet that spills (or now and
    then gives one value), reading cells left of it."""
    r1 = rng.randint(1, DATA_ROWS - 1)
    r2 = min(DATA_ROWS, r1 + rng.randint(1, 2))
    c = col_letters(rng.randint(1, col - 1))
    return rng.choice([f"=SORT({c}{r1}:{c}{r2})", f"=TRANSPOSE({c}{r1}:{c}{r2})",
                       f"=SEQUENCE({rng.randint(1, 3)},{rng.randint(1, 3)})", f"={c}{r1}:{c}{r2}*2"])


def bounds(t):
    """A table's (top, left, bottom, right)."""
    left, top, right, bottom = range_boundaries(t["ref"])
    return top, left, bottom, right


def spill_table_step(gen, vm, snap):
    """Queues one spill-and-table sequence; returns its first line."""
    rng = gen.rng
    data = [s for s in snap["sheet_order"] if gen.roles.get(s) == "data"]
    if not data:
        return "v.recalculate()"
    sheet = rng.choice(data)
    row, col = rng.randint(1, DATA_ROWS), rng.randint(2, DATA_COLS)
    text = spill_form(rng, col)
    area = spill_area(row, col, text)
    if any(overlap(area, b) for b in spill_areas(snap["formulas"]).get(sheet, []) if b[:2] != (row, col)):
        return "v.recalculate()"
    # The header row meets the spill's area (its anchor, a cell it fills, or
    # a cell beside it), and so may the rows below.
    w = rng.randint(1, 2)
    top = rng.randint(max(1, area[0] - 1), area[2])
    left = rng.randint(max(1, area[1] - w + 1), area[3])
    rect = (top, left, top + rng.randint(1, 2), left + w - 1)
    grown = (top, left, rect[2] + 1, rect[3])
    tables = tables_of(vm, snap["sheet_order"])
    if any(overlap(grown, bounds(t)) for s, t in tables if s == sheet):
        return "v.recalculate()"
    used = {n.lower() for _, t in tables for n in (t["name"], t["display_name"])}
    gen.serial += 1
    while f"spill_{gen.serial}" in used:
        gen.serial += 1
    name = f"Spill_{gen.serial}"
    header = (f"v.set_range({a1(top, left) + ':' + a1(top, rect[3])!r}, [{rng.sample(SPILL_HEADS, w)!r}], "
              f"sheet={sheet!r})")
    table = f"v.create_table({a1(top, left) + ':' + a1(rect[2], rect[3])!r}, sheet={sheet!r}, name={name!r})"
    formula = f"v.set_sheet({sheet!r}); v.set_cell_formula({row}, {col}, {text!r})"
    if rng.random() < 0.5:
        lines = [formula, "v.recalculate()", header, table]
    else:
        lines = [header, table, formula]
    pick = rng.random()
    if pick < 0.2:
        lines.append(f"v.edit_table({name!r}, sheet={sheet!r}, ref={a1(grown[0], grown[1]) + ':' + a1(grown[2], grown[3])!r})")
    elif pick < 0.4:
        lines.append(f"v.insert_{rng.choice(['rows', 'cols'])}({rng.choice([top, top + 1, left, left + 1])}, 1, "
                     f"sheet={sheet!r})")
    lines += ["v.recalculate()", "v.undo()", "v.recalculate()"]
    if rng.random() < 0.6:
        lines += ["v.redo()", "v.recalculate()"]
    if rng.random() < 0.4:
        lines += ["v.undo()", "v.undo()", "v.recalculate()"]
    gen.pending += lines[1:]
    return lines[0]


# ---------------------------------------------------------------------------
# A model of cells for history: the constants a sequence has seen since its
# history last began. Undo, redo and an abort put back only what cells held
# then (a spilled value never becomes a constant); the header cells of
# tables, which name their columns whatever history brings back, excepted.
# Undo and redo in a row, with only recalculations between, give back the
# very state they left. After every step no table holds a spilled value and
# each header cell holds its column's name.

RESTORING = ("v.undo()", "v.redo()", "v.abort_transaction()")


def value_key(value):
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return ("number", float(value))
    return (type(value).__name__, repr(value))


def history_state(vm):
    snap = vm.snapshot(include_formulas=True)
    tables = {s: [(t["display_name"], t["ref"], [c["name"] for c in t["columns"]]) for t in vm.tables(sheet=s)]
              for s in snap["sheet_order"]}
    return snap["sheets"], snap["formulas"], tables


def check_tables(vm, snap, consts):
    """Raises Failure when a table holds a spilled value, a formula in a
    table spills, or a header cell is not its column's name."""
    competing = competing_spills(snap["formulas"])
    for sheet in snap["sheet_order"]:
        formulas = snap["formulas"].get(sheet, {})
        spilled = [cell for cell in snap["sheets"].get(sheet, {})
                   if cell not in formulas and cell not in consts.get(sheet, {})]
        for t in vm.tables(sheet=sheet):
            top, left, bottom, right = bounds(t)
            inside = [cell for cell in spilled if top <= cell[0] <= bottom and left <= cell[1] <= right]
            if inside:
                raise Failure("tables", f"{sheet}!{a1(*inside[0])} holds a spilled value inside {t['display_name']}")
            for (r, c), text in formulas.items():
                area = spill_area(r, c, text)
                if competing or not area or not (top <= r <= bottom and left <= c <= right):
                    continue
                out = [x for x in spilled if area[0] <= x[0] <= area[2] and area[1] <= x[1] <= area[3]]
                if out:
                    raise Failure("tables", f"{sheet}!{a1(r, c)} {text!r} in {t['display_name']} spills into {a1(*out[0])}")
            if t["header_row_count"]:
                heads = vm.get_range(f"{a1(top, left)}:{a1(top, right)}", sheet=sheet)[0]
                names = [c["name"] for c in t["columns"]]
                if heads != names:
                    raise Failure("tables", f"{t['display_name']} has header cells {heads} and columns {names}")


class SpillModel:
    def __init__(self):
        self.seen = set()  # (sheet, cell, value_key) of every constant seen
        self.trip = None   # (the line that goes back, the state before the step it takes back)

    def before(self, vm, line):
        """The state before an undo or redo that will step; None otherwise."""
        if line == "v.undo()" and vm.can_undo or line == "v.redo()" and vm.can_redo:
            return history_state(vm)
        return None

    def after(self, vm, line, state):
        snap = vm.snapshot(include_formulas=True)
        consts = constants(vm, snap["formulas"])
        check_tables(vm, snap, consts)
        if line in RESTORING:
            headers = {(s, (bounds(t)[0], c)) for s in snap["sheet_order"] for t in vm.tables(sheet=s)
                       if t["header_row_count"] for c in range(bounds(t)[1], bounds(t)[3] + 1)}
            for sheet, cells in consts.items():
                for cell, value in cells.items():
                    if (sheet, cell) not in headers and (sheet, cell, value_key(value)) not in self.seen:
                        raise Failure("history", f"{line} leaves {sheet}!{a1(*cell)} the constant {value!r}, "
                                                 f"which it never held")
        if state is not None and self.trip and self.trip[0] == line:
            if history_state(vm) != self.trip[1]:
                raise Failure("history", f"{line} after its opposite does not give back the state before it")
            self.trip = None
        elif state is not None:
            self.trip = ("v.redo()" if line == "v.undo()" else "v.undo()", state)
        elif line != "v.recalculate()":
            self.trip = None
        # Nothing to step back to: what was seen before matters no more.
        if not vm.can_undo and not vm.can_redo and not vm.fork().commit_transaction():
            self.seen = set()
        self.seen |= {(sheet, cell, value_key(value)) for sheet, cells in consts.items() for cell, value in cells.items()}


# ---------------------------------------------------------------------------
# Running and shortening.

LAYOUT_CUT = "cannot abort the edit transaction: the sheet layout changed since it began"
KEEPS_A_DATA_ROW = "keeps one data row"
# A sort over a table's header or totals row and rows outside the table.
KEEPS_TABLE_ROWS = "a sort keeps a table's header and totals rows in place"
# A sort over rows a spill meets: it cannot keep the spill whole.
CUTS_A_SPILL = "cannot change part of a spill: sorting "


class Run:
    """Executes lines of Python on `v`, checking after each recalculation.

    Generated lines may fail only where the model refuses an edit by design:
    a move across a range reference (ValueError), a row deletion that would
    leave a table no row of data to keep (ValueError), an OpenDocument save of
    what the format cannot hold (OSError), the abort of a transaction that a
    layout edit cut (RuntimeError). A refused edit must change
    nothing; the next check sees it if it did. A replay of a shortened
    script, which may lack a step that a later one needs, lets every
    ValueError pass as a refusal."""

    def __init__(self, folder, strict=True):
        self.env = {"v": Vm(), "reopen": lambda vm, ext: reopen(vm, ext, folder),
                    "plain_book": lambda sheets: plain_book(sheets, folder)}
        self.plain_origin = False  # whether the workbook was read from a file of plain formulas
        self.folder = folder
        self.strict = strict
        self.done = []   # the lines run so far, refused ones commented out
        self.forks = []  # (a Vm that was forked, its snapshot then)
        self.checks = {"ok": 0, "cycle": 0, "competing spills": 0, "unsaveable": 0}
        self.model = SpillModel()

    @property
    def vm(self):
        return self.env["v"]

    def do(self, line):
        before = self.vm
        was = before.snapshot(include_formulas=True) if line == "v = v.fork()" else None
        state = self.model.before(before, line)
        try:
            exec(line, self.env)
        except ValueError as e:
            if (self.strict and not line.startswith("v.move_range(") and KEEPS_A_DATA_ROW not in str(e)
                    and not (line.startswith("v.sort_range(")
                             and (KEEPS_TABLE_ROWS in str(e) or str(e).startswith(CUTS_A_SPILL)))):
                self.done.append(line)
                raise Failure("exception", f"ValueError: {e}")
            self.done.append(f"# {line}  -> ValueError: {e}")
            return
        except RuntimeError as e:
            # Aborting after a row, column or sheet edit keeps the edits and
            # closes the transaction.
            if line == "v.abort_transaction()" and str(e).startswith(LAYOUT_CUT):
                self.done.append(f"# {line}  -> RuntimeError: {e}")
                return
            self.done.append(line)
            raise Failure("exception", f"RuntimeError: {e}")
        except OSError as e:
            if save_refusal_is_due(self.vm, str(e)):
                self.done.append(f"# {line}  -> OSError: {e}")
                return
            self.done.append(line)
            raise Failure("exception", f"OSError: {e}")
        except Exception as e:  # noqa: BLE001 - any other exception is a fault
            self.done.append(line)
            raise Failure("exception", f"{type(e).__name__}: {e}")
        self.done.append(line)
        self.plain_origin |= line.startswith("v = plain_book(")
        if was is not None:
            self.forks.append((before, was))
        self.model.after(self.vm, line, state)
        if line == "v.recalculate()":
            self.checks[check(self.vm, self.folder, self.plain_origin)] += 1
            for old, snap in self.forks:
                if old.snapshot(include_formulas=True) != snap:
                    raise Failure("fork", "a forked Vm changed with its fork's edits")


def run_seed(seed, folder):
    """Runs one generated sequence; returns the Run and its Failure or None."""
    rng = random.Random(seed)
    gen = Gen(rng, folder)
    run = Run(folder)
    try:
        for line in prologue(rng, gen):
            run.do(line)
        for _ in range(rng.randint(*STEPS)):
            run.do(gen.step(run.vm))
        run.do("v.recalculate()")
    except Failure as f:
        return run, f
    return run, None


def replay(lines, folder):
    run = Run(folder, strict=False)
    try:
        for line in lines:
            run.do(line)
    except Failure as f:
        return f
    return None


def shorten(lines, kind, folder, budget=300):
    """Drops steps, in runs and then one by one, while a failure of `kind` stays."""
    lines = [x for x in lines if not x.startswith("#")]
    tries = 0

    def still_fails(candidate):
        nonlocal tries
        tries += 1
        f = replay(candidate, folder)
        return f is not None and f.kind == kind

    if not still_fails(lines):
        return None
    size = max(1, len(lines) // 2)
    while size >= 1 and tries < budget:
        i = 0
        while i < len(lines) and tries < budget:
            candidate = lines[:i] + lines[i + size:]
            if candidate and still_fails(candidate):
                lines = candidate
            else:
                i += size
        size //= 2
    return lines


def report(seed, run, failure, folder):
    text = [f"seed {seed}: {failure}", "steps so far:", REPRO_HEAD + "\n".join(run.done)]
    short = shorten(run.done, failure.kind, folder)
    if short:
        text += [f"shorter ({replay(short, folder)}):", REPRO_HEAD + "\n".join(short)]
    return "\n".join(text)


def seeds_to_run():
    seeds_env = os.environ.get("VERDAMO_DIFF_SEEDS")
    if seeds_env:
        first, _, last = seeds_env.partition(":")
        return list(range(int(first), int(last)))
    return list(range(SEQUENCES))


SEEDS = seeds_to_run()


@pytest.mark.parametrize("seeds", [SEEDS[i:i + CHUNK] for i in range(0, len(SEEDS), CHUNK)],
                         ids=lambda s: f"seeds{s[0]}-{s[-1]}")
def test_values_after_random_edits_match_a_rebuilt_and_a_reloaded_workbook(seeds, tmp_path):
    failures, checks = [], {}
    for seed in seeds:
        run, failure = run_seed(seed, str(tmp_path))
        if failure:
            failures.append(report(seed, run, failure, str(tmp_path)))
        for k, n in run.checks.items():
            checks[k] = checks.get(k, 0) + n
    if failures:
        pytest.fail("\n\n".join(failures), pytrace=False)
    # Skipped checks stay rare, or the sequences would test little.
    assert checks["ok"] >= 0.9 * sum(checks.values()), checks


# ---------------------------------------------------------------------------
# A check per row over a column of formulas (duplicates, ranks, shares): each
# reader reads every formula of the column. Values and formulas edited one at
# a time between recalculations (readers and the column read alike, cleared,
# entered in a batch, undone) must leave what a new Vm holding the same cells
# gives after one recalculation.

COLUMN_ROWS = 30
# Copies of one form share it: the compact ones and those that run a tree at
# their own row (what reads the row, a range with one end fixed, nested calls).
COLUMN_FORMS = ["=A{r}*2", "=A{r}-1", "=MOD(A{r}*7,5)", "=IF(A{r}>3,A{r}*ROW(),ROUND(A{r}/3,2))",
                "=SUM($A$1:A{r})-MAX(A{r}:A{r})", '=LET(x,A{r},IF(x>4,"big",x+0.5))']
READER_FORMS = {
    3: ["=INDEX($B$1:$B${n},{k})", "=MATCH(B{r},$B$1:$B${n},0)", "=COUNTIF($B$1:$B${n},B{r})",
        '=SUMIF(B:B,">"&B{r})', "=SUM(B$1:B{r})"],
    4: ["=RANK.EQ(B{r},$B$1:$B${n})", "=B{r}/SUM($B$1:$B${n})", "=COUNTIF($C$1:$C${n},C{r})+MAX(B:B)",
        "=SUM(B{r}:C{r})"],
    5: ["=SUM(Data!$A$1:$A${n})-D{r}", "=INDEX(Data!A:A,{k})", "=COUNTIF(Data!$A$1:$A${n},\">\"&C{r})"],
}
DATA_FORMS = ["=COUNTIF(Sheet1!$C$1:$C${n},Sheet1!C{r})", "=Sheet1!B{r}+INDEX(Sheet1!$D$1:$D${n},{k})"]


def column_form(rng, forms, r):
    return rng.choice(forms).format(r=r, n=COLUMN_ROWS, k=rng.randrange(1, COLUMN_ROWS + 1))


def same_as_new_vm(vm):
    snap = vm.snapshot(include_formulas=True)
    fresh = Vm()
    fresh.set_sheet("Data")
    for sheet in ("sheet1", "data"):
        fresh.set_sheet(sheet)
        formulas = snap["formulas"].get(sheet, {})
        for (row, col), value in snap["sheets"].get(sheet, {}).items():
            if (row, col) not in formulas:
                fresh.set_cell(row, col, value)
        fresh.set_cell_formula_batch(formulas)
    fresh.recalculate()
    want = fresh.snapshot()["sheets"]
    for sheet in ("sheet1", "data"):
        mine, theirs = snap["sheets"].get(sheet, {}), want.get(sheet, {})
        for cell in sorted(set(mine) | set(theirs)):
            assert same(mine.get(cell), theirs.get(cell)), \
                f"{sheet}!{a1(*cell)} {snap['formulas'].get(sheet, {}).get(cell)!r}: {mine.get(cell)!r} here, " \
                f"{theirs.get(cell)!r} in a new Vm"


@pytest.mark.parametrize("seed", range(8))
def test_readers_of_a_column_of_formulas_after_edits(seed):
    rng = random.Random(seed)
    n = COLUMN_ROWS
    vm = Vm()
    vm.set_sheet("Data")
    vm.set_cell_formula_batch({(r, 1): column_form(rng, DATA_FORMS, r) for r in range(1, n + 1)})
    vm.set_sheet("Sheet1")
    vm.set_range(f"A1:A{n}", [[rng.randrange(8)] for _ in range(n)])
    cells = {(r, 2): column_form(rng, COLUMN_FORMS, r) for r in range(1, n + 1)}
    for col, forms in READER_FORMS.items():
        cells.update({(r, col): column_form(rng, forms, r) for r in range(1, n + 1)})
    vm.set_cell_formula_batch(cells)
    vm.recalculate()
    same_as_new_vm(vm)
    for step in range(14):
        r = rng.randrange(1, n + 3)
        kind = rng.randrange(8)
        if kind == 0:
            vm.set_cell(r, 1, rng.randrange(8))
        elif kind == 1:
            vm.set_cell_formula(r, 2, column_form(rng, COLUMN_FORMS, r))
        elif kind == 2:
            col = rng.choice(list(READER_FORMS))
            vm.set_cell_formula(r, col, column_form(rng, READER_FORMS[col], r))
        elif kind == 3:
            vm.set_range(a1(r, rng.randrange(2, 6)), [[None]])
        elif kind == 4:
            vm.set_cell_formula_batch({(q, 2): column_form(rng, COLUMN_FORMS, q) for q in rng.sample(range(1, n), 3)})
        elif kind == 5:
            # Rows in or out through the column of copies.
            if rng.randrange(2):
                vm.insert_rows(r, rng.randrange(1, 3))
            else:
                vm.delete_rows(r, rng.randrange(1, 3))
        else:
            vm.undo()
        vm.recalculate()
        same_as_new_vm(vm)


# ---------------------------------------------------------------------------
# Work recalculations keep from one to the next: aggregates of a long range
# read by many formulas, exact-lookup indexes (a changed key taken in, an edit
# of the returned column leaving them be), sorted keys, and lookups reading
# the column another lookup picks. Keys, returned cells and sorted keys edited
# between recalculations, rows inserted and deleted through the ranges, and
# undo must leave what a new Vm holding the same cells gives.

KEPT_ROWS = 400
KEPT_FORMS = [
    "=MAX($B$1:$B$400)-B{r}", "=MIN($B$1:$B$400)", "=AVERAGE($B$1:$B$400)", "=COUNT($B$1:$B$400)",
    "=COUNTA($A$1:$A$400)", "=PRODUCT($D$1:$D$400)", "=SUM(OFFSET($B$1,0,0,COUNT($B:$B),1))",
    "=MAX(OFFSET($B$1,0,0,COUNT($B:$B),1))", "=SUM(OFFSET($B$1,F{r},0,F{r}-30,1))",
    '=XLOOKUP(F{r},$A$1:$A$400,$B$1:$B$400,"none")', "=MATCH(F{r},$A$1:$A$400,0)",
    '=XLOOKUP(F{r},$A$1:$A$400,XLOOKUP("v",$A$1:$D$1,$A$1:$D$400),"none")',
    "=VLOOKUP(F{r}*2,$C$1:$D$400,2,TRUE)", "=MATCH(F{r}*2-1,$C$1:$C$400,1)",
    '=XLOOKUP(F{r}*2,$C$1:$C$400,$B$1:$B$400,"none",-1,2)',
]


@pytest.mark.parametrize("seed", range(4))
def test_work_kept_between_recalculations_follows_edits(seed):
    rng = random.Random(seed)
    n = KEPT_ROWS
    vm = Vm()

    def key():
        return rng.randrange(60) if rng.randrange(6) else rng.choice(["a", "B", None, True])

    def sorted_key(r):
        return r * 2 + rng.randrange(2) if rng.randrange(6) else None

    vm.set_range(f"A1:D{n}", [[key(), rng.randrange(-50, 50) * 0.5, sorted_key(r), rng.choice([1, 1, 1, -1, 2])]
                              for r in range(1, n + 1)])
    vm.set_cell(1, 2, "v")
    vm.set_range("F1:F40", [[rng.randrange(70)] for _ in range(40)])
    vm.set_cell_formula_batch({(r, c): rng.choice(KEPT_FORMS).format(r=r) for r in range(1, 41) for c in (7, 8)})
    vm.recalculate()
    same_as_new_vm(vm)
    for step in range(16):
        r = rng.randrange(2, n + 1)
        kind = rng.randrange(7)
        if kind == 0:
            vm.set_cell(r, 1, key())                      # a key
        elif kind == 1:
            vm.set_cell(r, 2, rng.randrange(-50, 50))    # a returned cell
        elif kind == 2:
            vm.set_cell(r, 3, sorted_key(r))             # a sorted key
        elif kind == 3:
            vm.insert_rows(r, 1 + rng.randrange(3))       # rows through the ranges
        elif kind == 4:
            vm.delete_rows(r, 1)
        elif kind == 5:
            vm.set_cell(rng.randrange(1, 41), 6, rng.randrange(70))
        else:
            vm.undo()
        vm.recalculate()
        same_as_new_vm(vm)


# ---------------------------------------------------------------------------
# A criterion on every row over a column of formulas (D =B{r}*2 or ="k"&B{r},
# E reading the whole of D), keys distinct or repeated, entered in a batch
# after the values as a sheet is filled: the first recalculation, and those
# after a key edited (one formula of D changes, every criterion reads it
# again), a formula of D replaced by a constant and that undone, give what
# the criteria give counted here.

CRITERIA_ROWS = 300
NUMBER_CRITERIA = ["=COUNTIF($D$1:$D${n},D{r})", "=SUMIF($D$1:$D${n},D{r},$B$1:$B${n})",
                   '=COUNTIFS($D$1:$D${n},">="&D{r},$B$1:$B${n},"<>"&B{r})', '=AVERAGEIF($D$1:$D${n},"<"&D{r})',
                   '=COUNTIF($D$1:$D${n},"<>"&D{r})']
TEXT_CRITERIA = ["=COUNTIF($D$1:$D${n},D{r})", "=SUMIF($D$1:$D${n},D{r},$B$1:$B${n})",
                 '=COUNTIF($D$1:$D${n},"<>"&D{r})', "=COUNTIFS($D$1:$D${n},D{r},$B$1:$B${n},B{r})"]


def counted_criterion(form, r, b, d):
    """What the criterion `form` of row r gives over the keys b and the
    column d (lists by row - 1)."""
    rows = range(len(d))
    mine = d[r - 1]
    if form.startswith("=COUNTIF($D") and "<>" in form:
        return sum(1 for i in rows if d[i] != mine)
    if form.startswith("=COUNTIF("):
        return sum(1 for i in rows if d[i] == mine)
    if form.startswith("=SUMIF("):
        return sum(b[i] for i in rows if d[i] == mine)
    if form.startswith("=COUNTIFS") and ">=" in form:
        return sum(1 for i in rows if d[i] >= mine and b[i] != b[r - 1])
    if form.startswith("=COUNTIFS"):
        return sum(1 for i in rows if d[i] == mine and b[i] == b[r - 1])
    below = [d[i] for i in rows if d[i] < mine]
    return sum(below) / len(below) if below else ExcelError("#DIV/0!")


def check_criteria(vm, forms, n):
    b = [vm.get_cell(r, 2) for r in range(1, n + 1)]
    d = [vm.get_cell(r, 4) for r in range(1, n + 1)]
    for r in range(1, n + 1):
        form = forms[r % len(forms)]
        want = counted_criterion(form, r, b, d)
        got = vm.get_cell(r, 5)
        assert same(got, want) or isinstance(want, float) and abs(got - want) < 1e-9 * abs(want), \
            f"E{r} {form.format(r=r, n=n)}: {got!r}, counted {want!r}"


@pytest.mark.parametrize("texts", [False, True], ids=["numbers", "texts"])
@pytest.mark.parametrize("repeated", [False, True], ids=["distinct", "repeated"])
def test_criteria_on_every_row_over_a_formula_column(texts, repeated):
    n = CRITERIA_ROWS
    forms = TEXT_CRITERIA if texts else NUMBER_CRITERIA
    vm = Vm()
    vm.set_range(f"B1:B{n}", [[r % 7 if repeated else r] for r in range(n)])
    cells = {(r, 4): f'="k"&B{r}' if texts else f"=B{r}*2" for r in range(1, n + 1)}
    cells.update({(r, 5): forms[r % len(forms)].format(r=r, n=n) for r in range(1, n + 1)})
    vm.set_cell_formula_batch(cells)
    vm.recalculate()
    check_criteria(vm, forms, n)
    # A key edited: its formula of D changes, every criterion runs again.
    vm.set_cell(5, 2, 3 if repeated else 999)
    vm.recalculate()
    check_criteria(vm, forms, n)
    # A formula of D replaced by a constant another row's formula also gives.
    vm.set_cell(7, 4, "k4" if texts else 8)
    vm.recalculate()
    check_criteria(vm, forms, n)
    vm.undo()
    vm.recalculate()
    check_criteria(vm, forms, n)
