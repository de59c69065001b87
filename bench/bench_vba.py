"""VBA macro runs through Vm.run with no instruction budget, in instruction
units (statements plus loop iterations) per second, against the same loops in
CPython. Aim: 40,000,000 units per second on the mixed loop (variables,
arithmetic, comparisons, For and If, array element reads and writes, a small
Function called every iteration); the default budget of 10,000,000 units in
well under a second on every loop."""
import time

import verdamo

AIM = 40e6
N_LOOP = 10_000_000
N_CALLS = 2_000_000
N_MIXED = 2_000_000

MIXED_VBA = f"""Function Twice(x)
    Twice = x * 2
End Function

Sub Main()
    Dim a(0 To 99)
    s = 0
    For i = 1 To {N_MIXED}
        k = i Mod 100
        a(k) = a(k) + Twice(k)
        If a(k) > 1000 Then
            a(k) = a(k) - 1000
        Else
            s = s + 1
        End If
    Next
End Sub
"""

MIXED_PY = f"""def twice(x):
    return x * 2
a = [0] * 100
s = 0
for i in range(1, {N_MIXED} + 1):
    k = i % 100
    a[k] = a[k] + twice(k)
    if a[k] > 1000:
        a[k] = a[k] - 1000
    else:
        s = s + 1
"""

CASES = [
    # name, source, units counted by the interpreter, CPython equivalent
    ("for loop sum", f"Sub Main()\n s = 0\n For i = 1 To {N_LOOP}: s = s + i: Next\nEnd Sub\n",
     2 + 2 * N_LOOP, f"s = 0\nfor i in range(1, {N_LOOP} + 1):\n    s = s + i\n"),
    ("loop calling a Function",
     "Function Twice(x)\n Twice = x * 2\nEnd Function\n"
     f"Sub Main()\n s = 0\n For i = 1 To {N_CALLS}: s = s + Twice(i): Next\nEnd Sub\n",
     2 + 3 * N_CALLS,
     f"def twice(x):\n    return x * 2\ns = 0\nfor i in range(1, {N_CALLS} + 1):\n    s = s + twice(i)\n"),
    # A ByRef parameter: the caller's variable takes the parameter's value back.
    ("loop calling a ByRef Sub",
     "Sub Bump(x)\n x = x + 1\nEnd Sub\n"
     f"Sub Main()\n s = 0\n For i = 1 To {N_CALLS}: Bump s: Next\nEnd Sub\n",
     2 + 3 * N_CALLS,
     f"def bump(x):\n    return x + 1\ns = 0\nfor i in range(1, {N_CALLS} + 1):\n    s = bump(s)\n"),
    # Dim, s = 0 and For; then per iteration the iteration itself, k =, the
    # element assignment, the body of Twice, If and one branch statement.
    ("mixed loop (the aim's loop)", MIXED_VBA, 3 + 6 * N_MIXED, MIXED_PY),
]


def main():
    for name, src, units, py in CASES:
        vm = verdamo.Vm()
        vm.set_budgets(max_instructions=None)
        start = time.perf_counter()
        vm.run(src, "Main")
        ours = time.perf_counter() - start
        code = compile(py, "<bench>", "exec")
        start = time.perf_counter()
        exec(code, {})
        peer = time.perf_counter() - start
        rate = units / ours
        print(f"{name:<28} verdamo {ours:6.3f} s  {rate / 1e6:6.1f} M units/s ({rate / AIM:4.2f} of the aim)  "
              f"10M units in {1e7 * ours / units:5.3f} s   cpython {peer:6.3f} s   ratio {peer / ours:5.2f}")


if __name__ == "__main__":
    main()
