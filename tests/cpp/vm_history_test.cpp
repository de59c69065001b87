/*
 * Checks undo, redo and edit transactions of a Vm on short, hand-traced sequences, mostly by
 * watching A1 and the depths of the two step lists. Edits push a step, undo and redo move between
 * steps, and an open transaction gathers its edits into one step or takes them back. The later
 * cases cover undo and redo inside a transaction, layout edits that wipe the history, and the
 * formula records and flags that travel with each step.
 */
#include <gtest/gtest.h>

#include "vm/vm.h"

using namespace vm;
using verdamo_types::CellContent;
using verdamo_types::Variant;

namespace {
Variant I(int64_t v) { return Variant(v); }
Variant a1(Vm& vm) { return vm.get_cell(1, 1).value(); }
}  // namespace

TEST(VmHistory, UndoRedoStepThroughEdits) {
    Vm vm;
    // Nothing to undo is a success with the value false, not an error.
    EXPECT_FALSE(vm.undo_edit().value());
    EXPECT_FALSE(vm.redo_edit().value());
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(1)).ok());
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(2)).ok());
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_EQ(a1(vm), I(1));
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_TRUE(vm.cells().value()->empty());
    EXPECT_TRUE(vm.redo_edit().value());
    EXPECT_EQ(a1(vm), I(1));
    EXPECT_TRUE(vm.redo_edit().value());
    EXPECT_EQ(a1(vm), I(2));
    EXPECT_FALSE(vm.redo_edit().value());
    // A new edit after an undo forgets what could be redone.
    EXPECT_TRUE(vm.undo_edit().value());
    ASSERT_TRUE(vm.write_rect("sheet1", 2, 2, {{I(5)}}).ok());
    EXPECT_FALSE(vm.redo_edit().value());
    EXPECT_EQ(a1(vm), I(1));
}

TEST(VmHistory, KeepsThe128MostRecentSteps) {
    Vm vm;
    for (int i = 1; i <= 130; ++i) ASSERT_TRUE(vm.set_cell_value(1, 1, I(i)).ok());
    EXPECT_EQ(vm.undo_depth(), 128u);
    // 130 writes less the two oldest steps leave 128 undos, for i from 130 down to 3. The last one
    // shows 2, since the steps leading back to 1 and to the empty sheet were dropped.
    for (int i = 130; i >= 3; --i) {
        ASSERT_TRUE(vm.undo_edit().value());
        ASSERT_EQ(a1(vm), I(i - 1));
    }
    EXPECT_EQ(a1(vm), I(2));
    EXPECT_FALSE(vm.undo_edit().value());
    for (int i = 3; i <= 130; ++i) ASSERT_TRUE(vm.redo_edit().value());
    EXPECT_EQ(a1(vm), I(130));
    EXPECT_FALSE(vm.redo_edit().value());
}

TEST(VmHistory, UnrecordedWritesBelongToTheNewestStep) {
    Vm vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(1)).ok());
    {
        // The inner block ends the handle's life before the flags and history are used.
        auto h = vm.cells_mut().value();  // like a recalculation write-back
        h.set(1, 2, CellContent{I(10), std::string("=A1*10")});
        h.set(1, 1, CellContent{I(3), std::nullopt});
    }
    EXPECT_FALSE(vm.changes_tracked());
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_TRUE(vm.cells().value()->empty());
    EXPECT_TRUE(vm.redo_edit().value());
    // A1 is 3 and not 1, because undo saved the state as it stood, with the unrecorded writes in
    // it, and redo brings back exactly that.
    EXPECT_EQ(a1(vm), I(3));
    EXPECT_EQ(vm.cells().value()->find(1, 2)->formula, std::optional<std::string>("=A1*10"));
    EXPECT_FALSE(vm.changes_tracked());
}

TEST(VmHistory, Transactions) {
    Vm vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(1)).ok());
    ASSERT_TRUE(vm.begin_edit_transaction().ok());
    auto again = vm.begin_edit_transaction();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "an edit transaction is already active");
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(2)).ok());
    ASSERT_TRUE(vm.write_rect("sheet1", 2, 1, {{I(3), I(4)}}).ok());
    ASSERT_TRUE(vm.set_scalar_range_on_sheet("sheet1", Rect{3, 1, 4, 2}, I(5)).ok());
    // Still 1 after three edits: steps are counted only at commit, which then raises the depth to
    // 2.
    EXPECT_EQ(vm.undo_depth(), 1u);
    EXPECT_TRUE(vm.commit_edit_transaction());
    EXPECT_FALSE(vm.commit_edit_transaction());
    EXPECT_EQ(vm.undo_depth(), 2u);
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_EQ(vm.cells().value()->size(), 1u);
    EXPECT_EQ(a1(vm), I(1));

    // Abort restores the begin state, keeps earlier steps and leaves redo alone.
    EXPECT_EQ(vm.redo_depth(), 1u);
    ASSERT_TRUE(vm.begin_edit_transaction().ok());
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(9)).ok());
    ASSERT_TRUE(vm.set_cell_value(7, 7, I(9)).ok());
    EXPECT_EQ(vm.abort_edit_transaction().value(), true);
    EXPECT_EQ(vm.abort_edit_transaction().value(), false);
    EXPECT_EQ(vm.cells().value()->size(), 1u);
    EXPECT_EQ(a1(vm), I(1));
    EXPECT_EQ(vm.undo_depth(), 1u);
    // An edit outside a transaction would have emptied redo. Edits in an aborted one must not, so
    // the step undone earlier can still be redone below.
    EXPECT_EQ(vm.redo_depth(), 1u);
    EXPECT_TRUE(vm.redo_edit().value());
    EXPECT_EQ(vm.get_cell(4, 2).value(), I(5));
}

