#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/functions/calendar.h"
#include "formula_test_cells.h"

using namespace formula_test;
using namespace formula::eval;
using verdamo_types::ExcelError;

using Case = FormulaCase;

TEST(FormulaDates, CalendarPrimitives) {
    struct Serial {
        int32_t y;
        uint32_t m, d;
        int64_t serial;
    };
    const Serial serials[] = {
        {1900, 1, 1, 1},   {1900, 2, 28, 59},      {1900, 3, 1, 61}, {1900, 3, 0, 60},
        {1900, 1, 0, 0},   {2021, 3, 5, 44260},    {9999, 12, 31, 2958465},
        {1899, 3, 1, 60},  // before 1900 only the months count
    };
    for (const auto& s : serials) EXPECT_EQ(date_to_serial(s.y, s.m, s.d), s.serial) << s.y << "-" << s.m << "-" << s.d;

    EXPECT_EQ(english_month_number(" SEPT "), 9.0);
    EXPECT_EQ(english_month_number("May"), 5.0);
    EXPECT_EQ(english_month_number("december"), 12.0);
    EXPECT_EQ(english_month_number("septe"), std::nullopt);
    EXPECT_EQ(english_month_number("ma"), std::nullopt);
    EXPECT_EQ(english_month_number(""), std::nullopt);
}

