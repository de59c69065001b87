"""How far past a 200 ms deadline each long operation stops (aim: within
250 ms past it), over sheets of 200,000 and 1,000,000 cells.

- Macro statements repeated in a loop under Vm(timeout_ms=200): row and column
  inserts and deletes, cells inserted and deleted with a shift (the sheet has
  formulas reading its cells, another sheet's formula, a name, a validation,
  a merge, a spill and a Range the macro holds, all of which follow), a
  number format and an AutoFilter over the data, Sort, Find, SpecialCells,
  CurrentRegion, End, the Formula of a block, UsedRange, Copy, PasteSpecial,
  fills and clears (of a whole column too), and formulas entered
  (LARGE over an array of k, UNIQUE, GROUPBY, FREQUENCY), recalculated after a
  write or by Calculate.
- One formula set from Python, stopped by a SIGALRM handler that raises after
  200 ms: RANK.EQ, LARGE and SUMIFS with array arguments, MMULT of 2000x2000;
  XLOOKUP and XMATCH of 20,000 keys over unsorted keys (exact, next smaller,
  last to first, and last to first over sorted keys: finished before the
  alarm is as good; by pattern, which has no index to answer from).
- Single long steps under timeout_ms=20, each in a loop that meets the
  deadline inside one call: Replace, Split, Join, InStr, Mid and UCase over
  texts of 10 to 16 million characters, an array of 2 million words copied,
  a million cells read into an array and written back, Dictionary.RemoveAll
  of a million keys, and formulas over a million cells entered by the macro
  (UNIQUE, MODE.MULT, SORT, FILTER, TEXTJOIN, CONCAT).
- Loads under timeout_ms=200: conditional formats and validations over long
  range lists; a package with a stored entry of 1 GiB (refused before its
  file is read whole: the time and the memory of a load in a process of its
  own).
- A load of a million formulas that share no form (100,000 x 10, each with a
  constant of its own) in a process of its own, stopped at a fifth, half,
  four fifths and nineteen twentieths of its time by timeout_ms and by Ctrl-C
  (a SIGALRM handler raising KeyboardInterrupt): how far past the stop each
  answers (aim: 250 ms), or that it loaded first.
- Long Python calls over 1,000,000 cells (half of them formulas where the
  call rewrites or reads them), stopped by a SIGALRM handler that raises
  after 30 ms: how far past it each stops (aim: 250 ms), and whether the
  workbook is as before the call.
- Saves of a loaded .ods of 100,000 x 10 numbers and a loaded .xlsx of
  500,000 formulas (with nothing pending, and with every formula pending),
  stopped in the middle of each phase (recalculating, planning, building and
  compressing the parts as they are written, syncing) by Ctrl-C from this
  thread and from another: how far past the signal each stops (aim: 250 ms),
  and the target as before or whole.
- A formula whose spill covers 1,000,000 cells replaced by one macro
  statement under timeout_ms=20 and 200: how far past the deadline the run
  ends, how, and whether the statement's work stands whole (the new formula,
  the spill cleared) or not at all.
- Loads of 600,000 formulas of which 100,000 or 300,000 have forms crafted
  to crowd one part of the form table under a key fixed for the process
  (VERDAMO_TEST_HASH_KEY): under another key (as every process has its own)
  the load against the same file with spread forms (aim: within twice its
  time), and under either, stops by timeout_ms and Ctrl-C at a fifth, half
  and four fifths of the load (aim: 250 ms).
- A workbook with a defined name of 90,000 one-cell areas: macro statements
  over it (rows and columns inserted, the name's Count, its cells read) in a
  loop under timeout_ms=200 and stopped by Ctrl-C (aim: 250 ms); and
  snapshot(include_formulas=True, include_dependencies=True) of 1,000,000
  chained formulas stopped by Ctrl-C at points of it (aim: 250 ms).
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import verdamo

# The packages it loads are built as the tests build theirs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from test_deadline_stops import (CHOSEN_KEY, OTHER_KEY, crowding_constants, formula_book,  # noqa: E402
                                 hash_key_env, load_setup, run_stopped_calls, stored_entry_package,
                                 with_sheet_xml)
from test_long_calls import stopped_call  # noqa: E402
from sheet_packages import many_area_book  # noqa: E402

TIMEOUT_MS = 200
AIM_MARGIN_MS = 250
SIZES = (200_000, 1_000_000)


def load_outcome(outcome):
    """A stopped load's outcome as the lines print it: loaded, KeyboardInterrupt or the error's code."""
    return "loaded" if outcome == "finished" else outcome.removeprefix("OSError: ").split(":")[0]


def flag(late, outcome, want):
    return "" if late < AIM_MARGIN_MS and outcome == want else "   <-- over the aim"


def data_book(cells):
    """Two columns of numbers of `cells` cells in all, every 100th row of a
    third column a formula over them, and what references follow: another
    sheet's formula, a name, a validation, a merge and a spill."""
    rows = cells // 2
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.set_range(f"A1:B{rows}", [[(r * 37) % 1009, r % 97] for r in range(rows)])
    vm.begin_transaction()
    for r in range(1, rows + 1, 100):
        vm.set_cell_formula(r, 3, f"=A{r}*2+B{r}")
    vm.commit_transaction()
    vm.set_cell_formula(1, 6, "=SEQUENCE(5)")
    vm.add_data_validation("A1:A1000", "whole", operator="greaterThan", formula1="A2")
    vm.merge_cells("H20:I21")
    vm.run('Sub M()\n Range("A1:B100").Name = "Data"\n Worksheets.Add\n ActiveSheet.Name = "Other"\n'
           ' Range("A1").Formula = "=SUM(Sheet1!A1:A1000)"\n Worksheets("Sheet1").Activate\nEnd Sub\n', "M")
    return vm


