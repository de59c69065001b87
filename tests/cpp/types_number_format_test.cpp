// The number format language: one table of (value, format, text) from the
// reference spreadsheets' documented examples and LibreOffice's answers (where
// they differ, the common application's), then text values, the 1904 date
// system, exact integers and the macro reading of empty sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "types/number_format.h"

using verdamo_types::DateSystem;
using verdamo_types::NumberFormat;
using verdamo_types::NumberFormatOptions;

namespace {

// The text of `value` under `code`, or "#VALUE!" when the code is no format
// or the value cannot be shown.
std::string shown(const std::string& code, double value, const NumberFormatOptions& opts = {}) {
    const auto format = NumberFormat::parse(code);
    if (!format) return "#VALUE!";
    return format->format(value, opts).value_or("#VALUE!");
}

}  // namespace

TEST(NumberFormat, RendersNumbers) {
    struct Case {
        double value;
        const char* code;
        const char* want;  // null: #VALUE!
    };
    const Case cases[] = {
        // sections: one for all numbers, the second for negatives without their sign, the third for zero
        {-5.0, "0;(0)", "(5)"},
        {5.0, "0;(0)", "5"},
        {0.0, R"~(0;(0);"zero")~", "zero"},
        {-0.001, R"~(0;-0;"zero")~", "-0"},
        {-5.0, "0;;", ""},
        {0.0, "0;-0;;@", ""},
        {5.0, ";;;", ""},
        {-1234.567, "#,##0.00;[Red](#,##0.00)", "(1,234.57)"},
        {-5.0, "0;-0;0;@", "-5"},
        {-5.0, "0;@", "-5"},
        {-5.0, R"~("a"General;"b"General)~", "b5"},
        // conditions replace the sign rule; the sign shows only in the first section
        {150.0, R"~([>100]"big "0;[<0]"neg "0;"small "0)~", "big 150"},
        {-5.0, R"~([>100]"big "0;[<0]"neg "0;"small "0)~", "neg 5"},
        {50.0, R"~([>100]"big "0;[<0]"neg "0;"small "0)~", "small 50"},
        {-5.0, "[<=0]0", "5"},
        {5.0, "[>100]0", "5"},
        {500.0, "[>100]0", "500"},
        {-50.0, "[<-10]0;0", "-50"},
        {-5.0, "[<-10]0;0", "5"},
        {-50.0, R"~([<0]"n"0;[<-100]"m"0)~", "-n50"},
        {5.0, R"~([<0]"n"0;[<-100]"m"0)~", "5"},
        {-50.0, "[<0]0;0;0", "-50"},
        {-50.0, "[<0]0;0", "50"},
        {5.0, R"~([=5]"five";0)~", "five"},
        {5.0, R"~([<>5]0;"no")~", "no"},
        {1000.0, R"~([>=1000]#,##0,"K";0)~", "1K"},
        // colours are ignored
        {5.0, "[Red]0", "5"},
        {5.0, "[Color12]0.0", "5.0"},
        {5.0, "[GREEN]0", "5"},
        {5.0, "[Color 3]0", "5"},
        // locale tags: their currency text, or nothing
        {5.0, "[$€-407]0.00", "€5.00"},
        {5.0, "[$-409]0", "5"},
        {5.0, "#,##0.00 [$€-1]", "5.00 €"},
        {1234.5, "[$USD] #,##0", "USD 1,235"},
        {45000.0, "[$-409]mmmm d, yyyy", "March 15, 2023"},
        // digit placeholders: 0 pads, # is optional, ? pads with a space; literals keep their places
        {5.0, "000", "005"},
        {1234.5, "#,##0.00", "1,234.50"},
        {1234567.0, "#,##0", "1,234,567"},
        {0.0, "#", ""},
        {0.0, "#,##0", "0"},
        {0.5, "#.##", ".5"},
        {5.0, "#.##", "5."},
        {0.0, "0.#", "0."},
        {5.0, "0,000", "0,005"},
        {123456789.0, "000-00-0000", "123-45-6789"},
        {5551234.0, "(###) ###-####", "() 555-1234"},
        {1.5, "0.0#", "1.5"},
        {1.5, R"~(0.??)~", "1.5 "},
        {12.0, R"~(???)~", " 12"},
        {0.5, "?.?", " .5"},
        {0.05, R"~(??.??)~", "  .05"},
        {12.3, "000.000", "012.300"},
        {12.3, "###.###", "12.3"},
        {5.0, R"~(?,??0)~", "    5"},
        {1234.0, R"~(?,??0)~", "1,234"},
        {1e+20, "#,##0", "100,000,000,000,000,000,000"},
        {1.2345678901234568e+17, "0", "123456789012346000"},
        {12.5, ".00", "12.50"},
        {1234567.0, ",0", ",1234567"},
        {1234567.0, "0 ,", "1234567 ,"},
        {1e-20, "0.000000000000000000000", "0.000000000000000000010"},
        {0.30000000000000004, "0.00000000000000000000", "0.30000000000000000000"},
        {123.456, "0.000000", "123.456000"},
        // trailing commas divide by 1,000 each
        {1234567.0, "0,", "1235"},
        {1234567.0, "0.0,,", "1.2"},
        {1234567.0, R"~(#,##0,"K")~", "1,235K"},
        {12.0, R"~(0,"K")~", "0K"},
        {1234.5, "#,##0.0,", "1.2"},
        {0.5, "0.0%,", "50.0%,"},
        // half away from zero on the 15 significant digits, not on the binary double
        {2.5, "0", "3"},
        {-2.5, "0", "-3"},
        {0.125, "0.00", "0.13"},
        {2.675, "0.00", "2.68"},
        {1.005, "0.00", "1.01"},
        {0.285, "0.00", "0.29"},
        {-0.4, "0", "-0"},
        {-0.04, "0.0", "-0.0"},
        {999.995, "#,##0.00", "1,000.00"},
        {0.0005, "0.000", "0.001"},
        {9.5, "#", "10"},
        // each % multiplies by 100
        {0.256, "0.0%", "25.6%"},
        {0.5, "0%%", "5000%%"},
        {5.0, "0.00%", "500.00%"},
        {0.05, "%0", "%5"},
        {5.0, "0 %", "500 %"},
        {1234.5678, R"~(0.00\%)~", "1234.57%"},
        {1.005, "0%", "101%"},
        // the exponent is a multiple of the integer places; E- shows only a minus
        {12345.678, "0.00E+00", "1.23E+04"},
        {0.012345, "0.00E-00", "1.23E-02"},
        {12345.0, "0.00E-00", "1.23E04"},
        {12345.0, "##0.0E+0", "12.3E+3"},
        {0.00012345, "##0.0E+0", "123.5E-6"},
        {1234567.0, "##0.00E+00", "1.23E+06"},
        {123456.0, "00.00E+00", "12.35E+04"},
        {12345.0, "00.00E+00", "01.23E+04"},
        {0.00123456, "#0.0E+0", "12.3E-4"},
        {0.0, "0.00E+00", "0.00E+00"},
        {9.9999, "0.00E+00", "1.00E+01"},
        {-12345.0, "0.00E+00", "-1.23E+04"},
        {1e+100, "0.00E+0", "1.00E+100"},
        {12345.0, "0.00e+00", "1.23e+04"},
        {123456.789, "#,e-#", "1e5"},  // a mantissa's comma neither groups nor scales
        {12345.0, "0.00E+#", "1.23E+4"},
        {1.5, "0.0E+#", "1.5E+0"},
        {2.675, "#.##E-#", "2.68E0"},
        {5.0, "0.0E+00%", "5.0E+02%"},
        // the closest fraction within the denominator's digits, or the fixed denominator
        {2.75, "# ?/?", "2 3/4"},
        {2.75, "?/?", "11/4"},
        {0.5, "# ?/?", " 1/2"},
        {3.0, "# ?/?", "3    "},
        {0.0, "# ?/?", "0    "},
        {3.0, "# #/#", "3"},
        {3.0, "0 0/0", "3 0/1"},
        {2.5, R"~(# ??/??)~", "2  1/2 "},
        {0.3333, R"~(# ??/??)~", "  1/3 "},
        {3.14159, R"~(# ???/???)~", "3  16/113"},
        {2.75, "# ?/8", "2 6/8"},
        {2.7, "# ?/8", "2 6/8"},
        {2.3, "#/100", "230/100"},
        {2.3, "# ?/100", "2 30/100"},
        {0.99, "# ?/?", "1    "},
        {2.99, "?/?", "3/1"},
        {-2.75, "# ?/?", "-2 3/4"},
        {1234.5, "#,### ?/?", "1,234 1/2"},
        {0.001, "?/?", "0/1"},
        {3.0, "# ?/4", "3   "},
        {7.5, "# ?/10", "7 5/10"},
        {2.75, R"~(# ?/? "in")~", "2 3/4 in"},
        // a whole part showing nothing takes its literals along, but for spaces
        {0.75, R"~(#\:#/#)~", "3/4"},
        {1.75, R"~(#\:#/#)~", "1:3/4"},
        {0.75, R"~(#"ab"#/#)~", "3/4"},
        {0.75, R"~(?\:#/#)~", "  3/4"},
        {0.75, R"~(0\:#/#)~", "0:3/4"},
        {5.0, "0/?", "5/1"},
        // quoted text, escapes, _x as one space, *x dropped, characters shown as written
        {5.0, R"~("a;b"0)~", "a;b5"},
        {5.0, R"~(0\;)~", "5;"},
        {5.0, "0_)", "5 "},
        {5.0, "_(0_)", " 5 "},
        {5.0, "*-0", "5"},
        {5.0, "0*-", "5"},
        {5.0, "$0", "$5"},
        {5.0, "0 !^&'~{}<>=", "5 !^&'~{}<>="},
        {-5.0, R"~("abc"0)~", "-abc5"},
        {-5.0, "$#,##0.00", "-$5.00"},
        {5.0, "+0:-/()", "+5:-/()"},
        {5.0, "0x", "5x"},
        {5.0, R"~(\d0)~", "d5"},
        {5.0, R"~("x")~", "x"},
        {1234.5678, R"~(#,##0.00 "USD")~", "1,234.57 USD"},
        // dates from the 1900 serial, 60 being 29 February 1900; names in English
        {45000.0, "mmm d, yyyy", "Mar 15, 2023"},
        {45000.0, "dddd", "Wednesday"},
        {45000.0, "ddd", "Wed"},
        {45000.0, "d/m/yy", "15/3/23"},
        {45000.0, "mmmm", "March"},
        {45000.0, "mmmmm", "M"},
        {45000.0, "m", "3"},
        {45000.0, "yyyy-mm-dd", "2023-03-15"},
        {45000.0, "YYYY-MM-DD", "2023-03-15"},
        {45000.0, "e", "2023"},
        {45000.0, R"~(dd\d)~", "15d"},
        {45000.0, R"~("day "d)~", "day 15"},
        {45000.0, "dddd, mmmm dd, yyyy", "Wednesday, March 15, 2023"},
        {367.9, "yyyy-mm-dd", "1901-01-01"},
        {60.0, "yyyy-mm-dd dddd", "1900-02-29 Wednesday"},
        {61.0, "yyyy-mm-dd dddd", "1900-03-01 Thursday"},
        {0.0, "yyyy-mm-dd dddd", "1900-01-00 Saturday"},
        {1.0, "dddd d mmmm yyyy", "Sunday 1 January 1900"},
        {59.0, "d mmm", "28 Feb"},
        {2958465.0, "yyyy-mm-dd", "9999-12-31"},
        {2958466.0, "yyyy", nullptr},
        {-1.0, "yyyy", nullptr},
        {45000.0, "mmm-d h", "Mar-15 0"},
        // times rounded to the shown unit, m as minutes next to h or s
        {45000.75, "h:mm AM/PM", "6:00 PM"},
        {45000.25, "hh:mm AM/PM", "06:00 AM"},
        {45000.5, "h AM/PM", "12 PM"},
        {45000.0, "h AM/PM", "12 AM"},
        {45000.75, "h:mm am/pm", "6:00 PM"},
        {45000.75, "h:mm A/P", "6:00 P"},
        {45000.75, "h:mm a/p", "6:00 p"},
        {45000.75, "mm:ss", "00:00"},
        {45000.75, "h:m", "18:0"},
        {3.14159, "s:m", "53:23"},
        {3.14159, "h:s:m", "3:53:23"},
        {3.14159, "ss mmm", "53 Jan"},
        {1.5, "h", "12"},
        {45000.123456, "hh:mm:ss.000", "02:57:46.598"},
        {45000.123456, "hh:mm:ss.0", "02:57:46.6"},
        {45000.123456, "ss.00", "46.60"},
        {0.99999999, "h:mm:ss", "0:00:00"},
        {0.999994, "h:mm:ss", "23:59:59"},
        {0.5, "h:mm:ss", "12:00:00"},
        {45000.5, "yyyy-mm-dd hh:mm:ss", "2023-03-15 12:00:00"},
        {45000.999999, "yyyy-mm-dd hh:mm:ss", "2023-03-16 00:00:00"},
        // elapsed hours, minutes and seconds count past a day
        {1.5, "[h]:mm", "36:00"},
        {1.5, "[mm]:ss", "2160:00"},
        {1.5, "[m]", "2160"},
        {1.5, "[ss]", "129600"},
        {0.04, "[hh]", "00"},
        {1.25, "[h]:mm:ss", "30:00:00"},
        {45000.123456, "[s].00", "3888010666.60"},
        {-1.5, "[h]:mm;-[h]:mm", "-36:00"},
        // a negative duration shows its sign; one elapsed count per section
        {-1.5, "[h]:mm", "-36:00"},
        {-7384.0 / 86400, "[s].000", "-7384.000"},
        {-1.5, "h:mm", nullptr},
        {1.5, "[h]:[mm]", nullptr},
        {1.5, "[mm]:[ss]", nullptr},
        // General: at most 11 characters, scientific past them
        {1234.5, "General", "1234.5"},
        {-5.0, "General", "-5"},
        {-5.0, "General;General", "5"},
        {5.0, R"~("x"General)~", "x5"},
        {5.0, R"~(General" x")~", "5 x"},
        {0.3333333333333333, "General", "0.333333333"},
        {123456789012.0, "General", "1.23457E+11"},
        {12345678901.0, "General", "12345678901"},
        {1000000000000000.0, "General", "1E+15"},
        {0.0001234567891, "General", "0.000123457"},
        {1.23456e-05, "General", "1.23456E-05"},
        {1e-05, "General", "0.00001"},
        {1e-10, "General", "1E-10"},
        {123456.7890123, "General", "123456.789"},
        {-123456789012.0, "General", "-1.23457E+11"},
        {1234.5, "", "1234.5"},
        {0.0, "General", "0"},
        {5.0, "@", "5"},
        {5.0, "GENERAL", "5"},
        // texts that are no format
        {5.0, R"~("unbalanced)~", nullptr},
        {5.0, "[Red", nullptr},
        {5.0, "Red]", nullptr},
        {5.0, "0;0;0;0;0", nullptr},
        {5.0, "0.0.0", nullptr},
        {5.0, "[foo]0", nullptr},
        {5.0, "@;0", nullptr},
        {5.0, "0 d", nullptr},
        {5.0, "0.00 USD", nullptr},
        {5.0, "0;[>0]0", nullptr},
        {5.0, "[>]0", nullptr},
        {5.0, "[<1][>2]0", nullptr},
        {5.0, "General0", nullptr},
        // a value failing the only condition shows in General
        {10.0, R"~([<10]#" Wow")~", "10"},
        {5.0, R"~([<10]#" Wow")~", "5 Wow"},
        {-10.5, "[>0]0", "-10.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(c.code, c.value), c.want ? c.want : "#VALUE!") << c.code << " of " << c.value;
    }
}

TEST(NumberFormat, RendersTexts) {
    struct Case {
        const char* text;
        const char* code;
        const char* want;
    };
    // The text section, or the text unchanged when there is none.
    const Case cases[] = {
        {"abc", "@", "abc"},
        {"abc", R"~("x"@"y")~", "xabcy"},
        {"abc", "0;0;0", "abc"},
        {"abc", "0;0;0;0", "0"},
        {"abc", "0;0;0;@@", "abcabc"},
        {"abc", "0.0@", "0.0abc"},
        {"abc", "General", "abc"},
        {"abc", "", "abc"},
        {"abc", "0;@", "abc"},
        {"abc", R"~(0;0;0;[Red]"<"@">")~", "<abc>"},
    };
    for (const Case& c : cases) {
        const auto format = NumberFormat::parse(c.code);
        ASSERT_TRUE(format) << c.code;
        EXPECT_EQ(format->format_text(c.text), c.want) << c.code;
    }
}

// TEXT shows no minus on a negative number that rounds to zero in the first
// section; a second section is the negatives' own.
TEST(NumberFormat, ZeroWithoutMinus) {
    NumberFormatOptions opts;
    opts.zero_without_minus = true;
    struct Case {
        double value;
        const char* code;
        const char* want;
    };
    const Case rows[] = {
        {-0.4, "0", "0"},           {-0.04, "0.0", "0.0"},       {-0.001, "#,##0", "0"},
        {-0.6, "0", "-1"},          {-0.001, "0.00E+00", "-1.00E-03"}, {-0.4, "0;(0)", "(0)"},
        {-0.004, "0.00%", "-0.40%"}, {-0.00004, "0.00%", "0.00%"},
    };
    for (const Case& c : rows) EXPECT_EQ(shown(c.code, c.value, opts), c.want) << c.code << " of " << c.value;
}

TEST(NumberFormat, DateSystem1904CountsFrom1904) {
    const NumberFormatOptions opts{DateSystem::From1904, false};
    struct Case {
        double value;
        const char* code;
        const char* want;
    };
    const Case cases[] = {
        {0, "yyyy-mm-dd dddd", "1904-01-01 Friday"},
        {1462.5, "yyyy-mm-dd h AM/PM", "1908-01-02 12 PM"},
        {2957003, "yyyy-mm-dd", "9999-12-31"},
        {2957004, "yyyy-mm-dd", "#VALUE!"},
        {-1, "yyyy", "#VALUE!"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.code, c.value, opts), c.want) << c.value;
}

TEST(NumberFormat, IntegersKeepEveryDigit) {
    const auto grouped = NumberFormat::parse("#,##0");
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->format(INT64_MIN), "-9,223,372,036,854,775,808");
    EXPECT_EQ(grouped->format(int64_t(123456789012345678)), "123,456,789,012,345,678");
    // A double keeps its 15 significant digits.
    EXPECT_EQ(grouped->format(123456789012345678.0), "123,456,789,012,346,000");
}

