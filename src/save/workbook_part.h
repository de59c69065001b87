#pragma once
// The workbook part and its relationship part, both regenerated at every save.
#include <optional>
#include <string>
#include <vector>

#include "reader/package_parts.h"
#include "save/sheet_tabs.h"
#include "save/worksheet_plan.h"

namespace save {

// Raw pieces cut from a source workbook part; all absent for a new workbook.
struct WorkbookSourceChildren {
    std::optional<std::string> root_attributes;
    std::optional<std::string> workbook_pr;
    std::optional<std::string> book_views;
    std::optional<std::string> pivot_caches;
    std::optional<std::string> external_references;
    std::optional<std::string> defined_names;
    std::optional<std::string> calc_pr;
    std::optional<std::string> ext_lst;
    // Every other kept child, with its place in the schema order of the
    // workbook (WORKBOOK_CHILD_ORDER), written byte for byte there.
    std::vector<std::pair<int, std::string>> others;
};

// xl/workbook.xml: no XML declaration; a hidden sheet says so in its state.
// The carried sheets' tabs go at their positions among the worksheets.
std::string build_xlsx_workbook(const std::vector<WorksheetOutputPlan>& plans, const WorkbookSourceChildren& src,
                                const std::vector<CarriedSheetPlan>& carried_sheets = {});
// xl/_rels/workbook.xml.rels: the sheets in tab order, shared strings, styles,
// the macro project when kept, then the carried relationships numbered after
// them.
std::string build_xlsx_workbook_rels(const std::vector<WorksheetOutputPlan>& plans, bool keep_vba_project,
                                     const std::vector<reader::RelDecl>& carried,
                                     const std::vector<CarriedSheetPlan>& carried_sheets = {});

}  // namespace save
