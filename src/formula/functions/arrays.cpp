// Dynamic-array worksheet functions (FILTER, SORT, UNIQUE, stacking, GROUPBY, ...).
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_arrays_functions(Registry& /*r*/) {}

}  // namespace formula::eval
