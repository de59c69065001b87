// Bond and security worksheet functions: the coupon schedule (COUP*), price,
// yield, duration and accrued interest of coupon bonds, discounted securities
// and Treasury bills, and bonds with an odd first or last period.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/functions/calendar.h"
#include "formula/functions/finance.h"
#include "types/number.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

Variant num_error() { return Variant::error(ExcelError::Num); }

bool valid_frequency(double f) { return f == 1 || f == 2 || f == 4; }
bool valid_basis(double b) { return is_whole(b) && b >= 0 && b <= 4; }
bool all_finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

int64_t as_serial(double x) { return verdamo_types::sat_f64_to_i64(x); }
int32_t months_per_period(int32_t frequency) { return 12 / frequency; }

Variant positive_or_num(double x) { return x > 0 && std::isfinite(x) ? Variant(x) : num_error(); }

// The bisection of YIELD and ODDFYIELD: exactly 100 halvings of
// [1e-10 - frequency, 10], the midpoint of what is left; a price below the
// one at 1000% doubles the upper end until it brackets the yield (up to
// about 1e13). Prices compare raw: an overflowed one (the discount factor
// tends to 0 near the lower end) as +infinity, a non-positive one as itself.
template <typename RawPrice>
Variant yield_search(int32_t frequency, double pr, const RawPrice& raw_price) {
    const auto price = [&](double y) {
        const double p = raw_price(y);
        return std::isfinite(p) ? p : std::numeric_limits<double>::infinity();
    };
    double lo = 1e-10 - frequency, hi = 10;
    if (pr > price(lo)) return num_error();
    while (pr < price(hi)) {
        if (hi > 1e12) return num_error();
        hi *= 2;
    }
    for (int i = 0; i < 100; ++i) {
        const double mid = (hi + lo) * 0.5;
        if (price(mid) > pr) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return Variant((lo + hi) * 0.5);
}

// Cash flows at exponents (in coupon periods from settlement), less the
// accrued coupon: the price of a bond at yield y is
// sum(cash_j / (1 + y/f)^exponent_j) - accrued.
struct CashSchedule {
    int32_t frequency = 1;
    std::vector<double> cash;
    std::vector<double> exponents;
    double accrued = 0;

    double raw_price(double y) const {
        const double base = 1 + y / frequency;
        double sum = 0;
        for (size_t j = 0; j < cash.size(); ++j) sum += cash[j] / std::pow(base, exponents[j]);
        return sum - accrued;
    }
};

// ---- Coupon schedule ----

// The length of the coupon period around settlement in days: actual under
// basis 1, a fixed share of the basis' year (360 or 365) otherwise.
double coupon_period_days(int64_t from, int64_t to, int32_t frequency, int32_t basis) {
    if (basis == 1) return static_cast<double>(to - from);
    return (basis == 3 ? 365.0 : 360.0) / frequency;
}

// COUPDAYSNC, the days from settlement to the next coupon: under a 30/360
// basis the period's length E less A, the days since its start; actual days
// otherwise.
double days_to_next_coupon(double e, double a, int64_t settlement, int64_t next, int32_t basis) {
    return basis == 0 || basis == 4 ? e - a : static_cast<double>(next - settlement);
}

// DSC as the prices discount over it: E less A under every basis. Under
// actual/360 and actual/365 a period is its share of the basis' year, so a
// settlement on a coupon date is a whole period from the next one (the
// common application's prices show it: 126.0435 for PRICE(DATE(2020,3,1),
// DATE(2030,3,1),0.04,0.05,155,1,2), 125.9581 with the actual 365 days), and
// late in a long period the next coupon lies less than no time away.
double pricing_days_to_next_coupon(double e, double a) { return e - a; }

// The coupon period around settlement with its day counts: E the period's
// length (COUPDAYS), A the previous coupon to settlement (COUPDAYBS), DSC
// settlement to the next coupon as the prices count it. Nothing unless E is
// positive.
struct CouponSpan {
    CouponPeriod period;
    double e = 0, dsc = 0, a = 0;
};

std::optional<CouponSpan> coupon_span(int64_t settlement, int64_t maturity, int32_t frequency, int32_t basis) {
    const auto period = coupon_boundaries(settlement, maturity, frequency);
    if (!period) return std::nullopt;
    const double e = coupon_period_days(period->previous, period->next, frequency, basis);
    const auto a = coupon_day_count(period->previous, settlement, basis);
    if (!a) return std::nullopt;
    const double dsc = pricing_days_to_next_coupon(e, *a);
    // DSC is 0 when settlement counts a whole period after the previous coupon
    // (1 January to 31 December under 30/360): the bond is priced there.
    if (e <= 0 || std::isnan(dsc)) return std::nullopt;
    return CouponSpan{*period, e, dsc, *a};
}

template <int Which>
Result<Variant> coupon_function(const CallContext& ctx) {
    static constexpr std::string_view NAMES[] = {"COUPDAYBS", "COUPDAYS", "COUPDAYSNC",
                                                 "COUPNCD",   "COUPNUM",  "COUPPCD"};
    const std::string_view name = NAMES[Which];
    const CouponTerms t = VD_TRY(coupon_arguments(ctx, name));
    const auto p = coupon_boundaries(t.settlement, t.maturity, t.frequency);
    if (!p) return num_error();
    const auto a = coupon_day_count(p->previous, t.settlement, t.basis);
    if (!a) return num_error();
    const double e = coupon_period_days(p->previous, p->next, t.frequency, t.basis);
    switch (Which) {
    case 0: return Variant(*a);
    case 1: return Variant(e);
    case 2: return Variant(days_to_next_coupon(e, *a, t.settlement, p->next, t.basis));
    case 3: return date_value(p->next);
    case 4: return p->remaining > int64_t(MAX_COUPON_DATES) ? num_error() : Variant(p->remaining);
    default: return date_value(p->previous);
    }
}

// ---- Coupon bonds ----

// The cash flows of a bond from the next coupon date to maturity: a coupon of
// 100 × rate / frequency on each date (on a face value of 100, whatever the
// redemption), the redemption on the last, each discounted over DSC / E
// periods and then whole periods.
std::optional<CashSchedule> bond_schedule(int64_t settlement, int64_t maturity, int32_t frequency, int32_t basis,
                                          double rate, double redemption) {
    const auto span = coupon_span(settlement, maturity, frequency, basis);
    if (!span || span->period.remaining > int64_t(MAX_COUPON_DATES)) return std::nullopt;
    const double coupon = 100 * rate / frequency;
    CashSchedule s;
    s.frequency = frequency;
    const auto n = static_cast<size_t>(span->period.remaining);
    s.cash.assign(n, coupon);
    s.cash[n - 1] += redemption;
    s.exponents.resize(n);
    for (size_t j = 0; j < n; ++j) s.exponents[j] = span->dsc / span->e + static_cast<double>(j);
    s.accrued = coupon * span->a / span->e;
    return s;
}

// The price of a coupon bond at a yield; the dates, frequency and basis are
// already valid.
Variant bond_price_for_yield(int64_t settlement, int64_t maturity, int32_t frequency, int32_t basis, double rate,
                             double yield, double redemption) {
    // A negative rate or yield is refused, as the common application documents.
    if (!(std::isfinite(redemption) && redemption > 0) || !(std::isfinite(rate) && rate >= 0) ||
        !(std::isfinite(yield) && yield >= 0))
        return num_error();
    const auto s = bond_schedule(settlement, maturity, frequency, basis, rate, redemption);
    if (!s) return num_error();
    return positive_or_num(s->raw_price(yield));
}

Result<Variant> func_price(const CallContext& ctx) {
    if (ctx.argc() < 6 || ctx.argc() > 7) return failf("{} requires 6 or 7 arguments", "PRICE");
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 5, 6});
    const double basis = arg_or(v, 6, 0);
    if (!is_whole(v[0]) || !is_whole(v[1]) || v[1] <= v[0] || !is_whole(v[5]) || !valid_frequency(v[5]) ||
        !valid_basis(basis))
        return failf("{}: invalid bond arguments", "PRICE");
    return bond_price_for_yield(as_serial(v[0]), as_serial(v[1]), static_cast<int32_t>(v[5]),
                                static_cast<int32_t>(basis), v[2], v[3], v[4]);
}

