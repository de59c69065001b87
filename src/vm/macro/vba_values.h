#pragma once
// The value rules of macros: operators, conversions and comparisons. Plain
// functions of values; the worksheet formula engine has its own rules. The
// conversions the model shares come from model/value_rules.h.
#include <cstdint>
#include <string>

#include "types/result.h"
#include "types/variant.h"
#include "vm/model/value_rules.h"

namespace parser::ast {
enum class BinOp : uint8_t;
}

namespace vm {

using verdamo_types::Result;
using verdamo_types::Variant;

// Rounded half to even and saturated; Booleans are -1 and 0.
Result<int64_t> to_i64_bitwise(const Variant& v);
bool is_truthy(const Variant& v);
bool vba_eq(const Variant& a, const Variant& b);
Result<Ordering> vba_cmp(const Variant& a, const Variant& b);
Result<Variant> eval_binop(parser::ast::BinOp op, const Variant& a, const Variant& b);

// A float result as an Integer when whole and within 2^63, else a Float.
Variant number_result(double x);
// Round half to even, then saturate to 64 bits (NaN gives 0).
int64_t round_half_even_i64(double x);

}  // namespace vm
