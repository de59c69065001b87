"""Vm cell calls from Python: single-cell writes (each an undo step), reads,
the cells dict and the snapshot, against openpyxl's in-memory worksheet; then
set_range of numpy scalars (as a DataFrame hands them over) beside the same
values as Python's own (ratio numpy / Python, aim: near 1)."""
import time

import verdamo

try:
    import openpyxl
except ImportError:  # the peer is optional
    openpyxl = None

N_ROWS, N_COLS = 1000, 100  # 100,000 cells


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def report(name, ours, peer=None):
    line = f"{name:<40} verdamo {ours * 1e3:9.1f} ms"
    if peer is not None:
        line += f"   openpyxl {peer * 1e3:9.1f} ms   ratio {peer / ours:5.2f}"
    print(line)


def main():
    vm = verdamo.Vm()

    def write_vm():
        for r in range(1, N_ROWS + 1):
            for c in range(1, N_COLS + 1):
                vm.set_cell(r, c, r * c + 0.5)

    def read_vm():
        for r in range(1, N_ROWS + 1):
            for c in range(1, N_COLS + 1):
                vm.get_cell(r, c)

    ws = openpyxl.Workbook().active if openpyxl else None

    def write_peer():
        for r in range(1, N_ROWS + 1):
            for c in range(1, N_COLS + 1):
                ws.cell(r, c, r * c + 0.5)

    def read_peer():
        for r in range(1, N_ROWS + 1):
            for c in range(1, N_COLS + 1):
                ws.cell(r, c).value

    report("set_cell x100,000 (with undo history)", timed(write_vm), timed(write_peer) if ws else None)
    report("get_cell x100,000", timed(read_vm), timed(read_peer) if ws else None)
    report("cells() of 100,000 cells", timed(vm.cells))
    report("snapshot() of 100,000 cells", timed(vm.snapshot))
    report("undo x128", timed(lambda: [vm.undo() for _ in range(128)]))
    numpy_scalars()


def numpy_scalars():
    try:
        import numpy as np
    except ImportError:  # optional
        return
    rng = np.random.default_rng(7)
    columns = [rng.random(N_ROWS * 100), rng.integers(0, 1000, N_ROWS * 100), rng.random(N_ROWS * 100) < 0.5]
    scalars = [list(row) for row in zip(*columns)]
    plain = [[float(a), int(b), bool(c)] for a, b, c in scalars]

    def best(rows):
        times = []
        for _ in range(3):
            fresh = verdamo.Vm()
            times.append(timed(lambda: fresh.set_range(f"A1:C{len(rows)}", rows)))
        return min(times)

    ours, python = best(scalars), best(plain)
    print(f"{'set_range of 300,000 numpy scalars':<40} verdamo {ours * 1e3:9.1f} ms   "
          f"Python values {python * 1e3:9.1f} ms   ratio {ours / python:5.2f}")


if __name__ == "__main__":
    main()