def statements(rows):
    block = f"A1:B{rows}"
    return [
        ("rows inserted", "Rows(1).Insert"),
        ("rows deleted", "Rows(1).Delete"),
        ("columns inserted and deleted", "Columns(1).Insert\n Columns(1).Delete"),
        ("cells inserted with a shift", 'Range("A1:B1").Insert Shift:=xlDown'),
        ("cells deleted and inserted, shifted", 'Range("A1:B1").Delete Shift:=xlUp\n Range("A1:B1").Insert Shift:=xlDown'),
        ("number format over the data", f'Range("{block}").NumberFormat = "0.00"'),
        ("AutoFilter", f'Range("{block}").AutoFilter Field:=1, Criteria1:=">500"'),
        ("Sort", f'Range("{block}").Sort Key1:=Range("A1")'),
        ("Find", f'Set f = Range("{block}").Find("nowhere")'),
        ("SpecialCells", f'Set r = Range("{block}").SpecialCells(xlCellTypeConstants)'),
        ("CurrentRegion", 'Set r = Range("A1").CurrentRegion'),
        ("End across empty cells", 'x = Range("Z1").End(xlDown).Row'),
        ("Formula of the data", f'v = Range("{block}").Formula'),
        ("a whole column cleared", 'Columns(12).Clear'),
        ("UsedRange after a write", 'x = ActiveSheet.UsedRange.Address\n Cells(1, 12).Value = 1'),
        ("Copy", f'Range("{block}").Copy Range("M1")'),
        ("PasteSpecial", f'Range("M1").PasteSpecial'),
        ("fill", f'Range("{block}").Value = 3'),
        ("ClearContents and fill", f'Range("{block}").ClearContents\n Range("{block}").Value = 1'),
        ("LARGE over an array of k", f'Range("K3").Formula = "=SUM(LARGE(A1:A{rows},SEQUENCE(20000)))"'),
        ("UNIQUE", f'Range("K3").Formula = "=ROWS(UNIQUE(A1:A{rows}))"'),
        ("GROUPBY", f'Range("K3").Formula = "=ROWS(GROUPBY(A1:A{rows},B1:B{rows},SUM))"'),
        ("FREQUENCY", f'Range("K3").Formula = "=SUM(FREQUENCY(A1:A{rows},B1:B{rows}))"'),
        ("a write that recalculates", 'Range("B1").Value = Range("B1").Value + 1\n x = Range("K5").Value'),
        ("Calculate", "Application.Calculate"),
    ]


def macro_margin(base, body, setup=""):
    vm = base.fork()
    if setup:
        vm.run(f"Sub S()\n {setup}\nEnd Sub\n", "S")
    source = f"Sub Main()\n Set held = Range(\"A10:B30\")\n Do\n {body}\n Loop\nEnd Sub\n"
    return run_margin(vm, source, TIMEOUT_MS)


def run_margin(vm, source, timeout_ms):
    """How far past `timeout_ms` the run of Main stopped, and how it ended."""
    start = time.perf_counter()
    try:
        vm.run(source, "Main", timeout_ms=timeout_ms)
        outcome = "success (wrong)"
    except TimeoutError:
        outcome = "TimeoutError"
    except Exception as e:  # a failure of another kind is reported as such
        outcome = f"{type(e).__name__}: {e}"
    return (time.perf_counter() - start) * 1e3 - timeout_ms, outcome


STEP_TIMEOUT_MS = 20
# A text of 16 MiB less a little (the string budget), held by a module
# variable so the loop starts at once.
LONG_TEXT = 's = "abcdefg "\nFor k = 1 To 21: s = s & s: Next'


