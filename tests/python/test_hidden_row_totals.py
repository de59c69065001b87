"""SUBTOTAL and AGGREGATE over hidden rows, as the common application documents
them: every SUBTOTAL leaves out the rows a filter hid, 101 to 111 also the
rows hidden by hand; AGGREGATE's options 1, 3, 5 and 7 leave out hidden rows
of either kind. Hidden columns never count. A change of what is hidden
reaches these formulas at the next recalculation. (Hand-hidden rows are
compared with LibreOffice in test_application_answers_office.py; it does not
treat the hidden rows of a loaded filter as filtered.)"""
import openpyxl
import pytest
from openpyxl.worksheet import filters
from openpyxl.worksheet.table import Table

from verdamo import Vm, load_workbook

TOTALS = ["=SUBTOTAL(9,A2:A6)", "=SUBTOTAL(109,A2:A6)", "=SUBTOTAL(3,A1:A6)", "=AGGREGATE(9,4,A2:A6)",
          "=AGGREGATE(9,5,A2:A6)", "=AGGREGATE(9,6,A2:A6)", "=AGGREGATE(9,7,A2:A6)", "=SUM(A2:A6)",
          "=SUBTOTAL(109,Sales[Amount])"]


def sheet_with_totals(vm):
    """A1:B6 the table Sales (Amount 10..50, Kind x/y/x/x/y) with the totals
    in D11:D19, below its rows so that hiding them hides none."""
    vm.set_cell(1, 1, "Amount")
    vm.set_cell(1, 2, "Kind")
    for r, (v, k) in enumerate([(10, "x"), (20, "y"), (30, "x"), (40, "x"), (50, "y")], 2):
        vm.set_cell(r, 1, v)
        vm.set_cell(r, 2, k)
    vm.create_table("A1:B6", name="Sales")
    for i, f in enumerate(TOTALS, 1):
        vm.set_cell_formula(i + 10, 4, f)
    return [vm.get_cell(i + 10, 4) for i in range(1, len(TOTALS) + 1)]


def totals(vm):
    vm.recalculate()
    return [vm.get_cell(i + 10, 4) for i in range(1, len(TOTALS) + 1)]


@pytest.mark.parametrize("filter_on", ["sheet", "table"])
def test_filtered_rows_leave_every_subtotal_and_hand_hidden_ones_only_101_to_111(filter_on):
    vm = Vm()
    sheet_with_totals(vm)
    if filter_on == "sheet":
        vm.add_autofilter("A1:B6")
        vm.set_equality_filter(1, ["x"])  # hides rows 3 and 6 (20 and 50)
    else:
        vm.set_table_equality_filter("Sales", 1, ["x"])
    # SUBTOTAL 9, 109, 3; AGGREGATE options 4 to 7; SUM; SUBTOTAL over the table column
    assert totals(vm) == [80, 80, 4, 150, 80, 150, 80, 150, 80]
    # Within an active filter a row hidden by hand counts as filtered.
    vm.set_row_hidden(4)
    assert totals(vm) == [50, 50, 3, 150, 50, 150, 50, 150, 50]
    if filter_on == "sheet":
        vm.clear_filter_column(1)
    else:
        vm.clear_table_filter_column("Sales", 1)
    assert vm.hidden_rows() == [] and totals(vm)[:3] == [150, 150, 6]
    # With no filter active a hidden row is hidden by hand.
    vm.set_row_hidden(4)
    assert totals(vm) == [150, 120, 6, 150, 120, 150, 120, 150, 120]


def test_hand_hidden_rows_and_their_recalculation():
    vm = Vm()
    assert sheet_with_totals(vm) == [150, 150, 6, 150, 150, 150, 150, 150, 150]
    vm.set_row_hidden(3)
    vm.set_row_hidden(5)
    vm.set_column_hidden(1)  # hidden columns are read as ever
    assert totals(vm) == [150, 90, 6, 150, 90, 150, 90, 150, 90]
    vm.set_row_hidden(3, False)
    assert totals(vm) == [150, 110, 6, 150, 110, 150, 110, 150, 110]


