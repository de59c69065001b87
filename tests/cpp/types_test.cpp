/*
 * Pins the exact results of the value types: how values are shown and dumped, array bounds and
 * indexing, cell addresses, date serials, number parsing, rounding and cancelling, Unicode text
 * and its order, and error numbers carried in messages. Most tests walk a table of inputs and
 * expected results and print the input when a row fails, so a new case is usually one more row.
 * Several check a function against its inverse, against swapped arguments or against a second,
 * slower way to the same answer. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "types/address.h"
#include "types/date.h"
#include "types/number.h"
#include "types/os_error.h"
#include "types/unicode.h"
#include "types/variant.h"

using namespace verdamo_types;

TEST(Display, ValueTexts) {
    struct Case {
        Variant v;
        std::string text;
    };
    // Keys go in out of order to show that the output does not follow insertion. The rec2 case
    // shows that it is not plain key order either: "x1: 2" comes before "x: 1", as it does when
    // the finished entries are sorted, because '1' is a lower byte than ':'.
    Record rec;
    rec.set("b", Variant(int64_t{1}));
    rec.set("a", Variant("x"));
    Record rec2;
    rec2.set("x", Variant(int64_t{1}));
    rec2.set("x1", Variant(int64_t{2}));
    // Bounds 1 to 2 twice give four elements, filled here straight in storage order. The display
    // is the flat "[1, 2, 3, 4]", while an Array holding Arrays keeps its inner brackets.
    auto two_by_two = VbaArray::new_zeroed({{1, 2}, {1, 2}}).value();
    for (int i = 0; i < 4; ++i) two_by_two.elements[i] = Variant(int64_t{i + 1});
    // Floats show the shortest digits that read back to the same double, and never an exponent:
    // 1e300 is a 1 with 300 zeros. A whole float drops its fraction but negative zero keeps its
    // sign. Empty shows as nothing, also inside a list, hence "[, 1]".
    const Case cases[] = {
        {Variant(0.1 + 0.2), "0.30000000000000004"},
        {Variant(2.0), "2"},
        {Variant(-0.0), "-0"},
        {Variant(1e300), "1" + std::string(300, '0')},
        {Variant(1e23), "1" + std::string(23, '0')},
        {Variant(1e21), "1" + std::string(21, '0')},
        {Variant(1e-7), "0.0000001"},
        {Variant(-1.5), "-1.5"},
        {Variant(std::nan("")), "NaN"},
        {Variant(-INFINITY), "-inf"},
        {Variant(int64_t{-5}), "-5"},
        {Variant(true), "True"},
        {Variant::date(60), "1900-02-29"},
        {Variant::date(0), "1900-01-00"},
        {Variant::error(ExcelError::Name), "#NAME?"},
        {Variant(), ""},
        {Variant::null(), "Null"},
        {Variant(Array::list({})), "[]"},
        {Variant(Array::list({Variant(Array::list({Variant(int64_t{1}), Variant(int64_t{2})})),
                              Variant(Array::list({Variant(int64_t{3})}))})),
         "[[1, 2], [3]]"},
        {Variant(Array::list({Variant(), Variant(int64_t{1})})), "[, 1]"},
        {Variant(two_by_two), "[1, 2, 3, 4]"},
        {Variant(rec), "{a: x, b: 1}"},
        {Variant(rec2), "{x1: 2, x: 1}"},
        {Variant(Record{}), "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.v), c.text) << debug_text(c.v);
}

TEST(Debug, ValueTexts) {
    struct Case {
        Variant v;
        std::string text;
    };
    const Case cases[] = {
        {Variant(2.0), "Float(2.0)"},
        {Variant(1e16), "Float(1e16)"},
        {Variant(0.00001), "Float(1e-5)"},
        {Variant(1.5e-5), "Float(1.5e-5)"},
        {Variant(0.5), "Float(0.5)"},
        {Variant(-0.0), "Float(-0.0)"},
        {Variant(int64_t{-5}), "Integer(-5)"},
        {Variant(true), "Boolean(true)"},
        {Variant::date(45000), "Date(45000)"},
        {Variant::error(ExcelError::DivZero), "Error(DivZero)"},
        {Variant(), "Empty"},
        {Variant::null(), "Null"},
        {Variant("a\"b\\c\n\x01"), "Str(\"a\\\"b\\\\c\\n\\u{1}\")"},
        {Variant(VbaArray::new_zeroed({{0, 1}}).value()),
         "VbaArray(VbaArray { bounds: [ArrayBound { lower: 0, upper: 1 }], elements: [Empty, Empty] })"},
        {Variant(Array::list({Variant(int64_t{1}), Variant("x")})), "Array([Integer(1), Str(\"x\")])"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.v), c.text);
}

TEST(ExcelErrorText, Literals) {
    const std::pair<ExcelError, const char*> cases[] = {
        {ExcelError::DivZero, "#DIV/0!"}, {ExcelError::NA, "#N/A"},   {ExcelError::Value, "#VALUE!"},
        {ExcelError::Ref, "#REF!"},       {ExcelError::Name, "#NAME?"}, {ExcelError::Num, "#NUM!"},
        {ExcelError::Null, "#NULL!"},
    };
    // Each literal must lead back to the value it came from. The match is exact, as the refused
    // texts below show: another case, a missing mark or a space on either side is enough to fail,
    // so callers must trim first if they want leniency.
    for (auto [e, lit] : cases) {
        EXPECT_EQ(error_literal(e), lit);
        EXPECT_EQ(error_from_str(lit), e);
    }
    for (const char* bad : {"#div/0!", "#DIV/0", " #N/A", "#N/A ", ""}) EXPECT_FALSE(error_from_str(bad)) << bad;
}

TEST(VbaArrayBounds, SizesAndIndexes) {
    EXPECT_EQ(VbaArray::new_zeroed({{1, 5'000'000}, {1, 2}})->elements.size(), 10'000'000u);
    EXPECT_EQ(VbaArray::new_zeroed({}).error(), "array must have at least one dimension");
    // Budgets are the callers'; only a size no allocation could give is
    // refused here, an early dimension before a later empty one too.
    const std::string too_large = "array is too large to allocate (more than " +
                                  std::to_string(std::vector<verdamo_types::Variant>().max_size()) + " elements)";
    // This extent is 2^64 elements, one more than an unsigned 64-bit count can hold. Computed as
    // upper - lower + 1 with wrapping it would come out as 0 and pass for an empty array.
    EXPECT_EQ(VbaArray::new_zeroed({{INT64_MIN, INT64_MAX}}).error(), too_large);
    EXPECT_EQ(VbaArray::new_zeroed({{INT64_MIN, INT64_MAX}, {1, 0}}).error(), too_large);

    // An upper bound one below the lower is a valid empty dimension, 4 - 5 + 1 = 0 elements, not
    // an error. Even its own lower bound is then out of range.
    auto empty = VbaArray::new_zeroed({{5, 4}}).value();
    EXPECT_TRUE(empty.elements.empty());
    EXPECT_EQ(empty.get({5}).error(), "Subscript out of range");

    // Bounds may be negative: -2 to 2 holds 2 - (-2) + 1 = 5 elements, and the lower bound maps to
    // offset 0.
    auto neg = VbaArray::new_zeroed({{-2, 2}}).value();
    EXPECT_EQ(neg.elements.size(), 5u);
    EXPECT_EQ(neg.linear_index({-2}).value(), 0u);

    // The last subscript varies fastest. With extents 2 and 3, (2, 1) lies at (2 - 1) * 3 + (1 -
    // 0) = 4; with the first one fastest it would be 3. Code that fills elements directly depends
    // on this order.
    EXPECT_EQ(VbaArray::linear_index_for({{1, 2}, {0, 2}}, {2, 1}).value(), 4u);
    auto two = VbaArray::new_zeroed({{1, 2}, {7, 9}}).value();
    // Dimensions are numbered from 1, so 0 is refused as well as 3 on a two-dimensional array.
    EXPECT_FALSE(two.lbound(0).ok());
    EXPECT_FALSE(two.lbound(3).ok());
    EXPECT_EQ(two.lbound(2).value(), 7);
    EXPECT_EQ(two.ubound(2).value(), 9);
    // from_vec builds one dimension counted from 0, so three values give bounds 0 to 2. Passing
    // two subscripts to it fails with the same message as a bad index. An empty vector gets the
    // bounds 0 to -1.
    auto one = VbaArray::from_vec({Variant(), Variant(), Variant()});
    EXPECT_EQ(one.ubound(1).value(), 2);
    EXPECT_EQ(one.lbound(1).value(), 0);
    EXPECT_EQ(one.get({1, 1}).error(), "Subscript out of range");
    EXPECT_EQ(VbaArray::from_vec({}).bounds[0].upper, -1);
}

TEST(A1, CellAddresses) {
    struct Case {
        const char* text;
        std::optional<CellAddr> want;
    };
    // CellAddr holds the row first, then the column. Columns are base 26 without a zero: XFD is 24
    // * 676 + 6 * 26 + 4 = 16384. Letters are upper-cased by Unicode rules first, so "ß" becomes
    // "SS", 19 * 26 + 19 = 513. Row 0 and rows past the sheet's last do parse, up to the 32-bit
    // limit, so a result is not yet a cell that exists.
    const Case cases[] = {
        {"b7", CellAddr{7, 2}},   {" B7 ", CellAddr{7, 2}},  {"B07", CellAddr{7, 2}},
        {"AA1", CellAddr{1, 27}}, {"XFD1048576", CellAddr{1048576, 16384}},
        {"A0", CellAddr{0, 1}},   {"A007", CellAddr{7, 1}},  {"A", std::nullopt},
        {"1", std::nullopt},      {"", std::nullopt},        {"A1B", std::nullopt},
        {"A1.5", std::nullopt},   {"12B", std::nullopt},     {"A99999999999", std::nullopt},
        {"A4294967295", CellAddr{4294967295u, 1}},
        {"A+1", CellAddr{1, 1}},  {"A-1", std::nullopt},    {"$A1", std::nullopt},
        {"+1", std::nullopt},     {"A++1", std::nullopt},   {"ß1", CellAddr{1, 513}},
        {"é1", std::nullopt},     {"ZZZZZZZZ1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cell_addr(c.text), c.want) << c.text;
}

TEST(A1, RangeAddresses) {
    struct Case {
        const char* text;
        std::optional<RangeAddr> want;
    };
    // The corners stay in the order written: "B2:A1" is not turned round, so code needing the top
    // left must sort them itself. A single cell becomes a range with both corners equal, and
    // spaces around the colon are ignored.
    const Case cases[] = {
        {"A1:B2", RangeAddr{{1, 1}, {2, 2}}}, {"B2:A1", RangeAddr{{2, 2}, {1, 1}}},
        {"C5", RangeAddr{{5, 3}, {5, 3}}},    {"A1 : B2", RangeAddr{{1, 1}, {2, 2}}},
        {"A1:", std::nullopt},                {":B2", std::nullopt},
        {"A1:B2:C3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_range_addr(c.text), c.want) << c.text;
}

TEST(A1, ColumnLetters) {
    // The cases sit where the length changes: 26 is Z and 27 is AA, 702 = 26 * 26 + 26 is ZZ and
    // 703 is AAA. Column 0 gives an empty text rather than failing.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""}, {1, "A"}, {26, "Z"}, {27, "AA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {18278, "ZZZ"}};
    for (auto [n, s] : cases) EXPECT_EQ(xlsx_col_letters(n), s);
}

TEST(Dates, Serials) {
    // Serial 60 is a day that never existed, which puts 1 March 1900 at 61 and shifts everything
    // after it by one. Serial 0 shows as day 00. Outside 0 to 2958465 the bare number is shown
    // instead of a date.
    const std::pair<int64_t, const char*> cases[] = {
        {1, "1900-01-01"},  {59, "1900-02-28"},     {60, "1900-02-29"},   {61, "1900-03-01"},
        {62, "1900-03-02"}, {0, "1900-01-00"},      {367, "1901-01-01"},  {45292, "2024-01-01"},
        {36585, "2000-02-29"}, {2958465, "9999-12-31"}, {-1, "-1"},       {2958466, "2958466"},
    };
    for (auto [s, t] : cases) EXPECT_EQ(serial_to_display(s), t) << s;
    // Converting there and back must return the same serial, notably on both sides of the extra
    // day at 60.
    for (int64_t s : {1, 59, 60, 61, 62, 367, 36585, 45292, 2958465}) {
        auto ymd = serial_to_ymd(s).value();
        EXPECT_EQ(ymd_to_serial(ymd.year, ymd.month, ymd.day), s);
    }
}

TEST(Numbers, ParseRefusesSpecials) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // Overflow and underflow differ: 1e400 is refused, as no finite double holds it, while 1e-400
    // reads as 0. One leading sign is allowed, but the text must be used up to its end, so even a
    // trailing space refuses it.
    const Case cases[] = {
        {"1.5", 1.5},         {"+2", 2.0},          {"-3e2", -300.0},        {".5", 0.5},
        {"1e-400", 0.0},      {"inf", std::nullopt}, {"-Infinity", std::nullopt}, {"NaN", std::nullopt},
        {"+nan", std::nullopt}, {"1e400", std::nullopt}, {"", std::nullopt},     {"+-1", std::nullopt},
        {"0x10", std::nullopt}, {"1.5 ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.want) << c.text;
}

// Numbers as text joins show them: 15 significant digits, scientific past them.
TEST(Numbers, GeneralText) {
    // Rounding to 15 digits comes before the choice of form: sixteen nines round up to 1E+16. A
    // whole number of 15 digits stays plain and 1e15, with 16, turns scientific. Small values stay
    // plain as far as 0.000000001, while 1.5e-10 does not. Negative zero loses its sign here,
    // unlike in the display text.
    const std::pair<double, const char*> cases[] = {
        {1.0 / 3, "0.333333333333333"}, {0.1 + 0.2, "0.3"}, {1e20, "1E+20"},
        {123456789012345678.0, "1.23456789012346E+17"}, {999999999999999.0, "999999999999999"},
        {1e15, "1E+15"}, {9999999999999999.0, "1E+16"}, {-2.5, "-2.5"}, {-0.0, "0"}, {0.0001, "0.0001"},
        {1e-9, "0.000000001"}, {1.5e-10, "1.5E-10"}, {1e100, "1E+100"}, {123456.7890123456789, "123456.789012346"},
        {12345678901234.5, "12345678901234.5"}, {4.0, "4"}, {1e-300, "1E-300"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(verdamo_types::format_general(v), want) << v;
}

// Numbers compare as their 15-significant-digit values, and a sum whose
// addends cancel within that precision is 0.
TEST(Numbers, FifteenDigitComparison) {
    // 11:19:19 as a part of a day, 40759 / 86400. The quotient has more digits than a double's 15
    // reliable ones, so it differs in bits from the typed decimal it is compared with.
    const double time = (11 * 3600 + 19 * 60 + 19) / 86400.0;
    const struct {
        double a, b;
        int want;
    } cases[] = {
        {0.1 + 0.2, 0.3, 0},
        {1 - 0.9, 0.1, 0},
        {time, 0.471747685185185, 0},
        {1 + 4e-15, 1, 0},    // past the 15th digit
        {1 + 1e-14, 1, 1},    // the 15th digit differs
        {0.3, 0.30000000000001, -1},
        {1e15, 1e15 + 1, 0},  // 16 digits show as 15
        {2, 3, -1},
        {-2, -3, 1},
        {0, 1e-300, -1},
        {-1e-300, 0, -1},
        {5e-324, 0, 1},
        {INFINITY, 1e308, 1},
        {-INFINITY, -INFINITY, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_15_digits(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so an order that favours one side fails even
        // where the first check passes.
        EXPECT_EQ(compare_15_digits(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(round_15_digits(0.1 + 0.2), 0.3);
    EXPECT_EQ(round_15_digits(1.0 / 3), 0.333333333333333);
    EXPECT_EQ(round_15_digits(-2.675), -2.675);
    EXPECT_EQ(round_15_digits(123456789012345678.0), 123456789012346000.0);

    // Two addends cancel when their sizes agree to 15 digits, even if the plain sum is far from
    // tiny: 1e15 + 0.25 less 1e15 is 0, not 0.25. Where they do not cancel, the ordinary double
    // sum must come back unchanged.
    const struct {
        double x, y, want;
    } sums[] = {
        {0.1 + 0.2, -0.3, 0},
        {1 - 0.9, -0.1, 0},
        {1e15 + 0.25, -1e15, 0},
        {0.3, -0.30000000000001, 0.3 - 0.30000000000001},  // apart at the 15th digit
        {0.1 + 0.2 - 0.3, 0, 0.1 + 0.2 - 0.3},              // nothing to cancel against 0
        {0.5, 0.25, 0.75},
        {2, -2, 0},
    };
    for (const auto& c : sums) EXPECT_EQ(cancelling_sum(c.x, c.y), c.want) << c.x << " + " << c.y;
}

TEST(Numbers, LastSumCancelsBelowEightUnitsInTheLastPlace) {
    // The difference of two numbers k units apart in the last place of the
    // larger one is 0 for k below 8 and stays from 8 on, in either order and
    // sign, at every magnitude.
    for (const double base : {1534.5305191986517, 0.3, 123456.789, 7.5e-9, 3.0e15}) {
        // frexp writes base as m * 2^e with m from 0.5 up to 1, and a double has 53 significant
        // bits, so one unit in the last place is 2^(e - 53). For 0.3, e is -1 and the unit is
        // 2^-54.
        int e = 0;
        std::frexp(base, &e);
        const double ulp = std::ldexp(1.0, e - 53);
        // Moves down one representable number per round, so it lies exactly k units under base.
        // This holds only while no power of two is crossed, where the step would halve; a new base
        // must keep ten units clear of one below it.
        double below = base;
        for (int k = 0; k <= 10; ++k) {
            const double want = k < 8 ? 0.0 : k * ulp;
            EXPECT_EQ(cancelling_sum(base, -below), want) << base << " less " << k << " units";
            EXPECT_EQ(cancelling_sum(-below, base), want) << base << " less " << k << " units";
            EXPECT_EQ(cancelling_sum(below, -base), -want) << base << " less " << k << " units";
            EXPECT_EQ(cancelling_sum(-base, below), -want) << base << " less " << k << " units";
            below = std::nextafter(below, 0.0);
        }
    }
    // 16 units apart: the difference stays (3.64E-12).
    EXPECT_EQ(cancelling_sum(1534.5305191986517, -1534.530519198648), 1534.5305191986517 - 1534.530519198648);
    // Checks the size on its own: at 1534.5 a unit is 2^-42, about 2.27e-13, and 16 of them make
    // 3.64e-12.
    EXPECT_NEAR(cancelling_sum(1534.5305191986517, -1534.530519198648), 3.64e-12, 1e-14);
    // Addends of one sign never cancel; the smallest numbers keep their steps.
    EXPECT_EQ(cancelling_sum(5e-324, 0.0), 5e-324);
    // Below the normal range the step is fixed at about 4.94e-324. These two lie some 20 steps
    // apart, over the limit of 8, so their difference has to stay.
    EXPECT_EQ(cancelling_sum(1e-310, -9.99999999999e-311), 1e-310 - 9.99999999999e-311);
    EXPECT_TRUE(std::isinf(cancelling_sum(INFINITY, 1.0)));
    // Opposite infinities have equal sizes but must not count as cancelling; the sum stays NaN,
    // not 0.
    EXPECT_TRUE(std::isnan(cancelling_sum(INFINITY, -INFINITY)));
}

TEST(Numbers, SaturatingAndChecked) {
    // The saturating conversions give a result for any double: NaN becomes 0 and values out of
    // range stop at the nearest limit. The whole_ and checked_ functions below return no value
    // instead of a changed one.
    EXPECT_EQ(sat_f64_to_i64(std::nan("")), 0);
    EXPECT_EQ(sat_f64_to_i64(1e300), INT64_MAX);
    EXPECT_EQ(sat_f64_to_i64(-1e300), INT64_MIN);
    EXPECT_EQ(sat_f64_to_u32(-5), 0u);
    // 2^63 is past int64; -2^63 is its least.
    EXPECT_FALSE(whole_to_i64(9223372036854775808.0));
    EXPECT_EQ(whole_to_i64(-9223372036854775808.0), INT64_MIN);
    EXPECT_FALSE(whole_to_i64(1.5));
    EXPECT_FALSE(checked_add(INT64_MAX, 1));
    EXPECT_EQ(checked_mul(3, 4), 12);
}

TEST(Unicode, CaseTrimAndCount) {
    // Upper-casing can lengthen a text, so sizes or offsets taken before it do not hold
    // afterwards.
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(sheet_key("Données"), "données");
    EXPECT_EQ(trim_ws("\u00a0\u3000 ab \u2003"), "ab");
    // Counts and positions are in code points, not bytes: "héllo" takes 6 bytes but counts 5.
    EXPECT_EQ(cp_count("héllo"), 5u);
    EXPECT_EQ(cp_substr("héllo", 1, 3), "éll");
    EXPECT_TRUE(is_alphabetic(U'é'));
    EXPECT_FALSE(is_alphabetic(U'1'));
    EXPECT_TRUE(is_numeric(U'٣'));
    EXPECT_FALSE(utf8_valid("\xff"));
    // ASCII runs are skipped a word at a time; a bad byte at any offset still fails.
    for (size_t at = 0; at < 20; ++at) {
        std::string s(20, 'a');
        s[at] = '\xff';
        EXPECT_FALSE(utf8_valid(s)) << at;
        s.replace(at, 1, "\xC3\xA9");
        EXPECT_TRUE(utf8_valid(s)) << at;
        s.resize(at + 1);  // lead byte with its continuation cut off
        EXPECT_FALSE(utf8_valid(s)) << at;
    }
    // Longer runs go thirty-two bytes at a time: the same, past two blocks.
    for (size_t at = 0; at < 72; ++at) {
        // 72 bytes are two blocks of 32 and a tail of 8. The three-byte character put in at offset
        // 31 fills bytes 31 to 33, so it also has to be accepted across a block edge.
        std::string s(72, 'a');
        s[at] = '\x80';
        EXPECT_FALSE(utf8_valid(s)) << at;
        s.replace(at, 1, "\xE2\x82\xAC");
        EXPECT_TRUE(utf8_valid(s)) << at;
    }
    EXPECT_EQ(utf8_sanitize("a\xff"), "a\uFFFD");
}

TEST(Unicode, TextOrder) {
    const struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        // Spaces and punctuation, then symbols, then digits, then letters.
        {"|", "a", -1},
        {"!", "1", -1},
        {" ", "!", -1},
        {"$", "0", -1},
        {"9", "a", -1},
        {"10", "9", -1},  // texts, not numbers
        {"x-y-z", "|", 1},
        // Case ignored; equal only where the operators' equality holds.
        {"a", "A", 0},
        {"ÉTÉ", "été", 0},
        {"B", "a", 1},
        {"ab", "ABC", -1},
        // Accented letters with their base letter, after it.
        {"é", "f", -1},
        {"e", "é", -1},
        {"é", "ez", -1},
        {"Äpfel", "Birne", -1},
        // Apostrophes and hyphens count only between otherwise equal texts,
        // the one holding them last.
        {"co-op", "coop", 1},
        {"co-op", "cooq", -1},
        {"it's", "its", 1},
        {"it's", "itt", -1},
        {"a-b", "a--b", -1},
        // Ties the collation cannot see stay apart by code point.
        {"a\x01", "a", 1},
        {"ß", "ss", 1},
        {"", "", 0},
        {"", " ", -1},
    };
    // The result is compared for exactly -1, 0 or 1, not just its sign, and the swapped call must
    // give the opposite.
    for (const auto& c : cases) {
        EXPECT_EQ(collate_text(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(collate_text(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
    // ASCII texts are ordered from a table of the collator's weights: the same
    // answers as the collator itself, control characters, case pairs and
    // prefixes included.
    std::mt19937 rng(82);
    // Drawing mostly from this short list makes near ties frequent, such as pairs differing only
    // in case or a hyphen. One character in three comes from the whole ASCII range, NUL included.
    // The fixed seed makes a failure repeat.
    const std::string common = "aAbBzZ09 !-'_|~\t\x01\x7f";
    auto random_ascii = [&] {
        std::string s(rng() % 6, ' ');
        for (char& ch : s) ch = rng() % 3 ? common[rng() % common.size()] : char(rng() % 128);
        return s;
    };
    // In every fourth round b is a with up to five characters added, since independent texts would
    // seldom be prefixes of each other. An empty addition also tests equal texts.
    for (int i = 0; i < 20000; ++i) {
        const std::string a = random_ascii();
        const std::string b = i % 4 ? random_ascii() : a + random_ascii();
        ASSERT_EQ(collate_text(a, b), collate_text_unicode(a, b)) << testing::PrintToString(a) << " vs "
                                                                  << testing::PrintToString(b);
    }
    // Bytes that are no UTF-8 compare without failing, and consistently.
    EXPECT_EQ(collate_text("a\xff", "a\xff"), 0);
    EXPECT_EQ(collate_text("a\xff", "b"), -collate_text("b", "a\xff"));
}

TEST(Spill, Contains) {
    // The rectangle starts at (2, 3) and spans 2 by 1, so it covers 2 and 3 in the first
    // coordinate and 4 is just outside. With a span of 0 it contains nothing, not even its own
    // corner.
    SpillRect r{2, 3, 2, 1};
    EXPECT_TRUE(r.contains(3, 3));
    EXPECT_FALSE(r.contains(4, 3));
    EXPECT_FALSE((SpillRect{1, 1, 0, 5}).contains(1, 1));
}

TEST(Dates, EverySerialMatchesAPlainCalendarWalk) {
    // Independent reference: walk the calendar one day at a time from
    // 1899-12-31, through the fictitious 1900-02-29 (serial 60).
    int y = 1899;
    // Starts on the last day of 1899 because the loop steps before it compares: the first round
    // rolls over to 1 January 1900, serial 1.
    unsigned m = 12, d = 31;
    for (int64_t s = 1; s <= MAX_DATE_SERIAL; ++s) {
        if (++d > (y == 1900 && m == 2 ? 29 : days_in_month(y, m))) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        auto ymd = serial_to_ymd(s).value();
        ASSERT_EQ(ymd, (Ymd{y, m, d})) << s;
    }
}

// The error number survives the trip through a message only at its end, in
// the one form os_error_text writes; anything else is an ordinary message.
TEST(OsErrors, NumberReadBackFromTheMessageEnd) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    struct Case {
        std::string message;
        std::optional<int> number;
        std::string text;
    };
    // Only the closing "(os error N)" is taken off; any words before the system's own text stay in
    // the result. A number that is missing, negative or too large for an int makes the whole
    // message ordinary.
    const Case cases[] = {
        {"cannot create temporary output: " + os_error_text(13), 13, "cannot create temporary output: Permission denied"},
        {os_error_text(21), 21, "Is a directory"},
        {"x (os error 2) and more", std::nullopt, ""},
        {"x (os error )", std::nullopt, ""},
        {"x (os error -2)", std::nullopt, ""},
        {"x (os error 99999999999)", std::nullopt, ""},
        {"READER_TIMEOUT: workbook read exceeded its deadline", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto parts = split_os_error(c.message);
        // Stops the test here on a mismatch, since the number is read from both optionals below.
        // Rows without a number end at the continue, so their text is not compared.
        ASSERT_EQ(parts.has_value(), c.number.has_value()) << c.message;
        if (!parts) continue;
        EXPECT_EQ(parts->number, *c.number) << c.message;
        EXPECT_EQ(parts->text, c.text) << c.message;
    }
}
