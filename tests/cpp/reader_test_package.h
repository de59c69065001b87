#pragma once
// Small XLSX packages for tests, built with our own ZIP writer: a two-sheet
// workbook whose parts a test adds, replaces or drops, and a temporary file
// to read it from by path.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/zip_archive.h"

namespace test_package {

using namespace reader;


inline std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
           "relationships/" + type + "\" Target=\"" + target + "\"/>";
}

inline std::string rels(const std::string& body) {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\">" + body + "</Relationships>";
}

inline std::string sheet_xml(const std::string& data, const std::string& after = "") {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>" +
           data + "</sheetData>" + after + "</worksheet>";
}

// A two-sheet workbook; tests add, replace or drop parts.
struct Package {
    std::map<std::string, std::string> parts;
    std::vector<std::string> order;  // entries written first, in this order

    Package() {
        parts["xl/workbook.xml"] =
            "<workbook xmlns:r=\"r\"><workbookPr date1904=\"1\"/><sheets>"
            "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
            "<sheet name=\"Hidden\" sheetId=\"2\" r:id=\"rId2\" state=\"veryHidden\"/></sheets>"
            "<definedNames><definedName name=\"Rate\">Data!$A$1</definedName>"
            "<definedName name=\"Local\" localSheetId=\"1\">==B2</definedName></definedNames></workbook>";
        parts["xl/_rels/workbook.xml.rels"] =
            rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                 rel("rId2", "worksheet", "/xl/worksheets/two.xml") + rel("rId3", "styles", "styles.xml"));
        parts["xl/sharedStrings.xml"] = "<sst><si><t>hello</t></si><si><t>world</t></si></sst>";
        parts["xl/styles.xml"] =
            "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
            "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
        parts["xl/worksheets/sheet1.xml"] = sheet_xml(
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45000</v></c>"
            "<c r=\"C1\" s=\"2\"><f>B1*2</f><v>90000</v></c></row>",
            "<mergeCells><mergeCell ref=\"A3:B4\"/></mergeCells>");
        parts["xl/worksheets/two.xml"] = sheet_xml("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c></row>");
        order = {"xl/worksheets/two.xml"};
    }

    std::string zip() const {
        ZipWriter w = ZipWriter::to_memory().value();
        for (const std::string& n : order) {
            if (parts.count(n)) {
                EXPECT_TRUE(w.add_entry(n, parts.at(n), ZIP_METHOD_DEFLATED, 1).ok());
            }
        }
        for (const auto& [n, data] : parts) {
            if (std::find(order.begin(), order.end(), n) == order.end()) {
                EXPECT_TRUE(w.add_entry(n, data, ZIP_METHOD_DEFLATED, 1).ok());
            }
        }
        EXPECT_TRUE(w.finish().ok());
        return w.take_buffer();
    }
};

// The parts the common application writes for error constants it stores as
// rich values: #CALC! (errorType 13) and #SPILL! (8, among its offsets).
inline const char* const RICH_REL_TYPE = "http://schemas.microsoft.com/office/2017/06/relationships/";

inline std::string rich_rels() {
    return rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "/xl/worksheets/two.xml") +
           rel("rId7", "sheetMetadata", "metadata.xml") + "<Relationship Id=\"rId8\" Type=\"" + RICH_REL_TYPE +
           "rdRichValue\" Target=\"richData/rdrichvalue.xml\"/><Relationship Id=\"rId9\" Type=\"" + RICH_REL_TYPE +
           "rdRichValueStructure\" Target=\"richData/rdrichvaluestructure.xml\"/>";
}

inline std::string future_block(int i) {
    return "<bk><extLst><ext uri=\"{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}\"><xlrd:rvb i=\"" + std::to_string(i) +
           "\"/></ext></extLst></bk>";
}

// vm 1 and 2 lead to rich values 0 (#CALC!) and 1 (#SPILL!); vm 3 to a
// rich value of another structure. The dynamic-array records come first,
// so the types and future blocks do not line up by position.
inline const std::string RICH_METADATA =
    "<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:xlrd=\"http://schemas.microsoft.com/office/spreadsheetml/2017/richdata\" "
    "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\">"
    "<metadataTypes count=\"2\"><metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\"/>"
    "<metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\"/></metadataTypes>"
    "<futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\">"
    "<xda:dynamicArrayProperties fDynamic=\"1\" fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata>"
    "<futureMetadata name=\"XLRICHVALUE\" count=\"3\">" +
    future_block(0) + future_block(1) + future_block(2) +
    "</futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata>"
    "<valueMetadata count=\"3\"><bk><rc t=\"2\" v=\"0\"/></bk><bk><rc t=\"2\" v=\"1\"/></bk>"
    "<bk><rc t=\"2\" v=\"2\"/></bk></valueMetadata></metadata>";
