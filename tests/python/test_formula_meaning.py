"""A formula keeps one meaning at every evaluation. One set from Python, or
stored in a file as a dynamic-array formula, reads ranges as arrays where one
value is wanted (ROW of a range, a range in arithmetic) when it is set, at
every recalculation, after every edit that moves or rewrites it, in forks and
through a save and a reload; one read from a file without that mark keeps the
implicit intersection it has there."""
import zipfile

import openpyxl
import pytest

import office
from verdamo import ExcelError, Vm, load_workbook

VALUE = ExcelError("#VALUE!")

# Data 3..10 in A3:A10; each formula's value stays the same wherever the
# formula and the data move. Expected: (dynamic meaning, plain meaning in
# row 1, where ROW of a range gives its first row and a range in arithmetic
# meets no row of its own).
FORMULAS = [
    ("=SUM(ROW(A3:A10)-ROW(A3)+1)", 36, 1),
    ("=ROWS(ROW(A3:A10))", 8, 1),
    ('=SUM(ROW(INDIRECT("1:5")))', 15, 1),
    ("=AGGREGATE(9,6,ROW(A3:A10)-ROW(A3)+1)", 36, 1),
    ("=SUM(COLUMN(X3:Z3)-COLUMN(X3)+1)", 6, 1),
    ("=SUM(A3:A10*1)", 52, VALUE),
    ("=MAX(IF(A3:A10>5,A3:A10))", 10, VALUE),
    ("=SUM(OFFSET(A3,0,0,8)*1)", 52, VALUE),
    # The same either way: no mark needed.
    ("=SUMPRODUCT(A3:A10*2)", 104, 104),
    ("=SUM(A3:A10)+A3", 55, 55),
]
DYNAMIC = [d for _, d, _ in FORMULAS]
PLAIN = [p for _, _, p in FORMULAS]
FIRST_COL = 5
LAST_COL = openpyxl.utils.get_column_letter(FIRST_COL + len(FORMULAS) - 1)


def data(vm):
    for r in range(3, 11):
        vm.set_cell(r, 1, r)


def built():
    vm = Vm()
    data(vm)
    for i, (f, _, _) in enumerate(FORMULAS):
        vm.set_cell_formula(1, FIRST_COL + i, f)
    return vm


def values(vm, row=1, col=FIRST_COL):
    return [vm.get_cell(row, col + i) for i in range(len(FORMULAS))]


def recalculated(vm, row=1, col=FIRST_COL):
    assert vm.recalculate() == []
    return values(vm, row, col)


@pytest.mark.parametrize("formula, value", [
    ("=SUM(ROW(A3:A10))", 52),
    ("=ROWS(ROW(A3:A10))", 8),
    ('=SUM(ROW(INDIRECT("1:5")))', 15),
    ("=AGGREGATE(15,6,ROW(A3:A10),2)", 4),
    ("=SUM(COLUMN(A3:C3))", 6),
])
def test_the_reported_formulas_keep_their_values(formula, value):
    vm = Vm()
    data(vm)
    vm.set_cell_formula(1, 3, formula)
    assert vm.get_cell(1, 3) == value
    assert vm.recalculate() == [] and vm.get_cell(1, 3) == value


def test_spills_moved_by_row_and_column_edits_evaluate_as_dynamic_arrays():
    vm = Vm()
    vm.set_range("A1:A6", [[1], [2], [3], [4], [5], [6]])
    vm.set_cell_formula(9, 6, "=A1:A3*2")
    vm.delete_cols(3, 1)
    assert vm.recalculate() == []
    assert [vm.get_cell(r, 5) for r in range(9, 12)] == [2, 4, 6]
    vm.set_cell_formula(4, 7, "=UNIQUE(A1:A6)")
    vm.insert_rows(2, 1)
    assert vm.recalculate() == []
    # The inserted blank is one of the values; it spills as 0.
    assert [vm.get_cell(r, 7) for r in range(5, 13)] == [1, 0, 2, 3, 4, 5, 6, None]


