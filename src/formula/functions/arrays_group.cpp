// GROUPBY and PIVOTBY: tables grouped by key columns and reduced by named
// aggregates or LAMBDAs, with header, subtotal and total rows, sorts and
// filters, and PIVOTBY's column entries and share-of-total reference sets.
//
// Keys are grouped through hashes that agree with variant_eq, each candidate
// confirmed in first-appearance order, so the groups are those a search of
// every earlier key gives. A cell's values are gathered through row indexes
// built once per kind of selection, in data-row order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/arrays.h"
#include "formula/functions/element_shape.h"
#include "formula/functions/lambda.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/work_memory.h"
#include "types/keyed_hash.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

Variant value_error() { return Variant::error(ExcelError::Value); }

// ---------------------------------------------------------------------------
// Tables

// Row-major values, rows x cols.
struct Table {
    std::vector<Variant> values;
    uint64_t rows = 0, cols = 0;

    const Variant& at(uint64_t r, uint64_t c) const { return values[r * cols + c]; }
    Items items() const { return Items{values, rows, cols, cols, 1}; }
    void drop_first_row() {
        values.erase(values.begin(), values.begin() + std::ptrdiff_t(cols));
        --rows;
    }
    void keep_rows(const std::vector<char>& flags) {
        uint64_t kept = 0;
        for (uint64_t r = 0; r < rows; ++r) {
            if (!flags[r]) continue;
            if (kept != r)
                for (uint64_t c = 0; c < cols; ++c) values[kept * cols + c] = std::move(values[r * cols + c]);
            ++kept;
        }
        values.resize(kept * cols);
        rows = kept;
    }
};

// An argument's values (arrays opened one level) in its shape; nothing when
// the shape it reports does not hold exactly those values, so no row is read
// past them.
Result<std::optional<Table>> read_table(const FormulaExpr& expr, const CellMap& cells) {
    ShapedValues got = VD_TRY(collect_shaped(expr, cells));
    got.values = flatten_array_vals(std::move(got.values));
    const auto n = verdamo_types::checked_mul_u64(got.shape.rows, got.shape.cols);
    if (!n || *n != got.values.size() || got.shape.cols == 0) return std::optional<Table>();
    return std::optional<Table>(Table{std::move(got.values), got.shape.rows, got.shape.cols});
}

// An optional whole-number argument: its default when absent or written
// empty, nothing (#VALUE!) when not a whole number within [lo, hi].
Result<std::optional<int64_t>> whole_arg(const CallContext& ctx, size_t i, int64_t dflt, int64_t lo, int64_t hi) {
    if (ctx.omitted(i)) return std::optional<int64_t>(dflt);
    const auto n = whole_number(VD_TRY(ctx.eval(i)));
    if (!n || *n < lo || *n > hi) return std::optional<int64_t>();
    return n;
}

// Exact equality (same kind and content), but texts the same as "=" takes
// them, as the groups themselves are: a subtotal must gather the groups
// whose keys differ only in letter case. Still a partition, which plain
// keys are not (variant_eq is not transitive across number kinds).
bool prefix_equal(const Variant& a, const Variant& b) {
    if (a.is_str() && b.is_str()) return verdamo_types::same_text(a.as_str(), b.as_str());
    return a == b;
}

// A hash that agrees with prefix_equal; NaN equals nothing and gets no hash.
std::optional<uint64_t> exact_hash(const Variant& v) {
    uint64_t h = uint64_t(v.kind()) * 0x9e3779b97f4a7c15ULL;
    auto mix = [&](uint64_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    // Each value keyed (a file's values must not crowd one class's chain).
    switch (v.kind()) {
    case Variant::Kind::Integer: mix(verdamo_types::keyed_hash(uint64_t(v.as_int()))); break;
    case Variant::Kind::Float: {
        const double d = v.as_float();
        if (std::isnan(d)) return std::nullopt;
        mix(verdamo_types::keyed_hash_number(d));  // -0.0 equals 0.0
        break;
    }
    case Variant::Kind::Date: mix(verdamo_types::keyed_hash(uint64_t(v.as_date().serial))); break;
    case Variant::Kind::Str: mix(verdamo_types::keyed_hash_folded(v.as_str())); break;
    case Variant::Kind::Boolean: mix(v.as_bool() ? 1 : 0); break;
    case Variant::Kind::Error: mix(uint64_t(v.as_error())); break;
    default: break;  // the kind alone; equality decides
    }
    return h;
}

// Classes of the tables' rows (each listed in `rows`) by their first `len`
// values under prefix_equal, numbered from 0 in order of first
// appearance. A row whose prefix holds a NaN forms a class of its own.
std::vector<uint64_t> exact_prefix_classes(const Table& t, std::span<const uint64_t> rows, uint64_t len) {
    std::vector<uint64_t> cls(rows.size());
    std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;  // hash -> (index into rows) per class
    uint64_t next = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        uint64_t h = 0xcbf29ce484222325ULL;
        bool hashed = true;
        for (uint64_t c = 0; c < len && hashed; ++c) {
            const auto e = exact_hash(t.at(rows[i], c));
            if (!e) hashed = false;
            else h = (h ^ *e) * 0x100000001b3ULL + (h >> 29);
        }
        if (!hashed) {
            cls[i] = next++;
            continue;
        }
        auto& chain = by_hash[h];
        bool found = false;
        for (uint64_t j : chain) {
            bool same = true;
            for (uint64_t c = 0; c < len && same; ++c) same = prefix_equal(t.at(rows[i], c), t.at(rows[j], c));
            if (same) {
                cls[i] = cls[j];
                found = true;
                break;
            }
        }
        if (found) continue;
        cls[i] = next++;
        chain.push_back(i);
    }
    return cls;
}

