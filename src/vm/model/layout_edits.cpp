/*
 * Builds edit records, appends them to a capped journal and answers questions about it. The
 * per-sheet queries share one backward walk that follows a sheet's key through renames and copies,
 * so edits must be added in the order they were made.
 */
#include "vm/model/layout_edits.h"

#include <algorithm>

#include "types/unicode.h"

namespace vm {

LayoutEdit block_move_edit(const std::string& key, const verdamo_types::Rect& source, int64_t rows, int64_t cols) {
    LayoutEdit e;
    e.kind = LayoutEdit::Kind::Block;
    e.sheet = key;
    e.block = source;
    e.block_rows = rows;
    e.block_cols = cols;
    return e;
}

LayoutEdit shift_edit(const std::string& key, bool rows, bool insert, uint32_t at, uint32_t count,
                      uint32_t across_first, uint32_t across_last) {
    // The braces fill the fields in declaration order, the last one being an empty new_name, so
    // reordering LayoutEdit's fields breaks this line.
    LayoutEdit e{LayoutEdit::Kind::Shift, key, rows, insert, at, count, {}};
    e.across_first = across_first;
    e.across_last = across_last;
    return e;
}

void LayoutEdits::add(LayoutEdit e) {
    if (list.size() >= MAX_LAYOUT_EDITS) {
        // The edit is dropped and the mark stays set, so the list is then only a prefix of what
        // happened.
        incomplete = true;
        return;
    }
    list.push_back(std::move(e));
}

verdamo_types::Status LayoutEdits::check_complete() const {
    if (incomplete) return verdamo_types::failf(limits::LAYOUT_EDITS.message, limits::LAYOUT_EDITS.value);
    return {};
}

bool LayoutEdits::only_renames() const {
    // An incomplete list answers false, since a dropped edit may have been of another kind; an
    // empty complete one answers true.
    return !incomplete && std::all_of(list.begin(), list.end(), [](const LayoutEdit& e) {
               return e.kind == LayoutEdit::Kind::Rename || e.kind == LayoutEdit::Kind::Copy ||
                      e.kind == LayoutEdit::Kind::Shift || e.kind == LayoutEdit::Kind::Block;
           });
}

bool LayoutEdits::cells_moved() const {
    return std::any_of(list.begin(), list.end(), [](const LayoutEdit& e) {
        return e.kind == LayoutEdit::Kind::Shift || e.kind == LayoutEdit::Kind::Block;
    });
}

namespace {

// The edits of the sheet now keyed `key` whose kind `take` accepts, oldest
// first, followed back through its renames and copies.
template <typename Take>
std::vector<const LayoutEdit*> edits_of(const std::vector<LayoutEdit>& list, std::string_view key, Take take) {
    std::vector<const LayoutEdit*> out;
    std::string cur(key);
    for (size_t i = list.size(); i-- > 0;) {
        const LayoutEdit& e = list[i];
        // Tested before the break below, so a rename that leaves the key unchanged continues the
        // walk. With Lines on a, a renamed b, Lines on b, asking for b takes edit 2, switches to
        // a, then takes edit 0.
        if ((e.kind == LayoutEdit::Kind::Rename || e.kind == LayoutEdit::Kind::Copy) &&
            verdamo_types::sheet_key(e.new_name) == cur) {
            cur = e.sheet;
        } else if (e.sheet == cur) {
            // Deleted or renamed away: an earlier sheet under this key, not this one.
            if (e.kind == LayoutEdit::Kind::Delete || e.kind == LayoutEdit::Kind::Rename) break;
            if (take(e.kind)) out.push_back(&e);
        }
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

// The pointers refer into `list`, so a later add may leave them dangling.
std::vector<const LayoutEdit*> LayoutEdits::line_edits_of(std::string_view key) const {
    return edits_of(list, key, [](LayoutEdit::Kind k) { return k == LayoutEdit::Kind::Lines; });
}

std::vector<const LayoutEdit*> LayoutEdits::cell_edits_of(std::string_view key) const {
    return edits_of(list, key, [](LayoutEdit::Kind k) {
        return k == LayoutEdit::Kind::Lines || k == LayoutEdit::Kind::Shift || k == LayoutEdit::Kind::Block;
    });
}

}  // namespace vm
