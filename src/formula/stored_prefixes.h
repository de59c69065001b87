#pragma once
// Function names as workbook files store them. Files written by the common
// application prefix the functions newer than the 2007 file format
// ("_xlfn.IFNA", "_xlfn._xlws.FILTER") and the parameter names of LET and
// LAMBDA ("_xlpm.x"). The reader strips the prefixes before a formula text
// reaches the model; the writer puts them back, taking each function's prefix
// from the name table (eval/dispatch.h), so that the saved file opens with
// every function recognised.
//
// Both walk the text once and leave string literals, quoted sheet names and
// bracketed table references alone.
#include <optional>
#include <string>
#include <string_view>

namespace formula {

// The text without "_xlfn.", "_xlws." and "_xlpm." (any case) before names;
// nullopt when there is none. A function name the name table does not know
// (ANCHORARRAY, say) keeps its prefix, which nothing could put back.
std::optional<std::string> strip_stored_prefixes(std::string_view text);

// The text with the prefixes files store: "_xlfn." or "_xlfn._xlws." before
// the names of called functions that need one, "_xlpm." before LET and LAMBDA
// parameter names where they are bound and used; nullopt when nothing needs
// one. A name already prefixed is left as it is.
std::optional<std::string> add_stored_prefixes(std::string_view text);

}  // namespace formula
