// FILTER, SORT, SORTBY and UNIQUE: values, result shapes, failures, and the
// sorts and de-duplication over random mixed data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/functions/arrays.h"
#include "formula_arrays_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

namespace {

formula::CellMap select_grid() {
    return cells({
        // A1:A5 = 1, 2, 1, 3, 2 and B1:B5 = 10, 2, 8, 9, 1 (conditions)
        {"A1", I(1)}, {"A2", I(2)}, {"A3", I(1)}, {"A4", I(3)}, {"A5", I(2)},
        {"B1", I(10)}, {"B2", I(2)}, {"B3", I(8)}, {"B4", I(9)}, {"B5", I(1)},
        // C1:C5 = 3, "b", 1, "a", 2 (numbers, then texts)
        {"C1", I(3)}, {"C2", S("b")}, {"C3", I(1)}, {"C4", S("a")}, {"C5", I(2)},
        // E1:F4 = 1 "a" / 2 "B" / 3 "b" / 4 "B" (texts compare ignoring case)
        {"E1", I(1)}, {"F1", S("a")}, {"E2", I(2)}, {"F2", S("B")},
        {"E3", I(3)}, {"F3", S("b")}, {"E4", I(4)}, {"F4", S("B")},
        // G1:H4 = x 2 / y 1 / z 2 / w 1 and I1:I4 = 4, 3, 2, 1 (a second key)
        {"G1", S("x")}, {"H1", I(2)}, {"G2", S("y")}, {"H2", I(1)},
        {"G3", S("z")}, {"H3", I(2)}, {"G4", S("w")}, {"H4", I(1)},
        {"I1", I(4)}, {"I2", I(3)}, {"I3", I(2)}, {"I4", I(1)},
        // J1:J6 = a, b, A, 1, 1.0, "1" and K1:L3 rows with #N/A
        {"J1", S("a")}, {"J2", S("b")}, {"J3", S("A")}, {"J4", I(1)}, {"J5", F(1.0)}, {"J6", S("1")},
        {"K1", Variant::error(ExcelError::NA)}, {"L1", I(1)},
        {"K2", Variant::error(ExcelError::NA)}, {"L2", I(1)},
        {"K3", I(5)}, {"L3", I(6)},
        // M1:N4: duplicate rows and a blank pair; O1:O4 = 4, 1, 3, 2
        {"M1", I(1)}, {"N1", S("p")}, {"M2", I(1)}, {"N2", S("P")}, {"M4", I(7)}, {"N4", I(8)},
        {"O1", I(4)}, {"O2", I(1)}, {"O3", I(3)}, {"O4", I(2)},
        // P1:Q2 = 1 2 / 1 2 (every row twice)
        {"P1", I(1)}, {"Q1", I(2)}, {"P2", I(1)}, {"Q2", I(2)},
        // U1 holds an empty array
        {"U1", Variant(verdamo_types::Array::list({}))},
    });
}

}  // namespace

