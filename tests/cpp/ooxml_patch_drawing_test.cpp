// The patchers of existing drawing parts, by exact text: each case names the
// piece of the part that changes and what it becomes (every other byte
// stays), or the message that fails the save.
#include <functional>

#include <gtest/gtest.h>

// Case tables name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ooxml_patch/drawing_patchers.h"
#include "reader/xml_iter.h"

namespace {

using namespace ooxml_patch;
using verdamo_types::Result;

// The prefixes declared here are the ones the anchors below use. These constants are built at
// start-up in the order written, so MIXED and SHAPES have to stay below the pieces they join.
const std::string HEAD =
    "<?xml version=\"1.0\"?>\n<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
    "spreadsheetDrawing\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
const std::string TAIL = "</xdr:wsDr>";

// Folds success and failure into one string so that a single comparison covers both. The leading
// '!' can't be confused with a patched part, since the parts here start with '<'.
std::string outcome(const Result<std::string>& r) { return r.ok() ? r.value() : "!" + r.error(); }

// The text with the first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    // An empty `from` is found at offset 0, so replacing it with an empty `to` returns the text
    // unchanged. Cases that expect no edit rely on this.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE records the failure but doesn't stop the function, and replace() at npos would
    // throw, hence the second check.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Reads events until the iterator stops and only then asks about errors, so that a fault near the
// end of the text is also seen.
bool well_formed(std::string_view text) {
    reader::XmlIter it(text);
    reader::Ev ev;
    while (it.next_ev(ev)) {
    }
    return !it.malformed();
}

using Patch = std::function<Result<std::string>(const std::string&)>;

// One row of a table. A failing case leaves `to` unset, and a case with both strings empty expects
// the part back unchanged.
struct Case {
    const char* name;
    Patch patch;
    std::string from;  // starts with '!': the expected failure, else the piece that changes
    std::string to;
};

// Applies each case to the same untouched part, so edits never build up from one row to the next.
// The expected text comes from with(), which changes the first match only, so `from` must be long
// enough that its first occurrence is the intended place.
void run_cases(const std::string& part, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = outcome(c.patch(part));
        // A failure carries a message and no document, so the text comparison and the
        // well-formedness check are skipped.
        if (c.from.starts_with('!')) {
            EXPECT_EQ(got, c.from);
            continue;
        }
        EXPECT_EQ(got, with(part, c.from, c.to));
        // Comparing with the expected text alone would accept a typing slip in the table that the
        // patcher happened to share; parsing the result catches broken markup on both sides.
        EXPECT_TRUE(well_formed(got));
    }
}

// Columns and rows are zero-based, as the drawing format stores them. The column offset is passed
// as text and the row offset is fixed at 0, so a test can show that a patch leaves a non-zero
// column offset alone.
std::string marker(const char* name, int col, const char* col_off, int row) {
    return "<xdr:" + std::string(name) + "><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>" + col_off +
           "</xdr:colOff><xdr:row>" + std::to_string(row) + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:" + name + ">";
}

// A one-cell anchor (A), a two-cell anchor with attributes (B), an absolute
// anchor (C) and a plain two-cell anchor (D), each holding one named object.
const std::string A = "<xdr:oneCellAnchor>" + marker("from", 1, "0", 1) +
                      "<xdr:ext cx=\"1\" cy=\"1\"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"A\"/>"
                      "</xdr:nvPicPr></xdr:pic><xdr:clientData/></xdr:oneCellAnchor>";
// The editAs attribute and the 19050 offset are there to be preserved: an anchor edit may change
// only the column and row numbers.
const std::string B = "<xdr:twoCellAnchor editAs=\"oneCell\">" + marker("from", 3, "19050", 4) + marker("to", 6, "0", 8) +
                      "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"3\" name=\"B\"/></xdr:nvSpPr></xdr:sp>"
                      "<xdr:clientData/></xdr:twoCellAnchor>";
// Has a position and a size but no from or to marker, so it can't be the subject of a cell edit,
// though it still takes up a place when all anchors are counted.
const std::string C = "<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:ext cx=\"1\" cy=\"1\"/>"
                      "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"4\" name=\"C\"/></xdr:nvSpPr></xdr:sp>"
                      "<xdr:clientData/></xdr:absoluteAnchor>";
