// Chart edits through a whole save with the registered chart pipeline: a
// rename reaches every chart part, also one no worksheet draws (as a chart
// sheet's), and the edits of several stores meet in one part in pipeline
// order.
#include <gtest/gtest.h>

#include "save/xlsx_writer.h"
#include "save_package_test_util.h"
#include "vm/objects/chart_setters.h"

namespace {

using namespace save_test;

const std::string CHART_HEAD = "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\">";

std::string text_of(const std::string& package, const std::string& name) {
    std::vector<Entry> entries = read_zip(package);
    const Entry* e = find_entry(entries, name);
    return e ? e->data : "<absent>";
}

TEST(ChartEditsSave, ARenameAndEditsOfSeveralStoresInOnePart) {
    Parts p = base_parts();
    p["xl/drawings/_rels/drawing1.xml.rels"] =
        std::string(RELS_HEAD) + rel("rId2", "chart", "../charts/chart1.xml") + "</Relationships>";
    p["xl/charts/chart1.xml"] = CHART_HEAD +
                                "<c:chart><c:plotArea><c:barChart><c:ser><c:idx val=\"0\"/><c:val><c:numRef>"
                                "<c:f>Data!$B$2:$B$9</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea>"
                                "</c:chart></c:chartSpace>";
    // Reached from no worksheet, as the chart of a chart sheet is.
    p["xl/charts/chart2.xml"] = CHART_HEAD + "<c:f>Other!$A$1:$A$3</c:f><c:f>Data!$A$1</c:f></c:chartSpace>";
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(p));
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok());
    ASSERT_TRUE(vm::set_chart_legend_overlay(m, "xl/charts/chart1.xml", true).ok());
    ASSERT_TRUE(vm::set_chart_legend_position(m, "xl/charts/chart1.xml", "b").ok());
    ASSERT_TRUE(vm::set_chart_series_formulas(m, "xl/charts/chart1.xml", 0, std::nullopt, "Facts!$C$2:$C$9").ok());
    ASSERT_TRUE(vm::set_chart_style(m, "xl/charts/chart1.xml", 7).ok());

    auto s = save::save_xlsx_impl(m, dir.file("out.xlsx"), false);
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string out = read_file(dir.file("out.xlsx"));
    // The legend the position edit inserts takes the overlay.
    EXPECT_EQ(text_of(out, "xl/charts/chart1.xml"),
              CHART_HEAD +
                  "<c:style val=\"7\"/><c:chart><c:plotArea><c:barChart><c:ser><c:idx val=\"0\"/><c:val><c:numRef>"
                  "<c:f>Facts!$C$2:$C$9</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea>"
                  "<c:legend><c:legendPos val=\"b\"/><c:layout/><c:overlay val=\"1\"/></c:legend></c:chart>"
                  "</c:chartSpace>");
    EXPECT_EQ(text_of(out, "xl/charts/chart2.xml"),
              CHART_HEAD + "<c:f>Other!$A$1:$A$3</c:f><c:f>Facts!$A$1</c:f></c:chartSpace>");
}

}  // namespace
