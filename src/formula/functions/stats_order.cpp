// Order statistics and ranks: MEDIAN, the MODE family, LARGE and SMALL, the
// PERCENTILE, QUARTILE and PERCENTRANK families, RANK(.EQ/.AVG), FREQUENCY,
// TRIMMEAN, PROB and STANDARDIZE; with percentile_value, which AGGREGATE
// shares.
//
// A list argument keeps its Integer and Float values; the first error value
// among them is the function's result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/ast.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/reference.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/pass_cache.h"
#include "formula/functions/arrays.h"
#include "formula/functions/stats.h"
#include "formula/functions/stats_family.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/work_memory.h"
#include "types/keyed_hash.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

std::vector<double> modes_of(const std::vector<double>& v) {
    std::vector<double> distinct;
    std::vector<uint64_t> counts;
    verdamo_types::KeyedMap<double, size_t> slot;
    uint64_t seen = 0;
    for (double d : v) {
        // A stopped job ends the count; the caller's formula is abandoned
        // with it (work_state()).
        if (!verdamo_types::work_tick_slow_at(seen++).ok()) break;
        if (std::isnan(d)) continue;
        const auto [it, fresh] = slot.try_emplace(d, distinct.size());
        if (fresh) {
            distinct.push_back(d);
            counts.push_back(0);
        }
        ++counts[it->second];
    }
    std::vector<double> out;
    const uint64_t best = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    if (best < 2) return out;
    for (size_t i = 0; i < distinct.size(); ++i)
        if (counts[i] == best) out.push_back(distinct[i]);
    return out;
}

namespace {

Variant error_of(ExcelError e) { return Variant::error(e); }

bool has_nan(const std::vector<double>& v) {
    return std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); });
}

// The Integer and Float values of argument i (collect_values), or the first
// error value among them.
struct List {
    std::vector<double> values;
    std::optional<Variant> error;
};

// How an argument's numbers are gathered: collect_values' values, those of
// collect_all_numeric (a text given on its own read as a number), or
// MEDIAN's (collect_numeric_values_with_errors).
enum class Gather : uint8_t { Values, DirectText, Median };

// Arrays held in cells are not opened: such a value is skipped like text.
// With Gather::DirectText, a text given on its own (not through a reference
// or an array) is the number it reads as, or #VALUE! (LARGE("2.3",1) is 2.3).
Result<List> gather(const CallContext& ctx, size_t i, Gather how) {
    if (how == Gather::Median) {
        const Numbers n = VD_TRY(collect_numeric_values_with_errors(ctx.args.subspan(i, 1), ctx.cells));
        if (n.error) return List{{}, error_of(*n.error)};
        return List{n.values, std::nullopt};
    }
    const std::vector<Variant> values = how == Gather::DirectText
                                            ? VD_TRY(collect_all_numeric(ctx.args.subspan(i, 1), ctx.cells))
                                            : VD_TRY(collect_values(ctx.arg(i), ctx.cells, Blanks::Skipped));
    List out;
    for (const auto& v : values) {
        if (auto d = as_f64(v)) out.values.push_back(*d);
        else if (v.is_error()) return List{{}, v};
    }
    return out;
}

// The numbers of a range argument as sort_numbers orders them, or the error
// value gathering them met first: kept in the pass's cache, so a column of
// ranks or percentiles over one range sorts it once, not once per formula.
struct SortedList : PassCacheEntry {
    bool built = false;
    std::optional<Variant> error;
    std::vector<double> sorted;
    bool nan = false;
};

