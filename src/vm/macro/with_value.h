#pragma once
// The evaluated subject of an open With block.
#include <variant>

#include "types/variant.h"
#include "vm/macro/object_ref.h"

namespace vm {

struct WithValue {
    std::variant<verdamo_types::Variant, ObjectRef> subject;
};

}  // namespace vm
