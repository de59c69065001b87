/*
 * Drives the workbook model in vm::Vm by direct calls, without running a macro. Writes are first
 * checked against the grid, the budgets and sheet protection. An accepted write then changes the
 * cell map and whatever hangs on it: the used range, the append cursor, formula plans and stale
 * sets, spill records, and the undo history. The tests check these side effects as well as the
 * stored values. Every test builds its own Vm, so nothing passes from one test to another, but
 * within a test the steps build on each other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vm/vm.h"

using namespace vm;
using verdamo_types::CellContent;
using verdamo_types::SpillRect;
using verdamo_types::Variant;

namespace {
// Takes int64_t so that plain literals and the uint32_t row numbers used below both give the same
// integer kind of Variant and compare equal.
Variant I(int64_t v) { return Variant(v); }
}  // namespace

TEST(VmModel, NewRecordHasOneEmptyActiveSheetAndDefaultBudgets) {
    Vm vm;
    EXPECT_EQ(vm.active_sheet(), "sheet1");
    EXPECT_EQ(vm.sheet_order, std::vector<std::string>{"sheet1"});
    // The one sheet has its cell map from the start, so cells() succeeds on a new Vm and gives an
    // empty map, not an error.
    EXPECT_EQ(vm.all_cells().size(), 1u);
    ASSERT_TRUE(vm.cells().ok());
    EXPECT_TRUE(vm.cells().value()->empty());
    // The budgets are optional values, so these comparisons also check that a limit is set at all.
    // The string and cell limits tested further down start from these defaults.
    EXPECT_EQ(vm.max_instructions, std::optional<uint64_t>(10'000'000));
    EXPECT_EQ(vm.max_call_depth, std::optional<uint64_t>(256));
    EXPECT_EQ(vm.max_string_bytes, std::optional<uint64_t>(16'777'216));
    EXPECT_EQ(vm.max_array_elements, std::optional<uint64_t>(10'000'000));
    EXPECT_EQ(vm.max_cells, std::optional<uint64_t>(5'000'000));
    EXPECT_TRUE(vm.events_enabled);
    EXPECT_TRUE(vm.cell_index_dirty);
    EXPECT_TRUE(vm.formulas_changed());
    EXPECT_TRUE(vm.block_external_effects);
    EXPECT_FALSE(vm.changes_tracked());
    EXPECT_EQ(vm.next_collection_id, 1u);
    EXPECT_EQ(vm.next_instance_id, 1u);
    EXPECT_EQ(vm.undo_depth(), 0u);
    EXPECT_FALSE(vm.transaction_open());
    EXPECT_EQ(vm.tile_clock_value(), 0u);
}

// Each operation gets a new Vm and must fail with the exact message. Operations that need a
// smaller limit or a protected sheet set that up themselves before the write.
TEST(VmModel, WritePathsRefuseBadCoordinatesAndOverBudgetValues) {
    const std::string one_based = "cell coordinates are 1-based and must be positive";
    // Builds the message for a write past the grid. The position reported is the bottom right
    // corner of the write, not its start.
    auto bounds = [](uint64_t r, uint64_t c) {
        return "range exceeds sheet bounds (max row 1048576, max col 16384), got row " + std::to_string(r) +
               ", col " + std::to_string(c);
    };
    // One byte more than the default limit of 16,777,216.
    const std::string big_string = "BUDGET: VBA string size limit exceeded (16777217 bytes; maximum is 16777216)";
    struct Case {
        const char* name;
        std::function<verdamo_types::Status(Vm&)> op;
        std::string message;
    };
    // For the rectangle running off the grid, the longest row sets the width: 2 rows and 2 columns
    // from (1048576, 16383) end at row 1048577, column 16384. The column still fits, and the row
    // alone breaks the limit.
    const Case cases[] = {
        {"cell row 0", [](Vm& v) { return v.set_cell_value(0, 1, I(1)); }, one_based},
        {"cell col 0", [](Vm& v) { return v.set_cell_value(1, 0, I(1)); }, one_based},
        {"cell row past grid", [](Vm& v) { return v.set_cell_value(1048577, 1, I(1)); }, bounds(1048577, 1)},
        {"cell col past grid", [](Vm& v) { return v.set_cell_value(1, 16385, I(1)); }, bounds(1, 16385)},
        {"rect at row 0", [](Vm& v) { return v.write_rect("Sheet1", 0, 1, {{I(1)}}); }, one_based},
        {"rect running off the grid",
         [](Vm& v) { return v.write_rect("Sheet1", 1048576, 16383, {{I(1), I(2)}, {I(3)}}); }, bounds(1048577, 16384)},
        {"range past grid",
         [](Vm& v) { return v.set_scalar_range_on_sheet("sheet1", Rect{1, 1, 2, 16385}, I(1)); }, bounds(2, 16385)},
        {"string over budget",
         [](Vm& v) { return v.set_cell_value(1, 1, Variant(std::string(16'777'217, 'x'))); }, big_string},
        {"string over budget in a rect",
         [](Vm& v) { return v.write_rect("sheet1", 1, 1, {{Variant(std::string(16'777'217, 'x'))}}); }, big_string},
        {"array over budget",
         [](Vm& v) {
             v.max_array_elements = 2;
             return v.set_cell_value(1, 1, Variant(verdamo_types::Array::list({I(1), I(2), I(3)})));
         },
         "BUDGET: VBA array element limit exceeded (3; maximum is 2)"},
        {"range over the cell budget",
         [](Vm& v) {
             // The count is the area of the range, 3 rows by 4 columns = 12, and is compared with
             // the limit before a cell is stored.
             v.max_cells = 10;
             return v.set_scalar_range_on_sheet("sheet1", Rect{1, 1, 3, 4}, I(1));
         },
         "BUDGET: VBA cell count limit exceeded (12; maximum is 10)"},
        {"protected sheet",
         [](Vm& v) {
             // The set holds lower-case sheet keys.
             v.protected_sheets.insert("sheet1");
             return v.set_cell_value(1, 1, I(1));
         },
         "Cannot edit: sheet 'sheet1' is protected"},
        {"missing sheet", [](Vm& v) { return v.set_cell_value_on_sheet("nope", 1, 1, I(1)); }, "Sheet 'nope' not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vm vm;
        auto st = c.op(vm);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.message);
        // A refused write leaves nothing behind on the active sheet, not even the cells of a
        // rectangle that would have fitted.
        EXPECT_TRUE(vm.cells().value()->empty());
    }
    // The limits are inclusive: a string of exactly 16,777,216 bytes and the last cell of the grid
    // are both accepted.
    Vm vm;
    EXPECT_TRUE(vm.set_cell_value(1, 1, Variant(std::string(16'777'216, 'x'))).ok());
    EXPECT_TRUE(vm.set_cell_value(1048576, 16384, I(1)).ok());
}

TEST(VmModel, SheetIds) {
    Vm vm;
    // A known sheet without an id is a success holding nullopt; only an unknown sheet is an error.
    EXPECT_EQ(vm.sheet_id("Sheet1").value(), std::nullopt);
    // The map is keyed by the lower-case name, while sheet_id accepts any letter case and repeats
    // the caller's spelling in its error.
    vm.sheet_origins["sheet1"].sheet_id = "7";
    EXPECT_EQ(vm.sheet_id("SHEET1").value(), std::optional<std::string>("7"));
    auto missing = vm.sheet_id("Data");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Sheet 'Data' not found");
}

TEST(VmModel, EmptyValuesAreStoredButNotUsed) {
    Vm vm;
    // Fills B2:D3, six records, of which only C2 holds a value.
    ASSERT_TRUE(vm.write_rect("Sheet1", 2, 2, {{Variant(), I(5), Variant()}, {Variant(), Variant(), Variant()}}).ok());
    EXPECT_EQ(vm.cells().value()->size(), 6u);
    // Only C2 counts as used: row 2, column 3 for both corners.
    EXPECT_EQ(vm.sheet_used_range("SHEET1"), (Rect{2, 3, 2, 3}));
    // The open ends stop at the used range, so starting from B2 the result is row 2, columns 2 to
    // 3: the Empty in B2 and the 5. D2 and row 3 are left out although they have records.
    auto rows = vm.iter_rows_values("sheet1", 2, std::nullopt, 2, std::nullopt).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<Variant>{Variant(), I(5)}));
    EXPECT_FALSE(vm.sheet_used_range("other").has_value());
}

TEST(VmModel, IteratorsOnAnEmptySheet) {
    Vm vm;
    EXPECT_TRUE(vm.iter_rows_values("sheet1", 1, std::nullopt, 1, std::nullopt).value().empty());
    // A given last row is honoured even with no data: two rows come back, each one Empty wide
    // because the last column is open. With both ends open, as above, there are no rows.
    auto rows = vm.iter_rows_values("sheet1", 1, 2, 1, std::nullopt).value();
    EXPECT_EQ(rows, (Rows{{Variant()}, {Variant()}}));
    EXPECT_TRUE(vm.iter_cols_values("sheet1", 1, std::nullopt, 1, std::nullopt).value().empty());
    // The third row is one value short, so B3 is never written; the column iterator fills its
    // place with Empty to keep both columns three long.
    ASSERT_TRUE(vm.write_rect("sheet1", 1, 1, {{I(1), I(2)}, {I(3), I(4)}, {I(5)}}).ok());
    auto cols = vm.iter_cols_values("sheet1", 1, std::nullopt, 1, std::nullopt).value();
    EXPECT_EQ(cols, (Rows{{I(1), I(3), I(5)}, {I(2), I(4), Variant()}}));
}

TEST(VmModel, AppendRows) {
    Vm vm;
    EXPECT_EQ(vm.append_row_values("sheet1", {I(1)}).value(), 1u);
    EXPECT_EQ(vm.append_row_values("sheet1", {I(2)}).value(), 2u);
    // A row of Empties reports row 3 but does not use it up, so the next append gets row 3 again
    // and puts its 4 there.
    EXPECT_EQ(vm.append_row_values("sheet1", {Variant(), Variant()}).value(), 3u);
    EXPECT_EQ(vm.append_row_values("sheet1", {I(4)}).value(), 3u);
    EXPECT_EQ(vm.get_cell(3, 1).value(), I(4));
    // Any other write drops the cursor; the next append starts after the last used row.
    ASSERT_TRUE(vm.set_cell_value(10, 2, I(9)).ok());
    // The last used row is now 10, so the append goes to 11 and not to row 4 after the earlier
    // appends.
    EXPECT_EQ(vm.append_row_values("sheet1", {I(5)}).value(), 11u);

    // The start row comes from the whole sheet, not from column 1: a lone value in C7 sends the
    // append to row 8, where it is written from column 1.
    Vm c7;
    ASSERT_TRUE(c7.set_cell_value(7, 3, I(1)).ok());
    EXPECT_EQ(c7.append_row_values("sheet1", {I(2)}).value(), 8u);
    EXPECT_EQ(c7.get_cell(8, 1).value(), I(2));
}

TEST(VmModel, EndStyleQueries) {
    Vm vm;
    // Column B is used in rows 5 to 7 and 9, with a gap at 8. Column D is used in rows 3 and 200.
    for (uint32_t r : {5u, 6u, 7u, 9u}) ASSERT_TRUE(vm.set_cell_value(r, 2, I(r)).ok());
    for (uint32_t r : {3u, 200u}) ASSERT_TRUE(vm.set_cell_value(r, 4, I(r)).ok());
    ASSERT_TRUE(vm.set_cell_value(4, 2, Variant()).ok());  // a stored Empty is not used
    struct Case {
        const char* name;
        uint32_t got;
        uint32_t want;
    };
    // The row queries take the column first and the column queries take the row first. The second
    // number is where a search for an empty place begins, or the highest place a search for the
    // last used one may return: in column D with limit 100, row 200 is passed over and 3 is the
    // answer. If nothing is used within the limit the answer is 1, not an error.
    const Case cases[] = {
        {"first empty after a run", vm.first_empty_row(2, 5).value(), 8},
        {"first empty on an empty column", vm.first_empty_row(3, 5).value(), 5},
        {"first empty from a gap", vm.first_empty_row(2, 8).value(), 8},
        {"first empty from row 4 (Empty cell)", vm.first_empty_row(2, 4).value(), 4},
        {"last used at most 100", vm.last_nonempty_row(4, 100).value(), 3},
        {"last used on an empty column", vm.last_nonempty_row(3, 100).value(), 1},
        {"last used below all", vm.last_nonempty_row(4, 2).value(), 1},
        {"first empty col", vm.first_empty_col(5, 2).value(), 3},
        {"last used col", vm.last_nonempty_col(3, 10).value(), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    // The index follows later writes.
    ASSERT_TRUE(vm.set_cell_value(8, 2, I(8)).ok());
    // Row 8 closed the gap, so rows 5 to 9 are one run and the first empty row is 10.
    EXPECT_EQ(vm.first_empty_row(2, 5).value(), 10u);
}

TEST(VmModel, WritesOverFormulaCellsResetFormulaBookkeeping) {
    Vm vm;
    {
        auto h = vm.cells_mut().value();
        h.set(1, 2, CellContent{I(2), std::string("=A1+1")});
    }
    // The formula now stands in two places, the cell record and the formula table. A plain write
    // has to clear both, or the old formula could outlive its cell.
    vm.set_formula_entry("sheet1", cell_key(1, 2), FormulaCacheEntry{"=A1+1", nullptr});
    // The flag is true on a new Vm, so it is cleared here; only then does finding it true below
    // prove that the write set it.
    vm.set_formulas_changed(false);
    ASSERT_TRUE(vm.set_cell_value(1, 2, I(7)).ok());
    EXPECT_FALSE(vm.cells().value()->find(1, 2)->formula.has_value());
    EXPECT_EQ(vm.formulas("sheet1")->count(cell_key(1, 2)), 0u);
    EXPECT_TRUE(vm.formulas_changed());

    // write_rect over a formula cell drops the plan.
    {
        auto h = vm.cells_mut().value();
        h.set(1, 3, CellContent{I(3), std::string("=B1")});
    }
    // A plan with one formula, at C1. cell_index maps a cell's key to its position in the formulas
    // list.
    auto plan = std::make_shared<FormulaPlan>();
    plan->formulas.push_back({1, 3, nullptr});
    plan->cell_index[cell_key(1, 3)] = 0;
    vm.set_formula_plan("sheet1", plan);
    vm.set_formulas_changed(false);
    ASSERT_TRUE(vm.write_rect("sheet1", 1, 3, {{I(0)}}).ok());
    EXPECT_EQ(vm.formula_plan("sheet1"), nullptr);
    EXPECT_TRUE(vm.formulas_changed());
}

TEST(VmModel, RectWritesMarkPlannedDependentsStale) {
    Vm vm;
    // B1 reads A1, C1 reads B1, D1 reads A1:A10 and E1 reads nothing written.
    auto plan = std::make_shared<FormulaPlan>();
    // The positions follow the columns: B1 is 0, C1 is 1, D1 is 2, E1 is 3. The input tables below
    // refer to formulas by these positions.
    for (uint32_t c : {2u, 3u, 4u, 5u}) {
        plan->cell_index[cell_key(1, c)] = plan->formulas.size();
        plan->formulas.push_back({1, c, nullptr});
    }
    // The key is the cell being read, and the list holds the positions of the formulas that read
    // it.
    plan->input_map[cell_key(1, 1)] = {0};
    plan->input_map[cell_key(1, 2)] = {1};
    plan->range_inputs.push_back({Rect{1, 1, 10, 1}, 2});
    plan->range_inputs.push_back({Rect{20, 1, 30, 1}, 3});
    vm.set_formula_plan("sheet1", plan);
    // A5 has no entry of its own in input_map; it is found only through the range A1:A10, so D1
    // alone goes stale.
    ASSERT_TRUE(vm.write_rect("sheet1", 5, 1, {{I(1)}}).ok());
    EXPECT_EQ(*vm.stale_formulas("sheet1"), (CellKeySet{cell_key(1, 4)}));
    // A1 makes B1 stale, and through B1 also C1, so dependents are followed step by step. D1 is
    // reached by its range again.
    ASSERT_TRUE(vm.write_rect("sheet1", 1, 1, {{I(1)}}).ok());
    EXPECT_EQ(*vm.stale_formulas("sheet1"), (CellKeySet{cell_key(1, 2), cell_key(1, 3), cell_key(1, 4)}));
    // None of the written cells holds a formula, so the plan is kept, unlike after a write over a
    // formula cell.
    EXPECT_NE(vm.formula_plan("sheet1"), nullptr);
    EXPECT_TRUE(vm.undo_edit().value());
    // Undo restores the stale set as it stood before the second write: D1 remains from the first
    // one.
    EXPECT_EQ(*vm.stale_formulas("sheet1"), (CellKeySet{cell_key(1, 4)}));
}

// Unlike set_cell_value_on_sheet, write_rect does not report the unknown sheet: it succeeds,
// creates nothing, and still adds one undo step.
TEST(VmModel, RectWriteOnAMissingSheetWritesNothing) {
    Vm vm;
    ASSERT_TRUE(vm.write_rect("Nope", 1, 1, {{I(1)}}).ok());
    EXPECT_EQ(vm.cells_by_key("nope"), nullptr);
    EXPECT_EQ(vm.undo_depth(), 1u);
}

TEST(VmModel, WritesIntoASpillEmptyItAndKeepTheAnchorWaiting) {
    Vm vm;
    {
        // Each value spells its own position, row * 10 + column: 11 and 12 over 21 and 22. A wrong
        // cell after the write or the undo shows at once.
        auto h = vm.cells_mut().value();
        for (uint32_t r = 1; r <= 2; ++r)
            for (uint32_t c = 1; c <= 2; ++c) h.set(r, c, CellContent{I(r * 10 + c), std::nullopt});
    }
    vm.set_spill("sheet1", cell_key(1, 1), SpillRect{1, 1, 2, 2});
    ASSERT_TRUE(vm.write_rect("sheet1", 2, 2, {{I(99)}}).ok());
    const CellMap& m = *vm.cells().value();
    // Of the four cells, only the anchor A1 and the newly written B2 are left; B1 and A2 were
    // spilled values and go.
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.value_at(1, 1), I(11));
    EXPECT_EQ(m.value_at(2, 2), I(99));
    // The anchor keeps its record, with no cells, for its next evaluation.
    EXPECT_EQ(vm.spills("sheet1")->at(cell_key(1, 1)), (SpillRect{1, 1, 0, 0}));
    // The whole former spill area counts as changed, including the anchor, whose value is still
    // 11.
    EXPECT_EQ(*vm.changed_cells("sheet1"),
              (CellKeySet{cell_key(1, 1), cell_key(1, 2), cell_key(2, 1), cell_key(2, 2)}));
    // Undo brings back the spill record and the cells it covered.
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_EQ(vm.spills("sheet1")->at(cell_key(1, 1)), (SpillRect{1, 1, 2, 2}));
    EXPECT_EQ(vm.cells().value()->size(), 4u);
    EXPECT_EQ(vm.get_cell(2, 1).value(), I(21));
    EXPECT_TRUE(vm.changed_cells("sheet1")->empty());
}

TEST(VmModel, ForkIsIndependent) {
    Vm origin;
    // The whole 40 by 40 block is a single write and so a single undo step, which the step counts
    // at the end depend on.
    ASSERT_TRUE(origin.write_rect("sheet1", 1, 1, Rows(40, std::vector<Variant>(40, I(1)))).ok());
    ASSERT_TRUE(origin.read_rect("sheet1", 1, 1, 40, 40).ok());  // fills origin's tiles
    origin.globals["x"] = I(1);
    origin.object_vars["r"] = ObjectRef{ObjectRef::Range{RangeRef::single("sheet1", Rect{1, 1, 2, 2})}};
    auto fork = origin.fork();
    // The tiles filled by the read above stay with the origin; the fork starts without any and
    // with its own clock at 0.
    EXPECT_EQ(fork->tile_count("sheet1"), 0u);
    EXPECT_EQ(fork->tile_clock_value(), 0u);
    EXPECT_EQ(fork->object_vars.at("r"), origin.object_vars.at("r"));

    // Both sides write after the split, the fork to row 3, column 3 and the origin to row 4,
    // column 4. The rows read back are indexed from 0, so these are [2][2] and [3][3].
    ASSERT_TRUE(fork->set_cell_value(3, 3, I(2)).ok());
    ASSERT_TRUE(origin.write_rect("sheet1", 4, 4, {{I(3)}}).ok());
    fork->globals["x"] = I(2);
    EXPECT_EQ(origin.read_rect("sheet1", 1, 1, 40, 40).value()[2][2], I(1));
    EXPECT_EQ(fork->read_rect("sheet1", 1, 1, 40, 40).value()[2][2], I(2));
    EXPECT_EQ(fork->read_rect("sheet1", 1, 1, 40, 40).value()[3][3], I(1));
    EXPECT_EQ(origin.globals["x"], I(1));

    // The fork carries the history: undo steps back in the fork only.
    EXPECT_TRUE(fork->undo_edit().value());
    // The first undo takes back the fork's own write, the second the block write it inherited,
    // which leaves its sheet empty. The origin keeps its cells and its two steps, the block and
    // its later single write.
    EXPECT_EQ(fork->get_cell(3, 3).value(), I(1));
    EXPECT_TRUE(fork->undo_edit().value());
    EXPECT_TRUE(fork->cells().value()->empty());
    EXPECT_EQ(origin.get_cell(1, 1).value(), I(1));
    EXPECT_EQ(origin.undo_depth(), 2u);
}
