// SUBTOTAL and AGGREGATE, and the database functions.
#include <gtest/gtest.h>

#include <string>

#include "formula/functions/database.h"
#include "formula/functions/subtotal.h"
#include "formula_test_cells.h"

using namespace formula::eval;
using namespace formula_test;
using verdamo_types::CellContent;
using verdamo_types::ExcelError;

namespace {

Variant err(ExcelError e) { return Variant::error(e); }
Variant D(int64_t serial) { return Variant::date(serial); }

void put(formula::CellMap& m, const char* a1, Variant v, const char* formula = nullptr) {
    const auto addr = verdamo_types::parse_cell_addr(a1);
    m.set(addr->row, addr->col, CellContent{std::move(v), formula ? std::optional<std::string>(formula) : std::nullopt});
}

// A: 1, nested totals (values 100, 1000, 10000), 3, 4  - A2, A5, A6 hold formulas
// C: 4, 2, 7   D: 5, 3, 5, 3   E: 1..4   F: three dates   G: "a", TRUE, blank
// H: 1, #N/A, 3
formula::CellMap subtotal_grid() {
    formula::CellMap m = cells({
        {"A1", I(1)}, {"A3", I(3)}, {"A4", I(4)},
        {"C1", I(4)}, {"C2", I(2)}, {"C3", I(7)},
        {"D1", I(5)}, {"D2", I(3)}, {"D3", I(5)}, {"D4", I(3)},
        {"E1", I(1)}, {"E2", I(2)}, {"E3", I(3)}, {"E4", I(4)},
        {"F1", D(45000)}, {"F2", D(45001)}, {"F3", D(45002)},
        {"G1", S("a")}, {"G2", B(true)},
        {"H1", I(1)}, {"H2", err(ExcelError::NA)}, {"H3", I(3)},
    });
    put(m, "A2", I(100), "=SUBTOTAL(9,B1:B3)");
    put(m, "A5", I(1000), "= subtotal( 9 , B1:B3 )");
    put(m, "A6", I(10000), "=AGGREGATE(9,0,B1:B3)");
    return m;
}

}  // namespace