// YIELD: in the last coupon period the simple-interest yield of the final
// payment (the common application's closed form); before it the yield at
// which PRICE gives pr.
Result<Variant> func_yield(const CallContext& ctx) {
    if (ctx.argc() < 6 || ctx.argc() > 7) return fail("YIELD requires 6 or 7 arguments");
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 5, 6});
    v.resize(7, 0);
    const double rate = v[2], pr = v[3], redemption = v[4], f = v[5];
    if (!all_finite(v) || !is_whole(v[0]) || !is_whole(v[1]) || v[1] <= v[0] || !(pr > 0) || !(redemption > 0) ||
        !valid_frequency(f) || !valid_basis(v[6]) || rate < 0)
        return num_error();
    const auto frequency = static_cast<int32_t>(f);
    const int64_t settlement = as_serial(v[0]), maturity = as_serial(v[1]);
    const auto basis = static_cast<int32_t>(v[6]);
    const auto span = coupon_span(settlement, maturity, frequency, basis);
    if (!span) return num_error();
    if (span->period.remaining <= 1) {
        if (span->dsc <= 0) return num_error();
        const double paid = pr / 100 + span->a / span->e * rate / f;
        return Variant((redemption / 100 + rate / f - paid) / paid * (f * span->e / span->dsc));
    }
    const auto s = bond_schedule(settlement, maturity, frequency, basis, rate, redemption);
    if (!s) return num_error();
    return yield_search(frequency, pr, [&](double y) { return s->raw_price(y); });
}

