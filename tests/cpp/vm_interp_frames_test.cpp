// Each call of a procedure has its own variables, as in VBA: tables of whole
// modules, each checking one variable of Main (or the failure): locals per
// call beside recursion, nested calls, loops, module-level variables and
// parameters; the forms that live in a call's frame (a Function's result,
// array parameters, module-level containers, results that are objects or are
// indexed); class procedures; and what is refused before the run.
#include <gtest/gtest.h>

#include "vm_interp_helpers.h"

using namespace vm_test;

TEST(VmInterpFrames, EachCallHasItsOwnLocals) {
    run_module_cases({
        // A typed local starts at 0 at every call: 1, 2, 3 (not 1, 3, 6).
        {"Function Acc(n)\n Dim t As Double\n t = t + n\n Acc = t\nEnd Function\n"
         "Sub Main()\n v = Acc(1) & \",\" & Acc(2) & \",\" & Acc(3)\nEnd Sub\n",
         "v", "Str(\"1,2,3\")"},
        // A callee's Dim t, or its undeclared t, leaves the caller's t alone.
        {"Sub S()\n Dim t\n t = 99\nEnd Sub\nSub Main()\n Dim t\n t = 10\n S\n v = t\nEnd Sub\n", "v", "Integer(10)"},
        {"Sub S()\n t = 99\nEnd Sub\nSub Main()\n t = 10\n S\n v = t\nEnd Sub\n", "v", "Integer(10)"},
        // The caller's variables are not the callee's: w starts Empty there.
        {"Function Peek()\n w = w & \"x\"\n Peek = w\nEnd Function\nSub Main()\n w = \"abc\"\n v = Peek() & w\nEnd Sub\n",
         "v", "Str(\"xabc\")"},
        // A name the callee only reads is its own too; reading it unassigned is refused.
        {"Function Peek()\n Peek = w\nEnd Function\nSub Main()\n w = 1\n v = Peek()\nEnd Sub\n", "v",
         "ERR: Undefined variable: 'w'"},
        // Recursion keeps one set of locals per level.
        {"Function Fib(n)\n Dim a, b\n If n < 2 Then\n  Fib = n\n Else\n  a = Fib(n - 1)\n  b = Fib(n - 2)\n  Fib = a + b\n"
         " End If\nEnd Function\nSub Main()\n v = Fib(10)\nEnd Sub\n",
         "v", "Integer(55)"},
        {"Function SumTo(n)\n Dim s\n s = n\n If n > 0 Then s = s + SumTo(n - 1)\n SumTo = s\nEnd Function\n"
         "Sub Main()\n v = SumTo(20)\nEnd Sub\n",
         "v", "Integer(210)"},
        // Nested calls with locals of the same names.
        {"Function Inner(n)\n Dim t\n t = n + 1\n Inner = t\nEnd Function\n"
         "Function Outer(n)\n Dim t\n t = n * 2\n Outer = Inner(t) + t\nEnd Function\n"
         "Sub Main()\n t = 1000\n v = Outer(5) + t\nEnd Sub\n",
         "v", "Integer(1021)"},
        // A Dim in a loop declares once: the variable, array or object goes on.
        {"Sub Main()\n For i = 1 To 3\n  Dim s As Long\n  s = s + i\n Next\n v = s\nEnd Sub\n", "v", "Integer(6)"},
        {"Sub Main()\n For i = 1 To 3\n  Dim a(2)\n  a(i - 1) = i\n Next\n v = a(0) + a(1) + a(2)\nEnd Sub\n", "v",
         "Integer(6)"},
        {"Sub Main()\n For i = 1 To 3\n  Dim c As New Collection\n  c.Add i\n Next\n v = c.Count\nEnd Sub\n", "v",
         "Integer(3)"},
        // Module-level variables are shared; a local of the same name hides one.
        {"Dim g\nSub Inc()\n g = g + 1\nEnd Sub\nFunction L()\n Dim g\n g = 100\n L = g\nEnd Function\n"
         "Sub Main()\n Inc\n Inc\n x = L()\n v = g & \"/\" & x\nEnd Sub\n",
         "v", "Str(\"2/100\")"},
        {"Dim n As Long\nSub Tick()\n n = n + 1\nEnd Sub\nSub Main()\n Tick\n Tick\n Tick\n v = n\nEnd Sub\n", "v",
         "Integer(3)"},
        // A name resolves where the code is written: a procedure that does not
        // declare n reaches the module's n, never its caller's local n.
        {"Dim n As Long\nSub Show()\n v = v & n & \",\"\n n = n + 1\nEnd Sub\n"
         "Sub Inner()\n Dim n\n n = 7\n Show\n v = v & n & \",\"\nEnd Sub\n"
         "Dim v\nSub Main()\n n = 100\n Inner\n v = v & n\nEnd Sub\n",
         "v", "Str(\"100,7,101\")"},
        {"Dim total As Double\nSub AddTo(x)\n total = total + x\nEnd Sub\n"
         "Function Work()\n Dim total\n total = 0\n AddTo 5\n Work = total\nEnd Function\n"
         "Sub Main()\n total = 1\n w = Work()\n v = w & \"/\" & total\nEnd Sub\n",
         "v", "Str(\"0/6\")"},
        // The same through recursion, and for an object variable.
        {"Dim n As Long\nFunction F(k)\n Dim n As Long\n n = k\n Bump\n If k > 0 Then F = F(k - 1) + n Else F = 0\n"
         "End Function\nSub Bump()\n n = n + 1\nEnd Sub\nSub Main()\n n = 100\n x = F(4)\n v = x & \"/\" & n\nEnd Sub\n",
         "v", "Str(\"10/105\")"},
        {"Dim r As Range\nSub Show()\n v = r.Address\nEnd Sub\nDim v\n"
         "Sub Inner()\n Dim r As Range\n Set r = Range(\"C3\")\n Show\nEnd Sub\n"
         "Sub Main()\n Set r = Range(\"B1\")\n Inner\nEnd Sub\n",
         "v", "Str(\"$B$1\")"},
        // A parameter named like a module-level variable is the procedure's own
        // the same way: Show reads and bumps the module's n, not Inner's.
        {"Dim n As Long\nSub Show()\n v = v & n & \",\"\n n = n + 1\nEnd Sub\n"
         "Sub Inner(n)\n Show\n v = v & n & \",\"\nEnd Sub\n"
         "Dim v\nSub Main()\n n = 100\n Inner 7\n v = v & n\nEnd Sub\n",
         "v", "Str(\"100,7,101\")"},
        // ByRef still reaches the caller's caller's variable; ByVal copies.
        {"Dim n\nSub Bump(n)\n n = n + 1\n Show\nEnd Sub\nSub Show()\n v = v & n & \",\"\nEnd Sub\n"
         "Sub Pass(k)\n Bump k\nEnd Sub\nDim v\nSub Main()\n n = 100\n x = 5\n Pass x\n v = v & x & \",\" & n\nEnd Sub\n",
         "v", "Str(\"100,6,100\")"},
        {"Dim n\nFunction Twice(ByVal n)\n n = n * 2\n Twice = n + Peek()\nEnd Function\nFunction Peek()\n Peek = n\nEnd Function\n"
         "Sub Main()\n n = 100\n x = 3\n w = Twice(x)\n v = w & \",\" & x & \",\" & n\nEnd Sub\n",
         "v", "Str(\"106,3,100\")"},
        // An object parameter and an array parameter under module-level names.
        {"Dim r As Range\nSub Show()\n v = v & r.Address & \",\"\nEnd Sub\nDim v\n"
         "Sub Inner(r As Range)\n Show\n v = v & r.Address\nEnd Sub\n"
         "Sub Main()\n Set r = Range(\"B1\")\n Inner Range(\"C3\")\nEnd Sub\n",
         "v", "Str(\"$B$1,$C$3\")"},
        {"Dim a(2)\nFunction Total(a())\n Total = a(0) + a(1) + UBound(a) * 100 + First()\nEnd Function\n"
         "Function First()\n First = a(0) * 1000\nEnd Function\n"
         "Sub Main()\n a(0) = 1\n Dim b(1)\n b(0) = 5\n b(1) = 6\n v = Total(b)\nEnd Sub\n",
         "v", "Integer(1111)"},
        // Recursion: each level's n is its own, Bump reaches the module's.
        {"Dim n As Long\nFunction F(n)\n Bump\n If n > 0 Then F = n + F(n - 1) Else F = 0\nEnd Function\n"
         "Sub Bump()\n n = n + 1\nEnd Sub\nSub Main()\n n = 100\n x = F(4)\n v = x & \"/\" & n\nEnd Sub\n",
         "v", "Str(\"10/105\")"},
        // ReDim declares a name the module does not have; a module's array it resizes.
        {"Sub Make()\n ReDim a(5)\nEnd Sub\nSub Main()\n a = 1\n Make\n v = a\nEnd Sub\n", "v", "Integer(1)"},
        {"Dim a()\nSub Make()\n ReDim a(5)\nEnd Sub\nSub Main()\n Make\n v = UBound(a)\nEnd Sub\n", "v", "Integer(5)"},
        // A Const of a callee is its own.
        {"Sub S()\n Const k = 5\nEnd Sub\nSub Main()\n k = 1\n S\n v = k\nEnd Sub\n", "v", "Integer(1)"},
        // Parameters as before: ByRef gives the last value back, ByVal does not.
        {"Sub Bump(x)\n Dim t\n t = 5\n x = x + t\nEnd Sub\nSub Main()\n t = 1\n Bump t\n v = t\nEnd Sub\n", "v",
         "Integer(6)"},
        {"Sub B(ByVal x)\n x = 9\nEnd Sub\nSub Main()\n t = 1\n B t\n v = t\nEnd Sub\n", "v", "Integer(1)"},
        // A callee that fails gives the caller its variables back.
        {"Sub Bad()\n Dim t\n t = 5\n x = 1 / 0\nEnd Sub\nSub Main()\n On Error Resume Next\n t = 1\n Bad\n"
         " v = t & \"/\" & Err.Number\nEnd Sub\n",
         "v", "Str(\"1/11\")"},
        // Object variables too: the callee's r is not the caller's.
        {"Sub S()\n Dim r As Range\n Set r = Range(\"B2\")\nEnd Sub\nSub Main()\n Dim r As Range\n"
         " Set r = Range(\"A1\")\n S\n v = r.Address\nEnd Sub\n",
         "v", "Str(\"$A$1\")"},
        {"Function Cnt()\n Set c = New Collection\n c.Add 1\n Cnt = c.Count\nEnd Function\nSub Main()\n"
         " Set c = New Collection\n c.Add 1\n c.Add 2\n x = Cnt()\n v = x & \"/\" & c.Count\nEnd Sub\n",
         "v", "Str(\"1/2\")"},
    });
}

