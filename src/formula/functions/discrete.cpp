// The discrete distributions: BINOM.DIST, BINOM.DIST.RANGE, BINOM.INV,
// NEGBINOM.DIST, HYPGEOM.DIST and POISSON(.DIST), with their legacy names.
//
// A probability of small counts is the plain product of its coefficient and
// integer powers. Where that product would take more than 1,000 steps, or
// would overflow or underflow, the probability comes from the saddle-point
// form (Stirling remainders and deviances), which costs O(1) and keeps about
// 13 digits at any count. Cumulative sums start from their largest term and
// take each further term from its neighbour by their exact ratio, in
// logarithms, so no underflowing term can zero a sum; the work is bounded by
// MAX_TERMS.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "formula/eval/dispatch.h"
#include "formula/functions/distribution_args.h"
#include "formula/functions/distributions_family.h"
#include "types/number.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

// Terms one call may add (in the order the sums are defined: from the lowest
// count up, stopping past the mode); more give #NUM!.
constexpr uint64_t MAX_TERMS = 10'000'000;
// Longest product of coefficient steps or integer-power factors taken as is.
constexpr double MAX_PRODUCT_STEPS = 1000;
// A term this small against the running sum no longer changes it.
constexpr double NEGLIGIBLE = 1e-17;
constexpr double LN_2PI = 1.8378770664093454836;
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

Variant num_error() { return Variant::error(ExcelError::Num); }

// Finite results only: anything else is #NUM!, never a NaN.
Variant probability(double v) { return std::isfinite(v) ? Variant(v) : num_error(); }

// x^e by square-and-multiply over the bits of e.
double powi(double x, uint64_t e) {
    double r = 1;
    while (e) {
        if (e & 1) r *= x;
        x *= x;
        e >>= 1;
    }
    return r;
}

// C(n, k) as the running product (n − m + i)/i, m = min(k, n − k).
double binomial_coefficient(int64_t n, int64_t k) {
    if (k < 0 || k > n) return 0;
    const int64_t m = std::min(k, n - k);
    double c = 1;
    for (int64_t i = 1; i <= m; ++i) c = c * double(n - m + i) / double(i);
    return c;
}

// A product factor that is usable as it stands: finite and not in (or
// below) the subnormal range, where digits are already lost.
bool usable(double v) { return std::isfinite(v) && v >= DBL_MIN; }

// --- Saddle-point form --------------------------------------------------------

// ln(n!) − ln(√(2πn)·(n/e)^n) for whole n ≥ 1.
double stirlerr(double n) {
    static constexpr double SMALL[] = {
        0, 0.08106146679532725822, 0.041340695955409294094, 0.027677925684998339149,
        0.020790672103765093112, 0.016644691189821192163, 0.013876128823070747999,
        0.011896709945891770095, 0.010411265261972096497, 0.0092554621827127329177,
        0.0083305634333628712565, 0.007573675487951840795, 0.0069428401072095298657,
        0.0064089941880042070684, 0.0059513701127588477356, 0.005554733551962801371,
    };
    constexpr double S0 = 1.0 / 12, S1 = 1.0 / 360, S2 = 1.0 / 1260, S3 = 1.0 / 1680, S4 = 1.0 / 1188;
    if (n <= 15) return SMALL[int(n)];
    const double nn = n * n;
    if (n > 500) return (S0 - S1 / nn) / n;
    if (n > 80) return (S0 - (S1 - S2 / nn) / nn) / n;
    if (n > 35) return (S0 - (S1 - (S2 - S3 / nn) / nn) / nn) / n;
    return (S0 - (S1 - (S2 - (S3 - S4 / nn) / nn) / nn) / nn) / n;
}

// The deviance x·ln(x/np) + np − x, by its series when x is near np.
double bd0(double x, double np) {
    if (std::fabs(x - np) < 0.1 * (x + np)) {
        double v = (x - np) / (x + np);
        double s = (x - np) * v;
        double ej = 2 * x * v;
        v *= v;
        for (int j = 1; j < 1000; ++j) {
            ej *= v;
            const double s1 = s + ej / (2 * j + 1);
            if (s1 == s) return s1;
            s = s1;
        }
        return s;
    }
    return x * std::log(x / np) + np - x;
}

// ln of C(n, k)·p^k·q^(n−k), q = 1 − p given separately to keep its digits.
double log_binomial_saddle(double n, double k, double p, double q) {
    if (k < 0 || k > n) return NEG_INF;
    if (p == 0) return k == 0 ? 0 : NEG_INF;
    if (q == 0) return k == n ? 0 : NEG_INF;
    if (k == 0) {
        if (n == 0) return 0;
        return p < 0.1 ? -bd0(n, n * q) - n * p : n * std::log(q);
    }
    if (k == n) return q < 0.1 ? -bd0(n, n * p) - n * q : n * std::log(p);
    const double lc = stirlerr(n) - stirlerr(k) - stirlerr(n - k) - bd0(k, n * p) - bd0(n - k, n * q);
    const double lf = LN_2PI + std::log(k) + std::log1p(-k / n);
    return lc - 0.5 * lf;
}

