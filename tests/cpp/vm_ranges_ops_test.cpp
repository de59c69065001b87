// Move, clear, copy, sort and merges of cell blocks.
#include <gtest/gtest.h>

#include <cmath>

#include "vm/macro/vba_values.h"
#include "vm_ranges_test_util.h"

using namespace ranges_test;
using vm::Vm;

namespace {
// The VM's per-sheet maps are keyed by this lower-case form, while formula text spells the same
// sheet Sheet1. A fresh Vm already has the sheet, so the tests use it without creating it.
const std::string K = "sheet1";
}

TEST(VmRangesMove, CellsLandAtTheDestinationAndOverlapIsHandled) {
    Vm m;
    put(m, "A1", I(1));
    put(m, "A2", I(2));
    // The block goes down one row, from A1:B2 to A2:B3, so A2 is both a source and a destination.
    // The old contents have to be taken before anything is written: otherwise the 1 from A1 would
    // replace the 2 in A2 before that 2 had gone on to A3.
    ASSERT_TRUE(m.move_range_on_sheet(K, R("A1:B2"), 2, 1).ok());
    EXPECT_EQ(at(m, "A1"), Variant());
    EXPECT_EQ(at(m, "A2"), I(1));
    EXPECT_EQ(at(m, "A3"), I(2));

    // A destination cell whose source counterpart is empty keeps its content.
    Vm n;
    put(n, "A1", I(5));
    put(n, "C2", I(7));
    ASSERT_TRUE(n.move_range_on_sheet(K, R("A1:A2"), 1, 3).ok());
    EXPECT_EQ(at(n, "C1"), I(5));
    EXPECT_EQ(at(n, "C2"), I(7));
    EXPECT_FALSE(stored(n, "A1"));

    // Two rows starting at row 1048576 would end at row 1048577, one past the grid. The message
    // gives the far corner of the destination, not the cell the caller asked for.
    EXPECT_EQ(n.move_range_on_sheet(K, R("C1:C2"), 1048576, 1).error(),
              "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 1");
    EXPECT_EQ(n.move_range_on_sheet("nope", R("C1:C2"), 5, 5).error(), "Sheet 'nope' not found");
    // Neither refusal above has touched the block.
    EXPECT_EQ(at(n, "C1"), I(5));
}

TEST(VmRangesMove, FormulasFollowTheBlockAndStraddlingRangesRefuse) {
    Vm m;
    put(m, "A2", I(2));
    put_formula(m, "C1", "=A2", I(2));
    put_formula(m, "A3", "=D1+1");  // inside the block, pointing outside it
    // The block goes to A3:A6. A reference to a moved cell follows it wherever its formula stands,
    // so C1 now reads A3. The formula that was in A3 lands in A4 but still reads D1, because D1
    // did not move; a copy would have shifted that reference.
    ASSERT_TRUE(m.move_range_on_sheet(K, R("A2:A5"), 3, 1).ok());
    EXPECT_EQ(formula_at(m, "C1"), "=A3");
    EXPECT_EQ(formula_at(m, "A4"), "=D1+1");

    Vm n;
    put(n, "A2", I(2));
    // A3 is inside the moved block A2:A5 and A1 is outside it, so neither shifting the range nor
    // leaving it alone would keep its meaning.
    put_formula(n, "C1", "=SUM(A1:A3)");
    // This format is there to show that a refusal comes before the metadata moves as well as
    // before the cells do.
    n.number_formats[K][{2, 1}] = "0.00";
    auto st = n.move_range_on_sheet(K, R("A2:A5"), 3, 1);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(),
              "cannot move A2:A5: a range reference has exactly one corner inside the moved area, and real Excel's "
              "behavior for this shape is unconfirmed -- move rejected rather than guessed at");
    EXPECT_EQ(at(n, "A2"), I(2));
    EXPECT_EQ(formula_at(n, "C1"), "=SUM(A1:A3)");
    EXPECT_EQ(n.number_formats[K].count({2, 1}), 1u);
}