TEST(VmHistory, CommitAfterUndoInsideTheTransaction) {
    Vm vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(1)).ok());
    ASSERT_TRUE(vm.set_cell_value(1, 2, I(2)).ok());
    ASSERT_TRUE(vm.begin_edit_transaction().ok());
    ASSERT_TRUE(vm.undo_edit().value());  // B1 goes
    // The depth was 2 at begin and 1 after the undo; commit pushes the begin state and makes it 2
    // again. The step between the two writes is used up, so no undo stops at A1 alone.
    EXPECT_TRUE(vm.commit_edit_transaction());
    // The committed step restores the begin state; the one below it then
    // restores the state before the first edit, B1 included.
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_EQ(vm.get_cell(1, 2).value(), I(2));
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_TRUE(vm.cells().value()->empty());
}

TEST(VmHistory, AbortAfterUndoAndRedoInsideTheTransaction) {
    Vm vm;
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(vm.set_cell_value(1, 1, I(i)).ok());
    ASSERT_TRUE(vm.undo_edit().value());
    ASSERT_TRUE(vm.undo_edit().value());  // A1 = 1, two redo steps
    ASSERT_TRUE(vm.begin_edit_transaction().ok());
    ASSERT_TRUE(vm.set_cell_value(2, 2, I(7)).ok());
    ASSERT_TRUE(vm.redo_edit().value());  // A1 = 2, pushed past the begin depth
    ASSERT_TRUE(vm.set_cell_value(3, 3, I(8)).ok());
    // Begin had depth 1 and two redo steps. The redo inside made that 2 and 1, and abort cuts the
    // depth back to 1 but leaves a single redo step.
    EXPECT_EQ(vm.abort_edit_transaction().value(), true);
    EXPECT_EQ(a1(vm), I(1));
    EXPECT_EQ(vm.cells().value()->size(), 1u);
    EXPECT_EQ(vm.undo_depth(), 1u);
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_TRUE(vm.cells().value()->empty());
    EXPECT_TRUE(vm.redo_edit().value());
    EXPECT_EQ(a1(vm), I(1));
    // The step redo consumed is gone; the remaining redo step returns to A1 = 3.
    EXPECT_TRUE(vm.redo_edit().value());
    EXPECT_EQ(a1(vm), I(3));
    EXPECT_EQ(vm.cells().value()->size(), 1u);
}

TEST(VmHistory, LayoutEditsClearHistoryAndCutTransactions) {
    Vm vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(1)).ok());
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(2)).ok());
    ASSERT_TRUE(vm.undo_edit().value());
    vm.clear_edit_history_for_layout_edit();
    EXPECT_EQ(vm.undo_depth(), 0u);
    EXPECT_EQ(vm.redo_depth(), 0u);
    EXPECT_FALSE(vm.undo_edit().value());

    ASSERT_TRUE(vm.begin_edit_transaction().ok());
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(5)).ok());
    vm.clear_edit_history_for_layout_edit();
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(6)).ok());
    // A layout edit makes the begin state unusable, so abort reports an error, keeps both edits
    // and still closes the transaction.
    auto abort = vm.abort_edit_transaction();
    ASSERT_FALSE(abort.ok());
    EXPECT_EQ(abort.error(),
              "cannot abort the edit transaction: the sheet layout changed since it began; its edits are kept");
    EXPECT_FALSE(vm.transaction_open());
    EXPECT_EQ(a1(vm), I(6));

    ASSERT_TRUE(vm.begin_edit_transaction().ok());
    vm.clear_edit_history_for_layout_edit();
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(7)).ok());
    // Commit returns true because a transaction was open, yet pushes no step, as the begin state
    // was lost to the layout edit.
    EXPECT_TRUE(vm.commit_edit_transaction());
    EXPECT_EQ(vm.undo_depth(), 0u);
}

TEST(VmHistory, RestoresFormulaBookkeepingAndFlags) {
    Vm vm;
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(1)).ok());
    // Set after the first edit without a step of their own, the entry, plan and cleared flags
    // belong to the state that the second edit saves. The first undo must bring them back, and the
    // second must go behind them.
    vm.set_formula_entry("sheet1", cell_key(1, 1), FormulaCacheEntry{"=1", nullptr});
    vm.set_formula_plan("sheet1", std::make_shared<FormulaPlan>());
    vm.set_changes_tracked(false);
    vm.set_formulas_changed(false);
    ASSERT_TRUE(vm.set_cell_value(1, 1, I(2)).ok());
    // The write drops the plan and raises the flag, so the checks after the undo prove a restore
    // and not values that never changed.
    EXPECT_EQ(vm.formula_plan("sheet1"), nullptr);
    EXPECT_TRUE(vm.formulas_changed());
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_NE(vm.formula_plan("sheet1"), nullptr);
    EXPECT_EQ(vm.formulas("sheet1")->at(cell_key(1, 1)).text, "=1");
    EXPECT_FALSE(vm.formulas_changed());
    EXPECT_FALSE(vm.changes_tracked());
    EXPECT_TRUE(vm.undo_edit().value());
    EXPECT_TRUE(vm.formulas("sheet1")->empty());
    EXPECT_EQ(vm.formula_plan("sheet1"), nullptr);
    // Back before the first edit, the flag has its starting value, true, and not the false that
    // was set later.
    EXPECT_TRUE(vm.formulas_changed());
    EXPECT_TRUE(vm.changed_cells("sheet1")->empty());
}
