#pragma once
// The numeric kernels behind the probability distributions, shared by the
// error functions, the statistics, distribution and regression families.
//
// Each is a pure function of doubles: no state, no allocation, no failure.
// Outside its domain a kernel answers a boundary value, an infinity or a NaN
// (as listed per kernel); the worksheet functions rule such arguments out
// before calling. The approximations and tolerances here are behaviour, not an
// implementation detail: worksheet results follow from them (lgamma(1) is
// about 7.0e-10, not 0), so no library routine of other accuracy may stand in.
namespace formula::eval {

// ln Γ(x): Stirling's series after shifting x up to 7 (absolute error about
// 1e-9); below 0.5 by reflection, without an absolute value, so NaN wherever
// sin(πx) < 0 and +∞ at 0.
double lgamma(double x);

// Regularized lower incomplete gamma P(a, x): series below a + 1, continued
// fraction above (200 steps each at most, relative tolerance 3e-14); 0 when
// a <= 0 or x <= 0.
double reg_inc_gamma(double a, double x);

// Regularized incomplete beta I_x(a, b) by continued fraction (100 steps at
// most, tolerance 3e-10); 0 for x <= 0, 1 for x >= 1.
double reg_inc_beta(double x, double a, double b);

// erf(x) by a five-term rational approximation (error about 1.5e-7); exactly
// 0 at 0.
double stat_erf(double x);

// Normal cumulative probability through stat_erf; sd is not checked.
double norm_cdf(double x, double mean, double sd);

// Standard normal quantile: a rational first guess and three Newton steps on
// norm_cdf; NaN unless 0 < p < 1.
double norm_ppf(double p);

// Student's t cumulative probability (`cumulative`) or density.
double t_dist_value(bool cumulative, double x, double df);

// t quantile by 100 bisections of [-L, L], L = 1,000,000 doubled while the
// target lies beyond it. Two-tailed: the positive quantile of 1 - p/2. A
// target of 0 gives -1,000,000.
double invert_t_probability(bool two_tailed, double p, double df);

// F, chi-squared and gamma quantiles: the upper bound doubles from 1 while the
// cumulative value is below the target (up to the largest double), then 100
// bisections of [0, hi]. A target of 0 gives 2^-101.
double f_inverse(bool right_tail, double p, double df1, double df2);
double chisq_inverse(bool right_tail, double p, double df);
// The gamma cumulative function's quantile (target p itself); alpha <= 0 or
// beta <= 0 give 2^-101.
double inverse_cdf(double p, double alpha, double beta);

// Gamma density; NaN for x < 0, alpha <= 0 or beta <= 0; +∞ at x = 0 when
// alpha < 1.
double gamma_pdf(double x, double alpha, double beta);

}  // namespace formula::eval