const std::string D = "<xdr:twoCellAnchor>" + marker("from", 0, "0", 0) + marker("to", 2, "0", 2) +
                      "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"5\" name=\"D\"/></xdr:nvSpPr></xdr:sp>"
                      "<xdr:clientData/></xdr:twoCellAnchor>";
// The order gives two numberings. Counting two-cell anchors only, B is 0 and D is 1; counting
// every anchor, A to D are 0 to 3. The same index can thus name different anchors in different
// patchers.
const std::string MIXED = HEAD + A + B + C + D + TAIL;

// Binds the edits by value, since the returned function runs after the argument is gone. An edit
// lists first row, first column, last row and last column, one-based: {3, 2, 4, 9} becomes from
// column 1, row 2 and to column 8, row 3.
Patch anchor_edits(std::map<size_t, vm::DrawingAnchorEdit> edits) {
    return [=](const std::string& text) { return rewrite_drawing_anchors(text, edits); };
}
// Keys count anchors of every kind, unlike those of anchor_edits, and the new text goes into the
// name attribute of the anchor's object.
Patch names(std::map<size_t, std::string> values) {
    return [=](const std::string& text) { return rewrite_drawing_shape_attribute(text, values, "name"); };
}

// Uses one part to set the two ways of counting against each other. Each edit is one-based and the
// stored markers are zero-based, so equal cells {2, 2, 2, 2} give column 1, row 1 in both markers;
// the end cell is stored as given, not one past it.
TEST(DrawingPatch, AnchorsCountTwoCellAnchorsOnly) {
    run_cases(MIXED, {
        // Index 1 is D, the second two-cell anchor; (1,1,10,5) is col 0 row 0 to col 4 row 9.
        {"second two-cell anchor", anchor_edits({{1, {1, 1, 10, 5}}}), marker("from", 0, "0", 0) + marker("to", 2, "0", 2),
         marker("from", 0, "0", 0) + marker("to", 4, "0", 9)},
        // The offsets and the anchor's attributes stay.
        {"first, with attributes", anchor_edits({{0, {1, 1, 10, 5}}}),
         marker("from", 3, "19050", 4) + marker("to", 6, "0", 8), marker("from", 0, "19050", 0) + marker("to", 4, "0", 9)},
        {"equal cells", anchor_edits({{0, {2, 2, 2, 2}}}), marker("from", 3, "19050", 4) + marker("to", 6, "0", 8),
         marker("from", 1, "19050", 1) + marker("to", 1, "0", 1)},
        {"past the two-cell anchors", anchor_edits({{2, {1, 1, 1, 1}}}), "!drawing anchor index 2 is out of range"},
        // Highest index first: index 5 fails before index 0 is looked at.
        {"one edit out of range", anchor_edits({{0, {1, 1, 1, 1}}, {5, {1, 1, 1, 1}}}),
         "!drawing anchor index 5 is out of range"},
    });
    // Shape edits count every anchor: 1 is B, 3 is D.
    run_cases(MIXED, {
        {"shape 1", names({{1, "b"}}), "name=\"B\"", "name=\"b\""},
        {"shape 3", names({{3, "d"}}), "name=\"D\"", "name=\"d\""},
        {"shape 4", names({{4, "e"}}), "!drawing anchor index 4 is out of range"},
    });
}

