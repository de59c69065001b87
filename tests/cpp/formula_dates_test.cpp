/*
 * Checks the spreadsheet date and time functions: building, parsing, splitting and shifting dates,
 * week numbers, working days and day counts. Most tests run a table of formulas, each paired with
 * the printed form of its expected result, some over a small grid of cells for values that are
 * awkward to write in a formula. Others compare the functions with slower references computed
 * here, by walking a calendar, using chrono or running seeded random trials. Serials follow the
 * 1900 system, where 1 is 1900-01-01 and 60 a fictitious 29 February, except in the test that
 * holds a scope for the 1904 system. The last test holds a similar scope to pin the clock.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formula/eval/date_system.h"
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
    // Day 0 of a month means the day before its first, so 1900-03-00 lands on the fictitious 60
    // and 1900-01-00 on 0. The year 1899 row gives 31 + 28 + 1 = 60 for 1 March, one less than the
    // 61 of 1900, because the extra February day belongs to 1900 alone.
    const Serial serials[] = {
        {1900, 1, 1, 1},   {1900, 2, 28, 59},      {1900, 3, 1, 61}, {1900, 3, 0, 60},
        {1900, 1, 0, 0},   {2021, 3, 5, 44260},    {9999, 12, 31, 2958465},
        {1899, 3, 1, 60},  // before 1900 only the months count
    };
    // The date is streamed into the message because a failed comparison would otherwise show two
    // serials without telling which row they came from.
    for (const auto& s : serials) EXPECT_EQ(date_to_serial(s.y, s.m, s.d), s.serial) << s.y << "-" << s.m << "-" << s.d;

    // Month names match without regard to case or surrounding spaces. "SEPT" is accepted next to
    // the full name, but a partial spelling such as "septe" or the ambiguous "ma" must give no
    // month at all instead of the nearest one.
    EXPECT_EQ(english_month_number(" SEPT "), 9.0);
    EXPECT_EQ(english_month_number("May"), 5.0);
    EXPECT_EQ(english_month_number("december"), 12.0);
    EXPECT_EQ(english_month_number("septe"), std::nullopt);
    EXPECT_EQ(english_month_number("ma"), std::nullopt);
    EXPECT_EQ(english_month_number(""), std::nullopt);
}

TEST(FormulaDates, BuildingDates) {
    // Infinity and NaN have no literal in a formula, so they come from cells. DATE answers Value
    // for these two but Num for the finite 1e300 and -1e300, which are numbers that lie far
    // outside the range of days.
    const auto grid = cells({{"A1", F(std::numeric_limits<double>::infinity())},
                             {"A2", F(std::nan(""))},
                             {"A3", F(-1e300)},
                             {"A4", F(1e300)}});
    // Years below 1900 have 1900 added: 0 becomes 1900, and 1899 becomes 3799, hence 693962.
    // Months and days may run over in either direction, so month 13 of 2021 is January 2022
    // (44562) and month 0 is December 2020 (44166). Only the final serial is held to 0 through
    // 2958465. TIME sums its parts first, so 1 hour and -30 minutes make 30 minutes, 30/1440 =
    // 0.0208..., while a negative sum is Num.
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
        {"=DATE(1900,1,0)", "Date(0)"},  // 1900-01-00, the day before the first
        {"=DATE(1900,1,-1)", "Error(Num)"},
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
        {"=DATE(2000,1,A3)", "Error(Num)"},
        {"=DATE(2000,1,A4)", "Error(Num)"},
        {"=DATE(\"x\",1,1)", "Error(Value)"},
        {"=DATE(NA(),1,1)", "Error(NA)"},
        {"=DATE(2000,1)", "Error(Value)"},
        {"=TIME(12,0,0)", "Float(0.5)"},
        {"=TIME(25,0,0)", "Float(0.041666666666666664)"},  // whole days wrap away
        {"=TIME(24,0,0)", "Float(0.0)"},
        {"=TIME(1,-30,0)", "Float(0.020833333333333332)"},  // combined before wrapping
        {"=TIME(0,0,-1)", "Error(Num)"},
        {"=TIME(-1,0,0)", "Error(Num)"},
        {"=TIME(0,0,0)", "Float(0.0)"},
        {"=TIME(1,2)", "Error(Value)"},
        {"=DAYS(DATE(2021,3,1),DATE(2021,2,1))", "Integer(28)"},
        {"=DAYS(1.9,0.1)", "Integer(1)"},
        {"=DAYS(1)", "Error(Value)"},
        {"=DAYS(A4,-A4)", "Error(Num)"},
        {"=TODAY(1)", "Error(Value)"},
        {"=NOW(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaDates, ParsingDatesAndTimes) {
    // Spaces around the text are refused by DATEVALUE but accepted by TIMEVALUE, as " 6:00 "
    // shows. Hours may exceed 23 when no am or pm follows: "30:00" is 1.25 days, of which 0.25
    // stays. Minutes get no such freedom, so "10:60" fails, and "13:00 pm" fails because a 12-hour
    // clock has no 13. "12:00 am" is the start of the day and "12:30 PM" is 750/1440 = 0.5208....
    const Case cases[] = {
        {"=DATEVALUE(\"2021-03-05T10:00\")", "Date(44260)"},
        // Spaces around a date make it text, as they do for "+0".
        {"=DATEVALUE(\" 2021-03-05 10:00:00 \")", "Error(Value)"},
        {"=DATEVALUE(\"2021-03-05 10:00:00\")", "Date(44260)"},
        {"=DATEVALUE(\"2021/3/5\")", "Date(44260)"},
        {"=DATEVALUE(\"March 5, 2021\")", "Date(44260)"},
        {"=DATEVALUE(\"5 Mar 2021\")", "Date(44260)"},
        {"=DATEVALUE(\"5-Mar-2021\")", "Date(44260)"},
        {"=DATEVALUE(\"sept 1 2000\")", "Date(36770)"},
        {"=DATEVALUE(\"Oct 5 2021 10:30\")", "Date(44474)"},
        // A date a function gives is a number, and a number is no date text.
        {"=DATEVALUE(DATE(2021,3,5))", "Error(Value)"},
        {"=DATEVALUE(\"2/29/1900\")", "Date(60)"},
        // A time alone is day 0; a number is no date; impossible dates and
        // other texts do not read.
        {"=DATEVALUE(\"10:30 PM\")", "Date(0)"},
        {"=DATEVALUE(45000)", "Error(Value)"},
        {"=DATEVALUE(\"5,march,2021\")", "Error(Value)"},
        {"=DATEVALUE(\"2021-02-30\")", "Error(Value)"},
        {"=DATEVALUE(\"5.3.2021\")", "Error(Value)"},
        {"=DATEVALUE(\"10000-1-1\")", "Error(Value)"},
        {"=DATEVALUE(\"Mar 5 2021 x\")", "Error(Value)"},
        {"=DATEVALUE(\" 2021-3-5-1 \")", "Error(Value)"},
        {"=DATEVALUE(\"2021--5\")", "Error(Value)"},
        {"=DATEVALUE(NA())", "Error(NA)"},
        {"=DATEVALUE()", "Error(Value)"},
        {"=TIMEVALUE(\"12:00 am\")", "Float(0.0)"},
        {"=TIMEVALUE(\"12:30 PM\")", "Float(0.5208333333333334)"},
        {"=TIMEVALUE(\"0:0:0\")", "Float(0.0)"},
        {"=TIMEVALUE(\" 6:00 \")", "Float(0.25)"},
        // The date part is dropped, and whole days of an elapsed time.
        {"=TIMEVALUE(\"2021-03-05 10:00\")", "Float(0.4166666666666667)"},
        {"=TIMEVALUE(\"2021-03-05\")", "Float(0.0)"},
        {"=TIMEVALUE(\"24:00\")", "Float(0.0)"},
        {"=TIMEVALUE(\"30:00\")", "Float(0.25)"},
        {"=TIMEVALUE(\"1.5:00\")", "Error(Value)"},
        {"=TIMEVALUE(\"13:00 pm\")", "Error(Value)"},
        {"=TIMEVALUE(\"10:60\")", "Error(Value)"},
        {"=TIMEVALUE(\"10:00:00:00\")", "Error(Value)"},
        {"=TIMEVALUE(\"pm\")", "Error(Value)"},
        {"=TIMEVALUE(\"0.5\")", "Error(Value)"},
        {"=TIMEVALUE(1,2)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaDates, TakingDatesApartAndShiftingMonths) {
    // Infinity separates the two families of functions: DAY needs a real serial and answers Num,
    // while HOUR answers 0 for the same cell.
    const auto grid = cells({{"A1", F(std::numeric_limits<double>::infinity())}});
    // Month shifts clamp the day to the target month: 31 January 1900 plus one month is the 29
    // February at serial 60, and twelve months after that is 28 February 1901, serial 425. A
    // fractional month count is truncated, so 2.9 shifts by 2. HOUR works on the size of the
    // fraction, which makes -0.25 read as 6 and not 18. A fraction of 0.99999999999 rounds up to a
    // full day, so its hour and second are both 0 and not 23 and 59.
    const Case cases[] = {
        {"=YEAR(60)", "Integer(1900)"},
        {"=MONTH(60)", "Integer(2)"},
        {"=DAY(60)", "Integer(29)"},
        {"=DAY(61)", "Integer(1)"},
        // Serial 60 is 1900-02-29, the leap day the common application counts.
        {"=DAY(59)", "Integer(28)"},
        {"=MONTH(61)", "Integer(3)"},
        {"=WEEKDAY(60)", "Integer(4)"},
        {"=DATE(1900,2,29)", "Date(60)"},
        {"=DATE(1900,3,1)", "Date(61)"},
        {"=DATEVALUE(\"1900-02-29\")", "Date(60)"},
        {"=EOMONTH(32,0)", "Date(60)"},
        {"=EDATE(31,1)", "Date(60)"},
        {"=EDATE(60,12)", "Date(425)"},
        {"=DAYS360(59,61)", "Integer(3)"},
        {"=DATEDIF(59,61,\"d\")", "Integer(2)"},
        {"=TEXT(60,\"d mmm yyyy\")", "Str(\"29 Feb 1900\")"},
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
        {"=YEAR(\"2021-03-05\")", "Integer(2021)"},
        {"=YEAR(\"2021-02-30\")", "Error(Value)"},
        {"=YEAR()", "Error(Value)"},
        {"=MONTH(1,2)", "Error(Value)"},
        {"=DAY()", "Error(Value)"},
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
        {"=HOUR(\"x\")", "Error(Value)"},
        {"=HOUR()", "Error(Value)"},
        {"=MINUTE()", "Error(Value)"},
        {"=SECOND()", "Error(Value)"},
        {"=EDATE(DATE(2021,1,31),1)", "Date(44255)"},
        {"=EDATE(DATE(2020,3,31),-1)", "Date(43890)"},
        {"=EDATE(0,1)", "Date(31)"},
        {"=EDATE(DATE(2021,3,5),2.9)", "Date(44321)"},
        {"=EOMONTH(DATE(1900,2,10),0)", "Date(60)"},
        {"=EOMONTH(DATE(2021,1,15),-13)", "Date(43830)"},
        {"=EOMONTH(DATE(9999,12,1),0)", "Date(2958465)"},
        {"=EDATE(2958465,1)", "Error(Num)"},
        {"=EOMONTH(1,-1)", "Error(Num)"},
        {"=EDATE(1000000000000000,1)", "Error(Num)"},
        {"=EDATE(DATE(2000,1,1),100000000000000000000)", "Error(Num)"},
        {"=EOMONTH(DATE(2000,1,1),-100000000000000000000)", "Error(Num)"},
        {"=EDATE(1)", "Error(Value)"},
        {"=EOMONTH(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// NOW is read between two TODAY calls. If both give the same day, the reading in the middle must
// belong to that day too, so the comparison can't fail merely because of midnight.
TEST(FormulaDates, TodayAndNowReadTheSameClock) {
    // Retried in the unlikely case the clock crosses midnight between reads.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto t1 = eval_func("TODAY", {}, {});
        const auto now = eval_func("NOW", {}, {});
        const auto t2 = eval_func("TODAY", {}, {});
        // All three results are checked before they are dereferenced below, and their kinds before
        // as_date and as_float are used: TODAY gives a Date value, NOW a plain float.
        ASSERT_TRUE(t1 && now && t2);
        ASSERT_TRUE(t1->is_date() && now->is_float());
        // The two days differ, so NOW could belong to either one; the attempt proves nothing and
        // is repeated.
        if (*t1 != *t2) continue;
        EXPECT_GT(t1->as_date().serial, 45000);  // after 2023
        // The whole part of NOW is the day's serial and the fraction is the time of day, so
        // truncation leaves the number that TODAY holds.
        EXPECT_EQ(static_cast<int64_t>(std::trunc(now->as_float())), t1->as_date().serial);
        return;
    }
    // Reached only when all three attempts saw the day change, because an attempt that gets past
    // the comparison of the two days returns.
    FAIL() << "clock kept crossing midnight";
}

TEST(FormulaDates, EverySerialAgreesWithAPlainCalendarWalk) {
    // Independent reference: walk the calendar a day at a time from
    // 1899-12-31, through the fictitious 1900-02-29 (serial 60), as the
    // common application counts. Each date goes through YEAR, MONTH and DAY,
    // and back through DATE.
    std::vector<formula::ast::FormulaExpr> one{formula::ast::make_number(0)};
    // The argument nodes are built once and their values overwritten for each serial. That avoids
    // parsing a formula several times for each of nearly three million days.
    std::vector<formula::ast::FormulaExpr> three{formula::ast::make_number(0), formula::ast::make_number(0),
                                                 formula::ast::make_number(0)};
    const formula::CellMap none;
    // A missing or non-integer result becomes -1, which equals no year, month or day of the walk,
    // so the caller's assertion fails instead of dereferencing an empty result.
    auto int_of = [&](const char* fn) {
        auto r = eval_func(fn, one, none);
        return r && r->is_integer() ? r->as_int() : -1;
    };
    // The walk starts one day before serial 1 because the loop advances before it compares. The
    // first step takes day 31 to 32, past December's end, and rolls over to 1900-01-01 for s = 1.
    int64_t y = 1899, m = 12, d = 31;
    for (int64_t s = 1; s <= verdamo_types::MAX_DATE_SERIAL; ++s) {
        // February 1900 is given 29 days by hand, as the real calendar has 28. The walk then
        // reaches 29 February at serial 60 and 1 March at 61; without the exception each later
        // date would be one serial early.
        const int64_t month_days = y == 1900 && m == 2 ? 29 : verdamo_types::days_in_month(y, static_cast<unsigned>(m));
        if (++d > month_days) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        one[0].as<formula::ast::Number>().value = static_cast<double>(s);
        // These are fatal assertions on purpose of volume: one shift in the calendar would make
        // almost every later serial fail, so the test ends at the first mismatch and prints its
        // serial.
        ASSERT_EQ(int_of("YEAR"), y) << s;
        ASSERT_EQ(int_of("MONTH"), m) << s;
        ASSERT_EQ(int_of("DAY"), d) << s;
        three[0].as<formula::ast::Number>().value = static_cast<double>(y);
        three[1].as<formula::ast::Number>().value = static_cast<double>(m);
        three[2].as<formula::ast::Number>().value = static_cast<double>(d);
        // The way back can use DATE directly because the walk's years run from 1900 up, so the
        // rule that adds 1900 to small years never applies.
        auto back = eval_func("DATE", three, none);
        ASSERT_TRUE(back && back->is_date()) << s;
        ASSERT_EQ(back->as_date().serial, s);
    }
}

TEST(FormulaDates, WeekdaysAndWeekNumbers) {
    // Serial 1 counts as a Sunday, and negative serials still have a weekday. 2021-01-01 is a
    // Friday, which shows the numbering: 6 when Sunday is 1, 5 when Monday is 1, 4 when Monday is
    // 0 (type 3), and 7 under type 16, where Saturday is 1. WEEKNUM's second argument moves the
    // day a week starts on: Sunday 2021-01-03 opens week 2 by default but still closes week 1 when
    // weeks begin on Monday. Type 21 gives the ISO week, so 2021-12-31 is in week 52 and not 53.
    const Case cases[] = {
        {"=WEEKDAY(1)", "Integer(1)"},
        {"=WEEKDAY(0)", "Integer(7)"},
        {"=WEEKDAY(-1)", "Integer(6)"},
        {"=WEEKDAY(DATE(2021,1,1))", "Integer(6)"},
        {"=WEEKDAY(DATE(2021,1,1),2)", "Integer(5)"},
        {"=WEEKDAY(DATE(2021,1,1),3)", "Integer(4)"},
        {"=WEEKDAY(DATE(2021,1,1)+0.9,11)", "Integer(5)"},
        {"=WEEKDAY(DATE(2021,1,2),16)", "Integer(1)"},
        {"=WEEKDAY(DATE(2021,1,1),16)", "Integer(7)"},
        {"=WEEKDAY(DATE(2021,1,1),12)", "Integer(4)"},
        {"=WEEKDAY(DATE(2021,1,1),17)", "Integer(6)"},
        {"=WEEKDAY(1,0)", "Error(Num)"},
        {"=WEEKDAY(1,4)", "Error(Num)"},
        {"=WEEKDAY(1,18)", "Error(Num)"},
        // An empty return_type reads as 0.
        {"=WEEKDAY(1,)", "Error(Num)"},
        {"=WEEKDAY(1,1.5)", "Integer(1)"},
        {"=WEEKDAY(1,-1)", "Error(Num)"},
        {"=WEEKDAY(1,4294967296)", "Error(Num)"},
        {"=WEEKDAY(\"x\")", "Error(Value)"},
        {"=WEEKDAY()", "Error(Value)"},
        {"=WEEKNUM(DATE(2021,1,3))", "Integer(2)"},
        {"=WEEKNUM(DATE(2021,1,3),2)", "Integer(1)"},
        {"=WEEKNUM(DATE(2021,12,31))", "Integer(53)"},
        {"=WEEKNUM(DATE(2021,12,31),21)", "Integer(52)"},
        {"=WEEKNUM(DATE(2021,1,1),16)", "Integer(1)"},
        {"=WEEKNUM(DATE(2021,1,2),16)", "Integer(2)"},
        {"=WEEKNUM(0)", "Integer(1)"},
        {"=WEEKNUM(1,3)", "Error(Num)"},
        {"=WEEKNUM(1,)", "Error(Num)"},
        {"=WEEKNUM(-1)", "Error(Num)"},
        {"=WEEKNUM(2958466)", "Error(Num)"},
        {"=WEEKNUM(1,2.5)", "Integer(1)"},
        {"=WEEKNUM(1,2,3)", "Error(Value)"},
        {"=ISOWEEKNUM(DATE(2021,1,1))", "Integer(53)"},
        {"=ISOWEEKNUM(DATE(2019,12,30))", "Integer(1)"},
        {"=ISOWEEKNUM(0)", "Integer(52)"},
        {"=ISOWEEKNUM(1)", "Integer(52)"},
        {"=ISOWEEKNUM(2)", "Integer(1)"},
        {"=ISOWEEKNUM(2958465)", "Integer(52)"},
        {"=ISOWEEKNUM(-1)", "Error(Num)"},
        {"=ISOWEEKNUM()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaDates, IsoWeekOfEverySerialMatchesTheCalendar) {
    // Reference: the ISO week is the week of that week's Thursday in its year.
    using namespace std::chrono;
    std::vector<formula::ast::FormulaExpr> one{formula::ast::make_number(0)};
    const formula::CellMap none;
    // The reference starts at 1900-03-01 because serials from 61 on line up with the real
    // calendar. Earlier ones are displaced by the fictitious 29 February, and chrono has no such
    // day.
    const sys_days serial_61{year{1900} / 3 / 1};
    for (int64_t s = 61; s <= verdamo_types::MAX_DATE_SERIAL; ++s) {
        const sys_days day = serial_61 + days{s - 61};
        // Subtracting weekdays in chrono gives 0 to 6 days, never a negative count, so this steps
        // back to the Monday of the week and then forward to its Thursday.
        const sys_days thursday = day - (weekday{day} - Monday) + days{3};
        // The year is taken from the Thursday, not from the day itself, since a week can belong to
        // a neighbouring year. For 2021-01-01 the Thursday is 2020-12-31, 365 days after 1 January
        // 2020, and 365 / 7 + 1 gives week 53.
        const sys_days jan1{year_month_day{thursday}.year() / 1 / 1};
        const int64_t week = (thursday - jan1).count() / 7 + 1;
        one[0].as<formula::ast::Number>().value = static_cast<double>(s);
        const auto r = eval_func("ISOWEEKNUM", one, none);
        ASSERT_TRUE(r && r->is_integer() && r->as_int() == week) << s << " " << show(r);
    }
}

TEST(FormulaDates, WorkingDays) {
    // A1:A4 hold holidays with a text and an error among them, E1:E3 the
    // same without the error; B1 is a holiday on a Saturday; C1:C2 are left
    // empty; D1:D4 hold huge serials.
    const auto grid = cells({{"A1", Variant::date(44200)},
                             {"A2", S("x")},
                             {"A3", Variant::error(ExcelError::Num)},
                             {"A4", F(44201.7)},
                             {"E1", Variant::date(44200)},
                             {"E2", S("x")},
                             {"E3", F(44201.7)},
                             {"B1", Variant::date(44198)},
                             {"D1", F(1e300)},
                             {"D2", F(-9e18)},
                             {"D3", F(9e18)},
                             {"D4", F(7e18)}});
    // Serial 44197 is Friday 2021-01-01. With E1:E3 as holidays, Monday 44200 and Tuesday 44201
    // (from 44201.7) drop out and the text is ignored, so one working day later is 44202. WORKDAY
    // leaves a count of 0 on the start, even on a Saturday. A weekend string has seven characters
    // from Monday on, with 1 for a day off. NETWORKDAYS includes both ends and is negative for
    // reversed dates. The huge serials need arithmetic, not a loop: from 7e18 back to 1, five days
    // in seven make -5e18, while a span of 1.8e19 overflows 64 bits and is Num.
    const Case cases[] = {
        {"=WORKDAY(DATE(2021,1,1),1)", "Date(44200)"},
        {"=WORKDAY(DATE(2021,1,1),-1)", "Date(44196)"},
        {"=WORKDAY(DATE(2021,1,1),0)", "Date(44197)"},
        {"=WORKDAY(DATE(2021,1,2),0)", "Date(44198)"},
        {"=WORKDAY(DATE(2021,1,2),1)", "Date(44200)"},
        {"=WORKDAY(DATE(2021,1,1),1.9)", "Date(44200)"},
        {"=WORKDAY(DATE(2021,1,1),1,DATE(2021,1,4))", "Date(44201)"},
        {"=WORKDAY(DATE(2021,1,1),1,E1:E3)", "Date(44202)"},
        {"=WORKDAY(DATE(2021,1,1),1,A1:A4)", "Error(Num)"},
        {"=WORKDAY(DATE(2021,1,1),1,B1)", "Date(44200)"},
        {"=WORKDAY(DATE(2021,1,8),-4,E1:E3)", "Date(44196)"},
        {"=WORKDAY(DATE(2021,1,8),-4,A1:A4)", "Error(Num)"},
        {"=WORKDAY(DATE(2021,1,1),10)", "Date(44211)"},
        {"=WORKDAY(DATE(2021,1,1),-10)", "Date(44183)"},
        {"=WORKDAY.INTL(DATE(2021,1,1),1,11)", "Date(44198)"},
        {"=WORKDAY.INTL(DATE(2021,1,1),1,\"0000011\")", "Date(44200)"},
        {"=WORKDAY.INTL(DATE(2021,1,1),1,,DATE(2021,1,4))", "Date(44201)"},
        // A weekend of every day is no weekend, even for a count of 0.
        {"=WORKDAY.INTL(1,5,\"1111111\")", "Error(Value)"},
        {"=WORKDAY.INTL(1,0,\"1111111\")", "Error(Value)"},
        {"=WORKDAY.INTL(DATE(2024,3,15),0,\"1111111\")", "Error(Value)"},
        {"=WORKDAY.INTL(1,0,\"1111110\")", "Date(1)"},
        {"=WORKDAY.INTL(1,1,8)", "Error(Num)"},
        {"=WORKDAY(1,1000000000000000)", "Error(Num)"},
        {"=WORKDAY(1,-1000000000000000000)", "Error(Num)"},
        {"=WORKDAY(1,-1)", "Error(Num)"},
        {"=WORKDAY(2958465,1)", "Error(Num)"},
        {"=WORKDAY(1,D1)", "Error(Num)"},
        {"=WORKDAY(1)", "Error(Value)"},
        {"=WORKDAY.INTL(1,1,1,1,1)", "Error(Value)"},
        {"=NETWORKDAYS(DATE(2021,1,1),DATE(2021,1,10))", "Integer(6)"},
        {"=NETWORKDAYS(DATE(2021,1,10),DATE(2021,1,1))", "Integer(-6)"},
        {"=NETWORKDAYS(DATE(2021,1,2),DATE(2021,1,2))", "Integer(0)"},
        {"=NETWORKDAYS(DATE(2021,1,1),DATE(2021,1,10),E1:E3)", "Integer(4)"},
        {"=NETWORKDAYS(DATE(2021,1,1),DATE(2021,1,10),A1:A4)", "Error(Num)"},
        {"=NETWORKDAYS(DATE(2021,1,1),DATE(2021,1,10),B1)", "Integer(6)"},
        {"=NETWORKDAYS(-10,10)", "Integer(15)"},
        {"=NETWORKDAYS(D2,D3)", "Error(Num)"},
        {"=NETWORKDAYS(D4,1)", "Integer(-5000000000000000000)"},
        {"=NETWORKDAYS.INTL(2,8)", "Integer(5)"},
        {"=NETWORKDAYS.INTL(8,2)", "Integer(-5)"},
        {"=NETWORKDAYS.INTL(2,8,11)", "Integer(6)"},
        {"=NETWORKDAYS.INTL(2,8,\"1111111\")", "Integer(0)"},
        {"=NETWORKDAYS.INTL(2,8,\"1111110\")", "Integer(1)"},
        {"=NETWORKDAYS.INTL(2,8,TRUE)", "Integer(5)"},
        {"=NETWORKDAYS.INTL(2,8,8)", "Error(Num)"},
        {"=NETWORKDAYS.INTL(2,8,-3)", "Error(Num)"},
        {"=NETWORKDAYS.INTL(2,8,1.5)", "Integer(5)"},
        {"=NETWORKDAYS.INTL(2,8,\"000001\")", "Error(Value)"},
        {"=NETWORKDAYS.INTL(2,8,\"0000012\")", "Error(Value)"},
        {"=NETWORKDAYS.INTL(2,8,\"x\"&1)", "Error(Value)"},
        {"=NETWORKDAYS.INTL(2,8,NA())", "Error(NA)"},
        // A weekend cell left empty reads as code 0.
        {"=NETWORKDAYS.INTL(2,8,C1)", "Error(Num)"},
        // Written empty, weekend and holidays take their defaults; an empty
        // cell among the holidays is serial 0.
        {"=NETWORKDAYS.INTL(DATE(2021,1,1),DATE(2021,1,10),,DATE(2021,1,4))", "Integer(5)"},
        {"=NETWORKDAYS.INTL(0,6,\"0000000\",)", "Integer(7)"},
        {"=NETWORKDAYS.INTL(0,6,\"0000000\",C1:C2)", "Integer(6)"},
        {"=NETWORKDAYS(1,2,NA())", "Error(NA)"},
        {"=NETWORKDAYS(1)", "Error(Value)"},
        {"=NETWORKDAYS.INTL(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

namespace {

// The day-by-day walk the closed forms replace, kept as the reference.
int monday_based(int64_t d) { return static_cast<int>(((d + 5) % 7 + 7) % 7); }

// Steps from the start one day at a time until n working days have been met, backwards for a
// negative n. The start itself isn't tested, so n = 0 returns it even on a day off. The mask must
// leave at least one working day unless n is 0, or the loop would never end; the caller sorts out
// a mask of seven ones first.
int64_t walk_workday(int64_t start, int64_t n, const std::string& mask, const std::set<int64_t>& holidays) {
    int64_t cur = start;
    const int64_t step = n < 0 ? -1 : 1;
    for (int64_t left = n < 0 ? -n : n; left > 0;) {
        cur += step;
        // A day off moves the date but not the count. A holiday that falls on a weekend is skipped
        // once, like any other day off. Serial 2 maps to index 0, Monday, and serial 1 to index 6;
        // the second remainder in monday_based keeps the index within 0 to 6 for negative serials,
        // whose first remainder can be negative in C++.
        if (mask[monday_based(cur)] == '1' || holidays.count(cur)) continue;
        --left;
    }
    return cur;
}

// Both ends are counted, so a single working day from a to a gives 1. The loop runs from the
// smaller to the larger serial, and the order of the arguments only decides the sign.
int64_t walk_networkdays(int64_t a, int64_t b, const std::string& mask, const std::set<int64_t>& holidays) {
    int64_t count = 0;
    for (int64_t d = std::min(a, b); d <= std::max(a, b); ++d)
        if (mask[monday_based(d)] == '0' && !holidays.count(d)) ++count;
    return a > b ? -count : count;
}

}  // namespace

TEST(FormulaDates, WorkingDayClosedFormsMatchTheDayByDayWalk) {
    // The fixed seed makes the generator repeat its sequence, so a failing trial comes up again on
    // the next run with the same standard library.
    std::mt19937_64 rng(38);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    for (int trial = 0; trial < 3000; ++trial) {
        // Dates near the start of the serial range (negative ones too) or in
        // the 2020s, up to two years apart.
        const int64_t base = pick(0, 1) ? pick(-60, 120) : pick(43000, 46000);
        std::string mask(7, '0');
        // One trial in ten has every day off and another one in ten no day off; in the rest, each
        // weekday is off with a chance of one in four. The extremes are forced because chance
        // alone would seldom produce seven ones.
        const int64_t kind = pick(0, 9);
        for (char& c : mask) c = kind == 0 ? '1' : pick(0, 3) == 0 ? '1' : '0';
        if (kind == 1) mask = "0000000";

        // Holidays A1:A12: dates around the base (repeats, weekend days),
        // text, now and then an error value, and cells left empty (serial 0).
        formula::CellMap grid;
        // Mirrors the cells as the functions should read them. As a set it holds a repeated date
        // once, so a function that subtracted a duplicate holiday twice would disagree with the
        // walk.
        std::set<int64_t> holidays;
        bool has_error = false;  // an error among them is the answer
        for (uint32_t row = 1; row <= 12; ++row) {
            const int64_t what = pick(0, 9);
            Variant v;
            if (what <= 6) {
                // Offsets from -40 to 400 place holidays before the start, inside the span and
                // past its end, so holidays that must not affect the result are present too.
                const int64_t h = base + pick(-40, 400);
                // A fraction of a day is truncated toward zero.
                v = what == 6 ? Variant(static_cast<double>(h) + (h < 0 ? -0.5 : 0.5)) : Variant::date(h);
                // The set gets the whole serial even when the cell got a fraction. The half is
                // added away from zero, so -3 is stored as -3.5 and truncates back to -3; rounding
                // down would give -4 and miss the holiday.
                holidays.insert(h);
            } else if (what == 7 || (what == 8 && pick(0, 19) != 0)) {
                // Text is no holiday, so nothing enters the set. Of the rows that draw 8, nineteen
                // in twenty also become text, which leaves an error in about one row in 200, or
                // roughly 6 percent of the trials with their twelve rows.
                v = S("holiday");
            } else if (what == 8) {
                // Rare, as it decides the whole answer.
                v = Variant::error(ExcelError::NA);
                has_error = true;
            } else {
                // The row is skipped before grid.set, so the cell stays absent from the map, yet
                // it counts as a holiday on serial 0. That matters for the trials whose dates lie
                // around the start of the range.
                holidays.insert(0);
                continue;
            }
            // Column 1 with rows 1 to 12 is the range A1:A12 that both formulas below name.
            grid.set(row, 1, verdamo_types::CellContent{v, std::nullopt});
        }

        const int64_t n = pick(-300, 300);
        const std::string workday = fmt::format("=WORKDAY.INTL({},{},\"{}\",A1:A12)", base, n, mask);
        std::string expected;
        // The order of these branches is part of what is checked: an error among the holidays wins
        // over a week without working days. The mask is tested by its content and not by kind,
        // since a random mask can turn out to be seven ones too, and it must be tested before
        // walk_workday, which wouldn't return for such a mask with a nonzero n.
        if (has_error) {
            expected = "Error(NA)";
        } else if (mask == "1111111") {
            expected = "Error(Value)";
        } else {
            // The walk itself knows no limits, so its result is mapped to Num when it leaves 0
            // through the last serial. This also covers n = 0 from a negative base, where the
            // start comes back unchanged.
            const int64_t r = walk_workday(base, n, mask, holidays);
            expected = r < 0 || r > verdamo_types::MAX_DATE_SERIAL ? "Error(Num)" : fmt::format("Date({})", r);
        }
        ASSERT_EQ(run(workday, grid), expected) << workday;

        // The end may lie before the base, so the negative counts of reversed dates are compared
        // as well.
        const int64_t end = base + pick(-800, 800);
        const std::string net = fmt::format("=NETWORKDAYS.INTL({},{},\"{}\",A1:A12)", base, end, mask);
        // Only WORKDAY.INTL refuses a week without working days.
        ASSERT_EQ(run(net, grid),
                  has_error ? "Error(NA)" : fmt::format("Integer({})", walk_networkdays(base, end, mask, holidays)))
            << net;
    }
}

// For YEARFRAC the basis picks both day count and divisor: 181 days from 2021-01-01 to 2021-07-01
// give 181/365 under basis 1 and 181/360 under basis 2. Basis 1 divides by 366 when a span of up
// to a year holds a 29 February, as in 365/366 = 0.99726..., and by the average year length for
// longer spans: 731 / 365.333 = 2.00091.... Basis 0 isn't simply DAYS360 over 360: from 28
// February to 31 March 2021 it gives 31/360, where DAYS360 counts 30.
TEST(FormulaDates, DayCounts) {
    // The US method of DAYS360 moves a start on the last day of February to 30, so 28 February to
    // 31 March 2021 is 30 days. The European method leaves the 28 and only cuts 31 to 30, giving
    // 32. In 2020 the 28th isn't the last day, hence 33. DATEDIF's "MD" can go negative: from 31
    // January to 1 March 2015 it is 1 - 31 + 28 = -2.
    const Case cases[] = {
        {"=DAYS360(DATE(2021,1,31),DATE(2021,2,28))", "Integer(28)"},
        // Each date is read to the second: 46000.999999 is the next day.
        {"=DAYS360(45992.000001,46000.999999)", "Integer(9)"},
        {"=DAYS360(45992.4,46000.99999)", "Integer(8)"},
        {"=DAYS360(DATE(2021,1,31),DATE(2021,2,28),TRUE)", "Integer(28)"},
        {"=DAYS360(DATE(2021,2,28),DATE(2021,3,31))", "Integer(30)"},
        {"=DAYS360(DATE(2021,2,28),DATE(2021,3,31),TRUE)", "Integer(32)"},
        {"=DAYS360(DATE(2021,1,15),DATE(2021,3,31))", "Integer(76)"},
        {"=DAYS360(DATE(2021,1,15),DATE(2021,3,31),TRUE)", "Integer(75)"},
        {"=DAYS360(DATE(2020,2,29),DATE(2020,3,31))", "Integer(30)"},
        {"=DAYS360(DATE(2020,2,28),DATE(2020,3,31))", "Integer(33)"},
        {"=DAYS360(DATE(2021,3,31),DATE(2021,1,15))", "Integer(-75)"},
        // Any non-empty text selects the European method; an error the US one.
        {"=DAYS360(DATE(2021,2,28),DATE(2021,3,31),\"FALSE\")", "Integer(30)"},
        {"=DAYS360(DATE(2021,2,28),DATE(2021,3,31),NA())", "Error(NA)"},
        {"=DAYS360(DATE(2021,2,28),DATE(2021,3,31),)", "Integer(30)"},
        {"=DAYS360(-1,5)", "Error(Num)"},
        {"=DAYS360(1,2958466)", "Error(Num)"},
        {"=DAYS360(1)", "Error(Value)"},
        {"=DATEDIF(5,5,\"d\")", "Integer(0)"},
        {"=DATEDIF(DATE(2021,5,15),DATE(2022,5,14),\"Y\")", "Integer(0)"},
        {"=DATEDIF(DATE(2021,5,15),DATE(2022,5,14),\"M\")", "Integer(11)"},
        {"=DATEDIF(DATE(2021,5,15),DATE(2022,5,14),\"YM\")", "Integer(11)"},
        {"=DATEDIF(DATE(2021,5,15),DATE(2022,5,14),\"ym\")", "Integer(11)"},
        {"=DATEDIF(DATE(2021,5,15),DATE(2022,5,14),\"YD\")", "Integer(364)"},
        {"=DATEDIF(DATE(2021,5,15),DATE(2022,5,14),\"D\")", "Integer(364)"},
        {"=DATEDIF(DATE(2021,1,31),DATE(2021,2,28),\"M\")", "Integer(0)"},
        {"=DATEDIF(DATE(2020,2,29),DATE(2021,2,28),\"Y\")", "Integer(0)"},
        {"=DATEDIF(DATE(2020,2,29),DATE(2021,2,28),\"YD\")", "Integer(365)"},
        {"=DATEDIF(DATE(2020,2,29),DATE(2021,3,1),\"YD\")", "Integer(0)"},
        // "MD" borrows the length of the month before the end month.
        {"=DATEDIF(DATE(2021,1,31),DATE(2021,2,1),\"MD\")", "Integer(1)"},
        {"=DATEDIF(DATE(2021,5,15),DATE(2022,5,14),\"MD\")", "Integer(29)"},
        {"=DATEDIF(DATE(2015,1,31),DATE(2015,3,1),\"MD\")", "Integer(-2)"},
        {"=DATEDIF(DATE(2020,12,20),DATE(2021,1,5),\"MD\")", "Integer(16)"},
        {"=DATEDIF(2,1,\"X\")", "Error(Num)"},
        {"=DATEDIF(1,2,\"x\")", "Error(Num)"},
        {"=DATEDIF(-5,3,\"D\")", "Error(Num)"},
        {"=DATEDIF(1,2)", "Error(Value)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1))", "Float(0.5)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),)", "Float(0.5)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),1)", "Float(0.4958904109589041)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),2)", "Float(0.5027777777777778)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),3)", "Float(0.4958904109589041)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),4)", "Float(0.5)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),4.7)", "Float(0.5)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),5)", "Error(Num)"},
        {"=YEARFRAC(DATE(2021,1,1),DATE(2021,7,1),-1)", "Error(Num)"},
        // Reversed dates swap; a whole year within one span is 1.
        {"=YEARFRAC(DATE(2021,7,1),DATE(2021,1,1),1)", "Float(0.4958904109589041)"},
        {"=YEARFRAC(DATE(2020,6,1),DATE(2021,6,1),1)", "Float(1.0)"},
        {"=YEARFRAC(DATE(2019,3,1),DATE(2020,2,29),1)", "Float(0.9972677595628415)"},
        {"=YEARFRAC(DATE(2020,1,1),DATE(2020,3,1),1)", "Float(0.16393442622950818)"},
        {"=YEARFRAC(DATE(2019,1,1),DATE(2021,1,1),1)", "Float(2.0009124087591244)"},
        {"=YEARFRAC(DATE(2020,2,29),DATE(2021,2,28),0)", "Float(1.0)"},
        {"=YEARFRAC(DATE(2021,2,28),DATE(2021,3,31),0)", "Float(0.08611111111111111)"},
        {"=YEARFRAC(DATE(2021,3,30),DATE(2021,5,31),0)", "Float(0.16666666666666666)"},
        {"=YEARFRAC(5,2958466)", "Error(Num)"},
        {"=YEARFRAC(-1,5,2)", "Error(Num)"},
        {"=YEARFRAC(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

// A 1904 workbook counts days from 1904-01-01 (serial 0). Every function
// reads and makes its serials so; a Date value keeps the 1900 system's serial
// (the day it shows, for the binding and the savers) and reads 1462 lower.
TEST(FormulaDates, The1904DateSystem) {
    // Lives until the end of the test, so the direct calls to date_to_serial and serial_ymd as
    // well as all the formulas below run under the 1904 system.
    const formula::eval::DateSystemScope system(true);
    struct Serial {
        int32_t y;
        uint32_t m, d;
        int64_t serial;
    };
    // The last date is 2958465 - 1462 = 2957003. Before 1904 the count follows the real calendar:
    // 1900-01-01 is 4 * 365 = 1460 days earlier, not 1461, because no fictitious 29 February is
    // counted here.
    const Serial serials[] = {{1904, 1, 1, 0},     {1904, 2, 29, 59},      {2000, 2, 28, 35122},
                              {9999, 12, 31, 2957003}, {1904, 1, 0, -1}, {1900, 1, 1, -1460}};
    for (const auto& s : serials) {
        EXPECT_EQ(date_to_serial(s.y, s.m, s.d), s.serial) << s.y << "-" << s.m << "-" << s.d;
        // The two directions differ below zero: date_to_serial still counts backwards from
        // 1904-01-01, but serial_ymd gives no date for a negative serial, so the round trip holds
        // from 0 up.
        if (s.serial < 0) {
            EXPECT_EQ(serial_ymd(s.serial), std::nullopt) << s.serial;
        } else {
            EXPECT_EQ(serial_ymd(s.serial), (Ymd{s.y, s.m, s.d})) << s.serial;
        }
    }
    // One past 9999-12-31, the upper end of the range, which is 1462 lower here than in the 1900
    // system.
    EXPECT_EQ(serial_ymd(2957004), std::nullopt);

    // A1 2000-02-28 as the file holds it; A2 the same day as a Date value.
    const auto grid = cells({{"A1", I(35122)}, {"A2", Variant::date(36584)}, {"A3", I(0)}, {"A4", I(59)},
                             {"A5", I(-1)}});
    // Results printed as Date show the 1900 serial, while plain numbers are 1904 serials.
    // EDATE(A1,1) moves 35122 by 29 days to 35151 and prints 35151 + 1462 = 36613; adding 0 to the
    // Date in A2 gives the number 35122. Unlike in the 1900 system, WEEKDAY refuses a negative
    // serial here.
    const Case cases[] = {
        {"=YEAR(A1)", "Integer(2000)"},
        {"=MONTH(A1)", "Integer(2)"},
        {"=DAY(A1)", "Integer(28)"},
        {"=WEEKDAY(A1)", "Integer(2)"},
        {"=WEEKDAY(A1,3)", "Integer(0)"},
        {"=WEEKNUM(A1)", "Integer(10)"},
        {"=ISOWEEKNUM(A1)", "Integer(9)"},
        {"=EDATE(A1,1)", "Date(36613)"},
        {"=EOMONTH(A1,0)", "Date(36585)"},
        {"=DATE(2000,2,28)", "Date(36584)"},
        {"=DATEVALUE(\"2000-02-28\")", "Date(36584)"},
        {"=TEXT(A1,\"yyyy-mm-dd\")", "Str(\"2000-02-28\")"},
        {"=TEXT(A2,\"yyyy-mm-dd\")", "Str(\"2000-02-28\")"},
        {"=DAYS360(A1,A1+2)", "Integer(3)"},
        {"=DATEDIF(A1,A1+365,\"md\")", "Integer(30)"},
        {"=YEARFRAC(A1,A1+1,1)", "Float(0.00273224043715847)"},
        {"=WORKDAY(A1,5)", "Date(36591)"},
        {"=NETWORKDAYS(A1,A1+6)", "Integer(5)"},
        {"=COUPNCD(A1,A1+400,2)", "Date(36619)"},
        // A Date is its 1904 serial to every operator and function.
        {"=DATE(2000,2,28)-A1", "Integer(0)"},
        {"=A2=A1", "Boolean(true)"},
        {"=A2+0", "Integer(35122)"},
        {"=N(A2)", "Integer(35122)"},
        {"=A2&\"\"", "Str(\"35122\")"},
        {"=MATCH(A2,A1:A1,0)", "Integer(1)"},
        {"=SUM(A2,1)", "Integer(35123)"},
        {"=YEAR(A2)", "Integer(2000)"},
        {"=COUNTIF(A1:A2,\"2000-02-28\")", "Integer(2)"},
        // Serial 0 is 1904-01-01, a Friday, in week 53 of 1903; 1904 is a
        // leap year with a real 29 February.
        {"=YEAR(A3)", "Integer(1904)"},
        {"=DAY(A3)", "Integer(1)"},
        {"=WEEKDAY(A3)", "Integer(6)"},
        {"=ISOWEEKNUM(A3)", "Integer(53)"},
        {"=MONTH(A4)&\"-\"&DAY(A4)", "Str(\"2-29\")"},
        {"=DATE(1904,1,1)", "Date(1462)"},
        {"=DATE(1904,1,1)+0", "Integer(0)"},
        {"=DATE(9999,12,31)+0", "Integer(2957003)"},
        {"=YEAR(2957003)", "Integer(9999)"},
        // Days before 1904-01-01, the 1900 system's 29 February among them,
        // do not exist.
        {"=YEAR(A5)", "Error(Num)"},
        {"=WEEKDAY(A5)", "Error(Num)"},
        {"=DAYS(A3,A5)", "Error(Num)"},
        {"=NETWORKDAYS(A5,A3)", "Error(Num)"},
        {"=DATE(1903,12,31)", "Error(Num)"},
        {"=DATE(1900,2,29)", "Error(Num)"},
        {"=DATE(0,1,1)", "Error(Num)"},
        {"=EDATE(A3,-1)", "Error(Num)"},
        {"=EOMONTH(A3,-1)", "Error(Num)"},
        {"=WORKDAY(A3,-1)", "Error(Num)"},
        {"=YEAR(2957004)", "Error(Num)"},
        {"=DATEVALUE(\"1903-12-31\")", "Error(Value)"},
        {"=DATEVALUE(\"1900-02-29\")", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);

    // The clock gives the same day in both systems: its Date is the same value.
    const auto today = eval_func("TODAY", {}, {});
    const auto now = eval_func("NOW", {}, {});
    ASSERT_TRUE(today && now && today->is_date() && now->is_float());
    // NOW is a float and so already a 1904 serial, while the Date from TODAY stores the 1900 one;
    // the 1462 brings both to the same scale.
    EXPECT_EQ(static_cast<int64_t>(std::trunc(now->as_float())) + 1462, today->as_date().serial);
}

// Every NOW and TODAY of one calculation shows one instant, even when the
// wall clock passes a second meanwhile; the next calculation reads anew.
TEST(FormulaDates, OneCalculationReadsOneInstant) {
    // Reads the system clock past any scope, in whole seconds since the epoch, the same unit as
    // clock_seconds, so that the two can be compared directly.
    auto wall = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    int64_t first = 0;
    std::string now;
    {
        // The inner braces bound the life of both scopes: they end together before the last check,
        // which needs the clock to be released.
        const CalculationClockScope calculation;
        const CalculationClockScope nested;  // shares the outer instant
        first = clock_seconds();
        now = run("=NOW()");
        // The deadline uses the steady clock because the wall clock can be adjusted while the loop
        // spins. The wait normally ends within about a second, as soon as the wall clock shows a
        // later second than the held instant.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (wall() <= first && std::chrono::steady_clock::now() < give_up) {
        }
        // Without this the next two checks would prove nothing: an unpinned clock would also give
        // equal readings within the same second.
        ASSERT_GT(wall(), first);
        EXPECT_EQ(clock_seconds(), first);
        EXPECT_EQ(run("=NOW()"), now);
    }
    // With both scopes gone the clock is read again, and the wall clock has already moved past the
    // first instant.
    EXPECT_GT(clock_seconds(), first);
}
