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
#include "formula/eval/tail.h"
#include "formula/functions/arrays.h"
#include "formula/functions/element_shape.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

// ---------------------------------------------------------------------------
// Condition flags

namespace {

// Values in reading order whose last `repeat` are alike: a one-column (or
// one-row) array with a tail (tail.h), read without writing it out; any
// other array is written out and read as read_array_arg reads it.
struct RunList {
    std::vector<Variant> head;
    Variant tail;
    uint64_t repeat = 0;
    Shape shape;
    uint64_t size() const { return head.size() + repeat; }
    const Variant& at(uint64_t i) const { return i < head.size() ? head[i] : tail; }
};

// Whether an array with a tail, row-major, holds arrays among its elements:
// those are read opened, as read_array_arg reads them, from the array
// written out.
bool holds_arrays(const Array& a) {
    auto any = [](const std::vector<Variant>& values) {
        return std::any_of(values.begin(), values.end(), [](const Variant& e) { return e.is_array() || e.is_vba_array(); });
    };
    return any(a.values) || (a.tail && any(a.tail->line));
}

// An array with its tail along its rows, read as it is.
bool rows_alike(const Variant& v) {
    return has_tail(v) && !v.as_array().tail->by_columns && !holds_arrays(v.as_array());
}

Result<RunList> run_list(Variant v) {
    RunList out;
    if (has_tail(v) && !holds_arrays(v.as_array())) {
        const Array& a = v.as_array();
        if (a.tail->by_columns ? a.rows == 1 : a.cols == 1) {
            out.shape = Shape{a.rows, a.cols};
            out.repeat = a.rows * a.cols - a.tail->kept;
            out.tail = a.tail->line.front();
            out.head = std::move(v.as_array().values);
            return out;
        }
    }
    ShapedValues got = VD_TRY(opened_array(std::move(v)));
    out.head = std::move(got.values);
    out.shape = got.shape;
    return out;
}

// An argument as a RunList: its tail, if any, kept.
Result<RunList> read_runs(const FormulaExpr& expr, const CellMap& cells) {
    Variant v;
    {
        const TailsScope tails(true);
        v = VD_TRY(collect_array(expr, cells));
    }
    return run_list(std::move(v));
}

// The error a value taken for its truth gives the condition: its own, or
// #VALUE! for a text (a blank counts FALSE).
void note_truth_error(BoolArray& out, const Variant& v) {
    if (out.error) return;
    if (v.is_error()) out.error = v.as_error();
    else if (v.is_str()) out.error = ExcelError::Value;
}

BoolArray truth_of(const RunList& values) {
    BoolArray out;
    verdamo_types::reserve_asked(out.flags, values.head.size());
    for (const auto& v : values.head) {
        note_truth_error(out, v);
        out.flags.push_back(is_truthy(v) ? 1 : 0);
    }
    out.repeat = values.repeat;
    out.repeat_flag = values.repeat && is_truthy(values.tail) ? 1 : 0;
    if (values.repeat) note_truth_error(out, values.tail);
    const uint64_t n = values.size();
    out.shape = values.shape.rows * values.shape.cols == n ? values.shape : Shape{1, n};
    return out;
}

// Flags at positions 0..n-1 from f(i), those from `head` on alike (f(head)
// stands for them): a BoolArray with its repeat.
template <typename F>
BoolArray flags_over(uint64_t n, uint64_t head, F&& f) {
    BoolArray out;
    head = std::min(head, n);
    out.flags.resize(head);
    for (uint64_t i = 0; i < head; ++i) out.flags[i] = f(i) ? 1 : 0;
    out.repeat = n - head;
    out.repeat_flag = out.repeat && f(head) ? 1 : 0;
    return out;
}

Result<BoolArray> condition_flags(const FormulaExpr& expr, const CellMap& cells);

// Where a side's alike positions begin: a side of one value is alike from 0.
uint64_t alike_from(uint64_t size, uint64_t listed) { return size == 1 ? 0 : listed; }

// The shape of a binary result of n elements: the left side's when it has
// more than one element, else the right side's, else one row.
Shape paired_shape(uint64_t n, uint64_t a, Shape sa, uint64_t b, Shape sb) {
    if (a > 1 && a == n) return sa;
    if (b > 1 && b == n) return sb;
    return Shape{1, n};
}

bool joins_flags(const BinOp& b) { return b.lhs && b.rhs && (b.op == BinaryOp::Mul || b.op == BinaryOp::Add); }

Result<BoolArray> join_flags(BinaryOp op, const BoolArray& l, const BoolArray& r) {
    const uint64_t a = l.size(), c = r.size();
    if (a != c && a != 1 && c != 1) return fail("composite FILTER conditions must have equal length");
    // One flag against none pairs nothing: no flags.
    const uint64_t n = (a == 0 || c == 0) ? 0 : std::max(a, c);
    const bool both = op == BinaryOp::Mul;
    const uint64_t head = std::max(alike_from(a, l.flags.size()), alike_from(c, r.flags.size()));
    BoolArray out = flags_over(n, head, [&](uint64_t i) {
        const bool x = l.at(a == 1 ? 0 : i), y = r.at(c == 1 ? 0 : i);
        return both ? (x && y) : (x || y);
    });
    out.shape = paired_shape(n, a, l.shape, c, r.shape);
    out.error = l.error ? l.error : r.error;
    return out;
}

// Conditions joined by "*" and "+", however many, fold in a loop.
Result<BoolArray> combine_flags(const BinOp& b, const CellMap& cells) {
    std::vector<const BinOp*> chain;
    const FormulaExpr* first = left_chain(b, chain, joins_flags);
    BoolArray acc = VD_TRY(condition_flags(*first, cells));
    for (size_t i = chain.size(); i-- > 0;) {
        const BoolArray r = VD_TRY(condition_flags(*chain[i]->rhs, cells));
        acc = VD_TRY(join_flags(chain[i]->op, acc, r));
    }
    return acc;
}

Result<BoolArray> compare_flags(const FormulaExpr& expr, const BinOp& b, const CellMap& cells) {
    const RunList l = VD_TRY(read_runs(*b.lhs, cells));
    const RunList r = VD_TRY(read_runs(*b.rhs, cells));
    const uint64_t a = l.size(), c = r.size();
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
    const uint64_t n = (a == 0 || c == 0) ? 0 : std::max(a, c);
    const uint64_t head = std::max(alike_from(a, l.head.size()), alike_from(c, r.head.size()));
    BoolArray out = flags_over(n, head, [&](uint64_t i) {
        return compare_element(b.op, l.at(a == 1 ? 0 : i), r.at(c == 1 ? 0 : i));
    });
    out.shape = paired_shape(n, a, l.shape, c, r.shape);
    return out;
}

// eval_as_bool_array, keeping the repeat of a condition over a whole column.
Result<BoolArray> condition_flags(const FormulaExpr& expr, const CellMap& cells) {
    if (expr.kind() == FormulaExpr::Kind::Range || expr.kind() == FormulaExpr::Kind::TableRef)
        return truth_of(VD_TRY(read_runs(expr, cells)));
    if (const BinOp* b = expr.get_if<BinOp>(); b && b->lhs && b->rhs) {
        if (joins_flags(*b)) return combine_flags(*b, cells);
        return compare_flags(expr, *b, cells);
    }
    Variant v;
    {
        const TailsScope tails(true);
        v = VD_TRY(evaluate(expr, cells));
    }
    if (has_tail(v)) return truth_of(VD_TRY(run_list(std::move(v))));
    if (v.is_array()) {
        RunList list;
        list.shape = element_shape(v, v.as_array().values.size());
        list.head = std::move(v.as_array().values);
        return truth_of(list);
    }
    BoolArray out;
    note_truth_error(out, v);
    out.flags.push_back(is_truthy(v) ? 1 : 0);
    out.shape = Shape{1, 1};
    return out;
}

// Lists the repeated flags after the others, every flag then in `flags`.
verdamo_types::Status list_flags(BoolArray& b) {
    if (b.repeat > limits::ARRAY_ELEMENTS.value) return too_many_elements(b.size());
    b.flags.resize(b.size(), b.repeat_flag);
    b.repeat = 0;
    return {};
}

}  // namespace

