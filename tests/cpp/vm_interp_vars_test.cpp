/*
 * Runs short macros and checks what a variable holds afterwards, or the message of the failure:
 * names and constants, arrays, records of user-defined types, and the limits on type size and
 * nesting. Table tests go through run_cases, which supplies the shared TYPES. Tests that need
 * several modules, several runs on one Vm or a generated source drive a Vm themselves and read
 * variables through dbg. One test evaluates expressions by two routes and compares the outcomes
 * instead of listing expected values.
 */
#include <gtest/gtest.h>

#include <regex>

#include "vm_interp_helpers.h"

using namespace vm_test;

namespace {

// Line holds two Points so that a case can show they are separate: after l.A.X = 3 the sum l.A.X +
// l.B.X is still 3. Any1 has no As clause and so covers an untyped member.
const char* TYPES =
    "Type Point\n X As Long\n Y As Double\nEnd Type\n"
    "Type Line\n A As Point\n B As Point\n Tag As String\n Ok As Boolean\n When As Date\n Any1\nEnd Type\n";

void run_cases(const std::vector<VarCase>& cases) { run_var_cases(cases, TYPES); }

}  // namespace

// Names ignore case, and a variable hides a built-in constant: after xlup = 3, xlUp reads 3. A Dim
// that comes after the assignment does not reset the value. Not on a number flips its bits, so Not
// 5 is -6. The sheet size gives 1048576 + 16384 = 1064960.
TEST(VmInterpVars, ExpressionsAndNames) {
    run_cases({
        {"x = 5\nDim x", "x", "Integer(5)"},
        {"Dim x As Long", "x", "Integer(0)"},
        {"x = xlUp", "x", "Integer(-4162)"},
        {"xlup = 3\nx = xlUp", "x", "Integer(3)"},
        {"x = vbTrue", "x", "Boolean(true)"},
        {"x = vbCrLf", "x", "Str(\"\\r\\n\")"},
        {"x = Not 5", "x", "Integer(-6)"},
        {"x = Not True", "x", "Boolean(false)"},
        {"x = Not Null", "x", "Null"},
        {"x = Not \"x\"", "x", "ERR: Cannot convert 'x' to number"},
        {"x = -\"3\"", "x", "ERR: Unary minus on non-numeric: 3"},
        {"y = Empty\nx = -y", "x", "ERR: Unary minus on non-numeric: "},
        {"x = Rows.Count + Columns.Count", "x", "Integer(1064960)"},
        {"x = y + 1", "x", "ERR: Undefined variable: 'y'"},
        // Is Nothing asks an object; a name holding a value (o never set is
        // Empty) is VBA's error 424.
        {"x = o Is Nothing", "x", "ERR: Object required"},
        {"o = 5\nx = o Is Nothing", "x", "ERR: Object required"},
        {"On Error Resume Next\nx = o Is Nothing\nx = Err.Number", "x", "Integer(424)"},
        {"Dim r As Range\nx = r Is Nothing", "x", "Boolean(true)"},
        {"Set r = Range(\"A1\")\nx = r Is Nothing", "x", "Boolean(false)"},
        {"Set r = Range(\"A1\")\nSet r = Nothing\nx = r Is Nothing", "x", "Boolean(true)"},
        {"x = (Nothing Is Nothing) And Not (ActiveSheet Is Nothing)", "x", "Boolean(true)"},
        {"Const K = 2\nK = 3\nx = K", "x", "Integer(3)"},
    });
}

