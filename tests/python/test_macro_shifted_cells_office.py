"""Cells deleted and inserted with a shift, against LibreOffice: each edit of
a fixed-seed list (up, left, down or right, over a block drawn inside a data
block) is made here by a macro and by LibreOffice itself on the same
workbook, and the values of formulas reading the shifted cells, their
neighbours and ranges across them, on the data sheet and on another sheet,
agree cell for cell. LibreOffice's VBA mode also picks the shift that a
Delete or Insert without Shift makes; where it parts from the common
application, the difference is listed with its reason."""
import random
import re

import openpyxl
import pytest

import office
import verdamo

SEED = 316
ROWS, COLS = 16, 6  # the data block, A1:F16
FORMULAS = 36


def letter(c):
    return "ABCDEF"[c - 1]


def draw_formulas(rng):
    """Formula bodies over the data block: cells, ranges inside it and ranges
    reaching past it, in several functions."""
    def cell():
        return f"{letter(rng.randint(1, COLS))}{rng.randint(1, ROWS)}"

    def block(wide=False):
        r1, c1 = rng.randint(1, ROWS), rng.randint(1, COLS)
        r2 = min(ROWS + (4 if wide else 0), r1 + rng.randint(0, 6))
        c2 = min(COLS + (2 if wide else 0), c1 + rng.randint(0, 3))
        return f"{'ABCDEFGH'[c1 - 1]}{r1}:{'ABCDEFGH'[c2 - 1]}{r2}"

    forms = [
        lambda: f"{cell()}",
        lambda: f"{cell()}*2+{cell()}",
        lambda: f"SUM({block()})",
        lambda: f"SUM({block(True)})",
        lambda: f"COUNT({block()})+MAX({block()})",
        lambda: f"SUMPRODUCT(({block()})*1)",
        lambda: f"AVERAGE({letter(c := rng.randint(1, COLS))}1:{letter(c)}{ROWS})",
        lambda: f"SUM({rng.randint(1, ROWS)}:{rng.randint(1, ROWS)})",
        lambda: f"INDEX({block()},1,1)",
    ]
    return [rng.choice(forms)() for _ in range(FORMULAS)]


def draw_edits(rng, count=16):
    out = []
    for k in range(count):
        op, shift = [("delete_cells", "up"), ("delete_cells", "left"), ("insert_cells", "down"),
                     ("insert_cells", "right")][k % 4]
        r1, c1 = rng.randint(1, ROWS - 2), rng.randint(1, COLS - 2)
        r2, c2 = r1 + rng.randint(0, 2), c1 + rng.randint(0, 2)
        out.append({"op": op, "sheet": "Data", "first_row": r1, "first_col": c1, "last_row": r2, "last_col": c2,
                    "shift": shift})
    return out


def qualified(body):
    """The body with every cell, range and row-span reference read on Data."""
    return re.sub(r"(?<![A-Za-z!:$])(\$?[A-H]\$?\d+(?::\$?[A-H]\$?\d+)?|\d+:\d+)(?![\w(])", r"Data!\1", body)


def build(path, bodies):
    rng = random.Random(SEED + 1)
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    for r in range(1, ROWS + 1):
        for c in range(1, COLS + 1):
            data.cell(r, c, rng.randint(-20, 60))
    calc = wb.create_sheet("Calc")
    # On the data sheet below every band a shift reaches, and on Calc
    # through the sheet's name.
    for i, body in enumerate(bodies):
        data.cell(ROWS + 10 + i, 8, "=" + body)
        calc.cell(i + 1, 1, "=" + qualified(body))
    wb.save(path)


def macro(edit):
    a = f"{letter(edit['first_col'])}{edit['first_row']}:{letter(edit['last_col'])}{edit['last_row']}"
    verb = "Delete" if edit["op"] == "delete_cells" else "Insert"
    shift = {"up": "xlUp", "left": "xlToLeft", "down": "xlDown", "right": "xlToRight"}[edit["shift"]]
    return f'Sub M()\nWorksheets("Data").Range("{a}").{verb} Shift:={shift}\nEnd Sub\n'


def ours(path, edit):
    vm = verdamo.load_workbook(str(path))
    vm.run(macro(edit), "M")
    vm.recalculate()
    data, calc = vm.get_sheet("data"), vm.get_sheet("calc")
    return ({i: data.get((ROWS + 10 + i, 8)) for i in range(FORMULAS)},
            {i: calc.get((i + 1, 1)) for i in range(FORMULAS)})


def same(a, b):
    if isinstance(a, verdamo.ExcelError):
        a = str(a)
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))
    return a == b


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    d = tmp_path_factory.mktemp("shifts")
    rng = random.Random(SEED)
    bodies = draw_formulas(rng)
    edits = draw_edits(rng)
    build(d / "book.xlsx", bodies)
    books = office.edited_books([(d / "book.xlsx", [e]) for e in edits], d / "lo")
    return d / "book.xlsx", bodies, edits, books


def test_values_agree_after_each_shift(cases):
    path, bodies, edits, books = cases
    differing = {}
    for edit, lo_book in zip(edits, books):
        wb = openpyxl.load_workbook(lo_book, data_only=True)
        theirs = ({i: wb["Data"].cell(ROWS + 10 + i, 8).value for i in range(FORMULAS)},
                  {i: wb["Calc"].cell(i + 1, 1).value for i in range(FORMULAS)})
        mine = ours(path, edit)
        for side in (0, 1):
            for i in range(FORMULAS):
                if not same(mine[side][i], theirs[side][i]):
                    differing[(macro(edit).split("\n")[1], ("Data", "Calc")[side], bodies[i])] = (
                        mine[side][i], theirs[side][i])
    office.assert_known_differences(differing, {})


# Delete and Insert without Shift, as LibreOffice's VBA mode picks the shift.
DEFAULTS = ['Range("B2:B3").Delete', 'Range("B2:C2").Delete', 'Range("B2:C3").Delete', 'Range("C2").Delete',
            'Range("B2:C2").Insert', 'Range("B2:C3").Insert', 'Range("B3").Insert', 'Range("B2:B3").Insert',
            'Range("C2").Insert']
POSITION = ("LibreOffice's VBA mode picks Insert's shift by the block's position (right when its first column "
            "lies past its first row); the common application decides by its shape: right only for a block "
            "taller than wide")
KNOWN_DEFAULTS = {'Range("B2:B3").Insert': POSITION, 'Range("C2").Insert': POSITION}


def test_the_shift_picked_without_shift_is_the_applications(tmp_path):
    fill = "".join(f" Cells({r}, {c}).Value = {r * 10 + c}\n" for r in range(1, 6) for c in range(1, 5))
    differing = {}
    for stmt in DEFAULTS:
        vm = verdamo.Vm()
        vm.run("Sub Main()\n" + fill + " " + stmt + "\nEnd Sub\n", "Main")
        mine = {k: v for k, v in vm.get_sheet("sheet1").items()}
        cells, error = office.vba_mode_cells("Sub Main()\n" + fill + " " + stmt + "\nEnd Sub\n", tmp_path / "vba")
        assert error is None, stmt
        theirs = {k: int(v) for k, (kind, v) in cells.items() if v is not None}
        if mine != theirs:
            differing[stmt] = (mine, theirs)
    office.assert_known_differences(differing, KNOWN_DEFAULTS)
