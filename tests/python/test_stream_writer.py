"""StreamWriter, create_stream and create_stream_bounded: admission limits,
the package written, what a with-block leaves behind, and the output read
back by openpyxl, by expat and by our own reader."""
import datetime
import inspect
import os
import re
import xml.parsers.expat
import zipfile

import openpyxl
import pytest

import office
import verdamo

SHEET = "xl/worksheets/sheet1.xml"


def sheet_xml(path):
    return zipfile.ZipFile(path).read(SHEET).decode()


def rows_of(path):
    return list(verdamo.open_stream(str(path), include_row_numbers=True))


def test_signatures():
    assert str(inspect.signature(verdamo.create_stream)) == \
        "(path, max_pending_bytes=None, max_rows=None, max_columns=None)"
    assert str(inspect.signature(verdamo.StreamWriter)) == \
        "(path, max_pending_bytes=None, max_rows=None, max_columns=None)"
    assert str(inspect.signature(verdamo.create_stream_bounded)) == \
        "(path, *, max_row_bytes=16777216, max_work_bytes=1073741824, max_rows=1048576, max_columns=16384)"


@pytest.mark.parametrize("make, exc, message", [
    (lambda p: verdamo.create_stream(p, max_pending_bytes=0), ValueError, "max_pending_bytes must be greater than zero"),
    (lambda p: verdamo.create_stream(p, max_rows=0, max_columns=0), ValueError, "max_rows must be greater than zero"),
    (lambda p: verdamo.StreamWriter(p, max_columns=0), ValueError, "max_columns must be greater than zero"),
    (lambda p: verdamo.create_stream_bounded(p, max_work_bytes=0), ValueError,
     "max_row_bytes and max_work_bytes must be greater than zero"),
    (lambda p: verdamo.create_stream_bounded(p, max_rows=1048577), ValueError,
     "bounded writer requires 1..1048576 rows and 1..16384 columns"),
    (lambda p: verdamo.create_stream_bounded(p, max_columns=0), ValueError,
     "bounded writer requires 1..1048576 rows and 1..16384 columns"),
    (lambda p: verdamo.create_stream_bounded(p, max_rows=None), TypeError, None),
    (lambda p: verdamo.create_stream_bounded(p, 5), TypeError, None),
    (lambda p: verdamo.create_stream(os.path.join(p, "no", "dir.xlsx")), OSError, None),
], ids=range(9))
def test_construction_refusals_leave_nothing(tmp_path, make, exc, message):
    with pytest.raises(exc) as info:
        make(str(tmp_path / "out.xlsx") if exc is not OSError else str(tmp_path))
    if message:
        assert str(info.value) == message
    assert os.listdir(tmp_path) == []


def test_limits_read_as_given(tmp_path):
    legacy = verdamo.create_stream(str(tmp_path / "a.xlsx"), max_rows=None)
    assert (legacy.max_rows, legacy.max_columns, legacy.max_row_bytes) == (None, None, None)
    assert legacy.max_pending_bytes == legacy.max_work_bytes == 67108864
    bounded = verdamo.create_stream_bounded(str(tmp_path / "b.xlsx"), max_row_bytes=100, max_work_bytes=1000)
    assert (bounded.max_rows, bounded.max_columns, bounded.max_row_bytes) == (1048576, 16384, 100)
    assert bounded.max_pending_bytes == bounded.max_work_bytes == 1000
    legacy.abort()
    bounded.abort()


class Unconvertible:
    pass


# (writer options, rows appended in order; each row's outcome: None for
# success or (exception, message)), then row_count and pending_bytes.
class FailingRow:
    """A row whose reading raises."""

    def __getitem__(self, i):
        return 1 // 0


