// GROUPBY and PIVOTBY: grouping, aggregates, headers, totals, sorts, filters
// and layouts; then hashed grouping and indexed selection against a plain
// transcription of the linear algorithms on random mixed tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/functions/arrays.h"
#include "formula_arrays_cells.h"
#include "types/unicode.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

Variant D(int64_t serial) { return Variant(verdamo_types::Date{serial}); }

formula::CellMap sales_grid() {
    return cells({
        // A1:D9: a header row, then region, item, sales, quantity; "east"
        // groups with "East".
        {"A1", S("Region")}, {"B1", S("Item")}, {"C1", S("Sales")}, {"D1", S("Qty")},
        {"A2", S("East")}, {"B2", S("a")}, {"C2", I(10)}, {"D2", I(1)},
        {"A3", S("West")}, {"B3", S("a")}, {"C3", I(20)}, {"D3", I(2)},
        {"A4", S("East")}, {"B4", S("b")}, {"C4", I(5)}, {"D4", I(3)},
        {"A5", S("West")}, {"B5", S("a")}, {"C5", I(7)}, {"D5", I(4)},
        {"A6", S("east")}, {"B6", S("b")}, {"C6", I(1)}, {"D6", I(5)},
        {"A7", S("North")}, {"B7", S("a")}, {"C7", I(2)}, {"D7", I(6)},
        {"A8", S("West")}, {"B8", S("b")}, {"C8", I(3)}, {"D8", I(7)},
        {"A9", S("East")}, {"B9", S("a")}, {"C9", I(4)}, {"D9", I(8)},
        // F1:F6 keys of several kinds, G1:G6 values; "x" holds text only.
        {"F1", S("a")}, {"F2", S("A")}, {"F3", F(1.0)}, {"F4", I(1)}, {"F5", D(1)}, {"F6", S("x")},
        {"G1", I(1)}, {"G2", I(2)}, {"G3", I(3)}, {"G4", I(4)}, {"G5", I(5)}, {"G6", S("t")},
        // H1:I2 = k 1.5 / k 2.5; H3:I4 = k 2 / k 4.
        {"H1", S("k")}, {"I1", F(1.5)}, {"H2", S("k")}, {"I2", F(2.5)},
        {"H3", S("k")}, {"I3", I(2)}, {"H4", S("k")}, {"I4", I(4)},
        // J1:J3 = 10, 9, 100 and K1:K3 = "b", "C", "a" (sort keys), L1:L3 values.
        {"J1", I(10)}, {"J2", I(9)}, {"J3", I(100)},
        {"K1", S("b")}, {"K2", S("C")}, {"K3", S("a")},
        {"L1", I(1)}, {"L2", I(2)}, {"L3", I(3)},
        // M1 holds the text SUM; N1:N3 error keys and a number.
        {"M1", S("SUM")},
        {"N1", Variant::error(ExcelError::NA)}, {"N2", Variant::error(ExcelError::NA)}, {"N3", I(1)},
        // P1:S7: year and quarter, rep, amount (powers of two tell the
        // rows apart in every sum).
        {"P1", S("Year")}, {"Q1", S("Qtr")}, {"R1", S("Rep")}, {"S1", S("Amt")},
        {"P2", I(2023)}, {"Q2", S("Q1")}, {"R2", S("x")}, {"S2", I(1)},
        {"P3", I(2023)}, {"Q3", S("Q2")}, {"R3", S("y")}, {"S3", I(2)},
        {"P4", I(2024)}, {"Q4", S("Q1")}, {"R4", S("x")}, {"S4", I(4)},
        {"P5", I(2024)}, {"Q5", S("Q2")}, {"R5", S("x")}, {"S5", I(8)},
        {"P6", I(2023)}, {"Q6", S("Q1")}, {"R6", S("y")}, {"S6", I(16)},
        {"P7", I(2024)}, {"Q7", S("Q2")}, {"R7", S("y")}, {"S7", I(32)},
        // U1:W6: shares; column z sums to 0.
        {"U1", S("p")}, {"V1", S("u")}, {"W1", I(1)},
        {"U2", S("q")}, {"V2", S("u")}, {"W2", I(3)},
        {"U3", S("p")}, {"V3", S("v")}, {"W3", I(2)},
        {"U4", S("q")}, {"V4", S("v")}, {"W4", I(2)},
        {"U5", S("p")}, {"V5", S("z")}, {"W5", I(0)},
        // X1 holds a two-element array: X1:X2 gathers three values for two cells.
        {"X1", Variant(verdamo_types::Array::list({I(1), I(2)}))}, {"X2", I(3)},
        {"U6", S("q")}, {"V6", S("z")}, {"W6", I(0)},
    });
}

}  // namespace