TEST(VmInterpFrames, FormsThatLiveInTheFrame) {
    run_module_cases({
        // A Function's own name read before its first assignment: Empty (its type's empty value).
        {"Function Cnt(k)\n For i = 1 To k\n  Cnt = Cnt + 1\n Next\nEnd Function\nSub Main()\n v = Cnt(4)\nEnd Sub\n",
         "v", "Integer(4)"},
        {"Function Z() As String\n Z = Z & \"z\"\nEnd Function\nSub Main()\n v = Z()\nEnd Sub\n", "v", "Str(\"z\")"},
        // A Function without arguments called without parentheses.
        {"Function Total()\n Total = 41\nEnd Function\nSub Main()\n v = Total + 1\nEnd Sub\n", "v", "Integer(42)"},
        // Array parameters.
        {"Function S(a() As Double)\n For i = LBound(a) To UBound(a)\n  S = S + a(i)\n Next\nEnd Function\n"
         "Sub Main()\n Dim v3(1 To 3) As Double\n v3(1) = 1: v3(2) = 2: v3(3) = 3.5\n v = S(v3)\nEnd Sub\n",
         "v", "Float(6.5)"},
        {"Function U(a())\n U = UBound(a)\nEnd Function\nSub Main()\n Dim w(4)\n v = U(w)\nEnd Sub\n", "v",
         "Integer(4)"},
        // A call's result indexed.
        {"Sub Main()\n s = \"a b c\"\n v = Split(s, \" \")(1)\nEnd Sub\n", "v", "Str(\"b\")"},
        {"Function P()\n P = Array(5, 6, 7)\nEnd Function\nSub Main()\n v = P()(2)\nEnd Sub\n", "v", "Integer(7)"},
        {"Sub Main()\n v = Split(\"a-b\", \"-\")(2)\nEnd Sub\n", "v", "ERR: Subscript out of range"},
        {"Sub Main()\n v = Len(\"abc\")(1)\nEnd Sub\n", "v", "ERR: Type mismatch"},
        // A module-level array or Collection used in another procedure.
        {"Dim m(1 To 3)\nSub Fill()\n m(1) = 5\nEnd Sub\nSub Main()\n Fill\n v = m(1) + UBound(m)\nEnd Sub\n", "v",
         "Integer(8)"},
        {"Dim m(2) As Long\nSub Main()\n v = TypeName(m(0)) & m(0)\nEnd Sub\n", "v", "Str(\"Long0\")"},
        {"Dim c As New Collection\nSub Fill()\n c.Add 7\nEnd Sub\nSub Main()\n Fill\n v = c(1) + c.Count\nEnd Sub\n",
         "v", "Integer(8)"},
        {"Dim c As Collection\nSub Fill()\n Set c = New Collection\n c.Add 7\nEnd Sub\nSub Main()\n Fill\n v = c(1)\nEnd Sub\n",
         "v", "Integer(7)"},
        // A For Each cell passed to a Range parameter.
        {"Sub Twice(x As Range)\n x.Offset(0, 1).Value = x.Value * 2\nEnd Sub\nSub Main()\n Range(\"A1\") = 1\n"
         " Range(\"A2\") = 2\n For Each c In Range(\"A1:A2\")\n  Twice c\n Next\n v = Range(\"B1\") + Range(\"B2\")\nEnd Sub\n",
         "v", "Integer(6)"},
    });
}

