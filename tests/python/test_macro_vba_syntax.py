"""VBA's own syntax as everyday macros write it, each form against VBA's
result: Rem comments, named arguments and positions left empty in calls and
in the MsgBox statement, names in the letters of any script, and
module-level constants. Each form stands in a module beside a Sub that does
not use it, which runs: the form no longer stops the module. A module
written in all of them runs as written, and LibreOffice's VBA mode computes
what it can of it; where it is not VBA, KNOWN says why."""
import pytest

import verdamo
from office import assert_known_differences, vba_mode_cells

BESIDE = 'Sub Beside()\n    Range("Z1").Value = "ran"\nEnd Sub\n'

AREA = "Function Area(w, h)\n    Area = w * h\nEnd Function\n"
FILL = "Sub Fill(v, c)\n    Cells(1, c).Value = v\nEnd Sub\n"

# (name, module-level lines, Main's statements, x as VBA leaves it)
FORMS = [
    # Rem where a statement starts: the line's start or after a colon.
    ("rem_lines", "Rem a module note\n", "Rem a note\n    x = 1: Rem after a colon: x = 2\n    REM in capitals", 1),
    ("rem_starts_no_name", "", "Remark = 2\n    x = Remark", 2),
    # Named arguments of the built-ins, by VBA's parameter names, in any order.
    ("left_named", "", 'x = Left(String:="abc", Length:=2)', "ab"),
    ("mid_named", "", 'x = Mid(Start:=2, String:="abcd")', "bcd"),
    ("instr_named_without_start", "", 'x = InStr(String1:="abcabc", String2:="c")', 3),
    ("round_positional_then_named", "", "x = Round(2.567, NumDigitsAfterDecimal:=2)", 2.57),
    ("worksheet_function_args", "", "x = WorksheetFunction.Max(Arg2:=7, Arg1:=3)", 7),
    # Positions left empty take the built-in's default.
    ("replace_empty_positions", "", 'x = Replace("aAa", "a", "x", , , vbTextCompare)', "xxx"),
    # The module's own procedures by their declared names.
    ("own_function_named", AREA, "x = Area(h:=3, w:=4)", 12),
    ("own_function_positional_then_named", AREA, "x = Area(4, h:=3) + Area(w:=1, h:=1)", 13),
    ("call_named", FILL, 'Call Fill(c:=2, v:="q")\n    x = Cells(1, 2).Value', "q"),
    ("bare_call_named", FILL, 'Fill c:=3, v:="r"\n    x = Cells(1, 3).Value', "r"),
    # MsgBox takes its arguments by name and leaves positions empty.
    ("msgbox_named", "", 'MsgBox Prompt:="Done", Buttons:=vbOKOnly\n    x = 1', 1),
    ("msgbox_title_first", "", 'MsgBox Title:="T", Prompt:="Done"\n    x = 1', 1),
    ("msgbox_empty_position", "", 'MsgBox "Done", , "Title"\n    x = 1', 1),
    # Names in any script, matched without regard to case.
    ("latin_letters", "", 'Dim año As Long\n    año = 2024\n    straße = "s"\n    Façade = "f"\n'
                          "    x = AÑO & STRAßE & FAÇADE", "2024sf"),
    ("japanese", "", "Dim 値 As Long\n    値 = 5\n    x = 値 * 2", 10),
    ("chinese_function", "Function 合計(甲, 乙)\n    合計 = 甲 - 乙\nEnd Function\n", "x = 合計(乙:=2, 甲:=7)", 5),
    ("one_letter_names", "", "Dim ä, ß\n    ä = 1: ß = 2\n    x = ä + ß", 3),
    # Module-level constants, read by every procedure, converted to their type.
    ("module_const", "Const RATE = 0.2\n", "x = 100 * RATE", 20),
    ("public_typed_several", "Public Const A As Long = 2.5, B = A * 3\nPrivate Const NAME_ As String = 7\n",
     'x = A & "|" & B & "|" & NAME_ & TypeName(NAME_)', "2|6|7String"),
    ("global_const", "Global Const TAX = 5\n", "x = TAX", 5),
    ("const_sizes_module_array", "Const N = 3\nDim cells_(1 To N)\n", "x = UBound(cells_)", 3),
    ("const_read_by_a_function", "Const RATE = 0.5\nFunction Tax(v)\n    Tax = v * RATE\nEnd Function\n",
     "x = Tax(8)", 4),
    ("local_declaration_hides_it", "Const RATE = 0.5\n", "Dim rate\n    rate = 3\n    x = rate", 3),
    # A module variable and a local of one name are two scopes.
    ("module_variable_and_local", "Dim m\n", "Dim m\n    m = 3\n    x = m", 3),
    # A combining mark is part of the name it follows; a precomposed and a
    # decomposed spelling are one name.
    ("combining_mark_names_another", "Option Explicit\n", "Dim x, x\u0301\n    x = 1: x\u0301 = 2\n    x = x & x\u0301", "12"),
    ("nfc_and_nfd_one_name", "Option Explicit\nDim x\n", "Dim \u00e9t\u00e9\n    e\u0301te\u0301 = 5\n    x = \u00c9T\u00c9", 5),
]


