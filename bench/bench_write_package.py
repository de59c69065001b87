"""Saving a loaded package: a workbook of four sheets and 1,000,000 cells, with
picture drawings on every sheet and a pivot cache with its records, is loaded,
one cell is changed, and the package is saved again. Reported: load time, save
time, and the share of the save spent copying the unchanged parts (the save of
the same workbook without those parts is the baseline)."""
import os
import tempfile
import time
import zipfile

import verdamo

SHEETS, ROWS_PER_SHEET, COLS = 4, 25_000, 10
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
MEDIA_BYTES = 4_000_000  # per sheet: incompressible picture bytes
RECORD_COUNT = 200_000  # pivot cache records


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def rels(*items):
    body = "".join(f'<Relationship Id="{i}" Type="{REL}{t}" Target="{g}"/>' for i, t, g in items)
    return f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG}">{body}</Relationships>'


def with_parts(plain, out):
    """Adds a picture drawing to every sheet and a pivot cache to the workbook."""
    src = zipfile.ZipFile(plain)
    files = {n: src.read(n) for n in src.namelist()}
    for i in range(1, SHEETS + 1):
        sheet = files[f"xl/worksheets/sheet{i}.xml"].decode()
        sheet = sheet.replace("</worksheet>", '<drawing r:id="rId1"/></worksheet>')
        if 'xmlns:r="' not in sheet[:400]:
            sheet = sheet.replace("<worksheet ", f'<worksheet xmlns:r="{REL[:-1]}" ', 1)
        files[f"xl/worksheets/sheet{i}.xml"] = sheet.encode()
        files[f"xl/worksheets/_rels/sheet{i}.xml.rels"] = rels(("rId1", "drawing", f"../drawings/drawing{i}.xml")).encode()
        files[f"xl/drawings/drawing{i}.xml"] = b'<xdr:wsDr xmlns:xdr="d"/>'
        files[f"xl/drawings/_rels/drawing{i}.xml.rels"] = rels(("rId1", "image", f"../media/image{i}.png")).encode()
        files[f"xl/media/image{i}.png"] = os.urandom(MEDIA_BYTES)
    wb = files["xl/workbook.xml"].decode()
    files["xl/workbook.xml"] = wb.replace(
        "</workbook>", '<pivotCaches><pivotCache cacheId="1" r:id="rId90"/></pivotCaches></workbook>').encode()
    wrels = files["xl/_rels/workbook.xml.rels"].decode()
    files["xl/_rels/workbook.xml.rels"] = wrels.replace(
        "</Relationships>",
        f'<Relationship Id="rId90" Type="{REL}pivotCacheDefinition" Target="pivotCache/pivotCacheDefinition1.xml"/>'
        "</Relationships>").encode()
    files["xl/pivotCache/pivotCacheDefinition1.xml"] = b'<pivotCacheDefinition r:id="rId1"/>'
    files["xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels"] = rels(
        ("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml")).encode()
    files["xl/pivotCache/pivotCacheRecords1.xml"] = (
        "<pivotCacheRecords>" + "".join(f'<r><n v="{i}"/><s v="item {i}"/></r>' for i in range(RECORD_COUNT))
        + "</pivotCacheRecords>").encode()
    ct = files["[Content_Types].xml"].decode()
    files["[Content_Types].xml"] = ct.replace("</Types>", '<Default Extension="png" ContentType="image/png"/></Types>').encode()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)


def main():
    vm = verdamo.Vm()
    for s in range(1, SHEETS + 1):
        name = f"S{s}"
        if s == 1:
            vm.rename_sheet("sheet1", name)
        vm.set_sheet(name)
        rows = [[r * c + 0.5 if c % 2 else f"r{r}c{c}" for c in range(1, COLS + 1)] for r in range(1, ROWS_PER_SHEET + 1)]
        vm.set_range(f"A1:J{ROWS_PER_SHEET}", rows)
    with tempfile.TemporaryDirectory() as d:
        plain, rich = os.path.join(d, "plain.xlsx"), os.path.join(d, "rich.xlsx")
        vm.save_workbook_fast(plain)
        with_parts(plain, rich)
        results = {}
        for label, src in (("plain", plain), ("with parts", rich)):
            holder = {}
            load = min(timed(lambda: holder.update(vm=verdamo.load_workbook(src))) for _ in range(2))
            model = holder["vm"]
            model.set_cell(1, 1, 42)
            out = os.path.join(d, "out.xlsx")
            save = min(timed(lambda: model.save_workbook_fast(out)) for _ in range(3))
            results[label] = save
            print(f"{'load ' + label:<40} {load:8.3f} s")
            print(f"{'save ' + label + ' (1M cells)':<40} {save:8.3f} s  {os.path.getsize(out) / 1e6:8.1f} MB")
        extra = results["with parts"] - results["plain"]
        print(f"{'share copying unchanged parts':<40} {max(extra, 0) / results['with parts']:8.1%}")


if __name__ == "__main__":
    main()
