// Thai baht words, FILTERXML and ENCODEURL, and the offline language functions.
#include <gtest/gtest.h>

#include <string>

#include "formula/functions/text_periphery.h"
#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

// Amounts are rounded to satang before they are worded, but the sign comes from the value as
// given: -0.001 rounds to zero and still reads as minus zero baht. 1.005 gives one baht and no
// satang because the nearest double lies just below 1.005. At 1,000,000,000,000,000, in either
// sign, the answer is #NUM! instead of words.
TEST(FormulaTextPeriphery, Bahttext) {
    // A whole amount closes with ถ้วน, and an amount with satang leaves it out: 1234.56 is 1234
    // worded as baht, then 56 worded as satang, and nothing after.
    const FormulaCase cases[] = {
        {"=BAHTTEXT(0)", "Str(\"ศูนย์บาทถ้วน\")"},
        {"=BAHTTEXT(11)", "Str(\"สิบเอ็ดบาทถ้วน\")"},
        {"=BAHTTEXT(21)", "Str(\"ยี่สิบเอ็ดบาทถ้วน\")"},
        {"=BAHTTEXT(101)", "Str(\"หนึ่งร้อยเอ็ดบาทถ้วน\")"},
        {"=BAHTTEXT(1000000)", "Str(\"หนึ่งล้านบาทถ้วน\")"},
        {"=BAHTTEXT(1000001)", "Str(\"หนึ่งล้านหนึ่งบาทถ้วน\")"},
        {"=BAHTTEXT(1000000000000)", "Str(\"หนึ่งล้านล้านบาทถ้วน\")"},
        {"=BAHTTEXT(1234.56)", "Str(\"หนึ่งพันสองร้อยสามสิบสี่บาทห้าสิบหกสตางค์\")"},
        {"=BAHTTEXT(0.5)", "Str(\"ห้าสิบสตางค์\")"},  // satang alone name no baht
        {"=BAHTTEXT(-0.5)", "Str(\"ลบห้าสิบสตางค์\")"},
        {"=BAHTTEXT(-1)", "Str(\"ลบหนึ่งบาทถ้วน\")"},
        {"=BAHTTEXT(-0.001)", "Str(\"ลบศูนย์บาทถ้วน\")"},
        {"=BAHTTEXT(1.005)", "Str(\"หนึ่งบาทถ้วน\")"},
        {"=BAHTTEXT(-1000000000000000)", "Error(Num)"},
        {"=BAHTTEXT(1000000000000000)", "Error(Num)"},
        {"=BAHTTEXT(\"abc\")", "Error(Value)"},
        {"=BAHTTEXT(\"nan\")", "Error(Value)"},
        {"=BAHTTEXT(NA())", "Error(NA)"},
        {"=BAHTTEXT(1,2)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));

    // Groups: a one after higher digits is "et", twenty is "yi sip", zeros say nothing.
    struct Group {
        // Unsigned 64 bits let the table reach 18446744073709551615, far above what BAHTTEXT
        // itself accepts.
        uint64_t n;
        const char* words;
    };
    // Digits are worded in groups of six from the right, with one ล้าน after a group for each
    // group below it. 2000001000000 splits into 2, 000001 and 000000: two with ล้าน twice, one
    // with ล้าน once, then nothing. The largest case splits into 18, 446744, 073709 and 551615.
    // The "et" form looks only at digits of its own group, which is why 1000001 above ends in the
    // plain word for one.
    const Group groups[] = {
        {1, "หนึ่ง"},
        {10, "สิบ"},
        {20, "ยี่สิบ"},
        {31, "สามสิบเอ็ด"},
        {201, "สองร้อยเอ็ด"},
        {999999, "เก้าแสนเก้าหมื่นเก้าพันเก้าร้อยเก้าสิบเก้า"},
        {2000001000000, "สองล้านล้านหนึ่งล้าน"},
        {18446744073709551615u, "สิบแปดล้านล้านล้านสี่แสนสี่หมื่นหกพันเจ็ดร้อยสี่สิบสี่ล้านล้านเจ็ดหมื่นสามพันเจ็ดร้อยเก้าล้านห้าแสนห้าหมื่นหนึ่งพันหกร้อยสิบห้า"},
    };
    for (const auto& g : groups) EXPECT_EQ(formula::eval::thai_integer(g.n), g.words) << g.n;
    // A group of zeros yields no words, which keeps the lower half of 1000000 silent. The word for
    // zero in BAHTTEXT(0) therefore has to come from above the group level.
    EXPECT_EQ(formula::eval::thai_integer_group(0), "");
}

// A path that does not begin with a slash is #VALUE!, while a usable path that selects nothing is
// #N/A. A single match comes back as plain text, several as an array.
TEST(FormulaTextPeriphery, Filterxml) {
    const FormulaCase cases[] = {
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\",\"/a/b\")", "Array([Str(\"1\"), Str(\"2\")])"},
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\",\"//b\")", "Array([Str(\"1\"), Str(\"2\")])"},
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\",\"/a/b/text()\")", "Array([Str(\"1\"), Str(\"2\")])"},
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\",\"/b\")", "Error(NA)"},
        {"=FILTERXML(\"<a><b>1</b><b>2</b></a>\",\"b\")", "Error(Value)"},
        {"=FILTERXML(\"<a><b>1</b></a>\",\"/a/b\")", "Str(\"1\")"},
        // Inner elements close first; an element's text is its own character data.
        {"=FILTERXML(\"<a>x<b>y</b>z</a>\",\"//*\")", "Array([Str(\"y\"), Str(\"xz\")])"},
        {"=FILTERXML(\"<a><c><b>1</b></c><b> 2 </b></a>\",\"//c/b\")", "Str(\"1\")"},
        {"=FILTERXML(\"<a><c><b>1</b></c><b> 2 </b></a>\",\"/a/b\")", "Str(\"2\")"},
        {"=FILTERXML(\"<a><c><b>1</b></c><b>2</b></a>\",\"/a/*/b\")", "Str(\"1\")"},
        // Attributes, and the element text standing in for a missing one.
        {"=FILTERXML(\"<b k=\"\"v\"\"/>\",\"//b/@k\")", "Str(\"v\")"},
        {"=FILTERXML(\"<b k='v' k=\"\"w\"\" />\",\"//b/@k\")", "Str(\"w\")"},
        {"=FILTERXML(\"<b k=\"\"v\"\">t</b>\",\"//b/@missing\")", "Str(\"t\")"},
        {"=FILTERXML(\"<b/>\",\"//b\")", "Str(\"\")"},
        // Declarations and comments are skipped; entities stay as written.
        {"=FILTERXML(\"<?xml version=\"\"1.0\"\"?><!-- c --><a>&amp;</a>\",\"//a\")", "Str(\"&amp;\")"},
        // Malformed documents and paths.
        {"=FILTERXML(\"<b k=\"\"x y\"\"/>\",\"//b\")", "Error(Value)"},
        {"=FILTERXML(\"<b k/>\",\"//b\")", "Error(Value)"},
        {"=FILTERXML(\"<a>\",\"//a\")", "Error(Value)"},
        {"=FILTERXML(\"<a>x\",\"//a\")", "Error(Value)"},
        {"=FILTERXML(\"<a></c>\",\"//a\")", "Error(Value)"},
        {"=FILTERXML(\"</a>\",\"//a\")", "Error(Value)"},
        {"=FILTERXML(\"<a><>\",\"//a\")", "Error(Value)"},
        {"=FILTERXML(\"<a\",\"//a\")", "Error(Value)"},
        {"=FILTERXML(\"<a/>\",\"/@k\")", "Error(Value)"},
        {"=FILTERXML(\"<a/>\",\"/text()\")", "Error(Value)"},
        {"=FILTERXML(\"<a/>\",\"/\")", "Error(Value)"},
        {"=FILTERXML(\"<a/>\",\"/a[1]\")", "Error(NA)"},
        {"=FILTERXML(\"<a/>\")", "Error(Value)"},
        {"=FILTERXML(NA(),\"//a\")", "Error(NA)"},  // read as the text "#N/A": no element in it
    };
    check(std::begin(cases), std::end(cases));

    // Several results go down one column.
    auto e = formula::parser::parse("=FILTERXML(\"<a><b>1</b><b>2</b><b>3</b></a>\",\"//b\")");
    // A failed parse must stop the test here, since the next line dereferences e.
    ASSERT_TRUE(e);
    const auto r = formula::eval::evaluate(*e, {});
    ASSERT_TRUE(r && r->is_array());
    // The shape needs its own check because the rendering in the cases above lists an array's
    // values flat: three rows by one column would read the same as one row by three.
    EXPECT_EQ(r->as_array().rows, 3u);
    EXPECT_EQ(r->as_array().cols, 1u);
}