// DURATION and MDURATION (sel.flag): Macaulay duration of a face value of 100
// in years, the modified one divided by 1 + yld / frequency.
Result<Variant> func_duration(const CallContext& ctx) {
    const std::string_view name = ctx.sel.flag ? "MDURATION" : "DURATION";
    if (ctx.argc() < 5 || ctx.argc() > 6) return failf("{} requires 5 or 6 arguments", name);
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 4, 5});
    v.resize(6, 0);
    const double coupon = v[2], yld = v[3], f = v[4];
    if (!all_finite(v) || !is_whole(v[0]) || !is_whole(v[1]) || v[1] <= v[0] || !valid_frequency(f) ||
        !valid_basis(v[5]) || coupon < 0 || yld < 0)
        return num_error();
    const auto frequency = static_cast<int32_t>(f);
    const int64_t settlement = as_serial(v[0]), maturity = as_serial(v[1]);
    // Each coupon DSC / E periods and then whole periods away, as PRICE
    // discounts it.
    const auto span = coupon_span(settlement, maturity, frequency, static_cast<int32_t>(v[5]));
    if (!span || span->period.remaining > int64_t(MAX_COUPON_DATES)) return num_error();
    const auto n = static_cast<size_t>(span->period.remaining);
    double w = 0, value = 0;
    for (size_t j = 0; j < n; ++j) {
        const double t = span->dsc / span->e + static_cast<double>(j);
        const double cash = coupon * 100 / f + (j == n - 1 ? 100 : 0);
        const double factor = std::pow(1 + yld / f, t);
        w += cash * (t / f) / factor;
        value += cash / factor;
    }
    if (!(value > 0) || !std::isfinite(value) || !std::isfinite(w)) return num_error();
    const double duration = w / value;
    return Variant(ctx.sel.flag ? duration / (1 + yld / f) : duration);
}

// The quasi-coupon dates that first_interest anchors, k periods after it
// (before it when negative), on its day of the month or on month ends as a
// coupon schedule runs. Nothing beyond the walks' bound.
std::optional<int64_t> quasi_coupon(int64_t first, int32_t frequency, int64_t k) {
    if (k < -int64_t(MAX_COUPON_DATES) - 1 || k > int64_t(MAX_COUPON_DATES) + 1) return std::nullopt;
    return coupon_date(first, frequency, -k);
}

// The index k of the quasi-coupon period [quasi(k), quasi(k + 1)) that holds
// `date`.
std::optional<int64_t> quasi_period_of(int64_t date, int64_t first, int32_t frequency) {
    int64_t k = 0;
    for (auto q = quasi_coupon(first, frequency, k); !q || *q > date; q = quasi_coupon(first, frequency, --k))
        if (!q) return std::nullopt;
    for (auto q = quasi_coupon(first, frequency, k + 1); !q || *q <= date;
         q = quasi_coupon(first, frequency, ++k + 1))
        if (!q) return std::nullopt;
    return k;
}

// Interest accrued to settlement, in coupons, over the coupon dates that
// first_interest anchors, as the common application counts it. Let p0 be the
// date a period before first_interest and E0 that period's length
// (COUPDAYS's: actual days under basis 1, 360 or 365 over the frequency
// otherwise). The days from the later of issue and p0 to settlement count
// over E0, negative while settlement lies before p0. Back from p0, each whole
// period to issue is a coupon with calc_method TRUE (`from_issue`) and none
// with FALSE, and the period that holds issue adds its days from issue over
// its own length. With TRUE and settlement after first_interest the days
// count from the last coupon date before settlement instead, still over E0,
// each period from p0 to that date one coupon (or issue's share of it). So a
// whole period is one coupon under every basis, and the period settlement
// lies in counts over the length of the first one (issue 1 June 2021, first
// interest 1 December 2021, settlement 1 March 2022 under basis 1: 1 +
// 90/183).
std::optional<double> accrued_coupons(int64_t issue, int64_t first, int64_t settlement, int32_t frequency,
                                      int32_t basis, bool from_issue) {
    const auto p0 = quasi_coupon(first, frequency, -1);
    if (!p0) return std::nullopt;
    const double e0 = coupon_period_days(*p0, first, frequency, basis);
    // The coupons of the period [a, b] from issue on: a whole one, or the
    // share after issue when issue lies inside it.
    const auto period_from_issue = [&](int64_t a, int64_t b) -> std::optional<double> {
        if (a >= issue) return from_issue ? 1.0 : 0.0;
        const auto days = coupon_day_count(issue, b, basis);
        const double length = coupon_period_days(a, b, frequency, basis);
        if (!days || !(length > 0)) return std::nullopt;
        return *days / length;
    };
    double coupons = 0;
    int64_t start = std::max(issue, *p0);
    if (from_issue && settlement > first) {
        const auto last = quasi_period_of(settlement - 1, first, frequency);
        if (!last) return std::nullopt;
        for (int64_t k = -1; k < *last; ++k) {
            const auto a = quasi_coupon(first, frequency, k), b = quasi_coupon(first, frequency, k + 1);
            const auto part = a && b ? period_from_issue(*a, *b) : std::nullopt;
            if (!part) return std::nullopt;
            coupons += *part;
        }
        const auto from = quasi_coupon(first, frequency, *last);
        if (!from) return std::nullopt;
        start = *from;
    }
    const auto days = coupon_day_count(start, settlement, basis);
    if (!days || !(e0 > 0)) return std::nullopt;
    coupons += *days / e0;
    for (int64_t k = -1;; --k) {
        const auto b = quasi_coupon(first, frequency, k);
        if (!b) return std::nullopt;
        if (*b <= issue) break;
        const auto a = quasi_coupon(first, frequency, k - 1);
        const auto part = a ? period_from_issue(*a, *b) : std::nullopt;
        if (!part) return std::nullopt;
        coupons += *part;
    }
    return coupons;
}