// The pass's sorted copy of argument i, once a formula of the pass gathered
// that range the same way; null when the caller gathers it itself.
const SortedList* sorted_range(const CallContext& ctx, size_t i, Gather how) {
    PassCache* pc = active_pass_cache();
    if (!pc || !ctx.arg(i).get_if<ast::Range>()) return nullptr;
    const auto ref = node_reference(ctx.arg(i), ctx.cells);
    if (!ref || !ref->single_area() || !ref->areas.front().cells) return nullptr;
    const Area& a = ref->areas.front();
    const CachedRange where{a.cells, a.top, a.left, a.bottom, a.right};
    if (!PassCache::cacheable(where)) return nullptr;
    static const char* const KEYS[] = {"values", "direct", "median"};
    return built_on_second_use<SortedList>(
        *pc, PassCacheKind::SortedNumbers, where, KEYS[size_t(how)], [&](SortedList& made) -> std::optional<size_t> {
            // A gathering that fails is left to the caller, which fails the same way.
            auto list = gather(ctx, i, how);
            if (!list) return std::nullopt;
            made.error = std::move(list->error);
            made.sorted = std::move(list->values);
            sort_numbers(made.sorted);
            made.nan = has_nan(made.sorted);
            if (!verdamo_types::work_state().ok()) return std::nullopt;
            return made.sorted.size() * sizeof(double) + 64;
        });
}

// The numbers of one argument, gathered for this call or the pass's sorted
// copy of them.
class OrderList {
public:
    std::optional<Variant> error;

    static Result<OrderList> of(const CallContext& ctx, size_t i, Gather how) {
        OrderList out;
        if ((out.kept_ = sorted_range(ctx, i, how))) {
            out.error = out.kept_->error;
            return out;
        }
        List list = VD_TRY(gather(ctx, i, how));
        return OrderList(std::move(list.values), std::move(list.error));
    }
    explicit OrderList(std::vector<double> values = {}, std::optional<Variant> e = std::nullopt)
        : error(std::move(e)), own_(std::move(values)) {}

    size_t size() const { return kept_ ? kept_->sorted.size() : own_.size(); }

    // order_pair of the list.
    std::pair<double, double> pair(size_t i) {
        if (!kept_) return order_pair(own_, i);
        const std::vector<double>& v = kept_->sorted;
        return {v[i], i + 1 < v.size() ? v[i + 1] : v[i]};
    }

    // The list in ascending order.
    const std::vector<double>& sorted() {
        if (kept_) return kept_->sorted;
        sort_numbers(own_);
        return own_;
    }

private:
    std::vector<double> own_;
    const SortedList* kept_ = nullptr;
};

// The value at 0-based position x of the ascending list, interpolating
// between its neighbours; x lies within [0, n − 1].
double interpolate(OrderList& v, double x) {
    const double lo = std::floor(x);
    const auto [a, b] = v.pair(size_t(lo));
    if (lo == std::ceil(x)) return a;
    return a + (x - lo) * (b - a);
}

Result<Variant> percentile_of(OrderList& list, bool exclusive, double k) {
    if (!std::isfinite(k) || list.size() == 0) return fail("PERCENTILE: no numeric values or invalid k");
    const double n = double(list.size());
    const double p = exclusive ? k * (n + 1) : k * (n - 1) + 1;
    if (p < 1 || p > n) return fail("PERCENTILE: k is out of range");
    return as_integer_if_whole(interpolate(list, p - 1));
}

Variant median_of_list(OrderList& v) {
    const size_t half = v.size() / 2;
    if (v.size() % 2) return as_integer_if_whole(v.pair(half).first);
    const auto [a, b] = v.pair(half - 1);
    return as_integer_if_whole((a + b) * 0.5);
}

#define VD_LIST(var, i, how)                              \
    OrderList var = VD_TRY(OrderList::of(ctx, i, how));   \
    if (var.error) return std::move(*var.error)

Result<Variant> func_median(const CallContext& ctx) {
    if (ctx.argc() == 0) return fail("MEDIAN requires at least 1 argument");
    if (ctx.argc() == 1) {
        VD_LIST(list, 0, Gather::Median);
        if (list.size() == 0) return fail("MEDIAN: no numeric values");
        return median_of_list(list);
    }
    Numbers n = VD_TRY(collect_numeric_values_with_errors(ctx.args, ctx.cells));
    if (n.error) return error_of(*n.error);
    if (n.values.empty()) return fail("MEDIAN: no numeric values");
    return median_of(n.values);
}

