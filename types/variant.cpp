/*
 * Renders variants as text in two forms, and builds, compares and searches the compound ones. Both
 * renderers switch on the kind, append to a string the caller owns, and call themselves for nested
 * values, so depth of nesting becomes depth of recursion. Names of errors and kinds come from
 * tables indexed by enum value, which ties the order of the tables to the order of the enums. A
 * last helper rounds large integers to what a double can hold.
 */
#include "types/variant.h"

#include <algorithm>

#include <fmt/format.h>

#include "types/cell_number.h"
#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"

namespace verdamo_types {

namespace {
// Entry i belongs to the ExcelError whose numeric value is i, here and in NAMES. The static_assert
// compares only the counts, so a reordered enum would still compile and give wrong texts.
constexpr std::string_view LITERALS[] = {"#DIV/0!", "#N/A",    "#VALUE!", "#REF!",  "#NAME?",
                                         "#NUM!",   "#NULL!", "#SPILL!", "#CALC!", "#GETTING_DATA"};
constexpr std::string_view NAMES[] = {"DivZero", "NA", "Value", "Ref", "Name", "Num", "Null", "Spill", "Calc", "GettingData"};
constexpr size_t ERROR_COUNT = std::size(LITERALS);
static_assert(std::size(NAMES) == ERROR_COUNT && ERROR_COUNT == EXCEL_ERROR_KINDS);
// Indexed by Variant::Kind in the enum's order. kind_name wraps with a literal 11, the length of
// this table, so a new kind needs both changed.
constexpr std::string_view KIND_NAMES[] = {"Integer", "Float", "Str",   "Boolean",  "Date",  "Error",
                                           "Empty",   "Null",  "Array", "VbaArray", "Record"};
}  // namespace

// The remainder keeps an enum value outside the table from reading past its end: 10 would wrap
// round to "#DIV/0!".
std::string_view error_literal(ExcelError e) { return LITERALS[static_cast<size_t>(e) % ERROR_COUNT]; }
std::string_view error_name(ExcelError e) { return NAMES[static_cast<size_t>(e) % ERROR_COUNT]; }

// The inverse of error_literal. The match is exact, so "#n/a" or a literal with blanks around it
// gives nullopt.
std::optional<ExcelError> error_from_str(std::string_view s) {
    for (size_t i = 0; i < ERROR_COUNT; ++i)
        if (s == LITERALS[i]) return static_cast<ExcelError>(i);
    return std::nullopt;
}

// The numbers that the ERROR.TYPE worksheet function gives. They follow neither the enum's order
// nor an unbroken run (9 is followed by 14), hence a switch and not a table.
int64_t error_type_code(ExcelError e) {
    switch (e) {
    case ExcelError::Null: return 1;
    case ExcelError::DivZero: return 2;
    case ExcelError::Value: return 3;
    case ExcelError::Ref: return 4;
    case ExcelError::Name: return 5;
    case ExcelError::Num: return 6;
    case ExcelError::NA: return 7;
    case ExcelError::GettingData: return 8;
    case ExcelError::Spill: return 9;
    case ExcelError::Calc: return 14;
    }
    // Reached only by a value that no case names; it is reported like #N/A.
    return 7;
}

std::string_view kind_name(Variant::Kind k) { return KIND_NAMES[static_cast<size_t>(k) % 11]; }

Array Array::list(std::vector<Variant> v) {
    Array a;
    a.rows = 1;
    // The size has to be read before v is moved from on the next line.
    a.cols = v.size();
    a.values = std::move(v);
    return a;
}

// The shape is stored as given and not compared with v.size(), so matching them is up to the
// caller.
Array Array::shaped(uint64_t rows, uint64_t cols, std::vector<Variant> v) {
    Array a;
    a.rows = rows;
    a.cols = cols;
    a.values = std::move(v);
    return a;
}

bool operator==(const ArrayTail& a, const ArrayTail& b) {
    return a.by_columns == b.by_columns && a.kept == b.kept && a.line == b.line;
}

bool operator==(const Array& a, const Array& b) {
    // Tails are equal when both are absent or both are the same object, which skips the deep
    // comparison; otherwise both must exist and have equal contents.
    const bool tails = a.tail == b.tail || (a.tail && b.tail && *a.tail == *b.tail);
    return a.rows == b.rows && a.cols == b.cols && a.values == b.values && tails;
}

bool operator==(const VbaArray& a, const VbaArray& b) {
    return a.bounds == b.bounds && a.elements == b.elements;
}

// Field order does not matter: {a, b} equals {b, a}. Equal sizes plus a match for each field of a
// suffice only while names are unique within a record, which Record::set maintains.
bool operator==(const Record& a, const Record& b) {
    if (a.fields.size() != b.fields.size()) return false;
    for (const auto& f : a.fields) {
        const Variant* o = b.find(f.name);
        if (!o || !(*o == f.value)) return false;
    }
    return true;
}

// A linear search by exact, case-sensitive name. The pointer leads into the record's own storage,
// so don't keep it across a set that may add a field.
const Variant* Record::find(std::string_view name) const {
    for (const auto& f : fields)
        if (f.name == name) return &f.value;
    return nullptr;
}

Variant* Record::find(std::string_view name) {
    for (auto& f : fields)
        if (f.name == name) return &f.value;
    return nullptr;
}

// An existing field keeps its position and only its value changes; a new name goes to the end.
// Debug text shows fields in this order.
void Record::set(std::string name, Variant v) {
    if (Variant* cur = find(name)) {
        *cur = std::move(v);
        return;
    }
    fields.push_back(RecordField{std::move(name), std::move(v)});
}

namespace {

// Elements appear in storage order as one flat list, so a 2 by 2 array reads [1, 2, 3, 4] with no
// sign of its rows.
void append_list_display(std::string& out, const std::vector<Variant>& values) {
    out.push_back('[');
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        append_display(out, values[i]);
    }
    out.push_back(']');
}

void quote_into(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t pos = 0;
    while (pos < s.size()) {
        // Decoding moves pos forward by at least one byte, which ends the loop. Invalid bytes
        // arrive as U+FFFD, so the original bytes can't be recovered from the quoted text.
        char32_t c = utf8_next(s, pos);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c == ' ' || (c > 0x20 && c < 0x7F) || (c >= 0x80 && is_printable(c))) {
                    utf8_append(out, c);
                } else {
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                }
        }
    }
    out.push_back('"');
}

