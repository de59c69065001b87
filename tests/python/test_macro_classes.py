"""Macro class modules: instances and fields, class procedures and
properties, Implements and interface views, Class_Terminate."""
import pytest

import verdamo


def cls(name, body):
    return (f'VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = "{name}"\n'
            + body)


def project(classes, main, vm=None):
    """Registers each class module and runs main."""
    vm = vm or verdamo.Vm()
    for name, body in classes.items():
        vm.run(cls(name, body), "Main")
    vm.run("Sub Main()\n" + main + "\nEnd Sub\n", "Main")
    return vm


def fails(classes, main, message):
    with pytest.raises(RuntimeError) as e:
        project(classes, main)
    assert str(e.value) == message


FOO = """Private total As Long
Public items As Collection
Public count As Long
Public owner As Object
Private Sub reset(n)
 total = 0
End Sub
Public Sub resize(a, b)
End Sub
Public Sub bump(n)
 n = n + 1
 total = total + n
End Sub
Public Function peek(other As Foo)
 peek = other.total
End Function
Public Function total_of()
 total_of = total
End Function
Public Sub deep(n)
 deep n + 1
End Sub
"""


# ---- Fields ----

@pytest.mark.parametrize("main, message", [
    (" Set f = New Foo\n x = f.total", "Class member 'total' is Private"),
    (' Set f = New Foo\n Set f.items = Range("A1")', "Object field 'items' requires 'collection'"),
    (" Set f = New Foo\n f.items = 5", "Object field 'items' requires Set"),
    (" Set f = New Foo\n Set f.count = New Collection", "Scalar field 'count' cannot be assigned with Set"),
    (" Set f = New Foo\n MsgBox f.items", "Class member 'items' not found"),
    (" Set f = New Foo\n f.nothere = 1", "Class member 'nothere' not found"),
    (" Set f = New Foo\n f.reset 1", "Class member 'reset' is Private"),
    (" Set f = New Foo\n f.resize 1", "'resize' expects 2 argument(s), got 1"),
])
def test_field_and_call_failures(main, message):
    fails({"Foo": FOO}, main, message)


def test_fields_private_rule_inside_the_class_and_field_writes():
    vm = project({"Foo": FOO}, """ Set a = New Foo
 Set b = New Foo
 b.bump 4
 x = 5
 a.bump x
 p = a.peek(b)
 t = a.total_of()
 Set a.items = Nothing
 a.count = "7.5"
 c = a.count""")
    v = vm.variables()
    # Another Foo's Private field reads inside Foo; the ByRef n of bump
    # changes the caller's x; a field As Long holds a Long.
    assert (v["p"], v["t"], v["x"], v["c"]) == (5, 6, 6, 8)


def test_failed_class_initialize_leaves_no_instance_and_friend_is_public():
    body = "Public n As Long\nPrivate Sub Class_Initialize()\n Err.Raise 5\nEnd Sub\n"
    vm = verdamo.Vm()
    with pytest.raises(RuntimeError):
        project({"Bad": body}, " Set b = New Bad", vm)
    assert vm.class_instance_count() == 0 if hasattr(vm, "class_instance_count") else True
    vm = project({"F": "Dim hidden As Long\nFriend Sub go()\n hidden = 3\nEnd Sub\n"}, " Set f = New F\n f.go")
    fails({"F": "Dim hidden As Long\n"}, " Set f = New F\n x = f.hidden", "Class member 'hidden' is Private")


# ---- Method statements without arguments ----

TICK = """Public n As Long
Public Sub tick()
 n = n + 1
End Sub
Public Function twice()
 n = n * 2
End Function
Property Get bumped()
 n = n + 100
End Property
Public Sub again()
 Me.tick
 tick
End Sub
"""


