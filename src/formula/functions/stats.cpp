// Sums, counts, averages, extremes, dispersion and shape statistics, and the
// registration of the whole statistics family (its other files are listed in
// stats_family.h). Register each implementation by its op id (see
// formula/eval/dispatch.h).
//
// The functions differ in how they treat a value by where it comes from
// (typed in the call, read through a range, found in an array); each names
// the gathering it uses.
#include "formula/functions/stats.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/pass_cache.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "formula/functions/stats_family.h"
#include "types/number.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

bool append_a_value(const Variant& v, Numbers& out) {
    // Arrays may nest; walk them with an explicit stack so no nesting depth
    // can exhaust the native one.
    std::vector<const Variant*> stack{&v};
    while (!stack.empty()) {
        const Variant* x = stack.back();
        stack.pop_back();
        switch (x->kind()) {
        case Variant::Kind::Integer: out.values.push_back(double(x->as_int())); break;
        case Variant::Kind::Float: out.values.push_back(x->as_float()); break;
        case Variant::Kind::Date: out.values.push_back(double(date_number(x->as_date()))); break;
        // A text read through a reference or held in an array counts as 0,
        // whatever it reads as; a text typed in the call was read already.
        case Variant::Kind::Str: out.values.push_back(0.0); break;
        case Variant::Kind::Boolean: out.values.push_back(x->as_bool() ? 1.0 : 0.0); break;
        case Variant::Kind::Error: out.error = x->as_error(); return false;
        case Variant::Kind::Array:
        case Variant::Kind::VbaArray: {
            const auto& items = x->is_array() ? x->as_array().values : x->as_vba_array().elements;
            // Pushed in reverse so the elements come off in their own order.
            for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
            break;
        }
        case Variant::Kind::Empty:
        case Variant::Kind::Null:
        case Variant::Kind::Record: break;
        }
    }
    return true;
}

Result<Numbers> collect_a_values(std::span<const FormulaExpr> args, const CellMap& cells) {
    Numbers out;
    auto values = collect_all_numeric(args, cells);
    if (!values) return gathering_failed(std::move(values).failure());
    for (const auto& v : *values)
        if (!append_a_value(v, out)) return out;
    return out;
}

double sum_of(const std::vector<double>& v) {
    double s = 0;
    for (double d : v) s += d;
    return s;
}

double mean_of(const std::vector<double>& v) { return sum_of(v) / double(v.size()); }

// Σ (x − mean)², the deviations taken in a second pass.
double squared_deviations(const std::vector<double>& v, double mean) {
    double s = 0;
    for (double d : v) s += (d - mean) * (d - mean);
    return s;
}

// The larger (or smaller) of the numbers; a NaN gives way to any other number.
Variant extreme(const std::vector<double>& v, bool largest) {
    double best = v.front();
    for (size_t i = 1; i < v.size(); ++i) {
        const double x = v[i];
        if (std::isnan(best)) best = x;
        else if (!std::isnan(x) && (largest ? x > best : x < best)) best = x;
    }
    return as_integer_if_whole(best);
}