// Damages D in one place per case and expects a message naming the element at fault. Markers are
// matched in their exact written form: a blank inside <xdr:from > or a self-closed col counts as
// missing, while an opened element without its end counts as unterminated.
TEST(DrawingPatch, AnchorMarkersAsWritten) {
    const vm::DrawingAnchorEdit cell{1, 1, 1, 1};
    const struct {
        const char* name;
        std::string anchor;  // D with this change
        std::string message;
    } cases[] = {
        {"no end marker", with(D, marker("to", 2, "0", 2), ""), "drawing anchor is missing <xdr:to>"},
        {"self-closing col", with(D, "<xdr:col>0</xdr:col>", "<xdr:col/>"), "drawing anchor is missing <xdr:col>"},
        {"marker with a blank", with(D, "<xdr:from>", "<xdr:from >"), "drawing anchor is missing <xdr:from>"},
        {"marker not closed", with(D, "</xdr:from>", ""), "drawing anchor <xdr:from> is unterminated"},
        {"row not closed", with(D, "2</xdr:row>", "2"), "drawing anchor <xdr:row> is unterminated"},
        {"anchor not closed", with(D, "</xdr:twoCellAnchor>", ""), "drawing twoCellAnchor is unterminated"},
    };
    // D is the only anchor in each part, so index 0 reaches it and the failure comes from the
    // damage, not from the index.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(rewrite_drawing_anchors(HEAD + c.anchor + TAIL, {{0, cell}})), "!" + c.message);
    }
    // A line break after the anchor's name still starts an anchor.
    const std::string broken = HEAD + with(D, "<xdr:twoCellAnchor>", "<xdr:twoCellAnchor\n>") + TAIL;
    // The one-based cell (3, 3) is stored as 2 and 2. The end marker already held those numbers,
    // so only the start marker looks different in the result.
    EXPECT_EQ(outcome(rewrite_drawing_anchors(broken, {{0, {3, 3, 3, 3}}})),
              with(broken, marker("from", 0, "0", 0) + marker("to", 2, "0", 2),
                   marker("from", 2, "0", 2) + marker("to", 2, "0", 2)));
    // A one-cell anchor without its end fails the count of all anchors, not the two-cell count.
    const std::string open_one = HEAD + with(A, "</xdr:oneCellAnchor>", "") + D + TAIL;
    // Index 0 here is the one-cell anchor that lost its end, because this lookup counts every
    // kind.
    auto found = find_drawing_anchor(open_one, 0);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "drawing anchor is unterminated");
    // The two-cell count passes over the broken one-cell anchor and takes D as index 0, so the
    // edit still succeeds.
    EXPECT_TRUE(rewrite_drawing_anchors(open_one, {{0, cell}}).ok());
}

// openpyxl writes the drawing namespace as the default one.
TEST(DrawingPatch, DefaultNamespaceDrawing) {
    // No element of the drawing has a prefix, and cNvPr has a blank before its "/>", so the
    // patchers can't depend on the literal xdr: tags.
    const std::string part =
        "<wsDr xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\"><twoCellAnchor><from><col>4</col>"
        "<colOff>0</colOff><row>1</row><rowOff>0</rowOff></from><to><col>5</col><colOff>0</colOff><row>2</row>"
        "<rowOff>0</rowOff></to><graphicFrame><nvGraphicFramePr><cNvPr id=\"1\" name=\"Chart 1\" /></nvGraphicFramePr>"
        "</graphicFrame><clientData /></twoCellAnchor></wsDr>";
    // The anchor edit {3, 2, 4, 9} moves the start from column 4, row 1 to column 1, row 2 and the
    // end from column 5, row 2 to column 8, row 3. The inserted numbers must keep to unprefixed
    // tags as well.
    run_cases(part, {
        {"anchor", anchor_edits({{0, {3, 2, 4, 9}}}),
         "<col>4</col><colOff>0</colOff><row>1</row><rowOff>0</rowOff></from><to><col>5</col><colOff>0</colOff><row>2</row>",
         "<col>1</col><colOff>0</colOff><row>2</row><rowOff>0</rowOff></from><to><col>8</col><colOff>0</colOff><row>3</row>"},
        {"name", names({{0, "Sales"}}), "name=\"Chart 1\"", "name=\"Sales\""},
    });
}

TEST(DrawingPatch, UntouchedAnchorsKeepTheirBytes) {
    // Many anchors, every other one renamed: the rest of the part is copied.
    std::string part = HEAD, expected = HEAD;
    std::map<size_t, std::string> edits;
    // Builds the part and the expected text side by side. Anchors with an even index become "e"
    // and those with an odd one keep their s-number, so each edit has an untouched neighbour.
    // Names are unique beforehand, so a copy taken from the wrong anchor would show.
    for (size_t i = 0; i < 200; ++i) {
        part += with(D, "name=\"D\"", "name=\"s" + std::to_string(i) + "\"");
        expected += with(D, "name=\"D\"", "name=\"" + std::string(i % 2 ? "s" + std::to_string(i) : "e") + "\"");
        if (i % 2 == 0) edits[i] = "e";
    }
    part += TAIL;
    expected += TAIL;
    // Compares the whole text, because the edits change the length of the names: an offset not
    // adjusted after an earlier replacement would corrupt everything behind it.
    EXPECT_EQ(outcome(rewrite_drawing_shape_attribute(part, edits, "name")), expected);
}

