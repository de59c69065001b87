// LINEST, LOGEST, TREND and GROWTH: results and their shapes, the failures,
// empty arguments as defaults, and the one-pass standard errors against
// separate solves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formula/functions/regression.h"
#include "formula_test_cells.h"

using namespace formula_test;

namespace {

// A: y 3,5,7   B: x 1,2,3   C: y 2,4,6   D:E x columns 1..4 twice, F: y 1..4
// G:H x block (5 × 2), I: y = 1 + 2·G + 3·H   J: y 1,0,2   K: x 0,1,2
// L: 2,4,8 (y for GROWTH)   M: 1,1,1   N: 0,0,0   O1:Q1 a row 1,2,3   R1:S1 6,7
// T: 2, the text 4, 8   U: 2, TRUE, 8
formula::CellMap regression_grid() {
    // The data lie on exact lines, so the coefficients are whole numbers: A is 2·B + 1, and I3 is
    // 1 + 2·3 + 3·4 = 19. J holds a zero, which has no logarithm. M never varies, so it cannot be
    // told from an intercept, and N is zero throughout, which fails even without one. Column Z
    // must stay empty, because the failure cases read it as missing data.
    formula::CellMap m = cells({
        {"A1", I(3)}, {"A2", I(5)}, {"A3", I(7)},
        {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)},
        {"C1", I(2)}, {"C2", I(4)}, {"C3", I(6)},
        {"G1", I(1)}, {"G2", I(2)}, {"G3", I(3)}, {"G4", I(4)}, {"G5", I(5)},
        {"H1", I(2)}, {"H2", I(1)}, {"H3", I(4)}, {"H4", I(3)}, {"H5", I(6)},
        {"I1", I(9)}, {"I2", I(8)}, {"I3", I(19)}, {"I4", I(18)}, {"I5", I(29)},
        {"J1", I(1)}, {"J2", I(0)}, {"J3", I(2)},
        {"K1", I(0)}, {"K2", I(1)}, {"K3", I(2)},
        {"L1", I(2)}, {"L2", I(4)}, {"L3", I(8)},
        {"M1", I(1)}, {"M2", I(1)}, {"M3", I(1)},
        {"N1", I(0)}, {"N2", I(0)}, {"N3", I(0)},
        {"O1", I(1)}, {"P1", I(2)}, {"Q1", I(3)}, {"R1", I(6)}, {"S1", I(7)},
        {"T1", I(2)}, {"T2", S("4")}, {"T3", I(8)}, {"U1", I(2)}, {"U2", B(true)}, {"U3", I(8)},
    });
    // Columns 4, 5 and 6 are D, E and F, each holding its row number. D and E are therefore
    // identical, and a fit on both has no unique solution.
    for (uint32_t r = 1; r <= 4; ++r) {
        for (uint32_t c : {4u, 5u, 6u}) m.set(r, c, verdamo_types::CellContent{I(r), std::nullopt});
    }
    return m;
}

// The 5 × 2 block reads row by row: slope and intercept, their standard errors, r² and the
// standard error of y, F and the degrees of freedom, then the regression and residual sums of
// squares. For y 3, 5, 7 with mean 5 the regression sum is 4 + 0 + 4 = 8. The residual sum is 0,
// so F would divide by zero and is an error.
const char* const WITH_CONSTANT_STATS =
    "Array([Integer(2), Integer(1), Integer(0), Integer(0), Integer(1), Integer(0), Error(Num), Integer(1), "
    "Integer(8), Integer(0)])";

}  // namespace

