// The probability kernels. The normal ones carry the standardised argument
// in two doubles (its rounding error kept apart) into the C library's
// complementary error function, so tails far out keep full relative accuracy;
// the incomplete gamma and beta iterate until the next term no longer moves
// the sum, within a fixed bound.
#include "formula/functions/probability_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace formula::eval {

namespace {

constexpr double SQRT1_2 = 0.7071067811865476;         // 1/√2 rounded
constexpr double SQRT1_2_LO = -4.833646656726457e-17;  // 1/√2 − SQRT1_2
constexpr double SQRT_2PI = 2.5066282746310007;
constexpr double TWO_OVER_SQRT_PI = 1.1283791670955126;
constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;
constexpr double TINY = 1e-300;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double LARGEST = std::numeric_limits<double>::max();
constexpr double EPS = 1e-15;
// Iteration bounds of the series and continued fractions: enough for shape
// parameters far beyond the ones distributions meet in practice.
constexpr int MAX_TERMS = 2000;

// A number as an unevaluated sum hi + lo, |lo| far below |hi|.
struct Split {
    double hi, lo;
};

// (x − mean) / sd with the rounding errors of the difference and the
// quotient carried in lo.
Split standardised(double x, double mean, double sd) {
    const double d = x - mean;
    const double bv = d - x;
    const double d_lo = (x - (d - bv)) + (-mean - bv);  // two-sum error of x + (−mean)
    const double z = d / sd;
    const double r = std::fma(-z, sd, d) + d_lo;
    return {z, r / sd};
}

// z / √2 with the product's rounding error and that of 1/√2 in lo.
Split over_sqrt2(Split z) {
    const double w = z.hi * SQRT1_2;
    return {w, std::fma(z.hi, SQRT1_2, -w) + z.hi * SQRT1_2_LO + z.lo * SQRT1_2};
}

// erfc(u.hi + u.lo): the first-order correction carries lo.
double erfc_split(Split u) {
    const double e = std::erfc(u.hi);
    if (u.lo == 0) return e;
    return e - u.lo * TWO_OVER_SQRT_PI * std::exp(-(u.hi * u.hi));
}

// The upper tail Q(z) = 1 − Φ(z) = erfc(z/√2)/2.
double upper_tail(Split z) { return 0.5 * erfc_split(over_sqrt2(z)); }

// φ(z) with z² formed exactly.
double density(Split z) {
    const double s = z.hi * z.hi;
    const double s_lo = std::fma(z.hi, z.hi, -s) + 2 * z.hi * z.lo;
    return std::exp(-0.5 * s) * (1 - 0.5 * s_lo) / SQRT_2PI;
}

double lower_tail(Split z) { return upper_tail({-z.hi, -z.lo}); }

// A first guess at the standard normal quantile for p ≤ 0.5 (a rational
// approximation, relative error about 1e-9).
double quantile_guess(double p) {
    if (p < 0.02425) {
        const double q = std::sqrt(-2 * std::log(p));
        return (((((-7.784894002430293e-03 * q - 3.223964580411365e-01) * q - 2.400758277161838e+00) * q -
                  2.549732539343734e+00) * q + 4.374664141464968e+00) * q + 2.938163982698783e+00) /
               ((((7.784695709041462e-03 * q + 3.224671290700398e-01) * q + 2.445134137142996e+00) * q +
                 3.754408661907416e+00) * q + 1);
    }
    const double q = p - 0.5;
    const double r = q * q;
    return (((((-3.969683028665376e+01 * r + 2.209460984245205e+02) * r - 2.759285104469687e+02) * r +
              1.383577518672690e+02) * r - 3.066479806614716e+01) * r + 2.506628277459239e+00) * q /
           (((((-5.447609879822406e+01 * r + 1.615858368580409e+02) * r - 1.556989798598866e+02) * r +
             6.680131188771972e+01) * r - 1.328068155288572e+01) * r + 1);
}

// The quantile of p < 0.5 by Newton steps from the guess. Near the middle the
// residual is taken through erf of p − 1/2 (exact there), so quantiles close
// to 0 keep their relative accuracy; in the tail through the lower tail.
double lower_quantile(double p) {
    double x = quantile_guess(p);
    const bool middle = p > 0.25;
    const double half_gap = p - 0.5;  // exact for p > 0.25
    for (int i = 0; i < 8; ++i) {
        const double r = middle ? 0.5 * std::erf(x * SQRT1_2) - half_gap : lower_tail({x, 0}) - p;
        const double step = r / density({x, 0});
        x -= step;
        if (!(std::fabs(step) > 1e-17 * std::fabs(x))) break;
    }
    return x;
}

// Regularized lower incomplete gamma by its series, for x < a + 1.
double gamma_series(double a, double x, double front) {
    double term = 1 / a;
    double sum = term;
    for (int n = 1; n <= MAX_TERMS; ++n) {
        term *= x / (a + n);
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * EPS * 0.1) break;
    }
    return sum * front;
}

