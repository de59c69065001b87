#pragma once
// The value rules of macros: operators, conversions and comparisons. Plain
// functions of values; the worksheet formula engine has its own rules. The
// conversions the model shares come from model/value_rules.h.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// Equality as worksheet lookups take it (Find, the WorksheetFunction
// criteria): texts ignore letter case as the worksheet's "=" does
// (same_text), a number never equals a text, Empty
// equals 0 and "". Never fails.
bool loose_eq(const Variant& a, const Variant& b);

// Two texts in order: by their bytes (binary compare), or with `text` (a
// module's Option Compare Text, vbTextCompare) ignoring letter case, by
// simply case-folded code points.
Ordering compare_texts(std::string_view a, std::string_view b, bool text);

// How the comparison operators of macros order two values. Numbers compare
// by value (Booleans and dates are numbers), texts by compare_texts (`text`:
// the running module's Option Compare), Empty as 0 beside a number and ""
// beside a text. A number and a text compare as numbers when the number is
// a literal (a typed value; the text must then read as a number, else Type
// mismatch), as texts when only the text is a literal (the number's text),
// and otherwise the number is the lesser (two Variants). Errors, arrays and
// records are a Type mismatch; Null is the caller's. None when a number is
// NaN (unordered).
Result<std::optional<Ordering>> vba_compare(const Variant& a, const Variant& b, bool a_literal = false,
                                            bool b_literal = false, bool text = false);
// A comparison operator (Eq to Ge) applied by those rules, Null giving Null.
Result<Variant> eval_comparison(parser::ast::BinOp op, const Variant& a, const Variant& b, bool a_literal,
                                bool b_literal, bool text);
Result<Variant> eval_binop(parser::ast::BinOp op, const Variant& a, const Variant& b);
// The same rules without the shortcut through scalar_binop: what that
// shortcut must agree with.
Result<Variant> eval_binop_on_variants(parser::ast::BinOp op, const Variant& a, const Variant& b);

// Text read as a number the way VBA converts text (CDbl, arithmetic,
// IsNumeric): white space around it, a sign, digits with commas between
// them as thousands separators ("1,000"), a point, an exponent; or &H and &O
// hexadecimal and octal (four hex digits are a 16-bit Integer: &HFFFF is -1,
// eight a 32-bit Long). Never an infinity or NaN.
std::optional<double> vba_number_text(std::string_view s);
// A decimal number by its form (sign, digits, point, exponent) that no
// double holds: 1E400 is an overflow, not a text that is no number.
bool vba_number_text_overflows(std::string_view s);
// "True" or "False" in any letter case, white space around it: the Boolean
// a text names where a Boolean is wanted (CBool, a Boolean variable).
std::optional<bool> vba_bool_word(std::string_view s);
// The number conversion of macros: to_f64, with texts read by vba_number_text.
Result<double> vba_to_f64(const Variant& v);
// Numbers to text the way macros write them (CStr, Str, &, the text
// arguments of built-ins): at most 15 significant digits by the General
// rule, 123.4 + 567.8 as "691.2", 10 ^ 16 as "1E+16". vba_text is vba_to_str's counterpart,
// vba_display display_text's.
std::string vba_text(const Variant& v);
std::string vba_display(const Variant& v);
void append_vba_display(std::string& out, const Variant& v);

// A float result as an Integer when whole and within int64, else a Float.
Variant number_result(double x);

// A value of the kinds that the operators take without text, arrays or
// failures: Integer, Float, Boolean and Empty. Loop arithmetic keeps its
// intermediate results in this form, with no Variant made or destroyed.
struct Scalar {
    Variant::Kind kind = Variant::Kind::Empty;
    union {
        int64_t i;
        double f;
        bool b;
    };
    Scalar() : i(0) {}
    static Scalar integer(int64_t v) {
        Scalar s;
        s.kind = Variant::Kind::Integer;
        s.i = v;
        return s;
    }
    static Scalar number(double v) {
        Scalar s;
        s.kind = Variant::Kind::Float;
        s.f = v;
        return s;
    }
    static Scalar boolean(bool v) {
        Scalar s;
        s.kind = Variant::Kind::Boolean;
        s.b = v;
        return s;
    }
    // The scalar form of a value; false for the other kinds.
    static bool from(const Variant& v, Scalar& out) {
        switch (v.kind()) {
            case Variant::Kind::Integer: out = integer(v.as_int()); return true;
            case Variant::Kind::Float: out = number(v.as_float()); return true;
            case Variant::Kind::Boolean: out = boolean(v.as_bool()); return true;
            case Variant::Kind::Empty: out = Scalar(); return true;
            default: return false;
        }
    }
    Variant variant() const {
        switch (kind) {
            case Variant::Kind::Integer: return Variant(i);
            case Variant::Kind::Float: return Variant(f);
            case Variant::Kind::Boolean: return Variant(b);
            default: return Variant();
        }
    }
    // Stores the value into `v` (cheaper than assigning variant()).
    void store(Variant& v) const {
        switch (kind) {
            case Variant::Kind::Integer: v = i; return;
            case Variant::Kind::Float: v = f; return;
            case Variant::Kind::Boolean: v = b; return;
            default: v = verdamo_types::Empty{}; return;
        }
    }
    // The number conversion (vba_to_f64), which never fails for these kinds.
    double f64() const {
        switch (kind) {
            case Variant::Kind::Integer: return static_cast<double>(i);
            case Variant::Kind::Float: return f;
            case Variant::Kind::Boolean: return b ? -1.0 : 0.0;
            default: return 0.0;
        }
    }
    // is_truthy of the value.
    bool truthy() const {
        switch (kind) {
            case Variant::Kind::Integer: return i != 0;
            case Variant::Kind::Float: return f != 0.0;  // NaN is true
            case Variant::Kind::Boolean: return b;
            default: return false;
        }
    }
};

// number_result as a Scalar: an Integer when whole and within int64.
inline Scalar number_scalar(double x) {
    // number_result's rule: 2^63 and beyond stay doubles.
    if (std::isfinite(x) && x == std::trunc(x) && x >= -9223372036854775808.0 && x < 9223372036854775808.0)
        return Scalar::integer(static_cast<int64_t>(x));
    return Scalar::number(x);
}

// eval_binop on two scalars, to the same result; false where eval_binop
// fails or gives something other than a scalar (&), which the caller then
// leaves to eval_binop.
bool scalar_binop(parser::ast::BinOp op, const Scalar& a, const Scalar& b, Scalar& out);
// Round half to even, then saturate to 64 bits (NaN gives 0).
int64_t round_half_even_i64(double x);

}  // namespace vm
