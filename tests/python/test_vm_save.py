import inspect
import math
import os
import resource
import signal
import stat
import zipfile
import xml.parsers.expat

import pytest

from verdamo import Vm

openpyxl = pytest.importorskip("openpyxl")

EXTENSION_MESSAGE = "^unsupported output extension; use .xlsx, .xlsm, or .ods$"


def sample_vm():
    vm = Vm()
    vm.set_cell(1, 1, "a\x01b")
    vm.set_cell(1, 2, math.nan)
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
    before = repr(vm.snapshot(include_formulas=True))  # repr: NaN equals itself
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
    sample_vm().save_workbook_fast(str(path))
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ["mimetype", "META-INF/manifest.xml", "content.xml"]
        assert infos[0].compress_type == zipfile.ZIP_STORED
        assert z.read("mimetype") == b"application/vnd.oasis.opendocument.spreadsheet"
        content = z.read("content.xml").decode()
    xml.parsers.expat.ParserCreate().Parse(content, True)
    assert ">#NUM!</text:p>" in content and "a\ufffdb" in content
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


@pytest.mark.parametrize("existing, expected", [(None, 0o600), (0o640, 0o640), (0o4755, 0o755)])
def test_permissions(tmp_path, existing, expected):
    path = tmp_path / "out.xlsx"
    if existing is not None:
        path.write_bytes(b"old")
        os.chmod(path, existing)
    Vm().save_workbook(str(path))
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
    for target in (tmp_path / "alias.xlsx", tmp_path / "link" / "book.xlsx", tmp_path / "link" / "new.ods"):
        with pytest.raises(OSError, match="^refusing to overwrite a symbolic-link output path$"):
            Vm().save_workbook(str(target))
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
