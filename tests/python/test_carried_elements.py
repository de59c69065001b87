"""A plain load and save never breaks a package: what the model does not own
(form controls inside mc:AlternateContent, list validations and data bars of
the extension list, threaded comments, slicers) comes back byte for byte
wherever it stands, every saved XML part parses with namespaces, the result
loads again here, streams, opens in openpyxl and in LibreOffice; and a save
that would write a broken part is refused, naming it, the target untouched."""
import re
import warnings
import zipfile

import pytest

import carried_books
import office
import verdamo
from test_save_roundtrip import check_relationships, raw_entries

openpyxl = pytest.importorskip("openpyxl")

OWNED = re.compile(r"^(\[Content_Types\]\.xml|_rels/\.rels|xl/workbook\.xml|xl/_rels/workbook\.xml\.rels|"
                   r"xl/sharedStrings\.xml|xl/worksheets/[^/]+\.xml)$")
# The element each kind puts in the sheet, kept as written.
IN_SHEET = {
    "controls": [carried_books.CONTROLS],
    "validations": [carried_books.X14_VALIDATIONS],
    "data_bars": [carried_books.DATA_BAR_CF, carried_books.DATA_BAR_EXT],
    "threaded_comments": [],
    "slicer": [carried_books.SLICER_LIST],
}


def streamed(path, sheet):
    return {(n, col + 1): v for n, values in verdamo.open_stream(path, sheet=sheet, include_row_numbers=True)
            for col, v in enumerate(values) if v is not None}


def loaded_cells(path, sheet):
    return verdamo.load_workbook(path, sheet=sheet).cells()


def quiet_openpyxl(path, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # it warns of the extensions it does not read
        return openpyxl.load_workbook(path, **kw)


def openpyxl_cells(path):
    wb = quiet_openpyxl(path)
    return {ws.title: {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
            for ws in wb.worksheets}


@pytest.mark.parametrize("kinds", [[k] for k in carried_books.KINDS] + [list(carried_books.KINDS)],
                         ids=list(carried_books.KINDS) + ["all"])
def test_a_load_and_save_keeps_what_it_does_not_own(tmp_path, kinds):
    src = carried_books.build(str(tmp_path / "src.xlsx"), kinds)
    out = tmp_path / "out.xlsx"
    verdamo.load_workbook(src).save_workbook(str(out))

    carried_books.check_xml_parts(out)
    check_relationships(out)
    before, after = raw_entries(src), raw_entries(out)
    for name, raw in before.items():
        if not OWNED.match(name):
            assert after.get(name) == raw, name
    sheet = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    for kind in kinds:
        for element in IN_SHEET[kind]:
            assert element in sheet, kind
    if "slicer" in kinds:
        assert "<x14:slicerCache r:id=" in zipfile.ZipFile(out).read("xl/workbook.xml").decode()

    # Read back by every reader, the original and the saved file alike.
    expected = openpyxl_cells(src)
    assert openpyxl_cells(out) == expected
    for path in (src, str(out)):
        for name in ("Form", "Lists"):
            assert streamed(path, name) == loaded_cells(path, name) == expected[name], (path, name)
    converted = quiet_openpyxl(office.convert(out, "xlsx", tmp_path / "lo"), data_only=True)
    assert [[c.value for c in row] for row in converted["Form"].iter_rows(max_col=2)] == \
        [["Item", "Qty"], ["pen", 3], ["ink", 4], ["pad", 1], ["cap", 7]]


def test_a_save_that_would_write_a_broken_part_is_refused_naming_it(tmp_path):
    # An element the save keeps whose prefix nothing declares: consumers refuse such a sheet.
    src = carried_books.build(str(tmp_path / "src.xlsx"), ["controls"])
    data = {n: zipfile.ZipFile(src).read(n) for n in zipfile.ZipFile(src).namelist()}
    data["xl/worksheets/sheet1.xml"] = data["xl/worksheets/sheet1.xml"].replace(
        b"<pageMargins", b'<x15:webExtensions/><pageMargins', 1)
    with zipfile.ZipFile(src, "w") as z:
        for n, b in data.items():
            z.writestr(n, b)
    vm = verdamo.load_workbook(src)
    target = tmp_path / "target.xlsx"
    target.write_bytes(b"keep me")
    with pytest.raises(OSError, match=re.escape(
            "saved part would not be well-formed XML: XML document uses an undeclared namespace prefix: "
            "xl/worksheets/sheet1.xml (x15:webExtensions)")):
        vm.save_workbook(str(target))
    assert target.read_bytes() == b"keep me"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["src.xlsx", "target.xlsx"]


def test_extension_list_validations_are_listed_removed_and_kept_in_their_own_list(tmp_path):
    src = carried_books.build(str(tmp_path / "src.xlsx"), ["validations", "data_bars"])
    vm = verdamo.load_workbook(src)
    ext_rule = vm.data_validations(sheet="form")
    assert [(r["validation_type"], r["formula1"], r["sqref"], r["allow_blank"]) for r in ext_rule] == \
        [("list", "Lists!$A$1:$A$3", ["A2:A5"], True)]

    # A new rule goes into the main list; the extension list stays as it was.
    assert vm.add_data_validation("D2:D20", "list", formula1='"Yes,No"', sheet="form") == 1
    added = tmp_path / "added.xlsx"
    vm.save_workbook(str(added))
    carried_books.check_xml_parts(added)
    sheet = zipfile.ZipFile(added).read("xl/worksheets/sheet1.xml").decode()
    assert carried_books.X14_VALIDATIONS in sheet and carried_books.DATA_BAR_EXT in sheet
    main = re.search(r"<dataValidations .*?</dataValidations>", sheet).group(0)
    assert "x14:" not in main and 'sqref="D2:D20"' in main
    assert [r["sqref"] for r in verdamo.load_workbook(str(added)).data_validations(sheet="form")] == \
        [["D2:D20"], ["A2:A5"]]
    ws = quiet_openpyxl(office.convert(added, "xlsx", tmp_path / "lo"))["Form"]
    assert sorted((str(d.sqref), d.formula1) for d in ws.data_validations.dataValidation) == \
        [("A2:A5", "Lists!$A$1:$A$3"), ("D2:D20", '"Yes,No"')]
    assert [(str(k.sqref), [r.type for r in v]) for k, v in ws.conditional_formatting._cf_rules.items()] == \
        [("B2:B5", ["dataBar"])]

    # Removing the extension rule takes it out of the file; the data bar stays.
    vm.remove_data_validation(0, sheet="form")
    removed = tmp_path / "removed.xlsx"
    vm.save_workbook(str(removed))
    carried_books.check_xml_parts(removed)
    sheet = zipfile.ZipFile(removed).read("xl/worksheets/sheet1.xml").decode()
    assert "dataValidation " not in sheet.split("<extLst>")[-1] and carried_books.DATA_BAR_EXT in sheet
    assert [r["sqref"] for r in verdamo.load_workbook(str(removed)).data_validations(sheet="form")] == [["D2:D20"]]
