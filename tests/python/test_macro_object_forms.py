"""The object forms of macros, each written and read, in a procedure, through
a class member and inside With, with the cells VBA leaves: a Range's default
member through Offset, Resize, Item, an index and a Function's result; the
members of Collection and Dictionary items and of elements of arrays of
objects; Dictionaries indexed twice; arrays of objects passed by name. Then
the forms the subset leaves out, each refused naming itself."""
import pytest

import verdamo

CLASSES = {
    "CItem": "Public Qty\nPublic Cell As Range\nPublic Sub Bump()\n    Qty = Qty + 1\nEnd Sub\n"
             "Public Function Twice()\n    Twice = Qty * 2\nEnd Function\n",
    "CHolder": "Private m_items As Collection\nPublic Cells As Range\n"
               "Private Sub Class_Initialize()\n    Set m_items = New Collection\nEnd Sub\n"
               "Public Property Get Items() As Collection\n    Set Items = m_items\nEnd Property\n"
               "Public Sub Fill(n)\n    Dim j, o As CItem\n    For j = 1 To n\n        Set o = New CItem\n"
               "        o.Qty = j\n        m_items.Add o\n    Next\nEnd Sub\n"
               "Public Function Scaled(j, k)\n    Me.Items(j).Qty = Me.Items(j).Qty * k\n"
               "    Scaled = Me.Items(j).Qty\nEnd Function\n",
}


def vm_with_classes():
    vm = verdamo.Vm()
    for name, body in CLASSES.items():
        head = f'VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "{name}"\n'
        with pytest.raises(RuntimeError, match="Sub 'Main' not found"):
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
])
def test_vba_errors_of_these_forms_are_trapped(body, number):
    vm = run("On Error Resume Next\n" + body + "\nx = Err.Number")
    assert vm.variables()["x"] == number
