#pragma once
// What Range.Find keeps from one call to the next, as the application does:
// its LookIn, LookAt and SearchOrder settings (a call that leaves one out
// takes the last one given), and the last search, which FindNext and
// FindPrevious repeat.
#include <cstdint>
#include <optional>
#include <string>

namespace vm {

inline constexpr int64_t XL_VALUES = -4163, XL_FORMULAS = -4123, XL_FORMULAS2 = -4185, XL_COMMENTS = -4144,
                         XL_COMMENTS_THREADED = -4184;
inline constexpr int64_t XL_WHOLE = 1, XL_PART = 2;
inline constexpr int64_t XL_BY_ROWS = 1, XL_BY_COLUMNS = 2;
inline constexpr int64_t XL_NEXT = 1, XL_PREVIOUS = 2;

struct FindState {
    int64_t look_in = XL_FORMULAS;
    int64_t look_at = XL_PART;
    int64_t search_order = XL_BY_ROWS;
    // The last search: its What (none before the first Find) and MatchCase.
    std::optional<std::string> what;
    bool match_case = false;
};

}  // namespace vm
