#pragma once
// Text-level XML editing: find an element by local name and cut it out as
// raw text (a span), read an attribute of a span's first tag, and build new
// texts with an attribute set or a child replaced, removed or inserted.
// Everything outside the edited piece stays byte for byte. Comments, CDATA
// sections and processing instructions are never taken for live markup.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reader {

struct OpenTag {
    size_t start = 0;  // the '<'
    size_t close = 0;  // the '>' that ends the tag
    std::string_view name;

    // Everything between the end of the name and close.
    std::string_view attr_text(std::string_view text) const;
    bool self_closing(std::string_view text) const;
};

// Fixed sibling orders of the children the system inserts.
extern const std::vector<std::string_view> TABLE_CHILD_ORDER;   // autoFilter ... tableStyleInfo
extern const std::vector<std::string_view> BORDER_CHILD_ORDER;  // left ... diagonal
extern const std::vector<std::string_view> XF_CHILD_ORDER;      // alignment, protection

inline constexpr std::string_view RELATIONSHIPS_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::optional<OpenTag> find_next_open_tag(std::string_view text, size_t from);

// A direct child of a document's root, cut out whole: nested elements are
// counted, so a child holding another element of its own name (controls in
// an mc:AlternateContent inside another) ends at its own end tag.
struct RawChild {
    std::string local;  // local name
    std::string_view raw;
};
// In document order; nothing when the root is not `root_local` or an element
// does not end.
std::optional<std::vector<RawChild>> root_children(std::string_view text, std::string_view root_local);

std::optional<std::string> extract_raw_element(std::string_view text, std::string_view local);
std::vector<std::string> extract_all_raw_elements(std::string_view text, std::string_view local);
std::vector<std::string> extract_records(std::string_view text, std::string_view container, std::string_view record);
std::optional<std::string> extract_root_attrs(std::string_view text, std::string_view local);

std::optional<std::string> span_attr_str(std::string_view span, std::string_view name);
uint32_t span_attr_u32(std::string_view span, std::string_view name);
bool root_tag_has_rid(std::string_view span);

std::string with_attr(std::string_view span, std::string_view name, std::string_view value);
std::string with_child(std::string_view parent, std::string_view child, const std::optional<std::string>& new_child);
std::string with_ordered_child(std::string_view parent, std::string_view child,
                               const std::vector<std::string_view>& order,
                               const std::optional<std::string>& new_child);
std::string insert_before_close(std::string_view span, std::string_view insert);

// A span of a text and what replaces it.
struct SpanEdit {
    size_t begin = 0, end = 0;
    std::string with;
};
// The text with the edits made; they are in ascending order and do not overlap.
std::string apply_span_edits(std::string_view text, const std::vector<SpanEdit>& edits);
std::optional<std::string> ensure_r_prefix_bound(std::string_view root_attrs);

}  // namespace reader
