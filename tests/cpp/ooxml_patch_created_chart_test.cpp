// The parts of a created chart, byte for byte where their layout is fixed.
#include <gtest/gtest.h>

#include "ooxml_patch/created_chart.h"

namespace {

using namespace ooxml_patch;

// Builds the smallest creation request the tests share, with no title and no extra series. The
// quotes and ampersand in the category sheet name make the renderer's XML escaping visible in its
// output, and each test adds what it needs to its own copy.
vm::ChartCreation chart(std::string type) {
    vm::ChartCreation c;
    c.drawing_part = "xl/drawings/drawing1.xml";
    c.chart_type = std::move(type);
    c.categories = "'A&B'!$A$1:$A$3";
    c.values = "Data!$B$1:$B$3";
    return c;
}

TEST(CreatedChart, ChartPart) {
    const std::string line = render_created_chart_xml(chart("line"));
    // The 9 is the length of "<c:chart>", so the sum is the offset just after the tag and pins the
    // size of the fixed preamble. A missing tag fails too, because npos + 9 wraps round to 8.
    EXPECT_EQ(line.find("<c:chart>") + 9, 285u);
    const size_t ax = line.find("<c:catAx>");
    // Measures from the first category axis to the end of the plot area, so any byte added to or
    // lost from the axis markup changes the 408.
    EXPECT_EQ(line.find("</c:plotArea>") - ax, 408u);
    EXPECT_NE(line.find("<c:marker><c:symbol val=\"none\"/></c:marker>"), std::string::npos);
    EXPECT_NE(line.find("<c:f>&apos;A&amp;B&apos;!$A$1:$A$3</c:f>"), std::string::npos);
    EXPECT_EQ(line.find("<c:title>"), std::string::npos);
    EXPECT_EQ(line.find("<c:tx>"), std::string::npos);  // the first series has no name

    vm::ChartCreation pie = chart("pie");
    pie.title = "Q1 & Q2";
    // The categories and values set by chart() form series 0, so this pushed one must come out
    // with idx and order 1.
    pie.series.push_back({"S!A1:A2", "S!B1:B2", "second"});
    const std::string p = render_created_chart_xml(pie);
    for (const char* absent : {"<c:catAx>", "<c:axId", "<c:marker>"}) EXPECT_EQ(p.find(absent), std::string::npos);
    EXPECT_NE(p.find("<a:t>Q1 &amp; Q2</a:t>"), std::string::npos);
    EXPECT_NE(p.find("<c:ser><c:idx val=\"1\"/><c:order val=\"1\"/><c:tx><c:v>second</c:v></c:tx>"),
              std::string::npos);
    // The tail is matched as one string, so nothing may stand between the plot area and
    // plotVisOnly.
    EXPECT_TRUE(p.ends_with("</c:plotArea><c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart>"
                            "</c:chartSpace>"));

    const std::string bar = render_created_chart_xml(chart("bar"));
    EXPECT_NE(bar.find("<c:invertIfNegative val=\"0\"/><c:cat>"), std::string::npos);
    EXPECT_NE(bar.find("<c:gapWidth val=\"150\"/><c:overlap val=\"0\"/><c:axId val=\"201\"/>"), std::string::npos);
    EXPECT_EQ(render_created_chart_relationships().size(), 397u);
}

TEST(CreatedChart, AnchorAndRelationship) {
    const std::string drawing = "<xdr:wsDr xmlns:xdr=\"x\"><xdr:oneCellAnchor/></xdr:wsDr>";
    // The request sets no position, so the expected anchor is the default one, from column 0, row
    // 0 to column 8, row 15.
    auto d = append_created_chart_to_drawing(drawing, "rId3", "xl/charts/chart-new-1.xml", chart("line"), 0);
    ASSERT_TRUE(d.ok());
    EXPECT_NE(d->find("<xdr:oneCellAnchor/><xdr:twoCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff>"
                      "<xdr:row>0</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>8</xdr:col>"
                      "<xdr:colOff>0</xdr:colOff><xdr:row>15</xdr:row>"),
              std::string::npos);
    EXPECT_NE(d->find("<xdr:cNvPr id=\"10000\" name=\"verdamo chart xl/charts/chart-new-1.xml\"/>"), std::string::npos);
    EXPECT_NE(d->find("r:id=\"rId3\"/></a:graphicData>"), std::string::npos);
    EXPECT_TRUE(d->ends_with("<xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>"));
    // A self-closed root has no closing tag to insert the anchor before, so the call reports an
    // error.
    EXPECT_EQ(append_created_chart_to_drawing("<xdr:wsDr/>", "rId1", "p", chart("bar"), 0).error(),
              "drawing part is missing </xdr:wsDr>");

    const std::string rels = "<Relationships><Relationship Id=\"rId1\" Target=\"../charts/chart1.xml\"/>"
                             "<Relationship Id=\"rId+7\" Target=\"x\"/><Relationship Id=\"rIdx\" Target=\"y\"/>"
                             "</Relationships>";
    // The base is the highest numeric id: rId1 gives 1, rId+7 counts as 7 despite its sign, and
    // rIdx is passed over. The next free id is therefore rId8, used below.
    EXPECT_EQ(created_chart_rid_base(rels), 7u);
    auto r = append_created_chart_relationship(rels, "rId8", "xl/charts/chart-new-1.xml");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->ends_with("<Relationship Id=\"rId8\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships/chart\" Target=\"../charts/chart-new-1.xml\"/></Relationships>"));
    EXPECT_EQ(append_created_chart_relationship(rels, "rId1", "xl/charts/chart-new-1.xml").error(),
              "drawing relationship id already exists: rId1");
    // Runs on the output of the append above with an unused id, so only the target can clash. The
    // part stores the relative ../charts/ form, yet the message names the full part path.
    EXPECT_EQ(append_created_chart_relationship(*r, "rId9", "xl/charts/chart-new-1.xml").error(),
              "drawing relationship target already exists: xl/charts/chart-new-1.xml");
    EXPECT_EQ(append_created_chart_relationship("<Relationships/>", "rId1", "xl/charts/chart-new-1.xml").error(),
              "drawing relationships are missing </Relationships>");
}

}  // namespace
