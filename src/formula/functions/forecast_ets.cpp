// Exponential-smoothing forecasts: FORECAST.ETS, FORECAST.ETS.CONFINT,
// FORECAST.ETS.SEASONALITY and FORECAST.ETS.STAT.
//
// A regular series (values on a timeline of constant step) is forecast by a
// model chosen by its season length p: the value one season back (p >= 2),
// the last value (p = 1) or a straight line (p = 0). A requested season
// length of 1 means "detect it". The accuracy measures come from the model's
// one-step errors over the known values.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/functions/probability_kernels.h"
#include "formula/functions/stats.h"
#include "formula/functions/stats_family.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr double MAX_SEASONALITY = 8760;
// Longest season the detection tries.
constexpr size_t MAX_DETECTED_SEASON = 24;

// The series in time order; `given_*` keep the pairs in argument order (the
// straight-line forecast reads them as FORECAST.LINEAR does). `error`: the
// first error value met in the data, which is then the result.
struct EtsSeries {
    std::vector<double> values, times;
    std::vector<double> given_values, given_times;
    std::optional<ExcelError> error;
    double step() const { return times[1] - times[0]; }
};

bool whole_within(double v, double lo, double hi) {
    return std::isfinite(v) && v == std::trunc(v) && v >= lo && v <= hi;
}

Result<EtsSeries> forecast_ets_series(const ast::FormulaExpr& values, const ast::FormulaExpr& timeline,
                                      const CellMap& cells, std::string_view name) {
    std::optional<Paired> pairs = VD_TRY(pair_arguments(values, timeline, cells));
    if (!pairs) return failf("{}: values and timeline must have equal length >= 2", name);
    EtsSeries s;
    if (pairs->error) {
        s.error = pairs->error;
        return s;
    }
    const size_t n = pairs->first.size();
    if (n < 2) return failf("{}: values and timeline must have equal length >= 2", name);
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(pairs->first[i]) || !std::isfinite(pairs->second[i]))
            return failf("{}: values and timeline must be finite", name);
    s.given_values = std::move(pairs->first);
    s.given_times = std::move(pairs->second);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return s.given_times[a] < s.given_times[b]; });
    s.values.reserve(n);
    s.times.reserve(n);
    for (size_t i : order) {
        s.values.push_back(s.given_values[i]);
        s.times.push_back(s.given_times[i]);
    }
    for (size_t i = 1; i < n; ++i)
        if (s.times[i] == s.times[i - 1]) return failf("{}: timeline cannot contain duplicates", name);
    const double step = s.step();
    const double tol = std::max(std::fabs(step), 1.0) * 1e-9;
    bool regular = step > 0;
    for (size_t i = 1; i < n && regular; ++i) regular = std::fabs(s.times[i] - s.times[i - 1] - step) <= tol;
    if (!regular) return failf("{}: timeline must have a constant positive step", name);
    return s;
}

// The lag (2 to 24, at most half the values) whose seasonal differences are
// smallest, when they are small against the spread of the values; else 1.
size_t forecast_ets_seasonality(const std::vector<double>& y) {
    const size_t n = y.size();
    if (n <= 3) return 1;
    const double sst = squared_deviations(y, mean_of(y));
    if (sst == 0) return 1;
    const size_t max_lag = std::min(n / 2, MAX_DETECTED_SEASON);
    size_t best = 0;
    double best_d = 0;
    for (size_t lag = 2; lag <= max_lag; ++lag) {
        double d = 0;
        for (size_t i = 0; i + lag < n; ++i) d += (y[i + lag] - y[i]) * (y[i + lag] - y[i]);
        if (best == 0 || d < best_d) {
            best = lag;
            best_d = d;
        }
    }
    return best == 0 || best_d > 0.2 * sst ? 1 : best;
}

// data_completion and aggregation at argument indexes `at` and `at` + 1:
// checked, not used. Absent or empty, nothing is checked.
Result<bool> check_ets_options(const CallContext& ctx, size_t at, std::string_view name) {
    if (!ctx.omitted(at) && !whole_within(VD_TRY(ctx.number(at)), 0, 1))
        return failf("{}: data_completion must be 0 or 1", name);
    if (!ctx.omitted(at + 1) && !whole_within(VD_TRY(ctx.number(at + 1)), 0, 6))
        return failf("{}: aggregation must be an integer from 0 to 6", name);
    return true;
}

