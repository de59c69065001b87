#pragma once
// The external link parts a new package writes for the other workbooks a
// model loaded from an OpenDocument file reads: that file kept its caches of
// them as tables, an .xlsx file keeps them as link parts (one per workbook,
// its cached sheets and the workbook's address), which the formulas' [1]
// references name.
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct XlsxSavePlan;

// Adds the parts, their content types, the workbook's relationships to
// them and its <externalReferences> to the plan of a package written anew.
// Links without an address (an .xlsx file's own, carried with their parts)
// add nothing.
verdamo_types::Status plan_external_link_parts(const vm::Vm& vm, XlsxSavePlan& plan);

}  // namespace save
