// The chi-squared, F and t tests: CHISQ.TEST, F.TEST and T.TEST with their
// legacy names.
//
// Data arguments keep their Integer and Float values; the first error value
// in a data argument is the result. The tests that pair their lists (the
// chi-squared test, the paired t-test) pair them cell by cell: a value that
// is not a number drops its partner too.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/functions/distributions_family.h"
#include "formula/functions/probability_kernels.h"
#include "formula/functions/stats.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

Variant error_of(ExcelError e) { return Variant::error(e); }

std::optional<ExcelError> first_error(const std::vector<Variant>& values) {
    for (const auto& v : values)
        if (v.is_error()) return v.as_error();
    return std::nullopt;
}

std::vector<double> numbers_of(const std::vector<Variant>& values) {
    std::vector<double> out;
    for (const auto& v : values)
        if (auto d = as_f64(v)) out.push_back(*d);
    return out;
}

// Both data arguments with arrays opened one level, or the first error value
// in the first, then in the second.
struct Data {
    std::vector<Variant> first, second;
    std::optional<ExcelError> error;
};

Result<Data> gather(const CallContext& ctx) {
    Data d;
    d.first = VD_TRY(opened_values(ctx.arg(0), ctx.cells));
    d.error = first_error(d.first);
    if (d.error) return d;
    d.second = VD_TRY(opened_values(ctx.arg(1), ctx.cells));
    d.error = first_error(d.second);
    return d;
}

double mean_of(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / double(v.size());
}

// Sample variance, deviations from the mean in a second pass.
double sample_variance(const std::vector<double>& v, double mean) {
    double s = 0;
    for (double x : v) s += (x - mean) * (x - mean);
    return s / (double(v.size()) - 1);
}

// A data argument's shape as written: a range by its corners, an array by
// its own rows and columns.
Result<Shape> data_shape(const ast::FormulaExpr& expr, const CellMap& cells) {
    if (expr.get_if<ast::Range>()) return expression_shape(expr, cells);
    return VD_TRY(collect_shaped(expr, cells)).shape;
}

Result<Variant> func_chitest(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("CHITEST requires 2 arguments");
    const Data d = VD_TRY(gather(ctx));
    if (d.error) return error_of(*d.error);
    if (d.first.size() != d.second.size()) return error_of(ExcelError::NA);
    const Paired p = pair_values(d.first, d.second);
    if (p.first.empty()) return error_of(ExcelError::NA);
    double stat = 0;
    for (size_t i = 0; i < p.first.size(); ++i) {
        const double actual = p.first[i], expected = p.second[i];
        if (!std::isfinite(actual)) return error_of(ExcelError::Num);
        if (expected == 0) return error_of(ExcelError::DivZero);
        if (!(expected > 0) || !std::isfinite(expected)) return error_of(ExcelError::Num);
        stat += (actual - expected) * (actual - expected) / expected;
    }
    // The degrees of freedom come from the shapes as written: (r - 1)(c - 1),
    // or one less than the count of a single row or column.
    const Shape actual_shape = VD_TRY(data_shape(ctx.arg(0), ctx.cells));
    if (ctx.arg(1).get_if<ast::Range>()) {
        const Shape expected_shape = VD_TRY(expression_shape(ctx.arg(1), ctx.cells));
        if (!(expected_shape == actual_shape)) return error_of(ExcelError::NA);
    }
    const double rows = double(actual_shape.rows), cols = double(actual_shape.cols);
    if (rows == 1 && cols == 1) return error_of(ExcelError::NA);
    const double df = rows == 1 ? cols - 1 : cols == 1 ? rows - 1 : (rows - 1) * (cols - 1);
    return Variant(reg_inc_gamma_upper(df / 2, stat / 2));
}