APPEND_CASES = [
    ("row limit", dict(max_rows=2), [([1], None), ([2], None),
                                     ([3], (MemoryError, "stream writer pending rows exceed the limit of 2 rows"))],
     2, 112),
    ("column limit before converting the extra value", dict(max_columns=3),
     [([1, 2, 3, Unconvertible()], (MemoryError, "stream writer row exceeds the limit of 3 columns"))], 0, 0),
    ("per-row estimate", dict(bounded=True, max_row_bytes=112),
     [([1, 2], None), ([1, 2, 3], (MemoryError, "stream writer row exceeds max_row_bytes")),
      (["ab", 1], (MemoryError, "stream writer row exceeds max_row_bytes"))], 1, 112),
    # Every value written counts, not the rows in memory: the message says so
    # and where the limit is set.
    ("cumulative estimate", dict(max_pending_bytes=200),
     [([1, 2], None), (["x", 1], (MemoryError, "stream writer reached max_pending_bytes (200 bytes): it counts every "
                                               "value written since the start (56 bytes each, plus a text's UTF-8 "
                                               "bytes), not the rows held in memory; pass a larger max_pending_bytes "
                                               "to create_stream, or use create_stream_bounded, which allows "
                                               "1073741824 bytes in all by default and limits each row")),
      ([1], None)], 2, 168),
    ("cumulative estimate, bounded", dict(bounded=True, max_work_bytes=200),
     [([1, 2], None), ([1, 2], (MemoryError, "stream writer reached max_work_bytes (200 bytes): it counts every value "
                                             "written since the start (56 bytes each, plus a text's UTF-8 bytes), not "
                                             "the rows held in memory; pass a larger max_work_bytes to "
                                             "create_stream_bounded"))], 1, 112),
    ("three rows of two numbers", {}, [([1, 2], None)] * 3, 3, 336),
    ("empty row", {}, [([], (ValueError, "row must not be empty"))], 0, 0),
    ("unsupported value", {}, [([1, b"x"], (TypeError, "B1: Unsupported cell value type bytes"))], 0, 0),
    ("iteration error", {}, [(FailingRow(), (ZeroDivisionError, None))], 0, 0),
    # A text is not a row of its characters, nor an iterator a sequence.
    ("a str is refused", {}, [("abc", (TypeError, "append() argument 'values' must be a sequence of values, not str")),
                              ([1], None)], 1, 56),
    ("a generator is refused", {}, [((x for x in [1]), (TypeError, "append() argument 'values' must be a sequence of "
                                                                   "values, not generator"))], 0, 0),
]


def test_append_docstring_says_what_it_does():
    doc = verdamo.StreamWriter.append.__doc__
    assert "iterated" not in doc and "character" not in doc
    assert "A str, bytes or dict is not a row and raises TypeError" in doc


@pytest.mark.parametrize("options, appends, rows, pending", [c[1:] for c in APPEND_CASES],
                         ids=[c[0] for c in APPEND_CASES])
def test_append_admission(tmp_path, options, appends, rows, pending):
    path = str(tmp_path / "out.xlsx")
    options = dict(options)
    bounded = options.pop("bounded", False)
    w = (verdamo.create_stream_bounded if bounded else verdamo.create_stream)(path, **options)
    for values, outcome in appends:
        if outcome is None:
            w.append(values)
            continue
        exc, message = outcome
        with pytest.raises(exc) as info:
            w.append(values)
        if message:
            assert str(info.value) == message
        assert not w.closed
    assert (w.row_count, w.pending_bytes) == (rows, pending)
    w.close()
    assert w.pending_bytes == 0 and w.row_count == rows
    assert len(rows_of(path)) == rows


def test_cells_written(tmp_path):
    path = tmp_path / "out.xlsx"
    with verdamo.create_stream(str(path)) as w:
        w.append([1, None, 3])
        w.append(("a", "b", "c"))
        w.append([None, None])
        w.append([True, False])
    xml = sheet_xml(path)
    assert '<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row>' in xml
    assert ('<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">a</t></is></c>'
            '<c r="B2" t="inlineStr"><is><t xml:space="preserve">b</t></is></c>') in xml
    assert '<row r="3"></row>' in xml
    assert '<c r="A4" t="b"><v>1</v></c><c r="B4" t="b"><v>0</v></c>' in xml
    assert rows_of(path) == [(1, [1, None, 3]), (2, ["a", "b", "c"]), (3, []), (4, [True, False])]


def test_an_empty_text_reads_back_as_an_empty_text(tmp_path):
    # As set_cell(1, 1, "") saves it: a text, not an empty cell.
    path = tmp_path / "out.xlsx"
    with verdamo.create_stream(str(path)) as w:
        w.append(["", "a", None, ""])
    want = ["", "a", None, ""]
    assert rows_of(path) == [(1, want)]
    assert verdamo.load_workbook(str(path)).get_range("A1:D1") == [want]
    assert [c.value for c in openpyxl.load_workbook(path).active[1]] == want


