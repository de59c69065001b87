"""A run's limits hold whatever its statements do: every operation whose cost
grows with its data reads the deadline as it goes, so the run ends in
TimeoutError and never in success past it; one memory budget covers
everything the run holds; reclaiming class instances stays correct when
passes are spaced by what changed. Only the kind of failure is asserted here;
the margins are bench/bench_vba_limits.py's."""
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
    with pytest.raises(RuntimeError, match="Sub 'Main' not found"):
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


@pytest.mark.parametrize("body", [b for _, b in GROWING], ids=[n for n, _ in GROWING])
def test_what_a_run_holds_ends_at_the_memory_budget(body):
    with pytest.raises(RuntimeError) as e:
        vm_for(max_memory_bytes=8_000_000).run(main(body), "Main", timeout_ms=60_000)
    assert str(e.value).startswith(MEMORY_MESSAGE)
    assert str(e.value).endswith("maximum is 8000000, the Vm's max_memory_bytes)")


# Each level passes a new 1 MB text to the next before any statement ends.
DEEP = ("Public Function R(n, ByVal s)\n If n > 0 Then R = R(n - 1, s & \"\") + Len(s) Else R = Len(s)\n"
        "End Function\n")
BIG = ('Function Big(n)\n b = "x"\n Do While Len(b) * 2 <= n\n  b = b & b\n Loop\n'
       " Big = b & Left(b, n - Len(b))\nEnd Function\n")


@pytest.mark.parametrize("call", ["x = R(200, Big(1000000))", "Set d = New Deep\nx = d.R(200, Big(1000000))"],
                         ids=["function", "class_method"])
def test_recursion_meets_the_memory_budget_as_it_goes(call):
    vm = vm_for(max_memory_bytes=2 * 1024 * 1024)
    with pytest.raises(RuntimeError, match="Sub 'Main' not found"):
        vm.run(cls("Deep", DEEP), "Main")
    with pytest.raises(RuntimeError) as e:
        vm.run(DEEP + BIG + main(call), "Main")
    assert str(e.value).startswith(MEMORY_MESSAGE)
    # Refused a level or two past the budget, not with all 200 levels held.
    held = int(str(e.value)[len(MEMORY_MESSAGE):].split()[0])
    assert held < 8 * 1024 * 1024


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
    with pytest.raises(RuntimeError, match="^BUDGET: VBA memory limit exceeded"):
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
    with pytest.raises(RuntimeError, match="^BUDGET: VBA memory limit exceeded"):
        vm.run(module, "Grow")
    # What it left fails the first run that stores more, not every run.
    vm.run(module, "Count")
    with pytest.raises(RuntimeError, match="^BUDGET: VBA memory limit exceeded"):
        vm.run(module.replace("n = 1", 'n = "more"'), "Count")
    vm.run(module, "Free")
    vm.run(module.replace("n = 1", 'n = "more"'), "Count")
    assert vm.variables()["n"] == "more"


def test_an_allocation_past_the_budget_is_refused_before_it_is_made():
    vm = vm_for(max_memory_bytes=100_000_000)
    for body in ("ReDim a(9999999)", "Dim a(9999999)", "Dim a(9999999) As Collection"):
        with pytest.raises(RuntimeError) as e:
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
    with pytest.raises(RuntimeError, match="^BUDGET: VBA memory limit exceeded"):
        small.run(main("ReDim a(999999)"), "Main")


def test_with_few_objects_class_terminate_runs_where_the_last_reference_goes():
    vm = vm_for()
    for name, body in [("Tracker", 'Public id\nPrivate Sub Class_Terminate()\n'
                                   ' Range("A1").Value = Range("A1").Value & "end " & id & ";"\nEnd Sub\n'),
                       ("Holder", "Public t As Tracker\n")]:
        with pytest.raises(RuntimeError, match="Sub 'Main' not found"):
            vm.run(cls(name, body), "Main")
    log = 'Range("A1").Value = Range("A1").Value & "{};"\n'
    # Twenty other objects live beside them, as in an ordinary macro.
    vm.run(main("Set keep = New Collection\nFor i = 1 To 20\n Dim o As Holder\n Set o = New Holder\n keep.Add o\n"
                "Next\nDim h As Holder\nSet h = New Holder\nSet h.t = New Tracker\nh.t.id = 1\n"
                "Set h.t = Nothing\n" + log.format("dropped") + "Set h.t = New Tracker\nh.t.id = 2\n"
                "Set h.t = New Tracker\n" + log.format("replaced")), "Main")
    assert vm.get_cell(1, 1) == "end 1;dropped;end 2;replaced;end ;"


def test_instances_left_in_a_long_chain_are_all_terminated_once():
    vm = vm_for()
    with pytest.raises(RuntimeError, match="Sub 'Main' not found"):
        vm.run(cls("Link", "Public nxt As Link\nPrivate Sub Class_Terminate()\n"
                           " Range(\"A1\").Value = Range(\"A1\").Value + 1\nEnd Sub\n"), "Main")
    vm.run(main("Dim h As Link, n As Link\nFor i = 1 To 3000\n Set n = New Link\n Set n.nxt = h\n Set h = n\nNext\n"
                "Set n = Nothing\nSet h = h.nxt"), "Main")
    assert vm.get_cell(1, 1) == 3000
