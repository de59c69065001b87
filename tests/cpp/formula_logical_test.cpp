/*
 * Checks the functions that choose between values or combine truth values: how they read a
 * condition, which arguments they pass over, and how a result spreads when an argument is an
 * array. Each test builds its own grid, so one address means different things from test to test:
 * A1 is the number 5 in the first and an array in the second. Tables pair a formula with its
 * printed result; the SWITCH test also compares formulas with each other, and the last test reads
 * rows and columns, which the printed text does not show.
 */
#include <gtest/gtest.h>

#include <string>

#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::Array;
using verdamo_types::ExcelError;

namespace {

struct Case {
    const char* formula;
    const char* expected;
};

// Builds an array from a plain list of values, taken by value so that it can be moved on. Where
// rows and columns matter, the last test uses Array::shaped instead.
Variant list(std::vector<Variant> v) { return Variant(Array::list(std::move(v))); }
Variant err(ExcelError e) { return Variant::error(e); }

}  // namespace

TEST(FormulaLogical, ScalarForms) {
    // A9 is left unset on purpose, as the cases use it for a blank cell; A2 holds an empty text,
    // which behaves differently: IF(A9,1,2) is 2 but IF(A2,1,2) is #VALUE!.
    const auto grid = cells({{"A1", I(5)}, {"A2", S("")}, {"A3", S("x")}, {"A4", err(ExcelError::NA)}});
    // AND and OR do not stop at a deciding value: OR(NA(),TRUE) is still #N/A, and of two errors
    // the first is returned, so OR(1/0,NA()) is #DIV/0!. An empty argument counts as FALSE while a
    // blank cell is skipped, so AND(TRUE,) is false and AND(TRUE,A9) is true. In IFS a later range
    // used as a condition still sets the size of the result: IFS(TRUE,1,A1:A2,2) gives two
    // elements though its first condition is already true. SWITCH matches text without regard to
    // case, so "B" finds "b".
    const Case cases[] = {
        {"=IF(TRUE,1,2)", "Integer(1)"},
        {"=IF(0,1,2)", "Integer(2)"},
        // A text tests as TRUE or FALSE only when it reads so; any other
        // text, the empty one included, is #VALUE!; a blank is FALSE.
        {"=IF(\"FALSE\",1,2)", "Integer(2)"},
        {"=IF(\"true\",1,2)", "Integer(1)"},
        {"=IF(\"abc\",1,2)", "Error(Value)"},
        {"=IF(\"1\",1,2)", "Error(Value)"},
        {"=IF(A2,1,2)", "Error(Value)"},
        {"=IF(A3,1,2)", "Error(Value)"},
        {"=IFERROR(IF(\"x\",1,2),\"e\")", "Str(\"e\")"},
        {"=IFS(\"abc\",1,TRUE,2)", "Error(Value)"},
        {"=IFS(FALSE,1,\"TRUE\",2)", "Integer(2)"},
        {"=IF(A9,1,2)", "Integer(2)"},
        {"=IF(FALSE,\"a\")", "Boolean(false)"},
        {"=IF(1/0,1,2)", "Error(DivZero)"},
        // The branch not taken is never evaluated.
        {"=IF(TRUE,1,A1:A2)", "Integer(1)"},
        {"=IF(A1:A2,1,2)", "Array([Integer(1), Error(Value)])"},
        {"=IF(TRUE)", "Error(Value)"},
        {"=IFS(FALSE,1)", "Error(NA)"},
        {"=IFS(NA(),1,TRUE,2)", "Error(NA)"},
        {"=IFS(FALSE,1,A1>3,\"big\",TRUE,A1:A2)", "Str(\"big\")"},
        {"=IFS(TRUE,1,A1:A2,2)", "Array([Integer(1), Integer(1)])"},
        {"=IFS(TRUE)", "Error(Value)"},
        {"=IFS(TRUE,1,FALSE)", "Error(Value)"},
        {"=SWITCH(2,1,\"a\",2,\"b\")", "Str(\"b\")"},
        {"=SWITCH(3,1,\"a\",2,\"b\")", "Error(NA)"},
        {"=SWITCH(3,1,\"a\",2,\"b\",\"z\")", "Str(\"z\")"},
        {"=SWITCH(\"B\",\"a\",1,\"b\",2)", "Integer(2)"},
        {"=SWITCH(1,1,\"a\",A1:A2,\"b\")", "Str(\"a\")"},
        {"=SWITCH(NA(),NA(),1,2)", "Error(NA)"},
        {"=SWITCH(1,1)", "Error(Value)"},
        {"=IFERROR(1/0,5)", "Integer(5)"},
        {"=IFERROR(A1:A2,5)", "Array([Integer(5), Str(\"\")])"},
        {"=IFERROR(3,A1:A2)", "Integer(3)"},
        {"=IFNA(A1:A2,5)", "Array([Integer(5), Str(\"\")])"},
        {"=IFNA(1/0,5)", "Error(DivZero)"},
        {"=IFNA(A4,5)", "Integer(5)"},
        {"=IFERROR(1)", "Error(Value)"},
        {"=IFNA(1)", "Error(Value)"},
        {"=AND()", "Boolean(true)"},
        {"=OR()", "Boolean(false)"},
        {"=XOR()", "Error(Value)"},
        // A text given on its own is a truth value only as TRUE or FALSE; the
        // empty text is skipped, as a blank or a text in a cell is; nothing
        // counted at all is #VALUE!.
        {"=AND(TRUE,\"x\")", "Error(Value)"},
        {"=AND(TRUE,\"\")", "Boolean(true)"},
        {"=AND(\"1\",1)", "Error(Value)"},
        {"=OR(\"\",TRUE)", "Boolean(true)"},
        {"=XOR(\"\",TRUE)", "Boolean(true)"},
        {"=OR(\"\",FALSE)", "Boolean(false)"},
        {"=OR(\"\")", "Error(Value)"},
        {"=AND(\"true\",1)", "Boolean(true)"},
        {"=OR(\"FALSE\",0)", "Boolean(false)"},
        {"=AND(TRUE,A9)", "Boolean(true)"},
        {"=AND(TRUE,)", "Boolean(false)"},
        {"=AND(1,NA(),0)", "Error(NA)"},
        {"=OR(NA(),TRUE)", "Error(NA)"},
        {"=OR(1/0,NA())", "Error(DivZero)"},
        {"=OR(FALSE,A3)", "Boolean(false)"},
        {"=OR(A3)", "Error(Value)"},
        {"=AND(TRUE,A1:A2)", "Boolean(true)"},
        {"=XOR(TRUE,TRUE,TRUE)", "Boolean(true)"},
        {"=XOR(TRUE,TRUE)", "Boolean(false)"},
        {"=NOT(0)", "Boolean(true)"},
        {"=NOT(A3)", "Error(Value)"},
        {"=NOT(\"false\")", "Boolean(true)"},
        {"=NOT(\"1\")", "Error(Value)"},
        {"=NOT(A9)", "Boolean(true)"},
        {"=NOT(A4)", "Error(NA)"},
        {"=NOT(1,2)", "Error(Value)"},
        {"=TRUE()", "Boolean(true)"},
        {"=FALSE()", "Boolean(false)"},
        {"=TRUE(1)", "Error(Value)"},
        {"=FALSE(1)", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// The arrays differ in length on purpose: B2 has two elements where the others mostly have three,
// which shows what is read beyond its end, and A4 has none, which gives an empty array from IF,
// IFS and NOT but #VALUE! from OR.
TEST(FormulaLogical, ArrayForms) {
    // Cells holding array values stand in for array-producing functions.
    const auto grid = cells({
        {"A1", list({B(true), B(false), B(true)})},                  // mixed condition
        {"A2", list({B(true), B(true), B(true)})},                   // all true
        {"A3", list({I(1), err(ExcelError::NA), I(0)})},             // error element
        {"A4", list({})},                                             // empty
        {"B1", list({I(1), I(2), I(3)})},                            // three values
        {"B2", list({I(7), I(8)})},                                  // two values
        {"B3", list({I(1), err(ExcelError::DivZero), err(ExcelError::NA)})},
        {"B4", list({I(0), I(2), err(ExcelError::NA)})},
        {"C1", list({I(1), I(2), I(9)})},
    });
    // In IF(A1,B1,B2) the conditions true, false, true pick 1, 8 and 3, and the missing third
    // element of B2 is not needed. In IFS(A1,B2,TRUE,0) it is needed and reads #N/A.
    // IF(A1,A1:A2,1) gives six elements: the three conditions are applied to the values of A1 and
    // again to those of A2, with 1 in the second place each time. IFERROR(B2,B1) also grows to
    // three, and the #N/A past the end of B2 is replaced by 3.
    const Case cases[] = {
        // A value too short for the spread reads #N/A where it does not reach,
        // which matters only where that value is taken.
        {"=IF(A1,B1,B2)", "Array([Integer(1), Integer(8), Integer(3)])"},
        {"=IF(A2,B1,B2)", "Array([Integer(1), Integer(2), Integer(3)])"},
        {"=IF(A1,B1,0)", "Array([Integer(1), Integer(0), Integer(3)])"},
        {"=IF(A1,\"y\")", "Array([Str(\"y\"), Boolean(false), Str(\"y\")])"},
        {"=IF(A3,\"y\",\"n\")", "Array([Str(\"y\"), Error(NA), Str(\"n\")])"},
        {"=IF(A4,1,2)", "Array([])"},
        {"=IF(A1,A1:A2,1)", "Array([Boolean(true), Integer(1), Boolean(true), Boolean(true), Integer(1), Boolean(true)])"},
        {"=IFS(A1,B1,TRUE,0)", "Array([Integer(1), Integer(0), Integer(3)])"},
        {"=IFS(A1,1)", "Array([Integer(1), Error(NA), Integer(1)])"},
        {"=IFS(A3,1,NA(),2)", "Array([Integer(1), Error(NA), Error(NA)])"},
        {"=IFS(A1,B2,TRUE,0)", "Array([Integer(7), Integer(0), Error(NA)])"},
        {"=IFS(A1,B1,B2,0)", "Array([Integer(1), Integer(0), Integer(3)])"},
        {"=IFS(A2,B1,B2,0)", "Array([Integer(1), Integer(2), Integer(3)])"},
        {"=IFS(A4,1)", "Array([])"},
        {"=SWITCH(C1,1,\"a\",2,\"b\")", "Array([Str(\"a\"), Str(\"b\"), Error(NA)])"},
        {"=SWITCH(C1,1,\"a\",\"z\")", "Array([Str(\"a\"), Str(\"z\"), Str(\"z\")])"},
        {"=SWITCH(C1,B1,\"same\",\"other\")", "Array([Str(\"same\"), Str(\"same\"), Str(\"other\")])"},
        {"=SWITCH(B3,1,\"a\",\"z\")", "Array([Str(\"a\"), Error(DivZero), Error(NA)])"},
        {"=SWITCH(C1,B2,\"x\")", "Array([Error(NA), Error(NA), Error(NA)])"},
        {"=SWITCH(C1,1,B2,\"z\")", "Array([Integer(7), Str(\"z\"), Str(\"z\")])"},
        {"=IFERROR(B3,0)", "Array([Integer(1), Integer(0), Integer(0)])"},
        {"=IFERROR(B3,B1)", "Array([Integer(1), Integer(2), Integer(3)])"},
        {"=IFERROR(B1,B2)", "Array([Integer(1), Integer(2), Integer(3)])"},
        {"=IFERROR(B2,B1)", "Array([Integer(7), Integer(8), Integer(3)])"},
        {"=IFNA(B3,0)", "Array([Integer(1), Error(DivZero), Integer(0)])"},
        {"=AND(A1)", "Boolean(false)"},
        {"=AND(A2,B1)", "Boolean(true)"},
        {"=OR(A4)", "Error(Value)"},
        {"=XOR(A1)", "Boolean(false)"},
        {"=AND(A2,B3)", "Error(DivZero)"},
        {"=NOT(B4)", "Array([Boolean(true), Boolean(false), Error(NA)])"},
        {"=NOT(A4)", "Array([])"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

TEST(FormulaLogical, AndOrXorOverRangesAndArrays) {
    // A range or array gives its Booleans and numbers; text and empty cells
    // in it are skipped; nothing counted at all is #VALUE! (as LibreOffice
    // computes them); one cell is a reference like any range.
    const auto grid = cells({
        {"A1", B(true)}, {"A2", I(0)}, {"A3", S("x")}, {"A5", F(2.5)},  // A4 empty
        {"B1", S("x")},  {"B2", S("y")},                                  // text only
        {"C1", B(true)}, {"C2", err(ExcelError::NA)},
        {"D1", list({B(true), S("FALSE"), I(3)})},
        {"D2", list({S("a"), S("")})},
    });
    // XOR(A1:A5) counts TRUE, 0 and 2.5, so two values are true and the result is false; a further
    // TRUE makes three and turns it round. A range with nothing to count is harmless beside a
    // value that counts, as in AND(TRUE,B1:B2), but gives #VALUE! by itself. Errors are not
    // skipped as text is, so OR(B1:B2,C1:C2) is #N/A. A text written in the formula is not skipped
    // either: AND("x",A4) is #VALUE!.
    const Case cases[] = {
        {"=AND(A1:A5)", "Boolean(false)"},
        {"=AND(A1,A3:A5)", "Boolean(true)"},
        {"=OR(A2:A4)", "Boolean(false)"},
        {"=OR(A1:A5)", "Boolean(true)"},
        {"=XOR(A1:A5)", "Boolean(false)"},
        {"=XOR(A1:A5,TRUE)", "Boolean(true)"},
        {"=AND(B1:B2)", "Error(Value)"},
        {"=AND(E1:E9)", "Error(Value)"},
        {"=OR(B1:B2,E1:E9)", "Error(Value)"},
        {"=AND(TRUE,B1:B2)", "Boolean(true)"},
        {"=OR(FALSE,B1:B2)", "Boolean(false)"},
        {"=AND(C1:C2)", "Error(NA)"},
        {"=OR(B1:B2,C1:C2)", "Error(NA)"},
        {"=AND(D1)", "Boolean(true)"},  // the text "FALSE" is skipped
        {"=OR(D2)", "Error(Value)"},
        {"=AND(D2,1)", "Boolean(true)"},
        {"=AND(B1)", "Error(Value)"},
        {"=AND(B1,A1)", "Boolean(true)"},
        {"=AND(\"x\",A4)", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// SWITCH compares as the `=` operator: a blank equals "", 0 and FALSE, as
// the expression and as a case, alone and element by element.
TEST(FormulaLogical, SwitchComparesAsTheEqualsOperator) {
    // A1 blank, A2 "", A3 0, A4 FALSE, A5 "x", A6 1 and A7 0.1+0.2 (equal to
    // 0.3 in 15 digits).
    const auto grid = cells({{"A2", S("")}, {"A3", I(0)}, {"A4", B(false)}, {"A5", S("x")}, {"A6", I(1)},
                             {"A7", F(0.30000000000000004)}});
    // Equality here does not carry over from one pair to the next: a blank equals 0, "" and FALSE,
    // but these three do not equal one another. So SWITCH(A3,FALSE,...,A2,...) with 0 in A3 falls
    // through to "other", and A1:A4 compared with 0 matches only the blank and the 0.
    const FormulaCase cases[] = {
        {"=SWITCH(A1,0,\"zero\",\"other\")", "Str(\"zero\")"},
        {"=SWITCH(A1,\"\",\"empty\",\"other\")", "Str(\"empty\")"},
        {"=SWITCH(A1,FALSE,\"false\",\"other\")", "Str(\"false\")"},
        {"=SWITCH(0,A1,\"blank\",\"other\")", "Str(\"blank\")"},
        {"=SWITCH(A3,FALSE,\"false\",A2,\"empty\",\"other\")", "Str(\"other\")"},
        {"=SWITCH(A7,0.3,\"same\",\"other\")", "Str(\"same\")"},
        {"=SWITCH(A1:A4,0,\"zero\",\"other\")",
         "Array([Str(\"zero\"), Str(\"other\"), Str(\"zero\"), Str(\"other\")])"},
    };
    check(std::begin(cases), std::end(cases), grid);
    // Every pairing agrees with the operator.
    const char* values[] = {"A1", "A2", "A3", "A4", "A5", "A6", "\"\"", "0", "FALSE", "\"X\"", "0.3", "A7"};
    // All 144 ordered pairs of the 12 values are tried, so each one serves both as the expression
    // and as the case. The expected side is computed with the operator and not written out, so a
    // change to how = compares must reach SWITCH too or this fails.
    for (const char* v : values) {
        for (const char* k : values) {
            const std::string pair = std::string(v) + "," + k;
            EXPECT_EQ(run("=SWITCH(" + pair + ",1,0)", grid), run("=IF(" + std::string(v) + "=" + k + ",1,0)", grid))
                << pair;
        }
        // The same comparison is repeated with a range as the expression, since the
        // element-by-element path could differ from the single-value one.
        EXPECT_EQ(run("=SWITCH(A1:A7," + std::string(v) + ",1,0)", grid),
                  run("=IF(A1:A7=" + std::string(v) + ",1,0)", grid))
            << v;
    }
}

TEST(FormulaLogical, ArrayResultsKeepTheConditionShape) {
    // With TRUE on the diagonal of a 2 by 2 array, both outcomes occur in each row and column. A
    // result flattened to a list of four would print alike, so the dimensions are checked
    // directly.
    const auto grid = cells({{"A1", Variant(Array::shaped(2, 2, {B(true), B(false), B(false), B(true)}))}});
    for (const char* f : {"=IF(A1,1,0)", "=NOT(A1)", "=IFERROR(A1,0)", "=IFS(A1,1,TRUE,0)", "=SWITCH(A1,TRUE,1,0)"}) {
        // The result itself is needed here, not its printed text, so the formula is parsed and
        // evaluated directly.
        auto r = formula::eval::evaluate(*formula::parser::parse(f), grid);
        // This has to stop the test, because the lines below read the result as an array; the
        // message shows what came back instead.
        ASSERT_TRUE(r && r->is_array()) << f << ": " << show(r);
        EXPECT_EQ(r->as_array().rows, 2u) << f;
        EXPECT_EQ(r->as_array().cols, 2u) << f;
    }
}
