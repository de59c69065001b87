// VLOOKUP, HLOOKUP, LOOKUP and MATCH.
#include <gtest/gtest.h>

#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

TEST(FormulaLookup, Table) {
    const auto grid = cells({
        // Vertical table A1:C5 with repeated keys, and its horizontal twin E20:I21.
        {"A1", I(1)},    {"A2", I(2)},     {"A3", I(2)},     {"A4", I(2)},     {"A5", I(3)},
        {"B1", S("a")},  {"B2", S("b1")},  {"B3", S("b2")},  {"B4", S("b3")},  {"B5", S("c")},
        {"C1", I(10)},   {"C5", I(50)},
        {"E20", I(1)},    {"F20", I(2)},     {"G20", I(2)},     {"H20", I(2)},     {"I20", I(3)},
        {"E21", S("a")},  {"F21", S("b1")},  {"G21", S("b2")},  {"H21", S("b3")},  {"I21", S("c")},
        // Sorted text keys.
        {"K1", S("apple")}, {"K2", S("Banana")}, {"K3", S("cherry")},
        {"L1", I(1)},    {"L2", I(2)},     {"L3", I(3)},
        // Descending, ascending, unsorted, unorderable and mixed-kind runs.
        {"M1", I(50)},   {"M2", I(40)},    {"M3", I(30)},    {"M4", I(20)},
        {"N1", I(10)},   {"N2", I(20)},    {"N3", I(30)},
        {"O1", I(3)},    {"O2", I(1)},     {"O3", I(2)},
        {"P1", S("x")},  {"P2", B(true)},  {"P3", Variant::error(ExcelError::NA)},
        {"Q1", I(1)},    {"Q2", S("a")},   {"Q3", B(true)},
        {"S1", F(1.0)},
    });
    struct Case {
        const char* formula;
        const char* expected;
    };
    const Case cases[] = {
        // Approximate search takes the last of equal keys in all four functions.
        {"=VLOOKUP(2,A1:B5,2)", "Str(\"b3\")"},
        {"=HLOOKUP(2,E20:I21,2)", "Str(\"b3\")"},
        {"=LOOKUP(2,A1:A5,B1:B5)", "Str(\"b3\")"},
        {"=MATCH(2,A1:A5)", "Integer(4)"},
        {"=VLOOKUP(2.5,A1:B5,2,TRUE)", "Str(\"b3\")"},
        {"=VLOOKUP(0.5,A1:B5,2)", "Error(NA)"},
        // Trailing empty cells are left out of the search, however many.
        {"=VLOOKUP(9,A1:B10,2)", "Str(\"c\")"},
        {"=VLOOKUP(2,A1:B1048576,2)", "Str(\"b3\")"},
        {"=HLOOKUP(9,E20:XFD21,2)", "Str(\"c\")"},
        {"=MATCH(2,A1:A10)", "Integer(4)"},
        {"=MATCH(5,M1:M10,-1)", "Integer(4)"},
        {"=LOOKUP(9,A1:A10,B1:B10)", "Str(\"c\")"},
        // Exact search.
        {"=VLOOKUP(2,A1:B5,2,FALSE)", "Str(\"b1\")"},
        {"=VLOOKUP(3,A1:C1048576,3,FALSE)", "Integer(50)"},
        {"=VLOOKUP(2,A1:C5,3,FALSE)", "Empty"},
        {"=VLOOKUP(Z1,A1:B1048576,1,FALSE)", "Empty"},
        {"=VLOOKUP(2,A1:C5,\"2\",FALSE)", "Str(\"b1\")"},
        {"=HLOOKUP(2,E20:I21,2,FALSE)", "Str(\"b1\")"},
        {"=VLOOKUP(\"BANANA\",K1:L3,2,FALSE)", "Integer(2)"},
        // Sorted text keys work approximately, ignoring case.
        {"=VLOOKUP(\"blueberry\",K1:L3,2)", "Integer(2)"},
        {"=MATCH(\"b\",K1:K3)", "Integer(1)"},
        {"=MATCH(\"CHERRY\",K1:K3)", "Integer(3)"},
        // Numbers sort before texts, texts before Booleans.
        {"=LOOKUP(\"b\",Q1:Q3)", "Str(\"a\")"},
        {"=LOOKUP(5,Q1:Q3)", "Integer(1)"},
        {"=LOOKUP(FALSE,Q1:Q3)", "Str(\"a\")"},
        // Order check: broken order #N/A, unorderable keys #VALUE!.
        {"=VLOOKUP(2,O1:O3,1)", "Error(NA)"},
        {"=VLOOKUP(2,O1:O3,1,FALSE)", "Integer(2)"},
        {"=VLOOKUP(1,P1:P3,1)", "Error(Value)"},
        {"=LOOKUP(30,M1:M4)", "Error(NA)"},
        {"=MATCH(25,N1:N3,-1)", "Error(NA)"},
        // Error lookup values never match.
        {"=VLOOKUP(1/0,A1:B5,2)", "Error(NA)"},
        {"=VLOOKUP(1/0,A1:B5,2,FALSE)", "Error(NA)"},
        {"=MATCH(1/0,A1:A5,0)", "Error(NA)"},
        // Index and table checks.
        {"=VLOOKUP(2,A1:C5,0)", "Error(Value)"},
        {"=VLOOKUP(2,A1:C5,-1)", "Error(Value)"},
        {"=VLOOKUP(2,A1:C5,2.5)", "Error(Value)"},
        {"=VLOOKUP(2,A1:C5,\"x\")", "Error(Value)"},
        {"=VLOOKUP(2,A1:C5,4)", "Error(Ref)"},
        {"=HLOOKUP(2,E20:I21,3)", "Error(Ref)"},
        {"=HLOOKUP(2,E20:I21,3,-\"x\")", "Error(Ref)"},
        {"=VLOOKUP(1,A1,1)", "ERR VLOOKUP: table argument must be a range"},
        {"=HLOOKUP(1,SUM(1),1)", "ERR HLOOKUP: table argument must be a range"},
        {"=VLOOKUP(1,A1:B5)", "ERR VLOOKUP requires 3 or 4 arguments"},
        {"=HLOOKUP(1,E20:I21,1,1,1)", "ERR HLOOKUP requires 3 or 4 arguments"},
        // LOOKUP vectors.
        {"=LOOKUP(5,A1:A5,B1:F1)", "Error(Value)"},
        {"=LOOKUP(5,A1:B5)", "Error(Value)"},
        {"=LOOKUP(0,A1:A5)", "Error(NA)"},
        {"=LOOKUP(2,Z1:Z5)", "Error(NA)"},
        {"=LOOKUP(1)", "ERR LOOKUP requires 2 or 3 arguments"},
        // MATCH modes.
        {"=MATCH(25,M1:M4,-1)", "Integer(3)"},
        {"=MATCH(\"b*\",K1:K3,0)", "Integer(2)"},
        {"=MATCH(\"?ANANA\",K1:K3,0)", "Integer(2)"},
        {"=MATCH(\"banana\",K1:K3,0)", "Integer(2)"},
        {"=MATCH(2,A1:A5,0)", "Integer(2)"},
        {"=MATCH(2,A1:A5,S1)", "Integer(4)"},
        {"=MATCH(2,A1:A5,TRUE)", "Error(Value)"},
        {"=MATCH(2,A1:A5,\"1\")", "Error(Value)"},
        {"=MATCH(2,A1:A5,0.5)", "Error(Value)"},
        {"=MATCH(2,A1:A5,2)", "Error(Value)"},
        {"=MATCH(2,A1:B5)", "Error(Value)"},
        {"=MATCH(2,Z1:Z5)", "Error(NA)"},
        {"=MATCH(2,Z1:Z5,0)", "Error(NA)"},
        {"=MATCH(2,Z1:Z5,-1)", "Error(NA)"},
        {"=MATCH(1)", "ERR MATCH requires 2 or 3 arguments"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// Exact VLOOKUP, HLOOKUP and MATCH agree: a text with "*", "?" or "~" is a
// pattern against text keys, texts fold case by the full Unicode mapping, and
// every other lookup value finds only an equal key.
TEST(FormulaLookup, ExactSearchesShareWildcardsAndCaseFolding) {
    const Variant keys[] = {S("apple"), S("Banana"), S("b~c"), S("b*c"), S("ÜBERWEISUNG"), I(5), B(true)};
    formula::CellMap grid;
    for (uint32_t i = 0; i < 7; ++i) {
        // Vertical table A1:B7 and its horizontal twin D10:J11.
        grid.set(i + 1, 1, {keys[i], std::nullopt});
        grid.set(i + 1, 2, {I(i + 1), std::nullopt});
        grid.set(10, i + 4, {keys[i], std::nullopt});
        grid.set(11, i + 4, {I(i + 1), std::nullopt});
    }
    struct Case {
        const char* value;
        const char* expected;  // the row found, or the error
    };
    const Case cases[] = {
        {"\"b*\"", "Integer(2)"},          {"\"B?NANA\"", "Integer(2)"},  {"\"b~*c\"", "Integer(4)"},
        {"\"b~~c\"", "Integer(3)"},        {"\"b~c\"", "Error(NA)"},      {"\"?pple\"", "Integer(1)"},
        {"\"überweisung\"", "Integer(5)"}, {"\"Überweisung*\"", "Integer(5)"},
        {"5", "Integer(6)"},               {"TRUE", "Integer(7)"},        {"\"5\"", "Error(NA)"},
        {"\"5*\"", "Error(NA)"},           {"\"TRUE\"", "Error(NA)"},     {"\"x*\"", "Error(NA)"},
        {"\"*\"", "Integer(1)"},
    };
    for (const auto& c : cases) {
        const std::string v = c.value;
        EXPECT_EQ(run("=VLOOKUP(" + v + ",A1:B7,2,FALSE)", grid), c.expected) << v;
        EXPECT_EQ(run("=HLOOKUP(" + v + ",D10:J11,2,0)", grid), c.expected) << v;
        EXPECT_EQ(run("=MATCH(" + v + ",A1:A7,0)", grid), c.expected) << v;
    }
    // Trailing empty positions: a sparse run is searched by its stored keys.
    EXPECT_EQ(run("=VLOOKUP(\"ban*\",A1:B1048576,2,FALSE)", grid), "Integer(2)");
    EXPECT_EQ(run("=HLOOKUP(\"ü*\",D10:XFD11,2,FALSE)", grid), "Integer(5)");
}