TEST(FormulaArraysSelect, Filter) {
    const FormulaCase cases[] = {
        // One kept cell is that value; nothing kept is #CALC! or if_empty,
        // evaluated only then.
        {"=FILTER(B1:B5,A1:A5>2)", "9"},
        {"=FILTER(B1:B5,A1:A5>5)", "#CALC!"},
        {"=FILTER(B1:B5,A1:A5>5,\"none\")", "\"none\""},
        {"=FILTER(B1:B5,A1:A5>2,1/0+NOPE())", "9"},
        {"=FILTER(A1:A3,A1:A3>9,)", "#CALC!"},  // if_empty written empty
        // The include holds truth values: a text in it is #VALUE!, an error
        // value the answer.
        {"=FILTER(A1:A3,{\"a\";TRUE;TRUE})", "#VALUE!"},
        {"=FILTER(A1:A3,\"x\")", "#VALUE!"},
        {"=FILTER(A1:A3,{1;0;#N/A})", "#N/A"},
        {"=FILTER(A1:A3,{1;0;1})", "2x1: 1, 1"},
        // Conditions combined with * (and) and + (or); cells' own truth.
        {"=FILTER(A1:B5,(A1:A5>1)*(B1:B5<9))", "2x2: 2, 2, 2, 1"},
        {"=FILTER(A1:A5,(A1:A5>2)+(B1:B5<2))", "2x1: 3, 2"},
        {"=FILTER(O1:O4,M1:M4*O1:O4)", "3x1: 4, 1, 2"},
        {"=FILTER(A1:A5,A1:A5=B1:B5)", "2"},
        {"=FILTER(A1:A5,(A1:A5>2)*TRUE)", "3"},
        // Texts: after every number, as the operators order them; = ignores
        // case, <> across kinds.
        {"=FILTER(C1:C5,C1:C5>0)", "5x1: 3, \"b\", 1, \"a\", 2"},
        {"=FILTER(C1:C5,C1:C5<\"b\")", "4x1: 3, 1, \"a\", 2"},
        {"=FILTER(C1:C5,C1:C5=\"B\")", "\"b\""},
        {"=FILTER(J4:J6,J4:J6<>1)", "\"1\""},
        // A range is filtered by rows, whichever corner comes first.
        {"=FILTER(B5:A1,A1:A5>=3)", "1x2: 3, 9"},
        {"=FILTER(A1:A4,A1:A3>1)", "#VALUE!"},
        {"=FILTER(A1:A5,(A1:A5>1)*(B1:B3>1))", "#VALUE!"},
        {"=FILTER(A1:A5,A1:A5>B1:B3)", "#VALUE!"},
        {"=FILTER(A1:A5)", "#VALUE!"},
        // An error include is no condition.
        {"=FILTER(1+\"x\",-\"y\")", "#VALUE!"},
        {"=FILTER(A1:A5,1-\"x\")", "#VALUE!"},
        // A one-cell range side is compared cell by cell.
        {"=FILTER(A1,A1:A1>0)", "1"},
        // Computed arrays: rows x 1 filters rows, 1 x columns filters columns.
        {"=FILTER(SEQUENCE(3,3),SEQUENCE(3)<>2)", "2x3: 1, 2, 3, 7, 8, 9"},
        {"=FILTER(SEQUENCE(2,3),SEQUENCE(1,3)>1)", "2x2: 2, 3, 5, 6"},
        {"=FILTER(SEQUENCE(3,3),SEQUENCE(2)>0)",
         "#VALUE!"},
        {"=FILTER(SORT(O1:O4),SORT(O1:O4)>2)", "2x1: 3, 4"},
        {"=FILTER(SEQUENCE(1,4),SEQUENCE(1,4)>2)", "1x2: 3, 4"},
        {"=FILTER(SEQUENCE(4),A1:A4>1)", "2x1: 2, 4"},
        {"=FILTER(SEQUENCE(4),SEQUENCE(1,4)>1)",
         "#VALUE!"},
        // A single value with one flag is kept or dropped.
        {"=FILTER(5,TRUE)", "5"},
        {"=FILTER(5,1>2)", "#CALC!"},
        // No flags against one flag pairs nothing: no flags.
        {"=FILTER(A1:A2,U1*TRUE)", "#VALUE!"},
    };
    check_compact(std::begin(cases), std::end(cases), select_grid());
}