// ACCRINT: a coupon of par × rate / frequency for each coupon accrued. Dates,
// frequency and basis are truncated.
Result<Variant> func_accrint(const CallContext& ctx) {
    if (ctx.argc() < 6 || ctx.argc() > 8) return fail("ACCRINT requires 6 to 8 arguments");
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 2, 5, 6});
    // calc_method is a logical value: any number but 0 is TRUE.
    const double calc_method = arg_or(v, 7, 1);
    v.resize(7, 0);
    const double issue = v[0], first = v[1], settlement = v[2], rate = v[3], par = v[4], f = v[5], basis = v[6];
    if (!all_finite(v) || !std::isfinite(calc_method) || !(first > issue) || !(settlement > issue) ||
        !(rate > 0) || !(par > 0) || !valid_frequency(f) || !valid_basis(basis))
        return num_error();
    const auto coupons = accrued_coupons(as_serial(issue), as_serial(first), as_serial(settlement),
                                         static_cast<int32_t>(f), static_cast<int32_t>(basis), calc_method != 0);
    if (!coupons) return num_error();
    return Variant(par * rate / f * *coupons);
}

// Interest accrued from issue to settlement on a security paying at
// maturity; a rate or par not above 0 is #NUM!.
Result<Variant> func_accrintm(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("ACCRINTM requires 3 to 5 arguments");
    const std::vector<double> v = VD_TRY(number_args(ctx));
    // An empty par position means the default face value, like an absent one.
    const double par = ctx.omitted(3) ? 1000 : v[3];
    const auto t = bond_day_fraction(v[0], v[1], std::trunc(arg_or(v, 4, 0)));
    if (!t) return num_error();
    const double rate = v[2];
    if (!std::isfinite(rate) || !(rate > 0) || !std::isfinite(par) || !(par > 0)) return num_error();
    return Variant(rate * par * *t);
}

// ---- Discounted securities and Treasury bills ----

// The arguments of DISC, RECEIVED, PRICEDISC and YIELDDISC (settlement,
// maturity, two amounts, [basis]) and the year fraction between the dates.
struct Security {
    std::vector<double> v;
    std::optional<double> years;
};

Result<Security> security_arguments(const CallContext& ctx, size_t min_args, const char* count_message) {
    if (ctx.argc() < min_args || ctx.argc() > min_args + 1) return fail(count_message);
    Security s;
    s.v = VD_TRY(number_args(ctx));
    truncate_args(s.v, {min_args});
    s.years = bond_day_fraction(s.v[0], s.v[1], arg_or(s.v, min_args, 0));
    return s;
}

bool finite_positive(double x) { return std::isfinite(x) && x > 0; }
// A discount must be positive, as the common application documents; one of
// 1 or more is no error (the price or amount comes out negative).
bool discount_rate(double d) { return std::isfinite(d) && d > 0; }

Result<Variant> func_disc(const CallContext& ctx) {
    const Security s = VD_TRY(security_arguments(ctx, 4, "DISC requires 4 or 5 arguments"));
    const double pr = s.v[2], redemption = s.v[3];
    if (!s.years || !finite_positive(pr) || !finite_positive(redemption)) return num_error();
    return Variant(((redemption - pr) / redemption) / *s.years);
}

Result<Variant> func_intrate(const CallContext& ctx) {
    if (ctx.argc() < 4 || ctx.argc() > 5) return failf("{} requires 4 or 5 arguments", "INTRATE");
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 4});
    const double basis = arg_or(v, 4, 0);
    if (!is_whole(v[0]) || !is_whole(v[1]) || !(v[0] < v[1]) || !finite_positive(v[2]) || !finite_positive(v[3]) ||
        !valid_basis(basis))
        return failf("{}: invalid security arguments", "INTRATE");
    const auto t = bond_day_fraction(v[0], v[1], basis);
    if (!t) return num_error();
    return Variant((v[3] / v[2] - 1) / *t);
}

Result<Variant> func_received(const CallContext& ctx) {
    const Security s = VD_TRY(security_arguments(ctx, 4, "RECEIVED requires 4 or 5 arguments"));
    const double investment = s.v[2], discount = s.v[3];
    if (!s.years || !finite_positive(investment) || !discount_rate(discount)) return num_error();
    // A discount over the term beyond the investment gives a negative amount.
    const double q = 1 - discount * *s.years;
    if (q == 0) return num_error();
    return Variant(investment / q);
}

Result<Variant> func_pricedisc(const CallContext& ctx) {
    const Security s = VD_TRY(security_arguments(ctx, 4, "PRICEDISC requires 4 or 5 arguments"));
    const double discount = s.v[2], redemption = s.v[3];
    if (!s.years || !discount_rate(discount) || !finite_positive(redemption)) return num_error();
    return Variant(redemption * (1 - discount * *s.years));
}

Result<Variant> func_yielddisc(const CallContext& ctx) {
    const Security s = VD_TRY(security_arguments(ctx, 4, "YIELDDISC requires 4 or 5 arguments"));
    const double pr = s.v[2], redemption = s.v[3];
    if (!s.years || !finite_positive(pr) || !finite_positive(redemption)) return num_error();
    return Variant((redemption / pr - 1) / *s.years);
}

// PRICEMAT and YIELDMAT: a security paying rate × 100 per year from issue,
// with the face value, at maturity; the buyer pays the interest accrued from
// issue to settlement on top of the price. Year fractions issue → maturity,
// settlement → maturity and issue → settlement.
struct AtMaturity {
    std::vector<double> v;
    double ti = 0, ts = 0, ta = 0;
};

