// Refusals decided before a loaded package is written, pruning of the parts
// only deleted sheets reach, defined names after sheet edits, and new tables.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

// Case tables name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "reader/workbook_part.h"
#include "reader/xml_span.h"
#include "save/prune.h"
#include "save/xlsx_plan.h"
#include "save/xlsx_writer.h"
#include "save_package_test_util.h"

namespace {

using namespace save_test;

const std::string STRUCTURAL =
    "OOXML structural edit rejected: chart/drawing or pivot references cannot yet be rewritten safely; save "
    "without the structural edit or use a workbook without these objects";

std::string save_ok(const vm::Vm& m, const std::string& out) {
    auto s = save::save_xlsx_impl(m, out, false);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return read_file(out);
}

void add_rel(Parts& p, const std::string& rels, const std::string& r) {
    std::string& t = p[rels];
    if (t.empty()) t = std::string(RELS_HEAD) + "</Relationships>";
    t.insert(t.find("</Relationships>"), r);
}

// A chart in the drawing of Data.
Parts with_chart() {
    Parts p = base_parts();
    add_rel(p, "xl/drawings/_rels/drawing1.xml.rels", rel("rId2", "chart", "../charts/chart1.xml"));
    p["xl/charts/chart1.xml"] = "<c:chartSpace xmlns:c=\"c\"><c:f>Data!$A$1</c:f></c:chartSpace>";
    return p;
}

// A pivot cache listed by the workbook.
Parts with_pivot() {
    Parts p = base_parts();
    std::string& wb = p["xl/workbook.xml"];
    wb.insert(wb.find("</workbook>"), "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId7\"/></pivotCaches>");
    add_rel(p, "xl/_rels/workbook.xml.rels",
            rel("rId7", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml"));
    p["xl/pivotCache/pivotCacheDefinition1.xml"] = "<pivotCacheDefinition r:id=\"rId1\"/>";
    add_rel(p, "xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels",
            rel("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml"));
    p["xl/pivotCache/pivotCacheRecords1.xml"] = "<pivotCacheRecords count=\"0\"/>";
    return p;
}

TEST(SavePackageGuards, PendingEditsNameAPartOfThePackage) {
    struct Case {
        const char* name;
        std::function<void(vm::Vm&)> setup;
        std::string message;
    };
    const std::string nope = "xl/charts/none.xml";
    const std::string nod = "xl/drawings/none.xml";
    const Case cases[] = {
        {"series", [&](vm::Vm& m) { m.chart_edits.chart_series[nope][0]; },
         "chart series edit rejected: source workbook has no xl/charts/none.xml"},
        {"creation drawing", [&](vm::Vm& m) { m.chart_creations.push_back({nod}); },
         "chart creation rejected: source workbook has no xl/drawings/none.xml"},
        {"creation drawing rels",
         [&](vm::Vm& m) { m.chart_creations.push_back({"xl/theme/theme1.xml"}); },
         "chart creation rejected: drawing has no relationship part xl/theme/_rels/theme1.xml.rels"},
        {"line colour", [&](vm::Vm& m) { m.chart_edits.chart_series_line_colors[nope][0] = "FF0000"; },
         "chart series line color edit rejected: source workbook has no xl/charts/none.xml"},
        {"fill colour", [&](vm::Vm& m) { m.chart_edits.chart_series_fill_colors[nope][0] = "FF0000"; },
         "chart series fill color edit rejected: source workbook has no xl/charts/none.xml"},
        {"title", [&](vm::Vm& m) { m.chart_edits.chart_titles[nope]; },
         "chart title edit rejected: source workbook has no xl/charts/none.xml"},
        {"legend position", [&](vm::Vm& m) { m.chart_edits.chart_legend_positions[nope]; },
         "chart legend position edit rejected: source workbook has no xl/charts/none.xml"},
        {"style", [&](vm::Vm& m) { m.chart_edits.chart_styles[nope]; },
         "chart style edit rejected: source workbook has no xl/charts/none.xml"},
        {"axis title", [&](vm::Vm& m) { m.chart_edits.chart_axis_titles[nope][0] = "x"; },
         "chart axis title edit rejected: source workbook has no xl/charts/none.xml"},
        {"legend overlay", [&](vm::Vm& m) { m.chart_edits.chart_legend_overlays[nope]; },
         "chart legend overlay edit rejected: source workbook has no xl/charts/none.xml"},
        {"data labels", [&](vm::Vm& m) { m.chart_edits.chart_data_labels[nope]; },
         "chart data-labels edit rejected: source workbook has no xl/charts/none.xml"},
        {"pivot", [&](vm::Vm& m) { m.chart_edits.pivot_sources["xl/pivotCache/none.xml"]; },
         "Pivot source edit rejected: source workbook has no xl/pivotCache/none.xml"},
        {"anchor", [&](vm::Vm& m) { m.chart_edits.drawing_anchors[nod][0]; },
         "drawing anchor edit rejected: source workbook has no xl/drawings/none.xml"},
        {"shape name", [&](vm::Vm& m) { m.chart_edits.drawing_shape_names[nod][0] = "n"; },
         "drawing shape edit rejected: source workbook has no xl/drawings/none.xml"},
        {"shape description", [&](vm::Vm& m) { m.chart_edits.drawing_shape_descriptions[nod][0] = "d"; },
         "drawing shape edit rejected: source workbook has no xl/drawings/none.xml"},
        {"shape title", [&](vm::Vm& m) { m.chart_edits.drawing_shape_titles[nod][0] = "t"; },
         "drawing shape edit rejected: source workbook has no xl/drawings/none.xml"},
        {"shape text", [&](vm::Vm& m) { m.chart_edits.drawing_shape_texts[nod][0] = "t"; },
         "drawing shape text edit rejected: source workbook has no xl/drawings/none.xml"},
        {"text run", [&](vm::Vm& m) { m.chart_edits.drawing_shape_text_runs[nod][0][1] = "t"; },
         "drawing shape text run edit rejected: source workbook has no xl/drawings/none.xml"},
        {"hidden", [&](vm::Vm& m) { m.chart_edits.drawing_shape_hidden[nod][0] = true; },
         "drawing hidden edit rejected: source workbook has no xl/drawings/none.xml"},
        {"rotation", [&](vm::Vm& m) { m.chart_edits.drawing_shape_rotations[nod][0] = 90; },
         "drawing shape rotation edit rejected: source workbook has no xl/drawings/none.xml"},
        {"flip", [&](vm::Vm& m) { m.chart_edits.drawing_shape_flips[nod][0] = {true, std::nullopt}; },
         "drawing shape flip edit rejected: source workbook has no xl/drawings/none.xml"},
        {"fill", [&](vm::Vm& m) { m.chart_edits.drawing_shape_fills[nod][0] = "FF000000"; },
         "drawing shape fill edit rejected: source workbook has no xl/drawings/none.xml"},
        {"line colour", [&](vm::Vm& m) { m.chart_edits.drawing_shape_line_colors[nod][0] = "FF000000"; },
         "drawing shape line edit rejected: source workbook has no xl/drawings/none.xml"},
        {"line width", [&](vm::Vm& m) { m.chart_edits.drawing_shape_line_widths[nod][0] = 12700; },
         "drawing shape line-width edit rejected: source workbook has no xl/drawings/none.xml"},
        {"line dash", [&](vm::Vm& m) { m.chart_edits.drawing_shape_line_dashes[nod][0] = "dash"; },
         "drawing shape line-dash edit rejected: source workbook has no xl/drawings/none.xml"},
        {"geometry", [&](vm::Vm& m) { m.chart_edits.drawing_shape_geometries[nod][0] = "rect"; },
         "drawing shape geometry edit rejected: source workbook has no xl/drawings/none.xml"},
        // The table runs in order: a series edit is reported before a later row's edit.
        {"first row wins",
         [&](vm::Vm& m) {
             m.chart_edits.drawing_shape_line_dashes[nod][0] = "dash";
             m.chart_edits.chart_series["xl/charts/other.xml"][0];
         },
         "chart series edit rejected: source workbook has no xl/charts/other.xml"},
        // The part's anchors are only looked at once the pre-save checks pass.
        {"present part", [&](vm::Vm& m) { m.chart_edits.drawing_anchors["xl/drawings/drawing1.xml"][0]; },
         "xl/drawings/drawing1.xml: anchor 0: drawing anchor index 0 is out of range; "
         "Vm.discard_pending_edits(\"xl/drawings/drawing1.xml\") drops the edits queued for it"},
        {"structural wins over patching",
         [&](vm::Vm& m) {
             m.chart_edits.drawing_anchors["xl/drawings/drawing1.xml"][0];
             ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok());
         },
         STRUCTURAL},
    };
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(with_chart()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm::Vm m;
        load_model(m, dir.file("in.xlsx"));
        c.setup(m);
        auto s = save::save_xlsx_impl(m, dir.file("out.xlsx"), false);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.message);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.xlsx"});
    }
}

// A chart sheet "Graph" between Data and Other (with a chart naming Data, or
// empty); Data itself has no drawing, so only the chart sheet has a chart.
// The name scoped to Other and the active tab count the chart sheet.
Parts with_chart_sheet(bool with_chart = true) {
    Parts p = base_parts();
    std::string& wb = p["xl/workbook.xml"];
    wb.insert(wb.find("<sheet name=\"Other\""), "<sheet name=\"Graph\" sheetId=\"3\" r:id=\"rId8\"/>");
    wb.replace(wb.find("localSheetId=\"1\""), 16, "localSheetId=\"2\"");
    wb.replace(wb.find("<workbookView/>"), 15, "<workbookView activeTab=\"2\"/>");
    std::string& data = p["xl/worksheets/sheet1.xml"];
    data.erase(data.find("<drawing r:id=\"rId1\"/>"), 22);
    std::string& ct = p["[Content_Types].xml"];
    ct.insert(ct.find("</Types>"), "<Override PartName=\"/xl/chartsheets/sheet1.xml\" ContentType=\""
                                     "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml\"/>");
    add_rel(p, "xl/_rels/workbook.xml.rels", rel("rId8", "chartsheet", "chartsheets/sheet1.xml"));
    const std::string head = "<chartsheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetPr/>";
    if (!with_chart) {
        p["xl/chartsheets/sheet1.xml"] = head + "</chartsheet>";
        return p;
    }
    p["xl/chartsheets/sheet1.xml"] = head + "<drawing r:id=\"rId1\"/></chartsheet>";
    add_rel(p, "xl/chartsheets/_rels/sheet1.xml.rels", rel("rId1", "drawing", "../drawings/drawing2.xml"));
    p["xl/drawings/drawing2.xml"] = "<xdr:wsDr xmlns:xdr=\"d\"><c:chart xmlns:c=\"c\" r:id=\"rId1\"/></xdr:wsDr>";
    add_rel(p, "xl/drawings/_rels/drawing2.xml.rels", rel("rId1", "chart", "../charts/chart1.xml"));
    p["xl/charts/chart1.xml"] = "<c:chartSpace xmlns:c=\"c\"><c:f>Data!$A$1</c:f></c:chartSpace>";
    return p;
}

void load_file(vm::Vm& m, const std::string& path) {
    auto keys = m.load_workbook_file(path);
    ASSERT_TRUE(keys.ok()) << keys.error();
    EXPECT_EQ(*keys, (std::vector<std::string>{"data", "other"}));
}

TEST(SavePackageGuards, StructuralEditsAgainstChartsAndPivots) {
    struct Case {
        const char* name;
        Parts parts;
        std::function<void(vm::Vm&)> edit;
        std::string message;  // empty: the save succeeds
    };
    const Case cases[] = {
        {"row insert, pivot caches", with_pivot(),
         [](vm::Vm& m) { ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok()); }, STRUCTURAL},
        {"row insert, drawing with a chart", with_chart(),
         [](vm::Vm& m) { ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok()); }, STRUCTURAL},
        {"row insert, picture drawing only", base_parts(),
         [](vm::Vm& m) { ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok()); }, ""},
        {"deleted sheet whose drawing holds a chart", with_chart(),
         [](vm::Vm& m) {
             m.sheet_states.erase("other");
             ASSERT_TRUE(m.delete_sheet("Data").ok());
         },
         STRUCTURAL},
        {"rename, pivot caches follow", with_pivot(),
         [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); }, ""},
        {"rows, then a rename, pivot caches", with_pivot(),
         [](vm::Vm& m) {
             ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok());
             ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok());
         },
         STRUCTURAL},  // the guard sees the row edit through the rename
        {"rename, no charts or pivots", base_parts(),
         [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); }, ""},
        {"row insert, chart on a chart sheet", with_chart_sheet(),
         [](vm::Vm& m) { ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok()); }, STRUCTURAL},
        {"sheet moved, chart on a chart sheet", with_chart_sheet(),
         [](vm::Vm& m) { ASSERT_TRUE(m.move_sheet("Other", 0).ok()); }, STRUCTURAL},
        {"rename, chart on a chart sheet follows", with_chart_sheet(),
         [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); }, ""},
        {"row insert, empty chart sheet", with_chart_sheet(false),
         [](vm::Vm& m) { ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok()); }, ""},
        {"rename, charts follow", with_chart(), [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); },
         ""},
        // Chart references do not follow row edits yet, before a rename or after it: a
        // rename does not hide the row edit from the guard.
        {"rows, then a rename, chart", with_chart(),
         [](vm::Vm& m) {
             ASSERT_TRUE(m.insert_rows_on_sheet("Data", 2, 1).ok());
             ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok());
             ASSERT_TRUE(m.rename_sheet("Other", "Rest").ok());
         },
         STRUCTURAL},
        {"a rename, then rows, chart", with_chart(),
         [](vm::Vm& m) {
             ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok());
             ASSERT_TRUE(m.insert_rows_on_sheet("Facts", 2, 1).ok());
         },
         STRUCTURAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.xlsx"), build_package(c.parts));
        vm::Vm m;
        if (c.parts.count("xl/chartsheets/sheet1.xml"))
            load_file(m, dir.file("in.xlsx"));
        else
            load_model(m, dir.file("in.xlsx"));
        c.edit(m);
        auto s = save::save_xlsx_impl(m, dir.file("out.xlsx"), false);
        if (c.message.empty()) {
            EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error(), c.message);
            EXPECT_EQ(dir.names(), std::vector<std::string>{"in.xlsx"});
        }
    }
}