def long_steps(rows):
    col = f"A1:A{rows}"
    return [
        ("Replace over 16M characters", LONG_TEXT, 'x = Replace(s, "zz", "y")'),
        ("Replace of every word", LONG_TEXT, 'x = Replace(s, "g ", "gh ")'),
        ("Split of 16M characters", LONG_TEXT, 'x = Split(s, " ")'),
        ("Join of 2 million words", LONG_TEXT + '\nw = Split(s, " ")', 'x = Join(w, "-")'),
        ("InStr over 16M characters", LONG_TEXT, 'x = InStr(s, "zz")'),
        ("InStr ignoring case", LONG_TEXT, 'x = InStr(1, s, "ZZ", vbTextCompare)'),
        ("Mid of the last characters", LONG_TEXT, "x = Mid(s, 16000000, 5)"),
        ("UCase of 16M characters", LONG_TEXT, "x = UCase(s)"),
        ("an array of 2 million words copied", LONG_TEXT + '\nw = Split(s, " ")', "x = w"),
        ("1M cells read into an array", "", f'x = Range("{col}").Value'),
        ("1M values written from an array", f'w = Range("{col}").Value', f'Range("B1:B{rows}").Value = w'),
        ("Dictionary.RemoveAll of 1M keys", "Set d = New Scripting.Dictionary\n For i = 1 To 1000000: d(i) = i: Next",
         "d.RemoveAll\n For i = 1 To 1000000: d(i) = i: Next"),
        ("UNIQUE of 1M cells", "", f'Range("K3").Formula = "=ROWS(UNIQUE({col}))"'),
        ("MODE.MULT of 1M cells", "", f'Range("K3").Formula = "=ROWS(MODE.MULT({col}))"'),
        ("SORT of 1M cells", "", f'Range("K3").Formula = "=ROWS(SORT({col}))"'),
        ("FILTER of 1M cells", "", f'Range("K3").Formula = "=ROWS(FILTER({col},{col}>5))"'),
        ("TEXTJOIN of 1M cells", "", f'Range("K3").Formula = "=LEN(TEXTJOIN("","",TRUE,{col}))"'),
        ("CONCAT of 1M cells", "", f'Range("K3").Formula = "=LEN(CONCAT({col}))"'),
    ]


def step_margin(base, setup, body):
    vm = base.fork()
    vm.set_budgets(max_instructions=None, max_cells=None, max_array_elements=None)
    source = f"Dim s, w, d\nSub S()\n {setup}\nEnd Sub\nSub Main()\n Do\n {body}\n Loop\nEnd Sub\n"
    if setup:
        vm.run(source, "S")
    return run_margin(vm, source, STEP_TIMEOUT_MS)


class Stop(Exception):
    pass


def call_margin(vm, call, after_ms):
    """Runs call(vm) under a SIGALRM handler that raises after `after_ms`;
    how far past the alarm it returned, and how it ended."""
    def stop(*_):
        raise Stop()

    previous = signal.signal(signal.SIGALRM, stop)
    signal.setitimer(signal.ITIMER_REAL, after_ms / 1000)
    start = time.perf_counter()
    try:
        call(vm)
        outcome = "finished"
    except Stop:
        outcome = "stopped"
    end = time.perf_counter()
    # An alarm that comes just after a finished call is no stop.
    try:
        signal.setitimer(signal.ITIMER_REAL, 0)
    except Stop:
        pass
    signal.signal(signal.SIGALRM, previous)
    return (end - start) * 1e3 - after_ms, outcome


def alarm_margin(vm, formula):
    """How far past a SIGALRM after TIMEOUT_MS setting one formula returned."""
    return call_margin(vm, lambda v: v.set_cell_formula(1, 20, formula), TIMEOUT_MS)


CALL_ROWS = 500_000
CALL_ALARM_MS = 30


def calls_book():
    """A1:A500000 numbers, B1:B500000 formulas reading them: 1,000,000 cells."""
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.set_range(f"A1:A{CALL_ROWS}", [[(r * 37) % 1009] for r in range(CALL_ROWS)])
    vm.run(f'Sub M()\n Range("B1:B{CALL_ROWS}").Formula = "=A1*2"\nEnd Sub\n', "M")
    return vm


def long_calls(tmp):
    """(name, setup on a fork, the call)."""
    block = f"A1:B{CALL_ROWS}"
    rows = [[r, -r] for r in range(CALL_ROWS)]
    return [
        ("sort_range", None, lambda vm: vm.sort_range(block, 1, descending=True)),
        ("insert_rows", None, lambda vm: vm.insert_rows(1, 1)),
        ("delete_cols", None, lambda vm: vm.delete_cols(1, 1)),
        ("undo of a 1,000,000-cell write", lambda vm: vm.set_range(block, rows), lambda vm: vm.undo()),
        ("redo of it", lambda vm: (vm.set_range(block, rows), vm.undo()), lambda vm: vm.redo()),
        ("move_range", None, lambda vm: vm.move_range(block, rows=1, cols=2)),
        ("copy_sheet", None, lambda vm: vm.copy_sheet("sheet1", "Copy")),
        ("snapshot with dependencies", None,
         lambda vm: vm.snapshot(include_formulas=True, include_dependencies=True)),
        ("get_range", None, lambda vm: vm.get_range(block)),
        ("set_range", None, lambda vm: vm.set_range(block, rows)),
        ("iter_rows", None, lambda vm: vm.iter_rows()),
        ("save_workbook", None, lambda vm: vm.save_workbook(os.path.join(tmp, "calls.xlsx"))),
    ]


def range_list_book(base, out, areas, rules):
    ranges = " ".join(f"A{2 * i + 1}" for i in range(areas))
    cf = "".join(f'<conditionalFormatting sqref="{ranges}"><cfRule type="cellIs" dxfId="0" priority="{k + 1}" '
                 'operator="greaterThan"><formula>5</formula></cfRule></conditionalFormatting>' for k in range(rules))
    dv = (f'<dataValidations count="{rules}">' + "".join(
        f'<dataValidation type="whole" operator="greaterThan" sqref="{ranges}"><formula1>1</formula1></dataValidation>'
        for _ in range(rules)) + "</dataValidations>")
    with_sheet_xml(base, out, cf + dv)


