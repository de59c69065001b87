import inspect
import re
import sys

import pytest

from verdamo import Vm


@pytest.mark.parametrize("name, signature", [
    ("get_range", "(addr, sheet=None)"),
    ("set_range", "(addr, values, sheet=None)"),
    ("move_range", "(addr, rows=0, cols=0, sheet=None)"),
    ("sort_range", "(addr, key_col, descending=False, header=False, sheet=None)"),
    ("iter_rows", "(min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)"),
    ("append_row", "(values, sheet=None)"),
    ("set_row_hidden", "(row, hidden=True, sheet=None)"),
    ("edit_table", "(name, sheet=None, display_name=None, ref=None, style_name=None, totals_row_shown=None, "
                   "add_columns=None, remove_columns=None)"),
    ("add_data_validation", "(sqref, validation_type, operator=None, formula1=None, formula2=None, allow_blank=True, "
                            "prompt_title=None, prompt=None, error_style=None, error_title=None, error=None, "
                            "sheet=None)"),
    ("set_table_date_group_filter", "(table_name, col_offset, year=None, month=None, day=None, hour=None, "
                                    "minute=None, second=None, grouping='day', sheet=None)"),
])
def test_method_signatures(name, signature):
    assert str(inspect.signature(getattr(Vm(), name))) == signature


def grid(vm, addr, sheet=None):
    return vm.get_range(addr, sheet=sheet)


def test_get_and_set_range_shapes_and_refusals():
    vm = Vm()
    assert grid(vm, "A1:B2") == [[None, None], [None, None]]
    vm.set_range("$A$1:$B$1", [[1, "x"]])
    assert grid(vm, "A1:B1") == [[1, "x"]]
    with pytest.raises(TypeError, match="^set_range\\(\\) argument 'values' must be a sequence of rows, not str$"):
        vm.set_range("A2:A3", "pq")
    with pytest.raises(ValueError, match="^range exceeds sheet bounds"):
        grid(vm, "A1:XFE1")
    for values, message in [([[1, 2, 3]], "shape mismatch: range expects 1x2, got 1x3"),
                            ([[1], [1, 2]], "ragged input: row lengths must all be equal, got [1, 2]"),
                            ([[1, object()]], "Unsupported cell value type")]:
        with pytest.raises((ValueError, TypeError), match=message.replace("[", r"\[").replace("]", r"\]")):
            vm.set_range("A1:B1" if values != [[1], [1, 2]] else "A1:B2", values)
        assert grid(vm, "A1:B1") == [[1, "x"]]
    for bad in ["A1:B2,C3", "B2:A1"]:
        with pytest.raises(ValueError):
            vm.get_range(bad)
    with pytest.raises(ValueError, match="Sheet 'Nope' not found"):
        vm.get_range("A1", sheet="Nope")
    # Formulas take whole columns and rows; reading or writing cells needs their extent.
    for whole, message in [("A:A", "A:A names whole columns: give the rows too, such as A1:A100 (max_row() is the "
                                    "last row in use)"),
                           ("$B:$d", "$B:$d names whole columns: give the rows too, such as A1:A100 (max_row() is "
                                     "the last row in use)"),
                           ("1:1", "1:1 names whole rows: give the columns too, such as A1:Z1 (max_column() is the "
                                   "last column in use)")]:
        for use in (lambda: vm.get_range(whole), lambda: vm.set_range(whole, [[1]])):
            with pytest.raises(ValueError) as e:
                use()
            assert str(e.value) == message
    with pytest.raises(ValueError, match='^invalid range address: "A:1"$'):
        vm.get_range("A:1")


@pytest.mark.parametrize("kwargs, message", [
    (dict(addr="A1:B2", rows=-1), "move destination is out of bounds (row/col must stay >= 1)"),
    (dict(addr="A1:B2", rows=1048575), "move destination exceeds sheet bounds (max row 1048576, max col 16384)"),
    (dict(addr="A1:XFE1"), "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1, col 16385"),
    (dict(addr="A1:B2", rows=-(2**63)), "move destination is out of bounds (row/col must stay >= 1)"),
])
def test_move_range_refusals(kwargs, message):
    vm = Vm()
    vm.set_cell(1, 1, 7)
    with pytest.raises(ValueError) as e:
        vm.move_range(**kwargs)
    assert str(e.value) == message
    assert vm.get_cell(1, 1) == 7