TEST(VmRangesMove, MergesMoveStayOrRefuse) {
    // The block is moved so that its top-left cell lands on row and col. The merges in after are
    // compared as an ordered list, so their order matters as well as their extent.
    struct Case {
        const char* name;
        std::vector<const char*> merges;
        const char* block;
        uint32_t row, col;
        std::string error;  // empty: succeeds
        std::vector<const char*> after;
        // An entry starting with '=' is a formula, and the rest of it is also the cell it goes
        // into: "=C1" puts the formula =C1 in C1. What it computes does not matter here, as the
        // cell just has to hold something.
        std::vector<const char*> filled = {};  // cells holding a value
    };
    const std::string partial = " partially overlaps the moved area, and real Excel's behavior for this shape is "
                                "unconfirmed -- move rejected rather than guessed at";
    // Moving B1:D1 to row 3 keeps the columns, so C1 lands on C3, which the merge B3:C3 covers,
    // while B1 lands on the merge's first cell and D1 beside it. That is why B1 with C1 refuses
    // but B1 with D1 succeeds. In the overlapping case A1:B2 goes one column right, and B2 lands
    // on C2, under C1:C2.
    const Case cases[] = {
        {"partial overlap", {"B2:C3"}, "B2:B3", 5, 5, "cannot move: merge B2:C3" + partial, {"B2:C3"}},
        // A block inside a merge holds part of it, no corner though.
        {"enclosing merge", {"A1:D4"}, "B2:C3", 10, 10, "cannot move: merge A1:D4" + partial, {"A1:D4"}},
        {"lands on a staying merge", {"A1:B1", "D1:E1"}, "A1:B1", 1, 4,
         "cannot move: relocating merge D1:E1 would overlap an existing merge", {"A1:B1", "D1:E1"}},
        {"moved merges go last", {"A1:B1", "D5:E5"}, "A1:B1", 3, 1, "", {"D5:E5", "A3:B3"}},
        {"lands on part of a merge", {"A3:C3"}, "B1:D1", 3, 2,
         "cannot change part of a merged cell: moving B1:D1 to B3:D3 would cut sheet1!A3:C3", {"A3:C3"}},
        {"a value under a merge it lands on whole", {"B3:C3"}, "B1:D1", 3, 2,
         "cannot change part of a merged cell: moving B1:D1 to B3:D3 would put a value in C3, a cell sheet1!B3:C3 "
         "covers",
         {"B3:C3"}, {"B1", "C1"}},
        {"a formula under it too", {"B3:C3"}, "B1:D1", 3, 2,
         "cannot change part of a merged cell: moving B1:D1 to B3:D3 would put a value in C3, a cell sheet1!B3:C3 "
         "covers",
         {"B3:C3"}, {"=C1"}},
        {"values only in its first cell and beside it", {"B3:C3"}, "B1:D1", 3, 2, "", {"B3:C3"}, {"B1", "D1"}},
        // Overlapping source and destination: what lands under the merge is
        // what the block held before the move.
        {"overlapping block", {"C1:C2"}, "A1:B2", 1, 2,
         "cannot change part of a merged cell: moving A1:B2 to B1:C2 would put a value in C2, a cell sheet1!C1:C2 "
         "covers",
         {"C1:C2"}, {"B1", "B2"}},
    };
    for (const Case& c : cases) {
        Vm m;
        for (const char* r : c.merges) ASSERT_TRUE(m.merge_cells(K, R(r)).ok()) << c.name;
        for (const char* cell : c.filled) {
            // Skipping the '=' turns the entry into the address, while the whole entry remains the
            // formula text.
            if (*cell == '=') {
                put_formula(m, cell + 1, cell);
            } else {
                put(m, cell, I(1));
            }
        }
        // The snapshot is taken after the merges and values are in place, so a refused move can be
        // checked against the full set of stored cells and not just those in the block.
        const auto before = *m.cells_by_key(K);
        auto st = m.move_range_on_sheet(K, R(c.block), c.row, c.col);
        // An empty error stands for success, so this one comparison also fails when a move
        // succeeds that should have been refused, or the reverse.
        EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << c.name;
        if (!st.ok()) {
            EXPECT_TRUE(*m.cells_by_key(K) == before) << c.name;
        }
        // The VM holds a merge as a pair of corners, first and last, each a row and a column, so
        // the expected addresses are turned into that form before the lists are compared.
        std::vector<std::pair<vm::CellPos, vm::CellPos>> want;
        for (const char* r : c.after) {
            vm::Rect x = R(r);
            want.push_back({{x.first_row, x.first_col}, {x.last_row, x.last_col}});
        }
        EXPECT_EQ(m.merges[K], want) << c.name;
    }
}

