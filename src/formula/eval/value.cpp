/*
 * Turns a Variant into a number, text or truth value, and decides when two of them are equal or
 * ordered. Two comparisons live side by side: an exact one, whose hash must change together with
 * it, and the looser one of the operators, where a blank adapts to the other side and numbers
 * agree to 15 digits. Numeric results go the other way, from a double to an Integer, a Float or an
 * error value. Dates count as their serial throughout.
 */
#include "formula/eval/value.h"

#include <bit>
#include <cmath>

#include "formula/eval/date_system.h"
#include "types/address.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

Result<double> to_float(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Integer: return static_cast<double>(v.as_int());
    case Variant::Kind::Date: return static_cast<double>(date_number(v.as_date()));
    case Variant::Kind::Float: return v.as_float();
    case Variant::Kind::Str: {
        // Numbers, dates and times as spreadsheets read them; inf, nan and
        // overflowing literals do not read, so no text turns non-finite.
        if (auto d = text_number(v.as_str())) return *d;
        return failf("Cannot convert '{}' to a number", v.as_str());
    }
    case Variant::Kind::Boolean: return v.as_bool() ? 1.0 : 0.0;
    case Variant::Kind::Error: return fail(std::string(verdamo_types::error_literal(v.as_error())));
    case Variant::Kind::Empty:
    case Variant::Kind::Null: return 0.0;
    case Variant::Kind::Array:
    case Variant::Kind::VbaArray: return fail("Cannot convert array to number");
    case Variant::Kind::Record: return fail("Cannot convert record to number");
    }
    return fail("Cannot convert value to number");
}

void append_str(std::string& out, const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Integer: {
        // Whole numbers past 15 digits show as the General format shows them.
        const int64_t i = v.as_int();
        // 999,999,999,999,999 is written digit by digit; 10^15 and beyond, in either sign, go
        // through a double and the General format.
        if (i > -1'000'000'000'000'000 && i < 1'000'000'000'000'000) {
            out += verdamo_types::format_int(i);
        } else {
            verdamo_types::append_general(out, double(i));
        }
        break;
    }
    case Variant::Kind::Float: verdamo_types::append_general(out, v.as_float()); break;
    case Variant::Kind::Str: out += v.as_str(); break;
    case Variant::Kind::Boolean: out += v.as_bool() ? "TRUE" : "FALSE"; break;
    case Variant::Kind::Date: out += verdamo_types::format_int(date_number(v.as_date())); break;
    case Variant::Kind::Error: out += verdamo_types::error_literal(v.as_error()); break;
    case Variant::Kind::Empty:
    case Variant::Kind::Null: break;
    case Variant::Kind::Array:
    case Variant::Kind::VbaArray: {
        // Only stored elements are read, so an array with a tail has to be written out before it
        // comes here. A blank element adds no text but keeps its separator: 1, blank, 3 gives "1,
        // , 3".
        const auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ", ";
            append_str(out, items[i]);
        }
        break;
    }
    case Variant::Kind::Record: out += "[Record]"; break;
    }
}

std::string to_str(const Variant& v) {
    if (v.is_str()) return v.as_str();
    std::string out;
    append_str(out, v);
    return out;
}

bool is_truthy(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Integer: return v.as_int() != 0;
    case Variant::Kind::Float: return v.as_float() != 0.0;
    case Variant::Kind::Str: return !v.as_str().empty();
    case Variant::Kind::Boolean: return v.as_bool();
    case Variant::Kind::Date: return date_number(v.as_date()) != 0;
    case Variant::Kind::Record: return true;
    case Variant::Kind::Error:
    case Variant::Kind::Empty:
    case Variant::Kind::Null: return false;
    case Variant::Kind::Array: return !v.as_array().values.empty();
    case Variant::Kind::VbaArray: return !v.as_vba_array().elements.empty();
    }
    return false;
}

Result<double> add_in_number(const Variant& v) {
    if (v.is_bool()) return verdamo_types::fail(std::string(verdamo_types::error_literal(ExcelError::Value)));
    return to_float(v);
}

std::optional<bool> logical_text(std::string_view s) {
    if (verdamo_types::ascii_iequals(s, "TRUE")) return true;
    if (verdamo_types::ascii_iequals(s, "FALSE")) return false;
    return std::nullopt;
}

Variant logical_value(const Variant& v) {
    if (v.is_error()) return v;
    // Texts must not reach is_truthy, for which any non-empty one is true, "FALSE" included.
    if (!v.is_str()) return Variant(is_truthy(v));
    if (const auto b = logical_text(v.as_str())) return Variant(*b);
    return Variant::error(ExcelError::Value);
}

// Two whole numbers compare exactly: integers past 2^53 differ where their
// doubles do not.
bool variant_eq(const Variant& a, const Variant& b) {
    using K = Variant::Kind;
    const K ka = a.kind(), kb = b.kind();
    if (is_number(a) && is_number(b)) {
        // Once either side is a Float both are compared as doubles, so Integer 9007199254740993
        // equals Float 9007199254740992 but not Integer 9007199254740992.
        if (ka != K::Float && kb != K::Float) {
            const int64_t x = ka == K::Integer ? a.as_int() : date_number(a.as_date());
            const int64_t y = kb == K::Integer ? b.as_int() : date_number(b.as_date());
            return x == y;
        }
        return *as_f64(a) == *as_f64(b);
    }
    if (ka == K::Str && kb == K::Str) return verdamo_types::same_text(a.as_str(), b.as_str());
    if (ka == K::Boolean && kb == K::Boolean) return a.as_bool() == b.as_bool();
    if (ka == K::Empty && kb == K::Empty) return true;
    return false;
}

