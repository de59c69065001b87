#pragma once
// Gatherings and kernels shared by the statistics family and its neighbours
// (regression, forecasting, the tests, SUBTOTAL/AGGREGATE, the databases).
//
// The "A" gathering (AVERAGEA, MAXA, MINA, the A variances): every value
// counts, text as the number it reads as (0 when it does not), Booleans as 1
// or 0, arrays element by element at any depth.
//
// Error values met in gathered data are the result of the function unless a
// caller asks to drop them; failures (messages) abort the formula.
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/collect.h"

namespace formula::eval {

// All values of the arguments (collect_all_numeric, so a text typed in the
// call is the number it reads as, or #VALUE!) through append_a_value; the
// first error value met ends it, and so does a gathering failure, as its
// error value.
Result<Numbers> collect_a_values(std::span<const ast::FormulaExpr> args, const CellMap& cells);

// Appends the numbers of one value to `out`; returns false (with out.error
// set) when an error value stopped it.
bool append_a_value(const Variant& v, Numbers& out);

// What a gathering does with an error value among the data.
enum class ErrorValues : uint8_t { End, Drop };

// Integer and Float values of one argument (collect_values, each value opened
// one level); text, Booleans, dates, Empty and deeper arrays are dropped. An
// error value ends the list as `error` (ErrorValues::End) or is dropped.
Result<Numbers> collect_nums(const ast::FormulaExpr& expr, const CellMap& cells,
                             ErrorValues errors = ErrorValues::End);

// The same over every argument, in order (VAR, STDEV and their forms).
Result<Numbers> collect_plain_numbers(std::span<const ast::FormulaExpr> args, const CellMap& cells);

// Two lists paired cell by cell: the i-th values of both arguments form a
// pair, kept only when both are Integer or Float. `error` is the first error
// value met, pair by pair (first member before second).
struct Paired {
    std::vector<double> first;
    std::vector<double> second;
    std::optional<ExcelError> error;
};

// The values of one argument with arrays opened one level, as collect_nums
// sees them, error values included.
Result<std::vector<Variant>> opened_values(const ast::FormulaExpr& expr, const CellMap& cells);

// Two equally long value lists paired position by position (see Paired).
Paired pair_values(const std::vector<Variant>& first, const std::vector<Variant>& second);

// Both arguments gathered in full (values opened one level) and paired; no
// value when their value counts differ.
Result<std::optional<Paired>> pair_arguments(const ast::FormulaExpr& a, const ast::FormulaExpr& b,
                                             const CellMap& cells);

// pair_arguments over exactly two arguments: "{name} requires 2 arguments";
// unequal counts, and no complete pair, fail with "{name}: arrays must have
// equal length".
Result<Paired> collect_paired(std::span<const ast::FormulaExpr> args, const CellMap& cells, std::string_view name);

// Least-squares slope of y on x (sums in list order). Fails with "regression
// requires two equal arrays with at least 2 values" and "regression: known_x
// values must vary".
Result<double> regression_slope(const std::vector<double>& y, const std::vector<double>& x);

// my + b·(target − mx), b the regression_slope of y on x (FORECAST.LINEAR's
// line); its failures are passed on.
Result<double> linear_forecast(const std::vector<double>& y, const std::vector<double>& x, double target);

// Σ term(x, y) over the pairs of collect_paired under `name`; a sum that is not
// finite is #NUM!, else the whole-number rule. An error value in the data is
// the result.
Result<Variant> paired_sum(std::span<const ast::FormulaExpr> args, const CellMap& cells, std::string_view name,
                           double (*term)(double, double));

// The interpolated percentile of `list` (sorted here): position k(n + 1)
// (exclusive) or k(n − 1) + 1 (inclusive), 1-based. Fails with "PERCENTILE:
// no numeric values or invalid k" (empty list, k not finite) and "PERCENTILE:
// k is out of range". Whole-number rule.
Result<Variant> percentile_value(std::vector<double> list, bool exclusive, double k);

// Σ v in list order; the mean; Σ (x − mean)² over the list, for variances
// computed in two passes (mean first).
double sum_of(const std::vector<double>& v);
double mean_of(const std::vector<double>& v);
double squared_deviations(const std::vector<double>& v, double mean);

// The largest (or smallest) of a non-empty list, whole-number rule; a NaN
// gives way to any other number.
Variant extreme(const std::vector<double>& v, bool largest);

// The values at ascending positions i and i + 1 of a list (the second only
// when it exists, else i again), in linear time when the list is free of NaNs.
// Reorders v.
std::pair<double, double> order_pair(std::vector<double>& v, size_t i);

// The middle value of a non-empty list, or the mean of the two middle ones;
// whole-number rule. Reorders v.
Variant median_of(std::vector<double>& v);

// The most frequent numbers of a list, each counted with its equals, in the
// order they first appear; empty when no number repeats. NaNs are passed over.
std::vector<double> modes_of(const std::vector<double>& v);

// Ascending sort. A NaN counts as equal to every number (a stable sort keeps
// such input well-defined instead of breaking the ordering's contract).
void sort_numbers(std::vector<double>& v);

}  // namespace formula::eval
