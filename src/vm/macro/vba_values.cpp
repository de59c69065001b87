/*
 * Gives the macro language's operators their meaning: how values turn into numbers and text, how
 * they compare, and how two of them combine. eval_binop first tries scalar_binop on unboxed
 * operands; when that declines, eval_binop_on_variants starts over from the variants and supplies
 * the error messages. The two paths share integer_arith, pow_defined and the rounding, and must
 * give the same result wherever both have one. Texts enter arithmetic through vba_number_text, and
 * comparisons of variants run through eval_comparison into vba_compare.
 */
#include "vm/macro/vba_values.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "vba/ast.h"
#include "types/number.h"
#include "types/unicode.h"

namespace vm {

using parser::ast::BinOp;
using verdamo_types::fail;
using K = Variant::Kind;

namespace {

Ordering cmp_f64_loose(double a, double b) {
    if (a < b) return Ordering::Less;
    if (a > b) return Ordering::Greater;
    return Ordering::Equal;  // a NaN ties with everything
}

// &H and &O after the prefix: the digits of the base, as a 16-bit value when
// they fit four hex (six octal) digits, else a 32-bit one.
std::optional<double> radix_number(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
        // 99 marks a character that is no digit in either base, so the one test against `base`
        // refuses it along with an 8 in an octal number.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        if (d >= base) return std::nullopt;
        v = v * uint64_t(base) + uint64_t(d);
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit value cannot wrap however long the text is.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    // The count of digits matters as well as the value: "FFFF" is 0xFFFF - 0x10000 = -1, while
    // "0FFFF" has five digits, takes the 32-bit branch and stays 65535.
    if (v <= 0xFFFF && (base == 16 ? digits.size() <= 4 : digits.size() <= 6)) {
        return double(v > 0x7FFF ? int64_t(v) - 0x10000 : int64_t(v));
    }
    return double(v > 0x7FFFFFFF ? int64_t(v) - 0x100000000 : int64_t(v));
}

}  // namespace

// Tests only the shape of a decimal number: sign, digits with at most one dot, exponent. An
// ordinary "12" gives true as well, so the answer means overflow only after vba_number_text has
// refused the same text.
bool vba_number_text_overflows(std::string_view s) {
    s = verdamo_types::trim_ws(s);
    size_t i = 0, digits = 0;
    auto is_digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    for (; is_digit(i) || (i < s.size() && s[i] == '.'); ++i) digits += is_digit(i) ? 1 : 0;
    // A lone sign or dot has no digits and is not a number that grew too large.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!is_digit(i)) return false;
        while (is_digit(i)) ++i;
    }
    // Without a dot both searches give npos, and with one dot the same index, so only a second
    // dot, as in "1.2.3", makes them differ.
    return i == s.size() && s.find('.') == s.rfind('.');
}

namespace {

// Both operands of + - * / ^: a text must read as a number.
Result<double> arith_operand(const Variant& v) {
    // A refused text fails with one of two messages: one shaped like a number is an Overflow, one
    // such as "abc" a Type mismatch.
    if (v.is_str() && !vba_number_text(v.as_str())) {
        return fail(vba_number_text_overflows(v.as_str()) ? "Overflow" : "Type mismatch");
    }
    return vba_to_f64(v);
}

// x ^ y has a value: a negative base takes whole exponents only, and 0 no
// negative one.
bool pow_defined(double x, double y) {
    // -8 ^ 3 passes, as 3 equals its truncation, but -8 ^ 0.5 is refused before std::pow can
    // return a NaN.
    if (x < 0.0 && y != std::trunc(y)) return false;
    return !(x == 0.0 && y < 0.0);
}

Result<int64_t> whole_operand(const Variant& v) {
    // True is -1, all bits set, so True And 6 keeps the 6.
    if (v.is_bool()) return int64_t{v.as_bool() ? -1 : 0};
    double d = VD_TRY(vba_to_f64(v));
    return round_half_even_i64(d);
}

}  // namespace

