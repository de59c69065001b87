#pragma once
// The escapes SpreadsheetML puts inside text: "_xHHHH_" stands for the code
// point HHHH (how writers carry control characters that XML cannot hold), and
// "_x005F_" protects a literal underscore that would otherwise start one.
#include <string>
#include <string_view>

namespace reader {

// Appends text to out with every escape decoded. A surrogate escape decodes
// only as part of a high/low pair; anything that is not an escape stays as is.
void append_ooxml_unescaped(std::string& out, std::string_view text);
std::string ooxml_unescape(std::string_view text);

}  // namespace reader
