#pragma once
// Registered class modules and their live instances.
#include <string>
#include <unordered_map>

#include "types/variant.h"
#include "vm/object_ref.h"

namespace vm {

struct ClassDefinition {
    std::string name;
};

struct ClassInstance {
    std::string class_name;
    std::unordered_map<std::string, verdamo_types::Variant> fields;
    std::unordered_map<std::string, ObjectRef> object_fields;
};

}  // namespace vm
