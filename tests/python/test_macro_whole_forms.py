"""Forms of real modules, each leaving the cells VBA leaves on a sheet that
holds Name/Qty, pear 3, apple 7, fig 5 in A1:B4: a whole array assigned to
a dynamic one (`v() = Split(...)`), Call before any member chain, With on
Cells, Rows and Columns, member names after a dot whatever locals are
called, a property read standing alone, the constants of the members'
enumerations, named arguments in any order (Index:= of Worksheets,
SpecialCells(Value:=, Type:=)), and Item of Worksheets, Sheets and
Workbooks. Each statement that writes cells is one undo step, and one that
a budget refuses changes nothing. LibreOffice's VBA mode runs the same
module; where it is not VBA, KNOWN says why."""
import openpyxl
import pytest

import verdamo
from office import assert_known_differences, vba_mode_cells

ROWS = [("Name", "Qty"), ("pear", 3), ("apple", 7), ("fig", 5)]
NUMS = "Function Nums()\n    Nums = Array(1, 2)\nEnd Function\n"
TEXTS = 'Function Texts()\n    Texts = Split("x y")\nEnd Function\n'


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    # Loaded from a file, as VBA always has one: Workbooks(1) names it.
    path = tmp_path_factory.mktemp("book") / "Book.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "Sheet1"
    for row in ROWS:
        wb.active.append(row)
    wb.save(path)
    return str(path)


def sheet(vm):
    return dict(vm.snapshot()["sheets"]["sheet1"])


def start(**changes):
    """The fixture's cells with `changes` ({"A2": None, "D1": 5}) made."""
    cells = {(r, c): v for r, row in enumerate(ROWS, 1) for c, v in enumerate(row, 1)}
    for ref, v in changes.items():
        key = (int(ref[1:]), ord(ref[0]) - 64)
        if v is None:
            cells.pop(key, None)
        else:
            cells[key] = v
    return cells


NO_PEAR = {(1, 1): "Name", (1, 2): "Qty", (2, 1): "apple", (2, 2): 7, (3, 1): "fig", (3, 2): 5}

