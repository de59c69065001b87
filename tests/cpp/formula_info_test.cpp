/*
 * Evaluates formula text against a small cell grid and compares the printed result, type name
 * included, with an expected string, for functions that examine a value, a reference, a cell or
 * the sheet. The first three tests build the same grid and name its cells in their formulas, so
 * altering one cell can change the meaning of cases in several tests. The last test uses no cells;
 * it depends on a sheet number and sheet count that are in force while its callback runs.
 */
#include <gtest/gtest.h>

#include "formula_test_cells.h"

using namespace formula_test;
using formula::eval::with_sheet_context;
using verdamo_types::Array;
using verdamo_types::ExcelError;

namespace {

// Two kinds of failure appear in the expected text: Error(...) is a spreadsheet error value that
// another function can examine, while text starting with ERR carries a message instead of a value.
struct Case {
    const char* formula;
    const char* expected;
};

// Some cases depend on cells that are absent: Z1, Z7 and Z9 must stay unset to read as blank. A2
// holds an empty text, which is not blank, so ISBLANK(Z1) is true and ISBLANK(A2) is false. Column
// E lists its errors in the order of their ERROR.TYPE codes, so E1 gives 1 and E7 gives 7.
formula::CellMap grid() {
    auto m = cells({{"A1", I(1)},
                    {"A2", S("")},
                    {"A3", Variant::date(45000)},
                    {"A4", Variant(Array::list({S("t")}))},
                    {"A5", Variant::error(ExcelError::NA)},
                    {"A6", F(2.9)},
                    {"A7", B(true)},
                    {"C7", S("text")},
                    {"D7", I(4)},
                    {"E1", Variant::error(ExcelError::Null)},
                    {"E2", Variant::error(ExcelError::DivZero)},
                    {"E3", Variant::error(ExcelError::Value)},
                    {"E4", Variant::error(ExcelError::Ref)},
                    {"E5", Variant::error(ExcelError::Name)},
                    {"E6", Variant::error(ExcelError::Num)},
                    {"E7", Variant::error(ExcelError::NA)}});
    // This cell needs a formula text beside its value 3, so it is set separately. It is the one
    // cell for which ISFORMULA is true, and it comes last in A1:B2, hence three false results and
    // then a true one.
    m.set(2, 2, verdamo_types::CellContent{I(3), std::string("=1+2")});  // B2
    return m;
}

}  // namespace

