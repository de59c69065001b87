import inspect

import pytest

import verdamo
from verdamo import Vm


@pytest.mark.parametrize("name, signature", [
    ("sheet_names", "()"),
    ("active_sheet", "()"),
    ("get_sheet", "(name)"),
    ("set_sheet", "(name, index=None)"),
    ("copy_sheet", "(source_name, new_name)"),
    ("move_sheet", "(name, new_index)"),
    ("delete_sheet", "(name)"),
    ("rename_sheet", "(old_name, new_name)"),
    ("sheet_state", "(name)"),
    ("sheet_id", "(name)"),
    ("sheet_name_for_id", "(sheet_id)"),
    ("set_sheet_named_range", "(sheet, name, address)"),
    ("insert_rows", "(idx, amount=1, sheet=None)"),
    ("delete_rows", "(idx, amount=1, sheet=None)"),
    ("insert_cols", "(idx, amount=1, sheet=None)"),
    ("delete_cols", "(idx, amount=1, sheet=None)"),
])
def test_method_signatures(name, signature):
    assert str(inspect.signature(getattr(Vm(), name))) == signature


def test_sheet_creation_order_and_activation():
    vm = Vm()
    assert vm.sheet_names() == ["sheet1"] and vm.active_sheet() == "sheet1"
    vm.set_sheet("Data")
    assert vm.active_sheet() == "data" and vm.sheet_names() == ["data", "sheet1"]
    vm.set_sheet("DATA", 0)  # exists: not moved
    vm.set_sheet("First", 0)
    vm.set_sheet("Last", 99)
    assert vm.sheet_names() == ["data", "first", "last", "sheet1"]
    assert vm.sheet_state("first") == "visible" and vm.sheet_id("first") is None


def vba_text(name):
    """A VBA expression giving `name`."""
    return " & ".join(f"ChrW({ord(ch)})" for ch in name)


