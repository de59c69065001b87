/*
 * Checks the tile cache behind Vm's rectangle reads. The tests start from a fresh Vm, let
 * read_rect build tiles, then look at them through tile_count and tile_info, and some compare the
 * result with read_rect_uncached. Tiles cover 32 x 32 cells, so a 64 x 64 read from A1 holds four.
 * Order matters: a write can patch or drop only tiles that an earlier read has cached.
 */
#include <gtest/gtest.h>

#include "vm/vm.h"

using namespace vm;
using verdamo_types::Variant;

namespace {
Variant I(int64_t v) { return Variant(v); }

// Every value tells its place: base + 1000 * r + c with r and c from 0, distinct for up to 1000
// columns. block(20, 30, 1) runs from 1 to 19030.
Rows block(uint32_t rows, uint32_t cols, int64_t base) {
    Rows out(rows, std::vector<Variant>(cols));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) out[r][c] = I(base + r * 1000 + c);
    return out;
}
}  // namespace

TEST(VmTiles, ReadPathThresholds) {
    struct Case {
        const char* name;
        uint32_t r1, c1, r2, c2;
        size_t tiles_after;  // 0: the read bypassed the cache
    };
    const Case cases[] = {
        {"1023 cells", 1, 1, 31, 33, 0},
        {"1024 cells", 1, 1, 32, 32, 1},
        {"512 x 512: 256 tiles", 1, 1, 512, 512, 256},
        {"512 x 513: 272 tiles", 1, 1, 512, 513, 0},
        {"one column of 40000 rows", 1, 1, 40000, 1, 0},
        {"1024 cells over 4 tiles", 17, 17, 48, 48, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vm vm;
        // The block fills rows 20-39 and columns 20-49, so its values lie on both sides of a tile
        // edge in each direction.
        ASSERT_TRUE(vm.write_rect("sheet1", 20, 20, block(20, 30, 1)).ok());
        // Read as "Sheet1" but counted as "sheet1": both spellings must reach the same tiles.
        auto cached = vm.read_rect("Sheet1", c.r1, c.c1, c.r2, c.c2);
        ASSERT_TRUE(cached.ok());
        EXPECT_EQ(vm.tile_count("sheet1"), c.tiles_after);
        EXPECT_EQ(cached.value(), vm.read_rect_uncached("sheet1", c.r1, c.c1, c.r2, c.c2).value());
    }
}

TEST(VmTiles, SmallWritesPatchTilesLargeWritesDropThem) {
    Vm vm;
    ASSERT_TRUE(vm.read_rect("sheet1", 1, 1, 64, 64).ok());
    ASSERT_EQ(vm.tile_count("sheet1"), 4u);
    // 512 values (16 x 32) land in tile (0,0): patched in place, still cached.
    ASSERT_TRUE(vm.write_rect("sheet1", 1, 1, block(16, 32, 1)).ok());
    EXPECT_EQ(vm.tile_count("sheet1"), 4u);
    auto t = vm.tile_info("sheet1", 1, 1);
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->dense);
    EXPECT_EQ(t->count, 512u);
    EXPECT_EQ(vm.read_rect("sheet1", 1, 1, 64, 64).value(), vm.read_rect_uncached("sheet1", 1, 1, 64, 64).value());
    // 513 values covering tiles (0,0) and (0,1) drop exactly those two.
    Rows big = block(1, 33, 5);
    // The rows are uneven on purpose: one of 33 values and 15 of 32 make 33 + 480 = 513, and only
    // the 33rd value of the first row reaches tile (0,1).
    big.resize(16, std::vector<Variant>(32, I(7)));
    ASSERT_TRUE(vm.write_rect("sheet1", 1, 1, big).ok());
    EXPECT_EQ(vm.tile_count("sheet1"), 2u);
    EXPECT_FALSE(vm.tile_info("sheet1", 1, 1).has_value());
    EXPECT_FALSE(vm.tile_info("sheet1", 1, 33).has_value());
    EXPECT_TRUE(vm.tile_info("sheet1", 33, 1).has_value());
}

