"""Macro objects: Set and object variables, Range variables, With blocks,
Collections and Dictionaries, For Each and member assignments."""
import random

import pytest

import verdamo


def run(body, vm=None, prelude=""):
    vm = vm or verdamo.Vm()
    vm.run(prelude + "Sub Main()\n" + body + "\nEnd Sub\n", "Main")
    return vm


def fails(body, message, vm=None):
    with pytest.raises(RuntimeError) as e:
        run(body, vm)
    assert str(e.value) == message


# ---- Forms that used to be refused ----

def test_record_member_assignment_and_for_each_over_a_range():
    assert run(" Dim p As Pt\n p.X = 3\n y = p.X", prelude="Type Pt\n X As Variant\nEnd Type\n").variables() == {
        "p": {"x": 3}, "y": 3}
    # A member through a name that holds neither an object nor a record.
    fails(" p.X = 3", "Object required")
    vm = verdamo.Vm()
    for (r, c), v in zip([(1, 1), (1, 2), (2, 1), (2, 2)], [1, 2, 3, 4]):
        vm.set_cell(r, c, v)
    run(' s = ""\n For Each c In Range("A1:B2")\n  s = s & c & c.Address & ";"\n Next', vm)
    assert vm.variables()["s"] == "1$A$1;2$B$1;3$A$2;4$B$2;"


def test_range_variable_reads_writes_and_methods():
    vm = verdamo.Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell(1, 2, 2)
    vm.set_cell(2, 1, 3)
    run(' Set r = Range("A1:B2")\n x = r\n r(2) = 5\n r(2, 2) = 7\n n = r.Rows.Count', vm)
    assert vm.variables()["x"] == [[1, 2], [3, None]]
    assert [vm.get_cell(1, 2), vm.get_cell(2, 2), vm.variables()["n"]] == [5, 7, 2]
    run(' Set r = Range("A1:B2")\n r.ClearContents', vm)
    assert [vm.get_cell(r, c) for r in (1, 2) for c in (1, 2)] == [None] * 4


def test_a_value_assigned_to_a_name_holding_an_object():
    # A Variant given a Range with Set reads as its value; given a value, it
    # holds the value. A variable declared As Range writes through its Value;
    # one that holds Nothing is VBA's error 91.
    vm = verdamo.Vm()
    vm.set_cell(1, 2, 42)
    run(' Dim c\n Set c = Range("B1")\n Range("D1") = c\n Range("D2") = c + 1\n'
        ' Dim r As Range\n Set r = Range("A1:A2")\n r = 5\n c = 7\n Range("D3") = c\n'
        ' On Error Resume Next\n Dim n As Range\n n = 1\n Range("D4") = Err.Number', vm)
    assert [vm.get_cell(r, 4) for r in range(1, 5)] == [42, 43, 7, 91]
    assert [vm.get_cell(1, 1), vm.get_cell(2, 1), vm.get_cell(1, 2)] == [5, 5, 42]
    # Another object's default member is not modelled: refused, never skipped.
    fails(" On Error Resume Next\n Dim k As Collection\n Set k = New Collection\n k = 5",
          "Assigning a value to the object variable 'k' without Set is not supported (line 5)")


def test_dim_as_new_dictionary_and_target_value_in_a_change_handler():
    assert run(' Dim d As New Scripting.Dictionary\n d.Add "k", 5\n x = d("k")\n n = d.Count').variables() == {
        "x": 5, "n": 1}
    vm = verdamo.Vm()
    vm.run_worksheet_change("Sub Worksheet_Change(ByVal Target As Range)\n Target.Value = 5\nEnd Sub\n", "B2")
    assert vm.get_cell(2, 2) == 5


# ---- Object expressions and assignment ----

