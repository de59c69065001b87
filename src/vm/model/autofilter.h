#pragma once
// Filter criteria tests shared by the sheet and table autofilters.
#include <cstdint>
#include <string_view>
#include <vector>

#include "reader/sheet_records.h"
#include "types/variant.h"

namespace vm {

// The cell value against one custom condition ("equal", "notEqual",
// "lessThan", "greaterThan", "lessThanOrEqual", "greaterThanOrEqual"):
// numerically when both sides read as numbers, else by the value's text:
// equality ignores case and reads "*" and "?" as wildcards, order is the
// formulas' text order. Any other operator holds for nothing. A Date cell
// counts as its serial in the workbook's date system.
bool apply_filter_operator(std::string_view op, std::string_view criterion, const verdamo_types::Variant& value,
                           bool date1904 = false);
// The list without the filter columns of `col_id`, order kept.
std::vector<reader::FilterColumn> remove_filter_column(const std::vector<reader::FilterColumn>& columns,
                                                       uint32_t col_id);

}  // namespace vm