// rows x cols within MAX_COLLECTED_VALUES.
bool grid_fits(uint64_t rows, uint64_t cols) {
    const auto n = verdamo_types::checked_mul_u64(rows, cols);
    return n && *n <= MAX_COLLECTED_VALUES;
}

// ---------------------------------------------------------------------------
// Function arguments

// A single function: a text literal, a bare name (a call without arguments)
// or a LAMBDA expression; a list names VSTACK or HSTACK.
bool is_stack(const Call& c) { return c.name == "VSTACK" || c.name == "HSTACK"; }

bool single_form(const FormulaExpr& e) {
    if (e.kind() == FormulaExpr::Kind::Text) return true;
    const Call* c = e.get_if<Call>();
    return c && !is_stack(*c) && (c->name == "LAMBDA" || c->args.empty());
}

struct FunctionList {
    std::vector<const FormulaExpr*> fns;
    bool vertical = false;
};

// The function argument as written (never evaluated); nothing for a form
// that is not allowed (#VALUE!).
std::optional<FunctionList> read_functions(const FormulaExpr& e) {
    FunctionList out;
    if (const Call* c = e.get_if<Call>(); c && is_stack(*c)) {
        if (c->args.empty()) return std::nullopt;
        for (const auto& a : c->args) {
            if (!single_form(a)) return std::nullopt;
            out.fns.push_back(&a);
        }
        out.vertical = c->name == "VSTACK";
        return out;
    }
    if (!single_form(e)) return std::nullopt;
    out.fns.push_back(&e);
    return out;
}

enum class Agg : uint8_t { Sum, Product, Count, Counta, Average, Max, Min, Unsupported, Lambda, Percentof, Invalid };

Agg named_kind(std::string_view name) {
    std::string up(name);
    for (char& ch : up)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    static const std::pair<std::string_view, Agg> NAMES[] = {
        {"SUM", Agg::Sum},         {"PRODUCT", Agg::Product}, {"COUNT", Agg::Count}, {"COUNTA", Agg::Counta},
        {"AVERAGE", Agg::Average}, {"MAX", Agg::Max},         {"MIN", Agg::Min},
    };
    for (const auto& [n, k] : NAMES)
        if (up == n) return k;
    return Agg::Unsupported;
}

// Values handed to an aggregate: a list, or one column of a table at the
// listed rows, in list order.
struct Picked {
    const std::vector<Variant>* list = nullptr;
    const Table* table = nullptr;
    uint64_t col = 0;
    std::span<const uint64_t> rows;

    template <class F>
    void each(const F& f) const {
        if (list) {
            for (const auto& v : *list) f(v);
        } else {
            for (uint64_t r : rows) f(table->at(r, col));
        }
    }
    size_t size() const { return list ? list->size() : rows.size(); }
    // A column of copies for a LAMBDA.
    Variant array() const {
        std::vector<Variant> out;
        verdamo_types::reserve_asked(out, size());
        each([&](const Variant& v) { out.push_back(v); });
        const uint64_t n = out.size();
        if (n == 0) return Variant(verdamo_types::Array::list({}));
        return Variant(verdamo_types::Array::shaped(n, 1, std::move(out)));
    }
};

template <class Each>
Result<Variant> named_aggregate(Agg kind, std::string_view name, const Each& each) {
    switch (kind) {
    case Agg::Sum:
    case Agg::Average: {
        double s = -0.0;
        int64_t n = 0;
        each([&](const Variant& v) {
            if (auto d = as_f64(v)) s += *d, ++n;
        });
        if (kind == Agg::Sum) return as_integer_if_whole(s);
        if (n == 0) return Variant::error(ExcelError::DivZero);
        return Variant(s / double(n));
    }
    case Agg::Product: {
        double p = 1.0;
        each([&](const Variant& v) {
            if (auto d = as_f64(v)) p *= *d;
        });
        return as_integer_if_whole(p);
    }
    case Agg::Count:
    case Agg::Counta: {
        int64_t n = 0;
        each([&](const Variant& v) {
            if (kind == Agg::Count ? as_f64(v).has_value() : !v.is_empty()) ++n;
        });
        return Variant(n);
    }
    case Agg::Max:
    case Agg::Min: {
        const bool max = kind == Agg::Max;
        std::optional<double> best;
        each([&](const Variant& v) {
            const auto d = as_f64(v);
            if (!d) return;
            // NaN is passed over unless every number is NaN.
            if (!best || std::isnan(*best) || (max ? *d > *best : *d < *best)) best = *d;
        });
        // No numbers: 0, as MAX and MIN answer.
        if (!best) return Variant(int64_t(0));
        return as_integer_if_whole(*best);
    }
    default: return failf("GROUPBY: unsupported aggregate {}", name);
    }
}

