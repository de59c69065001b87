"""Bad input to every call is refused clearly and changes nothing.

Each table feeds generated bad values to every call that takes that kind of
argument (coordinates, rows of values, paths) and asserts the exception type,
a message naming the argument, and that the workbook and the file system are
as they were.
"""
import errno
import json
import os
import pathlib

import openpyxl
import pytest

import verdamo
from verdamo import Vm

ROWS = "between 1 and 1_048_576"
COLS = "between 1 and 16_384"


def sample():
    vm = Vm()
    vm.set_range("A1:C2", [[1, "x", True], [2.5, None, "y"]])
    vm.set_cell_formula(3, 1, "=A1*2")
    vm.merge_cells("E1:F2")
    vm.set_row_hidden(7)
    vm.set_sheet("Other")
    vm.set_cell(1, 1, "other")
    vm.set_sheet("sheet1")
    return vm


def state(vm):
    return (vm.snapshot(include_formulas=True), vm.tables(), vm.data_validations(), vm.autofilter(),
            vm.get_cell_number_format(1, 1), vm.can_undo, vm.can_redo)


# ---- Coordinates: every call checks them alike ----

# (call, argument, axis): the call puts the bad value v in that argument.
COORDINATE_CALLS = [
    (lambda vm, v: vm.get_cell(v, 1), "row", ROWS),
    (lambda vm, v: vm.get_cell(1, v), "col", COLS),
    (lambda vm, v: vm.set_cell(v, 1, 9), "row", ROWS),
    (lambda vm, v: vm.set_cell(1, v, 9), "col", COLS),
    (lambda vm, v: vm.set_cell_formula(v, 1, "=1"), "row", ROWS),
    (lambda vm, v: vm.set_cell_formula(1, v, "=1"), "col", COLS),
    (lambda vm, v: vm.set_cell_formula_batch({(v, 1): "=1"}), "row", ROWS),
    (lambda vm, v: vm.set_cell_formula_batch({(1, v): "=1"}), "col", COLS),
    (lambda vm, v: vm.get_cell_number_format(v, 1), "row", ROWS),
    (lambda vm, v: vm.get_cell_number_format(1, v), "col", COLS),
    (lambda vm, v: vm.set_row_style(v, font={"bold": True}), "row", ROWS),
    (lambda vm, v: vm.set_column_style(v, font={"bold": True}), "col", COLS),
    (lambda vm, v: vm.set_row_hidden(v), "row", ROWS),
    (lambda vm, v: vm.set_column_hidden(v), "col", COLS),
    (lambda vm, v: vm.row_height(v), "row", ROWS),
    (lambda vm, v: vm.column_width(v), "col", COLS),
    (lambda vm, v: vm.iter_rows(min_row=v), "min_row", ROWS),
    (lambda vm, v: vm.iter_rows(max_row=v), "max_row", ROWS),
    (lambda vm, v: vm.iter_cols(min_col=v), "min_col", COLS),
    (lambda vm, v: vm.iter_cols(max_col=v), "max_col", COLS),
    (lambda vm, v: vm.sort_range("A1:C2", v), "key_col", COLS),
    (lambda vm, v: vm.insert_rows(v), "idx", ROWS),
    (lambda vm, v: vm.delete_rows(1, v), "amount", ROWS),
    (lambda vm, v: vm.insert_cols(1, v), "amount", COLS),
    (lambda vm, v: vm.delete_cols(v), "idx", COLS),
]


def bad_lines(bound):
    last = 1_048_576 if bound == ROWS else 16_384
    return [0, -1, last + 1, 2**32, 2**64, -(2**63)]


@pytest.mark.parametrize("call, arg, bound", COORDINATE_CALLS)
def test_coordinates_off_the_sheet_are_refused_naming_the_argument(call, arg, bound):
    vm = sample()
    before = state(vm)
    for value in bad_lines(bound):
        with pytest.raises(ValueError) as e:
            call(vm, value)
        assert str(e.value) == f"{arg} must be {bound}", value
        assert state(vm) == before, value
    for value in ("1", 1.0):
        with pytest.raises(TypeError, match=f"'{arg}'|keys must be"):
            call(vm, value)
        assert state(vm) == before, value


