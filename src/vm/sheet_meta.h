#pragma once
// Per-sheet records beside the cells: where a sheet came from, its
// visibility state and its hidden rows and columns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vm/geometry.h"

namespace vm {

struct WorksheetOrigin {
    std::optional<std::string> sheet_id;
    std::optional<std::string> relationship_id;
    std::optional<std::string> part_path;
    std::optional<std::string> display_name;
};

enum class SheetState : uint8_t { Visible, Hidden, VeryHidden };

// Runs in the order they were added; neither sorted nor merged.
struct SheetVisibility {
    std::vector<Interval> rows;
    std::vector<Interval> cols;
};

enum class ExternalLinksPolicy : uint8_t { Preserve, Reject, Drop };

}  // namespace vm