// Declared ahead because lists and single values call each other.
void append_debug(std::string& out, const Variant& v);

void append_debug_list(std::string& out, const std::vector<Variant>& values) {
    out.push_back('[');
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        append_debug(out, values[i]);
    }
    out.push_back(']');
}

void append_bound_debug(std::string& out, const ArrayBound& b) {
    out += fmt::format("ArrayBound {{ lower: {}, upper: {} }}", b.lower, b.upper);
}

void append_vba_debug(std::string& out, const VbaArray& a) {
    out += "VbaArray { bounds: [";
    for (size_t i = 0; i < a.bounds.size(); ++i) {
        if (i) out += ", ";
        append_bound_debug(out, a.bounds[i]);
    }
    out += "], elements: ";
    append_debug_list(out, a.elements);
    out += " }";
}

// Writes the kind and then the payload in parentheses, for example Array([Integer(1), Str("a")]).
void append_debug(std::string& out, const Variant& v) {
    out += kind_name(v.kind());
    switch (v.kind()) {
        // These kinds carry no payload, so they end as the bare name, without parentheses.
        case Variant::Kind::Empty:
        case Variant::Kind::Null: return;
        default: break;
    }
    out.push_back('(');
    switch (v.kind()) {
        case Variant::Kind::Integer: out += format_int(v.as_int()); break;
        case Variant::Kind::Float: out += format_number_debug(v.as_float()); break;
        case Variant::Kind::Str: quote_into(out, v.as_str()); break;
        case Variant::Kind::Boolean: out += v.as_bool() ? "true" : "false"; break;
        case Variant::Kind::Date: out += format_int(v.as_date().serial); break;
        case Variant::Kind::Error: out += error_name(v.as_error()); break;
        case Variant::Kind::Array: append_debug_list(out, v.as_array().values); break;
        case Variant::Kind::VbaArray: append_vba_debug(out, v.as_vba_array()); break;
        case Variant::Kind::Record: {
            out.push_back('{');
            const auto& fields = v.as_record().fields;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i) out += ", ";
                quote_into(out, fields[i].name);
                out += ": ";
                append_debug(out, fields[i].value);
            }
            out.push_back('}');
            break;
        }
        default: break;
    }
    out.push_back(')');
}

}  // namespace

