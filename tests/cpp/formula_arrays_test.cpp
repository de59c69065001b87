// Reshaping, slicing, stacking and SEQUENCE: values, result shapes, failures
// and the bounds checked before anything is built.
#include <gtest/gtest.h>

#include "formula_arrays_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

formula::CellMap shape_grid() {
    return cells({
        // A1:B2 = 1, 2 / absent, #DIV/0!; A1:A5 = 1, absent, 3, 4, 5 below
        {"A1", I(1)}, {"B1", I(2)}, {"B2", Variant::error(ExcelError::DivZero)},
        {"A3", I(3)}, {"A4", I(4)}, {"A5", I(5)},
        // D1:F2 = 1, 2, 3 / 4, 5, 6
        {"D1", I(1)}, {"E1", I(2)}, {"F1", I(3)}, {"D2", I(4)}, {"E2", I(5)}, {"F2", I(6)},
        // H1:I5 = 1..10 row by row
        {"H1", I(1)}, {"I1", I(2)}, {"H2", I(3)}, {"I2", I(4)}, {"H3", I(5)},
        {"I3", I(6)}, {"H4", I(7)}, {"I4", I(8)}, {"H5", I(9)}, {"I5", I(10)},
        // K1:K5 = 1..5
        {"K1", I(1)}, {"K2", I(2)}, {"K3", I(3)}, {"K4", I(4)}, {"K5", I(5)},
        // M1:P5: rows 1-2 and column P blank, a block M3:O5 with a hole
        {"M3", I(1)}, {"O3", I(2)}, {"N4", I(3)}, {"M5", I(4)},
        // R1:S2 = 1, 2 / 3, 4
        {"R1", I(1)}, {"S1", I(2)}, {"R2", I(3)}, {"S2", I(4)},
        // T1 holds the array 1, 2 and T2 the number 3
        {"T1", Variant(verdamo_types::Array::list({I(1), I(2)}))}, {"T2", I(3)},
    });
}

}  // namespace