// FILTER's conditions compare as the operators do: a blank equals "", 0 and
// FALSE, so `column<>""` drops the empty rows.
TEST(FormulaArraysSelect, FilterComparesAsTheOperators) {
    // A1 "a", A2 blank, A3 "c" over B1:B3 1, 2, 3; C1:C6 blank, "", 0,
    // FALSE, "x", 1 over D1:D6 1 to 6; E1 blank.
    const auto grid = cells({
        {"A1", S("a")}, {"A3", S("c")}, {"B1", I(1)}, {"B2", I(2)}, {"B3", I(3)},
        {"C2", S("")}, {"C3", I(0)}, {"C4", B(false)}, {"C5", S("x")}, {"C6", I(1)},
        {"D1", I(1)}, {"D2", I(2)}, {"D3", I(3)}, {"D4", I(4)}, {"D5", I(5)}, {"D6", I(6)},
    });
    const FormulaCase cases[] = {
        {"=FILTER(B1:B3,A1:A3<>\"\")", "2x1: 1, 3"},
        {"=FILTER(B1:B3,A1:A3=\"\")", "2"},
        {"=FILTER(B1:B3,A1:A3=0)", "2"},
        {"=FILTER(B1:B3,A1:A3=E1)", "2"},
        {"=FILTER(D1:D6,C1:C6=\"\")", "2x1: 1, 2"},
        {"=FILTER(D1:D6,C1:C6=0)", "2x1: 1, 3"},
        {"=FILTER(D1:D6,C1:C6=FALSE)", "2x1: 1, 4"},
        {"=FILTER(D1:D6,C1:C6=E1)", "4x1: 1, 2, 3, 4"},
        {"=FILTER(D1:D6,(C1:C6<>\"\")*(C1:C6<>0))", "3x1: 4, 5, 6"},
        // An error compares to no flag.
        {"=FILTER(B1:B3,{1;2;3}<>NA(),\"none\")", "\"none\""},
    };
    check_compact(std::begin(cases), std::end(cases), grid);
    // Every comparison keeps the rows its operator marks TRUE.
    const char* keys[] = {"E1", "\"\"", "0", "FALSE", "\"X\"", "1", "0.5", "\"b\""};
    for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
        for (const char* k : keys) {
            const std::string test = std::string("C1:C6") + op + k;
            EXPECT_EQ(run_compact("=FILTER(D1:D6," + test + ",\"none\")", grid),
                      run_compact("=FILTER(D1:D6,--(" + test + "),\"none\")", grid))
                << test;
        }
    }
}

TEST(FormulaArraysSelect, Sort) {
    const FormulaCase cases[] = {
        // A list: numbers ascending, then texts in input order; reversed,
        // texts first then numbers descending.
        {"=SORT(C1:C5)", "5x1: 1, 2, 3, \"a\", \"b\""},
        {"=SORT(C1:C5,,-1)", "5x1: \"b\", \"a\", 3, 2, 1"},
        {"=SORT(C1:C5,5,-1.0)", "#VALUE!"},  // a column has one column to sort by
        {"=SORT(A1:A5,,1,NOPE())", "#NAME?"},  // an error argument is the answer
        // by_col holds for a list too: a row sorts as one row unless its
        // columns are sorted, and a column the other way round.
        {"=SORT({3,1,2})", "1x3: 3, 1, 2"},
        {"=SORT({3,1,2},,,TRUE)", "1x3: 1, 2, 3"},
        {"=SORT({3,1,2},,-1,TRUE)", "1x3: 3, 2, 1"},
        {"=SORT({3;1;2})", "3x1: 1, 2, 3"},
        {"=SORT({3;1;2},,,TRUE)", "3x1: 3, 1, 2"},
        // Errors after every other kind, by their code; reversed descending.
        {"=SORT({#N/A;1;#NAME?;#DIV/0!})", "4x1: 1, #DIV/0!, #NAME?, #N/A"},
        {"=SORT({#N/A;1;#NAME?;#DIV/0!},,-1)", "4x1: #N/A, #NAME?, #DIV/0!, 1"},
        // Two columns by the second: "B" before "a", ties in input order.
        {"=SORT(E1:F4,2)", "4x2: 1, \"a\", 2, \"B\", 3, \"b\", 4, \"B\""},
        {"=SORT(E1:F4,2,-1)", "4x2: 2, \"B\", 3, \"b\", 4, \"B\", 1, \"a\""},
        {"=SORT(G1:H4,2)", "4x2: \"y\", 1, \"w\", 1, \"x\", 2, \"z\", 2"},
        {"=SORT(G1:H4,,)", "4x2: \"w\", 1, \"x\", 2, \"y\", 1, \"z\", 2"},  // written empty: 1, 1
        {"=SORT(G1:H4,,-1)", "4x2: \"z\", 2, \"y\", 1, \"x\", 2, \"w\", 1"},
        {"=SORT(A1:B2,1,1,TRUE)", "2x2: 1, 10, 2, 2"},                     // columns by row 1
        {"=SORT(A1:B2,1,-1,TRUE)", "2x2: 10, 1, 2, 2"},
        // Bad arguments answer #VALUE!.
        {"=SORT(E1:F4,2,2)", "#VALUE!"},
        {"=SORT(E1:F4,2,TRUE)", "#VALUE!"},
        {"=SORT(C1:C5,1,\"1\")", "#VALUE!"},
        {"=SORT(E1:F4,3)", "#VALUE!"},
        {"=SORT(E1:F4,0)", "#VALUE!"},
        {"=SORT(E1:F4,1.5)", "4x2: 1, \"a\", 2, \"B\", 3, \"b\", 4, \"B\""},
        {"=SORT(E1:F4,5,1,TRUE)", "#VALUE!"},  // columns are 4 long
        {"=SORT()", "#VALUE!"},
        {"=SORT(A1)", "1"},
        {"=SORT(Z1:Z3)", "3x1: _, _, _"},
        // Nested results keep their shape: a sorted column, sorted rows.
        {"=TAKE(SORT(O1:O4),2)", "2x1: 1, 2"},
        {"=SORT(UNIQUE(M1:N4),1,-1)", "3x2: 7, 8, 1, \"p\", _, _"},
    };
    check_compact(std::begin(cases), std::end(cases), select_grid());
}

