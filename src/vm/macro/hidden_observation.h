#pragma once
// What the macro diagnosis learns about hidden lines inside the area a macro
// last copied.
#include <cstdint>
#include <string>
#include <vector>

#include "vm/model/geometry.h"

namespace vm {

struct HiddenCellsObservation {
    std::string source_sheet;
    std::string source_text;
    uint32_t rows = 0;
    uint32_t cols = 0;
    std::vector<Interval> hidden_rows;  // clipped to the copied area
    std::vector<Interval> hidden_cols;
    uint64_t total_cells = 0;
    uint64_t visible_cells = 0;
};

}  // namespace vm
