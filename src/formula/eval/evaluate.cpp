#include "formula/eval/evaluate.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "types/deadline.h"
#include "types/limits.h"
#include "types/number.h"
#include "types/small_stack.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// How deep evaluate() nests, and the depth whose code reads tails (tail.h):
// one thread-local, found once by the code that reads both.
constexpr uint32_t NO_DEPTH = UINT32_MAX;
struct EvalState {
    uint32_t depth = 0;
    uint32_t tails_at = NO_DEPTH;
    // Where the running job counts the memory its work made (work_memory.h),
    // taken once per formula; null when nothing counts.
    uint64_t* made = nullptr;
};
thread_local EvalState STATE;

thread_local std::pair<uint32_t, uint32_t> SHEET_CONTEXT{1, 1};

struct DepthGuard {
    DepthGuard() { ++STATE.depth; }
    ~DepthGuard() { --STATE.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

bool tails_accepted() { return STATE.tails_at == STATE.depth; }

TailsScope::TailsScope(bool accept, bool when) : saved_(0), active_(when) {
    if (!when) return;
    saved_ = STATE.tails_at;
    STATE.tails_at = accept ? STATE.depth : NO_DEPTH;
}

TailsScope::~TailsScope() {
    if (active_) STATE.tails_at = saved_;
}

namespace {

Variant num_error() { return Variant::error(ExcelError::Num); }

// A finite result as a value; overflow and undefined results are #NUM!.
Variant number_value(double z) { return std::isfinite(z) ? as_integer_if_whole(z) : num_error(); }

// The number an arithmetic operand stands for: numbers, dates, Booleans,
// blanks and texts that read as numbers; anything else is #VALUE!.
std::optional<double> operand_number(const Variant& v) {
    auto d = to_float(v);
    if (!d) return std::nullopt;
    return *d;
}

template <typename F>
Result<Variant> map_elements(const Variant& l, const Variant& r, F&& f) {
    if (has_tail(l) || has_tail(r)) {
        // A tail of alike rows (columns) is computed once.
        std::vector<const Variant*> both{&l, &r};
        std::vector<Variant> owned;
        const TailPlan p = VD_TRY(tail_plan(both, owned));
        static const Variant NA = Variant::error(ExcelError::NA);
        return map_planned(p, [&](uint64_t i, uint64_t j) -> Result<Variant> {
            const Variant* x = spread_element(*both[0], i, j);
            const Variant* y = spread_element(*both[1], i, j);
            if (!x || !y) return NA;
            return f(*x, *y);
        });
    }
    const Variant* both[] = {&l, &r};
    const Spread s = VD_TRY(spread_shape(both));
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, s.rows * s.cols));
    static const Variant NA = Variant::error(ExcelError::NA);
    verdamo_types::AllocTally texts;
    for (uint64_t i = 0; i < s.rows; ++i) {
        for (uint64_t j = 0; j < s.cols; ++j) {
            VD_CHECK(verdamo_types::work_tick_slow_at(out.size()));
            const Variant* x = spread_element(l, i, j);
            const Variant* y = spread_element(r, i, j);
            if (!x || !y) {
                out.push_back(NA);
                continue;
            }
            out.push_back(VD_TRY(f(*x, *y)));
            if (out.back().is_str()) VD_CHECK(texts.add(out.back().as_str().size()));
        }
    }
    return Variant(verdamo_types::Array::shaped(s.rows, s.cols, std::move(out)));
}

Result<Variant> negate_scalar(const Variant& v) {
    if (v.is_integer()) {
        // Two's-complement wrap: the most negative integer stays as it is.
        return Variant(static_cast<int64_t>(0 - static_cast<uint64_t>(v.as_int())));
    }
    if (v.is_float()) return Variant(-v.as_float());
    if (v.is_error()) return v;
    const auto d = operand_number(v);
    if (!d) return Variant::error(ExcelError::Value);
    return number_value(-*d);
}

// `last`: the operator is the formula's last operation, whose addition or
// subtraction cancels to 0 when it leaves less than 8 units in the last place
// of the larger operand (cancelling_sum, types/number.h).
Result<Variant> binary_scalar(BinaryOp op, const Variant& l, const Variant& r, bool last) {
    if (l.is_error()) return l;
    switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Pow: {
        // Left to right: a left text that is no number wins over a right error.
        const auto x = operand_number(l);
        if (!x) return Variant::error(ExcelError::Value);
        if (r.is_error()) return r;
        const auto y = operand_number(r);
        if (!y) return Variant::error(ExcelError::Value);
        switch (op) {
        case BinaryOp::Add: return number_value(last ? verdamo_types::cancelling_sum(*x, *y) : *x + *y);
        case BinaryOp::Sub: return number_value(last ? verdamo_types::cancelling_sum(*x, -*y) : *x - *y);
        case BinaryOp::Mul: return number_value(*x * *y);
        case BinaryOp::Pow: return spreadsheet_power(*x, *y);
        default:
            if (*y == 0.0) return Variant::error(ExcelError::DivZero);
            return number_value(*x / *y);
        }
    }
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: {
        if (r.is_error()) return r;
        const auto o = formula_compare(l, r);
        if (!o) return Variant::error(ExcelError::Value);
        switch (op) {
        case BinaryOp::Eq: return Variant(*o == 0);
        case BinaryOp::Ne: return Variant(*o != 0);
        case BinaryOp::Lt: return Variant(*o < 0);
        case BinaryOp::Le: return Variant(*o <= 0);
        case BinaryOp::Gt: return Variant(*o > 0);
        default: return Variant(*o >= 0);
        }
    }
    case BinaryOp::Concat: {
        if (r.is_error()) return r;
        if (l.is_record() || r.is_record()) return Variant::error(ExcelError::Value);
        std::string s;
        append_str(s, l);
        if (text_too_long(s)) return Variant::error(ExcelError::Value);
        append_str(s, r);
        if (text_too_long(s)) return Variant::error(ExcelError::Value);
        return Variant(std::move(s));
    }
    case BinaryOp::Range:
    case BinaryOp::Union:
    case BinaryOp::Intersect: break;
    }
    return Variant::error(ExcelError::Value);
}

}  // namespace