TEST(FormulaArraysGroup, Groupby) {
    const FormulaCase cases[] = {
        // One row per key in order of first appearance; no header, total or sort.
        {"=GROUPBY(A2:A9,C2:C9,SUM)", "3x2: \"East\", 20, \"West\", 30, \"North\", 2"},
        // "a"/"A" one group (first spelling); 1.0, 1 and Date 1 one (all numbers).
        {"=GROUPBY(F1:F6,G1:G6,SUM)", "3x2: \"a\", 3, 1.0, 12, \"x\", 0"},
        {"=GROUPBY(F1:F6,G1:G6,AVERAGE)", "3x2: \"a\", 1.5, 1.0, 4.0, \"x\", #DIV/0!"},
        {"=GROUPBY(F1:F6,G1:G6,MAX)", "3x2: \"a\", 2, 1.0, 5, \"x\", 0"},
        {"=GROUPBY(F1:F6,G1:G6,MIN)", "3x2: \"a\", 1, 1.0, 3, \"x\", 0"},
        {"=GROUPBY(F1:F6,G1:G6,HSTACK(COUNT,COUNTA,PRODUCT))",
         "3x4: \"a\", 2, 2, 2, 1.0, 3, 3, 60, \"x\", 0, 1, 1"},
        // The whole-number rule: 1.5 + 2.5 is Integer 4; AVERAGE stays Float.
        {"=GROUPBY(H1:H2,I1:I2,SUM)", "1x2: \"k\", 4"},
        {"=GROUPBY(H3:H4,I3:I4,AVERAGE)", "1x2: \"k\", 3.0"},
        // Error keys equal nothing: each row its own group.
        {"=GROUPBY(N1:N3,G1:G3,SUM)", "3x2: #N/A, 1, #N/A, 2, 1, 3"},
        // Function forms: read as written; names ignore case, blanks count.
        {"=GROUPBY(A2:A9,C2:C9,\"median\")", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,\"sum\")", "3x2: \"East\", 20, \"West\", 30, \"North\", 2"},
        {"=GROUPBY(A2:A9,C2:C9,\"SUM \")", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,M1)", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,SUM(C2:C9))", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,5)", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,HSTACK())", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,HSTACK(SUM,VSTACK(COUNT)))", "#VALUE!"},
        // No cell needs an aggregate: an unsupported name raises nothing.
        {"=GROUPBY(A2:A9,C2:C9,MEDIAN,,,,C2:C9>100)", "#CALC!"},
        // Headers: shown from the data, or generated.
        {"=GROUPBY(A1:A9,C1:C9,SUM,3)", "4x2: \"Region\", \"Sales\", \"East\", 20, \"West\", 30, \"North\", 2"},
        {"=GROUPBY(A1:A9,C1:C9,SUM,1)", "4x2: \"Region\", \"Sales\", \"East\", 20, \"West\", 30, \"North\", 2"},
        {"=GROUPBY(A2:A4,C2:C4,SUM,2)", "3x2: \"Field1\", \"Values\", \"East\", 15, \"West\", 20"},
        {"=GROUPBY(A2:B4,C2:D4,HSTACK(SUM,COUNT),2)",
         "4x6: \"Field1\", \"Field2\", \"Value1-1\", \"Value1-2\", \"Value2-1\", \"Value2-2\", "
         "\"East\", \"a\", 10, 1, 1, 1, \"West\", \"a\", 20, 2, 1, 1, \"East\", \"b\", 5, 3, 1, 1"},
        {"=GROUPBY(A2:A4,C2:D4,SUM,2)", "3x3: \"Field1\", \"Value1-1\", \"Value1-2\", \"East\", 15, 4, \"West\", 20, 2"},
        {"=GROUPBY(A2:A4,C2:D4,VSTACK(SUM),2)", "3x3: \"Field1\", \"Value1\", \"Value2\", \"East\", 15, 4, \"West\", 20, 2"},
        {"=GROUPBY(A1:A1,C1:C1,SUM,1)", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,4)", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,1.5)", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,\"1\")", "#VALUE!"},
        // Totals: a grand total last (or first when negative); subtotals
        // per prefix with depth 2 and two key columns.
        {"=GROUPBY(A2:A9,C2:C9,SUM,,1)", "4x2: \"East\", 20, \"West\", 30, \"North\", 2, \"Total\", 52"},
        {"=GROUPBY(A1:A9,C1:C9,SUM,3,-1)",
         "5x2: \"Region\", \"Sales\", \"Total\", 52, \"East\", 20, \"West\", 30, \"North\", 2"},
        {"=GROUPBY(A2:B9,C2:C9,SUM,0,2,1)",
         "9x3: \"East\", \"a\", 14, \"East\", \"b\", 6, \"East\", \"Subtotal\", 20, \"North\", \"a\", 2, "
         "\"North\", \"Subtotal\", 2, \"West\", \"a\", 27, \"West\", \"b\", 3, \"West\", \"Subtotal\", 30, "
         "\"Total\", _, 52"},
        {"=GROUPBY(A2:B9,C2:C9,SUM,0,-2,1)",
         "9x3: \"Total\", _, 52, \"East\", \"Subtotal\", 20, \"East\", \"a\", 14, \"East\", \"b\", 6, "
         "\"North\", \"Subtotal\", 2, \"North\", \"a\", 2, \"West\", \"Subtotal\", 30, \"West\", \"a\", 27, "
         "\"West\", \"b\", 3"},
        // Without a sort a subtotal still covers its prefix's scattered groups.
        {"=GROUPBY(A2:B5,C2:C5,SUM,0,2)",
         "6x3: \"East\", \"a\", 10, \"West\", \"a\", 27, \"West\", \"Subtotal\", 27, \"East\", \"b\", 5, "
         "\"East\", \"Subtotal\", 15, \"Total\", _, 42"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,,2)", "4x2: \"East\", 20, \"West\", 30, \"North\", 2, \"Total\", 52"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,,3)", "#VALUE!"},
        // Sorts: numbers by value, texts ignoring case.
        {"=GROUPBY(J1:J3,L1:L3,SUM,,,-1)", "3x2: 100, 3, 10, 1, 9, 2"},
        {"=GROUPBY(K1:K3,L1:L3,SUM,,,1)", "3x2: \"a\", 3, \"b\", 1, \"C\", 2"},
        {"=GROUPBY(A2:B9,C2:C9,SUM,,,HSTACK(-1,1))",
         "5x3: \"West\", \"a\", 27, \"West\", \"b\", 3, \"North\", \"a\", 2, \"East\", \"a\", 14, \"East\", \"b\", 6"},
        {"=GROUPBY(J1:J3,L1:L3,SUM,,,2)", "#VALUE!"},
        {"=GROUPBY(J1:J3,L1:L3,SUM,,,HSTACK(1,1))", "#VALUE!"},
        // Filters: the flag count must match the data rows; excluding every
        // row leaves the header (and a total over nothing).
        {"=GROUPBY(A1:A9,C1:C9,SUM,3,,,C2:C9>100)", "1x2: \"Region\", \"Sales\""},
        {"=GROUPBY(A1:A9,C1:C9,SUM,3,1,,C2:C9>100)", "2x2: \"Region\", \"Sales\", \"Total\", 0"},
        {"=GROUPBY(A1:A9,C1:C9,MAX,3,1,,C2:C9>100)", "2x2: \"Region\", \"Sales\", \"Total\", 0"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,,,,C2:C9>4)", "2x2: \"East\", 15, \"West\", 27"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,,,,C2:C8>4)", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,,,,TRUE)", "#VALUE!"},
        // A LAMBDA gets the group's values, and with two parameters the
        // filtered column too (both the column in the total row).
        {"=GROUPBY(A2:A9,C2:C9,LAMBDA(x,t,SUM(x)/SUM(t)),,1,,A2:A9<>\"North\")",
         "3x2: \"East\", 0.4, \"West\", 0.6, \"Total\", 1"},
        {"=GROUPBY(A2:A9,C2:C9,LAMBDA(x,ROWS(x)&\"/\"&COLUMNS(x)))",
         "3x2: \"East\", \"4/1\", \"West\", \"3/1\", \"North\", \"1/1\""},
        {"=GROUPBY(A2:A9,C2:C9,LAMBDA(x,y,z,ISOMITTED(z)))", "3x2: \"East\", TRUE, \"West\", TRUE, \"North\", TRUE"},
        {"=GROUPBY(A2:A9,C2:C9,LAMBDA(x))", "#VALUE!"},
        // A VSTACK list of two functions: two rows per group, one header.
        {"=GROUPBY(A1:A9,C1:C9,VSTACK(SUM,COUNT),3,1)",
         "9x2: \"Region\", \"Sales\", \"East\", 20, \"East\", 4, \"West\", 30, \"West\", 3, \"North\", 2, "
         "\"North\", 1, \"Total\", 52, \"Total\", 8"},
        {"=GROUPBY(A1:A5,C1:D5,VSTACK(SUM,COUNT),2)",
         "7x3: \"Field1\", \"Value1\", \"Value2\", \"Region\", 0, 0, \"Region\", 0, 0, "
         "\"East\", 15, 4, \"East\", 2, 2, \"West\", 27, 6, \"West\", 2, 2"},
        {"=GROUPBY(A1:A5,C1:D5,VSTACK(SUM,MIN),2)", "7x3: \"Field1\", \"Value1\", \"Value2\", \"Region\", 0, 0, \"Region\", 0, 0, \"East\", 15, 4, \"East\", 5, 1, \"West\", 27, 6, \"West\", 7, 2"},
        // Empty arguments are omitted; an eighth argument is never evaluated.
        {"=GROUPBY(A2:A9,C2:C9,SUM,,,,,1+\"x\")", "3x2: \"East\", 20, \"West\", 30, \"North\", 2"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,,,,)", "3x2: \"East\", 20, \"West\", 30, \"North\", 2"},
        // Tables: equal row counts, values filling their shape.
        {"=GROUPBY(A2:A9,C2:C8,SUM)", "#VALUE!"},
        {"=GROUPBY(X1:X2,C2:C3,SUM)", "#VALUE!"},
        {"=GROUPBY(C2:C3,X1:X2,SUM)", "#VALUE!"},
        // Computed tables in their own shape.
        {"=GROUPBY(HSTACK(A2:A4,B2:B4),SEQUENCE(3),SUM)", "3x3: \"East\", \"a\", 1, \"West\", \"a\", 2, \"East\", \"b\", 3"},
        {"=GROUPBY(A2:A9,C2:C9)", "#VALUE!"},
        {"=GROUPBY(A2:A9,C2:C9,SUM,0,0,1,TRUE,0,0)", "#VALUE!"},
        // Results carry their shape.
        {"=COLUMNS(GROUPBY(A2:B9,C2:D9,HSTACK(SUM,COUNT)))", "6"},
        {"=ROWS(GROUPBY(A2:B9,C2:D9,HSTACK(SUM,COUNT)))", "5"},
        // The grid is bounded before it is built.
        {"=GROUPBY(SEQUENCE(1000000),SEQUENCE(1000000),HSTACK(SUM,SUM,SUM,SUM,SUM,SUM,SUM,SUM,SUM,SUM))",
         "#NUM!"},
    };
    check_compact(std::begin(cases), std::end(cases), sales_grid());
}