// These cases compare exact text, so they pin both the digits and the kind: a whole result must be
// Integer, another one Float.
TEST(FormulaRegression, Results) {
    // FALSE forces the line through the origin. The slope is then the sum of x·y over the sum of
    // x², (3 + 10 + 21) / 14 = 2.42857…, and at x = 4 the prediction is 9.71428…. Where x is left
    // out it counts 1, 2, 3, which equals column B and so gives the same results.
    const FormulaCase cases[] = {
        // One variable: closed forms, whole-number rule, statistics block.
        {"=LINEST(A1:A3,B1:B3)", "Array([Integer(2), Integer(1)])"},
        {"=LINEST(A1:A3,B1:B3,TRUE,TRUE)", WITH_CONSTANT_STATS},
        {"=LINEST(C1:C3)", "Array([Integer(2), Integer(0)])"},
        {"=LINEST(C1:C3,B1:B3,FALSE)", "Array([Integer(2), Integer(0)])"},
        {"=LINEST(A1:A3,O1:Q1)", "Array([Integer(2), Integer(1)])"},  // a row of x is one variable
        // Empty arguments take their defaults.
        {"=LINEST(A1:A3,B1:B3,,TRUE)", WITH_CONSTANT_STATS},
        {"=LINEST(A1:A3,,TRUE,TRUE)", WITH_CONSTANT_STATS},
        {"=TREND(A1:A3,B1:B3,,FALSE)",
         "Array([Float(2.4285714285714284), Float(4.857142857142857), Float(7.285714285714285)])"},
        {"=TREND(A1:A3,,4)", "Integer(9)"},
        // Predictions.
        {"=TREND(A1:A3,B1:B3,4)", "Integer(9)"},
        {"=TREND(A1:A3,B1:B3,4,FALSE)", "Float(9.714285714285714)"},
        {"=TREND(A1:A3,B1:B3)", "Array([Integer(3), Integer(5), Integer(7)])"},
    };
    check(std::begin(cases), std::end(cases), regression_grid());
}

namespace {

// Element (row, col), 1-based, of a formula's Array result.
struct ElementCase {
    const char* formula;
    uint64_t row, col;
    double value;  // NaN: the element is #N/A
};

// An ASSERT here returns from this helper only: the remaining elements are skipped, but the
// calling test goes on to its next statement. Each case evaluates its formula again and looks at
// one element.
void check_elements(const ElementCase* begin, const ElementCase* end, const formula::CellMap& grid) {
    for (const ElementCase* c = begin; c != end; ++c) {
        auto e = formula::parser::parse(c->formula);
        ASSERT_TRUE(e) << c->formula;
        const auto r = formula::eval::evaluate(*e, grid);
        // A prediction for a single point comes back as a plain number, not an array, and would
        // stop here; such formulas belong with check_near.
        ASSERT_TRUE(r && r->is_array()) << c->formula << " gave " << show(r);
        const auto& a = r->as_array();
        // The values lie in one flat list, so a column that is too large would read from the next
        // row instead of failing. Both bounds are therefore checked before indexing.
        ASSERT_TRUE(c->row <= a.rows && c->col <= a.cols) << c->formula;
        // Row-major order: element (4, 2) of a 5 × 3 block is values[3 · 3 + 1], the eleventh
        // value.
        const Variant& v = a.values[(c->row - 1) * a.cols + (c->col - 1)];
        // NaN serves only as a marker. It could not go through EXPECT_NEAR, since a difference
        // with NaN is within no tolerance.
        if (std::isnan(c->value)) {
            EXPECT_EQ(debug_text(v), "Error(NA)") << c->formula;
            continue;
        }
        ASSERT_TRUE(v.is_float() || v.is_integer()) << c->formula << ": " << debug_text(v);
        // Integer and Float are both accepted, so a coefficient that misses a whole number by a
        // rounding error still passes.
        EXPECT_NEAR(v.is_float() ? v.as_float() : double(v.as_int()), c->value, 1e-12) << c->formula;
    }
}

}  // namespace

// Coefficients come in reverse order of the x columns: for y = 1 + 2·G + 3·H the first row is 3,
// 2, 1. Five observations less three unknowns leave 2 degrees of freedom. L is 2 to the power of
// x, so LOGEST gives base 2 and factor 1, and GROWTH at x = 5 gives 32.
TEST(FormulaRegression, ArrayElements) {
    const double na = std::nan("");
    const ElementCase cases[] = {
        // Several x columns: m2, m1, b; df; #N/A fillers in rows 3 to 5.
        {"=LINEST(I1:I5,G1:H5)", 1, 1, 3},
        {"=LINEST(I1:I5,G1:H5)", 1, 2, 2},
        {"=LINEST(I1:I5,G1:H5)", 1, 3, 1},
        {"=LINEST(I1:I5,G1:H5,TRUE,TRUE)", 4, 2, 2},
        {"=LINEST(I1:I5,G1:H5,TRUE,TRUE)", 3, 3, na},
        {"=LINEST(I1:I5,G1:H5,TRUE,TRUE)", 5, 3, na},
        {"=TREND(I1:I5,G1:H5,G1:H2)", 2, 1, 8},
        // Exponential fits: e^m, e^b, and r² of ln y on x.
        {"=LOGEST(L1:L3,B1:B3)", 1, 1, 2},
        {"=LOGEST(L1:L3,B1:B3)", 1, 2, 1},
        {"=LOGEST(L1:L3,B1:B3,TRUE,TRUE)", 3, 1, 1},
        {"=GROWTH(L1:L3,B1:B3,G4:G5)", 2, 1, 32},
    };
    check_elements(std::begin(cases), std::end(cases), regression_grid());
    // One row of new x's is one point, even with two variables: R1:S1 gives 1 + 2·6 + 3·7 = 34.
    // GROWTH at 4 gives 2^4 = 16.
    const NearCase scalars[] = {{"=TREND(I1:I5,G1:H5,R1:S1)", 34, 1e-12}, {"=GROWTH(L1:L3,B1:B3,4)", 16, 1e-12}};
    check_near(std::begin(scalars), std::end(scalars), regression_grid());
}