def test_coordinates_at_the_sheet_edges_are_taken():
    vm = Vm()
    assert vm.get_cell(1_048_576, 16_384) is None
    vm.set_cell(1_048_576, 16_384, 1)
    assert vm.get_range("XFD1048576") == [[1]]
    assert vm.row_height(1_048_576) is None and vm.column_width(16_384) is None


# Calls taking an A1 address: one past the last row or column is refused.
ADDRESS_CALLS = [
    ("get_range", lambda vm, a: vm.get_range(a), "range"),
    ("set_range", lambda vm, a: vm.set_range(a, [[1]]), "range"),
    ("move_range", lambda vm, a: vm.move_range(a, rows=1), "range"),
    ("sort_range", lambda vm, a: vm.sort_range(a, 1), "range"),
    ("merge_cells", lambda vm, a: vm.merge_cells(a), "range"),
    ("unmerge_cells", lambda vm, a: vm.unmerge_cells(a), "range"),
    ("set_style", lambda vm, a: vm.set_style(a, font={"bold": True}), "range"),
    ("set_number_format", lambda vm, a: vm.set_number_format(a, "0.00"), "range"),
    ("copy_style source", lambda vm, a: vm.copy_style(a, "A1"), "range"),
    ("copy_style dest", lambda vm, a: vm.copy_style("A1", a), "range"),
    ("create_table", lambda vm, a: vm.create_table(a, name="T"), "range"),
    ("add_autofilter", lambda vm, a: vm.add_autofilter(a), "range"),
    ("add_data_validation", lambda vm, a: vm.add_data_validation(a, "whole"), "sqref area"),
]


@pytest.mark.parametrize("call, what", [c[1:] for c in ADDRESS_CALLS], ids=[c[0] for c in ADDRESS_CALLS])
@pytest.mark.parametrize("addr, row, col", [("A1048577", 1_048_577, 1), ("XFE1", 1, 16_385),
                                            ("A1:XFE1048577", 1_048_577, 16_385)])
def test_addresses_off_the_sheet_are_refused(call, what, addr, row, col):
    vm = sample()
    before = state(vm)
    with pytest.raises(ValueError) as e:
        call(vm, addr)
    assert str(e.value) == (f"{what} exceeds sheet bounds (max row 1048576, max col 16384), "
                            f"got row {row}, col {col}")
    assert state(vm) == before


# ---- Rows of values: sequences other than str, bytes and dict ----

def generated_row():
    yield 1


def kind(value):
    return "None" if value is None else type(value).__name__


BAD_ROWS = ["abc", b"ab", bytearray(b"ab"), {"x": 1, "y": 2}, {1, 2}, generated_row(), 5, None]


@pytest.mark.parametrize("row", BAD_ROWS, ids=kind)
def test_rows_that_are_no_sequences_of_values_are_refused(row, tmp_path):
    vm = sample()
    before = state(vm)
    # The index names the row at fault, not only the first.
    for values, index in [([row], 0), ([[1, 2], row], 1)]:
        addr = "A5:B5" if index == 0 else "A5:B6"
        with pytest.raises(TypeError) as e:
            vm.set_range(addr, values)
        assert str(e.value) == (f"set_range() argument 'values' row {index} must be a sequence of values, "
                                f"not {kind(row)}")
        assert state(vm) == before
    with pytest.raises(TypeError) as e:
        vm.append_row(row)
    assert str(e.value) == f"append_row() argument 'values' must be a sequence of values, not {kind(row)}"
    assert state(vm) == before
    with verdamo.create_stream(str(tmp_path / "out.xlsx")) as w:
        with pytest.raises(TypeError) as e:
            w.append(row)
        assert str(e.value) == f"append() argument 'values' must be a sequence of values, not {kind(row)}"
        assert w.row_count == 0


@pytest.mark.parametrize("values", ["ab", b"ab", {"a": [1]}, generated_row(), 5, None],
                         ids=kind)
def test_set_range_takes_only_a_sequence_of_rows(values):
    vm = sample()
    before = state(vm)
    with pytest.raises(TypeError) as e:
        vm.set_range("A5:B6", values)
    assert str(e.value) == f"set_range() argument 'values' must be a sequence of rows, not {kind(values)}"
    assert state(vm) == before


