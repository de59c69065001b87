"""Saving from Python, beside XlsxWriter (normal and constant_memory) and
openpyxl (write-only) writing the same cells, where they are installed.

1. 200,000 mixed cells (25,000 rows x 8 columns: floats, integers, shared
   strings of 1,000 distinct texts, distinct texts, two formulas with their
   cached values, two date columns with date formats) saved with
   save_workbook_fast. Aims: at least 25x faster than XlsxWriter and at least
   3,000,000 cells per second. The same positions holding numbers only
   beside XlsxWriter, with the size of each file (every entry deflated).
2. A model of 1,000,000 cells (half numbers, half distinct texts) saved with
   save_workbook (durable) and save_workbook_fast; aim: at least 1,000,000
   cells per second and 5x XlsxWriter. Its peak memory while saving is taken
   in a process of its own (aim: the whole process below twice the memory of
   the model itself)."""
import os
import subprocess
import sys
import tempfile
import time

import verdamo

MIXED_ROWS = 25_000
DATE_FORMATS = ("yyyy-mm-dd", "d mmm yyyy")
N_ROWS, N_COLS = 100_000, 10


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def mixed_rows():
    # Column E and F hold formulas; their cached values are given for the peers.
    return [[r * 1.5, r, f"name {r % 1000}", f"item {r}", r * 2.5, r * 5.0, 43831 + r % 3000, 43831 + r % 700]
            for r in range(1, MIXED_ROWS + 1)]


def mixed_model(rows):
    vm = verdamo.Vm()
    vm.begin_transaction()
    vm.set_range(f"A1:H{MIXED_ROWS}", [row[:4] + [0, 0] + row[6:] for row in rows])
    for r in range(1, MIXED_ROWS + 1):
        vm.set_cell_formula(r, 5, f"=A{r}+B{r}")
        vm.set_cell_formula(r, 6, f"=E{r}*2")
    vm.commit_transaction()
    vm.set_number_format(f"G1:G{MIXED_ROWS}", DATE_FORMATS[0])
    vm.set_number_format(f"H1:H{MIXED_ROWS}", DATE_FORMATS[1])
    return vm


def mixed_peers(rows, path):
    peers = []
    try:
        import xlsxwriter

        for constant_memory in (False, True):
            def write_xlsxwriter(cm=constant_memory):
                wb = xlsxwriter.Workbook(path, {"constant_memory": cm})
                ws = wb.add_worksheet()
                formats = [wb.add_format({"num_format": f}) for f in DATE_FORMATS]
                for i, row in enumerate(rows):
                    r = i + 1
                    ws.write_number(i, 0, row[0])
                    ws.write_number(i, 1, row[1])
                    ws.write_string(i, 2, row[2])
                    ws.write_string(i, 3, row[3])
                    ws.write_formula(i, 4, f"=A{r}+B{r}", None, row[4])
                    ws.write_formula(i, 5, f"=E{r}*2", None, row[5])
                    ws.write_number(i, 6, row[6], formats[0])
                    ws.write_number(i, 7, row[7], formats[1])
                wb.close()
            peers.append(("XlsxWriter" + (" constant_memory" if constant_memory else ""), write_xlsxwriter))
    except ImportError:
        print("XlsxWriter is not installed")
    try:
        import openpyxl
        from openpyxl.cell import WriteOnlyCell

        def write_openpyxl():
            wb = openpyxl.Workbook(write_only=True)
            ws = wb.create_sheet()
            for i, row in enumerate(rows):
                r = i + 1
                out = list(row[:4]) + [f"=A{r}+B{r}", f"=E{r}*2"]
                for v, f in zip(row[6:], DATE_FORMATS):
                    cell = WriteOnlyCell(ws, value=v)
                    cell.number_format = f
                    out.append(cell)
                ws.append(out)
            wb.save(path)
        peers.append(("openpyxl write-only", write_openpyxl))
    except ImportError:
        print("openpyxl is not installed")
    return peers