// The printed form of an array lists its values without dimensions, so a 3 × 1 and a 1 × 3 result
// look the same in the other tests. Rows and columns are checked here on their own.
TEST(FormulaRegression, ResultShapes) {
    const ShapeCase cases[] = {
        {"=LINEST(A1:A3,B1:B3)", 1, 2},
        {"=LINEST(A1:A3,B1:B3,TRUE,TRUE)", 5, 2},
        {"=LINEST(I1:I5,G1:H5)", 1, 3},
        {"=LINEST(I1:I5,G1:H5,TRUE,TRUE)", 5, 3},
        {"=LINEST(I1:I5,G1:H5,FALSE,TRUE)", 5, 2},
        {"=TREND(A1:A3,B1:B3)", 3, 1},
        {"=TREND(A1:A3,O1:Q1)", 1, 3},     // shaped as the known x's
        {"=TREND(A1:A3,B1:B3,G1:G2)", 2, 1},
        {"=TREND(I1:I5,G1:H5)", 5, 1},      // one column for several variables
        {"=GROWTH(L1:L3,,B1:B2)", 2, 1},
    };
    check_shapes(std::begin(cases), std::end(cases), regression_grid());
}

TEST(FormulaRegression, Failures) {
    // Error(Ref) marks sizes that do not fit together, such as two new columns for a fit on one
    // variable. A single x without spread gives Error(DivZero), while dependent columns, or too
    // few observations, give Error(Num). With statistics there must be a degree of freedom left:
    // I1:I3 on two variables has 3 − 3 = 0 and fails. In the last row the text is dropped, so the
    // line through (1, 2) and (2, 8) gives 8 at x = 2.
    const FormulaCase cases[] = {
        {"=LINEST()", "Error(Value)"},
        {"=LOGEST(1,2,3,4,5)", "Error(Value)"},
        {"=LINEST(A1)", "Error(Value)"},
        {"=LOGEST(J1:J3,B1:B3)", "Error(Num)"},
        {"=LINEST(A1:A3,B1:B2)", "Error(Ref)"},
        {"=LINEST(A1:A2,B1:B2,TRUE,TRUE)", "Error(Num)"},
        {"=LINEST(A1:A3,M1:M3)", "Error(DivZero)"},
        {"=LINEST(A1:A3,N1:N3,FALSE)", "Error(DivZero)"},
        {"=LINEST(F1:F4,D1:E4)", "Error(Num)"},
        {"=LINEST(A1:A3,D1:F3)", "Error(Num)"},
        {"=LINEST(I1:I3,G1:H3,TRUE,TRUE)", "Error(Num)"},
        {"=LINEST(I1:I4,G1:H5)", "Error(Ref)"},
        {"=TREND(A1:A3)", "Array([Integer(3), Integer(5), Integer(7)])"},  // x is 1..n
        {"=GROWTH(1,2,3,4,5)", "Error(Value)"},
        {"=TREND(Z1:Z3,B1:B3)", "Error(Value)"},
        {"=TREND(A1:A3,B1:B2)", "Error(Ref)"},
        {"=TREND(A1:A3,B1:B3,Z1)", "Error(Value)"},
        {"=TREND(A1:A3,B1:B3,R1:S1)", "Error(Ref)"},
        {"=TREND(I1:I5,G1:H5,G1:G2)", "Error(Ref)"},
        {"=TREND(A1:A3,M1:M3)", "Error(DivZero)"},
        {"=TREND(F1:F3,D1:E3)", "Error(Num)"},
        {"=TREND(A1:A2,D1:F2)", "Error(Num)"},  // fewer rows than unknowns
        // GROWTH fits ln y: only y must be positive.
        {"=GROWTH(J1:J3,B1:B3)", "Error(Num)"},
        {"=INDEX(GROWTH(L1:L3,K1:K3),1)", "Integer(2)"},
        // A text or a logical value among GROWTH's y is #VALUE!; TREND
        // passes them over.
        {"=GROWTH(T1:T3)", "Error(Value)"},
        {"=GROWTH(U1:U3)", "Error(Value)"},
        {"=GROWTH({2,\"4\",8})", "Error(Value)"},
        {"=GROWTH({2,TRUE,8},{1,2,3},4)", "Error(Value)"},
        {"=TREND(T1:T3,,2)", "Integer(8)"},  // y 2, 8 over x 1, 2
    };
    check(std::begin(cases), std::end(cases), regression_grid());
}

