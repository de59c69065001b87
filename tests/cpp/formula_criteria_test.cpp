// The criteria language, the glob matcher and the conditional aggregates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/functions/criteria.h"
#include "formula_test_cells.h"

using namespace formula::eval;
using namespace formula_test;
using verdamo_types::Array;
using verdamo_types::ExcelError;

namespace {

Variant err(ExcelError e) { return Variant::error(e); }
Variant D(int64_t serial) { return Variant::date(serial); }

}  // namespace

TEST(FormulaCriteria, Matching) {
    struct Case {
        Variant criterion;
        Variant value;
        bool expected;
    };
    const Variant empty;
    const Case cases[] = {
        // "=" is the equals operator: what follows reads as a plain criterion.
        {S("=5"), I(5), true},
        {S("=5"), F(5.0), true},
        {S("=5"), S("5"), true},
        {S("=5"), S("=5"), false},
        {S("=b*"), S("BANANA"), true},
        {S("=abc"), S("ABC"), true},
        {S("==x"), S("=X"), true},
        {S("==x"), S("x"), false},
        {S("=>5"), S(">5"), true},
        {S("=>5"), I(6), false},
        {S("=TRUE"), B(true), true},
        // "=" alone: empty cells only, not empty texts ("="&A1 with A1 empty).
        {S("="), empty, true},
        {S("="), S(""), false},
        {S("="), S("="), false},
        {S("="), I(0), false},
        // Empty text and "<>".
        {S(""), empty, true},
        {S(""), S(""), true},
        {S(""), I(0), false},
        {S("<>"), empty, false},
        {S("<>"), S(""), true},  // not blank: an empty text is a value
        {S("<>"), S("a"), true},
        {S("<>"), I(0), true},
        {S("<>abc"), empty, true},
        {S("<>abc"), S("ABC"), false},
        {S("<>abc"), S("abd"), true},
        {S("<>abc"), I(5), true},
        // "<>" with a number: every value but the numbers equal to it, texts
        // that read as it included.
        {S("<>5"), I(5), false},
        {S("<>5"), F(5.0), false},
        {S("<>5"), D(5), false},
        {S("<>5"), S("5"), true},
        {S("<>5"), F(4.0), true},
        {S("<>5"), empty, true},
        {S("<>5"), B(true), true},
        {S("<>5"), B(false), true},
        {S("<>5"), S("6"), true},
        {S("<>5"), S("x"), true},
        {S("<>5"), err(ExcelError::NA), true},
        // The orderings with a number: numbers only, never blanks or Booleans.
        {S(">0"), empty, false},
        {S("<5"), empty, false},
        {S("<=0"), empty, false},
        {S("<5"), B(true), false},
        {S("<5"), B(false), false},
        {S(">=2"), D(2), true},
        {S("<=-1.5"), F(-1.5), true},
        // A number operand compares numbers and matches no text.
        {S(">=5"), S("6"), false},
        {S("<5"), S("1"), false},
        {S("<5"), S(""), false},
        // Any other operand compares texts, ignoring case, in code point
        // order, and matches no other kind.
        {S("<B"), S("a"), true},
        {S("<B"), S("b"), false},
        {S("<=B"), S("b"), true},
        {S(">=b"), S("B"), true},
        {S(">B"), S("banana"), true},
        {S("<B"), S("5"), true},
        {S("<B"), S(""), true},
        {S("<B"), empty, false},
        {S("<B"), I(1), false},
        {S("<B"), B(false), false},
        {S("<B"), err(ExcelError::NA), false},
        {S(">B"), B(true), false},
        {S(">B"), D(2), false},
        {S("> 5"), I(6), true},  // blanks around a number operand are ignored
        {S("> 5"), S("b"), false},
        {S(">5 "), I(6), true},
        {S(">a*"), S("b"), true},  // no wildcards in an ordering
        {S(">a*"), S("a"), false},
        {S(">inf"), I(1), false},
        {S(">inf"), S("x"), true},
        {S(">z"), S("é"), false},  // an accented letter sorts with its letter
        {S(">e"), S("é"), true},
        {S("<f"), S("é"), true},
        {S(">|"), S("a"), true},  // symbols before digits before letters
        {S("<a"), S("9x"), true},
        {S(">9x"), S("!"), false},
        {S("<=É"), S("é"), true},  // letter case folded over all of Unicode
        {S(">=é"), S("É"), true},
        {S(">É"), S("éa"), true},
        // An operator with nothing after it (">"&A1, A1 empty) matches nothing.
        {S(">"), S("a"), false},
        {S(">"), S(""), false},
        {S(">"), empty, false},
        {S(">"), I(1), false},
        {S("<"), S("a"), false},
        {S("<"), I(-1), false},
        {S(">="), S(""), false},
        {S(">="), I(1), false},
        {S(">="), empty, false},
        {S("<="), S(""), false},
        {S("<="), S("a"), false},
        {S("<="), empty, false},
        {S("<="), I(0), false},
        // Number criteria, as numbers or as number text: numbers and dates
        // of that value, and texts that read as it.
        {I(5), I(5), true},
        {I(5), F(5.0), true},
        {I(5), D(5), true},
        {I(5), S("5"), true},
        {I(5), S(" 5.0 "), true},
        {I(5), S("5x"), false},
        {I(5), B(true), false},
        {S("5"), F(5.0), true},
        {S("5"), D(5), true},
        {S("5"), S("5"), true},
        {S("5"), S("$5"), true},
        {S("2.5"), F(2.5), true},
        {F(5.0), D(5), true},
        {D(5), F(5.0), true},
        {I(5), err(ExcelError::NA), false},
        {S("50%"), F(0.5), true},
        {S("1/5/1900"), I(5), true},
        {S("12:00"), S("0.5"), true},
        // Number operands read as the text conversion reads them.
        {S(">=1,000"), I(1000), true},
        {S(">=1,000"), I(999), false},
        {S("<5/3/2011"), D(40665), true},
        {S("<5/3/2011"), D(40666), false},
        {S(">=2015-01-01"), I(42005), true},
        {S("<12:00"), F(0.25), true},
        {S("<12:00"), S("6:00"), false},
        {S("<>1/1/2015"), D(42005), false},
        {S("<>1/1/2015"), S("2015-01-01"), true},
        // Wildcards: texts only (the empty text too), both sides upper-cased.
        {S("*"), empty, false},
        {S("*"), S(""), true},
        {S("*"), I(5), false},
        {S("*"), B(true), false},
        {S("*"), err(ExcelError::NA), false},
        {S("1*"), I(10), false},
        {S("1*"), S("10"), true},
        {S("1*"), F(1.5), false},
        {S("1*"), I(2), false},
        {S("a?c"), S("ABC"), true},
        {S("a?c"), S("abbc"), false},
        {S("a~*"), S("A*"), true},
        {S("a~*"), S("ab"), false},
        {S("a*~"), S("ab~"), true},
        {S("a*~"), S("ab"), false},
        {S("straße*"), S("STRASSE"), false},  // ß is not SS, as for "="
        {S("50~%"), S("50~%"), true},
        {S("50~%"), S("50%"), false},
        // "<>" with a pattern: every value the pattern does not take, so
        // blanks, numbers, Booleans and errors always; "<>*" every non-text.
        {S("<>E*"), S("east"), false},
        {S("<>E*"), S("West"), true},
        {S("<>E*"), S("E*"), false},
        {S("<>E*"), empty, true},
        {S("<>E*"), I(5), true},
        {S("<>1*"), I(10), true},
        {S("<>1*"), S("10"), false},
        {S("<>*"), empty, true},
        {S("<>*"), S(""), false},
        {S("<>*"), S("x"), false},
        {S("<>*"), I(0), true},
        {S("<>*"), B(false), true},
        {S("<>*"), err(ExcelError::NA), true},
        {S("<>?"), S("a"), false},
        {S("<>?"), S("ab"), true},
        {S("<>a~*"), S("a*"), false},
        {S("<>a~*"), S("ab"), true},
        // "TRUE" and "FALSE" name the Booleans, in any letter case: never the
        // text, nor the numbers 1 and 0; "<>TRUE" takes every other value.
        {S("TRUE"), B(true), true},
        {S("true"), B(true), true},
        {S("TRUE"), S("TRUE"), false},
        {S("TRUE"), I(1), false},
        {S("TRUE"), B(false), false},
        {S("FALSE"), B(false), true},
        {S("FALSE"), empty, false},
        {S("=false"), B(false), true},
        {S("<>TRUE"), B(true), false},
        {S("<>TRUE"), S("TRUE"), true},
        {S("<>TRUE"), B(false), true},
        {S("<>TRUE"), empty, true},
        {S("<>FALSE"), B(false), false},
        {S("<>FALSE"), I(0), true},
        // After an ordering operator they compare Booleans only, FALSE before TRUE.
        {S(">FALSE"), B(true), true},
        {S(">FALSE"), B(false), false},
        {S(">FALSE"), I(1), false},
        {S(">FALSE"), S("x"), false},
        {S("<TRUE"), B(false), true},
        {S("<TRUE"), I(0), false},
        {S(">=true"), B(true), true},
        {S("<=FALSE"), B(true), false},
        {S("<=FALSE"), empty, false},
        // Other kinds.
        {S("#N/A"), err(ExcelError::NA), true},
        {B(true), B(true), true},
        {B(true), I(1), false},
        {B(true), S("TRUE"), false},
        {B(true), err(ExcelError::NA), false},
        // A criterion from an empty cell is the number 0: never a blank.
        {empty, empty, false},
        {empty, S(""), false},
        {empty, I(0), true},
        {empty, F(0.0), true},
        {empty, B(false), false},
        {empty, I(3), false},
        {err(ExcelError::NA), err(ExcelError::NA), true},  // an error criterion matches that error
        {err(ExcelError::NA), err(ExcelError::DivZero), false},
    };
    for (const auto& c : cases) {
        const ParsedCriteria p = parse_criteria(c.criterion);
        EXPECT_EQ(matches_parsed(c.value, p), c.expected)
            << verdamo_types::debug_text(c.criterion) << " vs " << verdamo_types::debug_text(c.value);
    }
}

