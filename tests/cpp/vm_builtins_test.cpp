// The built-in functions of macros: dispatch, the text, number, conversion,
// array, type and clock functions, Range, Format and the WorksheetFunction
// bridge. Cases run as macros; each row is (statements, variable, debug text
// of its value or "ERR: message").
#include <gtest/gtest.h>

#include <chrono>
#include <span>

#include <fmt/format.h>

#include "vba/builtins.h"
#include "vm/macro/builtins.h"
#include "vm_interp_helpers.h"

namespace {

using vm_test::run;
using vm_test::run_module_cases;
using vm_test::run_var_cases;
using vm_test::VarCase;

// 0 Sunday to 6 Saturday.
unsigned weekday_of(std::chrono::sys_days d) { return std::chrono::weekday(d).c_encoding(); }

// Rows built from pieces; run through the shared runner.
struct Row {
    std::string body, var, want;
};

void run_rows(const std::vector<Row>& rows) {
    std::vector<VarCase> cases;
    for (const Row& r : rows) cases.push_back({r.body.c_str(), r.var.c_str(), r.want.c_str()});
    run_var_cases(cases);
}

std::string arr(const std::string& elements, int64_t upper) {
    return "VbaArray(VbaArray { bounds: [ArrayBound { lower: 0, upper: " + std::to_string(upper) + " }], elements: [" +
           elements + "] })";
}

// Format(value, "code") rows: the code as written in a VBA string literal
// (its quotes doubled), the result a text.
struct FormatCase {
    const char* value;
    const char* code;
    const char* want;
};

void run_format_cases(std::span<const FormatCase> cases) {
    std::vector<Row> rows;
    for (const FormatCase& c : cases) {
        std::string escaped;
        for (const char* ch = c.code; *ch; ++ch) escaped += *ch == '"' ? std::string("\"\"") : std::string(1, *ch);
        rows.push_back({std::string("x = Format(") + c.value + ", \"" + escaped + "\")", "x",
                        std::string("Str(\"") + c.want + "\")"});
    }
    run_rows(rows);
}

// ---- Dispatch ----

TEST(VbaBuiltins, ArgumentsBeforeNamesAndExtraArgumentsIgnored) {
    run_rows({
        // An argument failure hides an unknown name.
        {"Dim unknown\n x = unknown(1/0)", "x", "ERR: Division by zero"},
        // A variable holding no array, indexed: VBA's Type mismatch.
        {"Dim unknown\n x = unknown(1)", "x", "ERR: Type mismatch"},
        // IIf evaluates both branches.
        {"x = IIf(True, 1, 1/0)", "x", "ERR: Division by zero"},
        {"x = Left(\"abc\", 2, 99)", "x", "Str(\"ab\")"},
        {"x = Application.Sum(1, 2)", "x", "Integer(3)"},
        {"x = WorksheetFunction.Sum(1, 2.5)", "x", "Float(3.5)"},
        {"x = Len()", "x", "ERR: Len requires 1 argument"},
        // Variables read in place stay intact when a result takes their value.
        {"a = Array(1, 2)\n b = IIf(True, a, 0)\n c = Array(a, a)\n x = UBound(a) + UBound(b) + UBound(c)", "x",
         "Integer(3)"},
        {"s = \"abc\"\n t = Replace(s, \"x\", \"y\")\n u = Replace(s, \"\", \"y\")\n x = s & t & u", "x",
         "Str(\"abcabcabc\")"},
        {"a = Array(1, 2)\n x = WorksheetFunction.XLookup(9, a, a, a)", "x",
         "VbaArray(VbaArray { bounds: [ArrayBound { lower: 0, upper: 1 }], elements: [Integer(1), Integer(2)] })"},
        {"x = WorksheetFunction.Power(2)", "x", "ERR: Power requires 2 arguments"},
    });
}

// The compile checker's probes read the name table; the interpreter must
// answer a call without arguments exactly as they say.
TEST(VbaBuiltins, ProbesAgreeWithZeroArgumentCalls) {
    const char* names[] = {
        "int", "fix", "sgn", "abs", "sqr", "round", "cint", "clng", "cdbl", "csng", "cbool", "cstr", "str",
        "val", "iif", "len", "left", "right", "mid", "trim", "ltrim", "rtrim", "ucase", "lcase", "instr",
        "replace", "split", "join", "chr", "asc", "chrw", "format", "array", "ubound",
        "lbound", "isarray", "isempty",
        "isnull", "isnumeric", "typename", "vartype", "date", "time", "now", "range",
        "wsf_sum", "wsf_max", "wsf_min", "wsf_average", "wsf_count", "wsf_counta", "wsf_countblank", "wsf_abs",
        "wsf_sqrt", "wsf_log", "wsf_power", "wsf_round", "wsf_sumif", "wsf_countif", "wsf_match", "wsf_index",
        "wsf_xmatch", "wsf_xlookup", "wsf_textjoin",
        // VBA's own, not carried: known, failing when called
        "dateserial", "erl",
        // and the unknown forms
        "nosuch", "wsf_vlookup", "wsf_",
    };
    ASSERT_EQ(std::size(names), 64u + 2u + 3u);
    for (const char* name : names) {
        vm::Vm fresh;
        const auto got = fresh.eval_vba_func(name, {});
        const auto probe = vm::builtin_call_error(name);
        if (probe) {
            ASSERT_FALSE(got.ok()) << name;
            EXPECT_EQ(got.error(), *probe) << name;
        } else {
            EXPECT_TRUE(got.ok()) << name << ": " << got.error();
        }
        EXPECT_EQ(vm::is_known_builtin_function(name), std::string_view(name).substr(0, 6) != "nosuch" &&
                                                           std::string_view(name) != "wsf_vlookup" &&
                                                           std::string_view(name) != "wsf_")
            << name;
    }
}

// ---- Text ----

// An optional argument left empty takes its default, as if it were not
// written; Empty written there is a value of its own (Replace's count 0).
// A position VBA requires, left empty, is refused before the run.
TEST(VbaBuiltins, ArgumentsLeftEmptyTakeTheirDefaults) {
    run_rows({
        {"x = Replace(\"Total: total\", \"total\", \"sum\", , , vbTextCompare)", "x", "Str(\"sum: sum\")"},
        {"x = Replace(\"a-b-c\", \"-\", \"+\", , 1) & Replace(\"a-b-c\", \"-\", \"+\", 3, )", "x",
         "Str(\"a+b-cb+c\")"},
        {"x = Replace(\"a-b\", \"-\", \"+\", , Empty)", "x", "Str(\"a-b\")"},
        {"x = Split(\"a b c\", , 2)(1) & \"|\" & UBound(Split(\"a,B,b\", \"b\", , vbTextCompare))", "x",
         "Str(\"b c|2\")"},
        {"x = Join(Array(1, 2), ) & Mid(\"abcdef\", 3, ) & Round(2.567, )", "x", "Str(\"1 2cdef3\")"},
        {"x = InStr(1, \"aBc\", \"b\", ) & InStr(2, \"aBcb\", \"B\", vbTextCompare)", "x", "Str(\"02\")"},
        {"Dim a(1 To 3, 2 To 5)\nx = UBound(a, ) & LBound(a, )", "x", "Str(\"31\")"},
        {"x = Format(#2/1/2024#, , vbMonday) & Format(1.5, \"0.00\", , )", "x", "Str(\"2024-02-011.50\")"},
        {"x = UCase(Replace(Trim(\" ab \"), \"B\", \"c\", , , 1))", "x", "Str(\"AC\")"},
        {"s = \"Total\"\nWith ThisWorkbook\n x = Replace(s & .Name, \"total\", \"sum\", , , vbTextCompare)\nEnd With", "x",
         "Str(\"sum\")"},
        {"x = Mid(\"abc\", , 1)", "x", "ERR: Argument not optional: mid"},
        {"x = InStr(, \"abc\", \"b\")", "x", "ERR: Argument not optional: instr"},
        {"x = Chr()", "x", "ERR: Chr requires 1 argument"},
        {"x = Chr(, )", "x", "ERR: Argument not optional: chr"},
    });
}

TEST(VbaBuiltins, TextFunctions) {
    run_rows({
        {"x = Len(Null)", "x", "Integer(4)"},
        {"x = Len(Empty)", "x", "Integer(0)"},
        {"x = Len(12.5)", "x", "Integer(4)"},
        {"x = Len(\"straße\")", "x", "Integer(6)"},
        {"x = Left(\"abc\", -1)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Left(\"abc\", 10)", "x", "Str(\"abc\")"},
        {"x = Right(\"abcé\", 2)", "x", "Str(\"cé\")"},
        {"x = Mid(\"abcdef\", 0, 2)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Mid(\"abcdef\", 1, 2)", "x", "Str(\"ab\")"},
        {"x = Mid(\"abc\", 5)", "x", "Str(\"\")"},
        {"x = Mid(\"abc\", 2, -1)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Mid(\"héllo\", 2)", "x", "Str(\"éllo\")"},
        {"x = Mid(\"abc\", \"z\")", "x", "ERR: Cannot convert 'z' to number"},
        // Spaces only: a tab and a no-break space stay.
        {"x = Trim(Chr(9) & \" x \" & Chr(160))", "x", "Str(\"\\t x \xC2\xA0\")"},
        {"x = LTrim(\"  x \")", "x", "Str(\"x \")"},
        {"x = RTrim(\"  x \")", "x", "Str(\"  x\")"},
        {"x = LTrim(vbTab & \" x\") & RTrim(\"y \" & vbLf) & Trim(\"   \")", "x", "Str(\"\\t xy \\n\")"},
        {"x = Trim(vbCrLf & \" z \" & vbCr)", "x", "Str(\"\\r\\n z \\r\")"},
        {"x = UCase(\"straße\")", "x", "Str(\"STRASSE\")"},
        {"x = LCase(\"ÀB\")", "x", "Str(\"àb\")"},
        // Binary compare unless told otherwise: letter case counts.
        {"x = InStr(\"Hello\", \"LL\")", "x", "Integer(0)"},
        {"x = InStr(\"Hello hello\", \"hello\")", "x", "Integer(7)"},
        {"x = InStr(3, \"abcabc\", \"a\")", "x", "Integer(4)"},
        {"x = InStr(0, \"abc\", \"a\")", "x", "ERR: Invalid procedure call or argument"},
        {"x = InStr(9, \"abc\", \"a\")", "x", "Integer(0)"},
        {"x = InStr(5, \"abc\", \"\")", "x", "Integer(5)"},
        {"x = InStr(\"\", \"a\")", "x", "Integer(0)"},
        {"x = InStr(\"aab aaab\", \"aaab\")", "x", "Integer(5)"},  // the failure table backs up
        {"x = InStr(1, \"xßy\", \"SSY\", vbTextCompare)", "x", "Integer(0)"},  // one character is one character
        {"x = InStr(1, \"éÉa\", \"éa\", vbTextCompare)", "x", "Integer(2)"},
        {"x = Replace(\"aXbx\", \"x\", \"-\")", "x", "Str(\"aXb-\")"},
        {"x = Replace(\"aaa\", \"aa\", \"b\")", "x", "Str(\"ba\")"},
        {"x = Replace(\"abc\", \"\", \"-\")", "x", "Str(\"abc\")"},
        {"x = UBound(Split(\"a,,b\", \",\"))", "x", "Integer(2)"},
        {"x = Split(\"a,,b\", \",\")", "x", arr("Str(\"a\"), Str(\"\"), Str(\"b\")", 2)},
        {"x = UBound(Split(\"\"))", "x", "Integer(-1)"},
        {"x = Split(\"a b\")", "x", arr("Str(\"a\"), Str(\"b\")", 1)},
        {"x = Split(\"ab\", \"\")", "x", arr("Str(\"ab\")", 0)},
        // The limit: at most that many pieces, the last holding the rest.
        {"x = Split(\"a-b-c\", \"-\", 2)", "x", arr("Str(\"a\"), Str(\"b-c\")", 1)},
        {"x = Split(\"a-b-c\", \"-\", -1)", "x", arr("Str(\"a\"), Str(\"b\"), Str(\"c\")", 2)},
        {"x = UBound(Split(\"a-b-c\", \"-\", 0))", "x", "Integer(-1)"},
        {"x = Split(\"aXbxc\", \"x\", -1, vbTextCompare)", "x", arr("Str(\"a\"), Str(\"b\"), Str(\"c\")", 2)},
        {"x = Split(\"a\", \",\", -2)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Split(\",a,\", \",\")", "x", arr("Str(\"\"), Str(\"a\"), Str(\"\")", 2)},
        {"x = Join(Array(1, \"x\", True))", "x", "Str(\"1 x True\")"},
        {"x = Join(\"abc\", \"-\")", "x", "Str(\"abc\")"},
        {"x = Join(Array(), \"-\")", "x", "Str(\"\")"},
        {"x = Chr(65)", "x", "Str(\"A\")"},
        {"x = Chr(0)", "x", "Str(\"\\0\")"},
        {"x = Chr(-5)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Chr(55296)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Chr(1114112)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Asc(\"é\")", "x", "Integer(233)"},
        {"x = Asc(\"\")", "x", "ERR: Asc: empty string"},
    });
}

// ---- Results as VBA gives them ----

// Each value is the one LibreOffice gives in VBA mode.
TEST(VbaBuiltins, ResultsAsVbaGivesThem) {
    run_rows({
        // Any On Error statement clears Err.
        {"On Error Resume Next\n Err.Raise 5\n On Error Resume Next\n x = Err.Number", "x", "Integer(0)"},
        {"On Error Resume Next\n Err.Raise 5\n On Error GoTo 0\n x = Err.Number", "x", "Integer(0)"},
        {"On Error Resume Next\n Err.Raise 5\n On Error GoTo H\n x = Err.Description\nH:", "x", "Str(\"\")"},
        // Date literals are dates, not arithmetic.
        {"x = CInt(#9/16/1989#)", "x", "Integer(32767)"},
        {"x = CDbl(#2001-01-27#)", "x", "Float(36918.0)"},
        // Numbers to text: at most 15 significant digits.
        {"x = CStr(123.4 + 567.8)", "x", "Str(\"691.2\")"},
        {"x = \"\" & (123.4 + 567.8)", "x", "Str(\"691.2\")"},
        {"x = CStr(0.1 + 0.2)", "x", "Str(\"0.3\")"},
        {"x = CStr(-1 / 3)", "x", "Str(\"-0.333333333333333\")"},
        {"x = \"x\" & (1 / 7)", "x", "Str(\"x0.142857142857143\")"},
        {"x = Len(1 / 3)", "x", "Integer(17)"},
        {"x = Left(1 / 3, 5)", "x", "Str(\"0.333\")"},
        {"x = Str(0.24)", "x", "Str(\" .24\")"},
        {"x = Str(-0.24)", "x", "Str(\"-.24\")"},
        {"x = Str(123.4 + 567.8)", "x", "Str(\" 691.2\")"},
        {"x = Str(1.5)", "x", "Str(\" 1.5\")"},
        // The compare argument of InStr and Replace; Replace's start and count.
        {"x = InStr(1, \"Hello\", \"LL\", 0)", "x", "Integer(0)"},
        {"x = InStr(1, \"Hello\", \"LL\", 1)", "x", "Integer(3)"},
        {"x = InStr(2, \"abcABC\", \"C\", 0)", "x", "Integer(6)"},
        {"x = InStr(1, \"abc\", \"b\", 2)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Replace(\"aXbxcx\", \"x\", \"-\", 1, -1, 1)", "x", "Str(\"a-b-c-\")"},
        {"x = Replace(\"aXbxcx\", \"x\", \"-\", 1, -1, 0)", "x", "Str(\"aXb-c-\")"},
        {"x = Replace(\"ABCabc\", \"b\", \"-\", 1, -1, 1)", "x", "Str(\"A-Ca-c\")"},
        {"x = Replace(\"abcabcabc\", \"b\", \"-\", 3)", "x", "Str(\"ca-ca-c\")"},
        {"x = Replace(\"abcabcabc\", \"b\", \"-\", 1, 2)", "x", "Str(\"a-ca-cabc\")"},
        {"x = Replace(\"abcabcabc\", \"b\", \"-\", 3, 1)", "x", "Str(\"ca-cabc\")"},
        {"x = Replace(\"abc\", \"\", \"x\", 2)", "x", "Str(\"bc\")"},
        {"x = Replace(\"abc\", \"b\", \"x\", 5)", "x", "Str(\"\")"},
        {"x = Replace(\"abc\", \"b\", \"x\", 0)", "x", "ERR: Invalid procedure call or argument"},
        // Fractional positions and lengths are rounded half to even.
        {"x = Left(\"abcdef\", 1.5)", "x", "Str(\"ab\")"},
        {"x = Mid(\"abcdef\", 3.5, 1.5)", "x", "Str(\"de\")"},
        // Conversions read a number with spaces and tabs around it.
        {"x = CDbl(\"28.8 \")", "x", "Float(28.8)"},
        {"x = CDbl(Chr(9) & \"28.8\" & Chr(9))", "x", "Float(28.8)"},
        {"x = CInt(\"  -4 \")", "x", "Integer(-4)"},
        {"x = \" 5\" + 1", "x", "Integer(6)"},
        // Keys in text compare fold letter case through Unicode.
        {"Set c = New Collection\n c.Add 7, \"д\"\n x = c(\"Д\")", "x", "Integer(7)"},
        {"Set d = New Scripting.Dictionary\n d.CompareMode = 1\n d.Add \"д\", 8\n x = d(\"Д\")", "x", "Integer(8)"},
        {"Set d = New Scripting.Dictionary\n d.CompareMode = 1\n d.Add \"οδοσ\", 8\n x = d.Exists(\"ΟΔΟΣ\")", "x",
         "Boolean(true)"},
        {"Set d = New Scripting.Dictionary\n d.CompareMode = 1\n d.Add \"straße\", 8\n x = d.Exists(\"STRASSE\")", "x",
         "Boolean(false)"},
    });
}

// Where LibreOffice's VBA mode differs from the common spreadsheet
// application, the documented behaviour of the latter holds.
TEST(VbaBuiltins, ResultsWhereTheReferencesDiffer) {
    struct Case {
        const char* body;
        const char* want;
        const char* libreoffice;  // what LibreOffice gives instead
    };
    const Case cases[] = {
        // A Long from a fraction is rounded half to even.
        {"x = Mid(\"abcdef\", 2.5, 2)", "Str(\"bc\")", "cd"},
        {"x = Mid(\"abcdef\", 2.5, 2.5)", "Str(\"bc\")", "cde"},
        {"x = Left(\"abcdef\", 2.5)", "Str(\"ab\")", "abc"},
        {"x = Right(\"abcdef\", 2.5)", "Str(\"ef\")", "def"},
        // Fifteen significant digits, scientific from 1E+15 on, the exponent in two digits.
        {"x = CStr(CDbl(10 ^ 15))", "Str(\"1E+15\")", "1000000000000000"},
        {"x = CStr(10 ^ 20)", "Str(\"1E+20\")", "1E+020"},
        {"x = Str(1 / 3)", "Str(\" .333333333333333\")", " .33333333333333"},
        // Date literals in the ISO form with a time, and a time alone.
        {"x = CDbl(#2001-01-27 17:04:23#)", "Float(36918.711377314816)", "a syntax error"},
        {"x = CDbl(#17:04:23#)", "Float(0.7113773148148148)", "a syntax error"},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) rows.push_back({c.body, "x", c.want});
    run_rows(rows);
}

// ---- Numbers and conversions ----

TEST(VbaBuiltins, NumberAndConversionFunctions) {
    run_rows({
        {"x = Int(-2.5)", "x", "Integer(-3)"},
        {"x = Fix(-2.5)", "x", "Integer(-2)"},
        {"x = Int(True)", "x", "Integer(-1)"},
        {"x = Int(\"7.9\")", "x", "Integer(7)"},
        {"x = Int(\" 7\")", "x", "Integer(7)"},
        {"x = Int(\"7 x\")", "x", "ERR: Cannot convert '7 x' to number"},
        {"x = Int(Null)", "x", "ERR: Invalid use of Null"},
        {"x = Abs(-3)", "x", "Integer(3)"},
        {"x = Abs(-2.5)", "x", "Float(2.5)"},
        {"x = Sqr(4)", "x", "Float(2.0)"},
        {"x = Sqr(-1)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Sgn(-0.5)", "x", "Integer(-1)"},
        {"x = Sgn((CDbl(\"1e300\") * CDbl(\"1e300\") - CDbl(\"1e300\") * CDbl(\"1e300\")))", "x", "ERR: Overflow"},
        {"x = CDbl(\"nan\")", "x", "ERR: Cannot convert 'nan' to number"},
        {"x = CDbl(\"inf\")", "x", "ERR: Cannot convert 'inf' to number"},
        {"x = CSng(3)", "x", "Float(3.0)"},
        {"x = CInt(2.5)", "x", "Integer(2)"},
        {"x = CInt(3.5)", "x", "Integer(4)"},
        {"x = CInt(-2.5)", "x", "Integer(-2)"},
        {"x = CLng(40000)", "x", "Integer(40000)"},
        // Past the range of VBA's Integer and Long: Overflow.
        {"x = CInt(CDbl(\"1e300\"))", "x", "ERR: Overflow"},
        {"x = CInt(40000)", "x", "ERR: Overflow"},
        {"x = CInt(32767.5)", "x", "ERR: Overflow"},
        {"x = CInt(-32768.5)", "x", "Integer(-32768)"},
        {"x = CLng(2147483647.5)", "x", "ERR: Overflow"},
        {"x = CLng(-2147483648)", "x", "Integer(-2147483648)"},
        {"x = Round(2.5)", "x", "Integer(2)"},
        {"x = Round(3.5)", "x", "Integer(4)"},
        {"x = Round(2.567, 2)", "x", "Float(2.57)"},
        {"x = Round(0.125, 2)", "x", "Float(0.12)"},
        {"x = Round(2.5, 400)", "x", "Float(2.5)"},  // no inf / inf
        {"x = Round(5, -1)", "x", "ERR: Invalid procedure call or argument"},
        {"x = CBool(\" TRUE \")", "x", "Boolean(true)"},
        {"x = CBool(\"0\")", "x", "Boolean(false)"},
        {"x = CBool(Empty)", "x", "Boolean(false)"},
        {"x = CBool(\"yes\")", "x", "ERR: Cannot convert 'yes' to number"},
        {"x = CStr(Null)", "x", "Str(\"Null\")"},
        {"x = CStr(1.5)", "x", "Str(\"1.5\")"},
        {"x = Str(5)", "x", "Str(\" 5\")"},
        {"x = Str(-5)", "x", "Str(\"-5\")"},
        {"x = Str(\"abc\")", "x", "Str(\"abc\")"},
        {"x = Val(\"12abc\")", "x", "Integer(12)"},
        {"x = Val(\" -3.5x\")", "x", "Float(-3.5)"},
        {"x = Val(\"1e3\")", "x", "Integer(1000)"},
        {"x = Val(\"&H10\") + Val(\"&o17\") + Val(\"&HFFFF\")", "x", "Integer(30)"},
        // Blanks count nowhere; a comma ends the number.
        {"x = Val(\" 7 8 9\")", "x", "Integer(789)"},
        {"x = Val(\"1 2.5 e 1x\")", "x", "Integer(125)"},
        {"x = Val(\"1,000\")", "x", "Integer(1)"},
        {"x = Val(\".5\")", "x", "Float(0.5)"},
        {"x = Val(\"5.\")", "x", "Integer(5)"},
        {"x = Val(\"-\")", "x", "Integer(0)"},
        {"x = IIf(0, \"a\", \"b\")", "x", "Str(\"b\")"},
        {"x = IIf(\"x\", \"a\", \"b\")", "x", "Str(\"a\")"},
    });
}

// ---- Arrays, types, clock ----

TEST(VbaBuiltins, ArrayAndTypeFunctions) {
    run_rows({
        {"x = UBound(Array())", "x", "Integer(-1)"},
        {"x = LBound(Array())", "x", "Integer(0)"},
        {"x = UBound(Array(1, 2, 3))", "x", "Integer(2)"},
        // A dynamic array released by Erase has no bounds until the next
        // ReDim; a fixed one keeps its bounds and starts its elements again.
        {"ReDim a(2)\n Erase a\n x = UBound(a)", "x", "ERR: Subscript out of range"},
        {"ReDim a(2)\n Erase a\n x = LBound(a)", "x", "ERR: Subscript out of range"},
        {"ReDim a(2)\n a(1) = 5\n Erase a\n x = a(1)", "x", "ERR: Subscript out of range"},
        {"Dim a\n ReDim a(2)\n Erase a\n ReDim a(1 To 4)\n x = UBound(a) & IsArray(a)", "x", "Str(\"4True\")"},
        {"Dim a() As Long\n ReDim a(3)\n Erase a\n x = UBound(a)", "x", "ERR: Subscript out of range"},
        {"Dim a(1 To 3) As Long\n a(2) = 5\n Erase a\n x = a(2) & \"/\" & LBound(a) & UBound(a)", "x",
         "Str(\"0/13\")"},
        {"On Error Resume Next\n ReDim a(2)\n Erase a\n x = UBound(a)\n x = Err.Number", "x", "Integer(9)"},
        {"Dim a(1 To 3, 0 To 4)\n x = UBound(a, 2)", "x", "Integer(4)"},
        {"Dim a(1 To 3, 0 To 4)\n x = LBound(a, 1)", "x", "Integer(1)"},
        {"Dim a(1 To 3, 0 To 4)\n x = UBound(a, 3)", "x", "ERR: Subscript out of range"},
        {"Dim a(1 To 3, 0 To 4)\n x = UBound(a, -1)", "x", "ERR: Subscript out of range"},
        {"x = UBound(5)", "x", "ERR: UBound: argument is not an array"},
        {"x = LBound(\"a\")", "x", "ERR: LBound: argument is not an array"},
        {"x = IsNumeric(\" 12 \") And IsNumeric(\"1e3\") And IsNumeric(\"-.5\") And IsNumeric(Empty)", "x",
         "Boolean(true)"},
        {"x = IsNumeric(\"1,000\") And IsNumeric(\"-1,234.5\") And IsNumeric(\"&H10\")", "x", "Boolean(true)"},
        {"x = IsNumeric(\"NaN\") Or IsNumeric(\"inf\") Or IsNumeric(\"Infinity\") Or IsNumeric(\"\") Or "
         "IsNumeric(True) Or IsNumeric(\",1\") Or IsNumeric(\"1,\") Or IsNumeric(\"1.5,0\") Or IsNumeric(\"&H\")",
         "x", "Boolean(false)"},
        {"x = IsArray(Array()) And IsEmpty() And IsEmpty(Empty) And IsNull(Null)", "x", "Boolean(true)"},
        {"x = IsArray() Or IsNull() Or IsNumeric() Or IsEmpty(0)", "x", "Boolean(false)"},
        {"x = TypeName(1) & TypeName(1.5) & TypeName(Array(1)) & TypeName(Null) & TypeName(\"\")", "x",
         "Str(\"LongDoubleVariant()NullString\")"},
        {"x = VarType(Null) + 10 * VarType(True)", "x", "Integer(111)"},
        {"x = VarType(Array())", "x", "Integer(8204)"},
    });
}

// Array takes the module's Option Base as its lower bound, as VBA documents;
// Split's result starts at 0 whatever the option.
TEST(VbaBuiltins, ArrayTakesOptionBase) {
    run_var_cases({{"a = Array(5, 6)\n x = LBound(a) & UBound(a) & a(1)", "x", "Str(\"016\")"}});
    run_var_cases({{"a = Array(5, 6)\n x = LBound(a) & UBound(a) & a(1)", "x", "Str(\"125\")"},
                   {"x = LBound(Split(\"a b\")) & LBound(Array()) & UBound(Array())", "x", "Str(\"010\")"},
                   {"a = Array(5, 6)\n x = a(0)", "x", "ERR: Subscript out of range"}},
                  "Option Base 1\n");
}

// Each module's Option Base is its own: a procedure's Dim and Array take the
// option of the module it is written in, whoever calls it.
TEST(VbaBuiltins, OptionBaseIsEachModulesOwn) {
    const std::string one = "Option Base 1\nDim v(2)\nFunction Lb()\n Dim a(3)\n"
                            " Lb = LBound(Array(5)) & LBound(a) & LBound(v)\nEnd Function\n";
    const std::string zero = "Dim v(2)\nFunction Lb()\n Dim a(3)\n"
                             " Lb = LBound(Array(5)) & LBound(a) & LBound(v)\nEnd Function\n";
    run_module_cases({{"Sub Main()\n Dim b(2)\n x = LBound(Array(5)) & LBound(b) & Lb() & LBound(Array(5))\nEnd Sub\n",
                       "x", "Str(\"001110\")"}},
                     {{"Other", one}});
    run_module_cases({{"Option Base 1\nSub Main()\n Dim b(2)\n x = LBound(Array(5)) & LBound(b) & Lb() & LBound(b)\n"
                       "End Sub\n",
                       "x", "Str(\"110001\")"}},
                     {{"Other", zero}});
}

TEST(VbaBuiltins, ClockReadOnceSoNowNeverCrossesMidnightHalfway) {
    // A clock at the last instant of day 1 whose next reading is in day 2.
    int reads = 0;
    const double last = 86400.0 * 2 - 0.001;
    auto clock = [&] { return reads++ == 0 ? last : 86400.0 * 2 + 0.5; };
    const auto now = vm::vba_clock_value(vm::ClockPart::Now, clock);
    EXPECT_EQ(reads, 1);
    ASSERT_TRUE(now.is_float());
    EXPECT_NEAR(now.as_float(), 25569 + 1 + last / 86400.0 - 1, 1e-9);
    EXPECT_GT(now.as_float(), 25570.99);
    EXPECT_LT(now.as_float(), 25571.0);
    // Noon: the serial of the day, half a day, and the two together.
    auto noon = [] { return 86400.0 * 10 + 43200.0; };
    EXPECT_EQ(vm::vba_clock_value(vm::ClockPart::Date, noon), verdamo_types::Variant::date(25579));
    EXPECT_EQ(vm::vba_clock_value(vm::ClockPart::Time, noon), verdamo_types::Variant(0.5));
    EXPECT_EQ(vm::vba_clock_value(vm::ClockPart::Now, noon), verdamo_types::Variant(25579.5));
    // Before 1970 reads as 1970-01-01 00:00.
    EXPECT_EQ(vm::vba_clock_value(vm::ClockPart::Date, [] { return -5.0; }), verdamo_types::Variant::date(25569));
}

TEST(VbaBuiltins, RangeReadsTheActiveSheet) {
    const std::string fill = "Range(\"A1\").Value = 1\n Range(\"B1\").Value = \"b\"\n Range(\"B2\").Value = 4\n";
    run_rows({
        {"x = Range(\"C9\")", "x", "Empty"},
        // A block is a two-dimensional array (1 To rows, 1 To columns).
        {fill + " x = Range(\"a1:b2\")", "x",
         "VbaArray(VbaArray { bounds: [ArrayBound { lower: 1, upper: 2 }, ArrayBound { lower: 1, upper: 2 }], elements: "
         "[Integer(1), Str(\"b\"), Empty, Integer(4)] })"},
        {fill + " x = Range(\"B2\")", "x", "Integer(4)"},
        {"x = Range(\"A1,B2\")", "x",
         "ERR: Range.Value: multi-area range has no single .Value — read through .Areas(n) instead"},
        {"x = Range(\"nope\")", "x", "ERR: Range: invalid address 'nope'"},
    });
}

// ---- Format ----

TEST(VbaBuiltins, Format) {
    run_rows({
        {"x = Format(1234.567, \"0.00\")", "x", "Str(\"1234.57\")"},
        // Halves go away from zero, as macros show 0.5 with "0" as 1.
        {"x = Format(2.5, \"0\") & Format(3.5, \"0\") & Format(0.5, \"0\")", "x", "Str(\"341\")"},
        {"x = Format(5, \"0.00\")", "x", "Str(\"5.00\")"},
        {"x = Format(-1234, \"#,##0.00\")", "x", "Str(\"-1,234.00\")"},
        {"x = Format(1234567, \"#,##0\")", "x", "Str(\"1,234,567\")"},
        {"x = Format(123, \"#,##0\")", "x", "Str(\"123\")"},
        {"x = Format(1234.5, \"#,##0.00\")", "x", "Str(\"1,234.50\")"},
        {"x = Format(-1234.5, \"#,##0\")", "x", "Str(\"-1,235\")"},
        // Rounded before grouping: the carry reaches the integer digits.
        {"x = Format(1234.7, \"#,##0\")", "x", "Str(\"1,235\")"},
        {"x = Format(1234.999, \"#,##0.00\")", "x", "Str(\"1,235.00\")"},
        {"x = Format(CDbl(\"1e20\"), \"#,##0\")", "x", "Str(\"100,000,000,000,000,000,000\")"},
        {"x = Format((CDbl(\"1e300\") * CDbl(\"1e300\") - CDbl(\"1e300\") * CDbl(\"1e300\")), \"#,##0.0\") & Format(CDbl(\"1e300\") * CDbl(\"1e300\"), \"#,##0\")", "x", "ERR: Overflow"},
        {"x = Format(0.25, \"0%\")", "x", "Str(\"25%\")"},
        {"x = Format(12.5, \"General Number\") & Format(12.5, \"GENERAL\") & Format(12.5)", "x",
         "Str(\"12.512.512.5\")"},
        // Booleans are -1 and 0; texts that are no number stay as they are.
        {"x = Format(\"abc\", \"0.00\") & Format(True, \"0\")", "x", "Str(\"abc-1\")"},
        {"x = Format(1.5, \"0.0 ##\")", "x", "Str(\"1.5 \")"},
        // Past 1E15 a whole number is a Double: 15 significant digits.
        {"x = Format(-9223372036854775807 - 1, \"#,##0\")", "x", "Str(\"-9,223,372,036,854,780,000\")"},
        {"z = \"0\"\n For i = 1 To 16: z = z & z: Next\n x = Format(1, \"0.\" & z)", "x",
         "ERR: Format: too many decimal places (65536; maximum is 65535)"},
        // The codes of the number format language.
        {"x = Format(2658, \"00000\")", "x", "Str(\"02658\")"},
        {"x = Format(0.25, \"##.00%\")", "x", "Str(\"25.00%\")"},
        {"x = Format(2345.25, \"$#,###.##\")", "x", "Str(\"$2,345.25\")"},
        {"x = Format(5459.4, \"##,##0.00\")", "x", "Str(\"5,459.40\")"},
        {"x = Format(334.9, \"###0.00\")", "x", "Str(\"334.90\")"},
        {"x = Format(5, \"0.00%\")", "x", "Str(\"500.00%\")"},
        {"x = Format(-5, \"$#,##0;($#,##0)\")", "x", "Str(\"($5)\")"},
        {"x = Format(5, \"0.00E+00\") & \" \" & Format(0.5, \"0.00E-00\") & \" \" & Format(5, \"0.00E-00\")", "x",
         "Str(\"5.00E+00 5.00E-01 5.00E00\")"},
        {"x = Format(2.75, \"# ?/?\")", "x", "Str(\"2 3/4\")"},
        {"x = Format(17 / 24 + 4 / 1440 + 23 / 86400, \"h:m:s\")", "x", "Str(\"17:4:23\")"},
        {"x = Format(33996, \"dddd, mmm d yyyy\")", "x", "Str(\"Wednesday, Jan 27 1993\")"},
        {"x = Format(1.5, \"[h]:mm\")", "x", "Str(\"36:00\")"},
        // An empty section takes the first one's form, with the sign.
        {"x = Format(-5, \"#,##0.00;;;Nil\")", "x", "Str(\"-5.00\")"},
        {"x = Format(0, \"0.0;(0.0);\")", "x", "Str(\"0.0\")"},
        // Texts that read as numbers are numbers; others meet the text section.
        {"x = Format(\"12\", \"0.00\")", "x", "Str(\"12.00\")"},
        {"x = Format(\"abc\", \"@\"\"!\"\"\")", "x", "Str(\"abc!\")"},
        {"x = Format(\"abc\", \"0;0;0;\"\"<\"\"@\"\">\"\"\")", "x", "Str(\"<abc>\")"},
        // Empty formats as 0, and shows nothing without a format.
        {"x = Format(Empty, \"0.00\") & \"|\" & Format(Empty) & \"|\" & Format(Empty, \"Yes/No\")", "x",
         "Str(\"0.00||No\")"},
        {"x = Format(-1, \"yyyy\")", "x", "ERR: Invalid procedure call or argument"},
        {"x = Format(3000000, \"h:mm\")", "x", "ERR: Invalid procedure call or argument"},
        {"x = Format(1, \"\"\"open\")", "x", "ERR: Invalid procedure call or argument"},
    });
}

// Format's text placeholders as VBA documents them: "@" shows a character or
// a space, "&" a character or nothing, filled from the right unless "!" asks
// for the left; characters past the placeholders stay. The value's text is
// laid out whatever the value; a second section shows an empty text.
TEST(VbaBuiltins, FormatTextPlaceholders) {
    const FormatCase cases[] = {
        {"\"ab\"", "@@@@", "  ab"},
        {"\"ab\"", "!@@@@", "ab  "},
        {"\"ab\"", "&&&&", "ab"},
        {"\"ab\"", "!&&&&", "ab"},
        {"\"ab\"", "&@@@", " ab"},
        {"\"12345\"", "@@@-@@", "123-45"},
        {"\"123456789\"", "@@@-@@-@@@@", "123-45-6789"},
        {"\"5551234\"", "(@@@) @@@-@@@@", "(   ) 555-1234"},
        {"\"5551234\"", "!(@@@) @@@-@@@@", "(555) 123-4   "},
        {"\"1234567\"", "@@@-@@", "12345-67"},
        {"\"1234567\"", "!@@@-@@", "123-4567"},
        {"\"abc\"", "@", "abc"},
        {"\"abc\"", ">@@@@", " ABC"},
        {"\"ABC\"", "<!@@@@", "abc "},
        {"\"h\u00e9\"", "@@@", " h\u00e9"},
        {"\"ab\"", "\"[\"@@@\"]\"", "[ ab]"},
        {"\"ab\"", "\\@@@", "@ab"},
        {"12345", "@@@-@@", "123-45"},
        {"1.5", "@@@@@", "  1.5"},
        {"True", "@@@@@@", "  True"},
        {"\"\"", "@@@", "   "},
        {"\"\"", "@@;\"(none)\"", "(none)"},
        {"Empty", "&&;\"(none)\"", "(none)"},
        {"\"ab\"", "@@;\"(none)\"", "ab"},
        // Digit placeholders make a number format, whose text section takes a text.
        {"\"abc\"", "0;0;0;\"<\"@\">\"", "<abc>"},
    };
    run_format_cases(cases);
}

// Numbers become text as VBA writes them, in every conversion: at most 15
// significant digits, and whole numbers from 1E15 on in exponent form.
TEST(VbaBuiltins, NumbersToTextAtFifteenDigits) {
    run_rows({
        {"x = Format(12 * 1.1) & \"|\" & Format(0.1 + 0.2) & \"|\" & CStr(12 * 1.1)", "x",
         "Str(\"13.2|0.3|13.2\")"},
        {"x = Format(1 / 3, \"General Number\") & \"|\" & Format(1 / 3)", "x",
         "Str(\"0.333333333333333|0.333333333333333\")"},
        {"x = \"x\" & 10 ^ 16", "x", "Str(\"x1E+16\")"},
        {"x = \"x\" & (1234567890123# * 1000)", "x", "Str(\"x1.234567890123E+15\")"},
        {"x = CStr(1234567890123456789#) & \"|\" & CStr(1234567890123456789)", "x",
         "Str(\"1.23456789012346E+18|1.23456789012346E+18\")"},
        {"x = CStr(999999999999999) & \"|\" & CStr(10 ^ 15) & \"|\" & CStr(-(10 ^ 15))", "x",
         "Str(\"999999999999999|1E+15|-1E+15\")"},
        {"x = Str(10 ^ 16) & \"|\" & Str(-(10 ^ 16))", "x", "Str(\" 1E+16|-1E+16\")"},
        {"x = Format(10 ^ 16) & \"|\" & Format(10 ^ 16, \"General Number\")", "x", "Str(\"1E+16|1E+16\")"},
        {"x = Format(1234567890123456789#, \"#,##0\") & \"|\" & Format(10 ^ 16, \"0\")", "x",
         "Str(\"1,234,567,890,123,460,000|10000000000000000\")"},
        {"x = Format(123456789012345, \"#,##0\")", "x", "Str(\"123,456,789,012,345\")"},
        {"x = Join(Array(10 ^ 16, 2), \",\") & \"|\" & Len(10 ^ 16)", "x", "Str(\"1E+16,2|5\")"},
        // Numbers given directly to a worksheet function reach it as VBA's text.
        {"x = WorksheetFunction.TextJoin(1 / 3, True, 10 ^ 16, 12 * 1.1)", "x",
         "Str(\"1E+160.33333333333333313.2\")"},
    });
}

TEST(VbaBuiltins, FormatNamedFormats) {
    const FormatCase cases[] = {
        {"1234.5", "General Number", "1234.5"},
        {"1234.5", "Currency", "$1,234.50"},
        {"-1234.5", "Currency", "($1,234.50)"},
        {"0.2", "Fixed", "0.20"},
        {"1234.567", "Fixed", "1234.57"},
        {"1234.5", "Standard", "1,234.50"},
        {"0.25", "Percent", "25.00%"},
        {"1234.5", "Scientific", "1.23E+03"},
        {"23", "Yes/No", "Yes"},
        {"-3", "Yes/No", "Yes"},
        {"0", "Yes/No", "No"},
        {"True", "Yes/No", "Yes"},
        {"0", "True/False", "False"},
        {"1", "True/False", "True"},
        {"0", "On/Off", "Off"},
        {"2", "On/Off", "On"},
        {"45000.75", "General Date", "3/15/2023 6:00:00 PM"},
        {"45000", "General Date", "3/15/2023"},
        {"0.75", "General Date", "6:00:00 PM"},
        {"45000", "Long Date", "Wednesday, March 15, 2023"},
        {"45000", "Medium Date", "15-Mar-23"},
        {"45000", "Short Date", "3/15/2023"},
        {"0.75", "Long Time", "6:00:00 PM"},
        {"0.75", "Medium Time", "06:00 PM"},
        {"0.75", "Short Time", "18:00"},
        {"0.25", "yes/no", "Yes"},
        {"0.05", "SHORT TIME", "01:12"},
        {"\"abc\"", "Currency", "abc"},
        {"\"abc\"", "General Date", "abc"},
    };
    run_format_cases(cases);
}

TEST(VbaBuiltins, FormatTakesTheCodesTextTakes) {
    const FormatCase cases[] = {
        {"1234.5", "#,##0.00", "1,234.50"},       {"45000", "mmm d, yyyy", "Mar 15, 2023"},
        {"45000", "dddd", "Wednesday"},           {"45000.75", "h:mm AM/PM", "6:00 PM"},
        {"1.5", "[h]:mm", "36:00"},               {"-5", "0;(0)", "(5)"},
        {"12345.678", "0.00E+00", "1.23E+04"},    {"5", "000", "005"},
        {"3.5", "$#,##0.00", "$3.50"},            {"2.75", "# ?/?", "2 3/4"},
        {"\"abc\"", "@", "abc"},
    };
    run_format_cases(cases);
}

// The codes only the macro Format has: n and nn, the minute wherever they
// stand (m is the minute only beside h or s); > and <, which force the
// whole result into upper or lower case (quoted or escaped, they are text).
TEST(VbaBuiltins, FormatMacroCodes) {
    const std::string t = "(14 + 7 / 60 + 9 / 3600) / 24";  // 14:07:09
    const FormatCase cases[] = {
        {t.c_str(), "hh:nn:ss", "14:07:09"}, {t.c_str(), "h:n", "14:7"},        {t.c_str(), "nn", "07"},
        {t.c_str(), "hh:mm:ss", "14:07:09"}, {"45000", "mm", "03"},             {"45000", "nn", "00"},
        {"\"abc\"", ">", "ABC"},             {"\"ABC\"", "<", "abc"},         {"\"Mixed\"", ">@", "MIXED"},
        {"45000", ">mmm d", "MAR 15"},       {"123", ">", "123"},              {"5", "0\\>", "5>"},
        {"5", "0\"<\"", "5<"},               {"\"aB\"", "<>", "AB"},
        // The quarter, as often as "q" is written.
        {"#1/15/2024#", "q", "1"},           {"#3/31/2024#", "q", "1"},       {"#4/1/2024#", "q", "2"},
        {"#7/1/2024#", "\"Q\"q yyyy", "Q3 2024"}, {"#12/31/2024#", "yyyy-qq", "2024-44"}, {"45306", "q", "1"},
    };
    run_format_cases(cases);
}

// y is the day of the year, w the weekday (Sunday 1) and ww the week of the
// year (the week holding January 1 is week 1, weeks start on Sunday), beside
// the other codes of the same format; runs of y and w read greedily (yyy is
// yy then y). The third argument moves the first day of the week.
TEST(VbaBuiltins, FormatWeekdayWeekAndDayOfYear) {
    run_rows({
        {"x = Format(#2/1/2024#, \"w\") & \"|\" & Format(#2/1/2024#, \"ww\") & \"|\" & Format(#2/1/2024#, \"y\")",
         "x", "Str(\"5|5|32\")"},
        {"x = Format(#2/29/2024#, \"w ww y\")", "x", "Str(\"5 9 60\")"},
        {"x = Format(#12/31/2024#, \"ww-yyyy\") & \" \" & Format(#12/31/2024#, \"y/yyyy\")", "x",
         "Str(\"53-2024 366/2024\")"},
        // 2000 began on a Saturday: its last day, a Sunday, is in week 54.
        {"x = Format(#12/31/2000#, \"ww w y\") & \" \" & Format(#1/1/2000#, \"ww w y\")", "x",
         "Str(\"54 1 366 1 7 1\")"},
        {"x = Format(#1/8/2023#, \"ww\") & Format(#1/7/2023#, \"ww\") & Format(#1/1/2023#, \"ww\")", "x",
         "Str(\"211\")"},
        {"x = Format(#2/1/2024#, \"yyy|yyyyy|www|yyyy-mm-dd|yy|dddd w|mmm d, yyyy (q)\")", "x",
         "Str(\"2432|202432|55|2024-02-01|24|Thursday 5|Feb 1, 2024 (1)\")"},
        {"x = Format(#2/1/2024#, \"\\w\\y \"\"w\"\" y\")", "x", "Str(\"wy w 32\")"},
        {"x = Format(45323, \"ww\") & Format(45323.75, \"w y hh:nn\")", "x", "Str(\"55 32 18:00\")"},
        {"x = Format(#2/1/2024#, \">dddd ww\")", "x", "Str(\"THURSDAY 5\")"},
        // A date literal before March 1900 names the day the cell serial shows.
        {"x = Format(#1/1/1900#, \"yyyy-mm-dd y\") & \"|\" & Format(#2/28/1900#, \"yyyy-mm-dd y\") & \"|\" & "
         "Format(#3/1/1900#, \"yyyy-mm-dd y\")",
         "x", "Str(\"1900-01-01 1|1900-02-28 59|1900-03-01 60\")"},
        // The first day of the week: 2024 began on a Monday.
        {"x = Format(#2/1/2024#, \"w ww\", vbMonday) & \"|\" & Format(#1/7/2024#, \"w ww\", vbMonday)", "x",
         "Str(\"4 5|7 1\")"},
        {"x = Format(#1/7/2024#, \"w ww\", vbSaturday) & \"|\" & Format(#1/7/2024#, \"w ww\", vbUseSystemDayOfWeek)",
         "x", "Str(\"2 2|1 2\")"},
        {"x = Format(#2/1/2024#, \"ww\", vbSunday, vbFirstJan1) & Format(#2/1/2024#, \"ww\", , vbUseSystem)", "x",
         "Str(\"55\")"},
        {"x = Format(#2/1/2024#, \"yyyy\", vbMonday, vbFirstFourDays)", "x", "Str(\"2024\")"},
        {"x = Format(#2/1/2024#, \"ww\", 8)", "x", "ERR: Invalid procedure call or argument"},
        {"x = Format(#2/1/2024#, \"ww\", vbSunday, 4)", "x", "ERR: Invalid procedure call or argument"},
        {"On Error Resume Next\nx = Format(#2/1/2024#, \"ww\", vbMonday, vbFirstFourDays)", "x",
         "ERR: Format's firstweekofyear vbFirstFourDays is not supported: only the week holding January 1 counts "
         "as week 1 (vbFirstJan1)"},
        {"x = Format(#2/1/2024#, \"w\", , vbFirstFullWeek)", "x",
         "ERR: Format's firstweekofyear vbFirstFullWeek is not supported: only the week holding January 1 counts "
         "as week 1 (vbFirstJan1)"},
    });
}

// Every day around the year's ends and February over two centuries, under
// each first day of the week, against the rule counted out day by day.
TEST(VbaBuiltins, FormatWeekCodesFollowTheCalendar) {
    using namespace std::chrono;
    const sys_days epoch = year{1899} / December / 30;
    int checked = 0;
    for (int y = 1901; y <= 2100; ++y) {
        const sys_days jan1 = year{y} / January / 1;
        std::vector<sys_days> days;
        for (int d = 0; d < 10; ++d) days.push_back(jan1 + ::std::chrono::days{d});
        for (int d = 56; d < 61; ++d) days.push_back(jan1 + ::std::chrono::days{d});
        const sys_days next = year{y + 1} / January / 1;
        for (int d = 10; d >= 1; --d) days.push_back(next - ::std::chrono::days{d});
        for (unsigned first = 1; first <= 7; ++first) {
            for (const sys_days day : days) {
                const unsigned weekday = (weekday_of(day) + 7 - (first - 1)) % 7 + 1;
                const int64_t of_year = (day - jan1).count() + 1;
                int64_t week = 1;
                for (sys_days s = jan1 + ::std::chrono::days{1}; s <= day; s += ::std::chrono::days{1}) {
                    if (weekday_of(s) == first - 1) ++week;
                }
                const auto value = verdamo_types::Variant::date((day - epoch).count());
                const auto got = vm::format_vba(value, "w|ww|y", uint8_t(first));
                ASSERT_TRUE(got.ok()) << got.error();
                ASSERT_EQ(*got, fmt::format("{}|{}|{}", weekday, week, of_year))
                    << "serial " << (day - epoch).count() << ", first day " << first;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 200 * 25 * 7);
}

TEST(VbaBuiltins, FormatAtThePlacesLimit) {
    auto ok = vm::format_vba(verdamo_types::Variant(0.5), "0." + std::string(65535, '0'));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size(), 2u + 65535u);
    auto refused = vm::format_vba(verdamo_types::Variant(0.5), "0." + std::string(65536, '#'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Format: too many decimal places (65536; maximum is 65535)");
}

// ---- WorksheetFunction ----

TEST(VbaBuiltins, WorksheetFunctions) {
    const std::string wf = "WorksheetFunction.", app = "Application.";
    run_rows({
        {"x = " + wf + "Sum(1, \"2\", \"x\", True, Empty)", "x", "Integer(4)"},
        {"x = " + wf + "Sum()", "x", "Integer(0)"},
        {"x = " + wf + "Sum(Array(1.5, 2.5))", "x", "Integer(4)"},
        {"x = " + wf + "Average(2, Empty)", "x", "Integer(1)"},
        {"x = " + wf + "Max()", "x", "ERR: WorksheetFunction.Max: no values"},
        // No numbers: MAX and MIN give 0, AVERAGE #DIV/0!, which WorksheetFunction raises.
        {"x = " + wf + "Min(\"a\", Null)", "x", "Integer(0)"},
        {"x = " + wf + "Average(\"a\")", "x", "ERR: Unable to get the Average property of the WorksheetFunction class"},
        {"x = " + app + "Average(\"a\")", "x", "Error(DivZero)"},
        {"x = " + wf + "Max(1, (CDbl(\"1e300\") * CDbl(\"1e300\") - CDbl(\"1e300\") * CDbl(\"1e300\")), Array(7, \"9\"))", "x", "ERR: Overflow"},
        {"x = " + wf + "Min(3, True, 2)", "x", "Integer(1)"},
        {"x = " + wf + "Count(1, \"2\", True, Empty, 2.5)", "x", "Integer(2)"},
        {"x = " + wf + "CountA(1, \"2\", True, Empty, 2.5)", "x", "Integer(4)"},
        {"x = " + wf + "CountBlank(1, \"\", Empty, Array(Empty))", "x", "Integer(2)"},
        {"x = " + wf + "Log(100)", "x", "Float(2.0)"},
        {"x = " + wf + "Log(8, 2)", "x", "Float(3.0)"},
        {"x = " + wf + "Log(100, 10)", "x", "Float(2.0)"},
        {"x = TypeName(" + wf + "Sqrt(16)) & " + wf + "Abs(True)", "x", "Str(\"Double1\")"},
        {"x = " + wf + "Abs(\"q\")", "x", "ERR: Unable to get the Abs property of the WorksheetFunction class"},
        {"x = " + app + "Abs(\"q\")", "x", "Error(Value)"},
        {"x = " + wf + "Power(2, 10)", "x", "Integer(1024)"},
        {"x = " + wf + "Round(-2.5)", "x", "Integer(-3)"},
        {"x = " + wf + "Round(0.125, 2)", "x", "Float(0.13)"},
        {"x = " + wf + "Round(1234, -2)", "x", "Integer(1200)"},
        {"x = " + wf + "Round(1234, -400)", "x", "Integer(0)"},
        // A row of values: 0 is the whole row, a lone number a column of it.
        {"x = UBound(" + wf + "Index(Array(10, 20), 0))", "x", "Integer(2)"},
        {"x = " + wf + "Index(Array(10, 20), 2)", "x", "Integer(20)"},
        {"x = " + app + "Index(Array(10, 20), 3)", "x", "Error(Ref)"},
        {"x = " + wf + "Match(\"B\", Array(\"a\", \"b\"), 0)", "x", "Integer(2)"},
        {"x = " + app + "Match(\"c\", Array(\"a\", \"b\"), 0)", "x", "Error(NA)"},
        // Match type 1, the default: the last value not above, in ascending data.
        {"x = " + wf + "Match(\"c\", Array(\"a\", \"b\"))", "x", "Integer(2)"},
        {"x = " + wf + "Match(25, Array(10, 20, 30), 1) & " + wf + "Match(25, Array(30, 20, 10), -1)", "x",
         "Str(\"21\")"},
        {"x = " + wf + "CountIf(Array(1, 5, 10, \"a\"), \">=5\")", "x", "Integer(2)"},
        {"x = " + wf + "CountIf(Array(\"Apple\", \"apple \"), \" APPLE \")", "x", "Integer(0)"},
        {"x = " + wf + "CountIf(Array(1, \"x\", Empty), \"<>1\")", "x", "Integer(2)"},
        {"x = " + wf + "CountIf(Array(\"a*\", \"ab\"), \"a*\")", "x", "Integer(2)"},
        {"x = " + wf + "CountIf(Array(1, 5, \"x\"), \"<inf\")", "x", "Integer(0)"},
        {"x = " + wf + "CountIf(Array(\"<inf\", 1), \"<inf\")", "x", "Integer(1)"},
        {"x = " + wf + "CountIf(Array(\"a\", \"B\", Empty), \"<>b\")", "x", "Integer(2)"},
        {"x = " + wf + "CountIf(Array(1, 2, 3), \">1\") + " + wf + "CountIf(Array(1, 2, 3), \"<2\")", "x",
         "Integer(3)"},
        {"x = " + wf + "CountIf(Array(Empty, \"\", Null, \"a\"), \"\")", "x", "Integer(3)"},
        {"x = " + wf + "CountIf(Array(\"East\", \"west\", 1, Empty), \"<>e*\")", "x", "Integer(3)"},
        {"x = " + wf + "CountIf(Array(\"East\", \"\", 1, Empty), \"<>*\")", "x", "Integer(2)"},
        {"x = " + wf + "CountIf(Array(1, 1.0, \"1\"), 1)", "x", "Integer(3)"},
        {"x = " + wf + "SumIf(Array(1, 2, 3), \">1\")", "x", "Integer(5)"},
        {"x = " + wf + "SumIf(Array(\"a\", \"b\", \"a\"), \"a\", Array(1, 2, 3, 4))", "x", "Integer(4)"},
        {"x = " + wf + "XMatch(\"b*\", Array(\"abc\", \"bcd\"), 2)", "x", "Integer(2)"},
        // Texts are the same text as the worksheet's "=" decides: letter case
        // folded over all of Unicode, accents kept apart.
        {"x = " + wf + "CountIf(Array(\"JOSÉ\", \"josé\", \"Jose\"), \"josé\")", "x", "Integer(2)"},
        {"x = " + wf + "CountIf(Array(\"ΟΔΟΣ\", \"Жук\"), \"οδο?\")", "x", "Integer(1)"},
        {"x = " + wf + "Match(\"жук\", Array(\"Жук\"), 0)", "x", "Integer(1)"},
        {"x = " + wf + "XMatch(\"ñandú\", Array(\"nandu\", \"ÑANDÚ\"))", "x", "Integer(2)"},
        {"x = " + wf + "XMatch(\"STRA?E\", Array(\"STRASSE\", \"straße\"), 2)", "x", "Integer(2)"},
        // A pattern ignores case, as the worksheet's; nothing found is the
        // error Application.XMatch returns.
        {"x = " + app + "XMatch(\"B*\", Array(\"bcd\"), 2)", "x", "Integer(1)"},
        {"x = " + app + "XMatch(\"c*\", Array(\"bcd\"), 2)", "x", "Error(NA)"},
        {"x = " + wf + "XMatch(\"a~*\", Array(\"ab\", \"a*\"), 2)", "x", "Integer(2)"},
        {"x = " + wf + "XMatch(2, Array(1, 2, 2, 3), 0, -1)", "x", "Integer(3)"},
        {"x = " + wf + "XMatch(3, Array(1, 2, 3, 4), 0, 2)", "x", "Integer(3)"},
        // Binary search over descending data finds the last of equal keys,
        // as the worksheet function does; ascending the first.
        {"x = " + wf + "XMatch(3, Array(4, 3, 3, 1), 0, -2)", "x", "Integer(3)"},
        {"x = " + wf + "XMatch(3, Array(1, 3, 3, 4), 0, 2)", "x", "Integer(2)"},
        {"x = " + wf + "XMatch(1, Array(1), 1)", "x",
         "ERR: WorksheetFunction.XMatch supports exact/wildcard match and search_mode 1/-1/2/-2"},
        {"x = " + wf + "XMatch(1, Array(1), 0, 3)", "x",
         "ERR: WorksheetFunction.XMatch supports exact/wildcard match and search_mode 1/-1/2/-2"},
        {"x = " + wf + "XMatch(1, Array(1), 2, 2)", "x",
         "ERR: WorksheetFunction.XMatch wildcard match is incompatible with binary search"},
        {"x = " + wf + "XMatch(2, Array(1, (CDbl(\"1e300\") * CDbl(\"1e300\") - CDbl(\"1e300\") * CDbl(\"1e300\")), 3), 0, 2)", "x", "ERR: Overflow"},
        {"x = " + wf + "XMatch(1, Array(1), 0, 1, 5)", "x", "ERR: WorksheetFunction.XMatch requires 2 to 4 arguments"},
        {"x = " + wf + "XLookup(9, Array(1, 2), Array(\"x\", \"y\"), \"none\")", "x", "Str(\"none\")"},
        {"x = " + app + "XLookup(9, Array(1, 2), Array(\"x\", \"y\"))", "x", "Error(NA)"},
        {"x = " + wf + "XLookup(2, Array(1, 2), Array(\"x\", \"y\"))", "x", "Str(\"y\")"},
        {"x = " + wf + "XLookup(9, Array(1, 2), Array(\"x\", \"y\"), Empty)", "x", "Empty"},
        {"x = " + wf + "XLookup(9, Array(1, 2), Array(\"x\"))", "x",
         "ERR: WorksheetFunction.XLookup lookup and return arrays differ in size"},
        {"x = " + wf + "XLookup(1, Array(1), Array(1), 0, 2, -2)", "x",
         "ERR: WorksheetFunction.XLookup wildcard match is incompatible with binary search"},
        {"x = " + wf + "TextJoin(\"-\", True, \"a\", \"\", Array(\"b\", Empty))", "x", "Str(\"a-b\")"},
        {"x = " + wf + "TextJoin(\"-\", False, \"a\", \"\", Array(\"b\", Empty))", "x", "Str(\"a--b-\")"},
    });
}

// ---- Budgets before allocation ----

TEST(VbaBuiltins, GrowingResultsAreRefusedBeforeTheyAreBuilt) {
    // A megabyte of text, then results of a gigabyte and of a million
    // elements: refused at once by their measured size.
    const std::string mega = "s = \"a\"\n For i = 1 To 20: s = s & s: Next\n";
    struct Case {
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {mega + " b = \"b\"\n For i = 1 To 10: b = b & b: Next\n x = Replace(s, \"a\", b)",
         "BUDGET: VBA string size limit exceeded (1073741824 bytes; maximum is 16777216)"},
        {mega + " x = Join(Array(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s), \"\")",
         "BUDGET: VBA string size limit exceeded (17825792 bytes; maximum is 16777216)"},
        {mega + " x = Split(s, \"a\")", "BUDGET: VBA array element limit exceeded (1048577; maximum is 1000000)"},
        {mega + " x = Split(Replace(s, \"a\", \"a,\"), \",\")",
         "BUDGET: VBA array element limit exceeded (1048577; maximum is 1000000)"},
        {"x = Array(1, 2, 3)", "ok"},
    };
    for (const auto& c : cases) {
        vm::Vm vm;
        vm.max_array_elements = 1'000'000;
        EXPECT_EQ(run(vm, "Sub Main()\n" + c.body + "\nEnd Sub\n"), c.want) << c.body;
    }
    vm::Vm small;
    small.max_array_elements = 2;
    EXPECT_EQ(run(small, "Sub Main()\n x = Array(1, 2, 3)\nEnd Sub\n"),
              "BUDGET: VBA array element limit exceeded (3; maximum is 2)");
    small.max_string_bytes = 5;
    EXPECT_EQ(run(small, "Sub Main()\n x = UCase(\"ßßß\")\nEnd Sub\n"),
              "BUDGET: VBA string size limit exceeded (6 bytes; maximum is 5)");
    EXPECT_EQ(run(small, "Sub Main()\n x = WorksheetFunction.TextJoin(\",\", True, \"ab\", \"cd\")\nEnd Sub\n"),
              "ok");
    EXPECT_EQ(run(small, "Sub Main()\n x = WorksheetFunction.TextJoin(\",\", True, \"ab\", \"cde\")\nEnd Sub\n"),
              "BUDGET: VBA string size limit exceeded (6 bytes; maximum is 5)");
}

}  // namespace