# (name, module-level lines, Main's statements, the sheet's cells as VBA leaves them)
FORMS = [
    # A whole array to a dynamic one; a typed one takes an array of its type only.
    ("split_to_string_array", "", 'Dim v() As String\n    v() = Split("a b c", " ")\n    Range("D1").Value = Join(v, "-")',
     start(D1="a-b-c")),
    ("array_to_variant_array", "", 'Dim v()\n    v() = Array(4, 5, 6)\n    Range("D1").Value = Join(v, "|")',
     start(D1="4|5|6")),
    ("function_to_variant_array", NUMS, 'Dim v()\n    v() = Nums()\n    Range("D1").Value = Join(v, "|") & UBound(v)',
     start(D1="1|21")),
    ("assigned_without_parentheses", "", 'Dim v() As String\n    v = Split("p q")\n    Range("D1").Value = v(1)',
     start(D1="q")),
    ("variant_array_to_long_array", "",
     'Dim v() As Long\n    On Error Resume Next\n    v() = Array(1, 2)\n    Range("D1").Value = Err.Number', start(D1=13)),
    ("variant_array_to_long_array_unparenthesized", "",
     'Dim v() As Long\n    On Error Resume Next\n    v = Array(1, 2)\n    Range("D1").Value = Err.Number', start(D1=13)),
    ("string_array_to_variant_array", TEXTS,
     'Dim v()\n    On Error Resume Next\n    v() = Texts()\n    Range("D1").Value = Err.Number', start(D1=13)),
    ("text_to_array", "",
     'Dim v() As String\n    On Error Resume Next\n    v() = Range("A2").Value\n    Range("D1").Value = Err.Number',
     start(D1=13)),
    ("range_values_to_variant_array", "",
     'Dim v()\n    v() = Range("A2:B3").Value\n    Range("D1").Value = v(2, 1) & UBound(v, 2)', start(D1="apple2")),
    ("whole_array_read_with_parentheses", "",
     'Dim v() As String, w() As String\n    v() = Split("a b c")\n    w() = v()\n    v(0) = "z"\n'
     '    Range("D1").Value = Join(w(), "-") & UBound(v())', start(D1="a-b-c2")),
    ("erased_string_array_takes_strings", "",
     'Dim v() As String\n    v = Split("a b")\n    Erase v\n    v() = Split("c")\n    Range("D1").Value = v(0)',
     start(D1="c")),
    # Call before a member chain, whatever starts it.
    ("call_range_clear", "", 'Call Range("A2:A4").ClearContents', start(A2=None, A3=None, A4=None)),
    ("call_rows_delete", "", "Call Rows(2).Delete", NO_PEAR),
    ("call_offset_clear", "", 'Call Range("A1").Offset(1, 1).ClearContents', start(B2=None)),
    ("call_sort_named", "", 'Call Range("A1:B4").Sort(Key1:=Range("B1"), Order1:=xlDescending, Header:=xlYes)',
     {(1, 1): "Name", (1, 2): "Qty", (2, 1): "apple", (2, 2): 7, (3, 1): "fig", (3, 2): 5, (4, 1): "pear",
      (4, 2): 3}),
    ("call_cells_clear", "", "Call Cells(4, 1).Clear", start(A4=None)),
    ("call_sheet_chain", "", 'Call Worksheets(1).Range("B2").ClearContents', start(B2=None)),
    ("call_with_member", "", 'With Range("A1:B4")\n    Call .Cells(3, 2).ClearContents\n    End With', start(B3=None)),
    # With on Cells, Rows and Columns, and any chain.
    ("with_cells_find", "", 'With Cells\n    Range("D1").Value = .Find(What:="fig").Row\n    End With', start(D1=4)),
    ("with_rows_find", "", 'With Rows\n    Range("D1").Value = .Find(What:="apple").Row\n    End With', start(D1=3)),
    ("with_columns_count", "", 'With Columns\n    Range("D1").Value = .Count\n    End With', start(D1=16384)),
    ("with_chain", "", 'With ActiveSheet.UsedRange.Columns(2)\n    Range("D1").Value = .Cells(3, 1).Value\n    End With',
     start(D1=7)),
    # A name after a dot is a member, whatever locals are called.
    ("local_rows", "", 'Dim rows As Long\n    rows = 9\n    Set r = Range("A1:B4")\n'
     '    Range("D1").Value = r.Rows.Count & "," & rows', start(D1="4,9")),
    ("local_cells", "", 'Dim cells As Long\n    Set r = Range("A1:B4")\n    Range("D1").Value = r.Cells.Count',
     start(D1=8)),
    ("local_columns", "", 'Dim columns As Long\n    Set r = Range("A1:B4")\n    Range("D1").Value = r.Columns.Count',
     start(D1=2)),
    ("local_address_and_value", "", 'Dim address, value, offset\n    address = 1\n    Set r = Range("A1:B4")\n'
     '    Range("D1").Value = r.Address & r.Cells(2, 1).Value & r.Offset(1, 0).Cells(1, 2).Value',
     start(D1="$A$1:$B$4pear3")),
    ("local_rows_in_with", "", 'Dim rows, count\n    With Range("A1:B4")\n    Range("D1").Value = .Rows.Count\n'
     "    End With", start(D1=4)),
    # A property read as a statement is read and dropped.
    ("used_range_alone", "", 'ActiveSheet.UsedRange\n    Range("D1").Value = ActiveSheet.UsedRange.Address',
     start(D1="$A$1:$B$4")),
    ("value_alone", "", 'Set r = Range("B2")\n    r.Value\n    r.Offset(1, 0)\n    Range("D1").Value = "ok"',
     start(D1="ok")),
    # The older names of the calculation modes, as old modules write them.
    ("calculation_older_names", "", 'Application.Calculation = xlManual\n    Range("D1").Value = Application.Calculation\n'
     '    Application.Calculation = xlAutomatic\n    Range("D2").Value = Application.Calculation',
     start(D1=-4135, D2=-4105)),
    # Named arguments in any order.
    ("special_cells_value_first", "", 'Set r = Range("A1:B4")\n    Set x = r.SpecialCells(Value:=xlNumbers, '
     'Type:=xlCellTypeConstants)\n    Range("D1").Value = x.Address', start(D1="$B$2:$B$4")),
    ("special_cells_range_named", "", 'Range("D1").Value = Range("A1:B4").SpecialCells(Value:=xlTextValues, '
     'Type:=xlCellTypeConstants).Count', start(D1=5)),
    ("worksheets_index", "", 'Worksheets(Index:=1).Range("D1").Value = Sheets(Index:=1).Range("B3").Value + 1',
     start(D1=8)),
    ("set_sheets_index", "", 'Set ws = Sheets(Index:=1)\n    ws.Range("D1").Value = ws.Name', start(D1="Sheet1")),
    # Item of Worksheets, Sheets and Workbooks is the collection's default member.
    ("worksheets_item_write", "", 'Worksheets.Item(1).Range("E1").Value = 9', start(E1=9)),
    ("sheets_item_write", "", 'Sheets.Item("Sheet1").Range("E1").Value = 10', start(E1=10)),
    ("this_workbook_item", "", 'ThisWorkbook.Worksheets.Item(1).Range("E1").Value = 11', start(E1=11)),
    ("workbooks_item", "", 'Workbooks.Item(1).Worksheets(1).Range("E1").Value = 12', start(E1=12)),
    ("workbooks_item_name", "", 'Range("E1").Value = Workbooks.Item(1).Name', start(E1="Book.xlsx")),
    ("worksheets_item_read", "", 'Range("E1").Value = Worksheets.Item(1).Range("B3").Value', start(E1=7)),
    ("set_item_named", "", 'Set ws = Worksheets.Item(Index:=1)\n    ws.Cells(1, 5).Value = ws.Index', start(E1=1)),
    # Chains through Workbooks(n) and ThisWorkbook reach what the workbook's own do.
    ("workbook_sheets_count", "", 'Range("E1").Value = Workbooks(1).Worksheets.Count + Workbooks.Item(1).Sheets.Count',
     start(E1=2)),
    ("set_sheet_of_workbook", "", 'Set ws = Workbooks(1).Worksheets(1)\n    ws.Range("E1").Value = ws.Index + 4',
     start(E1=5)),
    ("with_sheet_of_workbook", "", 'With Workbooks(1).Worksheets(1)\n    .Range("E1").Value = .Cells(3, 2).Value\n'
     "    End With", start(E1=7)),
    ("with_workbook_sheets_count", "", 'With Workbooks(1)\n    .Worksheets(1).Range("E1").Value = .Worksheets.Count\n'
     "    End With", start(E1=1)),
    ("with_this_workbook_sheets_count", "", 'With ThisWorkbook\n    Range("E1").Value = .Sheets.Count * 3\n    End With',
     start(E1=3)),
    ("for_each_sheet_of_workbook", "", 'For Each ws In Workbooks(1).Worksheets\n    ws.Range("E1").Value = ws.Name\n'
     "    Next", start(E1="Sheet1")),
    ("workbook_active_sheet", "", 'Workbooks(1).ActiveSheet.Range("E1").Value = ThisWorkbook.ActiveSheet.Cells(4, 2).Value',
     start(E1=5)),
    ("other_workbook_is_error_9", "", 'On Error Resume Next\n    x = Workbooks(2).Worksheets.Count\n'
     '    Range("E1").Value = Err.Number\n    Err.Clear\n    x = Workbooks(2).Name\n    Range("E2").Value = Err.Number',
     start(E1=9, E2=9)),
    # Sheets added through the workbook; the new sheet is the active one.
    ("workbook_sheets_add", "", 'Workbooks(1).Worksheets.Add After:=Worksheets(1)\n'
     '    Sheets("Sheet1").Range("E1").Value = ActiveSheet.Index * 10 + Worksheets.Count', start(E1=22)),
    ("set_workbook_sheets_add", "", 'Set ws = Workbooks.Item(1).Sheets.Add(After:=Sheets(1))\n    ws.Name = "New"\n'
     '    Sheets("Sheet1").Range("E1").Value = Sheets(2).Name', start(E1="New")),
    ("workbook_variable_sheets_add", "", 'Set wb = Workbooks(1)\n    wb.Worksheets.Add After:=wb.Worksheets(1), Count:=2\n'
     '    Sheets("Sheet1").Range("E1").Value = wb.Worksheets.Count', start(E1=3)),
]


