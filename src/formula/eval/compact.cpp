#include "formula/eval/compact.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "formula/eval/date_system.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/random.h"
#include "types/number.h"

namespace formula::eval {

using namespace formula::ast;

namespace {

constexpr size_t MAX_STACK = CompactScratch::SLOTS;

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
            if (c.sheet) {
                if (c.sheet->is_span() || c.sheet->other_book()) return nullptr;
                auto& names = out->sheets_;
                auto it = std::find(names.begin(), names.end(), c.sheet->name);
                if (it == names.end()) {
                    if (names.size() == MAX_SHEETS) return nullptr;
                    it = names.insert(names.end(), c.sheet->name);
                }
                s.sheet = uint8_t(1 + (it - names.begin()));
            }
            s.op = Op::Cell;
            s.a = c.row;
            s.b = c.col;
            s.row_abs = c.row_abs;
            s.col_abs = c.col_abs;
            break;
        }
        case FormulaExpr::Kind::Call: {
            // The volatile calls without arguments: the recalculation runs
            // them every pass, where the tree's set-up would cost the most.
            const auto& c = e->as<Call>();
            if (c.bare || c.sheet || !c.args.empty() || (c.name != "RAND" && c.name != "NOW")) return nullptr;
            s.op = Op::Drawn;
            s.a = c.name == "NOW";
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
        if (s.op == Op::Const || s.op == Op::Cell || s.op == Op::Drawn) {
            if (++depth > MAX_STACK) return nullptr;
        } else if (s.op == Op::Binary) {
            --depth;
        }
    }
    return out;
}

Result<Variant> CompactFormula::run(const CellMap& cells, const CellMap* const* others, int64_t dr, int64_t dc,
                                    CompactScratch& scratch) const {
    static const Variant EMPTY;
    auto* stack = scratch.slots_;
    // A computed number becomes the Variant whole_or_float gives, as the
    // operators' results are, when a general operator or the caller needs it.
    auto settle = [](CompactScratch::Slot& x) {
        if (x.is_num) {
            x.own = whole_or_float(x.num);
            x.is_num = false;
        }
    };
    auto number_of = [](const CompactScratch::Slot& x, double& out) {
        if (x.is_num) {
            out = x.num;
            return true;
        }
        const auto d = as_f64(x.value());
        if (!d) return false;
        out = *d;
        return true;
    };
    size_t top = 0;
    // The last step is the formula's top node: its last operation.
    const Step* const last = steps_.empty() ? nullptr : &steps_.back();
    for (const Step& s : steps_) {
        switch (s.op) {
        case Op::Const: {
            auto& x = stack[top++];
            x.ref = &consts_[s.a];
            x.is_num = false;
            break;
        }
        case Op::Cell: {
            const CellMap& map = s.sheet ? *others[s.sheet - 1] : cells;
            const Variant* v = cell_ptr(map, moved(s.a, s.row_abs, dr), moved(s.b, s.col_abs, dc));
            auto& x = stack[top++];
            x.ref = v ? v : &EMPTY;
            x.is_num = false;
            break;
        }
        case Op::Drawn: {
            // As the functions give them: a Float, never made whole.
            auto& x = stack[top++];
            x.own = Variant(s.a ? now_serial() : pseudo_rand());
            x.ref = nullptr;
            x.is_num = false;
            break;
        }
        case Op::Neg: {
            auto& x = stack[top - 1];
            settle(x);
            Result<Variant> r = apply_negate(x.value());
            if (!r.ok()) return r;
            x.own = std::move(r.value());
            x.ref = nullptr;
            break;
        }
        case Op::Binary: {
            auto& l = stack[top - 2];
            auto& rr = stack[top - 1];
            double a = 0, b = 0;
            // Arithmetic on two numbers, as apply_binary does it, inline.
            if (s.bin <= BinaryOp::Div && number_of(l, a) && number_of(rr, b)) {
                double z = 0;
                switch (s.bin) {
                case BinaryOp::Add: z = &s == last ? verdamo_types::cancelling_sum(a, b) : a + b; break;
                case BinaryOp::Sub: z = &s == last ? verdamo_types::cancelling_sum(a, -b) : a - b; break;
                case BinaryOp::Mul: z = a * b; break;
                default: z = b == 0.0 ? 0.0 : a / b;
                }
                l.ref = nullptr;
                if (s.bin == BinaryOp::Div && b == 0.0) {
                    l.own = Variant::error(ExcelError::DivZero);
                    l.is_num = false;
                } else if (std::isfinite(z)) {
                    l.num = z;
                    l.is_num = true;
                } else {
                    l.own = Variant::error(ExcelError::Num);
                    l.is_num = false;
                }
                --top;
                break;
            }
            settle(l);
            settle(rr);
            Result<Variant> r = apply_binary(s.bin, l.value(), rr.value(), &s == last);
            if (!r.ok()) return r;
            --top;
            l.own = std::move(r.value());
            l.ref = nullptr;
            break;
        }
        }
    }
    if (stack[0].is_num) return whole_or_float(stack[0].num);
    if (stack[0].ref) return *stack[0].ref;
    return std::move(stack[0].own);
}

}  // namespace formula::eval
