// The recalculation's fast paths (work shared between the formulas of a pass,
// compact formulas) against the tree evaluator alone: random workbooks of
// chains, criteria, lookups, operators, mixed values, errors and empty cells,
// with edits between passes, must end with the same value in every cell and
// the same failures; also with defined names holding formulas, fixed and
// moving with the cell that uses them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formula/eval/pass_cache.h"
#include "formula/workbook/diagnostics.h"
#include "formula/workbook/recalc.h"
#include "formula/workbook/relative_form.h"
#include "types/address.h"

using formula::workbook::DirtyCells;
using formula::workbook::Recalculator;
using formula::workbook::ResultSink;
using formula::workbook::SheetCells;
using formula::workbook::WorkbookInputs;
using verdamo_types::cell_key;
using verdamo_types::CellContent;
using verdamo_types::ExcelError;
using verdamo_types::Variant;

namespace {

class Sink : public ResultSink {
public:
    explicit Sink(SheetCells& cells) : cells_(cells) {}
    void store(const std::string& sheet, uint32_t row, uint32_t col, Variant value) override {
        if (CellContent* c = cells_.at(sheet).find(row, col)) c->value = std::move(value);
    }
    void failed(const std::string& sheet, uint32_t row, uint32_t col, std::string message) override {
        failures.push_back(sheet + "!" + verdamo_types::cell_a1(row, col) + " " + message);
    }
    std::vector<std::string> failures;

private:
    SheetCells& cells_;
};

constexpr uint32_t ROWS = 30, COLS = 6;
const char* const SHEETS[] = {"s", "t"};

// Formulas are drawn as patterns whose references are offsets from the
// formula's cell (or absolute), then filled down and across, so many cells
// hold copies of one formula, as filled sheets do.
struct RefShape {
    int dr = 0, dc = 0;          // from the formula's cell, where relative
    uint32_t row = 0, col = 0;   // where absolute
    bool row_abs = false, col_abs = false;
};

struct Pattern {
    std::string text;  // "{k}" stands for shapes[k]
    std::vector<RefShape> shapes;

    // The formula in (r, c), or "" when a reference would leave the grid.
    std::string at(uint32_t r, uint32_t c) const {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '{') {
                out.push_back(text[i]);
                continue;
            }
            const size_t close = text.find('}', i);
            const RefShape& s = shapes[std::stoul(text.substr(i + 1, close - i - 1))];
            const int64_t row = s.row_abs ? s.row : int64_t(r) + s.dr;
            const int64_t col = s.col_abs ? s.col : int64_t(c) + s.dc;
            if (row < 1 || col < 1) return "";
            out += (s.col_abs ? "$" : "") + verdamo_types::xlsx_col_letters(uint32_t(col)) + (s.row_abs ? "$" : "") +
                   std::to_string(row);
            i = close;
        }
        return out;
    }
};

// The formulas drawn: the general mix, that with defined names, or the
// searches and order statistics (exact, nearest and binary lookups,
// criteria on numbers, ranks and percentiles) over ranges many copies share.
// IF, MAX and MIN over values and references, nested and reading the rows
// above (running balances), which the compact path runs where it can.
enum class Mix { Plain, Names, Searches, Branches };

class Generator {
public:
    explicit Generator(uint32_t seed, Mix mix = Mix::Plain) : rng_(seed), names_(mix == Mix::Names), mix_(mix) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    uint32_t row() { return uint32_t(1 + pick(int(ROWS))); }
    uint32_t col() { return uint32_t(1 + pick(int(COLS))); }

    Variant value() {
        static const char* const TEXTS[] = {"a", "A", "ab", "b*", "abc", "5", "10", "x", "", "cat1", "CAT1", " 1"};
        switch (pick(9)) {
        case 0:
        case 1: return Variant(int64_t(pick(14) - 3));
        case 2: return Variant(pick(10) * 0.5 - 1);
        case 3:
        case 4: return Variant(std::string(TEXTS[pick(12)]));
        case 5: return Variant(pick(2) == 1);
        case 6: return Variant::error(pick(2) ? ExcelError::NA : ExcelError::DivZero);
        case 7: return Variant(verdamo_types::Date{int64_t(pick(8))});
        default: return Variant(int64_t(pick(4)));
        }
    }

    Pattern pattern(bool cross) {
        p_ = Pattern{};
        p_.text = formula(cross);
        return std::move(p_);
    }

private:
    std::string ref_text(RefShape s) {
        p_.shapes.push_back(s);
        return "{" + std::to_string(p_.shapes.size() - 1) + "}";
    }
    std::string ref() {
        RefShape s;
        s.row_abs = pick(4) == 0;
        s.col_abs = pick(4) == 0;
        s.row = row();
        s.col = col();
        s.dr = pick(7) - 3;
        s.dc = pick(5) - 2;
        return ref_text(s);
    }
    // One column of rows, the same shape in every pair of one formula.
    std::string rows_of(const std::string& other, uint32_t col, int first, uint32_t len, bool abs) {
        RefShape a, b;
        a.col = b.col = col;
        a.col_abs = b.col_abs = true;
        a.row_abs = b.row_abs = abs;
        a.row = uint32_t(1 + first + 3);
        b.row = a.row + len - 1;
        a.dr = first;
        b.dr = first + int(len) - 1;
        return other + ref_text(a) + ":" + ref_text(b);
    }
    std::string criterion() {
        static const char* const CRITERIA[] = {"\"a\"",  "\"A*\"", "\"<>a\"",   "\">2\"",   "\"<=5\"", "\"\"",
                                               "\"<>\"", "\"=5\"", "5",         "TRUE",     "\"?b\"",  "\"#N/A\"",
                                               "\">b\"", "\"=\"",  "\"<>5\"",   "\"cat1\"", "0",      "\"*\"",
                                               "\"TRUE\"", "\"<>true\"", "\">=\"", "\"<\""};
        switch (pick(8)) {
        case 0: return ref();
        case 1: return "\">\"&" + ref();
        default: return CRITERIA[pick(int(std::size(CRITERIA)))];
        }
    }

