"""The operators and literals of stored formulas: powers, percents, runs of
signs, number forms, error literals, array constants, comparisons across
kinds and numbers joined as text, against LibreOffice and through loading,
recalculating and saving."""
import random
import zipfile

import openpyxl
import pytest

import office
from verdamo import ExcelError, load_workbook

# Operands the generated formulas read: numbers, texts, Booleans, a blank and
# an error, each in a cell of column A, and literals of every form.
DATA = [3, -2.5, 0, "5", "abc", "B", True, False, None, "=NA()"]
CELLS = [f"A{i}" for i in range(1, len(DATA) + 1)]
LITERALS = ["2", "0.5", ".25", "1.5E+3", "2e-2", "7%", "\"x\"", "\"10\"", "TRUE", "FALSE", "#N/A", "#DIV/0!"]
ARITH = ["+", "-", "*", "/", "^"]
COMPARE = ["=", "<>", "<", "<=", ">", ">="]

# Where LibreOffice and the common spreadsheet application part, we follow the
# latter: formula -> (our value, reason).
BOOL_TEXT = "LibreOffice joins a Boolean as 1 or 0, the common application as TRUE or FALSE"
BOOL_ORDER = ("LibreOffice compares a Boolean as the number 1 or 0; the common application orders "
              "numbers, then texts, then Booleans")
KNOWN = {
    "=-SUM({1,5;6,-3})-((A9^A8))%": (ExcelError("#NUM!"), "LibreOffice gives 1 for 0^0, the common application #NUM!"),
    '="x"&(--A2>(A1+0.5))': ("xFALSE", BOOL_TEXT),
    "=-2&TRUE": ("-2TRUE", BOOL_TEXT),
    "=--(2)%<>(SUM({2,7;8,-7})^(FALSE&1.5E+3))": (ExcelError("#VALUE!"), BOOL_TEXT),
    "=A7&((2e-2>=A9)-SUM({4,9;3,-9}))": ("TRUE-6", BOOL_TEXT),
    '=--(0.5&A7)>A1': (ExcelError("#VALUE!"), BOOL_TEXT),
    "=A7&1.5E+3": ("TRUE1500", BOOL_TEXT),
    "=FALSE&(SUM({5,3;5,-3})/1.5E+3)": ("FALSE0.00666666666666667", BOOL_TEXT),
    "=A2&TRUE": ("-2.5TRUE", BOOL_TEXT),
    "=SUM({5,6;5,3})<TRUE": (True, BOOL_ORDER),
    "=--SUM({7,5;6,-2})^((A8>A3))%": (16 ** 0.01, BOOL_ORDER),
    "=(A6<=A5)>(A3+SUM({4,1;7,2}))": (True, BOOL_ORDER),
    "=TRUE<2": (False, BOOL_ORDER),
    "=(--A7<=--A9)>(A9)%": (True, BOOL_ORDER),
    "=A8<7%": (False, BOOL_ORDER),
    '=("x">A9)<=2': (False, BOOL_ORDER),
    "=A8>=A6": (True, BOOL_ORDER),
    '=A10^---"x"': (ExcelError("#N/A"), "with errors on both sides LibreOffice answers the right one, "
                                         "the common application the left one"),
}


def operand(rnd, depth):
    r = rnd.random()
    if depth > 1 or r < 0.45:
        return rnd.choice(CELLS) if rnd.random() < 0.5 else rnd.choice(LITERALS)
    if r < 0.6:
        return "-" * rnd.randint(1, 2) + operand(rnd, depth + 1)
    if r < 0.7:
        return "(" + operand(rnd, depth + 1) + ")%"
    if r < 0.8:
        return f"SUM({{{rnd.randint(1, 9)},{rnd.randint(1, 9)};{rnd.randint(1, 9)},{rnd.randint(-9, 9)}}})"
    return "(" + expression(rnd, depth + 1) + ")"


def expression(rnd, depth=0):
    kind = rnd.random()
    left, right = operand(rnd, depth), operand(rnd, depth)
    if kind < 0.55:
        return left + rnd.choice(ARITH) + right
    if kind < 0.85:
        return left + rnd.choice(COMPARE) + right
    return left + "&" + right


def generated(n=200, seed=57):
    rnd = random.Random(seed)
    out = []
    while len(out) < n:
        f = "=" + expression(rnd)
        # Powers of large bases overflow differently by design; keep them small.
        if f.count("^") > 1:
            continue
        out.append(f)
    return out


def same(ours, theirs):
    if isinstance(ours, ExcelError):
        return ours == theirs or (isinstance(theirs, str) and theirs == ours.code)
    if isinstance(ours, bool) or isinstance(theirs, bool):
        return ours == theirs
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return abs(ours - theirs) <= 1e-12 * max(1.0, abs(theirs))
    if ours == "" and theirs is None:
        return True
    return ours == theirs


