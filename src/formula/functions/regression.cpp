// Least-squares regression: LINEST and LOGEST (coefficients, optionally with
// their statistics), TREND and GROWTH (predictions). LOGEST and GROWTH fit
// ln y and answer through the exponential.
//
// One x variable has closed formulas; several x columns solve the normal
// equations by Gauss-Jordan elimination. Only Integer and Float values of an
// argument count; an argument's rows and columns decide how x is read.
#include "formula/functions/regression.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/functions/element_shape.h"
#include "formula/functions/matrix_rows.h"
#include "formula/functions/stats.h"
#include "formula/functions/stats_family.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Pivots smaller than this are taken for zero: the columns are dependent.
constexpr double SINGULAR_PIVOT = 1e-12;

// The numbers of one argument in order, with the argument's shape: a range's
// rectangle, an array's own shape while all its elements are numbers, else
// one row of the numbers kept.
struct ShapedNumbers {
    std::vector<double> values;
    Shape shape;
};

Result<ShapedNumbers> shaped_numbers(const ast::FormulaExpr& expr, const CellMap& cells) {
    ShapedValues got = VD_TRY(collect_shaped(expr, cells));
    ShapedNumbers out;
    VD_CHECK(verdamo_types::reserve_admitted(out.values, got.values.size()));
    for (const Variant& v : got.values)
        if (auto d = as_f64(v)) out.values.push_back(*d);
    const uint64_t n = out.values.size();
    out.shape = reads_cells(expr) || got.shape.rows * got.shape.cols == n ? got.shape : Shape{1, n};
    return out;
}

// 1, 2, ..., n: the x values of a fit given none.
std::vector<double> counting(size_t n) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = double(i + 1);
    return x;
}

// An optional TRUE/FALSE argument; absent or written empty, `fallback`.
Result<bool> flag_or(const CallContext& ctx, size_t i, bool fallback) {
    if (ctx.omitted(i)) return fallback;
    return is_truthy(VD_TRY(ctx.eval(i)));
}

// One row of observation i of the design: its x values, then 1 with the
// constant.
void design_row(const std::vector<double>& x, size_t i, size_t cols, bool constant, std::vector<double>& r) {
    std::copy_n(x.begin() + ptrdiff_t(i * cols), cols, r.begin());
    if (constant) r[cols] = 1;
}

struct NormalEquations {
    std::vector<double> xtx;  // p × p
    std::vector<double> xty;  // p
};

// Sums over the observations in order; XtX is symmetric, so each product is
// taken once and mirrored (r_a·r_b and r_b·r_a are the same double).
NormalEquations normal_equations(const std::vector<double>& y, const std::vector<double>& x, size_t rows,
                                 size_t cols, bool constant) {
    const size_t p = cols + (constant ? 1 : 0);
    NormalEquations ne{std::vector<double>(p * p, 0.0), std::vector<double>(p, 0.0)};
    std::vector<double> r(p);
    for (size_t i = 0; i < rows; ++i) {
        design_row(x, i, cols, constant, r);
        for (size_t a = 0; a < p; ++a) {
            double* row = &ne.xtx[a * p];
            const double ra = r[a];
            for (size_t b = a; b < p; ++b) row[b] += ra * r[b];
            ne.xty[a] += ra * y[i];
        }
    }
    for (size_t a = 0; a < p; ++a)
        for (size_t b = 0; b < a; ++b) ne.xtx[a * p + b] = ne.xtx[b * p + a];
    return ne;
}

// Checks the dimensions and, under `log`, replaces y by ln y.
Result<bool> prepare_fit(std::vector<double>& y, const std::vector<double>& x, size_t rows, size_t cols, bool log,
                         std::string_view name) {
    if (rows != y.size() || cols == 0 || x.size() / cols != rows || x.size() % cols != 0)
        return failf("{}: known arrays must have compatible dimensions", name);
    if (log) {
        for (double& v : y) {
            if (!std::isfinite(v) || v <= 0) return failf("{}: known_y must contain positive finite values", name);
            v = std::log(v);
        }
    }
    return true;
}

