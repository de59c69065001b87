#include <gtest/gtest.h>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula_test_cells.h"

using namespace formula::eval;
using namespace formula_test;
using formula::ast::FormulaExpr;
using verdamo_types::Array;
using verdamo_types::ExcelError;

namespace {

FormulaExpr expr(const std::string& text) { return *formula::parser::parse(text); }

// The arguments of a call written as text, e.g. "F(A1:A3,4)".
std::vector<FormulaExpr> args_of(const std::string& call) { return expr(call).as<formula::ast::Call>().args; }

std::string list(const verdamo_types::Result<std::vector<Variant>>& r) {
    if (!r) return "ERR " + r.error();
    return verdamo_types::debug_text(Variant(Array::list(*r)));
}

std::string numbers(const verdamo_types::Result<Numbers>& r) {
    if (!r) return "ERR " + r.error();
    const Numbers& n = *r;
    if (n.error) return "ERROR " + std::string(verdamo_types::error_literal(*n.error));
    std::string s;
    for (double d : n.values) s += (s.empty() ? "" : ",") + verdamo_types::debug_text(Variant(d));
    return s;
}

}  // namespace

TEST(FormulaCollect, RangesInEitherCornerOrder) {
    const auto grid = cells({{"A1", I(1)}, {"B1", S("x")}, {"B2", B(true)}, {"Z99", I(9)}});
    const std::string expected = "Array([Integer(1), Str(\"x\"), Empty, Boolean(true)])";
    EXPECT_EQ(list(collect_values(expr("A1:B2"), grid)), expected);
    EXPECT_EQ(list(collect_values(expr("B2:A1"), grid)), expected);
    // Dense probing and sparse placement agree.
    formula::CellMap dense = grid;
    for (uint32_t r = 1; r <= 3; ++r)
        for (uint32_t c = 3; c <= 4; ++c) dense.set(r, c, {I(0), std::nullopt});
    EXPECT_EQ(list(collect_values(expr("B2:A1"), dense)), expected);

    EXPECT_EQ(collect_values(expr("A1:ALL1000"), {})->size(), 1'000'000u);
    EXPECT_EQ(collect_values(expr("A1:ALM1000"), {}).error(),
              "Range too large (1001000 cells); maximum is 1,000,000");
    // The whole sheet has every cell: more than an array may hold. A reader
    // that passes blanks over reads as far as its cells go: 99 rows of 26
    // columns.
    EXPECT_EQ(collect_values(expr("A1:XFD1048576"), grid).error(),
              "Array result too large (17179869184 elements); maximum is 10,000,000");
    EXPECT_EQ(collect_values(expr("A1:XFD1048576"), grid, Blanks::Skipped)->size(), 99u * 26u);
}