// A chart sheet is no worksheet, but it keeps its tab: between the worksheets
// it stood between, with its relationship numbered in tab order, and counted
// by sheet-scoped names and the workbook view.
TEST(SavePackageChartSheets, TabsNamesAndViewsCountThem) {
    const std::string chartsheet_type = R + "chartsheet";
    struct Case {
        const char* name;
        bool chart;
        std::function<void(vm::Vm&)> edit;
        std::vector<std::string> tabs;  // "name sheetId rId"
        std::string local;              // localSheetId of the name scoped to Other, or "" when it is gone
        std::string active;
    };
    const Case cases[] = {
        {"untouched", true, [](vm::Vm&) {}, {"Data 1 rId1", "Graph 3 rId2", "Other 2 rId3"}, "2", "2"},
        {"a sheet added after Data follows the chart sheet", true,
         [](vm::Vm& m) { ASSERT_TRUE(m.ensure_sheet_at("New", 1).ok()); },
         {"Data 1 rId1", "Graph 3 rId2", "New 4 rId3", "Other 2 rId4"}, "3", "3"},
        {"the active sheet deleted: the tab before it", false,
         [](vm::Vm& m) { ASSERT_TRUE(m.delete_sheet("Other").ok()); }, {"Data 1 rId1", "Graph 3 rId2"}, "", "1"},
        {"moved sheets: the chart sheet stays after Data", false,
         [](vm::Vm& m) { ASSERT_TRUE(m.move_sheet("Other", 0).ok()); }, {"Other 2 rId1", "Data 1 rId2", "Graph 3 rId3"},
         "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Parts parts = with_chart_sheet(c.chart);
        write_file(dir.file("in.xlsx"), build_package(parts));
        vm::Vm m;
        load_file(m, dir.file("in.xlsx"));
        ASSERT_EQ(m.carried_sheets.size(), 1u);
        c.edit(m);
        std::vector<Entry> out = read_zip(save_ok(m, dir.file("out.xlsx")));
        const std::string& wb = find_entry(out, "xl/workbook.xml")->data;
        const std::string& rels = find_entry(out, "xl/_rels/workbook.xml.rels")->data;

        std::vector<std::string> tabs;
        for (const reader::SheetDecl& d : reader::xlsx_workbook_sheets(wb))
            tabs.push_back(d.name + " " + d.sheet_id.value_or("?") + " " + d.relationship_id);
        EXPECT_EQ(tabs, c.tabs);
        std::map<std::string, std::string> targets;  // Id -> Type|Target
        for (const reader::RelDeclWithId& r : reader::workbook_rels_decls_with_ids(rels))
            targets[r.id] = r.type + "|" + r.target;
        const std::string graph_rid = c.tabs[std::find_if(c.tabs.begin(), c.tabs.end(), [](const std::string& t) {
                                                  return t.starts_with("Graph");
                                              }) - c.tabs.begin()]
                                          .substr(8);
        EXPECT_EQ(targets[graph_rid], chartsheet_type + "|chartsheets/sheet1.xml");
        EXPECT_EQ(std::count_if(targets.begin(), targets.end(),
                                [](const auto& t) { return t.second.find("chartsheet") != std::string::npos; }),
                  1);
        // The external reference follows its renumbered relationship.
        const std::string ext_id = reader::span_attr_str(*reader::extract_raw_element(wb, "externalReference"), "id")
                                       .value_or("");
        EXPECT_EQ(targets[ext_id], R + "externalLink|externalLinks/externalLink1.xml");

        const std::optional<std::string> local = reader::extract_raw_element(wb, "definedNames");
        std::string local_id;
        for (const reader::RawDefinedName& dn : reader::extract_defined_name_elements(wb))
            if (dn.xml.find("name=\"Local\"") != std::string::npos)
                local_id = reader::span_attr_str(dn.xml, "localSheetId").value_or("");
        EXPECT_EQ(local_id, c.local);
        EXPECT_EQ(reader::span_attr_str(*reader::extract_raw_element(wb, "workbookView"), "activeTab"), c.active);
        // The chart sheet and all it reaches, as they were.
        for (const auto& [name, data] : parts)
            if (name.starts_with("xl/chartsheets/") || name.starts_with("xl/charts/") || name == "xl/drawings/drawing2.xml") {
                EXPECT_EQ(find_entry(out, name) ? find_entry(out, name)->data : "(missing)", data) << name;
            }
    }
}

TEST(SavePackageChartSheets, TheirNamesStayTaken) {
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(with_chart_sheet()));
    vm::Vm m;
    load_file(m, dir.file("in.xlsx"));
    EXPECT_EQ(m.ensure_sheet_at("GRAPH").error(), "Sheet 'GRAPH' already exists");
    EXPECT_EQ(m.rename_sheet("Data", "graph").error(), "Sheet 'graph' already exists");
    EXPECT_EQ(m.copy_sheet("Data", "Graph").error(), "Sheet 'Graph' already exists");
}

