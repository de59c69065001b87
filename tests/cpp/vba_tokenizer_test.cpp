#include <gtest/gtest.h>

#include <cmath>

#include "vba/parser.h"
#include "vba/token.h"

using namespace parser;

namespace {

std::string kinds(std::string_view src) {
    auto r = tokenize(src);
    if (!r.ok()) return "ERR: " + r.error();
    std::string out;
    for (const auto& t : r->tokens) out += (out.empty() ? "" : " ") + render(t);
    return out;
}

}  // namespace

TEST(VbaTokenizer, TokenSequences) {
    struct Case {
        std::string src;
        std::string tokens;
    };
    const Case cases[] = {
        {"", "Eof"},
        {"a\r\n\r\n\nb", "Ident(\"a\") Newline Ident(\"b\") Eof"},
        {"\n\nx", "Newline Ident(\"x\") Eof"},
        {"x = 1 _\r\n + 2", "Ident(\"x\") Eq Int(1) Plus Int(2) Eof"},
        {"x = a _ b", "Ident(\"x\") Eq Ident(\"a\") Ident(\"b\") Eof"},
        {"\"a\"\"b\"", "Str(\"a\\\"b\") Eof"},
        {"\"open", "Str(\"open\") Eof"},
        {"\"\"", "Str(\"\") Eof"},
        {"9223372036854775807", "Int(9223372036854775807) Eof"},
        {"9223372036854775808", "Float(9.223372036854776e18) Eof"},
        {"1.25 1e3 1. .5", "Float(1.25) Float(1000.0) Int(1) Dot Dot Int(5) Eof"},
        {"2.5D-3 1E+2 3e", "Float(0.0025) Float(100.0) Int(3) Ident(\"e\") Eof"},
        {"&HFF", "Amp Ident(\"hff\") Eof"},
        {"Dim X As LONG", "Ident(\"dim\") Ident(\"x\") Ident(\"as\") Ident(\"long\") Eof"},
        {"a<>b<=c>=d<e>f:=g:h", "Ident(\"a\") Ne Ident(\"b\") Le Ident(\"c\") Ge Ident(\"d\") Lt Ident(\"e\") Gt "
                                "Ident(\"f\") ColonEq Ident(\"g\") Colon Ident(\"h\") Eof"},
        {"Left$(s, 1) ' comment\nx", "Ident(\"left\") LParen Ident(\"s\") Comma Int(1) RParen Newline Ident(\"x\") Eof"},
        {"#1/2/2024#", "Date(45293.0) Eof"},
        {"Print #1, x: Close #1", "Ident(\"print\") Int(1) Comma Ident(\"x\") Colon Ident(\"close\") Int(1) Eof"},
        {"x = 1# - 2#", "Ident(\"x\") Eq Int(1) Minus Int(2) Eof"},
        {"my_var2 \xc3\xa9", "Ident(\"my_var2\") Ident(\"\xc3\xa9\") Eof"},
        {"\"tab\there\x01\"", "Str(\"tab\\there\\u{1}\") Eof"},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(c.src), c.tokens) << c.src;
}

// Rem starts a comment where a statement starts: the line's start or after a
// colon. Words are names in the letters of any script, lower-cased through
// the Unicode layer.
TEST(VbaTokenizer, RemAndNamesInEveryScript) {
    const std::pair<std::string, std::string> cases[] = {
        {"Rem a note\nx", "Newline Ident(\"x\") Eof"},
        {"  REM indented: still a note", "Eof"},
        {"x = 1: Rem note: y = 2\nz", "Ident(\"x\") Eq Int(1) Colon Newline Ident(\"z\") Eof"},
        {"Start: Rem after a label", "Ident(\"start\") Colon Eof"},
        {"Remark = rem", "Ident(\"remark\") Eq Ident(\"rem\") Eof"},
        {"Dim a\u00F1o", "Ident(\"dim\") Ident(\"a\u00F1o\") Eof"},
        {"STRA\u00DFE Stra\u00DFe \u1E9E", "Ident(\"stra\u00DFe\") Ident(\"stra\u00DFe\") Ident(\"\u00DF\") Eof"},
        {"Caf\u00C9 \u00D6lpreis", "Ident(\"caf\u00E9\") Ident(\"\u00F6lpreis\") Eof"},
        {"Sub \u30C6\u30B9\u30C8()", "Ident(\"sub\") Ident(\"\u30C6\u30B9\u30C8\") LParen RParen Eof"},
        {"\u5024 = 5", "Ident(\"\u5024\") Eq Int(5) Eof"},
        {"\u30C7\u30FC\u30BF1_2", "Ident(\"\u30C7\u30FC\u30BF1_2\") Eof"},
        // An ideographic space separates names, as a space does.
        {"a\u3000b", "Ident(\"a\") Ident(\"b\") Eof"},
        {"\u0414\u0430\u043D\u043D\u044B\u0435", "Ident(\"\u0434\u0430\u043D\u043D\u044B\u0435\") Eof"},
    };
    for (const auto& [src, tokens] : cases) EXPECT_EQ(kinds(src), tokens) << src;
    // The name's length counts characters, not bytes.
    std::string kanji;
    for (int i = 0; i < 1024; ++i) kanji += "\u5024";
    EXPECT_EQ(tokenize(kanji)->tokens.size(), 2u);
    EXPECT_EQ(kinds(kanji + "\u5024"), "ERR: VBA identifier is too long (1025 characters; maximum is 1024)");
}

