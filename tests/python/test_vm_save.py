import inspect
import os
import re
import resource
import signal
import stat
import zipfile
import xml.parsers.expat

import pytest

import verdamo
from verdamo import Vm

openpyxl = pytest.importorskip("openpyxl")

EXTENSION_MESSAGE = "^unsupported output extension; use .xlsx, .xlsm, or .ods$"


def sample_vm():
    vm = Vm()
    vm.set_cell(1, 1, "a\x01b")
    vm.set_cell(1, 2, verdamo.ExcelError("#NUM!"))
    vm.set_cell(1, 3, True)
    vm.set_cell(2, 1, 2)
    vm.set_cell(2, 2, 0.1)
    vm.set_cell_formula(2, 3, "=A2*2")
    vm.set_cell(3, 2, " <&> ")
    return vm


def temp_name(target, attempt):
    return f".{target}.verdamo-tmp-{os.getpid()}-{attempt}"


@pytest.mark.parametrize("name", ["save_workbook", "save_workbook_fast"])
def test_signature(name):
    assert str(inspect.signature(getattr(Vm(), name))) == "(path)"


@pytest.mark.parametrize("method", ["save_workbook", "save_workbook_fast"])
def test_new_model_reads_back_in_openpyxl(tmp_path, method):
    vm = sample_vm()
    before = repr(vm.snapshot(include_formulas=True))
    path = tmp_path / "out.xlsx"
    getattr(vm, method)(str(path))
    assert repr(vm.snapshot(include_formulas=True)) == before  # saving never changes the model
    assert sorted(os.listdir(tmp_path)) == ["out.xlsx"]
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():  # every entry is an XML part
            xml.parsers.expat.ParserCreate().Parse(z.read(name), True)
    expected = {"A1": "a_x0001_b", "B1": "#NUM!", "C1": True, "A2": 2, "B2": 0.1, "C2": "=A2*2", "B3": " <&> "}
    for read_only in (False, True):
        wb = openpyxl.load_workbook(path, read_only=read_only)
        assert wb.sheetnames == ["sheet1"]
        got = {c.coordinate: c.value for row in wb.active.iter_rows() for c in row if c.value is not None}
        assert got == expected
        wb.close()


def test_ods_package(tmp_path):
    path = tmp_path / "out.ods"
    vm = sample_vm()
    # A text XML cannot hold fails the save, naming its cell; nothing is written.
    with pytest.raises(OSError, match=r"^cannot write cell sheet1!A1 to an OpenDocument file: its text holds U\+0001"):
        vm.save_workbook_fast(str(path))
    assert not path.exists()
    vm.set_cell(1, 1, "a\x85b")
    vm.save_workbook_fast(str(path))
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ["mimetype", "META-INF/manifest.xml", "content.xml"]
        assert infos[0].compress_type == zipfile.ZIP_STORED
        assert z.read("mimetype") == b"application/vnd.oasis.opendocument.spreadsheet"
        content = z.read("content.xml").decode()
    xml.parsers.expat.ParserCreate().Parse(content, True)
    assert ">#NUM!</text:p>" in content and "a\x85b" in content
    assert path.read_bytes()[30:38] == b"mimetype"


@pytest.mark.parametrize("name", ["out.csv", "out.xls", "out.ods.bak", "out", ".ods"])
def test_unsupported_extension_creates_nothing(tmp_path, name):
    with pytest.raises(OSError, match=EXTENSION_MESSAGE):
        Vm().save_workbook(str(tmp_path / name))
    assert os.listdir(tmp_path) == []


def test_temporary_name_pattern_and_attempts(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / temp_name("out.xlsx", 0)).write_text("taken")
    Vm().save_workbook("out.xlsx")  # attempt -1 is used and renamed away
    assert sorted(os.listdir(tmp_path)) == sorted(["out.xlsx", temp_name("out.xlsx", 0)])
    for i in range(1, 100):
        (tmp_path / temp_name("out.xlsx", i)).write_text("taken")
    with pytest.raises(OSError, match="^cannot allocate a unique temporary output path$"):
        Vm().save_workbook("out.xlsx")


