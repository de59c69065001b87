#pragma once
// The package-level parts: "[Content_Types].xml" and "_rels/.rels".
#include <string>
#include <utility>
#include <vector>

#include "reader/package_parts.h"
#include "save/worksheet_plan.h"

namespace save {

// part_content_types: (part name with a leading '/', content type) of the
// carried, patched or generated parts, written after the fixed lines in
// byte order of their names.
std::string build_content_types(bool macro_enabled, const std::vector<WorksheetOutputPlan>& plans,
                                const std::vector<std::pair<std::string, std::string>>& part_content_types);
// The workbook as rId1, then the carried relationships in byte order of
// their targets from rId2.
std::string build_package_rels(const std::vector<reader::RelDecl>& carried);

}  // namespace save
