#pragma once
// A pending partial style change, resolved into style records at save.
#include <optional>
#include <string>

namespace vm {

struct ProtectionEdit {
    std::optional<bool> locked;
    std::optional<bool> hidden;
};

struct StyleAttrEdit {
    std::optional<std::string> fill;
    std::optional<std::string> named_style;
    std::optional<ProtectionEdit> protection;
};

}  // namespace vm
