#pragma once
// Evaluating one parsed formula against the cells of one sheet.
//
// The outcome is a Variant (spreadsheet errors are values and travel like any
// other) or a failure message, which aborts the whole formula. Every call node
// goes to the dispatcher (dispatch.h) with its arguments unevaluated; worksheet
// functions call evaluate() back for the arguments they need.
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"

namespace formula::eval {

// Nested evaluate() calls allowed on one thread (argument evaluation, LAMBDA
// bodies, ...) before the formula fails instead of exhausting the stack.
inline constexpr uint32_t MAX_EVAL_NESTING = limits::FORMULA_EVAL_NESTING.value;

Result<Variant> evaluate(const ast::FormulaExpr& expr, const CellMap& cells);
// evaluate() without its top-level walk for sheet-qualified references, for
// callers that have already established the tree holds none.
Result<Variant> evaluate_same_sheet(const ast::FormulaExpr& expr, const CellMap& cells);

// The operators as evaluate() applies them to their operands' values: unary
// minus, and a binary operator once both sides are evaluated. `last` marks
// the formula's last operation: an addition or subtraction there that
// leaves less than 8 units in the last place of the larger operand gives 0
// (cancelling_sum, types/number.h). Comparisons of numbers go by compare_15_digits.
Result<Variant> apply_negate(const Variant& v);
Result<Variant> apply_binary(ast::BinaryOp op, const Variant& l, const Variant& r, bool last = false);

// Element-wise evaluation: the shape arrays and single values spread to
// together (a single row, column or value spreads along the others; the
// larger extent wins, and places an array does not reach are #N/A), bounded
// by the array element limit.
struct Spread {
    uint64_t rows = 1, cols = 1;
};
Result<Spread> spread_shape(std::span<const Variant* const> values);
// The element of `v` at (r, c) of the spread, or nullptr where it does not
// reach; a value that is no array is every element.
const Variant* spread_element(const Variant& v, uint64_t r, uint64_t c);

// Whether evaluating the node may give an array with a tail (tail.h): a
// literal or a cell never does, so its reader need not open a TailsScope.
bool may_keep_tail(const ast::FormulaExpr& expr);

// Copy of the value at (row, col), Empty when absent.
Variant cell_val(const CellMap& cells, uint32_t row, uint32_t col);
// The stored value at (row, col) without copying, or nullptr when absent.
const Variant* cell_ptr(const CellMap& cells, uint32_t row, uint32_t col);

// True when some CellRef or Range of the tree carries a sheet qualifier, or
// the tree names a table: a reference that needs the workbook.
bool references_another_sheet(const ast::FormulaExpr& expr);

// The per-thread sheet context read by SHEET and SHEETS: (position of the
// sheet being evaluated, counted from 1; number of sheets), (1, 1) by default.
std::pair<uint32_t, uint32_t> sheet_context();

// Runs `action` with the context set to (max(n,1), max(count,1)) and puts the
// previous pair back afterwards, whether the action failed or not.
Result<Variant> with_sheet_context(uint32_t n, uint32_t count, const std::function<Result<Variant>()>& action);

}  // namespace formula::eval
