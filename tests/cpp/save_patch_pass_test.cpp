// The patch pass of an XLSX save, driven by test patchers: which carried parts
// go through which pipeline, the UTF-8 check, steps in table order, the first
// failure ending the save before anything is written, untouched parts copied
// with their compressed data, and the life of the edits in the model.
#include <gtest/gtest.h>

#include "ooxml_patch/patch_steps.h"
#include "save/ods_writer.h"
#include "save/save_dispatch.h"
#include "save/xlsx_writer.h"
#include "save_package_test_util.h"
#include "vm/objects/chart_setters.h"

namespace {

using namespace save_test;
using ooxml_patch::PatchInput;
using ooxml_patch::PatchTable;
using verdamo_types::Result;
using vm::EditStore;
using vm::PartKind;

// The full message expected when a queued edit or a rename has no step for it in the table.
const std::string PATCHING = "saving this change needs chart, drawing and pivot patching, which is not available yet";
const std::string CHART1 = "xl/charts/chart1.xml";
// The bytes 0xff and 0xfe never occur in UTF-8, so any part given this content fails the check as
// soon as it enters the pipeline.
const std::string NOT_UTF8 = "<c:chartSpace>\xff\xfe</c:chartSpace>";

// Puts the queued title inside <c:title>; "boom" fails.
Result<std::string> title_step(std::string_view text, const PatchInput& in) {
    // The lookup result is used without a check, so this step may run just for a part that has a
    // queued title.
    const std::string& title = in.vm.chart_edits.chart_titles.find(in.part)->second.title;
    if (title == "boom") return verdamo_types::failf("chart title cannot be set in {}", in.part);
    // The opening tag is 9 characters long, so from is where the old title begins. With "New"
    // queued, "<c:title>Old</c:title>" becomes "<c:title>New</c:title>".
    const size_t from = text.find("<c:title>") + 9, to = text.find("</c:title>");
    return std::string(text.substr(0, from)) + title + std::string(text.substr(to));
}
// Adds a marker at the very end, which shows that the step ran and that it received the text of
// the step before it.
Result<std::string> mark_step(std::string_view text, const PatchInput&) { return std::string(text) + "<!--2-->"; }
// Returns the text as it came. It serves to test a step that changes nothing and to fill the table
// rows a rename requires.
Result<std::string> same_step(std::string_view text, const PatchInput&) { return std::string(text); }
Result<std::string> rename_step(std::string_view text, const PatchInput&) {
    std::string out(text);
    // Replaces the 4 letters of the sheet name and leaves the "!", so "Data!$A$1" becomes
    // "Facts!$A$1". The search resumes at the same position and still ends, because the new text
    // does not contain "Data!".
    for (size_t at = out.find("Data!"); at != std::string::npos; at = out.find("Data!", at)) out.replace(at, 4, "Facts");
    return out;
}
Result<std::string> drawing_step(std::string_view text, const PatchInput&) {
    std::string out(text);
    // Needs the closing tag to be present, since inserting at npos throws.
    out.insert(out.rfind("</xdr:wsDr>"), "<!--moved-->");
    return out;
}

// A row gives the kind of part, the store whose edits trigger the step, and the step. A row with
// nullopt in place of the store is a sheet-name step, run after a rename.
const PatchTable TITLES = {{PartKind::Chart, EditStore::ChartTitles, title_step}};

// Two charts, a chart style part, a second drawing and a pivot cache beside
// the base package.
Parts chart_parts() {
    // No relationship or Override is added for the new parts, so the tests and the expected
    // messages refer to them by path alone. Both charts name the sheet Data, which lets a rename
    // show up in each.
    Parts p = base_parts();
    p[CHART1] = "<c:chartSpace xmlns:c=\"c\"><c:title>Old</c:title><c:f>Data!$A$1</c:f></c:chartSpace>";
    p["xl/charts/chart2.xml"] = "<c:chartSpace xmlns:c=\"c\"><c:title>Two</c:title><c:f>Data!$B$1</c:f></c:chartSpace>";
    p["xl/charts/style1.xml"] = "<cs:chartStyle xmlns:cs=\"s\"/>";
    p["xl/drawings/drawing2.xml"] = "<xdr:wsDr xmlns:xdr=\"d\"></xdr:wsDr>";
    p["xl/pivotCache/pivotCacheDefinition1.xml"] = "<pivotCacheDefinition><worksheetSource sheet=\"Data\"/></pivotCacheDefinition>";
    return p;
}

struct Saved {
    std::string error;  // empty: the save succeeded
    std::string package;
};

// Saves to a fixed name with the given steps and returns either the error or the package bytes,
// never both.
Saved save_with(const vm::Vm& m, const TempDir& dir, const PatchTable& steps) {
    std::string out = dir.file("out.xlsx");
    // Removes the output of an earlier save in the same directory, so that after a failure the
    // listing shows just what this save left. If there is no such file, the call does nothing.
    std::remove(out.c_str());
    auto s = save::save_xlsx_impl(m, out, false, steps);
    if (!s.ok()) return {s.error(), ""};
    return {"", read_file(out)};
}

// Returns the decompressed text of a part. The marker for a missing part keeps it apart from one
// that is there but empty.
std::string text_of(const std::string& package, const std::string& name) {
    std::vector<Entry> entries = read_zip(package);
    const Entry* e = find_entry(entries, name);
    return e ? e->data : "<absent>";
}

// Each case plants bytes that are not UTF-8 in one part. An error naming that part shows that it
// went through the pipeline, and an empty message shows that its bytes did not stop the save.
TEST(PatchPass, WhichPartsGoThroughThePipeline) {
    const struct {
        const char* name;
        const char* bad_part;  // given bytes that are not UTF-8
        // Some cases merely index a store with [], which inserts a default entry; that is enough
        // to count as a queued edit for the part.
        std::function<void(vm::Vm&)> edit;
        PatchTable steps;
        // Compared as a whole, so a changed word in the writer's message fails the case.
        std::string message;  // empty: the save succeeds
    } cases[] = {
        // A chart edit sends every part of the chart folder, whatever its extension.
        {"chart edit, other chart", "xl/charts/chart2.xml",
         [](vm::Vm& m) { m.chart_edits.chart_titles[CHART1].title = "T"; }, TITLES,
         "chart part is not UTF-8 and cannot be safely rewritten: xl/charts/chart2.xml"},
        {"chart edit, chart folder binary", "xl/charts/blob.bin",
         [](vm::Vm& m) { m.chart_edits.chart_titles[CHART1].title = "T"; }, TITLES,
         "chart part is not UTF-8 and cannot be safely rewritten: xl/charts/blob.bin"},
        {"chart edit leaves drawings alone", "xl/drawings/drawing2.xml",
         [](vm::Vm& m) { m.chart_edits.chart_titles[CHART1].title = "T"; }, TITLES, ""},
        {"no edit", "xl/charts/chart2.xml", [](vm::Vm&) {}, TITLES, ""},
        // Only the drawings an edit names.
        {"drawing edit, its drawing", "xl/drawings/drawing2.xml",
         [](vm::Vm& m) { m.chart_edits.drawing_anchors["xl/drawings/drawing2.xml"][0]; },
         {{PartKind::Drawing, EditStore::DrawingAnchors, drawing_step}},
         "drawing part is not UTF-8 and cannot be safely rewritten: xl/drawings/drawing2.xml; "
         "Vm.discard_pending_edits(\"xl/drawings/drawing2.xml\") drops the edits queued for it"},
        {"drawing edit, another drawing", "xl/drawings/drawing2.xml",
         [](vm::Vm& m) { m.chart_edits.drawing_anchors["xl/drawings/drawing1.xml"][0]; },
         {{PartKind::Drawing, EditStore::DrawingAnchors, drawing_step}}, ""},
        {"pivot edit", "xl/pivotCache/pivotCacheRecords1.xml",
         [](vm::Vm& m) { m.chart_edits.pivot_sources["xl/pivotCache/pivotCacheDefinition1.xml"]; },
         {{PartKind::PivotCache, EditStore::PivotSources, same_step}},
         "pivot cache part is not UTF-8 and cannot be safely rewritten: xl/pivotCache/pivotCacheRecords1.xml"},
        // A rename sends charts, pivot caches and drawings through their
        // sheet-name steps; a drawing that is no text goes on as it came.
        {"rename", "xl/pivotCache/pivotCacheRecords1.xml",
         [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); },
         {{PartKind::Chart, std::nullopt, rename_step}, {PartKind::PivotCache, std::nullopt, same_step},
          {PartKind::Drawing, std::nullopt, same_step}},
         "pivot cache part is not UTF-8 and cannot be safely rewritten: xl/pivotCache/pivotCacheRecords1.xml"},
        {"rename, a drawing that is no text", "xl/drawings/drawing2.xml",
         [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); },
         {{PartKind::Chart, std::nullopt, rename_step}, {PartKind::PivotCache, std::nullopt, same_step},
          {PartKind::Drawing, std::nullopt, same_step}},
         ""},
        // Stores and renames without a registered step are refused, never dropped.
        {"unregistered store", "xl/charts/blob.bin",
         [](vm::Vm& m) {
             // Titles have a step but shape geometries have none, so the whole save is refused
             // instead of applying the one edit it could. The bad bytes in the chart folder go
             // unreported, so the refusal must come before the UTF-8 check.
             m.chart_edits.chart_titles[CHART1].title = "T";
             m.chart_edits.drawing_shape_geometries["xl/drawings/drawing1.xml"][0] = "rect";
         },
         TITLES, PATCHING},
        {"rename without a pivot step", "xl/charts/blob.bin",
         [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); },
         {{PartKind::Chart, std::nullopt, rename_step}, {PartKind::Drawing, std::nullopt, same_step}}, PATCHING},
        {"rename without a drawing step", "xl/charts/blob.bin",
         [](vm::Vm& m) { ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok()); },
         {{PartKind::Chart, std::nullopt, rename_step}, {PartKind::PivotCache, std::nullopt, same_step}}, PATCHING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Parts p = chart_parts();
        // Overwrites a part from chart_parts or, for names such as xl/charts/blob.bin, adds a new
        // one.
        p[c.bad_part] = NOT_UTF8;
        write_file(dir.file("in.xlsx"), build_package(p));
        vm::Vm m;
        load_model(m, dir.file("in.xlsx"));
        // Runs after load_model because the renames need the sheet Data to exist.
        c.edit(m);
        Saved out = save_with(m, dir, c.steps);
        EXPECT_EQ(out.error, c.message);
        if (!c.message.empty()) {
            // After a failure the input must be alone in the directory, with no output and no
            // temporary file beside it.
            EXPECT_EQ(dir.names(), std::vector<std::string>{"in.xlsx"});
        }
    }
}

