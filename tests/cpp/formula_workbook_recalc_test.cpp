/*
 * Recalculates small in-memory workbooks and checks the stored values, the evaluation order, how
 * many formulas ran and which failures were reported. A test fills a Book, takes inputs that point
 * at its cells, and runs them with a Sink that writes results into those same cells, so the
 * assertions read back what the run stored. The first run passes null for the changed cells and
 * evaluates every formula. Later runs reuse the same Recalculator and pass the cells edited since,
 * so their results depend on that earlier run.
 */
#include <gtest/gtest.h>

#include <string>

#include "formula/workbook/cell_value.h"
#include "formula/workbook/recalc.h"
#include "types/address.h"

using formula::workbook::DirtyCells;
using formula::workbook::Recalculator;
using formula::workbook::ResultSink;
using formula::workbook::SheetCells;
using formula::workbook::WorkbookInputs;
using verdamo_types::cell_key;
using verdamo_types::CellContent;
using verdamo_types::CellKey;
using verdamo_types::ExcelError;
using verdamo_types::Variant;

namespace {

// The debug text names the type as well as the value, as in "Integer(-1)" or "Error(Ref)", so
// comparing texts also catches a result of the wrong type.
std::string D(const Variant& v) { return verdamo_types::debug_text(v); }

struct Book {
    SheetCells cells;
    // The result points at this Book's cells, so the Book must outlive it, and edits made later
    // are seen without calling this again. The tab order is a copy: a sheet added afterwards would
    // be missing from it.
    WorkbookInputs inputs() {
        WorkbookInputs wb;
        wb.cells = &cells;
        for (const auto& [k, _] : cells) wb.tab_order.push_back(k);
        // Sorted so that the tab order does not hang on how the map iterates.
        std::sort(wb.tab_order.begin(), wb.tab_order.end());
        return wb;
    }
    // Stores a formula together with the value it holds before any run; a test passes a
    // recognisable old value to see whether the formula was evaluated.
    void f(const std::string& sheet, uint32_t r, uint32_t c, const std::string& text, Variant v = Variant()) {
        cells[sheet].set(r, c, CellContent{std::move(v), text});
    }
    // Replaces the whole cell, so a formula already there would be lost and the cell would become
    // a plain input.
    void v(const std::string& sheet, uint32_t r, uint32_t c, Variant v) {
        cells[sheet].set(r, c, CellContent{std::move(v), std::nullopt});
    }
    std::string at(const std::string& sheet, uint32_t r, uint32_t c) { return D(cells[sheet].value_at(r, c)); }
};

// Writes into the cells it was given by reference, which must outlive it. Failures add up over all
// runs made with one sink, so a test with several runs compares running totals.
class Sink : public ResultSink {
public:
    explicit Sink(SheetCells& cells) : cells_(cells) {}
    void store(const std::string& sheet, uint32_t row, uint32_t col, Variant value) override {
        // Only the value is replaced and the formula text stays, so the cell can be evaluated
        // again. A result for a cell that is not found is dropped, while an unknown sheet throws
        // from at().
        if (CellContent* c = cells_.at(sheet).find(row, col)) c->value = std::move(value);
    }
    void failed(const std::string& sheet, uint32_t row, uint32_t col, std::string message) override {
        failures.push_back(sheet + "!" + verdamo_types::cell_a1(row, col) + " " + message);
    }
    // "sheet!A1 message" per failed formula, in order.
    std::vector<std::string> failures;

private:
    SheetCells& cells_;
};

// Unpacks each key into row and column to give readable names: row 5, column 4 on sheet s becomes
// "s!D5".
std::vector<std::string> order_of(const Recalculator& r) {
    std::vector<std::string> out;
    for (const auto& [sheet, k] : r.last_order())
        out.push_back(sheet + "!" + verdamo_types::cell_a1(verdamo_types::key_row(k), verdamo_types::key_col(k)));
    return out;
}

}  // namespace