Result<Spread> spread_shape(std::span<const Variant* const> values) {
    uint64_t rows = 1, cols = 1;
    for (const Variant* v : values) {
        if (!v || !v->is_array()) continue;
        // An array without elements spreads to nothing.
        if (v->as_array().values.empty()) return Spread{0, 0};
        rows = std::max(rows, v->as_array().rows);
        cols = std::max(cols, v->as_array().cols);
    }
    const auto n = verdamo_types::checked_mul_u64(rows, cols);
    if (!n || *n > limits::ARRAY_ELEMENTS.value) return too_many_elements(n);
    return Spread{rows, cols};
}

const Variant* spread_element(const Variant& v, uint64_t r, uint64_t c) {
    if (!v.is_array()) return &v;
    const auto& a = v.as_array();
    const uint64_t i = a.rows == 1 ? 0 : r, j = a.cols == 1 ? 0 : c;
    if (i >= a.rows || j >= a.cols) return nullptr;
    return array_at(a, i, j);
}

Result<Variant> apply_negate(const Variant& v) {
    if (has_tail(v)) {
        std::vector<const Variant*> one{&v};
        std::vector<Variant> owned;
        const TailPlan p = VD_TRY(tail_plan(one, owned));
        return map_planned(p, [&](uint64_t i, uint64_t j) { return negate_scalar(*spread_element(v, i, j)); });
    }
    if (v.is_array()) {
        const auto& a = v.as_array();
        std::vector<Variant> out;
        VD_CHECK(verdamo_types::reserve_admitted(out, a.values.size()));
        for (const Variant& e : a.values) {
            VD_CHECK(verdamo_types::work_tick_slow_at(out.size()));
            out.push_back(VD_TRY(negate_scalar(e)));
        }
        return Variant(verdamo_types::Array::shaped(a.rows, a.cols, std::move(out)));
    }
    return negate_scalar(v);
}

Result<Variant> apply_binary(BinaryOp op, const Variant& l, const Variant& r, bool last) {
    if (l.is_array() || r.is_array())
        return map_elements(l, r,
                            [op, last](const Variant& x, const Variant& y) { return binary_scalar(op, x, y, last); });
    return binary_scalar(op, l, r, last);
}

