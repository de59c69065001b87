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
        // Only keys of the lookup value's kind take part.
        {"=LOOKUP(\"b\",Q1:Q3)", "Str(\"a\")"},
        {"=LOOKUP(5,Q1:Q3)", "Integer(1)"},
        {"=LOOKUP(FALSE,Q1:Q3)", "Error(NA)"},
        {"=LOOKUP(TRUE,Q1:Q3)", "Boolean(true)"},
        // Order check: broken order #N/A.
        {"=VLOOKUP(2,O1:O3,1)", "Error(NA)"},
        {"=VLOOKUP(2,O1:O3,1,FALSE)", "Integer(2)"},
        {"=VLOOKUP(1,P1:P3,1)", "Error(NA)"},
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

// Approximate searches compare the lookup value with keys of its own kind
// only (numbers and dates, texts ignoring case, Booleans) and pass over the
// rest: other kinds, empty cells and error values.
TEST(FormulaLookup, ApproximateSearchesStayWithinTheLookupValuesKind) {
    const auto grid = cells({
        // A text heading before the numbers, down A1:A7 and across M1:S2.
        {"A1", S("Order")}, {"A2", I(10000)}, {"A3", I(10100)}, {"A4", I(10200)},
        {"A5", I(10300)},   {"A6", I(10400)}, {"A7", I(10500)},
        {"B1", S("h")},     {"B2", S("r2")},  {"B3", S("r3")},  {"B4", S("r4")},
        {"B5", S("r5")},    {"B6", S("r6")},  {"B7", S("r7")},
        {"M1", S("Order")}, {"N1", I(10000)}, {"O1", I(10100)}, {"P1", I(10200)},
        {"Q1", I(10300)},   {"R1", I(10400)}, {"S1", I(10500)},
        {"M2", S("h")},     {"N2", S("c2")},  {"O2", S("c3")},  {"P2", S("c4")},
        {"Q2", S("c5")},    {"R2", S("c6")},  {"S2", S("c7")},
        // Numbers then texts, each sorted.
        {"C1", I(2)}, {"C2", I(4)}, {"C3", I(4)}, {"C4", I(8)},
        {"C5", S("B")}, {"C6", S("b")}, {"C7", S("D")}, {"C8", S("H")},
        // Gaps, an error, a Boolean and a date among sorted numbers.
        {"D1", I(1)}, {"D3", I(3)}, {"D4", Variant::error(ExcelError::NA)}, {"D5", B(true)},
        {"D6", I(5)}, {"D8", Variant::date(7)},
        // Descending numbers with texts between them, each kind sorted.
        {"E1", I(50)}, {"E2", S("z")}, {"E3", I(40)}, {"E4", S("m")}, {"E5", I(30)}, {"E6", S("a")},
        // Numbers sorted, texts not.
        {"F1", S("b")}, {"F2", I(1)}, {"F3", S("a")}, {"F4", I(5)},
        // Booleans after numbers.
        {"G1", I(1)}, {"G2", I(2)}, {"G3", B(false)}, {"G4", B(true)},
    });
    const FormulaCase cases[] = {
        {"=VLOOKUP(10248,A1:B7,2,TRUE)", "Str(\"r4\")"},
        {"=HLOOKUP(10248,M1:S2,2,TRUE)", "Str(\"c4\")"},
        {"=LOOKUP(10248,A1:A7,B1:B7)", "Str(\"r4\")"},
        {"=MATCH(10248,A1:A7,1)", "Integer(4)"},
        {"=VLOOKUP(\"Z\",A1:B7,2)", "Str(\"h\")"},
        {"=VLOOKUP(9999,A1:B7,2)", "Error(NA)"},
        // "A" sorts before every text key: not found, whatever the numbers.
        {"=LOOKUP(\"A\",C1:C8)", "Error(NA)"},
        {"=MATCH(\"A\",C1:C8)", "Error(NA)"},
        {"=MATCH(\"C\",C1:C8)", "Integer(6)"},
        {"=MATCH(\"zz\",C1:C8)", "Integer(8)"},
        {"=MATCH(5,C1:C8)", "Integer(3)"},
        {"=MATCH(TRUE,C1:C8)", "Error(NA)"},
        // Empty cells, errors and other kinds are passed over; dates are numbers.
        {"=MATCH(4,D1:D8)", "Integer(3)"},
        {"=MATCH(6,D1:D8)", "Integer(6)"},
        {"=MATCH(99,D1:D8)", "Integer(8)"},
        {"=MATCH(TRUE,D1:D8)", "Integer(5)"},
        {"=MATCH(0.5,D1:D8)", "Error(NA)"},
        {"=MATCH(Z99,D1:D8)", "Error(NA)"},
        {"=MATCH(Z99,G1:G4)", "Error(NA)"},
        {"=MATCH(NA(),D1:D8)", "Error(NA)"},
        // Descending (type -1) within each kind.
        {"=MATCH(35,E1:E6,-1)", "Integer(3)"},
        {"=MATCH(\"n\",E1:E6,-1)", "Integer(2)"},
        {"=MATCH(\"a\",E1:E6,-1)", "Integer(6)"},
        {"=MATCH(60,E1:E6,-1)", "Error(NA)"},
        // The order check looks at the lookup value's kind only.
        {"=MATCH(3,F1:F4)", "Integer(2)"},
        {"=MATCH(\"c\",F1:F4)", "Error(NA)"},
        {"=VLOOKUP(\"c\",F1:F4,1)", "Error(NA)"},
        {"=MATCH(FALSE,G1:G4)", "Integer(3)"},
        {"=MATCH(1.5,G1:G4)", "Integer(1)"},
        {"=LOOKUP(TRUE,G1:G4)", "Boolean(true)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}
