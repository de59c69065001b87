// Criteria matching, conditional aggregates, database functions, SUBTOTAL, AGGREGATE.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_criteria_functions(Registry& /*r*/) {}

}  // namespace formula::eval