TEST(FormulaInfo, IsFunctions) {
    const auto g = grid();
    // Parity is judged on the number cut towards zero: 2.9 becomes 2 and is even, -3.5 becomes -3
    // and is odd. The last case spans 16383 columns by 1048575 rows, which is 17178804225 cells,
    // and is refused by size.
    const Case cases[] = {
        {"=ISBLANK(Z1)", "Boolean(true)"},
        {"=ISBLANK(A2)", "Boolean(false)"},
        {"=ISBLANK(A1:A2)", "Array([Boolean(false), Boolean(false)])"},
        {"=ISERR(A5)", "Boolean(false)"},
        {"=ISERROR(1/0)", "Boolean(true)"},
        {"=ISERROR(1)", "Boolean(false)"},
        {"=ISERR()", "Error(Value)"},
        // A failing argument: caught by ISERROR, ISNA and ISNONTEXT only.
        {"=ISERROR(A1:A2)", "Array([Boolean(false), Boolean(false)])"},
        {"=ISNA(A1:A2)", "Array([Boolean(false), Boolean(false)])"},
        {"=ISNONTEXT(A1:A2)", "Array([Boolean(true), Boolean(false)])"},
        {"=ISTEXT(A1:A2)", "Array([Boolean(false), Boolean(true)])"},
        {"=ISNA(A5)", "Boolean(true)"},
        {"=ISNA(1/0)", "Boolean(false)"},
        {"=ISTEXT(A2)", "Boolean(true)"},
        {"=ISTEXT(A4)", "Array([Boolean(true)])"},
        {"=ISNONTEXT(Z1)", "Boolean(true)"},
        {"=ISNUMBER(A3)", "Boolean(true)"},  // a date is a number
        {"=ISNUMBER(A6)", "Boolean(true)"},
        {"=ISNUMBER(\"1\")", "Boolean(false)"},
        {"=ISLOGICAL(A7)", "Boolean(true)"},
        {"=ISLOGICAL(1)", "Boolean(false)"},
        {"=ISEVEN(2.9)", "Boolean(true)"},
        {"=ISODD(-3.5)", "Boolean(true)"},
        {"=ISODD(TRUE)", "Boolean(true)"},
        {"=ISEVEN(Z1)", "Boolean(true)"},
        {"=ISEVEN(9223372036854775808)", "Boolean(true)"},
        {"=ISEVEN(10000000000000000000)", "Error(Num)"},
        {"=ISEVEN(\"abc\")", "Error(Value)"},
        {"=ISODD(A5)", "Error(NA)"},
        {"=ISEVEN(1,2)", "Error(Value)"},
        {"=ISODD()", "Error(Value)"},
        {"=ISREF(A1)", "Boolean(true)"},
        {"=ISREF(A1:B2)", "Boolean(true)"},
        {"=ISREF(OFFSET(A1,1,1))", "Boolean(true)"},
        {"=ISREF(indirect(\"nowhere\"))", "Boolean(false)"},
        {"=ISREF(1)", "Boolean(false)"},
        {"=ISREF(SUM(A1))", "Boolean(false)"},
        {"=ISFORMULA(B2)", "Boolean(true)"},
        {"=ISFORMULA(A1)", "Boolean(false)"},
        {"=ISFORMULA(Z9)", "Boolean(false)"},
        {"=ISFORMULA(1)", "Boolean(false)"},
        {"=ISFORMULA(A1:B2)", "Array([Boolean(false), Boolean(false), Boolean(false), Boolean(true)])"},
        {"=ISFORMULA(B2:A1)", "Array([Boolean(false), Boolean(false), Boolean(false), Boolean(true)])"},
        {"=ISFORMULA(A1:XFC1048575)", "ERR ISFORMULA: range too large (17178804225 cells); maximum is 1,000,000"},
    };
    // All cases share this line, so the formula is added to the message to tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, g), c.expected) << c.formula;
}

TEST(FormulaInfo, ValueCodesAndConversions) {
    const auto g = grid();
    // A value that is no error makes ERROR.TYPE itself return #N/A, element by element for A1:A2.
    // N gives 0 for the text "7" although it reads as a number. SINGLE takes the first element,
    // and B2:A1 is put in order first, so it picks the answer for A1, which is false, and not the
    // one for B2.
    const Case cases[] = {
        // TYPE and ERROR.TYPE codes.
        {"=TYPE(1)", "Integer(1)"},
        {"=TYPE(A6)", "Integer(1)"},
        {"=TYPE(A3)", "Integer(1)"},
        {"=TYPE(Z1)", "Integer(1)"},
        {"=TYPE(\"a\")", "Integer(2)"},
        {"=TYPE(TRUE)", "Integer(4)"},
        {"=TYPE(1/0)", "Integer(16)"},
        {"=TYPE(A4)", "Integer(64)"},
        {"=TYPE(A1:A2)", "Integer(64)"},
        {"=ERROR.TYPE(E1)", "Integer(1)"},
        {"=ERROR.TYPE(E2)", "Integer(2)"},
        {"=ERROR.TYPE(E3)", "Integer(3)"},
        {"=ERROR.TYPE(E4)", "Integer(4)"},
        {"=ERROR.TYPE(E5)", "Integer(5)"},
        {"=ERROR.TYPE(E6)", "Integer(6)"},
        {"=ERROR.TYPE(E7)", "Integer(7)"},
        {"=ERROR.TYPE(1/0)", "Integer(2)"},
        {"=ERROR.TYPE(#REF!)", "Integer(4)"},
        {"=ERROR.TYPE(FOO)", "Integer(5)"},
        {"=ERROR.TYPE(5)", "Error(NA)"},
        {"=ERROR.TYPE(A1:A2)", "Array([Error(NA), Error(NA)])"},
        {"=N(A3)", "Integer(45000)"},
        {"=N(A6)", "Float(2.9)"},
        {"=N(TRUE)", "Integer(1)"},
        {"=N(\"7\")", "Integer(0)"},
        {"=N(A4)", "Array([Integer(0)])"},
        {"=N(A5)", "Error(NA)"},
        {"=NA()", "Error(NA)"},
        {"=NA(1)", "Error(Value)"},
        {"=SINGLE(5)", "Integer(5)"},
        {"=SINGLE(A4)", "Str(\"t\")"},
        {"=SINGLE(ISFORMULA(B2:A1))", "Boolean(false)"},
        {"=SINGLE()", "Error(Value)"},
        {"=INFO(\"OSVersion\")", "Str(\"linux\")"},
        {"=INFO(\"system\")", "Str(\"pcdos\")"},
        {"=INFO(\"RECALC\")", "Str(\"Automatic\")"},
        {"=INFO(\"nope\")", "Error(NA)"},
        {"=INFO()", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, g), c.expected) << c.formula;
}

