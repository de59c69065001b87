// Engineering worksheet functions: conversions between decimal and base-2,
// base-8 and base-16 text, BASE and DECIMAL, Roman numerals, bit operations,
// CONVERT and the Bessel functions. The complex-number functions live in
// complex.cpp and are registered from here.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "formula/eval/dispatch.h"
#include "formula/functions/complex.h"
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
    if (dv <= 0x1p63) return Variant(verdamo_types::sat_f64_to_i64(dv));
    return Variant(dv);
}

// --- Roman numerals ---------------------------------------------------------

struct RomanRow {
    int value;
    std::string_view symbol;
};

constexpr RomanRow ROMAN_TABLE[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                    {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                                    {5, "V"},    {4, "IV"},   {1, "I"}};

// 1 to 3999 in classic notation.
std::string roman_value(int64_t n) {
    std::string out;
    for (const auto& row : ROMAN_TABLE) {
        while (n >= row.value) {
            out += row.symbol;
            n -= row.value;
        }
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

bool whole_in(double x, double lo, double hi) { return std::isfinite(x) && x == std::trunc(x) && x >= lo && x <= hi; }

Result<Variant> func_roman(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 2) return fail("ROMAN requires 1 or 2 arguments");
    const double n = VD_TRY(ctx.number(0));
    if (!whole_in(n, 1, 3999)) return value_error();
    if (ctx.argc() == 2) {
        // Every accepted form writes the classic notation.
        const double form = VD_TRY(ctx.number(1));
        if (!whole_in(form, 0, 4)) return value_error();
    }
    return Variant(roman_value(int64_t(n)));
}

Result<Variant> func_arabic(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ARABIC requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    const std::string text = verdamo_types::ascii_upper(to_str(v));
    if (text.empty()) return value_error();
    int64_t total = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const int d = roman_digit(text[i]);
        if (d == 0) return value_error();
        const int next = i + 1 < text.size() ? roman_digit(text[i + 1]) : 0;
        total += next > d ? -d : d;
    }
    // Only the canonical spelling of the total is accepted (IIII, IC refused).
    if (total < 1 || total > 3999 || roman_value(total) != text) return value_error();
    return Variant(total);
}

// --- Bit operations ---------------------------------------------------------

constexpr uint64_t BIT_MAX = (uint64_t(1) << 48) - 1;

// One bit operand: a failed conversion is #VALUE!, a value outside 0..2^48-1
// #NUM!; a fraction is dropped. A failed evaluation aborts.
Result<std::optional<Variant>> bit_operand(const CallContext& ctx, size_t i, uint64_t& out) {
    const Variant v = VD_TRY(ctx.eval(i));
    const auto x = to_float(v);
    if (!x) return std::optional<Variant>(value_error());
    if (!std::isfinite(*x) || *x < 0 || *x > double(BIT_MAX)) return std::optional<Variant>(num_error());
    out = uint64_t(*x);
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

// BITLSHIFT (sel.flag set) and BITRSHIFT; a negative shift turns the other way.
Result<Variant> func_bitshift(const CallContext& ctx) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", ctx.name);
    uint64_t n = 0;
    if (auto e = VD_TRY(bit_operand(ctx, 0, n))) return *e;
    const Variant sv = VD_TRY(ctx.eval(1));
    const auto s = to_float(sv);
    if (!s) return value_error();
    if (!whole_in(*s, -53, 53)) return num_error();
    const bool left = ctx.sel.flag != (*s < 0);
    const auto count = unsigned(std::fabs(*s));
    if (!left) return Variant(int64_t(n >> count));
    // The result must stay within 48 bits, even for 0.
    if (count > 47 || n > (BIT_MAX >> count)) return num_error();
    return Variant(int64_t(n << count));
}

// --- CONVERT ----------------------------------------------------------------

// One unit: value v is factor * (v + offset) in its category's base unit.
struct UnitRow {
    std::string_view category;
    std::string_view names;  // space-separated, lower case
    double factor;
    double offset = 0;
};

constexpr UnitRow UNITS[] = {
    {"length", "ang angstrom angstroms", 1e-10},
    {"length", "um micron microns", 1e-06},
    {"length", "pica picas", 0.0003528},
    {"length", "mm millimeter millimeters", 0.001},
    {"length", "cm centimeter centimeters", 0.01},
    {"length", "in inch inches", 0.0254},
    {"length", "ft feet foot", 0.3048},
    {"length", "yd yard yards", 0.9144},
    {"length", "m meter meters", 1},
    {"length", "km kilometer kilometers", 1000},
    {"length", "mi mile miles", 1609.344},
    {"length", "nmi nauticalmile nauticalmiles", 1852},
    {"mass", "u amu", 1.6605390666e-27},
    {"mass", "mg milligram milligrams", 1e-06},
    {"mass", "g gram grams", 0.001},
    {"mass", "oz ozm ounce ounces", 0.028349523125},
    {"mass", "lb lbm pound pounds", 0.45359237},
    {"mass", "kg kilogram kilograms", 1},
    {"mass", "st stone", 6.35029318},
    {"mass", "sg slug slugs", 14.59390294},
    {"mass", "ton tonne tonnes", 1000},
    {"time", "s sec second seconds", 1},
    {"time", "min minute minutes", 60},
    {"time", "h hr hour hours", 3600},
    {"time", "d day days", 86400},
    {"time", "week weeks", 604800},
    {"temperature", "c celsius", 1, 0},
    {"temperature", "f fahrenheit", 5.0 / 9.0, -32},
    {"temperature", "k kelvin", 1, -273.15},
    {"pressure", "pa pascal pascals", 1},
    {"pressure", "torr", 133.322368421},
    {"pressure", "mmhg", 133.322387415},
    {"pressure", "kpa", 1000},
    {"pressure", "psi", 6894.757293168},
    {"pressure", "bar", 100000},
    {"pressure", "atm atmosphere atmospheres", 101325},
    {"force", "dyn dyne dynes", 1e-05},
    {"force", "n newton newtons force_n", 1},
    {"force", "lbf poundforce", 4.4482216152605},
    {"energy", "ev electronvolt electronvolts", 1.602176634e-19},
    {"energy", "j joule joules", 1},
    {"energy", "cal calorie calories", 4.184},
    {"energy", "kj", 1000},
    {"energy", "btu", 1055.05585262},
    {"energy", "wh", 3600},
    {"energy", "kcal", 4184},
    {"energy", "kwh", 3600000},
    {"power", "w watt watts", 1},
    {"power", "hp horsepower", 745.699871582},
    {"power", "kw", 1000},
    {"power", "mw", 1000000},
    {"area", "cm2 squarecentimeter squarecentimeters", 0.0001},
    {"area", "in2 squareinch squareinches", 0.00064516},
    {"area", "ft2 squarefeet squarefoot", 0.09290304},
    {"area", "m2 squaremeter squaremeters", 1},
    {"area", "acre acres", 4046.8564224},
    {"area", "ha hectare hectares", 10000},
    {"area", "km2 squarekilometer squarekilometers", 1000000},
    {"volume", "ml cm3 milliliter millilitre milliliters millilitres cubiccentimeter cubiccentimeters", 1e-06},
    {"volume", "tsp teaspoon teaspoons", 4.92892159375e-06},
    {"volume", "tbs tbsp tablespoon tablespoons", 1.478676478125e-05},
    {"volume", "in3 cubicinch cubicinches", 1.6387064e-05},
    {"volume", "cup cups", 0.0002365882365},
    {"volume", "pt pint pints", 0.000473176473},
    {"volume", "qt quart quarts", 0.000946352946},
    {"volume", "l liter litre liters litres", 0.001},
    {"volume", "gal gallon gallons", 0.003785411784},
    {"volume", "ft3 cubicfeet cubicfoot", 0.028316846592},
    {"volume", "yd3 cubicyard cubicyards", 0.764554857984},
    {"volume", "m3 cubicmeter cubicmeters", 1},
    {"speed", "kph km/h", 5.0 / 18.0},
    {"speed", "mph", 0.44704},
    {"speed", "knot knots", 0.514444444444},
    {"speed", "m/s mps", 1},
    {"frequency", "hz hertz", 1},
    {"frequency", "khz", 1000},
    {"frequency", "mhz", 1000000},
    {"frequency", "ghz", 1000000000},
    {"information", "bit bits", 1},
    {"information", "byte bytes", 8},
    {"information", "kbit", 1000},
    {"information", "kbyte", 8000},
};

bool names_contain(std::string_view names, std::string_view key) {
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(' ', start);
        if (end == std::string_view::npos) end = names.size();
        if (names.substr(start, end - start) == key) return true;
        start = end + 1;
    }
    return false;
}