TEST(SavePackagePrune, DeletedSheetTakesOnlyWhatItAloneReaches) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "drawing shared with Other" : "drawing of Data alone");
        TempDir dir;
        Parts p = base_parts();
        if (shared) {
            p["xl/worksheets/sheet2.xml"] = sheet_xml("<sheetData/><drawing r:id=\"rId1\"/>");
            add_rel(p, "xl/worksheets/_rels/sheet2.xml.rels", rel("rId1", "drawing", "../drawings/drawing1.xml"));
        }
        write_file(dir.file("in.xlsx"), build_package(p));
        vm::Vm m;
        load_model(m, dir.file("in.xlsx"));
        m.sheet_states.erase("other");
        ASSERT_TRUE(m.delete_sheet("Data").ok());
        std::vector<Entry> out = read_zip(save_ok(m, dir.file("out.xlsx")));
        std::set<std::string> names;
        for (const auto& e : out) names.insert(e.name);
        for (const char* gone : {"xl/worksheets/_rels/sheet1.xml.rels", "xl/printerSettings/printerSettings1.bin"})
            EXPECT_FALSE(names.count(gone)) << gone;
        for (const char* part : {"xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels", "xl/media/image1.png"})
            EXPECT_EQ(names.count(part), shared ? 1u : 0u) << part;
        for (const char* kept : {"xl/theme/theme1.xml", "xl/externalLinks/externalLink1.xml", "docProps/core.xml"})
            EXPECT_TRUE(names.count(kept)) << kept;
        EXPECT_EQ(names.count("xl/worksheets/sheet1.xml"), 0u);
        const std::string& ct = find_entry(out, "[Content_Types].xml")->data;
        EXPECT_EQ(ct.find("image1.png") != std::string::npos, shared);
    }
}

