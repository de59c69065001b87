// Counting, GCD and LCM, SUMPRODUCT and SERIESSUM.
#include <gtest/gtest.h>

#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

TEST(FormulaCombinatorics, Counting) {
    const FormulaCase cases[] = {
        // FACT truncates first.
        {"=FACT(0)", "Integer(1)"},
        {"=FACT(1)", "Integer(1)"},
        {"=FACT(3.9)", "Integer(6)"},
        {"=FACT(-0.5)", "Integer(1)"},
        {"=FACT(-1)", "Error(Num)"},
        {"=FACT(20)", "Integer(2432902008176640000)"},
        {"=FACT(21)", "Float(5.109094217170944e19)"},
        {"=FACT(170.9)", "Float(7.257415615307994e306)"},
        {"=FACT(171)", "Error(Num)"},
        {"=FACT()", "Error(Value)"},
        // FACTDOUBLE truncates, but refuses any negative number.
        {"=FACTDOUBLE(0)", "Integer(1)"},
        {"=FACTDOUBLE(7)", "Integer(105)"},
        {"=FACTDOUBLE(6)", "Integer(48)"},
        {"=FACTDOUBLE(2.5)", "Integer(2)"},
        {"=FACTDOUBLE(300.9)", "Float(8.154414069380598e307)"},
        {"=FACTDOUBLE(301)", "Error(Num)"},
        {"=FACTDOUBLE(-1)", "Error(Num)"},
        {"=FACTDOUBLE(-0.5)", "Error(Num)"},
        // COMBIN and PERMUT truncate; k must lie in 0..n.
        {"=COMBIN(5,2)", "Integer(10)"},
        {"=COMBIN(5.9,2.9)", "Integer(10)"},
        {"=COMBIN(2,3)", "Error(Num)"},
        {"=COMBIN(5,0)", "Integer(1)"},
        {"=COMBIN(-1,-2)", "Error(Num)"},
        {"=COMBIN(60,30)", "Integer(118264581564861424)"},
        {"=COMBIN(5)", "Error(Value)"},
        {"=PERMUT(5,2)", "Integer(20)"},
        {"=PERMUT(5,0)", "Integer(1)"},
        {"=PERMUT(2,3)", "Error(Num)"},
        {"=PERMUT(9223372036854775807,2)", "Float(8.507059173023462e37)"},
        // COMBINA and MULTINOMIAL truncate fractions; with repetition the
        // number chosen may exceed the number. PERMUTATIONA refuses fractions.
        {"=COMBINA(4,3)", "Integer(20)"},
        {"=COMBINA(0,0)", "Integer(1)"},
        {"=COMBINA(0,5)", "Error(Num)"},
        {"=COMBINA(2,5)", "Integer(6)"},
        {"=COMBINA(3,10)", "Integer(66)"},
        {"=COMBINA(3.7,2.2)", "Integer(6)"},
        {"=COMBINA(-0.5,2)", "Error(Num)"},
        {"=COMBINA(4.5,3)", "Integer(20)"},
        {"=COMBINA(-1,3)", "Error(Num)"},
        {"=COMBINA(10000000000000000000,1)", "Error(Num)"},  // n + k - 1 at or above 2^63
        {"=PERMUTATIONA(3,2)", "Integer(9)"},
        {"=PERMUTATIONA(2,1025)", "Error(Num)"},
        {"=PERMUTATIONA(1000001,1)", "Error(Num)"},
        {"=PERMUTATIONA(1000000,1024)", "Error(Num)"},
        {"=MULTINOMIAL(2,3,4)", "Integer(1260)"},
        {"=MULTINOMIAL(100,71)", "Error(Num)"},
        {"=MULTINOMIAL(1.5)", "Integer(1)"},
        {"=MULTINOMIAL(1.5,2.5)", "Integer(3)"},
        {"=MULTINOMIAL(-0.5,2)", "Error(Num)"},
        {"=MULTINOMIAL(1.5,\"x\")", "Error(Value)"},
        {"=MULTINOMIAL(2.7,3.2)", "Integer(10)"},  // counts truncated
        {"=MULTINOMIAL(2,TRUE)", "Error(Value)"},   // a logical value is no count
        {"=GCD(4,TRUE)", "Error(Value)"},
        {"=LCM(4,TRUE)", "Error(Value)"},
        {"=MULTINOMIAL(1,\"x\")", "Error(Value)"},
        {"=MULTINOMIAL()", "Error(Value)"},
        // Counts near 2^63 end as soon as the product is +∞, as the full
        // loops would.
        {"=COMBIN(1000000000000000000,500000000000000000)", "Error(Num)"},
        {"=PERMUT(1000000000000000000,500000000000000000)", "Error(Num)"},
        {"=COMBINA(1000000000000000000,500000000000000000)", "Error(Num)"},
        {"=COMBIN(9223372036854775807,9223372036854775807)", "Error(Num)"},
        {"=COMBIN(1030,515)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaCombinatorics, GcdLcmAndSeries) {
    const auto grid = cells({
        {"A1", I(1)},
        {"A2", I(1)},
        {"A3", I(1)},
        {"B1", S("x")},
        {"C1", I(4)},
        {"C2", S("t")},
        {"C3", F(0.5)},
        {"D1", I(4)},
        {"D3", F(0.5)},
        {"E1", I(5)},
        {"E3", I(10)},
        {"F1", B(true)},
    });
    const FormulaCase cases[] = {
        {"=GCD(24,36,0)", "Integer(12)"},
        {"=GCD(5.7,10)", "Integer(5)"},
        {"=GCD(-4,8)", "Error(Num)"},
        // A blank cell in a range is 0, one referenced alone is passed over,
        // and no value left is #VALUE!; an argument written empty is #N/A; an
        // argument or a least common multiple of 2^53 or more is #NUM!. The
        // first argument that fails decides.
        {"=GCD(Z1:Z5)", "Integer(0)"},
        {"=GCD(Z1)", "Error(Value)"},
        {"=GCD(Z1,Z2:Z2)", "Error(Value)"},
        {"=GCD(Z1,12,18)", "Integer(6)"},
        {"=GCD(E3,E1,Z1)", "Integer(5)"},
        {"=GCD(C1:D3)", "Error(Value)"},
        {"=GCD(,12)", "Error(NA)"},
        {"=GCD(,E1,Z1)", "Error(NA)"},
        {"=GCD(E1,Z1,)", "Error(NA)"},
        {"=GCD(-0.5,4)", "Error(Num)"},
        {"=GCD(8,-0.5,)", "Error(Num)"},
        {"=GCD(8,,-2)", "Error(NA)"},
        {"=GCD(8,\"x\",)", "Error(Value)"},
        {"=GCD(A:A,4)", "Integer(1)"},
        {"=GCD(E:E,15)", "Integer(5)"},
        {"=GCD(9007199254740991,3)", "Integer(1)"},
        {"=GCD(2^53,1)", "Error(Num)"},
        {"=GCD(1E100,1E50)", "Error(Num)"},
        {"=GCD(A1:B1)", "Error(Value)"},
        {"=GCD()", "Error(Value)"},
        {"=LCM(4,6)", "Integer(12)"},
        {"=LCM(0,5)", "Integer(0)"},
        {"=LCM(Z1:Z5)", "Integer(0)"},
        {"=LCM(Z1)", "Error(Value)"},
        {"=LCM(Z1,Z2,Z3)", "Error(Value)"},
        {"=LCM(E3,C1,Z1)", "Integer(20)"},
        {"=LCM(Z1,Z1:Z2)", "Integer(0)"},
        {"=LCM(E1:E2)", "Integer(0)"},  // E2 blank within the sheet's used rows
        {"=LCM(E1,E1)", "Integer(5)"},
        {"=LCM(A1:A3,E1)", "Integer(5)"},
        {"=LCM(E:E,2)", "Integer(0)"},  // the column's blanks past its used rows
        {"=LCM(,E1,Z1)", "Error(NA)"},
        {"=LCM(-0.00037,0.0001,)", "Error(Num)"},
        {"=LCM(0.37,4,)", "Error(NA)"},
        {"=LCM(1E100,1E50)", "Error(Num)"},
        {"=LCM(2^52,3)", "Error(Num)"},
        {"=LCM(2^52,2)", "Integer(4503599627370496)"},
        {"=LCM(C1,Z1,6)", "Integer(12)"},
        {"=LCM(C1,6)", "Integer(12)"},
        {"=LCM(4,)", "Error(NA)"},
        {"=LCM(0,0,\"x\")", "Integer(0)"},  // the second zero ends the scan
        {"=LCM(Z1:Z2,)", "Integer(0)"},
        {"=LCM(0,\"x\")", "Error(Value)"},
        {"=LCM(4294967296,4294967297)", "Error(Num)"},  // beyond 64 bits
        {"=LCM(4294967296,2147483648)", "Integer(4294967296)"},
        {"=LCM(9223372036854775807,2)", "Error(Num)"},
        {"=LCM(-1)", "Error(Num)"},
        {"=SERIESSUM(2,0,1,A1:A3)", "Integer(7)"},
        // One coefficient a cell: a blank is 0, a text #VALUE!.
        {"=SERIESSUM(2,1,2,C1:C3)", "Error(Value)"},
        {"=SERIESSUM(2,1,2,D1:D3)", "Integer(24)"},  // 4·2 + 0·2³ + 0.5·2⁵
        {"=SERIESSUM(2,0,1,Z1:Z3)", "Integer(0)"},
        {"=SERIESSUM(2,0,1,B1)", "Error(Value)"},
        {"=SERIESSUM(2,0,1,{1,TRUE})", "Error(Value)"},
        {"=SERIESSUM(2,0,1,{1,#N/A})", "Error(NA)"},
        {"=SERIESSUM(2,EXP(1000),1,A1:A3)", "Error(Num)"},
        {"=SERIESSUM(10,307,1,A1:A3)", "Error(Num)"},  // the sum overflows
        {"=SERIESSUM(2,0,1)", "Error(Value)"},
        // 0^0 is #NUM!, in any term; a logical value for x, n or m #VALUE!,
        // typed or read from a cell.
        {"=SERIESSUM(0,0,2,{1,2,3})", "Error(Num)"},
        {"=SERIESSUM(0,-2,1,{1,2,3})", "Error(Num)"},
        {"=SERIESSUM(0,1,2,{1,2,3})", "Integer(0)"},
        {"=SERIESSUM(2,0,1,{1,2,3})", "Integer(17)"},
        {"=SERIESSUM(TRUE,0,1,A1:A3)", "Error(Value)"},
        {"=SERIESSUM(2,TRUE,1,A1:A3)", "Error(Value)"},
        {"=SERIESSUM(2,0,FALSE,A1:A3)", "Error(Value)"},
        {"=SERIESSUM(F1,0,1,A1:A3)", "Error(Value)"},
        {"=SERIESSUM(\"2\",0,1,A1:A3)", "Integer(7)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaCombinatorics, Sumproduct) {
    const auto grid = cells({
        {"A1", I(1)},
        {"A2", I(2)},
        {"A3", I(3)},
        {"B1", I(4)},
        {"B2", I(5)},
        {"B3", I(6)},
        {"C1", I(1)},
        {"C2", Variant::error(ExcelError::NA)},
        {"C3", Variant::error(ExcelError::DivZero)},
        {"D1", S("2")},
        {"D2", B(true)},
        {"D3", S("x")},
    });
    const FormulaCase cases[] = {
        {"=SUMPRODUCT(A1:A3,B1:B3)", "Integer(32)"},
        {"=SUMPRODUCT(A1:A3)", "Integer(6)"},
        {"=SUMPRODUCT(A1:B3,A1:B3)", "Integer(91)"},
        {"=SUMPRODUCT(A1:A3,B1:B3,A1:A3)", "Integer(78)"},
        {"=SUMPRODUCT(2,3.5)", "Integer(7)"},
        // Entries that are no number count 0: numeric text, Booleans, other
        // text and Empty; a comparison's Booleans need turning into numbers.
        {"=SUMPRODUCT(A1:A3,D1:D3)", "Integer(0)"},
        {"=SUMPRODUCT(D1:D3)", "Integer(0)"},
        {"=SUMPRODUCT(A1:A3>1)", "Integer(0)"},
        {"=SUMPRODUCT(--(A1:A3>1))", "Integer(2)"},
        {"=SUMPRODUCT(D1:D3*1)", "Error(Value)"},
        {"=SUMPRODUCT({\"2\",3})", "Integer(3)"},
        // Single cells are read as values: a text among them is #VALUE!.
        {"=SUMPRODUCT(A1:A1,D1:D1)", "Error(Value)"},
        {"=SUMPRODUCT(D3)", "Error(Value)"},
        {"=SUMPRODUCT(A1,D2)", "Integer(0)"},
        {"=SUMPRODUCT(A1:A3,DATE(1900,1,{1;2;3}))", "Integer(14)"},
        {"=SUMPRODUCT(A1:A3,Z1:Z3)", "Integer(0)"},
        // Shapes must agree (a single value is 1 x 1).
        {"=SUMPRODUCT(A1:A3,B1:B2)", "Error(Value)"},
        {"=SUMPRODUCT(A1:A3,B1:D1)", "Error(Value)"},
        {"=SUMPRODUCT(A1:A3,2)", "Error(Value)"},
        // The first error value, arguments in order, is the result.
        {"=SUMPRODUCT(A1:A3,C1:C3)", "Error(NA)"},
        {"=SUMPRODUCT(C2:C3,C3:C4)", "Error(NA)"},
        {"=SUMPRODUCT(A2:A3,C3:C4)", "Error(DivZero)"},
        // A nested array keeps its shape.
        {"=SUMPRODUCT(MUNIT(2),A1:B2)", "Integer(6)"},
        {"=SUMPRODUCT(MUNIT(2),A1:A2)", "Error(Value)"},
        {"=SUMPRODUCT()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}
