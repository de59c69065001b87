"""Every form of formula the model holds, through an OpenDocument file: the
formulas of the formula-language, reference-form and table tests (and the
parser's own forms) are saved as .ods, read back by the model and by
LibreOffice, and must come back as the same formulas with the same values,
or fail the save naming their cell. Where they do not, one row of KNOWN says
why."""
import re

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

import office
import test_formula_language as language
import test_reference_forms as reference_forms
import test_reference_forms_office as references
import test_table_references as tables
import verdamo
from verdamo import ExcelError

# The parser's forms (its own tests' tables) that stand alone in a cell.
PARSER_FORMS = [
    "=1+2*3&4=5", "=1<2<3", "=1<=2<>3>=4>5", "=-2*3", "=+2", "=- 2", "=0.5+2.+007", '="a""b"&""',
    "=sum (a1 : a2)", "=$A$1:b$2", "=true", "=False", "=LOG10(100)", "=dec2bin (5)", "=B5:A1",
    "=norm.s.dist(1,TRUE)", "=LAMBDA(x,x+1)(2)", "=LET(total2024,5,total2024+1)", "=2^3^2", "=-2^2", "=2^-1",
    "=2^50%", "=10%%", "=50 %", "=-50%", "=+-1", "=-+-2", "=1--2", "=1.5E+3", "=1e-5", "=2E3", "=.5", "=1.E2",
    "=#N/A", "=#div/0!+1", "=#NULL!&#VALUE!&#NAME?&#NUM!", "=#REF!+1", "=SUM(#REF!)", "=#spill!", "=#CALC!",
    '=IF(A1="",#N/A,A1)', "={1,2,3}", "={1;2;3}", "={1,2;3,4}", '={-1.5,"a";TRUE,#N/A}', "={ 1 , 2E1 }",
    "=SUM({1,2,3})", "=SUM(b:b)", "=VLOOKUP(1,A:B,2,FALSE)", "=SUM(A1:INDEX(A:A,2))", "=SUM(A1:B2:C3)",
    "=SUM(OFFSET(A1,1,0):B9)", "=SUM((A1,A2))", "=AREAS((A1,B2,C3))", "=SUM(A1:C3 B2:D4)", "=F.DIST.2T(1)",
    "=my_name+tax_2024", "=Größe+é",
]

# Forms typed into cells: line breaks and tabs between tokens, LAMBDA
# called with its arguments, LET, quoted sheet names (one holding a quote),
# text holding quotes, line breaks and XML's special characters, nested calls.
TYPED = [
    "=B1\n+B2", "=IF(B1>0,\r\n  SUM(B1:B3),\n\t0)", "=SUM(\nB1:B3\n)", "=LAMBDA(x,y,x*y)(B1,B2)",
    "=LAMBDA(x,x+1)(B1)", "=LAMBDA(x,y,x-y)(B2,\nB1)", "=LET(x,B1,y,B2,x*y+1)", "=LET(f,LAMBDA(a,b,a+b),f(B1,B2))",
    "=LET(x,LET(y,2,y*3),x+B1)", "=SUM(MAP(B1:B3,LAMBDA(v,v*2)))", "=REDUCE(0,B1:B3,LAMBDA(a,v,a+v))",
    '="say ""hi""\nthere"', '=LEN("a\nb")&"<&>"', "='My Data'!A1+'It''s'!A1", "=SUM('My Data'!A1:A3)",
    "=SUM('My Data:It''s'!A1)", "=SUM(B:B)", "=SUM(1:2)", "=SUM($B$1:B$3)", "=ROUND(SQRT(ABS(SUM(B1:B3)-10)),2)",
    "=SUM({1,2;3,4}*B1)", "=IFERROR(1/0,#N/A)", "=B1:B2 B2:B3", "=SUM((B1,B3))", "=-B1^2%",
]

# What the formulas of each source read besides their own sheet: sheets a
# row edit or a sheet deletion leaves deleted references in.
EDITED = [
    ("=SUM(Two:Three!A1)", lambda vm: (vm.delete_sheet("Two"), vm.delete_sheet("Three"))),
    ("=Four!A1*2", lambda vm: vm.delete_rows(1, 1, sheet="Four")),
    ("=SUM(Four!A1:A1)+1", None),
    # As the common application's files hold a 3-D reference a row edit deleted.
    ("=SUM(Jan:Mar!#REF!)", None),
    ("=Four!A2+SUM('Jan:Mar'!#REF!)", None),
]