TEST(FormulaInfo, Cell) {
    const auto g = grid();
    // A range written backwards is put in order, so D7:A1 answers from A1. An unknown attribute
    // gives 0 and not an error, which is why CELL(A1:A2,C7), whose attributes are 1 and an empty
    // text, yields two zeros.
    const Case cases[] = {
        {"=CELL(\"ROW\",C7)", "Integer(7)"},
        {"=CELL(\"col\",C7)", "Integer(3)"},
        {"=CELL(\"address\",C7)", "Str(\"$C$7\")"},
        {"=CELL(\"address\",D7:A1)", "Str(\"$A$1\")"},
        {"=CELL(\"address\")", "Str(\"$A$1\")"},
        {"=CELL(\"address\",1+1)", "Error(Value)"},
        {"=CELL(\"contents\",C7)", "Str(\"text\")"},
        {"=CELL(\"contents\",Z9)", "Empty"},
        {"=CELL(\"type\",C7)", "Str(\"l\")"},
        {"=CELL(\"type\",D7)", "Str(\"v\")"},
        {"=CELL(\"type\",Z7)", "Str(\"b\")"},
        {"=CELL(\"width\",C7)", "Integer(8)"},
        {"=CELL(\"format\",C7)", "Str(\"\")"},
        {"=CELL(\"color\",C7)", "Integer(0)"},
        {"=CELL(\"whatever\")", "Integer(0)"},
        {"=CELL()", "Error(Value)"},
        {"=CELL(A1:A2,C7)", "Array([Integer(0), Integer(0)])"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, g), c.expected) << c.formula;
}

TEST(FormulaInfo, SheetAndSheetsReadTheContext) {
    const Case outside[] = {
        {"=SHEET()", "Integer(1)"},
        {"=SHEETS()", "Integer(1)"},
        {"=SHEET(\"x\")", "Error(NA)"},
        // A number or logical value names no sheet here ("1" would).
        {"=SHEET(0)", "Error(NA)"},
        {"=SHEET(1)", "Error(NA)"},
        {"=SHEET(TRUE)", "Error(NA)"},
        {"=SHEETS(A1:B9)", "Integer(1)"},
        {"=SHEETS(1)", "Error(Value)"},
        {"=SHEET(1,2)", "Error(Value)"},
        {"=SHEETS(1,2)", "Error(Value)"},
    };
    for (const auto& c : outside) EXPECT_EQ(run(c.formula), c.expected) << c.formula;
    // With sheet 3 of 5 in force, SHEETS() gives 5 but SHEETS(A1) gives 1, since it counts the
    // sheets the reference covers. Negating A1 makes a computed value, no longer a reference, so
    // SHEET(-A1) is #N/A.
    const Case inside[] = {
        {"=SHEET()", "Integer(3)"},
        {"=SHEET(A1)", "Integer(3)"},
        {"=SHEET(NOW())", "Error(NA)"},  // a number: no sheet of its name
        {"=SHEET(-A1)", "Error(NA)"},
        {"=SHEETS()", "Integer(5)"},
        {"=SHEETS(A1)", "Integer(1)"},
    };
    for (const auto& c : inside) {
        // The evaluation has to run inside the callback for the 3 and 5 to apply. An empty cell
        // map is enough, as SHEET(A1) depends on the reference and not on the cell's content.
        auto r = with_sheet_context(3, 5, [&] { return formula::eval::evaluate(*formula::parser::parse(c.formula), {}); });
        EXPECT_EQ(show(r), c.expected) << c.formula;
    }
}
