#include <gtest/gtest.h>

#include <string>

#include "formula/parser.h"
#include "formula/workbook/refs.h"

using namespace formula::workbook;
using formula::ast::FormulaExpr;

namespace {
FormulaExpr P(const std::string& text) { return formula::parser::parse(text).value(); }
}  // namespace

TEST(FormulaWorkbookRefs, DefinedNames) {
    const NameMap names{{"cellq", "Sheet2!$B$2"}, {"plain", "$B$2"}, {"bad", "(("}, {"x", "1"}};
    const NameMap local{{"x", "2"}};
    EXPECT_TRUE(contains_named_range(P("=1+CELLQ"), names, nullptr));
    EXPECT_FALSE(contains_named_range(P("=1+other"), names, nullptr));
    EXPECT_TRUE(contains_named_range(P("=LAMBDA(a,a+plain)(1)"), names, nullptr));

    EXPECT_EQ(expand_named_ranges(P("=cellq*2"), names, nullptr).value(), P("=Sheet2!$B$2*2"));
    // A single cell stays a cell, so that the name works as a scalar.
    EXPECT_EQ(expand_named_ranges(P("=plain*2"), names, nullptr).value(), P("=$B$2*2"));
    EXPECT_EQ(expand_named_ranges(P("=SUM(area)"), {{"area", "A1:B2"}}, nullptr).value(), P("=SUM(A1:B2)"));
    EXPECT_EQ(expand_named_ranges(P("=one*2"), {{"one", "B2"}}, nullptr).value(), P("=B2*2"));
    EXPECT_EQ(expand_named_ranges(P("=x"), names, &local).value(), P("=2"));
    EXPECT_EQ(expand_named_ranges(P("=x"), names, nullptr).value(), P("=1"));
    // Names inside a LAMBDA call stay.
    EXPECT_EQ(expand_named_ranges(P("=LAMBDA(a,a+x)(1)"), names, nullptr).value(), P("=LAMBDA(a,a+x)(1)"));
    auto bad = expand_named_ranges(P("=1+bad"), names, nullptr);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "named range has an invalid address: BAD");
}

TEST(FormulaWorkbookRefs, Grid) {
    FormulaExpr e = P("=A1048576+$A$1048577+XFD1+$XFE1+SUM(A1:A2000000)");
    EXPECT_TRUE(has_ref_outside_grid(e));
    EXPECT_TRUE(guard_grid(e));
    EXPECT_EQ(e, P("=A1048576+#REF!+XFD1+#REF!+SUM(#REF!)"));
    EXPECT_FALSE(has_ref_outside_grid(e));
}

TEST(FormulaWorkbookRefs, DependenciesInWalkOrder) {
    std::vector<CellDependency> cells;
    std::vector<RangeDependency> ranges;
    collect_dependencies(P("=SALES!A1+SUM(C3:B1,A1)+LAMBDA(x,x)(D4)"), "here", cells, ranges);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].sheet, "sales");
    EXPECT_EQ(cells[1].sheet, "here");
    EXPECT_EQ(cells[2].row, 4u);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(std::make_tuple(ranges[0].first_row, ranges[0].first_col, ranges[0].last_row, ranges[0].last_col),
              std::make_tuple(1u, 2u, 3u, 3u));
    EXPECT_TRUE(contains_qualified_ref(P("=LAMBDA(x,x)(s!A1)")));
    EXPECT_FALSE(contains_qualified_ref(P("=A1")));
}