def test_move_range_moves_cells_and_reports_model_refusals():
    vm = Vm()
    vm.set_cell(2, 1, 5)
    vm.move_range("A2", rows=1, cols=2)
    assert vm.get_cell(3, 3) == 5 and vm.get_cell(2, 1) is None
    vm.merge_cells("E1:F2")
    with pytest.raises(ValueError, match="partially overlaps the moved area"):
        vm.move_range("E1:E2", rows=5)


# Edits that would put a value under part of a merge, or cut one, as the
# application refuses them: (the merge, the edit, a part of its message).
# B1:D1 holds a, b, c; A3 holds "title".
MERGE_CUTS = [
    ("A3:C3", lambda vm: vm.move_range("B1:D1", rows=2),
     "cannot change part of a merged cell: moving B1:D1 to B3:D3 would cut sheet1!A3:C3"),
    ("B3:C3", lambda vm: vm.move_range("B1:D1", rows=2),
     "cannot change part of a merged cell: moving B1:D1 to B3:D3 would put a value in C3, a cell sheet1!B3:C3 covers"),
    # The block holds part of a merge: the merge stays whole where it is.
    ("A1:E2", lambda vm: vm.move_range("B1:C1", rows=3), "merge A1:E2 partially overlaps the moved area"),
    ("A3:C3", lambda vm: run_sub(vm, 'Range("B1:D1").Copy Destination:=Range("B3")'),
     "destination cell is inside a merged range but isn't its top-left cell"),
    ("A3:B3", lambda vm: run_sub(vm, 'Range("B1").Copy Destination:=Range("A3:C3")'),
     "Paste error: destination cell B3 is inside the merged range A3:B3 but isn't its top-left cell"),
    ("C3:E3", lambda vm: run_sub(vm, 'Range("B1:D1").Copy\nRange("A3").PasteSpecial xlPasteValues'),
     "destination partially overlaps a merged range"),
    ("C3:D3", lambda vm: run_sub(vm, 'Range("B1,D1").Copy\nRange("A3,D3").PasteSpecial'),
     "destination cell is inside a merged range but isn't its top-left cell"),
]


def run_sub(vm, body):
    vm.run(f"Sub M()\n{body}\nEnd Sub\n", "M")


@pytest.mark.parametrize("merge, edit, message", MERGE_CUTS, ids=[f"{m}-{i}" for i, (m, _, _) in enumerate(MERGE_CUTS)])
def test_edits_onto_part_of_a_merge_are_refused_changing_nothing(merge, edit, message):
    vm = Vm()
    vm.set_range("B1:D1", [["a", "b", "c"]])
    vm.set_cell(3, 1, "title")
    vm.merge_cells(merge)
    vm.set_cell(6, 1, "last")  # an undo step the refusal must leave
    before = grid(vm, "A1:F6")
    with pytest.raises((ValueError, RuntimeError), match=re.escape(message)):
        edit(vm)
    assert grid(vm, "A1:F6") == before and vm.merged_cells() == [merge]
    assert vm.undo() and vm.get_cell(6, 1) is None and not vm.can_undo


def test_a_block_lands_on_a_merge_whole_with_a_value_in_its_first_cell_only():
    vm = Vm()
    vm.set_range("B1:D1", [["a", None, "c"]])
    vm.merge_cells("B3:C3")
    vm.move_range("B1:D1", rows=2)
    assert grid(vm, "B3:D3") == [["a", None, "c"]] and vm.merged_cells() == ["B3:C3"]
    # A macro's paste of one cell onto a merge's first cell alone, likewise.
    run_sub(vm, 'Range("D3").Copy Destination:=Range("B3")')
    assert grid(vm, "B3:D3") == [["c", None, "c"]]


def test_a_macro_traps_a_refused_paste_as_error_1004():
    vm = Vm()
    vm.set_cell(1, 1, "a")
    vm.merge_cells("B3:C3")
    run_sub(vm, 'On Error Resume Next\nRange("A1").Copy Destination:=Range("A3:C3")\nRange("E1").Value = Err.Number')
    assert vm.get_cell(1, 5) == 1004 and grid(vm, "A3:C3") == [[None, None, None]]


