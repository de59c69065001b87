#pragma once
// Helpers the lookup functions share with their later relatives and with the
// macro bridge.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "formula/eval/value.h"

namespace formula::eval {

class Registry;

// A lookup argument read as a whole number: converted with to_float (whose
// failure is passed on), then finite, whole and within 32 bits, else the
// failure "lookup mode must be an integer".
Result<int32_t> lookup_mode(const Variant& v);

// Binary search of XLOOKUP and XMATCH over `values`, sorted ascending (or
// descending) with numbers and dates before texts (ignoring case) before
// Booleans; errors and Empty are passed over, and values out of order are
// halved as they stand. An Empty `wanted` finds the first Empty value, or
// else is the number 0. The search is a lower bound (the first value not
// below `wanted`), over the reversed list when descending: match mode 0
// finds an equal value (the first of equal ones ascending, the last
// descending), -1 that or the nearest smaller, 1 that or the nearest
// larger. An empty list
// gives no position without any check; a position is always inside the list;
// a failure ("XLOOKUP: unsupported match_mode {}", "Cannot compare NaN
// values") is for the caller to pass on.
Result<std::optional<size_t>> xlookup_binary_index(std::span<const Variant> values, const Variant& wanted,
                                                   bool ascending, int32_t match_mode);

// MATCH over a list of values, as the worksheet function searches: type 1
// the last value not above `wanted` (ascending data), -1 the last not below
// it (descending data), 0 the first equal one (a text holding "*", "?" or
// "~" is a pattern; texts ignore case). The 1-based position, or the error
// value MATCH gives (#N/A when nothing is found).
Variant match_in(std::span<const Variant> values, const Variant& wanted, int type);

// The reference functions' file (INDEX, CHOOSE, OFFSET, INDIRECT, ADDRESS,
// ROW, COLUMN, ROWS, COLUMNS, AREAS, FORMULATEXT, HYPERLINK) and the OFFSET
// hook, registered by register_lookup_functions.
void register_reference_functions(Registry& r);

}  // namespace formula::eval
