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

// The values of `args` in order. A range is read from the cell map (at most
// 1,000,000 cells, else the failure of limits::RANGE_CELLS),
// and with `skip_nested` its cells holding a SUBTOTAL or AGGREGATE formula
// are left out; an argument that is itself such a call is then skipped
// unevaluated. Anything else goes through collect_values. At most 10,000,000
// values in all.
Result<AggregateValues> collect_aggregate_values(std::span<const ast::FormulaExpr> args, const CellMap& cells,
                                                 bool skip_nested);

// Whether a stored formula text is a SUBTOTAL or AGGREGATE formula: with all
// white space removed and upper-cased, it begins with "=SUBTOTAL(" or
// "=AGGREGATE(". The "=" may be missing, as in formulas read from a file.
bool is_nested_aggregate_formula(std::string_view formula);

}  // namespace formula::eval
