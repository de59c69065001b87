#pragma once
// The "A" gathering shared by AVERAGEA, MAXA, MINA and the A variances: every
// value counts, text as the number it reads as (0 when it does not), Booleans
// as 1 or 0, arrays element by element at any depth.
#include <span>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/collect.h"

namespace formula::eval {

// All values of the arguments through append_a_value; a gathering failure
// gives #VALUE!, the first error value met ends it.
Numbers collect_a_values(std::span<const ast::FormulaExpr> args, const CellMap& cells);

// Appends the numbers of one value to `out`; returns false (with out.error
// set) when an error value stopped it.
bool append_a_value(const Variant& v, Numbers& out);

}  // namespace formula::eval
