// Substrings, search and replace, by character and by byte width.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formula/functions/text.h"
#include "types/unicode.h"

#include "formula_test_cells.h"

using namespace formula_test;

using Case = FormulaCase;

// Positions and counts are in whole characters, so the emoji in the MID case is one position
// although it takes four UTF-8 bytes.
TEST(FormulaTextSearch, SubstringsByCharacter) {
    // A count left out means 1, but one left empty after its comma means 0, hence the empty text
    // from the LEFT case with a trailing comma. Counts are truncated after the sign check, and a
    // count too large for any integer type is cut to the text's length instead of overflowing.
    // With no grid given, A1:A2 is two blank cells, and LEFT answers for each of them.
    const Case cases[] = {
        {"=LEFT(\"abc\")", "Str(\"a\")"},
        {"=RIGHT(\"abc\")", "Str(\"c\")"},
        {"=LEFT(\"abc\",-1)", "Error(Value)"},
        {"=RIGHT(\"abc\",-0.5)", "Error(Value)"},  // negative before truncation
        {"=LEFT(\"abc\",1.9)", "Str(\"a\")"},
        {"=LEFT(\"abc\",10)", "Str(\"abc\")"},
        {"=LEFT(\"abc\",)", "Str(\"\")"},
        {"=RIGHT(\"h\u00e9llo\",4)", "Str(\"\u00e9llo\")"},
        {"=RIGHT(\"abc\",100000000000000000000)", "Str(\"abc\")"},
        {"=LEFT(NA(),2)", "Error(NA)"},
        {"=MID(\"abc\",0,2)", "Error(Value)"},
        {"=MID(\"abc\",0.5,1)", "Error(Value)"},
        {"=MID(\"abc\",1.9,1)", "Str(\"a\")"},
        {"=MID(\"abc\",1,-1)", "Error(Value)"},
        {"=MID(\"abc\",2,10)", "Str(\"bc\")"},
        {"=MID(\"abc\",5,1)", "Str(\"\")"},
        {"=MID(\"a\U0001F600b\",2,1)", "Str(\"\U0001F600\")"},
        {"=LEFT(\"abc\",\"x\")", "Error(Value)"},
        {"=LEFT(A1:A2)", "Array([Str(\"\"), Str(\"\")])"},
        {"=LEFT()", "Error(Value)"},
        {"=RIGHT(1,2,3)", "Error(Value)"},
        {"=MID(\"a\",1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

// FIND compares exactly and takes "*" literally, while SEARCH ignores case and reads wildcards.
// Both answer with a position counted from 1 in the whole text, even when the search starts later.
TEST(FormulaTextSearch, FindAndSearch) {
    // The start may not pass the last character, so an empty text has no valid start and even an
    // empty needle fails in it. In "abcabca" from 4, "c*a" skips the a and b at 4 and 5 and
    // matches c at 6 with a at 7, giving 6. In "xaybaz" both a's can reach the final z, and the
    // one at 2 wins over the one at 5.
    const Case cases[] = {
        {"=FIND(\"b\",\"abc\")", "Integer(2)"},
        {"=FIND(\"B\",\"abc\")", "Error(Value)"},
        // The start runs from 1 to the text's length; truncated.
        {"=FIND(\"\",\"abc\",3)", "Integer(3)"},
        {"=FIND(\"\",\"abc\",4)", "Error(Value)"},
        {"=FIND(\"\",\"\")", "Error(Value)"},
        {"=FIND(\"b\",\"abcb\",3)", "Integer(4)"},
        {"=FIND(\"b\",\"abcb\",0)", "Error(Value)"},
        {"=FIND(\"b\",\"abcb\",0.9)", "Error(Value)"},
        {"=FIND(\"b\",\"abcb\",2.9)", "Integer(2)"},
        {"=FIND(\"c\",\"\u00e9\U0001F600c\")", "Integer(3)"},
        {"=FIND(\"b\",\"abc\",4)", "Error(Value)"},
        {"=FIND(\"*\",\"a*b\")", "Integer(2)"},
        {"=FIND(\"a\")", "Error(Value)"},
        {"=SEARCH(\"B\",\"abc\")", "Integer(2)"},
        {"=SEARCH(\"a?c\",\"xabc\")", "Integer(2)"},
        {"=SEARCH(\"b*d\",\"abxcd\")", "Integer(2)"},
        {"=SEARCH(\"*\",\"abc\")", "Integer(1)"},
        {"=SEARCH(\"\",\"abc\",4)", "Error(Value)"},
        {"=SEARCH(\"*\",\"abc\",3)", "Integer(3)"},
        {"=SEARCH(\"*\",\"abc\",4)", "Error(Value)"},
        {"=SEARCH(\"e\",\"apple\",0)", "Error(Value)"},
        {"=SEARCH(\"e\",\"apple\",-1)", "Error(Value)"},
        {"=SEARCH(\"?\",\"abc\",4)", "Error(Value)"},
        // A "~" at the end escapes nothing and stands for nothing: the empty
        // text is found at the start position; "~~" is a tilde.
        {"=SEARCH(\"~\",\"Hello\")", "Integer(1)"},
        {"=SEARCH(\"~\",\"Hi ~Bang!\")", "Integer(1)"},
        {"=SEARCH(\"~\",\"Hi ~Bang!\",3)", "Integer(3)"},
        {"=SEARCH(\"~~\",\"a~b\")", "Integer(2)"},
        {"=SEARCH(\"b~\",\"a~b\")", "Integer(3)"},
        {"=SEARCHB(\"~\",\"Hi ~Bang!\")", "Integer(1)"},
        {"=SEARCH(\"~?\",\"ab\")", "Error(Value)"},
        {"=SEARCH(\"c*a\",\"abcabca\",4)", "Integer(6)"},
        // The earliest start wins, not the earliest end.
        {"=SEARCH(\"a*z\",\"xaybaz\")", "Integer(2)"},
        // Both sides fold one character for one: every text finds itself.
        {"=SEARCH(\"\u00df\",\"\u00df\")", "Integer(1)"},
        {"=SEARCH(\"\u00df\",\"stra\u00dfe\")", "Integer(5)"},
        {"=SEARCH(\"\u1e9e\",\"\u00df\")", "Integer(1)"},
        {"=SEARCH(\"\u03a3\",\"x\u03c3\")", "Integer(2)"},
        {"=SEARCH(\"\u0130\",\"a\u0130\")", "Integer(2)"},
        {"=SEARCH(\"\u00c9?\",\"x\u00e9\u00e9\")", "Integer(2)"},
        {"=SEARCH(\"ss\",\"\u00df\")", "Error(Value)"},
        {"=SEARCH(\"a\",\"b\",\"x\")", "Error(Value)"},
        {"=SEARCH(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

// A start beyond the end of the text appends, and a length beyond the end removes the rest. A
// start below 1 or a negative length is an error.
TEST(FormulaTextSearch, ReplaceAndSubstitute) {
    // Replacing every occurrence moves past each match, so "aaaa" holds two of "aa" and becomes
    // "xx". A numbered occurrence counts overlapping starts instead: the second "aa" begins at 2,
    // which leaves one a on either side and gives "axa". A number higher than the occurrences
    // found leaves the text as it was.
    const Case cases[] = {
        {"=REPLACE(\"abc\",2,1,\"x\")", "Str(\"axc\")"},
        {"=REPLACE(\"abc\",2,0,\"x\")", "Str(\"axbc\")"},
        {"=REPLACE(\"abc\",4,1,\"x\")", "Str(\"abcx\")"},
        {"=REPLACE(\"abc\",9,1,\"x\")", "Str(\"abcx\")"},
        {"=REPLACE(\"abc\",0,1,\"x\")", "Error(Value)"},
        {"=REPLACE(\"abc\",0.5,1,\"x\")", "Error(Value)"},
        {"=REPLACE(\"abc\",1,-1,\"x\")", "Error(Value)"},
        {"=REPLACE(\"ABCDEF\",-3,4,\"xx\")", "Error(Value)"},
        {"=REPLACE(\"abc\",2,1000000000000000000000000000000,\"x\")", "Str(\"ax\")"},
        {"=REPLACE(\"\u00e9\u00e9\u00e9\",2,1,\"x\")", "Str(\"\u00e9x\u00e9\")"},
        {"=REPLACE(\"abc\",2,1)", "Error(Value)"},
        {"=SUBSTITUTE(\"aaaa\",\"aa\",\"x\")", "Str(\"xx\")"},
        {"=SUBSTITUTE(\"aaaa\",\"aa\",\"x\",2)", "Str(\"axa\")"},
        {"=SUBSTITUTE(\"aaaa\",\"aa\",\"x\",0)", "Error(Value)"},
        {"=SUBSTITUTE(\"a1a\",\"a\",\"b\",0.5)", "Error(Value)"},
        {"=SUBSTITUTE(\"a1a\",\"a\",\"b\",1.5)", "Str(\"b1a\")"},
        {"=SUBSTITUTE(\"aaaa\",\"aa\",\"x\",9)", "Str(\"aaaa\")"},
        {"=SUBSTITUTE(\"abc\",\"\",\"x\",\"y\")", "Error(Value)"},
        {"=SUBSTITUTE(\"a\u00e9a\u00e9\",\"\u00e9\",\"\")", "Str(\"aa\")"},
        {"=SUBSTITUTE(\"abc\",\"b\",\"x\",\"y\")", "Error(Value)"},
        {"=SUBSTITUTE(1.5,\".\",\",\")", "Str(\"1,5\")"},
        {"=SUBSTITUTE(\"a\",\"b\")", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

// Width here is not the UTF-8 length: é, the half-width kana and the emoji each count 2, where
// UTF-8 would take 2, 3 and 4 bytes.
TEST(FormulaTextSearch, ByteWidthVariants) {
    // A wide character is never split. LEFTB of "éa" with width 1 has no room for é and returns
    // nothing. A start inside a character moves on to the next one, so MIDB("éa",2,1) gives "a".
    // REPLACEB works the other way and removes a character it touches in part: width 1 at 2 or at
    // 3 in "aéb" takes out the whole é, while a width truncated to 0 only inserts. FINDB also
    // accepts a start one past the end, 3 for "é", which FIND refuses.
    const Case cases[] = {
        {"=LENB(\"a\")", "Integer(1)"},
        {"=LENB(\"\u00e9\")", "Integer(2)"},
        {"=LENB(\"\uff71\")", "Integer(2)"},
        {"=LENB(\"\U0001F600\")", "Integer(2)"},
        {"=LENB()", "Error(Value)"},
        {"=LEFTB(\"\u00e9a\",1)", "Str(\"\")"},
        {"=LEFTB(\"\u00e9a\",2)", "Str(\"\u00e9\")"},
        {"=LEFTB(\"\u00e9a\",3)", "Str(\"\u00e9a\")"},
        {"=LEFTB(\"ab\")", "Str(\"a\")"},
        {"=RIGHTB(\"a\u00e9\",1)", "Str(\"\")"},
        {"=RIGHTB(\"a\u00e9\",3)", "Str(\"a\u00e9\")"},
        {"=MIDB(\"\u00e9a\",2,1)", "Str(\"a\")"},
        {"=MIDB(\"a\u00e9b\",2,1)", "Str(\"\")"},
        {"=MIDB(\"a\u00e9b\",2,3)", "Str(\"\u00e9b\")"},
        {"=MIDB(\"abc\",0,2)", "Error(Value)"},
        {"=MIDB(\"abc\",1,-1)", "Error(Value)"},
        {"=LEFTB(\"abc\",-1)", "Error(Value)"},
        {"=RIGHTB(\"abc\",-1)", "Error(Value)"},
        {"=FINDB(\"b\",\"\u00e9b\")", "Integer(3)"},
        {"=FINDB(\"b\",\"ab\",0)", "Error(Value)"},
        {"=FINDB(\"b\",\"ab\",1.5)", "Integer(2)"},
        {"=FINDB(\"\",\"\u00e9\",3)", "Integer(3)"},
        {"=FINDB(\"\",\"\u00e9\",4)", "Error(Value)"},
        {"=FINDB(\"b\",\"\u00e9b\",4)", "Error(Value)"},
        {"=FINDB(\"B\",\"\u00e9b\")", "Error(Value)"},
        {"=SEARCHB(\"B\",\"\u00e9b\")", "Integer(3)"},
        {"=SEARCHB(\"\",\"\")", "Error(Value)"},
        {"=SEARCHB(\"*\",\"\u00e9b\",2)", "Integer(3)"},
        {"=SEARCHB(\"?\",\"ab\",3)", "Error(Value)"},
        {"=SEARCHB(\"a\",\"a\",-1)", "Error(Value)"},
        {"=REPLACEB(\"a\u00e9b\",2,2,\"x\")", "Str(\"axb\")"},
        {"=REPLACEB(\"a\u00e9b\",2,1,\"x\")", "Str(\"axb\")"},
        {"=REPLACEB(\"a\u00e9b\",3,1,\"x\")", "Str(\"axb\")"},
        {"=REPLACEB(\"abc\",0,1,\"x\")", "Error(Value)"},
        {"=REPLACEB(\"abc\",1,-1,\"x\")", "Error(Value)"},
        {"=REPLACEB(\"abc\",1,0.5,\"x\")", "Str(\"xabc\")"},
        // The length is checked before the new text is evaluated.
        {"=REPLACEB(\"abc\",1,-1,-\"y\")", "Error(Value)"},
        {"=REPLACEB(\"abc\",10,1,\"x\")", "Str(\"abcx\")"},
        {"=REPLACEB(\"abc\",2,1000000000000000000000,\"x\")", "Str(\"ax\")"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaTextSearch, LongResultsAreRefusedUnbuilt) {
    // The first case would need 32,767 times 32,767 characters, over a billion, so the size has to
    // be worked out before any copying. The others sit on the edge: one added character gives
    // 32,768 and fails, while a swap of equal length stays at 32,767 and passes.
    const Case cases[] = {
        {"=SUBSTITUTE(REPT(\"a\",32767),\"a\",REPT(\"b\",32767))", "Error(Value)"},
        {"=SUBSTITUTE(REPT(\"a\",32767),\"a\",\"bb\",1)", "Error(Value)"},
        {"=LEN(SUBSTITUTE(REPT(\"a\",32767),\"a\",\"b\"))", "Integer(32767)"},
        {"=REPLACE(REPT(\"a\",32767),1,0,\"b\")", "Error(Value)"},
        {"=LEN(REPLACE(REPT(\"a\",32767),1,1,\"b\"))", "Integer(32767)"},
        {"=REPLACEB(REPT(\"a\",32767),1,0,\"b\")", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

namespace {

// The prefix matcher as a table of truth values: rows are run characters
// consumed, columns pattern characters consumed.
bool table_match_prefix(const std::u32string& run, const std::u32string& pat) {
    const size_t n = run.size(), m = pat.size();
    // One extra row and column stand for nothing consumed yet. Column 0 stays false below the
    // first row, which ties the match to the start of the run.
    std::vector<std::vector<bool>> t(n + 1, std::vector<bool>(m + 1, false));
    t[0][0] = true;
    // Before any character is read, only leading stars can be satisfied: "**a" sets columns 1 and
    // 2 and leaves column 3 false.
    for (size_t j = 1; j <= m; ++j) t[0][j] = pat[j - 1] == U'*' && t[0][j - 1];
    if (t[0][m]) return true;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const char32_t p = pat[j - 1];
            // A star either takes this character and stays open, the cell above, or ends and
            // counts as matched, the cell to the left.
            if (p == U'*')
                t[i][j] = t[i - 1][j] || t[i][j - 1];
            else
                t[i][j] = t[i - 1][j - 1] && (p == U'?' || p == run[i - 1]);
        }
        // Returning once the whole pattern is used up is what makes this a prefix match: "a?"
        // matches "abc" at row 2, and the c is not looked at.
        if (t[i][m]) return true;
    }
    return false;
}

}  // namespace

// Compares the one-pass search with the slow table tried at each start in turn. The table is
// simple enough to check by eye, so it serves as the reference.
TEST(FormulaTextSearch, OnePassSearchAgreesWithTheTableAtEveryStart) {
    // A fixed seed gives the same texts and patterns on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(37);
    // Three letters keep chance matches frequent; a wider alphabet would leave most searches with
    // nothing to find.
    const char32_t text_chars[] = {U'a', U'b', U'c'};
    // The star is listed twice to be drawn in two of five cases. There is no "~", because the
    // table knows no escapes.
    const char32_t pat_chars[] = {U'a', U'b', U'*', U'?', U'*'};
    for (int round = 0; round < 20000; ++round) {
        std::u32string text, pat;
        for (size_t i = rng() % 9; i > 0; --i) text.push_back(text_chars[rng() % 3]);
        for (size_t i = rng() % 6; i > 0; --i) pat.push_back(pat_chars[rng() % 5]);
        // The start can fall one past the end of the text, where no start is left to try and the
        // expected answer is empty.
        const size_t first = rng() % (text.size() + 2);
        const size_t last = first + rng() % (text.size() + 2);
        std::optional<size_t> expected;
        // Both ends of the range are included, and the end of the text is itself a start, which an
        // empty pattern or one of stars alone can match. The cap at the text's length matters
        // because substr throws beyond it. Stopping at the first hit keeps the earliest start:
        // "a*" in "cab" from 0 gives 1.
        for (size_t s = first; s <= std::min(last, text.size()) && !expected; ++s)
            if (table_match_prefix(text.substr(s), pat)) expected = s;
        const auto got = formula::eval::wildcard_search(text, pat, first, last);
        ASSERT_EQ(got, expected) << verdamo_types::u32_to_utf8(text) << " / " << verdamo_types::u32_to_utf8(pat)
                                 << " from " << first << " to " << last;
        // The anchored matcher is held to the same table, from the start of the text only.
        ASSERT_EQ(formula::eval::wildcard_match_prefix(text, pat), table_match_prefix(text, pat));
    }
}
