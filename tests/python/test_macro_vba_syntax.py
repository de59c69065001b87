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