// The season length requested at argument index `at` (1, "detect", when
// absent or empty), then the other two options checked.
Result<size_t> forecast_ets_optional_at(const CallContext& ctx, size_t at, std::string_view name) {
    size_t p = 1;
    if (!ctx.omitted(at)) {
        const double v = VD_TRY(ctx.number(at));
        if (!whole_within(v, 0, MAX_SEASONALITY))
            return failf("{}: seasonality must be 0 or a positive integer <= 8760", name);
        p = size_t(v);
    }
    VD_TRY(check_ets_options(ctx, at + 1, name));
    return p;
}

Result<size_t> forecast_ets_requested_seasonality(size_t p, const std::vector<double>& values, std::string_view name) {
    if (p > values.size()) return failf("{}: seasonality exceeds the values length", name);
    return p == 1 ? forecast_ets_seasonality(values) : p;
}

// Whole timeline steps from the last time to `target` (at least 1), or
// nothing when the target is not such a step.
std::optional<double> steps_ahead(const EtsSeries& s, double target) {
    const double h = (target - s.times.back()) / s.step();
    if (!std::isfinite(target) || !std::isfinite(h) || !(h > 0) || std::fabs(h - std::round(h)) > 1e-8)
        return std::nullopt;
    return std::round(h);
}

// The value at the same position of the last complete season.
double seasonal_value(const std::vector<double>& values, size_t p, double steps) {
    return values[values.size() - p + size_t(std::fmod(steps - 1, double(p)))];
}

Result<double> forecast_ets_point(const EtsSeries& s, size_t p, double target) {
    const std::optional<double> steps = steps_ahead(s, target);
    if (!steps) return fail("FORECAST.ETS.CONFINT: target must be a future integral timeline step");
    if (p == 1) return s.values.back();
    if (p == 0) return linear_forecast(s.values, s.times, target);
    return seasonal_value(s.values, p, *steps);
}

// The model's one-step errors over the known values: n − p of them for a
// season length p >= 1, n for the straight line (fitted against positions).
std::vector<double> forecast_ets_metric_residuals(const std::vector<double>& y, size_t p) {
    const size_t n = y.size();
    std::vector<double> e;
    if (p >= 1) {
        e.reserve(n - std::min(n, p));
        for (size_t i = p; i < n; ++i) e.push_back(y[i] - y[i - p]);
        return e;
    }
    std::vector<double> positions(n);
    std::iota(positions.begin(), positions.end(), 0.0);
    const Result<double> slope = regression_slope(y, positions);
    const double b = slope ? *slope : 0.0;
    const double a = mean_of(y) - b * double(n - 1) / 2;
    e.reserve(n);
    for (size_t i = 0; i < n; ++i) e.push_back(y[i] - (a + b * double(i)));
    return e;
}

Variant error_of(ExcelError e) { return Variant::error(e); }

Result<Variant> func_forecast_ets(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS";
    if (ctx.argc() < 3 || ctx.argc() > 6) return fail("FORECAST.ETS requires 3 to 6 arguments");
    const double target = VD_TRY(ctx.number(0));
    const EtsSeries s = VD_TRY(forecast_ets_series(ctx.arg(1), ctx.arg(2), ctx.cells, name));
    if (s.error) return error_of(*s.error);
    size_t p = VD_TRY(forecast_ets_optional_at(ctx, 3, name));
    if (p > s.values.size()) return error_of(ExcelError::Num);
    if (p == 1) p = forecast_ets_seasonality(s.values);
    const std::optional<double> steps = steps_ahead(s, target);
    if (!steps) return error_of(ExcelError::Num);
    if (p == 1) return Variant(s.values.back());
    if (p == 0) return Variant(VD_TRY(linear_forecast(s.given_values, s.given_times, target)));
    return Variant(seasonal_value(s.values, p, *steps));
}

