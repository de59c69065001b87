#pragma once
// What a formula cell holds after its evaluation: the one rule every
// recalculation path applies, so that a cell reads the same whichever path
// computed it.
//
// A result is stored as a cell value: NaN and infinities become #NUM! (inside
// arrays too), and Empty becomes 0, since a formula cell never reads as blank;
// array results keep their elements as they are.
//
// A failure of one formula never stops a recalculation: the cell takes an
// error value instead and the pass goes on.
// A failure that is an error condition gives its error value like any other
// result; only a limit is reported as the formula's failure.
#include <string_view>

#include "types/variant.h"

namespace formula::workbook {

// The value a formula cell stores for the result of its evaluation.
verdamo_types::Variant formula_cell_value(verdamo_types::Variant result);

// The error value a formula cell takes when its evaluation fails: the error
// the failure stands for (formula/eval/failures.h), #NUM! for a limit.
verdamo_types::ExcelError failure_error(std::string_view message);

}  // namespace formula::workbook
