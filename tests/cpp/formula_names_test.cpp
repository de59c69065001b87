#include <gtest/gtest.h>

#include <string>

#include "formula/parser.h"
#include "formula/workbook/names.h"
#include "formula_tree_dump.h"
#include "types/unicode.h"

using namespace formula::workbook;
using formula::ast::FormulaExpr;

namespace {

FormulaExpr P(const std::string& text) { return formula::parser::parse(text).value(); }

const NameMap BOOK{
    {"cellq", "Sheet2!$B$2"},
    {"plain", "$B$2"},
    {"one", "B2"},
    {"x", "1"},
    {"abovefour", "Sheet1!A1048573:A1048576"},
    {"left", "XFD1"},
    {"cols", "B:C"},
    {"fixedcols", "$B:$B"},
    {"lines", "1:1"},
    {"interestrate", "Sheet1!$B$1"},
    {"taxrate", "Sheet1!$B$2"},
    {"equivrate", "InterestRate/(1-TaxRate)"},
    {"twiceone", "one*2"},
    {"data", "OFFSET(Sheet1!$A$1,0,0,COUNTA(Sheet1!$A:$A),1)"},
    {"twice", "LAMBDA(n,n*2)"},
    {"ref", "Sheet1!#REF!"},
    {"nm", "'In(opt)'!$H$3"},
    {"bad", "(("},
    {"loop", "loop+1"},
    {"ping", "pong"},
    {"pong", "ping*2"},
    {"usesbad", "bad+1"},
    {"fact", "LAMBDA(n,IF(n<2,1,n*Fact(n-1)))"},
    {"two", "Sheet1!$A$1:$A$2,Sheet1!$C$3:$C$4"},
    {"tworel", "A1,B2:B3"},
};
const SheetNames SHEETS{{"s1", {{"x", "2"}, {"local", "$C$3"}}}};

}  // namespace

// What a formula becomes in a cell once its names are put in.
TEST(FormulaNames, ExpandInTheUsingCell) {
    struct Case {
        const char* formula;
        const char* sheet;
        uint32_t row, col;
        const char* expanded;
    };
    const Case cases[] = {
        {"=cellq*2", "s2", 9, 9, "=Sheet2!$B$2*2"},
        {"=plain*2", "s2", 5, 3, "=$B$2*2"},
        {"=SUM(nm)", "s2", 5, 3, "=SUM('In(opt)'!$H$3)"},
        {"=ref", "s2", 5, 3, "=#REF!"},
        // Relative parts move from A1 to the using cell, around the grid.
        {"=one", "s2", 1, 1, "=B2"},
        {"=one", "s2", 3, 2, "=C4"},
        {"=SUM(AboveFour)", "s2", 5, 1, "=SUM(Sheet1!A1:A4)"},
        {"=SUM(AboveFour)", "s2", 5, 2, "=SUM(Sheet1!B1:B4)"},
        {"=left", "s2", 1, 2, "=A1"},
        {"=SUM(cols)+SUM(fixedcols)", "s2", 7, 2, "=SUM(C:D)+SUM($B:$B)"},
        {"=SUM(lines)", "s2", 5, 3, "=SUM(5:5)"},
        // A name of several areas is their union, each area moved alike.
        {"=SUM(Two)+AREAS(Two)", "s2", 9, 9,
         "=SUM((Sheet1!$A$1:$A$2,Sheet1!$C$3:$C$4))+AREAS((Sheet1!$A$1:$A$2,Sheet1!$C$3:$C$4))"},
        {"=INDEX(TwoRel,1,1,2)", "s2", 3, 2, "=INDEX((B3,C4:C5),1,1,2)"},
        // A sheet's own names come first, also through its prefix.
        {"=x", "s1", 1, 1, "=2"},
        {"=x", "s2", 1, 1, "=1"},
        {"=s1!x+S1!local", "s2", 1, 1, "=2+$C$3"},
        {"=S2!x", "s1", 1, 1, "=1"},
        // Names inside names, each moved by the cell that uses the outer one.
        {"=EquivRate", "s2", 4, 4, "=Sheet1!$B$1/(1-Sheet1!$B$2)"},
        {"=TwiceOne", "s2", 3, 3, "=D4*2"},
        {"=SUM(Data)", "s2", 1, 3, "=SUM(OFFSET(Sheet1!$A$1,0,0,COUNTA(Sheet1!$A:$A),1))"},
        // LET and LAMBDA names hide defined names of the same spelling.
        {"=LET(x,5,one,x,one+x)", "s2", 1, 1, "=LET(x,5,one,x,one+x)"},
        {"=LET(y,x,x,y+1,x*one)", "s2", 1, 1, "=LET(y,1,x,y+1,x*B2)"},
        {"=LAMBDA(x,x+one)(x)", "s2", 2, 1, "=LAMBDA(x,x+B3)(1)"},
        // A name holding a LAMBDA is called, or passed, like one.
        {"=Twice(3)+MAP({1,2},Twice)", "s2", 1, 1, "=LAMBDA(n,n*2)(3)+MAP({1,2},LAMBDA(n,n*2))"},
        {"=SUM(3)+nosuch", "s2", 1, 1, "=SUM(3)+nosuch"},
        // One that calls itself keeps that call: it finds its name as it runs.
        {"=Fact(3)", "s2", 1, 1, "=LAMBDA(n,IF(n<2,1,n*FACT(n-1)))(3)"},
    };
    const NameBook book(BOOK, &SHEETS);
    for (const Case& c : cases) {
        auto got = book.expand(P(c.formula), c.sheet, c.row, c.col);
        ASSERT_TRUE(got.ok()) << c.formula << ": " << got.error();
        EXPECT_EQ(formula::ast::dump(got.value()), formula::ast::dump(P(c.expanded))) << c.formula;
    }
    EXPECT_TRUE(book.mentions(P("=1+ONE"), "s2"));
    EXPECT_TRUE(book.mentions(P("=LAMBDA(a,a+plain)(1)"), "s2"));
    EXPECT_TRUE(book.mentions(P("=twice(2)"), "s2"));
    EXPECT_FALSE(book.mentions(P("=1+other+SUM(A1)"), "s2"));
    EXPECT_FALSE(NameBook(NameMap{}, nullptr).mentions(P("=x"), "s1"));
}

