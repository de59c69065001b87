// Whole columns and rows in array arithmetic have every row (column): the
// part past the sheet's used rows is kept once, as a tail, and the answer is
// the same however many unrelated cells the sheet holds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formula/eval/tail.h"
#include "formula_arrays_cells.h"

namespace {

using namespace formula_test;
using formula::eval::array_at;
using formula::eval::each_run;
using formula::eval::element_total;
using formula::eval::has_tail;
using formula::eval::tail_plan;
using formula::eval::tailed_array;
using formula::eval::TailPlan;
using formula::eval::TailsScope;
using formula::eval::write_out;

Variant I(int64_t v) { return Variant(v); }
Variant S(const char* s) { return Variant(std::string(s)); }

// "value x count" for each run, in order.
std::string runs(const Variant& v) {
    std::string out;
    each_run(v.as_array(), [&](const Variant& e, uint64_t k) {
        out += (out.empty() ? "" : ", ") + compact(e) + "x" + std::to_string(k);
        return true;
    });
    return out;
}

std::string written(Variant v) {
    const auto ok = write_out(v);
    return ok ? compact(v) : "ERR " + ok.error();
}

TEST(WholeColumns, TailedArraysReadAsTheirShape) {
    // Rows from the third on repeat {"a","b"}; the second row is that line
    // already, so the tail starts there: where the values end.
    const Variant down = tailed_array(4, 2, false, 2, {I(1), I(2), S("a"), S("b")}, {S("a"), S("b")});
    ASSERT_TRUE(has_tail(down));
    EXPECT_EQ(down.as_array().tail->kept, 1u);
    EXPECT_EQ(element_total(down), 8u);
    EXPECT_EQ(compact(*array_at(down.as_array(), 3, 1)), "\"b\"");
    EXPECT_EQ(runs(down), "1x1, 2x1, \"a\"x3, \"b\"x3");
    EXPECT_EQ(written(down), "4x2: 1, 2, \"a\", \"b\", \"a\", \"b\", \"a\", \"b\"");

    // Columns from the second on repeat the column {"x";"y"}, row by row.
    const Variant across = tailed_array(2, 4, true, 1, {I(1), I(2)}, {S("x"), S("y")});
    EXPECT_EQ(runs(across), "1x1, \"x\"x3, 2x1, \"y\"x3");
    EXPECT_EQ(written(across), "2x4: 1, \"x\", \"x\", \"x\", 2, \"y\", \"y\", \"y\"");

    // Alike to the bit: -0 stays apart from 0; a tail from the first row
    // holds no values; none left to repeat is a plain array.
    EXPECT_EQ(tailed_array(3, 1, false, 1, {Variant(-0.0)}, {Variant(0.0)}).as_array().tail->kept, 1u);
    EXPECT_EQ(written(tailed_array(3, 1, false, 1, {I(7)}, {I(7)})), "3x1: 7, 7, 7");
    EXPECT_FALSE(has_tail(tailed_array(2, 1, false, 2, {I(1), I(2)}, {I(0)})));
}

TEST(WholeColumns, ElementWiseWorkComputesTheTailOnce) {
    const Variant column = tailed_array(1048576, 1, false, 3, {I(1), I(2), I(3)}, {Variant()});
    const Variant row = tailed_array(1, 16384, true, 2, {I(1), I(2)}, {Variant()});
    struct Case {
        const char* what;
        std::vector<Variant> values;
        TailPlan want;
    };
    const Case cases[] = {
        {"with one value", {column, I(5)}, {1048576, 1, false, 3}},
        {"with a longer array (#N/A past it)", {column, tailed_array(5, 1, false, 5, {I(1), I(1), I(1), I(1), I(1)}, {})},
         {1048576, 1, false, 5}},
        {"with one row, spread down", {column, Variant(verdamo_types::Array::shaped(1, 2, {I(1), I(2)}))},
         {1048576, 2, false, 3}},
        {"with a tail starting later", {column, tailed_array(1048576, 1, false, 7, std::vector<Variant>(7, I(1)), {I(0)})},
         {1048576, 1, false, 7}},
        {"a whole row", {row, I(1)}, {1, 16384, true, 2}},
    };
    for (const Case& c : cases) {
        std::vector<const Variant*> values;
        for (const Variant& v : c.values) values.push_back(&v);
        std::vector<Variant> owned;
        const auto p = tail_plan(values, owned);
        ASSERT_TRUE(p) << c.what << ": " << p.error();
        EXPECT_EQ(p->rows, c.want.rows) << c.what;
        EXPECT_EQ(p->cols, c.want.cols) << c.what;
        EXPECT_EQ(p->by_columns, c.want.by_columns) << c.what;
        EXPECT_EQ(p->kept, c.want.kept) << c.what;
    }
    // Tails along both axes meet in no tail: written out, every element
    // computed, within the array limit.
    std::vector<const Variant*> both{&column, &row};
    std::vector<Variant> owned;
    EXPECT_EQ(tail_plan(both, owned).error(), "Array result too large (17179869184 elements); maximum is 10,000,000");
    const Variant small_down = tailed_array(3, 1, false, 1, {I(1)}, {I(0)});
    const Variant small_across = tailed_array(1, 3, true, 1, {I(1)}, {I(0)});
    both = {&small_down, &small_across};
    const auto p = tail_plan(both, owned);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kept, 3u);
    EXPECT_FALSE(has_tail(*both[0]) || has_tail(*both[1]));
}