TEST(NumberFormat, EmptySectionsAsTheMacroFormatReadsThem) {
    const NumberFormatOptions macro{DateSystem::From1900, true};
    const auto format = NumberFormat::parse(R"(#,##0.00;;;\N\i\l)");
    ASSERT_TRUE(format);
    EXPECT_EQ(format->format(-5.0, macro), "-5.00");
    EXPECT_EQ(format->format(0.0, macro), "0.00");
    EXPECT_EQ(format->format(-5.0), "");
    EXPECT_EQ(format->format_text("x"), "Nil");
}

TEST(NumberFormat, NotFiniteHasNoText) {
    const auto format = NumberFormat::parse("0.00");
    ASSERT_TRUE(format);
    EXPECT_FALSE(format->format(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(format->format(std::numeric_limits<double>::quiet_NaN()));
}

TEST(NumberFormat, MaxDecimals) {
    struct Case {
        const char* code;
        uint64_t want;
    };
    const Case cases[] = {{"0", 0}, {"0.00", 2}, {"#,##0.0#;(0.000)", 3}, {"0.0E+00", 1}, {"h:mm:ss.00", 0}};
    for (const Case& c : cases) EXPECT_EQ(NumberFormat::parse(c.code)->max_decimals(), c.want) << c.code;
}

TEST(NumberFormat, LongFormatsReadInOnePass) {
    // 100,000 repeats of each piece: any work per pair of tokens would not end.
    struct Case {
        std::string piece;
        std::string head, want_head;
    };
    const Case cases[] = {
        {"E+", "0", "5E+E+"},        // exponent marks without digits after them are literal
        {",0", "0", "00,000,000"},   // grouping commas between placeholders
        {"m\"x\"", "", "1x1x1"},     // month codes between literals
        {".0", "ss", "00.0.0.0"},    // fractions of seconds
    };
    for (const Case& c : cases) {
        std::string code = c.head;
        for (int i = 0; i < 100000; ++i) code += c.piece;
        const auto format = NumberFormat::parse(code);
        ASSERT_TRUE(format) << c.piece;
        const auto text = format->format(5.0);
        ASSERT_TRUE(text) << c.piece;
        EXPECT_EQ(text->substr(0, c.want_head.size()), c.want_head) << c.piece;
    }
}

TEST(NumberFormat, AnyTextEitherReadsOrIsRefused) {
    // Random texts over the language's characters: each parses or not, and
    // every value renders or gives nothing, within a bounded length.
    const std::string alphabet = "0#?.,%E+-/@;\"\\_*[]<>=$ hmsdyAPMe:()Gnral!123";
    uint64_t state = 62;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    };
    const double values[] = {0, -0.5, 1234.5678, -1e300, 1e-300, 45000.75, 2958465.9999, 123456789012345678.0};
    size_t parsed = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string code;
        const uint32_t len = next() % 24;
        for (uint32_t i = 0; i < len; ++i) code.push_back(alphabet[next() % alphabet.size()]);
        // A code that is no format says why; one that is says nothing.
        std::string why;
        const auto format = NumberFormat::parse(code, verdamo_types::FormatCodes::Sheet, &why);
        EXPECT_EQ(!format, !why.empty()) << code;
        if (!format) continue;
        ++parsed;
        for (double v : values) {
            if (auto text = format->format(v)) {
                EXPECT_LE(text->size(), 64 * code.size() + 700) << code;
            }
        }
        EXPECT_LE(format->format_text("abc").size(), 3 * code.size() + 3) << code;
    }
    EXPECT_GT(parsed, 1000u);
}