def module(prelude, body):
    return prelude + "Sub Main()\n    " + body + "\nEnd Sub\n" + BESIDE


@pytest.mark.parametrize("name, prelude, body, want", FORMS, ids=[f[0] for f in FORMS])
def test_each_form_runs_beside_a_sub_that_does_not_use_it(name, prelude, body, want):
    source = module(prelude, body)
    vm = verdamo.Vm()
    vm.run(source, "Beside")
    assert vm.get_cell(1, 26) == "ran"
    vm.run(source, "Main")
    assert vm.variables()["x"] == want


def test_msgbox_keeps_the_prompt_given_by_name():
    vm = verdamo.Vm(on_msgbox="error")
    with pytest.raises(RuntimeError, match="^MsgBox: Done$"):
        vm.run(module("", 'MsgBox Buttons:=vbOKOnly, Prompt:="Done"'), "Main")


def test_a_sub_named_in_japanese_is_run_by_its_name():
    source = 'Sub テスト()\n    Range("A1").Value = "済"\nEnd Sub\nSub Ölpreis()\n    Range("A2").Value = 2\nEnd Sub\n'
    vm = verdamo.Vm()
    vm.run(source, "テスト")
    vm.run(source, "ÖLPREIS")
    assert vm.get_range("A1:A2") == [["済"], [2]]


def test_procedures_apart_by_a_combining_mark_and_one_in_two_spellings():
    source = ('Sub T()\n    Range("A1").Value = 1\nEnd Sub\nSub T\u0301()\n    Range("A2").Value = 2\nEnd Sub\n'
              'Sub Cafe\u0301()\n    Range("A3").Value = 3\nEnd Sub\n')
    vm = verdamo.Vm()
    for name in ("T", "T\u0301", "CAF\u00c9"):
        vm.run(source, name)
    assert vm.get_range("A1:A3") == [[1], [2], [3]]


@pytest.mark.parametrize("body, char", [("ab\u2603 = 3", "\u2603"), ("\u2603ab = 3", "\u2603"),
                                        ("x = 1 \u2603", "\u2603"), ("x = \u201cs\u201d", "\u201c")])
def test_a_character_no_name_holds_stops_the_module_naming_it_and_its_line(body, char):
    with pytest.raises(SyntaxError) as e:
        verdamo.Vm().run(module("", "x = 0\n    " + body), "Beside")
    assert str(e.value) == f"Invalid character: '{char}' (line 3)"


def test_module_constants_of_a_project_and_of_a_class():
    vm = verdamo.Vm()
    # A class's constants are its procedures' own.
    vm.run('VERSION 1.0 CLASS\nAttribute VB_Name = "Calc"\nPrivate Const RATE As Double = 0.25\n'
           "Private Const TWICE = RATE * 2\nPublic Function Tax(v)\n    Tax = v * TWICE\nEnd Function\n", "Main")
    vm.run('Sub Main()\n    Dim c As New Calc\n    Range("A1").Value = c.Tax(10)\nEnd Sub\n', "Main")
    assert vm.get_cell(1, 1) == 5


