#pragma once
// What reading text as a date needs beyond the text: the date system of the
// workbook being evaluated, kept per thread and set by the model around each
// evaluation, and the clock that the volatile functions read.
#include <cstdint>
#include <optional>
#include <string_view>

#include "types/value_text.h"
#include "types/variant.h"

namespace formula::eval {

// True while this thread evaluates the formulas of a workbook whose dates
// count from 1904; false by default.
bool date1904();

// Sets this thread's date system while it lives; the previous one comes back
// afterwards, whatever the evaluation did.
class DateSystemScope {
public:
    explicit DateSystemScope(bool date1904);
    ~DateSystemScope();
    DateSystemScope(const DateSystemScope&) = delete;
    DateSystemScope& operator=(const DateSystemScope&) = delete;

private:
    bool previous_;
};

// A Date value holds a serial of the 1900 system whatever the workbook; this
// thread's serials are that less date_offset(): 1462 in a 1904 workbook,
// else 0. date_number is the one place a Date becomes a number.
int64_t date_offset();
inline int64_t date_number(verdamo_types::Date d) { return d.serial - date_offset(); }

// Whole seconds since 1970-01-01 00:00:00 UTC, the clock TODAY and NOW read;
// a clock set earlier reads 0. Within a CalculationClockScope, the instant
// its first reading took.
int64_t clock_seconds();

// NOW's value: clock_seconds() as a serial of this thread's date system.
double now_serial();

// One calculation reads one instant while it lives: every NOW and TODAY of a
// recalculation shows the same time, however long the pass takes. The clock
// is read once, when a formula first asks for it.
class CalculationClockScope {
public:
    CalculationClockScope();
    ~CalculationClockScope();
    CalculationClockScope(const CalculationClockScope&) = delete;
    CalculationClockScope& operator=(const CalculationClockScope&) = delete;

private:
    bool owner_;
};

// The text as the one text conversion reads it, in this thread's date
// system, with a missing year taken from clock_seconds().
std::optional<verdamo_types::TextValue> text_value(std::string_view text);
// Its number (a date's serial, a time's fraction of a day), or nothing.
std::optional<double> text_number(std::string_view text);

}  // namespace formula::eval