// Strings go in unquoted and Empty adds nothing, so different values can give the same text: Str
// "1" and Integer 1 both show as 1. Use the debug form where the kind matters.
void append_display(std::string& out, const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Integer: out += format_int(v.as_int()); break;
        case Variant::Kind::Float: append_number(out, v.as_float()); break;
        case Variant::Kind::Str: out += v.as_str(); break;
        case Variant::Kind::Boolean: out += v.as_bool() ? "True" : "False"; break;
        case Variant::Kind::Date: out += serial_to_display(v.as_date().serial); break;
        case Variant::Kind::Error: out += error_literal(v.as_error()); break;
        case Variant::Kind::Empty: break;
        case Variant::Kind::Null: out += "Null"; break;
        case Variant::Kind::Array: append_list_display(out, v.as_array().values); break;
        case Variant::Kind::VbaArray: append_list_display(out, v.as_vba_array().elements); break;
        case Variant::Kind::Record: {
            // Entries sort as whole texts ("x1: 2" before "x: 1"), not by name.
            std::vector<std::string> entries;
            for (const auto& f : v.as_record().fields) {
                // Each entry is built in a string of its own, since it can't be placed in out
                // until all are sorted.
                std::string e = f.name;
                e += ": ";
                append_display(e, f.value);
                entries.push_back(std::move(e));
            }
            // Sorting makes the text independent of the order in which fields were set. The bytes
            // decide: '1' (0x31) comes before ':' (0x3A).
            std::sort(entries.begin(), entries.end());
            out.push_back('{');
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i) out += ", ";
                out += entries[i];
            }
            out.push_back('}');
            break;
        }
    }
}

std::string display_text(const Variant& v) {
    std::string out;
    append_display(out, v);
    return out;
}

std::string debug_text(const Variant& v) {
    std::string out;
    append_debug(out, v);
    return out;
}

void append_debug_quoted(std::string& out, std::string_view s) { quote_into(out, s); }

std::string debug_quoted(std::string_view s) {
    std::string out;
    quote_into(out, s);
    return out;
}

std::string debug_text(ExcelError e) { return std::string(error_name(e)); }

std::string debug_text(const VbaArray& a) {
    std::string out;
    append_vba_debug(out, a);
    return out;
}

std::string debug_text(const ArrayBound& b) {
    std::string out;
    append_bound_debug(out, b);
    return out;
}

// Gives a whole number the precision of a double: 9007199254740993 (2^53 + 1) becomes
// 9007199254740992.
Variant cell_whole_number(int64_t v) {
    constexpr int64_t EXACT = int64_t(1) << 53;
    // Within 2^53 either way a double holds each integer exactly, so nothing needs rounding.
    if (v >= -EXACT && v <= EXACT) return Variant(v);
    const double d = static_cast<double>(v);
    // Rounded up to 2^63, past int64: the double stands as it is.
    if (d >= 9223372036854775808.0) return Variant(d);
    // The cast is in range: d is below 2^63 here, and the lowest int64, -2^63, is itself an exact
    // double, so the low end needs no test.
    return Variant(static_cast<int64_t>(d));
}

}  // namespace verdamo_types