def bench_mixed(d):
    rows = mixed_rows()
    vm = mixed_model(rows)
    cells = MIXED_ROWS * 8
    path = os.path.join(d, "mixed.xlsx")
    ours = min(timed(lambda: vm.save_workbook_fast(path)) for _ in range(5))
    print(f"{'save_workbook_fast 200k mixed cells':<44} {ours * 1e3:8.1f} ms  {cells / ours:12,.0f} cells/s"
          f"  (aim 3,000,000: {cells / ours / 3e6:4.2f} of it)")
    for name, fn in mixed_peers(rows, path):
        t = min(timed(fn) for _ in range(2))
        aim = "  (aim 25)" if name == "XlsxWriter" else ""
        print(f"{name:<44} {t * 1e3:8.1f} ms  ratio {t / ours:6.1f} (peer / verdamo){aim}")


def bench_numbers(d):
    """The same 200,000 positions holding numbers only: sheets like this one
    were stored uncompressed; every entry is deflated now."""
    rows = [[r * 1.5 + c for c in range(8)] for r in range(1, MIXED_ROWS + 1)]
    vm = verdamo.Vm()
    vm.set_range(f"A1:H{MIXED_ROWS}", rows)
    cells = MIXED_ROWS * 8
    path = os.path.join(d, "numbers.xlsx")
    ours = min(timed(lambda: vm.save_workbook_fast(path)) for _ in range(5))
    size = os.path.getsize(path)
    print(f"{'save_workbook_fast 200k numbers':<44} {ours * 1e3:8.1f} ms  {cells / ours:12,.0f} cells/s"
          f"  {size / 1e6:6.2f} MB")
    try:
        import xlsxwriter
    except ImportError:
        return

    def write_xlsxwriter():
        wb = xlsxwriter.Workbook(path)
        ws = wb.add_worksheet()
        for i, row in enumerate(rows):
            ws.write_row(i, 0, row)
        wb.close()
    t = min(timed(write_xlsxwriter) for _ in range(2))
    print(f"{'XlsxWriter 200k numbers':<44} {t * 1e3:8.1f} ms  ratio {t / ours:6.1f} (peer / verdamo)"
          f"  {os.path.getsize(path) / 1e6:6.2f} MB")


def bench_million(d):
    cells = N_ROWS * N_COLS
    rows = [[r * c + 0.25 if c % 2 else f"row {r} col {c}" for c in range(1, N_COLS + 1)] for r in range(1, N_ROWS + 1)]
    vm = verdamo.Vm()
    vm.set_range(f"A1:J{N_ROWS}", rows)
    path = os.path.join(d, "out.xlsx")
    durable = min(timed(lambda: vm.save_workbook(path)) for _ in range(3))
    fast = min(timed(lambda: vm.save_workbook_fast(path)) for _ in range(3))
    print(f"{'save_workbook 1M cells':<44} {durable:8.3f} s  {cells / durable:12,.0f} cells/s")
    print(f"{'save_workbook_fast 1M cells':<44} {fast:8.3f} s  {cells / fast:12,.0f} cells/s")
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
        print(f"{name:<44} {t:8.3f} s  ratio {t / fast:6.1f} (peer / save_workbook_fast)")


def rss(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def million_memory(d):
    """Run in a process of its own: the model's memory, then the peak while saving."""
    base = rss("VmRSS")
    vm = verdamo.Vm()
    for start in range(1, N_ROWS + 1, 10_000):
        rows = [[r * c + 0.25 if c % 2 else f"row {r} col {c}" for c in range(1, N_COLS + 1)]
                for r in range(start, start + 10_000)]
        vm.set_range(f"A{start}:J{start + 9_999}", rows)
    del rows
    model = rss("VmRSS") - base
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from here
    vm.save_workbook_fast(os.path.join(d, "memory.xlsx"))
    peak = rss("VmHWM") - base
    print(f"{'1M cells: model':<44} {model / 1e6:8.1f} MB")
    print(f"{'1M cells: peak while saving':<44} {peak / 1e6:8.1f} MB  {peak / model:5.2f}x the model (aim below 2)")


def main():
    with tempfile.TemporaryDirectory() as d:
        if len(sys.argv) > 1 and sys.argv[1] == "memory":
            million_memory(d)
            return
        bench_mixed(d)
        bench_numbers(d)
        bench_million(d)
        sys.stdout.flush()
        subprocess.run([sys.executable, os.path.abspath(__file__), "memory"], check=True)


if __name__ == "__main__":
    main()
