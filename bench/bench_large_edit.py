"""A large edit against a full recalculation of the same model.

The model: 200,000 formulas =SUMPRODUCT(Inputs!A{r}:A{r+999},...) over
sliding windows of 201,000 inputs on another sheet, written directly (no
cached values).
Two processes, so each peak is its own:

- full: load, then the timed recalculate() (the first after a load computes
  every formula);
- edit: load, recalculate(), change every input with one set_range, then the
  timed recalculate().

Printed side by side: the time of the timed call and the peak memory it adds
to what the process held before it (VmHWM reset just before). Aims: the edit
at most 1.2x the full recalculation's time and 1.5x its peak.

    bench_large_edit.py [ROWS [WIDTH]]   (defaults 200000 1000)
"""
import os
import subprocess
import sys
import tempfile
import time

# The package is written as the tests write theirs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from sheet_packages import NS, write_sheets_package  # noqa: E402

ROWS, WIDTH = 200_000, 1_000


def sheet_xml(rows_xml):
    return f"<worksheet {NS}><sheetData>" + "".join(rows_xml) + "</sheetData></worksheet>"


def write_model(path, rows, width):
    # Inputs and formulas on two sheets: each part stays under the reader's
    # element limit.
    inputs = rows + width - 1
    values = sheet_xml(f'<row r="{r}"><c r="A{r}"><v>{r % 7}</v></c></row>' for r in range(1, inputs + 1))
    formulas = sheet_xml(f'<row r="{r}"><c r="A{r}"><f>SUMPRODUCT(Inputs!A{r}:A{r + width - 1},'
                         f'Inputs!A{r}:A{r + width - 1})</f></c></row>' for r in range(1, rows + 1))
    write_sheets_package(path, [("Inputs", values), ("Model", formulas)])


def high_water_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def reset_high_water():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def child(task, path, rows, width):
    import verdamo
    vm = verdamo.load_workbook(path)
    if task == "edit":
        vm.recalculate()
        inputs = rows + width - 1
        vm.set_range(f"A1:A{inputs}", [[r % 5 + 1] for r in range(1, inputs + 1)], sheet="Inputs")
    reset_high_water()
    before = high_water_mb()
    start = time.perf_counter()
    failed = vm.recalculate()
    elapsed = time.perf_counter() - start
    assert failed == [], failed[:3]
    # The last window's value, computed here, checks that the timed call did its work.
    values = [(r % 5 + 1) if task == "edit" else r % 7 for r in range(rows, rows + width)]
    vm.set_sheet("Model")
    assert vm.get_cell(rows, 1) == sum(v * v for v in values), vm.get_cell(rows, 1)
    print(f"{elapsed} {high_water_mb() - before}")


def run(task, path, rows, width):
    out = subprocess.run([sys.executable, __file__, "--child", task, path, str(rows), str(width)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{task}: {out.stderr.strip()}")
    elapsed, peak = out.stdout.split()
    return float(elapsed), float(peak)


def main(rows, width):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "model.xlsx")
        write_model(path, rows, width)
        full = run("full", path, rows, width)
        edit = run("edit", path, rows, width)
    label = f"{rows:,} SUMPRODUCT over {width:,}-cell windows"
    print(f"{label}: every input changed, then recalculate, against a full recalculation")
    print(f"  {'':<12}{'full':>12}{'edit':>12}{'ratio':>9}   aim")
    print(f"  {'time':<12}{full[0]:>10.2f} s{edit[0]:>10.2f} s{edit[0] / full[0]:>9.2f}   <= 1.2")
    print(f"  {'peak added':<12}{full[1]:>9.0f} MB{edit[1]:>9.0f} MB{edit[1] / max(full[1], 1.0):>9.2f}   <= 1.5")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        main(int(sys.argv[1]) if len(sys.argv) > 1 else ROWS, int(sys.argv[2]) if len(sys.argv) > 2 else WIDTH)
