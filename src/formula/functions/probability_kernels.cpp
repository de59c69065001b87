// The probability kernels. Every operation below is written in the order the
// results depend on: changing an association changes worksheet results in the
// last digits.
#include "formula/functions/probability_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace formula::eval {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double LN_PI = 1.1447298858494002;
constexpr double HALF_LN_2PI = 0.9189385332046727;
constexpr double SQRT2 = 1.4142135623730951;
constexpr double SQRT_2PI = 2.5066282746310002;
constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;
constexpr double TINY = 1e-300;
constexpr double HUGE_GUARD = 1e300;
constexpr double INV_TINY = 9.999999999999999e299;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double LARGEST = std::numeric_limits<double>::max();

// The Lentz step's guard: a vanishing denominator becomes the reciprocal of
// the tiny guard instead of dividing by it.
double guarded_inverse(double d) { return std::fabs(d) < TINY ? INV_TINY : 1 / d; }

// Steps 3 to 5 of the incomplete beta (front factor and continued fraction);
// the caller has already chosen the side of the symmetry.
double inc_beta_fraction(double x, double a, double b) {
    const double front = std::exp(a * std::log(x) + b * std::log(1 - x) + lgamma(a + b) - lgamma(a) - lgamma(b));
    double c = 1;
    double d = guarded_inverse(1 - (a + b) * x / (a + 1));
    double h = d;
    for (int m = 1; m <= 100; ++m) {
        const double m2 = 2.0 * m;
        double aa = x * (b - m) * m / ((a - 1 + m2) * (a + m2));
        d = guarded_inverse(aa * d + 1);
        c = aa / c + 1;
        if (std::fabs(c) < TINY) c = TINY;
        h *= d * c;
        aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
        d = guarded_inverse(aa * d + 1);
        c = aa / c + 1;
        if (std::fabs(c) < TINY) c = TINY;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1) < 3e-10) break;
    }
    return front * h / a;
}

double inc_beta(double x, double a, double b, bool may_swap) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // The continued fraction converges fast below the mean; above it use
    // I_x(a, b) = 1 - I_{1-x}(b, a). Swapped once only: rounding could make
    // both sides look above their mean and recurse without end.
    if (may_swap && x > (a + 1) / (a + b + 2)) return 1 - inc_beta(1 - x, b, a, false);
    return inc_beta_fraction(x, a, b);
}

double t_cdf(double x, double df) {
    const double h = 0.5 * reg_inc_beta(df / (df + x * x), df / 2, 0.5);
    return x >= 0 ? 1 - h : h;
}

// Quantile of a nondecreasing cumulative function on [0, ∞): double the
// upper bound while the value there is below the target, then bisect. The
// bound grows until the target is reached or the next doubling would leave
// the doubles, so no quantile is cut short at an arbitrary size.
template <typename Cdf>
double doubling_inverse(double target, Cdf cdf) {
    double hi = 1;
    while (cdf(hi) < target && hi <= LARGEST / 2) hi *= 2;
    double lo = 0;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        if (cdf(mid) < target) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

}  // namespace

double lgamma(double x) {
    if (x < 0.5) return LN_PI - std::log(std::sin(PI * x)) - lgamma(1 - x);
    double s = 0;
    while (x < 7) {
        s -= std::log(x);
        x += 1;
    }
    const double x2 = x * x;
    const double x3 = x * x2;
    const double x5 = x * (x2 * x2);
    return s + (x - 0.5) * std::log(x) - x + HALF_LN_2PI + 1 / (12 * x) + 1 / (-360 * x3) + 1 / (1260 * x5);
}

double reg_inc_gamma(double a, double x) {
    if (a <= 0 || x <= 0) return 0;
    if (x < a + 1) {
        double term = 1 / a;
        double sum = term;
        for (int n = 1; n <= 200; ++n) {
            term = term * x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 3e-14) break;
        }
        return sum * std::exp(a * std::log(x) - x - lgamma(a));
    }
    double b = x + 1 - a;
    double c = HUGE_GUARD;
    double d = 1 / b;
    double h = d;
    for (int i = 1; i <= 200; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = guarded_inverse(an * d + b);
        c = b + an / c;
        if (std::fabs(c) < TINY) c = TINY;
        const double del = c * d;
        h *= del;
        if (std::fabs(del - 1) < 3e-14) break;
    }
    return 1 - h * std::exp(a * std::log(x) - x - lgamma(a));
}

double reg_inc_beta(double x, double a, double b) { return inc_beta(x, a, b, true); }

double stat_erf(double x) {
    if (x == 0) return 0;
    const double t = 1 / (1 + 0.3275911 * std::fabs(x));
    const double poly = 0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)));
    const double y = 1 - t * poly * std::exp(-(x * x));
    return x >= 0 ? y : -y;
}

double norm_cdf(double x, double mean, double sd) {
    const double z = (x - mean) / (sd * SQRT2);
    return (stat_erf(z) + 1) * 0.5;
}

double norm_ppf(double p) {
    if (p <= 0 || p >= 1) return NaN;
    const double q = p < 0.5 ? p : 1 - p;
    const double t = std::sqrt(-2 * std::log(q));
    const double t2 = t * t;
    double x = t - (2.515517 + 0.802853 * t + 0.010328 * t2) / (1 + 1.432788 * t + 0.189269 * t2 + 0.001308 * (t2 * t));
    if (p < 0.5) x = -x;
    for (int i = 0; i < 3; ++i) x -= (norm_cdf(x, 0, 1) - p) / (std::exp(-(x * x) / 2) / SQRT_2PI);
    return x;
}

double t_dist_value(bool cumulative, double x, double df) {
    if (cumulative) return t_cdf(x, df);
    const double g = std::exp(lgamma((df + 1) / 2) - lgamma(df / 2));
    return std::pow(1 + x * x / df, -(df + 1) / 2) * (g / std::sqrt(df * PI));
}

double invert_t_probability(bool two_tailed, double p, double df) {
    const double target = two_tailed ? 1 - p / 2 : p;
    // Widen only for a quantile truly outside: a target of 0 (no finite
    // quantile) keeps the interval's lower end.
    double half = 1'000'000;
    while (half <= LARGEST / 2 && (t_cdf(half, df) < target || (target > 0 && t_cdf(-half, df) > target))) half *= 2;
    double lo = -half, hi = half;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        if (t_cdf(mid, df) < target) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

double f_inverse(bool right_tail, double p, double df1, double df2) {
    const double target = right_tail ? 1 - p : p;
    return doubling_inverse(target, [df1, df2](double f) {
        return f > 0 ? reg_inc_beta(df1 * f / (df2 + df1 * f), df1 / 2, df2 / 2) : 0.0;
    });
}

double chisq_inverse(bool right_tail, double p, double df) {
    const double target = right_tail ? 1 - p : p;
    return doubling_inverse(target, [df](double x) { return reg_inc_gamma(df / 2, x / 2); });
}

double inverse_cdf(double p, double alpha, double beta) {
    const bool defined = alpha > 0 && beta > 0;
    return doubling_inverse(p, [alpha, beta, defined](double x) {
        return defined && x >= 0 ? reg_inc_gamma(alpha, x / beta) : NaN;
    });
}

double gamma_pdf(double x, double alpha, double beta) {
    if (x < 0 || alpha <= 0 || beta <= 0) return NaN;
    if (x == 0 && alpha < 1) return std::numeric_limits<double>::infinity();
    return std::exp((alpha - 1) * std::log(std::max(x, SMALLEST_NORMAL)) - x / beta - lgamma(alpha) -
                    alpha * std::log(beta));
}

}  // namespace formula::eval
