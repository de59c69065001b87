// FILTER, SORT, SORTBY and UNIQUE, with the condition flags and the mixed key
// ordering that GROUPBY and PIVOTBY reuse (arrays.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/arrays.h"
#include "formula/functions/element_shape.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

// ---------------------------------------------------------------------------
// Condition flags

namespace {

BoolArray truth_of(const std::vector<Variant>& values, Shape shape) {
    BoolArray out;
    out.flags.reserve(values.size());
    for (const auto& v : values) out.flags.push_back(is_truthy(v) ? 1 : 0);
    out.shape = shape.rows * shape.cols == values.size() ? shape : Shape{1, values.size()};
    return out;
}

// The shape of a binary result of n elements: the left side's when it has
// more than one element, else the right side's, else one row.
Shape paired_shape(uint64_t n, uint64_t a, Shape sa, uint64_t b, Shape sb) {
    if (a > 1 && a == n) return sa;
    if (b > 1 && b == n) return sb;
    return Shape{1, n};
}

bool joins_flags(const BinOp& b) { return b.lhs && b.rhs && (b.op == BinaryOp::Mul || b.op == BinaryOp::Add); }

Result<BoolArray> join_flags(BinaryOp op, const BoolArray& l, const BoolArray& r) {
    const size_t a = l.flags.size(), c = r.flags.size();
    if (a != c && a != 1 && c != 1) return fail("composite FILTER conditions must have equal length");
    // One flag against none pairs nothing: no flags.
    const size_t n = (a == 0 || c == 0) ? 0 : std::max(a, c);
    const bool both = op == BinaryOp::Mul;
    BoolArray out;
    out.flags.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const bool x = l.flags[a == 1 ? 0 : i], y = r.flags[c == 1 ? 0 : i];
        out.flags[i] = both ? (x && y) : (x || y);
    }
    out.shape = paired_shape(n, a, l.shape, c, r.shape);
    return out;
}

// Conditions joined by "*" and "+", however many, fold in a loop.
Result<BoolArray> combine_flags(const BinOp& b, const CellMap& cells) {
    std::vector<const BinOp*> chain;
    const FormulaExpr* first = left_chain(b, chain, joins_flags);
    BoolArray acc = VD_TRY(eval_as_bool_array(*first, cells));
    for (size_t i = chain.size(); i-- > 0;) {
        const BoolArray r = VD_TRY(eval_as_bool_array(*chain[i]->rhs, cells));
        acc = VD_TRY(join_flags(chain[i]->op, acc, r));
    }
    return acc;
}

Result<BoolArray> compare_flags(const FormulaExpr& expr, const BinOp& b, const CellMap& cells) {
    const ShapedValues l = VD_TRY(read_array_arg(*b.lhs, cells));
    const ShapedValues r = VD_TRY(read_array_arg(*b.rhs, cells));
    const size_t a = l.values.size(), c = r.values.size();
    // A range side is compared cell by cell even when it holds one cell: as a
    // plain formula value it would fail ("Range cannot be used as a scalar value").
    const bool reads = reads_cells(*b.lhs) || reads_cells(*b.rhs);
    if (a <= 1 && c <= 1 && !reads) {
        const Variant v = VD_TRY(evaluate(expr, cells));
        BoolArray out;
        out.flags.push_back(is_truthy(v) ? 1 : 0);
        out.shape = Shape{1, 1};
        return out;
    }
    if (a != c && a != 1 && c != 1) return fail("array comparison operands must have equal length");
    const size_t n = (a == 0 || c == 0) ? 0 : std::max(a, c);
    BoolArray out;
    out.flags.resize(n);
    for (size_t i = 0; i < n; ++i)
        out.flags[i] = compare_element(b.op, l.values[a == 1 ? 0 : i], r.values[c == 1 ? 0 : i]) ? 1 : 0;
    out.shape = paired_shape(n, a, l.shape, c, r.shape);
    return out;
}

}  // namespace

Result<BoolArray> eval_as_bool_array(const FormulaExpr& expr, const CellMap& cells) {
    if (expr.kind() == FormulaExpr::Kind::Range || expr.kind() == FormulaExpr::Kind::TableRef) {
        const ShapedValues got = VD_TRY(collect_shaped(expr, cells));
        return truth_of(got.values, got.shape);
    }
    if (const BinOp* b = expr.get_if<BinOp>(); b && b->lhs && b->rhs) {
        if (joins_flags(*b)) return combine_flags(*b, cells);
        return compare_flags(expr, *b, cells);
    }
    const Variant v = VD_TRY(evaluate(expr, cells));
    if (v.is_array()) return truth_of(v.as_array().values, element_shape(v, v.as_array().values.size()));
    BoolArray out;
    out.flags.push_back(is_truthy(v) ? 1 : 0);
    out.shape = Shape{1, 1};
    return out;
}