// Regularized upper incomplete gamma by its continued fraction (modified
// Lentz), for x ≥ a + 1.
double gamma_fraction(double a, double x, double front) {
    double b = x + 1 - a;
    double c = 1 / TINY;
    double d = 1 / b;
    double h = d;
    for (int i = 1; i <= MAX_TERMS; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < TINY) d = TINY;
        c = b + an / c;
        if (std::fabs(c) < TINY) c = TINY;
        d = 1 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1) < EPS * 0.1) break;
    }
    return h * front;
}

// x^a e^-x / Γ(a), through logarithms.
double gamma_front(double a, double x) { return std::exp(a * std::log(x) - x - lgamma(a)); }

// I_x(a, b) by its continued fraction (modified Lentz); converges fast for
// x below the mean (a + 1)/(a + b + 2). y = 1 − x, passed separately so a
// complement formed exactly keeps its digits.
double beta_fraction(double x, double y, double a, double b) {
    const double front =
        std::exp(a * std::log(x) + b * std::log(y) + lgamma(a + b) - lgamma(a) - lgamma(b));
    double c = 1;
    double d = 1 - (a + b) * x / (a + 1);
    if (std::fabs(d) < TINY) d = TINY;
    d = 1 / d;
    double h = d;
    for (int m = 1; m <= MAX_TERMS; ++m) {
        const double m2 = 2.0 * m;
        double aa = x * (b - m) * m / ((a - 1 + m2) * (a + m2));
        d = aa * d + 1;
        if (std::fabs(d) < TINY) d = TINY;
        c = aa / c + 1;
        if (std::fabs(c) < TINY) c = TINY;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
        d = aa * d + 1;
        if (std::fabs(d) < TINY) d = TINY;
        c = aa / c + 1;
        if (std::fabs(c) < TINY) c = TINY;
        d = 1 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1) < EPS * 0.1) break;
    }
    return front * h / a;
}

// I_x(a, b) (upper = false) or 1 − I_x(a, b) (upper = true), with y = 1 − x:
// the fraction runs on the side of the mean where it converges, and the
// complement is taken only where it is not small.
double inc_beta(double x, double y, double a, double b, bool upper) {
    if (!(x > 0)) return upper ? 1 : 0;
    if (!(y > 0)) return upper ? 0 : 1;
    if (x > (a + 1) / (a + b + 2)) {
        const double v = beta_fraction(y, x, b, a);
        return upper ? v : 1 - v;
    }
    const double v = beta_fraction(x, y, a, b);
    return upper ? 1 - v : v;
}

double t_cdf(double x, double df) {
    const double x2 = x * x;
    const double h = 0.5 * inc_beta(df / (df + x2), x2 / (df + x2), df / 2, 0.5, false);
    return x >= 0 ? 1 - h : h;
}

