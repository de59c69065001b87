"""Long calls under control: a macro's deadline holds inside one expensive
formula and inside a large recalculation, Ctrl-C (SIGINT sent from a timer
thread) stops a recalculation, one long formula being set, a macro, a load,
a save (from this thread or another, at any point of it) and the long Python
calls (sorts, row edits, undo, moves, copies, snapshots, large reads and
writes) within a second, leaving the model as before and the target file
untouched or whole,
a ReadCancellation set from another thread stops a load, and other threads run
meanwhile.

The margins are generous on purpose: the machine running the suite may be
busy with other work. Exact figures belong to bench/."""
import contextlib
import os
import signal
import threading
import time

import pytest

import verdamo
from sheet_packages import NS, write_sheets_package

# How late a stop may come after its deadline or signal, beyond the limit.
SLACK = 0.5

ROWS, WIDTH = 20_000, 2_000  # SUMPRODUCT over sliding windows: a recalculation of seconds


def window_value(values, r):
    return sum(v * v for v in values[r - 1:r - 1 + WIDTH])


@pytest.fixture(scope="module")
def windows():
    """A model of ROWS formulas each reading WIDTH inputs, recalculated once;
    tests work on forks of it."""
    vm = verdamo.Vm()
    vm.set_range(f"A1:A{ROWS + WIDTH}", [[i % 7] for i in range(ROWS + WIDTH)])
    vm.begin_transaction()
    for r in range(1, ROWS + 1):
        vm.set_cell_formula(r, 2, f"=SUMPRODUCT(A{r}:A{r + WIDTH - 1},A{r}:A{r + WIDTH - 1})")
    vm.commit_transaction()
    vm.recalculate()
    return vm


def changed_fork(windows):
    """A fork with every input changed, and the inputs."""
    vm = windows.fork()
    values = [i % 5 + 1 for i in range(ROWS + WIDTH)]
    vm.set_range(f"A1:A{ROWS + WIDTH}", [[v] for v in values])
    return vm, values


