// Complex numbers as cell text ("3+4i", "-2.5j"): the reader and writer of
// that form, COMPLEX and the IM* functions. Each call takes its suffix (i or
// j) from its first argument (IMSUM and IMPRODUCT: their first value that is
// not blank).
#include "formula/functions/complex.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/collect.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Failure;

namespace {

struct Cx {
    double re = 0;
    double im = 0;
};

Cx cx_mul(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

bool is_zero(Cx z) { return z.re == 0 && z.im == 0; }
double modulus(Cx z) { return std::hypot(z.re, z.im); }
double arg(Cx z) { return std::atan2(z.im, z.re); }

// A domain failure: the error's literal, which stands for that error.
Failure domain(ExcelError e) { return fail(std::string(verdamo_types::error_literal(e))); }

// --- The text form ----------------------------------------------------------

// The longest plain decimal a part is written as.
constexpr size_t PLAIN_PART_CHARS = 20;

// Each part as text: 15 significant digits (0.1 + 0.2 is 0.3) laid out as a
// plain decimal while that text, sign included, is at most 20 characters
// (1E-16 is "0.0000000000000001"), otherwise in E notation with an exponent
// of at least two digits ("1E-20", "1.2E-45"); both zeros are "0".
std::string complex_number(double v) {
    if (v == 0) return "0";
    if (!std::isfinite(v)) return verdamo_types::format_general(v);
    std::string digits;
    int exp10 = 0;
    verdamo_types::significant_digits(v, 15, digits, exp10);
    std::string out = v < 0 ? "-" : "";
    if (exp10 < 0) {
        out += "0.";
        out.append(size_t(-exp10 - 1), '0');
        out += digits;
    } else if (size_t(exp10) + 1 >= digits.size()) {
        out += digits;
        out.append(size_t(exp10) + 1 - digits.size(), '0');
    } else {
        out.append(digits, 0, size_t(exp10) + 1);
        out += '.';
        out.append(digits, size_t(exp10) + 1);
    }
    if (out.size() <= PLAIN_PART_CHARS) return out;
    out.resize(v < 0 ? 1 : 0);
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exp10 < 0 ? "E-" : "E+";
    const int a = std::abs(exp10);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
}

std::string complex_text(Cx z, char suffix) {
    if (z.im == 0) return complex_number(z.re);
    std::string imag = complex_number(std::fabs(z.im));
    if (imag == "1") imag.clear();  // "i", not "1i"
    imag.push_back(suffix);
    // A NaN imaginary part counts as not negative.
    const bool negative = z.im < 0;
    if (z.re != 0) return complex_number(z.re) + (negative ? "-" : "+") + imag;
    return negative ? "-" + imag : imag;
}

// The suffix a value is written with, if it has an imaginary part: functions
// of several complex numbers need the same suffix on all of them (a real
// number, written without one, goes with either).
std::optional<char> written_suffix(const Variant& v) {
    if (!v.is_str()) return std::nullopt;
    const std::string& t = v.as_str();
    if (!t.empty() && (t.back() == 'i' || t.back() == 'j')) return t.back();
    return std::nullopt;
}

// Folds one more value's suffix into `seen`; false when the two differ.
bool same_suffix(std::optional<char>& seen, const Variant& v) {
    const auto s = written_suffix(v);
    if (!s) return true;
    if (seen && *seen != *s) return false;
    seen = s;
    return true;
}

// Where the imaginary part of a suffixed text starts: its first sign after
// the first character that is no exponent's ("1.2E-45-3i" splits before -3).
size_t imaginary_sign(std::string_view body) {
    for (size_t k = 1; k < body.size(); ++k) {
        if (body[k] != '+' && body[k] != '-') continue;
        const bool exponent = k >= 2 && (body[k - 1] == 'e' || body[k - 1] == 'E') &&
                              ((body[k - 2] >= '0' && body[k - 2] <= '9') || body[k - 2] == '.');
        if (!exponent) return k;
    }
    return std::string_view::npos;
}

// Numbers read with the shared parser, which refuses inf and nan spellings.
Result<Cx> parse_complex_signed(std::string_view raw);

// A written "-0" is the number 0: no part carries a sign of zero, so "-1-0i"
// lies on the same side of the cut along the negative reals as "-1".
Result<Cx> parse_complex(std::string_view raw) {
    const Cx z = VD_TRY(parse_complex_signed(raw));
    return Cx{z.re + 0.0, z.im + 0.0};
}

Result<Cx> parse_complex_signed(std::string_view raw) {
    std::string t;
    for (char c : verdamo_types::trim_ws(raw)) {
        if (c != ' ') t.push_back(c);
    }
    if (t.empty()) return fail("complex value is empty");
    const auto real_only = [](std::string_view s) -> Result<Cx> {
        const auto re = verdamo_types::parse_number(s);
        if (!re) return fail("invalid complex real part");
        return Cx{*re, 0};
    };
    if (t.back() != 'i' && t.back() != 'j') return real_only(t);
    const std::string_view body(t.data(), t.size() - 1);
    if (body.empty() || body == "+") return Cx{0, 1};
    if (body == "-") return Cx{0, -1};
    const size_t k = imaginary_sign(body);
    double re = 0;
    std::string_view imag = body;
    if (k != std::string_view::npos) {
        re = VD_TRY(real_only(body.substr(0, k))).re;
        imag = body.substr(k);
    }
    if (imag == "+") return Cx{re, 1};
    if (imag == "-") return Cx{re, -1};
    const auto im = verdamo_types::parse_number(imag);
    if (!im) return fail("invalid complex imaginary part");
    return Cx{re, *im};
}

// An error value stays that error; a text that is no complex number fails
// with the parser's message (#NUM!, failures.h). Where `blank_is_zero` (the
// terms of IMSUM, IMPRODUCT and IMSUB) a blank is 0.
Result<Cx> complex_argument(const Variant& v, bool blank_is_zero = false) {
    if (v.is_error()) return domain(v.as_error());
    if (blank_is_zero && v.is_empty()) return Cx{};
    return parse_complex(to_str(v));
}

// Argument i read as a complex value.
Result<Cx> read_arg(const CallContext& ctx, size_t i, bool blank_is_zero = false) {
    const Variant v = VD_TRY(ctx.eval(i));
    return complex_argument(v, blank_is_zero);
}

struct FirstArg {
    Cx z;
    char suffix;
};

// The first argument with the suffix it carries; evaluated once for both.
Result<FirstArg> read_first(const CallContext& ctx, bool blank_is_zero = false) {
    const Variant v = VD_TRY(ctx.eval(0));
    const Cx z = VD_TRY(complex_argument(v, blank_is_zero));
    return FirstArg{z, written_suffix(v).value_or('i')};
}

// A part past the largest number is #NUM!, never written as text.
Variant written(Cx z, char suffix) {
    if (!std::isfinite(z.re) || !std::isfinite(z.im)) return Variant::error(ExcelError::Num);
    return Variant(complex_text(z, suffix));
}

// --- COMPLEX and the simple functions ---------------------------------------

Result<Variant> func_complex(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return fail("COMPLEX requires 2 or 3 arguments");
    const double re = VD_TRY(ctx.number(0));
    const double im = VD_TRY(ctx.number(1));
    // Lower case only; an omitted, blank or empty suffix is "i".
    char suffix = 'i';
    if (!ctx.omitted(2)) {
        const Variant v = VD_TRY(ctx.value(2));
        const std::string s = to_str(v);
        if (!s.empty() && s != "i" && s != "j") return fail("COMPLEX: suffix must be i or j");
        if (s == "j") suffix = 'j';
    }
    if (!std::isfinite(re) || !std::isfinite(im)) return Variant::error(ExcelError::Num);
    return written({re, im}, suffix);
}

// IMREAL, IMAGINARY, IMABS, IMARGUMENT: one value, no suffix.
Result<Cx> one_value(const CallContext& ctx) {
    if (ctx.argc() != 1) return failf("{} requires 1 argument", ctx.name);
    return read_arg(ctx, 0);
}

Result<Variant> func_imreal(const CallContext& ctx) { return as_integer_if_whole(VD_TRY(one_value(ctx)).re); }
Result<Variant> func_imaginary(const CallContext& ctx) { return as_integer_if_whole(VD_TRY(one_value(ctx)).im); }
Result<Variant> func_imabs(const CallContext& ctx) { return as_integer_if_whole(modulus(VD_TRY(one_value(ctx)))); }

// The angle of 0 divides by zero.
Result<Variant> func_imargument(const CallContext& ctx) {
    const Cx z = VD_TRY(one_value(ctx));
    if (is_zero(z)) return Variant::error(ExcelError::DivZero);
    return Variant(arg(z));
}

// IMSUM and IMPRODUCT: every value of every argument (a range gives its
// cells) in order, a blank as 0; the suffix is the one the values are
// written with (#VALUE! when they differ), "i" for real numbers alone.
Result<Variant> fold_all(const CallContext& ctx, bool product) {
    if (ctx.argc() == 0) return failf("{} requires at least 1 argument", ctx.name);
    std::optional<Cx> acc;
    std::optional<char> suffix;
    for (const auto& a : ctx.args) {
        std::vector<Variant> values;
        if (a.kind() == ast::FormulaExpr::Kind::Empty) {
            values.emplace_back();
        } else {
            values = VD_TRY(collect_values(a, ctx.cells));
        }
        for (const Variant& v : values) {
            const Cx z = VD_TRY(complex_argument(v, true));
            if (!same_suffix(suffix, v)) return Variant::error(ExcelError::Value);
            if (!acc) {
                acc = z;
            } else if (product) {
                acc = cx_mul(*acc, z);
            } else {
                acc = Cx{acc->re + z.re, acc->im + z.im};
            }
        }
    }
    return written(acc.value_or(Cx{}), suffix.value_or('i'));
}

Result<Variant> func_imsum(const CallContext& ctx) { return fold_all(ctx, false); }
Result<Variant> func_improduct(const CallContext& ctx) { return fold_all(ctx, true); }

// The two arguments of IMSUB and IMDIV.
struct Pair {
    Cx a;
    Cx b;
    char suffix;
    bool mixed = false;  // written with different suffixes: #VALUE!
};

Result<Pair> read_pair(const CallContext& ctx, bool blank_is_zero = false) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", ctx.name);
    const Variant va = VD_TRY(ctx.eval(0));
    const Cx a = VD_TRY(complex_argument(va, blank_is_zero));
    const Variant vb = VD_TRY(ctx.eval(1));
    const Cx b = VD_TRY(complex_argument(vb, blank_is_zero));
    std::optional<char> suffix;
    const bool same = same_suffix(suffix, va) && same_suffix(suffix, vb);
    return Pair{a, b, suffix.value_or('i'), !same};
}

// p / q; nothing when q is zero.
std::optional<Cx> cx_div(Cx p, Cx q) {
    if (q.re == 0 && q.im == 0) return std::nullopt;
    double m = q.re * q.re + q.im * q.im;
    if (!std::isfinite(m) || m < 1e-290) {
        // |q|^2 would overflow or lose its digits: both scaled by one power
        // of two first, which leaves the quotient as it is.
        const int e = std::ilogb(std::max(std::fabs(q.re), std::fabs(q.im)));
        q = Cx{std::ldexp(q.re, -e), std::ldexp(q.im, -e)};
        p = Cx{std::ldexp(p.re, -e), std::ldexp(p.im, -e)};
        m = q.re * q.re + q.im * q.im;
    }
    return Cx{(p.re * q.re + p.im * q.im) / m, (p.im * q.re - p.re * q.im) / m};
}

Result<Variant> func_imsub(const CallContext& ctx) {
    const Pair p = VD_TRY(read_pair(ctx, true));
    if (p.mixed) return Variant::error(ExcelError::Value);
    return written({p.a.re - p.b.re, p.a.im - p.b.im}, p.suffix);
}

Result<Variant> func_imdiv(const CallContext& ctx) {
    const Pair p = VD_TRY(read_pair(ctx));
    if (p.mixed) return Variant::error(ExcelError::Value);
    const auto q = cx_div(p.a, p.b);
    if (!q) return Variant::error(ExcelError::DivZero);
    return written(*q, p.suffix);
}

// z to a real power through the logarithm and the exponential:
// IMPOWER(2,3) is 7.999999999999998. A power that is no number is #VALUE!.
Result<Variant> func_impower(const CallContext& ctx) {
    if (ctx.argc() != 2) return failf("{} requires 2 arguments", ctx.name);
    const FirstArg first = VD_TRY(read_first(ctx));
    const double w = VD_TRY(ctx.number(1));
    const Cx z = first.z;
    if (is_zero(z)) {
        if (w > 0) return Variant(std::string("0"));
        return Variant::error(ExcelError::Num);
    }
    const double scale = std::exp(w * std::log(modulus(z)));
    const double f = w * arg(z);
    return written({scale * std::cos(f), scale * std::sin(f)}, first.suffix);
}

// --- One-argument functions -------------------------------------------------

// The principal root; the imaginary part keeps the sign of w.im, minus zero
// too. The part whose square is (r + |w.re|)/2 comes from that sum, which
// never cancels, and the other from w.im = 2ab: sqrt((r - w.re)/2) loses every
// digit when w.im is small beside w.re (IMSQRT("-2E+1+4.5E-7j")).
Cx cx_sqrt(Cx w) {
    if (w.re == 0 && w.im == 0) return {0, w.im};
    const double r = modulus(w);
    if (w.re >= 0) {
        const double a = std::sqrt((r + w.re) / 2);
        return {a, w.im / (2 * a)};
    }
    const double b = std::sqrt((r - w.re) / 2);
    return {std::fabs(w.im) / (2 * b), std::copysign(b, w.im)};
}

Cx cx_ln(Cx w) { return {std::log(modulus(w)), arg(w)}; }
Cx cx_sin(Cx z) { return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)}; }
Cx cx_cos(Cx z) { return {std::cos(z.re) * std::cosh(z.im), -std::sin(z.re) * std::sinh(z.im)}; }
Cx cx_sinh(Cx z) { return {std::sinh(z.re) * std::cos(z.im), std::cosh(z.re) * std::sin(z.im)}; }
Cx cx_cosh(Cx z) { return {std::cosh(z.re) * std::cos(z.im), std::sinh(z.re) * std::sin(z.im)}; }