# Of the formula-language test's differences, the comparisons of Booleans
# with numbers that LibreOffice computes as we do from the .ods.
ODS_AGREES = {"=SUM({5,6;5,3})<TRUE", "=(A6<=A5)>(A3+SUM({4,1;7,2}))", "=TRUE<2", "=(--A7<=--A9)>(A9)%", "=A8<7%",
              '=("x">A9)<=2', "=A8>=A6"}
BLOCKED = "LibreOffice 7.4 has no spills: the blocked spill's one-cell array formula shows its first element"
TABLE = "the file has no tables: the reference is written as the cells it covers now"
CAPITALS = ("the file spells function names, logical constants and error literals in capitals, and a range "
            "without blanks")
INDIRECT = "INDIRECT reads a table reference's text at every recalculation, and the file has no tables"
# (source, form, what differs) -> reason. A form is the formula's text, or
# the reference-form test's name of it. What differs: "refused" (the save
# names the cell), "formula" (the model reads back another text), "value"
# (the model recomputes another value), "libreoffice" (LibreOffice computes
# another value).
KNOWN = {
    # LibreOffice and the common application differ on these formulas
    # themselves, whatever the file (the formula-language test's table).
    **{("language", f, "libreoffice"): reason for f, (_, reason) in language.KNOWN.items() if f not in ODS_AGREES},
    ("language", "=#spill!", "libreoffice"): "LibreOffice has no #SPILL! error: it reads the literal as #NAME?",
    ("language", "=#CALC!", "libreoffice"): "LibreOffice has no #CALC! error: it reads the literal as #NAME?",
    ("language", "=LAMBDA(x,x+1)(2)", "libreoffice"): "LibreOffice 7.4 has no LAMBDA",
    ("language", "=LET(total2024,5,total2024+1)", "libreoffice"): "LibreOffice 7.4 has no LET",
    ("references", "SUM(empty overlap)", "libreoffice"): references.KNOWN["SUM(empty overlap)"][1],
    ("references", "name: relative past the grid", "libreoffice"): references.KNOWN["name: relative past the grid"][1],
    ("tables", "=Sales[Amount]", "libreoffice"): BLOCKED,
    **{("tables", "=SUM(INDIRECT(\"Sales[Amount]\"))", what): INDIRECT for what in ("value", "libreoffice")},
    **{("tables", f, "formula"): TABLE for f, _ in tables.CASES
       if "[" in f and "INDIRECT" not in f},
    **{("references", form, "formula"): TABLE for form, text in references.formulas(58) if "Sales[" in text},
    ("edited", "=SUM(Jan:Mar!#REF!)", "formula"): "a deleted reference keeps no sheet: Jan:Mar!#REF! is #REF!",
    ("edited", "=Four!A2+SUM('Jan:Mar'!#REF!)", "formula"): "a deleted reference keeps no sheet",
    ("edited", "=Four!A1*2", "formula"): "a deleted reference keeps no sheet: Four!#REF! is #REF!",
    ("edited", "=SUM(Four!A1:A1)+1", "formula"): "a deleted reference keeps no sheet: Four!#REF! is #REF!",
    **{("language", f, "formula"): CAPITALS for f in [
        "=sum (a1 : a2)", "=true", "=False", "=dec2bin (5)", "=norm.s.dist(1,TRUE)", "=#div/0!+1", "=#spill!"]},
    ("language", '={-1.5,"a";TRUE,#N/A}', "libreoffice"):
        "an array in a plain formula: the model takes its first element, LibreOffice the one at the cell's "
        "position (#N/A past the array)",
    ("language", "=VLOOKUP(1,A:B,2,FALSE)", "libreoffice"): "LibreOffice holds TRUE as the number 1, which it matches",
    ("language", "=SUM(OFFSET(A1,1,0):B9)", "libreoffice"):
        "LibreOffice holds TRUE as the number 1, which SUM counts in a range",
    ("language", "=F.DIST.2T(1)", "libreoffice"): "LibreOffice has no function F.DIST.2T",
    **{("typed", f, "libreoffice"): "LibreOffice 7.4 has no LAMBDA" for f in TYPED
       if "LAMBDA" in f},
    **{("typed", f, "libreoffice"): "LibreOffice 7.4 has no LET" for f in TYPED
       if f.startswith("=LET(x,")},
}


