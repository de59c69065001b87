#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "formula/parser.h"
#include "formula/workbook/refs.h"
#include "formula/workbook/relative_form.h"

using namespace formula::workbook;
using formula::ast::FormulaExpr;

namespace {
FormulaExpr P(const std::string& text) { return formula::parser::parse(text).value(); }
}  // namespace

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

// Copies of a formula filled down or across share one relative form, whole
// columns and rows included, and the first copy's tree moved to another's
// cell is that copy's tree.
TEST(FormulaWorkbookRefs, RelativeFormsOfWholeLines) {
    struct Copy {
        const char* text;
        uint32_t row, col;
    };
    struct Case {
        Copy a, b;
        bool same;
    };
    const Case cases[] = {
        {{"=SUM(A:A)+B1", 1, 3}, {"=SUM(B:B)+C1", 1, 4}, true},
        {{"=SUM(A:A)+B1", 1, 3}, {"=SUM(A:A)+B2", 2, 3}, true},
        {{"=SUM($A:B)*2", 1, 3}, {"=SUM($A:C)*2", 9, 4}, true},
        {{"=SUM(1:1)", 1, 1}, {"=SUM(2:2)", 2, 5}, true},
        {{"=Data!A:A 3:$3", 3, 1}, {"=Data!B:B 4:$3", 4, 2}, true},
        {{"=SUM(A:A)", 1, 3}, {"=SUM(A1:A5)", 1, 3}, false},
        {{"=SUM(A:A)", 1, 3}, {"=SUM($A:$A)", 1, 4}, false},
        {{"=SUM(1:1)", 1, 1}, {"=SUM(1:1)", 2, 1}, false},
    };
    auto form = [](const Copy& c, std::vector<RefCorner>* refs) {
        std::vector<char> out(relative_form_bound(std::string_view(c.text).size()));
        auto n = relative_form(c.text, c.row, c.col, out.data(), refs);
        return n ? std::string(out.data(), *n) : std::string("none");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.text + std::string(" / ") + c.b.text);
        std::vector<RefCorner> refs;
        const std::string fa = form(c.a, &refs);
        EXPECT_EQ(fa == form(c.b, nullptr), c.same);
        EXPECT_TRUE(sound_template(P(c.a.text), refs));
        if (c.same) {
            EXPECT_EQ(shifted(P(c.a.text), int64_t(c.b.row) - c.a.row, int64_t(c.b.col) - c.a.col), P(c.b.text));
        }
    }
}

// A formula's text kept as its shared form reads back byte for byte, or is
// kept as given where the form would write it otherwise.
TEST(FormulaWorkbookRefs, TextsKeptAsFormsReadBackAsGiven) {
    struct Case {
        const char* text;
        uint32_t row, col;
        bool shared;
    };
    const Case cases[] = {
        {"=A1*2+1", 1, 2, true},
        {"=A1048576+XFD1", 1048576, 16384, true},
        {"=SUM($A$1:$A$1000,A7)&\"A1\"", 7, 4, true},
        {"=SUM(A:A)+SUM($3:4)+Data!B2", 3, 1, true},
        {"=LOG10(A5)+x.A1", 5, 2, true},
        {"=a1+1", 1, 2, false},        // a lower-case reference is written in capitals
        {"=$B$2*$b2", 2, 2, false},
        {"=SUM(A:a)", 2, 2, false},
        {"=A01+1", 1, 2, false},       // as is a row with a leading zero
        {"=SUM($3:04)", 2, 2, false},
        {"='My data'!A1", 1, 2, false},  // quoted sheet names have no form
        {"=LEN(\"a\x01" "b\")+A1", 1, 2, false},  // nor has the form's own marker in a text
        {"=1+2", 1, 1, false},         // nothing to share: no reference
        {"=", 1, 1, false},
    };
    TextSharer sharer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const verdamo_types::FormulaText t = sharer.text_at(c.text, c.row, c.col);
        EXPECT_EQ(!t.form().empty(), c.shared);
        EXPECT_EQ(*t, c.text);
        EXPECT_EQ(t.size(), std::string_view(c.text).size());
        EXPECT_EQ(t, verdamo_types::FormulaText(c.text));
        const verdamo_types::FormulaText copy = t;
        EXPECT_EQ(copy, t);
        EXPECT_FALSE(t == std::string(c.text) + " ");
    }
    // Copies further down share the first one's form, each its own text.
    const verdamo_types::FormulaText a = sharer.text_at("=IF(B9>1,\"x\",$C$1)", 9, 3);
    const verdamo_types::FormulaText b = sharer.text_at("=IF(B10>1,\"x\",$C$1)", 10, 3);
    EXPECT_EQ(a.form().data(), b.form().data());
    EXPECT_EQ(*b, "=IF(B10>1,\"x\",$C$1)");
    EXPECT_NE(a, b);
    // The meaning stays the formula's when its text is shared.
    verdamo_types::FormulaText d("=B3*2");
    d.set_meaning(true, true);
    sharer.share(d, 3, 3);
    EXPECT_FALSE(d.form().empty());
    EXPECT_TRUE(d.dynamic() && d.marked());
    EXPECT_EQ(*d, "=B3*2");
}