def module(prelude, body):
    return prelude + "Sub Main()\n    " + body + "\nEnd Sub\n"


@pytest.mark.parametrize("name, prelude, body, want", FORMS, ids=[f[0] for f in FORMS])
def test_each_form_leaves_the_cells_vba_leaves(book, name, prelude, body, want):
    vm = verdamo.load_workbook(book)
    vm.run(module(prelude, body), "Main")
    assert sheet(vm) == want


REFUSED = "SECURITY: blocked external VBA effect: "
# (statements, the failure); each under On Error Resume Next, which takes none.
FAILURES = [
    # The constants of PasteSpecial's Operation are defined: what the subset
    # does not do refuses by its own message.
    ('Range("A1:B1").Copy\n    Range("B4").PasteSpecial Paste:=xlPasteAll, Operation:=xlAdd',
     "Range.PasteSpecial with an Operation is not supported"),
    ('Range("B2").Copy\n    Range("B4").PasteSpecial xlPasteValues, xlPasteSpecialOperationDivide',
     "Range.PasteSpecial with an Operation is not supported"),
    ('Range("A1:B4").AutoFilter Field:=1, Operator:=xlFilterNoFill', "Range.AutoFilter Operator:=12 is not supported"),
    # Effects outside the workbook, named as written however the arguments go.
    ('CallByName Args:=1, Object:=Application, ProcName:="Quit", CallType:=VbMethod',
     REFUSED + 'CallByName Args:=1, Object:=Application, ProcName:="Quit", CallType:=VbMethod'),
    ('x = CallByName(ProcName:="Close", Object:=ThisWorkbook, CallType:=VbMethod)',
     REFUSED + 'CallByName(ProcName:="Close", Object:=ThisWorkbook, CallType:=VbMethod)'),
    ('Workbooks.Add(Template:="C:\\t.xltx")', REFUSED + 'Workbooks.Add(Template:="C:\\t.xltx")'),
    ('Workbooks.Add Template:="t.xltx"', REFUSED + 'Workbooks.Add Template:="t.xltx"'),
    ('Set wb = Workbooks.Add(Template:="t.xltx")', REFUSED + 'Set wb = Workbooks.Add(Template:="t.xltx")'),
    ('Set wb = Application.Workbooks.Add("t.xltx")', REFUSED + 'Set wb = Application.Workbooks.Add("t.xltx")'),
    ('n = Workbooks.Add(Template:="t.xltx").Name', REFUSED + 'Workbooks.Add(Template:="t.xltx").Name'),
    ('Call Workbooks.Add(Template:="t.xltx")', REFUSED + 'Call Workbooks.Add(Template:="t.xltx")'),
    # What the workbook's chains here do not model, named.
    ("x = Workbooks(1).Path", "Workbook property/method 'path' is not implemented"),
    # A sheet type is no file: the collection's Add stays not implemented.
    ("Workbooks.Add xlWBATWorksheet", "Workbooks.add is not implemented"),
    ("Workbooks.Add", "Workbooks.add is not implemented"),
]