TEST(FormulaWorkbookRecalc, OrderChainsCyclesAndSheets) {
    Book b;
    b.f("s", 4, 3, "=C1");  // D5 is row 5: use explicit cells below
    b.cells["s"].clear();
    // The chain is entered from its end to its start, so evaluating in order of entry would read
    // cells that have no value yet.
    b.f("s", 5, 4, "=C1+1");  // D5
    b.f("s", 1, 3, "=B1+1");  // C1
    b.f("s", 1, 2, "=A1+1");  // B1
    b.f("s", 1, 1, "=1");     // A1
    // The stored 5 and 7 differ so that the results show who ran first: A9 takes 7 and B9 becomes
    // 8, whereas B9 first would give 6 in both.
    b.f("s", 9, 1, "=B9", Variant(int64_t(5)));  // A9 <-> B9: a cycle
    b.f("s", 9, 2, "=A9+1", Variant(int64_t(7)));
    b.f("s", 10, 1, "=A10", Variant(int64_t(3)));  // reads itself
    b.f("alpha", 9, 1, "=2");
    b.f("beta", 1, 1, "=3");
    Recalculator r;
    Sink sink(b.cells);
    auto wb = b.inputs();
    ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
    EXPECT_EQ(order_of(r), (std::vector<std::string>{"alpha!A9", "beta!A1", "s!A1", "s!B1", "s!C1", "s!D5", "s!A9",
                                                     "s!B9", "s!A10"}));
    // A1 is 1, B1 is 2, C1 is 3, so D5 is 4 only if each link ran after the one it reads.
    EXPECT_EQ(b.at("s", 5, 4), D(Variant(int64_t(4))));
    // The first cycle member reads the other's stored value, the second the new one.
    EXPECT_EQ(b.at("s", 9, 1), D(Variant(int64_t(7))));
    EXPECT_EQ(b.at("s", 9, 2), D(Variant(int64_t(8))));
    EXPECT_EQ(b.at("s", 10, 1), D(Variant(int64_t(3))));
}

TEST(FormulaWorkbookRecalc, DirtyRunsOnlyDownstreamOfChangedCells) {
    Book b;
    b.v("s", 1, 1, Variant(int64_t(1)));
    b.f("s", 1, 2, "=A1*2");                        // direct
    b.f("s", 1, 3, "=B1+1");                        // through a chain
    // Gives "1x" before and after the edit of A1, yet counts as evaluated: being downstream is
    // enough, whether or not the result changes.
    b.f("s", 2, 1, "=COUNTA(A1:A1)&\"x\"");         // through a range
    b.f("t", 1, 1, "=s!C1*10");                     // on another sheet
    b.f("s", 5, 5, "=E4+1");                        // elsewhere
    b.v("s", 4, 5, Variant(int64_t(0)));
    Recalculator r;
    Sink sink(b.cells);
    auto wb = b.inputs();
    ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
    // With A1 at 1, B1 is 2, C1 is 3 and the other sheet gets 30; once A1 is 2 they become 4, 5
    // and 50.
    EXPECT_EQ(b.at("t", 1, 1), D(Variant(int64_t(30))));
    EXPECT_EQ(r.formula_count(), 5u);

    b.v("s", 1, 1, Variant(int64_t(2)));
    b.f("s", 5, 5, "=E4+1", Variant("stale"));  // same formula: a re-run would show
    // E5 was rewritten too but is left out of the changed cells, and nothing it reads has changed,
    // so its "stale" must survive the run.
    DirtyCells changed{{"s", {cell_key(1, 1)}}};
    ASSERT_TRUE(r.run(wb, &changed, true, false, sink).ok());
    EXPECT_EQ(r.last_evaluated(), 4u);
    // A2 reads only the input and so comes before C1, which has to wait for B1.
    EXPECT_EQ(order_of(r), (std::vector<std::string>{"s!B1", "s!A2", "s!C1", "t!A1"}));
    EXPECT_EQ(b.at("t", 1, 1), D(Variant(int64_t(50))));
    EXPECT_EQ(b.at("s", 5, 5), D(Variant("stale")));

    // A dirty formula cell is not evaluated for being dirty; no change, no run.
    DirtyCells itself{{"s", {cell_key(5, 5)}}};
    ASSERT_TRUE(r.run(wb, &itself, true, false, sink).ok());
    EXPECT_EQ(r.last_evaluated(), 0u);
    // An empty set is not the same as the null pointer of a full run: it evaluates nothing.
    DirtyCells none;
    ASSERT_TRUE(r.run(wb, &none, true, false, sink).ok());
    EXPECT_EQ(r.last_evaluated(), 0u);
}