TEST(FormulaArraysGroup, Pivotby) {
    const FormulaCase cases[] = {
        // A header row is detected (a text above a number) and removed; with
        // one field a side it is not shown. Without one, the labels show.
        {"=PIVOTBY(A1:A9,B1:B9,C1:C9,SUM)", "3x3: \"East\", 14, 6, \"West\", 27, 3, \"North\", 2, 0"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM)", "4x3: _, \"a\", \"b\", \"East\", 14, 6, \"West\", 27, 3, \"North\", 2, 0"},
        {"=PIVOTBY(P1:Q7,R1:R7,S1:S7,SUM)",
         "5x4: _, _, \"x\", \"y\", 2023, \"Q1\", 1, 16, 2023, \"Q2\", 0, 2, 2024, \"Q1\", 4, 0, 2024, \"Q2\", 8, 32"},
        // field_headers: 2 shows labels and removes nothing; 1 removes and
        // hides; 3 both; an empty one is detected.
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,2)", "4x3: _, \"a\", \"b\", \"East\", 14, 6, \"West\", 27, 3, \"North\", 2, 0"},
        {"=PIVOTBY(A1:A9,B1:B9,C1:C9,SUM,1)", "3x3: \"East\", 14, 6, \"West\", 27, 3, \"North\", 2, 0"},
        {"=PIVOTBY(A1:A9,B1:B9,C1:C9,SUM,3)", "4x3: _, \"a\", \"b\", \"East\", 14, 6, \"West\", 27, 3, \"North\", 2, 0"},
        {"=PIVOTBY(A1:A9,B1:B9,C1:C9,SUM,)", "3x3: \"East\", 14, 6, \"West\", 27, 3, \"North\", 2, 0"},
        {"=PIVOTBY(A1:A9,B1:B9,C1:C9,SUM,4)", "#VALUE!"},
        {"=PIVOTBY(A1,B1,C1,SUM,1)", "#VALUE!"},
        // An empty combination: 0 under SUM and COUNT, #DIV/0! under
        // AVERAGE, a failure under MAX.
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,COUNT,0)", "3x3: \"East\", 2, 2, \"West\", 2, 1, \"North\", 1, 0"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,AVERAGE,0)", "3x3: \"East\", 7.0, 3.0, \"West\", 13.5, 3.0, \"North\", 2.0, #DIV/0!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,MAX)", "4x3: _, \"a\", \"b\", \"East\", 10, 5, \"West\", 20, 3, \"North\", 2, 0"},
        // Row totals (a Total column); column totals (a Total row, and a
        // Total column left Empty in the data rows).
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,1)",
         "4x4: _, \"a\", \"b\", \"Total\", \"East\", 14, 6, 20, \"West\", 27, 3, 30, \"North\", 2, 0, 2"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,-1)",
         "4x4: _, \"a\", \"b\", \"Total\", \"East\", 14, 6, 20, \"West\", 27, 3, 30, \"North\", 2, 0, 2"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,0,,1)",
         "5x4: _, \"a\", \"b\", \"Total\", \"East\", 14, 6, _, \"West\", 27, 3, _, \"North\", 2, 0, _, "
         "\"Total\", 43, 9, 52"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,,,-1)",
         "5x4: _, \"a\", \"b\", \"Total\", \"Total\", 43, 9, 52, \"East\", 14, 6, _, \"West\", 27, 3, _, "
         "\"North\", 2, 0, _"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,0,1,,1)",
         "4x4: \"East\", 14, 6, 20, \"West\", 27, 3, 30, \"North\", 2, 0, 2, _, 43, 9, 52"},
        // Two-level column keys: a Subtotal column after each year; the
        // header shows the quarters only.
        {"=PIVOTBY(R1:R7,P1:Q7,S1:S7,SUM,3,0,,2,1)",
         "4x8: _, \"Q1\", \"Q2\", \"Subtotal\", \"Q1\", \"Q2\", \"Subtotal\", \"Total\", "
         "\"x\", 1, 0, 1, 4, 8, 12, _, \"y\", 16, 2, 18, 0, 32, 32, _, "
         "\"Total\", 17, 2, 19, 4, 40, 44, 63"},
        {"=PIVOTBY(R2:R7,P2:Q7,S2:S7,SUM,0,0,,-2)",
         "3x8: _, 19, 17, 2, 44, 4, 40, 63, \"x\", 1, 1, 0, 12, 4, 8, _, \"y\", 18, 16, 2, 32, 0, 32, _"},
        // Two-level row keys: subtotal rows after (2) or before (-2) each year.
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,2)",
         "6x5: 2023, \"Q1\", 1, 16, 17, 2023, \"Q2\", 0, 2, 2, 2023, \"Subtotal\", 1, 18, 19, "
         "2024, \"Q1\", 4, 0, 4, 2024, \"Q2\", 8, 32, 40, 2024, \"Subtotal\", 12, 32, 44"},
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,-2,,-1)",
         "7x5: _, _, 13, 50, 63, 2023, \"Subtotal\", 1, 18, 19, 2023, \"Q1\", 1, 16, 17, "
         "2023, \"Q2\", 0, 2, 2, 2024, \"Subtotal\", 12, 32, 44, 2024, \"Q1\", 4, 0, 4, 2024, \"Q2\", 8, 32, 40"},
        // Depths: -2 to 2, magnitude 2 only with two fields on that side.
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,2)", "#VALUE!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,,,-2)", "#VALUE!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,3)", "#VALUE!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,0.5)", "#VALUE!"},
        // PERCENTOF: shares of the column (0), the row (1), the grid (2); a
        // zero total gives #DIV/0!. A two-parameter LAMBDA gets the same set.
        {"=PIVOTBY(U1:U6,V1:V6,W1:W6,PERCENTOF)",
         "3x4: _, \"u\", \"v\", \"z\", \"p\", 0.25, 0.5, #DIV/0!, \"q\", 0.75, 0.5, #DIV/0!"},
        {"=PIVOTBY(U1:U4,V1:V4,W1:W4,PERCENTOF,,,,,,,2)", "3x3: _, \"u\", \"v\", \"p\", 0.125, 0.25, \"q\", 0.375, 0.25"},
        {"=PIVOTBY(U1:U4,V1:V4,W1:W4,PERCENTOF,,1,,,,,1)",
         "3x4: _, \"u\", \"v\", \"Total\", \"p\", 0.3333333333333333, 0.6666666666666666, 1, \"q\", 0.6, 0.4, 1"},
        {"=PIVOTBY(U1:U4,V1:V4,W1:W4,LAMBDA(x,t,SUM(x)/SUM(t)),,,,,,,2)",
         "3x3: _, \"u\", \"v\", \"p\", 0.125, 0.25, \"q\", 0.375, 0.25"},
        {"=PIVOTBY(U1:U4,V1:V4,W1:W4,\"PERCENTOF\")", "#VALUE!"},
        {"=PIVOTBY(U1:U4,V1:V4,W1:W4,PERCENTOF,,,,,,,5)", "#VALUE!"},
        // relative_to 3 and 4: the parent of the column or row key.
        // (shares of 19 for 2023 and 44 for 2024).
        {"=PIVOTBY(R2:R7,P2:Q7,S2:S7,LAMBDA(x,t,SUM(x)&\"/\"&SUM(t)),0,0,,0,,,3)",
         "2x5: \"x\", \"1/19\", \"0/19\", \"4/44\", \"8/44\", \"y\", \"16/19\", \"2/19\", \"0/44\", \"32/44\""},
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,LAMBDA(x,t,SUM(x)&\"/\"&SUM(t)),0,0,,0,,,4)",
         "4x4: 2023, \"Q1\", \"1/19\", \"16/19\", 2023, \"Q2\", \"0/19\", \"2/19\", "
         "2024, \"Q1\", \"4/44\", \"0/44\", 2024, \"Q2\", \"8/44\", \"32/44\""},
        // With subtotals, a subtotal's parent is one level further up (all).
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,LAMBDA(x,t,SUM(x)&\"/\"&SUM(t)),0,2,,0,,,4)",
         "6x5: 2023, \"Q1\", \"1/19\", \"16/19\", \"17/19\", 2023, \"Q2\", \"0/19\", \"2/19\", \"2/19\", "
         "2023, \"Subtotal\", \"1/63\", \"18/63\", \"19/63\", 2024, \"Q1\", \"4/44\", \"0/44\", \"4/44\", "
         "2024, \"Q2\", \"8/44\", \"32/44\", \"40/44\", 2024, \"Subtotal\", \"12/63\", \"32/63\", \"44/63\""},
        // Sorts: by the second field descending, by an aggregate, refused.
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,0,-2)",
         "4x4: 2023, \"Q2\", 0, 2, 2024, \"Q2\", 8, 32, 2023, \"Q1\", 1, 16, 2024, \"Q1\", 4, 0"},
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,0,3)",
         "4x4: 2023, \"Q2\", 0, 2, 2024, \"Q1\", 4, 0, 2023, \"Q1\", 1, 16, 2024, \"Q2\", 8, 32"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,0,0,-2,0,-1)", "3x3: \"West\", 3, 27, \"East\", 6, 14, \"North\", 0, 2"},
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,0,HSTACK(1,3))", "#VALUE!"},
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,0,HSTACK(-1,2))",
         "4x4: 2024, \"Q1\", 4, 0, 2024, \"Q2\", 8, 32, 2023, \"Q1\", 1, 16, 2023, \"Q2\", 0, 2"},
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,0,4)", "#VALUE!"},
        {"=PIVOTBY(P2:Q7,R2:R7,S2:S7,SUM,0,0,0)", "#VALUE!"},
        // A list sorts by key values only; an aggregate of a list is #VALUE!
        // for every key, so all tie.
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,HSTACK(SUM,COUNT),0,0,2)",
         "3x5: \"East\", 14, 2, 6, 2, \"West\", 27, 2, 3, 1, \"North\", 2, 1, 0, 0"},
        // VSTACK(SUM, COUNT): two rows per key; labels once per value column.
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,VSTACK(SUM,COUNT))",
         "7x3: _, \"a\", \"b\", \"East\", 14, 6, \"East\", 2, 2, \"West\", 27, 3, \"West\", 2, 1, "
         "\"North\", 2, 0, \"North\", 1, 0"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,HSTACK(SUM,COUNT),2,1)",
         "4x7: _, \"a\", \"a\", \"b\", \"b\", \"Total\", \"Total\", \"East\", 14, 2, 6, 2, 20, 4, "
         "\"West\", 27, 2, 3, 1, 30, 3, \"North\", 2, 1, 0, 0, 2, 1"},
        // Filters: one flag per data row; written empty means none; keeping
        // nothing leaves the header and totals over empty selections.
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,,,,,TRUE)", "#VALUE!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,,,,,)", "4x3: _, \"a\", \"b\", \"East\", 14, 6, \"West\", 27, 3, \"North\", 2, 0"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,,,,,,C2:C9>5)", "3x2: _, \"a\", \"East\", 10, \"West\", 27"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,2,,,1,,C2:C9>99)", "2x2: _, \"Total\", \"Total\", 0"},
        // Function forms as GROUPBY's.
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM(C2))", "#VALUE!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,VSTACK())", "#VALUE!"},
        // Tables of unequal rows.
        {"=PIVOTBY(A2:A9,B2:B8,C2:C9,SUM)", "#VALUE!"},
        {"=PIVOTBY(A2:A3,X1:X2,C2:C3,SUM)", "#VALUE!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9)", "#VALUE!"},
        {"=PIVOTBY(A2:A9,B2:B9,C2:C9,SUM,0,0,1,0,1,TRUE,0,0)", "#VALUE!"},
        // Shaped result; a bounded grid.
        {"=COLUMNS(PIVOTBY(A2:A9,B2:B9,C2:C9,HSTACK(SUM,COUNT),,1))", "7"},
        {"=PIVOTBY(SEQUENCE(4000),SEQUENCE(4000),SEQUENCE(4000),SUM)", "#NUM!"},
    };
    check_compact(std::begin(cases), std::end(cases), sales_grid());
}

