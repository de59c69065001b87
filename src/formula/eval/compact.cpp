#include "formula/eval/compact.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "formula/eval/date_system.h"
#include "formula/eval/dynamic_reads.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/random.h"
#include "types/address.h"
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

// Emits a tree's steps in postfix order, tracking how many operands wait.
class CompactFormula::Compiler {
public:
    explicit Compiler(CompactFormula& out) : out_(out) {}

    // False where the form does not cover the node.
    bool emit(const FormulaExpr& e, size_t nesting) {
        if (nesting > MAX_NESTING) return false;
        switch (e.kind()) {
        case FormulaExpr::Kind::Number: return constant(as_integer_if_whole(e.as<Number>().value));
        case FormulaExpr::Kind::Text: return constant(Variant(e.as<Text>().value));
        case FormulaExpr::Kind::Bool: return constant(Variant(e.as<Bool>().value));
        case FormulaExpr::Kind::Empty: return constant(Variant());
        case FormulaExpr::Kind::ErrorLit: return constant(Variant::error(e.as<ErrorLit>().code));
        case FormulaExpr::Kind::CellRef: {
            const auto& c = e.as<CellRef>();
            return cell(c.sheet, c.row, c.col, c.row_abs, c.col_abs, Part::Alone);
        }
        case FormulaExpr::Kind::Neg: {
            const auto& n = e.as<Neg>();
            if (!n.operand || !emit(*n.operand, nesting + 1)) return false;
            out_.steps_.push_back(Step{Op::Neg});
            return true;
        }
        case FormulaExpr::Kind::BinOp: {
            const auto& b = e.as<BinOp>();
            if (!b.lhs || !b.rhs || is_reference_op(b.op)) return false;
            if (!emit(*b.lhs, nesting + 1) || !emit(*b.rhs, nesting + 1)) return false;
            Step s{Op::Binary};
            s.bin = b.op;
            out_.steps_.push_back(s);
            --waiting_;
            return true;
        }
        case FormulaExpr::Kind::Call: return call(e.as<Call>(), nesting);
        default: return false;
        }
    }

private:
    // Deeper trees keep the tree evaluator (and its nesting limit).
    static constexpr size_t MAX_NESTING = 64;
    // SUM over more cells keeps the tree (whose totals the pass may share).
    static constexpr int64_t MAX_TOTAL_CELLS = 12;