# Forms the subset does not carry, and VBA's compile errors: (module-level
# lines, Main's statements, the failure). A form the subset does not carry
# fails only where a run reaches it; a compile error stops every Sub.
REACHED = [
    ("", 'n = InputBox(Prompt:="a")', "InputBox is not supported"),
    ("", 'n = Application.InputBox("a", "b", , , , , , 1)', "Application.inputbox is not supported"),
    ("", 'n = MsgBox(Prompt:="Go on?", Buttons:=vbYesNo)', "MsgBox(...) as a function is not supported"),
]


@pytest.mark.parametrize("prelude, body, message", REACHED)
def test_a_form_not_carried_fails_naming_itself_where_a_run_reaches_it(prelude, body, message):
    source = module(prelude, "On Error Resume Next\n    " + body)
    vm = verdamo.Vm()
    vm.run(source, "Beside")
    with pytest.raises(RuntimeError) as e:
        vm.run(source, "Main")
    assert e.value.args[0].startswith(message)


COMPILE_ERRORS = [
    ("", 'x = Left(Text:="abc", Length:=2)', "Named argument not found: text"),
    (AREA, "x = Area(w:=1, depth:=2)", "Named argument not found: depth"),
    (AREA, "x = Area(1, w:=2)", "Named argument already specified: w"),
    (AREA, "x = Area(h:=3)", "Argument not optional: area"),
    ("", 'MsgBox Text:="x"', "Named argument not found: text"),
    ("", "MsgBox Buttons:=vbOKOnly", "Argument not optional: msgbox"),
    ("Const RATE = 0.2\n", "RATE = 0.3", "Assignment to constant not permitted: 'rate'"),
    # One procedure is one scope: its parameters and every declaration in it.
    ("", "Dim x, x", "Duplicate declaration in current scope: 'x'"),
    ("", "Dim n As Long\n    If n = 0 Then\n        Dim n\n    End If", "Duplicate declaration in current scope: 'n'"),
    ("", "Const K = 1\n    Static k", "Duplicate declaration in current scope: 'k'"),
    ("", "Dim \u00e9t\u00e9, e\u0301te\u0301", "Duplicate declaration in current scope: '\u00e9t\u00e9'"),
    ("Sub P(a)\n    Dim a\nEnd Sub\n", "", "Duplicate declaration in current scope: 'a'"),
    ("Sub P(a, b, A)\nEnd Sub\n", "", "Duplicate declaration in current scope: 'a'"),
    ("Const A As Long = \"x\"\n", "x = A", "Type mismatch"),
]


@pytest.mark.parametrize("prelude, body, message", COMPILE_ERRORS)
def test_compile_errors_stop_every_sub_of_the_module(prelude, body, message):
    source = module(prelude, body)
    with pytest.raises((RuntimeError, SyntaxError)) as e:
        verdamo.Vm().run(source, "Beside")
    assert e.value.args[0] == message


@pytest.mark.parametrize("body, message", [
    ('x = Area(w:=1, 2)', "a positional argument follows a named one (VBA: Expected: named parameter)"),
    ('x = Left(String:="a", String:="b")', "Named argument already specified: string"),
])
def test_named_arguments_out_of_vba_order_do_not_parse(body, message):
    with pytest.raises(SyntaxError) as e:
        verdamo.Vm().run(module(AREA, body), "Beside")
    assert e.value.args[0] == message


# ---- Named arguments and empty positions in every member call ----

BOX = ('VERSION 1.0 CLASS\nAttribute VB_Name = "Box"\nPublic v\nPublic Sub Put(a, b)\n    v = a - b\nEnd Sub\n'
       "Public Function Diff(a, b)\n    Diff = a - b\nEnd Function\n"
       "Public Property Let Cell(r, c, x)\n    Cells(r, c).Value = x\nEnd Property\n")