TEST(FormulaWorkbookRecalc, FailuresAndLimits) {
    // A formula whose evaluation fails takes the error value its failure
    // stands for and the pass goes on: formulas after it, and those reading
    // it, are evaluated. Only a limit is reported as a failure.
    struct Case {
        const char* text;
        const char* value;
        const char* message;  // null: an error value, not a failure
    };
    // The last two cases recurse without end, and the second is caught by IFERROR: its cell holds
    // -1 while the failure is still reported, so a reported failure does not imply an error value
    // in the cell.
    const Case cases[] = {
        {"=nosuch!A1", "Error(Ref)", nullptr},
        {"=s!A1+A1:A2", "Error(Value)", nullptr},
        {"=ROUND(1/0,1)", "Error(DivZero)", nullptr},
        {"=DATE(NA(),1,1)", "Error(NA)", nullptr},
        {"=MAKEARRAY(100000,1000,LAMBDA(r,c,1))", "Error(Num)", "MAKEARRAY dimensions exceed the element limit"},
        // Too deep a recursion is #NUM!, a value IFERROR sees, and still listed.
        {"=LET(f,LAMBDA(f,n,f(f,n+1)),f(f,1))", "Error(Num)", "LAMBDA recursion exceeds the maximum depth of 256"},
        {"=IFERROR(LET(f,LAMBDA(f,n,f(f,n+1)),f(f,1)),-1)", "Integer(-1)",
         "LAMBDA recursion exceeds the maximum depth of 256"},
    };
    for (const Case& c : cases) {
        Book b;
        b.f("s", 1, 1, "=1");
        // The old value would show through if a failing formula were skipped instead of being
        // given its error.
        b.f("s", 2, 1, c.text, Variant("stale"));
        b.f("s", 3, 1, "=ISERROR(A2)");
        b.f("s", 4, 1, "=A1+1");
        Recalculator r;
        Sink sink(b.cells);
        auto wb = b.inputs();
        auto s = r.run(wb, nullptr, false, true, sink);
        // The run itself succeeds even when a formula in it fails; failures reach the caller
        // through the sink.
        ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
        EXPECT_EQ(b.at("s", 2, 1), c.value) << c.text;
        // Taken from the expected text, so A3 must see the value A2 ends up with: true for the
        // error cases, false for the -1 that IFERROR returns.
        const bool error = std::string_view(c.value).starts_with("Error(");
        EXPECT_EQ(b.at("s", 3, 1), error ? "Boolean(true)" : "Boolean(false)") << c.text;
        EXPECT_EQ(b.at("s", 4, 1), D(Variant(int64_t(2)))) << c.text;
        const std::vector<std::string> reported =
            c.message ? std::vector<std::string>{std::string("s!A2 ") + c.message} : std::vector<std::string>{};
        EXPECT_EQ(sink.failures, reported) << c.text;
    }
    // In dirty mode only the formulas evaluated report again.
    Book b;
    b.v("s", 1, 1, Variant(int64_t(1)));
    b.f("s", 1, 2, "=A1+1");
    // Multiplying A1 by 0 keeps the width at 1000 whatever A1 holds, but makes the formula depend
    // on A1, so that editing A1 evaluates it and reports the failure again.
    b.f("s", 9, 9, "=MAKEARRAY(100000,1000+s!A1*0,LAMBDA(r,c,1))");
    Recalculator r;
    Sink sink(b.cells);
    auto wb = b.inputs();
    ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
    EXPECT_EQ(sink.failures.size(), 1u);
    b.v("s", 1, 1, Variant(int64_t(5)));
    b.v("s", 3, 3, Variant(int64_t(5)));
    DirtyCells changed{{"s", {cell_key(1, 1)}}};
    ASSERT_TRUE(r.run(wb, &changed, true, false, sink).ok());
    // One report from the full run plus one from this run, since the sink keeps both.
    EXPECT_EQ(sink.failures.size(), 2u);
    EXPECT_EQ(b.at("s", 1, 2), D(Variant(int64_t(6))));
    // No formula reads C3, so nothing is evaluated and the count stays at 2.
    DirtyCells other{{"s", {cell_key(3, 3)}}};
    ASSERT_TRUE(r.run(wb, &other, true, false, sink).ok());
    EXPECT_EQ(sink.failures.size(), 2u);
}

