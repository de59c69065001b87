// The worksheet functions the dispatcher answers itself: T, COUNTA, ROUNDDOWN,
// NEGBINOM.DIST / NEGBINOMDIST.
#include <algorithm>
#include <cmath>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "types/number.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

Result<Variant> func_t(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("T requires 1 argument");
    Variant v = VD_TRY(ctx.eval(0));
    if (v.is_str()) return v;
    return Variant(std::string());
}

Result<Variant> func_counta(const CallContext& ctx) {
    const std::vector<Variant> values = VD_TRY(collect_all(ctx.args, ctx.cells));
    int64_t n = 0;
    for (const auto& v : values) {
        if (v.is_empty()) continue;
        if (v.is_array() || v.is_vba_array()) {
            const auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
            n += std::count_if(items.begin(), items.end(), [](const Variant& e) { return !e.is_empty(); });
        } else {
            ++n;
        }
    }
    return Variant(n);
}

Result<Variant> func_rounddown(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("ROUNDDOWN requires 2 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double digits = VD_TRY(ctx.number(1));
    const int32_t d = verdamo_types::sat_f64_to_i32(std::trunc(digits));
    const double f = std::pow(10.0, d);
    return as_integer_if_whole(std::trunc(x * f) / f);
}

// Work beyond which the term-by-term products give way to log-space terms.
constexpr double NEGBINOM_DIRECT_WORK = 1e7;
// Most terms a cumulative sum may add.
constexpr double NEGBINOM_MAX_TERMS = 1e6;

double int_pow(double base, double exp) {
    double r = 1;
    for (double i = 0; i < exp; ++i) r *= base;
    return r;
}

double negbinom_pmf_direct(double k, double r, double p) {
    const double n = k + r - 1;
    const double m = std::min(k, r - 1);
    double c = 1;
    for (double j = 1; j <= m; ++j) c *= (n - m + j) / j;
    return c * int_pow(p, r) * int_pow(1 - p, k);
}

double negbinom_pmf_log(double k, double r, double p) {
    double logc = std::lgamma(k + r) - std::lgamma(k + 1) - std::lgamma(r);
    double t = logc + r * std::log(p) + (k > 0 ? k * std::log1p(-p) : 0.0);
    return std::exp(t);
}

Result<Variant> func_negbinom_dist(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("NEGBINOM.DIST requires 4 arguments");
    const double f = VD_TRY(ctx.number(0));
    const double r = VD_TRY(ctx.number(1));
    const double p = VD_TRY(ctx.number(2));
    const Variant flag = VD_TRY(ctx.eval(3));
    const bool cumulative = is_truthy(flag);
    const Variant num = Variant::error(ExcelError::Num);
    if (!std::isfinite(f) || !std::isfinite(r) || !std::isfinite(p)) return num;
    if (f != std::trunc(f) || r != std::trunc(r)) return num;
    if (f < 0 || r < 1 || p < 0 || p > 1) return num;

    // The plain products cost about r + k + min(k, r-1) steps per term; large
    // arguments switch to log-space terms so no loop runs unbounded.
    const double terms = cumulative ? f + 1 : 1;
    const double direct_work = terms * (r + 2 * f + 1);
    if (direct_work <= NEGBINOM_DIRECT_WORK) {
        if (!cumulative) return Variant(negbinom_pmf_direct(f, r, p));
        double sum = 0;
        for (double k = 0; k <= f; ++k) sum += negbinom_pmf_direct(k, r, p);
        return Variant(sum);
    }
    if (p == 0 || p == 1) {
        // Degenerate: all mass at k = 0 when p = 1, none anywhere when p = 0.
        const double at0 = p == 1 ? 1.0 : 0.0;
        return Variant(cumulative || f == 0 ? at0 : 0.0);
    }
    if (!cumulative) return Variant(negbinom_pmf_log(f, r, p));
    const double mode = std::floor(std::max(0.0, (r - 1) * (1 - p) / p));
    double sum = 0;
    double count = 0;
    for (double k = 0; k <= f; ++k) {
        if (++count > NEGBINOM_MAX_TERMS) return num;
        const double t = negbinom_pmf_log(k, r, p);
        sum += t;
        // Past the mode the terms only shrink; stop once they no longer count.
        if (k > mode && t < sum * 1e-17) break;
    }
    return Variant(sum);
}

}  // namespace

void register_core_functions(Registry& r) {
    r.add(Op::T, func_t);
    r.add(Op::Counta, func_counta);
    r.add(Op::Rounddown, func_rounddown);
    r.add(Op::NegbinomDist, func_negbinom_dist);
}

}  // namespace formula::eval
