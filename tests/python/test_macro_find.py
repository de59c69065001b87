"""Range.Find, FindNext and FindPrevious as VBA runs them: every argument by
name or position, wildcards, the order of the search from After (wrapping
around to After itself last), a Range or Nothing, whose members are error 91;
on Cells, ranges, Columns and Rows of the active sheet and of a qualified one.
Each row runs on a fresh workbook holding the fixture below and reads x (or
the error)."""
import pytest

import verdamo

# Sheet1: what the rows search. B3 holds 0.25 shown as 25%; A7 the formula
# =A6*3 (15); Other, a second sheet, holds Ink in B4.
FIXTURE = {"A1": "Item", "B1": "pen holder", "A2": "Pens", "C2": "pens", "A3": "paper", "A4": "Ink",
           "A5": "pen2", "A6": 5, "A8": "a*b", "A9": "a~b"}
SETUP = ("Sub Setup()\n Worksheets.Add After:=Worksheets(1)\n ActiveSheet.Name = \"Other\"\n"
         " Range(\"B4\").Value = \"Ink\"\n Worksheets(\"Sheet1\").Activate\n"
         + "".join(f' Range("{a}").Value = {v!r}\n'.replace("'", '"') for a, v in FIXTURE.items())
         + ' Range("A7").Formula = "=A6*3"\n Range("B3").Value = 0.25\n Range("B3").NumberFormat = "0%"\n'
         "End Sub\n")


def run(statements):
    vm = verdamo.Vm()
    vm.run(SETUP, "Setup")
    vm.run("Sub T()\n" + statements + "\nEnd Sub\n", "T")
    return vm.variables().get("x")


NOT_SET = "Object variable or With block variable not set"

# (statements leaving x, VBA's x)
FOUND = [
    # The usual last-row and last-column idioms: backwards from A1 wraps to the end.
    ('x = Cells.Find(What:="*", SearchOrder:=xlByRows, SearchDirection:=xlPrevious).Row', 9),
    ('x = Cells.Find(What:="*", SearchOrder:=xlByColumns, SearchDirection:=xlPrevious).Column', 3),
    ('x = Cells.Find("*", , xlFormulas, , xlByRows, xlPrevious).Address', "$A$9"),
    ('x = Cells.Find(What:="Ink").Address', "$A$4"),
    ('x = Cells.Find(What:="Ink")', "Ink"),
    # LookAt: a part (any letter case) by default; the whole text.
    ('x = Cells.Find("pen").Address', "$B$1"),
    ('x = Cells.Find("pen", LookAt:=xlWhole) Is Nothing', True),
    ('x = Cells.Find("PENS", LookAt:=xlWhole).Address', "$A$2"),
    ('x = Cells.Find("pens", MatchCase:=True).Address', "$C$2"),
    # SearchOrder and SearchDirection from After.
    ('x = Cells.Find("pen", SearchOrder:=xlByColumns).Address', "$A$2"),
    ('x = Cells.Find("pen", After:=Range("A2")).Address', "$C$2"),
    ('x = Cells.Find("pen", After:=Range("A5")).Address', "$B$1"),
    ('x = Cells.Find("pen", After:=Range("A5"), SearchDirection:=xlPrevious).Address', "$C$2"),
    ('x = Cells.Find("pen", After:=Cells(2, 1), SearchOrder:=xlByColumns, SearchDirection:=xlPrevious).Address',
     "$C$2"),
    # Letter case ignored over all of Unicode, as the worksheet's "=" ignores
    # it; "?" is one character.
    ('Range("D1").Value = "ΟΔΟΣ"\nx = Range("D1:D2").Find("οδος", LookAt:=xlWhole).Address', "$D$1"),
    ('Range("D1").Value = "Straße"\nx = Range("D1:D2").Find("STRA?E", LookAt:=xlWhole).Address', "$D$1"),
    # Wildcards: * any run, ? one character, ~ the next one as written.
    ('x = Cells.Find("p?per", LookAt:=xlWhole).Address', "$A$3"),
    ('x = Cells.Find("a~*b").Address', "$A$8"),
    ('x = Cells.Find("a~~b").Address', "$A$9"),
    ('x = Cells.Find("*~?*") Is Nothing', True),
    # LookIn: the text shown, or the formula (and the constant as the formula
    # bar shows it: a percent as typed).
    ('x = Cells.Find("25%", LookIn:=xlValues).Address', "$B$3"),
    ('x = Cells.Find("25%", LookIn:=xlFormulas).Address', "$B$3"),
    ('x = Cells.Find("0.25", LookIn:=xlFormulas) Is Nothing', True),
    ('x = Cells.Find("0.25", LookIn:=xlValues) Is Nothing', True),
    ('x = Cells.Find("15", LookIn:=xlValues, LookAt:=xlWhole).Address', "$A$7"),
    ('x = Cells.Find("15", LookIn:=xlFormulas, LookAt:=xlWhole) Is Nothing', True),
    ('x = Cells.Find("A6", LookIn:=xlFormulas).Address', "$A$7"),
    ('x = Cells.Find(5, LookAt:=xlWhole).Row', 6),
    # LookIn, LookAt and SearchOrder are kept from one Find to the next.
    ('Set c = Cells.Find("pen", LookAt:=xlWhole)\nx = Cells.Find("pen") Is Nothing', True),
    ('Set c = Cells.Find("pen", SearchOrder:=xlByColumns)\nx = Cells.Find("pen").Address', "$A$2"),
    # Ranges, columns and rows: the search stays inside, and wraps there.
    ('x = Range("A2:A9").Find("pen").Address', "$A$5"),
    ('x = Range("A2:A4").Find("pen").Address', "$A$2"),
    ('x = Columns(3).Find("pen").Address', "$C$2"),
    ('x = Columns("A:B").Find("pen", SearchOrder:=xlByColumns).Address', "$A$2"),
    ('x = Rows(2).Find("pen", After:=Range("A2")).Address', "$C$2"),
    ('x = Range("A1:A9").Find("pen holder") Is Nothing', True),
    # One cell searches the whole sheet.
    ('x = Range("A1").Find("pens", MatchCase:=True).Address', "$C$2"),
    # Qualified sheets, sheet variables and With.
    ('x = Worksheets("Other").Cells.Find("Ink").Address', "$B$4"),
    ('Set ws = Worksheets("Other")\nx = ws.Columns(2).Find("ink").Row', 4),
    ('x = ActiveSheet.Range("A1:A9").Find(What:="ink", LookIn:=xlValues).Row', 4),
    ('With Range("A1:A9")\nSet c = .Find(What:="ink", LookAt:=xlWhole)\nx = c.Row\nEnd With', 4),
    ('With Worksheets("Other")\nx = .Cells.Find("Ink").Address\nEnd With', "$B$4"),
    # The cell found is a Range: its members, an object variable, a write.
    ('Set c = Cells.Find("Ink")\nx = c.Offset(0, 1).Address', "$B$4"),
    ('Cells.Find("Ink").Value = "INK"\nx = Range("A4").Value', "INK"),
    ('x = Cells.Find("zzz") Is Nothing', True),
    ('Set c = Cells.Find("zzz")\nx = c Is Nothing', True),
    ('x = 0\nIf Not Cells.Find("Ink") Is Nothing Then x = 1', 1),
    # FindNext and FindPrevious repeat the last Find from a cell.
    ('s = ""\nSet c = Cells.Find("pen")\nfirst = c.Address\nDo\ns = s & c.Address & ";"\n'
     'Set c = Cells.FindNext(c)\nLoop While c.Address <> first\nx = s', "$B$1;$A$2;$C$2;$A$5;"),
    ('Set c = Cells.Find("pen")\nSet c = Cells.FindPrevious(c)\nx = c.Address', "$A$5"),
    ('Set c = Columns(1).Find("pen", LookAt:=xlPart)\nx = Columns(1).FindNext(After:=c).Address', "$A$5"),
    ('Set c = Cells.Find("ink")\nx = Cells.FindNext().Address', "$A$4"),
    # MatchByte and SearchFormat:=False change nothing.
    ('x = Cells.Find("pen", MatchByte:=True, SearchFormat:=False).Address', "$B$1"),
]