@pytest.mark.parametrize("body, message", [
    (' Set u = Union(Range("A1"), Range("C3:D4"))\n Set z = u.Areas(3)',
     "Areas: index 3 out of range (range has 2 areas)"),
    (' Set z = Range("A1").Areas(2)', "Areas: index 2 out of range (range has 1 area)"),
    (' Sheets.Add\n Set ws = Worksheets("Sheet1")\n Set r2 = ws.Range("A1")\n Set u = Union(Range("A1"), r2)',
     "Union: all ranges must be on the same sheet"),
    (" Set x = Me", "Object variable 'me' is not set"),
    (' Dim c As Collection\n Set c = Range("A1")', "Object variable 'c' requires 'collection'"),
    (" Set c = New Collection\n Set x = c.Foo", "Object member 'foo' requires a class instance"),
    (' Set ws = ActiveSheet\n Set r = ws.Cells(1, 2, 3)', "Worksheet.cells expects a row and a column, or one index"),
    (" Set y = Nothing\n Set x = y.Foo", "Object variable or With block variable not set"),
])
def test_object_expression_failures(body, message):
    fails(body, message)


def test_object_expressions_and_sharing():
    vm = run(' Set u = Union(Range("A1"), Range("C3:D4"))\n Set a = u.Areas(2)\n x = a.Address\n'
             ' Set s = ActiveSheet.Cells(2, 3)\n y = s.Address\n Set e = ActiveSheet.UsedRange\n z = e.Address\n'
             ' Set c = New Collection\n Set c2 = c\n c2.Add 7\n n = c.Count\n'
             ' Set q = Nothing\n Set p = q\n b = p Is Nothing\n'
             ' Dim o As Object\n Set o = Range("A1")\n Set o = Nothing\n f = o Is Nothing')
    v = vm.variables()
    assert (v["x"], v["y"], v["z"], v["n"], v["b"], v["f"]) == ("$C$3:$D$4", "$C$2", "$A$1", 1, True, True)
    # A name that holds no object (Empty, never set) is no Nothing either: VBA's error 424.
    fails(" Set w = Undeclared\n b = w Is Nothing", "Object required")


def test_special_cells_and_nested_with_subjects():
    vm = verdamo.Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell(3, 1, 2)
    run(' Set r = Range("A1:A3").SpecialCells(xlCellTypeConstants)\n n = r.Areas.Count\n'
        ' Set c = New Collection\n c.Add 1\n With c\n  With Range("B2")\n   .Value = 7\n   inner = .Value\n  End With\n'
        '  outer = .Count\n End With', vm)
    v = vm.variables()
    assert (v["n"], v["inner"], v["outer"], vm.get_cell(2, 2)) == (2, 7, 1, 7)
    # A member the Range here does not define fails rather than reading Empty.
    assert run(' With Range("B2:C4")\n  n = .Count\n End With').variables()["n"] == 6
    fails(' Set r = Range("B1:B2").SpecialCells(xlCellTypeConstants)', "SpecialCells: no cells were found (Error 1004)")


def test_union_area_budget_stops_the_doubling():
    vm = verdamo.Vm()
    vm.set_budgets(max_array_elements=1000)
    fails(' Set u = Range("A1")\n For i = 1 To 20\n  Set u = Union(u, u)\n Next',
          "BUDGET: VBA range area limit exceeded (1024; maximum is 1000)", vm)


def test_module_level_declarations():
    vm = verdamo.Vm()
    vm.run("Dim g As Long\nPrivate c As Collection\nSub Main()\n x = g\n b = c Is Nothing\nEnd Sub\n", "Main")
    assert vm.variables() == {"g": 0, "x": 0, "b": True}
    with pytest.raises(RuntimeError, match="^Undefined variable: 'h'$"):
        vm.run("Dim g As Long\nSub Main()\n x = h\nEnd Sub\n", "Main")


# ---- With blocks ----

