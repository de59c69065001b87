"""copy_sheet of a loaded sheet: the copy takes its source's comments,
hyperlinks and conditional formats into the saved file, after the row edits
the source had before the copy and those of the copy since."""
import zipfile

import pytest

import carried_books
import office
import verdamo

openpyxl = pytest.importorskip("openpyxl")


def source_book(path):
    from openpyxl.comments import Comment
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.worksheet.hyperlink import Hyperlink

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 7):
        ws.append([f"r{r}", r * 10])
    wb.create_sheet("Target")["A1"] = "here"
    ws["A2"].comment = Comment("first note", "Ann")
    ws["B5"].comment = Comment("second note", "Ann")
    ws["A3"].hyperlink = "https://example.com/a"
    ws["A4"].hyperlink = Hyperlink(ref="A4", location="Target!A1", display="inside")
    ws.conditional_formatting.add("B1:B6", CellIsRule(operator="greaterThan", formula=["30"], fill=None))
    wb.save(path)


def readback(path, title):
    ws = openpyxl.load_workbook(path)[title]
    notes = {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment}
    links = {c.coordinate: (c.hyperlink.target, c.hyperlink.location)
             for row in ws.iter_rows() for c in row if c.hyperlink}
    formats = sorted(str(r.sqref) for r in ws.conditional_formatting)
    return notes, links, formats


SOURCE = ({"A2": "first note", "B5": "second note"},
          {"A3": ("https://example.com/a", None), "A4": (None, "Target!A1")}, ["B1:B6"])
# (edits before and after the copy, what the copy reads back)
CASES = [
    ([], [], SOURCE),
    # A row inserted at 4 of the source before the copy, and row 1 of the copy deleted after it.
    ([("insert_rows", 4, 1, "Data")], [("delete_rows", 1, 1, "Copy")],
     ({"A1": "first note", "B5": "second note"},
      {"A2": ("https://example.com/a", None), "A4": (None, "Target!A1")}, ["B1:B6"])),
]


@pytest.mark.parametrize("before, after, copied", CASES, ids=["as loaded", "rows edited"])
def test_a_copy_carries_comments_hyperlinks_and_conditional_formats(tmp_path, before, after, copied):
    src = tmp_path / "src.xlsx"
    source_book(src)
    vm = verdamo.load_workbook(str(src))
    for name, at, count, sheet in before:
        getattr(vm, name)(at, count, sheet=sheet)
    vm.copy_sheet("Data", "Copy")
    for name, at, count, sheet in after:
        getattr(vm, name)(at, count, sheet=sheet)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    carried_books.check_xml_parts(out)
    assert readback(out, "Copy") == copied
    # The source keeps its own, in parts the copy does not share.
    if not before:
        assert readback(out, "Data") == SOURCE
    with zipfile.ZipFile(out) as z:
        assert len([n for n in z.namelist() if n.startswith("xl/comments")]) == 2
    assert verdamo.load_workbook(str(out)).get_range("A1:B2", sheet="Copy")[0][0] == ("r1" if not after else "r2")
    lo = openpyxl.load_workbook(office.convert(out, "xlsx", tmp_path / "lo"))["Copy"]
    assert {c.coordinate for row in lo.iter_rows() for c in row if c.comment} == set(copied[0])


def test_a_copy_of_a_copy_and_a_renamed_target(tmp_path):
    src = tmp_path / "src.xlsx"
    source_book(src)
    vm = verdamo.load_workbook(str(src))
    vm.copy_sheet("Data", "Copy")
    vm.copy_sheet("Copy", "Again")
    vm.rename_sheet("Target", "There")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    notes, links, formats = readback(out, "Again")
    assert (notes, formats) == (SOURCE[0], SOURCE[2])
    assert links["A4"] == (None, "There!A1")
