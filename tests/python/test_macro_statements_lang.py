"""Statements of the macro language beside the object model, each run on a
sheet holding 1, "BANANA", 3 in A1:A3 and compared with what VBA does: the
starting value of typed declarations, TypeName, objects passed to
procedures, Range.Characters, the Mid statement, Dictionary items by key,
Union and Intersect, Worksheets.Add as an object, and the constructs the
subset refuses, each named. LibreOffice's VBA mode computes the rows it can
in one generated module; where it is not VBA, KNOWN says why."""
import random

import pytest

import verdamo
from office import case_module, vba_mode_cells
from test_macro_classes import cls

SETUP = 'Sub S()\nRange("A1").Value = 1: Range("A2").Value = "BANANA": Range("A3").Value = 3\nEnd Sub\n'
START = {(1, 1): 1, (2, 1): "BANANA", (3, 1): 3}

# Procedures the rows call.
HELPERS = """
Function G() As Long
End Function
Function H() As String
End Function
Function B() As Boolean
End Function
Function Upto(n) As Long
    For i = 1 To n: Upto = Upto + i: Next
End Function
Sub Fill(r As Range, v)
    r.Value = v
End Sub
Sub FillAny(r, v)
    r.Value = v
End Sub
Sub FillVal(ByVal r As Object, v)
    r.Value = v
End Sub
Function Twice(x As Variant)
    Twice = x * 2
End Function
Function Cnt(r As Range)
    Cnt = r.Cells.Count
End Function
Sub Mark(ws As Worksheet)
    ws.Range("F1").Value = "m"
End Sub
Sub AddTo(c As Collection)
    c.Add 5
End Sub
Sub Renew(c As Collection)
    Set c = New Collection
End Sub
Sub RenewVal(ByVal c As Collection)
    Set c = New Collection
End Sub
Sub Bump(d As Object, k)
    d(k) = d(k) + 1
End Sub
"""


def run(body, prelude=""):
    vm = verdamo.Vm()
    vm.run(SETUP, "S")
    vm.run(prelude + "Sub Main()\n" + body + "\nEnd Sub\n" + HELPERS, "Main")
    return vm


def changes(vm):
    after = vm.cells()
    out = {k: v for k, v in after.items() if START.get(k) != v}
    out.update({k: None for k in START if k not in after})
    return out


