#pragma once
// Calendar primitives shared by the date, working-day, day-count and bond
// functions. All of them rest on the constant-time civil-date conversion of
// types/date.h; nothing here walks the calendar year by year.
#include <cstdint>
#include <optional>
#include <string_view>

#include "formula/eval/value.h"
#include "types/date.h"

namespace formula::eval {

using verdamo_types::Ymd;

// The two conversions between this workbook's serials (date_system.h) and
// calendar dates that every date function goes through.
//
// Serial of (year, month 1..12, day 0..month length); day 0 is the day before
// the first. In the 1900 system 1900-01-01 is 1 and 1900-03-01 is 61, and
// years before 1900 count their months only (the serial of a month's first
// day is 1 + the days of the months before it in that year). In the 1904
// system 1904-01-01 is 0 and earlier dates count back below it.
int64_t date_to_serial(int32_t year, uint32_t month, uint32_t day);
// The calendar date of a serial: 0 (1900-01-00) to 9999-12-31 in the 1900
// system, 0 (1904-01-01) to 9999-12-31 in the 1904 one; nothing outside.
std::optional<Ymd> serial_ymd(int64_t serial);

// The value a function gives for a date serial: a Date when the serial names
// a date (serial_ymd), #NUM! otherwise.
Variant date_value(int64_t serial);

// DATE's rules: non-finite -> #VALUE!; year truncated, 0..1899 read as
// 1900..3799, below 0 or from 10000 -> #NUM!; months and days roll over into
// neighbouring years and months; a year outside 1900..9999 after the month
// roll, or a serial that names no date (below 0, which is 1900-01-00 or
// 1904-01-01, or beyond 9999-12-31), -> #NUM!. A day offset that overflows
// 64 bits fails with "DATE: serial overflow".
Result<Variant> normalize_date_components(double year, double month, double day);

// 1..12 for an English month name or its abbreviation (jan, sept, ...),
// ignoring ASCII case and surrounding white space.
std::optional<double> english_month_number(std::string_view text);

// A numeric argument read as a date serial: truncated toward zero
// (saturating). The calendar date, or nothing when the serial names no date
// (serial_ymd).
std::optional<Ymd> serial_date(double x);

// The month `months` after (year, month), year and month normalised; nothing
// when the year leaves 1900..9999.
struct YearMonth {
    int32_t year = 1900;
    uint32_t month = 1;
};
std::optional<YearMonth> add_months(int32_t year, uint32_t month, int64_t months);

// The 30/360 day count from start to end (negative when end is earlier). US
// (NASD): a start on the 31st or the last day of February counts as the 30th,
// and an end on the 31st as the 30th only when the start then counts 30.
// European: every 31st counts as the 30th. Nothing when either serial names
// no date.
std::optional<int64_t> days360_serial(int64_t start, int64_t end, bool european);

// Basis 0 of YEARFRAC and of the coupon day counts: 30/360 with its own
// end-of-month adjustments, the first that applies: both 31st; the start on
// the 31st; the start on the 30th and the end on the 31st; both on the last
// day of February; the start on the last day of February.
int64_t yearfrac_us_days(const Ymd& a, const Ymd& b);

// The year length of actual/actual (YEARFRAC's basis 1, and every day-count
// user's) from a to b, a not after b: within one year 366 when both dates lie
// in one leap year or a 29 February lies between them, else 365; over longer
// spans the average length of the calendar years spanned.
double actual_year_length(const Ymd& a, const Ymd& b);

}  // namespace formula::eval