// Reads a text as a number in the forms a macro accepts: &H and &O literals, plain decimals, and
// decimals with commas. No value means that the text is not a number; the caller chooses the
// error.
std::optional<double> vba_number_text(std::string_view s) {
    s = verdamo_types::trim_ws(s);
    if (s.size() > 2 && s[0] == '&') {
        if (s[1] == 'h' || s[1] == 'H') return radix_number(s.substr(2), 16);
        if (s[1] == 'o' || s[1] == 'O') return radix_number(s.substr(2), 8);
        return std::nullopt;
    }
    // Without a comma the text is parsed in place, with no copy made.
    if (s.find(',') == std::string_view::npos) return verdamo_types::parse_number(s);
    // Thousands separators stand between digits of the whole part only.
    std::string plain;
    plain.reserve(s.size());
    bool whole = true;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ',') {
            // Only the neighbours of a comma are checked, not the size of the groups: "1,234"
            // reads as 1234 and "1,2,3" as 123, while "1,,2" and ",5" are refused.
            const bool digit_before = i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9';
            const bool digit_after = i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9';
            if (!whole || !digit_before || !digit_after) return std::nullopt;
            continue;
        }
        // From the dot or exponent on, a comma is refused, so "1.5,0" is not a number.
        if (c == '.' || c == 'e' || c == 'E') whole = false;
        plain.push_back(c);
    }
    return verdamo_types::parse_number(plain);
}

std::optional<bool> vba_bool_word(std::string_view s) {
    const std::string word = verdamo_types::to_lower(verdamo_types::trim_ws(s));
    if (word == "true") return true;
    if (word == "false") return false;
    return std::nullopt;
}

// Texts try the macro forms first. If those fail, a number-shaped text is an Overflow, and
// anything else is left to to_f64.
Result<double> vba_to_f64(const Variant& v) {
    if (!v.is_str()) return to_f64(v);
    if (auto d = vba_number_text(v.as_str())) return *d;
    if (vba_number_text_overflows(v.as_str())) return fail("Overflow");
    return to_f64(v);  // its failure names the text as written
}

std::string vba_text(const Variant& v) {
    if (v.is_float()) return verdamo_types::format_general(v.as_float());
    if (v.is_integer()) {
        std::string out;
        verdamo_types::append_general_whole(out, v.as_int());
        return out;
    }
    return vba_to_str(v);
}

void append_vba_display(std::string& out, const Variant& v) {
    if (v.is_float()) {
        verdamo_types::append_general(out, v.as_float());
    } else if (v.is_integer()) {
        // One whole-number kind stands for VBA's Long and for the whole
        // Doubles of arithmetic: from 1E15 on only a Double holds it.
        verdamo_types::append_general_whole(out, v.as_int());
    } else if (v.is_array() || v.is_vba_array()) {
        // Both array kinds print alike, and nested arrays recurse: 1 followed by an array of 2 and
        // 3 gives "[1, [2, 3]]".
        const auto& xs = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
        out.push_back('[');
        for (size_t i = 0; i < xs.size(); ++i) {
            if (i) out += ", ";
            append_vba_display(out, xs[i]);
        }
        out.push_back(']');
    } else {
        verdamo_types::append_display(out, v);
    }
}

std::string vba_display(const Variant& v) {
    std::string out;
    append_vba_display(out, v);
    return out;
}

// nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5 gives
// 2 and 3.5 gives 4.
int64_t round_half_even_i64(double x) { return verdamo_types::sat_f64_to_i64(std::nearbyint(x)); }

// A whole result becomes an Integer again: 6 / 2 gives the Integer 3, 7 / 2 the Float 3.5.
Variant number_result(double x) {
    if (auto i = verdamo_types::whole_to_i64(x)) return Variant(*i);
    return Variant(x);
}

Result<int64_t> to_i64_bitwise(const Variant& v) { return whole_operand(v); }

// A text counts by its length alone, so "0" and "False" are both true.
bool is_truthy(const Variant& v) {
    switch (v.kind()) {
        case K::Integer: return v.as_int() != 0;
        case K::Float: return v.as_float() != 0.0;  // NaN is true
        case K::Str: return !v.as_str().empty();
        case K::Boolean: return v.as_bool();
        case K::Date:
        case K::Record: return true;
        case K::Array: return !v.as_array().values.empty();
        case K::VbaArray: return !v.as_vba_array().elements.empty();
        case K::Error:
        case K::Empty:
        case K::Null: return false;
    }
    return false;
}

