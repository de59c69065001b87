// Arithmetic and rounding worksheet functions, and the registration of the
// whole math family (its other files are listed in math_family.h).
// Register each implementation by its op id (see formula/eval/dispatch.h).
//
// Every argument here is one number, evaluated and converted left to right;
// a failed conversion (an error value included) aborts the formula.
#include <cmath>
#include <cstdint>

#include "formula/eval/dispatch.h"
#include "formula/functions/math_family.h"
#include "types/number.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

Variant num_error() { return Variant::error(ExcelError::Num); }

// The num_digits argument: truncated toward zero, saturated to 32 bits, NaN 0.
int32_t digit_count(double digits) { return verdamo_types::sat_f64_to_i32(std::trunc(digits)); }

using verdamo_types::DecimalRounding;

// x rounded at `digits` decimal places as the number shows: from its 15
// significant digits, in decimal (ROUND(1.005, 2) is 1.01). A result past the
// double range is #NUM!.
Variant round_digits(double x, double digits, DecimalRounding how) {
    const double r = verdamo_types::round_decimal(x, digit_count(digits), how);
    if (std::isinf(r) && std::isfinite(x)) return num_error();
    return as_integer_if_whole(r);
}

Result<Variant> round_with_digits(const CallContext& ctx, const char* name, DecimalRounding how) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", name);
    const double x = VD_TRY(ctx.number(0));
    const double digits = VD_TRY(ctx.number(1));
    return round_digits(x, digits, how);
}

Result<Variant> func_round(const CallContext& ctx) { return round_with_digits(ctx, "ROUND", DecimalRounding::Nearest); }
Result<Variant> func_roundup(const CallContext& ctx) { return round_with_digits(ctx, "ROUNDUP", DecimalRounding::Up); }
Result<Variant> func_rounddown(const CallContext& ctx) {
    return round_with_digits(ctx, "ROUNDDOWN", DecimalRounding::Down);
}

