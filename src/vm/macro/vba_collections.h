#pragma once
// The Collection and Dictionary objects that live on the interpreter's heaps.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/variant.h"
#include "vm/macro/object_ref.h"

namespace vm {

using CollectionValue = std::variant<verdamo_types::Variant, ObjectRef>;

struct VbaCollection {
    struct Item {
        CollectionValue value;
        std::optional<std::string> key;
    };
    std::vector<Item> items;
};

struct VbaDictionary {
    std::vector<std::pair<verdamo_types::Variant, CollectionValue>> entries;
};

}  // namespace vm
