#pragma once
// Small reads of a workbook file by path: the defined-name declarations of its
// workbook part and the VBA code name of a worksheet part (also from an open
// archive, as a load reads them).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/workbook_part.h"

namespace reader {

class ZipArchive;

// Empty when the package has no workbook part or it is not UTF-8. A package
// that cannot be read gives "cannot read '{}': {}"; the declarations' own
// failures pass through.
Result<std::vector<XlsxDefinedName>> read_defined_name_decls_for_path(const std::string& path);

// Whether code names are read from the file at all: .xlsx and .xlsm only.
bool path_has_code_names(std::string_view path);
// The code name of one worksheet part, nothing when the part is absent, not
// UTF-8, or names none. The text is the raw attribute text, undecoded.
// sheetPr comes before the cells, so the part is read only up to them.
Result<std::optional<std::string>> read_sheet_code_name(const std::string& path, std::string_view part_path);
// The same from an archive already open and checked.
Result<std::optional<std::string>> read_sheet_code_name(ZipArchive& archive, std::string_view part_path);
std::optional<std::string> sheet_code_name(std::string_view worksheet_xml);

}  // namespace reader
