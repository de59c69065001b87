#pragma once
// Pieces of the text family that are worth reaching on their own: the
// wildcard search behind SEARCH/SEARCHB and the FIXED/DOLLAR formatter.
#include <cstddef>
#include <cstdint>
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

// FIXED's text of `number` rounded to `decimals` (-100..100; halves away from
// zero; negative counts round to tens, hundreds, ...), grouped with "," unless
// `no_commas`. Fails with "FIXED: invalid number of decimals" for a count out of
// range or a number that is not finite.
Result<std::string> fixed_number(double number, int32_t decimals, bool no_commas);

}  // namespace formula::eval
