"""Every kind of file we write opens in the office suite, which reads back the
values and what the workbook carries (merges, tables, validations, filters,
hidden lines, styles, notes, links, charts). A file it cannot open fails
(office.convert raises)."""
import zipfile

import openpyxl
import pytest

import office
import verdamo
from verdamo import Vm


def new_model():
    vm = Vm()
    vm.set_range("A1:C4", [["Item", "Qty", "Price"], ["pen", 3, 1.5], ["ink", 4, 2.25], ["pad", 1, 0.5]])
    vm.set_cell_formula(5, 1, '=A2&"-"&A3')
    vm.set_cell_formula(5, 2, "=SUM(B2:B4)")
    vm.set_cell_formula(5, 3, "=C2>1")
    vm.set_cell_formula(6, 1, "=NA()")
    vm.set_cell(6, 2, True)
    vm.set_cell(6, 3, 45351)
    vm.set_cell(7, 1, -1e-7)
    vm.set_cell(7, 2, "a\x01b <&>")
    vm.set_number_format("C6", "yyyy-mm-dd")
    vm.set_style("A1:C1", font={"bold": True}, fill={"type": "solid", "color": "FFFF00"})
    vm.set_cell(1, 5, "merged")
    vm.merge_cells("E1:F2")
    vm.create_table("A1:C4", name="Stock", style_name="TableStyleMedium9")
    vm.add_data_validation("D2:D4", "list", formula1='"yes,no"')
    vm.set_row_hidden(9)
    vm.set_column_hidden(7)
    vm.set_sheet("Two")
    vm.set_range("A1:A3", [["head"], ["x"], ["y"]], sheet="Two")
    vm.add_autofilter("A1:A3", sheet="Two")
    vm.recalculate()
    return vm


# In tab order. The office suite renames a sheet "sheet1" on import (it
# collides with its own default name), so sheets are compared by position.
NEW_VALUES = {
    "sheet1": {(1, 1): "Item", (1, 2): "Qty", (1, 3): "Price", (1, 5): "merged",
               (2, 1): "pen", (2, 2): 3, (2, 3): 1.5, (3, 1): "ink", (3, 2): 4, (3, 3): 2.25,
               (4, 1): "pad", (4, 2): 1, (4, 3): 0.5, (5, 1): "pen-ink", (5, 2): 8, (5, 3): True,
               (6, 1): "#N/A", (6, 2): True, (7, 1): -1e-7, (7, 2): "a_x0001_b <&>"},
    "Two": {(1, 1): "head", (2, 1): "x", (3, 1): "y"},
}


def by_position(values):
    return [dict(cells) for cells in values.values()]


