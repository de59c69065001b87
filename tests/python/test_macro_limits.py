"""A run's limits hold whatever its statements do: every operation whose cost
grows with its data reads the deadline as it goes, so the run ends in
TimeoutError and never in success past it; one memory budget covers
everything the run holds; reclaiming class instances stays correct when
passes are spaced by what changed. Only the kind of failure is asserted here;
the margins are bench/bench_vba_limits.py's."""
import warnings

import pytest

import verdamo
from test_macro_classes import cls

MEMORY_MESSAGE = "BUDGET: VBA memory limit exceeded ("
TEXT = 't = "abcdefgh"\nFor k = 1 To 11: t = t & t: Next\n'  # 16 KiB
COMMAS = 'u = Replace(t, "b", ",")\n'
FILLED = 'Range("A1:A100000").Value = 1'
NODE = cls("Node", "Public v As Long\nPublic nxt As Node\n")

# Endless loops that hold more at every turn: each ends at a short deadline,
# and each passes a small memory budget.
GROWING = [
    ("redim_preserve", "Dim a()\nDo\n n = n + 20000\n ReDim Preserve a(n)\nLoop"),
    ("redim_kept", "Dim keep(100000)\nDo\n ReDim b(20000)\n keep(i) = b\n i = i + 1\nLoop"),
    ("array_copy", "ReDim a(20000)\nSet c = New Collection\nDo\n b = a\n c.Add b\nLoop"),
    ("concatenation", TEXT + "Set c = New Collection\nDo\n c.Add t & c.Count\nLoop"),
    ("replace", TEXT + 'Set c = New Collection\nDo\n c.Add Replace(t, "a", "xy")\nLoop'),
    ("split", TEXT + COMMAS + 'Set c = New Collection\nDo\n c.Add Split(u, ",")\nLoop'),
    ("join", 'ReDim a(20000)\nSet c = New Collection\nDo\n c.Add Join(a, "ab")\nLoop'),
    ("range_read", 'Range("A1:A20000").Value = 1\nSet c = New Collection\nDo\n c.Add Range("A1:A20000").Value\nLoop'),
    ("dictionary", 'Set d = New Scripting.Dictionary\nDo\n d("key number " & i) = i\n i = i + 1\nLoop'),
    ("instances", "Dim h As Node, n As Node\nDo\n Set n = New Node\n Set n.nxt = h\n Set h = n\nLoop"),
    ("object_array", "Dim a() As Node\nReDim a(1 To 1)\nDo\n n = n + 1\n If n > UBound(a) Then ReDim Preserve a(1 To 2 * n)\n"
                     " Set a(n) = New Node\nLoop"),
    ("msgbox", 't = "abcdefgh"\nFor k = 1 To 7: t = t & t: Next\nDo\n MsgBox t\nLoop'),
]

# Values that double, each new copy made beside the old one: they pass a
# small memory budget at once (and a string budget soon after).
DOUBLING = [
    ("string_doubling", 's = "x"\nDo\n s = s & s\nLoop'),
    ("redim_preserve_2d", "Dim a()\nn = 1\nReDim a(1 To 4, 1 To n)\nDo\n n = n * 2\n ReDim Preserve a(1 To 4, 1 To n)\nLoop"),
    ("dictionary_chain", 'Set prev = New Scripting.Dictionary\nDo\n Set d = New Scripting.Dictionary\n d.Add "next", prev\n'
                         ' d.Add "pad", "some text " & i\n Set prev = d\n i = i + 1\nLoop'),
    ("array_of_itself", "ReDim a(100)\nDo\n a = Array(a, a)\nLoop"),
]

# Work on the workbook that holds nothing more from turn to turn: (setup run
# first without a deadline, the loop).
WORKBOOK = [
    ("range_write", "", 'ReDim a(1 To 100000, 1 To 1)\nDo\n Range("B1:B100000").Value = a\nLoop'),
    ("range_fill", "", 'Do\n Range("B1:B100000").Value = 1\nLoop'),
    ("range_copy", FILLED, 'Do\n Range("A1:A100000").Copy Range("C1")\nLoop'),
    ("range_sort", FILLED, 'Do\n Range("A1:A100000").Sort Key1:=Range("A1")\nLoop'),
    ("range_clear", FILLED, 'Do\n Range("A1:A100000").ClearContents\n Range("A1:A100000").Value = 1\nLoop'),
    ("for_each", "", "Set c = New Collection\nFor i = 1 To 100000: c.Add i: Next\nDo\n For Each x In c: Next\nLoop"),
    ("worksheet_function", FILLED, 'Do\n x = WorksheetFunction.Sum(Range("A:A"))\nLoop'),
]


def vm_for(**kw):
    vm = verdamo.Vm(**kw)
    vm.set_budgets(max_instructions=None)
    vm.run(NODE, "Main")
    return vm


def main(body):
    return "Sub Main()\n" + body + "\nEnd Sub\n"


@pytest.mark.parametrize("setup, body", [("", b) for _, b in GROWING] + [(s, b) for _, s, b in WORKBOOK],
                         ids=[n for n, _ in GROWING] + [n for n, _, _ in WORKBOOK])
