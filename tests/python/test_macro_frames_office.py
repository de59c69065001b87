"""Macros of several procedures run here and by LibreOffice's VBA mode on the
same blank sheet, compared cell by cell: each call's own locals (typed and
untyped, declared in a loop, beside recursion and nested calls), module-level
variables beside locals of the same names, ByRef and ByVal parameters, a
Function's result read before it is set, Functions called without
parentheses, array parameters, indexed results, module-level arrays and
Collections, Functions that return a Range and a For Each cell passed to a
Range parameter, and Static variables (typed, arrays, Collections, in
recursion, beside other procedures' and the module's names, Static
procedures, in a loop). Every case is generated once (fixed seed) into one module
with names of its own and writes one row. LibreOffice's VBA mode is a
partial oracle: where it does not give VBA's answer the case is listed in
KNOWN, one row and one reason each, so a new difference fails."""
import random

import verdamo
from office import assert_known_differences, first_column_differences, vba_mode_cells

SEED = 95


def quoted(text):
    return '"' + text.replace('"', '""') + '"'


def cases(rng):
    """(name, module-level text, statements of Main leaving a value in v)."""
    out = []
    for k in range(4):
        args = [rng.randint(-9, 9) for _ in range(rng.randint(2, 4))]
        typ = rng.choice(["As Double", "As Long", ""])
        calls = ' & "," & '.join(f"Acc{k}({a})" for a in args)
        out.append((f"acc{k}", f"Function Acc{k}(n)\n    Dim t {typ}\n    t = t + n\n    Acc{k} = t\nEnd Function",
                    f"v = {calls}"))
    for k in range(3):
        mine, theirs = rng.randint(1, 50), rng.randint(51, 99)
        declare = rng.choice(["Dim t\n    ", ""])
        out.append((f"callee_t{k}", f"Sub SetT{k}()\n    {declare}t = {theirs}\nEnd Sub",
                    f"t = {mine}: Call SetT{k}: v = t"))
    for k in range(2):
        word = "".join(rng.choice("xyz") for _ in range(3))
        out.append((f"peek{k}", f"Function Peek{k}()\n    w = w & {quoted(word)}\n    Peek{k} = w\nEnd Function",
                    f'w = "abc": v = Peek{k}() & "|" & w'))
    for k, n in enumerate(rng.sample(range(0, 16), 3)):
        out.append((f"fib{k}", f"Function Fib{k}(n)\n    Dim a, b\n    If n < 2 Then\n        Fib{k} = n\n    Else\n"
                               f"        a = Fib{k}(n - 1)\n        b = Fib{k}(n - 2)\n        Fib{k} = a + b\n"
                               f"    End If\nEnd Function", f"v = Fib{k}({n})"))
    for k, n in enumerate(rng.sample(range(0, 30), 2)):
        out.append((f"sumto{k}", f"Function SumTo{k}(n)\n    Dim s\n    s = n\n    If n > 0 Then s = s + SumTo{k}(n - 1)\n"
                                 f"    SumTo{k} = s\nEnd Function", f"v = SumTo{k}({n})"))
    for k in range(2):
        a, b = rng.randint(1, 9), rng.randint(1, 9)
        out.append((f"nested{k}", f"Function In{k}(n)\n    Dim t\n    t = n + {a}\n    In{k} = t\nEnd Function\n"
                                  f"Function Out{k}(n)\n    Dim t\n    t = n * {b}\n    Out{k} = In{k}(t) + t\nEnd Function",
                    f"t = 1000: v = Out{k}({rng.randint(1, 9)}) + t"))
    for k in range(3):
        n = rng.randint(0, 6)
        out.append((f"dim_loop{k}", f"Function Looped{k}(k)\n    Dim i\n    For i = 1 To k\n        Dim s As Long\n"
                                    f"        s = s + i\n    Next\n    Looped{k} = s\nEnd Function", f"v = Looped{k}({n})"))
    for k in range(2):
        d, times = rng.randint(1, 5), rng.randint(1, 4)
        out.append((f"module_and_local{k}",
                    f"Dim g{k}\nSub IncG{k}()\n    g{k} = g{k} + {d}\nEnd Sub\n"
                    f"Function LocalG{k}()\n    Dim g{k}\n    g{k} = 100\n    LocalG{k} = g{k}\nEnd Function",
                    ": ".join([f"Call IncG{k}"] * times) + f": x = LocalG{k}(): v = g{k} & \"/\" & x"))
    for k in range(2):
        start = rng.randint(0, 9)
        out.append((f"byref{k}", f"Sub Bump{k}(x)\n    Dim t\n    t = 5\n    x = x + t\nEnd Sub\n"
                                 f"Sub Keep{k}(ByVal x)\n    x = 0\nEnd Sub",
                    f"t = {start}: Bump{k} t\n    Keep{k} t: v = t"))
    for k in range(2):
        n = rng.randint(0, 5)
        out.append((f"own_name{k}", f"Function Cnt{k}(k)\n    Dim i\n    For i = 1 To k\n        Cnt{k} = Cnt{k} + 1\n"
                                    f"    Next\nEnd Function", f"v = Cnt{k}({n}) & \"|\" & IsEmpty(Never{k}())"))
        out[-1] = (out[-1][0], out[-1][1] + f"\nFunction Never{k}()\nEnd Function", out[-1][2])
    out.append(("own_name_unassigned", "Function Once(k)\n    If k > 0 Then Once = k\nEnd Function",
                "x = Once(2): v = IsEmpty(Once(0))"))
    for k in range(2):
        r = rng.randint(1, 99)
        out.append((f"bare{k}", f"Function Seven{k}()\n    Seven{k} = {r}\nEnd Function", f"v = Seven{k} + 1"))
    for k in range(2):
        values = [rng.randint(-9, 9) for _ in range(rng.randint(1, 4))]
        fill = ": ".join(f"arr({i + 1}) = {x}" for i, x in enumerate(values))
        out.append((f"array_param{k}",
                    f"Function SumArr{k}(a() As Double)\n    Dim i\n    For i = LBound(a) To UBound(a)\n"
                    f"        SumArr{k} = SumArr{k} + a(i)\n    Next\nEnd Function\n"
                    f"Function Span{k}(a())\n    Span{k} = UBound(a) - LBound(a)\nEnd Function",
                    f"Dim arr{k}({len(values)}) As Double\n    " + fill.replace("arr(", f"arr{k}(")
                    + f"\n    Dim w{k}(2 To {rng.randint(2, 7)})\n    v = SumArr{k}(arr{k}) & \"|\" & Span{k}(w{k})"))
    for k in range(3):
        words = ["".join(rng.choice("abc") for _ in range(rng.randint(1, 3))) for _ in range(rng.randint(2, 4))]
        i = rng.randint(0, len(words) - 1)
        out.append((f"split_index{k}", "", f"v = Split({quoted(' '.join(words))}, \" \")({i})"))
    for k in range(2):
        items = [rng.randint(0, 99) for _ in range(3)]
        out.append((f"call_index{k}", f"Function Items{k}()\n    Items{k} = Array({', '.join(map(str, items))})\nEnd Function",
                    f"v = Items{k}()({rng.randint(0, 2)})"))
    for k in range(2):
        x = rng.randint(1, 99)
        out.append((f"module_array{k}", f"Dim m{k}(1 To 3)\nSub FillM{k}()\n    m{k}(2) = {x}\nEnd Sub",
                    f"Call FillM{k}: v = m{k}(2) & \"/\" & UBound(m{k})"))
    for k in range(2):
        x = rng.randint(1, 99)
        out.append((f"module_collection{k}", f"Dim mc{k} As New Collection\nSub AddM{k}()\n    mc{k}.Add {x}\nEnd Sub",
                    f"Call AddM{k}: Call AddM{k}: v = mc{k}.Item(1) + mc{k}.Count"))
    out.append(("module_collection_index", "Dim mci As New Collection\nSub AddMci()\n    mci.Add 5\nEnd Sub",
                "Call AddMci: v = mci(1)"))
    for k in range(2):
        row = 300 + 10 * k
        value = rng.randint(1, 99)
        out.append((f"range_function{k}", f"Function Rng{k}() As Range\n    Set Rng{k} = Range(\"J{row}\")\nEnd Function",
                    f"Range(\"J{row}\").Value = {value}: Range(\"J{row + 1}\").Value = {value + 1}\n"
                    f"    Dim r{k} As Range\n    Set r{k} = Rng{k}()\n"
                    f"    v = Rng{k}() & \"|\" & r{k}.Address & \"|\" & Rng{k}().Address & \"|\" & Rng{k}.Offset(1, 0).Value"))
    for k in range(2):
        row = 320 + 10 * k
        values = [rng.randint(1, 9) for _ in range(3)]
        fill = ": ".join(f"Cells({row + i}, 11).Value = {x}" for i, x in enumerate(values))
        out.append((f"foreach_param{k}", f"Sub Twice{k}(x As Range)\n    x.Offset(0, 1).Value = x.Value * 2\nEnd Sub",
                    f"{fill}\n    For Each c In Range(\"K{row}:K{row + 2}\")\n        Twice{k} c\n    Next\n"
                    f"    v = Cells({row}, 12).Value + Cells({row + 1}, 12).Value + Cells({row + 2}, 12).Value"))
    out += static_cases(rng)
    return out


