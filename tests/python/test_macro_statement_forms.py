"""Statement forms VBA accepts, each against VBA's result: a single-line If
as the Else part (or the Then part) of another, Is wherever an expression
stands, Application members read back, Delete on a Worksheet variable,
EndIf in one word, worksheet functions as members inside With Application,
Sheets and Worksheets of any expression, and sheets named by their code
names (those added by a macro or from Python too, in the runs that follow);
the one workbook of Workbooks, For Each over a Workbook variable's sheets,
over a With member and over any chain, SpecialCells wherever a Range stands,
VBA.X and Application.X written for X, Value2(i, j) indexing what it gives,
and modules exported with Attribute lines. The forms the subset does not
carry out (New inside an expression, Like, Names.Add, Application and
Workbooks members it does not model, a For Each source it lacks, arguments
after a property that takes none, Is between two ranges) fail naming the
construct and what to write instead, whatever On Error says; ReDim of an
array declared with its bounds stops the module, as VBA does not compile it.
LibreOffice's VBA mode computes the rows it can in one generated module;
where it is not VBA, KNOWN says why."""
import pytest

import verdamo
from office import assert_known_differences, first_column_differences, vba_mode_cells
from test_macro_classes import cls
from test_macro_statements_lang import office_module

# (statements, x as VBA leaves it)
VALUES = [
    # A single-line If as the Else part: each Else belongs to the nearest If.
    ('r = 1\nIf r = 1 Then x = "a" Else If r = 2 Then x = "b" Else x = "c"', "a"),
    ('r = 2\nIf r = 1 Then x = "a" Else If r = 2 Then x = "b" Else x = "c"', "b"),
    ('r = 3\nIf r = 1 Then x = "a" Else If r = 2 Then x = "b" Else x = "c"', "c"),
    ('r = 3\nIf r = 1 Then x = "a" Else If r = 2 Then x = "b": y = 1 Else x = "c": y = 2\nx = x & y', "c2"),
    ('r = 9\nIf r = 1 Then x = 1 Else If r = 2 Then x = 2 Else If r = 3 Then x = 3 Else x = 4', 4),
    # ... and as the Then part: the Else is the inner If's.
    ("If True Then If False Then x = 1 Else x = 2", 2),
    ("x = 0\nIf False Then If True Then x = 1 Else x = 2", 0),
    # Is: whether two expressions name the same object.
    ("Set f = New Collection\nSet g = f\nSet h = New Collection\nx = (f Is g) & (f Is h) & (f Is Nothing)",
     "TrueFalseFalse"),
    ('Set c = New Collection\nSet f = New Collection\nc.Add f, "Dee"\nx = (f Is c("Dee"))', True),
    ('Set d = New Scripting.Dictionary\nSet f = New Collection\nSet d("k") = f\nx = d("k") Is f', True),
    ("Set f = New Collection\nx = Not f Is Nothing And Nothing Is Nothing", True),
    ("Set ws = ActiveSheet\nx = (ws Is Worksheets(1)) & (ThisWorkbook Is ActiveWorkbook)", "TrueTrue"),
    ("Set f = New Collection\nIf f Is f Then x = \"same\"", "same"),
    # Application members read back what they are: the model's state, or
    # what the macro set.
    ("x = Application.EnableEvents", True),
    ("Application.EnableEvents = False\nx = Application.EnableEvents", False),
    ("x = Application.Calculation", -4105),
    ("Application.Calculation = xlCalculationManual\nx = Application.Calculation", -4135),
    ("p = Application.Calculation\nApplication.Calculation = xlCalculationManual\nApplication.Calculation = p\n"
     "x = Application.Calculation", -4105),
    ("x = Application.ScreenUpdating & Application.DisplayAlerts", "TrueTrue"),
    ("Application.ScreenUpdating = False\nx = Application.ScreenUpdating", False),
    ('Application.StatusBar = "Working"\nx = Application.StatusBar', "Working"),
    ('x = Application.CutCopyMode\nRange("A1").Copy\nx = x & Application.CutCopyMode', "False1"),
    ("With Application\n.EnableEvents = False\nx = .EnableEvents\nEnd With", False),
    # Delete on a Worksheet variable, as on Worksheets("name").
    ('Set ws = Worksheets.Add\nws.Name = "Tmp"\nWorksheets(1).Activate\nSet t = Worksheets("Tmp")\n'
     "Application.DisplayAlerts = False\nt.Delete\nx = Worksheets.Count", 1),
    ('Set ws = Worksheets.Add\nWith ws\n.Delete\nEnd With\nx = Worksheets.Count & ActiveSheet.Name', "1sheet1"),
    # EndIf in one word closes a block If, as the VBA editor reads it.
    ('n = 2\nIf n = 1 Then\nx = "one"\nElseIf n = 2 Then\nx = "two"\nElse\nx = "many"\nEndIf', "two"),
    ("Do While n < 5\nn = n + 1\nIf n Mod 2 = 1 Then\nx = x & n\nEndIf\nLoop", "135"),
    # Inside With Application its worksheet functions are members.
    ("With Application\nx = .Max(3, 9, 4) + .Sum(1, 2)\nEnd With", 12),
    ('Range("F2").Value = 4\nWith Application\nx = .WorksheetFunction.Max(2, 7) + .WorksheetFunction.Sum(Range("F1:F2"))\n'
     "End With", 11),
    ('Range("F2").Value = 3\nRange("F3").Value = 11\nRange("F4").Value = "t"\nWith Application\n'
     'x = .Max(Range("F2:F4")) & .CountA(Range("F2:F4"))\nEnd With', "113"),
    # Sheets and Worksheets take a name or a position from any expression.
    ('s = "sheet1"\nSheets(s).Range("A1").Value = 7\nx = Sheets(s).Range("A1").Value + Worksheets(s).Cells(1, 1)', 14),
    ('Worksheets.Add.Name = "Data"\nFor i = 1 To Worksheets.Count\nx = x & Worksheets(i).Name & ";"\nNext', "Data;sheet1;"),
    ('Worksheets.Add.Name = "Q1"\nn = 1\nSet ws = Worksheets("Q" & n)\nWith Worksheets("Q" & n)\n.Range("B1").Value = 2\n'
     'End With\nx = ws.Range("B1").Value & Sheets(ws.Name).Index', "21"),
    ('Worksheets.Add.Name = "Q1"\nWorksheets(2).Activate\nn = "q1"\nSheets(n).Activate\nx = ActiveSheet.Name', "Q1"),
    # A number is a position, a fraction rounded as VBA rounds an index.
    ('Worksheets.Add.Name = "Data"\nx = Sheets(2.5).Name & Sheets(0.6).Name', "sheet1Data"),
    ('names = Array("sheet1")\nSheets(names(0)).Range("C1").Value = 4\nx = Sheets(names(0)).Range("C1").Offset(0, 0).Value', 4),
    # A sheet's code name names it: a new workbook's first sheet is Sheet1.
    ('Sheet1.Range("A1").Value = 5\nx = Sheet1.Range("A1").Value + Sheet1.Cells(1, 1)', 10),
    ('Worksheets.Add.Name = "Other"\nSheet1.Range("B2").Value = 1\nx = ActiveSheet.Name & Worksheets("sheet1").Range("B2").Value',
     "Other1"),
    ('Set ws = Sheet1\nWith Sheet1\n.Range("A2").Value = 3\nEnd With\nx = ws.Name & (ws Is Worksheets(1)) & Sheet1.Range("A2").Value',
     "sheet1True3"),
    ("Worksheets.Add\nSheet1.Activate\nx = ActiveSheet.Name & Sheet1.Index", "sheet12"),
    # A variable of that name hides it.
    ("Dim sheet1\nsheet1 = 5\nx = sheet1 + 1", 6),
    # Format's text placeholders: "@" a character or a space, "&" a character
    # or nothing, from the right unless "!" says from the left.
    ('x = Format("ab", "@@@@") & "|" & Format("ab", "!@@@@") & "|" & Format("ab", "&&&&")', "  ab|ab  |ab"),
    ('x = Format("12345", "@@@-@@") & "|" & Format(123456789, "@@@-@@-@@@@")', "123-45|123-45-6789"),
    ('x = Format("ab", ">!@@@") & Format("", "@;""(none)""")', "AB (none)"),
    # Numbers as text: 15 significant digits, whole numbers from 1E15 on in
    # exponent form.
    ('x = Format(12 * 1.1) & "|" & Format(0.1 + 0.2) & "|" & Format(1 / 3, "General Number")',
     "13.2|0.3|0.333333333333333"),
    ('x = "x" & 10 ^ 16 & "|x" & (1234567890123# * 1000) & "|" & CStr(1234567890123456789#)',
     "x1E+16|x1.234567890123E+15|1.23456789012346E+18"),
    ('x = Str(10 ^ 15) & "|" & Format(2 ^ 60) & "|" & CStr(999999999999999)', " 1E+15|1.15292150460685E+18|999999999999999"),
    # The Vm holds one workbook.
    ("x = Workbooks.Count & Application.Workbooks.Count", "11"),
    ("For Each wb In Workbooks\nx = x + 1\nNext", 1),
    # For Each over a Workbook variable's sheets, in tab order, as over ActiveWorkbook's.
    ('Worksheets.Add.Name = "Data"\nSet wb = ActiveWorkbook\nFor Each ws In wb.Worksheets\nx = x & ws.Name & ";"\nNext',
     "Data;sheet1;"),
    ('Worksheets.Add.Name = "Data"\nSet wb = ThisWorkbook\nFor Each ws In wb.Sheets\nx = x & ws.Index\nNext', "12"),
    ("With ThisWorkbook\nFor Each ws In .Worksheets\nx = x & ws.Name\nNext\nEnd With", "sheet1"),
    # SpecialCells gives a Range wherever a Range stands.
    ('Range("A1").Value = 1\nRange("A3").Value = 3\nRange("A1:A5").SpecialCells(xlCellTypeBlanks).Value = 0\n'
     'x = WorksheetFunction.CountIf(Range("A1:A5"), 0)', 3),
    ('Range("A1").Value = 1\nRange("A3").Value = 3\n'
     'x = Range("A1:A5").SpecialCells(xlCellTypeConstants).Count & Range("A1:A3").SpecialCells(xlCellTypeBlanks).Address',
     "2$A$2"),
    ('Range("A1").Value = 1\nRange("A3").Value = "t"\n'
     "For Each c In Range(\"A1:A5\").SpecialCells(xlCellTypeConstants, xlNumbers)\nx = x & c.Address\nNext", "$A$1"),
    ('Range("A1").Value = 1\nWith Range("A1:A2").SpecialCells(xlCellTypeBlanks)\n.Value = "gap"\nx = .Address\nEnd With\n'
     'x = x & Range("A2").Value', "$A$2gap"),
    # VBA.X (and VBA.Module.X) is the built-in X.
    ('x = VBA.Left("abcd", 2) & VBA.Len("abc") & VBA.UCase("q") & VBA.Format(1.5, "0.00") & VBA.Strings.Trim(" a ")',
     "ab3Q1.50a"),
    ("Dim y\nx = VBA.IsEmpty(y) & VBA.TypeName(VBA.Conversion.CStr(1)) & (VBA.vbCrLf = vbCrLf)", "TrueStringTrue"),
    # Application. and Excel.Application. in front of what Application gives
    # alone add nothing: reads, writes, Set and With.
    ('Application.ActiveSheet.Range("A1").Value = 4\nx = Application.ActiveSheet.Cells(1, 1).Value', 4),
    ('Application.Worksheets(1).Range("A1").Value = 5\nx = Excel.Application.Range("A1").Value + Application.Cells(1, 1)',
     10),
    ("Set ws = Application.ActiveSheet\nx = ws.Name & Application.ActiveWorkbook.Worksheets.Count", "sheet11"),
    ('With Application.ActiveSheet\n.Range("B1").Value = 6\nEnd With\nx = Range("B1").Value', 6),
    ("Excel.Application.ScreenUpdating = False\nx = Application.ScreenUpdating", False),
    ("x = Excel.Application.WorksheetFunction.Sum(1, 2)", 3),
    # ... and so does a dot in front of them inside With Application.
    ('With Application\n.ActiveSheet.Range("A1").Value = 7\nSet ws = .Worksheets(1)\nx = .Range("A1").Value & ws.Name\n'
     "End With", "7sheet1"),
    # Arguments after Value2 (and Value) index the values they give.
    ('Range("A1").Value = "a"\nRange("A2").Value = "b"\nSet r = Range("A1:A2")\n'
     'x = r.Value2(2, 1) & r.Value(2, 1) & Range("A1:A2").Value2(1, 1)', "bba"),
    ('Range("A1").Value = "a"\nRange("A2").Value = "b"\nWith Range("A1:A2")\nx = .Value2(2, 1)\nEnd With', "b"),
    ('Range("A1:B2").Value = 1\nOn Error Resume Next\nx = Range("A1:B2").Value2(3, 1)\nx = Err.Number', 9),
    # For Each over a With member and over any chain the subset reads.
    ('Range("A1").Value = 1\nRange("A2").Value = 2\nWith Worksheets("Sheet1")\nFor Each c In .Range("A1:A2")\n'
     "x = x + c.Value\nNext\nEnd With", 3),
    ('n = 2\nRange("A2").Value = 5\nFor Each c In Range("A" & n)\nx = c.Value\nNext', 5),
    ('For Each r In Range("A1:C2").Rows\nx = x & r.Address & ";"\nNext', "$A$1:$C$1;$A$2:$C$2;"),
]