Result<BoolArray> eval_as_bool_array(const FormulaExpr& expr, const CellMap& cells) {
    BoolArray out = VD_TRY(condition_flags(expr, cells));
    VD_CHECK(list_flags(out));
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
    case Variant::Kind::Error:
        k.rank = MixedKey::Other;
        k.number = double(verdamo_types::error_type_code(v.as_error()));
        break;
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
        case MixedKey::Boolean:
        case MixedKey::Other: c = compare_numbers(left.number, right.number); break;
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

// FILTER by rows over data whose rows from `kept` on are alike (a whole
// column's past the used ones, tail.h), as are the flags past theirs: the
// rows before both are taken one by one, the rest together, kept as a tail.
// Nothing when no row is taken.
Result<std::optional<Variant>> filter_rows(const BoolArray& include, const Variant& data) {
    const Array& a = data.as_array();
    const uint64_t rows = a.rows, cols = a.cols;
    const uint64_t kept = a.tail && !a.tail->by_columns ? a.tail->kept : rows;
    const uint64_t head = std::min(rows, std::max<uint64_t>(kept, include.flags.size()));
    std::vector<Variant> out;
    uint64_t taken = 0;
    for (uint64_t i = 0; i < head; ++i) {
        VD_CHECK(verdamo_types::work_tick_at(i));
        if (!include.at(i)) continue;
        ++taken;
        for (uint64_t j = 0; j < cols; ++j) out.push_back(*array_at(a, i, j));
    }
    if (head == rows || !include.at(head)) {
        if (taken == 0) return std::optional<Variant>();
        return std::optional<Variant>(wrap_shaped(std::move(out), Shape{taken, cols}));
    }
    std::vector<Variant> line;
    for (uint64_t j = 0; j < cols; ++j) line.push_back(*array_at(a, head, j));
    if (taken == 0 && rows - head == 1 && cols == 1) return std::optional<Variant>(std::move(line[0]));
    return std::optional<Variant>(
        tailed_array(taken + rows - head, cols, false, taken, std::move(out), std::move(line)));
}

Result<Variant> func_filter(const CallContext& ctx) {
    if (ctx.argc() < 2) return fail("FILTER requires at least 2 arguments");
    BoolArray include = VD_TRY(condition_flags(ctx.arg(1), ctx.cells));
    // The include is Booleans or numbers: a text in it is #VALUE!, an error
    // value the answer.
    if (include.error) return Variant::error(*include.error);
    Variant whole;
    {
        const TailsScope tails(true);
        whole = VD_TRY(collect_array(ctx.arg(0), ctx.cells));
    }
    const bool range = ctx.arg(0).kind() == FormulaExpr::Kind::Range || ctx.arg(0).kind() == FormulaExpr::Kind::TableRef;
    const bool by_rows = !has_tail(whole) || rows_alike(whole);
    auto mismatch = [](uint64_t rows, uint64_t n) {
        return failf("FILTER: data has {} rows but include has {} elements", rows, n);
    };
    // Rows are filtered with their tail and the flags' repeat kept.
    if (by_rows && (range || include.shape == Shape{whole.as_array().rows, 1})) {
        const uint64_t rows = whole.as_array().rows;
        if (!has_tail(whole)) {
            // As any array is read: nested arrays opened, the shape kept
            // only while the values fill it.
            ShapedValues read = VD_TRY(opened_array(std::move(whole)));
            whole = Variant(Array::shaped(read.shape.rows, read.shape.cols, std::move(read.values)));
        }
        if (whole.as_array().rows == rows) {
            // A range is filtered by rows, whatever the include's own shape.
            if (range && include.size() != rows) return mismatch(rows, include.size());
            std::optional<Variant> out = VD_TRY(filter_rows(include, whole));
            if (out) return built_from_cells(std::move(*out));
            if (!ctx.omitted(2)) return ctx.eval(2);
            return Variant::error(ExcelError::Calc);
        }
    }
    ShapedValues data = VD_TRY(opened_array(std::move(whole)));
    VD_CHECK(list_flags(include));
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
    if (range) {
        // A range is filtered by rows, whatever the include's own shape.
        if (flags.size() != rows) return mismatch(rows, flags.size());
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
    return built_from_cells(wrap_shaped(std::move(out), shape));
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
        verdamo_types::reserve_asked(mixed, values.size());
        bool all_numbers = true;
        for (const auto& v : values) {
            mixed.push_back(mixed_key(v));
            all_numbers = all_numbers && mixed.back().rank == MixedKey::Number && !std::isnan(mixed.back().number);
        }
        if (!all_numbers) return;
        verdamo_types::reserve_asked(numbers, values.size());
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
    verdamo_types::reserve_asked(out, data.size());
    for (size_t r : perm)
        for (uint64_t j = 0; j < cols; ++j) out.push_back(std::move(data[r * cols + j]));
    return out;
}

// An argument read with its tail kept (tail.h).
Result<Variant> whole_array(const FormulaExpr& expr, const CellMap& cells) {
    const TailsScope tails(true);
    return collect_array(expr, cells);
}

// The tail's key when the rows of an array past its kept ones are alike and
// their key (element `k` of the line) is blank: blanks sort last either way,
// and a stable sort leaves those rows last, in their order.
bool blank_rows_last(const Variant& v, uint64_t k) {
    if (!has_tail(v) || v.as_array().tail->by_columns) return false;
    const Variant& key = v.as_array().tail->line[k];
    return key.is_empty() || key.is_null();
}

Result<Variant> func_sort(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("SORT requires 1 argument");
    Variant whole = VD_TRY(whole_array(ctx.arg(0), ctx.cells));
    // Whole columns keep their tail while it may: their used rows sorted and
    // their blank rows after them (blank_rows_last).
    const bool down = rows_alike(whole);
    ShapedValues data;
    if (!down) data = VD_TRY(opened_array(std::move(whole)));
    const uint64_t rows = down ? whole.as_array().rows : data.shape.rows;
    const uint64_t cols = down ? whole.as_array().cols : data.shape.cols;
    // The rows of `whole` before its tail, sorted by key column k, then the tail.
    auto sorted_with_tail = [&](uint64_t k, int order) -> Result<Variant> {
        Array& a = whole.as_array();
        const uint64_t kept = a.tail->kept;
        std::vector<Variant> key_values;
        VD_CHECK(verdamo_types::reserve_admitted(key_values, kept));
        for (uint64_t i = 0; i < kept; ++i) key_values.push_back(a.values[i * cols + k]);
        const KeyColumn keys(std::move(key_values), order);
        std::vector<size_t> perm = identity(kept);
        stable_merge_sort(perm, [&](size_t x, size_t y) { return keys.compare(x, y) == Ordering::Less; });
        Variant out =
            tailed_array(rows, cols, false, kept, permute_rows(a.values, cols, perm), std::vector<Variant>(a.tail->line));
        VD_CHECK(verdamo_types::work_state());
        return out;
    };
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
    if (down && !by_col && blank_rows_last(whole, k)) return sorted_with_tail(k, order);
    if (down) data = VD_TRY(opened_array(std::move(whole)));
    std::vector<Variant> key_values;
    VD_CHECK(verdamo_types::reserve_admitted(key_values, items));
    for (uint64_t i = 0; i < items; ++i) key_values.push_back(data.values[by_col ? k * cols + i : i * cols + k]);
    const KeyColumn keys(std::move(key_values), order);
    std::vector<size_t> perm = identity(items);
    stable_merge_sort(perm, [&](size_t a, size_t b) { return keys.compare(a, b) == Ordering::Less; });
    // A stopped sort's order is no answer: the formula is abandoned.
    VD_CHECK(verdamo_types::work_state());
    if (!by_col) return wrap_shaped(permute_rows(data.values, cols, perm), data.shape);
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, data.values.size()));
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
    Variant whole = VD_TRY(whole_array(ctx.arg(0), ctx.cells));
    // Rows past the kept ones that are alike (a whole column's, tail.h) are
    // one row standing for `more` others as well.
    uint64_t more = 0;
    ShapedValues data;
    if (rows_alike(whole)) {
        Array& a = whole.as_array();
        more = a.rows - a.tail->kept - 1;
        data.values = std::move(a.values);
        data.values.insert(data.values.end(), a.tail->line.begin(), a.tail->line.end());
        data.shape = Shape{a.tail->kept + 1, a.cols};
    } else {
        data = VD_TRY(opened_array(std::move(whole)));
    }
    const uint64_t cols = data.shape.cols;
    uint64_t rows = data.shape.rows + more;
    const bool two_d = rows >= 2 && cols >= 2;
    bool by_col = false, exactly_once = false;
    if (two_d && ctx.argc() >= 2) by_col = is_truthy(VD_TRY(ctx.eval(1)));
    if (ctx.argc() >= 3) exactly_once = is_truthy(VD_TRY(ctx.eval(2)));
    if (by_col && more > 0) {
        // Columns are compared whole: every row written out.
        if (data.values.size() + more * cols > limits::ARRAY_ELEMENTS.value)
            return too_many_elements(data.values.size() + more * cols);
        const std::vector<Variant> line(data.values.end() - std::ptrdiff_t(cols), data.values.end());
        for (uint64_t r = 0; r < more; ++r) data.values.insert(data.values.end(), line.begin(), line.end());
        more = 0;
    }
    rows -= more;
    const Items items = !two_d ? Items{data.values, data.values.size(), 1, 1, 0}
                        : by_col ? Items{data.values, cols, rows, 1, cols}
                                 : Items{data.values, rows, cols, cols, 1};
    // A blank is a value as it is everywhere in an array (0 once spilled),
    // so a list's blanks make one distinct value of their own.
    DistinctItems found = distinct_items(items);
    VD_CHECK(verdamo_types::work_state());
    if (more > 0) found.count[found.entry_of[items.count - 1]] += more;
    std::vector<uint64_t> kept;
    for (size_t d = 0; d < found.first.size(); ++d)
        if (!exactly_once || found.count[d] == 1) kept.push_back(found.first[d]);
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, kept.size() * items.length));
    if (!two_d) {
        for (uint64_t i : kept) out.push_back(std::move(data.values[i]));
        // A list keeps its orientation.
        const Shape s = rows + more == 1 ? Shape{1, kept.size()} : Shape{kept.size(), 1};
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
    r.add(Op::Sort, from_cells<func_sort>);
    r.add(Op::Sortby, from_cells<func_sortby>);
    r.add(Op::Unique, from_cells<func_unique>);
}

}  // namespace formula::eval