// Expressions of plain scalars take a shortcut past the general evaluator.
// Each expression here is evaluated both ways: as written, and with every
// variable read through a Function, which keeps the shortcut out; values,
// failures and Err agree.
TEST(VmInterpVars, ScalarShortcutsAgreeWithTheGeneralPath) {
    // The reads of m bring in failures as well: with a = 7, m(a) lies outside 0 To 3, and both
    // routes must report the same error.
    const char* exprs[] = {"a + b", "a - b", "a * b", "a / b", "a Mod b", "a \\ b", "a ^ b", "a = b", "a <> b",
                           "a < b", "a <= b", "a > b", "a >= b", "a And b", "a Or b", "a Xor b", "-a", "Not a",
                           "m(1) + a", "m(a) * 2", "(a + b) * (a - b)", "a & b", "m(2) = b"};
    // The large numbers sit at the edges of exact doubles: 2^52 - 1 and 1, 2^52 and -1, 2^26 and
    // 2^26 - 1, and 2^53 + 1. The pair 5 and 0 makes the divisions fail, and "4" is a text among
    // the numbers.
    const std::pair<const char*, const char*> operands[] = {
        {"7", "2"}, {"-7", "2"}, {"4503599627370495", "1"}, {"4503599627370496", "-1"},
        {"67108864", "67108863"}, {"9007199254740993", "1"}, {"1.5", "0.5"}, {"True", "3"},
        {"Empty", "0"}, {"5", "0"}, {"0.1", "3"}, {"2", "2"}, {"\"4\"", "1"}};
    // The word boundaries keep the match to a and b standing alone, so the letters inside Mod or
    // And are untouched.
    const std::regex var("\\b([ab])\\b");
    for (const char* e : exprs) {
        // "m(a) * 2" becomes "m(Id(a)) * 2".
        const std::string general = std::regex_replace(e, var, "Id($1)");
        for (const auto& [a, b] : operands) {
            // Resume Next lets Main reach its end when an expression fails. Err is copied to xe at
            // once and cleared before the second evaluation; otherwise ye could repeat the first
            // error and hide a difference.
            const std::string src = std::string("Function Id(v)\n Id = v\nEnd Function\nSub Main()\n") +
                                    " Dim m(0 To 3)\n m(0) = 1: m(1) = 2.5: m(2) = True\n a = " + a + "\n b = " + b +
                                    "\n On Error Resume Next\n x = " + e +
                                    "\n xe = Err.Number & \":\" & Err.Description\n Err.Clear\n y = " + general +
                                    "\n ye = Err.Number & \":\" & Err.Description\nEnd Sub\n";
            // A fresh Vm for each pair, so a value left by an earlier expression cannot pass for
            // this one's result.
            vm::Vm vm;
            ASSERT_EQ(run(vm, src), "ok") << src;
            const std::string where = std::string(e) + " with a = " + a + ", b = " + b;
            EXPECT_EQ(dbg(vm, "x"), dbg(vm, "y")) << where;
            EXPECT_EQ(dbg(vm, "xe"), dbg(vm, "ye")) << where;
        }
    }
}

// Dim a(3) runs from 0 to 3. ReDim a(2 To 1) is accepted as an empty array, and only reading it
// fails. Preserve may not move the lower bound: 0 To 3 into 1 To 4 is refused though both have
// four elements. Widening the last dimension must keep elements by index, not by position: stored
// row by row, m(2, 2) would move from place 4 to place 7.
TEST(VmInterpVars, Arrays) {
    run_cases({
        {"Dim a(3)\na(3) = 7\nx = a(3)", "x", "Integer(7)"},
        {"Dim a(3)\nx = a(1.9)", "x", "Empty"},
        {"Dim a(1 To 3, 1 To 2)\na(2, 1) = 5\nx = a(2, 1)", "x", "Integer(5)"},
        {"Dim a(3)\na(-1) = 1", "x", "ERR: Subscript out of range"},
        {"Dim a(3)\nx = a(1, 1)", "x", "ERR: Subscript out of range"},
        {"x = 5\nx(1) = 2", "x", "ERR: 'x' is not an array"},
        {"ReDim a(2 To 1)\nx = a(2)", "x", "ERR: Subscript out of range"},
        {"Dim a()\nReDim a(1 To 3)\na(3) = 9\nReDim Preserve a(1 To 5)\nx = a(3)", "x", "Integer(9)"},
        {"ReDim a(0 To 3)\na(1) = 1\na(3) = 3\nReDim Preserve a(0 To 1)\nx = a(1)", "x", "Integer(1)"},
        {"ReDim a(0 To 3)\na(3) = 3\nReDim Preserve a(0 To 1)\nx = a(3)", "x", "ERR: Subscript out of range"},
        {"ReDim a(0 To 3)\nReDim Preserve a(1 To 4)", "x", "ERR: Subscript out of range"},
        // Another number of dimensions would drop the contents: refused.
        {"ReDim a(1 To 3)\nReDim Preserve a(1 To 2, 1 To 2)", "x", "ERR: Subscript out of range"},
        {"ReDim m(1 To 3, 1 To 2)\nm(2, 2) = 22\nm(3, 1) = 31\nReDim Preserve m(1 To 3, 1 To 5)\nx = m(2, 2) & \",\" & m(3, 1)",
         "x", "Str(\"22,31\")"},
        {"ReDim a(1 To 3)\na(2) = 2\nReDim a(1 To 3)\nx = a(2)", "x", "Empty"},
        {"Dim a(2)\na(1) = 5\nErase a\nx = a(1)", "x", "Empty"},
        {"Dim c(1 To 3) As Collection\nErase c\nx = 1", "x", "Integer(1)"},
        {"Dim d(2) As Dictionary\nx = d(1) Is Nothing", "x", "Boolean(true)"},
    });
}

