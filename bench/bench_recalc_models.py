"""Full recalculation after load of three model shapes, beside the peers that
can run them, in one run:

- chain: 40,000 formulas =A{n-1}+1 down one column;
- pairs: 40,000 formulas =A{n}*B{n}+1, each reading two inputs and a constant;
- mixed: a 10-sheet model of 100,000 formulas (running totals, IF, SUM over
  five cells, exact VLOOKUP into a 100-row table, text joins, and a reference
  to the sheet before);
- names: 40,000 formulas =A{n}*Rate+Bonus through two defined names that hold
  formulas (Rate := Names!$D$1*2, Bonus := MAX(Names!$D$1:$D$2)).

Each workbook is written by XlsxWriter, loaded by each engine, and the one call
that computes every formula is timed (best of five, each on a fresh load).
Peers: ironcalc, the `formulas` package (too slow for the full size: it runs a
smaller model of the same shape, which verdamo runs too for the ratio) and
LibreOffice headless through its UNO bridge (calculateAll on the loaded
document). Aim: every ratio (peer / verdamo) at least 2. The results of every
engine are compared with verdamo's on sampled cells."""
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile

import verdamo
from bench_recalc import col
from timing import timed

CHAIN, PAIRS, SHEETS, ROWS_PER_SHEET, TABLE = 40_000, 40_000, 10, 2_000, 100
# The `formulas` package builds a Python graph per cell: minutes at full size.
SMALL = {"chain": 2_000, "pairs": 2_000, "mixed": 100, "names": 2_000}
SAMPLES = 200
RUNS = 5  # best of: a few milliseconds are easily disturbed


def chain_book(wb, n):
    ws = wb.add_worksheet("Chain")
    ws.write_number(0, 0, 1)
    for r in range(1, n):
        ws.write_formula(r, 0, f"=A{r}+1", None, 0)
    return [("Chain", r, 1) for r in range(1, n + 1)]


def pairs_book(wb, n):
    ws = wb.add_worksheet("Pairs")
    for r in range(n):
        ws.write_number(r, 0, r % 97 + 0.5)
        ws.write_number(r, 1, r % 13 + 2)
        ws.write_formula(r, 2, f"=A{r + 1}*B{r + 1}+1", None, 0)
    return [("Pairs", r, 3) for r in range(1, n + 1)]


def mixed_book(wb, rows):
    """Per sheet: inputs in A (numbers) and B (text), a 100-row table in J:K,
    and five formulas a row in C:G."""
    cells = []
    for s in range(SHEETS):
        name = f"S{s + 1}"
        ws = wb.add_worksheet(name)
        for t in range(TABLE):
            ws.write_number(t, 9, t + 1)
            ws.write_string(t, 10, f"k{(t * 7 + s) % TABLE}")
        for i in range(rows):
            r = i + 1
            ws.write_number(i, 0, (i * 37 + s) % 100 + 1)
            ws.write_string(i, 1, f"item{i % 50}")
            prior = f"C{r - 1}" if r > 1 else ("0" if s == 0 else f"S{s}!C{rows}")
            ws.write_formula(i, 2, f"={prior}+A{r}*2-1", None, 0)
            ws.write_formula(i, 3, f"=IF(A{r}>50,C{r}-A{r},C{r}+A{r}/4)", None, 0)
            ws.write_formula(i, 4, f"=SUM(A{r}:A{r + 4})", None, 0)
            ws.write_formula(i, 5, f"=VLOOKUP(A{r},$J$1:$K${TABLE},2,FALSE)", None, 0)
            ws.write_formula(i, 6, f'=B{r}&"-"&F{r}', None, 0)
            cells += [(name, r, c) for c in range(3, 8)]
    return cells


def names_book(wb, n):
    ws = wb.add_worksheet("Names")
    ws.write_number(0, 3, 1.5)
    ws.write_number(1, 3, 4)
    wb.define_name("Rate", "=Names!$D$1*2")
    wb.define_name("Bonus", "=MAX(Names!$D$1:$D$2)")
    for r in range(n):
        ws.write_number(r, 0, r % 97 + 0.5)
        ws.write_formula(r, 1, f"=A{r + 1}*Rate+Bonus", None, 0)
    return [("Names", r, 2) for r in range(1, n + 1)]


BOOKS = {"chain": (lambda n: f"{n:,} chained formulas =A{{n-1}}+1", chain_book, CHAIN),
         "pairs": (lambda n: f"{n:,} formulas =A{{n}}*B{{n}}+1", pairs_book, PAIRS),
         "mixed": (lambda n: f"{SHEETS} sheets, {SHEETS * n * 5:,} mixed formulas", mixed_book, ROWS_PER_SHEET),
         "names": (lambda n: f"{n:,} formulas through formula names", names_book, PAIRS)}