TEST(SavePackagePrune, ASheetDeletedAndCreatedAgainLeavesNothingBehind) {
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(base_parts()));
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    m.sheet_states.erase("other");
    ASSERT_TRUE(m.delete_sheet("Data").ok());
    ASSERT_TRUE(m.ensure_sheet_at("Data").ok());  // a new sheet: its origin has no part
    std::vector<Entry> out = read_zip(save_ok(m, dir.file("out.xlsx")));
    for (const auto& e : out) {
        EXPECT_FALSE(e.name.starts_with("xl/drawings/")) << e.name;
        EXPECT_NE(e.name, "xl/worksheets/_rels/sheet1.xml.rels");
    }
    EXPECT_NE(find_entry(out, "xl/worksheets/sheet3.xml"), nullptr);
}

TEST(SavePackagePrune, RoutinesOnTheirOwn) {
    reader::RawEntries entries;
    for (auto& [name, data] : with_chart()) entries[name] = data;
    verdamo_types::TextMap<vm::WorksheetOrigin> origins = {
        {"data", {"1", "rId1", "xl/worksheets/sheet1.xml", "Data"}},
        {"other", {"2", "rId2", "xl/worksheets/sheet2.xml", "Other"}},
        {"new", {std::nullopt, std::nullopt, std::nullopt, "New"}}};
    // Nothing deleted (a sheet added in the model has no part): nothing to prune.
    EXPECT_TRUE(save::deleted_sheet_prunable_parts(entries, origins, {"data", "other"}).empty());
    std::set<std::string> expected = {"xl/worksheets/sheet1.xml",
                                      "xl/worksheets/_rels/sheet1.xml.rels",
                                      "xl/drawings/drawing1.xml",
                                      "xl/drawings/_rels/drawing1.xml.rels",
                                      "xl/media/image1.png",
                                      "xl/charts/chart1.xml",
                                      "xl/printerSettings/printerSettings1.bin"};
    EXPECT_EQ(save::deleted_sheet_prunable_parts(entries, origins, {"other"}), expected);

    const std::string rels = std::string(RELS_HEAD) + rel("rId1", "pivotCacheDefinition", "pivotCache/def1.xml") +
                             rel("rId2", "hyperlink", "https://example.com/") + "</Relationships>";
    save::RelTexts texts = {{"xl/pivotCache/_rels/def1.xml.rels",
                             std::string(RELS_HEAD) + rel("rId1", "pivotCacheRecords", "rec1.xml") + "</Relationships>"}};
    const std::set<std::string> all = {"xl/pivotCache/def1.xml", "xl/pivotCache/rec1.xml"};
    const std::set<std::string> no_records = {"xl/pivotCache/def1.xml"};
    const std::string wb = "xl/_rels/workbook.xml.rels";
    EXPECT_TRUE(save::relationship_owner_graph_is_connected("<p r:id=\"rId1\"/>", rels, wb, texts, all));
    EXPECT_TRUE(save::relationship_owner_graph_is_connected("<p r:id=\"rId2\"/>", rels, wb, texts, {}));
    EXPECT_FALSE(save::relationship_owner_graph_is_connected("<p r:id=\"rId9\"/>", rels, wb, texts, all));
    EXPECT_FALSE(save::relationship_owner_graph_is_connected("<p r:id=\"rId1\"/>", rels, wb, texts, no_records));

    // A drawing whose shapes link to a place in the workbook or out of it
    // reaches no part through those links.
    const std::string sheet_rels = std::string(RELS_HEAD) + rel("rId1", "drawing", "../drawings/drawing1.xml") +
                                   "</Relationships>";
    const std::string sheet = "xl/worksheets/_rels/sheet1.xml.rels";
    save::RelTexts drawing = {
        {"xl/drawings/_rels/drawing1.xml.rels",
         std::string(RELS_HEAD) + rel("rId1", "image", "../media/image1.png") +
             rel("rId2", "hyperlink", "#&apos;FY months&apos;!A1") +
             "<Relationship Id=\"rId3\" Type=\"" + R + "hyperlink\" Target=\"mailto:a@example.com\" TargetMode=\"External\"/></Relationships>"}};
    const std::set<std::string> drawn = {"xl/drawings/drawing1.xml", "xl/media/image1.png"};
    EXPECT_TRUE(save::relationship_owner_graph_is_connected("<drawing r:id=\"rId1\"/>", sheet_rels, sheet, drawing,
                                                            drawn));
    EXPECT_FALSE(save::relationship_owner_graph_is_connected("<drawing r:id=\"rId1\"/>", sheet_rels, sheet, drawing,
                                                             {"xl/drawings/drawing1.xml"}));

    // Targets escaped as URIs reach the parts they name, and so do targets
    // that name a '%' of a part's name as it is.
    const std::string escaped = std::string(RELS_HEAD) + rel("rId1", "drawing", "../drawings/d%C3%A9.xml") +
                                "</Relationships>";
    save::RelTexts escaped_drawing = {
        {"xl/drawings/_rels/d\u00e9.xml.rels", std::string(RELS_HEAD) + rel("rId1", "image", "../media/my%20p.png") +
                                                   rel("rId2", "image", "../media/100%25.png") + "</Relationships>"}};
    const std::set<std::string> named = {"xl/drawings/d\u00e9.xml", "xl/media/my p.png", "xl/media/100%25.png"};
    EXPECT_TRUE(save::relationship_owner_graph_is_connected("<drawing r:id=\"rId1\"/>", escaped, sheet,
                                                            escaped_drawing, named));
    EXPECT_FALSE(save::relationship_owner_graph_is_connected("<drawing r:id=\"rId1\"/>", escaped, sheet,
                                                             escaped_drawing, {"xl/drawings/d\u00e9.xml", "xl/media/my p.png"}));
}