// --- The four distributions ---------------------------------------------------
//
// Each gives its probability at i (`pmf`, and its logarithm `log_pmf`), the
// ratio of the probabilities at i + 1 and i, and a mode.

struct Binomial {
    int64_t n;
    double p, q;

    // The plain product, or -1 where the saddle-point form takes over (the
    // powers' exponents count as steps: n bounds both).
    double product(int64_t k) const {
        if (k < 0 || k > n) return 0;
        if (double(n) > MAX_PRODUCT_STEPS) return -1;
        const double c = binomial_coefficient(n, k);
        const double a = powi(q, uint64_t(n - k)), b = powi(p, uint64_t(k));
        const double v = a * (b * c);
        return usable(c) && usable(a) && usable(b) && usable(v) ? v : -1;
    }
    double pmf(int64_t k) const {
        if (p == 0 || q == 0) return k == (p == 0 ? 0 : n) ? 1 : 0;
        const double v = product(k);
        return v >= 0 ? v : std::exp(log_binomial_saddle(double(n), double(k), p, q));
    }
    double log_pmf(int64_t k) const {
        const double v = p == 0 || q == 0 ? pmf(k) : product(k);
        return v >= 0 ? std::log(v) : log_binomial_saddle(double(n), double(k), p, q);
    }
    double ratio(int64_t i) const { return double(n - i) * p / (double(i + 1) * q); }
    double mode() const { return std::floor((double(n) + 1) * p); }
};

struct Poisson {
    double mean;

    double product(int64_t x) const {
        // x! leaves the doubles above 170.
        if (x > 170) return -1;
        double fact = 1;
        for (int64_t i = 2; i <= x; ++i) fact *= double(i);
        const double e = std::exp(-mean), pw = powi(mean, uint64_t(x));
        const double v = e * pw / fact;
        return usable(e) && usable(pw) && usable(fact) && usable(v) ? v : -1;
    }
    double log_saddle(int64_t x) const {
        if (x == 0) return -mean;
        const double xd = double(x);
        return -stirlerr(xd) - bd0(xd, mean) - 0.5 * (LN_2PI + std::log(xd));
    }
    double pmf(int64_t x) const {
        const double v = product(x);
        return v >= 0 ? v : std::exp(log_saddle(x));
    }
    double log_pmf(int64_t x) const {
        const double v = product(x);
        return v >= 0 ? std::log(v) : log_saddle(x);
    }
    double ratio(int64_t i) const { return mean / double(i + 1); }
    double mode() const { return std::floor(mean); }
};

// f failures before the s-th success.
struct NegativeBinomial {
    int64_t s;
    double p, q;

    double product(int64_t f) const {
        if (double(f) > MAX_PRODUCT_STEPS || double(s) > MAX_PRODUCT_STEPS) return -1;
        const double c = binomial_coefficient(f + s - 1, f);
        const double a = powi(q, uint64_t(f)), b = powi(p, uint64_t(s));
        const double v = a * (b * c);
        return usable(c) && usable(a) && usable(b) && usable(v) ? v : -1;
    }
    // s/(s + f) of the binomial probability of s successes in f + s trials.
    double log_saddle(int64_t f) const {
        const double n = double(f) + double(s);
        return std::log(double(s) / n) + log_binomial_saddle(n, double(s), p, q);
    }
    double pmf(int64_t f) const {
        if (p == 0) return 0;
        if (q == 0) return f == 0 ? 1 : 0;
        const double v = product(f);
        return v >= 0 ? v : std::exp(log_saddle(f));
    }
    double log_pmf(int64_t f) const {
        if (p == 0 || q == 0) return std::log(pmf(f));
        const double v = product(f);
        return v >= 0 ? std::log(v) : log_saddle(f);
    }
    double ratio(int64_t i) const { return (double(i) + double(s)) * q / double(i + 1); }
    double mode() const { return s > 1 && p > 0 ? std::floor(double(s - 1) * q / p) : 0; }
};

// k successes in a sample of n from N holding K successes.
struct Hypergeometric {
    int64_t n, K, N;