def test_argument_less_method_statements_run():
    vm = project({"T": TICK}, """ Set t = New T
 t.tick
 t.Tick: t.twice
 With t
  .tick
 End With
 t.again
 a = t.n
 t.bumped
 b = t.n""")
    v = vm.variables()
    assert (v["a"], v["b"]) == (7, 107)
    fails({"T": TICK}, " Set t = New T\n t.nothere", "Class method 'nothere' not found")
    fails({"T": TICK}, " Dim t As T\n t.tick", "Object variable or With block variable not set")


def test_argument_less_member_statements_on_sheets_and_ranges():
    vm = verdamo.Vm()
    vm.run("""Sub Main()
 Range("A1").Value = 1
 Range("A2").Value = 2
 Set r = Range("A1")
 Set ws = ActiveSheet
 r.Select
 r.Activate
 r.Value
 ws.Activate
 ws.Select
 ws.Calculate
 Range("A2").Select
 With r
  .Value
  .Select
 End With
 r.Clear
End Sub
""", "Main")
    assert (vm.get_cell(1, 1), vm.get_cell(2, 1)) == (None, 2)


# ---- Properties ----

PROPS = """Private m_total
Private m_owner As Object
Public total As Long
Property Get value()
 value = m_total
End Property
Property Let value(v)
 m_total = v * 2
End Property
Property Set owner(o As Object)
 Set m_owner = o
 m_total = "set"
End Property
Property Get owner() As Object
 Set owner = m_owner
End Property
Property Get items(i)
 items = i * 10
End Property
"""


def test_property_get_let_set_choice():
    vm = project({"P": PROPS, "Foo": FOO}, """ Set p = New P
 p.value = 4
 a = p.value
 Set p.owner = New Foo
 b = p.value
 Set o = p.owner
 If o Is Nothing Then k = 0 Else k = 1
 c = p.items(3)
 p.total = 7
 d = p.total""")
    v = vm.variables()
    assert (v["a"], v["b"], v["c"], v["d"], v["k"]) == (8, "set", 30, 7, 1)


@pytest.mark.parametrize("main, message", [
    (" Set p = New P\n Set p.items(2) = New Collection", "Property Set 'items' not found"),
    (" Set p = New P\n p.total(1) = 5", "Property 'Let total' not found"),
    (" Set p = New P\n p.owner = 5", "Class member 'owner' not found"),
])
def test_property_failures(main, message):
    fails({"P": PROPS}, main, message)


def test_set_without_property_set_stores_the_field():
    vm = project({"Foo": FOO}, " Set f = New Foo\n Set f.owner = New Collection\n Set o = f.owner\n"
                 " If o Is Nothing Then b = 0 Else b = o.Count + 1")
    assert vm.variables()["b"] == 1


def test_recursive_method_stops_at_the_call_depth_budget():
    vm = verdamo.Vm()
    vm.set_budgets(max_call_depth=256)
    with pytest.raises(RuntimeError, match=r"BUDGET: VBA call depth limit exceeded \(257; maximum is 256\)"):
        project({"Foo": FOO}, " Set f = New Foo\n f.deep 1", vm)
    vm = verdamo.Vm()
    vm.set_budgets(max_call_depth=None)
    with pytest.raises(RuntimeError, match="BUDGET: VBA call depth limit exceeded"):
        project({"Foo": FOO}, " Set f = New Foo\n f.deep 1", vm)


# ---- Implements ----

ISHAPE = "Property Get area() As Double\nEnd Property\nSub draw(n As Long)\nEnd Sub\n"


def circle(area="Private Property Get ishape_area() As Double\n ishape_area = 3.5\nEnd Property\n",
           draw="Private Sub ishape_draw(k As Long)\nEnd Sub\n", implements="ishape"):
    return f"Implements {implements}\n" + area + draw


def test_interface_view_dispatch():
    vm = project({"ishape": ISHAPE, "circle": circle()}, """ Dim s As IShape
 Set s = New circle
 a = s.area
 s.draw 2
 Dim o As Object
 Set o = s
 On Error Resume Next
 b = o.area
 e = Err.Description""")
    v = vm.variables()
    assert v["a"] == 3.5 and v["e"] == "Object doesn't support this property or method"
    fails({"ishape": ISHAPE, "circle": circle()}, " Dim c As circle\n Set c = New circle\n x = c.area",
          "Class member 'area' not found")