def run(body):
    vm = verdamo.Vm()
    vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main")
    return vm


@pytest.mark.parametrize("body, want", VALUES, ids=[v[0] for v in VALUES])
def test_values_as_vba_gives_them(body, want):
    got = run(body).variables()["x"]
    assert got == want and type(got) is type(want)


def test_msgbox_shows_a_large_number_as_vba_does():
    with pytest.raises(RuntimeError, match=r"^MsgBox: Total: 1E\+16$"):
        verdamo.Vm(on_msgbox="error").run('Sub Main()\nMsgBox "Total: " & 10 ^ 16\nEnd Sub\n', "Main")
    with pytest.raises(RuntimeError, match=r"^MsgBox: 1\.23456789012346E\+18$"):
        verdamo.Vm(on_msgbox="error").run("Sub Main()\nMsgBox 1234567890123456789#\nEnd Sub\n", "Main")


def test_is_and_the_else_if_write_cells():
    vm = run('Set c = New Collection\nSet f = New Collection\nc.Add f, "Dee"\nRange("E3") = (f Is c("Dee"))\n'
             'For r = 1 To 3\nIf r = 1 Then x = "a" Else If r = 2 Then x = "b" Else x = "c"\n'
             'Cells(r, 1).Value = x\nNext')
    assert [vm.get_cell(3, 5), vm.get_cell(1, 1), vm.get_cell(2, 1), vm.get_cell(3, 1)] == [True, "a", "b", "c"]


