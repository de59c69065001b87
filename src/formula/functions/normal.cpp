// The normal family: NORM.DIST, NORM.INV, NORM.S.DIST, NORM.S.INV,
// LOGNORM.DIST, LOGNORM.INV, PHI, GAUSS, FISHER, FISHERINV,
// CONFIDENCE(.NORM) and Z.TEST, with their legacy names, on the probability
// kernels.
//
// Every argument is read (and a failed conversion aborts) before any domain
// check; domain problems are #NUM!.
#include <cmath>

#include "formula/eval/dispatch.h"
#include "formula/functions/distribution_args.h"
#include "formula/functions/probability_kernels.h"
#include "formula/functions/stats.h"
#include "formula/functions/stats_family.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

// Worksheet handlers that check the argument count, convert the arguments in order, test the
// domain and pass plain numbers to the normal kernels. Failures leave in two ways: a wrong count
// is a failed Result, while a domain problem is a successful Result holding an error Variant. The
// handlers share no state, so the order in which formulas call them does not matter. They are
// reachable from outside only through register_normal_functions, which ties each one to its Op.
Variant num_error() { return Variant::error(ExcelError::Num); }

double std_cdf(double z) { return norm_cdf(z, 0, 1); }
double std_pdf(double z) { return norm_pdf(z, 0, 1); }

