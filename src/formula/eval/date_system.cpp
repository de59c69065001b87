/*
 * Keeps two pieces of state per thread, the date system and the calculation's instant, which scope
 * objects set and put back. NOW's serial and the year lent to text both come through
 * clock_seconds(), so they agree within one calculation. Scopes must end on the thread that made
 * them, innermost first.
 */
#include "formula/eval/date_system.h"

#include <chrono>

#include "types/date.h"

namespace formula::eval {

namespace {

thread_local bool DATE1904 = false;
// The instant the calculation on this thread reads: NO_SCOPE outside one,
// UNREAD until its first reading.
constexpr int64_t NO_SCOPE = -1, UNREAD = -2;
thread_local int64_t CALCULATION_CLOCK = NO_SCOPE;

int64_t read_clock_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // The floor also keeps a reading distinct from the negative markers NO_SCOPE and UNREAD.
    return s < 0 ? 0 : s;
}

int32_t clock_year() {
    return verdamo_types::civil_from_days(clock_seconds() / 86'400).year;
}

}  // namespace

bool date1904() { return DATE1904; }

int64_t date_offset() { return DATE1904 ? verdamo_types::DAYS_1900_TO_1904 : 0; }

DateSystemScope::DateSystemScope(bool date1904) : previous_(DATE1904) { DATE1904 = date1904; }

DateSystemScope::~DateSystemScope() { DATE1904 = previous_; }

int64_t clock_seconds() {
    if (CALCULATION_CLOCK == NO_SCOPE) return read_clock_seconds();
    if (CALCULATION_CLOCK == UNREAD) CALCULATION_CLOCK = read_clock_seconds();
    return CALCULATION_CLOCK;
}

double now_serial() {
    constexpr int64_t SECONDS_PER_DAY = 86'400, SERIAL_1970_01_01 = 25'569;
    const int64_t s = clock_seconds();
    // For s = 129'600, 25'569 + 1 + 0.5 gives 25'570.5, or 24'108.5 in a 1904 workbook.
    return static_cast<double>(SERIAL_1970_01_01 - date_offset() + s / SECONDS_PER_DAY) +
           static_cast<double>(s % SECONDS_PER_DAY) / SECONDS_PER_DAY;
}

// A scope within another shares the outer one's instant, read or not.
CalculationClockScope::CalculationClockScope() : owner_(CALCULATION_CLOCK == NO_SCOPE) {
    if (owner_) CALCULATION_CLOCK = UNREAD;
}

CalculationClockScope::~CalculationClockScope() {
    // An inner scope leaves the instant alone, since the outer calculation still reads it.
    if (owner_) CALCULATION_CLOCK = NO_SCOPE;
}

std::optional<verdamo_types::TextValue> text_value(std::string_view text) {
    // clock_year is handed over uncalled, so this line itself does not fix the calculation's
    // instant.
    return verdamo_types::read_text_value(text, verdamo_types::TextValueOptions{DATE1904, clock_year});
}

std::optional<double> text_number(std::string_view text) {
    if (auto t = text_value(text)) return t->value;
    return std::nullopt;
}

}  // namespace formula::eval