// The sum of the numbers over the sum over the reference set.
Variant percent_of(const Picked& values, const Picked& totals) {
    auto sum = [](const Picked& p) {
        double s = -0.0;
        p.each([&](const Variant& v) {
            if (auto d = as_f64(v)) s += *d;
        });
        return s;
    };
    const double num = sum(values), den = sum(totals);
    if (!std::isfinite(num) || !std::isfinite(den)) return Variant::error(ExcelError::Num);
    if (den == 0) return Variant::error(ExcelError::DivZero);
    return as_integer_if_whole(num / den);
}

// One function of the list, taken apart once and applied to many cells.
class Aggregator {
public:
    Aggregator(const FormulaExpr& e, const CellMap& cells, bool pivot) : expr_(&e) {
        if (const auto* t = e.get_if<Text>()) {
            name_ = t->value;
            kind_ = named_kind(name_);
        } else if (const auto* c = e.get_if<Call>()) {
            if (c->name == "LAMBDA") {
                kind_ = Agg::Lambda;
                lambda_.emplace(e, cells);
            } else if (!c->args.empty()) {
                kind_ = Agg::Invalid;
            } else if (pivot && c->name == "PERCENTOF") {
                kind_ = Agg::Percentof;
            } else {
                name_ = c->name;
                kind_ = named_kind(name_);
            }
        }
    }

    // Whether the reference set matters: a LAMBDA of two parameters or more,
    // or PERCENTOF.
    bool wants_totals() {
        if (kind_ == Agg::Percentof) return true;
        if (kind_ != Agg::Lambda) return false;
        const auto& p = parts();
        return p && p->params.size() >= 2;
    }

    Result<Variant> apply(const Picked& values, const Picked& totals) {
        switch (kind_) {
        case Agg::Invalid: return value_error();
        case Agg::Percentof: return percent_of(values, totals);
        case Agg::Lambda: {
            const auto& p = parts();
            if (!p) return fail(p.error());
            std::vector<BindingValue> args;
            args.push_back(BindingValue::of(values.array()));
            if (p->params.size() >= 2) args.push_back(BindingValue::of(totals.array()));
            return lambda_->apply(std::move(args));
        }
        default: return named_aggregate(kind_, name_, [&](const auto& f) { values.each(f); });
        }
    }

private:
    const Result<LambdaParts>& parts() {
        if (!parts_) parts_.emplace(extract_lambda(*expr_));
        return *parts_;
    }

    const FormulaExpr* expr_;
    Agg kind_ = Agg::Invalid;
    std::string name_;
    std::optional<LambdaApplier> lambda_;
    std::optional<Result<LambdaParts>> parts_;
};

std::vector<Aggregator> aggregators(const FunctionList& list, const CellMap& cells, bool pivot) {
    std::vector<Aggregator> out;
    out.reserve(list.fns.size());
    for (const FormulaExpr* f : list.fns) out.emplace_back(*f, cells, pivot);
    return out;
}