def test_sort_range_key_column_rules():
    vm = Vm()
    vm.set_range("B1:C4", [["h", "k"], [1, 3], [2, 1], [3, 2]])
    with pytest.raises(ValueError) as e:
        vm.sort_range("B1:C5", 1)
    assert str(e.value) == "key_col 1 is outside the range's column span 2..=3"
    with pytest.raises(TypeError):
        vm.sort_range("B1:C4", 3, descending=1)
    vm.sort_range("B1:C4", 3, header=True)
    assert grid(vm, "B1:C4") == [["h", "k"], [2, 1], [3, 2], [1, 3]]
    assert vm.undo()
    assert grid(vm, "B2:B4") == [[1], [2], [3]]


# Sorting over merged cells: (cells from A1, merges, sort arguments, the cells
# after, or the refusal). Merges of one size that cover every sorted row alike
# move with their rows (so stay where they are); any other shape refuses the
# sort and changes nothing.
MERGED_SORTS = [
    ("one merge beside unmerged cells",
     [[3, "x", None], [1, "y", "z"], [2, "w", "v"]], ["B1:C1"], ("A1:C3", 1),
     "cannot sort A1:C3: the merged cells B1:C1 and the cells B2:C2 are not the same size (a sort moves merged "
     "cells only when all are)"),
    ("merges of two sizes",
     [[3, "x", None], [1, "y", None], [2, "w", None]], ["B1:C1", "B2:B3"], ("A1:C3", 1),
     "cannot sort A1:C3: the merged cells B1:C1 and the cells B2:B3 are not the same size (a sort moves merged "
     "cells only when all are)"),
    ("a merge reaching past the sorted columns",
     [[3, "x", "m", None], [1, "y", "n", None]], ["C1:D1"], ("A1:C2", 1),
     "cannot sort A1:C2: the merged cells C1:D1 lie partly outside the cells it sorts"),
    ("a merge across the header row",
     [["h", None], [2, "x"], [1, "y"]], ["A1:A2"], ("A1:B3", 1, False, True),
     "cannot sort A1:B3: the merged cells A1:A2 lie partly outside the cells it sorts"),
    ("a last block shorter than the merges",
     [[3, "a"], [None, "b"], [1, "c"]], ["A1:A2"], ("A1:B3", 1),
     "cannot sort A1:B3: the merged cells A1:A2 and the cell A3 are not the same size (a sort moves merged cells "
     "only when all are)"),
    ("every row merged alike",
     [[3, "x", None], [1, "y", None], [2, "w", None]], ["B1:C1", "B2:C2", "B3:C3"], ("A1:C3", 1),
     [[1, "y", None], [2, "w", None], [3, "x", None]]),
    ("two-row blocks move whole",
     [[3, "x1"], [None, "x2"], [1, "y1"], [None, "y2"], [2, "w1"], [None, "w2"]], ["A1:A2", "A3:A4", "A5:A6"],
     ("A1:B6", 1, True),
     [[3, "x1"], [None, "x2"], [2, "w1"], [None, "w2"], [1, "y1"], [None, "y2"]]),
    ("merges in the header row and beside the range stay out of it",
     [["h", None, None, 5], [2, "x", None, None], [1, "y", None, None]], ["A1:B1", "C2:D2"], ("A1:B3", 1, False, True),
     [["h", None, None, 5], [1, "y", None, None], [2, "x", None, None]]),
]


@pytest.mark.parametrize("cells, merged, args, want", [c[1:] for c in MERGED_SORTS], ids=[c[0] for c in MERGED_SORTS])
def test_sort_range_over_merged_cells(cells, merged, args, want):
    vm = Vm()
    end = f"{chr(64 + len(cells[0]))}{len(cells)}"
    vm.set_range(f"A1:{end}", cells)
    for m in merged:
        vm.merge_cells(m)
    if isinstance(want, str):
        with pytest.raises(ValueError) as e:
            vm.sort_range(*args)
        assert str(e.value) == want
        assert grid(vm, f"A1:{end}") == cells and vm.merged_cells() == merged and not vm.can_undo
        # A macro's Sort refuses alike.
        vm = Vm()
        vm.set_range(f"A1:{end}", cells)
        for m in merged:
            vm.merge_cells(m)
        with pytest.raises(RuntimeError, match="not the same size|partly outside"):
            header = "xlYes" if len(args) > 3 and args[3] else "xlNo"
            vm.run(f'Sub S()\n Range("{args[0]}").Sort Range("A1"), Header:={header}\nEnd Sub', "S")
        assert grid(vm, f"A1:{end}") == cells
        return
    vm.sort_range(*args)
    assert grid(vm, f"A1:{end}") == want and vm.merged_cells() == merged
    assert vm.undo() and grid(vm, f"A1:{end}") == cells