constexpr Cx ONE{1, 0};
constexpr double HALF_PI = std::numbers::pi / 2;

using Kernel = Result<Cx> (*)(Cx z);

// NAME(complex): count, read (suffix from the argument), compute, write. A
// kernel's failure is its error value.
Result<Variant> unary(const CallContext& ctx, Kernel kernel) {
    if (ctx.argc() != 1) return failf("{} requires 1 argument", ctx.name);
    const FirstArg first = VD_TRY(read_first(ctx));
    const Cx r = VD_TRY(kernel(first.z));
    return written(r, first.suffix);
}

// IMLN, IMLOG10, IMLOG2: ln z with both parts divided by ln(base); #NUM!
// at zero.
Result<Variant> im_log(const CallContext& ctx, double ln_base) {
    if (ctx.argc() != 1) return failf("{} requires 1 argument", ctx.name);
    const FirstArg first = VD_TRY(read_first(ctx));
    if (is_zero(first.z)) return Variant::error(ExcelError::Num);
    const Cx l = cx_ln(first.z);
    return written({l.re / ln_base, l.im / ln_base}, first.suffix);
}

Result<Cx> im_conjugate(Cx z) { return Cx{z.re, -z.im}; }
Result<Cx> im_sqrt(Cx z) { return cx_sqrt(z); }
Result<Cx> im_exp(Cx z) {
    const double e = std::exp(z.re);
    return Cx{e * std::cos(z.im), e * std::sin(z.im)};
}
Result<Cx> im_sin(Cx z) { return cx_sin(z); }
Result<Cx> im_cos(Cx z) { return cx_cos(z); }
// p / q, where q is zero only at a pole: #NUM! there.
Result<Cx> quotient(Cx p, Cx q) {
    const auto r = cx_div(p, q);
    if (!r) return domain(ExcelError::Num);
    return *r;
}

