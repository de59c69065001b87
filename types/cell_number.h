#pragma once

#include <cstdint>

#include "types/variant.h"

namespace verdamo_types {

// A whole number as a cell holds it: a cell holds a double, as every file
// does, so one past 2^53 becomes the double nearest it (a whole number still,
// or a double past int64). What Python and macros read back, what formulas
// compute with and what a save and load give are then one value.
Variant cell_whole_number(int64_t v);

}  // namespace verdamo_types
