// INDEX, CHOOSE, OFFSET, INDIRECT, ADDRESS, ROW, COLUMN, ROWS, COLUMNS,
// AREAS, FORMULATEXT and HYPERLINK.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "formula/eval/collect.h"
#include "formula/eval/reference.h"
#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

// A1:C3 holds 11, 12, 13 / 21, 22, 23 / 31, 32, 33; D1 a formula cell.
formula::CellMap grid() {
    formula::CellMap m;
    for (uint32_t r = 1; r <= 3; ++r)
        for (uint32_t c = 1; c <= 3; ++c) m.set(r, c, {I(r * 10 + c), std::nullopt});
    m.set(1, 4, {I(2), std::string("=1+1")});
    return m;
}

}  // namespace

TEST(FormulaReferences, Table) {
    const auto m = grid();
    const FormulaCase cases[] = {
        // INDEX: one cell, a column, a row, the table; always an Array for a 0.
        {"=INDEX(A1:C3,2)", "1x3 Array([Integer(21), Integer(22), Integer(23)])"},
        {"=INDEX(A1:C3,3,3)", "Integer(33)"},
        {"=INDEX(A1:C3,0,2)", "3x1 Array([Integer(12), Integer(22), Integer(32)])"},
        {"=INDEX(A1:C3,2,0)", "1x3 Array([Integer(21), Integer(22), Integer(23)])"},
        {"=INDEX(A1:B2,0,0)", "2x2 Array([Integer(11), Integer(12), Integer(21), Integer(22)])"},
        {"=INDEX(A1:A1,0,0)", "Integer(11)"},
        {"=INDEX(A1:C3,2.0,1.0)", "Integer(21)"},
        {"=INDEX(C3:A1,1,1)", "Integer(11)"},
        {"=INDEX(C3:A1,3,2)", "Integer(32)"},
        {"=INDEX(A1:C3,4,1)", "Error(Ref)"},
        {"=INDEX(A1:C3,1,4)", "Error(Ref)"},
        {"=INDEX(A1:C3,1,1,2)", "Error(Ref)"},
        {"=INDEX(A1:C3,-1)", "Error(Value)"},
        // A fraction is truncated: 1.5 is row 1, 2.9 and 2 column 2, 0.5 the whole row.
        {"=INDEX(A1:C3,1.5)", "1x3 Array([Integer(11), Integer(12), Integer(13)])"},
        {"=INDEX(A1:C3,2.9,2.9)", "Integer(22)"},
        {"=INDEX(A1:C3,0.5,2)", "3x1 Array([Integer(12), Integer(22), Integer(32)])"},
        {"=INDEX(A1:A3,1.5)", "Integer(11)"},
        {"=INDEX({1,2;3,4},2.7,1.2)", "Integer(3)"},
        {"=INDEX(A1:C3,-0.5,1)", "3x1 Array([Integer(11), Integer(21), Integer(31)])"},
        {"=INDEX(A1:C3,TRUE)", "1x3 Array([Integer(11), Integer(12), Integer(13)])"},
        {"=INDEX(A1:C3,\"2\")", "1x3 Array([Integer(21), Integer(22), Integer(23)])"},
        // An error given as an index is the answer.
        {"=INDEX(A1:C3,1/0)", "Error(DivZero)"},
        {"=INDEX(A1:C3,1,NA())", "Error(NA)"},
        {"=INDEX({1,2;3,4},NA(),1/0)", "Error(NA)"},
        {"=INDEX(A1:C3,1,1,1/0)", "Error(DivZero)"},
        {"=INDEX(A1:C3,-\"x\")", "Error(Value)"},
        {"=INDEX(A1,1)", "Integer(11)"},
        {"=INDEX(A1:C3)", "Error(Value)"},
        // CHOOSE: only the chosen argument is evaluated; a range keeps its shape.
        {"=CHOOSE(2,A1:A3,7)", "Integer(7)"},
        {"=CHOOSE(2,-\"x\",7)", "Integer(7)"},
        {"=CHOOSE(1,A1:B2,7)", "2x2 Array([Integer(11), Integer(12), Integer(21), Integer(22)])"},
        {"=CHOOSE(1,A1,7)", "Integer(11)"},
        {"=CHOOSE(2.9,1,2)", "Integer(2)"},
        {"=CHOOSE(3,1,2)", "Error(Value)"},
        {"=CHOOSE(0,1,2)", "Error(Value)"},
        {"=CHOOSE(\"x\",1,2)", "Error(Value)"},
        {"=CHOOSE(MAKEARRAY(1,2,LAMBDA(r,c,c)),A1:A2,9)", "2x2 Array([Integer(11), Integer(9), Integer(21), Integer(9)])"},
        {"=CHOOSE(MAKEARRAY(1,2,LAMBDA(r,c,c+1)),A1:A2,9)", "2x2 Array([Integer(9), Error(Value), Integer(9), Error(Value)])"},
        {"=CHOOSE(1)", "Error(Value)"},
        // OFFSET: a block from a base reference.
        {"=OFFSET(A1,1,1)", "Integer(22)"},
        {"=OFFSET(B2,-1,-1,2,2)", "2x2 Array([Integer(11), Integer(12), Integer(21), Integer(22)])"},
        {"=OFFSET(A1:B2,1,1)", "2x2 Array([Integer(22), Integer(23), Integer(32), Integer(33)])"},
        {"=OFFSET(A1:B2,1,1,,1)", "2x1 Array([Integer(22), Integer(32)])"},
        {"=OFFSET(A1,-1,0)", "Error(Ref)"},
        {"=OFFSET(A1,0,0,0,1)", "Error(Ref)"},
        {"=OFFSET(A1,0,0,1001,1000)", "ERR Range too large (1001000 cells); maximum is 1,000,000"},
        {"=OFFSET(A1,0.5,0)", "Integer(11)"},
        {"=OFFSET(A1,0,99999999999999999999)", "Error(Ref)"},
        {"=OFFSET(A1,0,-99999999999999999999)", "Error(Ref)"},
        {"=OFFSET(A1,0,0,1,\"x\")", "Error(Value)"},
        {"=OFFSET(A1,9223372036854775807,0)", "Error(Ref)"},
        {"=OFFSET(A1,4294967295,0)", "Error(Ref)"},
        {"=OFFSET(1,0,0)", "Error(Value)"},
        {"=OFFSET(A1,1)", "Error(Value)"},
        // INDIRECT: A1 and R1C1 texts.
        {"=INDIRECT(\"B2\")", "Integer(22)"},
        {"=INDIRECT(\" b2:a1 \")", "2x2 Array([Integer(11), Integer(12), Integer(21), Integer(22)])"},
        {"=INDIRECT(\"R2C3\",FALSE)", "Integer(23)"},
        {"=INDIRECT(\"r1c1:R2C2\",FALSE)", "2x2 Array([Integer(11), Integer(12), Integer(21), Integer(22)])"},
        {"=INDIRECT(\"R0C1\",FALSE)", "Error(Ref)"},
        {"=INDIRECT(\"B2\",FALSE)", "Error(Ref)"},
        // Whole rows and columns; relative parts need the formula's cell,
        // which a formula evaluated on its own has not.
        {"=ROWS(INDIRECT(\"C6\",FALSE))", "Integer(1048576)"},
        {"=COLUMNS(INDIRECT(\"C2:c4\",FALSE))", "Integer(3)"},
        {"=COLUMNS(INDIRECT(\"R2\",FALSE))", "Integer(16384)"},
        {"=ROWS(INDIRECT(\"R3:R1\",FALSE))", "Integer(3)"},
        {"=INDIRECT(\"R1C1:C2\",FALSE)", "Error(Ref)"},
        {"=INDIRECT(\"R[1]C1\",FALSE)", "Error(Ref)"},
        {"=INDIRECT(\"RC\",FALSE)", "Error(Ref)"},
        {"=INDIRECT(\"Sheet1!A1\")", "Error(Ref)"},
        {"=INDIRECT(\"$A$1\")", "Integer(11)"},
        {"=INDIRECT(5)", "Error(Ref)"},
        {"=INDIRECT(TRUE)", "Error(Ref)"},
        {"=INDIRECT()", "Error(Value)"},
        // ADDRESS.
        {"=ADDRESS(2,3)", "Str(\"$C$2\")"},
        {"=ADDRESS(2,3,1)", "Str(\"$C$2\")"},
        {"=ADDRESS(2,3,2)", "Str(\"C$2\")"},
        {"=ADDRESS(2,3,3)", "Str(\"$C2\")"},
        {"=ADDRESS(2,3,4)", "Str(\"C2\")"},
        {"=ADDRESS(2,3,)", "Str(\"$C$2\")"},
        {"=ADDRESS(2.9,3.9,4,TRUE)", "Str(\"C2\")"},
        {"=ADDRESS(1,28)", "Str(\"$AB$1\")"},
        {"=ADDRESS(1,703)", "Str(\"$AAA$1\")"},
        {"=ADDRESS(1048576,16384)", "Str(\"$XFD$1048576\")"},
        // R1C1 forms, and the sheet named before the address (quoted where
        // a formula would quote it).
        {"=ADDRESS(2,3,1,FALSE)", "Str(\"R2C3\")"},
        {"=ADDRESS(2,3,2,0)", "Str(\"R2C[3]\")"},
        {"=ADDRESS(2,3,3,FALSE)", "Str(\"R[2]C3\")"},
        {"=ADDRESS(2,3,4,FALSE)", "Str(\"R[2]C[3]\")"},
        {"=ADDRESS(2,3,1,TRUE,\"Other\")", "Str(\"Other!$C$2\")"},
        {"=ADDRESS(2,3,,,\"Other sheet\")", "Str(\"'Other sheet'!$C$2\")"},
        {"=ADDRESS(2,3,4,FALSE,\"it's\")", "Str(\"'it''s'!R[2]C[3]\")"},
        {"=ADDRESS(2,3,1,TRUE,\"\")", "Str(\"$C$2\")"},
        // A text naming its workbook is quoted only for the sheet name's sake.
        {"=ADDRESS(2,3,3,TRUE,\"[Book1]Sheet1\")", "Str(\"[Book1]Sheet1!$C2\")"},
        {"=ADDRESS(2,3,3,TRUE,\"[Book1]My Sheet\")", "Str(\"'[Book1]My Sheet'!$C2\")"},
        // Off the grid, an abs_num other than 1 to 4, an a1 that is no
        // logical value: #VALUE!; an error argument is itself.
        {"=ADDRESS(0,0)", "Error(Value)"},
        {"=ADDRESS(-5,1)", "Error(Value)"},
        {"=ADDRESS(1048577,1)", "Error(Value)"},
        {"=ADDRESS(1,16385)", "Error(Value)"},
        {"=ADDRESS(1,1,0)", "Error(Value)"},
        {"=ADDRESS(1,1,5)", "Error(Value)"},
        {"=ADDRESS(1,1,1,\"x\")", "Error(Value)"},
        {"=ADDRESS(1,1,1,TRUE,1/0)", "Error(DivZero)"},
        {"=ADDRESS(1)", "Error(Value)"},
        // ROW, COLUMN.
        {"=ROW()", "Integer(1)"},
        {"=COLUMN()", "Integer(1)"},
        {"=ROW(C5:D9)", "5x1 Array([Integer(5), Integer(6), Integer(7), Integer(8), Integer(9)])"},
        {"=COLUMN(C5)", "Integer(3)"},
        {"=COLUMN(D9:C5)", "1x2 Array([Integer(3), Integer(4)])"},
        {"=ROW(1+1)", "Error(Value)"},
        {"=ROW(-\"x\")", "Error(Value)"},
        // ROWS, COLUMNS: by the form, else by the shape of a call's result.
        {"=ROWS(A1:C5)", "Integer(5)"},
        {"=COLUMNS(A1:C5)", "Integer(3)"},
        {"=ROWS(C5:A1)", "Integer(5)"},
        {"=ROWS(TRANSPOSE(A1:C5))", "Integer(3)"},
        {"=ROWS(SEQUENCE(4,2))", "Integer(4)"},
        {"=COLUMNS(SEQUENCE(4,,2))", "Integer(1)"},
        {"=ROWS(OFFSET(A1,0,0,4,2))", "Integer(4)"},
        {"=COLUMNS(OFFSET(A1,0,0,4,2))", "Integer(2)"},
        {"=ROWS(INDEX(A1:C3,0,2))", "Integer(3)"},
        {"=COLUMNS(INDEX(A1:C3,0,2))", "Integer(1)"},
        {"=COLUMNS(INDIRECT(\"A1:C2\"))", "Integer(3)"},
        {"=ROWS(5)", "Integer(1)"},
        {"=ROWS(SUM(1))", "Integer(1)"},
        {"=ROWS(OFFSET(A1,-1,0))", "Error(Ref)"},
        {"=ROWS(INDIRECT(5))", "Error(Ref)"},
        {"=ROWS(SEQUENCE(0))", "Error(Calc)"},
        {"=ROWS(A1,A2)", "Error(Value)"},
        {"=COLUMNS()", "Error(Value)"},
        // AREAS.
        {"=AREAS(A1:B2)", "Integer(1)"},
        {"=AREAS(A1)", "Integer(1)"},
        {"=AREAS(OFFSET(A1,0,0))", "Integer(1)"},
        {"=AREAS(INDIRECT(\"x\"))", "Error(Ref)"},
        {"=AREAS(5)", "Error(Value)"},
        {"=AREAS()", "Error(Value)"},
        // FORMULATEXT.
        {"=FORMULATEXT(D1)", "Str(\"=1+1\")"},
        {"=FORMULATEXT(D1:E5)", "Str(\"=1+1\")"},
        {"=FORMULATEXT(A1)", "Error(NA)"},
        {"=FORMULATEXT(Z9)", "Error(NA)"},
        {"=FORMULATEXT(1)", "Error(Value)"},
        {"=FORMULATEXT(A1,A2)", "Error(Value)"},
        // HYPERLINK.
        {"=HYPERLINK(\"http://x\",\"y\")", "Str(\"y\")"},
        {"=HYPERLINK(\"http://x\")", "Str(\"http://x\")"},
        // The friendly name keeps its value; a blank cell read as a value is 0.
        {"=HYPERLINK(2.5,TRUE)", "Boolean(true)"},
        {"=HYPERLINK(\"http://x\",5)", "Integer(5)"},
        {"=HYPERLINK(\"http://x/\"&Z9,Z9)", "Integer(0)"},
        {"=HYPERLINK(\"http://x\",NA())", "Error(NA)"},
        {"=HYPERLINK(Z9)", "Str(\"\")"},
        {"=HYPERLINK()", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shaped(c.formula, m), c.expected) << c.formula;
    // Exactly 1,000,000 cells read.
    EXPECT_TRUE(shaped("=OFFSET(A1,0,0,1000,1000)", m).starts_with("1000x1000 Array([Integer(11)"));
}

// Reads into one result are bounded by their corners before anything is read:
// 1,000,000 cells for INDIRECT and INDEX, 10,000,000 elements for a CHOOSE
// spread over its indexes.
TEST(FormulaReferences, BoundedReads) {
    const auto m = grid();
    const FormulaCase cases[] = {
        {"=INDIRECT(\"A1:Z40000\")", "ERR Range too large (1040000 cells); maximum is 1,000,000"},
        {"=INDEX(A1:Z40000,0,0)", "ERR Range too large (1040000 cells); maximum is 1,000,000"},
        // A whole column has all its rows, blank past the sheet's cells.
        {"=ROWS(INDEX(A1:A1048576,0,0))", "Integer(1048576)"},
        {"=SUM(INDEX(A1:XFD1048576,0,1))", "Integer(63)"},
        {"=INDEX(INDEX(A1:XFD1048576,0,1),1048576)", "Empty"},
        {"=INDEX(A1:XFD1048576,2,3)", "Integer(23)"},
        {"=ROWS(INDIRECT(\"A1:J100000\"))", "Integer(100000)"},
        {"=ROWS(INDEX(A1:A1000000,0,1))", "Integer(1000000)"},
        {"=CHOOSE(MAKEARRAY(1,11,LAMBDA(r,c,1)),A1:A1000000)",
         "ERR Array result too large (11000000 elements); maximum is 10,000,000"},
        {"=CHOOSE(MAKEARRAY(1,1,LAMBDA(r,c,1)),A1:A2000000)", "Error(Ref)"},
        {"=COLUMNS(CHOOSE(MAKEARRAY(3,1,LAMBDA(r,c,1)),A1:A2))", "Integer(1)"},
        {"=ROWS(CHOOSE(MAKEARRAY(11,1,LAMBDA(r,c,1)),INDEX(A1:A1000000,0,1)))", "Integer(1000000)"},
    };
    check(std::begin(cases), std::end(cases), m);
}

// A collected OFFSET call gives its block to the gathering functions.
TEST(FormulaReferences, OffsetInCollections) {
    const auto m = grid();
    const FormulaCase cases[] = {
        {"=COUNTA(OFFSET(A1,0,0,2,2))", "Integer(4)"},
        {"=COUNTA(OFFSET(C3,0,0,2,2))", "Integer(1)"},
        {"=SUM(OFFSET(A1,1,0,3,1))", "Integer(52)"},
        {"=SUM(OFFSET(A1:C1,2,0))", "Integer(96)"},
        {"=MAX(OFFSET(A1,0,0,3,3))", "Integer(33)"},
        {"=COUNTA(OFFSET(A1,1))", "Integer(1)"},
        {"=SUM(OFFSET(A1,-1,0,1,1))", "Error(Ref)"},
        {"=COUNTA(OFFSET(A1,-1,0,1,1))", "Integer(1)"},
    };
    check(std::begin(cases), std::end(cases), m);
}

// TICK() counts its calls: a LAMBDA name whose lookup is counted.
class CountedTick : public formula::eval::NameCalls {
public:
    const formula::ast::FormulaExpr* lambda(std::string_view name) const override {
        if (name != "TICK") return nullptr;
        ++calls;
        return &*body_;
    }
    mutable int calls = 0;

private:
    verdamo_types::Result<formula::ast::FormulaExpr> body_ = formula::parser::parse("=LAMBDA(0)");
};

// An aggregate over an OFFSET that gives no single reference (an array from
// mapped offsets, an error) evaluates the OFFSET once: its inputs draw once.
TEST(FormulaReferences, AggregatesCallTheirOffsetOnce) {
    const auto m = grid();
    CountedTick tick;
    formula::eval::EvalEnv env = formula::eval::eval_env();
    env.names = &tick;
    const formula::eval::EvalEnvScope scope(env);
    struct Case {
        const char* fn;
        const char* over_array;  // OFFSET(A1,{0,1},0,...): A1 and A2, 11 and 21
        const char* over_error;  // OFFSET off the sheet: #REF!
    };
    const Case cases[] = {
        {"SUM", "Integer(32)", "Error(Ref)"},       {"PRODUCT", "Integer(231)", "Error(Ref)"},
        {"COUNT", "Integer(2)", "Integer(0)"},      {"COUNTA", "Integer(2)", "Integer(1)"},
        {"AVERAGE", "Float(16.0)", "Error(Ref)"},   {"MAX", "Integer(21)", "Error(Ref)"},
        {"MIN", "Integer(11)", "Error(Ref)"},       {"SUMSQ", "Integer(562)", "Error(Ref)"},
    };
    for (const Case& c : cases) {
        const std::pair<std::string, const char*> forms[] = {
            {std::string("=") + c.fn + "(OFFSET(A1,{0,1},0,TICK()+1,1))", c.over_array},
            {std::string("=") + c.fn + "(OFFSET(A1,TICK()-1,0))", c.over_error},
        };
        for (const auto& [formula, expected] : forms) {
            tick.calls = 0;
            EXPECT_EQ(run(formula, m), expected) << formula;
            EXPECT_EQ(tick.calls, 1) << formula;
        }
    }
}

// Odd argument kinds and counts, huge and backwards ranges, nested calls:
// every call ends in a value or a message.
TEST(FormulaReferences, RandomCallsEvaluateCleanly) {
    auto m = grid();
    m.set(4, 1, {Variant(verdamo_types::Array::list({I(1), S("x"), Variant()})), std::nullopt});
    m.set(4, 2, {Variant::error(ExcelError::NA), std::nullopt});
    const char* atoms[] = {"A1",   "A4",    "B4",     "A1:C3", "C3:A1", "A1:A1048576", "A1:XFD1", "0",
                           "-1",   "2",     "2.5",    "\"x\"", "\"\"",  "\"B2\"",       "\"R1C1\"", "TRUE",
                           "1/0",  "Z9",    "99999999999999999999"};
    const char* fns[] = {"INDEX", "CHOOSE", "OFFSET", "INDIRECT", "ADDRESS", "ROW",    "COLUMN",  "ROWS",
                         "COLUMNS", "AREAS", "FORMULATEXT", "HYPERLINK", "XLOOKUP", "XMATCH", "MATCH", "LOOKUP",
                         "VLOOKUP", "SUM"};
    std::mt19937 rng(2028);
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        if (depth > 2 || rng() % 3 == 0) return atoms[rng() % std::size(atoms)];
        std::string s = std::string(fns[rng() % std::size(fns)]) + "(";
        const int n = int(rng() % 7);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + (rng() % 8 ? gen(depth + 1) : std::string());
        return s + ")";
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string text = "=" + gen(0);
        const std::string out = run(text, m);
        EXPECT_NE(out.rfind("PARSE", 0), 0u) << text;
        EXPECT_NE(out, "ERR ") << text;
    }
}
