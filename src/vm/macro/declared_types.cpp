// Declared types of variables: the empty value a typed declaration starts
// with, and the type names TypeName gives. Assignments stay untyped: a
// declared type only decides where a variable starts and what TypeName says.
#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// The built-in types by lower-case name, with TypeName's spelling.
struct BuiltinType {
    std::string_view name;
    std::string_view type_name;
    enum Kind : uint8_t { Whole, Fraction, Text, Logical, Day, Any } kind;
};

constexpr BuiltinType BUILTIN_TYPES[] = {
    {"byte", "Byte", BuiltinType::Whole},         {"integer", "Integer", BuiltinType::Whole},
    {"long", "Long", BuiltinType::Whole},         {"longlong", "LongLong", BuiltinType::Whole},
    {"longptr", "LongLong", BuiltinType::Whole},  {"single", "Single", BuiltinType::Fraction},
    {"double", "Double", BuiltinType::Fraction},  {"currency", "Currency", BuiltinType::Fraction},
    {"decimal", "Decimal", BuiltinType::Fraction}, {"string", "String", BuiltinType::Text},
    {"boolean", "Boolean", BuiltinType::Logical}, {"date", "Date", BuiltinType::Day},
    {"variant", "Variant", BuiltinType::Any},
};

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

// Whether a value of this kind can be what a variable of type `t` holds
// (assignments convert nothing, so a typed variable may hold anything).
bool holds_kind_of(const BuiltinType& t, const Variant& v) {
    switch (t.kind) {
        case BuiltinType::Whole: return v.is_integer();
        case BuiltinType::Fraction: return v.is_integer() || v.is_float();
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
        case BuiltinType::Fraction: return Variant(0.0);
        case BuiltinType::Text: return Variant(std::string());
        case BuiltinType::Logical: return Variant(false);
        case BuiltinType::Day: return Variant::date(0);
        case BuiltinType::Any: break;
    }
    return Variant();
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
