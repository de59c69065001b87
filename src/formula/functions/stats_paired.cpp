// Paired-data statistics: SLOPE, INTERCEPT, RSQ, STEYX, CORREL/PEARSON, the
// covariances, FORECAST(.LINEAR) and the pairwise sums; and the gatherings of
// one list and of two paired lists that the rest of the family shares.
//
// Pairs are formed by cell: a value dropped from one argument drops its
// partner too, so later pairs never shift.
#include <algorithm>
#include <cmath>
#include <utility>

#include "formula/eval/dispatch.h"
#include "formula/functions/stats.h"
#include "formula/functions/stats_family.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Appends the numbers of `values` (each opened one level) to out; false when
// an error value ended it.
bool take_opened(const std::vector<Variant>& values, Numbers& out, ErrorValues errors) {
    // Returns false only for an error value under ErrorValues::End. Anything else that is not a
    // number, including an error in another mode, is passed over and the walk goes on.
    auto take = [&](const Variant& v) {
        if (auto d = as_f64(v)) {
            out.values.push_back(*d);
        } else if (v.is_error() && errors == ErrorValues::End) {
            out.error = v.as_error();
            return false;
        }
        return true;
    };
    for (const auto& v : values) {
        if (v.is_array() || v.is_vba_array()) {
            for (const auto& e : v.is_array() ? v.as_array().values : v.as_vba_array().elements)
                if (!take(e)) return false;
        } else if (!take(v)) {
            return false;
        }
    }
    return true;
}

// The s fields are plain sums of products, not yet divided by a count, so each caller picks its
// own divisor. n is a double to keep those divisions in floating point.
struct Moments {
    double n = 0, mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
};

// Means, then the centred sums in a second pass, all in list order.
Moments moments(const std::vector<double>& y, const std::vector<double>& x) {
    // y is indexed by the size of x, so it must be at least as long. Empty lists would make the
    // means 0/0, so callers rule them out first. For x = 1, 2, 3 and y = 3, 5, 7 the means are 2
    // and 5, sxx is 2, syy is 8 and sxy is 4.
    Moments m;
    m.n = double(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        m.mx += x[i];
        m.my += y[i];
    }
    m.mx /= m.n;
    m.my /= m.n;
    for (size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - m.mx, dy = y[i] - m.my;
        m.sxx += dx * dx;
        m.syy += dy * dy;
        m.sxy += dx * dy;
    }
    return m;
}

// Σ (y − (a + b·x))² over the pairs.
double squared_residuals(const std::vector<double>& y, const std::vector<double>& x, double a, double b) {
    double sse = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double r = y[i] - (a + b * x[i]);
        sse += r * r;
    }
    return sse;
}

Variant error_of(ExcelError e) { return Variant::error(e); }

// A macro because it returns from the enclosing function and leaves p, y and x declared there. The
// enclosing function must have a ctx. y and x refer into p, and the first argument is y, the
// second x.
#define VD_PAIRS(name)                                                    \
    Paired p = VD_TRY(collect_paired(ctx.args, ctx.cells, name));         \
    if (p.error) return error_of(*p.error);                               \
    const std::vector<double>& y = p.first;                               \
    const std::vector<double>& x = p.second

Result<Variant> func_slope(const CallContext& ctx) {
    VD_PAIRS("SLOPE");
    return Variant(VD_TRY(regression_slope(y, x)));
}

Result<Variant> func_intercept(const CallContext& ctx) {
    VD_PAIRS("INTERCEPT");
    const double b = VD_TRY(regression_slope(y, x));
    const Moments m = moments(y, x);
    // The fitted line passes through the point of means. With x = 1, 2, 3 and y = 3, 5, 7 the
    // slope is 2 and the intercept 5 - 2 * 2 = 1.
    return Variant(m.my - b * m.mx);
}

Result<Variant> func_rsq(const CallContext& ctx) {
    VD_PAIRS("RSQ");
    const double b = VD_TRY(regression_slope(y, x));
    const Moments m = moments(y, x);
    // A constant y leaves nothing to explain and would divide by zero below. Fewer than two pairs
    // or a constant x have already failed in regression_slope.
    if (m.syy == 0) return error_of(ExcelError::DivZero);
    return Variant(1 - squared_residuals(y, x, m.my - b * m.mx, b) / m.syy);
}

Result<Variant> func_steyx(const CallContext& ctx) {
    VD_PAIRS("STEYX");
    // Tested before the slope, so one or two pairs answer #DIV/0! rather than the slope's failure.
    // It also keeps the divisor n - 2 at 1 or more.
    if (x.size() < 3) return error_of(ExcelError::DivZero);
    const double b = VD_TRY(regression_slope(y, x));
    const Moments m = moments(y, x);
    return Variant(std::sqrt(squared_residuals(y, x, m.my - b * m.mx, b) / (m.n - 2)));
}

