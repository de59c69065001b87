// Exponential-smoothing forecasts: FORECAST.ETS, FORECAST.ETS.CONFINT,
// FORECAST.ETS.SEASONALITY and FORECAST.ETS.STAT.
//
// The series (values on a timeline, sorted; points sharing a time aggregated;
// missing steps completed) is fitted by additive exponential smoothing: a
// level, an additive trend and, with a season length p >= 2, additive
// seasonal indexes (without a season, double exponential smoothing). The
// three smoothing parameters are found by nested interval searches on [0, 1]
// that minimise the mean squared one-step error. The initial state, the
// searches and the season detection follow LibreOffice's additive smoothing
// step by step, its quirks included (seasonal indexes 1..p update in place;
// the first level is the first value over the first index), so forecasts
// agree with it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/functions/probability_kernels.h"
#include "formula/functions/stats.h"
#include "formula/functions/stats_family.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr double MAX_SEASONALITY = 8760;
// The parameter searches stop once their interval is this narrow.
constexpr double SEARCH_RESOLUTION = 0.001;
// Season detection compares every candidate length over the whole series;
// past this much work the longest candidates are left out.
constexpr double DETECTION_WORK = 2e8;

Variant error_of(ExcelError e) { return Variant::error(e); }

bool whole_within(double v, double lo, double hi) {
    return std::isfinite(v) && v == std::trunc(v) && v >= lo && v <= hi;
}

// A running sum with compensation for the low-order bits lost at each step.
class CompensatedSum {
public:
    void add(double x) {
        const double t = sum_ + x;
        error_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    double get() const { return sum_ + error_; }

private:
    double sum_ = 0, error_ = 0;
};

// data_completion (missing steps: 1 the average of the neighbours, 0 zero)
// and aggregation (points sharing a time: 0 or 1 AVERAGE, 2 COUNT, 3 COUNTA,
// 4 MAX, 5 MEDIAN, 6 MIN, 7 SUM).
struct EtsOptions {
    bool complete_with_average = true;
    int aggregation = 1;
};

Result<EtsOptions> ets_options(const CallContext& ctx, size_t at, std::string_view name) {
    EtsOptions o;
    if (!ctx.omitted(at)) {
        const double v = VD_TRY(ctx.number(at));
        if (!whole_within(v, 0, 1)) return failf("{}: data_completion must be 0 or 1", name);
        o.complete_with_average = v == 1;
    }
    if (!ctx.omitted(at + 1)) {
        const double v = VD_TRY(ctx.number(at + 1));
        if (!whole_within(v, 0, 7)) return failf("{}: aggregation must be an integer from 0 to 7", name);
        o.aggregation = std::max(1, int(v));
    }
    return o;
}

double aggregate(std::vector<double> v, int how) {
    switch (how) {
    case 2:
    case 3: return double(v.size());
    case 4: return *std::max_element(v.begin(), v.end());
    case 5: {
        std::sort(v.begin(), v.end());
        const size_t h = v.size() / 2;
        return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    }
    case 6: return *std::min_element(v.begin(), v.end());
    default: {
        CompensatedSum s;
        for (double x : v) s.add(x);
        return how == 7 ? s.get() : s.get() / double(v.size());
    }
    }
}

// The series in time order on a regular timeline: `step` is the smallest gap
// between neighbouring times, every gap a whole number of steps; missing
// steps are filled in. `error`: the first error value in the data.
struct EtsSeries {
    std::vector<double> values, times;
    double step = 0;
    std::optional<ExcelError> error;
};

Result<EtsSeries> forecast_ets_series(const ast::FormulaExpr& values, const ast::FormulaExpr& timeline,
                                      const CellMap& cells, const EtsOptions& options, std::string_view name) {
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
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return pairs->second[a] < pairs->second[b]; });
    // Points sharing a time become one.
    std::vector<double> y, t;
    for (size_t i = 0; i < n;) {
        const double time = pairs->second[order[i]];
        std::vector<double> same;
        for (; i < n && pairs->second[order[i]] == time; ++i) same.push_back(pairs->first[order[i]]);
        t.push_back(time);
        y.push_back(same.size() == 1 ? same[0] : aggregate(std::move(same), options.aggregation));
    }
    if (t.size() < 2) return failf("{}: values and timeline must have equal length >= 2", name);
    double step = t[1] - t[0];
    for (size_t i = 2; i < t.size(); ++i) step = std::min(step, t[i] - t[i - 1]);
    // Every gap a whole number of steps; the filled series stays within the
    // gathering limit.
    const double tol = std::max(std::fabs(step), 1.0) * 1e-9;
    double total = 1;
    for (size_t i = 1; i < t.size(); ++i) {
        const double k = std::round((t[i] - t[i - 1]) / step);
        if (std::fabs(t[i] - t[i - 1] - k * step) > tol * k)
            return failf("{}: timeline must have a constant positive step", name);
        total += k;
    }
    if (total > double(MAX_COLLECTED_VALUES)) return failf("{}: timeline must have a constant positive step", name);
    s.step = step;
    VD_CHECK(verdamo_types::reserve_admitted(s.values, size_t(total)));
    VD_CHECK(verdamo_types::reserve_admitted(s.times, size_t(total)));
    for (size_t i = 0; i < t.size(); ++i) {
        if (i > 0) {
            const auto missing = size_t(std::round((t[i] - t[i - 1]) / step)) - 1;
            const double fill = options.complete_with_average ? (y[i] + y[i - 1]) / 2 : 0;
            for (size_t k = 1; k <= missing; ++k) {
                s.times.push_back(t[i - 1] + double(k) * step);
                s.values.push_back(fill);
            }
        }
        s.times.push_back(t[i]);
        s.values.push_back(y[i]);
    }
    return s;
}

