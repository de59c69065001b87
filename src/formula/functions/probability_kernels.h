#pragma once
// The numeric kernels behind the probability distributions, shared by the
// error functions, the statistics, distribution and regression families.
//
// Each is a pure function of doubles: no state, no allocation, no failure.
// Outside its domain a kernel answers a boundary value, an infinity or a NaN
// (as listed per kernel); the worksheet functions rule such arguments out
// before calling. The normal kernels are accurate to a few units in the last
// place over the whole range of doubles, tails included; the incomplete gamma
// and beta to about 1e-13 relative for shape parameters into the hundreds.
namespace formula::eval {

// ln Γ(x) (the C library's); NaN where Γ(x) < 0, +∞ at 0 and the negative
// integers.
double lgamma(double x);

// Regularized lower incomplete gamma P(a, x): series below a + 1, continued
// fraction above; 0 when a <= 0 or x <= 0. The upper Q(a, x) = 1 − P(a, x)
// is formed directly where it is small.
double reg_inc_gamma(double a, double x);
double reg_inc_gamma_upper(double a, double x);

// Regularized incomplete beta I_x(a, b) by continued fraction; 0 for x <= 0,
// 1 for x >= 1. The upper form gives 1 − I_x(a, b) from x and y = 1 − x
// given apart (a complement formed exactly keeps its digits).
double reg_inc_beta(double x, double a, double b);
double reg_inc_beta_upper(double x, double y, double a, double b);

// erf(x), the C library's.
double stat_erf(double x);

// Normal cumulative probability, its upper tail 1 − it, and the density;
// sd is not checked.
double norm_cdf(double x, double mean, double sd);
double norm_upper(double x, double mean, double sd);
double norm_pdf(double x, double mean, double sd);

// Standard normal quantile: a rational first guess refined by Newton steps
// on the accurate cumulative function; NaN unless 0 < p < 1.
double norm_ppf(double p);

// Student's t cumulative probability (`cumulative`) or density.
double t_dist_value(bool cumulative, double x, double df);

// t quantile, searched on the smaller tail. Two-tailed: the positive quantile
// of 1 - p/2. A target of 0 gives -1,000,000.
double invert_t_probability(bool two_tailed, double p, double df);

// F, chi-squared, gamma and beta quantiles: bracketed by doubling (or
// halving) from 1, then bisected to full precision on the smaller tail. A
// probability of 0 (of 1 for a right tail) gives 0.
double f_inverse(bool right_tail, double p, double df1, double df2);
double chisq_inverse(bool right_tail, double p, double df);
// The gamma cumulative function's quantile (target p itself); NaN when
// alpha <= 0 or beta <= 0.
double inverse_cdf(double p, double alpha, double beta);
// The quantile of I_x(a, b) on [0, 1].
double beta_inverse(double p, double a, double b);

// Gamma density; NaN for x < 0, alpha <= 0 or beta <= 0; +∞ at x = 0 when
// alpha < 1.
double gamma_pdf(double x, double alpha, double beta);

}  // namespace formula::eval
