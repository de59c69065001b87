#pragma once
// The OpenDocument writer: values only, the whole package built in memory.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/address.h"
#include "types/result.h"
#include "types/variant.h"

namespace verdamo_types {
class CellMap;
}
namespace formula {
struct ExternalBooks;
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
// The data and cell styles of date, date-time, time and boolean cells, written into every content document.
extern const std::string_view ODS_AUTOMATIC_STYLES;

using OdsCellPos = std::pair<uint32_t, uint32_t>;  // (row, column)

// A defined name: its definition is the model's text without "=".
struct OdsName {
    std::string name;
    std::string text;
};

// A name of the loaded file kept as it wrote it, written back so.
struct OdsKeptName {
    std::string name;
    bool range = false;  // a named range, else a named expression
    std::string base;    // empty: none
    std::string definition;
};

// What one table is written from; null maps hold nothing.
struct OdsSheet {
    std::string name;
    const verdamo_types::CellMap* cells = nullptr;
    // Numbers whose format shows a date or a time are written as date or time cells.
    const std::map<OdsCellPos, std::string>* number_formats = nullptr;
    // Formulas as the loaded file wrote them, written back while their cells are unchanged.
    const std::map<OdsCellPos, vm::KeptOdfFormula>* odf_formulas = nullptr;
    // Cells whose formula marked its sheets absolute in the loaded file, by a
    // hash of the formula: marked so again while the cell holds it.
    const std::map<OdsCellPos, uint64_t>* odf_absolute_sheets = nullptr;
    // Merged ranges (first corner, last corner): spans on their first cell, covered cells after.
    const std::vector<std::pair<OdsCellPos, OdsCellPos>>* merges = nullptr;
    // Array formulas: the range each legacy one fills, by its first cell, and
    // the rectangles dynamic ones spill into, which go out as array formulas
    // over them (the office suite reads no spills).
    const std::map<OdsCellPos, verdamo_types::Rect>* array_formulas = nullptr;
    const std::unordered_map<uint64_t, verdamo_types::SpillRect>* spills = nullptr;
    // The sheet's own defined names, and those kept as the loaded file wrote them.
    std::vector<OdsName> names{};
    std::vector<OdsKeptName> kept_names{};
    // The formulas that read tables, each table reference written as the
    // cells it covers now (the file gets no tables), by position.
    const std::map<OdsCellPos, std::string>* formulas_without_tables = nullptr;
    // A table that caches another file's sheet: its <table:table-source>
    // element, written first in it; empty for a sheet of the workbook.
    std::string source{};
};

// What a document is written from besides its tables.
struct OdsBook {
    // Numbers are days counted from 1904-01-01, and dates are written so.
    bool date1904 = false;
    // The workbook's defined names, and those kept as the loaded file wrote them.
    std::vector<OdsName> names;
    std::vector<OdsKeptName> kept_names;
    // The links to other files whose cached cells formulas read ([1]Sheet1!A1
    // is written as the file's address); null when there are none.
    const formula::ExternalBooks* links = nullptr;
    // <table:label-range> and <table:database-range> elements, written as
    // they are.
    std::vector<std::string> label_ranges;
    std::vector<std::string> database_ranges;
};

// One table per sheet in the order given.
verdamo_types::Result<std::string> build_ods_content(const std::vector<OdsSheet>& sheets, const OdsBook& book = {});
// The model's sheets in tab order under their display names.
verdamo_types::Result<std::string> build_ods_content(const vm::Vm& vm);
// The package bytes: mimetype, manifest, content.
verdamo_types::Result<std::string> build_ods_package(const vm::Vm& vm);
verdamo_types::Status save_ods_impl(const vm::Vm& vm, std::string_view path);

}  // namespace save