std::vector<uint64_t> all_rows(uint64_t n) {
    std::vector<uint64_t> out(n);
    for (uint64_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

// The rows of each entry of `d`, in row order, packed in one list.
struct EntryRows {
    std::vector<uint64_t> offsets, rows;
    std::span<const uint64_t> of(uint64_t e) const {
        return std::span<const uint64_t>(rows).subspan(offsets[e], offsets[e + 1] - offsets[e]);
    }
};

EntryRows entry_rows(const DistinctItems& d) {
    EntryRows out;
    out.offsets.assign(d.first.size() + 1, 0);
    for (size_t e = 0; e < d.first.size(); ++e) out.offsets[e + 1] = out.offsets[e] + d.count[e];
    out.rows.resize(out.offsets.back());
    std::vector<uint64_t> fill(out.offsets.begin(), out.offsets.end() - 1);
    for (uint64_t r = 0; r < d.entry_of.size(); ++r)
        if (d.entry_of[r] != NO_ENTRY) out.rows[fill[d.entry_of[r]]++] = r;
    return out;
}

// A sort order of 1 or -1 (Integer or Float); nothing otherwise.
std::optional<int> unit_order(const Variant& v) {
    if ((v.is_integer() && v.as_int() == 1) || (v.is_float() && v.as_float() == 1.0)) return 1;
    if ((v.is_integer() && v.as_int() == -1) || (v.is_float() && v.as_float() == -1.0)) return -1;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// GROUPBY

Result<Variant> func_groupby(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 8) return fail("GROUPBY requires 3 to 8 arguments");
    auto keys_read = VD_TRY(read_table(ctx.arg(0), ctx.cells));
    auto vals_read = VD_TRY(read_table(ctx.arg(1), ctx.cells));
    if (!keys_read || !vals_read || keys_read->rows != vals_read->rows) return value_error();
    Table& keys = *keys_read;
    Table& vals = *vals_read;
    const auto list = read_functions(ctx.arg(2));
    if (!list) return value_error();
    const auto headers = VD_TRY(whole_arg(ctx, 3, 0, 0, 3));
    if (!headers) return value_error();
    const auto depth_arg = VD_TRY(whole_arg(ctx, 4, 0, -2, 2));
    if (!depth_arg) return value_error();
    const int64_t depth = *depth_arg;

    const uint64_t kc = keys.cols, vc = vals.cols, nf = list->fns.size();
    // A VSTACK list of two or more functions gives each row kind once per
    // function, each holding that function's cells.
    const bool stacked = list->vertical && nf >= 2;
    const uint64_t blocks = list->vertical ? 1 : nf;
    const uint64_t width = kc + vc * blocks;

    std::vector<Variant> header;
    if (*headers == 1 || *headers == 3) {
        if (keys.rows < 2) return value_error();
        for (uint64_t c = 0; c < kc; ++c) header.push_back(keys.at(0, c));
        for (uint64_t f = 0; f < blocks; ++f)
            for (uint64_t j = 0; j < vc; ++j) header.push_back(vals.at(0, j));
        keys.drop_first_row();
        vals.drop_first_row();
    } else if (*headers == 2) {
        for (uint64_t c = 0; c < kc; ++c) header.emplace_back(fmt::format("Field{}", c + 1));
        if (vc * blocks == 1) {
            header.emplace_back(std::string("Values"));
        } else if (list->vertical) {
            for (uint64_t j = 0; j < vc; ++j) header.emplace_back(fmt::format("Value{}", j + 1));
        } else {
            for (uint64_t f = 0; f < nf; ++f)
                for (uint64_t j = 0; j < vc; ++j) header.emplace_back(fmt::format("Value{}-{}", f + 1, j + 1));
        }
    }

    if (!ctx.omitted(6)) {
        const BoolArray keep = VD_TRY(eval_as_bool_array(ctx.arg(6), ctx.cells));
        if (keep.flags.size() != keys.rows) return value_error();
        keys.keep_rows(keep.flags);
        vals.keep_rows(keep.flags);
    }

    const DistinctItems groups = distinct_items(keys.items());
    VD_CHECK(verdamo_types::work_state());
    const EntryRows group_rows = entry_rows(groups);
    const std::vector<uint64_t> pool = all_rows(keys.rows);
    std::vector<uint64_t> order = all_rows(groups.first.size());

    if (!ctx.omitted(5)) {
        const Variant v = VD_TRY(ctx.eval(5));
        std::vector<int> orders;
        if (v.is_array()) {
            const auto& a = v.as_array().values;
            if (a.size() != kc) return value_error();
            for (const auto& e : a) {
                const auto o = unit_order(e);
                if (!o) return value_error();
                orders.push_back(*o);
            }
        } else {
            const auto o = unit_order(v);
            if (!o) return value_error();
            orders.assign(kc, *o);
        }
        std::vector<MixedKey> mk;
        VD_CHECK(verdamo_types::reserve_admitted(mk, groups.first.size() * kc));
        for (uint64_t g : groups.first)
            for (uint64_t c = 0; c < kc; ++c) mk.push_back(mixed_key(keys.at(g, c)));
        stable_merge_sort(order, [&](size_t a, size_t b) {
            for (uint64_t c = 0; c < kc; ++c) {
                const Ordering o = compare_mixed_keys(mk[a * kc + c], mk[b * kc + c], orders[c]);
                if (o != Ordering::Equal) return o == Ordering::Less;
            }
            return false;
        });
    }

    // Subtotals: the groups sharing every key value but the last (prefix_equal),
    // each prefix covering its groups in list order.
    const bool subtotals = (depth == 2 || depth == -2) && kc >= 2;
    std::vector<uint64_t> prefix_of;  // per position in `order`
    std::vector<std::vector<uint64_t>> prefix_rows;
    std::vector<uint64_t> prefix_first, prefix_last;  // positions in `order`
    if (subtotals) {
        std::vector<uint64_t> reps;
        VD_CHECK(verdamo_types::reserve_admitted(reps, order.size()));
        for (uint64_t g : order) reps.push_back(groups.first[g]);
        prefix_of = exact_prefix_classes(keys, reps, kc - 1);
        const uint64_t np = prefix_of.empty() ? 0 : *std::max_element(prefix_of.begin(), prefix_of.end()) + 1;
        prefix_rows.resize(np);
        prefix_first.assign(np, NO_ENTRY);
        prefix_last.assign(np, NO_ENTRY);
        for (uint64_t i = 0; i < order.size(); ++i) {
            const uint64_t p = prefix_of[i];
            if (prefix_first[p] == NO_ENTRY) prefix_first[p] = i;
            prefix_last[p] = i;
            const auto rows = group_rows.of(order[i]);
            prefix_rows[p].insert(prefix_rows[p].end(), rows.begin(), rows.end());
        }
    }

    const uint64_t reps = stacked ? nf : 1;
    const uint64_t body = order.size() + prefix_rows.size() + (depth != 0 ? 1 : 0);
    const auto body_rows = verdamo_types::checked_mul_u64(body, reps);
    if (!body_rows || !grid_fits(*body_rows + (header.empty() ? 0 : 1), width))
        return Variant::error(ExcelError::Num);

    std::vector<Aggregator> fns = aggregators(*list, ctx.cells, false);
    auto column = [&](uint64_t j, std::span<const uint64_t> rows) { return Picked{nullptr, &vals, j, rows}; };

    std::vector<Variant> totals;
    if (depth != 0) {
        for (auto& fn : fns)
            for (uint64_t j = 0; j < vc; ++j) totals.push_back(VD_TRY(fn.apply(column(j, pool), column(j, pool))));
    }

    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, (*body_rows + 1) * width));
    out.insert(out.end(), header.begin(), header.end());
    // The value cells of one row: every function, or function f alone when stacked.
    auto value_cells = [&](uint64_t f, std::span<const uint64_t> rows) -> Result<bool> {
        const uint64_t lo = stacked ? f : 0, hi = stacked ? f + 1 : nf;
        for (uint64_t k = lo; k < hi; ++k)
            for (uint64_t j = 0; j < vc; ++j) out.push_back(VD_TRY(fns[k].apply(column(j, rows), column(j, pool))));
        return true;
    };
    auto total_rows = [&] {
        for (uint64_t f = 0; f < reps; ++f) {
            out.emplace_back(std::string("Total"));
            out.resize(out.size() + kc - 1);
            const uint64_t lo = stacked ? f : 0, hi = stacked ? f + 1 : nf;
            for (uint64_t k = lo; k < hi; ++k)
                for (uint64_t j = 0; j < vc; ++j) out.push_back(totals[k * vc + j]);
        }
    };
    auto subtotal_rows = [&](uint64_t i) -> Result<bool> {
        const uint64_t p = prefix_of[i], rep = groups.first[order[i]];
        for (uint64_t f = 0; f < reps; ++f) {
            for (uint64_t c = 0; c + 1 < kc; ++c) out.push_back(keys.at(rep, c));
            out.emplace_back(std::string("Subtotal"));
            VD_TRY(value_cells(f, prefix_rows[p]));
        }
        return true;
    };

    if (depth < 0) total_rows();
    for (uint64_t i = 0; i < order.size(); ++i) {
        if (subtotals && depth < 0 && prefix_first[prefix_of[i]] == i) VD_TRY(subtotal_rows(i));
        const uint64_t g = order[i];
        for (uint64_t f = 0; f < reps; ++f) {
            for (uint64_t c = 0; c < kc; ++c) out.push_back(keys.at(groups.first[g], c));
            VD_TRY(value_cells(f, group_rows.of(g)));
        }
        if (subtotals && depth > 0 && prefix_last[prefix_of[i]] == i) VD_TRY(subtotal_rows(i));
    }
    if (depth > 0) total_rows();

    const uint64_t n = out.size();
    return wrap_shaped(std::move(out), Shape{n / width, width});
}

