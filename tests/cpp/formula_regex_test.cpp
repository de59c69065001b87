// REGEXTEST, REGEXEXTRACT and REGEXREPLACE.
#include <gtest/gtest.h>

#include "formula_test_cells.h"

using namespace formula_test;

using Case = FormulaCase;

// The two REPT rows share one text. Its 30 a's can be split among the nested repeats in 2^29 ways,
// and the "!" behind them makes each split fail at "$", so the search ends at the limit. The plain
// a+! succeeds on that same text.
TEST(FormulaRegex, TestAndPatternArguments) {
    // The accented rows hold only if patterns run over characters, not bytes: é takes two bytes in
    // UTF-8, yet ^.$ matches it. The third argument selects case: 0 respects it, 1 ignores it, 2
    // is refused, while 0.5 is accepted. An error given as the text is passed on, so NA() does not
    // become characters that N/A could match.
    const Case cases[] = {
        {"=REGEXTEST(\"abc\",\"b\")", "Boolean(true)"},
        {"=REGEXTEST(\"ABC\",\"b\")", "Boolean(false)"},
        {"=REGEXTEST(\"ABC\",\"b\",1)", "Boolean(true)"},
        {"=REGEXTEST(\"ABC\",\"b\",0)", "Boolean(false)"},
        {"=REGEXTEST(\"\u00c9t\u00e9\",\"^\\w+$\")", "Boolean(true)"},
        {"=REGEXTEST(\"\u00e9\",\"^.$\")", "Boolean(true)"},
        {"=REGEXTEST(123,\"^\\d+$\")", "Boolean(true)"},
        {"=REGEXTEST(NA(),\"N/A\")", "Error(NA)"},
        {"=REGEXTEST(\"abc\",\"b\",2)", "Error(Value)"},
        {"=REGEXTEST(\"abc\",\"b\",0.5)", "Boolean(true)"},
        {"=REGEXTEST(\"abc\",\"b\",\"x\")", "Error(Value)"},
        {"=REGEXTEST(\"abc\",\"(\")", "Error(Value)"},
        {"=REGEXTEST(\"abc\",\"[\",1)", "Error(Value)"},
        {"=REGEXTEST(\"abc\")", "Error(Value)"},
        // Catastrophic backtracking stops at the match limit.
        {"=REGEXTEST(REPT(\"a\",30)&\"!\",\"(a+)+$\")", "Error(Num)"},
        {"=REGEXTEST(REPT(\"a\",30)&\"!\",\"a+!\")", "Boolean(true)"},
    };
    check(std::begin(cases), std::end(cases));
}

