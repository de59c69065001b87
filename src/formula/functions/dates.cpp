// Date, time and working-day worksheet functions.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/functions/calendar.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr int64_t SECONDS_PER_DAY = 86'400;
constexpr int64_t MS_PER_DAY = 86'400'000;
constexpr int64_t SERIAL_1970_01_01 = 25'569;

Variant num_error() { return Variant::error(ExcelError::Num); }

Result<std::string> text_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    return to_str(v);
}

Result<Variant> func_date(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("DATE requires 3 arguments");
    const double y = VD_TRY(ctx.number(0));
    const double m = VD_TRY(ctx.number(1));
    const double d = VD_TRY(ctx.number(2));
    return normalize_date_components(y, m, d);
}

Result<Variant> func_time_fn(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("TIME requires 3 arguments");
    const double h = VD_TRY(ctx.number(0));
    const double m = VD_TRY(ctx.number(1));
    const double s = VD_TRY(ctx.number(2));
    return Variant((h * 3600 + m * 60 + s) / SECONDS_PER_DAY);
}

// A time part starts at the first "T", else "t", else space, but only when a
// ":" follows it; the text before it is the date.
std::string_view cut_time_part(std::string_view s) {
    for (char c : {'T', 't', ' '}) {
        const size_t at = s.find(c);
        if (at != std::string_view::npos && s.find(':', at + 1) != std::string_view::npos) return s.substr(0, at);
    }
    return s;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// "March 5, 2021", "5 Mar 2021", "5,march,2021": three pieces split at ASCII
// white space and commas, with the month name first or second.
std::optional<Result<Variant>> month_name_date(std::string_view s) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || is_ascii_space(s[i]) || s[i] == ',') {
            if (i > start) {
                if (pieces.size() == 3) return std::nullopt;
                pieces.push_back(s.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    if (pieces.size() != 3) return std::nullopt;
    std::optional<double> month = english_month_number(pieces[0]);
    std::string_view day_text = pieces[1];
    if (!month) {
        month = english_month_number(pieces[1]);
        day_text = pieces[0];
    }
    if (!month) return std::nullopt;
    const auto day = verdamo_types::parse_number(day_text);
    const auto year = verdamo_types::parse_number(pieces[2]);
    if (!day || !year) return std::nullopt;
    return normalize_date_components(*year, *month, *day);
}

// Year, month and day separated by "/", else "-", else ".".
std::optional<Result<Variant>> numeric_date(std::string_view s) {
    char sep = 0;
    for (char c : {'/', '-', '.'}) {
        if (s.find(c) != std::string_view::npos) {
            sep = c;
            break;
        }
    }
    if (!sep) return std::nullopt;
    double parts[3];
    size_t n = 0, start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != sep) continue;
        if (n == 3) return std::nullopt;
        const auto v = verdamo_types::parse_number(verdamo_types::trim_ws(s.substr(start, i - start)));
        if (!v) return std::nullopt;
        parts[n++] = *v;
        start = i + 1;
    }
    if (n != 3) return std::nullopt;
    return normalize_date_components(parts[0], parts[1], parts[2]);
}

Result<Variant> func_datevalue(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("DATEVALUE requires 1 argument");
    const std::string raw = VD_TRY(text_arg(ctx, 0));
    const std::string_view date = cut_time_part(verdamo_types::trim_ws(raw));
    if (auto r = month_name_date(date)) return std::move(*r);
    if (auto r = numeric_date(date)) return std::move(*r);
    return failf("DATEVALUE: cannot parse '{}'", raw);
}

// "h:m", "h:m:s", optionally followed by am/pm, as a fraction of a day.
std::optional<double> parse_time(std::string_view raw) {
    std::string text = verdamo_types::ascii_lower(verdamo_types::trim_ws(raw));
    std::string_view s = text;
    char meridiem = 0;
    if (s.size() >= 2 && (s.ends_with("am") || s.ends_with("pm"))) {
        meridiem = s[s.size() - 2];
        s = verdamo_types::trim_ws(s.substr(0, s.size() - 2));
    }
    double parts[3] = {0, 0, 0};
    size_t n = 0, start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != ':') continue;
        if (n == 3) return std::nullopt;
        const auto v = verdamo_types::parse_number(verdamo_types::trim_ws(s.substr(start, i - start)));
        if (!v || !std::isfinite(*v)) return std::nullopt;
        parts[n++] = *v;
        start = i + 1;
    }
    if (n < 2) return std::nullopt;
    double h = parts[0];
    const double m = parts[1], sec = parts[2];
    if (!(m >= 0 && m < 60) || !(sec >= 0 && sec < 60)) return std::nullopt;
    if (meridiem) {
        if (!(h >= 1 && h <= 12)) return std::nullopt;
        if (meridiem == 'p' && h < 12) h += 12;
        if (meridiem == 'a' && h == 12) h = 0;
    } else if (!(h >= 0 && h < 24)) {
        return std::nullopt;
    }
    return (h * 3600 + m * 60 + sec) / SECONDS_PER_DAY;
}

Result<Variant> func_timevalue(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("TIMEVALUE requires 1 argument");
    const std::string raw = VD_TRY(text_arg(ctx, 0));
    if (auto t = parse_time(raw)) return Variant(*t);
    return failf("TIMEVALUE: cannot parse '{}'", raw);
}

