// Engineering worksheet functions: conversions between decimal and base-2,
// base-8 and base-16 text, BASE and DECIMAL, Roman numerals, bit operations
// and the Bessel functions. The complex-number functions (complex.cpp) and
// CONVERT (convert.cpp) are registered from here.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "formula/eval/dispatch.h"
#include "formula/functions/complex.h"
#include "formula/functions/convert.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

Variant num_error() { return Variant::error(ExcelError::Num); }
Variant value_error() { return Variant::error(ExcelError::Value); }

// Value of a digit character in radixes up to 36 (either letter case), or 36
// for anything that is no digit in any radix.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 36;
}

constexpr std::string_view DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// --- Radix frames -----------------------------------------------------------

// The ten-digit two's-complement frame of base 2, 8 or 16.
struct Frame {
    int bits;
    int64_t min() const { return -(int64_t(1) << (bits - 1)); }
    int64_t max() const { return (int64_t(1) << (bits - 1)) - 1; }
    int64_t span() const { return int64_t(1) << bits; }
};

constexpr size_t FRAME_DIGITS = 10;

Frame frame_of(int radix) { return Frame{radix == 2 ? 10 : radix == 8 ? 30 : 40}; }

// A radix text as its signed value (ten digits whose first is the radix's
// upper half are negative, in two's complement), or nothing (#NUM!). The
// value is read as text, never converted numerically: TRUE and a minus sign
// fail as digits (an error value is the callers' answer before it is read).
// Nothing at all (a blank, an empty text) is 0.
std::optional<int64_t> parse_radix_value(const Variant& v, int radix) {
    const std::string text = to_str(v);
    const std::string_view s = verdamo_types::trim_ws(text);
    if (s.size() > FRAME_DIGITS) return std::nullopt;
    int64_t value = 0;
    for (char c : s) {
        const int d = digit_value(c);
        if (d >= radix) return std::nullopt;
        value = value * radix + d;
    }
    if (s.size() == FRAME_DIGITS && digit_value(s[0]) >= radix / 2) return value - frame_of(radix).span();
    return value;
}

// The places argument: absent, or a count of 1 to 10. It is read before the
// number, so places outside 1 to 10 are #NUM! (the caller's answer) whatever
// the number holds: a text that is no number, or a negative number, which
// never uses them.
struct Places {
    size_t count = 0;  // 0: absent
    bool invalid = false;
};

// Places written empty count as omitted; a fraction is truncated.
Result<Places> read_places(const CallContext& ctx) {
    if (ctx.omitted(1)) return Places{};
    const double p = std::trunc(VD_TRY(ctx.number(1)));
    if (!(p >= 1 && p <= double(FRAME_DIGITS))) return Places{0, true};
    return Places{size_t(p), false};
}

// v in the radix's frame as upper-case digits. A negative value is always
// its ten digits of two's complement: places are not used for it.
Variant format_radix_value(int64_t v, int radix, const Places& places) {
    const Frame f = frame_of(radix);
    if (v < f.min() || v > f.max()) return num_error();
    uint64_t u = v < 0 ? uint64_t(v + f.span()) : uint64_t(v);
    std::string text;
    do {
        text.insert(text.begin(), DIGITS[u % uint64_t(radix)]);
        u /= uint64_t(radix);
    } while (u);
    if (places.count == 0 || v < 0) return Variant(std::move(text));
    if (places.count < text.size()) return num_error();
    text.insert(0, places.count - text.size(), '0');
    return Variant(std::move(text));
}

// BIN2DEC, OCT2DEC, HEX2DEC; the radix in sel.a. An error value given is
// the answer.
Result<Variant> func_radix_to_dec(const CallContext& ctx) {
    if (ctx.argc() != 1) return failf("{} requires 1 argument", ctx.name);
    const Variant v = VD_TRY(ctx.value(0));
    const auto value = parse_radix_value(v, ctx.sel.a);
    if (!value) return num_error();
    return Variant(*value);
}

// DEC2BIN, DEC2OCT, DEC2HEX; the radix in sel.a. Both arguments are
// evaluated (an error value is the answer) and the places checked before the
// number is read: DEC2BIN("E",0) is #NUM!, DEC2BIN("E",5) #VALUE!.
Result<Variant> func_dec_to_radix(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return failf("{} requires 1 or 2 arguments", ctx.name);
    const Variant number = VD_TRY(ctx.value(0));
    const Places places = VD_TRY(read_places(ctx));
    if (places.invalid) return num_error();
    const double x = VD_TRY(to_float(number));
    if (!std::isfinite(x)) return num_error();
    const double t = std::trunc(x);
    const Frame f = frame_of(ctx.sel.a);
    if (t < double(f.min()) || t > double(f.max())) return num_error();
    return format_radix_value(int64_t(t), ctx.sel.a, places);
}