TEST(FormulaSubtotal, FunctionsOptionsAndNestedTotals) {
    const FormulaCase cases[] = {
        // Function numbers 1 to 11, and 101 to 111 acting as them.
        {"=SUBTOTAL(9,E1:E4)", "Integer(10)"},
        {"=SUBTOTAL(109,E1:E4)", "Integer(10)"},
        {"=SUBTOTAL(109.9,E1:E4)", "Integer(10)"},
        {"=SUBTOTAL(209.9,E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(205,E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(50,E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(0,E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(12,E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(112,E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(-5,E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(\"x\",E1:E4)", "Error(Value)"},
        {"=SUBTOTAL(9)", "Error(Value)"},
        // The eleven functions.
        {"=SUBTOTAL(1,E1:E4)", "Float(2.5)"},
        {"=SUBTOTAL(2,E1:E4,G1:G3)", "Integer(4)"},
        {"=SUBTOTAL(3,E1:E4,G1:G3)", "Integer(6)"},
        {"=SUBTOTAL(4,E1:E4)", "Integer(4)"},
        {"=SUBTOTAL(5,E1:E4)", "Integer(1)"},
        {"=SUBTOTAL(6,E1:E4)", "Integer(24)"},
        {"=SUBTOTAL(7,E1:E4)", "Float(1.2909944487358056)"},
        {"=SUBTOTAL(8,E1:E4)", "Float(1.118033988749895)"},
        {"=SUBTOTAL(10,E1:E4)", "Float(1.6666666666666667)"},
        {"=SUBTOTAL(11,E1:E4)", "Float(1.25)"},
        {"=SUBTOTAL(6,G1:G3)", "Integer(1)"},
        {"=SUBTOTAL(1,G1:G3)", "Error(DivZero)"},
        {"=SUBTOTAL(4,G1:G3)", "Integer(0)"},
        {"=SUBTOTAL(7,E1)", "Error(DivZero)"},
        {"=SUBTOTAL(8,G1:G3)", "Error(DivZero)"},
        {"=SUBTOTAL(10,E1)", "Error(DivZero)"},
        // Dates are numbers; COUNTA counts them too.
        {"=SUBTOTAL(9,F1:F3)", "Integer(135003)"},
        {"=SUBTOTAL(2,F1:F3)", "Integer(3)"},
        {"=SUBTOTAL(3,F1:F3)", "Integer(3)"},
        // Nested totals in any reference are left out, by their formula
        // text, a single cell too; a written-out call is another matter.
        {"=SUBTOTAL(9,A1:A6)", "Integer(8)"},
        {"=SUBTOTAL(9,A2)", "Integer(0)"},
        {"=SUBTOTAL(9,E1,SUBTOTAL(9,E1:E4))", "Integer(1)"},
        {"=SUBTOTAL(9,E1,AGGREGATE(9,0,E1:E4))", "Integer(1)"},
        {"=AGGREGATE(9,0,A1:A6)", "Integer(8)"},
        {"=AGGREGATE(9,3,A1:A6)", "Integer(8)"},
        {"=AGGREGATE(9,4,A1:A6)", "Integer(11108)"},
        {"=AGGREGATE(9,4,E1,SUBTOTAL(9,E1:E4))", "Integer(11)"},
        // Error values: the first one is the result, unless options drop them;
        // one in the data wins over an unsupported number, unusable options
        // over both.
        {"=SUBTOTAL(9,H1:H3)", "Error(NA)"},
        {"=SUBTOTAL(0,H1:H3)", "Error(NA)"},
        {"=AGGREGATE(9,4,H1:H3)", "Error(NA)"},
        {"=AGGREGATE(9,2,H1:H3)", "Integer(4)"},
        {"=AGGREGATE(9,6,A1:A6,H1:H3)", "Integer(11112)"},
        {"=AGGREGATE(3,6,H1:H3)", "Integer(2)"},
        {"=AGGREGATE(99,0,H1:H3)", "Error(NA)"},
        {"=AGGREGATE(99,8,H1:H3)", "Error(Value)"},
        // Options: whole numbers 0 to 7, numeric text read as its number.
        {"=AGGREGATE(9,8,E1:E4)", "Error(Value)"},
        {"=AGGREGATE(9,2.5,E1:E4)", "Integer(10)"},
        {"=AGGREGATE(9,-1,E1:E4)", "Error(Value)"},
        {"=AGGREGATE(9,\"x\",E1:E4)", "Error(Value)"},
        {"=AGGREGATE(9,H2,E1:E4)", "Error(NA)"},
        {"=AGGREGATE(9,E1:E2,E1:E4)", "Array([Integer(10), Integer(10)])"},
        {"=AGGREGATE(9,\"3\",E1:E4)", "Integer(10)"},
        {"=AGGREGATE(9,,E1:E4)", "Integer(10)"},
        {"=AGGREGATE(9,0)", "Error(Value)"},
        {"=AGGREGATE(22,0,E1:E4)", "Error(Value)"},
        {"=AGGREGATE(0,0,E1:E4)", "Error(Value)"},
        // Median; the mode as MODE gives it: among equally frequent numbers
        // the first in data order, none repeating #N/A.
        {"=AGGREGATE(12,0,E1:E4)", "Float(2.5)"},
        {"=AGGREGATE(12,0,C1:C3)", "Integer(4)"},
        {"=AGGREGATE(12,0,G1:G3)", "Error(Num)"},
        {"=AGGREGATE(13,0,C1:C3)", "Error(NA)"},
        {"=AGGREGATE(13,0,D1:D4)", "Integer(5)"},
        {"=AGGREGATE(13,4,D4,D1:D3)", "Integer(3)"},
        {"=AGGREGATE(13,0,D1:D4,7,7,7)", "Integer(7)"},
        {"=AGGREGATE(13,0,G1:G3)", "Error(Num)"},
        // Order statistics read their ref alone.
        {"=AGGREGATE(14,0,E1:E4,1)", "Integer(4)"},
        {"=AGGREGATE(15,0,E1:E4,2)", "Integer(2)"},
        {"=AGGREGATE(14,6,H1:H3,1)", "Integer(3)"},
        {"=AGGREGATE(14,0,E1:E4,0)", "Error(Num)"},
        {"=AGGREGATE(14,0,E1:E4,5)", "Error(Num)"},
        {"=AGGREGATE(15,0,E1:E4,1.5)", "Error(Num)"},
        {"=AGGREGATE(14,0,E1:E4)", "Error(Value)"},
        {"=AGGREGATE(14,0,H1:H3)", "Error(NA)"},
        {"=AGGREGATE(16,0,E1:E4,0.375)", "Float(2.125)"},
        {"=AGGREGATE(17,0,E1:E4,1.5)", "Float(2.125)"},
        {"=AGGREGATE(18,0,E1:E4,0.5)", "Float(2.5)"},
        {"=AGGREGATE(19,0,E1:E4,2)", "Float(2.5)"},
        {"=AGGREGATE(18,0,E1:E4,0.1)", "Error(Num)"},
        {"=AGGREGATE(16,0,E1:E4)", "Error(Value)"},
        // Percent ranks: r = 2.5 of 4; significance 3 when absent, and 0
        // when written empty; halves round away from zero.
        {"=AGGREGATE(20,0,E1:E4,2.5)", "Float(0.5)"},
        {"=AGGREGATE(20,0,E1:E4,2.5,0)", "Float(1.0)"},
        {"=AGGREGATE(20,0,E1:E4,2.5,)", "Float(1.0)"},
        {"=AGGREGATE(21,0,E1:E4,2.5)", "Float(0.5)"},
        {"=AGGREGATE(20,0,E1:E4,2.2,2)", "Float(0.4)"},
        {"=AGGREGATE(21,0,E1:E4,4)", "Float(0.8)"},
        {"=AGGREGATE(20,0,E1,1)", "Float(0.0)"},
        {"=AGGREGATE(20,0,E1:E4,2,400)", "Float(0.3333333333333333)"},
        {"=AGGREGATE(20,0,E1:E4,5)", "Error(NA)"},
        {"=AGGREGATE(20,0,E1:E4,2,-1)", "Error(Num)"},
        {"=AGGREGATE(20,0,E1:E4,2,1.5)", "Error(Num)"},
        {"=AGGREGATE(20,0,G1:G3,2)", "Error(Num)"},
        {"=AGGREGATE(21,0,E1:E4)", "Error(Value)"},
        // Ranges are bounded like every gathering.
        {"=SUBTOTAL(9,A1:A1000001)", "ERR Range too large (1000001 cells); maximum is 1,000,000"},
    };
    check(std::begin(cases), std::end(cases), subtotal_grid());
}

