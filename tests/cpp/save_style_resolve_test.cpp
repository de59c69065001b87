// Pending style edits resolved into styles-part records and style ids: the
// edit routines on exact XML, then each resolution step on a small part.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/style_tables.h"
#include "reader/xml_span.h"
#include "save/style_edit.h"
#include "save/style_resolve.h"
#include "vm/vm.h"

using namespace save;

namespace {

// Six cell formats, format 5 on font 0; two fonts; a named style "Good" on
// cellStyleXfs record 1, and "Broken" with an xfId past the end.
const std::string STYLES =
    "<styleSheet xmlns=\"main\">"
    "<fonts count=\"2\" x14ac:knownFonts=\"1\"><font><sz val=\"11\"/></font><font><b/><sz val=\"11\"/></font></fonts>"
    "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
    "<borders count=\"1\"><border><left style=\"thin\"/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"9\" fontId=\"1\"/></cellStyleXfs>"
    "<cellXfs count=\"6\"><xf/><xf numFmtId=\"1\"/><xf numFmtId=\"2\"/><xf numFmtId=\"3\"/><xf numFmtId=\"4\"/>"
    "<xf numFmtId=\"0\" fontId=\"0\"/></cellXfs>"
    "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\"/><cellStyle name=\"Good\" xfId=\"1\"/>"
    "<cellStyle name=\"Broken\" xfId=\"7\"/></cellStyles>"
    "</styleSheet>";

// font is optional, and an unset one means the edit leaves fonts alone, so it has to be filled
// before bold is set. The fields left unset keep what the source has.
vm::StyleAttrEdit bold() {
    vm::StyleAttrEdit e;
    e.font = vm::FontEdit{};
    e.font->bold = true;
    return e;
}

std::vector<std::string> xfs(const std::string& xml) { return reader::extract_records(xml, "cellXfs", "xf"); }

}  // namespace