def test_each_expensive_operation_ends_at_the_deadline(setup, body):
    vm = vm_for()
    if setup:
        vm.run("Sub Setup()\n" + setup + "\nEnd Sub\n", "Setup")
    with pytest.raises(TimeoutError, match="^TIMEOUT: loop execution exceeded the configured deadline$"):
        vm.run(main(body), "Main", timeout_ms=50)


@pytest.mark.parametrize("body", [b for _, b in GROWING + DOUBLING], ids=[n for n, _ in GROWING + DOUBLING])
def test_what_a_run_holds_ends_at_the_memory_budget(body):
    with pytest.raises(MemoryError) as e:
        vm_for(max_memory_bytes=8_000_000).run(main(body), "Main", timeout_ms=60_000)
    assert str(e.value).startswith(MEMORY_MESSAGE)
    assert str(e.value).endswith("maximum is 8000000, the Vm's max_memory_bytes)")


# What formulas and block edits make within a run, each past a 4 MB budget:
# (name, setup from Python, the statements). The refused statement leaves
# the workbook as it was before it.
COLUMN = [[(r * 7919) % 100003] for r in range(100000)]
FORMULA_GROWTH = [
    ("formula_array", None, 'Range("D1").Formula = "=ROWS(SEQUENCE(1000000))"'),
    ("matrix_product", None, 'Range("D1").Formula = "=ROWS(MMULT(SEQUENCE(600,600),SEQUENCE(600,600)))"'),
    ("range_arithmetic", "column", 'Range("D1").Formula = "=SUMPRODUCT(A1:A100000*2)"'),
    ("spill_entered", None, 'Range("D1").Formula2 = "=SEQUENCE(200000)"'),
    ("sort", "column", 'Range("A1:A100000").Sort Key1:=Range("A1")'),
    ("copy", "column", 'Range("A1:A100000").Copy Range("C1")'),
    ("paste", "column", 'Range("A1:A100000").Copy\nRange("C1").PasteSpecial'),
    ("fill", None, 'Range("C1:C100000").Value = 1'),
    ("texts_filled", None, TEXT + 'Range("C1:C1000").Value = t'),
]


def growth_vm(setup, budget=4_000_000):
    vm = vm_for(max_memory_bytes=budget)
    if setup == "column":
        vm.set_range("A1:A100000", COLUMN)
    return vm


@pytest.mark.parametrize("setup, body", [c[1:] for c in FORMULA_GROWTH], ids=[c[0] for c in FORMULA_GROWTH])
def test_what_formulas_and_block_edits_make_meets_the_memory_budget(setup, body):
    vm = growth_vm(setup)
    book = vm.snapshot(include_formulas=True)
    with pytest.raises(MemoryError) as e:
        vm.run(main(body), "Main")
    assert str(e.value).startswith(MEMORY_MESSAGE)
    assert str(e.value).endswith("maximum is 4000000, the Vm's max_memory_bytes)")
    assert vm.snapshot(include_formulas=True) == book
    # The same work is done under a budget it fits.
    roomy = growth_vm(setup, 256_000_000)
    roomy.run(main(body), "Main")
    assert roomy.snapshot(include_formulas=True) != book


@pytest.mark.parametrize("body, column", [
    ('For i = 1 To 100000\n Cells(i, 3).Formula = "=A" & i & "*2"\nNext', 3),
    ("For i = 1 To 100000\n Cells(i, 3).Value = i\nNext", 3),
    (TEXT + "For i = 1 To 1000\n Cells(i, 3).Value = t & i\nNext", 3),
], ids=["formulas", "values", "texts"])
def test_cells_a_run_adds_one_by_one_meet_the_memory_budget(body, column):
    vm = vm_for(max_memory_bytes=4_000_000)
    with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded"):
        vm.run(main(body), "Main")
    # Every statement before the refused one wrote its cell; it wrote none.
    i = vm.variables()["i"]
    assert 1 < i < 100000
    assert vm.get_cell(i - 1, column) is not None
    assert vm.get_cell(i, column) is None


def measured_run(setup, source):
    """A child's script: after `setup` (which makes `vm`), runs `source`'s
    Main and prints how it ended and how far its resident peak rose over
    what the process held before the run (KiB)."""
    return r"""
import sys
sys.path.insert(0, sys.argv[1])
import verdamo

def kib(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

""" + setup + r"""
base = kib("VmRSS")
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from here
except OSError:
    pass
try:
    vm.run(""" + source + r""", "Main")
    print("completed", kib("VmHWM") - base)
except MemoryError:
    print("MemoryError", kib("VmHWM") - base)
"""


# A run that enters formulas one by one in a process of its own: how far its
# resident peak rose over the run ("grown" KiB) and how the run ended.
FORMULA_LOOP = measured_run(r"""
vm = verdamo.Vm(max_memory_bytes=int(sys.argv[3]))
vm.set_budgets(max_instructions=None, max_cells=None)
source = "Sub Main()\n For i = 1 To " + sys.argv[4] + ": Cells(i, 1).Formula = " + sys.argv[2] + ": Next\nEnd Sub\n"
vm.run(source.replace("To " + sys.argv[4], "To 10"), "Main")
""", "source")