SETUP = ('Range("A1:C3").Value = 1\nDim c As Range\nSet c = Range("A1")\nDim ws As Worksheet\nSet ws = ActiveSheet\n'
         "Dim b As Box\nSet b = New Box\n")

# (what starts the chain, the form by name, its positional twin, cells the
# form writes)
TWINS = [
    ("range variable", "c.Offset(ColumnOffset:=1).Value = 5", "c.Offset(0, 1).Value = 5", {(1, 2): 5}),
    ("range variable", "c.Offset(, 1).Value = 5", "c.Offset(0, 1).Value = 5", {(1, 2): 5}),
    ("range variable", "c.Offset(RowOffset:=1) = 9", "c.Offset(1) = 9", {(2, 1): 9}),
    ("range variable", "c.Resize(ColumnSize:=2, RowSize:=2) = 9", "c.Resize(2, 2) = 9", {(2, 2): 9}),
    ("range variable", "c.Offset(ColumnOffset:=1).Font.Bold = True\nc.Offset(ColumnOffset:=1).Value = 4",
     "c.Offset(0, 1).Font.Bold = True\nc.Offset(0, 1).Value = 4", {(1, 2): 4}),
    ("range variable", "c.Item(ColumnIndex:=3, RowIndex:=2).Value = 7", "c.Item(2, 3).Value = 7", {(2, 3): 7}),
    ("range variable", "c(RowIndex:=3, ColumnIndex:=2) = 7", "c(3, 2) = 7", {(3, 2): 7}),
    ("range variable", "c.Offset(1).Resize(RowSize:=2).Value = 4", "c.Offset(1).Resize(2).Value = 4", {(3, 1): 4}),
    ("range variable", "c.Offset(RowOffset:=1).ClearContents", "c.Offset(1).ClearContents", {(2, 1): None}),
    ("range variable", "Call c.Offset(ColumnOffset:=1).ClearContents", "Call c.Offset(0, 1).ClearContents",
     {(1, 2): None}),
    ("range variable", 'c.Offset(ColumnOffset:=1).Value = 8\nc.Offset(ColumnOffset:=1).Copy Range("E1")',
     'c.Offset(0, 1).Value = 8\nc.Offset(0, 1).Copy Range("E1")', {(1, 5): 8}),
    ("range variable", "c.EntireRow.Offset(RowOffset:=1).ClearContents", "c.EntireRow.Offset(1).ClearContents",
     {(2, 3): None}),
    ("range variable", "Set d = c.Offset(ColumnOffset:=4)\nd.Value = 3", "Set d = c.Offset(0, 4)\nd.Value = 3",
     {(1, 5): 3}),
    ("range variable", "Set d = c.Item(ColumnIndex:=5, RowIndex:=1)\nd.Value = 2", "Set d = c.Item(1, 5)\nd.Value = 2",
     {(1, 5): 2}),
    ("range variable", 'Range("A2").Value = 6\nRange("E1").Value = c.Offset(RowOffset:=1).Value',
     'Range("A2").Value = 6\nRange("E1").Value = c.Offset(1).Value', {(1, 5): 6}),
    ("range variable", "If True Then c.Offset(ColumnOffset:=1).Value = 5: c.Offset(RowOffset:=1).Value = 6",
     "If True Then c.Offset(0, 1).Value = 5: c.Offset(1, 0).Value = 6", {(1, 2): 5, (2, 1): 6}),
    ("with dot", 'With Range("A1")\n.Offset(ColumnOffset:=2).Value = 7\nEnd With',
     'With Range("A1")\n.Offset(0, 2).Value = 7\nEnd With', {(1, 3): 7}),
    ("with dot", "With c\n.Offset(RowOffset:=2).ClearContents\nEnd With", "With c\n.Offset(2).ClearContents\nEnd With",
     {(3, 1): None}),
    ("with dot", "With c\n.Cells(1, 1).Offset(ColumnOffset:=4).Value = 6\nEnd With",
     "With c\n.Cells(1, 1).Offset(0, 4).Value = 6\nEnd With", {(1, 5): 6}),
    ("with dot", 'Range("C2").Value = 4\nWith c\nRange("E1").Value = .Item(ColumnIndex:=3, RowIndex:=2)\nEnd With',
     'Range("C2").Value = 4\nWith c\nRange("E1").Value = .Item(2, 3)\nEnd With', {(1, 5): 4}),
    ("with dot", "With ws\n.Cells(RowIndex:=2, ColumnIndex:=4).Value = 6\nEnd With",
     "With ws\n.Cells(2, 4).Value = 6\nEnd With", {(2, 4): 6}),
    ("with dot", "With Cells(ColumnIndex:=4, RowIndex:=2)\n.Value = 6\nEnd With",
     "With Cells(2, 4)\n.Value = 6\nEnd With", {(2, 4): 6}),
    ("active sheet", 'ActiveSheet.Range("A1").Offset(ColumnOffset:=3).Value = 8',
     'ActiveSheet.Range("A1").Offset(0, 3).Value = 8', {(1, 4): 8}),
    ("active sheet", "ActiveSheet.Cells(RowIndex:=4, ColumnIndex:=1) = 8", "ActiveSheet.Cells(4, 1) = 8", {(4, 1): 8}),
    ("worksheet variable", "ws.Cells(1, 1).Offset(RowOffset:=3).Value = 8", "ws.Cells(1, 1).Offset(3).Value = 8",
     {(4, 1): 8}),
    ("worksheet variable", 'ws.Range("A1").Resize(RowSize:=4).Value = 8', 'ws.Range("A1").Resize(4).Value = 8',
     {(4, 1): 8}),
    ("cells", "Cells(ColumnIndex:=5, RowIndex:=1).Value = 2", "Cells(1, 5).Value = 2", {(1, 5): 2}),
    ("class variable", 'b.Put b:=1, a:=5\nRange("E1").Value = b.v', 'b.Put 5, 1\nRange("E1").Value = b.v',
     {(1, 5): 4}),
    ("class variable", 'Call b.Put(b:=1, a:=5)\nRange("E1").Value = b.v', 'Call b.Put(5, 1)\nRange("E1").Value = b.v',
     {(1, 5): 4}),
    ("class variable", 'Range("E1").Value = b.Diff(b:=1, a:=5)', 'Range("E1").Value = b.Diff(5, 1)', {(1, 5): 4}),
    ("class variable", "b.Cell(c:=2, r:=4) = 3", "b.Cell(4, 2) = 3", {(4, 2): 3}),
    ("with dot", 'With b\n.Put b:=1, a:=5\nRange("E1").Value = .v\nEnd With',
     'With b\n.Put 5, 1\nRange("E1").Value = .v\nEnd With', {(1, 5): 4}),
]


