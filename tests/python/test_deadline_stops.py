"""Deadlines that hold near their figure, and what they leave.

- A macro stopped by its deadline while it repeats an operation over a sheet
  leaves the workbook as whole statements left it: exactly n or n + 1 of
  them, when the counter after the statement says n (the stop may fall inside
  the operation, between it and the counter, or inside the counter).
- A later run on the same Vm works.
- A timeout too large for the clock is a long timeout, not an immediate one.
- A load's deadline covers range lists and the model built from the read; a
  package's directory is checked before its file is read whole.

The interior of each operation is swept stop by stop in
tests/cpp/vm_deadline_stops_test.cpp; figures belong to bench/."""
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

import verdamo

ROWS = 20_000


def book():
    """Numbers in A and B, formulas in C reading them, and a second sheet
    reading the first."""
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    vm.set_range(f"A1:B{ROWS}", [[(r * 37) % 101, r % 7] for r in range(ROWS)])
    vm.begin_transaction()
    for r in range(1, 51):
        vm.set_cell_formula(r, 3, f"=A{r}+B{r + 1}*2")
    vm.commit_transaction()
    vm.run('Sub M()\n Worksheets.Add\n ActiveSheet.Name = "Other"\n Range("A1").Formula = "=Sheet1!A7+1"\n'
           ' Worksheets("Sheet1").Activate\nEnd Sub\n', "M")
    return vm


def state(vm):
    """What a statement may change, with the values a stopped recalculation
    left due brought up to date (they wait for the next one by design)."""
    vm.recalculate()
    found = vm.snapshot(include_formulas=True)
    found["autofilter"] = vm.autofilter("sheet1")
    found["formats"] = [vm.get_cell_number_format(r, c) for r, c in ((1, 1), (2, 2), (ROWS, 2), (ROWS + 3, 1))]
    found["history"] = (vm.can_undo, vm.can_redo)
    return found


OPERATIONS = [
    ("rows inserted", 'Rows(3).Insert'),
    ("rows deleted", 'Rows("3:4").Delete'),
    ("column inserted", 'Columns(1).Insert'),
    ("cells inserted with a shift", 'Range("A2:B2").Insert Shift:=xlDown'),
    ("cells deleted with a shift", 'Range("A2:B3").Delete Shift:=xlUp'),
    ("number format", f'Range("A1:B{ROWS}").NumberFormat = "0.00"'),
    ("autofilter", f'Range("A1:B{ROWS}").AutoFilter Field:=1, Criteria1:=">50"'),
    ("sort", f'Range("A1:B{ROWS}").Sort Key1:=Range("A1")'),
    ("copy", f'Range("A1:B{ROWS}").Copy Range("H1")'),
    ("clear", f'Range("A1:B{ROWS}").ClearContents'),
    ("fill", f'Range("A1:B{ROWS}").Value = 3'),
    ("formula", f'Range("K1").Formula = "=SUM(LARGE(A1:A{ROWS},SEQUENCE(2000)))"'),
]


@pytest.mark.parametrize("statement", [s for _, s in OPERATIONS], ids=[w for w, _ in OPERATIONS])
def test_a_stopped_run_leaves_whole_statements_and_the_next_run_works(statement):
    vm = book()
    with pytest.raises(TimeoutError, match="^TIMEOUT:"):
        vm.run(f"Dim n\nSub M()\n Do\n  {statement}\n  n = n + 1\n Loop\nEnd Sub\n", "M", timeout_ms=50)
    done = vm.variables()["n"] or 0
    now = state(vm)

    def after(k):
        ref = book()
        if k:
            ref.run(f"Sub R()\n For i = 1 To {k}\n  {statement}\n Next\nEnd Sub\n", "R")
        return state(ref)

    assert now in (after(done), after(done + 1)), done
    vm.run('Sub W()\n Range("J1").Value = 7\nEnd Sub\n', "W")
    assert vm.get_cell(1, 10) == 7