def test_with_blocks_write_and_read_their_subject():
    vm = verdamo.Vm()
    run(' With Range("B2")\n  .Cells(2, 1) = 5\n  .Range("B1").Formula = "=1+1"\n  v = .Value\n End With\n'
        ' With Cells(1, 1)\n  .Value = 2\n  .Font.Bold = True\n End With\n'
        ' Dim r As Outer\n With r\n  .a.b = 3\n  x = .a.b\n End With\n'
        ' Set c = New Collection\n c.Add 1\n With c\n  n = .Count\n End With', vm,
        prelude="Type Inner\n b As Variant\nEnd Type\nType Outer\n a As Inner\nEnd Type\n")
    assert [vm.get_cell(3, 2), vm.get_cell(2, 3), vm.get_cell(1, 1)] == [5, 2, 2]
    v = vm.variables()
    assert (v["x"], v["n"], v["r"]) == (3, 1, {"a": {"b": 3}})
    # A formatting member written inside With is no cell data, and has no value to read.
    fails(' With Cells(1, 1)\n  f = .Font.Bold\n End With', "Reading Range property 'font.bold' is not supported (line 3)")


def test_formatting_paths_never_become_cell_data():
    vm = verdamo.Vm()
    vm.set_cell(1, 2, "keep")
    run(' With Range("A1")\n  .Cells(1, 2).Font.Bold = True\n  .Range("B1").Interior.Color = 5\n End With', vm)
    assert vm.get_cell(1, 2) == "keep"
    run(' With Range("A1")\n  .Cells(1, 2).Value2 = 4\n End With', vm)
    assert vm.get_cell(1, 2) == 4


def test_with_on_a_sheet_follows_its_rename():
    vm = verdamo.Vm()
    vm.set_sheet("Data")
    vm.set_sheet("Sheet1")
    run(' With Worksheets("Data")\n  .Name = "Sales"\n  .Range("A1") = 1\n End With', vm)
    assert vm.sheet_names() == ["sales", "sheet1"]
    assert vm.get_sheet("Sales") == {(1, 1): 1}
    assert vm.get_sheet("Sheet1") == {}


@pytest.mark.parametrize("body, message", [
    (" .Cells(1, 1) = 3", "Object variable or With block variable not set"),
    (" x = .Value", "Object variable or With block variable not set"),
    (' Set ws = ActiveSheet\n With ws\n  .Range("nope") = 1\n End With', "Invalid range address 'nope'"),
    (" Set ws = Nothing\n With ws\n End With", "Object variable or With block variable not set"),
    (" Set ws = ActiveSheet\n With ws\n  .Name = Null\n End With", "Worksheet property 'name' cannot accept "),
])
def test_with_failures(body, message):
    fails(body, message)


# ---- Collections and Dictionaries ----

@pytest.mark.parametrize("body, message", [
    (' Set c = New Collection\n c.Add 1, "a"\n c.Add 2, "A"',
     "This key is already associated with an element of this collection"),
    (" Set c = New Collection\n c.Add 1\n c.Add 2, Before:=1, After:=1", "Invalid procedure call or argument"),
    (" Set c = New Collection\n c.Add 1\n x = c(0)", "Subscript out of range"),
    (" Set c = New Collection\n c.Add 1\n x = c(2)", "Subscript out of range"),
    (' Set c = New Collection\n c.Add 1\n x = c("1")', "Invalid procedure call or argument"),
    (' Set c = New Collection\n c.Add 1, ""', "Invalid procedure call or argument"),
    (' Set d = New Scripting.Dictionary\n d.Remove "missing"', "Invalid procedure call or argument"),
    (' Set d = New Scripting.Dictionary\n d.Add "k", 1\n d.Add "k", 2',
     "This key is already associated with an element of this collection"),
    (' Set d = New Scripting.Dictionary\n d.Add "", 1', "Invalid procedure call or argument"),
    (' Set d = New Scripting.Dictionary\n d.Add "k", 1, 2',
     "Dictionary.Add requires a key and does not support Before/After"),
    (" c.Add 1", "'c' is Nothing — Set was never called"),
    (" Set c = Nothing\n c.Add 1", "Object variable or With block variable not set"),
    (' Set c = Range("A1")\n c.Add 1', "'c' is not a Collection object variable"),
    (" Set c = New Collection\n c.Add c2", "Undefined variable: 'c2'"),
    (' Set c = New Collection\n Set c2 = Nothing\n c.Add c2', "Object variable or With block variable not set"),
    (' Set c = New Collection\n Set k = New Collection\n c.Add k\n x = c(1)', "Object required Set assignment"),
    (" Set c = New Collection\n c.Add 1\n Set x = c(1)", "Object required"),
    (" Set c = New Collection\n x = c(1, 2)", "Collection 'c' Item requires exactly one index or key"),
    (" Set d = New Scripting.Dictionary\n d.Foo 1", "Dictionary method 'foo' is not implemented"),
    (" Set d = New Scripting.Dictionary\n d.RemoveAll 1", "Dictionary method 'removeall' is not implemented"),
    (" With Range(\"A1\")\n  .Add 1\n End With", "With target is not a Collection"),
])
def test_container_failures(body, message):
    fails(body, message)


