#pragma once
// Setters of the edits to the pivot cache definitions of a loaded package:
// each checks the model, the part path and its values, then records the edit;
// the save applies it to the part's text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace vm {

class Vm;

// A new worksheet source: the sheet (an existing worksheet, up to 31
// characters) and/or the A1 range. Replaces every earlier edit of the part,
// captions and the refresh flag included.
verdamo_types::Status set_pivot_worksheet_source(Vm& vm, std::string_view cache_part,
                                                 const std::optional<std::string>& sheet,
                                                 const std::optional<std::string>& reference);
// 1 to 16,384 bytes without control characters; the field index is checked at save.
verdamo_types::Status set_pivot_cache_field_caption(Vm& vm, std::string_view cache_part, size_t field_index,
                                                    std::string_view caption);
verdamo_types::Status set_pivot_cache_refresh_on_load(Vm& vm, std::string_view cache_part, bool enabled);

}  // namespace vm