@pytest.mark.parametrize("block", ["A1:B4", "A:B"])
def test_macro_sort_takes_merged_blocks_whole_past_the_last_value(block):
    # The last block's lower row is empty: the rows in use end inside its
    # merge, and the sort still moves the block whole.
    vm = Vm()
    vm.set_range("A1:B3", [[3, "x1"], [None, "x2"], [1, "y1"]])
    vm.merge_cells("A1:A2")
    vm.merge_cells("A3:A4")
    vm.run(f'Sub S()\n Range("{block}").Sort Range("A1"), Header:=xlNo\nEnd Sub', "S")
    assert grid(vm, "A1:B4") == [[1, "y1"], [None, None], [3, "x1"], [None, "x2"]]
    assert vm.merged_cells() == ["A1:A2", "A3:A4"]


def test_iterators_append_and_used_extent():
    vm = Vm()
    assert vm.iter_rows() == [] and vm.max_row() is None and vm.calculate_dimension() is None
    assert vm.iter_rows(max_row=2) == [[None], [None]]
    assert vm.iter_cols(max_col=2) == [[None], [None]]
    with pytest.raises(ValueError, match=r"^min_row must be between 1 and 1_048_576$"):
        vm.iter_rows(min_row=0)
    with pytest.raises(TypeError):
        vm.iter_rows(min_row=None)
    vm.set_cell(3, 3, "c")
    rows = vm.iter_rows()
    assert len(rows) == 3 and rows[2] == [None, None, "c"]
    assert vm.iter_cols()[2] == [None, None, "c"]
    assert (vm.max_row(), vm.max_column(), vm.calculate_dimension()) == (3, 3, "C3:C3")
    assert vm.append_row([1, 2]) == 4
    assert vm.append_row([None]) == 5
    assert vm.append_row([3]) == 5
    with pytest.raises(ValueError, match="append_row: values must not be empty"):
        vm.append_row([])


def test_cells_df_with_and_without_pandas(monkeypatch):
    vm = Vm()
    assert vm.cells_df().empty
    vm.set_cell(1, 2, 5)
    vm.set_cell(2, 1, "a")
    df = vm.cells_df()
    assert list(df.columns) == [1, 2] and list(df.index) == [1, 2]
    assert df.loc[1, 2] == 5 and df.loc[2, 1] == "a"
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError) as e:
        vm.cells_df()
    assert str(e.value) == "pandas is required for cells_df(); install it with: pip install pandas"


def test_merges_hidden_lines_and_sizes():
    vm = Vm()
    vm.merge_cells("C1:D2")
    vm.merge_cells("A1:B2")
    assert vm.merged_cells() == ["C1:D2", "A1:B2"]
    for call, message in [(lambda: vm.merge_cells("B2"), "a merge must span at least 2 cells"),
                          (lambda: vm.merge_cells("B2:C3"), "merge B2:C3 would overlap an existing merge C1:D2"),
                          (lambda: vm.unmerge_cells("A1:A2"), "no merge found at A1:A2 on sheet 'sheet1'"),
                          (lambda: vm.set_row_hidden(0), "row must be between 1 and 1_048_576"),
                          (lambda: vm.set_column_hidden(16385), "col must be between 1 and 16_384")]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    vm.unmerge_cells("A1:B2")
    assert vm.merged_cells() == ["C1:D2"]
    for row in (9, 5, 6):
        vm.set_row_hidden(row)
    assert vm.hidden_rows() == [5, 6, 9]
    vm.set_row_hidden(6, hidden=False)
    assert vm.hidden_rows() == [5, 9]
    with pytest.raises(TypeError):
        vm.set_row_hidden(5, hidden=0)
    vm.set_column_hidden(3)
    assert vm.hidden_columns() == [3]
    assert vm.row_height(1) is None and vm.column_width(2) is None
    with pytest.raises(ValueError, match="^row must be between 1 and 1_048_576$"):
        vm.row_height(0)