def load_margin(path):
    start = time.perf_counter()
    try:
        verdamo.load_workbook(path, timeout_ms=TIMEOUT_MS)
        outcome = "loaded"
    except OSError as e:
        outcome = str(e).split(":")[0]
    return (time.perf_counter() - start) * 1e3 - TIMEOUT_MS, outcome


def python_calls():
    print(f"Python calls over {2 * CALL_ROWS:,} cells, SIGALRM {CALL_ALARM_MS} ms in, and half and nine tenths "
          f"through (aim: under {AIM_MARGIN_MS} ms, the workbook as before; a call whose alarm came while it made "
          "its change final returns whole first)")
    base = calls_book()

    def state(vm):
        return vm.snapshot(include_formulas=True), vm.can_undo, vm.can_redo

    with tempfile.TemporaryDirectory() as tmp:
        for name, setup, call in long_calls(tmp):
            vm = base.fork()
            if setup:
                setup(vm)
            start = time.perf_counter()
            call(vm)
            full = (time.perf_counter() - start) * 1e3
            after = state(vm)
            for at in (CALL_ALARM_MS, full / 2, full * 0.9):
                vm = base.fork()
                if setup:
                    setup(vm)
                before = state(vm)
                late, outcome = call_margin(vm, call, at)
                now = state(vm)
                kept = "as before" if now == before else "whole" if now == after else "CHANGED"
                # A call that finished before its alarm (times vary) met no stop.
                mark = "" if outcome == "finished" and late <= 0 and kept != "CHANGED" else (
                    flag(late, outcome, "stopped") if kept == "as before" else (
                        "" if kept == "whole" else "   <-- half done"))
                print(f"  {name:<32} {full:6.0f} ms, alarm at {at:6.0f}: +{late:7.1f} ms  {outcome}, {kept}{mark}")


SAVE_ODS_ROWS = 100_000  # ten columns
SAVE_XLSX_ROWS = 500_000  # a number and a formula over it


def stop_margin(call, at_ms, source):
    """How far past a Ctrl-C due `at_ms` in call() returned (ms), and how it
    ended: by SIGINT from a timer thread, which must first be let run
    ("thread"), or by a SIGALRM handler of this thread ("main")."""
    raised, late = stopped_call(call, at_ms / 1000, source)
    return late * 1e3, "stopped" if raised else "finished"


def save_moments(vm, target):
    """A save of `vm` to `target` timed by a thread watching its folder: when
    its temporary file appeared and when it took the target's place (ms
    from the start; a few ms late, the watcher running when the save lets
    it), and how long it took."""
    import threading
    folder, name = os.path.split(target)
    seen = {}
    done = threading.Event()

    def watch():
        while not done.is_set():
            now = (time.perf_counter() - start) * 1e3
            names = os.listdir(folder)
            if "temp" not in seen and any(n.startswith("." + name + ".verdamo-tmp") for n in names):
                seen["temp"] = now
            if "temp" in seen and "moved" not in seen and name in names:
                seen["moved"] = now
            time.sleep(0.001)

    if os.path.exists(target):
        os.remove(target)
    watcher = threading.Thread(target=watch)
    start = time.perf_counter()
    watcher.start()
    vm.save_workbook(target)
    took = (time.perf_counter() - start) * 1e3
    done.set()
    watcher.join()
    return seen.get("temp", 0.0), seen.get("moved", took), took