def long_name(total, ext, letter):
    """A file name of exactly `total` bytes: `letter` repeated, ASCII after it, then `ext`."""
    room = total - len(ext)
    count = room // len(letter.encode())
    return letter * count + "a" * (room - count * len(letter.encode())) + ext


def write_with(method, path):
    if method == "create_stream":
        with verdamo.create_stream(path) as w:
            w.append([1, "x"])
        return
    vm = Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell(1, 2, "x")
    getattr(vm, method)(path)


# The temporary file's name stays within the folder's limit, whatever the
# target's length: every name the folder takes can be written (3-byte letters
# included), and nothing else is left beside it.
@pytest.mark.parametrize("total", [240, 255])
@pytest.mark.parametrize("letter", ["a", "\u65e5"])
@pytest.mark.parametrize("method, ext", [
    ("save_workbook", ".xlsx"), ("save_workbook_fast", ".xlsx"), ("save_workbook", ".ods"),
    ("save_workbook_fast", ".ods"), ("create_stream", ".xlsx")])
def test_names_up_to_the_folder_limit_are_written(tmp_path, total, letter, method, ext):
    name = long_name(total, ext, letter)
    assert len(name.encode()) == total
    path = str(tmp_path / name)
    write_with(method, path)
    write_with(method, path)  # and replaced
    assert os.listdir(tmp_path) == [name]
    vm = verdamo.load_workbook(path)
    assert (vm.get_cell(1, 1), vm.get_cell(1, 2)) == (1, "x")


# A new file gets 0666 less the umask# A new file gets 0666 less the umask, as open() gives it; a replaced one keeps
# its permission bits (never a set-id bit), whatever the umask.
@pytest.mark.parametrize("umask, existing, expected", [
    (0o022, None, 0o644), (0o077, None, 0o600), (0o002, None, 0o664),
    (0o022, 0o640, 0o640), (0o077, 0o664, 0o664), (0o022, 0o4755, 0o755)])
@pytest.mark.parametrize("name", ["out.xlsx", "out.ods"])
def test_permissions(tmp_path, umask, existing, expected, name):
    path = tmp_path / name
    if existing is not None:
        path.write_bytes(b"old")
        os.chmod(path, existing)
    old_umask = os.umask(umask)
    try:
        Vm().save_workbook(str(path))
    finally:
        os.umask(old_umask)
    assert stat.S_IMODE(os.lstat(path).st_mode) == expected


def test_refusals_leave_the_target_alone(tmp_path):
    ro = tmp_path / "ro.xlsx"
    ro.write_bytes(b"old")
    os.chmod(ro, 0o444)
    with pytest.raises(PermissionError) as e:
        Vm().save_workbook(str(ro))
    assert (e.value.errno, e.value.strerror, e.value.filename) == (
        13, "refusing to overwrite a read-only output path: Permission denied", str(ro))
    real = tmp_path / "real"
    real.mkdir()
    (real / "book.xlsx").write_bytes(b"old")
    (tmp_path / "link").symlink_to(real)
    (tmp_path / "alias.xlsx").symlink_to(real / "book.xlsx")
    # The refusal names the link, and the way to a path a save takes.
    refused = "refusing to overwrite a symbolic-link output path: "
    with pytest.raises(OSError) as e:
        Vm().save_workbook(str(tmp_path / "alias.xlsx"))
    assert str(e.value) == (refused + f"{tmp_path / 'alias.xlsx'} is a symbolic link; a save does not replace a link: "
                            "save to os.path.realpath(path), the file it leads to, or remove the link first")
    for target in (tmp_path / "link" / "book.xlsx", tmp_path / "link" / "new.ods"):
        with pytest.raises(OSError) as e:
            Vm().save_workbook(str(target))
        real_target = os.path.join(os.path.realpath(target.parent), target.name)
        assert str(e.value) == (refused + f"{tmp_path / 'link'} is a symbolic link; os.path.realpath of the "
                                f"target's folder gives a path without links, which a save takes ({real_target})")
    assert ro.read_bytes() == b"old" and (real / "book.xlsx").read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["alias.xlsx", "link", "real", "ro.xlsx"]
    assert os.listdir(real) == ["book.xlsx"]


