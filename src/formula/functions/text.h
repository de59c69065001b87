#pragma once
// Pieces of the text family that are worth reaching on their own: the
// wildcard search behind SEARCH/SEARCHB and the FIXED/DOLLAR formatter.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formula/eval/value.h"

namespace formula::eval {

// Whether `pattern` matches some beginning of `run` (the empty one included):
// "*" any run of characters, "?" one character, "~" making the next character
// literal (wildcard_tokens), anything else itself, exactly (callers fold case
// beforehand).
bool wildcard_match_prefix(std::u32string_view run, std::u32string_view pattern);

// The first start s in [first, last] (last clamped to text.size()) at which
// wildcard_match_prefix(text.substr(s), pattern) holds. One pass over the text
// carrying, for each pattern position, the earliest start that reaches it:
// O(text x pattern) time, O(pattern) memory.
std::optional<size_t> wildcard_search(std::u32string_view text, std::u32string_view pattern, size_t first,
                                      size_t last);

// A regular expression compiled once and searched for in many texts (the
// match mode 3 of XLOOKUP and XMATCH), under the same engine and work limits
// as REGEXTEST, REGEXEXTRACT and REGEXREPLACE.
class TextPattern {
public:
    // Fails with "{name}: invalid pattern: {}" and the engine's reason.
    static Result<TextPattern> compile(std::string_view pattern, std::string_view name);
    // Whether the pattern matches somewhere in `text`; nothing when the
    // search ran past the work limits.
    std::optional<bool> found_in(std::string_view text);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// FIXED's text of `number` rounded to `decimals` (-100..100; halves away from
// zero; negative counts round to tens, hundreds, ...), grouped with "," unless
// `no_commas`. Fails with "FIXED: invalid number of decimals" for a count out of
// range or a number that is not finite.
Result<std::string> fixed_number(double number, int32_t decimals, bool no_commas);

}  // namespace formula::eval
