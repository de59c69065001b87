#pragma once
// The driver of an XLSX/XLSM read: the order in which the parts are read and
// held against their limits, the budget checks between the steps, and the
// gates that decide whether a sheet's tables, validations, conditional
// formats, comments and autofilter are read at all.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formula/external_books.h"
#include "reader/read_options.h"
#include "reader/sheet_records.h"
#include "reader/workbook_part.h"

namespace reader {

class ZipArchive;

inline constexpr size_t MAX_SHEET_CELLS = limits::SHEET_CELLS.value;
inline constexpr size_t MAX_SHEET_MERGES = limits::SHEET_MERGES.value;

struct XlsxPackage {
    std::vector<BufferSheet> sheets;
    // The tabs that are no worksheets, in tab order.
    std::vector<CarriedSheet> carried_sheets;
    std::vector<XlsxDefinedName> defined_names;
    std::map<uint32_t, std::string> custom_num_fmts;
    bool date1904 = false;
    // What the external link parts cache, link 1 first; none under the drop
    // policy, whose save leaves the links out.
    formula::ExternalBooks external_books;
    // The texts with formatted runs that cells hold (WorkbookSheet::rich_cells
    // count from 1 into it): the shared-string items that have runs, then the
    // inline strings that have them.
    std::vector<RichText> rich_texts;
};

Result<XlsxPackage> read_workbook_from_archive(ZipArchive& archive, const ReadOptions& options);
// The same under a working budget the caller made (and validated the options for).
Result<XlsxPackage> read_workbook_from_archive(ZipArchive& archive, const ReadOptions& options, ReadBudget& budget);
Status validate_sheet_model(std::string_view name, size_t cell_count, size_t merge_count);

}  // namespace reader
