// A value read the way macros read it: as a number, as text, and in the
// strict order that sorting uses. The interpreter's operators build on these.
#include "vm/model/value_rules.h"

#include <cmath>

#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using K = Variant::Kind;

namespace {

// Sorting needs a strict weak order: kinds rank Empty, numbers (dates among
// them), texts, Booleans, the rest; NaN sorts after every other number.
int sort_rank(const Variant& v) {
    switch (v.kind()) {
        case K::Empty: return 0;
        case K::Integer:
        case K::Float:
        case K::Date: return 1;
        case K::Str: return 2;
        case K::Boolean: return 3;
        default: return 4;
    }
}

// Integers against floats exactly, so equality among numbers stays
// transitive beyond 2^53.
int cmp_int_float(int64_t i, double f) {
    constexpr double TWO63 = 9223372036854775808.0;
    if (f >= TWO63) return -1;
    if (f < -TWO63) return 1;
    const double t = std::trunc(f);
    const auto ti = static_cast<int64_t>(t);
    if (i != ti) return i < ti ? -1 : 1;
    return t < f ? -1 : (t > f ? 1 : 0);
}

int cmp_sort_numbers(const Variant& a, const Variant& b) {
    const bool an = a.is_float() && std::isnan(a.as_float());
    const bool bn = b.is_float() && std::isnan(b.as_float());
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    // A date counts as its serial.
    const auto whole = [](const Variant& v) { return v.is_date() ? v.as_date().serial : v.as_int(); };
    if (!a.is_float() && !b.is_float()) return whole(a) < whole(b) ? -1 : (whole(a) > whole(b) ? 1 : 0);
    if (!a.is_float()) return cmp_int_float(whole(a), b.as_float());
    if (!b.is_float()) return -cmp_int_float(whole(b), a.as_float());
    return a.as_float() < b.as_float() ? -1 : (a.as_float() > b.as_float() ? 1 : 0);
}

}  // namespace

Result<double> to_f64(const Variant& v) {
    switch (v.kind()) {
        case K::Integer: return static_cast<double>(v.as_int());
        case K::Float: return v.as_float();
        case K::Str: {
            // No text becomes an infinity or NaN: only plain decimal numbers convert.
            if (auto d = verdamo_types::parse_number(v.as_str())) return *d;
            return failf("Cannot convert '{}' to number", v.as_str());
        }
        case K::Boolean: return v.as_bool() ? -1.0 : 0.0;
        case K::Date: return static_cast<double>(v.as_date().serial);
        case K::Empty: return 0.0;
        case K::Error: return fail(std::string(verdamo_types::error_literal(v.as_error())));
        case K::Null: return fail("Invalid use of Null");
        case K::Array:
        case K::VbaArray: return fail("Cannot convert array to number");
        case K::Record: return fail("Cannot convert record to number");
    }
    return fail("Type mismatch");
}

std::string vba_to_str(const Variant& v) {
    switch (v.kind()) {
        case K::Integer: return verdamo_types::format_int(v.as_int());
        case K::Float: return verdamo_types::format_number(v.as_float());
        case K::Str: return v.as_str();
        case K::Boolean: return v.as_bool() ? "True" : "False";
        case K::Date: return verdamo_types::serial_to_display(v.as_date().serial);
        case K::Error: return std::string(verdamo_types::error_literal(v.as_error()));
        case K::Empty:
        case K::Null: return {};
        case K::Array:
        case K::VbaArray: {
            const auto& xs = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
            std::string out;
            for (size_t i = 0; i < xs.size(); ++i) {
                if (i) out += ", ";
                out += vba_to_str(xs[i]);
            }
            return out;
        }
        case K::Record: return "[Record]";
    }
    return {};
}

Ordering cmp_variants(const Variant& a, const Variant& b) {
    const int ra = sort_rank(a), rb = sort_rank(b);
    if (ra != rb) return order_of(ra - rb);
    switch (ra) {
        case 0: return Ordering::Equal;
        case 1: return order_of(cmp_sort_numbers(a, b));
        case 2: return order_of(verdamo_types::collate_text(a.as_str(), b.as_str()));
        case 3: return order_of(int(a.as_bool()) - int(b.as_bool()));
        default: return order_of(verdamo_types::collate_text(vba_to_str(a), vba_to_str(b)));
    }
}

}  // namespace vm