TEST(FormulaArrays, ToColAndToRow) {
    const FormulaCase cases[] = {
        {"=TOCOL(A1:B2)", "4x1: 1, 2, _, #DIV/0!"},
        {"=TOCOL(A1:B2,0,TRUE)", "4x1: 1, _, 2, #DIV/0!"},
        {"=TOROW(A1:B2,1)", "1x3: 1, 2, #DIV/0!"},
        {"=TOROW(A1:B2,2)", "1x3: 1, 2, _"},
        {"=TOCOL(A1:B2,3)", "2x1: 1, 2"},
        {"=TOCOL(A1:B2,)", "4x1: 1, 2, _, #DIV/0!"},
        {"=TOCOL(SEQUENCE(2,2),,TRUE)", "4x1: 1, 3, 2, 4"},
        {"=TOCOL(A1:B2,4)", "#VALUE!"},
        {"=TOCOL(A1:B2,1.5)", "3x1: 1, 2, #DIV/0!"},
        {"=TOCOL(A1:B2,\"x\")", "#VALUE!"},
        {"=TOCOL(A2,1)", "#CALC!"},
        {"=TOROW()", "#VALUE!"},
        {"=TOCOL(A1,0,0,0)", "#VALUE!"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
}

TEST(FormulaArrays, WrapRowsAndWrapCols) {
    const FormulaCase cases[] = {
        {"=WRAPROWS(K1:K5,2)", "3x2: 1, 2, 3, 4, 5, #N/A"},
        {"=WRAPCOLS(K1:K5,2)", "2x3: 1, 3, 5, 2, 4, #N/A"},
        {"=WRAPROWS(K1:K5,2,0)", "3x2: 1, 2, 3, 4, 5, 0"},
        {"=WRAPCOLS(D1:F2,4,\"-\")", "4x2: 1, 5, 2, 6, 3, \"-\", 4, \"-\""},  // shape unused
        {"=WRAPROWS(K1:K5,9)", "1x9: 1, 2, 3, 4, 5, #N/A, #N/A, #N/A, #N/A"},
        {"=WRAPCOLS(K1:K5,0.9)", "#NUM!"},
        {"=WRAPROWS(K1:K5,-2)", "#NUM!"},
        {"=WRAPROWS(K1:K5)", "#VALUE!"},
        // Bounded before the grid or the pad value.
        {"=WRAPROWS(K1:K5,1000000000000000,NOPE(1+\"x\"))", "#NUM!"},
        {"=WRAPCOLS(K1:K5,10000001)", "#NUM!"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
}

TEST(FormulaArrays, Transpose) {
    const FormulaCase cases[] = {
        {"=TRANSPOSE(D1:F2)", "3x2: 1, 4, 2, 5, 3, 6"},
        {"=TRANSPOSE(F2:D1)", "3x2: 1, 4, 2, 5, 3, 6"},
        {"=TRANSPOSE(K1:K3)", "1x3: 1, 2, 3"},
        {"=TRANSPOSE(SEQUENCE(3))", "1x3: 1, 2, 3"},  // a list turns
        {"=TRANSPOSE(SEQUENCE(2,3))", "3x2: 1, 4, 2, 5, 3, 6"},
        {"=TRANSPOSE(TRANSPOSE(D1:F2))", "2x3: 1, 2, 3, 4, 5, 6"},
        {"=TRANSPOSE(7)", "7"},
        {"=TRANSPOSE(A2)", "_"},
        {"=TRANSPOSE()", "#VALUE!"},
        // No cell limit of its own beyond 1,000,000 cells: refused at once.
        {"=TRANSPOSE(A1:XFC1000)", "ERR Range too large (16383000 cells); maximum is 1,000,000"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
}

TEST(FormulaArrays, TakeAndDrop) {
    const FormulaCase cases[] = {
        {"=TAKE(K1:K5,-2)", "2x1: 4, 5"},
        {"=TAKE(K1:K5,2)", "2x1: 1, 2"},
        {"=DROP(K1:K5,2)", "3x1: 3, 4, 5"},
        {"=DROP(K1:K5,-4)", "1"},
        {"=DROP(K1:K5,7)", "#CALC!"},
        {"=TAKE(H1:I5,-2,-1)", "2x1: 8, 10"},
        {"=TAKE(D1:F2,,2)", "2x2: 1, 2, 4, 5"},   // rows written empty: all
        {"=DROP(D1:F2,,-2)", "2x1: 1, 4"},        // rows written empty: none
        {"=TAKE(D1:F2,1,)", "1x3: 1, 2, 3"},
        {"=TAKE(SEQUENCE(2,3),-1,-1)", "6"},
        {"=TAKE(D1:F2,-9223372036854775807-1)", "2x3: 1, 2, 3, 4, 5, 6"},
        // An empty result is #CALC!.
        {"=TAKE(K1:K5,0)", "#CALC!"},
        {"=DROP({1;2},2)", "#CALC!"},
        {"=DROP(K1:K5,0)", "5x1: 1, 2, 3, 4, 5"},
        {"=DROP(K1:K5,1.5)", "4x1: 2, 3, 4, 5"},
        {"=TAKE(K1:K5,\"2\")", "#VALUE!"},
        {"=TAKE(K1:K5,A2)", "#VALUE!"},
        {"=TAKE(K1:K5,1.5,0)", "#CALC!"},
        {"=TAKE(K1:K5)", "#VALUE!"},
        {"=DROP(K1:K5,1,1,1)", "#VALUE!"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
}

TEST(FormulaArrays, ChooseRowsAndColumns) {
    const FormulaCase cases[] = {
        {"=CHOOSEROWS(H1:I3,3,-3)", "2x2: 5, 6, 1, 2"},
        {"=CHOOSEROWS(H1:I3,4)", "#VALUE!"},
        {"=CHOOSEROWS(H1:I3,1,\"x\",NOPE(1+\"x\"))", "#VALUE!"},  // the first bad index ends it
        {"=CHOOSECOLS(H1:I3,2,2)", "3x2: 2, 2, 4, 4, 6, 6"},
        {"=CHOOSECOLS(H1:I3,0)", "#VALUE!"},
        {"=CHOOSECOLS(H1:I3,-2.0)", "3x1: 1, 3, 5"},
        // One column (row) is one to choose, whole, not a list of values:
        // negative indexes and repeats as for any block.
        {"=CHOOSECOLS(K1:K5,1)", "5x1: 1, 2, 3, 4, 5"},
        {"=CHOOSECOLS(K1:K5,-1)", "5x1: 1, 2, 3, 4, 5"},
        {"=CHOOSECOLS(K1:K5,1,1)", "5x2: 1, 1, 2, 2, 3, 3, 4, 4, 5, 5"},
        {"=CHOOSECOLS({1;2;3},1,-1)", "3x2: 1, 1, 2, 2, 3, 3"},
        {"=CHOOSECOLS(K1:K5,2)", "#VALUE!"},
        {"=CHOOSECOLS(K1:K5,2,9)", "#VALUE!"},
        {"=CHOOSEROWS(K1:K5,5,-5)", "2x1: 5, 1"},
        {"=CHOOSEROWS(D1:F1,1)", "1x3: 1, 2, 3"},
        {"=CHOOSEROWS(D1:F1,-1,1)", "2x3: 1, 2, 3, 1, 2, 3"},
        {"=CHOOSEROWS(D1:F1,3,1)", "#VALUE!"},
        {"=CHOOSECOLS(D1:F1,3,1)", "1x2: 3, 1"},
        {"=CHOOSEROWS(K1:K5,-1,1+\"x\")", "#VALUE!"},  // an error index is the answer
        {"=CHOOSECOLS(7,1,1)", "1x2: 7, 7"},
        {"=CHOOSEROWS(7,1,1)", "2x1: 7, 7"},
        {"=CHOOSECOLS(7,2)", "#VALUE!"},
        // Computed columns and rows alike, and the chosen column read whole
        // by what takes it.
        {"=CHOOSECOLS(TOCOL(D1:F2),1)", "6x1: 1, 2, 3, 4, 5, 6"},
        {"=CHOOSEROWS(TOROW(D1:F2),1)", "1x6: 1, 2, 3, 4, 5, 6"},
        {"=CHOOSECOLS(TOROW(D1:F2),-2)", "5"},
        {"=ROWS(CHOOSECOLS(K1:K5,1))", "5"},
        {"=COLUMNS(CHOOSECOLS(K1:K5,1,1,1))", "3"},
        {"=SORTBY(CHOOSECOLS(K1:K5,1),{5;4;3;2;1})", "5x1: 5, 4, 3, 2, 1"},
        {"=SUM(CHOOSEROWS(D1:F1,1))", "6"},
        {"=CHOOSECOLS(K1:K5)", "#VALUE!"},
        {"=CHOOSEROWS(K1:K5)", "#VALUE!"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
}

TEST(FormulaArrays, TrimRange) {
    const FormulaCase cases[] = {
        {"=TRIMRANGE(M1:P5)", "3x3: 1, _, 2, _, 3, _, 4, _, _"},
        {"=TRIMRANGE(M1:P5,,)", "3x3: 1, _, 2, _, 3, _, 4, _, _"},  // written empty: both ends
        {"=TRIMRANGE(M1:P5,0,0)", "5x4: _, _, _, _, _, _, _, _, 1, _, 2, _, _, 3, _, _, 4, _, _, _"},
        {"=TRIMRANGE(M1:P5,2,2)", "5x3: _, _, _, _, _, _, 1, _, 2, _, 3, _, 4, _, _"},
        {"=TRIMRANGE(M1:P5,1,2)", "3x3: 1, _, 2, _, 3, _, 4, _, _"},
        {"=TRIMRANGE(Z1:Z9)", "#CALC!"},
        {"=TRIMRANGE(M1:P5,7)", "#VALUE!"},
        {"=TRIMRANGE(M1:P5,1,-1)", "#VALUE!"},
        {"=TRIMRANGE(M1:P5,\"x\")", "#VALUE!"},
        {"=TRIMRANGE()", "#VALUE!"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
}

TEST(FormulaArrays, StacksAndExpand) {
    const FormulaCase cases[] = {
        {"=HSTACK(K1:K3,R1:R2)", "3x2: 1, 1, 2, 3, 3, #N/A"},
        {"=HSTACK(1,D1:F1,\"a\")", "1x5: 1, 1, 2, 3, \"a\""},
        {"=HSTACK(R1:S2,SEQUENCE(2))", "2x3: 1, 2, 1, 3, 4, 2"},
        {"=VSTACK(D1:F1,R1:R2)", "3x3: 1, 2, 3, 1, #N/A, #N/A, 3, #N/A, #N/A"},
        {"=VSTACK(1,2)", "2x1: 1, 2"},
        {"=VSTACK(R1:S2,HSTACK(5,6))", "3x2: 1, 2, 3, 4, 5, 6"},
        {"=HSTACK()", "#VALUE!"},
        {"=VSTACK()", "#VALUE!"},
        {"=EXPAND(R1:S2,3)", "3x2: 1, 2, 3, 4, #N/A, #N/A"},
        {"=EXPAND(R1:S2,3,3,0)", "3x3: 1, 2, 0, 3, 4, 0, 0, 0, 0"},
        {"=EXPAND(R1:S2,,3,)", "2x3: 1, 2, #N/A, 3, 4, #N/A"},  // written empty: own rows, #N/A
        {"=EXPAND(R1:S2,1)", "#NUM!"},
        {"=EXPAND(R1:S2,2,1,1/0)", "#NUM!"},
        {"=EXPAND(R1:S2,0)", "#VALUE!"},
        {"=EXPAND(R1:S2,2.5)", "2x2: 1, 2, 3, 4"},
        {"=EXPAND(R1:S2,2,TRUE)", "#VALUE!"},
        {"=EXPAND(R1:S2)", "#VALUE!"},
        // Bounded before anything is built.
        {"=EXPAND(R1:S2,10000,1001)", "#NUM!"},
        {"=VSTACK(A1:A1000000,A1:XFD1)", "#NUM!"},
        {"=HSTACK(A1:XFD1,A1:A1000000)", "#NUM!"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());

    // CHOOSEROWS of a 16,383-column block with 1,000 indexes would build
    // 16,383,000 values.
    std::string many = "=CHOOSEROWS(A1:XFC61";
    for (int i = 0; i < 1000; ++i) many += ",1";
    many += ")";
    EXPECT_EQ(run_compact(many, {}), "#NUM!");
}

TEST(FormulaArrays, Sequence) {
    const FormulaCase cases[] = {
        {"=SEQUENCE(3)", "3x1: 1, 2, 3"},
        {"=SEQUENCE(2,2,0,0.5)", "2x2: 0, 0.5, 1, 1.5"},
        {"=SEQUENCE(3,,10,10)", "3x1: 10, 20, 30"},
        {"=SEQUENCE(1,3,,-1)", "1x3: 1, 0, -1"},
        {"=SEQUENCE(2.0,1,\"2\")", "2x1: 2, 3"},
        {"=SEQUENCE(1)", "1"},
        {"=SEQUENCE(0)", "#CALC!"},
        {"=SEQUENCE(0,0)", "#CALC!"},
        {"=SEQUENCE(2.3,4)", "2x4: 1, 2, 3, 4, 5, 6, 7, 8"},
        {"=SEQUENCE(-0.5)", "#VALUE!"},
        {"=SEQUENCE(-1)", "#VALUE!"},
        {"=SEQUENCE(1.5)", "1"},
        // A number given as text is read; an omitted count is 1.
        {"=SEQUENCE(\"2\")", "2x1: 1, 2"},
        {"=SEQUENCE(\"5\")", "5x1: 1, 2, 3, 4, 5"},
        {"=SEQUENCE(2,\"2.5\")", "2x2: 1, 2, 3, 4"},
        {"=SEQUENCE(\"two\")", "#VALUE!"},
        {"=SEQUENCE(,2)", "1x2: 1, 2"},
        {"=SEQUENCE(,12,,2.5)",
         "1x12: 1, 3.5, 6, 8.5, 11, 13.5, 16, 18.5, 21, 23.5, 26, 28.5"},
        {"=SEQUENCE(,)", "1"},
        {"=SEQUENCE(,,5)", "5"},
        {"=SEQUENCE(2,1,\"x\")", "#VALUE!"},
        {"=SEQUENCE()", "#VALUE!"},
        {"=SEQUENCE(10000,1001)", "#NUM!"},
        {"=SEQUENCE(4294967296,4294967296)", "#NUM!"},
        {"=SEQUENCE(100000000000000000000)", "#NUM!"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
    // Exactly 10,000,000 values pass the check.
    auto big = eval_formula("=SEQUENCE(10000,1000)", {});
    ASSERT_TRUE(big && big->is_array());
    EXPECT_EQ(big->as_array().values.size(), 10'000'000u);
    EXPECT_EQ(big->as_array().values.back(), Variant(int64_t(10'000'000)));
}

// An error given where a function takes one value (a count, an index, a
// flag) is the call's answer, whichever error it is: SEQUENCE(#REF!) is #REF!,
// not a bad count. Each template is run with each error in each of its
// single-value places; "{}" marks the place.
TEST(FormulaArrays, AnErrorInASingleValueArgumentIsTheAnswer) {
    const char* templates[] = {
        "=SEQUENCE({})",          "=SEQUENCE(2,{})",       "=SEQUENCE(2,2,{})",        "=SEQUENCE(2,2,1,{})",
        "=RANDARRAY({})",         "=RANDARRAY(2,{})",      "=RANDARRAY(2,2,{})",       "=RANDARRAY(2,2,0,{})",
        "=RANDARRAY(2,2,0,9,{})", "=MAKEARRAY({},2,LAMBDA(r,c,r))", "=MAKEARRAY(2,{},LAMBDA(r,c,r))",
        "=EXPAND(D1:F2,{})",      "=EXPAND(D1:F2,3,{})",   "=TAKE(D1:F2,{})",          "=TAKE(D1:F2,1,{})",
        "=DROP(D1:F2,{})",        "=DROP(D1:F2,1,{})",     "=CHOOSEROWS(D1:F2,{})",    "=CHOOSEROWS(D1:F2,1,{})",
        "=CHOOSECOLS(D1:F2,{})",  "=CHOOSECOLS(K1:K5,1,{})", "=TOCOL(D1:F2,{})",       "=TOCOL(D1:F2,0,{})",
        "=TOROW(D1:F2,0,{})",     "=WRAPROWS(K1:K5,{})",   "=WRAPCOLS(K1:K5,{})",
    };
    const std::pair<const char*, const char*> errors[] = {{"#REF!", "#REF!"}, {"NA()", "#N/A"}, {"1/0", "#DIV/0!"}};
    for (const char* t : templates)
        for (const auto& [written, answer] : errors) {
            std::string formula(t);
            formula.replace(formula.find("{}"), 2, written);
            EXPECT_EQ(run_compact(formula, shape_grid()), answer) << formula;
        }
    // A fill value is data, not a count: it fills.
    const FormulaCase fills[] = {
        {"=EXPAND(K1:K2,2,2,#REF!)", "2x2: 1, #REF!, 2, #REF!"},
        {"=WRAPROWS(K1:K3,2,NA())", "2x2: 1, 2, 3, #N/A"},
    };
    check_compact(std::begin(fills), std::end(fills), shape_grid());
}

// Results carry the block they build, so nested calls see rows and columns.
TEST(FormulaArrays, NestedResultsKeepTheirShape) {
    const FormulaCase cases[] = {
        {"=TAKE(TOCOL(D1:F2),2)", "2x1: 1, 2"},
        {"=TAKE(TOROW(D1:F2),1)", "1x6: 1, 2, 3, 4, 5, 6"},
        {"=TAKE(WRAPROWS(K1:K5,2),-1)", "1x2: 5, #N/A"},
        {"=CHOOSECOLS(WRAPCOLS(K1:K5,2),3)", "2x1: 5, #N/A"},
        {"=DROP(TRANSPOSE(D1:F2),1)", "2x2: 2, 5, 3, 6"},
        {"=TAKE(EXPAND(R1:S2,3,,0),-1)", "1x2: 0, 0"},
        {"=SORT(CHOOSEROWS(H1:I5,5,1),1)", "2x2: 1, 2, 9, 10"},
        {"=TOCOL(TRIMRANGE(M1:P5),1,TRUE)", "4x1: 1, 4, 3, 2"},
        {"=UNIQUE(DROP(H1:I5,,1))", "5x1: 2, 4, 6, 8, 10"},
        {"=HSTACK(R1:S2,SEQUENCE(2,2))", "2x4: 1, 2, 1, 2, 3, 4, 3, 4"},
        // Cells holding arrays are opened one level; the values no longer
        // fill the range's shape and read as one row.
        {"=TOCOL(T1:T2)", "3x1: 1, 2, 3"},
        {"=HSTACK(T1:T2,9)", "1x4: 1, 2, 3, 9"},
        {"=TAKE(T1:T2,1)", "1x3: 1, 2, 3"},
    };
    check_compact(std::begin(cases), std::end(cases), shape_grid());
}
