"""The object forms of macros, each written and read, in a procedure, through
a class member and inside With, with the cells VBA leaves: a Range's default
member through Offset, Resize, Item, an index and a Function's result; the
members of Collection and Dictionary items and of elements of arrays of
objects; Dictionaries indexed twice; arrays of objects passed by name; a
class's Dictionary field and its Property Gets giving objects, indexed inside
the class and out; arrays typed with object classes; a class's Private array
fields; Cells(n) of a sheet. Then the forms the subset leaves out, each
refused naming itself."""
import pytest

import verdamo

CLASSES = {
    "CItem": "Public Qty\nPublic Cell As Range\nPublic Sub Bump()\n    Qty = Qty + 1\nEnd Sub\n"
             "Public Function Twice()\n    Twice = Qty * 2\nEnd Function\n",
    # A Property Get giving a Range named bare, and fields named as the
    # standard module's variables.
    "CTarget": "Public Got\nPrivate qty\nPrivate cell As Range\nPrivate vals(1 To 2) As Long\n"
               "Property Get Tgt() As Range\n    Set Tgt = Range(\"C3\")\nEnd Property\n"
               "Sub Go()\n    Tgt = 7\n    Got = Tgt\nEnd Sub\n"
               "Sub Fill()\n    qty = 2\n    Set cell = Range(\"D4\")\n    cell.Value = qty\n    vals(2) = 3\n"
               "    With cell\n        .Offset(-3, 1).Value = vals(2)\n    End With\n    Add10 qty\n"
               "    Got = qty + 1\nEnd Sub\nPrivate Sub Add10(n)\n    n = n + 10\nEnd Sub\n",
    "CHolder": "Private m_items As Collection\nPublic Cells As Range\n"
               "Private Sub Class_Initialize()\n    Set m_items = New Collection\nEnd Sub\n"
               "Public Property Get Items() As Collection\n    Set Items = m_items\nEnd Property\n"
               "Public Sub Fill(n)\n    Dim j, o As CItem\n    For j = 1 To n\n        Set o = New CItem\n"
               "        o.Qty = j\n        m_items.Add o\n    Next\nEnd Sub\n"
               "Public Function Scaled(j, k)\n    Me.Items(j).Qty = Me.Items(j).Qty * k\n"
               "    Scaled = Me.Items(j).Qty\nEnd Function\n",
    # Private array fields, of values and of objects.
    "CBag": "Private vals(1 To 3) As Long\nPrivate items() As CItem\nPrivate n As Long\n"
            "Public Sub Put(i, v)\n    vals(i) = v\nEnd Sub\n"
            "Public Function Total()\n    Dim i\n    For i = LBound(vals) To UBound(vals)\n"
            "        Total = Total + vals(i)\n    Next\nEnd Function\n"
            "Public Sub Hold(q)\n    n = n + 1\n    ReDim Preserve items(1 To n)\n    Set items(n) = New CItem\n"
            "    items(n).Qty = q\nEnd Sub\n"
            "Public Property Get Item(i) As CItem\n    Set Item = items(i)\nEnd Property\n"
            "Public Function Count()\n    Count = UBound(items) - LBound(items) + 1\nEnd Function\n"
            "Public Sub Dump(r As Range)\n    Dim i\n    For i = 1 To 3\n        r.Cells(i, 1).Value = vals(i)\n"
            "    Next\nEnd Sub\n",
}
# A Dictionary field, indexed inside and outside its class, and Property
# Gets giving objects (LibreOffice's VBA mode has no Scripting.Dictionary).
TALLY = {
    "CTally": "Public counts As Scripting.Dictionary\n"
              "Private Sub Class_Initialize()\n    Set counts = New Scripting.Dictionary\nEnd Sub\n"
              "Public Sub Add(k)\n    If Not counts.Exists(k) Then counts(k) = 0\n    counts(k) = counts(k) + 1\nEnd Sub\n"
              "Public Property Get Groups() As Scripting.Dictionary\n    Set Groups = counts\nEnd Property\n"
              "Public Property Get Target() As Range\n    Set Target = Range(\"B2\")\nEnd Property\n"
              "Public Sub Bump(k)\n    Groups(k) = Groups(k) + 10\n    Me.counts(k) = Me.counts(k) + 100\n"
              "    With counts\n        .Item(k) = .Item(k) + 1000\n    End With\n    Target.Offset(0, 1).Value = counts(k)\n"
              "End Sub\n",
}