namespace {

formula::CellMap pivot_layout() {
    return cells({
        // A1:D8: row items under Region and Item, data under "Sum of Sales",
        // a grand total row; 2024 as a number and as text, a trailing blank.
        {"A1", S("Region")}, {"B1", S("Item")}, {"C1", S("Sum of Sales")}, {"D1", S("Qty")},
        {"A2", S("East")}, {"B2", S("a")}, {"C2", I(10)}, {"D2", I(1)},
        {"A3", S("East")}, {"B3", S("b")}, {"C3", I(20)},
        {"A4", S("West")}, {"B4", S("a")}, {"C4", I(30)},
        {"A5", I(2024)}, {"B5", S("c")}, {"C5", I(40)},
        {"A6", S("2024")}, {"B6", S("d")}, {"C6", I(50)},
        {"A7", S("North ")}, {"B7", S("e")}, {"C7", Variant::error(ExcelError::NA)},
        {"A8", S("grand total")}, {"C8", I(210)},
        // H300:L304, beyond the first layout's window: column items under
        // Year, a Grand Total column and row.
        {"H300", S("Sum of Amt")}, {"I300", S("Year")}, {"J300", I(2023)}, {"K300", I(2024)}, {"L300", S("Grand Total")},
        {"H301", S("Region")},
        {"H302", S("East")}, {"J302", I(1)}, {"K302", I(2)}, {"L302", I(3)},
        {"H303", S("West")}, {"J303", I(4)}, {"K303", I(8)}, {"L303", I(12)},
        {"H304", S("Grand Total")}, {"J304", I(5)}, {"K304", I(10)}, {"L304", I(15)},
        // N1:O2: no grand total anywhere.
        {"N1", S("Sales")}, {"N2", I(7)},
    });
}

}  // namespace