TEST(SaveStyleEdit, FontChildrenReplacedOrAppended) {
    struct Case {
        std::string font;
        vm::FontEdit edit;
        std::string want;
    };
    vm::FontEdit b_size;
    b_size.bold = true;
    b_size.size = 10.5;
    // Covers the three ways a child changes: color is replaced whole, so its theme attribute goes;
    // underline false writes val="none" instead of dropping the element; name was not there and is
    // appended, escaped.
    vm::FontEdit colour_u;
    colour_u.color = "FF4472C4";
    colour_u.underline = false;
    colour_u.name = "A&B";
    const Case cases[] = {
        {"<font/>", b_size, "<font><b val=\"1\"/><sz val=\"10.5\"/></font>"},
        {"<font><sz val=\"11\"/><color theme=\"1\"/><u val=\"double\"/></font>", colour_u,
         "<font><sz val=\"11\"/><color rgb=\"FF4472C4\"/><u val=\"none\"/><name val=\"A&amp;B\"/></font>"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_font_edit(c.font, c.edit), c.want) << c.font;
}

TEST(SaveStyleEdit, BorderSidesReplaceWholeSides) {
    // An unset side, here right and bottom, stays as it is. The source has no top, so the new one
    // is put in the place the schema gives it, between right and bottom.
    vm::BorderEdit e;
    e.left = vm::BorderSideEdit{std::nullopt, "FF0000FF"};    // colour only: the thin style goes
    e.top = vm::BorderSideEdit{"thick", std::nullopt};
    e.diagonal = vm::BorderSideEdit{};                       // present and empty: cleared
    EXPECT_EQ(with_border_edit("<border><left style=\"thin\"/><right/><bottom/><diagonal style=\"hair\"/></border>", e),
              "<border><left><color rgb=\"FF0000FF\"/></left><right/><top style=\"thick\"/><bottom/><diagonal/></border>");
}

TEST(SaveStyleEdit, AlignmentAndProtectionMergeWithTheSource) {
    // Unlike a border side, an alignment merges attribute by attribute: horizontal stays and only
    // wrapText goes from 0 to 1.
    vm::AlignmentEdit a;
    a.wrap_text = true;
    EXPECT_EQ(merged_alignment_span("<xf><alignment horizontal=\"center\" wrapText=\"0\"/></xf>", a),
              "<alignment horizontal=\"center\" wrapText=\"1\"/>");
    vm::ProtectionEdit p;
    p.hidden = true;
    EXPECT_EQ(merged_protection_span("<xf/>", p), "<protection hidden=\"1\"/>");
}

TEST(SaveStyleEdit, SharedSourceAndEditShareOneNewFormat) {
    StyleEditLists lists;
    reader::StyleTables t = reader::extract_style_tables(STYLES);
    lists.fonts = RecordList(t.fonts);
    lists.fills = RecordList(t.fills);
    lists.borders = RecordList(t.borders);
    lists.cell_xfs = RecordList(t.cell_xfs);
    lists.cell_style_xfs = reader::extract_records(STYLES, "cellStyleXfs", "xf");
    StyleEditApplier ap(STYLES, lists);
    // Format 5 uses font 0. Its bold copy becomes font 2, after the source's two, and a copy of
    // the format pointing there becomes format 6, after the source's six. Font 1 is bold too, but
    // its text differs, so it is not reused.
    auto first = ap.apply(5, bold());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 6u);
    EXPECT_EQ(*ap.apply(5, bold()), 6u);
    // The source record is not altered, since cells without an edit may still use it.
    EXPECT_EQ(lists.cell_xfs.records()[5], "<xf numFmtId=\"0\" fontId=\"0\"/>");
    EXPECT_EQ(lists.cell_xfs.records()[6], "<xf numFmtId=\"0\" fontId=\"2\" applyFont=\"1\"/>");
    EXPECT_EQ(lists.fonts.records()[2], "<font><sz val=\"11\"/><b val=\"1\"/></font>");
    // A font index past the end starts from an empty font; an equal fill is reused.
    vm::StyleAttrEdit fill;
    fill.fill = "FF4472C4";
    // Formats 0 and 1 differ in their number format, so they end as two formats, yet both point at
    // the one fill added to the source's single one.
    const uint32_t a = *ap.apply(0, fill), b = *ap.apply(1, fill);
    EXPECT_EQ(lists.fills.size(), 2u);
    EXPECT_NE(a, b);

    vm::StyleAttrEdit named;
    named.named_style = "Good";
    named.font = vm::FontEdit{};
    named.font->italic = true;
    // The named style replaces the cell's format before the font edit is applied: numFmtId 9 comes
    // from its cellStyleXfs record, not 2 from format 2. The italic starts from font 1, which that
    // record names, and becomes font 3, after the bold font 2.
    const uint32_t n = *ap.apply(2, named);
    EXPECT_EQ(lists.cell_xfs.records()[n], "<xf numFmtId=\"9\" xfId=\"1\" fontId=\"3\" applyFont=\"1\"/>");
    named = vm::StyleAttrEdit{};
    named.named_style = "Broken";
    // xfId 7 is past the two cellStyleXfs records, so the result starts from an empty record and
    // keeps only the link.
    EXPECT_EQ(lists.cell_xfs.records()[*ap.apply(2, named)], "<xf xfId=\"7\"/>");
    // Names are matched with case, and an unknown one is an error, not a reason to keep the old
    // format.
    named.named_style = "good";
    auto missing = ap.apply(2, named);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "named style 'good' not found in this file's <cellStyles>");
}

TEST(SaveStyleResolve, BoldCellsShareAFormatAndUntouchedCellsKeepTheirs) {
    vm::Vm m;
    auto& ids = m.cell_style_ids["sheet1"];
    ids[{1, 1}] = 5;
    ids[{1, 2}] = 5;
    ids[{1, 3}] = 5;
    m.cell_style_edits["sheet1"][{1, 1}] = bold();
    m.cell_style_edits["sheet1"][{1, 2}] = bold();
    auto r = resolve_pending_styles(m, STYLES);
    ASSERT_TRUE(r.ok()) << r.error();
    const CellStyleMap* cells = r->cells_of("sheet1");
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->at({1, 1}), 6u);
    EXPECT_EQ(cells->at({1, 2}), 6u);
    // The result lists the unedited cell as well, with its loaded id, so it can replace the
    // model's map as a whole.
    EXPECT_EQ(cells->at({1, 3}), 5u);
    ASSERT_TRUE(r->styles_xml);
    // Two edited cells add one font and one format, so the counts go from 2 to 3 and from 6 to 7.
    // The match up to the closing bracket also shows that the knownFonts attribute is gone.
    EXPECT_NE(r->styles_xml->find("<fonts count=\"3\">"), std::string::npos) << *r->styles_xml;
    EXPECT_NE(r->styles_xml->find("<cellXfs count=\"7\">"), std::string::npos);
    EXPECT_EQ(xfs(*r->styles_xml).size(), 7u);
}

