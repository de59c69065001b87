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


def saved_with_whole_lines(wb, tmp_path, forms):
    """`wb` saved with its first sheet's range lists in `forms` rewritten
    ({"B1:C1": "B:C"}): whole columns and rows as the application writes them,
    which openpyxl cannot write."""
    import zipfile
    plain, src = tmp_path / "plain.xlsx", tmp_path / "whole.xlsx"
    wb.save(plain)
    with zipfile.ZipFile(plain) as z, zipfile.ZipFile(src, "w") as out:
        for name in z.namelist():
            data = z.read(name)
            if name == "xl/worksheets/sheet1.xml":
                for was, now in forms.items():
                    data = data.replace(f'sqref="{was}"'.encode(), f'sqref="{now}"'.encode())
            out.writestr(name, data)
    return src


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
    src = saved_with_whole_lines(wb, tmp_path, {"B1:C1": "B:C", "A2:B3": "2:3"})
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


def test_a_validation_formula_follows_its_cells(tmp_path):
    # A validation's formula is written for the first cell of its ranges, as
    # a conditional format's is: it moves as a cell formula there would, a
    # reference into deleted cells reads #REF!, and a rule over whole columns
    # ("A:A", as the application writes it) or whole rows ("3:4") neither
    # blocks an insert nor loses its lines.
    import re
    import zipfile
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    for sheet, sqref, kind, formula in [("Data", "A1:A10", "list", "$B$1:$B$5"), ("Data", "C2:C5", "custom", "D2>0"),
                                        ("Data", "A1:A2", "custom", "B1>0"), ("Data", "A3:A4", "custom", "$B3>0"),
                                        ("Other", "A1:A3", "list", "Data!$B$1:$B$5")]:
        if sheet not in wb.sheetnames:
            wb.create_sheet(sheet)
        wb[sheet].add_data_validation(DataValidation(type=kind, formula1=formula, sqref=sqref))
    src = saved_with_whole_lines(wb, tmp_path, {"A1:A2": "A:A", "A3:A4": "3:4"})
    shift_up = 'Sub M()\nWorksheets("Data").Range("B1:B2").Delete Shift:=xlUp\nEnd Sub\n'
    # edit: the rules of Data, then of Other, as (sqref, formula1)
    cases = [
        (("insert_rows", 1, 2), [("A3:A12", "$B$3:$B$7"), ("C4:C7", "D4>0"), ("A1:A1048576", "B1>0"),
                                 ("A5:XFD6", "$B5>0"), ("A1:A3", "Data!$B$3:$B$7")]),
        (("delete_rows", 1, 3), [("A1:A7", "$B$1:$B$2"), ("C1:C2", "D1>0"), ("A1:A1048576", "B1>0"),
                                 ("A1:XFD1", "$B1>0"), ("A1:A3", "Data!$B$1:$B$2")]),
        (("insert_cols", 1, 1), [("B1:B10", "$C$1:$C$5"), ("D2:D5", "E2>0"), ("B1:B1048576", "C1>0"),
                                 ("A3:XFD4", "$C3>0"), ("A1:A3", "Data!$C$1:$C$5")]),
        (("delete_cols", 2, 1), [("A1:A10", "#REF!"), ("B2:B5", "C2>0"), ("A1:A1048576", "#REF!>0"),
                                 ("A3:XFD4", "#REF!>0"), ("A1:A3", "Data!#REF!")]),
        # Cells shifted up move the references into them; the rules stay put,
        # and the one over rows 3:4, whose cells in B moved, keeps its formula.
        (("run", shift_up, "M"), [("A1:A10", "$B$1:$B$3"), ("C2:C5", "D2>0"), ("A1:A1048576", "#REF!>0"),
                                  ("A3:XFD4", "$B3>0"), ("A1:A3", "Data!$B$1:$B$3")]),
    ]
    for (op, *args), want in cases:
        vm = verdamo.load_workbook(str(src))
        if op == "run":
            vm.run(*args)
        else:
            getattr(vm, op)(*args, sheet="Data")
        model = [(r["sqref"][0], r["formula1"]) for s in ("Data", "Other") for r in vm.data_validations(sheet=s)]
        assert model == want, op
        out = tmp_path / "out.xlsx"
        vm.save_workbook(str(out))
        with zipfile.ZipFile(out) as z:
            saved = [f.replace("&gt;", ">") for n in ("sheet1", "sheet2") for f in re.findall(
                r"<dataValidation [^>]*>\s*<formula1>([^<]*)</formula1>", z.read(f"xl/worksheets/{n}.xml").decode())]
        assert saved == [f for _, f in want], op
        again = verdamo.load_workbook(str(out))
        assert [(r["sqref"][0], r["formula1"]) for s in ("Data", "Other")
                for r in again.data_validations(sheet=s)] == want, op


@pytest.mark.parametrize("typed", ["=$B$1:$B$2", "$B$1:$B$2"])
def test_a_validation_formula_typed_with_equals_is_stored_as_files_hold_it(tmp_path, typed):
    # Files hold a validation's formula without "=": one typed as in a cell
    # is stored so, follows edits, and the saved file reads back in openpyxl.
    import zipfile
    vm = verdamo.Vm()
    vm.add_data_validation("A1:A3", "list", formula1=typed)
    vm.add_data_validation("C1", "whole", operator="between", formula1="=1", formula2="=B1*2")
    vm.insert_rows(1, 1)
    assert [(r["formula1"], r["formula2"]) for r in vm.data_validations()] == [("$B$2:$B$3", None), ("1", "B2*2")]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        assert "<formula1>=" not in z.read("xl/worksheets/sheet1.xml").decode()
    rules = openpyxl.load_workbook(out).active.data_validations.dataValidation
    assert [(r.formula1, r.formula2) for r in rules] == [("$B$2:$B$3", None), ("1", "B2*2")]