Result<Variant> func_correl(const CallContext& ctx) {
    VD_PAIRS("CORREL");
    const Moments m = moments(y, x);
    // A single pair of finite numbers equals its own means, so both sums are 0 and it ends here
    // too.
    if (m.sxx == 0 || m.syy == 0) return error_of(ExcelError::DivZero);
    // The roots are taken apart so that the product cannot overflow early: with both sums at
    // 1e200, sxx * syy is infinite, while the product of the roots is about 1e200.
    return Variant(m.sxy / (std::sqrt(m.sxx) * std::sqrt(m.syy)));
}

// The population (sample false) or sample covariance. As the common
// application documents: arrays of different sizes are #N/A, and no pair of
// numbers (every pair holding a text, a logical or a blank) #DIV/0!, as is a
// single pair for the sample covariance.
Result<Variant> covariance(const CallContext& ctx, std::string_view name, bool sample) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", name);
    const std::optional<Paired> p = VD_TRY(pair_arguments(ctx.arg(0), ctx.arg(1), ctx.cells));
    if (!p) return error_of(ExcelError::NA);
    if (p->error) return error_of(*p->error);
    if (p->first.size() < (sample ? 2u : 1u)) return error_of(ExcelError::DivZero);
    const Moments m = moments(p->first, p->second);
    // With sxy = 4 over three pairs, the population form gives 4 / 3 and the sample form 4 / 2 =
    // 2.
    return Variant(m.sxy / (sample ? m.n - 1 : m.n));
}

Result<Variant> func_covariance_p(const CallContext& ctx) { return covariance(ctx, "COVARIANCE.P", false); }

Result<Variant> func_covariance_s(const CallContext& ctx) {
    // Stored workbooks rely on COVAR being the population covariance.
    if (ctx.name == "COVAR") return func_covariance_p(ctx);
    return covariance(ctx, "COVARIANCE.S", true);
}

Result<Variant> func_forecast_linear(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("FORECAST.LINEAR requires 3 arguments");
    const double target = VD_TRY(ctx.number(0));
    // The target comes first, so the paired lists start at the second argument: known y, then
    // known x.
    Paired p = VD_TRY(collect_paired(ctx.args.subspan(1), ctx.cells, "FORECAST.LINEAR"));
    if (p.error) return error_of(*p.error);
    return Variant(VD_TRY(linear_forecast(p.first, p.second, target)));
}

double term_x2_minus_y2(double x, double y) { return x * x - y * y; }
double term_x2_plus_y2(double x, double y) { return x * x + y * y; }
double term_x_minus_y_squared(double x, double y) { return (x - y) * (x - y); }

Result<Variant> func_paired_sum(const CallContext& ctx) {
    switch (static_cast<PairedTerm>(ctx.sel.a)) {
    case PairedTerm::X2MinusY2: return paired_sum(ctx.args, ctx.cells, ctx.name, term_x2_minus_y2);
    case PairedTerm::X2PlusY2: return paired_sum(ctx.args, ctx.cells, ctx.name, term_x2_plus_y2);
    // Leaves the switch for the return below, which also answers a selector matching no case.
    case PairedTerm::XMinusYSquared: break;
    }
    return paired_sum(ctx.args, ctx.cells, ctx.name, term_x_minus_y_squared);
}

}  // namespace

Result<Numbers> collect_nums(const ast::FormulaExpr& expr, const CellMap& cells, ErrorValues errors) {
    const std::vector<Variant> values = VD_TRY(collect_values(expr, cells, Blanks::Skipped));
    Numbers out;
    // The returned flag can be ignored: an error that ended the walk is kept in out.error, beside
    // the numbers read before it.
    take_opened(values, out, errors);
    return out;
}

Result<Numbers> collect_plain_numbers(std::span<const ast::FormulaExpr> args, const CellMap& cells) {
    const std::vector<Variant> values = VD_TRY(collect_all_numeric(args, cells));
    Numbers out;
    take_opened(values, out, ErrorValues::End);
    return out;
}

Result<std::vector<Variant>> opened_values(const ast::FormulaExpr& expr, const CellMap& cells) {
    std::vector<Variant> values = VD_TRY(collect_values(expr, cells));
    // Without arrays the list is returned as it is, sparing the element-by-element move.
    const bool nested = std::any_of(values.begin(), values.end(),
                                    [](const Variant& v) { return v.is_array() || v.is_vba_array(); });
    if (!nested) return values;
    std::vector<Variant> out;
    for (auto& v : values) {
        if (v.is_array() || v.is_vba_array()) {
            for (auto& e : variant_values(std::move(v))) out.push_back(std::move(e));
        } else {
            out.push_back(std::move(v));
        }
    }
    // Opening arrays can multiply the count, so the limit is tested again on the opened list.
    if (out.size() > MAX_COLLECTED_VALUES) return too_many_values(out.size());
    return out;
}