// BIN2OCT ... HEX2OCT; the source radix in sel.a, the target in sel.b. The
// checks in DEC2BIN's order: arguments, places, then the digits.
Result<Variant> func_radix_to_radix(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("base conversion requires 1 or 2 arguments");
    const Variant v = VD_TRY(ctx.value(0));
    const Places places = VD_TRY(read_places(ctx));
    if (places.invalid) return num_error();
    const auto value = parse_radix_value(v, ctx.sel.a);
    if (!value) return num_error();
    return format_radix_value(*value, ctx.sel.b, places);
}

// --- BASE and DECIMAL -------------------------------------------------------

Result<Variant> func_base(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("BASE requires 2 or 3 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double radix = VD_TRY(ctx.number(1));
    double min_length = 0;
    if (ctx.argc() == 3) min_length = VD_TRY(ctx.number(2));
    if (!std::isfinite(x) || x < 0 || x != std::trunc(x)) return num_error();
    if (std::isnan(radix) || radix < 2 || radix > 36) return num_error();
    if (std::isnan(min_length) || min_length < 0 || min_length != std::trunc(min_length)) return num_error();
    // Decided before any text is built: a huge minimum length asks for nothing.
    if (min_length > double(MAX_TEXT_CHARS)) return value_error();
    const auto base = uint64_t(radix);
    uint64_t u = verdamo_types::sat_f64_to_u64(x);
    std::string digits;
    do {
        digits.push_back(DIGITS[u % base]);
        u /= base;
    } while (u);
    const auto width = size_t(min_length);
    std::string text;
    if (digits.size() < width) text.assign(width - digits.size(), '0');
    text.append(digits.rbegin(), digits.rend());
    return Variant(std::move(text));
}

Result<Variant> func_decimal(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("DECIMAL requires 2 arguments");
    const Variant tv = VD_TRY(ctx.eval(0));
    const std::string text = to_str(tv);
    const double radix = VD_TRY(ctx.number(1));
    if (std::isnan(radix) || radix < 2 || radix > 36 || radix != std::trunc(radix)) return num_error();
    std::string_view s = text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return num_error();
    const auto base = uint64_t(radix);
    uint64_t value = 0;
    for (char c : s) {
        const int d = digit_value(c);
        if (uint64_t(d) >= base) return num_error();
        const auto next = verdamo_types::checked_mul_u64(value, base);
        if (!next || *next > UINT64_MAX - uint64_t(d)) return num_error();
        value = *next + uint64_t(d);
    }
    const auto dv = double(value);
    // 2^63 and beyond stay the double they are, past int64.
    if (dv < 0x1p63) return Variant(static_cast<int64_t>(dv));
    return Variant(dv);
}

// --- Roman numerals ---------------------------------------------------------

// The symbols from the largest down: ones (M, C, X, I) at even positions,
// fives (D, L, V) between them.
constexpr char ROMAN_SYMBOLS[] = {'M', 'D', 'C', 'L', 'X', 'V', 'I'};
constexpr int ROMAN_VALUES[] = {1000, 500, 100, 50, 10, 5, 1};
constexpr size_t ROMAN_COUNT = 7;

// n (0 to 3999; 0 is "") in form 0 (classic) to 4 (simplified). A digit 4 or
// 9 is a subtraction from the five or ten above it; each step of the form
// lets the subtracted symbol go one further down (C, L, X, V, I) while the
// difference still fits in what remains of n. 499 is CDXCIX, LDVLIV, XDIX,
// VDIV and ID in forms 0 to 4.
std::string roman_value(int n, int form) {
    std::string out;
    for (size_t one = 0; one < ROMAN_COUNT; one += 2) {
        const int digit = n / ROMAN_VALUES[one];
        if (digit % 5 != 4) {
            if (digit >= 5) out += ROMAN_SYMBOLS[one - 1];
            out.append(size_t(digit % 5), ROMAN_SYMBOLS[one]);
            n %= ROMAN_VALUES[one];
            continue;
        }
        // Below 4000 the thousands are never 4 or 9, so one >= 2 here.
        const size_t above = digit == 4 ? one - 1 : one - 2;
        size_t below = one;
        for (int step = 0; step < form && below + 1 < ROMAN_COUNT; ++step) {
            if (ROMAN_VALUES[above] - ROMAN_VALUES[below + 1] > n) break;
            ++below;
        }
        out += ROMAN_SYMBOLS[below];
        out += ROMAN_SYMBOLS[above];
        n -= ROMAN_VALUES[above] - ROMAN_VALUES[below];
    }
    return out;
}

// Value of an upper-case Roman digit, 0 for any other character.
int roman_digit(char c) {
    switch (c) {
    case 'I': return 1;
    case 'V': return 5;
    case 'X': return 10;
    case 'L': return 50;
    case 'C': return 100;
    case 'D': return 500;
    case 'M': return 1000;
    default: return 0;
    }
}

// The number is truncated (0 gives ""); the form is 0 to 4, TRUE 0 (classic)
// and FALSE 4 (simplified), a fraction truncated.
Result<Variant> func_roman(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("ROMAN requires 1 or 2 arguments");
    const double n = VD_TRY(ctx.number(0));
    double form = 0;
    if (!ctx.omitted(1)) {
        const Variant f = VD_TRY(ctx.value(1));
        form = f.is_bool() ? (f.as_bool() ? 0 : 4) : VD_TRY(to_float(f));
    }
    if (!(n >= 0 && n < 4000) || !(form >= 0 && form < 5)) return value_error();
    return Variant(roman_value(int(n), int(form)));
}

// The longest numeral ARABIC reads (255 M's are 255,000).
constexpr size_t ARABIC_MAX_CHARS = 255;

// Any numeral, not only the forms ROMAN writes: a digit followed by a larger
// one is subtracted, every other digit added (IC is 99, MCM 1900, IIII 4).
// Letter case and spaces around it are ignored, a leading minus negates and
// the empty text is 0.
Result<Variant> func_arabic(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ARABIC requires 1 argument");
    const Variant v = VD_TRY(ctx.value(0));
    const std::string text = verdamo_types::ascii_upper(to_str(v));
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) {
        s.remove_prefix(1);
        if (s.empty()) return value_error();
    }
    if (s.size() > ARABIC_MAX_CHARS) return value_error();
    int64_t total = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const int d = roman_digit(s[i]);
        if (d == 0) return value_error();
        const int next = i + 1 < s.size() ? roman_digit(s[i + 1]) : 0;
        total += next > d ? -d : d;
    }
    return Variant(negative ? -total : total);
}