TEST(FormulaArraysGroup, Getpivotdata) {
    std::string many = "=GETPIVOTDATA(\"Sales\",A1";
    for (int i = 0; i < 127; ++i) many += ",\"Region\",\"East\"";
    many += ")";  // 256 arguments
    std::string most = "=GETPIVOTDATA(\"Sales\",A1";
    for (int i = 0; i < 126; ++i) most += ",\"Region\",\"East\"";
    most += ")";  // 254 arguments
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The data field: case, a "sum of " prefix and surrounding blanks
        // do not matter.
        {"=GETPIVOTDATA(\"sales\",A1,\"Region\",\"West\")", "30"},
        {"=GETPIVOTDATA(\" Sales \",A1,\"region\",\"WEST\")", "30"},
        {"=GETPIVOTDATA(\"Sum of Sales\",A1,\"Region\",\"West\")", "30"},
        {"=GETPIVOTDATA(\"Sale\",A1,\"Region\",\"West\")", "#REF!"},
        {"=GETPIVOTDATA(\"Qty\",A1,\"Region\",\"East\")", "1"},
        {"=GETPIVOTDATA(\"Qty\",A1,\"Region\",\"West\")", "_"},
        {"=GETPIVOTDATA(\"Sales\",A1,\"Region\",\"North\")", "#REF!"},  // "North " in the cell
        {"=GETPIVOTDATA(\"Sales\",A1,\"Item\",\"e\")", "#N/A"},
        // Two arguments: the grand total (its column, else the data column).
        {"=GETPIVOTDATA(\"Sales\",A1)", "210"},
        {"=GETPIVOTDATA(\"Amt\",H300)", "15"},
        {"=GETPIVOTDATA(\"Sales\",N1)", "#REF!"},
        // Numbers match numbers (Integer and Float), texts match texts.
        {"=GETPIVOTDATA(\"Sales\",A1,\"Region\",2024)", "40"},
        {"=GETPIVOTDATA(\"Sales\",A1,\"Region\",2024.0)", "40"},
        {"=GETPIVOTDATA(\"Sales\",A1,\"Region\",\"2024\")", "50"},
        {"=GETPIVOTDATA(\"Amt\",H300,\"Year\",\"2024\")", "#REF!"},
        // Rows and columns: one of each combines; two rows must agree.
        {"=GETPIVOTDATA(\"Amt\",H300,\"Region\",\"West\",\"Year\",2024)", "8"},
        {"=GETPIVOTDATA(\"Amt\",H300,\"Year\",2024)", "10"},
        {"=GETPIVOTDATA(\"Sales\",A1,\"Region\",\"East\",\"Item\",\"a\")", "10"},
        {"=GETPIVOTDATA(\"Sales\",A1,\"Region\",\"East\",\"Item\",\"b\")", "#REF!"},
        {"=GETPIVOTDATA(\"Sales\",A1,\" Item \",\"b\")", "20"},
        {"=GETPIVOTDATA(\"Sales\",A1,\"Items\",\"b\")", "#REF!"},
        // Names must be non-blank texts; the anchor a same-sheet reference,
        // a range by its first corner as written.
        {"=GETPIVOTDATA(1,A1)", "#VALUE!"},
        {"=GETPIVOTDATA(\"  \",A1)", "#VALUE!"},
        {"=GETPIVOTDATA(\"Sales\",A1,1,\"East\")", "#VALUE!"},
        {"=GETPIVOTDATA(\"Sales\",\"A1\")", "#REF!"},
        {"=GETPIVOTDATA(\"Sales\",A1:D8,\"Region\",\"West\")", "30"},
        {"=GETPIVOTDATA(\"Sales\",D8:A1,\"Region\",\"West\")", "30"},
        {"=GETPIVOTDATA(1/0,A1)", "#VALUE!"},
        // Argument counts: pairs, 2 to 254.
        {"=GETPIVOTDATA(\"Sales\",A1,\"Region\")", "#VALUE!"},
        {"=GETPIVOTDATA(\"Sales\")", "#VALUE!"},
        {many, "#VALUE!"},
        {most, "10"},
    };
    const auto grid = pivot_layout();
    for (const auto& [formula, expected] : cases) EXPECT_EQ(run_compact(formula, grid), expected) << formula;
}

