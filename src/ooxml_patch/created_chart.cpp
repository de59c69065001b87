/*
 * Builds the XML that a new chart adds to a workbook package, and splices its anchor and
 * relationship into parts that already exist. The functions share no mutable state: each takes
 * text or a chart description and returns new text, or a failure that leaves the input as it was.
 * What ties the pieces together is the relationship id, which the caller forms by counting up from
 * created_chart_rid_base; the anchor and the relationship entry of one chart must carry the same
 * id. Both splices go before the last closing tag, so repeated calls keep the order of creation.
 */
#include "ooxml_patch/created_chart.h"

#include <algorithm>

#include <fmt/format.h>

#include "ooxml_patch/chart_text.h"
#include "reader/package_parts.h"
#include "reader/xml_iter.h"
#include "types/number.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;

namespace {

constexpr std::string_view XML_DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view CHART_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view DRAWING_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

// The axes point at each other: 201 names 202 in its crossAx and 202 names 201. The plot's own id
// list, AX_IDS in render_created_chart_xml, must hold the same two numbers.
constexpr std::string_view AXES =
    R"(<c:catAx><c:axId val="201"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/>)"
    R"(<c:axPos val="b"/><c:tickLblPos val="nextTo"/><c:crossAx val="202"/><c:crosses val="autoZero"/></c:catAx>)"
    R"(<c:valAx><c:axId val="202"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/>)"
    R"(<c:axPos val="l"/><c:tickLblPos val="nextTo"/><c:crossAx val="201"/><c:crosses val="autoZero"/></c:valAx>)";

// Children are written in the order the chart schema fixes: idx, order, tx, spPr, then
// invertIfNegative or marker, then cat and val. A new child has to go in its schema place, not
// simply at the end. The references are escaped because a sheet name may hold '&', as in 'R&D'!A1.
void append_series(std::string& out, std::string_view type, size_t index, std::string_view categories,
                   std::string_view values, const std::optional<std::string>& name) {
    fmt::format_to(std::back_inserter(out), R"(<c:ser><c:idx val="{0}"/><c:order val="{0}"/>)", index);
    if (name) out += "<c:tx><c:v>" + reader::xml_escape(*name) + "</c:v></c:tx>";
    if (type == "bar")
        out += R"(<c:spPr><a:solidFill><a:schemeClr val="accent1"/></a:solidFill><a:ln><a:noFill/></a:ln>)"
               R"(<a:effectLst/></c:spPr><c:invertIfNegative val="0"/>)";
    else
        out += R"(<c:spPr><a:ln><a:prstDash val="solid"/></a:ln></c:spPr>)";
    if (type == "line") out += R"(<c:marker><c:symbol val="none"/></c:marker>)";
    out += "<c:cat><c:strRef><c:f>" + reader::xml_escape(categories) + "</c:f></c:strRef></c:cat>";
    out += "<c:val><c:numRef><c:f>" + reader::xml_escape(values) + "</c:f></c:numRef></c:val></c:ser>";
}

}  // namespace

// The chart's own categories and values become series 0, which has no name; the entries of
// `chart.series` follow from 1, so two extra series give the indices 0, 1 and 2. Series are
// collected first because each chart type wraps them in different elements.
std::string render_created_chart_xml(const vm::ChartCreation& chart) {
    std::string out(XML_DECL);
    fmt::format_to(std::back_inserter(out), R"(<c:chartSpace xmlns:c="{}" xmlns:a="{}" xmlns:r="{}">)", CHART_NS,
                   DRAWING_NS, REL_NS);
    out += "<c:chart>";
    if (chart.title)
        out += "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>" +
               reader::xml_escape(*chart.title) + "</a:t></a:r></a:p></c:rich></c:tx></c:title>";
    out += "<c:plotArea><c:layout/>";
    std::string series;
    append_series(series, chart.chart_type, 0, chart.categories, chart.values, std::nullopt);
    for (size_t i = 0; i < chart.series.size(); ++i)
        append_series(series, chart.chart_type, i + 1, chart.series[i].categories, chart.series[i].values,
                      chart.series[i].title);
    // These ids come after the series, and for bars also after gapWidth and overlap, as the schema
    // orders them.
    constexpr std::string_view AX_IDS = R"(<c:axId val="201"/><c:axId val="202"/>)";
    if (chart.chart_type == "line")
        out += R"(<c:lineChart><c:grouping val="standard"/><c:varyColors val="0"/>)" + series + std::string(AX_IDS) +
               "</c:lineChart>";
    else if (chart.chart_type == "bar")
        out += R"(<c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:varyColors val="0"/>)" + series +
               R"(<c:gapWidth val="150"/><c:overlap val="0"/>)" + std::string(AX_IDS) + "</c:barChart>";
    else if (chart.chart_type == "area")
        out += R"(<c:areaChart><c:grouping val="standard"/>)" + series + std::string(AX_IDS) + "</c:areaChart>";
    else
        out += "<c:pieChart>" + series + "</c:pieChart>";
    // A pie has neither axis ids nor axes. The line, bar and area plots need both halves, since an
    // id in the plot must have an axis that declares it.
    if (chart.chart_type != "pie") out += AXES;
    out += R"(</c:plotArea><c:plotVisOnly val="1"/><c:dispBlanksAs val="gap"/></c:chart></c:chartSpace>)";
    return out;
}