def test_container_err_number_and_budget():
    v = run(' On Error Resume Next\n Set c = New Collection\n c.Add 1, "a"\n c.Add 2, "A"\n n = Err.Number\n'
            ' x = c("A")\n Set d = New Scripting.Dictionary\n y = d("missing")\n m = d.Count').variables()
    assert (v["n"], v["x"], v["m"]) == (457, 1, 1)
    for make in ("New Collection", "New Scripting.Dictionary"):
        vm = verdamo.Vm()
        vm.set_budgets(max_array_elements=3)
        fails(f" Set c = {make}\n For i = 1 To 4\n  c.Add i, \"k\" & i\n Next",
              "BUDGET: VBA Collection element limit exceeded (4; maximum is 3)", vm)


# (statements, Err.Number VBA raises): a key not present is 5, an index
# outside the Collection 9, wherever the Collection takes one.
@pytest.mark.parametrize("body, number", [
    ("x = c(0)", 9), ("x = c(3)", 9), ("x = c(-1)", 9), ('x = c("nope")', 5), ('x = c("1")', 5),
    ("c.Remove 3", 9), ('c.Remove "nope"', 5), ("c.Add 9, Before:=5", 9), ('c.Add 9, After:="nope"', 5),
    ("x = c(2)", 0), ('x = c("K")', 0),
])
def test_collection_index_and_key_errors(body, number):
    v = run(f' On Error Resume Next\n Set c = New Collection\n c.Add 1, "k"\n c.Add 2\n {body}\n'
            " n = Err.Number\n m = c.Count").variables()
    assert (v["n"], v["m"]) == (number, 2), body


def test_dictionary_keys_keep_their_kind():
    # The number 1 and the text "1" are two keys; 1 and 1.0 are one.
    v = run(' Set d = New Scripting.Dictionary\n d.Add 1, "n"\n d.Add "1", "t"\n d.Add True, "b"\n'
            ' a = d(1) & d("1") & d(1#) & d(True) & d.Exists(2 - 1) & d.Exists("01")\n d.Remove 1\n'
            ' On Error Resume Next\n d.Add 1.0, "again"\n e = Err.Number\n d.Add "1", "dup"\n f = Err.Number\n'
            ' ks = ""\n For Each k In d.Keys: ks = ks & TypeName(k) & ":" & k & ",": Next\n'
            ' Set t = New Scripting.Dictionary\n t.CompareMode = 1\n t.Add "A", 1\n t.Add 2, 2\n'
            ' g = t.Exists("a") & t.Exists("2") & t.Exists(2)').variables()
    assert v["a"] == "ntnbTrueFalse"
    assert (v["e"], v["f"]) == (0, 457)
    assert v["ks"] == "String:1,Boolean:True,Double:1,"
    assert v["g"] == "TrueFalseTrue"


