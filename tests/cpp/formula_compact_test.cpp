// Compact formulas against the tree evaluator: the same value or the same
// failure message for every operator over every kind of operand, and refusal
// of what they do not cover.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formula/eval/compact.h"
#include "formula/eval/date_system.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/random.h"
#include "formula/parser.h"
#include "types/address.h"

using formula::eval::CompactFormula;
using formula::eval::CompactScratch;
using verdamo_types::CellContent;
using verdamo_types::CellMap;
using verdamo_types::ExcelError;
using verdamo_types::Variant;

namespace {

std::string outcome(const verdamo_types::Result<Variant>& r) {
    return r.ok() ? verdamo_types::debug_text(r.value()) : "failure: " + r.error();
}

}  // namespace

TEST(FormulaCompact, SameOutcomeAsTheTreeEvaluator) {
    // Row 1 holds one operand of each kind; A2 is empty.
    CellMap cells;
    const Variant operands[] = {Variant(int64_t(3)),
                                Variant(2.5),
                                Variant(std::string("abc")),
                                Variant(std::string("10")),
                                Variant(true),
                                Variant(verdamo_types::Date{45000}),
                                Variant::error(ExcelError::NA),
                                Variant(9007199254740993.0),
                                Variant(-0.0),
                                Variant(1e308),
                                Variant(0.1 + 0.2),  // equal to 0.3 below at 15 digits
                                Variant(0.3),
                                Variant(std::nan("")),
                                Variant(int64_t(INT64_MIN))};
    const int n = int(std::size(operands));
    for (int i = 0; i < n; ++i) cells.set(1, uint32_t(i + 1), CellContent{operands[i], std::nullopt});
    auto ref = [](int i) { return i < 0 ? std::string("A2") : verdamo_types::cell_a1(1, uint32_t(i + 1)); };
    const char* ops[] = {"+", "-", "*", "/", "=", "<>", "<", "<=", ">", ">=", "&"};
    CompactScratch scratch;
    int compared = 0;
    for (int i = -1; i < n; ++i) {
        for (int j = -1; j < n; ++j) {
            for (const char* op : ops) {
                for (const std::string& text :
                     {"=" + ref(i) + op + ref(j), "=-" + ref(i) + op + "(" + ref(j) + op + "2)", "=-" + ref(i)}) {
                    auto tree = formula::parser::parse(text);
                    ASSERT_TRUE(tree.ok()) << text;
                    auto compact = CompactFormula::compile(tree.value());
                    ASSERT_TRUE(compact) << text;
                    EXPECT_EQ(outcome(compact->run(cells, 0, 0, scratch)),
                              outcome(formula::eval::evaluate(tree.value(), cells)))
                        << text;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

TEST(FormulaCompact, MovedCopiesAndRefusals) {
    CellMap cells;
    for (uint32_t r = 1; r <= 3; ++r) cells.set(r, 1, CellContent{Variant(int64_t(r * 10)), std::nullopt});
    // "=A1*2+$A$3" moved down one row reads A2, and still $A$3.
    auto tree = formula::parser::parse("=A1*2+$A$3");
    ASSERT_TRUE(tree.ok());
    auto compact = CompactFormula::compile(tree.value());
    ASSERT_TRUE(compact);
    CompactScratch scratch;
    EXPECT_EQ(outcome(compact->run(cells, 1, 0, scratch)), verdamo_types::debug_text(Variant(int64_t(70))));
    for (const char* text : {"=SUM(A1)", "=A1:A2", "=Jan:Mar!A1+1", "=[1]Sheet2!A1+1", "=LAMBDA(x,x)(1)"}) {
        auto t = formula::parser::parse(text);
        ASSERT_TRUE(t.ok()) << text;
        EXPECT_FALSE(CompactFormula::compile(t.value())) << text;
    }
    // Other sheets are read from the maps handed over, in the order named.
    CellMap other;
    other.set(2, 2, CellContent{Variant(int64_t(5)), std::nullopt});
    auto across = formula::parser::parse("='My Sheet'!B1*A1-'My Sheet'!$B$2");
    ASSERT_TRUE(across.ok());
    auto c = CompactFormula::compile(across.value());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sheets(), std::vector<std::string>{"My Sheet"});
    const CellMap* others[] = {&other};
    EXPECT_EQ(outcome(c->run(cells, others, 1, 0, scratch)), verdamo_types::debug_text(Variant(int64_t(5 * 20 - 5))));
}

// RAND() and NOW() run compact as the tree runs them: the same draw from the
// same clock, the same instant of one calculation, in either date system.
TEST(FormulaCompact, RandAndNowAsTheTreeGivesThem) {
    CellMap cells;
    cells.set(1, 1, CellContent{Variant(int64_t(7)), std::nullopt});
    cells.set(1, 2, CellContent{Variant(std::string("x")), std::nullopt});
    formula::eval::set_random_clock([]() -> std::optional<formula::eval::ClockReading> {
        return formula::eval::ClockReading{1'700'000'000, 123'456'789};
    });
    const formula::eval::CalculationClockScope one_instant;
    CompactScratch scratch;
    for (const bool date1904 : {false, true}) {
        const formula::eval::DateSystemScope dates(date1904);
        for (const char* text : {"=RAND()", "=NOW()", "=RAND()+A1*0", "=NOW()*0+A1", "=-RAND()", "=RAND()&B1",
                                 "=NOW()-A1/7", "=RAND()/0", "=B1+NOW()", "=rand()*now()"}) {
            auto tree = formula::parser::parse(text);
            ASSERT_TRUE(tree.ok()) << text;
            auto compact = CompactFormula::compile(tree.value());
            ASSERT_TRUE(compact) << text;
            EXPECT_EQ(outcome(compact->run(cells, 0, 0, scratch)), outcome(formula::eval::evaluate(tree.value(), cells)))
                << text;
        }
    }
    formula::eval::set_random_clock(nullptr);
    for (const char* text : {"=RAND(1)", "=TODAY()", "=RANDBETWEEN(1,2)", "=NOW"}) {
        auto t = formula::parser::parse(text);
        ASSERT_TRUE(t.ok()) << text;
        EXPECT_FALSE(CompactFormula::compile(t.value())) << text;
    }
}

TEST(FormulaCompact, LastSumCancelsBelowEightUnitsOnBothPaths) {
    // A1 and B1 k units apart in the last place of A1: the formula's last
    // subtraction is 0 below 8 units and the difference from 8 on; under
    // another operator it always stays. The compact path and the tree
    // evaluator agree on every case.
    CompactScratch scratch;
    for (const double base : {1534.5305191986517, 0.3, 98765.4321}) {
        int e = 0;
        std::frexp(base, &e);
        const double ulp = std::ldexp(1.0, e - 53);
        double below = base;
        for (int k = 0; k <= 10; ++k) {
            CellMap cells;
            cells.set(1, 1, CellContent{Variant(base), std::nullopt});
            cells.set(1, 2, CellContent{Variant(below), std::nullopt});
            const double diff = k * ulp;
            const struct {
                const char* text;
                double want;
            } cases[] = {
                {"=A1-B1", k < 8 ? 0.0 : diff},
                {"=B1-A1", k < 8 ? 0.0 : -diff},
                {"=(A1-B1)", k < 8 ? 0.0 : diff},
                {"=-B1+A1", k < 8 ? 0.0 : diff},
                {"=1*(A1-B1)", diff},
                {"=(A1-B1)*1", diff},
            };
            for (const auto& c : cases) {
                auto tree = formula::parser::parse(c.text);
                ASSERT_TRUE(tree.ok()) << c.text;
                auto compact = CompactFormula::compile(tree.value());
                ASSERT_TRUE(compact) << c.text;
                const Variant want = c.want == 0 ? Variant(int64_t(0)) : Variant(c.want);
                EXPECT_EQ(outcome(compact->run(cells, 0, 0, scratch)), verdamo_types::debug_text(want))
                    << c.text << " at " << k << " units of " << base;
                EXPECT_EQ(outcome(formula::eval::evaluate(tree.value(), cells)), verdamo_types::debug_text(want))
                    << c.text << " at " << k << " units of " << base;
            }
            below = std::nextafter(below, 0.0);
        }
    }
    // The measured case: 16 units apart stays 3.64E-12.
    CellMap cells;
    cells.set(1, 1, CellContent{Variant(1534.5305191986517), std::nullopt});
    cells.set(1, 2, CellContent{Variant(1534.530519198648), std::nullopt});
    auto tree = formula::parser::parse("=A1-B1");
    ASSERT_TRUE(tree.ok());
    auto compact = CompactFormula::compile(tree.value());
    ASSERT_TRUE(compact);
    const std::string want = verdamo_types::debug_text(Variant(1534.5305191986517 - 1534.530519198648));
    EXPECT_EQ(outcome(compact->run(cells, 0, 0, scratch)), want);
    EXPECT_EQ(outcome(formula::eval::evaluate(tree.value(), cells)), want);
}

TEST(FormulaCompact, IfMaxAndMinAgreeWithTheTreeEvaluator) {
    // Row 1 holds one operand of each kind (B1 an array, as a cell an
    // array formula fills may hold); row 2 two numbers a last sum cancels.
    CellMap cells;
    const Variant operands[] = {Variant(int64_t(3)),
                                Variant(verdamo_types::Array::list({Variant(int64_t(1)), Variant(int64_t(0))})),
                                Variant(std::string("abc")),
                                Variant(std::string("10")),
                                Variant(std::string("TRUE")),
                                Variant(true),
                                Variant(verdamo_types::Date{45000}),
                                Variant::error(ExcelError::NA),
                                Variant(-0.0),
                                Variant(1e308),
                                Variant(std::nan(""))};
    const int n = int(std::size(operands));
    for (int i = 0; i < n; ++i) cells.set(1, uint32_t(i + 1), CellContent{operands[i], std::nullopt});
    cells.set(2, 1, CellContent{Variant(0.3), std::nullopt});
    cells.set(2, 2, CellContent{Variant(0.1 + 0.2), std::nullopt});
    auto ref = [](int i) { return i < 0 ? std::string("A3") : verdamo_types::cell_a1(1, uint32_t(i + 1)); };
    // @ and ~ stand for two of the operands.
    const std::vector<std::string> shapes = {
        "=IF(@,1+1,\"no\")",        "=IF(@>1,@*2,@-1)",       "=IF(@,2*3)",
        "=IF(@,IF(~,1,2),-~)",       "=IF(@=~,~&\"\",@/~)",     "=MAX(0,@*1,-~)",
        "=MIN(@&\"\",2)",            "=MAX(@=~,~&\"\",-1)",     "=MIN(IF(@,~*1,0),5)",
        "=MAX(0,IF(@=\"dep\",~+1,~-1))", "=IF(@,A2-B2,B2-A2)",  "=MAX(A2-B2,-1)+1",
        "=MAX(@*1)",                 "=IF(@,~*1)+IF(~,@*1)",
    };
    CompactScratch scratch;
    int compared = 0, declined = 0;
    for (int i = -1; i < n; ++i) {
        for (int j = -1; j < n; ++j) {
            for (std::string text : shapes) {
                for (auto [from, to] : {std::pair{'@', ref(i)}, std::pair{'~', ref(j)}})
                    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 1, to);
                auto tree = formula::parser::parse(text);
                ASSERT_TRUE(tree.ok()) << text;
                auto compact = CompactFormula::compile(tree.value());
                ASSERT_TRUE(compact) << text;
                const auto got = compact->run(cells, 0, 0, scratch);
                // Only an array read as a test or an argument is left to the tree.
                if (scratch.declined()) {
                    EXPECT_TRUE(i == 1 || j == 1) << text;
                    ++declined;
                    continue;
                }
                EXPECT_EQ(outcome(got), outcome(formula::eval::evaluate(tree.value(), cells))) << text;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(declined, 0);
    // A reference where IF gives it on, or MAX reads its cells, an omitted
    // argument, other functions and counts IF does not take stay trees.
    for (const char* text : {"=IF(A1,B1,2)", "=IF(A1,2,B1)", "=MAX(A1,2)", "=MIN(1,A1:B2)", "=IF(A1,,1)",
                             "=IF(,1,2)", "=IF(A1)", "=IF(A1,1,2,3)", "=MAX()", "=SUM(A1*1)", "=IF(A1,SUM(B1),1)"}) {
        auto t = formula::parser::parse(text);
        ASSERT_TRUE(t.ok()) << text;
        EXPECT_FALSE(CompactFormula::compile(t.value())) << text;
    }
}
