// The numeric and conversion built-ins: Int, Fix, Sgn, Abs, Sqr, Round,
// CInt/CLng, CDbl/CSng, CBool, CStr, Str, Val and IIf, and the entry of
// Format. Numbers are 64-bit floats; whole results become Integers.
#include <cmath>

#include "types/number.h"
#include "types/unicode.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"

namespace vm {

namespace vt = verdamo_types;

double parse_vba_val_prefix(std::string_view text) {
    // Spaces, tabs and line breaks count nowhere: " 7 8 9" reads 789.
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    }
    auto run = [&](size_t at, auto is_digit) {
        while (at < s.size() && is_digit(s[at])) ++at;
        return at;
    };
    auto dec = [](char c) { return c >= '0' && c <= '9'; };
    if (s.size() > 1 && s[0] == '&' && (s[1] == 'h' || s[1] == 'H' || s[1] == 'o' || s[1] == 'O')) {
        const bool hex = s[1] == 'h' || s[1] == 'H';
        const size_t end = run(2, [&](char c) { return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '7'; });
        const auto v = vba_number_text(s.substr(0, end));
        return v ? *v : 0;
    }
    size_t pos = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    const size_t int_end = run(pos, dec);
    size_t end = int_end;
    if (int_end < s.size() && s[int_end] == '.') end = run(int_end + 1, dec);
    if (end == pos || (end == pos + 1 && s[pos] == '.')) return 0;  // no digit
    // An exponent counts only with its digits.
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        size_t e = end + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        const size_t e_end = run(e, dec);
        if (e_end > e) end = e_end;
    }
    const auto d = vt::parse_number(std::string_view(s).substr(0, end));
    return d ? *d : 0;
}

namespace builtins {

namespace {

using interp::fail;

Result<double> number(const Variant& v) { return vba_to_f64(v); }

}  // namespace

Result<Variant> int_(Vm&, BuiltinArgs& args) { return number_result(std::floor(VD_TRY(number(args[0])))); }
Result<Variant> fix(Vm&, BuiltinArgs& args) { return number_result(std::trunc(VD_TRY(number(args[0])))); }
Result<Variant> abs(Vm&, BuiltinArgs& args) { return number_result(std::fabs(VD_TRY(number(args[0])))); }
Result<Variant> sqr(Vm&, BuiltinArgs& args) {
    const double x = VD_TRY(number(args[0]));
    if (x < 0) return fail("Invalid procedure call or argument");
    return Variant(std::sqrt(x));
}

Result<Variant> sgn(Vm&, BuiltinArgs& args) {
    const double x = VD_TRY(number(args[0]));
    return Variant(int64_t{x > 0 ? 1 : x < 0 ? -1 : 0});
}

Result<Variant> round(Vm&, BuiltinArgs& args) {
    const double x = VD_TRY(number(args[0]));
    int32_t digits = 0;
    if (args.given(1)) digits = vt::sat_f64_to_i32(VD_TRY(number(args[1])));
    if (digits < 0) return fail("Invalid procedure call or argument");
    const double p = vt::pow10_int(digits);
    const double scaled = x * p;
    // Past the range of a double there is nothing left to round away (and
    // inf / inf would turn the value into NaN).
    if (!std::isfinite(scaled) && std::isfinite(x)) return number_result(x);
    return number_result(std::nearbyint(scaled) / p);
}

namespace {

// Rounded half to even, within the range of VBA's 16-bit Integer or 32-bit Long.
Result<Variant> whole_within(const Variant& v, double low, double high) {
    const double r = std::nearbyint(VD_TRY(number(v)));
    if (!(r >= low && r <= high)) return fail("Overflow");
    return Variant(static_cast<int64_t>(r));
}

}  // namespace

Result<Variant> cint(Vm&, BuiltinArgs& args) { return whole_within(args[0], -32768.0, 32767.0); }
Result<Variant> clng(Vm&, BuiltinArgs& args) { return whole_within(args[0], -2147483648.0, 2147483647.0); }
Result<Variant> cdbl(Vm&, BuiltinArgs& args) { return Variant(VD_TRY(number(args[0]))); }

Result<Variant> cbool(Vm&, BuiltinArgs& args) {
    const Variant& v = args[0];
    if (v.is_bool()) return v;
    if (v.is_str()) {
        if (auto b = vba_bool_word(v.as_str())) return Variant(*b);
    }
    const double d = VD_TRY(number(v));
    return Variant(d != 0.0);  // NaN counts as non-zero
}

Result<Variant> cstr(Vm&, BuiltinArgs& args) { return Variant(vba_display(args[0])); }

Result<Variant> str(Vm&, BuiltinArgs& args) {
    const Variant& v = args[0];
    const bool blank = (v.is_integer() && v.as_int() >= 0) || (v.is_float() && v.as_float() >= 0);
    std::string out = blank ? " " : "";
    append_vba_display(out, v);
    // Str writes a fraction without its leading zero: " .24", "-.24".
    if (v.is_float()) {
        const size_t zero = out[0] == ' ' || out[0] == '-' ? 1 : 0;
        if (out.compare(zero, 2, "0.") == 0) out.erase(zero, 1);
    }
    return Variant(std::move(out));
}

Result<Variant> val(Vm&, BuiltinArgs& args) {
    const Variant& v = args[0];
    if (v.is_str()) return number_result(parse_vba_val_prefix(v.as_str()));
    return number_result(parse_vba_val_prefix(vba_display(v)));
}

Result<Variant> iif(Vm&, BuiltinArgs& args) { return args.take(is_truthy(args[0]) ? 1 : 2); }

// Format(value [, format [, firstdayofweek [, firstweekofyear]]]). The first
// day of the week moves what "w" and "ww" count from (0, the system's, is
// Sunday); the week holding January 1 is always week 1, so the two other
// rules for the first week are refused where the format counts weeks.
Result<Variant> format(Vm& vm, BuiltinArgs& args) {
    std::string scratch;
    if (args.given(1) && !args[1].is_str()) scratch = vba_text(args[1]);
    const std::string_view fmt = args.given(1) && args[1].is_str() ? std::string_view(args[1].as_str()) : scratch;
    int64_t first_weekday = 1;
    if (args.given(2)) {
        first_weekday = VD_TRY(long_arg(args[2]));
        if (first_weekday < 0 || first_weekday > 7) return fail("Invalid procedure call or argument");
        if (first_weekday == 0) first_weekday = 1;
    }
    if (args.given(3)) {
        const int64_t first_week = VD_TRY(long_arg(args[3]));
        if (first_week < 0 || first_week > 3) return fail("Invalid procedure call or argument");
        if (first_week > 1 && fmt.find_first_of("wW") != std::string_view::npos) {
            return verdamo_types::refusef("Format's firstweekofyear {} is not supported: only the week holding "
                                          "January 1 counts as week 1 (vbFirstJan1)",
                                          first_week == 2 ? "vbFirstFourDays" : "vbFirstFullWeek");
        }
    }
    std::string out = VD_TRY(format_vba(args[0], fmt, uint8_t(first_weekday)));
    VD_CHECK(check_result_bytes(vm, out.size()));
    return Variant(std::move(out));
}

}  // namespace builtins

}  // namespace vm
