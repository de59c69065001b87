#include "formula/eval/compact.h"

#include <cmath>
#include <utility>

#include "formula/eval/evaluate.h"

namespace formula::eval {

using namespace formula::ast;

namespace {

constexpr size_t MAX_STACK = CompactScratch::SLOTS;

bool is_number(const Variant& v) { return v.is_integer() || v.is_float(); }
double number(const Variant& v) { return v.is_integer() ? double(v.as_int()) : v.as_float(); }

// as_integer_if_whole, with the common magnitudes decided inline.
Variant whole_or_float(double z) {
    constexpr double EXACT = 9007199254740992.0;  // 2^53
    if (z > -EXACT && z < EXACT) {
        const auto i = int64_t(z);
        return double(i) == z ? Variant(i) : Variant(z);
    }
    if (!std::isfinite(z)) return Variant::error(ExcelError::Num);
    return as_integer_if_whole(z);
}

}  // namespace

std::shared_ptr<const CompactFormula> CompactFormula::compile(const FormulaExpr& tree) {
    auto out = std::make_shared<CompactFormula>();
    // Postfix order by an explicit walk: (node, children pushed?).
    std::vector<std::pair<const FormulaExpr*, bool>> stack{{&tree, false}};
    size_t depth = 0;
    while (!stack.empty()) {
        auto [e, expanded] = stack.back();
        stack.pop_back();
        Step s{};
        switch (e->kind()) {
        case FormulaExpr::Kind::Number:
            s.op = Op::Const;
            s.a = uint32_t(out->consts_.size());
            out->consts_.push_back(as_integer_if_whole(e->as<Number>().value));
            break;
        case FormulaExpr::Kind::Text:
            s.op = Op::Const;
            s.a = uint32_t(out->consts_.size());
            out->consts_.emplace_back(e->as<Text>().value);
            break;
        case FormulaExpr::Kind::Bool:
            s.op = Op::Const;
            s.a = uint32_t(out->consts_.size());
            out->consts_.emplace_back(e->as<Bool>().value);
            break;
        case FormulaExpr::Kind::Empty:
            s.op = Op::Const;
            s.a = uint32_t(out->consts_.size());
            out->consts_.emplace_back();
            break;
        case FormulaExpr::Kind::ErrorLit:
            s.op = Op::Const;
            s.a = uint32_t(out->consts_.size());
            out->consts_.push_back(Variant::error(e->as<ErrorLit>().code));
            break;
        case FormulaExpr::Kind::CellRef: {
            const auto& c = e->as<CellRef>();
            if (c.sheet) return nullptr;
            s.op = Op::Cell;
            s.a = c.row;
            s.b = c.col;
            s.row_abs = c.row_abs;
            s.col_abs = c.col_abs;
            break;
        }
        case FormulaExpr::Kind::Neg: {
            const auto& n = e->as<Neg>();
            if (!n.operand) return nullptr;
            if (!expanded) {
                stack.push_back({e, true});
                stack.push_back({n.operand.get(), false});
                continue;
            }
            s.op = Op::Neg;
            break;
        }
        case FormulaExpr::Kind::BinOp: {
            const auto& b = e->as<BinOp>();
            if (!b.lhs || !b.rhs || is_reference_op(b.op)) return nullptr;
            if (!expanded) {
                stack.push_back({e, true});
                stack.push_back({b.rhs.get(), false});
                stack.push_back({b.lhs.get(), false});
                continue;
            }
            s.op = Op::Binary;
            s.bin = b.op;
            break;
        }
        default: return nullptr;
        }
        out->steps_.push_back(s);
        if (s.op == Op::Const || s.op == Op::Cell) {
            if (++depth > MAX_STACK) return nullptr;
        } else if (s.op == Op::Binary) {
            --depth;
        }
    }
    return out;
}

Result<Variant> CompactFormula::run(const CellMap& cells, int64_t dr, int64_t dc, CompactScratch& scratch) const {
    static const Variant EMPTY;
    auto* stack = scratch.slots_;
    size_t top = 0;
    for (const Step& s : steps_) {
        switch (s.op) {
        case Op::Const: stack[top++].ref = &consts_[s.a]; break;
        case Op::Cell: {
            const Variant* v = cell_ptr(cells, moved(s.a, s.row_abs, dr), moved(s.b, s.col_abs, dc));
            stack[top++].ref = v ? v : &EMPTY;
            break;
        }
        case Op::Neg: {
            auto& x = stack[top - 1];
            Result<Variant> r = apply_negate(x.value());
            if (!r.ok()) return r;
            x.own = std::move(r.value());
            x.ref = nullptr;
            break;
        }
        case Op::Binary: {
            auto& l = stack[top - 2];
            const Variant& x = l.value();
            const Variant& y = stack[top - 1].value();
            // Arithmetic on two numbers, as apply_binary does it, inline.
            if (s.bin <= BinaryOp::Div && is_number(x) && is_number(y)) {
                const double a = number(x), b = number(y);
                double z = 0;
                switch (s.bin) {
                case BinaryOp::Add: z = a + b; break;
                case BinaryOp::Sub: z = a - b; break;
                case BinaryOp::Mul: z = a * b; break;
                default: z = b == 0.0 ? 0.0 : a / b;
                }
                l.own = s.bin == BinaryOp::Div && b == 0.0 ? Variant::error(ExcelError::DivZero) : whole_or_float(z);
                l.ref = nullptr;
                --top;
                break;
            }
            Result<Variant> r = apply_binary(s.bin, x, y);
            if (!r.ok()) return r;
            --top;
            l.own = std::move(r.value());
            l.ref = nullptr;
            break;
        }
        }
    }
    if (stack[0].ref) return *stack[0].ref;
    return std::move(stack[0].own);
}

}  // namespace formula::eval