TEST(VmInterpFrames, FunctionsThatReturnObjects) {
    const std::string f = "Function F() As Range\n Set F = Range(\"B3\")\nEnd Function\n";
    const std::string g = "Function G(n) As Range\n Set G = Cells(n, 2)\nEnd Function\n";
    const std::string main = "Sub Main()\n Range(\"B3\") = 2\n Range(\"B4\") = 3\n";
    const std::vector<std::string> srcs = {
        f + main + " Range(\"D1\") = F()\n v = Range(\"D1\").Value\nEnd Sub\n",
        f + main + " Dim r As Range\n Set r = F()\n v = r.Address\nEnd Sub\n",
        f + main + " v = F().Address & F.Offset(1, 0).Value & F.Address\nEnd Sub\n",
        f + main + " Set r = F\n v = r.Row\nEnd Sub\n",
        g + main + " v = G(3) + G(4).Value\nEnd Sub\n",
        g + main + " Dim r As Range\n Set r = G(4)\n v = r.Address\nEnd Sub\n",
        "Function MakeC() As Collection\n Set MakeC = New Collection\n MakeC.Add 5\nEnd Function\n"
        "Sub Main()\n v = MakeC()(1)\nEnd Sub\n",
        "Function MakeC() As Collection\n Set MakeC = New Collection\nEnd Function\nSub Main()\n v = MakeC()\nEnd Sub\n",
        "Function Unset() As Range\nEnd Function\nSub Main()\n v = Unset()\nEnd Sub\n",
        // A Variant Function that Sets its name gives the object.
        "Function Pick()\n Set Pick = Range(\"B3\")\nEnd Function\n" + main + " v = Pick().Address\nEnd Sub\n",
    };
    const char* wants[] = {"Integer(2)",
                           "Str(\"$B$3\")",
                           "Str(\"$B$33$B$3\")",
                           "Integer(3)",
                           "Integer(5)",
                           "Str(\"$B$4\")",
                           "Integer(5)",
                           "ERR: Object doesn't support this property or method",
                           "ERR: Object variable or With block variable not set",
                           "Str(\"$B$3\")"};
    std::vector<ModuleCase> cases;
    for (size_t i = 0; i < srcs.size(); ++i) cases.push_back({srcs[i].c_str(), "v", wants[i]});
    run_module_cases(cases);
}