def test_collection_and_dictionary_behaviour():
    v = run(' Set c = New Collection\n c.Add "x": c.Add "y", "ky": c.Add "z"\n c.Add "w", Before:=1\n'
            ' c.Add "v", After:=c.Count\n s = ""\n For Each e In c\n  s = s & e\n  c.Add "more"\n Next\n'
            ' c.Remove 1\n f = c(1)\n g = c(2.9)\n h = c("KY")\n c.Remove "ky"\n n = c.Count\n'
            ' Set d = New Scripting.Dictionary\n d.CompareMode = 1\n d.Add "A", 1\n d.Add Key:="B", Item:=2\n'
            ' ex = d.Exists("a")\n t = ""\n For Each k In d.Keys\n  t = t & k\n  If k = "a" Then Exit For\n Next\n'
            ' after = 1\n d.Remove "b"\n m = d.Count\n d.RemoveAll\n d.CompareMode = 0\n cm = d.CompareMode').variables()
    assert (v["s"], v["f"], v["g"], v["h"], v["n"]) == ("wxyzv", "x", "y", "y", 8)
    assert (v["ex"], v["t"], v["after"], v["m"], v["cm"]) == (True, "AB", 1, 1, 0)


def test_for_each_binds_object_elements_and_keeps_its_collection():
    v = run(' Set c = New Collection\n Set r = Range("B2")\n c.Add r\n c.Add 5\n s = ""\n'
            ' For Each e In c\n  Set c = Nothing\n  If TypeName(e) <> "Range" Then s = s & "v" & e Else s = s & e.Address\n Next\n'
            ' Dim d As Dictionary\n Set d = New Scripting.Dictionary\n Dim o As Object\n Set o = d\n'
            ' o.Add "k", 1\n n = d.Count').variables()
    assert (v["s"], v["n"]) == ("$B$2v5", 1)


def test_compare_mode_changes():
    fails(' Set d = New Scripting.Dictionary\n d.CompareMode = 1\n d.Add "A", 1\n d.CompareMode = 1\n d.CompareMode = 0',
          "Cannot change CompareMode after items have been added")
    fails(" Set d = New Scripting.Dictionary\n d.CompareMode = 2", "Invalid CompareMode")


def test_dictionary_key_loop_honours_the_deadline():
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    with pytest.raises(TimeoutError):
        vm.run("Sub Main()\n n = 0\n Set d = New Scripting.Dictionary\n For i = 1 To 100000\n  d.Add i, i\n Next\n"
               " For Each a In d.Keys\n  For Each b In d.Keys\n   n = n + 1\n  Next\n Next\nEnd Sub\n",
               "Main", timeout_ms=200)


# ---- Member assignments ----

def test_member_assignments():
    vm = run(' Set ws = ActiveSheet\n ws.Name = "Report"\n Set r = Range("A1")\n r.Font = 5\n r.Value = 4\n'
             ' r.Formula = "=2*4"')
    assert vm.sheet_names() == ["report"]
    assert vm.get_cell(1, 1) == 8
    fails(" Set c = New Collection\n c.Foo = 1", "Collection property 'foo' is not implemented")
    fails(" Set c = New Collection\n c.Item(1) = 2",
          "Assigning an item by key or index of a Collection (c(key) = value) is not supported (line 3)")
    fails(" Set c = New Collection\n Set c.Child = New Collection", "Object member 'child' requires a class instance")


# ---- Random container macros against a model ----

class Model:
    """What a Collection and a Dictionary in text mode hold, and the Err.Number
    each operation gives."""

    def __init__(self):
        self.items = []  # (key or None, value)
        self.dict = {}  # lower-cased key -> (the key as first written, item)

    def coll_pos(self, index):
        if isinstance(index, str):
            for i, (k, _) in enumerate(self.items):
                if k is not None and k.lower() == index.lower():
                    return i
            return None
        return index - 1 if 1 <= index <= len(self.items) else None

    @staticmethod
    def miss(index):
        # VBA: a key not present is error 5, an index out of range error 9.
        return 5 if isinstance(index, str) else 9

    def apply(self, op):
        kind = op[0]
        if kind == "add":
            _, value, key, before, after = op
            if before is not None and after is not None:
                return 5
            if key is not None and self.coll_pos(key) is not None:
                return 457
            pos = len(self.items)
            if before is not None:
                pos = self.coll_pos(before)
            elif after is not None:
                pos = self.coll_pos(after)
                pos = None if pos is None else pos + 1
            if pos is None:
                return self.miss(before if before is not None else after)
            self.items.insert(pos, (key, value))
            return 0
        if kind == "remove":
            pos = self.coll_pos(op[1])
            if pos is None:
                return self.miss(op[1])
            del self.items[pos]
            return 0
        if kind == "read":
            return 0 if self.coll_pos(op[1]) is not None else self.miss(op[1])
        if kind == "dadd":
            k = op[1].lower()
            if k in self.dict:
                return 457
            self.dict[k] = (op[1], op[2])
            return 0
        if kind == "dremove":
            return 0 if self.dict.pop(op[1].lower(), None) is not None else 5
        if kind == "dread":
            # VBA: reading a key that is not there adds it, with an Empty item.
            self.dict.setdefault(op[1].lower(), (op[1], ""))
            return 0
        raise AssertionError(kind)


