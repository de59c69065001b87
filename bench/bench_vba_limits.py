"""A macro's limits hold whatever its statements do.

- Deadline margin: each expensive operation repeated in an endless loop under
  timeout_ms=200 (ReDim and ReDim Preserve of 10,000,000 elements, array and
  text copies, concatenation, Replace, Split and Join over megabytes, reads,
  writes, fills, copies, sorts and clears of 1,000,000 cells, For Each over a
  Collection of 1,000,000 items, WorksheetFunction.Sum of a whole column): the
  time past the deadline until TimeoutError (aim: under 250 ms, the run never
  succeeding past the deadline).
- Reclaiming class instances: a chain of n linked instances (Set n.nxt = h in
  a loop), with and without Class_Terminate, at 10,000 and 100,000 nodes
  (aim: the second about ten times the first, linear).
- Memory budget: a run that keeps adding 1 MiB texts to a Collection under
  max_memory_bytes=256 MiB: what the run held when refused (aim: within a
  sixteenth of the budget past it) and how long it took.
"""
import time

import verdamo

TIMEOUT_MS = 200
AIM_MARGIN_MS = 250
BIG = 's = "xxxxxxxx"\nFor k = 1 To 19: s = s & s: Next\n'  # 4 MiB of text
FILLED = 'Range("A1:A1000000").Value = 1'

# (name, setup run first without a deadline, the loop run under it)
OPERATIONS = [
    ("ReDim 10,000,000", "", "Do\n ReDim a(9999999)\nLoop"),
    ("ReDim Preserve 10,000,000", "", "ReDim a(9999999)\nFor i = 1 To 1000\n ReDim Preserve a(9999999 - i)\nNext"),
    ("ReDim Preserve growing", "", "Dim a()\nDo\n n = n + 1000\n ReDim Preserve a(n)\nLoop"),
    ("array copy 5,000,000", "", "ReDim a(5000000)\nDo\n b = a\nLoop"),
    ("concatenation 12 MiB", "", BIG + "Do\n t = s & s & s\nLoop"),
    ("Replace 4 MiB", "", BIG + 'Do\n t = Replace(s, "x", "ab")\nLoop'),
    ("Split 4,000,000 pieces", "", BIG + 't = Replace(s, "x", ",")\nDo\n a = Split(t, ",")\nLoop'),
    ("Join 5,000,000", "", 'ReDim a(5000000)\nDo\n s = Join(a, ",")\nLoop'),
    ("range read 1,000,000", FILLED, 'Do\n v = Range("A1:A1000000").Value\nLoop'),
    ("range write 1,000,000", "", 'ReDim a(1 To 1000000, 1 To 1)\nDo\n Range("B1:B1000000").Value = a\nLoop'),
    ("range fill 1,000,000", "", 'Do\n Range("B1:B1000000").Value = 1\nLoop'),
    ("range copy 1,000,000", FILLED, 'Do\n Range("A1:A1000000").Copy Range("C1")\nLoop'),
    ("range sort 1,000,000", FILLED, 'Do\n Range("A1:A1000000").Sort Key1:=Range("A1")\nLoop'),
    ("range clear 1,000,000", FILLED, 'Do\n Range("A1:A1000000").ClearContents\n Range("A1:A1000000").Value = 1\nLoop'),
    ("For Each 1,000,000 items", "",
     "Set c = New Collection\nFor i = 1 To 1000000: c.Add i: Next\nDo\n For Each x In c: Next\nLoop"),
    ("WorksheetFunction.Sum(A:A)", FILLED, 'Do\n x = WorksheetFunction.Sum(Range("A:A"))\nLoop'),
]

NODE = ('VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "Node"\n'
        "Public v As Long\nPublic nxt As Node\n")
NODE_TERMINATE = NODE + "Private Sub Class_Terminate()\n dropped = dropped + 1\nEnd Sub\n"
CHAIN = ("Sub Main()\n Dim h As Node, n As Node\n For i = 1 To {n}\n Set n = New Node\n n.v = i\n"
         " Set n.nxt = h\n Set h = n\n Next\nEnd Sub\n")


def margin(setup, body):
    vm = verdamo.Vm(max_memory_bytes=None)
    vm.set_budgets(max_instructions=None)
    if setup:
        vm.run("Sub Setup()\n" + setup + "\nEnd Sub\n", "Setup")
    start = time.perf_counter()
    try:
        vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main", timeout_ms=TIMEOUT_MS)
        outcome = "success (wrong)"
    except TimeoutError:
        outcome = "TimeoutError"
    except Exception as e:  # a failure of another kind is reported as such
        outcome = f"{type(e).__name__}: {e}"
    return (time.perf_counter() - start) * 1e3 - TIMEOUT_MS, outcome


def chain(module, n):
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    try:
        vm.run(module, "Main")
    except RuntimeError:
        pass  # a class module has no Main; it stays registered
    start = time.perf_counter()
    vm.run(CHAIN.format(n=n), "Main")
    return time.perf_counter() - start


def memory_refusal():
    budget = 256 << 20
    vm = verdamo.Vm(max_memory_bytes=budget)
    vm.set_budgets(max_instructions=None)
    body = ('s = "xxxxxxxx"\nFor k = 1 To 17: s = s & s: Next\nSet c = New Collection\n'
            "Do\n c.Add s & c.Count\nLoop")
    start = time.perf_counter()
    try:
        vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main")
        return None, time.perf_counter() - start, budget
    except MemoryError as e:
        held = int(str(e).split("(")[1].split(" ")[0])
        return held, time.perf_counter() - start, budget


def main():
    print(f"deadline margin past timeout_ms={TIMEOUT_MS} (aim: under {AIM_MARGIN_MS} ms)")
    for name, setup, body in OPERATIONS:
        late, outcome = margin(setup, body)
        flag = "" if late < AIM_MARGIN_MS and outcome == "TimeoutError" else "   <-- over the aim"
        print(f"  {name:<30} +{late:7.1f} ms   {outcome}{flag}")
    print("instance chain (Set n.nxt = h), linear: the 100,000 time about 10x the 10,000 time")
    for label, module in (("plain", NODE), ("with Class_Terminate", NODE_TERMINATE)):
        small, large = chain(module, 10_000), chain(module, 100_000)
        print(f"  {label:<22} 10,000 {small * 1e3:8.1f} ms   100,000 {large * 1e3:8.1f} ms   "
              f"ratio {large / small:5.1f}")
    held, took, budget = memory_refusal()
    if held is None:
        print("  memory budget: the run was not refused (wrong)")
    else:
        print(f"memory budget {budget:,} bytes: refused holding {held:,} bytes "
              f"({(held - budget) / budget:+.1%} past it) after {took * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
