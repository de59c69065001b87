#pragma once
// The value rules of macros: operators, conversions and comparisons. Plain
// functions of values; the worksheet formula engine has its own rules.
#include <cstdint>
#include <string>

#include "types/result.h"
#include "types/variant.h"

namespace parser::ast {
enum class BinOp : uint8_t;
}

namespace vm {

using verdamo_types::Result;
using verdamo_types::Variant;

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };

Result<double> to_f64(const Variant& v);
// Rounded half to even and saturated; Booleans are -1 and 0.
Result<int64_t> to_i64_bitwise(const Variant& v);
std::string vba_to_str(const Variant& v);
bool is_truthy(const Variant& v);
bool vba_eq(const Variant& a, const Variant& b);
Result<Ordering> vba_cmp(const Variant& a, const Variant& b);
// A strict weak order for sorting: Empty, then numbers (NaN last), texts
// (lower-cased bytes), Booleans (False first), then everything else by its
// lower-cased text. Never fails.
Ordering cmp_variants(const Variant& a, const Variant& b);
Result<Variant> eval_binop(parser::ast::BinOp op, const Variant& a, const Variant& b);

// A float result as an Integer when whole and within 2^63, else a Float.
Variant number_result(double x);
// Round half to even, then saturate to 64 bits (NaN gives 0).
int64_t round_half_even_i64(double x);

}  // namespace vm
