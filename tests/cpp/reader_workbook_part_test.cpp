// Workbook part: sheet declarations and their checks, the 1904 flag, shared
// strings and defined names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/workbook_part.h"

using namespace reader;

namespace {

// Feeds literal XML to the functions that read a workbook part and compares what comes back,
// either parsed values or the exact error text. Sheets and shared strings have an extraction step
// and separate validators, so each is tested on its own, while defined names report their limits
// from the extraction itself. Failures travel in result objects with ok() and error(), so
// rewording a message breaks a test. The two helpers only build input, and the tests share no
// state.
SheetDecl decl(std::string name, std::string rid, std::optional<std::string> id = {},
               std::optional<std::string> state = {}) {
    return SheetDecl{std::move(name), std::move(rid), std::move(id), std::move(state)};
}

// n counts whole pieces, so a multi-byte character is never split; zero gives an empty string.
std::string repeat_utf8(const char* piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

// An end tag is rejected even with nothing between the tags, and a prefixed sheet element is
// checked like a plain one. Extraction is more forgiving: it leaves out the sheet without a
// relationship id that the element check reports.
TEST(ReaderWorkbookPart, SheetElementsAndDeclarations) {
    EXPECT_EQ(validate_workbook_sheet_elements("<sheets><sheet name=\"A\" r:id=\"rId1\"></sheet></sheets>").error(),
              "worksheet element must be self-closing");
    EXPECT_EQ(validate_workbook_sheet_elements("<x:sheet r:id=\"rId1\"/>").error(),
              "worksheet is missing its name attribute");
    EXPECT_EQ(validate_workbook_sheet_elements("<sheet name=\"A\"/>").error(),
              "worksheet is missing its relationship id");
    const std::string wb =
        "<workbook><sheets><sheet name=\"B &amp; C\" sheetId=\"2\" r:id=\"rId2\" state=\"hidden\"/>"
        "<sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"NoId\"/></sheets></workbook>";
    // Order follows the document, &amp; is decoded, and an absent sheetId or state stays nullopt
    // instead of becoming an empty string.
    EXPECT_EQ(xlsx_workbook_sheets(wb),
              (std::vector<SheetDecl>{decl("B & C", "rId2", "2", "hidden"), decl("A", "rId1")}));
}

TEST(ReaderWorkbookPart, SheetListChecks) {
    // These 31 characters take 62 bytes, so the case passes only if the limit counts characters;
    // adding one x makes 32 and fails.
    const std::string ok31 = repeat_utf8("\xC3\xA9", 31);  // 31 two-byte characters
    // Names compare without regard to case but with their spaces, so "Data" and "DATA" clash while
    // "Data" and "Data " do not. A sheetId must lie in 1 to 4294967295 and may carry a plus sign.
    // Its duplicates are not found by number: "+1" beside "1" passes, "3" beside "3" fails. States
    // are case-sensitive.
    struct Case {
        std::vector<SheetDecl> sheets;
        std::string error;  // empty: passes
    } cases[] = {
        {{decl(ok31, "r1")}, ""},
        {{decl(ok31 + "x", "r1")}, "worksheet name exceeds the 31-character limit: " + ok31 + "x"},
        {{decl("  ", "r1")}, "worksheet name must not be empty"},
        {{decl("a[b", "r1")}, "worksheet name contains a forbidden character: a[b"},
        {{decl("A", "")}, ""},  // resolved like any other id
        {{decl("Data", "r1"), decl("DATA", "r2")}, "duplicate worksheet name is not allowed: DATA"},
        {{decl("Data", "r1"), decl("Data ", "r2")}, ""},
        {{decl("A", "r1"), decl("B", "r1")}, "duplicate worksheet relationship reference is not allowed: r1"},
        {{decl("A", "r1", "0")}, "invalid worksheet sheetId is not allowed: 0"},
        {{decl("A", "r1", "-1")}, "invalid worksheet sheetId is not allowed: -1"},
        {{decl("A", "r1", "1.0")}, "invalid worksheet sheetId is not allowed: 1.0"},
        {{decl("A", "r1", " 1")}, "invalid worksheet sheetId is not allowed:  1"},
        {{decl("A", "r1", "4294967296")}, "invalid worksheet sheetId is not allowed: 4294967296"},
        {{decl("A", "r1", "+7"), decl("B", "r2", "4294967295")}, ""},
        {{decl("A", "r1", "+1"), decl("B", "r2", "1")}, ""},
        {{decl("A", "r1", "3"), decl("B", "r2", "3")}, "duplicate worksheet sheetId is not allowed: 3"},
        {{decl("A", "r1", {}, "Hidden")}, "invalid worksheet state is not allowed: Hidden"},
        {{decl("A", "r1", {}, "veryHidden")}, ""},
    };
    for (const Case& c : cases) {
        auto r = validate_workbook_sheets(c.sheets);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.sheets[0].name << ": " << r.error();
        } else {
            // Stops the test if the list was accepted, so error() is compared only for a real
            // failure.
            ASSERT_FALSE(r.ok()) << c.error;
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The limit is inclusive: 4096 sheets pass and 4097 is the first count refused.
    EXPECT_TRUE(validate_workbook_model_count(4096).ok());
    EXPECT_EQ(validate_workbook_model_count(4097).error(), "workbook has too many sheets (4097; maximum is 4096)");
}

TEST(ReaderWorkbookPart, Date1904Values) {
    // "True" reads as false although "true" and "TRUE" are accepted, so a case-insensitive
    // comparison would break this table.
    struct Case {
        const char* value;
        bool expected;
    } cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"True", false}, {"yes", false}, {"0", false}};
    for (const Case& c : cases) {
        std::string wb = std::string("<workbook><workbookPr date1904=\"") + c.value + "\"/></workbook>";
        EXPECT_EQ(xlsx_workbook_date1904(wb), c.expected) << c.value;
    }
    EXPECT_FALSE(xlsx_workbook_date1904("<workbook><sheets/></workbook>"));
}

TEST(ReaderWorkbookPart, SharedStrings) {
    // Escapes are decoded once: _x005F_ becomes an underscore, and the _x0041_ this leaves behind
    // must not turn into "A". The halves D83D and DE00 join into one four-byte character, whereas
    // a lone D800 has no partner and stays as written.
    const std::string sst =
        "<sst><si><t>a</t><r><t>b</t></r></si><si><t/></si><si/><si><t>c</t><rPh><t>d</t></rPh></si>"
        "<si><t>a_x0001_b</t></si><si><t>keep_x005F_x0041_</t></si><si><t>_xD83D__xDE00_</t></si>"
        "<si><t>lone_xD800_</t></si>"
        // A phonetic reading is no part of the text: 東京 read トウキョウ.
        "<si><r><t>\xE6\x9D\xB1</t></r><r><t>\xE4\xBA\xAC</t></r><rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x88</t></rPh>"
        "<phoneticPr fontId=\"1\"/></si><si><rPh><t/></rPh><t>e</t></si></sst>";
    // Empty items keep their place, because cells refer to strings by index and a dropped item
    // would shift all later ones. The literal for the control character is split so that the b is
    // not read as another hex digit.
    EXPECT_EQ(xlsx_shared_strings(sst),
              (std::vector<std::string>{"ab", "", "", "c", std::string("a\x01" "b"), "keep_x0041_",
                                        "\xF0\x9F\x98\x80", "lone_xD800_", "\xE6\x9D\xB1\xE4\xBA\xAC", "e"}));
    EXPECT_TRUE(validate_shared_strings({"a", "b"}).ok());
    EXPECT_EQ(validate_shared_strings(std::vector<std::string>(1'000'001)).error(),
              "shared strings table is too large (1000001; maximum is 1000000)");
}

// Items with runs or a phonetic reading keep their inner XML as written;
// plain ones, and ones whose elements carry a prefix, have none.
TEST(ReaderWorkbookPart, SharedStringRuns) {
    const std::string bold = "<r><rPr><b/><color rgb=\"FFFF0000\"/></rPr><t>Red</t></r><r><t xml:space=\"preserve\"> rest</t></r>";
    const std::string phonetic = "<t>\xE6\x9D\xB1</t><rPh sb=\"0\" eb=\"1\"><t>\xE3\x83\x88</t></rPh><phoneticPr fontId=\"1\"/>";
    const std::string sst = "<sst><si><t>plain</t></si><si>" + bold + "</si><si/><si>" + phonetic +
                            "</si><si><x:r><x:t>p</x:t></x:r></si></sst>";
    const SharedStringTable t = xlsx_shared_string_table(sst);
    EXPECT_EQ(t.texts, (std::vector<std::string>{"plain", "Red rest", "", "\xE6\x9D\xB1", "p"}));
    // Zero means no rich entry; other values are one-based positions in rich, so the 2 of the
    // fourth item leads to rich[1].
    EXPECT_EQ(t.rich_of, (std::vector<uint32_t>{0, 1, 0, 2, 0}));
    EXPECT_EQ(t.rich, (std::vector<RichText>{{"Red rest", bold}, {"\xE6\x9D\xB1", phonetic}}));
    EXPECT_EQ(xlsx_shared_strings(sst), t.texts);
    // With no rich item the index vector is empty, not filled with zeros, so its size must be
    // checked before indexing.
    EXPECT_TRUE(xlsx_shared_string_table("<sst><si><t>a</t></si></sst>").rich_of.empty());
}

TEST(ReaderWorkbookPart, DefinedNames) {
    // A name attribute and a formula are both needed for an entry, so the nameless and the empty
    // element are skipped. The formula text is kept with its spaces and equals signs, and "+1"
    // parses as 1.
    auto decls = xlsx_defined_name_decls(
        "<workbook><definedNames><definedName name=\"Rate\">Sheet1!$A$1</definedName>"
        "<definedName name=\"Local\" localSheetId=\"+1\"> ==B2 </definedName>"
        "<definedName>skipped</definedName><definedName name=\"Empty\"/></definedNames></workbook>");
    ASSERT_TRUE(decls.ok()) << decls.error();
    EXPECT_EQ(*decls, (std::vector<XlsxDefinedName>{{"Rate", std::nullopt, "Sheet1!$A$1"}, {"Local", 1, " ==B2 "}}));
    // An empty localSheetId is an error, not the same as a missing one.
    EXPECT_EQ(xlsx_defined_name_decls("<definedName name=\"x\" localSheetId=\"\">A1</definedName>").error(),
              "invalid defined-name localSheetId");

    auto with_formula = [](size_t n) {
        return "<definedNames><definedName name=\"big\">" + std::string(n, 'A') + "</definedName></definedNames>";
    };
    EXPECT_TRUE(xlsx_defined_name_decls(with_formula(1'048'576)).ok());
    EXPECT_EQ(xlsx_defined_name_decls(with_formula(1'048'577)).error(),
              "defined-name formula is too large (more than 1048576; maximum is 1048576)");

    // The loop runs to 100'000 inclusive, which makes 100,001 elements, one past the limit. The
    // repeated name is no obstacle here.
    std::string many;
    for (int i = 0; i <= 100'000; ++i) many += "<definedName name=\"n\">1</definedName>";
    EXPECT_EQ(xlsx_defined_name_decls(many).error(),
              "defined-name table is too large (more than 100000; maximum is 100000)");
}

TEST(ReaderWorkbookPart, RawDefinedNameElements) {
    // The last definedName is never closed and is left out, which leaves three elements; the
    // prefixed one keeps its prefix in the raw XML.
    const std::string wb =
        "<workbook><definedNames><definedName name=\"a\">A1</definedName><definedName name=\"e\"/>"
        "<x:definedName name=\"b\">B2</x:definedName><definedName name=\"open\">C3</definedNames></workbook>";
    auto els = extract_defined_name_elements(wb);
    ASSERT_EQ(els.size(), 3u);
    EXPECT_EQ(els[0].xml, "<definedName name=\"a\">A1</definedName>");
    // inner_start and inner_end are offsets into the element's own xml, not into the workbook
    // text.
    EXPECT_EQ(els[0].xml.substr(els[0].inner_start, els[0].inner_end - els[0].inner_start), "A1");
    EXPECT_EQ(els[1].xml, "<definedName name=\"e\"/>");
    // A self-closing element has no content, so its inner range starts at the very end of the
    // element.
    EXPECT_EQ(els[1].inner_start, els[1].xml.size());
    EXPECT_EQ(els[2].xml.substr(els[2].inner_start, els[2].inner_end - els[2].inner_start), "B2");
    EXPECT_TRUE(extract_defined_name_elements("<workbook/>").empty());
}

TEST(ReaderWorkbookPart, StreamSharedStringRefs) {
    // An index past the table is readable (an empty text); one that is no
    // number is not.
    EXPECT_TRUE(validate_shared_string_refs_for_stream("<c t=\"s\"><v> 3 </v></c>").ok());
    EXPECT_EQ(validate_shared_string_refs_for_stream("<c t=\"s\"><v>x</v></c>").error(),
              "shared string cell refers to an invalid index");
    // An empty v has its own message, distinct from the one for text that is no number.
    EXPECT_EQ(validate_shared_string_refs_for_stream("<c t=\"s\"><v/></c>").error(),
              "shared string cell has an invalid index");
    // Only cells of type s hold an index, so the 99 of a numeric cell is not checked.
    EXPECT_TRUE(validate_shared_string_refs_for_stream("<c t=\"n\"><v>99</v></c>").ok());
}
