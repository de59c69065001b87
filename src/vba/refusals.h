#pragma once
// The texts of the language forms the subset parses but does not carry out:
// each names the construct and says what to write instead. The parser keeps
// such a form as a call or statement that fails with its text where it runs,
// so the rest of the module still runs; On Error never takes the failure.
#include <string>
#include <string_view>

namespace check {

// s Like "[A-Z]-###"
inline constexpr std::string_view LIKE_REFUSAL =
    "The Like operator is not supported: test the text with InStr, Left, Mid and Asc, or count matching cells "
    "with WorksheetFunction.CountIf and its * and ? wildcards";

// Names.Add Name:="Rate", RefersTo:="=0.25"
inline constexpr std::string_view NAMES_ADD_REFUSAL =
    "Names.Add is not supported: name a range with Range(\"B2\").Name = \"Rate\", or keep the value in a cell "
    "and read it from there";

// d.Add k, New Collection: `type` as written after New.
std::string new_in_expression_refusal(std::string_view type);

// Evaluate("...") and Application.Evaluate("..."): `written` names the form
// ("Evaluate", "Application.evaluate").
std::string evaluate_refusal(std::string_view written);

// Application.Path, Application.Evaluate(...): `member` as written after
// "Application." (lower case, dots between the parts of a path).
std::string application_member_refusal(std::string_view member);

}  // namespace check