// The point where a monotone function crosses its target, given by
// `below(x)`: true while the crossing lies above x. Bracketed by doubling up
// from 1 (or halving down, for a crossing under 1), then bisected to
// neighbouring doubles. Quantiles of a distribution on [0, ∞).
template <typename Below>
double positive_root(Below below) {
    double lo = 0, hi = 1;
    if (below(1)) {
        lo = 1;
        hi = 2;
        while (below(hi) && hi <= LARGEST / 2) {
            lo = hi;
            hi *= 2;
        }
    } else {
        for (double x = 0.5; x >= SMALLEST_NORMAL; x /= 2) {
            if (below(x)) {
                lo = x;
                break;
            }
            hi = x;
        }
    }
    // Down to neighbouring doubles (a bracket from 0 takes the longest: about
    // 1,100 halvings); the answer is the smaller that is not below.
    for (int i = 0; i < 1200; ++i) {
        const double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi) break;
        if (below(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

// The quantile of a distribution on [0, ∞) for a probability `given` of its
// lower tail (or of its upper tail, `given_is_upper`). The search runs on the
// smaller tail: 1 − given is exact there, and the tail function keeps its
// relative precision, so quantiles far out on either side come out in full.
template <typename Lower, typename Upper>
double tail_quantile(double given, bool given_is_upper, Lower lower, Upper upper) {
    const bool use_upper = given_is_upper ? given <= 0.5 : given > 0.5;
    const double target = given_is_upper == use_upper ? given : 1 - given;
    return positive_root([&](double x) { return use_upper ? upper(x) > target : lower(x) < target; });
}

// The upper tail of Student's t beyond t >= 0.
double t_upper(double t, double df) {
    const double t2 = t * t;
    return 0.5 * inc_beta(df / (df + t2), t2 / (df + t2), df / 2, 0.5, false);
}

}  // namespace

double lgamma(double x) {
    if (x <= 0 && x == std::floor(x)) return INF;
    int sign = 1;
    const double r = ::lgamma_r(x, &sign);
    // The logarithm of a negative Γ(x) is no real number.
    return sign < 0 ? NaN : r;
}

double reg_inc_gamma(double a, double x) {
    if (!(a > 0) || !(x > 0)) return 0;
    if (x == INF) return 1;
    const double front = gamma_front(a, x);
    if (x < a + 1) return gamma_series(a, x, front);
    return 1 - gamma_fraction(a, x, front);
}

double reg_inc_gamma_upper(double a, double x) {
    if (!(a > 0) || !(x > 0)) return 1;
    if (x == INF) return 0;
    const double front = gamma_front(a, x);
    if (x < a + 1) return 1 - gamma_series(a, x, front);
    return gamma_fraction(a, x, front);
}

double reg_inc_beta(double x, double a, double b) { return inc_beta(x, 1 - x, a, b, false); }

double reg_inc_beta_upper(double x, double y, double a, double b) { return inc_beta(x, y, a, b, true); }

double stat_erf(double x) { return std::erf(x); }

double norm_cdf(double x, double mean, double sd) {
    if (std::isnan(x) || std::isnan(mean) || std::isnan(sd)) return NaN;
    const Split z = standardised(x, mean, sd);
    if (std::isinf(z.hi)) return z.hi > 0 ? 1 : 0;
    return z.hi < 0 ? lower_tail(z) : 1 - upper_tail(z);
}

double norm_upper(double x, double mean, double sd) {
    if (std::isnan(x) || std::isnan(mean) || std::isnan(sd)) return NaN;
    const Split z = standardised(x, mean, sd);
    if (std::isinf(z.hi)) return z.hi > 0 ? 0 : 1;
    return z.hi > 0 ? upper_tail(z) : 1 - lower_tail(z);
}

double norm_pdf(double x, double mean, double sd) {
    const Split z = standardised(x, mean, sd);
    if (std::isinf(z.hi)) return 0;
    return density(z) / sd;
}

double norm_ppf(double p) {
    if (!(p > 0 && p < 1)) return NaN;
    if (p == 0.5) return 0;
    // 1 − p is exact for p ≥ 0.5.
    return p < 0.5 ? lower_quantile(p) : -lower_quantile(1 - p);
}

double t_dist_value(bool cumulative, double x, double df) {
    if (cumulative) return t_cdf(x, df);
    const double g = std::exp(lgamma((df + 1) / 2) - lgamma(df / 2));
    return std::pow(1 + x * x / df, -(df + 1) / 2) * (g / std::sqrt(df * M_PI));
}

double invert_t_probability(bool two_tailed, double p, double df) {
    // The lower-tail target, and the upper tail given exactly where it can be.
    const double target = two_tailed ? 1 - p / 2 : p;
    if (target <= 0) return -1'000'000;
    if (target == 0.5) return 0;
    // By symmetry a quantile is ± the point whose upper tail is the smaller
    // of target and 1 − target. Near the middle that tail is close to 1/2 and
    // the probability between −t and t, exact from the arguments, is solved
    // instead.
    const double upper = two_tailed ? p / 2 : target > 0.5 ? 1 - target : target;
    const double central = two_tailed ? 1 - p : 2 * std::fabs(target - 0.5);
    const double t = upper > 0.25 ? positive_root([&](double x) {
        const double x2 = x * x;
        return inc_beta(x2 / (df + x2), df / (df + x2), 0.5, df / 2, false) < central;
    })
                                  : positive_root([&](double x) { return t_upper(x, df) > upper; });
    return target > 0.5 ? t : -t;
}

double f_inverse(bool right_tail, double p, double df1, double df2) {
    if (right_tail ? p >= 1 : p <= 0) return 0;
    // 1 − x = df2/(df2 + df1·f) formed directly, so the upper tail keeps its
    // digits.
    return tail_quantile(
        p, right_tail,
        [&](double f) { return inc_beta(df1 * f / (df2 + df1 * f), df2 / (df2 + df1 * f), df1 / 2, df2 / 2, false); },
        [&](double f) { return reg_inc_beta_upper(df1 * f / (df2 + df1 * f), df2 / (df2 + df1 * f), df1 / 2, df2 / 2); });
}

double chisq_inverse(bool right_tail, double p, double df) {
    if (right_tail ? p >= 1 : p <= 0) return 0;
    return tail_quantile(
        p, right_tail, [&](double x) { return reg_inc_gamma(df / 2, x / 2); },
        [&](double x) { return reg_inc_gamma_upper(df / 2, x / 2); });
}

double inverse_cdf(double p, double alpha, double beta) {
    if (!(alpha > 0 && beta > 0)) return NaN;
    if (p <= 0) return 0;
    return tail_quantile(
        p, false, [&](double x) { return reg_inc_gamma(alpha, x / beta); },
        [&](double x) { return reg_inc_gamma_upper(alpha, x / beta); });
}

double beta_inverse(double p, double a, double b) {
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    return tail_quantile(
        p, false, [&](double x) { return x >= 1 ? 1.0 : inc_beta(x, 1 - x, a, b, false); },
        [&](double x) { return x >= 1 ? 0.0 : inc_beta(x, 1 - x, a, b, true); });
}

double gamma_pdf(double x, double alpha, double beta) {
    if (x < 0 || alpha <= 0 || beta <= 0) return NaN;
    if (x == 0 && alpha < 1) return INF;
    return std::exp((alpha - 1) * std::log(std::max(x, SMALLEST_NORMAL)) - x / beta - lgamma(alpha) -
                    alpha * std::log(beta));
}

}  // namespace formula::eval
