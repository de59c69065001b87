"""VBA macro runs through Vm.run with no instruction budget, in instruction
units (statements plus loop iterations) per second, against the same loops in
CPython. Aim: the default budget of 10,000,000 units in under 1 second."""
import time

import verdamo

N_LOOP = 10_000_000
N_CALLS = 2_000_000

CASES = [
    # name, source, units counted by the interpreter, CPython equivalent
    ("for loop sum", f"Sub Main()\n s = 0\n For i = 1 To {N_LOOP}: s = s + i: Next\nEnd Sub\n",
     2 + 2 * N_LOOP, f"s = 0\nfor i in range(1, {N_LOOP} + 1):\n    s = s + i\n"),
    ("loop calling a Function",
     "Function Twice(x)\n Twice = x * 2\nEnd Function\n"
     f"Sub Main()\n s = 0\n For i = 1 To {N_CALLS}: s = s + Twice(i): Next\nEnd Sub\n",
     2 + 3 * N_CALLS,
     f"def twice(x):\n    return x * 2\ns = 0\nfor i in range(1, {N_CALLS} + 1):\n    s = s + twice(i)\n"),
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
        print(f"{name:<28} verdamo {ours:6.3f} s  {units / ours / 1e6:6.1f} M units/s  "
              f"10M units in {1e7 * ours / units:5.3f} s   cpython {peer:6.3f} s   ratio {peer / ours:5.2f}")


if __name__ == "__main__":
    main()
