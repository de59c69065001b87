"""Deadlines that hold near their figure, and what they leave.

- A macro stopped by its deadline while it repeats an operation over a sheet
  leaves the workbook as whole statements left it: exactly n or n + 1 of
  them, when the counter after the statement says n (the stop may fall inside
  the operation, between it and the counter, or inside the counter).
- A later run on the same Vm works.
- A statement over many areas (the cells of a checkerboard), stopped by its
  deadline or by Ctrl-C, changes every area or none.
- A timeout too large for the clock is a long timeout, not an immediate one.
- A load's deadline covers range lists and the model built from the read; a
  package's directory is checked before its file is read whole.
- A load of formulas that share no form (each with a constant of its own)
  answers its deadline and Ctrl-C wherever they come, the sharing of their
  forms included.
- Forms crafted to crowd one part of the form table under a key a test fixes
  crowd it under that key only: under another the file loads about as fast
  as one of forms spread at random, and under either it answers its stops.
- Macro statements over a name of many areas (a row insert, the name's
  Count) and a snapshot with the formulas' dependencies answer Ctrl-C and
  the deadline wherever they come.

The interior of each operation is swept stop by stop in
tests/cpp/vm_deadline_stops_test.cpp; figures belong to bench/."""
import json
import os
import signal
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

import verdamo
from sheet_packages import NS, many_area_book, write_sheets_package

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


SIDE, LAST_COLUMN = 200, "GR"


def checkerboard():
    """Every other cell of a square filled: its constants are one area a cell."""
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    vm.set_range(f"A1:{LAST_COLUMN}{SIDE}", [[1 if (r + c) % 2 == 0 else None for c in range(SIDE)]
                                            for r in range(SIDE)])
    return vm


def values_stay_whole(vm, filled):
    # Stopped before the loop's first statement: the board as it was set (1).
    n = vm.variables()["n"] or 1
    return len(set(filled)) == 1 and filled[0] in (n, n - 1)


def formats_stay_whole(vm, filled):
    return len({vm.get_cell_number_format(r, c) for r in range(1, SIDE + 1) for c in range(1, SIDE + 1)
                if (r + c) % 2 == 0}) == 1


# Statements over the filled cells, each one area, looped until the stop:
# after it, the board shows whole statements only.
BOARD_LOOPS = [
    ("values", "n = n + 1\n  r.Value = n", values_stay_whole),
    ("clear and fill", "r.ClearContents\n  r.Value = 1", lambda vm, filled: set(filled) in ({1}, {None})),
    ("number formats", 'r.NumberFormat = "0.00"\n  r.NumberFormat = "General"', formats_stay_whole),
]


def interrupt(*_):
    raise KeyboardInterrupt


@pytest.mark.parametrize("body, whole", [(b, w) for _, b, w in BOARD_LOOPS], ids=[i for i, _, _ in BOARD_LOOPS])
@pytest.mark.parametrize("stop", ["timeout_ms", "Ctrl-C"])
def test_a_statement_over_many_areas_stopped_part_way_changes_all_or_none(body, whole, stop):
    source = ("Dim n\nSub M()\n Set r = Cells.SpecialCells(xlCellTypeConstants)\n Do\n  "
              + body + "\n Loop\nEnd Sub\n")
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        for ms in (30, 90, 200):
            vm = checkerboard()
            if stop == "timeout_ms":
                with pytest.raises(TimeoutError, match="^TIMEOUT:"):
                    vm.run(source, "M", timeout_ms=ms)
            else:
                with pytest.raises(KeyboardInterrupt):
                    signal.setitimer(signal.ITIMER_REAL, ms / 1000)
                    vm.run(source, "M")
            grid = vm.get_range(f"A1:{LAST_COLUMN}{SIDE}")
            filled = [v for r, row in enumerate(grid) for c, v in enumerate(row) if (r + c) % 2 == 0]
            assert all(v is None for r, row in enumerate(grid) for c, v in enumerate(row) if (r + c) % 2), ms
            assert whole(vm, filled), ms
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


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


def formula_book(path, rows, cols, formula):
    """A package of one sheet of rows x cols formulas: `formula` gives the
    text of the k-th (from 1, row by row) without its "=", cached as k."""
    letters = [chr(ord("A") + c) for c in range(cols)]
    parts = [f"<worksheet {NS}><sheetData>"]
    k = 0
    for r in range(1, rows + 1):
        row = []
        for c in letters:
            k += 1
            row.append(f'<c r="{c}{r}"><f>{formula(k)}</f><v>{k}</v></c>')
        parts.append(f'<row r="{r}">' + "".join(row) + "</row>")
    parts.append("</sheetData></worksheet>")
    return write_sheets_package(path, [("Data", "".join(parts))])


