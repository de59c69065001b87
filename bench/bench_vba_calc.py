"""Automatic calculation inside macros: a loop of 10,000 write-then-read pairs
on a sheet of 10,000 formulas (B1:B10000 = A*2), each read seeing the value
the write gave. Each read recalculates only what the write reaches (one
formula); beside it, what a full recalculation per read would
cost (one measured full recalculation of the sheet, times 10,000), the same
writes with no reads (nothing recalculated until the run ends), the same
pairs in manual calculation (no recalculation at all), and 500 pairs that
write a formula before the read: a formula stored rebuilds the
recalculation's dependency graph, so each such read costs a full
recalculation."""
import time

import verdamo

N = 10_000

SETUP = f"""Sub Setup()
    For i = 1 To {N}
        Cells(i, 1) = i
    Next
    Range("B1:B{N}").Formula = "=A1*2"
End Sub
"""


def pairs(name, before="", add=1):
    """A Sub writing A(i) then reading B(i) = A(i)*2, for every row; the sum
    of what it read goes to E1."""
    return f"""Sub {name}()
{before}    s = 0
    For i = 1 To {N}
        Cells(i, 1) = i + {add}
        s = s + Cells(i, 2).Value
    Next
    Range("E1") = s
End Sub
"""


PAIRS = pairs("Pairs")
MANUAL = pairs("Manual", "    Application.Calculation = xlCalculationManual\n", add=3)
WRITES = f"""Sub Writes()
    For i = 1 To {N}
        Cells(i, 1) = i + 2
    Next
End Sub
"""

FORMULAS = """Sub Formulas()
    s = 0
    For i = 1 To 500
        Cells(i, 3).Formula = "=B" & i & "+1"
        s = s + Cells(i, 3).Value
    Next
End Sub
"""


def prepared():
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    vm.run(SETUP, "Setup")
    vm.recalculate()
    return vm


def timed(vm, src, name):
    start = time.perf_counter()
    vm.run(src, name)
    return time.perf_counter() - start


def main():
    vm = prepared()
    pairs = timed(vm, PAIRS, "Pairs")
    # Each read saw its write: B(i) = 2 * (i + 1).
    assert vm.get_cell(1, 5) == sum(2 * (i + 1) for i in range(1, N + 1))
    writes = timed(vm, WRITES, "Writes")
    manual = timed(vm, MANUAL, "Manual")
    vm.run("Sub Auto()\n Application.Calculation = xlCalculationAutomatic\nEnd Sub\n", "Auto")
    formulas = timed(vm, FORMULAS, "Formulas")

    # One full recalculation of the same sheet: formulas set from Python
    # since the last one make the next evaluate every formula.
    full_vm = prepared()
    for i in range(1, N + 1):
        full_vm.set_cell_formula(i, 2, f"=A{i}*2")
    start = time.perf_counter()
    full_vm.recalculate()
    full = time.perf_counter() - start

    print(f"{N} write-then-read pairs, {N} formulas     {pairs:7.3f} s  {pairs / N * 1e6:6.1f} us a pair")
    print(f"  full recalculation per read (estimate)     {full * N:7.1f} s  (one: {full * 1e3:.2f} ms; "
          f"x{full * N / pairs:.0f} the incremental loop)")
    print(f"  the writes alone (recalculated at the end) {writes:7.3f} s")
    print(f"  the pairs in manual calculation            {manual:7.3f} s")
    print(f"  500 pairs writing a formula before the read {formulas:6.3f} s  {formulas / 500 * 1e3:6.2f} ms a pair")


if __name__ == "__main__":
    main()
