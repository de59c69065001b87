#pragma once
// Setters of the edits to existing chart parts: each checks the model, the
// part path and its value, then records the edit; nothing is read from the
// package until a save applies it.
#include <string_view>

#include "types/result.h"

namespace vm {

class Vm;

// 0 to 16,384 bytes without control characters; replaces an earlier title.
verdamo_types::Status set_chart_title(Vm& vm, std::string_view chart_part, std::string_view text);

}  // namespace vm