@pytest.mark.parametrize("name", ["out.xlsx", "out.ods"])
def test_write_failure_keeps_the_target_and_leaves_no_temporary_file(tmp_path, name):
    vm = Vm()
    for r in range(1, 3001):
        vm.set_cell(r, 1, f"text {r * 7919}")
    path = tmp_path / name
    path.write_bytes(b"old")
    old_limit = resource.getrlimit(resource.RLIMIT_FSIZE)
    old_handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (2048, old_limit[1]))
    try:
        with pytest.raises(OSError, match="File too large"):
            vm.save_workbook(str(path))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, old_limit)
        signal.signal(signal.SIGXFSZ, old_handler)
    assert path.read_bytes() == b"old"
    assert os.listdir(tmp_path) == [name]


def test_loaded_workbook_refusal_is_not_reached_by_a_new_model(tmp_path):
    # A new model has no source package: .xlsm output works and declares macros.
    path = tmp_path / "out.xlsm"
    Vm().save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        assert b"application/vnd.ms-excel.sheet.macroEnabled.main+xml" in z.read("[Content_Types].xml")


def test_new_model_tables_read_back_in_openpyxl(tmp_path):
    vm = Vm()
    vm.set_range("A1:B3", [["Item", "Qty"], ["pen", 3], ["ink", 4]])
    vm.set_range("E2:E3", [["Code"], ["x"]])
    vm.create_table("A1:B3", name="Stock", style_name="TableStyleMedium9")
    vm.create_table("E2:E3", display_name="Codes")
    path = tmp_path / "tables.xlsx"
    vm.save_workbook(str(path))
    ws = openpyxl.load_workbook(path).active
    got = {name: (t.ref, t.headerRowCount, t.tableStyleInfo.name if t.tableStyleInfo else None,
                  [c.name for c in t.tableColumns]) for name, t in ((n, ws.tables[n]) for n in ws.tables)}
    assert got == {"Stock": ("A1:B3", 1, "TableStyleMedium9", ["Item", "Qty"]),
                   "Codes": ("E2:E3", 1, None, ["Code"])}


def test_formula_text_results_are_written_in_their_cells(tmp_path):
    vm = Vm()
    vm.set_cell(1, 1, "left")
    vm.set_cell_formula(1, 2, '=A1&"-x"')
    path = tmp_path / "text.xlsx"
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        shared = z.read("xl/sharedStrings.xml").decode()
    assert '<c r="B1" t="str"><f>A1&amp;&quot;-x&quot;</f><v>left-x</v></c>' in sheet
    assert "left-x" not in shared
    ws = openpyxl.load_workbook(path, data_only=True).active
    assert (ws["A1"].value, ws["B1"].value) == ("left", "left-x")


@pytest.mark.skipif(os.geteuid() != 0, reason="only root can hand a file to another owner")
def test_replaced_file_keeps_its_owner(tmp_path):
    path = tmp_path / "out.xlsx"
    path.write_bytes(b"old")
    os.chown(path, 65534, 65534)
    os.chmod(path, 0o640)
    Vm().save_workbook(str(path))
    st = os.lstat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (65534, 65534, 0o640)


def large_vm(content):
    vm = Vm()
    rows = 20_000
    if content == "numbers":  # 200,000 numbers and booleans, nothing else
        vm.set_range(f"A1:J{rows}", [[r * 10 + c + 0.25 if c else r % 2 == 0 for c in range(10)] for r in range(rows)])
    else:
        vm.set_range(f"A1:D{rows}", [[r * 1.5, f"name {r % 500}", f"item {r}", r] for r in range(rows)])
        vm.set_cell_formula_batch({(r, 5): f"=A{r}*2" for r in range(1, 2001)})
    return vm