# Calls in a process of their own: `setup` (run first) defines fresh(), a
# model or None, and call(vm, timeout_ms); the call is timed whole (the
# faster of two runs: the first of a process pays for its start), then
# stopped at each fraction of that time on another fresh model, by
# timeout_ms (when `timed`) and by a SIGALRM handler that raises
# KeyboardInterrupt, as Ctrl-C does. Each stop: (fraction, how, how it
# ended, ms from the stop to the return; negative when it returned first).
STOPPED_CALLS = r"""
import json, signal, sys, time
sys.path.insert(0, sys.argv[1])
import verdamo
exec(sys.argv[2])
timed = sys.argv[3] == "timed"

def interrupt(*_):
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, interrupt)
whole = None
for _ in range(2):
    vm = fresh()
    start = time.perf_counter()
    call(vm, None)
    whole = min(whole or 1e9, time.perf_counter() - start)
stops = []
for fraction in map(float, sys.argv[4:]):
    at = whole * fraction
    for how in ("timeout_ms", "Ctrl-C") if timed else ("Ctrl-C",):
        vm = fresh()
        end = None
        start = time.perf_counter()
        try:
            try:
                if how == "timeout_ms":
                    call(vm, max(1, round(at * 1000)))
                else:
                    signal.setitimer(signal.ITIMER_REAL, at)
                    call(vm, None)
                end = time.perf_counter()
                signal.setitimer(signal.ITIMER_REAL, 0)
                outcome = "finished"
            except KeyboardInterrupt:
                end = end or time.perf_counter()
                outcome = "KeyboardInterrupt"
            except OSError as e:  # a call's TimeoutError, a load's OSError
                end = time.perf_counter()
                outcome = f"{type(e).__name__}: {e}"
        except KeyboardInterrupt:  # raised as the call returned
            outcome = "finished"
        signal.setitimer(signal.ITIMER_REAL, 0)
        stops.append([fraction, how, outcome, (end - start - at) * 1000])
print(json.dumps({"whole": whole, "stops": stops}))
"""


def run_stopped_calls(setup, timed, *fractions, env=None):
    """The harness's report: {"whole": seconds, "stops": [...]}."""
    out = subprocess.run([sys.executable, "-c", STOPPED_CALLS, os.path.dirname(verdamo.__file__), setup,
                          "timed" if timed else "untimed", *map(str, fractions)],
                         capture_output=True, text=True, timeout=600, env=env)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def stopped_calls(setup, timed, *fractions, env=None, timed_out="TimeoutError: "):
    """Runs the harness; every stop ends in time, finished or stopped as
    asked (a deadline's exception, as text, starting with `timed_out`).
    Returns the whole call's seconds."""
    got = run_stopped_calls(setup, timed, *fractions, env=env)
    for fraction, how, outcome, late_ms in got["stops"]:
        expected = {"timeout_ms": timed_out, "Ctrl-C": "KeyboardInterrupt"}[how]
        assert outcome == "finished" or outcome.startswith(expected), (fraction, how, outcome)
        assert late_ms < 250, (fraction, how, outcome)
    return got["whole"]


def load_setup(path):
    """The harness's setup for loads of the file at `path`."""
    return ("def fresh():\n return None\n"
            f"def call(vm, timeout_ms):\n verdamo.load_workbook({str(path)!r}, timeout_ms=timeout_ms)\n")


def stopped_loads(path, *fractions, env=None):
    return stopped_calls(load_setup(path), True, *fractions, env=env,
                         timed_out="OSError: READER_TIMEOUT: workbook read exceeded its deadline")


def test_a_load_of_formulas_sharing_no_form_answers_its_stops_in_time(tmp_path):
    # Half a million formulas, each with a constant of its own: a load of
    # about a second, most of it the model built from the read, where every
    # formula's form is made and looked for among those before it.
    path = formula_book(tmp_path / "distinct.xlsx", 50_000, 10, lambda k: f"$A$1*{k}+0")
    stopped_loads(path, 0.2, 0.5, 0.8, 0.95)
    # Stopped ones leave nothing behind that keeps a later load from its end.
    assert verdamo.load_workbook(path).get_cell(50_000, 10) == 500_000


