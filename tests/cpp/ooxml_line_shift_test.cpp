// Carried parts that name cells, patched after a sheet's row and column edits:
// exact text before and after per edit, and the refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ooxml_patch/line_shift.h"
#include "vm/model/layout_edits.h"

using ooxml_patch::LineShift;

namespace {

vm::LayoutEdit lines(bool rows, bool insert, uint32_t at, uint32_t count) {
    return {vm::LayoutEdit::Kind::Lines, "s", rows, insert, at, count, {}};
}

struct Shift {
    std::vector<vm::LayoutEdit> edits;
    LineShift get() const {
        std::vector<const vm::LayoutEdit*> p;
        for (const auto& e : edits) p.push_back(&e);
        return LineShift(p);
    }
};

const Shift INSERT_2_ROWS_AT_3{{lines(true, true, 3, 2)}};
const Shift DELETE_ROW_5{{lines(true, false, 5, 1)}};
const Shift DELETE_COLS_B_C{{lines(false, false, 2, 2)}};
const Shift DELETE_COL_A{{lines(false, false, 1, 1)}};
const Shift INSERT_ROW_1{{lines(true, true, 1, 1)}};
const Shift INSERT_COL_B{{lines(false, true, 2, 1)}};
// A block moved, and cells shifted within a band of columns.
const Shift MOVE_A1_B4{{vm::block_move_edit("s", {1, 1, 4, 2}, 2, 1)}};
const Shift DELETE_B2_UP{{vm::shift_edit("s", true, false, 2, 1, 2, 2)}};
const Shift INSERT_B2_C3_DOWN{{vm::shift_edit("s", true, true, 2, 2, 2, 3)}};

// A <conditionalFormatting> element of one expression rule.
std::string cf_element(std::string_view sqref, std::string_view formula) {
    return fmt::format("<conditionalFormatting sqref=\"{}\"><cfRule type=\"expression\" priority=\"1\">"
                       "<formula>{}</formula></cfRule></conditionalFormatting>",
                       sqref, formula);
}

// The same edits as the whole workbook's journal, all on the sheet "s".
vm::LayoutEdits journal_of(const Shift& s) {
    vm::LayoutEdits j;
    for (const auto& e : s.edits) j.add(e);
    return j;
}

}  // namespace

TEST(LineShift, ReferencesAndLists) {
    struct Case {
        const Shift* shift;
        std::string sqref, want;
    };
    const Case cases[] = {
        {&INSERT_2_ROWS_AT_3, "A1 B3:C4 D2:D9", "A1 B5:C6 D2:D11"},
        {&DELETE_ROW_5, "A5 A4:A6 B5:B5 C9", "A4:A5 C8"},
        {&DELETE_COLS_B_C, "B1:C4 A1:D1 E2", "A1:B1 C2"},
        {&DELETE_ROW_5, "A5", ""},
        // Whole columns keep every row and whole rows every column, in their form.
        {&DELETE_ROW_5, "A:A 5:5 3:7", "A:A 3:6"},
        {&DELETE_COLS_B_C, "$B:$C A:D 4:4", "A:B 4:4"},
        {&INSERT_2_ROWS_AT_3, "B:B 3:4 XFD:XFD", "B:B 5:6 XFD:XFD"},
        // A moved block or a shift takes a range whole or leaves it.
        {&MOVE_A1_B4, "A2:A3 F1:F3 A1:C1 B4", "B4:B5 F1:F3 A1:C1 C6"},
        {&DELETE_B2_UP, "B3:B5 A3:B5 B1 B2", "B2:B4 A3:B5 B1"},
        {&INSERT_B2_C3_DOWN, "B2:C3 B1:D3 C9", "B4:C5 B1:D3 C11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sqref);
        auto got = c.shift->get().sqref_text(c.sqref);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.want);
    }
    // Forms the rules do not cover are refused, never guessed.
    for (const char* bad : {"$A$1", "A:1", "Sheet1!A1", "A0", "A:"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DELETE_ROW_5.get().sqref_text(bad).ok());
    }
    // Edits replay in order: insert 2 at row 3, then delete row 5.
    Shift both{{lines(true, true, 3, 2), lines(true, false, 5, 1)}};
    EXPECT_EQ(*both.get().sqref_text("A3 A6"), "A7");
}

