/*
 * Turns serials into calendar dates and back by way of a Gregorian day count relative to
 * 1970-01-01. Serials count from 1899-12-31, and those past 60 run one ahead of that count because
 * of the fictitious leap day, so both directions correct by one there. The display text is built
 * on the serial-to-date conversion.
 */
#include "types/date.h"

#include <fmt/format.h>

#include "types/number.h"

namespace verdamo_types {

// Howard Hinnant's civil-date algorithms: closed forms, no year-by-year walk.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so the leap day comes last and January and February
    // count to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Ymd civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March: day 306 gives mp 10, hence month 1, day 1, and January moves to the
    // next year.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Ymd{static_cast<int32_t>(y + (m <= 2)), m, d};
}

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return m == 2 && is_leap_year(y) ? 29 : len[m - 1];
}

namespace {
const int64_t DAY_1899_12_31 = days_from_civil(1899, 12, 31);
}

std::optional<Ymd> serial_to_ymd(int64_t serial) {
    if (serial < 0 || serial > MAX_DATE_SERIAL) return std::nullopt;
    if (serial == 0) return Ymd{1900, 1, 0};
    if (serial == FEB_29_1900) return Ymd{1900, 2, 29};
    // Serial 61 becomes day 60 after 1899-12-31, which is 1900-03-01.
    int64_t days = serial > FEB_29_1900 ? serial - 1 : serial;
    return civil_from_days(DAY_1899_12_31 + days);
}

std::string serial_to_display(int64_t serial) {
    auto ymd = serial_to_ymd(serial);
    if (!ymd) return format_int(serial);
    return fmt::format("{:04}-{:02}-{:02}", ymd->year, ymd->month, ymd->day);
}

int64_t ymd_to_serial(int64_t y, unsigned m, unsigned d) {
    if (y == 1900 && m == 2 && d == 29) return FEB_29_1900;
    int64_t days = days_from_civil(y, m, d) - DAY_1899_12_31;
    // 1900-02-28 is day 59 and stays 59; 1900-03-01 is day 60 and becomes 61.
    return days >= 60 ? days + 1 : days;
}

unsigned serial_days_in_month(int64_t y, unsigned m) { return y == 1900 && m == 2 ? 29 : days_in_month(y, m); }

}  // namespace verdamo_types
