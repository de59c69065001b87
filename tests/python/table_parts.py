"""The table parts of a saved .xlsx, read with the standard library, and the
ways each disagrees with the cells of its sheet."""
import posixpath
import re
import zipfile
from xml.etree import ElementTree

import openpyxl
from openpyxl.utils import range_boundaries

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL_ID = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def _targets(z, rels_path, base):
    """{relationship id: part path} of one relationship part."""
    if rels_path not in z.namelist():
        return {}
    out = {}
    for r in ElementTree.fromstring(z.read(rels_path)).iter(PKG_REL + "Relationship"):
        target = r.get("Target")
        out[r.get("Id")] = target.lstrip("/") if target.startswith("/") else posixpath.normpath(
            posixpath.join(base, target))
    return out


def unescaped(text):
    """A name with SpreadsheetML's "_xHHHH_" escapes decoded."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m[1], 16)), text)


def saved_tables(path):
    """{sheet title: [table]} of the file; a table is a dict: name, ref
    (min_col, min_row, max_col, max_row), header_rows, totals_rows, columns
    (names in order), count (tableColumns' count attribute), filter (the
    autoFilter's ref as a tuple, or None)."""
    out = {}
    with zipfile.ZipFile(path) as z:
        books = _targets(z, "xl/_rels/workbook.xml.rels", "xl")
        for sheet in ElementTree.fromstring(z.read("xl/workbook.xml")).iter(MAIN + "sheet"):
            part = books[sheet.get(REL_ID)]
            rels = _targets(z, posixpath.join(posixpath.dirname(part), "_rels", posixpath.basename(part) + ".rels"),
                            posixpath.dirname(part))
            tables = []
            for tp in ElementTree.fromstring(z.read(part)).iter(MAIN + "tablePart"):
                root = ElementTree.fromstring(z.read(rels[tp.get(REL_ID)]))
                columns = root.find(MAIN + "tableColumns")
                auto = root.find(MAIN + "autoFilter")
                tables.append({
                    "name": root.get("displayName"),
                    "ref": range_boundaries(root.get("ref")),
                    "header_rows": int(root.get("headerRowCount", "1")),
                    "totals_rows": int(root.get("totalsRowCount", "0")),
                    "columns": [unescaped(c.get("name")) for c in columns.iter(MAIN + "tableColumn")],
                    "count": int(columns.get("count")),
                    "filter": range_boundaries(auto.get("ref")) if auto is not None else None,
                })
            out[sheet.get("name")] = tables
    return out


def disagreements(path, header_cells=None):
    """What the table parts of a saved .xlsx say that its cells do not: a
    column list that does not span the range, header cells that do not hold
    the column names, names empty or twice, a filter (where there is one) not
    over the header and data rows. An empty list when every part agrees.
    `header_cells(sheet title, row, first col, last col)` reads a header's
    values; openpyxl reads them by default."""
    if header_cells is None:
        book = openpyxl.load_workbook(path)

        def header_cells(title, row, first, last):
            return [book[title].cell(row, c).value for c in range(first, last + 1)]
    found = []
    for title, tables in saved_tables(path).items():
        for t in tables:
            where = f"{title}!{t['name']}"
            c1, r1, c2, r2 = t["ref"]
            if t["count"] != len(t["columns"]) or len(t["columns"]) != c2 - c1 + 1:
                found.append(f"{where}: {len(t['columns'])} columns (count {t['count']}) over {c2 - c1 + 1}")
                continue
            keys = [n.lower() for n in t["columns"]]
            if "" in keys or len(set(keys)) != len(keys):
                found.append(f"{where}: names {t['columns']}")
            if t["header_rows"]:
                cells = header_cells(title, r1, c1, c2)
                if [None if v is None else str(v) for v in cells] != t["columns"]:
                    found.append(f"{where}: header cells {cells}, columns {t['columns']}")
                if t["filter"] not in (None, (c1, r1, c2, r2 - t["totals_rows"])):
                    found.append(f"{where}: filter {t['filter']} over {t['ref']}")
            elif t["filter"] is not None:
                found.append(f"{where}: a filter without a header row")
            if r2 - r1 + 1 < t["header_rows"] + t["totals_rows"] + 1:
                found.append(f"{where}: no data row in {t['ref']}")
    return found