def test_generated_formulas_agree_with_libreoffice(tmp_path):
    formulas = generated()
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, v in enumerate(DATA, 1):
        if v is not None:
            ws.cell(i, 1, v)
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 3, f)
    path = tmp_path / "operators.xlsx"
    wb.save(path)
    theirs = office.values(path, tmp_path / "lo")[ws.title]
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    differences = []
    for i, f in enumerate(formulas, 1):
        ours, lo = vm.get_cell(i, 3), theirs.get((i, 3))
        if f in KNOWN:
            assert same(ours, KNOWN[f][0]), f
            continue
        if not same(ours, lo):
            differences.append((f, ours, lo))
    assert differences == []


# Each form in a stored workbook: it computes, follows its inputs, and goes back
# into the saved file as it was written.
FORMS = {
    "B1": ("=A1^2", 9, 16),
    "B2": ("=A1%", 0.03, 0.04),
    "B3": ("=--A1", 3, 4),
    "B4": ("=-A1^2", 9, 16),
    "B5": ("=A1*1.5E+1+.5", 45.5, 60.5),
    "B6": ('=IF(A1>3,#N/A,A1)', 3, ExcelError("#N/A")),
    "B7": ("=SUM({1,2;3,4})*A1", 30, 40),
    "B8": ('=A1&"x">"3x"', False, True),
    "B9": ("={1,2}*A1", None, None),
    "B10": ('=IFERROR(1/(A1-4),#DIV/0!)', -1, ExcelError("#DIV/0!")),
}


def test_stored_forms_recalculate_and_save_as_written(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 3
    for cell, (text, _, _) in FORMS.items():
        ws[cell] = text
    path = tmp_path / "forms.xlsx"
    wb.save(path)
    vm = load_workbook(str(path))
    assert vm.recalculate() == []
    for cell, (_, before, _) in FORMS.items():
        if before is not None:
            assert vm.get_cell(int(cell[1:]), 2) == before, cell
    vm.set_cell(1, 1, 4)
    assert vm.recalculate() == []
    for cell, (_, _, after) in FORMS.items():
        if after is not None:
            assert vm.get_cell(int(cell[1:]), 2) == after, cell
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    back = openpyxl.load_workbook(out)
    for cell, (text, _, _) in FORMS.items():
        value = back.active[cell].value
        value = getattr(value, "text", value)
        assert value == text, cell


ODS = """<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.2"><office:body><office:spreadsheet>
<table:table table:name="S"><table:table-row><table:table-cell office:value-type="float" office:value="3"/>
<table:table-cell table:formula="of:=[.A1]^2+[.A1]%" office:value-type="float" office:value="0"/>
<table:table-cell table:formula="of:=SUM({1;2|3;4})" office:value-type="float" office:value="0"/>
<table:table-cell table:formula="of:=IFERROR(1/0;#N/A)" office:value-type="float" office:value="0"/>
<table:table-cell table:formula="of:=--[.A1]*1E+1" office:value-type="float" office:value="0"/>
</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>"""


def test_opendocument_formulas_translate_and_compute(tmp_path):
    src = tmp_path / "forms.ods"
    with zipfile.ZipFile(src, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", ODS)
    vm = load_workbook(str(src))
    formulas = vm.snapshot(include_formulas=True)["formulas"]["s"]
    assert sorted(formulas.values()) == sorted(["=A1^2+A1%", "=SUM({1,2;3,4})", "=IFERROR(1/0,#N/A)",
                                                "=--A1*1E+1"])
    assert vm.recalculate() == []
    assert [vm.get_cell(1, c) for c in range(2, 6)] == [9.03, 10, ExcelError("#N/A"), 30]
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        content = z.read("content.xml").decode()
    assert 'table:formula="of:=[.A1]^2+[.A1]%"' in content
    assert 'table:formula="of:=SUM({1;2|3;4})"' in content


def test_a_loaded_formula_that_does_not_parse_is_listed_by_every_recalculation(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 2
    ws["B1"] = "=SUM(A1;A1)"
    ws["C1"] = "=A1*2"
    path = tmp_path / "bad.xlsx"
    wb.save(path)
    # A cached value the file holds for the cell stays.
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    parts["xl/worksheets/sheet1.xml"] = sheet.replace("<f>SUM(A1;A1)</f><v></v>", "<f>SUM(A1;A1)</f><v>4</v>").replace(
        "<f>SUM(A1;A1)</f><v/>", "<f>SUM(A1;A1)</f><v>4</v>").encode()
    with zipfile.ZipFile(path, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    vm = load_workbook(str(path))
    expected = [("sheet", 1, 2, "Expected ')' after arguments: found ';' at position 6; arguments are separated by ','")]
    assert vm.recalculate() == expected
    vm.set_cell(1, 1, 5)
    assert vm.recalculate() == expected
    assert vm.get_cell(1, 3) == 10
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert openpyxl.load_workbook(out).active["B1"].value == "=SUM(A1;A1)"
