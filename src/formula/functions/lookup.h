#pragma once
// Helpers the lookup functions share with their later relatives.
#include <cstdint>

#include "formula/eval/value.h"

namespace formula::eval {

// A lookup argument read as a whole number: converted with to_float (whose
// failure is passed on), then finite, whole and within 32 bits, else the
// failure "lookup mode must be an integer".
Result<int32_t> lookup_mode(const Variant& v);

}  // namespace formula::eval