@pytest.mark.parametrize("statements, want", FOUND)
def test_find_gives_the_cell_vba_finds(statements, want):
    assert run(statements) == want


# (statements, VBA's error, or the refusal naming what is not modelled)
FAILS = [
    ('x = Cells.Find("zzz").Row', NOT_SET),
    ('x = Cells.Find("zzz").Value', NOT_SET),
    ('Cells.Find("zzz").Value = 1', NOT_SET),
    ('x = Cells.Find("zzz").Offset(1, 0).Row', NOT_SET),
    ('Set c = Cells.Find("zzz")\nx = c.Address', NOT_SET),
    ('x = Range("A1:A9").Find("Ink", After:=Range("C1")).Row',
     "Range.Find: After must be one cell of the range searched (Error 1004)"),
    ('x = Cells.Find("Ink", LookAt:=7).Row', "Range.Find: invalid LookAt 7 (Error 1004)"),
    ('x = Cells.Find(Wat:="Ink").Row', "Range.Find: unknown argument 'wat'"),
    ('x = Cells.Find("").Row', "Range.Find with an empty What is not supported"),
    ('x = Cells.Find("a", LookIn:=xlComments).Row', "Range.Find LookIn:=xlComments is not supported"),
    ('x = Cells.Find("a", SearchFormat:=True).Row', "Range.Find SearchFormat:=True is not supported"),
    ('x = Union(Range("A1"), Range("C2")).Find("pens").Row', "Range.Find on a range of several areas is not supported"),
]


@pytest.mark.parametrize("statements, message", FAILS)
def test_find_failures(statements, message):
    with pytest.raises(RuntimeError) as e:
        run(statements)
    assert str(e.value) == message


def test_a_member_of_nothing_is_error_91_for_on_error():
    assert run('On Error Resume Next\nx = Cells.Find("zzz").Row\nx = Err.Number') == 91


def test_findnext_before_any_find_is_refused_naming_itself():
    vm = verdamo.Vm()
    with pytest.raises(RuntimeError, match="Range.FindNext without a Find before it is not supported"):
        vm.run("Sub T()\nx = Cells.FindNext().Row\nEnd Sub\n", "T")


def test_a_whole_sheet_search_reads_only_the_stored_cells():
    vm = verdamo.Vm()
    vm.set_cell(1_000_000, 16_000, "last")
    vm.run('Sub T()\nx = Cells.Find("*", , , , xlByRows, xlPrevious).Address\n'
           'y = Cells.Find("*", , , , xlByColumns, xlNext).Address\nEnd Sub\n', "T")
    assert (vm.variables()["x"], vm.variables()["y"]) == ("$WQJ$1000000", "$WQJ$1000000")