// y, w and ww are the day of the year, the weekday and the week of the year
// in the macro Format's codes only: a cell's y is still the year.
TEST(NumberFormat, WeekCodesAreTheMacroFormats) {
    const double day = 45323;  // 2024-02-01, a Thursday
    EXPECT_EQ(shown("y-yyy", day), "24-2024");
    const auto macro = NumberFormat::parse("y-yyy w ww", verdamo_types::FormatCodes::Macro);
    ASSERT_TRUE(macro);
    EXPECT_EQ(macro->format(day), "32-2432 5 5");
    NumberFormatOptions monday;
    monday.first_weekday = 2;
    EXPECT_EQ(macro->format(day, monday), "32-2432 4 5");
    // The serial 0 (a time of day alone) is January 0, 1900, a Saturday: day
    // 0, in the week before week 1 when weeks start on Sunday.
    const auto days = NumberFormat::parse("y w ww", verdamo_types::FormatCodes::Macro);
    ASSERT_TRUE(days);
    EXPECT_EQ(days->format(0.5), "0 7 0");
    EXPECT_EQ(days->format(0.5, monday), "0 6 1");
}

// The refusal of a format code a cell is given names the code and what is
// wrong with it; a code past the 255 characters a file holds is named by its
// start.
TEST(NumberFormat, ACodeIsCheckedNamingWhatIsWrong) {
    struct Case {
        std::string code;
        std::string why;  // empty: taken
    };
    const Case cases[] = {
        {"0.00;[Red]-0.00", ""},
        {"", ""},
        {"[Red", "'[' has no closing ']'"},
        {"0]", "']' has no '[' before it"},
        {"0.0\"", "a quoted text has no closing '\"'"},
        {"[Bleu]0", "[Bleu] is no colour, condition, currency or elapsed-time code"},
        {"[<]0", "the condition [<] compares with no number"},
        {"[>1][<2]0", "one section has two conditions"},
        {"0;[>1]0", "the second section has a condition and the first none"},
        {"0;0;0;@;0", "more than four sections"},
        {"@;0", "'@' (the text) stands only in the last section"},
        {"0.0.0", "two decimal points in one section"},
        {"0.0/0", "a decimal point in a fraction"},
        {"# ?/1234567890123456", "a fraction's denominator of more than 15 digits"},
        {"[h]:[m]", "two elapsed-time codes ([h], [m], [s]) in one section"},
        {"ss.0000", "more than three decimal places of a second"},
        {"hh:mm.000", "decimal places of a second with no second before them"},
        {"yyyy0", "digit placeholders mixed with date or time codes in one section"},
        {"General0", "General mixed with digit placeholders or date codes in one section"},
    };
    for (const Case& c : cases) {
        const auto checked = verdamo_types::check_number_format_code(c.code);
        EXPECT_EQ(checked.error(), c.why.empty() ? "" : "number format '" + c.code + "' is not valid: " + c.why)
            << c.code;
    }
    EXPECT_TRUE(verdamo_types::check_number_format_code(std::string(255, '0')).ok());
    // Characters, not bytes: 255 of them in two bytes each is a format.
    std::string wide;
    for (int i = 0; i < 255; ++i) wide += "\xC3\xA9";
    EXPECT_TRUE(verdamo_types::check_number_format_code(wide).ok());
    EXPECT_EQ(verdamo_types::check_number_format_code(std::string(300, '#')).error(),
              "number format '" + std::string(40, '#') + "...' is 300 characters long; a format holds at most 255");
}
