// Financial worksheet functions: depreciation, annuities and the time value
// of money, and cash-flow valuation. The bond and security functions live in
// bonds.cpp and register through register_bond_functions.
#include "formula/functions/finance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/functions/calendar.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

Variant num_error() { return Variant::error(ExcelError::Num); }

// Loops over periods (DB, DDB, VDB, AMORDEGRC, CUMIPMT, CUMPRINC) give #NUM!
// beyond this many steps.
constexpr double MAX_PERIOD_STEPS = 1'000'000;

// A depreciation capped at what is left above the salvage. A NaN operand
// gives way to the other (a NaN amount yields the cap).
double capped(double amount, double value, double salvage) {
    return std::fmin(amount, std::fmax(value - salvage, 0.0));
}

// ---- Depreciation ----

Result<Variant> func_sln(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("SLN requires 3 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    if (v[2] <= 0) return Variant::error(ExcelError::DivZero);
    return Variant((v[0] - v[1]) / v[2]);
}

Result<Variant> func_syd(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("SYD requires 4 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double cost = v[0], salvage = v[1], life = v[2], per = v[3];
    if (per > life || life <= 0 || per <= 0) return num_error();
    return Variant((cost - salvage) * (life - per + 1) * 2 / (life * (life + 1)));
}

// Fixed declining balance at a rate rounded to three decimals. The first
// period counts `month` months and, when it counts fewer than 12, a closing
// period after the life takes the months left over; every other period
// takes the rate of the value left. A fractional period counts as its whole
// part, and so does a fractional month.
Result<Variant> func_db(const CallContext& ctx) {
    if (ctx.argc() < 4 || ctx.argc() > 5) return fail("DB requires 4 or 5 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double cost = v[0], salvage = v[1], life = v[2], month = std::trunc(arg_or(v, 4, 12));
    const double period = std::trunc(v[3]);
    if (month > 12 || cost < 0 || salvage < 0 || life <= 0 || !(period >= 1) || month < 1 || period > life + 1)
        return num_error();
    // Nothing to depreciate: 0, whatever the salvage (the common application's answer).
    if (cost == 0) return Variant(0.0);
    const double rate = std::round((1 - std::pow(salvage / cost, 1 / life)) * 1000) / 1000;
    double value = cost, dep = cost * rate * month / 12;
    for (double i = 2; i <= std::min(period, life); ++i) {
        if (i > MAX_PERIOD_STEPS) return num_error();
        value -= dep;
        dep = value * rate;
    }
    if (period > 1 && period > life) dep = (value - dep) * rate * (12 - month) / 12;
    return Variant(dep);
}

// Declining balance at factor / life per period, never switching. A whole
// period walks the periods; a fractional one takes the closed form the
// common application computes it by (DDB(100,10.233,4.2312,3.2,1.5) is
// 13.5327355): with the rate factor / life at most 1, the value at the
// start of the period, cost × (1 - rate)^(period - 1), less the value at
// its end, cost × (1 - rate)^period, or less the salvage once the end falls
// below it, and never below 0. On whole periods that form gives the walk's
// amounts up to rounding.
Result<Variant> func_ddb(const CallContext& ctx) {
    if (ctx.argc() < 4 || ctx.argc() > 5) return fail("DDB requires 4 or 5 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double cost = v[0], salvage = v[1], life = v[2], period = v[3], factor = arg_or(v, 4, 2);
    if (period > life || cost < 0 || salvage < 0 || life <= 0 || period <= 0 || factor <= 0) return num_error();
    const double p = std::ceil(period);
    if (std::isnan(p)) return num_error();
    if (p != period) {
        const double rate = std::fmin(factor / life, 1.0);
        // At a rate of 1 all goes in the first period: nothing is left at
        // the start of a later one (and no power of 0 below 0 is taken).
        const double before = rate < 1 ? cost * std::pow(1 - rate, period - 1) : 0.0;
        const double after = cost * std::pow(1 - rate, period);
        const double dep = std::fmax(before - std::fmax(after, salvage), 0.0);
        return std::isfinite(dep) ? Variant(dep) : num_error();
    }
    double value = cost;
    for (double i = 1;; ++i) {
        if (i > MAX_PERIOD_STEPS) return num_error();
        const double dep = capped(factor * value / life, value, salvage);
        if (i >= p) return Variant(dep);
        if (dep == 0) return Variant(0.0);
        value -= dep;
    }
}

// Declining balance over [start, end] with fractional periods, switching to
// straight line when that depreciates more (unless no_switch).
Result<Variant> func_vdb(const CallContext& ctx) {
    if (ctx.argc() < 5 || ctx.argc() > 7) return fail("VDB requires 5 to 7 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double cost = v[0], salvage = v[1], life = v[2], start = v[3], end = v[4];
    const double factor = arg_or(v, 5, 2), no_switch = arg_or(v, 6, 0);
    if (no_switch != 0 && no_switch != 1) return num_error();
    for (double x : {cost, salvage, life, start, end})
        if (!std::isfinite(x)) return num_error();
    if (!std::isfinite(factor) || !(factor > 0) || end > life || end <= start || start < 0 || life <= 0 ||
        salvage > cost || salvage < 0 || cost < 0)
        return num_error();
    const double n = std::ceil(end);
    double value = cost, total = 0;
    for (double i = 0; i < n; ++i) {
        if (i >= MAX_PERIOD_STEPS) return num_error();
        const double declining = factor * value / life;
        const double straight = std::fmax(value - salvage, 0.0) / (life - i);
        const double dep = capped(no_switch == 0 && declining < straight ? straight : declining, value, salvage);
        const double share = std::max(0.0, std::min(i + 1, end) - std::max(i, start));
        total += share * dep;
        // With switching a period takes nothing only once nothing is left;
        // without, once the value is 0: every later period then takes nothing.
        if (dep == 0) break;
        value -= dep;
    }
    return std::isfinite(total) ? Variant(total) : num_error();
}

// AMORLINC and AMORDEGRC: the arguments, validated, and the first period's
// share of a year.
struct Amortization {
    double cost = 0, salvage = 0, period = 0, rate = 0, first_share = 0;
};

Result<std::optional<Amortization>> amortization_arguments(const CallContext& ctx, const char* count_message,
                                                           bool positive_rate) {
    if (ctx.argc() != 7) return fail(count_message);
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {1, 2, 4, 6});
    const double cost = v[0], purchased = v[1], first = v[2], salvage = v[3], period = v[4], rate = v[5],
                 basis = v[6];
    for (double x : v)
        if (!std::isfinite(x)) return std::optional<Amortization>{};
    if (!is_whole(first) || !is_whole(purchased) || salvage > cost || cost < 0 || purchased >= first || salvage < 0 ||
        period < 0 || !is_whole(period) || !is_whole(basis) || basis < 0 || basis > 4 ||
        (positive_rate ? !(rate > 0) : !(rate >= 0)))
        return std::optional<Amortization>{};
    const auto k = static_cast<int32_t>(basis);
    const auto days = coupon_day_count(static_cast<int64_t>(purchased), static_cast<int64_t>(first), k);
    if (!days) return std::optional<Amortization>{};
    static constexpr double YEAR[] = {360, 365, 360, 365, 360};
    double year = YEAR[k];
    if (k == 1) {
        // Actual/actual: the length of the year or years spanned.
        const auto a = serial_ymd(static_cast<int64_t>(purchased));
        const auto b = serial_ymd(static_cast<int64_t>(first));
        if (!a || !b) return std::optional<Amortization>{};
        year = actual_year_length(*a, *b);
    }
    return std::optional<Amortization>{Amortization{cost, salvage, period, rate, *days / year}};
}

Result<Variant> func_amorlinc(const CallContext& ctx) {
    const auto a = VD_TRY(amortization_arguments(ctx, "AMORLINC requires 7 arguments", false));
    if (!a) return num_error();
    const double full = a->cost * a->rate;
    const double first = full * a->first_share;
    if (a->period == 0) return Variant(capped(first, a->cost, a->salvage));
    return Variant(std::fmin(full, std::fmax((a->cost - a->salvage) - (first + (a->period - 1) * full), 0.0)));
}

// AMORDEGRC, the French degressive depreciation as the common application
// documents it: the rate grows by a coefficient of the asset's life (1.5 for
// 3 to 4 years, 2 for 5 to 6, 2.5 beyond 6; other lives are #NUM!), every
// amount is rounded to a whole number, the first period is pro-rated, and
// the period whose amount would take the value below the salvage takes half
// of what remains instead (the rate grows to 50% before the last period),
// later periods nothing.
Result<Variant> func_amordegrc(const CallContext& ctx) {
    const auto a = VD_TRY(amortization_arguments(ctx, "AMORDEGRC requires 7 arguments", true));
    if (!a) return num_error();
    const double life = 1 / a->rate;
    double coefficient = 0;
    if (life >= 3 && life <= 4) {
        coefficient = 1.5;
    } else if (life >= 5 && life <= 6) {
        coefficient = 2.0;
    } else if (life > 6) {
        coefficient = 2.5;
    } else {
        return num_error();
    }
    const double rate = a->rate * coefficient;
    double value = a->cost;
    double dep = std::round(a->first_share * rate * value);
    value -= dep;
    double rest = value - a->salvage;
    for (double n = 0; n < a->period; ++n) {
        if (n >= MAX_PERIOD_STEPS) return num_error();
        dep = std::round(rate * value);
        // Nothing left to take in whole amounts: nor in any later period.
        if (dep == 0) return Variant(0.0);
        rest -= dep;
        if (rest < 0) return Variant(a->period - n <= 1 ? std::round(value * 0.5) : 0.0);
        value -= dep;
    }
    return Variant(dep);
}

// ---- Annuities and the time value of money ----

// Arguments from position `first` on that the call left out take `defaults`.
Result<std::vector<double>> numbers_with_defaults(const CallContext& ctx, std::initializer_list<double> defaults,
                                                  size_t first) {
    std::vector<double> v = VD_TRY(number_args(ctx));
    size_t i = first;
    for (double d : defaults) {
        if (i >= v.size()) v.push_back(d);
        ++i;
    }
    return v;
}

// Payments due at the start of each period for any type other than 0.
double payment_type(double type) { return type != 0 ? 1.0 : 0.0; }

// (1 + rate)^nper, and that less 1 formed without cancelling, so a rate as
// small as 1e-16 still grows: (1 + 1e-16)^10 - 1 is 1e-15, not 0.
struct Growth {
    double f = 1, f1 = 0;
};

Growth growth(double rate, double nper) {
    if (rate > -1) {
        const double l = std::log1p(rate);
        return {std::exp(nper * l), std::expm1(nper * l)};
    }
    const double f = std::pow(1 + rate, nper);
    return {f, f - 1};
}

// The power (1 + rate)^nper as the payment functions take it: a rate below
// -100% is #NUM! (a negative base, whatever the exponent), a rate of -100%
// with a negative exponent #DIV/0!. PV and FV take a rate below -100% (a
// power of a negative base is real for a whole nper).
std::optional<ExcelError> growth_error(double rate, double nper) {
    if (rate < -1) return ExcelError::Num;
    if (rate == -1 && nper < 0) return ExcelError::DivZero;
    return std::nullopt;
}

// The payment per period (PMT's formula; nper is not 0).
double payment(double rate, double nper, double pv, double fv, double type) {
    if (rate == 0) return -(pv + fv) / nper;
    const Growth g = growth(rate, nper);
    return -rate * (pv * g.f + fv) / (g.f1 * (1 + rate * payment_type(type)));
}

Result<Variant> func_pv(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("PV requires 3 to 5 arguments");
    const std::vector<double> v = VD_TRY(numbers_with_defaults(ctx, {0, 0}, 3));
    const double rate = v[0], nper = v[1], pmt = v[2], fv = v[3], type = payment_type(v[4]);
    if (rate == 0) return Variant(-(pmt * nper + fv));
    // At -100% the formula divides by (1 + rate)^nper, which is 0 (and 0 to
    // a negative power is #DIV/0! already); 0^0 is no number. Below -100%
    // the growth alternates in sign and still discounts.
    if (rate == -1) return Variant::error(nper == 0 ? ExcelError::Num : ExcelError::DivZero);
    const Growth g = growth(rate, nper);
    // (1 + rate)^nper underflowing to 0.
    if (g.f == 0) return Variant::error(ExcelError::DivZero);
    return Variant(-(fv + g.f1 * pmt * (1 + rate * type) / rate) / g.f);
}

Result<Variant> func_fv(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("FV requires 3 to 5 arguments");
    const std::vector<double> v = VD_TRY(numbers_with_defaults(ctx, {0, 0}, 3));
    const double rate = v[0], nper = v[1], pmt = v[2], pv = v[3], type = payment_type(v[4]);
    if (rate == 0) return Variant(-(pmt * nper + pv));
    if (rate == -1 && nper < 0) return Variant::error(ExcelError::DivZero);
    const Growth g = growth(rate, nper);
    return Variant(-(pv * g.f + g.f1 * pmt * (1 + rate * type) / rate));
}

Result<Variant> func_pmt(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("PMT requires 3 to 5 arguments");
    const std::vector<double> v = VD_TRY(numbers_with_defaults(ctx, {0, 0}, 3));
    if (v[1] == 0) return fail("PMT: nper cannot be 0");
    const double rate = v[0], nper = v[1], type = payment_type(v[4]);
    if (rate != 0) {
        // No level payment at -100% or below (the common application's answers).
        if (rate <= -1) return num_error();
        // A growth too small to show in (1 + rate)^nper - 1.
        if (growth(rate, nper).f1 * (1 + rate * type) == 0) return Variant::error(ExcelError::DivZero);
    }
    return Variant(payment(rate, nper, v[2], v[3], type));
}

Result<Variant> func_nper(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("NPER requires 3 to 5 arguments");
    const std::vector<double> v = VD_TRY(numbers_with_defaults(ctx, {0, 0}, 3));
    const double rate = v[0], pmt = v[1], pv = v[2], fv = v[3], type = payment_type(v[4]);
    if (rate == -1) return num_error();
    if (rate == 0) {
        if (pmt == 0) return Variant::error(ExcelError::DivZero);
        return Variant(-(pv + fv) / pmt);
    }
    const double z = pmt * (1 + rate * type) / rate;
    if (pv + z == 0) return num_error();
    // log(q) / log(1 + rate) with q = (z - fv) / (pv + z), both logarithms
    // taken of 1 plus a small part so a tiny rate keeps its digits.
    const double q1 = -(fv + pv) / (pv + z);
    if (!(q1 > -1)) return num_error();
    return Variant(std::log1p(q1) / std::log1p(rate));
}

// A rate r > -1 where `value(r)` is 0. First Newton's method from `guess`:
// at most 100 steps, done once a step is below 1e-10 in magnitude (a NaN
// step never is); `step(r)` gives value(r) / value'(r), or nothing when the
// derivative is 0. Where that does not settle above -100% (a root of the
// polynomial below it is no rate), a search of the whole range:
// value's sign changes along a grid of ln(1 + r), the one nearest the guess
// bisected to neighbouring doubles. #NUM! when value changes sign nowhere,
// or only so close to -100% that the rate rounds to -1: that is no rate.
// `terms` is the work of one value (the count of flows): the grid thins out
// over very long series so the search stays within a few seconds.
template <typename Value, typename Step>
Variant solve_rate(double guess, size_t terms, const Value& value, const Step& step) {
    double r = guess;
    for (int i = 0; i < 100; ++i) {
        const std::optional<double> s = step(r);
        if (!s) break;
        r -= *s;
        if (std::fabs(*s) < 1e-10) {
            if (r > -1) return Variant(r);
            break;
        }
    }
    // ln(1 + r) from -40 (r a hair above -1) to 120 (r about 1e52).
    constexpr double FROM = -40, TO = 120;
    const double STEP = std::max(0.125, (TO - FROM) * static_cast<double>(terms) / 2e7);
    std::optional<std::pair<double, double>> best;
    double best_distance = std::numeric_limits<double>::infinity();
    double lo_u = FROM, lo_v = value(std::expm1(FROM));
    for (double u = FROM + STEP; u <= TO; u += STEP) {
        const double v = value(std::expm1(u));
        // An overflowed value keeps its sign: the root lies before it. A
        // root where the rate still rounds to -1 is none.
        if (!std::isnan(lo_v) && !std::isnan(v) && (lo_v == 0 || (lo_v < 0) != (v < 0)) && std::expm1(u) > -1) {
            const double distance = std::fabs(std::expm1((lo_u + u) / 2) - guess);
            if (distance < best_distance) {
                best_distance = distance;
                best = std::pair{lo_u, u};
            }
        }
        lo_u = u;
        lo_v = v;
    }
    if (!best) return num_error();
    auto [lo, hi] = *best;
    const bool lo_negative = value(std::expm1(lo)) < 0;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        if (mid <= lo || mid >= hi) break;
        const double v = value(std::expm1(mid));
        if (v == 0) {
            lo = hi = mid;
            break;
        }
        if ((v < 0) == lo_negative) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double rate = std::expm1((lo + hi) / 2);
    return rate > -1 ? Variant(rate) : num_error();
}

Result<Variant> func_rate(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 6) return fail("RATE requires 3 to 6 arguments");
    std::vector<double> v = VD_TRY(numbers_with_defaults(ctx, {0, 0, 0.1}, 3));
    // An empty guess position means the default guess, like an absent one.
    if (ctx.omitted(5)) v[5] = 0.1;
    const double nper = v[0], pmt = v[1], pv = v[2], fv = v[3], type = payment_type(v[4]);
    const auto value = [&](double r) {
        if (r == 0) return pv + pmt * nper + fv;
        const Growth g = growth(r, nper);
        return pv * g.f + pmt * (1 + r * type) * g.f1 / r + fv;
    };
    return solve_rate(v[5], 1, value, [&](double r) -> std::optional<double> {
        const double f = std::pow(1 + r, nper);
        const double d = nper * std::pow(1 + r, nper - 1);
        const double g = pv * f + pmt * (1 + r * type) * (f - 1) / r + fv;
        const double dg = pv * d + pmt * (type * (f - 1) / r + (1 + r * type) * (r * d - (f - 1)) / (r * r));
        return g / dg;
    });
}

// The interest of period k (a real number from 1 on) of a loan of pv with
// fv left at the end: that on the balance after k - 1 periods; with payments
// at the start of each period (type 1) none in the first and one period's
// discount on the others. The balance is formed from pv and fv, not from the
// payment, so no large terms cancel at high rates: with g = (1 + rate)^(k -
// 1) and f = (1 + rate)^nper it is (pv × (f - g) - fv × (g - 1)) / (f - 1).
double period_interest(double rate, double k, double nper, double pv, double fv, double type, double pmt) {
    double balance;
    if (rate == 0) {
        balance = pv + pmt * (k - 1);
    } else if (rate > -1) {
        const double l = std::log1p(rate);
        const double g = std::exp((k - 1) * l);
        balance = (pv * g * std::expm1((nper - k + 1) * l) - fv * std::expm1((k - 1) * l)) / std::expm1(nper * l);
    } else {
        const double g = std::pow(1 + rate, k - 1);
        balance = pv * g + pmt * (1 + rate * type) * (g - 1) / rate;
    }
    double interest = -(balance * rate);
    if (type == 1) interest = k == 1 ? 0.0 : interest / (1 + rate);
    return interest;
}

// IPMT and PPMT: the period is a real number from 1 up to, not including,
// nper + 1 (the common application computes IPMT(0.1,3.9,3,8000)); past nper
// the balance formula carries on.
template <bool Principal>
Result<Variant> func_ipmt_ppmt(const CallContext& ctx) {
    if (ctx.argc() < 4 || ctx.argc() > 6)
        return fail(Principal ? "PPMT requires 4 to 6 arguments" : "IPMT requires 4 to 6 arguments");
    const std::vector<double> v = VD_TRY(numbers_with_defaults(ctx, {0, 0}, 4));
    const double rate = v[0], per = v[1], nper = v[2], pv = v[3], fv = v[4], type = payment_type(v[5]);
    if (!(per >= 1) || !(per < nper + 1)) return num_error();
    if (rate != 0)
        if (const auto e = growth_error(rate, nper)) return Variant::error(*e);
    const double pmt = payment(rate, nper, pv, fv, type);
    const double interest = period_interest(rate, per, nper, pv, fv, type, pmt);
    return Variant(Principal ? pmt - interest : interest);
}

// CUMIPMT and CUMPRINC (sel.flag): interest or principal summed over the
// whole periods from start to end (start rounded up, end down: 1.2 to 8.53
// sums periods 2 to 8, as the common application does) of a loan with fv 0;
// nper is used as given. As the common application documents, a rate, nper
// or pv not above 0, a start below 1, an end past nper, no whole period
// between them and a type other than exactly 0 or 1 are #NUM!. The sums in
// closed form, so that the small principal of an early period at a high rate
// keeps its digits: with g_k = (1 + rate)^k and f = g_nper, period k repays
// -pv × rate × g_(k-1) / (f - 1) (type 0), and that divided by 1 + rate
// after a first payment of pmt (type 1).
Result<Variant> cumulative_interest_or_principal(const CallContext& ctx) {
    const bool principal = ctx.sel.flag;
    const std::string_view name = principal ? "CUMPRINC" : "CUMIPMT";
    if (ctx.argc() != 6) return failf("{} requires 6 arguments", name);
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double rate = v[0], nper = v[1], pv = v[2], type = v[5];
    for (double x : v)
        if (!std::isfinite(x)) return num_error();
    const double start = std::ceil(v[3]), end = std::floor(v[4]);
    if (!(rate > 0) || !(nper > 0) || !(pv > 0) || v[3] < 1 || v[4] > nper || end < start ||
        (type != 0 && type != 1))
        return num_error();
    const double l = std::log1p(rate), f1 = std::expm1(nper * l);
    const double pmt = payment(rate, nper, pv, 0, type);
    // Principal of the periods from `first` on: a geometric sum of their shares.
    double repaid = 0;
    double first = start;
    if (type == 1) {
        if (start == 1) {
            repaid = pmt;
            first = 2;
        }
        if (first <= end) repaid += -pv * std::exp((first - 2) * l) * std::expm1((end - first + 1) * l) / f1;
    } else {
        repaid = -pv * std::exp((start - 1) * l) * std::expm1((end - start + 1) * l) / f1;
    }
    const double sum = principal ? repaid : (end - start + 1) * pmt - repaid;
    return std::isfinite(sum) ? Variant(sum) : num_error();
}

// ISPMT: straight-line interest, per and nper real numbers; only nper 0 is
// an error (#DIV/0!).
Result<Variant> func_ispmt(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("ISPMT requires 4 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double rate = v[0], per = v[1], nper = v[2], pv = v[3];
    if (nper == 0) return Variant::error(ExcelError::DivZero);
    return Variant((per / nper - 1) * (rate * pv));
}

Result<Variant> func_pduration(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("PDURATION requires 3 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double rate = v[0], pv = v[1], fv = v[2];
    for (double x : v)
        if (!std::isfinite(x)) return num_error();
    // A rate must be above 0, as the common application documents.
    if (rate <= 0 || fv <= 0 || pv <= 0) return num_error();
    const double r = std::log(fv / pv) / std::log(1 + rate);
    return std::isfinite(r) ? Variant(r) : num_error();
}

Result<Variant> func_rri(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("RRI requires 3 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double nper = v[0], pv = v[1], fv = v[2];
    // A future value of 0 is a loss of everything: -100%.
    if (nper <= 0 || pv <= 0 || fv < 0) return num_error();
    return Variant(std::pow(fv / pv, 1 / nper) - 1);
}

Result<Variant> func_fvschedule(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("FVSCHEDULE requires 2 arguments");
    const double principal = VD_TRY(ctx.number(0));
    std::vector<Variant> schedule = VD_TRY(collect_all(ctx.args.subspan(1, 1), ctx.cells, Blanks::Skipped));
    schedule = flatten_array_vals(std::move(schedule));
    if (!std::isfinite(principal)) return num_error();
    std::vector<double> rates;
    for (const auto& v : schedule)
        if (const auto r = as_f64(v)) rates.push_back(*r);
    // Any finite rate compounds, -100% and below included (FVSCHEDULE(1000,-1.5)
    // is -500 in the common application).
    for (double r : rates)
        if (!std::isfinite(r)) return num_error();
    double result = principal;
    for (double r : rates) result *= 1 + r;
    return std::isfinite(result) ? Variant(result) : num_error();
}

Result<Variant> func_effect(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("EFFECT requires 2 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double nominal = v[0], npery = v[1];
    // Rates above 0 only, as in the common application.
    if (npery < 1 || !std::isfinite(nominal) || !(nominal > 0) || !is_whole(npery)) return num_error();
    return Variant(std::pow(1 + nominal / npery, npery) - 1);
}

Result<Variant> func_nominal(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("NOMINAL requires 2 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double effect = v[0], npery = v[1];
    if (npery < 1 || !(effect > 0) || !is_whole(npery)) return num_error();
    return Variant(npery * (std::pow(1 + effect, 1 / npery) - 1));
}

// ---- Cash flows ----

// The Integer and Float values of a list, in order; other kinds are skipped.
std::vector<double> numbers_in(const std::vector<Variant>& values) {
    std::vector<double> out;
    verdamo_types::reserve_asked(out, values.size());
    for (const auto& v : values)
        if (const auto d = as_f64(v)) out.push_back(*d);
    return out;
}

Result<Variant> func_npv(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("NPV requires at least 2 arguments");
    const double rate = VD_TRY(ctx.number(0));
    const std::vector<Variant> values = VD_TRY(collect_all(ctx.args.subspan(1), ctx.cells, Blanks::Skipped));
    // An error among the flows, given or read from a cell, is the answer.
    for (const Variant& v : values)
        if (v.is_error()) return v;
    double sum = -0.0;
    double i = 1;
    for (double c : numbers_in(values)) sum += c / std::pow(1 + rate, i++);
    return Variant(sum);
}

// The present value of flows c_i at times t_i at the rate r.
double present_value(const std::vector<double>& cash, const std::vector<double>& times, double r) {
    double pv = -0.0;
    for (size_t i = 0; i < cash.size(); ++i) pv += cash[i] / std::pow(1 + r, times[i]);
    return pv;
}

// The present value of flows c_i at times t_i and its derivative in r, as
// one Newton step P / P' (nothing when P' is 0).
std::optional<double> present_value_step(const std::vector<double>& cash, const std::vector<double>& times, double r) {
    double pv = -0.0, dpv = -0.0;
    for (size_t i = 0; i < cash.size(); ++i) {
        pv += cash[i] / std::pow(1 + r, times[i]);
        dpv += -(times[i] * cash[i]) / std::pow(1 + r, times[i] + 1);
    }
    if (dpv == 0) return std::nullopt;
    return pv / dpv;
}

// The guess of IRR or XIRR at argument i: 0.1 when absent or written empty.
Result<double> guess_arg(const CallContext& ctx, size_t i) {
    if (ctx.omitted(i)) return 0.1;
    return ctx.number(i);
}

Result<Variant> func_irr(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("IRR requires 1 to 2 arguments");
    const std::vector<Variant> values = VD_TRY(collect_values(ctx.arg(0), ctx.cells, Blanks::Skipped));
    const std::vector<double> cash = numbers_in(values);
    if (cash.empty()) return num_error();
    const double guess = VD_TRY(guess_arg(ctx, 1));
    // A guess at or below -100% is no rate to start from.
    if (guess <= -1) return Variant::error(ExcelError::Value);
    std::vector<double> times(cash.size());
    for (size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i);
    return solve_rate(
        guess, cash.size(), [&](double r) { return present_value(cash, times, r); },
        [&](double r) { return present_value_step(cash, times, r); });
}

// The flows of XNPV or XIRR (values at argument `at`, dates after them) as
// the common application reads them: an error value among either list is
// the answer; lists of different lengths and a date before 0 are #NUM!; a
// value that is no number (a text, a logical value, a blank cell) is #NUM!
// in XNPV, and in XIRR a blank cell a flow of 0 but a text or logical value
// #VALUE!; a date that is no number is #VALUE!. Dates are whole days (a
// fraction dropped) and times years of 365 days from the first date.
struct DatedFlows {
    std::vector<double> cash, times;
    std::optional<Variant> answer;  // the error that ends the call
};

enum class FlowReader { Xnpv, Xirr };

Result<DatedFlows> dated_flows(const CallContext& ctx, size_t at, FlowReader reader) {
    const std::vector<Variant> values = VD_TRY(collect_values(ctx.arg(at), ctx.cells));
    const std::vector<Variant> dates = VD_TRY(collect_values(ctx.arg(at + 1), ctx.cells));
    DatedFlows flows;
    for (const auto* list : {&values, &dates})
        for (const Variant& v : *list)
            if (v.is_error()) {
                flows.answer = v;
                return flows;
            }
    if (values.empty()) {
        flows.answer = Variant::error(ExcelError::Value);
    } else if (values.size() != dates.size()) {
        flows.answer = num_error();
    }
    if (flows.answer) return flows;
    VD_CHECK(verdamo_types::reserve_admitted(flows.cash, values.size()));
    VD_CHECK(verdamo_types::reserve_admitted(flows.times, values.size()));
    double first = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const bool blank_flow = reader == FlowReader::Xirr && values[i].is_empty();
        const auto c = blank_flow ? std::optional<double>(0.0) : as_f64(values[i]);
        const auto d = as_f64(dates[i]);
        if (!c) {
            flows.answer = Variant::error(reader == FlowReader::Xnpv ? ExcelError::Num : ExcelError::Value);
        } else if (!d) {
            flows.answer = Variant::error(ExcelError::Value);
        } else if (std::trunc(*d) < 0) {
            flows.answer = num_error();
        }
        if (flows.answer) return flows;
        if (i == 0) first = std::trunc(*d);
        flows.cash.push_back(*c);
        flows.times.push_back((std::trunc(*d) - first) / 365);
    }
    return flows;
}

// A negative rate is #NUM!, as in the common application.
Result<Variant> func_xnpv(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("XNPV requires 3 arguments");
    const double rate = VD_TRY(ctx.number(0));
    const DatedFlows flows = VD_TRY(dated_flows(ctx, 1, FlowReader::Xnpv));
    if (flows.answer) return *flows.answer;
    if (rate < 0) return num_error();
    double sum = 0;
    for (size_t i = 0; i < flows.cash.size(); ++i) sum += flows.cash[i] / std::pow(1 + rate, flows.times[i]);
    return Variant(sum);
}

Result<Variant> func_xirr(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("XIRR requires 2 to 3 arguments");
    const DatedFlows flows = VD_TRY(dated_flows(ctx, 0, FlowReader::Xirr));
    if (flows.answer) return *flows.answer;
    const double guess = VD_TRY(guess_arg(ctx, 2));
    return solve_rate(
        guess, flows.cash.size(), [&](double r) { return present_value(flows.cash, flows.times, r); },
        [&](double r) { return present_value_step(flows.cash, flows.times, r); });
}

Result<Variant> func_mirr(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("MIRR requires 3 arguments");
    const std::vector<Variant> values = VD_TRY(collect_values(ctx.arg(0), ctx.cells, Blanks::Skipped));
    const std::vector<double> cash = numbers_in(values);
    const size_t n = cash.size();
    if (n < 2) return num_error();
    const double finance = VD_TRY(ctx.number(1));
    const double reinvest = VD_TRY(ctx.number(2));
    double pv_negative = 0, fv_positive = 0;
    for (size_t i = 0; i < n; ++i) {
        if (cash[i] < 0) pv_negative += cash[i] / std::pow(1 + finance, static_cast<double>(i));
        if (cash[i] > 0) fv_positive += cash[i] * std::pow(1 + reinvest, static_cast<double>(n - 1 - i));
    }
    // Without a negative flow there is nothing to finance (#DIV/0!); without
    // a positive one nothing comes back: -100%.
    if (pv_negative == 0) return Variant::error(ExcelError::DivZero);
    return Variant(std::pow(fv_positive / -pv_negative, 1 / static_cast<double>(n - 1)) - 1);
}

}  // namespace

Result<std::vector<double>> number_args(const CallContext& ctx) {
    std::vector<double> v;
    v.reserve(ctx.argc());
    for (size_t i = 0; i < ctx.argc(); ++i) v.push_back(VD_TRY(ctx.number(i)));
    return v;
}

bool is_whole(double x) { return std::isfinite(x) && x == std::trunc(x); }

void truncate_args(std::vector<double>& v, std::initializer_list<size_t> positions) {
    for (size_t i : positions)
        if (i < v.size()) v[i] = std::trunc(v[i]);
}

void register_finance_functions(Registry& r) {
    r.add(Op::Sln, func_sln);
    r.add(Op::Syd, func_syd);
    r.add(Op::Db, func_db);
    r.add(Op::Ddb, func_ddb);
    r.add(Op::Vdb, func_vdb);
    r.add(Op::Amorlinc, func_amorlinc);
    r.add(Op::Amordegrc, func_amordegrc);
    r.add(Op::Pv, func_pv);
    r.add(Op::Fv, func_fv);
    r.add(Op::Pmt, func_pmt);
    r.add(Op::Nper, func_nper);
    r.add(Op::Rate, func_rate);
    r.add(Op::Ipmt, func_ipmt_ppmt<false>);
    r.add(Op::Ppmt, func_ipmt_ppmt<true>);
    r.add(Op::CumulativeInterestOrPrincipal, cumulative_interest_or_principal);
    r.add(Op::Ispmt, func_ispmt);
    r.add(Op::Pduration, func_pduration);
    r.add(Op::Rri, func_rri);
    r.add(Op::Fvschedule, func_fvschedule);
    r.add(Op::Effect, func_effect);
    r.add(Op::Nominal, func_nominal);
    r.add(Op::Npv, func_npv);
    r.add(Op::Xnpv, func_xnpv);
    r.add(Op::Irr, func_irr);
    r.add(Op::Xirr, func_xirr);
    r.add(Op::Mirr, func_mirr);
    register_bond_functions(r);
    register_currency_functions(r);
}

}  // namespace formula::eval