TEST(VmInterpFrames, ClassProcedures) {
    const std::string account =
        "VERSION 1.0 CLASS\nAttribute VB_Name = \"Account\"\nPrivate m As Double\nPublic total\n"
        "Property Get Bal() As Double\n Bal = m\nEnd Property\nProperty Let Bal(x As Double)\n m = x\nEnd Property\n"
        "Sub Deposit(x)\n Bal = Bal + x\nEnd Sub\n"
        "Function Two()\n Two = 2\nEnd Function\nFunction Four()\n Four = Two * 2\nEnd Function\n"
        "Sub Work()\n Dim t\n t = 5\n total = total + t\n g = g + 1\nEnd Sub\n"
        "Function Fact(n)\n Dim r\n If n <= 1 Then r = 1 Else r = n * Fact(n - 1)\n Fact = r\nEnd Function\n"
        "Function Runs()\n Runs = Runs + 1\nEnd Function\n"
        "Function Hide()\n Dim g\n g = 50\n BumpG\n Hide = g\nEnd Function\n"
        "Sub Put(g)\n BumpG\n total = g\nEnd Sub\n";
    run_module_cases(
        {
            // Its own Property without Me: Bal = Bal + x reads Get and calls Let.
            {"Sub Main()\n Dim a As New Account\n a.Deposit 5\n a.Deposit 7\n v = a.Bal\nEnd Sub\n", "v", "Integer(12)"},
            // Functions without arguments by bare name, inside and outside the class.
            {"Sub Main()\n Dim a As New Account\n v = a.Two & a.Four\nEnd Sub\n", "v", "Str(\"24\")"},
            {"Sub Main()\n Dim col As New Collection\n Set a = New Account\n col.Add a\n v = col(1).Two() + col(1).Four\nEnd Sub\n",
             "v", "Integer(6)"},
            // A method's locals are its own; module-level variables are shared.
            {"Dim g\nSub Main()\n Dim a As New Account\n t = 1\n a.Work\n a.Work\n v = t & \"/\" & a.total & \"/\" & g\nEnd Sub\n",
             "v", "Str(\"1/10/2\")"},
            // A method's local that hides a module-level variable is not what a
            // procedure it calls reaches.
            {"Dim g\nSub BumpG()\n g = g + 1\nEnd Sub\nSub Main()\n Dim a As New Account\n g = 1\n x = a.Hide()\n"
             " v = x & \"/\" & g\nEnd Sub\n",
             "v", "Str(\"50/2\")"},
            // So is a method's parameter of that name; Property Let's and a
            // method's parameter x leave the module's x alone.
            {"Dim g\nSub BumpG()\n g = g + 1\nEnd Sub\nSub Main()\n Dim a As New Account\n g = 1\n a.Put 40\n"
             " v = a.total & \"/\" & g\nEnd Sub\n",
             "v", "Str(\"40/2\")"},
            {"Dim x\nSub Main()\n x = 3\n Dim a As New Account\n a.Bal = 9\n a.Deposit 1\n v = a.Bal & \"/\" & x\nEnd Sub\n",
             "v", "Str(\"10/3\")"},
            {"Sub Main()\n Dim a As New Account\n v = a.Fact(6)\nEnd Sub\n", "v", "Integer(720)"},
            {"Sub Main()\n Dim a As New Account\n v = a.Runs() + a.Runs()\nEnd Sub\n", "v", "Integer(2)"},
        },
        {{"Account", account}});
}

