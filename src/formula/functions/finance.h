#pragma once
// Routines the financial functions share: the coupon schedule of a bond, its
// day counts and year fractions (also used by the French depreciation
// functions), and the registration of the bond and security functions.
//
// Serials are broken down by the calendar of calendar.h, in the workbook's
// date system: a serial that names no date there (and the 1900 system's day
// 0) is no coupon date, so every routine that takes one apart gives nothing
// for it and its caller #NUM!.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "formula/eval/dispatch.h"

namespace formula::eval {

// Every supplied argument as a number, left to right; the first failure ends it.
Result<std::vector<double>> number_args(const CallContext& ctx);
// Argument i of `args`, or `fallback` when the call stops before it.
inline double arg_or(const std::vector<double>& args, size_t i, double fallback) {
    return i < args.size() ? args[i] : fallback;
}
// Finite and equal to its truncation.
bool is_whole(double x);
// The whole-number arguments at `positions` that the call gave (dates,
// frequencies, bases, period counts) truncated toward zero: a fraction there
// is dropped, never refused.
void truncate_args(std::vector<double>& v, std::initializer_list<size_t> positions);

// Coupon dates and walks stop at this many dates (#NUM! beyond).
inline constexpr size_t MAX_COUPON_DATES = 10'000;

// The validated arguments of a coupon function.
struct CouponTerms {
    int64_t settlement = 0;
    int64_t maturity = 0;
    int32_t frequency = 1;  // 1, 2 or 4 coupons a year
    int32_t basis = 0;      // 0..4
};

// settlement, maturity, frequency, [basis]: whole numbers, maturity after
// settlement, frequency 1, 2 or 4, basis 0..4, else the failure "{name}:
// invalid settlement, maturity, frequency, or basis".
Result<CouponTerms> coupon_arguments(const CallContext& ctx, std::string_view name);

// The date `months` months away, its day clipped to the new month's length.
// Nothing for a serial that names no date (0 included) or a year outside
// 1900..9999.
std::optional<int64_t> coupon_month_shift(int64_t serial, int32_t months);

// The coupon date `periods_back` whole periods before maturity (after it
// when negative), on maturity's day of the month clipped to a shorter month;
// a maturity on a month's last day puts every coupon on its month's last day
// (31 August, 28 February, 31 August, ...). Nothing outside 1900..9999.
std::optional<int64_t> coupon_date(int64_t maturity, int32_t frequency, int64_t periods_back);

// The coupon dates around settlement: the last one on or before settlement
// and the one after it, and how many coupon dates there are from the next one
// to maturity, both included (COUPNUM). A maturity on or before settlement
// gives (maturity, the date a period after it, 0).
struct CouponPeriod {
    int64_t previous = 0;
    int64_t next = 0;
    int64_t remaining = 0;
};
std::optional<CouponPeriod> coupon_boundaries(int64_t settlement, int64_t maturity, int32_t frequency);

// Days from start to end: 30/360 for basis 0 (US) and 4 (European), actual
// days otherwise. Nothing when a 30/360 count meets a serial that names no date.
std::optional<double> coupon_day_count(int64_t start, int64_t end, int32_t basis);

// The year fraction from start to end under a basis (raw argument values):
// truncated days over 360 or 365 (bases 0..4: 360, 365, 360, 365, 360).
// Nothing unless all are finite, the basis is whole within 0..4, end is after
// start and the day count is positive.
std::optional<double> bond_day_fraction(double start, double end, double basis);

// COUP*, PRICE, YIELD, DURATION, ACCRINT(M), the discounted securities and
// Treasury bills, and the odd-period bonds (bonds.cpp).
void register_bond_functions(Registry& r);

}  // namespace formula::eval
