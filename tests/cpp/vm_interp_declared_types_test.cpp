// Declared types: what a variable, parameter, result, element, field or
// Const of a built-in type holds after an assignment, as VBA converts.
#include <gtest/gtest.h>

#include "vm_interp_helpers.h"

using vm_test::ModuleCase;
using vm_test::run_module_cases;
using vm_test::run_var_cases;
using vm_test::VarCase;

// Each type against VBA's conversion: whole types round half to even and
// overflow past their range, Single keeps single precision, Currency four
// decimals, String the text CStr gives, Boolean and Date their own kinds; a
// text that is no number is a type mismatch. Variant and undeclared names
// keep what they are given.
TEST(VmInterpDeclaredTypes, AssignmentConverts) {
    run_var_cases({
        {"Dim x As Integer\nx = 2.5", "x", "Integer(2)"},
        {"Dim x As Integer\nx = 3.5", "x", "Integer(4)"},
        {"Dim x As Integer\nx = -2.5", "x", "Integer(-2)"},
        {"Dim x As Integer\nx = 32767", "x", "Integer(32767)"},
        {"Dim x As Integer\nx = -32768.4", "x", "Integer(-32768)"},
        {"Dim x As Integer\nx = 40000", "x", "ERR: Overflow"},
        {"Dim x As Integer\nx = 32767.5", "x", "ERR: Overflow"},
        {"Dim x As Integer\nx = \" 7.5 \"", "x", "Integer(8)"},
        {"Dim x As Integer\nx = \"1,000\"", "x", "Integer(1000)"},
        {"Dim x As Integer\nx = \"abc\"", "x", "ERR: Type mismatch"},
        {"Dim x As Integer\nx = \"\"", "x", "ERR: Type mismatch"},
        {"Dim x As Integer\nx = True", "x", "Integer(-1)"},
        {"Dim x As Integer\nx = Empty", "x", "Integer(0)"},
        {"Dim x As Integer\nx = Null", "x", "ERR: Invalid use of Null"},
        {"Dim x As Integer\nx = Date", "x", "ERR: Overflow"},
        {"Dim x As Long\nx = 3.5", "x", "Integer(4)"},
        {"Dim x As Long\nx = 2147483647", "x", "Integer(2147483647)"},
        {"Dim x As Long\nx = 2147483647 + 1", "x", "ERR: Overflow"},
        {"Dim x As Byte\nx = 7.5", "x", "Integer(8)"},
        {"Dim x As Byte\nx = 255.4", "x", "Integer(255)"},
        {"Dim x As Byte\nx = -1", "x", "ERR: Overflow"},
        {"Dim x As Byte\nx = True", "x", "ERR: Overflow"},
        {"Dim x As LongLong\nx = 2 ^ 40 + 0.5", "x", "Integer(1099511627776)"},
        {"Dim x As LongLong\nx = 1E+19", "x", "ERR: Overflow"},
        {"Dim x As LongPtr\nx = 6.5", "x", "Integer(6)"},
        // Single: the float nearest the value, as a cell written from it holds it.
        {"Dim x As Single\nx = 1.1", "x", "Float(1.100000023841858)"},
        {"Dim x As Single\nx = 1 / 3", "x", "Float(0.3333333432674408)"},
        {"Dim x As Single\nx = 16777217", "x", "Integer(16777216)"},
        {"Dim x As Single\nx = 1E+39", "x", "ERR: Overflow"},
        {"Dim x As Double\nx = \"2.5\"", "x", "Float(2.5)"},
        {"Dim x As Double\nx = 5", "x", "Integer(5)"},
        {"Dim x As Double\nx = \"x\"", "x", "ERR: Type mismatch"},
        {"Dim x As Currency\nx = 1.23456", "x", "Float(1.2346)"},
        {"Dim x As Currency\nx = 1E+15", "x", "ERR: Overflow"},
        {"Dim x As String\nx = 12.5", "x", "Str(\"12.5\")"},
        {"Dim x As String\nx = 1 / 3", "x", "Str(\"0.333333333333333\")"},
        {"Dim x As String\nx = True", "x", "Str(\"True\")"},
        {"Dim x As String\nx = #1/15/2024#", "x", "Str(\"2024-01-15\")"},
        {"Dim x As String\nx = Empty", "x", "Str(\"\")"},
        {"Dim x As String\nx = Null", "x", "ERR: Invalid use of Null"},
        {"Dim x As Boolean\nx = 5", "x", "Boolean(true)"},
        {"Dim x As Boolean\nx = 0.0", "x", "Boolean(false)"},
        {"Dim x As Boolean\nx = \" false \"", "x", "Boolean(false)"},
        {"Dim x As Boolean\nx = \"2\"", "x", "Boolean(true)"},
        {"Dim x As Boolean\nx = \"yes\"", "x", "ERR: Type mismatch"},
        {"Dim x As Date\nx = 45306", "x", "Date(45306)"},
        {"Dim x As Date\nx = \"2024-01-15\"", "x", "Date(45306)"},
        {"Dim x As Date\nx = 45306.5", "x", "Float(45306.5)"},
        {"Dim x As Date\nx = \"soon\"", "x", "ERR: Type mismatch"},
        {"Dim x As Date\nx = 3000000", "x", "ERR: Overflow"},
        {"Dim x As Variant\nx = 2.5", "x", "Float(2.5)"},
        {"x = 2.5", "x", "Float(2.5)"},
        // The error is VBA's own: On Error takes it, and the variable keeps its value.
        {"Dim x As Integer\nx = 7\nOn Error Resume Next\nx = 40000\ny = Err.Number & \"|\" & x", "y",
         "Str(\"6|7\")"},
        {"Dim x As Long\nx = 7\nOn Error Resume Next\nx = \"abc\"\ny = Err.Number & \"|\" & x", "y",
         "Str(\"13|7\")"},
        {"Dim x As Integer\nOn Error Resume Next\nx = Null\ny = Err.Number", "y", "Integer(94)"},
        // Arithmetic on the converted value.
        {"Dim p As Integer\np = 2.5\ny = p * 3", "y", "Integer(6)"},
        {"Dim s As String\ns = 12.5\ny = TypeName(s)", "y", "Str(\"String\")"},
    });
}

