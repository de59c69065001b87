#pragma once
// The worksheet name rules. Every name, read from a file or written to one,
// keeps to the first set: at most 31 characters, none of * / : ? [ \ ] and
// no control character (no XML document can hold one). A sheet the model
// creates, copies or renames also keeps to the rest of what the file format
// forbids: no apostrophe first or last, and not "History" in any letter case
// (the name is reserved). Emptiness is left to the callers, whose messages
// differ.
#include <cstddef>
#include <string_view>

#include "types/result.h"

namespace reader {

inline constexpr size_t MAX_SHEET_NAME_CHARS = 31;

verdamo_types::Status check_sheet_name_rules(std::string_view name);
verdamo_types::Status check_new_sheet_name_rules(std::string_view name);

}  // namespace reader
