#include "types/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace verdamo_types {

namespace {

// Significant digits without trailing zeros, and the decimal exponent of the
// first (v = d1.d2d3... * 10^exp10). At most 17 digits.
struct Digits {
    char d[20];
    size_t n = 0;
    int exp10 = 0;
};

// The digits and exponent of a scientific to_chars text ("1.2345e+03").
Digits split_scientific(std::string_view s) {
    Digits out;
    const size_t e = s.find('e');
    // "d.ddde+XX" or "de+XX": the first digit, then those after the point.
    out.d[out.n++] = s[0];
    for (size_t i = 2; i < e; ++i) out.d[out.n++] = s[i];
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), out.exp10);
    while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
    return out;
}

// Shortest round-trip digits of a finite non-zero |v|.
Digits shortest_digits(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    return split_scientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// The first `count` significant digits of a finite non-zero |v|, rounded.
Digits rounded_digits(double v, int count) {
    char buf[64];
    const int precision = count < 1 ? 0 : (count > 17 ? 16 : count - 1);
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, precision);
    return split_scientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void append_positional(std::string& out, const Digits& digits) {
    const int n = static_cast<int>(digits.n);
    const int point = digits.exp10 + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits.d, digits.n);
    } else if (point >= n) {
        out.append(digits.d, digits.n);
        out.append(static_cast<size_t>(point - n), '0');
    } else {
        out.append(digits.d, static_cast<size_t>(point));
        out.push_back('.');
        out.append(digits.d + point, static_cast<size_t>(n - point));
    }
}

bool special(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    if (v == 0) {
        out += std::signbit(v) ? "-0" : "0";
        return true;
    }
    return false;
}

}  // namespace

void append_number(std::string& out, double v) {
    if (special(out, v)) return;
    // A whole number below 2^53 is exactly its integer, whose digits are the
    // shortest that read back as it: no digit search needed.
    if (std::fabs(v) < 9007199254740992.0 && v == std::trunc(v)) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, r.ptr);
        return;
    }
    if (v < 0) out.push_back('-');
    append_positional(out, shortest_digits(v));
}

std::string format_number(double v) {
    std::string out;
    append_number(out, v);
    return out;
}

std::string format_fixed(double v, uint32_t decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Sign, up to 309 integer digits, the point and the decimals.
    std::string out(static_cast<size_t>(decimals) + 320, '\0');
    auto r = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed,
                           static_cast<int>(decimals));
    out.resize(static_cast<size_t>(r.ptr - out.data()));
    return out;
}

namespace {

// 15 significant digits, positional from 10^smallest_positional up to 1E+15,
// scientific outside.
void append_15_digits(std::string& out, double v, int smallest_positional) {
    if (v == 0) {
        out.push_back('0');
        return;
    }
    if (special(out, v)) return;
    // Rounded to 15 significant digits first, so the layout is chosen from
    // the digits shown (9.999999999999999e14 shows as 1E+15).
    const Digits digits = rounded_digits(v, 15);
    const int exp10 = digits.exp10;
    if (v < 0) out.push_back('-');
    if (exp10 >= smallest_positional && exp10 < 15) {
        append_positional(out, digits);
        return;
    }
    out.push_back(digits.d[0]);
    if (digits.n > 1) {
        out.push_back('.');
        out.append(digits.d + 1, digits.n - 1);
    }
    out.push_back('E');
    out.push_back(exp10 < 0 ? '-' : '+');
    const int a = exp10 < 0 ? -exp10 : exp10;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
}

}  // namespace

void append_general(std::string& out, double v) { append_15_digits(out, v, -9); }

void significant_digits(double v, int count, std::string& digits, int& exp10) {
    const Digits d = rounded_digits(v, count);
    digits.assign(d.d, d.n);
    exp10 = d.exp10;
}

double round_15_digits(double x) {
    if (x == 0 || !std::isfinite(x)) return x;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    double y = x;
    std::from_chars(buf, r.ptr, y);
    return y;
}

