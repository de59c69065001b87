// Date, time, weekday, working-day and day-count worksheet functions.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/functions/calendar.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr int64_t SECONDS_PER_DAY = 86'400;
constexpr int64_t SERIAL_1970_01_01 = 25'569;

Variant num_error() { return Variant::error(ExcelError::Num); }

// Serial of a date argument: truncated toward zero, saturating.
int64_t serial_of(double x) { return verdamo_types::sat_f64_to_i64(std::trunc(x)); }

// serial_of, or nothing in a 1904 workbook for a serial before its first day:
// no date there. The 1900 system reads every serial on the weekly cycle.
std::optional<int64_t> day_serial(double x) {
    const int64_t s = serial_of(x);
    if (s < 0 && date1904()) return std::nullopt;
    return s;
}

// An error value fails with its literal, which stands for that error.
Result<std::string> text_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    if (v.is_error()) return fail(std::string(verdamo_types::error_literal(v.as_error())));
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
    // The parts are combined first (TIME(1, -30, 0) is half past midnight),
    // then whole days are dropped; a time before midnight names no time.
    const double total = h * 3600 + m * 60 + s;
    if (!(total >= 0) || !std::isfinite(total)) return num_error();
    return Variant(std::fmod(total, SECONDS_PER_DAY) / SECONDS_PER_DAY);
}

// A date or time text as DATEVALUE and TIMEVALUE read it: every date, time
// and date-time form of the text conversion; a plain number is neither.
Result<std::optional<verdamo_types::TextValue>> date_time_text(const CallContext& ctx) {
    const std::string text = VD_TRY(text_arg(ctx, 0));
    auto t = text_value(text);
    if (!t || (!t->date && !t->time)) return std::optional<verdamo_types::TextValue>{};
    return t;
}

// The day of the text; a time alone is day 0.
Result<Variant> func_datevalue(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("DATEVALUE requires 1 argument");
    const auto t = VD_TRY(date_time_text(ctx));
    if (!t) return Variant::error(ExcelError::Value);
    return date_value(t->serial);
}