// tan z (cot z with `cot`) for z = x + iy: sin z / cos z with numerator and
// denominator divided by cosh^2 y,
//   (sin x cos x sech^2 y + i tanh y) / (cos^2 x sech^2 y + tanh^2 y),
// whose sums never cancel and which stay finite for any y (IMTAN("7-12.6i")
// keeps all its digits). cot swaps cos^2 x for sin^2 x and negates the
// imaginary part; its denominator is zero only at z = 0, a pole (#NUM!).
Result<Cx> tan_or_cot(Cx z, bool cot) {
    const double sech = 1 / std::cosh(z.im);
    const double sech2 = sech * sech;
    const double t = std::tanh(z.im);
    const double s = std::sin(z.re), c = std::cos(z.re);
    const double d = (cot ? s * s : c * c) * sech2 + t * t;
    if (d == 0) return domain(ExcelError::Num);
    return Cx{s * c * sech2 / d, (cot ? -t : t) / d};
}

// tanh z = -i tan(iz) and coth z = i cot(iz), iz = (-y, x).
Result<Cx> tanh_or_coth(Cx z, bool coth) {
    const Cx r = VD_TRY(tan_or_cot(Cx{-z.im, z.re}, coth));
    return coth ? Cx{-r.im, r.re} : Cx{r.im, -r.re};
}

