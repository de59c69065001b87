#pragma once
// Arguments of class procedure calls: a value or an object, bound over all
// three variable tables so a parameter hides a variable of either kind.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/variant.h"
#include "vm/macro/object_ref.h"

namespace vm {

struct RuntimeArg {
    std::variant<verdamo_types::Variant, ObjectRef> value;
};

// What a parameter name held in each table before the call.
struct SavedRuntimeBinding {
    std::string name;
    std::optional<verdamo_types::Variant> value;
    std::optional<ObjectRef> object;
    std::optional<std::string> object_type;
};

}  // namespace vm
