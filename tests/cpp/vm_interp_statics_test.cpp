// Static variables, as in VBA: a procedure's own, kept from one call to the
// next. Tables of whole modules, each checking one variable of Main (or the
// failure): the declaration forms, recursion, names shared with other
// procedures, the module and the caller, Static procedures, class procedures
// (one set per instance), the collector, and the values a Vm keeps from run
// to run.
#include <gtest/gtest.h>

#include "vm_interp_helpers.h"

using namespace vm_test;

namespace {

const std::string COUNTER = "Function Counter()\n Static n\n n = n + 1\n Counter = n\nEnd Function\n";

}  // namespace

TEST(VmInterpStatics, KeptFromOneCallToTheNext) {
    const std::string three = "Sub Main()\n v = Counter() & \",\" & Counter() & \",\" & Counter()\nEnd Sub\n";
    const std::string counter = COUNTER + three;
    const std::string dim_counter = "Function Counter()\n Dim n\n n = n + 1\n Counter = n\nEnd Function\n" + three;
    run_module_cases({
        {counter.c_str(), "v", "Str(\"1,2,3\")"},
        // Its neighbour with Dim starts afresh at every call.
        {dim_counter.c_str(), "v", "Str(\"1,1,1\")"},
        // Typed: the type's empty value at the first call; several names on one line.
        {"Function F()\n Static n As Long, s As String, b\n n = n + 1\n s = s & \"x\"\n b = b + 2\n"
         " F = TypeName(n) & n & s & b\nEnd Function\nSub Main()\n v = F() & \"|\" & F()\nEnd Sub\n",
         "v", "Str(\"Long1x2|Long2xx4\")"},
        // Arrays: fixed, and dynamic grown by ReDim Preserve.
        {"Function F()\n Static a(1 To 3)\n a(1) = a(1) + 1\n a(3) = a(3) & \"z\"\n F = a(1) & a(3) & UBound(a)\nEnd Function\n"
         "Sub Main()\n v = F() & \"|\" & F()\nEnd Sub\n",
         "v", "Str(\"1z3|2zz3\")"},
        {"Function F(x)\n Static a() As Long, n\n n = n + 1\n ReDim Preserve a(1 To n)\n a(n) = x\n"
         " F = a(1) + a(n) * 10\nEnd Function\nSub Main()\n v = F(1) & \"|\" & F(2) & \"|\" & F(3)\nEnd Sub\n",
         "v", "Str(\"11|21|31\")"},
        {"Function F()\n Static a(2)\n a(5) = 1\nEnd Function\nSub Main()\n v = F()\nEnd Sub\n", "v",
         "ERR: Subscript out of range"},
        // Objects: As New made at the first call only; Set by the procedure when Nothing.
        {"Function F()\n Static c As New Collection\n c.Add 1\n F = c.Count\nEnd Function\n"
         "Sub Main()\n v = F() & F() & F()\nEnd Sub\n",
         "v", "Str(\"123\")"},
        {"Function F()\n Static c As Collection\n If c Is Nothing Then Set c = New Collection\n c.Add 1\n F = c.Count\n"
         "End Function\nSub Main()\n v = F() & F()\nEnd Sub\n",
         "v", "Str(\"12\")"},
        {"Function F()\n Static r As Range\n If r Is Nothing Then Set r = Range(\"B2\") Else Set r = r.Offset(1, 0)\n"
         " F = r.Address\nEnd Function\nSub Main()\n v = F() & F()\nEnd Sub\n",
         "v", "Str(\"$B$2$B$3\")"},
        // A record of a user-defined type.
        {"Type Pt\n x As Long\nEnd Type\nFunction F()\n Static p As Pt\n p.x = p.x + 5\n F = p.x\nEnd Function\n"
         "Sub Main()\n v = F() & F()\nEnd Sub\n",
         "v", "Str(\"510\")"},
        // In a loop body the Static line runs again and resets nothing.
        {"Function F()\n For i = 1 To 3\n  Static n As Long\n  n = n + i\n Next\n F = n\nEnd Function\n"
         "Sub Main()\n v = F() & \",\" & F()\nEnd Sub\n",
         "v", "Str(\"6,12\")"},
        // Read before its Static line: already there.
        {"Function F()\n F = n & \"!\"\n Static n As Long\n n = n + 1\nEnd Function\nSub Main()\n v = F() & F()\nEnd Sub\n",
         "v", "Str(\"0!1!\")"},
        // Passed ByRef, it takes the callee's changes.
        {"Sub Inc(x)\n x = x + 1\nEnd Sub\nFunction F()\n Static n\n Inc n\n Inc n\n F = n\nEnd Function\n"
         "Sub Main()\n v = F() & F()\nEnd Sub\n",
         "v", "Str(\"24\")"},
        // The entry Sub's own, kept while it runs.
        {"Sub Main()\n Static w\n w = w & \"x\"\n v = w\nEnd Sub\n", "v", "Str(\"x\")"},
    });
}