    double product(int64_t k) const {
        const double steps = double(std::min(k, K - k)) + double(std::min(n - k, N - K - n + k)) +
                             double(std::min(n, N - n));
        if (steps > MAX_PRODUCT_STEPS) return -1;
        const double a = binomial_coefficient(K, k), b = binomial_coefficient(N - K, n - k);
        const double c = binomial_coefficient(N, n);
        const double v = a * b / c;
        return usable(a) && usable(b) && usable(c) && usable(v) ? v : -1;
    }
    // The three binomial probabilities at p = n/N, whose powers cancel.
    double log_saddle(int64_t k) const {
        const double p = double(n) / double(N), q = double(N - n) / double(N);
        return log_binomial_saddle(double(K), double(k), p, q) +
               log_binomial_saddle(double(N - K), double(n - k), p, q) -
               log_binomial_saddle(double(N), double(n), p, q);
    }
    double pmf(int64_t k) const {
        const double v = product(k);
        return v >= 0 ? v : std::exp(log_saddle(k));
    }
    double log_pmf(int64_t k) const {
        const double v = product(k);
        return v >= 0 ? std::log(v) : log_saddle(k);
    }
    double ratio(int64_t i) const {
        return double(K - i) * double(n - i) / (double(i + 1) * double(N - K - n + i + 1));
    }
    double mode() const { return std::floor((double(n) + 1) * (double(K) + 1) / (double(N) + 2)); }
};

// Σ pmf(i) for i from a to b. The sum starts at the largest term of the range,
// held as its logarithm, and walks outward with every other term in units of
// that one, each from its neighbour, until the terms no longer count: so no
// term that would underflow on its own can zero the sum. The work bound
// follows the sum as written, from a upward: reaching the mode costs its
// distance from a.
template <typename Dist>
Variant cumulative(const Dist& d, int64_t a, int64_t b) {
    const int64_t anchor = int64_t(std::clamp(d.mode(), double(a), double(b)));
    uint64_t terms = uint64_t(anchor - a) + 1;
    if (terms > MAX_TERMS) return num_error();
    const double anchor_term = d.pmf(anchor);
    const double top = usable(anchor_term) ? std::log(anchor_term) : d.log_pmf(anchor);
    // The largest term of a unimodal range is 0: so is every other.
    if (top == NEG_INF) return Variant(0.0);
    double sum = 1;
    double t = 1;
    for (int64_t i = anchor; i > a; --i) {
        t /= d.ratio(i - 1);
        sum += t;
        if (!(t >= NEGLIGIBLE * sum)) break;
    }
    t = 1;
    for (int64_t i = anchor; i < b; ++i) {
        if (++terms > MAX_TERMS) return num_error();
        t *= d.ratio(i);
        sum += t;
        if (!(t >= NEGLIGIBLE * sum)) break;
    }
    return probability(usable(anchor_term) ? anchor_term * sum : std::exp(top + std::log(sum)));
}

bool whole(double x) { return x == std::trunc(x); }
int64_t count_of(double x) { return verdamo_types::sat_f64_to_i64(x); }

Result<Variant> func_binom_dist(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("BINOM.DIST requires 4 arguments");
    const double k = VD_TRY(count_arg(ctx, 0));
    const double n = VD_TRY(count_arg(ctx, 1));
    const double p = VD_TRY(ctx.number(2));
    const bool cumulative_flag = VD_TRY(flag_arg(ctx, 3));
    if (!whole(n) || !whole(k) || !std::isfinite(k) || !std::isfinite(n) || k > n || k < 0 || n < 0 ||
        !(p >= 0) || p > 1)
        return num_error();
    const Binomial d{count_of(n), p, 1 - p};
    if (cumulative_flag) return cumulative(d, 0, count_of(k));
    return probability(d.pmf(count_of(k)));
}

Result<Variant> func_binom_dist_range(const CallContext& ctx) {
    if (ctx.argc() != 3 && ctx.argc() != 4) return fail("BINOM.DIST.RANGE requires 3 or 4 arguments");
    const double n = VD_TRY(count_arg(ctx, 0));
    const double p = VD_TRY(ctx.number(1));
    const double s = VD_TRY(count_arg(ctx, 2));
    const double s2 = ctx.argc() == 4 ? VD_TRY(count_arg(ctx, 3)) : s;
    if (!whole(s2) || !whole(s) || !whole(n) || !std::isfinite(n) || !std::isfinite(p) || !std::isfinite(s) ||
        !std::isfinite(s2) || s2 > n || n < 0 || s < 0 || s2 < s || !(p >= 0) || p > 1)
        return num_error();
    return cumulative(Binomial{count_of(n), p, 1 - p}, count_of(s), count_of(s2));
}