enum class DatePart { Year, Month, Day };

template <DatePart P>
Result<Variant> func_date_part(const CallContext& ctx) {
    static constexpr const char* MESSAGES[] = {"YEAR requires 1 argument", "MONTH requires 1 argument",
                                               "DAY requires 1 argument"};
    if (ctx.argc() != 1) return fail(MESSAGES[static_cast<int>(P)]);
    const double x = VD_TRY(ctx.number(0));
    const auto ymd = serial_date(x);
    // Serials before 0 or after 9999-12-31 name no date.
    if (!ymd) return num_error();
    switch (P) {
    case DatePart::Year: return Variant(int64_t{ymd->year});
    case DatePart::Month: return Variant(int64_t{ymd->month});
    case DatePart::Day: return Variant(int64_t{ymd->day});
    }
    return num_error();
}

enum class TimePart { Hour, Minute, Second };

// The time of day in whole milliseconds, the fraction rounded to the nearest
// one: binary fractions such as TIME(0,0,11) sit a hair below the intended
// second, and truncating them would show 10. A fraction that rounds up to a
// full day is midnight.
int64_t time_of_day_ms(double x) {
    if (!std::isfinite(x)) return 0;
    const double f = std::fabs(x - std::trunc(x));
    const int64_t ms = std::llround(f * MS_PER_DAY);
    return ms >= MS_PER_DAY ? 0 : ms;
}

template <TimePart P>
Result<Variant> func_time_part(const CallContext& ctx) {
    static constexpr const char* MESSAGES[] = {"HOUR requires 1 argument", "MINUTE requires 1 argument",
                                               "SECOND requires 1 argument"};
    if (ctx.argc() != 1) return fail(MESSAGES[static_cast<int>(P)]);
    const double x = VD_TRY(ctx.number(0));
    const int64_t ms = time_of_day_ms(x);
    switch (P) {
    case TimePart::Hour: return Variant(ms / 3'600'000);
    case TimePart::Minute: return Variant(ms / 60'000 % 60);
    case TimePart::Second: return Variant(ms / 1'000 % 60);
    }
    return Variant(int64_t{0});
}

// Whole seconds since 1970-01-01 00:00:00 UTC; a clock set earlier reads 0.
int64_t clock_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return s < 0 ? 0 : s;
}

Result<Variant> func_today(const CallContext& ctx) {
    if (ctx.argc() != 0) return fail("TODAY takes no arguments");
    return Variant::date(SERIAL_1970_01_01 + clock_seconds() / SECONDS_PER_DAY);
}

Result<Variant> func_now(const CallContext& ctx) {
    if (ctx.argc() != 0) return fail("NOW takes no arguments");
    const int64_t s = clock_seconds();
    return Variant(static_cast<double>(SERIAL_1970_01_01 + s / SECONDS_PER_DAY) +
                   static_cast<double>(s % SECONDS_PER_DAY) / SECONDS_PER_DAY);
}

Result<Variant> func_days(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("DAYS requires 2 arguments");
    const double end = VD_TRY(ctx.number(0));
    const double start = VD_TRY(ctx.number(1));
    const auto d = verdamo_types::checked_sub(verdamo_types::sat_f64_to_i64(std::trunc(end)),
                                              verdamo_types::sat_f64_to_i64(std::trunc(start)));
    if (!d) return num_error();
    return Variant(*d);
}

// EDATE keeps the start's day (clipped to the new month), EOMONTH takes the
// month's last day.
template <bool EndOfMonth>
Result<Variant> func_month_shift(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail(EndOfMonth ? "EOMONTH requires 2 arguments" : "EDATE requires 2 arguments");
    const double start = VD_TRY(ctx.number(0));
    const double months = VD_TRY(ctx.number(1));
    const auto ymd = serial_date(start);
    if (!ymd) return num_error();
    const auto ym = add_months(ymd->year, ymd->month, verdamo_types::sat_f64_to_i32(std::trunc(months)));
    if (!ym) return num_error();
    const uint32_t len = verdamo_types::days_in_month(ym->year, ym->month);
    const uint32_t day = EndOfMonth ? len : std::min(ymd->day, len);
    return Variant::date(date_to_serial(ym->year, ym->month, day));
}

}  // namespace

void register_dates_functions(Registry& r) {
    r.add(Op::Date, func_date);
    r.add(Op::TimeFn, func_time_fn);
    r.add(Op::Datevalue, func_datevalue);
    r.add(Op::Timevalue, func_timevalue);
    r.add(Op::Year, func_date_part<DatePart::Year>);
    r.add(Op::Month, func_date_part<DatePart::Month>);
    r.add(Op::Day, func_date_part<DatePart::Day>);
    r.add(Op::Hour, func_time_part<TimePart::Hour>);
    r.add(Op::Minute, func_time_part<TimePart::Minute>);
    r.add(Op::Second, func_time_part<TimePart::Second>);
    r.add(Op::Today, func_today);
    r.add(Op::Now, func_now);
    r.add(Op::Days, func_days);
    r.add(Op::Edate, func_month_shift<false>);
    r.add(Op::Eomonth, func_month_shift<true>);
}

}  // namespace formula::eval