// ŷ_i = Σ_j x_ij·β_j (+ intercept) for each observation.
double fitted(const std::vector<double>& x, size_t i, size_t cols, const std::vector<double>& beta, bool constant) {
    double s = 0;
    for (size_t j = 0; j < cols; ++j) s += x[i * cols + j] * beta[j];
    if (constant) s += beta[cols];
    return s;
}

Variant coefficient(double v, bool log) { return as_integer_if_whole(log ? std::exp(v) : v); }

// The closed-form fit of y on one x variable (ln y under `log`).
Result<Variant> single_variable_fit(std::vector<double> y, const std::vector<double>& x, bool constant, bool stats,
                                    bool log, std::string_view name) {
    if (log)
        for (double& v : y) v = std::log(v);
    const size_t n = y.size();
    const double my = mean_of(y), mx = mean_of(x);
    double m = 0, b = 0, s = 0;  // s: Sxx with the constant, Σx² without
    if (constant) {
        double sxy = 0;
        for (size_t i = 0; i < n; ++i) {
            s += (x[i] - mx) * (x[i] - mx);
            sxy += (x[i] - mx) * (y[i] - my);
        }
        if (s == 0) return failf("{}: known_x values must vary", name);
        m = sxy / s;
        b = my - mx * m;
    } else {
        double sxy = 0;
        for (size_t i = 0; i < n; ++i) {
            s += x[i] * x[i];
            sxy += x[i] * y[i];
        }
        if (s == 0) return failf("{}: known_x values must not all be zero", name);
        m = sxy / s;
    }
    std::vector<Variant> out;
    if (log) {
        out.push_back(Variant(std::exp(m)));
        out.push_back(Variant(std::exp(b)));
    } else {
        out.push_back(as_integer_if_whole(m));
        out.push_back(as_integer_if_whole(b));
    }
    if (!stats) return Variant(verdamo_types::Array::shaped(1, 2, std::move(out)));

    double sse = 0, sst = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = y[i] - (x[i] * m + b);
        sse += e * e;
        const double d = constant ? y[i] - my : y[i];
        sst += d * d;
    }
    const size_t df = constant ? n - 2 : n - 1;
    if (df == 0) return failf("{}: insufficient degrees of freedom", name);
    const double sey = std::sqrt(sse / double(df));
    const double se_m = sey / std::sqrt(s);
    const double se_b = constant ? std::sqrt(1 / double(n) + mx * mx / s) * sey : 0;
    const double ssreg = std::max(sst - sse, 0.0);
    const double r2 = sst == 0 ? 0 : 1 - sse / sst;
    const double f = sse == 0 ? std::numeric_limits<double>::infinity() : ssreg / (sse / double(df));
    for (double v : {se_m, se_b, r2, sey, f, double(df), ssreg, sse}) out.push_back(as_integer_if_whole(v));
    return Variant(verdamo_types::Array::shaped(5, 2, std::move(out)));
}

// LINEST and LOGEST.
Result<Variant> fit_line(const CallContext& ctx, bool log) {
    const std::string_view name = log ? "LOGEST" : "LINEST";
    if (ctx.argc() < 1 || ctx.argc() > 4) return failf("{} requires 1 to 4 arguments", name);
    std::vector<double> y = VD_TRY(shaped_numbers(ctx.arg(0), ctx.cells)).values;
    if (log) {
        if (y.size() < 2 || std::any_of(y.begin(), y.end(), [](double v) { return !(v > 0); }))
            return fail("LOGEST: known_y must contain at least 2 positive values");
    } else if (y.size() < 2) {
        return fail("LINEST: known_y must contain at least 2 numeric values");
    }
    const size_t n = y.size();
    ShapedNumbers x{counting(n), Shape{n, 1}};
    if (!ctx.omitted(1)) {
        x = VD_TRY(shaped_numbers(ctx.arg(1), ctx.cells));
        const bool block = x.shape.cols >= 2 && x.shape.rows == n;
        const bool finite =
            !log || std::all_of(x.values.begin(), x.values.end(), [](double v) { return std::isfinite(v); });
        if ((x.values.size() != n && !block) || !finite) return failf("{}: known arrays must have equal length", name);
    }
    const bool constant = VD_TRY(flag_or(ctx, 2, true));
    const bool stats = VD_TRY(flag_or(ctx, 3, false));
    if (x.shape.rows >= 2 && x.shape.cols >= 2)
        return multivariate_regression(std::move(y), x.values, x.shape.rows, x.shape.cols, constant, stats, log, name);
    return single_variable_fit(std::move(y), x.values, constant, stats, log, name);
}

