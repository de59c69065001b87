#pragma once
// The part of an XLSX save plan that a loaded package adds: the refusals
// decided before anything is written, the parts taken over, carried, copied
// raw or dropped, the relationships renumbered, the kept raw children of the
// workbook and worksheet parts, and new tables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/package_parts.h"
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct XlsxSavePlan;

// Fills the carry-over fields and the worksheet plans of `plan` from the
// model's source package (plan.string_index and macro flag already set).
verdamo_types::Status plan_source_package(const vm::Vm& vm, XlsxSavePlan& plan);

// Each relationship id of the element points to the new id of the carried
// relationship with the same Type and Target; nothing when one has none.
std::optional<std::string> rewrite_external_references_xml(std::string_view element, std::string_view workbook_rels,
                                                           const std::vector<reader::RelDecl>& carried,
                                                           size_t first_number);

// The guard table: the first pending chart, drawing or pivot edit whose part
// is not in the package, as its message.
verdamo_types::Status check_pending_edit_parts(const vm::Vm& vm, const reader::RawEntries& entries);

}  // namespace save
