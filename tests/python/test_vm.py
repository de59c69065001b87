import datetime
import inspect
import math
import re

import openpyxl
import pytest

import verdamo
from verdamo import ExcelError, Vm


@pytest.mark.parametrize("name, signature", [
    ("set_budgets", "(max_instructions=10000000, max_call_depth=256, max_string_bytes=16777216, "
                    "max_array_elements=10000000, max_cells=5000000)"),
    ("variables", "()"),
    ("cells", "()"),
    ("get_cell", "(row, col)"),
    ("set_cell", "(row, col, value, trigger_events=False)"),
    ("set_cell_formula", "(row, col, formula)"),
    ("set_cell_formula_batch", "(formulas)"),
    ("recalculate", "()"),
    ("fork", "()"),
    ("undo", "()"),
    ("redo", "()"),
    ("begin_transaction", "()"),
    ("commit_transaction", "()"),
    ("abort_transaction", "()"),
    ("set_enable_events", "(enabled)"),
    ("snapshot", "(include_formulas=False, include_dependencies=False)"),
    ("run", "(vba_code, macro_name, timeout_ms=None)"),
    ("run_with_events", "(vba_code, macro_name, timeout_ms=None)"),
    ("run_event", "(vba_code, event_name, timeout_ms=None)"),
    ("run_worksheet_change", "(vba_code, target_address, timeout_ms=None)"),
])
def test_method_signatures(name, signature):
    assert str(inspect.signature(getattr(Vm(), name))) == signature


def test_constructor():
    assert str(inspect.signature(Vm)) == "(on_msgbox='skip', timeout_ms=None, max_memory_bytes=1073741824)"
    vm = Vm("error", 100)
    assert vm.cells() == {} and vm.variables() == {}
    assert (vm.enable_events, vm.workbook_date1904, vm.can_undo, vm.can_redo) == (True, False, False, False)
    with pytest.raises(ValueError, match="^timeout_ms must be greater than zero$"):
        Vm(timeout_ms=0)
    with pytest.raises(OverflowError, match="timeout_ms"):
        Vm(timeout_ms=-1)
    with pytest.raises(ValueError, match="^max_memory_bytes must be greater than zero$"):
        Vm(max_memory_bytes=0)
    with pytest.raises(TypeError, match="on_msgbox"):
        Vm(on_msgbox=None)
    with pytest.raises(TypeError):
        type("Sub", (Vm,), {})


@pytest.mark.parametrize("name", ["can_undo", "can_redo", "enable_events", "workbook_date1904"])
def test_properties_are_read_only(name):
    with pytest.raises(AttributeError):
        setattr(Vm(), name, True)


class Floaty:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Indexy:
    def __index__(self):
        return 7


@pytest.mark.parametrize("value, expected", [
    (None, None),
    (True, True),
    (False, False),
    (1, 1),
    (-2**63, -2**63),
    # Past 2**53 a cell holds the nearest double, as any file does.
    (2**53 + 1, 2**53),
    (12345678901234567, 12345678901234568),
    (-12345678901234567, -12345678901234568),
    (2**63 - 1, 9.223372036854776e18),
    (1.0, 1.0),
    (2**63, 9.223372036854776e18),
    (2**63 + 5, 9.223372036854776e18),
    (-2**64, -1.8446744073709552e19),
    (Floaty(2.5), 2.5),
    (Indexy(), 7),
    ("1.5", "1.5"),
    ("", ""),
    ("\u00e9\u4e2d\U0001F600", "\u00e9\u4e2d\U0001F600"),
    (ExcelError("#N/A"), ExcelError("#N/A")),
    (ExcelError("#DIV/0!"), ExcelError("#DIV/0!")),
    (ExcelError("#SPILL!"), ExcelError("#SPILL!")),
])
def test_values_round_trip_through_a_cell(value, expected):
    vm = Vm()
    vm.set_cell(2, 3, value)
    got = vm.get_cell(2, 3)
    assert got == expected and type(got) is type(expected)


