"""LibreOffice headless as a consumer and a function oracle for the tests.

A private profile per process keeps runs independent of any user settings and
lets tests run while another office instance is up.
"""
import re
import shutil
import subprocess
import tempfile
import zipfile
from pathlib import Path

import openpyxl

_PROFILE = None


def office_binary():
    for name in ("soffice", "libreoffice"):
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError("LibreOffice is not installed (make deps installs libreoffice-calc-nogui)")


def _profile_url():
    global _PROFILE
    if _PROFILE is None:
        _PROFILE = tempfile.mkdtemp(prefix="verdamo-lo-profile-")
    return Path(_PROFILE).as_uri()


def convert(src, fmt, outdir=None, timeout=180):
    """Converts `src` to `fmt` ("csv", "xlsx", "ods", ...) and returns the new path.

    Fails the caller (RuntimeError) when the office suite cannot open the file:
    it then writes nothing.
    """
    src = Path(src)
    outdir = Path(outdir) if outdir else src.parent / "lo-out"
    outdir.mkdir(parents=True, exist_ok=True)
    ext = fmt.split(":")[0]
    target = outdir / (src.stem + "." + ext)
    if target.exists():
        target.unlink()
    proc = subprocess.run(
        [office_binary(), "-env:UserInstallation=" + _profile_url(), "--headless",
         "--convert-to", fmt, "--outdir", str(outdir), str(src)],
        capture_output=True, text=True, timeout=timeout)
    if proc.returncode != 0 or not target.exists():
        raise RuntimeError(f"LibreOffice could not convert {src.name}: rc={proc.returncode} "
                           f"stdout={proc.stdout!r} stderr={proc.stderr!r}")
    return target


def values(src, outdir=None):
    """Opens `src` in LibreOffice (which computes formulas without cached values)
    and returns {sheet title: {(row, col): value}} of the non-empty cells, read
    back from the .xlsx it writes, so numbers keep their full precision."""
    out = convert(src, "xlsx", outdir)
    wb = openpyxl.load_workbook(out, data_only=True)
    result = {}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    cells[(c.row, c.column)] = c.value
        result[ws.title] = cells
    return result


def strip_cached_values(src, dst):
    """Copies the .xlsx `src` to `dst` without the cached results of its
    formulas, so that LibreOffice computes every formula itself rather than
    showing the values we saved."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.startswith("xl/worksheets/"):
                data = re.sub(rb"(<f>[^<]*</f>)<v>[^<]*</v>", rb"\1", data)
            zout.writestr(item, data)


def recomputed(vm, folder, name):
    """LibreOffice's own values for the one sheet of `vm`: the model is saved
    in `folder`, its cached formula results removed (as `name`.xlsx), and the
    copy opened. {(row, col): value} of the non-empty cells."""
    saved = Path(folder) / "saved.xlsx"
    vm.save_workbook(str(saved))
    uncached = Path(folder) / f"{name}.xlsx"
    strip_cached_values(saved, uncached)
    (theirs,) = values(uncached).values()
    return theirs


def formula_values(formulas, path):
    """LibreOffice's values of `formulas`, written one a row down column A of
    a new workbook saved at `path` (None where a cell came back empty)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 1, f)
    wb.save(path)
    cells = values(path)[ws.title]
    return [cells.get((i, 1)) for i in range(1, len(formulas) + 1)]


def _uno_python():
    """A Python that carries LibreOffice's UNO bridge: the system one, which
    the office packages extend, not the tests' own environment."""
    for candidate in ("/usr/bin/python3", shutil.which("python3")):
        if not candidate:
            continue
        probe = subprocess.run([candidate, "-c", "import sys; sys.path.append('/usr/lib/libreoffice/program'); "
                                                 "import uno"], capture_output=True)
        if probe.returncode == 0:
            return candidate
    raise RuntimeError("LibreOffice's Python bridge is not installed (make deps installs python3-uno)")