TEST(SavePackageNames, DefinedNamesFollowDeletedAndMovedSheets) {
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(base_parts()));
    auto names_after = [&](const std::function<void(vm::Vm&)>& edit) {
        vm::Vm m;
        load_model(m, dir.file("in.xlsx"));
        edit(m);
        std::vector<Entry> out = read_zip(save_ok(m, dir.file("out.xlsx")));
        const std::string& wb = find_entry(out, "xl/workbook.xml")->data;
        size_t a = wb.find("<definedNames"), b = wb.find("</definedNames>");
        return a == std::string::npos ? std::string() : wb.substr(a, b + 15 - a);
    };
    EXPECT_EQ(names_after([](vm::Vm&) {}),
              "<definedNames><definedName name=\"Total\">Data!$A$1</definedName>"
              "<definedName name=\"Local\" localSheetId=\"1\">Other!$B$2</definedName>"
              "<definedName name=\"Both\">Other!$A$1+Data!$A$2</definedName></definedNames>");
    EXPECT_EQ(names_after([](vm::Vm& m) { ASSERT_TRUE(m.delete_sheet("Other").ok()); }),
              "<definedNames><definedName name=\"Total\">Data!$A$1</definedName>"
              "<definedName name=\"Both\">#REF!+Data!$A$2</definedName></definedNames>");
    EXPECT_EQ(names_after([](vm::Vm& m) { ASSERT_TRUE(m.move_sheet("Other", 0).ok()); }),
              "<definedNames><definedName name=\"Total\">Data!$A$1</definedName>"
              "<definedName name=\"Local\" localSheetId=\"0\">Other!$B$2</definedName>"
              "<definedName name=\"Both\">Other!$A$1+Data!$A$2</definedName></definedNames>");
    EXPECT_EQ(names_after([](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Other", "Rest").ok()); }),
              "<definedNames><definedName name=\"Total\">Data!$A$1</definedName>"
              "<definedName name=\"Local\" localSheetId=\"1\">Rest!$B$2</definedName>"
              "<definedName name=\"Both\">Rest!$A$1+Data!$A$2</definedName></definedNames>");
}

TEST(SavePackageSheets, StaleAndUnlinkedChildren) {
    TempDir dir;
    Parts p = base_parts();
    p.erase("xl/printerSettings/printerSettings1.bin");  // the page setup's relationship leads nowhere
    std::string& x = p["xl/worksheets/sheet1.xml"];
    x.insert(x.find("<printOptions"), "<conditionalFormatting sqref=\"A2:A5 C7\"><cfRule type=\"x\"/></conditionalFormatting>");
    x.insert(x.find("<sheetProtection"), "<autoFilter ref=\"A1:B2\"/>");
    write_file(dir.file("in.xlsx"), build_package(p));
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    m.conditional_format_ranges["data"] = {{{2, 1, 5, 1}, {7, 3, 7, 3}}};
    std::string s1 = find_entry(read_zip(save_ok(m, dir.file("a.xlsx"))), "xl/worksheets/sheet1.xml")->data;
    EXPECT_NE(s1.find("<pageSetup orientation=\"landscape\"/>"), std::string::npos);
    EXPECT_NE(s1.find("<drawing r:id=\"rId1\"/>"), std::string::npos);  // its chain is whole
    EXPECT_EQ(s1.find("<autoFilter"), std::string::npos);  // the model holds no filter for the sheet
    EXPECT_NE(s1.find("<conditionalFormatting sqref=\"A2:A5 C7\">"), std::string::npos);

    ASSERT_TRUE(m.insert_rows_on_sheet("Data", 1, 1).ok());
    s1 = find_entry(read_zip(save_ok(m, dir.file("b.xlsx"))), "xl/worksheets/sheet1.xml")->data;
    // The break before row 4 (id 3) now comes before row 5.
    EXPECT_NE(s1.find("<rowBreaks count=\"1\"><brk id=\"4\"/></rowBreaks>"), std::string::npos);
    EXPECT_NE(s1.find("<conditionalFormatting sqref=\"A3:A6 C8\"><cfRule type=\"x\"/></conditionalFormatting>"),
              std::string::npos);
    EXPECT_NE(s1.find("<sheetProtection sheet=\"1\"/>"), std::string::npos);
    EXPECT_NE(s1.find("<headerFooter>"), std::string::npos);
}

TEST(SavePackagePlan, DuplicateEntryNamesAreRefused) {
    save::XlsxSavePlan plan;
    plan.worksheet_plans.push_back({"a", "A", "1", "rId1", "xl/worksheets/sheet1.xml", "", true, ""});
    plan.generated_parts.emplace_back("xl/tables/table1.xml", "");
    EXPECT_TRUE(save::check_unique_entry_names(plan).ok());
    plan.raw_copy_parts.push_back("xl/tables/table1.xml");
    auto s = save::check_unique_entry_names(plan);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "duplicate ZIP entry name in output: xl/tables/table1.xml");
}