def same(ours, theirs):
    if isinstance(ours, float) and isinstance(theirs, (int, float)) and not isinstance(theirs, bool):
        return theirs == pytest.approx(ours, rel=1e-9, abs=1e-12)
    return language.same(ours, theirs)


def through_ods(vm, folder, source, forms):
    """Saves `vm` as .ods and reads the file back with the model and with
    LibreOffice; `forms` names each formula cell (sheet key, row, column).
    Returns the differences as {(source, form, what): detail}. A cell whose
    save is refused is emptied and saved again without it."""
    vm.recalculate()
    formulas = vm.snapshot(include_formulas=True)["formulas"]
    values = {k: vm.get_sheet(k) for k in vm.sheet_names()}
    differences = {}
    path = folder / f"{source}.ods"
    for _ in range(len(forms) + 1):
        try:
            vm.save_workbook(str(path))
            break
        except OSError as e:
            m = re.fullmatch(r"cannot write cell '?(.+?)'?!([A-Z]+)(\d+) to an OpenDocument file: (.*)", str(e))
            assert m, str(e)
            key, row = m[1].replace("''", "'").lower(), int(m[3])
            col = openpyxl.utils.column_index_from_string(m[2])
            assert (key, row, col) in forms, str(e)
            differences[(source, forms[(key, row, col)], "refused")] = m[4]
            formulas[key].pop((row, col))
            vm.set_sheet(key)
            vm.set_cell(row, col, None)
    back = verdamo.load_workbook(str(path))
    back_formulas = back.snapshot(include_formulas=True)["formulas"]
    back.recalculate()
    lo = office.convert(path, "xlsx", folder / "lo")
    lo_values, lo_formulas = openpyxl.load_workbook(lo, data_only=True), openpyxl.load_workbook(lo)
    for key, cells in formulas.items():
        lo_title = next(t for t in lo_values.sheetnames if t.lower() == key)
        for (row, col), text in cells.items():
            form = forms.get((key, row, col))
            if form is None:
                continue
            ours = values[key].get((row, col), "")
            if back_formulas.get(key, {}).get((row, col)) != text:
                differences[(source, form, "formula")] = back_formulas.get(key, {}).get((row, col))
            if not same(ours, back.get_sheet(key).get((row, col), "")):
                differences[(source, form, "value")] = (ours, back.get_sheet(key).get((row, col)))
            lo_formula = lo_formulas[lo_title].cell(row, col).value
            if not (isinstance(lo_formula, ArrayFormula) or str(lo_formula).startswith("=")):
                differences[(source, form, "libreoffice formula")] = lo_formula
            lo_value = lo_values[lo_title].cell(row, col).value
            if not same(ours, lo_value):
                differences[(source, form, "libreoffice")] = (ours, lo_value)
    return differences