// --- Bit operations ---------------------------------------------------------

constexpr uint64_t BIT_MAX = (uint64_t(1) << 48) - 1;
constexpr double MAX_SHIFT = 53;

// A bit function's number (operand or shift): an error value given is the
// answer, one that is no number #VALUE!, a fraction #NUM! (the bit functions
// take whole numbers only).
Result<std::variant<double, Variant>> bit_number(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.value(i));
    const auto x = to_float(v);
    if (!x) return std::variant<double, Variant>(value_error());
    if (!std::isfinite(*x) || *x != std::trunc(*x)) return std::variant<double, Variant>(num_error());
    return std::variant<double, Variant>(*x);
}

// One bit operand: a whole number from 0 to 2^48 - 1, else #NUM!.
Result<std::optional<Variant>> bit_operand(const CallContext& ctx, size_t i, uint64_t& out) {
    const auto x = VD_TRY(bit_number(ctx, i));
    if (const Variant* e = std::get_if<Variant>(&x)) return std::optional<Variant>(*e);
    const double d = std::get<double>(x);
    if (d < 0 || d > double(BIT_MAX)) return std::optional<Variant>(num_error());
    out = uint64_t(d);
    return std::optional<Variant>();
}

// BITAND, BITOR, BITXOR: the operation by name.
Result<Variant> func_bitwise(const CallContext& ctx) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", ctx.name);
    uint64_t a = 0, b = 0;
    if (auto e = VD_TRY(bit_operand(ctx, 0, a))) return *e;
    if (auto e = VD_TRY(bit_operand(ctx, 1, b))) return *e;
    const uint64_t r = ctx.name == "BITAND" ? (a & b) : ctx.name == "BITOR" ? (a | b) : (a ^ b);
    return Variant(int64_t(r));
}