def stored_copy(src, dst):
    """The same package with every entry stored, plus a stored part of its own to carry."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_STORED) as zout:
        for info in zin.infolist():
            zout.writestr(info.filename, zin.read(info.filename))
        zout.writestr("docProps/custom.xml", "<Properties>" + "<p>x</p>" * 100_000 + "</Properties>")


# Numbers-only sheets were stored whole; every entry, carried parts that the
# source stored included, must now come out deflated.
@pytest.mark.parametrize("method", ["save_workbook", "save_workbook_fast"])
@pytest.mark.parametrize("loaded", [False, True])
@pytest.mark.parametrize("content", ["numbers", "mixed"])
def test_every_entry_of_a_large_save_is_deflated(tmp_path, content, loaded, method):
    vm = large_vm(content)
    if loaded:
        vm.save_workbook_fast(str(tmp_path / "first.xlsx"))
        stored_copy(tmp_path / "first.xlsx", tmp_path / "source.xlsx")
        vm = verdamo.load_workbook(str(tmp_path / "source.xlsx"))
    path = tmp_path / "out.xlsx"
    getattr(vm, method)(str(path))
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        assert z.testzip() is None
    assert max(i.file_size for i in infos) > 2_000_000
    assert ("docProps/custom.xml" in [i.filename for i in infos]) == loaded
    for info in infos:
        assert info.compress_type == zipfile.ZIP_DEFLATED, info.filename
        if info.file_size > 65536:
            assert info.compress_size * 3 < info.file_size, info.filename


# Texts and formulas longer than a cell holds are refused by the .xlsx save,
# naming sheet and cell, before anything is written; the model holds them and
# .ods has no such limit. Characters count as the user sees them.
@pytest.mark.parametrize("row, col, text, formula, message", [
    (3, 2, "\u00e9" * 32767, None, None),
    (3, 2, "\u00e9" * 32768, None, "cell text is too long for .xlsx: sheet 'Data', cell B3 (32768 characters; "
                                   "maximum is 32767)"),
    (2, 4, None, ' ="' + "a" * 8190 + '" ', None),  # the file holds it without the blanks and '='
    (2, 4, None, '="' + "a" * 8191 + '"', "formula is too long for .xlsx: sheet 'Data', cell D2 (8193 characters; "
                                         "maximum is 8192)"),
])
def test_cell_texts_and_formulas_past_the_format_limits(tmp_path, row, col, text, formula, message):
    vm = Vm()
    vm.rename_sheet("sheet1", "Data")
    if text is not None:
        vm.set_cell(row, col, text)
    else:
        vm.set_cell_formula(row, col, formula)
    target = tmp_path / "out.xlsx"
    if message is None:
        vm.save_workbook(str(target))
        got = verdamo.load_workbook(str(target))
        assert got.get_cell(row, col) == vm.get_cell(row, col)
    else:
        vm.set_cell(9, 9, "y" * 40_000)  # a later cell over the limit: the first one is named
        with pytest.raises(OSError) as e:
            vm.save_workbook(str(target))
        assert str(e.value) == message
        assert os.listdir(tmp_path) == []
        vm.save_workbook(str(tmp_path / "out.ods"))
        assert verdamo.load_workbook(str(tmp_path / "out.ods")).get_cell(row, col) == vm.get_cell(row, col)


@pytest.mark.parametrize("ext, format_name", [(".xlsx", ".xlsx"), (".ods", "an OpenDocument file")])
def test_a_formula_holding_a_control_character_is_refused(tmp_path, ext, format_name):
    # A cell text of .xlsx escapes it; a formula is read back as written, so
    # it would come back as another character.
    vm = Vm()
    vm.set_cell_formula(3, 2, '=LEN("a\x07b")')
    vm.set_cell(1, 1, "a\x07b")  # a text before it is no matter for .xlsx
    vm.set_cell_formula(9, 9, '="b\x01"')  # the first such cell is named
    if ext == ".ods":
        vm.set_cell(1, 1, "a")
    with pytest.raises(OSError) as e:
        vm.save_workbook(str(tmp_path / ("out" + ext)))
    assert str(e.value) == (f"cannot write cell sheet1!B3 to {format_name}: its formula holds U+0007, "
                            "which XML cannot hold")
    assert os.listdir(tmp_path) == []


def ods_book(path, cells):
    """An .ods file of one sheet, Data, whose first row holds `cells` (table-cell elements)."""
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body>'
               '<office:spreadsheet><table:table table:name="Data"><table:table-row>' + "".join(cells) +
               "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)
    return str(path)


@pytest.mark.parametrize("formula", ["of:=" + "(" * 300 + "[.A1]" + ")" * 300, "of:=[.A1]{2}"],
                         ids=["300 nested parentheses", "a braced suffix"])
def test_a_formula_kept_only_as_ods_text_is_refused_by_an_xlsx_save(tmp_path, formula):
    # Loaded, it keeps its value and its file's text; an .xlsx file has no
    # place for that text, so the save names the cell rather than write the
    # bare value. The .ods save writes it back.
    path = ods_book(tmp_path / "kept.ods", [
        '<table:table-cell office:value-type="float" office:value="2"/>',
        '<table:table-cell table:formula="of:=[.A1]*3" office:value-type="float" office:value="6"/>',
        f'<table:table-cell table:formula="{formula}" office:value-type="float" office:value="7"/>'])
    with pytest.warns(UserWarning, match="a formula has no form the model computes"):
        vm = verdamo.load_workbook(path)
    target = tmp_path / "out.xlsx"
    target.write_bytes(b"old")
    for save in (vm.save_workbook, vm.save_workbook_fast):
        with pytest.raises(OSError) as e:
            save(str(target))
        assert str(e.value) == f"cannot write cell Data!C1 to .xlsx: its formula {formula} has no .xlsx form"
        assert target.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["kept.ods", "out.xlsx"]
    vm.save_workbook(str(tmp_path / "again.ods"))
    with zipfile.ZipFile(tmp_path / "again.ods") as z:
        assert f'table:formula="{formula}"'.encode() in z.read("content.xml")
    # A value written over the cell is the cell's own: saved as such.
    vm.set_cell(1, 3, 8)
    vm.save_workbook(str(target))
    assert verdamo.load_workbook(str(target)).get_range("A1:C1") == [[2, 6, 8]]


def workbook_calc_pr(path):
    with zipfile.ZipFile(path) as z:
        found = re.search(r"<calcPr[^>]*>", z.read("xl/workbook.xml").decode())
    return found.group(0) if found else None


def add_names(vm, count):
    for i in range(count):
        vm.set_sheet_named_range("sheet1", f"nm_{i}", "A1")


def add_sheets(vm, count):
    for i in range(count):
        vm.set_sheet(f"s{i}")


# What a load counts over a whole workbook is refused by either save before
# anything is written; at the limit itself the file loads again.
@pytest.mark.parametrize("ext", [".xlsx", ".ods"])
@pytest.mark.parametrize("fill, count, message", [
    (add_names, 100_000, None),
    (add_names, 100_001, "defined-name table is too large (more than 100000; maximum is 100000)"),
    (add_sheets, 4_095, None),
    (add_sheets, 4_096, "workbook has too many sheets (4097; maximum is 4096)"),
])
def test_workbook_counts_past_what_a_load_keeps(tmp_path, ext, fill, count, message):
    vm = Vm()
    fill(vm, count)
    target = tmp_path / ("out" + ext)
    if message is None:
        vm.save_workbook(str(target))
        got = verdamo.load_workbook(str(target))
        assert (len(got.defined_names()), len(got.sheet_names())) == (len(vm.defined_names()), len(vm.sheet_names()))
        return
    with pytest.raises(OSError) as e:
        vm.save_workbook(str(target))
    assert str(e.value) == message
    assert os.listdir(tmp_path) == []


def edited_copy(src, dst, part, edit):
    """The package `src` copied to `dst` with the bytes of `part` through `edit`."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for name in zin.namelist():
            data = zin.read(name)
            zout.writestr(name, edit(data) if name == part else data)
    return dst