def test_overlapping_merges_of_a_file_keep_the_first(tmp_path):
    # A file the application reports as damaged: a load keeps the first of
    # ranges that overlap and says which it dropped; the save opens clean.
    import re
    import zipfile

    import office
    openpyxl = pytest.importorskip("openpyxl")
    import verdamo
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.save(src)
    merges = ["A1:B2", "B2:C3", "D1:E2", "E2:F3", "G1:H1"]
    with zipfile.ZipFile(src) as z:
        data = {n: z.read(n) for n in z.namelist()}
    data["xl/worksheets/sheet1.xml"] = data["xl/worksheets/sheet1.xml"].replace(
        b"</sheetData>", b"</sheetData><mergeCells count=\"5\">" +
        b"".join(b'<mergeCell ref="%s"/>' % m.encode() for m in merges) + b"</mergeCells>")
    with zipfile.ZipFile(src, "w") as z:
        for name, body in data.items():
            z.writestr(name, body)
    with pytest.warns(UserWarning) as caught:
        vm = verdamo.load_workbook(str(src))
    assert [str(w.message) for w in caught] == [
        "sheet 'Sheet': 2 merged ranges overlap ranges kept before them and were dropped: "
        "B2:C3 (overlaps A1:B2), E2:F3 (overlaps D1:E2)"]
    assert vm.merged_cells() == ["A1:B2", "D1:E2", "G1:H1"]
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        assert re.findall(r'<mergeCell ref="([^"]+)"', z.read("xl/worksheets/sheet1.xml").decode()) == [
            "A1:B2", "D1:E2", "G1:H1"]
    assert sorted(map(str, openpyxl.load_workbook(out).active.merged_cells.ranges)) == ["A1:B2", "D1:E2", "G1:H1"]
    shown = openpyxl.load_workbook(office.convert(out, "xlsx", tmp_path / "lo")).active
    assert sorted(map(str, shown.merged_cells.ranges)) == ["A1:B2", "D1:E2", "G1:H1"]


def test_tables_and_their_edits():
    vm = Vm()
    assert vm.tables() == []
    vm.set_range("A1:C4", [["Qty", 2, "Name"], [1, 2, 3], [4, 5, 6], [7, 8, 9]])
    vm.create_table("A1:C4", display_name="Sales")
    t = vm.tables()[0]
    assert list(t) == ["name", "display_name", "ref", "header_row_count", "totals_row_count", "totals_row_shown",
                       "style_name", "auto_filter_ref", "autofilter_columns", "columns"]
    assert (t["name"], t["display_name"], t["ref"], t["auto_filter_ref"]) == ("Sales", "Sales", "A1:C4", "A1:C4")
    assert [c["name"] for c in t["columns"]] == ["Qty", "2", "Name"]
    assert t["columns"][0] == {"id": None, "name": "Qty", "totals_row_function": None, "totals_row_label": None,
                               "calculated_column_formula": None}
    for call, message in [
        (lambda: vm.create_table("E1:F2"), "create_table requires name or display_name"),
        (lambda: vm.create_table("C4:D5", name="Two"), "table range overlaps an existing table on this sheet"),
        (lambda: vm.create_table("E1:F2", name="Two"), "table header row must have no blank cells"),
        (lambda: vm.edit_table("sales"), "Table 'sales' not found on sheet 'sheet1'"),
        (lambda: vm.edit_table("Sales", remove_columns=["Qty", "Nope"]), "Column 'Nope' not found on table 'Sales'"),
    ]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    with pytest.raises(TypeError):
        vm.edit_table("Sales", remove_columns="Qty")
    vm.edit_table("Sales", remove_columns=["2"])
    assert vm.tables()[0]["ref"] == "A1:B4"
    assert grid(vm, "A1:C2") == [["Qty", "Name", None], [1, 3, None]]
    vm.edit_table("Sales", add_columns=["New"])
    assert vm.tables()[0]["ref"] == "A1:C4" and vm.tables()[0]["columns"][-1]["id"] is None
    # totals_row_shown is the file's flag alone, as the docstring says: no
    # totals row comes with it.
    vm.edit_table("Sales", totals_row_shown=True)
    t = vm.tables()[0]
    assert (t["totals_row_shown"], t["totals_row_count"], t["ref"]) == (True, 0, "A1:C4")
    assert "adds no row" in Vm.edit_table.__doc__ and "totals_row_count" in Vm.edit_table.__doc__