NOT_AN_OBJECT = "Object required"
APPLICATION_READS = ("Application here reads EnableEvents, Calculation, CutCopyMode, ScreenUpdating, DisplayAlerts, "
                     "DisplayStatusBar, Interactive and StatusBar, gives ActiveSheet, ActiveWorkbook, ThisWorkbook, "
                     "Workbooks, Worksheets, Sheets, Range, Cells, Rows and Columns as they are written alone, and "
                     "calls the functions of WorksheetFunction (Application.Sum(...))")
NAMES_ADD = ('Names.Add is not supported: name a range with Range("B2").Name = "Rate", or keep the value in a cell '
             "and read it from there")

# (statements, the failure); each runs under On Error Resume Next, which
# takes none of the refusals.
ERRORS = [
    ('Set d = New Scripting.Dictionary\nd.Add "k", New Collection',
     "New collection inside an expression is not supported: create it first (Set x = New collection) and use the "
     "variable"),
    ('x = "A-123" Like "[A-Z]-###"',
     "The Like operator is not supported: test the text with InStr, Left, Mid and Asc, or count matching cells "
     "with WorksheetFunction.CountIf and its * and ? wildcards"),
    ('Names.Add Name:="Rate", RefersTo:="=0.25"', NAMES_ADD),
    ('Names.Add "Rate", "=0.25"', NAMES_ADD),
    ('Set n = Names.Add("Rate", "=0.25")', NAMES_ADD),
    ('ThisWorkbook.Names.Add Name:="Rate", RefersTo:="=0.25"', NAMES_ADD),
    ('x = Names.Add("X", "=1").Name', NAMES_ADD),
    ('x = ThisWorkbook.Names.Add("X", "=1")', NAMES_ADD),
    ('If Names.Add("X", "=1") Is Nothing Then x = 1', NAMES_ADD),
    ('Debug.Print Names.Add("X", "=1").Name', NAMES_ADD),
    ('Names.Add("X", "=1").Visible = False', NAMES_ADD),
    ('With Names\n.Add "X", "=1"\nEnd With', NAMES_ADD),
    ('With Names\n.Add Name:="X", RefersTo:="=1"\nEnd With', NAMES_ADD),
    ('With ThisWorkbook.Names\n.Add "X", "=1"\nEnd With', NAMES_ADD),
    ('Application.Names.Add "X", "=1"', NAMES_ADD),
    ("x = Application.Path", "Application.path is not supported: " + APPLICATION_READS),
    ("x = Application.Version", "Application.version is not supported: " + APPLICATION_READS),
    ('x = Application.Evaluate("1+1")',
     "Application.evaluate is not supported: call the function through WorksheetFunction "
     "(WorksheetFunction.Sum(...)), or write the formula into a cell and read its value"),
    # An Application member that reaches outside the workbook stays refused as such.
    ('x = Application.Run("Other")', "SECURITY: blocked external VBA effect: Application.run"),
    ('Set r = Range("A1")\nx = r Is r',
     "Is between two Range objects is not supported: compare the cells they name "
     "(r.Address = s.Address and r.Worksheet.Name = s.Worksheet.Name)"),
    # The worksheet functions as members of a With subject: only inside With Application.
    ("With WorksheetFunction\nx = .Max(1, 2)\nEnd With",
     "With WorksheetFunction is not supported: call its functions in full (WorksheetFunction.Max(...)), or inside "
     "With Application (.Max(...)) (line 3)"),
    # An array declared with its bounds keeps them: VBA does not compile the module.
    ("Dim m(1 To 2, 1 To 3) As Long\nReDim Preserve m(1 To 2, 1 To 4)", "Array already dimensioned: 'm'"),
    ("Dim m(3)\nReDim m(5)", "Array already dimensioned: 'm'"),
    # Workbooks members other than Count, and For Each sources the subset lacks.
    ("Set wb = Workbooks.Add", "Workbooks.add is not implemented"),
    ("x = Workbooks.Parent.Name", "Workbooks.parent is not implemented"),
    ('x = Workbooks.Open("x.xlsx").Name', 'SECURITY: blocked external VBA effect: Workbooks.Open("x.xlsx").Name'),
    ('VBA.Shell "calc"', 'SECURITY: blocked external VBA effect: VBA.Shell "calc"'),
    ('x = VBA.Shell("calc")', 'SECURITY: blocked external VBA effect: VBA.Shell("calc")'),
    ('For Each o In ActiveWorkbook.Worksheets("Sheet1").ListObjects\nNext',
     "Worksheet property/method 'listobjects' is not implemented"),
    ('With Worksheets("Sheet1")\nFor Each o In .ListObjects\nNext\nEnd With',
     "Worksheet property/method 'listobjects' is not implemented"),
    # An Application member not modelled, behind Application. or Excel.Application.
    ("Set x = Application.Foo", "Application.foo is not supported: " + APPLICATION_READS),
    ("For Each x In Excel.Application.Foo\nNext", "Application.foo is not supported: " + APPLICATION_READS),
    ("With Application.Foo\n.Bar = 1\nEnd With", "With Application.Foo is not supported (line 3)"),
    ("x = Application.ActiveSheet.Foo", "Worksheet property/method 'foo' is not implemented"),
    # Arguments after a property that takes none.
    ('x = Range("A1").Text(1)', "Range property 'text' with arguments (1) is not supported"),
    ('x = Range("A1").Value(1)', "Range property 'value' with arguments (1) is not supported"),
    ('Set r = Range("A1:A2")\nr.Value(2, 1) = 5', "Range property 'value' with arguments (2) is not supported"),
]


