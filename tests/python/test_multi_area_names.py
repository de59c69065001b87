"""Defined names of several areas, as the files write them
(Data!$A$1:$A$2,Data!$C$3:$C$4): a formula reads one as the union of its
areas, as it reads the union written out; a macro's Range reads and writes
every area; row and column edits, moves and sheet renames move every area,
#REF! parts kept, in the model and in the saved file. LibreOffice computes
our saved files and makes the same edits on the source file."""
import html
import re
import warnings
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import office
import verdamo
from verdamo import ExcelError

VALUE, REF = ExcelError("#VALUE!"), ExcelError("#REF!")

# name -> text; "Data!Local" is Data's own (written without its sheet).
NAMES = {
    "Two": "Data!$A$1:$A$2,Data!$C$3:$C$4",
    "Bare": "Data!A1:A2,Data!C3:C4",  # relative: read from Calc!A1 as written
    "Cross": "Data!$A$1:$A$2,Other!$B$1",
    "WithRef": "Data!$A$1:$A$2,Data!#REF!",
    # What the common application keeps for a custom view's print titles
    # once their area was deleted.
    "Views": "'OP PLAN'!$9:$10,'OP PLAN'!#REF!",
}
LOCAL = "$A$1,$C$3"
UNION = "(Data!$A$1:$A$2,Data!$C$3:$C$4)"

# (cell of Calc, formula, value): Data holds A1:A2 = 10, 20 and C3:C4 = 21, 22.
CASES = [
    ("A1", "=SUM(Bare)", 73),
    ("A2", "=SUM(Two)", 73),
    ("A3", "=COUNT(Two)", 4),
    ("A4", "=AREAS(Two)", 2),
    ("A5", "=INDEX(Two,2,1,2)", 22),
    ("A6", "=INDEX(Two,1,1,3)", REF),
    # The union needs one sheet: the application's INDEX gives #VALUE! for
    # areas on several, and so does its union operator.
    ("A7", "=SUM(Cross)", VALUE),
    ("A8", "=SUM((Data!A1:A2,Other!B1))", VALUE),
    ("A9", "=SUM(WithRef)", REF),
    ("A10", "=Data!E1", 31),  # =SUM(Local) on Data
]