namespace {

// The left operand of an operator when it is an operator on values that
// continues the chain.
const BinOp* chained_lhs(const BinOp& b) {
    const BinOp* l = b.lhs->get_if<BinOp>();
    return l && l->lhs && l->rhs && !is_reference_op(l->op) ? l : nullptr;
}

// A chain of operators down the left operands (A1+A2+...+An nests to the
// left as deep as it is long) folds in a loop, left to right as the nesting
// says, so its length costs no stack. `last`: the top operator is the
// formula's last operation.
Result<Variant> evaluate_chain(const BinOp& top, const CellMap& cells, bool last) {
    // Short chains, the usual ones, are kept without allocating.
    verdamo_types::SmallStack<const BinOp*, 16> chain;
    const BinOp* bottom = &top;
    bool tailed = false;
    for (const BinOp* b = &top; b; b = chained_lhs(*b)) {
        chain.push(b);
        bottom = b;
        tailed = tailed || may_keep_tail(*b->rhs);
    }
    // The operators read arrays with tails (tail.h).
    const TailsScope tails(true, tailed || may_keep_tail(*bottom->lhs));
    Variant acc = VD_TRY(evaluate(*bottom->lhs, cells));
    while (!chain.empty()) {
        const BinOp* b = chain.pop();
        const Variant r = VD_TRY(evaluate(*b->rhs, cells));
        acc = VD_TRY(apply_binary(b->op, acc, r, last && b == &top));
    }
    return acc;
}

Result<Variant> evaluate_node(const FormulaExpr& expr, const CellMap& cells) {
    switch (expr.kind()) {
    case FormulaExpr::Kind::Number: return as_integer_if_whole(expr.as<Number>().value);
    case FormulaExpr::Kind::Text: return Variant(expr.as<Text>().value);
    case FormulaExpr::Kind::Bool: return Variant(expr.as<Bool>().value);
    case FormulaExpr::Kind::Empty: return Variant();
    case FormulaExpr::Kind::ErrorLit: return Variant::error(expr.as<ErrorLit>().code);
    case FormulaExpr::Kind::ArrayLit: return Variant(expr.as<ArrayLit>().value);
    case FormulaExpr::Kind::CellRef: {
        const auto& c = expr.as<CellRef>();
        if (!c.sheet) {
            const EvalEnv& env = eval_env();
            return cell_val(cells, env.row_of(c.row, c.row_abs), env.col_of(c.col, c.col_abs));
        }
        return reference_value(VD_TRY(node_reference(expr, cells)), true);
    }
    case FormulaExpr::Kind::Range:
    case FormulaExpr::Kind::TableRef: return reference_value(VD_TRY(node_reference(expr, cells)), true);
    case FormulaExpr::Kind::Neg: {
        const auto& n = expr.as<Neg>();
        if (!n.operand) return fail("Unary minus without operand");
        const TailsScope tails(true, may_keep_tail(*n.operand));
        const Variant v = VD_TRY(evaluate(*n.operand, cells));
        return apply_negate(v);
    }
    case FormulaExpr::Kind::BinOp: {
        const auto& b = expr.as<BinOp>();
        if (!b.lhs || !b.rhs) return fail("Operator without operand");
        if (is_reference_op(b.op)) return operand_value(VD_TRY(eval_operand(expr, cells)), true);
        // Depth 1 is the formula's own top node: its last operation. Two
        // operators (A1*2+B1) recurse once, cheaper than a loop's set-up.
        if (const BinOp* l = chained_lhs(b); l && chained_lhs(*l)) return evaluate_chain(b, cells, STATE.depth == 1);
        const TailsScope tails(true, may_keep_tail(*b.lhs) || may_keep_tail(*b.rhs));
        const Variant l = VD_TRY(evaluate(*b.lhs, cells));
        const Variant r = VD_TRY(evaluate(*b.rhs, cells));
        return apply_binary(b.op, l, r, STATE.depth == 1);
    }
    case FormulaExpr::Kind::Call: {
        const auto& c = expr.as<Call>();
        if (auto hook = registry().bound_call) {
            if (auto bound = hook(c, cells)) return std::move(*bound);
        }
        // A name written alone that no binding, defined name or table took:
        // never a function, even one of that name (PI without "()"). One of
        // another workbook that its link does not hold is #REF!, as the
        // common application gives it.
        if (c.bare) return Variant::error(c.sheet && c.sheet->other_book() ? ExcelError::Ref : ExcelError::Name);
        return eval_func(c.name, c.args, cells);
    }
    case FormulaExpr::Kind::LambdaCall: {
        if (auto hook = registry().lambda_call) return hook(expr.as<LambdaCall>(), cells);
        return Variant::error(ExcelError::NA);
    }
    }
    return fail("Unknown formula node");
}

}  // namespace

Result<Variant> evaluate(const FormulaExpr& expr, const CellMap& cells) {
    // Nested evaluations only ever see subtrees of an expression already
    // checked at the top, so the sheet check runs once per formula.
    if (STATE.depth == 0 && !eval_env().book && references_another_sheet(expr))
        return fail("cross-sheet formula evaluation requires a workbook context");
    return evaluate_same_sheet(expr, cells);
}

namespace {

[[gnu::always_inline]] inline Result<Variant> evaluate_nested(const FormulaExpr& expr, const CellMap& cells) {
    if (STATE.depth >= MAX_EVAL_NESTING)
        return failf(limits::FORMULA_EVAL_NESTING.message, MAX_EVAL_NESTING);
    if (STATE.depth == 0) STATE.made = verdamo_types::work_memory_count();
    DepthGuard guard;
    return evaluate_node(expr, cells);
}

// What a node's value holds of the `made` bytes its evaluation made: its
// array's slots, and its texts when more than the slots was made.
uint64_t kept_bytes(const Variant& v, uint64_t made) {
    if (v.is_str()) return v.as_str().size();
    if (!v.is_array()) return 0;
    const verdamo_types::Array& a = v.as_array();
    const auto* line = a.tail ? &a.tail->line : nullptr;
    uint64_t n = (a.values.size() + (line ? line->size() : 0)) * sizeof(Variant);
    if (made <= n) return n;
    for (const Variant& e : a.values)
        if (e.is_str()) n += e.as_str().size();
    if (line)
        for (const Variant& e : *line)
            if (e.is_str()) n += e.as_str().size();
    return n;
}

}  // namespace