TEST(FormulaArraysSelect, Sortby) {
    const FormulaCase cases[] = {
        // Equal first keys fall back to the second; only that one reversed.
        {"=SORTBY(G1:G4,H1:H4,1,I1:I4,-1)", "4x1: \"y\", \"w\", \"x\", \"z\""},
        {"=SORTBY(G1:G4,H1:H4,1,I1:I4)", "4x1: \"w\", \"y\", \"z\", \"x\""},
        {"=SORTBY(G1:H4,H1:H4,-1)", "4x2: \"x\", 2, \"z\", 2, \"y\", 1, \"w\", 1"},
        {"=SORTBY(G1:H4,H1:H4,,I1:I4,)", "4x2: \"w\", 1, \"y\", 1, \"z\", 2, \"x\", 2"},
        {"=SORTBY(G1:G4,O1:O4)", "4x1: \"y\", \"w\", \"z\", \"x\""},
        {"=SORTBY(G1:G4,SEQUENCE(1,4),-1)", "4x1: \"w\", \"z\", \"y\", \"x\""},  // lists pair by position
        {"=SORTBY(G1:G4,F1:F4)", "4x1: \"x\", \"y\", \"z\", \"w\""},
        // Faults in argument order.
        {"=SORTBY(G1:G4,H1:H3)", "#VALUE!"},
        {"=SORTBY(G1:H4,G1:J1)", "#VALUE!"},
        {"=SORTBY(G1:H4,G1:H4)", "#VALUE!"},
        {"=SORTBY(G1:G4,H1:H4,2,H1:H3)", "#VALUE!"},
        {"=SORTBY(G1:G4,H1:H4,TRUE)", "#VALUE!"},
        {"=SORTBY(G1:G4,H1:H4,1,H1:H3)", "#VALUE!"},
        {"=SORTBY(G1:G4)", "#VALUE!"},
    };
    check_compact(std::begin(cases), std::end(cases), select_grid());
}