def language_book(folder):
    """The operands of the formula-language test in column A, its generated
    formulas down C, its stored forms down E and the parser's forms down G,
    loaded from a file as the common application writes them."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Ops"
    for i, v in enumerate(language.DATA, 1):
        if v is not None:
            ws.cell(i, 1, v)
    columns = {3: language.generated(), 5: [text for text, _, _ in language.FORMS.values()], 7: PARSER_FORMS}
    forms = {}
    for col, texts in columns.items():
        for row, text in enumerate(texts, 1):
            ws.cell(row, col, text)
            forms[("ops", row, col)] = text
    path = folder / "language.xlsx"
    wb.save(path)
    return verdamo.load_workbook(str(path)), forms


def references_book(folder):
    """The reference-form test's workbook (whole columns and rows, built
    references, unions, 3-D spans, a table, names) with its 100 formulas."""
    months, rows = references.data(58)
    texts = references.formulas(58)
    path = folder / "references.xlsx"
    references.write_book(path, months, rows, texts, edited=False)
    forms = {("calc", r, 1): template for r, (template, _) in enumerate(texts, 1)}
    return verdamo.load_workbook(str(path)), forms




def typed_book(folder):
    """The typed forms down Calc!A beside numbers in Calc!B1:B3, and the
    sheets 'My Data' and "It's" the forms name."""
    vm = verdamo.Vm()
    for name, values in (("My Data", [5, 7, 11]), ("It's", [2, 4, 6]), ("Calc", [])):
        vm.set_sheet(name)
        for r, v in enumerate(values, 1):
            vm.set_cell(r, 1, v)
    for r, v in enumerate([3, 4, 5], 1):
        vm.set_cell(r, 2, v)
    forms = {}
    for r, text in enumerate(TYPED, 1):
        vm.set_cell_formula(r, 1, text)
        forms[("calc", r, 1)] = text
    return vm, forms


# The texts the reference-form test sends through macros and files.
WRITTEN = ["=SUM(A:A)", "=SUM($7:$8)", "=SUM(Jan:Mar!B2)", "=SUM((A1,A3))", "=A:A 2:2", "=SUM(A1:INDEX(A:A,3))"]


def forms_book(folder):
    """The reference-form test's book (numbers down Sheet1!A and in row 7,
    three monthly sheets) with its written forms down Sheet1!F, entered as
    a macro enters them."""
    vm = reference_forms.book()
    lines = "\n".join(f'    Range("F{i}").Formula = "{f}"' for i, f in enumerate(WRITTEN, 1))
    vm.run(f"Sub Put()\n{lines}\nEnd Sub", "Put")
    return vm, {("sheet1", i, 6): f for i, f in enumerate(WRITTEN, 1)}


def tables_book(folder):
    """The table test's formulas set from Python beside the table Sales."""
    vm = tables.table_vm(folder)
    forms = {}
    for r, (text, _) in enumerate(tables.CASES, 1):
        vm.set_cell_formula(r, 1, text)
        forms[("calc", r, 1)] = text
    return vm, forms


def edited_book(folder):
    """Deleted references as edits leave them, in single sheets and spans."""
    vm = verdamo.Vm()
    for name in ("Jan", "Feb", "Mar", "Two", "Three", "Four"):
        vm.set_sheet(name)
        vm.set_cell(1, 1, 5)
        vm.set_cell(2, 1, 7)
    vm.set_sheet("Calc")
    forms = {}
    for r, (text, _) in enumerate(EDITED, 1):
        vm.set_cell_formula(r, 1, text)
        forms[("calc", r, 1)] = text
    for _, edit in EDITED:
        if edit:
            edit(vm)
    return vm, forms


@pytest.mark.parametrize("source, book", [("language", language_book), ("references", references_book),
                                          ("forms", forms_book), ("tables", tables_book), ("edited", edited_book),
                                          ("typed", typed_book)])
def test_every_formula_form_comes_back_from_an_ods_file(tmp_path, source, book):
    vm, forms = book(tmp_path)
    if source == "edited":
        # What the edits left: the texts the file must hold as #REF!.
        assert list(vm.snapshot(include_formulas=True)["formulas"]["calc"].values()) == [
            "=SUM(#REF!)", "=Four!#REF!*2", "=SUM(Four!#REF!)+1", "=SUM(Jan:Mar!#REF!)",
            "=Four!A1+SUM('Jan:Mar'!#REF!)"]
    differences = through_ods(vm, tmp_path, source, forms)
    unexplained = {k: v for k, v in differences.items() if k not in KNOWN}
    assert not unexplained, "\n".join(f"{k}: {v!r}" for k, v in unexplained.items())
    # Every known difference of the source still shows.
    assert sorted(k for k in KNOWN if k[0] == source and k not in differences) == []


