#pragma once
// The gathering behind SUBTOTAL and AGGREGATE, which leaves out the results
// of other SUBTOTAL and AGGREGATE formulas so that a total over a range that
// holds sub-totals does not count them twice.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"

namespace formula::eval {

// What the aggregates take from the gathered values, in gathering order.
struct AggregateValues {
    std::vector<double> numbers;             // Integer and Float values
    uint64_t non_empty = 0;                  // values that are neither Empty nor an error
    std::optional<ExcelError> first_error;   // the first error value met
    void add(const Variant& v);
};

// Which hidden rows of a reference are left out: none, those a filter hid
// (every SUBTOTAL), or every hidden row (SUBTOTAL 101 to 111, AGGREGATE's
// options 1, 3, 5 and 7).
enum class HiddenRowRule : uint8_t { Keep, SkipFiltered, SkipHidden };

// The values of `args` in order. A reference is read from its cells (at most
// 1,000,000 per area, else the failure of limits::RANGE_CELLS), without the
// rows `rule` leaves out; with `skip_nested` its cells holding a SUBTOTAL or
// AGGREGATE formula are left out, and an argument that is itself such a call
// is skipped unevaluated. Anything else goes through collect_values. At most
// 10,000,000 values in all.
Result<AggregateValues> collect_aggregate_values(std::span<const ast::FormulaExpr> args, const CellMap& cells,
                                                 bool skip_nested, HiddenRowRule rule);

// Whether a stored formula text is a SUBTOTAL or AGGREGATE formula: with all
// white space removed and upper-cased, it begins with "=SUBTOTAL(" or
// "=AGGREGATE(". The "=" may be missing, as in formulas read from a file.
bool is_nested_aggregate_formula(std::string_view formula);

}  // namespace formula::eval
