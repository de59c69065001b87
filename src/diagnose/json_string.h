#pragma once
// JSON string literals for the documents this system writes by hand.
#include <string>
#include <string_view>

namespace diagnostics {

// The text as a quoted JSON string: '"' and '\' escaped, line feed, carriage
// return and tab as \n \r \t, other controls below U+0020 as \u00XX; all else,
// U+007F, '/' and non-ASCII included, copied. Invalid UTF-8 becomes U+FFFD so
// the document stays valid UTF-8.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

}  // namespace diagnostics
