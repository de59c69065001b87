#pragma once
// Pivot table parts as GETPIVOTDATA needs them: the layout of a pivot table
// definition and the field names of its cache. The parts themselves are
// carried over unchanged by a save.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/pivot_layout.h"

namespace reader {

// A pivot table definition read with the names of its cache's fields, in
// cache order; nothing when the part has no location or names a field the
// cache does not have.
std::optional<formula::PivotLayout> parse_pivot_table_xml(std::string_view xml,
                                                          const std::vector<std::string>& cache_fields);
// The names of a pivot cache definition's fields, in order.
std::vector<std::string> pivot_cache_field_names(std::string_view xml);

}  // namespace reader
