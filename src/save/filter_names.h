#pragma once
// The hidden _xlnm._FilterDatabase name of each sheet autofilter: other
// applications find a sheet's filter range through it, so a filter without
// one is not shown as a filter.
#include <optional>
#include <string>
#include <vector>

#include "save/sheet_tabs.h"
#include "save/worksheet_plan.h"

namespace vm {
class Vm;
}

namespace save {

// The workbook's <definedNames> (as carried, or none) with one filter name per
// sheet autofilter of the model, naming its current range at the sheet's tab
// position; names of filters the model no longer holds are left out.
std::optional<std::string> with_filter_database_names(const vm::Vm& vm, const std::vector<WorksheetOutputPlan>& plans,
                                                      const std::vector<CarriedSheetPlan>& carried,
                                                      const std::optional<std::string>& defined_names);

}  // namespace save