def _run_uno(script, args, timeout):
    """Runs the UNO-side `script` (beside this file) with `args` and a fresh
    private profile in the Python that carries the bridge."""
    profile = Path(tempfile.mkdtemp(prefix="verdamo-lo-uno-")).as_uri()
    return subprocess.run([_uno_python(), str(Path(__file__).with_name(script)), *args, profile],
                          capture_output=True, text=True, timeout=timeout)


def edited_books(jobs, outdir, timeout=600):
    """Each (src, edits) of `jobs` made by LibreOffice itself, as edited_values
    does, in one office session: the .xlsx files it saved, in job order."""
    import json
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    orders, targets = [], []
    for i, (src, edits) in enumerate(jobs):
        target = outdir / f"{Path(src).stem}-{i}-edited.xlsx"
        if target.exists():
            target.unlink()
        orders.append({"source": str(src), "target": str(target), "edits": edits})
        targets.append(target)
    proc = _run_uno("office_uno.py", ["--jobs", json.dumps(orders)], timeout)
    missing = [t.name for t in targets if not t.exists()]
    if proc.returncode != 0 or missing:
        raise RuntimeError(f"LibreOffice could not edit {missing}: rc={proc.returncode} stderr={proc.stderr!r}")
    return targets


def computed_from_our_files(vm, outdir):
    """LibreOffice's workbooks computed from what `vm` saves: its .xlsx with
    the cached results removed, then its .ods (openpyxl, values only)."""
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    saved, xlsx, ods = outdir / "saved.xlsx", outdir / "ours.xlsx", outdir / "ours.ods"
    vm.save_workbook(str(saved))
    strip_cached_values(saved, xlsx)
    vm.save_workbook(str(ods))
    books = edited_books([(xlsx, []), (ods, [])], outdir / "lo")
    return [openpyxl.load_workbook(book, data_only=True) for book in books]


def recalculated_ods(src, target, timeout=300):
    """`src` opened by LibreOffice, every formula computed again, saved as the
    .ods `target`: its own error texts ("Err:502") stay told apart there,
    where an .xlsx would write #VALUE! for several of them."""
    import json
    target = Path(target)
    if target.exists():
        target.unlink()
    order = {"source": str(src), "target": str(target), "edits": [], "filter": "calc8"}
    proc = _run_uno("office_uno.py", ["--jobs", json.dumps([order])], timeout)
    if proc.returncode != 0 or not target.exists():
        raise RuntimeError(f"LibreOffice could not save {target.name}: rc={proc.returncode} stderr={proc.stderr!r}")
    return target


def ods_values(path, sheet):
    """{(row, col): value} of the non-empty cells of `sheet` in the .ods at
    `path`: numbers, texts, Booleans, and an error as the text it shows
    ("Err:502", "#DIV/0!")."""
    from xml.etree import ElementTree
    table = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
    office_ns = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
    text_ns = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read("content.xml"))
    out = {}
    for t in root.iter(table + "table"):
        if t.get(table + "name") != sheet:
            continue
        row = 0
        for r in t.iter(table + "table-row"):
            row += 1
            col = 0
            for c in r:
                if c.tag not in (table + "table-cell", table + "covered-table-cell"):
                    continue
                col += 1
                kind = c.get(office_ns + "value-type")
                shown = "\n".join("".join(p.itertext()) for p in c.findall(text_ns + "p"))
                if kind in ("float", "percentage", "currency"):
                    out[(row, col)] = float(c.get(office_ns + "value"))
                elif kind == "boolean":
                    out[(row, col)] = c.get(office_ns + "boolean-value") == "true"
                elif kind == "string" or kind is None and shown:
                    out[(row, col)] = c.get(office_ns + "string-value", shown) or shown
                col += int(c.get(table + "number-columns-repeated", "1")) - 1
            row += int(r.get(table + "number-rows-repeated", "1")) - 1
    return out