TEST(VmRangesMove, MetadataFollowsAndHistoryIsCleared) {
    Vm m;
    put(m, "A1", I(1));
    // The write above can be undone, so the depth starts above zero. Without this check, the zero
    // expected after the move would prove nothing.
    ASSERT_GT(m.undo_depth(), 0u);
    m.number_formats[K][{1, 1}] = "0%";
    // C3 is where A1 lands, so this format gives way to the 0% that A1 brings, and the map ends
    // with a single entry.
    m.number_formats[K][{3, 3}] = "stays";
    m.style_copies[K][{5, 5}] = {1, 1};  // a source inside the block follows it
    ASSERT_TRUE(m.move_range_on_sheet(K, R("A1:A1"), 3, 3).ok());
    EXPECT_EQ(m.number_formats[K], (std::map<vm::CellPos, std::string>{{{3, 3}, "0%"}}));
    // E5 is outside the block, so its key stays the same; what changes is the source it points to,
    // from A1 to C3.
    EXPECT_EQ((m.style_copies[K][{5, 5}]), (vm::CellPos{3, 3}));
    EXPECT_EQ(m.undo_depth(), 0u);
    EXPECT_EQ(at(m, "C3"), I(1));
}

namespace {

// Builds a two-column table whose filter covers the same cells as the table itself. The optional
// calculated formula goes on the second column and is written without a leading '='.
reader::TableDef table(const char* name, const char* ref, std::optional<std::string> calculated = std::nullopt) {
    reader::TableDef t;
    t.name = t.display_name = name;
    t.ref = R(ref);
    t.auto_filter_ref = t.ref;
    t.columns = {{std::nullopt, "a", {}, {}, std::nullopt, {}}, {std::nullopt, "b", {}, {}, std::move(calculated), {}}};
    return t;
}

// Sets the location and nothing else, which is enough for the refusals below: they depend on where
// the pivot table lies.
formula::PivotLayout pivot_at(const verdamo_types::Rect& location) {
    formula::PivotLayout p;
    p.location = location;
    return p;
}

}  // namespace

