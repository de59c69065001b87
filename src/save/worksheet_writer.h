#pragma once
// Streams one worksheet part from the model's cells and sheet tables, the
// style ids resolved at save and the raw children kept from a source part.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "save/xml_sink.h"
#include "save/zip_xml_sink.h"
#include "types/address.h"
#include "types/cell_map.h"

namespace verdamo_types {
class CellMap;
}
namespace vm {
class Vm;
}

namespace save {

class SharedStringIndex;

// Raw children kept from a source worksheet part; a new sheet has none.
struct WorksheetSourceChildren {
    std::optional<std::string> root_attributes;
    std::optional<std::string> sheet_pr;
    std::optional<std::string> sheet_views;
    std::optional<std::string> sheet_format_pr;
    std::optional<std::string> auto_filter;
    std::optional<std::string> phonetic_pr;
    std::vector<std::string> conditional_formattings;
    std::optional<std::string> data_validations;
    std::vector<std::string> hyperlinks;  // start tags
    std::optional<std::string> page_margins;
    std::optional<std::string> page_setup;
    std::optional<std::string> drawing;
    std::optional<std::string> legacy_drawing;
    std::optional<std::string> table_parts;
    // Every other kept child, with its place in the schema order of the
    // worksheet (WORKSHEET_CHILD_ORDER), written byte for byte there.
    std::vector<std::pair<int, std::string>> others;
};

using CellStyleMap = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;
using RowStyleMap = std::map<uint32_t, uint32_t>;
using ColumnStyleRuns = std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>;
// Anchor cell (row, column) -> the rectangle its array formula fills.
using ArrayFormulaRefs = std::map<std::pair<uint32_t, uint32_t>, verdamo_types::Rect>;
using SpillRects = std::unordered_map<verdamo_types::CellKey, verdamo_types::SpillRect>;

// Everything of one sheet that does not come from the model record itself.
struct SheetWriteInputs {
    const WorksheetSourceChildren* source = nullptr;
    // The part's name in the package, for the refusal of a part that would
    // not be well-formed (the sheet key when empty).
    std::string_view part_path;
    // Style tables resolved at save; a null one means the model's own.
    const CellStyleMap* cell_styles = nullptr;
    const RowStyleMap* row_styles = nullptr;
    const ColumnStyleRuns* column_styles = nullptr;
    const ArrayFormulaRefs* array_formulas = nullptr;
    // The dynamic-array formulas' spill rectangles by anchor, and the
    // cell-metadata index that marks a dynamic array formula (none: written
    // unmarked).
    const SpillRects* spills = nullptr;
    std::optional<uint32_t> dynamic_array_cm;
    // The sheet's text cells with their shared-string positions, in (row,
    // column) order, from building the index; saves a lookup per text cell.
    const std::vector<std::pair<uint64_t, uint32_t>>* text_positions = nullptr;
    // For a sheet whose autofilter or validations were edited: the element
    // rebuilt from the model (absent: none is written).
    std::optional<std::string> edited_auto_filter;
    std::optional<std::string> edited_data_validations;
};

// Ticks the running job (types/deadline.h) once per row: a stopped job ends
// the write with its failure.
template <XmlSink Sink>
Status write_xlsx_sheet(const vm::Vm& vm, const std::string& key, const SharedStringIndex& index,
                        const SheetWriteInputs& inputs, Sink& sink);
extern template Status write_xlsx_sheet<StringXmlSink>(const vm::Vm&, const std::string&, const SharedStringIndex&,
                                                       const SheetWriteInputs&, StringXmlSink&);
extern template Status write_xlsx_sheet<ZipXmlSink>(const vm::Vm&, const std::string&, const SharedStringIndex&,
                                                    const SheetWriteInputs&, ZipXmlSink&);

}  // namespace save