TEST(VmTiles, SparseAndDenseForms) {
    Vm vm;
    ASSERT_TRUE(vm.write_rect("sheet1", 1, 1, block(4, 32, 1)).ok());  // 128 values in tile (0,0)
    ASSERT_TRUE(vm.read_rect("sheet1", 1, 1, 32, 32).ok());
    auto t = vm.tile_info("sheet1", 1, 1).value();
    EXPECT_FALSE(t.dense);
    EXPECT_EQ(t.count, 128u);
    // Overwriting a held slot keeps 128; the 129th distinct slot turns it dense.
    ASSERT_TRUE(vm.write_rect("sheet1", 1, 1, {{I(-1)}}).ok());
    EXPECT_FALSE(vm.tile_info("sheet1", 1, 1)->dense);
    ASSERT_TRUE(vm.write_rect("sheet1", 5, 1, {{I(-2)}}).ok());
    t = vm.tile_info("sheet1", 1, 1).value();
    EXPECT_TRUE(t.dense);
    EXPECT_EQ(t.count, 129u);
    // Empty into a dense tile keeps it dense.
    ASSERT_TRUE(vm.write_rect("sheet1", 5, 1, {{Variant()}}).ok());
    EXPECT_TRUE(vm.tile_info("sheet1", 1, 1)->dense);

    // A sparse tile whose last value is overwritten with Empty holds no values.
    ASSERT_TRUE(vm.write_rect("sheet1", 40, 40, {{I(1)}}).ok());
    ASSERT_TRUE(vm.read_rect("sheet1", 33, 33, 64, 64).ok());
    EXPECT_TRUE(vm.tile_info("sheet1", 40, 40)->has_values);
    ASSERT_TRUE(vm.write_rect("sheet1", 40, 40, {{Variant()}}).ok());
    EXPECT_FALSE(vm.tile_info("sheet1", 40, 40)->has_values);
    // Writing into a tile without values makes it sparse again.
    ASSERT_TRUE(vm.write_rect("sheet1", 41, 41, {{I(3)}}).ok());
    EXPECT_EQ(vm.tile_info("sheet1", 41, 41)->count, 1u);
    // The range starts at row and column 33, so [8][8] is cell (41, 41).
    EXPECT_EQ(vm.read_rect("sheet1", 33, 33, 64, 64).value()[8][8], I(3));
}

TEST(VmTiles, EvictionKeepsTheTilesOfTheCurrentRead) {
    Vm vm;
    // Written before any read, so the value must come from the sheet when its tile is built later.
    ASSERT_TRUE(vm.write_rect("sheet1", 600, 600, {{I(1)}}).ok());
    ASSERT_TRUE(vm.read_rect("sheet1", 1, 1, 512, 512).ok());
    ASSERT_EQ(vm.tile_count("sheet1"), 256u);
    // Rows and columns 577-640 are exactly four new tiles. With 256 already held, four older ones
    // have to go for the count to stay at 256.
    auto rows = vm.read_rect("sheet1", 577, 577, 640, 640);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows.value()[23][23], I(1));
    EXPECT_EQ(vm.tile_count("sheet1"), 256u);
    for (uint32_t r : {577u, 609u})
        for (uint32_t c : {577u, 609u}) EXPECT_TRUE(vm.tile_info("sheet1", r, c).has_value());
}

TEST(VmTiles, WritersThatTakeTheMapDropTheSheetsTiles) {
    Vm vm;
    ASSERT_TRUE(vm.read_rect("sheet1", 1, 1, 32, 32).ok());
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(1)).ok());
    EXPECT_EQ(vm.tile_count("sheet1"), 0u);
    ASSERT_TRUE(vm.read_rect("sheet1", 1, 1, 32, 32).ok());
    {
        // The handle lives in an inner scope, so it is gone before the tiles are counted and the
        // sheet is read again.
        auto h = vm.sheet_cells_mut("SHEET1").value();
        ASSERT_TRUE(h.has_value());
        h->set(2, 2, verdamo_types::CellContent{I(2), std::nullopt});
    }
    EXPECT_EQ(vm.tile_count("sheet1"), 0u);
    EXPECT_EQ(vm.read_rect("sheet1", 1, 1, 32, 32).value()[1][1], I(2));
    // Restoring history replaces the cache and restarts the clock.
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_EQ(vm.tile_count("sheet1"), 0u);
    EXPECT_EQ(vm.tile_clock_value(), 0u);
    EXPECT_TRUE(vm.read_rect("sheet1", 1, 1, 32, 32).value()[0][0].is_empty());
}

TEST(VmTiles, OversizedReadsFailInsteadOfExhaustingMemory) {
    Vm vm;
    // 1048576 * 16384 is 2^34, which does not fit in 32 bits, so the exact count in the message
    // also shows that the product is not cut short.
    auto r = vm.read_rect("sheet1", 1, 1, 1'048'576, 16'384);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "range is too large to read (17179869184 cells; maximum is 50000000)");
}