TEST(LineShift, FirstKeptLineOfARange) {
    // Against stepping line by line through the same edits: inserts inside a
    // range split it, later deletions take pieces of it in either order.
    const std::vector<Shift> shifts = {
        {{lines(true, false, 1, 5)}},
        {{lines(true, true, 3, 2), lines(true, false, 1, 2), lines(true, false, 3, 4)}},
        {{lines(true, true, 4, 3), lines(true, false, 4, 3), lines(true, false, 2, 3)}},
        {{lines(false, true, 2, 1), lines(true, false, 2, 9), lines(false, false, 1, 3), lines(true, true, 1, 4)}},
        {{lines(true, false, 1, 1'000'000)}},
    };
    const verdamo_types::RangeAddr ranges[] = {
        {{1, 1}, {10, 3}}, {{3, 2}, {6, 2}}, {{2, 1}, {2, 1}}, {{8, 4}, {1, 1}}, {{1, 1}, {1'048'576, 1}}};
    for (size_t i = 0; i < shifts.size(); ++i)
        for (const auto& r : ranges) {
            SCOPED_TRACE(fmt::format("edits {} range {}:{} {}:{}", i, r.first.row, r.first.col, r.second.row,
                                     r.second.col));
            const LineShift shift = shifts[i].get();
            std::optional<uint32_t> row, col;
            for (uint32_t x = std::min(r.first.row, r.second.row); !row && x <= std::max(r.first.row, r.second.row); ++x)
                if (shift.row(x)) row = x;
            for (uint32_t x = std::min(r.first.col, r.second.col); !col && x <= std::max(r.first.col, r.second.col); ++x)
                if (shift.col(x)) col = x;
            auto got = shift.first_kept(r);
            if (!row || !col) {
                EXPECT_FALSE(got);
                continue;
            }
            ASSERT_TRUE(got);
            EXPECT_EQ(got->row, *row);
            EXPECT_EQ(got->col, *col);
        }
}

TEST(LineShift, CommentsPart) {
    const std::string head = "<comments xmlns=\"m\"><authors><author>me</author></authors><commentList>";
    const std::string c2 = "<comment ref=\"B2\" authorId=\"0\"><text><t>two</t></text></comment>";
    const std::string c5 = "<comment ref=\"B5\" authorId=\"0\"><text><t>five</t></text></comment>";
    const std::string tail = "</commentList></comments>";
    const std::string xml = head + c2 + c5 + tail;
    auto moved = ooxml_patch::shift_comments_part(xml, INSERT_2_ROWS_AT_3.get(), "xl/comments1.xml");
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, head + c2 + "<comment ref=\"B7\" authorId=\"0\"><text><t>five</t></text></comment>" + tail);
    auto gone = ooxml_patch::shift_comments_part(xml, DELETE_ROW_5.get(), "xl/comments1.xml");
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_EQ(*gone, head + c2 + tail);

    // Threaded comments: each reply names its cell.
    const std::string threaded = "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"C5\" id=\"{1}\"><text>a</text>"
                                 "</threadedComment><threadedComment ref=\"C5\" parentId=\"{1}\"><text>b</text>"
                                 "</threadedComment><threadedComment ref=\"C9\" id=\"{2}\"/></ThreadedComments>";
    auto t = ooxml_patch::shift_comments_part(threaded, DELETE_ROW_5.get(), "xl/threadedComments/t1.xml");
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(*t, "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"C8\" id=\"{2}\"/></ThreadedComments>");

    for (std::string bad : {"<comment ref=\"B2:C3\"/>", "<comment authorId=\"0\"/>", "<comment ref=\"$B$2\"/>"}) {
        SCOPED_TRACE(bad);
        auto r = ooxml_patch::shift_comments_part(head + bad + tail, DELETE_ROW_5.get(), "xl/comments1.xml");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "comments part cannot be shifted safely: xl/comments1.xml");
    }
}