def test_package_layout(tmp_path):
    path = tmp_path / "out.xlsx"
    verdamo.create_stream(str(path)).close()
    infos = zipfile.ZipFile(path).infolist()
    assert [(i.filename, i.file_size) for i in infos] == [
        ("[Content_Types].xml", 645), ("_rels/.rels", 261), ("xl/workbook.xml", 249),
        ("xl/_rels/workbook.xml.rels", 389), (SHEET, 109 + len("</sheetData></worksheet>")), ("xl/styles.xml", 428)]
    assert {(i.compress_type, i.date_time) for i in infos} == {(zipfile.ZIP_DEFLATED, (1980, 1, 1, 0, 0, 0))}
    assert sheet_xml(path) == ('<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/'
                               'spreadsheetml/2006/main"><sheetData></sheetData></worksheet>')


def test_text_and_large_numbers_round_trip(tmp_path):
    path = tmp_path / "out.xlsx"
    texts = ["a\x01b", "_x0041_", "line\r\nbreak", "<&>\"'", "\ufffe", "x\x85\x7fy"]
    with verdamo.create_stream(str(path)) as w:
        w.append(texts)
        w.append([1e21, 0.1, -1e308])
    parser = xml.parsers.expat.ParserCreate()
    parser.Parse(zipfile.ZipFile(path).read(SHEET), True)
    assert rows_of(path) == [(1, texts), (2, [10**21, 0.1, -1e308])]


def test_openpyxl_reads_the_same_values_and_types(tmp_path):
    path = tmp_path / "out.xlsx"
    rows = [[1, 2.5, "text", True, None, verdamo.ExcelError("#N/A")],
            [None, -7, "ünïcode ✓", False, 12345678901, verdamo.ExcelError("#DIV/0!")]]
    with verdamo.create_stream_bounded(str(path)) as w:
        for row in rows:
            w.append(row)
    ws = openpyxl.load_workbook(path).active
    got = [[(c.value, c.data_type) for c in r] for r in ws.iter_rows()]
    expected = [[(str(v), "e") if isinstance(v, verdamo.ExcelError) else
                 (v, "n" if v is None or type(v) in (int, float) else "s" if isinstance(v, str) else "b")
                 for v in row] for row in rows]
    assert got == expected


def test_office_opens_the_output(tmp_path):
    path = tmp_path / "out.xlsx"
    with verdamo.create_stream(str(path)) as w:
        w.append([1, 2.5, "a & <c>", True])
        w.append([None, verdamo.ExcelError("#NUM!"), verdamo.ExcelError("#N/A")])
    cells = office.values(path, tmp_path / "lo")["Sheet1"]
    assert {k: v for k, v in cells.items() if k[0] == 1} == {(1, 1): 1, (1, 2): 2.5, (1, 3): "a & <c>",
                                                              (1, 4): True}
    assert cells[(2, 2)] == "#NUM!" and cells[(2, 3)] == "#N/A"


# A stream writes no number formats or formulas: a refused date says what a
# stream writer can write instead, and nothing of its row is written.
@pytest.mark.parametrize("value, kind, serial, text", [
    (datetime.date(2024, 1, 2), "datetime.date (serial 45293)", "45293", "2024-01-02"),
    (datetime.datetime(2024, 1, 2, 12, 0), "datetime.datetime", "45293.5", "2024-01-02 12:00:00"),
    (datetime.time(6, 0), "datetime.time", "0.25", "06:00:00"),
])
def test_a_date_is_refused_with_advice_a_stream_can_follow(tmp_path, value, kind, serial, text):
    path = tmp_path / "out.xlsx"
    with verdamo.create_stream(str(path)) as w:
        with pytest.raises(TypeError) as info:
            w.append(["when", value])
        assert str(info.value) == (
            f"B1: Unsupported cell value type {kind}: a stream writes no number formats or formulas, so write its "
            f'serial number, {serial}, as a number (it shows as that number), or a text such as "{text}"')
        assert "set_number_format" not in str(info.value) and w.row_count == 0
        w.append(["when", float(serial), text])
    assert rows_of(path) == [(1, ["when", float(serial), text])]


