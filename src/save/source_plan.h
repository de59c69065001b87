#pragma once
// The part of an XLSX save plan that a loaded package adds: the refusals
// decided before anything is written, the parts taken over, carried, copied
// raw or dropped, the relationships renumbered, the kept raw children of the
// workbook and worksheet parts, and new tables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml_patch/patch_steps.h"
#include "reader/package_parts.h"
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct XlsxSavePlan;

// Fills the carry-over fields and the worksheet plans of `plan` from the
// model's source package (plan.string_index and macro flag already set);
// carried chart, drawing and pivot parts go through the given patchers.
verdamo_types::Status plan_source_package(const vm::Vm& vm, XlsxSavePlan& plan, const ooxml_patch::PatchTable& steps);

// Each relationship id of the element points to the new id of the carried
// relationship with the same Type and Target; nothing when one has none.
std::optional<std::string> rewrite_external_references_xml(std::string_view element, std::string_view workbook_rels,
                                                           const std::vector<reader::RelDecl>& carried,
                                                           size_t first_number);

}  // namespace save