TEST(SaveStyleResolve, NumberFormatIds) {
    struct Case {
        std::string num_fmts;  // inserted before <fonts
        std::string code;
        uint32_t want_id;
        bool adds_entry;
    };
    // Ids below 164 belong to the built-in formats, so a code among those takes its id and adds no
    // entry. A code already declared takes that entry's id, matched on the whole code only.
    // Otherwise the new id is one above the largest declared but at least 164: 170 gives 171,
    // while 100 gives 164.
    const Case cases[] = {
        {"", "0.00", 2, false},
        {"", "General", 0, false},
        {"<numFmts count=\"1\"><numFmt numFmtId=\"170\" formatCode=\"0.0\"/></numFmts>", "0.000", 171, true},
        {"<numFmts count=\"2\"><numFmt numFmtId=\"5\" formatCode=\"a\"/><numFmt numFmtId=\"100\" formatCode=\"b\"/>"
         "</numFmts>",
         "0.000", 164, true},
        {"<numFmts count=\"1\"><numFmt numFmtId=\"170\" formatCode=\"0.00\"/></numFmts>", "0.00", 170, false},
        {"<numFmts count=\"1\"><numFmt numFmtId=\"170\" formatCode=\"0.00\"/></numFmts>", "0.00\"x\"", 171, true},
        {"<numFmts count=\"0\"/>", "0.000", 164, true},
        // The largest id at the top of the range: the lowest free id, never a wrapped one.
        {"<numFmts><numFmt numFmtId=\"164\" formatCode=\"a\"/><numFmt numFmtId=\"4294967295\" formatCode=\"b\"/>"
         "</numFmts>",
         "0.000", 165, true},
    };
    for (const auto& c : cases) {
        std::string xml = STYLES;
        xml.insert(xml.find("<fonts"), c.num_fmts);
        vm::Vm m;
        m.number_format_edits["sheet1"][{2, 2}] = c.code;
        m.number_format_edits["sheet1"][{3, 3}] = c.code;
        auto resolved = resolve_pending_number_formats(m, xml);
        ASSERT_TRUE(resolved.ok()) << resolved.error();
        auto& r = *resolved;
        ASSERT_TRUE(r) << c.code;
        const uint32_t idx = r->cells.at("sheet1").at({2, 2});
        EXPECT_EQ(r->cells.at("sheet1").at({3, 3}), idx);
        EXPECT_EQ(reader::span_attr_u32(xfs(r->styles_xml).at(idx), "numFmtId"), c.want_id) << c.code;
        reader::XlsxStyles back = reader::xlsx_styles(r->styles_xml);
        EXPECT_EQ(back.custom_num_fmts.count(c.want_id) == 1, c.want_id >= 164) << c.code;
        if (c.adds_entry) {
            EXPECT_EQ(back.custom_num_fmts.at(c.want_id), c.code);
            // The count attribute must match the entries read back, also where the source said 0
            // or gave none.
            EXPECT_NE(r->styles_xml.find("<numFmts count=\"" + std::to_string(back.custom_num_fmts.size()) + "\">"), std::string::npos)
                << r->styles_xml;
        }
    }
}

TEST(SaveStyleResolve, NewNumberFormatWithoutNumFmtsOrFontsStillDefined) {
    vm::Vm m;
    m.number_format_edits["sheet1"][{1, 1}] = "0.0%";
    // Neither numFmts nor fonts is there to anchor on: the new block goes ahead of cellXfs, and
    // cellXfs gains the count it lacked. The cell had no style, so its format starts from record
    // 0.
    auto resolved = resolve_pending_number_formats(m, "<styleSheet xmlns=\"main\"><cellXfs><xf/></cellXfs></styleSheet>");
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    auto& r = *resolved;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->styles_xml,
              "<styleSheet xmlns=\"main\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0%\"/>"
              "</numFmts><cellXfs count=\"2\"><xf/><xf numFmtId=\"164\"/></cellXfs></styleSheet>");
}

