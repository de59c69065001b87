"""A short tour of verdamo: build a small workbook, edit it, undo, and look at a snapshot."""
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

# Two single edits, each its own undo step.
vm.set_cell(3, 2, 3.99)
vm.set_cell(4, 1, verdamo.ExcelError("#N/A"))
print("after edits: B3 =", vm.get_cell(3, 2), "| A4 =", vm.get_cell(4, 1))

vm.undo()
print("after one undo: A4 =", vm.get_cell(4, 1), "| can redo:", vm.can_redo)

# A fork is an independent copy; edits there leave the original alone.
draft = vm.fork()
draft.set_cell(2, 2, 0)
print("original B2 =", vm.get_cell(2, 2), "| fork B2 =", draft.get_cell(2, 2))

snap = vm.snapshot()
print("snapshot schema", snap["schema_version"], "| sheets in tab order:", snap["sheet_order"])
for sheet, cells in snap["sheets"].items():
    print(f"  {sheet}: {len(cells)} cells")
    for (r, c), value in sorted(cells.items()):
        print(f"    ({r}, {c}) = {value!r}")