// A read opens at most 10,000 entries and 4,096 tabs, chart sheets among them.
TEST(SavePackagePlan, NoMoreEntriesOrTabsThanAReadOpens) {
    save::XlsxSavePlan plan;
    plan.worksheet_plans.push_back({"a", "A", "1", "rId1", "xl/worksheets/sheet1.xml", "", true, ""});
    // The package's six own parts, the worksheet and these.
    for (int i = 1; i <= 9'993; ++i) plan.generated_parts.emplace_back("xl/p" + std::to_string(i) + ".xml", "");
    EXPECT_TRUE(save::check_unique_entry_names(plan).ok());
    plan.raw_copy_parts.push_back("xl/media/image1.png");
    auto entries = save::check_unique_entry_names(plan);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), "ZIP archive has too many entries (10001; maximum is 10000)");

    std::vector<save::WorksheetOutputPlan> sheets;
    for (int i = 1; i <= 4'095; ++i) sheets.push_back({"s" + std::to_string(i), "S" + std::to_string(i)});
    EXPECT_TRUE(save::check_output_sheets(sheets, {"Chart1"}).ok());
    auto tabs = save::check_output_sheets(sheets, {"Chart1", "Chart2"});
    ASSERT_FALSE(tabs.ok());
    EXPECT_EQ(tabs.error(), "workbook has too many sheets (4097; maximum is 4096)");
}

}  // namespace

