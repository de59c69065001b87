#pragma once
// Number text in both directions, saturating casts and checked integer
// arithmetic. Nothing here depends on the locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verdamo_types {

// Shortest round-trip digits laid out positionally (no exponent):
// 1e23 -> "100000000000000000000000", 1e-7 -> "0.0000001", 2.0 -> "2",
// -0.0 -> "-0", NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_number(double v);
void append_number(std::string& out, double v);
// Debug form: positional with at least one fractional digit when
// 1e-4 <= |v| < 1e16 or v == 0, else scientific ("1e16", "1.5e-5").
std::string format_number_debug(double v);
// A number as spreadsheets turn it into text (joining with "&", text
// functions, criteria): at most 15 significant digits, trailing zeros
// dropped, positional for 1e-9 <= |v| < 1e15 and otherwise scientific with a
// signed exponent of at least two digits ("1E+20", "1.23456789012346E+17",
// "1E-10"); -0 is "0". NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_general(double v);
void append_general(std::string& out, double v);
std::string format_int(int64_t v);
// Whole numbers from this magnitude on are written as General writes their
// double: 15 significant digits, in exponent form past them ("1E+16").
inline constexpr double GENERAL_WHOLE_LIMIT = 1e15;
// A whole number as General text: every digit below GENERAL_WHOLE_LIMIT
// (as format_int), else format_general of it ("1.23456789012346E+18").
void append_general_whole(std::string& out, int64_t v);
// The first `count` (1..17) significant digits of a finite non-zero |v|,
// correctly rounded, trailing zeros dropped ("12345" for 1234.5), and the
// decimal exponent of the first digit (3 for 1234.5): |v| is about
// 0.d1d2d3... * 10^(exp10 + 1).
void significant_digits(double v, int count, std::string& digits, int& exp10);
// The exact value of v in plain decimal with exactly `decimals` digits after
// the point (none and no point for 0), correctly rounded, ties to even:
// 0.125 to 2 places is "0.12". NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_fixed(double v, uint32_t decimals);

// Numbers as the reference spreadsheets compare them. A formula shows a
// number with 15 significant digits, and two numbers that show alike are
// equal: 0.1+0.2 = 0.3 and 1-0.9 = 0.1 hold. The rule, for every user:
//   - round_15_digits(x) is x correctly rounded to 15 significant digits
//     (its exact binary value, ties to even), the value General shows;
//   - compare_15_digits(a, b) orders a and b as their round_15_digits values
//     do: 0 when they agree to 15 significant digits, else the sign of a - b.
//     Being a comparison of rounded values it is transitive, so it can key a
//     hash (by round_15_digits) as well as sort;
//   - cancelling_sum(x, y) is x + y, except that a sum of addends with
//     opposite signs that comes out smaller than 8 units in the last place
//     of the larger addend is exactly 0: the result of a formula whose last
//     operation is an addition or subtraction (0.1+0.2-0.3 is 0, being 1
//     unit). The bound is the one the common spreadsheet application's own
//     files show: differences of 1 to 6 units become 0, 8 and more stay
//     (1534.5305191986517-1534.530519198648 keeps its 16 units, 3.64E-12).
//     Only that last operation cancels: inside parentheses under another
//     operator or function (1*(0.1+0.2-0.3)) the difference stays, as the
//     common spreadsheet application documents.
// The operators, the IF-style tests, SWITCH and the criteria compare through
// compare_15_digits; exact lookups (MATCH 0, VLOOKUP FALSE, XLOOKUP) and the
// keys of UNIQUE and grouping compare exactly, as both reference
// spreadsheets do for lookups. NaN compares equal to everything here:
// callers that meet NaN decide before asking. Zero, infinities and NaN round
// to themselves.
double round_15_digits(double x);
int compare_15_digits(double a, double b);
inline bool equal_15_digits(double a, double b) { return a == b || compare_15_digits(a, b) == 0; }
double cancelling_sum(double x, double y);

// x rounded to `places` decimal places (negative: to tens, hundreds, ...)
// the way a formula's rounding functions round what the number shows: its
// round_15_digits value, cut in decimal, half away from zero (Nearest), away
// from zero (Up) or toward zero (Down). So ROUND(1.005, 2) is 1.01, and
// 0.049999999999999975 (0.05 to 15 digits) rounds to 0.1 at one place.
// A value with no digit past the place is its 15-digit value; a result past
// the double range is an infinity of x's sign. Zero, infinities and NaN
// stay themselves.
enum class DecimalRounding : uint8_t { Nearest, Up, Down };
double round_decimal(double x, int64_t places, DecimalRounding how);

// Locale-free parse of the whole text: optional '+' or '-', digits, point,
// exponent. "inf", "infinity", "nan" (any case) and hex are refused, so no text
// becomes an infinity or NaN; an overflowing literal is refused too.
std::optional<double> parse_number(std::string_view s);
std::optional<int64_t> parse_int64(std::string_view s);
std::optional<uint64_t> parse_uint64(std::string_view s);

// Saturating conversions: NaN gives 0, out-of-range values clamp.
int64_t sat_f64_to_i64(double v);
int32_t sat_f64_to_i32(double v);
uint32_t sat_f64_to_u32(double v);
uint64_t sat_f64_to_u64(double v);

std::optional<int64_t> checked_add(int64_t a, int64_t b);
std::optional<int64_t> checked_sub(int64_t a, int64_t b);
std::optional<int64_t> checked_mul(int64_t a, int64_t b);
std::optional<uint64_t> checked_mul_u64(uint64_t a, uint64_t b);

// An integral double in [-2^63, 2^63) as the integer it is; none past int64.
std::optional<int64_t> whole_to_i64(double v);

// 10^e by squaring (exact up to 10^22); a negative e gives the reciprocal.
// Far exponents end in infinity or 0 after at most 64 steps.
double pow10_int(int64_t e);

}  // namespace verdamo_types