// Every way a value reaches a typed name converts it.
TEST(VmInterpDeclaredTypes, EveryAssignmentPathConverts) {
    run_module_cases({
        // ByVal and ByRef parameters given an expression convert on the call,
        // a Function's result when it is assigned.
        {"Function Twice(ByVal x As Integer) As Integer\nTwice = x * 2\nEnd Function\n"
         "Sub Main()\ny = Twice(2.6)\nEnd Sub\n", "y", "Integer(6)"},
        {"Function Half(n) As Long\nHalf = n / 2\nEnd Function\nSub Main()\ny = Half(15)\nEnd Sub\n", "y",
         "Integer(8)"},
        {"Dim y\nSub Show(s As String)\ny = TypeName(s) & s\nEnd Sub\nSub Main()\nShow 1.5\nEnd Sub\n", "y",
         "Str(\"String1.5\")"},
        {"Sub Take(ByVal n As Byte)\nEnd Sub\nSub Main()\nOn Error Resume Next\nTake 300\ny = Err.Number\nEnd Sub\n",
         "y", "Integer(6)"},
        // A parameter assigned inside the procedure holds its type.
        {"Function F(ByVal n As Integer)\nn = n / 4\nF = n\nEnd Function\nSub Main()\ny = F(10)\nEnd Sub\n", "y",
         "Integer(2)"},
        // A ByRef argument of the same type comes back converted by its own type.
        {"Sub Halve(n As Long)\nn = n / 2\nEnd Sub\nSub Main()\nDim k As Long\nk = 5\nHalve k\ny = k\nEnd Sub\n", "y",
         "Integer(2)"},
        // Elements of typed arrays, declared, ReDim'd, or sized later.
        {"Sub Main()\nDim a(1 To 2) As Long\na(1) = 2.5\ny = a(1)\nEnd Sub\n", "y", "Integer(2)"},
        {"Sub Main()\nDim a() As Integer\nReDim a(3)\na(2) = \"4.5\"\ny = a(2)\nEnd Sub\n", "y", "Integer(4)"},
        {"Sub Main()\nReDim a(2) As String\na(0) = 3\ny = a(0)\nEnd Sub\n", "y", "Str(\"3\")"},
        {"Sub Main()\nDim a(1) As Byte\nOn Error Resume Next\na(1) = 9\na(1) = 256\ny = Err.Number & \"|\" & a(1)\n"
         "End Sub\n", "y", "Str(\"6|9\")"},
        {"Sub Main()\nDim a(2) As Long\na(1) = 7\nErase a\na(1) = 1.5\ny = a(1)\nEnd Sub\n", "y", "Integer(2)"},
        // A dynamic typed array takes a whole array of its own type, with
        // or without the parentheses after its name; another is VBA's 13.
        {"Sub Main()\nDim parts() As String\nparts = Split(\"a,b\", \",\")\ny = UBound(parts) & parts(1)\nEnd Sub\n",
         "y", "Str(\"1b\")"},
        {"Sub Main()\nDim parts() As String\nparts() = Split(\"a,b\", \",\")\ny = UBound(parts) & parts(1)\nEnd Sub\n",
         "y", "Str(\"1b\")"},
        {"Sub Main()\nDim a() As Long\nReDim a(2)\na(2) = 4\nDim b() As Long\nb() = a\na(2) = 5\ny = b(2) & UBound(b)\n"
         "End Sub\n", "y", "Str(\"42\")"},
        {"Sub Main()\nDim a() As Long\nOn Error Resume Next\na() = Array(1, 2)\ny = Err.Number\nEnd Sub\n", "y",
         "Integer(13)"},
        {"Sub Main()\nDim a() As Double\nDim b() As Long\nReDim b(1)\nOn Error Resume Next\na = b\n"
         "y = Err.Number\nEnd Sub\n", "y", "Integer(13)"},
        {"Sub Main()\nDim a()\nOn Error Resume Next\na() = Split(\"x y\")\ny = Err.Number\nEnd Sub\n", "y",
         "Integer(13)"},
        {"Sub Main()\nDim a() As String\nOn Error Resume Next\na() = \"x\"\ny = Err.Number\nEnd Sub\n", "y",
         "Integer(13)"},
        // Fields of Types, one level down and through an array of records.
        {"Type Pt\n x As Integer\n tag As String\n v\nEnd Type\nSub Main()\nDim p As Pt\np.x = 6.5\np.tag = 2\n"
         "p.v = 6.5\ny = p.x & \"|\" & TypeName(p.tag) & \"|\" & p.v\nEnd Sub\n", "y", "Str(\"6|String|6.5\")"},
        {"Type In2\n n As Long\nEnd Type\nType Out2\n i As In2\nEnd Type\nSub Main()\nDim o As Out2\no.i.n = 1.5\n"
         "y = o.i.n\nEnd Sub\n", "y", "Integer(2)"},
        {"Type Pt\n x As Integer\nEnd Type\nSub Main()\nDim ps(2) As Pt\nps(1).x = 2.5\ny = ps(1).x\nEnd Sub\n", "y",
         "Integer(2)"},
        {"Type Pt\n x As Integer\nEnd Type\nSub Main()\nDim p As Pt\nWith p\n.x = 9.5\nEnd With\ny = p.x\nEnd Sub\n", "y",
         "Integer(10)"},
        {"Type Pt\n x As Byte\nEnd Type\nSub Main()\nDim p As Pt\np.x = 3\nOn Error Resume Next\np.x = -1\n"
         "y = Err.Number & \"|\" & p.x\nEnd Sub\n", "y", "Str(\"6|3\")"},
        // Consts, module variables, Statics and loop counters.
        {"Sub Main()\nConst k As Integer = 2.5\ny = k\nEnd Sub\n", "y", "Integer(2)"},
        {"Sub Main()\nConst k As String = 5\ny = TypeName(k)\nEnd Sub\n", "y", "Str(\"String\")"},
        {"Dim total As Long\nSub Main()\ntotal = 1.5\ny = total\nEnd Sub\n", "y", "Integer(2)"},
        {"Sub Main()\nStatic s As Integer\ns = 4.5\ny = s\nEnd Sub\n", "y", "Integer(4)"},
        {"Sub Main()\nDim i As Integer\nFor i = 1 To 2.6\ny = y & i\nNext\nEnd Sub\n", "y", "Str(\"123\")"},
        {"Sub Main()\nDim i As Integer\nFor i = 0.5 To 3 Step 1.5\ny = y & i\nNext\nEnd Sub\n", "y", "Str(\"02\")"},
        {"Sub Main()\nDim i As Integer\nOn Error Resume Next\nFor i = 32766 To 32767\nNext\ny = Err.Number & \"|\" & i\n"
         "End Sub\n", "y", "Str(\"6|32767\")"},
        {"Sub Main()\nDim i As Integer\nOn Error Resume Next\nFor i = 1 To 40000\nn = n + 1\nNext\n"
         "y = Err.Number & \"|\" & n\nEnd Sub\n", "y", "Str(\"6|\")"},
        // A value read from a cell.
        {"Sub Main()\nRange(\"A1\").Value = 2.5\nDim p As Integer\np = Range(\"A1\").Value\n"
         "Range(\"B1\").Value = p * 3\ny = Range(\"B1\").Value\nEnd Sub\n", "y", "Integer(6)"},
        {"Sub Main()\nRange(\"A1\").Value = \"n/a\"\nDim p As Long\nOn Error Resume Next\np = Range(\"A1\").Value\n"
         "y = Err.Number\nEnd Sub\n", "y", "Integer(13)"},
    });
}

