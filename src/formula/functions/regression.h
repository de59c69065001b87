#pragma once
// Least-squares fits over several x columns, shared by LINEST, LOGEST, TREND
// and GROWTH. Matrices are row-major doubles; `name` fills the "{}" of every
// message.
#include <cstddef>
#include <string_view>
#include <vector>

#include "formula/eval/value.h"

namespace formula::eval {

// Solves a · X = b by Gauss-Jordan elimination with partial pivoting (the
// later row wins a tie), a being p × p and b holding `m` right-hand sides
// (p × m). Every right-hand side sees exactly the operations it would see
// alone, so one pass over m columns gives bit for bit the m separate
// solutions. Fails with "{}: singular design matrix" (a pivot not finite or
// below 1e-12 in magnitude) and "{}: non-finite regression result".
Result<std::vector<double>> solve_regression_system(std::vector<double> a, std::vector<double> b, size_t p,
                                                    size_t m, std::string_view name);

// The coefficients of y on the `cols` x columns (rows × cols, row-major),
// then the intercept when `constant`; under `log` the fit is on ln y. Fails
// with "{}: known arrays must have compatible dimensions", "{}: known_y must
// contain positive finite values" (log) and, before any matrix is built when
// there are fewer rows than unknowns, "{}: singular design matrix".
Result<std::vector<double>> regression_coefficients(std::vector<double> y, const std::vector<double>& x, size_t rows,
                                                    size_t cols, bool constant, bool log, std::string_view name);

// LINEST's (LOGEST's under `log`) result for several x columns: one row of
// coefficients (last x column first, intercept last), or with `stats` the
// 5-row block (standard errors; r², sey; F, df; SSreg, SSE; #N/A fillers).
Result<Variant> multivariate_regression(std::vector<double> y, const std::vector<double>& x, size_t rows,
                                        size_t cols, bool constant, bool stats, bool log, std::string_view name);

}  // namespace formula::eval
