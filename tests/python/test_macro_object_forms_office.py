"""The object forms of test_macro_object_forms.py run here and by
LibreOffice's VBA mode on the same blank sheet, with the same class modules,
compared cell by cell: a Range's default member written and read through
Offset, Resize, Item and a call that gives a Range; a Range indexed like a
collection; a Function's Range used as an object; a Collection's and a
Dictionary's object items used by their members and Set into variables;
arrays of objects (Set, members, Is Nothing, ReDim Preserve, Erase, passed
to a procedure); Dictionaries of Dictionaries; each form inside With and
through a class member; a class's Private array fields; Cells(n) of a sheet. Every case is generated once (fixed seed) and writes
one row of column A with what it read back. LibreOffice's VBA mode is a
partial oracle: where it does not give VBA's answer the case is listed in
KNOWN, one row and one reason each, so a new difference fails."""
import random

from office import assert_known_differences, first_column_differences, vba_mode_cells
from test_macro_object_forms import CLASSES, vm_with_classes

SEED = 4129


def cases(rng):
    """(name, module-level text, statements of Main leaving a value in v). Case
    k writes only to row 100 + 10 * k and the two rows below it; its names
    end in that row number ({row}), as one Sub declares each name once."""
    out = []

    def add(name, head, stmts):
        row = 100 + 10 * len(out)
        fill = {"{row}": row, "{row1}": row + 1, "{row2}": row + 2}
        for key, value in fill.items():
            head, stmts = head.replace(key, str(value)), stmts.replace(key, str(value))
        out.append((name, head, stmts))

    x, y = rng.randint(1, 99), rng.randint(1, 99)
    add("offset_write", "", f'Dim r{{row}} As Range\n    Set r{{row}} = Range("C{{row}}")\n    r{{row}}.Offset(0, 2) = {x}\n'
                            f'    v = Range("E{{row}}").Value & "|" & r{{row}}.Offset(0, 2) & "|" & r{{row}}.Offset(0, 2).Value')
    add("resize_write", "", f'Set r{{row}} = Range("C{{row}}")\n    r{{row}}.Resize(2, 1) = {y}\n'
                            f'    v = Range("C{{row1}}").Value & "|" & r{{row}}.Resize(2, 1)(2)')
    add("item_write", "", f'Set r{{row}} = Range("C{{row}}:D{{row1}}")\n    r{{row}}.Item(3) = {x}\n'
                          f'    v = Range("C{{row1}}").Value & "|" & r{{row}}.Item(3)')
    for k in (2, 3, 5):
        add(f"range_index{k}", "", f'Range("C{{row}}:D{{row1}}")({k}) = {x + k}\n'
                                   f'    v = Range("C{{row}}:D{{row1}}")({k}) & "|" & Range("C{{row}}:D{{row1}}")({k}).Address')
    add("range_index_two", "", f'Range("C{{row}}:D{{row1}}")(2, 3) = {y}\n'
                               f'    v = Range("E{{row1}}").Value & "|" & Range("C{{row}}:D{{row1}}")(2, 3)')
    add("range_variable_index", "", f'Set r{{row}} = Range("C{{row}}:C{{row2}}")\n    r{{row}}(2) = {x}\n'
                                    f'    v = r{{row}}(2).Value & "|" & r{{row}}(2).Address')
    add("function_range", "Function Last{row}() As Range\n    Set Last{row} = Range(\"C{row}\")\nEnd Function",
        f'Last{{row}}().Value = {x}\n    Last{{row}}().Offset(1, 0).Value = {y}\n'
        f'    v = Last{{row}}().Value & "|" & Last{{row}}().Offset(1, 0).Value & "|" & Last{{row}}()(2)')
    add("function_range_with", "Function At{row}() As Range\n    Set At{row} = Range(\"D{row}\")\nEnd Function",
        f'With At{{row}}()\n        .Value = {x}\n        .Offset(0, 1).Value = {y}\n    End With\n'
        f'    v = Range("D{{row}}").Value & "|" & Range("E{{row}}").Value')
    add("collection_range", "", f'Set c{{row}} = New Collection\n    c{{row}}.Add Range("C{{row}}")\n    c{{row}}(1).Value = {x}\n'
                                f'    c{{row}}(1).Offset(0, 1) = {y}\n    v = c{{row}}(1).Value & "|" & Range("D{{row}}").Value')
    add("collection_range_with", "", f'Set c{{row}} = New Collection\n    c{{row}}.Add Range("C{{row}}")\n'
                                     f'    With c{{row}}(1)\n        .Value = {x}\n    End With\n    v = Range("C{{row}}").Value')
    add("collection_instance", "", f'Set c{{row}} = New Collection\n    Set o{{row}} = New CItem\n    c{{row}}.Add o{{row}}\n'
                                   f'    c{{row}}(1).Qty = {x}\n    c{{row}}(1).Bump\n    v = c{{row}}(1).Qty & "|" & c{{row}}(1).Twice()')
    add("collection_set_item", "", f'Set c{{row}} = New Collection\n    Set o{{row}} = New CItem\n    o{{row}}.Qty = {y}\n'
                                   '    c{row}.Add o{row}\n    Dim got{row} As CItem\n    Set got{row} = c{row}(1)\n'
                                   '    v = got{row}.Qty')
    n = rng.randint(2, 4)
    add("object_array", "", f"Dim items{{row}}(1 To {n}) As CItem\n    For j = 1 To {n}\n"
                            f"        Set items{{row}}(j) = New CItem\n        items{{row}}(j).Qty = j * {x}\n    Next\n"
                            f'    items{{row}}(1).Bump\n    v = items{{row}}(1).Qty & "|" & items{{row}}({n}).Twice & "|" & '
                            f'UBound(items{{row}})')
    add("object_array_nothing", "", "Dim items{row}(1 To 3) As CItem\n    Set items{row}(2) = New CItem\n"
                                    '    v = (items{row}(1) Is Nothing) & "|" & (items{row}(2) Is Nothing)')
    add("object_array_redim", "", f"Dim items{{row}}() As CItem\n    ReDim items{{row}}(1 To 2)\n"
                                  f"    Set items{{row}}(2) = New CItem\n    items{{row}}(2).Qty = {y}\n"
                                  f"    ReDim Preserve items{{row}}(1 To 4)\n"
                                  f'    v = items{{row}}(2).Qty & "|" & (items{{row}}(4) Is Nothing) & "|" & UBound(items{{row}})')
    add("object_array_erase", "", "Dim items{row}(1 To 2) As CItem\n    Set items{row}(1) = New CItem\n"
                                  '    Erase items{row}\n    v = (items{row}(1) Is Nothing) & "|" & UBound(items{row})')
    add("object_array_param", f"Sub Fill{{row}}(a() As CItem)\n    For j = LBound(a) To UBound(a)\n"
                              f"        Set a(j) = New CItem\n        a(j).Qty = j + {x}\n    Next\nEnd Sub",
        'Dim items{row}(1 To 3) As CItem\n    Fill{row} items{row}\n    v = items{row}(1).Qty & "|" & items{row}(3).Qty')
    add("range_array", "", f'Dim rs{{row}}(1 To 2) As Range\n    Set rs{{row}}(1) = Range("C{{row}}")\n'
                           f'    rs{{row}}(1).Value = {x}\n    rs{{row}}(1).Offset(1, 0) = {y}\n'
                           f'    v = rs{{row}}(1).Offset(1, 0).Value & "|" & (rs{{row}}(2) Is Nothing)')
    add("object_array_with", "", f"Dim items{{row}}(1 To 2) As CItem\n    Set items{{row}}(2) = New CItem\n"
                                 f'    With items{{row}}(2)\n        .Qty = {x}\n        .Bump\n    End With\n'
                                 '    v = items{row}(2).Qty')
    add("dictionary_instance", "", f'Set b{{row}} = CreateDict()\n    Set o{{row}} = New CItem\n    o{{row}}.Qty = {x}\n'
                                   '    b{row}.Add "ops", o{row}\n    Dim bud{row} As CItem\n    Set bud{row} = b{row}("ops")\n'
                                   f'    b{{row}}("ops").Qty = {y}\n    v = bud{{row}}.Qty & "|" & b{{row}}("ops").Twice')
    add("dictionary_with", "", f'Set b{{row}} = CreateDict()\n    Set o{{row}} = New CItem\n    b{{row}}.Add "k", o{{row}}\n'
                               f'    With b{{row}}("k")\n        .Qty = {x}\n    End With\n    v = b{{row}}("k").Qty')
    add("dictionary_range", "", f'Set d{{row}} = CreateDict()\n    d{{row}}.Add "r", Range("C{{row}}")\n'
                                f'    d{{row}}("r").Offset(1, 0).Value = {x}\n    v = d{{row}}("r").Offset(1, 0).Value')
    add("nested_dictionary", "", f'Set d{{row}} = CreateDict()\n    Set d{{row}}("east") = CreateDict()\n'
                                 f'    d{{row}}("east")("pens") = {x}\n    d{{row}}("east").Add "ink", {y}\n'
                                 '    v = d{row}("east")("pens") & "|" & d{row}("east").Count & "|" & d{row}("east").Exists("ink")')
    add("holder_items", "", f'Set h{{row}} = New CHolder\n    h{{row}}.Fill 3\n    h{{row}}.Items(2).Qty = {x}\n'
                            '    v = h{row}.Items(2).Qty & "|" & h{row}.Scaled(3, 2)')
    add("holder_with", "", f'Set h{{row}} = New CHolder\n    h{{row}}.Fill 2\n    With h{{row}}\n        .Items(1).Qty = {y}\n'
                           '        v = .Items(1).Qty\n    End With')
    add("holder_cells", "", 'Set h{row} = New CHolder\n    Set h{row}.Cells = Range("C{row}:C{row2}")\n'
                            f'    h{{row}}.Cells(2).Value = {x}\n    v = h{{row}}.Cells(2).Value & "|" & Range("C{{row1}}").Value')
    add("instance_range_field", "", 'Dim items{row}(1 To 1) As CItem\n    Set items{row}(1) = New CItem\n'
                                    '    Set items{row}(1).Cell = Range("C{row}")\n'
                                    f'    items{{row}}(1).Cell.Value = {y}\n    v = items{{row}}(1).Cell.Value')
    add("collection_array", "", f"Dim cs{{row}}(1 To 2) As Collection\n    Set cs{{row}}(1) = New Collection\n"
                                f'    cs{{row}}(1).Add {x}\n    v = cs{{row}}(1)(1) & "|" & cs{{row}}(1).Count')
    add("class_array_fields", "", f"Set b{{row}} = New CBag\n    b{{row}}.Put 1, {x}\n    b{{row}}.Put 3, {y}\n"
                                  f"    b{{row}}.Hold {x}\n    b{{row}}.Hold {y}\n    b{{row}}.Item(2).Bump\n"
                                  '    b{row}.Dump Range("C{row}")\n'
                                  '    v = b{row}.Total & "|" & b{row}.Count & "|" & b{row}.Item(2).Qty & "|" & '
                                  'Range("C{row2}").Value')
    add("class_array_fields_with", "", f"Set b{{row}} = New CBag\n    With b{{row}}\n        .Hold {x}\n"
                                       f"        .Item(1).Qty = {y}\n        v = .Item(1).Qty & \"|\" & .Count\n    End With")
    # Cells(n): the n-th cell of the sheet, row by row; n is this case's row, column C.
    n = (100 + 10 * len(out) - 1) * 16384 + 3
    add("cells_index", "", f"Cells({n}) = {x}\n    Worksheets(1).Cells({n + 1}) = {y}\n"
                           f'    v = Cells({n}).Address & "|" & ActiveSheet.Cells({n + 1}).Value & "|" & Range("D{{row}}").Value')
    n = (100 + 10 * len(out) - 1) * 16384 + 3
    add("cells_index_object", "", f"Set ws{{row}} = Worksheets(1)\n    With ws{{row}}\n        .Cells({n}) = {x}\n"
                                  f"        v = .Cells({n}).Offset(1, 0).Address\n    End With\n"
                                  f'    Set r{{row}} = ws{{row}}.Cells({n})\n    v = v & "|" & r{{row}}.Value')
    return out