# (statements, variable x as VBA leaves it)
VALUES = [
    # A typed declaration starts at its type's empty value; an untyped one,
    # and Variant, at Empty; an object type at Nothing.
    ("Dim n As Long\nx = n", 0),
    ("Dim b As Boolean\nx = b", False),
    ('Dim s As String\nx = "[" & s & "]"', "[]"),
    ("Dim d As Double\nx = d", 0.0),
    ("Dim t As Date\nx = CDbl(t)", 0.0),
    ("Dim c As Currency, k As Byte, q As LongLong\nx = c + k + q", 0),
    ("Dim v As Variant, u\nx = IsEmpty(v) And IsEmpty(u)", True),
    ("Dim o As Object\nx = o Is Nothing", True),
    ("Dim a(1 To 3) As Long\nx = a(2)", 0),
    ('Dim a(2) As String, f(1) As Boolean\nx = "[" & a(0) & "]" & f(1)', "[]False"),
    ("Dim a() As Long\nReDim a(1 To 2)\na(1) = 5\nReDim Preserve a(1 To 3)\nx = a(1) + a(3)", 5),
    ("ReDim q(1 To 2) As Boolean\nx = q(2)", False),
    # A declaration keeps what the variable holds already (declared twice in
    # one procedure, VBA does not compile it: test_macro_vba_syntax.py).
    ("For i = 1 To 2\nDim n As Long\nn = n + 1\nNext\nx = n", 2),
    # A typed Function result that is never assigned; one built up from it.
    ('x = G() & "|" & H() & "|" & B()', "0||False"),
    ("x = Upto(3)", 6),
    # TypeName of objects.
    ('x = TypeName(Range("A1"))', "Range"),
    ('Set r = Range("A1:A2")\nx = TypeName(r)', "Range"),
    ("x = TypeName(Cells(1, 1))", "Range"),
    ("x = TypeName(ActiveSheet)", "Worksheet"),
    ('x = TypeName(Worksheets("Sheet1"))', "Worksheet"),
    ("x = TypeName(ThisWorkbook)", "Workbook"),
    ("Set c = New Collection\nx = TypeName(c)", "Collection"),
    ("Set d = New Scripting.Dictionary\nx = TypeName(d)", "Dictionary"),
    ("Set c = Nothing\nx = TypeName(c)", "Nothing"),
    ("Dim r As Range\nx = TypeName(r)", "Nothing"),
    ('x = TypeName(Intersect(Range("A1"), Range("C3")))', "Nothing"),
    ('Set ws = ActiveSheet\nx = TypeName(Worksheets("Sheet1").Range("A1")) & TypeName(ActiveSheet.Cells(1, 1)) & '
     'TypeName(ws.Range("A1:A2"))', "RangeRangeRange"),
    # TypeName of values and of declared variables.
    ('x = TypeName(Empty) & TypeName(Null) & TypeName(1.5) & TypeName("a") & TypeName(True)',
     "EmptyNullDoubleStringBoolean"),
    ("x = TypeName(#1/2/2024#)", "Date"),
    ('x = TypeName(Array(1, 2)) & TypeName(Range("A1:A2").Value)', "Variant()Variant()"),
    ("Dim a(1 To 3) As Long\nx = TypeName(a)", "Long()"),
    ("Dim s(2) As String\nx = TypeName(s)", "String()"),
    ("Dim n As Integer\nx = TypeName(n)", "Integer"),
    ("Dim d As Double\nd = 5\nx = TypeName(d)", "Double"),
    ('x = TypeName(Range("A2").Value)', "String"),
    # Objects handed to procedures, as values where a value is read.
    ('x = Twice(Range("A1"))', 2),
    ('x = Cnt(Range("A1:B3"))', 6),
    ("Set k = New Collection\nAddTo k\nAddTo k\nx = k.Count", 2),
    ("Set k = New Collection\nk.Add 1\nRenew k\nx = k.Count", 0),
    ("Set k = New Collection\nk.Add 1\nRenewVal k\nx = k.Count", 1),
    ("Set k = New Collection\nk.Add 1\nRenew (k)\nx = k.Count", 1),
    ('Set d = New Scripting.Dictionary\nBump d, "a"\nBump d, "a"\nx = d("a")', 2),
    # The Mid statement overwrites in place; the text keeps its length.
    ('x = "abcdef"\nMid(x, 2, 3) = "XY"', "aXYdef"),
    ('x = "abc"\nMid(x, 2) = "WXYZ"', "aWX"),
    ('x = "abcdef"\nMid(x, 3, 1) = "XYZ"', "abXdef"),
    ('Dim a(1)\na(1) = "hello"\nMid(a(1), 1, 1) = "J"\nx = a(1)', "Jello"),
    # Dictionary items by key: reading a missing one adds it, with Empty.
    ('Set d = New Scripting.Dictionary\ny = d("k")\nx = d.Count & IsEmpty(y) & d.Exists("k")', "1TrueTrue"),
    ('Set d = New Scripting.Dictionary\nd("a") = 1\nd("a") = d("a") + 1\nd.Item("b") = 7\nx = d("a") & d("b") & d.Count',
     "272"),
    ('Set d = New Scripting.Dictionary\nSet d("r") = Range("A1")\nx = TypeName(d("r")) & d("r").Value', "Range1"),
    # Union and Intersect, as objects, members and values.
    ('x = Union(Range("A1"), Range("A3")).Count', 2),
    ('Set r = Union(Range("A1"), Range("C3"))\nx = r.Address', "$A$1,$C$3"),
    ('x = Intersect(Range("A1:C3"), Range("B2:D4")).Address', "$B$2:$C$3"),
    ('x = Intersect(Range("A1:A3"), Range("A2:B2"))', "BANANA"),
    ('x = Intersect(Range("A1"), Range("C3")) Is Nothing', True),
    ('If Not Intersect(Range("A1:A3"), Range("A2")) Is Nothing Then x = "hit"', "hit"),
    ('Set c = New Collection\nc.Add Range("A1")\nx = c(1) Is Nothing', False),
    # Application.Union and Application.Intersect are the same methods.
    ('x = Application.Union(Range("A1"), Range("A3")).Address', "$A$1,$A$3"),
    ('Set r = Application.Intersect(Range("A1:A3"), Range("A2:C2"))\nx = r.Address', "$A$2"),
    ('x = Application.Intersect(Range("A1"), Range("C3")) Is Nothing', True),
    # An item added as an object stays one; read as a value it is the range's value.
    ('Set c = New Collection\nc.Add Range("A3")\nx = TypeName(c(1)) & c(1).Address & c(1)', "Range$A$33"),
    # Worksheets.Add as an object: the sheet it adds, now the active one.
    ('Set ws = Worksheets.Add\nx = (ws.Name = ActiveSheet.Name) & Worksheets.Count', "True2"),
    ('Set ws = Sheets.Add(After:=Sheets(Sheets.Count))\nws.Name = "Tail"\nx = Worksheets(2).Name', "Tail"),
    ('Set ws = ThisWorkbook.Worksheets.Add(Before:=Worksheets(1))\nx = Worksheets(1).Name = ws.Name', True),
    ('With Worksheets.Add\n.Name = "W"\nEnd With\nx = ActiveSheet.Name', "W"),
    # Characters read a part of a cell's text.
    ('x = Range("A2").Characters(2, 3).Text & Range("A2").Characters(4).Count', "ANA3"),
    ('x = Range("A2").Characters(Start:=5).Caption', "NA"),
]