TEST(VmInterpFrames, RefusedBeforeOrWhereTheyStand) {
    run_module_cases({
        // name(a, b) without Call: VBA's compiler refuses it, so nothing runs.
        {"Sub PutVal(a, b)\n Range(\"A1\") = a + b\nEnd Sub\nSub Main()\n v = 1\n PutVal(1, 2)\nEnd Sub\n", "v",
         "ERR: 'putval(...)' with 2 arguments in parentheses needs Call (VBA: Expected: =)"},
        {"Sub PutVal(a, b)\n v = a + b\nEnd Sub\nSub Main()\n Call PutVal(1, 2)\n PutVal 1, 2\n v = 3\nEnd Sub\n", "v",
         "Integer(3)"},
        // ActiveCell and Selection are refused where they stand, not before; a
        // variable of that name is the module's own.
        {"Sub Main()\n v = 1\n If v = 2 Then ActiveCell.Value = 3\n v = 5\nEnd Sub\n", "v", "Integer(5)"},
        {"Sub Main()\n v = 1\n Set r = Selection\n v = 5\nEnd Sub\n", "v",
         "ERR: Selection is not supported: a workbook here has no active cell, selection or window"},
        {"Sub Main()\n Dim selection\n selection = 4\n v = selection\nEnd Sub\n", "v", "Integer(4)"},
        // One argument in parentheses is a value passed: fine.
        {"Sub Show(a)\n a = 9\nEnd Sub\nSub Main()\n x = 1\n Show(x)\n v = x\nEnd Sub\n", "v", "Integer(1)"},
    });
}