namespace {

// The stored cells of one rectangle's used part in reading order (rows,
// then columns), as the gatherings read a reference, without copying them:
// f(value) for each until f answers false. Blank addresses are passed over,
// so the rectangle may be as large as a sheet.
template <typename F>
void each_stored(const Area& a, F&& f) {
    const CellMap& cells = *a.cells;
    const uint32_t r0 = a.top, r1 = a.used_bottom();
    const uint32_t c0 = a.left, c1 = a.used_right();
    if (r1 < r0 || c1 < c0) return;
    const uint64_t area = (uint64_t(r1 - r0) + 1) * (uint64_t(c1 - c0) + 1);
    if (c0 == c1 && area <= cells.size() && active_pass_cache()) {
        // One column within a recalculation pass: blocks of its rows read by
        // position, shared with the other formulas of the pass.
        for (uint64_t row = r0; row <= r1;) {
            const uint32_t block = uint32_t(row / COLUMN_BLOCK_ROWS);
            const uint64_t base = uint64_t(block) * COLUMN_BLOCK_ROWS;
            const uint64_t end = std::min<uint64_t>(r1, base + COLUMN_BLOCK_ROWS - 1);
            const Variant* const* at = column_block(cells, c0, block);
            for (; row <= end; ++row) {
                const Variant* v = at ? at[row - base] : cell_ptr(cells, uint32_t(row), c0);
                if (v && !f(*v)) return;
            }
        }
        return;
    }
    if (area <= cells.size()) {
        for (uint64_t row = r0; row <= r1; ++row)
            for (uint64_t col = c0; col <= c1; ++col) {
                const Variant* v = cell_ptr(cells, uint32_t(row), uint32_t(col));
                if (v && !f(*v)) return;
            }
        return;
    }
    // Fewer stored cells than addresses: take the ones inside, then put them
    // in reading order.
    std::vector<std::pair<uint64_t, const Variant*>> inside;
    for (const auto& e : cells) {
        const uint32_t row = e.row(), col = e.col();
        if (row < r0 || row > r1 || col < c0 || col > c1) continue;
        if (!e.cell.value.is_empty()) inside.emplace_back(e.key, &e.cell.value);
    }
    std::sort(inside.begin(), inside.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [key, v] : inside)
        if (!f(*v)) return;
}

// f(number) for each number of the rectangle in reading order; the first
// error value met ends the walk and is the answer.
template <typename F>
std::optional<Variant> each_number(const Area& a, F&& f) {
    std::optional<Variant> error;
    each_stored(a, [&](const Variant& v) {
        if (auto d = as_f64(v)) {
            f(*d);
        } else if (v.is_error()) {
            error = v;
            return false;
        }
        return true;
    });
    return error;
}

// The sum (or the first error) of one column's rows, kept for a running
// total: =SUM($B$1:B10) below =SUM($B$1:B9) adds B10 to the total above it,
// the same additions in the same order as its whole prefix would make, so
// the same bits. Short columns are added whole and kept by nobody.
struct ColumnTotal : PassCacheEntry {
    double total = 0;
    std::optional<Variant> error;
};
constexpr uint32_t RUNNING_TOTAL_ROWS = 64;

// Rows a.top to r1 of the one column of `a`, within a recalculation pass.
Variant sum_column_in_pass(PassCache& pc, const Area& a, uint32_t r1) {
    const CellMap& cells = *a.cells;
    const uint32_t r0 = a.top, c0 = a.left;
    const bool kept = r1 - r0 + 1 >= RUNNING_TOTAL_ROWS;
    const CachedRange whole{&cells, r0, c0, r1, c0};
    double total = 0;
    std::optional<Variant> error;
    Area rest = a;
    rest.bottom = r1;
    if (kept) {
        if (auto* e = static_cast<const ColumnTotal*>(pc.find(PassCacheKind::RunningTotal, whole, {})))
            return e->error ? *e->error : as_integer_if_whole(e->total);
        const CachedRange above{&cells, r0, c0, r1 - 1, c0};
        if (auto* e = static_cast<const ColumnTotal*>(pc.find(PassCacheKind::RunningTotal, above, {}))) {
            total = e->total;
            error = e->error;
            rest.top = r1;
            // The chain moves down a row: one entry per running total.
            pc.erase(PassCacheKind::RunningTotal, above, {});
        }
    }
    if (!error) error = each_number(rest, [&](double d) { total += d; });
    if (kept) {
        auto made = std::make_unique<ColumnTotal>();
        made->total = total;
        made->error = error;
        std::unique_ptr<PassCacheEntry> entry = std::move(made);
        pc.put(PassCacheKind::RunningTotal, whole, {}, entry, sizeof(ColumnTotal));
    }
    return error ? *error : as_integer_if_whole(total);
}

// SUM over one rectangle: number cells add in row-then-column
// order, the first error (in that order) is the result, all else is skipped.
Variant sum_rectangle(const Area& a) {
    const uint32_t r1 = a.used_bottom();
    if (a.left == a.used_right() && r1 >= a.top && uint64_t(r1 - a.top) + 1 <= a.cells->size())
        if (PassCache* pc = active_pass_cache()) return sum_column_in_pass(*pc, a, r1);
    double total = 0;
    if (auto error = each_number(a, [&](double d) { total += d; })) return *error;
    return as_integer_if_whole(total);
}

// The area of a call's one argument when it is a range (or a table's part)
// that the gatherings would read whole: the aggregates then read its cells
// where they are. Otherwise none, and the general path answers (a union, an
// error, a range past the read limit).
// A call answering with a reference, read where it is: A1# and an OFFSET
// window (=SUM(OFFSET($B$1,0,0,COUNT($B:$B),1)) shares its total with every
// formula reading the same window, as a range written out would).
bool reference_call(const FormulaExpr& e) {
    const Call* c = e.get_if<Call>();
    return c && ((c->name == "ANCHORARRAY" && c->args.size() == 1) || c->name == "OFFSET");
}

// A call's answer is kept in `given` while the caller lives: its general
// path, taking what is none of these (an error, an array, several areas),
// reads that answer instead of calling again (a volatile input draws once).
Result<std::optional<Area>> lone_area(const CallContext& ctx, std::optional<GivenOperandScope>& given) {
    if (ctx.argc() != 1) return std::optional<Area>();
    const FormulaExpr& arg = ctx.arg(0);
    const Reference* r = nullptr;
    Reference written;
    if (arg.kind() == FormulaExpr::Kind::Range || arg.kind() == FormulaExpr::Kind::TableRef) {
        written = VD_TRY(node_reference(arg, ctx.cells));
        r = &written;
    } else if (reference_call(arg)) {
        given.emplace(arg, ctx.cells, VD_TRY(eval_operand(arg, ctx.cells)));
        if (!given->op.is_ref()) return std::optional<Area>();
        r = &*given->op.ref;
    } else {
        return std::optional<Area>();
    }
    if (r->error || r->areas.size() != 1) return std::optional<Area>();
    const Area& a = r->areas.front();
    const uint64_t rows = uint64_t(a.used_bottom()) - a.top + 1, cols = uint64_t(a.used_right()) - a.left + 1;
    if (rows * cols > MAX_RANGE_CELLS) return std::optional<Area>();
    // Weighed as reading the cells out is.
    VD_CHECK(verdamo_types::work_charge_elements(rows * cols));
    return std::optional<Area>(a);
}

// What MAX, MIN, AVERAGE, COUNT, COUNTA and PRODUCT answer over one
// rectangle, from one walk of its stored cells: within a recalculation pass
// the first of them to read a large rectangle keeps the answers for every
// other formula reading it, as SUM's total is kept. Numbers are taken as
// each_number() takes them (up to the first error value), so every answer
// is the one the function's own walk gives, to the bit.
struct RangeAggregates : PassCacheEntry {
    double sum = 0, product = 1;
    uint64_t numbers = 0;
    std::optional<double> largest, smallest;
    std::optional<Variant> error;
    int64_t count = 0, counta = 0;  // over every stored value
    // An array held in a cell: PRODUCT and COUNTA read inside it, as their
    // general gatherings do.
    bool arrays = false;
};
// Smaller rectangles are walked again by each reader: keeping them would
// cost about what the walk does.
constexpr uint64_t AGGREGATE_KEPT_CELLS = 256;

RangeAggregates aggregates_of(const Area& a) {
    RangeAggregates g;
    // As extreme(): the first of equal numbers; a NaN gives way.
    auto better = [](std::optional<double>& best, double x, bool largest) {
        if (!best || std::isnan(*best)) best = x;
        else if (!std::isnan(x) && (largest ? x > *best : x < *best)) best = x;
    };
    each_stored(a, [&](const Variant& v) {
        g.count += is_number(v);
        g.counta += int64_t(count_elements(v, [](const Variant& e) { return !e.is_empty(); }));
        g.arrays = g.arrays || v.is_array() || v.is_vba_array();
        if (g.error) return true;
        if (auto d = as_f64(v)) {
            g.sum += *d;
            g.product *= *d;
            ++g.numbers;
            better(g.largest, *d, true);
            better(g.smallest, *d, false);
        } else if (v.is_error()) {
            g.error = v;
        }
        return true;
    });
    return g;
}

// The aggregates of the call's one range argument (lone_area), kept by the
// pass for the next reader of the same cells; none where the general
// gathering answers.
Result<std::optional<RangeAggregates>> lone_aggregates(const CallContext& ctx,
                                                       std::optional<GivenOperandScope>& given) {
    const std::optional<Area> a = VD_TRY(lone_area(ctx, given));
    if (!a) return std::optional<RangeAggregates>();
    const uint32_t bottom = a->used_bottom(), right = a->used_right();
    PassCache* pc = active_pass_cache();
    const bool keep = pc && bottom >= a->top && right >= a->left &&
                      (uint64_t(bottom) - a->top + 1) * (uint64_t(right) - a->left + 1) >= AGGREGATE_KEPT_CELLS;
    const CachedRange where{a->cells, a->top, a->left, bottom, right};
    if (keep)
        if (auto* e = static_cast<const RangeAggregates*>(pc->find(PassCacheKind::Aggregates, where, {})))
            return std::optional<RangeAggregates>(*e);
    RangeAggregates g = aggregates_of(*a);
    if (keep) {
        std::unique_ptr<PassCacheEntry> entry = std::make_unique<RangeAggregates>(g);
        pc->put(PassCacheKind::Aggregates, where, {}, entry, sizeof(RangeAggregates));
    }
    return std::optional<RangeAggregates>(std::move(g));
}

Result<Variant> func_sum(const CallContext& ctx) {
    if (ctx.argc() == 1 && (ctx.arg(0).kind() == FormulaExpr::Kind::Range || ctx.arg(0).kind() == FormulaExpr::Kind::TableRef)) {
        const Reference r = VD_TRY(node_reference(ctx.arg(0), ctx.cells));
        if (r.error) return Variant::error(*r.error);
        if (r.areas.size() == 1) return sum_rectangle(r.areas.front());
    }
    std::optional<GivenOperandScope> given;
    if (ctx.argc() == 1 && reference_call(ctx.arg(0)))
        if (const std::optional<Area> a = VD_TRY(lone_area(ctx, given))) return sum_rectangle(*a);
    // An array with a tail (=SUM(--(A:A=""))) adds its alike elements at once.
    const TailsScope tails(true);
    double total = 0;
    for (size_t i = 0; i < ctx.argc(); ++i) {
        Numbers part = VD_TRY(collect_direct_numeric_args(ctx.args.subspan(i, 1), ctx.cells, true));
        if (part.error) return Variant::error(*part.error);
        for (double d : part.values) total += d;
        for (const auto& [d, k] : part.runs) total += d * double(k);
    }
    return as_integer_if_whole(total);
}

// No numbers multiply to 0, as the reference spreadsheets answer.
Result<Variant> func_product(const CallContext& ctx) {
    std::optional<GivenOperandScope> given;
    if (const auto g = VD_TRY(lone_aggregates(ctx, given)); g && !g->arrays) {
        if (g->error) return *g->error;
        return g->numbers ? as_integer_if_whole(g->product) : Variant(int64_t(0));
    }
    const Numbers n = VD_TRY(collect_numeric_values_with_errors(ctx.args, ctx.cells));
    if (n.error) return Variant::error(*n.error);
    if (n.values.empty()) return Variant(int64_t(0));
    double p = 1;
    for (double d : n.values) p *= d;
    return as_integer_if_whole(p);
}

Result<Variant> func_sumsq(const CallContext& ctx) {
    std::optional<GivenOperandScope> given;
    if (const std::optional<Area> a = VD_TRY(lone_area(ctx, given))) {
        double s = 0;
        if (auto error = each_number(*a, [&](double d) { s += d * d; })) return *error;
        return as_integer_if_whole(s);
    }
    const std::vector<double> v = VD_TRY(numeric_values(ctx.args, ctx.cells));
    double s = 0;
    for (double d : v) s += d * d;
    return as_integer_if_whole(s);
}

Result<Variant> func_count(const CallContext& ctx) {
    std::optional<GivenOperandScope> given;
    if (const auto g = VD_TRY(lone_aggregates(ctx, given))) return Variant(g->count);
    // Arrays with tails stay whole among the values: counted run by run.
    const TailsScope tails(true);
    const std::vector<Variant> values = VD_TRY(collect_all_numeric(ctx.args, ctx.cells));
    int64_t n = 0;
    for (const auto& v : values) n += int64_t(count_elements(v, is_number));
    return Variant(n);
}

// Blank cells are passed over, and a tail's alike elements counted at once.
// An array built out of cells (UNIQUE, FILTER, ...) counts its blank
// entries too: they are entries of it, not cells.
Result<Variant> func_counta(const CallContext& ctx) {
    std::optional<GivenOperandScope> given;
    if (const auto g = VD_TRY(lone_aggregates(ctx, given)); g && !g->arrays) return Variant(g->counta);
    const TailsScope tails(true);
    auto filled = [](const Variant& e) { return !e.is_empty(); };
    int64_t n = 0;
    // Bounded as collect_all bounds the values it gathers.
    uint64_t gathered = 0;
    auto gather = [&](uint64_t k) -> verdamo_types::Status {
        gathered += k;
        if (gathered > MAX_COLLECTED_VALUES) return too_many_values(gathered);
        return {};
    };
    for (const auto& a : ctx.args) {
        Operand op = VD_TRY(eval_operand(a, ctx.cells));
        if (!op.is_ref() && op.value.is_array() && op.value.as_array().blanks_are_entries) {
            const Array& entries = op.value.as_array();
            VD_CHECK(gather(entries.tail ? 1 : entries.values.size()));
            each_run(entries, [&](const Variant& e, uint64_t k) {
                n += int64_t(k * (e.is_array() ? count_elements(e, filled) : 1));
                return true;
            });
            continue;
        }
        const std::vector<Variant> values = op.is_ref() ? VD_TRY(reference_values(*op.ref, Blanks::Skipped))
                                                        : variant_values(std::move(op.value));
        VD_CHECK(gather(values.size()));
        for (const auto& v : values) n += int64_t(count_elements(v, filled));
    }
    return Variant(n);
}

// Blanks and empty texts of the arguments' cells. An argument that comes to
// an error instead of a reference (INDEX past its table: #REF!) is the
// result; error values held in cells are no blanks.
Result<Variant> func_countblank(const CallContext& ctx) {
    // An array with a tail counts its alike elements at once.
    const TailsScope tails(true);
    int64_t n = 0;
    auto blank = [](const Variant& v) { return v.is_empty() || (v.is_str() && v.as_str().empty()); };
    for (size_t i = 0; i < ctx.argc(); ++i) {
        const Operand op = VD_TRY(ctx.operand(i));
        if (op.is_ref() && op.ref->error) return Variant::error(*op.ref->error);
        if (!op.is_ref() && op.value.is_error()) return op.value;
        if (op.is_ref()) {
            // A whole column's cells past the sheet's used rows are blank:
            // counted, not read.
            for (const Area& a : op.ref->areas) {
                const ShapedValues used = VD_TRY(used_area_values(a));
                n += int64_t(a.rows() * a.cols() - used.values.size());
                for (const Variant& v : used.values) n += blank(v);
            }
        } else {
            n += int64_t(count_elements(op.value, blank));
        }
    }
    return Variant(n);
}

Result<Variant> func_average(const CallContext& ctx) {
    std::optional<GivenOperandScope> given;
    if (const auto g = VD_TRY(lone_aggregates(ctx, given))) {
        if (g->error) return *g->error;
        if (g->numbers == 0) return Variant::error(ExcelError::DivZero);
        return Variant(g->sum / double(g->numbers));
    }
    // An array with a tail counts its alike elements at once.
    const TailsScope tails(true);
    const Numbers n = VD_TRY(collect_direct_numeric_args(ctx.args, ctx.cells, false));
    if (n.error) return Variant::error(*n.error);
    if (n.count() == 0) return Variant::error(ExcelError::DivZero);
    return Variant(n.sum() / double(n.count()));
}

Result<Variant> func_averagea(const CallContext& ctx) {
    const Numbers n = VD_TRY(collect_a_values(ctx.args, ctx.cells));
    if (n.error) return Variant::error(*n.error);
    if (n.values.empty()) return Variant::error(ExcelError::DivZero);
    return Variant(sum_of(n.values) / double(n.values.size()));
}

// No numbers give 0, as MAXA and MINA.
Result<Variant> max_min(const CallContext& ctx, bool largest) {
    std::optional<GivenOperandScope> given;
    if (const auto g = VD_TRY(lone_aggregates(ctx, given))) {
        if (g->error) return *g->error;
        const std::optional<double>& best = largest ? g->largest : g->smallest;
        return best ? as_integer_if_whole(*best) : Variant(int64_t(0));
    }
    // How often a number occurs does not matter: a tail's run counts once.
    const TailsScope tails(true);
    Numbers n = VD_TRY(collect_numeric_values_with_errors(ctx.args, ctx.cells));
    if (n.error) return Variant::error(*n.error);
    for (const auto& [d, _] : n.runs) n.values.push_back(d);
    if (n.values.empty()) return Variant(int64_t(0));
    return extreme(n.values, largest);
}

Result<Variant> func_max(const CallContext& ctx) { return max_min(ctx, true); }
Result<Variant> func_min(const CallContext& ctx) { return max_min(ctx, false); }

Result<Variant> max_min_a(const CallContext& ctx, bool largest) {
    const Numbers n = VD_TRY(collect_a_values(ctx.args, ctx.cells));
    if (n.error) return Variant::error(*n.error);
    if (n.values.empty()) return Variant(int64_t(0));
    return extreme(n.values, largest);
}

Result<Variant> func_maxa(const CallContext& ctx) { return max_min_a(ctx, true); }
Result<Variant> func_mina(const CallContext& ctx) { return max_min_a(ctx, false); }

Result<Variant> func_percentof(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("PERCENTOF requires 2 arguments");
    double sums[2];
    for (size_t i = 0; i < 2; ++i) {
        const CallContext one{"SUM", ctx.args.subspan(i, 1), ctx.cells, {}};
        const Variant total = VD_TRY(func_sum(one));
        sums[i] = VD_TRY(to_float(total));
    }
    if (!std::isfinite(sums[0]) || !std::isfinite(sums[1])) return Variant::error(ExcelError::Num);
    if (sums[1] == 0) return Variant::error(ExcelError::DivZero);
    return as_integer_if_whole(sums[0] / sums[1]);
}

// --- Dispersion and shape -------------------------------------------------

struct VarianceForm {
    bool sample;  // divisor n − 1 instead of n
    bool root;    // standard deviation
};

// Too few numbers divide by zero: #DIV/0!.
Result<Variant> variance_of(const std::vector<double>& v, const VarianceForm& f) {
    if (v.size() < (f.sample ? 2u : 1u)) return Variant::error(ExcelError::DivZero);
    const double n = double(v.size());
    const double var = squared_deviations(v, mean_of(v)) / (f.sample ? n - 1 : n);
    return Variant(f.root ? std::sqrt(var) : var);
}

// VAR, VAR.S, VAR.P, VARP and the standard deviations: plain numbers, the
// first error value among them is the result.
Result<Variant> plain_variance(const CallContext& ctx, const VarianceForm& f) {
    const Numbers n = VD_TRY(collect_plain_numbers(ctx.args, ctx.cells));
    if (n.error) return Variant::error(*n.error);
    return variance_of(n.values, f);
}

Result<Variant> func_var_s(const CallContext& ctx) { return plain_variance(ctx, {true, false}); }
Result<Variant> func_var_p(const CallContext& ctx) { return plain_variance(ctx, {false, false}); }
Result<Variant> func_stdev_s(const CallContext& ctx) { return plain_variance(ctx, {true, true}); }
Result<Variant> func_stdev_p(const CallContext& ctx) { return plain_variance(ctx, {false, true}); }

// The A forms.
Result<Variant> a_variance(const CallContext& ctx, bool sample, bool root) {
    const Numbers n = VD_TRY(collect_a_values(ctx.args, ctx.cells));
    if (n.error) return Variant::error(*n.error);
    return variance_of(n.values, {sample, root});
}

Result<Variant> func_var_a(const CallContext& ctx) { return a_variance(ctx, true, false); }
Result<Variant> func_var_pa(const CallContext& ctx) { return a_variance(ctx, false, false); }
Result<Variant> func_stdev_a(const CallContext& ctx) { return a_variance(ctx, true, true); }
Result<Variant> func_stdev_pa(const CallContext& ctx) { return a_variance(ctx, false, true); }

Result<Variant> func_avedev(const CallContext& ctx) {
    const std::vector<double> v = VD_TRY(numeric_args("AVEDEV", ctx.args, ctx.cells));
    const double mean = mean_of(v);
    double s = 0;
    for (double d : v) s += std::fabs(d - mean);
    return Variant(s / double(v.size()));
}

Result<Variant> func_devsq(const CallContext& ctx) {
    const std::vector<double> v = VD_TRY(numeric_args("DEVSQ", ctx.args, ctx.cells));
    return as_integer_if_whole(squared_deviations(v, mean_of(v)));
}

Result<std::vector<double>> positive_numbers(const CallContext& ctx, const char* name) {
    std::vector<double> v = VD_TRY(numeric_args(name, ctx.args, ctx.cells));
    for (double d : v)
        if (!(d > 0)) return failf("{}: values must be positive", name);
    return v;
}

Result<Variant> func_geomean(const CallContext& ctx) {
    const std::vector<double> v = VD_TRY(positive_numbers(ctx, "GEOMEAN"));
    double s = 0;
    for (double d : v) s += std::log(d);
    return Variant(std::exp(s / double(v.size())));
}

Result<Variant> func_harmean(const CallContext& ctx) {
    const std::vector<double> v = VD_TRY(positive_numbers(ctx, "HARMEAN"));
    double s = 0;
    for (double d : v) s += 1 / d;
    return Variant(double(v.size()) / s);
}

// Numeric arguments under `name`, at least `least` of them, with their mean
// and Σ (x − mean)²; a zero sum fails as a zero standard deviation.
struct Spread {
    std::vector<double> v;
    double n = 0, mean = 0, m2 = 0;
};

Result<Spread> spread_of(const CallContext& ctx, const char* name, size_t least) {
    Spread s;
    s.v = VD_TRY(numeric_args(name, ctx.args, ctx.cells));
    if (s.v.size() < least) return failf("{} requires at least {} values", name, least);
    s.n = double(s.v.size());
    s.mean = mean_of(s.v);
    s.m2 = squared_deviations(s.v, s.mean);
    if (s.m2 == 0) return failf("{}: standard deviation is zero", name);
    return s;
}

Result<Variant> func_kurt(const CallContext& ctx) {
    const Spread s = VD_TRY(spread_of(ctx, "KURT", 4));
    const double sd = std::sqrt(s.m2 / (s.n - 1));
    double q = 0;
    for (double d : s.v) {
        const double z = (d - s.mean) / sd;
        q += z * z * (z * z);
    }
    const double n = s.n;
    return Variant((n + 1) * n / ((n - 3) * ((n - 1) * (n - 2))) * q - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)));
}

