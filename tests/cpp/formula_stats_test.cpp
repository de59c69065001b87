// Dispersion, order statistics, ranks, paired data and the normal family.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formula/functions/stats.h"
#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

Variant err(ExcelError e) { return Variant::error(e); }

// A: 1..4   B: 1,3,3,5   C: 1..5   D: 1,2,2,3   E: 1..10
// F: y 2,4,6   G: x 1,2,3   H: 1,1,1   I: 0.2,0.3,0.5   J: bins 2,4
// K: 1, "x", #N/A, TRUE, 3   L: 2, blank, 6, 8, 10   M: 1, 2, 3, blank, 5
// N: 3, #N/A, 1   O: 1,2,3,#DIV/0!   P: 5   Q: 4, 2 (bins out of order)   R: 3, 5   S: 1e200
// T: an array held in a cell, then 1
formula::CellMap stats_grid() {
    formula::CellMap m = cells({
        {"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"A4", I(4)},
        {"B1", I(1)}, {"B2", I(3)}, {"B3", I(3)}, {"B4", I(5)},
        {"D1", I(1)}, {"D2", I(2)}, {"D3", I(2)}, {"D4", I(3)},
        {"F1", I(2)}, {"F2", I(4)}, {"F3", I(6)},
        {"G1", I(1)}, {"G2", I(2)}, {"G3", I(3)},
        {"H1", I(1)}, {"H2", I(1)}, {"H3", I(1)},
        {"I1", F(0.2)}, {"I2", F(0.3)}, {"I3", F(0.5)},
        {"J1", I(2)}, {"J2", I(4)},
        {"K1", I(1)}, {"K2", S("x")}, {"K3", err(ExcelError::NA)}, {"K4", B(true)}, {"K5", I(3)},
        {"L1", I(2)}, {"L3", I(6)}, {"L4", I(8)}, {"L5", I(10)},
        {"M1", I(1)}, {"M2", I(2)}, {"M3", I(3)}, {"M5", I(5)},
        {"N1", I(3)}, {"N2", err(ExcelError::NA)}, {"N3", I(1)},
        {"O1", I(1)}, {"O2", I(2)}, {"O3", I(3)}, {"O4", err(ExcelError::DivZero)},
        {"P1", I(5)},
        {"Q1", I(4)}, {"Q2", I(2)},
        {"R1", I(3)}, {"R2", I(5)}, {"S1", F(1e200)},
        {"T1", Variant(verdamo_types::Array::list({I(10), I(20)}))}, {"T2", I(1)},
    });
    for (uint32_t r = 1; r <= 10; ++r) m.set(r, 5, verdamo_types::CellContent{I(r), std::nullopt});
    for (uint32_t r = 1; r <= 5; ++r) m.set(r, 3, verdamo_types::CellContent{I(r), std::nullopt});
    return m;
}

}  // namespace

