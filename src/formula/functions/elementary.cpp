// Powers, logarithms, trigonometry, the error functions and the step
// functions. Registered from register_math_functions.
//
// Domain errors are deliberately uneven: some functions test their domain and
// answer #NUM! or #DIV/0!, others hand the argument to the C library and
// return what it gives, NaN and infinities included (ACOS(2) is a NaN Float,
// EXP(1000) an infinite one). Each function's rule is kept as it is.
#include <cmath>
#include <string_view>

#include "formula/eval/dispatch.h"
#include "formula/functions/math_family.h"
#include "formula/functions/probability_kernels.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// The double nearest π, shared by SQRTPI, PI and ACOT so that they work from the same value.
constexpr double PI = 3.141592653589793;

// Domain errors are ordinary results that carry an error value; a wrong argument count goes
// through fail or failf instead.
Variant num_error() { return Variant::error(ExcelError::Num); }
Variant div_zero() { return Variant::error(ExcelError::DivZero); }

Result<Variant> func_power(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("POWER requires 2 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double y = VD_TRY(ctx.number(1));
    return spreadsheet_power(x, y);
}

Result<Variant> func_sqrt(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("SQRT requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // A NaN compares false here and passes on to std::sqrt, which returns it.
    if (x < 0) return num_error();
    return as_integer_if_whole(std::sqrt(x));
}

Result<Variant> func_sqrtpi(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("SQRTPI requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // Stricter than SQRT: an infinite or NaN argument is #NUM! as well as a negative one.
    if (!std::isfinite(x) || x < 0) return num_error();
    return as_integer_if_whole(std::sqrt(x * PI));
}

Result<Variant> func_exp(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("EXP requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // The result stays a Float even when whole (EXP(0)), since it skips as_integer_if_whole.
    return Variant(std::exp(x));
}

Result<Variant> func_ln(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("LN requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // Zero is refused along with the negatives, because std::log(0) is minus infinity.
    if (x <= 0) return num_error();
    return Variant(std::log(x));
}

Result<Variant> func_log10(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("LOG10 requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    if (x <= 0) return num_error();
    return Variant(std::log10(x));
}

Result<Variant> func_log(const CallContext& ctx) {
    if (ctx.argc() == 0) return fail("LOG requires at least 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // The number is tested before the base is read, so LOG(-1, base) is #NUM! whatever the base
    // holds.
    if (x <= 0) return num_error();
    double base = 10;
    if (ctx.argc() >= 2) {
        base = VD_TRY(ctx.number(1));
        if (base <= 0) return num_error();
        // ln 1 is the divisor: zero.
        if (base == 1) return div_zero();
    }
    // A base between 0 and 1 is valid and makes the divisor negative: LOG(8, 0.5) is about 2.079 /
    // -0.693, or -3.
    return Variant(std::log(x) / std::log(base));
}

Result<Variant> func_pi(const CallContext& ctx) {
    if (ctx.argc() != 0) return fail("PI takes no arguments");
    return Variant(PI);
}

Result<Variant> func_trig1(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("Trig function requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    double r = 0;
    // One handler serves the whole group, chosen by sel.a. A selector without a case here leaves r
    // at 0, so a new Trig1Fn value needs its own case.
    switch (static_cast<Trig1Fn>(ctx.sel.a)) {
    case Trig1Fn::Cos: r = std::cos(x); break;
    case Trig1Fn::Sin: r = std::sin(x); break;
    case Trig1Fn::Tan: r = std::tan(x); break;
    case Trig1Fn::Acos: r = std::acos(x); break;
    case Trig1Fn::Asin: r = std::asin(x); break;
    case Trig1Fn::Atan: r = std::atan(x); break;
    // The factor is 180/π, and the one for Radians is its inverse, π/180.
    case Trig1Fn::Degrees: r = x * 57.29577951308232; break;
    case Trig1Fn::Radians: r = x * 0.017453292519943295; break;
    }
    return as_integer_if_whole(r);
}

// The reciprocal, hyperbolic and inverse functions, chosen by name. These
// check their domain and refuse non-finite arguments and results.
Result<Variant> func_extended_trig(const CallContext& ctx) {
    // Names are compared exactly, in upper case. One that matches no branch is computed as ACOT,
    // so a new function needs a branch ahead of the last else.
    const std::string_view n = ctx.name;
    if (ctx.argc() != 1) return failf("{} requires 1 argument", n);
    const double x = VD_TRY(ctx.number(0));
    if (!std::isfinite(x)) return num_error();
    double r = 0;
    if (n == "SEC" || n == "CSC" || n == "COT") {
        const double c = n == "SEC" ? std::cos(x) : n == "CSC" ? std::sin(x) : std::tan(x);
        // This catches an exact zero only, as in CSC(0) and COT(0). The cosine of the double
        // nearest π/2 is about 6.1e-17, so SEC there is a huge finite number.
        if (c == 0) return div_zero();
        r = 1 / c;
    } else if (n == "SINH") {
        r = std::sinh(x);
    } else if (n == "COSH") {
        r = std::cosh(x);
    } else if (n == "TANH") {
        r = std::tanh(x);
    } else if (n == "ASINH") {
        r = std::asinh(x);
    } else if (n == "SECH") {
        // cosh is at least 1, so no zero test is needed. Where it overflows, as at 1000, the
        // reciprocal is 0 and passes the finite check below.
        r = 1 / std::cosh(x);
    } else if (n == "CSCH" || n == "COTH") {
        if (x == 0) return div_zero();
        r = 1 / (n == "CSCH" ? std::sinh(x) : std::tanh(x));
    } else if (n == "ACOSH") {
        if (x < 1) return num_error();
        r = std::acosh(x);
    } else if (n == "ATANH") {
        if (std::fabs(x) >= 1) return num_error();
        // 1 + 2x/(1 - x) equals (1 + x)/(1 - x), so this is the usual half logarithm. log1p keeps
        // the digits of a tiny x: 1e-20 gives 1e-20, where the plain ratio would round to 1 and
        // give 0. For 0.5 it is half of ln 3, about 0.549.
        r = 0.5 * std::log1p(2 * x / (1 - x));
    } else if (n == "ACOTH") {
        // Both ends are refused: at 1 the ratio below divides by zero, and at -1 its logarithm is
        // of 0.
        if (std::fabs(x) <= 1) return num_error();
        r = 0.5 * std::log((x + 1) / (x - 1));
    } else {  // ACOT: into [0, π]
        // Taking the complement of atan puts negative arguments in the upper half of the range:
        // ACOT(-1) is π/2 + π/4 = 3π/4, not the -π/4 that atan(1/x) gives.
        r = std::fmod(1.5707963267948966 - std::atan(x), PI);
        if (r < 0) r += PI;
    }
    // Overflow ends here: SINH(1000) is #NUM!, whereas EXP(1000) stays infinite.
    if (!std::isfinite(r)) return num_error();
    return as_integer_if_whole(r);
}

Result<Variant> func_atan2(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("ATAN2 requires 2 arguments");
    const double x = VD_TRY(ctx.number(0));
    const double y = VD_TRY(ctx.number(1));
    // std::atan2 would answer 0 for the origin, so it is refused first.
    if (x == 0 && y == 0) return div_zero();
    // The worksheet order is x then y, the C library's is y then x. ATAN2(0, 1) is therefore π/2.
    return Variant(std::atan2(y, x));
}

// ERF(a) is erf(a); ERF(a, b) the integral between, erf(b) - erf(a).
Result<Variant> func_erf(const CallContext& ctx) {
    if (ctx.argc() != 1 && ctx.argc() != 2) return fail("ERF requires 1 or 2 arguments");
    const double a = VD_TRY(ctx.number(0));
    double r = 0;
    if (ctx.argc() == 2) {
        const double b = VD_TRY(ctx.number(1));
        // Out in a tail the difference of complements keeps the digits that
        // erf(b) − erf(a) would cancel.
        if (a > 0.5 && b > 0.5) {
            // From 6 to 7 both erf values round to 1 and would differ by 0, while erfc(6) is about
            // 2.2e-17.
            r = std::erfc(a) - std::erfc(b);
        } else if (a < -0.5 && b < -0.5) {
            // The mirror case: erf is odd, so the integral from a to b equals the one from -b to
            // -a, where both bounds are positive.
            r = std::erfc(-b) - std::erfc(-a);
        } else {
            r = stat_erf(b) - stat_erf(a);
        }
    } else {
        r = stat_erf(a);
    }
    if (!std::isfinite(r)) return num_error();
    return Variant(r);
}

Result<Variant> func_erfc(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ERFC requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    // erfc lies between 0 and 2 even for infinite arguments, so only a NaN fails the check below.
    const double r = std::erfc(x);
    if (!std::isfinite(r)) return num_error();
    return Variant(r);
}

// DELTA and GESTEP: two numbers (the second 0 when omitted), both finite.
Result<Variant> step_compare(const CallContext& ctx, const char* name, bool (*test)(double, double)) {
    if (ctx.argc() != 1 && ctx.argc() != 2) return failf("{} requires 1 or 2 arguments", name);
    const double a = VD_TRY(ctx.number(0));
    double b = 0;
    if (ctx.argc() == 2) b = VD_TRY(ctx.number(1));
    if (!std::isfinite(a) || !std::isfinite(b)) return num_error();
    // The answer is the integer 1 or 0, not a logical value.
    return Variant(int64_t(test(a, b) ? 1 : 0));
}

Result<Variant> func_delta(const CallContext& ctx) {
    // Equality is exact, without tolerance: numbers that differ in the last bit give 0.
    return step_compare(ctx, "DELTA", [](double a, double b) { return a == b; });
}

Result<Variant> func_gestep(const CallContext& ctx) {
    // A number equal to the step counts as reaching it: GESTEP(5, 5) is 1.
    return step_compare(ctx, "GESTEP", [](double a, double b) { return a >= b; });
}

}  // namespace

// Trig1 and ExtendedTrig each bind a whole group to one handler, which tells its functions apart
// by ctx.sel.a or ctx.name. Adding a function to either group means extending that handler, not
// adding a line here.
void register_elementary_functions(Registry& r) {
    r.add(Op::Power, func_power);
    r.add(Op::Sqrt, func_sqrt);
    r.add(Op::Sqrtpi, func_sqrtpi);
    r.add(Op::Exp, func_exp);
    r.add(Op::Ln, func_ln);
    r.add(Op::Log, func_log);
    r.add(Op::Log10, func_log10);
    r.add(Op::Pi, func_pi);
    r.add(Op::Trig1, func_trig1);
    r.add(Op::ExtendedTrig, func_extended_trig);
    r.add(Op::Atan2, func_atan2);
    r.add(Op::Erf, func_erf);
    r.add(Op::Erfc, func_erfc);
    r.add(Op::Delta, func_delta);
    r.add(Op::Gestep, func_gestep);
}

}  // namespace formula::eval
