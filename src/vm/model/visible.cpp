// Hidden-line runs: the one-line show rule, clipping, visible runs, and the
// sorted union kept beside the runs so that hiding or filtering many lines
// stays linear.
#include "vm/model/visible.h"

#include <algorithm>
#include <limits>

#include "types/address.h"

namespace vm {

// Each run is judged by itself, so overlapping runs that hold u are all cut. A run that ends
// before it starts can't satisfy both tests for holding u, so it is kept as it stands.
std::vector<Interval> remove_unit_from_intervals(const std::vector<Interval>& runs, uint32_t u) {
    std::vector<Interval> out;
    out.reserve(runs.size() + 1);
    for (const Interval& r : runs) {
        if (r.start > u || r.end < u) {
            out.push_back(r);
        } else {
            // The comparisons also guard the arithmetic: u - 1 is reached only when something lies
            // below u, and u + 1 only when something lies above. Taking 5 out of (3, 8) gives (3,
            // 4) and (6, 8).
            if (r.start < u) out.push_back({r.start, u - 1});
            if (r.end > u) out.push_back({u + 1, r.end});
        }
    }
    return out;
}

std::vector<Interval> clip_intervals(const std::vector<Interval>& runs, uint32_t start, uint32_t end) {
    std::vector<Interval> out;
    for (const Interval& r : runs) {
        const uint32_t s = std::max(r.start, start), e = std::min(r.end, end);
        // A run outside the span, or one that ends before it starts, comes out with s > e and is
        // dropped here.
        if (s <= e) out.push_back({s, e});
    }
    return out;
}

// Sweeps a cursor c, the first line not yet known to be hidden, over the sorted hidden runs and
// emits each gap in front of it. For 1 to 10 with (3, 4) and (4, 6) hidden, it emits (1, 2), moves
// c to 5 and then 7, and ends with (7, 10).
std::vector<Interval> visible_runs(uint32_t start, uint32_t end, const std::vector<Interval>& hidden) {
    std::vector<Interval> clipped = clip_intervals(hidden, start, end);
    std::sort(clipped.begin(), clipped.end(),
              [](const Interval& a, const Interval& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::vector<Interval> out;
    // 64 bits wide, because a hidden run ending at the largest uint32_t would wrap c to 0 and make
    // the whole span look visible.
    uint64_t c = start;
    for (const Interval& h : clipped) {
        if (c > end) break;
        if (c < h.start) out.push_back({uint32_t(c), h.start - 1});
        // The max keeps c from moving back when a run lies inside an earlier, longer one.
        c = std::max<uint64_t>(c, uint64_t(h.end) + 1);
    }
    if (c <= end) out.push_back({uint32_t(c), end});
    return out;
}

std::vector<size_t> format_group_ids(const std::optional<std::vector<std::vector<Rect>>>& groups, uint32_t row,
                                     uint32_t col) {
    std::vector<size_t> out;
    if (!groups) return out;
    for (size_t i = 0; i < groups->size(); ++i) {
        for (const Rect& r : (*groups)[i]) {
            if (r.first_row <= row && row <= r.last_row && r.first_col <= col && col <= r.last_col) {
                out.push_back(i);
                // One matching rectangle is enough; leaving here keeps a group with overlapping
                // rectangles from being listed twice.
                break;
            }
        }
    }
    return out;
}

std::vector<uint32_t> expand_runs(const std::vector<Interval>& runs) {
    std::vector<Interval> sorted;
    for (const Interval& r : runs) {
        if (r.start <= r.end) sorted.push_back(r);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<uint32_t> out;
    uint64_t next = 0;  // first line not yet emitted
    for (const Interval& r : sorted) {
        // Starting at next skips lines an earlier run already gave: after (1, 3), the run (2, 5)
        // adds only 4 and 5. The 64-bit x lets the loop end even when r.end is the largest
        // uint32_t.
        for (uint64_t x = std::max<uint64_t>(r.start, next); x <= r.end; ++x) out.push_back(uint32_t(x));
        next = std::max<uint64_t>(next, uint64_t(r.end) + 1);
    }
    return out;
}

namespace {

// Lines past the grid (only a damaged file holds such runs) are answered by
// walking the runs.
constexpr uint32_t INDEXED_LINES = verdamo_types::MAX_ROWS;

// Records which list the bits describe. An edit that has updated both runs and bits calls this
// last, so that the next sync finds a match and needn't rebuild.
void note_synced(const std::vector<Interval>& runs, HiddenLineIndex& ix) {
    ix.valid = true;
    ix.synced_size = runs.size();
    ix.synced_first = runs.empty() ? Interval{} : runs.front();
    ix.synced_last = runs.empty() ? Interval{} : runs.back();
}

void set_bit(HiddenLineIndex& ix, uint32_t line, bool on) {
    const size_t w = (line - 1) / 64;
    const uint64_t mask = uint64_t(1) << ((line - 1) % 64);
    if (w >= ix.bits.size()) {
        if (!on) return;
        ix.bits.resize(w + 1, 0);
    }
    ix.bits[w] = on ? (ix.bits[w] | mask) : (ix.bits[w] & ~mask);
}

// Rebuilds the bits from the runs unless the list looks unchanged. That test takes constant time,
// comparing only the size and the first and last run, so code that changes a run in between and
// keeps all three must reset valid itself.
void sync(const std::vector<Interval>& runs, HiddenLineIndex& ix) {
    if (ix.valid && ix.synced_size == runs.size() &&
        (runs.empty() || (runs.front() == ix.synced_first && runs.back() == ix.synced_last))) {
        return;
    }
    // The union first, so overlapping runs cost their length once.
    std::vector<Interval> merged;
    merged.reserve(runs.size());
    for (const Interval& r : runs) {
        if (r.start > r.end || r.start > INDEXED_LINES) continue;
        merged.push_back({std::max<uint32_t>(r.start, 1), std::min(r.end, INDEXED_LINES)});
    }
    std::sort(merged.begin(), merged.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    ix.bits.clear();
    uint64_t done = 0;  // lines below this are set already
    for (const Interval& r : merged) {
        uint64_t x = std::max<uint64_t>(r.start, done + 1);
        if (x > r.end) continue;
        ix.bits.resize(std::max<size_t>(ix.bits.size(), (r.end + 63) / 64), 0);
        for (; x <= r.end;) {
            if ((x - 1) % 64 == 0 && x + 63 <= r.end) {
                ix.bits[(x - 1) / 64] = ~uint64_t(0);
                x += 64;
            } else {
                set_bit(ix, uint32_t(x), true);
                ++x;
            }
        }
        done = std::max<uint64_t>(done, r.end);
    }
    note_synced(runs, ix);
}

// Reads the bits as they are, so sync must have run on the same list first.
bool covered(const std::vector<Interval>& runs, const HiddenLineIndex& ix, uint32_t line) {
    if (line == 0 || line > INDEXED_LINES) {
        return std::any_of(runs.begin(), runs.end(), [&](const Interval& r) { return r.start <= line && line <= r.end; });
    }
    const size_t w = (line - 1) / 64;
    return w < ix.bits.size() && (ix.bits[w] >> ((line - 1) % 64) & 1);
}

void cover_add(HiddenLineIndex& ix, uint32_t line) {
    if (line >= 1 && line <= INDEXED_LINES) set_bit(ix, line, true);
}

void cover_remove(HiddenLineIndex& ix, uint32_t line) {
    if (line >= 1 && line <= INDEXED_LINES) set_bit(ix, line, false);
}

}  // namespace

bool line_hidden(const std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line) {
    sync(runs, index);
    return covered(runs, index, line);
}

void hide_line(std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line) {
    sync(runs, index);
    // A line already hidden adds no run, so hiding it twice leaves the list as it was.
    if (covered(runs, index, line)) return;
    runs.push_back({line, line});
    cover_add(index, line);
    note_synced(runs, index);
}

void show_line(std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line) {
    sync(runs, index);
    if (!covered(runs, index, line)) return;
    runs = remove_unit_from_intervals(runs, line);
    // The bit can go because the call above cut the line out of every run that held it,
    // overlapping ones included.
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
    // Membership is read for all lines before anything changes. Since ascending is sorted, shown
    // and added come out sorted too, which the binary search below relies on.
    for (const auto& [line, hide] : ascending) {
        const bool was = covered(runs, index, line);
        if (hide && !was) added.push_back(line);
        if (!hide && was) shown.push_back(line);
    }
    if (shown.empty() && added.empty()) return;
    if (!shown.empty()) {
        std::vector<Interval> out;
        out.reserve(runs.size() + shown.size());
        for (const Interval& r : runs) {
            // Kept in place, as remove_unit_from_intervals does, so the list matches the one that
            // single edits would give.
            if (r.start > r.end) {
                out.push_back(r);
                continue;
            }
            auto it = std::lower_bound(shown.begin(), shown.end(), r.start);
            if (it == shown.end() || *it > r.end) {
                out.push_back(r);
                continue;
            }
            // cur is the first line of the run not yet dealt with. Showing 3 and 5 in (1, 10)
            // leaves (1, 2), (4, 4) and (6, 10), in the place of the old run.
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
    // Appended after the cuts in ascending order, as repeated calls to hide_line would. No cut can
    // touch these runs, because the lines are distinct.
    for (uint32_t line : added) {
        runs.push_back({line, line});
        cover_add(index, line);
    }
    note_synced(runs, index);
}

}  // namespace vm
