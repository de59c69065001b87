#include "formula/eval/evaluate.h"

#include <algorithm>
#include <string>
#include <vector>

#include "formula/eval/dispatch.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

thread_local uint32_t EVAL_DEPTH = 0;
thread_local std::pair<uint32_t, uint32_t> SHEET_CONTEXT{1, 1};

struct DepthGuard {
    DepthGuard() { ++EVAL_DEPTH; }
    ~DepthGuard() { --EVAL_DEPTH; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

Result<Variant> negate(const Variant& v) {
    if (v.is_integer()) {
        // Two's-complement wrap: the most negative integer stays as it is.
        return Variant(static_cast<int64_t>(0 - static_cast<uint64_t>(v.as_int())));
    }
    if (v.is_float()) return Variant(-v.as_float());
    return failf("Unary minus on non-numeric value: {}", verdamo_types::display_text(v));
}

Result<Variant> binary(BinaryOp op, const Variant& l, const Variant& r) {
    if (l.is_error()) return l;
    if (r.is_error()) return r;
    switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div: {
        const double x = VD_TRY(to_float(l));
        const double y = VD_TRY(to_float(r));
        double z = 0;
        switch (op) {
        case BinaryOp::Add: z = x + y; break;
        case BinaryOp::Sub: z = x - y; break;
        case BinaryOp::Mul: z = x * y; break;
        default:
            if (y == 0.0) return Variant::error(ExcelError::DivZero);
            z = x / y;
        }
        return as_integer_if_whole(z);
    }
    case BinaryOp::Eq: return Variant(variant_eq(l, r));
    case BinaryOp::Ne: return Variant(!variant_eq(l, r));
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: {
        const Ordering o = VD_TRY(variant_cmp(l, r));
        switch (op) {
        case BinaryOp::Lt: return Variant(o == Ordering::Less);
        case BinaryOp::Le: return Variant(o != Ordering::Greater);
        case BinaryOp::Gt: return Variant(o == Ordering::Greater);
        default: return Variant(o != Ordering::Less);
        }
    }
    case BinaryOp::Concat: {
        std::string s;
        verdamo_types::append_display(s, l);
        if (text_too_long(s)) return Variant::error(ExcelError::Value);
        verdamo_types::append_display(s, r);
        if (text_too_long(s)) return Variant::error(ExcelError::Value);
        return Variant(std::move(s));
    }
    }
    return fail("Unknown operator");
}

Result<Variant> evaluate_node(const FormulaExpr& expr, const CellMap& cells) {
    switch (expr.kind()) {
    case FormulaExpr::Kind::Number: return as_integer_if_whole(expr.as<Number>().value);
    case FormulaExpr::Kind::Text: return Variant(expr.as<Text>().value);
    case FormulaExpr::Kind::Bool: return Variant(expr.as<Bool>().value);
    case FormulaExpr::Kind::Empty: return Variant();
    case FormulaExpr::Kind::RefError: return Variant::error(ExcelError::Ref);
    case FormulaExpr::Kind::CellRef: {
        const auto& c = expr.as<CellRef>();
        return cell_val(cells, c.row, c.col);
    }
    case FormulaExpr::Kind::Range: return fail("Range cannot be used as a scalar value");
    case FormulaExpr::Kind::Neg: {
        const auto& n = expr.as<Neg>();
        if (!n.operand) return fail("Unary minus without operand");
        const Variant v = VD_TRY(evaluate(*n.operand, cells));
        return negate(v);
    }
    case FormulaExpr::Kind::BinOp: {
        const auto& b = expr.as<BinOp>();
        if (!b.lhs || !b.rhs) return fail("Operator without operand");
        const Variant l = VD_TRY(evaluate(*b.lhs, cells));
        const Variant r = VD_TRY(evaluate(*b.rhs, cells));
        return binary(b.op, l, r);
    }
    case FormulaExpr::Kind::Call: {
        const auto& c = expr.as<Call>();
        if (auto hook = registry().bound_call) {
            if (auto bound = hook(c, cells)) return std::move(*bound);
        }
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
    if (EVAL_DEPTH == 0 && references_another_sheet(expr))
        return fail("cross-sheet formula evaluation requires a workbook context");
    return evaluate_same_sheet(expr, cells);
}

Result<Variant> evaluate_same_sheet(const FormulaExpr& expr, const CellMap& cells) {
    if (EVAL_DEPTH >= MAX_EVAL_NESTING)
        return failf(limits::FORMULA_EVAL_NESTING.message, MAX_EVAL_NESTING);
    DepthGuard guard;
    return evaluate_node(expr, cells);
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
    constexpr size_t INLINE = 32;
    const FormulaExpr* inline_stack[INLINE];
    size_t top = 0;
    std::vector<const FormulaExpr*> spill;
    auto push = [&](const FormulaExpr* e) {
        if (top < INLINE) {
            inline_stack[top++] = e;
        } else {
            spill.push_back(e);
        }
    };
    auto pop = [&]() -> const FormulaExpr* {
        if (!spill.empty()) {
            const FormulaExpr* e = spill.back();
            spill.pop_back();
            return e;
        }
        return top ? inline_stack[--top] : nullptr;
    };
    push(&expr);
    while (const FormulaExpr* e = pop()) {
        switch (e->kind()) {
        case FormulaExpr::Kind::CellRef:
            if (e->as<CellRef>().sheet) return true;
            break;
        case FormulaExpr::Kind::Range:
            if (e->as<Range>().sheet) return true;
            break;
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