// The season length whose steps (first differences) best repeat one season
// later, longer lengths first and ties to the shorter; 1 for none.
size_t forecast_ets_seasonality(const std::vector<double>& y) {
    const size_t n = y.size();
    if (n < 3) return 1;
    const size_t longest = std::min<size_t>({n / 2, size_t(MAX_SEASONALITY), size_t(DETECTION_WORK / double(n)) + 2});
    size_t best = 1;
    double best_error = INFINITY;
    for (size_t len = longest; len >= 1; --len) {
        const size_t periods = n / len;
        const size_t start = n - periods * len + 1;
        CompensatedSum sum;
        for (size_t i = start; i + len < n; ++i)
            sum.add(std::fabs((y[i] - y[i - 1]) - (y[len + i] - y[len + i - 1])));
        const double count = double((periods - 1) * len) - 1;
        const double error = count > 0 ? sum.get() / count : INFINITY;
        if (error <= best_error || error == 0) {
            best = len;
            best_error = error;
        }
    }
    return best;
}

// Additive exponential smoothing over a series: level, trend and (p >= 2)
// seasonal indexes, with the smoothing parameters fitted.
class EtsModel {
public:
    // Nothing when the series is too short for the season (two whole seasons
    // are needed) or for a fit at all.
    static std::optional<EtsModel> fit(const std::vector<double>& y, size_t p) {
        if (y.size() < 3 || (p >= 2 && y.size() < 2 * p)) return std::nullopt;
        EtsModel m(y, p);
        m.initialise();
        m.fit_parameters();
        m.measure();
        return m;
    }

    // The forecast `h` steps after the last point (h > 0), between whole
    // steps linearly.
    double forecast(double h) const {
        const auto at = [&](double k) {
            const size_t last = n_ - 1;
            double v = base_[last] + k * trend_[last];
            if (p_ >= 2) v += season_[last - p_ + size_t(std::fmod(k, double(p_)))];
            return v;
        };
        const double k = std::floor(h);
        const double part = h - k;
        const double v = at(k);
        return part >= SEARCH_RESOLUTION ? v + part * (at(k + 1) - v) : v;
    }

