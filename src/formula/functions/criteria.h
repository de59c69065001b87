#pragma once
// The criteria language of the conditional aggregates ("<5", "<>abc", "a*",
// 5, TRUE, ...) and the glob matcher behind it. A criterion is parsed once and
// then tested against every candidate; nothing here fails: a criterion that
// cannot be understood matches nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"

namespace formula::eval {

// One matcher serves every criteria function (the *IF(S) family, MAXIFS,
// MINIFS and the database functions). A leading "=" is the equals operator:
// "=5" reads as 5, "=b*" as "b*", and "=" alone matches empty cells only.
// A criterion taken from an empty cell is the number 0. ">", ">=", "<", "<="
// with a number operand match numbers only (never blanks, texts or
// Booleans), with any other operand texts only, and with nothing after the
// operator nothing at all; "<>x" matches every value not equal to x, blanks
// and other kinds included ("<>" alone every value but a blank, an empty
// text included; "<>23" every value but the number 23, the text "23"
// included). "TRUE" and "FALSE" (any letter case) are that Boolean: alone
// they match it only, after an ordering operator they compare Booleans. A
// pattern ("*", "?") matches texts only, and "<>" + a pattern every value
// the pattern does not match: "<>*" every value that is not a text. An
// operand is a number when it reads as one, dates and times included
// ("<5/3/2011", ">=12:00"), and numbers that agree to 15 significant digits
// are equal. An error value as the criterion matches that error, and so does
// a text naming it ("#N/A", "=#DIV/0!"; never the text "#N/A"), "<>" before
// the name every value but that error.
struct ParsedCriteria {
    // Unscoped, so the kinds read ParsedCriteria::Value, ParsedCriteria::Number...
    enum Kind : uint8_t {
        Value,         // neither text nor a number ("=" alone: Empty; "TRUE": a Boolean; "#N/A": an error): formula equality
        Number,        // a number or date, or text that reads as one: equal numbers and dates, and texts that read as it
        TextEqual,     // other text: the same text ignoring case (same_text)
        TextNotEqual,  // "<>" + text that is not a number
        Wildcard,      // text holding "*" or "?", folded (fold_key)
        Compare,       // ">", ">=", "<", "<=", "<>" + number (an operator alone: a NaN operand, matching nothing)
        TextCompare,   // ">", ">=", "<", "<=" + text that is not a number, as written
        NotWildcard,   // "<>" + a pattern, folded: every value but the texts it matches
        NotValue,      // "<>TRUE", "<>FALSE", "<>#N/A": every value but that Boolean or error
        LogicalCompare,  // ">", ">=", "<", "<=" + TRUE or FALSE (operand 1 or 0): Booleans only
    };
    enum class Op : uint8_t { Gt = 0, Ge = 1, Lt = 2, Le = 3, Ne = 4 };

    Kind kind = Value;
    Variant value;     // Value, Number, NotValue
    std::string text;  // TextEqual, TextNotEqual, Wildcard, NotWildcard, TextCompare
    Op op = Op::Gt;    // Compare, TextCompare, LogicalCompare
    double operand = 0;  // Number, Compare, LogicalCompare
};

ParsedCriteria parse_criteria(const Variant& criterion);
// A criterion typed in a criteria range under a field name (the database
// functions): as parse_criteria, except that a text without a leading "=",
// "<" or ">" that reads as no number, date or Boolean finds the texts
// beginning with it, ignoring case ("Dav" finds "Davis" and "David", "D?v"
// "Dave"); "=Davis" asks for the whole text. The conditional aggregates
// keep whole-text matching.
ParsedCriteria parse_criteria_cell(const Variant& criterion);
bool matches_parsed(const Variant& value, const ParsedCriteria& criteria);
// Equality with a number criterion: numbers (dates included) that agree with
// it to 15 significant digits, and texts that read as such a number ("1",
// "1.0" and "$1" equal 1).
bool equals_number(const Variant& v, double n);

// One piece of a wildcard pattern: a character, "?" (exactly one character)
// or "*" (any run, none included); "~" makes the next pattern character
// literal (a trailing "~" is itself). Criteria, SEARCH and SEARCHB read
// patterns through this one tokenizer.
struct WildcardToken {
    char32_t ch = 0;
    bool star = false;
    bool any = false;
};
std::vector<WildcardToken> wildcard_tokens(std::string_view pattern);

// Whole-text glob match, character by character and case-sensitive: "*" any
// run (none included), "?" one character, "~" makes the next pattern
// character literal (a trailing "~" is itself). Runs in O(text x pattern)
// time and O(pattern) extra memory.
bool wildcard_match(std::string_view text, std::string_view pattern);
// The same match ignoring letter case as the `=` operator ignores it
// (same_text, types/unicode.h): each character of both sides simply
// case-folded, so "?" is one character of either spelling. Every criterion
// and search that ignores case matches patterns through this.
bool wildcard_match_folded(std::string_view text, std::string_view pattern);
// The two matches under a caller's limit (a deadline): `check` runs every
// WILDCARD_CHECK_STEPS steps, and its failure ends the match and is returned.
inline constexpr uint32_t WILDCARD_CHECK_STEPS = 1u << 20;
using WildcardCheck = std::function<verdamo_types::Status()>;
Result<bool> wildcard_match(std::string_view text, std::string_view pattern, const WildcardCheck& check);
Result<bool> wildcard_match_folded(std::string_view text, std::string_view pattern, const WildcardCheck& check);

// Succeeds when `expr` has the given shape (a range by its corners, anything
// else as one column of its collected values); otherwise fails with
// "{name}: ranges must have the same shape", or with the gathering's failure.
Result<void> ensure_same_shape(std::string_view name, Shape shape, const ast::FormulaExpr& expr,
                               const CellMap& cells);

}  // namespace formula::eval