Result<Variant> func_ftest(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("FTEST requires 2 arguments");
    const Data d = VD_TRY(gather(ctx));
    if (d.error) return error_of(*d.error);
    const std::vector<double> a = numbers_of(d.first), b = numbers_of(d.second);
    if (a.size() < 2 || b.size() < 2) return error_of(ExcelError::DivZero);
    const double v1 = sample_variance(a, mean_of(a)), v2 = sample_variance(b, mean_of(b));
    if (!(v1 > 0) || !std::isfinite(v1)) return error_of(ExcelError::DivZero);
    if (!(v2 > 0) || !std::isfinite(v2)) return error_of(ExcelError::DivZero);
    // The larger variance on top, the degrees of freedom following their
    // samples: the test is symmetric in its arguments.
    const bool first_on_top = v1 >= v2;
    const double f = first_on_top ? v1 / v2 : v2 / v1;
    const double d1 = double(first_on_top ? a.size() : b.size()) - 1;
    const double d2 = double(first_on_top ? b.size() : a.size()) - 1;
    const double g = reg_inc_beta(f * d1 / (f * d1 + d2), d1 / 2, d2 / 2);
    return Variant(std::min(2 * (1 - g), 1.0));
}

Result<Variant> func_ttest(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("TTEST requires 4 arguments");
    const Data d = VD_TRY(gather(ctx));
    if (d.error) return error_of(*d.error);
    const double tails = VD_TRY(ctx.number(2));
    const double type = VD_TRY(ctx.number(3));
    if (type != std::trunc(type) || tails != std::trunc(tails) || !std::isfinite(tails) || !std::isfinite(type) ||
        (tails != 1 && tails != 2) || type < 1 || type > 3)
        return error_of(ExcelError::Num);
    const std::vector<double> a = numbers_of(d.first), b = numbers_of(d.second);
    if (a.size() < 2 || b.size() < 2) return error_of(ExcelError::DivZero);
    double t = 0, df = 0;
    if (type == 1) {
        if (d.first.size() != d.second.size()) return error_of(ExcelError::NA);
        const Paired p = pair_values(d.first, d.second);
        if (p.first.size() < 2) return error_of(ExcelError::DivZero);
        std::vector<double> diff(p.first.size());
        for (size_t i = 0; i < diff.size(); ++i) diff[i] = p.first[i] - p.second[i];
        const double n = double(diff.size());
        const double mean = mean_of(diff);
        const double s2 = sample_variance(diff, mean);
        if (!(s2 > 0)) return error_of(ExcelError::DivZero);
        t = mean / std::sqrt(s2 / n);
        df = n - 1;
    } else {
        const double n1 = double(a.size()), n2 = double(b.size());
        const double m1 = mean_of(a), m2 = mean_of(b);
        const double v1 = sample_variance(a, m1), v2 = sample_variance(b, m2);
        if (type == 2) {
            const double pooled = ((n1 - 1) * v1 + (n2 - 1) * v2) / (n1 + n2 - 2);
            if (!(pooled > 0)) return error_of(ExcelError::DivZero);
            t = (m1 - m2) / std::sqrt(pooled * (1 / n1 + 1 / n2));
            df = n1 + n2 - 2;
        } else {
            const double e1 = v1 / n1, e2 = v2 / n2, s = e1 + e2;
            if (!(s > 0)) return error_of(ExcelError::DivZero);
            const double q = e1 * e1 / (n1 - 1) + e2 * e2 / (n2 - 1);
            if (!(q > 0)) return error_of(ExcelError::DivZero);
            t = (m1 - m2) / std::sqrt(s);
            df = s * s / q;
        }
    }
    const double h = 0.5 * reg_inc_beta(df / (df + t * t), df / 2, 0.5);
    // The tail beyond |t|, whichever sign t has.
    const double one = std::isnan(t) ? 1 - h : 1 - (1 - h);
    return Variant(std::min(tails * one, 1.0));
}

}  // namespace

void register_hypothesis_test_functions(Registry& r) {
    r.add(Op::Chitest, func_chitest);
    r.add(Op::Ftest, func_ftest);
    r.add(Op::Ttest, func_ttest);
}

}  // namespace formula::eval