TEST(FormulaDates, BuildingDates) {
    const auto grid = cells({{"A1", F(std::numeric_limits<double>::infinity())},
                             {"A2", F(std::nan(""))},
                             {"A3", F(-1e300)},
                             {"A4", F(1e300)}});
    const Case cases[] = {
        {"=DATE(1900,2,29)", "Date(60)"},
        {"=DATE(1900,3,1)", "Date(61)"},
        {"=DATE(0,1,1)", "Date(1)"},
        {"=DATE(1899,12,31)", "Date(693962)"},
        {"=DATE(2021,13,1)", "Date(44562)"},
        {"=DATE(2021,0,1)", "Date(44166)"},
        {"=DATE(2021,1,32)", "Date(44228)"},
        {"=DATE(2021.9,3.9,5.9)", "Date(44260)"},
        {"=DATE(9999,12,31)", "Date(2958465)"},
        {"=DATE(1900,1,0)", "Error(Num)"},
        {"=DATE(1900,0,1)", "Error(Num)"},
        {"=DATE(10000,1,1)", "Error(Num)"},
        {"=DATE(-1,1,1)", "Error(Num)"},
        {"=DATE(9999,13,1)", "Error(Num)"},
        {"=DATE(9999,12,32)", "Error(Num)"},
        {"=DATE(2000,100000000000000000000,1)", "Error(Num)"},
        {"=DATE(2000,-100000000000000000000,1)", "Error(Num)"},
        {"=DATE(2000,1,100000000)", "Error(Num)"},
        {"=DATE(A1,1,1)", "Error(Value)"},
        {"=DATE(2000,A2,1)", "Error(Value)"},
        {"=DATE(2000,1,A3)", "ERR DATE: serial overflow"},
        {"=DATE(2000,1,A4)", "ERR DATE: serial overflow"},
        {"=DATE(\"x\",1,1)", "ERR Cannot convert 'x' to a number"},
        {"=DATE(NA(),1,1)", "ERR #N/A"},
        {"=DATE(2000,1)", "ERR DATE requires 3 arguments"},
        {"=TIME(12,0,0)", "Float(0.5)"},
        {"=TIME(25,0,0)", "Float(1.0416666666666667)"},
        {"=TIME(-1,0,0)", "Float(-0.041666666666666664)"},
        {"=TIME(0,0,0)", "Float(0.0)"},
        {"=TIME(1,2)", "ERR TIME requires 3 arguments"},
        {"=DAYS(DATE(2021,3,1),DATE(2021,2,1))", "Integer(28)"},
        {"=DAYS(1.9,0.1)", "Integer(1)"},
        {"=DAYS(1)", "ERR DAYS requires 2 arguments"},
        {"=DAYS(A4,-A4)", "Error(Num)"},
        {"=TODAY(1)", "ERR TODAY takes no arguments"},
        {"=NOW(1)", "ERR NOW takes no arguments"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaDates, ParsingDatesAndTimes) {
    const Case cases[] = {
        {"=DATEVALUE(\"2021-03-05T10:00\")", "Date(44260)"},
        {"=DATEVALUE(\" 2021-03-05 10:00:00 \")", "Date(44260)"},
        {"=DATEVALUE(\"2021/3/5\")", "Date(44260)"},
        {"=DATEVALUE(\"March 5, 2021\")", "Date(44260)"},
        {"=DATEVALUE(\"5 Mar 2021\")", "Date(44260)"},
        {"=DATEVALUE(\"5,march,2021\")", "Date(44260)"},
        {"=DATEVALUE(\"sept 1 2000\")", "Date(36770)"},
        {"=DATEVALUE(\"2021-02-30\")", "Date(44257)"},
        // Every separator reads year, month, day in that order.
        {"=DATEVALUE(\"5.3.2021\")", "Date(3907)"},
        {"=DATEVALUE(DATE(2021,3,5))", "Date(44260)"},
        {"=DATEVALUE(DATE(1900,2,29))", "Date(61)"},
        {"=DATEVALUE(\"10000-1-1\")", "Error(Num)"},
        {"=DATEVALUE(\"5-Mar-2021\")", "ERR DATEVALUE: cannot parse '5-Mar-2021'"},
        {"=DATEVALUE(45000)", "ERR DATEVALUE: cannot parse '45000'"},
        // The "t" of Oct starts a time part because a ":" follows.
        {"=DATEVALUE(\"Oct 5 2021 10:30\")", "ERR DATEVALUE: cannot parse 'Oct 5 2021 10:30'"},
        {"=DATEVALUE(\"Mar 5 2021 x\")", "ERR DATEVALUE: cannot parse 'Mar 5 2021 x'"},
        {"=DATEVALUE(\" 2021-3-5-1 \")", "ERR DATEVALUE: cannot parse ' 2021-3-5-1 '"},
        {"=DATEVALUE(\"2021--5\")", "ERR DATEVALUE: cannot parse '2021--5'"},
        {"=DATEVALUE(NA())", "ERR DATEVALUE: cannot parse '#N/A'"},
        {"=DATEVALUE()", "ERR DATEVALUE requires 1 argument"},
        {"=TIMEVALUE(\"12:00 am\")", "Float(0.0)"},
        {"=TIMEVALUE(\"12:30 PM\")", "Float(0.5208333333333334)"},
        {"=TIMEVALUE(\"0:0:0\")", "Float(0.0)"},
        {"=TIMEVALUE(\" 6:00 \")", "Float(0.25)"},
        {"=TIMEVALUE(\"1.5:00\")", "Float(0.0625)"},
        {"=TIMEVALUE(\"13:00 pm\")", "ERR TIMEVALUE: cannot parse '13:00 pm'"},
        {"=TIMEVALUE(\"24:00\")", "ERR TIMEVALUE: cannot parse '24:00'"},
        {"=TIMEVALUE(\"10:60\")", "ERR TIMEVALUE: cannot parse '10:60'"},
        {"=TIMEVALUE(\"10:00:00:00\")", "ERR TIMEVALUE: cannot parse '10:00:00:00'"},
        {"=TIMEVALUE(\"2021-03-05 10:00\")", "ERR TIMEVALUE: cannot parse '2021-03-05 10:00'"},
        {"=TIMEVALUE(\"pm\")", "ERR TIMEVALUE: cannot parse 'pm'"},
        {"=TIMEVALUE(1,2)", "ERR TIMEVALUE requires 1 argument"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaDates, TakingDatesApartAndShiftingMonths) {
    const auto grid = cells({{"A1", F(std::numeric_limits<double>::infinity())}});
    const Case cases[] = {
        {"=YEAR(60)", "Integer(1900)"},
        {"=MONTH(60)", "Integer(3)"},
        {"=DAY(60)", "Integer(1)"},
        {"=DAY(61)", "Integer(1)"},
        {"=DAY(0)", "Integer(0)"},
        {"=MONTH(0)", "Integer(1)"},
        {"=YEAR(0)", "Integer(1900)"},
        {"=YEAR(44260.9)", "Integer(2021)"},
        {"=YEAR(2958465)", "Integer(9999)"},
        // Beyond 9999-12-31 (or before serial 0) there is no date to take apart.
        {"=YEAR(2958466)", "Error(Num)"},
        {"=YEAR(1000000000000000)", "Error(Num)"},
        {"=MONTH(-1)", "Error(Num)"},
        {"=DAY(A1)", "Error(Num)"},
        {"=YEAR(\"2021-03-05\")", "ERR Cannot convert '2021-03-05' to a number"},
        {"=YEAR()", "ERR YEAR requires 1 argument"},
        {"=MONTH(1,2)", "ERR MONTH requires 1 argument"},
        {"=DAY()", "ERR DAY requires 1 argument"},
        {"=HOUR(-0.25)", "Integer(6)"},
        {"=HOUR(1.75)", "Integer(18)"},
        // The fraction is rounded to the millisecond before it is split.
        {"=SECOND(TIME(0,0,11))", "Integer(11)"},
        {"=MINUTE(TIME(0,1,1))", "Integer(1)"},
        {"=SECOND(TIME(0,1,1))", "Integer(1)"},
        {"=HOUR(TIME(23,59,59))", "Integer(23)"},
        {"=MINUTE(TIME(23,59,59))", "Integer(59)"},
        {"=SECOND(TIME(23,59,59))", "Integer(59)"},
        {"=HOUR(0.99999999999)", "Integer(0)"},
        {"=SECOND(0.99999999999)", "Integer(0)"},
        {"=HOUR(A1)", "Integer(0)"},
        {"=HOUR(\"x\")", "ERR Cannot convert 'x' to a number"},
        {"=HOUR()", "ERR HOUR requires 1 argument"},
        {"=MINUTE()", "ERR MINUTE requires 1 argument"},
        {"=SECOND()", "ERR SECOND requires 1 argument"},
        {"=EDATE(DATE(2021,1,31),1)", "Date(44255)"},
        {"=EDATE(DATE(2020,3,31),-1)", "Date(43890)"},
        {"=EDATE(0,1)", "Date(31)"},
        {"=EDATE(DATE(2021,3,5),2.9)", "Date(44321)"},
        {"=EOMONTH(DATE(1900,2,10),0)", "Date(59)"},
        {"=EOMONTH(DATE(2021,1,15),-13)", "Date(43830)"},
        {"=EOMONTH(DATE(9999,12,1),0)", "Date(2958465)"},
        {"=EDATE(2958465,1)", "Error(Num)"},
        {"=EOMONTH(1,-1)", "Error(Num)"},
        {"=EDATE(1000000000000000,1)", "Error(Num)"},
        {"=EDATE(DATE(2000,1,1),100000000000000000000)", "Error(Num)"},
        {"=EOMONTH(DATE(2000,1,1),-100000000000000000000)", "Error(Num)"},
        {"=EDATE(1)", "ERR EDATE requires 2 arguments"},
        {"=EOMONTH(1)", "ERR EOMONTH requires 2 arguments"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaDates, TodayAndNowReadTheSameClock) {
    // Retried in the unlikely case the clock crosses midnight between reads.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto t1 = eval_func("TODAY", {}, {});
        const auto now = eval_func("NOW", {}, {});
        const auto t2 = eval_func("TODAY", {}, {});
        ASSERT_TRUE(t1 && now && t2);
        ASSERT_TRUE(t1->is_date() && now->is_float());
        if (*t1 != *t2) continue;
        EXPECT_GT(t1->as_date().serial, 45000);  // after 2023
        EXPECT_EQ(static_cast<int64_t>(std::trunc(now->as_float())), t1->as_date().serial);
        return;
    }
    FAIL() << "clock kept crossing midnight";
}

TEST(FormulaDates, EverySerialAgreesWithAPlainCalendarWalk) {
    // Independent reference: walk the calendar a day at a time from
    // 1899-12-31, serial 60 (the fictitious 1900-02-29) reading as 1900-03-01.
    // Each date goes through YEAR, MONTH and DAY, and back through DATE.
    std::vector<formula::ast::FormulaExpr> one{formula::ast::make_number(0)};
    std::vector<formula::ast::FormulaExpr> three{formula::ast::make_number(0), formula::ast::make_number(0),
                                                 formula::ast::make_number(0)};
    const formula::CellMap none;
    auto int_of = [&](const char* fn) {
        auto r = eval_func(fn, one, none);
        return r && r->is_integer() ? r->as_int() : -1;
    };
    int64_t y = 1899, m = 12, d = 31;
    for (int64_t s = 1; s <= verdamo_types::MAX_DATE_SERIAL; ++s) {
        if (s != 61) {
            if (++d > verdamo_types::days_in_month(y, static_cast<unsigned>(m))) {
                d = 1;
                if (++m > 12) {
                    m = 1;
                    ++y;
                }
            }
        }
        one[0].as<formula::ast::Number>().value = static_cast<double>(s);
        ASSERT_EQ(int_of("YEAR"), y) << s;
        ASSERT_EQ(int_of("MONTH"), m) << s;
        ASSERT_EQ(int_of("DAY"), d) << s;
        three[0].as<formula::ast::Number>().value = static_cast<double>(y);
        three[1].as<formula::ast::Number>().value = static_cast<double>(m);
        three[2].as<formula::ast::Number>().value = static_cast<double>(d);
        auto back = eval_func("DATE", three, none);
        ASSERT_TRUE(back && back->is_date()) << s;
        ASSERT_EQ(back->as_date().serial, s == 60 ? 61 : s);
    }
}