# Whole numbers past 2**53 as the double they are, read back from both
# file kinds; 2**63 and beyond are no int64.
@pytest.mark.parametrize("value, expected", [
    (2**63 + 5, 9.223372036854776e18),
    (2**63, 9.223372036854776e18),
    (2**63 - 1, 9.223372036854776e18),
    (-2**63, -2**63),
    (-2**63 - 4096, -9.223372036854780e18),
    (2**64, 1.8446744073709552e19),
    (12345678901234567, 12345678901234568),
    (1e300, 1e300),
])
@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_whole_numbers_read_back_from_a_file_as_the_same_double(tmp_path, ext, value, expected):
    vm = Vm()
    vm.set_cell(1, 1, value)
    vm.set_cell_formula(1, 2, "=A1")
    path = tmp_path / f"big.{ext}"
    vm.save_workbook(str(path))
    back = verdamo.load_workbook(str(path))
    back.recalculate()
    for got in (vm.get_cell(1, 1), back.get_cell(1, 1), back.get_cell(1, 2)):
        assert got == expected and type(got) is type(expected)


def test_a_files_2_to_the_63_is_that_double(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.append([2**63, -2**63, "=2^63", "=A1=2^63"])
    wb.save(tmp_path / "src.xlsx")
    vm = verdamo.load_workbook(str(tmp_path / "src.xlsx"))
    vm.recalculate()
    want = [9.223372036854776e18, -2**63, 9.223372036854776e18, True]
    assert vm.get_range("A1:D1")[0] == want and type(vm.get_cell(1, 1)) is float
    for ext in ("xlsx", "ods"):
        vm.save_workbook(str(tmp_path / f"out.{ext}"))
        assert verdamo.load_workbook(str(tmp_path / f"out.{ext}")).get_range("A1:D1")[0] == want
    # The shortest digits of that double, which read back as it.
    assert float(openpyxl.load_workbook(tmp_path / "out.xlsx", data_only=True).active["A1"].value) == 2.0**63


@pytest.mark.parametrize("entry", ["python", "macro cell", "macro block"])
def test_a_large_whole_number_is_one_value_in_formulas_and_files(tmp_path, entry):
    vm = Vm()
    if entry == "python":
        vm.set_cell(1, 1, 12345678901234567)
    else:
        write = 'Range("A1").Value = x' if entry == "macro cell" else 'Range("A1:B1").Value = Array(x, x)'
        vm.run(f"Sub M()\n  Dim x As LongLong\n  x = 12345678901234567\n  {write}\nEnd Sub", "M")
    vm.set_cell_formula(1, 2, "=A1=12345678901234568")
    vm.set_cell_formula(1, 3, "=A1-12345678901234000")
    assert [vm.get_cell(1, c) for c in (1, 2, 3)] == [12345678901234568, True, 568]
    vm.save_workbook(str(tmp_path / "big.xlsx"))
    back = verdamo.load_workbook(str(tmp_path / "big.xlsx"))
    assert back.get_cell(1, 1) == 12345678901234568
    assert openpyxl.load_workbook(tmp_path / "big.xlsx").active["A1"].value == 12345678901234568


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


def written_by(entry, tmp_path, value):
    """What `entry` leaves after it was handed [1, value]: the cells of the
    model, or the rows of the streamed file."""
    vm = Vm()
    if entry in ("set_cell", "set_range", "append_row"):
        with pytest.raises(ValueError) as e:
            if entry == "set_cell":
                vm.set_cell(1, 2, value)
            elif entry == "set_range":
                vm.set_range("A1:B1", [[1, value]])
            else:
                vm.append_row([1, value])
        return str(e.value), vm.cells()
    path = tmp_path / "out.xlsx"
    with (verdamo.create_stream if entry == "create_stream" else verdamo.create_stream_bounded)(str(path)) as w:
        with pytest.raises(ValueError) as e:
            w.append([1, value])
        assert w.row_count == 0
    return str(e.value), list(verdamo.open_stream(str(path)))


# No file can hold NaN or an infinity: each is refused where Python hands it
# over, naming the value, and nothing is written.
@pytest.mark.parametrize("entry", ["set_cell", "set_range", "append_row", "create_stream", "create_stream_bounded"])
@pytest.mark.parametrize("value, shown", [
    (math.nan, "nan"), (math.inf, "inf"), (-math.inf, "-inf"), (FloatLike(math.nan), "nan"),
    (FloatLike(-math.inf), "-inf"),
])
def test_non_finite_numbers_are_refused_at_every_entry(tmp_path, entry, value, shown):
    message, written = written_by(entry, tmp_path, value)
    # A row or block names the cell; set_cell was given it.
    place = "" if entry == "set_cell" else "B1: "
    assert message == f"{place}cell value must be a finite number, not {shown}"
    assert not written


# One refused value of many names the cell it was meant for, and its type
# when no cell holds that type; nothing of its block or row is written.
@pytest.mark.parametrize("make, error, text", [
    (lambda: math.nan, ValueError, "cell value must be a finite number, not nan"),
    (lambda: b"x", TypeError, "Unsupported cell value type bytes"),
    (lambda: 1 + 2j, TypeError, "Unsupported cell value type complex"),
    (lambda: pytest.importorskip("pandas").NA, TypeError, "Unsupported cell value type NAType"),
    (lambda: pytest.importorskip("numpy").datetime64("2024-01-31"), TypeError,
     "Unsupported cell value type numpy.datetime64"),
    # The advice after the colon is the workbook's or the stream's own.
    (lambda: datetime.date(2024, 1, 31), TypeError, "Unsupported cell value type datetime.date (serial 45322): "),
], ids=["nan", "bytes", "complex", "pandas.NA", "numpy.datetime64", "date"])
def test_a_value_refused_in_a_block_or_row_names_its_cell(tmp_path, make, error, text):
    value = make()
    vm = Vm()
    vm.set_sheet("Data")
    vm.set_range("A1:A3", [[1], [2], [3]], sheet="sheet1")
    before = (vm.get_sheet("sheet1"), vm.get_sheet("data"))
    rows = [[r * 10 + c for c in range(4)] for r in range(40)]
    rows[16][1] = value  # row 17 of the block, its second column
    with pytest.raises(error, match="^C21: " + re.escape(text)):
        vm.set_range("B5:E44", rows)
    with pytest.raises(error, match="^B4: " + re.escape(text)):
        vm.append_row([1, value, 3], sheet="SHEET1")  # the row below the last used one
    with pytest.raises(error, match="^B1: " + re.escape(text)):
        vm.append_row([1, value])
    with pytest.raises(error, match="^column B: " + re.escape(text)):
        vm.append_row([1, value], sheet="nope")  # no sheet, so no row to name
    assert (vm.get_sheet("sheet1"), vm.get_sheet("data")) == before and vm.can_undo
    vm.undo()
    assert vm.get_sheet("sheet1") == {}
    path = tmp_path / "out.xlsx"
    with verdamo.create_stream_bounded(path) as w:
        w.append([1, 2, 3])
        w.append([1, 2, 3])
        with pytest.raises(error, match="^C3: " + re.escape(text)):
            w.append([1, 2, value])
        assert (w.row_count, w.pending_bytes) == (2, 6 * 56)
    assert [list(r) for r in verdamo.open_stream(path)] == [[1, 2, 3], [1, 2, 3]]


def test_macros_never_write_non_finite_numbers():
    vm = Vm()
    vm.run("Sub Main()\n On Error Resume Next\n Cells(1, 1).Value = WorksheetFunction.Power(10, 400)\n"
           " n = Err.Number\n Cells(1, 2).Value = 1E308 * 10\n m = Err.Number\nEnd Sub\n", "Main")
    assert (vm.variables()["n"], vm.variables()["m"]) == (1004, 6)
    assert vm.cells() == {}


@pytest.mark.parametrize("value, named", [
    (10**400, "int (beyond the float range)"), (b"1.5", "bytes"), (bytearray(b"1"), "bytearray"), ([1], "list"),
    ({}, "dict"), ((1, 2), "tuple"), (object(), "object"),
])
def test_unsupported_values_write_nothing(value, named):
    vm = Vm()
    vm.set_cell(1, 1, "before")
    with pytest.raises(TypeError, match=f"^Unsupported cell value type {re.escape(named)}$"):
        vm.set_cell(1, 1, value)
    assert vm.get_cell(1, 1) == "before"


def test_numpy_and_pandas_values_are_their_python_kinds(tmp_path):
    np = pytest.importorskip("numpy")
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"flag": [True, False], "n": np.array([3, -4], dtype=np.int8),
                          "u": np.array([7, 2**40], dtype=np.uint64), "x": np.array([2.5, 0.25], dtype=np.float32)})
    # Each value as a DataFrame hands it over (numpy.bool_, numpy.int8, ...),
    # and a numpy array's texts.
    texts = np.array(["a", ""])
    rows = [[frame[c].iloc[i] for c in frame.columns] + [texts[i]] for i in range(len(frame))]
    assert type(rows[0][0]) is np.bool_ and type(rows[0][4]) is np.str_
    want = [[True, 3, 7, 2.5, "a"], [False, -4, 2**40, 0.25, ""]]
    written = {}
    for entry in ("set_cell", "set_range", "append_row"):
        vm = Vm()
        if entry == "set_cell":
            for r, row in enumerate(rows, 1):
                for c, v in enumerate(row, 1):
                    vm.set_cell(r, c, v)
        elif entry == "set_range":
            vm.set_range("A1:E2", rows)
        else:
            for row in rows:
                vm.append_row(row)
        vm.set_cell_formula(1, 6, "=ISLOGICAL(A1)")
        assert vm.get_cell(1, 6) is True
        written[entry] = vm.get_range("A1:E2")
    path = tmp_path / "out.xlsx"
    with verdamo.create_stream(str(path)) as w:
        for row in rows:
            w.append(row)
    written["create_stream"] = verdamo.load_workbook(str(path)).get_range("A1:E2")
    assert written == {entry: want for entry in written}
    assert {entry: [[type(v) for v in row] for row in got] for entry, got in written.items()} == {
        entry: [[type(v) for v in row] for row in want] for entry in written}
    vm = Vm()
    vm.set_range("A1:B1", [list(np.array([True, False]))])
    assert vm.get_range("A1:B1") == [[True, False]]
    # A 0-d array's kind is the array's, not one its type had before.
    vm.set_range("A3:C3", [[np.array(True), np.array(7), np.array(False)]])
    assert [[type(v) for v in row] for row in vm.get_range("A3:C3")] == [[bool, int, bool]]
    # What no cell holds is refused whole, not cut to a part of it.
    for value in (np.complex128(1 + 2j), np.datetime64("2024-01-01"), np.bytes_(b"x")):
        with pytest.raises(TypeError, match=f"^Unsupported cell value type numpy.{type(value).__name__}$"):
            vm.set_cell(1, 1, value)
    assert vm.get_cell(1, 1) is True


