/*
 * Finds where the children of a root element belong in a fixed schema order, and pairs each
 * child's raw text with that position without sorting the list.
 */
#include "save/xml_children.h"

#include <algorithm>

#include "reader/xml_span.h"

namespace save {

// Positions are indexes into this list, so "sheetData" is 5 and "mergeCells" is 14; an inserted
// name shifts all those after it.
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

// The match is exact and on the local name, so a namespace prefix must already be removed; -1
// means the name is not in the order.
int child_position(std::string_view local, const std::vector<std::string_view>& order) {
    auto it = std::find(order.begin(), order.end(), local);
    return it == order.end() ? -1 : int(it - order.begin());
}

std::vector<std::pair<int, std::string>> place_children(const std::vector<RawChild>& children,
                                                        const std::vector<std::string_view>& order) {
    std::vector<std::pair<int, std::string>> out;
    // Holds the position of the latest known child, not the highest one. In a workbook, "sheets",
    // an unknown element and "definedNames" get 5, 5 and 8; an unknown first child gets 0.
    int last = 0;
    for (const RawChild& c : children) {
        int p = child_position(c.local, order);
        if (p < 0)
            p = last;
        else
            last = p;
        // The cells are written from the model: their text is not copied.
        out.emplace_back(p, c.local == "sheetData" ? std::string() : std::string(c.raw));
    }
    return out;
}

}  // namespace save