Result<std::optional<AtMaturity>> at_maturity_arguments(const CallContext& ctx, const char* count_message) {
    if (ctx.argc() < 5 || ctx.argc() > 6) return fail(count_message);
    AtMaturity m;
    m.v = VD_TRY(number_args(ctx));
    truncate_args(m.v, {5});
    const double basis = arg_or(m.v, 5, 0);
    const auto ti = bond_day_fraction(m.v[2], m.v[1], basis);
    const auto ts = ti ? bond_day_fraction(m.v[0], m.v[1], basis) : std::nullopt;
    const auto ta = ts ? bond_day_fraction(m.v[2], m.v[0], basis) : std::nullopt;
    if (!ta) return std::optional<AtMaturity>{};
    m.ti = *ti;
    m.ts = *ts;
    m.ta = *ta;
    return std::optional<AtMaturity>{std::move(m)};
}

Result<Variant> func_pricemat(const CallContext& ctx) {
    const auto m = VD_TRY(at_maturity_arguments(ctx, "PRICEMAT requires 5 or 6 arguments"));
    if (!m) return num_error();
    const double settlement = m->v[0], issue = m->v[2], rate = m->v[3], yld = m->v[4];
    if (!std::isfinite(rate) || !std::isfinite(yld) || !(issue < settlement)) return num_error();
    const double q = 1 + yld * m->ts;
    if (!(q > 0)) return num_error();
    return Variant((rate * 100 * m->ti + 100) / q - rate * 100 * m->ta);
}

Result<Variant> func_yieldmat(const CallContext& ctx) {
    const auto m = VD_TRY(at_maturity_arguments(ctx, "YIELDMAT requires 5 or 6 arguments"));
    if (!m) return num_error();
    const double settlement = m->v[0], issue = m->v[2], rate = m->v[3], pr = m->v[4];
    if (!std::isfinite(rate) || !finite_positive(pr) || !(issue < settlement)) return num_error();
    return Variant(((rate * 100 * m->ti + 100) / (pr + rate * 100 * m->ta) - 1) / m->ts);
}

// TBILLEQ, TBILLPRICE, TBILLYIELD: actual days (truncated) over a 360-day year.
enum class TBill { Eq, Price, Yield };

template <TBill Kind>
Result<Variant> func_tbill(const CallContext& ctx) {
    static constexpr const char* MESSAGES[] = {"TBILLEQ requires 3 arguments", "TBILLPRICE requires 3 arguments",
                                               "TBILLYIELD requires 3 arguments"};
    if (ctx.argc() != 3) return fail(MESSAGES[static_cast<int>(Kind)]);
    const std::vector<double> v = VD_TRY(number_args(ctx));
    const double settlement = v[0], maturity = v[1], x = v[2];
    if (!std::isfinite(settlement) || !std::isfinite(maturity) || !(settlement < maturity)) return num_error();
    const double days = std::trunc(maturity - settlement);
    if (!(days > 0)) return num_error();
    // A bill runs for at most a year: to the same date of the next year.
    const auto year_on = coupon_month_shift(as_serial(std::trunc(settlement)), 12);
    if (year_on && std::trunc(maturity) > double(*year_on)) return num_error();
    switch (Kind) {
    case TBill::Price:
        if (!discount_rate(x)) return num_error();
        // A price at or below 0 is #NUM! (a discount of 1 or more over the term).
        return positive_or_num((1 - (days / 360) * x) * 100);
    case TBill::Yield:
        if (!finite_positive(x)) return num_error();
        return Variant(((100 - x) / x) / (days / 360));
    case TBill::Eq: {
        if (!discount_rate(x)) return num_error();
        if (days <= 182) {
            const double q = 360 - ((days / 360) * 360) * x;
            if (!(q > 0)) return num_error();
            return Variant((x * 365) / q);
        }
        // Past half a year the bond equivalent counts the coupon the bill
        // would have paid at half-time: the positive root of
        // (t/2 - 1/4)·r² + t·r + (price - 100)/price = 0, t = days/365; a
        // bill of a whole leap year (366 days) runs one year, t = 1 (the
        // common application's values).
        const double price = 100 * (1 - x * days / 360);
        if (!(price > 0)) return num_error();
        const double t = std::min(days / 365, 1.0);
        const double root = std::sqrt(t * t - (2 * t - 1) * (1 - 100 / price));
        return Variant((root - t) / (t - 0.5));
    }
    }
    return num_error();
}

// ---- Odd first or last period ----

// The validated arguments of the odd-period functions. `dates` holds
// settlement, maturity, issue and first coupon (odd first) or settlement,
// maturity and last interest date (odd last); `target` the yield (price
// functions) or the price (yield functions).
struct OddTerms {
    int64_t settlement = 0, maturity = 0, issue = 0, coupon_date = 0;
    double rate = 0, target = 0, redemption = 0;
    int32_t frequency = 1, basis = 0;
};

Result<OddTerms> odd_first_arguments(const CallContext& ctx, std::string_view name, bool price) {
    if (ctx.argc() < 8 || ctx.argc() > 9) return failf("{} requires 8 or 9 arguments", name);
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 2, 3, 7, 8});
    v.resize(9, 0);
    const double target = v[5], redemption = v[6], f = v[7], basis = v[8];
    const bool ok = all_finite(v) && is_whole(v[0]) && is_whole(v[1]) && is_whole(v[2]) && is_whole(v[3]) &&
                    is_whole(f) && is_whole(basis) && redemption > 0 && (price ? target > -f : target > 0) &&
                    valid_frequency(f) && basis >= 0 && basis <= 4;
    if (!ok) return failf("{}: invalid odd-first bond arguments", name);
    return OddTerms{as_serial(v[0]), as_serial(v[1]), as_serial(v[2]), as_serial(v[3]), v[4],
                    target, redemption, static_cast<int32_t>(f), static_cast<int32_t>(basis)};
}