Result<Variant> func_linest(const CallContext& ctx) { return fit_line(ctx, false); }
Result<Variant> func_logest(const CallContext& ctx) { return fit_line(ctx, true); }

// What TREND and GROWTH fit and where they predict.
struct RegressionInputs {
    std::vector<double> y, x, new_x;
    size_t n = 0;         // observations
    size_t k = 0;         // x variables
    size_t new_rows = 0;  // predictions
    bool constant = true;
    Shape out_shape;  // of the predictions of a one-variable fit
};

Result<RegressionInputs> regression_inputs(const CallContext& ctx, std::string_view name) {
    if (ctx.argc() < 1 || ctx.argc() > 4) return failf("{} requires 1 to 4 arguments", name);
    RegressionInputs in;
    const ShapedNumbers y = VD_TRY(shaped_numbers(ctx.arg(0), ctx.cells));
    in.y = y.values;
    const size_t ny = in.y.size();
    ShapedNumbers x;
    if (!ctx.omitted(1)) x = VD_TRY(shaped_numbers(ctx.arg(1), ctx.cells));
    if (in.y.empty()) return failf("{}: known_y must have non-zero length", name);
    if (ctx.omitted(1)) {
        // 1, 2, ..., n laid out as known_y is.
        const bool row = y.shape.rows == 1 && y.shape.cols == ny;
        x = ShapedNumbers{counting(ny), row ? Shape{1, ny} : Shape{ny, 1}};
    }
    // A row as long as y is one variable; any other row is one observation.
    const bool one_row_variable = x.shape.rows == 1 && x.shape.cols == ny && ny != 1;
    const uint64_t rows = one_row_variable ? ny : x.shape.rows;
    const uint64_t k = one_row_variable ? 1 : x.shape.cols;
    if (rows != ny || k == 0 || x.values.size() / k != rows || x.values.size() % k != 0)
        return failf("{}: known arrays must have compatible dimensions", name);
    in.n = ny;
    in.k = size_t(k);
    in.x = std::move(x.values);
    if (!ctx.omitted(2)) {
        ShapedNumbers nx = VD_TRY(shaped_numbers(ctx.arg(2), ctx.cells));
        if (nx.values.empty()) return failf("{}: new_x must not be empty", name);
        if (nx.shape.cols != k || nx.shape.rows * nx.shape.cols != nx.values.size())
            return failf("{}: new_x must have the same column count as known_x", name);
        in.new_rows = size_t(nx.shape.rows);
        in.out_shape = nx.shape;
        in.new_x = std::move(nx.values);
    } else {
        in.new_x = in.x;
        in.new_rows = in.n;
        in.out_shape = x.shape.rows == 1 ? Shape{1, in.n} : Shape{in.n, 1};
    }
    if (in.k != 1) in.out_shape = Shape{in.new_rows, 1};
    in.constant = VD_TRY(flag_or(ctx, 3, true));
    return in;
}