TEST(FormulaStats, Dispersion) {
    const FormulaCase cases[] = {
        {"=STDEV(2,4,4,4,5,5,7,9)", "Float(2.138089935299395)"},
        {"=STDEV.P(2,4,4,4,5,5,7,9)", "Float(2.0)"},
        {"=VAR(1)", "Error(DivZero)"},
        {"=VAR.S(1)", "Error(DivZero)"},
        {"=VAR.P(7)", "Float(0.0)"},
        {"=VARP()", "Error(DivZero)"},
        {"=STDEV.P()", "Error(DivZero)"},
        {"=STDEV(1,3,TRUE)", "Float(1.1547005383792517)"},  // a typed Boolean counts as 1 or 0
        // The first error value among the plain numbers is the result.
        {"=VAR(K1:K5)", "Error(NA)"},
        {"=STDEV.S(O1:O4)", "Error(DivZero)"},
        {"=VAR(-\"x\")", "Error(Value)"},
        {"=VARA(K1:K5)", "Error(NA)"},
        {"=VARA(1,TRUE,\"3\")", "Float(1.3333333333333335)"},
        {"=VARA(2,\"x\")", "Error(Value)"},  // a text typed in the call must read as a number
        {"=STDEVA(1)", "Error(DivZero)"},
        {"=STDEVPA()", "Error(DivZero)"},
        {"=STDEVPA(1,TRUE,\"3\")", "Float(0.9428090415820634)"},
        {"=DEVSQ(4,5,8,7,11,4,3)", "Integer(48)"},
        {"=DEVSQ(1,2,3)", "Integer(2)"},
        {"=AVEDEV(1,2,3,4)", "Float(1.0)"},
        {"=AVEDEV(O1:O4)", "Error(DivZero)"},
        {"=GEOMEAN(2,8)", "Float(4.0)"},
        {"=GEOMEAN(2,0)", "Error(Num)"},
        {"=HARMEAN(1,2,4)", "Float(1.7142857142857142)"},
        {"=HARMEAN(O1:O4)", "Error(DivZero)"},
        {"=KURT(1,2,3)", "Error(DivZero)"},
        {"=KURT(\"a\",TRUE)", "Error(Value)"},
        {"=KURT(TRUE)", "Error(DivZero)"},
        {"=KURT()", "Error(DivZero)"},
        {"=KURT(1,1,1,1)", "Error(DivZero)"},
        {"=KURT(1,2,3,10)", "Float(3.227999999999998)"},
        {"=SKEW(1,2,3)", "Float(0.0)"},
        {"=SKEW(1,2)", "Error(DivZero)"},
        {"=SKEW.P(5,5)", "Error(DivZero)"},
        {"=SKEW.P(1)", "Error(DivZero)"},
    };
    check(std::begin(cases), std::end(cases), stats_grid());
    // Two-pass moments; the last digits depend on the association.
    const NearCase near[] = {{"=SKEW.P(1,2,10)", 0.6745554845457659, 1e-15}, {"=SKEW(1,2,10)", 1.6523167403329906, 1e-14}};
    check_near(std::begin(near), std::end(near));
}