// Cells are 1-based in `chart` and 0-based in the markers. Columns 2 to 5 and rows 3 to 10 give a
// start marker at column 1, row 2 and an end marker at column 5, row 10. The end is not reduced:
// with zero offsets it sits at the top left corner of the cell after the last one, so the last
// cell is covered in full. The start row and column must be at least 1.
Result<std::string> append_created_chart_to_drawing(std::string_view drawing, std::string_view rel_id,
                                                    std::string_view chart_part, const vm::ChartCreation& chart,
                                                    uint64_t index) {
    // The drawing's elements under the prefix its root uses: files written
    // with a default namespace have none.
    std::string x = "xdr:";
    bool declares_a = true;
    // Dropping the four characters of "wsDr" leaves the prefix with its colon, "xdr:" for
    // "xdr:wsDr", or nothing for a default namespace. When the root does not declare the prefix
    // "a", the new graphic element declares it for itself.
    if (auto root = root_element(drawing); root && root->name.ends_with("wsDr")) {
        x = std::string(root->name.substr(0, root->name.size() - 4));
        declares_a = root->attr_text(drawing).find("xmlns:a=") != std::string_view::npos;
    }
    const std::string close_tag = "</" + x + "wsDr>";
    // A self-closing root has no end tag and so fails here as well.
    const size_t close = drawing.rfind(close_tag);
    if (close == std::string_view::npos) return failf("drawing part is missing {}", close_tag);
    const std::string a_decl = declares_a ? "" : fmt::format(" xmlns:a=\"{}\"", DRAWING_NS);
    std::string anchor = fmt::format(
        "<{0}twoCellAnchor><{0}from><{0}col>{1}</{0}col><{0}colOff>0</{0}colOff><{0}row>{2}</{0}row>"
        "<{0}rowOff>0</{0}rowOff></{0}from><{0}to><{0}col>{3}</{0}col><{0}colOff>0</{0}colOff>"
        "<{0}row>{4}</{0}row><{0}rowOff>0</{0}rowOff></{0}to><{0}graphicFrame macro=\"\">"
        "<{0}nvGraphicFramePr><{0}cNvPr id=\"{5}\" name=\"{6}\"/><{0}cNvGraphicFramePr/></{0}nvGraphicFramePr>"
        "<{0}xfrm/><a:graphic{7}><a:graphicData uri=\"{8}\"><c:chart xmlns:c=\"{8}\" xmlns:r=\"{9}\" r:id=\"{10}\"/>"
        "</a:graphicData></a:graphic></{0}graphicFrame><{0}clientData/></{0}twoCellAnchor>",
        x, chart.from_col - 1, chart.from_row - 1, chart.to_col, chart.to_row, 10000 + index,
        reader::xml_escape(fmt::format("verdamo chart {}", chart_part)), a_decl, CHART_NS, REL_NS,
        reader::xml_escape(rel_id));
    std::string out;
    out.reserve(drawing.size() + anchor.size());
    out.append(drawing.substr(0, close));
    out += anchor;
    out.append(drawing.substr(close));
    return out;
}

// Both the id and the target are checked before anything is written, because relationship ids must
// be unique within a part and a created chart needs a part of its own.
Result<std::string> append_created_chart_relationship(std::string_view rels, std::string_view rel_id,
                                                      std::string_view chart_part) {
    const std::vector<std::string> ids = reader::relationship_ids(rels);
    if (std::find(ids.begin(), ids.end(), rel_id) != ids.end())
        return failf("drawing relationship id already exists: {}", rel_id);
    // Targets are relative to the drawing's folder, so "xl/charts/chart5.xml" is written as
    // "../charts/chart5.xml".
    const std::string_view target = chart_part.starts_with("xl/") ? chart_part.substr(3) : chart_part;
    if (rels.find(fmt::format("Target=\"../{}\"", target)) != std::string_view::npos)
        return failf("drawing relationship target already exists: {}", chart_part);
    const size_t close = rels.rfind("</Relationships>");
    if (close == std::string_view::npos) return fail("drawing relationships are missing </Relationships>");
    std::string out(rels.substr(0, close));
    fmt::format_to(std::back_inserter(out), R"(<Relationship Id="{}" Type="{}/chart" Target="../{}"/>)",
                   reader::xml_escape(rel_id), REL_NS, reader::xml_escape(target));
    out.append(rels.substr(close));
    return out;
}

// The text is the same for each chart: the targets are relative to the chart part's folder, so
// charts in one folder share the two parts.
std::string render_created_chart_relationships() {
    return fmt::format(
        R"({}<Relationships xmlns="{}"><Relationship Id="rId1" )"
        R"(Type="http://schemas.microsoft.com/office/2011/relationships/chartStyle" Target="style1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.microsoft.com/office/2011/relationships/chartColorStyle" )"
        R"(Target="colors1.xml"/></Relationships>)",
        XML_DECL, PACKAGE_REL_NS);
}

// Gaps are not reused: "rId1" and "rId9" give 9, and the next id is "rId10". Ids of another form,
// or with a number above 32 bits, are skipped; the limit also leaves the caller room to add its
// count in 64 bits without wrapping.
uint64_t created_chart_rid_base(std::string_view rels) {
    uint64_t base = 0;
    for (const std::string& id : reader::relationship_ids(rels)) {
        if (!id.starts_with("rId")) continue;
        auto n = verdamo_types::parse_uint64(std::string_view(id).substr(3));
        if (n && *n <= UINT32_MAX) base = std::max(base, *n);
    }
    return base;
}

}  // namespace ooxml_patch