# Names the file format forbids, refused when a sheet is created, copied or
# renamed, from Python (ValueError) and from macros (their runtime error).
@pytest.mark.parametrize("name, message", [
    ("a/b", "worksheet name contains a forbidden character: a/b"),
    ("[x]", "worksheet name contains a forbidden character: [x]"),
    ("x" * 32, "worksheet name exceeds the 31-character limit: " + "x" * 32),
    ("   ", "Sheet name must not be empty"),
    ("'Q1", "worksheet name must not begin or end with an apostrophe: 'Q1"),
    ("Q1'", "worksheet name must not begin or end with an apostrophe: Q1'"),
    ("hIsToRy", "worksheet name History is reserved in any letter case: hIsToRy"),
    ("a\x00b", 'worksheet name contains a control character: "a\\0b"'),
    ("two\nlines", 'worksheet name contains a control character: "two\\nlines"'),
    ("x\x85", 'worksheet name contains a control character: "x\\u{85}"'),
])
def test_sheet_names_are_checked_everywhere(name, message):
    vm = Vm()
    vm.set_sheet("Other")
    for call in (lambda: vm.set_sheet(name), lambda: vm.copy_sheet("sheet1", name),
                 lambda: vm.rename_sheet("sheet1", name)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    with pytest.raises(RuntimeError) as e:
        vm.run(f"Sub Main()\n Worksheets(\"Sheet1\").Name = {vba_text(name)}\nEnd Sub\n", "Main")
    assert message in str(e.value)
    assert vm.sheet_names() == ["other", "sheet1"]


@pytest.mark.parametrize("name", ["It's", "a'b'c", "Histories", "History2", "\u00e9t\u00e9 2024", "x" * 31])
def test_names_near_the_rules_are_accepted(name):
    vm = Vm()
    vm.rename_sheet("sheet1", name)
    vm.copy_sheet(name, name[:30] + "2")
    vm.run(f'Sub Main()\n Worksheets("{name}").Name = "{name[:29]}3"\nEnd Sub\n', "Main")
    assert len(vm.sheet_names()) == 2


def test_copy_move_rename_and_cells():
    vm = Vm()
    vm.set_cell(1, 1, 5)
    vm.copy_sheet("Sheet1", "Copy")
    assert vm.get_sheet("COPY") == {(1, 1): 5} and vm.active_sheet() == "sheet1"
    with pytest.raises(ValueError, match="^Sheet 'nope' not found$"):
        vm.get_sheet("nope")
    with pytest.raises(ValueError, match="^Sheet 'sheet1' already exists$"):
        vm.copy_sheet("Sheet1", "sheet1")
    vm.move_sheet("sheet1", 1000)
    vm.rename_sheet("Sheet1", "SHEET1")
    assert vm.active_sheet() == "sheet1"
    vm.set_sheet("data")
    with pytest.raises(ValueError, match="^Sheet 'Data' already exists$"):
        vm.rename_sheet("Sheet1", "Data")
    with pytest.raises(ValueError, match="^Sheet 'Nope' not found$"):
        vm.move_sheet("Nope", 0)


def test_delete_sheet():
    vm = Vm()
    vm.set_sheet("B")
    vm.set_sheet("C")
    vm.set_sheet("B")
    vm.delete_sheet("B")  # the active sheet: the next visible one takes over
    assert vm.sheet_names() == ["c", "sheet1"] and vm.active_sheet() == "c"
    vm.delete_sheet("c")  # last in tab order: the previous one takes over
    assert vm.active_sheet() == "sheet1"
    with pytest.raises(ValueError, match="^Workbook must contain at least one visible worksheet$"):
        vm.delete_sheet("Sheet1")
    with pytest.raises(ValueError, match="^Sheet 'Nope' not found$"):
        vm.delete_sheet("Nope")
    assert vm.sheet_names() == ["sheet1"]


def test_named_ranges_and_ids():
    vm = Vm()
    vm.set_sheet_named_range("Sheet1", "Rate", "$A$1:$A$3")
    vm.set_sheet_named_range("Sheet1", "Zero", "A0")
    with pytest.raises(ValueError, match="^named range name must not be empty$"):
        vm.set_sheet_named_range("Sheet1", "  ", "A1")
    with pytest.raises(ValueError, match="^invalid named range address: B$"):
        vm.set_sheet_named_range("Sheet1", "n", "B")
    with pytest.raises(ValueError, match="^sheetId must not be empty$"):
        vm.sheet_name_for_id("")
    with pytest.raises(ValueError, match="^sheetId '3' not found$"):
        vm.sheet_name_for_id("3")


@pytest.mark.parametrize("method, bound", [
    ("insert_rows", "between 1 and 1_048_576"),
    ("delete_rows", "between 1 and 1_048_576"),
    ("insert_cols", "between 1 and 16_384"),
    ("delete_cols", "between 1 and 16_384"),
])
def test_line_edit_arguments(method, bound):
    vm = Vm()
    limit = 1_048_576 if "rows" in method else 16_384
    for args, name in [((0,), "idx"), ((1, 0), "amount"), ((limit + 1,), "idx"), ((1, limit + 1), "amount"),
                       ((-1,), "idx")]:
        with pytest.raises(ValueError) as e:
            getattr(vm, method)(*args)
        assert str(e.value) == f"{name} must be {bound}"
    with pytest.raises(ValueError, match="^Sheet 'Nope' not found$"):
        getattr(vm, method)(1, sheet="Nope")


def test_line_edits_move_cells_and_refuse_overflow():
    vm = Vm()
    vm.set_cell(10, 1, 1)
    vm.set_cell(1, 3, 2)
    vm.insert_rows(5, 2)
    assert vm.cells() == {(12, 1): 1, (1, 3): 2}
    vm.delete_cols(1, amount=1, sheet="SHEET1")
    assert vm.cells() == {(1, 2): 2}
    vm.set_cell(1_048_576, 1, "last")
    with pytest.raises(ValueError, match="^cannot insert: content would move past row 1048576$"):
        vm.insert_rows(1)
    assert vm.get_cell(1_048_576, 1) == "last"
    vm.insert_cols(1, 16_382)
    assert vm.get_cell(1_048_576, 16_383) == "last" and vm.get_cell(1, 16_384) == 2
    with pytest.raises(ValueError, match="^cannot insert: content would move past column 16384$"):
        vm.insert_cols(1)


# Arguments for every Vm method that takes a sheet by name, by parameter name
# (and by method where one name means different things), valid everywhere
# but in the sheet they name.
ARGUMENTS = {"addr": "A1:B2", "values": [[1, 2], [3, 4]], "key_col": 1, "ref": "A1:B2", "name": "T", "sqref": "A1",
             "validation_type": "whole", "index": 0, "col_offset": 0, "operator": "equal", "value": "1", "val": 1,
             "table_name": "T", "source": "A1", "dest": "A2", "format_code": "0", "font": {"bold": True}, "row": 1,
             "col": 1, "idx": 1, "year": 2024, "address": "A1"}
BY_METHOD = {"append_row": {"values": [1]}, "set_equality_filter": {"values": ["a"]},
             "set_table_equality_filter": {"values": ["a"]}}


def sheet_name_calls():
    """(method, keyword arguments) of every Vm method with a sheet parameter."""
    calls = []
    for name in sorted(n for n in dir(Vm) if not n.startswith("_") and callable(getattr(Vm, n))):
        params = inspect.signature(getattr(Vm, name)).parameters
        # A pivot cache's source sheet is checked in the tests of pivot edits,
        # on a workbook that has one.
        if "sheet" not in params or name == "set_pivot_worksheet_source":
            continue
        # The required ones, and one of the optional ones some require.
        args = {p: BY_METHOD.get(name, {}).get(p, ARGUMENTS.get(p)) for p, param in params.items()
                if p not in ("self", "sheet") and (param.default is inspect.Parameter.empty or p in ("font", "year"))}
        calls.append((name, args))
    return calls


# A sheet no sheet is called raises one exception with one message wherever
# a sheet is named: every sheet= and every sheet name a method or a module
# function takes. The docstrings say so, and every call whose docstring says
# so is tried here, so a new call cannot slip past the table.
NO_SUCH_SHEET_DOC = "a name no sheet has raises ValueError \"Sheet 'name' not found\""


def test_a_missing_sheet_is_one_refusal_everywhere(tmp_path):
    calls = sheet_name_calls()
    assert len(calls) > 40
    refused = {}
    for name, args in calls:
        try:
            getattr(Vm(), name)(**args, sheet="Nope")
        except ValueError as e:
            refused[name] = str(e)
        else:
            refused[name] = "accepted"
    book = str(tmp_path / "book.xlsx")
    Vm().save_workbook(book)
    for name, call in [("copy_sheet", lambda vm: vm.copy_sheet("Nope", "x")),
                       ("move_sheet", lambda vm: vm.move_sheet("Nope", 0)),
                       ("delete_sheet", lambda vm: vm.delete_sheet("Nope")),
                       ("rename_sheet", lambda vm: vm.rename_sheet("Nope", "x")),
                       ("sheet_state", lambda vm: vm.sheet_state("Nope")),
                       ("sheet_id", lambda vm: vm.sheet_id("Nope")),
                       ("get_sheet", lambda vm: vm.get_sheet("Nope")),
                       ("load_workbook", lambda vm: verdamo.load_workbook(book, sheet="Nope")),
                       ("open_stream", lambda vm: verdamo.open_stream(book, sheet="Nope")),
                       ("StreamReader", lambda vm: verdamo.StreamReader(book, sheet="Nope"))]:
        with pytest.raises(ValueError) as e:
            call(Vm())
        refused[name] = str(e.value)
    assert {name: message for name, message in refused.items() if message != "Sheet 'Nope' not found"} == {}
    documented = {name for name, obj in [*vars(Vm).items(), *vars(verdamo).items()]
                  if not name.startswith("_") and NO_SUCH_SHEET_DOC in (getattr(obj, "__doc__", None) or "")}
    # A pivot cache's source sheet is tried in the tests of pivot edits.
    assert documented - {"set_pivot_worksheet_source"} == set(refused)