def save_phases():
    """Each phase of a save stopped in its middle, by Ctrl-C from this thread
    and from another: the recalculation of what is pending, planning,
    building and compressing the parts (with the writing), syncing."""
    print(f"saves stopped by Ctrl-C in each phase (aim: under {AIM_MARGIN_MS} ms; the target as before, or whole "
          "when the signal came as it took the target's place)")
    with tempfile.TemporaryDirectory() as tmp:
        ods = verdamo.Vm(max_memory_bytes=None)
        ods.set_budgets(max_cells=None)
        ods.set_range(f"A1:J{SAVE_ODS_ROWS}", [[r * 10 + c for c in range(10)] for r in range(SAVE_ODS_ROWS)])
        xlsx = verdamo.Vm(max_memory_bytes=None)
        xlsx.set_budgets(max_cells=None, max_instructions=None)
        xlsx.set_range(f"A1:A{SAVE_XLSX_ROWS}", [[r % 1009] for r in range(SAVE_XLSX_ROWS)])
        xlsx.run(f'Sub M()\n Range("B1:B{SAVE_XLSX_ROWS}").Formula = "=A1*2"\nEnd Sub\n', "M")
        for label, model, ext, pending in ((f"loaded .ods, {SAVE_ODS_ROWS:,} x 10", ods, ".ods", False),
                                           (f"loaded .xlsx, {SAVE_XLSX_ROWS:,} formulas", xlsx, ".xlsx", False),
                                           (f"the same, every formula pending", xlsx, ".xlsx", True)):
            src = os.path.join(tmp, "source" + ext)
            model.save_workbook(src)
            base = verdamo.load_workbook(src)
            target = os.path.join(tmp, "out" + ext)

            def fresh():
                vm = base.fork()
                if pending:
                    vm.set_range(f"A1:A{SAVE_XLSX_ROWS}", [[r % 997] for r in range(SAVE_XLSX_ROWS)])
                return vm

            temp_at, moved_at, took = save_moments(fresh(), target)
            recalc = 0.0
            if pending:
                vm = fresh()
                start = time.perf_counter()
                vm.recalculate()
                recalc = (time.perf_counter() - start) * 1e3
            if ext == ".ods":
                # The package is made in memory, then written and synced.
                phases = [("building, compressing", recalc, temp_at), ("writing, syncing", temp_at, moved_at)]
                print(f"  {label}: {took:.0f} ms (the file written from {temp_at:.0f}, moved at {moved_at:.0f})")
            else:
                # A fast save skips the sync: the difference is the syncing's.
                vm = fresh()
                start = time.perf_counter()
                vm.save_workbook_fast(target)
                sync = max(took - (time.perf_counter() - start) * 1e3, 0.0)
                phases = [("planning", recalc, temp_at), ("writing the parts", temp_at, moved_at - sync),
                          ("syncing", moved_at - sync, moved_at)]
                print(f"  {label}: {took:.0f} ms (the file written from {temp_at:.0f}, moved at {moved_at:.0f}, "
                      f"syncing about {sync:.0f})")
            if pending:
                phases.insert(0, ("recalculating", 0.0, recalc))
            for phase, begin, end in phases:
                if end - begin < 5:
                    print(f"    {phase:<32} too short to stop in")
                    continue
                for source in ("main", "thread"):
                    with open(target, "wb") as f:
                        f.write(b"earlier")
                    at = (begin + end) / 2
                    vm = fresh()
                    late, outcome = stop_margin(lambda: vm.save_workbook(target), at, source)
                    with open(target, "rb") as f:
                        kept = "as before" if f.read() == b"earlier" else "whole"
                    if kept == "whole":
                        verdamo.load_workbook(target)
                    # Finished before the signal could stop it is no overshoot.
                    mark = flag(late, outcome, "stopped") if outcome != "finished" else (
                        "" if late < AIM_MARGIN_MS else "   <-- went on")
                    print(f"    {phase:<32} from {source:<6} at {at:6.0f} ms: +{late:7.1f} ms  {outcome}, "
                          f"the target {kept}{mark}")


SPILL_CELLS = 1_000_000


def spill_clears():
    print(f"a spill of {SPILL_CELLS:,} cells replaced by one statement (aim: under {AIM_MARGIN_MS} ms past the "
          "deadline, the statement whole or not at all)")
    base = verdamo.Vm(max_memory_bytes=None)
    base.run(f'Sub S()\n Range("A1").Formula2 = "=SEQUENCE({SPILL_CELLS})"\nEnd Sub\n', "S")
    base.recalculate()
    for timeout_ms in (20, 200):
        vm = base.fork()
        late, outcome = run_margin(vm, 'Sub Main()\n Range("A1").Formula = "=1"\nEnd Sub\n', timeout_ms)
        outcome = "success" if outcome == "success (wrong)" else outcome
        second, tail = vm.get_cell(2, 1), vm.get_cell(SPILL_CELLS, 1)
        if second is None and tail is None:
            state = "replaced and cleared"
        elif second == 2 and tail == SPILL_CELLS:
            state = "as before"
        else:
            state = "PARTLY DONE"
        bad = late >= AIM_MARGIN_MS or state == "PARTLY DONE"
        print(f"  timeout_ms={timeout_ms:<4} +{late:7.1f} ms   {outcome:<14} {state}{'   <-- over the aim' if bad else ''}")


CROWD_ROWS, CROWD_COLS = 60_000, 10  # 600,000 formulas


def crowded_loads():
    print("600,000 formulas with forms crafted to crowd a sixty-fourth of the form table under a chosen key (aim: "
          f"under another key within twice the load of spread forms; every stop under {AIM_MARGIN_MS} ms)")
    n = CROWD_ROWS * CROWD_COLS
    slots = 1 << (2 * n - 1).bit_length()

    def stopped(key, path, *fractions):
        return run_stopped_calls(load_setup(path), True, *fractions, env=hash_key_env(key))

    with tempfile.TemporaryDirectory() as tmp:
        spread = formula_book(os.path.join(tmp, "spread.xlsx"), CROWD_ROWS, CROWD_COLS,
                              lambda k: f"$A$1+{10_000_000 + k}")
        for crowd in (100_000, 300_000):
            # In a sixty-fourth of the table, a run three times and more its
            # room: each form passes over the others' slots.
            chosen = crowding_constants(CHOSEN_KEY, crowd, slots, share=64, digits=8)
            path = formula_book(os.path.join(tmp, f"crowded{crowd}.xlsx"), CROWD_ROWS, CROWD_COLS,
                                lambda k: f"$A$1+{chosen[k - 1] if k <= crowd else 10_000_000 + k}")
            # Under the chosen key a crowd of 300,000 takes minutes whole:
            # only the smaller one is loaded so.
            for label, key in (("another key", OTHER_KEY), ("the chosen key", CHOSEN_KEY)):
                if key == CHOSEN_KEY and crowd > 100_000:
                    continue
                base = stopped(key, spread)["whole"]
                got = stopped(key, path, 0.2, 0.5, 0.8)
                ratio = got["whole"] / base
                mark = "" if key == CHOSEN_KEY or ratio < 2 else "   <-- over the aim"
                print(f"  {crowd:,} crowding, under {label}: {got['whole'] * 1e3:.0f} ms whole against "
                      f"{base * 1e3:.0f} ms spread ({ratio:.2f}x){mark}")
                for fraction, how, outcome, late in got["stops"]:
                    outcome = load_outcome(outcome)
                    mark = "" if outcome == "loaded" and late < 0 else flag(late, outcome, outcome)
                    print(f"    {fraction:4.0%} by {how:<10}  {late:+8.1f} ms   {outcome}{mark}")