# A call of each name LibreOffice 7.4 does not have (the every-function
# comparison calls all the others), reduced to one value where it spills.
UNCALLED = {
    "ARRAYTOTEXT": "ARRAYTOTEXT({1,2})", "BYCOL": "SUM(BYCOL({1,2;3,4},LAMBDA(c,SUM(c))))",
    "BYROW": "SUM(BYROW({1,2;3,4},LAMBDA(r,MAX(r))))", "CHOOSECOLS": "SUM(CHOOSECOLS({1,2;3,4},2))",
    "CHOOSEROWS": "SUM(CHOOSEROWS({1,2;3,4},1))", "DETECTLANGUAGE": 'DETECTLANGUAGE("hello")',
    "DROP": "SUM(DROP({1,2,3},,1))", "EXPAND": "SUM(EXPAND({1,2},2,2,0))",
    "FILTER": "SUM(FILTER({1;2;3},{TRUE;FALSE;TRUE}))", "GROUPBY": "ROWS(GROUPBY(Data!N1:N4,Data!A1:A4,SUM))",
    "HSTACK": "SUM(HSTACK(1,2))", "ISOMITTED": "LAMBDA(x,y,IF(ISOMITTED(y),x,x+y))(1,)",
    "LAMBDA": "LAMBDA(x,y,x*y)(2,3)", "LET": "LET(x,2,y,3,x*y)", "MAKEARRAY": "SUM(MAKEARRAY(2,2,LAMBDA(r,c,r*c)))",
    "MAP": "SUM(MAP({1,2},LAMBDA(x,x*2)))", "PERCENTOF": "PERCENTOF(1,4)",
    "PIVOTBY": "ROWS(PIVOTBY(Data!N1:N4,Data!N5:N8,Data!A1:A4,SUM))",
    "RANDARRAY": "ROWS(RANDARRAY(2,2))", "REDUCE": "REDUCE(0,{1,2,3},LAMBDA(a,b,a+b))",
    "REGEXEXTRACT": 'REGEXEXTRACT("abc123","[0-9]+")', "REGEXREPLACE": 'REGEXREPLACE("abc123","[0-9]","#")',
    "REGEXTEST": 'REGEXTEST("abc","^a")', "SCAN": "SUM(SCAN(0,{1,2,3},LAMBDA(a,b,a+b)))",
    "SEQUENCE": "SUM(SEQUENCE(3))", "SINGLE": "SINGLE(Data!A1:A3)", "SORT": "INDEX(SORT({3;1;2}),1)",
    "SORTBY": 'INDEX(SORTBY({"a";"b"},{2;1}),1)', "STOCKHISTORY": 'STOCKHISTORY("X",45000)',
    "TAKE": "SUM(TAKE({1,2,3},,2))", "TEXTAFTER": 'TEXTAFTER("a-b","-")', "TEXTBEFORE": 'TEXTBEFORE("a-b","-")',
    "TEXTSPLIT": 'COUNTA(TEXTSPLIT("a,b,c",","))', "TOCOL": "SUM(TOCOL({1,2;3,4}))", "TOROW": "SUM(TOROW({1;2}))",
    "TRANSLATE": 'TRANSLATE("hello","en","fr")', "TRIMRANGE": "ROWS(TRIMRANGE(Data!A1:A40))",
    "UNIQUE": "SUM(UNIQUE({1;1;2}))", "VALUETOTEXT": "VALUETOTEXT(12)", "VSTACK": "SUM(VSTACK(1,2))",
    "WRAPCOLS": "SUM(WRAPCOLS({1,2,3},2,0))", "WRAPROWS": "SUM(WRAPROWS({1,2,3},2,0))",
    "XLOOKUP": "XLOOKUP(2,{1;2;3},{4;5;6})", "XMATCH": "XMATCH(2,{1;2;3})", "IMAGE": 'IMAGE("https://a.b/c.png")',
    "BINOM.DIST.RANGE": "BINOM.DIST.RANGE(10,0.5,3,5)", "IMACOS": 'IMACOS("1+i")', "IMACOSH": 'IMACOSH("1+i")',
    "IMACOT": 'IMACOT("1+i")', "IMASIN": 'IMASIN("1+i")', "IMASINH": 'IMASINH("1+i")', "IMATAN": 'IMATAN("1+i")',
    "IMATANH": 'IMATANH("0.5+i")', "IMTANH": 'IMTANH("1+i")', "IMCOTH": 'IMCOTH("1+i")', "CALL": 'CALL("x")',
    "REGISTER.ID": 'REGISTER.ID("a","b")', "RTD": 'RTD("a",,"b")', "CUBEKPIMEMBER": 'CUBEKPIMEMBER("c","k",1)',
    "CUBEMEMBER": 'CUBEMEMBER("c","m")', "CUBEMEMBERPROPERTY": 'CUBEMEMBERPROPERTY("c","m","p")',
    "CUBERANKEDMEMBER": 'CUBERANKEDMEMBER("c","s",1)', "CUBESET": 'CUBESET("c","s")',
    "CUBESETCOUNT": 'CUBESETCOUNT("s")', "CUBEVALUE": 'CUBEVALUE("c")', "WEBSERVICE": 'WEBSERVICE("http://a.b")',
    "DBCS": 'DBCS("abc")', "PHONETIC": "PHONETIC(Data!S1)", "ECMA.CEILING": "ECMA.CEILING(4.2,1)",
    "ISO.FLOOR": "ISO.FLOOR(4.2,1)", "F.DIST.2T": "F.DIST.2T(1,2,3)",
    "ODDFPRICE": "ODDFPRICE(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0785,0.0625,100,2,1)",
    "ODDFYIELD": "ODDFYIELD(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0575,84.5,100,2,0)",
    "ODF.CEILING": "ODF.CEILING(-2.5,-2,1)", "ODF.FLOOR": "ODF.FLOOR(-2.5,2)",
}