// What a move would cut refuses it, naming it, before anything changes.
TEST(VmRangesMove, WhatTheMoveWouldCutRefusesIt) {
    using Setup = void (*)(Vm&);
    // Each setup is a lambda without captures, so it converts to a plain function pointer. It can
    // still use K, because K lives at namespace scope.
    struct Case {
        const char* name;
        Setup setup;
        const char* block;
        uint32_t row, col;
        std::string error;
    };
    // The same ending is expected whether the range stands in a defined name, a formula on another
    // sheet or a validation. In each of them A1:A3 has A3 inside the block A2:A5 and A1 outside
    // it, and the $ signs make no difference.
    const std::string straddle =
        "a range reference has exactly one corner inside the moved area, and real Excel's behavior for this shape is "
        "unconfirmed -- move rejected rather than guessed at";
    // The pivot cases move A1:B2 to A10:B11. The first pivot table meets the source in B2 alone
    // and the second meets the destination in B11 alone, so a single shared cell at either end is
    // enough to refuse.
    const Case cases[] = {
        {"a name", [](Vm& m) { m.simple_defined_names["n"] = "Sheet1!$A$1:$A$3"; }, "A2:A5", 3, 1,
         "cannot move A2:A5: " + straddle},
        {"another sheet's formula",
         [](Vm& m) {
             ASSERT_TRUE(m.ensure_sheet_at("Other").ok());
             // put_formula takes no sheet, so the other sheet is made active while the formula is
             // written. Sheet1 is made active again afterwards because the check of A2 below names
             // no sheet either.
             ASSERT_TRUE(m.set_active_sheet("other").ok());
             put_formula(m, "A1", "=SUM(Sheet1!A1:A3)");
             ASSERT_TRUE(m.set_active_sheet("sheet1").ok());
         },
         "A2:A5", 3, 1, "cannot move A2:A5: " + straddle},
        {"a validation's formula",
         [](Vm& m) {
             // The rule applies to F1, away from the block, so the range in its formula is the
             // sole reason for the refusal.
             reader::DataValidationRule r;
             r.validation_type = "list";
             r.sqref = {R("F1:F1")};
             r.formula1 = "$A$1:$A$3";
             m.data_validations[K].push_back(r);
         },
         "A2:A5", 3, 1, "cannot move A2:A5: " + straddle},
        {"a table cut", [](Vm& m) { m.tables[K].push_back(table("T", "A1:B4")); }, "A1:A4", 1, 4,
         "cannot move A1:A4: table 'T' partially overlaps the moved area"},
        {"data rows taken out of their table", [](Vm& m) { m.tables[K].push_back(table("T", "A1:B4")); }, "A2:B3", 6,
         1, "cannot move A2:B3: table 'T' partially overlaps the moved area"},
        {"a table landing on another",
         [](Vm& m) {
             // Three columns to the right, A1:B4 becomes D1:E4, exactly the cells of the second
             // table.
             m.tables[K].push_back(table("T", "A1:B4"));
             m.tables[K].push_back(table("U", "D1:E4"));
         },
         "A1:B4", 1, 4, "cannot move A1:B4: relocating table 'T' would overlap table 'U'"},
        {"a pivot table taken", [](Vm& m) { m.pivot_layouts[K].push_back(pivot_at(R("B2:C5"))); }, "A1:B2", 10, 1,
         "cannot move A1:B2: pivot table B2:C5 lies in the cells the move takes or covers"},
        {"a pivot table covered", [](Vm& m) { m.pivot_layouts[K].push_back(pivot_at(R("B11:C15"))); }, "A1:B2", 10, 1,
         "cannot move A1:B2: pivot table B11:C15 lies in the cells the move takes or covers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vm m;
        // A2 lies inside the block of each case, so reading it back shows whether the refused move
        // took any cells.
        put(m, "A2", I(2));
        c.setup(m);
        const auto names = m.simple_defined_names;
        auto st = m.move_range_on_sheet(K, R(c.block), c.row, c.col);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.error);
        EXPECT_EQ(at(m, "A2"), I(2));
        EXPECT_EQ(m.simple_defined_names, names);
        // A successful move records an entry in this list, as the next test shows, so a refused
        // one has to leave it empty.
        EXPECT_TRUE(m.layout_edits.list.empty());
    }
}

