// FORECAST.ETS, FORECAST.ETS.CONFINT, FORECAST.ETS.SEASONALITY and
// FORECAST.ETS.STAT: season detection, the smoothing fit, aggregation and
// completion of the series, the series checks and the accuracy statistics.
// The agreement with LibreOffice over generated series is
// tests/python/test_forecast_ets_office.py.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

// A: 10,20,30,40 twice   B: times 1..8   C: times 8..1   D: 1..5   E: 7,7,7,7
// F: times 1,2,4   G: times 1,1,2   H: times 0,7,14   I: 10, blank, 30, 40
// J: times 1,2,3, blank   K: 1,2   L: 1,3,2,4   M: 10, #N/A, 30, 40
// R: times 1, 2, 3.5   Z1: 1e300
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
        {"R1", I(1)}, {"R2", I(2)}, {"R3", F(3.5)},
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
        // A season of 4 is found and fitted exactly: the forecast repeats it,
        // between whole steps linearly (values checked with LibreOffice).
        {"=FORECAST.ETS.SEASONALITY(A1:A8,B1:B8)", "Integer(4)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8)", "Float(10.0)"},
        {"=FORECAST.ETS(11,A1:A8,B1:B8)", "Float(30.0)"},
        {"=FORECAST.ETS(9.5,A1:A8,B1:B8)", "Float(15.0)"},
        {"=FORECAST.ETS(9,A1:A8,C1:C8)", "Float(40.0)"},   // pairs sorted by time first
        {"=FORECAST.ETS(Z1,A1:A8,B1:B8)", "Float(40.0)"},  // far ahead: a whole number of seasons
        // A straight line has no season: double smoothing follows it.
        {"=FORECAST.ETS.SEASONALITY(D1:D5,D1:D5)", "Integer(1)"},
        {"=FORECAST.ETS(6,D1:D5,D1:D5)", "Float(6.0)"},
        {"=FORECAST.ETS(6,D1:D5,D1:D5,)", "Float(6.0)"},  // empty seasonality: detected
        {"=FORECAST.ETS(6,D1:D5,D1:D5,0)", "Float(6.0)"},
        {"=FORECAST.ETS(8,D1:D5,D1:D5,0)", "Float(8.0)"},
        {"=FORECAST.ETS.SEASONALITY(E1:E4,B1:B4)", "Integer(1)"},
        // Targets not after the last time, too few points, seasons the data
        // cannot hold twice.
        {"=FORECAST.ETS(8,A1:A8,B1:B8)", "Error(Num)"},
        {"=FORECAST.ETS(7,A1:A8,B1:B8)", "Error(Num)"},
        {"=FORECAST.ETS(3,K1:K2,K1:K2)", "Error(Num)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,9)", "Error(Num)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,5)", "Error(Num)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1,0,7)", "Float(10.0)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,,,)", "Float(10.0)"},
        // Pairs by cell: a blank drops its partner; an error value is the result.
        {"=FORECAST.ETS(5,M1:M4,J1:J4)", "Error(NA)"},
        {"=FORECAST.ETS.SEASONALITY(M1:M4,J1:J4)", "Error(NA)"},
        {"=FORECAST.ETS.STAT(M1:M4,J1:J4,1)", "Error(NA)"},
    };
    check(std::begin(cases), std::end(cases), ets_grid());
}

// Points sharing a time are aggregated and missing steps completed before the
// fit: each call gives what the same fit over the prepared series gives.
TEST(FormulaForecastEts, AggregationAndCompletion) {
    // N: times 1,2,2,3,4,5,6 with O: 5,1,9,7,12,8,11 (the two at time 2: 1
    // and 9); P: times 1,2,4,5,6,7 with Q: 5,3,7,12,8,11 (time 3 missing).
    formula::CellMap m = ets_grid();
    const double n[] = {1, 2, 2, 3, 4, 5, 6}, o[] = {5, 1, 9, 7, 12, 8, 11};
    const double p[] = {1, 2, 4, 5, 6, 7}, q[] = {5, 3, 7, 12, 8, 11};
    for (uint32_t r = 0; r < 7; ++r) {
        m.set(r + 1, 14, verdamo_types::CellContent{F(n[r]), std::nullopt});
        m.set(r + 1, 15, verdamo_types::CellContent{F(o[r]), std::nullopt});
        if (r < 6) m.set(r + 1, 16, verdamo_types::CellContent{F(p[r]), std::nullopt});
        if (r < 6) m.set(r + 1, 17, verdamo_types::CellContent{F(q[r]), std::nullopt});
    }
    // Each call against the same statistic over the prepared values in T,
    // on the times 1, 2, ... of B.
    struct Same {
        const char* formula;
        std::vector<double> prepared;
    };
    const Same cases[] = {
        {"=FORECAST.ETS.STAT(O1:O7,N1:N7,6,0)", {5, 5, 7, 12, 8, 11}},  // average
        {"=FORECAST.ETS.STAT(O1:O7,N1:N7,6,0,1,0)", {5, 5, 7, 12, 8, 11}},  // 0: average too
        {"=FORECAST.ETS.STAT(O1:O7,N1:N7,6,0,1,2)", {5, 2, 7, 12, 8, 11}},  // count
        {"=FORECAST.ETS.STAT(O1:O7,N1:N7,6,0,1,4)", {5, 9, 7, 12, 8, 11}},  // max
        {"=FORECAST.ETS.STAT(O1:O7,N1:N7,6,0,1,6)", {5, 1, 7, 12, 8, 11}},  // min
        {"=FORECAST.ETS.STAT(O1:O7,N1:N7,6,0,1,7)", {5, 10, 7, 12, 8, 11}},  // sum
        {"=FORECAST.ETS.STAT(Q1:Q6,P1:P6,6,0)", {5, 3, 5, 7, 12, 8, 11}},  // the neighbours' mean
        {"=FORECAST.ETS.STAT(Q1:Q6,P1:P6,6,0,0)", {5, 3, 0, 7, 12, 8, 11}},  // zero
    };
    for (const Same& c : cases) {
        const std::string got = run(c.formula, m);
        for (uint32_t r = 0; r < 7; ++r) {
            if (r < c.prepared.size()) {
                m.set(r + 1, 20, verdamo_types::CellContent{F(c.prepared[r]), std::nullopt});
            } else {
                m.set(r + 1, 20, verdamo_types::CellContent{Variant(), std::nullopt});
            }
        }
        const std::string k = std::to_string(c.prepared.size());
        EXPECT_EQ(got, run("=FORECAST.ETS.STAT(T1:T" + k + ",B1:B" + k + ",6,0)", m)) << c.formula;
        EXPECT_EQ(got.rfind("Float(", 0), 0u) << c.formula << " gave " << got;
    }
}