TEST(FormulaWorkbookRecalc, FailureErrorValues) {
    using formula::workbook::failure_error;
    // The error the failure stands for; a limit gives #NUM!.
    struct Case {
        const char* message;
        ExcelError error;
    };
    // Text that is itself an error literal maps to that error, the two exceeded limits to #NUM!,
    // and the wrong argument count to #VALUE!.
    const Case cases[] = {
        {"#DIV/0!", ExcelError::DivZero},
        {"#NULL!", ExcelError::Null},
        {"Too many values collected (10000001); maximum is 10,000,000", ExcelError::Num},
        {"Range too large (2000000 cells); maximum is 1,000,000", ExcelError::Num},
        {"IF requires 2 or 3 arguments", ExcelError::Value},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_error(c.message), c.error) << c.message;
}

TEST(FormulaWorkbookRecalc, EmptyResultsStoreZero) {
    Book b;
    // F7 is never set. The formula stores 0 rather than an empty value, which is why ISBLANK(A1)
    // is false.
    b.f("s", 1, 1, "=F7");
    b.f("s", 1, 2, "=ISBLANK(A1)");
    b.f("s", 1, 3, "=IF(TRUE,F7)");
    Recalculator r;
    Sink sink(b.cells);
    auto wb = b.inputs();
    ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
    EXPECT_EQ(b.at("s", 1, 1), D(Variant(int64_t(0))));
    EXPECT_EQ(b.at("s", 1, 2), "Boolean(false)");
    EXPECT_EQ(b.at("s", 1, 3), D(Variant(int64_t(0))));
}

TEST(FormulaWorkbookRecalc, MergedCellsFollowChangesBetweenRuns) {
    Book b;
    b.v("a", 1, 1, Variant(int64_t(1)));
    b.f("b", 1, 1, "=a!A1+1");
    b.f("b", 2, 1, "=A1*2");  // a local formula downstream of a cross-sheet one
    b.f("c", 1, 1, "=b!A2+7");
    Recalculator r;
    Sink sink(b.cells);
    auto wb = b.inputs();
    ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
    EXPECT_EQ(b.at("c", 1, 1), D(Variant(int64_t(4 + 7))));
    // Two rounds, so the second starts from what a dirty run left behind and not from the full
    // run. With 10 the chain gives 11, 22 and 29; with 20 it gives 21, 42 and 49.
    for (int64_t v : {10, 20}) {
        b.v("a", 1, 1, Variant(v));
        DirtyCells changed{{"a", {cell_key(1, 1)}}};
        ASSERT_TRUE(r.run(wb, &changed, true, false, sink).ok());
        EXPECT_EQ(b.at("b", 2, 1), D(Variant((v + 1) * 2)));
        EXPECT_EQ(b.at("c", 1, 1), D(Variant((v + 1) * 2 + 7)));
    }
}