def test_set_from_python_it_keeps_its_meaning_at_every_recalculation():
    vm = built()
    assert values(vm) == DYNAMIC
    assert recalculated(vm) == DYNAMIC
    vm.set_cell(5, 1, 5)  # a change read by every formula
    assert recalculated(vm) == DYNAMIC


# Each edit, and where it leaves the formulas of row 1, column E.
def delete_other_sheet(vm):
    # Formulas naming the deleted sheet are rewritten: they keep their meaning.
    vm.set_sheet("Junk")
    vm.set_sheet("sheet1")
    for i, (f, _, _) in enumerate(FORMULAS):
        vm.set_cell_formula(1, FIRST_COL + i, f + "+0*ISREF(Junk!A1)")
    vm.delete_sheet("Junk")
    return 1, FIRST_COL


EDITS = {
    "insert rows above the data": (lambda vm: vm.insert_rows(2, 2), (1, FIRST_COL)),
    "insert rows above the formulas": (lambda vm: vm.insert_rows(1, 2), (3, FIRST_COL)),
    "delete rows": (lambda vm: vm.delete_rows(2, 1), (1, FIRST_COL)),
    "insert columns": (lambda vm: vm.insert_cols(2, 3), (1, FIRST_COL + 3)),
    "delete columns": (lambda vm: vm.delete_cols(2, 2), (1, FIRST_COL - 2)),
    "move the formulas": (lambda vm: vm.move_range(f"E1:{LAST_COL}1", 12, 2), (13, FIRST_COL + 2)),
    "move the data": (lambda vm: vm.move_range("A3:A10", 20, 1), (1, FIRST_COL)),
    "rename the sheet": (lambda vm: vm.rename_sheet("sheet1", "Data"), (1, FIRST_COL)),
    "move the sheet": (lambda vm: (vm.set_sheet("Other"), vm.move_sheet("sheet1", 1), vm.set_sheet("sheet1")),
                       (1, FIRST_COL)),
    "copy the sheet": (lambda vm: (vm.copy_sheet("sheet1", "Copy"), vm.set_sheet("Copy")), (1, FIRST_COL)),
    "delete another sheet": (delete_other_sheet, None),
}


@pytest.mark.parametrize("edit", EDITS)
def test_edits_that_move_or_rewrite_it_keep_its_meaning(edit):
    vm = built()
    do, at = EDITS[edit]
    got = do(vm)
    row, col = at if at else got
    assert recalculated(vm, row, col) == DYNAMIC


def test_sorted_rows_carry_the_meaning_of_their_formulas():
    vm = Vm()
    data(vm)
    # One formula per row with a key beside it; the sort reverses the rows.
    for i, (f, _, _) in enumerate(FORMULAS):
        vm.set_cell(20 + i, 4, i)
        vm.set_cell_formula(20 + i, 5, f.replace("A3", "$A$3").replace("A10", "$A$10").replace("X3", "$X$3").replace("Z3", "$Z$3"))
    vm.sort_range(f"D20:E{19 + len(FORMULAS)}", 4, descending=True)
    vm.recalculate()
    n = len(FORMULAS)
    assert [vm.get_cell(20 + n - 1 - i, 5) for i in range(n)] == DYNAMIC