    // The half-width of the prediction interval `h` steps ahead for the
    // standard normal quantile z: the one-step error's spread widened by
    // how each earlier error carries forward through level, trend and season.
    double interval(double h, double z) const {
        const double steps = std::ceil(h - SEARCH_RESOLUTION);
        double carried = 1;
        for (double j = 1; j < steps; ++j) {
            double c = alpha_ * (1 + j * gamma_);
            if (p_ >= 2 && std::fmod(j, double(p_)) == 0) c += beta_;
            carried += c * c;
        }
        return z * std::sqrt(mse_ * carried);
    }

    double alpha() const { return alpha_; }
    double trend_parameter() const { return gamma_; }
    double season_parameter() const { return beta_; }
    double mae() const { return mae_; }
    double mase() const { return mase_; }
    double smape() const { return smape_; }
    double rmse() const { return std::sqrt(mse_); }

private:
    EtsModel(const std::vector<double>& y, size_t p)
        : y_(y), n_(y.size()), p_(p), base_(n_), trend_(n_), season_(n_ + 1), fitted_(n_) {}

    void initialise() {
        fitted_[0] = y_[0];
        if (p_ < 2) {
            trend_[0] = (y_[n_ - 1] - y_[0]) / double(n_ - 1);
            base_[0] = y_[0];
            return;
        }
        // Trend: the mean change from the first season to the second.
        CompensatedSum change;
        for (size_t i = 0; i < p_; ++i) {
            change.add(y_[i + p_]);
            change.add(-y_[i]);
        }
        trend_[0] = change.get() / double(p_ * p_);
        // Seasonal indexes: each position's mean deviation from its season's
        // average, the trend within the season taken out.
        const size_t seasons = n_ / p_;
        std::vector<double> average(seasons);
        for (size_t i = 0; i < seasons; ++i) {
            CompensatedSum sum;
            for (size_t j = 0; j < p_; ++j) sum.add(y_[i * p_ + j]);
            average[i] = sum.get() / double(p_);
        }
        for (size_t j = 0; j < p_; ++j) {
            CompensatedSum sum;
            for (size_t i = 0; i < seasons; ++i)
                sum.add(y_[i * p_ + j] - (average[i] + (double(j) - 0.5 * double(p_ - 1)) * trend_[0]));
            season_[j] = sum.get() / double(seasons);
        }
        season_[p_] = 0;
        // LibreOffice's first level: the first value over the first index
        // (where that index is 0, the first value itself).
        base_[0] = season_[0] != 0 ? y_[0] / season_[0] : y_[0];
    }

    // Runs the smoothing with the current parameters and measures the mean
    // squared one-step error.
    void smooth() {
        if (p_ < 2) {
            for (size_t i = 1; i < n_; ++i) {
                base_[i] = alpha_ * y_[i] + (1 - alpha_) * (base_[i - 1] + trend_[i - 1]);
                trend_[i] = gamma_ * (base_[i] - base_[i - 1]) + (1 - gamma_) * trend_[i - 1];
                fitted_[i] = base_[i - 1] + trend_[i - 1];
            }
        } else {
            for (size_t i = 1; i < n_; ++i) {
                const size_t back = i > p_ ? i - p_ : i;
                base_[i] = alpha_ * (y_[i] - season_[back]) + (1 - alpha_) * (base_[i - 1] + trend_[i - 1]);
                season_[i] = beta_ * (y_[i] - base_[i]) + (1 - beta_) * season_[back];
                trend_[i] = gamma_ * (base_[i] - base_[i - 1]) + (1 - gamma_) * trend_[i - 1];
                fitted_[i] = base_[i - 1] + trend_[i - 1] + season_[back];
            }
        }
        CompensatedSum sq_err;
        for (size_t i = 1; i < n_; ++i) sq_err.add((fitted_[i] - y_[i]) * (fitted_[i] - y_[i]));
        mse_ = sq_err.get() / double(n_ - 1);
    }

