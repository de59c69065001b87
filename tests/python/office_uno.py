"""Runs inside the system Python that carries LibreOffice's UNO bridge (not the
test environment's): opens a workbook in a private headless LibreOffice, makes
the edits it is given the way a user would (rows, columns, sheets, values),
recalculates, and saves the result (as .xlsx unless told otherwise).

    python3 office_uno.py --jobs JOBS_JSON PROFILE_URL

JOBS_JSON is a list of {"source", "target", "edits"}, each with an optional
"filter" (another save filter, "calc8" for .ods) and "password" (the saved
file encrypted with it): several documents in one office session. Each
"edits" is a list of {"op": ...} objects; rows, columns and sheet indexes
are those of the model (1-based rows and columns,
0-based tab positions): insert_rows/delete_rows/insert_cols/delete_cols
(sheet, at, count), add_sheet (name, index), move_sheet (name, index),
rename_sheet (name, new), delete_sheet (name), set (sheet, row, col, value),
formula (sheet, row, col, formula), sort (sheet, first_row, first_col,
last_row, last_col, key_col, descending): the rows of the block by one
column, letter case ignored, no header row; delete_cells and insert_cells
(sheet, first_row, first_col, last_row, last_col, shift: "up" or "left" for
a delete, "down" or "right" for an insert): the block taken out or put in,
the cells beside it shifting over or away; move (sheet, first_row,
first_col, last_row, last_col, rows, cols): the block cut and pasted that
many rows down and columns right.
"""
import contextlib
import json
import os
import socket
import subprocess
import sys
import time

sys.path.append("/usr/lib/libreoffice/program")
import uno  # noqa: E402
from com.sun.star.beans import PropertyValue  # noqa: E402


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, proc):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    url = f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext"
    deadline = time.monotonic() + 120
    while True:
        try:
            return resolver.resolve(url)
        except Exception:
            if proc.poll() is not None or time.monotonic() > deadline:
                raise
            time.sleep(0.25)


def apply(doc, e):
    sheets = doc.Sheets
    op = e["op"]
    if op in ("insert_rows", "delete_rows", "insert_cols", "delete_cols"):
        lines = sheets.getByName(e["sheet"]).Rows if "rows" in op else sheets.getByName(e["sheet"]).Columns
        if op.startswith("insert"):
            lines.insertByIndex(e["at"] - 1, e["count"])
        else:
            lines.removeByIndex(e["at"] - 1, e["count"])
    elif op == "add_sheet":
        sheets.insertNewByName(e["name"], e["index"])
    elif op == "move_sheet":
        # The position counts the tabs before the moved one is taken out.
        names = list(sheets.ElementNames)
        index = e["index"]
        if names.index(e["name"]) < index:
            index += 1
        sheets.moveByName(e["name"], index)
    elif op == "rename_sheet":
        sheets.getByName(e["name"]).Name = e["new"]
    elif op == "delete_sheet":
        sheets.removeByName(e["name"])
    elif op == "formula":
        sheets.getByName(e["sheet"]).getCellByPosition(e["col"] - 1, e["row"] - 1).setFormula(e["formula"])
    elif op == "sort":
        block = sheets.getByName(e["sheet"]).getCellRangeByPosition(e["first_col"] - 1, e["first_row"] - 1,
                                                                    e["last_col"] - 1, e["last_row"] - 1)
        field = uno.createUnoStruct("com.sun.star.table.TableSortField")
        field.Field = e["key_col"] - e["first_col"]
        field.IsAscending = not e.get("descending", False)
        field.IsCaseSensitive = False
        descriptor = (prop("SortFields", uno.Any("[]com.sun.star.table.TableSortField", (field,))),
                      prop("ContainsHeader", False))
        uno.invoke(block, "sort", (uno.Any("[]com.sun.star.beans.PropertyValue", descriptor),))
    elif op in ("delete_cells", "insert_cells"):
        sheet = sheets.getByName(e["sheet"])
        block = sheet.getCellRangeByPosition(e["first_col"] - 1, e["first_row"] - 1, e["last_col"] - 1,
                                             e["last_row"] - 1).getRangeAddress()
        if op == "delete_cells":
            mode = uno.Enum("com.sun.star.sheet.CellDeleteMode", {"up": "UP", "left": "LEFT"}[e["shift"]])
            sheet.removeRange(block, mode)
        else:
            mode = uno.Enum("com.sun.star.sheet.CellInsertMode", {"down": "DOWN", "right": "RIGHT"}[e["shift"]])
            sheet.insertCells(block, mode)
    elif op == "move":
        sheet = sheets.getByName(e["sheet"])
        block = sheet.getCellRangeByPosition(e["first_col"] - 1, e["first_row"] - 1, e["last_col"] - 1,
                                             e["last_row"] - 1).getRangeAddress()
        to = sheet.getCellByPosition(e["first_col"] - 1 + e["cols"], e["first_row"] - 1 + e["rows"]).getCellAddress()
        sheet.moveRange(to, block)
    elif op == "set":
        cell = sheets.getByName(e["sheet"]).getCellByPosition(e["col"] - 1, e["row"] - 1)
        if isinstance(e["value"], str):
            cell.setString(e["value"])
        else:
            cell.setValue(e["value"])
    else:
        raise ValueError(f"unknown edit {op}")


def run(desktop, source, target, edits, filter_name="Calc MS Excel 2007 XML", password=None):
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                       (prop("Hidden", True),))
    for e in edits:
        apply(doc, e)
    doc.calculateAll()
    store = [prop("FilterName", filter_name)]
    if password is not None:
        store.append(prop("Password", password))
    doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(target)), tuple(store))
    doc.close(True)


@contextlib.contextmanager
def office_desktop(profile):
    """A private headless office process on `profile` for the block: its
    desktop, ended (and the process waited for) however the block ends."""
    port = free_port()
    proc = subprocess.Popen(["soffice", "-env:UserInstallation=" + profile, "--headless", "--invisible",
                             "--norestore", f"--accept=socket,host=127.0.0.1,port={port};urp;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop = None
    try:
        ctx = connect(port, proc)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        yield desktop
    finally:
        try:
            if desktop is not None:
                desktop.terminate()
        except Exception:
            pass
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "--jobs":
        raise SystemExit(__doc__)
    jobs, profile = json.loads(sys.argv[2]), sys.argv[3]
    with office_desktop(profile) as desktop:
        for job in jobs:
            run(desktop, job["source"], job["target"], job["edits"], job.get("filter", "Calc MS Excel 2007 XML"),
                job.get("password"))


if __name__ == "__main__":
    main()