const formula::CellMap& sheet() {
    static const formula::CellMap grid = cells({
        {"A1", I(1)}, {"A3", S("x")}, {"A5", I(2)},
        {"B1", I(10)}, {"B2", I(20)}, {"B3", I(30)}, {"B4", Variant(2.5)},
        {"C1", S("a")}, {"C2", S("b")}, {"C3", S("a")}, {"C4", S("c")},
        {"G1", I(500)}, {"G3", S("abcd")},
        {"H10", I(5)}, {"I10", S("y")}, {"J10", I(7)},
    });
    return grid;
}

// The sheet with unrelated cells far down and far right, on its last row
// and in its last column: a whole column's used part ends elsewhere, and no
// answer may change.
formula::CellMap crowded() {
    formula::CellMap m = sheet();
    m.set(70000, 26, {I(1), std::nullopt});
    m.set(3, 900, {S("far"), std::nullopt});
    m.set(1048576, 27, {I(1), std::nullopt});
    m.set(12, 16384, {I(1), std::nullopt});
    return m;
}

TEST(WholeColumns, ResultsAreWrittenOutWhereTailsAreNotRead) {
    const auto r = eval_formula("=A:A=\"\"", sheet());
    ASSERT_TRUE(r);
    EXPECT_FALSE(has_tail(*r));
    EXPECT_EQ(r->as_array().values.size(), 1048576u);
    EXPECT_EQ(compact(r->as_array().values[1048575]), "TRUE");
    {
        // Read with tails accepted: the used rows, then one row for the rest.
        const TailsScope tails(true);
        const auto t = eval_formula("=A:A=\"\"", sheet());
        ASSERT_TRUE(t && has_tail(*t));
        EXPECT_EQ(runs(*t), "FALSE" "x1, TRUEx1, FALSEx1, TRUEx1, FALSEx1, TRUEx1048571");
    }
    // The whole sheet has more cells than an array may hold.
    EXPECT_EQ(run_compact("=A:XFD=1", sheet()), "ERR Array result too large (17179869184 elements); maximum is 10,000,000");
}

