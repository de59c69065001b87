// Saving a loaded package: every part the model does not own is carried
// unchanged, relationships and content types stay valid, and the workbook and
// worksheet parts keep the children the model does not produce.
#include <set>

#include <gtest/gtest.h>

#include "reader/package_parts.h"
#include "save/xlsx_writer.h"
#include "save_package_test_util.h"

namespace {

using namespace save_test;

// Part names the writer produces itself, so their bytes may differ from the source. The comparison
// loop in the first test skips them. Styles and shared strings are not listed, so they too must
// come out with the same stored bytes.
const std::set<std::string> OWNED = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                     "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                     "xl/worksheets/sheet2.xml"};

// Saves the model and returns the whole output file as bytes, ready for read_zip or a direct
// comparison. A failed save is recorded with EXPECT, so the test goes on to read whatever is at
// the path; a test that expects failure has to call the writer directly.
std::string save(const vm::Vm& m, const std::string& out) {
    auto s = save::save_xlsx_impl(m, out, false);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return read_file(out);
}

// Every relationship target that is not external names an entry of the package.
void expect_targets_exist(const std::vector<Entry>& entries) {
    // Names are gathered before any target is looked up, because a relationship may point at an
    // entry that comes later in the package.
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.name);
    for (const auto& e : entries) {
        if (!e.name.ends_with(".rels")) continue;
        // Targets are relative to the folder of the part that owns the .rels entry, not to the
        // _rels folder. From "xl/worksheets/_rels/sheet1.xml.rels" the target
        // "../drawings/drawing1.xml" has to resolve to "xl/drawings/drawing1.xml".
        std::string dir = reader::rels_target_dir(e.name);
        // The space after the tag name keeps the enclosing "<Relationships" element from matching.
        // Searching on from at + 1 moves past the tag just handled.
        for (size_t at = e.data.find("<Relationship "); at != std::string::npos; at = e.data.find("<Relationship ", at + 1)) {
            std::string tag = e.data.substr(at, e.data.find('>', at) - at);
            if (tag.find("TargetMode=\"External\"") != std::string::npos) continue;
            // The text searched for is 8 characters long, so t is where the value begins.
            // TargetMode cannot match, as its name is not followed directly by an equals sign.
            size_t t = tag.find("Target=\"") + 8;
            std::string target = tag.substr(t, tag.find('"', t) - t);
            std::string part = reader::normalize_part_path(reader::join_rel_target(dir, target));
            EXPECT_TRUE(names.count(part)) << e.name << " -> " << target;
        }
    }
}

