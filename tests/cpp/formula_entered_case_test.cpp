#include <gtest/gtest.h>

#include <string>

#include "formula/entered_case.h"
#include "formula/parser.h"

namespace {

std::string recased(const std::string& text) {
    auto parsed = formula::parser::parse_with_refs(text);
    EXPECT_TRUE(parsed.ok()) << text;
    if (!parsed.ok()) return text;
    return formula::entered_case(text, *parsed).value_or(text);
}

}  // namespace

// Function names, references, TRUE, FALSE and error literals in capitals;
// texts, sheets, names, tables and LET names as typed.
TEST(FormulaEnteredCase, CapitalsWhereTheApplicationShowsThem) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {"=b1+b2", "=B1+B2"},
        {"=sum($a$1:b2)*a:c", "=SUM($A$1:B2)*A:C"},
        {" =xlookup(2,a1:a3,a1:a3)", " =XLOOKUP(2,A1:A3,A1:A3)"},
        {"=norm.s.dist(1,true)+log10(100)+atan2(1,1)", "=NORM.S.DIST(1,TRUE)+LOG10(100)+ATAN2(1,1)"},
        {"=if(a1=\"abc\",false,#n/a)&\"sum(a1)\"", "=IF(A1=\"abc\",FALSE,#N/A)&\"sum(a1)\""},
        {"={true,#div/0!;1,\"x\"}", "={TRUE,#DIV/0!;1,\"x\"}"},
        {"=data!a1+'my sheet'!b$2:c3+data!#ref!", "=data!A1+'my sheet'!B$2:C3+data!#REF!"},
        {"=rate*2+myfunc(a1)+Sales[amount]", "=rate*2+myfunc(A1)+Sales[amount]"},
        {"=let(x,a1,f,lambda(v,v*2),f(x))", "=LET(x,A1,f,LAMBDA(v,v*2),f(x))"},
        {"=a1#+sum(a1 b2)+@a1:a3", "=A1#+SUM(A1 B2)+@A1:A3"},
        // Positions count characters, not bytes, past a name beyond ASCII.
        {"='Données é'!a1+données!b2+len(\"é\")+c3", "='Données é'!A1+données!B2+LEN(\"é\")+C3"},
    };
    for (const Case& c : cases) EXPECT_EQ(recased(c.typed), c.shown) << c.typed;
    auto parsed = formula::parser::parse_with_refs("=SUM(A1)");
    ASSERT_TRUE(parsed.ok());
    EXPECT_FALSE(formula::entered_case("=SUM(A1)", *parsed).has_value());
}
