#pragma once
// One reference formula a chart or drawing part holds, after sheet renames:
// what the parts' sheet-name steps share.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace ooxml_patch {

// The formula with the renamed sheets' new names (old sheet key -> new
// name), each applied once to the qualifiers as written; none when it names
// none of them. One naming a renamed sheet in a form the rewrite cannot take
// fails with the parser's message, else "{what} cannot be rewritten for the
// sheet rename: {formula}".
verdamo_types::Result<std::optional<std::string>> renamed_sheet_reference(
    std::string_view formula, const std::map<std::string, std::string>& renames, std::string_view what);

}  // namespace ooxml_patch
