// Declared types of variables: the empty value a typed declaration starts
// with, the conversion every assignment to a typed variable, element, field,
// parameter or result makes (VBA's: whole types round half to even and
// overflow as error 6, Single keeps single precision, String holds text),
// and the type names TypeName gives.
#include <cfloat>
#include <cmath>

#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/value_text.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// The built-in types by lower-case name, with TypeName's spelling. Whole
// types hold the whole numbers from `low` to `high`.
struct BuiltinType {
    std::string_view name;
    std::string_view type_name;
    enum Kind : uint8_t { Whole, Single, Double, Currency, Text, Logical, Day, Any } kind;
    double low = 0, high = 0;
};

constexpr double LONGLONG_LOW = -9223372036854775808.0, LONGLONG_HIGH = 9223372036854775807.0;

constexpr BuiltinType BUILTIN_TYPES[] = {
    {"byte", "Byte", BuiltinType::Whole, 0, 255},
    {"integer", "Integer", BuiltinType::Whole, -32768, 32767},
    {"long", "Long", BuiltinType::Whole, -2147483648.0, 2147483647.0},
    {"longlong", "LongLong", BuiltinType::Whole, LONGLONG_LOW, LONGLONG_HIGH},
    {"longptr", "LongLong", BuiltinType::Whole, LONGLONG_LOW, LONGLONG_HIGH},
    {"single", "Single", BuiltinType::Single},
    {"double", "Double", BuiltinType::Double},
    {"currency", "Currency", BuiltinType::Currency},
    {"decimal", "Decimal", BuiltinType::Double},
    {"string", "String", BuiltinType::Text},
    {"boolean", "Boolean", BuiltinType::Logical},
    {"date", "Date", BuiltinType::Day},
    {"variant", "Variant", BuiltinType::Any},
};
static_assert(std::size(BUILTIN_TYPES) == VARIANT_TAG && BUILTIN_TYPES[VARIANT_TAG - 1].kind == BuiltinType::Any);
static_assert(BUILTIN_TYPES[STRING_TAG - 1].kind == BuiltinType::Text);
constexpr uint8_t LONGLONG_TAG = 4, LONGPTR_TAG = 5;
static_assert(BUILTIN_TYPES[LONGLONG_TAG - 1].name == "longlong" && BUILTIN_TYPES[LONGPTR_TAG - 1].name == "longptr");

const BuiltinType* builtin_type(std::string_view type) {
    for (const auto& t : BUILTIN_TYPES)
        if (t.name == type) return &t;
    return nullptr;
}

// A declared type as the variable table keeps it: its position in
// BUILTIN_TYPES plus one, 0 for none.
const BuiltinType* tagged_type(uint8_t tag) {
    return tag == 0 || tag > std::size(BUILTIN_TYPES) ? nullptr : &BUILTIN_TYPES[tag - 1];
}

// TypeName of a value by its kind alone. One whole-number kind stands for
// VBA's Integer, Long and LongLong: it answers "Long".
std::string_view kind_type_name(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Integer: return "Long";
        case Variant::Kind::Float: return "Double";
        case Variant::Kind::Str: return "String";
        case Variant::Kind::Boolean: return "Boolean";
        case Variant::Kind::Date: return "Date";
        case Variant::Kind::Error: return "Error";
        case Variant::Kind::Empty: return "Empty";
        case Variant::Kind::Null: return "Null";
        case Variant::Kind::Array:
        case Variant::Kind::VbaArray: return "Variant()";
        case Variant::Kind::Record: return "Object";
    }
    return "Variant";
}

// Whether a value of this kind is what a variable of type `t` holds: one
// whole-number kind and one fractional kind stand for all numeric types, and
// a Date with a time of day is a number here.
bool holds_kind_of(const BuiltinType& t, const Variant& v) {
    switch (t.kind) {
        case BuiltinType::Whole: return v.is_integer();
        case BuiltinType::Single:
        case BuiltinType::Double:
        case BuiltinType::Currency: return v.is_integer() || v.is_float();
        case BuiltinType::Text: return v.is_str();
        case BuiltinType::Logical: return v.is_bool();
        case BuiltinType::Day: return v.is_date() || v.is_float() || v.is_integer();
        case BuiltinType::Any: return false;
    }
    return false;
}

Variant empty_value(const BuiltinType& t) {
    switch (t.kind) {
        case BuiltinType::Whole: return Variant(int64_t{0});
        case BuiltinType::Single:
        case BuiltinType::Double:
        case BuiltinType::Currency: return Variant(0.0);
        case BuiltinType::Text: return Variant(std::string());
        case BuiltinType::Logical: return Variant(false);
        case BuiltinType::Day: return Variant::date(0);
        case BuiltinType::Any: break;
    }
    return Variant();
}

// ---- Conversions of assignment ----