inline const std::string RICH_VALUES =
    "<rvData xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2017/richdata\" count=\"3\">"
    "<rv s=\"0\"><v>13</v><v>0</v></rv><rv s=\"1\"><v>0</v><v>8</v><v>1</v><v>0</v></rv>"
    "<rv s=\"2\"><v>13</v></rv></rvData>";
inline const std::string RICH_STRUCTURES =
    "<rvStructures xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2017/richdata\" count=\"3\">"
    "<s t=\"_error\"><k n=\"errorType\" t=\"i\"/><k n=\"subType\" t=\"i\"/></s>"
    "<s t=\"_error\"><k n=\"colOffset\" t=\"i\"/><k n=\"errorType\" t=\"i\"/><k n=\"rwOffset\" t=\"i\"/>"
    "<k n=\"subType\" t=\"i\"/></s><s t=\"_localImage\"><k n=\"errorType\" t=\"i\"/></s></rvStructures>";

inline Package rich_package() {
    Package p;
    p.parts["xl/_rels/workbook.xml.rels"] = rels(rich_rels());
    p.parts["xl/metadata.xml"] = RICH_METADATA;
    p.parts["xl/richData/rdrichvalue.xml"] = RICH_VALUES;
    p.parts["xl/richData/rdrichvaluestructure.xml"] = RICH_STRUCTURES;
    // A1 #CALC!, B1 #SPILL! (a formula's cached value), C1 a rich value of
    // another structure, D1 a block the part lacks, E1 a plain #VALUE!, F1
    // vm on a number.
    p.parts["xl/worksheets/sheet1.xml"] = sheet_xml(
        "<row r=\"1\"><c r=\"A1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>"
        "<c r=\"B1\" t=\"e\" vm=\"2\"><f>SEQUENCE(2)</f><v>#VALUE!</v></c>"
        "<c r=\"C1\" t=\"e\" vm=\"3\"><v>#VALUE!</v></c><c r=\"D1\" t=\"e\" vm=\"9\"><v>#VALUE!</v></c>"
        "<c r=\"E1\" t=\"e\"><v>#VALUE!</v></c><c r=\"F1\" vm=\"1\"><v>5</v></c></row>");
    return p;
}

// The rich-error package as the application writes it, and variants: the
// parts where the relationships say (not at the usual names), at the usual
// names without relationships, without the rich values, with broken
// metadata. kinds_read: A1 reads #CALC! and B1 #SPILL!; otherwise both read
// the #VALUE! their text gives.
struct RichErrorCase {
    const char* name;
    Package package;
    bool kinds_read;
};

inline std::vector<RichErrorCase> rich_error_packages() {
    Package moved = rich_package();
    moved.parts["xl/_rels/workbook.xml.rels"] = rels(
        rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "/xl/worksheets/two.xml") +
        rel("rId7", "sheetMetadata", "meta/m.xml") + "<Relationship Id=\"rId8\" Type=\"" + RICH_REL_TYPE +
        "rdRichValue\" Target=\"/xl/rd/values.xml\"/><Relationship Id=\"rId9\" Type=\"" + RICH_REL_TYPE +
        "rdRichValueStructure\" Target=\"rd/structures.xml\"/>");
    moved.parts["xl/meta/m.xml"] = moved.parts["xl/metadata.xml"];
    moved.parts["xl/rd/values.xml"] = moved.parts["xl/richData/rdrichvalue.xml"];
    moved.parts["xl/rd/structures.xml"] = moved.parts["xl/richData/rdrichvaluestructure.xml"];
    for (const char* part : {"xl/metadata.xml", "xl/richData/rdrichvalue.xml", "xl/richData/rdrichvaluestructure.xml"})
        moved.parts.erase(part);
    Package no_rels = rich_package();
    no_rels.parts["xl/_rels/workbook.xml.rels"] =
        rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "/xl/worksheets/two.xml"));
    Package no_values = rich_package();
    no_values.parts.erase("xl/richData/rdrichvalue.xml");
    Package broken = rich_package();
    broken.parts["xl/metadata.xml"] = "<metadata><valueMetadata><bk><rc t=\"9\" v=\"0\"/></bk><bk><rc t=";
    return {{"related parts", rich_package(), true},
            {"parts elsewhere", moved, true},
            {"usual names", no_rels, true},
            {"no rich values", no_values, false},
            {"broken metadata", broken, false}};
}

class TempFile {
public:
    TempFile(const std::string& name, const std::string& bytes) {
        dir_ = std::filesystem::temp_directory_path() / ("vd_reader_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / name).string();
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace test_package
