// One notion of "the same text": every function that matches or groups texts
// (criteria, database criteria and headers, exact and wildcard lookups and
// their kept indexes, UNIQUE, GROUPBY, PIVOTBY) treats two spellings as one
// exactly when the `=` operator does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/eval/pass_cache.h"
#include "formula/functions/criteria.h"
#include "formula_test_cells.h"
#include "types/keyed_hash.h"
#include "types/unicode.h"

using namespace formula::eval;
using namespace formula_test;

namespace {

struct Spellings {
    const char* a;
    const char* b;
    bool same;  // what `=` decides
};

const Spellings PAIRS[] = {
    // One text: case folded over all of Unicode.
    {"JOSÉ", "josé", true},
    {"Ñandú", "ñANDÚ", true},
    {"ΟΔΟΣ", "οδος", true},  // capital sigma and final sigma
    {"σοφός", "ΣΟΦΌΣ", true},
    {"Жук", "жУК", true},
    {"STRAẞE", "straße", true},  // capital sharp s folds to ß
    {"ǅemal", "ǆEMAL", true},
    // Two texts: accents, ß against SS, dotless and dotted i, a decomposed
    // accent, a different Cyrillic letter.
    {"José", "Jose", false},
    {"straße", "STRASSE", false},
    {"ı", "I", false},
    {"İ", "i", false},
    {"e\xcc\x81", "é", false},
    {"Ж", "Ӂ", false},
};

// The grid the functions read, for the spellings a (row 1) and b (row 2): keys
// in A, numbers in B and C, one column key in D, the keys across F1:G1, a
// database under I1:J3 with its criteria in L1:L2, and a database whose one
// header is a (N1:N2) with criteria named b (P1:P2).
formula::CellMap grid_of(const Spellings& p) {
    formula::CellMap m = cells({
        {"A1", S(p.a)},      {"A2", S(p.b)},      {"B1", I(5)},        {"B2", I(7)},  {"C1", I(9)},
        {"C2", I(1)},        {"D1", S("k")},      {"D2", S("k")},      {"F1", S(p.a)}, {"G1", S(p.b)},
        {"F2", I(5)},        {"G2", I(7)},        {"I1", S("Name")},   {"J1", S("Amt")}, {"I2", S(p.a)},
        {"J2", I(5)},        {"I3", S(p.b)},      {"J3", I(7)},        {"L1", S("Name")}, {"N1", S(p.a)},
        {"N2", I(1)},        {"P1", S(p.b)},      {"P2", I(1)},
    });
    m.set(2, 12, {Variant("=" + std::string(p.b)), std::nullopt});
    return m;
}

struct Check {
    const char* formula;  // x stands for b as a text literal
    const char* one;      // the outcome when a and b are one text
    const char* two;      // and when they are two
};

std::string expected(const Check& c, const Spellings& p) { return p.same ? c.one : c.two; }

const Check CHECKS[] = {
    {"=A1=x", "Boolean(true)", "Boolean(false)"},
    {"=COUNTIF(A1:A2,x)", "Integer(2)", "Integer(1)"},
    {"=COUNTIF(A1:A2,\"=\"&x)", "Integer(2)", "Integer(1)"},
    {"=COUNTIF(A1:A2,\"<>\"&x)", "Integer(0)", "Integer(1)"},
    {"=COUNTIF(A1:A2,x&\"*\")", "Integer(2)", "Integer(1)"},
    {"=COUNTIF(A1:A2,\"<>\"&x&\"*\")", "Integer(0)", "Integer(1)"},
    {"=COUNTIFS(A1:A2,x,B1:B2,\">0\")", "Integer(2)", "Integer(1)"},
    {"=SUMIF(A1:A2,x,B1:B2)", "Integer(12)", "Integer(7)"},
    {"=SUMIFS(B1:B2,A1:A2,x)", "Integer(12)", "Integer(7)"},
    {"=AVERAGEIF(A1:A2,x,B1:B2)", "Float(6.0)", "Float(7.0)"},
    {"=AVERAGEIFS(B1:B2,A1:A2,x)", "Float(6.0)", "Float(7.0)"},
    {"=MAXIFS(C1:C2,A1:A2,x)", "Integer(9)", "Integer(1)"},
    {"=MINIFS(B1:B2,A1:A2,x)", "Integer(5)", "Integer(7)"},
    {"=DSUM(I1:J3,\"Amt\",L1:L2)", "Integer(12)", "Integer(7)"},
    {"=DCOUNTA(I1:J3,\"Name\",L1:L2)", "Integer(2)", "Integer(1)"},
    {"=DSUM(N1:N2,1,P1:P2)", "Integer(1)", "Integer(0)"},
    {"=DSUM(N1:N2,x,N1:N1)", "Integer(1)", "Error(Value)"},
    {"=MATCH(x,A1:A2,0)", "Integer(1)", "Integer(2)"},
    {"=MATCH(x&\"*\",A1:A2,0)", "Integer(1)", "Integer(2)"},
    {"=XMATCH(x,A1:A2)", "Integer(1)", "Integer(2)"},
    {"=XMATCH(x&\"*\",A1:A2,2)", "Integer(1)", "Integer(2)"},
    {"=XLOOKUP(x,A1:A2,B1:B2)", "Integer(5)", "Integer(7)"},
    {"=VLOOKUP(x,A1:B2,2,FALSE)", "Integer(5)", "Integer(7)"},
    {"=HLOOKUP(x,F1:G2,2,FALSE)", "Integer(5)", "Integer(7)"},
    {"=COUNTA(UNIQUE(A1:A2))", "Integer(1)", "Integer(2)"},
    {"=INDEX(GROUPBY(A1:A2,B1:B2,SUM),1,2)", "Integer(12)", "Integer(5)"},
    {"=COUNTA(GROUPBY(A1:A2,B1:B2,SUM))", "Integer(2)", "Integer(4)"},
    {"=INDEX(PIVOTBY(A1:A2,D1:D2,B1:B2,SUM,0),1,2)", "Integer(12)", "Integer(5)"},
    // Subtotals gather the groups whose leading keys are one text: one
    // subtotal row under one text, two under two.
    {"=ROWS(GROUPBY(HSTACK(A1:A2,C1:C2),B1:B2,SUM,0,2))", "Integer(4)", "Integer(5)"},
    {"=INDEX(GROUPBY(HSTACK(A1:A2,C1:C2),B1:B2,SUM,0,2),3,3)", "Integer(12)", "Integer(7)"},
    {"=ROWS(PIVOTBY(HSTACK(A1:A2,C1:C2),D1:D2,B1:B2,SUM,0,2))", "Integer(3)", "Integer(4)"},
};

std::string with_x(const char* formula, const char* b) {
    std::string out(formula);
    for (size_t at = out.find('x'); at != std::string::npos; at = out.find('x', at))
        if (at > 0 && (out[at - 1] == '(' || out[at - 1] == ',' || out[at - 1] == '=' || out[at - 1] == '&')) {
            out.replace(at, 1, "\"" + std::string(b) + "\"");
            at += std::string(b).size() + 2;
        } else {
            ++at;
        }
    return out;
}

}  // namespace

