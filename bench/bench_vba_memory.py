"""Peak memory of runs that keep growing, under max_memory_bytes (64 MiB
unless a case says otherwise).

Each case runs in a child process of its own; the figure is how far the
process's resident peak (VmHWM) rose during the run, over the budget (aim:
within 1.25x), with the way the run ended:

- string doubling (s = s & s) and a text of a million characters appended
  100 times (s = s & t), in a variable declared As String and in one
  undeclared, ReDim Preserve of a 2-D array, a chain of
  Dictionaries each holding the one before, a Dictionary of numbers,
  a = Array(a, a), texts doubled where they are kept (a class field,
  a Dictionary item, a record field, a Function's results) and a linked list
  of class instances with a Double, a String and an object field: refused
  with MemoryError;
- what formulas and block edits make: a formula over SEQUENCE(10000000), the
  product of two 3000x3000 arrays, SUM(SEQUENCE(3000000)*2) (32 MiB), a
  dynamic-array formula set from Python spilling SEQUENCE(1000000) once the
  run writes its size, the same spill entered by the run through .Formula2, a Sort of 1,000,000 cells (16 MiB), and 1,000,000
  formulas entered in a loop (32 MiB): refused with MemoryError;
- cells entered one by one under 32 MiB: texts beside numbers, refused once
  the cells pass the budget; and formulas of one shape (=ROW()*2), of a shape
  each ("=A1+" & i), an IF over three cells and an IF with a constant of its
  own, a million of each refused, 12,000 completed and recalculated at the
  run's end (where such a run peaks);
- a loop of Range("A1:A200000").Value = n: the undo history of the writes
  keeps within its share, so the loop completes;
- a MsgBox loop in diagnose_macro: the report says the budget refused it.
"""
import json
import multiprocessing as mp
import os
import tempfile

BUDGET = 64 << 20
AIM = 1.25
UNBOUNDED = dict(max_instructions=None, max_string_bytes=None, max_array_elements=None)

MEGA = 't = "x"\nFor k = 1 To 20: t = t & t: Next\n'  # 1 MiB

CASES = [
    ("string doubling", 's = "x"\nDo\n s = s & s\nLoop'),
    ("string doubling As String", 'Dim s As String\ns = "x"\nDo\n s = s & s\nLoop'),
    ("1 MiB appended 100 times", MEGA + "For i = 1 To 100\n s = s & t\nNext"),
    ("1 MiB appended 100 times As String", "Dim s As String\n" + MEGA + "For i = 1 To 100\n s = s & t\nNext"),
    ("ReDim Preserve 2-D", "Dim a()\nn = 1\nReDim a(1 To 4, 1 To n)\nDo\n n = n * 2\n"
                           " ReDim Preserve a(1 To 4, 1 To n)\nLoop"),
    ("Dictionary chain", 'p = "x"\nFor k = 1 To 10: p = p & p: Next\nSet prev = New Scripting.Dictionary\n'
                         'Do\n Set d = New Scripting.Dictionary\n d.Add "next", prev\n d.Add "pad", p & i\n'
                         ' Set prev = d\n i = i + 1\nLoop'),
    ("Dictionary of numbers", 'Set d = New Scripting.Dictionary\ni = 1\nDo\n d.Add i, i\n i = i + 1\nLoop'),
    ("a = Array(a, a)", "ReDim a(1000)\nDo\n a = Array(a, a)\nLoop"),
    ("Range write loop", 'For n = 1 To 300\n Range("A1:A200000").Value = n\nNext'),
    ("class field doubling", 'Dim o As Holder\nSet o = New Holder\no.s = "x"\nDo\n o.s = o.s & o.s\nLoop'),
    ("Dictionary item doubling", 'Set d = New Scripting.Dictionary\nd("k") = "x"\nDo\n d("k") = d("k") & d("k")\nLoop'),
    ("record field doubling", 'Dim r As Rec\nr.s = "x"\nDo\n r.s = r.s & r.s\nLoop'),
    ("Function results doubling", 's = "x"\nDo\n s = Id(s) & Id(s)\nLoop'),
    ("linked list of instances", 'Dim h As Node, n As Node\nDo\n Set n = New Node\n n.d = i * 1.5\n'
                                 ' n.s = "item number " & i\n Set n.nxt = h\n Set h = n\n i = i + 1\nLoop'),
]
MIB = 1 << 20
# (name, body, budget, setup from Python before the run)
FORMULA_CASES = [
    ("SEQUENCE(10000000) in a formula", 'Range("A1").Formula2 = "=ROWS(SEQUENCE(10000000))"', 32 * MIB, None),
    ("MMULT of 3000x3000", 'Range("A1").Formula = "=ROWS(MMULT(SEQUENCE(3000,3000),SEQUENCE(3000,3000)))"',
     32 * MIB, None),
    ("SUM(SEQUENCE(3000000)*2)", 'Range("A1").Formula = "=SUM(SEQUENCE(3000000)*2)"', 32 * MIB, None),
    ("spill of SEQUENCE(1000000)", 'Range("B1").Value = 1000000', 16 * MIB, "spill"),
    ("SEQUENCE(1000000) spilled by .Formula2", 'Range("A1").Formula2 = "=SEQUENCE(1000000)"', 16 * MIB, None),
    ("Sort of 1,000,000 cells", 'Range("A1:A1000000").Sort Key1:=Range("A1")', 16 * MIB, "column"),
    ("1,000,000 formulas in a loop", 'For i = 1 To 1000000\n Cells(i, 3).Formula = "=A" & i & "*2"\nNext',
     32 * MIB, None),
    ("texts and numbers one by one", 'For i = 1 To 1000000: Cells(i, 1).Value = "t" & i: Cells(i, 2).Value = i: Next',
     32 * MIB, None),
] + [
    # One by one, each formula counts what it may hold once recalculated (a
    # parsed form of its own, its place in the recalculation's graph): a
    # loop of a million is refused, one of 12,000 fits and peaks in the
    # recalculation that ends the run. Copies of one form cost less than they
    # count; formulas of a form each (a constant of their own) about as much.
    (f"{label} x {n:,}", f"For i = 1 To {n}: Cells(i, 1).Formula = {formula}: Next", 32 * MIB, None)
    for label, formula in [("=ROW()*2", '"=ROW()*2"'), ('"=A1+" & i', '"=A1+" & i'),
                           ("an IF of three cells", '"=IF(B" & i & ">0,C" & i & "*2,D" & i & "/3)"'),
                           ("an IF of its own constant", '"=IF(B1>" & i & ",C1*2,D1/3)"')]
    for n in (1_000_000, 12_000)
]
# What the cases above use beside Main: a class module, a Type and a Function.
HOLDER = 'VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "Holder"\nPublic s As String\n'
NODE = ('VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "Node"\n'
        "Public d As Double\nPublic s As String\nPublic nxt As Node\n")