TEST(VmRangesMove, WhatNamesTheBlockFollowsIt) {
    Vm m;
    ASSERT_TRUE(m.ensure_sheet_at("Other").ok());
    put(m, "A1", S("a"));
    put(m, "B1", S("b"));
    put(m, "A2", I(2));
    // C3 lies between the block A1:B4 and its destination D3:E6 and belongs to neither, so it must
    // keep its value.
    put(m, "C3", I(3));
    m.tables[K].push_back(table("T", "A1:B4", "A2*2+$D$1"));
    m.tables[K].push_back(table("Stay", "H1:I9"));
    // The two areas are treated separately. A2:A3 is wholly inside the block and follows it, while
    // A1:E1 reaches beyond it and stays where it is; unlike a range in a formula, it does not
    // refuse the move.
    m.conditional_format_ranges[K] = {{R("A2:A3"), R("A1:E1")}};
    reader::DataValidationRule rule;
    rule.validation_type = "list";
    rule.sqref = {R("B2:B3"), R("F1:F1")};
    // Both corners are inside the block, so the range shifts whole, $ signs included, to
    // $D$4:$D$6.
    rule.formula1 = "$A$2:$A$4";
    m.data_validations[K].push_back(rule);
    m.simple_defined_names["rel"] = "Sheet1!A2:B3";
    m.sheet_named_ranges["other"]["here"] = "Other!A2";  // another sheet's cell stays
    // A moved cell takes its own format (none) over the destination's.
    m.number_formats[K][{4, 4}] = "0%";   // where A2 lands
    m.number_formats[K][{5, 5}] = "0.0";  // where an empty cell of the block lands
    // A1 goes to D3, which is two rows down and three columns right, and the expected addresses
    // below follow from that shift: A2 becomes D4 and B3 becomes E5. $D$1 in the column formula is
    // outside the block and stays.
    ASSERT_TRUE(m.move_range_on_sheet(K, R("A1:B4"), 3, 4).ok());
    const reader::TableDef& t = m.tables[K][0];
    EXPECT_EQ(t.ref, R("D3:E6"));
    EXPECT_EQ(t.auto_filter_ref, R("D3:E6"));
    EXPECT_EQ(t.columns[1].calculated_column_formula, "D4*2+$D$1");
    EXPECT_EQ(m.tables[K][1].ref, R("H1:I9"));
    EXPECT_EQ(m.conditional_format_ranges[K], (std::vector<std::vector<vm::Rect>>{{R("D4:D5"), R("A1:E1")}}));
    const reader::DataValidationRule& moved = m.data_validations[K][0];
    EXPECT_EQ(moved.sqref, (std::vector<vm::Rect>{R("E4:E5"), R("F1:F1")}));
    EXPECT_EQ(moved.formula1, "$D$4:$D$6");
    EXPECT_TRUE(moved.sqref_changed);
    EXPECT_EQ(m.simple_defined_names["rel"], "Sheet1!D4:E5");
    EXPECT_EQ(m.sheet_named_ranges["other"]["here"], "Other!A2");
    // D4 lost its 0% because A2 arrived there with no format of its own. E5 kept 0.0 because B3
    // held nothing, so no cell arrived to replace it.
    EXPECT_EQ(m.number_formats[K], (std::map<vm::CellPos, std::string>{{{5, 5}, "0.0"}}));
    EXPECT_EQ(at(m, "D4"), I(2));
    EXPECT_EQ(at(m, "C3"), I(3));
    // One move is one recorded edit, however many tables, rules and names followed the block.
    ASSERT_EQ(m.layout_edits.list.size(), 1u);
    EXPECT_EQ(m.layout_edits.list[0].kind, vm::LayoutEdit::Kind::Block);

    // Cells moved within one table's data rows leave the table where it is.
    Vm n;
    n.tables[K].push_back(table("T", "A1:B9"));
    put(n, "A2", I(2));
    // A2:B3 goes to A6:B7, still within A1:B9. The same block moved to the same place is refused
    // above, where the table ends at row 4 and the rows would leave it.
    ASSERT_TRUE(n.move_range_on_sheet(K, R("A2:B3"), 6, 1).ok());
    EXPECT_EQ(n.tables[K][0].ref, R("A1:B9"));
    EXPECT_EQ(at(n, "A6"), I(2));
}

TEST(VmRangesClear, ClearDropsFormatsAndMarksWhileClearContentsKeepsThem) {
    for (bool contents_only : {true, false}) {
        Vm m;
        put(m, "B2", I(3));
        put_formula(m, "C2", "=B2", I(3));
        m.number_formats[K][{2, 2}] = "0.0";
        m.number_format_edits[K][{2, 2}] = "0.0";
        m.cell_style_edits[K][{2, 2}].fill = "FF0000";
        m.comment_cells[K].insert({2, 2});
        // I9 is outside A1:C3 and must survive both kinds of clear.
        m.number_formats[K][{9, 9}] = "outside";
        ASSERT_TRUE(m.clear_range_on_sheet(K, R("A1:C3"), contents_only).ok());
        EXPECT_FALSE(stored(m, "B2"));
        EXPECT_FALSE(stored(m, "C2"));
        // Clearing contents removes values and formulas but leaves the format, the style edit and
        // the comment mark. A full clear takes those as well.
        EXPECT_EQ(m.number_formats[K].count({2, 2}), contents_only ? 1u : 0u);
        EXPECT_EQ(m.cell_style_edits[K].count({2, 2}), contents_only ? 1u : 0u);
        EXPECT_EQ(m.comment_cells[K].count({2, 2}), contents_only ? 1u : 0u);
        EXPECT_EQ(m.number_formats[K].count({9, 9}), 1u);
        // The value says that there was a step to undo. A single step is enough to bring B2 back
        // after either kind of clear.
        ASSERT_TRUE(m.undo_edit().value());
        EXPECT_EQ(at(m, "B2"), I(3));
    }
}