TEST(FormulaArraysSelect, Unique) {
    const FormulaCase cases[] = {
        {"=UNIQUE(A1:A5)", "3x1: 1, 2, 3"},
        {"=UNIQUE(A1:A5,,TRUE)", "3"},
        {"=UNIQUE(A1:A5,NOPE(),FALSE)", "#NAME?"},  // by_col not evaluated on a list
        {"=UNIQUE(J1:J3)", "2x1: \"a\", \"b\""},
        {"=UNIQUE(J4:J6)", "2x1: 1, \"1\""},
        {"=UNIQUE(TRANSPOSE(A1:A5))", "1x3: 1, 2, 3"},  // a row stays a row
        {"=UNIQUE(K1:L3)", "3x2: #N/A, 1, #N/A, 1, 5, 6"},
        {"=UNIQUE(M1:N4)", "3x2: 1, \"p\", _, _, 7, 8"},
        {"=UNIQUE(M1:N4,FALSE,TRUE)", "2x2: _, _, 7, 8"},
        {"=UNIQUE(P1:Q2,FALSE,TRUE)", "#CALC!"},
        {"=UNIQUE(P1:Q2,TRUE)", "2x2: 1, 2, 1, 2"},
        {"=UNIQUE(HSTACK(P1:P2,P1:Q2),TRUE)", "2x2: 1, 2, 1, 2"},
        // A list's blanks are one value of their own, as in a two-column range.
        {"=UNIQUE(M1:M4)", "3x1: 1, _, 7"},
        {"=UNIQUE(M1:M4,,TRUE)", "2x1: _, 7"},
        {"=UNIQUE(Z1:Z4)", "1x1: _"},  // a blank entry, kept an array for COUNTA
        {"=UNIQUE(A1:A1)", "1"},
        {"=UNIQUE()", "#VALUE!"},
    };
    check_compact(std::begin(cases), std::end(cases), select_grid());
}

