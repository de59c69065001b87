// Discrete and continuous distributions and the chi-squared, F and t tests.
#include <gtest/gtest.h>

#include <cmath>

#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

// Turns an error code into a cell value, so that a fixture column can hold #N/A or #DIV/0! among
// its numbers.
Variant err(ExcelError e) { return Variant::error(e); }

// The tests' fixtures: a 3 × 2 table of counts (A1:B3) and its expected
// counts (C1:D3); F.TEST's lists (E, F, G); T.TEST's lists (H, I) and H with
// its ninth cell blank (J); the table with text in its last actual cell (K:L)
// and expected counts holding #N/A (M:N).
formula::CellMap test_grid() {
    formula::CellMap m;
    // Writes one column downward from row 1 into the map that test_grid returns, which is why it
    // captures m by reference. Column numbers count from 1, so 1 is A, 8 is H and 16 is P. The
    // formulas below name these cells by letter, so renumbering a column here changes what they
    // read.
    auto put_col = [&m](uint32_t col, std::initializer_list<Variant> values) {
        uint32_t r = 1;
        for (const auto& v : values) {
            // An empty Variant is left out of the map instead of being stored, so the formulas
            // meet a truly blank cell. The row still advances, which keeps the column level with
            // its neighbours: J9 is absent while J1:J8 stand beside I1:I8.
            if (!v.is_empty()) m.set(r, col, verdamo_types::CellContent{v, std::nullopt});
            ++r;
        }
    };
    put_col(1, {I(58), I(11), I(10)});
    put_col(2, {I(35), I(25), I(23)});
    // Each expected count is its row total times its column total over the grand total, to two
    // decimals. The first row holds 58 + 35 = 93, column A sums to 79 and all six counts to 162,
    // so C1 is 93 × 79 / 162 = 45.35. A changed count in A or B means working these out again,
    // along with the probabilities expected from CHISQ.TEST.
    put_col(3, {F(45.35), F(17.56), F(16.09)});
    put_col(4, {F(47.65), F(18.44), F(16.91)});
    put_col(5, {I(6), I(7), I(9), I(15), I(21)});
    put_col(6, {I(20), I(28), I(31), I(38), I(40)});
    // Column E with 3 and 4 added, so that F.TEST also compares lists of unequal length, seven
    // values against five.
    put_col(7, {I(6), I(7), I(9), I(15), I(21), I(3), I(4)});
    put_col(8, {I(3), I(4), I(5), I(8), I(9), I(1), I(2), I(4), I(5)});
    put_col(9, {I(6), I(19), I(3), I(2), I(14), I(4), I(5), I(17), I(1)});
    put_col(10, {I(3), I(4), I(5), I(8), I(9), I(1), I(2), I(4), Variant()});
    put_col(11, {I(58), I(11), I(10)});
    // Only the third cell differs from column B, so any change in CHITEST's answer comes from
    // losing the pair L3 and D3.
    put_col(12, {I(35), I(25), S("x")});
    put_col(13, {F(45.35), F(17.56), F(16.09)});
    put_col(14, {F(47.65), err(ExcelError::NA), F(16.91)});
    // Equal values have a variance of 0, which leaves F.TEST with a ratio it cannot form.
    put_col(15, {I(5), I(5), I(5)});
    // The error stands between two numbers, so a function has to notice it in the middle of a
    // list. CHISQ.TEST meets it as an expected count, through the range O1:P3.
    put_col(16, {I(1), err(ExcelError::DivZero), I(2)});
    return m;
}

}  // namespace