// Class fields, and the parameters and results of class procedures.
TEST(VmInterpDeclaredTypes, ClassMembersConvert) {
    const std::vector<std::pair<std::string, std::string>> classes = {
        {"Item", "VERSION 1.0 CLASS\nAttribute VB_Name = \"Item\"\nPublic Qty As Integer\nPublic Name As String\n"
                 "Private m As Long\nProperty Let Amount(v As Long)\nm = v\nEnd Property\n"
                 "Property Get Amount() As Long\nAmount = m\nEnd Property\n"
                 "Function Ratio(ByVal d As Double) As Integer\nRatio = m / d\nEnd Function\n"
                 "Sub Bump()\nQty = Qty + 0.5\nEnd Sub\n"}};
    run_module_cases(
        {
            {"Sub Main()\nSet it = New Item\nit.Qty = 6.5\nit.Name = 12\ny = it.Qty & \"|\" & TypeName(it.Name)\n"
             "End Sub\n", "y", "Str(\"6|String\")"},
            {"Sub Main()\nSet it = New Item\nit.Qty = 1\nit.Bump\ny = it.Qty\nEnd Sub\n", "y", "Integer(2)"},
            {"Sub Main()\nSet it = New Item\nit.Amount = 2.5\ny = it.Amount & \"|\" & it.Ratio(0.4)\nEnd Sub\n", "y",
             "Str(\"2|5\")"},
            {"Sub Main()\nSet it = New Item\nit.Qty = 3\nOn Error Resume Next\nit.Qty = \"many\"\n"
             "y = Err.Number & \"|\" & it.Qty\nEnd Sub\n", "y", "Str(\"13|3\")"},
        },
        classes);
}