    // One search per formula: an error beside it would hide what it gives.
    std::string search(const std::string& other, const std::function<std::string()>& rng) {
        const std::string k = pick(3) ? ref() : criterion();
        const std::string modes =
            std::to_string(pick(4) - 1) + "," + std::to_string(pick(2) ? 1 - 2 * pick(2) : 2 - 4 * pick(2));
        const std::string either = pick(2) ? "-1" : "1";
        switch (pick(20)) {
        case 0: return "=XLOOKUP(" + k + "," + rng() + "," + rng() + ",\"none\"," + modes + ")";
        case 1: return "=XMATCH(" + k + "," + rng() + "," + modes + ")";
        case 2: return "=XMATCH(" + k + "," + rng() + ",0,-1)";
        case 3: return "=XLOOKUP(" + k + "," + rng() + "," + rng() + ",\"none\",0," + either + ")";
        case 4: return "=XLOOKUP(" + k + "," + rng() + "," + rng() + ",\"none\"," + either + ",-1)";
        case 5: return "=VLOOKUP(" + k + "," + other + "$A$1:$F$30," + std::to_string(1 + pick(6)) + ",TRUE)";
        case 6: return "=HLOOKUP(" + k + "," + other + "$A$1:$F$30," + std::to_string(1 + pick(30)) + ")";
        case 7: return "=MATCH(" + k + "," + rng() + "," + either + ")";
        case 8: return "=LOOKUP(" + k + "," + rng() + "," + rng() + ")";
        case 9: return std::string(pick(2) ? "=LARGE(" : "=SMALL(") + rng() + "," + std::to_string(1 + pick(12)) + ")";
        case 10: return "=MEDIAN(" + rng() + ")";
        case 11: return "=PERCENTILE(" + rng() + ",0." + std::to_string(pick(10)) + ")";
        case 12: return std::string(pick(2) ? "=QUARTILE(" : "=QUARTILE.EXC(") + rng() + "," + std::to_string(pick(5)) + ")";
        case 13: return std::string(pick(2) ? "=PERCENTRANK(" : "=PERCENTRANK.EXC(") + rng() + "," + ref() + ")";
        case 14: {
            // Mostly a number the range holds, which alone has a rank.
            const std::string r = rng();
            const std::string x = pick(4) ? "INDEX(" + r + "," + std::to_string(1 + pick(10)) + ")" : ref();
            return std::string(pick(2) ? "=RANK.EQ(" : "=RANK.AVG(") + x + "," + r + "," + std::to_string(pick(2)) + ")";
        }
        case 15: return "=PERCENTILE.EXC(" + rng() + ",0.4)";
        case 16: return "=COUNTIF(" + rng() + "," + ref() + ")";
        case 17: return "=SUMIF(" + rng() + "," + ref() + "," + rng() + ")";
        case 18: return "=COUNTIFS(" + rng() + "," + ref() + "," + rng() + "," + criterion() + ")";
        default: return "=AVERAGEIFS(" + rng() + "," + rng() + "," + ref() + ")";
        }
    }

    std::string branches(const std::string& other) {
        static const char* const COMPARE[] = {"<>", "<", "<=", ">=", "=", ">"};
        const std::string test = ref() + COMPARE[pick(6)] + (pick(2) ? ref() : "\"a\"");
        switch (pick(9)) {
        case 0: return "=MAX(0,IF(" + test + "," + ref() + "+" + ref() + "," + ref() + "-" + other + ref() + "))";
        case 1: return "=IF(" + test + "," + ref() + "*2,-" + ref() + ")";
        case 2: return "=IF(" + ref() + "," + ref() + "+0)";
        case 3: return "=MIN(" + ref() + "&\"\"," + ref() + "*1,IF(" + ref() + ",1,2))";
        case 4: return "=IF(" + test + ",IF(" + ref() + "<5," + ref() + "/2,\"big\")," + ref() + "-" + ref() + ")";
        case 5: return "=MAX(" + ref() + "=" + ref() + ",-1)+" + ref();
        case 6: return "=IF(" + test + "," + ref() + "," + ref() + ")*1";
        case 7: return "=MAX(" + ref() + "," + ref() + "*1)-MIN(-" + ref() + ",0)";
        default: return "=IF(" + ref() + "," + ref() + "-" + ref() + ",#N/A)";
        }
    }

