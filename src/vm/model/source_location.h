#pragma once
// A statement's place in a macro's source, as character offsets. The model
// keeps the Copy's beside the values it left, so a failing Paste can point at
// the Copy.
#include <cstdint>

namespace vm {

struct SourceOffsets {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t line = 0;  // of the statement, from 1 (0: not known)
    friend bool operator==(const SourceOffsets&, const SourceOffsets&) = default;
};

}  // namespace vm
