"""Formulas and names an .ods file keeps as its own text, through layout edits.

The model cannot compute such a formula (a reference into another file, a
function of the older syntax it has no name for): its cell holds the value
the file gave it, an .ods save writes the text back and an .xlsx save refuses
it. An edit keeps the text, moving it with its cell, where the edit cannot
change what the text refers to, and is refused naming the cell where it
could. Formulas of the older syntax ("oooc:=") that the model can read are
read as formulas, and compute and follow edits as LibreOffice's do. Names the
model cannot read follow the same rule, naming the name."""
import datetime
import re
import warnings
import zipfile
from html import escape
from xml.etree import ElementTree

import pytest

import every_function_calls
import office
import verdamo

NAMESPACES = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
              'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
              'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
              'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
              'xmlns:oooc="http://openoffice.org/2004/calc"')
MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
            'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
            '<manifest:file-entry manifest:media-type="application/vnd.oasis.opendocument.spreadsheet" '
            'manifest:full-path="/"/><manifest:file-entry manifest:media-type="text/xml" '
            'manifest:full-path="content.xml"/></manifest:manifest>')


def cell(value=None, formula=None):
    attrs = f' table:formula="{escape(formula)}"' if formula else ""
    if value is None:
        return f"<table:table-cell{attrs}/>"
    return (f'<table:table-cell{attrs} office:value-type="float" office:value="{value}">'
            f"<text:p>{value}</text:p></table:table-cell>")


def write_ods(path, sheets, names=None):
    """An .ods file LibreOffice opens too: `sheets` {name: rows of cells},
    `names` {sheet, or None for the workbook: their names' elements}."""
    names = {scope: f"<table:named-expressions>{xml}</table:named-expressions>" for scope, xml in (names or {}).items()}
    tables = "".join(
        f'<table:table table:name="{escape(name)}">'
        + "".join("<table:table-row>" + "".join(row) + "</table:table-row>" for row in rows)
        + names.get(name, "") + "</table:table>" for name, rows in sheets.items())
    content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {NAMESPACES} office:version="1.2">'
               f"<office:body><office:spreadsheet>{tables}{names.get(None, '')}</office:spreadsheet></office:body>"
               "</office:document-content>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("META-INF/manifest.xml", MANIFEST)
        z.writestr("content.xml", content)
    return str(path)


KEPT = re.compile(r"sheet '([^']*)': (?:a formula has|\d+ formulas have) no form the model computes and holds? the "
                  r"values? the file gave (?:it|them): (.*); an \.ods save")
KEPT_CELL = re.compile(r"([A-Z]+\d+) \((.*?)\)(?=, [A-Z]+\d+ \(|$)")


def load_kept(path):
    """The model of `path`, and the kept formulas its load names: {(sheet, cell): text}."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm = verdamo.load_workbook(str(path))
    kept = {}
    for w in caught:
        m = KEPT.match(str(w.message))
        assert m, str(w.message)
        kept.update({(m[1], c[1]): c[2] for c in KEPT_CELL.finditer(m[2])})
    return vm, kept


def macro(statement):
    return lambda vm: vm.run("Sub M()\n " + statement + "\nEnd Sub\n", "M")


# ---- A reference into another file goes through every edit ----

EXTERNAL = "of:=['file:///other/x.ods'#$Sheet1.A1]"


def external_book(path):
    """Data: A1 2, B1 =A1*3, C1 the other file's A1 (7), A3 4; Other: A1 1, A2 =Data!A1+1."""
    return write_ods(path, {
        "Data": [[cell(2), cell(6, "of:=[.A1]*3"), cell(7, EXTERNAL)], [], [cell(4)]],
        "Other": [[cell(1)], [cell(3, "of:=[$Data.A1]+1")]],
    })