    std::string formula(bool cross) {
        const std::string other = cross ? std::string(SHEETS[pick(2)]) + "!" : "";
        const int first = pick(3) - 2;
        const uint32_t len = uint32_t(10 + pick(21));
        const bool abs = pick(2) == 0;
        auto rng = [&] { return rows_of(other, col(), first, len, abs); };
        if (mix_ == Mix::Searches) return search(other, rng);
        if (mix_ == Mix::Branches) return branches(other);
        static const char* const COMPARE[] = {"<>", "<", "<=", ">=", "="};
        switch (pick(names_ ? 36 : 32)) {
        // Defined names: fixed ones (copies share their tree), ones that
        // move with the cell, around the grid, and a LAMBDA a name holds.
        case 32: return "=" + ref() + "*Rate+K";
        case 33: return "=SUM(Here,Above)+Band-" + ref();
        case 34: return "=SUMIF(Col," + criterion() + ")+" + ref() + "*K";
        case 35: return "=TWICE(" + ref() + ")+TWICE(SUM(" + rng() + "))";
        // Copies running one tree at their own place: what reads the cell's
        // position, ranges with one end fixed, references built from text
        // (which name their cells as written), LET and nested calls.
        case 27: return "=IF(" + ref() + ">2," + ref() + "*ROW(),IF(" + ref() + "<0,COLUMN()," + ref() + "&\"\"))";
        case 28: return "=SUM(" + other + "$B$1:" + ref() + ")-MAX(" + ref() + ":" + ref() + ")";
        case 29: return "=SUM(OFFSET(" + ref() + ",1,0,2,1))+ROWS(" + rng() + ")";
        case 30: return "=INDIRECT(\"B\"&ROW())&INDIRECT(ADDRESS(ROW(),1),TRUE)&" + ref();
        case 31: return "=LET(x," + ref() + ",y," + ref() + ",IF(x>y,x-y,SUM(" + rng() + ")))";
        case 16: return "=SUM(" + rng() + ")";
        // Whole columns and rows, as written (filled copies share them).
        case 17: return "=COUNTIF(" + other + "B:B," + criterion() + ")+SUM($A:A)-" + ref();
        case 18: return "=VLOOKUP(" + ref() + "," + other + "$A:$F,2,FALSE)&SUM(" + other + "3:4)";
        // Operators, literals and error values the compact path runs inline
        // or hands on: comparisons, powers, overflow to #NUM!, error literals,
        // negated results, booleans and text in arithmetic.
        case 19: return "=" + ref() + COMPARE[pick(5)] + ref() + "*2";
        case 20: return "=(" + ref() + "-" + ref() + ")/(" + ref() + "+1E+308*" + ref() + ")";
        case 21: return "=" + ref() + "*1E+300*1E+300-" + ref();
        case 22: return pick(2) ? "=#N/A+" + ref() : "=" + ref() + "*#DIV/0!";
        case 23: return "=" + ref() + "^2+TRUE-\"3\"";
        case 24: return "=-(" + ref() + "*" + ref() + ")/-" + ref();
        // Arrays and reference forms that keep the tree: array constants,
        // intersections and 3-D spans.
        case 25: return "=SUM({1,2;3,4}*" + ref() + ")+SUM(" + other + "B:B)";
        case 26: return cross ? "=SUM(s:t!" + ref() + ")" : "=SUM(" + rng() + " " + other + "A1:F3)";
        case 0: return "=" + ref() + "+1";
        case 1: return "=" + ref() + "*2-" + other + ref();
        case 2: return "=-" + ref();
        case 3: return "=" + ref() + "&\"x\"";
        case 4: return "=" + ref() + ">" + ref();
        case 5: return "=" + other + ref() + "/" + ref();
        case 6: return "=(" + ref() + "+" + ref() + ")*3=" + ref();
        case 7: return "=SUMIFS(" + rng() + "," + rng() + "," + criterion() + "," + rng() + "," + criterion() + ")";
        case 8: return "=COUNTIFS(" + rng() + "," + criterion() + ")";
        case 9: return "=SUMIF(" + rng() + "," + criterion() + "," + rng() + ")";
        case 10: return "=COUNTIF(" + rng() + "," + criterion() + ")";
        case 11: return "=AVERAGEIF(" + rng() + "," + criterion() + ")";
        case 12: {
            const char* fn[] = {"MAXIFS", "MINIFS", "AVERAGEIFS"};
            return std::string("=") + fn[pick(3)] + "(" + rng() + "," + rng() + "," + criterion() + ")";
        }
        case 13:
            return "=VLOOKUP(" + (pick(2) ? ref() : criterion()) + "," + other + "$A$1:$F$30," +
                   std::to_string(1 + pick(7)) + ",FALSE)";
        case 14: return "=MATCH(" + (pick(2) ? ref() : criterion()) + "," + rng() + ",0)";
        default: return "=HLOOKUP(" + ref() + "," + other + "A1:F30," + std::to_string(1 + pick(31)) + ",FALSE)";
        }
    }

    std::mt19937 rng_;
    bool names_ = false;
    Mix mix_ = Mix::Plain;
    Pattern p_;
};

const formula::workbook::NameMap NAMES{
    {"rate", "s!$B$2*2"},
    {"band", "SUM(t!$A$1:$B$5)"},
    {"k", "3"},
    {"col", "t!$C$1:$C$30"},
    {"here", "s!B2"},    // one down and right of the cell using it
    {"above", "A1048576"},  // the cell above, on the using formula's sheet
    {"twice", "LAMBDA(v,v*2+s!$A$1)"},
};

struct Pair {
    SheetCells fast, tree;
    Recalculator fast_r, tree_r;
    Sink fast_sink{fast}, tree_sink{tree};
    Pair() { tree_r.set_fast_paths(false); }