// Wraps one shape in a two-cell anchor. The caller supplies the cNvPr element, the shape
// properties and, optionally, what follows them, such as a style or a text body; the order of the
// arguments is the order in the XML.
std::string shape(const std::string& nv, const std::string& sp_pr, const std::string& rest = "") {
    return "<xdr:twoCellAnchor>" + marker("from", 0, "0", 0) + marker("to", 1, "0", 1) + "<xdr:sp><xdr:nvSpPr>" + nv +
           "<xdr:cNvSpPr/></xdr:nvSpPr>" + sp_pr + rest + "</xdr:sp><xdr:clientData/></xdr:twoCellAnchor>";
}
// The tag lnRef begins with the same letters as the line element <a:ln>, so a search by bare
// prefix would take this style reference for the shape's own line.
const std::string LN_REF = "<xdr:style><a:lnRef idx=\"1\"><a:schemeClr val=\"accent1\"/></a:lnRef></xdr:style>";
// Anchors 0 to 6, each a shape of one kind.
const std::string SHAPES =
    HEAD +
    // 0: a filled rectangle with a bare line and two runs.
    shape("<xdr:cNvPr id=\"2\" name=\"S0\"/>",
          "<xdr:spPr><a:xfrm flipH=\"1\"/><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
          "<a:solidFill><a:srgbClr val=\"4472C4\"/></a:solidFill><a:ln cap=\"flat\"/></xdr:spPr>",
          "<xdr:txBody><a:bodyPr/><a:p><a:r><a:t>Hello</a:t></a:r><a:r><a:rPr b=\"1\"/><a:t>World</a:t></a:r></a:p>"
          "</xdr:txBody>") +
    // 1: custom geometry, no fill, a dashed solid line; '>' inside a value.
    shape("<xdr:cNvPr id=\"3\" name=\"S1\" title='Old' descr=\"a > b\"></xdr:cNvPr>",
          "<xdr:spPr><a:xfrm rot=\"60000\"><a:off x=\"0\" y=\"0\"/></a:xfrm><a:custGeom/><a:noFill/>"
          "<a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill><a:prstDash val=\"dash\"/></a:ln>"
          "</xdr:spPr>",
          LN_REF) +
    // 2: no line of its own, only the style's reference.
    shape("<xdr:cNvPr id=\"4\" name=\"S2\"/>", "<xdr:spPr><a:prstGeom prst=\"rect\"/><a:effectLst/></xdr:spPr>",
          LN_REF) +
    // 3: no name; a theme-coloured line.
    shape("<xdr:cNvPr id=\"5\"/>",
          "<xdr:spPr><a:ln><a:solidFill><a:schemeClr val=\"accent2\"/></a:solidFill></a:ln></xdr:spPr>") +
    // 4: a gradient line.
    shape("<xdr:cNvPr id=\"6\" name=\"S4\"/>", "<xdr:spPr><a:ln><a:gradFill/></a:ln></xdr:spPr>") +
    // 5: a chart frame: its transform is not DrawingML's, and it has no shape properties.
    "<xdr:twoCellAnchor>" + marker("from", 0, "0", 0) + marker("to", 1, "0", 1) +
    "<xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id=\"7\" name=\"Chart\"/></xdr:nvGraphicFramePr>"
    "<xdr:xfrm/><a:graphic/></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>" +
    // 6: empty shape properties.
    shape("<xdr:cNvPr id=\"8\" name=\"S6\"/>", "<xdr:spPr/>") + TAIL;

// The attribute's name is a parameter, so one helper serves name, title, descr and hidden.
Patch attr(const char* name, size_t anchor, std::string value) {
    return [=](const std::string& text) { return rewrite_drawing_shape_attribute(text, {{anchor, value}}, name); };
}
// Wraps a patcher whose edits are a map from anchor index to one value. T is deduced from the
// value and must equal the patcher's own value type, which is why callers write std::string("Hi")
// or int32_t(90): a bare literal would make a map of const char*.
template <typename T, typename F>
Patch one(F f, size_t anchor, T value) {
    return [=](const std::string& text) { return f(text, std::map<size_t, T>{{anchor, value}}); };
}
// The edits are nested, anchor index first and then the zero-based run within that anchor's text,
// so one call could change several runs of a shape.
Patch runs(size_t anchor, size_t run, std::string value) {
    return [=](const std::string& text) { return rewrite_drawing_shape_text_runs(text, {{anchor, {{run, value}}}}); };
}
using Flip = std::pair<std::optional<bool>, std::optional<bool>>;