// A blank cell taken into an array that UNIQUE, FILTER, SORT, SORTBY, VSTACK,
// HSTACK, TOCOL or TOROW builds is an entry of it: COUNTA counts it. Every
// other reading is a blank's, and a reference keeps its blanks uncounted.
TEST(FormulaArraysSelect, BlankEntriesOfBuiltArrays) {
    // E1 "a", E2 blank, E3 "b"; F1 a real 0.
    const auto grid = cells({{"E1", S("a")}, {"E3", S("b")}, {"F1", I(0)}});
    const FormulaCase cases[] = {
        {"=COUNTA(UNIQUE(E1:E3))", "3"},
        {"=COUNTA(FILTER(E1:E3,{1;1;1}))", "3"},
        {"=COUNTA(SORT(E1:E3))", "3"},
        {"=COUNTA(SORTBY(E1:E3,{3;2;1}))", "3"},
        {"=COUNTA(VSTACK(E1:E3))", "3"},
        {"=COUNTA(HSTACK(E1:E3))", "3"},
        {"=COUNTA(TOCOL(E1:E3))", "3"},
        {"=COUNTA(TOROW(E1:E3))", "3"},
        {"=COUNTA(UNIQUE(E1:E3),E1:E3)", "5"},
        {"=COUNTA(SORT(UNIQUE(E1:E3)))", "3"},
        {"=LET(u,UNIQUE(E1:E3),COUNTA(u))", "3"},
        // A lone blank entry is still one.
        {"=COUNTA(UNIQUE(E2))", "1"},
        {"=COUNTA(UNIQUE(Z1:Z9))", "1"},
        {"=COUNTA(FILTER(E1:E3,{0;1;0}))", "1"},
        // The ignore-blanks option leaves them out.
        {"=COUNTA(TOCOL(E1:E3,1))", "2"},
        {"=COUNTA(TOROW(E1:E3,3))", "2"},
        // Over whole columns, the rows past the used ones too.
        {"=COUNTA(UNIQUE(E:E))", "3"},
        {"=COUNTA(SORT(E:E))", "1048576"},
        {"=COUNTA(FILTER(E:E,E:E<>\"a\"))", "1048575"},
        // References keep their blanks uncounted.
        {"=COUNTA(E1:E3)", "2"},
        {"=COUNTA(INDEX(E1:E3,0,1))", "2"},
        {"=COUNTA(OFFSET(E1,0,0,3,1))", "2"},
        // Every other reading is a blank's: equal to 0 and "", of length 0,
        // apart from a real 0 in UNIQUE, 0 to arithmetic.
        {"=UNIQUE(E1:E3)=0", "3x1: FALSE, TRUE, FALSE"},
        {"=FILTER(E1:E3,{1;1;1})=\"\"", "3x1: FALSE, TRUE, FALSE"},
        {"=LEN(VSTACK(E1:E3))", "3x1: 1, 0, 1"},
        {"=UNIQUE(VSTACK(E1:E3,F1,E2))", "4x1: \"a\", _, \"b\", 0"},
        {"=UNIQUE(E2)+1", "1x1: 1"},
        {"=COUNT(SORT(E1:E3))", "0"},
        {"=ISBLANK(SORT(E1:E3))", "3x1: FALSE, FALSE, TRUE"},
        {"=COUNTBLANK(TOROW(E1:E3))", "1"},
    };
    check_compact(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaArraysSelect, MixedKeyOrdering) {
    using formula::eval::compare_mixed_keys;
    using formula::eval::Ordering;
    struct Case {
        Variant a, b;
        Ordering expected;
        int order = 1;
    };
    const Ordering LT = Ordering::Less, EQ = Ordering::Equal, GT = Ordering::Greater;
    const Variant NA = Variant::error(ExcelError::NA);
    const Case cases[] = {
        // Kinds: numbers, texts, FALSE, TRUE, errors; blanks last either way.
        {I(2), F(10.0), LT},
        {Variant(verdamo_types::Date{45000}), I(45001), LT},
        {S("10"), I(99), GT},  // numeric text is a text
        {B(false), S("zz"), GT},
        {B(false), B(true), LT},
        {NA, B(true), GT},
        // Errors by their code: #DIV/0! before #NAME? before #N/A.
        {NA, Variant::error(ExcelError::DivZero), GT},
        {Variant::error(ExcelError::DivZero), Variant::error(ExcelError::Name), LT},
        {Variant::error(ExcelError::Name), NA, LT},
        {Variant::error(ExcelError::Null), Variant::error(ExcelError::DivZero), LT},
        {Variant::error(ExcelError::Calc), Variant::error(ExcelError::Spill), GT},
        {NA, NA, EQ},
        {NA, Variant::error(ExcelError::DivZero), LT, -1},
        {Variant(), I(0), GT},
        {Variant(), NA, GT},
        {Variant(), Variant(), EQ},
        {I(2), F(10.0), GT, -1},
        {S("a"), I(5), LT, -1},
        {Variant(), I(0), GT, -1},
        {I(0), Variant(), LT, -1},
        // Texts: case ignored, accents with their letter, symbols first.
        {S("B"), S("a"), GT},
        {S("a"), S("A"), EQ},
        {S("ab"), S("abc"), LT},
        {S("é"), S("f"), LT},
        {S("|"), S("1"), LT},
        {S("9x"), S("a"), LT},
        {S("B"), S("a"), LT, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_mixed_keys(c.a, c.b, c.order), c.expected)
            << verdamo_types::debug_text(c.a) << " vs " << verdamo_types::debug_text(c.b) << " order " << c.order;
    }
}

// Random tables of mixed kinds: every item comes back exactly once, items
// with equal keys keep their input order, and UNIQUE keeps first occurrences.
TEST(FormulaArraysSelect, RandomMixedDataKeepsEveryItemOnce) {
    std::mt19937 rng(20240611);
    const std::vector<Variant> pool = {
        I(1), I(2), F(1.0), F(2.5), S("1"), S("10"), S("a"), S("A"), S("b"), S("B"), B(true), B(false),
        Variant::error(ExcelError::NA), Variant::error(ExcelError::Value), Variant(), F(-3), S("9x"),
        Variant(verdamo_types::Date{1}), Variant(verdamo_types::Date{2}),
    };
    for (int round = 0; round < 60; ++round) {
        const int rows = 2 + int(rng() % 40);
        formula::CellMap grid;
        for (int r = 1; r <= rows; ++r) {
            grid.set(uint32_t(r), 1, {pool[rng() % pool.size()], std::nullopt});
            grid.set(uint32_t(r), 2, {pool[rng() % pool.size()], std::nullopt});
            grid.set(uint32_t(r), 3, {Variant(int64_t(r)), std::nullopt});  // row tag
        }
        const std::string n = std::to_string(rows);
        for (const std::string& f : {"=SORT(A1:C" + n + ",1)", "=SORT(A1:C" + n + ",2,-1)",
                                    "=SORTBY(A1:C" + n + ",A1:A" + n + ",1,B1:B" + n + ",-1)",
                                    "=SORTBY(C1:C" + n + ",B1:B" + n + ")"}) {
            auto v = eval_formula(f, grid);
            ASSERT_TRUE(v && v->is_array()) << f;
            const auto& a = v->as_array();
            const uint64_t width = a.cols;
            std::vector<int64_t> tags;
            for (uint64_t r = 0; r < a.rows; ++r) tags.push_back(a.values[r * width + width - 1].as_int());
            std::vector<int64_t> sorted = tags;
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < rows; ++i) ASSERT_EQ(sorted[i], i + 1) << f;
        }
        // Stability: the tags of rows with equal keys stay increasing.
        auto sorted = eval_formula("=SORT(A1:C" + n + ",1)", grid);
        const auto& s = sorted->as_array();
        for (uint64_t r = 1; r < s.rows; ++r) {
            if (formula::eval::compare_mixed_keys(s.values[(r - 1) * 3], s.values[r * 3]) == formula::eval::Ordering::Equal &&
                formula::eval::compare_mixed_keys(s.values[r * 3], s.values[(r - 1) * 3]) == formula::eval::Ordering::Equal) {
                EXPECT_LT(s.values[(r - 1) * 3 + 2].as_int(), s.values[r * 3 + 2].as_int());
            }
        }
        // UNIQUE keeps the first of every value the pairwise search keeps.
        auto u = eval_formula("=UNIQUE(A1:A" + n + ")", grid);
        ASSERT_TRUE(u);
        std::vector<Variant> expected;
        for (int r = 1; r <= rows; ++r) {
            const Variant& x = grid.find(uint32_t(r), 1)->value;
            bool seen = false;
            for (const auto& e : expected) seen = seen || formula::eval::variant_eq(x, e);
            if (!seen) expected.push_back(x);
        }
        const std::vector<Variant> got = formula::eval::variant_values(*u);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);

        // Rows: the first equal distinct row (in first-occurrence order)
        // takes each repeat; exactly_once keeps the rows counted once.
        std::vector<int> first_rows, counts;
        for (int r = 1; r <= rows; ++r) {
            auto same = [&](int q) {
                for (uint32_t c = 1; c <= 2; ++c)
                    if (!formula::eval::variant_eq(grid.find(uint32_t(r), c)->value, grid.find(uint32_t(q), c)->value))
                        return false;
                return true;
            };
            size_t d = 0;
            while (d < first_rows.size() && !same(first_rows[d])) ++d;
            if (d == first_rows.size()) {
                first_rows.push_back(r);
                counts.push_back(0);
            }
            ++counts[d];
        }
        for (bool once : {false, true}) {
            std::vector<Variant> rows_want;
            for (size_t d = 0; d < first_rows.size(); ++d) {
                if (once && counts[d] != 1) continue;
                for (uint32_t c = 1; c <= 2; ++c) rows_want.push_back(grid.find(uint32_t(first_rows[d]), c)->value);
            }
            auto ru = eval_formula(std::string("=UNIQUE(A1:B") + n + (once ? ",FALSE,TRUE)" : ")"), grid);
            ASSERT_TRUE(ru);
            const std::vector<Variant> rows_got =
                ru->is_empty() && rows_want.empty() ? std::vector<Variant>{} : formula::eval::variant_values(*ru);
            ASSERT_EQ(rows_got.size(), rows_want.size());
            for (size_t i = 0; i < rows_got.size(); ++i) EXPECT_EQ(rows_got[i], rows_want[i]);
        }
    }
}

TEST(FormulaArraysSelect, MergeSortSurvivesAnInconsistentComparator) {
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 2u, 17u, 1000u}) {
        std::vector<size_t> items(n);
        for (size_t i = 0; i < n; ++i) items[i] = i;
        formula::eval::stable_merge_sort(items, [&](size_t, size_t) { return rng() % 2 == 0; });
        std::vector<size_t> seen = items;
        std::sort(seen.begin(), seen.end());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);
    }
}
