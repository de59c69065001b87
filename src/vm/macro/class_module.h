#pragma once
// Registered class modules and their live instances.
#include <memory>
#include <string>
#include <unordered_map>

#include "types/variant.h"
#include "vm/macro/object_ref.h"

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
    std::unordered_map<std::string, const parser::ast::ClassFieldDef*> fields;
    std::unordered_map<std::string, const parser::ast::SubDef*> subs;
    std::unordered_map<std::string, const parser::ast::FuncDef*> functions;
    std::unordered_map<std::string, const parser::ast::PropertyDef*> properties[3];
};

struct ClassInstance {
    std::string class_name;
    std::unordered_map<std::string, verdamo_types::Variant> fields;
    std::unordered_map<std::string, ObjectRef> object_fields;
};

}  // namespace vm