# How LibreOffice's answers from the .ods differ from its answers from the
# .xlsx of the every-function comparison (whose differences from ours are
# its table of known differences): calls that differ from the .ods alone,
# and calls that differ from the .xlsx alone.
LOGICAL_AS_NUMBER = "LibreOffice, recalculating an .ods, writes this logical result as the number it holds (0 or 1)"
ODS_ONLY = {
    '=CELL("address",Data!AG2)': "LibreOffice gives the address in the file's own syntax: $Data.$AG$2 in an .ods",
    **{f: LOGICAL_AS_NUMBER for f in ("=IF(Data!A1>Data!A9,Data!S9)", "=IF(Data!A6>Data!A9,Data!S7)",
                                      "=IFNA(Data!AG5,Data!S7)", "=NOW()>44000", "=TODAY()=INT(NOW())")},
}
XLSX_ONLY = {"=ISNUMBER(Data!AG4)": "an .ods types the cell's TRUE a logical value, which LibreOffice's ISNUMBER "
                                    "then counts no number, as ours does"}


def test_every_function_name_comes_back_from_an_ods_file(tmp_path):
    # Each of the names in calls: the every-function comparison's calls (on
    # its data sheet) and one of each name it leaves out. The model reads
    # back every formula as it wrote it, with the value it had, and
    # LibreOffice computes from the .ods what it computes from the .xlsx.
    import every_function_calls as catalogue
    import test_every_function_office as every

    assert set(UNCALLED) == set(catalogue.NOT_CALLED)
    calls = catalogue.calls() + [(name, "=" + text) for name, text in UNCALLED.items()]
    assert {name for name, _ in calls} == set(catalogue.stored_prefixes())
    xlsx = tmp_path / "calls.xlsx"
    every.write_workbook(xlsx, calls, catalogue.stored_prefixes())
    vm = verdamo.load_workbook(str(xlsx))
    vm.recalculate()
    rows = range(1, len(calls) + 1)
    formulas = vm.snapshot(include_formulas=True)["formulas"]["calls"]
    values = [vm.get_cell(r, 1) for r in rows]
    path = tmp_path / "calls.ods"
    vm.save_workbook(str(path))
    back = verdamo.load_workbook(str(path), sheet="Calls")
    assert {k: v for k, v in back.snapshot(include_formulas=True)["formulas"]["calls"].items() if k[1] == 1} == {
        (r, 1): formulas[(r, 1)] for r in rows}
    back.recalculate()
    volatile = {r for r, (name, _) in zip(rows, calls) if name in ("RAND", "RANDBETWEEN", "NOW", "TODAY")}
    assert [(r, values[r - 1]) for r in rows if r not in volatile and
            every.plain(back.get_cell(r, 1)) != every.plain(values[r - 1])] == []
    theirs = every.libreoffice_results(path)  # Calls is the first sheet
    compared = [(name, formula, every.plain(values[r - 1]), every.plain(theirs.get(r)))
                for r, (name, formula) in zip(rows, calls) if name not in catalogue.NOT_CALLED]
    assert set(every.differences(compared)) == (set(every.KNOWN) - set(XLSX_ONLY)) | set(ODS_ONLY)
