"""VBA macros against the workbook through Vm.run: cell writes and reads with
Cells(i, 1) (aim: over 1,000,000 cell writes per second with history on),
the same reads and a block's .Value under a number format and a date format
(each read looks the cell's format up: a date cell reads as a Date), and
End(xlUp) called inside a write loop, whose time should grow about linearly
from 5,000 to 20,000 cells."""
import time

import verdamo

N_CELLS = 100_000


def timed(src, vm=None):
    vm = vm or verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_cells=None)
    start = time.perf_counter()
    vm.run(src, "Main")
    return time.perf_counter() - start


def main():
    write = f"Sub Main()\n For i = 1 To {N_CELLS}: Cells(i, 1) = i: Next\nEnd Sub\n"
    read = f"Sub Main()\n s = 0\n For i = 1 To {N_CELLS}: s = s + Cells(i, 1).Value: Next\nEnd Sub\n"
    vm = verdamo.Vm()
    w = timed(write, vm)
    r = timed(read, vm)
    print(f"write {N_CELLS} cells      {w:6.3f} s  {N_CELLS / w / 1e6:5.2f} M writes/s (history on)")
    print(f"read them back          {r:6.3f} s  {N_CELLS / r / 1e6:5.2f} M reads/s")
    block = f"Sub Main()\n v = Range(\"A1:A{N_CELLS}\").Value\nEnd Sub\n"
    for code in (None, "0.00", "m/d/yyyy"):
        if code:
            vm.set_number_format(f"A1:A{N_CELLS}", code)
        r, b = timed(read, vm), timed(block, vm)
        print(f"  formats {str(code):9}     {r:6.3f} s by Cells(i, 1), {b:6.3f} s as one block's .Value")

    previous = None
    for n in (5_000, 10_000, 20_000):
        src = (f"Sub Main()\n For i = 1 To {n}\n  Cells(i, 1) = i\n"
               "  last = Cells(1048576, 1).End(xlUp).Row\n Next\nEnd Sub\n")
        t = timed(src)
        growth = f"  x{t / previous[1]:4.2f} for x{n / previous[0]:.0f} cells" if previous else ""
        print(f"write + End(xlUp) {n:>6} cells {t:6.3f} s{growth}")
        previous = (n, t)


if __name__ == "__main__":
    main()
