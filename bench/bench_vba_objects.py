"""Macro objects through Vm.run with no instruction budget, at n and 2n, against
the same loops in CPython: Dictionary Add, Exists and item reads, keyed
Collection Add and reads, Set with many live Collections (keeping or dropping
references), a Dictionary of Collections, row inserts beside many objects and
beside held ranges, and For Each over a range. The n
and 2n times show whether a row grows linearly (ratio near 2)."""
import time

import verdamo

ROWS = [
    # name, n, VBA body for n, CPython equivalent
    ("d.Add", 1_000_000,
     "Set d = New Scripting.Dictionary\n For i = 1 To {n}: d.Add i, i: Next",
     "d = {{}}\nfor i in range(1, {n} + 1):\n    d[str(i)] = i\n"),
    ("d.Exists", 1_000_000,
     "Set d = New Scripting.Dictionary\n d.Add 1, 1\n For i = 1 To {n}: e = d.Exists(i): Next",
     "d = {{'1': 1}}\nfor i in range(1, {n} + 1):\n    e = str(i) in d\n"),
    ("d(k)", 1_000_000,
     "Set d = New Scripting.Dictionary\n d.Add 1, 5\n For i = 1 To {n}: x = d(1): Next",
     "d = {{'1': 5}}\nfor i in range(1, {n} + 1):\n    x = d[str(1)]\n"),
    ("keyed c.Add", 200_000,
     "Set c = New Collection\n For i = 1 To {n}: c.Add i, \"k\" & i: Next",
     "c = []\nidx = {{}}\nfor i in range(1, {n} + 1):\n    k = 'k' + str(i)\n    idx[k.lower()] = len(c)\n"
     "    c.append(i)\n"),
    ("c(k)", 200_000,
     "Set c = New Collection\n c.Add 1, \"key\"\n For i = 1 To {n}: x = c(\"KEY\"): Next",
     "c = [1]\nidx = {{'key': 0}}\nfor i in range(1, {n} + 1):\n    x = c[idx['KEY'.lower()]]\n"),
    ("Set, 100,000 live Collections", 1_000_000,
     "Dim a(1 To 100000) As Collection\n For i = 1 To 100000: Set a(i) = New Collection: Next\n"
     " Set keep = a(1)\n For i = 1 To {n}: Set r = Range(\"A1\"): Set x = keep: Next",
     "a = [[] for _ in range(100000)]\nkeep = a[0]\nfor i in range(1, {n} + 1):\n    r = ('sheet1', 1, 1)\n"
     "    x = keep\n"),
    ("Set dropping, 100,000 live", 1_000_000,
     "Dim a(1 To 100000) As Collection\n For i = 1 To 100000: Set a(i) = New Collection: Next\n"
     " For i = 1 To {n}: Set x = a((i Mod 100000) + 1): Next",
     "a = [[] for _ in range(100000)]\nfor i in range(1, {n} + 1):\n    x = a[i % 100000]\n"),
    ("Dictionary of Collections", 200_000,
     "Set d = New Scripting.Dictionary\n For i = 1 To {n}: Set c = New Collection: c.Add i: d.Add i, c: Next",
     "d = {{}}\nfor i in range(1, {n} + 1):\n    c = [i]\n    d[str(i)] = c\n"),
    # A row edit visits the ranges held, not every object: the Dictionary of
    # numbers costs nothing per Insert, the held ranges a little each.
    ("Rows(1).Insert, Dictionary of 100,000", 10_000,
     "Set d = New Scripting.Dictionary\n For i = 1 To 100000: d(i) = i: Next\n For i = 1 To {n}: Rows(1).Insert: Next",
     "d = {{}}\nfor i in range(1, 100001):\n    d[str(i)] = i\nrows = []\nfor i in range(1, {n} + 1):\n"
     "    rows.insert(0, None)\n"),
    ("Rows(1).Insert, 1,000 Ranges held", 10_000,
     "Set c = New Collection\n For i = 1 To 1000: c.Add Range(\"B\" & i): Next\n For i = 1 To {n}: Rows(1).Insert: Next",
     "c = [[i, 2] for i in range(1, 1001)]\nfor i in range(1, {n} + 1):\n    for r in c:\n        r[0] += 1\n"),
    ("For Each over a range", 1_000_000,
     "s = 0\n For Each c In Range(\"A1:A{n}\"): s = s + 1: Next",
     "s = 0\ncells = {{}}\nfor r in range(1, {n} + 1):\n    c = cells.get((r, 1))\n    s = s + 1\n"),
]


def time_vba(body):
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    start = time.perf_counter()
    vm.run("Sub Main()\n " + body + "\nEnd Sub\n", "Main")
    return time.perf_counter() - start


def time_py(code):
    compiled = compile(code, "<bench>", "exec")
    start = time.perf_counter()
    exec(compiled, {})
    return time.perf_counter() - start


def main():
    for name, n, vba, py in ROWS:
        ours = [time_vba(vba.format(n=k)) for k in (n, 2 * n)]
        peer = time_py(py.format(n=n))
        print(f"{name:<30} n={n:>9,}  verdamo {ours[0]:6.3f} s  2n {ours[1]:6.3f} s (x{ours[1] / ours[0]:4.2f})"
              f"   cpython {peer:6.3f} s   ratio {peer / ours[0]:5.2f}")


if __name__ == "__main__":
    main()
