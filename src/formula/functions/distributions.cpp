// The continuous distributions on the probability kernels: GAMMA and GAMMALN,
// the gamma, beta, exponential and Weibull distributions, the chi-squared, F
// and t distributions with their inverses, CONFIDENCE.T; and the registration
// of the whole distributions family (its other files are listed in
// distributions_family.h). Register each implementation by its op id (see
// formula/eval/dispatch.h).
//
// Every argument is read (a failed conversion aborts) before any domain
// check; domain problems are #NUM!. Legacy names that kept their own
// arguments and tails in stored files go by the name called.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <limits>

#include "formula/eval/dispatch.h"
#include "formula/functions/distribution_args.h"
#include "formula/functions/distributions_family.h"
#include "formula/functions/probability_kernels.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

constexpr double PI = 3.141592653589793;
// The log of one half: k times it is the log of 2^-k, the scale factor in the chi-squared density,
// kept in log form until the final exp.
constexpr double NEG_LN2 = -0.6931471805599453;

// A domain problem is a successful Result that carries an error value, while fail() is kept for a
// wrong number of arguments. The two take different paths out of each function.
Variant num_error() { return Variant::error(ExcelError::Num); }
bool finite(double x) { return std::isfinite(x); }
// An infinity counts as whole, since trunc leaves it unchanged, and NaN does not. Callers that
// need a usable integer must test finite() too, as TDIST does.
bool whole(double x) { return x == std::trunc(x); }

// The first N arguments as numbers, read left to right; those listed in
// `counts` (degrees of freedom) truncated toward zero, as the common
// application documents for them.
template <size_t N>
Result<std::array<double, N>> numbers(const CallContext& ctx, std::initializer_list<size_t> counts = {}) {
    // Truncation waits until all N numbers are read, so a failed conversion returns first. The
    // indexes in `counts` are not checked and must be below N. A count of 0.9 becomes 0 and -0.5
    // becomes negative zero, so the callers' tests for a positive count refuse both.
    std::array<double, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = VD_TRY(ctx.number(i));
    for (size_t i : counts) out[i] = std::trunc(out[i]);
    return out;
}

// --- Gamma and beta -----------------------------------------------------------