# A DataFrame iterates over its column labels, a vector over its numbers:
# refused naming the object given, with the way to hand a DataFrame over,
# which then writes its header and rows.
def test_a_container_whose_rows_are_no_sequences_is_refused_with_the_dataframe_recipe():
    pd = pytest.importorskip("pandas")
    np = pytest.importorskip("numpy")
    df = pd.DataFrame({"name": ["a", "b"], "n": [1, 2]})
    vm = sample()
    before = state(vm)
    for values, named, row in [(df, "DataFrame", "str"), (np.array([1, 2]), "numpy.ndarray", "numpy.int64")]:
        with pytest.raises(TypeError) as e:
            vm.set_range("A5:B7", values)
        assert str(e.value) == (f"set_range() argument 'values' must be a sequence of rows, each a sequence of "
                                f"values, not {named} (its row 0 is {row}); a DataFrame goes in as "
                                "[list(df.columns)] + df.values.tolist(), its header and then its rows")
        assert state(vm) == before
    vm.set_range("A5:B7", [list(df.columns)] + df.values.tolist())
    assert vm.get_range("A5:B7") == [["name", "n"], ["a", 1], ["b", 2]]


def test_rows_of_any_sequence_kind_are_taken(tmp_path):
    class Pair:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return i * 10

    vm = Vm()
    vm.set_range("A1:B3", ([1, 2], (3, 4), Pair()))
    assert vm.get_range("A1:B3") == [[1, 2], [3, 4], [0, 10]]
    assert vm.append_row(range(3)) == 4 and vm.get_range("A4:C4") == [[0, 1, 2]]


# ---- Paths ----

@pytest.fixture
def files(tmp_path):
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.save(tmp_path / "book.xlsx")
    Vm().save_workbook(str(tmp_path / "book.ods"))
    (tmp_path / "victim.txt").write_bytes(b"keep")
    (tmp_path / "folder.xlsx").mkdir()
    return tmp_path


def listing(d):
    return {p.name: (p.read_bytes() if p.is_file() else None) for p in d.iterdir()}


def path_calls():
    """(name, call) of every call that takes a path."""
    return [
        ("load_workbook", lambda p: verdamo.load_workbook(p)),
        ("open_stream", lambda p: verdamo.open_stream(p)),
        ("StreamReader", lambda p: verdamo.StreamReader(p)),
        ("diagnose_macro", lambda p: verdamo.diagnose_macro("Sub M()\nEnd Sub", "M", p)),
        ("save_workbook", lambda p: Vm().save_workbook(p)),
        ("save_workbook_fast", lambda p: Vm().save_workbook_fast(p)),
        ("create_stream", lambda p: verdamo.create_stream(p).close()),
        ("create_stream_bounded", lambda p: verdamo.create_stream_bounded(p).close()),
        ("StreamWriter", lambda p: verdamo.StreamWriter(p).close()),
    ]


READS = {"load_workbook", "open_stream", "StreamReader", "diagnose_macro"}  # the rest write


@pytest.mark.parametrize("name, call", path_calls(), ids=[c[0] for c in path_calls()])
def test_a_path_holding_a_nul_is_refused_before_the_file_system(files, name, call):
    before = listing(files)
    targets = ["victim.txt\x00.xlsx", "book.xlsx\x00.ods", "\x00", "missing\x00/x.xlsx"]
    for target in targets:
        for form in (str, pathlib.Path, os.fsencode):
            with pytest.raises(ValueError, match="^embedded null byte$"):
                call(form(files / target))
            assert listing(files) == before


