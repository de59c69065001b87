/*
 * Checks the small helper functions behind sheet operations: near-miss name matching, address
 * writing and parsing, turning values into cell indexes, column letters, an XML attribute scan and
 * the sheet name rules. No workbook is built; literals go in and the result is compared, mostly
 * through tables of cases. Where a helper can fail, the exact error text is compared as well, so a
 * changed wording fails here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reader/sheet_name.h"
#include "vm/model/address_helpers.h"

using namespace vm;
using verdamo_types::Variant;

TEST(VmSheetsHelpers, ClosestMatchThresholdsAndTies) {
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        std::optional<std::string> want;
    };
    // Distances are taken after lower-casing: Sheet2 against sheet1 is one edit, not two, and ÄBC
    // against äbd is one although all three characters differ as written.
    const Case cases[] = {
        {"Sheet2", {"sheet1", "data"}, "sheet1"},
        {"zzzzzz", {"sheet1"}, std::nullopt},
        {"abcd", {"abce", "abcf"}, "abce"},        // tie: the earlier wins
        {"abcdef", {"xyzdef"}, "xyzdef"},          // 6 characters: 3 edits allowed
        {"abcdef", {"xyzwef"}, std::nullopt},      // 4 edits
        {"abcde", {"xyzde"}, std::nullopt},        // 5 characters: only 2 edits
        {"abcde", {"xyCde"}, "xyCde"},             // returned as given, compared lower-cased
        {"ÄBC", {"äbd"}, "äbd"},                   // Unicode lower-casing and characters
        {"x", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(closest_match(c.name, c.candidates), c.want) << c.name;
    EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
    // Each of these characters takes three bytes in UTF-8, so a distance over bytes would be 3 and
    // not 1.
    EXPECT_EQ(levenshtein("日本", "日本語"), 1u);
}

TEST(VmSheetsHelpers, RangeAddressAndMultiAreaParsing) {
    EXPECT_EQ(range_address({Rect{1, 1, 1, 1}}), "$A$1");
    // Rect holds first row, first column, last row, last column, so {5, 3, 5, 3} is C5. A
    // rectangle of one cell is written without a colon.
    EXPECT_EQ(range_address({Rect{1, 1, 2, 2}, Rect{5, 3, 5, 3}}), "$A$1:$B$2,$C$5");
    EXPECT_EQ(range_address({}), "");

    auto two = parse_multi_area_addr("A1:B2, C3");
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (std::vector<Rect>{Rect{1, 1, 2, 2}, Rect{3, 3, 3, 3}}));
    auto reversed = parse_multi_area_addr("B2:A1");
    ASSERT_TRUE(reversed);
    // The corners keep the order of the text, so first_row can be larger than last_row, and users
    // of a parsed area must not assume otherwise.
    EXPECT_EQ(reversed->front(), (Rect{2, 2, 1, 1}));
    for (const char* bad : {"A1,,B2", "", "A1,", "A", "A1:B"}) EXPECT_FALSE(parse_multi_area_addr(bad)) << bad;

    // "$" signs, and whole columns and rows (either order, within the sheet).
    struct Case {
        const char* text;
        std::optional<Rect> want;
    };
    // Whole columns become rows 1 to 1048576 and whole rows become columns 1 to 16384. XFE would
    // be column 16385 and is refused, as is row 1048577.
    const Case cases[] = {
        {"$A$1", Rect{1, 1, 1, 1}},          {"$B2:C$5", Rect{2, 2, 5, 3}},
        {"B:B", Rect{1, 2, 1048576, 2}},     {"$D:$B", Rect{1, 2, 1048576, 4}},
        {"1:3", Rect{1, 1, 3, 16384}},       {"$5:$5", Rect{5, 1, 5, 16384}},
        {"XFD:XFD", Rect{1, 16384, 1048576, 16384}},
        {"XFE:XFE", std::nullopt},           {"0:1", std::nullopt},
        {"1048577:1048577", std::nullopt},   {"B:3", std::nullopt},
        {"B", std::nullopt},                 {"3", std::nullopt},
        {"A1:B", std::nullopt},              {"$", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_area_addr(c.text), c.want) << c.text;
    EXPECT_EQ(*parse_multi_area_addr("A:A,2:2"), (std::vector<Rect>{Rect{1, 1, 1048576, 1}, Rect{2, 1, 2, 16384}}));
}

TEST(VmSheetsHelpers, CellIndexFromValues) {
    struct Case {
        Variant value;
        std::optional<uint32_t> want;
        std::string message;
    };
    const std::string zero = "Cell row must be a positive integer, got 0";
    // Empty counts as 0 and true as -1, so both fail the positive check. 1e12 is clamped to the
    // 32-bit maximum and succeeds, so a good result does not prove that the row lies on a sheet.
    const Case cases[] = {
        {Variant(2.0), 2u, ""},
        {Variant(int64_t(7)), 7u, ""},
        {Variant(std::string("3")), 3u, ""},
        {Variant(1e12), 4294967295u, ""},
        {Variant(int64_t(0)), std::nullopt, zero},
        {Variant(), std::nullopt, zero},
        {Variant(2.5), std::nullopt, "Cell row must be a positive integer, got 2.5"},
        {Variant(int64_t(-3)), std::nullopt, "Cell row must be a positive integer, got -3"},
        {Variant(true), std::nullopt, "Cell row must be a positive integer, got -1"},
        {Variant(std::string("x")), std::nullopt, "Cannot convert 'x' to number"},
        {Variant(std::string("inf")), std::nullopt, "Cannot convert 'inf' to number"},
        {Variant(verdamo_types::ExcelError::NA), std::nullopt, "#N/A"},
    };
    for (const auto& c : cases) {
        auto r = to_cell_index(c.value, "row");
        if (c.want) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *c.want);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.message);
        }
    }
}

TEST(VmSheetsHelpers, ColumnLetters) {
    // The letters have no zero digit: 702 is 26 * 26 + 26, hence ZZ, and 703 is 676 + 26 + 1,
    // hence AAA.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""}, {1, "A"}, {26, "Z"}, {27, "AA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& [n, want] : cases) EXPECT_EQ(column_letters(n), want) << n;
}

TEST(VmSheetsHelpers, XmlAttributeValue) {
    struct Case {
        const char* xml;
        const char* name;
        std::optional<std::string> want;
    };
    // The name must match as a whole, without a prefix, and entities stay undecoded. The scan does
    // not stop at the end of the tag: a bare codeName is passed over and the one in the following
    // text is found.
    const Case cases[] = {
        {"<sheetPr codeName = 'Sheet1'>", "codeName", "Sheet1"},
        {"<sheetPr mycodeName=\"x\" codeName=\"Real\"/>", "codeName", "Real"},
        {"<sheetPr x:codeName=\"ns\" codeName=\"plain\"/>", "codeName", "plain"},
        {"<a codeName2=\"x\"/>", "codeName", std::nullopt},
        {"<a codeName>codeName=\"later\"</a>", "codeName", "later"},
        {"<a codeName=\"a&amp;b\"/>", "codeName", "a&amp;b"},
        {"<a codeName=\"open", "codeName", std::nullopt},
        {"<a codeName=bare/>", "codeName", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_attr_value(c.xml, c.name), c.want) << c.xml;
}

TEST(VmSheetsHelpers, SheetNameRules) {
    EXPECT_TRUE(reader::check_sheet_name_rules("Sales 2024").ok());
    EXPECT_TRUE(reader::check_sheet_name_rules(std::string(31, 'x')).ok());
    // 31 characters, more bytes: the limit counts characters.
    EXPECT_TRUE(reader::check_sheet_name_rules("ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖ").ok());
    const std::string long_name(32, 'x');
    EXPECT_EQ(reader::check_sheet_name_rules(long_name).error(),
              "worksheet name exceeds the 31-character limit: " + long_name);
    // One such character is enough, and the message repeats the whole name.
    for (const char* bad : {"a*b", "a/b", "a:b", "a?b", "a[b", "a\\b", "a]b"}) {
        EXPECT_EQ(reader::check_sheet_name_rules(bad).error(),
                  std::string("worksheet name contains a forbidden character: ") + bad);
    }
}