Result<Cx> im_tan(Cx z) { return tan_or_cot(z, false); }
Result<Cx> im_cot(Cx z) { return tan_or_cot(z, true); }
Result<Cx> im_sec(Cx z) { return quotient(ONE, cx_cos(z)); }
Result<Cx> im_csc(Cx z) { return quotient(ONE, cx_sin(z)); }
Result<Cx> im_sinh(Cx z) { return cx_sinh(z); }
Result<Cx> im_cosh(Cx z) { return cx_cosh(z); }
Result<Cx> im_tanh(Cx z) { return tanh_or_coth(z, false); }
Result<Cx> im_coth(Cx z) { return tanh_or_coth(z, true); }
Result<Cx> im_sech(Cx z) { return quotient(ONE, cx_cosh(z)); }
Result<Cx> im_csch(Cx z) { return quotient(ONE, cx_sinh(z)); }

// u = iz + sqrt(1 - z^2), shared by IMASIN and IMACOS; zero fails.
Result<Cx> asin_u(Cx z) {
    const Cx s = cx_sqrt({z.im * z.im - z.re * z.re + 1, -2 * z.re * z.im});
    const Cx u{s.re - z.im, z.re + s.im};
    if (is_zero(u)) return domain(ExcelError::Num);
    return u;
}

