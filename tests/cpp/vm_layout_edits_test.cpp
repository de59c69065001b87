// The journal of row, column and sheet edits the saver replays on carried parts.
#include <gtest/gtest.h>

#include "vm/vm.h"

namespace {

// The (at, count) of each line edit the journal gives the sheet `key`.
std::vector<std::pair<uint32_t, uint32_t>> lines_of(const vm::Vm& m, std::string_view key) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const vm::LayoutEdit* e : m.layout_edits.line_edits_of(key)) out.emplace_back(e->at, e->count);
    return out;
}

}  // namespace

TEST(LayoutEdits, LineEditsFollowTheSheetThroughRenamesAndStopAtADeletion) {
    vm::Vm m;
    ASSERT_TRUE(m.ensure_sheet_at("Two").ok());
    ASSERT_TRUE(m.insert_rows_on_sheet("sheet1", 2, 1).ok());
    ASSERT_TRUE(m.rename_sheet("Sheet1", "Facts").ok());
    ASSERT_TRUE(m.delete_cols_on_sheet("facts", 3, 2).ok());
    ASSERT_TRUE(m.insert_rows_on_sheet("two", 9, 4).ok());
    EXPECT_EQ(lines_of(m, "facts"), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {3, 2}}));
    EXPECT_EQ(lines_of(m, "two"), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 4}}));
    EXPECT_TRUE(lines_of(m, "sheet1").empty());  // the old name names no sheet now
    EXPECT_FALSE(m.layout_edits.only_renames());

    // A sheet made again under a deleted sheet's key has none of its edits.
    ASSERT_TRUE(m.delete_sheet("Two").ok());
    ASSERT_TRUE(m.ensure_sheet_at("Two").ok());
    EXPECT_TRUE(lines_of(m, "two").empty());

    vm::Vm renamed;
    ASSERT_TRUE(renamed.rename_sheet("Sheet1", "A").ok());
    EXPECT_TRUE(renamed.layout_edits.only_renames());
}
