// The probability kernels: their documented values (approximation errors
// included), round trips of the quantile searches through the cumulative
// functions they invert, and the widened searches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formula/functions/probability_kernels.h"
#include "formula_test_cells.h"

using namespace formula::eval;

namespace {

struct KernelCase {
    const char* what;
    double got;
    double expected;
    double tolerance;  // absolute; 0 means exactly
};

void check_kernels(std::initializer_list<KernelCase> cases) {
    for (const KernelCase& c : cases) {
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(c.got)) << c.what << " = " << c.got;
        } else if (c.tolerance == 0) {
            EXPECT_EQ(c.got, c.expected) << c.what;
        } else {
            EXPECT_NEAR(c.got, c.expected, c.tolerance) << c.what;
        }
    }
}

const double NaN = std::nan("");
const double INF = INFINITY;

double t_cdf(double x, double df) { return t_dist_value(true, x, df); }

}  // namespace

TEST(ProbabilityKernels, DocumentedValues) {
    // References from mpmath, to a few units in the last place.
    check_kernels({
        {"lgamma(1)", formula::eval::lgamma(1), 0, 0},
        {"lgamma(2)", formula::eval::lgamma(2), 0, 0},
        {"lgamma(0.5)", formula::eval::lgamma(0.5), 0.5723649429247001, 1e-15},
        {"lgamma(-0.5)", formula::eval::lgamma(-0.5), NaN, 0},
        {"lgamma(-1.5)", formula::eval::lgamma(-1.5), 0.860047015376481, 1e-15},
        {"lgamma(0)", formula::eval::lgamma(0), INF, 0},
        {"lgamma(-2)", formula::eval::lgamma(-2), INF, 0},
        {"reg_inc_gamma(1, 1)", reg_inc_gamma(1, 1), 0.6321205588285577, 1e-15},
        {"reg_inc_gamma(3, 0)", reg_inc_gamma(3, 0), 0, 0},
        {"reg_inc_gamma(0, 3)", reg_inc_gamma(0, 3), 0, 0},
        {"reg_inc_gamma(2, 10) (continued fraction)", reg_inc_gamma(2, 10), 1 - 11 * std::exp(-10.0), 1e-15},
        // The upper function keeps its digits far out: Q(2, 100) = 101·e^-100.
        {"reg_inc_gamma_upper(2, 100)", reg_inc_gamma_upper(2, 100), 101 * std::exp(-100.0), 4e-56},
        {"reg_inc_beta(0.5, 2, 3)", reg_inc_beta(0.5, 2, 3), 0.6875, 1e-15},
        {"reg_inc_beta(0, 2, 3)", reg_inc_beta(0, 2, 3), 0, 0},
        {"reg_inc_beta(1, 2, 3)", reg_inc_beta(1, 2, 3), 1, 0},
        // 1 − I_x(1, b) = (1 − x)^b, from y given apart.
        {"reg_inc_beta_upper(1 - 1e-20, 1e-20, 1, 2)", reg_inc_beta_upper(1 - 1e-20, 1e-20, 1, 2), 1e-40, 1e-54},
        {"stat_erf(0)", stat_erf(0), 0, 0},
        {"stat_erf(1)", stat_erf(1), 0.8427007929497149, 1e-16},
        {"stat_erf(1e-12)", stat_erf(1e-12), 1.1283791670955126e-12, 1e-27},
        {"norm_cdf(1.96, 0, 1)", norm_cdf(1.96, 0, 1), 0.9750021048517795, 1e-16},
        {"norm_cdf(12, 10, 2) is norm_cdf(1, 0, 1)", norm_cdf(12, 10, 2), norm_cdf(1, 0, 1), 0},
                {"norm_ppf(0)", norm_ppf(0), NaN, 0},
        {"norm_ppf(1)", norm_ppf(1), NaN, 0},
        {"norm_ppf(0.5)", norm_ppf(0.5), 0, 0},
        {"norm_ppf(0.975)", norm_ppf(0.975), 1.9599639845400538, 1e-15},
        {"norm_ppf(0.025)", norm_ppf(0.025), -1.9599639845400543, 1e-15},
        {"t cdf(0, 4)", t_cdf(0, 4), 0.5, 0},
        {"t density(0, 1)", t_dist_value(false, 0, 1), 1 / 3.141592653589793, 1e-15},
        {"invert_t_probability(false, 0.975, 10)", invert_t_probability(false, 0.975, 10), 2.2281388519862744, 1e-9},
        {"invert_t_probability(true, 0.05, 10)", invert_t_probability(true, 0.05, 10), 2.2281388519862744, 1e-9},
        {"invert_t_probability(false, 0, 10)", invert_t_probability(false, 0, 10), -1'000'000, 1e-9},
        {"f_inverse(false, 0.95, 5, 10)", f_inverse(false, 0.95, 5, 10), 3.325834530413011, 1e-13},
        {"f_inverse(true, 0.05, 5, 10)", f_inverse(true, 0.05, 5, 10), 3.325834530413011, 1e-13},
        {"chisq_inverse(false, 0.95, 3)", chisq_inverse(false, 0.95, 3), 7.814727903251178, 1e-13},
        {"chisq_inverse(false, 0, 3)", chisq_inverse(false, 0, 3), 0, 0},
        {"f_inverse(false, 0, 5, 10)", f_inverse(false, 0, 5, 10), 0, 0},
        {"inverse_cdf(0, 2, 3)", inverse_cdf(0, 2, 3), 0, 0},
        {"inverse_cdf(0.5, 0, 1) (no distribution)", inverse_cdf(0.5, 0, 1), NaN, 0},
        {"gamma_pdf(0, 0.5, 1)", gamma_pdf(0, 0.5, 1), INF, 0},
        {"gamma_pdf(0, 1, 2)", gamma_pdf(0, 1, 2), 0.5, 1e-15},
        {"gamma_pdf(0, 2, 2)", gamma_pdf(0, 2, 2), 0, 1e-300},
        {"gamma_pdf(2, 3, 2)", gamma_pdf(2, 3, 2), 0.09196986029286058, 1e-16},
        {"gamma_pdf(-1, 3, 2)", gamma_pdf(-1, 3, 2), NaN, 0},
        {"gamma_pdf(1, 0, 2)", gamma_pdf(1, 0, 2), NaN, 0},
        // Quantiles beyond the first search brackets are found, not capped
        // (references from mpmath).
        {"inverse_cdf(0.5, 1, 1e13)", inverse_cdf(0.5, 1, 1e13), 6.9314718e12, 1e5},
        {"f_inverse(false, 0.9999, 1, 0.5)", f_inverse(false, 0.9999, 1, 0.5), 1.69247049379347e15, 2e14},
        {"invert_t_probability(false, 1e-7, 1)", invert_t_probability(false, 1e-7, 1), -3183098.86, 5e-3},
        {"invert_t_probability(false, 1 - 1e-7, 1)", invert_t_probability(false, 1 - 1e-7, 1), 3183098.86, 0.5},
    });
}

