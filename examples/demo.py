"""A short tour of verdamo: build a small workbook, edit it, undo, look at a snapshot,
then load a workbook file written by openpyxl."""
import pathlib
import tempfile

import openpyxl

import verdamo

print(verdamo.hello())

vm = verdamo.Vm()

# A small price list on the active sheet: a header row and three items.
rows = [("Item", "Price", "In stock"), ("Pens", 1.25, True), ("Paper", 4.5, False), ("Ink", 12, True)]
vm.begin_transaction()
for r, row in enumerate(rows, start=1):
    for c, value in enumerate(row, start=1):
        vm.set_cell(r, c, value)
vm.commit_transaction()
print("cells written:", len(vm.cells()))

# Formulas are evaluated when set; cells that read them wait for recalculate().
vm.set_cell_formula(5, 1, "=\"Total\"")
vm.set_cell_formula_batch({(5, 2): "=SUM(B2:B4)", (6, 2): "=B5*1.2"})
print(f"total: {vm.get_cell(5, 2):.2f} | with tax: {vm.get_cell(6, 2):.2f}")

# Two single edits, each its own undo step.
vm.set_cell(3, 2, 3.99)
vm.set_cell(4, 1, verdamo.ExcelError("#N/A"))
print("after edits: B3 =", vm.get_cell(3, 2), "| A4 =", vm.get_cell(4, 1))

vm.undo()
print("after one undo: A4 =", vm.get_cell(4, 1), "| can redo:", vm.can_redo)
vm.recalculate()
print(f"after recalculate: total {vm.get_cell(5, 2):.2f} | with tax: {vm.get_cell(6, 2):.2f}")

# A fork is an independent copy; edits there leave the original alone.
draft = vm.fork()
draft.set_cell(2, 2, 0)
print("original B2 =", vm.get_cell(2, 2), "| fork B2 =", draft.get_cell(2, 2))

snap = vm.snapshot(include_formulas=True, include_dependencies=True)
print("snapshot schema", snap["schema_version"], "| sheets in tab order:", snap["sheet_order"],
      "| calculation:", snap["calculation_mode"])
for dep in snap["dependencies"]:
    print(f"  {dep['address']} reads {dep['target_kind']} {dep['target_address']}")
print("  formula cycle:", snap["has_formula_cycle"])
for sheet, cells in snap["sheets"].items():
    formulas = snap["formulas"][sheet]
    print(f"  {sheet}: {len(cells)} cells, {len(formulas)} formulas")
    for (r, c), value in sorted(cells.items()):
        shown = f"{value!r}" + (f"  [{formulas[(r, c)]}]" if (r, c) in formulas else "")
        print(f"    ({r}, {c}) = {shown}")

# Loading a file: openpyxl writes a small workbook, verdamo reads it into a new Vm.
with tempfile.TemporaryDirectory() as tmp:
    path = pathlib.Path(tmp) / "prices.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Prices"
    for row in rows:
        ws.append(row)
    ws["B5"] = "=SUM(B2:B4)"
    wb.create_sheet("Notes")["A1"] = "loaded from a file"
    wb.save(path)

    loaded = verdamo.load_workbook(str(path))
    print("loaded sheets:", loaded.sheet_names(), "| active:", loaded.active_sheet())
    print("Prices B3 =", loaded.get_cell(3, 2), "| B5 before recalculate:", loaded.get_cell(5, 2))
    loaded.recalculate()
    print(f"B5 after recalculate: {loaded.get_cell(5, 2):.2f} | Notes:", loaded.get_sheet("Notes"))
