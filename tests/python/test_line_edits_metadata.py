"""Per-sheet metadata through row and column edits that remove some of it.

Every kind follows one line rule: a range loses the deleted lines, grows by
lines inserted inside it and goes when all of its lines went; what went with
its cells goes from the saved file too (a conditional format, a validation,
a merge, a hyperlink, a comment, a table, a filter), a name that named them
reads #REF!, and everything else of the sheet moves as when nothing goes.
Each kind has its own sheet: one item on B2:B3 (B2 for single cells), which
the deletes take whole, and one on D5:D6 (D5), which they move."""
import openpyxl
import pytest
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule, FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.utils import get_column_letter, range_boundaries
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table, TableColumn

import verdamo

GONE, KEPT = "B2:B3", "D5:D6"


def first_cell(ref):
    return ref.split(":")[0]


def add_cf(wb, ws, tag, ref):
    ws.conditional_formatting.add(ref, CellIsRule(operator="greaterThan", formula=[tag], fill=PatternFill(bgColor="FFC7CE")))


def add_validation(wb, ws, tag, ref):
    ws.add_data_validation(DataValidation(type="whole", operator="between", formula1=tag, formula2="99", sqref=ref))


def add_merge(wb, ws, tag, ref):
    ws.merge_cells(ref)


def add_link(wb, ws, tag, ref):
    ws[first_cell(ref)].hyperlink = f"http://{tag}.example/"


def add_comment(wb, ws, tag, ref):
    ws[first_cell(ref)].comment = Comment(tag, "me")


def add_name(wb, ws, tag, ref):
    c1, r1, c2, r2 = range_boundaries(ref)
    wb.defined_names[f"N{tag}"] = DefinedName(f"N{tag}", attr_text=f"{ws.title}!${get_column_letter(c1)}${r1}:"
                                                                     f"${get_column_letter(c2)}${r2}")


def add_table(wb, ws, tag, ref):
    ws[first_cell(ref)] = f"h{tag}"
    t = Table(displayName=f"T{tag}", ref=ref)
    t.tableColumns = [TableColumn(id=1, name=f"h{tag}")]
    ws.add_table(t)


def add_filter(wb, ws, tag, ref):
    ws.auto_filter.ref = ref


def absolute(ref, sheet):
    c1, r1, c2, r2 = range_boundaries(ref)
    return f"{sheet}!${get_column_letter(c1)}${r1}:${get_column_letter(c2)}${r2}"


# What the saved file says of a kind on its sheet: (tag, ref) pairs.
def read_cf(wb, ws):
    return [(cf.rules[0].formula[0], str(cf.sqref)) for cf in ws.conditional_formatting]


def read_validation(wb, ws):
    return [(dv.formula1, str(dv.sqref)) for dv in ws.data_validations.dataValidation]


def read_merge(wb, ws):
    return [(None, str(r)) for r in ws.merged_cells.ranges]


def read_link(wb, ws):
    return [(c.hyperlink.target.split("//")[1].split(".")[0], c.coordinate)
            for row in ws.iter_rows() for c in row if c.hyperlink]


def read_comment(wb, ws):
    return [(c.comment.text, c.coordinate) for row in ws.iter_rows() for c in row if c.comment]


def read_name(wb, ws):
    return [(n[1:], wb.defined_names[n].attr_text) for n in wb.defined_names if n.startswith("N")]


def read_table(wb, ws):
    return [(name[1:], ref) for name, ref in ws.tables.items()]


def read_filter(wb, ws):
    return [(None, ws.auto_filter.ref)] if ws.auto_filter.ref else []


# kind: (adds, reads, single cells, whether the tag goes with a ref)
KINDS = {
    "conditional formats": (add_cf, read_cf, False),
    "validations": (add_validation, read_validation, False),
    "merges": (add_merge, read_merge, False),
    "hyperlinks": (add_link, read_link, True),
    "comments": (add_comment, read_comment, True),
    "names": (add_name, read_name, False),
    "tables": (add_table, read_table, False),
}

EDITS = [("delete_cols", 2, 1), ("delete_rows", 2, 2), ("delete_cols", 1, 3), ("insert_cols", 2, 1), ("insert_rows", 1, 2)]


