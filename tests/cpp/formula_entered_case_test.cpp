#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "formula/entered_case.h"
#include "formula/parser.h"
#include "types/unicode.h"

namespace {

std::string recased(const std::string& text, const formula::Spellings* book = nullptr) {
    auto parsed = formula::parser::parse_with_refs(text);
    EXPECT_TRUE(parsed.ok()) << text;
    if (!parsed.ok()) return text;
    return formula::entered_case(text, *parsed, book).value_or(text);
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

namespace {

// A workbook of sheets Lookup, My Sheet, Données, Jan and Mar; the names
// Rate and Double (a LAMBDA) of the workbook, Local of sheet Lookup; the
// table Sales.
class Book : public formula::Spellings {
public:
    std::optional<std::string> sheet(std::string_view name) const override {
        for (const char* s : {"Lookup", "My Sheet", "Données", "Jan", "Mar"})
            if (verdamo_types::to_lower(s) == verdamo_types::to_lower(name)) return s;
        return std::nullopt;
    }
    std::optional<std::string> name(std::string_view name, std::optional<std::string_view> qualifier) const override {
        const std::string key = verdamo_types::ascii_lower(name);
        if (qualifier && verdamo_types::ascii_lower(*qualifier) == "lookup" && key == "local") return "Local";
        if (key == "rate") return "Rate";
        if (key == "double") return "Double";
        return qualifier ? std::nullopt : table(name);
    }
    std::optional<std::string> table(std::string_view name) const override {
        if (verdamo_types::ascii_lower(name) == "sales") return "Sales";
        return std::nullopt;
    }
};

}  // namespace

// Sheets, defined names and tables as the workbook spells them, quoted as
// the sheet's name needs; what names nothing of the workbook, LET and LAMBDA
// names, columns and other workbooks as typed.
TEST(FormulaEnteredCase, SheetsNamesAndTablesAsTheWorkbookSpellsThem) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {"=vlookup(e2,lookup!a2:b4,2,false)", "=VLOOKUP(E2,Lookup!A2:B4,2,FALSE)"},
        {"=LOOKUP!A1+LOOKUP(1,LOOKUP!A1:A2)", "=Lookup!A1+LOOKUP(1,Lookup!A1:A2)"},
        {"=rate*2+RATE", "=Rate*2+Rate"},
        {"='my sheet'!a1+'lookup'!b1+'My Sheet'!C1", "='My Sheet'!A1+Lookup!B1+'My Sheet'!C1"},
        {"  =données!b2&DONNÉES!b3&\"données!b2\"", "  =Données!B2&Données!B3&\"données!b2\""},
        {"=sum(jan:mar!b2)+sum('jan:mar'!c2)", "=SUM(Jan:Mar!B2)+SUM(Jan:Mar!C2)"},
        {"=lookup!local+lookup!rate+local", "=Lookup!Local+Lookup!Rate+local"},
        {"=nosuch!a1+other*2", "=nosuch!A1+other*2"},
        {"=let(rate,2,rate*3)+rate", "=LET(rate,2,rate*3)+Rate"},
        {"=let(double,lambda(x,x*2),double(2))", "=LET(double,LAMBDA(x,x*2),double(2))"},
        {"=double(3)+myfunc(1)", "=Double(3)+myfunc(1)"},
        {"=sum(sales[amount])+sum(sales)+sales[@amount]", "=SUM(Sales[amount])+SUM(Sales)+Sales[@amount]"},
        {"=[1]lookup!a1+[1]!rate", "=[1]lookup!A1+[1]!rate"},
    };
    const Book book;
    for (const Case& c : cases) EXPECT_EQ(recased(c.typed, &book), c.shown) << c.typed;
    // Spelled already: nothing to change.
    auto parsed = formula::parser::parse_with_refs("=SUM(Lookup!A1)+Rate");
    ASSERT_TRUE(parsed.ok());
    EXPECT_FALSE(formula::entered_case("=SUM(Lookup!A1)+Rate", *parsed, &book).has_value());
}