    bool operand() { return ++waiting_ <= MAX_STACK; }
    bool cell(const OptionalQualifier& sheet, uint32_t row, uint32_t col, bool row_abs, bool col_abs, Part part,
              Op op = Op::Cell) {
        Step s{};
        if (sheet) {
            if (sheet->is_span() || sheet->other_book()) return false;
            auto& names = out_.sheets_;
            auto it = std::find(names.begin(), names.end(), sheet->name);
            if (it == names.end()) {
                if (names.size() == MAX_SHEETS) return false;
                it = names.insert(names.end(), sheet->name);
            }
            s.sheet = uint8_t(1 + (it - names.begin()));
        }
        s.op = op;
        s.a = row;
        s.b = col;
        s.row_abs = row_abs;
        s.col_abs = col_abs;
        s.part = part;
        out_.steps_.push_back(s);
        return op == Op::Base || operand();
    }
    // A whole number written as a constant (a negative one too).
    static std::optional<int64_t> whole_constant(const FormulaExpr& e) {
        bool minus = false;
        const FormulaExpr* x = &e;
        if (const Neg* n = e.get_if<Neg>()) {
            if (!n->operand) return std::nullopt;
            minus = true;
            x = n->operand.get();
        }
        const Number* num = x->get_if<Number>();
        if (!num || !std::isfinite(num->value) || std::trunc(num->value) != num->value ||
            std::fabs(num->value) > double(verdamo_types::MAX_ROWS))
            return std::nullopt;
        return int64_t(minus ? -num->value : num->value);
    }
    // SUM over a few cells, each a step, then the total: a range whose
    // corners move together (both absolute or both relative, row and
    // column apart), or an OFFSET of one by constants.
    bool total(const Call& c) {
        if (c.args.size() != 1) return false;
        const FormulaExpr& arg = c.args[0];
        const Range* range = arg.get_if<Range>();
        const Call* offset = arg.get_if<Call>();
        const CellRef* base_cell = nullptr;
        if (offset) {
            if (offset->name != "OFFSET" || offset->bare || offset->sheet || offset->args.size() < 3 ||
                offset->args.size() > 5)
                return false;
            range = offset->args[0].get_if<Range>();
            base_cell = offset->args[0].get_if<CellRef>();
            if (!range && !base_cell) return false;
        }
        if (!range && !base_cell) return false;
        OptionalQualifier sheet;
        int64_t top = 0, left = 0, rows = 1, cols = 1;
        bool row_abs = false, col_abs = false;
        if (range) {
            if (range->shape != RangeShape::Cells || range->start_row_abs != range->end_row_abs ||
                range->start_col_abs != range->end_col_abs)
                return false;
            sheet = range->sheet;
            top = std::min(range->start_row, range->end_row);
            left = std::min(range->start_col, range->end_col);
            rows = int64_t(std::max(range->start_row, range->end_row)) - top + 1;
            cols = int64_t(std::max(range->start_col, range->end_col)) - left + 1;
            row_abs = range->start_row_abs;
            col_abs = range->start_col_abs;
        } else {
            sheet = base_cell->sheet;
            top = base_cell->row;
            left = base_cell->col;
            row_abs = base_cell->row_abs;
            col_abs = base_cell->col_abs;
        }
        if (offset) {
            std::optional<int64_t> by[4] = {whole_constant(offset->args[1]), whole_constant(offset->args[2])};
            for (size_t i = 3; i < offset->args.size(); ++i) by[i - 1] = whole_constant(offset->args[i]);
            if (!by[0] || !by[1]) return false;
            if (offset->args.size() > 3 && (!by[2] || *by[2] < 1)) return false;
            if (offset->args.size() > 4 && (!by[3] || *by[3] < 1)) return false;
            top += *by[0];
            left += *by[1];
            if (by[2]) rows = *by[2];
            if (by[3]) cols = *by[3];
            // Off the sheet where written: the tree answers.
            if (top < 1 || left < 1 || top + rows - 1 > verdamo_types::MAX_ROWS ||
                left + cols - 1 > verdamo_types::MAX_COLS)
                return false;
        }
        if (rows * cols > MAX_TOTAL_CELLS) return false;
        // An OFFSET's base is what its text reads (a range base: linked by
        // its first corner, as written).
        if (offset && !cell(sheet, base_cell ? base_cell->row : range->start_row,
                            base_cell ? base_cell->col : range->start_col, row_abs, col_abs, Part::Alone, Op::Base))
            return false;
        const Part part = offset ? Part::Window : Part::Range;
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t k = 0; k < cols; ++k)
                if (!cell(sheet, uint32_t(top + r), uint32_t(left + k), row_abs, col_abs, part)) return false;
        Step s{Op::Total};
        s.a = uint32_t(rows * cols);
        s.b = offset != nullptr;
        out_.steps_.push_back(s);
        waiting_ -= size_t(rows * cols) - 1;
        return true;
    }
    bool constant(Variant v) {
        Step s{Op::Const};
        s.a = uint32_t(out_.consts_.size());
        out_.consts_.push_back(std::move(v));
        out_.steps_.push_back(s);
        return operand();
    }
    // A value, never a reference, where the call would take a reference as
    // one (IF gives its branch's reference; MAX reads a reference's cells
    // skipping texts): an omitted argument or a cell alone is left to the tree.
    static bool value_node(const FormulaExpr& e) {
        return e.kind() != FormulaExpr::Kind::Empty && e.kind() != FormulaExpr::Kind::CellRef;
    }
    bool call(const Call& c, size_t nesting) {
        if (c.bare || c.sheet) return false;
        // The volatile calls without arguments: the recalculation runs them
        // every pass, where the tree's set-up would cost the most.
        if (c.args.empty()) {
            if (c.name != "RAND" && c.name != "NOW") return false;
            Step s{Op::Drawn};
            s.a = c.name == "NOW";
            out_.steps_.push_back(s);
            return operand();
        }
        if (c.name == "SUM") {
            out_.calls_ = true;
            return total(c);
        }
        const bool extreme = c.name == "MAX" || c.name == "MIN";
        if (c.name == "IF") {
            if (c.args.size() > 3 || c.args.size() < 2 || c.args[0].kind() == FormulaExpr::Kind::Empty) return false;
            if (!value_node(c.args[1]) || (c.args.size() == 3 && !value_node(c.args[2]))) return false;
        } else if (extreme) {
            for (const FormulaExpr& a : c.args)
                if (!value_node(a)) return false;
        } else {
            return false;
        }
        out_.calls_ = true;
        std::vector<Step>& steps = out_.steps_;
        if (extreme) {
            for (const FormulaExpr& a : c.args)
                if (!emit(a, nesting + 1)) return false;
            Step s{Op::Extreme};
            s.a = uint32_t(c.args.size());
            s.row_abs = c.name == "MAX";
            steps.push_back(s);
            waiting_ -= c.args.size() - 1;
            return true;
        }
        if (!emit(c.args[0], nesting + 1)) return false;
        const size_t unless = steps.size();
        steps.push_back(Step{Op::Unless});
        --waiting_;  // each branch starts where the test stood
        if (!emit(c.args[1], nesting + 1)) return false;
        const size_t jump = steps.size();
        steps.push_back(Step{Op::Jump});
        --waiting_;
        steps[unless].a = uint32_t(steps.size());
        if (c.args.size() == 3 ? !emit(c.args[2], nesting + 1) : !constant(Variant(false))) return false;
        steps[jump].a = steps[unless].b = uint32_t(steps.size());
        return true;
    }

    CompactFormula& out_;
    size_t waiting_ = 0;
};

