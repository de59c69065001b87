// Overlapping merged ranges: the first is kept and each later one meeting a
// kept one is dropped, at load and at every save.
#include <gtest/gtest.h>

#include "reader/cell_refs.h"
#include "save/ods_writer.h"
#include "types/address.h"
#include "vm/model/merge_overlaps.h"
#include "vm/vm.h"

using vm::Rect;

namespace {

Rect A1(const char* ref) {
    auto r = verdamo_types::parse_range_addr(ref);
    EXPECT_TRUE(r) << ref;
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

}  // namespace

TEST(VmMergeOverlaps, LaterRangesMeetingAKeptOneAreDropped) {
    struct Case {
        const char* what;
        std::vector<const char*> list;
        std::vector<std::pair<size_t, size_t>> dropped;  // (position, the kept one it meets)
    };
    const Case cases[] = {
        {"disjoint, touching", {"A1:B2", "C1:D2", "A3:D3", "E1:E9"}, {}},
        {"a corner shared", {"A1:B2", "B2:C3"}, {{1, 0}}},
        {"the same range twice", {"C3:D4", "C3:D4"}, {{1, 0}}},
        // The second goes, so the third meets nothing kept.
        {"a chain", {"A1:B2", "B2:C3", "C3:D4"}, {{1, 0}}},
        {"inside another", {"A1:E9", "B2:C3", "F1:G2"}, {{1, 0}}},
        {"across rows far apart", {"A1:A300", "C5:D6", "A250:B251", "B1:B2", "C2:C5"}, {{2, 0}, {4, 1}}},
        {"the whole grid first", {"A1:XFD1048576", "XFD1048575:XFD1048576"}, {{1, 0}}},
        {"reversed corners", {"C3:B2", "A1:B2"}, {{1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Rect> list;
        for (const char* r : c.list) list.push_back(A1(r));
        // Reversed corners are read as the range they span.
        if (std::string(c.what) == "reversed corners") std::swap(list[0].first_row, list[0].last_row);
        auto got = vm::overlapping_merges(list);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.dropped);
    }
}

TEST(VmMergeOverlaps, TheWarningNamesWhatWasDropped) {
    const std::vector<Rect> list{A1("A1:B2"), A1("B2:C3"), A1("C1:C9")};
    EXPECT_EQ(vm::dropped_merges_warning("Data", list, {{1, 0}}),
              "sheet 'Data': merged range B2:C3 overlaps A1:B2, kept before it, and was dropped");
    EXPECT_EQ(vm::dropped_merges_warning("Data", list, {{1, 0}, {2, 0}}),
              "sheet 'Data': 2 merged ranges overlap ranges kept before them and were dropped: B2:C3 (overlaps "
              "A1:B2), C1:C9 (overlaps A1:B2)");
    std::vector<std::pair<size_t, size_t>> many(12, {1, 0});
    const std::string long_one = vm::dropped_merges_warning("Data", list, many);
    EXPECT_TRUE(long_one.ends_with("(overlaps A1:B2), and 2 more")) << long_one;
}

// However the model came to hold overlapping ranges, no save writes them
// (the worksheet writer's side is in save_worksheet_test).
TEST(VmMergeOverlaps, OpenDocumentSavesWriteOnlyTheKeptRanges) {
    vm::Vm m;
    m.merges["sheet1"] = {{{2, 1}, {3, 2}}, {{1, 2}, {2, 4}}, {{1, 6}, {1, 7}}};  // A2:B3, B1:D2, F1:G1
    auto ods = save::build_ods_content(m);
    ASSERT_TRUE(ods.ok()) << ods.error();
    EXPECT_EQ(ods->find("table:number-columns-spanned=\"3\""), std::string::npos);
    size_t spans = 0;
    for (size_t at = ods->find("number-columns-spanned"); at != std::string::npos;
         at = ods->find("number-columns-spanned", at + 1))
        ++spans;
    EXPECT_EQ(spans, 2u);
}