    // The other accuracy measures of the final fit.
    void measure() {
        CompensatedSum abs_err, rel_err, steps;
        for (size_t i = 1; i < n_; ++i) {
            const double e = fitted_[i] - y_[i];
            abs_err.add(std::fabs(e));
            const double scale = std::fabs(fitted_[i]) + std::fabs(y_[i]);
            if (scale != 0) rel_err.add(std::fabs(e) / scale);
        }
        for (size_t i = 2; i < n_; ++i) steps.add(std::fabs(y_[i] - y_[i - 1]));
        const double count = double(n_ - 1);
        mae_ = abs_err.get() / count;
        mase_ = abs_err.get() / (count * steps.get() / (count - 1));
        smape_ = rel_err.get() * 2 / count;
    }

    // One parameter on [0, 1]: the interval halves toward the end with the
    // smaller error (ties toward 0) until it is SEARCH_RESOLUTION wide, then
    // the better end is kept. `inner` fits the parameters nested inside.
    void search(double& parameter, const std::function<void()>& inner) {
        const auto error_at = [&](double v) {
            parameter = v;
            inner();
            smooth();
            return mse_;
        };
        double lo = 0, hi = 1, mid = 0.5;
        double e_lo = error_at(lo), e_hi = error_at(hi), e_mid = error_at(mid);
        while (std::fabs(hi - lo) > SEARCH_RESOLUTION) {
            if (e_hi < e_lo) {
                lo = mid;
                e_lo = e_mid;
            } else {
                hi = mid;
                e_hi = e_mid;
            }
            mid = (lo + hi) / 2;
            e_mid = error_at(mid);
        }
        error_at(e_lo <= e_hi ? lo : hi);
    }

    void fit_parameters() {
        const std::function<void()> none = [] {};
        const std::function<void()> trend = [&] { search(gamma_, none); };
        if (p_ < 2) {
            search(alpha_, trend);
            return;
        }
        const std::function<void()> season_and_trend = [&] { search(beta_, trend); };
        search(alpha_, season_and_trend);
    }

    std::vector<double> y_;
    size_t n_, p_;
    std::vector<double> base_, trend_, season_, fitted_;
    double alpha_ = 0, beta_ = 0, gamma_ = 0;
    double mae_ = 0, mse_ = 0, mase_ = 0, smape_ = 0;
};

// The season length requested at argument index `at`: 1 ("detect") when
// absent or empty.
Result<size_t> requested_seasonality(const CallContext& ctx, size_t at, std::string_view name) {
    if (ctx.omitted(at)) return size_t{1};
    const double v = VD_TRY(ctx.number(at));
    if (!whole_within(v, 0, MAX_SEASONALITY))
        return failf("{}: seasonality must be 0 or a positive integer <= 8760", name);
    return size_t(v);
}

// The series, the season length to use (detected for 1; 0 and 1 mean none)
// and the fitted model; or the error value that is the result.
struct Fitted {
    EtsSeries series;
    std::optional<EtsModel> model;
    std::optional<ExcelError> error;
};

Result<Fitted> fit_series(const CallContext& ctx, size_t values_at, size_t seasonality_at, std::string_view name,
                          bool season_beyond_data_fails) {
    const size_t requested = VD_TRY(requested_seasonality(ctx, seasonality_at, name));
    const EtsOptions options = VD_TRY(ets_options(ctx, seasonality_at + 1, name));
    Fitted f;
    f.series = VD_TRY(forecast_ets_series(ctx.arg(values_at), ctx.arg(values_at + 1), ctx.cells, options, name));
    if (f.series.error) {
        f.error = f.series.error;
        return f;
    }
    const std::vector<double>& y = f.series.values;
    if (requested > y.size()) {
        if (season_beyond_data_fails) return failf("{}: seasonality exceeds the values length", name);
        f.error = ExcelError::Num;
        return f;
    }
    size_t p = requested == 1 ? forecast_ets_seasonality(y) : requested;
    if (p == 1) p = 0;
    f.model = EtsModel::fit(y, p);
    if (!f.model) f.error = ExcelError::Num;
    return f;
}