def vba_literal(v):
    return f'"{v}"' if isinstance(v, str) else str(v)


def random_ops(rng, n):
    keys = ["a", "B", "c", "A", "b", "k1", "K1"]
    ops = []
    for _ in range(n):
        pick = rng.random()
        index = lambda: rng.choice([rng.randint(0, 8), rng.choice(keys)])
        if pick < 0.35:
            ops.append(("add", rng.randint(1, 99), rng.choice([None, rng.choice(keys)]),
                        index() if rng.random() < 0.2 else None, index() if rng.random() < 0.2 else None))
        elif pick < 0.5:
            ops.append(("remove", index()))
        elif pick < 0.6:
            ops.append(("read", index()))
        elif pick < 0.8:
            ops.append(("dadd", rng.choice(keys), rng.randint(1, 99)))
        elif pick < 0.9:
            ops.append(("dremove", rng.choice(keys)))
        else:
            ops.append(("dread", rng.choice(keys)))
    return ops


def vba_statement(op):
    kind = op[0]
    if kind == "add":
        _, value, key, before, after = op
        args = [str(value)]
        if key is not None:
            args.append(f"Key:={vba_literal(key)}")
        if before is not None:
            args.append(f"Before:={vba_literal(before)}")
        if after is not None:
            args.append(f"After:={vba_literal(after)}")
        return "c.Add " + ", ".join(args)
    if kind == "remove":
        return f"c.Remove {vba_literal(op[1])}"
    if kind == "read":
        return f"x = c({vba_literal(op[1])})"
    if kind == "dadd":
        return f'd.Add "{op[1]}", {op[2]}'
    if kind == "dremove":
        return f'd.Remove "{op[1]}"'
    return f'x = d("{op[1]}")'


@pytest.mark.parametrize("seed", range(12))
def test_random_container_macros_agree_with_a_model(seed):
    rng = random.Random(seed)
    ops = random_ops(rng, 60)
    model = Model()
    want = [model.apply(op) for op in ops]
    lines = [" On Error Resume Next", " Set c = New Collection", " Set d = New Scripting.Dictionary",
             " d.CompareMode = 1", ' log = ""']
    for op in ops:
        lines += [" Err.Clear", " " + vba_statement(op), ' log = log & Err.Number & ","']
    lines += [' s = ""', " For Each e In c", '  s = s & e & ","', " Next",
              ' ks = ""', " For Each k In d.Keys", '  ks = ks & k & "=" & d(k) & ","', " Next"]
    v = run("\n".join(lines)).variables()
    assert v["log"] == "".join(f"{n}," for n in want)
    assert v["s"] == "".join(f"{value}," for _, value in model.items)
    assert v["ks"] == "".join(f"{k}={value}," for k, value in model.dict.values())


def test_objects_hidden_by_a_change_handler_survive_it():
    # The handler's Target hides the macro's own target while it runs, and
    # the handler's run ends with a reclaim pass.
    vm = verdamo.Vm()
    vm.run_with_events("Sub Worksheet_Change(ByVal Target As Range)\n With New Collection\n End With\nEnd Sub\n"
                       "Sub Main()\n Set target = New Collection\n target.Add 1\n Range(\"A1\") = 5\n"
                       " n = target.Count\nEnd Sub\n", "Main")
    assert vm.variables()["n"] == 1