// Equality that cannot fail: kinds that do not go together are simply unequal. It is stricter than
// vba_compare, since a Boolean equals only a Boolean or a matching Empty, and a Null equals
// nothing, not even another Null.
bool loose_eq(const Variant& a, const Variant& b) {
    const K ka = a.kind(), kb = b.kind();
    if (ka == K::Empty || kb == K::Empty) {
        if (ka == K::Empty && kb == K::Empty) return true;
        const Variant& other = ka == K::Empty ? b : a;
        if (other.is_str()) return other.as_str().empty();
        // Empty equals whatever converts to 0; a value that cannot be converted is unequal instead
        // of raising its error.
        auto d = vba_to_f64(other);
        return d.ok() && *d == 0.0;
    }
    switch (ka) {
        case K::Integer:
            if (kb == K::Integer) return a.as_int() == b.as_int();
            if (kb == K::Date) return a.as_int() == b.as_date().serial;
            if (kb == K::Float) return static_cast<double>(a.as_int()) == b.as_float();
            return false;
        case K::Float:
            if (kb == K::Integer) return a.as_float() == static_cast<double>(b.as_int());
            if (kb == K::Float) return a.as_float() == b.as_float();
            return false;
        case K::Date:
            // Dates pair with Integers and other Dates only. A Float is unequal to a Date from
            // either side, even with the same serial.
            if (kb == K::Integer) return a.as_date().serial == b.as_int();
            if (kb == K::Date) return a.as_date().serial == b.as_date().serial;
            return false;
        case K::Str:
            return kb == K::Str && verdamo_types::same_text(a.as_str(), b.as_str());
        case K::Boolean: return kb == K::Boolean && a.as_bool() == b.as_bool();
        default: return false;
    }
}

namespace {

bool is_number_kind(K k) { return k == K::Integer || k == K::Float || k == K::Boolean || k == K::Date; }

// No value means that a NaN took part. Both operands must be of a number kind, because the
// conversions are dereferenced unchecked.
std::optional<Ordering> cmp_numbers(const Variant& a, const Variant& b) {
    // Integers are compared exactly: as doubles, 9007199254740993 and 9007199254740992 would be
    // equal.
    if (a.is_integer() && b.is_integer()) return order_of(a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int());
    const double x = *to_f64(a), y = *to_f64(b);
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return cmp_f64_loose(x, y);
}

}  // namespace

Ordering compare_texts(std::string_view a, std::string_view b, bool text) {
    if (!text) return cmp_bytes(a, b);
    return order_of(verdamo_types::compare_folded(a, b));
}

// Orders `a` relative to `b`. There are three outcomes: a failure for kinds that have no order, a
// success without a value when a NaN is involved, and otherwise the ordering. The literal flags
// count only when a number meets a text.
Result<std::optional<Ordering>> vba_compare(const Variant& a, const Variant& b, bool a_literal, bool b_literal,
                                            bool text) {
    const K ka = a.kind(), kb = b.kind();
    const bool an = is_number_kind(ka), bn = is_number_kind(kb);
    const bool as = ka == K::Str, bs = kb == K::Str;
    // Past this test each operand is a number, a text or Empty, which the branches below rely on.
    // A Null is refused here, so eval_comparison has to deal with it first.
    if ((!an && !as && ka != K::Empty) || (!bn && !bs && kb != K::Empty)) return fail("Type mismatch");
    if (an && bn) return cmp_numbers(a, b);
    if (as && bs) return std::optional(compare_texts(a.as_str(), b.as_str(), text));
    if (ka == K::Empty && kb == K::Empty) return std::optional(Ordering::Equal);
    if (ka == K::Empty || kb == K::Empty) {
        const bool empty_left = ka == K::Empty;
        const Variant& other = empty_left ? b : a;
        // Empty acts as "" against a text and as 0 against a number, so Empty is Greater than -1.
        // The comparison is made with Empty on the left, whichever side it came from.
        std::optional<Ordering> o = other.is_str() ? std::optional(cmp_bytes("", other.as_str()))
                                                   : cmp_numbers(Variant(int64_t{0}), other);
        if (!o || empty_left) return o;
        // Empty was on the right, so the sign is turned around; this needs Less and Greater to be
        // opposite integers.
        return std::optional(order_of(-static_cast<int>(*o)));
    }
    // A number and a text.
    const Variant& num = an ? a : b;
    const Variant& text_value = an ? b : a;
    const bool num_literal = an ? a_literal : b_literal;
    const bool text_literal = an ? b_literal : a_literal;
    std::optional<Ordering> o;
    // A literal number makes the text read as a number: 10 against "9" compares 10 with 9 and is
    // Greater. This branch also wins when both operands are literals.
    if (num_literal) {
        const std::optional<double> t = vba_number_text(text_value.as_str());
        if (!t) return fail("Type mismatch");
        o = cmp_numbers(num, Variant(*t));
        // With a NaN there is no ordering to turn around, so it must leave before the dereference
        // at the end.
        if (!o) return o;
    } else if (text_literal) {
        // A literal text makes the number be written out: a variable holding 10 against "9"
        // compares "10" with "9" and is Less.
        o = compare_texts(vba_text(num), text_value.as_str(), text);
    } else {
        // With no literal on either side, a number sorts below every text, whatever the text says.
        o = Ordering::Less;
    }
    if (an) return o;
    // `o` orders the number against the text; with the number on the right, the caller needs the
    // opposite.
    return std::optional(order_of(-static_cast<int>(*o)));
}