# Each edit, and where the kept formula is after it (sheet, cell).
THROUGH = [
    ("its sheet renamed", lambda vm: vm.rename_sheet("Data", "Figures"), ("Figures", "C1")),
    ("another sheet renamed", lambda vm: vm.rename_sheet("Other", "Rest"), ("Data", "C1")),
    ("rows inserted above it", lambda vm: vm.insert_rows(1, 2, sheet="Data"), ("Data", "C3")),
    ("a row deleted below it", lambda vm: vm.delete_rows(2, 1, sheet="Data"), ("Data", "C1")),
    ("a column inserted before it", lambda vm: vm.insert_cols(2, 1, sheet="Data"), ("Data", "D1")),
    ("a column deleted before it", lambda vm: vm.delete_cols(1, 1, sheet="Data"), ("Data", "B1")),
    ("lines of another sheet", lambda vm: (vm.insert_rows(1, 1, sheet="Other"), vm.delete_cols(1, 1, sheet="Other")),
     ("Data", "C1")),
    ("another sheet deleted", lambda vm: vm.delete_sheet("Other"), ("Data", "C1")),
    ("other cells moved", lambda vm: vm.move_range("A3", rows=2, cols=1, sheet="Data"), ("Data", "C1")),
    ("its cell moved", lambda vm: vm.move_range("B1:C1", rows=4, cols=1, sheet="Data"), ("Data", "D5")),
    ("a macro renaming a sheet", macro('Worksheets("Other").Name = "Rest"'), ("Data", "C1")),
    ("a macro inserting a row", macro("Rows(1).Insert"), ("Data", "C2")),
    ("a macro shifting cells left", macro('Range("A1").Delete Shift:=xlToLeft'), ("Data", "B1")),
    ("a macro shifting cells down", macro('Range("C1").Insert Shift:=xlDown'), ("Data", "C2")),
]


@pytest.mark.parametrize("edit, where", [c[1:] for c in THROUGH], ids=[c[0] for c in THROUGH])
def test_a_reference_into_another_file_goes_through_every_edit(tmp_path, edit, where):
    vm, kept = load_kept(external_book(tmp_path / "book.ods"))
    assert kept == {("Data", "C1"): EXTERNAL}
    edit(vm)
    sheet, ref = where
    assert vm.get_range(ref, sheet=sheet) == [[7]]
    # Written back where its cell went, and refused by an .xlsx save.
    vm.save_workbook(str(tmp_path / "out.ods"))
    again, kept = load_kept(tmp_path / "out.ods")
    assert kept == {(sheet, ref): EXTERNAL}
    assert again.get_range(ref, sheet=sheet) == [[7]]
    with pytest.raises(OSError) as e:
        vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert str(e.value) == f"cannot write cell {sheet}!{ref} to .xlsx: its formula {EXTERNAL} has no .xlsx form"
    assert not (tmp_path / "out.xlsx").exists()


def test_formulas_the_model_holds_keep_their_file_form_when_their_cells_move(tmp_path):
    # Other!A2 marks the sheet it names absolute ([$Data.A1]): moved by a
    # row edit that leaves its formula as it was, it is written so again.
    vm, _ = load_kept(external_book(tmp_path / "book.ods"))
    vm.insert_rows(1, 1, sheet="Other")
    vm.save_workbook(str(tmp_path / "out.ods"))
    with zipfile.ZipFile(tmp_path / "out.ods") as z:
        assert z.read("content.xml").decode().count('table:formula="of:=[$Data.A1]+1"') == 1
    again, _ = load_kept(tmp_path / "out.ods")
    assert again.snapshot(include_formulas=True)["formulas"] == {"data": {(1, 2): "=A1*3"},
                                                                 "other": {(3, 1): "=Data!A1+1"}}


# ---- An edit that could change what a kept text refers to is refused ----

# Functions of the older syntax the model has no name for: B1 reads its own
# sheet, C1 another.
OWN, OTHER = "oooc:=EASTERSUNDAY([.A1])", "oooc:=EASTERSUNDAY([$Other.A1])"


def refusing_book(path):
    return write_ods(path, {
        "Data": [[cell(2024), cell(45389, OWN), cell(45753, OTHER)], [cell(1)]],
        "Other": [[cell(2025)]],
    })