// The time of day of the text; a date alone is midnight, and an elapsed time
// keeps its part of a day (27:00 is 0.125).
Result<Variant> func_timevalue(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("TIMEVALUE requires 1 argument");
    const auto t = VD_TRY(date_time_text(ctx));
    if (!t) return Variant::error(ExcelError::Value);
    return Variant(t->days - std::floor(t->days));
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

// The time of day in whole seconds, rounded to the nearest one as a time
// format shows it: 18:04:59.9998 is 18:05:00 in all three parts, and binary
// fractions a hair below a second (TIME(0,0,11)) read as that second. A time
// that rounds up to a full day is midnight.
int64_t time_of_day_seconds(double x) {
    if (!std::isfinite(x)) return 0;
    const double f = std::fabs(x - std::trunc(x));
    const int64_t s = std::llround(f * SECONDS_PER_DAY);
    return s >= SECONDS_PER_DAY ? 0 : s;
}

template <TimePart P>
Result<Variant> func_time_part(const CallContext& ctx) {
    static constexpr const char* MESSAGES[] = {"HOUR requires 1 argument", "MINUTE requires 1 argument",
                                               "SECOND requires 1 argument"};
    if (ctx.argc() != 1) return fail(MESSAGES[static_cast<int>(P)]);
    const double x = VD_TRY(ctx.number(0));
    const int64_t s = time_of_day_seconds(x);
    switch (P) {
    case TimePart::Hour: return Variant(s / 3600);
    case TimePart::Minute: return Variant(s / 60 % 60);
    case TimePart::Second: return Variant(s % 60);
    }
    return Variant(int64_t{0});
}

Result<Variant> func_today(const CallContext& ctx) {
    if (ctx.argc() != 0) return fail("TODAY takes no arguments");
    return date_value(SERIAL_1970_01_01 - date_offset() + clock_seconds() / SECONDS_PER_DAY);
}

Result<Variant> func_now(const CallContext& ctx) {
    if (ctx.argc() != 0) return fail("NOW takes no arguments");
    return Variant(now_serial());
}

Result<Variant> func_days(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("DAYS requires 2 arguments");
    const auto end = day_serial(VD_TRY(ctx.number(0)));
    const auto start = day_serial(VD_TRY(ctx.number(1)));
    // Both must be dates: a negative serial is none (DAYS(-5,-10) is #NUM!).
    if (!end || !start || !serial_ymd(*end) || !serial_ymd(*start)) return num_error();
    const auto d = verdamo_types::checked_sub(*end, *start);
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
    const uint32_t len = verdamo_types::serial_days_in_month(ym->year, ym->month);
    const uint32_t day = EndOfMonth ? len : std::min(ymd->day, len);
    return date_value(date_to_serial(ym->year, ym->month, day));
}

// ---- Weekdays and weeks ----

// The day of the week of any serial, 0 Monday .. 6 Sunday: serial 1 of the
// 1900 system is a Sunday and the cycle runs on below it (0 is a Saturday).
// `shift` is date_offset(), read once by the callers that loop.
int monday_index(int64_t serial, int64_t shift) { return static_cast<int>((serial % 7 + shift % 7 + 12) % 7); }
int monday_index(__int128 serial, int64_t shift) { return static_cast<int>((serial % 7 + shift % 7 + 12) % 7); }
int monday_index(int64_t serial) { return monday_index(serial, date_offset()); }
// 0 Sunday .. 6 Saturday.
int sunday_index(int64_t serial) { return (monday_index(serial) + 1) % 7; }

// A return_type or mode argument: a whole number within 32 bits.
Result<uint32_t> integer_mode_arg(double v, std::string_view name) {
    if (!std::isfinite(v) || v != std::trunc(v) || v < 0 || v > 4'294'967'295.0)
        return failf("{}: return_type must be an integer", name);
    return static_cast<uint32_t>(v);
}

// The serial and return type (default 1) of WEEKDAY and WEEKNUM.
struct WeekArgs {
    double serial = 0;
    uint32_t type = 1;
};

Result<WeekArgs> week_args(const CallContext& ctx, const char* name, const char* count_message) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail(count_message);
    WeekArgs a;
    a.serial = VD_TRY(ctx.number(0));
    if (ctx.argc() == 2) a.type = VD_TRY(integer_mode_arg(VD_TRY(ctx.number(1)), name));
    return a;
}

// The first day of the week (0 Sunday .. 6 Saturday) a return type names:
// 1/17 Sunday, 2/11 Monday, 12..16 Tuesday..Saturday.
std::optional<int> week_start_day(uint32_t type) {
    if (type == 1 || type == 17) return 0;
    if (type == 2 || type == 11) return 1;
    if (type >= 12 && type <= 16) return static_cast<int>(type) - 10;
    return std::nullopt;
}

Result<Variant> func_weekday(const CallContext& ctx) {
    const WeekArgs a = VD_TRY(week_args(ctx, "WEEKDAY", "WEEKDAY requires 1 or 2 arguments"));
    const auto serial = day_serial(a.serial);
    if (!serial) return num_error();
    const int day = sunday_index(*serial);
    if (a.type == 3) return Variant(int64_t{monday_index(*serial)});
    const auto first = week_start_day(a.type);
    if (!first) return failf("WEEKDAY: unsupported return_type {}", a.type);
    return Variant(int64_t{(day - *first + 7) % 7 + 1});
}

// ISO 8601 week of a date serial (weeks start on Monday; week 1 holds the
// year's first Thursday). Nothing when the serial names no date.
std::optional<int64_t> iso_weeknum_impl(int64_t serial) {
    const auto first = serial_ymd(serial);
    if (!first) return std::nullopt;
    int32_t year = first->year;
    for (;;) {
        const int64_t jan1 = date_to_serial(year, 1, 1);
        const int64_t k = (serial - jan1) - (monday_index(serial) + 1) + 11;
        // Before the first Thursday: the last week of the previous year (in
        // a 1904 workbook the days of 1903 have no serial of their own, but
        // their week still counts).
        if (k < 7) {
            serial = date_to_serial(year - 1, 12, 31);
            const auto previous = serial_ymd(serial);
            year = previous ? previous->year : year - 1;
            continue;
        }
        if (k <= 370) return k / 7;
        // Week 53 is week 1 of the next year when 31 December is Monday to Wednesday.
        return monday_index(date_to_serial(year, 12, 31)) <= 2 ? 1 : k / 7;
    }
}

Result<Variant> func_weeknum(const CallContext& ctx) {
    const WeekArgs a = VD_TRY(week_args(ctx, "WEEKNUM", "WEEKNUM requires 1 or 2 arguments"));
    const int64_t serial = serial_of(a.serial);
    if (a.type == 21) {
        const auto w = iso_weeknum_impl(serial);
        return w ? Variant(*w) : num_error();
    }
    const auto ymd = serial_ymd(serial);
    const auto first = week_start_day(a.type);
    if (!ymd || !first) return num_error();
    const int64_t jan1 = date_to_serial(ymd->year, 1, 1);
    const int64_t off = (sunday_index(jan1) - *first + 7) % 7;
    return Variant((serial - jan1 + off) / 7 + 1);
}

Result<Variant> func_isoweeknum(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ISOWEEKNUM requires 1 argument");
    const auto w = iso_weeknum_impl(serial_of(VD_TRY(ctx.number(0))));
    return w ? Variant(*w) : num_error();
}

// ---- Working days ----

// Non-working days, Monday first.
using WeekendMask = std::array<bool, 7>;
constexpr WeekendMask SATURDAY_SUNDAY = {false, false, false, false, false, true, true};

// A weekend argument: seven "0"/"1" characters (Monday first; "1111111"
// leaves no working day, which only WORKDAY.INTL refuses), or a code, 1..7
// for two days (1 Saturday and Sunday, 2 Sunday and Monday, ...) and 11..17
// for one (11 Sunday, 12 Monday, ...).
Result<WeekendMask> parse_weekend_mask(const Variant& v) {
    WeekendMask mask{};
    if (v.is_str()) {
        const std::string& s = v.as_str();
        if (s.size() != 7 || s.find_first_not_of("01") != std::string::npos)
            return fail("NETWORKDAYS.INTL: weekend mask must contain seven 0/1 characters");
        for (size_t i = 0; i < 7; ++i) mask[i] = s[i] == '1';
        return mask;
    }
    const double x = VD_TRY(to_float(v));
    if (!std::isfinite(x) || x != std::trunc(x)) return fail("NETWORKDAYS.INTL: weekend code must be an integer");
    const uint32_t code = verdamo_types::sat_f64_to_u32(x);
    if (code >= 1 && code <= 7) {
        mask[(code + 4) % 7] = mask[(code + 5) % 7] = true;
    } else if (code >= 11 && code <= 17) {
        mask[(code + 2) % 7] = true;
    } else {
        return failf("NETWORKDAYS.INTL: invalid weekend {}", code);
    }
    return mask;
}

// The weekend of argument i of an .INTL function: Saturday and Sunday when
// the argument is absent or written empty.
Result<WeekendMask> weekend_arg(const CallContext& ctx, size_t i) {
    if (ctx.omitted(i)) return SATURDAY_SUNDAY;
    const Variant v = VD_TRY(ctx.eval(i));
    return parse_weekend_mask(v);
}

// The holiday set of argument i, sorted and distinct: every element that
// converts to a number, truncated (an empty cell is serial 0). An error is
// the answer wherever it stands (a range deleted from under the list is
// #REF!, not a list of no holidays); a text given directly or in an array
// that reads as no date is #VALUE!, while a cell of a range that holds one
// (a heading) is skipped. None when the argument is absent or written empty.
Result<std::vector<int64_t>> holiday_set(const CallContext& ctx, size_t i) {
    std::vector<int64_t> days;
    if (ctx.omitted(i)) return days;
    // A whole column's blank cells past the sheet's used rows are read as
    // one: serial 0 once.
    const Operand op = VD_TRY(ctx.operand(i));
    std::vector<Variant> values =
        op.is_ref() ? VD_TRY(reference_values(*op.ref, Blanks::Skipped)) : variant_values(op.value);
    if (op.is_ref())
        for (const Area& a : op.ref->areas)
            if (a.used_bottom() != a.bottom || a.used_right() != a.right) {
                values.emplace_back();
                break;
            }
    VD_CHECK(verdamo_types::reserve_admitted(days, values.size()));
    for (const auto& v : values) {
        if (v.is_error()) return fail(std::string(verdamo_types::error_literal(v.as_error())));
        auto d = to_float(v);
        if (!d) {
            if (op.is_ref()) continue;
            return std::move(d).failure();
        }
        if (const auto day = day_serial(*d)) days.push_back(*day);
    }
    // Holiday lists are usually kept in date order already.
    if (!std::is_sorted(days.begin(), days.end())) std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

struct WorkdayArgs {
    double a = 0, b = 0;
    WeekendMask mask = SATURDAY_SUNDAY;
    std::vector<int64_t> holidays;
};

// Two numbers, the weekend (.INTL only) and the holidays, in this order.
Result<WorkdayArgs> workday_args(const CallContext& ctx, bool intl, const char* count_message) {
    if (ctx.argc() < 2 || ctx.argc() > (intl ? 4u : 3u)) return fail(count_message);
    WorkdayArgs w;
    w.a = VD_TRY(ctx.number(0));
    w.b = VD_TRY(ctx.number(1));
    if (intl) w.mask = VD_TRY(weekend_arg(ctx, 2));
    w.holidays = VD_TRY(holiday_set(ctx, intl ? 3 : 2));
    return w;
}

// WORKDAY(.INTL): the date `days` working days after (before, when negative)
// the start, which itself never counts; a count of 0 gives the start. Whole
// weeks are skipped arithmetically, then at most a week of single days, then
// every working-day holiday passed on the way pushes the result one working
// day further.
Result<Variant> workday(const CallContext& ctx, bool intl) {
    const WorkdayArgs w = VD_TRY(
        workday_args(ctx, intl, intl ? "WORKDAY.INTL requires 2 to 4 arguments" : "WORKDAY requires 2 or 3 arguments"));
    const auto first = day_serial(w.a);
    if (!first) return num_error();
    const int64_t start = *first;
    const int64_t n = serial_of(w.b);
    const int64_t shift = date_offset();
    const auto weekend = [&](auto d) { return w.mask[monday_index(d, shift)]; };
    const int per_week = static_cast<int>(std::count(w.mask.begin(), w.mask.end(), false));
    if (per_week == 0) return Variant::error(ExcelError::Value);
    __int128 cur = start;
    if (n != 0) {
        const int dir = n > 0 ? 1 : -1;
        const __int128 count = n > 0 ? __int128{n} : -__int128{n};
        const __int128 weeks = (count - 1) / per_week;
        cur += dir * 7 * weeks;
        const auto step = [&] {
            do cur += dir;
            while (weekend(cur));
        };
        for (__int128 left = count - weeks * per_week; left > 0; --left) step();
        if (dir > 0) {
            for (auto it = std::upper_bound(w.holidays.begin(), w.holidays.end(), start);
                 it != w.holidays.end() && *it <= cur; ++it)
                if (!weekend(*it)) step();
        } else {
            for (auto it = std::lower_bound(w.holidays.begin(), w.holidays.end(), start);
                 it != w.holidays.begin() && *(it - 1) >= cur; --it)
                if (!weekend(*(it - 1))) step();
        }
    }
    if (cur < 0 || cur > verdamo_types::MAX_DATE_SERIAL) return num_error();
    return date_value(static_cast<int64_t>(cur));
}

// NETWORKDAYS(.INTL): the working days from start to end, both included, less
// the working-day holidays among them; negative when the end comes first.
Result<Variant> networkdays(const CallContext& ctx, bool intl) {
    const WorkdayArgs w = VD_TRY(workday_args(
        ctx, intl, intl ? "NETWORKDAYS.INTL requires 2 to 4 arguments" : "NETWORKDAYS requires 2 or 3 arguments"));
    const auto da = day_serial(w.a), db = day_serial(w.b);
    if (!da || !db) return num_error();
    const int64_t a = *da, b = *db;
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    const int64_t shift = date_offset();
    const __int128 span = __int128{hi} - lo + 1;
    const int per_week = static_cast<int>(std::count(w.mask.begin(), w.mask.end(), false));
    __int128 count = span / 7 * per_week;
    // The leftover days have the weekdays of the first ones.
    for (int64_t i = 0; i < static_cast<int64_t>(span % 7); ++i)
        if (!w.mask[monday_index(lo + i, shift)]) ++count;
    for (auto it = std::lower_bound(w.holidays.begin(), w.holidays.end(), lo);
         it != w.holidays.end() && *it <= hi; ++it)
        if (!w.mask[monday_index(*it, shift)]) --count;
    if (a > b) count = -count;
    if (count > std::numeric_limits<int64_t>::max() || count < std::numeric_limits<int64_t>::min()) return num_error();
    return Variant(static_cast<int64_t>(count));
}

Result<Variant> func_workday(const CallContext& ctx) { return workday(ctx, false); }
Result<Variant> func_workday_intl(const CallContext& ctx) { return workday(ctx, true); }
Result<Variant> func_networkdays(const CallContext& ctx) { return networkdays(ctx, false); }
Result<Variant> func_networkdays_intl(const CallContext& ctx) { return networkdays(ctx, true); }

// ---- Day counts ----

Result<Variant> func_days360(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("DAYS360 requires 2 or 3 arguments");
    const double start = VD_TRY(ctx.number(0));
    const double end = VD_TRY(ctx.number(1));
    bool european = false;
    if (ctx.argc() == 3) european = is_truthy(VD_TRY(ctx.eval(2)));
    // Each date is read to the second first: 46000.999999 is 46001 at 00:00:00.
    auto day_of = [](double x) {
        const bool next_day = x > 0 && std::llround((x - std::trunc(x)) * SECONDS_PER_DAY) >= SECONDS_PER_DAY;
        return serial_of(x) + (next_day ? 1 : 0);
    };
    const auto days = days360_serial(day_of(start), day_of(end), european);
    return days ? Variant(*days) : num_error();
}

int64_t month_length(int64_t year, uint32_t month) { return verdamo_types::serial_days_in_month(year, month); }

Result<Variant> func_datedif(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("DATEDIF requires 3 arguments");
    const double start = VD_TRY(ctx.number(0));
    const double end = VD_TRY(ctx.number(1));
    const std::string unit = verdamo_types::to_upper(VD_TRY(text_arg(ctx, 2)));
    const int64_t s = serial_of(start), e = serial_of(end);
    if (e < s) return fail("DATEDIF: start_date > end_date");
    const auto a = serial_ymd(s), b = serial_ymd(e);
    if (!a || !b) return num_error();
    const int64_t y1 = a->year, m1 = a->month, d1 = a->day, y2 = b->year, m2 = b->month, d2 = b->day;
    const bool day_short = d2 < d1;
    int64_t r = 0;
    if (unit == "D") {
        r = e - s;
    } else if (unit == "M") {
        r = (y2 - y1) * 12 + (m2 - m1) - (day_short ? 1 : 0);
    } else if (unit == "Y") {
        r = y2 - y1 - ((m2 < m1 || (m2 == m1 && d2 < d1)) ? 1 : 0);
    } else if (unit == "MD") {
        // Days past the last whole month: borrow the length of the month
        // before the end's.
        r = d2 - d1;
        if (r < 0) r += m2 == 1 ? month_length(y2 - 1, 12) : month_length(y2, static_cast<uint32_t>(m2 - 1));
    } else if (unit == "YM") {
        r = ((m2 - m1) % 12 + 12) % 12;
        if (day_short) r = (r + 11) % 12;
    } else if (unit == "YD") {
        int64_t t = date_to_serial(static_cast<int32_t>(y2), a->month, a->day);
        if (e < t) t = date_to_serial(static_cast<int32_t>(y2 - 1), a->month, a->day);
        r = e - t;
    } else {
        return failf("DATEDIF: unknown unit '{}'", unit);
    }
    return Variant(r);
}

}  // namespace

// An end on the 31st stays when the start is the last day of February.
int64_t yearfrac_us_days(const Ymd& a, const Ymd& b) {
    const auto last_of_february = [](const Ymd& d) {
        return d.month == 2 && d.day == verdamo_types::serial_days_in_month(d.year, 2);
    };
    int64_t d1 = a.day, d2 = b.day;
    if (d1 == 31 && d2 == 31) {
        d1 = d2 = 30;
    } else if (d1 == 31) {
        d1 = 30;
    } else if (d1 == 30 && d2 == 31) {
        d2 = 30;
    } else if (last_of_february(a) && last_of_february(b)) {
        d1 = d2 = 30;
    } else if (last_of_february(a)) {
        d1 = 30;
    }
    return (int64_t{b.year} - a.year) * 360 + (int64_t{b.month} - int64_t{a.month}) * 30 + d2 - d1;
}

namespace {

Result<Variant> func_yearfrac(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("YEARFRAC requires 2 or 3 arguments");
    const double start = VD_TRY(ctx.number(0));
    const double end = VD_TRY(ctx.number(1));
    int32_t basis = 0;
    if (ctx.argc() == 3) basis = verdamo_types::sat_f64_to_i32(std::trunc(VD_TRY(ctx.number(2))));
    if (basis < 0 || basis > 4) return num_error();
    int64_t s = serial_of(start), e = serial_of(end);
    if (s > e) std::swap(s, e);
    const auto a = serial_ymd(s), b = serial_ymd(e);
    if (!a || !b) return num_error();
    const double days = static_cast<double>(e - s);
    switch (basis) {
    case 0: return Variant(static_cast<double>(yearfrac_us_days(*a, *b)) / 360.0);
    case 1: return Variant(days / actual_year_length(*a, *b));
    case 2: return Variant(days / 360.0);
    case 3: return Variant(days / 365.0);
    default: return Variant(static_cast<double>(*days360_serial(s, e, true)) / 360.0);
    }
}

}  // namespace

void register_dates_functions(Registry& r) {
    r.add(Op::Date, func_date, Gives::Date);
    r.add(Op::TimeFn, func_time_fn);
    r.add(Op::Datevalue, func_datevalue, Gives::Date);
    r.add(Op::Timevalue, func_timevalue);
    r.add(Op::Year, func_date_part<DatePart::Year>);
    r.add(Op::Month, func_date_part<DatePart::Month>);
    r.add(Op::Day, func_date_part<DatePart::Day>);
    r.add(Op::Hour, func_time_part<TimePart::Hour>);
    r.add(Op::Minute, func_time_part<TimePart::Minute>);
    r.add(Op::Second, func_time_part<TimePart::Second>);
    r.add(Op::Today, func_today, Gives::Date);
    r.add(Op::Now, func_now);
    r.add(Op::Days, func_days);
    r.add(Op::Edate, func_month_shift<false>, Gives::Date);
    r.add(Op::Eomonth, func_month_shift<true>, Gives::Date);
    r.add(Op::Weekday, func_weekday);
    r.add(Op::Weeknum, func_weeknum);
    r.add(Op::Isoweeknum, func_isoweeknum);
    r.add(Op::Workday, func_workday, Gives::Date);
    r.add(Op::WorkdayIntl, func_workday_intl, Gives::Date);
    r.add(Op::Networkdays, func_networkdays);
    r.add(Op::NetworkdaysIntl, func_networkdays_intl);
    r.add(Op::Days360, func_days360);
    r.add(Op::Datedif, func_datedif);
    r.add(Op::Yearfrac, func_yearfrac);
}

}  // namespace formula::eval
