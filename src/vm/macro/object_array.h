#pragma once
// An array declared with an object element type.
#include <string>
#include <vector>

#include "types/variant.h"
#include "vm/macro/object_ref.h"

namespace vm {

struct ObjectArray {
    std::vector<verdamo_types::ArrayBound> bounds;
    std::string element_type;  // as declared, lower case
    std::vector<ObjectRef> elements;
};

}  // namespace vm
