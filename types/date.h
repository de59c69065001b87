#pragma once
// Whole-day serials of the 1900 date system. Serial 1 is 1900-01-01 and
// serial 60 the fictitious 1900-02-29 the common application counts (1900 is
// a leap year there), so 61 is 1900-03-01.
#include <cstdint>
#include <optional>
#include <string>

namespace verdamo_types {

inline constexpr int64_t MAX_DATE_SERIAL = 2'958'465;  // 9999-12-31
// 1904-01-01, serial 0 of the 1904 date system, is serial 1462 of this one.
inline constexpr int64_t DAYS_1900_TO_1904 = 1'462;
// The fictitious 29 February 1900.
inline constexpr int64_t FEB_29_1900 = 60;

struct Ymd {
    int32_t year = 1900;
    uint32_t month = 1;
    uint32_t day = 0;
    friend bool operator==(const Ymd&, const Ymd&) = default;
};

// Calendar date of a serial in 0..MAX_DATE_SERIAL (serial 0 is 1900-01-00,
// serial 60 1900-02-29); none outside that range. Constant time.
std::optional<Ymd> serial_to_ymd(int64_t serial);
// "YYYY-MM-DD"; a serial outside 0..MAX_DATE_SERIAL displays as its number.
std::string serial_to_display(int64_t serial);

// Proleptic Gregorian day count relative to 1970-01-01 and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
Ymd civil_from_days(int64_t z);
// The serial of a calendar date of the 1900 system (1900-03-01 and later keep
// the 1900 gap: 1900-03-01 is 61). Dates before 1900-02-29 map to 1..59,
// 1900-02-29 itself to 60.
int64_t ymd_to_serial(int64_t y, unsigned m, unsigned d);
bool is_leap_year(int64_t y);
// Days of a month of the proleptic Gregorian calendar.
unsigned days_in_month(int64_t y, unsigned m);
// Days of a month as the 1900 date system counts them: February 1900 has 29.
unsigned serial_days_in_month(int64_t y, unsigned m);

}  // namespace verdamo_types