def test_data_validations():
    vm = Vm()
    assert vm.data_validations() == []
    assert vm.add_data_validation("A1:A10 C1:C10", "list", formula1='"a,b"') == 0
    assert vm.add_data_validation("B2", "whole", prompt="p") == 1
    rules = vm.data_validations()
    assert rules[0]["sqref"] == ["A1:A10", "C1:C10"] and rules[1]["sqref"] == ["B2"]
    assert rules[0]["allow_blank"] is True and rules[0]["formula1"] == '"a,b"'
    for call, message in [
        (lambda: vm.add_data_validation("   ", "list"), 'sqref must not be empty: "   "'),
        (lambda: vm.add_data_validation("A1:A1048577", "list"),
         "sqref area exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 1"),
        (lambda: vm.remove_data_validation(5), "data validation index 5 out of range (sheet 'sheet1' has 2 rule(s))"),
    ]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    vm.remove_data_validation(0)
    assert vm.data_validations()[0]["validation_type"] == "whole"


# (type, formula1, formula2 as given; as stored, files' form): typed as in a
# cell or as files hold them, a list's items bare or quoted, a date or time
# rule's date or time as text (its serial) or a number as given.
ACCEPTED_RULES = [
    ("custom", "=SUM(A1:A3)>0", None, "SUM(A1:A3)>0", None),
    ("list", '"a,b,c"', None, '"a,b,c"', None),
    ("list", "a, b,c", None, '"a, b,c"', None),
    ("list", "=$B$1:$B$5", None, "$B$1:$B$5", None),
    ("list", "$B$1:$B$5", None, "$B$1:$B$5", None),
    # One item typed bare is a literal list as several are; a name the sheet
    # defines, a table's name or a function naming cells stays a reference.
    ("list", "Yes", None, '"Yes"', None),
    ("list", "New York", None, '"New York"', None),
    ("list", "5", None, '"5"', None),
    ("list", "=Yes", None, "Yes", None),
    ("list", "colours", None, "colours", None),
    ("list", "Items", None, "Items", None),
    ("list", "OFFSET($B$1,0,0,3)", None, "OFFSET($B$1,0,0,3)", None),
    ("whole", "1", "=B1*2", "1", "B1*2"),
    ("decimal", "-1.5", None, "-1.5", None),
    ("date", "2024-01-15", "=DATE(2024,12,31)", "45306", "DATE(2024,12,31)"),
    ("date", "45306", None, "45306", None),
    ("time", "18:00", None, "0.75", None),
]
# (type, formula1, formula2, the refusal)
REFUSED_RULES = [
    ("custom", "=SUM(A1", None, "data validation formula1 '=SUM(A1' is not a formula: Expected ')' after arguments"),
    ("list", '"a,b', None, "data validation formula1 '\"a,b' is not a formula: Unterminated string literal"),
    ("whole", "1", "2)", "data validation formula2 '2)' is not a formula: Unexpected input at position 1: ')'"),
    ("custom", " ", None, "data validation formula1 ' ' is not a formula: Unexpected end of formula"),
]


def test_validation_formulas_parse_as_cell_formulas(tmp_path):
    import openpyxl
    import office
    vm = Vm()
    vm.set_sheet_named_range("sheet1", "Colours", "B1:B3")
    vm.set_range("D1:D3", [["Items"], ["a"], ["b"]])
    vm.create_table("D1:D3", name="Items")
    for kind, f1, f2, *_ in ACCEPTED_RULES:
        vm.add_data_validation("A1", kind, formula1=f1, formula2=f2)
    stored = [(r["formula1"], r["formula2"]) for r in vm.data_validations()]
    assert stored == [(f1, f2) for *_, f1, f2 in ACCEPTED_RULES]
    for kind, f1, f2, message in REFUSED_RULES:
        with pytest.raises(ValueError) as e:
            vm.add_data_validation("A1", kind, formula1=f1, formula2=f2)
        assert str(e.value) == message
    assert len(vm.data_validations()) == len(ACCEPTED_RULES)
    out = tmp_path / "rules.xlsx"
    vm.save_workbook(str(out))
    rules = openpyxl.load_workbook(out).active.data_validations.dataValidation
    assert [(r.formula1, r.formula2) for r in rules] == stored
    office.convert(out, "ods", tmp_path / "lo")


