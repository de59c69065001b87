// The text conversion's parts that formulas cannot pin down: the year of a
// date written without one, the 1904 system, and the day and time it
// reports apart. Every form against datetime and LibreOffice: the Python
// tests (test_text_numbers*.py).
#include <gtest/gtest.h>

#include <string>

#include "types/value_text.h"

using namespace verdamo_types;

namespace {

int32_t year_2024() { return 2024; }

struct Case {
    const char* text;
    bool date1904;
    bool reads;
    bool date = false, time = false;
    int64_t serial = 0;
    double days = 0;
};

}  // namespace

TEST(TextValue, YearClockAndDateSystem) {
    const Case cases[] = {
        // A missing year comes from the clock the caller gives.
        {"1/31", false, true, true, false, 45322},
        {"31-Jan", false, true, true, false, 45322},
        {"Feb 29", false, true, true, false, 45351},  // 2024 is a leap year
        {"Jan-15", false, true, true, false, 45306},
        {"Jan-45", false, true, true, false, 16438},  // no day 45: 1 January 1945
        {"1/31 15:30", false, true, true, true, 45322, 15.5 / 24},
        // The 1904 system counts from 1 January 1904 and knows no 1900-02-29.
        {"1904-01-01", true, true, true, false, 0},
        {"1/2/1904", true, true, true, false, 1},
        {"2015-01-31 12:00", true, true, true, true, 40573, 0.5},
        {"1/31", true, true, true, false, 43860},
        {"1903-12-31", true, false},
        {"2/29/1900", true, false},
        {"2/29/1900", false, true, true, false, 60},
        // Times report their part of a day; alone they may pass a day.
        {"27:00", false, true, false, true, 0, 1.125},
        {"3 PM", true, true, false, true, 0, 0.625},
        {"12:30.5", false, true, false, true, 0, 750.5 / 86400},
        {"1,234.5", true, true, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto t = read_text_value(c.text, TextValueOptions{c.date1904, year_2024});
        ASSERT_EQ(bool(t), c.reads) << c.text << (c.date1904 ? " (1904)" : "");
        if (!t) continue;
        EXPECT_EQ(t->date, c.date) << c.text;
        EXPECT_EQ(t->time, c.time) << c.text;
        EXPECT_EQ(t->serial, c.serial) << c.text;
        EXPECT_DOUBLE_EQ(t->days, c.days) << c.text;
        if (c.date || c.time) {
            EXPECT_DOUBLE_EQ(t->value, double(c.serial) + c.days) << c.text;
        }
    }
}

TEST(TextValue, WithoutAClockYearlessDatesDoNotRead) {
    for (const char* text : {"1/31", "31-Jan", "Jan 31", "Jan-15"}) {
        EXPECT_FALSE(read_text_value(text)) << text;
    }
    EXPECT_TRUE(read_text_value("Jan 31, 2015"));
}

TEST(TextValue, MonthNames) {
    const std::pair<const char*, unsigned> cases[] = {
        {"jan", 1}, {"JANUARY", 1}, {"Sept", 9}, {"sep", 9}, {"september", 9}, {"May", 5},
        {"ja", 0},  {"janu", 0},    {"", 0},     {"decembers", 0},
    };
    for (const auto& [name, month] : cases) EXPECT_EQ(month_from_name(name), month) << name;
}
