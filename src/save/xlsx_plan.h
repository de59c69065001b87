#pragma once
// What an XLSX save will write, decided before the output file exists: the
// shared-string index, the worksheet plans and the package bookkeeping. Every
// refusal happens while planning.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml_patch/patch_steps.h"
#include "reader/package_parts.h"
#include "save/shared_string_index.h"
#include "save/style_resolve.h"
#include "save/workbook_part.h"
#include "save/worksheet_plan.h"
#include "save/worksheet_writer.h"
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct SourcePackage;

struct XlsxSavePlan {
    SharedStringIndex string_index;
    // By plan: the text cells of each sheet with their positions.
    std::vector<SheetTextPositions> text_positions;
    bool macro_enabled_output = false;
    bool keep_vba_project = false;
    // The source table already equals the index and is copied as it is.
    bool reuse_source_shared_strings = false;
    std::vector<WorksheetOutputPlan> worksheet_plans;
    // The loaded package's chart, dialog and macro sheets, at their tab
    // positions among the worksheets.
    std::vector<CarriedSheetPlan> carried_sheets;
    WorkbookSourceChildren workbook_children;
    // By sheet key; a sheet without an entry has no source children.
    std::map<std::string, WorksheetSourceChildren> sheet_children;
    std::vector<reader::RelDecl> workbook_carried_rels;
    std::vector<reader::RelDecl> package_carried_rels;
    // Written from memory after the worksheets, sorted by name.
    std::vector<std::pair<std::string, std::string>> generated_parts;
    // (part name with a leading '/', content type).
    std::vector<std::pair<std::string, std::string>> part_content_types;

    // The loaded package this save carries parts over from; null for a new model.
    std::shared_ptr<SourcePackage> source;
    // The source styles part is copied as it is.
    bool copy_source_styles = false;
    // Copied with their stored compressed data, sorted by name.
    std::vector<std::string> raw_copy_parts;
    // Pending style edits resolved against the styles part the save starts
    // from; no styles text means that part is written unchanged.
    ResolvedStyles styles;
    // The cell-metadata index ("cm") that marks a dynamic array formula, when
    // the workbook has one (metadata_part.h).
    std::optional<uint32_t> dynamic_array_cm;
};

// The model's source path names a package whose parts a save must carry over.
bool has_source_package(const vm::Vm& vm);

verdamo_types::Result<XlsxSavePlan> plan_xlsx_save(const vm::Vm& vm, std::string_view path,
                                                   const ooxml_patch::PatchTable& steps = ooxml_patch::patch_steps());
// "duplicate ZIP entry name in output: {}" for the first name written twice;
// then more entries than a read opens are refused.
verdamo_types::Status check_unique_entry_names(const XlsxSavePlan& plan);

}  // namespace save
