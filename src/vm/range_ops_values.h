#pragma once
// The macro value rules that sorting and filtering need: number and text
// conversion of a cell value and the total order of sort keys.
#include <cstdint>
#include <string>

#include "types/result.h"
#include "types/variant.h"

namespace vm::value_rules {

using verdamo_types::Result;
using verdamo_types::Variant;

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };

// Numbers, dates (their serial), Booleans (-1, 0), Empty (0) and decimal
// texts convert; other values fail with a message.
Result<double> to_f64(const Variant& v);
// The text a macro sees for a value; never fails.
std::string vba_to_str(const Variant& v);
// A strict weak order for sorting: Empty < numbers (NaN last among them) <
// texts (lower-cased, byte by byte) < Booleans (False first) < everything else
// (by lower-cased text). Never fails.
Ordering cmp_variants(const Variant& a, const Variant& b);

}  // namespace vm::value_rules
