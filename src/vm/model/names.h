#pragma once
// What a defined name may be, for every path that defines one.
#include <string_view>

namespace vm {

// A name both file formats accept: a letter, "_" or "\" first, then letters,
// digits, "_", "." or "\"; at most 255 characters; not a logical constant
// and nothing that reads as a reference (A1, R1C1, R, C).
bool valid_defined_name(std::string_view name);

}  // namespace vm