def refused(doing, ref, text):
    return (f"cannot {doing}: the formula of Data!{ref} is kept as the file's text ({text}) and refers to what "
            "the edit changes")


REFUSED = [
    ("a row above what it reads", lambda vm: vm.insert_rows(1, 1, sheet="Data"), ValueError,
     refused("insert rows 1:1 on sheet 'Data'", "B1", OWN)),
    ("the column it reads", lambda vm: vm.delete_cols(1, 2, sheet="Data"), ValueError,
     refused("delete columns A:B on sheet 'Data'", "B1", OWN)),
    ("the cell it reads moved", lambda vm: vm.move_range("A1", rows=1, sheet="Data"), ValueError,
     refused("move A1:A1 to A2:A2 on sheet 'Data'", "B1", OWN)),
    ("a cell moved onto what it reads", lambda vm: vm.move_range("A2", rows=-1, sheet="Data"), ValueError,
     refused("move A2:A2 to A1:A1 on sheet 'Data'", "B1", OWN)),
    ("rows of the sheet it reads", lambda vm: vm.delete_rows(1, 1, sheet="Other"), ValueError,
     refused("delete rows 1:1 on sheet 'Other'", "C1", OTHER)),
    ("the sheet it reads renamed", lambda vm: vm.rename_sheet("Other", "Rest"), ValueError,
     refused("rename sheet 'Other'", "C1", OTHER)),
    ("the sheet it reads deleted", lambda vm: vm.delete_sheet("Other"), ValueError,
     refused("delete sheet 'Other'", "C1", OTHER)),
    ("a macro inserting a row", macro("Rows(1).Insert"), RuntimeError,
     refused("insert rows 1:1 on sheet 'Data'", "B1", OWN)),
    ("a macro renaming the sheet it reads", macro('Worksheets("Other").Name = "Rest"'), RuntimeError,
     refused("rename sheet 'Other'", "C1", OTHER)),
    ("a macro shifting cells", macro('Range("A1").Delete Shift:=xlUp'), RuntimeError,
     "Range.Delete: " + refused("delete A1 on sheet 'Data' and shift cells up", "B1", OWN)),
]