TEST(FormulaArraysGroup, GetpivotdataWindowStopsAtTheLastRow) {
    // An anchor five rows above the last: the window ends there instead of
    // wrapping round to the top rows.
    const uint32_t last = verdamo_types::MAX_ROWS - 1, r0 = last - 5;
    formula::CellMap grid;
    auto put = [&](uint32_t r, uint32_t c, Variant v) { grid.set(r, c, verdamo_types::CellContent{std::move(v), {}}); };
    put(r0, 2, S("Sales"));
    put(3, 1, S("Grand Total"));  // where a wrapped window would look
    put(3, 2, I(1));
    std::vector<formula::ast::FormulaExpr> args;
    args.push_back(formula::ast::make_text("Sales"));
    args.push_back(formula::ast::make_cell(1, r0));
    EXPECT_EQ(show(formula::eval::eval_func("GETPIVOTDATA", args, grid)),
              "Error(Ref)");
    // A sheet-qualified anchor is refused.
    std::vector<formula::ast::FormulaExpr> qualified = args;
    formula::ast::CellRef ref;
    ref.sheet = formula::ast::SheetQualifier{"Sheet1", "Sheet1", 0, 7, {}};
    ref.row = r0;
    ref.col = 2;
    qualified[1] = formula::ast::FormulaExpr(std::move(ref));
    EXPECT_EQ(show(formula::eval::eval_func("GETPIVOTDATA", qualified, grid)), "Error(Ref)");
    put(last, 1, S("Grand Total"));
    put(last, 2, I(99));
    EXPECT_EQ(show(formula::eval::eval_func("GETPIVOTDATA", args, grid)), "Integer(99)");
}

// ---------------------------------------------------------------------------
// Hashed grouping and indexed selection against the linear algorithms,
// transcribed plainly: every key searched in order, every data row scanned
// for every cell.

namespace {

using Row = std::vector<Variant>;
using formula::eval::compare_mixed_keys;
using formula::eval::Ordering;
using formula::eval::variant_eq;

bool eq_row(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!variant_eq(a[i], b[i])) return false;
    return true;
}

// Same kind and value, texts the same as "=" takes them.
bool exact_prefix(const Row& a, const Row& b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const bool texts = a[i].is_str() && b[i].is_str();
        if (texts ? !verdamo_types::same_text(a[i].as_str(), b[i].as_str()) : !(a[i] == b[i])) return false;
    }
    return true;
}

// First-appearance keys by linear search.
std::vector<size_t> linear_keys(const std::vector<Row>& rows) {
    std::vector<size_t> keys;
    for (size_t r = 0; r < rows.size(); ++r) {
        bool found = false;
        for (size_t k : keys) found = found || eq_row(rows[k], rows[r]);
        if (!found) keys.push_back(r);
    }
    return keys;
}

Variant ref_sum(const std::vector<const Variant*>& vals) {
    double s = -0.0;
    for (const Variant* v : vals)
        if (auto d = formula::eval::as_f64(*v)) s += *d;
    return formula::eval::as_integer_if_whole(s);
}

Variant ref_counta(const std::vector<const Variant*>& vals) {
    int64_t n = 0;
    for (const Variant* v : vals) n += v->is_empty() ? 0 : 1;
    return Variant(n);
}

Variant ref_percent(const std::vector<const Variant*>& vals, const std::vector<const Variant*>& ref) {
    double x = -0.0, y = -0.0;
    for (const Variant* v : vals)
        if (auto d = formula::eval::as_f64(*v)) x += *d;
    for (const Variant* v : ref)
        if (auto d = formula::eval::as_f64(*v)) y += *d;
    if (y == 0) return Variant::error(ExcelError::DivZero);
    return formula::eval::as_integer_if_whole(x / y);
}

// Random values of every kind that meets under variant_eq in some way.
Variant random_value(std::mt19937& rng, bool key) {
    switch (rng() % (key ? 9 : 6)) {
    case 0: return I(int64_t(rng() % 3));
    case 1: return F(std::vector<double>{0.0, 1.0, 2.0, 1.5}[rng() % 4]);
    case 2: return D(int64_t(rng() % 3));
    case 3: return S(std::vector<const char*>{"a", "A", "b", "B"}[rng() % 4]);
    case 4: return Variant();
    case 5: return Variant::error(ExcelError::NA);
    case 6: return B(rng() % 2 == 0);
    default: return I(int64_t(rng() % 2));
    }
}

struct RandomTable {
    formula::CellMap grid;
    std::vector<Row> a, b, v;  // per data row: columns A:B, D:E, G:H
};

// n rows: key columns A:B and D:E, values G:H (ten times as many numbers).
RandomTable random_table(std::mt19937& rng, size_t n) {
    RandomTable t;
    for (size_t r = 0; r < n; ++r) {
        Row ra, rb, rv;
        for (int c = 0; c < 2; ++c) ra.push_back(random_value(rng, true));
        for (int c = 0; c < 2; ++c) rb.push_back(random_value(rng, true));
        for (int c = 0; c < 2; ++c) rv.push_back(rng() % 4 == 0 ? random_value(rng, false) : I(int64_t(rng() % 50)));
        auto put = [&](uint32_t col, const Variant& x) {
            if (!x.is_empty()) t.grid.set(uint32_t(r + 1), col, verdamo_types::CellContent{x, {}});
        };
        for (uint32_t c = 0; c < 2; ++c) put(1 + c, ra[c]), put(4 + c, rb[c]), put(7 + c, rv[c]);
        t.a.push_back(ra), t.b.push_back(rb), t.v.push_back(rv);
    }
    return t;
}

Row take(const Row& r, size_t n) { return Row(r.begin(), r.begin() + std::ptrdiff_t(n)); }