// The inverses land where their own cumulative function crosses the target;
// the normal quantile and the chi-squared upper quantile to full relative
// precision in both tails.
TEST(ProbabilityKernels, QuantilesRoundTrip) {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(0, 1);
    // Degrees of freedom from 1: below, a tail quantile can fall under the
    // bisection's resolution (2^-100 of the bracket), where no result
    // reaches the target.
    std::uniform_real_distribution<double> log_df(0, std::log(1000.0));
    auto df = [&] { return std::exp(log_df(rng)); };
    for (int i = 0; i < 300; ++i) {
        // Probabilities spread over the middle and, on a log scale, both tails.
        double p = unit(rng);
        if (i % 3 == 1) p = std::pow(10.0, -1 - 14 * unit(rng));
        if (i % 3 == 2) p = 1 - std::pow(10.0, -1 - 14 * unit(rng));
        if (p <= 0 || p >= 1) continue;
        const double x = norm_ppf(p);
        if (p < 0.5) {
            EXPECT_NEAR(norm_cdf(x, 0, 1), p, 1e-14 * p) << "norm_ppf(" << p << ")";
        } else {
            EXPECT_NEAR(norm_upper(x, 0, 1), 1 - p, 1e-14 * (1 - p)) << "norm_ppf(" << p << ")";
        }

        const double v = df(), w = df();
        const double t = invert_t_probability(false, p, v);
        EXPECT_NEAR(t_cdf(t, v), p, 1e-9) << "t(" << p << ", " << v << ")";
        // F's cumulative function reads its argument through x = v·f/(w + v·f);
        // far in the right tail 1 - x keeps few bits and the function moves in
        // steps larger than 1e-9, so the round trip is held to the region
        // where it is smooth.
        if (w >= 1 && p <= 1 - 1e-6) {
            const double f = f_inverse(false, p, v, w);
            EXPECT_NEAR(reg_inc_beta(v * f / (w + v * f), v / 2, w / 2), p, 1e-9)
                << "F(" << p << ", " << v << ", " << w << ")";
        }
        const double c = chisq_inverse(true, p, v);
        EXPECT_NEAR(reg_inc_gamma_upper(v / 2, c / 2), p, 1e-12 * p) << "chi2(" << p << ", " << v << ")";
        const double alpha = 0.5 + 100 * unit(rng), beta = std::exp(10 * unit(rng) - 5);
        const double g = inverse_cdf(p, alpha, beta);
        EXPECT_NEAR(reg_inc_gamma(alpha, g / beta), p, 1e-9) << "gamma(" << p << ", " << alpha << ", " << beta << ")";
    }
    // Two tails: the positive quantile of 1 - p/2.
    EXPECT_NEAR(invert_t_probability(true, 0.1, 7), invert_t_probability(false, 0.95, 7), 1e-14);
}

