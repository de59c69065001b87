// SUBTOTAL and AGGREGATE: one of several aggregates, chosen by a function
// number, over reference arguments, leaving out the results of nested
// SUBTOTAL and AGGREGATE formulas and the rows hidden by a filter. SUBTOTAL's
// numbers 101 to 111 leave out rows hidden by hand as well; AGGREGATE's
// options choose whether nested totals, error values and hidden rows are
// left out.
#include "formula/functions/subtotal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/reference.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/criteria_family.h"
#include "formula/functions/stats.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::CellContent;
using verdamo_types::CellKey;

void AggregateValues::add(const Variant& v) {
    if (auto d = as_f64(v)) {
        numbers.push_back(*d);
        ++non_empty;
    } else if (v.is_error()) {
        if (!first_error) first_error = v.as_error();
    } else if (!v.is_empty()) {
        ++non_empty;
    }
}

namespace {

bool ascii_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Whether `text` from byte `pos` on, with white space removed and upper-cased
// by the full Unicode mapping, begins with `want` (upper-case ASCII). Works
// in place: only a non-ASCII character is upper-cased on its own.
bool visible_prefix_is(std::string_view text, size_t pos, std::string_view want) {
    size_t i = 0;
    while (i < want.size() && pos < text.size()) {
        auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            if (ascii_space(b)) continue;
            if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
            if (char(b) != want[i++]) return false;
            continue;
        }
        const size_t start = pos;
        if (verdamo_types::is_white_space(verdamo_types::utf8_next(text, pos))) continue;
        // One character can upper-case to several, or to an ASCII letter (ſ to S).
        for (char u : verdamo_types::to_upper(text.substr(start, pos - start))) {
            if (i == want.size()) break;
            if (u != want[i++]) return false;
        }
    }
    return i == want.size();
}

}  // namespace

bool is_nested_aggregate_formula(std::string_view formula) {
    size_t pos = 0;
    // The leading "=" and white space, as the formula parser skips them.
    while (pos < formula.size()) {
        const auto b = static_cast<unsigned char>(formula[pos]);
        if (b == '=' || ascii_space(b)) {
            ++pos;
            continue;
        }
        if (b < 0x80) break;
        size_t next = pos;
        if (!verdamo_types::is_white_space(verdamo_types::utf8_next(formula, next))) break;
        pos = next;
    }
    return visible_prefix_is(formula, pos, "SUBTOTAL(") || visible_prefix_is(formula, pos, "AGGREGATE(");
}