HELPERS = "Function CreateDict()\n    Set CreateDict = CreateObject(\"Scripting.Dictionary\")\nEnd Function\n"

# Where LibreOffice's VBA mode differs from VBA: case -> reason.
INDEX = ("LibreOffice's VBA mode does not index a Range written with an argument list after it "
         "(Range(a)(k), r.Resize(2, 1)(k)): it writes the whole range and stops reading with error 91; VBA takes "
         "the k-th cell, row by row and on down past the range's end, or the (row, column) cell from its top left")
NO_DICTIONARY = ("LibreOffice's VBA mode makes no Scripting.Dictionary here (CreateObject gives Nothing, error 91); "
                 "VBA's Dictionary holds the items as the case uses them")
AUTO_NEW = ("LibreOffice's VBA mode fills an array declared As a class with new objects; VBA's elements are Nothing "
            "until Set")
KNOWN = {
    "resize_write": INDEX,
    "range_index2": INDEX,
    "range_index3": INDEX,
    "range_index5": INDEX,
    "range_index_two": INDEX,
    "function_range": "LibreOffice's VBA mode ignores the index after a call that gives a Range (F()(2) reads F()); "
                      "VBA reads the second cell, below the one-cell range",
    "object_array_nothing": AUTO_NEW,
    "object_array_redim": AUTO_NEW,
    "range_array": "LibreOffice's VBA mode raises error 420 on an array declared As Range (its cells end as VBA "
                   "leaves them); VBA runs the case without an error",
    "collection_array": "LibreOffice's VBA mode raises error 382 on Set of an element of an array declared As "
                        "Collection (the values read back agree); VBA runs the case without an error",
    "class_array_fields": "LibreOffice's VBA mode gives through the Property Get another object than the one Hold Set "
                          "into the class's array field after a ReDim Preserve (its Qty reads 1 after Bump); VBA "
                          "gives the object Hold set there",
    "dictionary_instance": NO_DICTIONARY,
    "dictionary_with": NO_DICTIONARY,
    "dictionary_range": NO_DICTIONARY,
    "nested_dictionary": NO_DICTIONARY,
    "holder_items": "LibreOffice's VBA mode does not hand h.Items(2)'s argument to the Collection a Property Get "
                    "without parameters gives (error 423); VBA reads the Collection's second item",
    "holder_with": "as holder_items, inside With h (.Items(1))",
    "holder_cells": "LibreOffice's VBA mode does not index a Range held in a class's field (h.Cells(2), error 91); "
                    "VBA takes the range's second cell",
}


