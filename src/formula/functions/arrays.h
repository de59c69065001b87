#pragma once
// Pieces the dynamic-array functions share with GROUPBY and PIVOTBY: reading
// an array argument in its shape, condition flags, the mixed key ordering and
// a stable sort that tolerates inconsistent comparisons.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"
#include "formula/functions/element_shape.h"

namespace formula::eval {

class Registry;
struct CallContext;

// The values of an array argument with nested Array values opened one level,
// in the shape the argument carries (a range by its corners, an array result
// by its own rows and columns); values that no longer fill that shape read
// as one row. The argument is evaluated once.
Result<ShapedValues> read_array_arg(const ast::FormulaExpr& expr, const CellMap& cells);
// The same reading of an Array that collect_array gave, written out.
Result<ShapedValues> opened_array(Variant array);

// Truth flags of a condition, in the order its values are gathered, with the
// shape they form (one row when nothing else is known).
struct BoolArray {
    std::vector<char> flags;
    Shape shape{1, 0};
    // Flags past `flags`, each `repeat_flag`: a condition over a whole column
    // past the sheet's used rows, counted instead of listed. Only FILTER's
    // own reading keeps them; eval_as_bool_array lists every flag.
    uint64_t repeat = 0;
    char repeat_flag = 0;
    // A text among the values taken for their truth (#VALUE!), or the first
    // error value among them: what the condition answers instead of flags.
    std::optional<ExcelError> error;
    uint64_t size() const { return flags.size() + repeat; }
    char at(uint64_t i) const { return i < flags.size() ? flags[i] : repeat_flag; }
};

// Ranges give their cells' truth; `*` and `+` combine flag lists (and, or),
// one flag standing for every position; comparisons and the other operators
// pair the operands' values with compare_element; anything else is evaluated
// and its elements' truth taken. Fails with "composite FILTER conditions must
// have equal length" or "array comparison operands must have equal length".
Result<BoolArray> eval_as_bool_array(const ast::FormulaExpr& expr, const CellMap& cells);

// The comparisons as their operators decide them (formula_compare: a blank
// equals 0, "" and FALSE; numbers before texts before Booleans), false where
// the operator gives an error value; any other operator the left value's
// truth.
bool compare_element(ast::BinaryOp op, const Variant& left, const Variant& right);

// A sort key: its kind's rank and, for numbers and Booleans, its number.
struct MixedKey {
    enum Rank : uint8_t { Number, Text, Boolean, Other, Blank };
    const Variant* value = nullptr;
    Rank rank = Number;
    double number = 0;  // Number (NaN after every other number), Boolean 0 or 1, an error's code
};
MixedKey mixed_key(const Variant& v);

// The order of SORT, SORTBY, GROUPBY and PIVOTBY keys, the spreadsheets'
// sort order: numbers (dates and times among them) by value, then texts
// (collate_text: case ignored, numeric texts among the texts), then FALSE
// and TRUE, then errors by their code (#DIV/0! before #NAME? before #N/A);
// `order` -1 reverses it. Blanks come last in both directions. A strict weak
// order.
Ordering compare_mixed_keys(const MixedKey& left, const MixedKey& right, int order = 1);
Ordering compare_mixed_keys(const Variant& left, const Variant& right, int order = 1);

// Sorts `items` stably: b moves ahead of a only when before(b, a). Every item
// stays exactly once whatever `before` answers, consistent or not. Ticks the
// running job; once it has stopped, the sort ends early (work_state() says so).
void stable_merge_sort(std::vector<size_t>& items, const std::function<bool(size_t, size_t)>& before);

// Items of a flat list: rows, columns or single values, each `length` values
// long, compared position by position with variant_eq.
struct Items {
    const std::vector<Variant>& values;
    uint64_t count, length, item_stride, pos_stride;
    const Variant& at(uint64_t item, uint64_t pos) const { return values[item * item_stride + pos * pos_stride]; }
};

// A hash of an item that agrees with items_equal; nothing when the item
// equals nothing (it holds an error, NaN, ...).
std::optional<uint64_t> item_hash(const Items& items, uint64_t item);
bool items_equal(const Items& items, uint64_t a, uint64_t b);

inline constexpr uint64_t NO_ENTRY = ~uint64_t(0);

// Distinct items in order of first occurrence: each item joins the first
// earlier entry equal to it, as a search of every entry in order would.
// variant_eq is not transitive (1 equals 1.0 and Date 1, which differ), so
// the entries of one hash are kept chained in entry order and tried in turn.
struct DistinctItems {
    std::vector<uint64_t> first;     // the item that opened each entry
    std::vector<uint64_t> count;     // items per entry
    std::vector<uint64_t> entry_of;  // per item: its entry

    // Every entry whose first item equals `item` (not only the one it
    // joined), in entry order.
    void equal_entries(const Items& items, uint64_t item, std::vector<uint64_t>& out) const;

    std::vector<uint64_t> next;                                      // next entry of the same hash
    std::unordered_map<uint64_t, std::pair<uint64_t, uint64_t>> chains;  // hash -> first, last entry
};
DistinctItems distinct_items(const Items& items);

// A function that builds its array out of cells, its answer passed through
// built_from_cells (element_shape.h): registered as from_cells<func_x>.
template <Result<Variant> (*F)(const CallContext&)>
Result<Variant> from_cells(const CallContext& ctx) {
    return built_from_cells(VD_TRY(F(ctx)));
}

// FILTER, SORT, SORTBY and UNIQUE (arrays_select.cpp), registered by
// register_arrays_functions.
void register_arrays_select_functions(Registry& r);

// GROUPBY and PIVOTBY (arrays_group.cpp) and GETPIVOTDATA
// (arrays_pivotdata.cpp), registered by register_arrays_functions.
void register_arrays_group_functions(Registry& r);
void register_arrays_pivotdata_functions(Registry& r);

// One named aggregate of GROUPBY and PIVOTBY (SUM, PRODUCT, COUNT, COUNTA,
// AVERAGE, MAX, MIN; the name is matched ignoring ASCII case). Fails with
// "GROUPBY: MAX has no numeric values" (MIN alike) or "GROUPBY: unsupported
// aggregate {}" naming it as written.
Result<Variant> groupby_aggregate(std::string_view name, const std::vector<Variant>& values);

// One function argument of GROUPBY or PIVOTBY applied to `values`: a LAMBDA
// gets the values, and `totals` too when it takes two parameters or more; a
// text literal or bare name is a named aggregate; any other call #VALUE!.
Result<Variant> groupby_reduce_with_total(const ast::FormulaExpr& fn, const std::vector<Variant>& values,
                                          const std::vector<Variant>& totals, const CellMap& cells);

}  // namespace formula::eval