    // The fast side keeps formula texts as a load does: copies of one
    // formula share its relative form, each rendering its own text back.
    formula::workbook::TextSharer sharer;
    size_t rendered = 0;
    void set(const std::string& sheet, uint32_t r, uint32_t c, const CellContent& cell) {
        CellContent kept = cell;
        if (cell.formula) {
            const std::string text = *cell.formula;
            kept.formula.set_text_of(sharer.text_at(text, r, c));
            EXPECT_EQ(*kept.formula, text);
            EXPECT_EQ(kept.formula.size(), text.size()) << text;
            EXPECT_EQ(kept.formula, cell.formula) << text;
            rendered += !kept.formula.form().empty();
        }
        fast[sheet].set(r, c, kept);
        tree[sheet].set(r, c, cell);
    }
    void erase(const std::string& sheet, uint32_t r, uint32_t c) {
        fast[sheet].erase(r, c);
        tree[sheet].erase(r, c);
    }
    const formula::workbook::NameMap* names = nullptr;
    // What the fast side's passes keep from one to the next, if anything.
    formula::eval::PassCache* kept = nullptr;
    WorkbookInputs inputs(SheetCells& cells) const {
        WorkbookInputs wb;
        wb.cells = &cells;
        wb.tab_order = {"s", "t"};
        if (names) wb.names = *names;
        return wb;
    }
    void run(const DirtyCells* changed, bool full, const std::string& what, uint32_t rows = ROWS) {
        WorkbookInputs fast_inputs = inputs(fast);
        fast_inputs.kept = kept;
        auto a = fast_r.run(fast_inputs, changed, changed != nullptr, full, fast_sink);
        auto b = tree_r.run(inputs(tree), changed, changed != nullptr, full, tree_sink);
        ASSERT_EQ(a.ok(), b.ok()) << what;
        ASSERT_EQ(fast_sink.failures, tree_sink.failures) << what;
        for (const char* sheet : SHEETS) {
            for (uint32_t r = 1; r <= rows + 1; ++r)
                for (uint32_t c = 1; c <= COLS; ++c) {
                    const CellContent* x = fast[sheet].find(r, c);
                    const CellContent* y = tree[sheet].find(r, c);
                    ASSERT_EQ(x != nullptr, y != nullptr);
                    if (!x) continue;
                    ASSERT_EQ(verdamo_types::debug_text(x->value), verdamo_types::debug_text(y->value))
                        << what << ": " << sheet << "!" << verdamo_types::cell_a1(r, c) << " "
                        << x->formula.value_or("");
                }
        }
        ASSERT_EQ(fast_r.last_order(), tree_r.last_order()) << what;
    }
};