TEST(DrawingPatch, ShapeAttributesAndText) {
    // This patcher takes no run index and changes the first run, leaving the others as they are;
    // on a shape without text it therefore reports run index 0 as out of range.
    const auto text = rewrite_drawing_shape_text;
    // A missing title, descr or hidden is added at the end of the start tag, but a missing name is
    // an error. The end of the tag has to be found with quotes in mind: anchor 1 holds descr="a >
    // b", and stopping at that inner '>' would put the new attribute inside the value. An existing
    // value keeps its kind of quotes.
    run_cases(SHAPES, {
        {"descr inserted before />", attr("descr", 0, "a<b"), "name=\"S0\"/>", "name=\"S0\" descr=\"a&lt;b\"/>"},
        {"hidden inserted before >", attr("hidden", 1, "1"), "descr=\"a > b\">", "descr=\"a > b\" hidden=\"1\">"},
        {"single quotes stay", attr("title", 1, "New"), "title='Old'", "title='New'"},
        {"a '>' inside a value", attr("descr", 1, "c\"d"), "descr=\"a > b\"", "descr=\"c&quot;d\""},
        {"no name", attr("name", 3, "x"), "!drawing cNvPr is missing name attribute"},
        {"title without a name", attr("title", 3, "T"), "<xdr:cNvPr id=\"5\"/>", "<xdr:cNvPr id=\"5\" title=\"T\"/>"},
        {"first run", one(text, 0, std::string("Hi")), "<a:t>Hello</a:t>", "<a:t>Hi</a:t>"},
        {"second run", runs(0, 1, "Earth"), "<a:t>World</a:t>", "<a:t>Earth</a:t>"},
        {"escaped", one(text, 0, std::string("A & B")), "<a:t>Hello</a:t>", "<a:t>A &amp; B</a:t>"},
        {"run past the last", runs(0, 2, "x"), "!drawing shape text run index 2 is out of range"},
        {"no runs", one(text, 5, std::string("x")), "!drawing shape text run index 0 is out of range"},
    });
}

// A shape whose text is linked to a cell names the cell's sheet.
TEST(DrawingPatch, SheetRenamesInTextLinks) {
    // Maps old sheet names, in lower case, to new names in plain text. The lookup ignores case, so
    // "data" finds Data, and the patcher adds any quoting and XML escaping.
    auto renames = [](std::map<std::string, std::string> m) {
        return [=](const std::string& x) { return rewrite_drawing_sheet_refs(x, m); };
    };
    // Besides two links that name a sheet, the part holds an empty link and one to $B$2 with no
    // sheet; neither may change.
    const std::string part = HEAD + "<xdr:twoCellAnchor><xdr:sp macro=\"\" textlink=\"Data!$A$1\"/>"
                                    "<xdr:sp macro=\"\" textlink=\"\"/><xdr:sp textlink=\"$B$2\"/>"
                                    "<xdr:sp textlink=\"&apos;A&amp;B&apos;!C3\"/></xdr:twoCellAnchor>" + TAIL;
    // Quoting is worked out afresh for the new name: P&L "Q" needs apostrophes and then XML
    // escapes, while AB needs none and loses the old ones. The old name is unescaped and unquoted
    // before the lookup, so "a&b" matches &apos;A&amp;B&apos;. The last case expects the same
    // bytes back.
    run_cases(part, {
        {"quoted and escaped", renames({{"data", "P&L \"Q\""}}), "textlink=\"Data!$A$1\"",
         "textlink=\"&apos;P&amp;L &quot;Q&quot;&apos;!$A$1\""},
        {"escaped old name", renames({{"a&b", "AB"}}), "textlink=\"&apos;A&amp;B&apos;!C3\"", "textlink=\"AB!C3\""},
        {"another sheet", renames({{"other", "X"}}), "", ""},
    });
}