// One model goes through four saves and its edits add up: the title queued before the second save
// is still applied in the last, after the rename.
TEST(PatchPass, StepsRunInTableOrderOnTheirPartsAndTheRestKeepsItsBytes) {
    TempDir dir;
    const std::string source = build_package(chart_parts());
    write_file(dir.file("in.xlsx"), source);
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    // The parts that no title edit names. chart1 is left out because the steps change it, and it
    // is checked separately.
    const std::vector<std::string> carried = {"xl/charts/chart2.xml", "xl/charts/style1.xml",
                                              "xl/drawings/drawing1.xml", "xl/drawings/drawing2.xml",
                                              "xl/pivotCache/pivotCacheDefinition1.xml"};

    // No edit and no rename: every part copied with its compressed data.
    Saved plain = save_with(m, dir, TITLES);
    ASSERT_EQ(plain.error, "");
    for (const std::string& name : carried) EXPECT_EQ(raw_entry(plain.package, name), raw_entry(source, name)) << name;
    EXPECT_EQ(raw_entry(plain.package, CHART1), raw_entry(source, CHART1));

    // A step that changes nothing: still the source's compressed data.
    m.chart_edits.chart_titles[CHART1].title = "New";
    Saved same = save_with(m, dir, {{PartKind::Chart, EditStore::ChartTitles, same_step}});
    ASSERT_EQ(same.error, "");
    // The step ran and returned equal text, so the writer must reuse the stored bytes of the
    // source.
    EXPECT_EQ(raw_entry(same.package, CHART1), raw_entry(source, CHART1));

    // Steps of the store run in table order, each on the previous one's text;
    // a step of another store does not run.
    const PatchTable steps = {{PartKind::Chart, EditStore::ChartTitles, title_step},
                              {PartKind::Chart, EditStore::ChartStyles, rename_step},
                              {PartKind::Chart, EditStore::ChartTitles, mark_step}};
    Saved out = save_with(m, dir, steps);
    ASSERT_EQ(out.error, "");
    // title_step turns Old into New, then mark_step adds its marker to that text. The formula
    // still reads Data, so the rename step registered for chart styles did not run.
    EXPECT_EQ(text_of(out.package, CHART1),
              "<c:chartSpace xmlns:c=\"c\"><c:title>New</c:title><c:f>Data!$A$1</c:f></c:chartSpace><!--2-->");
    // A chart edit sends chart2 and style1 through the pipeline as well; with no edit of their own
    // they must still keep their stored bytes.
    for (const std::string& name : carried) EXPECT_EQ(raw_entry(out.package, name), raw_entry(source, name)) << name;

    // The sheet-name step runs on every chart after a rename, before the stores' steps.
    ASSERT_TRUE(m.rename_sheet("Data", "Facts").ok());
    // A rename needs a sheet-name step for charts, pivot caches and drawings alike, or the save is
    // refused. That is why same_step fills two rows here.
    const PatchTable renaming = {{PartKind::Chart, std::nullopt, rename_step},
                                 {PartKind::Chart, EditStore::ChartTitles, title_step},
                                 {PartKind::PivotCache, std::nullopt, same_step},
                                 {PartKind::Drawing, std::nullopt, same_step}};
    Saved renamed = save_with(m, dir, renaming);
    ASSERT_EQ(renamed.error, "");
    // Both changes meet in chart1: the title queued earlier and the new sheet name. chart2 has no
    // queued title, so just its formula changes.
    EXPECT_EQ(text_of(renamed.package, CHART1),
              "<c:chartSpace xmlns:c=\"c\"><c:title>New</c:title><c:f>Facts!$A$1</c:f></c:chartSpace>");
    EXPECT_EQ(text_of(renamed.package, "xl/charts/chart2.xml"),
              "<c:chartSpace xmlns:c=\"c\"><c:title>Two</c:title><c:f>Facts!$B$1</c:f></c:chartSpace>");
    // The style part lies in the chart folder and gets the rename step too, but it does not
    // contain "Data!", so its text stays equal.
    EXPECT_EQ(raw_entry(renamed.package, "xl/charts/style1.xml"), raw_entry(source, "xl/charts/style1.xml"));
    // A drawing its sheet-name step leaves as it was keeps its compressed data.
    EXPECT_EQ(raw_entry(renamed.package, "xl/drawings/drawing1.xml"), raw_entry(source, "xl/drawings/drawing1.xml"));
}