void random_workbooks(uint32_t seeds, Mix mix) {
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        Generator g(seed, mix);
        Pair p;
        if (mix == Mix::Names) p.names = &NAMES;
        const bool cross = seed % 2 == 0;
        for (const char* sheet : SHEETS) {
            for (uint32_t r = 1; r <= ROWS; ++r)
                for (uint32_t c = 1; c <= COLS; ++c)
                    if (g.pick(5) != 0) p.set(sheet, r, c, CellContent{g.value(), std::nullopt});
            // Blocks of one formula filled down and across.
            for (int k = 0; k < 8; ++k) {
                const Pattern pat = g.pattern(cross);
                const uint32_t r0 = g.row(), c0 = g.col();
                const uint32_t r1 = std::min(ROWS, r0 + uint32_t(g.pick(12))), c1 = std::min(COLS, c0 + uint32_t(g.pick(2)));
                for (uint32_t r = r0; r <= r1; ++r)
                    for (uint32_t c = c0; c <= c1; ++c) {
                        const std::string text = pat.at(r, c);
                        if (!text.empty()) p.set(sheet, r, c, CellContent{Variant(), text});
                    }
            }
        }
        const std::string what = "seed " + std::to_string(seed);
        EXPECT_GT(p.rendered, 0u) << what;
        p.run(nullptr, true, what + " first pass");
        if (::testing::Test::HasFatalFailure()) return;
        for (int step = 0; step < 6; ++step) {
            DirtyCells changed;
            const bool formulas = step % 3 == 2;
            for (int k = 0; k < 1 + g.pick(4); ++k) {
                const std::string sheet = SHEETS[g.pick(2)];
                const uint32_t r = g.row(), c = g.col();
                const CellContent* old = p.fast[sheet].find(r, c);
                if (old && old->formula && !formulas) continue;  // plain edits keep formulas
                const std::string text = formulas && g.pick(2) ? g.pattern(cross).at(r, c) : "";
                if (!text.empty()) {
                    p.set(sheet, r, c, CellContent{Variant(), text});
                } else if (g.pick(4) == 0) {
                    p.erase(sheet, r, c);
                } else {
                    p.set(sheet, r, c, CellContent{g.value(), std::nullopt});
                }
                changed[sheet].push_back(cell_key(r, c));
            }
            p.run(&changed, formulas, what + " step " + std::to_string(step));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace

TEST(FormulaRecalcDifferential, RandomWorkbooksWithEditsBetweenPasses) { random_workbooks(40, Mix::Plain); }

TEST(FormulaRecalcDifferential, RandomWorkbooksWithDefinedNames) { random_workbooks(40, Mix::Names); }

// The indexes and sorted copies a pass keeps for lookups, criteria and order
// statistics answer as a search of the cells does, unsorted keys included.
TEST(FormulaRecalcDifferential, RandomWorkbooksOfSearchesAndOrderStatistics) { random_workbooks(60, Mix::Searches); }

TEST(FormulaRecalcDifferential, RandomWorkbooksOfBranchesAndExtremes) { random_workbooks(60, Mix::Branches); }

// What passes keep for the next one (the aggregates of a range read by many
// formulas, exact-lookup indexes that take a changed key in, sorted keys,
// lookups reading the row or column another lookup picks) answers as the
// tree evaluator does, through edits of keys, of returned cells and of
// sorted keys between passes, and cells cleared or given formulas.
TEST(FormulaRecalcDifferential, WorkKeptFromPassToPassFollowsEdits) {
    constexpr uint32_t N = 400, F = 60;
    const std::vector<std::string> FORMULAS = {
        "=MAX($D$1:$D$400)-D{r}", "=MIN($D$1:$D$400)", "=AVERAGE($D$1:$D$400)", "=COUNT($D$1:$D$400)",
        "=COUNTA($D$1:$D$400)", "=PRODUCT($C$1:$C$300)", "=COUNT($A$1:$B$400)", "=MAX($A$1:$B$400)",
        "=SUM(OFFSET($D$1,0,0,COUNT($D:$D),1))", "=MAX(OFFSET($D$1,0,0,COUNT($D:$D),1))",
        "=AVERAGE(OFFSET($D$1,A{r},0,A{r}-40,1))",
        "=XLOOKUP(A{r},$A$1:$A$400,$B$1:$B$400,\"none\")",
        "=XLOOKUP(A{r},$A$1:$A$400,$B$1:$B$400,\"none\",0,-1)",
        "=MATCH(A{r},$A$1:$A$400,0)",
        "=VLOOKUP(A{r},$A$1:$B$400,2,FALSE)",
        "=XLOOKUP(A{r},$A$1:$A$400,XLOOKUP(\"k\",$A$1:$D$1,$A$1:$D$400),\"none\")",
        "=XMATCH(B{r},XLOOKUP(2,$A$1:$A$400,$A$1:$D$400),0)",
        "=SUM(XLOOKUP(C{r},$C$1:$C$400,$A$1:$D$400,0,-1))",
        "=VLOOKUP(C{r}+1,$C$1:$D$400,2,TRUE)",
        "=MATCH(C{r}-0.5,$C$1:$C$400,1)",
        "=LOOKUP(C{r},$C$1:$C$400,$B$1:$B$400)",
        "=XLOOKUP(C{r}+3,$C$1:$C$400,$B$1:$B$400,\"none\",-1,2)",
    };
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        Generator g(seed);
        Pair p;
        formula::eval::PassCache kept(formula::eval::PassCache::Lifetime::Kept);
        p.kept = &kept;
        // A: keys, mostly numbers with repeats; B: what lookups return; C:
        // ascending numbers with gaps; D: what the aggregates read.
        auto key = [&]() { return g.pick(5) ? Variant(int64_t(g.pick(80))) : g.value(); };
        auto sorted = [&](uint32_t r) { return g.pick(8) ? Variant(int64_t(r * 2 + g.pick(2))) : Variant(); };
        for (uint32_t r = 1; r <= N; ++r) {
            p.set("s", r, 1, CellContent{key(), std::nullopt});
            p.set("s", r, 2, CellContent{g.value(), std::nullopt});
            if (Variant v = sorted(r); !v.is_empty()) p.set("s", r, 3, CellContent{v, std::nullopt});
            if (g.pick(6)) p.set("s", r, 4, CellContent{g.pick(3) ? Variant(g.pick(90) * 0.25) : g.value(), std::nullopt});
        }
        p.set("s", 1, 2, CellContent{Variant(std::string("k")), std::nullopt});
        for (uint32_t r = 1; r <= F; ++r)
            for (uint32_t c = 5; c <= 6; ++c) {
                std::string text = FORMULAS[size_t(g.pick(int(FORMULAS.size())))];
                for (size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, std::to_string(r));
                p.set("s", r, c, CellContent{Variant(), text});
            }
        const std::string what = "seed " + std::to_string(seed);
        p.run(nullptr, true, what + " first pass", N);
        if (::testing::Test::HasFatalFailure()) return;
        for (int step = 0; step < 10; ++step) {
            DirtyCells changed;
            for (int k = 0; k < 1 + g.pick(6); ++k) {
                const uint32_t r = 1 + uint32_t(g.pick(int(N))), c = 1 + uint32_t(g.pick(4));
                if (g.pick(8) == 0) {
                    p.erase("s", r, c);
                } else {
                    const Variant v = c == 1 ? key() : c == 3 ? sorted(r) : g.value();
                    p.set("s", r, c, CellContent{v, std::nullopt});
                }
                changed["s"].push_back(cell_key(r, c));
            }
            p.run(&changed, false, what + " step " + std::to_string(step), N);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// A criterion on every row over a column of formulas, as a check per row
// over a computed column makes: keys distinct or repeated, numbers beside
// texts, criteria equal to the row's key or comparing with it, and binary
// and exact searches of the column. The fast side keeps its indexes from
// pass to pass, as the model does; keys edited after the first pass (a few,
// or most of them at once), formulas of the column replaced by constants
// and given back, must leave what the tree evaluator gives.
TEST(FormulaRecalcDifferential, CriteriaOnEveryRowOverAFormulaColumnFollowEdits) {
    constexpr uint32_t N = 300;
    const std::vector<std::string> READERS = {
        "=COUNTIF($B$1:$B$300,B{r})",
        "=SUMIF($B$1:$B$300,B{r},$A$1:$A$300)",
        "=AVERAGEIF($B$1:$B$300,B{r},$A$1:$A$300)",
        "=COUNTIFS($B$1:$B$300,B{r},$A$1:$A$300,\">\"&A{r})",
        "=SUMIFS($A$1:$A$300,$B$1:$B$300,\"<>\"&B{r})",
        "=COUNTIF($B$1:$B$300,\">=\"&B{r})",
        "=AVERAGEIF($B$1:$B$300,\"<\"&B{r})",
        "=MAXIFS($A$1:$A$300,$B$1:$B$300,B{r})",
        "=XMATCH(B{r},$B$1:$B$300,0,2)",
        "=MATCH(B{r},$B$1:$B$300,0)",
    };
    // Numbers (their doubles sorted when distinct), texts that differ in
    // case only, and a mix.
    const std::vector<std::string> COLUMN = {"=A{r}*2", "=\"k\"&A{r}", "=IF(MOD(A{r},3)=0,\"K\"&A{r},A{r}/2)"};
    auto at_row = [](std::string text, uint32_t r) {
        for (size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, std::to_string(r));
        return text;
    };
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        Generator g(seed);
        Pair p;
        formula::eval::PassCache kept(formula::eval::PassCache::Lifetime::Kept);
        p.kept = &kept;
        const bool repeated = seed % 2 == 0;
        const std::string& column = COLUMN[seed % COLUMN.size()];
        auto key = [&](uint32_t r) { return Variant(int64_t(repeated ? g.pick(9) : int(r))); };
        for (uint32_t r = 1; r <= N; ++r) {
            p.set("s", r, 1, CellContent{key(r), std::nullopt});
            p.set("s", r, 2, CellContent{Variant(), at_row(column, r)});
            for (uint32_t c = 3; c <= 4; ++c)
                p.set("s", r, c, CellContent{Variant(), at_row(READERS[size_t(g.pick(int(READERS.size())))], r)});
        }
        const std::string what = "seed " + std::to_string(seed);
        p.run(nullptr, true, what + " first pass", N);
        if (::testing::Test::HasFatalFailure()) return;
        for (int step = 0; step < 6; ++step) {
            DirtyCells changed;
            // Step 1 edits most keys at once, past what an index takes in
            // cell by cell.
            const int edits = step == 1 ? int(N) : 1 + g.pick(4);
            bool formulas = false;
            for (int k = 0; k < edits; ++k) {
                const uint32_t r = 1 + uint32_t(g.pick(int(N)));
                if (step >= 3 && g.pick(3) == 0) {
                    // A formula of the column to a constant, or back.
                    const CellContent* was = p.fast["s"].find(r, 2);
                    if (was && was->formula)
                        p.set("s", r, 2, CellContent{g.pick(2) ? Variant(int64_t(g.pick(9) * 2)) : g.value(), std::nullopt});
                    else
                        p.set("s", r, 2, CellContent{Variant(), at_row(column, r)});
                    formulas = true;
                    changed["s"].push_back(cell_key(r, 2));
                } else {
                    p.set("s", r, 1, CellContent{repeated || g.pick(2) ? key(r) : Variant(int64_t(r + N)), std::nullopt});
                    changed["s"].push_back(cell_key(r, 1));
                }
            }
            p.run(&changed, formulas, what + " step " + std::to_string(step), N);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Running totals down a column (=SUM($A$1:A9) below =SUM($A$1:A8)) add to the
// total above them: the same bits as adding the whole prefix, through edits
// that change, clear or break a row of the prefix.
TEST(FormulaRecalcDifferential, RunningTotalsGiveTheWholePrefixSum) {
    constexpr uint32_t N = 300;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> mag(-8, 8);
    auto value = [&] { return Variant(std::ldexp(mag(rng), int(mag(rng) * 4))); };
    Pair p;
    for (uint32_t r = 1; r <= N; ++r) {
        p.set("s", r, 1, CellContent{value(), std::nullopt});
        // One running total from the top, one from row 20, one over the
        // column next to them that holds formulas of the same pass.
        p.set("s", r, 2, CellContent{Variant(), "=SUM($A$1:A" + std::to_string(r) + ")"});
        if (r >= 20) p.set("s", r, 3, CellContent{Variant(), "=SUM(A$20:A" + std::to_string(r) + ")"});
        p.set("s", r, 4, CellContent{Variant(), "=A" + std::to_string(r) + "*3"});
        p.set("s", r, 5, CellContent{Variant(), "=SUM(D$1:D" + std::to_string(r) + ")"});
    }
    p.run(nullptr, true, "first pass", N);
    const std::vector<std::pair<uint32_t, Variant>> edits = {
        {150, value()},
        {90, Variant::error(ExcelError::NA)},
        {95, Variant(std::string("text"))},
        {90, value()},
        {1, Variant(true)},
        {299, Variant::error(ExcelError::DivZero)},
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        p.set("s", edits[i].first, 1, CellContent{edits[i].second, std::nullopt});
        DirtyCells changed;
        changed["s"].push_back(cell_key(edits[i].first, 1));
        p.run(&changed, false, "edit " + std::to_string(i), N);
        if (::testing::Test::HasFatalFailure()) return;
    }
    p.erase("s", 200, 1);
    DirtyCells changed;
    changed["s"].push_back(cell_key(200, 1));
    p.run(&changed, false, "cleared", N);
}

// Formulas reading ranges of formulas, as a check per row over a computed
// column does: a pass orders each formula after every formula it reads (a
// cell, or one inside a range it reads) and leaves what cycles hold up last,
// each cycle whole (its members in node order) before whatever reads it; a
// run after edits, formulas edited among them, ends where a fresh full pass
// ends.
namespace {

constexpr uint32_t READER_ROWS = 24;

// A formula for column `col` of sheet `sheet`. `back` lets it read columns
// at or right of its own, so cycles may form; else it reads columns left of
// it, and sheet t reads sheet s, never the reverse.
std::string reader_formula(Generator& g, const std::string& sheet, uint32_t r, uint32_t col, bool back) {
    const uint32_t n = READER_ROWS;
    auto column = [&]() {
        const uint32_t most = back ? 6 : col - 1;
        return verdamo_types::xlsx_col_letters(uint32_t(1 + g.pick(int(most))));
    };
    const std::string other = sheet == "t" && g.pick(2) ? "s!" : "";
    const std::string c = column(), row = std::to_string(r);
    const std::string whole = other + "$" + c + "$1:$" + c + "$" + std::to_string(n);
    switch (g.pick(9)) {
    case 0: return "=INDEX(" + whole + "," + std::to_string(1 + g.pick(int(n))) + ")+1";
    case 1: return "=MATCH(" + other + c + row + "," + whole + ",0)";
    case 2: return "=COUNTIF(" + whole + "," + other + c + row + ")";
    case 3: return "=SUMIF(" + other + c + ":" + c + ",\">\"&" + other + c + row + ")";
    case 4: return "=SUM(" + other + c + "$1:" + c + row + ")";
    case 5: {
        const uint32_t top = r > 2 ? r - 2 : 1;
        return "=SUM(" + other + c + std::to_string(top) + ":" + c + std::to_string(r + 2) + ")";
    }
    case 6: return "=MAX(" + whole + ")-" + other + c + row;
    case 7: return "=SUM(" + other + "$A$1:$" + column() + "$" + std::to_string(n) + ")";
    default: return "=" + other + c + row + "*2+1";
    }
}

void fill_readers(Generator& g, SheetCells& cells, bool back) {
    for (const char* sheet : SHEETS) {
        for (uint32_t r = 1; r <= READER_ROWS; ++r) {
            cells[sheet].set(r, 1, CellContent{Variant(int64_t(g.pick(9))), std::nullopt});
            for (uint32_t c = 2; c <= 6; ++c)
                if (g.pick(6) != 0) cells[sheet].set(r, c, CellContent{Variant(), reader_formula(g, sheet, r, c, back)});
        }
    }
}

WorkbookInputs reader_inputs(SheetCells& cells) {
    WorkbookInputs wb;
    wb.cells = &cells;
    wb.tab_order = {"s", "t"};
    return wb;
}

using NodeKey = std::tuple<std::string, uint32_t, uint32_t>;

// What each formula reads, formula by formula: (read, reader) pairs.
std::vector<std::pair<NodeKey, NodeKey>> formula_edges(const SheetCells& cells) {
    std::vector<std::pair<NodeKey, NodeKey>> out;
    for (const auto& d : formula::workbook::formula_dependencies(cells, nullptr, {"s", "t"})) {
        const NodeKey reader{d.sheet, d.row, d.col};
        auto it = cells.find(d.target_sheet);
        if (it == cells.end()) continue;
        for (const auto& e : it->second)
            if (e.cell.formula && e.row() >= d.target_first_row && e.row() <= d.target_last_row &&
                e.col() >= d.target_first_col && e.col() <= d.target_last_col)
                out.emplace_back(NodeKey{d.target_sheet, e.row(), e.col()}, reader);
    }
    return out;
}

}  // namespace

TEST(FormulaRecalcDifferential, ReadersOfFormulaRangesComeAfterThem) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        Generator g(seed);
        SheetCells cells;
        fill_readers(g, cells, seed % 2 == 0);
        Recalculator r;
        Sink sink(cells);
        ASSERT_TRUE(r.run(reader_inputs(cells), nullptr, false, true, sink).ok());
        std::map<NodeKey, size_t> at;
        const auto order = r.last_order();
        for (size_t i = 0; i < order.size(); ++i)
            at[{order[i].first, verdamo_types::key_row(order[i].second), verdamo_types::key_col(order[i].second)}] = i;
        ASSERT_EQ(at.size(), order.size()) << "seed " << seed << ": a formula evaluated twice";
        // Kahn's algorithm over the explicit edges: what it never frees is
        // what cycles hold up.
        const auto edges = formula_edges(cells);
        std::map<NodeKey, size_t> indeg;
        std::map<NodeKey, std::vector<NodeKey>> next;
        for (const auto& [k, _] : at) indeg[k];
        for (const auto& [read, reader] : edges) {
            ++indeg[reader];
            next[read].push_back(reader);
        }
        std::vector<NodeKey> free;
        for (const auto& [k, d] : indeg)
            if (d == 0) free.push_back(k);
        while (!free.empty()) {
            const NodeKey k = free.back();
            free.pop_back();
            for (const NodeKey& reader : next[k])
                if (--indeg[reader] == 0) free.push_back(reader);
        }
        std::vector<NodeKey> held;  // in node order: the map's
        for (const auto& [k, d] : indeg)
            if (d != 0) held.push_back(k);
        ASSERT_EQ(at.size(), indeg.size()) << "seed " << seed;
        const size_t placed = order.size() - held.size();
        for (const NodeKey& k : held)
            ASSERT_GE(at.at(k), placed) << "seed " << seed << ": " << std::get<0>(k) << "!"
                                        << verdamo_types::cell_a1(std::get<1>(k), std::get<2>(k));
        // What each held formula reaches through the others: two that reach
        // each other share a cycle.
        std::map<NodeKey, std::set<NodeKey>> reach;
        for (const NodeKey& k : held) {
            std::vector<NodeKey> todo{k};
            std::set<NodeKey>& seen = reach[k];
            while (!todo.empty()) {
                const NodeKey x = todo.back();
                todo.pop_back();
                for (const NodeKey& y : next[x])
                    if (seen.insert(y).second) todo.push_back(y);
            }
        }
        auto one_cycle = [&](const NodeKey& a, const NodeKey& b) {
            return a == b || (reach[a].count(b) && reach[b].count(a));
        };
        for (const NodeKey& a : held)
            for (const NodeKey& b : held) {
                const bool a_first = at.at(a) < at.at(b);
                if (one_cycle(a, b)) {
                    // A cycle's members run together, in node order.
                    ASSERT_EQ(a_first, a < b) << "seed " << seed;
                    for (const NodeKey& c : held) {
                        if (a_first && at.at(a) < at.at(c) && at.at(c) < at.at(b)) {
                            ASSERT_TRUE(one_cycle(a, c)) << "seed " << seed << ": a cycle runs apart";
                        }
                    }
                } else if (reach[a].count(b)) {
                    ASSERT_TRUE(a_first) << "seed " << seed << ": "
                                         << verdamo_types::cell_a1(std::get<1>(b), std::get<2>(b))
                                         << " runs before the cycle it reads";
                }
            }
        for (const auto& [read, reader] : edges) {
            if (at.at(read) >= placed || at.at(reader) >= placed) continue;
            ASSERT_LT(at.at(read), at.at(reader))
                << "seed " << seed << ": " << verdamo_types::cell_a1(std::get<1>(reader), std::get<2>(reader))
                << " before " << verdamo_types::cell_a1(std::get<1>(read), std::get<2>(read));
        }
    }
}

TEST(FormulaRecalcDifferential, EditedFormulasRunWithTheirReaders) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        Generator g(seed);
        SheetCells cells;
        fill_readers(g, cells, false);
        Recalculator r;
        Sink sink(cells);
        ASSERT_TRUE(r.run(reader_inputs(cells), nullptr, false, true, sink).ok());
        for (int step = 0; step < 8; ++step) {
            DirtyCells changed;
            bool formulas = false;
            for (int k = 0; k < 1 + g.pick(3); ++k) {
                const std::string sheet = SHEETS[g.pick(2)];
                const uint32_t row = 1 + uint32_t(g.pick(int(READER_ROWS) + 2)), col = 1 + uint32_t(g.pick(6));
                if (col == 1) {
                    cells[sheet].set(row, col, CellContent{Variant(int64_t(g.pick(9))), std::nullopt});
                } else if (g.pick(4) == 0) {
                    formulas = formulas || (cells[sheet].find(row, col) && cells[sheet].find(row, col)->formula);
                    cells[sheet].erase(row, col);
                } else {
                    // A formula entered takes its value at once; one entered
                    // again as it was keeps it.
                    const std::string text = reader_formula(g, sheet, row, col, false);
                    const CellContent* was = cells[sheet].find(row, col);
                    Variant v = was && was->formula && *was->formula == text ? was->value : Variant("stale");
                    cells[sheet].set(row, col, CellContent{std::move(v), text});
                    formulas = true;
                }
                changed[sheet].push_back(cell_key(row, col));
            }
            WorkbookInputs wb = reader_inputs(cells);
            wb.formulas_edited = formulas;
            ASSERT_TRUE(r.run(wb, &changed, true, false, sink).ok());
            // The same cells from scratch.
            SheetCells fresh = cells;
            Recalculator full;
            Sink fresh_sink(fresh);
            ASSERT_TRUE(full.run(reader_inputs(fresh), nullptr, false, true, fresh_sink).ok());
            for (const char* sheet : SHEETS)
                for (const auto& e : fresh[sheet])
                    ASSERT_EQ(verdamo_types::debug_text(cells[sheet].value_at(e.row(), e.col())),
                              verdamo_types::debug_text(e.cell.value))
                        << "seed " << seed << " step " << step << ": " << sheet << "!"
                        << verdamo_types::cell_a1(e.row(), e.col()) << " " << e.cell.formula.value_or("");
        }
        // A formula nothing reads, reading nothing, runs alone.
        cells["s"].set(40, 8, CellContent{Variant(), "=1+1"});
        WorkbookInputs wb = reader_inputs(cells);
        wb.formulas_edited = true;
        DirtyCells one{{"s", {cell_key(40, 8)}}};
        ASSERT_TRUE(r.run(wb, &one, true, false, sink).ok());
        EXPECT_EQ(r.last_evaluated(), 1u) << "seed " << seed;
        EXPECT_EQ(verdamo_types::debug_text(cells["s"].value_at(40, 8)), "Integer(2)");
    }
}

// The aggregates over one range read its cells where they are (a pass keeps
// what one walk of a long range gives for every formula reading it); the
// same range reached through an intersection with itself takes the general
// gathering. Both must agree on every mix of numbers, dates, texts,
// Booleans, errors and blanks, in a pass (column blocks shared) and alone.
TEST(FormulaRecalcDifferential, AggregatesOverOneRangeAgreeWithTheGeneralGathering) {
    const char* const FNS[] = {"SUM", "MAX", "MIN", "AVERAGE", "COUNT", "SUMSQ", "COUNTA", "PRODUCT"};
    const char* const RANGES[] = {"A1:A40", "$A$3:$B$30", "A:A", "B5:B5", "A41:A60", "A1:A300", "$A$3:$B$290"};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        for (bool fast : {true, false}) {
            Generator values(seed);
            SheetCells cells;
            for (uint32_t r = 1; r <= 300; ++r)
                for (uint32_t c = 1; c <= 2; ++c)
                    if (values.pick(4) != 0) cells["s"].set(r, c, CellContent{values.value(), std::nullopt});
            // Numbers only now and then, so errors are not always first.
            if (seed % 3 == 0)
                for (uint32_t r = 1; r <= 300; ++r) cells["s"].set(r, 1, CellContent{Variant(r * 0.5), std::nullopt});
            uint32_t row = 1;
            for (const char* fn : FNS)
                for (const char* range : RANGES) {
                    const std::string one = std::string("=") + fn + "(" + range + ")";
                    const std::string general = std::string("=") + fn + "(" + range + " " + range + ")";
                    cells["s"].set(row, 5, CellContent{Variant(), one});
                    cells["s"].set(row, 6, CellContent{Variant(), general});
                    ++row;
                }
            cells["t"];
            Recalculator r;
            r.set_fast_paths(fast);
            Sink sink(cells);
            WorkbookInputs wb;
            wb.cells = &cells;
            wb.tab_order = {"s", "t"};
            ASSERT_TRUE(r.run(wb, nullptr, false, true, sink).ok());
            for (uint32_t k = 1; k < row; ++k)
                ASSERT_EQ(verdamo_types::debug_text(cells["s"].value_at(k, 5)),
                          verdamo_types::debug_text(cells["s"].value_at(k, 6)))
                    << "seed " << seed << (fast ? " in a pass: " : " alone: ") << *cells["s"].find(k, 5)->formula;
        }
    }
}