// Whole numbers an i64 holds exactly as a double, and those a float does.
constexpr int64_t DOUBLE_EXACT = int64_t{1} << 53, SINGLE_EXACT = int64_t{1} << 24;
// The largest amount a Currency holds.
constexpr double CURRENCY_MAX = 922337203685477.5807;
// VBA's Dates run from the year 100 to 9999.
constexpr double DATE_LOW = -657434.0;

Failure type_mismatch() { return vba_error("Type mismatch"); }
Failure overflow() { return vba_error("Overflow"); }

// The number a value converts to for a numeric type: text must read as one.
Result<double> number_of(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Null: return vba_error("Invalid use of Null");
        case Variant::Kind::Error: return type_mismatch();
        case Variant::Kind::Str:
            if (auto d = vba_number_text(v.as_str())) return *d;
            return vba_number_text_overflows(v.as_str()) ? overflow() : type_mismatch();
        default: return vba_to_f64(v);
    }
}

// Rounded half to even within [low, high].
Result<int64_t> whole_in(double d, const BuiltinType& t) {
    const double r = std::nearbyint(d);
    if (!(r >= t.low && r <= t.high)) return overflow();
    // 2^63 itself is past LongLong's range, which ends one below it.
    if (r >= 9223372036854775807.0) return overflow();
    return static_cast<int64_t>(r);
}

Result<double> single_of(double d) {
    if (!std::isfinite(d) || std::fabs(d) > double(FLT_MAX)) return overflow();
    return double(static_cast<float>(d));
}

Result<double> currency_of(double d) {
    if (!std::isfinite(d) || std::fabs(d) > CURRENCY_MAX) return overflow();
    return std::nearbyint(d * 10000.0) / 10000.0;
}

// A number as a Date: a whole day this system's Dates hold, else the number
// (a time of day, a day before 1900).
Result<Variant> day_of(double d) {
    if (!std::isfinite(d) || d < DATE_LOW || d >= double(verdamo_types::MAX_DATE_SERIAL) + 1) return overflow();
    if (d >= 0 && d == std::trunc(d)) return Variant::date(int64_t(d));
    return number_result(d);
}

Result<Variant> text_of(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Null: return vba_error("Invalid use of Null");
        case Variant::Kind::Error: return type_mismatch();
        default: return Variant(vba_display(v));
    }
}

Result<Variant> logical_of(const Variant& v) {
    if (v.is_str()) {
        if (auto b = vba_bool_word(v.as_str())) return Variant(*b);
    }
    const double d = VD_TRY(number_of(v));
    return Variant(d != 0.0);  // NaN counts as non-zero
}

Result<Variant> date_of(const Variant& v) {
    if (v.is_str()) {
        const auto t = verdamo_types::read_text_value(v.as_str());
        if (!t) return type_mismatch();
        return day_of(t->value);
    }
    return day_of(VD_TRY(number_of(v)));
}

Result<Variant> converted(const BuiltinType& t, const Variant& v) {
    if (v.is_empty()) return empty_value(t);
    switch (t.kind) {
        case BuiltinType::Whole:
            if (v.is_integer()) {
                const int64_t i = v.as_int();
                if (double(i) < t.low || double(i) > t.high) return overflow();
                return v;
            }
            return Variant(VD_TRY(whole_in(VD_TRY(number_of(v)), t)));
        case BuiltinType::Single:
            if (v.is_integer() && v.as_int() >= -SINGLE_EXACT && v.as_int() <= SINGLE_EXACT) return v;
            if (v.is_float()) return Variant(VD_TRY(single_of(v.as_float())));
            return number_result(VD_TRY(single_of(VD_TRY(number_of(v)))));
        case BuiltinType::Double:
            if ((v.is_integer() && v.as_int() >= -DOUBLE_EXACT && v.as_int() <= DOUBLE_EXACT) || v.is_float()) return v;
            return number_result(VD_TRY(number_of(v)));
        case BuiltinType::Currency:
            if (v.is_integer() && std::fabs(double(v.as_int())) <= CURRENCY_MAX) return v;
            if (v.is_float()) return Variant(VD_TRY(currency_of(v.as_float())));
            return number_result(VD_TRY(currency_of(VD_TRY(number_of(v)))));
        case BuiltinType::Text:
            if (v.is_str()) return v;
            return text_of(v);
        case BuiltinType::Logical:
            if (v.is_bool()) return v;
            return logical_of(v);
        case BuiltinType::Day:
            if (v.is_date()) return v;
            return date_of(v);
        case BuiltinType::Any: break;
    }
    return v;
}

}  // namespace

std::optional<Variant> typed_default(std::string_view type) {
    const BuiltinType* t = builtin_type(type);
    if (!t) return std::nullopt;
    return empty_value(*t);
}

bool tag_default(uint8_t tag, Variant& out) {
    const BuiltinType* t = tagged_type(tag);
    if (!t) return false;
    out = empty_value(*t);
    return true;
}