// With the intercept there are 16,384 unknowns, and a square matrix of doubles that wide takes 2
// GiB. The refusal has to come from the counts alone.
TEST(FormulaRegression, WideDesignFailsBeforeBuildingMatrices) {
    // 16,383 variables over 2 observations: refused at once, not after
    // building a 16,384-wide system.
    formula::CellMap m = cells({{"A1", I(1)}, {"A2", I(2)}});
    // The product is taken before the remainder, so the cells hold 0 to 96; row 2, column 50 holds
    // 100 % 97 = 3.
    for (uint32_t r = 1; r <= 2; ++r)
        for (uint32_t c = 2; c <= 16384; ++c) m.set(r, c, verdamo_types::CellContent{I(r * c % 97), std::nullopt});
    const FormulaCase cases[] = {
        {"=TREND(A1:A2,B1:XFD2)", "Error(Num)"},
        {"=LINEST(A1:A2,B1:XFD2,TRUE,TRUE)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), m);
}

namespace {

// Gauss-Jordan on one right-hand side, on its own copy of a: the reference
// for the standard errors.
std::vector<double> solve_one(std::vector<double> a, std::vector<double> b, size_t p) {
    // The matrix is p × p, row after row. Each pass turns column c into a unit column, above the
    // diagonal as well as below it.
    for (size_t c = 0; c < p; ++c) {
        size_t r = c;
        // On a tie the later row wins, because of >=. The choice affects rounding, and the caller
        // compares results bit for bit, so it must not be changed to > on its own.
        for (size_t i = c + 1; i < p; ++i)
            if (std::fabs(a[i * p + c]) >= std::fabs(a[r * p + c])) r = i;
        const double pivot = a[r * p + c];
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(std::isfinite(pivot) && std::fabs(pivot) >= 1e-12);
        for (size_t j = 0; j < p; ++j) std::swap(a[r * p + j], a[c * p + j]);
        std::swap(b[r], b[c]);
        // Starting at c is enough, since earlier passes left zeros to the left. The pivot was
        // copied beforehand, so dividing the diagonal element does not alter the divisor for the
        // rest of the row.
        for (size_t j = c; j < p; ++j) a[c * p + j] /= pivot;
        b[c] /= pivot;
        for (size_t i = 0; i < p; ++i) {
            // The factor is copied because the first step of the inner loop overwrites its cell
            // with zero. The pivot row is skipped, or it would cancel itself.
            const double f = a[i * p + c];
            if (i == c || f == 0) continue;
            for (size_t j = c; j < p; ++j) a[i * p + j] -= f * a[c * p + j];
            b[i] -= f * b[c];
        }
    }
    // The matrix is now the identity, so b is the solution and no back substitution follows.
    return b;
}

// Whole results arrive as Integer and the others as Float, so one statistics block can mix both
// kinds.
double number(const Variant& v) { return v.is_integer() ? double(v.as_int()) : v.as_float(); }

}  // namespace

// Random designs of growing width go through LINEST as formula text. Each standard error is then
// worked out again as the root of sigma² times a diagonal element of the inverse of XᵀX. The seed
// is fixed, so a failure can be repeated.
TEST(FormulaRegression, OnePassStandardErrorsEqualSeparateSolves) {
    std::mt19937_64 rng(3301);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (size_t k : {2, 5, 17, 50}) {
        // Nine extra rows leave (k + 9) − (k + 1) = 8 degrees of freedom for each width.
        const size_t rows = k + 9, p = k + 1;
        formula::CellMap m;
        std::vector<double> x(rows * k), y(rows);
        for (size_t i = 0; i < rows; ++i) {
            for (size_t j = 0; j < k; ++j) {
                x[i * k + j] = unit(rng) * 100;
                m.set(uint32_t(i + 1), uint32_t(j + 1), verdamo_types::CellContent{F(x[i * k + j]), std::nullopt});
            }
            y[i] = unit(rng) * 50;
            m.set(uint32_t(i + 1), uint32_t(k + 1), verdamo_types::CellContent{F(y[i]), std::nullopt});
        }
        // For k = 2 there are 11 rows: x is A1:B11 and y is C1:C11.
        const std::string xs = "A1:" + formula::eval::col_to_letter(uint32_t(k)) + std::to_string(rows);
        const std::string col_y = formula::eval::col_to_letter(uint32_t(k + 1));
        const std::string ys = col_y + "1:" + col_y + std::to_string(rows);
        auto parsed = formula::parser::parse("=LINEST(" + ys + "," + xs + ",TRUE,TRUE)");
        ASSERT_TRUE(parsed);
        const auto got = formula::eval::evaluate(*parsed, m);
        ASSERT_TRUE(got && got->is_array()) << show(got);
        const auto& block = got->as_array().values;
        // Later lines index the flat block directly, so a wrong size must stop the test here.
        ASSERT_EQ(block.size(), 5 * p);

        // XtX as the observations add up, then one solve per unknown.
        std::vector<double> xtx(p * p, 0.0);
        for (size_t i = 0; i < rows; ++i) {
            std::vector<double> r(x.begin() + ptrdiff_t(i * k), x.begin() + ptrdiff_t((i + 1) * k));
            // The constant column goes last, which makes unknown k the intercept.
            r.push_back(1);
            for (size_t a = 0; a < p; ++a)
                for (size_t b = 0; b < p; ++b) xtx[a * p + b] += r[a] * r[b];
        }
        // The residual sum of squares is row 5, column 2, and the degrees of freedom row 4, column
        // 2. For p = 3 these are block[13] and block[10].
        const double sigma2 = number(block[4 * p + 1]) / number(block[3 * p + 1]);
        for (size_t j = 0; j < p; ++j) {
            // Solving against unit vector j gives column j of the inverse; its element j is the
            // diagonal one wanted.
            std::vector<double> unit_j(p, 0.0);
            unit_j[j] = 1;
            const double z = solve_one(xtx, unit_j, p)[j];
            // Rounding could push a value near zero below it, and the root would then be NaN.
            const double want = std::sqrt(std::max(sigma2 * z, 0.0));
            // Output order: x columns k … 1, then the intercept.
            const size_t at = j < k ? p + (k - 1 - j) : p + k;
            // Standard errors are the second row and start at p. For k = 2, j = 0, 1, 2 are found
            // at 4, 3 and 5.
            const double have = number(block[at]);
            // Comparing bytes is stricter than ==: it tells 0.0 from -0.0 and allows no rounding
            // difference.
            EXPECT_EQ(std::memcmp(&have, &want, sizeof have), 0) << "k=" << k << " j=" << j << ": " << have
                                                                 << " vs " << want;
        }
    }
}

TEST(FormulaRegression, SolverMessagesNameTheCaller) {
    using formula::eval::solve_regression_system;
    // The second row is twice the first. Eliminating with either one leaves 0 as the next pivot.
    auto singular = solve_regression_system({1, 2, 2, 4}, {1, 1}, 2, 1, "TREND");
    ASSERT_FALSE(singular);
    EXPECT_EQ(singular.error(), "TREND: singular design matrix");
    // The pivot 1e-11 is small but not refused as singular. Then 1e300 / 1e-11 = 1e311 exceeds the
    // largest double, about 1.8e308, and becomes infinite, which has its own message.
    auto overflow = solve_regression_system({1e-11, 0, 0, 1}, {1e300, 1}, 2, 1, "LINEST");
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "LINEST: non-finite regression result");
}
