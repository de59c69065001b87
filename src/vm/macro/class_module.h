#pragma once
// Registered class modules and their live instances.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/variant.h"
#include "vm/macro/object_array.h"
#include "vm/macro/object_ref.h"
#include "types/keyed_hash.h"

namespace parser::ast {
struct Program;
struct SubDef;
struct FuncDef;
struct PropertyDef;
struct ClassFieldDef;
}

namespace vm {

struct ClassDefinition {
    std::string name;
    // The name as the module spells it, which TypeName gives.
    std::string display_name;
    // The class module as registered: its fields, procedures and Implements
    // names. Immutable, so forks share it.
    std::shared_ptr<const parser::ast::Program> module;
    // Lookup tables into `module` (which they share): members by lower-case
    // name, properties per kind (Get, Let, Set).
    verdamo_types::TextMap<const parser::ast::ClassFieldDef*> fields;
    verdamo_types::TextMap<const parser::ast::SubDef*> subs;
    verdamo_types::TextMap<const parser::ast::FuncDef*> functions;
    verdamo_types::TextMap<const parser::ast::PropertyDef*> properties[3];
    // The fields declared as arrays (Private vals(1 To 3) As Long), by their
    // names of their own in the procedures (parser::array_field_name), which
    // each instance keeps among its `statics` while no procedure of it runs.
    std::vector<std::pair<std::string, const parser::ast::ClassFieldDef*>> array_fields;
};

// What one variable holds in the variable tables, set aside: its value and
// declared type's tag, its object and declared object type, its object array.
struct KeptVariable {
    std::optional<verdamo_types::Variant> value;
    uint8_t tag = 0;
    std::optional<ObjectRef> object;
    std::optional<std::string> type;
    std::optional<ObjectArray> array;
};

struct ClassInstance {
    std::string class_name;
    verdamo_types::TextMap<verdamo_types::Variant> fields;
    verdamo_types::TextMap<ObjectRef> object_fields;
    // The Static variables of its class's procedures (VBA keeps them with
    // the object), by their names in the variable table, while no call of
    // their procedure on this instance runs; and its array fields, by their
    // names, while no procedure of it runs.
    verdamo_types::TextMap<KeptVariable> statics;
};

}  // namespace vm
