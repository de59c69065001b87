#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <span>

#include "formula/eval/dispatch.h"
#include "formula/eval/reference.h"
#include "formula_test_cells.h"

using namespace formula::eval;
using namespace formula_test;
using verdamo_types::ExcelError;

TEST(FormulaDispatch, NameTable) {
    const auto table = function_table();
    EXPECT_EQ(table.size(), 536u);
    std::set<std::string_view> names;
    size_t unsupported = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& e = table[i];
        names.insert(e.name);
        if (i) {
            EXPECT_LT(table[i - 1].name, e.name);
        }
        EXPECT_GE(e.name.size(), 1u);
        EXPECT_LE(e.name.size(), 24u);
        for (size_t len : {19u, 21u, 22u, 23u}) EXPECT_NE(e.name.size(), len) << e.name;
        for (char c : e.name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') << e.name;
        EXPECT_LT(static_cast<size_t>(e.op), static_cast<size_t>(Op::NumberOfOps));
        EXPECT_EQ(find_function(e.name), &e);
        if (e.op == Op::Unsupported) ++unsupported;
    }
    EXPECT_EQ(names.size(), 536u);
    EXPECT_EQ(unsupported, 13u);
    EXPECT_EQ(find_function("sum"), nullptr);
    EXPECT_EQ(find_function("SUMM"), nullptr);
    EXPECT_EQ(registry().duplicates().size(), 0u);

    // Shared operations and their selectors.
    EXPECT_EQ(find_function("CONCAT")->op, find_function("CONCATENATE")->op);
    EXPECT_EQ(find_function("ISERR")->op, find_function("ISERROR")->op);
    EXPECT_EQ(find_function("HEX2OCT")->sel.a, 16);
    EXPECT_EQ(find_function("HEX2OCT")->sel.b, 8);
    EXPECT_TRUE(find_function("TRUE")->sel.flag);
    EXPECT_EQ(find_function("RADIANS")->sel.a, static_cast<int32_t>(Trig1Fn::Radians));
    EXPECT_EQ(find_function("SUMXMY2")->sel.a, static_cast<int32_t>(PairedTerm::XMinusYSquared));
}