def saved_with_password(src, target, filter_name, password, timeout=300):
    """`src` saved by LibreOffice as `target` through `filter_name` ("calc8"
    for .ods), encrypted with `password`."""
    import json
    target = Path(target)
    if target.exists():
        target.unlink()
    order = {"source": str(src), "target": str(target), "edits": [], "filter": filter_name, "password": password}
    proc = _run_uno("office_uno.py", ["--jobs", json.dumps([order])], timeout)
    if proc.returncode != 0 or not target.exists():
        raise RuntimeError(f"LibreOffice could not save {target.name}: rc={proc.returncode} stderr={proc.stderr!r}")
    return target


def edited_values(src, edits, outdir, timeout=300):
    """LibreOffice's values of every sheet of `src` after it makes `edits`
    itself, as a user would (see office_uno.py for the edits it knows):
    {sheet title: {(row, col): value}} of the non-empty cells."""
    (target,) = edited_books([(src, edits)], outdir, timeout)
    wb = openpyxl.load_workbook(target, data_only=True)
    return {ws.title: {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
            for ws in wb.worksheets}


def vba_mode_cells(module_source, outdir, timeout=300, sheets=(), classes=None):
    """LibreOffice's cells after it runs Sub Main of `module_source` in its VBA
    compatibility mode on a new spreadsheet (with the `sheets` named added
    after its first, and the class modules `classes` {name: source} beside
    it): {(row, col): (kind, value)} of the first sheet, kind as
    office_vba.py names it, and the run's error (None)."""
    import json
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    module = outdir / "module.bas"
    module.write_text(module_source, encoding="utf-8")
    class_args = []
    for name, source in (classes or {}).items():
        path = outdir / f"{name}.cls"
        path.write_text(source, encoding="utf-8")
        class_args.append(f"--class={name}={path}")
    proc = _run_uno("office_vba.py", [str(module)] + class_args + ([",".join(sheets)] if sheets else []), timeout)
    if proc.returncode != 0:
        raise RuntimeError(f"LibreOffice could not run the module: rc={proc.returncode} stderr={proc.stderr!r}")
    result = json.loads(proc.stdout.strip().splitlines()[-1])
    return {(r, c): (kind, value) for r, c, kind, value in result["cells"]}, result["error"]


def case_module(cases, first_row, setup=()):
    """A module whose Sub Main runs each case's statements (name, statements
    leaving the module variable v) as a Sub of its own, from row `first_row`
    down, writing Err.Number and v as text into column A of that row: a
    case's failure is its row's alone. `setup`: Main's first statements."""
    lines = ["Dim v", "Sub Main()", "    On Error Resume Next"] + ["    " + s for s in setup]
    for row, _ in enumerate(cases, first_row):
        lines += [f"    Err.Clear: v = Empty: Case{row}",
                  f"    Sheets(1).Cells({row}, 1).Value = \"'\" & Err.Number & \"|\" & v"]
    lines.append("End Sub")
    for row, (_, stmts) in enumerate(cases, first_row):
        lines += [f"Sub Case{row}()", "    " + stmts, "End Sub"]
    return "\n".join(lines) + "\n"


def first_column_differences(mine, theirs, keys, first_row):
    """{key: (ours, LibreOffice's)} for each key whose row (first_row, then
    one per key) holds another value in column A; `mine` {(row, col): value},
    `theirs` as vba_mode_cells gives it."""
    differences = {}
    for row, key in enumerate(keys, first_row):
        ours, other = mine.get((row, 1)), theirs.get((row, 1), (None, None))[1]
        if ours != other:
            differences[key] = (ours, other)
    return differences


def assert_known_differences(differences, known):
    """Every difference {case: (ours, LibreOffice's)} is listed in `known`
    {case: reason}, and every case listed still differs."""
    unexpected = {k: v for k, v in differences.items() if k not in known}
    assert not unexpected, "\n".join(f"{k!r}:\n  ours {v[0]!r}\n  LibreOffice {v[1]!r}" for k, v in unexpected.items())
    stale = [k for k in known if k not in differences]
    assert not stale, f"known differences that no longer differ: {stale}"
