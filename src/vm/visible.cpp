// Hidden-line runs: the one-line show rule, clipping, visible runs, and the
// sorted union kept beside the runs so that hiding or filtering many lines
// stays linear.
#include "vm/visible.h"

#include <algorithm>
#include <limits>

namespace vm {

// Cuts one line out of each run that holds it and keeps the order of the runs. With u = 5, {3, 8}
// becomes {3, 4} and {6, 8}, {5, 5} vanishes, and a run whose start is above its end passes
// through unchanged.
std::vector<Interval> remove_unit_from_intervals(const std::vector<Interval>& runs, uint32_t u) {
    std::vector<Interval> out;
    out.reserve(runs.size() + 1);
    for (const Interval& r : runs) {
        if (r.start > u || r.end < u) {
            out.push_back(r);
        } else {
            if (r.start < u) out.push_back({r.start, u - 1});
            if (r.end > u) out.push_back({u + 1, r.end});
        }
    }
    return out;
}

// Keeps the order and any overlaps of the input. Clipping {2, 9} to 4..6 gives {4, 6}; a run
// outside the window leaves s above e and adds nothing.
std::vector<Interval> clip_intervals(const std::vector<Interval>& runs, uint32_t start, uint32_t end) {
    std::vector<Interval> out;
    for (const Interval& r : runs) {
        const uint32_t s = std::max(r.start, start), e = std::min(r.end, end);
        if (s <= e) out.push_back({s, e});
    }
    return out;
}

// Walks the hidden runs in ascending order and emits the gaps. For 1..10 with {3, 4} and {4, 6}
// hidden, the cursor c goes 1, 5, 7 and the result is {1, 2}, {7, 10}.
std::vector<Interval> visible_runs(uint32_t start, uint32_t end, const std::vector<Interval>& hidden) {
    std::vector<Interval> clipped = clip_intervals(hidden, start, end);
    std::sort(clipped.begin(), clipped.end(),
              [](const Interval& a, const Interval& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::vector<Interval> out;
    // 64 bits wide, so that stepping past a run that ends at the largest uint32_t does not wrap to
    // 0.
    uint64_t c = start;
    for (const Interval& h : clipped) {
        if (c > end) break;
        if (c < h.start) out.push_back({uint32_t(c), h.start - 1});
        c = std::max<uint64_t>(c, uint64_t(h.end) + 1);
    }
    if (c <= end) out.push_back({uint32_t(c), end});
    return out;
}

// The indexes come out ascending and each at most once, since the first matching rectangle of a
// group ends the search in it.
std::vector<size_t> format_group_ids(const std::optional<std::vector<std::vector<Rect>>>& groups, uint32_t row,
                                     uint32_t col) {
    std::vector<size_t> out;
    if (!groups) return out;
    for (size_t i = 0; i < groups->size(); ++i) {
        for (const Rect& r : (*groups)[i]) {
            if (r.first_row <= row && row <= r.last_row && r.first_col <= col && col <= r.last_col) {
                out.push_back(i);
                break;
            }
        }
    }
    return out;
}

// Lists each line once, in ascending order, even where runs overlap: {3, 5} and {4, 7} give 3 to
// 7, because next is already 6 when the second run is reached.
std::vector<uint32_t> expand_runs(const std::vector<Interval>& runs) {
    std::vector<Interval> sorted;
    for (const Interval& r : runs) {
        if (r.start <= r.end) sorted.push_back(r);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<uint32_t> out;
    uint64_t next = 0;  // first line not yet emitted
    for (const Interval& r : sorted) {
        for (uint64_t x = std::max<uint64_t>(r.start, next); x <= r.end; ++x) out.push_back(uint32_t(x));
        next = std::max<uint64_t>(next, uint64_t(r.end) + 1);
    }
    return out;
}

namespace {

// Has to follow a change made to both runs and cover; otherwise the next sync can take the index
// for outdated and rebuild it.
void note_synced(const std::vector<Interval>& runs, HiddenLineIndex& ix) {
    ix.valid = true;
    ix.synced_size = runs.size();
    ix.synced_first = runs.empty() ? Interval{} : runs.front();
    ix.synced_last = runs.empty() ? Interval{} : runs.back();
}

// Rebuilds cover unless the runs still look as they did at the last sync. The test reads only the
// count and the first and last run, so code that changes a middle run by another path has to clear
// valid.
void sync(const std::vector<Interval>& runs, HiddenLineIndex& ix) {
    if (ix.valid && ix.synced_size == runs.size() &&
        (runs.empty() || (runs.front() == ix.synced_first && runs.back() == ix.synced_last))) {
        return;
    }
    std::vector<Interval> sorted;
    sorted.reserve(runs.size());
    for (const Interval& r : runs) {
        if (r.start <= r.end) sorted.push_back(r);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    ix.cover.clear();
    for (const Interval& r : sorted) {
        if (!ix.cover.empty()) {
            auto last = std::prev(ix.cover.end());
            // Overlapping and touching runs are joined: {2, 4} and {5, 7} become one entry 2..7.
            if (uint64_t(last->second) + 1 >= r.start) {
                last->second = std::max(last->second, r.end);
                continue;
            }
        }
        ix.cover.emplace_hint(ix.cover.end(), r.start, r.end);
    }
    note_synced(runs, ix);
}

// Entries of cover are disjoint, so only the last one that starts at or before the line can hold
// it.
bool covered(const HiddenLineIndex& ix, uint32_t line) {
    auto it = ix.cover.upper_bound(line);
    if (it == ix.cover.begin()) return false;
    --it;
    return it->second >= line;
}

// The line must not be covered yet. Adding 5 to 2..4 and 6..7 joins both neighbours into 2..7.
void cover_add(HiddenLineIndex& ix, uint32_t line) {
    uint32_t s = line, e = line;
    auto next = ix.cover.upper_bound(line);
    if (next != ix.cover.begin()) {
        auto prev = std::prev(next);
        if (uint64_t(prev->second) + 1 == line) {
            s = prev->first;
            ix.cover.erase(prev);
        }
    }
    if (next != ix.cover.end() && uint64_t(line) + 1 == next->first) {
        e = next->second;
        ix.cover.erase(next);
    }
    ix.cover.emplace(s, e);
}

void cover_remove(HiddenLineIndex& ix, uint32_t line) {
    auto it = ix.cover.upper_bound(line);
    if (it == ix.cover.begin()) return;
    --it;
    if (it->second < line) return;
    const uint32_t s = it->first, e = it->second;
    ix.cover.erase(it);
    if (s < line) ix.cover.emplace(s, line - 1);
    if (e > line) ix.cover.emplace(line + 1, e);
}

}  // namespace

bool line_hidden(const std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line) {
    sync(runs, index);
    return covered(index, line);
}

void hide_line(std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line) {
    sync(runs, index);
    // Hiding a hidden line again would only make runs longer.
    if (covered(index, line)) return;
    runs.push_back({line, line});
    cover_add(index, line);
    note_synced(runs, index);
}

void show_line(std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line) {
    sync(runs, index);
    if (!covered(index, line)) return;
    // Overlapping runs may hold the line more than once; all of them are cut, to match the single
    // removal from cover.
    runs = remove_unit_from_intervals(runs, line);
    cover_remove(index, line);
    note_synced(runs, index);
}

void set_lines_hidden(std::vector<Interval>& runs, HiddenLineIndex& index,
                      const std::vector<std::pair<uint32_t, bool>>& ascending) {
    sync(runs, index);
    // Every line is set once and lines are distinct, so a hide appends exactly
    // when no run held the line at the start, and a show cuts the line out of
    // the runs that held it.
    std::vector<uint32_t> shown, added;
    for (const auto& [line, hide] : ascending) {
        const bool was = covered(index, line);
        if (hide && !was) added.push_back(line);
        if (!hide && was) shown.push_back(line);
    }
    if (shown.empty() && added.empty()) return;
    if (!shown.empty()) {
        std::vector<Interval> out;
        out.reserve(runs.size() + shown.size());
        for (const Interval& r : runs) {
            if (r.start > r.end) {
                out.push_back(r);
                continue;
            }
            // The binary search needs shown in ascending order, which it takes from the order of
            // the argument.
            auto it = std::lower_bound(shown.begin(), shown.end(), r.start);
            if (it == shown.end() || *it > r.end) {
                out.push_back(r);
                continue;
            }
            // Cuts all shown lines out of this run in one walk: {2, 8} without 4 and 5 gives {2,
            // 3} and {6, 8}.
            uint64_t cur = r.start;
            for (; it != shown.end() && *it <= r.end; ++it) {
                if (cur < *it) out.push_back({uint32_t(cur), *it - 1});
                cur = uint64_t(*it) + 1;
            }
            if (cur <= r.end) out.push_back({uint32_t(cur), r.end});
        }
        runs = std::move(out);
        for (uint32_t line : shown) cover_remove(index, line);
    }
    for (uint32_t line : added) {
        runs.push_back({line, line});
        cover_add(index, line);
    }
    note_synced(runs, index);
}

}  // namespace vm
