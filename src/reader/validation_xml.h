#pragma once
// Data-validation XML: reading the rules of a worksheet, rendering a new
// rule's element, and rebuilding the dataValidations container at save.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/sheet_records.h"

namespace reader {

std::vector<DataValidationRule> xlsx_data_validations(std::string_view worksheet_xml);
// The element for a rule's fields over the given ranges (raw_xml and sqref
// of the rule are not read).
std::string build_data_validation_span(const DataValidationRule& rule, const std::vector<Rect>& ranges);
// The container for the rules held by the model, or nothing when there are
// none. A rule whose ranges moved has only its sqref rewritten.
std::optional<std::string> data_validations_xml(const std::vector<DataValidationRule>& rules,
                                                std::optional<std::string_view> source_span);

}  // namespace reader