// A module VBA's compiler refuses runs nothing.
TEST(VmInterpDeclaredTypes, RefusedModulesRunNothing) {
    const ModuleCase cases[] = {
        {"Sub Main()\ny = 1\nEnd Sub\nSub U()\nEnd Sub\nSub U()\nEnd Sub\n", "y", "ERR: Ambiguous name detected: 'U'"},
        {"Sub Main()\ny = 1\nEnd Sub\nSub U()\nEnd Sub\nFunction U()\nEnd Function\n", "y",
         "ERR: Ambiguous name detected: 'U'"},
        {"Sub Main()\ny = 1\nDim s As String\nSet s = \"abc\"\nEnd Sub\n", "y", "ERR: Object required"},
        {"Sub Main()\ny = 1\nEnd Sub\nSub Other()\nDim n As Long\nSet n = Range(\"A1\")\nEnd Sub\n", "y",
         "ERR: Object required"},
        {"Sub Main()\ny = 1\nDim v\nv = 2\nTake v\nEnd Sub\nSub Take(n As Long)\nEnd Sub\n", "y",
         "ERR: ByRef argument type mismatch"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        EXPECT_EQ("ERR: " + vm_test::run(vm, c.src), c.want) << c.src;
        EXPECT_EQ(vm_test::dbg(vm, "y"), "Str(\"<unset>\")") << c.src;
    }
    // In a project, a module's own two procedures of one name are that
    // module's fault, before any name counts across modules.
    vm::Vm vm;
    EXPECT_EQ(vm_test::run_project(vm, {{"Module1", "Sub Main()\ny = 1\nEnd Sub\nSub U()\nEnd Sub\n"},
                                        {"Module2", "Sub U()\nEnd Sub\nSub U()\nEnd Sub\n"}}),
              "Ambiguous name detected: 'U'");
}