@pytest.mark.parametrize("body, want", VALUES, ids=[v[0] for v in VALUES])
def test_values_as_vba_gives_them(body, want):
    got = run(body).variables()["x"]
    assert got == want and type(got) is type(want)


# (statements, the cells that change: None for a cleared cell)
WRITES = [
    # A counter no row increments writes 0, not a blank.
    ('Dim hits As Long\nFor Each c In Range("A1:A3")\nIf c.Value = "zzz" Then hits = hits + 1\nNext\n'
     'Range("C1").Value = hits', {(1, 3): 0}),
    ('Range("C1").Value = G()', {(1, 3): 0}),
    # A Range, a sheet or a cell passes as an object, whatever the parameter.
    ('Fill Range("D1:D2"), 7', {(1, 4): 7, (2, 4): 7}),
    ('Call Fill(Range("D1"), 7)', {(1, 4): 7}),
    ('FillAny Range("D1"), 7', {(1, 4): 7}),
    ('FillVal Cells(1, 4), 7', {(1, 4): 7}),
    ('Set r = Range("A1")\nFill r.Offset(1, 3), 7\nFill r, 8', {(2, 4): 7, (1, 1): 8}),
    ('Fill Range("B1").Resize(2, 1), 7', {(1, 2): 7, (2, 2): 7}),
    ('Fill ActiveSheet.Cells(2, 4), 7\nFill Worksheets("Sheet1").Range("D1"), 8', {(2, 4): 7, (1, 4): 8}),
    ('FillAny Worksheets("Sheet1").Range("D1"), 7\nFillAny ActiveSheet.Cells(2, 4), 8', {(1, 4): 7, (2, 4): 8}),
    # Inside With, a dot after a blank starts an argument read from the subject.
    ('With Worksheets("Sheet1")\nFill .Range("D1"), 7\nFillAny .Cells(2, 4), 8\nEnd With', {(1, 4): 7, (2, 4): 8}),
    ("Mark ActiveSheet", {(1, 6): "m"}),
    ('Mark Worksheets("Sheet1")', {(1, 6): "m"}),
    # Characters(Start, Length).Text replaces that part of the cell's text.
    ('Range("A2").Characters(1, 1).Text = "Z"', {(2, 1): "ZANANA"}),
    ('Range("A2").Characters(3).Caption = "x"', {(2, 1): "BAx"}),
    ('Range("A2").Characters(Start:=2, Length:=2).Text = ""', {(2, 1): "BANA"}),
    ('Set r = Range("A2")\nr.Characters(2, 2).Delete', {(2, 1): "BANA"}),
    ('With Range("A2")\n.Characters(6, 1).Text = "A!"\nEnd With', {(2, 1): "BANANA!"}),
    ('Range("A2").Characters(1, 1).Text = "12"', {(2, 1): "12ANANA"}),
    ('Range("C1").Characters(1, 1).Text = "Q"', {(1, 3): "Q"}),
    # A formatting member of Characters has no effect here.
    ('Range("A2").Characters(1, 2).Font.Bold = True', {}),
    # Union and Intersect as the subject of a write or a method.
    ('Union(Range("C1"), Range("C3")).Value = 5', {(1, 3): 5, (3, 3): 5}),
    ('Intersect(Range("A1:A3"), Range("A3:B3")).ClearContents', {(3, 1): None}),
    ('Application.Union(Range("C1"), Range("C3")).Value = 5', {(1, 3): 5, (3, 3): 5}),
]