TEST(LineShift, NotesDrawing) {
    auto shape = [](int row, int col, const std::string& anchor) {
        return "<v:shape id=\"s\" type=\"#t\"><v:textbox><div>n</div></v:textbox><x:ClientData ObjectType=\"Note\">" +
               anchor + "<x:Row>" + std::to_string(row) + "</x:Row><x:Column>" + std::to_string(col) +
               "</x:Column></x:ClientData></v:shape>";
    };
    const std::string head = "<xml xmlns:v=\"v\" xmlns:x=\"x\"><v:shapetype id=\"t\"/>";
    const std::string xml = head + shape(1, 1, "<x:Anchor>\n 2, 15, 0, 2, 4, 15, 4, 16</x:Anchor>") +
                            shape(4, 3, "") + "</xml>";
    auto moved = ooxml_patch::shift_vml_notes(xml, INSERT_2_ROWS_AT_3.get(), "xl/drawings/vmlDrawing1.vml");
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, head + shape(1, 1, "<x:Anchor>\n 2, 15, 0, 2, 4, 15, 4, 16</x:Anchor>") + shape(6, 3, "") +
                          "</xml>");
    // Row 5 (0-based 4) goes with its note; the other note's anchor moves with its cell.
    auto cols = ooxml_patch::shift_vml_notes(xml, Shift{{lines(false, true, 1, 1), lines(true, false, 5, 1)}}.get(),
                                             "v.vml");
    ASSERT_TRUE(cols.ok()) << cols.error();
    EXPECT_EQ(*cols, head + shape(1, 2, "<x:Anchor>3, 15, 0, 2, 5, 15, 4, 16</x:Anchor>") + "</xml>");

    for (std::string bad : {shape(6, 1, "<x:Anchor>1, 2, 3</x:Anchor>"),
                            std::string("<v:shape id=\"n\"><x:ClientData ObjectType=\"Note\"/></v:shape>")}) {
        SCOPED_TRACE(bad);
        auto r = ooxml_patch::shift_vml_notes(head + bad + "</xml>", DELETE_ROW_5.get(), "v.vml");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "comments part cannot be shifted safely: v.vml");
    }
    // Shapes that are no notes are named, beside a note or alone.
    const std::string client = "<x:Anchor>1, 0, 1, 0, 2, 0, 2, 0</x:Anchor></x:ClientData>";
    struct Other {
        std::string shape, kind;
    };
    const Other others[] = {
        {"<v:shape id=\"b\"><x:ClientData ObjectType=\"Button\"><x:Row>1</x:Row><x:Column>1</x:Column>"
         "</x:ClientData></v:shape>",
         "button control"},
        {"<v:shape id=\"c\"><x:ClientData ObjectType=\"Checkbox\">" + client + "</v:shape>", "checkbox control"},
        {"<v:shape id=\"p\"><v:imagedata o:relid=\"rId1\"/><x:ClientData ObjectType=\"Pict\">" + client +
             "</v:shape>",
         "picture"},
        {"<v:shape id=\"i\" style=\"position:absolute\"><v:imagedata o:relid=\"rId1\"/></v:shape>", "picture"},
        {"<v:rect id=\"r\"><x:ClientData ObjectType=\"Rect\">" + client + "</v:rect>", "Rect shape"},
    };
    for (const Other& o : others) {
        SCOPED_TRACE(o.shape);
        auto r = ooxml_patch::shift_vml_notes(head + shape(1, 1, "") + o.shape + "</xml>", DELETE_ROW_5.get(),
                                              "xl/drawings/vmlDrawing1.vml");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), o.kind + " in a legacy drawing cannot be shifted safely: xl/drawings/vmlDrawing1.vml");
    }
}