@pytest.mark.parametrize("body, message", FAILURES, ids=[f[0] for f in FAILURES])
def test_refusals_name_themselves(book, body, message):
    vm = verdamo.load_workbook(book)
    with pytest.raises(RuntimeError) as e:
        vm.run(module("", "On Error Resume Next\n    " + body), "Main")
    assert str(e.value) == message
    assert sheet(vm) == start()


COMPILE_ERRORS = [
    # An array declared with its bounds takes no whole array.
    ("Dim v(2)\n    v() = Array(1, 2, 3)", "Can't assign to array: 'v'"),
    ('Dim v(1 To 2) As String\n    v = Split("a b")', "Can't assign to array: 'v'"),
    # A call has no value.
    ('Call Range("A1").Offset(1, 0).Value = 5', "expected end of statement, got Eq"),
]


@pytest.mark.parametrize("body, message", COMPILE_ERRORS, ids=[c[0] for c in COMPILE_ERRORS])
def test_forms_vba_does_not_compile(book, body, message):
    vm = verdamo.load_workbook(book)
    with pytest.raises((RuntimeError, SyntaxError), match=message):
        vm.run(module("", body), "Main")
    assert sheet(vm) == start()


# ---- One step per statement ----

# (statements that write cells) each one statement: one undo takes it back
# whole, and one redo brings it back whole.
ONE_STEP = [
    'Range("C1:D2").Formula = "=ROW()*2"',
    'Range("C1:D2").Formula2 = "=ROW()*2"',
    'Range("C1:D2").FormulaR1C1 = "=R1C2*2"',
    'Range("C1:D2").Value = "=ROW()*2"',
    'Range("C1:D2").Value = 5',
    'Range("C1:D2").Value = Array(1, 2)',
    'Range("C1:D2").Value = Array("=1", 2)',
    'Union(Range("C1"), Range("D2:D3")).Formula = "=ROW()"',
    'Union(Range("C1"), Range("D2:D3")).Value = 4',
    'Worksheets(1).Range("C1:D2").Formula = "=ROW()"',
    'ActiveSheet.Cells(1, 3).Resize(2, 2).Value = "=COLUMN()"',
    'Set r = Range("C1:D2")\nr.Formula = "=ROW()"',
    'With Range("C1:D2")\n.Formula = "=ROW()"\nEnd With',
    'Range("A1:B4").Copy Destination:=Range("C1")',
    'Range("A1:B4").Sort Key1:=Range("B1"), Header:=xlYes',
    'Range("C1:D2").Value = Fill()',
]
FILL_FN = 'Function Fill()\n    Range("E1").Value = 1\n    Fill = 3\nEnd Function\n'


