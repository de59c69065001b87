#pragma once
// A pending partial style change, resolved into style records at save. Every
// field is optional: an absent one leaves that property as the cell has it.
#include <cstdint>
#include <optional>
#include <string>

namespace vm {

struct FontEdit {
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strike;
    std::optional<double> size;
    std::optional<std::string> color;  // ARGB
    std::optional<std::string> name;
    // Every property the later edit sets replaces this one's.
    void merge_from(const FontEdit& later);
    friend bool operator==(const FontEdit&, const FontEdit&) = default;
};

// A present side with neither field set still sets the side to an empty one.
struct BorderSideEdit {
    std::optional<std::string> style;
    std::optional<std::string> color;  // ARGB
    friend bool operator==(const BorderSideEdit&, const BorderSideEdit&) = default;
};

struct BorderEdit {
    std::optional<BorderSideEdit> left, right, top, bottom, diagonal;
    // Side by side: a side the later edit names replaces this one's whole.
    void merge_from(const BorderEdit& later);
    friend bool operator==(const BorderEdit&, const BorderEdit&) = default;
};

struct AlignmentEdit {
    std::optional<std::string> horizontal;
    std::optional<std::string> vertical;
    std::optional<bool> wrap_text;
    std::optional<uint32_t> indent;
    void merge_from(const AlignmentEdit& later);
    friend bool operator==(const AlignmentEdit&, const AlignmentEdit&) = default;
};

struct ProtectionEdit {
    std::optional<bool> locked;
    std::optional<bool> hidden;
    friend bool operator==(const ProtectionEdit&, const ProtectionEdit&) = default;
};

struct StyleAttrEdit {
    std::optional<FontEdit> font;
    std::optional<std::string> fill;  // ARGB of a solid fill
    std::optional<BorderEdit> border;
    std::optional<AlignmentEdit> alignment;
    std::optional<std::string> named_style;
    std::optional<ProtectionEdit> protection;
    friend bool operator==(const StyleAttrEdit&, const StyleAttrEdit&) = default;
};

// Folds a later edit into an earlier one, part by part: font, alignment and
// protection property by property, borders side by side, fill and named
// style by replacement. Parts the later edit lacks stay as they were.
void merge_style_attr_edit(StyleAttrEdit& into, const StyleAttrEdit& later);

}  // namespace vm