Result<Variant> eval_comparison(BinOp op, const Variant& a, const Variant& b, bool a_literal, bool b_literal,
                                bool text) {
    // A Null operand makes the result Null, not False, and does so before the kinds are checked.
    if (a.is_null() || b.is_null()) return Variant::null();
    const std::optional<Ordering> o = VD_TRY(vba_compare(a, b, a_literal, b_literal, text));
    if (!o) {
        // NaN: unequal to everything, and not ordered.
        if (op == BinOp::Eq) return Variant(false);
        if (op == BinOp::Ne) return Variant(true);
        return fail("Cannot compare NaN values");
    }
    switch (op) {
        case BinOp::Eq: return Variant(*o == Ordering::Equal);
        case BinOp::Ne: return Variant(*o != Ordering::Equal);
        case BinOp::Lt: return Variant(*o == Ordering::Less);
        case BinOp::Le: return Variant(*o != Ordering::Greater);
        case BinOp::Gt: return Variant(*o == Ordering::Greater);
        // Stands for Ge, and any operator that is not a comparison would end up here too, so
        // callers must pass only the six.
        default: return Variant(*o != Ordering::Less);
    }
}

namespace {

// Equality of vba_compare over the scalar kinds: all numbers (Booleans -1
// and 0, Empty 0), Integers exactly.
bool scalar_eq(const Scalar& a, const Scalar& b) {
    if (a.kind == K::Integer && b.kind == K::Integer) return a.i == b.i;
    // A NaN equals nothing here, itself included, which matches the answers of eval_comparison for
    // Eq and Ne.
    return a.f64() == b.f64();
}

// whole_operand of a scalar: Booleans are -1 and 0, numbers round half to even.
int64_t scalar_whole(const Scalar& v) {
    if (v.kind == K::Boolean) return v.b ? -1 : 0;
    return round_half_even_i64(v.f64());
}

}  // namespace

namespace {

// Add, Sub or Mul of two Integers. Integers are the common case of loop
// arithmetic; within 2^52 (2^26 for products) the float result is exact, so
// integer arithmetic gives the same value without the round trip.
Scalar integer_arith(BinOp op, int64_t x, int64_t y) {
    // Both bounds are exclusive: sums stay below 2^53 and products below 2^52 in size, where a
    // double still holds every whole number.
    constexpr int64_t SUM_SAFE = int64_t{1} << 52, MUL_SAFE = int64_t{1} << 26;
    if (op != BinOp::Mul && x > -SUM_SAFE && x < SUM_SAFE && y > -SUM_SAFE && y < SUM_SAFE)
        return Scalar::integer(op == BinOp::Add ? x + y : x - y);
    if (op == BinOp::Mul && x > -MUL_SAFE && x < MUL_SAFE && y > -MUL_SAFE && y < MUL_SAFE)
        return Scalar::integer(x * y);
    // Larger operands go through doubles, which rounds as Double arithmetic does and avoids signed
    // overflow: 2^62 + 2^62 does not fit an int64_t. The result is always finite, as even the
    // largest product is only about 2^126.
    const double r = op == BinOp::Add   ? static_cast<double>(x) + static_cast<double>(y)
                     : op == BinOp::Sub ? static_cast<double>(x) - static_cast<double>(y)
                                        : static_cast<double>(x) * static_cast<double>(y);
    return number_scalar(r);
}

}  // namespace