@pytest.mark.parametrize("body", ONE_STEP)
def test_each_statement_is_one_undo_step(book, body):
    vm = verdamo.load_workbook(book)
    vm.set_cell(9, 9, "before")
    before = sheet(vm)
    vm.run(FILL_FN + "Sub Main()\n" + body + '\nRange("F1").Value = "last"\nEnd Sub\n', "Main")
    after = sheet(vm)
    assert vm.undo() and vm.get_cell(1, 6) is None
    written = sheet(vm)
    assert vm.undo()
    # A Function called by the statement wrote E1 with a statement of its own.
    if "Fill()" in body:
        assert vm.undo()
    assert sheet(vm) == before
    while vm.redo():
        pass
    assert sheet(vm) == after and written != before


# ---- A statement a budget refuses changes nothing ----

OVER_BUDGET = [
    # The later area alone passes the budget, and then the two together.
    'Union(Range("C1:C10"), Range("E1:E100")).Value = 1',
    'Union(Range("C1:C10"), Range("E1:E100")).Formula = "=ROW()"',
    'Range("C1:C10,E1:E100").Value = 1',
    'Union(Range("C1:C30"), Range("E1:E30")).Value = 1',
    'Set u = Union(Range("C1:C30"), Range("E1:E30"))\n    u.Formula = "=1"',
]


@pytest.mark.parametrize("body", OVER_BUDGET)
def test_a_statement_a_budget_refuses_changes_nothing(book, body):
    vm = verdamo.load_workbook(book)
    vm.set_budgets(max_cells=50)
    vm.set_cell(9, 9, "before")
    before = sheet(vm)
    with pytest.raises(RuntimeError, match=r"^BUDGET: VBA cell count limit exceeded \(\d+; maximum is 50\)$"):
        vm.run(module("", "On Error Resume Next\n    " + body), "Main")
    assert sheet(vm) == before
    # Nor did it leave a step of its own.
    assert vm.undo() and sheet(vm) == start()


# ---- LibreOffice's VBA mode on the same forms ----

