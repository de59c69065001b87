"""The cost of a procedure call's own variables: a macro looping 100,000 times
over a call of a Function with three locals (each call starts them afresh and
drops them at its end), through Vm.run with no instruction budget, best of
three. With `--before BUILD_DIR` the same macro also runs on the module built
in BUILD_DIR (another checkout's build/) in a child process, and the line
gives before / after (aim: after at most 1.5 times before)."""
import subprocess
import sys
import time

N = 100_000

SOURCE = f"""Function Mix(x)
    Dim a As Double, b As Double, c
    a = x * 2
    b = a + 1
    c = a + b
    Mix = c
End Function

Sub Main()
    Dim s, i
    For i = 1 To {N}
        s = s + Mix(i)
    Next
    Range("A1").Value = s
End Sub
"""

WANT = sum(4 * i + 1 for i in range(1, N + 1))


def best_time():
    import verdamo

    best = None
    for _ in range(3):
        vm = verdamo.Vm()
        vm.set_budgets(max_instructions=None)
        start = time.perf_counter()
        vm.run(SOURCE, "Main")
        t = time.perf_counter() - start
        assert vm.get_cell(1, 1) == WANT, vm.get_cell(1, 1)
        best = t if best is None else min(best, t)
    return best


def time_in(build_dir):
    out = subprocess.run([sys.executable, __file__, "--time"], check=True, capture_output=True, text=True,
                         env={"PYTHONPATH": build_dir})
    return float(out.stdout)


def main():
    if "--time" in sys.argv:
        print(best_time())
        return
    after = best_time()
    line = f"{'100,000 calls, 3 locals':<28} verdamo {after * 1e3:8.1f} ms  {after / N * 1e9:6.0f} ns a call"
    if "--before" in sys.argv:
        before = time_in(sys.argv[sys.argv.index("--before") + 1])
        line += f"   before {before * 1e3:8.1f} ms   after / before {after / before:5.2f} (aim: at most 1.50)"
    print(line)


if __name__ == "__main__":
    main()
