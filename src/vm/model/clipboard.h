#pragma once
// What a macro's Copy left for a later Paste: values only, per copied area.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/variant.h"
#include "vm/model/geometry.h"
#include "vm/model/source_location.h"

namespace vm {

using ValueGrid = std::vector<std::vector<verdamo_types::Variant>>;

struct ClipboardState {
    // The source as the copying statement named it; paste resolves it again
    // for the merge-layout check.
    std::string source_address;
    std::string source_sheet;
    ValueGrid values;  // the single area's grid; empty when several areas were copied
    std::vector<Rect> areas;
    std::vector<ValueGrid> area_values;
    std::optional<SourceOffsets> copy_span;            // the copying statement's, when a macro ran it
    std::pair<uint32_t, uint32_t> first_area_size;    // rows, columns
};

}  // namespace vm