// ---------------------------------------------------------------------------
// PIVOTBY

// Which data rows a row or column part selects: every row, the rows equal to
// a key under variant_eq, or the rows starting with a prefix (prefix_equal).
struct Part {
    enum Mode : uint8_t { None, Plain, Prefix };
    Mode mode = None;
    uint64_t key = 0;  // Plain: the key
    uint64_t len = 0;  // Prefix: its length
    uint64_t rep = 0;  // Prefix: a data row that starts with it

    static Part none() { return {}; }
    static Part plain(uint64_t k) { return {Plain, k, 0, 0}; }
    // A prefix of no value selects every row.
    static Part prefix(uint64_t len, uint64_t rep) { return len == 0 ? Part{} : Part{Prefix, 0, len, rep}; }
};

// The row fields or the column fields of the data rows, with their keys and
// the classes each row falls into, computed once per kind of part.
struct Side {
    const Table& fields;
    DistinctItems keys;
    std::vector<uint64_t> member_off, member_ids;  // per row: the keys it equals
    struct Classes {
        std::vector<uint64_t> of_row;
        uint64_t count = 0;
    };
    std::map<uint64_t, Classes> prefix;  // length -> classes of the rows

    explicit Side(const Table& t) : fields(t), keys(distinct_items(t.items())) {}

    uint64_t key_count() const { return keys.first.size(); }
    const Variant& key_value(uint64_t k, uint64_t c) const { return fields.at(keys.first[k], c); }

    // Plain keys are not a partition: variant_eq is not transitive, so a row
    // may equal more than one key (1 equals both 1.0 and Date 1).
    void build_members() {
        if (!member_off.empty()) return;
        const Items items = fields.items();
        std::vector<uint64_t> eq;
        verdamo_types::reserve_asked(member_off, fields.rows + 1);
        member_off.push_back(0);
        for (uint64_t r = 0; r < fields.rows; ++r) {
            keys.equal_entries(items, r, eq);
            member_ids.insert(member_ids.end(), eq.begin(), eq.end());
            member_off.push_back(member_ids.size());
        }
    }
    const Classes& prefix_classes(uint64_t len) {
        auto it = prefix.find(len);
        if (it == prefix.end()) {
            Classes c;
            c.of_row = exact_prefix_classes(fields, all_rows(fields.rows), len);
            for (uint64_t x : c.of_row) c.count = std::max(c.count, x + 1);
            it = prefix.emplace(len, std::move(c)).first;
        }
        return it->second;
    }
    uint64_t class_count(const Part& p) {
        if (p.mode == Part::None) return 1;
        if (p.mode == Part::Plain) return key_count();
        return prefix_classes(p.len).count;
    }
    uint64_t class_of(const Part& p) {
        if (p.mode == Part::None) return 0;
        if (p.mode == Part::Plain) return p.key;
        return prefix_classes(p.len).of_row[p.rep];
    }
    // Calls f(class) for every class of `p`'s kind that data row r falls into.
    template <class F>
    void classes_of_row(const Part& p, uint64_t r, const F& f) {
        if (p.mode == Part::None) return f(uint64_t(0));
        if (p.mode == Part::Prefix) return f(prefix_classes(p.len).of_row[r]);
        build_members();
        for (uint64_t i = member_off[r]; i < member_off[r + 1]; ++i) f(member_ids[i]);
    }
    // The part one level up: the key or prefix without its last value.
    Part parent(const Part& p) const {
        if (p.mode == Part::Plain) return Part::prefix(fields.cols - 1, keys.first[p.key]);
        if (p.mode == Part::Prefix) return Part::prefix(p.len - 1, p.rep);
        return p;
    }
};