// The predictions of y (ln y under `log`) at the new x rows, exponentiated
// under `log`.
Result<Variant> predict(RegressionInputs in, bool log, std::string_view name) {
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, in.new_rows));
    if (in.k == 1) {
        if (log)
            for (double& v : in.y) v = std::log(v);
        double b = VD_TRY(regression_slope(in.y, in.x));
        double a = 0;
        if (in.constant) {
            a = mean_of(in.y) - b * mean_of(in.x);
        } else {
            // Through the origin.
            double sxy = 0, sxx = 0;
            for (size_t i = 0; i < in.n; ++i) {
                sxy += in.x[i] * in.y[i];
                sxx += in.x[i] * in.x[i];
            }
            b = sxy / sxx;
        }
        for (double v : in.new_x) {
            const double p = a + v * b;
            out.push_back(as_integer_if_whole(log ? std::exp(p) : p));
        }
    } else {
        const std::vector<double> beta =
            VD_TRY(regression_coefficients(std::move(in.y), in.x, in.n, in.k, in.constant, log, name));
        for (size_t i = 0; i < in.new_rows; ++i) {
            const double p = fitted(in.new_x, i, in.k, beta, in.constant);
            out.push_back(as_integer_if_whole(log ? std::exp(p) : p));
        }
    }
    return wrap_shaped(std::move(out), in.out_shape);
}

Result<Variant> func_trend(const CallContext& ctx) {
    RegressionInputs in = VD_TRY(regression_inputs(ctx, "TREND"));
    return predict(std::move(in), false, "TREND");
}

Result<Variant> func_growth(const CallContext& ctx) {
    // A text or a logical value among the known y is #VALUE! here, where
    // TREND passes it over.
    if (ctx.argc() >= 1)
        for (const Variant& v : VD_TRY(collect_values(ctx.arg(0), ctx.cells, Blanks::Skipped)))
            if (v.is_str() || v.is_bool()) return Variant::error(ExcelError::Value);
    RegressionInputs in = VD_TRY(regression_inputs(ctx, "GROWTH"));
    // Only y is fitted through its logarithm; x may take any sign.
    if (std::any_of(in.y.begin(), in.y.end(), [](double v) { return !(v > 0); }))
        return fail("GROWTH: values must be positive");
    return predict(std::move(in), true, "GROWTH");
}

}  // namespace

Result<std::vector<double>> solve_regression_system(std::vector<double> a, std::vector<double> b, size_t p,
                                                    size_t m, std::string_view name) {
    // [a | b] side by side, so each row operation is one contiguous pass.
    const size_t w = p + m;
    std::vector<double> t(p * w);
    for (size_t i = 0; i < p; ++i) {
        std::copy_n(a.begin() + ptrdiff_t(i * p), p, t.begin() + ptrdiff_t(i * w));
        std::copy_n(b.begin() + ptrdiff_t(i * m), m, t.begin() + ptrdiff_t(i * w + p));
    }
    a = {};
    for (size_t c = 0; c < p; ++c) {
        const size_t r = pivot_row(t, w, p, c);
        const double pivot = t[r * w + c];
        if (!std::isfinite(pivot) || std::fabs(pivot) < SINGULAR_PIVOT)
            return failf("{}: singular design matrix", name);
        if (r != c) swap_rows(t, w, r, c);
        // Columns left of c are zero in the pivot row and stay untouched.
        double* row_c = &t[c * w];
        for (size_t j = c; j < w; ++j) row_c[j] /= pivot;
        for (size_t i = 0; i < p; ++i) {
            if (i == c) continue;
            double* row = &t[i * w];
            const double f = row[c];
            // row − f·row_c, written as row + (−f)·row_c: the same doubles.
            if (f != 0) add_scaled(row + c, row_c + c, -f, w - c);
        }
    }
    for (size_t i = 0; i < p; ++i) {
        for (size_t j = 0; j < m; ++j) {
            const double v = t[i * w + p + j];
            if (!std::isfinite(v)) return failf("{}: non-finite regression result", name);
            b[i * m + j] = v;
        }
    }
    return b;
}

