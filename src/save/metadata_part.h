#pragma once
// xl/metadata.xml: the cell metadata that marks an array formula dynamic.
// A dynamic array formula's cell points with "cm" at a cell-metadata block
// whose record names the dynamic-array property (type XLDAPR, fDynamic="1");
// without it the common application opens the formula as a legacy array
// formula, or as one value.
//
// A loaded package's metadata part is kept: its dynamic-array block is used,
// and added to the part when it has none. A package without the part gets a
// new one, with its workbook relationship and content type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct XlsxSavePlan;

inline constexpr std::string_view REL_SHEET_METADATA =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata";
inline constexpr std::string_view CT_SHEET_METADATA =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";

// A metadata part holding only the dynamic-array block, which is cm="1".
std::string dynamic_array_metadata_xml();

struct DynamicArrayMetadata {
    uint32_t cm = 0;                      // 1-based index of the block
    std::optional<std::string> patched;  // the part with the block added; none when it had one
};
// The dynamic-array block of a metadata part, added when missing; nothing
// when the text is no metadata part.
std::optional<DynamicArrayMetadata> dynamic_array_metadata(std::string_view metadata_xml);

// A formula cell whose value is an array, or a loaded dynamic array formula.
bool has_dynamic_array_formulas(const vm::Vm& vm);

// Sets plan.dynamic_array_cm when the workbook has dynamic array formulas,
// keeping, patching or creating the metadata part. Runs after the parts of a
// source package are planned.
verdamo_types::Status plan_dynamic_array_metadata(const vm::Vm& vm, XlsxSavePlan& plan);

}  // namespace save
