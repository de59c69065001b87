#pragma once
// A formula made only of constants, cell references of its own sheet and
// operators, flattened into postfix steps: the recalculation evaluates it
// without walking a tree, allocating, or copying the cells it reads. One
// compact formula serves every copy of a formula filled across a sheet: its
// relative references move by the copy's offset when it runs.
//
// Running it gives exactly what evaluate() gives for the tree it was compiled
// from, moved by the same offset: the same value, or the same failure, with
// operands evaluated left to right and the operators of evaluate.h.
#include <cstdint>
#include <memory>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"

namespace formula::eval {

// Operand slots kept between runs by one evaluating thread: setting them up
// for every formula would cost more than most formulas.
class CompactScratch {
public:
    static constexpr size_t SLOTS = 16;  // operands waiting at once; deeper formulas keep the tree

private:
    friend class CompactFormula;
    // An operand: a value read in place (a cell, a constant), a number
    // computed (kept as a double until something needs its Variant), or
    // another value computed.
    struct Slot {
        const Variant* ref = nullptr;
        bool is_num = false;
        double num = 0;
        Variant own;
        const Variant& value() const { return ref ? *ref : own; }
    };
    Slot slots_[SLOTS];
};

class CompactFormula {
public:
    // Null when the tree holds anything else (a call, a range, a reference
    // with a sheet prefix) or is too deep for the step stack.
    static std::shared_ptr<const CompactFormula> compile(const ast::FormulaExpr& tree);

    Result<Variant> run(const CellMap& cells, int64_t dr, int64_t dc, CompactScratch& scratch) const;

    // f(row, col) for each cell reference, moved by (dr, dc), in step order.
    template <typename F>
    void each_cell(int64_t dr, int64_t dc, F&& f) const {
        for (const Step& s : steps_)
            if (s.op == Op::Cell) f(moved(s.a, s.row_abs, dr), moved(s.b, s.col_abs, dc));
    }

private:
    enum class Op : uint8_t { Const, Cell, Neg, Binary };
    struct Step {
        Op op;
        ast::BinaryOp bin = ast::BinaryOp::Add;
        bool row_abs = false, col_abs = false;
        uint32_t a = 0, b = 0;  // Const: index; Cell: row, column
    };
    static uint32_t moved(uint32_t v, bool abs, int64_t d) { return abs ? v : uint32_t(int64_t(v) + d); }

    std::vector<Step> steps_;
    std::vector<Variant> consts_;
};

}  // namespace formula::eval