@pytest.mark.parametrize("edit, error, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_an_edit_that_could_change_what_a_kept_formula_reads_is_refused(tmp_path, edit, error, message):
    vm, kept = load_kept(refusing_book(tmp_path / "book.ods"))
    assert kept == {("Data", "B1"): OWN, ("Data", "C1"): OTHER}
    before = vm.snapshot(include_formulas=True), vm.sheet_names()
    with pytest.raises(error) as e:
        edit(vm)
    assert str(e.value) == message
    assert (vm.snapshot(include_formulas=True), vm.sheet_names()) == before
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert load_kept(tmp_path / "out.ods")[1] == kept


def test_edits_that_cannot_change_what_they_read_keep_them(tmp_path):
    vm, _ = load_kept(refusing_book(tmp_path / "book.ods"))
    vm.rename_sheet("Data", "Figures")  # B1 names no sheet, C1 another
    vm.set_sheet("Third")
    vm.insert_rows(1, 3, sheet="Third")
    vm.delete_sheet("Third")
    # Lines and cells past what they read, on their own sheet and the one C1 reads.
    vm.insert_rows(5, 1, sheet="Figures")
    vm.delete_cols(4, 2, sheet="Figures")
    vm.move_range("A2", cols=3, sheet="Figures")
    vm.run('Sub M()\n Worksheets("Figures").Range("A2").Delete Shift:=xlUp\nEnd Sub\n', "M")
    vm.insert_cols(2, 1, sheet="Other")
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert load_kept(tmp_path / "out.ods")[1] == {("Figures", "B1"): OWN, ("Figures", "C1"): OTHER}
    # LibreOffice reads the older syntax's text written back: it writes it
    # again in the current one.
    resaved = office.convert(tmp_path / "out.ods", "ods", tmp_path / "lo")
    with zipfile.ZipFile(resaved) as z:
        content = z.read("content.xml").decode()
    assert "of:=ORG.OPENOFFICE.EASTERSUNDAY([.A1])" in content
    assert "of:=ORG.OPENOFFICE.EASTERSUNDAY([$Other.A1])" in content


# ---- A kept text reaches only the cells its references name ----

# Another file's cells and this sheet's M3, as LibreOffice's own documents hold it.
BESIDE = "of:=SUM(['file:///o/x.ods'#$Sheet1.A1:.A3]<[.M3])"


# (what, the edit of sheet Data, refused): lines and cells at or before M3
# move it, those past it do not.
REACH = [
    ("rows inserted below", lambda vm: vm.insert_rows(50, 1, sheet="Data"), False),
    ("rows deleted below", lambda vm: vm.delete_rows(4, 10, sheet="Data"), False),
    ("a column inserted past it", lambda vm: vm.insert_cols(14, 1, sheet="Data"), False),
    ("cells beside it moved", lambda vm: vm.move_range("N3:P9", rows=2, sheet="Data"), False),
    ("cells below it shifted up", macro('Range("M5").Delete Shift:=xlUp'), False),
    ("cells right of it shifted left", macro('Range("N3").Delete Shift:=xlToLeft'), False),
    ("a row inserted above it", lambda vm: vm.insert_rows(3, 1, sheet="Data"), True),
    ("its column deleted", lambda vm: vm.delete_cols(13, 1, sheet="Data"), True),
    ("a column inserted before it", lambda vm: vm.insert_cols(1, 1, sheet="Data"), True),
    ("it moved", lambda vm: vm.move_range("M3", rows=1, sheet="Data"), True),
    ("a cell moved onto it", lambda vm: vm.move_range("M4", rows=-1, sheet="Data"), True),
    ("cells above it shifted down", macro('Range("M2").Insert Shift:=xlDown'), True),
]


@pytest.mark.parametrize("edit, refused", [c[1:] for c in REACH], ids=[c[0] for c in REACH])
def test_a_kept_formula_refuses_only_edits_that_move_what_it_names(tmp_path, edit, refused):
    vm, kept = load_kept(write_ods(tmp_path / "book.ods", {"Data": [[cell(1, BESIDE)]]}))
    assert kept == {("Data", "A1"): BESIDE}
    if refused:
        with pytest.raises((ValueError, RuntimeError), match=r"the formula of Data!A1 is kept as the file's text"):
            edit(vm)
        return
    edit(vm)
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert load_kept(tmp_path / "out.ods")[1] == {("Data", "A1"): BESIDE}


def test_error_tokens_and_other_files_reach_nothing_of_the_workbook(tmp_path):
    # A print range the office suite kept after its cells went, a formula of
    # deleted references, and a name reading another file only: no edit of
    # any sheet reaches them.
    damaged = named("Print_Area", "$tab.$#rif!$A$1:.$#rif!$H$20", base="$tab.$A$1", kind="named-range")
    path = write_ods(tmp_path / "book.ods",
                     {"tab": [[cell(2, "of:=[#REF!]+[$Gone.#REF!]*2")]], "Other": [[cell(1)]]},
                     {"tab": damaged, None: named("Ext", EXT_NAME)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        vm = verdamo.load_workbook(path)
    for sheet in ("tab", "Other"):
        vm.insert_rows(1, 2, sheet=sheet)
        vm.delete_cols(1, 1, sheet=sheet)
        vm.move_range("A1:C3", rows=1, cols=1, sheet=sheet)
    vm.rename_sheet("tab", "Tab2")
    vm.delete_sheet("Other")
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert written_names(tmp_path / "out.ods") == {
        ("Tab2", "Print_Area"): ("$Tab2.$A$1", "$tab.$#rif!$A$1:.$#rif!$H$20"), (None, "Ext"): ("$Data.$A$1", EXT_NAME)}


# ---- Names the model cannot read go through edits as kept formulas do ----

# Data's own name counts its part without a sheet from its base cell, on
# Data; Mixed reads Other; Areas lists ranges of Third; Ext reads another
# file only. Nothing reads Free.
EXT_NAME = "['file:///other/x.ods'#$Sheet1.A1]"
OWN_NAME = "[.A1]+" + EXT_NAME
MIXED = EXT_NAME + "*[$Other.A1]"
AREAS = "$Third.$A$1:.$A$2 $Third.$C$3"
TABLE = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
OFFICE = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"


def named(name, definition, base="$Data.$A$1", kind="named-expression"):
    attr = "cell-range-address" if kind == "named-range" else "expression"
    base = f' table:base-cell-address="{base}"' if base else ""
    return f'<table:{kind} table:name="{name}"{base} table:{attr}="{escape(definition)}"/>'


def names_book(path):
    return write_ods(path, {"Data": [[cell(1)]], "Other": [[cell(2)]], "Third": [[cell(3)]], "Free": [[cell(4)]]},
                     {"Data": named("Own", OWN_NAME),
                      None: named("Ext", EXT_NAME) + named("Mixed", MIXED) + named("Areas", AREAS, kind="named-range")})


def load_names(path):
    with pytest.warns(UserWarning, match=r"^4 defined names have no form the model reads"):
        return verdamo.load_workbook(str(path))


def written_names(path):
    """The names of an .ods file: {(its sheet, or None for the workbook's, name): (base, definition)}."""
    with zipfile.ZipFile(path) as z:
        book = ElementTree.fromstring(z.read("content.xml")).find(f"{OFFICE}body/{OFFICE}spreadsheet")
    out = {}
    for scope, holder in [(None, book)] + [(t.get(f"{TABLE}name"), t) for t in book.findall(f"{TABLE}table")]:
        for n in holder.findall(f"{TABLE}named-expressions/*"):
            out[(scope, n.get(f"{TABLE}name"))] = (n.get(f"{TABLE}base-cell-address"),
                                                    n.get(f"{TABLE}expression") or n.get(f"{TABLE}cell-range-address"))
    return out


def kept_names(own_sheet, base_sheet):
    """The names as written back: Data's own on `own_sheet` (gone: None),
    every base on `base_sheet`."""
    base = f"${base_sheet}.$A$1"
    out = {(None, "Ext"): (base, EXT_NAME), (None, "Mixed"): (base, MIXED), (None, "Areas"): (base, AREAS)}
    if own_sheet:
        out[(own_sheet, "Own")] = (base, OWN_NAME)
    return out


def name_refused(doing, name, text):
    return f"cannot {doing}: the defined name {name} is kept as the file's text ({text}) and refers to what the edit changes"


NAMES_REFUSED = [
    ("rows on its base cell's sheet", lambda vm: vm.insert_rows(1, 1, sheet="Data"), ValueError,
     name_refused("insert rows 1:1 on sheet 'Data'", "Data!Own", OWN_NAME)),
    ("a column on its base cell's sheet", lambda vm: vm.delete_cols(3, 1, sheet="Data"), ValueError,
     name_refused("delete columns C:C on sheet 'Data'", "Data!Own", OWN_NAME)),
    ("cells moved on its base cell's sheet", lambda vm: vm.move_range("A1", rows=1, sheet="Data"), ValueError,
     name_refused("move A1:A1 to A2:A2 on sheet 'Data'", "Data!Own", OWN_NAME)),
    ("a macro inserting a row", macro("Rows(5).Insert"), RuntimeError,
     name_refused("insert rows 5:5 on sheet 'Data'", "Data!Own", OWN_NAME)),
    ("rows of the sheet it reads", lambda vm: vm.delete_rows(1, 1, sheet="Other"), ValueError,
     name_refused("delete rows 1:1 on sheet 'Other'", "Mixed", MIXED)),
    ("the sheet it reads renamed", lambda vm: vm.rename_sheet("Other", "Rest"), ValueError,
     name_refused("rename sheet 'Other'", "Mixed", MIXED)),
    ("the sheet it reads deleted", lambda vm: vm.delete_sheet("Other"), ValueError,
     name_refused("delete sheet 'Other'", "Mixed", MIXED)),
    ("a macro renaming the sheet it reads", macro('Worksheets("Other").Name = "Rest"'), RuntimeError,
     name_refused("rename sheet 'Other'", "Mixed", MIXED)),
    ("columns of a sheet its ranges are on", lambda vm: vm.insert_cols(2, 1, sheet="Third"), ValueError,
     name_refused("insert columns B:B on sheet 'Third'", "Areas", AREAS)),
    ("a macro shifting cells there", macro('Worksheets("Third").Range("A1").Delete Shift:=xlUp'), RuntimeError,
     "Range.Delete: " + name_refused("delete A1 on sheet 'Third' and shift cells up", "Areas", AREAS)),
]


@pytest.mark.parametrize("edit, error, message", [c[1:] for c in NAMES_REFUSED], ids=[c[0] for c in NAMES_REFUSED])
def test_an_edit_that_could_change_what_a_kept_name_reads_is_refused(tmp_path, edit, error, message):
    vm = load_names(names_book(tmp_path / "book.ods"))
    before = vm.snapshot(include_formulas=True), vm.sheet_names(), vm.defined_names()
    with pytest.raises(error) as e:
        edit(vm)
    assert str(e.value) == message
    assert (vm.snapshot(include_formulas=True), vm.sheet_names(), vm.defined_names()) == before
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert written_names(tmp_path / "out.ods") == kept_names("Data", "Data")


# Each edit that cannot change what the names read, and where Data's own
# name and the base cells are after it: a base follows its sheet's rename,
# and moves to the sheet beside one deleted, as LibreOffice moves it.
NAMES_KEPT = [
    ("the base cell's sheet renamed", lambda vm: vm.rename_sheet("Data", "Figures"), "Figures", "Figures"),
    ("the base cell's sheet deleted", lambda vm: vm.delete_sheet("Data"), None, "Other"),
    ("a sheet none reads renamed and deleted", lambda vm: (vm.rename_sheet("Free", "Spare"), vm.delete_sheet("Spare")),
     "Data", "Data"),
    ("lines and cells of a sheet none reads",
     lambda vm: (vm.insert_rows(1, 2, sheet="Free"), vm.delete_cols(1, 1, sheet="Free"),
                 vm.move_range("A1:B3", rows=4, sheet="Free")), "Data", "Data"),
    ("a macro inserting a row there", macro('Worksheets("Free").Rows(1).Insert'), "Data", "Data"),
    ("a macro renaming the base cell's sheet", macro('Worksheets("Data").Name = "Figures"'), "Figures", "Figures"),
]


@pytest.mark.parametrize("edit, own_sheet, base_sheet", [c[1:] for c in NAMES_KEPT], ids=[c[0] for c in NAMES_KEPT])
def test_edits_that_cannot_change_what_kept_names_read_keep_them(tmp_path, edit, own_sheet, base_sheet):
    vm = load_names(names_book(tmp_path / "book.ods"))
    edit(vm)
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert written_names(tmp_path / "out.ods") == kept_names(own_sheet, base_sheet)
    with pytest.raises(OSError, match=r"^cannot write the defined name .* to \.xlsx"):
        vm.save_workbook(str(tmp_path / "out.xlsx"))


def test_a_kept_name_without_a_base_cell_reaches_every_sheet_by_its_parts_without_one(tmp_path):
    path = write_ods(tmp_path / "book.ods", {"Data": [[cell(1)]], "Free": [[cell(4)]]},
                     {None: named("Loose", OWN_NAME, base=None)})
    with pytest.warns(UserWarning, match=r"^a defined name has no form the model reads"):
        vm = verdamo.load_workbook(path)
    with pytest.raises(ValueError, match=r"^cannot insert rows 1:1 on sheet 'Free': the defined name Loose is kept"):
        vm.insert_rows(1, 1, sheet="Free")
    vm.rename_sheet("Free", "Spare")  # names no sheet
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert written_names(tmp_path / "out.ods") == {(None, "Loose"): (None, OWN_NAME)}


def test_libreoffice_reads_the_kept_names_after_their_base_cells_moved(tmp_path):
    # A base cell on no sheet of the book would make it drop the name.
    names = []
    for i, edit in enumerate((lambda vm: vm.rename_sheet("Data", "Figures"), lambda vm: vm.delete_sheet("Data"))):
        vm = load_names(names_book(tmp_path / "book.ods"))
        edit(vm)
        vm.save_workbook(str(tmp_path / f"out{i}.ods"))
        resaved = office.convert(tmp_path / f"out{i}.ods", "ods", tmp_path / f"lo{i}")
        names.append(set(written_names(resaved)))
    assert names == [set(kept_names("Figures", "Figures")), set(kept_names(None, "Other"))]


# ---- The older syntax, read as formulas ----

# Calc's column A; its row 7 also holds C7 5, D7 12 and E7 30.
OLDER = [
    "oooc:=[.E7]-[.C7]",
    "oooc:=SUM([$Data.A1:.A4];[.C7])*2",
    'oooc:=IF([$Data.A1]>1;[$Data.B1]&"x";"y")',
    "oooc:=FDIST(2;3;4)+F.DIST(2;3;4;1)",
    "oooc:=DURATION(0.1;100;200)",
    "oooc:=com.sun.star.sheet.addin.Analysis.getEomonth([$Data.A2];1)",
    "oooc:=ROUND(com.sun.star.sheet.addin.Analysis.getYearfrac([$Data.A2];[$Data.A3];1);6)",
    "oooc:=VLOOKUP(3;[$Data.A1:.B4];2;0)",
]


def older_book(path):
    calc = [[cell(None, f)] for f in OLDER]
    calc[6] += [cell(None), cell(5), cell(12), cell(30)]
    text = '<table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell>'
    return write_ods(path, {
        "Data": [[cell(2), text], [cell(45000), cell(1)], [cell(45400), cell(2)], [cell(3), cell(9)]],
        "Calc": calc,
    })


def serial(v):
    """A number as both sides give it: LibreOffice's dates come back as dates."""
    if isinstance(v, datetime.datetime):
        return (v - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
    if isinstance(v, datetime.date):
        return (v - datetime.date(1899, 12, 30)).days
    return v


def column_a(vm):
    return [serial(row[0]) for row in vm.get_range(f"A1:A{len(OLDER)}", sheet="Calc")]


EDITS = [{"op": "rename_sheet", "name": "Data", "new": "Source"},
         {"op": "insert_rows", "sheet": "Source", "at": 1, "count": 2},
         {"op": "delete_cols", "sheet": "Calc", "at": 2, "count": 1}]


def test_older_formulas_compute_and_follow_edits_as_libreoffice_does(tmp_path):
    path = older_book(tmp_path / "older.ods")
    vm, kept = load_kept(path)
    assert kept == {}
    texts = vm.snapshot(include_formulas=True)["formulas"]["calc"]
    assert [texts[(r, 1)] for r in (1, 4, 5, 6)] == [
        "=E7-C7", "=FDIST(2,3,4)+F.DIST(2,3,4,1)", "=PDURATION(0.1,100,200)", "=EOMONTH(Data!A2,1)"]
    vm.recalculate()
    theirs = office.values(path, tmp_path / "lo")["Calc"]
    assert column_a(vm) == pytest.approx([serial(theirs.get((r, 1))) for r in range(1, len(OLDER) + 1)])
    for e in EDITS:
        if e["op"] == "rename_sheet":
            vm.rename_sheet(e["name"], e["new"])
        else:
            getattr(vm, e["op"])(e["at"], e["count"], sheet=e["sheet"])
    vm.recalculate()
    theirs = office.edited_values(path, EDITS, tmp_path / "lo-edited")["Calc"]
    assert column_a(vm) == pytest.approx([serial(theirs.get((r, 1))) for r in range(1, len(OLDER) + 1)])


def test_older_function_names_read_as_libreoffice_reads_them(tmp_path):
    # Each of our functions called in the older syntax, and the analysis
    # functions by their add-in's names: read as the function LibreOffice
    # reads (its own save spells it in the current syntax), or kept as text
    # where it reads a function we do not have, or knows no such name (it
    # saves the name in lower case).
    names = sorted(every_function_calls.stored_prefixes())
    addin = [n for n in names if n in ANALYSIS]
    calls = [f"{n}(1)" for n in names] + [f"com.sun.star.sheet.addin.Analysis.get{n.capitalize()}(1)" for n in addin]
    path = write_ods(tmp_path / "names.ods", {"Calc": [[cell(None, "oooc:=" + c)] for c in calls]})
    resaved = office.convert(path, "ods", tmp_path / "lo")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours = verdamo.load_workbook(path).snapshot(include_formulas=True)["formulas"]["calc"]
        theirs = verdamo.load_workbook(str(resaved)).snapshot(include_formulas=True)["formulas"]["calc"]
    with zipfile.ZipFile(resaved) as z:
        written = re.findall(r'table:formula="of:=([^"(]*)\(', z.read("content.xml").decode())
    assert len(written) == len(calls)
    wrong = {}
    for row, (call, name) in enumerate(zip(calls, written), 1):
        # The function each reads ("=LOGINV(1)": LibreOffice writes the
        # arguments it defaults, "=LOGINV(1;0;1)").
        read = called(theirs.get((row, 1)))
        expected = read if name == name.upper() and read in names else None
        if called(ours.get((row, 1))) != expected:
            wrong[call] = (ours.get((row, 1)), name, expected)
    assert not wrong, wrong


def called(formula):
    return formula[1:formula.index("(")] if formula else None


# The analysis add-in's functions (their names in the older syntax are the
# add-in's): every one LibreOffice knows by such a name.
ANALYSIS = {
    "ACCRINT", "ACCRINTM", "AMORDEGRC", "AMORLINC", "BESSELI", "BESSELJ", "BESSELK", "BESSELY", "BIN2DEC",
    "BIN2HEX", "BIN2OCT", "COMPLEX", "CONVERT", "COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM",
    "COUPPCD", "CUMIPMT", "CUMPRINC", "DEC2BIN", "DEC2HEX", "DEC2OCT", "DELTA", "DISC", "DOLLARDE", "DOLLARFR",
    "DURATION", "EDATE", "EFFECT", "EOMONTH", "ERF", "ERFC", "FACTDOUBLE", "FVSCHEDULE", "GCD", "GESTEP",
    "HEX2BIN", "HEX2DEC", "HEX2OCT", "IMABS", "IMAGINARY", "IMARGUMENT", "IMCONJUGATE", "IMCOS", "IMCOT", "IMCSC",
    "IMDIV", "IMEXP", "IMLN", "IMLOG10", "IMLOG2", "IMPOWER", "IMPRODUCT", "IMREAL", "IMSEC", "IMSIN", "IMSQRT",
    "IMSUB", "IMSUM", "IMTAN", "INTRATE", "ISEVEN", "ISODD", "LCM", "MDURATION", "MROUND", "MULTINOMIAL",
    "NETWORKDAYS", "NOMINAL", "OCT2BIN", "OCT2DEC", "OCT2HEX", "ODDFPRICE", "ODDFYIELD", "ODDLPRICE", "ODDLYIELD",
    "PRICE", "PRICEDISC", "PRICEMAT", "QUOTIENT", "RANDBETWEEN", "RECEIVED", "SERIESSUM", "SQRTPI", "TBILLEQ",
    "TBILLPRICE", "TBILLYIELD", "WEEKNUM", "WORKDAY", "XIRR", "XNPV", "YEARFRAC", "YIELD", "YIELDDISC", "YIELDMAT",
}