// Text is encoded by its UTF-8 bytes, each as a percent sign and two upper-case hex digits: é is
// the bytes C3 A9. A number is turned into text first.
TEST(FormulaTextPeriphery, Encodeurl) {
    // The limit is 32,767 characters, and an encoded space takes three. 10,922 spaces give 32,766
    // and fit; 10,923 would give 32,769 and are refused.
    const FormulaCase cases[] = {
        {"=ENCODEURL(\"a b&c\")", "Str(\"a%20b%26c\")"},
        {"=ENCODEURL(\"é\")", "Str(\"%C3%A9\")"},
        {"=ENCODEURL(\"A-Z_a.z~0\")", "Str(\"A-Z_a.z~0\")"},
        {"=ENCODEURL(\"\")", "Str(\"\")"},
        {"=ENCODEURL(1.5)", "Str(\"1.5\")"},
        {"=ENCODEURL(\"/?#%\")", "Str(\"%2F%3F%23%25\")"},
        // The result's length is checked before it is built.
        {"=LEN(ENCODEURL(REPT(\" \",10922)))", "Integer(32766)"},
        {"=ENCODEURL(REPT(\" \",10923))", "Error(Value)"},
        {"=LEN(ENCODEURL(REPT(\"a\",32767)))", "Integer(32767)"},
        {"=ENCODEURL()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaTextPeriphery, Languages) {
    // Both texts are longer than the 32,767 characters a formula may build, so they are placed in
    // cells directly. B1 is left unset on purpose: a case below reads it as a blank cell.
    const auto grid = cells({
        {"A1", Variant(std::string(32769, 'a'))},
        {"A2", Variant(std::string(32768, 'a'))},
    });
    // A single kana is enough to turn Han characters from "zh" to "ja". A number or a blank cell
    // is #VALUE!, but an empty text is #N/A. TRANSLATE hands the text back only when both language
    // tags agree once trimmed and case-folded, beyond ASCII too, as the Cyrillic tags show; a
    // blank or absent tag is #N/A.
    const FormulaCase cases[] = {
        {"=DETECTLANGUAGE(\"こんにちは\")", "Str(\"ja\")"},
        {"=DETECTLANGUAGE(\"中文字\")", "Str(\"zh\")"},
        {"=DETECTLANGUAGE(\"漢字カ\")", "Str(\"ja\")"},
        {"=DETECTLANGUAGE(\"привет\")", "Str(\"ru\")"},
        {"=DETECTLANGUAGE(\"안녕\")", "Str(\"ko\")"},
        {"=DETECTLANGUAGE(\"γεια\")", "Str(\"el\")"},
        {"=DETECTLANGUAGE(\"שלום\")", "Str(\"he\")"},
        {"=DETECTLANGUAGE(\"مرحبا\")", "Str(\"ar\")"},
        {"=DETECTLANGUAGE(\"hello world\")", "Str(\"en\")"},
        {"=DETECTLANGUAGE(\"HELLO, World!\")", "Str(\"en\")"},
        {"=DETECTLANGUAGE(\"hello\")", "Error(NA)"},
        {"=DETECTLANGUAGE(\"la casa de la playa\")", "Error(NA)"},
        {"=DETECTLANGUAGE(\"el perro y los gatos\")", "Str(\"es\")"},
        {"=DETECTLANGUAGE(\"der Hund und die Katze\")", "Str(\"de\")"},
        {"=DETECTLANGUAGE(\"ciao mondo\")", "Str(\"it\")"},
        {"=DETECTLANGUAGE(\"bonjour le monde\")", "Str(\"fr\")"},
        {"=DETECTLANGUAGE(\"théâtre\")", "Error(NA)"},
        {"=DETECTLANGUAGE(42)", "Error(Value)"},
        {"=DETECTLANGUAGE(B1)", "Error(Value)"},
        {"=DETECTLANGUAGE(\"\")", "Error(NA)"},
        {"=DETECTLANGUAGE(A1)", "Error(NA)"},
        {"=DETECTLANGUAGE(A2)", "Error(NA)"},  // long enough to look at, but no words
        {"=DETECTLANGUAGE(1,2)", "Error(Value)"},
        {"=TRANSLATE(\"hola\",\"es\",\"ES \")", "Str(\"hola\")"},
        {"=TRANSLATE(\"hola\",\"es\",\"en\")", "Error(NA)"},
        {"=TRANSLATE(\"hola\",\"sr-ЛАТН\",\"sr-латн\")", "Str(\"hola\")"},
        {"=TRANSLATE(\"hola\",\" \",\" \")", "Error(NA)"},
        {"=TRANSLATE(\"hola\",\"es\")", "Error(NA)"},
        {"=TRANSLATE(5,\"en\",\"en\")", "Str(\"5\")"},
        {"=TRANSLATE(1/0,\"en\",\"en\")", "Error(DivZero)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}
