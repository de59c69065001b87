// Logical worksheet functions (IF, IFS, SWITCH, AND, OR, ...).
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_logical_functions(Registry& /*r*/) {}

}  // namespace formula::eval
