#pragma once
// The files of the statistics family beyond stats.cpp; register_stats_functions
// calls each of these hooks.
namespace formula::eval {

class Registry;

void register_order_stats_functions(Registry& r);   // MEDIAN, MODE, LARGE, percentiles, ranks, FREQUENCY, ...
void register_paired_stats_functions(Registry& r);  // SLOPE ... COVARIANCE, FORECAST.LINEAR, SUMXMY2, ...
void register_normal_functions(Registry& r);        // the normal and log-normal family, FISHER, Z.TEST
void register_regression_functions(Registry& r);    // LINEST, LOGEST, TREND, GROWTH
void register_forecast_ets_functions(Registry& r);  // FORECAST.ETS and its CONFINT, SEASONALITY, STAT

}  // namespace formula::eval