@pytest.mark.parametrize("body, message", ERRORS, ids=[e[0] for e in ERRORS])
def test_refusals_name_the_construct_past_on_error(body, message):
    with pytest.raises(RuntimeError) as e:
        run("On Error Resume Next\n" + body + '\nRange("A1").Value = "went on"')
    assert e.value.args == (message,)


@pytest.mark.parametrize("body", ["Set f = New Collection\nx = f Is 5", "x = 5 Is Nothing"])
def test_is_without_an_object_is_vbas_error_424(body):
    vm = run("On Error Resume Next\n" + body + "\nn = Err.Number")
    assert vm.variables()["n"] == 424


NODE = ("Public v\nPublic nxt As Node\nPublic Function Child(i) As Node\n Set Child = nxt\nEnd Function\n"
        "Public Property Get Link() As Node\n Set Link = nxt\nEnd Property\n"
        "Public Function Ends() As Boolean\n Ends = nxt Is Nothing And Me.nxt Is Nothing\nEnd Function\n"
        "Public Function Holds(o As Node) As Boolean\n Holds = nxt Is o\nEnd Function\n")
LINKED = "Dim a As Node, b As Node\nSet a = New Node\nSet b = New Node\nSet a.nxt = b\n"


# (statements after LINKED, x as VBA leaves it)
@pytest.mark.parametrize("body, want", [
    ("x = (a.nxt Is b) & (b Is a.nxt) & (a.nxt Is a)", "TrueTrueFalse"),
    ("x = (a.nxt Is Nothing) & (b.nxt Is Nothing) & (a.nxt.nxt Is Nothing)", "FalseTrueTrue"),
    ("x = (a.Link Is b) & (a.Child(1) Is b) & a.Ends() & b.Ends()", "TrueTrueFalseTrue"),
    ("If Not a.nxt Is Nothing Then x = 1 Else x = 2", 1),
    # A member handed to a parameter of the class's type.
    ("x = a.Holds(a.nxt) & b.Holds(a.nxt)", "TrueFalse"),
    ("Set c = a\nDo While Not c.nxt Is Nothing\n Set c = c.nxt\n x = x + 1\nLoop", 1),
    ("With a\n x = .nxt Is b\nEnd With", True),
    ("Set k = New Collection\nk.Add a\nx = k(1).nxt Is b", True),
    ("Set a = Nothing\nOn Error Resume Next\nx = a.nxt Is Nothing\nx = Err.Number", 91),
], ids=lambda v: v if isinstance(v, str) else None)
def test_is_takes_the_members_of_class_instances(body, want):
    vm = verdamo.Vm()
    vm.run(cls("Node", NODE), "Main")
    vm.run("Sub Main()\n" + LINKED + body + "\nEnd Sub\n", "Main")
    got = vm.variables()["x"]
    assert got == want and type(got) is type(want)


