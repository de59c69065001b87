#pragma once
// A place in a macro's source, line and column. The model keeps it beside
// the values a macro's Copy left, so a failing Paste can point at the Copy.
#include <cstdint>

namespace vm {

struct SourceLocation {
    uint32_t line = 0;
    uint32_t column = 0;
};

}  // namespace vm
