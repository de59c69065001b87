// Number bases, bit operations, complex numbers, CONVERT and Bessel functions.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_engineering_functions(Registry& /*r*/) {}

}  // namespace formula::eval