Result<Variant> evaluate_same_sheet(const FormulaExpr& expr, const CellMap& cells) {
    // What the node's work makes beyond its value (its arguments' arrays)
    // is gone when it returns.
    uint64_t* const made = STATE.depth == 0 ? nullptr : STATE.made;
    const uint64_t made_before = made ? *made : 0;
    // One return of one object: it is built in place, never moved.
    Result<Variant> out = evaluate_nested(expr, cells);
    // A tail reaches only code that reads it.
    if (out.ok()) {
        if (auto settled = settle(out.value()); !settled.ok()) out = std::move(settled).failure();
    }
    if (made && *made > made_before) {
        const uint64_t grew = *made - made_before;
        *made = made_before + (out.ok() ? std::min(grew, kept_bytes(out.value(), grew)) : 0);
    }
    return out;
}

bool may_keep_tail(const FormulaExpr& expr) {
    switch (expr.kind()) {
    case FormulaExpr::Kind::Number:
    case FormulaExpr::Kind::Text:
    case FormulaExpr::Kind::Bool:
    case FormulaExpr::Kind::Empty:
    case FormulaExpr::Kind::ErrorLit:
    case FormulaExpr::Kind::ArrayLit:
    case FormulaExpr::Kind::CellRef: return false;
    case FormulaExpr::Kind::Range: {
        // Only a range over every row or every column has a tail.
        const RangeCorners r = range_corners(expr.as<Range>());
        const bool rows = std::min(r.start_row, r.end_row) <= 1 && std::max(r.start_row, r.end_row) >= verdamo_types::MAX_ROWS;
        const bool cols = std::min(r.start_col, r.end_col) <= 1 && std::max(r.start_col, r.end_col) >= verdamo_types::MAX_COLS;
        return rows || cols;
    }
    default: return true;
    }
}

const Variant* cell_ptr(const CellMap& cells, uint32_t row, uint32_t col) {
    const auto* c = cells.find(row, col);
    return c ? &c->value : nullptr;
}

Variant cell_val(const CellMap& cells, uint32_t row, uint32_t col) {
    const Variant* v = cell_ptr(cells, row, col);
    return v ? *v : Variant();
}

bool references_another_sheet(const FormulaExpr& expr) {
    // Runs once per evaluated formula: the walk keeps its pending nodes in a
    // fixed buffer and only allocates for unusually wide or deep trees.
    verdamo_types::SmallStack<const FormulaExpr*, 32> pending;
    auto push = [&](const FormulaExpr* e) { pending.push(e); };
    push(&expr);
    while (!pending.empty()) {
        const FormulaExpr* e = pending.pop();
        switch (e->kind()) {
        case FormulaExpr::Kind::CellRef:
            if (e->as<CellRef>().sheet) return true;
            break;
        case FormulaExpr::Kind::Range:
            if (e->as<Range>().sheet) return true;
            break;
        case FormulaExpr::Kind::TableRef: return true;
        case FormulaExpr::Kind::BinOp:
            if (e->as<BinOp>().lhs) push(e->as<BinOp>().lhs.get());
            if (e->as<BinOp>().rhs) push(e->as<BinOp>().rhs.get());
            break;
        case FormulaExpr::Kind::Neg:
            if (e->as<Neg>().operand) push(e->as<Neg>().operand.get());
            break;
        case FormulaExpr::Kind::Call:
            for (const auto& a : e->as<Call>().args) push(&a);
            break;
        case FormulaExpr::Kind::LambdaCall:
            if (e->as<LambdaCall>().callee) push(e->as<LambdaCall>().callee.get());
            for (const auto& a : e->as<LambdaCall>().args) push(&a);
            break;
        default: break;
        }
    }
    return false;
}

std::pair<uint32_t, uint32_t> sheet_context() { return SHEET_CONTEXT; }

Result<Variant> with_sheet_context(uint32_t n, uint32_t count, const std::function<Result<Variant>()>& action) {
    struct Restore {
        std::pair<uint32_t, uint32_t> saved = SHEET_CONTEXT;
        ~Restore() { SHEET_CONTEXT = saved; }
    } restore;
    SHEET_CONTEXT = {std::max<uint32_t>(n, 1), std::max<uint32_t>(count, 1)};
    return action();
}

}  // namespace formula::eval
