#pragma once
// Applying one pending style edit to a cell format record: the edited font,
// fill, border and cell format records are found among the existing ones by
// their bytes or appended, never changed in place, so cells that shared the
// old record keep it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/result.h"
#include "vm/model/style_edits.h"
#include "types/keyed_hash.h"

namespace save {

// One record list with an index of its records by their bytes, so finding an
// equal record costs one hash lookup instead of a scan of the list.
class RecordList {
public:
    RecordList() = default;
    explicit RecordList(std::vector<std::string> records);
    const std::vector<std::string>& records() const { return records_; }
    size_t size() const { return records_.size(); }
    // The record at `index`, or `fallback` past the end.
    std::string_view at_or(uint32_t index, std::string_view fallback) const;
    // The index of the first record equal to `record`, appending it when none is.
    uint32_t find_or_append(std::string record);

private:
    std::vector<std::string> records_;
    verdamo_types::TextMap<uint32_t> first_index_;
};

// The lists one resolution step edits; fonts, fills and borders stay empty
// when no edit of the step touches them.
struct StyleEditLists {
    RecordList fonts;
    RecordList fills;
    RecordList borders;
    RecordList cell_xfs;
    std::vector<std::string> cell_style_xfs;  // read-only
};

std::string with_font_edit(std::string_view font, const vm::FontEdit& edit);
std::string build_border_side_span(std::string_view side, const vm::BorderSideEdit& edit);
std::string with_border_edit(std::string_view border, const vm::BorderEdit& edit);
std::string merged_alignment_span(std::string_view xf, const vm::AlignmentEdit& edit);
std::string merged_protection_span(std::string_view xf, const vm::ProtectionEdit& edit);

// Applies edits within one resolution, remembering (source format, edit) ->
// result so cells sharing both cost one lookup, and named styles by name.
class StyleEditApplier {
public:
    StyleEditApplier(std::string_view styles_xml, StyleEditLists& lists) : styles_xml_(styles_xml), lists_(lists) {}
    // The index of the resulting cell format, or the named-style failure.
    verdamo_types::Result<uint32_t> apply(uint32_t source_xf, const vm::StyleAttrEdit& edit);

private:
    verdamo_types::Result<uint32_t> apply_uncached(uint32_t source_xf, const vm::StyleAttrEdit& edit);
    std::string_view styles_xml_;
    StyleEditLists& lists_;
    verdamo_types::TextMap<uint32_t> memo_;
    verdamo_types::TextMap<std::optional<uint32_t>> named_;
};

// True when any edit needs the font, fill and border lists.
bool edit_touches_records(const vm::StyleAttrEdit& edit);

}  // namespace save