// The data rows of every (row part, column part) pair of one pair of kinds,
// bucketed in one pass over the rows, each bucket in data-row order.
class Selection {
public:
    Selection(Side& rows, Side& cols, uint64_t n) : rows_(rows), cols_(cols), n_(n) {}

    std::span<const uint64_t> select(const Part& rp, const Part& cp) {
        auto& index = index_for(rp, cp);
        const uint64_t width = cols_.class_count(cp);
        const auto it = index.buckets.find(rows_.class_of(rp) * width + cols_.class_of(cp));
        if (it == index.buckets.end()) return {};
        return it->second;
    }

private:
    struct Index {
        std::unordered_map<uint64_t, std::vector<uint64_t>> buckets;
    };
    static uint64_t kind(const Part& p) { return p.mode == Part::Prefix ? 2 + p.len : uint64_t(p.mode); }

    Index& index_for(const Part& rp, const Part& cp) {
        const auto k = std::make_pair(kind(rp), kind(cp));
        auto it = indexes_.find(k);
        if (it != indexes_.end()) return it->second;
        Index& index = indexes_[k];
        const uint64_t width = cols_.class_count(cp);
        for (uint64_t r = 0; r < n_; ++r) {
            rows_.classes_of_row(rp, r, [&](uint64_t a) {
                cols_.classes_of_row(cp, r, [&](uint64_t b) { index.buckets[a * width + b].push_back(r); });
            });
        }
        return index;
    }

    Side& rows_;
    Side& cols_;
    uint64_t n_;
    std::map<std::pair<uint64_t, uint64_t>, Index> indexes_;
};

// A sort order list; nothing when omitted. An element that is not a whole
// number reads as 0, which no test allows.
Result<std::optional<std::vector<int64_t>>> read_orders(const CallContext& ctx, size_t i) {
    if (ctx.omitted(i)) return std::optional<std::vector<int64_t>>();
    const Variant v = VD_TRY(ctx.eval(i));
    std::vector<int64_t> out;
    auto add = [&](const Variant& e) { out.push_back(whole_number(e).value_or(0)); };
    if (v.is_array()) {
        for (const auto& e : v.as_array().values) add(e);
    } else {
        add(v);
    }
    return std::optional<std::vector<int64_t>>(std::move(out));
}

uint64_t magnitude(int64_t o) { return o < 0 ? 0 - uint64_t(o) : uint64_t(o); }

// One order may name a key column or a value column (k + vc); several name
// key columns only.
bool orders_ok(const std::vector<int64_t>& orders, uint64_t k, uint64_t vc) {
    if (orders.empty()) return false;
    const uint64_t limit = orders.size() == 1 ? k + vc : k;
    return std::all_of(orders.begin(), orders.end(), [&](int64_t o) { return o != 0 && magnitude(o) <= limit; });
}

// Sorts one side's keys by its orders: key values, or (past the key width)
// the aggregate of a value column over the key's rows.
std::vector<uint64_t> sorted_keys(Side& side, const std::vector<int64_t>& orders, uint64_t vc,
                                  const std::function<Variant(uint64_t key, uint64_t j)>& sort_value) {
    const uint64_t nk = side.key_count(), k = side.fields.cols;
    std::vector<uint64_t> order = all_rows(nk);
    std::vector<MixedKey> mk;
    verdamo_types::reserve_asked(mk, nk * k);
    for (uint64_t key = 0; key < nk; ++key)
        for (uint64_t c = 0; c < k; ++c) mk.push_back(mixed_key(side.key_value(key, c)));
    std::vector<Variant> agg;
    std::vector<MixedKey> amk;
    if (std::any_of(orders.begin(), orders.end(), [&](int64_t o) { return magnitude(o) > k; })) {
        verdamo_types::reserve_asked(agg, nk * vc);
        for (uint64_t key = 0; key < nk; ++key)
            for (uint64_t j = 0; j < vc; ++j) agg.push_back(sort_value(key, j));
        verdamo_types::reserve_asked(amk, agg.size());
        for (const auto& v : agg) amk.push_back(mixed_key(v));
    }
    stable_merge_sort(order, [&](size_t a, size_t b) {
        for (int64_t o : orders) {
            const uint64_t i = magnitude(o) - 1;
            const int dir = o > 0 ? 1 : -1;
            const Ordering d = i < k ? compare_mixed_keys(mk[a * k + i], mk[b * k + i], dir)
                                     : compare_mixed_keys(amk[a * vc + i - k], amk[b * vc + i - k], dir);
            if (d != Ordering::Equal) return d == Ordering::Less;
        }
        return false;
    });
    return order;
}

// Whether keys a and b share their first len values (prefix_equal).
bool same_prefix(const Side& s, uint64_t a, uint64_t b, uint64_t len) {
    for (uint64_t c = 0; c < len; ++c)
        if (!prefix_equal(s.key_value(a, c), s.key_value(b, c))) return false;
    return true;
}