Result<OddTerms> odd_last_arguments(const CallContext& ctx, std::string_view name, bool price) {
    if (ctx.argc() < 7 || ctx.argc() > 8) return failf("{} requires 7 or 8 arguments", name);
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 2, 6, 7});
    v.resize(8, 0);
    const double target = v[4], redemption = v[5], f = v[6], basis = v[7];
    const bool ok = all_finite(v) && is_whole(v[0]) && is_whole(v[1]) && is_whole(v[2]) && is_whole(f) &&
                    (price ? target > -f : target > 0) && redemption > 0 && valid_frequency(f) && basis >= 0 &&
                    basis <= 4;
    if (!ok) return failf("{}: invalid odd-last bond arguments", name);
    return OddTerms{as_serial(v[0]), as_serial(v[1]), 0, as_serial(v[2]), v[3],
                    target, redemption, static_cast<int32_t>(f), static_cast<int32_t>(basis)};
}

// Odd first period: issue < settlement < first coupon <= maturity. The odd
// period runs over the quasi-coupon periods that end at the first coupon
// (one when it is short, several when it is long); the first coupon pays for
// the share of each that the odd period covers, interest accrues from issue
// the same way, and every flow is discounted from the quasi-coupon date after
// settlement on, whole periods then. Coupons are on a face value of 100.
//
// A short period counts its days over the period's length, and so do the
// days to the next coupon (the period less the days since its start, as
// PRICE counts them). A long one counts as the common application's values
// show: each whole quasi-coupon period inside it is one coupon, accrued or
// paid, and only the period holding issue and the one holding settlement
// count days; the days to the next quasi-coupon date are COUPDAYSNC's (365
// actual days in a year of 360 under actual/360).
std::optional<CashSchedule> odd_first_schedule(const OddTerms& t) {
    if (!(t.issue < t.settlement && t.settlement < t.coupon_date && t.coupon_date <= t.maturity) ||
        !std::isfinite(t.rate) || !finite_positive(t.redemption))
        return std::nullopt;
    const int32_t f = t.frequency;
    const auto quasi_start = coupon_date(t.coupon_date, f, 1);
    if (!quasi_start) return std::nullopt;
    const bool long_period = *quasi_start > t.issue;
    double covered = 0, accrued = 0, to_next = 0, length = 0;
    int64_t whole_periods = -1;  // quasi-coupon periods from settlement's on to the first coupon
    for (int64_t i = 1;; ++i) {
        if (i > int64_t(MAX_COUPON_DATES)) return std::nullopt;
        const auto start = coupon_date(t.coupon_date, f, i), end = coupon_date(t.coupon_date, f, i - 1);
        if (!start || !end || *start >= *end) return std::nullopt;
        const double normal = coupon_period_days(*start, *end, f, t.basis);
        const int64_t from = std::max(*start, t.issue);
        const bool whole = long_period && *start >= t.issue;
        const auto days = whole ? std::optional<double>(normal) : coupon_day_count(from, *end, t.basis);
        if (!days || normal <= 0) return std::nullopt;
        covered += *days / normal;
        if (t.settlement > from) {
            const auto part = whole && *end <= t.settlement
                                  ? std::optional<double>(normal)
                                  : coupon_day_count(from, std::min(*end, t.settlement), t.basis);
            if (!part) return std::nullopt;
            accrued += *part / normal;
        }
        if (*start <= t.settlement && t.settlement < *end) {
            const auto since = coupon_day_count(*start, t.settlement, t.basis);
            if (!since) return std::nullopt;
            whole_periods = i - 1;
            to_next = long_period ? days_to_next_coupon(normal, *since, t.settlement, *end, t.basis)
                                  : pricing_days_to_next_coupon(normal, *since);
            length = normal;
        }
        if (*start <= t.issue) break;
    }
    if (whole_periods < 0 || std::isnan(to_next)) return std::nullopt;
    // The regular coupons after the first one, to maturity.
    int64_t later = 0;
    if (t.coupon_date < t.maturity) {
        const auto p = coupon_boundaries(t.coupon_date, t.maturity, f);
        if (!p || p->remaining > int64_t(MAX_COUPON_DATES)) return std::nullopt;
        later = p->remaining;
    }
    const double coupon = 100 * t.rate / f;
    const double offset = static_cast<double>(whole_periods) + to_next / length;
    CashSchedule s;
    s.frequency = f;
    s.cash.push_back(coupon * covered);
    s.exponents.push_back(offset);
    for (int64_t k = 1; k <= later; ++k) {
        s.cash.push_back(coupon);
        s.exponents.push_back(offset + static_cast<double>(k));
    }
    s.cash.back() += t.redemption;
    s.accrued = coupon * accrued;
    return s;
}