// A step's error must stop the save without writing a file or losing queued edits, so that the
// user can correct the one at fault and save again.
TEST(PatchPass, AFailingStepEndsTheSaveAndTheEditsStay) {
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(chart_parts()));
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    // chart2 is queued before chart1, so the order of queuing differs from the name order in which
    // the parts are patched.
    ASSERT_TRUE(vm::set_chart_title(m, "xl/charts/chart2.xml", "boom").ok());
    ASSERT_TRUE(vm::set_chart_title(m, CHART1, "First").ok());
    // Parts in name order: chart1 is patched before chart2 fails.
    Saved failed = save_with(m, dir, TITLES);
    // The step's own message is put after the name of the part and followed by a hint on how to
    // drop the edits for that part.
    EXPECT_EQ(failed.error,
              "xl/charts/chart2.xml: chart title cannot be set in xl/charts/chart2.xml; "
              "Vm.discard_pending_edits(\"xl/charts/chart2.xml\") drops the edits queued for it");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.xlsx"});
    EXPECT_EQ(m.chart_edits.chart_titles.size(), 2u);

    // Setting the title again replaces "boom" in the store, and the same model can then be saved.
    ASSERT_TRUE(vm::set_chart_title(m, "xl/charts/chart2.xml", "Second").ok());
    Saved ok = save_with(m, dir, TITLES);
    ASSERT_EQ(ok.error, "");
    EXPECT_NE(text_of(ok.package, CHART1).find("<c:title>First</c:title>"), std::string::npos);
    EXPECT_NE(text_of(ok.package, "xl/charts/chart2.xml").find("<c:title>Second</c:title>"), std::string::npos);
}