TEST(FormulaSubtotal, NestedFormulaText) {
    const struct {
        const char* text;
        bool nested;
    } cases[] = {
        {"=SUBTOTAL(9,A1:A3)", true},
        {"= subtotal( 9 , B1:B3 )", true},
        {"=\tAggregate\n(9,0,A1)", true},
        {"=SUBTOTAL(9,A1)+1", true},
        {"SUBTOTAL(9,A1)", true},             // as set without "="
        {"=\u00a0SUB\u3000TOTAL(9,A1)", true},  // Unicode white space
        {"=\u017fubtotal(9,A1)", true},        // long s upper-cases to S
        {"=SUM(SUBTOTAL(9,A1))", false},
        {"=SUBTOTALS(9,A1)", false},
        {"=SUBTOTAL", false},
        {"=\u00dfUBTOTAL(9,A1)", false},  // sharp s upper-cases to SS
        {"=", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_nested_aggregate_formula(c.text), c.nested) << c.text;
}

namespace {

// A1:F5, a database of four records:
//   Name | Sales | Área | Sales | When  | Tag
//   ann  | 10    | x    | 1     | date  | x
//   Bob  | 20    | y    | 2     | date  | X
//   cy   | 30    | X    | 3     |       | ""
//   dan  | 20    | é    | 4     | text  | #N/A
// Criteria blocks from column H on, each two cells wide, one block per case.
formula::CellMap db_grid() {
    return cells({
        {"A1", S("Name")}, {"B1", S("Sales")}, {"C1", S("Área")}, {"D1", S("Sales")}, {"E1", S("When")},
        {"F1", S("Tag")},
        {"A2", S("ann")}, {"B2", I(10)}, {"C2", S("x")}, {"D2", I(1)}, {"E2", D(45000)}, {"F2", S("x")},
        {"A3", S("Bob")}, {"B3", I(20)}, {"C3", S("y")}, {"D3", I(2)}, {"E3", D(45001)}, {"F3", S("X")},
        {"A4", S("cy")}, {"B4", I(30)}, {"C4", S("X")}, {"D4", I(3)}, {"F4", S("")},
        {"A5", S("dan")}, {"B5", I(20)}, {"C5", S("é")}, {"D5", I(4)}, {"E5", S("soon")},
        {"F5", err(ExcelError::NA)},
        // H1:H1 header only; H3:I4 Tag x and Name b*; H6:H8 Name ann or cy;
        {"H1", S("Name")},
        {"H3", S("Tag")}, {"I3", S("Name")}, {"H4", S("x")}, {"I4", S("b*")},
        {"H6", S("name")}, {"H7", S("ann")}, {"H8", S("cy")},
        // H10:I12 an unknown name kills its row only; H14:H15 Sales 2 and
        // H35:H36 SALES 30 (the first of the two Sales columns); H38:H40
        // Name bob or dan (equal Sales);
        {"H10", S("Zip")}, {"I10", S("Name")}, {"H11", I(1)}, {"I12", S("dan")},
        {"H14", S("Sales")}, {"H15", I(2)},
        {"H35", S("SALES")}, {"H36", I(30)},
        {"H38", S("Name")}, {"H39", S("bob")}, {"H40", S("dan")},
        // H17:H18 Tag <>x; H20:H21 área = x; H23:H24 Sales 99 (nothing);
        {"H17", S("Tag")}, {"H18", S("<>x")},
        {"H20", S("área")}, {"H21", S("x")},
        {"H23", S("Sales")}, {"H24", I(99)},
        // H26:I27 a text under an empty name (no TRUE: its row never
        // holds) and J26:K27 TRUE there (holds for every record); H29:H30 Tag =x;
        // H32:H33 When <>45000.
        {"I26", S("Name")}, {"H27", S("zzz")}, {"I27", S("cy")},
        {"K26", S("Name")}, {"J27", B(true)}, {"K27", S("cy")},
        {"H29", S("Tag")}, {"H30", S("=x")},
        {"H32", S("When")}, {"H33", S("<>45000")},
    });
}

}  // namespace

TEST(FormulaDatabase, SharedSelectionAndAggregates) {
    const FormulaCase cases[] = {
        // The field: a number (truncated) or a logical value (TRUE is the
        // first column), a header text in any case by the Unicode mapping.
        {"=DSUM(A1:F5,2,H1:H1)", "Integer(80)"},
        {"=DSUM(A1:F5,2.9,H1:H1)", "Integer(80)"},
        {"=DCOUNTA(A1:F5,1.9,H1:H1)", "Integer(4)"},
        {"=DSUM(A1:F5,\"sales\",H1:H1)", "Integer(80)"},
        {"=DSUM(A1:F5,\"SALES\",H1:H1)", "Integer(80)"},
        {"=DSUM(A1:F5,0,H1:H1)", "Error(Value)"},
        {"=DSUM(A1:F5,-1,H1:H1)", "Error(Value)"},
        // A number past the last column names no field.
        {"=DSUM(A1:F5,7,H1:H1)", "Error(Value)"},
        {"=DSUM(A1:F5,7,1)", "Error(Value)"},
        {"=DCOUNTA(A1:F5,\"área\",H1:H1)", "Integer(4)"},
        {"=DCOUNT(A1:F5,\"Zip\",H1:H1)", "Error(Value)"},
        {"=DCOUNTA(A1:F5,TRUE,H1:H1)", "Integer(4)"},
        {"=DGET(A1:F5,TRUE,H3:I4)", "Str(\"Bob\")"},
        {"=DCOUNTA(A1:F5,FALSE,H1:H1)", "Error(Value)"},
        {"=DMAX(A1:F5,F5,H1:H1)", "Error(Value)"},
        {"=DMAX(A1:F5,G1,H1:H1)", "Error(Value)"},
        // Argument checks, in order.
        {"=DSUM(A1:F5,2)", "Error(Value)"},
        {"=DVARP(A1,2,H1:H1)", "Error(Value)"},
        {"=DSUM(A1:F5,2,H1)", "Integer(80)"},
        {"=DSUM(A1:F5,\"x\"+1,H1)", "Error(Value)"},
        // A header-only block selects every record; rows select either, the
        // cells of a row must all hold; a criteria name finds its column
        // through the Unicode lower case, the first of two alike.
        {"=DCOUNTA(A1:F5,6,H1:H1)", "Integer(4)"},
        {"=DSUM(A1:F5,2,H3:I4)", "Integer(20)"},
        {"=DSUM(A1:F5,2,H6:H8)", "Integer(40)"},
        {"=DSUM(A1:F5,2,H10:I12)", "Integer(20)"},
        {"=DSUM(A1:F5,2,H14:H15)", "Integer(0)"},
        {"=DSUM(A1:F5,2,H35:H36)", "Integer(30)"},
        {"=DCOUNTA(A1:F5,1,H20:H21)", "Integer(2)"},
        {"=DSUM(A1:F5,2,H26:I27)", "Integer(0)"},
        {"=DSUM(A1:F5,2,J26:K27)", "Integer(30)"},
        {"=DSUM(A1:F5,2,H17:H18)", "Integer(50)"},
        {"=DSUM(A1:F5,2,H29:H30)", "Integer(30)"},
        {"=DSUM(A1:F5,2,H32:H33)", "Integer(70)"},  // "<>45000": the blank and the text too
        // Corners written in any order name the same block.
        {"=DCOUNTA(A5:F1,1,H1:H1)", "Integer(4)"},
        {"=DCOUNTA(A1:F5,1,H8:H6)", "Integer(2)"},
        // Dates are numbers; DCOUNTA counts every value but Empty.
        {"=DSUM(A1:F5,5,H1:H1)", "Integer(90001)"},
        {"=DCOUNT(A1:F5,5,H1:H1)", "Integer(2)"},
        {"=DCOUNTA(A1:F5,5,H1:H1)", "Integer(3)"},
        // The eleven aggregates, and what each makes of no number.
        {"=DMAX(A1:F5,2,H1:H1)", "Integer(30)"},
        {"=DMIN(A1:F5,2,H1:H1)", "Integer(10)"},
        {"=DPRODUCT(A1:F5,2,H1:H1)", "Integer(120000)"},
        {"=DAVERAGE(A1:F5,2,H1:H1)", "Float(20.0)"},
        {"=DVAR(A1:F5,2,H1:H1)", "Float(66.66666666666667)"},
        {"=DVARP(A1:F5,2,H1:H1)", "Float(50.0)"},
        {"=DSTDEV(A1:F5,2,H1:H1)", "Float(8.16496580927726)"},
        {"=DSTDEVP(A1:F5,2,H1:H1)", "Float(7.0710678118654755)"},
        {"=DSUM(A1:F5,2,H23:H24)", "Integer(0)"},
        {"=DPRODUCT(A1:F5,2,H23:H24)", "Integer(0)"},  // as PRODUCT of no number
        {"=DMAX(A1:F5,2,H23:H24)", "Integer(0)"},
        {"=DMIN(A1:F5,2,H23:H24)", "Integer(0)"},
        {"=DCOUNTA(A1:F5,2,H23:H24)", "Integer(0)"},
        {"=DAVERAGE(A1:F5,2,H23:H24)", "Error(DivZero)"},
        {"=DVARP(A1:F5,2,H23:H24)", "Error(DivZero)"},
        {"=DSTDEVP(A1:F5,2,H23:H24)", "Error(DivZero)"},
        {"=DVAR(A1:F5,2,H6:H6)", "Float(66.66666666666667)"},
        {"=DVAR(A1:F5,2,H3:I4)", "Error(DivZero)"},
        {"=DSTDEV(A1:F5,2,H3:I4)", "Error(DivZero)"},
        // An error value in a selected record's field is the total over it
        // (the first one, top to bottom); DCOUNT passes over it as COUNT
        // does (DCOUNTA counts it); a record the criteria leave out is not read.
        {"=DSUM(A1:F5,6,H1:H1)", "Error(NA)"},
        {"=DMAX(A1:F5,6,H1:H1)", "Error(NA)"},
        {"=DMIN(A1:F5,6,H1:H1)", "Error(NA)"},
        {"=DPRODUCT(A1:F5,6,H1:H1)", "Error(NA)"},
        {"=DAVERAGE(A1:F5,6,H1:H1)", "Error(NA)"},
        {"=DVAR(A1:F5,6,H1:H1)", "Error(NA)"},
        {"=DSTDEVP(A1:F5,6,H1:H1)", "Error(NA)"},
        {"=DCOUNT(A1:F5,6,H1:H1)", "Integer(0)"},
        {"=DSUM(A1:F5,6,H6:H8)", "Integer(0)"},
    };
    check(std::begin(cases), std::end(cases), db_grid());
}

TEST(FormulaDatabase, Dget) {
    const FormulaCase cases[] = {
        {"=DGET(A1:F5,1,H3:I4)", "Str(\"Bob\")"},
        {"=DGET(A1:F5,1,H6:H8)", "Error(Num)"},
        {"=DGET(A1:F5,1,H23:H24)", "Error(Value)"},
        {"=DGET(A1:F5,1,H1:H1)", "Error(Num)"},
        {"=DGET(A1:A2,1,H1:H1)", "Str(\"ann\")"},
        {"=DGET(A1:F1,1,H1:H1)", "Error(Value)"},
        {"=DGET(A1:F5,6,H10:I12)", "Error(NA)"},
        // Two equal values selected are still two.
        {"=DGET(A1:F5,2,H38:H40)", "Error(Num)"},
        // Criteria names: any case, the first of two alike ("área" finds
        // Área, whose x and X both begin with "x").
        {"=DGET(A1:F5,1,H14:H15)", "Error(Value)"},
        {"=DGET(A1:F5,1,H35:H36)", "Str(\"cy\")"},
        {"=DGET(A1:F5,1,H20:H21)", "Error(Num)"},
        // The shared criteria: "<>x" holds for cy ("") and dan (#N/A), "=x"
        // for ann and Bob.
        {"=DGET(A1:F5,1,H17:H18)", "Error(Num)"},
        {"=DGET(A1:F5,1,H29:H30)", "Error(Num)"},
        {"=DGET(A1:F5,1,H26:I27)", "Error(Value)"},
        {"=DGET(A1:F5,1,J26:K27)", "Str(\"cy\")"},
        {"=DGET(A1:F5,7,H1:H1)", "Error(Value)"},
        {"=DGET(A1:F5,1)", "Error(Value)"},
        {"=DGET(A1:F5,1,\"x\")", "Error(Value)"},
        {"=DGET(1,1,H1:H1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), db_grid());
}

// Headers, criteria names and field names meet by their text form: a
// Boolean is TRUE or FALSE, a number its text; letter case does not count
// and the first of two alike wins.
TEST(FormulaDatabase, HeaderTextForms) {
    // A1:D3: TRUE (a Boolean) | 10 (a number) | "true" (a text) | "Straße"
    //        1                | 5             | 100            | 1000
    //        2                | 6             | 200            | 2000
    const formula::CellMap m = cells({
        {"A1", B(true)}, {"B1", I(10)}, {"C1", S("true")}, {"D1", S("Straße")},
        {"A2", I(1)}, {"B2", I(5)}, {"C2", I(100)}, {"D2", I(1000)},
        {"A3", I(2)}, {"B3", I(6)}, {"C3", I(200)}, {"D3", I(2000)},
        // Criteria: F "TRUE" 2 (the Boolean column, first of two alike); G the
        // number 10 as a name, 6; H the text "10", 5; I "STRASSE" is not
        // "Straße"; J "STRAßE" is; K a number name no header has.
        {"F1", S("TRUE")}, {"F2", I(2)},
        {"G1", I(10)}, {"G2", I(6)},
        {"H1", S("10")}, {"H2", I(5)},
        {"I1", S("STRASSE")}, {"I2", I(1000)},
        {"J1", S("STRAßE")}, {"J2", I(1000)},
        {"K1", I(11)}, {"K2", I(5)},
    });
    const FormulaCase cases[] = {
        {"=DSUM(A1:D3,4,F1:F2)", "Integer(2000)"},
        {"=DSUM(A1:D3,4,G1:G2)", "Integer(2000)"},
        {"=DSUM(A1:D3,4,H1:H2)", "Integer(1000)"},
        {"=DSUM(A1:D3,4,I1:I2)", "Integer(0)"},
        {"=DSUM(A1:D3,4,J1:J2)", "Integer(1000)"},
        {"=DGET(A1:D3,1,J1:J2)", "Integer(1)"},
        {"=DSUM(A1:D3,4,K1:K2)", "Integer(0)"},
        // The field by its text: "true" is the first column, "10" the
        // second, "straße" the fourth; TRUE itself counts 1, "11" none.
        {"=DSUM(A1:D3,\"true\",F1:F1)", "Integer(3)"},
        {"=DSUM(A1:D3,\"10\",F1:F1)", "Integer(11)"},
        {"=DSUM(A1:D3,\"STRAßE\",F1:F1)", "Integer(3000)"},
        {"=DSUM(A1:D3,TRUE,F1:F1)", "Integer(3)"},
        {"=DSUM(A1:D3,\"11\",F1:F1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), m);
}

TEST(FormulaDatabase, DgetCriteriaTests) {
    // Each criterion against a one-field database of these values: the
    // records it selects, by row (2 to 9). DGET reads criteria as every
    // criteria function does.
    const formula::CellMap base = cells({
        {"A1", S("V")}, {"A2", I(5)}, {"A3", S("6")}, {"A4", S("Straße")}, {"A5", S("")},
        {"A6", B(true)}, {"A7", S("=5")}, {"A8", D(7)},
    });
    const struct {
        Variant criterion;
        const char* selects;  // the rows, as text
    } cases[] = {
        {S(">5"), "8"},                  // numbers only: the date, not the text "6"
        {S("<>5"), "3 4 5 6 7 8 9"},     // every value not equal to 5, blanks included
        {S("<>"), "2 3 4 5 6 7 8"},      // every value but a blank
        {S("<>x"), "2 3 4 5 6 7 8 9"},
        {S("<>s*"), "2 3 5 6 7 8 9"},    // a negated pattern
        {S("<>*"), "2 6 8 9"},           // every value that is not a text
        {S(">x"), ""},
        {S("5"), "2"},
        {S("=5"), "2"},                  // the equals operator
        {S("=STRASSE"), ""},             // ß is not SS, as for "="
        {S("STRASSE"), ""},              // nor at a text's beginning
        {S("=STRAẞE"), "4"},             // letter case folds over all of Unicode
        {S("s*E"), "4"},                 // and in a pattern
        {S(""), "5 9"},            // the empty text and Empty
        {B(true), "6"},
        {I(7), "8"},
        {F(7.5), ""},
    };
    for (const auto& c : cases) {
        std::string got;
        for (uint32_t row = 2; row <= 9; ++row) {
            formula::CellMap m = base;
            m.set(1, 3, CellContent{S("V"), std::nullopt});
            m.set(2, 3, CellContent{c.criterion, std::nullopt});
            // A one-record database: found or not.
            m.set(1, 5, CellContent{S("V"), std::nullopt});
            m.set(2, 5, CellContent{m.value_at(row, 1), std::nullopt});
            const std::string r = run("=DGET(E1:E2,1,C1:C2)", m);
            if (r != "Error(Value)") got += (got.empty() ? "" : " ") + std::to_string(row);
        }
        EXPECT_EQ(got, c.selects) << debug_text(c.criterion);
    }
}

// A plain text in a criteria cell finds the texts beginning with it,
// ignoring case; "=" asks for the whole text; numbers, dates, Booleans,
// operators and the empty text read as in every criteria function.
TEST(FormulaDatabase, PlainTextBeginsWith) {
    // A1:B16, Name and Id (2 ** (row - 2), so a DSUM of Id names the records).
    const Variant names[] = {S("Davis"), S("David"), S("Davolio"), S("dave"), S("Dav"), S("*Dav"), S("aDavis"),
                             I(12), S("12"), S("123"), S("12ab"), D(45293), B(true), S("a~b"), S("50~%off")};
    const char* labels[] = {"Davis", "David", "Davolio", "dave", "Dav", "*Dav", "aDavis", "12", "'12", "'123",
                            "12ab", "date", "TRUE", "a~b", "50~%off", "blank"};
    formula::CellMap base = cells({{"A1", S("Name")}, {"B1", S("Id")}, {"D1", S("name")}});
    for (uint32_t k = 0; k < 16; ++k) {
        if (k < std::size(names)) base.set(k + 2, 1, CellContent{names[k], std::nullopt});
        base.set(k + 2, 2, CellContent{I(int64_t(1) << k), std::nullopt});
    }
    const struct {
        Variant criterion;
        const char* selects;  // the records' labels
    } cases[] = {
        {S("Dav"), "Davis David Davolio dave Dav"},  // never "aDavis": it begins otherwise
        {S("DAVI"), "Davis David"},
        {S("Davis"), "Davis"},
        {S("Davisx"), ""},
        // Wildcards keep working inside; "~" escapes them.
        {S("D?v"), "Davis David Davolio dave Dav"},
        {S("D?vo"), "Davolio"},
        {S("*vi"), "Davis David aDavis"},
        {S("~*"), "*Dav"},
        {S("a*~"), "a~b"},   // a trailing "~" is itself, not the star's escape
        {S("a~"), "a~b"},
        {S("50~%"), "50~%off"},  // no wildcard: the "~" is literal
        // "=" asks for the whole text; "<>" and the orderings are unchanged.
        {S("=Dav"), "Dav"},
        {S("=dav*"), "Davis David Davolio dave Dav"},
        {S("<>Dav"), "Davis David Davolio dave *Dav aDavis 12 '12 '123 12ab date TRUE a~b 50~%off blank"},
        {S(">dav"), "Davis David Davolio dave"},
        // A text that reads as a number, date or Boolean is that value.
        {S("12"), "12 '12"},
        {I(12), "12 '12"},
        {S("1/2/2024"), "date"},
        {S("TRUE"), "TRUE"},
        {S("12a"), "12ab"},
        // The empty text: blanks and empty texts, as ever.
        {S(""), "blank"},
    };
    const auto mask = [&](const std::string& selects) {
        const std::string words = " " + selects + " ";
        int64_t sum = 0;
        for (size_t k = 0; k < std::size(labels); ++k)
            if (words.find(" " + std::string(labels[k]) + " ") != std::string::npos) sum += int64_t(1) << k;
        return "Integer(" + std::to_string(sum) + ")";
    };
    for (const auto& c : cases) {
        formula::CellMap m = base;
        m.set(2, 4, CellContent{c.criterion, std::nullopt});
        EXPECT_EQ(run("=DSUM(A1:B17,2,D1:D2)", m), mask(c.selects)) << debug_text(c.criterion);
    }
    // A formula's text value under a field name is a plain text too; DGET
    // reads criteria alike; COUNTIF keeps whole-text matching.
    formula::CellMap m = base;
    m.set(2, 4, CellContent{S("Davo"), std::string("=\"Dav\"&\"o\"")});
    const FormulaCase cases2[] = {
        {"=DGET(A1:B17,1,D1:D2)", "Str(\"Davolio\")"},
        {"=DCOUNTA(A1:B17,1,D1:D2)", "Integer(1)"},
        {"=COUNTIF(A2:A17,\"Dav\")", "Integer(1)"},
        {"=COUNTIFS(A2:A17,\"D?v\")", "Integer(1)"},
    };
    check(std::begin(cases2), std::end(cases2), m);
}

TEST(FormulaDatabase, NameAgeExample) {
    // Over A1:B4 headed Name and Age, criteria D1:D2 Age and >30.
    formula::CellMap m = cells({
        {"A1", S("Name")}, {"B1", S("Age")}, {"A2", S("Ann")}, {"B2", I(25)}, {"A3", S("Bob")}, {"B3", I(35)},
        {"A4", S("Cy")}, {"B4", I(28)}, {"D1", S("Age")}, {"D2", S(">30")},
    });
    EXPECT_EQ(run("=DGET(A1:B4,\"Name\",D1:D2)", m), "Str(\"Bob\")");
    // The criteria header finds its column in any ASCII case.
    m.set(1, 4, CellContent{S("age"), std::nullopt});
    EXPECT_EQ(run("=DGET(A1:B4,\"Name\",D1:D2)", m), "Str(\"Bob\")");
    m.set(2, 4, CellContent{S(">20"), std::nullopt});
    EXPECT_EQ(run("=DGET(A1:B4,\"Name\",D1:D2)", m), "Error(Num)");
    m.set(2, 4, CellContent{S(">40"), std::nullopt});
    EXPECT_EQ(run("=DGET(A1:B4,\"Name\",D1:D2)", m), "Error(Value)");
}

// A whole column has every row: blank records past the sheet's data, and
// blank criteria rows that hold for every record.
TEST(FormulaDatabase, WholeColumns) {
    const formula::CellMap m = cells({
        {"A1", S("Name")}, {"B1", S("Age")}, {"A2", S("Ann")}, {"B2", I(25)},
        {"D1", S("Age")}, {"D2", S("<>30")}, {"E1", S("Age")}, {"E2", S(">20")},
        {"F1", S("Name")}, {"F2", S("Bob")}, {"A3", S("Bob")}, {"B3", I(35)},
    });
    const FormulaCase cases[] = {
        {"=DGET(A1:B2,\"Name\",D1:D2)", "Str(\"Ann\")"},
        {"=DGET(A:B,\"Name\",E1:E2)", "Error(Num)"},
        {"=DGET(A1:B2,\"Name\",E1:E2)", "Str(\"Ann\")"},
        {"=DGET(A:B,\"Name\",F1:F2)", "Str(\"Bob\")"},
        {"=DGET(A:B,\"Name\",D1:D2)", "Error(Num)"},  // blank records are not 30 either
        {"=DSUM(A:B,\"Age\",F1:F2)", "Integer(35)"},
        {"=DSUM(A:B,\"Age\",F:F)", "Integer(60)"},       // F3 on is a blank criteria row
        {"=DCOUNTA(A:B,\"Name\",F:F)", "Integer(2)"},
    };
    check(std::begin(cases), std::end(cases), m);
}

TEST(FormulaDatabase, Bounds) {
    // A 1,000,000-cell database: computed with a two-row criteria block,
    // refused with one that tests every record more than 100 times.
    formula::CellMap m;
    m.reserve(1'000'100);
    m.set(1, 1, CellContent{S("N"), std::nullopt});
    for (uint32_t r = 2; r <= 1'000'000; ++r) m.set(r, 1, CellContent{I(r % 10), std::nullopt});
    for (uint32_t r = 1; r <= 102; ++r) m.set(r, 3, CellContent{r == 1 ? S("N") : S(">=7"), std::nullopt});
    const FormulaCase cases[] = {
        {"=DCOUNT(A1:A1000000,1,C1:C2)", "Integer(300000)"},
        {"=DSUM(A1:A1000000,1,C1:C102)", "Error(Num)"},
        {"=DGET(A1:A1000000,1,C1:C102)", "Error(Num)"},
        {"=DSUM(A1:A1000001,1,C1:C2)", "Error(Num)"},
        {"=DSUM(A1:XFD1048576,1,A1:XFD1048576)", "Error(Num)"},
        {"=DGET(A1:B1000001,1,D1:D2)", "Error(Num)"},
        {"=DSUM(A1:A2,1,A1:XFD100)", "Error(Num)"},
        {"=DSUM(A1:A2,2,A1:XFD100)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), m);
}

// A database of its header row alone has no records to answer from: every
// database function gives #VALUE!, whatever the criteria.
TEST(FormulaDatabase, HeaderOnlyDatabase) {
    const formula::CellMap m = cells({
        {"A1", S("Name")}, {"B1", S("Sales")}, {"A2", S("ann")}, {"B2", I(10)}, {"D1", S("Name")}, {"D2", S("ann")},
    });
    for (const char* name : {"DSUM", "DCOUNT", "DCOUNTA", "DAVERAGE", "DGET", "DMAX", "DMIN", "DPRODUCT", "DSTDEV",
                             "DSTDEVP", "DVAR", "DVARP"}) {
        const std::string f = std::string("=") + name;
        EXPECT_EQ(run(f + "(A1:B1,2,D1:D2)", m), "Error(Value)") << name;
        EXPECT_EQ(run(f + "(A1:B1,\"Sales\",D1)", m), "Error(Value)") << name;
        EXPECT_EQ(run(f + "(A1:B2,3,D1:D2)", m), "Error(Value)") << name;  // past the last column
    }
    // Its neighbours: one record, and a whole column's blank records.
    EXPECT_EQ(run("=DSUM(A1:B2,2,D1:D2)", m), "Integer(10)");
    EXPECT_EQ(run("=DCOUNT(A1:B2,2,D1:D2)", m), "Integer(1)");
    EXPECT_EQ(run("=DSUM(A:B,2,D1:D2)", m), "Integer(10)");
    EXPECT_EQ(run("=DAVERAGE(A1:B5,2,D1:D1)", m), "Float(10.0)");
}

// Computed criteria: a criteria cell under a blank name or a name that is
// no header. A formula is written for the first record and evaluated for
// each record as if copied down to its row; a value is the same for every
// record. TRUE selects. Under a header's name a formula's value is an
// ordinary criterion.
TEST(FormulaDatabase, ComputedCriteria) {
    formula::CellMap m = cells({
        {"A1", S("Name")}, {"B1", S("Sales")}, {"C1", S("Units")},
        {"A2", S("ann")},  {"B2", I(10)},      {"C2", I(1)},
        {"A3", S("bob")},  {"B3", I(20)},      {"C3", I(2)},
        {"A4", S("cy")},   {"B4", I(30)},      {"C4", I(3)},
        {"A5", S("dan")},  {"B5", I(40)},      {"C5", I(4)},
        {"G1", S("X")},    {"H1", S("Sales")}, {"I1", S("X")}, {"J1", S("Name")}, {"K1", S("X")},
        {"L1", S("X")},    {"M1", S("X")},     {"N1", S("X")}, {"O1", I(25)},     {"P1", S("X")},
        {"Q1", S("name")}, {"R1", S("X")},     {"S1", S("X")}, {"V1", S("X")},    {"W1", S("X")},
        {"Y1", S("Name")}, {"J2", S("c*")},    {"Y2", S("c*")},
    });
    put(m, "F2", B(false), "=B2>15");
    put(m, "G2", B(false), "=B2>15");
    put(m, "H2", B(false), "=B2>15");
    put(m, "I2", B(false), "=AND(B2>15,C2<3)");
    put(m, "K2", B(false), "=C2>=3");
    put(m, "L2", B(true), "=B2<15");
    put(m, "L3", B(false), "=B2>35");
    put(m, "M2", B(false), "=B2>$O$1");
    put(m, "N2", S("x"), "=B2>");
    put(m, "P2", I(-10), "=B2-20");
    put(m, "S2", B(true), "=TRUE");
    put(m, "V2", B(false), "=1/(B2-20)>0");
    put(m, "W2", Variant::error(ExcelError::Value), "=A2+1>0");
    put(m, "T1", S("Nope"));
    put(m, "T2", B(true));
    put(m, "U1", S("Nope"));
    put(m, "U2", B(false));
    put(m, "Q2", S("ann"), "=\"a\"&\"nn\"");
    put(m, "R2", Variant(), "=B2>15");  // not yet computed: still its formula
    put(m, "Z2", B(true));               // TRUE under a blank name
    put(m, "AA2", B(false), "=C2>=3");   // Y1:AA2: Name c* and a blank-named formula
    const FormulaCase cases[] = {
        {"=DSUM(A1:C5,\"Sales\",G1:G2)", "Integer(90)"},   // under a name that is no header
        {"=DSUM(A1:C5,\"Sales\",H1:H2)", "Integer(0)"},    // under Sales: Sales = FALSE
        {"=DSUM(A1:C5,\"Sales\",I1:I2)", "Integer(20)"},   // over two columns
        {"=DSUM(A1:C5,\"Sales\",J1:K2)", "Integer(30)"},   // with an ordinary criterion in its row
        {"=DSUM(A1:C5,\"Sales\",L1:L3)", "Integer(50)"},   // either of two rows
        {"=DSUM(A1:C5,\"Sales\",M1:M2)", "Integer(70)"},   // absolute references stay
        {"=DSUM(A1:C5,\"Sales\",N1:N2)", "Integer(0)"},    // a formula that does not parse
        {"=DSUM(A1:C5,\"Sales\",P1:P2)", "Integer(0)"},    // a number is not TRUE
        {"=DSUM(A1:C5,\"Sales\",S1:S2)", "Integer(100)"},  // a formula without references
        {"=DSUM(A1:C5,\"Sales\",T1:T2)", "Integer(100)"},  // TRUE itself: every record
        {"=DSUM(A1:C5,\"Sales\",U1:U2)", "Integer(0)"},    // FALSE: none
        // An error for a record selects it not.
        {"=DSUM(A1:C5,\"Sales\",V1:V2)", "Integer(70)"},
        {"=DSUM(A1:C5,\"Sales\",W1:W2)", "Integer(0)"},
        {"=DSUM(A1:C5,\"Sales\",Q1:Q2)", "Integer(10)"},   // a formula's value under a header
        {"=DSUM(A1:C5,\"Sales\",R1:R2)", "Integer(90)"},
        {"=DCOUNT(A1:C5,\"Sales\",G1:G2)", "Integer(3)"},
        {"=DCOUNTA(A1:C5,1,G1:G2)", "Integer(3)"},
        {"=DAVERAGE(A1:C5,2,G1:G2)", "Float(30.0)"},
        {"=DMAX(A1:C5,2,I1:I2)", "Integer(20)"},
        {"=DMIN(A1:C5,2,G1:G2)", "Integer(20)"},
        {"=DPRODUCT(A1:C5,3,G1:G2)", "Integer(24)"},
        {"=DVAR(A1:C5,2,G1:G2)", "Float(100.0)"},
        {"=DVARP(A1:C5,2,L1:L3)", "Float(225.0)"},
        {"=DSTDEVP(A1:C5,2,L1:L3)", "Float(15.0)"},
        {"=DGET(A1:C5,\"Name\",I1:I2)", "Str(\"bob\")"},
        {"=DGET(A1:C5,\"Name\",G1:G2)", "Error(Num)"},
        {"=DGET(A1:C5,\"Name\",N1:N2)", "Error(Value)"},
        // The formula moves by each record's distance from the first record
        // (row 4 of A3:C5 reads B2, row 5 B3).
        {"=DSUM(A3:C5,2,G1:G2)", "Integer(40)"},
        {"=DSUM(A:C,\"Sales\",G1:G2)", "Integer(90)"},
        // Under a blank name as under one no header has: a formula, TRUE,
        // a formula beside a criterion on a field.
        {"=DSUM(A1:C5,\"Sales\",F1:F2)", "Integer(90)"},
        {"=DSUM(A1:C5,\"Sales\",Z1:Z2)", "Integer(100)"},
        {"=DSUM(A1:C5,\"Sales\",Y1:AA2)", "Integer(30)"},
        {"=DCOUNTA(A1:C5,1,F1:G2)", "Integer(3)"},
        {"=DGET(A1:C5,\"Name\",Z1:Z2)", "Error(Num)"},
        {"=DSUM(A1:C5,\"Sales\",Y1:Y2)", "Integer(30)"},
    };
    check(std::begin(cases), std::end(cases), m);
}
