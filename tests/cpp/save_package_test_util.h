/*
 * Builds a small XLSX package in memory, together with a model that looks as if it had been loaded
 * from it, so that save tests can compare output with source. The package starts as a map from
 * part name to content, which a test may change before it is zipped and written to disk. The model
 * does not come from parsing that file: its sheet ids, part paths and hidden state are set by hand
 * and must agree with the XML here. For comparison, an entry can be read back in its stored form,
 * without being decompressed.
 */
#pragma once
// A loaded package built by the tests: source parts by name, the package
// bytes, and a model that points at it the way loading fills it.
#include <map>
#include <string>

#include "reader/package_parts.h"
#include "save_test_util.h"

namespace save_test {

using Parts = std::map<std::string, std::string>;

// Holds just the opening tag; the user appends the entries and the closing tag. Being a plain
// pointer, it must be wrapped in std::string before another literal can be added to it.
inline const char* const CT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
inline const char* const RELS_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
// Common start of the office relationship types; the last word, such as "theme", is added by the
// caller.
inline const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a relationship to a part inside the package, as it writes no TargetMode. External targets
// and types outside R are spelled out where they are needed. The arguments go in unescaped, so
// they must already be valid attribute text.
inline std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + R + type + "\" Target=\"" + target + "\"/>";
}

// Wraps the given children in a worksheet element. The r prefix is declared here because children
// such as pageSetup and drawing use r:id.
inline std::string sheet_xml(const std::string& middle) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           middle + "</worksheet>";
}

