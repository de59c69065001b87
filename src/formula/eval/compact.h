#pragma once
// A formula made only of constants, cell references (of its own sheet or of
// other sheets of the workbook), RAND(), NOW(), operators, IF and MAX or MIN
// over values (not references), and SUM over a few cells (a small range, or
// an OFFSET of constant offsets and size from a cell or range: =SUM(A2:C2),
// =SUM(OFFSET(A2,0,0,10,1))), flattened into postfix steps with jumps for IF's branches:
// the recalculation evaluates it without walking a tree, allocating, or
// copying the cells it reads. One compact formula serves every copy of a
// formula filled across a sheet: its relative references move by the copy's
// offset when it runs.
//
// Running it gives exactly what evaluate() gives for the tree it was compiled
// from, moved by the same offset: the same value, or the same failure, with
// operands evaluated left to right and the operators of evaluate.h. A formula
// with calls declines (CompactScratch::declined) what the calls leave to the
// tree: an array met as a condition or an argument, and any failure, which
// the dispatcher may turn into an error value.
#include <cstdint>
#include <memory>
#include <string>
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
    bool declined_ = false;

public:
    // The last run gave no answer: the tree is to evaluate the formula.
    bool declined() const { return declined_; }
};

class CompactFormula {
public:
    // At most this many other sheets; a formula naming more keeps its tree.
    static constexpr size_t MAX_SHEETS = 8;

    // Null when the tree holds anything else (another call, a range, a span
    // of sheets, another workbook, a reference as IF's branch or MAX's
    // argument) or is too deep for the step stack.
    static std::shared_ptr<const CompactFormula> compile(const ast::FormulaExpr& tree);

    // The other sheets its references name, as written (unquoted), each
    // once: `others` of run() holds their cells in this order.
    const std::vector<std::string>& sheets() const { return sheets_; }

    Result<Variant> run(const CellMap& cells, int64_t dr, int64_t dc, CompactScratch& scratch) const {
        return run(cells, nullptr, dr, dc, scratch);
    }
    // `tabs`: the sheets' positions in the workbook view (own sheet first,
    // then `others`'), for the OFFSET windows noted; null notes none.
    Result<Variant> run(const CellMap& cells, const CellMap* const* others, int64_t dr, int64_t dc,
                        CompactScratch& scratch, const uint32_t* tabs = nullptr) const;

    // What the formula reads as the tree reads it, moved by (dr, dc), in
    // step order: cell(sheet, row, col) for each cell reference (an OFFSET's
    // base cell included) and range(sheet, top, left, bottom, right) for
    // each range SUM reads; sheet 0 is the formula's own, i > 0 sheets()[i - 1].
    // An OFFSET's window is no read of its text: run() notes it
    // (dynamic_reads.h), as OFFSET does.
    template <typename Cell, typename Range>
    void each_read(int64_t dr, int64_t dc, Cell&& cell, Range&& range) const {
        for (size_t i = 0; i < steps_.size(); ++i) {
            const Step& s = steps_[i];
            if ((s.op == Op::Cell && s.part == Part::Alone) || s.op == Op::Base) {
                cell(uint32_t(s.sheet), moved(s.a, s.row_abs, dr), moved(s.b, s.col_abs, dc));
            } else if (s.op == Op::Total && !s.b) {
                const Step& first = steps_[i - s.a];
                const Step& last = steps_[i - 1];
                range(uint32_t(first.sheet), moved(first.a, first.row_abs, dr), moved(first.b, first.col_abs, dc),
                      moved(last.a, last.row_abs, dr), moved(last.b, last.col_abs, dc));
            }
        }
    }

private:
    // Drawn: RAND() (a = 0) or NOW() (a = 1), read anew at each run.
    // Unless: IF's test (jump to `a`, its other branch, when false; an
    // error is IF's value, at `b`); Jump: to `a`; Extreme: MAX (row_abs) or
    // MIN of the `a` values on top; Total: SUM of the `a` cells on top, read
    // as a range's (b = 1: an OFFSET's, #REF! when one is off the sheet).
    // Base: an OFFSET's base cell, read by nothing but linked as the tree
    // links it.
    enum class Op : uint8_t { Const, Cell, Drawn, Neg, Binary, Unless, Jump, Extreme, Total, Base };
    // A Cell step alone, one of a range SUM reads, or one of an OFFSET's
    // window (which a copy may move off the sheet).
    enum class Part : uint8_t { Alone, Range, Window };
    struct Step {
        Op op;
        ast::BinaryOp bin = ast::BinaryOp::Add;
        bool row_abs = false, col_abs = false;
        Part part = Part::Alone;
        uint8_t sheet = 0;      // Cell: 0 for its own sheet, else 1 + the index in sheets_
        uint32_t a = 0, b = 0;  // Const: index; Cell: row, column
    };
    static uint32_t moved(uint32_t v, bool abs, int64_t d) { return abs ? v : uint32_t(int64_t(v) + d); }
    class Compiler;

    std::vector<Step> steps_;
    // The top node is an operator: its step, the last, is the formula's
    // last operation (a sum that cancels).
    bool top_binary_ = false;
    bool calls_ = false;
    std::vector<Variant> consts_;
    std::vector<std::string> sheets_;
};

}  // namespace formula::eval
