#include "formula/functions/calendar.h"

#include <algorithm>
#include <cmath>

#include "formula/eval/date_system.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/value_text.h"

namespace formula::eval {

using verdamo_types::days_from_civil;
using verdamo_types::fail;
using verdamo_types::MAX_DATE_SERIAL;

namespace {

constexpr int64_t FIRST_YEAR = 1900;
constexpr int64_t END_YEAR = 10000;  // first year out of range
const int64_t DAY_1900_01_01 = days_from_civil(1900, 1, 1);
const int64_t DAY_1904_01_01 = days_from_civil(1904, 1, 1);

Variant num_error() { return Variant::error(ExcelError::Num); }

}  // namespace

int64_t date_to_serial(int32_t year, uint32_t month, uint32_t day) {
    const unsigned m = month < 1 ? 1 : month > 12 ? 12 : month;
    const int64_t first_of_month = days_from_civil(year, m, 1);
    if (date1904()) return first_of_month - DAY_1904_01_01 + static_cast<int64_t>(day) - 1;
    // Whole years count from 1900 on only; earlier years contribute their
    // months alone.
    const int64_t days_before = year >= FIRST_YEAR ? first_of_month - DAY_1900_01_01
                                                   : first_of_month - days_from_civil(year, 1, 1);
    // Dates from 1900-03-01 on sit one serial later for the fictitious 1900-02-29.
    const bool before_gap = year < FIRST_YEAR || (year == FIRST_YEAR && m <= 2);
    return 1 + days_before + static_cast<int64_t>(day) - (before_gap ? 1 : 0);
}

Result<Variant> normalize_date_components(double year, double month, double day) {
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(day)) return Variant::error(ExcelError::Value);
    int64_t y = verdamo_types::sat_f64_to_i64(std::trunc(year));
    if (y < 0 || y >= END_YEAR) return num_error();
    if (y < FIRST_YEAR) y += FIRST_YEAR;
    // Clamped so that month - 1 cannot wrap; add_months refuses such counts anyway.
    const int64_t m = std::clamp<int64_t>(verdamo_types::sat_f64_to_i64(std::trunc(month)), -(int64_t{1} << 40),
                                          int64_t{1} << 40);
    const auto ym = add_months(static_cast<int32_t>(y), 1, m - 1);
    if (!ym) return num_error();
    const int64_t first = date_to_serial(ym->year, ym->month, 1);
    const int64_t d = verdamo_types::sat_f64_to_i64(std::trunc(day));
    const auto offset = verdamo_types::checked_sub(d, 1);
    const auto serial = offset ? verdamo_types::checked_add(first, *offset) : std::nullopt;
    if (!serial) return fail("DATE: serial overflow");
    return date_value(*serial);
}

std::optional<Ymd> serial_ymd(int64_t serial) {
    // A 1904 serial before 0 would name a day of the 1900 system: refused
    // here, as are serials the offset could carry past 64 bits.
    if (serial < 0 || serial > MAX_DATE_SERIAL) return std::nullopt;
    return verdamo_types::serial_to_ymd(serial + date_offset());
}

Variant date_value(int64_t serial) {
    if (!serial_ymd(serial)) return num_error();
    return Variant::date(serial + date_offset());
}

std::optional<YearMonth> add_months(int32_t year, uint32_t month, int64_t months) {
    // Beyond this many months every start year in range lands outside 1900..9999;
    // refusing early keeps the sums below free of overflow.
    constexpr int64_t LIMIT = 12 * (END_YEAR + 1);
    if (months < -LIMIT || months > LIMIT) return std::nullopt;
    const int64_t t = static_cast<int64_t>(month) - 1 + months;
    const int64_t q = t >= 0 ? t / 12 : -((-t + 11) / 12);
    const int64_t y = static_cast<int64_t>(year) + q;
    if (y < FIRST_YEAR || y >= END_YEAR) return std::nullopt;
    return YearMonth{static_cast<int32_t>(y), static_cast<uint32_t>(t - q * 12 + 1)};
}

std::optional<double> english_month_number(std::string_view text) {
    const unsigned m = verdamo_types::month_from_name(verdamo_types::trim_ws(text));
    if (!m) return std::nullopt;
    return double(m);
}

std::optional<Ymd> serial_date(double x) { return serial_ymd(verdamo_types::sat_f64_to_i64(std::trunc(x))); }

std::optional<int64_t> days360_serial(int64_t start, int64_t end, bool european) {
    const auto a = serial_ymd(start);
    const auto b = serial_ymd(end);
    if (!a || !b) return std::nullopt;
    int64_t d1 = a->day, d2 = b->day;
    if (d1 == 31) {
        d1 = 30;
    } else if (!european && a->month == 2 && d1 == verdamo_types::serial_days_in_month(a->year, 2)) {
        d1 = 30;
    }
    if (d2 == 31 && (european || d1 >= 30)) d2 = 30;
    return (int64_t{b->year} - a->year) * 360 + (int64_t{b->month} - int64_t{a->month}) * 30 + d2 - d1;
}

// "Within one year": the same year, or the next with the end's month and day
// not after the start's; the 29 February counts when on either date.
double actual_year_length(const Ymd& a, const Ymd& b) {
    const auto md = [](const Ymd& d) { return d.month * 100 + d.day; };
    const bool within_year = a.year == b.year || (b.year == a.year + 1 && md(b) <= md(a));
    if (!within_year) {
        const int64_t years = int64_t{b.year} - a.year + 1;
        const int64_t days =
            verdamo_types::days_from_civil(b.year + 1, 1, 1) - verdamo_types::days_from_civil(a.year, 1, 1);
        return static_cast<double>(days) / static_cast<double>(years);
    }
    constexpr uint32_t FEB29 = 229;
    bool leap_day = false;
    if (a.year == b.year) {
        leap_day = verdamo_types::is_leap_year(a.year);
    } else {
        leap_day = (verdamo_types::is_leap_year(a.year) && md(a) <= FEB29) ||
                   (verdamo_types::is_leap_year(b.year) && md(b) >= FEB29);
    }
    return leap_day ? 366.0 : 365.0;
}

}  // namespace formula::eval