TEST(VmInterpStatics, OneProceduresOwn) {
    const std::string beside_module = "Dim n\n" + COUNTER + "Sub Main()\n n = 100\n v = Counter() & Counter() & \"/\" & n\nEnd Sub\n";
    const std::string beside_caller = COUNTER + "Sub Main()\n n = 50\n v = Counter() & Counter() & \"/\" & n\nEnd Sub\n";
    const std::string unseen = COUNTER + "Sub Main()\n x = Counter()\n v = IsEmpty(n)\nEnd Sub\n";
    run_module_cases({
        // Recursion shares one value across levels: 4 deep, then once more.
        {"Function R(k)\n Static n\n n = n + 1\n If k > 0 Then R = R(k - 1) Else R = n\nEnd Function\n"
         "Sub Main()\n v = R(3) & \"/\" & R(0)\nEnd Sub\n",
         "v", "Str(\"4/5\")"},
        // Beside a local of the same name at each level.
        {"Function R(k)\n Static n\n Dim t\n n = n + 1\n t = n\n If k > 0 Then x = R(k - 1)\n R = t & n\nEnd Function\n"
         "Sub Main()\n v = R(2)\nEnd Sub\n",
         "v", "Str(\"13\")"},
        // Two procedures with a Static of the same name each keep their own.
        {"Function A()\n Static n\n n = n + 1\n A = n\nEnd Function\nFunction B()\n Static n\n n = n + 10\n B = n\n"
         "End Function\nSub Main()\n v = A() & B() & A() & B()\nEnd Sub\n",
         "v", "Str(\"110220\")"},
        // A module-level variable of the same name is untouched, and so are the
        // caller's variable and a callee's local of that name.
        {beside_module.c_str(), "v", "Str(\"12/100\")"},
        {beside_caller.c_str(), "v", "Str(\"12/50\")"},
        {"Sub G()\n n = 99\nEnd Sub\nFunction F()\n Static n\n n = n + 1\n G\n F = n\nEnd Function\n"
         "Sub Main()\n v = F() & F()\nEnd Sub\n",
         "v", "Str(\"12\")"},
        // Invisible to the callers: the caller's n is its own.
        {unseen.c_str(), "v", "ERR: Undefined variable: 'n'"},
        // Static Sub, Static Function: every variable they declare or assign;
        // module-level variables stay shared and parameters as they are.
        {"Static Sub S()\n x = x + 1\n Dim y As Long\n y = y + 2\n Range(\"A1\").Value = x * 100 + y\nEnd Sub\n"
         "Sub Main()\n S\n S\n S\n v = Range(\"A1\").Value\nEnd Sub\n",
         "v", "Integer(306)"},
        {"Dim g\nStatic Function F(p)\n g = g + 1\n p = p + 1\n k = k + p\n F = k & \"/\" & g\nEnd Function\n"
         "Sub Main()\n q = 1\n v = F(q) & \",\" & F(q) & \",\" & q & \",\" & g\nEnd Sub\n",
         "v", "Str(\"2/1,5/2,3,2\")"},
        {"Private Static Function F()\n F = F + 1\n n = n + 1\n F = F & n\nEnd Function\nSub Main()\n v = F() & F()\nEnd Sub\n",
         "v", "Str(\"1112\")"},
        // Option Explicit: Static declares its names.
        {"Option Explicit\nFunction F()\n Static s As Long, t\n s = s + 1\n t = t & s\n F = t\nEnd Function\n"
         "Sub Main()\n Dim v\n v = F() & \"|\" & F()\nEnd Sub\n",
         "v", "Str(\"1|12\")"},
        {"Option Explicit\nStatic Function F()\n s = 1\nEnd Function\nSub Main()\n Dim v\n v = F()\nEnd Sub\n", "v",
         "ERR: Variable not defined: 's'"},
    });
}