def with_ext_validations(wb, tmp_path, rules):
    """`wb` saved with `rules` ((attributes, formula1, sqref) each) in its
    first sheet's extension list, where the application keeps the rules that
    draw from other sheets; openpyxl writes none there."""
    import html
    import zipfile
    plain, src = tmp_path / "plain.xlsx", tmp_path / "ext.xlsx"
    wb.save(plain)
    body = "".join(f"<x14:dataValidation {attrs}><x14:formula1><xm:f>{html.escape(f)}</xm:f></x14:formula1>"
                   f"<xm:sqref>{sqref}</xm:sqref></x14:dataValidation>" for attrs, f, sqref in rules)
    ext = ('<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" '
           'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
           f'<x14:dataValidations count="{len(rules)}" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">'
           f"{body}</x14:dataValidations></ext></extLst>")
    with zipfile.ZipFile(plain) as z, zipfile.ZipFile(src, "w") as out:
        for name in z.namelist():
            data = z.read(name)
            if name == "xl/worksheets/sheet1.xml":
                data = data.replace(b"</worksheet>", ext.encode() + b"</worksheet>")
            out.writestr(name, data)
    return src


def saved_validation_formulas(path):
    """The first formulas of the first sheet's rules as saved: the main
    list's, then the extension list's."""
    import html
    import re
    import zipfile
    with zipfile.ZipFile(path) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    main = re.findall(r"<dataValidation [^>]*>\s*<formula1>([^<]*)</formula1>", sheet)
    ext = re.findall(r"<x14:formula1><xm:f>([^<]*)</xm:f>", sheet)
    return [html.unescape(f) for f in main + ext]


@pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")
def test_shifted_cells_leave_a_rule_over_them_checking_its_own_cells(tmp_path):
    # Shifted cells leave the rules where they are: one over cells that move
    # or go keeps its formulas as written (they name its own cells), one over
    # none of them has its formulas follow the cells they name.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for sqref, kind, formula in [("E1:E5", "custom", "ISNUMBER(E1)"), ("F1:F5", "custom", "COUNTIF($F$1:$F$5,F1)=1"),
                                 ("A1:A10", "list", "$B$1:$B$5")]:
        ws.add_data_validation(DataValidation(type=kind, formula1=formula, sqref=sqref))
    src = with_ext_validations(wb, tmp_path, [('type="custom"', "ISNUMBER(G1)", "G1:G5"),
                                              ('type="list"', "Data!$B$1:$B$5", "H1:H3")])
    kept = ["ISNUMBER(E1)", "COUNTIF($F$1:$F$5,F1)=1", "$B$1:$B$5", "ISNUMBER(G1)", "Data!$B$1:$B$5"]
    cases = [
        ('Range("E1:G1").Insert Shift:=xlDown', kept),
        ('Range("E1").Delete Shift:=xlUp', kept),
        ('Range("F2:G2").Delete Shift:=xlToLeft', kept),
        ('Range("B1:B2").Delete Shift:=xlUp', kept[:2] + ["$B$1:$B$3", "ISNUMBER(G1)", "Data!$B$1:$B$3"]),
    ]
    for statement, want in cases:
        vm = verdamo.load_workbook(str(src))
        vm.run(f'Sub M()\nWorksheets("Data").{statement}\nEnd Sub\n', "M")
        assert [r["formula1"] for r in vm.data_validations(sheet="Data")] == want, statement
        out = tmp_path / "out.xlsx"
        vm.save_workbook(str(out))
        assert saved_validation_formulas(out) == want, statement
        assert [r["formula1"] for r in verdamo.load_workbook(str(out)).data_validations(sheet="Data")] == want


@pytest.mark.filterwarnings("ignore:.*extension is not supported:UserWarning")
def test_extension_list_rules_keep_their_own_attributes_when_an_earlier_one_goes(tmp_path):
    # The first rule goes with its row: each later one is written from its
    # own element, not from the one that now sits at its old place.
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.create_sheet("Lists")
    src = with_ext_validations(wb, tmp_path, [
        ('type="list"', "Lists!$A$1:$A$3", "A1"),
        ('type="whole" operator="greaterThan" promptTitle="SECOND"', "Lists!$B$1", "C1:C5"),
        ('type="list" promptTitle="THIRD"', "Lists!$C$1:$C$9", "E1:E5"),
    ])
    vm = verdamo.load_workbook(str(src))
    vm.delete_rows(1, 1, sheet="Data")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    want = [(["C1:C4"], "whole", "greaterThan", "SECOND", "Lists!$B$1"),
            (["E1:E4"], "list", None, "THIRD", "Lists!$C$1:$C$9")]
    for book in (vm, verdamo.load_workbook(str(out))):
        got = [(r["sqref"], r["validation_type"], r["operator"], r["prompt_title"], r["formula1"])
               for r in book.data_validations(sheet="Data")]
        assert got == want
