"""Recalculation through the Python API: 1,000 chains of 100 formulas (1,000
inputs, 100,000 formulas). Chain i has its input in column A of row i and the
formula ={previous column}{i}+1 in each of the next 100 columns.

Timed: a full recalculation (the first one after building, then one forced by a
formula edit) and one input change followed by a recalculation (mean over 100
chains; aim: under 5 ms). Peers that install with pip (ironcalc, formulas,
pycel) run the same workload in the same run; a peer too slow for the full size
runs a smaller one, verdamo runs that size too, and the ratio compares the two.
Every engine's chain ends are checked after each change.

First, verdamo alone: 300, 1,000 and 2,000 chains built with one
set_cell_formula call per formula (each an undo step, then all inside one
transaction) plus the first full recalculation; the time per formula should
stay flat as the count grows."""
import gc
import sys
import time

import verdamo
from timing import column_letters as col

CHAINS, LENGTH, CHANGES = 1000, 100, 100


END = col(LENGTH + 1)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


class Verdamo:
    name = "verdamo"

    def __init__(self, chains):
        self.vm = vm = verdamo.Vm()
        for i in range(1, chains + 1):
            vm.set_cell(i, 1, i)
        vm.set_cell_formula_batch({(i, c): f"={col(c - 1)}{i}+1"
                                   for i in range(1, chains + 1) for c in range(2, LENGTH + 2)})

    def first_full(self):
        self.vm.recalculate()

    def full_again(self):
        # A changed formula text makes the next recalculation a full one.
        self.vm.set_cell_formula(1, 2, "=A1+1")
        self.vm.recalculate()

    def change(self, i, value):
        self.vm.set_cell(i, 1, value)
        self.vm.recalculate()

    def end(self, i):
        return self.vm.get_cell(i, LENGTH + 1)


class IronCalc:
    name = "ironcalc"

    def __init__(self, chains):
        import ironcalc
        self.m = m = ironcalc.create("bench", "en", "UTC")
        for i in range(1, chains + 1):
            m.update_cell_with_number(0, i, 1, i)
            for c in range(2, LENGTH + 2):
                m.update_cell_with_formula(0, i, c, f"={col(c - 1)}{i}+1")

    def first_full(self):
        self.m.evaluate()

    full_again = first_full

    def change(self, i, value):
        self.m.update_cell_with_number(0, i, 1, value)
        self.m.evaluate()

    def end(self, i):
        return self.m.get_cell_value(0, i, LENGTH + 1)


class Formulas:
    name = "formulas"
    SHEET = "'[bench.xlsx]SHEET1'!"

    def __init__(self, chains):
        import formulas
        cells = {}
        for i in range(1, chains + 1):
            cells[f"{self.SHEET}A{i}"] = i
            for c in range(2, LENGTH + 2):
                cells[f"{self.SHEET}{col(c)}{i}"] = f"={col(c - 1)}{i}+1"
        self.model = formulas.ExcelModel().from_dict(cells)
        self.model.finish()
        self.inputs = {}
        self.solution = None

    def first_full(self):
        self.solution = self.model.calculate()

    full_again = first_full

    def change(self, i, value):
        # The model keeps no edits: the changed inputs go with every call.
        self.inputs[f"{self.SHEET}A{i}"] = value
        self.solution = self.model.calculate(inputs=self.inputs)

    def end(self, i):
        return self.solution[f"{self.SHEET}{END}{i}"].value[0][0]


class Pycel:
    name = "pycel"

    def __init__(self, chains):
        import openpyxl
        from pycel import ExcelCompiler
        sys.setrecursionlimit(max(sys.getrecursionlimit(), 20 * LENGTH + 1000))
        wb = openpyxl.Workbook()
        ws = wb.active
        for i in range(1, chains + 1):
            ws.cell(i, 1, i)
            for c in range(2, LENGTH + 2):
                ws.cell(i, c, f"={col(c - 1)}{i}+1")
        self.chains = chains
        self.sheet = ws.title
        self.xc = ExcelCompiler(excel=wb)

    def first_full(self):
        # Lazy: compiles and evaluates each chain on first read of its end.
        for i in range(1, self.chains + 1):
            self.xc.evaluate(f"{self.sheet}!{END}{i}")

    def full_again(self):
        self.xc.recalculate()

    def change(self, i, value):
        self.xc.set_value(f"{self.sheet}!A{i}", value)
        self.xc.evaluate(f"{self.sheet}!{END}{i}")

    def end(self, i):
        return self.xc.evaluate(f"{self.sheet}!{END}{i}")


def run(engine_cls, chains):
    # The cyclic collector would bill one engine for another's garbage.
    gc.collect()
    gc.disable()
    try:
        return run_timed(engine_cls, chains)
    finally:
        gc.enable()