// Returns true with `out` set, or false with `out` untouched. False is not an error in itself: it
// hands the operation to eval_binop_on_variants, which either computes it or names the failure.
bool scalar_binop(BinOp op, const Scalar& a, const Scalar& b, Scalar& out) {
    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div:
        case BinOp::Pow: {
            // Division and powers are left out because two Integers can give a fraction, as in 1 /
            // 2.
            if (a.kind == K::Integer && b.kind == K::Integer && op != BinOp::Div && op != BinOp::Pow) {
                out = integer_arith(op, a.i, b.i);
                return true;
            }
            const double x = a.f64(), y = b.f64();
            double r;
            switch (op) {
                case BinOp::Add: r = x + y; break;
                case BinOp::Sub: r = x - y; break;
                case BinOp::Mul: r = x * y; break;
                case BinOp::Div:
                    // The general path tells 0 / 0 from other divisions by zero, so neither is
                    // decided here.
                    if (y == 0.0) return false;
                    r = x / y;
                    break;
                default:
                    if (!pow_defined(x, y)) return false;
                    r = std::pow(x, y);
                    break;
            }
            // Overflow is the general path's failure.
            if (!std::isfinite(r)) return false;
            out = number_scalar(r);
            return true;
        }
        case BinOp::Mod:
        case BinOp::IntDiv: {
            // Operands are rounded before dividing: 7.6 Mod 2.5 becomes 8 % 2 = 0.
            const int64_t x = round_half_even_i64(a.f64()), y = round_half_even_i64(b.f64());
            // The smallest int64_t divided by -1 has no int64_t result and is undefined in C++,
            // for the remainder as well.
            if (y == 0 || (x == std::numeric_limits<int64_t>::min() && y == -1)) return false;
            // C++ division truncates towards zero and the remainder takes the sign of the left
            // operand: for -7 and 3 the results are -2 and -1.
            out = Scalar::integer(op == BinOp::Mod ? x % y : x / y);
            return true;
        }
        case BinOp::Eq: out = Scalar::boolean(scalar_eq(a, b)); return true;
        case BinOp::Ne: out = Scalar::boolean(!scalar_eq(a, b)); return true;
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge: {
            if (a.kind == K::Integer && b.kind == K::Integer) {
                const int64_t x = a.i, y = b.i;
                out = Scalar::boolean(op == BinOp::Lt ? x < y : op == BinOp::Le ? x <= y : op == BinOp::Gt ? x > y : x >= y);
                return true;
            }
            const double x = a.f64(), y = b.f64();
            // An ordering with a NaN fails with a message, which only the general path can give.
            if (std::isnan(x) || std::isnan(y)) return false;
            switch (op) {
                case BinOp::Lt: out = Scalar::boolean(x < y); return true;
                // With NaN ruled out above, "not greater" is the same as "less or equal".
                case BinOp::Le: out = Scalar::boolean(!(x > y)); return true;
                case BinOp::Gt: out = Scalar::boolean(x > y); return true;
                default: out = Scalar::boolean(!(x < y)); return true;
            }
        }
        case BinOp::And:
        case BinOp::Or:
        case BinOp::Xor: {
            // Two Booleans give a Boolean. Any other pair works on bits and gives an Integer: True
            // Xor 1 is -1 ^ 1 = -2.
            if (a.kind == K::Boolean && b.kind == K::Boolean) {
                out = Scalar::boolean(op == BinOp::And ? (a.b && b.b) : op == BinOp::Or ? (a.b || b.b) : (a.b != b.b));
                return true;
            }
            const int64_t x = scalar_whole(a), y = scalar_whole(b);
            out = Scalar::integer(op == BinOp::And ? (x & y) : op == BinOp::Or ? (x | y) : (x ^ y));
            return true;
        }
        case BinOp::Concat: return false;
    }
    return false;
}

Result<Variant> eval_binop(BinOp op, const Variant& a, const Variant& b) {
    // The scalar path runs only if both operands convert. If either does not, or scalar_binop
    // declines, nothing computed so far is used.
    if (Scalar x, y, r; Scalar::from(a, x) && Scalar::from(b, y) && scalar_binop(op, x, y, r)) return r.variant();
    return eval_binop_on_variants(op, a, b);
}

