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
// The main list's container for the rules held by the model, or nothing when
// it has none (rules of the extension list are not written there). A rule
// whose ranges moved has only its sqref rewritten.
std::optional<std::string> data_validations_xml(const std::vector<DataValidationRule>& rules,
                                                std::optional<std::string_view> source_span);
// A main-list rule's element with its formula children holding the rule's
// formula texts (after the model rewrote them); everything else as it is.
std::string with_rule_formulas(const DataValidationRule& rule);
// The worksheet's extension list holding the model's extension-list rules in
// its validations container, each from its own element as read, its ranges
// and formulas rewritten where the model's differ; every other
// extension as it is. A removed rule leaves the container, an emptied
// container its ext, an emptied list the sheet (nothing). Without a list one
// is made for the rules.
std::optional<std::string> ext_list_with_validations(std::optional<std::string_view> ext_list,
                                                     const std::vector<DataValidationRule>& rules);

}  // namespace reader