def office_source():
    """One module: each form as a Sub of its own, run on the fixture made
    afresh on the first sheet (a form may add sheets after it, and make one
    of them active), its error number and the cells of A1:E5 kept; at the
    end the first column holds one line per form."""
    main = ["Dim results(1 To %d)" % len(FORMS), "Sub Main()", "    On Error Resume Next"]
    subs, preludes = [], []
    for k, (_, prelude, body, _) in enumerate(FORMS, 1):
        main += ["    Sheets(1).Activate", "    Fixture", "    Err.Clear", f"    Form{k}", f'    results({k}) = Err.Number & "|" & Summary()']
        subs.append(f"Sub Form{k}()\n    {body}\nEnd Sub\n")
        if prelude and prelude not in preludes:
            preludes.append(prelude)
    main += ["    Sheets(1).Activate", '    Range("A1:Z50").Clear', f"    For k = 1 To {len(FORMS)}",
             "        Cells(k, 1).Value = \"'\" & results(k)", "    Next", "End Sub"]
    helpers = ("Sub Fixture()\n    Range(\"A1:Z50\").Clear\n" +
               "".join(f'    Cells({r}, {c}).Value = {v!r}\n'.replace("'", '"') for r, row in enumerate(ROWS, 1)
                       for c, v in enumerate(row, 1)) +
               "End Sub\nFunction Summary()\n    For r = 1 To 5\n        For c = 1 To 5\n"
               '            s = s & Cells(r, c).Value & ";"\n        Next\n    Next\n    Summary = s\nEnd Function\n')
    return "\n".join(main) + "\n" + helpers + "".join(preludes) + "".join(subs)


# Where LibreOffice's VBA mode differs from VBA.
UNTYPED_ARRAYS = ("LibreOffice's VBA mode keeps no element type for an array and assigns any array whole (0); VBA "
                  "assigns one dynamic array to another only of the same element type, else Type mismatch (13)")
SPECIAL_CELLS_NAMES = ("LibreOffice's VBA mode drops SpecialCells' Value given by name before Type and selects "
                       "every constant; VBA binds the names, so only the numbers (or texts) are selected")
KNOWN = {
    "variant_array_to_long_array": UNTYPED_ARRAYS,
    "variant_array_to_long_array_unparenthesized": UNTYPED_ARRAYS,
    "string_array_to_variant_array": UNTYPED_ARRAYS,
    "text_to_array": "LibreOffice's VBA mode fails with error 91 assigning a text to an array; VBA's error for a "
                     "value that is no array of the element type is Type mismatch (13)",
    "whole_array_read_with_parentheses": "LibreOffice's VBA mode makes w() = v() share one array, so a later "
                                         "v(0) = \"z\" shows in w; VBA copies an array on assignment",
    "special_cells_value_first": SPECIAL_CELLS_NAMES,
    "special_cells_range_named": SPECIAL_CELLS_NAMES,
    "workbooks_item_name": "LibreOffice runs the module in a new document, named Untitled 1; here the workbook "
                           "is loaded from Book.xlsx, as VBA's Workbooks(1).Name would give",
    "set_item_named": "LibreOffice's VBA mode takes no name for the argument of Worksheets.Item (error 1); VBA's "
                      "Item(Index) takes Index by name as Worksheets(Index:=1) does",
    "workbook_sheets_add": "LibreOffice's VBA mode leaves the sheet that was active active after Worksheets.Add "
                           "After:=...; VBA activates the new sheet, so the writes after it land there",
    "other_workbook_is_error_9": "LibreOffice's VBA mode fails with its general error 1 for a workbook that is not "
                                 "open; VBA's Workbooks(2), with one open, is Subscript out of range (9)",
}


def test_forms_agree_with_libreoffice_vba_mode(book, tmp_path):
    source = office_source()
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    vm = verdamo.load_workbook(book)
    vm.run(source, "Main")
    mine = sheet(vm)
    differences = {}
    for row, (name, _, _, _) in enumerate(FORMS, 1):
        ours, other = mine.get((row, 1)), theirs.get((row, 1), (None, None))[1]
        if ours != other:
            differences[name] = (ours, other)
    assert_known_differences(differences, KNOWN)
