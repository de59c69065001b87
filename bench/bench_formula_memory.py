"""Memory a formula holds. First by the way it was entered: 200,000 formulas
=A{r}*2+1 beside numbers in A, entered with set_cell_formula (each an undo
step), in one set_cell_formula_batch call, by a macro assigning each cell's
Formula and by a macro assigning one block's Formula, then recalculated;
beside the same sheet written by XlsxWriter, loaded and recalculated, and
beside ironcalc entered one by one. Aim: every way of entering within 1.25x
of the loaded sheet.

Then by shape: 100,000 formulas of each everyday shape filled down a column,
entered in one batch and computed, and the same sheet loaded from a file,
beside ironcalc entered and computed. Aim: at or below ironcalc for every
shape.

Each figure comes from a process of its own: the resident memory it adds over
the same process holding the numbers alone, per formula.

    bench_formula_memory.py [N]    N formulas instead of 200,000 (and
                                   N / 2 per shape)."""
import json
import os
import subprocess
import sys
import tempfile

N = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 200_000
SHAPE_N = N // 2
AIM = 1.25

NESTED_IF = "=" + "".join(f'IF(A{{r}}>{900 - 100 * i},"{chr(65 + i)}",' for i in range(7)) + '"H"' + ")" * 7
# Everyday shapes, filled down from row 1: A holds numbers, B small whole
# numbers, C1 a rate.
SHAPES = {
    "=A1*2+1": "=A{r}*2+1",
    "IF big/small": '=IF(A{r}>500,"big","small")',
    "nested IF, 7 levels": NESTED_IF,
    "ROUND and INT": "=ROUND(A{r}*$C$1,2)+INT(A{r}/7)",
    "SUMIF": "=SUMIF($A$1:$A$1000,A{r},$B$1:$B$1000)",
    "LET": "=LET(x,A{r}*2,y,x+B{r},IF(y>100,y-100,y))",
    "VLOOKUP": "=VLOOKUP(A{r},$A$1:$B$1000,2,TRUE)",
}


# What both children share: the resident size, and a sheet loaded from a file
# measured over the same sheet's numbers alone.
COMMON = r'''
import json, sys
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
def loaded(path, n, col):
    import verdamo
    vm = verdamo.load_workbook(path + ".values.xlsx")
    vm.recalculate()
    before = rss()
    del vm
    vm = verdamo.load_workbook(path)
    vm.recalculate()
    # The values-only model went before this one came: what it held is room
    # the allocator hands out again, so the baseline is the larger of the two.
    print(json.dumps({"added": rss() - before, "check": vm.get_cell(n, col)}))
    sys.exit()
'''

SHAPE_CHILD = COMMON + r'''
way, n, shape, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rows = [(r % 977 + 0.5, r % 13) for r in range(1, n + 1)]
if way == "ironcalc":
    import ironcalc
    m = ironcalc.create("bench", "en", "UTC")
    for r, (a, b) in enumerate(rows, 1):
        m.update_cell_with_number(0, r, 1, a)
        m.update_cell_with_number(0, r, 2, b)
    m.update_cell_with_number(0, 1, 3, 1.5)
    m.evaluate()
    before = rss()
    for r in range(1, n + 1):
        m.update_cell_with_formula(0, r, 4, shape.format(r=r))
    m.evaluate()
    print(json.dumps({"added": rss() - before, "check": m.get_formatted_cell_value(0, n, 4)}))
    sys.exit()
if way == "loaded":
    loaded(path, n, 4)
import verdamo
vm = verdamo.Vm()
vm.set_budgets(max_instructions=None, max_cells=None)
vm.set_range(f"A1:B{n}", [list(r) for r in rows])
vm.set_cell(1, 3, 1.5)
vm.recalculate()
before = rss()
vm.set_cell_formula_batch({(r, 4): shape.format(r=r) for r in range(1, n + 1)})
vm.recalculate()
print(json.dumps({"added": rss() - before, "check": vm.get_cell(n, 4)}))
'''

