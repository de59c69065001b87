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
        // Outside a table an unqualified reference names none: kept, a
        // this-row one in the long form files hold.
        {"[@Units]+[Units]", "", "[[#This Row],[Units]]+[Units]"},
        {"[Units]", "", nullptr},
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

// Read from a file -> the form the model shows, which a save stores as the
// file had it.
TEST(FormulaStoredTables, StoredThisRowShownShort) {
    struct Case {
        const char* stored;
        const char* shown;  // nullptr: unchanged
    };
    const Case cases[] = {
        {"T[[#This Row],[a]]*2", "T[@a]*2"},
        {"=T[[#This Row],[a]]*2", "=T[@a]*2"},
        {"T[[#This Row],[a]:[b]]", "T[@[a]:[b]]"},
        {"T[[#This Row],[my col]]", "T[@[my col]]"},
        {"T[[#This Row],[Col'#1]]+T[[#This Row],[x.y]]", "T[@[Col'#1]]+T[@[x.y]]"},
        {"SUM(T[#This Row])", "SUM(T[@])"},
        {"[[#This Row],[a]]+1", "[@a]+1"},
        {"T[ [#this row] , [a] ]", "T[@a]"},
        // Already short, other items, and no reference at all stay.
        {"T[@a]", nullptr},
        {"T[[#Totals],[a]]", nullptr},
        {"\"[#This Row]\"&A1", nullptr},
        {"SUM(T[[#This Row],[a]]", nullptr},  // does not parse
    };
    for (const Case& c : cases) {
        auto got = formula::shown_table_references(c.stored);
        if (!c.shown) {
            EXPECT_FALSE(got) << c.stored << " -> " << got.value_or("");
            continue;
        }
        ASSERT_TRUE(got) << c.stored;
        EXPECT_EQ(*got, c.shown) << c.stored;
        const std::string_view stored_body = formula::parser::formula_body(c.stored);
        if (stored_body.find("#This Row") != std::string_view::npos) {
            EXPECT_EQ(formula::stored_table_references(formula::parser::formula_body(*got), ""), stored_body);
        }
    }
    // With the stored prefixes, both go.
    EXPECT_EQ(formula::shown_formula_text("_xlfn.IFNA(T[[#This Row],[a]],0)"), "IFNA(T[@a],0)");
    EXPECT_EQ(formula::shown_formula_text("A1+1"), std::nullopt);
}