Result<Variant> func_norm_dist(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("NORM.DIST requires 4 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double mean = VD_TRY(ctx.number(1));
    const double sd = VD_TRY(ctx.number(2));
    const bool cumulative = VD_TRY(flag_arg(ctx, 3));
    // Written as a negated comparison so that a NaN sd is refused too; sd <= 0 would let it
    // through to the division in the kernel.
    if (!(sd > 0)) return num_error();
    return Variant(cumulative ? norm_cdf(x, mean, sd) : norm_pdf(x, mean, sd));
}

Result<Variant> func_norm_inv(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("NORM.INV requires 3 arguments");
    const double p = VD_TRY(ctx.number(0));
    const double mean = VD_TRY(ctx.number(1));
    const double sd = VD_TRY(ctx.number(2));
    // Both ends of the probability range are excluded because the quantile is infinite there, and
    // norm_ppf would answer NaN.
    if (!(p > 0 && p < 1) || !(sd > 0)) return num_error();
    // Scales and shifts the standard quantile: p = 0.975, mean 10 and sd 2 give 10 + 2 * 1.96,
    // about 13.92.
    return Variant(mean + sd * norm_ppf(p));
}

Result<Variant> func_norm_s_dist(const CallContext& ctx) {
    // The legacy name is the cumulative function of z alone.
    if (ctx.name == "NORMSDIST") {
        if (ctx.argc() != 1) return fail("NORMSDIST requires 1 argument");
        return Variant(std_cdf(VD_TRY(ctx.number(0))));
    }
    // The name has to be settled before this check, since a single argument is right for NORMSDIST
    // and wrong here.
    if (ctx.argc() != 2) return fail("NORM.S.DIST requires 2 arguments");
    const double z = VD_TRY(ctx.number(0));
    const bool cumulative = VD_TRY(flag_arg(ctx, 1));
    return Variant(cumulative ? std_cdf(z) : std_pdf(z));
}

Result<Variant> func_norm_s_inv(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("NORM.S.INV requires 1 argument");
    const double p = VD_TRY(ctx.number(0));
    if (!(p > 0 && p < 1)) return num_error();
    return Variant(norm_ppf(p));
}

Result<Variant> func_lognorm_dist(const CallContext& ctx) {
    // The legacy name is the cumulative function without the flag.
    const bool legacy = ctx.name == "LOGNORMDIST";
    if (legacy && ctx.argc() != 3) return fail("LOGNORMDIST requires 3 arguments");
    if (!legacy && ctx.argc() != 4) return fail("LOGNORM.DIST requires 4 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double mean = VD_TRY(ctx.number(1));
    const double sd = VD_TRY(ctx.number(2));
    // The legacy form must not touch argument 3: its count check has admitted only arguments 0 to
    // 2.
    const bool cumulative = legacy ? true : VD_TRY(flag_arg(ctx, 3));
    // The finiteness tests come first and catch NaN, so plain comparisons are enough for the rest.
    // x must be above 0 before its logarithm is taken.
    if (!std::isfinite(x) || !std::isfinite(mean) || !std::isfinite(sd) || sd <= 0 || x <= 0) return num_error();
    const double ln_x = std::log(x);
    // The density in x is the normal density of ln x times the derivative 1/x. For x = 2, mean 0
    // and sd 1 that is about 0.3138 / 2 = 0.1569. The cumulative form needs no such factor.
    return Variant(cumulative ? norm_cdf(ln_x, mean, sd) : norm_pdf(ln_x, mean, sd) / x);
}

Result<Variant> func_lognorm_inv(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("LOGNORM.INV requires 3 arguments");
    const double p = VD_TRY(ctx.number(0));
    const double mean = VD_TRY(ctx.number(1));
    const double sd = VD_TRY(ctx.number(2));
    if (!std::isfinite(mean) || !std::isfinite(sd) || !(p > 0 && p < 1) || sd <= 0) return num_error();
    // Undoes the logarithm of the normal quantile, so p = 0.5 gives exp(mean), the median.
    return Variant(std::exp(mean + sd * norm_ppf(p)));
}

Result<Variant> func_phi(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("PHI requires 1 argument");
    // This is the density, not the cumulative function: at 0 it gives about 0.3989, not 0.5.
    return Variant(std_pdf(VD_TRY(ctx.number(0))));
}

Result<Variant> func_gauss(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("GAUSS requires 1 argument");
    // Φ(z) − 1/2 = erf(z/√2)/2, without the cancellation near 0.
    return Variant(0.5 * std::erf(VD_TRY(ctx.number(0)) * 0.7071067811865476));
}

Result<Variant> func_fisher(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("FISHER requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // At 1 the quotient below would divide by zero, and at -1 it would take the logarithm of 0.
    if (!std::isfinite(x) || std::fabs(x) >= 1) return num_error();
    return Variant(0.5 * std::log((1 + x) / (1 - x)));
}

Result<Variant> func_fisherinv(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("FISHERINV requires 1 argument");
    const double y = VD_TRY(ctx.number(0));
    if (!std::isfinite(y)) return num_error();
    // tanh is the exact inverse of the FISHER formula: 0.5 maps to about 0.5493 there and back to
    // 0.5 here.
    return Variant(std::tanh(y));
}

// Half the width of the confidence interval around a mean. With alpha 0.05, sd 2.5 and size 50 it
// is 1.96 * 2.5 / 7.071, about 0.693.
Result<Variant> func_confidence_norm(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("CONFIDENCE.NORM requires 3 arguments");
    const double alpha = VD_TRY(ctx.number(0));
    const double sd = VD_TRY(ctx.number(1));
    const double size = VD_TRY(ctx.number(2));
    // A fractional size such as 2.5 is refused, not truncated.
    if (!std::isfinite(sd) || !std::isfinite(size) || !(alpha > 0 && alpha < 1) || sd <= 0 || size < 1 ||
        size != std::trunc(size))
        return num_error();
    // The upper quantile of alpha/2 by symmetry: 1 − alpha/2 would round.
    return Variant(-norm_ppf(alpha * 0.5) * sd / std::sqrt(size));
}

Result<Variant> func_z_test(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("Z.TEST requires 2 or 3 arguments");
    const Numbers data = VD_TRY(collect_nums(ctx.arg(0), ctx.cells));
    // An error found in the data becomes the result before x or sigma is read.
    if (data.error) return Variant::error(*data.error);
    const std::vector<double>& v = data.values;
    // Must precede the mean, which divides by the number of values.
    if (v.empty()) return Variant::error(ExcelError::DivZero);
    const double x = VD_TRY(ctx.number(1));
    const double n = double(v.size());
    double sum = 0;
    for (double d : v) sum += d;
    const double mean = sum / n;
    double sigma = 0;
    if (ctx.argc() == 3) {
        sigma = VD_TRY(ctx.number(2));
    } else {
        // The sample deviation divides by n - 1, which is 0 for one value. With sigma supplied, a
        // single value is enough.
        if (v.size() == 1) return Variant::error(ExcelError::DivZero);
        double ss = 0;
        for (double d : v) ss += (d - mean) * (d - mean);
        sigma = std::sqrt(ss / (n - 1));
    }
    // Equal data such as 4, 4, 4 has a sample deviation of 0 and ends here, before sigma is used
    // as a divisor.
    if (!std::isfinite(x) || !std::isfinite(sigma) || sigma <= 0) return num_error();
    // The upper tail of the signed statistic: a mean below x gives more than
    // one half.
    const double z = (mean - x) / (sigma / std::sqrt(n));
    // Asking for the upper tail directly keeps the digits of tiny results that 1 - norm_cdf would
    // lose. Data 1, 2, 3 against x = 1 has mean 2 and sigma 1, so z is about 1.732 and the result
    // about 0.042.
    return Variant(norm_upper(z, 0, 1));
}

}  // namespace

// Legacy names get no entries of their own here; the two handlers whose legacy form takes
// different arguments tell it apart by ctx.name.
void register_normal_functions(Registry& r) {
    r.add(Op::NormDist, func_norm_dist);
    r.add(Op::NormInv, func_norm_inv);
    r.add(Op::NormSDist, func_norm_s_dist);
    r.add(Op::NormSInv, func_norm_s_inv);
    r.add(Op::LognormDist, func_lognorm_dist);
    r.add(Op::LognormInv, func_lognorm_inv);
    r.add(Op::Phi, func_phi);
    r.add(Op::Gauss, func_gauss);
    r.add(Op::Fisher, func_fisher);
    r.add(Op::Fisherinv, func_fisherinv);
    r.add(Op::ConfidenceNorm, func_confidence_norm);
    r.add(Op::ZTest, func_z_test);
}

}  // namespace formula::eval
