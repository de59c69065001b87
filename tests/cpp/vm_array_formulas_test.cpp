#include <gtest/gtest.h>

#include <functional>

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
        EXPECT_EQ(v.array_formulas.count("sheet1") == 1, c.kept) << c.what;
    }
}
