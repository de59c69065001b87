#pragma once
// One pass over a worksheet part: cell values, formulas (shared formulas
// expanded per cell, array formulas with their ranges), style ids, merges,
// hidden rows and columns, row and column sizes and styles, the dimension.
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/read_options.h"
#include "reader/sheet_records.h"
#include "reader/xml_limits.h"

namespace reader {

struct XlsxSheetData {
    CellSeq<SheetCell> cells;
    std::vector<Rect> merges;
    std::vector<std::pair<uint32_t, uint32_t>> hidden_rows;
    std::vector<std::pair<uint32_t, uint32_t>> hidden_columns;
    RowHeights row_heights;
    ColumnWidthRuns column_widths;
    std::map<uint32_t, uint32_t> row_styles;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> column_styles;
    // Rows and column runs with an outline level or the collapsed flag.
    std::map<uint32_t, LineOutline> row_outlines;
    std::vector<std::tuple<uint32_t, uint32_t, LineOutline>> column_outlines;
    CellSeq<std::string> formulas;
    std::map<CellPos, Rect> array_formulas;
    // Anchors of array formulas whose cell carries cell metadata ("cm"): the
    // dynamic ones, whose results spill.
    std::set<CellPos> dynamic_array_formulas;
    // Error cells whose value is a rich value ("vm"): the 1-based value
    // metadata block that tells the error's kind (rich_value_xml.h).
    std::vector<std::pair<CellPos, uint32_t>> rich_error_cells;
    std::map<CellPos, uint32_t> number_format_ids;
    std::map<CellPos, uint32_t> style_ids;
    // Text cells whose text has formatted runs: shared ones with their item's
    // entry of `shared_rich`, inline ones with their runs as written.
    std::vector<std::pair<CellPos, uint32_t>> rich_cells;
    std::vector<std::pair<CellPos, RichText>> inline_rich;
    // What-if data tables by the cell holding their formula element, which
    // is no formula of the cell's.
    std::map<CellPos, DataTableDef> data_tables;
    std::optional<uint32_t> first_row;
    std::optional<Rect> dimension;
    // Where the numbering stands after the last row or cell: a row without
    // `r` that follows takes the next number.
    uint32_t last_row = 0;

    friend bool operator==(const XlsxSheetData&, const XlsxSheetData&) = default;
};

// A part name turns on the XML limits and the strict shared-string checks; a
// budget with a deadline or a flag is ticked at every event. Only the cells
// of sheetData are read (CellScope); a cell past the grid fails the parse
// with its message naming sheet_name, and a style index past the cell formats
// (one per entry of xf_num_fmt_ids) reads as 0. A fragment cut from a part
// (fragment_row_before given: the last_row of the text before it) continues
// that numbering, and its shared-string references are checked as a part's.
// The XML limits count elements and attributes as a worksheet's (`counts`).
// With `shared_rich` (SharedStringTable::rich_of), the cells of items with
// runs are listed in rich_cells, and inline strings with runs in inline_rich.
Result<XlsxSheetData> xlsx_sheet_cells_impl(std::string_view xml, const std::vector<std::string>& shared_strings,
                                            const std::vector<std::optional<uint32_t>>& xf_num_fmt_ids,
                                            std::optional<std::string_view> part_name, const ReadBudget* budget,
                                            std::string_view sheet_name = {},
                                            std::optional<uint32_t> fragment_row_before = std::nullopt,
                                            XmlCountLimits counts = CELL_PART_XML_COUNTS,
                                            const std::vector<uint32_t>* shared_rich = nullptr);

// The number rule of cell values: integral values within int64 as Integer,
// others (2^63 and beyond among them) as Float; text that is not a number
// gives nothing.
std::optional<SheetCell> number_cell(std::string_view text);

}  // namespace reader