@pytest.mark.parametrize("body, want", WRITES, ids=[w[0] for w in WRITES])
def test_writes_as_vba_makes_them(body, want):
    assert changes(run(body)) == want


# (statements, the failure: VBA fails these too, or the subset refuses them naming the construct)
ERRORS = [
    ("Fill 5, 7", "Object required"),
    ("Fill ActiveSheet, 7", "Object argument requires 'range'"),
    ("Fill nosuch, 7", "Object variable 'nosuch' is not set"),
    ('Range("A1").Characters(1, 1).Text = "Z"',
     "Characters of a cell that holds no text (a number or a formula) is not supported"),
    ('Range("A1:A2").Characters(1, 1).Text = "Z"', "Characters of a range of more than one cell is not supported"),
    ('Range("A2").Characters.Insert "Q"', "Characters.Insert is not supported"),
    ('Range("A2").Characters(0, 1).Text = "Q"', "Unable to get the Characters property of the Range class"),
    ('With Range("A2").Characters(1, 1)\n.Text = "Z"\nEnd With', "Range property/method 'characters' is not implemented"),
    ('x = "abc"\nMid(x, 5) = "X"', "Invalid procedure call or argument"),
    ('x = "abc"\nMid(x, 0, 1) = "X"', "Invalid procedure call or argument"),
    ('Mid("abc", 1, 1) = "X"', "Mid statement: the first argument must be a variable"),
    ('x = Intersect(Range("A1"), Range("C3")).Address', "Object variable or With block variable not set"),
    ('Sheets.Add After:=Sheets(1)\nx = Intersect(Range("A1"), Worksheets(1).Range("A1")).Count',
     "Intersect: all ranges must be on the same sheet"),
    ('x = Intersect(Range("A1"))', "Intersect requires at least two ranges"),
    ("x = 5 Is Nothing", "Object required"),
    ("Set c = New Collection\nc.Add 1\nc(1) = 2",
     "Assigning an item by key or index of a Collection (c(key) = value) is not supported (line 4)"),
    # A member of an item that holds no object: VBA's error 424.
    ("Set c = New Collection\nc.Add 1\nc(1).Delete", "Object required"),
    ('Fil Range("A1"), 7', "Sub/Function 'fil' not found"),
    ('Fill Range("A1") 7', "Calling 'fill' with arguments that do not parse (expected newline, got Int(7)) "
                           "is not supported (line 2)"),
    ('Set d = New Scripting.Dictionary\nx = d("a", "b")', "Dictionary 'd' Item requires exactly one key"),
]


@pytest.mark.parametrize("body, message", ERRORS, ids=[e[0] for e in ERRORS])
def test_failures_name_what_fails(body, message):
    with pytest.raises(RuntimeError) as e:
        run(body)
    assert e.value.args == (message,)


@pytest.mark.parametrize("body, message", [
    ("x = [SUM(A1:A3)]", "Square-bracket evaluation ([SUM(A1:A3)]) is not supported"),
    ("[A1].Value = 5", "Square-bracket evaluation ([A1]) is not supported"),
])
def test_square_brackets_are_refused_naming_themselves(body, message):
    with pytest.raises(SyntaxError) as e:
        run(body)
    assert (e.value.msg, e.value.lineno) == (message, 2)