// Members start at the empty value of their type: Integer(0) for a Long, Float(0.0) for a Double,
// and for a Date day 0 that still answers VarType 7, a date. Debug text shows member names in
// lower case.
TEST(VmInterpVars, RecordsAndTypes) {
    run_cases({
        {"Dim p As Point\nx = p.X", "x", "Integer(0)"},
        {"Dim p As Point\nx = p.Y", "x", "Float(0.0)"},
        {"Dim l As Line\nx = l.A.Y", "x", "Float(0.0)"},
        {"Dim l As Line\nx = l.Tag & \"|\" & l.Ok & \"|\" & CLng(l.When) & \"|\" & VarType(l.When) & \"|\" & l.Any1", "x",
         "Str(\"|False|0|7|\")"},
        {"Dim l As Line\nl.A.X = 3\nx = l.A.X + l.B.X", "x", "Integer(3)"},
        // A member through a name that holds no object and no record.
        {"r = 7\nr.a.b = 5", "x", "ERR: Object required"},
        {"r = 7\nx = r.a", "x", "ERR: Object required"},
        {"x = nosuch.member", "x", "ERR: Object required"},
        {"x = nosuch.a.b", "x", "ERR: Object required"},
        {"nosuch.member = 1", "x", "ERR: Object required"},
        {"With nosuch\n .a = 1\nEnd With", "x", "ERR: Object required"},
        {"x = 1\nWith x\n y = .a\nEnd With", "x", "ERR: Object required"},
        {"Dim p(2) As Point\np(2).X = 1\nx = p(2).X", "x", "Integer(1)"},
        {"Dim p(2) As Point\np(3).X = 1", "x", "ERR: Subscript out of range"},
        // A negative index into a record array is out of range, not element 0.
        {"Dim p(2) As Point\np(-1).X = 1", "x", "ERR: Subscript out of range"},
        {"Dim p(2) As Point\nx = p(-1).X", "x", "ERR: Subscript out of range"},
        {"Dim p(2) As Point\nx = p(1)", "x", "Record({\"x\": Integer(0), \"y\": Float(0.0)})"},
        {"Dim p(2) As Point\nx = p(5)", "x", "ERR: Subscript out of range"},
        {"Dim p(-2) As Point", "x", "ERR: Subscript out of range"},
    });
}

// Both modules declare an Item with different members. Main calls Make first, so Module2's Item is
// used before Module1's; with one table shared by name, either i.A or i.B would not be found.
TEST(VmInterpVars, TypesResolvePerModule) {
    parser::ast::Project project;
    for (auto [name, src] : {std::pair{"Module1", "Type Item\n A As Long\nEnd Type\nSub Main()\n Call Make\n Dim i As Item\n one = i.A\nEnd Sub\n"},
                             std::pair{"Module2", "Type Item\n B As String\nEnd Type\nDim two\nSub Make()\n Dim i As Item\n two = i.B\nEnd Sub\n"}}) {
        auto p = parser::parse(src);
        ASSERT_TRUE(p.ok()) << p.error();
        // The ASSERT above ends the test on a parse error, so p is dereferenced only when it holds
        // a module. The tree is moved into the project and p is not used again.
        project.emplace_back(name, std::move(*p));
    }
    vm::Vm vm;
    ASSERT_TRUE(vm.run_sub_multi(project, "Main").ok());
    EXPECT_EQ(dbg(vm, "one"), "Integer(0)");
    EXPECT_EQ(dbg(vm, "two"), "Str(\"\")");
}

TEST(VmInterpVars, RefusedTypesLeaveNothingBehind) {
    vm::Vm vm;
    EXPECT_EQ(run(vm, "Type A\n x As A\n y As A\nEnd Type\nSub Main()\nEnd Sub\n"), "Type 'a' contains itself");
    // The key is in lower case, like the name in the message; counting "A" could give 0 even if
    // the type had stayed.
    EXPECT_EQ(vm.type_defs.count("a"), 0u);
    // Same Vm on purpose: had the refused type survived, v would be a record and v.x would not ask
    // for an object.
    EXPECT_EQ(run(vm, "Sub Main()\n Dim v As A\n x = v.x\nEnd Sub\n"), "Object required");
    EXPECT_EQ(dbg(vm, "x"), "Empty");
    // Nesting that multiplies without a cycle is refused before it is built.
    std::string src;
    // Each type holds two of the one before, so T30 would have 2^30 = 1073741824 members. The
    // limit is already passed at T20 with 1048576.
    for (int i = 1; i <= 30; ++i) {
        src += "Type T" + std::to_string(i) + "\n a As T" + std::to_string(i - 1) + "\n b As T" + std::to_string(i - 1) +
               "\nEnd Type\n";
    }
    // T0 comes after the types that use it, so declarations must resolve whatever their order.
    src += "Type T0\n v As Long\nEnd Type\nSub Main()\n Dim big As T30\nEnd Sub\n";
    EXPECT_EQ(run(vm, src), "Type is too large: more than 1000000 members in one record");
}

TEST(VmInterpVars, ValuesNestOnlySoDeep) {
    vm::Vm vm;
    // The assignment stores a copy of a in its own element, so on pass n the value on the right
    // has n levels. Pass 100 is still accepted and pass 101 is refused.
    EXPECT_EQ(run(vm, "Sub Main()\n Dim a(0)\n For i = 1 To 1000\n  a(0) = a\n Next\nEnd Sub\n"),
              "Arrays and records nest too deep (101 levels; maximum is 100)");
    // The failed run leaves i readable, which shows the pass it stopped at.
    EXPECT_EQ(dbg(vm, "i"), "Integer(101)");
}