// Steps from the last time to `target`, when the target lies after it.
std::optional<double> steps_ahead(const EtsSeries& s, double target) {
    const double h = (target - s.times.back()) / s.step;
    if (!std::isfinite(h) || !(h > 0)) return std::nullopt;
    return h;
}

Result<Variant> func_forecast_ets(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS";
    if (ctx.argc() < 3 || ctx.argc() > 6) return fail("FORECAST.ETS requires 3 to 6 arguments");
    const double target = VD_TRY(ctx.number(0));
    const Fitted f = VD_TRY(fit_series(ctx, 1, 3, name, false));
    if (f.error) return error_of(*f.error);
    const std::optional<double> h = steps_ahead(f.series, target);
    if (!h) return error_of(ExcelError::Num);
    return Variant(f.model->forecast(*h));
}

Result<Variant> func_forecast_ets_confint(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS.CONFINT";
    if (ctx.argc() < 3 || ctx.argc() > 7) return fail("FORECAST.ETS.CONFINT requires 3 to 7 arguments");
    const double target = VD_TRY(ctx.number(0));
    const double confidence = ctx.omitted(3) ? 0.95 : VD_TRY(ctx.number(3));
    if (!std::isfinite(confidence) || confidence < 0 || confidence >= 1) return error_of(ExcelError::Num);
    const Fitted f = VD_TRY(fit_series(ctx, 1, 4, name, true));
    if (f.error) return error_of(*f.error);
    const std::optional<double> h = steps_ahead(f.series, target);
    if (!h) return error_of(ExcelError::Num);
    return Variant(f.model->interval(*h, norm_ppf(0.5 + 0.5 * confidence)));
}

Result<Variant> func_forecast_ets_seasonality(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS.SEASONALITY";
    if (ctx.argc() < 2 || ctx.argc() > 4) return fail("FORECAST.ETS.SEASONALITY requires 2 to 4 arguments");
    const EtsOptions options = VD_TRY(ets_options(ctx, 2, name));
    const EtsSeries s = VD_TRY(forecast_ets_series(ctx.arg(0), ctx.arg(1), ctx.cells, options, name));
    if (s.error) return error_of(*s.error);
    return Variant(int64_t(forecast_ets_seasonality(s.values)));
}

// The fitted smoothing parameters (level, trend, season), MASE, SMAPE, MAE,
// RMSE of the one-step errors, and the timeline step.
Result<Variant> func_forecast_ets_stat(const CallContext& ctx) {
    constexpr std::string_view name = "FORECAST.ETS.STAT";
    if (ctx.argc() < 3 || ctx.argc() > 6) return fail("FORECAST.ETS.STAT requires 3 to 6 arguments");
    const double type = VD_TRY(ctx.number(2));
    if (!whole_within(type, 1, 8)) return error_of(ExcelError::Num);
    const Fitted f = VD_TRY(fit_series(ctx, 0, 3, name, true));
    if (f.error) return error_of(*f.error);
    const EtsModel& m = *f.model;
    double v = 0;
    switch (int(type)) {
    case 1: v = m.alpha(); break;
    case 2: v = m.trend_parameter(); break;
    case 3: v = m.season_parameter(); break;
    case 4: v = m.mase(); break;
    case 5: v = m.smape(); break;
    case 6: v = m.mae(); break;
    case 7: v = m.rmse(); break;
    default: v = f.series.step; break;
    }
    // MASE of a series whose steps are all 0.
    if (!std::isfinite(v)) return error_of(ExcelError::DivZero);
    return Variant(v);
}

}  // namespace

void register_forecast_ets_functions(Registry& r) {
    r.add(Op::ForecastEts, func_forecast_ets);
    r.add(Op::ForecastEtsConfint, func_forecast_ets_confint);
    r.add(Op::ForecastEtsSeasonality, func_forecast_ets_seasonality);
    r.add(Op::ForecastEtsStat, func_forecast_ets_stat);
}

}  // namespace formula::eval
