/*
 * Small books of formulas are built in memory and put to the workbook functions that list
 * dependencies, report problems, find cycles and suggest inputs and outputs. Results are compared
 * whole and by index, so their order is tested along with their content. The last test checks the
 * cycle answer on random graphs against a separate search written in the test. Positions are given
 * as row, then column, throughout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "formula/workbook/diagnostics.h"
#include "types/address.h"

using namespace formula::workbook;
using verdamo_types::CellContent;

namespace {

// Each tuple is sheet, row, column and formula text. A sheet comes into being when first named,
// and the cells get a formula but no stored value.
SheetCells book(std::initializer_list<std::tuple<const char*, uint32_t, uint32_t, const char*>> formulas) {
    SheetCells cells;
    for (const auto& [sheet, r, c, text] : formulas) cells[sheet].set(r, c, CellContent{{}, std::string(text)});
    return cells;
}

// Gives short text such as s!A1:cell, where the last part is the candidate's kind.
std::string show(const FormulaIoCandidate& c) {
    return c.sheet + "!" + verdamo_types::cell_a1(c.row, c.col) + ":" + c.kind;
}

}  // namespace

TEST(FormulaWorkbookDiagnostics, EmptyBookHasNothing) {
    // A book without sheets and a book whose only sheet has no cells must both come out empty.
    for (const SheetCells& cells : {SheetCells{}, SheetCells{{"s", {}}}}) {
        EXPECT_TRUE(formula_dependencies(cells).empty());
        EXPECT_TRUE(formula_dependency_diagnostics(cells).empty());
        EXPECT_FALSE(has_formula_cycle(cells));
        auto [in, out] = formula_io_candidates(cells);
        EXPECT_TRUE(in.empty() && out.empty());
    }
}

TEST(FormulaWorkbookDiagnostics, DependenciesSortedWithoutDuplicates) {
    // The formula in C1 names four references but has three dependencies: A1 counts once, B2:A1 is
    // turned round to run from row 1, column 1 to row 2, column 2, and SALES is matched without
    // regard to case and reported under the book's own spelling.
    const SheetCells cells = book({{"s", 1, 3, "=A1+A1+SUM(B2:A1)+SALES!A1"}, {"sales", 1, 1, "=1"}});
    const auto deps = formula_dependencies(cells);
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(deps.size(), 3u);
    EXPECT_EQ(deps[0], (FormulaDependency{"s", 1, 3, "s", "cell", 1, 1, 1, 1}));
    EXPECT_EQ(deps[1], (FormulaDependency{"s", 1, 3, "s", "range", 1, 1, 2, 2}));
    EXPECT_EQ(deps[2], (FormulaDependency{"s", 1, 3, "sales", "cell", 1, 1, 1, 1}));
}

// A structured reference depends on what its table names now: a column's
// data rows, the formula's own row for "@", nothing for an unknown name; a
// table's name standing alone, its data rows.
TEST(FormulaWorkbookDiagnostics, TableReferencesDependOnTheirTable) {
    TableShapes tables;
    TableShape& t = tables["sales"];
    t.sheet = "data";
    // The table covers B2:C6. With its header in row 2 and one totals row, 6, the data rows are 3
    // to 5.
    t.table.top = 2, t.table.left = 2, t.table.bottom = 6, t.table.right = 3;
    t.table.totals_rows = 1;
    t.table.columns = {"item", "amount"};
    // Other[X] names no known table and adds nothing. The bare [@Item] has no table name and takes
    // the table its own cell lies in. The "@" form also works from column 5, outside the table, by
    // using the formula's row: B4.
    const SheetCells cells = book({{"s", 1, 1, "=SUM(Sales[Amount])+Other[X]"},
                                   {"data", 4, 5, "=sales[@Item]"},
                                   {"data", 3, 3, "=[@Item]"},
                                   {"data", 1, 1, "=Sales[[#Totals],[Amount]]"}});
    const auto deps = formula_dependencies(cells, &tables);
    ASSERT_EQ(deps.size(), 4u);
    EXPECT_EQ(deps[0], (FormulaDependency{"data", 1, 1, "data", "range", 6, 3, 6, 3}));
    EXPECT_EQ(deps[1], (FormulaDependency{"data", 3, 3, "data", "range", 3, 2, 3, 2}));
    EXPECT_EQ(deps[2], (FormulaDependency{"data", 4, 5, "data", "range", 4, 2, 4, 2}));
    EXPECT_EQ(deps[3], (FormulaDependency{"s", 1, 1, "data", "range", 3, 3, 5, 3}));
    EXPECT_TRUE(formula_dependencies(cells).empty());  // without the tables
    // A table's name standing alone depends on its data rows.
    const auto alone = formula_dependencies(book({{"s", 2, 1, "=ROWS(SALES)+Nope"}}), &tables);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], (FormulaDependency{"s", 2, 1, "data", "range", 3, 2, 5, 3}));
    // A total inside its own column reads itself.
    EXPECT_TRUE(has_formula_cycle(book({{"data", 6, 3, "=SUM(Sales[[#Totals],[Amount]])"}}), &tables));
    // The data rows end at row 5, so a total in C6 over the column does not read itself. The line
    // above names the totals row, which is C6 itself.
    EXPECT_FALSE(has_formula_cycle(book({{"data", 6, 3, "=SUM(Sales[Amount])"}}), &tables));
}

TEST(FormulaWorkbookDiagnostics, InputAndOutputCandidates) {
    {
        // A1 is read but holds no formula, so it is an input. C1 is read by nothing, so it is an
        // output. B1 is both a formula and read, and is neither.
        auto [in, out] = formula_io_candidates(book({{"s", 1, 2, "=A1"}, {"s", 1, 3, "=B1"}}));
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(show(in[0]), "s!A1:cell");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(show(out[0]), "s!C1:formula");
    }
    {
        // A range is one input, shown by its first cell, even though A5 inside it holds a formula.
        auto [in, out] = formula_io_candidates(book({{"s", 1, 2, "=COUNTA(A1:A10)"}, {"s", 5, 1, "=1"}}));
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(show(in[0]), "s!A1:range");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(show(out[0]), "s!B1:formula");  // A5 lies in a read range
    }
}

TEST(FormulaWorkbookDiagnostics, ProblemsAndCycles) {
    // A1 and B1 read each other. The two spellings of gone give one entry, the missing bracket in
    // A3 gives a parse error, and the unknown name in A4 gives no entry.
    const SheetCells cells = book({
        {"s", 1, 1, "=B1"},
        {"s", 1, 2, "=A1"},
        {"s", 2, 1, "=gone!A1+GONE!B2+lost!A1:B2"},
        {"s", 3, 1, "=SUM(T[Col]"},
        {"s", 4, 1, "=myname+1"},
    });
    const auto d = formula_dependency_diagnostics(cells);
    ASSERT_EQ(d.size(), 4u);
    // A cycle belongs to the whole book, so its sheet is blank and its position is 0, 0, and it
    // comes first.
    EXPECT_EQ(d[0], (FormulaDependencyDiagnostic{"", 0, 0, "cycle", "formula dependency graph contains a cycle"}));
    EXPECT_EQ(d[1], (FormulaDependencyDiagnostic{"s", 2, 1, "unresolved_sheet", "gone"}));
    EXPECT_EQ(d[2], (FormulaDependencyDiagnostic{"s", 2, 1, "unresolved_sheet", "lost"}));
    EXPECT_EQ(d[3], (FormulaDependencyDiagnostic{"s", 3, 1, "parse_error", "formula could not be parsed"}));
    EXPECT_TRUE(has_formula_cycle(book({{"s", 1, 1, "=A1"}})));
    // A range that covers the formula's own cell is a cycle too.
    EXPECT_TRUE(has_formula_cycle(book({{"s", 1, 1, "=COUNTA(A1:B2)"}})));
    EXPECT_TRUE(has_formula_cycle(book({{"a", 1, 1, "=b!A1"}, {"b", 1, 1, "=A!A1"}})));
    EXPECT_FALSE(has_formula_cycle(book({{"s", 1, 1, "=A2"}, {"s", 2, 1, "=A3"}})));
}

// Random graphs of formulas on two sheets, compared with a depth-first search
// for a back edge.
TEST(FormulaWorkbookDiagnostics, CycleTestAgreesWithDepthFirstSearch) {
    std::mt19937 rng(8);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + int(rng() % 9);
        // Up to 2n - 1 edges. Repeats and edges from a node to itself can occur, and both are
        // wanted.
        const int edges = int(rng() % (2 * n));
        std::vector<std::vector<int>> out(n);
        for (int e = 0; e < edges; ++e) out[rng() % n].push_back(int(rng() % n));
        // Node i lives on sheet "p" or "q", row i + 1.
        auto sheet = [](int i) { return i % 2 ? "q" : "p"; };
        SheetCells cells;
        for (int i = 0; i < n; ++i) {
            // Starting from =0 keeps a node without edges a formula and lets terms be appended.
            // Node 0 with edges to 1 and 2 becomes =0+q!A2+p!A3.
            std::string text = "=0";
            for (int j : out[i]) text += std::string("+") + sheet(j) + "!A" + std::to_string(j + 1);
            cells[sheet(i)].set(uint32_t(i + 1), 1, CellContent{{}, text});
        }
        // 0 is not visited, 1 is on the current path, 2 is finished.
        std::vector<int> state(n, 0);
        std::function<bool(int)> dfs = [&](int u) {
            state[u] = 1;
            for (int v : out[u]) {
                // Meeting a node on the current path closes a cycle. A finished node is skipped,
                // since nothing reachable from it led to one.
                if (state[v] == 1 || (state[v] == 0 && dfs(v))) return true;
            }
            state[u] = 2;
            return false;
        };
        bool cyclic = false;
        // The graph may be in separate pieces, so every unvisited node is a start. The loop must
        // stop at the first cycle, or a later start could set the answer back to false.
        for (int i = 0; i < n && !cyclic; ++i)
            if (state[i] == 0) cyclic = dfs(i);
        EXPECT_EQ(has_formula_cycle(cells), cyclic) << "round " << round;
    }
}