def module(rows, dictionary):
    heads = [head for _, head, _ in rows if head]
    lines = ["Sub Main()", "    On Error Resume Next"]
    for row, (_, _, stmts) in enumerate(rows, 1):
        lines += ["    Err.Clear: v = Empty", "    " + stmts,
                  f"    Cells({row}, 1).Value = \"'\" & Err.Number & \"|\" & v"]
    lines.append("End Sub")
    return "\n".join(lines) + "\n" + "\n".join(heads) + "\n" + dictionary + "\n"


def test_object_forms_agree_with_libreoffice_vba_mode(tmp_path):
    rows = cases(random.Random(SEED))
    # Ours makes a Dictionary with New; LibreOffice's VBA mode with CreateObject.
    ours = module(rows, "Function CreateDict()\n    Set CreateDict = New Scripting.Dictionary\nEnd Function\n")
    vm = vm_with_classes()
    vm.run(ours, "Main")
    theirs, error = vba_mode_cells(module(rows, HELPERS), tmp_path, classes=CLASSES)
    assert error is None, error
    differences = first_column_differences(vm.cells(), theirs, [name for name, _, _ in rows], 1)
    assert_known_differences(differences, KNOWN)
    # Our own answers are VBA's: every case ran without an error.
    mine = vm.cells()
    assert all(str(mine.get((row, 1))).startswith("0|") for row in range(1, len(rows) + 1)), mine
