// Currency functions: fractional dollar prices (DOLLARDE, DOLLARFR) and
// conversion between the euro and its former national currencies
// (EUROCONVERT).
#include "formula/functions/currency.h"

#include <array>
#include <cmath>
#include <string>

#include "formula/eval/dispatch.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

Variant error_value(ExcelError e) { return Variant::error(e); }

// The power of ten a fraction's digits are read against: the smallest one
// that is at least the fraction (1 for 1, 10 for 2 to 10, 100 for 11 to 100,
// ...), so DOLLARDE(1.1, 8) is 1 and 1/8. Nothing when it leaves the doubles.
std::optional<double> fraction_scale(double fraction) {
    double scale = 1;
    while (scale < fraction) scale *= 10;  // at most 309 steps for a finite fraction
    if (!std::isfinite(scale)) return std::nullopt;
    return scale;
}

// DOLLARDE (to_decimal) and DOLLARFR: the whole part stays, the fraction's
// digits are rescaled; the sign bit sets the result's sign.
Result<Variant> dollar_price(const CallContext& ctx, bool to_decimal) {
    const char* name = to_decimal ? "DOLLARDE" : "DOLLARFR";
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", name);
    const double x = VD_TRY(ctx.number(0));
    const double fraction = VD_TRY(ctx.number(1));
    // A fraction below 1 divides by zero.
    if (fraction >= 0 && fraction < 1) return error_value(ExcelError::DivZero);
    if (!std::isfinite(x) || !std::isfinite(fraction) || fraction < 1 || fraction != std::trunc(fraction))
        return error_value(ExcelError::Num);
    const std::optional<double> scale = fraction_scale(fraction);
    if (!scale) return error_value(ExcelError::Num);
    const double a = std::fabs(x), whole = std::trunc(a);
    const double part = to_decimal ? (a - whole) * *scale / fraction : (a - whole) * fraction / *scale;
    return Variant(std::copysign(whole + part, x));
}

Result<Variant> func_dollarde(const CallContext& ctx) { return dollar_price(ctx, true); }
Result<Variant> func_dollarfr(const CallContext& ctx) { return dollar_price(ctx, false); }

struct EuroCode {
    std::string_view code;
    EuroCurrency currency;
};
constexpr std::array<EuroCode, 14> EURO_CODES = {{
    {"BEF", {40.3399, 0}},
    {"LUF", {40.3399, 0}},
    {"DEM", {1.95583, 2}},
    {"ESP", {166.386, 0}},
    {"FRF", {6.55957, 2}},
    {"IEP", {0.787564, 2}},
    {"ITL", {1936.27, 0}},
    {"NLG", {2.20371, 2}},
    {"ATS", {13.7603, 2}},
    {"PTE", {200.482, 0}},
    {"FIM", {5.94573, 2}},
    {"GRD", {340.75, 0}},
    {"SIT", {239.64, 2}},
    {"EUR", {1, 2}},
}};

// Halves away from zero throughout; the powers of ten are whole powers, and
// one too large for a double leaves a non-finite result (#NUM!).
double round_decimals(double x, int64_t places) {
    const double f = verdamo_types::pow10_int(places);
    return std::round(x * f) / f;
}

double round_significant(double x, int64_t digits) {
    const auto k = static_cast<int64_t>(std::floor(std::log10(std::fabs(x))));
    return round_decimals(x, digits - 1 - k);
}

Result<Variant> func_euroconvert(const CallContext& ctx) {
    if (ctx.argc() < 3 || ctx.argc() > 5) return fail("EUROCONVERT requires 3 to 5 arguments");
    const double number = VD_TRY(ctx.number(0));
    const Variant source_value = VD_TRY(ctx.eval(1));
    const Variant target_value = VD_TRY(ctx.eval(2));
    const std::string source = verdamo_types::ascii_upper(to_str(source_value));
    const std::string target = verdamo_types::ascii_upper(to_str(target_value));
    bool full_precision = false;
    if (ctx.argc() >= 4) {
        const double f = VD_TRY(ctx.number(3));
        full_precision = f != 0 || std::isnan(f);
    }
    std::optional<int64_t> triangulation;
    if (ctx.argc() == 5) {
        const double t = VD_TRY(ctx.number(4));
        if (!std::isfinite(t) || t < 3 || t != std::trunc(t)) return error_value(ExcelError::Value);
        triangulation = verdamo_types::sat_f64_to_i32(t);
    }
    const std::optional<EuroCurrency> from = euro_currency(source);
    const std::optional<EuroCurrency> to = euro_currency(target);
    if (!from || !to || !std::isfinite(number)) return error_value(ExcelError::Value);
    if (source == target) return as_integer_if_whole(number);
    double euros = number / from->rate;
    if (triangulation && source != "EUR" && target != "EUR" && euros != 0)
        euros = round_significant(euros, *triangulation);
    double r = to->rate * euros;
    if (!full_precision && r != 0) r = round_decimals(r, to->precision);
    if (!std::isfinite(r)) return error_value(ExcelError::Num);
    return as_integer_if_whole(r);
}

}  // namespace

std::optional<EuroCurrency> euro_currency(std::string_view code) {
    if (code.size() != 3) return std::nullopt;
    const std::string upper = verdamo_types::ascii_upper(code);
    for (const auto& e : EURO_CODES)
        if (e.code == upper) return e.currency;
    return std::nullopt;
}

void register_currency_functions(Registry& r) {
    r.add(Op::Dollarde, func_dollarde);
    r.add(Op::Dollarfr, func_dollarfr);
    r.add(Op::Euroconvert, func_euroconvert);
}

}  // namespace formula::eval