void fill_typed_elements(verdamo_types::VbaArray& a, std::string_view type) {
    if (auto d = typed_default(type); d && !d->is_empty()) {
        for (auto& e : a.elements)
            if (e.is_empty()) e = *d;
        // Finished, then weighed: the next statement notices a deadline it passed.
        verdamo_types::work_charge_later(a.elements.size() / verdamo_types::WORK_UNIT_ELEMENTS);
    }
}

Status convert_declared(uint8_t tag, Variant& v) {
    const BuiltinType* t = tagged_type(tag);
    // Arrays and records stay as they are: an array declared with a type
    // takes a whole array (a(), Split's), and VBA compiles no other case.
    if (!t || t->kind == BuiltinType::Any || v.is_array() || v.is_vba_array() || v.is_record()) return {};
    // A text is a String already: copied, a long one would be held twice
    // while the statement stores it, beyond what the memory budget counts.
    if (t->kind == BuiltinType::Text && v.is_str()) return {};
    v = VD_TRY(converted(*t, v));
    return {};
}

bool convert_declared_scalar(uint8_t tag, Scalar& s) {
    const BuiltinType* t = tagged_type(tag);
    if (!t || t->kind == BuiltinType::Any) return true;
    if (s.kind == Variant::Kind::Empty) {
        switch (t->kind) {
            case BuiltinType::Whole: s = Scalar::integer(0); return true;
            case BuiltinType::Single:
            case BuiltinType::Double:
            case BuiltinType::Currency: s = Scalar::number(0.0); return true;
            case BuiltinType::Logical: s = Scalar::boolean(false); return true;
            default: return false;
        }
    }
    const double d = s.f64();
    switch (t->kind) {
        case BuiltinType::Whole: {
            if (s.kind == Variant::Kind::Integer) return double(s.i) >= t->low && double(s.i) <= t->high;
            const double r = std::nearbyint(d);
            if (!(r >= t->low && r <= t->high) || r >= 9223372036854775807.0) return false;
            s = Scalar::integer(static_cast<int64_t>(r));
            return true;
        }
        case BuiltinType::Single:
            if (s.kind == Variant::Kind::Integer && s.i >= -SINGLE_EXACT && s.i <= SINGLE_EXACT) return true;
            if (!std::isfinite(d) || std::fabs(d) > double(FLT_MAX)) return false;
            s = s.kind == Variant::Kind::Float ? Scalar::number(double(static_cast<float>(d)))
                                               : number_scalar(double(static_cast<float>(d)));
            return true;
        case BuiltinType::Double:
            if (s.kind == Variant::Kind::Float || (s.kind == Variant::Kind::Integer && s.i >= -DOUBLE_EXACT && s.i <= DOUBLE_EXACT))
                return true;
            s = number_scalar(d);
            return true;
        case BuiltinType::Currency:
            if (!std::isfinite(d) || std::fabs(d) > CURRENCY_MAX) return false;
            if (s.kind == Variant::Kind::Integer) return true;
            if (s.kind == Variant::Kind::Float) {
                s = Scalar::number(std::nearbyint(d * 10000.0) / 10000.0);
            } else {
                s = number_scalar(d);
            }
            return true;
        case BuiltinType::Logical: s = Scalar::boolean(s.truthy()); return true;
        default: return false;
    }
}

uint8_t element_tag_for(uint8_t tag) {
    if (!converts(tag)) return 0;
    return tag == LONGPTR_TAG ? LONGLONG_TAG : tag;
}

uint8_t declared_type_tag(std::string_view type) {
    if (type.empty()) return 0;
    const BuiltinType* t = builtin_type(verdamo_types::ascii_lower(type));
    return t ? static_cast<uint8_t>(t - BUILTIN_TYPES + 1) : 0;
}

void note_declared_type(Vm& vm, const std::string& name, std::string_view type) {
    NameSlot hint = NO_SLOT;
    vm.globals.slot(name, hint).tag = declared_type_tag(type);
}

std::string_view declared_type(const Vm& vm, const std::string& name) {
    const BuiltinType* t = tagged_type(vm.globals.tag_of(name));
    return t ? t->name : std::string_view();
}

std::string value_type_name(const Vm& vm, const Variant& v, const std::string* variable) {
    if (variable) {
        if (const BuiltinType* t = tagged_type(vm.globals.tag_of(*variable))) {
            // A typed array: its element type; Variant elements hold anything.
            if (v.is_vba_array()) return std::string(t->type_name) + "()";
            if (holds_kind_of(*t, v)) return std::string(t->type_name);
        }
    }
    return std::string(kind_type_name(v));
}

std::string object_type_name(const Vm& vm, const ObjectRef& obj) {
    if (obj.is_nothing()) return "Nothing";
    if (const auto* c = std::get_if<ObjectRef::ClassInstance>(&obj.value)) {
        auto inst = vm.class_instances.find(c->id);
        if (inst == vm.class_instances.end()) return "Nothing";
        auto def = vm.classes.find(inst->second.class_name);
        return def == vm.classes.end() ? inst->second.class_name : def->second.display_name;
    }
    return std::string(object_kind_name(obj));
}

}  // namespace vm::interp