def run_timed(engine_cls, chains):
    times = {}
    times["build"] = timed(lambda: times.setdefault("engine", engine_cls(chains)))
    engine = times.pop("engine")
    times["first full"] = timed(engine.first_full)
    times["full again"] = timed(engine.full_again)
    changed = [1 + k * chains // min(CHANGES, chains) for k in range(min(CHANGES, chains))]
    total = 0.0
    for k, i in enumerate(changed):
        value = 10_000 + k
        total += timed(lambda: engine.change(i, value))
        got = engine.end(i)
        if got != value + LENGTH:
            raise AssertionError(f"{engine.name}: chain {i} ends in {got!r}, expected {value + LENGTH}")
    times["change"] = total / len(changed)
    return times


ROWS = [("build", "build (values + formulas)"),
        ("first full", "full recalculation, first"),
        ("full again", "full recalculation, again *"),
        ("change", "one input change + recalculation")]


def fmt(seconds):
    return f"{seconds * 1e3:10.3f} ms"


def report(label, ours, peer_name=None, theirs=None):
    for key, text in ROWS:
        line = f"{label:<24} {text:<34} verdamo {fmt(ours[key])}"
        if theirs is not None:
            line += f"   {peer_name:<8} {fmt(theirs[key])}   ratio {theirs[key] / ours[key]:8.2f}"
        print(line)
    sys.stdout.flush()


def one_by_one(chains, transaction):
    """Builds chains with one set_cell_formula call per formula (each an undo
    step, or all in one transaction), then recalculates in full; the time per
    formula should not grow with the number of chains."""
    vm = verdamo.Vm()
    if transaction:
        vm.begin_transaction()
    for i in range(1, chains + 1):
        vm.set_cell(i, 1, i)
        for c in range(2, LENGTH + 2):
            vm.set_cell_formula(i, c, f"={col(c - 1)}{i}+1")
    if transaction:
        vm.commit_transaction()
    vm.recalculate()
    if vm.get_cell(chains, LENGTH + 1) != chains + LENGTH:
        raise AssertionError("verdamo: wrong chain end after building one formula at a time")


def scaling():
    for transaction in (False, True):
        how = "in one transaction" if transaction else "one undo step each"
        for chains in (300, 1000, 2000):
            gc.collect()
            gc.disable()
            try:
                t = timed(lambda: one_by_one(chains, transaction))
            finally:
                gc.enable()
            print(f"{chains:>5} chains, formulas set one by one ({how:<18}) + full recalculation "
                  f"verdamo {fmt(t)}   {t / (chains * LENGTH) * 1e6:6.2f} us per formula")
            sys.stdout.flush()


def main():
    scaling()
    print(f"{CHAINS:,} chains x {LENGTH} formulas ({CHAINS:,} inputs, {CHAINS * LENGTH:,} formulas); "
          f"change = mean of {CHANGES}; ratio = peer / verdamo")
    print("* verdamo: after one formula edit; ironcalc, formulas: evaluate everything; "
          "pycel: recalculate()")
    ours = {CHAINS: run(Verdamo, CHAINS)}
    full_size_peer = False
    # formulas and pycel build a Python object graph per cell: the full size
    # would take minutes, so they run fewer chains.
    for peer, module, chains in [(IronCalc, "ironcalc", CHAINS), (Formulas, "formulas", 10),
                                 (Pycel, "pycel", 100)]:
        try:
            __import__(module)
        except ImportError:
            print(f"{peer.name}: not installed, skipped")
            continue
        if chains != CHAINS:
            print(f"{peer.name}: scaled down to {chains} chains ({chains * LENGTH:,} formulas); "
                  f"verdamo runs the same size for the ratio")
            if chains not in ours:
                ours[chains] = run(Verdamo, chains)
        report(f"{chains} chains", ours[chains], peer.name, run(peer, chains))
        full_size_peer |= chains == CHAINS
    if not full_size_peer:
        report(f"{CHAINS} chains", ours[CHAINS])


# ---- Workbooks loaded from files, as a new user meets them ----
# Each workload is written by XlsxWriter with no cached values, loaded by each
# engine, and timed over the one call that computes every formula (best of
# three, each on a fresh load). Results are compared between the engines.

TABLE_ROWS, FAMILY_FORMULAS, CHAIN_SIDE, SUM_WIDTH = 20_000, 2_000, 200, 500


def _chain_book(wb):
    ws = wb.add_worksheet("Chain")
    for r in range(CHAIN_SIDE):
        ws.write_number(r, 0, r + 1)
        for c in range(1, CHAIN_SIDE + 1):
            ws.write_formula(r, c, f"={col(c)}{r + 1}+1", None, 0)
    return [("Chain", r, CHAIN_SIDE + 1) for r in range(1, CHAIN_SIDE + 1)]


def _table(wb):
    ws = wb.add_worksheet("Data")
    for r in range(TABLE_ROWS):
        ws.write_number(r, 0, r + 1)
        ws.write_string(r, 1, f"cat{r % 100}")
        ws.write_string(r, 2, f"r{r % 7}")
        ws.write_number(r, 3, r % 1000 + 0.5)


def _sumifs_book(wb):
    ws = wb.add_worksheet("Calc")
    _table(wb)
    n = TABLE_ROWS
    for r in range(FAMILY_FORMULAS):
        ws.write_formula(r, 0, f'=SUMIFS(Data!$D$1:$D${n},Data!$B$1:$B${n},"cat{r % 100}",'
                               f'Data!$C$1:$C${n},"r{r % 7}")', None, 0)
    return [("Calc", r, 1) for r in range(1, FAMILY_FORMULAS + 1)]


def _vlookup_book(wb):
    ws = wb.add_worksheet("Calc")
    _table(wb)
    n = TABLE_ROWS
    for r in range(FAMILY_FORMULAS):
        ws.write_formula(r, 0, f"=VLOOKUP({r * 7919 % n + 1},Data!$A$1:$D${n},4,FALSE)", None, 0)
    return [("Calc", r, 1) for r in range(1, FAMILY_FORMULAS + 1)]


def _sum_book(wb):
    ws = wb.add_worksheet("Sums")
    rows = FAMILY_FORMULAS + SUM_WIDTH
    for r in range(rows):
        ws.write_number(r, 0, r % 97 + 0.25)
    for r in range(FAMILY_FORMULAS):
        ws.write_formula(r, 2, f"=SUM(A{r + 1}:A{r + SUM_WIDTH})", None, 0)
    return [("Sums", r, 3) for r in range(1, FAMILY_FORMULAS + 1)]


LOADED = {"chains": (f"{CHAIN_SIDE * CHAIN_SIDE:,} chained cell formulas (=A1+1, {CHAIN_SIDE} rows x {CHAIN_SIDE})",
                     _chain_book),
          "SUMIFS": (f"{FAMILY_FORMULAS:,} SUMIFS, two criteria, {TABLE_ROWS:,}-row table on another sheet",
                     _sumifs_book),
          "VLOOKUP": (f"{FAMILY_FORMULAS:,} exact VLOOKUP over {TABLE_ROWS:,} rows on another sheet", _vlookup_book),
          "SUM": (f"{FAMILY_FORMULAS:,} SUM of {SUM_WIDTH}-cell ranges", _sum_book)}


def _verdamo_loaded(path, cells):
    best, values = None, None
    for _ in range(3):
        vm = verdamo.load_workbook(path)
        t = timed(vm.recalculate)
        best = t if best is None else min(best, t)
        if values is None:
            values = []
            for sheet, r, c in cells:
                vm.set_sheet(sheet)
                values.append(vm.get_cell(r, c))
    return best, values


def _ironcalc_loaded(path, cells):
    import ironcalc
    best, values = None, None
    for _ in range(3):
        m = ironcalc.load_from_xlsx(path, "en", "UTC")
        sheets = {p["name"]: i for i, p in enumerate(m.get_worksheets_properties())} \
            if hasattr(m, "get_worksheets_properties") else {}
        t = timed(m.evaluate)
        best = t if best is None else min(best, t)
        if values is None:
            values = [m.get_cell_value(sheets.get(sheet, 0), r, c) for sheet, r, c in cells]
        if t > 2.0:
            break  # one run of several seconds says enough
    return best, values


def loaded(workloads=tuple(LOADED)):
    import os
    import tempfile
    import xlsxwriter
    print("Workbooks written by XlsxWriter without cached values, loaded, every formula computed "
          "(best of 3, each on a fresh load; a run over 2 s is not repeated); ratio = peer / verdamo")
    try:
        __import__("ironcalc")
        have_ironcalc = True
    except ImportError:
        have_ironcalc = False
        print("ironcalc: not installed, skipped")
    with tempfile.TemporaryDirectory() as tmp:
        for label, build in (LOADED[w] for w in workloads):
            path = os.path.join(tmp, "loaded.xlsx")
            wb = xlsxwriter.Workbook(path)
            cells = build(wb)
            wb.close()
            gc.collect()
            gc.disable()
            try:
                ours, mine = _verdamo_loaded(path, cells)
                line = f"{label:<72} verdamo {fmt(ours)}"
                if have_ironcalc:
                    theirs, got = _ironcalc_loaded(path, cells)
                    wrong = sum(not (isinstance(a, (int, float)) and isinstance(b, (int, float))
                                     and abs(a - b) <= 1e-9 * max(1.0, abs(a))) for a, b in zip(mine, got))
                    line += f"   ironcalc {fmt(theirs)}   ratio {theirs / ours:8.2f}"
                    if wrong:
                        line += f"   ({wrong} of {len(mine)} results differ)"
            finally:
                gc.enable()
            print(line)
            sys.stdout.flush()


if __name__ == "__main__":
    if sys.argv[1:] == ["loaded"]:
        loaded()
    else:
        main()
        loaded()
