#pragma once
// The direct children of a part's root element, cut out as raw text, and their
// places in a fixed schema order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/xml_span.h"

namespace save {

using reader::RawChild;
using reader::root_children;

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
