// Part paths, relationship and content-type readers, and cell reference texts.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/cell_refs.h"
#include "reader/package_parts.h"

using namespace reader;

namespace {

// Feeds literal paths, XML snippets and cell references to the reader's functions and compares the
// results with exact strings, maps or lists. The path tests build up from joining, normalising and
// decoding one target to the functions that look up whole relationship parts in a RawEntries map.
// The reference tests turn text into row and column pairs, format ranges back into text, then run
// the readers that extract references from XML. Tables local to each test pair inputs with wanted
// results and print the input on failure. The tests share only this prefix and the formatting
// helper below, so they can run in any order.
const std::string REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Turns a parse result into text so that one table column can hold both rejections ("none") and
// coordinates. Each corner prints row before column, so C4 appears as (4,3).
std::string show(const std::optional<RangeAddr>& r) {
    if (!r) return "none";
    return "((" + std::to_string(r->first.row) + "," + std::to_string(r->first.col) + "),(" +
           std::to_string(r->second.row) + "," + std::to_string(r->second.col) + "))";
}

}  // namespace

TEST(ReaderPaths, PartNamesAndTargets) {
    EXPECT_EQ(part_rels_name("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
    EXPECT_EQ(part_rels_name("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
    EXPECT_EQ(part_rels_name("a.xml"), "_rels/a.xml.rels");
    // The inverse direction: dropping the _rels/ folder and the file name gives the directory that
    // relative targets start from. For the package's own _rels/.rels that directory is the empty
    // string.
    EXPECT_EQ(rels_target_dir("xl/worksheets/_rels/sheet1.xml.rels"), "xl/worksheets/");
    EXPECT_EQ(rels_target_dir("xl/_rels/workbook.xml.rels"), "xl/");
    EXPECT_EQ(rels_target_dir("_rels/.rels"), "");
    EXPECT_EQ(normalize_part_path(join_rel_target("", "xl/workbook.xml")), "xl/workbook.xml");
    // The join leaves ".." in place and normalising then cancels it against "worksheets". In the
    // next check the leading slash makes the target start at the package root, so the base
    // directory is ignored.
    EXPECT_EQ(normalize_part_path(join_rel_target("xl/worksheets/", "../media/a.png")), "xl/media/a.png");
    EXPECT_EQ(normalize_part_path(join_rel_target("xl/worksheets/", "/xl/media/a.png")), "xl/media/a.png");

    struct Norm {
        const char* in;
        const char* want;
    };
    // Normalising cannot fail: a ".." with nothing left to remove is dropped, so "../../a.xml"
    // becomes "a.xml", and empty segments vanish, which turns "/" into an empty string.
    for (const Norm& c : {Norm{"xl/worksheets/../drawings/./d1.xml", "xl/drawings/d1.xml"}, Norm{"../../a.xml", "a.xml"},
                          Norm{"a//b/", "a/b"}, Norm{"/", ""}})
        EXPECT_EQ(normalize_part_path(c.in), c.want) << c.in;

    struct Target {
        const char* in;
        std::string want;
    };
    // Relative targets start from xl/. Unlike plain normalising, climbing too far is an error: in
    // "../../x.xml" the first ".." uses up "xl" and the second leaves the root. A single ".."
    // stops exactly at the root, so it reports an empty target instead.
    for (const Target& c : {Target{"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
                            Target{"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
                            Target{"//xl/./a.xml", "xl/a.xml"},
                            Target{".", "xl"},
                            Target{"../../x.xml", "worksheet relationship escapes ZIP root: ../../x.xml"},
                            Target{"/", "worksheet relationship has an empty target: /"},
                            Target{"..", "worksheet relationship has an empty target: .."}}) {
        // The result holds either a path or a message, and picking whichever is present lets one
        // column check successes and errors alike.
        auto r = resolve_xlsx_target(c.in);
        EXPECT_EQ(r.ok() ? *r : r.error(), c.want) << c.in;
    }
}

// Targets are URIs: escapes decode to the part name's bytes, and a name the
// package holds only as written (a writer that does not escape '%') is kept.
TEST(ReaderPaths, PercentEncodedTargets) {
    struct Decode {
        const char* in;
        const char* want;
    };
    // Decoding is a single pass, so "%2525" gives "%25" and not "%". Hex digits may be in either
    // case. A malformed escape stays as text without stopping later ones: "a%zz%41" becomes
    // "a%zzA". When the decoded bytes could not be a part name, the whole input comes back
    // unchanged.
    for (const Decode& c : {Decode{"../media/my%20picture.png", "../media/my picture.png"},
                            Decode{"d%C3%a9.xml", "d\u00e9.xml"}, Decode{"100%.xml", "100%.xml"},
                            Decode{"a%2", "a%2"}, Decode{"a%zz%41", "a%zzA"}, Decode{"%2525", "%25"},
                            Decode{"a%00b", "a%00b"},       // a NUL names no part
                            Decode{"x%C3.xml", "x%C3.xml"},  // half a character: no UTF-8 text
                            Decode{"", ""}})
        EXPECT_EQ(decode_part_uri(c.in), c.want) << c.in;

    // The media names set up the three lookup outcomes: "p%20q.png" exists only as written, "a
    // b.png" exists in both spellings, and "gone .png" in neither.
    const std::set<std::string> package = {"xl/drawings/d\u00e9.xml", "xl/media/p%20q.png", "xl/media/a b.png",
                                           "xl/media/a%20b.png", "xl/worksheets/s%41.xml", "xl/worksheets/s t.xml"};
    // Captures the set by reference, so the set must outlive this callback.
    const PartExists exists = [&](const std::string& n) { return package.count(n) != 0; };
    struct Part {
        const char* target;
        const char* with_package;  // resolved against `package`
        const char* alone;         // without knowing the package
    };
    // The decoded name wins if the package holds it; the literal spelling is used only when the
    // decoded one is absent and the literal one is present. "p%20q.png" takes that fallback
    // because "p q.png" is not in the set. When neither exists, as with "gone%20.png", the decoded
    // name is returned.
    for (const Part& c : {Part{"../drawings/d%C3%A9.xml", "xl/drawings/d\u00e9.xml", "xl/drawings/d\u00e9.xml"},
                          Part{"../media/p%20q.png", "xl/media/p%20q.png", "xl/media/p q.png"},
                          Part{"../media/a%20b.png", "xl/media/a b.png", "xl/media/a b.png"},  // both: the decoded
                          Part{"/xl/media/p%20q.png", "xl/media/p%20q.png", "xl/media/p q.png"},
                          Part{"../media/gone%20.png", "xl/media/gone .png", "xl/media/gone .png"}})
        EXPECT_EQ(rel_target_part("xl/worksheets/", c.target, exists), c.with_package) << c.target;
    // Escapes are decoded before the root check, so "%2E%2E" counts as ".." and cannot slip past
    // it. The message still quotes the target as it was written.
    for (const Part& c : {Part{"worksheets/s%20t.xml", "xl/worksheets/s t.xml", "xl/worksheets/s t.xml"},
                          Part{"worksheets/s%41.xml", "xl/worksheets/s%41.xml", "xl/worksheets/sA.xml"},
                          Part{"%2E%2E/%2E%2E/x.xml", "worksheet relationship escapes ZIP root: %2E%2E/%2E%2E/x.xml",
                               "worksheet relationship escapes ZIP root: %2E%2E/%2E%2E/x.xml"}}) {
        auto with = resolve_xlsx_target(c.target, exists);
        auto alone = resolve_xlsx_target(c.target);
        EXPECT_EQ(with.ok() ? *with : with.error(), c.with_package) << c.target;
        EXPECT_EQ(alone.ok() ? *alone : alone.error(), c.alone) << c.target;
    }

    // The package walks and the carried relationships find the parts alike.
    const RawEntries entries = {
        {"xl/worksheets/_rels/sheet1.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL + "/drawing\" Target=\"../drawings/d%C3%A9.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + REL + "/image\" Target=\"../media/p%20q.png\"/></Relationships>"},
        {"xl/drawings/d\u00e9.xml", ""},
        {"xl/media/p%20q.png", ""}};
    // The entry names themselves act as the package here, which is why the image resolves to its
    // literal "%20" key while the drawing resolves to its decoded one.
    EXPECT_EQ(direct_rel_targets(entries, "xl/worksheets/_rels/sheet1.xml.rels"),
              (std::set<std::string>{"xl/drawings/d\u00e9.xml", "xl/media/p%20q.png"}));
    // The kept set is matched by resolved part name and lists only the image, so the drawing
    // relationship is dropped.
    const std::vector<RelDecl> carried = carry_over_rels(entries, "xl/worksheets/_rels/sheet1.xml.rels",
                                                         "xl/worksheets/", {"xl/media/p%20q.png"}, {});
    // A carried relationship keeps its original target text, still relative and still escaped, and
    // not the resolved name used to match it.
    EXPECT_EQ(carried, (std::vector<RelDecl>{{REL + "/image", "../media/p%20q.png"}}));
}

TEST(ReaderPaths, WriterOwnedPartsAndSheetNumbers) {
    for (const char* owned : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                              "xl/styles.xml", "xl/sharedStrings.xml", "xl/worksheets/sheet7.xml"})
        EXPECT_TRUE(is_writer_owned_part(owned)) << owned;
    // Ownership of worksheets covers only .xml files directly inside xl/worksheets/. A subfolder,
    // a relationships file or a .bin sheet there does not count.
    for (const char* other : {"xl/worksheets/_rels/sheet7.xml.rels", "xl/worksheets/sub/x.xml", "xl/theme/theme1.xml",
                              "xl/worksheets/sheet1.bin"})
        EXPECT_FALSE(is_writer_owned_part(other)) << other;

    struct Case {
        const char* name;
        std::optional<uint32_t> want;
    };
    // The digits are read as a number, so leading zeros and a plus sign are accepted. 4294967296
    // is 2^32, one more than uint32_t can hold, and gives no value instead of wrapping to 0.
    for (const Case& c : {Case{"xl/worksheets/sheet12.xml", 12}, Case{"xl/worksheets/sheet007.xml", 7},
                          Case{"xl/worksheets/sheet+3.xml", 3}, Case{"xl/worksheets/sheet.xml", std::nullopt},
                          Case{"xl/worksheets/sheet-1.xml", std::nullopt},
                          Case{"xl/worksheets/sheet4294967296.xml", std::nullopt},
                          Case{"xl/worksheets/sheet 1.xml", std::nullopt}, Case{"xl/chartsheets/sheet1.xml", std::nullopt}})
        EXPECT_EQ(parse_sheet_part_number(c.name), c.want) << c.name;
}

TEST(ReaderPaths, RelationshipReaders) {
    // Seven relationships that differ in one respect each, among them a namespace prefix on
    // element and Id, a separate end tag, an external target, a missing Id and a missing Type.
    const std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"x\">"
        "<Relationship Id=\"rId1\" Type=\"" + REL + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<pr:Relationship x:Id=\"rId2\" Type=\"" + REL + "/worksheet\" Target=\"a&amp;b.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"" + REL + "/styles\" Target=\"styles.xml\"></Relationship>"
        "<Relationship Id=\"rId4\" Type=\"" + REL + "/hyperlink\" Target=\"http://e.x/\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rId5\" Type=\"" + REL + "/externalLink\" Target=\"externalLinks/externalLink1.xml\"/>"
        "<Relationship Type=\"" + REL + "/theme\" Target=\"theme/theme1.xml\"/>"
        "<Relationship Id=\"rId7\" Target=\"no-type.xml\"/>"
        "</Relationships>";
    auto decls = workbook_rels_decls(rels);
    // Stops the test here on a wrong count, because the next checks index into the vector.
    ASSERT_EQ(decls.size(), 6u);
    EXPECT_EQ(decls[1], (RelDecl{REL + "/worksheet", "a&b.xml"}));
    EXPECT_EQ(decls[2].target, "styles.xml");
    EXPECT_EQ(workbook_rels_decls_with_ids(rels).size(), 5u);
    // Only the Id matters to this reader, so rId7 is listed although it has no Type, while the
    // theme entry without an Id is absent.
    EXPECT_EQ(relationship_ids(rels), (std::vector<std::string>{"rId1", "rId2", "rId3", "rId4", "rId5", "rId7"}));

    auto sheets = xlsx_worksheet_rels(rels);
    ASSERT_TRUE(sheets.ok()) << sheets.error();
    // Targets are unescaped but not resolved: they stay relative, without the xl/ prefix.
    EXPECT_EQ(*sheets, (std::map<std::string, std::string>{{"rId1", "worksheets/sheet1.xml"}, {"rId2", "a&b.xml"}}));
    // Separate end tags are ignored by the two map readers.
    EXPECT_TRUE(xlsx_rels(rels, "/styles").empty());
    EXPECT_TRUE(workbook_has_external_link_relationship(rels));
    EXPECT_FALSE(workbook_has_external_link_relationship("<Relationships/>"));

    const std::string ext = "<Relationships><Relationship Id=\"r1\" Type=\"" + REL +
                            "/worksheet\" Target=\"s.xml\" TargetMode=\"EXTERNAL\"/></Relationships>";
    // The mode is recognised in upper case too. Only worksheet relationships are refused for it;
    // the external hyperlink in the earlier sample did not make the reader fail.
    EXPECT_EQ(xlsx_worksheet_rels(ext).error(), "external worksheet relationship target is not allowed: s.xml");
    const std::string dup = "<Relationships><Relationship Id=\"r1\" Type=\"" + REL +
                            "/worksheet\" Target=\"a.xml\"/><Relationship Id=\"r1\" Type=\"" + REL +
                            "/worksheet\" Target=\"b.xml\"/></Relationships>";
    EXPECT_EQ(xlsx_worksheet_rels(dup).error(), "duplicate worksheet relationship id is not allowed: r1");
    // The general reader tolerates the repeated id that the worksheet reader refuses, and the last
    // declaration wins.
    EXPECT_EQ(xlsx_rels(dup, "/worksheet").at("r1"), "b.xml");
}

TEST(ReaderPaths, CarriedRelationshipsAndDirectTargets) {
    RawEntries entries = {
        {"xl/_rels/workbook.xml.rels",
         "<Relationships>"
         "<Relationship Id=\"rId1\" Type=\"" + REL + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + REL + "/theme\" Target=\"theme/theme1.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"" + REL + "/customXml\" Target=\"/customXml/item1.xml\"/>"
         "<Relationship Id=\"rId4\" Type=\"" + REL + "/connections\" Target=\"gone.xml\"/>"
         "</Relationships>"},
        {"bad/_rels/x.rels", "\xff"},
    };
    std::set<std::string> kept = {"xl/worksheets/sheet1.xml", "xl/theme/theme1.xml", "customXml/item1.xml"};
    // Needs a named string: the excluded list stores string_view, and a view of a temporary
    // concatenation would dangle after the statement that built it.
    const std::string worksheet_type = REL + "/worksheet";
    std::vector<std::string_view> excluded = {worksheet_type};
    auto carried = carry_over_rels(entries, "xl/_rels/workbook.xml.rels", "xl/", kept, excluded);
    // Of four relationships, rId1 goes because its type is excluded even though its part is kept,
    // and rId4 goes because xl/gone.xml is not in the kept set. The rest stay in document order.
    EXPECT_EQ(carried, (std::vector<RelDecl>{{REL + "/theme", "theme/theme1.xml"},
                                             {REL + "/customXml", "/customXml/item1.xml"}}));
    // Lists what is declared, not what exists, so xl/gone.xml appears although no entry has that
    // name.
    EXPECT_EQ(direct_rel_targets(entries, "xl/_rels/workbook.xml.rels"),
              (std::set<std::string>{"xl/worksheets/sheet1.xml", "xl/theme/theme1.xml", "customXml/item1.xml",
                                     "xl/gone.xml"}));
    EXPECT_TRUE(direct_rel_targets(entries, "missing.rels").empty());
    // The byte 0xFF is never valid UTF-8; an undecodable relationships part gives an empty set,
    // just like an absent one.
    EXPECT_TRUE(direct_rel_targets(entries, "bad/_rels/x.rels").empty());
}

TEST(ReaderPaths, ContentTypesAndHyperlinks) {
    auto ct = content_type_decls(
        "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"wb\"></Override><Override PartName=\"/x\"/></Types>");
    ASSERT_EQ(ct.defaults.size(), 1u);
    EXPECT_EQ(ct.defaults[0], (std::pair<std::string, std::string>{"xml", "application/xml"}));
    // The second Override has no ContentType and is skipped. The surviving part name keeps its
    // leading slash, unlike the entry names used elsewhere.
    ASSERT_EQ(ct.overrides.size(), 1u);
    EXPECT_EQ(ct.overrides[0].first, "/xl/workbook.xml");

    const std::string ws =
        "<worksheet><hyperlinks><hyperlink ref=\"A1\" location=\"S!B2\"/>"
        "<hyperlink ref=\"B1\" r:id=\"rId1\"/><x:hyperlink ref=\"C1\" display=\"d\">t</x:hyperlink>"
        "</hyperlinks></worksheet>";
    // With false, links that carry an r:id are left out. Each result is the start tag exactly as
    // written, prefix included, without the inner text or end tag.
    EXPECT_EQ(extract_hyperlinks(ws, false),
              (std::vector<std::string>{"<hyperlink ref=\"A1\" location=\"S!B2\"/>",
                                        "<x:hyperlink ref=\"C1\" display=\"d\">"}));
    EXPECT_EQ(extract_hyperlinks(ws, true).size(), 3u);
    EXPECT_TRUE(extract_hyperlinks("<worksheet/>", true).empty());
}

// Merge references must name two cells without "$". Their corners stay in written order, and row 0
// is let through, so callers cannot assume sorted or positive coordinates. ZZZZZZZ as a column
// would be 8353082582, beyond 32 bits. Range list pieces also accept one cell, whole columns and
// whole rows; whole spans are sorted and stretched to the sheet limits of 1048576 rows and 16384
// columns, while "C4:A1" still stays reversed.
TEST(ReaderRefs, MergeRefsAndSqref) {
    struct Case {
        const char* text;
        const char* want;
    };
    for (const Case& c : {Case{" a1 : c4 ", "((1,1),(4,3))"}, Case{"C4:A1", "((4,3),(1,1))"}, Case{"A0:B0", "((0,1),(0,2))"},
                          Case{"XFD1048576:XFD1048576", "((1048576,16384),(1048576,16384))"}, Case{"A1", "none"},
                          Case{"$A$1:$C$4", "none"}, Case{"A:C", "none"}, Case{"1:4", "none"}, Case{"A1:C", "none"},
                          Case{"A 1:C4", "none"}, Case{"S!A1:B2", "none"}, Case{"A4294967296:B1", "none"},
                          Case{"ZZZZZZZ1:A1", "none"}})
        EXPECT_EQ(show(parse_merge_ref(c.text)), c.want) << c.text;

    // A range list also names whole columns and rows, as the application writes them.
    for (const Case& c : {Case{"B:D", "((1,2),(1048576,4))"}, Case{"$D:$B", "((1,2),(1048576,4))"},
                          Case{"2:4", "((2,1),(4,16384))"}, Case{"$4:$2", "((2,1),(4,16384))"},
                          Case{"C4:A1", "((4,3),(1,1))"}, Case{"B2", "((2,2),(2,2))"}, Case{"A:XFE", "none"},
                          Case{"0:3", "none"}, Case{"1:1048577", "none"}, Case{"A:1", "none"}, Case{"A1:C", "none"},
                          Case{":", "none"}})
        EXPECT_EQ(show(parse_sqref_piece(c.text)), c.want) << c.text;

    RangeAddr b2{{2, 2}, {2, 2}};
    // Merge text repeats the corner even for one cell, whereas a range list shortens it to "B2".
    EXPECT_EQ(format_merge_ref(b2), "B2:B2");
    EXPECT_EQ(format_sqref({b2}), "B2");
    EXPECT_EQ(format_sqref({RangeAddr{{1, 1}, {1, 1}}, RangeAddr{{2, 2}, {3, 3}}}), "A1 B2:C3");
    EXPECT_EQ(format_sqref({}), "");
    EXPECT_EQ(merge_rect_to_a1(Rect{1, 1, 1, 1}), "A1:A1");
    // Letters form a base-26 count without a zero digit: 16384 = 24*676 + 6*26 + 4, giving X, F,
    // D. That is why column 0 has no letters.
    EXPECT_EQ(col_letters(16384), "XFD");
    EXPECT_EQ(col_letters(0), "");
}

TEST(ReaderRefs, ValidateRangeAddr) {
    struct Case {
        const char* text;
        std::string want;
    };
    // Stricter than the merge parser about order and lower bounds: going backwards on either axis
    // is an error, so "B2:A5" fails on its columns although its rows ascend, and row 0 is refused.
    // Dollar signs and outer blanks are accepted, and one cell becomes a range of itself. Messages
    // quote the input with quotes and backslashes escaped.
    for (const Case& c : {Case{"$B$2:$C$5", "2,2,5,3"}, Case{"B2", "2,2,2,2"}, Case{" b2:c5 ", "2,2,5,3"},
                          Case{"C5:B2", "reversed range address: \"C5:B2\""},
                          Case{"B2:A5", "reversed range address: \"B2:A5\""},
                          Case{"A1,B2", "multi-area address not supported: \"A1,B2\""},
                          Case{"A0", "invalid range address (row/column must be >= 1): \"A0\""},
                          Case{"nonsense", "invalid range address: \"nonsense\""},
                          Case{"a\"b\\", "invalid range address: \"a\\\"b\\\\\""}}) {
        auto r = validate_range_addr(c.text);
        std::string got = r.ok() ? std::to_string(r->first_row) + "," + std::to_string(r->first_col) + "," +
                                       std::to_string(r->last_row) + "," + std::to_string(r->last_col)
                                 : r.error();
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(ReaderRefs, CommentCellsAndConditionalFormats) {
    auto cells = xlsx_comment_cells(
        "<comments><commentList><comment ref=\"B2\"/><comment ref=\"a1\"><t/></comment><comment ref=\"B2\"/>"
        "<x:comment ref=\" C3 \"/><comment ref=\"A1:B2\"/><comment ref=\"$D$4\"/><comment/></commentList></comments>");
    // The result is sorted by row then column and free of duplicates, so B2 appears once and after
    // A1. Ranges, "$" references and comments without a ref are skipped; lower case and outer
    // blanks are accepted.
    EXPECT_EQ(cells, (std::vector<CellAddr>{{1, 1}, {2, 2}, {3, 3}}));

    auto cf = xlsx_conditional_format_ranges(
        "<worksheet><conditionalFormatting sqref=\"A1:A10 C1\"><cfRule/></conditionalFormatting>"
        "<conditionalFormatting sqref=\"??\"/><conditionalFormatting/>"
        "<extLst><x14:conditionalFormatting><xm:sqref>B1</xm:sqref></x14:conditionalFormatting></extLst>"
        "<x:conditionalFormatting sqref=\"  D4\t E5:F6 \"/></worksheet>");
    ASSERT_EQ(cf.size(), 2u);
    EXPECT_EQ(cf[0], (std::vector<RangeAddr>{{{1, 1}, {10, 1}}, {{1, 3}, {1, 3}}}));
    EXPECT_EQ(cf[1], (std::vector<RangeAddr>{{{4, 4}, {4, 4}}, {{5, 5}, {6, 6}}}));
}
