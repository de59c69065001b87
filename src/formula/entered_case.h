#pragma once
// An entered formula in the case the application shows and stores it:
// function names, cell references, TRUE, FALSE and error literals in
// capitals; texts, sheet names, defined names, table names and LET or LAMBDA
// names as typed. A name that is no function ("=myfunc(1)") keeps its case,
// which is how a user sees a misspelt function.
#include <optional>
#include <string>
#include <string_view>

#include "formula/parser.h"

namespace formula {

// `text` with those parts in capitals, `parsed` being its parse; nullopt
// when nothing changes.
std::optional<std::string> entered_case(std::string_view text, const parser::Parsed& parsed);

}  // namespace formula
