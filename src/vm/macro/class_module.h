#pragma once
// Registered class modules and their live instances.
#include <memory>
#include <string>
#include <unordered_map>

#include "types/variant.h"
#include "vm/macro/object_ref.h"

namespace parser::ast {
struct Program;
}

namespace vm {

struct ClassDefinition {
    std::string name;
    // The class module as registered: its fields, procedures and Implements
    // names. Immutable, so forks share it.
    std::shared_ptr<const parser::ast::Program> module;
};

struct ClassInstance {
    std::string class_name;
    std::unordered_map<std::string, verdamo_types::Variant> fields;
    std::unordered_map<std::string, ObjectRef> object_fields;
};

}  // namespace vm
