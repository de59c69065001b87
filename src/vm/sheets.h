#pragma once
// Sheet helpers outside the record: following a renamed sheet in the values
// object variables hold.
#include <string_view>

#include "vm/object_ref.h"

namespace vm {

// A worksheet or range reference on `old_key` (byte for byte) takes `new_key`;
// every other reference is left alone.
void retarget_sheet_in_object_ref(ObjectRef& ref, std::string_view old_key, std::string_view new_key);

}  // namespace vm