Result<Variant> func_binom_inv(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("BINOM.INV requires 3 arguments");
    const double n = VD_TRY(count_arg(ctx, 0));
    const double p = VD_TRY(ctx.number(1));
    const double alpha = VD_TRY(ctx.number(2));
    // Both probabilities strictly inside (0, 1): BINOM.INV(10,0.7,0) is #NUM!.
    if (!std::isfinite(n) || n < 0 || !whole(n) || !(p > 0) || !(p < 1) || !(alpha > 0) || !(alpha < 1))
        return num_error();
    const Binomial d{count_of(n), p, 1 - p};
    // The search adds one term per count; a sum that cannot reach alpha
    // within the bound fails at once instead of walking it.
    const int64_t reach = std::min<int64_t>(d.n, int64_t(MAX_TERMS) - 1);
    if (reach < d.n) {
        const Variant within = cumulative(d, 0, reach);
        if (within.is_float() && within.as_float() + 1e-15 < alpha) return num_error();
    }
    // Terms follow from their neighbours; every 256th is taken afresh so the
    // ratios' rounding cannot pile up over long walks.
    double cum = 0, log_term = 0;
    for (int64_t k = 0; k <= d.n; ++k) {
        if (uint64_t(k) >= MAX_TERMS) return num_error();
        log_term = k % 256 == 0 ? d.log_pmf(k) : log_term + std::log(d.ratio(k - 1));
        if (log_term != NEG_INF) cum += std::exp(log_term);
        if (cum + 1e-15 >= alpha) return Variant(k);
    }
    return Variant(d.n);
}

Result<Variant> func_negbinom_dist(const CallContext& ctx) {
    // The legacy name is the mass function, without the flag.
    const bool legacy = ctx.name == "NEGBINOMDIST";
    if (legacy && ctx.argc() != 3) return fail("NEGBINOMDIST requires 3 arguments");
    if (!legacy && ctx.argc() != 4) return fail("NEGBINOM.DIST requires 4 arguments");
    const double f = VD_TRY(count_arg(ctx, 0));
    const double s = VD_TRY(count_arg(ctx, 1));
    const double p = VD_TRY(ctx.number(2));
    const bool cumulative_flag = legacy ? false : VD_TRY(flag_arg(ctx, 3));
    // The probability strictly inside (0, 1): a blank p, FALSE, 0 and 1 are #NUM!.
    if (!whole(s) || !whole(f) || !std::isfinite(f) || !std::isfinite(s) || f < 0 || s < 1 || !(p > 0) || !(p < 1))
        return num_error();
    const NegativeBinomial d{count_of(s), p, 1 - p};
    if (!cumulative_flag) return probability(d.pmf(count_of(f)));
    return cumulative(d, 0, count_of(f));
}

Result<Variant> func_hypgeom_dist(const CallContext& ctx) {
    // The legacy name is the mass function, without the flag.
    const bool legacy = ctx.name == "HYPGEOMDIST";
    if (legacy && ctx.argc() != 4) return fail("HYPGEOMDIST requires 4 arguments");
    if (!legacy && ctx.argc() != 5) return fail("HYPGEOM.DIST requires 5 arguments");
    double v[4];
    for (size_t i = 0; i < 4; ++i) v[i] = VD_TRY(count_arg(ctx, i));
    const bool cumulative_flag = legacy ? false : VD_TRY(flag_arg(ctx, 4));
    for (double x : v) {
        if (x < 0 || !std::isfinite(x)) return num_error();
        if (!whole(x)) return num_error();
    }
    if (v[1] > v[3] || v[2] > v[3]) return num_error();
    const int64_t k = count_of(v[0]), n = count_of(v[1]), K = count_of(v[2]), N = count_of(v[3]);
    const int64_t lo = std::max<int64_t>(0, n + K - N);
    if (k > std::min(n, K) || k < lo) return num_error();
    const Hypergeometric d{n, K, N};
    if (cumulative_flag) return cumulative(d, lo, k);
    return probability(d.pmf(k));
}

Result<Variant> func_poisson_dist(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("POISSON.DIST requires 3 arguments");
    const double x = VD_TRY(count_arg(ctx, 0));
    const double mean = VD_TRY(ctx.number(1));
    const bool cumulative_flag = VD_TRY(flag_arg(ctx, 2));
    if (!std::isfinite(x) || !whole(x) || x < 0 || !(mean >= 0) || !std::isfinite(mean)) return num_error();
    // A mean of 0 puts every event count at 0 (a negative mean is #NUM!, as
    // the common application documents).
    if (mean == 0) return Variant(cumulative_flag || x == 0 ? 1.0 : 0.0);
    const Poisson d{mean};
    if (cumulative_flag) return cumulative(d, 0, count_of(x));
    return probability(d.pmf(count_of(x)));
}

}  // namespace

void register_discrete_functions(Registry& r) {
    r.add(Op::BinomDist, func_binom_dist);
    r.add(Op::BinomDistRange, func_binom_dist_range);
    r.add(Op::BinomInv, func_binom_inv);
    r.add(Op::NegbinomDist, func_negbinom_dist);
    r.add(Op::HypgeomDist, func_hypgeom_dist);
    r.add(Op::PoissonDist, func_poisson_dist);
}

}  // namespace formula::eval
