"""Text functions through the Python API against Python's own str and re on the
same data in the same run:

- a failing SEARCH("*a*b*c*x", ...) over a 32,767-character text (no "x"):
  one pass over the text, against str.find stepping through a, b, c, x (the
  cheapest exact Python equivalent) and, on a 300-character text, against
  re.search("a.*b.*c.*x") (backtracking makes re impractical at full size);
- SUBSTITUTE over a 32,767-character text against str.replace;
- TEXTSPLIT of a 32,767-character text into rows and columns against
  str.split per row;
- REGEXREPLACE over 100,000 cells, recalculated, against re.sub over the same
  100,000 strings;
- TEXT with a format parsed once per recalculation pass over 100,000 numbers,
  recalculated, against the same numbers turned into text with "&" (aim: at
  most twice its time).

Each line: name, verdamo time, peer time and the ratio peer / verdamo
(above 1: verdamo is faster). Formula timings include parsing the formula.

Usage: bench_text.py [divisor]  (divides the repetition and cell counts)"""
import random
import re
import sys
import time

import verdamo

DIV = int(sys.argv[1]) if len(sys.argv) > 1 else 1
REPEAT = max(1, 200 // DIV)
CELLS = max(1, 100_000 // DIV)
LONG = 32_767


def timed(fn, repeat=1):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(repeat):
            fn()
        best = min(best, time.perf_counter() - start)
    return best


def report(name, ours, peer_name, peer):
    print(f"{name:<44} verdamo {ours * 1e3:9.3f} ms   {peer_name} {peer * 1e3:9.3f} ms   ratio {peer / ours:6.2f}")


def formula_runner(vm, formula, text):
    vm.set_cell(1, 1, text)

    def run():
        try:
            vm.set_cell_formula(1, 2, formula)
        except ValueError:
            pass  # a failed SEARCH is a failure, not a value

    return run


def glob_search_str(text, parts):
    at = 0
    for p in parts:
        at = text.find(p, at)
        if at < 0:
            return None
        at += len(p)
    return 1


def bench_search(vm):
    text = ("abc" * (LONG // 3 + 1))[:LONG]
    ours = timed(formula_runner(vm, '=SEARCH("*a*b*c*x",A1)', text), REPEAT) / REPEAT
    peer = timed(lambda: glob_search_str(text, "abcx"), REPEAT) / REPEAT
    report("SEARCH *a*b*c*x, 32,767 chars, no match", ours, "str.find", peer)
    short = text[:300]
    ours = timed(formula_runner(vm, '=SEARCH("*a*b*c*x",A1)', short), REPEAT) / REPEAT
    peer = timed(lambda: re.search("a.*b.*c.*x", short), 2) / 2
    report("SEARCH *a*b*c*x, 300 chars, no match", ours, "re.search", peer)


def bench_substitute(vm):
    text = ("abcde fghij " * (LONG // 12 + 1))[:LONG]
    ours = timed(formula_runner(vm, '=SUBSTITUTE(A1,"fgh","F")', text), REPEAT) / REPEAT
    peer = timed(lambda: text.replace("fgh", "F"), REPEAT) / REPEAT
    assert vm.get_cell(1, 2) == text.replace("fgh", "F")
    report("SUBSTITUTE, 32,767 chars, 2,730 hits", ours, "str.replace", peer)


def bench_textsplit(vm):
    text = (";".join(",".join(f"c{c}" for c in range(20)) for _ in range(LONG // 80)))[:LONG]
    ours = timed(formula_runner(vm, '=TEXTSPLIT(A1,",",";")', text), REPEAT) / REPEAT
    peer = timed(lambda: [row.split(",") for row in text.split(";")], REPEAT) / REPEAT
    report("TEXTSPLIT, 32,767 chars into rows", ours, "str.split", peer)


def recalculated(formula, texts):
    # Formulas first, then the texts: the recalculation brings every formula
    # up to date (as bench_functions.py does).
    vm = verdamo.Vm()
    vm.set_cell_formula_batch({(r, 2): formula.format(r=r) for r in range(1, len(texts) + 1)})
    vm.begin_transaction()
    for r, t in enumerate(texts, 1):
        vm.set_cell(r, 1, t)
    vm.commit_transaction()
    start = time.perf_counter()
    vm.recalculate()
    return time.perf_counter() - start, vm


def bench_regexreplace():
    texts = [f"order {r} of item {r * 7 % 1000} at 12:{r % 60:02d}" for r in range(1, CELLS + 1)]
    ours, vm = recalculated('=REGEXREPLACE(A{r},"[0-9]+","#")', texts)
    rx = re.compile("[0-9]+")
    peer = timed(lambda: [rx.sub("#", t) for t in texts])
    assert vm.get_cell(CELLS, 2) == rx.sub("#", texts[-1])
    report(f"REGEXREPLACE over {CELLS:,} cells, recalculated", ours, "re.sub", peer)
    # The recalculation's own share: the same cells with =LEN(A1).
    base, _ = recalculated("=LEN(A{r})", texts)
    report(f"  the same less a LEN recalculation ({base * 1e3:.0f} ms)", ours - base, "re.sub", peer)


def bench_text_format():
    # TEXT parses each distinct format once per recalculation pass; a call then
    # costs about what turning the number into text with "&" costs (aim: at
    # most twice, ratio at least 0.5).
    rng = random.Random(62)
    numbers = [rng.uniform(-1e6, 1e6) for _ in range(CELLS)]
    plain, _ = recalculated('=A{r}&""', numbers)
    for fmt in ("#,##0.00", "0.00E+00", "yyyy-mm-dd h:mm"):
        values = [abs(x) / 30 for x in numbers] if "yy" in fmt else numbers
        ours, vm = recalculated(f'=TEXT(A{{r}},"{fmt}")', values)
        assert isinstance(vm.get_cell(CELLS, 2), str)
        report(f"TEXT(x,\"{fmt}\") over {CELLS:,} cells", ours, "x&\"\"", plain)


def main():
    vm = verdamo.Vm()
    bench_search(vm)
    bench_substitute(vm)
    bench_textsplit(vm)
    bench_regexreplace()
    bench_text_format()


if __name__ == "__main__":
    main()
