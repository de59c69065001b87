/*
 * Checks the formula evaluator from the outside: a formula text is parsed and evaluated against a
 * small grid, and the result is compared as debug text that shows both kind and value, so
 * Integer(2) and Float(2.0) would not pass for each other. A failed evaluation shows as ERR with
 * its message, a refused text as PARSE, while an Excel error is an ordinary value such as
 * Error(NA). Other tests call the conversion and comparison helpers directly or build a tree by
 * hand. Nesting depth and sheet context outlive a single evaluation, so two tests also check that
 * both are restored afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "formula/eval/evaluate.h"
#include "formula/eval/value.h"
#include "formula_test_cells.h"
#include "types/number.h"

using namespace formula::eval;
using namespace formula_test;
using verdamo_types::Array;
using verdamo_types::ExcelError;

TEST(FormulaEval, OperatorsAndLiterals) {
    // A1 and B1 are left out on purpose, so formulas that read them meet empty cells. An empty
    // cell counts as 0 in arithmetic and equals both 0 and the empty text, which is why A1/B1 is a
    // division by zero.
    const auto grid = cells({{"A2", S("abc")},
                             {"B2", S("ABC")},
                             {"A3", S("1")},
                             {"A4", S("10")},
                             {"B4", S("9")},
                             {"A5", S("a")},
                             {"B5", S("b")},
                             {"A6", S(" 1")},
                             {"A7", S("1e3")},
                             {"A8", Variant::date(1)},
                             {"A9", S("5")},
                             {"A10", S("inf")},
                             {"A11", S("nan")},
                             {"A12", I(INT64_MIN)},
                             {"A13", F(0.0)}});
    struct Case {
        const char* formula;
        const char* expected;
    };
    // With two failing operands the left one decides. In (1/0)&A2+"x" the + binds tighter and
    // gives Value on the right, yet the result is DivZero from the left. Text is read as a number
    // by arithmetic but not by comparison: A6+1 is 2, while A3=1 is false although A3 holds "1".
    // The IF case fails even though its branch is not taken, because a reference to another sheet
    // anywhere in the formula refuses the whole evaluation.
    const Case cases[] = {
        {"=4/2", "Integer(2)"},
        {"=3/2", "Float(1.5)"},
        {"=0.1+0.2", "Float(0.30000000000000004)"},
        {"=1.5*2", "Integer(3)"},
        {"=9223372036854775808", "Float(9.223372036854776e18)"},
        {"=18446744073709551616", "Float(1.8446744073709552e19)"},
        {"=1/0", "Error(DivZero)"},
        {"=0/0", "Error(DivZero)"},
        {"=A1/B1", "Error(DivZero)"},
        {"=A1+1", "Integer(1)"},
        {"=A1=0", "Boolean(true)"},
        {"=A1=\"\"", "Boolean(true)"},
        {"=A1&\"x\"", "Str(\"x\")"},
        {"=-A1", "Integer(0)"},
        {"=A8+1", "Integer(2)"},
        {"=A8&\"\"", "Str(\"1\")"},  // a date joins as its serial
        {"=A2=B2", "Boolean(true)"},
        {"=A3=1", "Boolean(false)"},
        {"=TRUE=1", "Boolean(false)"},
        {"=TRUE+1", "Integer(2)"},
        {"=TRUE&1", "Str(\"TRUE1\")"},
        {"=A4>B4", "Boolean(false)"},
        {"=A5<B5", "Boolean(true)"},
        {"=A6+1", "Integer(2)"},  // surrounding blanks are read past
        {"=A7+0", "Integer(1000)"},
        {"=A10+0", "Error(Value)"},
        {"=A11>1", "Boolean(true)"},
        {"=A2+(1/0)", "Error(Value)"},
        {"=(1/0)=(1/0)", "Error(DivZero)"},
        {"=(1/0)&A2+\"x\"", "Error(DivZero)"},
        {"=-(1/0)", "Error(DivZero)"},
        {"=-A9", "Integer(-5)"},
        {"=-A12", "Integer(-9223372036854775808)"},
        {"=-A13", "Float(-0.0)"},
        {"=A1:B2", "Array([Empty, Empty, Str(\"abc\"), Str(\"ABC\")])"},
        {"=Sheet2!A1", "ERR cross-sheet formula evaluation requires a workbook context"},
        {"=IF(FALSE,Sheet2!A1,1)", "ERR cross-sheet formula evaluation requires a workbook context"},
        {"=FOO", "Error(Name)"},
        {"=FOO(1)", "Error(Name)"},
        {"=#REF!", "Error(Ref)"},
        {"=#REF!+1", "Error(Ref)"},
        {"=\"a\"<>\"A\"", "Boolean(false)"},
        {"=1<=1", "Boolean(true)"},
        {"=2>=3", "Boolean(false)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// The reference to another sheet must be found wherever it sits: as the first argument, as the
// last, or nested under a sign and a sum in the middle.
TEST(FormulaEval, SheetQualifiedReferenceFoundInWideTrees) {
    // Forty arguments: more pending nodes than the check keeps inline.
    std::string ones;
    // Builds 39 times ",1", 78 characters; with the argument written before it, that makes forty.
    for (int i = 0; i < 39; ++i) ones += ",1";
    const std::string cross = "ERR cross-sheet formula evaluation requires a workbook context";
    EXPECT_EQ(run("=SUM(Sheet2!A1" + ones + ")"), cross);
    EXPECT_EQ(run("=SUM(1" + ones + ",Sheet2!A1:A2)"), cross);
    // Each ",1" is two characters, so cutting at 40 falls between arguments: 20 ones go before the
    // nested term and 19 after it, and the text stays a valid formula.
    EXPECT_EQ(run("=SUM(1" + ones.substr(0, 40) + ",-(1+Sheet2!A1)" + ones.substr(40) + ")"), cross);
    // The same width without a sheet name must evaluate normally, so the failures above come from
    // the reference and not from the number of arguments.
    EXPECT_EQ(run("=SUM(1" + ones + ")"), "Integer(40)");
}

TEST(FormulaEval, ConcatenationIsBounded) {
    // 32,767 characters is the longest text an Excel cell holds, so this text sits exactly on the
    // limit.
    std::string big(32'767, 'x');
    const auto grid = cells({{"A1", Variant(big)}, {"A2", S("é")}});
    // Joining an empty text keeps the length at the limit and must succeed. Only the size is
    // compared: 7 characters for the Str("") wrapping plus 32,767.
    EXPECT_EQ(run("=A1&\"\"", grid).size(), std::string("Str(\"\")").size() + big.size());
    // One character more gives an error value in the cell, not a failed evaluation.
    EXPECT_EQ(run("=A1&\"y\"", grid), "Error(Value)");
    EXPECT_EQ(run("=A1&A2", grid), "Error(Value)");
}

TEST(FormulaEval, DeepEvaluationFailsInsteadOfOverflowing) {
    // A hand-built tree far deeper than the parser allows.
    formula::ast::FormulaExpr e = formula::ast::make_number(1);
    // Each pass moves the tree into a new negation, so the final depth is 5,000, well past the
    // limit of 1,024 levels.
    for (int i = 0; i < 5000; ++i) e = formula::ast::make_neg(std::move(e));
    auto r = evaluate(e, {});
    // Stops the test if evaluation succeeded, since the next line reads the error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Formula evaluation nests too deeply (maximum is 1024 levels)");
    // The depth counter is back to zero: a normal formula still works.
    EXPECT_EQ(run("=1+1"), "Integer(2)");
}

TEST(FormulaEval, LongChainsFoldWithoutNesting) {
    // 60,000 operands: far deeper than any stack if each operator nested.
    constexpr int N = 60'000;
    const auto grid = cells({{"A1", I(2)}, {"A2", I(3)}, {"B1", S("x")}});
    // Writes n copies of the operand with n - 1 operators between them. With an empty operand only
    // the operators remain, so n = 300 gives 299 percent signs.
    auto joined = [](const std::string& op, const std::string& each, int n) {
        std::string s = each;
        for (int i = 1; i < n; ++i) s += op + each;
        return s;
    };
    // Subtraction folds from the left: 2 - 59,999 * 2 is -119,996. The & chain stops at 30,000
    // operands to stay under the text limit of 32,767. The percent chain divides 1 by 100 299
    // times, which is too small for a double and ends as 0. In the FILTER cases the products of
    // A1:A2>0 stay 1 for both rows, while the sums of A1:A2>2 are 0 for A1 and 5,000 for A2, so
    // one row is kept.
    const struct {
        std::string formula;
        std::string expected;
    } cases[] = {
        {"=" + joined("+", "A1", N), "Integer(120000)"},
        {"=" + joined("-", "A1", N), "Integer(-119996)"},
        {"=" + joined("*", "1", N) + "*A2", "Integer(3)"},
        {"=" + joined("/", "1", N), "Integer(1)"},
        {"=LEN(" + joined("&", "B1", 30'000) + ")", "Integer(30000)"},
        {"=1" + joined("%", "", 300), "Integer(0)"},
        // Left to right: (((2-3)-3)...), the last operation on the left.
        {"=A1-A2-A2*A1+A1", "Integer(-5)"},
        // An error stops nothing: the chain goes on and the error is the result.
        {"=" + joined("+", "1", 1000) + "+NA()+" + joined("+", "1", 1000), "Error(NA)"},
        {"=(" + joined(",", "A1", N) + ")", "Error(Value)"},
        {"=SUM((" + joined(",", "A1", N) + "))", "Integer(120000)"},
        {"=ROWS(" + joined(":", "A1", N) + ")", "Integer(1)"},
        {"=ROWS(FILTER(A1:A2," + joined("*", "(A1:A2>0)", 5000) + "))", "Integer(2)"},
        {"=ROWS(FILTER(A1:A2," + joined("+", "(A1:A2>2)", 5000) + "))", "Integer(1)"},
    };
    // Only the first 40 characters are printed, because the longest formulas run past 100,000.
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula.substr(0, 40);
}

TEST(FormulaEval, Coercions) {
    // The text a formula sees and the text shown to a user differ: TRUE against True here, and for
    // arrays the brackets.
    EXPECT_EQ(to_str(Variant(true)), "TRUE");
    EXPECT_EQ(verdamo_types::display_text(Variant(true)), "True");
    Variant arr(Array::list({I(1), S("a")}));
    EXPECT_EQ(to_str(arr), "1, a");
    EXPECT_EQ(verdamo_types::display_text(arr), "[1, a]");
    EXPECT_EQ(to_str(F(3.0)), "3");
    EXPECT_EQ(to_str(Variant::date(45292)), "45292");
    EXPECT_EQ(to_str(Variant::error(ExcelError::NA)), "#N/A");
    EXPECT_EQ(to_str(Variant()), "");

    // A text is true whatever it spells, so even "FALSE" counts as true.
    EXPECT_TRUE(is_truthy(S("FALSE")));
    EXPECT_FALSE(is_truthy(Variant::date(0)));
    EXPECT_TRUE(is_truthy(Variant::date(1)));
    EXPECT_FALSE(is_truthy(Variant::error(ExcelError::NA)));
    EXPECT_TRUE(is_truthy(F(std::nan(""))));
    EXPECT_FALSE(is_truthy(Variant(Array::list({}))));

    // An error equals nothing, not even the same error, so comparing two #N/A values cannot find a
    // match.
    EXPECT_FALSE(variant_eq(Variant::error(ExcelError::NA), Variant::error(ExcelError::NA)));
    EXPECT_TRUE(variant_eq(I(5), Variant::date(5)));
    EXPECT_TRUE(variant_eq(F(5.0), Variant::date(5)));
    EXPECT_TRUE(variant_eq(I(2), F(2.0)));
    EXPECT_TRUE(variant_eq(S("é"), S("É")));  // the same text, as "=" decides
    EXPECT_FALSE(variant_eq(S("é"), S("e")));
    // Stricter than the = operator, for which an empty cell equals 0, as in =A1=0 above.
    EXPECT_FALSE(variant_eq(Variant(), I(0)));
    EXPECT_TRUE(variant_eq(Variant(), Variant()));

    struct FloatCase {
        Variant v;
        const char* expected;  // number, or the failure
    };
    // Dates and times become day serials: 12:00 adds half a day to 42035, and 3 PM alone is 15/24,
    // or 0.625. Parentheses make an amount negative and a percent sign divides by 100. Text that
    // names no finite number fails, such as 1e400 or a 30 February, and an error value fails with
    // its own literal as the message.
    const FloatCase floats[] = {
        {S("5."), "5"},      {S(".25"), "0.25"}, {S("-1e3"), "-1000"},
        {S("+2"), "2"},      {S("."), "ERR Cannot convert '.' to a number"},
        {S("1,000"), "1000"},  {S(" 50% "), "0.5"}, {S("($3.50)"), "-3.5"},
        {S("2015-01-31"), "42035"}, {S("1/31/2015 12:00"), "42035.5"}, {S("3 PM"), "0.625"},
        {S("2015-02-30"), "ERR Cannot convert '2015-02-30' to a number"},
        {S(""), "ERR Cannot convert '' to a number"},
        {S("-INF"), "ERR Cannot convert '-INF' to a number"},
        {S("1e400"), "ERR Cannot convert '1e400' to a number"},
        {Variant::error(ExcelError::NA), "ERR #N/A"},
        {arr, "ERR Cannot convert array to number"},
        {Variant(verdamo_types::Record{}), "ERR Cannot convert record to number"},
        {Variant::null(), "0"},
    };
    for (const auto& c : floats) {
        auto r = to_float(c.v);
        EXPECT_EQ(r ? verdamo_types::format_number(*r) : "ERR " + r.error(), c.expected);
    }
    EXPECT_EQ(variant_cmp(F(std::nan("")), I(1)).error(), "Cannot compare NaN values");

    // Column letters have no zero digit: 702 is 26 * 26 + 26, hence ZZ, and 703 is 676 + 26 + 1,
    // hence AAA.
    EXPECT_EQ(col_to_letter(702), "ZZ");
    EXPECT_EQ(col_to_letter(703), "AAA");
    // The largest 32-bit column number must convert without wrapping around.
    EXPECT_EQ(col_to_letter(4'294'967'295u), "MWLQKWU");
    EXPECT_EQ(col_to_letter(0), "");
}

TEST(FormulaEval, SheetContextIsRestored) {
    EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{1, 1}));
    // The contexts are nested and the innermost evaluation fails, so the failure passes out
    // through both scopes and each must still put the earlier context back. A pair of zeros reads
    // as {1, 1} inside.
    auto r = with_sheet_context(0, 0, [] {
        EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{1, 1}));
        return with_sheet_context(3, 5, [] {
            EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{3, 5}));
            auto e = formula::parser::parse("=Sheet2!A1");
            return evaluate(*e, {});
        });
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{1, 1}));
    EXPECT_EQ(run("=2*3"), "Integer(6)");
}

// Every operator and literal of stored formulas, alone and with references.
TEST(FormulaEval, OperatorsAndLiteralsOfStoredFormulas) {
    // A9 is not in the grid, so the formulas that use it read an empty cell. C1 holds a digit as
    // text, for the cases where arithmetic converts it and comparison does not.
    const auto grid = cells({{"A1", I(3)},
                             {"A2", I(50)},
                             {"B1", I(20)},
                             {"C1", S("5")},
                             {"C2", S("b")},
                             {"C3", B(true)},
                             {"C4", Variant::error(ExcelError::NA)}});
    // Powers fold from the left, so 2^3^2 is 8^2, or 64, and a sign binds tighter, so -2^2 is
    // (-2)^2, or 4. A column plus a row spreads into a grid: {1;2}+{10,20} gives 11, 21, 12, 22.
    // Where the sizes do not match, the unpaired element becomes NA. Across kinds, numbers sort
    // before texts and texts before booleans. LEN(1/3) is 17: "0." and 15 digits.
    const FormulaCase cases[] = {
        // Powers: tighter than * and /, looser than signs and %.
        {"=2^3", "Integer(8)"},
        {"=-2^2", "Integer(4)"},
        {"=2^3^2", "Integer(64)"},
        {"=2*3^2", "Integer(18)"},
        {"=2^-1", "Float(0.5)"},
        {"=0^0", "Error(Num)"},
        {"=0^-1", "Error(DivZero)"},
        {"=(-8)^(1/3)", "Error(Num)"},
        {"=(-8)^3", "Integer(-512)"},
        {"=10^400", "Error(Num)"},
        {"=C1^2", "Integer(25)"},
        {"=C2^2", "Error(Value)"},
        // Percent.
        {"=50%", "Float(0.5)"},
        {"=A2%", "Float(0.5)"},
        {"=10%%", "Float(0.001)"},
        {"=2^50%", "Float(1.4142135623730951)"},
        // Signs.
        {"=--A1", "Integer(3)"},
        {"=+-1", "Integer(-1)"},
        {"=-+-2", "Integer(2)"},
        {"=-\"5\"", "Integer(-5)"},
        {"=--\"3\"", "Integer(3)"},
        {"=--TRUE", "Integer(1)"},
        {"=-C2", "Error(Value)"},
        {"=-C4", "Error(NA)"},
        {"=-A9", "Integer(0)"},
        // Number literals.
        {"=1.5E+3", "Integer(1500)"},
        {"=1e-5", "Float(1e-5)"},
        {"=2E3", "Integer(2000)"},
        {"=.5", "Float(0.5)"},
        {"=1E400", "PARSE number too large to fit in target type"},
        // Error literals.
        {"=#N/A", "Error(NA)"},
        {"=#div/0!", "Error(DivZero)"},
        {"=#NULL!", "Error(Null)"},
        {"=#SPILL!", "Error(Spill)"},
        {"=IF(A9=\"\",#N/A,A9)", "Error(NA)"},
        {"=IFERROR(#DIV/0!,1)", "Integer(1)"},
        {"=ISNA(#N/A)", "Boolean(true)"},
        // Array constants and their use as array arguments.
        {"={1,2}", "Array([Integer(1), Integer(2)])"},
        {"=SUM({1,2,3})", "Integer(6)"},
        {"=SUM({1,2;3,4})", "Integer(10)"},
        {"=LOOKUP(15,{0,10,20},{\"a\",\"b\",\"c\"})", "Str(\"b\")"},
        {"=INDEX({1,2;3,4},2,1)", "Integer(3)"},
        {"=MATCH(3,{1,2,3},0)", "Integer(3)"},
        {"=SUMPRODUCT({1,2},{3,4})", "Integer(11)"},
        {"=CHOOSE(2,{1,2},{3,4})", "Array([Integer(3), Integer(4)])"},
        {"=ROWS({1;2;3})", "Integer(3)"},
        {"=COLUMNS({1,2;3,4})", "Integer(2)"},
        {"={1,2}*A1", "Array([Integer(3), Integer(6)])"},
        {"={1;2}+{10,20}", "Array([Integer(11), Integer(21), Integer(12), Integer(22)])"},
        {"={1,2,3}+{10,20}", "Array([Integer(11), Integer(22), Error(NA)])"},
        {"=-{1,-2}", "Array([Integer(-1), Integer(2)])"},
        {"={1,\"a\",TRUE}&\"\"", "Array([Str(\"1\"), Str(\"a\"), Str(\"TRUE\")])"},
        // Comparisons between texts and across kinds.
        {"=\"b\">\"a\"", "Boolean(true)"},
        {"=\"a\"=\"A\"", "Boolean(true)"},
        {"=\"д\"=\"Д\"", "Boolean(true)"},
        {"=\"a\"<\"B\"", "Boolean(true)"},
        {"=1<\"a\"", "Boolean(true)"},
        {"=\"z\"<TRUE", "Boolean(true)"},
        {"=FALSE>100", "Boolean(true)"},
        // Texts in the collated order: symbols, digits, letters; accents with
        // their letter; case ignored, and only case (é is no e).
        {"=\"a\">\"|\"", "Boolean(true)"},
        {"=\"!\"<\"1\"", "Boolean(true)"},
        {"=\"é\">\"f\"", "Boolean(false)"},
        {"=\"É\">\"e\"", "Boolean(true)"},
        {"=\"x-y-z\">=\"\"&\"|\"", "Boolean(true)"},
        {"=\"10\"<\"9\"", "Boolean(true)"},
        {"=\"ÉTÉ\"<=\"été\"", "Boolean(true)"},
        {"=\"é\"=\"e\"", "Boolean(false)"},
        {"={\"b\",\"B\",\"á\"}>\"a\"", "Array([Boolean(true), Boolean(true), Boolean(true)])"},
        {"=A9=0", "Boolean(true)"},
        {"=A9=\"\"", "Boolean(true)"},
        {"=A9=FALSE", "Boolean(true)"},
        {"=A9<1", "Boolean(true)"},
        {"=C1=5", "Boolean(false)"},
        {"=C4=1", "Error(NA)"},
        {"=1=C4", "Error(NA)"},
        // Numbers joined as text, at most 15 significant digits.
        {"=1/3&\"\"", "Str(\"0.333333333333333\")"},
        {"=0.1+0.2&\"\"", "Str(\"0.3\")"},
        {"=1E20&\"\"", "Str(\"1E+20\")"},
        {"=123456789012345678&\"\"", "Str(\"1.23456789012346E+17\")"},
        {"=TRUE&\"\"", "Str(\"TRUE\")"},
        {"=CONCATENATE(1/3,\"\")", "Str(\"0.333333333333333\")"},
        {"=LEN(1/3)", "Integer(17)"},
        // With references.
        {"=A1^2*B1%", "Float(1.8)"},
        {"=-A1^2", "Integer(9)"},
        {"=A1^2-B1", "Integer(-11)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Every error kind passes through the functions that meet it where a number
// or a text is wanted, the newer kinds as the older ones: none becomes
// #VALUE! on the way.
TEST(FormulaEval, ErrorKindsPassThroughFunctions) {
    using verdamo_types::ExcelError;
    // A1:A2 holds 1 and 2, so filtering for values above 5 keeps nothing and produces a Calc error
    // inside the formula; the errors in column B are read from cells instead.
    const auto grid = cells({{"A1", I(1)}, {"A2", I(2)}, {"B1", Variant::error(ExcelError::Spill)},
                             {"B2", Variant::error(ExcelError::GettingData)}, {"B3", Variant::error(ExcelError::NA)}});
    // The error also has to survive in a later argument, as in LEFT and DATE. The last case asks
    // for the type after UPPER has handled the error: 9 is the number of #SPILL!, so the kind was
    // kept.
    const FormulaCase cases[] = {
        {"=UPPER(FILTER(A1:A2,A1:A2>5))", "Error(Calc)"},
        {"=LEN(FILTER(A1:A2,A1:A2>5))", "Error(Calc)"},
        {"=ROUND(FILTER(A1:A2,A1:A2>5),1)", "Error(Calc)"},
        {"=DATE(2024,FILTER(A1:A2,A1:A2>5),1)", "Error(Calc)"},
        {"=TEXT(B1,\"0\")", "Error(Spill)"},
        {"=MID(B1,1,1)", "Error(Spill)"},
        {"=SQRT(B2)", "Error(GettingData)"},
        {"=LEFT(\"abc\",B2)", "Error(GettingData)"},
        {"=UPPER(B3)", "Error(NA)"},
        {"=ERROR.TYPE(UPPER(B1))", "Integer(9)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}