// Equal numbers of any value count together. MODE gives the first value, in
// order of first appearance, that has the highest count; MODE.MULT all of them
// in that order. A list without any repeat has no mode (#N/A). A text given
// on its own is #VALUE!, even one that reads as a number.
Result<Variant> func_mode_mult(const CallContext& ctx) {
    if (ctx.argc() == 0) return fail("MODE.MULT requires at least 1 argument");
    const std::vector<Variant> values = VD_TRY(collect_all_numeric(ctx.args, ctx.cells, true));
    std::vector<double> numbers;
    for (const auto& v : values) {
        if (v.is_error()) return v;
        const auto d = as_f64(v);
        if (d && !std::isnan(*d)) numbers.push_back(*d);
    }
    if (numbers.empty()) return fail("MODE.MULT: no numeric values");
    const std::vector<double> modes = modes_of(numbers);
    VD_CHECK(verdamo_types::work_state());
    if (modes.empty()) return error_of(ExcelError::NA);
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, modes.size()));
    for (double d : modes) out.push_back(as_integer_if_whole(d));
    if (!ctx.sel.flag) return out.front();
    const uint64_t rows = out.size();
    return Variant(verdamo_types::Array::shaped(rows, 1, std::move(out)));
}

Result<Variant> large_small(const CallContext& ctx, bool largest) {
    const char* name = largest ? "LARGE" : "SMALL";
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", name);
    VD_LIST(list, 0, Gather::DirectText);
    const double k_arg = VD_TRY(ctx.number(1));
    const double k = std::isnan(k_arg) || k_arg < 0 ? 0 : std::trunc(k_arg);
    if (k == 0 || k > double(list.size())) return failf("{}: k out of range", name);
    const size_t i = largest ? list.size() - size_t(k) : size_t(k) - 1;
    return as_integer_if_whole(list.pair(i).first);
}

Result<Variant> func_large(const CallContext& ctx) { return large_small(ctx, true); }
Result<Variant> func_small(const CallContext& ctx) { return large_small(ctx, false); }

Result<Variant> func_percentile(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("PERCENTILE requires 2 arguments");
    VD_LIST(list, 0, Gather::Values);
    const double k = VD_TRY(ctx.number(1));
    if (!(k >= 0 && k <= 1)) return fail("PERCENTILE: k must be 0 to 1");
    if (list.size() == 0) return fail("PERCENTILE: no numeric values");
    return as_integer_if_whole(interpolate(list, k * double(list.size() - 1)));
}

Result<Variant> func_percentile_exc(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("PERCENTILE.EXC requires 2 arguments");
    VD_LIST(list, 0, Gather::Values);
    const double k = VD_TRY(ctx.number(1));
    return percentile_of(list, true, k);
}

Result<Variant> func_quartile(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("QUARTILE requires 2 arguments");
    VD_LIST(list, 0, Gather::Values);
    const double quart = VD_TRY(ctx.number(1));
    if (!(quart >= 0 && quart <= 4 && quart == std::trunc(quart)))
        return fail("QUARTILE: quart must be an integer from 0 to 4");
    return percentile_of(list, ctx.sel.flag, quart * 0.25);
}

// 10 to the significance truncated toward zero, negatives as 0; infinite
// when the power leaves the doubles.
double significance_scale(double digits) {
    const double d = std::isnan(digits) ? 0 : std::max(0.0, std::trunc(digits));
    return std::pow(10.0, d);
}

// The 0-based position of x among the ascending values, for a value inside
// their range: a value in the list stands where its first copy does; any other
// lies between its neighbours, linearly (the lower one counted at its last
// copy). Nothing outside the range.
std::optional<double> rank_position(const std::vector<double>& v, double x) {
    if (v.empty() || !(x >= v.front() && x <= v.back())) return std::nullopt;
    const size_t less = size_t(std::lower_bound(v.begin(), v.end(), x) - v.begin());
    if (v[less] == x) return double(less);
    return double(less - 1) + (x - v[less - 1]) / (v[less] - v[less - 1]);
}