// Saves a loaded model with one added cell, then checks in turn the carried parts, the content
// types, the workbook, the worksheet and that a second save gives equal bytes.
TEST(SavePackageRoundTrip, CarriesEveryUnownedPartUnchanged) {
    TempDir dir;
    Parts parts = base_parts();
    std::string source = build_package(parts);
    write_file(dir.file("in.xlsx"), source);
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    put(m, 5, 5, verdamo_types::Variant(int64_t(7)));  // an unrelated cell

    std::string out = save(m, dir.file("out.xlsx"));
    std::vector<Entry> entries = read_zip(out);
    for (const auto& [name, data] : parts) {
        if (OWNED.count(name)) continue;
        SCOPED_TRACE(name);
        // A part missing from the output gives nullopt here, which differs from the source's
        // value, so a dropped part fails as well as a changed one.
        EXPECT_EQ(raw_entry(out, name), raw_entry(source, name));  // compressed data and CRC
    }
    expect_targets_exist(entries);

    // Content types: the picture and printer settings by their declared defaults.
    const std::string& ct = find_entry(entries, "[Content_Types].xml")->data;
    // The source types this picture through its png Default entry; the output is expected to name
    // it in an Override of its own.
    EXPECT_NE(ct.find("<Override PartName=\"/xl/media/image1.png\" ContentType=\"image/png\"/>"), std::string::npos);
    EXPECT_NE(ct.find("<Override PartName=\"/xl/theme/theme1.xml\""), std::string::npos);
    EXPECT_NE(ct.find("<Override PartName=\"/docProps/core.xml\""), std::string::npos);
    EXPECT_EQ(ct.find("customXml"), std::string::npos);  // covered by the xml default

    // Workbook: kept children in schema order, the hidden state, the external link renumbered.
    const std::string& wb = find_entry(entries, "xl/workbook.xml")->data;
    std::vector<std::string> order = {"<fileVersion", "<workbookPr", "<workbookProtection", "<bookViews",
                                      "<sheets>", "<externalReferences", "<definedNames", "<calcPr"};
    // Holds the position of the previous element. Each search starts at the beginning of the text,
    // so an element that comes too early is found before this position and fails the comparison.
    size_t at = 0;
    for (const std::string& o : order) {
        size_t f = wb.find(o);
        // Ends the test on a missing element; otherwise npos would become the lower bound and each
        // later element would fail as well.
        ASSERT_NE(f, std::string::npos) << o;
        EXPECT_GE(f, at) << o;
        at = f;
    }
    EXPECT_NE(wb.find("<sheet name=\"Other\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"), std::string::npos);
    // In the source the link was rId3, and rId5 meant the styles part. The element and its
    // relationship must be renumbered together, or the reference would lead to a different part.
    EXPECT_NE(wb.find("<externalReference r:id=\"rId5\"/>"), std::string::npos);
    const std::string& wrels = find_entry(entries, "xl/_rels/workbook.xml.rels")->data;
    EXPECT_NE(wrels.find("Id=\"rId5\" Type=\"" + R + "externalLink\" Target=\"externalLinks/externalLink1.xml\""),
              std::string::npos);
    EXPECT_NE(wrels.find("Id=\"rId6\" Type=\"" + R + "theme\" Target=\"theme/theme1.xml\""), std::string::npos);
    const std::string& prels = find_entry(entries, "_rels/.rels")->data;
    EXPECT_NE(prels.find("Id=\"rId2\""), std::string::npos);
    EXPECT_NE(prels.find("docProps/core.xml"), std::string::npos);

    // Worksheet: the kept children byte for byte at their places, no dimension.
    const std::string& s1 = find_entry(entries, "xl/worksheets/sheet1.xml")->data;
    // The source declares A1:B2, which no longer covers the cell added at 5, 5.
    EXPECT_EQ(s1.find("<dimension"), std::string::npos);
    // The sheet's .rels part is not in OWNED and is carried as it is, so the ids inside these
    // elements (rId1 to rId3) must stay those of the source. The hyperlinks block is compared with
    // line breaks that the source does not have.
    std::vector<std::string> kids = {"<sheetPr><tabColor rgb=\"FF00FF00\"/></sheetPr>", "<sheetViews>", "<sheetData>",
                                     "<sheetProtection sheet=\"1\"/>",
                                     "<hyperlinks>\n<hyperlink ref=\"A1\" location=\"Other!A1\"/>\n"
                                     "<hyperlink ref=\"B1\" r:id=\"rId3\"/>\n</hyperlinks>",
                                     "<printOptions gridLines=\"1\"/>",
                                     "<pageMargins", "<pageSetup orientation=\"landscape\" r:id=\"rId2\"/>",
                                     "<headerFooter><oddHeader>H</oddHeader></headerFooter>",
                                     "<rowBreaks count=\"1\">",  // moved to its schema place
                                     "<drawing r:id=\"rId1\"/>"};
    at = 0;
    for (const std::string& k : kids) {
        size_t f = s1.find(k);
        ASSERT_NE(f, std::string::npos) << k;
        EXPECT_GE(f, at) << k;
        at = f;
    }

    // Two saves give the same bytes.
    EXPECT_EQ(save(m, dir.file("again.xlsx")), out);
}