namespace {

// A run of rows read, first to last.
struct RowSpan {
    uint32_t first, last;
};

// The rows of [top, bottom] that are read: those the rule leaves out taken
// away.
std::vector<RowSpan> rows_read(uint32_t top, uint32_t bottom, uint32_t sheet, HiddenRowRule rule) {
    const WorkbookView* book = eval_env().book;
    const HiddenRows* hidden = rule == HiddenRowRule::Keep || !book ? nullptr : book->hidden_rows(sheet);
    std::vector<RowSpan> out;
    uint32_t at = top;
    if (hidden) {
        auto it = std::lower_bound(hidden->begin(), hidden->end(), top,
                                   [](const HiddenRun& h, uint32_t row) { return h.last < row; });
        for (; it != hidden->end() && it->first <= bottom; ++it) {
            if (rule == HiddenRowRule::SkipFiltered && !it->filtered) continue;
            if (it->first > at) out.push_back({at, it->first - 1});
            if (it->last >= bottom) return out;
            at = std::max(at, it->last + 1);
        }
    }
    out.push_back({at, bottom});
    return out;
}

// Adds the cells of a range, row by row, to `out`, leaving out the rows the
// rule hides. Absent cells add nothing, so on a sheet with fewer stored cells
// than the range has positions only the stored cells inside it are visited,
// then put in reading order.
void add_range(const Area& a, uint64_t rows, uint64_t cols, bool skip_nested, HiddenRowRule rule,
               AggregateValues& out) {
    const CellMap& cells = *a.cells;
    const uint32_t r0 = a.top, c0 = a.left;
    const std::vector<RowSpan> spans = rows_read(r0, uint32_t(r0 + rows - 1), a.sheet, rule);
    auto add = [&](const CellContent& c) {
        if (skip_nested && c.formula && is_nested_aggregate_formula(*c.formula)) return;
        out.add(c.value);
    };
    if (cells.size() < rows * cols) {
        std::vector<std::pair<CellKey, const CellContent*>> inside;
        for (const auto& e : cells) {
            if (e.row() < r0 || e.col() < c0 || e.row() - r0 >= rows || e.col() - c0 >= cols) continue;
            inside.emplace_back(e.key, &e.cell);
        }
        // Keys order by row, then column: reading order.
        std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto span = spans.begin();
        for (const auto& [key, c] : inside) {
            const uint32_t row = key_row(key);
            while (span != spans.end() && span->last < row) ++span;
            if (span == spans.end()) break;
            if (row >= span->first) add(*c);
        }
        return;
    }
    // The index slot of the cell AHEAD positions on is fetched while this
    // one is read, so the lookups overlap instead of waiting in turn.
    constexpr uint64_t AHEAD = 16;
    for (const RowSpan& s : spans) {
        const uint32_t top = s.first;
        const uint64_t area = (uint64_t(s.last) - top + 1) * cols;
        for (uint64_t i = 0; i < area; ++i) {
            if (i + AHEAD < area) {
                const uint64_t j = i + AHEAD;
                cells.prefetch(cell_key(uint32_t(top + j / cols), uint32_t(c0 + j % cols)));
            }
            if (const CellContent* c = cells.find(uint32_t(top + i / cols), uint32_t(c0 + i % cols))) add(*c);
        }
    }
}

}  // namespace

Result<AggregateValues> collect_aggregate_values(std::span<const FormulaExpr> args, const CellMap& cells,
                                                 bool skip_nested, HiddenRowRule rule) {
    AggregateValues out;
    uint64_t total = 0;  // positions visited, bounded like any gathering
    for (const FormulaExpr& a : args) {
        if (const Call* c = a.get_if<Call>(); c && skip_nested && (c->name == "SUBTOTAL" || c->name == "AGGREGATE"))
            continue;
        Operand op = VD_TRY(eval_operand(a, cells));
        if (op.is_ref() && !op.ref->error) {
            // Each area's cells, read in place, so nested totals stay visible.
            for (const Area& r : op.ref->areas) {
                const uint64_t rows = uint64_t(r.used_bottom()) - r.top + 1, cols = uint64_t(r.used_right()) - r.left + 1;
                const auto area = verdamo_types::checked_mul_u64(rows, cols);
                if (!area || *area > MAX_RANGE_CELLS) return failf(limits::RANGE_CELLS.message, area ? *area : UINT64_MAX);
                total += *area;
                if (total > MAX_COLLECTED_VALUES) return too_many_values(total);
                add_range(r, rows, cols, skip_nested, rule, out);
            }
            continue;
        }
        const std::vector<Variant> values =
            op.is_ref() ? VD_TRY(reference_values(*op.ref)) : variant_values(std::move(op.value));
        total += values.size();
        if (total > MAX_COLLECTED_VALUES) return too_many_values(total);
        for (const Variant& v : values) out.add(v);
    }
    return out;
}