CHILD = COMMON + r'''
way, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if way == "ironcalc":
    import ironcalc
    m = ironcalc.create("bench", "en", "UTC")
    for r in range(1, n + 1):
        m.update_cell_with_number(0, r, 1, r % 977)
    m.evaluate()
    before = rss()
    for r in range(1, n + 1):
        m.update_cell_with_formula(0, r, 2, f"=A{r}*2+1")
    m.evaluate()
    print(json.dumps({"added": rss() - before, "check": m.get_cell_value(0, n, 2)}))
    sys.exit()
if way == "loaded":
    loaded(path, n, 2)
import verdamo
vm = verdamo.Vm()
vm.set_budgets(max_instructions=None, max_cells=None)
vm.set_range(f"A1:A{n}", [[r % 977] for r in range(1, n + 1)])
vm.recalculate()
before = rss()
if way == "set_cell_formula":
    for r in range(1, n + 1):
        vm.set_cell_formula(r, 2, f"=A{r}*2+1")
elif way == "batch":
    vm.set_cell_formula_batch({(r, 2): f"=A{r}*2+1" for r in range(1, n + 1)})
elif way == "macro per cell":
    vm.run(f'Sub Main()\n For r = 1 To {n}\n  Cells(r, 2).Formula = "=A" & r & "*2+1"\n Next\nEnd Sub\n', "Main")
elif way == "macro block":
    vm.run(f'Sub Main()\n Range("B1:B{n}").Formula = "=A1*2+1"\nEnd Sub\n', "Main")
vm.recalculate()
print(json.dumps({"added": rss() - before, "check": vm.get_cell(n, 2)}))
'''

WAYS = ("loaded", "set_cell_formula", "batch", "macro per cell", "macro block", "ironcalc")


def write_books(path):
    import xlsxwriter
    for target, formulas in ((path, True), (path + ".values.xlsx", False)):
        wb = xlsxwriter.Workbook(target)
        ws = wb.add_worksheet()
        for r in range(N):
            ws.write_number(r, 0, (r + 1) % 977)
            if formulas:
                ws.write_formula(r, 1, f"=A{r + 1}*2+1", None, 0)
        wb.close()


def write_shape_books(path, shape):
    import xlsxwriter
    for target, formulas in ((path, True), (path + ".values.xlsx", False)):
        wb = xlsxwriter.Workbook(target)
        ws = wb.add_worksheet()
        for r in range(1, SHAPE_N + 1):
            ws.write_number(r - 1, 0, r % 977 + 0.5)
            ws.write_number(r - 1, 1, r % 13)
            if formulas:
                ws.write_formula(r - 1, 3, shape.format(r=r), None, 0)
        ws.write_number(0, 2, 1.5)
        wb.close()


def child(script, *args):
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                         env=os.environ)
    if out.returncode != 0:
        return None, (out.stderr.strip().splitlines() or ["failed"])[-1]
    return json.loads(out.stdout.strip().splitlines()[-1]), None


def shapes_table(tmp):
    print(f"\n{SHAPE_N:,} formulas of one shape: resident memory added per formula (aim: at or below ironcalc)")
    for name, shape in SHAPES.items():
        path = os.path.join(tmp, "shape.xlsx")
        write_shape_books(path, shape)
        per = {}
        line = f"{name:<20}"
        for way in ("batch", "loaded", "ironcalc"):
            got, err = child(SHAPE_CHILD, way, SHAPE_N, shape, path)
            if got is None:
                line += f"  {way}: skipped ({err})"
                continue
            per[way] = got["added"] / SHAPE_N
            line += f"  {way} {per[way]:7.1f}"
        if "ironcalc" in per:
            ours = max(v for k, v in per.items() if k != "ironcalc")
            verdict = "at or below" if ours <= per["ironcalc"] else f"above by {ours - per['ironcalc']:.0f} bytes"
            line += f"   ratio {ours / per['ironcalc']:4.2f} ({verdict})"
        print(line)
        sys.stdout.flush()


def main():
    expect = (N % 977) * 2 + 1
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "formulas.xlsx")
        write_books(path)
        print(f"{N:,} formulas =A{{r}}*2+1: resident memory added per formula (ratio = way / loaded; aim "
              f"<= {AIM})")
        loaded = None
        for way in WAYS:
            out = subprocess.run([sys.executable, "-c", CHILD, way, str(N), path], capture_output=True, text=True,
                                 env=os.environ)
            if out.returncode != 0:
                last = (out.stderr.strip().splitlines() or ["failed"])[-1]
                print(f"{way:<18} skipped: {last}")
                continue
            got = json.loads(out.stdout.strip().splitlines()[-1])
            per = got["added"] / N
            if way == "loaded":
                loaded = per
            ratio = f"ratio {per / loaded:5.2f}" if loaded else ""
            wrong = "" if got["check"] == expect else f"   (last value {got['check']!r}, expected {expect})"
            print(f"{way:<18} {per:8.1f} bytes per formula  {got['added'] / 2**20:8.1f} MiB   {ratio}{wrong}")
            sys.stdout.flush()
        shapes_table(tmp)


if __name__ == "__main__":
    main()
