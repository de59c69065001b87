#pragma once
// The row, column and sheet edits made since loading, in order. The model
// shifts its own records at once; the saver replays this list on what it
// carries raw from the source package (hyperlinks, comments, drawings,
// extension lists), sheet by sheet, so a rename never hides a row edit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/limits.h"
#include "types/result.h"

namespace vm {

struct LayoutEdit {
    // Copy: `sheet` copied as `new_name`, whose history starts from the
    // source's; nothing changes for the source or any other sheet.
    enum class Kind : uint8_t { Lines, Rename, Move, Delete, Copy };
    Kind kind = Kind::Lines;
    std::string sheet;  // the sheet's key when the edit was made
    // Lines: rows or columns inserted (else deleted) at `at`, `count` of them.
    bool rows = true;
    bool insert = true;
    uint32_t at = 0, count = 0;
    std::string new_name;  // Rename: the name the sheet was given; Copy: the copy's name
};

// Past this many edits the list stops growing and is marked incomplete: a
// save that needs it then refuses rather than shift carried parts wrongly.
constexpr size_t MAX_LAYOUT_EDITS = limits::LAYOUT_EDITS.value;

struct LayoutEdits {
    std::vector<LayoutEdit> list;
    bool incomplete = false;

    void add(LayoutEdit e);
    // Fails once the list stopped growing (a save cannot replay it).
    verdamo_types::Status check_complete() const;
    // No row, column, move or delete edit: only renames (and copies), or nothing.
    bool only_renames() const;
    // The row and column edits of the sheet now keyed `key`, oldest first,
    // followed back through its renames, and for a copy through the sheet it
    // was copied from up to the copy; none from a sheet that held the key
    // before (deleted or renamed away).
    std::vector<const LayoutEdit*> line_edits_of(std::string_view key) const;
};

}  // namespace vm