// rank cut off (not rounded) after the significance's digits; a rank that
// lands a rounding error short of a cut keeps it (2/10 × 1000 is 200).
Variant cut_rank(double rank, double scale) {
    const double scaled = rank * scale;
    if (!std::isfinite(scaled)) return Variant(rank);
    const double nearest = std::round(scaled);
    const double kept = std::fabs(scaled - nearest) <= 1e-9 * std::max(1.0, std::fabs(scaled)) ? nearest : std::floor(scaled);
    return Variant(kept / scale);
}

Result<Variant> func_percentrank(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("PERCENTRANK requires 2 or 3 arguments");
    VD_LIST(list, 0, Gather::Values);
    const double x = VD_TRY(ctx.number(1));
    const double scale = ctx.argc() == 3 ? significance_scale(VD_TRY(ctx.number(2))) : 1000;
    const std::vector<double>& v = list.sorted();
    if (v.empty()) return fail("PERCENTRANK: no values");
    const auto at = rank_position(v, x);
    if (!at) return error_of(ExcelError::NA);
    // A lone number equal to x is the whole list: rank 1.
    if (v.size() == 1) return Variant(1.0);
    return cut_rank(*at / double(v.size() - 1), scale);
}

Result<Variant> func_percentrank_exc(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("PERCENTRANK.EXC requires 2 or 3 arguments");
    VD_LIST(list, 0, Gather::Values);
    const double x = VD_TRY(ctx.number(1));
    const double digits = ctx.argc() == 3 ? std::trunc(VD_TRY(ctx.number(2))) : 3;
    const std::vector<double>& v = list.sorted();
    if (digits < 0 || !std::isfinite(x) || v.empty()) return fail("PERCENTRANK.EXC: invalid argument");
    const auto at = rank_position(v, x);
    if (!at) return error_of(ExcelError::NA);
    return cut_rank((*at + 1) / double(v.size() + 1), std::pow(10.0, digits));
}

// Counts of the list values above and below `number`, and equal to it; or
// the first error value among them.
struct Standing {
    uint64_t greater = 0, less = 0, equal = 0;
    std::optional<ExcelError> error;

    // False once an error value ended the count.
    bool add(const Variant& v, double number) {
        if (auto d = as_f64(v)) {
            if (*d > number) ++greater;
            else if (*d < number) ++less;
            else if (*d == number) ++equal;
        } else if (v.is_error()) {
            error = v.as_error();
            return false;
        }
        return true;
    }
};

// The standing of `number` in argument i. A range is counted straight from
// the cell map in reading order: a column of RANKs over one range would
// otherwise copy the range once per formula.
Result<Standing> standing_in(const CallContext& ctx, size_t i, double number) {
    Standing s;
    // The pass's sorted copy answers by two binary searches; a NaN in it
    // breaks the order they need.
    if (const SortedList* kept = sorted_range(ctx, i, Gather::Values); kept && !kept->nan) {
        if (kept->error) {
            s.error = kept->error->as_error();
        } else if (!std::isnan(number)) {
            const std::vector<double>& v = kept->sorted;
            const auto lo = std::lower_bound(v.begin(), v.end(), number);
            const auto hi = std::upper_bound(lo, v.end(), number);
            s.less = uint64_t(lo - v.begin());
            s.equal = uint64_t(hi - lo);
            s.greater = uint64_t(v.end() - hi);
        }
        return s;
    }
    if (ctx.arg(i).get_if<ast::Range>()) {
        const Reference ref = VD_TRY(node_reference(ctx.arg(i), ctx.cells));
        if (ref.single_area()) {
            const Area& a = ref.areas.front();
            const uint32_t r1 = a.used_bottom(), c1 = a.used_right();
            const uint64_t area = (uint64_t(r1 - a.top) + 1) * (uint64_t(c1 - a.left) + 1);
            // Sparse or oversized ranges take the gathering, which also
            // refuses ranges over its cell limit.
            if (area <= MAX_RANGE_CELLS && area <= a.cells->size()) {
                // Once per number ranked: weighed each time.
                VD_CHECK(verdamo_types::work_charge_elements(area));
                for (uint64_t row = a.top; row <= r1; ++row)
                    for (uint64_t col = a.left; col <= c1; ++col) {
                        const Variant* v = cell_ptr(*a.cells, uint32_t(row), uint32_t(col));
                        if (v && !s.add(*v, number)) return s;
                    }
                return s;
            }
        }
    }
    const std::vector<Variant> values = VD_TRY(collect_values(ctx.arg(i), ctx.cells, Blanks::Skipped));
    for (const auto& v : values)
        if (!s.add(v, number)) break;
    return s;
}

