// Cells deleted or inserted with a shift: what must move whole (merges and
// array formulas) moves or goes with the shifted cells, or refuses the edit
// when the band would cut it; a spill anchored in the band moves with its
// anchor and spills again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "formula/rewrite.h"
#include "reader/cell_refs.h"
#include "types/address.h"
#include "vm/model/range_ops_meta.h"
#include "vm/vm.h"

using namespace vm;
using formula::rewrite::Axis;
using verdamo_types::Variant;

namespace {

// The text must parse, since the result is read without a check. A lone cell such as B1 gives a
// one-cell rectangle.
Rect A1(const char* text) {
    auto r = verdamo_types::parse_range_addr(text);
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

}  // namespace

TEST(VmCellShifts, MergesAndArrayFormulasMoveWholeOrRefuse) {
    struct Case {
        const char* block;
        Axis axis;
        bool insert;
        const char* rect;   // a merge, and an array formula anchored at its corner
        const char* after;  // nullptr: gone with the deleted cells; "refused": the edit is
    };
    // With Axis::Rows the band is the block's columns from the block down; with Axis::Columns it
    // is the block's rows from the block rightwards. Deleting B1:C2 lifts B4:C5 by two rows to
    // B2:C3, while deleting B1 alone would lift only the B half, so that is refused. Inserting at
    // B4 pushes B4:B5 down whole, but inserting at B5 would part its two cells.
    const Case cases[] = {
        {"B1", Axis::Rows, false, "B4:B5", "B3:B4"},
        {"B1:C2", Axis::Rows, false, "B4:C5", "B2:C3"},
        {"B2:C3", Axis::Rows, false, "B2:C3", nullptr},
        {"B1", Axis::Rows, true, "B4:B5", "B5:B6"},
        {"B1", Axis::Rows, false, "D4:E5", "D4:E5"},
        {"B6", Axis::Rows, false, "B4:B5", "B4:B5"},
        {"B3:B5", Axis::Columns, false, "C4:D4", "B4:C4"},
        {"B1", Axis::Rows, false, "B4:C5", "refused"},
        {"B5", Axis::Rows, false, "B4:B5", "refused"},
        {"B4", Axis::Rows, false, "B4:B5", "refused"},
        {"B5", Axis::Rows, true, "B4:B5", "refused"},
        {"B4", Axis::Rows, true, "B4:B5", "B5:B6"},
    };
    for (const bool merge : {true, false}) {
        for (const auto& c : cases) {
            Vm vm;
            const Rect r = A1(c.rect);
            if (merge) {
                ASSERT_TRUE(vm.merge_cells("sheet1", r).ok());
            } else {
                // Entered straight into the map, keyed by the rectangle's top-left corner; no
                // formula is put in the cell itself.
                vm.array_formulas["sheet1"][{r.first_row, r.first_col}] = r;
            }
            const auto st = vm.shift_cells_on_sheet("sheet1", A1(c.block), c.axis, c.insert);
            const std::string what = std::string(merge ? "merge " : "array ") + c.rect + " / " + c.block;
            if (c.after && std::string(c.after) == "refused") {
                EXPECT_FALSE(st.ok()) << what;
                // The text is checked too, so that a failure for some other reason does not pass
                // as a refusal.
                EXPECT_NE(st.error().find("would be cut"), std::string::npos) << what;
                continue;
            }
            ASSERT_TRUE(st.ok()) << what << ": " << st.error();
            // Stays empty when nothing is left on the sheet, which is what a null `after` expects.
            std::optional<std::string> now;
            if (merge) {
                const auto& list = vm.merges["sheet1"];
                if (!list.empty()) now = reader::merge_rect_to_a1(merge_rect(list.front()));
            } else if (auto it = vm.array_formulas.find("sheet1"); it != vm.array_formulas.end() && !it->second.empty()) {
                const auto& [anchor, rect] = *it->second.begin();
                // The key has to move along with the rectangle.
                EXPECT_EQ(anchor, (CellPos{rect.first_row, rect.first_col})) << what;
                now = reader::merge_rect_to_a1(rect);
            }
            EXPECT_EQ(now, c.after ? std::optional<std::string>(c.after) : std::nullopt) << what;
        }
    }
}

TEST(VmCellShifts, ASpillInTheBandMovesWithItsAnchorAndTheHistoryGoes) {
    Vm vm;
    ASSERT_TRUE(vm.set_cell_value_on_sheet("sheet1", 1, 2, Variant(int64_t{7})).ok());
    ASSERT_TRUE(vm.set_cell_formula(4, 2, "=SEQUENCE(3)").ok());
    ASSERT_TRUE(vm.set_cell_formula(1, 4, "=SUM(B4:B6)").ok());
    // Without this the zero depth after the shift would prove nothing.
    ASSERT_GT(vm.undo_depth(), 0u);
    // Takes B1:B2, with the 7, out of column B only: the anchor goes from B4 to B2, and D1 stays
    // put though its reference is rewritten.
    ASSERT_TRUE(vm.shift_cells_on_sheet("sheet1", A1("B1:B2"), Axis::Rows, false).ok());
    EXPECT_EQ(vm.undo_depth(), 0u);
    ASSERT_TRUE(vm.recalculate_all().ok());
    const CellMap* m = vm.cells_by_key("sheet1");
    ASSERT_NE(m->find(2, 2), nullptr);
    EXPECT_EQ(*m->find(2, 2)->formula, "=SEQUENCE(3)");
    // SEQUENCE(3) now fills B2:B4 with 1, 2, 3, so row r holds r - 1; B5, part of the old spill,
    // must hold no cell.
    for (uint32_t r = 2; r <= 4; ++r) EXPECT_EQ(m->find(r, 2)->value, Variant(int64_t(r - 1))) << r;
    EXPECT_EQ(m->find(5, 2), nullptr);
    EXPECT_EQ(*m->find(1, 4)->formula, "=SUM(B2:B4)");
    EXPECT_EQ(m->find(1, 4)->value, Variant(int64_t{6}));
}