namespace {

using namespace save_test;

TEST(SavePackageTables, NewTablesGetPartsAndRelationships) {
    TempDir dir;
    Parts p = base_parts();
    // Data already has table 4 through its relationship part.
    p["xl/tables/table4.xml"] =
        "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"4\" name=\"Old\" "
        "displayName=\"Old\" ref=\"A1:A2\"><tableColumns count=\"1\"><tableColumn id=\"1\" name=\"h\"/></tableColumns></table>";
    add_rel(p, "xl/worksheets/_rels/sheet1.xml.rels", rel("rId3", "table", "../tables/table4.xml"));
    std::string& s1 = p["xl/worksheets/sheet1.xml"];
    s1.insert(s1.find("</worksheet>"), "<tableParts count=\"1\"><tablePart r:id=\"rId3\"/></tableParts>");
    write_file(dir.file("in.xlsx"), build_package(p));

    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    reader::TableDef old;
    old.name = old.display_name = "Old";
    old.ref = {1, 1, 2, 1};
    old.part_path = "xl/tables/table4.xml";
    m.tables["data"].push_back(old);
    for (uint32_t col : {1u, 3u}) {
        ASSERT_TRUE(m.set_cell_value_on_sheet("other", 1, col, verdamo_types::Variant(std::string("h"))).ok());
        ASSERT_TRUE(m.create_table_on_sheet("other", {1, col, 3, col}, fmt::format("Tbl_{}", col), std::nullopt,
                                            std::nullopt)
                        .ok());
    }
    ASSERT_TRUE(m.set_cell_value_on_sheet("data", 1, 4, verdamo_types::Variant(std::string("k"))).ok());
    ASSERT_TRUE(m.create_table_on_sheet("data", {1, 4, 2, 4}, "D", std::nullopt, std::nullopt).ok());

    std::vector<Entry> out = read_zip(save_ok(m, dir.file("out.xlsx")));
    for (const char* t : {"xl/tables/table4.xml", "xl/tables/table5.xml", "xl/tables/table6.xml", "xl/tables/table7.xml"})
        ASSERT_NE(find_entry(out, t), nullptr) << t;
    // Data's existing relationship part grows; Other gets a new one.
    const std::string& r1 = find_entry(out, "xl/worksheets/_rels/sheet1.xml.rels")->data;
    EXPECT_NE(r1.find("Id=\"rId4\" Type=\"" + R + "table\" Target=\"../tables/table5.xml\""), std::string::npos);
    const std::string& r2 = find_entry(out, "xl/worksheets/_rels/sheet2.xml.rels")->data;
    EXPECT_NE(r2.find("Id=\"rId1\" Type=\"" + R + "table\" Target=\"../tables/table6.xml\""), std::string::npos);
    EXPECT_NE(r2.find("Id=\"rId2\" Type=\"" + R + "table\" Target=\"../tables/table7.xml\""), std::string::npos);
    const std::string& ws1 = find_entry(out, "xl/worksheets/sheet1.xml")->data;
    EXPECT_NE(ws1.find("<tableParts count=\"2\"><tablePart r:id=\"rId3\"/><tablePart xmlns:r=\"" + R.substr(0, R.size() - 1) +
                       "\" r:id=\"rId4\"/></tableParts>"),
              std::string::npos)
        << ws1;
    const std::string& ws2 = find_entry(out, "xl/worksheets/sheet2.xml")->data;
    EXPECT_NE(ws2.find("<tableParts count=\"2\">"), std::string::npos);
    const std::string& ct = find_entry(out, "[Content_Types].xml")->data;
    EXPECT_NE(ct.find("<Override PartName=\"/xl/tables/table7.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>"),
              std::string::npos);
}

}  // namespace
