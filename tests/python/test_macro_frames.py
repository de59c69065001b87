"""What Python sees of each call's own variables: Vm.variables() after a run,
from run to run, and an event handler that runs inside a macro."""
import pytest

from verdamo import Vm


@pytest.mark.parametrize("runs, want", [
    # The entry Sub's variables stay until the next run; module-level ones go on.
    (["Dim g\nSub Main()\n g = g + 1\n x = 5\nEnd Sub\n"], {"g": 1, "x": 5}),
    (["Dim g\nSub Main()\n g = g + 1\n x = 5\nEnd Sub\n", "Dim g\nSub Main()\n g = g + 1\nEnd Sub\n"], {"g": 2}),
    # A callee's locals end with it; what it hid comes back.
    (["Sub S()\n Dim t\n t = 99\n u = 1\nEnd Sub\nSub Main()\n t = 10\n S\nEnd Sub\n"], {"t": 10}),
    (["Dim t\nSub Main()\n Dim t\n t = 7\nEnd Sub\n"], {"t": None}),
    # A Static variable is its procedure's: kept from run to run, never listed.
    (["Function C()\n Static n\n n = n + 1\n C = n\nEnd Function\nSub Main()\n Static s\n s = s + 1\n v = C() & s\nEnd Sub\n"]
     * 2, {"v": "22"}),
    # A parameter named like a module-level variable is the call's own: never listed.
    (["Dim n\nSub S(n)\n n = n + 1\nEnd Sub\nSub Main()\n n = 1\n x = 5\n S x\nEnd Sub\n"], {"n": 1, "x": 6}),
])
def test_variables_after_runs(runs, want):
    vm = Vm()
    for src in runs:
        vm.run(src, "Main")
    assert vm.variables() == want


def test_a_failed_run_leaves_its_entry_variables():
    vm = Vm()
    with pytest.raises(RuntimeError, match="Division by zero"):
        vm.run("Sub Main()\n x = 1\n y = x / 0\n z = 3\nEnd Sub\n", "Main")
    # z is Main's from the call's start, never assigned.
    assert vm.variables() == {"x": 1, "y": None, "z": None}


def test_an_event_handler_inside_a_macro_keeps_to_its_own_variables():
    vm = Vm()
    vm.run_with_events("Dim seen\n"
                       "Sub Worksheet_Change(ByVal Target As Range)\n t = 99\n seen = seen & Target.Address\nEnd Sub\n"
                       "Sub Main()\n Dim t\n t = 10\n Range(\"A1\").Value = 5\n Range(\"B2\").Value = t\nEnd Sub\n",
                       "Main")
    assert vm.get_cell(2, 2) == 10
    assert vm.variables() == {"seen": "$A$1$B$2", "t": 10}


def test_an_event_target_named_like_a_module_variable():
    # Inside the handler Target is the changed range; Peek reads the module's target.
    vm = Vm()
    vm.run_with_events("Dim target\n"
                       "Sub Worksheet_Change(ByVal Target As Range)\n"
                       " If Target.Address = \"$A$1\" Then Range(\"D1\") = Target.Address & Peek()\nEnd Sub\n"
                       "Function Peek()\n Peek = target\nEnd Function\n"
                       "Sub Main()\n target = \"/mod\"\n Range(\"A1\") = 5\nEnd Sub\n",
                       "Main")
    assert vm.get_cell(1, 4) == "$A$1/mod"
    assert vm.variables() == {"target": "/mod"}
