#pragma once
// One output worksheet of an XLSX save: its key, the name and sheetId it is
// written with, and where its part goes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct WorksheetOutputPlan {
    std::string key;
    std::string name;
    std::string sheet_id;
    std::string relationship_id;
    std::string part_path;
    std::string rels_path;
    bool from_source = false;
    // The part it was read from: part_path, unless that was a name the
    // writer does not own (xl/sheets/sheet1.xml, a part at the package's
    // root), which the sheet leaves for a new one.
    std::string source_part_path;
    // "hidden" or "veryHidden"; empty for a visible sheet.
    std::string state;
};

// One plan per key of `sheet_order`. New part numbers continue after
// `largest_source_sheet_part` (the largest worksheet number in the source
// package), or after the largest one in the origins' part paths when there
// is no source sheet part. A part path or sheetId that an earlier plan took
// already (a copied sheet keeps its origin) gets a new one, so the package
// never holds two parts of one name or two sheets of one id. A sheet read
// from a part outside xl/worksheets/ gets a new part there too.
std::vector<WorksheetOutputPlan> build_worksheet_plans(const vm::Vm& vm, const std::vector<std::string>& sheet_order,
                                                       std::optional<uint32_t> largest_source_sheet_part);

// The checks the workbook reader makes on the sheet list, so that every
// package we write reads back; the other tabs (chart sheets) count for the
// number of sheets, and their names for duplicates.
verdamo_types::Status check_output_sheets(const std::vector<WorksheetOutputPlan>& plans,
                                         const std::vector<std::string>& other_tab_names = {});

}  // namespace save