def vm_with_classes(classes=None):
    vm = verdamo.Vm()
    for name, body in (classes or {**CLASSES, **TALLY}).items():
        head = f'VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "{name}"\n'
        vm.run(head + body, "Main")
    return vm


def run(body, module=""):
    vm = vm_with_classes()
    vm.run(module + "\nSub Main()\n" + body + "\nEnd Sub\n", "Main")
    return vm


LAST = 'Function LastCell() As Range\n    Set LastCell = Range("B2")\nEnd Function\n'
BLOCK = 'Function Block(n) As Range\n    Set Block = Range("D1").Resize(n, 1)\nEnd Function\n'


# (form, module-level text, body, the cells VBA leaves, Main's x)
FORMS = [
    # A Range's default member written through a method of a Range variable,
    # and the Range indexed like a collection.
    ("offset", "", 'Dim r As Range\nSet r = Range("A1")\nr.Offset(0, 2) = 7\nx = r.Offset(0, 2)', {(1, 3): 7}, 7),
    ("offset_in_with", "", 'Set r = Range("A1")\nWith r\n .Offset(1, 0) = 3\n x = .Offset(1, 0).Value\nEnd With',
     {(2, 1): 3}, 3),
    ("resize", "", 'Set r = Range("A1")\nr.Resize(2, 2) = 1\nx = r.Resize(2, 2)(4)',
     {(1, 1): 1, (1, 2): 1, (2, 1): 1, (2, 2): 1}, 1),
    ("item", "", 'Range("A1:A3").Item(3) = 5\nx = Range("A1:A3").Item(3)', {(3, 1): 5}, 5),
    ("index", "", 'Range("A1:A3")(2) = 5\nRange("A1:B2")(3) = 6\nRange("A1:A3")(5) = 7\nRange("B2:C3")(2, 3) = 8\n'
                  'x = Range("A1:B2")(3) & Range("A1:A3")(5)', {(2, 1): 6, (5, 1): 7, (3, 4): 8}, "67"),
    # Whole rows and columns are indexed by lines, not cells.
    ("lines", "", 'Range("A1:C3").Rows(2)(1) = 1\nRange("A1:C3").Columns.Item(3) = 2\n'
                  'x = Range("A1:C3").Rows.Item(3).Address & Columns(2)(2).Address & Range("A1:C3").Rows(2).Count & '
                  'Range("B2").EntireColumn(2).Address & Range("A1:C3").Rows(2)(1, 2).Address',
     {(2, 1): 1, (2, 2): 1, (1, 3): 2, (2, 3): 2, (3, 3): 2}, "$A$3:$C$3$C:$C1$C:$C$B$2"),
    # A Function's Range used as an object.
    ("function", LAST, 'LastCell().Value = 1\nLastCell().Offset(1, 0).Value = 2\nLastCell.Offset(0, 1) = 3\n'
                       'x = LastCell()(2) + LastCell().Value', {(2, 2): 1, (3, 2): 2, (2, 3): 3}, 3),
    # ... named alone (no parentheses), and its default member at arguments.
    ("function_named_alone", LAST, "LastCell.Value = 1\nWith LastCell\n .Offset(1, 0) = 2\nEnd With\nx = LastCell.Value",
     {(2, 2): 1, (3, 2): 2}, 1),
    ("function_default", LAST + BLOCK, "LastCell() = 4\nBlock(2) = 5\nx = LastCell() + Block(2)(2)",
     {(2, 2): 4, (1, 4): 5, (2, 4): 5}, 9),
    ("function_in_with", LAST, "With LastCell()\n .Value = 4\n x = .Offset(0, 0).Value\nEnd With", {(2, 2): 4}, 4),
    # A Collection's and a Dictionary's items used by their members.
    ("collection_range", "", 'Set c = New Collection\nc.Add Range("A2")\nc(1).Value = 99\nx = c(1).Value',
     {(2, 1): 99}, 99),
    ("collection_in_with", "", 'Set c = New Collection\nc.Add Range("A2")\nWith c(1)\n .Value = 5\n x = .Value\nEnd With',
     {(2, 1): 5}, 5),
    ("collection_instance", "", "Set c = New Collection\nc.Add New_Item(4)\nc(1).Qty = c(1).Qty + 1\nc(1).Bump\n"
                                "Dim o As CItem\nSet o = c(1)\nx = o.Twice", {}, 12),
    ("dictionary_instance", "", 'Dim b As New Scripting.Dictionary\nb.Add "ops", New_Item(4)\nDim bud As CItem\n'
                                'Set bud = b("ops")\nb("ops").Qty = 7\nWith b("ops")\n .Bump\nEnd With\nx = bud.Qty', {}, 8),
    ("dictionary_range", "", 'Set d = New Scripting.Dictionary\nd.Add "k", Range("A1")\nd("k").Offset(1, 0).Value = 3\n'
                             'x = d("k").Offset(1, 0).Value', {(2, 1): 3}, 3),
    ("nested_dictionaries", "", 'Set d = New Scripting.Dictionary\nSet d("east") = New Scripting.Dictionary\n'
                                'd("east")("pens") = 5\nd("east").Add "ink", 2\n'
                                'x = d("east")("pens") & d("east").Count & d("east").Exists("ink")', {}, "52True"),
    # Arrays of objects.
    ("array", "", "Dim items(1 To 3) As CItem\nFor j = 1 To 3\n Set items(j) = New CItem\n items(j).Qty = j\nNext\n"
                  "items(3).Bump\nx = items(2).Qty + items(3).Twice", {}, 10),
    ("array_in_with", "", "Dim items(1 To 2) As CItem\nSet items(2) = New CItem\nWith items(2)\n .Qty = 3\n .Bump\n"
                          " x = .Qty\nEnd With", {}, 4),
    ("array_of_ranges", "", 'Dim rs(1 To 2) As Range\nSet rs(1) = Range("C1")\nrs(1).Offset(1, 0) = 2\n'
                            "x = rs(1).Offset(1, 0).Value & (rs(2) Is Nothing)", {(2, 3): 2}, "2True"),
    ("array_of_ranges_default", "", 'Dim rs(1 To 2) As Range\nSet rs(1) = Range("C1")\nrs(1) = 2\nx = rs(1) + 1',
     {(1, 3): 2}, 3),
    ("array_redim_erase", "", "Dim items() As CItem\nReDim items(1 To 2)\nSet items(2) = New_Item(5)\n"
                              "ReDim Preserve items(1 To 3)\nx = items(2).Qty & UBound(items)\nErase items\n"
                              "x = x & (items(2) Is Nothing)", {}, "53True"),
    ("array_parameter", "Sub Fill(a() As CItem)\n For j = LBound(a) To UBound(a)\n  Set a(j) = New_Item(j * 10)\n"
                        " Next\nEnd Sub\n", "Dim items(1 To 2) As CItem\nFill items\nx = items(2).Qty", {}, 20),
    # Through a class member.
    ("class_member", "", "Set h = New CHolder\nh.Fill 3\nh.Items(2).Qty = 20\nx = h.Items(2).Qty + h.Scaled(3, 2)",
     {}, 26),
    ("class_member_set", "", "Set h = New CHolder\nh.Fill 2\nSet z = h.Items(2)\nx = z.Qty & (h.Items(1) Is Nothing)",
     {}, "2False"),
    ("class_member_in_with", "", "Set h = New CHolder\nh.Fill 2\nWith h\n .Items(1).Qty = 9\n x = .Items(1).Qty\nEnd With",
     {}, 9),
    ("class_range_member", "", 'Set h = New CHolder\nSet h.Cells = Range("A1:A3")\nh.Cells(2).Value = 6\n'
                               "x = h.Cells(2).Value", {(2, 1): 6}, 6),
    # A class's Dictionary field indexed inside the class and out, directly
    # and through a Property Get without parameters; a Property Get's Range.
    ("class_dictionary_field", "", 'Dim t As New CTally\nt.Add "a"\nt.Add "a"\nt.Add "b"\n'
                                   'x = t.counts("a") & t.Groups("b") & t.Groups.Count & t.counts.Exists("c")',
     {}, "212False"),
    ("class_dictionary_written", "", 'Dim t As New CTally\nt.Add "a"\nt.counts("a") = 7\nt.Groups("b") = 9\n'
                                     'x = t.counts("a") + t.Groups("b")', {}, 16),
    ("class_dictionary_inside", "", 'Dim t As New CTally\nt.Add "a"\nt.Bump "a"\nx = t.counts("a")', {(2, 3): 1111},
     1111),
    ("class_dictionary_in_with", "", 'Dim t As New CTally\nt.Add "a"\nWith t\n .counts("a") = 4\n'
                                     ' x = .counts("a") & .Groups.Count\nEnd With\nWith t.Groups\n .Add "z", 1\n'
                                     ' x = x & .Count & .Item("z")\nEnd With\nFor Each k In t.counts.Keys\n x = x & k\nNext',
     {}, "4121az"),
    ("class_range_property", "", "Dim t As New CTally\nt.Target.Value = 5\nx = t.Target.Value\nWith t.Target\n"
                                 " .Offset(1, 0).Value = 6\nEnd With\nWith t\n .Target.Offset(0, 1).Value = 7\n"
                                 " x = x & .Target.Value\nEnd With", {(2, 2): 5, (3, 2): 6, (2, 3): 7}, "55"),
    # Arrays typed with object classes hold objects, Nothing until Set.
    ("array_of_dictionaries", "", "Dim a(1 To 2) As Scripting.Dictionary\nSet a(1) = New Scripting.Dictionary\n"
                                  'a(1)("k") = 3\nx = a(1)("k") & a(1).Count & (a(2) Is Nothing)', {}, "31True"),
    ("array_of_dictionaries_redim", "", 'Dim a() As Dictionary\nReDim a(1 To 2)\nSet a(2) = New Dictionary\n'
                                        'a(2).Add "k", 4\nReDim Preserve a(1 To 3)\nx = a(2)("k") & UBound(a)', {}, "43"),
    ("array_of_dictionaries_module", "Private groups(1 To 2) As Scripting.Dictionary\n"
                                     "Function Tot()\n    Tot = groups(1)(\"a\") + groups(1).Count\nEnd Function\n",
     'Set groups(1) = New Scripting.Dictionary\ngroups(1)("a") = 4\nx = Tot()', {}, 5),
    ("array_of_dictionaries_parameter", "Sub Fill(a() As Scripting.Dictionary)\n    Set a(1) = New Scripting.Dictionary\n"
                                        '    a(1)("k") = 5\nEnd Sub\n',
     'Dim ds(1 To 1) As Dictionary\nFill ds\nx = ds(1)("k")', {}, 5),
    ("array_of_sheets_and_ranges", "", "Dim ws(1 To 1) As Worksheet, rs(1 To 1) As Excel.Range, cs(1 To 1) As VBA.Collection\n"
                                       'Set ws(1) = Worksheets(1)\nws(1).Range("B1").Value = 2\nSet rs(1) = ws(1).Range("C1")\n'
                                       "rs(1) = 3\nSet cs(1) = New Collection\ncs(1).Add rs(1)\n"
                                       "x = ws(1).Cells(1, 2).Value & rs(1) & cs(1)(1).Address", {(1, 2): 2, (1, 3): 3},
     "23$C$1"),
    # A class's Private array fields.
    ("class_array_fields", "", 'Set b = New CBag\nb.Put 1, 5\nb.Put 3, 2\nb.Hold 4\nb.Hold 9\nb.Item(2).Bump\n'
                               'b.Dump Range("D1")\nx = b.Total & "|" & b.Count & "|" & b.Item(2).Qty',
     {(1, 4): 5, (2, 4): 0, (3, 4): 2}, "7|2|10"),
    ("class_array_fields_in_with", "", "Set b = New CBag\nWith b\n .Hold 3\n .Item(1).Qty = 8\n"
                                       " x = .Item(1).Qty & .Count\nEnd With", {}, "81"),
    # Cells with one index: the n-th cell of the sheet, row by row.
    ("cells_index", "", "Cells(5) = 1\nCells(16385).Value = 2\nWorksheets(1).Cells(16386) = 3\n"
                        "x = Cells(5) & Cells(16385).Address & ActiveSheet.Cells(16386).Value",
     {(1, 5): 1, (2, 1): 2, (2, 2): 3}, "1$A$23"),
    ("cells_index_object", "", "Set ws = Worksheets(1)\nSet r = ws.Cells(3)\nr.Value = 4\nWith ws\n .Cells(4) = 5\n"
                               " x = .Cells(3).Value & .Cells(4).Offset(1, 0).Address\nEnd With\n"
                               "With Cells(16388)\n .Value = 6\nEnd With", {(1, 3): 4, (1, 4): 5, (2, 4): 6}, "4$D$2"),
    # A Function named bare outside itself is a call: assigned, its object's
    # default member takes the value; inside it, its result.
    ("function_assigned_bare", LAST, "LastCell = 5\nx = LastCell + 1", {(2, 2): 5}, 6),
    ("function_assigned_bare_explicit", "Option Explicit\nDim x\n" + LAST,
     "LastCell = 5\nx = LastCell", {(2, 2): 5}, 5),
    ("class_property_assigned_bare", "", "Dim t As New CTarget\nt.Go\nx = t.Got", {(3, 3): 7}, 7),
    # A class's own fields come before a standard module's variables of their
    # names inside its procedures; the module's stay the module's.
    ("class_field_shadows_module", "Public qty\nPublic cell As Range\nPublic vals\n",
     'qty = 1\nSet cell = Range("A1")\nDim t As New CTarget\nt.Fill\nx = qty & t.Got & cell.Address & IsEmpty(vals)',
     {(4, 4): 2, (1, 5): 3}, "113$A$1True"),
    # A range's items are relative and may lie outside it.
    ("item_outside", "", 'Range("B2:B3")(0) = 1\nx = Range("B2")(0, 0).Address & Range("B2")(3).Address & '
                         'Range("B3")(-1).Address & Range("B2").Cells(0, 1).Address & Range("B2:B3")(2, 0).Address',
     {(1, 2): 1}, "$A$1$B$4$B$1$B$1$A$3"),
    # A range of whole lines keeps them in a variable, With, a parameter, a
    # Collection and For Each; Cells, Offset and Resize give cells.
    ("lines_kept", "Function Cnt(r As Range)\n    Cnt = r.Count & r(2).Address\nEnd Function\n",
     'Set rw = Range("A1:C3").Rows(2)\nrw(1) = 5\nx = rw.Count & rw(1).Address\nWith Rows(2)\n x = x & .Count\nEnd With\n'
     'With rw\n x = x & .Count & .Cells.Count & .Offset(1, 0).Count & .Resize(1, 1).Count & .Item(1).Address\nEnd With\n'
     'Set rs = Range("A1:C3").Rows\nx = x & "|" & rs.Count & rs(3).Address & rs.Cells.Count & Columns("B:C").Count\n'
     'x = x & "|" & Cnt(Range("A1:C3").Columns)\nSet c = New Collection\nc.Add Rows(4)\nx = x & "|" & c(1).Count\n'
     'Set rg = Range("A1:B2")\nFor Each r In rg.Rows\n x = x & "|" & r.Address & r.Count\nNext\n'
     'For Each r In rg.Columns\n x = x & "|" & r.Address\nNext\nFor Each r In rs.Cells\n n = n + 1\nNext\nx = x & "|" & n',
     {(2, 1): 5, (2, 2): 5, (2, 3): 5}, "1$A$2:$C$211331$A$2:$C$2|3$A$3:$C$392|3$B$1:$B$3|1|$A$1:$B$11|$A$2:$B$21"
                                        "|$A$1:$A$2|$B$1:$B$2|9"),
]
NEW_ITEM = "Function New_Item(q) As CItem\n    Set New_Item = New CItem\n    New_Item.Qty = q\nEnd Function\n"