// BITLSHIFT (sel.flag set) and BITRSHIFT: a shift of at most 53 places,
// truncated toward zero; a negative shift turns the other way. The result is
// bounded as the operands are: 2^48 or more is #NUM! (BITLSHIFT(1,48)).
Result<Variant> func_bitshift(const CallContext& ctx) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", ctx.name);
    uint64_t n = 0;
    if (auto e = VD_TRY(bit_operand(ctx, 0, n))) return *e;
    const Variant v = VD_TRY(ctx.value(1));
    const auto s = to_float(v);
    if (!s) return value_error();
    const double shift = std::trunc(*s);
    if (!(std::fabs(shift) <= MAX_SHIFT)) return num_error();
    const bool left = ctx.sel.flag != (shift < 0);
    const auto count = int(std::fabs(shift));
    if (!left) return Variant(int64_t(n >> count));
    if (n != 0 && (count > 47 || n > (BIT_MAX >> count))) return num_error();
    return Variant(int64_t(n << count));
}

// --- Bessel functions -------------------------------------------------------

bool whole_in(double x, double lo, double hi) { return std::isfinite(x) && x == std::trunc(x) && x >= lo && x <= hi; }

constexpr std::string_view BESSEL_OVERFLOW = "Bessel series overflow";
// Beyond this |x| the modified functions leave the double range (In overflows,
// Kn underflows) for every order up to 100; the library also refuses them.
constexpr double BESSEL_MODIFIED_LIMIT = 1000;

// x then the order n; nothing when they are valid, else the #NUM! result.
Result<std::optional<Variant>> bessel_args(const CallContext& ctx, double& x, double& n, bool positive_x) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", ctx.name);
    x = VD_TRY(ctx.number(0));
    n = VD_TRY(ctx.number(1));
    if (!std::isfinite(x) || (positive_x && x <= 0) || !whole_in(n, 0, 100)) return std::optional<Variant>(num_error());
    return std::optional<Variant>();
}

// The library's value, or nothing when it refuses the arguments.
template <typename F>
std::optional<double> bessel_call(F f) {
    try {
        return f();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// BESSELJ, and BESSELI (sel.flag set). Negative x by symmetry: the library
// takes x >= 0 only, and Jn(-x) = (-1)^n Jn(x), In(-x) = (-1)^n In(x).
Result<Variant> func_bessel(const CallContext& ctx) {
    double x = 0, n = 0;
    if (auto e = VD_TRY(bessel_args(ctx, x, n, false))) return *e;
    const bool modified = ctx.sel.flag;
    const double ax = std::fabs(x);
    if (modified && ax > BESSEL_MODIFIED_LIMIT) return fail(std::string(BESSEL_OVERFLOW));
    const auto v = bessel_call([&] { return modified ? std::cyl_bessel_i(n, ax) : std::cyl_bessel_j(n, ax); });
    if (!v) return num_error();
    if (!std::isfinite(*v)) return fail(std::string(BESSEL_OVERFLOW));
    const bool odd = std::fmod(n, 2) != 0;
    return as_integer_if_whole(x < 0 && odd ? -*v : *v);
}

// BESSELY, and BESSELK (sel.flag set): x must be positive.
Result<Variant> func_bessel_second_kind(const CallContext& ctx) {
    double x = 0, n = 0;
    if (auto e = VD_TRY(bessel_args(ctx, x, n, true))) return *e;
    const bool modified = ctx.sel.flag;
    if (modified && x > BESSEL_MODIFIED_LIMIT) return Variant(int64_t(0));
    const auto v = bessel_call([&] { return modified ? std::cyl_bessel_k(n, x) : std::cyl_neumann(n, x); });
    if (!v || !std::isfinite(*v)) return num_error();
    return as_integer_if_whole(*v);
}

}  // namespace

void register_engineering_functions(Registry& r) {
    r.add(Op::RadixToDec, func_radix_to_dec);
    r.add(Op::DecToRadix, func_dec_to_radix);
    r.add(Op::RadixToRadix, func_radix_to_radix);
    r.add(Op::Base, func_base);
    r.add(Op::Decimal, func_decimal);
    r.add(Op::Roman, func_roman);
    r.add(Op::Arabic, func_arabic);
    r.add(Op::Bitwise, func_bitwise);
    r.add(Op::Bitshift, func_bitshift);
    r.add(Op::Bessel, func_bessel);
    r.add(Op::BesselSecondKind, func_bessel_second_kind);
    register_complex_functions(r);
    register_convert_function(r);
}

}  // namespace formula::eval
