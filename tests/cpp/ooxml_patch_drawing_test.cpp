// The patchers of existing drawing parts, by exact text: each case names the
// piece of the part that changes and what it becomes (every other byte
// stays), or the message that fails the save.
#include <functional>

#include <gtest/gtest.h>

#include "ooxml_patch/drawing_patchers.h"

namespace {

using namespace ooxml_patch;
using verdamo_types::Result;

const std::string HEAD =
    "<?xml version=\"1.0\"?>\n<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
    "spreadsheetDrawing\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
const std::string TAIL = "</xdr:wsDr>";

std::string outcome(const Result<std::string>& r) { return r.ok() ? r.value() : "!" + r.error(); }

// The text with the first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

using Patch = std::function<Result<std::string>(const std::string&)>;

struct Case {
    const char* name;
    Patch patch;
    std::string from;  // starts with '!': the expected failure, else the piece that changes
    std::string to;
};

void run_cases(const std::string& part, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = outcome(c.patch(part));
        if (c.from.starts_with('!'))
            EXPECT_EQ(got, c.from);
        else
            EXPECT_EQ(got, with(part, c.from, c.to));
    }
}

std::string marker(const char* name, int col, const char* col_off, int row) {
    return "<xdr:" + std::string(name) + "><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>" + col_off +
           "</xdr:colOff><xdr:row>" + std::to_string(row) + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:" + name + ">";
}

// A one-cell anchor (A), a two-cell anchor with attributes (B), an absolute
// anchor (C) and a plain two-cell anchor (D), each holding one named object.
const std::string A = "<xdr:oneCellAnchor>" + marker("from", 1, "0", 1) +
                      "<xdr:ext cx=\"1\" cy=\"1\"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"A\"/>"
                      "</xdr:nvPicPr></xdr:pic><xdr:clientData/></xdr:oneCellAnchor>";
const std::string B = "<xdr:twoCellAnchor editAs=\"oneCell\">" + marker("from", 3, "19050", 4) + marker("to", 6, "0", 8) +
                      "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"3\" name=\"B\"/></xdr:nvSpPr></xdr:sp>"
                      "<xdr:clientData/></xdr:twoCellAnchor>";
const std::string C = "<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:ext cx=\"1\" cy=\"1\"/>"
                      "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"4\" name=\"C\"/></xdr:nvSpPr></xdr:sp>"
                      "<xdr:clientData/></xdr:absoluteAnchor>";
const std::string D = "<xdr:twoCellAnchor>" + marker("from", 0, "0", 0) + marker("to", 2, "0", 2) +
                      "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"5\" name=\"D\"/></xdr:nvSpPr></xdr:sp>"
                      "<xdr:clientData/></xdr:twoCellAnchor>";
const std::string MIXED = HEAD + A + B + C + D + TAIL;

Patch anchor_edits(std::map<size_t, vm::DrawingAnchorEdit> edits) {
    return [=](const std::string& text) { return rewrite_drawing_anchors(text, edits); };
}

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
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(rewrite_drawing_anchors(HEAD + c.anchor + TAIL, {{0, cell}})), "!" + c.message);
    }
    // A line break after the anchor's name still starts an anchor.
    const std::string broken = HEAD + with(D, "<xdr:twoCellAnchor>", "<xdr:twoCellAnchor\n>") + TAIL;
    EXPECT_EQ(outcome(rewrite_drawing_anchors(broken, {{0, {3, 3, 3, 3}}})),
              with(broken, marker("from", 0, "0", 0) + marker("to", 2, "0", 2),
                   marker("from", 2, "0", 2) + marker("to", 2, "0", 2)));
    // A one-cell anchor without its end fails the count of all anchors, not the two-cell count.
    const std::string open_one = HEAD + with(A, "</xdr:oneCellAnchor>", "") + D + TAIL;
    auto found = find_drawing_anchor(open_one, 0);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "drawing anchor is unterminated");
    EXPECT_TRUE(rewrite_drawing_anchors(open_one, {{0, cell}}).ok());
}

// openpyxl writes the drawing namespace as the default one.
TEST(DrawingPatch, DefaultNamespaceDrawing) {
    const std::string part =
        "<wsDr xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\"><twoCellAnchor><from><col>4</col>"
        "<colOff>0</colOff><row>1</row><rowOff>0</rowOff></from><to><col>5</col><colOff>0</colOff><row>2</row>"
        "<rowOff>0</rowOff></to><graphicFrame><nvGraphicFramePr><cNvPr id=\"1\" name=\"Chart 1\" /></nvGraphicFramePr>"
        "</graphicFrame><clientData /></twoCellAnchor></wsDr>";
    run_cases(part, {
        {"anchor", anchor_edits({{0, {3, 2, 4, 9}}}),
         "<col>4</col><colOff>0</colOff><row>1</row><rowOff>0</rowOff></from><to><col>5</col><colOff>0</colOff><row>2</row>",
         "<col>1</col><colOff>0</colOff><row>2</row><rowOff>0</rowOff></from><to><col>8</col><colOff>0</colOff><row>3</row>"},
    });
}

}  // namespace
