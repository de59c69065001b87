import inspect
import time

import pytest

import verdamo
from verdamo import Vm


def test_signatures():
    assert str(inspect.signature(Vm().run)) == "(vba_code, macro_name, timeout_ms=None)"
    assert str(inspect.signature(verdamo.run_macro)) == (
        "(vba_code, macro_name, on_msgbox='skip', timeout_ms=None, max_memory_bytes=1073741824)")


def test_run_finds_the_sub_and_leaves_its_variables():
    vm = Vm()
    assert vm.run("Sub MAIN()\n x = 5\n y = \"a\" & x\nEnd Sub\n", "Main") is None
    assert vm.variables() == {"x": 5, "y": "a5"}


@pytest.mark.parametrize("src, name, error, message", [
    ("Sub Main()\nEnd Sub\n", "Nope", RuntimeError, "Sub 'Nope' not found"),
    ("Sub Main()\n Call Bar\nEnd Sub\n", "Main", RuntimeError, "Sub/Function 'bar' not found"),
    ("Sub Main()\n x = \"abc\" + 1\nEnd Sub\n", "Main", RuntimeError, "Type mismatch"),
    ("Sub Main()\n On Error Resume Next\n Shell \"x\"\nEnd Sub\n", "Main", RuntimeError,
     "SECURITY: blocked external VBA effect: Shell \"x\""),
    ("Sub Main(\n", "Main", SyntaxError, None),
])
def test_run_failures(src, name, error, message):
    with pytest.raises(error) as e:
        Vm().run(src, name)
    if message is not None:
        assert e.value.args == (message,)


def test_budgets_and_msgbox_modes():
    vm = Vm()
    vm.set_budgets(max_instructions=5)
    with pytest.raises(RuntimeError, match=r"^BUDGET: VBA instruction limit exceeded \(6; maximum is 5\)$"):
        vm.run("Sub Main()\n On Error Resume Next\n a = 1\n b = 2\n c = 3\n d = 4\n e = 5\nEnd Sub\n", "Main")
    # e is Main's own from the call's start (Empty, None here), never assigned.
    assert vm.variables()["d"] == 4 and vm.variables()["e"] is None
    with pytest.raises(RuntimeError, match="^MsgBox: Done$"):
        Vm(on_msgbox="error").run("Sub Main()\n MsgBox \"Done\"\nEnd Sub\n", "Main")
    # Only the exact words: "Error" used to skip silently.
    with pytest.raises(ValueError, match="on_msgbox"):
        Vm(on_msgbox="Error")


def test_deadline_per_call_and_default():
    endless = "Sub Main()\n Do\n Loop\nEnd Sub\n"
    vm = Vm(timeout_ms=100)
    vm.set_budgets(max_instructions=None)
    start = time.monotonic()
    with pytest.raises(TimeoutError, match="^TIMEOUT: loop execution exceeded the configured deadline$"):
        vm.run(endless, "Main")
    assert time.monotonic() - start < 5
    with pytest.raises(TimeoutError):
        vm.run("Sub Main()\nTop:\n On Error Resume Next\n Do\n Loop\n GoTo Top\nEnd Sub\n", "Main", timeout_ms=50)
    # The deadline lives only during a run: a later run without loops finishes.
    vm.run("Sub Main()\n x = 1\nEnd Sub\n", "Main")
    with pytest.raises(ValueError, match="^timeout_ms must be greater than zero$"):
        vm.run(endless, "Main", timeout_ms=0)


def test_run_macro_runs_on_a_fresh_workbook():
    assert verdamo.run_macro("Sub M()\n x = 5\nEnd Sub", "M") == {}
    with pytest.raises(TimeoutError):
        # Calls make each unit slow enough that the deadline comes long before the instruction budget.
        verdamo.run_macro("Sub M()\n Do\n  Call N(1)\n Loop\nEnd Sub\nSub N(v)\n x = v & v\nEnd Sub", "M",
                          timeout_ms=20)
    with pytest.raises(RuntimeError, match="^MsgBox: hi$"):
        verdamo.run_macro("Sub M()\n MsgBox \"hi\"\nEnd Sub", "M", on_msgbox="error")
    with pytest.raises(ValueError):
        verdamo.run_macro("Sub M()\nEnd Sub", "M", timeout_ms=0)
    with pytest.raises(SyntaxError):
        verdamo.run_macro("Sub M(\n", "M")


def test_same_source_runs_several_subs_and_a_failed_parse_keeps_the_last_program():
    vm = Vm()
    src = "Dim x\nSub A()\n x = 1\nEnd Sub\nSub B()\n x = x + 1\nEnd Sub\n"
    vm.run(src, "A")
    vm.run(src, "B")
    assert vm.variables()["x"] == 2
    with pytest.raises(SyntaxError):
        vm.run("Sub A(\n", "A")
    vm.run(src, "B")
    assert vm.variables()["x"] == 3


@pytest.mark.parametrize("src, message, lineno, offset", [
    ("Sub Main()\n x = 1\n Next\nEnd Sub\n", "Next without a matching For", 3, 2),
    ("Sub Main()\r\n If x Then\r\n  y = (1 +\r\n End If\r\nEnd Sub\r\n", "unexpected token in expression: Newline", 3, 11),
    ("Sub Main()\n With x\n End Select\nEnd Sub\n", "End Select without a matching Select", 3, 2),
    ("Sub Main(\n", "expected identifier, got Newline", 1, 10),
])
def test_syntax_errors_carry_their_place_in_the_source(src, message, lineno, offset):
    for call in (lambda: Vm().run(src, "Main"), lambda: verdamo.run_macro(src, "Main")):
        with pytest.raises(SyntaxError) as e:
            call()
        assert (e.value.msg, e.value.lineno, e.value.offset) == (message, lineno, offset)
        assert e.value.text == src.replace("\r\n", "\n").split("\n")[lineno - 1]


@pytest.mark.parametrize("body, error, message, lineno", [
    (" w = Array(1, 2)\n For Each x In w\n Next\n", RuntimeError,
     "For Each over an array ('w') is not supported: loop over its indexes, For i = LBound(w) To UBound(w) (line 3)",
     None),
    (" Set c = New Collection\n c.Add 1\n c(1) = 2\n", RuntimeError,
     "Assigning an item by key or index of a Collection (c(key) = value) is not supported (line 4)", None),
    (" x = 3\n Resume 10\n", SyntaxError, "Resume to a line number is not supported", 3),
    (" For Each w In Split(\"a b\")\n Next\n", RuntimeError,
     "For Each over the value of Split(\"a b\") is not supported: keep the array in a variable and loop over its "
     "indexes, For i = LBound(a) To UBound(a) (line 2)", None),
])
def test_unsupported_forms_name_themselves_and_their_line(body, error, message, lineno):
    with pytest.raises(error) as e:
        Vm().run("Sub Main()\n" + body + "End Sub\n", "Main")
    if error is SyntaxError:
        assert (e.value.msg, e.value.lineno) == (message, lineno)
    else:
        assert e.value.args == (message,)
