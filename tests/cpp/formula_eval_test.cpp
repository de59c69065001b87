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
    const Case cases[] = {
        {"=4/2", "Integer(2)"},
        {"=3/2", "Float(1.5)"},
        {"=0.1+0.2", "Float(0.30000000000000004)"},
        {"=1.5*2", "Integer(3)"},
        {"=9223372036854775808", "Integer(9223372036854775807)"},
        {"=18446744073709551616", "Float(1.8446744073709552e19)"},
        {"=1/0", "Error(DivZero)"},
        {"=0/0", "Error(DivZero)"},
        {"=A1/B1", "Error(DivZero)"},
        {"=A1+1", "Integer(1)"},
        {"=A1=0", "Boolean(false)"},
        {"=A1=\"\"", "Boolean(false)"},
        {"=A1&\"x\"", "Str(\"x\")"},
        {"=-A1", "ERR Unary minus on non-numeric value: "},
        {"=A8+1", "Integer(2)"},
        {"=A8&\"\"", "Str(\"1900-01-01\")"},
        {"=A2=B2", "Boolean(true)"},
        {"=A3=1", "Boolean(false)"},
        {"=TRUE=1", "Boolean(false)"},
        {"=TRUE+1", "Integer(2)"},
        {"=TRUE&1", "Str(\"True1\")"},
        {"=A4>B4", "Boolean(true)"},
        {"=A5<B5", "ERR Cannot convert 'a' to a number"},
        {"=A6+1", "Integer(2)"},  // surrounding blanks are read past
        {"=A7+0", "Integer(1000)"},
        {"=A10+0", "ERR Cannot convert 'inf' to a number"},
        {"=A11>1", "ERR Cannot convert 'nan' to a number"},
        {"=A2+(1/0)", "Error(DivZero)"},
        {"=(1/0)=(1/0)", "Error(DivZero)"},
        {"=(1/0)&A2+\"x\"", "ERR Cannot convert 'abc' to a number"},
        {"=-(1/0)", "ERR Unary minus on non-numeric value: #DIV/0!"},
        {"=-A9", "ERR Unary minus on non-numeric value: 5"},
        {"=-A12", "Integer(-9223372036854775808)"},
        {"=-A13", "Float(-0.0)"},
        {"=A1:B2", "ERR Range cannot be used as a scalar value"},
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

TEST(FormulaEval, SheetQualifiedReferenceFoundInWideTrees) {
    // Forty arguments: more pending nodes than the check keeps inline.
    std::string ones;
    for (int i = 0; i < 39; ++i) ones += ",1";
    const std::string cross = "ERR cross-sheet formula evaluation requires a workbook context";
    EXPECT_EQ(run("=SUM(Sheet2!A1" + ones + ")"), cross);
    EXPECT_EQ(run("=SUM(1" + ones + ",Sheet2!A1:A2)"), cross);
    EXPECT_EQ(run("=SUM(1" + ones.substr(0, 40) + ",-(1+Sheet2!A1)" + ones.substr(40) + ")"), cross);
    EXPECT_EQ(run("=SUM(1" + ones + ")"), "Integer(40)");
}

TEST(FormulaEval, ConcatenationIsBounded) {
    std::string big(32'767, 'x');
    const auto grid = cells({{"A1", Variant(big)}, {"A2", S("é")}});
    EXPECT_EQ(run("=A1&\"\"", grid).size(), std::string("Str(\"\")").size() + big.size());
    EXPECT_EQ(run("=A1&\"y\"", grid), "Error(Value)");
    EXPECT_EQ(run("=A1&A2", grid), "Error(Value)");
}

TEST(FormulaEval, DeepEvaluationFailsInsteadOfOverflowing) {
    // A hand-built tree far deeper than the parser allows.
    formula::ast::FormulaExpr e = formula::ast::make_number(1);
    for (int i = 0; i < 5000; ++i) e = formula::ast::make_neg(std::move(e));
    auto r = evaluate(e, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Formula evaluation nests too deeply (maximum is 1024 levels)");
    // The depth counter is back to zero: a normal formula still works.
    EXPECT_EQ(run("=1+1"), "Integer(2)");
}

TEST(FormulaEval, Coercions) {
    EXPECT_EQ(to_str(Variant(true)), "TRUE");
    EXPECT_EQ(verdamo_types::display_text(Variant(true)), "True");
    Variant arr(Array::list({I(1), S("a")}));
    EXPECT_EQ(to_str(arr), "1, a");
    EXPECT_EQ(verdamo_types::display_text(arr), "[1, a]");
    EXPECT_EQ(to_str(F(3.0)), "3");
    EXPECT_EQ(to_str(Variant::date(1)), "1900-01-01");
    EXPECT_EQ(to_str(Variant::error(ExcelError::NA)), "#N/A");
    EXPECT_EQ(to_str(Variant()), "");

    EXPECT_TRUE(is_truthy(S("FALSE")));
    EXPECT_TRUE(is_truthy(Variant::date(0)));
    EXPECT_FALSE(is_truthy(Variant::error(ExcelError::NA)));
    EXPECT_TRUE(is_truthy(F(std::nan(""))));
    EXPECT_FALSE(is_truthy(Variant(Array::list({}))));

    EXPECT_FALSE(variant_eq(Variant::error(ExcelError::NA), Variant::error(ExcelError::NA)));
    EXPECT_TRUE(variant_eq(I(5), Variant::date(5)));
    EXPECT_FALSE(variant_eq(F(5.0), Variant::date(5)));
    EXPECT_TRUE(variant_eq(I(2), F(2.0)));
    EXPECT_FALSE(variant_eq(S("é"), S("É")));
    EXPECT_FALSE(variant_eq(Variant(), I(0)));
    EXPECT_TRUE(variant_eq(Variant(), Variant()));

    struct FloatCase {
        Variant v;
        const char* expected;  // number, or the failure
    };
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

    EXPECT_EQ(col_to_letter(702), "ZZ");
    EXPECT_EQ(col_to_letter(703), "AAA");
    EXPECT_EQ(col_to_letter(4'294'967'295u), "MWLQKWU");
    EXPECT_EQ(col_to_letter(0), "");
}

TEST(FormulaEval, SheetContextIsRestored) {
    EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{1, 1}));
    auto r = with_sheet_context(0, 0, [] {
        EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{1, 1}));
        return with_sheet_context(3, 5, [] {
            EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{3, 5}));
            auto e = formula::parser::parse("=1/\"x\"");
            return evaluate(*e, {});
        });
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(sheet_context(), (std::pair<uint32_t, uint32_t>{1, 1}));
    EXPECT_EQ(run("=2*3"), "Integer(6)");
}
