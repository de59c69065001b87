// Date, time and working-day worksheet functions.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_dates_functions(Registry& /*r*/) {}

}  // namespace formula::eval
