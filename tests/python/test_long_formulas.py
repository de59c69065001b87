"""Formulas as long as a file holds (8,192 characters) built from chains of
"+", "-", "*" and "&" over a thousand cells and more: they parse, compute,
recalculate, follow row edits, save and load again in both formats as
LibreOffice reads them; nesting as deep stays refused. And a formula of a
loaded file that cannot be computed (its text does not read, or passes a
limit) takes its error value at recalculation, not the value it was saved
with, and the recalculation names it every time."""
import zipfile

import openpyxl
import pytest

import office
from verdamo import ExcelError, Vm, load_workbook

MAX_CHARS = 8192  # the longest formula an .xlsx cell holds, "=" left out
NUM = ExcelError("#NUM!")


def inputs(n):
    # Ones, with a few twos so that products stay finite and differ.
    return [2 if r % 250 == 0 else 1 for r in range(1, n + 1)]


def chain(op, row0=1):
    """The longest chain of A-cells joined by `op` that fits, and its length."""
    body, n = f"A{row0}", 1
    while len(body) + len(op) + len(f"A{row0 + n}") <= MAX_CHARS:
        body += f"{op}A{row0 + n}"
        n += 1
    return "=" + body, n


def value(op, xs):
    if op == "+":
        return sum(xs)
    if op == "-":
        return xs[0] - sum(xs[1:])
    if op == "*":
        p = 1
        for x in xs:
            p *= x
        return p
    return "".join(str(x) for x in xs)


OPS = ["+", "-", "*", "&"]


def book():
    vm = Vm()
    longest = max(chain(op)[1] for op in OPS)
    for r, x in enumerate(inputs(longest + 2), 1):
        vm.set_cell(r, 1, x)
    for i, op in enumerate(OPS):
        vm.set_cell_formula(1, 3 + i, chain(op)[0])
    return vm


def expected(vm, row=1):
    out = []
    for op in OPS:
        n = chain(op)[1]
        out.append(value(op, [vm.get_cell(r, 1) for r in range(row, row + n)]))
    return out


def row_values(vm, row=1):
    return [vm.get_cell(row, 3 + i) for i in range(len(OPS))]


def test_chains_of_the_longest_formula_compute_and_recalculate():
    vm = book()
    assert all(chain(op)[1] > 1000 for op in OPS)
    assert row_values(vm) == expected(vm)
    vm.set_cell(7, 1, 3)
    assert vm.recalculate() == []
    assert row_values(vm) == expected(vm)
    # Rows inserted above rewrite every reference of every chain.
    vm.insert_rows(1, 1)
    vm.set_cell(1, 1, 5)  # in no chain
    assert vm.recalculate() == []
    assert row_values(vm, 2) == expected(vm, 2)
    vm.delete_rows(3, 1)  # through every chain: a reference becomes #REF!
    assert vm.recalculate() == []
    assert row_values(vm, 2) == [ExcelError("#REF!")] * len(OPS)


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_chains_save_and_load_as_libreoffice_reads_them(tmp_path, ext):
    vm = book()
    want = expected(vm)
    path = tmp_path / f"chains.{ext}"
    vm.save_workbook(str(path))
    again = load_workbook(str(path))
    assert again.recalculate() == []
    assert row_values(again) == want
    if ext == "xlsx":
        office.strip_cached_values(path, tmp_path / "stripped.xlsx")
        path = tmp_path / "stripped.xlsx"
    theirs = next(iter(office.values(path, tmp_path / "lo").values()))
    assert [theirs.get((1, 3 + i)) for i in range(len(OPS))] == [str(w) if isinstance(w, str) else w for w in want]


def test_chains_in_a_loaded_file_compute(tmp_path):
    path = tmp_path / "written.xlsx"
    wb = openpyxl.Workbook()
    xs = inputs(2000)
    for r, x in enumerate(xs, 1):
        wb.active.cell(r, 1, x)
    for i, op in enumerate(OPS):
        wb.active.cell(1, 3 + i, chain(op)[0])
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    assert row_values(vm) == expected(vm)


def test_nesting_stays_limited_where_chains_are_not():
    vm = Vm()
    vm.set_cell_formula(1, 1, "=" + "(" * 256 + "1" + ")" * 256)
    with pytest.raises(ValueError, match="^Formula nesting exceeds the maximum depth of 256$"):
        vm.set_cell_formula(1, 1, "=" + "(" * 257 + "1" + ")" * 257)
    with pytest.raises(ValueError, match="^Formula nesting exceeds the maximum depth of 256$"):
        vm.set_cell_formula(1, 1, "=" + "ABS(" * 257 + "1" + ")" * 257)
    with pytest.raises(ValueError, match="^Formula AST exceeds the maximum depth of 256$"):
        vm.set_cell_formula(1, 1, "=" + "1+1*(" * 129 + "1" + ")" * 129)
    # 90,000 operands: far past any nesting, well within the node limit.
    vm.set_cell_formula(2, 1, "=" + "+".join(["1"] * 90_000))
    assert vm.get_cell(2, 1) == 90_000
    assert vm.recalculate() == []
    assert vm.get_cell(2, 1) == 90_000


def with_formulas(path, formulas):
    """An .xlsx whose sheet holds 5 in A1 and, from B1 on, each formula with
    the cached value 7 (written into the part as is: no writer would)."""
    wb = openpyxl.Workbook()
    wb.active["A1"] = 5
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    cells = "".join(f'<c r="{chr(66 + i)}1"><f>{f}</f><v>7</v></c>' for i, f in enumerate(formulas))
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    sheet = sheet.replace('<c r="A1" t="n"><v>5</v></c>', f'<c r="A1" t="n"><v>5</v></c>{cells}')
    assert cells in sheet
    parts["xl/worksheets/sheet1.xml"] = sheet.encode()
    with zipfile.ZipFile(path, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    return path


# (formula as the file holds it, the message recalculation gives)
UNCOMPUTABLE = [
    ("1+", "Unexpected end of formula"),
    ("(" * 300 + "1" + ")" * 300, "Formula nesting exceeds the maximum depth of 256"),
    ("1+1*(" * 150 + "1" + ")" * 150, "Formula AST exceeds the maximum depth of 256"),
]


def test_a_loaded_formula_that_cannot_be_computed_takes_its_error_value(tmp_path):
    formulas = [f for f, _ in UNCOMPUTABLE] + ["B1*2", "A1+1"]
    vm = load_workbook(str(with_formulas(tmp_path / "bad.xlsx", formulas)))
    assert vm.get_cell(1, 2) == 7  # as saved, until recalculated
    n = len(UNCOMPUTABLE)
    for _ in range(2):
        failed = vm.recalculate()
        assert failed == [("sheet", 1, 2 + i, message) for i, (_, message) in enumerate(UNCOMPUTABLE)]
        assert [vm.get_cell(1, 2 + i) for i in range(n)] == [NUM] * n
        # What reads one takes its error; the rest computes.
        assert (vm.get_cell(1, 2 + n), vm.get_cell(1, 3 + n)) == (NUM, 6)
    # Written over, a cell computes again.
    vm.set_cell_formula(1, 2, "=A1+2")
    assert vm.recalculate() == [("sheet", 1, 2 + i, m) for i, (_, m) in enumerate(UNCOMPUTABLE) if i]
    assert (vm.get_cell(1, 2), vm.get_cell(1, 2 + n)) == (7, 14)