// Evaluates the kernel calls listed in the file that VERDAMO_KERNEL_CASES
// names (one "name arg..." per line, or "=FORMULA arg..." with the arguments
// in A1, B1, ...) and writes one result per line to
// VERDAMO_KERNEL_RESULTS. tests/python/test_probability_kernels.py drives it
// with random arguments and compares against mpmath.
TEST(ProbabilityKernels, EvaluateListedCalls) {
    const char* in_path = std::getenv("VERDAMO_KERNEL_CASES");
    const char* out_path = std::getenv("VERDAMO_KERNEL_RESULTS");
    if (!in_path || !out_path) GTEST_SKIP() << "driven by tests/python/test_probability_kernels.py";
    const std::map<std::string, std::function<double(const std::vector<double>&)>> kernels = {
        {"lgamma", [](const auto& a) { return formula::eval::lgamma(a[0]); }},
        {"reg_inc_gamma", [](const auto& a) { return reg_inc_gamma(a[0], a[1]); }},
        {"reg_inc_beta", [](const auto& a) { return reg_inc_beta(a[0], a[1], a[2]); }},
        {"stat_erf", [](const auto& a) { return stat_erf(a[0]); }},
        {"norm_cdf", [](const auto& a) { return norm_cdf(a[0], a[1], a[2]); }},
        {"norm_ppf", [](const auto& a) { return norm_ppf(a[0]); }},
        {"reg_inc_gamma_upper", [](const auto& a) { return reg_inc_gamma_upper(a[0], a[1]); }},
    };
    std::ifstream in(in_path);
    std::ofstream out(out_path);
    ASSERT_TRUE(in && out);
    out.precision(17);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        std::vector<double> args;
        for (double a; fields >> a;) args.push_back(a);
        if (name.starts_with("=")) {
            // A worksheet formula over A1, B1, ... holding the arguments.
            formula::CellMap cells;
            for (size_t i = 0; i < args.size(); ++i)
                cells.set(1, uint32_t(i + 1), verdamo_types::CellContent{verdamo_types::Variant(args[i]), std::nullopt});
            auto e = formula::parser::parse(name);
            ASSERT_TRUE(e) << name;
            const auto r = formula::eval::evaluate(*e, cells);
            out << (r && r->is_float() ? r->as_float() : r && r->is_integer() ? double(r->as_int()) : NAN) << '\n';
            continue;
        }
        auto it = kernels.find(name);
        ASSERT_NE(it, kernels.end()) << name;
        out << it->second(args) << '\n';
    }
}
