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

CHAINS, LENGTH, CHANGES = 1000, 100, 100


def col(c):
    letters = ""
    while c:
        c, r = divmod(c - 1, 26)
        letters = chr(65 + r) + letters
    return letters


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


if __name__ == "__main__":
    main()
