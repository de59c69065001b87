#pragma once
// The worksheet name rules shared by the workbook reader and every sheet the
// model creates, copies or renames: at most 31 characters and none of
// * / : ? [ \ ]. Emptiness is left to the callers, whose messages differ.
#include <cstddef>
#include <string_view>

#include "types/result.h"

namespace reader {

inline constexpr size_t MAX_SHEET_NAME_CHARS = 31;

verdamo_types::Status check_sheet_name_rules(std::string_view name);

}  // namespace reader
