import ctypes
import inspect
import os
import struct
import zipfile

import openpyxl
import pytest

import verdamo


@pytest.fixture
def book(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 42
    ws["A2"] = 2.5
    ws["A3"] = "text"
    ws["A4"] = True
    ws["B1"] = "=A1*2"
    ws.merge_cells("C1:D2")
    ws.row_dimensions[5].hidden = True
    second = wb.create_sheet("Second")
    second["B2"] = "two"
    hidden = wb.create_sheet("Secret")
    hidden.sheet_state = "veryHidden"
    wb.defined_names["Rate"] = openpyxl.workbook.defined_name.DefinedName("Rate", attr_text="Data!$A$1")
    path = tmp_path / "book.xlsx"
    wb.save(path)
    return path


def test_signature():
    assert str(inspect.signature(verdamo.load_workbook)) == (
        "(path, sheet=None, on_msgbox='skip', max_work_units=None, timeout_ms=None, "
        "cancellation=None, external_links='preserve', max_memory_bytes=1073741824)")


def test_loads_cells_sheets_and_names(book):
    vm = verdamo.load_workbook(str(book))
    assert vm.active_sheet() == "data"
    assert vm.cells()[(1, 1)] == 42
    assert vm.get_cell(2, 1) == 2.5
    assert vm.get_cell(3, 1) == "text"
    assert vm.get_cell(4, 1) is True
    # openpyxl writes no cached value: the formula cell stays empty until recalculated.
    assert vm.get_cell(1, 2) is None
    vm.recalculate()
    assert vm.get_cell(1, 2) == 84
    snap = vm.snapshot()
    assert snap["sheet_order"] == ["data", "second", "secret"]
    assert snap["sheet_states"]["secret"] == "veryHidden"
    assert snap["merged_ranges"]["data"] == ["C1:D2"]
    assert vm.get_sheet("Second") == {(2, 2): "two"}
    assert vm.defined_names() == {"Rate": "Data!$A$1"}
    assert vm.workbook_date1904 is False


def test_sheet_choice_and_options(book):
    assert verdamo.load_workbook(str(book), sheet="SECOND").active_sheet() == "second"
    with pytest.raises(ValueError, match=r"^Sheet 'NoWhere' not found$"):
        verdamo.load_workbook(str(book), sheet="NoWhere")
    assert verdamo.load_workbook(str(book), external_links="DROP", on_msgbox="error").active_sheet() == "data"
    with pytest.raises(ValueError, match="external_links must be 'preserve', 'reject', or 'drop'"):
        verdamo.load_workbook(str(book), external_links="keep")
    with pytest.raises(TypeError):
        verdamo.load_workbook(str(book), on_msgbox=None)


@pytest.mark.parametrize("kwargs, message", [
    ({"max_work_units": 0}, "max_work_units must be greater than zero"),
    ({"timeout_ms": 0}, "read timeout_ms must be greater than zero"),
])
def test_option_checks_come_before_the_file(kwargs, message):
    with pytest.raises(ValueError, match=message):
        verdamo.load_workbook("/nonexistent/missing.xlsx", **kwargs)


def test_read_failures_are_os_errors(book, tmp_path):
    cancel = verdamo.ReadCancellation()
    cancel.cancel()
    with pytest.raises(OSError, match="^READER_CANCELED: workbook read was canceled$"):
        verdamo.load_workbook(str(book), cancellation=cancel)
    with pytest.raises(OSError, match="^unsupported input extension; use .xlsx, .xlsm, or .ods$"):
        verdamo.load_workbook(str(tmp_path / "book.csv"))
    with pytest.raises(OSError, match="^READER_WORK_BUDGET: "):
        verdamo.load_workbook(str(book), max_work_units=5000)
    with pytest.raises(OSError):
        verdamo.load_workbook(str(tmp_path / "missing.xlsx"))

    broken = tmp_path / "broken.xlsx"
    with zipfile.ZipFile(book) as src, zipfile.ZipFile(broken, "w") as dst:
        for item in src.infolist():
            if item.filename != "xl/_rels/workbook.xml.rels":
                dst.writestr(item, src.read(item))
    with pytest.raises(OSError, match="^xl/_rels/workbook.xml.rels: specified file not found in archive$"):
        verdamo.load_workbook(str(broken))


def test_workbook_without_sheets(tmp_path):
    empty = tmp_path / "empty.xlsx"
    with zipfile.ZipFile(empty, "w") as z:
        z.writestr("xl/workbook.xml", "<workbook><sheets/></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", "<Relationships/>")
    with pytest.raises(ValueError, match="^Workbook has no sheets$"):
        verdamo.load_workbook(str(empty))


def test_macros_know_the_loaded_workbook_by_its_file_name(book):
    vm = verdamo.load_workbook(str(book))
    vm.run('Sub Main()\n Range("E1").Value = ThisWorkbook.Name\n'
           ' Workbooks("BOOK.xlsx").Worksheets("Second").Range("E2").Value = 7\nEnd Sub\n', "Main")
    assert vm.get_cell(1, 5) == "book.xlsx"
    assert vm.get_range("E2", sheet="Second") == [[7]]
    with pytest.raises(Exception, match="Workbook 'other.xlsx' not found"):
        vm.run('Sub Main()\n Workbooks("other.xlsx").Worksheets(1).Range("A1").Value = 1\nEnd Sub\n', "Main")


class OpenCounter:
    """Counts the opens of one file as the kernel reports them; the reads after
    each open keep two opens from merging into one event."""

    IN_ACCESS, IN_CLOSE_NOWRITE, IN_OPEN, IN_NONBLOCK = 0x1, 0x10, 0x20, 0o4000

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(self.IN_NONBLOCK)
        assert self.fd >= 0
        assert libc.inotify_add_watch(self.fd, str(path).encode(),
                                      self.IN_OPEN | self.IN_ACCESS | self.IN_CLOSE_NOWRITE) >= 0
        self.count = 0

    def opens(self):
        while True:
            try:
                buf = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            off = 0
            while off < len(buf):
                _, mask, _, size = struct.unpack_from("iIII", buf, off)
                self.count += bool(mask & self.IN_OPEN)
                off += 16 + size

    def close(self):
        os.close(self.fd)


@pytest.fixture
def named_book(book):
    wb = openpyxl.load_workbook(book)
    wb["Data"].sheet_properties.codeName = "DataCode"
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    wb.save(book)
    return book


@pytest.mark.parametrize("suffix", [".xlsx", ".ods"])
def test_a_load_reads_the_file_once_and_later_calls_never(named_book, tmp_path, suffix):
    path = named_book
    if suffix == ".ods":
        path = tmp_path / "book.ods"
        verdamo.load_workbook(str(named_book)).save_workbook(str(path))
    counter = OpenCounter(path)
    try:
        vm = verdamo.load_workbook(str(path))
        assert counter.opens() == 1
        assert vm.workbook_date1904 is True  # an .ods keeps it in its null date
        vm.defined_names()
        vm.run_with_events("Sub Main()\n Range(\"A1\") = 1\nEnd Sub\n", "Main")
        vm.save_workbook(str(tmp_path / "out.xlsx"))
        assert counter.opens() == 1
    finally:
        counter.close()


@pytest.mark.parametrize("change", ["replace", "delete"])
def test_what_happens_to_the_file_after_a_load_changes_nothing(named_book, tmp_path, change):
    vm = verdamo.load_workbook(str(named_book))
    if change == "replace":
        other = openpyxl.Workbook()
        other.active.title = "Data"
        other.defined_names["Other"] = openpyxl.workbook.defined_name.DefinedName("Other", attr_text="Data!$B$2")
        other.save(named_book)
    else:
        named_book.unlink()
    assert vm.defined_names() == {"Rate": "Data!$A$1"}
    vm.run_with_events("Sub Main()\n Range(\"A1\") = 1\nEnd Sub\n", "Main")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    saved = verdamo.load_workbook(str(out))
    assert saved.defined_names() == {"Rate": "Data!$A$1"}
    assert saved.get_sheet("Second") == {(2, 2): "two"}
