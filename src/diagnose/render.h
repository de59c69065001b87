#pragma once
// The diagnosis JSON document (schema_version 1), written by concatenating
// fixed templates: no whitespace outside strings, keys in a fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/diagnosis.h"
#include "diagnose/locate.h"
#include "vm/model/geometry.h"

namespace diagnose {

// Column letters, bijective base 26: 1 is A, 28 is AB; 0 is "".
std::string col_to_letters(uint32_t col);
// C5 for a one-cell rectangle, otherwise B2:D9.
std::string rect_addr(const vm::Rect& r);
// B:D, or C:C for one column.
std::string col_interval_addr(const vm::Interval& i);
// The address of each conflicting merged range, in list order.
std::vector<std::string> conflict_addrs(const std::vector<std::pair<vm::CellPos, vm::CellPos>>& conflicts);

std::string location_json(const std::optional<diagnostics::Location>& at);
std::string area_json(const vm::Rect& r);
std::string areas_json(const std::vector<vm::Rect>& areas);
std::string conflicts_json(const std::vector<std::pair<vm::CellPos, vm::CellPos>>& conflicts);
std::string row_intervals_json(const std::vector<vm::Interval>& rows);
std::string col_intervals_json(const std::vector<vm::Interval>& cols);
std::string root_cause_json(const RootCause& cause, const std::optional<diagnostics::Location>& copy_location);

std::string to_json(const Diagnosis& d, const std::optional<diagnostics::Location>& statement_location,
                    const std::optional<diagnostics::Location>& copy_location);
// The same, letting go of each MsgBox text once it is written: the document
// of a run that filled its memory budget with them is not held twice.
std::string to_json(Diagnosis&& d, const std::optional<diagnostics::Location>& statement_location,
                    const std::optional<diagnostics::Location>& copy_location);

}  // namespace diagnose
