"""Formulas that read another workbook ([1]Sheet1!A1, [1]!Name, a name of
this workbook defined as another's range) compute from what the file's
external link parts cache, keep their text through edits and saves, and
LibreOffice computes the same from the file we save, where it reads the cache
as the common application does."""
import zipfile

import openpyxl
import pytest

import office
import verdamo
from verdamo import ExcelError

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
LINK_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"
RELS_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">')
REF, NA = ExcelError("#REF!"), ExcelError("#N/A")


def link_part(sheets, names, data):
    """An external link part: sheet names, defined names (name, refersTo,
    sheetId or None) and, by sheet index, the cached cells {row: {ref: (t, v)}}."""
    xml = f'<externalLink xmlns="{MAIN}" xmlns:r="{REL[:-1]}"><externalBook r:id="rId1"><sheetNames>'
    xml += "".join(f'<sheetName val="{s}"/>' for s in sheets) + "</sheetNames><definedNames>"
    for name, refers, sheet in names:
        xml += f'<definedName name="{name}" refersTo="{refers}"' + (f' sheetId="{sheet}"' if sheet is not None else "") + "/>"
    xml += "</definedNames><sheetDataSet>"
    for i, rows in data.items():
        xml += f'<sheetData sheetId="{i}">'
        for r, cells in rows.items():
            xml += f'<row r="{r}">' + "".join(f'<cell r="{ref}"' + (f' t="{t}"' if t else "") + f"><v>{v}</v></cell>"
                                              for ref, (t, v) in cells.items()) + "</row>"
        xml += "</sheetData>"
    return xml + "</sheetDataSet></externalBook></externalLink>"


# Link 1 caches Sheet1 (A4 and C9 never held anything), My Sheet, a sheet
# of no cells (Empty) and one it holds no data of (Gone); link 2 one cell.
LINKS = [
    link_part(["Sheet1", "My Sheet", "Empty", "Gone"],
              [("NR_Global_B2", "=Sheet1!$B$2", None), ("Local_A1", "=Sheet1!$A$1", 1),
               ("Rng", "=Sheet1!$A$1:$B$3", None), ("Konst", "=0.5", None)],
              {0: {1: {"A1": ("str", "Hello!"), "B1": ("", 10)}, 2: {"A2": ("", 2), "B2": ("str", "Andy")},
                   3: {"A3": ("", 3), "B3": ("", 333)}},
               1: {1: {"A1": ("", 7), "B1": ("b", 1)}, 2: {"A2": ("e", "#N/A")}},
               2: {}}),
    link_part(["Other"], [], {0: {1: {"A1": ("", 42)}}}),
]


