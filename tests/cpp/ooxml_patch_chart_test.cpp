// The patchers of existing chart parts, by exact text: each case names the
// piece of the part that changes and what it becomes (every other byte
// stays), or the message that fails the save.
#include <functional>

#include <gtest/gtest.h>

// Case tables name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ooxml_patch/chart_patchers.h"
#include "vm/model/layout_edits.h"

namespace {

using namespace ooxml_patch;
using verdamo_types::Result;

// The namespace URI bound to the a: prefix. Parts that declare it on the root let an inserted
// title use a: elements directly; the last test leaves the declaration out and expects the title
// to carry this same URI itself.
const std::string A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
// Opens a root that binds both c: and a:, so markup a patcher inserts under it needs no
// declarations of its own. TAIL must close whatever starts with it.
const std::string HEAD = "<?xml version=\"1.0\"?>\n<c:chartSpace xmlns:c=\"C\" xmlns:a=\"" + A_NS + "\">";
const std::string TAIL = "</c:chartSpace>";

// The text, or "!" and the message.
std::string outcome(const Result<std::string>& r) { return r.ok() ? r.value() : "!" + r.error(); }

// The text with the first `from` replaced by `to`; an empty `from` leaves it whole.
std::string with(std::string text, const std::string& from, const std::string& to) {
    // Searching for an empty string matches at position 0, so without this return a non-empty
    // replacement would be put in front of the XML declaration. Cases that expect no change pass
    // two empty strings.
    if (from.empty()) return text;
    const size_t at = text.find(from);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. A piece that is not found is reported with its text, and the
    // input comes back unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    // The check is needed even after the expectation above, since replace throws std::out_of_range
    // when given npos. Only the first occurrence changes, so a case whose piece appears several
    // times must include enough neighbouring text to reach the right one.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One row of a table for run_cases. The patch is a function of the part's text, so rows for
// different patchers, or for different arguments of one patcher, can share a table.
struct Case {
    const char* name;
    std::function<Result<std::string>(const std::string&)> patch;
    std::string from;  // starts with '!': the expected failure, else the piece that changes
    std::string to;
};

// Applies each patch to the original part, not to the result of the row before, so rows are
// independent and their order does not matter. The checks are non-fatal: a failing row does not
// stop the later ones.
void run_cases(const std::string& part, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Adds the row's name to the failure messages, including one raised inside with();
        // otherwise they would point at the same few lines for each row.
        SCOPED_TRACE(c.name);
        // Success and failure are folded into one string here, so an unexpected error shows its
        // message in the comparison instead of ending the test on a missing value.
        const std::string got = outcome(c.patch(part));
        if (c.from.starts_with('!'))
            EXPECT_EQ(got, c.from);
        else
            EXPECT_EQ(got, with(part, c.from, c.to));
    }
}

// Three series: the first with references, colours, a marker and data labels
// that hold the only <c:delete>; the second with a literal name and
// categories, a single-quoted flag and a marker only in a data point; the
// third (start tag with attributes) with a theme fill and no values.
const std::string SER0 =
    "<c:ser><c:idx val=\"0\"/><c:tx><c:strRef><c:f>Data!$B$1</c:f></c:strRef></c:tx>"
    "<c:spPr><a:solidFill><a:srgbClr val=\"4472C4\"/></a:solidFill>"
    "<a:ln><a:solidFill><a:srgbClr val='000000'/></a:solidFill></a:ln></c:spPr>"
    "<c:marker><c:symbol val=\"circle\"/><c:size val=\"5\"/></c:marker><c:dLbls><c:delete val=\"1\"/></c:dLbls>"
    "<c:cat><c:strRef><c:f>Data!$A$2:$A$4</c:f></c:strRef></c:cat>"
    "<c:val><c:numRef><c:f>Data!$B$2:$B$4</c:f><c:numCache><c:formatCode>General</c:formatCode>"
    "<c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt>"
    "<c:pt idx=\"2\"><c:v>3</c:v></c:pt><c:extLst/></c:numCache></c:numRef></c:val><c:smooth val=\"0\"/></c:ser>";
// The idx inside the data point is 0 while the series' own is 1, and the red fill and the marker
// belong to the point. A patcher that searched the whole series text, not just its direct
// children, would pick up the wrong element.
const std::string SER1 =
    "<c:ser><c:idx val=\"1\"/><c:tx><c:v>S</c:v></c:tx><c:invertIfNegative val='0'/>"
    "<c:dPt><c:idx val=\"0\"/><c:marker><c:symbol val=\"dot\"/></c:marker><c:spPr><a:solidFill>"
    "<a:srgbClr val=\"FF0000\"/></a:solidFill></c:spPr></c:dPt>"
    "<c:cat><c:numLit><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt></c:numLit></c:cat>"
    "<c:val><c:numRef><c:f>Data!$C$2:$C$4</c:f><c:numCache /></c:numRef></c:val></c:ser>";
// The extra xmlns:x attribute makes the start tag longer than the bare c:ser form, so finding this
// series requires matching a tag with attributes. It has a c:spPr but no a:ln, no c:cat and no
// c:val.
const std::string SER2 =
    "<c:ser xmlns:x=\"x\"><c:idx val=\"2\"/><c:spPr><a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill>"
    "</c:spPr></c:ser>";
// Series are addressed by position in the document, counting from zero: SER0, SER1 and SER2 are 0,
// 1 and 2, and 3 is the first index out of range. The enclosing c:lineChart matters too, because
// it is a type whose series may hold c:smooth and c:marker.
const std::string SERIES_PART = HEAD + "<c:chart><c:plotArea><c:lineChart>" + SER0 + "<c:ser\n/>" + SER1 + SER2 +
                                "</c:lineChart></c:plotArea></c:chart>" + TAIL;

// Builds a patch that edits one series. The callback fills in a fresh edit record, and the flag
// chooses the patcher: false rewrites formulas, markers and flags, true rewrites the cached
// points. The result outlives this call, so it captures its arguments by value.
std::function<Result<std::string>(const std::string&)> series_edit(size_t index,
                                                                   std::function<void(vm::ChartSeriesEdit&)> set,
                                                                   bool caches = false) {
    return [=](const std::string& text) {
        // Created anew on each call, so a patch can be run again without seeing fields left by an
        // earlier run. Indexing the map below inserts a default record, in which only the fields
        // set by the callback differ from the defaults.
        std::map<size_t, vm::ChartSeriesEdit> edits;
        set(edits[index]);
        return caches ? rewrite_chart_series_caches(text, edits) : rewrite_chart_series_formulas(text, edits);
    };
}

TEST(ChartPatch, SeriesFormulasMarkersAndFlags) {
    using E = vm::ChartSeriesEdit;
    // Formulas are given as plain text and escaped on writing: the sheet name 'P&L' in quotes
    // becomes &apos;P&amp;L&apos; in the part. The marker row sets two fields in one edit and
    // expects both values to change inside the existing c:marker, with nothing inserted.
    run_cases(SERIES_PART,
              {
                  {"name", series_edit(0, [](E& e) { e.name_formula = "Other!$C$1"; }), "Data!$B$1<", "Other!$C$1<"},
                  {"values escaped", series_edit(0, [](E& e) { e.values_formula = "'P&L'!$B$2:$B$9"; }),
                   "Data!$B$2:$B$4", "&apos;P&amp;L&apos;!$B$2:$B$9"},
                  // A start tag followed by a line feed is not a series: index 1 is the next one.
                  {"second series", series_edit(1, [](E& e) { e.values_formula = "Data!$D$2:$D$4"; }),
                   "Data!$C$2:$C$4", "Data!$D$2:$D$4"},
                  {"both formulas",
                   series_edit(0,
                               [](E& e) {
                                   // Two fields of one record must both land in a single pass. The
                                   // expected piece runs from the categories formula to the values
                                   // formula, so the tags between them are checked to stay as they
                                   // were.
                                   e.categories_formula = "Data!$A$2:$A$9";
                                   e.values_formula = "Data!$B$2:$B$9";
                               }),
                   "Data!$A$2:$A$4</c:f></c:strRef></c:cat><c:val><c:numRef><c:f>Data!$B$2:$B$4",
                   "Data!$A$2:$A$9</c:f></c:strRef></c:cat><c:val><c:numRef><c:f>Data!$B$2:$B$9"},
                  {"marker", series_edit(0, [](E& e) { e.marker_symbol = "square", e.marker_size = 72; }),
                   "<c:symbol val=\"circle\"/><c:size val=\"5\"/>", "<c:symbol val=\"square\"/><c:size val=\"72\"/>"},
                  {"smooth", series_edit(0, [](E& e) { e.smooth = true; }), "<c:smooth val=\"0\"/>",
                   "<c:smooth val=\"1\"/>"},
                  {"out of range", series_edit(3, [](E& e) { e.smooth = true; }), "!chart series index 3 is out of range"},
                  {"literal name", series_edit(1, [](E& e) { e.name_formula = "Data!$A$1"; }),
                   "!chart series <c:tx> reference is missing <c:f>"},
                  {"no values", series_edit(2, [](E& e) { e.values_formula = "Data!$A$1"; }),
                   "!chart series is missing <c:val> reference"},
                  // A setting a line series lacks goes in at its schema place.
                  {"no smooth", series_edit(1, [](E& e) { e.smooth = true; }), "<c:numCache /></c:numRef></c:val></c:ser>",
                   "<c:numCache /></c:numRef></c:val><c:smooth val=\"1\"/></c:ser>"},
                  {"single-quoted val", series_edit(1, [](E& e) { e.invert_if_negative = true; }),
                   "!chart series invert-if-negative is missing val"},
                  // The series' own elements only: not its data labels' delete, nor a data point's marker.
                  {"delete of the labels", series_edit(0, [](E& e) { e.deleted = true; }),
                   "!chart series has no <c:delete>"},
                  {"marker of a point", series_edit(1, [](E& e) { e.marker_symbol = "x"; }),
                   "<c:invertIfNegative val='0'/><c:dPt>",
                   "<c:invertIfNegative val='0'/><c:marker><c:symbol val=\"x\"/></c:marker><c:dPt>"},
                  {"size into a marker without one", series_edit(1, [](E& e) { e.marker_size = 9; }),
                   "<c:invertIfNegative val='0'/><c:dPt>",
                   "<c:invertIfNegative val='0'/><c:marker><c:size val=\"9\"/></c:marker><c:dPt>"},
              });
    // What the chart type's series cannot hold is refused, never inserted.
    const std::string bar = HEAD + "<c:chart><c:plotArea><c:barChart><c:barDir val=\"col\"/><c:ser><c:idx val=\"0\"/>"
                                   "<c:spPr/><c:val><c:numRef><c:f>Data!$B$2</c:f></c:numRef></c:val></c:ser>"
                                   "</c:barChart></c:plotArea></c:chart>" + TAIL;
    // The chart type around the series decides what may be inserted. A c:barChart series refuses
    // c:smooth and c:marker with a message naming the type, yet accepts c:invertIfNegative, which
    // goes after c:spPr and before c:val.
    run_cases(bar, {
                       {"bar: smooth", series_edit(0, [](E& e) { e.smooth = true; }), "!a barChart series has no <c:smooth>"},
                       {"bar: marker", series_edit(0, [](E& e) { e.marker_size = 5; }), "!a barChart series has no <c:marker>"},
                       {"bar: invert", series_edit(0, [](E& e) { e.invert_if_negative = true; }), "<c:spPr/>",
                        "<c:spPr/><c:invertIfNegative val=\"1\"/>"},
                   });
    // The text stops inside the name formula, so neither c:f nor c:ser is closed. The message is
    // about the series, which shows that its end is looked for before the reference inside it.
    EXPECT_EQ(outcome(rewrite_chart_series_formulas("<c:ser><c:tx><c:strRef><c:f>A", {{0, {.name_formula = "B"}}})),
              "!chart series element is unterminated");
}

TEST(ChartPatch, SeriesCaches) {
    using E = vm::ChartSeriesEdit;
    // The count and the three points of SER0's values, without the format code before them or the
    // extension list after them. The rows that use it therefore also check that both neighbours
    // survive.
    const std::string old_points =
        "<c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt>"
        "<c:pt idx=\"2\"><c:v>3</c:v></c:pt>";
    // The count is derived from the points given: two values write ptCount 2 with idx 0 and 1. An
    // empty vector is still an edit and writes ptCount 0, while a field left unset touches
    // nothing. Texts are escaped, an empty text keeps its point with an empty c:v, and a
    // self-closing cache is opened in place with the space in its tag kept. Literal categories
    // fail because they have no formula to cache.
    run_cases(
        SERIES_PART,
        {
            // The format code stays first and the extension list stays after the points.
            {"fewer values", series_edit(0, [](E& e) { e.values_cache = {{"5", "-3e2"}}; }, true), old_points,
             "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>5</c:v></c:pt><c:pt idx=\"1\"><c:v>-3e2</c:v></c:pt>"},
            {"no values", series_edit(0, [](E& e) { e.values_cache = std::vector<std::string>{}; }, true), old_points,
             "<c:ptCount val=\"0\"/>"},
            {"reference without a cache", series_edit(0, [](E& e) { e.categories_cache = {{"a<b", ""}}; }, true),
             "Data!$A$2:$A$4</c:f>",
             "Data!$A$2:$A$4</c:f><c:strCache><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>a&lt;b</c:v></c:pt>"
             "<c:pt idx=\"1\"><c:v></c:v></c:pt></c:strCache>"},
            {"self-closing cache", series_edit(1, [](E& e) { e.values_cache = {{"1e3"}}; }, true), "<c:numCache />",
             "<c:numCache ><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>1e3</c:v></c:pt></c:numCache>"},
            {"literal values", series_edit(1, [](E& e) { e.categories_cache = {{"x"}}; }, true),
             "!chart series reference is missing a cacheable formula"},
            {"no container", series_edit(2, [](E& e) { e.values_cache = {{"1"}}; }, true),
             "!chart series is missing <c:val> reference"},
            {"out of range", series_edit(3, [](E& e) { e.values_cache = {{"1"}}; }, true),
             "!chart series index 3 is out of range"},
            // A record without caches selects its series and changes nothing.
            {"no cache fields", series_edit(1, [](E& e) { e.smooth = true; }, true), "", ""},
        });
    // The cache's kind follows the points: numbers in a number cache, texts in
    // a text cache, the reference turning with it and keeping its formula.
    const std::string text_ref = "<c:cat><c:strRef><c:f>Data!$A$2:$A$4</c:f></c:strRef></c:cat>";
    // The same categories as text_ref but held as numbers, with a format code and an extension
    // list after the cache. Turning it into a text reference should drop the format code with the
    // number cache and keep the extension list.
    const std::string number_ref = "<c:cat><c:numRef><c:f>Data!$A$2:$A$4</c:f><c:numCache><c:formatCode>0</c:formatCode>"
                                   "<c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>7</c:v></c:pt></c:numCache><c:extLst/>"
                                   "</c:numRef></c:cat>";
    // Both "1" and "2.5" read as numbers, so the text reference becomes a c:numRef. Its cache is
    // new and has no format code to carry over, so it takes General.
    run_cases(SERIES_PART, {{"number categories", series_edit(0, [](E& e) { e.categories_cache = {{"1", "2.5"}}; }, true),
                             text_ref,
                             "<c:cat><c:numRef><c:f>Data!$A$2:$A$4</c:f><c:numCache><c:formatCode>General</c:formatCode>"
                             "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2.5</c:v>"
                             "</c:pt></c:numCache></c:numRef></c:cat>"}});
    // The part is changed first so that series 0 starts with number categories. Texts turn the
    // reference into c:strRef; in the second row "8" is a number like the old 7, so the kind, the
    // format code 0 and the count of 1 stay and just the value differs.
    run_cases(with(SERIES_PART, text_ref, number_ref),
              {{"text categories", series_edit(0, [](E& e) { e.categories_cache = {{"a", "b"}}; }, true), number_ref,
                "<c:cat><c:strRef><c:f>Data!$A$2:$A$4</c:f><c:strCache><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>a</c:v>"
                "</c:pt><c:pt idx=\"1\"><c:v>b</c:v></c:pt></c:strCache><c:extLst/></c:strRef></c:cat>"},
               {"numbers stay numbers, format kept", series_edit(0, [](E& e) { e.categories_cache = {{"8"}}; }, true),
                "<c:v>7</c:v>", "<c:v>8</c:v>"}});
    // A cache without a count takes one after its format code.
    const std::string no_count = "<c:ser><c:val><c:numRef><c:f>D!A1</c:f><c:numCache><c:formatCode>0%</c:formatCode>"
                                 "<c:pt idx=\"0\"><c:v>1</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>";
    // One new point replaces one old point, and the missing count is written as 1 between the
    // format code and the point. The input is a bare series with no chart around it, so this
    // patcher does not depend on the enclosing elements.
    EXPECT_EQ(outcome(rewrite_chart_series_caches(no_count, {{0, {.values_cache = {{"7"}}}}})),
              with(no_count, "</c:formatCode><c:pt idx=\"0\"><c:v>1</c:v></c:pt>",
                   "</c:formatCode><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>7</c:v></c:pt>"));
}

// Fill and line colours are both a:srgbClr elements within the same c:spPr, the line's one level
// deeper in a:ln. Each patcher has to reach its own, and replaces an existing colour value rather
// than creating the elements that would hold it.
TEST(ChartPatch, SeriesColours) {
    // Wraps one series index and colour in the map the patcher takes. The colour is written as six
    // hex digits without a leading '#'.
    auto fill = [](size_t i, std::string c) {
        return [=](const std::string& t) { return rewrite_chart_series_fill_colors(t, {{i, c}}); };
    };
    auto line = [](size_t i, std::string c) {
        return [=](const std::string& t) { return rewrite_chart_series_line_colors(t, {{i, c}}); };
    };
    // In SER0 the fill 4472C4 comes before the line colour 000000, so the line patch must pass
    // over the first a:srgbClr. A theme colour is refused instead of being converted, and series 2
    // fails the line patch because its c:spPr has no a:ln.
    run_cases(SERIES_PART,
              {
                  {"fill", fill(0, "1F77B4"), "val=\"4472C4\"", "val=\"1F77B4\""},
                  {"line keeps its quotes", line(0, "00FF00"), "val='000000'", "val='00FF00'"},
                  {"theme fill", fill(2, "1F77B4"), "!chart series fill is missing <a:srgbClr>"},
                  {"no line", line(2, "1F77B4"), "!chart series is missing <a:ln>"},
                  // The colour of a data point is not the series' own.
                  {"point fill only", fill(1, "1F77B4"), "!chart series is missing <c:spPr>"},
                  {"out of range", fill(4, "1F77B4"), "!chart series index 4 is out of range"},
              });
    // Both colours of a series and the fills of two series in one save.
    const std::string two = HEAD + SER0 + SER0 + TAIL;
    // The line patch runs first and its output feeds the fill patch, as when one save applies
    // both. If it failed, the message text would be passed on and the comparison below would not
    // match.
    std::string once = outcome(rewrite_chart_series_line_colors(two, {{0, "AAAAAA"}}));
    // The nested replacements are read from the inside out. The first 4472C4 is series 0's fill
    // and becomes BBBBBB, the first '000000' is its line and becomes AAAAAA; the first 4472C4
    // still left is then series 1's fill and becomes CCCCCC. The line of series 1 stays 000000.
    EXPECT_EQ(outcome(rewrite_chart_series_fill_colors(once, {{0, "BBBBBB"}, {1, "CCCCCC"}})),
              with(with(with(two, "4472C4", "BBBBBB"), "'000000'", "'AAAAAA'"), "4472C4", "CCCCCC"));
}

// A chart with axis titles and no title of its own; its value axis comes
// first and has gridlines, its category axis a title.
const std::string AXIS_TITLE = "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>X</a:t></a:r></a:p></c:rich></c:tx>"
                               "<c:overlay val=\"0\"/></c:title>";
// Axes are numbered by document order, not by kind: the value axis is 0 and the category axis 1.
// The only c:title belongs to an axis, so a search for a title anywhere in the chart would wrongly
// take it for the chart's own.
const std::string AXES_PART = HEAD + "<c:chart><c:autoTitleDeleted val=\"1\"/><c:plotArea><c:barChart/>" +
                              "<c:valAx><c:axId val=\"2\"/><c:axPos val=\"l\"/><c:majorGridlines/>"
                              "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:crossAx val=\"1\"/></c:valAx>"
                              "<c:catAx><c:axId val=\"1\"/>" +
                              AXIS_TITLE + "<c:crossAx val=\"2\"/></c:catAx></c:plotArea></c:chart>" + TAIL;

// The c:title a patcher writes when there is none to reuse. The text goes in as it stands, so
// callers pass it already escaped, such as A&lt;B for the title A<B.
std::string rich(const std::string& text) {
    return "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>" + text +
           "</a:t></a:r></a:p></c:rich></c:tx></c:title>";
}

// A title is handled in one of three ways: its text is replaced where it has some, its c:tx is
// written where it has none or takes it from a cell, and the whole element is inserted where it is
// absent.
TEST(ChartPatch, TitlesAndAxisTitles) {
    auto title = [](std::string t) { return [=](const std::string& x) { return rewrite_chart_title(x, t); }; };
    // Takes several axes at once, as a map from axis index to title text.
    auto axes = [](std::map<size_t, std::string> m) {
        return [=](const std::string& x) { return rewrite_chart_axis_titles(x, m); };
    };
    // Replacing an axis title changes just its text, so the c:overlay after it stays. In the last
    // row index 0 exists and index 2 does not: the whole edit fails, and no part with only the
    // first title changed is returned.
    run_cases(AXES_PART,
              {
                  // The chart's own title goes first in <c:chart>, whatever its axes hold.
                  {"chart title inserted", title("A<B"), "<c:chart>", "<c:chart>" + rich("A&lt;B")},
                  {"axis title replaced", axes({{1, "Y"}}), "<a:t>X</a:t>", "<a:t>Y</a:t>"},
                  {"axis title after the gridlines", axes({{0, "V"}}), "<c:majorGridlines/>",
                   "<c:majorGridlines/>" + rich("V")},
                  {"axis out of range", axes({{0, "V"}, {2, "Z"}}), "!chart axis index 2 is out of range"},
              });
    // The whole text goes: later runs and paragraphs too; the first paragraph's
    // properties and the first run's formatting stay.
    const std::string runs = "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr b=\"1\"/><a:t>Petal</a:t></a:r><a:r><a:t> Width</a:t>"
                             "</a:r><a:br/><a:fld id=\"x\" type=\"t\"><a:t>f</a:t></a:fld><a:endParaRPr lang=\"en\"/></a:p>"
                             "<a:p><a:r><a:t>second line</a:t></a:r></a:p>";
    // Reuses the axis title's frame, with its paragraph swapped for the two above, as the chart's
    // own title. It gives one title with several runs, a line break, a field and a second
    // paragraph.
    const std::string titled =
        HEAD + "<c:chart>" + with(AXIS_TITLE, "<a:p><a:r><a:t>X</a:t></a:r></a:p>", runs) + "<c:plotArea/></c:chart>" + TAIL;
    // The new text takes the place of "Petal" in the first run, which keeps its bold setting. The
    // second run, the break, the field and the second paragraph go, while a:endParaRPr stays at
    // the end of the first paragraph.
    run_cases(titled, {{"every run and paragraph", title("New"), runs,
                        "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr b=\"1\"/><a:t>New</a:t></a:r><a:endParaRPr lang=\"en\"/></a:p>"}});
    // A title taken from a cell, or one the application makes, takes the text given.
    const std::string formula_title =
        HEAD + "<c:chart><c:title><c:tx><c:strRef><c:f>D!A1</c:f></c:strRef></c:tx></c:title></c:chart>" + TAIL;
    // Only c:tx is replaced, its cell reference giving way to rich text. The part has no
    // c:plotArea, which an existing title does not need.
    run_cases(formula_title, {{"title from a cell", title("T"), "<c:tx><c:strRef><c:f>D!A1</c:f></c:strRef></c:tx>",
                               "<c:tx><c:rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>T</a:t></a:r></a:p>"
                               "</c:rich></c:tx>"}});
    // The title exists but has no c:tx, so one is added as its first child, ahead of c:overlay.
    run_cases(HEAD + "<c:chart><c:title><c:overlay val=\"0\"/></c:title></c:chart>" + TAIL,
              {{"automatic title", title("T"), "<c:title>",
                "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>T</a:t></a:r></a:p>"
                "</c:rich></c:tx>"}});
    // With no title to fill, one would have to be inserted, and that needs c:plotArea. The save
    // fails here instead of guessing a place.
    run_cases(HEAD + "<c:chart><c:legend/></c:chart>" + TAIL,
              {{"no plot area", title("T"), "!chart title element is missing and plotArea is unavailable"}});
    // An axis with none of the optional elements a title follows, so the place has to be found
    // from what comes after it.
    const std::string cross_only =
        HEAD + "<c:chart><c:plotArea><c:catAx>\n<c:axId val=\"1\"/><c:crossAx val=\"2\"/></c:catAx></c:plotArea>"
               "</c:chart>" + TAIL;
    // The piece is a tag's opening without its attributes, which is enough to pin the insertion
    // point right before it.
    run_cases(cross_only, {{"before crossAx", axes({{0, "C"}}), "<c:crossAx", rich("C") + "<c:crossAx"}});
}

// Each setting is replaced where it exists and otherwise inserted at its place in the element
// order. The exception is the overlay, which does not create the legend it belongs to.
TEST(ChartPatch, LegendAndStyle) {
    auto position = [](std::string p) {
        return [=](const std::string& x) { return rewrite_chart_legend_position(x, p); };
    };
    auto overlay = [](bool o) { return [=](const std::string& x) { return rewrite_chart_legend_overlay(x, o); }; };
    auto style = [](uint32_t s) { return [=](const std::string& x) { return rewrite_chart_style(x, s); }; };
    // Neither a legend nor a style is present, so the position and style rows below must insert.
    // The c:lang before the chart and the c:plotVisOnly after the plot area show that insertion
    // lands between existing neighbours.
    const std::string bare = HEAD + "<c:lang val=\"en\"/><c:chart><c:plotArea><c:layout/></c:plotArea>"
                                    "<c:plotVisOnly val=\"1\"/></c:chart>" + TAIL;
    // A new legend goes directly after the plot area and holds the position and an empty layout. A
    // position can create it, while an overlay on its own has no position to give and is refused.
    run_cases(bare, {
                        {"legend inserted", position("b"), "</c:plotArea>",
                         "</c:plotArea><c:legend><c:legendPos val=\"b\"/><c:layout/></c:legend>"},
                        {"overlay needs a legend", overlay(true), "!chart legend overlay requires an existing legend"},
                        {"style inserted before the chart", style(48), "<c:chart>", "<c:style val=\"48\"/><c:chart>"},
                    });
    // The position edit runs first: its legend takes the overlay.
    EXPECT_EQ(outcome(rewrite_chart_legend_overlay(rewrite_chart_legend_position(bare, "b").value(), true)),
              with(bare, "</c:plotArea>",
                   "</c:plotArea><c:legend><c:legendPos val=\"b\"/><c:layout/><c:overlay val=\"1\"/></c:legend>"));

    // Here the legend exists with a position but no overlay, and c:clrMapOvr stands between the
    // root tag and the chart.
    const std::string legend = HEAD + "<c:clrMapOvr bg1=\"lt1\"/><c:chart><c:plotArea/><c:legend><c:legendPos val=\"r\"/>"
                                      "<c:layout/><c:spPr/></c:legend></c:chart>" + TAIL;
    // The overlay belongs after c:layout and before c:spPr, so appending it at the end of the
    // legend would break the order. For the same reason the style goes before c:clrMapOvr here,
    // not directly before the chart as in the part above.
    run_cases(legend, {
                          {"position replaced", position("tr"), "val=\"r\"", "val=\"tr\""},
                          {"overlay before spPr", overlay(false), "<c:spPr/>", "<c:overlay val=\"0\"/><c:spPr/>"},
                          {"style before clrMapOvr", style(1), "<c:clrMapOvr", "<c:style val=\"1\"/><c:clrMapOvr"},
                      });
    // The legend is there but has no position: c:legendPos becomes its first child, and no second
    // legend is made.
    run_cases(HEAD + "<c:chart><c:plotArea/><c:legend><c:layout/></c:legend></c:chart>" + TAIL,
              {{"a position into the legend", position("l"), "<c:legend>", "<c:legend><c:legendPos val=\"l\"/>"}});
    // The one c:style sits inside a compatibility block, not directly under the root. It is
    // updated where it is, and no second one is inserted before the chart.
    run_cases(HEAD + "<mc:AlternateContent><mc:Fallback><c:style val=\"2\"/></mc:Fallback></mc:AlternateContent>"
                     "<c:chart/>" + TAIL,
              {{"style replaced", style(30), "val=\"2\"", "val=\"30\""}});
    // An empty root offers neither a style to change nor a chart to insert one before.
    run_cases(HEAD + TAIL, {{"no chart", style(3), "!chart style element is missing and chart is unavailable"}});
}

// Two patchers work on the same c:dLbls element: one sets a single flag by name, the other takes a
// record in which only the set fields are written.
TEST(ChartPatch, DataLabels) {
    // The name is the element's local name, such as showVal; the patcher adds the prefix the part
    // uses.
    auto flag = [](std::string name, bool v) {
        return [=](const std::string& x) { return rewrite_chart_data_labels_flag(x, name, v); };
    };
    auto labels = [](vm::ChartDataLabelsEdit e) {
        return [=](const std::string& x) { return rewrite_chart_data_labels(x, e); };
    };
    // A point's own labels come first; the element's settings follow them.
    const std::string part = HEAD + "<c:ser><c:dLbls><c:dLbl><c:idx val=\"0\"/><c:showVal val=\"1\"/></c:dLbl>"
                                    "<c:numFmt formatCode=\"0\" sourceLinked=\"1\"/><c:showVal val=\"1\"/>"
                                    "<c:separator>; </c:separator><c:showLeaderLines val=\"0\"/></c:dLbls></c:ser>" +
                             "<c:dLbls><c:showVal val=\"0\"/></c:dLbls>" + TAIL;
    // Pieces starting with "1"/> match the end of the c:numFmt tag. In the point's label c:showVal
    // follows an idx of 0, so the longer piece skips it and reaches the element's own flag. The
    // second c:dLbls, outside the series, must stay as it is in each of these rows. Inserted
    // settings keep the order: number format, position, legend key, value, category name,
    // separator.
    run_cases(part,
              {
                  {"own flag only", flag("showVal", false), "\"1\"/><c:showVal val=\"1\"/>",
                   "\"1\"/><c:showVal val=\"0\"/>"},
                  {"flag inserted in order", flag("showCatName", true), "<c:separator>",
                   "<c:showCatName val=\"1\"/><c:separator>"},
                  {"legend key before the value", flag("showLegendKey", false), "\"1\"/><c:showVal val=\"1\"/>",
                   "\"1\"/><c:showLegendKey val=\"0\"/><c:showVal val=\"1\"/>"},
                  {"position", labels({.position = "outEnd"}), "\"1\"/><c:showVal val=\"1\"/>",
                   "\"1\"/><c:dLblPos val=\"outEnd\"/><c:showVal val=\"1\"/>"},
                  {"number format keeps sourceLinked", labels({.number_format = "0.0\"%\""}), "formatCode=\"0\"",
                   "formatCode=\"0.0&quot;%&quot;\""},
                  {"separator replaced whole", labels({.separator = "a&b"}), "<c:separator>; </c:separator>",
                   "<c:separator>a&amp;b</c:separator>"},
              });
    // Labels written as deleted take the settings in its place.
    const std::string off = "<c:showLegendKey val=\"0\"/><c:showVal val=\"0\"/><c:showCatName val=\"0\"/>"
                            "<c:showSerName val=\"0\"/><c:showPercent val=\"0\"/><c:showBubbleSize val=\"0\"/>";
    // Starts from all six flags off and turns on the one the test asks for. This is what a labels
    // element made by setting showVal holds: each flag is written out, not just the one that was
    // set.
    std::string shown = off;
    const std::string zero = "showVal val=\"0\"";
    shown.replace(shown.find(zero), zero.size(), "showVal val=\"1\"");
    // c:delete and the display flags exclude each other, so the flags replace it and are not added
    // beside it.
    run_cases(HEAD + "<c:dLbls><c:delete val=\"1\"/></c:dLbls>" + TAIL,
              {{"labels deleted", flag("showVal", true), "<c:delete val=\"1\"/>", shown}});
    // A chart without labels gets them in the chart type of its first series, after its series.
    const std::string line = HEAD + "<c:chart><c:plotArea><c:lineChart><c:grouping val=\"standard\"/><c:ser><c:idx val=\"0\"/>"
                                    "</c:ser><c:marker val=\"1\"/><c:axId val=\"1\"/></c:lineChart></c:plotArea></c:chart>" +
                             TAIL;
    // The new element goes after the last c:ser and before the chart type's own c:marker, and
    // holds the same six flags as in the deleted case.
    run_cases(line, {{"labels made", flag("showVal", true), "</c:ser><c:marker",
                      "</c:ser><c:dLbls>" + shown + "</c:dLbls><c:marker"}});
    // The place for new labels depends on the chart type, and a surface chart is refused by name
    // even though it has a series.
    run_cases(HEAD + "<c:chart><c:plotArea><c:surfaceChart><c:ser><c:idx val=\"0\"/></c:ser></c:surfaceChart></c:plotArea></c:chart>" + TAIL,
              {{"a surface chart has none", flag("showVal", true),
                "!chart data-labels element is missing and a surfaceChart has none"}});
    // An existing empty element gets just the fields that were set, not the six flags. A new
    // c:numFmt takes sourceLinked 0, while an existing one keeps its own value, as the
    // number-format row above shows.
    run_cases(HEAD + "<c:dLbls/>" + TAIL,
              {{"self-closing opened", labels({.number_format = "0%", .show_value = true}), "<c:dLbls/>",
                "<c:dLbls><c:numFmt formatCode=\"0%\" sourceLinked=\"0\"/><c:showVal val=\"1\"/></c:dLbls>"}});
    // A flag without a val attribute gains one in place, and no second flag is added. The position
    // keeps the single quotes it was written with.
    run_cases(HEAD + "<c:dLbls>\n<c:showVal/><c:dLblPos val='r'/></c:dLbls>" + TAIL,
              {{"flag without val", flag("showVal", false), "<c:showVal/>", "<c:showVal val=\"0\"/>"},
               {"position replaced", labels({.position = "t"}), "val='r'", "val='t'"}});
    // An unquoted attribute value is reported as malformed and not repaired, so the save stops
    // before anything is written over it.
    run_cases(HEAD + "<c:dLbls><c:showPercent val=1/></c:dLbls>" + TAIL,
              {{"malformed", flag("showPercent", true), "!chart data-labels showPercent attribute is malformed"}});
    run_cases(HEAD + "<c:dLblsX/><c:dLbls/>" + TAIL,
              {{"missing", labels({.separator = ","}),
                "!chart data-labels element is missing and the chart has no series to label"}});
}

// Formulas are decoded, compared by sheet name, and written back only if a name changed.
TEST(ChartPatch, SheetRenamesInFormulas) {
    // Keys are the old names in lower case and are matched whatever the case in the formula:
    // "data" finds Data. Values are the new names exactly as they should appear.
    auto renames = [](std::map<std::string, std::string> m) {
        return [=](const std::string& x) { return rewrite_chart_sheet_refs(x, m); };
    };
    const std::string part = HEAD + "<c:f>Data!$B$2:$B$9</c:f><c:f>&apos;Other&apos;!$A$1</c:f>"
                                    "<c:f>'A&amp;B'!$A$1</c:f><c:f>Other!$C$1</c:f>" + TAIL;
    // Quotes follow the new name, not the old one: New Data and P&L need them, while AB drops
    // those 'A&B' had. In the swap, Data becomes Other and the quoted Other becomes plain Data; a
    // second pass over the result would undo it. The formula between them matches neither name and
    // keeps its &amp;.
    run_cases(part,
              {
                  // Unchanged formulas keep their bytes, entities included.
                  {"quoted new name", renames({{"data", "New Data"}}), "Data!$B$2", "'New Data'!$B$2"},
                  {"escaped as element text", renames({{"data", "P&L"}}), "Data!$B$2", "'P&amp;L'!$B$2"},
                  {"escaped old name", renames({{"a&b", "AB"}}), "'A&amp;B'!", "AB!"},
                  {"nothing to rename", renames({}), "", ""},
                  // Each formula renamed once, whatever the order of the renames.
                  {"swap", renames({{"data", "Other"}, {"other", "Data"}}),
                   "Data!$B$2:$B$9</c:f><c:f>&apos;Other&apos;!$A$1</c:f><c:f>'A&amp;B'!$A$1</c:f><c:f>Other!",
                   "Other!$B$2:$B$9</c:f><c:f>Data!$A$1</c:f><c:f>'A&amp;B'!$A$1</c:f><c:f>Data!"},
              });
    const std::string multi = HEAD + "<c:f>(Data!$A$1,Data!$A$3)</c:f>" + TAIL;
    // Every area of a multi-area reference is renamed.
    EXPECT_EQ(outcome(rewrite_chart_sheet_refs(multi, {{"data", "New"}})),
              HEAD + "<c:f>(New!$A$1,New!$A$3)</c:f>" + TAIL);
    // With no matching sheet name the text comes back byte for byte, parentheses included.
    EXPECT_EQ(outcome(rewrite_chart_sheet_refs(multi, {{"x", "New"}})), multi);
    // The formula has no closing tag. This fails even though a rename for its sheet was given and
    // the name itself is complete.
    EXPECT_EQ(outcome(rewrite_chart_sheet_refs(HEAD + "<c:f>Data!A1", {{"data", "New"}})),
              "!chart formula element is unterminated");
}

// Sheet names a chart part holds outside <c:f>: the ranges newer files keep
// in extensions, the formulas of the newer chart kinds, and the pivot table a
// pivot chart draws, which keeps the quoting its own form uses.
TEST(ChartPatch, SheetRenamesOutsideFormulas) {
    auto renames = [](std::map<std::string, std::string> m) {
        return [=](const std::string& x) { return rewrite_chart_sheet_refs(x, m); };
    };
    // Three references in elements other than c:f, one of them with an attribute on its tag, and a
    // trendline name that only looks like a reference. The name is free text and must not change.
    const std::string ext = HEAD + "<c:ext><c15:datalabelsRange><c15:f>Data!$D$2:$D$5</c15:f></c15:datalabelsRange>"
                                   "<c15:fullRef><c15:sqref>Data!$B$2:$B$99</c15:sqref></c15:fullRef></c:ext>"
                                   "<cx:numDim type=\"val\"><cx:f dir=\"row\">Data!$B$2:$B$5</cx:f></cx:numDim>"
                                   "<c:trendline><c:name>Data!trend</c:name></c:trendline>" + TAIL;
    // Three separate places change at once, which run_cases cannot express with its single
    // replacement, so the whole expected part is written out.
    EXPECT_EQ(outcome(renames({{"data", "New Data"}})(ext)),
              HEAD + "<c:ext><c15:datalabelsRange><c15:f>'New Data'!$D$2:$D$5</c15:f></c15:datalabelsRange>"
                     "<c15:fullRef><c15:sqref>'New Data'!$B$2:$B$99</c15:sqref></c15:fullRef></c:ext>"
                     "<cx:numDim type=\"val\"><cx:f dir=\"row\">'New Data'!$B$2:$B$5</cx:f></cx:numDim>"
                     "<c:trendline><c:name>Data!trend</c:name></c:trendline>" + TAIL);

    // The name is placed in the part as given, so callers write its entities themselves.
    auto pivot = [](const std::string& name) {
        return HEAD + "<c:pivotSource><c:name>" + name + "</c:name><c:fmtId val=\"0\"/></c:pivotSource><c:chart/>" +
               TAIL;
    };
    // The form is a workbook in brackets, the sheet, '!' and the pivot table. The sheet name has a
    // space yet no quotes, unlike in a cell formula.
    const std::string plain = pivot("[loadExample.xlsx]mtCars Pivot!PivotTable3");
    // "Cars & Co" would be quoted in a formula, but here it is only escaped, because the old form
    // had no quotes. The key "mtcars" is just the start of the sheet name and does not match:
    // names are compared whole.
    run_cases(plain, {
        {"unquoted stays unquoted", renames({{"mtcars pivot", "Cars & Co"}}), "mtCars Pivot!",
         "Cars &amp; Co!"},
        {"another sheet", renames({{"mtcars", "X"}}), "", ""},
        {"swap", renames({{"mtcars pivot", "Other"}, {"other", "mtCars Pivot"}}), "mtCars Pivot!", "Other!"},
    });
    // The sheet name ends at the last '!', so this reads as sheet A!B and table PivotTable1.
    // Splitting at the first one would look for a sheet named A.
    run_cases(pivot("[b.xlsx]A!B!PivotTable1"), {
        {"a sheet name holding '!'", renames({{"a!b", "C"}}), "A!B!", "C!"},
    });
    // Two layers are undone before comparing: the entities, then the doubled quote, so
    // It&apos;&apos;s matches the key it's. Writing doubles the quote in Don't again and leaves
    // the apostrophes as plain characters.
    run_cases(pivot("&apos;[b.xlsx]It&apos;&apos;s&apos;!P1"), {
        {"quoted stays quoted", renames({{"it's", "Don't"}}), "&apos;[b.xlsx]It&apos;&apos;s&apos;!P1",
         "'[b.xlsx]Don''t'!P1"},
    });
    // The workbook in brackets is optional; without it the sheet name starts at the beginning.
    run_cases(pivot("Sheet1!P1"), {
        {"no book", renames({{"sheet1", "S"}}), "Sheet1!", "S!"},
    });
    // Followed cells leave the pivot source to the renames.
    vm::LayoutEdits none;
    // The layout edits are empty, so the change can come only from the renames passed as the third
    // argument.
    EXPECT_EQ(outcome(follow_chart_references(plain, none, {{"mtcars pivot", "P"}})),
              with(plain, "mtCars Pivot!", "P!"));
}

// Parts that write the chart namespace as the default one: elements are
// found without a prefix and inserted ones take none.
TEST(ChartPatch, DefaultNamespaceParts) {
    // Binds the chart namespace without a prefix but keeps a: for drawing elements, so one part
    // mixes both forms.
    const std::string head = "<chartSpace xmlns=\"C\" xmlns:a=\"" + A_NS + "\">";
    const std::string part = head + "<chart><plotArea><ser><idx val=\"0\"/><spPr><a:solidFill><a:srgbClr val=\"000000\"/>"
                                    "</a:solidFill></spPr><val><numRef><f>'Data'!$B$1</f></numRef></val></ser>"
                                    "</plotArea></chart></chartSpace>";
    EXPECT_EQ(outcome(rewrite_chart_sheet_refs(part, {{"data", "New Data"}})),
              with(part, "'Data'!", "'New Data'!"));
    EXPECT_EQ(outcome(rewrite_chart_series_fill_colors(part, {{0, "ABCDEF"}})), with(part, "000000", "ABCDEF"));
    // The new legend and its children take no prefix, matching the rest of the part; a c: prefix
    // would be unbound here.
    EXPECT_EQ(outcome(rewrite_chart_legend_position(part, "t")),
              with(part, "</plotArea>", "</plotArea><legend><legendPos val=\"t\"/><layout/></legend>"));
    // Without a DrawingML declaration on the root, the title binds its own.
    const std::string undeclared = "<chartSpace xmlns=\"C\"><chart><plotArea/></chart></chartSpace>";
    // The declaration goes on the rich element, which encloses all the a: elements of the title,
    // so the root tag stays untouched.
    EXPECT_EQ(outcome(rewrite_chart_title(undeclared, "T")),
              with(undeclared, "<chart>",
                   "<chart><title><tx><rich xmlns:a=\"" + A_NS +
                       "\"><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>T</a:t></a:r></a:p></rich></tx></title>"));
}

}  // namespace