TEST(LineShift, DrawingAnchors) {
    auto corner = [](const char* name, int col, int col_off, int row, int row_off) {
        return std::string("<xdr:") + name + "><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>" +
               std::to_string(col_off) + "</xdr:colOff><xdr:row>" + std::to_string(row) + "</xdr:row><xdr:rowOff>" +
               std::to_string(row_off) + "</xdr:rowOff></xdr:" + name + ">";
    };
    const std::string pic = "<xdr:pic><xdr:blipFill><a:blip r:embed=\"rId1\"/></xdr:blipFill></xdr:pic><xdr:clientData/>";
    auto two_as = [&](std::string edit_as, int c1, int o1, int r1, int p1, int c2, int o2, int r2, int p2) {
        return "<xdr:twoCellAnchor" + (edit_as.empty() ? "" : " editAs=\"" + edit_as + "\"") + ">" +
               corner("from", c1, o1, r1, p1) + corner("to", c2, o2, r2, p2) + pic + "</xdr:twoCellAnchor>";
    };
    auto two = [&](int c1, int o1, int r1, int p1, int c2, int o2, int r2, int p2) {
        return two_as("", c1, o1, r1, p1, c2, o2, r2, p2);
    };
    // Moves with its top-left cell and keeps its size; placed on the page.
    auto keeps_size = [&](int c1, int r1, int c2, int r2) { return two_as("oneCell", c1, 3, r1, 4, c2, 5, r2, 6); };
    auto on_page = [&](int c1, int r1, int c2, int r2) { return two_as("absolute", c1, 3, r1, 4, c2, 5, r2, 6); };
    auto one = [&](int c, int r) {
        return "<xdr:oneCellAnchor>" + corner("from", c, 7, r, 7) + "<xdr:ext cx=\"1\" cy=\"1\"/>" + pic +
               "</xdr:oneCellAnchor>";
    };
    const std::string absolute = "<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/>" + pic + "</xdr:absoluteAnchor>";
    auto doc = [](const std::string& body) {
        return "<?xml version=\"1.0\"?>\n<xdr:wsDr xmlns:xdr=\"x\" xmlns:a=\"a\" xmlns:r=\"r\">" + body + "</xdr:wsDr>";
    };
    struct Case {
        const char* name;
        const Shift* shift;
        std::string before, after;
    };
    const Case cases[] = {
        // Rows 3 and 4 (0-based 2 and 3) inserted: a picture over rows 2-6 grows, one below moves.
        {"insert inside and below", &INSERT_2_ROWS_AT_3, two(0, 5, 1, 5, 2, 5, 5, 5) + one(1, 6) + absolute,
         two(0, 5, 1, 5, 2, 5, 7, 5) + one(1, 8) + absolute},
        {"insert above stays", &INSERT_2_ROWS_AT_3, two(0, 5, 0, 5, 2, 5, 1, 5), two(0, 5, 0, 5, 2, 5, 1, 5)},
        // Row 5 deleted: a picture from row 5 starts at the top of the next row.
        {"corner in the deleted row", &DELETE_ROW_5, two(0, 5, 4, 9, 2, 5, 7, 9), two(0, 5, 4, 0, 2, 5, 6, 9)},
        {"last row deleted", &DELETE_ROW_5, two(0, 5, 2, 9, 2, 5, 4, 9), two(0, 5, 2, 9, 2, 5, 4, 0)},
        // A picture that moves without sizing stays where its row closed up.
        {"all its rows deleted", &DELETE_ROW_5, two(0, 5, 4, 9, 2, 5, 4, 20) + one(0, 4), one(0, 4)},
        {"columns", &DELETE_COLS_B_C, two(3, 1, 0, 0, 4, 1, 1, 0) + one(2, 0),
         two(1, 1, 0, 0, 2, 1, 1, 0) + one(1, 0)},
        // Anchors that keep their size, or their place, by the kind of edit.
        {"size kept: insert inside", &INSERT_2_ROWS_AT_3, keeps_size(0, 0, 2, 9) + on_page(0, 0, 2, 9),
         keeps_size(0, 0, 2, 9) + on_page(0, 0, 2, 9)},
        {"size kept: insert above", &INSERT_2_ROWS_AT_3, keeps_size(1, 4, 2, 9) + on_page(1, 4, 2, 9),
         keeps_size(1, 6, 2, 11) + on_page(1, 4, 2, 9)},
        {"size kept: delete inside", &DELETE_ROW_5, keeps_size(0, 2, 1, 7) + on_page(0, 2, 1, 7),
         keeps_size(0, 2, 1, 7) + on_page(0, 2, 1, 7)},
        {"size kept: its first row deleted", &DELETE_ROW_5, keeps_size(0, 4, 1, 7) + on_page(0, 4, 1, 7),
         keeps_size(0, 4, 1, 7) + on_page(0, 4, 1, 7)},
        {"size kept: delete above", &DELETE_ROW_5, keeps_size(0, 6, 1, 8) + on_page(0, 6, 1, 8),
         keeps_size(0, 5, 1, 7) + on_page(0, 6, 1, 8)},
        {"size kept: columns deleted", &DELETE_COLS_B_C,
         keeps_size(3, 0, 5, 1) + keeps_size(1, 0, 4, 1) + on_page(1, 0, 4, 1),
         keeps_size(1, 0, 3, 1) + keeps_size(1, 0, 4, 1) + on_page(1, 0, 4, 1)},
        {"size kept: column inserted", &INSERT_COL_B, keeps_size(0, 0, 3, 1) + keeps_size(2, 0, 3, 1) + one(1, 0),
         keeps_size(0, 0, 3, 1) + keeps_size(3, 0, 4, 1) + one(2, 0)},
        {"explicit two-cell sizes", &INSERT_2_ROWS_AT_3, two_as("twoCell", 0, 5, 1, 5, 2, 5, 5, 5),
         two_as("twoCell", 0, 5, 1, 5, 2, 5, 7, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ooxml_patch::shift_drawing_anchors(doc(c.before), c.shift->get(), "xl/drawings/drawing1.xml");
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, doc(c.after));
    }
    const std::string chart =
        "<xdr:twoCellAnchor>" + corner("from", 0, 0, 0, 0) + corner("to", 1, 0, 1, 0) +
        "<xdr:graphicFrame><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/>"
        "</a:graphic></xdr:graphicFrame></xdr:twoCellAnchor>";
    const std::string linked = "<xdr:oneCellAnchor>" + corner("from", 0, 0, 0, 0) +
                               "<xdr:sp macro=\"\" textlink=\"$A$1\"/><xdr:clientData/></xdr:oneCellAnchor>";
    for (const std::string& bad : {chart, linked, std::string("<mc:AlternateContent/>"),
                                   std::string("<xdr:twoCellAnchor>") + corner("from", 0, 0, 0, 0) + pic +
                                       "</xdr:twoCellAnchor>"}) {
        SCOPED_TRACE(bad);
        auto r = ooxml_patch::shift_drawing_anchors(doc(bad), DELETE_ROW_5.get(), "xl/drawings/drawing1.xml");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "drawing part cannot be shifted safely: xl/drawings/drawing1.xml");
    }
    // A shape whose text is linked to no cell is shifted like a picture.
    const std::string unlinked = "<xdr:oneCellAnchor>" + corner("from", 0, 0, 6, 0) +
                                 "<xdr:sp macro=\"\" textlink=\"\"/><xdr:clientData/></xdr:oneCellAnchor>";
    auto ok = ooxml_patch::shift_drawing_anchors(doc(unlinked), DELETE_ROW_5.get(), "d.xml");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_NE(ok->find("<xdr:row>5</xdr:row>"), std::string::npos);
}