Paired pair_values(const std::vector<Variant>& first, const std::vector<Variant>& second) {
    Paired p;
    for (size_t i = 0; i < first.size() && i < second.size(); ++i) {
        // Errors are looked for before numbers, pair by pair and first list before second. An
        // error in the second list at position 2 therefore wins over one in the first list at
        // position 3.
        for (const Variant* v : {&first[i], &second[i]}) {
            if (v->is_error()) {
                p.error = v->as_error();
                return p;
            }
        }
        const auto x = as_f64(first[i]), y = as_f64(second[i]);
        // Both sides must be numbers. Lists 1, "a", 3 and 4, 5, 6 give the pairs (1, 4) and (3,
        // 6).
        if (x && y) {
            p.first.push_back(*x);
            p.second.push_back(*y);
        }
    }
    return p;
}

Result<std::optional<Paired>> pair_arguments(const ast::FormulaExpr& a, const ast::FormulaExpr& b,
                                             const CellMap& cells) {
    const std::vector<Variant> first = VD_TRY(opened_values(a, cells));
    const std::vector<Variant> second = VD_TRY(opened_values(b, cells));
    // Sizes are compared after opening arrays but before any pair is dropped. Only the counts
    // matter, not the shapes. The empty optional lets each caller choose its answer to a mismatch.
    if (first.size() != second.size()) return std::optional<Paired>{};
    return std::optional<Paired>{pair_values(first, second)};
}

Result<Paired> collect_paired(std::span<const ast::FormulaExpr> args, const CellMap& cells, std::string_view name) {
    if (args.size() != 2) return failf("{} requires 2 arguments", name);
    std::optional<Paired> p = VD_TRY(pair_arguments(args[0], args[1], cells));
    if (!p) return failf("{}: arrays must have equal length", name);
    // An error in the very first pair also leaves the lists empty, so p->error is tested first and
    // reaches the caller as that error.
    if (!p->error && p->first.empty()) return failf("{}: arrays must have equal length", name);
    return std::move(*p);
}

Result<double> regression_slope(const std::vector<double>& y, const std::vector<double>& x) {
    if (y.size() < 2 || y.size() != x.size()) return fail("regression requires two equal arrays with at least 2 values");
    const Moments m = moments(y, x);
    // Equal x values give a vertical line, whose slope would divide by zero.
    if (m.sxx == 0) return fail("regression: known_x values must vary");
    return m.sxy / m.sxx;
}

Result<double> linear_forecast(const std::vector<double>& y, const std::vector<double>& x, double target) {
    const double b = VD_TRY(regression_slope(y, x));
    const Moments m = moments(y, x);
    // The same line as intercept plus slope times target, written from the means. For x = 1, 2, 3,
    // y = 3, 5, 7 and target 5 it is 5 + 2 * (5 - 2) = 11.
    return m.my + b * (target - m.mx);
}

Result<Variant> paired_sum(std::span<const ast::FormulaExpr> args, const CellMap& cells, std::string_view name,
                           double (*term)(double, double)) {
    if (args.size() != 2) return failf("{} requires 2 arguments", name);
    const std::optional<Paired> found = VD_TRY(pair_arguments(args[0], args[1], cells));
    if (!found) return failf("{}: arrays must have equal length", name);
    const Paired& p = *found;
    if (p.error) return error_of(*p.error);
    // No pair of numbers is a sum over nothing, which the common application
    // answers with #DIV/0!.
    if (p.first.empty()) return error_of(ExcelError::DivZero);
    double sum = 0;
    // Here the first argument is the term's x and the second its y, the reverse of the regression
    // functions. It matters for the difference of squares.
    for (size_t i = 0; i < p.first.size(); ++i) sum += term(p.first[i], p.second[i]);
    // Squares of large numbers can overflow to infinity, or to NaN when two infinities are
    // subtracted; both answer #NUM!.
    if (!std::isfinite(sum)) return error_of(ExcelError::Num);
    return as_integer_if_whole(sum);
}

void register_paired_stats_functions(Registry& r) {
    r.add(Op::Slope, func_slope);
    r.add(Op::Intercept, func_intercept);
    r.add(Op::Rsq, func_rsq);
    r.add(Op::Steyx, func_steyx);
    r.add(Op::Correl, func_correl);
    r.add(Op::CovarianceP, func_covariance_p);
    r.add(Op::CovarianceS, func_covariance_s);
    r.add(Op::ForecastLinear, func_forecast_linear);
    r.add(Op::PairedSum, func_paired_sum);
}

}  // namespace formula::eval