def static_cases(rng):
    """Static variables: kept from one call to the next, each procedure's own."""
    out = []
    for k in range(3):
        typ, step = rng.choice(["", " As Long", " As Double"]), rng.randint(1, 9)
        out.append((f"static_counter{k}", f"Function Tally{k}()\n    Static n{typ}\n    n = n + {step}\n"
                                          f"    Tally{k} = n\nEnd Function",
                    "v = " + ' & "," & '.join([f"Tally{k}()"] * rng.randint(2, 4))))
    out.append(("static_text_and_more", "Function Words()\n    Static t As String, c, d As Long\n"
                                        "    t = t & \"a\": c = c + 1: d = d + 2\n    Words = t & c & d\nEnd Function",
                "v = Words() & \"|\" & Words()"))
    # (A Static dynamic array grown by ReDim Preserve stops LibreOffice's run
    # of the whole module: that case is among the C++ tables only.)
    n = rng.randint(2, 4)
    out.append(("static_array", f"Function Slot(i)\n    Static a(1 To {n})\n    a(i) = a(i) + i\n"
                                f"    Slot = a(1) & \"-\" & a({n})\nEnd Function",
                f"v = Slot(1) & \"|\" & Slot({n}) & \"|\" & Slot(1)"))
    out.append(("static_new_collection", "Function Bag(x)\n    Static c As New Collection\n    c.Add x\n"
                                         "    Bag = c.Count & \":\" & c.Item(1)\nEnd Function",
                f"v = Bag({rng.randint(1, 9)}) & \"|\" & Bag(8) & \"|\" & Bag(9)"))
    out.append(("static_collection_set", "Function Hold(x)\n    Static c As Collection\n"
                                         "    If c Is Nothing Then Set c = New Collection\n    c.Add x\n"
                                         "    Hold = c.Count\nEnd Function", "v = Hold(1) & Hold(2) & Hold(3)"))
    for k, n in enumerate(rng.sample(range(1, 6), 2)):
        out.append((f"static_recursion{k}", f"Function Depth{k}(m)\n    Static n\n    n = n + 1\n"
                                            f"    If m > 0 Then Depth{k} = Depth{k}(m - 1) Else Depth{k} = n\nEnd Function",
                    f"v = Depth{k}({n}) & \"/\" & Depth{k}(0)"))
    out.append(("static_two_procedures", "Function SA()\n    Static s\n    s = s + 1\n    SA = s\nEnd Function\n"
                                         "Function SB()\n    Static s\n    s = s + 10\n    SB = s\nEnd Function",
                "v = SA() & SB() & SA() & SB()"))
    out.append(("static_beside_module", "Dim sg\nFunction Sg1()\n    Static sg\n    sg = sg + 1\n    Sg1 = sg\nEnd Function",
                f"sg = {rng.randint(50, 99)}: v = Sg1() & Sg1() & \"/\" & sg"))
    out.append(("static_beside_caller", "Function Sc1()\n    Static sc\n    sc = sc + 1\n    Sc1 = sc\nEnd Function\n"
                                        "Sub SetSc()\n    Dim sc\n    sc = 99\nEnd Sub",
                "sc = 7: v = Sc1() & Sc1()\n    Call SetSc: v = v & Sc1() & \"/\" & sc"))
    out.append(("static_function", "Static Function Heap()\n    x = x + 1\n    Dim y As Long\n    y = y + 2\n"
                                   "    Heap = x * 100 + y\nEnd Function", "v = Heap() & \"|\" & Heap() & \"|\" & Heap()"))
    out.append(("static_sub", "Dim piled\nStatic Sub Pile()\n    x = x + 1\n    piled = piled & x\nEnd Sub",
                "Call Pile: Call Pile: Call Pile: v = piled"))
    out.append(("static_in_loop", "Function Loops()\n    Dim i\n    For i = 1 To 3\n        Static s As Long\n"
                                  "        s = s + i\n    Next\n    Loops = s\nEnd Function", "v = Loops() & \",\" & Loops()"))
    return out