def assert_up_to_date(vm, values):
    for r in (1, ROWS // 2, ROWS):
        assert vm.get_cell(r, 2) == window_value(values, r), r


@contextlib.contextmanager
def sigint_after(seconds):
    """Sends SIGINT to this process from a timer thread; yields a list that
    receives the moment it was sent."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(seconds, send)
    timer.start()
    try:
        yield sent
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)


@pytest.fixture(scope="module")
def big_book(tmp_path_factory):
    """A package of 3,200,000 number cells on 8 sheets: a load of a second or more."""
    path = tmp_path_factory.mktemp("long") / "big.xlsx"
    sheets, rows = 8, 50_000
    cells = "".join(f'<c r="{c}{{r}}"><v>{{r}}</v></c>' for c in "ABCDEFGH")
    sheet = "".join([f'<worksheet {NS}><sheetData>',
                     *(f'<row r="{r}">' + cells.replace("{r}", str(r)) + "</row>" for r in range(1, rows + 1)),
                     "</sheetData></worksheet>"])
    return write_sheets_package(path, [(f"S{i}", sheet) for i in range(1, sheets + 1)])


@pytest.mark.parametrize("formula, timeout_ms", [
    ("=MAKEARRAY(3000,3000,LAMBDA(r,c,r*c))", 200),
    ("=LET(f,LAMBDA(f,n,IF(n<2,n,f(f,n-1)+f(f,n-2))),f(f,30))", 1000),
    # Each text a long backtracking search: the deadline is looked at between texts.
    ('=XMATCH("^(a+)+$",REPT("a",18)&"!"&SEQUENCE(3000),3)', 500),
    # A call per k, each over the whole list: the list's reading is weighed each time.
    ("=SUM(LARGE(SEQUENCE(100000),SEQUENCE(20000)))", 200),
])
def test_deadline_holds_inside_one_expensive_cell(formula, timeout_ms):
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    source = 'Sub M()\n Range("A1").Formula = "' + formula.replace('"', '""') + '"\nEnd Sub\n'
    start = time.monotonic()
    with pytest.raises(TimeoutError, match="^TIMEOUT:"):
        vm.run(source, "M", timeout_ms=timeout_ms)
    assert time.monotonic() - start < 2 * timeout_ms / 1000 + SLACK
    assert vm.get_cell(1, 1) is None


def test_deadline_holds_inside_a_large_recalculation_and_the_next_one_repairs(windows):
    vm, values = changed_fork(windows)
    vm.set_budgets(max_instructions=None)
    start = time.monotonic()
    with pytest.raises(TimeoutError, match="^TIMEOUT:"):
        vm.run("Sub M()\n Application.Calculate\nEnd Sub\n", "M", timeout_ms=100)
    assert time.monotonic() - start < 2 * 0.1 + SLACK
    assert vm.recalculate() == []
    assert_up_to_date(vm, values)


def test_ctrl_c_stops_a_recalculation_and_leaves_the_rest_for_the_next(windows):
    vm, values = changed_fork(windows)
    with sigint_after(0.2) as sent:
        with pytest.raises(KeyboardInterrupt):
            vm.recalculate()
        assert time.monotonic() - sent[0] < 1
    assert vm.recalculate() == []
    assert_up_to_date(vm, values)


# Each is seconds of one cell's work, a loop inside a function's kernel.
LONG_KERNELS = [
    "=SUM(LARGE(SEQUENCE(100000),SEQUENCE(20000)))",
    "=SUM(RANK.EQ(SEQUENCE(50000),SEQUENCE(50000)))",
    "=SUM(COUNTIF(SEQUENCE(50000),SEQUENCE(50000)))",
    "=SUM(SUMIFS(SEQUENCE(100000),SEQUENCE(100000),SEQUENCE(20000)))",
    "=SUM(MMULT(SEQUENCE(2000,2000),SEQUENCE(2000,2000)))",
    # A search per key over a list no index answers for.
    "=SUM(XLOOKUP(SEQUENCE(20000)*5,SEQUENCE(500000),SEQUENCE(500000),0,0,-1))",
    '=SUM(XMATCH(SEQUENCE(20000)&"*",SEQUENCE(500000)&"",2))',
]


@pytest.mark.parametrize("formula", LONG_KERNELS)
def test_ctrl_c_stops_one_long_formula_being_set(formula):
    vm = verdamo.Vm()
    vm.set_cell(1, 1, 5)
    with sigint_after(0.2) as sent:
        with pytest.raises(KeyboardInterrupt):
            vm.set_cell_formula(1, 1, formula)
        assert time.monotonic() - sent[0] < 1
    assert vm.get_cell(1, 1) == 5


def test_ctrl_c_stops_a_macro_that_keeps_its_writes():
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    with sigint_after(0.2) as sent:
        with pytest.raises(KeyboardInterrupt):
            # On Error cannot hold it either; the deadline only bounds a failing test.
            vm.run('Sub M()\n On Error Resume Next\n Range("A1").Value = 3\n Do\n Loop\nEnd Sub\n', "M",
                   timeout_ms=20_000)
        assert time.monotonic() - sent[0] < 1
    assert vm.get_cell(1, 1) == 3


def test_ctrl_c_stops_a_load(big_book):
    with sigint_after(0.1) as sent:
        with pytest.raises(KeyboardInterrupt):
            verdamo.load_workbook(big_book)
        assert time.monotonic() - sent[0] < 1


@pytest.mark.parametrize("existing", [False, True])
def test_ctrl_c_stops_a_save_that_leaves_the_target_as_it_was(big_book, tmp_path, existing):
    vm = verdamo.load_workbook(big_book)
    target = tmp_path / "out.xlsx"
    if existing:
        target.write_bytes(b"the earlier file")
    with sigint_after(0.1) as sent:
        with pytest.raises(KeyboardInterrupt):
            vm.save_workbook(str(target))
        assert time.monotonic() - sent[0] < 1
    assert os.listdir(tmp_path) == (["out.xlsx"] if existing else [])
    if existing:
        assert target.read_bytes() == b"the earlier file"


def stopped_call(call, after, source):
    """Runs call() while KeyboardInterrupt comes `after` seconds in: SIGINT sent
    by a timer thread ("thread"), or a SIGALRM handler of this thread that
    raises it ("main"). (Whether the call raised it, seconds from the moment
    the signal was due to the call's return: negative when it returned
    first.) A signal raised as the call returns counts as raised by it."""
    def interrupt(*_):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt), signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT)) if source == "thread" else None
    raised, end = False, None
    start = time.monotonic()
    try:
        try:
            if timer:
                timer.start()
            else:
                signal.setitimer(signal.ITIMER_REAL, after)
            try:
                call()
            except KeyboardInterrupt:
                raised = True
            end = time.monotonic()
            if timer:
                timer.cancel()
                timer.join()
            signal.setitimer(signal.ITIMER_REAL, 0)
        except KeyboardInterrupt:
            if end is None:
                raised, end = True, time.monotonic()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        if timer:
            timer.join()
        signal.signal(signal.SIGALRM, previous[0])
        signal.signal(signal.SIGINT, previous[1])
    return raised, end - (start + after)


@pytest.fixture(scope="module")
def loaded_saves(tmp_path_factory):
    """{extension: (a loaded model, what it holds, how long its save takes)}:
    an .ods of 100,000 x 10 numbers, and an .xlsx whose 500,000 rows hold a
    number and a formula over it."""
    folder = tmp_path_factory.mktemp("saves")
    out = {}
    ods = verdamo.Vm(max_memory_bytes=None)
    ods.set_budgets(max_cells=None)
    ods.set_range("A1:J100000", [[r * 10 + c for c in range(10)] for r in range(100_000)])
    xlsx = verdamo.Vm(max_memory_bytes=None)
    xlsx.set_budgets(max_cells=None, max_instructions=None)
    xlsx.set_range("A1:A500000", [[r % 1009] for r in range(500_000)])
    xlsx.run('Sub M()\n Range("B1:B500000").Formula = "=A1*2"\nEnd Sub\n', "M")
    for ext, vm, probe in ((".ods", ods, (100_000, 10)), (".xlsx", xlsx, (500_000, 2))):
        src = folder / ("source" + ext)
        vm.save_workbook(str(src))
        loaded = verdamo.load_workbook(str(src))
        start = time.monotonic()
        loaded.save_workbook(str(folder / ("timed" + ext)))
        out[ext] = loaded, (probe, loaded.get_cell(*probe)), time.monotonic() - start
    return out


# Stopped from this thread or another while it plans, builds, compresses,
# writes and syncs: the save answers within a fraction of a second, and the
# target is the earlier file (always, stopped early) or the whole new one
# (the signal came as it took the target's place).
@pytest.mark.parametrize("source", ["thread", "main"])
@pytest.mark.parametrize("share", [0.05, 0.35, 0.65, 0.9])
@pytest.mark.parametrize("ext", [".ods", ".xlsx"])
def test_a_stopped_save_answers_in_time_and_leaves_the_target_as_before_or_whole(loaded_saves, tmp_path, ext,
                                                                                  share, source):
    vm, (cell, value), took = loaded_saves[ext]
    target = tmp_path / ("out" + ext)
    target.write_bytes(b"the earlier file")
    raised, late = stopped_call(lambda: vm.save_workbook(str(target)), took * share, source)
    if raised:
        assert late < 0.25 + SLACK
    assert os.listdir(tmp_path) == [target.name]
    if target.read_bytes() != b"the earlier file":
        assert verdamo.load_workbook(str(target)).get_cell(*cell) == value
        # Raised with the new file in place: the signal came as the call
        # finished, after its last look before the move.
        if raised:
            assert late < SLACK / 2
    elif share < 0.1:
        assert raised


BLOCK_ROWS = 400_000  # numbers in A and B, formulas over them in C: 1,200,000 cells


@pytest.fixture(scope="module")
def block():
    """A model whose long Python calls take seconds; tests work on forks."""
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.set_range(f"A1:B{BLOCK_ROWS}", [[(r * 37) % 1009, r % 97] for r in range(BLOCK_ROWS)])
    vm.run(f'Sub M()\n Range("C1:C{BLOCK_ROWS}").Formula = "=A1+B1"\nEnd Sub\n', "M")
    vm.recalculate()
    # A large last undo step, for undo and redo to take.
    vm.set_range(f"D1:E{BLOCK_ROWS}", [[r, -r] for r in range(BLOCK_ROWS)])
    return vm, state(vm)


def state(vm):
    return vm.snapshot(include_formulas=True), vm.can_undo, vm.can_redo


AREA = f"A1:E{BLOCK_ROWS}"
COPY_SHEET = lambda vm: vm.copy_sheet("sheet1", "Copy")  # noqa: E731

# Each takes a second or more on the block, but for copy_sheet (a twentieth of
# one on a fast machine); the signal comes well before.
LONG_CALLS = [
    ("sort_range", lambda vm: vm.sort_range(AREA, 2, descending=True)),
    ("insert_rows", lambda vm: vm.insert_rows(1, 1)),
    ("delete_cols", lambda vm: vm.delete_cols(1, 1)),
    ("undo", lambda vm: vm.undo()),
    ("move_range", lambda vm: vm.move_range(AREA, rows=3, cols=1)),
    ("copy_sheet", COPY_SHEET),
    ("snapshot", lambda vm: vm.snapshot(include_formulas=True, include_dependencies=True)),
    ("get_range", lambda vm: vm.get_range(AREA)),
    ("set_range", lambda vm: vm.set_range(AREA, [[1, 2, 3, 4, 5]] * BLOCK_ROWS)),
]


@pytest.mark.parametrize("call", [c for _, c in LONG_CALLS], ids=[n for n, _ in LONG_CALLS])
def test_ctrl_c_stops_a_long_call_and_leaves_the_workbook_as_before(block, call):
    base, before = block
    vm = base.fork()
    with sigint_after(0.005 if call is COPY_SHEET else 0.1) as sent:
        with pytest.raises(KeyboardInterrupt):
            call(vm)
        assert time.monotonic() - sent[0] < 1
    assert state(vm) == before


def test_ctrl_c_stops_a_redo_which_stays_to_be_made(block):
    vm = block[0].fork()
    vm.undo()
    before = state(vm)
    with sigint_after(0.1):
        with pytest.raises(KeyboardInterrupt):
            vm.redo()
    assert state(vm) == before
    assert vm.redo()
    assert vm.get_range(f"D{BLOCK_ROWS}:E{BLOCK_ROWS}") == [[BLOCK_ROWS - 1, 1 - BLOCK_ROWS]]


def test_a_cancellation_from_another_thread_stops_a_load(big_book):
    cancel = verdamo.ReadCancellation()
    timer = threading.Timer(0.05, cancel.cancel)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(OSError, match="^READER_CANCELED: workbook read was canceled$"):
            verdamo.load_workbook(big_book, cancellation=cancel)
    finally:
        timer.join()
    assert time.monotonic() - start < 1


def test_other_threads_run_during_a_long_call():
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())

    worker = threading.Thread(target=count)
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    worker.start()
    try:
        time.sleep(0.01)
        start = time.monotonic()
        with pytest.raises(TimeoutError):
            vm.run("Sub M()\n Do\n Loop\nEnd Sub\n", "M", timeout_ms=300)
        end = time.monotonic()
    finally:
        stop.set()
        worker.join()
    assert any(start + 0.05 < t < end - 0.05 for t in ticks)


@pytest.mark.parametrize("timeout_ms", [20, 200])
def test_a_statement_replacing_a_long_spill_completes_or_leaves_the_spill(timeout_ms):
    # The clear reads the deadline: stopped, the spill is as it was; past the
    # statement only the recalculation its run pays for is left, which waits
    # for the next one. Never half done.
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    n = 300_000
    vm.run(f'Sub S()\n Range("A1").Formula2 = "=SEQUENCE({n})"\nEnd Sub\n', "S")
    try:
        vm.run('Sub M()\n Range("A1").Formula = "=7"\nEnd Sub\n', "M", timeout_ms=timeout_ms)
    except TimeoutError:
        if [vm.get_cell(r, 1) for r in (1, 2, n)] == [1, 2, n]:
            assert vm.snapshot(include_formulas=True)["formulas"]["sheet1"][(1, 1)] == f"=SEQUENCE({n})"
        else:
            assert [vm.get_cell(r, 1) for r in (1, 2, n)] == [7, None, None]
            assert vm.recalculate() == []
    else:
        assert [vm.get_cell(r, 1) for r in (1, 2, n)] == [7, None, None]