TEST(FormulaCriteria, WildcardMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        bool expected;
    };
    const Case cases[] = {
        {"ABCABC", "ABC", false}, {"ABC", "ABC", true},    {"", "*", true},        {"", "", true},
        {"A", "", false},         {"CAFÉ", "*A", false},   {"CAFÉ", "CAF?", true}, {"É", "?", true},
        {"AB", "A**B", true},     {"AXBXC", "A*B*C", true}, {"ABC", "A*B*C*D", false},
        {"AXBXBC", "A*BC", true}, {"A*", "A~*", true},     {"AB", "A~*", false},   {"~", "~", true},
        {"A~", "A~", true},       {"X?", "X~?", true},     {"XY", "X~?", false},   {"A~B", "A~~B", true},
        {"ab", "AB", false},      {"AAAB", "*A?B", true},  {"AB", "?*?*?", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;

    // Long texts against many stars stay quick (no exponential backtracking).
    const std::string text(20000, 'A');
    EXPECT_FALSE(wildcard_match(text, "*A*A*A*A*A*A*A*A*A*A*B"));
    EXPECT_TRUE(wildcard_match(text + "B", "*A*A*A*A*A*A*A*A*A*A*B"));
}

TEST(FormulaCriteria, ConditionalAggregates) {
    const auto grid = cells({
        {"A1", I(1)},
        {"A2", I(-2)},
        {"A3", I(3)},
        {"A4", I(7)},
        {"B1", I(10)},
        {"B2", I(100)},
        {"B3", I(1000)},
        {"C1", I(20)},
        {"D1", I(40)},
        // A sum range of mixed kinds, selected by column F.
        {"E1", S("5")},
        {"E2", B(true)},
        {"E4", D(3)},
        {"E5", F(2.5)},
        {"E6", err(ExcelError::NA)},
        {"F1", S("y")},
        {"F2", S("y")},
        {"F3", S("y")},
        {"F4", S("y")},
        {"F5", S("y")},
        {"F6", S("n")},
        // An array of four values held in one cell.
        {"G1", Variant(Array::list({I(1), I(2), I(3), I(4)}))},
    });
    struct Case {
        const char* formula;
        const char* expected;
    };
    const Case cases[] = {
        {"=COUNTIF(A1:A10,\"\")", "Integer(6)"},
        {"=COUNTIF(A1:A10,\"*\")", "Integer(0)"},  // a pattern matches texts only
        {"=COUNTIF(A1:A10,Z1)", "Integer(0)"},  // an empty criterion cell is 0, not a blank
        {"=COUNTIF(A1:A4,1/0)", "Integer(0)"},
        {"=COUNTIF(E1:E6,NA())", "Integer(1)"},
        {"=COUNTIF(E1:E6,\"#N/A\")", "Integer(1)"},
        {"=COUNTIF(A1:A4,\">0\")", "Integer(3)"},
        {"=COUNTIF(G1:G2,\">2\")", "Integer(2)"},  // an array in a cell is opened
        {"=COUNTIF(A1)", "Error(Value)"},
        // The sum range is the range's shape from its top-left cell.
        {"=SUMIF(A1:A3,\">0\",B1:D1)", "Integer(1010)"},
        {"=SUMIF(A1:A3,\">0\",B1:B5)", "Integer(1010)"},
        {"=SUMIF(A1:A5,\">0\",B1:B2)", "Integer(1010)"},
        {"=SUMIF(A1:A5,\">0\",B1)", "Integer(1010)"},
        {"=AVERAGEIF(A1:A3,\">0\",B1)", "Float(505.0)"},
        // A criterion range in an array formula: one answer per criterion.
        {"=SUMIF(A1:A4,A3:A4,B1)", "Array([Integer(1000), Integer(0)])"},
        {"=SUMIF(A1:A4,\">0\")", "Integer(11)"},
        {"=SUMIF(A1)", "Error(Value)"},
        // Only numbers and dates of the sum range count; errors where selected win.
        {"=SUMIF(F1:F6,\"y\",E1:E6)", "Float(5.5)"},
        {"=AVERAGEIF(F1:F6,\"y\",E1:E6)", "Float(2.75)"},
        {"=SUMIF(F1:F6,\"n\",E1:E6)", "Error(NA)"},
        {"=AVERAGEIF(F1:F3,\"y\",E1:E3)", "Error(DivZero)"},
        {"=AVERAGEIF(A1:A4,\">5\")", "Float(7.0)"},
        {"=AVERAGEIF(A1,1,2,3)", "Error(Value)"},
        // The *IFS functions check shapes pair by pair.
        {"=COUNTIFS(A1:A3,\">0\")", "Integer(2)"},
        {"=COUNTIFS(A1:A4,\">0\",B1:B4,\">50\")", "Integer(1)"},
        {"=COUNTIFS(A1:A3,\">0\",B1:C1,\">0\")", "Error(Value)"},
        {"=COUNTIFS(A1:A4,\">0\",G1,\">2\")", "Error(Value)"},
        {"=COUNTIFS(A1:D1,\">0\",G1,\">2\")", "Error(Value)"},
        {"=COUNTIFS(A1:A3)", "Error(Value)"},
        {"=SUMIFS(B1:B3,A1:A3,\">0\")", "Integer(1010)"},
        {"=SUMIFS(B1:B3,A1:A4,\">0\")", "Error(Value)"},
        {"=SUMIFS(B1:B3,A1:A3,\">0\",B1:B3,\"<100\")", "Integer(10)"},
        {"=SUMIFS(E1:E6,F1:F6,\"y\")", "Float(5.5)"},
        {"=SUMIFS(B1:B3,A1:A3)", "Error(Value)"},
        {"=AVERAGEIFS(E1:E6,F1:F6,\"y\")", "Float(2.75)"},
        {"=AVERAGEIFS(E1:E6,F1:F6,\"n\")", "Error(NA)"},
        {"=AVERAGEIFS(E1:E6,F1:F6,\"q\")", "Error(DivZero)"},
        {"=AVERAGEIFS(E1:E6,F1:F5,\"y\")", "Error(Value)"},
        {"=AVERAGEIFS(E1)", "Error(Value)"},
        {"=MAXIFS(B1:B3,A1:A3,\">0\")", "Integer(1000)"},
        {"=MINIFS(B1:B3,A1:A3,\">0\")", "Integer(10)"},
        {"=MAXIFS(E1:E4,F1:F4,\"y\")", "Integer(3)"},  // the date, a number; not "5" or TRUE
        {"=MINIFS(E1:E6,F1:F6,\"*\")", "Error(NA)"},
        {"=MAXIFS(A1)", "Error(Value)"},
        {"=MINIFS(A1,A1)", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// "<>" followed by a pattern is the negated pattern in every criteria
// function: the usual way to count cells without text is "<>*".
TEST(FormulaCriteria, NotEqualPattern) {
    const auto grid = cells({
        {"A1", I(1)}, {"A2", I(2)}, {"A3", I(4)}, {"A4", I(8)}, {"A5", I(16)}, {"A6", I(32)},
        {"E1", S("East")}, {"E2", S("West")}, {"E3", S("North")}, {"E4", S("South")}, {"E5", S("Echo")},
        {"F1", I(3)}, {"F2", B(true)}, {"F4", S("x")},
        {"H1", S("Region")}, {"H2", S("<>e*")},
    });
    const FormulaCase cases[] = {
        {"=COUNTIF(E1:E5,\"<>E*\")", "Integer(3)"},
        {"=COUNTIF(E1:E5,\"<>*\")", "Integer(0)"},
        {"=COUNTIF(E1:E6,\"<>*\")", "Integer(1)"},  // the blank E6
        {"=COUNTIF(F1:F4,\"<>*\")", "Integer(3)"},  // a number, a Boolean, a blank
        {"=COUNTIF(E1:E5,\"<>?????\")", "Integer(3)"},
        {"=SUMIF(E1:E5,\"<>e*\",A1:A5)", "Integer(14)"},
        {"=COUNTIFS(E1:E5,\"<>E*\",A1:A5,\">2\")", "Integer(2)"},
        {"=SUMIFS(A1:A6,E1:E6,\"<>*h\")", "Integer(51)"},
        {"=AVERAGEIFS(A1:A5,E1:E5,\"<>E*\")", "Float(4.666666666666667)"},
        {"=MAXIFS(A1:A5,E1:E5,\"<>*t\")", "Integer(16)"},
        {"=MINIFS(A1:A5,E1:E5,\"<>E*\")", "Integer(2)"},
        {"=AVERAGEIF(E1:E5,\"<>E*\",A1:A5)", "Float(4.666666666666667)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Every operator over one column of mixed kinds, through the six counting,
// summing and averaging functions. B holds 2^(row-1), so each sum names the
// rows that matched.
TEST(FormulaCriteria, OperatorsOverMixedColumn) {
    const auto grid = cells({
        {"A1", I(1)},        {"A2", I(5)},    {"A3", S("5")},  {"A4", S("B")},  {"A5", S("b")},
        {"A6", S("Banana")}, {"A7", S("")},   {"A9", B(true)}, {"A10", err(ExcelError::NA)},
        {"A11", D(45306)},   {"B1", I(1)},    {"B2", I(2)},    {"B3", I(4)},    {"B4", I(8)},
        {"B5", I(16)},       {"B6", I(32)},   {"B7", I(64)},   {"B8", I(128)},  {"B9", I(256)},
        {"B10", I(512)},     {"B11", I(1024)},
    });
    struct Case {
        const char* criterion;
        std::vector<int> rows;  // rows of A that match
    };
    const Case cases[] = {
        {"=5", {2, 3}},
        {"=B", {4, 5}},
        {"=b*", {4, 5, 6}},
        {"=", {8}},
        {"==x", {}},
        {"<B", {3, 7}},
        {">B", {6}},
        {"<=B", {3, 4, 5, 7}},
        {">=b", {4, 5, 6}},
        {">", {}},
        {"<", {}},
        {"<>", {1, 2, 3, 4, 5, 6, 7, 9, 10, 11}},  // every cell but a blank
        {"<>B", {1, 2, 3, 6, 7, 8, 9, 10, 11}},
        {"<>b*", {1, 2, 3, 7, 8, 9, 10, 11}},
        {"<>*", {1, 2, 8, 9, 10, 11}},  // every cell without text
        {">=5", {2, 11}},
        {"<5", {1}},  // numbers only: neither the blank nor TRUE
    };
    for (const auto& c : cases) {
        int64_t sum = 0;
        for (int r : c.rows) sum += int64_t(1) << (r - 1);
        const std::string crit = "\"" + std::string(c.criterion) + "\"";
        const std::string count = "Integer(" + std::to_string(c.rows.size()) + ")";
        const std::string total = "Integer(" + std::to_string(sum) + ")";
        EXPECT_EQ(run("=COUNTIF(A1:A11," + crit + ")", grid), count) << c.criterion;
        EXPECT_EQ(run("=COUNTIFS(A1:A11," + crit + ")", grid), count) << c.criterion;
        EXPECT_EQ(run("=SUMIF(A1:A11," + crit + ",B1:B11)", grid), total) << c.criterion;
        EXPECT_EQ(run("=SUMIFS(B1:B11,A1:A11," + crit + ")", grid), total) << c.criterion;
        const std::string average = c.rows.empty() ? "" : show(Variant(double(sum) / double(c.rows.size())));
        EXPECT_EQ(run("=AVERAGEIF(A1:A11," + crit + ",B1:B11)", grid),
                  c.rows.empty() ? "Error(DivZero)" : average)
            << c.criterion;
        EXPECT_EQ(run("=AVERAGEIFS(B1:B11,A1:A11," + crit + ")", grid),
                  c.rows.empty() ? "Error(DivZero)" : average)
            << c.criterion;
    }
    // The common way to write an equality criterion: "=" and a cell, which
    // asks for empty cells when that cell is empty.
    const FormulaCase built[] = {
        {"=COUNTIF(A1:A11,\"=\"&A4)", "Integer(2)"},
        {"=SUMIF(A1:A11,\"=\"&A2,B1:B11)", "Integer(6)"},
        {"=SUMIFS(B1:B11,A1:A11,\"=\"&Z1)", "Integer(128)"},
        {"=COUNTIFS(A1:A11,\">=\"&A5,B1:B11,\"<30\")", "Integer(2)"},
    };
    check(std::begin(built), std::end(built), grid);
}

// Ranges far larger than the few cells stored in them: absent cells are
// empty for every criterion, and values are taken in row-then-column order
// whatever order the cells were stored in.
TEST(FormulaCriteria, SparseRanges) {
    const auto grid = cells({
        // Later rows stored first.
        {"C80000", I(100000)},
        {"B70000", S("y")},
        {"C70000", I(10000)},
        {"A99000", I(-1)},
        {"C99000", I(1000)},
        {"A60000", I(3)},
        {"C60000", I(100)},
        {"A5", I(2)},
        {"B5", S("x")},
        {"C5", I(10)},
        // Two columns, errors in both; row 20 comes first.
        {"D90000", err(ExcelError::DivZero)},
        {"F90000", S("k")},
        {"E20", err(ExcelError::NA)},
        {"G20", S("k")},
        {"H1", Variant(Array::list({I(1), I(2), I(3), I(4)}))},
    });
    struct Case {
        const char* formula;
        const char* expected;
    };
    const Case cases[] = {
        {"=COUNTIF(A1:A100000,\"\")", "Integer(99997)"},
        {"=COUNTIF(A1:A100000,\"<>3\")", "Integer(99999)"},
        {"=COUNTIF(B1:B100000,\"x\")", "Integer(1)"},
        {"=COUNTIF(H1:H100000,\">2\")", "Integer(2)"},
        {"=COUNTIFS(A1:A100000,\"\",B1:B100000,\"\")", "Integer(99996)"},
        {"=COUNTIFS(A1:A100000,\">0\",B1:B100000,\"\")", "Integer(1)"},
        // Criteria that an empty cell fails, then ones it meets, and back.
        {"=SUMIFS(C1:C100000,A1:A100000,\">0\")", "Integer(110)"},
        {"=SUMIFS(C1:C100000,A1:A100000,\">0\",B1:B100000,\"<>x\")", "Integer(100)"},
        {"=SUMIFS(C1:C100000,B1:B100000,\"<>x\",A1:A100000,\">0\")", "Integer(100)"},
        {"=SUMIFS(C1:C100000,B1:B100000,\"<>x\")", "Integer(111100)"},
        {"=SUMIFS(C1:C100000,B1:B100000,\"\")", "Integer(101100)"},
        {"=SUMIFS(C1:C100000,B1:B100000,\"\",A1:A100000,\"<0\")", "Integer(1000)"},
        {"=SUMIF(A1:A100000,\"<1\",C1:C100000)", "Integer(1000)"},  // no blank compares as 0
        {"=AVERAGEIFS(C1:C100000,A1:A100000,\">0\")", "Float(55.0)"},
        {"=MINIFS(C1:C100000,A1:A100000,\"<5\")", "Integer(10)"},
        {"=MAXIFS(C1:C100000,A1:A100000,\"<5\")", "Integer(1000)"},
        {"=MAXIFS(C1:C100000,A1:A100000,\">5\")", "Integer(0)"},
        // The first selected error in row-then-column order wins.
        {"=SUMIFS(D1:E100000,F1:G100000,\"k\")", "Error(NA)"},
        {"=SUMIFS(D1:E100000,F1:G100000,\"<>z\")", "Error(NA)"},
        {"=MINIFS(D1:E100000,F1:G100000,\"k\")", "Error(NA)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// A caller's check runs every WILDCARD_CHECK_STEPS steps of a long match and
// its failure ends the match; without failing it the answer is unchanged.
TEST(WildcardMatch, CheckedMatchStopsAtTheCallersFailure) {
    const std::string text(4096, 'a');
    const std::string pattern = "*" + std::string(1024, 'a') + "?b";  // about 3 million steps
    int calls = 0;
    const WildcardCheck pass = [&] {
        ++calls;
        return verdamo_types::Status();
    };
    auto r = wildcard_match(text, pattern, pass);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_GE(calls, 2);
    const WildcardCheck stop = [] { return verdamo_types::Status(verdamo_types::fail("stop")); };
    r = wildcard_match(text, pattern, stop);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "stop");
    // Short matches never reach the check; no check at all is allowed.
    EXPECT_TRUE(*wildcard_match("abc", "a*c", stop));
    EXPECT_TRUE(*wildcard_match("a*", "a~*", WildcardCheck()));
}

namespace {

// One criterion through every function that reads criteria, over keys in
// A2:A10 under a header and B2:B10 holding 2^(row-2), so a sum names the rows
// that matched and MAXIFS/MINIFS the last and first of them; the database
// functions read the same column through a criteria cell (D2) holding the
// criterion's value, where the expression gives one.
void expect_rows_in_every_criteria_function(formula::CellMap& grid, const std::string& k, const std::vector<int>& rows) {
    int64_t sum = 0;
    for (int r : rows) sum += int64_t(1) << (r - 2);
    const std::string count = "Integer(" + std::to_string(rows.size()) + ")";
    const std::string total = "Integer(" + std::to_string(sum) + ")";
    const std::string none = rows.empty() ? "Error(DivZero)" : show(Variant(double(sum) / double(rows.size())));
    const std::string last = "Integer(" + std::to_string(rows.empty() ? 0 : 1 << (rows.back() - 2)) + ")";
    const std::string first = "Integer(" + std::to_string(rows.empty() ? 0 : 1 << (rows.front() - 2)) + ")";
    EXPECT_EQ(run("=COUNTIF(A2:A10," + k + ")", grid), count) << k;
    EXPECT_EQ(run("=COUNTIFS(A2:A10," + k + ")", grid), count) << k;
    EXPECT_EQ(run("=SUMIF(A2:A10," + k + ",B2:B10)", grid), total) << k;
    EXPECT_EQ(run("=SUMIFS(B2:B10,A2:A10," + k + ")", grid), total) << k;
    EXPECT_EQ(run("=AVERAGEIF(A2:A10," + k + ",B2:B10)", grid), none) << k;
    EXPECT_EQ(run("=AVERAGEIFS(B2:B10,A2:A10," + k + ")", grid), none) << k;
    EXPECT_EQ(run("=MAXIFS(B2:B10,A2:A10," + k + ")", grid), last) << k;
    EXPECT_EQ(run("=MINIFS(B2:B10,A2:A10," + k + ")", grid), first) << k;
    // A criteria cell holding the criterion's value (an empty one is no
    // condition at all in a criteria block).
    const Variant value = [&] {
        auto e = formula::parser::parse("=" + k);
        return *formula::eval::evaluate(*e, grid);
    }();
    if (value.is_empty()) return;
    grid.set(2, 4, verdamo_types::CellContent{value, std::nullopt});
    EXPECT_EQ(run("=DSUM(A1:B10,2,D1:D2)", grid), total) << k;
    EXPECT_EQ(run("=DCOUNTA(A1:B10,2,D1:D2)", grid), count) << k;
}

formula::CellMap criteria_grid(std::initializer_list<std::pair<const char*, Variant>> keys) {
    formula::CellMap grid = cells({{"A1", S("K")}, {"B1", S("V")}, {"D1", S("K")}});
    for (const auto& [a1, v] : keys) {
        auto addr = verdamo_types::parse_cell_addr(a1);
        grid.set(addr->row, addr->col, verdamo_types::CellContent{v, std::nullopt});
    }
    for (uint32_t r = 2; r <= 10; ++r) grid.set(r, 2, verdamo_types::CellContent{I(int64_t(1) << (r - 2)), std::nullopt});
    return grid;
}

}  // namespace

// The criteria rules through every function that reads criteria: a
// criterion from an empty cell is the number 0, an operator with nothing
// after it matches nothing, "<>23" keeps the text "23", "TRUE" is the
// Boolean.
TEST(FormulaCriteria, RulesInEveryCriteriaFunction) {
    formula::CellMap grid = criteria_grid({{"A2", I(3)},    {"A3", I(0)},      {"A4", I(23)}, {"A5", S("23")},
                                           {"A6", S("x")},  {"A7", B(true)},   {"A8", S("TRUE")}, {"A10", F(0.0)}});
    struct Case {
        const char* criterion;  // as written in the formula; Z1 is empty
        std::vector<int> rows;  // rows of A2:A10 that match
    };
    const Case cases[] = {
        {"Z1", {3, 10}},
        {"0", {3, 10}},
        {"\"0\"", {3, 10}},
        {"\">\"&Z1", {}},
        {"\">=\"&Z1", {}},
        {"\"<\"&Z1", {}},
        {"\"<=\"&Z1", {}},
        {"\"=\"&Z1", {9}},
        {"\"<>\"&Z1", {2, 3, 4, 5, 6, 7, 8, 10}},
        {"\"<>23\"", {2, 3, 5, 6, 7, 8, 9, 10}},
        {"\"<>\"&A4", {2, 3, 5, 6, 7, 8, 9, 10}},
        {"\"23\"", {4, 5}},
        {"\"=23\"", {4, 5}},
        {"\"TRUE\"", {7}},
        {"\"=true\"", {7}},
        {"TRUE", {7}},
        {"\"<>TRUE\"", {2, 3, 4, 5, 6, 8, 9, 10}},
        {"\">0\"", {2, 4}},
    };
    for (const auto& c : cases) expect_rows_in_every_criteria_function(grid, c.criterion, c.rows);
}

// A criterion naming an error matches the error values only, never the text
// that spells it; "<>" before the name every other value, that text and
// blanks included. A2 #N/A, A3 the text "#N/A", A4 5, A5 #DIV/0!, A6 the text
// "#DIV/0!", A7 #NAME?; A8:A10 blank.
TEST(FormulaCriteria, ACriterionNamingAnErrorMatchesThatErrorOnly) {
    formula::CellMap grid = criteria_grid({{"A2", err(ExcelError::NA)},      {"A3", S("#N/A")},
                                           {"A4", I(5)},                     {"A5", err(ExcelError::DivZero)},
                                           {"A6", S("#DIV/0!")},             {"A7", err(ExcelError::Name)}});
    struct Case {
        const char* criterion;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"\"#N/A\"", {2}},
        {"\"=#N/A\"", {2}},
        {"\"#n/a\"", {2}},
        {"NA()", {2}},
        {"A3", {2}},  // a criterion cell holding the text
        {"\"<>#N/A\"", {3, 4, 5, 6, 7, 8, 9, 10}},
        {"\"#DIV/0!\"", {5}},
        {"\"=#DIV/0!\"", {5}},
        {"\"<>#DIV/0!\"", {2, 3, 4, 6, 7, 8, 9, 10}},
        {"\"#NAME?\"", {7}},  // a name, not a pattern
        {"\"<>#NAME?\"", {2, 3, 4, 5, 6, 8, 9, 10}},
        {"\"#REF!\"", {}},
        // The texts are found as texts are: by a pattern.
        {"\"#N/A*\"", {3}},
        {"\"#DIV/0!*\"", {6}},
    };
    for (const auto& c : cases) expect_rows_in_every_criteria_function(grid, c.criterion, c.rows);
}