// order 0 (or none) ranks the largest first; any other value, NaN included,
// the smallest first.
Result<bool> ascending_order(const CallContext& ctx) {
    if (ctx.argc() < 3) return false;
    const double order = VD_TRY(ctx.number(2));
    return order != 0;
}

Result<Variant> func_rank(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("RANK requires 2 or 3 arguments");
    const double number = VD_TRY(ctx.number(0));
    const Standing s = VD_TRY(standing_in(ctx, 1, number));
    if (s.error) return error_of(*s.error);
    const bool ascending = VD_TRY(ascending_order(ctx));
    if (s.equal == 0) return error_of(ExcelError::NA);
    return Variant(int64_t(1 + (ascending ? s.less : s.greater)));
}

Result<Variant> func_rank_avg(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("RANK.AVG requires 2 or 3 arguments");
    const double number = VD_TRY(ctx.number(0));
    const Standing s = VD_TRY(standing_in(ctx, 1, number));
    if (s.error) return error_of(*s.error);
    const bool ascending = VD_TRY(ascending_order(ctx));
    // A number the list does not hold (an empty list included) has no rank.
    if (s.equal == 0) return error_of(ExcelError::NA);
    return as_integer_if_whole(double(ascending ? s.less : s.greater) + double(s.equal + 1) * 0.5);
}

Result<Variant> func_frequency(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("FREQUENCY requires 2 arguments");
    List data = VD_TRY(gather(ctx, 0, Gather::Values));
    if (data.error) return std::move(*data.error);
    List bins = VD_TRY(gather(ctx, 1, Gather::Values));
    if (bins.error) return std::move(*bins.error);
    const std::vector<double>& b = bins.values;
    std::vector<int64_t> counts(b.size() + 1, 0);
    // Each value counts in the smallest bin that holds it, whatever order the
    // bins come in; of equal bins the first given takes the count, and a bin
    // that is no number holds nothing.
    std::vector<size_t> order;
    VD_CHECK(verdamo_types::reserve_admitted(order, b.size()));
    for (size_t i = 0; i < b.size(); ++i)
        if (!std::isnan(b[i])) order.push_back(i);
    stable_merge_sort(order, [&b](size_t x, size_t y) { return b[x] < b[y]; });
    VD_CHECK(verdamo_types::work_state());
    for (size_t k = 0; k < data.values.size(); ++k) {
        VD_CHECK(verdamo_types::work_tick_at(k));
        const double x = data.values[k];
        auto it = std::lower_bound(order.begin(), order.end(), x, [&b](size_t i, double v) { return b[i] < v; });
        ++counts[std::isnan(x) || it == order.end() ? b.size() : *it];
    }
    std::vector<Variant> out(counts.begin(), counts.end());
    const uint64_t rows = out.size();
    return Variant(verdamo_types::Array::shaped(rows, 1, std::move(out)));
}

Result<Variant> func_trimmean(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("TRIMMEAN requires 2 arguments");
    std::vector<double> v = VD_TRY(numeric_args("TRIMMEAN", ctx.args.first(1), ctx.cells));
    const double percent = VD_TRY(ctx.number(1));
    if (!(std::isfinite(percent) && percent >= 0 && percent < 1)) return fail("TRIMMEAN: percent must be in [0, 1)");
    const size_t n = v.size();
    const double k = std::floor(percent * double(n) * 0.5);
    if (2 * k >= double(n)) return fail("TRIMMEAN: trimming removes all values");
    sort_numbers(v);
    double sum = 0;
    for (size_t i = size_t(k); i < n - size_t(k); ++i) sum += v[i];
    return Variant(sum / double(n - 2 * size_t(k)));
}