TEST(FormulaCollect, CollectAllIsBounded) {
    std::string call = "F(";
    for (int i = 0; i < 11; ++i) call += std::string(i ? "," : "") + "A1:ALL1000";
    auto r = collect_all(args_of(call + ")"), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Too many values collected (11000000); maximum is 10,000,000");
}

TEST(FormulaCollect, NumericGatheringModes) {
    const auto grid = cells({{"A1", I(1)},
                             {"A2", S("2")},
                             {"A3", B(true)},
                             {"B1", S("abc")},
                             {"C1", Variant::date(5)},
                             {"C2", Variant::date(6)},
                             {"D1", Variant::error(ExcelError::NA)},
                             {"E1", Variant::error(ExcelError::DivZero)},
                             {"F1", Variant(Array::list({I(7), S("s"), F(8.5)}))}});
    struct Case {
        const char* call;
        bool coerce;
        const char* expected;
    };
    const Case direct[] = {
        {"F(A1:A3,4)", true, "Float(1.0),Float(4.0)"},
        {"F(A1:A3,4)", false, "Float(1.0),Float(4.0)"},
        {"F(1,\"2\",TRUE)", true, "Float(1.0),Float(2.0),Float(1.0)"},
        // A direct text counts as the number it reads as, and a direct
        // Boolean as 1 or 0, with or without coercion; a single cell
        // reference's text is skipped like a range's.
        {"F(1,\"2\",TRUE)", false, "Float(1.0),Float(2.0),Float(1.0)"},
        {"F(A3,FALSE)", false, "Float(0.0)"},
        {"F(\"$1,000\",\"50%\")", false, "Float(1000.0),Float(0.5)"},
        {"F(\"abc\")", true, "ERROR #VALUE!"},
        {"F(\"abc\")", false, "ERROR #VALUE!"},
        {"F(B1)", true, ""},
        {"F(B1)", false, ""},
        {"F(1,D1,E1)", true, "ERROR #N/A"},
        // A cell's value is one value, even an array held there.
        {"F(F1)", true, ""},
        {"F({7,8.5})", true, "Float(7.0),Float(8.5)"},
        {"F(A1:A2,1/0)", true, "ERROR #DIV/0!"},
        // A limit stays a failure; any other failure is its error value.
        {"F(A1:XFD1048576)", true, "ERROR #N/A"},  // the whole sheet, as far as it goes
        {"F(A1:B1+1)", true, "ERROR #VALUE!"},
        {"F(A1,ROUND(NA(),1))", true, "ERROR #N/A"},
    };
    for (const auto& c : direct)
        EXPECT_EQ(numbers(collect_direct_numeric_args(args_of(c.call), grid, c.coerce)), c.expected) << c.call;

    const Case with_errors[] = {
        {"F(1,D1,5)", false, "ERROR #N/A"},
        // Dates are numbers wherever they come from.
        {"F(C1:C2)", false, "Float(5.0),Float(6.0)"},
        {"F(A1:XFD1048576)", false, "ERROR #N/A"},
        {"F(A1:B1,F1,TRUE)", false, "Float(1.0),Float(7.0),Float(8.5),Float(1.0)"},
        {"F(\"3\",A2,A2:A2)", false, "Float(3.0)"},
        {"F(1,\"x\",D1)", false, "ERROR #VALUE!"},
    };
    for (const auto& c : with_errors)
        EXPECT_EQ(numbers(collect_numeric_values_with_errors(args_of(c.call), grid)), c.expected) << c.call;

    struct NumCase {
        const char* call;
        const char* expected;
    };
    const NumCase plain[] = {
        // The first error value, as its literal: the failure stands for it.
        {"F(1,2,E1,D1)", "ERR #DIV/0!"},
        {"F(\"x\")", "ERR #VALUE!"},
        {"F(A2:A3,B1,\"2\")", "Float(2.0)"},
        {"F(D1)", "ERR #N/A"},
        {"F(B1)", "ERR DEVSQ: no numeric values"},
        {"F(A1:A3,2.5)", "Float(1.0),Float(2.5)"},
    };
    for (const auto& c : plain) {
        auto r = numeric_args("DEVSQ", args_of(c.call), grid);
        EXPECT_EQ(r ? numbers(Numbers{*r, std::nullopt}) : "ERR " + r.error(), c.expected) << c.call;
    }
}

TEST(FormulaCollect, ListHelpers) {
    EXPECT_TRUE(wrap_array({}).is_empty());
    EXPECT_EQ(wrap_array({I(3)}), I(3));
    EXPECT_EQ(wrap_array({I(3), I(4)}), Variant(Array::list({I(3), I(4)})));
    EXPECT_EQ(variant_values(Variant(Array::list({I(1), I(2)}))).size(), 2u);
    EXPECT_EQ(variant_values(I(1)).size(), 1u);
    auto flat = flatten_array_vals({I(1), Variant(Array::list({I(2), Variant(Array::list({I(3)}))}))});
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_TRUE(flat[2].is_array());  // one level only
}

TEST(FormulaCollect, Shapes) {
    const auto grid = cells({{"A1", I(1)}, {"B1", I(2)}, {"A2", I(3)}});
    EXPECT_EQ(*expression_shape(expr("A1:C2"), grid), (Shape{2, 3}));
    // Values keep the shape their expression gives them.
    struct Case {
        const char* text;
        Shape shape;
    };
    const Case cases[] = {
        {"HSTACK(A1:A3,B1:C2)", {3, 3}},
        {"VSTACK(A1:B1,A2:C4)", {4, 3}},
        {"SEQUENCE(2,3)", {2, 3}},
        {"MUNIT(3)", {3, 3}},
        {"TRANSPOSE(A1:C1)", {3, 1}},
        {"A1:B2*10", {2, 2}},
        {"{1,2,3;4,5,6}", {2, 3}},
        {"HSTACK({1,2;3,4},A1:A2)", {2, 3}},
        {"B2:A1", {2, 2}},
        {"C3:A1", {3, 3}},
        {"A:A", {1048576, 1}},  // a whole column has all its rows
        {"7", {1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_shaped(expr(c.text), grid)->shape, c.shape) << c.text;
}

