#pragma once
// Pieces the dynamic-array functions share with GROUPBY and PIVOTBY: reading
// an array argument in its shape, condition flags, the mixed key ordering and
// a stable sort that tolerates inconsistent comparisons.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"

namespace formula::eval {

class Registry;

// The values of an array argument with nested Array values opened one level,
// in the shape the argument carries (a range by its corners, an array result
// by its own rows and columns); values that no longer fill that shape read
// as one row. The argument is evaluated once.
Result<ShapedValues> read_array_arg(const ast::FormulaExpr& expr, const CellMap& cells);

// Truth flags of a condition, in the order its values are gathered, with the
// shape they form (one row when nothing else is known).
struct BoolArray {
    std::vector<char> flags;
    Shape shape{1, 0};
};

// Ranges give their cells' truth; `*` and `+` combine flag lists (and, or),
// one flag standing for every position; comparisons and the other operators
// pair the operands' values with compare_element; anything else is evaluated
// and its elements' truth taken. Fails with "composite FILTER conditions must
// have equal length" or "array comparison operands must have equal length".
Result<BoolArray> eval_as_bool_array(const ast::FormulaExpr& expr, const CellMap& cells);

// `=` and `<>` by variant_eq; `<`, `<=`, `>`, `>=` on numbers (false when
// either side is no number or NaN); any other operator the left value's truth.
bool compare_element(ast::BinaryOp op, const Variant& left, const Variant& right);

// A sort key: its number when to_float reads one that is not NaN; the text
// is made only when a comparison needs it.
struct MixedKey {
    const Variant* value = nullptr;
    std::optional<double> number;
    mutable std::optional<std::string> text;
};
MixedKey mixed_key(const Variant& v);

// Numbers by value when both sides have one, otherwise the two texts (to_str)
// byte by byte, case-sensitive. Not a strict weak ordering on mixed kinds:
// sort with stable_merge_sort only.
Ordering compare_mixed_keys(const MixedKey& left, const MixedKey& right);
Ordering compare_mixed_keys(const Variant& left, const Variant& right);

// Sorts `items` stably: b moves ahead of a only when before(b, a). Every item
// stays exactly once whatever `before` answers, consistent or not.
void stable_merge_sort(std::vector<size_t>& items, const std::function<bool(size_t, size_t)>& before);

// FILTER, SORT, SORTBY and UNIQUE (arrays_select.cpp), registered by
// register_arrays_functions.
void register_arrays_select_functions(Registry& r);

}  // namespace formula::eval