MODULE = "Type Rec\n s As String\nEnd Type\nFunction Id(v)\n Id = v\nEnd Function\n"
MSGBOX = 'Sub Main()\n t = "m"\n For k = 1 To 16: t = t & t: Next\n Do\n  MsgBox t & i\n  i = i + 1\n Loop\nEnd Sub\n'


def _rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def _reset_peak():
    # Linux resets VmHWM to the current size on "5" in clear_refs.
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def _setup(vm, setup):
    if setup == "spill":
        vm.set_cell(1, 2, 1)
        vm.set_cell_formula(1, 1, "=SEQUENCE(B1)")
    elif setup == "column":
        vm.set_range("A1:A1000000", [[(r * 7919) % 1000003] for r in range(1000000)])


def _child(kind, body, out, budget=BUDGET, setup=None):
    import resource

    import verdamo

    # As a host would run untrusted macros: a failure of the budget shows as
    # an out-of-memory at this limit, not as swapping.
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

    base = _rss_kib("VmRSS")
    if kind == "diagnose":
        path = os.path.join(tempfile.mkdtemp(), "empty.xlsx")
        verdamo.Vm().save_workbook(path)
        base = _rss_kib("VmRSS")
        _reset_peak()
        report = json.loads(verdamo.diagnose_macro(body, "Main", path, max_memory_bytes=BUDGET))
        outcome = "ok" if report["ok"] else report["message"].split("(")[0].strip()
    else:
        vm = verdamo.Vm(max_memory_bytes=budget)
        vm.set_budgets(**UNBOUNDED)
        for cls in (HOLDER, NODE):
            try:
                vm.run(cls, "Main")  # registers the class; it has no Main
            except RuntimeError:
                pass
        _setup(vm, setup)
        base = _rss_kib("VmRSS")
        _reset_peak()
        try:
            vm.run(MODULE + "Sub Main()\n" + body + "\nEnd Sub\n", "Main")
            outcome = "completed"
        except Exception as e:  # the kind of ending is part of the figure
            outcome = f"{type(e).__name__}"
    out.put((_rss_kib("VmHWM") - base, outcome))


def measure(kind, body, budget=BUDGET, setup=None):
    ctx = mp.get_context("fork")
    q = ctx.Queue()
    p = ctx.Process(target=_child, args=(kind, body, q, budget, setup))
    p.start()
    p.join()
    if q.empty():
        return 0, f"the process died (exit {p.exitcode})"
    return q.get()


def main():
    print(f"peak resident growth over max_memory_bytes (aim: within {AIM}x)")
    rows = [(n, b, BUDGET, None) for n, b in CASES] + FORMULA_CASES + [("MsgBox loop (diagnose_macro)", None, BUDGET, None)]
    for name, body, budget, setup in rows:
        kind, code = ("diagnose", MSGBOX) if body is None else ("run", body)
        peak_kib, outcome = measure(kind, code, budget, setup)
        ratio = peak_kib * 1024 / budget
        flag = "" if ratio <= AIM else "   <-- over the aim"
        print(f"  {name:<40} {budget >> 20:3} MiB budget {peak_kib / 1024:8.1f} MiB  {ratio:5.2f}x   {outcome}{flag}")


if __name__ == "__main__":
    main()
