/*
 * Orders graph nodes so that a strongly connected part comes out whole, before the parts that read
 * it. Nodes are first grouped into parts; each part then counts the edges that reach it from other
 * parts, and joins a queue ordered by smallest key once that count is zero. `adj_start` must hold
 * one entry more than there are nodes, so an empty graph still has one.
 */
#include "formula/workbook/cycle_order.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace formula::workbook {

namespace {

constexpr uint32_t NONE = UINT32_MAX;

// The strongly connected part of each node (Tarjan's algorithm, with an
// explicit stack: a chain of a million formulas must not exhaust the native
// one). Parts are numbered as they complete: a part's readers complete
// before it.
std::vector<uint32_t> parts_of(const std::vector<uint32_t>& adj_start, const std::vector<uint32_t>& adj,
                               uint32_t& count) {
    const uint32_t n = uint32_t(adj_start.size() - 1);
    std::vector<uint32_t> index(n, NONE), low(n, 0), part(n, NONE);
    std::vector<uint32_t> stack;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (node, next edge)
    uint32_t next = 0;
    count = 0;
    for (uint32_t root = 0; root < n; ++root) {
        if (index[root] != NONE) continue;
        calls.emplace_back(root, adj_start[root]);
        index[root] = low[root] = next++;
        stack.push_back(root);
        while (!calls.empty()) {
            // `v` and `e` refer into `calls`, whose storage a push may move, so the edge is
            // advanced before the push and neither is used after it.
            auto& [v, e] = calls.back();
            if (e < adj_start[v + 1]) {
                const uint32_t w = adj[e++];
                if (index[w] == NONE) {
                    index[w] = low[w] = next++;
                    stack.push_back(w);
                    calls.emplace_back(w, adj_start[w]);
                } else if (part[w] == NONE) {
                    // A visited node without a part is still on `stack`, in a part not yet closed;
                    // one with a part is finished and must not lower `low`.
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            const uint32_t done = v;
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            // Equal values mean that no edge leads back past this node, so it and all above it on
            // `stack` form one part.
            if (low[done] != index[done]) continue;
            uint32_t w;
            do {
                w = stack.back();
                stack.pop_back();
                part[w] = count;
            } while (w != done);
            ++count;
        }
    }
    return part;
}

}  // namespace

// With edges 0 to 1, 1 to 0 and 1 to 2 and keys 5, 3 and 1, the result is 1, 0, 2: node 2 has the
// smallest key but waits for the part of 0 and 1.
std::vector<uint32_t> order_by_parts(const std::vector<uint32_t>& adj_start, const std::vector<uint32_t>& adj,
                                     const std::vector<uint32_t>& key) {
    const uint32_t n = uint32_t(adj_start.size() - 1);
    uint32_t count = 0;
    const std::vector<uint32_t> part = parts_of(adj_start, adj, count);
    // Members of each part by key, and each part's smallest key.
    std::vector<uint32_t> members(n);
    for (uint32_t i = 0; i < n; ++i) members[i] = i;
    std::sort(members.begin(), members.end(), [&](uint32_t a, uint32_t b) {
        return part[a] != part[b] ? part[a] < part[b] : key[a] != key[b] ? key[a] < key[b] : a < b;
    });
    std::vector<uint32_t> first(count + 1, 0);
    for (uint32_t i = 0; i < n; ++i) ++first[part[i] + 1];
    for (uint32_t p = 0; p < count; ++p) first[p + 1] += first[p];
    // Edges between parts, counted at the reading part.
    std::vector<uint32_t> waits(count, 0);
    for (uint32_t v = 0; v < n; ++v)
        for (uint32_t e = adj_start[v]; e < adj_start[v + 1]; ++e)
            if (part[adj[e]] != part[v]) ++waits[part[adj[e]]];
    using Ready = std::pair<uint32_t, uint32_t>;  // (smallest key, part)
    std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
    for (uint32_t p = 0; p < count; ++p)
        if (waits[p] == 0) ready.emplace(key[members[first[p]]], p);
    std::vector<uint32_t> out;
    out.reserve(n);
    while (!ready.empty()) {
        const uint32_t p = ready.top().second;
        ready.pop();
        for (uint32_t k = first[p]; k < first[p + 1]; ++k) out.push_back(members[k]);
        for (uint32_t k = first[p]; k < first[p + 1]; ++k) {
            const uint32_t v = members[k];
            for (uint32_t e = adj_start[v]; e < adj_start[v + 1]; ++e) {
                const uint32_t q = part[adj[e]];
                // Parallel edges were counted once each and are taken off once each, so zero comes
                // exactly at the last one. Edges inside the part were not counted and must be
                // skipped here too.
                if (q != p && --waits[q] == 0) ready.emplace(key[members[first[q]]], q);
            }
        }
    }
    return out;
}

}  // namespace formula::workbook
