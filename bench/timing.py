"""Timing helpers the Python benchmarks share (not a benchmark itself)."""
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
