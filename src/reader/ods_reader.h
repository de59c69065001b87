#pragma once
// OpenDocument spreadsheets: the tables of content.xml as sheets holding
// names, cell values and merged ranges. A repeated cell or row holding a value
// is that many cells; empty repeats are positions only, so the long trailing
// repeats these files carry cost nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/external_books.h"
#include "reader/ods_records.h"
#include "reader/read_options.h"
#include "reader/sheet_records.h"
#include "reader/xlsx_defined_name.h"
#include "types/result.h"

namespace reader {

struct OdsCellState {
    std::string value_type;       // office:value-type
    std::string calc_value_type;  // the office suite's own (calcext:value-type): "error" marks a cached error
    std::string value;
    std::string boolean_value;
    std::string date_value;
    std::string time_value;
    std::optional<std::string> string_value;
    std::string formula;  // "of:=...", empty when none
    std::string text;
    // The cell has a paragraph of its own, empty or not: a formula without a
    // value type shows the empty text then, and has no cached result without one.
    bool has_paragraph = false;
    uint32_t row = 0;
    uint32_t column = 0;
    uint32_t rows = 1;     // the row's repeat count
    uint32_t columns = 1;  // the cell's repeat count
    // The range an array (matrix) formula fills, in rows and columns; 0 when none.
    uint32_t matrix_rows = 0;
    uint32_t matrix_columns = 0;
    // The document's dates count from 1904-01-01 (its null date), not 1899-12-30.
    bool date1904 = false;
};

// What a file holds besides its sheets.
struct OdsDocument {
    // The named ranges and named expressions, of the document and of each
    // table (local_sheet_id is the table's position), and the named database
    // ranges (the document's), as the model's text of a name: no "=",
    // relative parts counted from A1. A name whose definition the model's
    // syntax cannot hold goes to `kept_names`, as the file wrote it.
    std::vector<XlsxDefinedName> names;
    std::vector<OdfKeptName> kept_names;
    std::vector<OdsDatabaseRange> database_ranges;
    std::vector<OdsLabelRange> label_ranges;
    // The other files' sheets the file caches, one book per file in the
    // order their first table comes (the target is the file's address),
    // and the tables that held them. With `external` false (a load that
    // drops external links) the tables are left out and the references into
    // those files keep the file's text.
    bool external = true;
    formula::ExternalBooks external_books;
    std::vector<OdsExternalTable> external_tables;
    // The null date of the calculation settings (the day serial 0 stands
    // for) selects the date system: 1899-12-30, or no null date, the 1900
    // one; 1904-01-01 the 1904 one, whose serials date cells then read as.
    // Any other null date fails the read.
    bool date1904 = false;
};

// Fails on sheet names that differ in letter case alone, on more tables than
// the sheet limit, on a value past the grid or the sheet's cell limit, and on
// the budget (polled at every XML event; each copy of a repeated value is
// charged a unit and its text's bytes). Malformed text ends the walk and what was read so
// far is returned. `doc`, when given, receives what the file holds besides
// its sheets; the limits on the number of names (named ranges, named
// expressions and database ranges together) and the length of their texts
// are those of .xlsx workbooks. The tables that cache other files are no
// sheets: without `doc` they are left out.
verdamo_types::Result<std::vector<WorkbookSheet>> ods_parse(std::string_view content_xml,
                                                            ReadBudget* budget = nullptr,
                                                            OdsDocument* doc = nullptr);
// Stores the cell's value in the last sheet, once per position its row and
// cell repeats cover; an empty cell stores nothing however far it repeats.
verdamo_types::Status emit_ods_cell(std::vector<WorkbookSheet>& sheets, const OdsCellState& cell,
                                    ReadBudget* budget = nullptr);

// Dates and times load as numbers with a date or time number format, as an
// XLSX date does: the serial of the 1900 date system, the time of day as its
// fraction. None when the text does not read.
struct OdsTemporal {
    double serial = 0;
    std::string_view format;
};
std::optional<OdsTemporal> ods_date_value(std::string_view iso);      // 2024-01-15 or 2024-01-15T13:30:00.5
std::optional<OdsTemporal> ods_time_value(std::string_view duration);  // PT13H30M00S, -P1DT2H
// The date system a null date selects: true for 1904-01-01, false for
// 1899-12-30 (either at midnight, with or without the time); none for any
// other text.
std::optional<bool> ods_null_date_is_1904(std::string_view iso);

inline constexpr std::string_view ODS_DATE_FORMAT = "yyyy-mm-dd";
inline constexpr std::string_view ODS_DATE_TIME_FORMAT = "yyyy-mm-dd hh:mm:ss";
inline constexpr std::string_view ODS_TIME_FORMAT = "hh:mm:ss";
inline constexpr std::string_view ODS_DURATION_FORMAT = "[hh]:mm:ss";

}  // namespace reader