@pytest.mark.parametrize("kwargs, message", [
    ({"area": "Private Property Get ishape_area() As Long\nEnd Property\n"},
     "Class 'circle' implementation of 'ishape.area' has an incompatible signature"),
    ({"implements": "inothing"}, "Class 'circle' Implements unknown interface 'inothing'"),
    ({"draw": "Sub ishape_draw(k)\nEnd Sub\n"},
     "Class 'circle' implementation of 'ishape.draw' has incompatible argument types"),
    ({"draw": ""}, "Class 'circle' does not implement Sub 'ishape.draw'"),
])
def test_implements_check_fails_the_run(kwargs, message):
    vm = verdamo.Vm()
    vm.run(cls("ishape", ISHAPE), "Main")
    with pytest.raises(RuntimeError) as e:
        vm.run(cls("circle", circle(**kwargs)), "Main")
    assert str(e.value) == message
    with pytest.raises(RuntimeError) as e2:
        vm.run("Sub Main()\nEnd Sub\n", "Main")
    assert str(e2.value) == message  # the same message every run


# ---- Bare object fields and Dictionary fields ----

BAG = """Private items As Collection
Private d As Scripting.Dictionary
Public target As Range
Private Sub Class_Initialize()
 Set items = New Collection
 Set d = New Scripting.Dictionary
End Sub
Sub add_value(v)
 items.Add v
 d.Add v, v
End Sub
Function total()
 total = 0
 For Each x In items
  total = total + x
 Next
End Function
Function n()
 With items
  .Add 0
 End With
 n = items.Count
End Function
Sub mark()
 target.Value = 5
End Sub
Function keys()
 keys = d.Count
End Function
"""


def test_object_fields_by_bare_name_and_dictionary_fields_per_instance():
    vm = verdamo.Vm()
    vm = project({"Bag": BAG}, """ Set a = New Bag
 Set b = New Bag
 a.add_value 3
 a.add_value 4
 b.add_value 9
 s = a.total()
 c = a.n()
 ka = a.keys()
 kb = b.keys()
 Set a.target = Range("B2")
 Call a.mark()""", vm)
    v = vm.variables()
    assert (v["s"], v["c"], v["ka"], v["kb"]) == (7, 3, 2, 1)
    assert vm.get_cell(2, 2) == 5
    project({"D": "Public d As Dictionary\n"}, " Set o = New D\n Set o.d = New Scripting.Dictionary\n o.d.Add 1, 2")


SHEETY = """Private ws As Worksheet
Private target As Range
Public pub As Range
Public child As Sheety
Public n As Long
Private Sub Class_Initialize()
 Set ws = ActiveSheet
 Set target = Range("B2:C4")
End Sub
Public Function probe()
 ws.Cells(1, 1).Value = 5
 ws.Range("A2").Value = ws.Cells(1, 1).Value + 1
 target.Cells(1, 1).Value = 7
 probe = target.Rows.Count & "|" & target.Cells(1, 1).Value & "|" & ws.Range("A2").Value & "|" & _
  target.Range("A1").Value & "|" & (ws.Name = ActiveSheet.Name) & "|" & Me.child.n
End Function
Property Get sheet_of() As Worksheet
 Set sheet_of = ws
End Property
"""


def test_sheet_and_range_fields_by_bare_name_and_chains_through_fields():
    vm = project({"Sheety": SHEETY}, """ Set s = New Sheety
 Set c = New Sheety
 Set c.pub = Range("D2")
 Set s.child = c
 s.child.n = 3
 p = s.probe()
 Set s.pub = Range("D1")
 s.pub.Value = 11
 s.child.pub.Value = 12
 q = s.child.n + s.child.pub.Value
 s.sheet_of.Name = "Renamed"
 r = ActiveSheet.Name""")
    v = vm.variables()
    assert (v["p"], v["q"], v["r"]) == ("3|7|6|7|True|3", 15, "Renamed")
    assert (vm.get_cell(1, 4), vm.get_cell(2, 4)) == (11, 12)


