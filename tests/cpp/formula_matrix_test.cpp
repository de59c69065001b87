// MMULT, MINVERSE, MDETERM and MUNIT: values, result shapes, failures and
// the element limit.
#include <gtest/gtest.h>

#include "formula_test_cells.h"

using namespace formula_test;

namespace {

formula::CellMap matrix_grid() {
    return cells({
        // A1:B2 = 1, 2 / 3, 4; C1:C2 = 5 / 6; D1 = 7
        {"A1", I(1)}, {"B1", I(2)}, {"A2", I(3)}, {"B2", I(4)}, {"C1", I(5)}, {"C2", I(6)}, {"D1", I(7)},
        // F1:G2 = 2, 1 / 1, 1; F3:G4 = 0, 1 / 1, 0; F5:G6 = 1, 2 / 2, 4; F7:G8 = 4, 0 / 0, 2
        {"F1", I(2)}, {"G1", I(1)}, {"F2", I(1)}, {"G2", I(1)},
        {"F3", I(0)}, {"G3", I(1)}, {"F4", I(1)}, {"G4", I(0)},
        {"F5", I(1)}, {"G5", I(2)}, {"F6", I(2)}, {"G6", I(4)},
        {"F7", I(4)}, {"G7", I(0)}, {"F8", I(0)}, {"G8", I(2)},
        // H1:J3 = 1, 2, 3 / 4, 5, 6 / 7, 8, 9
        {"H1", I(1)}, {"I1", I(2)}, {"J1", I(3)}, {"H2", I(4)}, {"I2", I(5)}, {"J2", I(6)},
        {"H3", I(7)}, {"I3", I(8)}, {"J3", I(9)},
        // K1 a tiny non-zero; L1:M2 holds texts for the conversion order
        {"K1", F(1e-15)}, {"L1", S("x")}, {"M1", B(true)}, {"L2", S("3")},
        // N1:O2 = 1, "q" / "p", 1 and P1:Q2 = 1, "r1" / "r2", 1
        {"N1", I(1)}, {"O1", S("q")}, {"N2", S("p")}, {"O2", I(1)},
        {"P1", I(1)}, {"Q1", S("r1")}, {"P2", S("r2")}, {"Q2", I(1)},
    });
}

}  // namespace

TEST(FormulaMatrix, Table) {
    const FormulaCase cases[] = {
        {"=MMULT(A1:B2,C1:C2)", "Array([Integer(17), Integer(39)])"},
        {"=MMULT(A1:B2,C1:D1)", "Error(Value)"},
        {"=MMULT(A1,C1)", "Integer(5)"},
        // Blanks, texts and logical values are no entries; an error is itself.
        {"=MMULT(A1:B2,E1:E2)", "Error(Value)"},
        {"=MDETERM(E1:F2)", "Error(Value)"},
        {"=MINVERSE(E1:F2)", "Error(Value)"},
        {"=MDETERM({1,2;3,\"4\"})", "Error(Value)"},
        {"=MDETERM({1,2;3,TRUE})", "Error(Value)"},
        {"=MMULT({1,TRUE},{1;1})", "Error(Value)"},
        {"=MMULT(A1:B2,{1;#N/A})", "Error(NA)"},
        {"=MMULT(MUNIT(2),A1:B2)", "Array([Integer(1), Integer(2), Integer(3), Integer(4)])"},
        {"=MMULT(A1:B2,MINVERSE(F7:G8))", "Array([Float(0.25), Integer(1), Float(0.75), Integer(2)])"},
        {"=MMULT(L1:M1,C1:C2)", "Error(Value)"},
        {"=MMULT(M1:L2,C1:C2)", "Error(Value)"},
        {"=MMULT(L2:M2,C1:C2)", "Error(Value)"},  // the text "3" and an empty cell
        // The first failure met computing entry by entry, not the first in
        // reading order.
        {"=MMULT(N1:O2,N1:O2)", "Error(Value)"},
        {"=MMULT(A1:B2,P1:Q2)", "Error(Value)"},
        {"=MMULT(A1:B2)", "Error(Value)"},
        // Bounded before any conversion or product.
        {"=MMULT(A1:A10001,A1:ALL1)", "Error(Num)"},
        {"=MINVERSE(F1:G2)", "Array([Integer(1), Integer(-1), Integer(-1), Integer(2)])"},
        {"=MINVERSE(F3:G4)", "Array([Integer(0), Integer(1), Integer(1), Integer(0)])"},
        {"=MINVERSE(F5:G6)", "Error(Num)"},  // pivot exactly 0
        {"=MINVERSE(F7:G8)", "Array([Float(0.25), Integer(0), Integer(0), Float(0.5)])"},
        {"=MINVERSE(K1)", "Float(999999999999999.9)"},
        {"=MINVERSE(A1:B3)", "Error(Value)"},
        {"=MINVERSE(L1:M2)", "Error(Value)"},
        {"=MINVERSE(1,2)", "Error(Value)"},
        // A nested product keeps its shape.
        {"=MINVERSE(MMULT(F1:G2,F3:G4))", "Array([Integer(-1), Integer(2), Integer(1), Integer(-1)])"},
        {"=MDETERM(A1:B2)", "Integer(-2)"},
        {"=MDETERM(H1:J3)", "Float(6.661338147750939e-16)"},
        {"=MDETERM(K1)", "Float(1e-15)"},
        {"=MDETERM(F5:G6)", "Integer(0)"},
        {"=MDETERM(C1:C3)", "Error(Value)"},
        {"=MDETERM(A1:B2,1)", "Error(Value)"},
        {"=MUNIT(1)", "Integer(1)"},
        {"=MUNIT(2)", "Array([Integer(1), Integer(0), Integer(0), Integer(1)])"},
        // The dimension is truncated; below 1 it is #VALUE!.
        {"=MUNIT(0)", "Error(Value)"},
        {"=MUNIT(-1)", "Error(Value)"},
        {"=MUNIT(0.2)", "Error(Value)"},
        {"=MUNIT(1.7)", "Integer(1)"},
        {"=MUNIT(2.5)", "Array([Integer(1), Integer(0), Integer(0), Integer(1)])"},
        {"=MUNIT(\"2\")", "Array([Integer(1), Integer(0), Integer(0), Integer(1)])"},
        {"=MUNIT(\"x\")", "Error(Value)"},
        {"=MUNIT(3163)", "Error(Num)"},
        {"=MUNIT(4097)", "Error(Num)"},
        {"=MUNIT()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), matrix_grid());
}

TEST(FormulaMatrix, ResultsCarryTheirShape) {
    const ShapeCase cases[] = {
        {"=MMULT(A1:B2,C1:C2)", 2, 1},
        {"=MMULT(C1:D1,A1:B2)", 1, 2},
        {"=MMULT(A1:A2,C1:D1)", 2, 2},
        {"=MINVERSE(MUNIT(3))", 3, 3},
        {"=MUNIT(3)", 3, 3},
        {"=MUNIT(3162)", 3162, 3162},
    };
    check_shapes(std::begin(cases), std::end(cases), matrix_grid());
}
