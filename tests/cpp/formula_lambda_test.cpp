/*
 * Evaluates LET, LAMBDA and the functions that call a lambda per element, row or column, and
 * checks that name scopes are removed again as well as what the formulas return. Most tables go
 * through check, which compares the printed result and then the depth of the scope stack;
 * run_shaped adds the rows and columns that the printed text leaves out. The scope stack belongs
 * to the thread and lasts beyond one evaluation, so a scope left behind would still be there for
 * the next formula. The last two tests probe this directly, first with a scope opened by hand and
 * a second thread, then with thousands of generated formulas.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>

#include "formula/functions/lambda.h"
#include "formula_test_cells.h"

using namespace formula::eval;
using namespace formula_test;
using verdamo_types::Array;
using verdamo_types::ExcelError;

namespace {

struct Case {
    const char* formula;
    const char* expected;
};

// Runs every case and checks that no scope outlives its evaluation.
void check(const formula::CellMap& grid, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.formula, grid), c.expected) << c.formula;
        // This holds for formulas that end in an error as much as for those that succeed. Nothing
        // here resets the stack, so after a leak the later cases can fail too; the first formula
        // reported is the one to look at.
        EXPECT_EQ(bindings_depth(), 0u) << "scope left behind by " << c.formula;
    }
}

// "RxC <debug text>" for arrays, so tests see the shape too.
std::string run_shaped(const std::string& formula, const formula::CellMap& grid) {
    auto e = formula::parser::parse(formula);
    // The prefix keeps a parse failure from passing for a shape: the caller compares the text up
    // to the first space, which is then PARSE.
    if (!e) return "PARSE " + e.error();
    auto r = evaluate(*e, grid);
    // The result is tested before it is dereferenced, because a failed evaluation holds a message
    // and no value. Failures and single values are printed without a shape.
    if (r && r->is_array()) {
        return std::to_string(r->as_array().rows) + "x" + std::to_string(r->as_array().cols) + " " + show(r);
    }
    return show(r);
}

}  // namespace

// Names bind from left to right and an inner LET hides an outer name only within itself: in
// LET(x,5,LET(x,x+1,x)*10+x) the inner x is 6 and the last x is 5 again, so 6*10+5 is 65. A bound
// name also meets built-in functions: PI() with empty parentheses reads the bound 3, whereas
// NOT(0) has an argument and still calls the function, giving TRUE, which adds 1 to the bound 5.
TEST(FormulaLambda, LetBindsSequentiallyAndNests) {
    check({}, {
                  {"=LET(x,2,x*3)", "Integer(6)"},
                  {"=LET(x,1,y,2,x+y)", "Integer(3)"},
                  {"=LET(x,1,y,x+1,y)", "Integer(2)"},
                  {"=LET(x,1,LET(y,x+1,y))", "Integer(2)"},
                  {"=LET(x,1,x,2,x)", "Integer(2)"},
                  {"=LET(x,5,LET(x,x+1,x)*10+x)", "Integer(65)"},
                  {"=LET(PI,3,PI())", "Integer(3)"},
                  {"=LET(x,1/0,ISERROR(x))", "Boolean(true)"},
                  {"=LET(not,5,NOT(0)+not)", "Integer(6)"},
                  {"=LET(x,1,x(2))", "Error(Name)"},
                  {"=LET(x,1)", "Error(Value)"},
                  {"=LET(x,1,y,2)", "Error(Value)"},
                  {"=LET(A1,1,A1)", "Error(Value)"},
                  {"=LET(TRUE,1,2)", "Error(Value)"},
                  {"=LET(f(1),1,2)", "Error(Value)"},
                  {"=LET(x,A1:A2,x)", "Array([Empty, Empty])"},
                  {"=LET(x,1,y,A1:A2,x)", "Integer(1)"},
                  {"=FOO", "Error(Name)"},
              });
}

// Too few arguments are allowed and too many are not. A parameter left out reads as blank, so
// f(3,4)+f(2,) is 12 plus 2*0. The last argument of LAMBDA is the body, so LAMBDA(x) has no
// parameters and calling it with 1 exceeds a maximum of 0. When a parameter name is repeated the
// later one wins, so LAMBDA(x,x,x)(1,2) is 2.
TEST(FormulaLambda, LambdaInvocationAndOmittedParameters) {
    check({}, {
                  {"=LAMBDA(x,x+1)", "Str(\"#LAMBDA\")"},
                  {"=LAMBDA(1)", "Str(\"#LAMBDA\")"},
                  {"=LET(f,LAMBDA(x,x+1),f)", "Str(\"#LAMBDA\")"},
                  {"=LET(f,LAMBDA(x,x+1),f(2))", "Integer(3)"},
                  {"=LET(f,LAMBDA(x,x+1),g,f,g(5))", "Integer(6)"},
                  {"=LET(f,LAMBDA(x,y,x*y),f(3,4)+f(2,))", "Integer(12)"},
                  {"=LET(f,LAMBDA(x,x+1),f(A1:A2))", "Array([Integer(1), Integer(1)])"},
                  {"=LAMBDA(g,x,g(g(x)))(LAMBDA(y,y*3),2)", "Integer(18)"},
                  {"=LAMBDA(x,y,x+y)(1,2)", "Integer(3)"},
                  {"=LAMBDA(x,y,x+y)(1)", "Integer(1)"},
                  {"=LAMBDA(x,x)(1,2)", "ERR LAMBDA: expected at most 1 args, got 2"},
                  // LAMBDA(body) takes no parameters (optional ones, [p], are
                  // read as the workbook reads them: test_argument_kinds.py).
                  {"=LAMBDA(5)()", "Integer(5)"},
                  {"=LAMBDA(x)(1)", "ERR LAMBDA: expected at most 0 args, got 1"},
                  {"=LAMBDA()()", "ERR LAMBDA requires at least 1 argument"},
                  {"=LAMBDA(1,2)(3)", "ERR LAMBDA: parameter names must be identifiers"},
                  {"=LAMBDA(x,x,x)(1,2)", "Integer(2)"},
                  {"=LAMBDA(x,y,ISOMITTED(y))(1)", "Boolean(true)"},
                  {"=LAMBDA(x,y,ISOMITTED(y))(1,2)", "Boolean(false)"},
                  {"=LAMBDA(x,y,ISOMITTED(y))(1,)", "Boolean(true)"},
                  {"=LAMBDA(x,y,ISOMITTED(x))(,2)", "Boolean(true)"},
                  {"=LAMBDA(x,LET(x,1,ISOMITTED(x)))()", "Boolean(false)"},
                  {"=ISOMITTED(z)", "Boolean(false)"},
                  {"=ISOMITTED(1)", "Boolean(false)"},
                  {"=ISOMITTED(1,2)", "Error(Value)"},
                  {"=LAMBDA(x,x+1)(1/0)", "Error(DivZero)"},
                  {"=LAMBDA(x,x+1)(A1:A2)", "Array([Integer(1), Integer(1)])"},
                  {"=LAMBDA(x,A1:A2)(1)", "Array([Empty, Empty])"},
              });
}

// Counting down to 0, f(250) nests 251 invocations and must work, while f(300) nests 301 and must
// give #NUM!, so the limit lies between. The counting cases end only because IF leaves the untaken
// branch unevaluated. As they go through check, they also show that the scopes are removed when
// the limit cuts a recursion short.
TEST(FormulaLambda, RecursionIsBoundedByNumError) {
    check({}, {
                  // Runs forever unless the invocation depth is bounded.
                  {"=LET(f,LAMBDA(x,f(x)),f(1))", "Error(Num)"},
                  {"=LET(f,LAMBDA(n,IF(n=0,0,1+f(n-1))),f(250))", "Integer(250)"},
                  {"=LET(f,LAMBDA(n,IF(n=0,0,1+f(n-1))),f(300))", "Error(Num)"},
                  {"=LET(f,LAMBDA(n,IF(n<=1,1,n*f(n-1))),f(10))", "Integer(3628800)"},
              });
}

TEST(FormulaLambda, HigherOrderFunctions) {
    // D1 is a text that reads as 3, for a MAKEARRAY dimension, and F1 is left unset so that MAP
    // meets a blank.
    const auto grid = cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", I(10)}, {"B2", I(20)},
                             {"B3", I(30)}, {"C1", I(100)}, {"C2", I(200)}, {"D1", S("3")}, {"E1", I(4)}});
    // A lambda must return one value per call: where x is 2 the body gives A1:A2, so only that
    // element becomes #CALC!. MAKEARRAY cuts 2.5 to 2 rows. Its size limit is tested at
    // 10000*1001, or 10010000 elements, and at 5000000000 squared, which is 2.5e19 and does not
    // fit in 64 bits, so a wrapped product must not slip under the limit.
    check(grid, {
                    {"=MAP(A1:A3,LAMBDA(x,x*2))", "Array([Integer(2), Integer(4), Integer(6)])"},
                    {"=MAP(A1:B1,A2:B2,LAMBDA(a,b,a+b))", "Array([Integer(3), Integer(30)])"},
                    {"=MAP(A1:A3,B1:B2,LAMBDA(a,b,a+b))", "Error(Value)"},
                    {"=MAP(A1:A2,B1:B2,LAMBDA(x,x))", "Error(Value)"},
                    {"=MAP(A1:A3,5)", "Error(Value)"},
                    {"=MAP(A1:A3)", "Error(Value)"},
                    {"=MAP(5,LAMBDA(x,x+1))", "Integer(6)"},
                    {"=MAP(F1,LAMBDA(x,x))", "Empty"},
                    {"=MAP(A1:A3,LAMBDA(x,IF(x=2,A1:A2,x)))", "Array([Integer(1), Error(Calc), Integer(3)])"},
                    {"=LET(k,10,MAP(A1:A2,LAMBDA(x,x*k)))", "Array([Integer(10), Integer(20)])"},
                    {"=LET(f,LAMBDA(x,x+1),MAP(A1:A3,f))", "Array([Integer(2), Integer(3), Integer(4)])"},
                    {"=LET(v,7,MAP(A1:A3,v))", "Error(Value)"},
                    {"=SCAN(0,A1:A3,LAMBDA(acc,x,acc+x))", "Array([Integer(1), Integer(3), Integer(6)])"},
                    {"=SCAN(0,E1,LAMBDA(acc,x,acc+x))", "Integer(4)"},
                    {"=REDUCE(0,A1:A3,LAMBDA(acc,x,acc+x))", "Integer(6)"},
                    {"=REDUCE(10,A1:A3,LAMBDA(a,x,a))", "Integer(10)"},
                    {"=REDUCE(0,A1:A3,LAMBDA(a,x,a+x),99)", "Integer(6)"},
                    {"=REDUCE(0,A1:A3)", "Error(Value)"},
                    {"=SCAN(0,A1:A3)", "Error(Value)"},
                    {"=BYROW(A1:C2,LAMBDA(r,SUM(r)))", "Array([Integer(111), Integer(222)])"},
                    {"=BYROW(A1:C2,LAMBDA(a,b,c,a+b+c))", "Error(Value)"},
                    {"=BYROW(C2:A1,LAMBDA(r,SUM(r)))", "Array([Integer(111), Integer(222)])"},
                    {"=BYROW(A1:C2,LAMBDA(r,r))", "Array([Error(Calc), Error(Calc)])"},
                    {"=BYROW(A1:A3,LAMBDA(x,x*2))", "Array([Integer(2), Integer(4), Integer(6)])"},
                    {"=BYCOL(A1:B3,LAMBDA(c,SUM(c)))", "Array([Integer(6), Integer(60)])"},
                    {"=BYROW(5,LAMBDA(x,x+1))", "Integer(6)"},
                    {"=BYCOL(A1:A2)", "Error(Value)"},
                    {"=MAKEARRAY(2,3,LAMBDA(r,c,r*10+c))",
                     "Array([Integer(11), Integer(12), Integer(13), Integer(21), Integer(22), Integer(23)])"},
                    {"=MAKEARRAY(1,1,LAMBDA(r,c,r+c))", "Integer(2)"},
                    {"=MAKEARRAY(D1,1,LAMBDA(r,c,r))", "Array([Integer(1), Integer(2), Integer(3)])"},
                    {"=MAKEARRAY(0,3,LAMBDA(r,c,r))", "Error(Value)"},
                    {"=MAKEARRAY(2.5,2,LAMBDA(r,c,r))", "Array([Integer(1), Integer(1), Integer(2), Integer(2)])"},
                    {"=MAKEARRAY(10000,1001,LAMBDA(r,c,r))", "ERR MAKEARRAY dimensions exceed the element limit"},
                    {"=MAKEARRAY(5000000000,5000000000,LAMBDA(r,c,r))", "ERR MAKEARRAY dimensions exceed the element limit"},
                    {"=MAKEARRAY(2,2)", "Error(Value)"},
                    {"=MAKEARRAY(\"x\",2,LAMBDA(r,c,r))", "Error(Value)"},
                    {"=MAKEARRAY(2,2,LAMBDA(r,c,1/0))",
                     "Array([Error(DivZero), Error(DivZero), Error(DivZero), Error(DivZero)])"},
                });
}

TEST(FormulaLambda, ResultsKeepTheirShape) {
    const auto grid = cells({{"A1", I(1)}, {"A2", I(2)}, {"A3", I(3)}, {"B1", I(4)}, {"B2", I(5)}, {"B3", I(6)}});
    // The shape is written as rows, then x, then columns, as run_shaped prints it.
    struct ShapeCase {
        const char* formula;
        const char* shape;
    };
    // Arrays of 2x3 and 3x2 print the same flat kind of list, so only these cases would notice a
    // swap of rows and columns. The last one checks that MAP keeps the shape of a computed array,
    // not just that of a range.
    const ShapeCase cases[] = {
        {"=MAP(A1:A3,LAMBDA(x,x))", "3x1"},
        {"=MAP(A1:B3,LAMBDA(x,x))", "3x2"},
        {"=SCAN(0,A1:B2,LAMBDA(a,x,a+x))", "2x2"},
        {"=BYROW(A1:B3,LAMBDA(r,SUM(r)))", "3x1"},
        {"=BYCOL(A1:B3,LAMBDA(c,SUM(c)))", "1x2"},
        {"=MAKEARRAY(3,2,LAMBDA(r,c,r))", "3x2"},
        {"=MAP(MAKEARRAY(2,3,LAMBDA(r,c,r)),LAMBDA(x,x))", "2x3"},
    };
    for (const auto& c : cases) {
        const std::string got = run_shaped(c.formula, grid);
        // Cutting at the first space turns "3x1 Array(..." into "3x1". If there is no space, the
        // whole text is compared, so a single value such as Integer(6) fails and is shown.
        EXPECT_EQ(got.substr(0, got.find(' ')), c.shape) << c.formula << ": " << got;
    }
}

// The first range is one cell over the limit of 1,000,000. The grid is empty, so the refusal
// depends on the size of the reference and not on how many cells are filled.
TEST(FormulaLambda, ByRowAndByColRefuseHugeRangesBeforeLooping) {
    check({}, {
                  {"=BYROW(A1:A1000001,LAMBDA(x,x))", "ERR Range too large (1000001 cells); maximum is 1,000,000"},
                  {"=BYCOL(A1:XFC1048575,LAMBDA(x,x))",
                   "ERR Range too large (17178804225 cells); maximum is 1,000,000"},
              });
}

TEST(FormulaLambda, ScopesArePerThread) {
    // A scope held open on one thread is invisible to another.
    const auto e = formula::parser::parse("=LET(x,1,ISOMITTED(x)+LAMBDA(y,y)(x))");
    ASSERT_TRUE(e);
    Scope outer;
    outer.bind("Y", BindingValue::omitted());
    push_bindings(std::move(outer));
    EXPECT_TRUE(binding_is_omitted("Y"));
    // An omitted parameter is found and reads as a blank value, which differs from an empty
    // optional, the answer for no value at all.
    EXPECT_EQ(lookup_binding("Y"), std::optional<Variant>(Variant()));
    // Starting from true makes the test fail unless the thread really stores its answer. The join
    // before the check also keeps the two threads from using the variable at once.
    bool other_sees = true;
    std::thread t([&] { other_sees = binding_is_omitted("Y") || bindings_depth() != 0; });
    t.join();
    EXPECT_FALSE(other_sees);
    // ISOMITTED(x) is false and counts as 0, and the lambda returns its argument 1, so the sum is
    // 1. The lambda's own y must hide the omitted outer one, which would read as blank and give 0.
    EXPECT_EQ(show(evaluate(*e, {})), "Integer(1)");
    // The evaluation removes the scopes it opened and no more, so the one pushed above is still
    // there. It has to be popped by hand, or later depth checks on this thread would fail.
    EXPECT_EQ(bindings_depth(), 1u);
    pop_bindings();
    EXPECT_EQ(bindings_depth(), 0u);
}

TEST(FormulaLambda, RandomFormulasLeaveNoScopeBehind) {
    const auto grid = cells({{"A1", I(1)}, {"A2", S("x")}, {"B1", B(true)}, {"B2", Variant::error(ExcelError::NA)}});
    // The empty atom produces omitted arguments and stray operators, and x, y and f let generated
    // bodies use bound names and call f recursively.
    const char* atoms[] = {"A1", "A2", "B1", "B2", "A1:B2", "1", "0", "\"t\"", "x", "y", "f", "", "LAMBDA(x,x+1)",
                           "LAMBDA(x,y,f(x))", "LAMBDA(x)"};
    const char* fns[] = {"LET", "MAP", "SCAN", "REDUCE", "BYROW", "BYCOL", "MAKEARRAY", "ISOMITTED", "IF", "IFS",
                         "SWITCH", "IFERROR", "AND", "NOT", "ISERROR", "SINGLE", "f", "x"};
    // The fixed seed gives the same sequence of numbers in each run, so a failure can be repeated.
    std::mt19937 rng(77);
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        // Beyond depth 3 only atoms are drawn, which is what ends the recursion.
        const int pick = depth > 3 ? 0 : int(rng() % 4);
        if (pick == 0) return atoms[rng() % std::size(atoms)];
        if (pick == 1) return gen(depth + 1) + "+" + gen(depth + 1);
        if (pick == 2) return "LAMBDA(x,y," + gen(depth + 1) + ")(" + gen(depth + 1) + ")";
        std::string s = std::string(fns[rng() % std::size(fns)]) + "(";
        const int n = int(rng() % 5);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + gen(depth + 1);
        return s + ")";
    };
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = "=LET(f,LAMBDA(x,y," + gen(1) + ")," + gen(0) + ")";
        auto e = formula::parser::parse(text);
        // Many generated texts are not valid formulas and are skipped; the count checked after the
        // loop makes sure that enough were evaluated for the test to mean something.
        if (!e) continue;
        ++parsed;
        auto r = evaluate(*e, grid);
        if (!r) {
            EXPECT_FALSE(r.error().empty()) << text;
        }
        // A leaked scope would make the following iterations fail as well, so the test stops at
        // the first formula that leaves one.
        ASSERT_EQ(bindings_depth(), 0u) << text;
    }
    EXPECT_GT(parsed, 1000);
}