TEST(VmRangesClear, ProtectedSheetAndWholeColumnClear) {
    Vm m;
    put(m, "A1", I(1));
    put(m, "A1000000", I(2));
    put(m, "B1", I(3));
    m.protected_sheets.insert(K);
    auto st = m.clear_range_on_sheet(K, R("A1:A1"), false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Cannot edit: sheet 'sheet1' is protected");
    m.protected_sheets.clear();
    // A whole column walks the stored cells, not a million positions.
    ASSERT_TRUE(m.clear_range_on_sheet(K, R("A1:A1048576"), true).ok());
    EXPECT_FALSE(stored(m, "A1"));
    EXPECT_FALSE(stored(m, "A1000000"));
    // B1 is beside the cleared column and shows that the clear stays within its own columns.
    EXPECT_EQ(at(m, "B1"), I(3));
}

TEST(VmRangesCopy, OneAreaFillsTheGridTwoAreasOnlyTheirOwn) {
    Vm m;
    put(m, "A1", I(1));
    put(m, "B2", S("x"));
    ASSERT_TRUE(m.copy_areas_to_clipboard("A1:B2", K, {R("A1:B2")}).ok());
    ASSERT_TRUE(m.clipboard);
    // Empty cells take their place in the grid as empty values, so the 2x2 shape is kept.
    EXPECT_EQ(m.clipboard->values, (vm::ValueGrid{{I(1), Variant()}, {Variant(), S("x")}}));
    EXPECT_EQ(m.clipboard->first_area_size, (std::pair<uint32_t, uint32_t>{2, 2}));

    ASSERT_TRUE(m.copy_areas_to_clipboard("A1:A2,B1:B2", K, {R("A1:A2"), R("B1:B2")}).ok());
    // With more than one area there is no common grid: values stays empty and each area has its
    // own entry in area_values. first_area_size then describes A1:A2 alone, two rows by one
    // column.
    EXPECT_TRUE(m.clipboard->values.empty());
    ASSERT_EQ(m.clipboard->area_values.size(), 2u);
    EXPECT_EQ(m.clipboard->area_values[1], (vm::ValueGrid{{Variant()}, {S("x")}}));
    EXPECT_EQ(m.clipboard->first_area_size, (std::pair<uint32_t, uint32_t>{2, 1}));

    // The whole sheet is 1048576 x 16384, about 17 billion cells, so the copy is refused.
    auto st = m.copy_areas_to_clipboard("A:XFD", K, {R("A1:XFD1048576")});
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("too large to copy"), std::string::npos);
}

TEST(VmRangesSort, KeyOrderHeaderBlanksAndStability) {
    struct Case {
        const char* name;
        bool descending;
        std::vector<Variant> keys;  // B2:B5, with A2:A5 = 1..4 as row tags
        std::vector<int64_t> tags;  // expected A2:A5 after the sort
    };
    // In the first case the keys are 2, blank, 5, 2. Descending gives 5 (tag 3), then the two 2s
    // in their original order (tags 1 and 4), then the blank (tag 2). Equal keys are not reversed
    // by a descending sort, and blanks go last in both directions.
    const Case cases[] = {
        {"descending puts blanks last", true, {I(2), Variant(), I(5), I(2)}, {3, 1, 4, 2}},
        {"ascending puts blanks last too, equal keys keep order", false, {I(2), Variant(), I(5), I(2)}, {1, 4, 3, 2}},
        {"dates are numbers", false, {Variant(verdamo_types::Date{45000}), I(50000), S("a"), I(3)}, {4, 1, 2, 3}},
        {"numbers before texts", false, {S("9"), I(10), S("a"), I(3)}, {4, 2, 1, 3}},
        {"texts collated, case ignored", false, {S("b"), S("!"), S("É"), S("A")}, {2, 4, 1, 3}},
        {"texts collated, descending", true, {S("b"), S("!"), S("É"), S("A")}, {3, 1, 4, 2}},
    };
    for (const Case& c : cases) {
        Vm m;
        put(m, "A1", S("tag"));
        put(m, "B1", S("key"));
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(m.set_cell_value(2 + i, 1, I(i + 1)).ok());
            ASSERT_TRUE(m.set_cell_value(2 + i, 2, c.keys[i]).ok());
        }
        // The key is column 2 and the last argument keeps row 1 out of the sort as a header, so
        // the text "tag" must still be in A1 afterwards.
        ASSERT_TRUE(m.sort_range_on_sheet(K, R("A1:B5"), 2, c.descending, true).ok());
        EXPECT_EQ(at(m, "A1"), S("tag")) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.get_cell(2 + i, 1).value(), I(c.tags[i])) << c.name << " row " << i;
    }
}