TEST(SaveStyleResolve, NumberFormatThenBoldOnOneCellKeepsBoth) {
    vm::Vm m;
    m.number_format_edits["sheet1"][{1, 1}] = "0.00";
    m.cell_style_edits["sheet1"][{1, 1}] = bold();
    // The bold edit has to start from the format that the number format produced; started from the
    // loaded one, it would lose numFmtId 2.
    auto r = resolve_pending_styles(m, STYLES);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string x = xfs(*r->styles_xml).at(r->cells_of("sheet1")->at({1, 1}));
    EXPECT_EQ(reader::span_attr_u32(x, "numFmtId"), 2u);
    EXPECT_EQ(reader::span_attr_str(x, "applyFont"), "1");
}

TEST(SaveStyleResolve, CopiesReadFormatsFromBeforeAnyCopy) {
    vm::Vm m;
    auto& ids = m.cell_style_ids["sheet1"];
    ids[{1, 1}] = 3;
    ids[{2, 1}] = 4;
    ids[{9, 9}] = 2;
    auto& copies = m.style_copies["sheet1"];
    // The key is the destination and the value the source. The second copy reads a cell that the
    // first one overwrites: {3, 1} must get 4, which {2, 1} held at load, and not the format
    // copied onto it.
    copies[{2, 1}] = {1, 1};
    copies[{3, 1}] = {2, 1};
    copies[{9, 9}] = {8, 8};  // an unstyled source resets the destination
    m.cell_style_edits["sheet1"][{1, 1}] = bold();  // the source's own edit comes along
    auto r = resolve_pending_styles(m, STYLES);
    ASSERT_TRUE(r.ok());
    const CellStyleMap& c = *r->cells_of("sheet1");
    EXPECT_EQ(c.at({2, 1}), c.at({1, 1}));
    EXPECT_NE(c.at({1, 1}), 3u);
    EXPECT_EQ(c.at({3, 1}), 4u);
    EXPECT_EQ(c.at({9, 9}), 0u);
    // Copies alone change no record.
    vm::Vm only;
    // The source has no style, so the destination is listed with 0, and styles_xml stays empty
    // because no record was added.
    only.style_copies["sheet1"][{2, 2}] = {1, 1};
    auto plain = resolve_pending_styles(only, STYLES);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->styles_xml);
    EXPECT_EQ(plain->cells_of("sheet1")->at({2, 2}), 0u);
}

TEST(SaveStyleResolve, RowAndColumnEdits) {
    vm::Vm m;
    // Column 5 lies inside the run 1 to 10, which splits into 1 to 4 and 6 to 10 with the old id;
    // the edited column comes last as a run of its own. Its id is 7 because the row's format takes
    // 6.
    m.column_style_ids["sheet1"] = {{1, 10, 5}, {12, 12, 1}};
    m.column_style_edits["sheet1"][5] = bold();
    m.row_style_edits["sheet1"][4] = bold();
    auto r = resolve_pending_styles(m, STYLES);
    ASSERT_TRUE(r.ok()) << r.error();
    ColumnStyleRuns want{{1, 4, 5}, {6, 10, 5}, {12, 12, 1}, {5, 5, 7}};
    EXPECT_EQ(*r->columns_of("sheet1"), want);
    // The row had no loaded style: it starts from format 0, not format 5.
    const uint32_t row = r->rows_of("sheet1")->at(4);
    EXPECT_EQ(xfs(*r->styles_xml).at(row), "<xf fontId=\"2\" applyFont=\"1\"/>");
}

TEST(SaveStyleResolve, MissingNamedStyleFailsTheWholeResolution) {
    vm::Vm m;
    vm::StyleAttrEdit e;
    e.named_style = "X";
    m.row_style_edits["sheet1"][1] = e;
    auto r = resolve_pending_styles(m, STYLES);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "named style 'X' not found in this file's <cellStyles>");
}

TEST(SaveStyleResolve, SourceStylesDecodeLeniently) {
    // A byte that is not UTF-8 becomes U+FFFD; without a source text, the start is a default that
    // defines the Normal style.
    EXPECT_EQ(styles_text_to_start_from(std::string("<a x=\"\xff\"/>")), "<a x=\"\xEF\xBF\xBD\"/>");
    EXPECT_NE(styles_text_to_start_from(std::nullopt).find("<cellStyle name=\"Normal\""), std::string::npos);
}