class FsPath:
    """An os.PathLike of a user's own, as os.fspath takes one."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# Each form os.fspath takes, as the file system sees it: text, a
# pathlib.Path, bytes (a name that is no UTF-8 included), a PathLike giving
# bytes, and the text Python makes of such a name, which names the same file.
PATH_FORMS = [
    ("str", lambda d, name: str(d / name), "book"),
    ("pathlib.Path", lambda d, name: d / name, "book"),
    ("bytes", lambda d, name: os.fsencode(d / name), "book"),
    ("PathLike of bytes", lambda d, name: FsPath(os.fsencode(d / name)), "book"),
    ("bytes, no UTF-8", lambda d, name: os.fsencode(d) + b"/b\xe9k" + os.fsencode(name)[4:], "book"),
    ("str of a name that is no UTF-8", lambda d, name: str(d) + "/b\udce9k" + name[4:], "book"),
]


@pytest.mark.parametrize("form", [f[1] for f in PATH_FORMS], ids=[f[0] for f in PATH_FORMS])
@pytest.mark.parametrize("suffix", [".xlsx", ".xlsm", ".ods"])
def test_every_path_call_takes_what_os_fspath_takes(tmp_path, form, suffix):
    vm = Vm()
    vm.set_range("A1:B1", [["x", 2]])
    vm.save_workbook(form(tmp_path, "book" + suffix))
    vm.save_workbook_fast(form(tmp_path, "book-fast" + suffix))
    for name in ("book" + suffix, "book-fast" + suffix):
        book = verdamo.load_workbook(form(tmp_path, name))
        assert book.get_range("A1:B1") == [["x", 2]]
        book.save_workbook(form(tmp_path, name))  # over the file it was loaded from
    report = verdamo.diagnose_macro('Sub M()\nMsgBox Range("B1").Value\nEnd Sub', "M", form(tmp_path, "book" + suffix))
    assert json.loads(report)["messages"] == ["2"]
    written = {".xlsx": {verdamo.create_stream, verdamo.create_stream_bounded, verdamo.StreamWriter}}.get(suffix, ())
    for i, make in enumerate(written):
        name = f"stream{i}{suffix}"
        with make(form(tmp_path, name)) as w:
            w.append([1, "a"])
        for read in (verdamo.open_stream, verdamo.StreamReader):
            assert [list(row) for row in read(form(tmp_path, name))] == [[1, "a"]]
    # The files are where os.fspath says, byte for byte, and nowhere else.
    made = ["book" + suffix, "book-fast" + suffix] + [f"stream{i}{suffix}" for i in range(len(written))]
    assert set(os.listdir(os.fsencode(tmp_path))) == {os.path.basename(os.fsencode(form(tmp_path, n))) for n in made}


@pytest.mark.parametrize("name, call", path_calls(), ids=[c[0] for c in path_calls()])
def test_a_path_of_another_kind_is_refused_naming_the_argument(files, name, call):
    before = listing(files)
    argument = "workbook_path" if name == "diagnose_macro" else "path"
    for bad, kind in [(5, "int"), (None, "None"), (["a.xlsx"], "list"), (bytearray(b"a.xlsx"), "bytearray")]:
        with pytest.raises(TypeError, match=rf"^{name}\(\) argument '{argument}' must be str, bytes or "
                                            rf"os.PathLike, not {kind}$"):
            call(bad)
    # A PathLike whose __fspath__ gives no path raises as os.fspath does.
    with pytest.raises(TypeError, match=r"__fspath__\(\) to return str or bytes, not int"):
        call(FsPath(5))
    assert listing(files) == before


@pytest.mark.parametrize("name, call", path_calls(), ids=[c[0] for c in path_calls()])
def test_file_system_failures_raise_the_oserror_python_raises(files, name, call):
    before = listing(files)
    cases = [("nowhere/book.xlsx", FileNotFoundError, errno.ENOENT),
             ("book.xlsx/inner.xlsx", NotADirectoryError, errno.ENOTDIR),
             ("folder.xlsx", IsADirectoryError, errno.EISDIR)]
    if name in READS:
        cases.append(("missing.xlsx", FileNotFoundError, errno.ENOENT))
    for target, error, number in cases:
        path = str(files / target)
        with pytest.raises(error) as e:
            call(path)
        assert (e.value.errno, e.value.filename) == (number, path)
        assert e.value.strerror.endswith(os.strerror(number))
        assert listing(files) == before


def test_a_read_only_target_is_refused_as_permission_denied(files):
    ro = files / "ro.xlsx"
    ro.write_bytes(b"old")
    os.chmod(ro, 0o444)
    for save in (Vm().save_workbook, Vm().save_workbook_fast):
        with pytest.raises(PermissionError) as e:
            save(str(ro))
        assert (e.value.errno, e.value.filename) == (errno.EACCES, str(ro))
    assert ro.read_bytes() == b"old"


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_raises_permission_error(files):
    os.chmod(files / "book.xlsx", 0)
    with pytest.raises(PermissionError) as e:
        verdamo.load_workbook(str(files / "book.xlsx"))
    assert e.value.errno == errno.EACCES


@pytest.mark.parametrize("source, target, message", [
    ("book.xlsx", "renamed.ods", "not an OpenDocument spreadsheet: content.xml is missing from {}"),
    ("book.ods", "renamed.xlsx", "not an Office Open XML workbook: xl/workbook.xml is missing from {}"),
    ("book.ods", "renamed.xlsm", "not an Office Open XML workbook: xl/workbook.xml is missing from {}"),
])
def test_a_package_that_is_not_what_its_extension_says(files, source, target, message):
    path = files / target
    path.write_bytes((files / source).read_bytes())
    expected = message.format(path)
    with pytest.raises(OSError) as e:
        verdamo.load_workbook(str(path))
    assert str(e.value) == expected
    with pytest.raises(OSError) as e:
        verdamo.diagnose_macro("Sub M()\nEnd Sub", "M", str(path))
    assert str(e.value).endswith(expected)
    if target.endswith(".xlsx"):
        with pytest.raises(OSError) as e:
            verdamo.open_stream(str(path))
        assert str(e.value) == expected


# A word option is checked at the call that takes it: an unknown word would
# otherwise pick a default behaviour or be written into the file as given.
MSGBOX = "'skip', 'error'"
FILTER_OPS = "'equal', 'notEqual', 'lessThan', 'lessThanOrEqual', 'greaterThan', 'greaterThanOrEqual'"


def _filtered_vm():
    vm = Vm()
    vm.add_autofilter("A1:C5")
    return vm


def _table_vm():
    vm = Vm()
    vm.set_range("A1:B2", [["a", "b"], [1, 2]])
    vm.create_table("A1:B2", name="T")
    return vm


@pytest.mark.parametrize("call, where, word, accepted", [
    (lambda: Vm(on_msgbox="Error"), "Vm() argument 'on_msgbox'", "Error", MSGBOX),
    (lambda: verdamo.run_macro("Sub M()\nEnd Sub", "M", on_msgbox="raise"),
     "run_macro() argument 'on_msgbox'", "raise", MSGBOX),
    (lambda: verdamo.load_workbook("missing.xlsx", on_msgbox="bogus"), "load_workbook() argument 'on_msgbox'",
     "bogus", MSGBOX),
    (lambda: Vm().add_data_validation("A1", "integer"), "add_data_validation() argument 'validation_type'",
     "integer", "'none', 'whole', 'decimal', 'list', 'date', 'time', 'textLength', 'custom'"),
    (lambda: Vm().add_data_validation("A1", "whole", operator=">", formula1="1"),
     "add_data_validation() argument 'operator'", ">",
     "'between', 'notBetween', 'equal', 'notEqual', 'lessThan', 'lessThanOrEqual', 'greaterThan', "
     "'greaterThanOrEqual'"),
    (lambda: Vm().add_data_validation("A1", "list", formula1='"a,b"', error_style="fatal"),
     "add_data_validation() argument 'error_style'", "fatal", "'stop', 'warning', 'information'"),
    (lambda: _filtered_vm().set_custom_filter(0, ">", "1"), "set_custom_filter() argument 'operator'", ">",
     FILTER_OPS),
    (lambda: _filtered_vm().set_custom_filter(0, "equal", "1", operator2="bogus", value2="2"),
     "set_custom_filter() argument 'operator2'", "bogus", FILTER_OPS),
    (lambda: _table_vm().set_table_custom_filter("T", 0, "Equal", "1"),
     "set_table_custom_filter() argument 'operator'", "Equal", FILTER_OPS),
    (lambda: _filtered_vm().set_date_group_filter(0, year=2024, grouping="week"),
     "set_date_group_filter() argument 'grouping'", "week", "'year', 'month', 'day', 'hour', 'minute', 'second'"),
])
def test_unknown_words_of_an_option_are_refused_listing_the_accepted_ones(call, where, word, accepted):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == f"{where} must be one of {accepted}; got '{word}'"


def test_refused_options_change_nothing():
    vm = _filtered_vm()
    with pytest.raises(ValueError):
        vm.set_custom_filter(0, "bogus", "1")
    with pytest.raises(ValueError):
        vm.add_data_validation("A1", "bogus")
    assert vm.autofilter()["columns"] == [] and vm.data_validations() == []
    assert Vm(on_msgbox="error") and Vm(on_msgbox="skip")