// The unit a text names: ASCII case folded and every "^" dropped, nothing
// trimmed and no prefixes, so "MW" and "mW" are both the megawatt.
const UnitRow* unit_def(std::string_view text) {
    std::string key;
    for (char c : verdamo_types::ascii_lower(text)) {
        if (c != '^') key.push_back(c);
    }
    if (key.empty()) return nullptr;
    for (const auto& row : UNITS) {
        if (names_contain(row.names, key)) return &row;
    }
    return nullptr;
}

Result<Variant> func_convert(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("CONVERT requires 3 arguments");
    const double x = VD_TRY(ctx.number(0));
    const Variant from_v = VD_TRY(ctx.eval(1));
    const Variant to_v = VD_TRY(ctx.eval(2));
    const UnitRow* from = unit_def(to_str(from_v));
    if (!from) return Variant::error(ExcelError::NA);
    const UnitRow* to = unit_def(to_str(to_v));
    if (!to) return Variant::error(ExcelError::NA);
    // Units of different kinds do not convert: #N/A, as for an unknown unit.
    if (from->category != to->category) return Variant::error(ExcelError::NA);
    if (!std::isfinite(x)) return num_error();
    // This order of operations is part of the result: 1 ft is 12.000000000000002 in.
    const double r = (from->factor * (x + from->offset)) / to->factor - to->offset;
    if (!std::isfinite(r)) return num_error();
    return as_integer_if_whole(r);
}

// --- Bessel functions -------------------------------------------------------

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
    r.add(Op::Convert, func_convert);
    r.add(Op::Bessel, func_bessel);
    r.add(Op::BesselSecondKind, func_bessel_second_kind);
    register_complex_functions(r);
}

}  // namespace formula::eval
