"""Built-in functions of macros beside CPython on the same data: InStr,
Replace and Split over 10 MB of text, 1,000,000 calls of
Format(x, "#,##0.00"), and WorksheetFunction.Sum and CountIf over 1,000,000
elements. Each macro builds its data first; that setup is run and timed
alone and subtracted, so the figures are the built-in calls themselves."""
import time

import verdamo

MB10 = 10 * 1024 * 1024  # "abcdefghi," doubled 20 times
N = 1_000_000
SETUP_TEXT = ' s = "abcdefghi,"\n For i = 1 To 20: s = s & s: Next\n'
SETUP_ARRAY = f" Dim a({N - 1})\n For i = 0 To {N - 1}: a(i) = i Mod 10: Next\n"
REPEAT = 5

CASES = [
    # name, setup, the timed statement (run REPEAT times unless it is a loop), CPython setup, CPython statement
    ("InStr 10 MB (not found)", SETUP_TEXT, ' x = InStr(s, "XYZ")',
     "s = 'abcdefghi,' * (1 << 20)", "x = s.upper().find('XYZ') + 1"),
    ("Replace 10 MB", SETUP_TEXT, ' x = Replace(s, ",", ";")',
     "s = 'abcdefghi,' * (1 << 20)", "x = s.replace(',', ';')"),
    ("Split 10 MB (1M pieces)", SETUP_TEXT, ' x = Split(s, ",")',
     "s = 'abcdefghi,' * (1 << 20)", "x = s.split(',')"),
    ("Format 1M numbers (loop incl.)", "", f' For i = 1 To {N}: x = Format(i + 0.125, "#,##0.00"): Next',
     "", f"for i in range(1, {N} + 1): x = format(i + 0.125, ',.2f')"),
    ("WorksheetFunction.Sum 1M", SETUP_ARRAY, " x = WorksheetFunction.Sum(a)",
     f"a = [i % 10 for i in range({N})]", "x = sum(a)"),
    ("WorksheetFunction.CountIf 1M", SETUP_ARRAY, ' x = WorksheetFunction.CountIf(a, ">=5")',
     f"a = [i % 10 for i in range({N})]", "x = sum(1 for v in a if v >= 5)"),
]


def run_macro(body):
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None, max_array_elements=None, max_string_bytes=None)
    start = time.perf_counter()
    vm.run(f"Sub Main()\n{body}\nEnd Sub\n", "Main")
    return time.perf_counter() - start


def main():
    for name, setup, stmt, py_setup, py_stmt in CASES:
        base = run_macro(setup)
        repeat = 1 if "For i" in stmt else REPEAT
        ours = max(run_macro(setup + "\n" + "\n".join([stmt] * repeat)) - base, 1e-9) / repeat
        env = {}
        exec(py_setup, env)
        code = compile(py_stmt, "<bench>", "exec")
        start = time.perf_counter()
        for _ in range(repeat):
            exec(code, env)
        peer = (time.perf_counter() - start) / repeat
        print(f"{name:<30} verdamo {ours * 1e3:8.2f} ms   cpython {peer * 1e3:8.2f} ms   ratio {peer / ours:5.2f}")


if __name__ == "__main__":
    main()