def test_code_names_of_a_loaded_workbook_name_their_sheets(tmp_path):
    import openpyxl
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb["Data"].sheet_properties.codeName = "DataCode"
    wb.create_sheet("Second").sheet_properties.codeName = "Sheet7"
    wb.active = 1
    path = tmp_path / "coded.xlsm"
    wb.save(path)
    vm = verdamo.load_workbook(str(path))
    # Under Option Explicit too; a rename leaves the code name with its sheet.
    vm.run('Option Explicit\nSub Main()\nDim x\nDataCode.Range("A1").Value = 1\nSheet7.Range("A1").Value = 2\n'
           'Worksheets("Data").Name = "Renamed"\nDataCode.Cells(2, 1).Value = 3\nx = DataCode.Name\n'
           'DataCode.Range("A3").Value = x\nEnd Sub\n', "Main")
    assert vm.get_range("A1:A3", sheet="Renamed") == [[1], [3], ["Renamed"]]
    assert vm.get_range("A1", sheet="Second") == [[2]]
    # The file's first sheet has a code name of its own: Sheet1 is none.
    with pytest.raises(RuntimeError, match="sheet1"):
        vm.run('Sub Main()\nSheet1.Range("A1").Value = 9\nEnd Sub\n', "Main")
    assert vm.get_range("A1", sheet="Renamed") == [[1]]