TEST(FormulaWorkbookRecalc, ArrayResultsAndNonFiniteNumbers) {
    Book b;
    b.v("s", 1, 1, Variant(1e308));
    // The product overflows a double to infinity, which is stored as #NUM!.
    b.f("s", 1, 2, "=A1*A1");
    b.f("s", 1, 3, "=MAKEARRAY(2,2,LAMBDA(r,c,r*c))");
    // C1 and D1 both produce arrays, but only C1 is listed as an anchor below. D1 therefore keeps
    // just the first element, 1*1+1 = 2.
    b.f("s", 1, 4, "=MAKEARRAY(2,2,LAMBDA(r,c,r*c+1))");
    Recalculator r;
    Sink sink(b.cells);
    auto wb = b.inputs();
    // An array formula's anchor hands its whole result to the sink; a plain
    // formula holds the first element.
    auto anchors = std::make_shared<formula::workbook::ArrayAnchors>();
    (*anchors)["s"].insert({1, 3});
    wb.array_anchors = anchors;
    ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
    EXPECT_EQ(b.at("s", 1, 2), D(Variant::error(ExcelError::Num)));
    EXPECT_TRUE(b.cells["s"].value_at(1, 3).is_array()) << b.at("s", 1, 3);
    EXPECT_EQ(b.at("s", 1, 4), D(Variant(int64_t(2))));
}

// A run downstream of changed cells evaluates just what they reach, through
// cells and ranges alike, until the edit reaches a share of the formulas:
// then every formula runs, which costs less than sorting out the rest.
TEST(FormulaWorkbookRecalc, LargeEditsRunEveryFormula) {
    // The last window starts at row 2,000 and ends at row 2,099, so inputs further down feed only
    // their own B formula.
    constexpr uint32_t N = 20'000, WINDOWS = 2'000, WIDTH = 100;
    Book b;
    for (uint32_t r = 1; r <= N; ++r) {
        b.v("s", r, 1, Variant(int64_t(1)));                                      // A: inputs
        b.f("s", r, 2, "=A" + std::to_string(r) + "*2");                          // B: one input each
        // Column E stays empty and is never edited, so these formulas are counted only when a run
        // evaluates everything.
        b.f("s", r, 4, "=E" + std::to_string(r) + "+1");                          // D: reads no input
    }
    for (uint32_t r = 1; r <= WINDOWS; ++r)                                      // C: sliding windows
        b.f("s", r, 3, "=SUM(A" + std::to_string(r) + ":A" + std::to_string(r + WIDTH - 1) + ")");
    const size_t all = 2 * N + WINDOWS;
    Recalculator r;
    Sink sink(b.cells);
    auto wb = b.inputs();
    ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
    ASSERT_EQ(r.last_evaluated(), all);

    struct Case {
        const char* what;
        uint32_t first, last;  // the rows of A changed
        size_t evaluated;
    };
    // Row 150 lies in the windows starting at rows 51 to 150, which makes 100, plus B150. The
    // 3,000 edits reach 3,000 of the 42,000 formulas and run only those. Editing every input
    // reaches 22,000, B and C together, and then the D formulas run as well.
    const Case cases[] = {
        {"one input: its B and the windows holding it", 150, 150, 1 + WIDTH},
        {"3,000 inputs outside every window", 3'001, 6'000, 3'000},
        {"every input", 1, N, all},
    };
    int64_t value = 1;
    for (const Case& c : cases) {
        // A new value for each case, so a formula wrongly left out would still show the result of
        // an older one.
        ++value;
        DirtyCells changed;
        for (uint32_t row = c.first; row <= c.last; ++row) {
            b.v("s", row, 1, Variant(value));
            changed["s"].push_back(cell_key(row, 1));
        }
        ASSERT_TRUE(r.run(wb, &changed, true, false, sink).ok()) << c.what;
        EXPECT_EQ(r.last_evaluated(), c.evaluated) << c.what;
        // Besides the ends of the edited span, rows 1 and 2,000 are checked even when the edit
        // missed them, to show that formulas left alone still agree with their inputs.
        for (uint32_t row : {c.first, c.last, uint32_t(1), WINDOWS}) {
            EXPECT_EQ(b.at("s", row, 2), D(Variant(b.cells["s"].value_at(row, 1).as_int() * 2))) << c.what;
            // Column C has no formula below the last window, so there is no sum to compare.
            if (row > WINDOWS) continue;
            int64_t sum = 0;
            for (uint32_t k = row; k < row + WIDTH; ++k) sum += b.cells["s"].value_at(k, 1).as_int();
            EXPECT_EQ(b.at("s", row, 3), D(Variant(sum))) << c.what << " C" << row;
        }
    }
}
