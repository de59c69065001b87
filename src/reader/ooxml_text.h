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

// The other way, for a text an attribute carries (a table column's name):
// every control character, U+FFFE and U+FFFF as "_xHHHH_", an underscore
// that would start an escape as "_x005F_", a byte that starts no UTF-8
// character as U+FFFD. Entity escaping is the caller's.
std::string ooxml_escape(std::string_view text);

// Pieces the writers of escaped text share: whether "_xHHHH" starts at i
// (so that a reader would take it for an escape), and one escape appended.
bool ooxml_escape_like_at(std::string_view s, size_t i);
void append_ooxml_hex_escape(std::string& out, char32_t cp);

}  // namespace reader