TEST(VmInterpStatics, ClassProceduresKeepThemPerInstance) {
    const std::string cnt =
        "VERSION 1.0 CLASS\nAttribute VB_Name = \"Cnt\"\nPublic total\n"
        "Public Function Tick()\n Static n\n n = n + 1\n Tick = n\nEnd Function\n"
        "Public Function Deep(k)\n Static d\n d = d + 1\n If k > 0 Then Deep = Deep(k - 1) Else Deep = d\nEnd Function\n"
        // A call on another instance of the class in the middle of one on this.
        "Public Function Cross(o)\n Static x\n x = x + 1\n"
        " If Not o Is Nothing Then Cross = x & o.Cross(Nothing) & x Else Cross = x\nEnd Function\n"
        "Property Get Seen() As Long\n Static c As New Collection\n c.Add 1\n Seen = c.Count\nEnd Property\n"
        "Static Sub Work()\n w = w + 1\n total = total + 10\n Range(\"A1\").Value = w\nEnd Sub\n";
    run_module_cases(
        {
            {"Sub Main()\n Set a = New Cnt\n Set b = New Cnt\n v = a.Tick() & a.Tick() & b.Tick() & a.Tick() & b.Tick()\n"
             "End Sub\n",
             "v", "Str(\"12132\")"},
            {"Sub Main()\n Set a = New Cnt\n v = a.Deep(3) & a.Deep(0)\nEnd Sub\n", "v", "Str(\"45\")"},
            {"Sub Main()\n Set a = New Cnt\n Set b = New Cnt\n v = a.Cross(b) & \"|\" & a.Cross(b) & \"|\" & b.Cross(Nothing)\n"
             "End Sub\n",
             "v", "Str(\"111|222|3\")"},
            {"Sub Main()\n Set a = New Cnt\n Set b = New Cnt\n v = a.Seen & a.Seen & b.Seen\nEnd Sub\n", "v",
             "Str(\"121\")"},
            // A Static Sub keeps its own w per instance; the field total stays the instance's.
            {"Sub Main()\n Set a = New Cnt\n Set b = New Cnt\n a.Work\n a.Work\n b.Work\n"
             " v = Range(\"A1\").Value & a.total & b.total\nEnd Sub\n",
             "v", "Str(\"12010\")"},
            // A standard module's procedure of the same name keeps its own.
            {"Function Tick()\n Static n\n n = n + 100\n Tick = n\nEnd Function\n"
             "Sub Main()\n Set a = New Cnt\n v = Tick() & a.Tick() & Tick() & a.Tick()\nEnd Sub\n",
             "v", "Str(\"10012002\")"},
        },
        {{"Cnt", cnt}});
}

// Objects held in Static variables are held: Class_Terminate runs once they
// are dropped, not before (each churn forces collection passes).
TEST(VmInterpStatics, ObjectsTheyHoldAreHeld) {
    const std::string t = "VERSION 1.0 CLASS\nAttribute VB_Name = \"T\"\n"
                          "Sub Class_Terminate()\n Range(\"E1\").Value = Range(\"E1\").Value + 1\nEnd Sub\n";
    const std::string h = "VERSION 1.0 CLASS\nAttribute VB_Name = \"H\"\n"
                          "Sub Keep(o As Object)\n Static held As Object\n Set held = o\nEnd Sub\n";
    const std::string churn = " For i = 1 To 100\n  Set z = New Collection\n Next\n";
    const std::string keep = "Sub Keep(o As Object)\n Static held As Object\n Set held = o\nEnd Sub\n";
    const std::string by_module = keep + "Sub Main()\n Set x = New T\n Keep x\n Set x = Nothing\n" + churn +
                                  " v = Range(\"E1\").Value & \"/\"\n Keep Nothing\n" + churn +
                                  " v = v & Range(\"E1\").Value\nEnd Sub\n";
    const std::string by_instance = "Sub Main()\n Set k = New H\n Set x = New T\n k.Keep x\n Set x = Nothing\n" + churn +
                                    " v = Range(\"E1\").Value & \"/\"\n Set k = Nothing\n" + churn +
                                    " v = v & Range(\"E1\").Value\nEnd Sub\n";
    run_module_cases({{by_module.c_str(), "v", "Str(\"/1\")"}, {by_instance.c_str(), "v", "Str(\"/1\")"}},
                     {{"T", t}, {"H", h}});
}

// As module-level variables: kept on the Vm from run to run.
TEST(VmInterpStatics, KeptFromRunToRun) {
    vm::Vm vm;
    const std::string src = COUNTER + "Sub Main()\n v = Counter()\nEnd Sub\n";
    ASSERT_EQ(run(vm, src), "ok");
    ASSERT_EQ(run(vm, src), "ok");
    EXPECT_EQ(dbg(vm, "v"), "Integer(2)");
    // Another module with the same procedure, the same.
    ASSERT_EQ(run(vm, COUNTER + "Sub Main()\n v = Counter() + Counter()\nEnd Sub\n"), "ok");
    EXPECT_EQ(dbg(vm, "v"), "Integer(7)");
    // A Static that holds a value of another shape starts anew as what its line declares.
    ASSERT_EQ(run(vm, "Function Counter()\n Static n(1 To 2)\n n(1) = n(1) + 1\n Counter = n(1) & UBound(n)\n"
                      "End Function\nSub Main()\n v = Counter()\nEnd Sub\n"),
              "ok");
    EXPECT_EQ(dbg(vm, "v"), "Str(\"12\")");
}
