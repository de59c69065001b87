#pragma once
// Formulas of OpenDocument files ("of:=SUM([.A1:.B2];[$'Sheet 2'.C3])") and
// the model's A1 text ("=SUM(A1:B2,'Sheet 2'!C3)"), both ways. References
// lose their brackets and dots ([.A:.A] is A:A, [$S1.A1:$S3.A1] is S1:S3!A1),
// ";" separates arguments, the union "~" is "," inside parentheses and the
// intersection "!" a blank, and function names take the spelling of each side
// (the OpenDocument one may carry a namespace: COM.MICROSOFT.STDEV.S is
// STDEV.S). String literals, other operators and spacing stay as written.
//
// A formula that one side cannot express (a named expression, a table, a
// reference into another file, a function the other side does not know,
// text the model's parser refuses) translates to nothing: the caller keeps
// the cell's value, and the OpenDocument text where it has one.
#include <optional>
#include <string>
#include <string_view>

namespace formula {

// "of:=..." (the namespace prefix "of:" required) to "=...".
std::optional<std::string> odf_to_a1(std::string_view odf);
// "=..." (or without "=") to "of:=...".
std::optional<std::string> a1_to_odf(std::string_view a1);

}  // namespace formula
