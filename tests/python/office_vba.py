"""Runs inside the system Python that carries LibreOffice's UNO bridge (not the
test environment's): puts a VBA module into a new spreadsheet of a private
headless LibreOffice in its VBA compatibility mode, runs its Sub Main, and
prints the non-empty cells of the first sheet as JSON.

    python3 office_vba.py MODULE_FILE [--class=NAME=FILE ...] [SHEETS] PROFILE_URL

SHEETS, comma-separated, are added after the first sheet before the module
runs (a sheet the macro inserts itself is read back under stale names by
LibreOffice's VBA mode). Each --class puts the class module NAME, read from
FILE, beside the module.

Each cell is [row, col, kind, value]: kind "text", "number", "bool", "date"
(a date-formatted number, its serial) or "formula" (its value, a number or a
text). A run that stops on an error prints its message under "error".
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from office_uno import office_desktop, prop  # noqa: E402

LOGICAL, DATE = 1024, 2  # com.sun.star.util.NumberFormat
TEXT_RESULT = 2  # com.sun.star.sheet.FormulaResult.STRING


def cells_of(doc):
    sheet = doc.Sheets.getByIndex(0)
    used = sheet.createCursor()
    used.gotoEndOfUsedArea(False)
    formats = doc.NumberFormats
    out = []
    for r in range(used.RangeAddress.EndRow + 1):
        for c in range(used.RangeAddress.EndColumn + 1):
            cell = sheet.getCellByPosition(c, r)
            kind = cell.Type.value
            if kind == "EMPTY":
                continue
            if kind == "TEXT":
                out.append([r + 1, c + 1, "text", cell.getString()])
                continue
            if kind == "FORMULA" and cell.FormulaResultType2 == TEXT_RESULT:
                out.append([r + 1, c + 1, "formula", cell.getString()])
                continue
            ftype = formats.getByKey(cell.NumberFormat).Type
            name = "formula" if kind == "FORMULA" else "bool" if ftype & LOGICAL else "date" if ftype & DATE else "number"
            out.append([r + 1, c + 1, name, cell.getValue()])
    return out


def main():
    classes = [a[len("--class="):].split("=", 1) for a in sys.argv[2:-1] if a.startswith("--class=")]
    args = [a for a in sys.argv if not a.startswith("--class=")]
    module, profile = args[1], args[-1]
    sheets = args[2].split(",") if len(args) == 4 else []
    with office_desktop(profile) as desktop:
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
        for position, name in enumerate(sheets, 1):
            doc.Sheets.insertNewByName(name, position)
        libraries = doc.BasicLibraries
        libraries.VBACompatibilityMode = True
        standard = libraries.getByName("Standard")
        for name, path in classes:
            with open(path, encoding="utf-8") as f:
                standard.insertByName(name, "Option VBASupport 1\nOption ClassModule\n" + f.read())
        with open(module, encoding="utf-8") as f:
            standard.insertByName("Module1", "Option VBASupport 1\n" + f.read())
        error = None
        try:
            script = doc.getScriptProvider().getScript(
                "vnd.sun.star.script:Standard.Module1.Main?language=Basic&location=document")
            script.invoke((), (), ())
        except Exception as e:  # the macro's own failure, reported to the caller
            error = str(e)
        print(json.dumps({"error": error, "cells": cells_of(doc)}))
        doc.close(True)


if __name__ == "__main__":
    main()
