// FORECAST.ETS, FORECAST.ETS.CONFINT, FORECAST.ETS.SEASONALITY and
// FORECAST.ETS.STAT: season detection, the three models, the series checks,
// the accuracy statistics and their empty cases.
#include <gtest/gtest.h>

#include <cmath>

#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

// A: 10,20,30,40 twice   B: times 1..8   C: times 8..1   D: 1..5   E: 7,7,7,7
// F: times 1,2,4   G: times 1,1,2   H: times 0,7,14   I: 10, blank, 30, 40
// J: times 1,2,3, blank   K: 1,2   L: 1,3,2,4   M: 10, #N/A, 30, 40   Z1: 1e300
formula::CellMap ets_grid() {
    formula::CellMap m = cells({
        {"E1", I(7)}, {"E2", I(7)}, {"E3", I(7)}, {"E4", I(7)},
        {"F1", I(1)}, {"F2", I(2)}, {"F3", I(4)},
        {"G1", I(1)}, {"G2", I(1)}, {"G3", I(2)},
        {"H1", I(0)}, {"H2", I(7)}, {"H3", I(14)},
        {"I1", I(10)}, {"I3", I(30)}, {"I4", I(40)},
        {"J1", I(1)}, {"J2", I(2)}, {"J3", I(3)},
        {"K1", I(1)}, {"K2", I(2)},
        {"L1", I(1)}, {"L2", I(3)}, {"L3", I(2)}, {"L4", I(4)},
        {"M1", I(10)}, {"M2", Variant::error(ExcelError::NA)}, {"M3", I(30)}, {"M4", I(40)},
        {"Z1", F(1e300)},
    });
    for (uint32_t r = 1; r <= 8; ++r) {
        m.set(r, 1, verdamo_types::CellContent{I(10 * ((r - 1) % 4 + 1)), std::nullopt});
        m.set(r, 2, verdamo_types::CellContent{I(r), std::nullopt});
        m.set(r, 3, verdamo_types::CellContent{I(9 - r), std::nullopt});
        if (r <= 5) m.set(r, 4, verdamo_types::CellContent{I(r), std::nullopt});
    }
    return m;
}

}  // namespace

TEST(FormulaForecastEts, Forecasts) {
    const FormulaCase cases[] = {
        // A season of 4 is found; the forecast repeats the last season.
        {"=FORECAST.ETS.SEASONALITY(A1:A8,B1:B8)", "Integer(4)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8)", "Float(10.0)"},
        {"=FORECAST.ETS(11,A1:A8,B1:B8)", "Float(30.0)"},
        {"=FORECAST.ETS(Z1,A1:A8,B1:B8)", "Float(10.0)"},  // far ahead, still a whole step
        {"=FORECAST.ETS(9,A1:A8,C1:C8)", "Float(40.0)"},   // pairs sorted by time first
        {"=FORECAST.ETS(10,A1:A8,B1:B8,2)", "Float(40.0)"},
        // A straight line has no season: the last value, or the line itself.
        {"=FORECAST.ETS.SEASONALITY(D1:D5,D1:D5)", "Integer(1)"},
        {"=FORECAST.ETS(6,D1:D5,D1:D5)", "Float(5.0)"},
        {"=FORECAST.ETS(6,D1:D5,D1:D5,)", "Float(5.0)"},  // empty seasonality: detected
        {"=FORECAST.ETS(6,D1:D5,D1:D5,0)", "Float(6.0)"},
        {"=FORECAST.ETS.SEASONALITY(E1:E4,B1:B4)", "Integer(1)"},
        // Two points.
        {"=FORECAST.ETS(3,K1:K2,K1:K2)", "Float(2.0)"},
        {"=FORECAST.ETS(2,K1:K2,K1:K2)", "Error(Num)"},
        // Targets that are not a future whole step, and seasons longer than the data.
        {"=FORECAST.ETS(8,A1:A8,B1:B8)", "Error(Num)"},
        {"=FORECAST.ETS(7,A1:A8,B1:B8)", "Error(Num)"},
        {"=FORECAST.ETS(9.5,A1:A8,B1:B8)", "Error(Num)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,9)", "Error(Num)"},
        // The options are checked only.
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1,0,6)", "Float(10.0)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1,1,0)", "Float(10.0)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,,,)", "Float(10.0)"},
        // Pairs by cell: a blank drops its partner; an error value is the result.
        {"=FORECAST.ETS(5,I1:I4,J1:J4)", "Float(30.0)"},
        {"=FORECAST.ETS(5,M1:M4,J1:J4)", "Error(NA)"},
        {"=FORECAST.ETS.SEASONALITY(M1:M4,J1:J4)", "Error(NA)"},
        {"=FORECAST.ETS.STAT(M1:M4,J1:J4,1)", "Error(NA)"},
    };
    check(std::begin(cases), std::end(cases), ets_grid());
}

