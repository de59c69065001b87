// What-if data tables kept from a file: their range and input cells follow
// the edits that move cells, and a write over their first cell ends them,
// undone with the write.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formula/rewrite.h"
#include "vm/vm.h"

using formula::rewrite::Axis;
using verdamo_types::Variant;
using vm::Rect;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// B3:B5 computed from input cells A1 and E9, values in B3:B5.
void add_table(vm::Vm& v) {
    // The values go in before the table is registered, because a write to B3 afterwards would end
    // it.
    for (uint32_t r = 3; r <= 5; ++r) EXPECT_TRUE(v.set_cell_value_on_sheet("sheet1", r, 2, Variant(int64_t(r))).ok());
    // The outer key is the sheet name in lower case, the inner one the table's first cell, which
    // has to match the corner of its range.
    v.data_tables["sheet1"][{3, 2}] =
        reader::DataTableDef{{3, 2, 5, 2}, {{"t", "dataTable"}, {"ref", "B3:B5"}, {"dt2D", "1"}, {"r1", "A1"}, {"r2", "E9"}}, ""};
}

}  // namespace

TEST(VmDataTables, LayoutEditsMoveRangeAndInputs) {
    struct Case {
        const char* what;
        std::function<verdamo_types::Status(vm::Vm&)> edit;
        std::optional<vm::CellPos> anchor;  // none: the table went
        Rect ref{};
        Attrs attributes{};
    };
    // The ref text stays B3:B5 in each expected list, even when the table moves: the edits update
    // the ref rectangle and the r1 and r2 inputs, not this attribute. The order of the pairs
    // counts, as the vectors are compared whole, so del1 has to come last.
    const auto attrs = [](const char* r1, const char* r2, bool del1 = false) {
        Attrs a{{"t", "dataTable"}, {"ref", "B3:B5"}, {"dt2D", "1"}, {"r1", r1}, {"r2", r2}};
        if (del1) a.emplace_back("del1", "1");
        return a;
    };
    // Two rows inserted at row 1 take B3:B5 to B5:B7 and the inputs from A1 and E9 to A3 and E11.
    // One inserted at row 4 stretches the range to B3:B6 and moves E9 to E10. Deleting row 1 keeps
    // r1 as A1 but marks it with del1. Deleting row 3 leaves the anchor at B3, since the old B4
    // comes up into it. A shift touches only what lies in its band: inserting at A1 moves that
    // input and not the table.
    const Case cases[] = {
        {"rows above", [](vm::Vm& v) { return v.insert_rows_on_sheet("Sheet1", 1, 2); }, vm::CellPos{5, 2},
         {5, 2, 7, 2}, attrs("A3", "E11")},
        {"column before", [](vm::Vm& v) { return v.insert_cols_on_sheet("Sheet1", 1, 1); }, vm::CellPos{3, 3},
         {3, 3, 5, 3}, attrs("B1", "F9")},
        {"row inside grows it", [](vm::Vm& v) { return v.insert_rows_on_sheet("Sheet1", 4, 1); }, vm::CellPos{3, 2},
         {3, 2, 6, 2}, attrs("A1", "E10")},
        {"input row deleted", [](vm::Vm& v) { return v.delete_rows_on_sheet("Sheet1", 1, 1); }, vm::CellPos{2, 2},
         {2, 2, 4, 2}, attrs("A1", "E8", true)},
        {"first row deleted: anchored at the new first cell",
         [](vm::Vm& v) { return v.delete_rows_on_sheet("Sheet1", 3, 1); }, vm::CellPos{3, 2}, {3, 2, 4, 2},
         attrs("A1", "E8")},
        {"every row deleted", [](vm::Vm& v) { return v.delete_rows_on_sheet("Sheet1", 3, 3); }, std::nullopt},
        {"cells shifted under the input",
         [](vm::Vm& v) { return v.shift_cells_on_sheet("sheet1", Rect{1, 1, 1, 1}, Axis::Rows, true); },
         vm::CellPos{3, 2}, {3, 2, 5, 2}, attrs("A2", "E9")},
        {"cells shifted under the whole table",
         [](vm::Vm& v) { return v.shift_cells_on_sheet("sheet1", Rect{2, 2, 2, 2}, Axis::Rows, false); },
         vm::CellPos{2, 2}, {2, 2, 4, 2}, attrs("A1", "E9")},
        {"moved with its cells", [](vm::Vm& v) { return v.move_range_on_sheet("sheet1", Rect{3, 1, 5, 2}, 3, 3); },
         vm::CellPos{3, 4}, {3, 4, 5, 4}, attrs("A1", "E9")},
        {"input moved", [](vm::Vm& v) { return v.move_range_on_sheet("sheet1", Rect{1, 1, 1, 1}, 1, 7); },
         vm::CellPos{3, 2}, {3, 2, 5, 2}, attrs("G1", "E9")},
        {"cells moved onto its first cell", [](vm::Vm& v) { return v.move_range_on_sheet("sheet1", Rect{9, 9, 9, 9}, 3, 2); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm::Vm v;
        add_table(v);
        auto st = c.edit(v);
        ASSERT_TRUE(st.ok()) << st.error();
        auto it = v.data_tables.find("sheet1");
        if (!c.anchor) {
            // The sheet's entry may be gone or left empty; both count as no table.
            EXPECT_TRUE(it == v.data_tables.end() || it->second.empty());
            continue;
        }
        ASSERT_NE(it, v.data_tables.end());
        ASSERT_EQ(it->second.size(), 1u);
        // Key and range are checked apart, since the range could move while the table stayed filed
        // under its old first cell.
        EXPECT_EQ(it->second.begin()->first, *c.anchor);
        EXPECT_EQ(it->second.begin()->second.ref, c.ref);
        EXPECT_EQ(it->second.begin()->second.attributes, c.attributes);
    }
}

TEST(VmDataTables, EditsThatWouldCutItAreRefused) {
    vm::Vm v;
    add_table(v);
    // Inserting at B4 would push B4:B5 down and leave B3 behind.
    EXPECT_EQ(v.shift_cells_on_sheet("sheet1", Rect{4, 2, 4, 2}, Axis::Rows, true).error(),
              "cannot shift cells beside B4: the data table over B3:B5 would be cut");
    EXPECT_EQ(v.move_range_on_sheet("sheet1", Rect{4, 2, 5, 2}, 4, 6).error(),
              "cannot move: data table B3:B5 partially overlaps the moved area");
    EXPECT_EQ(v.data_tables.at("sheet1").begin()->second.ref, (Rect{3, 2, 5, 2}));
    // Moved onto part of another table (not its first cell), the two would
    // share cells, which no file can hold.
    v.data_tables["sheet1"][{3, 4}] = reader::DataTableDef{{3, 4, 5, 4}, {{"t", "dataTable"}, {"ref", "D3:D5"}}, ""};
    // B3:B5 would land on D4:D6, sharing D4 and D5 with the other table but missing its first cell
    // D3.
    EXPECT_EQ(v.move_range_on_sheet("sheet1", Rect{3, 2, 5, 2}, 4, 4).error(),
              "cannot move: relocating data table B3:B5 would overlap data table D3:D5");
    EXPECT_EQ(v.data_tables.at("sheet1").size(), 2u);
    // Onto its first cell, the other table ends, as under any write there.
    ASSERT_TRUE(v.move_range_on_sheet("sheet1", Rect{3, 2, 5, 2}, 2, 4).ok());
    // The move to D2:D4 covered D3, so only the moved table is left.
    ASSERT_EQ(v.data_tables.at("sheet1").size(), 1u);
    EXPECT_EQ(v.data_tables.at("sheet1").begin()->second.ref, (Rect{2, 4, 4, 4}));
}

TEST(VmDataTables, WriteOverTheFirstCellEndsItUndoBringsItBack) {
    vm::Vm v;
    add_table(v);
    ASSERT_TRUE(v.set_cell_value_on_sheet("sheet1", 4, 2, Variant(int64_t(0))).ok());
    EXPECT_EQ(v.data_tables.at("sheet1").size(), 1u);  // another of its cells: kept
    // The cleared block includes B3. With its only table ended, the sheet's own entry goes too, so
    // a plain count can test for it.
    ASSERT_TRUE(v.clear_range_on_sheet("sheet1", Rect{3, 2, 5, 2}, true).ok());
    EXPECT_FALSE(v.data_tables.count("sheet1"));
    ASSERT_TRUE(v.undo_edit().ok());
    ASSERT_TRUE(v.data_tables.count("sheet1"));
    EXPECT_EQ(v.data_tables.at("sheet1").begin()->first, (vm::CellPos{3, 2}));
    ASSERT_TRUE(v.redo_edit().ok());
    EXPECT_FALSE(v.data_tables.count("sheet1"));
    // A copied sheet keeps its table; a renamed one takes it along.
    vm::Vm w;
    add_table(w);
    ASSERT_TRUE(w.copy_sheet("Sheet1", "Copy").ok());
    ASSERT_TRUE(w.rename_sheet("Copy", "Moved").ok());
    // Compares the whole maps, so anchor, range and attributes must all have survived both steps,
    // under the new name in lower case.
    EXPECT_EQ(w.data_tables.at("moved"), w.data_tables.at("sheet1"));
}
