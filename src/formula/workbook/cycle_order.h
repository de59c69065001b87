#pragma once
// The order of what dependency cycles hold up: every cycle (a strongly
// connected part of the graph) evaluates as a whole before whatever reads
// it, so a formula that reads a cycle's cells agrees with the values they
// show once the pass is done.
#include <cstdint>
#include <vector>

namespace formula::workbook {

// The nodes 0..n-1 of a graph whose edges run from a node to those that
// read it (node i's are adj[adj_start[i], adj_start[i + 1])), in an order
// where each strongly connected part comes after every part that reaches
// it. Within a part nodes go by `key`, and of the parts ready at one time
// the one with the smallest key goes first.
std::vector<uint32_t> order_by_parts(const std::vector<uint32_t>& adj_start, const std::vector<uint32_t>& adj,
                                     const std::vector<uint32_t>& key);

}  // namespace formula::workbook
