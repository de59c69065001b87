#pragma once
// The OpenDocument writer: values only, the whole package built in memory.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/result.h"

namespace verdamo_types {
class CellMap;
}
namespace vm {
class Vm;
struct KeptOdfFormula;
}

namespace save {

// The grid is written densely; beyond this many positions over all sheets
// the save is refused instead of building a document too large for memory.
inline constexpr uint64_t MAX_ODS_GRID_CELLS = limits::ODS_GRID_CELLS.value;

extern const std::string_view ODS_MIMETYPE;
extern const std::string_view ODS_MANIFEST;
// The data and cell styles of date, date-time and time cells, written into every content document.
extern const std::string_view ODS_AUTOMATIC_STYLES;

using OdsCellPos = std::pair<uint32_t, uint32_t>;  // (row, column)

// What one table is written from; null maps hold nothing.
struct OdsSheet {
    std::string name;
    const verdamo_types::CellMap* cells = nullptr;
    // Numbers whose format shows a date or a time are written as date or time cells.
    const std::map<OdsCellPos, std::string>* number_formats = nullptr;
    // Formulas the model could not hold, written back while their cells are unchanged.
    const std::map<OdsCellPos, vm::KeptOdfFormula>* odf_formulas = nullptr;
    // Merged ranges (first corner, last corner): spans on their first cell, covered cells after.
    const std::vector<std::pair<OdsCellPos, OdsCellPos>>* merges = nullptr;
};

// One table per sheet in the order given.
verdamo_types::Result<std::string> build_ods_content(const std::vector<OdsSheet>& sheets);
// The model's sheets in tab order under their display names.
verdamo_types::Result<std::string> build_ods_content(const vm::Vm& vm);
// The package bytes: mimetype, manifest, content.
verdamo_types::Result<std::string> build_ods_package(const vm::Vm& vm);
verdamo_types::Status save_ods_impl(const vm::Vm& vm, std::string_view path);

}  // namespace save