TEST(FormulaStats, OrderStatistics) {
    const FormulaCase cases[] = {
        {"=MEDIAN(1,2,3,4)", "Float(2.5)"},
        {"=MEDIAN(1,3)", "Integer(2)"},
        {"=MEDIAN(N1:N3)", "Error(NA)"},
        {"=MEDIAN(K1,K2,K5)", "Integer(2)"},
        {"=MEDIAN()", "Error(Value)"},
        {"=MEDIAN(K2)", "Error(Num)"},
        {"=MODE(1,2,2,3,3)", "Integer(2)"},
        {"=MODE.SNGL(5,4,3)", "Error(NA)"},  // no repeat
        {"=MODE(1.5,1.5,2)", "Float(1.5)"},
        {"=MODE.SNGL(2.5,1,2.5,3)", "Float(2.5)"},
        {"=MODE(3,3,1,1)", "Integer(3)"},  // the first of the tied
        {"=MODE(\"1\",1,2,3)", "Error(Value)"},  // a text given on its own, even "1"
        {"=MODE.MULT(1,1,\"2\")", "Error(Value)"},
        {"=MODE(1.5,2.5)", "Error(NA)"},
        {"=MODE()", "Error(Value)"},
        {"=MODE.MULT(1,2,2,3,3)", "Array([Integer(2), Integer(3)])"},
        {"=MODE.MULT(7)", "Error(NA)"},
        {"=MODE.MULT(3,3,1,2,1)", "Array([Integer(3), Integer(1)])"},  // order of first appearance
        {"=MODE(K1:K5)", "Error(NA)"},
        {"=LARGE(N1,N3,1.9)", "Error(Value)"},
        {"=LARGE(B1:B4,1.9)", "Integer(5)"},
        {"=SMALL(B1:B4,2)", "Integer(3)"},
        {"=SMALL(B1:B4,0)", "Error(Num)"},
        {"=SMALL(K2,1)", "Error(Num)"},
        {"=LARGE(B1:B4,-1)", "Error(Num)"},
        {"=LARGE(N1:N3,1)", "Error(NA)"},
        {"=LARGE(T1:T2,1)", "Integer(1)"},  // an array held in a cell is skipped
        {"=LARGE(B1:B4,\"x\")", "Error(Value)"},
        // A text given on its own is the number it reads as; in a cell or an
        // array it is skipped.
        {"=LARGE(\"2.3\",1)", "Float(2.3)"},
        {"=SMALL(\"2.3\",1)", "Float(2.3)"},
        {"=LARGE(\"x\",1)", "Error(Value)"},
        {"=LARGE({\"2.3\"},1)", "Error(Num)"},
        {"=PERCENTILE(A1:A4,0.25)", "Float(1.75)"},
        {"=PERCENTILE.INC(P1,0.9)", "Integer(5)"},
        {"=PERCENTILE(Z1,1.5)", "Error(Num)"},
        {"=PERCENTILE(N1:N3,0.5)", "Error(NA)"},
        {"=PERCENTILE.EXC(A1:A4,0.25)", "Float(1.25)"},
        {"=PERCENTILE.EXC(A1:A4,0.1)", "Error(Num)"},
        {"=PERCENTILE.EXC(Z1,0.5)", "Error(Num)"},
        {"=PERCENTILE.EXC(A1)", "Error(Value)"},
        {"=QUARTILE(C1:C5,1)", "Integer(2)"},
        {"=QUARTILE.INC(C1:C5,4)", "Integer(5)"},
        {"=QUARTILE.EXC(C1:C5,1)", "Float(1.5)"},
        {"=QUARTILE.EXC(C1:C5,0)", "Error(Num)"},
        {"=QUARTILE.EXC(A1:A2,1)", "Error(Num)"},
        {"=QUARTILE(C1:C5,1.5)", "Integer(2)"},
        {"=QUARTILE.EXC(C1:C5)", "Error(Value)"},
        {"=QUARTILE(O1:O4,1)", "Error(DivZero)"},
        {"=PERCENTRANK(A1:A4,2)", "Float(0.333)"},
        {"=PERCENTRANK(A1:A4,2,1)", "Float(0.3)"},
        {"=PERCENTRANK(A1:A4,2,-4)", "Float(0.0)"},
        {"=PERCENTRANK(A1:A4,2,400)", "Float(0.3333333333333333)"},  // no cut beyond the doubles
        {"=PERCENTRANK(D1:D4,2)", "Float(0.333)"},  // the first of the equal values
        {"=PERCENTRANK(A1:A4,2.5)", "Float(0.5)"},  // between neighbours
        {"=PERCENTRANK(F1:F3,5)", "Float(0.75)"},   // over 2, 4, 6
        {"=PERCENTRANK(F1:F3,7)", "Error(NA)"},     // outside the data
        {"=PERCENTRANK.EXC(A1:A4,2.123456)", "Float(0.424)"},  // cut off, not rounded
        {"=PERCENTRANK(P1,5)", "Float(1.0)"},
        {"=PERCENTRANK(O1:O4,1)", "Error(DivZero)"},
        {"=PERCENTRANK.EXC(A1:A4,2.5)", "Float(0.5)"},
        {"=PERCENTRANK.EXC(D1:D4,2)", "Float(0.4)"},  // the first of the equal values
        {"=PERCENTRANK.EXC(A1:A4,5)", "Error(NA)"},
        {"=PERCENTRANK.EXC(A1:A4,2,-1)", "Error(Num)"},
        {"=PERCENTRANK.EXC(A1:A4,1,0)", "Float(0.0)"},
        {"=PERCENTRANK.EXC(A1:A4,2,400)", "Float(0.4)"},
        {"=PERCENTRANK.EXC(K1:K5,1)", "Error(NA)"},
    };
    check(std::begin(cases), std::end(cases), stats_grid());
}