int compare_15_digits(double a, double b) {
    if (a == b) return 0;
    // One 15-digit step of a number is at most 1e-14 of its size: numbers
    // further apart than that never round alike, and rounding keeps order,
    // so only near neighbours pay for the rounding.
    const double d = a - b;
    if (std::fabs(d) > std::fmax(std::fabs(a), std::fabs(b)) * 2e-14) return d < 0 ? -1 : 1;
    const double x = round_15_digits(a), y = round_15_digits(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

double cancelling_sum(double x, double y) {
    const double z = x + y;
    // Addends of one sign (or a zero) leave a sum at least the larger one.
    if (x == 0 || y == 0 || (x < 0) == (y < 0)) return z;
    const double m = std::fmax(std::fabs(x), std::fabs(y));
    if (!std::isfinite(m)) return z;
    // One unit in the last place of m (m = f * 2^e with 0.5 <= f < 1), no
    // finer than the smallest subnormal step.
    int e = 0;
    std::frexp(m, &e);
    const double ulp = std::fmax(std::ldexp(1.0, e - 53), std::numeric_limits<double>::denorm_min());
    // Operands this close differ exactly (Sterbenz), so z is the true difference.
    return std::fabs(z) < 8 * ulp ? 0.0 : z;
}

double round_decimal(double x, int64_t places, DecimalRounding how) {
    const double v = round_15_digits(x);
    if (v == 0 || !std::isfinite(v)) return v;
    std::string digits;
    int exp10 = 0;
    significant_digits(v, 15, digits, exp10);
    // |v| = 0.DIGITS * 10^(exp10 + 1); `keep` digits stand before the place.
    const int64_t keep = int64_t(exp10) + 1 + std::clamp<int64_t>(places, -400, 400);
    if (keep >= int64_t(digits.size())) return v;
    uint64_t kept = 0;
    for (int64_t i = 0; i < keep; ++i) kept = kept * 10 + uint64_t(digits[size_t(i)] - '0');
    // The digits cut off are not all zeros (significant_digits drops trailing ones).
    const bool up = how == DecimalRounding::Up || (how == DecimalRounding::Nearest && keep >= 0 && digits[size_t(keep)] >= '5');
    if (up) ++kept;
    if (kept == 0) return v < 0 ? -0.0 : 0.0;
    // kept * 10^-places, read back as one decimal literal: correctly rounded.
    // At most 20 digits, 'e' and a 4-character exponent: each part gets its
    // own bounded field, so no write can pass the end of the buffer.
    char buf[48];
    char* end = std::to_chars(buf, buf + 24, kept).ptr;
    *end = 'e';
    end = std::to_chars(end + 1, buf + sizeof buf, -std::clamp<int64_t>(places, -400, 400)).ptr;
    double r = 0;
    const auto res = std::from_chars(buf, end, r);
    if (res.ec == std::errc::result_out_of_range) r = places < 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return v < 0 ? -r : r;
}

std::string format_general(double v) {
    std::string out;
    append_general(out, v);
    return out;
}

std::string format_number_debug(double v) {
    std::string out;
    if (std::isnan(v) || std::isinf(v)) {
        special(out, v);
        return out;
    }
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    const Digits digits = shortest_digits(v);
    if (v < 0) out.push_back('-');
    double a = std::fabs(v);
    if (a >= 1e-4 && a < 1e16) {
        size_t start = out.size();
        append_positional(out, digits);
        if (out.find('.', start) == std::string::npos) out += ".0";
    } else {
        out.push_back(digits.d[0]);
        if (digits.n > 1) {
            out.push_back('.');
            out.append(digits.d + 1, digits.n - 1);
        }
        out.push_back('e');
        out += std::to_string(digits.exp10);
    }
    return out;
}

std::string format_int(int64_t v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void append_general_whole(std::string& out, int64_t v) {
    const double x = static_cast<double>(v);
    if (std::abs(x) >= GENERAL_WHOLE_LIMIT) {
        append_general(out, x);
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::optional<double> parse_number(std::string_view s) {
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    size_t i = s[0] == '-' ? 1 : 0;
    // Only digits or a point may start the number: this refuses inf, nan and
    // every spelling of them.
    if (i >= s.size() || !((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ptr != s.data() + s.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is refused so no text becomes infinite.
        size_t e = s.find_first_of("eE");
        bool tiny = false;
        if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-') tiny = true;
        if (!tiny) {
            std::string_view mant = s.substr(i, e == std::string_view::npos ? s.size() - i : e - i);
            size_t dot = mant.find('.');
            std::string_view ip = mant.substr(0, dot);
            tiny = ip.find_first_not_of('0') == std::string_view::npos;
        }
        if (!tiny) return std::nullopt;
        return s[0] == '-' ? -0.0 : 0.0;
    }
    if (r.ec != std::errc()) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int64_t> parse_int64(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint64_t> parse_uint64(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

int64_t sat_f64_to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int32_t sat_f64_to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

uint32_t sat_f64_to_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

uint64_t sat_f64_to_u64(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

std::optional<int64_t> checked_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<int64_t> checked_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<uint64_t> checked_mul_u64(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<int64_t> whole_to_i64(double v) {
    if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
    // 2^63 is one past int64: clamped, it would stand for another number.
    if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(v);
}

double pow10_int(int64_t e) {
    uint64_t n = e < 0 ? 0 - uint64_t(e) : uint64_t(e);
    double r = 1, a = 10;
    while (n) {
        if (n & 1) r *= a;
        n >>= 1;
        if (n) a *= a;
    }
    return e < 0 ? 1 / r : r;
}

}  // namespace verdamo_types
