"""Macro class calls through Vm.run with no instruction budget: 1,000,000 calls
of a class Function and 1,000,000 Property Get reads, each beside the same loop
calling a plain Function of the module; the ratio is plain time / class time
(aim: near 1, a class call costing about a plain call)."""
import time

import verdamo

N = 1_000_000

COUNTER = ('VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "Counter"\n'
           "Private m_n As Long\n"
           "Public Function add_one(x)\n add_one = x + 1\nEnd Function\n"
           "Property Get n() As Long\n n = m_n\nEnd Property\n")

PLAIN = "Function add_one(x)\n add_one = x + 1\nEnd Function\n"

ROWS = [
    ("class Function call", f" Set c = New Counter\n For i = 1 To {N}: s = c.add_one(i): Next",
     f" For i = 1 To {N}: s = add_one(i): Next"),
    ("Property Get read", f" Set c = New Counter\n For i = 1 To {N}: s = c.n: Next",
     f" For i = 1 To {N}: s = add_one(i): Next"),
]


def time_run(body):
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    try:
        vm.run(COUNTER, "Main")
    except RuntimeError:
        pass  # a class module has no Main; it stays registered
    best = None
    for _ in range(3):
        start = time.perf_counter()
        vm.run(PLAIN + "Sub Main()\n" + body + "\nEnd Sub\n", "Main")
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best


def main():
    for name, class_body, plain_body in ROWS:
        ours = time_run(class_body)
        plain = time_run(plain_body)
        print(f"{name:<28} class {ours * 1e3:9.1f} ms   plain Function {plain * 1e3:9.1f} ms   "
              f"ratio {plain / ours:7.4f}")


if __name__ == "__main__":
    main()