TEST(FormulaStats, PercentRankCutsAfterScaling) {
    // floor(100 × 57 / 100) / 100; dividing first would give 0.56.
    formula::CellMap grid;
    for (uint32_t r = 1; r <= 101; ++r) grid.set(r, 1, verdamo_types::CellContent{I(r - 1), std::nullopt});
    EXPECT_EQ(run("=PERCENTRANK(A1:A101,57,2)", grid), "Float(0.57)");
    EXPECT_EQ(run("=PERCENTRANK.INC(A1:A101,57,2)", grid), "Float(0.57)");
}

TEST(FormulaStats, RanksFrequencyAndTrimmedMeans) {
    const FormulaCase cases[] = {
        {"=RANK(3,B1:B4)", "Integer(2)"},
        {"=RANK.EQ(3,B1:B4,1)", "Integer(2)"},
        {"=RANK.AVG(3,B1:B4)", "Float(2.5)"},
        {"=RANK.AVG(3,B1:B4,1)", "Float(2.5)"},
        {"=RANK.AVG(5,B1:B4)", "Integer(1)"},
        {"=RANK(2.5,A1:A4)", "Error(NA)"},  // not in the list
        {"=RANK(7,Z1:Z3)", "Error(NA)"},
        {"=RANK(1,O1:O4)", "Error(DivZero)"},
        {"=RANK(1)", "Error(Value)"},
        {"=RANK.AVG(4,G1:G3)", "Error(NA)"},
        {"=RANK.AVG(7,Z1:Z3)", "Error(NA)"},
        {"=FREQUENCY(C1:C5,J1:J2)", "Array([Integer(2), Integer(2), Integer(1)])"},
        // Bins out of order count as sorted ones, each in its place; of
        // equal bins the first takes the count.
        {"=FREQUENCY(C1:C5,Q1:Q2)", "Array([Integer(2), Integer(2), Integer(1)])"},
        {"=FREQUENCY(C1:C5,{4,2,4,0})", "Array([Integer(2), Integer(2), Integer(0), Integer(0), Integer(1)])"},
        {"=FREQUENCY(C1:C5,K2)", "Array([Integer(5)])"},
        {"=FREQUENCY(N1:N3,J1:J2)", "Error(NA)"},
        {"=FREQUENCY(C1:C5,O1:O4)", "Error(DivZero)"},
        {"=FREQUENCY(C1:C5)", "Error(Value)"},
        {"=TRIMMEAN(E1:E10,0.2)", "Float(5.5)"},
        {"=TRIMMEAN(E1:E10,0.19)", "Float(5.5)"},
        {"=TRIMMEAN(E1:E2,0.99)", "Float(1.5)"},
        {"=TRIMMEAN(E1:E10,1)", "Error(Num)"},
        {"=TRIMMEAN(O1:O4,0.1)", "Error(DivZero)"},
        {"=PROB(G1:G3,I1:I3,2)", "Float(0.3)"},
        {"=PROB(G1:G3,I1:I3,1,2)", "Float(0.5)"},
        {"=PROB(G1:G3,I1:I3,2,1)", "Integer(0)"},  // a lower limit above the upper bounds nothing
        {"=PROB(G1:G3,I1:I3,2,2)", "Float(0.3)"},
        {"=PROB(G1:G3,I1:I2,1)", "Error(NA)"},
        {"=PROB(G1:G3,G1:G3,1)", "Error(Num)"},
        // As the common application documents: every probability above 0
        // and at most 1, summing to 1.
        {"=PROB(G1:G3,{0,0.5,0.5},2)", "Error(Num)"},
        {"=PROB(G1:G3,{0.2,0.3,0.4},2)", "Error(Num)"},
        {"=PROB(G1:G3,{0.1,0.2,0.7},3)", "Float(0.7)"},
        {"=PROB(N1:N3,I1:I3,1)", "Error(NA)"},
        // Values and probabilities pair cell by cell, a pair counting when
        // both are numbers; no pair at all is #DIV/0!.
        {"=PROB(Z1:Z3,I1:I3,1)", "Error(DivZero)"},
        {"=PROB(G1:G3,Z1:Z3,1)", "Error(DivZero)"},
        {"=PROB(\"a\",\"b\",1)", "Error(DivZero)"},
        {"=PROB({1,\"x\",3},{0.5,0.2,0.5},3)", "Float(0.5)"},
        {"=PERCENTOF(2,8)", "Float(0.25)"},
        {"=PERCENTOF(4,2)", "Integer(2)"},
        {"=PERCENTOF(1,0)", "Error(DivZero)"},
        {"=PERCENTOF(O1:O4,1)", "Error(DivZero)"},
        {"=STANDARDIZE(5,3,2)", "Float(1.0)"},
        {"=STANDARDIZE(5,3,0)", "Error(Num)"},
        {"=STANDARDIZE(5,3,-2)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), stats_grid());
}

TEST(FormulaStats, ColumnResultsKeepTheirShape) {
    const ShapeCase cases[] = {{"=FREQUENCY(C1:C5,J1:J2)", 3, 1}, {"=MODE.MULT(1,2,2,3,3)", 2, 1}};
    check_shapes(std::begin(cases), std::end(cases), stats_grid());
}

TEST(FormulaStats, PairedData) {
    const FormulaCase cases[] = {
        {"=SLOPE(F1:F3,G1:G3)", "Float(2.0)"},
        {"=INTERCEPT(F1:F3,G1:G3)", "Float(0.0)"},
        {"=RSQ(F1:F3,G1:G3)", "Float(1.0)"},
        {"=STEYX(F1:F3,G1:G3)", "Float(0.0)"},
        {"=FORECAST(4,F1:F3,G1:G3)", "Float(8.0)"},
        {"=FORECAST.LINEAR(4,F1:F3)", "Error(Value)"},
        {"=FORECAST(1,2)", "Error(Value)"},
        {"=SLOPE(F1:F3,H1:H3)", "Error(DivZero)"},
        {"=SLOPE(F1,G1)", "Error(DivZero)"},
        {"=RSQ(H1:H3,G1:G3)", "Error(DivZero)"},
        {"=STEYX(F1:F2,G1:G2)", "Error(DivZero)"},
        {"=PEARSON(F1,G1)", "Error(DivZero)"},
        {"=CORREL(K2,K4)", "Error(NA)"},
        {"=CORREL(F1:F3,N1:N3)", "Error(NA)"},
        {"=COVARIANCE.P(G1:G3,G1:G3)", "Float(0.6666666666666666)"},
        {"=COVARIANCE.S(G1:G3,G1:G3)", "Float(1.0)"},
        {"=COVARIANCE.P(F1,G1)", "Float(0.0)"},
        {"=COVARIANCE.S(F1,G1)", "Error(DivZero)"},
        // Texts, logicals and blanks drop their pairs; none left is #DIV/0!
        // and arrays of unequal size #N/A (the common application's codes).
        {"=COVARIANCE.S(K1:K5,G1:G3)", "Error(NA)"},
        {"=COVARIANCE.P(K2,K4)", "Error(DivZero)"},
        {"=COVARIANCE.S({\"a\",1},{2,\"b\"})", "Error(DivZero)"},
        {"=COVARIANCE.P({\"a\",1,2},{5,3,5})", "Float(0.5)"},
        {"=COVARIANCE.S({\"a\",1,2},{5,3,5})", "Float(1.0)"},
        {"=COVARIANCE.S(Z1:Z3,Z4:Z6)", "Error(DivZero)"},
        // COVAR is the population covariance, with COVARIANCE.P's messages.
        {"=COVAR(G1:G3,G1:G3)", "Float(0.6666666666666666)"},
        {"=COVAR(G1:G3)", "Error(Value)"},
        {"=SUMXMY2(G1:G2,R1:R2)", "Integer(13)"},
        {"=SUMX2MY2(G1:G2,A3:A4)", "Integer(-20)"},
        {"=SUMX2PY2(G1:G2,A3:A4)", "Integer(30)"},
        {"=SUMXMY2(G1:G3,A1:A4)", "Error(NA)"},
        {"=SUMXMY2(S1,1)", "Error(Num)"},
        // No pair of numbers: #DIV/0!, where unequal lengths stay #N/A.
        {"=SUMXMY2(K2,K4)", "Error(DivZero)"},
        {"=SUMX2MY2({\"a\"},{\"b\"})", "Error(DivZero)"},
        {"=SUMX2PY2(Z1:Z2,Z3:Z4)", "Error(DivZero)"},
        // Pairs by cell: a blank drops its partner; unequal counts still fail.
        {"=SLOPE(L1:L5,M1:M5)", "Float(2.0)"},
        {"=SUMX2PY2(T1:T2,G1:G3)", "Integer(515)"},  // here arrays held in cells are opened
        {"=SLOPE(L1:L3,G1:G3)", "Float(2.0)"},
        {"=SLOPE(F1:F3,A1:A4)", "Error(NA)"},
        {"=SLOPE(K2:K2,K4:K4)", "Error(NA)"},
        {"=SLOPE(F1:F3,N1:N3)", "Error(NA)"},
        {"=SLOPE(N1:N3,O2:O4)", "Error(NA)"},  // pair by pair: #N/A is met before #DIV/0!
        {"=SLOPE(O2:O4,N1:N3)", "Error(NA)"},
    };
    check(std::begin(cases), std::end(cases), stats_grid());
}

TEST(FormulaStats, NormalFamily) {
    const auto grid = cells({{"A1", err(ExcelError::NA)}, {"B1", I(3)}, {"B2", I(6)}, {"B3", I(7)}, {"B4", I(8)},
                             {"B5", I(6)}, {"B6", I(5)}, {"B7", I(4)}, {"B8", I(2)}, {"B9", I(1)}, {"B10", I(9)},
                             {"C1", S("x")}, {"D1", I(5)}, {"E1", I(4)}, {"E2", err(ExcelError::Ref)}});
    const FormulaCase cases[] = {
        {"=NORM.DIST(1,0,0,TRUE)", "Error(Num)"},
        {"=NORM.DIST(A1,0,1,TRUE)", "Error(NA)"},
        // The flag: a text other than TRUE or FALSE is #VALUE!, an error is the answer.
        {"=NORM.DIST(1,0,1,\"x\")", "Error(Value)"},
        {"=NORM.DIST(1,0,1,A1)", "Error(NA)"},
        {"=NORM.DIST(1,0,1,\"true\")", "Float(0.8413447460685429)"},
        {"=NORM.DIST(1,0,1)", "Error(Value)"},
        {"=NORM.S.DIST(0,TRUE)", "Float(0.5)"},
        {"=NORM.S.DIST(1)", "Error(Value)"},
        {"=NORMSDIST(1,TRUE)", "Error(Value)"},
        {"=NORM.INV(0,0,1)", "Error(Num)"},
        {"=NORMINV(1,0,1)", "Error(Num)"},
        {"=NORM.INV(0.5,0,0)", "Error(Num)"},
        {"=NORM.S.INV(0)", "Error(Num)"},
        {"=NORMSINV(1)", "Error(Num)"},
        {"=LOGNORM.DIST(0,0,1,TRUE)", "Error(Num)"},
        {"=LOGNORM.DIST(2,0,1)", "Error(Value)"},
        {"=LOGNORMDIST(2,0,1,TRUE)", "Error(Value)"},
        {"=LOGNORM.INV(0,0,1)", "Error(Num)"},
        {"=FISHER(1)", "Error(Num)"},
        {"=FISHER(-1)", "Error(Num)"},
        {"=CONFIDENCE(0.05,2.5,50.5)", "Float(0.692951912174839)"},
        {"=CONFIDENCE(0.05,2.5,0)", "Error(Num)"},
        {"=CONFIDENCE(0,2.5,50)", "Error(Num)"},
        {"=CONFIDENCE.NORM(1,2)", "Error(Value)"},
        {"=Z.TEST(C1,4)", "Error(DivZero)"},
        {"=Z.TEST(D1,4)", "Error(DivZero)"},
        {"=ZTEST(E1:E2,4)", "Error(Ref)"},
        {"=Z.TEST(B1:B10)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
    const NearCase near[] = {
        {"=NORM.DIST(1,0,1,TRUE)", 0.84134474, 1e-8},
        {"=NORMDIST(1,0,1,FALSE)", 0.24197072, 1e-8},
        {"=NORMSDIST(1)", 0.84134474, 1e-8},
        {"=NORM.S.INV(0.5)", 0, 0},
        {"=NORM.INV(0.975,10,2)", 13.91992796908011, 1e-13},
        {"=LOGNORM.DIST(2,0,1,TRUE)", 0.7558914042144173, 1e-15},
        {"=LOGNORM.DIST(2,0,1,FALSE)", 0.15687402, 1e-8},
        {"=LOGNORMDIST(2,0,1)", 0.7558914042144173, 1e-15},
        {"=LOGNORM.INV(0.5,0,1)", 1, 0},
        {"=GAUSS(2)", 0.4772498680518208, 1e-15},
        {"=PHI(0)", 0.39894228, 1e-8},
        {"=FISHER(0.5)", 0.54930614, 1e-8},
        {"=FISHERINV(0.5493061443340549)", 0.5, 1e-15},
        {"=CONFIDENCE(0.05,2.5,50)", 0.6929519121748388, 1e-14},
        // The upper tail of the signed statistic.
        {"=Z.TEST(B1:B10,4)", 0.09057419685136382, 1e-15},
        // Full relative precision in the tails (references from mpmath).
        {"=NORM.S.DIST(-5,TRUE)", 2.866515718791939e-07, 1e-15, true},
        {"=ERFC(4)", 1.541725790028002e-08, 1e-15, true},
        {"=NORM.S.INV(0.999999)", 4.753424308817087, 1e-15, true},
        {"=ZTEST(B1:B10,6)", 0.8630433, 1e-7},
        {"=Z.TEST(D1,4,2)", 0.30853754, 1e-7},
    };
    check_near(std::begin(near), std::end(near), grid);
}

TEST(FormulaStats, SharedHelpers) {
    using formula::eval::percentile_value;
    EXPECT_EQ(show(percentile_value({4, 1, 3, 2}, false, 0.25)), "Float(1.75)");
    EXPECT_EQ(show(percentile_value({4, 1, 3, 2}, true, 0.25)), "Float(1.25)");
    EXPECT_EQ(show(percentile_value({7}, false, 123)), "Integer(7)");
    EXPECT_EQ(show(percentile_value({}, false, 0.5)), "ERR PERCENTILE: no numeric values or invalid k");
    EXPECT_EQ(show(percentile_value({1, 2}, false, NAN)), "ERR PERCENTILE: no numeric values or invalid k");
    // A NaN among the numbers never breaks the sort.
    std::vector<double> v = {3, NAN, 1, 2, NAN, 0};
    formula::eval::sort_numbers(v);
    EXPECT_EQ(v.size(), 6u);
    auto slope = formula::eval::regression_slope({2, 4, 6}, {1, 2, 3});
    ASSERT_TRUE(slope);
    EXPECT_EQ(*slope, 2.0);
}