// Odd last period: last interest date < settlement < maturity. The period
// from the last interest date to maturity is cut into quasi-coupon periods
// counted forward from that date; over them the sums of the shares of each
// period that the odd period covers (DC), that lie before settlement (A) and
// after it (DSC). Under 30/360 every period is 360 / frequency days, so the
// shares of the whole spans; under the actual bases each period counts over
// its own actual length (the common application's values under actual/360
// and actual/365 as under actual/actual).
struct OddLastShares {
    double covered = 0, accrued = 0, remaining = 0;
};

std::optional<OddLastShares> odd_last_shares(const OddTerms& t) {
    const int64_t last = t.coupon_date;
    if (!(last < t.settlement && t.settlement < t.maturity)) return std::nullopt;
    const int32_t f = t.frequency;
    if (t.basis == 0 || t.basis == 4) {
        const double normal = coupon_period_days(last, t.maturity, f, t.basis);
        const auto dc = coupon_day_count(last, t.maturity, t.basis);
        const auto a = coupon_day_count(last, t.settlement, t.basis);
        const auto dsc = coupon_day_count(t.settlement, t.maturity, t.basis);
        if (!dc || !a || !dsc) return std::nullopt;
        return OddLastShares{*dc / normal, *a / normal, *dsc / normal};
    }
    OddLastShares shares;
    for (int64_t i = 1;; ++i) {
        if (i > int64_t(MAX_COUPON_DATES)) return std::nullopt;
        const auto start = coupon_date(last, f, 1 - i), end = coupon_date(last, f, -i);
        if (!start || !end || *start >= *end) return std::nullopt;
        const double normal = static_cast<double>(*end - *start);
        const int64_t stop = std::min(*end, t.maturity);
        shares.covered += static_cast<double>(stop - *start) / normal;
        if (t.settlement > *start) shares.accrued += static_cast<double>(std::min(stop, t.settlement) - *start) / normal;
        if (t.settlement < stop) shares.remaining += static_cast<double>(stop - std::max(*start, t.settlement)) / normal;
        if (*end >= t.maturity) break;
    }
    return shares;
}

Result<Variant> func_oddfprice(const CallContext& ctx) {
    const OddTerms t = VD_TRY(odd_first_arguments(ctx, "ODDFPRICE", true));
    const double yield = t.target;
    if (!std::isfinite(yield) || yield < 0 || t.rate < 0) return num_error();
    const auto s = odd_first_schedule(t);
    if (!s) return num_error();
    return positive_or_num(s->raw_price(yield));
}

Result<Variant> func_oddfyield(const CallContext& ctx) {
    const OddTerms t = VD_TRY(odd_first_arguments(ctx, "ODDFYIELD", false));
    if (t.rate < 0) return num_error();
    const auto s = odd_first_schedule(t);
    if (!s) return num_error();
    return yield_search(t.frequency, t.target, [&](double y) { return s->raw_price(y); });
}

// ODDLPRICE: the redemption and the coupons of the odd period, discounted by
// simple interest over the time left, less the interest accrued.
Result<Variant> func_oddlprice(const CallContext& ctx) {
    const OddTerms t = VD_TRY(odd_last_arguments(ctx, "ODDLPRICE", true));
    const double yield = t.target, f = t.frequency;
    if (!std::isfinite(yield) || yield < 0 || !(std::isfinite(t.rate) && t.rate >= 0)) return num_error();
    const auto sh = odd_last_shares(t);
    if (!sh || sh->remaining <= 0) return num_error();
    const double coupon = 100 * t.rate / f;
    return positive_or_num((t.redemption + sh->covered * coupon) / (1 + sh->remaining * yield / f) -
                           sh->accrued * coupon);
}

// ODDLYIELD: the simple-interest yield that ODDLPRICE inverts.
Result<Variant> func_oddlyield(const CallContext& ctx) {
    const OddTerms t = VD_TRY(odd_last_arguments(ctx, "ODDLYIELD", false));
    const double f = t.frequency;
    if (!(std::isfinite(t.rate) && t.rate >= 0)) return num_error();
    const auto sh = odd_last_shares(t);
    if (!sh || sh->remaining <= 0) return num_error();
    const double coupon = 100 * t.rate / f;
    const double paid = t.target + sh->accrued * coupon;
    const double y = ((t.redemption + sh->covered * coupon) - paid) / paid * (f / sh->remaining);
    return std::isfinite(y) ? Variant(y) : num_error();
}

}  // namespace

Result<CouponTerms> coupon_arguments(const CallContext& ctx, std::string_view name) {
    if (ctx.argc() < 3 || ctx.argc() > 4) return failf("{} requires 3 or 4 arguments", name);
    std::vector<double> v = VD_TRY(number_args(ctx));
    truncate_args(v, {0, 1, 2, 3});
    const double basis = arg_or(v, 3, 0);
    if (!is_whole(v[0]) || !is_whole(v[1]) || !(v[1] > v[0]) || !valid_frequency(v[2]) || !valid_basis(basis))
        return failf("{}: invalid settlement, maturity, frequency, or basis", name);
    return CouponTerms{as_serial(v[0]), as_serial(v[1]), static_cast<int32_t>(v[2]), static_cast<int32_t>(basis)};
}

std::optional<int64_t> coupon_month_shift(int64_t serial, int32_t months) {
    const auto ymd = serial_ymd(serial);
    if (!ymd || ymd->day == 0) return std::nullopt;
    const auto ym = add_months(ymd->year, ymd->month, months);
    if (!ym) return std::nullopt;
    const uint32_t day = std::min(ymd->day, verdamo_types::days_in_month(ym->year, ym->month));
    return date_to_serial(ym->year, ym->month, day);
}

