#pragma once
// Pending style edits of the model resolved at save into records of the
// styles part and the style ids of cells, rows and columns. Steps run in a
// fixed order (number formats, cell edits, copies, row and column edits);
// each starts from the styles text and maps the step before produced.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "save/worksheet_writer.h"
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

// By sheet key.
using SheetCellStyles = std::map<std::string, CellStyleMap>;
using SheetRowStyles = std::map<std::string, RowStyleMap>;
using SheetColumnStyles = std::map<std::string, ColumnStyleRuns>;

struct CellStyleStep {
    std::string styles_xml;
    SheetCellStyles cells;
};

struct RowColumnStyleStep {
    std::string styles_xml;
    SheetRowStyles rows;
    SheetColumnStyles columns;
};

// What the worksheet writer and the styles part get from one save.
struct ResolvedStyles {
    std::optional<std::string> styles_xml;  // set when any step changed a record
    std::optional<SheetCellStyles> cells;   // for the pending cell sheets only
    SheetRowStyles rows;                    // for sheets with row or column edits
    SheetColumnStyles columns;

    const CellStyleMap* cells_of(const std::string& key) const;
    const RowStyleMap* rows_of(const std::string& key) const;
    const ColumnStyleRuns* columns_of(const std::string& key) const;
};

std::set<std::string> pending_cell_style_sheets(const vm::Vm& vm);
// Any pending number format, style edit or style copy on any sheet.
bool has_pending_styles(const vm::Vm& vm);

verdamo_types::Result<std::optional<CellStyleStep>> resolve_pending_number_formats(const vm::Vm& vm,
                                                                                   std::string_view styles_xml);
// `current` null: the model's loaded cell style ids.
verdamo_types::Result<std::optional<CellStyleStep>> resolve_pending_style_attrs(const vm::Vm& vm,
                                                                                std::string_view styles_xml,
                                                                                const SheetCellStyles* current);
std::optional<SheetCellStyles> resolve_pending_style_copies(const vm::Vm& vm, const SheetCellStyles* current);
verdamo_types::Result<std::optional<RowColumnStyleStep>> resolve_pending_row_column_styles(
    const vm::Vm& vm, std::string_view styles_xml);

// The styles text a save starts from: the source package's styles part
// decoded as UTF-8 (invalid sequences become U+FFFD), or the default part
// when the package has none or there is no source package.
std::string styles_text_to_start_from(const std::optional<std::string>& source_styles_bytes);

// All four steps on the styles part (already decoded as UTF-8) the save starts from.
verdamo_types::Result<ResolvedStyles> resolve_pending_styles(const vm::Vm& vm, std::string_view styles_xml);

}  // namespace save
