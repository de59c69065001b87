"""Timing helpers the Python benchmarks share (not a benchmark itself)."""
import gc
import time

# Row 1 from column 1,000 on: beyond the data every benchmark lays out.
_COLUMNS = iter(range(1000, 16000))


def best_of(fn, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def formula_result(vm, formula):
    """Sets `formula` in a fresh cell and returns its value: overwriting the
    last result would time the undo history's copy of it as well."""
    col = next(_COLUMNS)
    vm.set_cell_formula(1, col, formula)
    return vm.get_cell(1, col)


def report(name, ours, peer, peer_name, width=44):
    print(f"{name:<{width}} verdamo {ours * 1e3:9.1f} ms   {peer_name} {peer * 1e3:9.2f} ms   "
          f"ratio {peer / ours:7.4f}")


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def build_and_recalculate(engine_cls, *args):
    """(build seconds, recalculation seconds, results) of one engine; the
    cyclic collector is off meanwhile, so no engine pays for another's garbage."""
    gc.collect()
    gc.disable()
    try:
        holder = []
        build = timed(lambda: holder.append(engine_cls(*args)))
        engine = holder[0]
        return build, timed(engine.recalculate), engine.results()
    finally:
        gc.enable()


def same_number(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(b, bool):
        return abs(a - b) <= 1e-9 * max(1.0, abs(a))
    return False


def column_letters(c):
    """The letters of column number c: 1 A, 27 AA."""
    out = ""
    while c:
        c, r = divmod(c - 1, 26)
        out = chr(65 + r) + out
    return out


def peer_installed(module):
    """Whether a peer engine imports here; says it is skipped when not."""
    try:
        __import__(module)
        return True
    except ImportError:
        print(f"{module}: not installed, skipped")
        return False