TEST(LineShift, OtherSheetChildren) {
    struct Case {
        const char* local;
        const Shift* shift;
        std::string before;
        std::optional<std::string> after;  // none: the element goes
    };
    const Case cases[] = {
        {"protectedRanges", &INSERT_2_ROWS_AT_3,
         "<protectedRanges><protectedRange name=\"p\" sqref=\"A1 B3:C4\"/><protectedRange name=\"q\" sqref=\"A2\">"
         "<securityDescriptor>x</securityDescriptor></protectedRange></protectedRanges>",
         "<protectedRanges><protectedRange name=\"p\" sqref=\"A1 B5:C6\"/><protectedRange name=\"q\" sqref=\"A2\">"
         "<securityDescriptor>x</securityDescriptor></protectedRange></protectedRanges>"},
        {"ignoredErrors", &DELETE_ROW_5,
         "<ignoredErrors><ignoredError sqref=\"A5\" numberStoredAsText=\"1\"/><ignoredError sqref=\"B4:B9\" "
         "formula=\"1\"/></ignoredErrors>",
         "<ignoredErrors><ignoredError sqref=\"B4:B8\" formula=\"1\"/></ignoredErrors>"},
        {"cellWatches", &DELETE_ROW_5, "<cellWatches><cellWatch r=\"A5\"/></cellWatches>", std::nullopt},
        // Breaks before rows 4 and 6 (ids 3 and 5): row 5 deleted, the second now starts row 5.
        {"rowBreaks", &DELETE_ROW_5,
         "<rowBreaks count=\"3\" manualBreakCount=\"3\"><brk id=\"3\" max=\"16383\" man=\"1\"/><brk id=\"4\" man=\"1\"/>"
         "<brk id=\"5\" max=\"16383\" man=\"1\"/></rowBreaks>",
         "<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"3\" max=\"16383\" man=\"1\"/>"
         "<brk id=\"4\" max=\"16383\" man=\"1\"/></rowBreaks>"},
        {"colBreaks", &DELETE_COLS_B_C, "<colBreaks count=\"1\"><brk id=\"5\" man=\"1\"/></colBreaks>",
         "<colBreaks count=\"1\"><brk id=\"3\" man=\"1\"/></colBreaks>"},
        // A column deletion takes no row, column A's included.
        {"rowBreaks", &DELETE_COL_A, "<rowBreaks count=\"1\"><brk id=\"3\" man=\"1\"/></rowBreaks>",
         "<rowBreaks count=\"1\"><brk id=\"3\" man=\"1\"/></rowBreaks>"},
        {"sortState", &INSERT_2_ROWS_AT_3,
         "<sortState ref=\"A2:C9\"><sortCondition descending=\"1\" ref=\"B2:B9\"/></sortState>",
         "<sortState ref=\"A2:C11\"><sortCondition descending=\"1\" ref=\"B2:B11\"/></sortState>"},
        {"sortState", &DELETE_COLS_B_C, "<sortState ref=\"A2:C9\"><sortCondition ref=\"B2:B9\"/></sortState>",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        auto got = ooxml_patch::shift_sheet_child(c.before, c.local, c.shift->get(), "xl/worksheets/sheet1.xml");
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.after);
    }
    for (const char* local : {"customSheetViews", "scenarios", "smartTags", "dataConsolidate"}) {
        auto r = ooxml_patch::shift_sheet_child(std::string("<") + local + "/>", local, DELETE_ROW_5.get(), "s.xml");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string(local) + " cannot be shifted safely: s.xml");
    }
}