# Where LibreOffice's VBA mode differs from VBA: case -> reason.
KNOWN = {
    "own_name_unassigned": "a call that leaves the Function's name unassigned returns Empty in VBA; LibreOffice's "
                           "VBA mode returns 0 once an earlier call returned a number",
    "module_collection_index": "LibreOffice's VBA mode fails (error 380) reading a module-level Collection's item "
                               "as mci(1); VBA gives the item (mci.Item(1) agrees)",
    "static_array": "LibreOffice's VBA mode does not size a Static array declared with bounds (error 9 at its "
                    "first element); VBA keeps the array and its elements from call to call",
    "static_new_collection": "LibreOffice's VBA mode makes a new Collection for Static ... As New Collection at every "
                             "call; VBA keeps the one of the first call, so the count goes 1, 2, 3",
    "static_collection_set": "LibreOffice's VBA mode gives a Static object variable back as Nothing at the next call; "
                             "VBA keeps the Collection it was Set to",
    "static_function": "LibreOffice's VBA mode starts a Static Function's Dim'd variables afresh at each call; VBA "
                       "keeps every variable of a Static procedure, declared or not",
}


def module(rows):
    decls = [text for _, text, _ in rows if text]
    lines = ["Sub Main()", "    On Error Resume Next"]
    for row, (_, _, stmts) in enumerate(rows, 1):
        lines += ["    Err.Clear: v = Empty", "    " + stmts,
                  f"    Cells({row}, 1).Value = \"'\" & Err.Number & \"|\" & v"]
    lines.append("End Sub")
    # Module-level declarations stand above every procedure.
    heads = [d.split("\n")[0] for d in decls if d.startswith("Dim ")]
    bodies = ["\n".join(d.split("\n")[1:]) if d.startswith("Dim ") else d for d in decls]
    return "\n".join(heads) + "\n" + "\n".join(lines) + "\n" + "\n".join(b for b in bodies if b) + "\n"


def test_procedures_agree_with_libreoffice_vba_mode(tmp_path):
    rows = cases(random.Random(SEED))
    source = module(rows)
    vm = verdamo.Vm()
    vm.run(source, "Main")
    theirs, error = vba_mode_cells(source, tmp_path)
    assert error is None, error
    differences = first_column_differences(vm.cells(), theirs, [name for name, _, _ in rows], 1)
    assert_known_differences(differences, KNOWN)
    # Our own answers are VBA's: every case ran without an error.
    mine = vm.cells()
    assert all(str(mine.get((row, 1))).startswith("0|") for row in range(1, len(rows) + 1)), mine