TEST(FormulaForecastEts, Statistics) {
    const FormulaCase cases[] = {
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,1)", "Float(1.0)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,2)", "Float(0.0)"},
        {"=FORECAST.ETS.STAT(D1:D5,D1:D5,3)", "Float(0.0)"},
        {"=FORECAST.ETS.STAT(D1:D3,H1:H3,8)", "Float(7.0)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,9)", "Error(Num)"},
        {"=FORECAST.ETS.STAT(A1:A3,B1:B4,0)", "Error(Num)"},  // the type is checked before the series
        {"=FORECAST.ETS.STAT(E1:E4,B1:B4,4)", "Error(DivZero)"},
        // A season as long as the series leaves no residuals.
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,6,8)", "Error(DivZero)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,4,8)", "Error(DivZero)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,1,8)", "Float(1.0)"},
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,0.95,8)", "Error(DivZero)"},
        // Season 2 over 10,20,30,40,...: residuals ±20.
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,6,2)", "Float(20.0)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,7,2)", "Float(20.0)"},
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,1)", "Error(Num)"},
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,-0.5)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), ets_grid());
    const NearCase near[] = {
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,4,2)", 20 / (90.0 / 7), 1e-12},  // scaled by the mean step
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,5,2)", 5.0 / 6, 1e-12},
        {"=FORECAST.ETS.STAT(D1:D5,D1:D5,5)", (2.0 / 3 + 2.0 / 5 + 2.0 / 7 + 2.0 / 9) / 4, 1e-12},
        // The straight line through 1,3,2,4 (by position): residuals ∓0.3, ±0.9.
        {"=FORECAST.ETS.STAT(L1:L4,B1:B4,6,0)", 0.6, 1e-12},
        {"=FORECAST.ETS.STAT(L1:L4,B1:B4,7,0)", std::sqrt(0.45), 1e-12},
        {"=FORECAST.ETS.CONFINT(5,L1:L4,B1:B4,0.95,0)", std::sqrt(1.25) * 1.959963984540054 * std::sqrt(0.45), 1e-6},
        // Detected season 1 over 1..5: first differences, all 1.
        {"=FORECAST.ETS.CONFINT(6,D1:D5,D1:D5)", std::sqrt(1.2) * 1.959963984540054, 1e-6},
        {"=FORECAST.ETS.CONFINT(60,D1:D5,D1:D5)", std::sqrt(1.2) * 1.959963984540054, 1e-6},  // any horizon
        {"=FORECAST.ETS.CONFINT(6,D1:D5,D1:D5,)", std::sqrt(1.2) * 1.959963984540054, 1e-6},   // empty: 95%
        {"=FORECAST.ETS.CONFINT(6,D1:D5,D1:D5,0)", 0, 1e-8},
    };
    check_near(std::begin(near), std::end(near), ets_grid());
}

TEST(FormulaForecastEts, Failures) {
    const FormulaCase cases[] = {
        {"=FORECAST.ETS(1,A1:A8)", "ERR FORECAST.ETS requires 3 to 6 arguments"},
        {"=FORECAST.ETS.CONFINT(1,2,3,4,5,6,7,8)", "ERR FORECAST.ETS.CONFINT requires 3 to 7 arguments"},
        {"=FORECAST.ETS.SEASONALITY(A1:A8)", "ERR FORECAST.ETS.SEASONALITY requires 2 to 4 arguments"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8)", "ERR FORECAST.ETS.STAT requires 3 to 6 arguments"},
        {"=FORECAST.ETS(\"x\",A1:A3,B1:B4)", "ERR Cannot convert 'x' to a number"},
        {"=FORECAST.ETS(9,A1:A3,B1:B4)", "ERR FORECAST.ETS: values and timeline must have equal length >= 2"},
        {"=FORECAST.ETS(9,A1,B1)", "ERR FORECAST.ETS: values and timeline must have equal length >= 2"},
        {"=FORECAST.ETS(4,D1:D3,F1:F3)", "ERR FORECAST.ETS: timeline must have a constant positive step"},
        {"=FORECAST.ETS(4,D1:D3,G1:G3)", "ERR FORECAST.ETS: timeline cannot contain duplicates"},
        {"=FORECAST.ETS.STAT(D1:D3,G1:G3,1)", "ERR FORECAST.ETS.STAT: timeline cannot contain duplicates"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1.5)",
         "ERR FORECAST.ETS: seasonality must be 0 or a positive integer <= 8760"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,8761)",
         "ERR FORECAST.ETS: seasonality must be 0 or a positive integer <= 8760"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1,2)", "ERR FORECAST.ETS: data_completion must be 0 or 1"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1,0,7)", "ERR FORECAST.ETS: aggregation must be an integer from 0 to 6"},
        {"=FORECAST.ETS.SEASONALITY(A1:A8,B1:B8,2)",
         "ERR FORECAST.ETS.SEASONALITY: data_completion must be 0 or 1"},
        {"=FORECAST.ETS.SEASONALITY(A1:A8,B1:B8,1,0.5)",
         "ERR FORECAST.ETS.SEASONALITY: aggregation must be an integer from 0 to 6"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,1,9)", "ERR FORECAST.ETS.STAT: seasonality exceeds the values length"},
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,0.95,9)",
         "ERR FORECAST.ETS.CONFINT: seasonality exceeds the values length"},
        {"=FORECAST.ETS.CONFINT(8,A1:A8,B1:B8)",
         "ERR FORECAST.ETS.CONFINT: target must be a future integral timeline step"},
        {"=FORECAST.ETS.CONFINT(9.5,A1:A8,B1:B8)",
         "ERR FORECAST.ETS.CONFINT: target must be a future integral timeline step"},
    };
    check(std::begin(cases), std::end(cases), ets_grid());
}