Result<Variant> func_trunc(const CallContext& ctx) {
    if (ctx.argc() != 1 && ctx.argc() != 2) return fail("TRUNC requires 1 or 2 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double digits = ctx.argc() == 2 ? VD_TRY(ctx.number(1)) : 0;
    return round_digits(x, digits, DecimalRounding::Down);
}

Result<Variant> func_int(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("INT requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    return as_integer_if_whole(std::floor(x));
}

Result<Variant> func_mround(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("MROUND requires 2 arguments");
    // An argument written empty is missing (#N/A), not 0 as a blank cell is.
    if (ctx.omitted(0) || ctx.omitted(1)) return Variant::error(ExcelError::NA);
    const double n = VD_TRY(ctx.number(0));
    const double m = VD_TRY(ctx.number(1));
    if (m == 0) return Variant(int64_t(0));
    if ((n < 0) != (m < 0)) return num_error();
    // The binary quotient rounded half away from zero, as the common
    // application documents: 6.05 / 0.1 is 60.4999..., so MROUND(6.05,0.1)
    // is 6, while 7.05 / 0.1 is 70.5 and gives 7.1. The result as it shows.
    const double q = std::round(n / m);
    return as_integer_if_whole(verdamo_types::round_15_digits(m * q));
}

// x / s, taken as the whole number it is within the last bits (7.1 / 0.1 is
// 70.99999999999999, which is 71 at 15 significant digits), so CEILING and
// FLOOR never step past a multiple the number already is.
double multiples(double x, double s) {
    const double q = x / s;
    const double whole = std::nearbyint(q);
    return verdamo_types::equal_15_digits(q, whole) ? whole : q;
}

// s times the multiple count rounded up or down, as it shows.
Variant to_multiple(double x, double s, bool ceiling) {
    const double q = multiples(x, s);
    return as_integer_if_whole(verdamo_types::round_15_digits(s * (ceiling ? std::ceil(q) : std::floor(q))));
}

// CEILING and FLOOR: the significance enters the division as given; a
// positive number with a negative significance is #NUM!, and FLOOR of a
// number other than 0 to a significance of 0 #DIV/0! (CEILING gives 0).
// CEILING.MATH and FLOOR.MATH (the same op, told apart by name) take its
// magnitude, and a non-zero mode turns the direction for negative numbers:
// CEILING.MATH away from zero, FLOOR.MATH toward it. An OpenDocument file's
// CEILING and FLOOR (ODF.CEILING, ODF.FLOOR) compute as those, but a
// number and a significance of opposite signs are #NUM! (its office suite's
// invalid argument); without one, the significance takes the number's sign.
// Every argument is read before any of them decides
// (FLOOR.MATH(10,0,"one") is #VALUE!).
Result<Variant> ceiling_floor(const CallContext& ctx, bool ceiling) {
    if (ctx.argc() == 0) return failf("{} requires at least 1 argument", ceiling ? "CEILING" : "FLOOR");
    const bool odf = ctx.name.starts_with("ODF.");
    const bool math = odf || ctx.name.ends_with(".MATH");
    const double x = VD_TRY(ctx.number(0));
    const double s = ctx.argc() >= 2 ? VD_TRY(ctx.number(1)) : 1;
    const double mode = math && ctx.argc() >= 3 ? VD_TRY(ctx.number(2)) : 0;
    if (odf && ctx.argc() >= 2 && x != 0 && s != 0 && (x < 0) != (s < 0)) return num_error();
    if (s == 0) return !math && !ceiling && x != 0 ? Variant::error(ExcelError::DivZero) : Variant(int64_t(0));
    if (!math && x > 0 && s < 0) return num_error();
    if (math && x < 0 && mode != 0) ceiling = !ceiling;
    return to_multiple(x, math ? std::fabs(s) : s, ceiling);
}

Result<Variant> func_ceiling(const CallContext& ctx) { return ceiling_floor(ctx, true); }
Result<Variant> func_floor(const CallContext& ctx) { return ceiling_floor(ctx, false); }

// CEILING.PRECISE family (flag set) and FLOOR.PRECISE family: the sign of the
// significance never matters.
Result<Variant> func_precise_round(const CallContext& ctx) {
    const bool ceiling = ctx.sel.flag;
    const char* name = ceiling ? "CEILING.PRECISE" : "FLOOR.PRECISE";
    if (ctx.argc() != 1 && ctx.argc() != 2) return failf("{} requires 1 or 2 arguments", name);
    const double x = VD_TRY(ctx.number(0));
    double s = 1;
    if (ctx.argc() == 2) s = std::fabs(VD_TRY(ctx.number(1)));
    if (!std::isfinite(x) || !std::isfinite(s)) return num_error();
    if (x == 0 || s == 0) return Variant(int64_t(0));
    return to_multiple(x, s, ceiling);
}

// EVEN (flag set) and ODD: away from zero to the wanted parity.
Result<Variant> func_even_odd(const CallContext& ctx) {
    const bool even = ctx.sel.flag;
    if (ctx.argc() != 1) return failf("{} requires 1 argument", even ? "EVEN" : "ODD");
    const double x = VD_TRY(ctx.number(0));
    if (!std::isfinite(x)) return num_error();
    double c = std::ceil(std::fabs(x));
    const bool is_even = verdamo_types::sat_f64_to_i64(c) % 2 == 0;
    if (is_even != even) c += 1;
    return as_integer_if_whole(std::copysign(c, x));
}

Result<Variant> func_mod(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("MOD requires 2 arguments");
    const double n = VD_TRY(ctx.number(0));
    const double d = VD_TRY(ctx.number(1));
    if (d == 0) return Variant::error(ExcelError::DivZero);
    // The exact remainder (fmod loses nothing, n - d*floor(n/d) does when
    // n/d rounds up to a whole number: MOD(5,1E-10) is 9.99998E-11), then
    // moved to the divisor's sign.
    double r = std::fmod(n, d);
    if (r != 0 && (r < 0) != (d < 0)) r += d;
    return as_integer_if_whole(r);
}

Result<Variant> func_quotient(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("QUOTIENT requires 2 arguments");
    const double n = VD_TRY(ctx.number(0));
    const double d = VD_TRY(ctx.number(1));
    if (d == 0) return Variant::error(ExcelError::DivZero);
    return Variant(verdamo_types::sat_f64_to_i64(std::trunc(n / d)));
}

Result<Variant> func_sign(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("SIGN requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    return Variant(int64_t(x < 0 ? -1 : x > 0 ? 1 : 0));
}

Result<Variant> func_abs(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ABS requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    return as_integer_if_whole(std::fabs(x));
}

}  // namespace

void register_math_functions(Registry& r) {
    r.add(Op::Round, func_round);
    r.add(Op::Roundup, func_roundup);
    r.add(Op::Rounddown, func_rounddown);
    r.add(Op::Trunc, func_trunc);
    r.add(Op::Int, func_int);
    r.add(Op::Mround, func_mround);
    r.add(Op::Ceiling, func_ceiling);
    r.add(Op::Floor, func_floor);
    r.add(Op::PreciseRound, func_precise_round);
    r.add(Op::EvenOdd, func_even_odd);
    r.add(Op::Mod, func_mod);
    r.add(Op::Quotient, func_quotient);
    r.add(Op::Sign, func_sign);
    r.add(Op::Abs, func_abs);
    register_elementary_functions(r);
    register_combinatorics_functions(r);
    register_random_functions(r);
    register_matrix_functions(r);
}

}  // namespace formula::eval
