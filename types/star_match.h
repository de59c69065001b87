#pragma once
// Whole-text matching of a pattern whose tokens each take one character,
// except stars, which take any run: greedy, backtracking to the last star
// only. Every other token takes exactly one character, so this finds a match
// whenever one exists, in O(text x pattern) steps at worst.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "types/result.h"

namespace verdamo_types {

// `n` text characters and `m` tokens; `is_star(p)` tells a star token and
// `takes(p, t)` whether token p takes text character t. `keep_going()` is
// asked every `check_steps` steps; false abandons the match (no match).
template <typename IsStar, typename Takes, typename KeepGoing>
bool star_match(size_t n, size_t m, IsStar&& is_star, Takes&& takes, uint32_t check_steps, KeepGoing&& keep_going) {
    const size_t none = std::numeric_limits<size_t>::max();
    size_t t = 0, p = 0, star = none, mark = 0;
    uint32_t steps = 0;
    while (t < n) {
        if (++steps == check_steps) {
            steps = 0;
            if (!keep_going()) return false;
        }
        if (p < m && !is_star(p) && takes(p, t)) {
            ++t;
            ++p;
        } else if (p < m && is_star(p)) {
            star = p++;
            mark = t;
        } else if (star != none) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < m && is_star(p)) ++p;
    return p == m;
}

// The keep_going of star_match from a caller's check (a deadline) that may
// be empty: its first failure stops the match and is kept in `stopped`.
template <typename Check>
struct StopOnFailure {
    const Check& check;
    std::optional<Failure> stopped = std::nullopt;
    bool operator()() {
        if (!check) return true;
        Status st = check();
        if (st.ok()) return true;
        stopped = std::move(st).failure();
        return false;
    }
};

}  // namespace verdamo_types