bool compare_element(BinaryOp op, const Variant& left, const Variant& right) {
    switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: {
        // The operator's own comparison; where it gives an error value
        // (either side an error), the flag is false.
        if (left.is_error() || right.is_error()) return false;
        const auto c = formula_compare(left, right);
        if (!c) return false;
        switch (op) {
        case BinaryOp::Eq: return *c == 0;
        case BinaryOp::Ne: return *c != 0;
        case BinaryOp::Lt: return *c < 0;
        case BinaryOp::Le: return *c <= 0;
        case BinaryOp::Gt: return *c > 0;
        default: return *c >= 0;
        }
    }
    default: return is_truthy(left);
    }
}

// ---------------------------------------------------------------------------
// Mixed key ordering

MixedKey mixed_key(const Variant& v) {
    MixedKey k;
    k.value = &v;
    switch (v.kind()) {
    case Variant::Kind::Integer: k.number = double(v.as_int()); break;
    case Variant::Kind::Float: k.number = v.as_float(); break;
    case Variant::Kind::Date: k.number = double(v.as_date().serial); break;
    case Variant::Kind::Str: k.rank = MixedKey::Text; break;
    case Variant::Kind::Boolean:
        k.rank = MixedKey::Boolean;
        k.number = v.as_bool() ? 1 : 0;
        break;
    case Variant::Kind::Empty:
    case Variant::Kind::Null: k.rank = MixedKey::Blank; break;
    default: k.rank = MixedKey::Other;
    }
    return k;
}

namespace {
Ordering order_of(int c) { return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal; }

int compare_numbers(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return int(std::isnan(x)) - int(std::isnan(y));
    return x < y ? -1 : x > y ? 1 : 0;
}
}  // namespace

Ordering compare_mixed_keys(const MixedKey& left, const MixedKey& right, int order) {
    const bool lb = left.rank == MixedKey::Blank, rb = right.rank == MixedKey::Blank;
    if (lb || rb) return order_of(int(lb) - int(rb));
    int c = int(left.rank) - int(right.rank);
    if (c == 0) {
        switch (left.rank) {
        case MixedKey::Number:
        case MixedKey::Boolean: c = compare_numbers(left.number, right.number); break;
        case MixedKey::Text: c = verdamo_types::collate_text(left.value->as_str(), right.value->as_str()); break;
        default: break;
        }
    }
    return order_of(order < 0 ? -c : c);
}

Ordering compare_mixed_keys(const Variant& left, const Variant& right, int order) {
    return compare_mixed_keys(mixed_key(left), mixed_key(right), order);
}

namespace {

// ---------------------------------------------------------------------------
// FILTER

Result<Variant> func_filter(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("FILTER requires at least 2 arguments");
    const BoolArray include = VD_TRY(eval_as_bool_array(ctx.arg(1), ctx.cells));
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    const uint64_t rows = data.shape.rows, cols = data.shape.cols;
    const auto& flags = include.flags;
    std::vector<Variant> out;
    Shape shape;
    auto keep_rows = [&] {
        uint64_t kept = 0;
        for (uint64_t i = 0; i < flags.size(); ++i) {
            if (!flags[i]) continue;
            ++kept;
            for (uint64_t j = 0; j < cols; ++j) out.push_back(std::move(data.values[i * cols + j]));
        }
        shape = Shape{kept, cols};
    };
    if (ctx.arg(0).kind() == FormulaExpr::Kind::Range || ctx.arg(0).kind() == FormulaExpr::Kind::TableRef) {
        // A range is filtered by rows, whatever the include's own shape.
        if (flags.size() != rows)
            return failf("FILTER: data has {} rows but include has {} elements", rows, flags.size());
        keep_rows();
    } else if (include.shape == Shape{rows, 1}) {
        keep_rows();
    } else if (include.shape == Shape{1, cols}) {
        uint64_t kept = 0;
        for (char f : flags) kept += f ? 1 : 0;
        for (uint64_t i = 0; i < rows; ++i)
            for (uint64_t j = 0; j < cols; ++j)
                if (flags[j]) out.push_back(std::move(data.values[i * cols + j]));
        shape = Shape{rows, kept};
    } else {
        return failf("FILTER: 2D data requires a {}-row or {}-column include vector", rows, cols);
    }
    if (out.empty()) {
        if (!ctx.omitted(2)) return ctx.eval(2);
        // Nothing selected is the empty array's error.
        return Variant::error(ExcelError::Calc);
    }
    return wrap_shaped(std::move(out), shape);
}

// ---------------------------------------------------------------------------
// SORT and SORTBY

// A sort order: written empty means 1; otherwise exactly 1 or -1, anything
// else nothing (the caller answers #VALUE!).
Result<std::optional<int>> sort_order_arg(const CallContext& ctx, size_t i) {
    if (ctx.omitted(i)) return std::optional<int>(1);
    const Variant v = VD_TRY(ctx.eval(i));
    if ((v.is_integer() && v.as_int() == 1) || (v.is_float() && v.as_float() == 1.0)) return std::optional<int>(1);
    if ((v.is_integer() && v.as_int() == -1) || (v.is_float() && v.as_float() == -1.0)) return std::optional<int>(-1);
    return std::optional<int>();
}

// The sort keys of the items under one order: plain numbers when every key
// has one (the common case, compared without a text fallback), else mixed.
struct KeyColumn {
    std::vector<Variant> values;  // the mixed keys point into it
    std::vector<double> numbers;
    std::vector<MixedKey> mixed;
    int order = 1;

