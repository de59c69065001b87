/*
 * Checks what happens to the array formulas recorded in a Vm when cells under or around them are
 * written, cleared, inserted, deleted or moved. The records are planted straight into the
 * array_formulas map, which goes from sheet key to anchor (row, column) to the covered Rect, and
 * one edit then runs against a fresh Vm. The outcome is read back from that same map. For block
 * moves and line edits, helpers turn records and cells into text, so a refused edit can be shown
 * to have changed nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vm/vm.h"

using verdamo_types::Variant;
using vm::Rect;

// A write or clear over an array formula's anchor ends the array formula, so a
// later save cannot write a stale array over plain values.
TEST(VmArrayFormulas, WritesAndClearsOverTheAnchorDropIt) {
    struct Case {
        const char* what;
        std::function<verdamo_types::Status(vm::Vm&)> edit;
        bool kept;
    };
    // The array covers B2:C3 with its anchor at B2. A value at C2 lies inside that rectangle and
    // still keeps the record, since only the anchor counts here. The rectangle write starts at A2
    // with two values, so its second one hits the anchor.
    const Case cases[] = {
        {"value on anchor", [](vm::Vm& v) { return v.set_cell_value_on_sheet("sheet1", 2, 2, Variant(int64_t{1})); }, false},
        {"value beside anchor", [](vm::Vm& v) { return v.set_cell_value_on_sheet("sheet1", 2, 3, Variant(int64_t{1})); }, true},
        {"scalar range over anchor",
         [](vm::Vm& v) { return v.set_scalar_range_on_sheet("sheet1", Rect{1, 1, 3, 3}, Variant(int64_t{0})); }, false},
        {"clear over anchor", [](vm::Vm& v) { return v.clear_range_on_sheet("sheet1", Rect{2, 2, 2, 2}, true); }, false},
        {"clear elsewhere", [](vm::Vm& v) { return v.clear_range_on_sheet("sheet1", Rect{5, 5, 6, 6}, false); }, true},
        {"rectangle write over anchor",
         [](vm::Vm& v) { return v.write_rect("sheet1", 2, 1, {{Variant(int64_t{1}), Variant(int64_t{2})}}); }, false},
    };
    for (const auto& c : cases) {
        vm::Vm v;
        v.array_formulas["sheet1"][{2, 2}] = Rect{2, 2, 3, 3};
        ASSERT_TRUE(c.edit(v).ok()) << c.what;
        // This counts sheets in the outer map, not arrays: dropping a sheet's last array must also
        // remove the sheet's entry. An empty inner map left behind would still count as 1.
        EXPECT_EQ(v.array_formulas.count("sheet1") == 1, c.kept) << c.what;
    }
}

namespace {

// Sheet1 with the array formula D1:D4 (its results 1..4) and a value in A1:A4.
void with_array(vm::Vm& v) {
    EXPECT_TRUE(v.set_cell_formula(1, 4, "=SUM(H1:H3)").ok());
    for (uint32_t r = 1; r <= 4; ++r) {
        // D1 is skipped because a value written there would replace the formula just set.
        if (r > 1) {
            EXPECT_TRUE(v.set_cell_value_on_sheet("sheet1", r, 4, Variant(int64_t(r))).ok());
        }
        EXPECT_TRUE(v.set_cell_value_on_sheet("sheet1", r, 1, Variant(int64_t(10 * r))).ok());
    }
    v.array_formulas["sheet1"][{1, 4}] = Rect{1, 4, 4, 4};
}

// Writes each record as anchor, then first and last corner, with a trailing space: D1:D4 gives
// "1:4 1:4-4:4 ". A sheet without records gives an empty text.
std::string arrays(const vm::Vm& v) {
    std::string out;
    if (auto it = v.array_formulas.find("sheet1"); it != v.array_formulas.end())
        for (const auto& [a, r] : it->second)
            out += fmt::format("{}:{} {}:{}-{}:{} ", a.first, a.second, r.first_row, r.first_col, r.last_row,
                               r.last_col);
    return out;
}

std::string cells(const vm::Vm& v) {
    std::vector<std::string> out;
    for (const auto& e : *v.get_sheet_cells("sheet1"))
        out.push_back(fmt::format("{}:{}={}", e.row(), e.col(), verdamo_types::display_text(e.cell.value)));
    // Sorting makes the text independent of the order in which the sheet yields its cells. The
    // order is textual, which is enough for comparing snapshots.
    std::sort(out.begin(), out.end());
    return fmt::format("{}", fmt::join(out, " "));
}

}  // namespace

// An array formula holds one result over all its cells: a row or column edit
// or a move takes it whole or not at all, and a refused one changes nothing.
TEST(VmArrayFormulas, EditsMoveThemWholeOrAreRefused) {
    using Edit = std::function<verdamo_types::Status(vm::Vm&)>;
    const std::string cut = "cannot change part of an array formula: ";
    struct Case {
        const char* what;
        Edit edit;
        std::string arrays;  // after the edit; the refusal's message instead when `refused`
        bool refused = false;
    };
    auto lines = [](bool rows, bool insert, uint32_t at, uint32_t count) -> Edit {
        // Captured by value because the returned edit runs after the parameters of this call are
        // gone.
        return [=](vm::Vm& v) {
            const std::string k = "sheet1";
            if (!insert) return rows ? v.delete_rows_on_sheet(k, at, count) : v.delete_cols_on_sheet(k, at, count);
            return rows ? v.insert_rows_on_sheet(k, at, count) : v.insert_cols_on_sheet(k, at, count);
        };
    };
    // The row and column are the top left cell of the destination: D1:D4 moved to (2, 6) lands on
    // F2:F5.
    auto move = [](Rect block, uint32_t row, uint32_t col) -> Edit {
        return [=](vm::Vm& v) { return v.move_range_on_sheet("sheet1", block, row, col); };
    };
    // Two rows inserted at row 1 push rows 1 to 4 down to 3 to 6, while at row 2 they would split
    // the array. Moving A1:D5 to B3 shifts by two rows and one column, so D1:D4 becomes E3:E6.
    // A1:A2 moved to D4:D5 overlaps D4 alone and is refused.
    const Case cases[] = {
        {"rows inserted through it", lines(true, true, 2, 2), cut + "inserting rows 2:3 would cut sheet1!D1:D4", true},
        {"rows inserted above it", lines(true, true, 1, 2), "3:4 3:4-6:4 "},
        {"rows inserted below it", lines(true, true, 5, 1), "1:4 1:4-4:4 "},
        {"one of its rows deleted", lines(true, false, 3, 1), cut + "deleting rows 3:3 would cut sheet1!D1:D4", true},
        {"its last row and one below deleted", lines(true, false, 4, 2),
         cut + "deleting rows 4:5 would cut sheet1!D1:D4", true},
        {"all its rows deleted", lines(true, false, 1, 5), ""},
        {"its column deleted", lines(false, false, 4, 1), ""},
        {"columns inserted before it", lines(false, true, 2, 1), "1:5 1:5-4:5 "},
        {"moved whole", move(Rect{1, 4, 4, 4}, 2, 6), "2:6 2:6-5:6 "},
        {"moved inside a larger block", move(Rect{1, 1, 5, 4}, 3, 2), "3:5 3:5-6:5 "},
        {"part of it moved", move(Rect{2, 4, 3, 4}, 2, 6), cut + "moving D2:D3 to F2:F3 would cut sheet1!D1:D4", true},
        {"a block moved onto part of it", move(Rect{1, 1, 2, 1}, 4, 4),
         cut + "moving A1:A2 to D4:D5 would cut sheet1!D1:D4", true},
        // The block replaces it whole, as its cells.
        {"a block moved over all of it", move(Rect{1, 1, 4, 2}, 1, 3), ""},
    };
    for (const auto& c : cases) {
        // Names the case in any failure below, including those raised inside with_array.
        SCOPED_TRACE(c.what);
        vm::Vm v;
        with_array(v);
        const std::string before = cells(v);
        auto st = c.edit(v);
        if (c.refused) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), c.arrays);
            // The literal is the record as with_array planted it; together with the cell snapshot
            // it shows that the refusal came before any change.
            EXPECT_EQ(arrays(v), "1:4 1:4-4:4 ");
            EXPECT_EQ(cells(v), before);
            continue;
        }
        ASSERT_TRUE(st.ok()) << st.error();
        EXPECT_EQ(arrays(v), c.arrays);
    }
    // What the block left of the array it landed on: only its own cells.
    vm::Vm v;
    with_array(v);
    // A1:B4 lands on C1:D4. The values of column A arrive in column C, and the blank column B
    // wipes the formula and results in column D, so no cell of column 4 is listed.
    ASSERT_TRUE(v.move_range_on_sheet("sheet1", Rect{1, 1, 4, 2}, 1, 3).ok());
    EXPECT_EQ(cells(v), "1:3=10 2:3=20 3:3=30 4:3=40");
}

// Across columns the same holds, the refusal naming the columns by letter.
TEST(VmArrayFormulas, ColumnEditsThroughOneAreRefused) {
    struct Case {
        bool insert;
        uint32_t at, count;
        std::string error;  // empty: accepted
    };
    // With D1:E2 two columns wide, an insert at E separates its columns, and deleting C:D or E
    // takes just one of them. An insert at D shifts both together, and deleting D:E removes both,
    // so these two are accepted.
    const Case cases[] = {
        {true, 5, 1, "cannot change part of an array formula: inserting columns E:E would cut sheet1!D1:E2"},
        {false, 3, 2, "cannot change part of an array formula: deleting columns C:D would cut sheet1!D1:E2"},
        {false, 5, 1, "cannot change part of an array formula: deleting columns E:E would cut sheet1!D1:E2"},
        {true, 4, 2, ""},
        {false, 4, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.insert ? "insert" : "delete", c.at, c.count));
        vm::Vm v;
        ASSERT_TRUE(v.set_cell_formula(1, 4, "=SUM(H1:H3)").ok());
        v.array_formulas["sheet1"][{1, 4}] = Rect{1, 4, 2, 5};
        auto st = c.insert ? v.insert_cols_on_sheet("sheet1", c.at, c.count)
                           : v.delete_cols_on_sheet("sheet1", c.at, c.count);
        if (c.error.empty()) {
            EXPECT_TRUE(st.ok()) << st.error();
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.error);
        EXPECT_EQ(arrays(v), "1:4 1:4-2:5 ");
    }
}