NAME_AREAS = 90_000
CHAIN = 1_000_000


def many_areas():
    print(f"a defined name of {NAME_AREAS:,} one-cell areas: statements in a loop past timeout_ms={TIMEOUT_MS} and "
          f"after Ctrl-C (aim: under {AIM_MARGIN_MS} ms)")
    with tempfile.TemporaryDirectory() as tmp:
        base = verdamo.load_workbook(many_area_book(os.path.join(tmp, "many.xlsx"), NAME_AREAS))
        for name, body in [("rows inserted", "Rows(1).Insert"),
                           ("columns inserted", "Columns(1).Insert"),
                           ("its Count", 'Range("E1").Value = Range("Many").Count'),
                           ("its Address", 'v = Range("Many").Address'),
                           ("rows inserted, its Count", 'Rows(1).Insert\n Range("E1").Value = Range("Many").Count')]:
            late, outcome = macro_margin(base, body)
            print(f"  {name:<38}  timeout_ms  +{late:7.1f} ms   {outcome}{flag(late, outcome, 'TimeoutError')}")
            for at in (50, TIMEOUT_MS, 333):
                vm = base.fork()
                vm.set_budgets(max_instructions=None)
                late, outcome = stop_margin(lambda: vm.run(f"Sub Main()\n Do\n {body}\n Loop\nEnd Sub\n", "Main"),
                                            at, "main")
                print(f"  {name:<38}  Ctrl-C at {at:3} ms  +{late:7.1f} ms   {outcome}{flag(late, outcome, 'stopped')}")
    print(f"snapshot with formulas and dependencies of {CHAIN:,} chained formulas, Ctrl-C at points of it "
          f"(aim: under {AIM_MARGIN_MS} ms)")
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.set_cell(1, 1, 1)
    vm.run(f'Sub M()\n Range("A2:A{CHAIN}").Formula = "=A1+1"\nEnd Sub\n', "M")

    def snap():
        vm.snapshot(include_formulas=True, include_dependencies=True)

    start = time.perf_counter()
    snap()
    whole = (time.perf_counter() - start) * 1e3
    print(f"  whole: {whole:.0f} ms")
    for fraction in (0.1, 0.3, 0.5, 0.7, 0.9, 0.97):
        for source in ("main", "thread"):
            late, outcome = stop_margin(snap, whole * fraction, source)
            # Finished before the signal could stop it is no overshoot.
            mark = flag(late, outcome, "stopped") if outcome != "finished" else (
                "" if late < AIM_MARGIN_MS else "   <-- went on")
            print(f"  at {fraction:4.0%} from {source:<6}  +{late:7.1f} ms   {outcome}{mark}")


class busy_cores:
    """Every core of the machine kept busy while it lives: one process
    spinning per core, ended (each by its own id) when it ends."""

    def __enter__(self):
        self.spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                         for _ in range(os.cpu_count() or 1)]
        time.sleep(0.5)  # running before anything is timed
        return self

    def __exit__(self, *_):
        for p in self.spinners:
            p.terminate()
        for p in self.spinners:
            p.wait()


BLANK_SIDE = 1414  # a checkerboard of 1414 x 1414: 999,698 blank areas among its cells


def blank_board():
    from openpyxl.utils import get_column_letter
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.set_range(f"A1:{get_column_letter(BLANK_SIDE)}{BLANK_SIDE}",
                 [[1 if (r + c) % 2 == 0 else None for c in range(BLANK_SIDE)] for r in range(BLANK_SIDE)])
    return vm


def board_state(vm):
    """How much of the board's blank half the statement wrote: none, all, or PART."""
    from openpyxl.utils import get_column_letter
    grid = vm.get_range(f"A1:{get_column_letter(BLANK_SIDE)}{BLANK_SIDE}")
    written = {v for r, row in enumerate(grid) for c, v in enumerate(row) if (r + c) % 2}
    return {frozenset({None}): "none written", frozenset({0}): "all written"}.get(frozenset(written), "PART WRITTEN")