// Exact results, result types and errors are matched as text in the first table. Values known only
// to some decimals, or reached by long sums, are matched within a tolerance in the second.
TEST(FormulaDistributions, Discrete) {
    // With a probability of 0.5 many results are exact fractions: three successes in ten is 120 /
    // 1024 = 0.1171875, and 2.5 truncated to 2 gives 45 / 1024 = 0.0439453125. BINOM.INV gives the
    // smallest count whose cumulative probability reaches the target: for six trials, 42 / 64 at
    // three falls short of 0.75 and 57 / 64 at four reaches it, hence 4. Paired names differ in
    // their argument counts: NEGBINOM.DIST requires the cumulative flag that NEGBINOMDIST refuses.
    const FormulaCase cases[] = {
        {"=BINOM.DIST(3,10,0.5,FALSE)", "Float(0.1171875)"},
        // Counts are truncated.
        {"=BINOM.DIST(2.5,10,0.5,FALSE)", "Float(0.0439453125)"},
        {"=BINOM.DIST(2,10.9,0.5,FALSE)", "Float(0.0439453125)"},
        {"=BINOM.INV(10.9,0.5,0.5)", "Integer(5)"},
        {"=NEGBINOM.DIST(2.5,3.9,0.5,FALSE)", "Float(0.1875)"},
        {"=POISSON.DIST(1.333,2,TRUE)", "Float(0.4060058497098381)"},
        {"=BINOM.DIST(11,10,0.5,FALSE)", "Error(Num)"},
        {"=BINOM.DIST(3,10,1.5,TRUE)", "Error(Num)"},
        {"=BINOMDIST(3,10,0.5)", "Error(Value)"},
        {"=BINOM.DIST(NA(),10,0.5,TRUE)", "Error(NA)"},
        {"=BINOM.DIST(0,5,0,FALSE)", "Float(1.0)"},
        {"=BINOM.DIST(5,5,1,TRUE)", "Float(1.0)"},
        {"=BINOM.DIST(4,5,1,TRUE)", "Float(0.0)"},
        {"=BINOM.DIST.RANGE(60,0.75,50,45)", "Error(Num)"},
        {"=BINOM.DIST.RANGE(60,0.75)", "Error(Value)"},
        {"=BINOM.INV(6,0.5,0.75)", "Integer(4)"},
        // Both probabilities lie strictly inside (0, 1), in either name.
        {"=BINOM.INV(10,0.5,0)", "Error(Num)"},
        {"=BINOM.INV(10,0.5,1)", "Error(Num)"},
        {"=BINOM.INV(10,0.7,0)", "Error(Num)"},
        {"=BINOM.INV(10,0,0.5)", "Error(Num)"},
        {"=BINOM.INV(10,1,0.5)", "Error(Num)"},
        {"=CRITBINOM(10,1,0.5)", "Error(Num)"},
        {"=CRITBINOM(10,0.5,0)", "Error(Num)"},
        {"=BINOM.INV(10,0.5,1E-300)", "Integer(0)"},
        {"=BINOM.INV(10,0.5,0.9999999)", "Integer(10)"},
        {"=CRITBINOM(10,0.5,0.5)", "Integer(5)"},
        {"=BINOM.INV(10,0.5,1.5)", "Error(Num)"},
        {"=CRITBINOM(10,0.5)", "Error(Value)"},
        {"=NEGBINOM.DIST(10,0,0.25,TRUE)", "Error(Num)"},
        // The probability of NEGBINOM.DIST lies strictly inside (0, 1): 0,
        // 1, a blank cell and FALSE are #NUM!, in either name.
        {"=NEGBINOM.DIST(3,2,0,TRUE)", "Error(Num)"},
        {"=NEGBINOM.DIST(0,2,1,FALSE)", "Error(Num)"},
        {"=NEGBINOM.DIST(1,2,Z9,FALSE)", "Error(Num)"},
        {"=NEGBINOM.DIST(1,2,FALSE,TRUE)", "Error(Num)"},
        {"=NEGBINOMDIST(1,2,1)", "Error(Num)"},
        {"=NEGBINOM.DIST(0,2,0.999,TRUE)", "Float(0.998001)"},
        {"=NEGBINOMDIST(10,5,0.25,TRUE)", "Error(Value)"},
        {"=HYPGEOM.DIST(5,4,8,20,TRUE)", "Error(Num)"},
        {"=HYPGEOM.DIST(0,0,0,0,TRUE)", "Float(1.0)"},
        {"=HYPGEOM.DIST(1,4,8,20)", "Error(Value)"},
        {"=HYPGEOMDIST(1,4,8,20,TRUE)", "Error(Value)"},
        {"=HYPGEOM.DIST(1.5,4.5,8,20,TRUE)", "Float(0.46542827657378744)"},
        // A mean of 0: no event is certain (the common application's value).
        {"=POISSON.DIST(0,0,TRUE)", "Float(1.0)"},
        {"=POISSON.DIST(0,0,FALSE)", "Float(1.0)"},
        {"=POISSON.DIST(3,0,FALSE)", "Float(0.0)"},
        {"=POISSON.DIST(3,-0.1,TRUE)", "Error(Num)"},
        // A negative count is refused before it is truncated, in every name.
        {"=POISSON.DIST(-1E-6,5,TRUE)", "Error(Num)"},
        {"=POISSON(-0.5,5,FALSE)", "Error(Num)"},
        {"=BINOM.DIST(-0.5,10,0.5,FALSE)", "Error(Num)"},
        {"=BINOM.INV(-0.5,0.5,0.5)", "Error(Num)"},
        {"=NEGBINOM.DIST(-0.5,2,0.5,FALSE)", "Error(Num)"},
        {"=HYPGEOM.DIST(-0.5,4,8,20,FALSE)", "Error(Num)"},
        {"=POISSON.DIST(0.9,5,FALSE)=POISSON.DIST(0,5,FALSE)", "Boolean(true)"},
        {"=BINOM.DIST.RANGE(60.9,0.75,48.5)=BINOM.DIST.RANGE(60,0.75,48)", "Boolean(true)"},
        {"=BINOM.DIST.RANGE(60,0.75,45.9,50.9)=BINOM.DIST.RANGE(60,0.75,45,50)", "Boolean(true)"},
        {"=BINOM.DIST.RANGE(60,0.75,61)", "Error(Num)"},
        {"=BINOM.DIST.RANGE(60,-0.1,1)", "Error(Num)"},
        {"=BINOM.INV(-1,0.5,0.5)", "Error(Num)"},
        {"=BINOM.INV(10,0.5,-0.1)", "Error(Num)"},
        {"=NEGBINOM.DIST(-1,2,0.5,FALSE)", "Error(Num)"},
        {"=NEGBINOM.DIST(1,0.9,0.5,FALSE)", "Error(Num)"},
        {"=POISSON(-1,2,FALSE)", "Error(Num)"},
        {"=POISSON.DIST(1,2)", "Error(Value)"},
        // Sums that would need more than 10,000,000 terms.
        {"=POISSON.DIST(20000000,20000000,TRUE)", "Error(Num)"},
        {"=BINOM.DIST(500000000000000,1000000000000000,0.5,TRUE)", "Error(Num)"},
        {"=BINOM.INV(1000000000000,0.5,0.5)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases));
    // The third value is the tolerance, and a trailing true makes it relative. Tiny results need
    // that: an absolute 1e-12 around 6.86e-136 would accept 0 as well. The large symmetric cases
    // can be checked by hand: for a million fair trials, the chance of at most half is 1/2 plus
    // half the middle term, 0.5 + 0.000797885 / 2 = 0.5003989422.
    const NearCase near[] = {
        {"=BINOM.DIST(3,10,0.5,TRUE)", 0.171875, 1e-15},
        {"=BINOM.DIST.RANGE(60,0.75,48)", 0.08397497, 1e-8},
        {"=BINOM.DIST.RANGE(60,0.75,45,50)", 0.52362979, 1e-8},
        {"=NEGBINOM.DIST(10,5,0.25,FALSE)", 0.05504866, 1e-8},
        {"=NEGBINOM.DIST(10,5,0.25,TRUE)", 0.31351406, 1e-8},
        {"=NEGBINOMDIST(10,5,0.25)", 0.05504866, 1e-8},
        {"=HYPGEOM.DIST(1,4,8,20,FALSE)", 0.36326109, 1e-8},
        {"=HYPGEOMDIST(1,4,8,20)", 0.36326109, 1e-8},
        {"=HYPGEOM.DIST(1,4,8,20,TRUE)", 0.46542828, 1e-8},
        {"=POISSON.DIST(2,5,FALSE)", 0.08422434, 1e-8},
        {"=POISSON(2,5,TRUE)", 0.12465202, 1e-8},
        // Large counts: the saddle-point form and bounded sums.
        {"=POISSON.DIST(1000000,1000000,TRUE)", 0.5002659615, 1e-10},
        {"=BINOM.DIST(500000,1000000,0.5,TRUE)", 0.5003989422, 1e-10},
        {"=BINOM.DIST(500000000000000,1000000000000000,0.5,FALSE)", 2.5231325220201604e-8, 1e-12, true},
        {"=NEGBINOM.DIST(100000000,3,0.5,TRUE)", 1.0, 1e-15},
        {"=HYPGEOM.DIST(50000,100000,1000000,2000000,TRUE)", 0.5012943364291568, 1e-12},
        // e^-2000 underflows; the probability does not.
        {"=POISSON.DIST(1000,2000,FALSE)", 6.861003412665486e-136, 1e-12, true},
        {"=POISSON.DIST(1000,2000,TRUE)", 1.3708352872280239e-135, 1e-12, true},
    };
    check_near(std::begin(near), std::end(near));
}

// No expected values are given, because the point is that evaluation finishes. The test has no
// timer of its own, so a loop over every term would show as a run that does not end. An error
// value is an accepted answer, in line with the #NUM! that the table above expects for sums past
// the term limit.
TEST(FormulaDistributions, DiscreteWorkIsBounded) {
    // Each of these would take billions of steps term by term; all answer.
    for (const char* f : {"=NEGBINOM.DIST(1000000000,1000000000,0.5,TRUE)", "=BINOM.INV(1000000000000000,0.5,0.5)",
                          "=HYPGEOM.DIST(1000000000,2000000000,2000000000,4000000000,TRUE)",
                          "=POISSON.DIST(1000000000000,1000000000000,FALSE)"}) {
        auto r = formula::eval::evaluate(*formula::parser::parse(f), {});
        // ASSERT rather than EXPECT, because the next lines dereference r; a failed evaluation
        // ends the test here and names the formula.
        ASSERT_TRUE(r) << f;
        // as_float is read only from a Float. An Integer or an error value passes without a
        // further check, while an infinite or NaN Float fails.
        if (r->is_float()) {
            EXPECT_TRUE(std::isfinite(r->as_float())) << f;
        }
    }
}

TEST(FormulaDistributions, GammaBetaExponentialWeibull) {
    // Errors mark the places where a function has no finite value: Γ at 0 and the negative
    // integers, GAMMA(172) because 171! exceeds the largest double, and a gamma or Weibull density
    // at 0 when its shape is below 1. On bounds 1 to 3 a beta density is divided by the width 2,
    // so shapes 1 and 3 give 3 / 2 = 1.5 at the lower end. BETA.DIST without bounds runs from 0 to
    // 1, which puts x = 2 outside.
    const FormulaCase cases[] = {
        {"=GAMMA(172)", "Error(Num)"},
        {"=GAMMA(0)", "Error(Num)"},
        {"=GAMMA(-1)", "Error(Num)"},
        {"=GAMMA(-2)", "Error(Num)"},
        {"=GAMMA()", "Error(Value)"},
        {"=GAMMALN(0)", "Error(Num)"},
        {"=GAMMALN.PRECISE(-1)", "Error(Num)"},
        {"=GAMMALN.PRECISE()", "Error(Value)"},
        {"=GAMMA.DIST(0,0.5,1,FALSE)", "Error(Num)"},
        {"=GAMMADIST(1,2,0,TRUE)", "Error(Num)"},
        {"=GAMMA.INV(1,9,2)", "Error(Num)"},
        {"=GAMMAINV(0.5,1)", "Error(Value)"},
        {"=BETA.DIST(2,8,10,TRUE)", "Error(Num)"},
        {"=BETA.DIST(0.5,2,3,TRUE,1,1)", "Error(Num)"},
        {"=BETA.DIST(0.5,2,3)", "Error(Value)"},
        {"=BETADIST(0.5,2)", "Error(Value)"},
        {"=BETADIST(0.5,2,3,0,1,1)", "Error(Value)"},
        // The density's limits where its exponent meets 0·(−∞).
        {"=BETA.DIST(1,1,3,FALSE,1,3)", "Float(1.5)"},
        {"=BETA.DIST(3,4,1,FALSE,1,3)", "Float(2.0)"},
        {"=BETA.INV(0.5,1,1)", "Float(0.5)"},
        // The probability lies strictly inside (0, 1), in either name.
        {"=BETA.INV(0,2,3)", "Error(Num)"},
        {"=BETA.INV(1,2,3)", "Error(Num)"},
        {"=BETAINV(1,2,3)", "Error(Num)"},
        {"=BETA.INV(1,2,3,1,3)", "Error(Num)"},
        {"=BETA.INV(-0.1,2,3)", "Error(Num)"},
        {"=BETA.INV(1.1,2,3)", "Error(Num)"},
        {"=BETA.INV(0.5,0,3)", "Error(Num)"},
        {"=BETAINV(0.5,2,3,1,1)", "Error(Num)"},
        {"=EXPON.DIST(0,10,FALSE)", "Float(10.0)"},
        {"=EXPONDIST(1,0,TRUE)", "Error(Num)"},
        {"=WEIBULL.DIST(0,0.5,1,FALSE)", "Error(Num)"},
        {"=WEIBULL(0,1,2,FALSE)", "Float(0.5)"},
        {"=WEIBULL.DIST(1,1,2)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
    // Several rows check a function against its inverse: GAMMA.DIST near 10 gives 0.068094, and
    // GAMMA.INV takes that back to 10.0000112. The scale of 10000000000000 makes sure the search
    // for an inverse is not confined to small x; its answer is ln 2 times the scale, 6.9314718e12,
    // held to a relative tolerance.
    const NearCase near[] = {
        {"=GAMMA(5)", 24, 1e-12},
        {"=GAMMA(0.5)", 1.7724538517, 1e-9},
        {"=GAMMA(-1.5)", 2.3632718, 1e-7},
        {"=GAMMA(-0.5)", -3.5449077, 1e-7},  // Γ with its sign below 0
        {"=GAMMA(-2.5)", -0.9453087, 1e-7},
        {"=GAMMA(171)", 7.2574156e306, 1e-7, true},
        {"=GAMMALN(1)", 0, 1e-15},
        {"=GAMMA.DIST(10.00001131,9,2,FALSE)", 0.03263913, 1e-8},
        {"=GAMMA.DIST(10.00001131,9,2,TRUE)", 0.06809400, 1e-8},
        {"=GAMMA.DIST(0,1,2,FALSE)", 0.5, 1e-9},
        {"=GAMMA.INV(0.068094,9,2)", 10.0000112, 1e-7},
        {"=GAMMAINV(0.5,1,1)", 0.69314718, 1e-8},
        {"=GAMMA.INV(0.5,1,10000000000000)", 6.9314718e12, 1e-7, true},
        {"=BETA.DIST(2,8,10,TRUE,1,3)", 0.68547058, 1e-8},
        {"=BETA.DIST(2,8,10,FALSE,1,3)", 1.48376465, 1e-8},
        {"=BETADIST(2,8,10,1,3)", 0.68547058, 1e-8},
        {"=BETADIST(0.5,2,3)", 0.6875, 1e-9},
        {"=BETA.INV(0.685470581,8,10,1,3)", 1.99999999989, 1e-10},
        {"=EXPON.DIST(0.2,10,TRUE)", 0.86466472, 1e-8},
        {"=EXPON.DIST(0.2,10,FALSE)", 1.35335283, 1e-8},
        {"=WEIBULL.DIST(105,20,100,TRUE)", 0.92958139, 1e-8},
        {"=WEIBULL.DIST(105,20,100,FALSE)", 0.03558886, 1e-8},
    };
    check_near(std::begin(near), std::end(near));
}

TEST(FormulaDistributions, ChiSquaredFAndT) {
    // At x = 0 the chi-squared density depends on the degrees of freedom: 0.5 for two, 0 for
    // three. T.DIST with 0.5 degrees fails because truncation leaves 0, and TDIST with 1.5 tails
    // counts as one tail. F.DIST.2T is twice the right tail but no more than 1: at 0 that tail is
    // 1, and the result stays 1.0.
    const FormulaCase cases[] = {
        {"=CHISQ.DIST(-1,3,TRUE)", "Error(Num)"},
        {"=CHISQ.DIST(1,0,TRUE)", "Error(Num)"},
        {"=CHISQ.DIST(0,2,FALSE)", "Float(0.5)"},
        {"=CHISQ.DIST(0,3,FALSE)", "Float(0.0)"},
        {"=CHIDIST(18.307,10,TRUE)", "Error(Value)"},
        {"=CHISQ.DIST(18.307,10)", "Error(Value)"},
        {"=CHIDIST(-1,10)", "Error(Num)"},
        {"=CHISQ.INV(1,2)", "Error(Num)"},
        {"=CHIINV(1,2)", "Error(Num)"},
        {"=CHISQ.INV(0,3)", "Float(0.0)"},
        {"=FDIST(15.2,6,4,TRUE)", "Error(Value)"},
        {"=F.DIST(15.2,6,4)", "Error(Value)"},
        {"=F.DIST.2T(0,6,4)", "Float(1.0)"},
        {"=F.DIST(-1,6,4,TRUE)", "Error(Num)"},
        {"=F.INV(1,6,4)", "Error(Num)"},
        {"=T.DIST(1,0.5,TRUE)", "Error(Num)"},
        {"=TDIST(-1,60,2)", "Error(Num)"},
        {"=TDIST(1,60,3)", "Error(Num)"},
        {"=TDIST(1,60,1.5)", "Float(0.16066325164662298)"},
        {"=TDIST(1,2)", "Error(Value)"},
        {"=T.INV(0,10)", "Error(Num)"},
        {"=T.INV.2T(0,10)", "Error(Num)"},
        {"=CONFIDENCE.T(0,1,50)", "Error(Num)"},
        // A sample of one is #DIV/0!, none #NUM! (the common application's
        // documented codes); the size is truncated.
        {"=CONFIDENCE.T(0.05,1,1)", "Error(DivZero)"},
        {"=CONFIDENCE.T(0.05,1,1.9)", "Error(DivZero)"},
        {"=CONFIDENCE.T(0.05,1,0.5)", "Error(Num)"},
        {"=CONFIDENCE.T(0.05,1,2.5)=CONFIDENCE.T(0.05,1,2)", "Boolean(true)"},
        {"=CONFIDENCE.T(0.05,1,50.9)=CONFIDENCE.T(0.05,1,50)", "Boolean(true)"},
        // A negative x is #NUM!, as the common application documents.
        {"=T.DIST.2T(-2,5.2)", "Error(Num)"},
        {"=T.DIST.2T(-1.96,60)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases));
    // Closed forms confirm the truncation rows. CHISQ.DIST(1,2.5,TRUE) with two degrees is 1 -
    // e^-0.5 = 0.39346934, and F.DIST(2,6.6,8,TRUE) with six and eight is exactly 0.8208.
    // T.INV(0.0000001,1) is about -1 / (π × 1e-7), known here to two decimals, hence its wider
    // tolerance of 1e-2.
    const NearCase near[] = {
        {"=CHISQ.DIST(0.5,1,TRUE)", 0.52049988, 1e-8},
        {"=CHISQ.DIST(0.5,1,FALSE)", 0.43939129, 1e-8},
        {"=CHISQ.DIST(2,3,FALSE)", 0.20755375, 1e-8},
        // Degrees of freedom are truncated.
        {"=CHISQ.DIST(1,2.5,TRUE)", 0.39346934, 1e-8},
        {"=F.DIST(2,6.6,8,TRUE)", 0.8208, 1e-12},
        {"=T.DIST(1,3.7,TRUE)", 0.80449889, 1e-8},
        {"=CHISQ.DIST.RT(18.307,10)", 0.05000059, 1e-8},
        {"=CHIDIST(18.307,10)", 0.05000059, 1e-8},  // the right tail
        {"=CHISQ.INV(0.93,1)", 3.28302029, 1e-8},
        {"=CHISQ.INV(0.6,2)", 1.83258147, 1e-8},
        {"=CHISQ.INV.RT(0.050001,10)", 18.30697345, 1e-8},
        {"=CHIINV(0.050001,10)", 18.30697345, 1e-8},
        {"=F.DIST(15.2069,6,4,TRUE)", 0.99000004, 1e-8},
        {"=F.DIST(15.2069,6,4,FALSE)", 0.00122379, 1e-8},
        {"=F.DIST(0,2,4,FALSE)", 1.0, 1e-8},
        {"=F.DIST.RT(15.2068649,6,4)", 0.01, 1e-8},
        {"=FDIST(15.2068649,6,4)", 0.01, 1e-8},  // the right tail
        {"=F.DIST.2T(15.2068649,6,4)", 0.02, 1e-8},
        {"=F.INV(0.01,6,4)", 0.10930991, 1e-8},
        {"=F.INV.RT(0.01,6,4)", 15.20686486, 1e-7},
        {"=FINV(0.01,6,4)", 15.20686486, 1e-7},
        {"=T.DIST(60,1,TRUE)", 0.99469533, 1e-8},
        {"=T.DIST(8,3,FALSE)", 0.00073691, 1e-8},
        {"=T.DIST.RT(1.959999998,60)", 0.02732246, 1e-8},
        {"=T.DIST.2T(1.959999998,60)", 0.05464493, 1e-8},
        {"=TDIST(1.959999998,60,1)", 0.02732246, 1e-8},
        {"=TDIST(1.959999998,60,2)", 0.05464493, 1e-8},
        {"=T.INV(0.75,2)", 0.81649658, 1e-8},
        {"=T.INV(0.0000001,1)", -3183098.86, 1e-2},
        {"=T.INV.2T(0.546449,60)", 0.60653308, 1e-8},
        {"=TINV(0.546449,60)", 0.60653308, 1e-8},
        {"=CONFIDENCE.T(0.05,1,50)", 0.28419686, 1e-8},
    };
    check_near(std::begin(near), std::end(near));
}

TEST(FormulaDistributions, Tests) {
    const auto grid = test_grid();
    // With a single row or column the degrees of freedom are the number of cells less one, here 2,
    // so the probability is e^(-χ²/2): the three terms sum to 8.284 and give 0.015889. A paired
    // T.TEST of a list against itself has differences that are all 0, so there is no spread to
    // divide by. Tails and type must truncate to values in range: type 1.5 acts as 1, while 0 and
    // 4 are #NUM!.
    const FormulaCase cases[] = {
        {"=CHISQ.TEST(A1:A3,C1:C3)", "Float(0.01588856044708738)"},  // one column: 2 degrees of freedom
        {"=CHISQ.TEST({58,11,10},{45.35,17.56,16.09})", "Float(0.01588856044708738)"},  // one row likewise
        {"=CHISQ.TEST(A1,C1)", "Error(NA)"},                       // a single value has none
        {"=CHISQ.TEST(A1:B3,C1:C6)", "Error(NA)"},                 // unequal counts
        {"=CHISQ.TEST(A1:B3,E1:G2)", "Error(NA)"},                 // same count, other shape
        {"=CHISQ.TEST(A1:B3,M1:N3)", "Error(NA)"},                 // #N/A among the expected values
        {"=CHISQ.TEST(A1:B3,O1:P3)", "Error(DivZero)"},
        {"=CHITEST(A1:B3)", "Error(Value)"},
        {"=F.TEST(O1:O3,F1:F5)", "Error(DivZero)"},                // a constant list
        {"=FTEST(E1,F1:F5)", "Error(DivZero)"},
        {"=F.TEST(P1:P3,F1:F5)", "Error(DivZero)"},                // the error value in the data
        {"=F.TEST(E1:E5)", "Error(Value)"},
        {"=T.TEST(H1:H9,I1:I9,3,1)", "Error(Num)"},
        {"=T.TEST(H1:H9,I1:I9,2,0)", "Error(Num)"},
        {"=T.TEST(H1:H9,I1:I9,2,4)", "Error(Num)"},
        {"=T.TEST(H1:H9,I1:I9,2,1.5)", "Float(0.19601578492528215)"},
        {"=T.TEST(H1:H9,I1:I8,2,1)", "Error(NA)"},
        {"=T.TEST(H1,I1:I9,2,2)", "Error(DivZero)"},
        {"=T.TEST(H1:H9,H1:H9,2,1)", "Error(DivZero)"},
        {"=T.TEST(P1:P3,I1:I9,2,2)", "Error(DivZero)"},
        {"=TTEST(H1:H9,I1:I9,2)", "Error(Value)"},
        {"=T.TEST(H1:H9,I1:I9,NA(),1)", "Error(NA)"},
    };
    check(std::begin(cases), std::end(cases), grid);
    // The full 3 × 2 table has (3 - 1) × (2 - 1) = 2 degrees of freedom and χ² = 16.17, so
    // e^-8.085 = 0.000308. Dropping the text cell's pair lowers χ² to 13.98 but keeps the 2
    // degrees, which gives 0.000923. Swapping the two lists leaves F.TEST and T.TEST unchanged,
    // and one tail is half of two: 0.20229392 / 2 = 0.10114696.
    const NearCase near[] = {
        {"=CHISQ.TEST(A1:B3,C1:D3)", 0.000308192, 1e-9},
        {"=CHITEST(K1:L3,C1:D3)", 0.000922747, 1e-9},  // the text cell drops its pair
        {"=F.TEST(E1:E5,F1:F5)", 0.64831785, 1e-8},
        {"=F.TEST(G1:G7,F1:F5)", 0.60820802, 1e-8},
        {"=FTEST(F1:F5,G1:G7)", 0.60820802, 1e-8},
        {"=T.TEST(H1:H9,I1:I9,2,1)", 0.19601579, 1e-8},
        {"=T.TEST(H1:H9,I1:I9,2,2)", 0.19199589, 1e-8},
        {"=T.TEST(H1:H9,I1:I9,2,3)", 0.20229392, 1e-8},
        {"=TTEST(H1:H9,I1:I9,1,3)", 0.10114696, 1e-8},
        {"=T.TEST(I1:I9,H1:H9,2,2)", 0.19199589, 1e-8},
        {"=T.TEST(J1:J9,I1:I9,2,1)", 0.12892407, 1e-8},  // the blank drops its pair
    };
    check_near(std::begin(near), std::end(near), grid);
}