@pytest.fixture
def computed_book(tmp_path):
    """A1 = 1 and B1 = A1*2 computed, saved with the calcPr of the application that computed it."""
    vm = Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell_formula(1, 2, "=A1*2")
    vm.recalculate()
    vm.save_workbook(str(tmp_path / "plain.xlsx"))
    return edited_copy(tmp_path / "plain.xlsx", tmp_path / "computed.xlsx", "xl/workbook.xml",
                       lambda data: data.replace(b"</workbook>", b'<calcPr calcId="152511"/>\n</workbook>'))


# A save first brings up to date the formulas whose inputs changed since the
# last recalculation, so the file holds the values its formulas compute (B1 is
# =A1*2) and asks no application for a calculation on load; the calcPr a
# loaded file had is written back as it was.
@pytest.mark.parametrize("loaded, steps, b1", [
    (False, [("set_cell", 1, 1, 5)], 10),
    (False, [("set_cell", 1, 1, 5), ("recalculate",)], 10),
    (False, [("set_cell_formula", 1, 3, "=Other!A1")], 2),
    (False, [("create_table", "A1:A2", None, "T")], 2),
    (True, [], 2),
    (True, [("set_cell", 1, 1, 5)], 10),
    (True, [("set_cell", 1, 1, 5), ("undo",)], 2),
    (True, [("set_cell", 1, 1, 5), ("recalculate",), ("set_cell", 3, 3, "note")], 10),
    (True, [("insert_rows", 1, 1)], None),
    # A macro run in manual calculation leaves its formulas to the save.
    (True, [("run", 'Sub Main()\n Application.Calculation = xlCalculationManual\n Range("A1").Value = 7\nEnd Sub\n',
             "Main")], 14),
    (True, [("set_cell", 1, 2, None), ("set_cell", 1, 1, 5)], None),  # no formula left
])
def test_a_save_writes_formula_values_brought_up_to_date(computed_book, tmp_path, loaded, steps, b1):
    if loaded:
        vm = verdamo.load_workbook(str(computed_book))
    else:
        vm = Vm()
        vm.set_cell(1, 1, 1)
        vm.set_cell_formula(1, 2, "=A1*2")
        vm.recalculate()
    for name, *args in steps:
        getattr(vm, name)(*args)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert workbook_calc_pr(out) == ('<calcPr calcId="152511"/>' if loaded else None)
    if b1 is not None:
        assert openpyxl.load_workbook(out, data_only=True).active["B1"].value == b1
        assert vm.get_cell(1, 2) == b1