def busy_stops():
    """The two slowest stops of a busy machine: a macro over a name of many
    areas, and the end of a statement over a million areas."""
    print(f"with every core busy ({os.cpu_count()} spinning processes): stops by timeout_ms and Ctrl-C "
          f"(aim: under {AIM_MARGIN_MS} ms)")
    with tempfile.TemporaryDirectory() as tmp, busy_cores():
        base = verdamo.load_workbook(many_area_book(os.path.join(tmp, "many.xlsx"), NAME_AREAS))
        print(f"  a name of {NAME_AREAS:,} one-cell areas, statements in a loop:")
        for name, body in [("rows inserted", "Rows(1).Insert"),
                           ("its Count", 'Range("E1").Value = Range("Many").Count'),
                           ("rows inserted, its Count", 'Rows(1).Insert\n Range("E1").Value = Range("Many").Count')]:
            for timeout_ms in (100, TIMEOUT_MS):
                vm = base.fork()
                vm.set_budgets(max_instructions=None)
                late, outcome = run_margin(vm, f"Sub Main()\n Do\n {body}\n Loop\nEnd Sub\n", timeout_ms)
                print(f"    {name:<28} timeout_ms={timeout_ms:<4}   +{late:7.1f} ms   {outcome}"
                      f"{flag(late, outcome, 'TimeoutError')}")
            for at in (100, 150, TIMEOUT_MS, 333):
                vm = base.fork()
                vm.set_budgets(max_instructions=None)
                late, outcome = stop_margin(lambda: vm.run(f"Sub Main()\n Do\n {body}\n Loop\nEnd Sub\n", "Main"),
                                            at, "main")
                print(f"    {name:<28} Ctrl-C at {at:3} ms    +{late:7.1f} ms   {outcome}{flag(late, outcome, 'stopped')}")
        board = blank_board()
        statement = "Sub Main()\n Cells.SpecialCells(xlCellTypeBlanks).Value = 0\nEnd Sub\n"
        vm = board.fork()
        start = time.perf_counter()
        vm.run(statement, "Main")
        whole = (time.perf_counter() - start) * 1e3
        print(f"  Cells.SpecialCells(xlCellTypeBlanks).Value = 0 over {BLANK_SIDE}x{BLANK_SIDE} cells, half of them "
              f"blank areas: {whole:.0f} ms whole")
        for fraction in (0.2, 0.5, 0.8, 0.9, 0.95):
            at = whole * fraction
            vm = board.fork()
            late, outcome = run_margin(vm, statement, max(1, round(at)))
            late += round(at) - at
            state = board_state(vm)
            bad = late >= AIM_MARGIN_MS or state == "PART WRITTEN"
            outcome = "finished" if outcome == "success (wrong)" else outcome
            print(f"    timeout_ms at {fraction:4.0%}    +{late:7.1f} ms   {outcome:<14} {state}"
                  f"{'   <-- over the aim' if bad else ''}")
            vm = board.fork()
            late, outcome = stop_margin(lambda: vm.run(statement, "Main"), at, "main")
            state = board_state(vm)
            bad = (outcome == "stopped" and late >= AIM_MARGIN_MS) or state == "PART WRITTEN"
            print(f"    Ctrl-C at {fraction:4.0%}        +{late:7.1f} ms   {outcome:<14} {state}"
                  f"{'   <-- over the aim' if bad else ''}")