TEST(FormulaNames, NamesThatCannotExpandFailTheFormula) {
    // Names past the grid's columns: never cells.
    NameMap deep{{"deep0", "1"}}, wide{{"wide0", "1"}};
    for (int i = 1; i <= 40; ++i) deep["deep" + std::to_string(i)] = "deep" + std::to_string(i - 1) + "+1";
    for (int i = 1; i <= 20; ++i)
        wide["wide" + std::to_string(i)] = "wide" + std::to_string(i - 1) + "+wide" + std::to_string(i - 1);
    struct Case {
        const NameMap* names;
        const char* formula;
        const char* message;
    };
    const Case cases[] = {
        {&BOOK, "=1+bad", "named range has an invalid address: BAD"},
        {&BOOK, "=usesbad", "named range has an invalid address: BAD"},
        {&BOOK, "=loop", "Defined name refers to itself: LOOP"},
        {&BOOK, "=ping", "Defined name refers to itself: PING"},
        {&deep, "=deep40", "Defined names nest too deeply (maximum is 32 levels)"},
        {&wide, "=wide20", "Formula AST is too large (maximum is 200000 nodes)"},
    };
    for (const Case& c : cases) {
        const NameBook book(*c.names, nullptr);
        auto got = book.expand(P(c.formula), "s1", 1, 1);
        ASSERT_FALSE(got.ok()) << c.formula;
        EXPECT_EQ(got.error(), c.message) << c.formula;
    }
}

// A long list of areas is parsed a piece at a time: the tree is the one a
// parse of the whole gives, and a list whose pieces are not all areas (an
// intersection, a call, a sum) is parsed whole.
TEST(FormulaNames, LongAreaListsExpandAsParsedWhole) {
    const std::string areas = "Sheet1!$A$1,'My, sheet'!B2:C3,$D:$D,4:5,";
    const char* heads[] = {"", "A1:B2 B1:C3,", "INDEX(A:A,2),", "A1+1,"};
    for (const char* head : heads) {
        std::string list = head;
        while (list.size() < 6000) list += areas;
        list += "E9";
        const NameMap names{{"many", list}};
        const NameBook book(names, nullptr);
        auto got = book.expand(P("=AREAS(many)"), "s1", 1, 1);
        ASSERT_TRUE(got.ok()) << head << ": " << got.error();
        EXPECT_EQ(formula::ast::dump(got.value()), formula::ast::dump(P("=AREAS((" + list + "))"))) << head;
    }
}

