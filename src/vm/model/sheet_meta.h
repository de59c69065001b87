#pragma once
// Per-sheet records beside the cells: where a sheet came from, its
// visibility state and its hidden rows and columns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vm/model/geometry.h"

namespace vm {

struct WorksheetOrigin {
    std::optional<std::string> sheet_id;
    std::optional<std::string> relationship_id;
    std::optional<std::string> part_path;
    std::optional<std::string> display_name;
    // A copy made by copy_sheet: the loaded worksheet part it was copied from
    // (through copies of copies), whose comments, hyperlinks and conditional
    // formats a save writes for it.
    std::optional<std::string> copied_from;
};

enum class SheetState : uint8_t { Visible, Hidden, VeryHidden };

// Which lines one list of hidden runs covers, as one bit per line up to the
// grid's last row, so that asking whether a line is hidden costs a lookup
// instead of a walk over every run. It follows the runs through the hide and
// show operations; any other writer of the runs calls
// SheetVisibility::invalidate_index() (a cheap fingerprint of the list also
// catches appends and removals made behind its back).
struct HiddenLineIndex {
    std::vector<uint64_t> bits;  // bit (line - 1)
    bool valid = false;
    size_t synced_size = 0;
    Interval synced_first, synced_last;
};

// Runs in the order they were added; neither sorted nor merged.
struct SheetVisibility {
    std::vector<Interval> rows;
    std::vector<Interval> cols;
    HiddenLineIndex row_index;
    HiddenLineIndex col_index;
    void invalidate_index() {
        row_index.valid = false;
        col_index.valid = false;
    }
};

enum class ExternalLinksPolicy : uint8_t { Preserve, Reject, Drop };

}  // namespace vm