def main():
    # `bench_long_deadlines.py calls` runs the Python calls alone, `saves`
    # the stopped saves, `spill` the spill clears, `forms` the crowded forms,
    # `names` the name of many areas and the snapshot, `busy` the stops of a
    # machine whose every core is busy.
    alone = {"calls": python_calls, "saves": save_phases, "spill": spill_clears, "forms": crowded_loads,
             "names": many_areas, "busy": busy_stops}
    if len(sys.argv) == 2 and sys.argv[1] in alone:
        alone[sys.argv[1]]()
        return
    print(f"macro statements in a loop, past timeout_ms={TIMEOUT_MS} (aim: under {AIM_MARGIN_MS} ms)")
    for cells in SIZES:
        base = data_book(cells)
        rows = cells // 2
        for name, body in statements(rows):
            setup = {"PasteSpecial": f'Range("A1:B{rows}").Copy',
                     # Read after each write: a formula over every value, and one over each.
                     "a write that recalculates": f'Range("K5").Formula = "=SUMPRODUCT(A1:A{rows},B1:B{rows}+B1)"',
                     "Calculate": f'Range("K5").Formula = "=SUM(RANK.EQ(B1:B5000,A1:A{rows}))"'}.get(name, "")
            late, outcome = macro_margin(base, body, setup)
            print(f"  {name:<38} {cells:>9,} cells  +{late:7.1f} ms   {outcome}{flag(late, outcome, 'TimeoutError')}")
    print(f"single long steps in a loop, past timeout_ms={STEP_TIMEOUT_MS} (aim: under {AIM_MARGIN_MS} ms)")
    rows = SIZES[-1]
    base = verdamo.Vm(max_memory_bytes=None)
    base.set_range(f"A1:A{rows}", [[(r * 37) % 1009] for r in range(rows)])
    # Brought up to date: the steps are timed, not a first recalculation.
    base.recalculate()
    for name, setup, body in long_steps(rows):
        late, outcome = step_margin(base, setup, body)
        print(f"  {name:<38} +{late:7.1f} ms   {outcome}{flag(late, outcome, 'TimeoutError')}")
    print(f"one formula set from Python, SIGALRM after {TIMEOUT_MS} ms (aim: under {AIM_MARGIN_MS} ms)")
    for cells in SIZES:
        rows = cells // 2
        vm = verdamo.Vm(max_memory_bytes=None)
        vm.set_range(f"A1:B{rows}", [[(r * 37) % 1009, r % 97] for r in range(rows)])
        vm.set_range(f"D1:D{rows}", [[r] for r in range(rows)])
        for name, formula in [
            ("RANK.EQ of every value", f"=SUM(RANK.EQ(A1:A{rows},A1:A{rows}))"),
            ("LARGE with 20,000 k", f"=SUM(LARGE(A1:A{rows},SEQUENCE(20000)))"),
            ("SUMIFS with 20,000 criteria", f"=SUM(SUMIFS(A1:A{rows},B1:B{rows},SEQUENCE(20000)))"),
            ("MMULT 2000x2000", "=SUM(MMULT(SEQUENCE(2000,2000),SEQUENCE(2000,2000)))"),
        ]:
            late, outcome = alarm_margin(vm, formula)
            print(f"  {name:<38} {cells:>9,} cells  +{late:7.1f} ms   {outcome}{flag(late, outcome, 'stopped')}")
        # Searches of 20,000 keys over unsorted keys: answered from an index
        # they finish well before the alarm; a pattern search has none and
        # must stop.
        for name, formula in [
            ("XLOOKUP of 20,000 keys", f"=SUM(XLOOKUP(SEQUENCE(20000)*5,A1:A{rows},B1:B{rows},0))"),
            ("XLOOKUP next smaller, 20,000 keys", f"=SUM(XLOOKUP(SEQUENCE(20000)*5,A1:A{rows},B1:B{rows},0,-1))"),
            ("XLOOKUP last to first, 20,000 keys", f"=SUM(XLOOKUP(SEQUENCE(20000)*5,A1:A{rows},B1:B{rows},0,0,-1))"),
            ("XLOOKUP last to first, sorted keys", f"=SUM(XLOOKUP(SEQUENCE(20000)*5,D1:D{rows},B1:B{rows},0,0,-1))"),
            ("XMATCH of 20,000 patterns", f'=SUM(XMATCH(SEQUENCE(20000)&"*",A1:A{rows},2))'),
        ]:
            late, outcome = alarm_margin(vm, formula)
            done = outcome == "finished" and late < 0
            mark = "" if done else flag(late, outcome, "stopped")
            print(f"  {name:<38} {cells:>9,} cells  +{late:7.1f} ms   {outcome}{mark}")
    print(f"loads under timeout_ms={TIMEOUT_MS} (aim: under {AIM_MARGIN_MS} ms)")
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "base.xlsx")
        vm = verdamo.Vm()
        vm.set_cell(1, 1, 1)
        vm.save_workbook(base)
        for areas, rules in ((400_000, 8), (1_000_000, 4)):
            path = os.path.join(tmp, f"lists{areas}.xlsx")
            range_list_book(base, path, areas, rules)
            late, outcome = load_margin(path)
            label = f"{rules} rules of {areas:,} areas (x2)"
            print(f"  {label:<48}  +{late:7.1f} ms   {outcome}{flag(late, outcome, 'READER_TIMEOUT')}")
        big = os.path.join(tmp, "stored.xlsx")
        stored_entry_package(base, big, 1 << 30)
        # In a process of its own: VmHWM, its peak since exec, is the load's.
        probe = ("import time, verdamo\nstart = time.perf_counter()\n"
                 f"try:\n verdamo.load_workbook({big!r})\nexcept OSError as e:\n print(str(e).split(':')[0])\n"
                 "print((time.perf_counter() - start) * 1e3, "
                 "next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')))\n")
        out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True).stdout.split()
        took, rss = float(out[-2]), int(out[-1])
        print(f"  a stored entry of 1 GiB: {' '.join(out[:-2])} after {took:.1f} ms, "
              f"{rss / 1024:.0f} MiB resident at most")
        formulas = formula_book(os.path.join(tmp, "formulas.xlsx"), 100_000, 10, lambda k: f"$A$1*{k}+0")
        stopped = run_stopped_calls(load_setup(formulas), True, 0.2, 0.5, 0.8, 0.95)
        print(f"  a million formulas sharing no form, a load of {stopped['whole'] * 1e3:.0f} ms whole, stopped at:")
        for fraction, how, outcome, late in stopped["stops"]:
            outcome = load_outcome(outcome)
            mark = "" if outcome == "loaded" and late < 0 else flag(late, outcome, outcome)
            print(f"    {fraction:4.0%} by {how:<10}  {late:+8.1f} ms   {outcome}{mark}")
    python_calls()
    save_phases()
    spill_clears()
    crowded_loads()
    many_areas()
    busy_stops()


if __name__ == "__main__":
    main()
