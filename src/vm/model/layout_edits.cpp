#include "vm/model/layout_edits.h"

#include <algorithm>

#include "types/unicode.h"

namespace vm {

void LayoutEdits::add(LayoutEdit e) {
    if (list.size() >= MAX_LAYOUT_EDITS) {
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
    return !incomplete && std::all_of(list.begin(), list.end(), [](const LayoutEdit& e) {
               return e.kind == LayoutEdit::Kind::Rename || e.kind == LayoutEdit::Kind::Copy;
           });
}

std::vector<const LayoutEdit*> LayoutEdits::line_edits_of(std::string_view key) const {
    std::vector<const LayoutEdit*> out;
    std::string cur(key);
    for (size_t i = list.size(); i-- > 0;) {
        const LayoutEdit& e = list[i];
        if ((e.kind == LayoutEdit::Kind::Rename || e.kind == LayoutEdit::Kind::Copy) &&
            verdamo_types::sheet_key(e.new_name) == cur) {
            cur = e.sheet;
        } else if (e.sheet == cur) {
            // Deleted or renamed away: an earlier sheet under this key, not this one.
            if (e.kind == LayoutEdit::Kind::Delete || e.kind == LayoutEdit::Kind::Rename) break;
            if (e.kind == LayoutEdit::Kind::Lines) out.push_back(&e);
        }
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace vm
