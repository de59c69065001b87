#pragma once
// The complex-number worksheet functions (COMPLEX, IMREAL ... IMTANH), part of
// the engineering family, which registers them.
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_complex_functions(Registry& r);

}  // namespace formula::eval
