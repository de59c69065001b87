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

#include "types/address.h"
#include "types/limits.h"
#include "types/result.h"

namespace vm {

struct LayoutEdit {
    // Copy: `sheet` copied as `new_name`, whose history starts from the
    // source's; nothing changes for the source or any other sheet.
    // Shift: cells inserted or deleted with a shift, a Lines edit made only
    // across the lines `across_first`..`across_last` of the other axis.
    // Block: the cells of `block` moved by (`block_rows`, `block_cols`).
    enum class Kind : uint8_t { Lines, Rename, Move, Delete, Copy, Shift, Block };
    Kind kind = Kind::Lines;
    std::string sheet;  // the sheet's key when the edit was made
    // Lines, Shift: rows or columns inserted (else deleted) at `at`, `count` of them.
    bool rows = true;
    bool insert = true;
    uint32_t at = 0, count = 0;
    std::string new_name;  // Rename: the name the sheet was given; Copy: the copy's name
    uint32_t across_first = 0, across_last = 0;
    verdamo_types::Rect block{};
    int64_t block_rows = 0, block_cols = 0;
};

// The edit of the cells of `source` on the sheet `key` moved by (rows, cols).
LayoutEdit block_move_edit(const std::string& key, const verdamo_types::Rect& source, int64_t rows, int64_t cols);
// Cells inserted or deleted with a shift: `edit` made across the lines
// `across_first`..`across_last` of the other axis.
LayoutEdit shift_edit(const std::string& key, bool rows, bool insert, uint32_t at, uint32_t count,
                      uint32_t across_first, uint32_t across_last);

// Past this many edits the list stops growing and is marked incomplete: a
// save that needs it then refuses rather than shift carried parts wrongly.
constexpr size_t MAX_LAYOUT_EDITS = limits::LAYOUT_EDITS.value;

struct LayoutEdits {
    std::vector<LayoutEdit> list;
    bool incomplete = false;

    void add(LayoutEdit e);
    // Fails once the list stopped growing (a save cannot replay it).
    verdamo_types::Status check_complete() const;
    // No row, column, sheet move or delete edit: only renames (and copies,
    // moved or shifted cells, which charts and pivot caches follow), or nothing.
    bool only_renames() const;
    // Some cells were moved or shifted within their sheet (Block, Shift).
    bool cells_moved() const;
    // The row and column edits of the sheet now keyed `key`, oldest first,
    // followed back through its renames, and for a copy through the sheet it
    // was copied from up to the copy; none from a sheet that held the key
    // before (deleted or renamed away).
    std::vector<const LayoutEdit*> line_edits_of(std::string_view key) const;
    // The same with the sheet's moved and shifted cells (Block, Shift) among
    // them, for what follows its cells rather than its lines.
    std::vector<const LayoutEdit*> cell_edits_of(std::string_view key) const;
};

}  // namespace vm