std::vector<size_t> sorted(std::vector<size_t> items, const std::function<Ordering(size_t, size_t)>& cmp) {
    std::vector<size_t> idx(items.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    formula::eval::stable_merge_sort(idx, [&](size_t x, size_t y) { return cmp(items[x], items[y]) == Ordering::Less; });
    std::vector<size_t> out;
    for (size_t i : idx) out.push_back(items[i]);
    return out;
}

// GROUPBY(keys, values, HSTACK(SUM,COUNTA), 0, depth, sort) transcribed.
std::vector<Variant> linear_groupby(const std::vector<Row>& keys, const std::vector<Row>& vals, int depth,
                                    int sort) {
    const size_t kc = keys[0].size(), vc = vals[0].size();
    std::vector<size_t> firsts;
    std::vector<std::vector<size_t>> members;
    for (size_t r = 0; r < keys.size(); ++r) {
        size_t g = 0;
        while (g < firsts.size() && !eq_row(keys[firsts[g]], keys[r])) ++g;
        if (g == firsts.size()) firsts.push_back(r), members.emplace_back();
        members[g].push_back(r);
    }
    std::vector<size_t> order(firsts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (sort != 0)
        order = sorted(order, [&](size_t x, size_t y) {
            for (size_t c = 0; c < kc; ++c) {
                const Ordering o = compare_mixed_keys(keys[firsts[x]][c], keys[firsts[y]][c], sort);
                if (o != Ordering::Equal) return o;
            }
            return Ordering::Equal;
        });
    std::vector<size_t> all(keys.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    auto cells_of = [&](const std::vector<size_t>& rows, std::vector<Variant>& out) {
        for (int f = 0; f < 2; ++f)
            for (size_t j = 0; j < vc; ++j) {
                std::vector<const Variant*> p;
                for (size_t r : rows) p.push_back(&vals[r][j]);
                out.push_back(f == 0 ? ref_sum(p) : ref_counta(p));
            }
    };
    auto prefix_of = [&](size_t i) { return take(keys[firsts[order[i]]], kc - 1); };
    auto subtotal = [&](size_t i, std::vector<Variant>& out) {
        std::vector<size_t> rows;
        for (size_t k = 0; k < order.size(); ++k)
            if (exact_prefix(prefix_of(k), prefix_of(i), kc - 1))
                rows.insert(rows.end(), members[order[k]].begin(), members[order[k]].end());
        const Row p = prefix_of(i);
        out.insert(out.end(), p.begin(), p.end());
        out.emplace_back(std::string("Subtotal"));
        cells_of(rows, out);
    };
    auto total = [&](std::vector<Variant>& out) {
        out.emplace_back(std::string("Total"));
        out.resize(out.size() + kc - 1);
        cells_of(all, out);
    };
    std::vector<Variant> out;
    if (depth < 0) total(out);
    for (size_t i = 0; i < order.size(); ++i) {
        bool earlier = false, later = false;
        for (size_t k = 0; k < i; ++k) earlier = earlier || exact_prefix(prefix_of(k), prefix_of(i), kc - 1);
        for (size_t k = i + 1; k < order.size(); ++k) later = later || exact_prefix(prefix_of(k), prefix_of(i), kc - 1);
        if (depth == -2 && kc >= 2 && !earlier) subtotal(i, out);
        const Row& key = keys[firsts[order[i]]];
        out.insert(out.end(), key.begin(), key.end());
        cells_of(members[order[i]], out);
        if (depth == 2 && kc >= 2 && !later) subtotal(i, out);
    }
    if (depth > 0) total(out);
    return out;
}

// A selection: every row (mode 0), rows equal to a key (1), rows starting
// with a prefix (2, exact_prefix).
struct Sel {
    int mode = 0;
    Row key;
    size_t len = 0;
};

bool selects(const Sel& s, const Row& fields) {
    if (s.mode == 0) return true;
    if (s.mode == 1) return eq_row(s.key, fields);
    return exact_prefix(s.key, fields, s.len);
}

Sel parent(const Sel& s) {
    if (s.mode == 0) return s;
    const size_t len = s.mode == 1 ? s.key.size() - 1 : s.len - 1;
    return Sel{2, s.key, len};
}

struct PivotCase {
    size_t rc, cc;
    int rtd, ctd;
    std::vector<int> row_sort, col_sort;  // empty: none
    int relative;
    bool list;  // HSTACK(SUM,COUNTA,PERCENTOF), else SUM
};

std::vector<Variant> linear_pivotby(const RandomTable& t, const PivotCase& pc) {
    const size_t n = t.a.size(), vc = 2, nf = pc.list ? 3 : 1;
    std::vector<Row> rf, cf;
    for (size_t r = 0; r < n; ++r) rf.push_back(take(t.a[r], pc.rc)), cf.push_back(take(t.b[r], pc.cc));
    auto pick = [&](const Sel& rs, const Sel& cs, size_t j) {
        std::vector<const Variant*> out;
        for (size_t r = 0; r < n; ++r)
            if (selects(rs, rf[r]) && selects(cs, cf[r])) out.push_back(&t.v[r][j]);
        return out;
    };
    auto sort_keys = [&](const std::vector<Row>& fields, const std::vector<int>& orders, bool rows) {
        std::vector<size_t> keys = linear_keys(fields);
        if (orders.empty()) return keys;
        const size_t k = fields[0].size();
        return sorted(keys, [&](size_t x, size_t y) {
            for (int o : orders) {
                const size_t i = size_t(std::abs(o)) - 1;
                const int dir = o > 0 ? 1 : -1;
                Ordering c;
                if (i < k) {
                    c = compare_mixed_keys(fields[x][i], fields[y][i], dir);
                } else {
                    auto sv = [&](size_t key) {
                        if (pc.list) return Variant::error(ExcelError::Value);
                        const Sel s{1, fields[key], 0};
                        return ref_sum(rows ? pick(s, Sel{}, i - k) : pick(Sel{}, s, i - k));
                    };
                    c = compare_mixed_keys(sv(x), sv(y), dir);
                }
                if (c != Ordering::Equal) return c;
            }
            return Ordering::Equal;
        });
    };
    const std::vector<size_t> rkeys = sort_keys(rf, pc.row_sort, true);
    const std::vector<size_t> ckeys = sort_keys(cf, pc.col_sort, false);
    struct Entry {
        Sel sel;
        Variant label;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < ckeys.size(); ++i) {
        const Row& key = cf[ckeys[i]];
        const Entry sub{Sel{2, key, pc.cc - 1}, Variant(std::string("Subtotal"))};
        if (pc.ctd == -2 && (i == 0 || !exact_prefix(cf[ckeys[i - 1]], key, pc.cc - 1))) entries.push_back(sub);
        entries.push_back(Entry{Sel{1, key, 0}, key.back()});
        if (pc.ctd == 2 && (i + 1 == ckeys.size() || !exact_prefix(cf[ckeys[i + 1]], key, pc.cc - 1)))
            entries.push_back(sub);
    }
    const bool totals = pc.rtd != 0 || pc.ctd != 0;
    auto cell = [&](size_t f, const Sel& rs, const Sel& cs, size_t j) {
        const auto vals = pick(rs, cs, j);
        if (f == 0) return ref_sum(vals);
        if (f == 1) return ref_counta(vals);
        const Sel ar = pc.relative == 0 || pc.relative == 2 || pc.relative == 3 ? Sel{}
                       : pc.relative == 1                                       ? rs
                                                                                : parent(rs);
        const Sel ac = pc.relative == 1 || pc.relative == 2 || pc.relative == 4 ? Sel{}
                       : pc.relative == 0                                       ? cs
                                                                                : parent(cs);
        return ref_percent(vals, pick(ar, ac, j));
    };
    std::vector<Variant> out;
    auto values = [&](const Sel& rs, bool data_row) {
        for (const Entry& e : entries)
            for (size_t f = 0; f < nf; ++f)
                for (size_t j = 0; j < vc; ++j) out.push_back(cell(f, rs, e.sel, j));
        if (!totals) return;
        for (size_t f = 0; f < nf; ++f)
            for (size_t j = 0; j < vc; ++j) out.push_back(data_row && pc.rtd == 0 ? Variant() : cell(f, rs, Sel{}, j));
    };
    // field_headers 2: the header row is shown and total rows are labelled.
    out.resize(pc.rc);
    for (const Entry& e : entries) out.insert(out.end(), vc * nf, e.label);
    if (totals) out.insert(out.end(), vc * nf, Variant(std::string("Total")));
    auto total_row = [&] {
        out.emplace_back(std::string("Total"));
        out.resize(out.size() + pc.rc - 1);
        values(Sel{}, false);
    };
    auto subtotal_row = [&](const Row& key) {
        for (size_t c = 0; c + 1 < pc.rc; ++c) out.push_back(key[c]);
        out.emplace_back(std::string("Subtotal"));
        values(Sel{2, key, pc.rc - 1}, false);
    };
    if (pc.ctd < 0) total_row();
    for (size_t i = 0; i < rkeys.size(); ++i) {
        const Row& key = rf[rkeys[i]];
        if (pc.rtd == -2 && (i == 0 || !exact_prefix(rf[rkeys[i - 1]], key, pc.rc - 1))) subtotal_row(key);
        out.insert(out.end(), key.begin(), key.end());
        values(Sel{1, key, 0}, true);
        if (pc.rtd == 2 && (i + 1 == rkeys.size() || !exact_prefix(rf[rkeys[i + 1]], key, pc.rc - 1)))
            subtotal_row(key);
    }
    if (pc.ctd > 0) total_row();
    return out;
}

std::vector<Variant> grid_values(const verdamo_types::Result<Variant>& r) {
    if (!r) return {Variant(std::string("ERR " + r.error()))};
    if (!r->is_array()) return {*r};
    return r->as_array().values;
}

std::string orders_text(const std::vector<int>& orders) {
    if (orders.empty()) return "";
    if (orders.size() == 1) return std::to_string(orders[0]);
    std::string s = "HSTACK(";
    for (size_t i = 0; i < orders.size(); ++i) s += (i ? "," : "") + std::to_string(orders[i]);
    return s + ")";
}

}  // namespace

TEST(FormulaArraysGroup, GroupbyAgreesWithTheLinearAlgorithm) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 12; ++round) {
        const size_t n = 20 + rng() % 60;
        const RandomTable t = random_table(rng, n);
        const std::string last = std::to_string(n);
        for (size_t kc = 1; kc <= 2; ++kc) {
            std::vector<Row> keys;
            for (const Row& r : t.a) keys.push_back(take(r, kc));
            for (int depth = -2; depth <= 2; ++depth)
                for (int sort : {0, 1, -1}) {
                    const std::string formula = "=GROUPBY(A1:" + std::string(kc == 1 ? "A" : "B") + last + ",G1:H" +
                                                last + ",HSTACK(SUM,COUNTA),0," + std::to_string(depth) + "," +
                                                (sort ? std::to_string(sort) : "") + ")";
                    const auto expected = linear_groupby(keys, t.v, depth, sort);
                    EXPECT_EQ(grid_values(eval_formula(formula, t.grid)), expected) << formula << " round " << round;
                }
        }
    }
}

