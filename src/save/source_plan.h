#pragma once
// The part of an XLSX save plan that a loaded package adds: the refusals
// decided before anything is written, the parts taken over, carried, copied
// raw or dropped, the relationships renumbered, the kept raw children of the
// workbook and worksheet parts, and new tables.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml_patch/patch_steps.h"
#include "reader/package_parts.h"
#include "save/prune.h"
#include "types/result.h"

namespace vm {
class Vm;
}
namespace reader {
struct TableDef;
}

namespace save {

struct XlsxSavePlan;
struct WorksheetSourceChildren;

// Fills the carry-over fields and the worksheet plans of `plan` from the
// model's source package (plan.string_index and macro flag already set);
// carried chart, drawing and pivot parts go through the given patchers.
verdamo_types::Status plan_source_package(const vm::Vm& vm, XlsxSavePlan& plan, const ooxml_patch::PatchTable& steps);

// The id each table of the model is saved with: one read from a part keeps
// the part's own unless a table before it (sheets in workbook order, each
// sheet's tables in order) holds it already; every other table takes one past
// the highest, so that no two tables of the file share one.
using TableIds = std::map<const reader::TableDef*, uint32_t>;
TableIds saved_table_ids(const vm::Vm& vm);

// Tables created since loading (no part of their own yet): their parts,
// numbered after `largest_table` and each with its id of saved_table_ids, and the sheets' relationships to them go into
// the plan; `rel_texts` (the carried relationship texts, empty for a new
// model) takes the new relationship texts. The <tablePart> records to add,
// by sheet key.
std::map<std::string, std::vector<std::string>> plan_created_tables(const vm::Vm& vm, XlsxSavePlan& plan,
                                                                    RelTexts& rel_texts, uint32_t largest_table);
// The sheet's <tableParts> with `added` after the records it already has.
void add_table_part_records(WorksheetSourceChildren& kids, std::vector<std::string> added);

// Each relationship id of the element points to the new id of the carried
// relationship with the same Type and Target; nothing when one has none.
std::optional<std::string> rewrite_external_references_xml(std::string_view element, std::string_view workbook_rels,
                                                           const std::vector<reader::RelDecl>& carried,
                                                           size_t first_number);

}  // namespace save