TEST(LineShift, ConditionalFormatting) {
    struct Case {
        const Shift* shift;
        std::string sqref, formula;
        std::optional<std::pair<std::string, std::string>> after;  // none: the element goes
    };
    const Case cases[] = {
        {&INSERT_2_ROWS_AT_3, "A1:A4 C9", "A1*2=$B$9", std::make_pair("A1:A6 C11", "A1*2=$B$11")},
        // The first cell went: the formula is carried to the one that now starts the ranges.
        {&DELETE_ROW_5, "D5:D7", "D5=$A$1", std::make_pair("D5:D6", "D5=$A$1")},
        {&DELETE_COLS_B_C, "B2:C3 E2", "B2=E2", std::make_pair("C2", "C2=F2")},
        {&DELETE_COL_A, "C2:C5", "$C2=$A2", std::make_pair("B2:B5", "$B2=#REF!")},
        {&DELETE_COLS_B_C, "B2:C3", "B2>5", std::nullopt},
        // Whole columns start at their first row.
        {&DELETE_COLS_B_C, "B:C E:E", "B1=$A1", std::make_pair("C:C", "C1=$A1")},
        {&INSERT_2_ROWS_AT_3, "2:4", "A2>A$1", std::make_pair("2:6", "A2>A$1")},
        {&INSERT_ROW_1, "B:B", "B1=$A$1+A1", std::make_pair("B:B", "B1=$A$2+A1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sqref);
        const vm::LayoutEdits j = journal_of(*c.shift);
        auto got = ooxml_patch::shift_conditional_formatting(cf_element(c.sqref, c.formula), c.shift->get(), j, "s",
                                                             "xl/worksheets/sheet1.xml");
        ASSERT_TRUE(got.ok()) << got.error();
        if (!c.after) {
            EXPECT_FALSE(*got);
        } else {
            ASSERT_TRUE(*got);
            EXPECT_EQ(**got, cf_element(c.after->first, c.after->second));
        }
    }
    auto bad = ooxml_patch::shift_conditional_formatting(cf_element("$A$1", "1"), DELETE_ROW_5.get(),
                                                         journal_of(DELETE_ROW_5), "s", "xl/worksheets/sheet1.xml");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "conditional format cannot be shifted safely: xl/worksheets/sheet1.xml");
}

TEST(LineShift, ExtensionListRecordsGoWithTheirCells) {
    const std::string cf_b = "<x14:conditionalFormatting><x14:cfRule type=\"dataBar\"/><xm:sqref>B2:B3</xm:sqref>"
                             "</x14:conditionalFormatting>";
    const std::string cf_d = "<x14:conditionalFormatting><x14:cfRule type=\"dataBar\"/><xm:sqref>D2:D3</xm:sqref>"
                             "</x14:conditionalFormatting>";
    const std::string cf_b_moved = "<x14:conditionalFormatting><x14:cfRule type=\"dataBar\"/><xm:sqref>B2:B3</xm:sqref>"
                                   "</x14:conditionalFormatting>";
    auto ext = [](std::string_view body) {
        return fmt::format("<extLst><ext uri=\"{{78C0D931}}\"><x14:conditionalFormattings>{}"
                           "</x14:conditionalFormattings></ext><ext uri=\"{{CCE6A557}}\"><x14:dataValidations count=\"2\">"
                           "<x14:dataValidation><xm:sqref>A1</xm:sqref></x14:dataValidation>"
                           "<x14:dataValidation><xm:sqref>C1</xm:sqref></x14:dataValidation>"
                           "</x14:dataValidations></ext></extLst>",
                           body);
    };
    const Shift& gone_b = DELETE_COLS_B_C;  // B and C go: D moves to B
    const vm::LayoutEdits j = journal_of(gone_b);
    auto got = ooxml_patch::shift_ext_list(ext(cf_b + cf_d), gone_b.get(), j, "s", "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "<extLst><ext uri=\"{78C0D931}\"><x14:conditionalFormattings>" + cf_b_moved +
                        "</x14:conditionalFormattings></ext><ext uri=\"{CCE6A557}\"><x14:dataValidations count=\"1\">"
                        "<x14:dataValidation><xm:sqref>A1</xm:sqref></x14:dataValidation>"
                        "</x14:dataValidations></ext></extLst>");
    // A holder left with no record goes whole; a list left with none is empty.
    auto only_b = ooxml_patch::shift_ext_list(ext(cf_b), gone_b.get(), j, "s", "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(only_b.ok()) << only_b.error();
    EXPECT_EQ(*only_b, "<extLst><ext uri=\"{CCE6A557}\"><x14:dataValidations count=\"1\">"
                       "<x14:dataValidation><xm:sqref>A1</xm:sqref></x14:dataValidation>"
                       "</x14:dataValidations></ext></extLst>");
    const Shift all_a_to_c{{lines(false, false, 1, 3)}};
    auto none = ooxml_patch::shift_ext_list(ext(cf_b), all_a_to_c.get(), journal_of(all_a_to_c), "s",
                                            "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, "");
}

TEST(LineShift, ExtensionListFormulasFollowTheFirstCellOfTheirRanges) {
    // Conditional formats and validations of the extension list write their
    // formulas from the first cell of their ranges, as those of the main list
    // do: when it goes, the formula is read at the cell that now starts them.
    auto ext = [](std::string_view cf, std::string_view cf_ref, std::string_view dv, std::string_view dv_ref) {
        return fmt::format("<extLst><ext uri=\"{{78C0D931}}\"><x14:conditionalFormattings><x14:conditionalFormatting>"
                           "<x14:cfRule type=\"expression\"><xm:f>{}</xm:f></x14:cfRule><xm:sqref>{}</xm:sqref>"
                           "</x14:conditionalFormatting></x14:conditionalFormattings></ext><ext uri=\"{{CCE6A557}}\">"
                           "<x14:dataValidations count=\"1\"><x14:dataValidation type=\"custom\"><x14:formula1>"
                           "<xm:f>{}</xm:f></x14:formula1><xm:sqref>{}</xm:sqref></x14:dataValidation>"
                           "</x14:dataValidations></ext></extLst>",
                           cf, cf_ref, dv, dv_ref);
    };
    struct Case {
        const Shift* shift;
        std::string before, after;
    };
    const Case cases[] = {
        {&DELETE_ROW_5, ext("B5=Other!$A$1", "B5:B7", "C5=C7", "C5:C6"),
         ext("B5=Other!$A$1", "B5:B6", "C5=C7", "C5")},
        {&DELETE_COLS_B_C, ext("B2&gt;$A2", "B2:D2", "C1=$E$1", "C1 F1"), ext("B2&gt;$A2", "B2", "D1=$C$1", "D1")},
        {&INSERT_ROW_1, ext("A:A=1", "A:A", "A2=A1", "2:3"), ext("A:A=1", "A:A", "A3=A2", "3:4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        auto got = ooxml_patch::shift_ext_list(c.before, c.shift->get(), journal_of(*c.shift), "s",
                                               "xl/worksheets/sheet1.xml");
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.after);
    }
}

// Texts a save carries that name sheets (hyperlink places, formulas of the
// extension list) replayed over the journal as cell formulas were rewritten.
TEST(LineShift, SheetEditsReplayedOnReferences) {
    using K = vm::LayoutEdit::Kind;
    vm::LayoutEdits journal;
    journal.add({K::Rename, "data", true, true, 0, 0, "D x"});
    journal.add({K::Move, "lists", true, true, 0, 0, {}});
    journal.add({K::Delete, "lists", true, true, 0, 0, {}});
    journal.add({K::Lines, "d x", true, true, 1, 2, {}});
    struct Case {
        std::string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"Data!A1", "'D x'!A3"},
        {"Lists!$A$1:$A$3", "#REF!"},
        {"SUM(Lists!A1,Other!B2)", "SUM(#REF!,Other!B2)"},
        {"Other!B2", "Other!B2"},
        {"Jan:Lists!A1", std::nullopt},  // a span's new end needs the tab order of that moment
        {"(((", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ooxml_patch::replay_formula(c.text, journal, "form"), c.want) << c.text;
}

// A moved block and cells shifted within a band take a formula's reference
// and a conditional format whole or leave them as written.
TEST(LineShift, MovedAndShiftedCells) {
    struct Formula {
        const Shift* shift;
        std::string text, sheet;
        std::optional<std::string> want;
    };
    const Formula formulas[] = {
        {&MOVE_A1_B4, "A1+Z9+SUM(A2:B3)", "s", "B3+Z9+SUM(B4:C5)"},
        {&MOVE_A1_B4, "s!A1+A1", "other", "s!B3+A1"},
        // A range with one corner in the block: what a file carries keeps it.
        {&MOVE_A1_B4, "SUM(A1:A9)", "s", "SUM(A1:A9)"},
        {&DELETE_B2_UP, "B3+A3+SUM(B1:B9)+SUM(A1:B9)", "s", "B2+A3+SUM(B1:B8)+SUM(A1:B9)"},
        {&DELETE_B2_UP, "B2", "s", "#REF!"},
    };
    for (const auto& f : formulas) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(ooxml_patch::replay_formula(f.text, journal_of(*f.shift), f.sheet), f.want);
    }

    // A conditional format the block holds moves with it, its formula with its cells.
    auto cf = ooxml_patch::shift_conditional_formatting(cf_element("A2:A3", "A2&gt;$B$2+F1"), MOVE_A1_B4.get(),
                                                        journal_of(MOVE_A1_B4), "s", "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(cf.ok()) << cf.error();
    EXPECT_EQ(**cf, cf_element("B4:B5", "B4&gt;$C$4+F1"));

    // The first cell a range keeps, where it was: a move takes the range
    // along, and a later row deletion takes that cell.
    const Shift moved_then_deleted{{vm::block_move_edit("s", {1, 1, 4, 2}, 2, 1), lines(true, false, 4, 1)}};
    EXPECT_EQ(moved_then_deleted.get().first_kept({{2, 1}, {3, 1}}), (verdamo_types::CellAddr{3, 1}));
    EXPECT_EQ(DELETE_B2_UP.get().first_kept({{2, 2}, {5, 2}}), (verdamo_types::CellAddr{3, 2}));
    EXPECT_EQ(DELETE_B2_UP.get().first_kept({{2, 1}, {5, 2}}), (verdamo_types::CellAddr{2, 1}));
    EXPECT_FALSE(DELETE_B2_UP.get().first_kept({{2, 2}, {2, 2}}));
}

// Links of shapes into the workbook, in a drawing's relationship part, over
// the same journal: only the targets of hyperlinks to places change.
TEST(LineShift, PlaceLinksOfADrawingFollowTheirSheets) {
    using K = vm::LayoutEdit::Kind;
    vm::LayoutEdits journal;
    journal.add({K::Rename, "data", true, true, 0, 0, "D x"});
    journal.add({K::Delete, "lists", true, true, 0, 0, {}});
    journal.add({K::Lines, "form", true, true, 1, 2, {}});
    journal.add({K::Rename, "notes", true, true, 0, 0, "No #1"});
    const std::string link = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
    auto rel = [&](const std::string& target, const std::string& more = "") {
        return "<Relationship Id=\"r\" Type=\"" + link + "\" Target=\"" + target + "\"" + more + "/>";
    };
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {rel("#Data!A1"), rel("#&apos;D x&apos;!A1")},
        {rel("#&apos;Data&apos;!B2:C3"), rel("#&apos;D x&apos;!B2:C3")},
        {rel("#Lists!A1"), rel("#%23REF!")},
        // A '#' of a sheet's name stays as it is: readers take the place as written.
        {rel("#Notes!A1"), rel("#&apos;No #1&apos;!A1")},
        {rel("#A1"), rel("#A3")},  // on the sheet showing the drawing
        {rel("#Other!A1"), rel("#Other!A1")},
        {rel("#Total"), rel("#Total")},  // a name, no reference
        {rel("#Data!A1", " TargetMode=\"External\""), rel("#Data!A1", " TargetMode=\"External\"")},
        {rel("https://example.com/#Data!A1", " TargetMode=\"External\""),
         rel("https://example.com/#Data!A1", " TargetMode=\"External\"")},
        {"<Relationship Id=\"r\" Type=\"x/image\" Target=\"#Data!A1\"/>",
         "<Relationship Id=\"r\" Type=\"x/image\" Target=\"#Data!A1\"/>"},
    };
    const std::string head = "<Relationships xmlns=\"p\">", tail = "</Relationships>";
    for (const Case& c : cases)
        EXPECT_EQ(ooxml_patch::follow_place_links(head + c.before + tail, journal, "form"), head + c.after + tail)
            << c.before;
}