Result<Cx> im_asin(Cx z) {
    const Cx u = VD_TRY(asin_u(z));
    return Cx{arg(u), -std::log(modulus(u))};
}

Result<Cx> im_acos(Cx z) {
    const Cx u = VD_TRY(asin_u(z));
    return Cx{HALF_PI - arg(u), std::log(modulus(u))};
}

// atan z = (i/2)(ln a - ln b) with a = 1 - iz and b = 1 + iz; fails at -i, i.
Result<Cx> im_atan(Cx z) {
    const Cx a{1 + z.im, -z.re}, b{1 - z.im, z.re};
    if (is_zero(a) || is_zero(b)) return domain(ExcelError::Num);
    return Cx{-(arg(a) - arg(b)) / 2, (std::log(modulus(a)) - std::log(modulus(b))) / 2};
}

Result<Cx> im_acot(Cx z) {
    const Cx t = VD_TRY(im_atan(z));
    return Cx{HALF_PI - t.re, -t.im};
}

// ln(z + w), failing where the sum is exactly zero.
Result<Cx> ln_of_sum(Cx z, Cx w) {
    const Cx s{z.re + w.re, z.im + w.im};
    if (is_zero(s)) return domain(ExcelError::Num);
    return cx_ln(s);
}

Result<Cx> im_asinh(Cx z) {
    return ln_of_sum(z, cx_sqrt({z.re * z.re - z.im * z.im + 1, 2 * z.re * z.im}));
}

Result<Cx> im_acosh(Cx z) { return ln_of_sum(z, cx_mul(cx_sqrt({z.re + 1, z.im}), cx_sqrt({z.re - 1, z.im}))); }

// atanh z = (ln a - ln b)/2 with a = 1 + z and b = 1 - z; fails at -1, 1.
Result<Cx> im_atanh(Cx z) {
    const Cx a{1 + z.re, z.im}, b{1 - z.re, -z.im};
    if (is_zero(a) || is_zero(b)) return domain(ExcelError::Num);
    return Cx{(std::log(modulus(a)) - std::log(modulus(b))) / 2, (arg(a) - arg(b)) / 2};
}

