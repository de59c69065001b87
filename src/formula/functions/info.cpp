// Information worksheet functions (IS*, N, NA, TYPE, CELL, SHEET, ...).
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_info_functions(Registry& /*r*/) {}

}  // namespace formula::eval
