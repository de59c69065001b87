// Fractional dollar prices and euro conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formula/functions/currency.h"
#include "formula_test_cells.h"

using namespace formula_test;

namespace {

// Evaluates a formula that needs no cells and returns its number as a double. A parse failure, a
// failed evaluation or a result that is not a number all become NAN, which fails EXPECT_NEAR
// because no comparison with NAN holds.
double number_of(const std::string& formula) {
    auto e = formula::parser::parse(formula);
    if (!e) return NAN;
    const auto r = formula::eval::evaluate(*e, {});
    if (!r || !(r->is_float() || r->is_integer())) return NAN;
    return r->is_float() ? r->as_float() : double(r->as_int());
}

}  // namespace

// The digits after the point are read against the smallest power of ten that
// is at least the fraction.
TEST(FormulaCurrency, DollarFractions) {
    struct Case {
        const char* formula;
        double expected;
    };
    // For 1.02 in sixteenths the power is 100, so 0.02 * 100 / 16 gives 0.125; DOLLARFR goes back
    // with 0.125 * 16 / 100. A denominator of 101 needs 1000, while one that is itself a power of
    // ten leaves the price unchanged.
    const Case cases[] = {
        {"=DOLLARDE(1.1,8)", 1.125},
        {"=DOLLARFR(1.125,8)", 1.1},
        {"=DOLLARDE(1.5,4)", 2.25},
        {"=DOLLARDE(1.1,32)", 1.3125},
        {"=DOLLARDE(1.1,1)", 1.1},
        {"=DOLLARDE(1.1,10)", 1.1},
        {"=DOLLARDE(1.1,100)", 1.1},
        {"=DOLLARDE(1.1,101)", 1 + 0.1 * 1000 / 101},
        {"=DOLLARDE(1.02,16)", 1.125},
        {"=DOLLARDE(-1.02,16)", -1.125},
        {"=DOLLARFR(1.125,16)", 1.02},
        {"=DOLLARFR(-1.125,16)", -1.02},
        {"=DOLLARFR(1.3125,32)", 1.1},
        {"=DOLLARDE(1.5,1000)", 1.5},
        {"=DOLLARDE(0,16)", 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(number_of(c.formula), c.expected, 1e-12) << c.formula;

    // These compare the printed result, so the type counts as well as the value. Denominators are
    // truncated first: 16.5 acts as 16, and 0.5 becomes 0 and divides by zero.
    const FormulaCase exact[] = {
        {"=DOLLARDE(1.02,16)", "Float(1.125)"},  // always a Float
        {"=DOLLARDE(2,4)", "Float(2.0)"},
        {"=DOLLARDE(1.02,16.5)", "Float(1.125)"},
        {"=DOLLARDE(1.02,0)", "Error(DivZero)"},
        {"=DOLLARFR(1.02,0.5)", "Error(DivZero)"},
        {"=DOLLARDE(1.02,A1)", "Error(Num)"},  // its scale leaves the doubles
        {"=DOLLARDE(\"x\",2)", "Error(Value)"},
        {"=DOLLARDE(1.02)", "Error(Value)"},
        {"=DOLLARFR(1,2,3)", "Error(Value)"},
    };
    // A1 is still a finite double, but the next power of ten, 1e309, is not.
    check(std::begin(exact), std::end(exact), cells({{"A1", F(1.5e308)}}));
}

TEST(FormulaCurrency, Euroconvert) {
    // Amounts go through the euro and are rounded to the target's decimals: 1 / 1.95583 * 6.55957
    // is about 3.3539, hence 3.35, and lire keep none. Converting a currency to itself returns the
    // amount unrounded.
    const FormulaCase cases[] = {
        {"=EUROCONVERT(100,\"EUR\",\"DEM\")", "Float(195.58)"},
        {"=EUROCONVERT(1,\"EUR\",\"ITL\")", "Integer(1936)"},
        {"=EUROCONVERT(1,\"BEF\",\"EUR\")", "Float(0.02)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\")", "Float(3.35)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",FALSE,3)", "Float(3.35)"},
        {"=EUROCONVERT(1,\"dem\",\"Frf\")", "Float(3.35)"},
        {"=EUROCONVERT(1.23456,\"DEM\",\"DEM\")", "Float(1.23456)"},
        {"=EUROCONVERT(7,\"dem\",\"DEM\")", "Integer(7)"},
        {"=EUROCONVERT(0,\"DEM\",\"FRF\",FALSE,3)", "Integer(0)"},
        {"=EUROCONVERT(1,\" DEM\",\"FRF\")", "Error(Value)"},
        {"=EUROCONVERT(1,\"USD\",\"EUR\")", "Error(Value)"},
        {"=EUROCONVERT(1,\"EUR\",\"DEMX\")", "Error(Value)"},
        // Triangulation precision: whole, at least 3; a power of ten too
        // large for a double ends in #NUM!.
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",FALSE,2)", "Error(Value)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",FALSE,3.5)", "Float(3.35)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",FALSE,)", "Error(Value)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",FALSE,400)", "Error(Num)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",FALSE,2147483647)", "Error(Num)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",FALSE,A1)", "Error(Num)"},
        {"=EUROCONVERT(1,\"DEM\",\"EUR\",FALSE,2)", "Error(Value)"},  // checked even when unused
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",,3)", "Float(3.35)"},        // empty full_precision is FALSE
        {"=EUROCONVERT(\"x\",\"DEM\",\"FRF\")", "Error(Value)"},
        {"=EUROCONVERT(1,\"DEM\")", "Error(Value)"},
        {"=EUROCONVERT(1,\"DEM\",\"FRF\",1,3,4)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), cells({{"A1", F(1e300)}}));
    // Full precision skips the final rounding, which would turn about 0.0248 into 0.02.
    EXPECT_NEAR(number_of("=EUROCONVERT(1,\"BEF\",\"EUR\",TRUE)"), 1 / 40.3399, 1e-15);
    // Four significant digits of the euro amount: 0.5113 euros.
    EXPECT_NEAR(number_of("=EUROCONVERT(1,\"DEM\",\"FRF\",TRUE,4)"), 6.55957 * 0.5113, 1e-12);

    // The lookup ignores case; the ASSERT must come before the dereferences below, since an
    // unknown code gives an empty result.
    const auto dem = formula::eval::euro_currency("dEm");
    ASSERT_TRUE(dem);
    EXPECT_EQ(dem->rate, 1.95583);
    EXPECT_EQ(dem->precision, 2);
    // A code must match in full, so a mere prefix of DEM finds nothing.
    EXPECT_FALSE(formula::eval::euro_currency("DE"));
}