// A form control names the cells it links to in its properties part and in
// the legacy drawing that draws it, in either quoting.
TEST(DrawingPatch, SheetRenamesInFormControlLinks) {
    auto renames = [](std::map<std::string, std::string> m) {
        return [=](const std::string& x) { return rewrite_drawing_sheet_refs(x, m); };
    };
    const std::string props =
        "<?xml version=\"1.0\"?>\n<formControlPr xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
        "objectType=\"List\" fmlaLink=\"Lists!$B$1\" fmlaRange=\"&apos;My Lists&apos;!$A$1:$A$3\" "
        "fmlaTxbx=\"$C$1\" sel=\"1\"/>";
    // The second case renames both sheets in one pass. The name "lists" must match as a whole: if
    // it also matched the tail of 'My Lists', the range would get the wrong sheet. $C$1 names no
    // sheet and stays as it is.
    run_cases(props, {
        {"link", renames({{"lists", "Choices"}}), "fmlaLink=\"Lists!$B$1\"", "fmlaLink=\"Choices!$B$1\""},
        {"list range, quoted both ways", renames({{"my lists", "Mine"}, {"lists", "L & M"}}),
         "fmlaLink=\"Lists!$B$1\" fmlaRange=\"&apos;My Lists&apos;!$A$1:$A$3\"",
         "fmlaLink=\"&apos;L &amp; M&apos;!$B$1\" fmlaRange=\"Mine!$A$1:$A$3\""},
        {"own sheet's cell, another sheet renamed", renames({{"other", "X"}}), "", ""},
    });
    // Here the links are element text, not attributes. FmlaMacro contains the word Lists too, but
    // it isn't a cell link and must survive a rename of that sheet, as must the self-closed
    // FmlaLink, which has no text to read.
    const std::string vml =
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<v:shape id=\"_x0000_s1025\"><x:ClientData ObjectType=\"List\"><x:Anchor>3, 0, 1, 0, 4, 0, 2, 0</x:Anchor>"
        "<x:FmlaLink>Lists!$B$1</x:FmlaLink><x:FmlaRange>&apos;My Lists&apos;!$A$1:$A$3</x:FmlaRange>"
        "<x:FmlaTxbx>$C$1</x:FmlaTxbx><x:FmlaMacro>[0]!Lists</x:FmlaMacro><x:FmlaLink/></x:ClientData></v:shape></xml>";
    // For It's, the apostrophe is doubled inside the quoted sheet name, giving 'It''s', and each
    // apostrophe is then escaped for XML, so the name holds two &apos; in a row.
    run_cases(vml, {
        {"link", renames({{"lists", "Choices"}}), "<x:FmlaLink>Lists!$B$1<", "<x:FmlaLink>Choices!$B$1<"},
        {"list range", renames({{"my lists", "It's"}}), "&apos;My Lists&apos;!$A$1:$A$3",
         "&apos;It&apos;&apos;s&apos;!$A$1:$A$3"},
        {"another sheet", renames({{"other", "X"}}), "", ""},
        {"unterminated", [](const std::string& x) {
             // Cuts the text just before the closing tag of FmlaRange. The FmlaLink ahead of it is
             // intact and would be renamed, yet the whole call must fail and return no partly
             // changed text.
             return rewrite_drawing_sheet_refs(x.substr(0, x.find("</x:FmlaRange>")), {{"lists", "L"}});
         }, "!form control FmlaRange element is unterminated"},
    });
}

TEST(DrawingPatch, ShapeTransformAndGeometry) {
    // Takes whole degrees and writes them in 60000ths of a degree: 90 becomes 5400000 and 359
    // becomes 21540000.
    const auto rot = rewrite_drawing_shape_rotation;
    // The pair is horizontal flip, then vertical. An unset half leaves its attribute alone, while
    // false writes "0"; so {nullopt, true} adds flipV only and {false, false} writes both.
    const auto flip = rewrite_drawing_shape_flip;
    // Changes the preset's name in place. A shape with custom geometry has no preset to rename and
    // is refused, not converted.
    const auto geometry = rewrite_drawing_shape_geometry;
    // The chart frame at anchor 5 does have a transform, but it is <xdr:xfrm>, and only
    // DrawingML's <a:xfrm> is accepted.
    run_cases(SHAPES, {
        {"rot inserted before />", one(rot, 0, int32_t(90)), "<a:xfrm flipH=\"1\"/>", "<a:xfrm flipH=\"1\" rot=\"5400000\"/>"},
        {"rot replaced", one(rot, 1, int32_t(359)), "rot=\"60000\"", "rot=\"21540000\""},
        {"flipV only", one(flip, 0, Flip{std::nullopt, true}), "<a:xfrm flipH=\"1\"/>", "<a:xfrm flipH=\"1\" flipV=\"1\"/>"},
        {"both flips", one(flip, 1, Flip{false, false}), "rot=\"60000\">", "rot=\"60000\" flipH=\"0\" flipV=\"0\">"},
        {"chart frame", one(rot, 5, int32_t(90)), "!drawing shape is missing <a:xfrm>"},
        {"preset", one(geometry, 0, std::string("ellipse")), "prst=\"rect\"", "prst=\"ellipse\""},
        {"custom geometry", one(geometry, 1, std::string("rect")), "!drawing shape is missing <a:prstGeom>"},
    });
    // Values written without quotes.
    const std::string unquoted = with(with(SHAPES, "name=\"S2\"", "name=S2"), "prst=\"rect\"/>", "prst=rect/>");
    // Both unquoted values sit in anchor 2: anchor 0 has prst="rect" as well, but its tag isn't
    // self-closed, so the "/>" in the search text skips it. An attribute that is present but
    // unquoted is reported as malformed, not as missing.
    run_cases(unquoted, {
        {"unquoted name", attr("name", 2, "x"), "!drawing cNvPr name attribute is malformed"},
        {"unquoted prst", one(geometry, 2, std::string("rect")), "!drawing preset geometry prst attribute is malformed"},
    });
}