def test_autofilters_hide_rows_and_read_back():
    vm = Vm()
    assert vm.autofilter() is None
    with pytest.raises(ValueError, match="sheet 'sheet1' has no autofilter"):
        vm.set_blank_filter(0)
    vm.set_range("A1:C5", [["a", "b", "c"], [5, 1, 1], [9, 1, 1], [9, 1, 1], [1, 1, 1]])
    vm.add_autofilter("A1:C5")
    assert vm.autofilter() == {"ref": "A1:C5", "columns": []}
    with pytest.raises(ValueError) as e:
        vm.set_top10_filter(3, 2)
    assert str(e.value) == "col_offset 3 out of range (autofilter ref spans 3 column(s))"
    vm.set_top10_filter(0, 2)
    assert vm.hidden_rows() == [2, 5]
    vm.set_custom_filter(1, "greaterThan", "10")
    assert vm.autofilter()["columns"] == [
        {"col_offset": 0, "type": "top10", "top": True, "percent": False, "val": 2.0},
        {"col_offset": 1, "type": "custom", "operator": "greaterThan", "value": "10", "and_": True,
         "operator2": None, "value2": None},
    ]
    assert vm.hidden_rows() == [2, 3, 4, 5]
    vm.clear_filter_column(1)
    vm.clear_filter_column(50)
    assert vm.hidden_rows() == [2, 5]
    with pytest.raises(ValueError, match="set_date_group_filter requires at least one of"):
        vm.set_date_group_filter(0, grouping="month")
    with pytest.raises(TypeError):
        vm.set_date_group_filter(0, month=1, grouping=None)
    with pytest.raises(TypeError):
        vm.set_equality_filter(0, "9")
    vm.set_date_group_filter(2, month=1)
    assert vm.autofilter()["columns"][-1]["groups"] == [
        {"year": None, "month": 1, "day": None, "hour": None, "minute": None, "second": None, "grouping": "day"}]
    vm.remove_autofilter()
    assert vm.hidden_rows() == [] and vm.autofilter() is None
    with pytest.raises(ValueError, match="Sheet 'Nope' not found"):
        vm.remove_autofilter(sheet="Nope")


def test_table_filters():
    vm = Vm()
    vm.set_range("A1:B4", [["k", "v"], [1, "x"], [2, "y"], [3, "x"]])
    vm.create_table("A1:B4", name="T")
    vm.set_table_equality_filter("T", 1, ["x"])
    assert vm.hidden_rows() == [3]
    assert vm.tables()[0]["autofilter_columns"] == [{"col_offset": 1, "type": "values", "values": ["x"]}]
    with pytest.raises(ValueError) as e:
        vm.set_table_blank_filter("T", 2)
    assert str(e.value) == "col_offset 2 out of range (table autoFilter spans 2 column(s))"
    with pytest.raises(ValueError, match="set_table_date_group_filter requires"):
        vm.set_table_date_group_filter("T", 0)
    vm.clear_table_filter_column("T", 1)
    assert vm.hidden_rows() == []
    assert vm.autofilter() is None


def test_written_cells_leave_no_formula_and_sorted_formulas_follow_their_rows():
    vm = Vm()
    vm.set_cell(1, 1, 2)
    vm.set_cell_formula(1, 2, "=A1*2")
    vm.set_range("B1", [[5]])
    vm.set_cell(1, 1, 3)
    vm.recalculate()
    assert vm.get_cell(1, 2) == 5

    vm = Vm()
    vm.set_range("A1:A3", [[3], [1], [2]])
    for row, text in [(1, "=A1*10"), (2, "=A2*100"), (3, "=A3*1000")]:
        vm.set_cell_formula(row, 2, text)
    vm.sort_range("A1:B3", 1)
    vm.set_cell(1, 1, 5)
    vm.recalculate()
    assert grid(vm, "B1:B3") == [[500], [2000], [30]]