TEST(WholeColumns, FunctionsReadEveryRowWhateverTheSheetHolds) {
    const FormulaCase cases[] = {
        // Counts and sums over blanks.
        {"=COUNTBLANK(A:A)", "1048573"},
        {"=SUMPRODUCT(--(A:A=\"\"))", "1048573"},
        {"=SUM(--(A:A=\"\"))", "1048573"},
        {"=SUM(IF(A:A=\"\",1,0))", "1048573"},
        {"=SUM(--(A:B=\"\"))", "2097145"},
        {"=COUNTIF(A:A,\"\")", "1048573"},
        {"=COUNTIF(A:C,\"\")", "3145717"},
        {"=COUNTIF(A:C,\"<>\")", "11"},
        {"=COUNT(A:A*1)", "1048575"},
        {"=COUNT(1/(A:A=1))", "1"},
        {"=SUM(IFERROR(1/(A:A=1),0))", "1"},
        {"=COUNTA(IF(C:C<>\"\",C:C,\"\"))", "1048576"},
        {"=SUMPRODUCT(A:A,B:B)", "10"},
        {"=SUMPRODUCT((C:C=\"a\")*B:B)", "40"},
        {"=SUM((C:C=\"a\")*(B:B>15))", "1"},
        {"=COUNT(IF(B:B>15,1))", "2"},
        {"=SUM(ISFORMULA(A:A)*1)", "0"},
        // Averages and extremes: the blanks' zeros count where they are numbers.
        {"=AVERAGE(IF(B:B<>\"\",B:B))", "15.625"},
        {"=AVERAGE(B:B*1)", "0.000059604644775390625"},
        {"=MAX(IF(C:C=\"a\",B:B))", "30"},
        {"=MIN(B:B*1)", "0"},
        {"=MIN(IF(B:B<>\"\",B:B))", "2.5"},
        {"=MAX(A:A*1)", "#VALUE!"},
        {"=MAX(IF(A:A=\"\",ROW(A:A)))", "1048576"},
        {"=AND(B:B<100)", "TRUE"},
        {"=OR(C:C=\"c\")", "TRUE"},
        {"=XOR(A:A=\"\")", "TRUE"},
        // Shapes.
        {"=ROWS(A:A*2)", "1048576"},
        {"=ROWS(LEN(G:G))", "1048576"},
        {"=ROWS(ISFORMULA(A:A))", "1048576"},
        {"=COLUMNS(10:10&\"\")", "16384"},
        {"=SUMPRODUCT(--(10:10=\"\"))", "16381"},
        {"=COUNTBLANK(10:10)", "16381"},
        // Lookups over computed whole columns.
        {"=MATCH(1,(C:C=\"a\")*(B:B>15),0)", "3"},
        {"=MATCH(1,(A:A=\"\")*(B:B=\"\"),0)", "6"},
        {"=XMATCH(1,--(A:A=\"\"),0,-1)", "1048576"},
        {"=XLOOKUP(1,(C:C=\"c\")*(B:B>1),B:B)", "2.5"},
        {"=XLOOKUP(1,(C:C=\"zz\")*1,C:C,\"none\")", "\"none\""},
        {"=LOOKUP(2,1/(C:C=\"a\"),B:B)", "30"},
        {"=LOOKUP(2,1/(A:A=\"\"),ROW(A:A))", "1048576"},
        {"=INDEX(B:B*2,3)", "60"},
        {"=INDEX(A:A&\"\",1048576)", "\"\""},
        // FILTER, UNIQUE, SORT and TEXTJOIN.
        {"=FILTER(B:B,C:C=\"a\")", "2x1: 10, 30"},
        {"=ROWS(FILTER(A:A,ISBLANK(A:A)))", "1048573"},
        {"=INDEX(FILTER(A:A&\"-\",ISBLANK(A:A)),1048573)", "\"-\""},
        {"=ROWS(FILTER(B:B,(A:A=1)+ISBLANK(C:C)))", "1048573"},
        {"=ROWS(FILTER(B:B,ISNUMBER(B:B)))", "4"},
        {"=FILTER(A:A,A:A=\"none\",\"nothing\")", "\"nothing\""},
        {"=UNIQUE(C:C)", "4x1: \"a\", \"b\", \"c\", _"},
        {"=UNIQUE(C:C,,TRUE)", "2x1: \"b\", \"c\""},
        {"=ROWS(UNIQUE(A:A))", "4"},
        {"=ROWS(SORT(A:A))", "1048576"},
        {"=INDEX(SORT(B:B),1)", "2.5"},
        {"=INDEX(SORT(B:B,,-1),1)", "30"},
        {"=INDEX(SORT(B:B),5)", "_"},
        {"=INDEX(SORT(B:C,2,-1),2,1)", "20"},
        {"=INDEX(SORT(B:C,2),5,2)", "_"},
        {"=ROWS(SORT(B:C))", "1048576"},
        {"=TEXTJOIN(\",\",TRUE,IF(B:B>15,C:C,\"\"))", "\"b,a\""},
        {"=TEXTJOIN(\"\",FALSE,A:A)", "\"1x2\""},
        {"=TEXTJOIN(\",\",FALSE,A:A)", "#VALUE!"},
    };
    const formula::CellMap other = crowded();
    for (const FormulaCase& c : cases) {
        EXPECT_EQ(run_compact(c.formula, sheet()), c.expected) << c.formula;
        EXPECT_EQ(run_compact(c.formula, other), c.expected) << c.formula << " with unrelated cells";
    }
}

}  // namespace
