#pragma once
// OpenDocument spreadsheets: the tables of content.xml as sheets holding
// names, cell values and merged ranges. Repeated rows and cells are positions,
// not copies, so the long trailing repeats these files carry cost nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/sheet_records.h"
#include "types/result.h"

namespace reader {

struct OdsCellState {
    std::string value_type;
    std::string value;
    std::string boolean_value;
    std::string date_value;
    std::string time_value;
    std::string text;
    uint32_t row = 0;
    uint32_t column = 0;
};

// Fails only on sheet names that differ in letter case alone; malformed text
// ends the walk and what was read so far is returned.
verdamo_types::Result<std::vector<WorkbookSheet>> ods_parse(std::string_view content_xml);
void emit_ods_cell(std::vector<WorkbookSheet>& sheets, const OdsCellState& cell);

// Dates and times load as numbers with a date or time number format, as an
// XLSX date does: the serial of the 1900 date system, the time of day as its
// fraction. None when the text does not read.
struct OdsTemporal {
    double serial = 0;
    std::string_view format;
};
std::optional<OdsTemporal> ods_date_value(std::string_view iso);      // 2024-01-15 or 2024-01-15T13:30:00.5
std::optional<OdsTemporal> ods_time_value(std::string_view duration);  // PT13H30M00S, -P1DT2H

inline constexpr std::string_view ODS_DATE_FORMAT = "yyyy-mm-dd";
inline constexpr std::string_view ODS_DATE_TIME_FORMAT = "yyyy-mm-dd hh:mm:ss";
inline constexpr std::string_view ODS_TIME_FORMAT = "hh:mm:ss";
inline constexpr std::string_view ODS_DURATION_FORMAT = "[hh]:mm:ss";

}  // namespace reader