def linked_book(path, formulas, other_name=True):
    """Sheet1 holding `formulas` down column A, 142 in C1 (the name Local)
    and 2 in D1, linked to the two workbooks of LINKS; the name
    rangenameinotherfile (unless not `other_name`) is link 1's
    Sheet1!$A$1:$B$3."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 1, f)
    ws["C1"], ws["D1"] = 142, 2
    base = path.with_name("base-" + path.name)
    wb.save(base)
    with zipfile.ZipFile(base) as src:
        files = {n: src.read(n).decode() for n in src.namelist()}
    refs = ""
    for k, part in enumerate(LINKS, 1):
        files[f"xl/externalLinks/externalLink{k}.xml"] = part
        files[f"xl/externalLinks/_rels/externalLink{k}.xml.rels"] = (
            RELS_HEAD + f'<Relationship Id="rId1" Type="{REL}externalLinkPath" Target="other{k}.xlsx" '
            'TargetMode="External"/></Relationships>')
        files["[Content_Types].xml"] = files["[Content_Types].xml"].replace(
            "</Types>", f'<Override PartName="/xl/externalLinks/externalLink{k}.xml" ContentType="{LINK_CT}"/></Types>')
        files["xl/_rels/workbook.xml.rels"] = files["xl/_rels/workbook.xml.rels"].replace(
            "</Relationships>", f'<Relationship Id="rId9{k}" Type="{REL}externalLink" '
                                f'Target="externalLinks/externalLink{k}.xml"/></Relationships>')
        refs += f'<externalReference r:id="rId9{k}"/>'
    files["xl/workbook.xml"] = files["xl/workbook.xml"].replace("<definedNames />", "").replace(
        "</sheets>", f"</sheets><externalReferences>{refs}</externalReferences><definedNames>"
                     '<definedName name="Local">Sheet1!$C$1</definedName>' +
                     ('<definedName name="rangenameinotherfile">[1]Sheet1!$A$1:$B$3</definedName>' if other_name else "")
                     + "</definedNames>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, text in files.items():
            out.writestr(name, text)
    return path


# (formula, what it reads): each form against the cache above.
FORMS = [
    ("=[1]Sheet1!A1", "Hello!"),
    ("=VLOOKUP(D1,[1]Sheet1!A1:B5,2)", "Andy"),
    ("=[1]!NR_Global_B2", "Andy"),
    ("=[0]!Local", 142),
    ("=VLOOKUP(3,rangenameinotherfile,2,0)", 333),
    ("=SUM([1]!Rng)", 348),
    ("='[1]My Sheet'!A1+1", 8),
    ("='[1]My Sheet'!B1", True),
    ("='[1]My Sheet'!A2", NA),
    ("='[1]My Sheet'!Local_A1", "Hello!"),
    ("=[2]Other!A1*2", 84),
    ("=[1]Sheet1!A1&[2]Other!A1", "Hello!42"),
    ("=SUM([1]Sheet1!A1:B5)+COUNTA([1]Sheet1!A1:B5)", 354),
    ("=COUNTBLANK([1]Sheet1!A1:B5)", 4),
    # The link keeps only the cells that held something: one it lacks, in a
    # sheet it caches, is empty.
    ("=[1]Sheet1!C9", 0),
    ("=ISBLANK([1]Sheet1!A4)", True),
    ("=[1]Empty!A1", 0),
    # What the cache does not hold: #REF!.
    ("=[1]Gone!A1", REF),
    ("=[1]Nope!A1", REF),
    ("=[3]Other!A1", REF),
    ("=[1]!Missing", REF),
    ("=[1]Sheet1!Local_A1", REF),
    ("=[1]!Konst", REF),
    # A text names a workbook by its file, which is not open here.
    ('=INDIRECT("[1]Sheet1!A1")', REF),
]


def values(vm, count):
    return [vm.get_cell(r, 1) for r in range(1, count + 1)]


def formulas(vm, sheet="sheet1"):
    return vm.snapshot(include_formulas=True)["formulas"][sheet]


def test_each_form_reads_the_cache(tmp_path):
    vm = verdamo.load_workbook(str(linked_book(tmp_path / "links.xlsx", [f for f, _ in FORMS])))
    assert vm.recalculate() == []
    assert values(vm, len(FORMS)) == [v for _, v in FORMS]
    # Typed into the loaded workbook, each reads the same at once (a link
    # the file lacks excepted: refused below).
    for row, (f, expected) in enumerate(FORMS, 1):
        if "[3]" not in f:
            vm.set_cell_formula(row, 2, f)
            assert vm.get_cell(row, 2) == expected, f


def test_edits_saves_and_undo_keep_the_references(tmp_path):
    book = linked_book(tmp_path / "links.xlsx", [f for f, _ in FORMS])
    vm = verdamo.load_workbook(str(book))
    written = formulas(vm)
    # This workbook's own Sheet1 moves and is renamed; the other workbook's does not.
    vm.insert_rows(1, 2)
    vm.insert_cols(1, 1)
    vm.rename_sheet("Sheet1", "Data")
    vm.set_cell(1, 1, "x")
    vm.undo()
    # A fill moves the relative parts of each copy, as it does any reference's.
    vm.run('Sub M()\nRange("G1:G3").Formula = "=[1]Sheet1!A1"\nEnd Sub\n', "M")
    vm.move_range("G1:G3", cols=1)
    moved = {(r + 2, c + 1): f for (r, c), f in written.items()}
    moved[(4, 2)] = "=VLOOKUP(E3,[1]Sheet1!A1:B5,2)"
    for r, ref in ((1, "A1"), (2, "A2"), (3, "A3")):
        moved[(r, 8)] = f"=[1]Sheet1!{ref}"
    assert formulas(vm, "data") == moved
    assert vm.recalculate() == []
    assert [vm.get_cell(r + 2, 2) for r in range(1, len(FORMS) + 1)] == [v for _, v in FORMS]
    assert [vm.get_cell(r, 8) for r in (1, 2, 3)] == ["Hello!", 2, 3]

    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    again = verdamo.load_workbook(str(out))
    assert formulas(again, "data") == moved
    assert again.recalculate() == []
    assert [again.get_cell(r + 2, 2) for r in range(1, len(FORMS) + 1)] == [v for _, v in FORMS]
    # The link parts go over as they were, and the workbook still lists them.
    with zipfile.ZipFile(book) as a, zipfile.ZipFile(out) as b:
        for k in (1, 2):
            name = f"xl/externalLinks/externalLink{k}.xml"
            assert a.read(name) == b.read(name)
        assert b.read("xl/workbook.xml").decode().count("<externalReference ") == 2


def test_link_policies(tmp_path):
    book = linked_book(tmp_path / "links.xlsx", ["=[1]Sheet1!A1", "=[2]!Name", "=[0]!Local"])
    with pytest.raises(OSError, match="external_links policy is reject"):
        verdamo.load_workbook(str(book), external_links="reject")
    # Dropped links cache nothing: their formulas stay as written and read
    # #REF!, and the save leaves the links out.
    vm = verdamo.load_workbook(str(book), external_links="drop")
    assert vm.recalculate() == []
    assert values(vm, 3) == [REF, REF, 142]
    with pytest.raises(ValueError, match=r"does not link: \[1\]"):
        vm.set_cell_formula(5, 1, "=[1]Sheet1!A1")
    out = tmp_path / "dropped.xlsx"
    vm.save_workbook(str(out))
    assert not any(n.startswith("xl/externalLinks/") for n in zipfile.ZipFile(out).namelist())
    assert formulas(verdamo.load_workbook(str(out)))[(1, 1)] == "=[1]Sheet1!A1"


def test_typed_references_to_other_workbooks(tmp_path):
    vm = verdamo.load_workbook(str(linked_book(tmp_path / "links.xlsx", [])))
    vm.set_cell_formula(1, 5, "=[2]Other!A1+1")
    assert vm.get_cell(1, 5) == 43
    refused = [
        ("=[3]Other!A1", "formula reads another workbook that this workbook does not link: [3]"),
        ("=SUM([1]Sheet1!A1,[9]!X)", "formula reads another workbook that this workbook does not link: [9]"),
        ("=[Book2.xlsx]Sheet1!A1", "A reference to another workbook by its file name cannot be entered: [Book2.xlsx]Sheet1"),
        ("='C:\\x\\[Book2.xlsx]Sheet1'!A1",
         "A reference to another workbook by its file name cannot be entered: C:\\x\\[Book2.xlsx]Sheet1"),
    ]
    for f, message in refused:
        with pytest.raises(ValueError) as e:
            vm.set_cell_formula(2, 5, f)
        assert str(e.value) == message
        assert vm.get_cell(2, 5) is None
    with pytest.raises(RuntimeError, match=r"does not link: \[3\]"):
        vm.run('Sub M()\nRange("E2").Formula = "=[3]Other!A1"\nEnd Sub\n', "M")
    with pytest.raises(ValueError, match=r"does not link: \[1\]"):
        verdamo.Vm().set_cell_formula(1, 1, "=[1]Sheet1!A1")


def test_ods_save_refuses_what_it_cannot_carry(tmp_path):
    # The file would name the other workbook by its address and cache none
    # of it: the save refuses, naming the cell or the name.
    vm = verdamo.load_workbook(str(linked_book(tmp_path / "links.xlsx", ["=[1]Sheet1!A1", "=[0]!Local*2"],
                                               other_name=False)))
    with pytest.raises(OSError, match=r"cannot write cell Sheet1!A1 .* its formula =\[1\]Sheet1!A1 has no OpenDocument"):
        vm.save_workbook(str(tmp_path / "out.ods"))
    # This workbook's own name, written [0]!Local, is a name of no sheet there.
    vm.set_cell(1, 1, 5)
    vm.save_workbook(str(tmp_path / "out.ods"))
    back = verdamo.load_workbook(str(tmp_path / "out.ods"))
    assert formulas(back)[(2, 1)] == "=Local*2"
    assert back.recalculate() == [] and back.get_cell(2, 1) == 284
    vm = verdamo.load_workbook(str(linked_book(tmp_path / "name.xlsx", [])))
    with pytest.raises(OSError, match="the defined name 'rangenameinotherfile'"):
        vm.save_workbook(str(tmp_path / "name.ods"))


# Where LibreOffice, computing the file we save, reads the cache otherwise
# than the common application: formula -> (LibreOffice's value, reason).
LIBREOFFICE_DIFFERS = {
    "='[1]My Sheet'!Local_A1": ("#NAME?", "LibreOffice reads no sheet-level name of a linked workbook"),
    "=[1]Gone!A1": (0, "LibreOffice reads a listed sheet the link holds no data of as empty"),
    "=[1]Nope!A1": ("#N/A", "LibreOffice gives #N/A for a sheet the link does not list"),
    "=[1]!Missing": ("#NAME?", "LibreOffice gives #NAME? for a name the link does not hold"),
    "=[1]Sheet1!Local_A1": ("#NAME?", "LibreOffice gives #NAME? for a name the link does not hold"),
    "=[1]!Konst": ("#NAME?", "LibreOffice reads only a linked name that is a reference"),
    "=[3]Other!A1": ("#NAME?", "LibreOffice gives #NAME? for a link number the file does not have"),
    '=INDIRECT("[1]Sheet1!A1")': ("#N/A", "LibreOffice gives #N/A for a text naming a workbook that is not open; "
                                          "the common application documents #REF!"),
}


def test_libreoffice_computes_the_same_from_our_file(tmp_path):
    vm = verdamo.load_workbook(str(linked_book(tmp_path / "links.xlsx", [f for f, _ in FORMS])))
    assert vm.recalculate() == []
    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    uncached = tmp_path / "ours.xlsx"
    office.strip_cached_values(saved, uncached)
    (computed,) = office.edited_books([(uncached, [])], tmp_path / "lo")
    theirs = openpyxl.load_workbook(computed, data_only=True).active
    seen = {}
    for row, (f, ours) in enumerate(FORMS, 1):
        value = theirs.cell(row, 1).value
        expected = str(ours) if isinstance(ours, ExcelError) else ours
        if value != expected:
            seen[f] = value
    assert seen == {f: v for f, (v, _) in LIBREOFFICE_DIFFERS.items()}
