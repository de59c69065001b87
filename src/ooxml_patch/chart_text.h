#pragma once
// What the chart patchers share beyond the generic text routines: the
// prefixes the part writes its chart and DrawingML elements with, the n-th
// series with its messages, the chart's own <c:chart> element, an attribute
// value replaced with the caller's messages, and the rich-text title.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml_patch/text_patch.h"
#include "types/result.h"

namespace ooxml_patch {

// Element names as the part writes them. Most producers write "c:" and "a:",
// some the chart namespace as the default one (no prefix); the root element
// says which, so inserted elements are bound to the right namespaces too.
class ChartNames {
public:
    explicit ChartNames(std::string_view text);

    // "c:ser" for "ser", or "ser" in a part whose chart namespace is the default.
    std::string c(std::string_view local) const { return c_ + std::string(local); }
    // "<c:ser" for "ser".
    std::string open(std::string_view local) const { return "<" + c(local); }
    std::string a(std::string_view local) const { return a_ + std::string(local); }
    // The attribute to put on an inserted element holding DrawingML children
    // when the root does not declare that namespace; empty when it does.
    const std::string& a_declaration() const { return a_declaration_; }

private:
    std::string c_ = "c:";
    std::string a_ = "a:";
    std::string a_declaration_;
};

// The series' text from "<c:ser" through its "</c:ser>", and where it sits.
struct SeriesText {
    Span span;
    std::string text;
};
// Fails with "chart series index {} is out of range" or "chart series element
// is unterminated".
verdamo_types::Result<SeriesText> select_series(std::string_view text, const ChartNames& n, size_t index);

// The chart-type element ("c:lineChart", "c:barChart", ...) a series at `at`
// belongs to: the nearest start tag before it whose local name ends in
// "Chart"; nothing when there is none.
std::optional<reader::OpenTag> series_group(std::string_view text, size_t at);

// The start tag of the part's root element.
std::optional<reader::OpenTag> root_element(std::string_view text);
// The <c:chart> child of the root <c:chartSpace>.
std::optional<reader::OpenTag> chart_element(std::string_view text, const ChartNames& n);

// What the caller calls the failures of an attribute replacement.
struct AttrMessages {
    std::string_view missing;
    std::string_view malformed;
};
// The start tag's attribute `name` given `value` (already escaped) between
// its own quotes.
verdamo_types::Result<std::string> set_attr_value(std::string_view text, const reader::OpenTag& tag,
                                                  std::string_view name, std::string_view value,
                                                  const AttrMessages& messages);

// The rich-text title element holding `title`, escaped, and its <c:tx> alone.
std::string rich_title(const ChartNames& n, std::string_view title);
std::string rich_text(const ChartNames& n, std::string_view title);
// The whole text of the title element whose start tag is `tag` replaced with
// `title`, escaped: one paragraph of one run remains, with the first
// paragraph's properties and the first run's formatting; a title taken from
// a cell, or one without text of its own, takes a rich text holding `title`.
verdamo_types::Result<std::string> replace_title_text(std::string_view text, const ChartNames& n,
                                                      const reader::OpenTag& tag, std::string_view title);

}  // namespace ooxml_patch