# A date or time names its type and the two ways to write one; the text
# still starts as every refused value's does.
@pytest.mark.parametrize("value, named, formula", [
    (datetime.date(2024, 1, 31), "datetime.date (serial 45322)", "=DATE(2024,1,31)"),
    (datetime.datetime(2024, 1, 31, 9, 30), "datetime.datetime", "=DATE(2024,1,31)+TIME(9,30,0)"),
    (datetime.time(18, 5, 7), "datetime.time", "=TIME(18,5,7)"),
])
def test_dates_are_refused_with_the_way_to_write_them(value, named, formula):
    vm = Vm()
    vm.set_cell(1, 1, "before")
    for write, place in ((lambda: vm.set_cell(1, 1, value), ""), (lambda: vm.set_range("A1:A1", [[value]]), "A1: ")):
        with pytest.raises(TypeError) as e:
            write()
        assert str(e.value) == (f"{place}Unsupported cell value type {named}: write its serial number and set a "
                                f"number format with set_number_format, or a formula such as {formula}")
    assert vm.get_cell(1, 1) == "before"


# Followed, the advice gives the date itself: the serial under a date format
# and the formula both read back (openpyxl knows the fictitious 1900-02-29)
# as the day given, on either side of that day.
@pytest.mark.parametrize("value", [
    datetime.date(1900, 1, 1), datetime.date(1900, 2, 28), datetime.date(1900, 3, 1), datetime.date(2024, 1, 31),
    datetime.datetime(1900, 1, 1), datetime.datetime(1900, 3, 1, 12, 30, 15),
], ids=str)
def test_the_advice_for_a_date_gives_that_date(tmp_path, value):
    vm = Vm()
    with pytest.raises(TypeError) as e:
        vm.set_cell(1, 1, value)
    advice = re.fullmatch(r"Unsupported cell value type datetime\.\w+(?: \(serial (\d+)\))?: write its serial number "
                          r"and set a number format with set_number_format, or a formula such as (=\S+)", str(e.value))
    serial, formula = advice.groups()
    vm.set_cell_formula(1, 1, formula)
    if serial is not None:
        assert vm.get_cell(1, 1) == value  # DATE gives a day, read as a date
        vm.set_cell(1, 2, int(serial))
    vm.set_number_format("A1:B1", "yyyy-mm-dd hh:mm:ss")
    vm.save_workbook(str(tmp_path / "dates.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "dates.xlsx", data_only=True).active
    want = value if isinstance(value, datetime.datetime) else datetime.datetime.combine(value, datetime.time())
    assert ws["A1"].value == want
    if serial is not None:
        assert ws["B1"].value == want


# A date no serial of the 1900 system holds (DATE reads a year below 1900 as
# 1900 plus it, and a serial below 1 is no day) is refused saying so, at
# every entry, and the advice is text or nothing, which gives what it says.
@pytest.mark.parametrize("make, named, advice, follow", [
    (lambda: datetime.date(1850, 1, 1), "datetime.date 1850-01-01",
     'the 1900 date system has no date before 1900-01-01, so no serial number or formula gives it; write it as '
     'text, such as "1850-01-01", or None to leave the cell empty', "1850-01-01"),
    (lambda: datetime.date(1899, 12, 31), "datetime.date 1899-12-31",
     'the 1900 date system has no date before 1900-01-01, so no serial number or formula gives it; write it as '
     'text, such as "1899-12-31", or None to leave the cell empty', "1899-12-31"),
    (lambda: datetime.datetime(1899, 12, 31, 23, 59, 59), "datetime.datetime 1899-12-31 23:59:59",
     'the 1900 date system has no date before 1900-01-01, so no serial number or formula gives it; write it as '
     'text, such as "1899-12-31 23:59:59", or None to leave the cell empty', "1899-12-31 23:59:59"),
    (lambda: pytest.importorskip("pandas").NaT, "NaT",
     "a missing date, which no cell holds as a date; write None to leave the cell empty, or a text",
     None),
], ids=["1850", "1899-12-31", "datetime 1899", "NaT"])
def test_dates_before_1900_and_nat_are_refused_advising_text(tmp_path, make, named, advice, follow):
    value = make()
    vm = Vm()
    vm.set_cell(1, 1, "before")
    path = tmp_path / "out.xlsx"
    with verdamo.create_stream(str(path)) as w:
        for write, place in ((lambda: vm.set_cell(1, 1, value), ""),
                             (lambda: vm.set_range("A1:B1", [[1, value]]), "B1: "),
                             (lambda: w.append([1, value]), "B1: ")):
            with pytest.raises(TypeError) as e:
                write()
            assert str(e.value) == f"{place}Unsupported cell value type {named}: {advice}"
        assert w.row_count == 0
    assert vm.cells() == {(1, 1): "before"}
    vm.set_cell(1, 1, follow)
    assert vm.get_cell(1, 1) == follow


def test_a_values_own_conversion_error_propagates():
    class Broken:
        def __float__(self):
            raise ZeroDivisionError("inside")

    vm = Vm()
    with pytest.raises(ZeroDivisionError, match="inside"):
        vm.set_cell(1, 1, Broken())
    with pytest.raises(ZeroDivisionError, match="^inside$"):  # as raised, not led by its cell
        vm.set_range("A1:B1", [[1, Broken()]])
    vm.set_cell(1, 1, 2)  # the object is usable again
    assert vm.cells() == {(1, 1): 2}


@pytest.mark.parametrize("call, error, message", [
    (lambda vm: vm.get_cell(-1, 1), ValueError, "^row must be between 1 and 1_048_576$"),
    (lambda vm: vm.get_cell(1, 2**32), ValueError, "^col must be between 1 and 16_384$"),
    (lambda vm: vm.get_cell(1.0, 1), TypeError, "row"),
    (lambda vm: vm.get_cell("1", 1), TypeError, "row"),
    (lambda vm: vm.get_cell(1), TypeError, "col"),
    (lambda vm: vm.set_cell(1, 1), TypeError, "value"),
    (lambda vm: vm.set_cell(1, 1, 1, trigger_events=1), TypeError, "trigger_events"),
    (lambda vm: vm.set_cell(1, 1, 1, trigger_events=None), TypeError, "trigger_events"),
    (lambda vm: vm.set_cell(1, 1, 1, False, 5), TypeError, "set_cell"),
    (lambda vm: vm.set_cell(1, 1, value=1, row=2), TypeError, "row"),
    (lambda vm: vm.set_enable_events(0), TypeError, "enabled"),
    (lambda vm: vm.snapshot(include_formulas=None), TypeError, "include_formulas"),
    (lambda vm: vm.set_budgets(max_cells=-1), OverflowError, "max_cells"),
    (lambda vm: vm.set_budgets(max_cells=1.5), TypeError, "max_cells"),
    (lambda vm: vm.undo(True), TypeError, "undo"),
])
def test_binding_refusals(call, error, message):
    vm = Vm()
    with pytest.raises(error, match=message):
        call(vm)
    assert vm.cells() == {}


def test_get_cell_reads_unwritten_cells_as_none_and_refuses_zero():
    vm = Vm()
    assert vm.get_cell(5, 5) is None
    with pytest.raises(ValueError, match="^row must be between 1 and 1_048_576$"):
        vm.get_cell(0, 0)


@pytest.mark.parametrize("row, col, message", [
    (0, 1, "row must be between 1 and 1_048_576"),
    (1, 0, "col must be between 1 and 16_384"),
    (1048577, 1, "row must be between 1 and 1_048_576"),
    (1, 16385, "col must be between 1 and 16_384"),
])
def test_set_cell_refuses_coordinates_off_the_grid(row, col, message):
    vm = Vm()
    with pytest.raises(ValueError) as info:
        vm.set_cell(row, col, 1)
    assert str(info.value) == message
    assert vm.cells() == {} and not vm.can_undo


def test_set_cell_and_none_clears():
    vm = Vm()
    vm.set_cell(1, 1, 5)
    assert vm.get_cell(1, 1) == 5 and vm.cells() == {(1, 1): 5}
    assert vm.set_cell(1, 1, None) is None
    assert vm.cells() == {} and vm.can_undo


def test_trigger_events_needs_a_parsed_program():
    vm = Vm()
    vm.set_cell(1, 1, "old")
    with pytest.raises(RuntimeError) as info:
        vm.set_cell(1, 1, "new", trigger_events=True)
    assert str(info.value) == "trigger_events requires a previously parsed VBA program"
    assert vm.get_cell(1, 1) == "old"


def test_budgets_apply_to_writes_and_refusals_change_nothing():
    vm = Vm()
    vm.set_budgets(max_string_bytes=4)
    with pytest.raises(ValueError) as info:
        vm.set_cell(1, 1, "hello")
    assert str(info.value) == "BUDGET: VBA string size limit exceeded (5 bytes; maximum is 4)"
    assert vm.cells() == {} and not vm.can_undo
    # Applied, this call would reset the string budget to its default.
    with pytest.raises(ValueError, match="^max_cells must be greater than zero$"):
        vm.set_budgets(max_cells=0)
    with pytest.raises(ValueError, match="BUDGET"):
        vm.set_cell(1, 1, "hello")
    vm.set_budgets()  # omitted keywords go back to their defaults
    vm.set_cell(1, 1, "hello")
    vm.set_budgets(max_string_bytes=None)
    vm.set_cell(1, 2, "x" * 20_000_000)
    assert len(vm.get_cell(1, 2)) == 20_000_000


@pytest.mark.parametrize("kwargs, message", [
    ({"max_instructions": 0, "max_cells": 0}, "max_instructions must be greater than zero"),
    ({"max_call_depth": 0, "max_cells": 0}, "max_call_depth must be greater than zero"),
    ({"max_string_bytes": 0}, "max_string_bytes must be greater than zero"),
    ({"max_array_elements": 0}, "max_array_elements must be greater than zero"),
    ({"max_cells": 0}, "max_cells must be greater than zero"),
])
def test_zero_budgets_name_the_first_failing_keyword(kwargs, message):
    with pytest.raises(ValueError) as info:
        Vm().set_budgets(**kwargs)
    assert str(info.value) == message


def test_a_vm_in_use_in_another_thread_says_it_is_busy_there():
    import threading
    vm = Vm()
    ended = []

    def busy():
        # Long enough for the other thread's turns, which a run gives now and
        # then; the instruction budget ends it.
        try:
            vm.run("Sub Busy()\n Do\n Loop\nEnd Sub\n", "Busy")
        except RuntimeError as e:
            ended.append(str(e))

    run = threading.Thread(target=busy)
    run.start()
    seen = set()
    while run.is_alive() and len(seen) < 2:
        for use in (lambda: vm.get_cell(1, 1), lambda: vm.set_cell(1, 1, 1)):
            try:
                use()
            except RuntimeError as e:
                seen.add(str(e))
    run.join()
    assert ended[0].startswith("BUDGET: VBA instruction limit exceeded")
    assert seen == {"Vm is busy in another thread: a Vm serves one call at a time, and a long call lets other "
                    "threads run meanwhile; call it from one thread, hold a lock around its calls, or give each "
                    "thread its own fork()"}
    vm.set_cell(1, 1, 2)
    assert vm.get_cell(1, 1) == 2


def test_reentrant_use_during_set_cell_is_refused():
    vm = Vm()
    seen = []

    class Reader:
        def __float__(self):
            for read in (lambda: vm.get_cell(1, 1), lambda: vm.can_undo, vm.snapshot):
                try:
                    read()
                except RuntimeError as e:
                    seen.append(str(e))
            return 1.0

    class Writer:
        def __float__(self):
            try:
                vm.set_cell(2, 2, 1)
            except RuntimeError as e:
                seen.append(str(e))
            return 2.0

    vm.set_cell(1, 1, Reader())
    vm.set_cell(1, 2, Writer())
    assert seen == ["Already mutably borrowed"] * 3 + ["Already borrowed"]
    assert vm.cells() == {(1, 1): 1.0, (1, 2): 2.0}
    # Borrows are given back, also after a refused call.
    assert vm.snapshot()["sheets"]["sheet1"] == {(1, 1): 1.0, (1, 2): 2.0}


def test_events_switch():
    vm = Vm()
    assert vm.set_enable_events(False) is None
    assert vm.enable_events is False
    assert vm.fork().enable_events is False
    vm.set_enable_events(enabled=True)
    assert vm.enable_events is True


def test_fork_is_independent():
    vm = Vm(timeout_ms=50)
    vm.set_cell(1, 1, "a")
    vm.set_cell(1, 1, "b")
    copy = vm.fork()
    copy.set_cell(1, 1, "fork")
    assert vm.get_cell(1, 1) == "b" and copy.get_cell(1, 1) == "fork"
    # History is copied too, and each side undoes on its own.
    assert copy.undo() and copy.get_cell(1, 1) == "b"
    assert copy.undo() and copy.get_cell(1, 1) == "a"
    assert vm.get_cell(1, 1) == "b" and vm.undo() and vm.get_cell(1, 1) == "a"


def test_fork_copies_an_open_transaction():
    vm = Vm()
    vm.begin_transaction()
    vm.set_cell(1, 1, 1)
    copy = vm.fork()
    assert copy.abort_transaction() is True and copy.cells() == {}
    assert vm.cells() == {(1, 1): 1}
    assert vm.commit_transaction() is True


def test_text_that_is_not_unicode_scalar_values_is_refused():
    vm = Vm()
    for write in (lambda: vm.set_cell(1, 1, "a\ud800"), lambda: vm.set_cell_formula(1, 1, '="\ud800"'),
                  lambda: vm.set_cell_formula_batch({(1, 1): '="\ud800"'})):
        with pytest.raises(UnicodeEncodeError):
            write()
    assert vm.cells() == {} and not vm.can_undo