namespace {

// The function number as written: truncated toward zero into 32 bits
// (negatives and NaN are 0, larger values the largest). Its value modulo
// 100 chooses the function.
Result<uint32_t> function_number(const CallContext& ctx) {
    const double d = VD_TRY(ctx.number(0));
    return verdamo_types::sat_f64_to_u32(std::trunc(d));
}

// Functions 1 to 13 over all gathered numbers, each answering no numbers
// as its own function does: the average and the deviations #DIV/0!, the
// extremes 0, the median and the mode #NUM!. Variances run in two passes.
Result<Variant> plain_aggregate(uint32_t fn, AggregateValues& g, std::string_view name) {
    std::vector<double>& v = g.numbers;
    const size_t n = v.size();
    if (n == 0) {
        if (fn == 1) return Variant::error(ExcelError::DivZero);
        if (fn == 4 || fn == 5) return Variant(int64_t(0));
        if (fn == 12 || fn == 13) return Variant::error(ExcelError::Num);
    }
    switch (fn) {
    case 1: return Variant(sum_of(v) / double(n));
    case 2: return Variant(int64_t(n));
    case 3: return Variant(int64_t(g.non_empty));
    case 4: return extreme(v, true);
    case 5: return extreme(v, false);
    case 6: {
        double p = 1;
        for (double d : v) p *= d;
        return as_integer_if_whole(p);
    }
    case 7:
    case 10:
    case 8:
    case 11: {
        const bool sample = fn == 7 || fn == 10;
        if (n < (sample ? 2u : 1u)) return Variant::error(ExcelError::DivZero);
        const double var = squared_deviations(v, mean_of(v)) / double(sample ? n - 1 : n);
        return Variant(fn <= 8 ? std::sqrt(var) : var);
    }
    case 9: return as_integer_if_whole(sum_of(v));
    case 12: return median_of(v);
    case 13: {
        // As MODE: the first in data order of the most frequent numbers;
        // none repeating is #N/A.
        const std::vector<double> modes = modes_of(v);
        VD_CHECK(verdamo_types::work_state());
        if (modes.empty()) return Variant::error(ExcelError::NA);
        return as_integer_if_whole(modes.front());
    }
    }
    return failf("{}: unsupported function_num {}", name, fn);
}

// AGGREGATE 14 and 15: the k-th largest or smallest number of ref.
Result<Variant> large_small(const CallContext& ctx, std::vector<double>& v, bool largest) {
    if (ctx.argc() != 4) return fail("AGGREGATE LARGE/SMALL requires ref and k");
    const double k = VD_TRY(ctx.number(3));
    if (!(k >= 1 && k <= double(v.size()) && k == std::trunc(k))) return fail("AGGREGATE: k out of range");
    const size_t i = largest ? v.size() - size_t(k) : size_t(k) - 1;
    return as_integer_if_whole(order_pair(v, i).first);
}

// AGGREGATE 16 to 19: percentiles, and quartiles as the percentile k / 4.
Result<Variant> percentile(const CallContext& ctx, std::vector<double>& v, bool exclusive, bool quartile) {
    if (ctx.argc() != 4) return fail("AGGREGATE percentile mode requires ref and k");
    double k = VD_TRY(ctx.number(3));
    if (quartile) k *= 0.25;
    return percentile_value(std::move(v), exclusive, k);
}

// AGGREGATE 20 and 21: the rank position of x interpolated between its
// neighbours, rounded to the significance's decimal places (3 when absent;
// written empty it reads as 0).
Result<Variant> percent_rank(const CallContext& ctx, std::vector<double>& v, bool exclusive) {
    if (ctx.argc() != 4 && ctx.argc() != 5)
        return fail("AGGREGATE PERCENTRANK requires ref, x, and optional significance");
    const double x = VD_TRY(ctx.number(3));
    const double sig = ctx.argc() == 5 ? VD_TRY(ctx.number(4)) : 3;
    if (!(std::isfinite(sig) && sig >= 0 && sig == std::trunc(sig))) return fail("AGGREGATE: invalid significance");
    if (v.empty() || !std::isfinite(x)) return fail("AGGREGATE: invalid percent rank input");
    sort_numbers(v);
    const size_t n = v.size();
    const size_t u = size_t(std::upper_bound(v.begin(), v.end(), x) - v.begin());
    // u is 0 only when a NaN among the numbers hides every value below x.
    if (x < v.front() || x > v.back() || u == 0) return fail("AGGREGATE: x is out of range");
    double r = double(u);
    if (u < n && v[u] != v[u - 1]) r += (x - v[u - 1]) / (v[u] - v[u - 1]);
    const double rank = exclusive ? r / double(n + 1) : n == 1 ? 0.0 : (r - 1) / double(n - 1);
    const double scale = verdamo_types::pow10_int(verdamo_types::sat_f64_to_i64(sig));
    const double scaled = rank * scale;
    // Past a double's range there is nothing left to round.
    if (!std::isfinite(scaled)) return Variant(rank);
    return Variant(std::round(scaled) / scale);
}

Result<Variant> func_subtotal(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("SUBTOTAL requires at least 2 arguments");
    const uint32_t written = VD_TRY(function_number(ctx));
    const uint32_t fn = written % 100;
    // Rows a filter hid never count; 101 to 111 leave out rows hidden by hand too.
    const HiddenRowRule rule = written >= 100 ? HiddenRowRule::SkipHidden : HiddenRowRule::SkipFiltered;
    AggregateValues g = VD_TRY(collect_aggregate_values(ctx.args.subspan(1), ctx.cells, true, rule));
    if (g.first_error) return Variant::error(*g.first_error);
    // 1 to 11 and 101 to 111 only: 205 is no MIN.
    if (fn < 1 || fn > 11 || written > 111) return failf("SUBTOTAL: unsupported function_num {}", written);
    return plain_aggregate(fn, g, "SUBTOTAL");
}

// Options 0 to 7; anything else (a failure included) is unusable.
std::optional<uint32_t> aggregate_options(const CallContext& ctx) {
    const auto d = ctx.number(1);
    if (!d || !(*d >= 0 && *d <= 7 && *d == std::trunc(*d))) return std::nullopt;
    return uint32_t(*d);
}

Result<Variant> func_aggregate(const CallContext& ctx) {
    if (ctx.argc() < 3) return fail("AGGREGATE requires at least 3 arguments");
    const uint32_t fn = VD_TRY(function_number(ctx)) % 100;
    const auto options = aggregate_options(ctx);
    if (!options) return Variant::error(ExcelError::Value);
    const bool skip_nested = *options <= 3;
    const bool drop_errors = (*options & 2) != 0;  // 2, 3, 6 and 7
    // Odd options leave out hidden rows, whatever hid them.
    const HiddenRowRule rule = (*options & 1) != 0 ? HiddenRowRule::SkipHidden : HiddenRowRule::Keep;
    // The ref apart from the rest: functions 14 to 21 take their numbers
    // from it alone, an array as array formulas read it in any formula
    // (AGGREGATE(15,6,ROW(A3:A10),2)).
    std::optional<ArrayArgumentsScope> array_form;
    if (fn >= 14) array_form.emplace();
    AggregateValues ref = VD_TRY(collect_aggregate_values(ctx.args.subspan(2, 1), ctx.cells, skip_nested, rule));
    array_form.reset();
    AggregateValues rest = VD_TRY(collect_aggregate_values(ctx.args.subspan(3), ctx.cells, skip_nested, rule));
    if (!drop_errors) {
        if (ref.first_error) return Variant::error(*ref.first_error);
        if (rest.first_error) return Variant::error(*rest.first_error);
    }
    std::vector<double>& v = ref.numbers;
    switch (fn) {
    case 14: return large_small(ctx, v, true);
    case 15: return large_small(ctx, v, false);
    case 16: return percentile(ctx, v, false, false);
    case 17: return percentile(ctx, v, false, true);
    case 18: return percentile(ctx, v, true, false);
    case 19: return percentile(ctx, v, true, true);
    case 20: return percent_rank(ctx, v, false);
    case 21: return percent_rank(ctx, v, true);
    default: break;
    }
    if (fn < 1 || fn > 13) return failf("AGGREGATE: unsupported function_num {}", fn);
    v.insert(v.end(), rest.numbers.begin(), rest.numbers.end());
    ref.non_empty += rest.non_empty;
    return plain_aggregate(fn, ref, "AGGREGATE");
}

}  // namespace

void register_subtotal_functions(Registry& r) {
    r.add(Op::Subtotal, func_subtotal);
    r.add(Op::Aggregate, func_aggregate);
}

}  // namespace formula::eval
