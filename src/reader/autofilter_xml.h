#pragma once
// Autofilter XML: reading a sheet's autoFilter and its filterColumn records,
// writing a filterColumn from its fields, and rebuilding the autoFilter
// element at save.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/sheet_records.h"

namespace reader {

std::optional<AutoFilterDef> xlsx_autofilter(std::string_view worksheet_xml);
// raw_xml is set to the span.
std::optional<FilterColumn> parse_filter_column_xml(std::string_view span);
// Built from the fields alone; raw_xml is ignored.
std::string build_filter_column_xml(const FilterColumn& column);
// The source element's own attributes are kept (normalised, ref last); its
// children are replaced by the given columns.
std::string rebuild_autofilter_container(std::optional<std::string_view> source_span, std::string_view range,
                                         std::string_view columns_xml);
// The element to write for a filter held by the model: read columns come back
// as read (with colId rewritten when they moved), new ones are built.
std::string autofilter_xml(const AutoFilterDef& filter, std::optional<std::string_view> source_span);

}  // namespace reader
