"""Runs every bench_*.py beside this file, then every C++ benchmark program
found in the directory given as the first argument."""
import pathlib
import runpy
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
for script in sorted(here.glob("bench_*.py")):
    print(f"== {script.name}")
    sys.stdout.flush()
    runpy.run_path(str(script), run_name="__main__")
if len(sys.argv) > 1:
    for prog in sorted(pathlib.Path(sys.argv[1]).glob("*_bench")):
        print(f"== {prog.name}")
        sys.stdout.flush()
        subprocess.run([str(prog)], check=True)