    KeyColumn(std::vector<Variant> keys, int ord) : values(std::move(keys)), order(ord) {
        mixed.reserve(values.size());
        bool all_numbers = true;
        for (const auto& v : values) {
            mixed.push_back(mixed_key(v));
            all_numbers = all_numbers && mixed.back().rank == MixedKey::Number && !std::isnan(mixed.back().number);
        }
        if (!all_numbers) return;
        numbers.reserve(values.size());
        for (const auto& k : mixed) numbers.push_back(k.number);
        mixed.clear();
    }
    KeyColumn(KeyColumn&&) = default;
    KeyColumn(const KeyColumn&) = delete;
    Ordering compare(size_t a, size_t b) const {
        if (!mixed.empty()) return compare_mixed_keys(mixed[a], mixed[b], order);
        const Ordering o =
            numbers[a] < numbers[b] ? Ordering::Less : numbers[a] > numbers[b] ? Ordering::Greater : Ordering::Equal;
        return order > 0 ? o : Ordering(-int(o));
    }
};

std::vector<size_t> identity(size_t n) {
    std::vector<size_t> items(n);
    for (size_t i = 0; i < n; ++i) items[i] = i;
    return items;
}

// The rows of `data` (cols wide) in the order of `perm`.
std::vector<Variant> permute_rows(std::vector<Variant>& data, uint64_t cols, const std::vector<size_t>& perm) {
    std::vector<Variant> out;
    out.reserve(data.size());
    for (size_t r : perm)
        for (uint64_t j = 0; j < cols; ++j) out.push_back(std::move(data[r * cols + j]));
    return out;
}

// One-dimensional SORT: the values themselves are the keys.
std::vector<Variant> sort_list(std::vector<Variant>& values, int order) {
    KeyColumn keys(std::move(values), order);
    std::vector<size_t> perm = identity(keys.values.size());
    stable_merge_sort(perm, [&](size_t a, size_t b) { return keys.compare(a, b) == Ordering::Less; });
    // A stopped sort's order is no answer: the formula is abandoned.
    if (!verdamo_types::work_state().ok()) return {};
    return permute_rows(keys.values, 1, perm);
}

Result<Variant> func_sort(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("SORT requires 1 argument");
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    const uint64_t rows = data.shape.rows, cols = data.shape.cols;
    if (rows < 2 || cols < 2) {
        int order = 1;
        if (ctx.argc() >= 3) {
            const auto o = VD_TRY(sort_order_arg(ctx, 2));
            if (!o) return Variant::error(ExcelError::Value);
            order = *o;
        }
        return wrap_shaped(sort_list(data.values, order), data.shape);
    }
    int64_t index = 1;
    if (!ctx.omitted(1)) {
        const Variant v = VD_TRY(ctx.eval(1));
        std::optional<int64_t> i;
        if (v.is_integer()) i = v.as_int();
        if (v.is_float()) i = verdamo_types::whole_to_i64(v.as_float());
        if (!i) return Variant::error(ExcelError::Value);
        index = *i;
    }
    int order = 1;
    if (ctx.argc() >= 3) {
        const auto o = VD_TRY(sort_order_arg(ctx, 2));
        if (!o) return Variant::error(ExcelError::Value);
        order = *o;
    }
    bool by_col = false;
    if (ctx.argc() >= 4) by_col = is_truthy(VD_TRY(ctx.eval(3)));
    const uint64_t items = by_col ? cols : rows, length = by_col ? rows : cols;
    if (index < 1 || uint64_t(index) > length) return Variant::error(ExcelError::Value);
    const uint64_t k = uint64_t(index) - 1;
    std::vector<Variant> key_values;
    key_values.reserve(items);
    for (uint64_t i = 0; i < items; ++i) key_values.push_back(data.values[by_col ? k * cols + i : i * cols + k]);
    const KeyColumn keys(std::move(key_values), order);
    std::vector<size_t> perm = identity(items);
    stable_merge_sort(perm, [&](size_t a, size_t b) { return keys.compare(a, b) == Ordering::Less; });
    if (!by_col) return wrap_shaped(permute_rows(data.values, cols, perm), data.shape);
    std::vector<Variant> out;
    out.reserve(data.values.size());
    for (uint64_t r = 0; r < rows; ++r)
        for (size_t c : perm) out.push_back(std::move(data.values[r * cols + c]));
    return wrap_shaped(std::move(out), data.shape);
}

Result<Variant> func_sortby(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("SORTBY requires at least 2 arguments");
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    const uint64_t rows = data.shape.rows, cols = data.shape.cols;
    const bool two_d = rows >= 2 && cols >= 2;
    const uint64_t items = two_d ? rows : data.values.size();
    std::vector<KeyColumn> keys;
    for (size_t i = 1; i < ctx.argc(); i += 2) {
        ShapedValues key = VD_TRY(read_array_arg(ctx.arg(i), ctx.cells));
        if (two_d && !(key.shape == Shape{rows, 1}))
            return fail("SORTBY: 2D data requires one-column sort-by arrays with equal rows");
        if (!two_d && key.values.size() != items) return fail("SORTBY: data and sort-by arrays must have equal length");
        int order = 1;
        if (i + 1 < ctx.argc()) {
            const auto o = VD_TRY(sort_order_arg(ctx, i + 1));
            if (!o) return Variant::error(ExcelError::Value);
            order = *o;
        }
        keys.emplace_back(std::move(key.values), order);
    }
    std::vector<size_t> perm = identity(items);
    stable_merge_sort(perm, [&](size_t a, size_t b) {
        for (const auto& key : keys) {
            const Ordering o = key.compare(a, b);
            if (o != Ordering::Equal) return o == Ordering::Less;
        }
        return false;
    });
    return wrap_shaped(permute_rows(data.values, two_d ? cols : 1, perm), data.shape);
}

// ---------------------------------------------------------------------------
// UNIQUE

Result<Variant> func_unique(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("UNIQUE requires 1 argument");
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    const uint64_t rows = data.shape.rows, cols = data.shape.cols;
    const bool two_d = rows >= 2 && cols >= 2;
    bool by_col = false, exactly_once = false;
    if (two_d && ctx.argc() >= 2) by_col = is_truthy(VD_TRY(ctx.eval(1)));
    if (ctx.argc() >= 3) exactly_once = is_truthy(VD_TRY(ctx.eval(2)));
    const Items items = !two_d ? Items{data.values, data.values.size(), 1, 1, 0}
                        : by_col ? Items{data.values, cols, rows, 1, cols}
                                 : Items{data.values, rows, cols, cols, 1};
    // A blank is a value as it is everywhere in an array (0 once spilled),
    // so a list's blanks make one distinct value of their own.
    const DistinctItems found = distinct_items(items);
    std::vector<uint64_t> kept;
    for (size_t d = 0; d < found.first.size(); ++d)
        if (!exactly_once || found.count[d] == 1) kept.push_back(found.first[d]);
    std::vector<Variant> out;
    out.reserve(kept.size() * items.length);
    if (!two_d) {
        for (uint64_t i : kept) out.push_back(std::move(data.values[i]));
        // A list keeps its orientation.
        const Shape s = rows == 1 ? Shape{1, kept.size()} : Shape{kept.size(), 1};
        return wrap_shaped(std::move(out), s);
    }
    if (!by_col) {
        for (uint64_t r : kept)
            for (uint64_t j = 0; j < cols; ++j) out.push_back(std::move(data.values[r * cols + j]));
        return wrap_shaped(std::move(out), Shape{kept.size(), cols});
    }
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c : kept) out.push_back(std::move(data.values[r * cols + c]));
    return wrap_shaped(std::move(out), Shape{rows, kept.size()});
}

}  // namespace

void register_arrays_select_functions(Registry& r) {
    r.add(Op::Filter, func_filter);
    r.add(Op::Sort, func_sort);
    r.add(Op::Sortby, func_sortby);
    r.add(Op::Unique, func_unique);
}

}  // namespace formula::eval