def write(path, build, size):
    import xlsxwriter
    wb = xlsxwriter.Workbook(path)
    cells = build(wb, size)
    wb.close()
    step = max(1, len(cells) // SAMPLES)
    return cells[::step] + [cells[-1]]


def best_of_runs(load, compute, read):
    """(best seconds, values read after the first run); each run on a fresh load."""
    best, values = None, None
    gc.collect()
    gc.disable()
    try:
        for _ in range(RUNS):
            model = load()
            t = timed(lambda: compute(model))
            best = t if best is None else min(best, t)
            if values is None:
                values = read(model)
            if t > 5.0:
                break  # one long run says enough
    finally:
        gc.enable()
    return best, values


def run_verdamo(path, cells):
    def read(vm):
        out = []
        for sheet, r, c in cells:
            vm.set_sheet(sheet)
            out.append(vm.get_cell(r, c))
        return out
    return best_of_runs(lambda: verdamo.load_workbook(path), lambda vm: vm.recalculate(), read)


def run_ironcalc(path, cells):
    import ironcalc

    def read(m):
        index = {p.name if hasattr(p, "name") else p["name"]: i
                 for i, p in enumerate(m.get_worksheets_properties())}
        return [m.get_cell_value(index[sheet], r, c) for sheet, r, c in cells]
    return best_of_runs(lambda: ironcalc.load_from_xlsx(path, "en", "UTC"), lambda m: m.evaluate(), read)


def run_formulas(path, cells):
    os.environ.setdefault("TQDM_DISABLE", "1")  # its progress bars would interleave with the report
    import formulas
    book = os.path.basename(path)
    holder = {}

    def load():
        model = formulas.ExcelModel().loads(path).finish()
        return model

    def compute(model):
        holder["solution"] = model.calculate()

    def read(_):
        sol = holder["solution"]
        out = []
        for sheet, r, c in cells:
            v = sol[f"'[{book}]{sheet.upper()}'!{col(c)}{r}"].value[0][0]
            out.append(v.item() if hasattr(v, "item") else v)
        return out
    return best_of_runs(load, compute, read)


# Runs under the system Python, which has LibreOffice's UNO bridge: loads the
# workbook in a headless office, times calculateAll (best of five, each on a
# fresh load) and prints the time and the sampled values as JSON.
UNO_SCRIPT = r"""
import json, subprocess, sys, time, uno
from com.sun.star.beans import PropertyValue
path, cells_path, profile, pipe = sys.argv[1:5]
cells = json.load(open(cells_path))
office = subprocess.Popen(["soffice", "-env:UserInstallation=" + profile, "--headless", "--invisible",
                           "--norestore", "--nologo", f"--accept=pipe,name={pipe};urp;"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(600):
        try:
            ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
            break
        except Exception:
            time.sleep(0.1)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    hidden = PropertyValue()
    hidden.Name, hidden.Value = "Hidden", True
    best, values = None, None
    for _ in range(5):
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, (hidden,))
        start = time.perf_counter()
        doc.calculateAll()
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
        if values is None:
            sheets = doc.Sheets
            values = []
            for sheet, r, c in cells:
                cell = sheets.getByName(sheet).getCellByPosition(c - 1, r - 1)
                values.append(cell.getString() if cell.getType().value == "TEXT" or
                              cell.FormulaResultType2 == 2 else cell.getValue())
        doc.close(True)
    print(json.dumps({"seconds": best, "values": values}))
finally:
    try:
        desktop.terminate()
    except Exception:
        pass
    office.wait(timeout=60)
"""


def run_libreoffice(path, cells):
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "uno_calc.py")
        with open(script, "w") as f:
            f.write(UNO_SCRIPT)
        cells_path = os.path.join(tmp, "cells.json")
        with open(cells_path, "w") as f:
            json.dump(cells, f)
        profile = "file://" + os.path.join(tmp, "profile")
        proc = subprocess.run(["/usr/bin/python3", script, path, cells_path, profile, f"verdamo_bench_{os.getpid()}"],
                              capture_output=True, text=True, timeout=600)
        if proc.returncode != 0:
            raise RuntimeError(proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else "no output")
        out = json.loads(proc.stdout.strip().splitlines()[-1])
        return out["seconds"], out["values"]


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return abs(a - b) <= 1e-9 * max(1.0, abs(a))
    return str(a) == str(b)


def fmt(seconds):
    return f"{seconds * 1e3:10.2f} ms"


def peers():
    found = []
    try:
        __import__("ironcalc")
        found.append(("ironcalc", run_ironcalc, False))
    except ImportError:
        print("ironcalc: not installed, skipped")
    try:
        __import__("formulas")
        found.append(("formulas", run_formulas, True))
    except ImportError:
        print("formulas: not installed, skipped")
    if shutil.which("soffice") and subprocess.run(["/usr/bin/python3", "-c", "import uno"],
                                                  capture_output=True).returncode == 0:
        found.append(("LibreOffice", run_libreoffice, False))
    else:
        print("LibreOffice: soffice or its Python UNO bridge missing, skipped")
    return found


def main(workloads=tuple(BOOKS)):
    print("Full recalculation after load (best of 5, each on a fresh load); ratio = peer / verdamo (aim: >= 2)")
    found = peers()
    with tempfile.TemporaryDirectory() as tmp:
        for key in workloads:
            label, build, full = BOOKS[key]
            ours = {}
            for peer, fn, small in found:
                size = SMALL[key] if small else full
                path = os.path.join(tmp, f"{key}{size}.xlsx")
                if size not in ours:
                    cells = write(path, build, size)
                    ours[size] = (cells, *run_verdamo(path, cells))
                cells, mine, our_values = ours[size]
                try:
                    theirs, values = fn(path, cells)
                except Exception as e:  # a peer that cannot run the workload says why
                    print(f"{label(size):<44} {peer}: could not run it ({e})")
                    continue
                wrong = sum(not same(a, b) for a, b in zip(our_values, values))
                line = (f"{label(size):<44} verdamo {fmt(mine)}   {peer:<11} {fmt(theirs)}   "
                        f"ratio {theirs / mine:8.2f}")
                if wrong:
                    line += f"   ({wrong} of {len(values)} sampled results differ)"
                print(line)
                sys.stdout.flush()
            if not found:
                path = os.path.join(tmp, f"{key}.xlsx")
                cells = write(path, build, full)
                print(f"{label(full):<44} verdamo {fmt(run_verdamo(path, cells)[0])}")


if __name__ == "__main__":
    main(tuple(sys.argv[1:]) or tuple(BOOKS))
