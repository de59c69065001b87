#pragma once
// A value read the way macros read it: as a number, as text, and in the
// strict order that sorting uses. The model filters and sorts cells by these;
// the interpreter's own value rules (macro/vba_values.h) build on them.
#include <cstdint>
#include <string>
#include <string_view>

#include "types/result.h"
#include "types/variant.h"

namespace vm {

using verdamo_types::Result;
using verdamo_types::Variant;

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };

inline Ordering order_of(int c) { return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal); }
inline Ordering cmp_bytes(std::string_view a, std::string_view b) { return order_of(a.compare(b)); }

Result<double> to_f64(const Variant& v);
std::string vba_to_str(const Variant& v);
// A strict weak order for sorting: Empty, then numbers (dates as their
// serials, NaN last), texts (collate_text, the formulas' text order),
// Booleans (False first), then everything else by its text in that order.
// Never fails. (Sorting a range puts blanks last itself, in both directions.)
Ordering cmp_variants(const Variant& a, const Variant& b);

}  // namespace vm