@pytest.mark.parametrize("body", [
    'Sheet2.Range("A1").Value = 1',
    "x = Sheet2.Cells(1, 1).Value",
    'With Sheet2\n.Range("A1").Value = 1\nEnd With',
    "Sheet2.Activate",
    "Sheet2.Cells.Clear",
    "Sheet2.UsedRange.ClearContents",
    # A sheet the run adds has its code name from the next run on: VBA
    # compiled the module before the sheet was there.
    'Worksheets.Add\nSheet2.Range("A1").Value = 1',
])
def test_a_code_name_no_sheet_has_is_object_required_saying_how_to_name_the_sheet(body):
    with pytest.raises(RuntimeError) as e:
        run(body)
    assert e.value.args == ("Object required: 'sheet2' is neither a variable nor the code name of a sheet of this "
                            'workbook; name the sheet as Worksheets("Name")',)
    assert run("On Error Resume Next\n" + body + "\nn = Err.Number").variables()["n"] == 424


def test_a_block_method_through_a_variable_holding_no_object_is_object_required():
    vm = verdamo.Vm()
    vm.set_cell(1, 1, 5)
    with pytest.raises(RuntimeError, match="^Object required: 'x' holds no object$"):
        vm.run("Sub Main()\nx = 3\nx.Cells.Clear\nEnd Sub\n", "Main")
    assert vm.get_cell(1, 1) == 5
    assert run("On Error Resume Next\nx = 3\nx.Cells.Clear\nn = Err.Number").variables()["n"] == 424


def test_a_refused_redim_stops_every_sub_of_the_module():
    vm = verdamo.Vm()
    with pytest.raises(RuntimeError, match="^Array already dimensioned: 'm'$"):
        vm.run('Sub Main()\nRange("A1").Value = 1\nEnd Sub\n'
               "Sub Grow()\nDim m(1 To 2, 1 To 3) As Long\nReDim Preserve m(1 To 2, 1 To 4)\nEnd Sub\n", "Main")
    assert vm.get_cell(1, 1) is None


def test_a_names_variable_keeps_its_add():
    vm = run("Set names = New Collection\nnames.Add 5\nx = names.Count")
    assert vm.variables()["x"] == 1


def test_a_block_if_after_then_is_refused_when_parsed():
    with pytest.raises(SyntaxError, match="^a block If cannot start after Then or Else of a single-line If"):
        run("If True Then If True Then\nx = 1\nEnd If")


def test_a_block_write_takes_one_value_per_cell():
    # An element indexed out of Value2, and an array given to one cell (its
    # first element, as a range of one cell takes it): never a whole array.
    vm = run('Range("A1").Value = "a"\nRange("A2").Value = "b"\nSet r = Range("A1:A2")\n'
             "For i = 1 To 2\nCells(i, 3).Value = r.Value2(i, 1)\nWorksheets(1).Cells(i, 4).Value = r.Value(i, 1)\nNext\n"
             'Cells(1, 5).Value = r.Value\nCells(2, 5) = Array(7, 8)')
    assert vm.get_range("C1:E2") == [["a", "a", "a"], ["b", "b", 7]]


EXPORTED_MODULE = """Attribute VB_Name = "Module1"
Option Explicit

Sub Totals()
Attribute Totals.VB_Description = "Doubles column A into B and totals it"
Attribute Totals.VB_ProcData.VB_Invoke_Func = "T\\n14"
    Dim i As Long
    For i = 1 To 3
        Cells(i, 2).Value = Twice(Cells(i, 1).Value)
    Next i
    Range("B4").Value = Application.WorksheetFunction.Sum(Range("B1:B3"))
End Sub

Function Twice(x)
Attribute Twice.VB_Description = "Twice its argument"
    Twice = x * 2
End Function
"""

LIST_CLASS = ("Private items As Collection\nPrivate Sub Class_Initialize()\n Set items = New Collection\nEnd Sub\n"
              "Public Sub Add(v)\n items.Add v\nEnd Sub\n"
              "Public Property Get Item(i)\nAttribute Item.VB_UserMemId = 0\n Item = items(i)\nEnd Property\n")


def test_an_exported_module_runs_as_written():
    vm = verdamo.Vm()
    vm.set_range("A1:A3", [[1], [2], [3]])
    vm.run(EXPORTED_MODULE, "Totals")
    assert vm.get_range("B1:B4") == [[2], [4], [6], [12]]
    # A class's member attribute inside its Property Get.
    vm.run(cls("CList", LIST_CLASS), "Main")
    vm.run('Sub Main()\nDim l As CList\nSet l = New CList\nl.Add "p"\nRange("C1").Value = l.Item(1)\nEnd Sub\n', "Main")
    assert vm.get_cell(1, 3) == "p"