Result<Variant> func_imconjugate(const CallContext& ctx) { return unary(ctx, im_conjugate); }
Result<Variant> func_imsqrt(const CallContext& ctx) { return unary(ctx, im_sqrt); }
Result<Variant> func_imexp(const CallContext& ctx) { return unary(ctx, im_exp); }
Result<Variant> func_imln(const CallContext& ctx) { return im_log(ctx, 1); }
Result<Variant> func_imlog10(const CallContext& ctx) { return im_log(ctx, std::numbers::ln10); }
Result<Variant> func_imlog2(const CallContext& ctx) { return im_log(ctx, std::numbers::ln2); }
Result<Variant> func_imsin(const CallContext& ctx) { return unary(ctx, im_sin); }
Result<Variant> func_imcos(const CallContext& ctx) { return unary(ctx, im_cos); }
Result<Variant> func_imtan(const CallContext& ctx) { return unary(ctx, im_tan); }
Result<Variant> func_imcot(const CallContext& ctx) { return unary(ctx, im_cot); }
Result<Variant> func_imsec(const CallContext& ctx) { return unary(ctx, im_sec); }
Result<Variant> func_imcsc(const CallContext& ctx) { return unary(ctx, im_csc); }
Result<Variant> func_imsinh(const CallContext& ctx) { return unary(ctx, im_sinh); }
Result<Variant> func_imcosh(const CallContext& ctx) { return unary(ctx, im_cosh); }
Result<Variant> func_imtanh(const CallContext& ctx) { return unary(ctx, im_tanh); }
Result<Variant> func_imcoth(const CallContext& ctx) { return unary(ctx, im_coth); }
Result<Variant> func_imsech(const CallContext& ctx) { return unary(ctx, im_sech); }
Result<Variant> func_imcsch(const CallContext& ctx) { return unary(ctx, im_csch); }
Result<Variant> func_imasin(const CallContext& ctx) { return unary(ctx, im_asin); }
Result<Variant> func_imacos(const CallContext& ctx) { return unary(ctx, im_acos); }
Result<Variant> func_imatan(const CallContext& ctx) { return unary(ctx, im_atan); }
Result<Variant> func_imacot(const CallContext& ctx) { return unary(ctx, im_acot); }
Result<Variant> func_imasinh(const CallContext& ctx) { return unary(ctx, im_asinh); }
Result<Variant> func_imacosh(const CallContext& ctx) { return unary(ctx, im_acosh); }
Result<Variant> func_imatanh(const CallContext& ctx) { return unary(ctx, im_atanh); }

}  // namespace

void register_complex_functions(Registry& r) {
    r.add(Op::Complex, func_complex);
    r.add(Op::Imreal, func_imreal);
    r.add(Op::Imaginary, func_imaginary);
    r.add(Op::Imabs, func_imabs);
    r.add(Op::Imargument, func_imargument);
    r.add(Op::Imconjugate, func_imconjugate);
    r.add(Op::Imsum, func_imsum);
    r.add(Op::Imsub, func_imsub);
    r.add(Op::Improduct, func_improduct);
    r.add(Op::Imdiv, func_imdiv);
    r.add(Op::Impower, func_impower);
    r.add(Op::Imsqrt, func_imsqrt);
    r.add(Op::Imexp, func_imexp);
    r.add(Op::Imln, func_imln);
    r.add(Op::Imlog10, func_imlog10);
    r.add(Op::Imlog2, func_imlog2);
    r.add(Op::Imsin, func_imsin);
    r.add(Op::Imcos, func_imcos);
    r.add(Op::Imtan, func_imtan);
    r.add(Op::Imcot, func_imcot);
    r.add(Op::Imsec, func_imsec);
    r.add(Op::Imcsc, func_imcsc);
    r.add(Op::Imsinh, func_imsinh);
    r.add(Op::Imcosh, func_imcosh);
    r.add(Op::Imtanh, func_imtanh);
    r.add(Op::Imcoth, func_imcoth);
    r.add(Op::Imsech, func_imsech);
    r.add(Op::Imcsch, func_imcsch);
    r.add(Op::Imasin, func_imasin);
    r.add(Op::Imacos, func_imacos);
    r.add(Op::Imatan, func_imatan);
    r.add(Op::Imacot, func_imacot);
    r.add(Op::Imasinh, func_imasinh);
    r.add(Op::Imacosh, func_imacosh);
    r.add(Op::Imatanh, func_imatanh);
}

}  // namespace formula::eval