def test_close_abort_and_with_blocks(tmp_path):
    path = tmp_path / "out.xlsx"
    with pytest.raises(KeyError):
        with verdamo.create_stream(str(path)) as w:
            w.append([1])
            assert len(os.listdir(tmp_path)) == 1  # the temporary file only
            raise KeyError("block")
    assert w.closed and os.listdir(tmp_path) == []

    w = verdamo.create_stream(str(path))
    w.append([1])
    w.close()
    w.close()
    w.abort()
    assert w.closed and os.listdir(tmp_path) == ["out.xlsx"]
    with pytest.raises(ValueError, match="^stream writer is closed$"):
        w.append([2])

    w = verdamo.create_stream(str(path))
    w.append([9])
    del w
    assert os.listdir(tmp_path) == ["out.xlsx"]
    assert rows_of(path) == [(1, [1])]
    # The file appears only at close(): a writer dropped unclosed leaves none.
    w = verdamo.create_stream(str(tmp_path / "new.xlsx"))
    w.append([1])
    del w
    assert os.listdir(tmp_path) == ["out.xlsx"]


def test_values_cannot_reenter_the_writer(tmp_path):
    w = verdamo.create_stream(str(tmp_path / "out.xlsx"))

    class Values:  # a sequence whose items call back into the writer
        def __getitem__(self, i):
            if i > 0:
                w.close()
            return 1

    with pytest.raises(RuntimeError, match="Already borrowed"):
        w.append(Values())
    assert not w.closed and w.row_count == 0
    w.abort()


def test_failed_close_removes_the_temporary_file(tmp_path):
    path = tmp_path / "out.xlsx"
    w = verdamo.create_stream(str(path))
    w.append([1])
    path.mkdir()  # the target can no longer be replaced by a file
    with pytest.raises(IsADirectoryError, match="cannot publish output: "):
        w.close()
    assert w.closed and w.pending_bytes == 0
    assert os.listdir(tmp_path) == ["out.xlsx"] and path.is_dir()


# ---- What the name of the output asks for ----

MAIN = "/xl/workbook.xml"
XLSX_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
XLSM_MAIN = "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
WRITERS = [verdamo.create_stream, verdamo.create_stream_bounded, verdamo.StreamWriter]


def main_content_type(path):
    types = zipfile.ZipFile(path).read("[Content_Types].xml").decode()
    return re.search(r'PartName="/xl/workbook.xml" ContentType="([^"]+)"', types).group(1)


def test_an_xlsm_stream_is_a_macro_enabled_package_every_reader_opens(tmp_path):
    # The package kind a save gives the same name; each file is read back by
    # us, by openpyxl and by LibreOffice.
    row = [1, 2.5, "a & <b>", True, None, verdamo.ExcelError("#N/A")]
    made = {}
    for i, (name, kind) in enumerate([("x.xlsx", XLSX_MAIN), ("y.XLSM", XLSM_MAIN), ("z.Xlsx", XLSX_MAIN)]):
        path = tmp_path / name
        with WRITERS[i](str(path)) as w:
            w.append(row)
        saved = tmp_path / f"saved-{name}"
        verdamo.Vm().save_workbook(str(saved))
        assert main_content_type(path) == main_content_type(saved) == kind
        assert rows_of(path) == [(1, row)]
        assert verdamo.load_workbook(str(path)).get_range("A1:F1") == [row]
        assert [c.value for c in openpyxl.load_workbook(path).active[1]] == [1, 2.5, "a & <b>", True, None, "#N/A"]
        made[name] = path
    lo = tmp_path / "lo"
    for name, path in made.items():
        assert office.values(path, lo)["Sheet1"] == {(1, 1): 1, (1, 2): 2.5, (1, 3): "a & <b>", (1, 4): True,
                                                     (1, 6): "#N/A"}, name


@pytest.mark.parametrize("name, saved", [
    ("out.ods", True), ("out.ODS", True), ("out.csv", False), ("out.xls", False), ("out.xlsb", False),
    ("out", False), (".xlsx", False), ("out.xlsx.bak", False)])
def test_a_name_no_stream_can_write_is_refused_before_any_file(tmp_path, name, saved):
    # The same reading of the name as a save's: what neither can write is
    # refused by both; .ods is a save's alone.
    for make in WRITERS:
        with pytest.raises(ValueError, match=r"^unsupported output extension for a stream; use \.xlsx or \.xlsm$"):
            make(str(tmp_path / name))
        assert os.listdir(tmp_path) == []
    if saved:
        verdamo.Vm().save_workbook(str(tmp_path / name))
        assert os.listdir(tmp_path) == [name]
    else:
        with pytest.raises(OSError, match="unsupported output extension; use .xlsx, .xlsm, or .ods"):
            verdamo.Vm().save_workbook(str(tmp_path / name))
        assert os.listdir(tmp_path) == []
