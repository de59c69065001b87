// The reader's cell list behaves as an ordered map whatever the write order:
// the last write of a position wins, reads see position order.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "reader/sheet_records.h"

namespace {

using reader::CellPos;
using reader::CellSeq;

TEST(CellSeq, MatchesAnOrderedMapUnderAnyWriteOrder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        CellSeq<int> seq;
        std::map<CellPos, int> ref;
        const int writes = int(rng() % 60);
        for (int i = 0; i < writes; ++i) {
            // Mostly in order, as parts are; sometimes back or repeated.
            CellPos p{uint32_t(rng() % 6 + 1), uint32_t(rng() % 4 + 1)};
            if (rng() % 3 == 0) {
                seq.insert_or_assign(p, i);
                ref.insert_or_assign(p, i);
            } else if (rng() % 2 == 0) {
                seq.emplace(p, i);
                ref.emplace(p, i);
            } else {
                seq[p] += i;
                ref[p] += i;
            }
            if (rng() % 5 == 0) ASSERT_EQ(seq.count(p), 1u);  // a read between writes
        }
        ASSERT_EQ(seq.size(), ref.size());
        ASSERT_TRUE(std::equal(seq.begin(), seq.end(), ref.begin(), ref.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
        if (!ref.empty()) {
            const CellPos first = ref.begin()->first;
            EXPECT_EQ(seq.at(first), ref.at(first));
            EXPECT_EQ(seq.erase(first), 1u);
            EXPECT_EQ(seq.find(first), seq.end());
        }
    }
    CellSeq<int> back;
    back.insert_or_assign({2, 1}, 1);
    back.insert_or_assign({1, 1}, 2);
    back.insert_or_assign({2, 1}, 3);
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(back.begin()->second, 2);
    EXPECT_EQ(back.at({2, 1}), 3);
    EXPECT_THROW(back.at({9, 9}), std::out_of_range);
}

}  // namespace
