// Sums, counts, averages, extremes, rounding and integer arithmetic.
#include <gtest/gtest.h>

#include <functional>
#include <random>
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

Variant err(ExcelError e) { return Variant::error(e); }

}  // namespace

TEST(FormulaAggregates, Table) {
    const auto grid = cells({
        {"A1", I(2)},
        {"A2", B(true)},
        {"A3", S("x")},
        {"A4", S("4")},
        {"B1", S("3")},
        {"B2", B(true)},
        {"B3", S("abc")},
        {"B4", Variant::date(5)},
        {"C1", I(2)},
        {"C2", err(ExcelError::NA)},
        // A spilled array held in its anchor cell.
        {"D1", Variant(Array::list({I(1), F(2.5), S(""), Variant()}))},
        {"E1", S("")},
        // Nested arrays for the A gathering.
        {"G1", Variant(Array::list({I(1), Variant(Array::list({S("2"), B(true)}))}))},
        {"G2", Variant(Array::list({I(1), Variant(Array::list({err(ExcelError::NA)}))}))},
    });
    const Case cases[] = {
        // SUM: direct values are converted, referenced ones must be numbers.
        {"=SUM()", "Integer(0)"},
        {"=SUM(Z1:Z9)", "Integer(0)"},
        {"=SUM(\"3\",TRUE,2)", "Integer(6)"},
        {"=SUM(B1:B2)", "Integer(0)"},
        {"=SUM(B5:A1)", "Integer(7)"},  // the date B4 is a number
        {"=SUM(B1,B3,1)", "Integer(1)"},  // text in a single referenced cell is skipped
        {"=SUM(B2)", "Integer(0)"},
        {"=SUM(\"abc\")", "Error(Value)"},
        {"=SUM(1/0,-\"x\")", "Error(DivZero)"},
        {"=SUM(-\"x\",1/0)", "Error(Value)"},
        {"=SUM(B4,1)", "Integer(6)"},
        {"=SUM(B4:B4)", "Integer(5)"},
        {"=SUM(D1:D2)", "Integer(0)"},
        {"=SUM(D1)", "Integer(0)"},
        {"=SUM(1.5,2)", "Float(3.5)"},
        // PRODUCT and SUMSQ.
        {"=PRODUCT()", "Integer(0)"},
        {"=PRODUCT(B1:B3)", "Integer(0)"},
        {"=PRODUCT(A1,3,\"7\")", "Integer(42)"},
        {"=SUMSQ(3,4)", "Integer(25)"},
        {"=SUMSQ(C1:C2)", "Error(NA)"},
        {"=SUMSQ(B1:B3)", "Integer(0)"},
        // Counting.
        {"=COUNT(-\"x\")", "Integer(0)"},
        {"=COUNT(B1:B4,D1,C2,\"5\",TRUE)", "Integer(5)"},  // a typed TRUE counts
        {"=COUNT(B4)", "Integer(1)"},
        {"=COUNTA(D1,E1)", "Integer(4)"},
        {"=COUNTBLANK(D1:E2)", "Integer(3)"},
        {"=COUNTBLANK()", "Integer(0)"},
        // A reference that comes to an error is that error; errors in cells are no blanks.
        {"=COUNTBLANK(INDEX(A1:H10,1,9))", "Error(Ref)"},
        {"=COUNTBLANK(INDEX(D1:E2,2,1))", "Integer(1)"},
        {"=COUNTBLANK(C1:C2)", "Integer(0)"},
        // Averages.
        {"=AVERAGE(\"3\",TRUE,2)", "Float(2.0)"},
        {"=AVERAGE(2,4)", "Float(3.0)"},
        {"=AVERAGE()", "Error(DivZero)"},
        {"=AVERAGE(Z1:Z3)", "Error(DivZero)"},
        {"=AVERAGE(B4,2)", "Float(3.5)"},
        {"=AVERAGE(C1:C2)", "Error(NA)"},
        // The A forms count every text of a range or an array as 0, the
        // text "4" too; a text typed in the call is the number it reads as.
        {"=AVERAGEA(A1:A4)", "Float(0.75)"},
        {"=AVERAGEA(Z1:Z3)", "Error(DivZero)"},
        {"=AVERAGEA(G1)", "Float(0.6666666666666666)"},
        {"=AVERAGEA(\"4\",2)", "Float(3.0)"},
        {"=AVERAGEA(\"x\",2)", "Error(Value)"},
        {"=AVERAGEA(G2)", "Error(NA)"},
        // Extremes.
        {"=MAX(B1:B3)", "Integer(0)"},
        {"=MIN(\"1\")", "Integer(1)"},
        {"=MIN(\"x\")", "Error(Value)"},
        {"=MAX(1,2.5)", "Float(2.5)"},
        {"=MAX(2,1.5)", "Integer(2)"},
        {"=MAX(1/0,-\"x\")", "Error(DivZero)"},
        {"=MIN(C1:C2,-5)", "Error(NA)"},
        {"=MIN(C1,A1:A4,-3)", "Integer(-3)"},
        {"=MAX(B4,1)", "Integer(5)"},
        {"=MAXA(B4,1)", "Integer(5)"},
        {"=MAXA(B1:B3)", "Integer(1)"},
        {"=MAXA(B3)", "Integer(0)"},
        {"=MINA(Z1:Z3)", "Integer(0)"},
        {"=MINA(A1:A4)", "Integer(0)"},
        {"=MAXA(G1)", "Integer(1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

TEST(FormulaAggregates, SumOverAWholeSheetVisitsStoredCellsInReadingOrder) {
    // Errors at B2 and A3: reading order meets B2 (row 2) first. The small
    // range is probed address by address, the huge one walks the stored cells;
    // both must agree.
    const auto grid = cells({{"A1", I(1)},
                             {"XFD1048576", F(2.5)},
                             {"C5", S("7")},
                             {"B2", err(ExcelError::NA)},
                             {"A3", err(ExcelError::DivZero)}});
    EXPECT_EQ(run("=SUM(A1:B3)", grid), "Error(NA)");
    EXPECT_EQ(run("=SUM(A1:XFD1048576)", grid), "Error(NA)");
    EXPECT_EQ(run("=SUM(XFD1048576:A1)", grid), "Error(NA)");
    EXPECT_EQ(run("=SUM(A4:XFD1048576)", grid), "Float(2.5)");
    // Outside the single-range path the cell limit holds, as a failure.
    EXPECT_EQ(run("=SUM(A4:XFD1048576,1)", grid).rfind("ERR Range too large", 0), 0u);
    EXPECT_EQ(run("=COUNT(A4:XFD1048576)", grid).rfind("ERR Range too large", 0), 0u);
}

TEST(FormulaRounding, Table) {
    const auto grid = cells({{"A1", S("abc")}, {"A2", F(1e300)}, {"A3", F(1e308)}});
    const Case cases[] = {
        {"=ROUND(2.5,0)", "Integer(3)"},
        {"=ROUND(-2.5,0)", "Integer(-3)"},
        // The number as it shows, its 15 significant digits, rounds in decimal.
        {"=ROUND(1.005,2)", "Float(1.01)"},
        {"=ROUND(1*(0.001+0.5-0.4-0.05-0.001),1)", "Float(0.1)"},
        {"=ROUND(-AVERAGE(-2.235,-2.282,-1.635,-1.934),3)", "Float(2.022)"},
        {"=ROUNDUP(1*(0.1*3),1)", "Float(0.3)"},
        {"=ROUNDDOWN(1*(0.3-0.1),1)", "Float(0.2)"},
        {"=TRUNC(1*(0.3-0.1),1)", "Float(0.2)"},
        // MROUND rounds the binary quotient: 6.05 / 0.1 is 60.4999..., 7.05 / 0.1
        // is 70.5 (as the common application documents), 0.15 / 0.1 1.4999...
        {"=MROUND(6.05,0.1)", "Integer(6)"},
        {"=MROUND(7.05,0.1)", "Float(7.1)"},
        {"=MROUND(0.15,0.1)", "Float(0.1)"},
        {"=MROUND(0.3,0.1)", "Float(0.3)"},
        // A quotient that is whole within the last bits counts as whole: 7.1 /
        // 0.1 is 70.99999999999999.
        {"=FLOOR(7.1,0.1)", "Float(7.1)"},
        {"=FLOOR.MATH(7.1,0.1)", "Float(7.1)"},
        {"=FLOOR.PRECISE(7.1,0.1)", "Float(7.1)"},
        {"=ISO.FLOOR(7.1,0.1)", "Float(7.1)"},
        {"=CEILING(7.1,0.1)", "Float(7.1)"},
        {"=CEILING.MATH(7.1,0.1)", "Float(7.1)"},
        {"=CEILING.PRECISE(7.1,0.1)", "Float(7.1)"},
        {"=ISO.CEILING(7.1,0.1)", "Float(7.1)"},
        {"=ECMA.CEILING(7.1,0.1)", "Float(7.1)"},
        {"=CEILING(-7.1,-0.1)", "Float(-7.1)"},
        {"=FLOOR(0.3,0.1)", "Float(0.3)"},
        {"=FLOOR(7.15,0.1)", "Float(7.1)"},
        {"=CEILING(7.11,0.1)", "Float(7.2)"},
        // The mode is read before a significance of 0 decides.
        {"=FLOOR.MATH(10,0,\"one\")", "Error(Value)"},
        {"=CEILING.MATH(10,0,\"one\")", "Error(Value)"},
        {"=FLOOR.MATH(10,0,1)", "Integer(0)"},
        {"=ROUND(2.675,2)", "Float(2.68)"},
        {"=ROUND(1234.5678,-2)", "Integer(1200)"},
        {"=ROUND(1.2345,2.9)", "Float(1.23)"},
        {"=ROUND(1234,-2.9)", "Integer(1200)"},
        {"=ROUND(TRUE,0)", "Integer(1)"},
        {"=ROUND(Z1,0)", "Integer(0)"},
        {"=ROUND(A1,1)", "Error(Value)"},
        {"=ROUND(1/0,1)", "Error(DivZero)"},
        {"=ROUND(1)", "Error(Value)"},
        // Digit counts far outside the double range leave the number alone or
        // give 0, never NaN.
        {"=ROUND(2.5,400)", "Float(2.5)"},
        {"=ROUND(A2,300)", "Float(1e300)"},
        {"=ROUND(0,400)", "Integer(0)"},
        {"=ROUND(2.5,-400)", "Integer(0)"},
        {"=TRUNC(-2.5,-400)", "Integer(0)"},
        {"=ROUNDUP(2.5,-400)", "Error(Num)"},
        {"=ROUNDUP(-1.21,1)", "Float(-1.3)"},
        {"=ROUNDUP(1.21)", "Error(Value)"},
        {"=TRUNC(-7.9)", "Integer(-7)"},
        {"=TRUNC(7.99,1)", "Float(7.9)"},
        {"=TRUNC(1,2,3)", "Error(Value)"},
        {"=INT(-2.5)", "Integer(-3)"},
        {"=INT()", "Error(Value)"},
        {"=MROUND(5,0)", "Integer(0)"},
        {"=MROUND(5,-2)", "Error(Num)"},
        {"=MROUND(0,-2)", "Error(Num)"},
        {"=MROUND(7.5,5)", "Integer(10)"},
        {"=MROUND(-5,-2)", "Integer(-6)"},
        // An argument written empty is missing; a blank cell is 0.
        {"=MROUND(5,)", "Error(NA)"},
        {"=MROUND(,2)", "Error(NA)"},
        {"=MROUND(5,Z99)", "Integer(0)"},
        {"=MROUND(Z99,2)", "Integer(0)"},
        {"=CEILING(2.5)", "Integer(3)"},
        {"=CEILING.MATH(2.5,1,1)", "Integer(3)"},
        // .MATH: the significance's sign is ignored; a non-zero mode turns
        // negative numbers away from zero (CEILING) or toward it (FLOOR).
        {"=CEILING.MATH(-4.3,1,1)", "Integer(-5)"},
        {"=FLOOR.MATH(-4.3,1,1)", "Integer(-4)"},
        {"=CEILING.MATH(-4.3)", "Integer(-4)"},
        {"=FLOOR.MATH(-4.3)", "Integer(-5)"},
        {"=CEILING.MATH(4.3,-2)", "Integer(6)"},
        {"=FLOOR.MATH(4.3,-2)", "Integer(4)"},
        {"=CEILING.MATH(-4.3,2,-1)", "Integer(-6)"},
        {"=FLOOR.MATH(-4.5,-2,1)", "Integer(-4)"},
        {"=CEILING.MATH(4.3,1,1)", "Integer(5)"},  // mode leaves positive numbers alone
        {"=CEILING(-4.3,1)", "Integer(-4)"},  // the plain names keep their rule
        {"=FLOOR.MATH(2.5,1,-\"x\")", "Error(Value)"},  // mode is read
        // An .ods file's CEILING and FLOOR: .MATH's rule, but a number and a
        // significance of opposite signs are #NUM!; 0 of either is 0.
        {"=ODF.CEILING(-2.5,-2)", "Integer(-2)"},
        {"=ODF.FLOOR(-2.5,-2)", "Integer(-4)"},
        {"=ODF.CEILING(-2.5,-2,1)", "Integer(-4)"},
        {"=ODF.FLOOR(-2.5,-2,1)", "Integer(-2)"},
        {"=ODF.CEILING(-2.5)", "Integer(-2)"},
        {"=ODF.FLOOR(-0.3,-0.5,1)", "Integer(0)"},
        {"=ODF.CEILING(-2.5,2)", "Error(Num)"},
        {"=ODF.FLOOR(-2.5,2)", "Error(Num)"},
        {"=ODF.CEILING(2.5,-2)", "Error(Num)"},
        {"=ODF.CEILING(0,-2)", "Integer(0)"},
        {"=ODF.FLOOR(-7.5,0)", "Integer(0)"},
        // A positive number with a negative significance is #NUM!; FLOOR to a
        // significance of 0 #DIV/0!, where CEILING gives 0.
        {"=CEILING(5,0)", "Integer(0)"},
        {"=CEILING(2.5,-2)", "Error(Num)"},
        {"=CEILING(2,-2)", "Error(Num)"},
        {"=FLOOR(24,-2)", "Error(Num)"},
        {"=FLOOR(1,0)", "Error(DivZero)"},
        {"=FLOOR(-1,0)", "Error(DivZero)"},
        {"=FLOOR(0,0)", "Integer(0)"},
        {"=CEILING(0,-2)", "Integer(0)"},
        {"=CEILING(-2.5,-2)", "Integer(-4)"},
        {"=FLOOR(-2.5,-2)", "Integer(-2)"},
        {"=CEILING(-2.5,2)", "Integer(-2)"},
        {"=FLOOR(-2.5,2)", "Integer(-4)"},
        {"=FLOOR(0.75,0.5)", "Float(0.5)"},
        {"=CEILING()", "Error(Value)"},
        {"=FLOOR.MATH()", "Error(Value)"},
        {"=CEILING.PRECISE(4.3,-2)", "Integer(6)"},
        {"=FLOOR.PRECISE(-4.3,2)", "Integer(-6)"},
        {"=ECMA.CEILING(-4.5,-2)", "Integer(-4)"},
        {"=ISO.CEILING(0,5)", "Integer(0)"},
        {"=ISO.CEILING(A3*10)", "Error(Num)"},
        {"=ISO.CEILING(1,2,3)", "Error(Value)"},
        {"=ISO.FLOOR()", "Error(Value)"},
        {"=EVEN(1.5)", "Integer(2)"},
        {"=EVEN(3)", "Integer(4)"},
        {"=EVEN(-1.5)", "Integer(-2)"},
        {"=EVEN(0)", "Integer(0)"},
        {"=ODD(1.5)", "Integer(3)"},
        {"=ODD(-0.5)", "Integer(-1)"},
        {"=ODD(0)", "Integer(1)"},
        {"=ODD(2)", "Integer(3)"},
        {"=EVEN(A3*10)", "Error(Num)"},
        {"=ODD(1,2)", "Error(Value)"},
        {"=MOD(5,0)", "Error(DivZero)"},
        {"=MOD(-3,2)", "Integer(1)"},
        {"=MOD(3,-2)", "Integer(-1)"},
        {"=MOD(5.5,2)", "Float(1.5)"},
        // The exact remainder, even where n/d rounds to a whole number.
        {"=MOD(5,1E-10)", "Float(9.999981783901343e-11)"},
        {"=MOD(-5,1E-10)", "Float(1.821609865774887e-16)"},
        {"=MOD(0.3,0.1)", "Float(0.09999999999999998)"},
        {"=MOD(-1,-3)", "Integer(-1)"},
        {"=MOD(7,-3)", "Integer(-2)"},
        {"=QUOTIENT(5,0)", "Error(DivZero)"},
        {"=QUOTIENT(-7,2)", "Integer(-3)"},
        {"=QUOTIENT(7.5,0.5)", "Integer(15)"},
        {"=SIGN(-0.001)", "Integer(-1)"},
        {"=SIGN(0)", "Integer(0)"},
        {"=SIGN(4.5)", "Integer(1)"},
        {"=ABS(-4)", "Integer(4)"},
        {"=ABS(-4.5)", "Float(4.5)"},
        {"=ABS(1,2)", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// Arguments are converted in order and the first failure is the answer: a
// text that is no number before an error value is #VALUE!, an error value
// before such a text is that error; typed or read from cells alike.
TEST(FormulaRounding, FirstFailingArgumentDecides) {
    const auto grid = cells({{"A1", S("eight")}, {"A2", err(ExcelError::NA)}, {"A3", S("")}});
    const char* family[] = {"FLOOR",           "FLOOR.MATH",  "FLOOR.PRECISE", "ISO.FLOOR",   "CEILING",
                            "CEILING.MATH",    "CEILING.PRECISE", "ISO.CEILING", "ECMA.CEILING"};
    const Case args[] = {
        {"(\"eight\",1/0)", "Error(Value)"}, {"(1/0,\"eight\")", "Error(DivZero)"},
        {"(\"\",NA())", "Error(Value)"},      {"(NA(),\"\")", "Error(NA)"},
        {"(A1,A2)", "Error(Value)"},          {"(A2,A1)", "Error(NA)"},
        {"(A3,1/0)", "Error(Value)"},         {"(\"8\",1/0)", "Error(DivZero)"},
        {"({\"x\",1},1/0)", "Array([Error(Value), Error(DivZero)])"},
    };
    for (const char* name : family)
        for (const Case& a : args)
            EXPECT_EQ(run(std::string("=") + name + a.formula, grid), a.expected) << name << a.formula;
    const FormulaCase cases[] = {
        {"=FLOOR.MATH(5,\"x\",1/0)", "Error(Value)"},
        {"=CEILING.MATH(5,1/0,\"x\")", "Error(DivZero)"},
        {"=CEILING.MATH(5,\"x\",0)", "Error(Value)"},
        // The same rule in every function the dispatcher converts for.
        {"=ROUND(\"x\",1/0)", "Error(Value)"},
        {"=PMT(\"x\",1/0,1)", "Error(Value)"},
        {"=DATE(2024,\"x\",NA())", "Error(Value)"},
        {"=MID(\"abc\",\"x\",1/0)", "Error(Value)"},
        {"=MID(\"abc\",1/0,\"x\")", "Error(DivZero)"},
        {"=NORM.DIST(\"x\",0,1,1/0)", "Error(Value)"},
        // A text that reads as a number or a date is no failure.
        {"=ROUND(\"2.5\",\"0\")", "Integer(3)"},
        {"=DAYS(\"2024-03-01\",\"2024-02-01\")", "Integer(29)"},
        // The add-in functions read their own texts: DEC2BIN refuses places
        // outside 1 to 10 before it reads the number.
        {"=DEC2BIN(\"E\",0)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaAggregates, RandomCallsEvaluateCleanly) {
    // Odd argument kinds and counts across the sums, rounding, criteria and
    // lookup functions: every call ends in a value or a message.
    const auto grid = cells({{"A1", I(1)},
                             {"A2", S("2")},
                             {"A3", S("b*")},
                             {"B1", B(true)},
                             {"B2", err(ExcelError::NA)},
                             {"B3", F(-2.5)},
                             {"C1", Variant(Array::list({I(1), S("x"), Variant()}))}});
    const char* atoms[] = {"A1",  "A2",    "B2",      "C1",    "A1:B3", "B3:A1", "A1:C1048576", "0",   "-1",
                           "2.5", "\"x\"", "\"\"",    "TRUE",  "\">1\"", "\"<>\"", "\"a~*\"",        "1/0", "Z9"};
    const char* fns[] = {"SUM",     "PRODUCT", "SUMSQ",      "COUNT",    "COUNTBLANK", "AVERAGE", "AVERAGEA",
                         "MAX",     "MIN",     "MAXA",       "MINA",     "ROUND",      "ROUNDUP", "TRUNC",
                         "INT",     "MROUND",  "CEILING",    "FLOOR",    "ISO.CEILING", "EVEN",   "ODD",
                         "MOD",     "QUOTIENT", "SIGN",      "ABS",      "COUNTIF",    "COUNTIFS", "SUMIF",
                         "SUMIFS",  "AVERAGEIF", "AVERAGEIFS", "MAXIFS", "MINIFS",     "VLOOKUP", "HLOOKUP",
                         "LOOKUP",  "MATCH"};
    std::mt19937 rng(2020);
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        if (depth > 2 || rng() % 3 == 0) return atoms[rng() % std::size(atoms)];
        std::string s = std::string(fns[rng() % std::size(fns)]) + "(";
        const int n = int(rng() % 6);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + gen(depth + 1);
        return s + ")";
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string text = "=" + gen(0);
        const std::string out = run(text, grid);
        EXPECT_NE(out.rfind("PARSE", 0), 0u) << text;
        EXPECT_NE(out, "ERR ") << text;
    }
}
