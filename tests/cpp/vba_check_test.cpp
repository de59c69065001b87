#include <gtest/gtest.h>

#include "vba/builtins.h"
#include "vba/compile_check.h"
#include "vba/parser.h"
#include "vba/project.h"

namespace {

// "ok", or the first compile error as "message @start-end".
std::string check_src(const std::string& src, verdamo_types::TextSet others = {}) {
    auto r = parser::parse(src);
    if (!r.ok()) return "PARSE: " + r.error();
    verdamo_types::TextSet names = others;
    for (const auto& s : r->subs) names.insert(s.name);
    for (const auto& f : r->functions) names.insert(f.name);
    parser::resolve_bare_calls(*r, names);
    auto e = check::compile_check_errors(*r, others);
    if (!e) return "ok";
    return e->message + " @" + std::to_string(e->span.start) + "-" + std::to_string(e->span.end);
}

}  // namespace

TEST(VbaBuiltins, Probes) {
    struct Case {
        const char* name;
        bool known;
        const char* error;  // nullptr: the call without arguments succeeds
    };
    const Case cases[] = {
        {"len", true, "Len requires 1 argument"},
        {"range", true, "Range: requires a string address argument"},
        {"iif", true, "IIf requires 3 arguments"},
        {"csng", true, "CDbl requires 1 argument"},
        {"array", true, nullptr},
        {"now", true, nullptr},
        {"isempty", true, nullptr},
        {"wsf_sum", true, nullptr},
        {"wsf_max", true, "WorksheetFunction.Max: no values"},
        {"wsf_xlookup", true, "WorksheetFunction.XLookup requires 3 to 6 arguments"},
        {"wsf_abs", true, "Abs: no arg"},
        {"nosuch", false, "Unknown VBA function: 'nosuch'"},
        {"wsf_vlookup", false, "WorksheetFunction.vlookup is not implemented"},
        {"wsf_", false, "WorksheetFunction. is not implemented"},
        // VBA's functions not carried here, and the Application's Evaluate
        // written alone: known, refused where a run reaches them.
        {"rate", true, "Rate is not supported"},
        {"evaluate", true,
         "Evaluate is not supported: call the function through WorksheetFunction (WorksheetFunction.Sum(...)), or "
         "write the formula into a cell and read its value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vm::is_known_builtin_function(c.name), c.known) << c.name;
        auto err = vm::builtin_call_error(c.name);
        if (c.error) {
            ASSERT_TRUE(err) << c.name;
            EXPECT_EQ(*err, c.error);
        } else {
            EXPECT_FALSE(err) << c.name << ": " << *err;
        }
    }
}

TEST(VbaCompileCheck, Errors) {
    struct Case {
        std::string src;
        std::string want;
    };
    const Case cases[] = {
        {"Sub A()\nIf x Then\nGoTo Done\nEnd If\nDone:\nEnd Sub\n", "ok"},
        {"Sub A()\nGoTo done\nEnd Sub\nSub B()\ndone:\nEnd Sub\n", "GoTo: label 'done' not found @8-18"},
        {"Sub A()\nOn Error GoTo h\nEnd Sub\n", "On Error GoTo: label 'h' not found @8-24"},
        {"Sub A()\nResume there\nEnd Sub\n", "Resume: label 'there' not found @8-21"},
        {"Sub A()\nFoo(1)\nEnd Sub\nSub Foo(a, b)\nEnd Sub\n", "'foo' expects 2 argument(s), got 1 @8-15"},
        {"Sub A()\nx = Foo(1, 2)\nEnd Sub\nFunction Foo(a)\nEnd Function\n",
         "'foo' expects 1 argument(s), got 2 @8-22"},
        {"Sub A()\nx = Foo(1)\nEnd Sub\n", "Unknown VBA function: 'foo' @8-19"},
        {"Sub A()\nFoo(1)\nEnd Sub\n", "Sub/Function 'foo' not found @8-15"},
        {"Sub A()\ny = Len(s)\nEnd Sub\n", "ok"},
        // A worksheet function the interpreter does not carry fails where a run reaches it.
        {"Sub A()\nx = WorksheetFunction.VLookup(1, a, 2)\nEnd Sub\n", "ok"},
        {"Sub A()\nx = Application.Max(1, 2)\nEnd Sub\n", "ok"},
        {"Sub A()\nDim a(5)\ny = a(1)\nEnd Sub\n", "ok"},
        // A module-level array is the module's procedures' to index.
        {"Dim arr(3)\nSub A()\ny = arr(1)\nEnd Sub\n", "ok"},
        {"Sub A()\ny = arr(1)\nEnd Sub\n", "Unknown VBA function: 'arr' @8-19"},
        // name(a, b) without Call: VBA reads it as an assignment that lacks its =.
        {"Sub P(a, b)\nEnd Sub\nSub A()\nP(1, 2)\nEnd Sub\n", "'p(...)' with 2 arguments in parentheses needs Call (VBA: Expected: =) @28-36"},
        {"Sub P(a)\nEnd Sub\nSub A()\nP(1)\nCall P(2)\nP 3\nEnd Sub\n", "ok"},
        {"VERSION 1.0 CLASS\nDim arr(3)\nSub A()\ny = arr(1) + Me.x\nEnd Sub\n", "ok"},
        {"Function F(n)\nF = F(n - 1)\nEnd Function\n", "ok"},
        {"Sub A()\nx = F(1, 2)\nEnd Sub\nFunction F(n)\nF = F(n - 1)\nEnd Function\n",
         "'f' expects 1 argument(s), got 2 @8-20"},
        {"Sub A()\nCall P\nEnd Sub\nProperty Get P()\nEnd Property\n", "Sub/Function 'p' not found @8-15"},
        {"Function F()\nx = Bad(1)\nEnd Function\nSub A()\nGoTo nowhere\nEnd Sub\n",
         "GoTo: label 'nowhere' not found @45-58"},
        {"Sub A()\nx = Sheets(1).Name & ActiveSheet.Index & Sheets.Count\nEnd Sub\n", "ok"},
        {"Sub A()\nFor i = 1 To 3\nSelect Case i\nCase Nope(1)\nEnd Select\nNext\nEnd Sub\n",
         "Unknown VBA function: 'nope' @23-61"},
        {"Sub A()\nWith ws\n.Cells(Bad(1), 2) = 1\nEnd With\nEnd Sub\n", "Unknown VBA function: 'bad' @16-38"},
        {"Sub A()\nSet r = Union(Range(\"A1\"), Range(\"B1\")).Areas(Bad(1))\nEnd Sub\n",
         "Unknown VBA function: 'bad' @8-62"},
        {"Sub A()\nMsgBox Len(f(1))\nEnd Sub\n", "Unknown VBA function: 'f' @8-25"},
        // Bare statements: calls once resolved, and then counted.
        {"Sub A()\nMySub 1, 2\nMySub\nEnd Sub\nSub MySub(a, b)\nEnd Sub\n", "'mysub' expects 2 argument(s), got 0 @19-25"},
        {"Sub A()\nMySub 1, 2\nShell \"x\"\nDoEvents\nEnd Sub\nSub MySub(a, b)\nEnd Sub\n", "ok"},
        // A position left empty: a built-in's optional parameter only, in
        // procedures the run never reaches too.
        {"Sub A()\nx = Replace(s, a, b, , , 1) & Split(s, , 2)(0) & Mid(s, 2, )\nEnd Sub\n", "ok"},
        {"Sub A()\nx = Len(Format(d, , vbMonday)) + InStr(1, s, t, ) + UBound(v, )\nEnd Sub\n", "ok"},
        {"Sub U()\nEnd Sub\nSub A()\nx = Mid(s, , 2)\nEnd Sub\n", "Argument not optional: mid @24-40"},
        {"Sub A()\nx = InStr(, s, t)\nEnd Sub\n", "Argument not optional: instr @8-26"},
        {"Sub A()\nx = Left(s, )\nEnd Sub\n", "Argument not optional: left @8-22"},
        {"Sub A()\nx = Replace(s, a, b, 1, -1, 0, )\nEnd Sub\n", "Argument not optional: replace @8-41"},
        {"Sub A()\nIf Len(Trim(F(1, ))) Then x = 1\nEnd Sub\nFunction F(a, b)\nEnd Function\n",
         "Argument not optional: f @8-40"},
        {"Sub A()\nDim v(2, 2)\nx = v(1, )\nEnd Sub\n", "Argument not optional: v @20-31"},
        // An array declared with its bounds keeps them: ReDim of it does not
        // compile, in procedures the run never reaches too; a local
        // declaration or a parameter of the name hides the module's array.
        {"Sub A()\nDim m(1 To 2, 1 To 3) As Long\nReDim Preserve m(1 To 2, 1 To 4)\nEnd Sub\n",
         "Array already dimensioned: 'm' @38-71"},
        {"Sub U()\nEnd Sub\nSub A()\nIf x Then\nReDim a(2)\nEnd If\nStatic a(1), b\nEnd Sub\n",
         "Array already dimensioned: 'a' @34-45"},
        {"Sub A()\nDim c(3) As Collection\nReDim c(5)\nEnd Sub\n", "Array already dimensioned: 'c' @31-42"},
        {"Dim g(5)\nSub A()\nReDim g(9)\nEnd Sub\n", "Array already dimensioned: 'g' @17-28"},
        {"Dim g(5)\nSub A()\nDim g()\nReDim g(9)\nEnd Sub\nSub B(g)\nReDim g(2)\nEnd Sub\n", "ok"},
        {"Dim g()\nSub A()\nReDim g(9)\nDim d()\nReDim Preserve d(3)\nEnd Sub\nSub B()\nDim e(2)\nEnd Sub\n"
         "Sub C()\nReDim e(4)\nEnd Sub\n", "ok"},
        // A Function of the module named like a built-in is called, not the built-in.
        {"Sub A()\nx = Mid(1, 2, )\nEnd Sub\nFunction Mid(a, b, c)\nEnd Function\n", "Argument not optional: mid @8-24"},
        // Two procedures of one name, at the later; a Property's Get, Let and
        // Set share theirs.
        {"Sub A()\nEnd Sub\nSub A()\nEnd Sub\n", "Ambiguous name detected: 'A' @16-23"},
        {"Function U()\nEnd Function\nSub A()\nEnd Sub\nSub U()\nEnd Sub\n", "Ambiguous name detected: 'U' @42-49"},
        {"Property Get P()\nEnd Property\nProperty Let P(v)\nEnd Property\nProperty Get P()\nEnd Property\n",
         "Ambiguous name detected: 'P' @61-77"},
        {"Property Get P()\nEnd Property\nProperty Let P(v)\nEnd Property\nSub A()\nEnd Sub\n", "ok"},
        // Set on a name declared with a built-in type: locally, as a
        // parameter, as the Function's result, at module level.
        {"Sub A()\nDim s As String\nSet s = Nothing\nEnd Sub\n", "Object required @24-40"},
        {"Sub A()\nDim s As String\nSet s = \"abc\"\nEnd Sub\n", "Object required @24-38"},
        {"Sub A(n As Integer)\nIf n Then Set n = Range(\"A1\")\nEnd Sub\n", "Object required @30-49"},
        {"Function F() As Long\nSet F = Nothing\nEnd Function\n", "Object required @21-37"},
        {"Dim d As Date\nSub A()\nSet d = Nothing\nEnd Sub\n", "Object required @22-38"},
        {"Dim d As Date\nSub A()\nDim d As Variant\nSet d = Range(\"A1\")\nDim o As Object, r\nSet o = d\n"
         "Set r = d\nEnd Sub\n", "ok"},
        // A variable passed ByRef to a parameter of another built-in type.
        {"Sub A()\nDim v\nTake v\nEnd Sub\nSub Take(n As Long)\nEnd Sub\n", "ByRef argument type mismatch @14-21"},
        {"Sub A()\nDim k As Integer\nx = Twice(k)\nEnd Sub\nFunction Twice(n As Long)\nEnd Function\n",
         "ByRef argument type mismatch @25-38"},
        {"Sub A()\nq = 1\nCall Take(q)\nEnd Sub\nSub Take(n As Long)\nEnd Sub\n",
         "ByRef argument type mismatch @14-27"},
        {"Dim total As Long\nSub A()\nDim k As Long, v\nTake k\nTake total\nTake (v)\nTake v + 1\nTake 2.5\n"
         "TakeVal v\nTakeAny k\nEnd Sub\nSub Take(n As Long)\nEnd Sub\nSub TakeVal(ByVal n As Long)\nEnd Sub\n"
         "Sub TakeAny(n)\nEnd Sub\n", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_src(c.src), c.want) << c.src;
}

// Under Option Explicit every name a procedure uses as a variable must be
// declared: by Dim (any form), ReDim, Const or Static, as a parameter, the
// Function's own name, or at module level. Procedures, built-ins and the
// object model's names need none. A call of no procedure stays "not found".
TEST(VbaCompileCheck, OptionExplicit) {
    struct Case {
        std::string body;  // of Sub A, in a module with Option Explicit
        std::string want;
    };
    const std::string head = "Option Explicit\nDim m As Long\nPublic p\nConst K = 1\n";
    const Case cases[] = {
        {"y = 3", "Variable not defined: 'y' @"},
        {"Dim y\ny = 3\nz = y", "Variable not defined: 'z' @"},
        {"Dim y\ny = w + 1", "Variable not defined: 'w' @"},
        {"Dim a, b As Long, c(3)\na = b + c(1)", "ok"},
        {"ReDim r(2)\nr(1) = 1\nConst J = 2\nStatic s As Long, t\ns = J + r(1) + t", "ok"},
        {"m = m + p + K", "ok"},
        {"For i = 1 To 3\nNext", "Variable not defined: 'i' @"},
        {"Dim i\nFor i = 1 To 3\nNext", "ok"},
        {"For Each c In Range(\"A1:A2\")\nNext", "Variable not defined: 'c' @"},
        {"Dim r As Range\nSet r = Range(\"A1\")\nSet q = r", "Variable not defined: 'q' @"},
        {"Dim r As Range\nSet r = q", "Variable not defined: 'q' @"},
        {"x.Add 1", "Variable not defined: 'x' @"},
        {"Dim c As Collection\nSet c = New Collection\nc.Add 1\nm = c.Count", "ok"},
        {"Dim s As String\ns = \"ab\"\nMid(s, 1, 1) = \"x\"\nm = Len(s) + Total", "ok"},
        {"If m > 0 Then\nz = 1\nEnd If", "Variable not defined: 'z' @"},
        {"Dim y\ny = Nope(1)", "Unknown VBA function: 'nope' @"},
        {"Dim y\ny = ActiveSheet.Name & Me.Name & (Nothing Is Nothing)", "ok"},
        {"With ws\n.Value = 1\nEnd With", "Variable not defined: 'ws' @"},
        {"Dim f\nf = g Is Nothing", "Variable not defined: 'g' @"},
    };
    for (const auto& c : cases) {
        const std::string src = head + "Sub A()\n" + c.body + "\nEnd Sub\nFunction Total()\nTotal = 1\nEnd Function\n";
        const std::string got = check_src(src);
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.body;
        // Without Option Explicit the same module has no compile error of that kind.
        if (c.want.starts_with("Variable")) {
            EXPECT_EQ(check_src(src.substr(16)), "ok") << c.body;
        }
    }
    // The error points at the statement that holds the name, nested ones too.
    EXPECT_EQ(check_src("Option Explicit\nSub A()\nIf True Then\nz = 1\nEnd If\nEnd Sub\n"),
              "Variable not defined: 'z' @37-43");
}

TEST(VbaCompileCheck, OtherModules) {
    const std::string src = "Sub A()\nCall Helper(1, 2, 3)\nEnd Sub\n";
    EXPECT_EQ(check_src(src, {"helper"}), "ok");
    EXPECT_EQ(check_src(src), "Sub/Function 'helper' not found @8-29");
    // Another module's variable is the project's: v(1) reads its element.
    EXPECT_EQ(check_src("Sub A()\nx = v(1)\nEnd Sub\n", {"v"}), "ok");
}
