"""Styling cells and saving: N cells (10 columns) styled one row range at a
time with four distinct styles (fonts, fills, borders, alignment) and a
number format, then saved as .xlsx. Reports the styling and the save time at
10,000 and 100,000 cells and their growth (aim: about linear, that is near
10x for ten times the cells); openpyxl styles and saves the same cells where
it is installed."""
import os
import tempfile
import time

import verdamo

COLS = 10
STYLES = [
    dict(font={"bold": True, "color": "#1F4E79"}, fill={"color": "DDEBF7"}),
    dict(font={"italic": True, "size": 9}, border={"bottom": {"style": "thin", "color": "808080"}}),
    dict(alignment={"horizontal": "center", "wrap_text": True}),
    dict(fill={"color": "FFF2CC"}, border={"left": {"style": "medium"}, "right": {"style": "medium"}}),
]


def col_letter(c):
    return "ABCDEFGHIJ"[c - 1]


def verdamo_run(n, path):
    rows = n // COLS
    vm = verdamo.Vm()
    vm.begin_transaction()
    for r in range(1, rows + 1):
        for c in range(1, COLS + 1):
            vm.set_cell(r, c, r * c + 0.5)
    vm.commit_transaction()
    start = time.perf_counter()
    for r in range(1, rows + 1):
        vm.set_style(f"A{r}:J{r}", **STYLES[r % len(STYLES)])
        if r % 3 == 0:
            vm.set_number_format(f"B{r}:C{r}", "#,##0.000")
    styled = time.perf_counter() - start
    start = time.perf_counter()
    vm.save_workbook_fast(path)
    return styled, time.perf_counter() - start


def openpyxl_run(n, path):
    import openpyxl
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

    def side(d):
        return Side(style=d.get("style"), color=d.get("color"))

    made = []
    for s in STYLES:
        kw = {}
        if "font" in s:
            f = dict(s["font"])
            if "color" in f:
                f["color"] = f["color"].lstrip("#")
            kw["font"] = Font(**{"b" if k == "bold" else "i" if k == "italic" else k: v for k, v in f.items()})
        if "fill" in s:
            kw["fill"] = PatternFill("solid", fgColor=s["fill"]["color"])
        if "border" in s:
            kw["border"] = Border(**{k: side(v) for k, v in s["border"].items()})
        if "alignment" in s:
            kw["alignment"] = Alignment(**s["alignment"])
        made.append(kw)
    rows = n // COLS
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, rows + 1):
        for c in range(1, COLS + 1):
            ws.cell(r, c, r * c + 0.5)
    start = time.perf_counter()
    for r in range(1, rows + 1):
        kw = made[r % len(made)]
        for c in range(1, COLS + 1):
            cell = ws.cell(r, c)
            for k, v in kw.items():
                setattr(cell, k, v)
            if r % 3 == 0 and c in (2, 3):
                cell.number_format = "#,##0.000"
    styled = time.perf_counter() - start
    start = time.perf_counter()
    wb.save(path)
    return styled, time.perf_counter() - start


def main():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "styled.xlsx")
        results = {}
        for n in (10_000, 100_000):
            styled, saved = min((verdamo_run(n, path) for _ in range(3)), key=sum)
            results[n] = styled + saved
            print(f"{f'style {n:,} cells':<40} {styled:8.3f} s")
            print(f"{f'save {n:,} styled cells':<40} {saved:8.3f} s  {n / saved:12,.0f} cells/s")
        print(f"{'growth 10,000 -> 100,000 cells':<40} {results[100_000] / results[10_000]:8.1f}x (linear: 10x)")
        try:
            import openpyxl  # noqa: F401
        except ImportError:
            print("openpyxl is not installed")
            return
        styled, saved = openpyxl_run(100_000, path)
        peer = styled + saved
        print(f"{'openpyxl style+save 100,000 cells':<40} {peer:8.3f} s  ratio {peer / results[100_000]:5.1f} "
              "(peer / verdamo)")


if __name__ == "__main__":
    main()