def moved(ref, op, at, n):
    """The range `ref` after the edit, by the line rule; None when it went."""
    c1, r1, c2, r2 = range_boundaries(ref)
    lo, hi = (c1, c2) if op.endswith("cols") else (r1, r2)
    if op.startswith("insert"):
        lo, hi = lo + n * (lo >= at), hi + n * (hi >= at)
    else:
        lo = lo if lo < at else at if lo < at + n else lo - n
        hi = hi if hi < at else at - 1 if hi < at + n else hi - n
        if hi < lo:
            return None
    c1, r1, c2, r2 = (lo, r1, hi, r2) if op.endswith("cols") else (c1, lo, c2, hi)
    return f"{get_column_letter(c1)}{r1}" + (f":{get_column_letter(c2)}{r2}" if (c1, r1) != (c2, r2) else "")


def book(path):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for kind, (add, _, single) in KINDS.items():
        ws = wb.create_sheet(kind.split()[-1].capitalize())
        for r in range(1, 9):
            for c in range(1, 6):
                ws.cell(r, c, r * c)
        for tag, ref in (("1", GONE), ("2", KEPT)):
            add(wb, ws, tag, first_cell(ref) if single else ref)
    # A sheet has one filter: one sheet where the deletes take it, one where they move it.
    for title, ref in (("Gone", GONE), ("Kept", KEPT)):
        ws = wb.create_sheet(title)
        ws["A1"] = 1
        ws.auto_filter.ref = ref
    wb.save(path)


@pytest.mark.parametrize("op, at, n", EDITS, ids=[f"{op}({at},{n})" for op, at, n in EDITS])
def test_every_metadata_kind_follows_the_line_rule_into_the_saved_file(tmp_path, op, at, n):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    book(src)
    vm = verdamo.load_workbook(str(src))
    titles = [k.split()[-1].capitalize() for k in KINDS] + ["Gone", "Kept"]
    for title in titles:
        getattr(vm, op)(at, n, sheet=title)
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out)
    for kind, (_, read, single) in KINDS.items():
        title = kind.split()[-1].capitalize()
        want = []
        for tag, ref in (("1", GONE), ("2", KEPT)):
            to = moved(first_cell(ref) if single else ref, op, at, n)
            if kind == "names":
                want.append((tag, f"{title}!#REF!" if to is None else absolute(to, title)))
            elif to is not None:
                want.append((None if kind == "merges" else tag, to))
        got = read(saved, saved[title])
        assert sorted(got, key=str) == sorted(want, key=str), kind
    for title, ref in (("Gone", GONE), ("Kept", KEPT)):
        to = moved(ref, op, at, n)
        assert read_filter(saved, saved[title]) == ([] if to is None else [(None, to)]), title
        assert vm.autofilter(sheet=title) == (None if to is None else {"ref": to, "columns": []}), title
    # The model holds the same.
    assert sorted(vm.merged_cells(sheet="Merges")) == sorted(r for _, r in read_merge(saved, saved["Merges"]))
    assert [v["sqref"] for v in vm.data_validations(sheet="Validations")] == \
        [[r] for _, r in read_validation(saved, saved["Validations"])]
    assert [t["ref"] for t in vm.tables(sheet="Tables")] == [r for _, r in read_table(saved, saved["Tables"])]


def test_a_rule_formula_follows_its_cells_and_goes_with_them(tmp_path):
    # A formula rule is written for the first cell of its first range: it
    # moves as a formula there would, carried to the cell that now starts
    # the ranges when that one went.
    wb = openpyxl.Workbook()
    ws = wb.active
    fill = PatternFill(bgColor="FFC7CE")
    ws.conditional_formatting.add("D2:D5", FormulaRule(formula=["$D2>$A2"], fill=fill))
    ws.conditional_formatting.add("C2:C3 E2:E3", FormulaRule(formula=["C2>$A$1"], fill=fill))
    src = tmp_path / "cf.xlsx"
    wb.save(src)
    cases = [
        ("insert_cols", 2, 1, [("E2:E5", "$E2>$A2"), ("D2:D3 F2:F3", "D2>$A$1")]),
        ("delete_rows", 2, 1, [("D2:D4", "$D2>$A2"), ("C2 E2", "C2>$A$1")]),
        ("delete_cols", 3, 1, [("C2:C5", "$C2>$A2"), ("D2:D3", "D2>$A$1")]),
        ("delete_cols", 1, 1, [("C2:C5", "$C2>#REF!"), ("B2:B3 D2:D3", "B2>#REF!")]),
    ]
    for op, at, n, want in cases:
        vm = verdamo.load_workbook(str(src))
        getattr(vm, op)(at, n)
        vm.save_workbook(str(tmp_path / "out.xlsx"))
        saved = openpyxl.load_workbook(tmp_path / "out.xlsx").active
        got = [(str(cf.sqref), cf.rules[0].formula[0]) for cf in saved.conditional_formatting]
        assert got == want, (op, at, n)


@pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")
def test_extension_list_records_go_with_their_cells(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    import re
    import zipfile
    src = tmp_path / "ext.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet("Data")
    for r in range(8):
        for c in range(5):
            ws.write(r, c, r + c)
    ws.conditional_format("B2:B3", {"type": "data_bar", "data_bar_2010": True})
    ws.conditional_format("D2:D3", {"type": "data_bar", "data_bar_2010": True})
    ws.add_sparkline("F2", {"range": "Data!A2:E2"})
    wb.close()
    vm = verdamo.load_workbook(str(src))
    vm.delete_cols(2, 1)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    sheet = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    ext = sheet[sheet.index("<extLst>"):]
    assert re.findall(r"<xm:(?:f|sqref)>([^<]*)</", ext) == ["C2:C3", "Data!A2:D2", "E2"]
    assert [str(cf.sqref) for cf in openpyxl.load_workbook(out).active.conditional_formatting] == ["C2:C3"]
    # Deleting the sparkline's row and both formats' columns leaves no extension.
    vm.delete_rows(2, 1)
    vm.delete_cols(3, 1)
    vm.save_workbook(str(out))
    sheet = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    assert "<extLst>" not in sheet and "conditionalFormatting" not in sheet
    openpyxl.load_workbook(out)


# openpyxl reads no whole-column or whole-row range list, and says so.
@pytest.mark.filterwarnings("ignore:Failed to load a conditional formatting rule:UserWarning")
def test_formats_over_whole_columns_and_rows_follow_their_own_axis(tmp_path):
    # The application writes a format over whole columns as "B:C" and over
    # whole rows as "2:3": every edit anywhere in the workbook saved them
    # (none refused), row edits leave whole columns whole and column edits
    # whole rows.
    import re
    import zipfile
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    wb.create_sheet("Other")["A1"] = 1
    fill = PatternFill(bgColor="FFC7CE")
    ws.conditional_formatting.add("B1:C1", FormulaRule(formula=["B1>$A1"], fill=fill))
    ws.conditional_formatting.add("A2:B3", FormulaRule(formula=["A2>0"], fill=fill))
    plain = tmp_path / "plain.xlsx"
    wb.save(plain)
    src = tmp_path / "whole.xlsx"
    with zipfile.ZipFile(plain) as z, zipfile.ZipFile(src, "w") as out:
        for name in z.namelist():
            data = z.read(name)
            if name == "xl/worksheets/sheet1.xml":
                data = data.replace(b'sqref="B1:C1"', b'sqref="B:C"').replace(b'sqref="A2:B3"', b'sqref="2:3"')
            out.writestr(name, data)
    cases = [
        ([("rename_sheet", "Other", "Rest")], [("B:C", "B1&gt;$A1"), ("2:3", "A2&gt;0")]),
        ([("insert_rows", 1, 1, "Other")], [("B:C", "B1&gt;$A1"), ("2:3", "A2&gt;0")]),
        ([("insert_rows", 1, 1, "Data")], [("B:C", "B1&gt;$A1"), ("3:4", "A3&gt;0")]),
        ([("delete_rows", 2, 1, "Data")], [("B:C", "B1&gt;$A1"), ("2:2", "A2&gt;0")]),
        ([("insert_cols", 1, 1, "Data")], [("C:D", "C1&gt;$B1"), ("2:3", "A2&gt;0")]),
        ([("delete_cols", 2, 2, "Data")], [("2:3", "A2&gt;0")]),
    ]
    for edits, want in cases:
        vm = verdamo.load_workbook(str(src))
        for op, *args in edits:
            if op == "rename_sheet":
                vm.rename_sheet(*args)
            else:
                getattr(vm, op)(*args[:2], sheet=args[2])
        out = tmp_path / "out.xlsx"
        vm.save_workbook(str(out))
        sheet = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
        got = re.findall(r'<conditionalFormatting sqref="([^"]*)">.*?<formula>([^<]*)</formula>', sheet)
        assert got == want, edits
        openpyxl.load_workbook(out)
