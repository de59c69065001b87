"""Saving from Python: a model of 1,000,000 cells (half numbers, half distinct
texts) saved as .xlsx with save_workbook (durable) and save_workbook_fast,
against XlsxWriter (normal and constant_memory) and openpyxl (write-only)
writing the same rows, where they are installed. Aim: at least 1,000,000
cells per second and at least 5x faster than XlsxWriter."""
import os
import tempfile
import time

import verdamo

N_ROWS, N_COLS = 100_000, 10


def value(r, c):
    return r * c + 0.25 if c % 2 else f"row {r} col {c}"


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    cells = N_ROWS * N_COLS
    rows = [[value(r, c) for c in range(1, N_COLS + 1)] for r in range(1, N_ROWS + 1)]
    vm = verdamo.Vm()
    vm.begin_transaction()  # one history step for the whole fill
    for r, row in enumerate(rows, 1):
        for c, v in enumerate(row, 1):
            vm.set_cell(r, c, v)
    vm.commit_transaction()

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "out.xlsx")
        durable = min(timed(lambda: vm.save_workbook(path)) for _ in range(3))
        fast = min(timed(lambda: vm.save_workbook_fast(path)) for _ in range(3))
        print(f"{'save_workbook 1M cells':<40} {durable:8.3f} s  {cells / durable:12,.0f} cells/s")
        print(f"{'save_workbook_fast 1M cells':<40} {fast:8.3f} s  {cells / fast:12,.0f} cells/s")

        peers = []
        try:
            import xlsxwriter

            for constant_memory in (False, True):
                def write_xlsxwriter(cm=constant_memory):
                    wb = xlsxwriter.Workbook(path, {"constant_memory": cm})
                    ws = wb.add_worksheet()
                    for i, row in enumerate(rows):
                        ws.write_row(i, 0, row)
                    wb.close()
                peers.append(("XlsxWriter" + (" constant_memory" if constant_memory else ""), write_xlsxwriter))
        except ImportError:
            print("XlsxWriter is not installed")
        try:
            import openpyxl

            def write_openpyxl():
                wb = openpyxl.Workbook(write_only=True)
                ws = wb.create_sheet()
                for row in rows:
                    ws.append(row)
                wb.save(path)
            peers.append(("openpyxl write-only", write_openpyxl))
        except ImportError:
            print("openpyxl is not installed")
        for name, fn in peers:
            t = timed(fn)
            print(f"{name:<40} {t:8.3f} s  ratio {t / fast:5.1f} (peer / save_workbook_fast)")


if __name__ == "__main__":
    main()