Result<Variant> func_gamma(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("GAMMA requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // The poles are 0, -1, -2 and so on. Without this exit the sine below would be zero or a tiny
    // rounding remainder, and the quotient meaningless.
    if (x <= 0 && whole(x)) return num_error();  // the poles
    // Below 0 by reflection with the sign of sin(πx): Γ(x) alternates there.
    const double y = x < 0 ? PI / (std::sin(PI * x) * std::exp(lgamma(1 - x))) : std::exp(lgamma(x));
    // For x = -0.5 the sine is -1 and the gamma of 1.5 is about 0.8862, giving about -3.5449.
    // Large arguments overflow exp, since the gamma of 172 is already beyond a double, and the
    // infinity ends here as #NUM!.
    return finite(y) ? Variant(y) : num_error();
}

Result<Variant> func_gammaln(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("GAMMALN requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // Written as !(x > 0) so that NaN is refused along with zero and the negatives. The result
    // stays in logs, so arguments whose gamma overflows in GAMMA still have an answer here.
    if (!(x > 0) || !finite(x)) return num_error();
    return Variant(lgamma(x));
}

Result<Variant> func_gamma_dist(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("GAMMA.DIST requires 4 arguments");
    const auto [x, alpha, beta] = VD_TRY(numbers<3>(ctx));
    const bool cumulative = VD_TRY(flag_arg(ctx, 3));
    // beta is a scale, dividing x, not a rate. The negated comparisons also catch NaN, for which a
    // plain beta <= 0 would be false.
    if (!(beta > 0) || !(alpha > 0) || x < 0 || !finite(x) || !finite(alpha) || !finite(beta)) return num_error();
    const double v = cumulative ? reg_inc_gamma(alpha, x / beta) : gamma_pdf(x, alpha, beta);
    // With alpha below 1 the density has no finite value at x = 0; a non-finite result from either
    // branch becomes #NUM!.
    return finite(v) ? Variant(v) : num_error();
}

Result<Variant> func_gamma_inv(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("GAMMA.INV requires 3 arguments");
    const auto [p, alpha, beta] = VD_TRY(numbers<3>(ctx));
    // p = 0 is accepted and p = 1 refused, because the distribution has no upper end and its
    // quantile at 1 would be infinite.
    if (!finite(p) || !finite(alpha) || !finite(beta) || p < 0 || p >= 1 || alpha <= 0 || beta <= 0)
        return num_error();
    return Variant(inverse_cdf(p, alpha, beta));
}

// One implementation serves both names. They differ in the flag at index 3, which only the newer
// name has, so the permitted counts and the position of the bounds shift by one.
Result<Variant> func_beta_dist(const CallContext& ctx) {
    // The legacy name is the cumulative function, its bounds after beta.
    const bool legacy = ctx.name == "BETADIST";
    if (legacy && (ctx.argc() < 3 || ctx.argc() > 5)) return fail("BETADIST requires 3 to 5 arguments");
    if (!legacy && (ctx.argc() < 4 || ctx.argc() > 6)) return fail("BETA.DIST requires 4 to 6 arguments");
    const auto [x, alpha, beta] = VD_TRY(numbers<3>(ctx));
    const bool cumulative = legacy ? true : VD_TRY(flag_arg(ctx, 3));
    const size_t bounds_at = legacy ? 3 : 4;
    // A missing bound falls back to the unit interval. If only the lower one is given, the upper
    // stays 1, so a lower bound of 1 or more fails the lo < hi test.
    const double lo = ctx.argc() > bounds_at ? VD_TRY(ctx.number(bounds_at)) : 0;
    const double hi = ctx.argc() > bounds_at + 1 ? VD_TRY(ctx.number(bounds_at + 1)) : 1;
    if (!(alpha > 0) || !(beta > 0) || x > hi || x < lo || !(lo < hi)) return num_error();
    const double width = hi - lo;
    // Maps x onto the unit interval: with bounds 1 and 3, x = 2 gives z = 0.5. The cumulative
    // value needs no further scaling, but the density must be divided by the width.
    const double z = (x - lo) / width;
    if (cumulative) return Variant(reg_inc_beta(z, alpha, beta));
    // Where the exponent would meet 0·(−∞), the density's limit.
    if (z == 0 && alpha == 1) return Variant(beta / width);
    // The mirror case at the upper end, where log(1 - z) is minus infinity and its factor beta - 1
    // is zero; the product would be NaN.
    if (z == 1 && beta == 1) return Variant(alpha / width);
    // Summed as logs so that large gamma values cancel before exp. For z = 0.5 and alpha = beta =
    // 2 the sum is the log of 0.25 * 6, so the density is 1.5, or 0.75 over a width of 2.
    return Variant(std::exp((alpha - 1) * std::log(z) + (beta - 1) * std::log(1 - z) - lgamma(alpha) - lgamma(beta) +
                            lgamma(alpha + beta)) /
                   width);
}

Result<Variant> func_beta_inv(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("BETA.INV requires 3 to 5 arguments");
    const auto [p, alpha, beta] = VD_TRY(numbers<3>(ctx));
    const double lo = ctx.argc() > 3 ? VD_TRY(ctx.number(3)) : 0;
    const double hi = ctx.argc() > 4 ? VD_TRY(ctx.number(4)) : 1;
    // The probability lies strictly inside (0, 1): 0 and 1 are refused.
    if (!(p > 0) || !(p < 1) || !(alpha > 0) || !(beta > 0) || !(lo < hi)) return num_error();
    // Undoes the mapping in BETA.DIST: a unit quantile of 0.5 with bounds 1 and 3 becomes 2.
    return Variant((hi - lo) * beta_inverse(p, alpha, beta) + lo);
}

Result<Variant> func_expon_dist(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("EXPON.DIST requires 3 arguments");
    const auto [x, lambda] = VD_TRY(numbers<2>(ctx));
    const bool cumulative = VD_TRY(flag_arg(ctx, 2));
    if (x < 0 || !finite(x)) return num_error();
    if (!(lambda > 0) || !finite(lambda)) return num_error();
    // lambda is a rate, multiplying x, and one exponential serves both answers. For lambda = 2 and
    // x = 0.5, e is about 0.3679, so the cumulative value is 0.6321 and the density 0.7358.
    const double e = std::exp(-(lambda * x));
    return Variant(cumulative ? 1 - e : lambda * e);
}

Result<Variant> func_weibull_dist(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("WEIBULL.DIST requires 4 arguments");
    const auto [x, alpha, beta] = VD_TRY(numbers<3>(ctx));
    const bool cumulative = VD_TRY(flag_arg(ctx, 3));
    if (!(beta > 0) || !(alpha > 0) || x < 0 || !finite(x) || !finite(alpha) || !finite(beta)) return num_error();
    const double u = x / beta;
    double v = 0;
    if (cumulative) {
        v = 1 - std::exp(-std::pow(u, alpha));
    } else if (x == 0 && alpha < 1) {
        // The density grows without bound here; the infinity is set on purpose so that the closing
        // finite() test turns it into #NUM!.
        v = std::numeric_limits<double>::infinity();
    } else {
        // Also right at x = 0 for the remaining shapes: pow(0, 0) is 1, so alpha = 1 gives 1 /
        // beta, and a larger alpha gives 0.
        v = (alpha / beta) * std::pow(u, alpha - 1) * std::exp(-std::pow(u, alpha));
    }
    return finite(v) ? Variant(v) : num_error();
}

// --- Chi-squared ---------------------------------------------------------------

double chisq_right_tail(double x, double df) { return reg_inc_gamma_upper(df / 2, x / 2); }

// Also reached from func_chisq_dist when the call is by the legacy name, hence the choice of
// message.
Result<Variant> func_chisq_dist_rt(const CallContext& ctx) {
    const bool legacy = ctx.name == "CHIDIST";
    if (ctx.argc() != 2) return fail(legacy ? "CHIDIST requires 2 arguments" : "CHISQ.DIST.RT requires 2 arguments");
    const auto [x, df] = VD_TRY(numbers<2>(ctx, {1}));
    if (x < 0 || !finite(x)) return num_error();
    if (!(df > 0) || !finite(df)) return num_error();
    return Variant(chisq_right_tail(x, df));
}

Result<Variant> func_chisq_dist(const CallContext& ctx) {
    // The legacy name is the right tail, without the flag.
    if (ctx.name == "CHIDIST") return func_chisq_dist_rt(ctx);
    // This count check has to follow the legacy branch, because CHIDIST takes two arguments and
    // would fail it.
    if (ctx.argc() != 3) return fail("CHISQ.DIST requires 3 arguments");
    const auto [x, df] = VD_TRY(numbers<2>(ctx, {1}));
    const bool cumulative = VD_TRY(flag_arg(ctx, 2));
    if (x < 0 || !finite(x)) return num_error();
    if (!(df > 0) || !finite(df)) return num_error();
    // Chi-squared is a gamma distribution with shape df / 2 and scale 2, which is why the
    // cumulative branch passes k and x / 2.
    const double k = df / 2;
    if (cumulative) return Variant(reg_inc_gamma(k, x / 2));
    // The density's limit where the exponent would meet 0·(−∞).
    if (x == 0 && df == 2) return Variant(0.5);
    // The log of x^(k-1) * e^(-x/2) / (2^k * gamma(k)). For x = 2 and df = 4, k is 2 and the sum
    // is -1 - ln 2, giving about 0.1839.
    return Variant(std::exp((k - 1) * std::log(x) + x * (-0.5) + k * NEG_LN2 - lgamma(k)));
}

// Shared by both inverses: the domain check is the same, and only the tail handed to the kernel
// and the message differ.
Result<Variant> chisq_inv(const CallContext& ctx, bool right_tail, const char* count_message) {
    if (ctx.argc() != 2) return fail(count_message);
    const auto [p, df] = VD_TRY(numbers<2>(ctx, {1}));
    if (!finite(p) || !finite(df) || p < 0 || p >= 1 || df <= 0) return num_error();
    return Variant(chisq_inverse(right_tail, p, df));
}

Result<Variant> func_chisq_inv(const CallContext& ctx) {
    return chisq_inv(ctx, false, "CHISQ.INV requires 2 arguments");
}
Result<Variant> func_chisq_inv_rt(const CallContext& ctx) {
    return chisq_inv(ctx, true, "CHISQ.INV.RT requires 2 arguments");
}

// --- F --------------------------------------------------------------------------

double f_cdf(double x, double d1, double d2) { return x > 0 ? reg_inc_beta(x * d1 / (x * d1 + d2), d1 / 2, d2 / 2) : 0; }
// 1 − F(x), its complement argument formed directly.
double f_right_tail(double x, double d1, double d2) {
    // Both fractions are passed because 1 minus the first would lose digits when it is close to 1.
    // For x = 3, d1 = 2, d2 = 4 they are 0.6 and 0.4. At x = 0 the whole distribution lies to the
    // right, so the tail is 1.
    return x > 0 ? reg_inc_beta_upper(x * d1 / (x * d1 + d2), d2 / (x * d1 + d2), d1 / 2, d2 / 2) : 1;
}

Result<Variant> func_f_dist_rt(const CallContext& ctx) {
    const char* message = ctx.name == "FDIST" ? "FDIST requires 3 arguments" : "F.DIST.RT requires 3 arguments";
    if (ctx.argc() != 3) return fail(message);
    // Indexes 1 and 2 truncate both degrees of freedom; x keeps its fraction.
    const auto [x, d1, d2] = VD_TRY(numbers<3>(ctx, {1, 2}));
    if (!(d2 > 0) || !(d1 > 0) || x < 0 || !finite(x) || !finite(d1) || !finite(d2)) return num_error();
    return Variant(f_right_tail(x, d1, d2));
}

Result<Variant> func_f_dist_2t(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("F.DIST.2T requires 3 arguments");
    const auto [x, d1, d2] = VD_TRY(numbers<3>(ctx, {1, 2}));
    if (!(d2 > 0) || !(d1 > 0) || x < 0 || !finite(x) || !finite(d1) || !finite(d2)) return num_error();
    // Twice a tail above one half is no probability: 0.7 would give 1.4, so the result is capped
    // at 1.
    return Variant(std::min(2 * f_right_tail(x, d1, d2), 1.0));
}

Result<Variant> func_f_dist(const CallContext& ctx) {
    // The legacy name is the right tail, without the flag.
    if (ctx.name == "FDIST") return func_f_dist_rt(ctx);
    if (ctx.argc() != 4) return fail("F.DIST requires 4 arguments");
    const auto [x, d1, d2] = VD_TRY(numbers<3>(ctx, {1, 2}));
    const bool cumulative = VD_TRY(flag_arg(ctx, 3));
    if (!finite(x) || x < 0 || !(d1 > 0) || !(d2 > 0)) return num_error();
    if (cumulative) return Variant(f_cdf(x, d1, d2));
    const double a = d1 / 2, b = d2 / 2;
    // At x = 0 with d1 = 2 the first term is 0·(−∞); its limit is 0.
    const double lead = a == 1 ? 0 : (a - 1) * std::log(x);
    // The density in logs, so large powers and gammas cancel before exp. For x = 1 and d1 = d2 = 2
    // it is exp(2 ln 2 - 2 ln 4) = 0.25.
    return Variant(std::exp(lead + (a * std::log(d1) + b * std::log(d2)) - (a + b) * std::log(x * d1 + d2) +
                            lgamma(a + b) - lgamma(a) - lgamma(b)));
}

Result<Variant> f_inv(const CallContext& ctx, bool right_tail, const char* count_message) {
    if (ctx.argc() != 3) return fail(count_message);
    const auto [p, d1, d2] = VD_TRY(numbers<3>(ctx, {1, 2}));
    if (!finite(p) || !finite(d1) || !finite(d2) || p < 0 || p >= 1 || d1 <= 0 || d2 <= 0) return num_error();
    return Variant(f_inverse(right_tail, p, d1, d2));
}

Result<Variant> func_f_inv(const CallContext& ctx) { return f_inv(ctx, false, "F.INV requires 3 arguments"); }
Result<Variant> func_f_inv_rt(const CallContext& ctx) { return f_inv(ctx, true, "F.INV.RT requires 3 arguments"); }

// --- t ----------------------------------------------------------------------------

// Half the probability that |T| exceeds |x|.
double t_half_tail(double x, double df) { return 0.5 * reg_inc_beta(df / (df + x * x), df / 2, 0.5); }

// x may be negative here; functions that refuse that test it themselves. Callers pass df already
// truncated, so 1.9 counts as 1 and passes while 0.9 counts as 0 and fails. NaN gets past the
// first test and is stopped by finite().
bool t_domain_ok(double x, double df) { return !(df < 1) && finite(x) && finite(df); }

Result<Variant> func_t_dist(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("T.DIST requires 3 arguments");
    const auto [x, df] = VD_TRY(numbers<2>(ctx, {1}));
    const bool cumulative = VD_TRY(flag_arg(ctx, 2));
    if (!t_domain_ok(x, df)) return num_error();
    return Variant(t_dist_value(cumulative, x, df));
}

Result<Variant> func_t_dist_rt(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("T.DIST.RT requires 2 arguments");
    const auto [x, df] = VD_TRY(numbers<2>(ctx, {1}));
    if (!t_domain_ok(x, df)) return num_error();
    // The tail itself, so a tail far below 1e-16 keeps its digits.
    const double h = t_half_tail(x, df);
    // t_half_tail squares x and so loses its sign; for a negative x the right tail is the rest of
    // the distribution. With df = 1, h is 0.25 for both 1 and -1, and the answers are 0.25 and
    // 0.75.
    return Variant(x >= 0 ? h : 1 - h);
}

Result<Variant> func_t_dist_2t(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("T.DIST.2T requires 2 arguments");
    const auto [x, df] = VD_TRY(numbers<2>(ctx, {1}));
    // A negative x is #NUM!, as the common application documents.
    if (!t_domain_ok(x, df) || x < 0) return num_error();
    return Variant(std::min(2 * t_half_tail(x, df), 1.0));
}

Result<Variant> func_tdist_legacy(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("TDIST requires 3 arguments");
    // Only df is truncated. tails is left as given, so 1.5 is refused below instead of being taken
    // as 1.
    const auto [x, df, tails] = VD_TRY(numbers<3>(ctx, {1}));
    if (!whole(tails) || df < 1 || x < 0 || !finite(x) || !finite(df) || !finite(tails)) return num_error();
    const double one = t_half_tail(x, df);
    if (tails == 1) return Variant(one);
    if (tails == 2) return Variant(std::min(2 * one, 1.0));
    // Whole numbers other than 1 and 2, such as 0 or 3, end here.
    return num_error();
}

Result<Variant> func_t_inv(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("T.INV requires 2 arguments");
    const auto [p, df] = VD_TRY(numbers<2>(ctx, {1}));
    // p = 0 has no finite quantile.
    if (df < 1 || !(p > 0) || p >= 1 || !finite(df)) return num_error();
    // The flag tells the kernel how to read p: false for one tail here, true where p covers both
    // tails, as in T.INV.2T and CONFIDENCE.T.
    return Variant(invert_t_probability(false, p, df));
}

Result<Variant> func_t_inv_2t(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("T.INV.2T requires 2 arguments");
    const auto [p, df] = VD_TRY(numbers<2>(ctx, {1}));
    // p = 1 is accepted, unlike in T.INV: both tails together hold the whole probability at t = 0,
    // which is finite.
    if (df < 1 || !(p > 0) || p > 1 || !finite(df)) return num_error();
    // The answer is a distance from zero, so the sign of the kernel's root is dropped.
    return Variant(std::fabs(invert_t_probability(true, p, df)));
}

Result<Variant> func_confidence_t(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("CONFIDENCE.T requires 3 arguments");
    const auto [alpha, sd, size] = VD_TRY(numbers<3>(ctx, {2}));
    // alpha = 0 asks for a certain interval, which has no finite width. A
    // sample of one has no degrees of freedom: #DIV/0!, as the common
    // application documents.
    if (!finite(alpha) || !finite(sd) || !finite(size) || alpha <= 0 || alpha >= 1 || sd <= 0 || size < 1)
        return num_error();
    // The exact comparison works because size is already truncated, so 1.9 lands here too. It must
    // come before size - 1 is used as the degrees of freedom.
    if (size == 1) return Variant::error(ExcelError::DivZero);
    // Half the width of the interval around the mean. With alpha = 0.5, sd = 2 and size = 2, there
    // is one degree of freedom, t is 1, and the result is 2 / sqrt(2), about 1.414.
    return Variant(sd * std::fabs(invert_t_probability(true, alpha, size - 1)) / std::sqrt(size));
}

}  // namespace

// BETADIST, CHIDIST and FDIST have no op of their own here; the functions under BetaDist,
// ChisqDist and FDist recognise them by ctx.name. TDIST has a separate op, so its function needs
// no such test.
void register_distributions_functions(Registry& r) {
    r.add(Op::Gamma, func_gamma);
    r.add(Op::Gammaln, func_gammaln);
    r.add(Op::GammaDist, func_gamma_dist);
    r.add(Op::GammaInv, func_gamma_inv);
    r.add(Op::BetaDist, func_beta_dist);
    r.add(Op::BetaInv, func_beta_inv);
    r.add(Op::ExponDist, func_expon_dist);
    r.add(Op::WeibullDist, func_weibull_dist);
    r.add(Op::ChisqDist, func_chisq_dist);
    r.add(Op::ChisqDistRt, func_chisq_dist_rt);
    r.add(Op::ChisqInv, func_chisq_inv);
    r.add(Op::ChisqInvRt, func_chisq_inv_rt);
    r.add(Op::FDist, func_f_dist);
    r.add(Op::FDistRt, func_f_dist_rt);
    r.add(Op::FDist2t, func_f_dist_2t);
    r.add(Op::FInv, func_f_inv);
    r.add(Op::FInvRt, func_f_inv_rt);
    r.add(Op::TDist, func_t_dist);
    r.add(Op::TDistRt, func_t_dist_rt);
    r.add(Op::TDist2t, func_t_dist_2t);
    r.add(Op::TdistLegacy, func_tdist_legacy);
    r.add(Op::TInv, func_t_inv);
    r.add(Op::TInv2t, func_t_inv_2t);
    r.add(Op::ConfidenceT, func_confidence_t);
    // The rest of the family goes into the same registry from here, so one call to this function
    // registers it all.
    register_discrete_functions(r);
    register_hypothesis_test_functions(r);
}

}  // namespace formula::eval