std::optional<int64_t> coupon_date(int64_t maturity, int32_t frequency, int64_t periods_back) {
    const auto m = serial_ymd(maturity);
    if (!m || m->day == 0) return std::nullopt;
    const auto ym = add_months(m->year, m->month, -periods_back * months_per_period(frequency));
    if (!ym) return std::nullopt;
    const uint32_t last = verdamo_types::days_in_month(ym->year, ym->month);
    const bool month_end = m->day == verdamo_types::days_in_month(m->year, m->month);
    return date_to_serial(ym->year, ym->month, month_end ? last : std::min(m->day, last));
}

std::optional<CouponPeriod> coupon_boundaries(int64_t settlement, int64_t maturity, int32_t frequency) {
    if (maturity <= settlement) {
        const auto after = coupon_date(maturity, frequency, -1);
        if (!after) return std::nullopt;
        return CouponPeriod{maturity, *after, 0};
    }
    const auto m = serial_ymd(maturity);
    const auto s = serial_ymd(settlement);
    if (!m || !s) return std::nullopt;
    // The coupon k periods back falls in the month k periods before
    // maturity's: start from the month of settlement and step at most once
    // or twice to the period that holds it.
    const int64_t month_gap = (int64_t{m->year} - s->year) * 12 + (int64_t{m->month} - int64_t{s->month});
    int64_t k = month_gap / months_per_period(frequency);
    for (;;) {
        const auto d = coupon_date(maturity, frequency, k);
        if (!d) return std::nullopt;
        if (*d <= settlement) break;
        ++k;
    }
    for (;;) {
        const auto d = coupon_date(maturity, frequency, k - 1);
        if (!d) return std::nullopt;
        if (*d > settlement) break;
        --k;
    }
    const auto previous = coupon_date(maturity, frequency, k), next = coupon_date(maturity, frequency, k - 1);
    if (!previous || !next) return std::nullopt;
    return CouponPeriod{*previous, *next, k};
}

std::optional<double> coupon_day_count(int64_t start, int64_t end, int32_t basis) {
    if (basis == 0 && start <= end) {
        // YEARFRAC's US count: two last days of February are 30 days apart.
        const auto a = serial_ymd(start), b = serial_ymd(end);
        if (!a || !b || a->day == 0 || b->day == 0) return std::nullopt;
        return static_cast<double>(yearfrac_us_days(*a, *b));
    }
    if (basis == 0 || basis == 4) {
        const auto days = days360_serial(start, end, basis == 4);
        if (!days) return std::nullopt;
        return static_cast<double>(*days);
    }
    return static_cast<double>(end) - static_cast<double>(start);
}

std::optional<double> bond_day_fraction(double start, double end, double basis) {
    if (!std::isfinite(start) || !std::isfinite(end) || !valid_basis(basis) || !(end > start)) return std::nullopt;
    const auto k = static_cast<int32_t>(basis);
    std::optional<double> days;
    if (k == 0 || k == 4) {
        days = coupon_day_count(as_serial(std::trunc(start)), as_serial(std::trunc(end)), k);
    } else {
        days = std::trunc(end - start);
    }
    if (!days || *days <= 0) return std::nullopt;
    static constexpr double YEAR[] = {360, 365, 360, 365, 360};
    if (k != 1) return *days / YEAR[k];
    // Actual/actual: the length of the year or years the dates span.
    const auto a = serial_ymd(as_serial(std::trunc(start)));
    const auto b = serial_ymd(as_serial(std::trunc(end)));
    if (!a || !b) return std::nullopt;
    return *days / actual_year_length(*a, *b);
}

void register_bond_functions(Registry& r) {
    r.add(Op::Coupdaybs, coupon_function<0>);
    r.add(Op::Coupdays, coupon_function<1>);
    r.add(Op::Coupdaysnc, coupon_function<2>);
    r.add(Op::Coupncd, coupon_function<3>, Gives::Date);
    r.add(Op::Coupnum, coupon_function<4>);
    r.add(Op::Couppcd, coupon_function<5>, Gives::Date);
    r.add(Op::Price, func_price);
    r.add(Op::Yield, func_yield);
    r.add(Op::Duration, func_duration);
    r.add(Op::Accrint, func_accrint);
    r.add(Op::Accrintm, func_accrintm);
    r.add(Op::Disc, func_disc);
    r.add(Op::Intrate, func_intrate);
    r.add(Op::Received, func_received);
    r.add(Op::Pricedisc, func_pricedisc);
    r.add(Op::Yielddisc, func_yielddisc);
    r.add(Op::Pricemat, func_pricemat);
    r.add(Op::Yieldmat, func_yieldmat);
    r.add(Op::Tbilleq, func_tbill<TBill::Eq>);
    r.add(Op::Tbillprice, func_tbill<TBill::Price>);
    r.add(Op::Tbillyield, func_tbill<TBill::Yield>);
    r.add(Op::Oddfprice, func_oddfprice);
    r.add(Op::Oddfyield, func_oddfyield);
    r.add(Op::Oddlprice, func_oddlprice);
    r.add(Op::Oddlyield, func_oddlyield);
}

}  // namespace formula::eval