@pytest.mark.parametrize("module, body, cells, x", [f[1:] for f in FORMS], ids=[f[0] for f in FORMS])
def test_object_forms_as_vba_runs_them(module, body, cells, x):
    vm = run(body, NEW_ITEM + module)
    assert vm.cells() == cells
    assert vm.variables()["x"] == x


# The forms the subset leaves out: each refusal names the form and what to
# write instead, and On Error does not take it.
@pytest.mark.parametrize("body, message", [
    ("Dim items(1 To 2) As CItem\nFor Each it In items\nNext",
     "For Each over an array ('items') is not supported: loop over its indexes, For i = LBound(items) To "
     "UBound(items) (line 5)"),
    ("Dim a(3)\nSet a(1) = New CItem",
     "Set of an element of an array of values ('a') is not supported: declare it with an object type, as "
     "Dim a(1 To 3) As Object, or keep the objects in a Collection (line 5)"),
    ("Dim items(1 To 2) As CItem\nSet h = New CHolder\nh.Fill items",
     "Passing an array of objects ('items') to a class procedure is not supported: pass a Collection of the "
     "objects, or call a procedure of a standard module (line 6)"),
    ("Dim items(1 To 2) As CItem\nx = IsArray(items)",
     "An array of objects ('items') read as a value is not supported: use its elements, items(i), or pass it by "
     "name to a procedure (line 5)"),
    ('Set d = New Scripting.Dictionary\nSet d("k") = New Collection\nd("k")(1) = 5',
     "Assigning an item by key or index of a Collection (d(...)(key) = value) is not supported (line 6)"),
    ("Dim a(1 To 2) As Long\nSet a(1) = New CItem",
     "Set of an element of an array of Long ('a') needs an object type (VBA: Object required): declare it As Object, "
     "or As the type of its objects (line 5)"),
])
def test_refusals_name_the_form(body, message):
    with pytest.raises(RuntimeError) as e:
        run("On Error Resume Next\n" + body)
    assert str(e.value) == message