Result<Variant> eval_binop_on_variants(BinOp op, const Variant& a, const Variant& b) {
    if (a.is_null() || b.is_null()) {
        switch (op) {
            case BinOp::Concat:
                if (a.is_null() && b.is_null()) return Variant::null();
                // A single Null joins as if it were Empty; only two Nulls make the result Null.
                return Variant(vba_display(a.is_null() ? Variant() : a) + vba_display(b.is_null() ? Variant() : b));
            case BinOp::And: {
                const Variant& o = a.is_null() ? b : a;
                // False decides an And whatever the Null stands for. Only a Boolean does so: 0 And
                // Null is still Null.
                if (o.is_bool() && !o.as_bool()) return Variant(false);
                return Variant::null();
            }
            case BinOp::Or: {
                const Variant& o = a.is_null() ? b : a;
                // The mirror case: True decides an Or, while an Integer -1 beside a Null gives
                // Null.
                if (o.is_bool() && o.as_bool()) return Variant(true);
                return Variant::null();
            }
            default: return Variant::null();
        }
    }
    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div:
        case BinOp::Pow: {
            // Has to come before the conversion to double, so that Integers take the same route as
            // in scalar_binop.
            if (a.is_integer() && b.is_integer() && op != BinOp::Div && op != BinOp::Pow) {
                return integer_arith(op, a.as_int(), b.as_int()).variant();
            }
            // + joins two texts (and a text with Empty) rather than adding.
            if (op == BinOp::Add && (a.is_str() || a.is_empty()) && (b.is_str() || b.is_empty()) &&
                (a.is_str() || b.is_str())) {
                // "1" + "2" gives "12", while "1" + 2 goes on to arithmetic and gives 3. Two
                // Empties also go on, as at least one text is needed.
                return Variant((a.is_str() ? a.as_str() : std::string()) + (b.is_str() ? b.as_str() : std::string()));
            }
            // The left operand is converted first, so its error is the one reported when both are
            // bad.
            double x = VD_TRY(arith_operand(a));
            double y = VD_TRY(arith_operand(b));
            // A date moved by whole days stays a date, as in VBA, so that a
            // cell's date written back keeps the workbook's date system.
            if ((op == BinOp::Add && a.is_date() != b.is_date()) || (op == BinOp::Sub && a.is_date() && !b.is_date())) {
                // Exactly one date may take part: the difference of two dates is a plain number of
                // days. A date plus 0.5 is not whole, so it falls through and becomes a Float.
                if (auto d = verdamo_types::whole_to_i64(op == BinOp::Add ? x + y : x - y)) return Variant::date(*d);
            }
            double r;
            switch (op) {
                case BinOp::Add: r = x + y; break;
                case BinOp::Sub: r = x - y; break;
                case BinOp::Mul: r = x * y; break;
                case BinOp::Div:
                    // 0 / 0 is no number at all: VBA reports it as an overflow.
                    if (y == 0.0) return fail(x == 0.0 ? "Overflow" : "Division by zero");
                    r = x / y;
                    break;
                default:
                    if (!pow_defined(x, y)) return fail("Invalid procedure call or argument");
                    r = std::pow(x, y);
                    break;
            }
            // Catches a result too large for a double, such as 1E200 * 1E200, before it can be
            // stored as an infinity.
            if (!std::isfinite(r)) return fail("Overflow");
            return number_result(r);
        }
        case BinOp::Mod:
        case BinOp::IntDiv: {
            double fx = VD_TRY(vba_to_f64(a));
            double fy = VD_TRY(vba_to_f64(b));
            const int64_t x = round_half_even_i64(fx), y = round_half_even_i64(fy);
            // Tested after rounding, so a divisor of 0.4 counts as zero too.
            if (y == 0) return fail("Division by zero");
            if (x == std::numeric_limits<int64_t>::min() && y == -1) return fail("Integer division overflow");
            return Variant(op == BinOp::Mod ? x % y : x / y);
        }
        case BinOp::Eq:
        case BinOp::Ne:
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        // With all flags false, a number is Less than any text and texts compare by bytes. Code
        // that knows of literals or of text comparison has to call eval_comparison itself.
        case BinOp::Ge: return eval_comparison(op, a, b, false, false, false);
        case BinOp::Concat: {
            std::string s = vba_display(a);
            append_vba_display(s, b);
            return Variant(std::move(s));
        }
        case BinOp::And:
        case BinOp::Or:
        case BinOp::Xor: {
            if (a.is_bool() && b.is_bool()) {
                const bool x = a.as_bool(), y = b.as_bool();
                return Variant(op == BinOp::And ? (x && y) : op == BinOp::Or ? (x || y) : (x != y));
            }
            // Reached by mixed kinds as well, where a Boolean counts as -1 or 0: True And 6 gives
            // 6, and 2.5 Or 1 rounds to 2 | 1 = 3.
            int64_t x = VD_TRY(whole_operand(a));
            int64_t y = VD_TRY(whole_operand(b));
            return Variant(op == BinOp::And ? (x & y) : op == BinOp::Or ? (x | y) : (x ^ y));
        }
    }
    return fail("Type mismatch");
}

}  // namespace vm