namespace {

TableShapes sales_tables() {
    TableShapes t;
    for (const char* name : {"sales", "t", "dup", "local"}) {
        TableShape s;
        s.sheet = "data";
        s.table.top = 1;
        s.table.bottom = 4;
        t.emplace(name, s);
    }
    return t;
}

}  // namespace

// A table's name standing alone is its data rows, after the defined names
// and outside the names LET and LAMBDA bind.
TEST(FormulaNames, TableNamesStandingAlone) {
    const TableShapes tables = sales_tables();
    const NameMap names{{"dup", "Sheet1!$B$2"}, {"salestotal", "SUM(Sales)"}};
    const SheetNames sheets{{"s1", {{"local", "$C$3"}}}};
    struct Case {
        const char* formula;
        const char* sheet;
        const char* expanded;
    };
    const Case cases[] = {
        {"=ROWS(Sales)+COLUMNS(sales)", "s2", "=ROWS(SALES[#Data])+COLUMNS(SALES[#Data])"},
        {"=T(1)&ROWS(T)", "s2", "=T(1)&ROWS(T[#Data])"},
        {"=Dup", "s2", "=Sheet1!$B$2"},
        {"=local", "s1", "=$C$3"},
        {"=local", "s2", "=LOCAL[#Data]"},
        {"=SalesTotal", "s2", "=SUM(SALES[#Data])"},
        {"=LET(Sales,5,Sales*2)+LET(x,Sales,x)", "s2", "=LET(Sales,5,Sales*2)+LET(x,SALES[#Data],x)"},
        {"=LAMBDA(t,ROWS(t))(T)", "s2", "=LAMBDA(t,ROWS(t))(T[#Data])"},
        {"=Data!Sales+Nope", "s2", "=Data!Sales+Nope"},
    };
    const NameBook book(names, &sheets, &tables);
    for (const Case& c : cases) {
        auto got = book.expand(P(c.formula), c.sheet, 3, 3);
        ASSERT_TRUE(got.ok()) << c.formula << ": " << got.error();
        EXPECT_EQ(formula::ast::dump(got.value()), formula::ast::dump(P(c.expanded))) << c.formula;
    }
    EXPECT_TRUE(NameBook(NameMap{}, nullptr, &tables).mentions(P("=1+ROWS(sales)"), "s2"));
    EXPECT_FALSE(NameBook(NameMap{}, nullptr, &tables).mentions(P("=SUM(A1)+Data!Sales+Sales(1)"), "s2"));
    EXPECT_TRUE(NameBook(NameMap{}, nullptr, &tables).table_named("SALES", "s2"));
    EXPECT_FALSE(book.table_named("local", "s1"));
    EXPECT_TRUE(book.table_named("local", "s2"));
}

// The names standing alone that may be defined names or tables, as a table
// rename and a save without tables patch them.
TEST(FormulaNames, FreeNamesInTextOrder) {
    struct Case {
        const char* formula;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"=SUM(Sales)+Rate*Data!Rate", {"Sales", "Rate"}},
        {"=PI()+x+TRUE+true()+LOG10()", {"x"}},
        {"=LET(x,1,y,x+Sales,y*z)", {"Sales", "z"}},
        {"=LET(x,x,x)", {"x"}},  // the value comes before its name is bound
        {"=LAMBDA(a,b,a+b+c)(d,e)", {"c", "d", "e"}},
        {"=SUM(Sales Other)+\"Sales\"&Sales[Item]", {"Sales", "Other"}},
        {"=ROWS(Größe)+total2024+Sales.Q1", {"Größe", "total2024", "Sales.Q1"}},
    };
    for (const Case& c : cases) {
        auto parsed = formula::parser::parse_with_refs(c.formula);
        ASSERT_TRUE(parsed.ok()) << c.formula;
        const std::string_view body = formula::parser::formula_body(c.formula);
        std::vector<std::string> got;
        for (const formula::parser::Span& s : free_names(parsed.value()))
            got.emplace_back(verdamo_types::cp_substr(body, s.start, s.end - s.start));
        EXPECT_EQ(got, c.names) << c.formula;
    }
}