def book(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data["A1"], data["A2"], data["C3"], data["C4"] = 10, 20, 21, 22
    data["E1"] = "=SUM(Local)"
    wb.create_sheet("Other")["B1"] = 100
    wb.create_sheet("OP PLAN")["A9"] = 1
    calc = wb.create_sheet("Calc")
    for cell, formula, _ in CASES:
        calc[cell] = formula
    for name, text in NAMES.items():
        wb.defined_names[name] = DefinedName(name, attr_text=text)
    data.defined_names["Local"] = DefinedName("Local", attr_text=LOCAL)
    wb.save(path)
    return path


@pytest.fixture
def loaded(tmp_path):
    return verdamo.load_workbook(str(book(tmp_path / "names.xlsx")))


def calc_values(vm):
    vm.recalculate()
    vm.set_sheet("Calc")
    return {cell: vm.get_cell(*cell_position(cell)) for cell, _, _ in CASES}


def cell_position(cell):
    col, row = re.match(r"([A-Z]+)(\d+)", cell).groups()
    return int(row), openpyxl.utils.column_index_from_string(col)


def test_formulas_read_a_name_of_several_areas_as_their_union(loaded):
    assert calc_values(loaded) == {cell: value for cell, _, value in CASES}
    # Entered, it computes at once, as in the loaded file.
    loaded.set_sheet("Calc")
    for cell, formula, value in CASES[1:]:
        loaded.set_cell_formula(*cell_position(cell), formula)
        assert loaded.get_cell(*cell_position(cell)) == value, formula
    # A macro's Range has one sheet, as VBA's: Cross names none.
    with pytest.raises(RuntimeError, match="Range: invalid address 'Cross'"):
        macro(loaded, 'x = Range("Cross").Address')


def test_ods_saves_keep_names_of_several_areas(loaded, tmp_path):
    loaded.save_workbook(str(tmp_path / "names.ods"))
    again = verdamo.load_workbook(str(tmp_path / "names.ods"))
    assert again.defined_names()["Two"] == UNION
    # A deleted area stays one.
    assert again.defined_names()["WithRef"] == "(Data!$A$1:$A$2,#REF!)"
    assert calc_values(again) == calc_values(loaded)


def ods_content(path):
    return html.unescape(zipfile.ZipFile(path).read("content.xml").decode())


# A name of several areas that lost one (a macro's Range.Name, then the
# column deleted) goes through .ods in the form our save writes and in the
# one LibreOffice writes for it: =SUM(MA) stays #REF!, and an .xlsx save
# keeps the name.
def test_a_name_with_a_deleted_area_goes_through_ods_in_both_forms(tmp_path):
    vm = verdamo.Vm()
    for r in (1, 2, 3, 4):
        vm.set_cell(r, 1, r)
        vm.set_cell(r, 3, 10 * r)
    vm.run('Sub M()\nRange("A1:A2,C3:C4").Name = "MA"\nEnd Sub\n', "M")
    vm.delete_cols(3)
    vm.set_cell_formula(1, 6, "=SUM(MA)")
    assert (vm.defined_names(), vm.get_cell(1, 6)) == ({"MA": "sheet1!$A$1:$A$2,sheet1!#REF!"}, REF)
    ours = tmp_path / "ours.ods"
    vm.save_workbook(str(ours))
    assert "table:expression=\"([$sheet1.$A$1:.$A$2]~#REF!)\"" in ods_content(ours)
    vm.save_workbook(str(tmp_path / "ours.xlsx"))
    theirs = office.convert(tmp_path / "ours.xlsx", "ods", tmp_path / "lo")
    assert "table:expression=\"sheet1!$a$1:$a$2;sheet1!#ref!\"" in ods_content(theirs)
    for path in (ours, theirs):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            again = verdamo.load_workbook(str(path))
        assert again.defined_names() == {"MA": "(sheet1!$A$1:$A$2,#REF!)"}, path.name
        again.recalculate()
        assert again.get_cell(1, 6) == REF, path.name
        again.save_workbook(str(tmp_path / "again.xlsx"))
        assert saved_texts(tmp_path / "again.xlsx") == {"MA": "(sheet1!$A$1:$A$2,#REF!)"}
    # LibreOffice computes our form as #REF! too.
    assert office.values(ours, tmp_path / "lo-values")["sheet1"][(1, 6)] == "#REF!"


# LibreOffice's .ods of the whole book (it writes a name of several areas as
# a list joined by ";", the parts it could not read as lower-case text):
# every name reads back and computes as in the .xlsx.
def test_names_of_several_areas_from_libreoffice_ods(tmp_path):
    theirs = office.convert(book(tmp_path / "names.xlsx"), "ods", tmp_path / "lo")
    assert "[$Data.$A$1:.$A$2];[$Data.$C$3:.$C$4]" in ods_content(theirs)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        again = verdamo.load_workbook(str(theirs))
    assert again.defined_names()["WithRef"] == "(Data!$A$1:$A$2,#REF!)"
    assert calc_values(again) == {cell: value for cell, _, value in CASES}


# Functions of one area and the others: through the name as through the
# union written out, whatever each gives.
WRITTEN_OUT = ["ROWS({})", "COLUMNS({})", "VLOOKUP(10,{},1,FALSE)", "MAX({})", "LARGE({},1)", 'SUMIF({},">15")',
               "SUMPRODUCT({})", "RANK(21,{})", "SUBTOTAL(9,{})", "COUNTA({})", "ISREF({})", "INDEX({},2,1)",
               "OFFSET({},0,0)", "{}", "SUM({},1)"]


def test_a_name_gives_what_its_union_written_out_gives(loaded):
    loaded.set_sheet("Calc")
    for i, form in enumerate(WRITTEN_OUT, 20):
        loaded.set_cell_formula(i, 1, "=" + form.format("Two"))
        loaded.set_cell_formula(i, 2, "=" + form.format(UNION))
    loaded.recalculate()
    got = {form: (loaded.get_cell(i, 1), loaded.get_cell(i, 2)) for i, form in enumerate(WRITTEN_OUT, 20)}
    assert {form: pair for form, pair in got.items() if pair[0] != pair[1]} == {}
    assert (got["MAX({})"], got["{}"]) == ((22, 22), (VALUE, VALUE))


def macro(vm, body):
    vm.set_sheet("Calc")
    vm.run("Sub M()\n" + body + "\nEnd Sub\n", "M")


def data_of(vm, sheet="Data"):
    return {k: v for k, v in vm.get_sheet(sheet).items() if not isinstance(v, str) and k != (1, 5)}


# (edit, LibreOffice's same edit, the names after it as defined_names() lists
# them, the cells of Two's areas then). Views names OP PLAN alone.
EDITS = [
    ("rows inserted", lambda vm: vm.insert_rows(2, 1, sheet="Data"),
     [{"op": "insert_rows", "sheet": "Data", "at": 2, "count": 1}],
     {"Two": "Data!$A$1:$A$3,Data!$C$4:$C$5", "Bare": "Data!A1:A3,Data!C4:C5",
      "Cross": "Data!$A$1:$A$3,Other!$B$1", "WithRef": "Data!$A$1:$A$3,Data!#REF!",
      "Data!Local": "Data!$A$1,Data!$C$4"},
     [(1, 1), (2, 1), (3, 1), (4, 3), (5, 3)]),
    ("moved", lambda vm: vm.move_range("C3:C4", rows=0, cols=2, sheet="Data"),
     [{"op": "move", "sheet": "Data", "first_row": 3, "first_col": 3, "last_row": 4, "last_col": 3, "rows": 0,
       "cols": 2}],
     {"Two": "Data!$A$1:$A$2,Data!$E$3:$E$4", "Bare": "Data!A1:A2,Data!E3:E4", "Data!Local": "Data!$A$1,Data!$E$3"},
     [(1, 1), (2, 1), (3, 5), (4, 5)]),
    ("sheets renamed", lambda vm: (vm.rename_sheet("Data", "Sales"), vm.rename_sheet("OP PLAN", "Plan")),
     [{"op": "rename_sheet", "name": "Data", "new": "Sales"}, {"op": "rename_sheet", "name": "OP PLAN", "new": "Plan"}],
     {"Two": "Sales!$A$1:$A$2,Sales!$C$3:$C$4", "Bare": "Sales!A1:A2,Sales!C3:C4", "Cross": "Sales!$A$1:$A$2,Other!$B$1",
      "WithRef": "Sales!$A$1:$A$2,Sales!#REF!", "Views": "Plan!$9:$10,Plan!#REF!", "Sales!Local": "Sales!$A$1,Sales!$C$3"},
     [(1, 1), (2, 1), (3, 3), (4, 3)]),
]
EDIT_IDS = [e[0] for e in EDITS]


def expected_names(changed):
    names = {**NAMES, "Data!Local": "Data!" + LOCAL.replace(",", ",Data!")}
    if "Sales!Local" in changed:
        del names["Data!Local"]
    return {**names, **changed}


def saved_texts(path):
    """The definedName texts of a saved file, by name."""
    part = zipfile.ZipFile(path).read("xl/workbook.xml").decode()
    return {n: html.unescape(t) for n, t in re.findall(r'<definedName name="([^"]*)"[^>]*>([^<]*)</definedName>', part)}


@pytest.mark.parametrize("edit, names, cells", [(e[1], e[3], e[4]) for e in EDITS], ids=EDIT_IDS)
def test_edits_move_every_area_in_the_model_and_the_saved_file(tmp_path, edit, names, cells):
    vm = verdamo.load_workbook(str(book(tmp_path / "names.xlsx")))
    edit(vm)
    want = expected_names(names)
    assert vm.defined_names() == want
    # The values follow their cells.
    assert calc_values(vm) == {cell: value for cell, _, value in CASES}
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    assert saved_texts(out) == {n.split("!")[-1]: t for n, t in want.items()}
    again = verdamo.load_workbook(str(out))
    assert again.defined_names() == want
    assert calc_values(again) == {cell: value for cell, _, value in CASES}

    # A macro reads every area and writes each.
    sheet = "Sales" if "Sales!Local" in names else "Data"
    for model in (vm, again):
        macro(model, 'Range("D1").Value = Range("Two").Areas.Count\n'
                     'Range("D2").Value = WorksheetFunction.Sum(Range("Two"))\n'
                     'Range("Two").Value = 5')
        assert (model.get_cell(1, 4), model.get_cell(2, 4)) == (2, 73)
        assert data_of(model, sheet) == {cell: 5 for cell in cells}


# Where LibreOffice differs, reading a name of several areas from a file:
# cell of Calc -> reason. (It reads such a name as a list of arguments put
# in its place: SUM and COUNT agree.)
OFFICE_DIFFERS = {
    "A4": "LibreOffice reads a name of several areas from a file as a list of arguments: AREAS(Two) is #VALUE!",
    "A5": "the same: INDEX with an area number is #VALUE!",
    "A6": "the same",
    "A7": "LibreOffice takes the areas of a union on several sheets; the application gives #VALUE!",
    "A8": "the same, written out",
    "A9": "LibreOffice reads a name with a #REF! part from a file as no name (#NAME?)",
}


def test_libreoffice_computes_our_saved_files_and_makes_the_same_edits(tmp_path):
    src = book(tmp_path / "names.xlsx")
    ours = []
    for label, edit, *_ in EDITS:
        vm = verdamo.load_workbook(str(src))
        edit(vm)
        vm.save_workbook(str(tmp_path / "saved.xlsx"))
        ours.append(tmp_path / f"{label}.xlsx")
        office.strip_cached_values(tmp_path / "saved.xlsx", ours[-1])
    books = office.edited_books([(p, []) for p in ours] + [(src, e[2]) for e in EDITS], tmp_path / "lo")
    want = {cell: str(v) if isinstance(v, ExcelError) else v for cell, _, v in CASES}
    for label, computed in zip(EDIT_IDS, books):
        calc = openpyxl.load_workbook(computed, data_only=True)["Calc"]
        assert {cell for cell in want if calc[cell].value != want[cell]} == set(OFFICE_DIFFERS), label
    # Its own edits move the areas of Two and Cross as ours do; it keeps a
    # part it cannot read (#REF!) as written, in lower case.
    for label, edited, edit in zip(EDIT_IDS, books[len(EDITS):], EDITS):
        theirs = {n: d.attr_text for n, d in openpyxl.load_workbook(edited).defined_names.items()}
        assert {n: theirs[n] for n in ("Two", "Cross")} == {n: expected_names(edit[3])[n] for n in ("Two", "Cross")}