// Two sheets, "Data" and the hidden "Other"; Data has a picture drawing, a
// printer-settings part and print settings; the workbook has a theme, an
// external link, defined names and document properties.
inline Parts base_parts() {
    // The map keeps names sorted, so build_package adds the entries in name order, with
    // "[Content_Types].xml" first.
    Parts p;
    // The png and bin parts are typed by extension alone, which the content type checks of the
    // round-trip test build on.
    p["[Content_Types].xml"] =
        std::string(CT_HEAD) +
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Default Extension=\"bin\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
        "<Override PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
        "<Override PartName=\"/xl/externalLinks/externalLink1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "</Types>";
    // The core-properties type lies under the package namespace instead of R, so rel() cannot
    // write it.
    p["_rels/.rels"] = std::string(RELS_HEAD) + rel("rId1", "officeDocument", "xl/workbook.xml") +
                       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                       "</Relationships>";
    p["docProps/core.xml"] = "<cp:coreProperties xmlns:cp=\"x\"><dc:title xmlns:dc=\"y\">T</dc:title></cp:coreProperties>";
    p["customXml/item1.xml"] = "<root>custom</root>";
    // The r:id values must match the workbook's .rels part below. localSheetId counts sheets from
    // 0, so 1 makes Local belong to Other; Both refers to the two sheets at once.
    p["xl/workbook.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<fileVersion appName=\"calc\"/><workbookPr defaultThemeVersion=\"1\"/>"
        "<workbookProtection lockStructure=\"1\"/><bookViews><workbookView/></bookViews>"
        "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Other\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/></sheets>"
        "<externalReferences><externalReference r:id=\"rId3\"/></externalReferences>"
        "<definedNames><definedName name=\"Total\">Data!$A$1</definedName>"
        "<definedName name=\"Local\" localSheetId=\"1\">Other!$B$2</definedName>"
        "<definedName name=\"Both\">Other!$A$1+Data!$A$2</definedName></definedNames>"
        "<calcPr calcId=\"1\"/></workbook>";
    // rId1 and rId2 are repeated in the sheet origins that load_model sets, so a change here has
    // to be made there too.
    p["xl/_rels/workbook.xml.rels"] = std::string(RELS_HEAD) + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                      rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                                      rel("rId3", "externalLink", "externalLinks/externalLink1.xml") +
                                      rel("rId4", "theme", "theme/theme1.xml") + rel("rId5", "styles", "styles.xml") +
                                      rel("rId6", "sharedStrings", "sharedStrings.xml") + "</Relationships>";
    p["xl/theme/theme1.xml"] = "<a:theme xmlns:a=\"t\"/>";
    // The XML comment carries no style data, so a stylesheet built afresh without it would fail
    // the byte comparison.
    p["xl/styles.xml"] = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><!-- kept --></styleSheet>";
    // The single string has index 0, which is what cell A1 of the first sheet refers to with
    // t="s".
    p["xl/sharedStrings.xml"] =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>hello</t></si></sst>";
    p["xl/externalLinks/externalLink1.xml"] = "<externalLink/>";
    // The linked workbook lies outside the package, so its relationship needs TargetMode External
    // to be skipped when targets are checked.
    p["xl/externalLinks/_rels/externalLink1.xml.rels"] =
        std::string(RELS_HEAD) + "<Relationship Id=\"rId1\" Type=\"" + R +
        "externalLinkPath\" Target=\"other.xlsx\" TargetMode=\"External\"/></Relationships>";
    // rowBreaks stands before hyperlinks here although the schema puts it after headerFooter, so a
    // save has something to move. Of the two links, A1 uses a location inside the workbook and
    // needs no relationship, while B1 goes through rId3.
    p["xl/worksheets/sheet1.xml"] = sheet_xml(
        "<sheetPr><tabColor rgb=\"FF00FF00\"/></sheetPr><dimension ref=\"A1:B2\"/><sheetViews><sheetView/></sheetViews>"
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"
        "<sheetProtection sheet=\"1\"/><rowBreaks count=\"1\"><brk id=\"3\"/></rowBreaks>"
        "<hyperlinks><hyperlink ref=\"A1\" location=\"Other!A1\"/><hyperlink ref=\"B1\" r:id=\"rId3\"/></hyperlinks>"
        "<printOptions gridLines=\"1\"/><pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" header=\"0\" footer=\"0\"/>"
        "<pageSetup orientation=\"landscape\" r:id=\"rId2\"/><headerFooter><oddHeader>H</oddHeader></headerFooter>"
        "<drawing r:id=\"rId1\"/>");
    // These ids are used by the drawing, pageSetup and hyperlink elements of the sheet above.
    // Targets start from xl/worksheets, hence the leading "../".
    p["xl/worksheets/_rels/sheet1.xml.rels"] = std::string(RELS_HEAD) +
                                               rel("rId1", "drawing", "../drawings/drawing1.xml") +
                                               rel("rId2", "printerSettings", "../printerSettings/printerSettings1.bin") +
                                               "<Relationship Id=\"rId3\" Type=\"" + R +
                                               "hyperlink\" Target=\"https://example.com/\" TargetMode=\"External\"/>"
                                               "</Relationships>";
    p["xl/worksheets/sheet2.xml"] = sheet_xml("<sheetData/>");
    // The picture's rId1 is looked up in the drawing's own .rels part, not in the sheet's, where
    // rId1 is the drawing itself.
    p["xl/drawings/drawing1.xml"] =
        "<xdr:wsDr xmlns:xdr=\"d\" xmlns:r=\"r\"><xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff>"
        "<xdr:row>2</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx=\"9\" cy=\"9\"/><pic r:embed=\"rId1\"/>"
        "<xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>";
    p["xl/drawings/_rels/drawing1.xml.rels"] =
        std::string(RELS_HEAD) + rel("rId1", "image", "../media/image1.png") + "</Relationships>";
    // The 8-byte PNG signature followed by 300 filler bytes: enough to be carried and compared,
    // but not an image that can be decoded.
    p["xl/media/image1.png"] = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');
    p["xl/printerSettings/printerSettings1.bin"] = std::string(200, '\x01');
    return p;
}

// Zips the parts in memory and returns the package bytes. EXPECT is used because the ASSERT macros
// need a function that returns void.
inline std::string build_package(const Parts& parts) {
    auto zip = reader::ZipWriter::to_memory();
    EXPECT_TRUE(zip.ok());
    for (const auto& [name, data] : parts)
        EXPECT_TRUE(zip->add_entry(name, data, reader::ZIP_METHOD_DEFLATED, 6).ok());
    // Must come before the buffer is taken, as a zip ends with the directory of its entries.
    EXPECT_TRUE(zip->finish().ok());
    return zip->take_buffer();
}

// The model as loading leaves it: sheets in order with their origins, the
// source path, and the second sheet hidden. Cells come from the caller.
inline void load_model(vm::Vm& m, const std::string& path) {
    // A failed ASSERT leaves just this function, and the calling test runs on with a half-built
    // model.
    ASSERT_TRUE(m.ensure_sheet_at("Data").ok());
    ASSERT_TRUE(m.ensure_sheet_at("Other").ok());
    ASSERT_TRUE(m.set_active_sheet("Data").ok());
    // The sheet a new model starts with is removed last, when Data and Other exist, so the
    // workbook is never without a sheet.
    ASSERT_TRUE(m.delete_sheet("sheet1").ok());
    m.sheet_origins.erase("sheet1");
    // Adding and deleting sheets above were edits. Clearing the marker and the layout edits
    // returns the model to the state of one just loaded, with nothing changed yet.
    m.set_structural_edit_marker(false);
    m.layout_edits = {};
    // The key is the sheet name in lower case; the name as written comes fourth. The ids and the
    // path repeat what base_parts writes for this sheet.
    m.sheet_origins["data"] = {"1", "rId1", "xl/worksheets/sheet1.xml", "Data", {}};
    m.sheet_origins["other"] = {"2", "rId2", "xl/worksheets/sheet2.xml", "Other", {}};
    m.sheet_states["other"] = vm::SheetState::Hidden;
    m.source_path = path;
    put(m, 1, 1, verdamo_types::Variant(std::string("hello")));
}

// Raw (compressed) bytes, method and CRC of an entry.
inline std::optional<std::string> raw_entry(const std::string& package, const std::string& name) {
    // Returns nullopt if the package cannot be opened or has no such entry, so comparing with a
    // present entry fails instead of crashing.
    auto zip = reader::ZipArchive::open_memory(package);
    if (!zip.ok()) return std::nullopt;
    auto idx = zip->find(name);
    // Two checks are needed: the lookup itself can fail, or it can succeed and find nothing.
    if (!idx.ok() || !*idx) return std::nullopt;
    auto info = zip->entry(**idx);
    auto rd = zip->open_entry_raw(**idx);
    if (!info.ok() || !rd.ok()) return std::nullopt;
    // With the method and CRC in front, two entries are equal just when these agree as well as the
    // stored bytes. A deflated entry starts with "8:".
    std::string out = std::to_string((*info)->method) + ":" + std::to_string((*info)->crc32) + ":";
    char buf[65536];
    for (;;) {
        auto n = rd->read(buf, sizeof buf);
        if (!n.ok() || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

}  // namespace save_test