// The model holds the source bytes in source_package, so the file at source_path may be
// overwritten by a save without changing what later saves produce.
TEST(SavePackageRoundTrip, SavingOverTheSourceReadsThePrivateCopy) {
    TempDir dir;
    std::string source = build_package(base_parts());
    write_file(dir.file("in.xlsx"), source);
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    // load_model fills in just the path, so the copy is handed over here.
    m.source_package = std::make_shared<const std::string>(source);
    std::string first = save(m, dir.file("elsewhere1.xlsx"));
    std::string second = save(m, dir.file("elsewhere2.xlsx"));
    EXPECT_EQ(save(m, dir.file("in.xlsx")), first);
    // By now in.xlsx holds the output of the line above instead of the source, and the result must
    // still equal a save made before that.
    EXPECT_EQ(save(m, dir.file("in.xlsx")), second);
}

// Saves one model under two names. Just the file extension differs between the calls, so it alone
// decides whether the macro project is kept.
TEST(SavePackageRoundTrip, MacroProjectFollowsTheOutputKind) {
    TempDir dir;
    Parts parts = base_parts();
    parts["xl/vbaProject.bin"] = std::string(100, '\x02');
    std::string& wrels = parts["xl/_rels/workbook.xml.rels"];
    // Written out in full because rel() puts R before the type, and this type has a different
    // base. rId9 is free, as the base package uses rId1 to rId6.
    wrels.insert(wrels.find("</Relationships>"),
                 "<Relationship Id=\"rId9\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
                 "Target=\"vbaProject.bin\"/>");
    write_file(dir.file("in.xlsm"), build_package(parts));
    vm::Vm m;
    load_model(m, dir.file("in.xlsm"));

    std::vector<Entry> x = read_zip(save(m, dir.file("out.xlsx")));
    EXPECT_EQ(find_entry(x, "xl/vbaProject.bin"), nullptr);
    EXPECT_EQ(find_entry(x, "xl/_rels/workbook.xml.rels")->data.find("vbaProject"), std::string::npos);
    // A relationship left behind after its part was dropped would be caught here.
    expect_targets_exist(x);

    std::vector<Entry> xm = read_zip(save(m, dir.file("out.xlsm")));
    ASSERT_NE(find_entry(xm, "xl/vbaProject.bin"), nullptr);
    const std::string& rels = find_entry(xm, "xl/_rels/workbook.xml.rels")->data;
    // The kept macro project takes rId5, which pushes the external link from rId5, its number in a
    // plain .xlsx save, to rId6.
    EXPECT_NE(rels.find("Id=\"rId5\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\""),
              std::string::npos);
    EXPECT_NE(find_entry(xm, "xl/workbook.xml")->data.find("<externalReference r:id=\"rId6\"/>"), std::string::npos);
    EXPECT_NE(find_entry(xm, "[Content_Types].xml")->data.find("application/vnd.ms-excel.sheet.macroEnabled.main+xml"),
              std::string::npos);
    expect_targets_exist(xm);
}

// With the Drop policy the link part, its own .rels entry, the workbook relationship and the
// externalReferences element must go together, since any one left alone would refer to something
// that is gone.
TEST(SavePackageRoundTrip, DropPolicyRemovesExternalLinks) {
    TempDir dir;
    write_file(dir.file("in.xlsx"), build_package(base_parts()));
    vm::Vm m;
    load_model(m, dir.file("in.xlsx"));
    m.external_links_policy = vm::ExternalLinksPolicy::Drop;
    std::vector<Entry> out = read_zip(save(m, dir.file("out.xlsx")));
    for (const auto& e : out) EXPECT_FALSE(e.name.starts_with("xl/externalLinks/")) << e.name;
    EXPECT_EQ(find_entry(out, "xl/_rels/workbook.xml.rels")->data.find("externalLink"), std::string::npos);
    EXPECT_EQ(find_entry(out, "xl/workbook.xml")->data.find("externalReferences"), std::string::npos);
    expect_targets_exist(out);
}

// No file is ever written at gone.xlsx, so the save has no source to carry parts from. The
// directory must stay empty, which rules out a partial output or a leftover temporary file.
TEST(SavePackageRoundTrip, MissingSourceFailsAndWritesNothing) {
    TempDir dir;
    vm::Vm m;
    load_model(m, dir.file("gone.xlsx"));
    auto s = save::save_xlsx_impl(m, dir.file("out.xlsx"), false);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
