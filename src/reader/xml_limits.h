#pragma once
// Structural limits every XML part from a package is held against before it
// is interpreted: characters, declarations, one root, element and attribute
// counts, depth, value and text sizes, and balanced tags.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reader/read_options.h"
#include "reader/xml_iter.h"
#include "types/result.h"
#include "types/keyed_hash.h"

namespace reader {

using verdamo_types::Result;
using verdamo_types::Status;

inline constexpr uint64_t XML_MAX_ELEMENTS = limits::XML_ELEMENTS.value;
inline constexpr uint64_t XML_MAX_DEPTH = limits::XML_DEPTH.value;
inline constexpr uint64_t XML_MAX_ATTRIBUTES = limits::XML_ATTRIBUTES.value;
inline constexpr uint64_t XML_MAX_ATTR_VALUE_BYTES = limits::XML_ATTR_VALUE_BYTES.value;
inline constexpr uint64_t XML_MAX_TEXT_BYTES = limits::XML_TEXT_BYTES.value;

// How many elements and attributes a document may hold: the ordinary counts,
// or the larger ones of the parts that grow with a sheet's cells.
struct XmlCountLimits {
    uint64_t elements = XML_MAX_ELEMENTS;
    uint64_t attributes = XML_MAX_ATTRIBUTES;
};
// Worksheets and OpenDocument content: parts that grow with a sheet's cells.
inline constexpr XmlCountLimits CELL_PART_XML_COUNTS{limits::XML_CELL_PART_ELEMENTS.value,
                                                     limits::XML_CELL_PART_ATTRIBUTES.value};
inline constexpr XmlCountLimits SHARED_STRINGS_XML_COUNTS{limits::XML_SHARED_STRINGS_ELEMENTS.value,
                                                          limits::XML_SHARED_STRINGS_ATTRIBUTES.value};

// Fed the events of one document in order; the document text must outlive it.
class XmlBudgetValidator {
public:
    // Runs the whole-text character and declaration scans, checking the
    // budget (when given) as they go.
    static Result<XmlBudgetValidator> create(std::string_view part_name, std::string_view text,
                                             const ReadBudget* budget = nullptr, XmlCountLimits counts = {});

    Status observe(const Ev& ev);
    Status observe_element(std::string_view name, const std::vector<Attr>& attrs, bool is_start);
    // A run of elements inside the root that the caller tokenized itself:
    // `elements` elements, balanced, nesting `depth` deep, with `attributes`
    // attributes of distinct names in all, none longer than `longest_value`,
    // and texts none longer than `longest_text`. Counted and true when no
    // limit would be reached; false, with nothing counted, when the caller
    // must feed the run event by event to get the exact failure.
    bool take_balanced_run(uint64_t elements, uint64_t depth, uint64_t attributes, size_t longest_value,
                           size_t longest_text);
    // After the tokenizer's last event; malformed is its flag.
    Status finish(bool malformed);

private:
    XmlBudgetValidator(std::string_view part_name, XmlCountLimits counts) : part_name_(part_name), counts_(counts) {}

    std::string part_name_;
    XmlCountLimits counts_;
    std::vector<std::string_view> open_elements_;
    verdamo_types::KeyedSet<std::string_view> attribute_names_;
    uint64_t element_count_ = 0;
    uint64_t attribute_count_ = 0;
    uint64_t depth_ = 0;
    bool root_seen_ = false;
};

// The budget, when given, is checked through the scans and ticked per event.
Status validate_xml_budget(std::string_view part_name, std::string_view text, const ReadBudget* budget = nullptr,
                           XmlCountLimits counts = {});

}  // namespace reader
