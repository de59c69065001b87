"""Runs every bench_*.py beside this file, one after another."""
import pathlib
import runpy
import sys

here = pathlib.Path(__file__).resolve().parent
scripts = sorted(here.glob("bench_*.py"))
if not scripts:
    print("no benchmarks yet")
for script in scripts:
    print(f"== {script.name}")
    sys.stdout.flush()
    runpy.run_path(str(script), run_name="__main__")