namespace {
// Kinds in the order comparisons put them: numbers before texts before
// Booleans.
int kind_rank(const Variant& v) {
    if (v.is_str()) return 1;
    if (v.is_bool()) return 2;
    return 0;
}
}  // namespace

std::optional<int> formula_compare(const Variant& l, const Variant& r) {
    static const Variant ZERO{int64_t(0)}, NO_TEXT{std::string()}, NO{false};
    const bool lb = l.is_empty() || l.is_null(), rb = r.is_empty() || r.is_null();
    if (lb && rb) return 0;
    // The blank is replaced by the zero value of the other side's kind and the comparison starts
    // over, once, since the replacement is not blank. Against -5 it becomes 0 and gives 1; against
    // "" it becomes "" and gives 0.
    if (lb) return formula_compare(r.is_str() ? NO_TEXT : r.is_bool() ? NO : ZERO, r);
    if (rb) return formula_compare(l, l.is_str() ? NO_TEXT : l.is_bool() ? NO : ZERO);
    if (l.is_record() || r.is_record()) return std::nullopt;
    const int kl = kind_rank(l), kr = kind_rank(r);
    if (kl != kr) return kl < kr ? -1 : 1;
    if (kl == 1) return verdamo_types::collate_text(l.as_str(), r.as_str());
    if (kl == 2) return int(l.as_bool()) - int(r.as_bool());
    const auto x = as_f64(l), y = as_f64(r);
    // Rank 0 also holds what is not a number, such as two arrays, and as_f64 has nothing for
    // those.
    if (!x || !y) return std::nullopt;
    // Numbers that agree to 15 significant digits are equal (types/number.h).
    return verdamo_types::compare_15_digits(*x, *y);
}

// Whatever variant_eq calls equal has to hash alike, or a table lookup would miss it; the reverse
// is not needed. Integers 2^53 and 2^53 + 1 share a hash though they are unequal.
std::optional<uint64_t> variant_eq_hash(const Variant& v) {
    using K = Variant::Kind;
    switch (v.kind()) {
    // Integer and Date meet Float as doubles, so all three hash as doubles.
    // Keyed: the values are a file's, and tables of them must not crowd.
    case K::Integer: return verdamo_types::keyed_hash_number(static_cast<double>(v.as_int()));
    case K::Date: return verdamo_types::keyed_hash_number(static_cast<double>(date_number(v.as_date())));
    case K::Float:
        if (std::isnan(v.as_float())) return std::nullopt;
        return verdamo_types::keyed_hash_number(v.as_float());
    case K::Str: return verdamo_types::keyed_hash_folded(v.as_str());
    case K::Boolean: return verdamo_types::keyed_hash(uint64_t(v.as_bool() ? 0xb001 : 0xb000));
    case K::Empty: return verdamo_types::keyed_hash(uint64_t(0xe3e3));
    default: return std::nullopt;
    }
}

// The left side is converted first, so its failure is the one reported when both fail. Unlike
// formula_compare, this reads texts as numbers: "10" is Greater than 9.
Result<Ordering> variant_cmp(const Variant& a, const Variant& b) {
    const double x = VD_TRY(to_float(a));
    const double y = VD_TRY(to_float(b));
    // NaN is neither less nor greater than anything and would otherwise fall through to Equal.
    if (std::isnan(x) || std::isnan(y)) return fail("Cannot compare NaN values");
    if (x < y) return Ordering::Less;
    if (x > y) return Ordering::Greater;
    return Ordering::Equal;
}

// 2.0 becomes Integer 2 and 2.5 stays a Float; 1e300 is whole but outside int64, so it stays a
// Float too.
Variant as_integer_if_whole(double x) {
    if (auto i = verdamo_types::whole_to_i64(x)) return Variant(*i);
    if (!std::isfinite(x)) return Variant::error(ExcelError::Num);
    return Variant(x);
}

// The tests come before std::pow because its answers would hide these cases: it gives 1 for 0^0,
// and for 0^-1 an infinity that would end as #NUM! instead of #DIV/0!. An overflow such as 10^400
// is left to as_integer_if_whole, as is turning 2^3 into Integer 8.
Variant spreadsheet_power(double x, double y) {
    if (x == 0 && y == 0) return Variant::error(ExcelError::Num);
    if (x == 0 && y < 0) return Variant::error(ExcelError::DivZero);
    if (x < 0 && y != std::trunc(y)) return Variant::error(ExcelError::Num);
    return as_integer_if_whole(std::pow(x, y));
}

std::optional<int64_t> whole_number(const Variant& v) {
    if (v.is_integer()) return v.as_int();
    if (v.is_date()) return date_number(v.as_date());
    if (v.is_float()) return verdamo_types::whole_to_i64(v.as_float());
    return std::nullopt;
}

std::string col_to_letter(uint32_t n) { return verdamo_types::xlsx_col_letters(n); }

// A character takes one to four bytes in UTF-8, so up to 32,767 bytes cannot be too long and more
// than 131,068 must be. Only sizes between are counted: 40,000 bytes of two-byte characters are
// 20,000 characters and fit.
bool text_too_long(std::string_view s) {
    if (s.size() <= MAX_TEXT_CHARS) return false;
    if (s.size() > 4 * MAX_TEXT_CHARS) return true;
    return verdamo_types::cp_count(s) > MAX_TEXT_CHARS;
}

}  // namespace formula::eval