def test_undo_redo_and_forks_keep_the_meaning_of_each_formula(tmp_path):
    # A plain formula from a file, written over from Python with the same
    # text: undo brings the plain one back, redo the dynamic one.
    path = tmp_path / "plain.xlsx"
    wb = openpyxl.Workbook()
    for r in range(3, 11):
        wb.active.cell(r, 1, r)
    wb.active["E1"] = FORMULAS[0][0]
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.recalculate() == [] and vm.get_cell(1, 5) == 1
    vm.set_cell_formula(1, 5, FORMULAS[0][0])
    assert vm.get_cell(1, 5) == 36
    vm.undo()
    assert vm.recalculate() == [] and vm.get_cell(1, 5) == 1
    vm.redo()
    assert vm.recalculate() == [] and vm.get_cell(1, 5) == 36
    fork = vm.fork()
    fork.set_cell(3, 1, 3)
    assert fork.recalculate() == [] and fork.get_cell(1, 5) == 36
    vm.undo()
    assert vm.recalculate() == [] and vm.get_cell(1, 5) == 1
    assert fork.get_cell(1, 5) == 36


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_a_save_keeps_the_meaning_of_every_formula(tmp_path, ext):
    vm = built()
    path = tmp_path / f"book.{ext}"
    vm.save_workbook(str(path))
    again = load_workbook(str(path))
    assert values(again) == DYNAMIC
    assert recalculated(again) == DYNAMIC
    # Saved once more and read again: still the same.
    second = tmp_path / f"again.{ext}"
    again.save_workbook(str(second))
    assert recalculated(load_workbook(str(second))) == DYNAMIC


def test_an_xlsx_save_marks_only_the_formulas_whose_meaning_needs_it(tmp_path):
    vm = built()
    vm.set_cell_formula(2, 1, "=A3+1")
    path = tmp_path / "book.xlsx"
    vm.save_workbook(str(path))
    sheet = zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml").decode()
    for i, (f, dynamic, plain) in enumerate(FORMULAS):
        cell = openpyxl.utils.get_column_letter(FIRST_COL + i) + "1"
        marked = f'<c r="{cell}" cm="1"><f t="array" ref="{cell}">' in sheet
        assert marked == (dynamic != plain), f
    assert '<c r="A2"><f>A3+1</f>' in sheet
    assert "xl/metadata.xml" in zipfile.ZipFile(path).namelist()


def plain_file(path):
    """The formulas as a file without the dynamic-array mark holds them."""
    wb = openpyxl.Workbook()
    for r in range(3, 11):
        wb.active.cell(r, 1, r)
    for i, (f, _, _) in enumerate(FORMULAS):
        wb.active.cell(1, FIRST_COL + i, f.replace("AGGREGATE(", "_xlfn.AGGREGATE("))
    wb.save(path)
    return path


def test_a_file_formula_without_the_mark_keeps_its_plain_meaning(tmp_path):
    vm = load_workbook(str(plain_file(tmp_path / "plain.xlsx")))
    assert recalculated(vm) == PLAIN
    vm.insert_rows(2, 1)
    assert recalculated(vm) == PLAIN
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    assert "cm=" not in zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    assert recalculated(load_workbook(str(out))) == PLAIN


# LibreOffice reads ROW of a range as an array in any formula; the common
# application's plain meaning is its first row.
OFFICE_PLAIN_DIFFERS = {0, 1, 2, 3, 4}


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_office_reads_both_meanings_from_our_files(tmp_path, ext):
    dynamic = tmp_path / f"dynamic.{ext}"
    built().save_workbook(str(dynamic))
    plain = tmp_path / f"plain.{ext}"
    load_workbook(str(plain_file(tmp_path / "plain.xlsx"))).save_workbook(str(plain))
    for path, want, differs in ((dynamic, DYNAMIC, set()), (plain, PLAIN, OFFICE_PLAIN_DIFFERS)):
        if ext == "xlsx":
            stripped = tmp_path / f"stripped-{path.name}"
            office.strip_cached_values(path, stripped)
            path = stripped
        got = next(iter(office.values(path, tmp_path / f"lo-{path.stem}").values()))
        row = [got.get((1, FIRST_COL + i)) for i in range(len(FORMULAS))]
        for i, (f, _, _) in enumerate(FORMULAS):
            if i in differs:
                continue
            expected = want[i].code if isinstance(want[i], ExcelError) else want[i]
            assert row[i] == expected, (path.name, f)