def siphash13(key, data):
    """SipHash-1-3 under `key` (k0, k1) of each row of `data`, an array of
    bytes of one length: the hash of the tables keyed by what files hold
    (types/keyed_hash.h), for a million texts at once."""
    import numpy as np

    def rotl(x, b):
        return (x << np.uint64(b)) | (x >> np.uint64(64 - b))

    n = data.shape[1]
    padded = np.zeros((len(data), (n // 8 + 1) * 8), dtype=np.uint8)
    padded[:, :n] = data
    padded[:, -1] = n & 0xFF
    k0, k1 = key
    v = [np.full(len(data), k ^ c, dtype=np.uint64) for k, c in
         ((k0, 0x736F6D6570736575), (k1, 0x646F72616E646F6D), (k0, 0x6C7967656E657261), (k1, 0x7465646279746573))]

    def sip_round():
        v[0] += v[1]; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)  # noqa: E702
        v[2] += v[3]; v[3] = rotl(v[3], 16); v[3] ^= v[2]  # noqa: E702
        v[0] += v[3]; v[3] = rotl(v[3], 21); v[3] ^= v[0]  # noqa: E702
        v[2] += v[1]; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)  # noqa: E702

    with np.errstate(over="ignore"):
        for m in padded.view("<u8").T:
            v[3] ^= m
            sip_round()
            v[0] ^= m
        v[2] ^= np.uint64(0xFF)
        for _ in range(3):
            sip_round()
        return v[0] ^ v[1] ^ v[2] ^ v[3]


# The form of "=$A$1+k": "=", the record of the reference $A$1 (a mark, its
# absolute parts, its column and row), "+k" (formula/workbook/relative_form).
# The form table is open addressing over 2^m slots, a form placed by the
# upper half of its hash.
FORM_OF_A1_PLUS = b"=\x01\x03" + struct.pack("<ii", 1, 1) + b"+"
CHOSEN_KEY = (0x0123456789ABCDEF, 0x0F1E2D3C4B5A6978)
OTHER_KEY = (0x5A5A5A5A12345678, 0x0BADC0DE600DF00D)


def form_slots(key, constants, slots, digits=7):
    import numpy as np
    ks = np.asarray(constants, dtype=np.int64)
    text = np.stack([(ks // 10 ** (digits - 1 - i)) % 10 + 48 for i in range(digits)], axis=1).astype(np.uint8)
    prefix = np.frombuffer(FORM_OF_A1_PLUS, dtype=np.uint8)
    data = np.concatenate([np.broadcast_to(prefix, (len(ks), len(prefix))), text], axis=1)
    return (siphash13(key, data) >> np.uint64(32)) & np.uint64(slots - 1)


def crowding_constants(key, count, slots, share=16, digits=7):
    """`count` constants of `digits` digits whose forms all start in the
    first 1/`share` of a table of `slots` slots under `key`."""
    import numpy as np
    found = []
    for start in range(10 ** (digits - 1), 10 ** digits, 1_000_000):
        ks = np.arange(start, min(start + 1_000_000, 10 ** digits))
        found.extend(ks[form_slots(key, ks, slots, digits) < slots // share].tolist())
        if len(found) >= count:
            return found[:count]
    raise AssertionError("too few constants found")


def siphash13_short(key, words, length):
    """SipHash-1-3 under `key` of texts of `length` bytes, at most 7, each
    given as its little-endian word: one block, worked on in place."""
    import numpy as np
    k0, k1 = key
    v0, v1, v2, v3 = (np.full(len(words), k ^ c, dtype=np.uint64) for k, c in (
        (k0, 0x736F6D6570736575), (k1, 0x646F72616E646F6D), (k0, 0x6C7967656E657261), (k1, 0x7465646279746573)))
    t = np.empty(len(words), dtype=np.uint64)

    def rotl(x, b):
        np.left_shift(x, np.uint64(b), out=t)
        np.right_shift(x, np.uint64(64 - b), out=x)
        np.bitwise_or(x, t, out=x)

    def sip_round():
        np.add(v0, v1, out=v0); rotl(v1, 13); np.bitwise_xor(v1, v0, out=v1); rotl(v0, 32)  # noqa: E702
        np.add(v2, v3, out=v2); rotl(v3, 16); np.bitwise_xor(v3, v2, out=v3)  # noqa: E702
        np.add(v0, v3, out=v0); rotl(v3, 21); np.bitwise_xor(v3, v0, out=v3)  # noqa: E702
        np.add(v2, v1, out=v2); rotl(v1, 17); np.bitwise_xor(v1, v2, out=v1); rotl(v2, 32)  # noqa: E702

    m = words | np.uint64(length << 56)
    with np.errstate(over="ignore"):
        np.bitwise_xor(v3, m, out=v3)
        sip_round()
        np.bitwise_xor(v0, m, out=v0)
        np.bitwise_xor(v2, np.uint64(0xFF), out=v2)
        for _ in range(3):
            sip_round()
    return v0 ^ v1 ^ v2 ^ v3


ALPHABET = b"0123456789abcdefghijklmnopqrstuvwxyz"


def crowding_texts(key, count, buckets, prefix=b"s", suffix=b"", width=6, crowded=True):
    """`count` texts of `prefix`, `width` letters and digits and `suffix` (7
    bytes in all at most) whose hash under `key` falls in bucket 0 of a table
    of `buckets` buckets, as the standard library's tables place a hash (its
    remainder); with crowded=False, as many texts of that form at random."""
    import numpy as np
    length = len(prefix) + width + len(suffix)
    assert length <= 7
    alphabet = np.frombuffer(ALPHABET, dtype=np.uint8).astype(np.uint64)
    fixed = sum(b << (8 * i) for i, b in enumerate(prefix)) + sum(
        b << (8 * (len(prefix) + width + i)) for i, b in enumerate(suffix))
    # The first three letters run through a block, the others count blocks.
    low = min(width, 3)
    n = np.arange(36 ** low, dtype=np.uint64)
    block = np.full(len(n), fixed, dtype=np.uint64)
    for i in range(low):
        block |= alphabet[(n // np.uint64(36 ** i)) % np.uint64(36)] << np.uint64(8 * (len(prefix) + i))
    found = []
    for high in range(36 ** (width - low)):
        words = block | np.uint64(sum(ALPHABET[(high // 36 ** i) % 36] << (8 * (len(prefix) + low + i))
                                      for i in range(width - low)))
        if crowded:
            words = words[siphash13_short(key, words, length) % np.uint64(buckets) == 0]
        found.extend(int(w).to_bytes(8, "little")[:length].decode() for w in words[:count - len(found)])
        if len(found) == count:
            return found
    raise AssertionError("too few texts found")


def hash_key_env(key):
    return dict(os.environ, VERDAMO_TEST_HASH_KEY=f"{key[0]:016x}{key[1]:016x}")


def test_forms_crafted_to_collide_crowd_only_under_their_key(tmp_path):
    np = pytest.importorskip("numpy")
    rows, cols = 6_000, 10
    n = rows * cols
    slots = 1 << (2 * n - 1).bit_length()  # the load's table: twice its forms, a power of two
    crowded = crowding_constants(CHOSEN_KEY, n, slots)
    # Under another key they fall anywhere: no sixteenth holds much more than its share.
    spread = form_slots(OTHER_KEY, crowded, slots) // (slots // 16)
    assert np.bincount(spread.astype(np.int64), minlength=16).max() < n / 16 * 1.2
    crowded_path = formula_book(tmp_path / "crowded.xlsx", rows, cols, lambda k: f"$A$1+{crowded[k - 1]}")
    spread_path = formula_book(tmp_path / "spread.xlsx", rows, cols, lambda k: f"$A$1+{1_000_000 + k}")

    def loads(key, path, *fractions):
        return stopped_loads(path, *fractions, env=hash_key_env(key))

    # Under the key they were made for they crowd: the load is far slower,
    # and still answers its stops in time.
    assert loads(CHOSEN_KEY, crowded_path, 0.3, 0.8) > 3 * loads(CHOSEN_KEY, spread_path)
    # Under another, as any process's own key, the same file loads about as
    # fast as forms spread at random.
    assert loads(OTHER_KEY, crowded_path, 0.5) < 2 * loads(OTHER_KEY, spread_path)


def test_statements_over_a_name_of_many_areas_answer_their_stops_in_time(tmp_path):
    # Each statement reads or rewrites the name's 90,000 areas at once.
    path = many_area_book(tmp_path / "many.xlsx", 90_000)
    setup = (f"def fresh():\n return verdamo.load_workbook({str(path)!r})\n"
             "def call(vm, timeout_ms):\n"
             " vm.run('Sub M()\\n For i = 1 To 4\\n Rows(1).Insert\\n Columns(1).Insert\\n"
             "  Range(\"A1\").Value = Range(\"Many\").Count\\n Next\\nEnd Sub\\n', 'M', timeout_ms=timeout_ms)\n")
    stopped_calls(setup, True, 0.15, 0.4, 0.65, 0.9)


def test_a_snapshot_with_dependencies_answers_ctrl_c_in_time():
    # Half a million chained formulas: the analysis and the dicts made of it
    # take seconds, and what was made before a stop is let go of.
    setup = ("vm = verdamo.Vm(max_memory_bytes=None)\n"
             "vm.set_budgets(max_instructions=None, max_cells=None)\n"
             "vm.set_cell(1, 1, 1)\n"
             "vm.run('Sub M()\\n Range(\"A2:A500000\").Formula = \"=A1+1\"\\nEnd Sub\\n', 'M')\n"
             "def fresh():\n return vm\n"
             "def call(vm, timeout_ms):\n vm.snapshot(include_formulas=True, include_dependencies=True)\n")
    stopped_calls(setup, False, 0.3, 0.6, 0.85, 0.97)
