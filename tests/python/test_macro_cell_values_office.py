"""The cases of test_macro_cell_values.py that LibreOffice's VBA mode can run,
run here and there on the same blank sheet and compared cell by cell: date
cells read, compared and subtracted, the worksheet functions over a range of
mixed cells, Format's quarter and VBA's constants by family. (Its VBA mode
has no Scripting.Dictionary, so the Dictionary cases are not here.) Each
case writes "Err.Number|value" as text into column A of its row. Where
LibreOffice does not give VBA's answer the case is listed in KNOWN, one row
and one reason each, so a new difference fails."""
import verdamo
from office import assert_known_differences, vba_mode_cells
from test_macro_cell_values import CONSTANTS

# C1 a day under a date format, C2 a day and a time, C3 a later day, C4 the
# day's serial under General. D1:D9 mixed cells, E1:E3 an error between
# numbers.
SETUP = """
    Range("C1").Value = 45306: Range("C1").NumberFormat = "m/d/yyyy"
    Range("C2").Value = 45306.5: Range("C2").NumberFormat = "m/d/yyyy h:mm"
    Range("C3").Value = 45352: Range("C3").NumberFormat = "yyyy-mm-dd"
    Range("C4").Value = 45306
    Range("D1").Value = 12: Range("D2").Value = "'7": Range("D3").Value = "abc"
    Range("D5").Value = "'3.5": Range("D6").Value = True: Range("D7").Value = -2.5
    Range("D8").Value = 45306: Range("D8").NumberFormat = "m/d/yyyy": Range("D9").Formula = "=" & Chr(34) & Chr(34)
    Range("E1").Value = 1: Range("E2").Formula = "=NA()": Range("E3").Value = 2
"""

D, E = 'Range("D1:D9")', 'Range("E1:E3")'
CASES = [
    ("date_typename", 'v = TypeName(Range("C1").Value) & TypeName(Cells(1, 3).Value)'),
    ("date_value2", 'v = TypeName(Range("C1").Value2)'),
    ("date_minus_literal", 'v = #3/1/2024# - Range("C1").Value'),
    ("date_minus_date", 'v = Range("C3").Value - Range("C1").Value'),
    ("date_plus_days", 'v = Format(Range("C1").Value + 1, "yyyy-mm-dd")'),
    ("date_compares", 'v = (Range("C1").Value = #1/15/2024#) & (Range("C1").Value < Range("C3").Value)'),
    ("date_time_difference", 'v = Range("C2").Value - Range("C1").Value'),
    ("date_time_typename", 'v = TypeName(Range("C2").Value)'),
    ("date_for_each", 'For Each c In Range("C1:C3"): v = v & Left(TypeName(c.Value), 2): Next'),
    ("date_block", 'a = Range("C1:C3").Value: v = TypeName(a(1, 1)) & TypeName(a(3, 1))'),
    ("date_text", 'v = "Period: " & Range("C1").Value'),
    ("date_sum", 'v = WorksheetFunction.Sum(Range("C1"), Range("C3"))'),
    ("date_quarter", 'v = Format(Range("C1").Value, "q") & Format(#8/15/2024#, "yyyy-q") & Format(#10/1/2024#, "q")'),
    ("sum_direct", 'v = WorksheetFunction.Sum(1, "2", True)'),
] + [(f"{fn.lower()}_{k}", f'v = Application.{fn}({args}): If VarType(v) = vbError Then v = "error"')
      for fn, k, args in [
    ("Sum", 1, D), ("Average", 1, D), ("Max", 1, D), ("Min", 1, D), ("Count", 1, D), ("CountA", 1, D),
    ("CountBlank", 1, D), ("Sum", 2, E), ("Max", 2, E), ("Count", 2, E),
    ("Abs", 1, 'Range("D2")'), ("Abs", 2, 'Range("D3")'), ("Abs", 3, 'Range("D6")'), ("Sqrt", 1, 'Range("D1")'),
    ("Log", 1, 'Range("D1")'), ("Log", 2, 'Range("D5"), Range("D2")'), ("Power", 1, 'Range("D2"), 2'),
    ("Round", 1, 'Range("D5"), 0'), ("SumIf", 1, f'{D}, ">0"'), ("SumIf", 2, f'{D}, "abc", Range("E1:E9")'),
    ("CountIf", 1, f'{D}, ">3"'), ("CountIf", 2, f'{D}, "*"'), ("Match", 1, f'"abc", {D}, 0'),
    ("Match", 2, f"7, {D}, 0"), ("Index", 1, f"{D}, 5"), ("TextJoin", 1, f'"-", True, {D}'),
    ("XMatch", 1, f'"ABC", {D}'), ("XLookup", 1, f'"abc", {D}, Range("E1:E9"), "none"'),
]] + [(f"constants_{k}", f"v = {expr}") for k, (expr, _) in enumerate(CONSTANTS)]

