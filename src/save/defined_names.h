#pragma once
// The model's defined names as a writer takes them: spelled as their definer
// or the loaded file spelled them, in a fixed order, and checked against what
// the file formats accept as a name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "save/sheet_tabs.h"
#include "save/worksheet_plan.h"
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct ModelName {
    std::string name;                      // as defined, else as the loaded file wrote it, else the model's key
    std::optional<std::string> sheet_key;  // a sheet's own name; none for the workbook's
    std::string text;                      // the definition without "=" (Data!$A$1:$B$4)
};

// The workbook's names, then each sheet's in tab order; by name within each.
// Names the files reserve for their own use ("_xlnm.Print_Area") are left
// out. Every other name is given, whether a format accepts it or not: an
// .ods file holds any name a file held (the office suite keeps them all),
// an .xlsx save refuses one it cannot hold.
std::vector<ModelName> model_defined_names(const vm::Vm& vm);

// <definedNames> of the written workbook part, for a new workbook and a
// loaded package alike: the source's own element as carried (`carried`; none
// without one), less the names defined anew since loading, then every name
// of the model it does not hold, scoped by the written tab of its sheet.
// Untouched, the carried element is returned as it is; none when no name is
// left. A name of the model that an .xlsx file cannot hold is refused,
// naming it.
verdamo_types::Result<std::optional<std::string>> workbook_defined_names_xml(
    const vm::Vm& vm, const std::optional<std::string>& carried, const std::vector<WorksheetOutputPlan>& plans,
    const std::vector<CarriedSheetPlan>& carried_sheets);

}  // namespace save