def test_module_and_class_variables_start_at_their_types_empty_value():
    vm = run("x = total & \"|\" & flag & \"|\" & IsEmpty(loose)",
             "Dim total As Long\nPrivate flag As Boolean\nDim loose\n")
    assert vm.variables()["x"] == "0|False|True"
    vm = verdamo.Vm()
    vm.run(cls("Tally", "Public n As Long\nPublic s As String\nPublic v\nFunction Kind()\n Kind = TypeName(Me)\n"
                        "End Function\n"), "Main")
    vm.run('Sub Main()\n Set t = New Tally\n x = t.n & "|" & t.s & "|" & IsEmpty(t.v) & "|" & TypeName(t) & "|" '
           '& t.Kind()\nEnd Sub\n', "Main")
    assert vm.variables()["x"] == "0||True|Tally|Tally"


def test_typed_assignments_convert_and_whole_numbers_are_one_kind():
    # An Integer takes 3.5 as VBA does: rounded to the even 4. Whole numbers
    # are one kind, which TypeName calls Long (VBA: Integer for small ones,
    # Double for a cell's value).
    v = run('Dim i As Integer\ni = 7 / 2\nx = i\ny = TypeName(5) & TypeName(Range("A1").Value)').variables()
    assert (v["x"], v["y"]) == (4, "LongLong")


# ---- LibreOffice's VBA mode on the rows it can run ----

SEED = 91


def office_cases(rng):
    """(name, statements leaving v); each is a Sub of its own, so declarations
    never meet."""
    cases = [
        ("dim_long", "Dim n As Long: v = n"),
        ("dim_bool", "Dim b As Boolean: v = b"),
        ("dim_str", 'Dim s As String: v = "[" & s & "]"'),
        ("dim_dbl", "Dim d As Double: v = d + 0"),
        ("dim_date", "Dim t As Date: v = CDbl(t)"),
        ("dim_arr", "Dim a(1 To 3) As Long: v = a(2)"),
        ("redim_typed", "Dim a() As Long: ReDim a(1 To 2): v = a(1)"),
        ("fn_long", "v = G()"),
        ("fn_str", 'v = "[" & H() & "]"'),
        ("fn_bool", "v = B()"),
        ("fn_built_up", "v = Upto(4)"),
        ("int_from_fraction", "Dim i As Integer: i = 7 / 2: v = i"),
        ("typename_range", 'v = TypeName(Range("A1"))'),
        ("typename_range_var", 'Set r = Range("A1"): v = TypeName(r)'),
        ("typename_cells", "v = TypeName(Cells(1, 1))"),
        ("typename_sheet", "v = TypeName(ActiveSheet)"),
        ("typename_workbook", "v = TypeName(ThisWorkbook)"),
        ("typename_collection", "Set c = New Collection: v = TypeName(c)"),
        ("typename_nothing", "Set c = Nothing: v = TypeName(c)"),
        ("typename_scalars", 'v = TypeName(Empty) & TypeName(Null) & TypeName(1.5) & TypeName("a") & TypeName(True)'),
        ("typename_whole", "v = TypeName(5)"),
        ("typename_date", "v = TypeName(#1/2/2024#)"),
        ("typename_array", "v = TypeName(Array(1, 2))"),
        ("typename_long_array", "Dim a(1 To 3) As Long: v = TypeName(a)"),
        ("typename_integer", "Dim n As Integer: v = TypeName(n)"),
        ("typename_cell_number", 'v = TypeName(Range("A1").Value)'),
        ("pass_range", 'Fill Range("D1:D2"), 7: v = Range("D2").Value'),
        ("pass_untyped", 'FillAny Range("E1"), 8: v = Range("E1").Value'),
        ("pass_sheet_range", 'FillAny ActiveSheet.Range("E2"), 8: '
                             'v = Range("E2").Value & TypeName(ActiveSheet.Range("E2"))'),
        ("pass_with_dot", 'With ActiveSheet\n    FillAny .Range("E3"), 9\n    End With: v = Range("E3").Value'),
        ("pass_sheet", 'Mark ActiveSheet: v = Range("F1").Value'),
        ("pass_variant", 'v = Twice(Range("A1"))'),
        ("pass_collection", "Set k = New Collection: AddTo k: v = k.Count"),
        ("renew_byref", "Set k = New Collection: k.Add 1: Renew k: v = k.Count"),
        ("renew_byval", "Set k = New Collection: k.Add 1: RenewVal k: v = k.Count"),
        ("union_count", 'v = Union(Range("A1"), Range("A3")).Count'),
        ("union_write", 'Union(Range("H1"), Range("H3")).Value = 5: v = Range("H1").Value + Range("H3").Value'),
        ("intersect_address", 'v = Intersect(Range("A1:C3"), Range("B2:D4")).Address'),
        ("intersect_nothing", 'v = Intersect(Range("A1"), Range("C3")) Is Nothing'),
        ("application_union", 'v = Application.Union(Range("A1"), Range("A3")).Address'),
        ("sheets_add", "Set ws = Worksheets.Add(After:=Worksheets(Worksheets.Count)): "
                       'v = (ws.Name = ActiveSheet.Name) & "|" & Worksheets.Count'),
        ("chars_delete", 'Range("G9").Value = "BANANA": Range("G9").Characters(2, 2).Delete: v = Range("G9").Value'),
        ("chars_font", 'Range("G9").Value = "BANANA": Range("G9").Characters(1, 2).Font.Bold = True: '
                       'v = Range("G9").Value'),
        ("mid_start_past_end", 's = "abc": Mid(s, 5) = "X": v = s'),
        ("mid_span_past_end", 's = "ASNA": Mid(s, 2, 4) = "yx": v = s'),
        ("chars_span_past_end", 'Range("G9").Value = "ASNA": Range("G9").Characters(2, 4).Text = "yx": '
                                'v = Range("G9").Value'),
    ]
    # Spans within the text; those reaching past its end have rows of their own.
    word = "BANANAS"
    for k in range(8):
        text = "".join(rng.choice(word) for _ in range(rng.randint(1, 7)))
        start = rng.randint(1, len(text))
        length = rng.randint(0, len(text) - start + 1)
        repl = "".join(rng.choice("xyz") for _ in range(rng.randint(0, 4)))
        cases.append((f"mid{k}", f's = "{text}": Mid(s, {start}, {length}) = "{repl}": v = s'))
        cases.append((f"chars{k}", f'Range("G{k + 1}").Value = "{text}": '
                                   f'Range("G{k + 1}").Characters({start}, {length}).Text = "{repl}": '
                                   f'v = Range("G{k + 1}").Value & "|" & Range("G{k + 1}").Characters({start}).Text'))
    return cases


