"""Loading from Python: a workbook of 1,000,000 cells over three sheets that
stay under the XML element limit (400,000 + 400,000 + 200,000 cells), half
numbers and half shared strings, with some formulas, loaded with
load_workbook; against python-calamine (values only) and openpyxl (normal and
read-only) on the same file, where they are installed. Each load runs in its
own process so its peak memory is its own. Aims: at least 2x faster than
python-calamine, at least 25x faster than openpyxl's normal mode, peak memory
under 10x the uncompressed worksheet XML. Then the same load under a deadline
it never meets (no slower), and how late loads whose deadline passes mid-read
give up.

Then a sheet of a million formulas (100,000 x 10), each load in its own
process: copies of one formula ($A$1*2+0), formulas that differ in a constant
($A$1*k+0: no two share a form) and the same texts with a name in place of
the reference (ABCD*k+0: no form to share, so the same load without the
sharing). Aim: formulas that share no form pay for the sharing at most a
fifth of their load."""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

# The formula books are built as the tests build theirs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from test_deadline_stops import formula_book  # noqa: E402

SHEETS = (400_000, 400_000, 200_000)
COLS = 8


def value(r, c):
    return r * 1.5 + c if c <= 4 else f"text value {(r * COLS + c) % 100_000}"


def write_with_xlsxwriter(path):
    import xlsxwriter

    # Not constant_memory: that mode writes inline strings instead of shared ones.
    wb = xlsxwriter.Workbook(path)
    for i, cells in enumerate(SHEETS, 1):
        ws = wb.add_worksheet(f"Sheet{i}")
        for r in range(cells // COLS):
            for c in range(1, COLS + 1):
                if c == 1 and r % 20 == 19:
                    ws.write_formula(r, 0, f"=SUM(B{r + 1}:D{r + 1})", None, r * 3)
                else:
                    ws.write(r, c - 1, value(r + 1, c))
    wb.close()


MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml"


def write_with_zipfile(path):
    # The same layout as a minimal package written directly, for machines without XlsxWriter.
    n = len(SHEETS)
    strings = [f"text value {i}" for i in range(100_000)]
    overrides = "".join(f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="{CT}.worksheet+xml"/>'
                        for i in range(1, n + 1))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   f'<Override PartName="/xl/workbook.xml" ContentType="{CT}.sheet.main+xml"/>'
                   f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT}.sharedStrings+xml"/>'
                   f"{overrides}</Types>")
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG_REL_NS}"><Relationship Id="rId1" '
                   f'Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        sheets = "".join(f'<sheet name="Sheet{i}" sheetId="{i}" r:id="rId{i}"/>' for i in range(1, n + 1))
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheets>{sheets}</sheets>'
                   "</workbook>")
        rels = "".join(f'<Relationship Id="rId{i}" Type="{REL_NS}/worksheet" Target="worksheets/sheet{i}.xml"/>'
                       for i in range(1, n + 1))
        rels += f'<Relationship Id="rId{n + 1}" Type="{REL_NS}/sharedStrings" Target="sharedStrings.xml"/>'
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG_REL_NS}">{rels}</Relationships>')
        z.writestr("xl/sharedStrings.xml", f'<sst xmlns="{MAIN_NS}">' +
                   "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>")
        for i, cells in enumerate(SHEETS, 1):
            parts = [f'<worksheet xmlns="{MAIN_NS}"><sheetData>']
            for r in range(1, cells // COLS + 1):
                parts.append(f'<row r="{r}">')
                for c in range(1, COLS + 1):
                    ref = f"{'ABCDEFGH'[c - 1]}{r}"
                    if c == 1 and r % 20 == 0:
                        parts.append(f'<c r="{ref}"><f>SUM(B{r}:D{r})</f><v>{r * 3}</v></c>')
                    elif c <= 4:
                        parts.append(f'<c r="{ref}"><v>{value(r, c)}</v></c>')
                    else:
                        parts.append(f'<c r="{ref}" t="s"><v>{(r * COLS + c) % 100_000}</v></c>')
                parts.append("</row>")
            parts.append("</sheetData></worksheet>")
            z.writestr(f"xl/worksheets/sheet{i}.xml", "".join(parts))


LOADERS = {
    "verdamo load_workbook": "import verdamo\nvm = verdamo.load_workbook(PATH)",
    # The same read under a deadline it never meets: the cost of watching it.
    "verdamo, timeout_ms=600000": "import verdamo\nvm = verdamo.load_workbook(PATH, timeout_ms=600_000)",
    "python-calamine (values)": (
        "from python_calamine import CalamineWorkbook\nwb = CalamineWorkbook.from_path(PATH)\n"
        "rows = [wb.get_sheet_by_name(n).to_python() for n in wb.sheet_names]"),
    "openpyxl read-only": (
        "import openpyxl\nwb = openpyxl.load_workbook(PATH, read_only=True)\n"
        "rows = [list(ws.iter_rows(values_only=True)) for ws in wb.worksheets]"),
    "openpyxl": "import openpyxl\nwb = openpyxl.load_workbook(PATH)",
}
CHILD = """
import json, resource, time, sys
PATH = sys.argv[1]
start = time.perf_counter()
{code}
elapsed = time.perf_counter() - start
print(json.dumps({{"s": elapsed, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}}))
"""

# How soon a load whose deadline passes mid-read gives up; the time includes
# freeing what was read so far.
LATE = """
import json, time, sys, verdamo
start = time.perf_counter()
try:
    verdamo.load_workbook(sys.argv[1], timeout_ms={ms})
    outcome = "finished"
except OSError as e:
    outcome = str(e).split(":")[0]
print(json.dumps({{"s": time.perf_counter() - start, "outcome": outcome}}))
"""


def run_child(code, path):
    res = subprocess.run([sys.executable, "-c", CHILD.format(code=code), path], capture_output=True, text=True)
    if res.returncode != 0:
        return None, res.stderr.strip().splitlines()[-1] if res.stderr.strip() else "failed"
    return json.loads(res.stdout), None


FORMULA_BOOKS = [
    ("copies of one formula", lambda k: "$A$1*2+0"),
    ("each with a constant of its own", lambda k: f"$A$1*{k}+0"),
    ("a name in place of the reference", lambda k: f"ABCD*{k}+0"),
]


def formula_loads(d):
    print("a million formulas (100,000 x 10), best of 5 loads "
          "(aim: those sharing no form pay at most a fifth of their load for the sharing)")
    times = {}
    for name, formula in FORMULA_BOOKS:
        path = formula_book(os.path.join(d, f"formulas{len(times)}.xlsx"), 100_000, 10, formula)
        best = None
        for _ in range(5):
            r, err = run_child(LOADERS["verdamo load_workbook"], path)
            if r is None:
                print(f"  {name:<34} failed: {err}")
                break
            best = r if best is None or r["s"] < best["s"] else best
        if best:
            times[name] = best["s"]
            print(f"  {name:<34} {best['s']:8.3f} s  peak {best['peak_kb'] / 1e3:8.1f} MB")
    own, plain = times.get(FORMULA_BOOKS[1][0]), times.get(FORMULA_BOOKS[2][0])
    if own and plain:
        share = (own - plain) / own
        flag = "" if share <= 0.2 else "   <-- over the aim"
        print(f"  sharing's part of the load of formulas sharing no form: {share:.0%}{flag}")


def main():
    cells = sum(SHEETS)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "read.xlsx")
        try:
            write_with_xlsxwriter(path)
            print("workbook written with XlsxWriter")
        except ImportError:
            write_with_zipfile(path)
            print("XlsxWriter is not installed; workbook written with zipfile")
        with zipfile.ZipFile(path) as z:
            xml_mb = sum(i.file_size for i in z.infolist() if i.filename.startswith("xl/worksheets/")) / 1e6
        results = {}
        for name, code in LOADERS.items():
            best, err = None, None
            for _ in range(1 if name == "openpyxl" else 3):
                r, err = run_child(code, path)
                if r is None:
                    break
                best = r if best is None or r["s"] < best["s"] else best
            if best is None:
                print(f"{name:<28} not run: {err}")
                continue
            results[name] = best
            print(f"{name:<28} {best['s']:8.3f} s  {cells / best['s']:12,.0f} cells/s  "
                  f"peak {best['peak_kb'] / 1e3:8.1f} MB")
        ours = results.get("verdamo load_workbook")
        if ours:
            print(f"worksheet XML {xml_mb:.1f} MB; verdamo peak / XML = {ours['peak_kb'] / 1e3 / xml_mb:.1f}x")
            for name, r in results.items():
                if r is not ours:
                    print(f"ratio {name} / verdamo: {r['s'] / ours['s']:.2f}x")
        for ms in (1, 50, 200):
            res = subprocess.run([sys.executable, "-c", LATE.format(ms=ms), path], capture_output=True, text=True)
            if res.returncode != 0:
                print(f"timeout_ms={ms:<4} failed: {res.stderr.strip()[-200:]}")
                continue
            r = json.loads(res.stdout)
            print(f"timeout_ms={ms:<4} {r['outcome']} {r['s'] * 1e3 - ms:6.2f} ms after the deadline")
        formula_loads(d)


if __name__ == "__main__":
    main()
