#pragma once
// What a macro's Copy left for a later Paste.
#include <string>
#include <vector>

#include "types/variant.h"
#include "vm/geometry.h"

namespace vm {

struct ClipboardState {
    std::string source_text;
    std::string source_sheet;
    std::vector<Rect> areas;
    std::vector<std::vector<std::vector<verdamo_types::Variant>>> values;  // per area, rows of values
};

}  // namespace vm