# Where LibreOffice's VBA mode differs from VBA, or the subset from both.
KNOWN = {
    "typename_whole": "the subset has one whole-number kind, which TypeName calls Long; VBA and LibreOffice say "
                      "Integer for a small literal",
    "typename_cell_number": "a cell's whole number is that one kind here (Long); VBA and LibreOffice read cells as "
                            "Double",
    "typename_collection": "LibreOffice names a Collection Object; VBA says Collection",
    "typename_date": "LibreOffice reads a date literal as a Double; VBA's is a Date",
    "renew_byref": "LibreOffice's ByRef object parameter does not give Set's new object back to the caller; "
                   "VBA's does (0)",
    "chars_delete": "LibreOffice's Characters.Delete empties the cell; VBA removes those characters (BANA)",
    "mid_span_past_end": "LibreOffice's Mid statement drops the characters after a span longer than the "
                         "replacement (Ayx); VBA overwrites two and keeps the text's length (AyxA)",
    "chars_span_past_end": "LibreOffice inserts before a Characters span that reaches past the text's end (AyxSNA); "
                           "VBA replaces the characters there are (Ayx)",
}


def office_module(cases):
    return case_module(cases, 10, ['Range("A1").Value = 1']) + HELPERS


def test_rows_agree_with_libreoffice_vba_mode(tmp_path):
    cases = office_cases(random.Random(SEED))
    source = office_module(cases)
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    vm = verdamo.Vm()
    vm.run(source, "Main")
    mine = vm.snapshot()["sheets"]["sheet1"]
    differences = {}
    for row, (name, stmts) in enumerate(cases, 10):
        ours, lo = mine.get((row, 1)), theirs.get((row, 1), (None, None))[1]
        if ours != lo:
            differences[name] = (stmts, ours, lo)
    unexpected = {k: v for k, v in differences.items() if k not in KNOWN}
    assert not unexpected, "\n".join(f"{k}: {v}" for k, v in unexpected.items())
    stale = [k for k in KNOWN if k not in differences]
    assert not stale, f"known differences that no longer differ: {stale}"