# Right after a load the values are the file's own: a save evaluates only the
# formulas the edits since reach, so a value the file cached for another one
# (a function computed otherwise elsewhere) is written back as it came; the
# next recalculate() still evaluates every formula.
def test_a_save_after_a_load_evaluates_only_what_the_edits_reach(tmp_path):
    vm = Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell_formula(1, 2, "=A1*2")
    vm.set_cell_formula(1, 3, "=1+1")
    vm.save_workbook(str(tmp_path / "plain.xlsx"))
    cached = edited_copy(tmp_path / "plain.xlsx", tmp_path / "cached.xlsx", "xl/worksheets/sheet1.xml",
                         lambda data: re.sub(rb'(<c r="C1"[^>]*><f>1\+1</f><v>)2(</v>)', rb"\g<1>5\2", data))
    vm = verdamo.load_workbook(str(cached))
    assert vm.get_cell(1, 3) == 5
    vm.set_cell(1, 1, 7)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out, data_only=True).active
    assert (ws["B1"].value, ws["C1"].value) == (14, 5)
    vm.recalculate()
    assert (vm.get_cell(1, 2), vm.get_cell(1, 3)) == (14, 2)


# Every sheet the model holds loads again under the default budgets: a million
# cells on one sheet (half numbers, half distinct texts: a million elements in
# the worksheet and in the shared strings each) through save and load, and the
# same rows through the stream writer and reader.
def test_a_million_cells_on_one_sheet_load_again(tmp_path):
    rows = [[r * 10 + c + 0.5 if c % 2 else f"r{r}c{c}" for c in range(10)] for r in range(100_000)]
    vm = Vm()
    vm.set_range("A1:J100000", rows)
    path = tmp_path / "million.xlsx"
    vm.save_workbook_fast(str(path))
    assert verdamo.load_workbook(str(path)).get_range("A1:J100000") == rows
    streamed = tmp_path / "streamed.xlsx"
    with verdamo.create_stream_bounded(str(streamed)) as writer:
        for row in rows:
            writer.append(row)
    assert list(verdamo.open_stream(str(streamed))) == rows
