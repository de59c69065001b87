#pragma once
// The tab list of a saved workbook: the worksheet plans and, for a loaded
// package, its chart, dialog and macro sheets, each back at its place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "save/worksheet_plan.h"

namespace vm {
class Vm;
}

namespace save {

// A carried sheet's tab as written: its part is carried over as it is.
struct CarriedSheetPlan {
    size_t position = 0;  // 0-based place in the written tab list
    std::string name;
    std::string sheet_id;
    std::string state;  // "hidden" or "veryHidden"; empty for a visible sheet
    std::string relationship_id;
    std::string relationship_type;
    std::string part_path;
};

struct SheetTabs {
    std::vector<CarriedSheetPlan> carried;  // ascending positions
    // The written position of each tab of the source workbook part, in its
    // order; none for a tab that is not written (a deleted sheet).
    std::vector<std::optional<size_t>> source_positions;
};

// Each carried sheet follows the worksheet it followed in the source tab list
// (the nearest one before it that is still written), those before every
// worksheet come first. Relationship ids follow the tab positions: the plans'
// ids are renumbered to "rId{}" of their places. A carried sheet without a
// sheetId gets one after every id in use.
SheetTabs place_sheet_tabs(const vm::Vm& vm, std::vector<WorksheetOutputPlan>& plans,
                           std::string_view source_workbook_xml);

// Every tab in written order: the worksheet plans with the carried sheets
// slotted in at their positions.
template <typename OnPlan, typename OnCarried>
void for_each_tab(const std::vector<WorksheetOutputPlan>& plans, const std::vector<CarriedSheetPlan>& carried,
                  OnPlan on_plan, OnCarried on_carried) {
    size_t c = 0;
    const size_t total = plans.size() + carried.size();
    for (size_t pos = 0, p = 0; pos < total; ++pos) {
        if (c < carried.size() && (carried[c].position <= pos || p == plans.size()))
            on_carried(carried[c++]);
        else
            on_plan(plans[p++]);
    }
}

// The key of the worksheet at each written tab position, in order; none
// where a carried sheet's tab is (carried positions ascending, as placed).
std::vector<std::optional<std::string>> written_tab_keys(const std::vector<WorksheetOutputPlan>& plans,
                                                         const std::vector<CarriedSheetPlan>& carried);

// activeTab and firstSheet of each workbookView name the same tabs at their
// written places (a tab not written: the nearest written one before it); the
// text is unchanged when no tab moved.
std::string remap_book_views(std::string_view book_views, const std::vector<std::optional<size_t>>& source_positions);

}  // namespace save
