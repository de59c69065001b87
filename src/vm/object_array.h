#pragma once
// An array declared with an object element type.
#include <vector>

#include "types/variant.h"
#include "vm/object_ref.h"

namespace vm {

struct ObjectArray {
    std::vector<verdamo_types::ArrayBound> bounds;
    std::vector<ObjectRef> elements;
};

}  // namespace vm