Result<Variant> func_prob(const CallContext& ctx) {
    if (ctx.argc() != 3 && ctx.argc() != 4) return fail("PROB requires 3 or 4 arguments");
    // Values and probabilities pair cell by cell; a pair counts when both
    // are numbers. Lists of different lengths are #N/A, no pair at all #DIV/0!.
    const std::optional<Paired> pairs = VD_TRY(pair_arguments(ctx.arg(0), ctx.arg(1), ctx.cells));
    if (!pairs) return fail("PROB: value and probability arrays must have equal non-zero length");
    if (pairs->error) return error_of(*pairs->error);
    const std::vector<double>& xs = pairs->first;
    const std::vector<double>& ps = pairs->second;
    if (xs.empty()) return error_of(ExcelError::DivZero);
    // As the common application documents: each probability above 0 and at
    // most 1, and all of them summing to 1 (within rounding).
    double total = 0;
    for (double p : ps) {
        if (!(p > 0 && p <= 1)) return fail("PROB: probabilities must lie in (0, 1] and sum to 1");
        total += p;
    }
    if (!(std::fabs(total - 1) <= 1e-7)) return fail("PROB: probabilities must lie in (0, 1] and sum to 1");
    const double lower = VD_TRY(ctx.number(2));
    const double upper = ctx.argc() == 4 ? VD_TRY(ctx.number(3)) : lower;
    if (!std::isfinite(lower) || !std::isfinite(upper)) return fail("PROB: invalid lower or upper limit");
    // A lower limit above the upper one bounds no value: 0.
    double sum = 0;
    for (size_t i = 0; i < xs.size(); ++i)
        if (xs[i] >= lower && xs[i] <= upper) sum += ps[i];
    return as_integer_if_whole(sum);
}

Result<Variant> func_standardize(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("STANDARDIZE requires 3 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double mean = VD_TRY(ctx.number(1));
    const double sd = VD_TRY(ctx.number(2));
    if (!std::isfinite(x) || !std::isfinite(mean) || !(std::isfinite(sd) && sd > 0)) return error_of(ExcelError::Num);
    return Variant((x - mean) / sd);
}

#undef VD_LIST

}  // namespace

std::pair<double, double> order_pair(std::vector<double>& v, size_t i) {
    if (has_nan(v)) {
        sort_numbers(v);
        return {v[i], i + 1 < v.size() ? v[i + 1] : v[i]};
    }
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(i), v.end());
    const double lo = v[i];
    const double hi = i + 1 < v.size() ? *std::min_element(v.begin() + ptrdiff_t(i) + 1, v.end()) : lo;
    return {lo, hi};
}

Variant median_of(std::vector<double>& v) {
    const size_t half = v.size() / 2;
    if (v.size() % 2) return as_integer_if_whole(order_pair(v, half).first);
    const auto [a, b] = order_pair(v, half - 1);
    return as_integer_if_whole((a + b) * 0.5);
}

void sort_numbers(std::vector<double>& v) {
    if (has_nan(v)) {
        std::stable_sort(v.begin(), v.end(), [](double a, double b) { return a < b; });
    } else {
        std::sort(v.begin(), v.end());
    }
}

Result<Variant> percentile_value(std::vector<double> list, bool exclusive, double k) {
    OrderList l(std::move(list));
    return percentile_of(l, exclusive, k);
}

void register_order_stats_functions(Registry& r) {
    r.add(Op::Median, func_median);
    r.add(Op::ModeMult, func_mode_mult);
    r.add(Op::Large, func_large);
    r.add(Op::Small, func_small);
    r.add(Op::Percentile, func_percentile);
    r.add(Op::PercentileExc, func_percentile_exc);
    r.add(Op::Quartile, func_quartile);
    r.add(Op::Percentrank, func_percentrank);
    r.add(Op::PercentrankExc, func_percentrank_exc);
    r.add(Op::Rank, func_rank);
    r.add(Op::RankAvg, func_rank_avg);
    r.add(Op::Frequency, func_frequency);
    r.add(Op::Trimmean, func_trimmean);
    r.add(Op::Prob, func_prob);
    r.add(Op::Standardize, func_standardize);
}

}  // namespace formula::eval