def run_twin(body):
    vm = verdamo.Vm()
    vm.run(BOX, "Main")
    vm.run("Sub Main()\n" + SETUP + body + "\nEnd Sub\n", "Main")
    return vm.snapshot()["sheets"]["sheet1"]


@pytest.mark.parametrize("start, named, positional, writes", TWINS, ids=[f"{t[0]}: {t[1]}" for t in TWINS])
def test_named_arguments_give_the_cells_of_the_positional_form(start, named, positional, writes):
    cells = run_twin(named)
    assert cells == run_twin(positional)
    assert {k: cells.get(k) for k in writes} == writes


@pytest.mark.parametrize("body, message", [
    ("c.Item(Row:=1, ColumnIndex:=3).Value = 7", "Named argument not found: row"),
    ("b.Put a:=5", "Argument not optional: put"),
    ("b.Put 5, , 1", "Argument not optional: put"),
    ("b.Put a:=5, c:=1", "Named argument not found: c"),
])
def test_a_member_call_names_what_its_arguments_lack(body, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        run_twin(body)


FIND_LOOP = """Sub Main()
    Dim c As Range, first As String, n As Long
    Range("A1").Value = "pen": Range("A3").Value = "pen": Range("A6").Value = "pen": Range("A4").Value = "ink"
    With Range("A1:A10")
        Set c = .Find(What:="pen", LookIn:=xlValues, LookAt:=xlWhole)
        If Not c Is Nothing Then
            first = c.Address
            Do
                n = n + 1
                c.Offset(ColumnOffset:=1).Value = n
                Set c = .FindNext(After:=c)
            Loop While c.Address <> first
        End If
    End With
End Sub
"""


# LibreOffice's VBA mode has no FindNext (see test_macro_find_office.py):
# the loop is held to VBA's cells and to its positional twin.
def test_the_find_loop_with_named_arguments_runs_as_its_positional_twin():
    cells = []
    for source in (FIND_LOOP, FIND_LOOP.replace('What:="pen", LookIn:=xlValues, LookAt:=xlWhole', '"pen", , xlValues, xlWhole')
                   .replace("ColumnOffset:=1", "0, 1").replace("After:=c", "c")):
        vm = verdamo.Vm()
        vm.run(source, "Main")
        cells.append(vm.snapshot()["sheets"]["sheet1"])
    # The search starts after the range's first cell: A3, A6, then A1.
    assert {k: v for k, v in cells[0].items() if k[1] == 2} == {(3, 2): 1, (6, 2): 2, (1, 2): 3}
    assert cells[0] == cells[1]


# Every way to a form the subset refuses meets the refusal of the direct form:
# (the form, its direct form, what both messages say first). What ran before
# stays, nothing after runs, and On Error takes neither. The effects outside
# the workbook reached the same ways are vm_macro_effects_test.cpp's.
CLASS_ITEMS = ('VERSION 1.0 CLASS\nAttribute VB_Name = "Bag"\nPrivate a(1 To 2)\n'
               "Private Sub Class_Initialize()\n    a(1) = 1: a(2) = 2\nEnd Sub\n"
               "Public Property Get Items()\n    Items = a\nEnd Property\n")
ARRAY_SOURCE = "is not supported: keep the array in a variable and loop over its indexes"
NO_ACTIVE_CELL = "is not supported: a workbook here has no active cell, selection or window"
REFUSED_FORMS = [
    ("ActiveCell.Offset(rowOffset:=0, columnOffset:=1).Value = 3", "ActiveCell.Offset(0, 1).Value = 3",
     "ActiveCell " + NO_ACTIVE_CELL),
    ("Selection.Offset(rowOffset:=0, columnOffset:=1).Value = 3", "Selection.Offset(0, 1).Value = 3",
     "Selection " + NO_ACTIVE_CELL),
    ("Dim b As New Bag\n    For Each v In b.Items\n    Next", "Dim b As New Bag\n    For Each v In b.Items()\n    Next",
     "For Each over an array ('b."),
    ("Dim b As New Bag\n    With b\n        For Each v In .Items\n        Next\n    End With",
     "Dim arr\n    arr = Array(1, 2)\n    For Each v In arr\n    Next", "For Each over an array ("),
    ('CallByName Application.WorksheetFunction, "Sum", VbMethod, 1, 2',
     'x = CallByName(WorksheetFunction, "Sum", VbMethod, 1, 2)',
     "CallByName is not supported: call the member 'Sum' directly on its object"),
]


def refused(body):
    vm = verdamo.Vm()
    vm.run(CLASS_ITEMS, "Main")
    source = 'Sub Main()\n    Range("A1").Value = 1\n    On Error Resume Next\n    ' + body + '\n    Range("A2").Value = 2\nEnd Sub\n'
    with pytest.raises(RuntimeError) as e:
        vm.run(source, "Main")
    assert vm.snapshot()["sheets"]["sheet1"] == {(1, 1): 1}
    return e.value.args[0]


@pytest.mark.parametrize("form, direct, message", REFUSED_FORMS, ids=[f[0].split("\n")[0] for f in REFUSED_FORMS])
def test_every_form_of_a_refusal_gives_the_message_of_its_direct_form(form, direct, message):
    assert refused(form).startswith(message)
    assert refused(direct).startswith(message)


# ---- A module written in all of them, run as written ----

REPORT = """Attribute VB_Name = "売上集計"
Option Explicit
Rem 単価と税率はモジュールの先頭で名前を付ける
Public Const 税率 As Double = 0.1
Const 見出し行 = 1, 先頭行 = 見出し行 + 1
Private Const 合計列 As Long = 4
Const 区切り = " / "

Rem 一行の金額: 数量 × 単価、税込み
Function 金額(数量, 単価, 税込)
    If 税込 Then
        金額 = 数量 * 単価 * (1 + 税率)
    Else
        金額 = 数量 * 単価
    End If
End Function

Sub 集計()
    Dim 行 As Long, 合計 As Double, 件数 As Long
    Dim 名前 As String
    Cells(見出し行, 1).Value = "品名": Cells(見出し行, 2).Value = "数量"
    Cells(見出し行, 3).Value = "単価": Cells(見出し行, 合計列).Value = "金額"
    Cells(2, 1).Value = "りんご": Cells(2, 2).Value = 3: Cells(2, 3).Value = 120
    Cells(3, 1).Value = "みかん": Cells(3, 2).Value = 10: Cells(3, 3).Value = 40
    Cells(4, 1).Value = "Café": Cells(4, 2).Value = 2: Cells(4, 3).Value = 350
    行 = 先頭行
    Do While Cells(行, 1).Value <> ""
        Rem 名前付き引数は宣言した名前で、どの順でもよい
        Cells(行, 合計列).Value = 金額(単価:=Cells(行, 3).Value, 数量:=Cells(行, 2).Value, 税込:=False)
        合計 = 合計 + Cells(行, 合計列).Value
        名前 = 名前 & Cells(行, 1).Value & 区切り
        件数 = 件数 + 1: Rem 一件ずつ数える
        行 = 行 + 1
    Loop
    Cells(行, 1).Value = "合計"
    Cells(行, 合計列).Value = 合計
    Cells(行 + 1, 1).Value = "税込"
    Cells(行 + 1, 合計列).Value = 金額(1, 合計, 税込:=True)
    Cells(行 + 2, 1).Value = Left(名前, Len(名前) - Len(区切り))
    Cells(行 + 2, 2).Value = 件数
    Cells(行 + 3, 1).Value = TypeName(税率) & "|" & TypeName(合計列) & "|" & 先頭行
    Cells(行 + 4, 1).Value = Left(String:="abcdef", Length:=3) & Mid(Start:=2, String:="xyz")
End Sub

Sub Main()
    集計
End Sub
"""

KNOWN_REPORT = {
    (8, 1): "LibreOffice's VBA mode keeps a typed module constant as written (Integer 4 for Const 合計列 As "
            "Long = 4); VBA converts it to its declared type, so TypeName gives Long",
    (9, 1): "LibreOffice's Left and Mid take no argument by VBA's names String, Length and Start (error 5 ends "
            "its run there); VBA binds them by name: abc & yz",
}


def test_a_module_in_japanese_with_constants_rem_and_named_arguments(tmp_path):
    vm = verdamo.Vm()
    vm.run(REPORT, "集計")
    mine = vm.snapshot()["sheets"]["sheet1"]
    assert [mine.get((r, 4)) for r in range(2, 7)] == [360, 400, 700, 1460, pytest.approx(1606)]
    assert mine[(7, 1)] == "りんご / みかん / Café" and mine[(7, 2)] == 3
    assert mine[(8, 1)] == "Double|Long|2"
    assert mine[(9, 1)] == "abcyz"
    theirs, _ = vba_mode_cells(REPORT, tmp_path)
    differences = {}
    for key in sorted(set(mine) | set(theirs)):
        ours, other = mine.get(key), theirs.get(key, (None, None))[1]
        if ours != other and not (isinstance(ours, (int, float)) and isinstance(other, (int, float))
                                  and abs(ours - other) < 1e-9):
            differences[key] = (ours, other)
    assert_known_differences(differences, KNOWN_REPORT)
