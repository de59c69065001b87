#include <gtest/gtest.h>

#include <string>

#include "formula/parser.h"
#include "formula/stored_tables.h"

// Typed structured references -> the form files store, in a table "Sales"
// (own) or outside any table (own empty).
TEST(FormulaStoredTables, TypedFormsAsStored) {
    struct Case {
        const char* typed;
        const char* own;
        const char* stored;  // nullptr: unchanged
    };
    const Case cases[] = {
        {"[@Units]*[@Price]", "Sales", "Sales[[#This Row],[Units]]*Sales[[#This Row],[Price]]"},
        {"=[@Units]", "Sales", "Sales[[#This Row],[Units]]"},
        {"[@[Unit Price]]", "Sales", "Sales[[#This Row],[Unit Price]]"},
        {"[@[Jan]:[Mar]]", "Sales", "Sales[[#This Row],[Jan]:[Mar]]"},
        {"SUM([@])", "Sales", "SUM(Sales[#This Row])"},
        {"[@Col'#1]", "Sales", "Sales[[#This Row],[Col'#1]]"},
        {"SUM([Units])", "Sales", "SUM(Sales[Units])"},
        {"ROWS([#Data])+ROWS([])", "Sales", "ROWS(Sales[#Data])+ROWS(Sales[])"},
        // Qualified ones keep their table's name as written.
        {"Other[@Units]", "Sales", "Other[[#This Row],[Units]]"},
        {"sales[@Units]", "", "sales[[#This Row],[Units]]"},
        {"Other[Units]", "Sales", nullptr},
        {"Sales[[#This Row],[Units]]", "Sales", nullptr},
        // Outside a table an unqualified reference names none: kept.
        {"[@Units]+[Units]", "", nullptr},
        {"\"[@Units]\"&A1", "Sales", nullptr},
        {"A1+1", "Sales", nullptr},
        {"SUM(Sales[Units]", "Sales", nullptr},  // does not parse: stored as it is
    };
    for (const Case& c : cases) {
        auto got = formula::stored_table_references(c.typed, c.own);
        if (!c.stored) {
            EXPECT_FALSE(got) << c.typed << " -> " << got.value_or("");
            continue;
        }
        ASSERT_TRUE(got) << c.typed;
        EXPECT_EQ(*got, c.stored) << c.typed;
        EXPECT_TRUE(formula::parser::parse(*got).ok()) << *got;
    }
}