TEST(TextEquality, EveryMatchingFunctionTakesTheOperatorsNotion) {
    for (const Spellings& p : PAIRS) {
        ASSERT_EQ(verdamo_types::same_text(p.a, p.b), p.same) << p.a << " " << p.b;
        ASSERT_EQ(verdamo_types::fold_key(p.a) == verdamo_types::fold_key(p.b), p.same) << p.a << " " << p.b;
        ASSERT_EQ(verdamo_types::keyed_hash_folded(p.a) == verdamo_types::keyed_hash_folded(p.b), p.same);
        const formula::CellMap grid = grid_of(p);
        for (const Check& c : CHECKS) {
            const std::string f = with_x(c.formula, p.b);
            EXPECT_EQ(run(f, grid), expected(c, p)) << f;
        }
    }
}

// The same through a recalculation pass's shared work: the first reading of
// a range is a scan, the second builds its index (texts by their fold key,
// exact lookups' keys), later ones read the index and the kept answers.
TEST(TextEquality, KeptIndexesTakeTheSameNotion) {
    for (const Spellings& p : PAIRS) {
        const formula::CellMap grid = grid_of(p);
        const PassCacheScope pass;
        for (int round = 0; round < 3; ++round)
            for (const Check& c : CHECKS) {
                const std::string f = with_x(c.formula, p.b);
                EXPECT_EQ(run(f, grid), expected(c, p)) << f << " round " << round;
            }
    }
}

// A pattern folds as "=" does, character for character: "?" is one
// character of either spelling, so ß (which upper-cases to two letters) is one.
TEST(TextEquality, PatternsFoldCharacterForCharacter) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"straße", "STRA?E", true}, {"STRASSE", "straße*", false}, {"ß", "?", true},  {"ΟΔΟΣ", "*ς", true},
        {"Жук", "ж?К", true},       {"José", "jos?", true},        {"José", "JOSE", false}, {"e\xcc\x81", "?", false},
        {"ǅ", "ǆ", true},           {"A*", "a~*", true},           {"ab", "a~*", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match_folded(c.text, c.pattern), c.matches) << c.text << " " << c.pattern;
        EXPECT_EQ(matches_parsed(S(c.text), parse_criteria(S(c.pattern))), c.matches) << c.text << " " << c.pattern;
    }
}