TEST(FormulaForecastEts, Statistics) {
    const FormulaCase cases[] = {
        // The exact fit of the season of 4: no error at all.
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,6)", "Float(0.0)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,7)", "Float(0.0)"},
        {"=FORECAST.ETS.STAT(D1:D5,D1:D5,3)", "Float(0.0)"},  // no season, no seasonal parameter
        {"=FORECAST.ETS.STAT(D1:D3,H1:H3,8)", "Float(7.0)"},
        {"=FORECAST.ETS.STAT(D1:D4,F1:F4,8)", "Float(1.0)"},  // the smallest step, 4 filled in
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,9)", "Error(Num)"},
        {"=FORECAST.ETS.STAT(A1:A3,B1:B4,0)", "Error(Num)"},  // the type is checked before the series
        {"=FORECAST.ETS.STAT(E1:E4,B1:B4,4)", "Error(DivZero)"},  // no step to scale by
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,1)", "Error(Num)"},
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,-0.5)", "Error(Num)"},
        {"=FORECAST.ETS.CONFINT(8,A1:A8,B1:B8)", "Error(Num)"},  // not after the last time
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,0.95,5)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), ets_grid());
    // 1,3,2,4 without a season (values checked with LibreOffice): one step
    // ahead the interval is the normal quantile times the RMSE.
    const double z95 = 1.959963984540054;
    const NearCase near[] = {
        {"=FORECAST.ETS.STAT(L1:L4,B1:B4,6,0)", 2.0 / 3, 1e-12},
        {"=FORECAST.ETS.CONFINT(5,L1:L4,B1:B4,0.95,0)", 1.60030389211844, 1e-12},
        {"=FORECAST.ETS.CONFINT(5,L1:L4,B1:B4,0.95,0)/FORECAST.ETS.STAT(L1:L4,B1:B4,7,0)", z95, 1e-14},
        {"=FORECAST.ETS.CONFINT(6,D1:D5,D1:D5)", 0, 1e-12},
        {"=FORECAST.ETS.CONFINT(5,L1:L4,B1:B4,0,0)", 0, 1e-15},
    };
    check_near(std::begin(near), std::end(near), ets_grid());
}

TEST(FormulaForecastEts, Failures) {
    const FormulaCase cases[] = {
        {"=FORECAST.ETS(1,A1:A8)", "Error(Value)"},
        {"=FORECAST.ETS.CONFINT(1,2,3,4,5,6,7,8)", "Error(Value)"},
        {"=FORECAST.ETS.SEASONALITY(A1:A8)", "Error(Value)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8)", "Error(Value)"},
        {"=FORECAST.ETS(\"x\",A1:A3,B1:B4)", "Error(Value)"},
        {"=FORECAST.ETS(9,A1:A3,B1:B4)", "Error(NA)"},
        {"=FORECAST.ETS(9,A1,B1)", "Error(NA)"},
        {"=FORECAST.ETS(4,D1:D3,R1:R3)", "Error(Num)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1.5)", "Float(10.0)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,8761)",
         "Error(Num)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1,2)", "Error(Num)"},
        {"=FORECAST.ETS(9,A1:A8,B1:B8,1,0,8)", "Error(Num)"},
        {"=FORECAST.ETS.SEASONALITY(A1:A8,B1:B8,2)",
         "Error(Num)"},
        {"=FORECAST.ETS.SEASONALITY(A1:A8,B1:B8,1,0.5)", "Integer(4)"},
        {"=FORECAST.ETS.STAT(A1:A8,B1:B8,1,9)", "Error(Num)"},
        {"=FORECAST.ETS.CONFINT(9,A1:A8,B1:B8,0.95,9)",
         "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), ets_grid());
}
