"""Vm cell calls from Python: single-cell writes (each an undo step), reads,
the cells dict and the snapshot, against openpyxl's in-memory worksheet."""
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


if __name__ == "__main__":
    main()