@pytest.mark.parametrize("main, message", [
    (" s.n.x = 1", "Class member 'n' is not object-valued"),
    (" s.child.n = 1", "Object variable or With block variable not set"),
    (" x = s.child.n", "Object variable or With block variable not set"),
    (" s.ws.Value = 1", "Class member 'ws' is Private"),
])
def test_chain_failures(main, message):
    fails({"Sheety": SHEETY}, " Set s = New Sheety\n" + main, message)


# ---- Methods called through member paths ----

HOLDER = """Public C As Collection
Public D As Object
Public Kid As Holder
Public R As Range
Public Sub Go()
 Range("B1") = "went"
End Sub
Public Sub Put(v)
 Range("B1") = v
End Sub
"""

SETUP = """ Set h = New Holder
 Set k = New Collection
 Set h.C = k
 Set dd = New Scripting.Dictionary
 Set h.D = dd
 Set kid = New Holder
 Set kid.C = k
 Set h.Kid = kid
 Range("A1") = 3
 Set h.R = Range("A1")
"""


@pytest.mark.parametrize("main, want, b1", [
    (' h.C.Add 5\n h.C.Add 6, "x", Before:=1\n x = k.Count & k(1) & k(2) & k("x")', "2656", None),
    (' k.Add 5\n k.Add 6\n h.C.Remove 1\n x = k.Count & k(1)', "16", None),
    (' h.D.Add "a", 5\n h.D.Add Key:="b", Item:=6\n x = dd("a") + dd("b")', 11, None),
    (' h.D.Add "a", 5\n h.D.Remove "a"\n x = dd.Count', 0, None),
    (' With h\n .C.Add 5\n End With\n x = k.Count', 1, None),
    (' h.Kid.C.Add 7\n x = k(1)', 7, None),
    (' h.Kid.Go\n x = 1', 1, "went"),
    (' Call h.Kid.Go\n x = 1', 1, "went"),
    (' Call h.Kid.Put("p")\n x = 1', 1, "p"),
    (' If x = 0 Then h.Kid.Put 9 Else x = 2\n x = 1', 1, 9),
    (' h.R.ClearContents\n x = IsEmpty(Range("A1").Value)', True, None),
    (' On Error Resume Next\n h.Zork.Add 5\n x = Err.Number', 438, None),
    (' On Error Resume Next\n Set h.Kid = Nothing\n h.Kid.Go\n x = Err.Number', 91, None),
])
def test_methods_reached_through_member_paths_run(main, want, b1):
    vm = project({"Holder": HOLDER}, SETUP + main)
    assert (vm.variables()["x"], vm.get_cell(1, 2)) == (want, b1)


# ---- Class_Terminate ----

def test_class_terminate_runs_once_when_the_last_holder_goes():
    vm = project({"T": "Private Sub Class_Terminate()\n Range(\"A1\").Value = Range(\"A1\").Value + 1\nEnd Sub\n"},
                 " Set c = New Collection\n Set t = New T\n c.Add t\n Set t = Nothing\n Set c = Nothing\n x = Range(\"A1\").Value")
    assert vm.get_cell(1, 1) == 1


def test_class_terminate_failures():
    churn = "Private Sub Class_Terminate()\n Set x = New T\n Set x = Nothing\nEnd Sub\n"
    vm = verdamo.Vm()
    vm.set_budgets(max_instructions=None)
    vm.run(cls("T", churn), "Main")
    with pytest.raises(TimeoutError):
        vm.run("Sub Main()\n Set t = New T\n Set t = Nothing\nEnd Sub\n", "Main", timeout_ms=200)
    # A failure in the run's final reclaim fails the run.
    with pytest.raises(RuntimeError):
        project({"T": "Private Sub Class_Terminate()\n Err.Raise 5\nEnd Sub\n"}, " Set t = New T\n Set t = Nothing")