// The functions marked as giving dates (their cell takes a date format at
// entry) give the Date kind; the other date and time functions give numbers.
TEST(FormulaDispatch, DateFunctionsAreMarked) {
    const struct {
        const char* name;
        const char* formula;
        bool date;
    } cases[] = {
        {"DATE", "=DATE(2024,1,15)", true},
        {"DATEVALUE", "=DATEVALUE(\"2024-01-15\")", true},
        {"TODAY", "=TODAY()", true},
        {"EDATE", "=EDATE(45306,1)", true},
        {"EOMONTH", "=EOMONTH(45306,0)", true},
        {"WORKDAY", "=WORKDAY(45306,1)", true},
        {"WORKDAY.INTL", "=WORKDAY.INTL(45306,1)", true},
        {"COUPNCD", "=COUPNCD(45306,46000,2)", true},
        {"COUPPCD", "=COUPPCD(45306,46000,2)", true},
        {"NOW", "=NOW()", false},
        {"TIME", "=TIME(1,2,3)", false},
        {"YEAR", "=YEAR(45306)", false},
        {"DAYS", "=DAYS(45306,45000)", false},
        {"NETWORKDAYS", "=NETWORKDAYS(45000,45306)", false},
        {"DATEDIF", "=DATEDIF(45000,45306,\"d\")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(function_gives_date(c.name), c.date) << c.name;
        auto e = formula::parser::parse(c.formula);
        ASSERT_TRUE(e.ok()) << c.formula;
        auto v = formula::eval::evaluate(*e, {});
        ASSERT_TRUE(v.ok()) << c.formula;
        EXPECT_EQ(v->is_date(), c.date) << c.formula << " " << verdamo_types::debug_text(*v);
    }
    EXPECT_FALSE(function_gives_date("date"));
}

TEST(FormulaDispatch, EveryNameIsRecognised) {
    // Without arguments every known name gives a value or its own failure,
    // never #NAME?.
    for (const auto& e : function_table()) {
        auto r = eval_func(e.name, {}, {});
        if (r) {
            EXPECT_NE(*r, Variant::error(ExcelError::Name)) << e.name;
        }
    }
}

TEST(FormulaDispatch, Functions) {
    const auto grid = cells({{"A1", I(1)},
                             {"A2", I(2)},
                             {"A3", I(3)},
                             {"A4", I(4)},
                             {"A5", S("x")},
                             {"A6", B(true)},
                             {"B2", S("")},
                             {"C1", Variant(verdamo_types::Array::list({I(1), Variant(), S("")}))}});
    struct Case {
        const char* formula;
        const char* expected;
    };
    const Case cases[] = {
        {"=SUMM(1,2)", "Error(Name)"},
        {"=SUMM(1/0)", "Error(Name)"},
        {"=summ(A1:B2)", "Error(Name)"},
        {"=WEBSERVICE()", "Error(NA)"},
        {"=CUBEVALUE(A1,1,2,3)", "Error(NA)"},
        {"=REGISTER.ID(-\"x\")", "Error(NA)"},
        {"=SUMM(-\"x\",A1:XFD1048576)", "Error(Name)"},
        {"=T(5)", "Str(\"\")"},
        {"=T(\"a\")", "Str(\"a\")"},
        {"=T(1/0)", "Error(DivZero)"},
        {"=T(1,2)", "Error(Value)"},
        {"=t(-\"x\")", "Error(Value)"},
        {"=COUNTA()", "Integer(0)"},
        {"=COUNTA(B1:B3)", "Integer(1)"},
        {"=COUNTA(A1:A6,,1/0,C1)", "Integer(9)"},
        {"=ROUNDDOWN(-2.5,0)", "Integer(-2)"},
        {"=ROUNDDOWN(1234,-2)", "Integer(1200)"},
        {"=ROUNDDOWN(3.789,2)", "Float(3.78)"},
        {"=ROUNDDOWN(-3.789,1)", "Float(-3.7)"},
        {"=ROUNDDOWN(5)", "Error(Value)"},
        {"=PERCENTILE(A1:A6,0.5)", "Float(2.5)"},
        {"=PERCENTILE.INC(A1:A6,1)", "Integer(4)"},
        {"=PERCENTILE(A1:A6,1.5)", "Error(Num)"},
        {"=PERCENTILE(A5:A6,0.5)", "Error(Num)"},
        {"=PERCENTILE.INC(A1)", "Error(Value)"},
        {"=PERCENTRANK(A1:A4,2.5)", "Float(0.5)"},
        {"=PERCENTRANK(A1:A4,1)", "Float(0.0)"},
        {"=PERCENTRANK.INC(A1:A4,3)", "Float(0.666)"},
        {"=PERCENTRANK(A1:A4,3,2)", "Float(0.66)"},
        {"=PERCENTRANK(A5,3)", "Error(Num)"},
        {"=PERCENTRANK(A1)", "Error(Value)"},
        {"=NEGBINOM.DIST(0,1,0.5,FALSE)", "Float(0.5)"},
        {"=NEGBINOM.DIST(2,3,0.5,TRUE)", "Float(0.5)"},
        {"=NEGBINOMDIST(1.5,2,0.5)", "Float(0.25)"},  // counts are truncated
        {"=NEGBINOM.DIST(1,0,0.5,FALSE)", "Error(Num)"},
        {"=NEGBINOM.DIST(1,2,1.5,FALSE)", "Error(Num)"},
        {"=NEGBINOMDIST(1,2,0.5)", "Float(0.25)"},
        {"=NEGBINOMDIST(1,2,0.5,FALSE)", "Error(Value)"},
        {"=NEGBINOM.DIST(1,2,0.5)", "Error(Value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
}

// Each argument kind's rule, applied where arguments are read for every
// function that has the kind (the generated comparison in
// test_argument_kinds_office.py runs them over every function's calls).
TEST(FormulaDispatch, ArgumentKinds) {
    const auto grid = cells({{"A1", B(true)}, {"A2", I(2)}, {"A3", Variant::error(ExcelError::NA)}, {"A4", S("x")}});
    const FormulaCase cases[] = {
        // A whole number: a fraction is truncated, element by element too; a
        // negative fraction above -1 stays for the function to refuse.
        {"=WEEKDAY(DATE(2024,1,3),2.5)", "Integer(3)"},
        {"=WEEKDAY(DATE(2024,1,3),-0.5)", "Error(Num)"},
        {"=LEFT(\"abc\",1.9)", "Str(\"a\")"},
        {"=ROUND({1.234,2.345},{1.9,0.5})", "Array([Float(1.2), Integer(2)])"},
        {"=CHOOSE(2.7,\"a\",\"b\")", "Str(\"b\")"},
        // A function that reads its own whole numbers truncates them alike.
        {"=ROWS(SEQUENCE(2.9))", "Integer(2)"},
        {"=COLUMNS(CHOOSECOLS({1,2,3;4,5,6},2.5))", "Integer(1)"},
        // A number is used as given.
        {"=POWER(4,0.5)", "Integer(2)"},
        // An error given is the answer, the first in argument order, each
        // element's own where the call maps over an array.
        {"=BITAND(1,NA())", "Error(NA)"},
        {"=BITAND(1/0,NA())", "Error(DivZero)"},
        {"=ABS({-1,#N/A})", "Array([Integer(1), Error(NA)])"},
        {"=LEFT(A3,1)", "Error(NA)"},
        // A flag: TRUE and FALSE read, in any case; any other text is #VALUE!.
        {"=NORM.S.DIST(0,\"x\")", "Error(Value)"},
        {"=NORM.S.DIST(0,A4)", "Error(Value)"},
        {"=NORM.S.DIST(0,\"true\")", "Float(0.5)"},
        {"=NORM.S.DIST(0,2)", "Float(0.5)"},
        {"=TEXTSPLIT(\"a,,b\",\",\",,\"x\")", "Error(Value)"},
        // A logical read from a cell into an add-in function is #VALUE!; typed
        // in the call, or read by any other function, it counts 1.
        {"=ERF(A1)", "Error(Value)"},
        {"=ERF(TRUE)", "Float(0.8427007929497149)"},
        {"=EDATE(A2,A1)", "Error(Value)"},
        {"=ABS(A1)", "Integer(1)"},
        // A value of any kind is the function's to read: ISERROR sees errors.
        {"=ISERROR(A3)", "Boolean(true)"},
        {"=COUNTIF(A1:A3,NA())", "Integer(1)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaDispatch, NegbinomLargeArgumentsStayBounded) {
    // Counts this large would take billions of steps term by term.
    auto r = evaluate(*formula::parser::parse("=NEGBINOM.DIST(1000000000,1000000000,0.5,FALSE)"), {});
    ASSERT_TRUE(r && r->is_float());
    EXPECT_NEAR(r->as_float() * 2 * std::sqrt(M_PI * 1e9), 1.0, 1e-4);
    auto c = evaluate(*formula::parser::parse("=NEGBINOM.DIST(100000000,3,0.5,TRUE)"), {});
    ASSERT_TRUE(c && c->is_float());
    EXPECT_NEAR(c->as_float(), 1.0, 1e-12);
    auto far = evaluate(*formula::parser::parse("=NEGBINOM.DIST(1000000000000000,1000000000000000,0.5,TRUE)"), {});
    EXPECT_TRUE(far);
}

namespace {

// Random formula texts: atoms, operators, negations and calls of
// `min_args` to `max_args` arguments, nested at most four deep.
struct RandomFormulas {
    std::span<const char* const> atoms, ops, fns;
    int min_args, max_args;
    std::mt19937 rng;

    std::string operator()(int depth = 0) {
        const int pick = depth > 3 ? 0 : int(rng() % 4);
        if (pick == 0) return atoms[rng() % atoms.size()];
        if (pick == 1) return (*this)(depth + 1) + ops[rng() % ops.size()] + (*this)(depth + 1);
        if (pick == 2) return "-(" + (*this)(depth + 1) + ")";
        std::string s = std::string(fns[rng() % fns.size()]) + "(";
        const int n = min_args + int(rng() % uint32_t(max_args - min_args + 1));
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + (*this)(depth + 1);
        return s + ")";
    }
};

}  // namespace

TEST(FormulaDispatch, RandomFormulasEvaluateCleanly) {
    const auto grid = cells({{"A1", I(1)}, {"A2", S("2")}, {"B1", B(true)}, {"B2", Variant::error(ExcelError::NA)}});
    const char* atoms[] = {"A1", "A2", "B1", "B2", "A1:B2", "B2:A1", "1", "0", "2.5", "\"x\"", "\"\"", "TRUE",
                           "FOO", "#REF!", "A1:ALM1000"};
    const char* ops[] = {"+", "-", "*", "/", "&", "=", "<>", "<", ">="};
    const char* fns[] = {"T", "COUNTA", "ROUNDDOWN", "PERCENTILE", "PERCENTRANK", "NEGBINOM.DIST", "SUM",
                         "SUMM", "WEBSERVICE", "OFFSET", "IF", "LAMBDA"};
    RandomFormulas gen{atoms, ops, fns, 0, 4, std::mt19937(4242)};
    for (int i = 0; i < 3000; ++i) {
        const std::string text = "=" + gen();
        auto e = formula::parser::parse(text);
        ASSERT_TRUE(e) << text << ": " << e.error();
        auto r = evaluate(*e, grid);
        if (!r) {
            EXPECT_FALSE(r.error().empty()) << text;
        }
    }
}

namespace {

// The value a formula in H2 leaves in its cell, evaluated as a dynamic-array
// formula or as a plain one; "spills" for a result of several values.
std::string cell_outcome(const std::string& text, const formula::CellMap& grid, bool dynamic) {
    auto e = formula::parser::parse(text);
    if (!e) return "PARSE " + e.error();
    EvalEnv env;
    env.row = 2;
    env.col = 8;
    env.array_mode = dynamic;
    const EvalEnvScope scope(env);
    auto r = evaluate(*e, grid);
    if (!r) return "ERR " + r.error();
    if (r->is_array()) {
        const auto& values = r->as_array().values;
        if (values.size() > 1) return dynamic ? "spills" : verdamo_types::debug_text(values.front());
        return values.empty() ? "empty" : verdamo_types::debug_text(values.front());
    }
    return verdamo_types::debug_text(*r);
}

formula::CellMap meaning_grid() {
    return cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"A4", I(4)}, {"A5", I(5)},
                  {"B1", S("a")}, {"B2", S("bb")}, {"B3", S("c")}, {"B4", I(7)}, {"C1", I(9)}});
}

}  // namespace

// A formula the check passes reads the same as a plain formula as it does as
// a dynamic-array formula, so files need not mark it.
TEST(FormulaDispatch, MeaningCheck) {
    const struct {
        const char* formula;
        bool may_differ;
    } cases[] = {
        // A range or an array where one value is wanted; ROW and COLUMN of several cells.
        {"=A1:A5", true},
        {"=A1:A5*2", true},
        {"=SUM(A1:A5*2)", true},
        {"=SUM(ROW(A1:A5))", true},
        {"=ROWS(ROW(A1:A5))", true},
        {"=SUM(COLUMN(A1:C1))", true},
        {"=MAX(IF(A1:A5>2,A1:A5))", true},
        {"=LEN(B1:B5)", true},
        {"=COUNTIF(A1:A5,A1:A5)", true},
        {"={1,2,3}", true},
        {"=SUM(A:A*1)", true},
        {"=AGGREGATE(9,6,ROW(A1:A5))", true},
        // Results that may be arrays, and names that may stand for ranges.
        {"=SEQUENCE(3)", true},
        {"=TRANSPOSE(A1:A5)", true},
        {"=INDEX(A1:B5,2)", true},
        {"=IF(A1>0,A1:A5,0)", true},
        {"=Rates*2", true},
        {"=Sales[Amount]*2", true},
        {"=LAMBDA(x,x)(A1:A5)", true},
        // The same either way.
        {"=A1+1", false},
        {"=A1:A1*2", false},
        {"=SUM(A1:A5)", false},
        {"=SUM(A:A,B1:B5)", false},
        {"=SUMPRODUCT(A1:A5*2)", false},
        {"=LARGE(A1:A5*2,2)", false},
        {"=COUNTIF(A1:A5,\">2\")", false},
        {"=VLOOKUP(3,A1:B5,2,FALSE)", false},
        {"=MATCH(3,A1:A5*1,0)", false},
        {"=SUM(INDEX(A1:A5,0))", false},
        {"=SUM(IF(A1>0,A1:A5,B1:B5))", false},
        {"=SUM(A1:A5 A2:B2)", false},
        {"=SUM(OFFSET(A1,0,0,3))", false},
        {"=ROWS(A1:A5)+ROW(A3)+ROW()+COLUMN(C1:C4)", false},
        {"=TEXTJOIN(\",\",TRUE,A1:B5)", false},
        {"=@A1:A5*2", false},
        {"=Sales[@Amount]*2+SUM(Sales[Amount])", false},
    };
    const auto grid = meaning_grid();
    for (const auto& c : cases) {
        auto e = formula::parser::parse(c.formula);
        ASSERT_TRUE(e) << c.formula;
        EXPECT_EQ(may_differ_as_array_formula(*e), c.may_differ) << c.formula;
        if (!c.may_differ) {
            EXPECT_EQ(cell_outcome(c.formula, grid, true), cell_outcome(c.formula, grid, false)) << c.formula;
        }
    }
}

TEST(FormulaDispatch, RandomFormulasTheMeaningCheckPassesReadTheSameEitherWay) {
    const auto grid = meaning_grid();
    const char* atoms[] = {"A1", "A3", "B2", "A1:A5", "B1:B5", "A2:C2", "A:A", "A1:C5", "2", "\"a\"", "{1,2}",
                           "{3;4}", "TRUE", "(A1:A2,C1)", "A1:A5 A2:C2"};
    const char* ops[] = {"+", "*", "&", ">", "="};
    const char* fns[] = {"SUM", "ROW", "COLUMN", "ROWS", "IF", "LEN", "INDEX", "SUMPRODUCT", "COUNTIF", "MAX",
                         "ABS", "CHOOSE", "TEXTJOIN", "MATCH", "VLOOKUP", "N", "ISNUMBER", "OFFSET", "AGGREGATE",
                         "LARGE", "COUNT", "AND", "IFERROR", "SUBTOTAL", "MMULT", "SINGLE", "LOOKUP", "T"};
    RandomFormulas gen{atoms, ops, fns, 1, 3, std::mt19937(8128)};
    int same = 0;
    for (int i = 0; i < 20'000; ++i) {
        const std::string text = "=" + gen();
        auto e = formula::parser::parse(text);
        ASSERT_TRUE(e) << text << ": " << e.error();
        if (may_differ_as_array_formula(*e)) continue;
        ++same;
        EXPECT_EQ(cell_outcome(text, grid, true), cell_outcome(text, grid, false)) << text;
    }
    EXPECT_GT(same, 2000);
}