// Chart edits sit beside the cell history, not in it. The test takes one title through undo, redo,
// an aborted transaction, a fork and repeated saves.
TEST(ChartEditLife, OutsideHistoryCopiedByForkAppliedAtEverySave) {
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(chart_parts()));
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    auto title = [](const vm::Vm& v) {
        // Uses find because the model is const, and because looking up a title must not create an
        // entry.
        auto it = v.chart_edits.chart_titles.find(CHART1);
        return it == v.chart_edits.chart_titles.end() ? std::string("<none>") : it->second.title;
    };

    // Undo, redo and an aborted transaction leave the edits alone.
    ASSERT_TRUE(m.set_cell_value(2, 1, verdamo_types::Variant(1.0)).ok());
    ASSERT_TRUE(vm::set_chart_title(m, CHART1, "A").ok());
    // The title was set after the cell. If titles were part of the history, this undo would take
    // back the title first; instead it has to undo the cell change.
    ASSERT_TRUE(m.undo_edit().value());
    EXPECT_EQ(title(m), "A");
    ASSERT_TRUE(m.redo_edit().value());
    EXPECT_EQ(title(m), "A");
    ASSERT_TRUE(m.begin_edit_transaction().ok());
    ASSERT_TRUE(m.set_cell_value(3, 1, verdamo_types::Variant(2.0)).ok());
    ASSERT_TRUE(vm::set_chart_title(m, CHART1, "B").ok());
    // The title B was set inside the transaction and must outlive the abort.
    ASSERT_TRUE(m.abort_edit_transaction().ok());
    EXPECT_EQ(title(m), "B");

    // A fork copies them; later edits stay on their side.
    std::unique_ptr<vm::Vm> copy = m.fork();
    EXPECT_EQ(title(*copy), "B");
    ASSERT_TRUE(vm::set_chart_title(*copy, CHART1, "C").ok());
    ASSERT_TRUE(vm::set_chart_title(m, "xl/charts/chart2.xml", "D").ok());
    EXPECT_EQ(title(m), "B");
    // Checked in both directions: C on the fork does not reach the original, and D on the original
    // does not reach the fork.
    EXPECT_EQ(copy->chart_edits.chart_titles.count("xl/charts/chart2.xml"), 0u);

    // Each save applies them again; an .ods save ignores them.
    for (int i = 0; i < 2; ++i) {
        // A successful save does not use up the edits, so the second round must find the title
        // again.
        Saved out = save_with(m, dir, TITLES);
        ASSERT_EQ(out.error, "");
        EXPECT_NE(text_of(out.package, CHART1).find("<c:title>B</c:title>"), std::string::npos);
    }
    // The edit is still queued, yet saving in this format must succeed.
    EXPECT_TRUE(save::save_workbook_impl_with_sync(m, dir.file("out.ods"), false).ok());
}

// An .ods source has no chart parts to patch, so a queued title has nowhere to go in an .xlsx save
// and must be reported, not dropped.
TEST(ChartEditLife, AModelLoadedFromOdsRefusesThemInAnXlsxSave) {
    TempDir dir;
    vm::Vm source;
    put(source, 1, 1, verdamo_types::Variant(std::string("x")));
    ASSERT_TRUE(save::save_workbook_impl_with_sync(source, dir.file("in.ods"), false).ok());

    vm::Vm m;
    // Reads a real file, unlike load_model, so the model truly has an .ods source.
    ASSERT_TRUE(m.load_workbook_file(dir.file("in.ods")).ok());
    // The title is accepted although the source has no such part; the refusal comes at the save.
    ASSERT_TRUE(vm::set_chart_title(m, CHART1, "T").ok());
    Saved out = save_with(m, dir, TITLES);
    EXPECT_EQ(out.error, "chart title edit rejected: source workbook has no xl/charts/chart1.xml");
    // The refused edit stays in the model and must not stand in the way of saving as .ods again.
    EXPECT_TRUE(save::save_workbook_impl_with_sync(m, dir.file("again.ods"), false).ok());
}

}  // namespace
