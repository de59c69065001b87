#pragma once
// The coercions every worksheet function shares: number, text and truth of a
// value, formula equality and ordering, and the number-to-value rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/date_system.h"
#include "types/result.h"
#include "types/variant.h"

namespace formula::eval {

using verdamo_types::ExcelError;
using verdamo_types::Result;
using verdamo_types::Variant;

// Rows and columns of a 2-D value.
struct Shape {
    uint64_t rows = 1;
    uint64_t cols = 1;
    friend bool operator==(const Shape&, const Shape&) = default;
};

// Row-major values with their shape.
struct ShapedValues {
    std::vector<Variant> values;
    Shape shape;
};

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };

// One numeric kind: Integer, Float and Date are all numbers to formulas. A
// Date is a number that a function (DATE, EDATE, TODAY, ...) gave with the
// hint that it shows as a date; the hint is the binding's (Python receives a
// date for it), never the evaluator's: every operator, test, collector and
// function reads it as its serial in the workbook's date system (date_number).
inline bool is_number(const Variant& v) { return v.is_integer() || v.is_float() || v.is_date(); }

// Integer/Date as their number, Float itself, Boolean 1/0, Empty/Null 0, text
// read as a number, date or time (text_number in date_system.h: "1,234.5",
// "50%", "$3.50", "2015-01-31", "3:30 PM", ...; never "inf" or "nan").
// Fails with "Cannot convert '{}' to a number", an error's literal ("#N/A"),
// "Cannot convert array to number" or "Cannot convert record to number".
Result<double> to_float(const Variant& v);

// Text of a value for worksheet functions: numbers as General shows them
// (dates too: their serial), TRUE/FALSE, errors as their literal, Empty as "",
// arrays as elements joined by ", ".
std::string to_str(const Variant& v);
void append_str(std::string& out, const Variant& v);

// Numbers are true when non-zero (NaN too), text when non-empty, records
// always, arrays when they have elements; errors, Empty, Null never.
bool is_truthy(const Variant& v);
// The Boolean a text names: TRUE or FALSE in any letter case; none for any
// other text.
std::optional<bool> logical_text(std::string_view s);
// A value where a logical one is wanted (a flag, IF's test, a value given to
// AND on its own): a text is one only when it reads TRUE or FALSE (in any
// case); any other text, "1" and the empty text included, is #VALUE!. Error
// values stay; everything else goes by its truthiness (a blank is FALSE).
Variant logical_value(const Variant& v);

// Equality of values as exact lookups and keys see it: numbers (of any of
// the three kinds) by their exact value; no conversion between kinds ("1" <>
// 1, TRUE <> 1, Empty <> 0); texts equal when they are the same text as the
// `=` operator decides it (same_text, types/unicode.h); errors equal nothing.
bool variant_eq(const Variant& a, const Variant& b);

// The comparison operators' order of two values: -1, 0 or 1, or nothing
// when they do not compare (errors, arrays, records). Numbers (equal when
// they agree to 15 significant digits) before texts (collate_text: case
// ignored) before Booleans; a blank takes the kind of the other side, so it
// equals 0, "" and FALSE.
std::optional<int> formula_compare(const Variant& l, const Variant& r);
// Equality as the `=` operator decides it: the one equality of the tests a
// function makes (SWITCH's cases, FILTER's conditions). Errors equal nothing.
inline bool formula_equal(const Variant& a, const Variant& b) {
    const auto c = formula_compare(a, b);
    return c && *c == 0;
}

// A hash that agrees with variant_eq (equal values hash alike: numbers by
// value, texts by their fold_key); nothing for values that equal
// nothing (errors, Null, NaN, arrays, records).
std::optional<uint64_t> variant_eq_hash(const Variant& v);

// A number of the list arguments of the old analysis add-in's functions
// (GCD, LCM, MULTINOMIAL): as to_float reads it, but a logical value fails as
// #VALUE! does (the parameter kinds refuse them likewise, param_kinds.cpp).
Result<double> add_in_number(const Variant& v);

// Ordering through to_float of both sides; fails on conversion or NaN
// ("Cannot compare NaN values").
Result<Ordering> variant_cmp(const Variant& a, const Variant& b);

// Integer when x is whole and within int64 ([-2^63, 2^63)), Float otherwise;
// NaN and the infinities are #NUM!, the error a result that is not a number
// is where it arises.
Variant as_integer_if_whole(double x);

// x^y as the ^ operator and POWER give it: 0^0 and a negative base with a
// fractional exponent are #NUM!, 0 to a negative power #DIV/0!, overflow
// #NUM!.
Variant spreadsheet_power(double x, double y);

// The number of an Integer, Float or Date; nothing for every other kind.
inline std::optional<double> as_f64(const Variant& v) {
    if (v.is_integer()) return static_cast<double>(v.as_int());
    if (v.is_float()) return v.as_float();
    if (v.is_date()) return static_cast<double>(date_number(v.as_date()));
    return std::nullopt;
}

// The whole number of an Integer or Date, or of a finite whole Float within
// int64 ([-2^63, 2^63)); nothing for every other value.
std::optional<int64_t> whole_number(const Variant& v);

// Bijective base 26: 1 "A", 27 "AA", 16384 "XFD"; 0 gives "".
std::string col_to_letter(uint32_t n);

// Longest text a formula produces; longer results give #VALUE!.
inline constexpr size_t MAX_TEXT_CHARS = 32'767;
bool text_too_long(std::string_view s);

}  // namespace formula::eval