std::shared_ptr<const CompactFormula> CompactFormula::compile(const FormulaExpr& tree) {
    auto out = std::make_shared<CompactFormula>();
    if (!Compiler(*out).emit(tree, 0)) return nullptr;
    out->top_binary_ = tree.kind() == FormulaExpr::Kind::BinOp;
    return out;
}

Result<Variant> CompactFormula::run(const CellMap& cells, const CellMap* const* others, int64_t dr, int64_t dc,
                                    CompactScratch& scratch, const uint32_t* tabs) const {
    static const Variant EMPTY;
    // A cell an OFFSET reached off the sheet.
    static const Variant OFF_SHEET = Variant::error(ExcelError::Ref);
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
    scratch.declined_ = false;
    // The dispatcher turns some failures inside a call into error values:
    // the tree answers those.
    auto failed = [&](Result<Variant>&& r) -> Result<Variant> {
        if (!calls_) return std::move(r);
        scratch.declined_ = true;
        return Variant();
    };
    auto decline = [&]() -> Result<Variant> {
        scratch.declined_ = true;
        return Variant();
    };
    size_t top = 0;
    // The formula's top node, when an operator, is its last operation.
    const Step* const last = top_binary_ ? &steps_.back() : nullptr;
    const size_t count = steps_.size();
    for (size_t i = 0; i < count; ++i) {
        const Step& s = steps_[i];
        switch (s.op) {
        case Op::Const: {
            auto& x = stack[top++];
            x.ref = &consts_[s.a];
            x.is_num = false;
            break;
        }
        case Op::Cell: {
            const CellMap& map = s.sheet ? *others[s.sheet - 1] : cells;
            const uint32_t row = moved(s.a, s.row_abs, dr), col = moved(s.b, s.col_abs, dc);
            auto& x = stack[top++];
            x.is_num = false;
            if (s.part == Part::Window &&
                (row < 1 || row > verdamo_types::MAX_ROWS || col < 1 || col > verdamo_types::MAX_COLS)) {
                x.ref = &OFF_SHEET;
                break;
            }
            const Variant* v = cell_ptr(map, row, col);
            x.ref = v ? v : &EMPTY;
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
            if (!r.ok()) return failed(std::move(r));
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
            if (!r.ok()) return failed(std::move(r));
            --top;
            l.own = std::move(r.value());
            l.ref = nullptr;
            break;
        }
        case Op::Unless: {
            // IF's test, as its dispatch takes it: an error is IF's value, in
            // the slot its branch would fill; an array maps over the branches.
            auto& c = stack[top - 1];
            settle(c);
            const Variant& v = c.value();
            if (v.is_array() || v.is_vba_array()) return decline();
            if (v.is_error()) {
                i = s.b - 1;
                break;
            }
            Variant truth = logical_value(v);
            if (truth.is_error()) {
                c.own = std::move(truth);
                c.ref = nullptr;
                i = s.b - 1;
                break;
            }
            --top;
            if (!truth.as_bool()) i = s.a - 1;
            break;
        }
        case Op::Jump: i = s.a - 1; break;
        case Op::Base: break;
        case Op::Total: {
            // As SUM reads a range: numbers add in reading order, the first
            // error is the answer, everything else counts for nothing. An
            // OFFSET reaching off the sheet is #REF! before any cell.
            const size_t first = top - s.a;
            const Variant* error = nullptr;
            if (s.b) {
                for (size_t k = first; k < top && !error; ++k)
                    if (stack[k].ref == &OFF_SHEET) error = &OFF_SHEET;
                if (!error && tabs) {
                    // The window OFFSET gives, noted as OFFSET notes it.
                    const Step& a = steps_[i - s.a];
                    const Step& z = steps_[i - 1];
                    Area w;
                    w.cells = a.sheet ? others[a.sheet - 1] : &cells;
                    w.sheet = tabs[a.sheet];
                    w.top = moved(a.a, a.row_abs, dr);
                    w.left = moved(a.b, a.col_abs, dc);
                    w.bottom = moved(z.a, z.row_abs, dr);
                    w.right = moved(z.b, z.col_abs, dc);
                    note_dynamic_area(w);
                }
            }
            double sum = 0;
            for (size_t k = first; k < top && !error; ++k) {
                const Variant& v = stack[k].value();
                if (const auto d = as_f64(v)) sum += *d;
                else if (v.is_error()) error = &v;
            }
            auto& x = stack[first];
            top = first + 1;
            x.is_num = false;
            if (error) {
                x.ref = error;
            } else if (std::isfinite(sum)) {
                x.ref = nullptr;
                x.num = sum;
                x.is_num = true;
            } else {
                x.ref = nullptr;
                x.own = as_integer_if_whole(sum);
            }
            break;
        }
        case Op::Extreme: {
            // MAX and MIN over values, as they gather them: a text is the
            // number it reads as or #VALUE!, a Boolean 1 or 0, the first error
            // the answer; other kinds count for nothing; none gives 0.
            const size_t first = top - s.a;
            bool any = false;
            double best = 0;
            std::optional<Variant> error;
            for (size_t k = first; k < top && !error; ++k) {
                double d = 0;
                if (!number_of(stack[k], d)) {
                    const Variant& v = stack[k].value();
                    if (v.is_array() || v.is_vba_array()) return decline();
                    if (v.is_str()) {
                        const auto t = text_number(v.as_str());
                        if (!t) {
                            error = Variant::error(ExcelError::Value);
                            break;
                        }
                        d = *t;
                    } else if (v.is_bool()) {
                        d = v.as_bool() ? 1 : 0;
                    } else if (v.is_error()) {
                        error = v;
                        break;
                    } else {
                        continue;
                    }
                }
                if (!any || std::isnan(best)) best = d;
                else if (!std::isnan(d) && (s.row_abs ? d > best : d < best)) best = d;
                any = true;
            }
            auto& x = stack[first];
            x.ref = nullptr;
            top = first + 1;
            if (error) {
                x.own = std::move(*error);
                x.is_num = false;
            } else if (!any) {
                x.own = Variant(int64_t(0));
                x.is_num = false;
            } else if (std::isfinite(best)) {
                x.num = best;
                x.is_num = true;
            } else {
                x.own = Variant::error(ExcelError::Num);
                x.is_num = false;
            }
            break;
        }
        }
    }
    if (stack[0].is_num) return whole_or_float(stack[0].num);
    if (stack[0].ref) return *stack[0].ref;
    return std::move(stack[0].own);
}

}  // namespace formula::eval