def test_a_for_each_source_the_subset_lacks_stops_only_the_run_that_reaches_it():
    module = ('Sub Main()\nRange("A1").Value = 1\nEnd Sub\n'
              "Sub Tables()\nFor Each o In ActiveWorkbook.Worksheets(1).ListObjects\nNext\nEnd Sub\n")
    vm = verdamo.Vm()
    vm.run(module, "Main")
    assert vm.get_cell(1, 1) == 1
    with pytest.raises(RuntimeError, match="^Worksheet property/method 'listobjects' is not implemented$"):
        vm.run(module, "Tables")


def code_name_error(vm, body):
    with pytest.raises(RuntimeError, match="is neither a variable nor the code name of a sheet"):
        vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main")


def test_added_sheets_take_the_first_free_code_name_for_the_runs_that_follow():
    vm = run("Worksheets.Add")
    vm.run('Sub Main()\nSheet2.Range("A1").Value = 1\nEnd Sub\n', "Main")
    vm.set_sheet("Extra")
    vm.copy_sheet("Extra", "Copy")
    vm.set_sheet("sheet1")
    vm.run('Option Explicit\nSub Main()\nSheet3.Range("A1").Value = 3\nSheet4.Range("A2").Value = Sheet4.Name\n'
           "Sheets(\"Sheet2\").Delete\nWorksheets.Add\nEnd Sub\n", "Main")
    assert vm.get_range("A1:A2", sheet="extra") == [[3], [None]]
    assert vm.get_range("A1:A2", sheet="copy") == [[None], ["Copy"]]
    # The deleted sheet's code name is free again for the sheet added after
    # it, whatever that sheet's name.
    vm.run('Sub Main()\nSheet2.Range("B1").Value = Sheet2.Name\nEnd Sub\n', "Main")
    assert vm.get_range("B1", sheet="sheet4") == [["Sheet4"]]


def test_code_names_of_added_sheets_are_saved_where_the_workbook_keeps_code_names(tmp_path):
    import openpyxl
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb["Data"].sheet_properties.codeName = "Sheet1"
    path = tmp_path / "coded.xlsx"
    wb.save(path)
    vm = verdamo.load_workbook(str(path))
    vm.run('Sub Main()\nWorksheets.Add(After:=Worksheets(1)).Name = "Added"\nEnd Sub\n', "Main")
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    assert [(ws.title, ws.sheet_properties.codeName) for ws in openpyxl.load_workbook(out).worksheets] == [
        ("Data", "Sheet1"), ("Added", "Sheet2")]
    again = verdamo.load_workbook(str(out))
    again.run('Sub Main()\nSheet2.Range("A1").Value = 2\nEnd Sub\n', "Main")
    assert again.get_range("A1", sheet="Added") == [[2]]
    # A workbook saved without code names gives none to the sheets added to it.
    plain = tmp_path / "plain.xlsx"
    openpyxl.Workbook().save(plain)
    vm = verdamo.load_workbook(str(plain))
    vm.run("Sub Main()\nWorksheets.Add\nEnd Sub\n", "Main")
    code_name_error(vm, 'Sheet2.Range("A1").Value = 1')


# ---- LibreOffice's VBA mode on the rows it can run ----