Result<Variant> func_pivotby(const CallContext& ctx) {
    if (ctx.argc() < 4 || ctx.argc() > 11) return fail("PIVOTBY requires 4 to 11 arguments");
    auto rf_read = VD_TRY(read_table(ctx.arg(0), ctx.cells));
    auto cf_read = VD_TRY(read_table(ctx.arg(1), ctx.cells));
    auto vf_read = VD_TRY(read_table(ctx.arg(2), ctx.cells));
    if (!rf_read || !cf_read || !vf_read || rf_read->rows != cf_read->rows || rf_read->rows != vf_read->rows)
        return value_error();
    Table& rf = *rf_read;
    Table& cf = *cf_read;
    Table& vf = *vf_read;
    const uint64_t rc = rf.cols, cc = cf.cols, vc = vf.cols;
    auto drop_header = [&] {
        rf.drop_first_row();
        cf.drop_first_row();
        vf.drop_first_row();
    };

    bool show = true;
    if (!ctx.omitted(4)) {
        const auto h = VD_TRY(whole_arg(ctx, 4, 0, 0, 3));
        if (!h) return value_error();
        if (*h == 1 || *h == 3) {
            if (rf.rows < 2) return value_error();
            drop_header();
        }
        show = *h == 2 || *h == 3;
    } else if (vf.rows >= 2 && vf.values[0].is_str() && as_f64(vf.values[vc])) {
        // A text above a number: the first row is a header row.
        drop_header();
        show = rc > 1 || cc > 1;
    }

    if (!ctx.omitted(9)) {
        const BoolArray keep = VD_TRY(eval_as_bool_array(ctx.arg(9), ctx.cells));
        if (keep.flags.size() != rf.rows) return value_error();
        rf.keep_rows(keep.flags);
        cf.keep_rows(keep.flags);
        vf.keep_rows(keep.flags);
    }

    const auto list = read_functions(ctx.arg(3));
    if (!list) return value_error();

    std::optional<int64_t> rtd = 0, ctd = 0;
    if (!ctx.omitted(5)) rtd = whole_number(VD_TRY(ctx.eval(5)));
    if (!ctx.omitted(7)) ctd = whole_number(VD_TRY(ctx.eval(7)));
    if (!ctd || *ctd < -2 || *ctd > 2 || !rtd || *rtd < -2 || *rtd > 2) return value_error();
    if ((*rtd == 2 || *rtd == -2) && rc < 2) return value_error();
    if ((*ctd == 2 || *ctd == -2) && cc < 2) return value_error();
    const auto relative = VD_TRY(whole_arg(ctx, 10, 0, 0, 4));
    if (!relative) return value_error();

    const uint64_t n = rf.rows;
    Side rows(rf), cols(cf);
    VD_CHECK(verdamo_types::work_state());
    Selection sel(rows, cols, n);

    const auto row_orders = VD_TRY(read_orders(ctx, 6));
    const auto col_orders = VD_TRY(read_orders(ctx, 8));
    if (row_orders && !orders_ok(*row_orders, rc, vc)) return value_error();
    if (col_orders && !orders_ok(*col_orders, cc, vc)) return value_error();

    // Sort values aggregate with the function argument exactly as written; a
    // failure leaves the value Empty.
    Aggregator sorter(ctx.arg(3), ctx.cells, false);
    auto sort_value = [&](bool row_side) {
        return [&, row_side](uint64_t key, uint64_t j) -> Variant {
            const auto picked = row_side ? sel.select(Part::plain(key), Part::none())
                                         : sel.select(Part::none(), Part::plain(key));
            const Picked p{nullptr, &vf, j, picked};
            auto v = sorter.apply(p, p);
            return v ? std::move(*v) : Variant();
        };
    };
    const std::vector<uint64_t> row_order =
        row_orders ? sorted_keys(rows, *row_orders, vc, sort_value(true)) : all_rows(rows.key_count());
    const std::vector<uint64_t> col_order =
        col_orders ? sorted_keys(cols, *col_orders, vc, sort_value(false)) : all_rows(cols.key_count());

    // Column entries: plain keys, with subtotal entries around each prefix.
    struct Entry {
        Part part;
        bool subtotal;
        uint64_t key;
    };
    std::vector<Entry> entries;
    for (uint64_t i = 0; i < col_order.size(); ++i) {
        const uint64_t key = col_order[i];
        const Entry sub{Part::prefix(cc - 1, cols.keys.first[key]), true, key};
        if (*ctd == -2 && (i == 0 || !same_prefix(cols, key, col_order[i - 1], cc - 1))) entries.push_back(sub);
        entries.push_back(Entry{Part::plain(key), false, key});
        if (*ctd == 2 && (i + 1 == col_order.size() || !same_prefix(cols, key, col_order[i + 1], cc - 1)))
            entries.push_back(sub);
    }

    const uint64_t nf = list->fns.size();
    const uint64_t w = list->vertical ? vc : vc * nf;
    const bool totals = *rtd != 0 || *ctd != 0;
    // A VSTACK list gives every row kind once per function.
    const uint64_t reps = list->vertical ? nf : 1;
    uint64_t body = row_order.size() + (*ctd != 0 ? 1 : 0);
    if (*rtd == 2 || *rtd == -2)
        for (uint64_t i = 0; i < row_order.size(); ++i)
            if (i == 0 || !same_prefix(rows, row_order[i], row_order[i - 1], rc - 1)) ++body;
    const auto blocks = verdamo_types::checked_mul_u64(entries.size() + (totals ? 1 : 0), w);
    const auto body_rows = verdamo_types::checked_mul_u64(body, reps);
    if (!blocks || !body_rows || *blocks > MAX_COLLECTED_VALUES ||
        !grid_fits(*body_rows + (show ? 1 : 0), rc + *blocks))
        return Variant::error(ExcelError::Num);
    const uint64_t width = rc + *blocks;

    std::vector<Aggregator> fns = aggregators(*list, ctx.cells, true);
    auto reference = [&](const Part& rp, const Part& cp) -> std::pair<Part, Part> {
        switch (*relative) {
        case 1: return {rp, Part::none()};
        case 2: return {Part::none(), Part::none()};
        case 3: return {Part::none(), cols.parent(cp)};
        case 4: return {rows.parent(rp), Part::none()};
        default: return {Part::none(), cp};
        }
    };

    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, (*body_rows + 1) * width));
    auto cells_for = [&](uint64_t f, const Part& rp, const Part& cp) -> Result<bool> {
        const uint64_t lo = list->vertical ? f : 0, hi = list->vertical ? f + 1 : nf;
        const auto picked = sel.select(rp, cp);
        for (uint64_t k = lo; k < hi; ++k) {
            std::span<const uint64_t> ref = picked;
            if (fns[k].wants_totals()) {
                const auto [a, b] = reference(rp, cp);
                ref = sel.select(a, b);
            }
            for (uint64_t j = 0; j < vc; ++j)
                out.push_back(VD_TRY(fns[k].apply(Picked{nullptr, &vf, j, picked}, Picked{nullptr, &vf, j, ref})));
        }
        return true;
    };
    // The entry blocks and the total block of one row.
    auto value_cells = [&](uint64_t f, const Part& rp, bool data_row) -> Result<bool> {
        for (const Entry& e : entries) VD_TRY(cells_for(f, rp, e.part));
        if (!totals) return true;
        if (data_row && *rtd == 0) {
            out.resize(out.size() + w);
            return true;
        }
        return cells_for(f, rp, Part::none());
    };
    auto total_rows = [&]() -> Result<bool> {
        for (uint64_t f = 0; f < reps; ++f) {
            if (show) out.emplace_back(std::string("Total"));
            out.resize(out.size() + rc - (show ? 1 : 0));
            VD_TRY(value_cells(f, Part::none(), false));
        }
        return true;
    };
    auto subtotal_rows = [&](uint64_t key) -> Result<bool> {
        const Part q = Part::prefix(rc - 1, rows.keys.first[key]);
        for (uint64_t f = 0; f < reps; ++f) {
            for (uint64_t c = 0; c + 1 < rc; ++c) out.push_back(rows.key_value(key, c));
            out.emplace_back(std::string("Subtotal"));
            VD_TRY(value_cells(f, q, false));
        }
        return true;
    };

    if (show) {
        out.resize(out.size() + rc);
        for (const Entry& e : entries) {
            const Variant label = e.subtotal ? Variant(std::string("Subtotal")) : cols.key_value(e.key, cc - 1);
            out.insert(out.end(), w, label);
        }
        if (totals) out.insert(out.end(), w, Variant(std::string("Total")));
    }
    if (*ctd < 0) VD_TRY(total_rows());
    for (uint64_t i = 0; i < row_order.size(); ++i) {
        const uint64_t key = row_order[i];
        if (*rtd == -2 && (i == 0 || !same_prefix(rows, key, row_order[i - 1], rc - 1))) VD_TRY(subtotal_rows(key));
        for (uint64_t f = 0; f < reps; ++f) {
            for (uint64_t c = 0; c < rc; ++c) out.push_back(rows.key_value(key, c));
            VD_TRY(value_cells(f, Part::plain(key), true));
        }
        if (*rtd == 2 && (i + 1 == row_order.size() || !same_prefix(rows, key, row_order[i + 1], rc - 1)))
            VD_TRY(subtotal_rows(key));
    }
    if (*ctd > 0) VD_TRY(total_rows());

    const uint64_t cells_out = out.size();
    return wrap_shaped(std::move(out), Shape{cells_out / width, width});
}

}  // namespace

// ---------------------------------------------------------------------------
// The aggregation step, for callers outside this file

Result<Variant> groupby_aggregate(std::string_view name, const std::vector<Variant>& values) {
    return named_aggregate(named_kind(name), name, [&](const auto& f) {
        for (const auto& v : values) f(v);
    });
}

Result<Variant> groupby_reduce_with_total(const FormulaExpr& fn, const std::vector<Variant>& values,
                                          const std::vector<Variant>& totals, const CellMap& cells) {
    Aggregator a(fn, cells, false);
    return a.apply(Picked{&values, nullptr, 0, {}}, Picked{&totals, nullptr, 0, {}});
}

void register_arrays_group_functions(Registry& r) {
    r.add(Op::Groupby, func_groupby);
    r.add(Op::Pivotby, func_pivotby);
}

}  // namespace formula::eval