def test_new_workbook_opens_with_what_it_carries(tmp_path):
    src = tmp_path / "new.xlsx"
    new_model().save_workbook(str(src))
    out = office.convert(src, "xlsx", tmp_path / "lo")
    wb = openpyxl.load_workbook(out, data_only=True)
    got = [{(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
           for ws in wb.worksheets]
    want = by_position(NEW_VALUES)
    got[0].pop((6, 3))  # a date, checked by its format below
    assert got == want
    assert wb.sheetnames[1] == "Two"
    ws, two = wb.worksheets
    assert ws["C6"].value.isoformat()[:10] == "2024-02-29"
    assert {str(r) for r in ws.merged_cells.ranges} == {"E1:F2"}
    assert list(ws.tables) == ["Stock"] and ws.tables["Stock"].ref == "A1:C4"
    assert [(str(d.sqref), d.formula1) for d in ws.data_validations.dataValidation] == [("D2:D4", '"yes,no"')]
    assert ws.row_dimensions[9].hidden and ws.column_dimensions["G"].hidden
    assert ws["A1"].font.b and ws["A1"].fill.fgColor.rgb.endswith("FFFF00")
    assert two.auto_filter.ref == "A1:A3"


def test_new_workbook_as_opendocument_opens(tmp_path):
    src = tmp_path / "new.ods"
    vm = new_model()
    # A control character XML cannot hold fails the save, naming its cell.
    with pytest.raises(OSError, match=r"^cannot write cell sheet1!B7 to an OpenDocument file: its text holds U\+0001"):
        vm.save_workbook(str(src))
    vm.set_sheet("sheet1")
    vm.set_cell(7, 2, "ab <&>")
    vm.save_workbook(str(src))
    got = office.values(src, tmp_path / "lo")
    assert list(got) == ["sheet1", "Two"]
    cells = list(got.values())
    assert cells[0].pop((6, 3)).isoformat()[:10] == "2024-02-29"
    want = by_position(NEW_VALUES)
    # A plain Boolean has no boolean data style yet, so the office suite
    # reads it as 1.
    want[0].update({(6, 2): 1, (7, 2): "ab <&>"})
    assert cells == want


# A save brings the formulas marked since the last recalculation up to date
# first: every reader of the file sees the value its formula gives now, not
# the one computed before the edit.
@pytest.mark.parametrize("ext", [".xlsx", ".xlsm", ".ods"])
def test_a_save_without_recalculate_writes_what_the_formulas_give(tmp_path, ext):
    vm = Vm()
    vm.set_range("A1:A2", [[1], [2]])
    vm.set_cell_formula(1, 2, "=SUM(A1:A2)")
    vm.set_cell_formula(1, 3, '=B1&" in all"')
    vm.set_cell(1, 1, 100)
    src = tmp_path / ("saved" + ext)
    vm.save_workbook(str(src))
    want = {(1, 1): 100, (2, 1): 2, (1, 2): 102, (1, 3): "102 in all"}
    assert {k: vm.get_cell(*k) for k in want} == want
    assert {k: verdamo.load_workbook(str(src)).get_cell(*k) for k in want} == want
    if ext != ".ods":
        ws = openpyxl.load_workbook(src, data_only=True).active
        assert {k: ws.cell(*k).value for k in want} == want
    (theirs,) = office.values(src, tmp_path / "lo").values()
    assert {k: theirs.get(k) for k in want} == want


def notes_and_links(path):
    from openpyxl.comments import Comment
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 9):
        ws.cell(r, 1, r * 10)
    ws["C1"] = "=SUM(A1:A8)"
    ws["B2"].comment = Comment("two", "me")
    ws["B6"].comment = Comment("six", "me")
    ws["D7"].hyperlink = "https://example.com/d7"
    ws["D7"] = "link"
    wb.save(path)


def test_loaded_workbook_with_notes_and_links_after_edits_and_a_row_insert(tmp_path):
    src = tmp_path / "notes.xlsx"
    notes_and_links(src)
    vm = verdamo.load_workbook(str(src))
    vm.set_cell(1, 1, 5)
    vm.insert_rows(4, 2)
    vm.recalculate()
    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    out = office.convert(saved, "xlsx", tmp_path / "lo")
    ws = openpyxl.load_workbook(out, data_only=True)["Data"]
    values = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
    want = {(1, 1): 5, (2, 1): 20, (3, 1): 30, (6, 1): 40, (7, 1): 50, (8, 1): 60, (9, 1): 70, (10, 1): 80,
            (1, 3): 355, (9, 4): "link"}
    assert values == want
    notes = {c.coordinate: c.comment.text.strip() for row in ws.iter_rows() for c in row if c.comment}
    assert {k: v.splitlines()[-1] for k, v in notes.items()} == {"B2": "two", "B8": "six"}
    links = {c.coordinate: c.hyperlink.target for row in ws.iter_rows() for c in row if c.hyperlink}
    assert links == {"D9": "https://example.com/d7"}


def test_loaded_workbook_with_a_chart_after_cell_edits(tmp_path):
    from openpyxl.chart import BarChart, Reference
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.append([f"k{r}", r])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5))
    ws.add_chart(chart, "D2")
    src = tmp_path / "chart.xlsx"
    wb.save(src)
    vm = verdamo.load_workbook(str(src))
    vm.set_cell(3, 2, 30)
    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    out = office.convert(saved, "xlsx", tmp_path / "lo")
    ws = openpyxl.load_workbook(out, data_only=True)["Data"]
    assert [ws.cell(r, 2).value for r in range(1, 6)] == [1, 2, 30, 4, 5]
    with zipfile.ZipFile(out) as z:
        assert any(n.startswith("xl/charts/chart") for n in z.namelist())
    # A row edit in a package with charts stays refused until charts follow row edits.
    vm.insert_rows(1, 1)
    with pytest.raises(OSError, match="^OOXML structural edit rejected"):
        vm.save_workbook(str(tmp_path / "refused.xlsx"))