Result<Variant> func_forecast_ets_confint(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS.CONFINT";
    if (ctx.argc() < 3 || ctx.argc() > 7) return fail("FORECAST.ETS.CONFINT requires 3 to 7 arguments");
    const double target = VD_TRY(ctx.number(0));
    const double confidence = ctx.omitted(3) ? 0.95 : VD_TRY(ctx.number(3));
    if (!std::isfinite(confidence) || confidence < 0 || confidence >= 1) return error_of(ExcelError::Num);
    const EtsSeries s = VD_TRY(forecast_ets_series(ctx.arg(1), ctx.arg(2), ctx.cells, name));
    if (s.error) return error_of(*s.error);
    size_t p = VD_TRY(forecast_ets_optional_at(ctx, 4, name));
    p = VD_TRY(forecast_ets_requested_seasonality(p, s.values, name));
    VD_TRY(forecast_ets_point(s, p, target));
    const std::vector<double> e = forecast_ets_metric_residuals(s.values, p);
    // No residuals (a season as long as the series): nothing to average.
    if (e.empty()) return error_of(ExcelError::DivZero);
    double sum_sq = 0;
    for (double v : e) sum_sq += v * v;
    const double z = norm_ppf(0.5 + 0.5 * confidence);
    const double n = double(s.values.size());
    return Variant(std::sqrt(1 + 1 / n) * z * std::sqrt(sum_sq / double(e.size())));
}

Result<Variant> func_forecast_ets_seasonality(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS.SEASONALITY";
    if (ctx.argc() < 2 || ctx.argc() > 4) return fail("FORECAST.ETS.SEASONALITY requires 2 to 4 arguments");
    const EtsSeries s = VD_TRY(forecast_ets_series(ctx.arg(0), ctx.arg(1), ctx.cells, name));
    if (s.error) return error_of(*s.error);
    VD_TRY(check_ets_options(ctx, 2, name));
    return Variant(int64_t(forecast_ets_seasonality(s.values)));
}

// MASE, SMAPE, MAE and RMSE of the residuals, the timeline step, and three
// fixed values for the smoothing parameters this model does not have.
Result<Variant> func_forecast_ets_stat(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS.STAT";
    if (ctx.argc() < 3 || ctx.argc() > 6) return fail("FORECAST.ETS.STAT requires 3 to 6 arguments");
    const double type = VD_TRY(ctx.number(2));
    if (!whole_within(type, 1, 8)) return error_of(ExcelError::Num);
    const EtsSeries s = VD_TRY(forecast_ets_series(ctx.arg(0), ctx.arg(1), ctx.cells, name));
    if (s.error) return error_of(*s.error);
    size_t p = VD_TRY(forecast_ets_optional_at(ctx, 3, name));
    p = VD_TRY(forecast_ets_requested_seasonality(p, s.values, name));
    const int kind = int(type);
    if (kind == 1) return Variant(1.0);
    if (kind == 2 || kind == 3) return Variant(0.0);
    if (kind == 8) return Variant(s.step());
    const std::vector<double>& y = s.values;
    const std::vector<double> e = forecast_ets_metric_residuals(y, p);
    // No residuals (a season as long as the series): nothing to average.
    if (e.empty()) return error_of(ExcelError::DivZero);
    const double r = double(e.size());
    double abs_sum = 0, sq_sum = 0;
    for (double v : e) {
        abs_sum += std::fabs(v);
        sq_sum += v * v;
    }
    const double mae = abs_sum / r;
    switch (kind) {
    case 4: {
        // Scaled by the mean absolute step of the values (always lag 1).
        double steps = 0;
        for (size_t i = 1; i < y.size(); ++i) steps += std::fabs(y[i] - y[i - 1]);
        const double scale = steps / double(y.size() - 1);
        if (scale == 0) return error_of(ExcelError::DivZero);
        return Variant(mae / scale);
    }
    case 5: {
        double sum = 0;
        for (size_t j = 0; j < e.size(); ++j) {
            const double actual = y[j + p];
            const double denom = std::fabs(actual) + std::fabs(actual - e[j]);
            if (denom != 0) sum += 2 * std::fabs(e[j]) / denom;
        }
        return Variant(sum / r);
    }
    case 6: return Variant(mae);
    default: return Variant(std::sqrt(sq_sum / r));
    }
}

}  // namespace

void register_forecast_ets_functions(Registry& r) {
    r.add(Op::ForecastEts, func_forecast_ets);
    r.add(Op::ForecastEtsConfint, func_forecast_ets_confint);
    r.add(Op::ForecastEtsSeasonality, func_forecast_ets_seasonality);
    r.add(Op::ForecastEtsStat, func_forecast_ets_stat);
}

}  // namespace formula::eval