// The third argument picks what comes back: 0 or nothing gives the first match, 1 gives an array
// of matches, 2 gives the groups of the first match. Without a match, 0 and 2 give Error(NA) but 1
// gives an empty array.
TEST(FormulaRegex, Extract) {
    // For x*|b over "b", x* first matches empty at 0; the next search there must not be empty and
    // takes b; the end then gives one more empty match.
    const Case cases[] = {
        {"=REGEXEXTRACT(\"a1b22\",\"[0-9]+\")", "Str(\"1\")"},
        {"=REGEXEXTRACT(\"a1b22\",\"[0-9]+\",1)", "Array([Str(\"1\"), Str(\"22\")])"},
        {"=REGEXEXTRACT(\"abc\",\"[0-9]+\",1)", "Array([])"},
        {"=REGEXEXTRACT(\"a1\",\"[0-9]+\",1)", "Array([Str(\"1\")])"},
        {"=REGEXEXTRACT(\"abc\",\"[0-9]+\")", "Error(NA)"},
        {"=REGEXEXTRACT(\"k=v\",\"(\\w)=(\\w)\",2)", "Array([Str(\"k\"), Str(\"v\")])"},
        {"=REGEXEXTRACT(\"ab\",\"a(x)?b\",2)", "Array([Str(\"\")])"},
        {"=REGEXEXTRACT(\"ab\",\"ab\",2)", "Error(NA)"},
        {"=REGEXEXTRACT(\"ab\",\"(x)\",2)", "Error(NA)"},
        {"=REGEXEXTRACT(\"ab\",\"(\",3)", "Error(Value)"},
        {"=REGEXEXTRACT(\"ab\",\"a\",-1)", "Error(Value)"},
        {"=REGEXEXTRACT(123,\"2\")", "Str(\"2\")"},
        {"=REGEXEXTRACT(\"AB\",\"b\",0,1)", "Str(\"B\")"},
        {"=REGEXEXTRACT(\"AB\",\"b\",0,3)", "Error(Value)"},
        // Empty matches: the next search may not match empty at the same place.
        {"=REGEXEXTRACT(\"abc\",\"x*\",1)", "Array([Str(\"\"), Str(\"\"), Str(\"\"), Str(\"\")])"},
        {"=REGEXEXTRACT(\"b\",\"x*|b\",1)", "Array([Str(\"\"), Str(\"b\"), Str(\"\")])"},
        {"=REGEXEXTRACT(\"\u00e9\u00e9\",\"x*\",1)", "Array([Str(\"\"), Str(\"\"), Str(\"\")])"},
        {"=REGEXEXTRACT(\"a\")", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

// Braces end a group number early: with (a)(b), ${2}1 is group 2 followed by the digit 1, hence
// "b1".
TEST(FormulaRegex, ReplaceExpandsItsOwnTemplate) {
    // For the cap, 20,000 matches of "a" would grow to 40,000 characters and are refused, while
    // 16,000 matches of "ab" each become "aa" and keep the length at 32,000.
    const Case cases[] = {
        {"=REGEXREPLACE(\"a1b2\",\"[0-9]\",\"#\")", "Str(\"a#b#\")"},
        {"=REGEXREPLACE(\"john smith\",\"(\\w+) (\\w+)\",\"$2, $1\")", "Str(\"smith, john\")"},
        {"=REGEXREPLACE(\"cost\",\"t\",\"$$\")", "Str(\"cos$\")"},
        {"=REGEXREPLACE(\"abc\",\"x\",\"y\")", "Str(\"abc\")"},
        {"=REGEXREPLACE(\"ab\",\"(a)(b)\",\"${2}${1}\")", "Str(\"ba\")"},
        {"=REGEXREPLACE(\"ab\",\"(a)(b)\",\"${2}1\")", "Str(\"b1\")"},
        {"=REGEXREPLACE(\"k=v\",\"(?<key>\\w)=(?<val>\\w)\",\"$val:${key}\")", "Str(\"v:k\")"},
        {"=REGEXREPLACE(\"ab\",\"(a)\",\"[$0]\")", "Str(\"[a]b\")"},
        // A missing or non-participating group inserts nothing.
        {"=REGEXREPLACE(\"ab\",\"(a)\",\"<$7>\")", "Str(\"<>b\")"},
        {"=REGEXREPLACE(\"ab\",\"(a)\",\"<$nope>\")", "Str(\"<>b\")"},
        {"=REGEXREPLACE(\"ab\",\"a(x)?\",\"<$1>\")", "Str(\"<>b\")"},
        // Any other "$" is literal.
        {"=REGEXREPLACE(\"ab\",\"a\",\"$-\")", "Str(\"$-b\")"},
        {"=REGEXREPLACE(\"ab\",\"a\",\"${1\")", "Str(\"${1b\")"},
        {"=REGEXREPLACE(\"ab\",\"a\",\"x$\")", "Str(\"x$b\")"},
        {"=REGEXREPLACE(\"ab\",\"a\",\"${}\")", "Str(\"${}b\")"},
        {"=REGEXREPLACE(\"abc\",\"x*\",\"-\")", "Str(\"-a-b-c-\")"},
        {"=REGEXREPLACE(\"\u00e9a\",\"(?i)\u00c9\",\"e\")", "Str(\"ea\")"},
        {"=REGEXREPLACE(\"abc\",\"(\",-\"x\")", "Error(Value)"},
        {"=REGEXREPLACE(\"a\",\"a\")", "Error(Value)"},
        // The result is capped, from the matches and the template.
        {"=REGEXREPLACE(REPT(\"a\",20000),\"a\",\"bb\")", "Error(Value)"},
        {"=LEN(REGEXREPLACE(REPT(\"ab\",16000),\"(a)b\",\"$1$1\"))", "Integer(32000)"},
        {"=REGEXREPLACE(REPT(\"a\",30)&\"!\",\"(a+)+$\",\"x\")", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases));
}
