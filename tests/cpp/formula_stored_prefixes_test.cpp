#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "formula/eval/dispatch.h"
#include "formula/parser.h"
#include "formula/stored_prefixes.h"

using formula::add_stored_prefixes;
using formula::strip_stored_prefixes;

namespace {

std::string stripped(const std::string& t) { return strip_stored_prefixes(t).value_or(t); }
std::string prefixed(const std::string& t) { return add_stored_prefixes(t).value_or(t); }

}  // namespace

// Stored text -> model text and back: the round trip gives the stored text.
TEST(FormulaStoredPrefixes, StripAndAddBack) {
    struct Case {
        const char* stored;
        const char* model;
    };
    const Case cases[] = {
        {"_xlfn.IFNA(A1,0)", "IFNA(A1,0)"},
        {"_xlfn.XLOOKUP(1,A1:A3,B1:B3)", "XLOOKUP(1,A1:A3,B1:B3)"},
        {"_xlfn._xlws.FILTER(A1:A9,B1:B9>0)", "FILTER(A1:A9,B1:B9>0)"},
        {"_xlfn._xlws.SORT(_xlfn.UNIQUE(A1:A9))", "SORT(UNIQUE(A1:A9))"},
        {"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "LET(x,1,x+1)"},
        {"_xlfn.LET(_xlpm.rate, 0.1, _xlpm.f, _xlfn.LAMBDA(_xlpm.v, _xlpm.v*(1+_xlpm.rate)), _xlpm.f(100))",
         "LET(rate, 0.1, f, LAMBDA(v, v*(1+rate)), f(100))"},
        {"_xlfn.LAMBDA(_xlpm.a,_xlpm.b,_xlpm.a*_xlpm.b)(2,3)", "LAMBDA(a,b,a*b)(2,3)"},
        // An optional parameter is declared "_xlop.b", as the application stores it.
        {"_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a,_xlpm.a+_xlpm.b))(1)",
         "LAMBDA(a,[b],IF(ISOMITTED(b),a,a+b))(1)"},
        {"_xlfn.MAP(A1:A3,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2))+x", "MAP(A1:A3,LAMBDA(x,x*2))+x"},
        {"_xlfn.SINGLE(A1:A3)", "SINGLE(A1:A3)"},
        {"_xlfn.STOCKHISTORY(\"X\",1)+_xlfn.GROUPBY(A1,B1,SUM)+_xlfn.REGEXTEST(\"a\",\"b\")",
         "STOCKHISTORY(\"X\",1)+GROUPBY(A1,B1,SUM)+REGEXTEST(\"a\",\"b\")"},
        {"_xlfn.IFS(A1>0,1,TRUE,2)&_xlfn.CONCAT(\"a\",\"b\")", "IFS(A1>0,1,TRUE,2)&CONCAT(\"a\",\"b\")"},
        // A function the name table does not know keeps its prefix.
        {"_xlfn.NEWFUNC(A1)+_xlfn.IFNA(B1,0)", "_xlfn.NEWFUNC(A1)+IFNA(B1,0)"},
        // A spilled range reads as written: "A1#", on any sheet.
        {"_xlfn.ANCHORARRAY(A1)+_xlfn.IFNA(B1,0)", "A1#+IFNA(B1,0)"},
        {"SUM(_xlfn.ANCHORARRAY(Data!$B$2))*_xlfn.ANCHORARRAY('My Sheet'!C3)", "SUM(Data!$B$2#)*'My Sheet'!C3#"},
        {"IF(A1=#N/A,#REF!,1)", nullptr},
        // Older names, and names of the format's own list, take none.
        {"SUM(A1:A3)+ISO.CEILING(1)+ECMA.CEILING(1,1)+NETWORKDAYS.INTL(1,2)", nullptr},
        // Lower-case names are found; strings, quoted sheets and tables are left.
        {"_xlfn.ifna(\"_xlfn.IFNA(\",'_xlfn.x'!A1)", "ifna(\"_xlfn.IFNA(\",'_xlfn.x'!A1)"},
        {"_xlfn.IFNA(T[_xlfn.c],0)", "IFNA(T[_xlfn.c],0)"},
        // A LET name used as a sheet name or beside "!" is no parameter.
        {"_xlfn.LET(_xlpm.x,1,x!A1+_xlpm.x)", "LET(x,1,x!A1+x)"},
        // Parameters are in scope in their LAMBDA's body and in the LET after them.
        {"_xlfn.LAMBDA(_xlpm.x,_xlpm.x)+x+_xlfn.LET(_xlpm.y,x,_xlpm.y)", "LAMBDA(x,x)+x+LET(y,x,y)"},
    };
    for (const Case& c : cases) {
        const std::string model = c.model ? c.model : c.stored;
        EXPECT_EQ(stripped(c.stored), model) << c.stored;
        EXPECT_EQ(prefixed(model), c.stored) << model;
    }
    // Any case of the prefix is stripped; only at the start of a name.
    EXPECT_EQ(stripped("_XLFN.IFNA(1,2)+_Xlpm.a"), "IFNA(1,2)+a");
    EXPECT_EQ(stripped("my_xlfn.x+1"), "my_xlfn.x+1");
    EXPECT_FALSE(strip_stored_prefixes("SUM(A1)"));
    EXPECT_FALSE(add_stored_prefixes("SUM(A1)+B2"));
    // The bracketed form reads back alike.
    EXPECT_EQ(stripped("_xlfn.LAMBDA(_xlpm.a,[_xlpm.b],_xlpm.a)(1)"), "LAMBDA(a,[b],a)(1)");
    // Already prefixed text stays as it is.
    EXPECT_EQ(prefixed("_xlfn.IFNA(1,2)"), "_xlfn.IFNA(1,2)");
}

// The "@" operator is stored as a SINGLE call around its operand.
TEST(FormulaStoredPrefixes, AtOperatorIsStoredAsSingle) {
    struct Case {
        const char* model;
        const char* stored;
    };
    const Case cases[] = {
        {"=@A1:A3", "=_xlfn.SINGLE(A1:A3)"},
        {"=@A1:A3*2+@B1", "=_xlfn.SINGLE(A1:A3)*2+_xlfn.SINGLE(B1)"},
        {"=@'My Sheet'!$A$1:$A$3&\"@x\"", "=_xlfn.SINGLE('My Sheet'!$A$1:$A$3)&\"@x\""},
        {"=@Sheet2!A:A", "=_xlfn.SINGLE(Sheet2!A:A)"},
        {"=@INDEX(A1:B3,0,IFNA(1,2))", "=_xlfn.SINGLE(INDEX(A1:B3,0,_xlfn.IFNA(1,2)))"},
        {"=SUM(@(A1:A3),@{1,2},@nums)", "=SUM(_xlfn.SINGLE((A1:A3)),_xlfn.SINGLE({1,2}),_xlfn.SINGLE(nums))"},
        {"=@A1#", "=_xlfn.SINGLE(_xlfn.ANCHORARRAY(A1))"},
        {"=@Sheet2!B2#*2", "=_xlfn.SINGLE(_xlfn.ANCHORARRAY(Sheet2!B2))*2"},
        {"=@@A1:A3", "=_xlfn.SINGLE(_xlfn.SINGLE(A1:A3))"},
        {"=-@ @A1:A3", "=-_xlfn.SINGLE( _xlfn.SINGLE(A1:A3))"},
        {"=@T[Col]+T[@Col]", "=_xlfn.SINGLE(T[Col])+T[@Col]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefixed(c.model), c.stored) << c.model;
        // Read back, the text means what the model's did (trees with sheet
        // names hold their positions, which the call shifts).
        if (std::string_view(c.model).find_first_of("!#[") != std::string_view::npos) continue;
        auto a = formula::parser::parse(c.model);
        auto b = formula::parser::parse(stripped(c.stored));
        ASSERT_TRUE(a && b) << c.model;
        EXPECT_EQ(*a, *b) << c.model;
    }
    EXPECT_FALSE(add_stored_prefixes("=T[@Col]&\"@\""));
}

TEST(FormulaStoredPrefixes, StrippedTextsParse) {
    for (const char* stored : {"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "_xlfn._xlws.FILTER(A1:A9,B1:B9>0)",
                               "_xlfn.XLOOKUP(1,A1:A3,B1:B3)", "SUM(_xlfn.ANCHORARRAY('My Sheet'!$C$3))"}) {
        auto p = formula::parser::parse(stripped(stored));
        EXPECT_TRUE(p) << stored << ": " << p.error();
    }
    // "A1#" is the spilled range of its anchor, a call of ANCHORARRAY.
    auto spilled = formula::parser::parse("A1#");
    ASSERT_TRUE(spilled);
    ASSERT_EQ(spilled->kind(), formula::ast::FormulaExpr::Kind::Call);
    EXPECT_EQ(spilled->as<formula::ast::Call>().name, "ANCHORARRAY");
}

TEST(FormulaStoredPrefixes, EveryNameHasItsPrefix) {
    // The writer's prefix of each name is the name table's.
    for (const auto& e : formula::eval::function_table()) {
        const std::string call = std::string(e.name) + "(1)";
        EXPECT_EQ(prefixed(call), std::string(formula::eval::stored_prefix_text(e.stored)) + call);
        EXPECT_EQ(stripped(prefixed(call)), call);
    }
    EXPECT_EQ(formula::eval::find_function("FILTER")->stored, formula::eval::StoredPrefix::XlfnXlws);
    EXPECT_EQ(formula::eval::find_function("ISO.CEILING")->stored, formula::eval::StoredPrefix::None);
    EXPECT_EQ(formula::eval::find_function("STOCKHISTORY")->stored, formula::eval::StoredPrefix::Xlfn);
}