TEST(DrawingPatch, ShapeFillAndLine) {
    // Writes a solid fill whether or not the shape has one: an existing fill is changed or
    // replaced where it stands, and otherwise a new one goes after the geometry and before the
    // line and effects, the order the schema requires.
    const auto fill = rewrite_drawing_shape_fill;
    // Changes only an RGB colour already inside the line. Anchor 0 shows why the search must stay
    // within it: its line is bare, but its fill has an srgbClr that must not be recoloured in its
    // place.
    const auto color = rewrite_drawing_shape_line_color;
    // Widths are in EMUs, 12700 to a point, so 9525 is three quarters of a point. A missing w
    // attribute is added, but a missing line is not created; 0 is written like any other width.
    const auto width = rewrite_drawing_shape_line_width;
    // Replaces the value of an existing prstDash. A line without one gives an error, since no dash
    // element is inserted.
    const auto dash = rewrite_drawing_shape_line_dash;
    // What the stored colour FF00FF00 turns into: the first two digits, the alpha, are dropped.
    const std::string green = "<a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill>";
    run_cases(SHAPES, {
        // Only the last six characters are written, as stored.
        {"solid fill", one(fill, 0, std::string("FFff8000")), "val=\"4472C4\"", "val=\"ff8000\""},
        // Another fill is replaced in place; the line's own colour stays.
        {"no fill replaced", one(fill, 1, std::string("FF00FF00")), "<a:noFill/>", green},
        {"between geometry and effects", one(fill, 2, std::string("FF00FF00")), "<a:effectLst/>", green + "<a:effectLst/>"},
        {"before the line", one(fill, 3, std::string("FF00FF00")), "<xdr:spPr><a:ln><a:solidFill><a:schemeClr",
         "<xdr:spPr>" + green + "<a:ln><a:solidFill><a:schemeClr"},
        {"empty properties opened", one(fill, 6, std::string("FF00FF00")), "<xdr:spPr/>", "<xdr:spPr>" + green + "</xdr:spPr>"},
        {"no properties", one(fill, 5, std::string("FF00FF00")), "!drawing shape is missing <xdr:spPr>"},
        {"line colour", one(color, 1, std::string("FF123456")), "val=\"000000\"", "val=\"123456\""},
        {"theme line", one(color, 3, std::string("FF123456")), "!drawing shape line is missing <a:srgbClr>"},
        {"gradient line", one(color, 4, std::string("FF123456")), "!drawing shape line is missing <a:srgbClr>"},
        {"bare line", one(color, 0, std::string("FF123456")), "!drawing shape line is missing <a:srgbClr>"},
        {"width inserted before />", one(width, 0, uint32_t(9525)), "<a:ln cap=\"flat\"/>", "<a:ln cap=\"flat\" w=\"9525\"/>"},
        {"width replaced", one(width, 1, uint32_t(0)), "<a:ln w=\"12700\">", "<a:ln w=\"0\">"},
        // The style's line reference is not the shape's line.
        {"only a line reference", one(width, 2, uint32_t(9525)), "!drawing shape is missing <a:ln>"},
        {"frame without a line", one(dash, 5, std::string("dot")), "!drawing shape is missing <a:ln>"},
        {"dash", one(dash, 1, std::string("sysDot")), "val=\"dash\"", "val=\"sysDot\""},
        {"no dash", one(dash, 3, std::string("dot")), "!drawing shape line is missing <a:prstDash>"},
    });
}

}  // namespace