Result<Variant> func_skew(const CallContext& ctx) {
    const Spread s = VD_TRY(spread_of(ctx, "SKEW", 3));
    const double sd = std::sqrt(s.m2 / (s.n - 1));
    double c = 0;
    for (double d : s.v) {
        const double z = (d - s.mean) / sd;
        c += z * (z * z);
    }
    const uint64_t n = s.v.size();
    return Variant(s.n / double((n - 1) * (n - 2)) * c);
}

Result<Variant> func_skew_p(const CallContext& ctx) {
    std::vector<double> v = VD_TRY(numeric_args("SKEW.P", ctx.args, ctx.cells));
    if (v.size() < 2) return fail("SKEW.P requires at least 2 values");
    const double n = double(v.size());
    const double mean = mean_of(v);
    const double var = squared_deviations(v, mean) / n;
    if (var == 0) return fail("SKEW.P: standard deviation is zero");
    double c = 0;
    for (double d : v) {
        const double dev = d - mean;
        c += dev * (dev * dev);
    }
    return Variant((c / n) / std::pow(var, 1.5));
}

}  // namespace

void register_stats_functions(Registry& r) {
    r.add(Op::Sum, func_sum);
    r.add(Op::Product, func_product);
    r.add(Op::Sumsq, func_sumsq);
    r.add(Op::Count, func_count);
    r.add(Op::Counta, func_counta);
    r.add(Op::Countblank, func_countblank);
    r.add(Op::Average, func_average);
    r.add(Op::Averagea, func_averagea);
    r.add(Op::Max, func_max);
    r.add(Op::Min, func_min);
    r.add(Op::Maxa, func_maxa);
    r.add(Op::Mina, func_mina);
    r.add(Op::Percentof, func_percentof);
    r.add(Op::VarS, func_var_s);
    r.add(Op::VarP, func_var_p);
    r.add(Op::StdevS, func_stdev_s);
    r.add(Op::StdevP, func_stdev_p);
    r.add(Op::VarA, func_var_a);
    r.add(Op::VarPa, func_var_pa);
    r.add(Op::StdevA, func_stdev_a);
    r.add(Op::StdevPa, func_stdev_pa);
    r.add(Op::Avedev, func_avedev);
    r.add(Op::Devsq, func_devsq);
    r.add(Op::Geomean, func_geomean);
    r.add(Op::Harmean, func_harmean);
    r.add(Op::Kurt, func_kurt);
    r.add(Op::Skew, func_skew);
    r.add(Op::SkewP, func_skew_p);
    register_order_stats_functions(r);
    register_paired_stats_functions(r);
    register_normal_functions(r);
    register_regression_functions(r);
    register_forecast_ets_functions(r);
}

}  // namespace formula::eval
