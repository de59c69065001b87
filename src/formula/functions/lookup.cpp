// Lookup and reference worksheet functions; sets the OFFSET hook.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_lookup_functions(Registry& /*r*/) {}

}  // namespace formula::eval
