/*
 * Tables pair a formula with the text expected for its result, where the kind counts as well as
 * the value, so Integer(3) and Str("3") are different answers. The first three tests hand their
 * table to the shared check helper, along with a small grid when the formulas read cells. The last
 * test has no table: it builds random nested calls, runs parser and evaluator directly, and asks
 * only for a well-formed outcome.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "types/unicode.h"

#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

using Case = FormulaCase;

TEST(FormulaText, CharactersCaseAndMeasure) {
    // The literal in A1 is split before b because a hex escape takes every hex digit after it, and
    // b is one. That leaves five characters: a, tab, newline, 7f and b. CLEAN drops the tab and
    // the newline but keeps 7f. A4 is an e followed by a combining accent, so its length is 2
    // where the single-character é gives 1.
    const auto grid = cells({{"A1", S("a\t\n\x7f" "b")},
                             {"A2", S("  a\tb  ")},
                             {"A3", S("\u00a0\u00a0\u00a0")},
                             {"A4", S("e\u0301")},
                             {"A5", F(1.5)}});
    // Fractional codes are cut, not rounded: CHAR(65.9) is still A. An error argument passes
    // through as itself (NA), while text that is no number gives Value. The two LOWER rows differ
    // by position: a sigma ending a word becomes the final form, one standing alone the ordinary
    // form. CODE of ā gives 63, the code of the question mark.
    const Case cases[] = {
        // Lengths count code points; every value is read as its text.
        {"=LEN(A5)", "Integer(3)"},
        {"=LEN(TRUE)", "Integer(4)"},
        {"=LEN(B9)", "Integer(0)"},
        {"=LEN(NA())", "Error(NA)"},
        {"=LEN(\"\u00e9\")", "Integer(1)"},
        {"=LEN(A4)", "Integer(2)"},
        {"=LEN(DATE(2021,3,5))", "Integer(5)"},  // its serial, as General shows it
        {"=LEN(A1:A2)", "Array([Integer(5), Integer(7)])"},
        {"=LEN()", "Error(Value)"},
        {"=CLEAN(A1)", "Str(\"a\\u{7f}b\")"},
        {"=EXACT(\"a\",\"A\")", "Boolean(false)"},
        {"=EXACT(1,\"1\")", "Boolean(true)"},
        {"=EXACT(TRUE,\"TRUE\")", "Boolean(true)"},
        {"=EXACT(\"a\")", "Error(Value)"},
        {"=UPPER(\"stra\u00dfe\")", "Str(\"STRASSE\")"},
        {"=LOWER(\"\u039f\u0394\u039f\u03a3\")", "Str(\"\u03bf\u03b4\u03bf\u03c2\")"},
        {"=LOWER(\"\u03a3 A\")", "Str(\"\u03c3 a\")"},
        {"=PROPER(\"hello wORLD-foo\")", "Str(\"Hello World-Foo\")"},
        {"=PROPER(\"2nd place\")", "Str(\"2Nd Place\")"},  // a digit starts a word
        {"=PROPER(\"76budget\")", "Str(\"76Budget\")"},
        {"=PROPER(\"o'neil\")", "Str(\"O'Neil\")"},
        // One character in, one out: ß at a word start becomes S, not SS.
        {"=PROPER(\"\u00dfa \u00e9T\u00c9\")", "Str(\"Sa \u00c9t\u00e9\")"},
        // TRIM takes only the space: tabs, no-break and ideographic spaces stay.
        {"=TRIM(A2)", "Str(\"a\\tb\")"},
        {"=TRIM(A3)", "Str(\"\u00a0\u00a0\u00a0\")"},
        {"=TRIM(\" x \u3000 y\")", "Str(\"x \u3000 y\")"},
        {"=TRIM(\"  a   b  \")", "Str(\"a b\")"},
        {"=TRIM(CHAR(160)&\"x\"&CHAR(9))", "Str(\"\u00a0x\\t\")"},
        {"=CHAR(65)", "Str(\"A\")"},
        {"=CHAR(65.9)", "Str(\"A\")"},
        {"=CHAR(200)", "Str(\"\u00c8\")"},
        // Codes 1 to 255 only.
        {"=CHAR(-1)", "Error(Value)"},
        {"=CHAR(0)", "Error(Value)"},
        {"=CHAR(255)", "Str(\"\u00ff\")"},
        // Codes 128 to 159 are Windows-1252's; CODE reads them back, and a
        // character that set lacks as "?".
        {"=CHAR(128)", "Str(\"\u20ac\")"},
        {"=CHAR(150)", "Str(\"\u2013\")"},
        {"=CHAR(129)", "Str(\"\\u{81}\")"},
        {"=CODE(\"\u20ac\")", "Integer(128)"},
        {"=CODE(CHAR(159))", "Integer(159)"},
        {"=CODE(CHAR(233))", "Integer(233)"},
        {"=CODE(\"\u0101\")", "Integer(63)"},
        {"=UNICODE(CHAR(128))", "Integer(8364)"},
        {"=CHAR(256)", "Error(Value)"},
        {"=CHAR(55296)", "Error(Value)"},
        {"=CHAR(1114112)", "Error(Value)"},
        {"=CHAR(100000000000000000000)", "Error(Value)"},
        {"=CHAR(\"x\")", "Error(Value)"},
        {"=CHAR(NA())", "Error(NA)"},
        {"=CODE(\"\")", "Error(Value)"},
        {"=UNICODE(\"\")", "Error(Value)"},
        {"=CODE(1)", "Integer(49)"},
        {"=UNICODE(\"\u20acx\")", "Integer(8364)"},
        {"=UNICHAR(0)", "Error(Value)"},
        {"=UNICHAR(65.5)", "Str(\"A\")"},
        {"=UNICHAR(\"x\")", "Error(Value)"},
        {"=UNICHAR(NA())", "Error(NA)"},
        {"=UNICHAR(55296)", "Error(Value)"},
        {"=UNICHAR(1114112)", "Error(Value)"},
        {"=UNICODE(UNICHAR(1114111))", "Integer(1114111)"},
        {"=UNICHAR(TRUE)", "Str(\"\\u{1}\")"},
        {"=UNICHAR(-\"x\")", "Error(Value)"},
    };
    // The grid has no B9, so LEN(B9) tests a cell that is absent: it reads as empty text of length
    // 0.
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaText, RepeatJoinAndWidth) {
    // A2 is left out and B1 holds empty text, so the joins meet both sorts of nothing. Over A1:A3,
    // TEXTJOIN gives x,z when told to skip empties and x,,z when told to keep them.
    const auto grid = cells({{"A1", S("x")}, {"A3", S("z")}, {"B1", S("")}, {"B2", I(5)}});
    // Zero repeats give empty text but a negative count is an error, and 2.9 repeats are cut to 2.
    // Empty text may be repeated any number of times, since the result never grows. In the long
    // JIS row eight half-width characters become six: ｶﾞ and ﾊﾟ each join into one, while ｳﾞ stays
    // a kana and a separate mark.
    const Case cases[] = {
        {"=REPT(\"ab\",0)", "Str(\"\")"},
        {"=REPT(\"ab\",-1)", "Error(Value)"},
        {"=REPT(\"ab\",2.9)", "Str(\"abab\")"},
        {"=REPT(\"ab\",\"x\")", "Error(Value)"},
        {"=REPT(\"\",100000000000000000000)", "Str(\"\")"},
        {"=REPT(\"ab\")", "Error(Value)"},
        {"=CONCATENATE()", "Str(\"\")"},
        {"=CONCAT()", "Str(\"\")"},
        {"=CONCAT(\"a\",1,TRUE)", "Str(\"a1TRUE\")"},
        {"=CONCAT(\"a\",NA())", "Error(NA)"},
        {"=CONCATENATE(\"a\",,2.5)", "Str(\"a2.5\")"},
        {"=CONCAT(A1:A2)", "Str(\"x\")"},
        {"=CONCAT(\"a\",-\"b\",-\"c\")", "Error(Value)"},
        {"=TEXTJOIN(\",\",TRUE,A1:A3)", "Str(\"x,z\")"},
        {"=TEXTJOIN(\",\",FALSE,A1:A3)", "Str(\"x,,z\")"},
        {"=TEXTJOIN(\",\",\"FALSE\",A1:A3)", "Str(\"x,,z\")"},
        {"=TEXTJOIN(\"-\",TRUE,B1,A1:A3,NA(),1.5,B1:B2)", "Error(NA)"},
        {"=TEXTJOIN(\", \",TRUE,A2,B1)", "Str(\"\")"},
        {"=TEXTJOIN(A1:A2,TRUE,1)", "Str(\"1\")"},
        {"=TEXTJOIN(\",\",TRUE)", "Error(Value)"},
        {"=PHONETIC(\"abc\")", "Str(\"abc\")"},
        {"=PHONETIC(5)", "Error(Value)"},
        {"=PHONETIC(NA())", "Error(Value)"},
        {"=PHONETIC(A2)", "Str(\"\")"},
        {"=ASC(\"\uff21\uff22\uff23\u3000\u30a2\u30f3\")", "Str(\"ABC \uff71\uff9d\")"},
        {"=ASC(\"\u30ac\u30a1\u30fc\")", "Str(\"\u30ac\u30a1\u30fc\")"},
        {"=JIS(\"A b\")", "Str(\"\uff21\u3000\uff42\")"},
        {"=DBCS(\"A b\")", "Str(\"\uff21\u3000\uff42\")"},
        // Half-width katakana widen, a following sound mark joining its kana
        // where a joined form exists; quotes and the backslash become the
        // typographic quotes and the yen sign.
        {"=JIS(\"\uff71\uff76\uff9e\uff8a\uff9f\uff73\uff9e\uff70\")", "Str(\"\u30a2\u30ac\u30d1\u30a6\u309b\u30fc\")"},
        {"=JIS(\"o'neil\\\")", "Str(\"\uff4f\u2019\uff4e\uff45\uff49\uff4c\uffe5\")"},
        {"=DBCS()", "Error(Value)"},
        {"=ASC(1,2)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Rows come in pairs around the limit. For TEXTJOIN the delimiter counts too: 20000 + 1 + 12766 =
// 32767 fits, and one more y fails. The accented é takes two bytes in UTF-8, so 32767 of them pass
// only if characters are counted. UPPER can outgrow its input: 20000 ß would become 40000 letters.
TEST(FormulaText, ResultsAreCappedAt32767Characters) {
    // 32,767 characters (not bytes) is the longest text; longer gives #VALUE!
    // without building it, however large the request.
    const Case cases[] = {
        {"=LEN(REPT(\"\u00e9\",32767))", "Integer(32767)"},
        {"=REPT(\"\u00e9\",32768)", "Error(Value)"},
        {"=REPT(\"x\",1000000000000000)", "Error(Value)"},
        {"=REPT(\"ab\",100000000000000000000)", "Error(Value)"},
        {"=LEN(CONCAT(REPT(\"x\",32766),\"y\"))", "Integer(32767)"},
        {"=CONCAT(REPT(\"x\",32767),\"y\")", "Error(Value)"},
        // Over the cap, a later failing argument still fails the formula.
        {"=CONCAT(REPT(\"x\",32767),\"y\",-\"z\")", "Error(Value)"},
        {"=TEXTJOIN(\",\",TRUE,REPT(\"x\",20000),REPT(\"y\",12767))", "Error(Value)"},
        {"=LEN(TEXTJOIN(\",\",TRUE,REPT(\"x\",20000),REPT(\"y\",12766)))", "Integer(32767)"},
        {"=UPPER(REPT(\"\u00df\",20000))", "Error(Value)"},
        {"=REPT(\"x\",20000)&REPT(\"y\",20000)", "Error(Value)"},
    };
    // No grid is passed, as these formulas read no cells.
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaText, RandomCallsOfTextAndDateFunctionsEvaluateCleanly) {
    // Odd argument kinds and counts must give a value or a message, never a crash.
    const auto grid = cells({{"A1", F(1e300)}, {"A2", S("\xff\xfe")}, {"B1", Variant::error(ExcelError::NA)},
                             {"B2", Variant(verdamo_types::Array::list({I(1), S("\u00df"), Variant()}))}});
    // The last atom is empty text, which puts omitted arguments such as LEN(,1) into the mix. The
    // huge number is beyond any 64-bit integer, so counts, codes and dates all meet a value they
    // cannot hold.
    const char* atoms[] = {"A1", "A2", "B1", "B2", "A1:B2", "-1", "0", "2.5", "100000000000000000000", "\"\"",
                           "\"\u03a3\u00df \u30a2\"", "\"12:30 pm\"", "\"2021-3-5\"", "TRUE", ""};
    const char* fns[] = {"CLEAN", "EXACT", "LOWER", "UPPER", "PROPER", "TRIM", "CHAR", "CODE", "UNICHAR",
                         "UNICODE", "LEN", "REPT", "CONCAT", "TEXTJOIN", "PHONETIC", "ASC", "JIS", "DATE",
                         "TIME", "DATEVALUE", "TIMEVALUE", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND",
                         "DAYS", "EDATE", "EOMONTH", "LEFT", "RIGHT", "MID", "FIND", "SEARCH", "REPLACE",
                         "SUBSTITUTE", "LEFTB", "RIGHTB", "MIDB", "LENB", "FINDB", "SEARCHB", "REPLACEB", "TEXT",
                         "FIXED", "DOLLAR", "VALUE", "NUMBERVALUE", "VALUETOTEXT", "ARRAYTOTEXT", "TEXTSPLIT",
                         "TEXTBEFORE", "TEXTAFTER", "REGEXTEST", "REGEXEXTRACT", "REGEXREPLACE"};
    // A fixed seed makes the same formulas on every run, so a failure can be repeated. Adding or
    // reordering atoms or functions changes what the later draws produce.
    std::mt19937 rng(2020);
    // The type is spelled out as std::function because the lambda calls itself through the
    // captured name, which auto would not allow.
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        // From depth 3 on only atoms are returned, which ends the recursion: calls nest at most
        // three deep. Above that, about one draw in three is an atom.
        if (depth > 2 || rng() % 3 == 0) return atoms[rng() % std::size(atoms)];
        std::string s = std::string(fns[rng() % std::size(fns)]) + "(";
        // Zero to three arguments, with no regard to what the function takes, so wrong counts are
        // tried as well.
        const int n = int(rng() % 4);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + gen(depth + 1);
        return s + ")";
    };
    for (int i = 0; i < 6000; ++i) {
        const std::string text = "=" + gen(0);
        auto e = formula::parser::parse(text);
        // Text the parser refuses is passed over, since only evaluation is tested here.
        if (!e) continue;
        auto r = formula::eval::evaluate(*e, grid);
        if (!r) {
            // A failed evaluation is allowed, but it must carry a message.
            EXPECT_FALSE(r.error().empty()) << text;
        } else if (r->is_str()) {
            // Text results must be valid UTF-8. Formulas naming A2 are excused because that cell
            // holds the bytes ff fe, which are not valid UTF-8 and may pass through into the
            // result.
            EXPECT_TRUE(verdamo_types::utf8_valid(r->as_str()) || text.find("A2") != std::string::npos) << text;
        }
    }
}