# Formulas count what they cost once recalculated (their parsed form, their
# place in the recalculation), so the process grows about as much as the
# budget says, whatever their shape: a million are refused on the way, and
# 12,000 fit and peak in the recalculation that ends the run. The exact
# figures are bench/bench_vba_memory.py's.
@pytest.mark.parametrize("formula, count, ended", [
    ('"=ROW()*2"', 1_000_000, "MemoryError"),
    ('"=A1+" & i', 1_000_000, "MemoryError"),
    ('"=A1+" & i', 12_000, "completed"),
    ('"=IF(B1>" & i & ",C1*2,D1/3)"', 12_000, "completed"),
])
def test_formulas_a_run_enters_one_by_one_cost_the_process_what_they_count(formula, count, ended):
    import os
    import subprocess
    import sys
    budget = 32 << 20
    out = subprocess.run([sys.executable, "-c", FORMULA_LOOP, os.path.dirname(verdamo.__file__), formula, str(budget),
                          str(count)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    how, grown = out.stdout.split()
    assert how == ended
    assert int(grown) * 1024 < 1.5 * budget


# A run that grows a text in a process of its own, with the string budget
# lifted: how far its resident peak rose over the memory budget, and how
# the run ended.
TEXT_LOOP = measured_run(r"""
vm = verdamo.Vm(max_memory_bytes=int(sys.argv[2]))
vm.set_budgets(max_instructions=None, max_string_bytes=None)
""", r'"Sub Main()\n" + sys.argv[3] + "\nEnd Sub\n"')
HALF_MEGA = 't = "x"\nFor k = 1 To 19: t = t & t: Next\n'  # 512 KiB


# A String variable's text counts as a Variant's, the conversion its
# assignment makes included: the run is refused about where the budget says.
# The exact figures are bench/bench_vba_memory.py's.
@pytest.mark.parametrize("body", [
    "Dim s As String\n" + HALF_MEGA + "Do\n s = s & t\nLoop",
    HALF_MEGA + "Do\n s = s & t\nLoop",
    'Dim s As String\ns = "x"\nDo\n s = s & s\nLoop',
], ids=["typed append", "untyped append", "typed doubling"])
def test_a_growing_text_costs_the_process_what_it_counts(body):
    import os
    import subprocess
    import sys
    budget = 32 << 20
    out = subprocess.run([sys.executable, "-c", TEXT_LOOP, os.path.dirname(verdamo.__file__), str(budget), body],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    how, grown = out.stdout.split()
    assert how == "MemoryError"
    assert int(grown) * 1024 < 1.25 * budget


def test_formulas_give_back_what_their_parts_made():
    vm = vm_for(max_memory_bytes=4_000_000)
    # 2,000 arrays of 1,000 values made one after the other, one at a time
    # held; and a result kept while the next part is made.
    vm.run(main('Range("A1").Formula = "=SUM(MAP(SEQUENCE(2000),LAMBDA(x,SUM(SEQUENCE(1000)))))"\n'
                'Range("A2").Formula = "=SUM(SEQUENCE(20000))+SUM(SEQUENCE(20000))+SUM(SEQUENCE(20000))"'), "Main")
    assert vm.get_cell(1, 1) == 2000 * 500500
    assert vm.get_cell(2, 1) == 3 * 200010000
    # Outside a run the formula engine's own limits apply, not the budget.
    vm.set_cell_formula(3, 1, "=ROWS(SEQUENCE(1000000))")
    assert vm.get_cell(3, 1) == 1000000


# Each level passes a new 1 MB text to the next before any statement ends.
DEEP = ("Public Function R(n, ByVal s)\n If n > 0 Then R = R(n - 1, s & \"\") + Len(s) Else R = Len(s)\n"
        "End Function\n")
BIG = ('Function Big(n)\n b = "x"\n Do While Len(b) * 2 <= n\n  b = b & b\n Loop\n'
       " Big = b & Left(b, n - Len(b))\nEnd Function\n")


@pytest.mark.parametrize("call", ["x = R(200, Big(1000000))", "Set d = New Deep\nx = d.R(200, Big(1000000))"],
                         ids=["function", "class_method"])
def test_recursion_meets_the_memory_budget_as_it_goes(call):
    vm = vm_for(max_memory_bytes=2 * 1024 * 1024)
    vm.run(cls("Deep", DEEP), "Main")
    with pytest.raises(MemoryError) as e:
        vm.run(DEEP + BIG + main(call), "Main")
    assert str(e.value).startswith(MEMORY_MESSAGE)
    # Refused a level or two past the budget, not with all 200 levels held.
    held = int(str(e.value)[len(MEMORY_MESSAGE):].split()[0])
    assert held < 8 * 1024 * 1024


# A 4 MiB text made in place (each doubling beside the last: 6 MiB at most),
# then joined to one more character where it is kept: a text read in place
# (a variable, Me's field by its name) makes only the 4 MiB result; one
# copied out of a field, an item, a record or a With first makes 8, past a
# 10 MiB budget with the 4 held. A Function's result stays beside the next.
HELD_TEXT = 'Function Big()\n Big = "abcdefgh"\n For k = 1 To 19: Big = Big & Big: Next\nEnd Function\n'
HOLDER = cls("Holder", 'Public s As String\nFunction Size()\n Size = Len(s & "x")\nEnd Function\n')
COPIES = [
    ("variable", 't = Big()\nn = Len(t & "x")', False),
    ("field_in_method", "Set o = New Holder\no.s = Big()\nn = o.Size", False),
    ("field", 'Set o = New Holder\no.s = Big()\nn = Len(o.s & "x")', True),
    ("with", 'Set o = New Holder\no.s = Big()\nWith o\n n = Len(.s & "x")\nEnd With', True),
    ("dictionary_item", 'Set d = New Scripting.Dictionary\nd("k") = Big()\nn = Len(d("k") & "x")', True),
    ("collection_item", 'Set c = New Collection\nc.Add Big()\nn = Len(c(1) & "x")', True),
    ("record_field", 'Dim r As Rec\nr.s = Big()\nn = Len(r.s & "x")', True),
    ("function_results", "n = Len(Big() & Big()) - (4 << 20) + 1", True),
]


@pytest.mark.parametrize("body, copied", [c[1:] for c in COPIES], ids=[c[0] for c in COPIES])
def test_a_copy_is_measured_wherever_its_value_is_kept(body, copied):
    source = "Type Rec\n s As String\nEnd Type\n" + HELD_TEXT + main(body.replace("(4 << 20)", "4194304"))
    for budget in (10 << 20, 20 << 20):
        vm = vm_for(max_memory_bytes=budget)
        vm.run(HOLDER, "Main")
        if copied and budget == 10 << 20:
            with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded"):
                vm.run(source, "Main")
            continue
        vm.run(source, "Main")
        assert vm.variables()["n"] == (4 << 20) + 1


@pytest.mark.parametrize("body", [
    # A handler takes the first deadline failure, but the run still ends with it.
    "On Error Resume Next\nDo\nLoop\nRange(\"A1\").Value = 1",
    "On Error GoTo H\nDo\nLoop\nH:\nRange(\"A1\").Value = 1",
    # No loop at all: calls that branch out read the deadline at every statement.
    "Grow 40",
    # The last statement ends after the deadline.
    "ReDim a(9999999)",
])
def test_no_run_succeeds_past_its_deadline(body):
    vm = verdamo.Vm()
    source = main(body) + "Sub Grow(n)\n If n > 0 Then Grow n - 1: Grow n - 1\nEnd Sub\n"
    with pytest.raises(TimeoutError):
        vm.run(source, "Main", timeout_ms=1)
    assert vm.get_cell(1, 1) is None


def test_the_memory_budget_counts_what_is_held_not_what_was_made():
    vm = vm_for(max_memory_bytes=8_000_000)
    # 200 MB made and dropped, 3 MB held at any time.
    vm.run(main(TEXT + "For k = 1 To 6: t = t & t: Next\nFor i = 1 To 100\n u = t & i\n s = u\nNext\nx = Len(s)"),
           "Main")
    assert vm.variables()["x"] == 2 ** 20 + 3
    # What earlier runs left counts: module-level texts kept from run to run.
    module = "Dim keep1, keep2\nSub Main()\n{}\nEnd Sub\n"
    vm.run(module.format('keep1 = "abcdefgh"\nFor k = 1 To 19: keep1 = keep1 & keep1: Next'), "Main")
    with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded"):
        vm.run(module.format('keep2 = keep1 & "x"'), "Main")


@pytest.mark.parametrize("body", [
    # Collections dropped one after the other, each holding 1 MiB: a few
    # MiB held at once, whatever a reclaim pass has not yet freed.
    "For i = 1 To 40\n Set c = New Collection\n c.Add t & i\nNext",
    # ... and an array made after them.
    "For i = 1 To 6\n Set c = New Collection\n c.Add t & i\nNext\nReDim a(100000)",
])
def test_objects_let_go_of_are_not_what_the_run_holds(body):
    vm = vm_for(max_memory_bytes=8_000_000)
    vm.run(main(TEXT + "For k = 1 To 6: t = t & t: Next\n" + body + "\nx = c.Count"), "Main")
    assert vm.variables()["x"] == 1


def test_a_run_refused_for_memory_leaves_the_vm_able_to_let_go():
    vm = vm_for(max_memory_bytes=8_000_000)
    module = ('Dim keep\nSub Grow()\nkeep = "abcdefgh"\nFor k = 1 To 20: keep = keep & keep: Next\nEnd Sub\n'
              "Sub Count()\nn = 1\nEnd Sub\nSub Free()\nkeep = Empty\nEnd Sub\n")
    with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded"):
        vm.run(module, "Grow")
    # Refused before the doubling was made: keep holds the last text that
    # fit, which counts in later runs; a run that would pass the budget with
    # it is refused, not every run.
    assert len(vm.variables()["keep"]) == 2 ** 22
    vm.run(module, "Count")
    more = module.replace("n = 1", 'n = keep & "more"')
    with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded"):
        vm.run(more, "Count")
    vm.run(module, "Free")
    vm.run(more, "Count")
    assert vm.variables()["n"] == "more"


def test_an_allocation_past_the_budget_is_refused_before_it_is_made():
    vm = vm_for(max_memory_bytes=100_000_000)
    for body in ("ReDim a(9999999)", "Dim a(9999999)", "Dim a(9999999) As Collection"):
        with pytest.raises(MemoryError) as e:
            vm.run(main(body), "Main")
        held = int(str(e.value)[len(MEMORY_MESSAGE):].split(" ")[0])
        assert held > 100_000_000, body


def test_the_memory_budget_is_a_vm_argument():
    assert verdamo.Vm.__text_signature__.endswith("max_memory_bytes=1073741824)")
    assert "max_memory_bytes" in verdamo.Vm.__doc__
    with pytest.raises(ValueError, match="^max_memory_bytes must be greater than zero$"):
        verdamo.Vm(max_memory_bytes=0)
    # None: no bound; a fork keeps the budget it was made with.
    vm = vm_for(max_memory_bytes=None)
    vm.run(main("ReDim a(999999)\nb = a\nc = a"), "Main")
    small = vm_for(max_memory_bytes=1_000_000).fork()
    with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded"):
        small.run(main("ReDim a(999999)"), "Main")


def test_with_few_objects_class_terminate_runs_where_the_last_reference_goes():
    vm = vm_for()
    for name, body in [("Tracker", 'Public id\nPrivate Sub Class_Terminate()\n'
                                   ' Range("A1").Value = Range("A1").Value & "end " & id & ";"\nEnd Sub\n'),
                       ("Holder", "Public t As Tracker\n")]:
        vm.run(cls(name, body), "Main")
    log = 'Range("A1").Value = Range("A1").Value & "{};"\n'
    # Twenty other objects live beside them, as in an ordinary macro.
    vm.run(main("Set keep = New Collection\nFor i = 1 To 20\n Dim o As Holder\n Set o = New Holder\n keep.Add o\n"
                "Next\nDim h As Holder\nSet h = New Holder\nSet h.t = New Tracker\nh.t.id = 1\n"
                "Set h.t = Nothing\n" + log.format("dropped") + "Set h.t = New Tracker\nh.t.id = 2\n"
                "Set h.t = New Tracker\n" + log.format("replaced")), "Main")
    assert vm.get_cell(1, 1) == "end 1;dropped;end 2;replaced;end ;"


# A Function's object is held by nothing until its statement stores it:
# passes that run meanwhile (Churn's Sets; a measure of the memory budget as
# the Collection grows, freeing the text dropped just before) leave it.
IN_FLIGHT = """
Function MakeItem()
    Dim o As Item
    Set o = New Item
    o.Qty = 42
    Set MakeItem = o
End Function
Function Churn()
    For i = 1 To 300
        Set z = New Collection
    Next
    Churn = 1
End Function
Function Pair(a, b)
    Set Pair = New Collection
    Pair.Add a
End Function
Sub Passes()
    Set c = New Collection
    c.Add MakeItem(), CStr(Churn())
    Set p = Pair(MakeItem(), Churn())
    Set d = New Scripting.Dictionary
    Set d(Churn()) = MakeItem()
    Range("A1").Value = c(1).Qty & TypeName(p(1)) & d(1).Qty
End Sub
Sub Measure()
    Set c = New Collection
    For i = 1 To 1024: c.Add i: Next
    t = "abcdefgh"
    For k = 1 To 14: t = t & t: Next
    Set g = New Collection
    g.Add t
    t = ""
    Set g = Nothing
    c.Add MakeItem()
    Range("A1").Value = TypeName(c(1025)) & c(1025).Qty
End Sub
"""


def test_an_object_a_function_hands_out_lives_until_its_statement_ends():
    vm = vm_for()
    vm.run(cls("Item", "Public Qty\n"), "Main")
    vm.run(IN_FLIGHT, "Passes")
    assert vm.get_cell(1, 1) == "42Item42"
    # Under budgets about what the run holds: refused, or the item kept.
    outcomes = set()
    for budget in range(300_000, 700_000, 10_000):
        small_budget = verdamo.Vm(max_memory_bytes=budget)
        small_budget.run(cls("Item", "Public Qty\n"), "Main")
        try:
            small_budget.run(IN_FLIGHT, "Measure")
            outcomes.add(small_budget.get_cell(1, 1))
        except MemoryError:
            outcomes.add("MemoryError")
    assert outcomes == {"MemoryError", "Item42"}


def test_instances_left_in_a_long_chain_are_all_terminated_once():
    vm = vm_for()
    vm.run(cls("Link", "Public nxt As Link\nPrivate Sub Class_Terminate()\n"
                       " Range(\"A1\").Value = Range(\"A1\").Value + 1\nEnd Sub\n"), "Main")
    vm.run(main("Dim h As Link, n As Link\nFor i = 1 To 3000\n Set n = New Link\n Set n.nxt = h\n Set h = n\nNext\n"
                "Set n = Nothing\nSet h = h.nxt"), "Main")
    assert vm.get_cell(1, 1) == 3000


# ---- One memory budget over what a run makes, and what a run leaves ----

GROW_TEXT = 'Sub Main()\n s = "x"\n Do\n  s = s & s\n Loop\nEnd Sub\n'
SMALL = "Sub Main()\n Range(\"B2\").Value = 7\nEnd Sub\n"


@pytest.mark.parametrize("entry", ["run", "run_with_events", "run_event", "run_macro"])
def test_every_macro_entry_refuses_memory_with_memory_error(entry):
    vm = verdamo.Vm(max_memory_bytes=4_000_000)
    calls = {
        "run": lambda: vm.run(GROW_TEXT, "Main"),
        "run_with_events": lambda: vm.run_with_events(GROW_TEXT, "Main"),
        "run_event": lambda: vm.run_event(GROW_TEXT.replace("Main", "Workbook_Open"), "Workbook_Open"),
        "run_macro": lambda: verdamo.run_macro(GROW_TEXT, "Main", max_memory_bytes=4_000_000),
    }
    with pytest.raises(MemoryError) as e:
        calls[entry]()
    assert str(e.value).startswith(MEMORY_MESSAGE)
    assert str(e.value).endswith("maximum is 4000000, the Vm's max_memory_bytes)")


def terminate_chain_vm():
    vm = vm_for()
    vm.run(cls("Chain", "Private Sub Class_Terminate()\n Dim x As Chain\n Set x = New Chain\nEnd Sub\n"), "Main")
    return vm


def budgets_vm(**kw):
    def make():
        vm = vm_for()
        vm.set_budgets(**{"max_instructions": None, **kw})
        return vm
    return make


# Module-level values that pass the budget outlive the run that filled them.
GLOBAL_GROWTH = ('Dim g As New Collection\nSub Main()\n t = "x"\n For k = 1 To 10: t = t & t: Next\n'
                 ' Do\n  g.Add t\n Loop\nEnd Sub\n')
DEEP_CALLS = "Function R(n)\n R = R(n + 1)\nEnd Function\nSub Main()\n x = R(1)\nEnd Sub\n"

# (how the Vm is made, the failing run's body or module, its timeout, the exception)
REFUSALS = [
    ("memory", lambda: vm_for(max_memory_bytes=4_000_000), 's = "x"\nDo\n s = s & s\nLoop', None, MemoryError),
    ("timeout", vm_for, "Set c = New Collection\nDo\n c.Add i\n i = i + 1\nLoop", 50, TimeoutError),
    ("error", vm_for, "Set c = New Collection\nc.Add 1\nx = 1 / 0", None, RuntimeError),
    # Each Class_Terminate makes another instance that goes at once: the
    # chain runs until the deadline.
    ("terminate_chain", terminate_chain_vm, "Dim c As Chain\nSet c = New Chain\nSet c = Nothing", 200, TimeoutError),
    # The same chain started by the run's end, after its last statement.
    ("terminate_chain_at_end", terminate_chain_vm, "Dim c As Chain\nSet c = New Chain", 200, TimeoutError),
    ("module_memory", lambda: vm_for(max_memory_bytes=32 << 20), GLOBAL_GROWTH, None, MemoryError),
    # The cells stay written (B2 among them); later runs that add none go on.
    ("cells", budgets_vm(max_cells=10), 'Range("B2").Value = 0\nRange("A1:A20").Value = 1', None, RuntimeError),
    ("instructions", budgets_vm(max_instructions=1000), "Do\n i = i + 1\nLoop", None, RuntimeError),
    ("string", budgets_vm(max_string_bytes=1000), 's = "x"\nDo\n s = s & s\nLoop', None, RuntimeError),
    ("array", budgets_vm(max_array_elements=10), "ReDim a(100)", None, RuntimeError),
    ("call_depth", budgets_vm(max_call_depth=20), DEEP_CALLS, None, RuntimeError),
    ("blocked_effect", vm_for, 'Shell "ls"', None, RuntimeError),
]


@pytest.mark.parametrize("make, body, timeout, error", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_a_run_after_any_refusal_starts_clean(make, body, timeout, error):
    vm = make()
    with pytest.raises(error):
        vm.run(body if "Sub Main" in body else main(body), "Main", timeout_ms=timeout)
    # Nothing of the failed run is left to run or to hold: small runs
    # succeed, each well within a short deadline.
    for k in range(3):
        vm.run(main(f'Range("B2").Value = {k}\nSet c = New Collection\nc.Add {k}'), "Main", timeout_ms=2000)
        assert vm.get_cell(2, 2) == k


def test_a_refusal_whose_cause_outlives_the_run_resets_the_module_as_end_does():
    vm = vm_for(max_memory_bytes=32 << 20)
    module = "Dim n\n" + GLOBAL_GROWTH.replace(" Do\n", " n = 5\n Do\n")
    with pytest.raises(MemoryError) as e:
        vm.run(module, "Main")
    assert str(e.value).startswith(MEMORY_MESSAGE)
    assert str(e.value).endswith("; the run ended as VBA's End does: module-level variables were reset, since the "
                                 "values they held would pass the budget at every later run")
    # Every module-level variable went back to its declaration.
    assert vm.variables() == {}
    vm.run(module.replace(" Do\n  g.Add t\n Loop\n", " n = n + 1\n"), "Main")
    assert vm.variables()["n"] == 6


def test_a_run_pays_for_pending_recalculation_within_its_deadline():
    vm = vm_for()
    vm.set_cell(1, 1, 1)
    # A formula of a few hundred milliseconds over A1.
    vm.set_cell_formula(1, 2, "=SUM(MMULT(SEQUENCE(600,600)*A1,SEQUENCE(600,600)))")
    one = vm.get_cell(1, 2)
    with pytest.raises(TimeoutError):
        vm.run(main('Range("A1").Value = 2'), "Main", timeout_ms=20)
    # Its write stays; the formula it reaches waits for the next recalculation.
    assert (vm.get_cell(1, 1), vm.get_cell(1, 2)) == (2, one)
    vm.run(main('Range("Z1").Value = 42'), "Main", timeout_ms=20_000)
    assert vm.get_cell(1, 2) == 2 * one
    # Pending work that does not fit in a run's deadline refuses that run
    # alone: recalculate() has none.
    with pytest.raises(TimeoutError):
        vm.run(main('Range("A1").Value = 4'), "Main", timeout_ms=20)
    with pytest.raises(TimeoutError):
        vm.run(main('Range("Z1").Value = 43'), "Main", timeout_ms=20)
    assert vm.get_cell(1, 26) == 43
    vm.recalculate()
    assert vm.get_cell(1, 2) == 4 * one


# Formulas set from Python, which has no memory budget, over A1 = small; a
# run of 32 MiB cannot fit them once A1 = large: an array of 400 MB, a spill
# of a million cells. (formula, small, large, B1 and what C1 = B1+1 give then)
PENDING_PAST_THE_BUDGET = [
    ("=ROWS(SEQUENCE(10000000*A1))", 0.5, 1, 10_000_000),
    ("=SEQUENCE(A1)", 10, 1_000_000, 1),
]


@pytest.mark.parametrize("formula, small, large, b1", PENDING_PAST_THE_BUDGET, ids=["array", "spill"])
def test_pending_work_past_the_memory_budget_fails_only_its_formula(formula, small, large, b1):
    vm = verdamo.Vm(max_memory_bytes=32 << 20)
    vm.set_budgets(max_cells=None)
    vm.set_cell(1, 1, small)
    vm.set_cell_formula(1, 2, formula)
    vm.set_cell_formula(1, 3, "=B1+1")
    vm.set_cell(1, 1, large)
    # Runs that neither wrote it nor changed what it reads go on, each saying so.
    for value in (42, 43):
        with pytest.warns(UserWarning, match=r"^sheet1!B1 was left to recalculate later: .*\(BUDGET: VBA memory "
                          r"limit exceeded \(.*maximum is 33554432, the Vm's max_memory_bytes\)\)"):
            vm.run(main(f'Range("Z1").Value = {value}'), "Main")
        assert vm.get_cell(1, 26) == value
    # Never a stale value: the formula shows #NUM!, as a run reading it sees,
    # and so does what reads it.
    with pytest.warns(UserWarning):
        vm.run(main('Range("Y1").Value = Range("C1").Text'), "Main")
    assert [vm.get_cell(1, c) for c in (2, 3, 25)] == [verdamo.ExcelError("#NUM!")] * 3
    # It stays marked: a recalculation without the budget computes it, and
    # runs after that have nothing left to say.
    vm.recalculate()
    assert [vm.get_cell(1, 2), vm.get_cell(1, 3)] == [b1, b1 + 1]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vm.run(main('Range("Z1").Value = 44'), "Main")
    # A run that changes what the formula reads pays for it within its budget.
    vm.set_cell(1, 1, small)
    vm.recalculate()
    with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded"):
        vm.run(main(f'Range("A1").Value = {large}'), "Main")


# A refusal for size names the budget that refused; without an element
# budget an array is as large as the memory budget lets it be.
SIZES = [
    (64 << 20, "ReDim a(1 To 1000000) As Double", None),
    (64 << 20, "ReDim a(1 To 11000000) As Double", "max_memory_bytes)"),
    (64 << 20, 's = ","\nFor k = 1 To 25: s = s & s: Next\nv = Split(s, ",")', "max_memory_bytes)"),
    (None, "ReDim a(1 To 2000000000, 1 To 2000000000)", "the Vm's max_memory_bytes is None)"),
]


@pytest.mark.parametrize("memory, body, names", SIZES)
def test_without_an_element_budget_a_refusal_for_size_names_the_memory_budget(memory, body, names):
    vm = vm_for(max_memory_bytes=memory)
    vm.set_budgets(max_instructions=None, max_array_elements=None, max_string_bytes=None)
    if names is None:
        vm.run(main(body), "Main")
        return
    with pytest.raises(MemoryError) as e:
        vm.run(main(body), "Main")
    assert str(e.value).startswith(MEMORY_MESSAGE) and str(e.value).endswith(names)


def test_a_failed_run_ends_as_end_does_without_class_terminate():
    vm = vm_for()
    vm.run(cls("Noisy", 'Private Sub Class_Terminate()\n Range("A1").Value = Range("A1").Value + 1\nEnd Sub\n'),
           "Main")
    vm.run(main("Dim o As Noisy\nSet o = New Noisy"), "Main")
    assert vm.get_cell(1, 1) == 1
    with pytest.raises(RuntimeError, match="Division by zero"):
        vm.run(main("Dim o As Noisy\nSet o = New Noisy\nx = 1 / 0"), "Main")
    assert vm.get_cell(1, 1) == 1
    # An object a module variable holds stays, and goes as usual later.
    module = "Dim keep As Noisy\nSub Main()\n{}\nEnd Sub\n"
    with pytest.raises(RuntimeError, match="Division by zero"):
        vm.run(module.format("Set keep = New Noisy\nx = 1 / 0"), "Main")
    vm.run(module.format("Set keep = Nothing"), "Main")
    assert vm.get_cell(1, 1) == 2


PROCESS_OOM = """
import resource, sys
sys.path.insert(0, sys.argv[1])
import verdamo
vm = verdamo.Vm(max_memory_bytes=None)
vm.set_budgets(max_string_bytes=None, max_instructions=None)
vm.run('Sub Main()\\n Range("A1").Value = 1\\nEnd Sub\\n', "Main")
limit = 3 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    vm.run('Sub Main()\\n Range("A2").Value = 2\\n s = "x"\\n Do\\n  s = s & s\\n Loop\\nEnd Sub\\n', "Main")
except MemoryError as e:
    print(type(e).__name__, e)
vm.run('Sub Main()\\n Range("A3").Value = Range("A1").Value + 2\\nEnd Sub\\n', "Main")
print(vm.get_cell(1, 1), vm.get_cell(2, 1), vm.get_cell(3, 1))
"""


def test_the_process_running_out_of_memory_is_a_memory_error_and_the_vm_goes_on():
    import os
    import subprocess
    import sys
    build = os.path.dirname(verdamo.__file__)
    out = subprocess.run([sys.executable, "-c", PROCESS_OOM, build], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == ("MemoryError BUDGET: VBA memory limit exceeded (the process could not allocate what the run "
                        "asked for; the Vm's max_memory_bytes is None)")
    assert lines[1] == "1 2 3"


def test_the_module_functions_take_the_memory_budget(tmp_path):
    import json
    path = str(tmp_path / "book.xlsx")
    verdamo.Vm().save_workbook(path)
    grow = main('s = "x"\nFor k = 1 To 20: s = s & s: Next\nRange("A1").Value = Len(s)')

    def load(**kw):
        vm = verdamo.load_workbook(path, **kw)
        vm.run(grow, "Main")
        return vm.get_cell(1, 1)

    def diagnose(**kw):
        report = json.loads(verdamo.diagnose_macro(grow, "Main", path, **kw))
        if not report["ok"]:
            raise MemoryError(report["message"])
        return report["ok"]

    runs = {"load_workbook": load, "run_macro": lambda **kw: verdamo.run_macro(grow, "Main", **kw)[(1, 1)],
            "diagnose_macro": diagnose}
    for name, call in runs.items():
        fn = getattr(verdamo, name)
        assert fn.__text_signature__.endswith("max_memory_bytes=1073741824)"), name
        assert call() in (2 ** 20, True), name
        assert call(max_memory_bytes=None) in (2 ** 20, True), name
        with pytest.raises(MemoryError, match="^BUDGET: VBA memory limit exceeded .*maximum is 1000000, "):
            call(max_memory_bytes=1_000_000)
        with pytest.raises(ValueError, match="^max_memory_bytes must be greater than zero$"):
            call(max_memory_bytes=0)


def undo_all(vm):
    values = []
    while vm.can_undo:
        assert vm.undo()
        values.append(vm.get_cell(1, 1))
    return values


def test_the_undo_history_keeps_within_its_share_of_the_budget():
    # A quarter of 8 MB holds a few steps of 2,000 cells, not 60.
    vm = vm_for(max_memory_bytes=8_000_000)
    vm.run(main('For n = 1 To 60\n Range("A1:A2000").Value = n\nNext'), "Main")
    values = undo_all(vm)
    assert 1 < len(values) < 60
    # Each step kept takes back exactly one write, the newest first.
    assert values == list(range(59, 59 - len(values), -1))
    assert vm.get_cell(2000, 1) == values[-1]
    while vm.can_redo:
        vm.redo()
    assert vm.get_cell(1, 1) == vm.get_cell(2000, 1) == 60


def test_a_step_larger_than_the_share_empties_the_history():
    vm = vm_for(max_memory_bytes=8_000_000)
    # The cells exist before the run: it grows the history, not the workbook.
    vm.set_range("A1:A100000", [[0]] * 100000)
    vm.set_cell(5, 5, "kept?")
    assert vm.can_undo
    # One write of 100,000 cells takes more than the history's 2 MB.
    vm.run(main('Range("A1:A100000").Value = 1\nRange("A1:A100000").Value = 2'), "Main")
    assert vm.get_cell(100000, 1) == 2
    assert not vm.can_undo and not vm.undo()
    # It records again from the next write on.
    vm.set_cell(1, 1, "after")
    assert vm.undo() and vm.get_cell(1, 1) == 2
    # A transaction whose step passes the share can no longer be aborted;
    # its edits stay.
    vm.begin_transaction()
    vm.run(main('Range("A1:A100000").Value = 3'), "Main")
    with pytest.raises(RuntimeError, match="passed its share of max_memory_bytes; its edits are kept"):
        vm.abort_transaction()
    assert vm.get_cell(100000, 1) == 3


def test_a_transaction_keeps_its_history_exact_while_older_steps_go():
    vm = vm_for(max_memory_bytes=8_000_000)
    vm.run(main('For n = 1 To 10\n Range("A1:A2000").Value = n\nNext'), "Main")
    vm.begin_transaction()
    # Each write of new cells grows the transaction's step and the newest
    # undo step: the oldest steps go to make room, the transaction stays.
    vm.run(main('For c = 2 To 5\n Range(Cells(1, c), Cells(2000, c)).Value = c\nNext\n'
                'Range("A1:A2000").Value = 99'), "Main")
    assert vm.abort_transaction()
    assert vm.get_cell(2000, 1) == 10 and vm.get_cell(1, 2) is None
    values = undo_all(vm)
    assert 0 < len(values) < 10
    assert values == list(range(9, 9 - len(values), -1))
