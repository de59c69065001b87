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

// The number conversion of macros: to_f64, reading a text with the spaces
// and tabs around it ignored (" 28.8" is 28.8).
Result<double> vba_to_f64(const Variant& v);
// Numbers to text the way macros write them (CStr, Str, &, the text
// arguments of built-ins): at most 15 significant digits by the General
// rule, 123.4 + 567.8 as "691.2". vba_text is vba_to_str's counterpart,
// vba_display display_text's.
std::string vba_text(const Variant& v);
std::string vba_display(const Variant& v);
void append_vba_display(std::string& out, const Variant& v);

// A float result as an Integer when whole and within 2^63, else a Float.
Variant number_result(double x);
// Round half to even, then saturate to 64 bits (NaN gives 0).
int64_t round_half_even_i64(double x);

}  // namespace vm
