/*
 * Finds merged ranges that collide and drops the later ones, so that the ranges kept are disjoint.
 * A row sweep first answers whether any two ranges meet at all, and only then does a slower pass
 * in list order decide which to drop. That pass yields pairs of list positions, which drive both
 * the filtering of a merge list and the text of the warning. The positions mean something only
 * against the same list, in the same order, that was searched.
 */
#include "vm/model/merge_overlaps.h"

#include <algorithm>
#include <map>
#include <optional>
#include <queue>

#include <fmt/format.h>

#include "reader/cell_refs.h"
#include "types/deadline.h"
#include "vm/model/range_ops_meta.h"

namespace vm {

namespace {

// Puts the corners in order, since the sweep and the band arithmetic both rely on first being no
// greater than last.
Rect ordered(const Rect& r) {
    return Rect{std::min(r.first_row, r.last_row), std::min(r.first_col, r.last_col), std::max(r.first_row, r.last_row),
                std::max(r.first_col, r.last_col)};
}

// Whether any two ranges meet: a sweep down the rows keeping the ranges that
// reach the current row, which are disjoint in columns until two meet.
verdamo_types::Result<bool> any_overlap(const std::vector<Rect>& list) {
    std::vector<Rect> rects;
    rects.reserve(list.size());
    for (const Rect& r : list) rects.push_back(ordered(r));
    std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.first_row < b.first_row; });
    std::map<uint32_t, uint32_t> open;  // first column -> last column
    using Ends = std::pair<uint32_t, uint32_t>;  // (last row, first column)
    std::priority_queue<Ends, std::vector<Ends>, std::greater<>> ends;
    uint64_t n = 0;
    for (const Rect& r : rects) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        // A range ending on the current row stays open, because sharing one row is enough to meet.
        while (!ends.empty() && ends.top().first < r.first_row) {
            open.erase(ends.top().second);
            ends.pop();
        }
        // The open range starting furthest right but not past r's last column.
        auto it = open.upper_bound(r.last_col);
        // One neighbour is enough to test because the open ranges are disjoint in columns. With
        // 2-4 and 8-9 open, a new 3-6 looks back from 8 to 2-4, and 4 >= 3 means they meet.
        if (it != open.begin() && std::prev(it)->second >= r.first_col) return true;
        open.emplace(r.first_col, r.last_col);
        ends.emplace(r.last_row, r.first_col);
    }
    return false;
}

}  // namespace

verdamo_types::Result<std::vector<std::pair<size_t, size_t>>> overlapping_merges(const std::vector<Rect>& list) {
    std::vector<std::pair<size_t, size_t>> dropped;
    if (list.size() < 2 || !VD_TRY(any_overlap(list))) return dropped;
    // The kept ranges by bands of rows: each range is tested against those
    // sharing a band with it, in the order of the list.
    constexpr uint32_t BAND = 64;
    std::vector<std::vector<uint32_t>> bands;
    uint64_t n = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const Rect r = ordered(list[i]);
        // Rows 60 to 130 give bands 0 to 2, so the range is tested against, and filed under, all
        // three.
        const uint32_t b0 = r.first_row / BAND, b1 = r.last_row / BAND;
        if (bands.size() <= b1) bands.resize(size_t(b1) + 1);
        std::optional<size_t> met;
        for (uint32_t b = b0; b <= b1 && !met; ++b) {
            for (uint32_t k : bands[b]) {
                VD_CHECK(verdamo_types::work_tick_at(n++));
                if (rects_intersect(r, ordered(list[k]))) {
                    met = k;
                    break;
                }
            }
        }
        if (met) {
            dropped.emplace_back(i, *met);
            continue;
        }
        for (uint32_t b = b0; b <= b1; ++b) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            // Only kept ranges are filed, so a dropped one cannot cause another drop: on one row,
            // with columns 0-2, 2-4 and 4-6, the second goes and the third stays.
            bands[b].push_back(uint32_t(i));
        }
    }
    return dropped;
}

verdamo_types::Result<const MergeList*> disjoint_merges(const MergeList& list, MergeList& kept) {
    std::vector<Rect> rects;
    rects.reserve(list.size());
    for (const auto& m : list) rects.push_back(merge_rect(m));
    const auto dropped = VD_TRY(overlapping_merges(rects));
    if (dropped.empty()) return &list;
    // `kept` must not be the same object as `list`, which is still read below.
    kept.clear();
    size_t d = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // The dropped positions ascend without repeats, so a single cursor matches them.
        if (d < dropped.size() && dropped[d].first == i) {
            ++d;
            continue;
        }
        kept.push_back(list[i]);
    }
    return &kept;
}

std::string dropped_merges_warning(std::string_view sheet, const std::vector<Rect>& list,
                                   const std::vector<std::pair<size_t, size_t>>& dropped) {
    auto a1 = [&](size_t i) { return reader::merge_rect_to_a1(ordered(list[i])); };
    if (dropped.size() == 1)
        return fmt::format("sheet '{}': merged range {} overlaps {}, kept before it, and was dropped", sheet,
                           a1(dropped[0].first), a1(dropped[0].second));
    // Caps the message length: 12 dropped ranges give ten named and "and 2 more".
    constexpr size_t NAMED = 10;
    std::string out = fmt::format("sheet '{}': {} merged ranges overlap ranges kept before them and were dropped:",
                                  sheet, dropped.size());
    for (size_t i = 0; i < dropped.size() && i < NAMED; ++i)
        out += fmt::format("{} {} (overlaps {})", i ? "," : "", a1(dropped[i].first), a1(dropped[i].second));
    if (dropped.size() > NAMED) out += fmt::format(", and {} more", dropped.size() - NAMED);
    return out;
}

}  // namespace vm
