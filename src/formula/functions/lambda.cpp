// LET, LAMBDA, ISOMITTED and the higher-order functions; sets the binding hooks.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_lambda_functions(Registry& /*r*/) {}

}  // namespace formula::eval
