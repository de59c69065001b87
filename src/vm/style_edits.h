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

namespace vm {

// Folds a later edit into an earlier one, part by part: what the later edit
// sets replaces or refines the earlier part; what it leaves out stays.
void merge_style_attr_edit(StyleAttrEdit& into, const StyleAttrEdit& later);

}  // namespace vm
