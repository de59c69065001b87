#pragma once
// CONVERT, part of the engineering family, which registers it.
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_convert_function(Registry& r);

}  // namespace formula::eval