Result<std::vector<double>> regression_coefficients(std::vector<double> y, const std::vector<double>& x, size_t rows,
                                                    size_t cols, bool constant, bool log, std::string_view name) {
    VD_TRY(prepare_fit(y, x, rows, cols, log, name));
    // Fewer observations than unknowns can only give a singular system; say
    // so before building a matrix as wide as the x block.
    const size_t p = cols + (constant ? 1 : 0);
    if (rows < p) return failf("{}: singular design matrix", name);
    NormalEquations ne = normal_equations(y, x, rows, cols, constant);
    return solve_regression_system(std::move(ne.xtx), std::move(ne.xty), p, 1, name);
}

Result<Variant> multivariate_regression(std::vector<double> y, const std::vector<double>& x, size_t rows,
                                        size_t cols, bool constant, bool stats, bool log, std::string_view name) {
    VD_TRY(prepare_fit(y, x, rows, cols, log, name));
    const size_t p = cols + (constant ? 1 : 0);
    if (rows < p) return failf("{}: insufficient observations", name);
    const bool with_errors = stats && rows > p;
    NormalEquations ne = normal_equations(y, x, rows, cols, constant);
    // With the statistics, the unit vectors ride along as further right-hand
    // sides: column 0 gives β, column 1 + j the j-th column of XtX⁻¹.
    const size_t m = with_errors ? p + 1 : 1;
    std::vector<double> rhs(p * m, 0.0);
    for (size_t i = 0; i < p; ++i) {
        rhs[i * m] = ne.xty[i];
        if (with_errors) rhs[i * m + 1 + i] = 1;
    }
    const std::vector<double> solved = VD_TRY(solve_regression_system(std::move(ne.xtx), std::move(rhs), p, m, name));
    std::vector<double> beta(p);
    for (size_t i = 0; i < p; ++i) beta[i] = solved[i * m];

    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, stats ? 5 * p : p));
    for (size_t j = cols; j-- > 0;) out.push_back(coefficient(beta[j], log));
    if (constant) out.push_back(coefficient(beta[cols], log));
    if (!stats) return Variant(verdamo_types::Array::shaped(1, p, std::move(out)));
    if (!with_errors) return failf("{}: insufficient degrees of freedom", name);

    const double my = mean_of(y);
    double sse = 0, sst = 0;
    for (size_t i = 0; i < rows; ++i) {
        const double e = y[i] - fitted(x, i, cols, beta, constant);
        sse += e * e;
        const double d = constant ? y[i] - my : y[i];
        sst += d * d;
    }
    const size_t df = rows - p;
    const double sigma2 = sse / double(df);
    // √(σ²·(XtX⁻¹)_jj), the diagonal read from the unit-vector columns.
    auto standard_error = [&](size_t j) {
        return as_integer_if_whole(std::sqrt(std::max(sigma2 * solved[j * m + 1 + j], 0.0)));
    };
    for (size_t j = cols; j-- > 0;) out.push_back(standard_error(j));
    if (constant) out.push_back(standard_error(cols));
    const double ssreg = std::max(sst - sse, 0.0);
    const double r2 = sst == 0 ? 0 : 1 - sse / sst;
    const double f = sse == 0 ? std::numeric_limits<double>::infinity() : ssreg / (sigma2 * double(cols));
    const std::pair<double, Variant> rest[] = {{r2, as_integer_if_whole(std::sqrt(sigma2))},
                                               {f, Variant(int64_t(df))},
                                               {ssreg, as_integer_if_whole(sse)}};
    for (const auto& [first, second] : rest) {
        out.push_back(as_integer_if_whole(first));
        out.push_back(second);
        for (size_t j = 2; j < p; ++j) out.push_back(Variant::error(ExcelError::NA));
    }
    return Variant(verdamo_types::Array::shaped(5, p, std::move(out)));
}

void register_regression_functions(Registry& r) {
    r.add(Op::Linest, func_linest);
    r.add(Op::Logest, func_logest);
    r.add(Op::Trend, func_trend);
    r.add(Op::Growth, func_growth);
}

}  // namespace formula::eval