// A combining mark belongs to the name it follows, and a name compares in
// NFC: the precomposed and the decomposed spelling are one name. Any other
// character beyond ASCII outside strings and comments (a symbol, a mark with
// no letter before it) is VBA's "Invalid character", as are the ASCII
// characters VBA takes nowhere; blanks of any script separate names.
TEST(VbaTokenizer, NamesHoldLettersAndMarksAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"x\u0301 = x", "Ident(\"x\u0301\") Eq Ident(\"x\") Eof"},
        {"e\u0301te\u0301 \u00E9t\u00E9 E\u0301TE\u0301",
         "Ident(\"\u00E9t\u00E9\") Ident(\"\u00E9t\u00E9\") Ident(\"\u00E9t\u00E9\") Eof"},
        {"\u0915\u093F", "Ident(\"\u0915\u093F\") Eof"},  // a vowel sign (Mc) after its consonant
        {"\"\u2603\" ' \u2603 ~", "Str(\"\u2603\") Eof"},
        {"\uFEFFx", "Ident(\"x\") Eof"},
        {"x\u00A0y", "Ident(\"x\") Ident(\"y\") Eof"},
        {"Dim s$, n%", "Ident(\"dim\") Ident(\"s\") Comma Ident(\"n\") Eof"},
        {"ab\u2603 = 3", "ERR: Invalid character: '\u2603'"},
        {"\u2603ab = 3", "ERR: Invalid character: '\u2603'"},
        {"x = 1 \u20AC", "ERR: Invalid character: '\u20AC'"},
        {"\u0301x = 1", "ERR: Invalid character: '\u0301'"},
        {"x = \u201Ctext\u201D", "ERR: Invalid character: '\u201C'"},
        {"x = a ~ b", "ERR: Invalid character: '~'"},
        {"x = a | b", "ERR: Invalid character: '|'"},
    };
    for (const auto& [src, tokens] : cases) EXPECT_EQ(kinds(src), tokens) << src;
    // The failure stands at the character, for the line it reports.
    ast::SourceSpan at;
    EXPECT_FALSE(tokenize("a = 1\nb = 2 \u2603", &at).ok());
    EXPECT_EQ(at, (ast::SourceSpan{12, 13}));
}

TEST(VbaTokenizer, Limits) {
    struct Case {
        std::string src;
        std::string error;  // empty: accepted
    };
    std::string tokens_ok;
    tokens_ok.reserve(2000000);
    for (int i = 0; i < 1000000; ++i) tokens_ok += "+";
    const Case cases[] = {
        {std::string(4194304, ' '), ""},
        {std::string(4194305, ' '), "VBA source is too long (4194305 bytes; maximum is 4194304)"},
        {std::string(1024, 'a'), ""},
        {std::string(1025, 'a'), "VBA identifier is too long (1025 characters; maximum is 1024)"},
        {tokens_ok, ""},
        {tokens_ok + "+", "VBA source has too many tokens (1000001; maximum is 1000000)"},
    };
    for (const auto& c : cases) {
        auto r = tokenize(c.src);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(VbaTokenizer, SpansCountCodePoints) {
    // "é" is two bytes but one character.
    auto r = tokenize("x = \"\xc3\xa9\" + y");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->tokens.size(), 6u);
    EXPECT_EQ(r->spans[2], (ast::SourceSpan{4, 7}));
    EXPECT_EQ(r->spans[3], (ast::SourceSpan{8, 9}));
    EXPECT_EQ(r->spans[4], (ast::SourceSpan{10, 11}));
    EXPECT_EQ(r->spans[5], (ast::SourceSpan{11, 11}));  // Eof
    auto crlf = tokenize("a\r\nb");
    ASSERT_TRUE(crlf.ok());
    EXPECT_EQ(crlf->spans[1], (ast::SourceSpan{1, 3}));
    auto empty = tokenize("");
    EXPECT_EQ(empty->spans[0], (ast::SourceSpan{0, 0}));
}

TEST(VbaTokenizer, CursorMessages) {
    struct Case {
        std::string src;
        std::string error;
    };
    // The cursor's messages surface through the parse of a procedure.
    const Case cases[] = {
        {"Sub A\nEnd Sub", "expected LParen, got Newline"},
        {"Sub \"a\"()\nEnd Sub", "expected identifier, got Str(\"a\")"},
        {"Sub A()\nIf x Then\nEnd Sub", "End Sub before the End If of an open block"},
        {"Sub A()\nIf x Then\n", "expected 'end', got Eof"},
        {"Sub A() x\nEnd Sub", "expected newline, got Ident(\"x\")"},
        {"Sub A()\nx = f(1\nEnd Sub", "expected RParen, got Newline"},
        {"Sub A()\nIf x\nEnd If\nEnd Sub", "expected 'then', got Newline"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.src);
        ASSERT_FALSE(r.ok()) << c.src;
        EXPECT_EQ(r.error(), c.error) << c.src;
    }
}