TEST(VmInterpFrames, EntryVariablesLastUntilTheNextRun) {
    vm::Vm vm;
    ASSERT_EQ(run(vm, "Dim g\nSub Main()\n g = g + 1\n x = 5\nEnd Sub\n"), "ok");
    EXPECT_EQ(dbg(vm, "x"), "Integer(5)");
    EXPECT_EQ(dbg(vm, "g"), "Integer(1)");
    // The next run's Main has its own x; g, module-level, goes on.
    EXPECT_EQ(run(vm, "Dim g\nSub Main()\n g = g + 1\n y = x\nEnd Sub\n"), "Undefined variable: 'x'");
    EXPECT_EQ(dbg(vm, "x"), "Str(\"<unset>\")");
    EXPECT_EQ(dbg(vm, "g"), "Integer(2)");
    // A local of the entry Sub that hides a module-level variable gives it back.
    ASSERT_EQ(run(vm, "Dim g\nSub Main()\n Dim g\n g = 100\nEnd Sub\n"), "ok");
    EXPECT_EQ(dbg(vm, "g"), "Integer(2)");
}

// The entry Sub's objects end with its run: their Class_Terminate runs then,
// and its failure is that run's, never the next one's.
TEST(VmInterpFrames, EntryObjectsEndWithTheirRun) {
    const std::string k = "VERSION 1.0 CLASS\nAttribute VB_Name = \"K\"\nPublic v\n"
                          "Private Sub Class_Terminate()\n Range(\"C1\") = \"terminated \" & v\n x = 1 / 0\nEnd Sub\n";
    auto run_with_class = [&](vm::Vm& vm, const std::string& main) {
        return vm_test::run_project(vm, {{"K", k}, {"Module1", main}});
    };
    vm::Vm vm;
    EXPECT_EQ(run_with_class(vm, "Sub Main()\n Dim o As K\n Set o = New K\n o.v = \"first\"\n n = 3\nEnd Sub\n"),
              "Division by zero");
    EXPECT_EQ(verdamo_types::debug_text(vm.get_cell(1, 3).value()), "Str(\"terminated first\")");
    // Its values stay for Vm.variables; the next run is not touched.
    EXPECT_EQ(dbg(vm, "n"), "Integer(3)");
    EXPECT_EQ(run_with_class(vm, "Sub Main()\n Range(\"C1\") = \"second\"\nEnd Sub\n"), "ok");
    EXPECT_EQ(verdamo_types::debug_text(vm.get_cell(1, 3).value()), "Str(\"second\")");
}
