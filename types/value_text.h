#pragma once
// Text read as a number the way spreadsheets read what is typed into a cell,
// in the en-US conventions of their default locale:
//   numbers   1,234.5  -7  .5  1e3  50%  %50  $3.50  -$3.50  (5)  ($1,234.50)
//   dates     2015-01-31  2015/1/31  1/31/2015  1/31/15  1-31-2015  1/31
//             31-Jan-2015  31-Jan-15  31 Jan 2015  31 January 2015  31-Jan
//             Jan 31, 2015  January 31 2015  Jan31, 2015  Jan-2015  Jan 31
//   times     15:30  15:30:10  15:30:10.5  3:30 PM  3 PM  3:30:10 am  27:00
//             12:30.5 (minutes, seconds)
//   both      2015-01-31 15:30  1/31/2015 3:30 PM  2015-01-31T15:30:00
// White space around a number or a time is ignored; around a date it makes
// the text no value (" 2024-01-10 " stays text). Two-digit years 00-29 are 2000-2029 and
// 30-99 are 1930-1999; a date without a year falls in the current year.
// Dates run from 1900-01-01 (1904-01-01 in the 1904 system) to 9999-12-31,
// 1900-02-29 included as serial 60; impossible dates do not read. Locale-free
// and independent of the process locale.
#include <cstdint>
#include <optional>
#include <string_view>

namespace verdamo_types {

struct TextValueOptions {
    // Serials count from 1904-01-01 (serial 0) instead of 1900-01-01 (serial 1).
    bool date1904 = false;
    // The year of a date written without one, asked only for such a date;
    // without it such dates do not read.
    int32_t (*current_year)() = nullptr;
};

// How a number was written, beyond its digits: what a cell typed with it
// shows it as.
enum class NumberLook : uint8_t { Plain, Grouped, Percent, Currency, Scientific };

struct TextValue {
    double value = 0;   // the number, or serial + time
    bool date = false;  // a calendar date was written
    bool time = false;  // a time was written
    int64_t serial = 0; // the date's serial (0 without a date)
    double days = 0;    // the time as a fraction of a day; alone it may pass a day (27:00 is 1.125)
    // How it was written: a number's look and whether digits follow its
    // point; a time's seconds (with a fraction of them, "decimals"), AM or PM.
    NumberLook look = NumberLook::Plain;
    bool decimals = false;
    bool seconds = false;
    bool meridiem = false;
};

std::optional<TextValue> read_text_value(std::string_view text, const TextValueOptions& options = {});

// 1..12 for an English month name or its abbreviation (jan, sep, sept,
// september, ...) in any ASCII letter case; 0 for anything else.
unsigned month_from_name(std::string_view name);

}  // namespace verdamo_types