TEST(VmRangesSort, LaterKeysOrderWhatEarlierKeysLeaveEqual) {
    // A tags the rows; B is the first key (ascending), C the second (descending).
    Vm m;
    const int64_t rows[][3] = {{1, 2, 5}, {2, 1, 9}, {3, 2, 7}, {4, 1, 9}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(m.set_cell_value(r + 1, c + 1, I(rows[r][c])).ok());
    // Each key is a column and whether it is descending, with the most important key first.
    const Vm::SortKey keys[] = {{2, false}, {3, true}};
    ASSERT_TRUE(m.sort_range_on_sheet(K, R("A1:C4"), keys, false).ok());
    const int64_t tags[] = {2, 4, 3, 1};  // 1/9 (2, 4 keep their order), then 2/7, 2/5
    for (int r = 0; r < 4; ++r) EXPECT_EQ(m.get_cell(r + 1, 1).value(), I(tags[r])) << "row " << r + 1;
}

TEST(VmRangesSort, FormulasTravelWithTheirRows) {
    Vm m;
    put(m, "A1", I(3));
    put(m, "A2", I(1));
    put(m, "A3", I(2));
    put_formula(m, "B1", "=A1*10", I(30));
    put_formula(m, "B2", "=A2*100", I(100));
    put_formula(m, "B3", "=$A$3*1000", I(2000));
    // Whole columns keep every row; whole rows move with the formula.
    put_formula(m, "C1", "=SUM(A:A)-A1+SUM(1:1)", I(0));
    // Column A holds 3, 1, 2, so row 2 goes to row 1, row 3 to row 2 and row 1 to row 3. Relative
    // references shift with their row, which turns =A2*100 into =A1*100, while $A$3 stays.
    ASSERT_TRUE(m.sort_range_on_sheet(K, R("A1:C3"), 1, false, false).ok());
    EXPECT_EQ(at(m, "A1"), I(1));
    EXPECT_EQ(formula_at(m, "B1"), "=A1*100");
    EXPECT_EQ(formula_at(m, "B2"), "=$A$3*1000");
    EXPECT_EQ(formula_at(m, "B3"), "=A3*10");
    EXPECT_EQ(formula_at(m, "C3"), "=SUM(A:A)-A3+SUM(3:3)");
    // The value 30 came along with its formula from B1; nothing has been recalculated here.
    EXPECT_EQ(at(m, "B3"), I(30));
    // One undo step brings the whole block back.
    ASSERT_TRUE(m.undo_edit().value());
    EXPECT_EQ(at(m, "A1"), I(3));
    EXPECT_EQ(formula_at(m, "B1"), "=A1*10");
}

TEST(VmRangesSort, SortedFormulasRecalculateFromTheirNewRows) {
    Vm m;
    put(m, "A1", I(3));
    put(m, "A2", I(1));
    put(m, "A3", I(2));
    ASSERT_TRUE(m.set_cell_formula(1, 2, "=A1*10").ok());
    ASSERT_TRUE(m.set_cell_formula(2, 2, "=A2*100").ok());
    ASSERT_TRUE(m.set_cell_formula(3, 2, "=A3*1000").ok());
    ASSERT_TRUE(m.sort_range_on_sheet(K, R("A1:B3"), 1, false, false).ok());
    // B1 now holds the formula that came from row 2, so a 5 in A1 has to give 5*100 = 500. A
    // recalculation still using the formula B1 held before the sort would give 50. B2 gives 2*1000
    // and B3 gives 3*10.
    put(m, "A1", I(5));
    ASSERT_TRUE(m.recalculate_all().ok());
    EXPECT_EQ(at(m, "B1"), I(500));
    EXPECT_EQ(at(m, "B2"), I(2000));
    EXPECT_EQ(at(m, "B3"), I(30));
}

TEST(VmRangesMove, MovedFormulasRecalculateWhereTheyLand) {
    Vm m;
    put(m, "A1", I(2));
    ASSERT_TRUE(m.set_cell_formula(1, 2, "=A1*3").ok());
    ASSERT_TRUE(m.recalculate_all().ok());
    ASSERT_TRUE(m.move_range_on_sheet(K, R("A1:B1"), 4, 1).ok());
    EXPECT_EQ(formula_at(m, "B4"), "=A4*3");
    put(m, "A4", I(7));
    // The formula has to read A4 now: 7*3 = 21. If it still depended on the cell it read before
    // the move, this write would make it 300.
    put(m, "A1", I(100));
    ASSERT_TRUE(m.recalculate_all().ok());
    EXPECT_EQ(at(m, "B4"), I(21));
    EXPECT_FALSE(stored(m, "B1"));
}

TEST(VmRangesSort, HeaderOverOneRowAndKeyRightOfTheBlockChangeNothing) {
    Vm m;
    put(m, "A1", I(2));
    put(m, "A2", I(1));
    const size_t depth = m.undo_depth();
    ASSERT_TRUE(m.sort_range_on_sheet(K, R("A1:A1"), 1, false, true).ok());
    // With the header set aside, a one-row block has nothing left to sort, so no undo step is
    // added.
    EXPECT_EQ(m.undo_depth(), depth);
    // Column 9 is outside A1:A2. The call succeeds and leaves the 2 above the 1, although an
    // ascending sort on column 1 would swap them.
    ASSERT_TRUE(m.sort_range_on_sheet(K, R("A1:A2"), 9, false, false).ok());
    EXPECT_EQ(at(m, "A1"), I(2));
}

TEST(VmRangesSort, SortKeyOrderIsStrictAndWeak) {
    using vm::cmp_variants;
    using vm::Ordering;
    // Each ordinary comparison with NaN is false, which would make it look equal to every number
    // and break the sort's ordering. It therefore gets a fixed place after the numbers and before
    // the texts.
    const double nan = std::nan("");
    // The order the sort promises, lowest first; neighbours in one group compare equal.
    const std::vector<std::vector<Variant>> groups = {
        {Variant()},
        {I(3)},
        {Variant(9007199254740992.0), I(9007199254740992)},
        {I(9007199254740993)},
        {Variant(1e300)},
        {Variant(nan)},
        {S("10")},
        {S("A"), S("a")},
        {S("b")},
        {Variant(false)},
        {Variant(true)},
        {Variant::error(verdamo_types::ExcelError::NA)},
    };
    // All pairs are compared in both directions, and each value with itself. The integer
    // 9007199254740993 has no exact double: converted, it would round to the value of the group
    // before it, so it checks that integers and doubles are compared exactly.
    for (size_t i = 0; i < groups.size(); ++i) {
        for (size_t j = 0; j < groups.size(); ++j) {
            const Ordering want = i < j ? Ordering::Less : (i > j ? Ordering::Greater : Ordering::Equal);
            for (const Variant& a : groups[i]) {
                for (const Variant& b : groups[j]) {
                    EXPECT_EQ(cmp_variants(a, b), want) << verdamo_types::debug_text(a) << " vs "
                                                        << verdamo_types::debug_text(b);
                }
            }
        }
    }
}

TEST(VmRangesMerge, OverlapAndUnmergeMessages) {
    Vm m;
    auto one = m.merge_cells(K, R("A1:A1"));
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error(), "a merge must span at least 2 cells");
    ASSERT_TRUE(m.merge_cells(K, R("A1:B2")).ok());
    // The two ranges share just B2, and that is enough to refuse.
    auto overlap = m.merge_cells(K, R("B2:C3"));
    ASSERT_FALSE(overlap.ok());
    EXPECT_EQ(overlap.error(), "merge B2:C3 would overlap an existing merge A1:B2");
    ASSERT_TRUE(m.merge_cells(K, R("B4:D4")).ok());
    // Unmerging needs the exact range of a merge. B4:C4 is part of B4:D4, so it does not match and
    // the merge stays.
    auto partial = m.unmerge_cells(K, R("B4:C4"));
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error(), "no merge found at B4:C4 on sheet 'sheet1'");
    ASSERT_TRUE(m.unmerge_cells(K, R("A1:B2")).ok());
    EXPECT_EQ(m.merges[K].size(), 1u);
    // No sheet of this name was created here. The answer is still that no merge was found, where a
    // move reports an unknown sheet.
    auto none = m.unmerge_cells("other", R("A1:B2"));
    EXPECT_EQ(none.error(), "no merge found at A1:B2 on sheet 'other'");
}