@pytest.mark.parametrize("timeout_ms", [10**13, 2**63, 2**64 - 1])
def test_a_timeout_too_large_for_the_clock_is_a_long_one(timeout_ms, tmp_path):
    loop = "Sub M()\n For i = 1 To 100000: x = i: Next\n Range(\"A1\").Value = x\nEnd Sub\n"
    vm = verdamo.Vm(timeout_ms=timeout_ms)
    vm.run(loop, "M")
    assert vm.get_cell(1, 1) == 100000
    verdamo.Vm().run(loop, "M", timeout_ms=timeout_ms)
    path = str(tmp_path / "book.xlsx")
    vm.save_workbook(path)
    assert verdamo.load_workbook(path, timeout_ms=timeout_ms).get_cell(1, 1) == 100000


def test_a_timeout_past_an_unsigned_64_bit_integer_is_refused():
    with pytest.raises(OverflowError, match="timeout_ms"):
        verdamo.Vm(timeout_ms=2**64)
    with pytest.raises(OverflowError, match="timeout_ms"):
        verdamo.Vm().run("Sub M()\nEnd Sub\n", "M", timeout_ms=2**64)


def with_sheet_xml(base, out, insert):
    """A copy of the package `base` whose first sheet has `insert` after its cells."""
    with zipfile.ZipFile(base) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b"</sheetData>", b"</sheetData>" + insert.encode(), 1)
            z.writestr(item, data)


def test_a_load_deadline_holds_over_long_range_lists(tmp_path):
    base = str(tmp_path / "base.xlsx")
    vm = verdamo.Vm()
    vm.set_cell(1, 1, 1)
    vm.save_workbook(base)
    ranges = " ".join(f"A{2 * i + 1}" for i in range(400_000))
    rule = ('<conditionalFormatting sqref="{}"><cfRule type="cellIs" dxfId="0" priority="1" operator="greaterThan">'
            "<formula>5</formula></cfRule></conditionalFormatting>").format(ranges)
    validations = ('<dataValidations count="1"><dataValidation type="whole" operator="greaterThan" sqref="{}">'
                   "<formula1>1</formula1></dataValidation></dataValidations>").format(ranges)
    path = str(tmp_path / "lists.xlsx")
    with_sheet_xml(base, path, rule * 2 + validations)
    # Read whole it takes a good part of a second; the lists alone far more than this.
    with pytest.raises(OSError, match="^READER_TIMEOUT: workbook read exceeded its deadline$"):
        verdamo.load_workbook(path, timeout_ms=60)
    assert verdamo.load_workbook(path).get_cell(1, 1) == 1


def stored_entry_package(base, out, size):
    """`base` rewritten stored, with an entry of `size` zero bytes (a hole in
    the file) at its end."""
    def local(name, n, crc):
        return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, n, n, len(name), 0) + name

    def central(name, n, crc, at):
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, n, n, len(name),
                           0, 0, 0, 0, 0, at) + name

    directory = b""
    with zipfile.ZipFile(base) as zin, open(out, "wb") as f:
        entries = [(i.filename.encode(), zin.read(i.filename)) for i in zin.infolist()]
        for name, data in entries:
            at, crc = f.tell(), zlib.crc32(data)
            f.write(local(name, len(data), crc) + data)
            directory += central(name, len(data), crc, at)
        at, name = f.tell(), b"xl/media/big.bin"
        f.write(local(name, size, 0))
        f.seek(size, 1)
        directory += central(name, size, 0, at)
        start = f.tell()
        f.write(directory)
        n = len(entries) + 1
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(directory), start, 0))


def test_an_entry_past_the_limit_is_refused_before_the_file_is_read(tmp_path):
    base = str(tmp_path / "base.xlsx")
    verdamo.Vm().save_workbook(base)
    path = str(tmp_path / "big.xlsx")
    stored_entry_package(base, path, 1 << 30)
    # In a process of its own, whose peak memory (VmHWM, its own since exec)
    # is the load's.
    probe = ("import verdamo\n"
             "try:\n verdamo.load_workbook(%r)\nexcept OSError as e:\n print(e)\n"
             "print(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')))\n" % path)
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True).stdout.split("\n")
    assert out[0] == "ZIP entry is too large: xl/media/big.bin (1073741824 bytes; maximum is 268435456)"
    assert int(out[1]) < (256 << 10), "kilobytes resident: the entry was read"