OFFICE_CASES = [
    ("else_if_1", 'r = 1: If r = 1 Then v = "a" Else If r = 2 Then v = "b" Else v = "c"'),
    ("else_if_2", 'r = 2: If r = 1 Then v = "a" Else If r = 2 Then v = "b" Else v = "c"'),
    ("else_if_3", 'r = 3: If r = 1 Then v = "a" Else If r = 2 Then v = "b" Else v = "c"'),
    ("else_if_4", "r = 9: If r = 1 Then v = 1 Else If r = 2 Then v = 2 Else If r = 3 Then v = 3 Else v = 4"),
    ("then_if", "If True Then If False Then v = 1 Else v = 2"),
    ("then_if_skipped", "v = 0: If False Then If True Then v = 1 Else v = 2"),
    # (no g, h or b: the procedures of the shared module take those names)
    ("is_same", "Set o1 = New Collection: Set o2 = o1: Set o3 = New Collection: "
                "v = (o1 Is o2) & (o1 Is o3) & (o1 Is Nothing)"),
    ("is_item", 'Set c = New Collection: Set f = New Collection: c.Add f, "Dee": v = (f Is c("Dee"))'),
    ("is_not", "Set f = New Collection: v = Not f Is Nothing And Nothing Is Nothing"),
    ("is_sheet", "Set ws = ActiveSheet: v = (ws Is Worksheets(1))"),
    ("enable_events", "v = Application.EnableEvents"),
    ("enable_events_off", "Application.EnableEvents = False: v = Application.EnableEvents: "
                          "Application.EnableEvents = True"),
    ("calculation", "v = Application.Calculation"),
    ("calculation_restored", "p = Application.Calculation: Application.Calculation = xlCalculationManual: "
                             "Application.Calculation = p: v = Application.Calculation"),
    ("screen_updating", "Application.ScreenUpdating = False: v = Application.ScreenUpdating"),
    ("sheet_delete", 'Set ws = Worksheets.Add: ws.Name = "Tmp": Worksheets(1).Activate: '
                     'Set t = Worksheets("Tmp"): Application.DisplayAlerts = False: t.Delete: v = Worksheets.Count'),
    ("end_if_word", "n = 2\n    If n = 2 Then\n    v = \"two\"\n    EndIf"),
    ("with_application_max", "With Application: v = .Max(3, 9, 4) + .Sum(1, 2): End With"),
    ("sheets_variable", 'i = 1: Sheets(i).Range("B2").Value = 4: v = Sheets(i).Range("B2").Value + Worksheets(i + 0).Index'),
    # The forms of everyday macros that reached the subset's edges.
    ("workbooks_count", "v = Workbooks.Count"),
    ("workbook_variable_sheets", "Set wb = ActiveWorkbook: For Each ws In wb.Worksheets: v = v + 1: Next: "
                                 "For Each ws In wb.Sheets: v = v + 10: Next"),
    ("special_cells_write", 'Range("E1").Value = 1: Range("E3").Value = 3: '
                            'Range("E1:E4").SpecialCells(xlCellTypeBlanks).Value = 0: v = Range("E2").Value & Range("E4").Value'),
    ("special_cells_count", 'Range("F1").Value = 1: Range("F3").Value = "t": '
                            "v = Range(\"F1:F4\").SpecialCells(xlCellTypeConstants).Count"),
    ("vba_library", 'v = VBA.Left("abcd", 2) & VBA.Len("abc") & VBA.UCase("q")'),
    ("application_active_sheet", 'Application.ActiveSheet.Range("G1").Value = 4: v = Application.ActiveSheet.Cells(1, 7).Value'),
    ("application_worksheets", 'Application.Worksheets(1).Range("G2").Value = 5: v = Excel.Application.Range("G2").Value'),
    ("set_application_sheet", 'Set ws = Application.ActiveSheet: ws.Range("G3").Value = 6: v = Range("G3").Value'),
    ("with_application_sheet", 'With Application.ActiveSheet: .Range("G4").Value = 7: End With: v = Range("G4").Value'),
    ("excel_application_setting", "Excel.Application.ScreenUpdating = False: v = Application.ScreenUpdating: "
                                  "Application.ScreenUpdating = True"),
    ("value2_indexed", 'Range("H1").Value = "a": Range("H2").Value = "b": Set r = Range("H1:H2"): '
                       "v = r.Value2(2, 1) & r.Value2(1, 1)"),
    ("value_indexed", 'Range("H1").Value = "a": Range("H2").Value = "b": Set r = Range("H1:H2"): v = r.Value(2, 1)'),
    ("for_each_with_range", 'Range("I1").Value = 1: Range("I2").Value = 2: With Worksheets(1): '
                            'For Each c In .Range("I1:I2"): v = v + c.Value: Next: End With'),
    ("for_each_rows", 'For Each r In Range("I1:J3").Rows: v = v + 1: Next'),
    ("for_each_expression_address", 'n = 2: For Each c In Range("I" & n): v = c.Value: Next'),
    ("constants_of_members", "v = xlLandscape & xlWorksheet & xlThemeColorAccent1 & xlUnderlineStyleSingle & "
                             "xlPatternSolid & xlCopy & xlDefault & xlNorthwestArrow"),
    ("condition_value_number", "v = xlConditionValueNumber & xlConditionValuePercent"),
]

# Where LibreOffice's VBA mode differs from VBA.
KNOWN = {
    "is_sheet": "LibreOffice's Worksheets(1) makes a new object at every call, so Is finds it another; VBA gives "
                "the one Worksheet object of the sheet (True)",
    "vba_library": "LibreOffice's VBA mode has no VBA library object to qualify a function with (error 91); in VBA "
                   "Left, Len and UCase are members of the VBA library's Strings module, so VBA.Left is Left",
    "value2_indexed": "LibreOffice's Value2 takes no arguments (error 423); VBA's Value2 takes none either, so VBA "
                      "indexes the array it gives (b, a), as LibreOffice itself does for Value in value_indexed",
    "condition_value_number": "LibreOffice's VBA mode does not define XlConditionValueTypes (the name is an empty "
                              "variable); the application's object library gives xlConditionValueNumber 0 and "
                              "xlConditionValuePercent 3",
}


def test_rows_agree_with_libreoffice_vba_mode(tmp_path):
    source = office_module(OFFICE_CASES)
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    vm = verdamo.Vm()
    vm.run(source, "Main")
    mine = vm.snapshot()["sheets"]["sheet1"]
    differences = first_column_differences(mine, theirs, [name for name, _ in OFFICE_CASES], 10)
    assert_known_differences(differences, KNOWN)
