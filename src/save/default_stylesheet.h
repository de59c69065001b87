#pragma once
// The styles part written when a package has none of its own.
#include <string_view>

namespace save {

extern const std::string_view DEFAULT_STYLESHEET;

}  // namespace save
