"""StreamReader and open_stream: rows of files written by other libraries
against openpyxl's read-only rows, worksheet text as other writers lay it out
against a full load, and the reader's life: limits, failures, waits, closing,
and a dropped reader's worker ending."""
import gc
import inspect
import os
import re
import time
import zipfile

import openpyxl
import pytest
import xlsxwriter

import verdamo


def repack(src, dst, edits):
    """Copies the package, passing the entries named in `edits` through their
    function (None for an entry the package lacks)."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename in edits:
                data = edits[item.filename](data)
            zout.writestr(item.filename, data)
        for name in set(edits) - set(zin.namelist()):
            zout.writestr(name, edits[name](None))
    return str(dst)


def with_sheet_xml(tmp_path, body, shared=None, name="raw.xlsx"):
    """An openpyxl workbook whose first worksheet part is replaced by `body`."""
    base = tmp_path / "base.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.active["A1"] = "x"
    wb.save(base)
    edits = {"xl/worksheets/sheet1.xml": lambda _: body.encode()}
    if shared is not None:
        edits["xl/sharedStrings.xml"] = lambda _: shared.encode()
    return repack(base, tmp_path / name, edits)


def sheet(rows_xml, root="worksheet"):
    return (f'<{root} xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f"<sheetData>{rows_xml}</sheetData></{root}>")


def numbered_rows(first, last):
    return "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(first, last + 1))


def value_key(v, is_error=False):
    if isinstance(v, verdamo.ExcelError) or is_error:
        return ("error", str(v))
    return v


def stream_dict(path, **kw):
    return {n: [value_key(v) for v in values]
            for n, values in verdamo.open_stream(path, include_row_numbers=True, **kw) if values}


def openpyxl_dict(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    out = {}
    for row in wb.worksheets[0].iter_rows():
        cells = [c for c in row if getattr(c, "row", None) is not None and c.value is not None]
        if not cells:
            continue
        values = [None] * max(c.column for c in cells)
        for c in cells:
            values[c.column - 1] = value_key(c.value, c.data_type == "e")
        out[cells[0].row] = values
    wb.close()
    return out


# ---- Oracles: files of other writers read as openpyxl reads them.

def write_openpyxl(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append([1, 2.5, "text", True, "#N/A"])
    ws["C3"] = -7
    ws["F3"] = "later"
    ws["B4"] = False
    ws["E4"] = "#DIV/0!"
    ws["A6"] = 1e-9
    ws["B6"] = "  spaced  "
    wb.save(path)


def write_xlsxwriter(path, constant_memory):
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": constant_memory})
    ws = wb.add_worksheet()
    ws.write_row(0, 0, [1, 2.25, "shared", True])
    ws.write(2, 1, "gap before")
    ws.write_boolean(2, 3, False)
    ws.write_number(3, 0, 12345678901)
    ws.write_string(4, 2, "ünïcode ✓")
    wb.close()


@pytest.mark.parametrize("writer", [
    write_openpyxl,
    lambda p: write_xlsxwriter(p, False),
    lambda p: write_xlsxwriter(p, True),  # inline strings
], ids=["openpyxl", "xlsxwriter", "xlsxwriter-constant-memory"])
def test_streamed_rows_equal_openpyxl_read_only(tmp_path, writer):
    path = tmp_path / "book.xlsx"
    writer(path)
    assert stream_dict(str(path)) == openpyxl_dict(path)


# ---- Worksheet text as writers lay it out.

def test_rows_after_any_white_space_and_under_a_prefix_all_stream(tmp_path):
    base = tmp_path / "base.xlsx"
    write_openpyxl(base)
    expected = stream_dict(str(base))

    def tabs(data):
        return data.decode().replace("<row ", "<row\t").replace("</row>", "</row\n>").encode()

    def prefixed(data):
        text = data.decode().replace('<worksheet xmlns="', '<x:worksheet xmlns:x="')
        text = re.sub(r"<(/?)(?!x:|\?)(\w+)", r"<\1x:\2", text)
        return text.encode()

    for name, edit in [("tabs", tabs), ("prefixed", prefixed)]:
        path = repack(base, tmp_path / f"{name}.xlsx", {"xl/worksheets/sheet1.xml": edit})
        assert re.search(r"<(x:row|row\t)", zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml").decode())
        assert stream_dict(path) == expected, name


def test_rows_and_cells_without_r_stream_as_a_full_load_reads_them(tmp_path):
    body = sheet('<row><c><v>1</v></c><c t="inlineStr"><is><t>a</t></is></c></row>'
                 '<row r="4"><c r="B4"><v>2</v></c><c><v>3</v></c></row>'
                 '<row><c t="b"><v>1</v></c></row>'
                 '<row r="0"><c><v>9</v></c></row>'
                 '<row><c r="C1"><v>5</v></c><c><v>6</v></c></row>')
    path = with_sheet_xml(tmp_path, body)
    streamed = {(n, col + 1): v for n, values in verdamo.open_stream(path, include_row_numbers=True)
                for col, v in enumerate(values) if v is not None}
    assert streamed == verdamo.load_workbook(path).cells()
    assert streamed[(5, 1)] is True


# ---- Construction.

def test_signatures():
    expected = ("(path, sheet=None, include_row_numbers=False, max_rows=None, max_row_bytes=None, "
                "max_columns=None, timeout_ms=None)")
    assert str(inspect.signature(verdamo.open_stream)) == expected
    assert str(inspect.signature(verdamo.StreamReader)) == expected


def test_construction_checks(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.title = "Sheet1"
    wb.active["A1"] = 1
    wb.create_sheet("Äpfel")["A1"] = 2
    path = str(tmp_path / "two.xlsx")
    wb.save(path)
    missing = str(tmp_path / "missing.xlsx")
    cases = [
        (dict(path=missing, max_rows=0), ValueError, "max_rows must be greater than zero"),
        (dict(path=path, max_row_bytes=0, timeout_ms=0), ValueError, "max_row_bytes must be greater than zero"),
        (dict(path=path, max_columns=0), ValueError, "max_columns must be greater than zero"),
        (dict(path=path, timeout_ms=0), ValueError, "timeout_ms must be greater than zero"),
        # A name no sheet has is refused as every sheet= of a Vm refuses it.
        (dict(path=path, sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    ]
    for kwargs, exc, message in cases:
        for make in (verdamo.open_stream, verdamo.StreamReader):
            with pytest.raises(exc) as info:
                make(**kwargs)
            assert type(info.value) is exc and str(info.value) == message
    with pytest.raises(OSError):
        verdamo.StreamReader(missing)
    with pytest.raises(TypeError):
        verdamo.open_stream(path, sheet=1)
    with pytest.raises(OverflowError):
        verdamo.open_stream(path, max_rows=-1)
    assert list(verdamo.open_stream(path, sheet="SHEET1")) == [[1]]
    assert list(verdamo.open_stream(path, sheet="äPFEL")) == [[2]]  # folded as sheet names are everywhere
    assert list(verdamo.open_stream(path)) == [[1]]


def test_damaged_shared_strings_raise_at_the_first_row(tmp_path):
    path = with_sheet_xml(tmp_path, sheet('<row r="1"><c t="s"><v>0</v></c></row>'), shared="<sst><si><t>a</sst>")
    reader = verdamo.open_stream(path)
    with pytest.raises(OSError) as info:
        next(reader)
    assert "xl/sharedStrings.xml" in str(info.value)
    with pytest.raises(StopIteration):
        next(reader)


# ---- The reader's life.

def test_row_numbers_gaps_and_ragged_rows(tmp_path):
    path = with_sheet_xml(tmp_path, sheet('<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row>'
                                          '<row r="3"><c r="B3" t="e"><v>#REF!</v></c></row>'))
    rows = list(verdamo.open_stream(path, include_row_numbers=True))
    assert rows == [(1, [1, None, 3]), (3, [None, verdamo.ExcelError("#REF!")])]


# A row the file does not store is not yielded, as both docstrings say:
# counted positions part from sheet rows, and row numbers keep them.
def test_rows_the_file_leaves_out_are_skipped_as_documented(tmp_path):
    wb = openpyxl.Workbook()
    wb.active["A1"], wb.active["A3"] = "first", "third"
    path = str(tmp_path / "gap.xlsx")
    wb.save(path)
    assert list(verdamo.open_stream(path)) == [["first"], ["third"]]
    assert list(verdamo.open_stream(path, include_row_numbers=True)) == [(1, ["first"]), (3, ["third"])]
    for doc in (verdamo.open_stream.__doc__, verdamo.StreamReader.__doc__):
        assert "Only the rows the file stores are yielded: a row it leaves out" in doc
        assert ("include_row_numbers=True yields (row number, list) instead, the row number being the row's "
                "number on the sheet") in doc


def test_max_rows_closes_with_the_last_row(tmp_path):
    path = with_sheet_xml(tmp_path, sheet('<row r="1"/>' + numbered_rows(2, 5)))
    reader = verdamo.open_stream(path, max_rows=2)
    assert next(reader) == []  # counts: max_rows counts rows handed out, empty ones too
    assert not reader.closed
    assert next(reader) == [2]
    assert reader.closed
    with pytest.raises(StopIteration):
        next(reader)


def test_close_and_with_block(tmp_path):
    path = with_sheet_xml(tmp_path, sheet(numbered_rows(1, 3)))
    reader = verdamo.open_stream(path)
    reader.close()
    reader.close()
    assert reader.closed
    assert list(reader) == []
    with pytest.raises(KeyError):
        with verdamo.open_stream(path) as inside:
            assert next(inside) == [1]
            raise KeyError("block")
    assert inside.closed


def test_worker_failure_after_three_rows(tmp_path):
    path = with_sheet_xml(tmp_path, sheet(numbered_rows(1, 3) + '<row r="4"><c t="s"><v>x</v></c></row>'
                                          + numbered_rows(5, 6)))
    reader = verdamo.open_stream(path)
    assert [next(reader) for _ in range(3)] == [[1], [2], [3]]
    with pytest.raises(OSError) as info:
        next(reader)
    assert str(info.value) == "shared string cell refers to an invalid index"
    assert not reader.closed
    with pytest.raises(StopIteration):
        next(reader)
    assert reader.closed


# A row past a limit is named by its number, after the rows before it.
@pytest.mark.parametrize("limits, message", [
    (dict(max_row_bytes=120), "worksheet row 7 exceeds the streaming limit of 120 bytes"),
    (dict(max_columns=3), "worksheet row 7 exceeds the streaming limit of 3 columns"),
])
def test_a_row_past_a_limit_is_named(tmp_path, limits, message):
    wide = '<row r="7">' + "".join(f'<c r="{c}7"><v>{i}</v></c>' for i, c in enumerate("ABCDEFGHIJ")) + "</row>"
    path = with_sheet_xml(tmp_path, sheet(numbered_rows(1, 2) + wide))
    reader = verdamo.open_stream(path, **limits)
    assert [next(reader), next(reader)] == [[1], [2]]
    with pytest.raises(OSError) as info:
        next(reader)
    assert str(info.value) == message


def test_wait_limit_while_the_worker_reads_shared_strings(tmp_path):
    shared = "<sst>" + "".join(f"<si><t>string {i}</t></si>" for i in range(300_000)) + "</sst>"
    path = with_sheet_xml(tmp_path, sheet('<row r="1"><c t="s"><v>299999</v></c></row>'), shared=shared)
    reader = verdamo.open_stream(path, timeout_ms=1)
    with pytest.raises(TimeoutError) as info:
        next(reader)
    assert str(info.value) == "stream reader timed out after 1 ms"
    deadline = time.monotonic() + 30
    while True:
        try:
            assert next(reader) == ["string 299999"]
            break
        except TimeoutError:
            assert time.monotonic() < deadline


def thread_count():
    return len(os.listdir("/proc/self/task"))


def settles_at(n):
    deadline = time.monotonic() + 5
    while thread_count() > n and time.monotonic() < deadline:
        time.sleep(0.01)
    return thread_count() == n


def test_dropped_reader_ends_its_worker(tmp_path):
    path = with_sheet_xml(tmp_path, sheet(numbered_rows(1, 5000)))
    gc.collect()
    # Workers of earlier readers end on their own; wait for them first.
    before = thread_count()
    for _ in range(100):
        time.sleep(0.01)
        before = min(before, thread_count())
    reader = verdamo.open_stream(path)
    assert next(reader) == [1]
    assert thread_count() == before + 1  # waiting on the full channel
    del reader
    assert settles_at(before)