# VBA's own errors on these forms are trappable, with VBA's numbers.
@pytest.mark.parametrize("body, number", [
    ("Set c = New Collection\nc.Add 1\nc(1).Value = 2", 424),
    ("Dim items(1 To 2) As CItem\nitems(1).Qty = 2", 91),
    ("Set c = New Collection\nc.Add Range(\"A1\")\nc(2).Value = 1", 9),
    ('Range("A1:A3")(0) = 1', 1004),
    ("Dim a(1 To 2) As Scripting.Dictionary\nx = a(1)", 91),
    ("x = Cells(0)", 1004),
    ("Cells(17179869185#) = 1", 1004),
    ('x = Range("B2")(-1).Address', 1004),
    ('x = Range("B2").Cells(1, -1).Address', 1004),
    ('x = Range("A1048576:B1048576")(3).Address', 1004),
    ('x = Range("XFD1")(1, 2).Address', 1004),
])
def test_vba_errors_of_these_forms_are_trapped(body, number):
    vm = run("On Error Resume Next\n" + body + "\nx = Err.Number")
    assert vm.variables()["x"] == number


# A class's array field is Private: a Public one does not compile, and one
# reached through an object fails, each naming it.
def test_array_fields_out_of_reach():
    head = 'VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "CPub"\n'
    with pytest.raises(SyntaxError) as e:
        verdamo.Vm().run(head + "Public vals(1 To 3) As Long\n", "Main")
    assert str(e.value) == (
        "Constants, fixed-length strings, arrays, user-defined types and Declare statements not allowed as Public "
        "members of object modules: declare the array 'vals' Private and give the class a Property Get for its "
        "elements (line 6)")
    vm = vm_with_classes({"CPeek": "Private vals(1 To 2)\nPublic Function Other(o As CPeek)\n    Other = o.vals(1)\n"
                                   "End Function\n"})
    for body, message in [
        ("Set p = New CPeek\nx = p.vals(1)", "Class member 'vals' is Private"),
        ("On Error Resume Next\nSet p = New CPeek\nx = p.Other(p)",
         "The array field 'vals' through an object is not supported: inside the class use vals(i), and give the "
         "class a Property Get for vals's elements (line 8)"),
    ]:
        with pytest.raises(RuntimeError) as e:
            vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main")
        assert str(e.value) == message


# A Function giving no object, assigned by its bare name outside itself.
def test_bare_function_without_object_refused():
    with pytest.raises(RuntimeError) as e:
        run("On Error Resume Next\nTotal = 5", "Function Total() As Long\n    Total = 1\nEnd Function\n")
    assert str(e.value) == ("Assigning to the Function 'total' outside it is not supported: give it an object result "
                            "(As Range, As Object) or assign to a variable (line 7)")