// Thousands of forms, each met once, then met again: every copy finds the
// form made for it, through the table's growth, whether the forms were made
// ahead or not, and a sharer that prunes lets go only of forms no text holds.
TEST(FormulaWorkbookRefs, ManyFormsAreFoundAgainThroughGrowthAndPruning) {
    constexpr uint32_t FORMS = 5000;
    auto text = [](uint32_t k, uint32_t row) { return fmt::format("=B{}*{}+$A$1", row, k); };
    for (const bool prune : {false, true}) {
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(fmt::format("prune {} ahead {}", prune, ahead));
            TextSharer sharer(prune);
            std::vector<verdamo_types::FormulaText> first;
            for (uint32_t k = 1; k <= FORMS; ++k) {
                if (ahead) sharer.ahead(text(k, k), k, 3);
                first.push_back(sharer.text_at(text(k, k), k, 3));
            }
            // Half the texts go: a pruning sharer may let their forms go too.
            for (uint32_t k = 2; k <= FORMS; k += 2) first[k - 1].reset();
            for (uint32_t k = 1; k <= FORMS; ++k) {
                // The same formula one row down; a stale form made ahead for
                // this cell (another text) is not taken.
                if (ahead) sharer.ahead(text(k + 1, k + 1), k + 1, 3);
                const verdamo_types::FormulaText copy = sharer.text_at(text(k, k + 1), k + 1, 3);
                ASSERT_EQ(*copy, text(k, k + 1));
                if (k % 2 == 1) {
                    ASSERT_EQ(copy.form().data(), first[k - 1].form().data()) << k;
                }
            }
        }
    }
}

TEST(FormulaWorkbookRefs, SpansReadEverySheetBetweenTheirEnds) {
    const std::vector<std::string> tabs{"jan", "feb", "mar", "sum"};
    struct Case {
        const char* text;
        const std::vector<std::string>* tabs;
        std::vector<std::string> sheets;  // of the cells, then of the ranges
    };
    const Case cases[] = {
        {"=SUM(Jan:Mar!B2)", &tabs, {"jan", "feb", "mar"}},
        {"=SUM(Mar:JAN!A1:B2)", &tabs, {"jan", "feb", "mar"}},
        {"=SUM('Feb:Feb'!A:A)", &tabs, {"feb"}},
        {"=SUM(Jan:Gone!B2)", &tabs, {"jan", "gone"}},
        {"=SUM(Jan:Mar!B2)", nullptr, {"jan", "mar"}},
    };
    for (const Case& c : cases) {
        std::vector<CellDependency> cells;
        std::vector<RangeDependency> ranges;
        collect_dependencies(P(c.text), "sum", cells, ranges, nullptr, 0, 0, c.tabs);
        std::vector<std::string> got;
        for (const auto& d : cells) got.push_back(d.sheet);
        for (const auto& d : ranges) got.push_back(d.sheet);
        EXPECT_EQ(got, c.sheets) << c.text;
    }
}

// SUMIF's and AVERAGEIF's sum range is read in the criteria range's shape
// from its top-left cell: a dependency on every cell read, past the
// reference as written too, on the sum range's sheet.
TEST(FormulaWorkbookRefs, ResizedSumRangesReadTheirWholeArea) {
    struct Case {
        const char* text;
        std::vector<std::string> ranges;  // sheet!first_row,first_col:last_row,last_col
        bool runs_always;                 // call_reads: no walk can place the cells read
    };
    const Case cases[] = {
        {"=SUMIF(A1:A3,\"a\",B1)", {"here!1,2:3,2", "here!1,1:3,1"}, false},
        {"=AVERAGEIF(A1:A3,\"a\",B1:B2)", {"here!1,2:3,2", "here!1,1:3,1", "here!1,2:2,2"}, false},
        {"=SUMIF(A3:B1,1,Data!$D$5)", {"data!5,4:7,5", "here!1,1:3,2"}, false},
        {"=SUMIF(A1:A1048576,1,B3)", {"here!3,2:1048576,2", "here!1,1:1048576,1"}, false},
        {"=SUMIF(A1:A3,1)", {"here!1,1:3,1"}, false},
        {"=SUMIFS(B1,A1:A3,1)", {"here!1,1:3,1"}, false},
        {"=SUMIF(A1:A3,1,INDEX(B1:B2,1))", {"here!1,1:3,1", "here!1,2:2,2"}, true},
    };
    for (const Case& c : cases) {
        std::vector<CellDependency> cells;
        std::vector<RangeDependency> ranges;
        collect_dependencies(P(c.text), "here", cells, ranges);
        std::vector<std::string> got;
        for (const auto& d : ranges)
            got.push_back(fmt::format("{}!{},{}:{},{}", d.sheet, d.first_row, d.first_col, d.last_row, d.last_col));
        EXPECT_EQ(got, c.ranges) << c.text;
        EXPECT_EQ(call_reads(P(c.text)).unnamed_cells, c.runs_always) << c.text;
    }
}
