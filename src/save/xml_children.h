#pragma once
// The direct children of a part's root element, cut out as raw text, and their
// places in a fixed schema order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace save {

struct RawChild {
    std::string local;  // local name
    std::string_view raw;
};

// Nothing when the root is not `root_local` or the text is not well formed
// enough to find each child's end (nested elements are counted).
std::optional<std::vector<RawChild>> root_children(std::string_view text, std::string_view root_local);

// (position in `order`, raw text) for each child, in document order. A child
// the order does not know takes the place of the child before it (the front
// when it comes first), so its neighbours stay around it.
std::vector<std::pair<int, std::string>> place_children(const std::vector<RawChild>& children,
                                                        const std::vector<std::string_view>& order);
int child_position(std::string_view local, const std::vector<std::string_view>& order);

// Children of CT_Worksheet and CT_Workbook in schema order.
extern const std::vector<std::string_view> WORKSHEET_CHILD_ORDER;
extern const std::vector<std::string_view> WORKBOOK_CHILD_ORDER;

}  // namespace save