def test_a_formula_entered_under_hidden_rows_and_on_another_sheet():
    vm = Vm()
    sheet_with_totals(vm)
    vm.set_row_hidden(2)
    vm.set_sheet("Other")
    vm.set_cell_formula(1, 1, "=SUBTOTAL(109,sheet1!A2:A6)+AGGREGATE(4,3,sheet1!A2:A3)")
    assert vm.get_cell(1, 1) == 140 + 20
    vm.set_row_hidden(2, False, sheet="sheet1")
    vm.recalculate()
    assert vm.get_cell(1, 1) == 150 + 20


def test_a_loaded_filter_hides_its_rows_from_subtotal(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Amount", "Kind"])
    for v, k in [(10, "x"), (20, "y"), (30, "x"), (40, "x"), (50, "y")]:
        ws.append([v, k])
    ws.auto_filter.ref = "A1:B6"
    ws.auto_filter.add_filter_column(1, ["x"])
    for r in (3, 6):
        ws.row_dimensions[r].hidden = True
    ws.row_dimensions[9].hidden = True  # hidden by hand, outside the filter
    ws["A9"] = 1000
    ws["D1"] = "=SUBTOTAL(9,A2:A9)"
    ws["D2"] = "=SUBTOTAL(109,A2:A9)"
    ws["D3"] = "=AGGREGATE(9,6,A2:A9)"
    path = tmp_path / "filtered.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    vm.recalculate()
    assert [vm.get_cell(r, 4) for r in (1, 2, 3)] == [1080, 80, 1150]


# A filter of every kind the file format has: the rows it hid are filtered
# whether or not the model evaluates that kind.
FILTER_KINDS = {
    "icon": dict(iconFilter=filters.IconFilter(iconSet="3Arrows", iconId=0)),
    "color": dict(colorFilter=filters.ColorFilter(dxfId=0)),
    "dynamic": dict(dynamicFilter=filters.DynamicFilter(type="aboveAverage")),
    "top10": dict(top10=filters.Top10(top=True, val=3)),
    "custom": dict(customFilters=filters.CustomFilters(
        customFilter=[filters.CustomFilter(operator="greaterThan", val="250")])),
    "values": dict(filters=filters.Filters(filter=["300", "400", "500"])),
}


@pytest.mark.parametrize("on", ["sheet", "table"])
@pytest.mark.parametrize("kind", list(FILTER_KINDS))
def test_rows_hidden_by_a_filter_of_any_kind_are_filtered(tmp_path, kind, on):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Region", "Sales"])
    for i, v in enumerate([100, 200, 300, 400, 500]):
        ws.append([f"r{i}", v])
    column = filters.FilterColumn(colId=1, **FILTER_KINDS[kind])
    if on == "sheet":
        ws.auto_filter.ref = "A1:B6"
        ws.auto_filter.filterColumn.append(column)
        sales = "B2:B6"
    else:
        table = Table(displayName="Table69", ref="A1:B6")
        table.autoFilter = filters.AutoFilter(ref="A1:B6", filterColumn=[column])
        ws.add_table(table)
        sales = "Table69[Sales]"
    for r in (2, 3):  # 100 and 200, as each of these filters leaves them out
        ws.row_dimensions[r].hidden = True
    ws["D1"] = f"=SUBTOTAL(9,{sales})"
    ws["D2"] = f"=SUBTOTAL(109,{sales})"
    ws["D3"] = f"=SUBTOTAL(2,{sales})"
    ws["D4"] = f"=SUM({sales})"
    path = tmp_path / "filtered.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    vm.recalculate()
    assert [vm.get_cell(r, 4) for r in (1, 2, 3, 4)] == [1200, 1200, 3, 1500]


def test_a_kept_icon_filter_is_saved_with_the_sheets_other_filters(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Region", "Sales"])
    for i, v in enumerate([100, 200, 300]):
        ws.append([f"r{i}", v])
    ws.auto_filter.ref = "A1:B4"
    ws.auto_filter.filterColumn.append(
        filters.FilterColumn(colId=1, iconFilter=filters.IconFilter(iconSet="3Arrows", iconId=2)))
    path = tmp_path / "icons.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    vm.set_equality_filter(0, ["r1", "r2"])  # rebuilds the sheet's filter
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    kept = {c.colId: c for c in openpyxl.load_workbook(out).active.auto_filter.filterColumn}
    assert kept[1].iconFilter.iconSet == "3Arrows" and kept[1].iconFilter.iconId == 2
    assert kept[0].filters.filter == ["r1", "r2"]
