// VLOOKUP, HLOOKUP, LOOKUP and MATCH.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "formula/functions/lookup.h"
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
        {"=VLOOKUP(Z1,A1:B1048576,1,FALSE)", "Error(NA)"},  // an empty cell is never found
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
        // A binary search over the whole range: data out of order gives what
        // the probes meet (3, 1, 2: the middle 1, then 2).
        {"=VLOOKUP(2,O1:O3,1)", "Integer(2)"},
        {"=VLOOKUP(2,O1:O3,1,FALSE)", "Integer(2)"},
        {"=VLOOKUP(1,P1:P3,1)", "Error(NA)"},
        {"=LOOKUP(30,M1:M4)", "Error(NA)"},
        {"=MATCH(25,N1:N3,-1)", "Error(NA)"},
        // An error looked up is the answer (an implicit intersection that
        // meets no cell gives #VALUE! through here).
        {"=VLOOKUP(1/0,A1:B5,2)", "Error(DivZero)"},
        {"=VLOOKUP(1/0,A1:B5,2,FALSE)", "Error(DivZero)"},
        {"=HLOOKUP(1/0,A1:B5,2)", "Error(DivZero)"},
        {"=MATCH(1/0,A1:A5,0)", "Error(DivZero)"},
        {"=MATCH(1/0,A1:A5)", "Error(DivZero)"},
        {"=LOOKUP(1/0,A1:A5)", "Error(DivZero)"},
        {"=XMATCH(1/0,A1:A5)", "Error(DivZero)"},
        {"=XLOOKUP(1/0,A1:A5,B1:B5,0)", "Error(DivZero)"},
        // Index and table checks.
        {"=VLOOKUP(2,A1:C5,0)", "Error(Value)"},
        {"=VLOOKUP(2,A1:C5,-1)", "Error(Value)"},
        {"=VLOOKUP(2,A1:C5,2.5)", "Str(\"b3\")"},
        {"=VLOOKUP(2,A1:C5,\"x\")", "Error(Value)"},
        {"=VLOOKUP(2,A1:C5,4)", "Error(Ref)"},
        {"=HLOOKUP(2,E20:I21,3)", "Error(Ref)"},
        {"=HLOOKUP(2,E20:I21,3,-\"x\")", "Error(Value)"},
        {"=VLOOKUP(1,A1,1)", "Integer(1)"}  /* a one-cell table */,
        // A single value is no table (a number finds nothing, a text is
        // #VALUE!); an array of one value is.
        {"=HLOOKUP(1,SUM(1),1)", "Error(NA)"},
        {"=HLOOKUP(\"x\",\"Nothing\",1)", "Error(Value)"},
        {"=VLOOKUP(\"Nothing\",\"Nothing\",1,FALSE)", "Error(Value)"},
        // A number or logical value as the table finds nothing.
        {"=VLOOKUP(1,5,1)", "Error(NA)"},
        {"=VLOOKUP(5,5,1,FALSE)", "Error(NA)"},
        {"=HLOOKUP(1,TRUE,1)", "Error(NA)"},
        {"=VLOOKUP(1,{1},1)", "Integer(1)"},
        {"=HLOOKUP(1,{1,2;3,4},2)", "Integer(3)"},
        {"=VLOOKUP(1,A1:B5)", "Error(Value)"},
        {"=HLOOKUP(1,E20:I21,1,1,1)", "Error(Value)"},
        // LOOKUP vectors.
        {"=LOOKUP(5,A1:A5,B1:F1)", "Empty"}  /* a row of results for a column of keys */,
        // The array form: a table taller than wide (or square) is searched
        // down its first column, a wider one along its first row; the
        // answer comes from the last column or row.
        {"=LOOKUP(5,A1:B5)", "Str(\"c\")"},
        {"=LOOKUP(2,E20:I21)", "Str(\"b3\")"},
        {"=LOOKUP(2,{1,10;2,20;3,30})", "Integer(20)"},
        {"=LOOKUP(2,{1,2;10,20})", "Integer(2)"},
        {"=LOOKUP(2,{1,2,3;\"a\",\"b\",\"c\"})", "Str(\"b\")"},
        {"=LOOKUP(0,{1,2;10,20})", "Error(NA)"},
        {"=LOOKUP(0,A1:A5)", "Error(NA)"},
        {"=LOOKUP(2,Z1:Z5)", "Error(NA)"},
        {"=LOOKUP(1)", "Error(Value)"},
        // MATCH modes.
        {"=MATCH(25,M1:M4,-1)", "Integer(3)"},
        {"=MATCH(\"b*\",K1:K3,0)", "Integer(2)"},
        {"=MATCH(\"?ANANA\",K1:K3,0)", "Integer(2)"},
        {"=MATCH(\"banana\",K1:K3,0)", "Integer(2)"},
        {"=MATCH(2,A1:A5,0)", "Integer(2)"},
        {"=MATCH(2,A1:A5,S1)", "Integer(4)"},
        // A type is read as a number: TRUE 1, FALSE and an empty argument 0.
        {"=MATCH(2,A1:A5,TRUE)", "Integer(4)"},
        {"=MATCH(2,A1:A5,FALSE)", "Integer(2)"},
        {"=MATCH(2,A1:A5,)", "Integer(2)"},
        {"=MATCH(2,A1:A5,\"1\")", "Integer(4)"},
        {"=MATCH(2,A1:A5,NA())", "Error(NA)"},
        // Only the type's sign counts.
        {"=MATCH(2,A1:A5,0.5)", "Integer(4)"},
        {"=MATCH(2,A1:A5,2)", "Integer(4)"},
        {"=MATCH(2,A1:B5)", "Error(Value)"},
        {"=MATCH(2,Z1:Z5)", "Error(NA)"},
        {"=MATCH(2,Z1:Z5,0)", "Error(NA)"},
        {"=MATCH(2,Z1:Z5,-1)", "Error(NA)"},
        {"=MATCH(1)", "Error(Value)"},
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
        // Texts in the collated order: punctuation, digits, letters with
        // their accented forms, case ignored.
        {"H1", S("!")}, {"H2", S("10")}, {"H3", S("9")}, {"H4", S("a")}, {"H5", S("É")}, {"H6", S("f")},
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
        // A probe on another kind moves to the nearest key of the lookup
        // value's kind after it ("b", 1, "a", 5: from 1 to "a").
        {"=MATCH(3,F1:F4)", "Integer(2)"},
        {"=MATCH(\"c\",F1:F4)", "Integer(3)"},
        {"=VLOOKUP(\"c\",F1:F4,1)", "Str(\"a\")"},
        {"=MATCH(FALSE,G1:G4)", "Integer(3)"},
        {"=MATCH(1.5,G1:G4)", "Integer(1)"},
        {"=LOOKUP(TRUE,G1:G4)", "Boolean(true)"},
        // Text keys in the collated order.
        {"=MATCH(\"2\",H1:H6)", "Integer(2)"},
        {"=MATCH(\"|\",H1:H6)", "Integer(1)"},
        {"=MATCH(\"A\",H1:H6)", "Integer(4)"},
        {"=MATCH(\"e\",H1:H6)", "Integer(4)"},
        {"=MATCH(\"ez\",H1:H6)", "Integer(5)"},
        {"=VLOOKUP(\"Фа\",H1:H6,1)", "Str(\"f\")"},
        {"=XMATCH(\"é\",H1:H6,0,2)", "Integer(5)"},
        {"=XMATCH(\"e\",H1:H6,-1)", "Integer(4)"},
        {"=XMATCH(\"e\",H1:H6,1)", "Integer(5)"},
        {"=XMATCH(\"E\",{\"f\";\"é\";\"É\"},1,-1)", "Integer(3)"},
        {"=XMATCH(\"e\",H1:H6,1,2)", "Integer(5)"},
        {"=MATCH(\"b\",{\"f\";\"É\";\"a\"},-1)", "Integer(2)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// The approximate lookups search data out of order as the common application
// does: halving the whole range, so the answer is what the probes meet.
TEST(FormulaLookup, ApproximateSearchesHalveTheWholeRange) {
    const auto grid = cells({
        {"A1", S("Apples")}, {"A2", S("Oranges")}, {"A3", S("Bananas")}, {"A4", S("Lemons")},
        {"B1", I(50)},       {"B2", I(20)},        {"B3", I(60)},         {"B4", I(40)},
        // Numbers, texts and a blank mixed.
        {"C1", I(1)}, {"C2", S("x")}, {"C3", I(5)}, {"C5", S("y")}, {"C6", I(2)},
        {"E1", I(9)}, {"F1", S("k")}, {"G1", I(4)}, {"H1", I(7)},
        {"E2", I(1)}, {"F2", I(2)},   {"G2", I(3)}, {"H2", I(4)},
        // Keys out of order after a text heading, numbered 1 to 10 in K.
        {"J1", S("INTEGRAL")}, {"J2", I(0)}, {"J3", I(1)}, {"J4", I(2)}, {"J5", I(534)}, {"J6", F(1e10)},
        {"J7", F(-1e10)}, {"J8", I(-534)}, {"J9", I(-2)}, {"J10", I(-1)},
        {"K1", I(1)}, {"K2", I(2)}, {"K3", I(3)}, {"K4", I(4)}, {"K5", I(5)}, {"K6", I(6)}, {"K7", I(7)},
        {"K8", I(8)}, {"K9", I(9)}, {"K10", I(10)},
        // A key row ending in a blank, and a run of equal keys probed in its middle.
        {"M10", S("INTEGRAL")}, {"N10", S("STRING")}, {"O10", S("abc")}, {"P10", I(1)},
        {"M11", I(1)}, {"N11", I(2)}, {"O11", I(3)}, {"P11", I(4)}, {"Q11", I(5)},
        {"M13", I(3)}, {"N13", I(7)}, {"O13", I(7)}, {"P13", I(7)}, {"Q13", I(1)}, {"R13", I(7)},
    });
    const FormulaCase cases[] = {
        // Probes at Oranges then Apples.
        {"=VLOOKUP(\"Apples\",A1:B4,2,TRUE)", "Integer(50)"},
        {"=VLOOKUP(\"Bananas\",A1:B4,2,TRUE)", "Integer(50)"},
        {"=VLOOKUP(\"Zebra\",A1:B4,2,TRUE)", "Integer(40)"},
        {"=VLOOKUP(\"A\",A1:B4,2,TRUE)", "Error(NA)"},
        {"=MATCH(\"Lemons\",A1:A4,1)", "Integer(1)"},
        {"=LOOKUP(\"Bananas\",A1:A4,B1:B4)", "Integer(50)"},
        // A value past every key of its kind finds the last of them.
        {"=LOOKUP(9.99E+307,C1:C6)", "Integer(2)"},
        {"=LOOKUP(\"zzz\",C1:C6)", "Str(\"y\")"},
        {"=LOOKUP(2,1/(C1:C6<>\"\"),C1:C6)", "Integer(2)"},
        {"=MATCH(0,C1:C6,1)", "Error(NA)"},
        // Across a row: probes at "k" (moved on to 4), then 7.
        {"=HLOOKUP(8,E1:H2,2,TRUE)", "Integer(4)"},
        {"=HLOOKUP(5,E1:H2,2,TRUE)", "Integer(3)"},
        {"=MATCH(8,E1:H1,-1)", "Integer(1)"},
        // A probe equal to the value ends the search (the first probe, at 534).
        {"=LOOKUP(534,J1:J10,K1:K10)", "Integer(5)"},
        {"=VLOOKUP(534,J1:K10,2)", "Integer(5)"},
        {"=MATCH(534,J1:J10,1)", "Integer(5)"},
        {"=MATCH(534,J1:J10,-1)", "Integer(5)"},
        {"=LOOKUP(2,J1:J10,K1:K10)", "Integer(4)"},
        {"=LOOKUP(-2,J1:J10,K1:K10)", "Error(NA)"},
        {"=MATCH(\"INTEGRAL\",J1:J10)", "Integer(1)"},
        // Blanks after the last key are not searched: the first probe is STRING.
        {"=HLOOKUP(\"STRING\",M10:Q11,2,TRUE)", "Integer(2)"},
        {"=HLOOKUP(\"STRING\",M10:Q11,2)", "Integer(2)"},
        {"=MATCH(\"STRING\",M10:Q10)", "Integer(2)"},
        // From an equal probe on to the last of the equal keys that follow it.
        {"=MATCH(7,M13:R13)", "Integer(4)"},
        {"=MATCH(7,M13:R13,-1)", "Integer(4)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaLookup, XlookupAndXmatch) {
    const auto grid = cells({
        {"A1", S("apple")}, {"A2", S("banana")},
        {"B1", S("apple")}, {"B2", S("banana")}, {"B3", S("Berry")},
        {"C1", I(10)}, {"C2", I(20)}, {"C3", I(30)}, {"C4", I(40)},
        {"D1", I(10)}, {"D2", I(20)}, {"D3", I(20)}, {"D4", I(30)},
        {"E1", I(20)}, {"E2", I(10)}, {"E3", I(20)}, {"E4", I(30)}, {"E5", I(20)},
        {"F1", I(30)}, {"F2", I(20)}, {"F3", I(10)},
        {"G1", I(1)}, {"G2", I(2)}, {"G3", I(3)},
        {"H1", S("x")}, {"H2", S("y")}, {"H3", S("z")}, {"H4", S("w")},
        // Sorted texts above empty cells; numbers then texts, each sorted.
        {"J1", S("a")}, {"J2", S("b")}, {"J3", S("c")}, {"J4", S("d")},
        {"K1", I(1)}, {"K2", I(5)}, {"K3", S("Apple")}, {"K4", S("cherry")}, {"K5", B(true)},
        {"L1", S("ÄPFEL")}, {"L2", S("Birne")},
    });
    const FormulaCase cases[] = {
        // Exact and wildcard modes ignore case, as "=" does.
        {"=XMATCH(\"BANANA\",A1:A2,0)", "Integer(2)"},
        {"=XMATCH(\"B*\",B1:B3,2)", "Integer(2)"},
        {"=MATCH(\"B*\",B1:B3,0)", "Integer(2)"},
        {"=XMATCH(\"?pple\",B1:B3,2,-1)", "Integer(1)"},
        {"=XMATCH(\"1*\",C1:C4,2)", "Integer(1)"},
        // A mode given as a Boolean is 1 or 0.
        {"=XMATCH(25,C1:C4,TRUE)", "Integer(3)"},
        {"=XMATCH(20,C1:C4,FALSE)", "Integer(2)"},
        {"=XLOOKUP(25,C1:C4,D1:D4,,TRUE)", "Integer(20)"},
        // Next smaller / larger, in either linear search_mode; of equal best
        // values the first met in visiting order.
        {"=XMATCH(25,C1:C4,-1)", "Integer(2)"},
        {"=XMATCH(25,C1:C4,1)", "Integer(3)"},
        {"=XMATCH(25,C1:C4,-1,-1)", "Integer(2)"},
        {"=XMATCH(25,C1:C4,1,-1)", "Integer(3)"},
        {"=XMATCH(20,D1:D4,-1,-1)", "Integer(3)"},
        {"=XMATCH(20,D1:D4,-1,1)", "Integer(2)"},
        {"=XMATCH(4.5,{3,1,4,1,5,9,2,6,5,3},1,-1)", "Integer(9)"},
        {"=XMATCH(4.5,{3,1,4,1,5,9,2,6,5,3},1,1)", "Integer(5)"},
        {"=XMATCH(3.5,{3,1,4,1,5,9,2,6,5,3},-1,-1)", "Integer(10)"},
        {"=XMATCH(3.5,{3,1,4,1,5,9,2,6,5,3},-1)", "Integer(1)"},
        {"=XLOOKUP(4.5,{3,1,4,1,5,9,2,6,5,3},{1,2,3,4,5,6,7,8,9,10},,1,-1)", "Integer(9)"},
        {"=XLOOKUP(7,{3,1,4,1,5,9,2,6,5,3},{1,2,3,4,5,6,7,8,9,10},,-1,-1)", "Integer(8)"},
        {"=XMATCH(5,C1:C4,-1)", "Error(NA)"},
        {"=XMATCH(\"x\",C1:C4,-1)", "Integer(4)"},  // numbers come before every text
        // Visiting order.
        {"=XMATCH(20,E1:E5,0,-1)", "Integer(5)"},
        {"=XMATCH(20,E1:E5,0,1)", "Integer(1)"},
        {"=XMATCH(20,E1:E5)", "Integer(1)"},
        // Binary search over an ascending list.
        {"=XMATCH(20,D1:D4,0,2)", "Integer(2)"},
        {"=XMATCH(25,D1:D4,-1,2)", "Integer(3)"},
        {"=XMATCH(25,D1:D4,1,2)", "Integer(4)"},
        {"=XMATCH(5,D1:D4,-1,2)", "Error(NA)"},
        {"=XMATCH(35,D1:D4,1,2)", "Error(NA)"},
        {"=XMATCH(35,D1:D4,-1,2)", "Integer(4)"},
        {"=XMATCH(25,D1:D4,0,2)", "Error(NA)"},
        // ... and a descending one.
        {"=XMATCH(20,F1:F3,0,2)", "Error(NA)"},
        {"=XMATCH(25,F1:F3,-1,-2)", "Integer(2)"},
        {"=XMATCH(25,F1:F3,1,-2)", "Integer(1)"},
        {"=XMATCH(5,F1:F3,1,-2)", "Integer(3)"},
        {"=XMATCH(5,F1:F3,-1,-2)", "Error(NA)"},
        // Binary search stops at the last stored key and stays within the
        // lookup value's kind, texts ignoring case.
        {"=XMATCH(\"c\",J1:J10,0,2)", "Integer(3)"},
        {"=XMATCH(\"C\",J1:J1000000,0,2)", "Integer(3)"},
        {"=XMATCH(\"bb\",J1:J10,-1,2)", "Integer(2)"},
        {"=XMATCH(\"bb\",J1:J10,1,2)", "Integer(3)"},
        {"=XMATCH(\"zz\",J1:J10,1,2)", "Error(NA)"},
        {"=XMATCH(\"CHERRY\",K1:K5,0,2)", "Integer(4)"},
        {"=XMATCH(\"b\",K1:K5,1,2)", "Integer(4)"},
        {"=XMATCH(3,K1:K5,1,2)", "Integer(2)"},
        {"=XMATCH(9,K1:K5,-1,2)", "Integer(2)"},
        {"=XMATCH(TRUE,K1:K5,0,2)", "Integer(5)"},
        {"=XMATCH(NA(),K1:K5,0,2)", "Error(NA)"},
        {"=XMATCH(\"äpfel\",L1:L2,0,2)", "Integer(1)"},
        {"=XMATCH(1,Z1:Z5,0,2)", "Error(NA)"},
        // XLOOKUP answers from the return list, or the fallback.
        {"=XLOOKUP(2,G1:G3,H1:H3)", "Str(\"y\")"},
        {"=XLOOKUP(3,G1:G3,H1:H3,\"none\",0,-1)", "Str(\"z\")"},
        {"=XLOOKUP(99,G1:G3,H1:H3,\"none\")", "Str(\"none\")"},
        {"=XLOOKUP(99,G1:G3,H1:H3)", "Error(NA)"},
        {"=XLOOKUP(25,F1:F3,G1:G3,\"none\",0,2)", "Str(\"none\")"},  // unsorted: not refused
        {"=XLOOKUP(25,F1:F3,G1:G3,\"none\",0,-2)", "Str(\"none\")"},
        {"=XLOOKUP(25,F1:F3,G1:G3,\"none\",1,-2)", "Integer(1)"},
        {"=XLOOKUP(1,G1:G3,H1:H4)", "Error(Value)"},
        {"=XLOOKUP(31,C1:D2,H1:H4)", "Error(NA)"},
        {"=XLOOKUP(20,C1:D2,H1:H4)", "Str(\"z\")"},
        {"=XLOOKUP(2,G1:G3,H1:H3,1/0)", "Str(\"y\")"},
        {"=XLOOKUP(2,G1:G3,H1:H3,\"x\"+0)", "Str(\"y\")"},
        // Left empty: search_mode 1, if_not_found not given, match_mode 0.
        {"=XLOOKUP(2,G1:G3,H1:H3,\"none\",0,)", "Str(\"y\")"},
        {"=XMATCH(2,G1:G3,0,)", "Integer(2)"},
        {"=XMATCH(2,G1:G3,,)", "Integer(2)"},
        {"=XLOOKUP(9,G1:G3,H1:H3,,0)", "Error(NA)"},
        {"=XLOOKUP(9,G1:G3,H1:H3,)", "Error(NA)"},
        // Modes.
        {"=XLOOKUP(2,G1:G3,H1:H3,,0.5)", "Str(\"y\")"},
        {"=XLOOKUP(2,G1:G3,H1:H3,,\"x\")", "Error(Value)"},
        {"=XLOOKUP(2,G1:G3,H1:H3,,\"1\")", "Str(\"y\")"},
        {"=XMATCH(2,G1:G3,0,1.5)", "Integer(2)"},  // the search mode is truncated
        {"=XLOOKUP(2,G1:G3,H1:H3,,4)", "Error(Value)"},
        {"=XMATCH(2,G1:G3,4)", "Error(Value)"},
        {"=XMATCH(2,G1:G3,3,2)", "Error(Value)"},
        {"=XMATCH(2,G1:G3,0,3)", "Error(Value)"},
        {"=XLOOKUP(2,G1:G3,H1:H3,,0,0)", "Error(Value)"},
        {"=XMATCH(2,G1:G3,2,2)", "Error(Value)"},
        {"=XLOOKUP(2,G1:G3,H1:H3,,2,-2)", "Error(Value)"},
        {"=XMATCH(2,C1:D4)", "Error(Value)"},
        {"=XMATCH(2)", "Error(Value)"},
        {"=XLOOKUP(2,G1:G3)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// XLOOKUP answers the return array's row along a column of keys and its
// column along a row of keys; a one-column or one-row return array gives
// one value, as before.
TEST(FormulaLookup, XlookupReturnsRowsAndColumns) {
    const auto grid = cells({
        {"A1", S("East")}, {"A2", S("West")}, {"B1", I(3)}, {"C1", I(4)}, {"B2", I(5)}, {"C2", I(6)},
        {"E1", S("East")}, {"F1", S("West")}, {"E2", I(3)}, {"F2", I(5)}, {"E3", I(4)}, {"F3", I(6)},
    });
    const FormulaCase cases[] = {
        {"=XLOOKUP(\"East\",A1:A2,B1:C2)", "1x2 Array([Integer(3), Integer(4)])"},
        {"=SUM(XLOOKUP(\"East\",A1:A2,B1:C2))", "Integer(7)"},
        {"=XLOOKUP(\"west\",A1:A2,B1:C2)", "1x2 Array([Integer(5), Integer(6)])"},
        {"=XLOOKUP(\"West\",A1:A2,B1:C2,,0,-1)", "1x2 Array([Integer(5), Integer(6)])"},
        {"=XLOOKUP(\"East\",A1:A2,B1:C2,,0,2)", "1x2 Array([Integer(3), Integer(4)])"},
        {"=XLOOKUP(\"West\",A:A,B:C)", "1x2 Array([Integer(5), Integer(6)])"},
        {"=XLOOKUP(\"East\",A1,B1:C1)", "1x2 Array([Integer(3), Integer(4)])"},
        {"=XLOOKUP(\"East\",E1:F1,E2:F3)", "2x1 Array([Integer(3), Integer(4)])"},
        {"=SUM(XLOOKUP(\"West\",E1:F1,E2:F3))", "Integer(11)"},
        {"=XLOOKUP(\"East\",A1:A2,{1,2;3,4})", "1x2 Array([Integer(1), Integer(2)])"},
        {"=XLOOKUP(\"West\",E1:F1,{1,2;3,4})", "2x1 Array([Integer(2), Integer(4)])"},
        // One column or row of results: one value.
        {"=XLOOKUP(\"West\",A1:A2,C1:C2)", "Integer(6)"},
        {"=XLOOKUP(\"West\",E1:F1,E3:F3)", "Integer(6)"},
        {"=XLOOKUP(5,B1:B2,A1:A2)", "Str(\"West\")"},
        // Not found: the fallback as given, else #N/A; shapes that do not fit: #VALUE!.
        {"=XLOOKUP(\"North\",A1:A2,B1:C2,\"none\")", "Str(\"none\")"},
        {"=XLOOKUP(\"North\",A1:A2,B1:C2)", "Error(NA)"},
        {"=XLOOKUP(\"East\",A1:A2,B1:C3)", "Error(Value)"},
        {"=XLOOKUP(\"East\",E1:F1,E2:G3)", "Error(Value)"},
        {"=XLOOKUP(\"North\",A1:A2,B1:C3,\"none\")", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shaped(c.formula, grid), c.expected) << c.formula;
}

// XLOOKUP gives a reference to the cells it picks, as INDEX does: a lookup
// reading it reads those cells (a two-way lookup nested in one), the range
// operator joins two, and one picked cell is read as a reference reads it.
TEST(FormulaLookup, XlookupGivesAReferenceToWhatItPicks) {
    const auto grid = cells({
        {"A1", S("id")}, {"B1", S("qty")}, {"C1", S("note")},
        {"A2", I(7)}, {"B2", I(70)}, {"C2", S("5")},
        {"A3", I(8)}, {"B3", I(80)}, {"C3", B(true)},
        {"A4", I(9)}, {"B4", I(90)}, {"C4", S("x")},
    });
    const FormulaCase cases[] = {
        {"=XLOOKUP(8,A2:A4,XLOOKUP(\"qty\",A1:C1,A2:C4))", "Integer(80)"},
        {"=XLOOKUP(9,A2:A4,XLOOKUP(\"note\",A1:C1,A2:C4),\"none\",0,-1)", "Str(\"x\")"},
        {"=XMATCH(90,XLOOKUP(\"qty\",A1:C1,A2:C4))", "Integer(3)"},
        {"=XLOOKUP(6,A2:A4,XLOOKUP(\"qty\",A1:C1,A2:C4),\"none\")", "Str(\"none\")"},
        {"=SUM(XLOOKUP(7,A2:A4,B2:B4):XLOOKUP(9,A2:A4,B2:B4))", "Integer(240)"},
        {"=SUM(XLOOKUP(7,A2:A4,A2:C4):XLOOKUP(8,A2:A4,A2:C4))", "Integer(165)"},
        {"=ISREF(XLOOKUP(7,A2:A4,B2:B4))", "Boolean(true)"},
        {"=ISREF(XLOOKUP(7,A2:A4,{1;2;3}))", "Boolean(false)"},
        {"=COUNTIF(XLOOKUP(\"qty\",A1:C1,A2:C4),\">75\")", "Integer(2)"},
        // A picked cell holding a text or a logical value counts as a
        // cell's does: SUM passes it over.
        {"=SUM(XLOOKUP(7,A2:A4,C2:C4))", "Integer(0)"},
        {"=SUM(XLOOKUP(8,A2:A4,C2:C4))", "Integer(0)"},
        {"=XLOOKUP(8,A2:A4,C2:C4)", "Boolean(true)"},
        {"=XLOOKUP(7,A2:A4,A2:C4)", "1x3 Array([Integer(7), Integer(70), Str(\"5\")])"},
    };
    for (const auto& c : cases) EXPECT_EQ(shaped(c.formula, grid), c.expected) << c.formula;
}

// XLOOKUP's and XMATCH's nearest (match mode -1, 1) and binary searches
// order numbers before texts before Booleans, blanks and errors taking no
// part; a binary search halves what it is given, sorted or not.
TEST(FormulaLookup, XlookupOrdersKindsNumberTextLogical) {
    const auto grid = cells({
        // The keys 2, TRUE, "ala" with their answers; a list sorted across
        // kinds (P) and its reverse (Q); negatives then a text (L) and
        // around zero (N) for an empty lookup value; an unsorted list (R).
        {"K1", I(2)}, {"K2", B(true)}, {"K3", S("ala")}, {"M1", S("n")}, {"M2", S("t")}, {"M3", S("a")},
        {"P1", I(1)}, {"P2", I(3)}, {"P3", S("apple")}, {"P4", S("kiwi")}, {"P5", B(false)}, {"P6", B(true)},
        {"Q1", B(true)}, {"Q2", B(false)}, {"Q3", S("kiwi")}, {"Q4", S("apple")}, {"Q5", I(3)}, {"Q6", I(1)},
        {"L1", I(-3)}, {"L2", I(-1)}, {"L3", S("t")}, {"N1", I(-3)}, {"N2", I(-1)}, {"N3", I(2)}, {"N4", I(5)},
        {"O1", S("l1")}, {"O2", S("l2")}, {"O3", S("l3")}, {"O4", S("l4")},
        {"R1", I(30)}, {"R2", I(10)}, {"R3", I(20)}, {"R5", Variant::error(ExcelError::NA)},
    });
    const FormulaCase cases[] = {
        {"=XLOOKUP(1.8,K1:K3,M1:M3,,-1)", "Error(NA)"},
        {"=XLOOKUP(1.8,K1:K3,M1:M3,,1)", "Str(\"n\")"},
        {"=XLOOKUP(2.5,K1:K3,M1:M3,,1)", "Str(\"a\")"},  // a text is above every number
        {"=XLOOKUP(2.5,K1:K3,M1:M3,,-1)", "Str(\"n\")"},
        {"=XLOOKUP(\"b\",K1:K3,M1:M3,,-1)", "Str(\"a\")"},
        {"=XLOOKUP(\"b\",K1:K3,M1:M3,,1)", "Str(\"t\")"},  // TRUE is above every text
        {"=XLOOKUP(\"A\",K1:K3,M1:M3,,-1)", "Str(\"n\")"},  // a number is below every text
        {"=XLOOKUP(FALSE,K1:K3,M1:M3,,-1)", "Str(\"a\")"},
        {"=XLOOKUP(TRUE,K1:K3,M1:M3,,1)", "Str(\"t\")"},
        {"=XLOOKUP(TRUE,K1:K3,M1:M3,,-1,-1)", "Str(\"t\")"},
        {"=XMATCH(\"zz\",K1:K3,1)", "Integer(2)"},
        // Binary search over a list sorted across kinds, and over its reverse.
        {"=XMATCH(2,P1:P6,1,2)", "Integer(2)"},
        {"=XMATCH(5,P1:P6,1,2)", "Integer(3)"},
        {"=XMATCH(5,P1:P6,-1,2)", "Integer(2)"},
        {"=XMATCH(\"b\",P1:P6,-1,2)", "Integer(3)"},
        {"=XMATCH(\"z\",P1:P6,1,2)", "Integer(5)"},
        {"=XMATCH(TRUE,P1:P6,0,2)", "Integer(6)"},
        {"=XMATCH(\"KIWI\",P1:P6,0,2)", "Integer(4)"},
        {"=XMATCH(0,P1:P6,-1,2)", "Error(NA)"},
        {"=XMATCH(5,Q1:Q6,1,-2)", "Integer(4)"},
        {"=XMATCH(5,Q1:Q6,-1,-2)", "Integer(5)"},
        {"=XMATCH(\"b\",Q1:Q6,1,-2)", "Integer(3)"},
        {"=XMATCH(FALSE,Q1:Q6,0,-2)", "Integer(2)"},
        // An empty lookup value finds the first empty cell (of a whole
        // column, the first past its data); without one it is 0, the first
        // key at or above it.
        {"=XLOOKUP(,N:N,O:O,,1,2)", "Empty"},
        {"=XMATCH(,N:N,1,2)", "Integer(5)"},
        {"=XMATCH(,L:L,-1,-2)", "Integer(4)"},
        {"=XLOOKUP(,L1:L3,O1:O3,,1,2)", "Str(\"l3\")"},
        {"=XLOOKUP(,L1:L3,O1:O3,,-1,2)", "Str(\"l2\")"},
        {"=XLOOKUP(,N1:N4,O1:O4,,1)", "Str(\"l3\")"},
        {"=XMATCH(,N:N,1)", "Integer(5)"},
        {"=XMATCH(,N:N,-1,-1)", "Integer(1048576)"},
        // Unsorted data is halved as it stands: 20 is met, 30 is not.
        {"=XMATCH(20,R1:R3,0,2)", "Integer(3)"},
        {"=XMATCH(30,R1:R3,0,2)", "Error(NA)"},
        {"=XMATCH(30,R1:R5,0)", "Integer(1)"},
        {"=XMATCH(25,R1:R5,-1)", "Integer(3)"},  // the error and the blank take no part
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Match mode 3: the lookup value is a regular expression, found anywhere in
// a value's text, letter case told apart unless the pattern says otherwise.
TEST(FormulaLookup, XlookupRegularExpressionMode) {
    const auto grid = cells({
        {"S1", S("apple")}, {"S2", S("Banana")}, {"S3", S("cherry")}, {"S4", I(123)}, {"S5", B(true)},
        {"T1", I(1)}, {"T2", I(2)}, {"T3", I(3)}, {"T4", I(4)}, {"T5", I(5)}, {"T6", I(6)},
        {"U1", S("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!")},
    });
    const FormulaCase cases[] = {
        {"=XMATCH(\"an\",S1:S6,3)", "Integer(2)"},
        {"=XMATCH(\"^b\",S1:S6,3)", "Error(NA)"},
        {"=XMATCH(\"(?i)^b\",S1:S6,3)", "Integer(2)"},
        {"=XMATCH(\"^\\d+$\",S1:S6,3)", "Integer(4)"},
        {"=XMATCH(\"RUE\",S1:S6,3)", "Integer(5)"},
        {"=XMATCH(\"a\",S1:S6,3)", "Integer(1)"},
        {"=XMATCH(\"a\",S1:S6,3,-1)", "Integer(2)"},
        {"=XMATCH(\"x\",S1:S6,3)", "Error(NA)"},
        {"=XLOOKUP(\"^c\",S1:S6,T1:T6,,3)", "Integer(3)"},
        {"=XLOOKUP(\"^z\",S1:S6,T1:T6,\"none\",3)", "Str(\"none\")"},
        {"=XLOOKUP(\"rr\",{\"ab\",\"cherry\"},{1,2},,3)", "Integer(2)"},
        // An invalid pattern, binary search, and a search past the limits.
        {"=XMATCH(\"(\",S1:S6,3)", "Error(Value)"},
        {"=XMATCH(\"a\",S1:S6,3,2)", "Error(Value)"},
        {"=XLOOKUP(\"a\",S1:S6,T1:T6,,3,-2)", "Error(Value)"},
        {"=XMATCH(\"(a+)+$\",U1,3)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Blanks in exact searches: an empty lookup value of MATCH 0, VLOOKUP and
// HLOOKUP FALSE is 0, and an empty cell of the searched list is found by
// nothing. XLOOKUP and XMATCH never take an empty cell for 0 either; their
// empty lookup value finds an empty cell.
TEST(FormulaLookup, ExactSearchesAndBlanks) {
    const auto grid = cells({
        // C1:C3 1, blank, 2 and F1:F3 1, 0, 2 (D and G their answers); the
        // neighbours "", FALSE, 0, "x" below a blank in I2:I5 (J1:J5 answers);
        // a row 1, blank, 0 in L10:N10 over "p", "q", "r". E1 stays blank.
        {"C1", I(1)}, {"C3", I(2)}, {"D1", S("one")}, {"D2", S("blank")}, {"D3", S("two")},
        {"F1", I(1)}, {"F2", I(0)}, {"F3", I(2)}, {"G1", S("one")}, {"G2", S("zero")}, {"G3", S("two")},
        {"I2", S("")}, {"I3", B(false)}, {"I4", I(0)}, {"I5", S("x")},
        {"J1", I(1)}, {"J2", I(2)}, {"J3", I(3)}, {"J4", I(4)}, {"J5", I(5)},
        {"L10", I(1)}, {"N10", I(0)}, {"L11", S("p")}, {"M11", S("q")}, {"N11", S("r")},
    });
    const FormulaCase cases[] = {
        {"=MATCH(E1,C1:C3,0)", "Error(NA)"},
        {"=MATCH(E1,F1:F3,0)", "Integer(2)"},
        {"=MATCH(,F1:F3,0)", "Integer(2)"},  // an argument written empty too
        {"=MATCH(0,C1:C3,0)", "Error(NA)"},
        {"=MATCH(\"\",C1:C3,0)", "Error(NA)"},
        {"=MATCH(FALSE,C1:C3,0)", "Error(NA)"},
        {"=VLOOKUP(E1,C1:D3,2,FALSE)", "Error(NA)"},
        {"=VLOOKUP(E1,F1:G3,2,FALSE)", "Str(\"zero\")"},
        {"=HLOOKUP(E1,L10:N11,2,FALSE)", "Str(\"r\")"},
        {"=HLOOKUP(E1,L10:M11,2,FALSE)", "Error(NA)"},
        // Each neighbour finds only itself: the blank above them never.
        {"=VLOOKUP(E1,I1:J5,2,FALSE)", "Integer(4)"},
        {"=VLOOKUP(\"\",I1:J5,2,FALSE)", "Integer(2)"},
        {"=VLOOKUP(FALSE,I1:J5,2,FALSE)", "Integer(3)"},
        {"=VLOOKUP(0,I1:J5,2,FALSE)", "Integer(4)"},
        {"=MATCH(E1,I1:I3,0)", "Error(NA)"},
        {"=MATCH(\"*\",I1:I5,0)", "Integer(2)"},  // a pattern matches texts only
        // A whole column read in place: its empty rows are no candidates.
        {"=MATCH(E1,C:C,0)", "Error(NA)"},
        {"=MATCH(E1,F:F,0)", "Integer(2)"},
        // XMATCH and XLOOKUP: 0 and the nearest values pass over the blank.
        {"=XMATCH(0,C1:C3)", "Error(NA)"},
        {"=XMATCH(0,C1:C3,-1)", "Error(NA)"},
        {"=XMATCH(0,C1:C3,1)", "Integer(1)"},
        {"=XMATCH(-1,C1:C3,1,-1)", "Integer(1)"},
        {"=XMATCH(0,C1:C3,0,2)", "Error(NA)"},
        {"=XMATCH(0,F1:F3)", "Integer(2)"},
        {"=XLOOKUP(0,C1:C3,D1:D3,\"none\")", "Str(\"none\")"},
        {"=XLOOKUP(0.5,C1:C3,D1:D3,\"none\",-1)", "Str(\"none\")"},
        {"=XLOOKUP(\"\",I1:I5,J1:J5)", "Integer(2)"},
        {"=XLOOKUP(FALSE,I1:I5,J1:J5)", "Integer(3)"},
        // An empty lookup value finds the first empty cell, and no 0.
        {"=XMATCH(E1,C1:C3)", "Integer(2)"},
        {"=XMATCH(E1,F1:F3)", "Error(NA)"},
        {"=XLOOKUP(E1,I1:I5,J1:J5)", "Integer(1)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// The binary search the macro bridge calls: no position for an empty list
// whatever the mode; a position always inside the list; an unsupported mode
// fails with its message.
// Binary search is a lower bound, the first key not below the value; a
// descending list (-2) is searched as its reverse. So among equal keys 2
// lands on the first and -2 on the last, and an omitted lookup value finds
// the first empty cell.
TEST(FormulaLookup, XlookupBinaryRuns) {
    // A1:B11 keys 9, 8, 7, 7, 7, 6, 5, 5, 5 labelled aa ... h, then two
    // blanks; C1:D9 the same keys ascending (5, 5, 5, 6, 7, 7, 7, 8, 9).
    const char* labels[] = {"aa", "a", "b", "c", "d", "e", "f", "g", "h"};
    const int64_t keys[] = {9, 8, 7, 7, 7, 6, 5, 5, 5};
    formula::CellMap grid;
    for (uint32_t i = 0; i < 9; ++i) {
        grid.set(i + 1, 1, verdamo_types::CellContent{I(keys[i]), std::nullopt});
        grid.set(i + 1, 2, verdamo_types::CellContent{S(labels[i]), std::nullopt});
        grid.set(i + 1, 3, verdamo_types::CellContent{I(keys[8 - i]), std::nullopt});
        grid.set(i + 1, 4, verdamo_types::CellContent{S(labels[8 - i]), std::nullopt});
    }
    grid.set(10, 2, verdamo_types::CellContent{S("blank"), std::nullopt});
    const FormulaCase cases[] = {
        {"=XLOOKUP(5,A1:A11,B1:B11,,0,-2)", "Str(\"h\")"},
        {"=XLOOKUP(7,A1:A11,B1:B11,,0,-2)", "Str(\"d\")"},
        {"=XLOOKUP(9,A1:A11,B1:B11,,0,-2)", "Str(\"aa\")"},
        {"=XMATCH(7,A1:A9,0,-2)", "Integer(5)"},
        {"=XMATCH(5,A1:A9,0,-2)", "Integer(9)"},
        {"=XLOOKUP(7,C1:C9,D1:D9,,0,2)", "Str(\"d\")"},  // the first 7 of the reverse
        {"=XMATCH(5,C1:C9,0,2)", "Integer(1)"},
        {"=XMATCH(7,C1:C9,0,2)", "Integer(5)"},
        // Nearest values: the same as before among unequal keys.
        {"=XLOOKUP(6.5,A1:A9,B1:B9,,-1,-2)", "Str(\"e\")"},
        {"=XLOOKUP(6.5,A1:A9,B1:B9,,1,-2)", "Str(\"d\")"},
        {"=XLOOKUP(7,A1:A9,B1:B9,,1,-2)", "Str(\"d\")"},
        {"=XLOOKUP(4,A1:A9,B1:B9,,1,-2)", "Str(\"h\")"},
        {"=XLOOKUP(4,A1:A9,B1:B9,,-1,-2)", "Error(NA)"},
        {"=XLOOKUP(10,A1:A9,B1:B9,,-1,-2)", "Str(\"aa\")"},
        {"=XMATCH(6.5,C1:C9,-1,2)", "Integer(4)"},
        {"=XMATCH(6.5,C1:C9,1,2)", "Integer(5)"},
        // An omitted lookup value: the first empty cell.
        {"=XLOOKUP(,A1:A11,B1:B11,,0,-2)", "Str(\"blank\")"},
        {"=XLOOKUP(,A1:A11,B1:B11,,0,2)", "Str(\"blank\")"},
        {"=XMATCH(,A1:A11,0,2)", "Integer(10)"},
        {"=XMATCH(,A1:A11,-1)", "Integer(10)"},
        {"=XMATCH(,A1:A11,1,-1)", "Integer(11)"},
        {"=XMATCH(,A1:A9,0,2)", "Error(NA)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaLookup, XlookupBinaryIndexContract) {
    using formula::eval::xlookup_binary_index;
    const Variant E;
    const std::vector<Variant> none;
    const std::vector<Variant> up = {I(10), I(20), I(20), I(30)};
    const std::vector<Variant> down = {I(30), I(20), I(10)};
    const std::vector<Variant> mixed = {I(1), E, I(5), S("apple"), S("Cherry"), B(false), E};
    struct Case {
        const std::vector<Variant>* list;
        Variant wanted;
        bool ascending;
        int32_t mode;
        const char* expected;  // position, "none" or the failure
    };
    const Case cases[] = {
        {&none, I(1), true, 0, "none"},
        {&none, I(1), false, 7, "none"},
        {&none, S("x"), true, -9, "none"},
        {&up, I(20), true, 0, "1"},
        {&up, I(25), true, -1, "2"},
        {&up, I(25), true, 1, "3"},
        {&up, I(5), true, -1, "none"},
        {&up, I(5), true, 1, "0"},
        {&up, I(35), true, 1, "none"},
        {&up, I(35), true, -1, "3"},
        {&up, F(30.0), true, 0, "3"},
        {&down, I(25), false, -1, "1"},
        {&down, I(25), false, 1, "0"},
        {&down, I(5), false, 1, "2"},
        {&down, I(35), false, -1, "0"},
        {&down, I(35), false, 1, "none"},
        {&mixed, I(4), true, -1, "0"},
        {&mixed, I(9), true, 1, "3"},  // numbers before texts: "apple" is the next larger
        {&mixed, I(9), true, -1, "2"},
        {&mixed, E, true, 1, "1"},  // the first Empty value
        {&mixed, E, false, 0, "1"},
        {&up, E, true, 1, "0"},      // none: the number 0
        {&mixed, S("b"), true, 1, "4"},
        {&mixed, S("APPLE"), true, 0, "3"},
        {&mixed, S("zebra"), true, -1, "4"},
        {&mixed, B(true), true, -1, "5"},
        {&mixed, B(true), true, 1, "none"},
        {&mixed, Variant::error(ExcelError::NA), true, 0, "none"},
        {&up, I(20), true, 2, "ERR XLOOKUP: unsupported match_mode 2"},
        {&up, S("x"), false, -2, "ERR XLOOKUP: unsupported match_mode -2"},
        {&down, F(std::nan("")), false, 0, "ERR Cannot compare NaN values"},
    };
    for (const auto& c : cases) {
        const auto r = xlookup_binary_index(*c.list, c.wanted, c.ascending, c.mode);
        const std::string got = !r ? "ERR " + r.error() : *r ? std::to_string(**r) : "none";
        EXPECT_EQ(got, c.expected) << verdamo_types::debug_text(c.wanted) << " mode " << c.mode;
        if (r && *r) {
            EXPECT_LT(**r, c.list->size());
        }
    }
}

// A searched range is read in place: cell by cell where the sheet is dense,
// by its stored cells where it is sparse. Both, and the same values gathered
// into an array, give the same answers.
TEST(FormulaLookup, RangesReadInPlaceAgreeWithGatheredValues) {
    std::mt19937 rng(2024);
    const Variant pool[] = {I(1), I(2), I(3), F(2.5), S("a"), S("B"), S("c"), B(true), B(false),
                            Variant::error(ExcelError::NA)};
    const char* wanted[] = {"2", "2.7", "0", "9", "\"b\"", "\"A\"", "\"*\"", "\"?\"", "TRUE", "Z99"};
    const char* forms[] = {"MATCH({v},{r},0)",      "MATCH({v},{r},1)",      "MATCH({v},{r},-1)",
                           "XMATCH({v},{r},0,1)",   "XMATCH({v},{r},0,-1)",  "XMATCH({v},{r},-1,1)",
                           "XMATCH({v},{r},1,-1)",  "XMATCH({v},{r},2,1)",   "XMATCH({v},{r},2,-1)",
                           "XMATCH({v},{r},-1,2)",  "XMATCH({v},{r},1,-2)",  "XMATCH({v},{r},0,2)",
                           "XMATCH({v},{r},3,-1)",  "XMATCH({v},{r},1,1)",
                           "LOOKUP({v},{r})",       "XLOOKUP({v},{r},{r},\"-\",0,-1)"};
    for (int trial = 0; trial < 40; ++trial) {
        formula::CellMap sparse;
        const uint32_t n = 20;
        for (uint32_t r = 1; r <= n; ++r)
            if (rng() % 3) sparse.set(r, 1, {pool[rng() % std::size(pool)], std::nullopt});
        if (trial % 2) {
            // Sorted runs make the approximate and binary searches find things.
            std::vector<Variant> column;
            for (uint32_t r = 1; r <= n; ++r) column.push_back(rng() % 3 ? I(int64_t(r / 2)) : Variant());
            sparse.clear();
            for (uint32_t r = 1; r <= n; ++r)
                if (!column[r - 1].is_empty()) sparse.set(r, 1, {column[r - 1], std::nullopt});
        }
        formula::CellMap dense = sparse;
        for (uint32_t r = 1; r <= 40; ++r) dense.set(r, 5, {I(0), std::nullopt});
        for (const char* form : forms) {
            for (const char* v : wanted) {
                auto make = [&](const std::string& range) {
                    std::string f = std::string("=") + form;
                    for (size_t p; (p = f.find("{v}")) != std::string::npos;) f.replace(p, 3, v);
                    for (size_t p; (p = f.find("{r}")) != std::string::npos;) f.replace(p, 3, range);
                    return f;
                };
                const std::string in_place = run(make("A1:A20"), dense);
                EXPECT_EQ(run(make("A1:A20"), sparse), in_place) << make("A1:A20");
                EXPECT_EQ(run(make("CHOOSE(1,A1:A20)"), dense), in_place) << make("A1:A20");
            }
        }
    }
}
