"""Row streaming: read a sheet of N rows x 5 columns (numbers and shared
strings; about 210 MB of worksheet XML at 1,000,000 rows) with open_stream,
and write the same rows with create_stream_bounded, beside openpyxl's
read-only and write-only modes and XlsxWriter's constant_memory mode. Rows per
second and peak memory (each run in its own process) at 100,000 and 900,000
rows: the written worksheet part of 1,000,000 such rows (inline strings, about
274 bytes a row) passes the 256 MiB a load reads, so the writer refuses the
row that would cross it. Aim: memory flat as rows grow, and at least 5x
openpyxl's streaming modes both ways.

    python bench/bench_stream.py [rows ...]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time
import zipfile

COLUMNS = 5
SHARED = [f"name {i}" for i in range(1000)] + [f"city {i}" for i in range(97)]


def row_values(r):
    return [r, r * 0.5, SHARED[r % 1000], r / 7, SHARED[1000 + r % 97]]


def write_input(path, rows):
    """The sheet to read, written directly: numbers and shared-string cells."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument'
                   '.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType='
                   '"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName='
                   '"/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml'
                   '.sharedStrings+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
                   '2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                   '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
                   '2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
                   'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
                   'Target="sharedStrings.xml"/></Relationships>')
        z.writestr("xl/sharedStrings.xml",
                   '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                   + "".join(f"<si><t>{s}</t></si>" for s in SHARED) + "</sst>")
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(b'<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/'
                    b'main"><sheetData>')
            chunk = []
            for r in range(1, rows + 1):
                chunk.append(f'<row r="{r}" spans="1:5"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>{r * 0.5!r}</v></c>'
                             f'<c r="C{r}" t="s"><v>{r % 1000}</v></c><c r="D{r}"><v>{r / 7!r}</v></c>'
                             f'<c r="E{r}" t="s"><v>{1000 + r % 97}</v></c></row>')
                if len(chunk) == 10000:
                    f.write("".join(chunk).encode())
                    chunk = []
            f.write(("".join(chunk) + "</sheetData></worksheet>").encode())


# ---- One task per process, so each peak memory is its own.

def read_verdamo(path, _rows):
    import verdamo
    n = 0
    for _ in verdamo.open_stream(path):
        n += 1
    return n


def read_openpyxl(path, _rows):
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    n = sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True))
    wb.close()
    return n


def write_verdamo(path, rows):
    import verdamo
    with verdamo.create_stream_bounded(path) as w:
        for r in range(1, rows + 1):
            w.append(row_values(r))
    return rows


def write_openpyxl(path, rows):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    for r in range(1, rows + 1):
        ws.append(row_values(r))
    wb.save(path)
    return rows


def write_xlsxwriter(path, rows):
    import xlsxwriter
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet()
    for r in range(1, rows + 1):
        ws.write_row(r - 1, 0, row_values(r))
    wb.close()
    return rows


TASKS = {f.__name__: f for f in (read_verdamo, read_openpyxl, write_verdamo, write_openpyxl, write_xlsxwriter)}


def child(task, path, rows):
    start = time.perf_counter()
    n = TASKS[task](path, rows)
    elapsed = time.perf_counter() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{n} {elapsed} {peak_mb}")


def run(task, path, rows):
    out = subprocess.run([sys.executable, __file__, "--child", task, path, str(rows)], capture_output=True,
                         text=True, env=os.environ)
    if out.returncode != 0:
        return None, out.stderr.strip().splitlines()[-1:] or ["failed"]
    n, elapsed, peak = out.stdout.split()
    return (int(n), float(elapsed), float(peak)), None


def main(sizes):
    for rows in sizes:
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "input.xlsx")
            write_input(src, rows)
            results = {}
            for task in TASKS:
                path = src if task.startswith("read") else os.path.join(d, f"{task}.xlsx")
                got, err = run(task, path, rows)
                if err:
                    print(f"{task:<18} {rows:>9,} rows  failed: {err[0]}")
                    continue
                n, elapsed, peak = got
                results[task] = elapsed
                print(f"{task:<18} {rows:>9,} rows  {elapsed:8.2f} s  {n / elapsed:12,.0f} rows/s  "
                      f"peak {peak:8.1f} MB")
            for ours, peers in (("read_verdamo", ["read_openpyxl"]),
                                ("write_verdamo", ["write_openpyxl", "write_xlsxwriter"])):
                for peer in peers:
                    if ours in results and peer in results:
                        print(f"  {peer} / {ours} at {rows:,} rows: ratio {results[peer] / results[ours]:5.1f}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main([int(a) for a in sys.argv[1:]] or [100_000, 900_000])
