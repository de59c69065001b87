#include "save/xml_children.h"

#include <algorithm>

#include "ooxml_patch/text_patch.h"
#include "reader/xml_span.h"

namespace save {

const std::vector<std::string_view> WORKSHEET_CHILD_ORDER = {
    "sheetPr",          "dimension",     "sheetViews",      "sheetFormatPr",   "cols",
    "sheetData",        "sheetCalcPr",   "sheetProtection", "protectedRanges", "scenarios",
    "autoFilter",       "sortState",     "dataConsolidate", "customSheetViews", "mergeCells",
    "phoneticPr",       "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions",
    "pageMargins",      "pageSetup",     "headerFooter",    "rowBreaks",       "colBreaks",
    "customProperties", "cellWatches",   "ignoredErrors",   "smartTags",       "drawing",
    "legacyDrawing",    "legacyDrawingHF", "drawingHF",     "picture",         "oleObjects",
    "controls",         "webPublishItems", "tableParts",    "extLst"};

const std::vector<std::string_view> WORKBOOK_CHILD_ORDER = {
    "fileVersion",  "fileSharing",   "workbookPr",    "workbookProtection", "bookViews",
    "sheets",       "functionGroups", "externalReferences", "definedNames", "calcPr",
    "oleSize",      "customWorkbookViews", "pivotCaches", "smartTagPr",     "smartTagTypes",
    "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};

namespace {

std::string_view local_of(std::string_view q) {
    size_t c = q.rfind(':');
    return c == std::string_view::npos ? q : q.substr(c + 1);
}

}  // namespace

std::optional<std::vector<RawChild>> root_children(std::string_view text, std::string_view root_local) {
    std::vector<RawChild> out;
    auto root = reader::find_next_open_tag(text, 0);
    if (!root || local_of(root->name) != root_local) return std::nullopt;
    if (root->self_closing(text)) return out;
    // Nesting counted: a child holding another element of its own name (an
    // mc:AlternateContent around controls that hold one) ends at its own end tag.
    auto kids = ooxml_patch::direct_children(text, *root);
    if (!kids) return std::nullopt;
    for (const reader::OpenTag& tag : *kids) {
        auto end = ooxml_patch::element_end(text, tag);
        if (!end) return std::nullopt;
        out.push_back({std::string(local_of(tag.name)), text.substr(tag.start, *end - tag.start)});
    }
    return out;
}

int child_position(std::string_view local, const std::vector<std::string_view>& order) {
    auto it = std::find(order.begin(), order.end(), local);
    return it == order.end() ? -1 : int(it - order.begin());
}

std::vector<std::pair<int, std::string>> place_children(const std::vector<RawChild>& children,
                                                        const std::vector<std::string_view>& order) {
    std::vector<std::pair<int, std::string>> out;
    int last = 0;
    for (const RawChild& c : children) {
        int p = child_position(c.local, order);
        if (p < 0)
            p = last;
        else
            last = p;
        out.emplace_back(p, std::string(c.raw));
    }
    return out;
}

}  // namespace save