# Case -> why LibreOffice's VBA mode differs from VBA there.
KNOWN = {
    "date_value2": "LibreOffice has no Range.Value2 (error 423)",
    "date_minus_literal": "LibreOffice's Date minus Date is a Date (02/14/1900); VBA's is the number of days, 46",
    "date_time_typename": "a Date here holds whole days, so a date with a time of day reads as a number "
                          "(docs/rules.md); VBA and LibreOffice give a Date",
    "date_for_each": "the date-time cell of the loop reads as a number here (whole-day Dates, docs/rules.md); VBA and "
                     "LibreOffice give a Date",
    "date_text": "a Date's text here is 2024-01-15 (docs/rules.md); VBA's follows the locale, LibreOffice's is "
                 "01/15/2024",
    "date_quarter": "LibreOffice's Format writes the quarter as Q1; VBA's q is the digit alone",
    "sum_direct": "LibreOffice's WorksheetFunction.Sum refuses a text given directly; VBA converts \"2\" and "
                  "True and gives 4",
    "sum_1": "LibreOffice keeps TRUE in D6 as the number 1, which its SUM adds; VBA's SUM passes the Boolean over",
    "average_1": "LibreOffice keeps TRUE in D6 as the number 1, which its AVERAGE counts; VBA's passes it over",
    "count_1": "LibreOffice keeps TRUE in D6 as the number 1, which its COUNT counts; VBA's passes it over",
    "sumif_1": "LibreOffice keeps TRUE in D6 as the number 1, which its SUMIF selects with \">0\"; VBA's "
               "passes the Boolean over",
    "textjoin_1": "LibreOffice keeps TRUE in D6 as the number 1 and joins \"1\"; VBA's TEXTJOIN writes TRUE",
    "counta_1": "LibreOffice's COUNTA passes over a formula that gives empty text (D9); VBA's counts it",
    "countif_2": "LibreOffice's \"*\" matches the text of numbers too; VBA's matches text cells only",
    "sum_2": "LibreOffice's Application.Sum gives Empty for an error in the range; VBA's gives the error value",
    "max_2": "LibreOffice's Application.Max gives Empty for an error in the range; VBA's gives the error value",
    "match_2": "LibreOffice's Application.Match gives Empty when nothing is found; VBA's gives #N/A",
    "abs_2": "LibreOffice's Application.Abs of a text that is no number raises and the row stays empty; VBA's "
             "gives #VALUE!",
    "xmatch_1": "LibreOffice 7.4 has no XMATCH (error 423)",
    "xlookup_1": "LibreOffice 7.4 has no XLOOKUP (error 423)",
    "constants_0": "LibreOffice's vbNewLine is the platform's line feed and it has no vbBack; VBA's vbNewLine is "
                   "CR LF, vbBack Chr(8)",
    "constants_2": "LibreOffice has no vbLongLong (20)",
    "constants_14": "LibreOffice has no xlSortOnValues (0)",
    "constants_23": "LibreOffice has no xlSortOnCellColor (1) and xlSortOnIcon (3), as it has no xlSortOnValues",
    "constants_24": "LibreOffice has no XlDynamicFilterCriteria (xlFilterToday 1, xlFilterThisMonth 7, "
                    "xlFilterAboveAverage 33)",
    "constants_25": "LibreOffice has no XlConditionValueTypes (xlConditionValueNone -1, xlConditionValueNumber 0, "
                    "xlConditionValuePercent 3, xlConditionValueAutomaticMax 7)",
}


def module():
    lines = ["Sub Main()", SETUP, "    On Error Resume Next"]
    for row, (_, stmts) in enumerate(CASES, 1):
        lines += ["    Err.Clear: v = Empty", "    " + stmts,
                  f"    Cells({row}, 1).Value = \"'\" & Err.Number & \"|\" & v"]
    lines.append("End Sub")
    return "\n".join(lines) + "\n"


def test_cell_values_agree_with_libreoffice_vba_mode(tmp_path):
    source = module()
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    vm = verdamo.Vm()
    vm.run(source, "Main")
    differences = {}
    for row, (name, stmts) in enumerate(CASES, 1):
        mine = vm.get_cell(row, 1)
        other = theirs.get((row, 1), (None, None))[1]
        if mine != other:
            differences[name] = (mine, other)
    assert_known_differences(differences, KNOWN)