TEST(FormulaArraysGroup, PivotbyAgreesWithTheLinearAlgorithm) {
    std::mt19937 rng(1214);
    for (int round = 0; round < 60; ++round) {
        const size_t n = 10 + rng() % 50;
        const RandomTable t = random_table(rng, n);
        PivotCase pc;
        pc.rc = 1 + rng() % 2;
        pc.cc = 1 + rng() % 2;
        pc.rtd = int(rng() % 5) - 2;
        pc.ctd = int(rng() % 5) - 2;
        if (pc.rc < 2 && (pc.rtd == 2 || pc.rtd == -2)) pc.rtd /= 2;
        if (pc.cc < 2 && (pc.ctd == 2 || pc.ctd == -2)) pc.ctd /= 2;
        pc.list = rng() % 2 == 0;
        pc.relative = int(rng() % 5);
        auto orders = [&](size_t k) {
            switch (rng() % 4) {
            case 0: return std::vector<int>{};
            case 1: return std::vector<int>{(rng() % 2 ? 1 : -1) * int(1 + rng() % (k + 2))};  // a key or a value column
            case 2: return k == 2 ? std::vector<int>{-2, 1} : std::vector<int>{-1};
            default: return std::vector<int>{1};
            }
        };
        pc.row_sort = orders(pc.rc);
        pc.col_sort = orders(pc.cc);
        const std::string last = std::to_string(n);
        const std::string formula = "=PIVOTBY(A1:" + std::string(pc.rc == 1 ? "A" : "B") + last + ",D1:" +
                                    std::string(pc.cc == 1 ? "D" : "E") + last + ",G1:H" + last + "," +
                                    (pc.list ? "HSTACK(SUM,COUNTA,PERCENTOF)" : "SUM") + ",2," +
                                    std::to_string(pc.rtd) + "," + orders_text(pc.row_sort) + "," +
                                    std::to_string(pc.ctd) + "," + orders_text(pc.col_sort) + ",," +
                                    std::to_string(pc.relative) + ")";
        EXPECT_EQ(grid_values(eval_formula(formula, t.grid)), linear_pivotby(t, pc)) << formula << " round " << round;
    }
}
